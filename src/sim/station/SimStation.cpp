/*
 * Drives a set of simulated storage devices: it hands out handles, routes each request to a device
 * model, lets fault rules step in and logs the outcome. Begin resolves the handle, picks the
 * target and takes its lock; TakeFault may end the request there; RunOnDrive passes an NVMe
 * command to the drive; Finish stamps the event and gives it to the log. Handles, volume locks and
 * presence share stateMutex_, while the log, the fault rules and the held drives have mutexes of
 * their own. Where a device's mutex and stateMutex_ are held together, the device's is taken
 * first. FindDevice reads the device list without a lock, so the list must stay as the constructor
 * built it.
 */
#include "sim/station/SimStation.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "protocol/PretestCommands.h"
#include "protocol/VendorEntries.h"
#include "sim/station/SimStationInternals.h"

namespace vorlane::sim {
namespace {

// Scrambles the completion in its byte form, so it gets the same pattern as data does.
NvmeCompletion Scrambled(const NvmeCompletion& c) {
  auto b = c.Bytes();
  Scramble(b);
  return NvmeCompletion::FromBytes(b.data());
}

}  // namespace

// The mask (i * 7) % 255 + 1 lies between 1 and 255, so no byte keeps its value: byte 0 is XORed
// with 01h, byte 1 with 08h, byte 36 with FDh, byte 37 with 05h. Being an XOR, a second run
// restores the bytes.
void Scramble(std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= static_cast<std::uint8_t>((i * 7) % 255 + 1);
}

// Length and digest cover the whole run, while dst keeps its first kLoggedDataLimit bytes at most.
// Two long runs that differ only past the limit can still be told apart by their digests.
void Capture(std::span<const std::uint8_t> src, std::vector<std::uint8_t>& dst, std::uint64_t& length,
             std::uint32_t& digest) {
  length = src.size();
  digest = Fnv1a(src.data(), src.size());
  dst.assign(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(std::min(src.size(), SimEvent::kLoggedDataLimit)));
}

// ---------------------------------------------------------------------------------------

// What an event holds in memory: the record and the heap blocks of its byte runs and
// texts (a short text lives inside its string).
std::size_t EventFootprint(const SimEvent& e) {
  // A capacity above 15 means a heap block of its own, with one more byte for the terminator:
  // capacity 31 counts as 32, capacity 15 as 0.
  const auto text = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
  // Capacities are added up, not sizes, because the reserved memory is what the byte limit is
  // meant to bound.
  return sizeof(SimEvent) + e.command.capacity() + e.dataOut.capacity() + e.dataIn.capacity() + e.sense.capacity() +
         text(e.path) + text(e.device) + text(e.note) + text(e.fault);
}

// A queue of finished events under one mutex. Events are numbered as they are added, which is the
// order requests end in, not the order they began in.
class SimStation::Log {
 public:
  // The footprint is taken before the move empties the event. An event larger than the byte limit
  // on its own pushes out everything older and then itself, leaving an empty log and a higher
  // dropped count.
  void Add(SimEvent event) {
    std::lock_guard lock(mutex_);
    event.sequence = ++sequence_;
    bytes_ += EventFootprint(event);
    events_.push_back(std::move(event));
    Trim();
  }
  std::vector<SimEvent> Events() const {
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
  }
  // Swapping with an empty deque gives its blocks back, which clear() need not do. The sequence
  // and dropped counters run on, so numbers stay unique across a clear, and cleared events do not
  // count as dropped.
  void Clear() {
    std::lock_guard lock(mutex_);
    std::deque<SimEvent>().swap(events_);
    bytes_ = 0;
  }
  std::size_t Limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
  }
  // Takes effect at once on the events already kept. With a limit of 0 each new event is still
  // numbered, then dropped and counted.
  void SetLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
    Trim();
  }
  std::size_t ByteLimit() const {
    std::lock_guard lock(mutex_);
    return byteLimit_;
  }
  void SetByteLimit(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    byteLimit_ = bytes;
    Trim();
  }
  std::size_t Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::uint64_t Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

 private:
  // Expects mutex_ to be held. It subtracts a footprint computed anew, so a kept event must not be
  // altered after Add, or bytes_ would drift from the true sum.
  void Trim() {
    while (!events_.empty() && (events_.size() > limit_ || bytes_ > byteLimit_)) {
      bytes_ -= EventFootprint(events_.front());
      events_.pop_front();
      ++dropped_;
    }
  }
  mutable std::mutex mutex_;
  std::deque<SimEvent> events_;
  std::size_t limit_ = SimStation::kDefaultEventLimit;
  std::size_t byteLimit_ = SimStation::kDefaultEventByteLimit;
  std::size_t bytes_ = 0;  // EventFootprint of the events kept
  std::uint64_t sequence_ = 0;
  std::uint64_t dropped_ = 0;
};

// Rules in the order they were added, each with its own counters. Matching and counting happen
// under one lock, so two threads cannot both take a rule's last permitted hit.
class SimStation::Faults {
 public:
  // Ids start at 1 and go on rising through Remove and Clear, so an old id cannot come to mean a
  // newer rule.
  FaultId Add(const FaultMatch& match, const FaultAction& action) {
    std::lock_guard lock(mutex_);
    rules_.push_back({next_, match, action, 0, 0});
    return next_++;
  }
  // The counters go with the rule, so Hits gives 0 for it afterwards. A request that already took
  // the action keeps its own copy.
  void Remove(FaultId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(rules_, [id](const Rule& r) { return r.id == id; });
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
  }
  std::uint32_t Hits(FaultId id) const {
    std::lock_guard lock(mutex_);
    for (const Rule& r : rules_)
      if (r.id == id) return r.hits;
    return 0;
  }
  // The action of the first rule that takes the request, counted as a hit. The entry
  // rules are tried apart, once the drive's command shows which entry begins.
  std::optional<FaultAction> Take(const Request& request, bool entryRules = false) {
    std::lock_guard lock(mutex_);
    for (Rule& rule : rules_) {
      // Each pass looks at one sort of rule, so the second call from RunOnDrive does not count the
      // same request twice in a rule.
      if (IsEntryRule(rule) != entryRules || !Matches(rule, request)) continue;
      // Counts each match the rule gets to see, including those it lets pass. A request taken by
      // an earlier rule does not arrive here.
      ++rule.seen;
      // With skip 2 and count 1, the first two matches pass (seen 1 and 2), the third is taken,
      // and the fourth passes because hits has reached 1. A request let through goes on to the
      // later rules.
      if (rule.seen <= rule.match.skip || (rule.match.count != 0 && rule.hits >= rule.match.count)) continue;
      ++rule.hits;
      // The action is returned by value, so the rule may be removed while the request is still
      // sleeping through a hang.
      return rule.action;
    }
    return std::nullopt;
  }

 private:
  struct Rule {
    FaultId id;
    FaultMatch match;
    FaultAction action;
    std::uint32_t seen;
    std::uint32_t hits;
  };

  // The action's kind decides which pass a rule belongs to, whether or not match.entry is set.
  static bool IsEntryRule(const Rule& rule) { return rule.action.kind == FaultAction::Kind::EntryStatus; }

  // Unset fields are passed over; the action's own needs are tested last. A request the action
  // cannot serve is no match, so it uses up neither skip nor count.
  static bool Matches(const Rule& rule, const Request& r) {
    const FaultMatch& m = rule.match;
    if (!m.entry.empty() && !(r.entry && platform::EqualsIgnoreCase(*r.entry, m.entry))) return false;
    // One name in common is enough. Begin and Open enter both a volume and its disk, so a rule on
    // the disk also takes requests made through the volume.
    if (!m.device.empty() &&
        std::none_of(r.names.begin(), r.names.end(), [&](const std::string& n) { return platform::EqualsIgnoreCase(n, m.device); }))
      return false;
    if (m.request && *m.request != r.event.request) return false;
    if (m.opcode && m.opcode != r.opcode) return false;
    // Compares two optionals: a request without an NVMe opcode differs from every wanted value, 0
    // included.
    if (m.nvmeOpcode && m.nvmeOpcode != r.nvmeOpcode) return false;
    if (m.gpioFunction && m.gpioFunction != r.gpioFunction) return false;
    if (m.controlCode && m.controlCode != r.controlCode) return false;
    switch (rule.action.kind) {
      case FaultAction::Kind::ScsiStatus: return r.event.request == SimRequest::ScsiPassThrough;
      case FaultAction::Kind::NvmeStatus: return r.nvmeOpcode.has_value();
      case FaultAction::Kind::Garbage: return r.movesData;
      case FaultAction::Kind::Drop: return !r.names.empty();  // something to take away
      case FaultAction::Kind::EntryStatus: return r.entry.has_value();
      default: return true;
    }
  }

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  FaultId next_ = 1;
};

// ---------------------------------------------------------------------------------------
// Building.

std::unique_ptr<SimStation> SimStation::FromDescriptionFile(const std::filesystem::path& file, std::string* error) {
  // Both steps report into this local text, so the caller may pass a null error; on success *error
  // is left as it was.
  std::string problem;
  const std::optional<std::string> text = platform::ReadFileContents(file, &problem);
  if (!text) {
    if (error != nullptr) *error = "Station description " + problem;
    return nullptr;
  }
  auto station = FromDescriptionText(*text, &problem);
  if (!station && error != nullptr) *error = "Station description " + file.string() + ": " + problem;
  return station;
}

std::unique_ptr<SimStation> SimStation::FromDescriptionText(std::string_view text, std::string* error) {
  auto description = ParseStationDescription(text, error);
  if (!description) return nullptr;
  return std::make_unique<SimStation>(std::move(*description));
}

// The initialisers read the member description_, since the parameter has been moved from. This
// relies on description_ being declared before topology_ in the class.
SimStation::SimStation(StationDescription description)
    : description_(std::move(description)),
      topology_(std::make_unique<Topology>(description_)),
      log_(std::make_unique<Log>()),
      faults_(std::make_unique<Faults>()) {
  // Read once, so that every NVMe drive starts from the same moment.
  const std::uint64_t now = NowMs();
  for (const DeviceDescription& d : description_.devices) {
    auto device = std::make_unique<Device>(d);
    switch (d.type) {
      case DeviceType::Nvme:
        device->nvme = std::make_unique<NvmeDrive>(d, now);
        if (d.route == NvmeRoute::Tunnel) device->bridge = std::make_unique<TunnelBridge>(d);
        if (d.route == NvmeRoute::Miniport) device->miniport = std::make_unique<MiniportDriver>(d.suspended);
        break;
      case DeviceType::Volume: device->mounted = d.mounted; break;
      // Every type other than an NVMe drive or a volume is modelled as a PlainDisk.
      default: device->disk = std::make_unique<PlainDisk>(d); break;
    }
    devices_.push_back(std::move(device));
  }
  // A second pass, because a volume may be described before its disk. The raw pointers hold
  // because each Device has its own allocation, which does not move when devices_ grows.
  for (auto& v : devices_) {
    if (!v->IsVolume() || !v->desc.disk) continue;
    for (auto& d : devices_)
      if (!d->IsVolume() && d->desc.driveNumber == v->desc.disk) v->volumeDisk = d.get();
  }
  // Made last, as both receive the station itself and find its devices built and linked.
  hardware_ = MakeHardware(*this);
  formatter_ = MakeFormatter(*this);
}

// Defined here because Log and Faults are complete types only in this file, and their unique_ptr
// members need that to delete them.
SimStation::~SimStation() = default;

namespace {

bool FailsOrHangs(const FaultAction& fault) {
  return fault.kind == FaultAction::Kind::Fail || fault.kind == FaultAction::Kind::Hang;
}

// The status of a request a rule ends before any device sees it: a hang takes its time on
// the clock in force and then times out; any other rule fails with its system error.
IoStatus FailOrHang(const FaultAction& fault) {
  if (fault.kind != FaultAction::Kind::Hang) return IoStatus::Failure(fault.systemError);
  // Sleeps on the calling thread, so a caller that holds a device's lock must release it first, as
  // TakeFault does.
  platform::CurrentClock().SleepMs(fault.hangMs);
  return IoStatus::Failure(platform::kErrorSemTimeout);
}

}  // namespace

// The tester hardware's requests have no device model to act on: only a Fail or Hang
// rule shapes them (SimStationHardware.cpp).
std::optional<IoStatus> SimStation::TakeHostFault(Request& r) {
  r.fault = faults_->Take(r);
  // A matching rule of another kind stays in r.fault, so Finish still names it in the event while
  // the request goes on.
  if (!r.fault || !FailsOrHangs(*r.fault)) return std::nullopt;
  return FailOrHang(*r.fault);
}

// ---------------------------------------------------------------------------------------
// Looking things up.

SimStation::Device* SimStation::FindDevice(std::string_view name) const {
  // Presence is not looked at, which lets RestoreDevice find a dropped device. Devices without a
  // serial are left out of the serial comparison, or an empty name would match them.
  for (const auto& d : devices_)
    if (platform::EqualsIgnoreCase(d->desc.name, name) || (!d->desc.serial.empty() && platform::EqualsIgnoreCase(d->desc.serial, name)))
      return d.get();
  return nullptr;
}

// Absent devices are skipped, so opening one looks the same as opening a path that does not exist.
// Drive and volume paths take the first match; a port path searches on, so a miniport drive wins
// over a disk listed before it on the same port.
SimStation::Device* SimStation::FindOpenTarget(const DevicePath& path) const {
  Device* found = nullptr;
  for (const auto& d : devices_) {
    if (!PresentLocked(d.get())) continue;
    switch (path.kind) {
      case DevicePath::Kind::PhysicalDrive:
        if (!d->IsVolume() && d->desc.driveNumber == path.number) return d.get();
        break;
      case DevicePath::Kind::Volume:
        if (d->IsVolume() && d->desc.letter == platform::ToUpperAscii(path.letter)) return d.get();
        break;
      case DevicePath::Kind::ScsiPort:
        // The maker's driver owns its port; any other device on the port only shows it exists.
        if (!d->IsVolume() && d->desc.scsiPort == path.number) {
          if (d->IsNvme(NvmeRoute::Miniport)) return d.get();
          if (found == nullptr) found = d.get();
        }
        break;
    }
  }
  return found;
}

IoStatus SimStation::Resolve(DeviceHandle handle, Handle& out) const {
  std::lock_guard lock(stateMutex_);
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return IoStatus::Failure(platform::kErrorInvalidHandle);
  // Copies the entry, so the caller holds nothing that a Close on another thread could erase.
  out = *it->second;
  if (!PresentLocked(out.device)) return IoStatus::Failure(platform::kErrorDeviceNotConnected);
  return IoStatus::Success();
}

// Moves the event into the log, so r.event must not be used afterwards and a request is finished
// once. The end time is read here and therefore includes injected hangs and busy time.
IoStatus SimStation::Finish(Request& r, IoStatus status) {
  r.event.status = status;
  r.event.endMs = NowMs();
  if (r.fault) r.event.fault = r.fault->Describe();
  log_->Add(std::move(r.event));
  return status;
}

SimStation::Begun SimStation::Begin(Request& r, DeviceHandle handle, Reach reach) {
  Begun b;
  r.event.handle = handle;
  b.failure = Resolve(handle, b.handle);
  // A handle whose device is gone still names its path; an unknown handle names none.
  if (b.handle.device != nullptr) r.event.path = b.handle.path.Text();
  if (!b.failure) return b;
  Device* opened = b.handle.device;
  const bool portHandle = b.handle.path.kind == DevicePath::Kind::ScsiPort;
  // The target can come out null: a port handle asked for a disk, a volume with no linked disk, or
  // a volume request on something else. Each ends in kErrorInvalidFunction below.
  switch (reach) {
    case Reach::Disk: b.target = portHandle ? nullptr : opened->IsVolume() ? opened->volumeDisk : opened; break;
    case Reach::Port: b.target = portHandle ? opened : opened->IsVolume() ? opened->volumeDisk : opened; break;
    case Reach::Volume: b.target = opened->IsVolume() ? opened : nullptr; break;
  }
  // Done before the null check, so that even a refused request carries the names of the devices it
  // concerned.
  r.Involve(b.target);
  if (opened != b.target) r.Involve(opened);
  if (b.target == nullptr) {
    b.failure = IoStatus::Failure(platform::kErrorInvalidFunction);
    return b;
  }
  // Names the target, not the volume that was opened; WaitCommandTurn looks up held drives by this
  // name.
  r.event.device = b.target->desc.name;
  // Taken after Resolve has released stateMutex_, and handed to the caller in b, so the device
  // stays locked while the request is served.
  b.lock = std::unique_lock(b.target->mutex);
  return b;
}

// Takes a fault for the request; the faults that end it before the device sees it
// (fail, hang, drop) give the request's status. A hang waits without the device's lock.
std::optional<IoStatus> SimStation::TakeFault(Request& r, Begun& b) {
  r.fault = faults_->Take(r);
  if (!r.fault) return std::nullopt;
  switch (r.fault->kind) {
    case FaultAction::Kind::Fail:
      return FailOrHang(*r.fault);
    case FaultAction::Kind::Hang:
      // Open passes a Begun without a lock, hence the test. The lock is not taken again, as the
      // request ends here.
      if (b.lock.owns_lock()) b.lock.unlock();
      return FailOrHang(*r.fault);
    case FaultAction::Kind::Drop: {
      std::lock_guard lock(stateMutex_);
      // Marks the target, so a disk request made through a volume takes the disk away.
      b.target->dropped = true;
      return IoStatus::Failure(platform::kErrorDeviceNotConnected);
    }
    // The remaining kinds stay in r.fault and act later, when the request is carried out.
    default:
      return std::nullopt;
  }
}

// The enumeration requests take Fail and Hang rules, which make the list unavailable.
bool SimStation::BeginListing(Request& r) {
  r.fault = faults_->Take(r);
  if (!r.fault) return true;
  r.event.status = FailOrHang(*r.fault);
  r.event.note = "the list cannot be had";
  // The event is already logged when this returns false, so the caller must not finish the request
  // again.
  Finish(r, r.event.status);
  return false;
}

namespace {

// The entry a command begins (the pretest library's EntryBegin), by name.
std::optional<std::string> BegunEntry(std::span<const std::uint8_t, 64> command, bool admin) {
  namespace pt = vendor::pretest;
  // An entry begins with an admin command whose opcode is kOpRead and whose dword at byte 48 is
  // kEntryBegin; the dword at byte 52 is the entry's number.
  if (!admin || command[0] != pt::kOpRead || platform::LoadLe32(command, 48) != pt::kEntryBegin) return std::nullopt;
  const std::uint32_t number = platform::LoadLe32(command, 52);
  // Guards the name table: a number past its end makes this an ordinary command.
  if (number >= static_cast<std::uint32_t>(vendor::kPretestEntryCount)) return std::nullopt;
  return std::string(vendor::kPretestEntryNames[number]);
}

}  // namespace

NvmeDrive::Result SimStation::RunOnDrive(Request& r, NvmeDrive& drive, std::span<const std::uint8_t> command, bool admin,
                                         std::span<const std::uint8_t> dataOut, bool completionReturned) {
  // A shorter command is padded with zeros to 64 bytes and a longer one is cut, so the reads at
  // fixed offsets below stay in range.
  std::array<std::uint8_t, 64> entry{};
  std::copy_n(command.begin(), std::min<std::size_t>(command.size(), entry.size()), entry.begin());
  r.event.nvmeCommand = entry;
  // Comes before the entry rules are tried, so a rule added while the command is held still
  // applies to it.
  WaitCommandTurn(r.event.device);
  NvmeDrive::Result result;
  // A request that already carries a fault keeps it, and no entry rule is spent on it. The
  // assignment inside the condition also records the entry that Matches compares.
  if (!r.fault && (r.entry = BegunEntry(entry, admin))) r.fault = faults_->Take(r, true);
  if (r.fault && r.fault->kind == FaultAction::Kind::NvmeStatus) {
    result.completion = NvmeCompletion::WithStatus(r.fault->statusCodeType, r.fault->statusCode);
    // Bytes 2 and 3 of a command are its identifier, which the host expects back in the low half
    // of the completion's last dword: 34h 12h gives 1234h.
    result.completion.dw[3] |= platform::LoadLe16(entry, 2);
  } else if (r.fault && r.fault->kind == FaultAction::Kind::EntryStatus) {
    // The drive is busy with the entry for the rule's time, then ends it.
    if (r.fault->hangMs != 0) platform::CurrentClock().SleepMs(r.fault->hangMs);
    // The command itself succeeds; the ending of the entry travels in the returned data, where
    // bytes not set below stay 0.
    result.completion = NvmeCompletion::WithStatus(0, 0);
    result.completion.dw[3] |= platform::LoadLe16(entry, 2);
    result.dataIn.assign(vendor::pretest::kEntryAnswerBytes, 0);
    result.dataIn[vendor::pretest::kEntryVerdict] = vendor::pretest::kEntryEnd;
    result.dataIn[vendor::pretest::kEntryStatus0] = r.fault->entryStatus[0];
    result.dataIn[vendor::pretest::kEntryStatus1] = r.fault->entryStatus[1];
    result.dataIn[vendor::pretest::kEntryResult] = r.fault->entryResult;
  } else {
    result = drive.Execute(entry, admin, dataOut, NowMs());
    // Slept after the model has run and with the drive's lock held, so other requests to the drive
    // wait out its busy time.
    if (result.busyMs != 0) platform::CurrentClock().SleepMs(result.busyMs);
  }
  // The event records the scrambled completion, which is what the caller gets to see.
  if (r.Garbage() && completionReturned) result.completion = Scrambled(result.completion);
  r.event.completion = result.completion;
  return result;
}

void SimStation::SetCommandLatency(std::chrono::microseconds latency) { latencyUs_ = latency.count(); }

bool SimStation::HoldDrive(std::string_view device) {
  const Device* d = FindDevice(device);
  if (d == nullptr) return false;
  std::lock_guard lock(holdMutex_);
  // Stores the description name even when the caller gave a serial, because commands are looked up
  // by that name.
  heldDrives_.insert(d->desc.name);
  return true;
}

void SimStation::ReleaseDrive(std::string_view device) {
  const Device* d = FindDevice(device);
  if (d == nullptr) return;
  {
    std::lock_guard lock(holdMutex_);
    heldDrives_.erase(d->desc.name);
  }
  // Drives share one condition variable, so every waiter is woken and checks whether its own drive
  // is free.
  holdReleased_.notify_all();
}

int SimStation::HeldCommands() const {
  std::lock_guard lock(holdMutex_);
  return heldCommands_;
}

// Called with the drive's lock held (RunOnDrive); a held command gives the lock up while
// it waits, as the command has not reached the drive yet, and takes it again to run.
void SimStation::WaitCommandTurn(const std::string& device) {
  {
    std::unique_lock lock(holdMutex_);
    if (heldDrives_.count(device) != 0) {
      Device* d = FindDevice(device);
      ++heldCommands_;
      // Unlocks the mutex behind the caller's lock object, so it must be locked again before
      // returning. The drive may have changed meanwhile, and the caller should not rely on state
      // it read earlier.
      if (d != nullptr) d->mutex.unlock();
      holdReleased_.wait(lock, [&] { return heldDrives_.count(device) == 0; });
      --heldCommands_;
      // holdMutex_ is released before the drive's lock is taken. Another command takes them in the
      // opposite order on entry, and holding both here could deadlock.
      lock.unlock();
      if (d != nullptr) d->mutex.lock();
    }
  }
  const std::int64_t latency = latencyUs_.load();
  // Counted before the latency is slept, and also when a fault rule will answer in place of the
  // drive. Relaxed order is enough for a plain counter.
  driveCommands_.fetch_add(1, std::memory_order_relaxed);
  if (latency > 0) std::this_thread::sleep_for(std::chrono::microseconds(latency));
}

// ---------------------------------------------------------------------------------------
// Handles.

DeviceHandle SimStation::Open(const DevicePath& path, std::uint32_t* error) {
  Request r(SimRequest::Open);
  r.event.path = path.Text();
  auto fail = [&](IoStatus status) {
    if (error != nullptr) *error = status.error;
    Finish(r, status);
    return kInvalidDeviceHandle;
  };
  Device* device = nullptr;
  {
    // Held for the lookup only: TakeFault may sleep, and for a drop it locks stateMutex_ itself.
    std::lock_guard lock(stateMutex_);
    device = FindOpenTarget(path);
  }
  if (device == nullptr) return fail(IoStatus::Failure(platform::kErrorFileNotFound));
  r.Involve(device);
  r.Involve(device->volumeDisk);
  r.event.device = device->desc.name;
  Begun b;
  b.target = device;
  if (auto status = TakeFault(r, b)) return fail(*status);

  std::lock_guard lock(stateMutex_);
  // Checked again because the device may have gone while stateMutex_ was free, for instance during
  // another thread's drop.
  if (!PresentLocked(device)) return fail(IoStatus::Failure(platform::kErrorFileNotFound));
  // Numbers are not reused, so a stale handle is reported as invalid and cannot reach a device
  // opened later.
  const DeviceHandle handle = nextHandle_++;
  handles_[handle] = std::make_unique<Handle>(Handle{path, device});
  ++device->openHandles;
  // Opening an unlocked volume mounts its file system again.
  if (device->IsVolume() && device->lockHolder == kInvalidDeviceHandle) device->mounted = true;
  r.event.handle = handle;
  if (error != nullptr) *error = platform::kErrorSuccess;
  r.event.status = IoStatus::Success();
  r.event.endMs = NowMs();
  log_->Add(std::move(r.event));
  return handle;
}

// Does not ask whether the device is present, so handles on a dropped device can be closed too. An
// unknown handle is logged with kErrorInvalidHandle.
void SimStation::Close(DeviceHandle handle) {
  Request r(SimRequest::Close);
  r.event.handle = handle;
  IoStatus status = IoStatus::Failure(platform::kErrorInvalidHandle);
  {
    std::lock_guard lock(stateMutex_);
    if (const auto it = handles_.find(handle); it != handles_.end()) {
      Device* d = it->second->device;
      r.event.path = it->second->path.Text();
      r.event.device = d->desc.name;
      // Closing the handle that holds a volume's lock gives the lock up; closing another handle
      // leaves it in place.
      if (d->lockHolder == handle) d->lockHolder = kInvalidDeviceHandle;
      --d->openHandles;
      handles_.erase(it);
      status = IoStatus::Success();
    }
  }
  Finish(r, status);
}

namespace {

// Under the station's stateMutex_: a number every present drive may have (its drive
// number, its Scsi port), each once, in order.
std::vector<std::uint32_t> PresentNumbers(const std::vector<std::unique_ptr<SimStation::Device>>& devices,
                                          std::optional<std::uint32_t> DeviceDescription::*number) {
  // The set sorts the numbers and merges repeats, so a port shared by several devices is listed
  // once.
  std::set<std::uint32_t> numbers;
  for (const auto& d : devices)
    if (!d->IsVolume() && d->desc.*number && PresentLocked(d.get())) numbers.insert(*(d->desc.*number));
  return {numbers.begin(), numbers.end()};
}

}  // namespace

std::vector<std::uint32_t> SimStation::PhysicalDriveNumbers() {
  std::lock_guard lock(stateMutex_);
  return PresentNumbers(devices_, &DeviceDescription::driveNumber);
}

std::vector<char> SimStation::VolumeLetters() {
  std::lock_guard lock(stateMutex_);
  std::set<char> letters;
  for (const auto& d : devices_)
    if (d->IsVolume() && PresentLocked(d.get())) letters.insert(d->desc.letter);
  return {letters.begin(), letters.end()};
}

std::vector<std::uint32_t> SimStation::ScsiPortNumbers() {
  std::lock_guard lock(stateMutex_);
  return PresentNumbers(devices_, &DeviceDescription::scsiPort);
}

// ---------------------------------------------------------------------------------------
// Log, faults, model access.

std::vector<SimEvent> SimStation::Events() const { return log_->Events(); }
void SimStation::ClearEvents() { log_->Clear(); }
std::size_t SimStation::EventLimit() const { return log_->Limit(); }
void SimStation::SetEventLimit(std::size_t limit) { log_->SetLimit(limit); }
std::uint64_t SimStation::DroppedEventCount() const { return log_->Dropped(); }
std::size_t SimStation::EventByteLimit() const { return log_->ByteLimit(); }
void SimStation::SetEventByteLimit(std::size_t bytes) { log_->SetByteLimit(bytes); }
std::size_t SimStation::EventLogBytes() const { return log_->Bytes(); }

FaultId SimStation::InjectFault(const FaultMatch& match, const FaultAction& action) { return faults_->Add(match, action); }
void SimStation::RemoveFault(FaultId id) { faults_->Remove(id); }
void SimStation::ClearFaults() { faults_->Clear(); }
std::uint32_t SimStation::FaultHits(FaultId id) const { return faults_->Hits(id); }

std::optional<SimStation::DeviceState> SimStation::State(std::string_view name) const {
  Device* d = FindDevice(name);
  if (d == nullptr) return std::nullopt;
  DeviceState s;
  s.name = d->desc.name;
  s.type = d->desc.type;
  s.route = d->desc.route;
  s.driveNumber = d->desc.driveNumber;
  s.scsiPort = d->desc.scsiPort;
  s.letter = d->desc.letter;
  {
    // The two locks are taken one after the other, so the power fields and the presence fields may
    // come from slightly different moments.
    std::lock_guard lock(d->mutex);
    if (d->nvme) s.powered = d->nvme->Powered();
    if (d->miniport) s.driverStopped = d->miniport->Stopped();
  }
  std::lock_guard lock(stateMutex_);
  s.present = PresentLocked(d);
  // With a presence delay of 2000 ms and power back at 10000, presentFromMs is 12000: still
  // awaiting at 11999, no longer at 12000. A dropped or unpowered device is not awaiting.
  s.awaitingPresence = !d->dropped && !d->unpowered && NowMs() < d->presentFromMs;
  s.volumeLocked = d->lockHolder != kInvalidDeviceHandle;
  s.volumeMounted = d->IsVolume() && d->mounted;
  s.openHandles = d->openHandles;
  return s;
}

std::vector<SimStation::DeviceState> SimStation::States() const {
  std::vector<DeviceState> states;
  // The name comes from the list itself, so State finds a device and the dereference holds.
  for (const auto& d : devices_) states.push_back(*State(d->desc.name));
  return states;
}

bool SimStation::WithNvmeDrive(std::string_view name, const std::function<void(NvmeDrive&)>& fn) {
  Device* d = FindDevice(name);
  if (d != nullptr && d->IsVolume()) d = d->volumeDisk;
  if (d == nullptr || !d->nvme) return false;
  // Held while fn runs, so requests to the drive wait for it. Keeping the reference for use after
  // fn returns would bypass this lock.
  std::lock_guard lock(d->mutex);
  fn(*d->nvme);
  return true;
}

bool SimStation::WithSectors(std::string_view name, const std::function<void(SectorStore&)>& fn) {
  Device* d = FindDevice(name);
  if (d != nullptr && d->IsVolume()) d = d->volumeDisk;
  // A disk without a medium has no sectors to offer and is refused, as is a volume with no linked
  // disk.
  if (d == nullptr || (!d->nvme && !(d->disk && d->disk->HasMedium()))) return false;
  std::lock_guard lock(d->mutex);
  fn(d->nvme ? d->nvme->Sectors() : d->disk->Sectors());
  return true;
}

bool SimStation::SetPortPower(std::string_view name, bool on) {
  Device* d = FindDevice(name);
  if (d == nullptr || !d->nvme) return false;
  std::lock_guard lock(d->mutex);
  if (on)
    d->nvme->PowerOn(NowMs());
  else
    d->nvme->PowerOff(NowMs());
  // A drive behind a bridge loses power in its model alone; the device stays present, so its
  // handles go on resolving.
  if (!d->bridge) {
    std::lock_guard state(stateMutex_);
    // Only a drive that was off takes the presence delay: switching a powered drive on
    // again changes nothing.
    if (on && d->unpowered) d->presentFromMs = NowMs() + description_.presenceDelayMs;
    // Written after the test above, which needs the old value to tell a real power-on from a
    // repeated one.
    d->unpowered = !on;
  }
  return true;
}

bool SimStation::DropDevice(std::string_view name) {
  Device* d = FindDevice(name);
  if (d == nullptr) return false;
  // Does not take the device's lock, so a drop takes effect even while the drive is busy. Open
  // handles stay in the table and fail in Resolve until the device is restored.
  std::lock_guard lock(stateMutex_);
  d->dropped = true;
  return true;
}

bool SimStation::RestoreDevice(std::string_view name) {
  Device* d = FindDevice(name);
  if (d == nullptr) return false;
  std::lock_guard lock(d->mutex);
  // Reset before the dropped flag is cleared, so no new request meets the bridge's old state. Port
  // power is left as it was: an unpowered PCIe drive stays absent after this.
  if (d->bridge) d->bridge->Reset();
  std::lock_guard state(stateMutex_);
  d->dropped = false;
  return true;
}

}  // namespace vorlane::sim
