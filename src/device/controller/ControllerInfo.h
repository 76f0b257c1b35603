#pragma once

// The two information blocks the controller returns to its vendor reads, decoded once
// into plain values for the port panels, the flash-part search and the inspection pages.
// Only the bytes the station reads are named; the rest of each block is the firmware's.
//
// ControllerInfoBlock (2048 bytes, vendor sub-code 40h):
//     4    1  run mode: 0 ROM code, 1 MP firmware (MPISP), 2 production firmware (ISP or RDT)
//    48    7  "VX5150P" when the flash ID is to be taken from the DriveInfoBlock
//    48  128  otherwise 16 flash ID entries of 8 bytes, entry number CE × 4 + CH
//   496    6  controller model signature
//
// DriveInfoBlock (1024 bytes, vendor sub-code 87h):
//    11    1  card mode bits        12  1  flash parameter bits     13  1  flash option bits
//    19    1  planes                20  1  channels                 21  1  CE count
//    22    1  interleave channels   23  1  dies per CE
//    50    2  F-block count (entries of the erase-count table), little-endian
//    60    2  factory bad blocks    62  2  pretest bad blocks, little-endian
//    66    1  page size in KiB      70  2  pages per block, little-endian
//   240    8  flash ID; byte 240 is the flash maker code
//   512   16  production firmware version text; "Q" and four decimal digits for a
//             numbered release; "RDT" at 518 while the reliability-test firmware runs

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlane::device {

inline constexpr std::size_t kControllerInfoBlockSize = 2048;
inline constexpr std::size_t kDriveInfoBlockSize = 1024;
inline constexpr std::size_t kControllerSignatureOffset = 496;

using FlashId = std::array<std::uint8_t, 8>;

// Run modes of the controller firmware, and the mode station control gives a port whose
// drive has no capacity.
inline constexpr std::uint8_t kRunModeRom = 0;
inline constexpr std::uint8_t kRunModeMpIsp = 1;
inline constexpr std::uint8_t kRunModeIsp = 2;
inline constexpr std::uint8_t kRunModeNoCard = 10;

// The port panel's text for a run mode: "ROM", "MPISP", "ISP" ("RDT" while the
// reliability-test firmware runs), "No Card"; empty for any other mode.
std::string_view RunModeText(std::uint8_t runMode, bool rdtFirmware);

// An entry of the flash ID table is present when its byte 1 is neither 00h nor FFh.
constexpr bool IsFlashIdPresent(const FlashId& id) { return id[1] != 0x00 && id[1] != 0xFF; }

struct ControllerInfo {
  std::uint8_t runMode = 0;
  bool flashIdInDriveInfo = false;     // "VX5150P" at 48
  std::array<FlashId, 16> flashIds{};  // meaningless when flashIdInDriveInfo
  std::array<char, 6> signature{};   // the controller model, compared at attach

  // The first present entry of the table (CE × 4 + CH order); none when the table is not
  // used or holds no present entry.
  std::optional<FlashId> FirstPresentFlashId() const;
};
ControllerInfo DecodeControllerInfo(std::span<const std::uint8_t, kControllerInfoBlockSize> block);

struct CardModeBits {
  bool interleave = false;   // bit 1
  bool multiDie = false;     // bit 2
  bool slcMode = false;      // bit 4
  bool dynamicRead = false;  // bit 7
  static CardModeBits From(std::uint8_t bits);
};

struct FlashParameterBits {
  bool tlc = false;                // bit 1
  bool syncMode = false;           // bit 2
  bool toggleMode = false;         // bit 3
  bool reliableMode = false;       // bit 4
  bool multiPlaneMode = false;     // bit 5
  bool withPrimaryCommand = false; // bit 6
  bool lsbPlaneBit = false;        // bit 7
  static FlashParameterBits From(std::uint8_t bits);
};

struct FlashOptionBits {
  bool multiPlaneRead = false;     // bit 0
  bool multiPlaneProgram = false;  // bit 1
  bool cacheRead = false;          // bit 3
  bool cacheProgram = false;       // bit 4
  bool onfiMode = false;           // bit 5
  bool snapRead = false;           // bit 7
  static FlashOptionBits From(std::uint8_t bits);
};

struct DriveInfo {
  std::uint8_t cardModeByte = 0;
  std::uint8_t flashParameterByte = 0;
  std::uint8_t flashOptionByte = 0;
  std::uint8_t planes = 0;
  std::uint8_t channels = 0;
  std::uint8_t ceCount = 0;
  std::uint8_t interleaveChannels = 0;
  std::uint8_t diesPerCe = 0;
  std::uint16_t fBlockCount = 0;
  std::uint16_t originalBadBlocks = 0;
  std::uint16_t pretestBadBlocks = 0;
  std::uint8_t pageSizeKiB = 0;
  std::uint16_t pagesPerBlock = 0;
  FlashId flashId{};
  std::array<char, 16> firmwareVersion{};  // as the block holds it, not terminated

  CardModeBits CardMode() const { return CardModeBits::From(cardModeByte); }
  FlashParameterBits FlashParameters() const { return FlashParameterBits::From(flashParameterByte); }
  FlashOptionBits FlashOptions() const { return FlashOptionBits::From(flashOptionByte); }
  std::uint8_t FlashMakerCode() const { return flashId[0]; }
  // The version text up to its first zero.
  std::string FirmwareVersionText() const;
  // "RDT" at bytes 518-520.
  bool IsRdtFirmware() const;
  // The release number of a "Q" version (bytes 513-516 as four decimal digits); none for
  // any other version text.
  std::optional<int> ReleaseNumber() const;
};
DriveInfo DecodeDriveInfo(std::span<const std::uint8_t, kDriveInfoBlockSize> block);

}  // namespace vorlane::device
