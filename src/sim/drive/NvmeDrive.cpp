/*
 * Simulates one NVMe drive: it takes submission queue entries and answers with a completion, data
 * and a simulated duration. Execute sends a command to Admin or Io, and Admin passes vendor
 * opcodes on to the pretest or the vendor firmware. Host reads and writes end in HostRead and
 * HostWrite, whose counters feed the SMART log and the vendor log. Firmware moves from image_
 * (downloaded) to slots_ (committed) to running_ (activated), at once or at the next PowerOn. Time
 * comes in as nowMs and must not run backwards, because elapsed times are unsigned differences.
 */
#include "sim/drive/NvmeDrive.h"

#include <algorithm>
#include <optional>

#include "platform/Text.h"
#include "platform/ByteOrder.h"
#include "platform/Layout.h"

namespace vorlane::sim {
namespace {

using platform::LoadLe16;
using platform::LoadLe32;
using platform::StoreBe;
using platform::StoreLe128;
using platform::StoreLe16;
using platform::StoreLe32;
using platform::StoreLe64;
using platform::StoreText;

// Fields of a submission queue entry.
constexpr std::size_t kOpcode = 0, kCommandId = 2, kNsid = 4, kCdw10 = 40, kCdw11 = 44, kCdw12 = 48, kCdw13 = 52;
// The list exists for the check below: an offset that overlaps another or leaves the 64-byte entry
// stops the build.
constexpr platform::Field kEntryFields[] = {{kOpcode, 1}, {kCommandId, 2}, {kNsid, 4}, {kCdw10, 4},
                                            {kCdw11, 4},  {kCdw12, 4},     {kCdw13, 4}};
static_assert(platform::FieldsFitAndDoNotOverlap(kEntryFields, 64));

// The broadcast namespace id. Identify and Format accept it, while reads and writes insist on
// namespace 1.
constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFF;
constexpr std::uint32_t kFormatMs = 50;
constexpr std::uint32_t kActivationMs = 200;
constexpr std::uint64_t kRatedCycles = 3000;
// Lowest byte first, as Identify Controller wants it; IdentifyNamespace turns it round for the
// EUI-64.
constexpr std::uint8_t kIeeeOui[3] = {0x9A, 0x1F, 0x00};
constexpr std::uint8_t kStartRdt = 3;  // description run mode: ISP with the RDT firmware

// The vendor log page C6h (NvmeDrive.h).
constexpr std::size_t kVendorLogBytes = 1024;
constexpr std::size_t kC6VersionAt = 0x000, kC6LengthAt = 0x002, kC6ReallocatedSectorsAt = 0x008,
                      kC6FactoryBadAt = 0x020, kC6GrownBadAt = 0x024, kC6ActivationsAt = 0x028, kC6FormatsAt = 0x02C,
                      kC6RevisionAt = 0x030, kC6PowerCyclesAt = 0x038, kC6UnsafeShutdownsAt = 0x03C,
                      kC6HostWrittenAt = 0x060, kC6HostReadAt = 0x068, kC6TlcWrittenAt = 0x0F0,
                      kC6SlcWrittenAt = 0x0F8, kC6AverageEraseAt = 0x170, kC6MaxEraseAt = 0x178,
                      kC6MinEraseAt = 0x180, kC6WaiWholeAt = 0x250, kC6WaiHundredthsAt = 0x258;
// A field added to the page must be entered here as well, or the check does not cover it.
constexpr platform::Field kVendorLogFields[] = {
    {kC6VersionAt, 2},      {kC6LengthAt, 2},       {kC6ReallocatedSectorsAt, 8}, {kC6FactoryBadAt, 4},
    {kC6GrownBadAt, 4},     {kC6ActivationsAt, 4},  {kC6FormatsAt, 4},            {kC6RevisionAt, 8},
    {kC6PowerCyclesAt, 4},  {kC6UnsafeShutdownsAt, 4}, {kC6HostWrittenAt, 8},     {kC6HostReadAt, 8},
    {kC6TlcWrittenAt, 8},   {kC6SlcWrittenAt, 8},   {kC6AverageEraseAt, 8},       {kC6MaxEraseAt, 8},
    {kC6MinEraseAt, 8},     {kC6WaiWholeAt, 8},     {kC6WaiHundredthsAt, 8},
};
static_assert(platform::FieldsFitAndDoNotOverlap(kVendorLogFields, kVendorLogBytes));

std::uint32_t Cdw(std::span<const std::uint8_t> c, std::size_t at) { return LoadLe32(c, at); }

// NVMe counts data units in thousands of 512-byte units, rounded up.
std::uint64_t DataUnits(std::uint64_t sectors) { return (sectors + 999) / 1000; }

// Strips both kinds of padding, blanks and NULs. A text of nothing but padding becomes empty.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

// Members are initialised in the order the class declares them, and pretest_ is built from serial_
// and vendor_, so both must be declared before it.
NvmeDrive::NvmeDrive(const DeviceDescription& d, std::uint64_t nowMs)
    : serial_(d.serial),
      model_(d.model),
      pciVendorId_(d.pciVendorId),
      sectors_(d.capacitySectors),
      parentPciLocation_(d.pciLocation),
      vendor_(d),
      pretest_(serial_, vendor_.Geometry(), PretestTraits::Of(d)) {
  // A drive that starts in ROM code or MP firmware has not been through production yet.
  if (vendor_.Mode() == RunMode::Isp) {
    // Only a drive in this mode starts with production firmware, in slot 1. In other modes the
    // slots are left as they were initialised.
    slots_[1] = d.firmware;
    running_ = d.firmware;
    slotRdt_[1] = runningRdt_ = d.runMode == kStartRdt;
    // The reliability test has run: its report stands in the flash.
    if (runningRdt_) pretest_.SetRdtReport(pretest_.MakeRdtReport());
  }
  powerCycles_ = d.powerCycles;
  unsafeShutdowns_ = d.unsafeShutdowns;
  coolTemperatureC_ = d.temperatureC;
  // Widened before the multiplication: 32-bit milliseconds would wrap after 1193 hours.
  poweredOnMsBefore_ = static_cast<std::uint64_t>(d.powerOnHours) * 3600000;
  powered_ = d.powered;
  // Matters only for a drive that starts powered; for one that starts off, PowerOn sets it again.
  // Starting powered does not count as a power cycle.
  poweredSinceMs_ = nowMs;
  TakeIdentity();
}

// Begins with the description's values and lets the stored identity replace them field by field;
// an empty text or a zero id keeps the description's. It runs at construction, after a restart and
// at PowerOn, so an identity stored in between shows only from the next of these.
void NvmeDrive::TakeIdentity() {
  identity_ = {serial_, model_, pciVendorId_, pciVendorId_};
  const std::optional<VendorFirmware::Identity> stored = vendor_.StoredIdentity();
  if (!stored) return;
  if (!stored->serial.empty()) identity_.serial = stored->serial;
  if (!stored->model.empty()) identity_.model = stored->model;
  if (stored->vendorId != 0) identity_.vendorId = stored->vendorId;
  if (stored->subsystemVendorId != 0) identity_.subsystemVendorId = stored->subsystemVendorId;
}

NvmeDrive::Result NvmeDrive::Execute(std::span<const std::uint8_t> command, bool admin,
                                     std::span<const std::uint8_t> dataOut, std::uint64_t nowMs) {
  Outcome o = admin ? Admin(command, dataOut, nowMs) : Io(command, dataOut);
  Result r;
  // The status word holds two bytes, status code type above status code: 0x0102 is split into 1
  // and 2.
  r.completion = NvmeCompletion::WithStatus(static_cast<std::uint8_t>(o.status >> 8), static_cast<std::uint8_t>(o.status));
  std::uint16_t& head = admin ? adminHead_ : ioHead_;
  // Each queue has its own head, which wraps at 64 entries: 63 is followed by 0.
  head = static_cast<std::uint16_t>((head + 1) % 64);
  r.completion.dw[2] = static_cast<std::uint32_t>(admin ? 0 : 1) << 16 | head;  // SQ id and head
  // The low half takes the command id, by which a host matches completions to commands. The OR
  // keeps the status that WithStatus put in.
  r.completion.dw[3] |= LoadLe16(command, kCommandId);
  r.dataIn = std::move(o.dataIn);
  r.busyMs = o.busyMs;
  // Added after the command has run, so a command that clears the SMART counters still leaves its
  // own duration here.
  busyMs_ += o.busyMs;
  return r;
}

NvmeDrive::Outcome NvmeDrive::Admin(std::span<const std::uint8_t> c, std::span<const std::uint8_t> dataOut,
                                   std::uint64_t nowMs) {
  const std::uint8_t opcode = c[kOpcode];
  // Opcodes from C0h are vendor specific in the admin set. Format at 80h lies below that limit and
  // stays in the switch.
  if (opcode >= 0xC0) return VendorCommand(c, dataOut, nowMs);
  switch (opcode) {
    case 0x02: return GetLogPage(c, nowMs);
    case 0x06: return Identify(c);
    case 0x10: return FirmwareCommit(c);
    case 0x11: return FirmwareDownload(c, dataOut);
    case 0x80: return Format(c);
    default: return Outcome{nvme_status::kInvalidOpcode};
  }
}

// Collects what the vendor firmware needs to know of the drive, anew for each command. The readRam
// callback holds this, so the facts must not outlive the drive.
VendorFirmware::DriveFacts NvmeDrive::VendorFacts() const {
  VendorFirmware::DriveFacts facts;
  facts.productionRevision = running_;
  facts.productionIsRdt = runningRdt_;
  facts.nandSectorsWritten = nandSectorsWritten_;
  facts.pretestBadBlocks = pretest_.PretestBadBlocks();
  facts.readRam = [this](std::uint32_t address, std::uint32_t length) { return pretest_.Ram(address, length); };
  return facts;
}

NvmeDrive::Outcome NvmeDrive::VendorCommand(std::span<const std::uint8_t> c, std::span<const std::uint8_t> dataOut,
                                            std::uint64_t nowMs) {
  // The pretest firmware is asked first, so a command it handles never reaches the vendor
  // firmware.
  if (PretestFirmware::Handles(c)) return PretestCommand(c, dataOut);
  VendorFirmware::Outcome v = vendor_.Execute(c, dataOut, VendorFacts());
  // Counters, staged image and identity belong to the drive, so the vendor firmware reports an
  // effect and the drive carries it out here.
  switch (v.effect) {
    case VendorFirmware::Effect::ClearSmart: ClearSmartCounters(nowMs); break;
    case VendorFirmware::Effect::Restarted:
      image_.clear();  // controller memory does not survive
      TakeIdentity();
      break;
    case VendorFirmware::Effect::None: break;
  }
  Outcome o{v.status, std::move(v.dataIn)};
  o.busyMs = v.busyMs;
  return o;
}

// Resets what SmartLog shows as host activity, busy time and power history. The lifetime,
// flash-write, format and activation counters stay, so percentage used and most of log C6h keep
// their history. The power cycle and unsafe shutdown figures in C6h do restart, as both logs share
// those counters.
void NvmeDrive::ClearSmartCounters(std::uint64_t nowMs) {
  hostSectorsRead_ = hostSectorsWritten_ = 0;
  hostReadCommands_ = hostWriteCommands_ = 0;
  busyMs_ = 0;
  powerCycles_ = unsafeShutdowns_ = 0;
  poweredOnMsBefore_ = 0;
  // Without this the hours of the current session would reappear in the next log.
  poweredSinceMs_ = nowMs;
}

NvmeDrive::Outcome NvmeDrive::Io(std::span<const std::uint8_t> c, std::span<const std::uint8_t> dataOut) {
  const std::uint8_t opcode = c[kOpcode];
  if (opcode == 0x00) return Outcome{nvme_status::kSuccess};  // Flush: nothing is cached
  if (opcode != 0x01 && opcode != 0x02) return Outcome{nvme_status::kInvalidOpcode};
  if (LoadLe32(c, kNsid) != 1) return Outcome{nvme_status::kInvalidNamespace};
  const std::uint64_t lba = static_cast<std::uint64_t>(Cdw(c, kCdw11)) << 32 | Cdw(c, kCdw10);
  // The count field is zero-based: 0 means one sector, 0xFFFF means 65536.
  const std::uint32_t count = (Cdw(c, kCdw12) & 0xFFFF) + 1;
  // Checked before the buffer is allocated and before any counter moves.
  if (!sectors_.InRange(lba, count)) return Outcome{nvme_status::kLbaOutOfRange};
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(count) * SectorStore::kSectorSize);
  if (opcode == 0x01) {
    // Data shorter than the command's length leaves zeros in the rest of the buffer; longer data
    // is cut.
    std::copy_n(dataOut.begin(), std::min(dataOut.size(), buffer.size()), buffer.begin());
    HostWrite(lba, buffer);
    return Outcome{nvme_status::kSuccess};
  }
  HostRead(lba, buffer);
  return Outcome{nvme_status::kSuccess, std::move(buffer)};
}

NvmeDrive::Outcome NvmeDrive::Identify(std::span<const std::uint8_t> c) {
  const std::uint8_t cns = static_cast<std::uint8_t>(Cdw(c, kCdw10));
  const std::uint32_t nsid = LoadLe32(c, kNsid);
  Outcome r;
  switch (cns) {
    case 0:
      if (nsid != 1 && nsid != kAllNamespaces) return Outcome{nvme_status::kInvalidNamespace};
      r.dataIn = IdentifyNamespace();
      return r;
    case 1:
      r.dataIn = IdentifyController();
      return r;
    case 2:
      // A zero entry ends the list, so a zeroed page is an empty one. The list holds ids above the
      // given one: nsid 0 returns namespace 1, nsid 1 returns nothing.
      r.dataIn.assign(4096, 0);
      if (nsid < 1) StoreLe32(r.dataIn, 0, 1);  // the one namespace, when the list starts below it
      return r;
    default: return Outcome{nvme_status::kInvalidField};
  }
}

std::vector<std::uint8_t> NvmeDrive::IdentifyController() const {
  std::vector<std::uint8_t> id(4096, 0);
  StoreLe16(id, 0, identity_.vendorId);           // PCI vendor id
  StoreLe16(id, 2, identity_.subsystemVendorId);  // PCI subsystem vendor id
  StoreText(id, 4, identity_.serial, 20, ' ');    // serial number
  StoreText(id, 24, identity_.model, 40, ' ');    // model number
  // FirmwareRevision and log C6h ask vendor_ with the same argument, which keeps all three in
  // agreement.
  StoreText(id, 64, vendor_.RunningRevision(running_), 8, ' ');  // firmware revision
  id[72] = 6;                          // recommended arbitration burst
  std::copy(std::begin(kIeeeOui), std::end(kIeeeOui), id.begin() + 73);
  // 32 pages of 4 KiB make 128 KiB.
  id[77] = 5;                          // maximum data transfer: 2^5 pages of 4 KiB
  StoreLe16(id, 78, 1);                  // controller id
  StoreLe32(id, 80, 0x00010400);         // NVMe 1.4
  StoreLe16(id, 256, 0x0006);            // admin commands: Format NVM, firmware download and commit
  id[258] = 3;                         // abort command limit
  id[259] = 3;                         // asynchronous event request limit
  // The slot count has three bits here, as the slot number does in FirmwareCommit, so
  // kFirmwareSlots cannot exceed 7. The activation bit promises what commit action 3 does.
  id[260] = static_cast<std::uint8_t>(kFirmwareSlots << 1 | 0x10);  // slots, activation without reset
  id[262] = 63;                        // error log page entries
  id[263] = 0;                         // one power state
  id[264] = 1;                         // admin vendor commands use the standard format
  StoreLe16(id, 266, 353);               // warning composite temperature: 80 C
  StoreLe16(id, 268, 358);               // critical composite temperature: 85 C
  // The field is 16 bytes long; its upper half stays zero.
  StoreLe64(id, 280, sectors_.SectorCount() * SectorStore::kSectorSize);  // total NVM capacity
  // Each half is a power of two, the smallest and the largest size: 2^6 is 64 bytes, and 2^4 below
  // is 16.
  id[512] = 0x66;                      // submission queue entry size
  id[513] = 0x44;                      // completion queue entry size
  StoreLe32(id, 516, 1);                 // number of namespaces
  id[525] = 1;                         // volatile write cache present
  StoreLe16(id, 2048, 600);              // power state 0: 6.00 W
  return id;
}

std::vector<std::uint8_t> NvmeDrive::IdentifyNamespace() const {
  std::vector<std::uint8_t> ns(4096, 0);
  const std::uint64_t n = sectors_.SectorCount();
  StoreLe64(ns, 0, n);    // namespace size
  StoreLe64(ns, 8, n);    // namespace capacity
  StoreLe64(ns, 16, n);   // namespace utilisation (no thin provisioning)
  ns[25] = 0;           // one LBA format
  ns[26] = 0;           // formatted with LBA format 0
  StoreLe64(ns, 48, n * SectorStore::kSectorSize);  // NVM capacity
  // Hashes the description's serial, not identity_.serial, so the EUI-64 stays the same when a
  // stored identity changes the serial number.
  const std::uint32_t h = Fnv1a(reinterpret_cast<const std::uint8_t*>(serial_.data()), serial_.size());
  // The EUI-64 is big-endian, so the loop writes 00, 1F, 9A. The hash takes bytes 123 to 126 and
  // the constant ends it at 127.
  for (std::size_t i = 0; i < 3; ++i) ns[120 + i] = kIeeeOui[2 - i];  // EUI-64: OUI, then an extension
  StoreBe(ns, 123, h, 4);
  ns[127] = 0x01;
  StoreLe32(ns, 128, 9u << 16);  // LBA format 0: no metadata, 2^9-byte data, best performance
  return ns;
}

NvmeDrive::Outcome NvmeDrive::GetLogPage(std::span<const std::uint8_t> c, std::uint64_t nowMs) {
  const std::uint32_t cdw10 = Cdw(c, kCdw10);
  const std::uint8_t lid = static_cast<std::uint8_t>(cdw10);
  // The zero-based dword count is split over two command dwords. For cdw10 = 0x007F0002 the page
  // is 02h and the count is 0x7F + 1 = 128 dwords, or 512 bytes.
  const std::uint64_t dwords = ((static_cast<std::uint64_t>(Cdw(c, kCdw11) & 0xFFFF) << 16) | (cdw10 >> 16)) + 1;
  const std::uint64_t offset = static_cast<std::uint64_t>(Cdw(c, kCdw13)) << 32 | Cdw(c, kCdw12);
  std::vector<std::uint8_t> page;
  // Each page is built whole; the part the host asked for is cut out below.
  switch (lid) {
    case 0x01: page.assign(64, 0); break;
    case 0x02: page = SmartLog(nowMs); break;
    case 0x03: page = FirmwareSlotLog(); break;
    case 0xC6: page = VendorLogC6(); break;
    default: return Outcome{nvme_status::kInvalidLogPage};
  }
  // The count field can ask for 16 GiB, so the length is limited to 1 MiB before anything is
  // allocated for it.
  if (dwords * 4 > (1u << 20) || offset % 4 != 0) return Outcome{nvme_status::kInvalidField};
  Outcome r;
  // What lies beyond the page reads as zero: 4096 bytes of the 1024-byte C6h page are followed by
  // 3072 zeros. An offset past the end gives zeros only, and the test below keeps page.size() -
  // offset from wrapping.
  r.dataIn.assign(dwords * 4, 0);
  if (offset < page.size())
    std::copy_n(page.begin() + static_cast<std::ptrdiff_t>(offset), std::min<std::uint64_t>(page.size() - offset, r.dataIn.size()),
                r.dataIn.begin());
  return r;
}

int NvmeDrive::TemperatureC(std::uint64_t nowMs) const {
  if (!powered_) return coolTemperatureC_;
  const std::uint64_t minutes = (nowMs - poweredSinceMs_) / 60000;
  // One degree for each full minute under power, up to ten: a drive that is 30 C when cool reads
  // 34 C after four and a half minutes. Once off, it is cool at once.
  return coolTemperatureC_ + static_cast<int>(std::min<std::uint64_t>(minutes, 10));
}

std::uint64_t NvmeDrive::PowerOnMs(std::uint64_t nowMs) const {
  // Finished sessions plus the running one, which PowerOff adds to the stored total.
  return poweredOnMsBefore_ + (powered_ ? nowMs - poweredSinceMs_ : 0);
}

std::vector<std::uint8_t> NvmeDrive::SmartLog(std::uint64_t nowMs) const {
  std::vector<std::uint8_t> s(512, 0);
  const int celsius = TemperatureC(nowMs);
  s[0] = 0;                                                     // critical warning
  StoreLe16(s, 1, static_cast<std::uint16_t>(celsius + 273));     // composite temperature, kelvin
  s[3] = 100;                                                   // available spare
  s[4] = 10;                                                    // available spare threshold
  // The minimum of 1 prevents a division by zero on a drive without sectors.
  const std::uint64_t rated = std::max<std::uint64_t>(sectors_.SectorCount(), 1) * kRatedCycles;
  // With 1000 sectors the rating is 3000000 sector writes, so 1500000 written give 50. The value
  // may pass 100 but stops at 255, where the byte would otherwise wrap.
  s[5] = static_cast<std::uint8_t>(std::min<std::uint64_t>(nandSectorsWritten_ * 100 / rated, 255));  // percentage used
  StoreLe128(s, 32, DataUnits(hostSectorsRead_));
  StoreLe128(s, 48, DataUnits(hostSectorsWritten_));
  StoreLe128(s, 64, hostReadCommands_);
  StoreLe128(s, 80, hostWriteCommands_);
  // Whole minutes, so less than 60 seconds of work still reads as 0.
  StoreLe128(s, 96, busyMs_ / 60000);                             // controller busy time, minutes
  StoreLe128(s, 112, powerCycles_);
  StoreLe128(s, 128, PowerOnMs(nowMs) / 3600000);                 // power-on hours
  StoreLe128(s, 144, unsafeShutdowns_);
  StoreLe128(s, 160, 0);                                          // media and data integrity errors
  StoreLe128(s, 176, 0);                                          // error log entries
  StoreLe16(s, 200, static_cast<std::uint16_t>(celsius + 273 + 2));  // sensor 1: the controller, a little warmer
  StoreLe16(s, 202, static_cast<std::uint16_t>(celsius + 273));      // sensor 2: the flash
  return s;
}

std::vector<std::uint8_t> NvmeDrive::FirmwareSlotLog() const {
  std::vector<std::uint8_t> f(512, 0);
  // The active slot is in the low bits and the slot due at the next power-on from bit 4: 1 active
  // and 2 pending give 0x21. Zero in the upper part means nothing is pending.
  f[0] = static_cast<std::uint8_t>(activeSlot_ | pendingSlot_ << 4);
  // Slot n has its text at byte 8n, which leaves the first eight bytes to the active-slot field.
  // Empty slots stay zero rather than blank.
  for (std::uint8_t slot = 1; slot <= kFirmwareSlots; ++slot)
    if (!slots_[slot].empty()) StoreText(f, 8 * slot, slots_[slot], 8, ' ');
  return f;
}

std::vector<std::uint8_t> NvmeDrive::VendorLogC6() const {
  std::vector<std::uint8_t> v(kVendorLogBytes, 0);
  const FlashGeometry& g = vendor_.Geometry();
  // Erase counts are worked out from geometry, capacity and the flash-write total at each read of
  // the log.
  const std::vector<std::uint16_t> counts = EraseCounts(g, sectors_.SectorCount(), nandSectorsWritten_);
  std::uint64_t sum = 0;
  for (std::uint16_t count : counts) sum += count;
  // Grown blocks are those the pretest firmware lists as program or runtime failures; factory bad
  // blocks have their own field.
  const auto grownBad = static_cast<std::uint32_t>(pretest_.ProgramBad().size() + pretest_.RuntimeBad().size());
  // Pages of 16 KiB with 256 to a block would give 8192 sectors. Starting in 64 bits keeps the
  // product from wrapping.
  const std::uint64_t sectorsPerBlock = std::uint64_t{g.pageKiB} * 1024 * g.pagesPerBlock / SectorStore::kSectorSize;
  // Hundredths of the write amplification; 0 until the host has written.
  const std::uint64_t amplification =
      lifetimeSectorsWritten_ == 0 ? 0 : nandSectorsWritten_ * 100 / lifetimeSectorsWritten_;
  StoreLe16(v, kC6VersionAt, 1);
  StoreLe16(v, kC6LengthAt, static_cast<std::uint16_t>(kVendorLogBytes));
  StoreLe64(v, kC6ReallocatedSectorsAt, grownBad * sectorsPerBlock);
  StoreLe32(v, kC6FactoryBadAt, VendorFirmware::kFactoryBadBlocks);
  StoreLe32(v, kC6GrownBadAt, grownBad);
  StoreLe32(v, kC6ActivationsAt, activations_);
  StoreLe32(v, kC6FormatsAt, formats_);
  StoreText(v, kC6RevisionAt, vendor_.RunningRevision(running_), 8, ' ');
  StoreLe32(v, kC6PowerCyclesAt, powerCycles_);
  StoreLe32(v, kC6UnsafeShutdownsAt, unsafeShutdowns_);
  // Lifetime counters, unlike the host figures in SmartLog, which a vendor command can reset.
  StoreLe64(v, kC6HostWrittenAt, lifetimeSectorsWritten_);
  StoreLe64(v, kC6HostReadAt, lifetimeSectorsRead_);
  StoreLe64(v, kC6TlcWrittenAt, nandSectorsWritten_);
  StoreLe64(v, kC6SlcWrittenAt, lifetimeSectorsWritten_);
  // With no erase counts the sum is 0 and the divisor 1, so the average is 0, like the two
  // extremes below.
  StoreLe64(v, kC6AverageEraseAt, sum / std::max<std::size_t>(counts.size(), 1));
  StoreLe64(v, kC6MaxEraseAt, counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end()));
  StoreLe64(v, kC6MinEraseAt, counts.empty() ? 0 : *std::min_element(counts.begin(), counts.end()));
  // 800 sectors from the host and 900 to the flash give 112 hundredths, reported as 1 here and 12
  // in the next field.
  StoreLe64(v, kC6WaiWholeAt, amplification / 100);
  StoreLe64(v, kC6WaiHundredthsAt, amplification % 100);
  return v;
}

NvmeDrive::Outcome NvmeDrive::Format(std::span<const std::uint8_t> c) {
  const std::uint32_t nsid = LoadLe32(c, kNsid);
  if (nsid != 1 && nsid != kAllNamespaces) return Outcome{nvme_status::kInvalidNamespace};
  // The low four bits choose the LBA format, and Identify Namespace offers only format 0.
  if ((Cdw(c, kCdw10) & 0xF) != 0) return Outcome{nvme_status::kInvalidFormat};
  sectors_.Clear();
  ++formats_;
  // Adds one full cycle of wear without touching the host counters. At 3000 rated cycles, 30
  // formats raise percentage used by 1, and the write amplification in log C6h rises too.
  nandSectorsWritten_ += sectors_.SectorCount();  // a format erases every block once
  Outcome r;
  r.busyMs = kFormatMs;
  return r;
}

NvmeDrive::Outcome NvmeDrive::FirmwareDownload(std::span<const std::uint8_t> c, std::span<const std::uint8_t> dataOut) {
  // The dword count is zero-based: 0x3FF means 1024 dwords, or 4096 bytes. The sums are done in 64
  // bits, so the limit check below cannot be passed by wrapping.
  const std::uint64_t length = (static_cast<std::uint64_t>(Cdw(c, kCdw10)) + 1) * 4;
  const std::uint64_t offset = static_cast<std::uint64_t>(Cdw(c, kCdw11)) * 4;
  if (offset + length > kMaxImageBytes) return Outcome{nvme_status::kInvalidField};
  // A piece at offset 0 starts a new download. Without the clear, a repeated download would be
  // refused as overlapping the previous one.
  if (offset == 0) image_.clear();
  // Pieces must arrive in order and without gaps, each starting where the staged image ends. One
  // that starts earlier overlaps; one that starts later leaves a hole.
  if (offset < image_.size()) return Outcome{nvme_status::kOverlappingRange};
  if (offset > image_.size()) return Outcome{nvme_status::kInvalidField};
  image_.resize(offset + length, 0);
  std::copy_n(dataOut.begin(), std::min<std::uint64_t>(dataOut.size(), length), image_.begin() + static_cast<std::ptrdiff_t>(offset));
  return Outcome{nvme_status::kSuccess};
}

NvmeDrive::Outcome NvmeDrive::FirmwareCommit(std::span<const std::uint8_t> c) {
  const std::uint32_t cdw10 = Cdw(c, kCdw10);
  std::uint8_t slot = static_cast<std::uint8_t>(cdw10 & 0x7);
  const std::uint8_t action = static_cast<std::uint8_t>((cdw10 >> 3) & 0x7);
  if (action > 3) return Outcome{nvme_status::kInvalidField};
  if (slot > kFirmwareSlots) return Outcome{nvme_status::kInvalidFirmwareSlot};
  // Slot 0 leaves the choice to the drive, which takes the slot after the active one and goes from
  // the last back to 1.
  if (slot == 0) slot = static_cast<std::uint8_t>(activeSlot_ % kFirmwareSlots + 1);
  // Action 2 activates what a slot already holds and needs no image; the other actions store the
  // staged one first.
  if (action != 2) {
    const std::string revision = ImageRevision(image_);
    // Refused before anything changes, so the slot keeps its old firmware.
    if (revision.empty()) return Outcome{nvme_status::kInvalidFirmwareImage};
    slots_[slot] = revision;
    // This and the next call still read image_, so both must come before it is emptied.
    slotRdt_[slot] = IsRdtImage(image_);
    pretest_.StoreProductionImage(image_);
    // The staging room goes too: twelve drives would each keep megabytes of it between
    // downloads, in a station that runs all day in one process.
    std::vector<std::uint8_t>().swap(image_);
  } else if (slots_[slot].empty()) {
    return Outcome{nvme_status::kInvalidFirmwareImage};
  }
  Outcome r;
  // Actions 1 and 2 only note the slot, and PowerOn activates it. Action 0 stores the image and
  // leaves any earlier pending slot as it is.
  if (action == 1 || action == 2) pendingSlot_ = slot;
  // Action 3 switches at once and is the only one that takes simulated time.
  if (action == 3) {
    Activate(slot);
    vendor_.ProductionFirmwareActivated();
    r.busyMs = kActivationMs;
  }
  return r;
}

// Makes a slot's firmware the running one. Callers must pass a filled slot, which FirmwareCommit
// checks before it activates or marks one.
void NvmeDrive::Activate(std::uint8_t slot) {
  activeSlot_ = slot;
  running_ = slots_[slot];
  runningRdt_ = slotRdt_[slot];
  // The reliability-test firmware tests the flash as soon as it runs; its report is what
  // the test of this flash leaves.
  if (runningRdt_) pretest_.SetRdtReport(pretest_.MakeRdtReport());
  // Drops any pending slot, even a different one, so an immediate activation overrides an earlier
  // delayed one.
  pendingSlot_ = 0;
  ++activations_;
}

std::string NvmeDrive::FirmwareRevision() const { return TrimRight(vendor_.RunningRevision(running_)); }

std::string NvmeDrive::SlotRevision(std::uint8_t slot) const {
  // Slot numbers start at 1; 0 or a number past the last slot gives an empty text instead of
  // reading outside the array.
  return slot >= 1 && slot <= kFirmwareSlots ? slots_[slot] : std::string();
}

bool NvmeDrive::HostRead(std::uint64_t lba, std::span<std::uint8_t> out) {
  // A failed read returns before any counter moves, so the logs show only transfers that took
  // place.
  if (!sectors_.Read(lba, out)) return false;
  hostSectorsRead_ += out.size() / SectorStore::kSectorSize;
  // Counted twice on purpose: the first total can be cleared with the SMART data, this one stays.
  lifetimeSectorsRead_ += out.size() / SectorStore::kSectorSize;
  ++hostReadCommands_;
  return true;
}

bool NvmeDrive::HostWrite(std::uint64_t lba, std::span<const std::uint8_t> in) {
  if (!sectors_.Write(lba, in)) return false;
  const std::uint64_t n = in.size() / SectorStore::kSectorSize;
  hostSectorsWritten_ += n;
  lifetimeSectorsWritten_ += n;
  // Integer division works per command: one write of 8 sectors counts as 9, but eight writes of 1
  // sector count as 8.
  nandSectorsWritten_ += n + n / 8;  // write amplification of 1.125
  ++hostWriteCommands_;
  return true;
}

void NvmeDrive::PowerOn(std::uint64_t nowMs) {
  // A second call without a PowerOff between is ignored, so it neither counts a cycle nor restarts
  // the session time.
  if (powered_) return;
  powered_ = true;
  poweredSinceMs_ = nowMs;
  ++powerCycles_;
  shutdownNoticed_ = false;
  // Has to come before vendor_.PowerOn, which is told whether the active slot holds firmware; the
  // activation may have just changed that slot.
  if (pendingSlot_ != 0) Activate(pendingSlot_);
  vendor_.PowerOn(!slots_[activeSlot_].empty());
  // Last, so that it picks up the identity as vendor_ holds it after starting.
  TakeIdentity();
}

void NvmeDrive::PowerOff(std::uint64_t nowMs) {
  if (!powered_) return;
  // Moves the session's time into the stored total, which PowerOnMs uses alone once the drive is
  // off.
  poweredOnMsBefore_ += nowMs - poweredSinceMs_;
  powered_ = false;
  // A power-off without a shutdown notice beforehand counts as unsafe. The flag is then cleared,
  // so each session needs its own notice.
  if (!shutdownNoticed_) ++unsafeShutdowns_;
  shutdownNoticed_ = false;
  // Only the staged image goes; a committed slot and pendingSlot_ remain, and the next PowerOn
  // depends on them.
  image_.clear();  // a download not yet committed lives in controller memory
  vendor_.PowerOff();
}

}  // namespace vorlane::sim
