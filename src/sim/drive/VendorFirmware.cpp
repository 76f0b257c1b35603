/*
 * Models the vendor commands of a drive controller and the run mode they depend on: ROM, MP
 * firmware or production firmware. Execute picks a handler from the operation code and CDW12;
 * reads build a block from the drive's description and the caller's facts, and writes store the MP
 * information or load an MP image that switches the mode. An image arrives whole or in consecutive
 * pieces collected in download_, and leaving a mode discards the image and any partial download.
 * Effects outside this class, such as clearing SMART data, are handed back in the Outcome for the
 * caller to carry out.
 */
#include "sim/drive/VendorFirmware.h"

#include <algorithm>

#include "platform/ByteOrder.h"
#include "platform/Layout.h"
#include "platform/Text.h"
#include "protocol/PretestCommands.h"
#include "sim/station/SimEvent.h"

namespace vorlane::sim {
namespace {

using platform::LoadLe32;
using platform::StoreLe16;
using platform::StoreLe32;
using platform::StoreText;

// Fields of a submission queue entry.
constexpr std::size_t kOpcode = 0, kCdw10 = 40, kCdw12 = 48, kCdw13 = 52;
constexpr platform::Field kEntryFields[] = {{kOpcode, 1}, {kCdw10, 4}, {kCdw12, 4}, {kCdw13, 4}};
// A submission queue entry has 64 bytes; the table keeps the offsets inside it.
static_assert(platform::FieldsFitAndDoNotOverlap(kEntryFields, 64));

constexpr std::uint8_t kNonData = 0xC0, kDataOut = 0xC1, kDataIn = 0xC2;
constexpr std::uint32_t kSubReturnToRom = 0x01, kSubClearSmart = 0x0E, kSubControllerInfo = 0x40,
                        kSubEraseCounts = 0x53, kSubMpInfo = 0x58, kSubDriveInfo = 0x87, kSubMpFirmware = 0x88,
                        kSubLinkStatus = 0x90, kSubKxData = 0xFE;
constexpr std::uint32_t kPieceBit = 0x80000000;  // CDW12: a piece of a chunked write; CDW13: its last piece
constexpr std::size_t kSector = 512;

constexpr std::string_view kRevisionTag = "QRVFWREV";
constexpr std::string_view kRdtTag = "QRVRDTFW";

// The first limit steers how far ForCapacity enlarges the geometry for user data; the second caps
// the total once spare blocks are added.
constexpr std::uint16_t kMaxUserFBlocks = 2048;
constexpr std::uint16_t kMaxFBlocks = 4096;
constexpr std::uint8_t kMaxDiesPerCe = 128;
constexpr std::uint8_t kTopLanes = 4, kTopGeneration = 3;
constexpr std::uint8_t kPcieCapability = 0x70;

// The blocks of the header's tables, field by field. A checked table fails the build when
// an offset moves onto a neighbour or past the end of its block.
using platform::Field;
using platform::FieldsFitAndDoNotOverlap;

// ControllerInfoBlock.
constexpr std::size_t kCiRunModeAt = 4, kCiFlashIdsAt = 48, kCiModelAt = 496;
constexpr std::size_t kCiFlashIdEntries = 16, kCiFlashIdSize = 8;
constexpr std::string_view kCiFlashIdInDriveInfoTag = "VX5150P", kCiModel = "VX5150QE";
constexpr Field kCiFlashIds{kCiFlashIdsAt, kCiFlashIdEntries * kCiFlashIdSize};
constexpr Field kControllerInfoFields[] = {{kCiRunModeAt, 1}, kCiFlashIds, {kCiModelAt, kCiModel.size()}};
static_assert(FieldsFitAndDoNotOverlap(kControllerInfoFields, VendorFirmware::kControllerInfoBytes));
// The tag replaces the start of the flash ID table in production mode, so it is checked for lying
// inside that field and is not listed as a field of its own.
static_assert(platform::FieldWithin({kCiFlashIdsAt, kCiFlashIdInDriveInfoTag.size()}, kCiFlashIds));

// DriveInfoBlock.
constexpr std::size_t kDiCardModeAt = 11, kDiFlashParametersAt = 12, kDiFlashOptionsAt = 13, kDiChannelMaskAt = 16,
                      kDiCeMaskAt = 17, kDiPlanesAt = 19, kDiChannelsAt = 20, kDiCeCountAt = 21,
                      kDiInterleaveAt = 22, kDiDiesPerCeAt = 23, kDiFBlocksAt = 50, kDiOriginalBadAt = 60,
                      kDiPretestBadAt = 62, kDiPageKiBAt = 66, kDiUnitSectorsAt = 67, kDiPagesPerBlockAt = 70,
                      kDiProgramUnitAt = 72, kDiCapacityAt = 96, kDiRdtUnitAt = 191, kDiFlashIdAt = 240,
                      kDiVersionAt = 512;
// The protocol header names the same two bytes for its side; the build stops if the offsets drift
// apart.
static_assert(kDiUnitSectorsAt == vendor::pretest::kDriveInfoUnitSectorsAt &&
              kDiRdtUnitAt == vendor::pretest::kDriveInfoRdtUnitAt);
// The program-speed unit: the station takes (bytes 72-73 x byte 67) / 2048 as the data
// of one SLC block program test, so with the program times of PretestFirmware a speed of
// 120 to 200.
constexpr std::uint16_t kProgramUnit = 6144;
constexpr std::size_t kDiVersionSize = 16, kDiRevisionSize = 8, kDiRdtTagAt = 518;
constexpr Field kDiVersion{kDiVersionAt, kDiVersionSize};
constexpr Field kDriveInfoFields[] = {
    {kDiCardModeAt, 1}, {kDiFlashParametersAt, 1}, {kDiFlashOptionsAt, 1}, {kDiChannelMaskAt, 1},
    {kDiCeMaskAt, 1},   {kDiPlanesAt, 1},          {kDiChannelsAt, 1},     {kDiCeCountAt, 1},
    {kDiInterleaveAt, 1}, {kDiDiesPerCeAt, 1},     {kDiFBlocksAt, 2},      {kDiOriginalBadAt, 2},
    {kDiPretestBadAt, 2}, {kDiPageKiBAt, 1},       {kDiUnitSectorsAt, 1},  {kDiPagesPerBlockAt, 2},
    {kDiProgramUnitAt, 2}, {kDiCapacityAt, 4},     {kDiRdtUnitAt, 1},      {kDiFlashIdAt, kCiFlashIdSize},
    kDiVersion,
};
static_assert(FieldsFitAndDoNotOverlap(kDriveInfoFields, VendorFirmware::kDriveInfoBytes));
// The revision (bytes 512-519) and the RDT tag (518-520) share two bytes, so each is checked
// against the version field and neither can stand in the overlap table.
static_assert(platform::FieldWithin({kDiVersionAt, kDiRevisionSize}, kDiVersion) &&
              platform::FieldWithin({kDiRdtTagAt, 3}, kDiVersion));

// MP information block, the identity in its LightSwitch half.
constexpr std::size_t kMpVendorIdAt = 0x200, kMpDeviceIdAt = 0x202, kMpLinkAt = 0x214, kMpSubsystemVendorIdAt = 0x230,
                      kMpSubsystemIdAt = 0x232, kMpNvmeVendorIdAt = 0x26A, kMpNvmeSubsystemVendorIdAt = 0x26C;
constexpr Field kMpSerial{0x10C, 20}, kMpModel{0x128, 40};
constexpr std::size_t kMpLightSwitchHalf = VendorFirmware::kMpInfoBytes / 2;
constexpr Field kMpInfoFields[] = {
    kMpSerial,             kMpModel,
    {kMpVendorIdAt, 2},    {kMpDeviceIdAt, 2},     {kMpLinkAt, 1},
    {kMpSubsystemVendorIdAt, 2}, {kMpSubsystemIdAt, 2}, {kMpNvmeVendorIdAt, 2}, {kMpNvmeSubsystemVendorIdAt, 2},
};
// Checked against half the block, so an identity field that slid into the other half would fail
// the build.
static_assert(FieldsFitAndDoNotOverlap(kMpInfoFields, kMpLightSwitchHalf));

// PCI configuration space, and the PCI Express capability at kPcieCapability.
constexpr std::size_t kPciVendorIdAt = 0, kPciDeviceIdAt = 2, kPciCommandAt = 4, kPciStatusAt = 6,
                      kPciRevisionAt = 8, kPciInterfaceAt = 9, kPciSubclassAt = 10, kPciClassAt = 11,
                      kPciSubsystemVendorIdAt = 44, kPciSubsystemIdAt = 46, kPciCapabilitiesAt = 52;
// These offsets count from the start of the capability; add kPcieCapability to get a place in
// configuration space.
constexpr std::size_t kCapIdAt = 0, kCapNextAt = 1, kCapVersionAt = 2, kCapDeviceCapabilitiesAt = 4,
                      kCapDeviceControlAt = 8, kCapLinkCapabilitiesAt = 12, kCapLinkStatusAt = 18;
constexpr Field kPciConfigFields[] = {
    {kPciVendorIdAt, 2},  {kPciDeviceIdAt, 2},  {kPciCommandAt, 2},           {kPciStatusAt, 2},
    {kPciRevisionAt, 1},  {kPciInterfaceAt, 1}, {kPciSubclassAt, 1},          {kPciClassAt, 1},
    {kPciSubsystemVendorIdAt, 2}, {kPciSubsystemIdAt, 2}, {kPciCapabilitiesAt, 1},
    {kPcieCapability + kCapIdAt, 1},                 {kPcieCapability + kCapNextAt, 1},
    {kPcieCapability + kCapVersionAt, 2},            {kPcieCapability + kCapDeviceCapabilitiesAt, 4},
    {kPcieCapability + kCapDeviceControlAt, 2},      {kPcieCapability + kCapLinkCapabilitiesAt, 4},
    {kPcieCapability + kCapLinkStatusAt, 2},
};
static_assert(FieldsFitAndDoNotOverlap(kPciConfigFields, VendorFirmware::kLinkStatusBytes));

bool HasTag(std::span<const std::uint8_t> image, std::string_view tag) {
  return std::search(image.begin(), image.end(), tag.begin(), tag.end()) != image.end();
}

// Returns exactly the requested length: longer data is cut and shorter data is followed by zeros.
// Reads and writes both rely on this when the host's length differs from the data.
std::vector<std::uint8_t> Sized(std::span<const std::uint8_t> data, std::size_t length) {
  std::vector<std::uint8_t> out(length, 0);
  std::copy_n(data.begin(), std::min(data.size(), length), out.begin());
  return out;
}

VendorFirmware::Outcome Status(std::uint16_t status) {
  VendorFirmware::Outcome o;
  o.status = status;
  return o;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Images and geometry.

std::string FirmwareImageRevision(std::span<const std::uint8_t> image) {
  // The empty string marks an unusable image, and StartMpFirmware refuses the image on it. Less
  // than one sector or nothing but zeros counts as unusable.
  if (image.size() < kSector || std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0; }))
    return "";
  const auto tag = std::search(image.begin(), image.end(), kRevisionTag.begin(), kRevisionTag.end());
  // A tag too close to the end, without 8 bytes behind it, is treated like no tag, so the copy
  // below cannot run past the image.
  if (tag != image.end() && image.end() - tag >= static_cast<std::ptrdiff_t>(kRevisionTag.size() + 8)) {
    std::string revision(tag + static_cast<std::ptrdiff_t>(kRevisionTag.size()),
                         tag + static_cast<std::ptrdiff_t>(kRevisionTag.size() + 8));
    std::replace(revision.begin(), revision.end(), '\0', ' ');
    return revision;
  }
  // Without a usable tag the name comes from a hash of the bytes, so the same image gets the same
  // revision on every load.
  return platform::Format("S%07X", Fnv1a(image.data(), image.size()) >> 4);
}

bool IsRdtImage(std::span<const std::uint8_t> image) { return HasTag(image, kRdtTag); }

std::uint64_t FlashGeometry::FBlockBytes() const {
  // The leading 64-bit factor makes the whole product 64-bit; a large geometry would overflow int
  // otherwise.
  return std::uint64_t{pageKiB} * 1024 * pagesPerBlock * planes * channels * ceCount * diesPerCe;
}

// Grows the flash until the capacity fits in 2048 F-blocks: chip enables double first, while below
// 4, then the dies per chip enable up to 128. If both are exhausted the loop stops with more
// blocks than that, and the cap below applies. A capacity of zero is treated as one sector.
FlashGeometry FlashGeometry::ForCapacity(std::uint64_t sectors) {
  FlashGeometry g;
  const std::uint64_t bytes = std::max<std::uint64_t>(sectors, 1) * kSector;
  // Rounds up, and captures the geometry by reference so that each call sees the sizes just
  // doubled.
  auto userBlocks = [&] { return (bytes + g.FBlockBytes() - 1) / g.FBlockBytes(); };
  while (userBlocks() > kMaxUserFBlocks) {
    if (g.ceCount < 4)
      g.ceCount = static_cast<std::uint8_t>(g.ceCount * 2);
    else if (g.diesPerCe < kMaxDiesPerCe)
      g.diesPerCe = static_cast<std::uint8_t>(g.diesPerCe * 2);
    else
      break;
  }
  const std::uint64_t user = userBlocks();
  // Adds one spare per 16 user blocks, rounded up: 100 user blocks give 100 + 115 / 16 = 107, and
  // 2048 give 2176.
  g.fBlocks = static_cast<std::uint16_t>(std::min<std::uint64_t>(user + (user + 15) / 16, kMaxFBlocks));
  return g;
}

// Spreads the wear of all writes evenly over the F-blocks. With 100 blocks, a drive of 1000
// sectors and 2500 sectors written, two full drives give 200 erases and the remaining 500 sectors
// give 50, so 250 in total.
std::vector<std::uint16_t> EraseCounts(const FlashGeometry& geometry, std::uint64_t sectors,
                                       std::uint64_t nandSectorsWritten) {
  const std::uint64_t n = geometry.fBlocks;
  // Keeps the divisions below from dividing by zero on a drive without sectors.
  const std::uint64_t perDrive = std::max<std::uint64_t>(sectors, 1);
  // Every F-block once per drive's worth of writes; the partial drive in proportion.
  const std::uint64_t erases = nandSectorsWritten / perDrive * n + nandSectorsWritten % perDrive * n / perDrive;
  // The remainder goes to the first blocks: of 250 erases over 100 blocks, blocks 0-49 get 3 and
  // the others 2. A count stops at 65535 instead of wrapping.
  std::vector<std::uint16_t> counts(n);
  for (std::uint64_t i = 0; i < n; ++i)
    counts[i] = static_cast<std::uint16_t>(std::min<std::uint64_t>(erases / n + (i < erases % n ? 1 : 0), 0xFFFF));
  return counts;
}

// ---------------------------------------------------------------------------------------
// State.

VendorFirmware::VendorFirmware(const DeviceDescription& d)
    : nvmeVendorId_(d.pciVendorId),
      sectors_(d.capacitySectors),
      geometry_(FlashGeometry::ForCapacity(d.capacitySectors)),
      flashId_(d.flashId),
      lanes_(d.pcieLanes),
      generation_(d.pcieGeneration),
      channelMask_(d.channelMask),
      ceMask_(d.ceMask),
      mode_(d.runMode == 0 ? RunMode::Rom : d.runMode == 1 ? RunMode::MpIsp : RunMode::Isp) {
  // A drive that starts out in MP mode has no loaded image to take a revision from, so it reports
  // a fixed one.
  if (mode_ == RunMode::MpIsp) mpRevision_ = kStartMpRevision;
}

// The caller's production revision is reported in production mode only; the other modes run code
// with a revision of its own.
std::string VendorFirmware::RunningRevision(const std::string& productionRevision) const {
  switch (mode_) {
    case RunMode::Rom: return kRomRevision;
    case RunMode::MpIsp: return mpRevision_;
    case RunMode::Isp: break;
  }
  return productionRevision;
}

// Switches at once, without a power cycle. A return to ROM that was already requested for the next
// power-on stays pending.
void VendorFirmware::ProductionFirmwareActivated() {
  mode_ = RunMode::Isp;
  mpImage_.clear();
  DropDownload();
}

// Drops what lives in RAM: the MP image and a partial download. The mode stays as it was until
// PowerOn chooses the next one, and the written MP information is kept.
void VendorFirmware::PowerOff() {
  mpImage_.clear();
  DropDownload();
}

void VendorFirmware::PowerOn(bool hasProductionFirmware) {
  // Without production firmware the drive has nothing but the ROM to start. MP firmware never
  // survives a power cycle, since PowerOff has dropped its image.
  mode_ = hasProductionFirmware && !romAtNextPowerOn_ ? RunMode::Isp : RunMode::Rom;
  // The request holds for one power-on; the next one runs the production firmware again if there
  // is any.
  romAtNextPowerOn_ = false;
}

// ---------------------------------------------------------------------------------------
// Commands.

VendorFirmware::Outcome VendorFirmware::Execute(std::span<const std::uint8_t> c, std::span<const std::uint8_t> dataOut,
                                                const DriveFacts& facts) {
  // The entry must reach at least to the end of CDW13, byte 55.
  const std::uint32_t cdw10 = LoadLe32(c, kCdw10), cdw12 = LoadLe32(c, kCdw12), cdw13 = LoadLe32(c, kCdw13);
  switch (c[kOpcode]) {
    case kNonData:
      if (cdw12 == kSubReturnToRom) return ReturnToRom(cdw13);
      if (cdw12 == kSubClearSmart) return ClearSmart();
      break;
    case kDataIn: return Read(cdw12, cdw10, cdw13, facts);
    case kDataOut:
      if (cdw12 == kSubMpInfo) return WriteMpInfo(cdw10, dataOut);
      // The piece bit is masked out, so whole images and pieces reach the same handler, which
      // tests the bit again. A sub-code that matches nothing leaves the switch and is refused as
      // an invalid opcode.
      if ((cdw12 & ~kPieceBit) == kSubMpFirmware) return WriteMpFirmware(cdw10, cdw12, cdw13, dataOut);
      break;
    default: break;
  }
  return Status(nvme_status::kInvalidOpcode);
}

// Bit 0 of CDW13 decides when: clear, the mode changes at the next power-on and the current
// firmware keeps running; set, the drive switches now.
VendorFirmware::Outcome VendorFirmware::ReturnToRom(std::uint32_t cdw13) {
  if ((cdw13 & 1) == 0) {
    romAtNextPowerOn_ = true;
    return Status(nvme_status::kSuccess);
  }
  mode_ = RunMode::Rom;
  mpImage_.clear();
  DropDownload();
  // The immediate switch ends in the vendor's own completion status, keeps the drive busy for
  // kSwitchMs and tells the caller that it restarted.
  Outcome o = Status(nvme_status::kVendorDone);
  o.busyMs = kSwitchMs;
  o.effect = Effect::Restarted;
  return o;
}

// Changes nothing here: the counters belong to the caller, who clears them on seeing the effect.
VendorFirmware::Outcome VendorFirmware::ClearSmart() const {
  if (mode_ != RunMode::Isp) return Status(nvme_status::kVendorWrongRunMode);
  Outcome o;
  o.effect = Effect::ClearSmart;
  return o;
}

// Builds the complete block first and fits it to the host's length at the end, so the builders
// need not know that length. An unknown sub-code or a wrong mode is therefore reported before a
// bad length.
VendorFirmware::Outcome VendorFirmware::Read(std::uint32_t subCode, std::uint32_t cdw10, std::uint32_t cdw13,
                                             const DriveFacts& facts) const {
  std::vector<std::uint8_t> block;
  switch (subCode) {
    case kSubControllerInfo: block = ControllerInfo(); break;
    case kSubDriveInfo: block = DriveInfo(facts); break;
    case kSubEraseCounts: block = EraseCountBlock(facts); break;
    case kSubMpInfo: block = MpInfo(); break;
    case kSubLinkStatus: block = LinkStatus(); break;
    case kSubKxData:
      // This sub-code needs running MP firmware; the other blocks can be read in any mode.
      if (mode_ != RunMode::MpIsp) return Status(nvme_status::kVendorWrongRunMode);
      block = KxDataPage(cdw13, facts);
      // KxDataPage returns an empty block for a page number out of range.
      if (block.empty()) return Status(nvme_status::kInvalidField);
      break;
    default: return Status(nvme_status::kInvalidOpcode);
  }
  // CDW10 counts dwords. The product is made in 64 bits, since 40000000h x 4 would wrap to zero in
  // 32 bits and pass the limit.
  if (std::uint64_t{cdw10} * 4 > kMaxReadBytes) return Status(nvme_status::kInvalidField);
  Outcome o;
  o.dataIn = Sized(block, std::size_t{cdw10} * 4);
  return o;
}

// Once stored, the block replaces the built-in defaults in MpInfo and supplies StoredIdentity.
VendorFirmware::Outcome VendorFirmware::WriteMpInfo(std::uint32_t cdw10, std::span<const std::uint8_t> dataOut) {
  if (mode_ == RunMode::Rom) return Status(nvme_status::kVendorWrongRunMode);
  // The length must match exactly, so a partial write cannot leave a block of mixed content.
  if (std::uint64_t{cdw10} * 4 != kMpInfoBytes) return Status(nvme_status::kInvalidField);
  mpInfo_ = Sized(dataOut, kMpInfoBytes);
  return Status(nvme_status::kSuccess);
}

// Takes an image in ROM mode, whole or in pieces. A refusal on any path also discards the pieces
// collected so far, so the host has to begin again with a first piece.
VendorFirmware::Outcome VendorFirmware::WriteMpFirmware(std::uint32_t cdw10, std::uint32_t cdw12, std::uint32_t cdw13,
                                                        std::span<const std::uint8_t> dataOut) {
  if (mode_ != RunMode::Rom) {
    DropDownload();
    return Status(nvme_status::kVendorWrongRunMode);
  }
  const std::uint64_t length = std::uint64_t{cdw10} * 4;
  const bool piece = (cdw12 & kPieceBit) != 0;
  // Positions of pieces are counted in sectors, so a piece must consist of whole ones. An image
  // sent at once has no position and may end anywhere.
  if (length == 0 || length > kMaxMpImageBytes || (piece && length % kSector != 0)) {
    DropDownload();
    return Status(nvme_status::kInvalidField);
  }
  std::vector<std::uint8_t> data = Sized(dataOut, static_cast<std::size_t>(length));
  if (!piece) {
    // A whole image supersedes a chunked download that was still open.
    DropDownload();
    return StartMpFirmware(std::move(data));
  }

  const std::uint32_t sector = cdw13 & ~kPieceBit;
  // The first piece may start at any sector, which becomes the base. Sending that sector again
  // restarts the download, so a host can retry without an extra command.
  if (!download_.active || sector == download_.firstSector) {
    DropDownload();
    download_.active = true;
    download_.firstSector = sector;
  } else if (sector != download_.nextSector) {
    DropDownload();
    return Status(nvme_status::kVendorPieceOutOfOrder);
  }
  // The check above limits a single piece; this one limits their sum.
  if (download_.bytes.size() + data.size() > kMaxMpImageBytes) {
    DropDownload();
    return Status(nvme_status::kInvalidField);
  }
  download_.bytes.insert(download_.bytes.end(), data.begin(), data.end());
  // A piece of 32768 bytes at sector 0 makes 64 the only sector that continues the download.
  download_.nextSector = sector + static_cast<std::uint32_t>(length / kSector);
  // Pieces before the last are just acknowledged; the image is not examined until it is complete.
  if ((cdw13 & kPieceBit) == 0) return Status(nvme_status::kSuccess);
  // The bytes are moved out before the reset, which would otherwise discard them.
  std::vector<std::uint8_t> image = std::move(download_.bytes);
  DropDownload();
  return StartMpFirmware(std::move(image));
}

// The revision is taken before the image is moved away, and an unusable image returns before any
// member changes, so the drive stays in its mode.
VendorFirmware::Outcome VendorFirmware::StartMpFirmware(std::vector<std::uint8_t> image) {
  std::string revision = FirmwareImageRevision(image);
  if (revision.empty()) return Status(nvme_status::kVendorUnusableImage);
  mpImage_ = std::move(image);
  mpRevision_ = std::move(revision);
  mode_ = RunMode::MpIsp;
  Outcome o = Status(nvme_status::kVendorDone);
  o.busyMs = kSwitchMs;
  return o;
}

// ---------------------------------------------------------------------------------------
// Blocks.

std::vector<std::uint8_t> VendorFirmware::ControllerInfo() const {
  std::vector<std::uint8_t> b(kControllerInfoBytes, 0);
  // The enumerator's value goes out as it stands, so renumbering RunMode changes what the host
  // reads.
  b[kCiRunModeAt] = static_cast<std::uint8_t>(mode_);
  if (mode_ == RunMode::Isp) {
    StoreText(b, kCiFlashIdsAt, kCiFlashIdInDriveInfoTag);
  } else {
    // The table has four channel slots per chip enable: CE 1, channel 2 is entry 6, at byte 48 + 6
    // x 8 = 96. Both limits of 4 keep the copies within the 16 entries, and unused entries stay
    // zero.
    for (std::size_t ce = 0; ce < std::min<std::size_t>(geometry_.ceCount, 4); ++ce)
      for (std::size_t channel = 0; channel < std::min<std::size_t>(geometry_.channels, 4); ++channel)
        std::copy(flashId_.begin(), flashId_.end(),
                  b.begin() + static_cast<std::ptrdiff_t>(kCiFlashIdsAt + (ce * 4 + channel) * kCiFlashIdSize));
  }
  StoreText(b, kCiModelAt, kCiModel);
  return b;
}

std::vector<std::uint8_t> VendorFirmware::DriveInfo(const DriveFacts& facts) const {
  const FlashGeometry& g = geometry_;
  std::vector<std::uint8_t> b(kDriveInfoBytes, 0);
  // Bit 2 is added when a chip enable has more than one die.
  b[kDiCardModeAt] = static_cast<std::uint8_t>(0x02 | (g.diesPerCe > 1 ? 0x04 : 0));
  b[kDiFlashParametersAt] = 0x2A;
  b[kDiFlashOptionsAt] = 0x1B;
  // A mask from the description wins; otherwise one bit is set per channel, so 4 channels give
  // 0Fh. The chip-enable mask below works the same way.
  b[kDiChannelMaskAt] = channelMask_.value_or(static_cast<std::uint8_t>((1u << g.channels) - 1));
  b[kDiCeMaskAt] = ceMask_.value_or(static_cast<std::uint8_t>((1u << g.ceCount) - 1));
  b[kDiPlanesAt] = g.planes;
  b[kDiChannelsAt] = g.channels;
  b[kDiCeCountAt] = g.ceCount;
  b[kDiInterleaveAt] = g.interleaveChannels;
  b[kDiDiesPerCeAt] = g.diesPerCe;
  StoreLe16(b, kDiFBlocksAt, g.fBlocks);
  StoreLe16(b, kDiOriginalBadAt, kFactoryBadBlocks);
  // Larger counts are held at 65535; a plain cast would make 65536 bad blocks look like none.
  StoreLe16(b, kDiPretestBadAt, static_cast<std::uint16_t>(std::min<std::uint32_t>(facts.pretestBadBlocks, 0xFFFF)));
  b[kDiPageKiBAt] = g.pageKiB;
  b[kDiUnitSectorsAt] = static_cast<std::uint8_t>(vendor::pretest::kSummaryUnitSectors);
  StoreLe16(b, kDiPagesPerBlockAt, g.pagesPerBlock);
  StoreLe16(b, kDiProgramUnitAt, kProgramUnit);
  // The field has 32 bits, so a larger capacity reads as FFFFFFFFh.
  StoreLe32(b, kDiCapacityAt, static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors_, 0xFFFFFFFF)));
  b[kDiRdtUnitAt] = vendor::pretest::kSystemRdtReportUnit;
  std::copy(flashId_.begin(), flashId_.end(), b.begin() + kDiFlashIdAt);
  // Cut to 8 characters so that a longer revision cannot run on into the rest of the version
  // field.
  StoreText(b, kDiVersionAt, facts.productionRevision.substr(0, kDiRevisionSize));
  // Must follow the revision: the tag starts at byte 518 and replaces its last two characters.
  if (facts.productionIsRdt && mode_ == RunMode::Isp) StoreText(b, kDiRdtTagAt, "RDT");
  return b;
}

std::vector<std::uint8_t> VendorFirmware::EraseCountBlock(const DriveFacts& facts) const {
  std::vector<std::uint8_t> b(kEraseCountBytes, 0);
  const std::vector<std::uint16_t> counts = EraseCounts(geometry_, sectors_, facts.nandSectorsWritten);
  // Stops at whichever ends first, the counts or the block. Entries after the last F-block stay
  // zero.
  for (std::size_t i = 0; i < counts.size() && 2 * i + 1 < b.size(); ++i) StoreLe16(b, 2 * i, counts[i]);
  return b;
}

std::vector<std::uint8_t> VendorFirmware::MpInfo() const {
  // A block written by the host is returned unchanged, so the defaults below apply until the first
  // write.
  if (!mpInfo_.empty()) return mpInfo_;
  std::vector<std::uint8_t> b(kMpInfoBytes, 0);
  StoreLe16(b, kMpVendorIdAt, kPciVendorId);
  StoreLe16(b, kMpDeviceIdAt, kPciDeviceId);
  // Generation in the low four bits, lanes above them: generation 3 with 4 lanes gives 43h.
  b[kMpLinkAt] = static_cast<std::uint8_t>((generation_ & 0x0F) | (lanes_ & 0x07) << 4);
  StoreLe16(b, kMpSubsystemVendorIdAt, kPciVendorId);
  StoreLe16(b, kMpSubsystemIdAt, kPciDeviceId);
  StoreLe16(b, kMpNvmeVendorIdAt, nvmeVendorId_);
  StoreLe16(b, kMpNvmeSubsystemVendorIdAt, nvmeVendorId_);
  return b;
}

// Has no value until a block has been written, so the caller can tell a stored identity from the
// built-in one. mpInfo_ is either empty or full-sized, which keeps the offsets below in range.
std::optional<VendorFirmware::Identity> VendorFirmware::StoredIdentity() const {
  if (mpInfo_.empty()) return std::nullopt;
  // Fixed-width text may be padded with spaces or NULs; both are trimmed at the end, and a field
  // of nothing else becomes an empty string.
  const auto text = [this](const Field& f) {
    std::string t(mpInfo_.begin() + static_cast<std::ptrdiff_t>(f.offset),
                  mpInfo_.begin() + static_cast<std::ptrdiff_t>(f.offset + f.width));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    return t;
  };
  Identity id;
  id.serial = text(kMpSerial);
  id.model = text(kMpModel);
  id.vendorId = platform::LoadLe16(mpInfo_, kMpNvmeVendorIdAt);
  id.subsystemVendorId = platform::LoadLe16(mpInfo_, kMpNvmeSubsystemVendorIdAt);
  return id;
}

// Builds the space anew on each call from the constants and the current link, so LinkStatus and
// MaxPayloadSizeCode draw on the same bytes.
std::vector<std::uint8_t> VendorFirmware::PciConfigSpace() const {
  std::vector<std::uint8_t> b(kLinkStatusBytes, 0);
  StoreLe16(b, kPciVendorIdAt, kPciVendorId);
  StoreLe16(b, kPciDeviceIdAt, kPciDeviceId);
  StoreLe16(b, kPciCommandAt, 0x0006);  // memory space and bus master
  StoreLe16(b, kPciStatusAt, 0x0010);   // a capabilities list follows
  b[kPciRevisionAt] = 0x01;
  b[kPciInterfaceAt] = 0x02;  // programming interface: NVMe
  b[kPciSubclassAt] = 0x08;   // subclass: non-volatile memory
  b[kPciClassAt] = 0x01;      // class: mass storage
  StoreLe16(b, kPciSubsystemVendorIdAt, kPciVendorId);
  StoreLe16(b, kPciSubsystemIdAt, kPciDeviceId);
  // Points to the PCI Express capability, the only one in the list: its ID is 10h and its next
  // pointer is zero.
  b[kPciCapabilitiesAt] = kPcieCapability;
  const std::size_t cap = kPcieCapability;
  b[cap + kCapIdAt] = 0x10;
  b[cap + kCapNextAt] = 0x00;
  StoreLe16(b, cap + kCapVersionAt, 0x0002);
  StoreLe32(b, cap + kCapDeviceCapabilitiesAt, 0x2);                 // 512-byte payloads supported
  // Both fields hold a code for 128 << code bytes: payload code 1 is 256 and read request code 2
  // is 512, together 2020h.
  StoreLe16(b, cap + kCapDeviceControlAt, 1u << 5 | 2u << 12);       // 256-byte payloads, 512-byte read requests
  // What the controller can do, whatever the link came up with: generation 3 and 4 lanes give 43h.
  StoreLe32(b, cap + kCapLinkCapabilitiesAt, kTopGeneration | kTopLanes << 4);
  // What the link runs at now. Generation 3 on 2 lanes gives 23h; with no lanes the speed is
  // reported as zero too.
  StoreLe16(b, cap + kCapLinkStatusAt, static_cast<std::uint16_t>((lanes_ == 0 ? 0 : generation_) | lanes_ << 4));
  return b;
}

std::vector<std::uint8_t> VendorFirmware::KxDataPage(std::uint32_t page, const DriveFacts& facts) const {
  // The empty result is kept for a page out of range. It is tested before the address is formed,
  // so no address beyond the last page is computed.
  if (page >= kKxDataPages) return {};
  const auto at = static_cast<std::uint32_t>(kKxRamTestArea + page * kKxDataPageBytes);
  // Without a RAM reader, or with one that returns too little, the page is filled with zeros, so a
  // valid page always has its full size.
  std::vector<std::uint8_t> ram =
      facts.readRam ? facts.readRam(at, static_cast<std::uint32_t>(kKxDataPageBytes)) : std::vector<std::uint8_t>{};
  return Sized(ram, kKxDataPageBytes);
}

std::vector<std::uint8_t> VendorFirmware::LinkStatus() const {
  // A link without lanes has no configuration space to show, so the host gets a text in a block of
  // the same size.
  if (lanes_ != 0) return PciConfigSpace();
  std::vector<std::uint8_t> b(kLinkStatusBytes, 0);
  StoreText(b, 0, "UNKNOWN");
  return b;
}

// Reads bits 5-7 back from the built space, so the payload size used elsewhere cannot differ from
// the one the host sees there.
std::uint8_t VendorFirmware::MaxPayloadSizeCode() const {
  const std::vector<std::uint8_t> space = PciConfigSpace();
  return static_cast<std::uint8_t>((platform::LoadLe16(space, kPcieCapability + kCapDeviceControlAt) >> 5) & 0x7);
}

// Code 1 gives 128 << 1 = 256 bytes.
std::uint32_t VendorFirmware::MaxPayloadBytes() const { return 128u << MaxPayloadSizeCode(); }

}  // namespace vorlane::sim
