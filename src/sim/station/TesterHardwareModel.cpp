/*
 * Plays the test bench around the drives: boards that switch slot power, a PCIe switch behind a
 * driver run as a service, and a device-install program. Board commands and switch functions set
 * power flags per slot and per port; ApplyPower joins them into one on or off for a drive and
 * passes it out through hooks_. The drives' link and plug state comes back through the same hooks.
 * The switch opens only while a service runs, and a handle is tied to the driver load it was
 * opened under. mutex_ guards the changing state; the private helpers expect it held, so setPower
 * and condition are called under it.
 */
#include "sim/station/TesterHardwareModel.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/ByteOrder.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::sim {
namespace {

using platform::IoStatus;
using platform::ServiceStartType;

constexpr std::uint8_t kTesterOpcode = 0xF0;
constexpr std::uint8_t kSlotPower = 0x40, kCardDetect = 0x42, kSlotLamp = 0x43, kBoardModel = 0x04;
// These pins address all slots or all lamps at once. They lie outside the ranges SlotOfPin
// accepts, so they can't be mistaken for a single slot.
constexpr std::uint8_t kAllSlotsPin = 5, kAllLampsPin = 6;
constexpr std::uint8_t kPowerBoardOpcode = 0xC0, kPowerBoardPower = 0x52;
constexpr std::size_t kCardDetectBytes = 16, kBoardModelBytes = 512, kBoardModelAt = 430, kPowerBoardBytes = 36;
// A port's entry starts at 28 + 24 * port within its 600-byte record: port 1 at 52, port 23 at
// 580. Port 24 would start at 604, in the next record.
constexpr std::size_t kRecordBytes = 600, kPortEntryAt = 28, kPortEntryBytes = 24;
constexpr std::size_t kSlotStatusBytes = 8;

// Switch functions, by their I/O control codes (device type 22h, buffered, any access).
constexpr std::uint32_t kFirstFunction = 0x601, kLastFunction = 0x607;
// The function number sits above the two method bits: 601h shifted by 2 is 1804h, which makes the
// code 221804h.
constexpr std::uint32_t ControlCode(std::uint32_t function) { return 0x22u << 16 | function << 2; }

ScsiAnswer InvalidField() { return ScsiAnswer::Check(sense_key::kIllegalRequest, asc::kInvalidFieldInCdb); }

// The slot index of a power or lamp pin.
std::optional<std::size_t> SlotOfPin(std::uint8_t pin) {
  // Pins 0 to 4 are slots 0 to 4, and pins 17 to 20 are slots 5 to 8. The pins between belong to
  // no single slot.
  if (pin <= 4) return pin;
  if (pin >= 17 && pin <= 20) return pin - 12u;
  return std::nullopt;
}

// The bit of a slot in the two card-detect bytes (byte 4 low, byte 5 high).
std::optional<std::uint16_t> CardDetectBit(std::size_t slot) {
  // Bit 3 is skipped, so slot 3 uses bit 4. Slots 4 to 7 use bits 8 to 11: slot 5 is bit 9, which
  // is bit 1 of the high byte. A slot beyond 7 has no bit.
  if (slot <= 2) return static_cast<std::uint16_t>(1u << slot);
  if (slot == 3) return static_cast<std::uint16_t>(1u << 4);
  if (slot <= 7) return static_cast<std::uint16_t>(1u << (8 + slot - 4));
  return std::nullopt;
}

// The location id the controller classes read for a drive at this PCI location.
std::uint32_t LocationIdOf(std::uint32_t pciLocation) { return (pciLocation & 0xFF) | ((pciLocation >> 16) & 0xFF) << 8; }

// A folder or an unreadable file holds nothing (and is no program either).
bool FileHolds(const std::filesystem::path& path, std::string_view tag, bool atStart) {
  const std::string bytes = platform::ReadFileContents(path, nullptr).value_or(std::string());
  // A switch driver must begin with its tag, while the install program may hold its tag anywhere.
  return atStart ? std::string_view(bytes).starts_with(tag) : bytes.find(tag) != std::string::npos;
}

const char* FunctionName(std::uint32_t function) {
  switch (function) {
    case 0x601: return "update PCI info";
    case 0x602: return "query switch";
    case 0x603: return "restore PCI info";
    case 0x604: return "read table";
    case 0x605: return "power on";
    case 0x606: return "power off";
    case 0x607: return "slot status";
    default: return "unknown";
  }
}

}  // namespace

TesterHardwareModel::TesterHardwareModel(const StationDescription& description, StationHooks hooks)
    : hooks_(std::move(hooks)), recordIds_(description.pcieSwitch.recordIds) {
  // Ports and slots start powered. The hooks aren't called here, so a drive hears of its power
  // only once something is switched.
  for (auto& record : portPower_) record.fill(true);
  for (const DeviceDescription& d : description.devices) {
    if (IsTesterBoard(d) || IsOneSlotPowerBoard(d)) {
      Board b;
      b.name = d.name;
      b.tester = IsTesterBoard(d);
      b.model = d.hardware.boardModel;
      b.slotDrives = d.hardware.slotDrives;
      b.cardDetect = d.hardware.cardDetect;
      b.power.fill(true);
      boards_.push_back(std::move(b));
    }
    // Drives without a place on the switch are listed too, so code that indexes by place has to
    // test it first. The location id joins two bytes of the PCI location: 00030001h becomes 0301h.
    if (d.type == DeviceType::Nvme) drives_.push_back({d.name, LocationIdOf(d.pciLocation), d.hardware.switchPlace});
  }
}

// ---------------------------------------------------------------------------------------
// Power.

const TesterHardwareModel::Board* TesterHardwareModel::FindBoard(std::string_view name) const {
  // Names are compared without regard to case, and the first match wins. boards_ grows only in the
  // constructor, so the pointer stays good.
  for (const Board& b : boards_)
    if (platform::EqualsIgnoreCase(b.name, name)) return &b;
  return nullptr;
}

TesterHardwareModel::Board* TesterHardwareModel::FindBoard(std::string_view name) {
  // as_const selects the const overload; without it the call would find this one and never end.
  // Casting const away is sound because this object isn't const here.
  return const_cast<Board*>(std::as_const(*this).FindBoard(name));
}

// Works out a drive's power afresh from all that feeds it: each board slot that names it and its
// switch port must be on. With the slot on and the port off, the drive is off. A drive that
// nothing feeds counts as on.
void TesterHardwareModel::ApplyPower(const std::string& drive) {
  bool on = true;
  for (const Board& b : boards_)
    for (std::size_t slot = 0; slot < b.slotDrives.size(); ++slot)
      if (platform::EqualsIgnoreCase(b.slotDrives[slot], drive)) on = on && b.power[slot];
  for (const Drive& d : drives_)
    if (platform::EqualsIgnoreCase(d.name, drive) && d.place) on = on && portPower_[d.place->record][d.place->port];
  // Called even when the result is the same as before, so the hook has to cope with repeats.
  hooks_.setPower(drive, on);
}

// For changes to port power, which can touch only the drives that have a place on the switch.
void TesterHardwareModel::ApplyPowerToAllPlaced() {
  for (const Drive& d : drives_)
    if (d.place) ApplyPower(d.name);
}

// ---------------------------------------------------------------------------------------
// Boards.

std::optional<TesterHardwareModel::BoardAnswer> TesterHardwareModel::AnswerBoardCdb(const DeviceDescription& board,
                                                                                   const ScsiCommand& command) {
  // No answer means the CDB isn't the board's own, and the caller goes on to treat it as an
  // ordinary block command. Each kind of board knows only its own opcode, so a tester opcode sent
  // to a power board falls through as well.
  if (command.cdb.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  Board* b = FindBoard(board.name);
  if (b == nullptr) return std::nullopt;
  if (b->tester && command.cdb[0] == kTesterOpcode) return TesterBoardCdb(*b, command);
  if (!b->tester && command.cdb[0] == kPowerBoardOpcode) return PowerBoardCdb(*b, command);
  return std::nullopt;
}

TesterHardwareModel::BoardAnswer TesterHardwareModel::TesterBoardCdb(Board& b, const ScsiCommand& command) {
  const auto cdb = command.cdb;
  // Checked before the sub-command, pin and level bytes are read.
  if (cdb.size() < 12) return {InvalidField(), "tester board: CDB too short"};
  const std::uint8_t sub = cdb[1], pin = cdb[2], level = cdb[3];
  const bool noData = command.transferLength == 0;
  switch (sub) {
    case kSlotPower:
    case kSlotLamp: {
      const bool power = sub == kSlotPower;
      const std::uint8_t allPin = power ? kAllSlotsPin : kAllLampsPin;
      const std::optional<std::size_t> slot = SlotOfPin(pin);
      // Refused before any slot changes. The pin for all differs by sub-command: pin 6 is valid
      // for lamps but refused for power, where pin 5 means all.
      if (!noData || level > 1 || (!slot && pin != allPin))
        return {InvalidField(), platform::Format("%s pin %u level %u refused", power ? "slot power" : "lamp", pin, level)};
      std::string note = platform::Format("%s pin %u = %u", power ? "slot power" : "lamp", pin, level);
      // One loop serves both forms: with a slot given it handles that one, without it every slot.
      for (std::size_t s = 0; s < kBoardSlots; ++s) {
        if (slot && *slot != s) continue;
        if (!power) {
          b.lamps[s] = level;
          continue;
        }
        // Stored before ApplyPower, which reads this flag. The other order would send the drive
        // its old state.
        b.power[s] = level != 0;
        // The description may list fewer drives than the board has slots. Empty slots keep their
        // flag, but there is no drive to tell.
        if (s < b.slotDrives.size() && !b.slotDrives[s].empty()) {
          note += " " + b.slotDrives[s];
          ApplyPower(b.slotDrives[s]);
        }
      }
      return {ScsiAnswer::Good(), note};
    }
    case kCardDetect: {
      if (!command.dataIn || noData) return {InvalidField(), "card detect without data in"};
      // A set bit means an empty slot, and a plugged-in drive clears its bit. Drives in slots 0
      // and 3 clear bits 0 and 4, so FFFFh becomes FFEEh and the bytes are EE FF.
      std::uint16_t bits = 0xFFFF;
      // A value fixed in the description wins, and the drives' real state isn't consulted.
      if (b.cardDetect) {
        bits = *b.cardDetect;
      } else {
        for (std::size_t s = 0; s < b.slotDrives.size(); ++s) {
          const auto bit = CardDetectBit(s);
          if (bit && !b.slotDrives[s].empty() && hooks_.condition(b.slotDrives[s]).pluggedIn) bits = static_cast<std::uint16_t>(bits & ~*bit);
        }
      }
      // The answer has its full size whatever length was asked for; ScsiPassThrough cuts it to the
      // caller's transfer length.
      std::vector<std::uint8_t> data(kCardDetectBytes, 0);
      platform::StoreText(data, 0, "QRV");
      data[4] = static_cast<std::uint8_t>(bits);
      data[5] = static_cast<std::uint8_t>(bits >> 8);
      return {ScsiAnswer::Good(std::move(data)), platform::Format("card detect %02X %02X", bits & 0xFF, bits >> 8)};
    }
    case kBoardModel: {
      if (!command.dataIn || noData) return {InvalidField(), "board model without data in"};
      std::vector<std::uint8_t> data(kBoardModelBytes, 0);
      platform::StoreText(data, kBoardModelAt, b.model);
      return {ScsiAnswer::Good(std::move(data)), "board model " + b.model};
    }
    default:
      return {InvalidField(), platform::Format("tester board: sub-command %02Xh refused", sub)};
  }
}

TesterHardwareModel::BoardAnswer TesterHardwareModel::PowerBoardCdb(Board& b, const ScsiCommand& command) {
  const auto cdb = command.cdb;
  // Even switching the power needs a data-in transfer, since the board answers with a status
  // block. All checks come before the change, so a refused CDB leaves the power alone.
  if (cdb.size() < 12 || cdb[1] != kPowerBoardPower || cdb[2] > 1 || !command.dataIn || command.transferLength == 0)
    return {InvalidField(), "power board: CDB refused"};
  const bool on = cdb[2] != 0;
  // This board has a single slot, so index 0 is the only one that matters.
  b.power[0] = on;
  std::string note = platform::Format("one-slot power %s", on ? "on" : "off");
  if (!b.slotDrives.empty() && !b.slotDrives[0].empty()) {
    note += " " + b.slotDrives[0];
    ApplyPower(b.slotDrives[0]);
  }
  std::vector<std::uint8_t> data(kPowerBoardBytes, 0);
  platform::StoreText(data, 0, "QRV");
  // The byte right after the three-letter tag repeats the level that was just set.
  data[3] = cdb[2];
  return {ScsiAnswer::Good(std::move(data)), note};
}

// ---------------------------------------------------------------------------------------
// Services.

std::vector<TesterHardwareModel::ServiceState>::iterator TesterHardwareModel::FindService(std::string_view name) {
  return std::find_if(services_.begin(), services_.end(),
                      [&](const ServiceState& s) { return platform::EqualsIgnoreCase(s.name, name); });
}

std::vector<TesterHardwareModel::ServiceState>::const_iterator TesterHardwareModel::FindService(std::string_view name) const {
  return std::find_if(services_.begin(), services_.end(),
                      [&](const ServiceState& s) { return platform::EqualsIgnoreCase(s.name, name); });
}

bool TesterHardwareModel::DriverRunning() const {
  // Any running service will do, whatever its name: the services share one simulated driver, which
  // counts as loaded until the last of them stops.
  return std::any_of(services_.begin(), services_.end(), [](const ServiceState& s) { return s.running; });
}

IoStatus TesterHardwareModel::CreateService(std::string_view name, const std::filesystem::path& binary,
                                            ServiceStartType startType) {
  std::lock_guard lock(mutex_);
  // A name stays taken after a delete while its service still runs. The error tells the two cases
  // apart.
  if (const auto it = FindService(name); it != services_.end())
    return IoStatus::Failure(it->markedForDelete ? platform::kErrorServiceMarkedForDelete : platform::kErrorServiceExists);
  // The binary isn't looked at yet. A missing or wrong file shows up only in StartService.
  services_.push_back({std::string(name), binary, startType, false, false});
  return IoStatus::Success();
}

IoStatus TesterHardwareModel::StartService(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto it = FindService(name);
  if (it == services_.end()) return IoStatus::Failure(platform::kErrorServiceDoesNotExist);
  if (it->markedForDelete) return IoStatus::Failure(platform::kErrorServiceMarkedForDelete);
  if (it->running) return IoStatus::Failure(platform::kErrorServiceAlreadyRunning);
  std::error_code error;
  // The error_code form doesn't throw, so a path that can't be examined is reported as a missing
  // file.
  if (!std::filesystem::is_regular_file(it->binary, error)) return IoStatus::Failure(platform::kErrorFileNotFound);
  if (!FileHolds(it->binary, kSwitchDriverTag, true)) return IoStatus::Failure(platform::kErrorBadExeFormat);
  // Read before this service is marked as running; afterwards the answer would be true each time
  // and no load would be counted.
  const bool loaded = DriverRunning();
  it->running = true;
  // Only the first service to start loads the driver. The new load number makes switch handles
  // from earlier loads stale, and a fresh load records the links in both forms. Starting a second
  // service does neither.
  if (!loaded) {
    ++driverLoads_;
    TakeLinkSnapshot(true, true);
  }
  return IoStatus::Success();
}

IoStatus TesterHardwareModel::QueryServiceStartType(std::string_view name, ServiceStartType& startType) {
  std::lock_guard lock(mutex_);
  const auto it = FindService(name);
  if (it == services_.end()) return IoStatus::Failure(platform::kErrorServiceDoesNotExist);
  startType = it->startType;
  return IoStatus::Success();
}

IoStatus TesterHardwareModel::StopService(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto it = FindService(name);
  if (it == services_.end()) return IoStatus::Failure(platform::kErrorServiceDoesNotExist);
  if (!it->running) return IoStatus::Failure(platform::kErrorServiceNotActive);
  it->running = false;
  // Completes a delete that DeleteService put off because the service was running. From here on
  // the name can be used again.
  if (it->markedForDelete) services_.erase(it);
  return IoStatus::Success();
}

IoStatus TesterHardwareModel::DeleteService(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto it = FindService(name);
  if (it == services_.end()) return IoStatus::Failure(platform::kErrorServiceDoesNotExist);
  if (it->markedForDelete) return IoStatus::Failure(platform::kErrorServiceMarkedForDelete);
  // A running service is only marked and goes away in StopService. Until then it still counts
  // towards DriverRunning, so the switch stays usable.
  if (it->running)
    it->markedForDelete = true;
  else
    services_.erase(it);
  return IoStatus::Success();
}

// ---------------------------------------------------------------------------------------
// The switch.

std::uint32_t TesterHardwareModel::PortsWhere(std::size_t record, bool DriveCondition::*holds) const {
  // One bit per port for the drives on this record whose chosen condition holds: drives on ports 0
  // and 3 give 9. The member pointer lets the same loop serve both linked and pluggedIn. Ports
  // must be below 32 for the shift.
  std::uint32_t bits = 0;
  for (const Drive& d : drives_)
    if (d.place && d.place->record == record && hooks_.condition(d.name).*holds) bits |= 1u << d.place->port;
  return bits;
}

// Freezes the link state as it is now. The table shows these stored values, so a drive that loses
// its link afterwards still appears linked until the next snapshot.
void TesterHardwareModel::TakeLinkSnapshot(bool firstForm, bool secondForm) {
  for (std::size_t r = 0; r < kSwitchRecords; ++r) {
    const std::uint32_t linked = PortsWhere(r, &DriveCondition::linked);
    if (firstForm) firstForm_[r] = linked;
    if (secondForm) secondForm_[r] = linked;
  }
}

std::array<std::uint8_t, kSwitchTableBytes> TesterHardwareModel::TableLocked() const {
  std::array<std::uint8_t, kSwitchTableBytes> table{};
  for (std::size_t r = 0; r < kSwitchRecords; ++r) {
    // Every store below is relative to this record. The dword at 4 and the entries of ports
    // without a drive stay zero.
    const auto record = std::span(table).subspan(r * kRecordBytes, kRecordBytes);
    platform::StoreLe32(record, 0, recordIds_[r]);
    platform::StoreLe32(record, 8, firstForm_[r]);
    platform::StoreLe32(record, 12, secondForm_[r]);
    // The location id is entered for each placed drive whether or not it is linked; the link state
    // is only in the two bit fields. For record 1, port 2 it lands at 600 + 28 + 48 = 676.
    for (const Drive& d : drives_)
      if (d.place && d.place->record == r) platform::StoreLe32(record, kPortEntryAt + kPortEntryBytes * d.place->port, d.locationId);
  }
  return table;
}

IoStatus TesterHardwareModel::OpenSwitch(platform::DeviceHandle& handle) {
  std::lock_guard lock(mutex_);
  // Set first, so that a failed open leaves the caller with an invalid handle and not an old one.
  handle = platform::kInvalidDeviceHandle;
  if (!DriverRunning()) return IoStatus::Failure(platform::kErrorFileNotFound);
  handle = nextHandle_++;
  // Remembers which driver load the handle belongs to. SwitchControl compares the two to refuse
  // handles that outlived their driver.
  handles_[handle] = driverLoads_;
  return IoStatus::Success();
}

IoStatus TesterHardwareModel::CloseSwitch(platform::DeviceHandle handle) {
  std::lock_guard lock(mutex_);
  if (handles_.erase(handle) == 0) return IoStatus::Failure(platform::kErrorInvalidHandle);
  // Unfinished requests go with their handle, so a later SwitchStatus for one of them finds
  // nothing.
  std::erase_if(pending_, [&](const auto& p) { return p.second.handle == handle; });
  return IoStatus::Success();
}

IoStatus TesterHardwareModel::RunSwitchFunction(std::uint32_t function, std::span<std::uint8_t> out,
                                                std::uint32_t& returned, std::string& note) {
  // Stays zero unless a function writes to out, and also on errors.
  returned = 0;
  switch (function) {
    // Function 601h renews only the first form and 602h only the second, so the two can differ in
    // the table when links change in between.
    case 0x601: TakeLinkSnapshot(true, false); break;
    case 0x602: TakeLinkSnapshot(false, true); break;
    case 0x603: break;
    case 0x604: {
      // Checked before anything is written. A larger buffer is fine: only the table's bytes are
      // filled and counted.
      if (out.size() < kSwitchTableBytes) return IoStatus::Failure(platform::kErrorInsufficientBuffer);
      const auto table = TableLocked();
      std::copy(table.begin(), table.end(), out.begin());
      returned = kSwitchTableBytes;
      note += platform::Format(": ids %08X %08X %08X", recordIds_[0], recordIds_[1], recordIds_[2]);
      break;
    }
    case 0x605:
    case 0x606:
      // Switches every port of every record at once. A drive comes back on only if its board slot
      // is on too, and the table's link fields wait for the next snapshot.
      for (auto& record : portPower_) record.fill(function == 0x605);
      ApplyPowerToAllPlaced();
      break;
    case 0x607: {
      if (out.size() < kSlotStatusBytes) return IoStatus::Failure(platform::kErrorInsufficientBuffer);
      // Read live from the drives, unlike the table, and for the first two records only.
      platform::StoreLe32(out, 0, PortsWhere(0, &DriveCondition::pluggedIn));
      platform::StoreLe32(out, 4, PortsWhere(1, &DriveCondition::pluggedIn));
      returned = kSlotStatusBytes;
      note += platform::Format(": %08X %08X", platform::LoadLe32(out, 0), platform::LoadLe32(out, 4));
      break;
    }
    default: return IoStatus::Failure(platform::kErrorInvalidFunction);
  }
  return IoStatus::Success();
}

TesterHardwareModel::SwitchAnswer TesterHardwareModel::SwitchControl(platform::DeviceHandle handle, std::uint32_t code,
                                                                     std::span<const std::uint8_t> in,
                                                                     std::span<std::uint8_t> out,
                                                                     platform::SwitchRequestState& state) {
  std::lock_guard lock(mutex_);
  // Undoes ControlCode's shift: 221804h gives 601h. The upper bits are lost here, which is why the
  // whole code is compared again below.
  const std::uint32_t function = (code >> 2) & 0xFFF;
  SwitchAnswer answer{IoStatus::Success(), platform::Format("%03Xh %s", function, FunctionName(function))};
  state.returned = 0;
  const auto h = handles_.find(handle);
  if (h == handles_.end()) {
    answer.status = IoStatus::Failure(platform::kErrorInvalidHandle);
  } else if (!DriverRunning() || h->second != driverLoads_) {
    // Either no service runs now, or the driver was stopped and loaded again after this handle was
    // opened. Such a handle doesn't recover; the switch must be opened anew.
    answer.status = IoStatus::Failure(platform::kErrorDeviceNotConnected);
  } else if (function < kFirstFunction || function > kLastFunction || code != ControlCode(function)) {
    // Also catches a known function number inside a wrong code: 221807h yields 601h as well, but
    // it isn't the code that ControlCode builds.
    answer.note = platform::Format("control code %08Xh refused", code);
    answer.status = IoStatus::Failure(platform::kErrorInvalidFunction);
  } else if (!in.empty()) {
    answer.note += ": no input taken";
    answer.status = IoStatus::Failure(platform::kErrorInvalidParameter);
  } else if (!plans_.empty()) {
    // Plans are used up in order, one per request, and only by requests that passed the checks
    // above.
    const PendingPlan plan = plans_.front();
    plans_.erase(plans_.begin());
    Pending p{handle, plan.polls, plan.finalStatus, 0};
    // With success planned, the function runs right now and out is filled at once; only the news
    // of it is delayed, and its real status replaces the planned one. With a failure planned it
    // doesn't run at all.
    if (plan.finalStatus) {
      std::string ignored;
      p.finalStatus = RunSwitchFunction(function, out, p.returned, ignored);
    }
    state.token = nextToken_++;
    pending_[state.token] = p;
    answer.note += " (pending)";
    answer.status = IoStatus::Failure(platform::kErrorIoPending);
  } else {
    answer.status = RunSwitchFunction(function, out, state.returned, answer.note);
  }
  return answer;
}

TesterHardwareModel::SwitchAnswer TesterHardwareModel::SwitchStatus(platform::DeviceHandle handle,
                                                                    platform::SwitchRequestState& state) {
  std::lock_guard lock(mutex_);
  const auto it = pending_.find(state.token);
  // A token is valid only with the handle that made the request, so another handle can't collect
  // the result.
  if (it == pending_.end() || it->second.handle != handle)
    return {IoStatus::Failure(platform::kErrorInvalidParameter), "no such pending request"};
  // With polls at 2, two calls answer pending and the third delivers the result.
  if (it->second.polls > 0) {
    --it->second.polls;
    return {IoStatus::Failure(platform::kErrorIoPending), "pending"};
  }
  // Copied before the erase, which destroys the entry. A finished request can be collected once;
  // asking again finds no such request.
  const Pending done = it->second;
  pending_.erase(it);
  state.returned = done.returned;
  return {done.finalStatus, platform::Format("finished, %u bytes", done.returned)};
}

void TesterHardwareModel::LeaveNextSwitchRequestPending(std::uint32_t polls, IoStatus finalStatus) {
  std::lock_guard lock(mutex_);
  // Plans queue up, so several calls in advance shape several later requests.
  plans_.push_back({polls, finalStatus});
}

// ---------------------------------------------------------------------------------------
// The device-install program.

TesterHardwareModel::ProgramAnswer TesterHardwareModel::RunProgram(const std::filesystem::path& program,
                                                                   const std::vector<std::string>& args,
                                                                   std::optional<std::uint32_t> waitMs) {
  ProgramAnswer answer;
  platform::ProcessResult& result = answer.result;
  std::string words;
  for (const std::string& a : args) words += (words.empty() ? "" : " ") + a;
  answer.note = words;
  std::error_code error;
  if (!program.is_absolute()) {
    result.error = "refused: not an absolute path: " + program.string();
  } else if (!std::filesystem::is_regular_file(program, error)) {
    // Tested before the file is read, so a missing program and a file that isn't one give
    // different errors.
    result.error = "no such program: " + program.string();
  } else if (!FileHolds(program, kDrvInstallTag, false)) {
    result.error = "not a program of this station: " + program.string();
  }
  // The note says why nothing started, and started keeps its default.
  if (!result.error.empty()) {
    answer.note += " -> not started, " + result.error;
    return answer;
  }
  result.started = true;
  const std::string word = args.empty() ? std::string() : args[0];
  // Stays 2 for a missing or unknown word and for a chgproperty whose id isn't exactly eight hex
  // digits.
  int exitCode = 2;
  if (word == "restart") {
    exitCode = 0;
  } else if (word == "rescan") {
    // Called without mutex_, unlike the power and condition hooks.
    exitCode = hooks_.rescan() ? 0 : 1;
  } else if (word == "chgproperty" && args.size() > 1 && args[1].size() == 8 &&
             std::all_of(args[1].begin(), args[1].end(), [](char c) { return platform::HexDigitValue(c) >= 0; })) {
    // The checks above leave exactly eight hex digits, so the conversion can't throw and the value
    // fits 32 bits.
    const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(args[1], nullptr, 16));
    // Swaps the halves to match recordIds_: the text 12345678 is looked up as 56781234h.
    const std::uint32_t pciId = (id & 0xFFFF) << 16 | id >> 16;  // vendor first in the text, device first in an id
    std::lock_guard lock(mutex_);
    // The count only goes into the note. The exit code is 0 even when no record matches.
    const auto switches = std::count(recordIds_.begin(), recordIds_.end(), pciId);
    answer.note += platform::Format(" (%zu switch record%s)", static_cast<std::size_t>(switches), switches == 1 ? "" : "s");
    exitCode = 0;
  }
  // Whether a wait was asked for matters, not how long. Without one the caller gets no exit code,
  // though the note still records it.
  if (waitMs) {
    result.finished = true;
    result.exitCode = exitCode;
  }
  answer.note += platform::Format(" -> exit %d%s", exitCode, waitMs ? ", waited" : "");
  return answer;
}

// ---------------------------------------------------------------------------------------
// State.

std::optional<TesterHardwareModel::ServiceState> TesterHardwareModel::Service(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = FindService(name);
  if (it == services_.end()) return std::nullopt;
  // Returned as a copy, so the caller can read it after the lock is gone.
  return *it;
}

bool TesterHardwareModel::SwitchDeviceExists() const {
  std::lock_guard lock(mutex_);
  return DriverRunning();
}

std::optional<std::uint8_t> TesterHardwareModel::Lamp(std::string_view board, std::uint8_t pin) const {
  std::lock_guard lock(mutex_);
  const Board* b = FindBoard(board);
  const auto slot = SlotOfPin(pin);
  // The pin for all lamps names no single slot, so it gives no value, just like an unknown board.
  if (b == nullptr || !slot) return std::nullopt;
  return b->lamps[*slot];
}

bool TesterHardwareModel::SlotPower(std::string_view board, std::uint32_t slotIndex) const {
  std::lock_guard lock(mutex_);
  const Board* b = FindBoard(board);
  // An unknown board or a slot out of range reads as off, so false alone doesn't prove that a slot
  // was switched off.
  return b != nullptr && slotIndex < kBoardSlots && b->power[slotIndex];
}

bool TesterHardwareModel::SwitchPortPower(std::size_t record, std::uint32_t port) const {
  std::lock_guard lock(mutex_);
  // The range checks come first and guard the indexing; a place outside the switch reads as off.
  return record < kSwitchRecords && port < kSwitchPorts && portPower_[record][port];
}

std::array<std::uint8_t, kSwitchTableBytes> TesterHardwareModel::SwitchTable() const {
  std::lock_guard lock(mutex_);
  return TableLocked();
}

}  // namespace vorlane::sim
