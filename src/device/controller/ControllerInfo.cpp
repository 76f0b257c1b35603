/*
 * Turns two raw controller blocks into plain structs by copying bytes from fixed offsets, then
 * answers questions about the copies. The offsets are also listed as field tables that are checked
 * while compiling, so a layout mistake stops the build. The decoders take spans of fixed size and
 * judge no value; bit fields and the version text stay raw in the struct and are interpreted on
 * request. The flag that says where the flash ID comes from is set during decoding and governs
 * whether the ID table may be used later.
 */
#include "device/controller/ControllerInfo.h"

#include <algorithm>

#include "device/storage/ByteOrder.h"
#include "platform/Layout.h"

namespace vorlane::device {
namespace {

constexpr std::size_t kRunModeOffset = 4;
constexpr std::size_t kFlashIdTableOffset = 48;
constexpr std::string_view kFlashIdInDriveInfoTag = "VX5150P";

constexpr std::size_t kCardModeOffset = 11;
constexpr std::size_t kFlashParameterOffset = 12;
constexpr std::size_t kFlashOptionOffset = 13;
constexpr std::size_t kPlanesOffset = 19;
constexpr std::size_t kChannelsOffset = 20;
constexpr std::size_t kCeCountOffset = 21;
constexpr std::size_t kInterleaveChannelsOffset = 22;
constexpr std::size_t kDiesPerCeOffset = 23;
constexpr std::size_t kFBlockCountOffset = 50;
constexpr std::size_t kOriginalBadBlocksOffset = 60;
constexpr std::size_t kPretestBadBlocksOffset = 62;
constexpr std::size_t kPageSizeOffset = 66;
constexpr std::size_t kPagesPerBlockOffset = 70;
constexpr std::size_t kFlashIdOffset = 240;
constexpr std::size_t kFirmwareVersionOffset = 512;
constexpr std::size_t kRdtTagOffset = 6;  // within the version text (byte 518)

// The header's tables, field by field, with the widths the decoders read.
using platform::Field;
constexpr std::size_t kFlashIdEntries = std::tuple_size_v<decltype(ControllerInfo::flashIds)>;
// The 16 entries of 8 bytes cover bytes 48 to 175 of the block.
constexpr Field kFlashIdTable{kFlashIdTableOffset, kFlashIdEntries * std::tuple_size_v<FlashId>};
constexpr Field kControllerInfoFields[] = {
    {kRunModeOffset, 1},
    kFlashIdTable,
    {kControllerSignatureOffset, std::tuple_size_v<decltype(ControllerInfo::signature)>},
};
// A new field has to be added to the list as well as to the decoder, since only listed fields are
// checked for overlap and for running past the block.
static_assert(platform::FieldsFitAndDoNotOverlap(kControllerInfoFields, kControllerInfoBlockSize));
// The tag stands where the flash ID table would otherwise begin.
static_assert(platform::FieldWithin({kFlashIdTableOffset, kFlashIdInDriveInfoTag.size()}, kFlashIdTable));

constexpr Field kFirmwareVersionField{kFirmwareVersionOffset, std::tuple_size_v<decltype(DriveInfo::firmwareVersion)>};
constexpr Field kDriveInfoFields[] = {
    {kCardModeOffset, 1},         {kFlashParameterOffset, 1},     {kFlashOptionOffset, 1},
    {kPlanesOffset, 1},           {kChannelsOffset, 1},           {kCeCountOffset, 1},
    {kInterleaveChannelsOffset, 1}, {kDiesPerCeOffset, 1},        {kFBlockCountOffset, 2},
    {kOriginalBadBlocksOffset, 2}, {kPretestBadBlocksOffset, 2},  {kPageSizeOffset, 1},
    {kPagesPerBlockOffset, 2},    {kFlashIdOffset, std::tuple_size_v<FlashId>}, kFirmwareVersionField,
};
static_assert(platform::FieldsFitAndDoNotOverlap(kDriveInfoFields, kDriveInfoBlockSize));
// "RDT" and the "Q" release digits (bytes 1-4) lie inside the version text.
static_assert(platform::FieldWithin({kFirmwareVersionOffset + kRdtTagOffset, 3}, kFirmwareVersionField));
static_assert(platform::FieldWithin({kFirmwareVersionOffset + 1, 4}, kFirmwareVersionField));

// Bit 0 is the lowest: for 92h, bits 1, 4 and 7 are set.
constexpr bool Bit(std::uint8_t bits, int n) { return (bits >> n) & 1; }

}  // namespace

// Production and reliability-test firmware share run mode 2, so the caller's flag tells them
// apart; the flag has no effect in the other modes. The views refer to string literals and stay
// valid.
std::string_view RunModeText(std::uint8_t runMode, bool rdtFirmware) {
  switch (runMode) {
    case kRunModeRom: return "ROM";
    case kRunModeMpIsp: return "MPISP";
    case kRunModeIsp: return rdtFirmware ? "RDT" : "ISP";
    case kRunModeNoCard: return "No Card";
    default: return {};
  }
}

std::optional<FlashId> ControllerInfo::FirstPresentFlashId() const {
  // The flag must be tested before the table: the tag occupies entry 0, whose byte 1 would then be
  // 'X' (58h) and pass as a present ID.
  if (flashIdInDriveInfo) return std::nullopt;
  for (const FlashId& id : flashIds)
    if (IsFlashIdPresent(id)) return id;
  return std::nullopt;
}

// The table is copied even when the tag is found, so a reader has to look at flashIdInDriveInfo
// before using flashIds.
ControllerInfo DecodeControllerInfo(std::span<const std::uint8_t, kControllerInfoBlockSize> block) {
  ControllerInfo info;
  info.runMode = block[kRunModeOffset];
  info.flashIdInDriveInfo = HasText(block, kFlashIdTableOffset, kFlashIdInDriveInfoTag);
  // Entry 3, for example, starts at byte 48 + 3 * 8 = 72.
  for (std::size_t entry = 0; entry < info.flashIds.size(); ++entry)
    std::copy_n(block.begin() + kFlashIdTableOffset + entry * 8, 8, info.flashIds[entry].begin());
  // The signature is copied without a terminator, so it must be compared by its length of 6 and
  // not as a C string.
  std::transform(block.begin() + kControllerSignatureOffset,
                 block.begin() + kControllerSignatureOffset + info.signature.size(), info.signature.begin(),
                 [](std::uint8_t b) { return static_cast<char>(b); });
  return info;
}

// 92h gives interleave, slcMode and dynamicRead; bits 0, 3, 5 and 6 are dropped here and remain
// visible only in cardModeByte.
CardModeBits CardModeBits::From(std::uint8_t bits) {
  return {.interleave = Bit(bits, 1), .multiDie = Bit(bits, 2), .slcMode = Bit(bits, 4), .dynamicRead = Bit(bits, 7)};
}

// 0Ah gives tlc and toggleMode; bit 0 is ignored.
FlashParameterBits FlashParameterBits::From(std::uint8_t bits) {
  return {.tlc = Bit(bits, 1), .syncMode = Bit(bits, 2), .toggleMode = Bit(bits, 3), .reliableMode = Bit(bits, 4),
          .multiPlaneMode = Bit(bits, 5), .withPrimaryCommand = Bit(bits, 6), .lsbPlaneBit = Bit(bits, 7)};
}

// 23h gives multiPlaneRead, multiPlaneProgram and onfiMode; bits 2 and 6 are ignored.
FlashOptionBits FlashOptionBits::From(std::uint8_t bits) {
  return {.multiPlaneRead = Bit(bits, 0), .multiPlaneProgram = Bit(bits, 1), .cacheRead = Bit(bits, 3),
          .cacheProgram = Bit(bits, 4), .onfiMode = Bit(bits, 5), .snapRead = Bit(bits, 7)};
}

std::string DriveInfo::FirmwareVersionText() const {
  // Without a zero in the field, find returns its end and all 16 characters make up the text.
  const auto end = std::find(firmwareVersion.begin(), firmwareVersion.end(), '\0');
  return std::string(firmwareVersion.begin(), end);
}

bool DriveInfo::IsRdtFirmware() const {
  // Compares exactly three characters, at 6 to 8 of the 16, so no terminator is needed.
  return std::string_view(firmwareVersion.data() + kRdtTagOffset, 3) == "RDT";
}

// "Q1234" gives 1234 and "Q0042" gives 42. "Q12" followed by a zero gives none, as all four
// positions must hold digits; characters after the fourth digit are not looked at.
std::optional<int> DriveInfo::ReleaseNumber() const {
  if (firmwareVersion[0] != 'Q') return std::nullopt;
  int number = 0;
  for (std::size_t i = 1; i <= 4; ++i) {
    const char c = firmwareVersion[i];
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

DriveInfo DecodeDriveInfo(std::span<const std::uint8_t, kDriveInfoBlockSize> block) {
  DriveInfo info;
  info.cardModeByte = block[kCardModeOffset];
  info.flashParameterByte = block[kFlashParameterOffset];
  info.flashOptionByte = block[kFlashOptionOffset];
  info.planes = block[kPlanesOffset];
  info.channels = block[kChannelsOffset];
  info.ceCount = block[kCeCountOffset];
  info.interleaveChannels = block[kInterleaveChannelsOffset];
  info.diesPerCe = block[kDiesPerCeOffset];
  // The 16-bit counts are stored low byte first: 34h 12h at byte 50 reads as 1234h, or 4660.
  info.fBlockCount = LoadLe16(block, kFBlockCountOffset);
  info.originalBadBlocks = LoadLe16(block, kOriginalBadBlocksOffset);
  info.pretestBadBlocks = LoadLe16(block, kPretestBadBlocksOffset);
  info.pageSizeKiB = block[kPageSizeOffset];
  info.pagesPerBlock = LoadLe16(block, kPagesPerBlockOffset);
  std::copy_n(block.begin() + kFlashIdOffset, info.flashId.size(), info.flashId.begin());
  std::transform(block.begin() + kFirmwareVersionOffset,
                 block.begin() + kFirmwareVersionOffset + info.firmwareVersion.size(), info.firmwareVersion.begin(),
                 [](std::uint8_t b) { return static_cast<char>(b); });
  return info;
}

}  // namespace vorlane::device
