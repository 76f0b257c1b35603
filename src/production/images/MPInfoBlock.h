#pragma once

// The MP information block: the 8192 bytes production writes to every drive and reads
// back later (vendor sub-code 58h).
//
// First half (0x0000-0x0FFF), the LightSwitch half: the firmware's option block. The
// image preparation starts it from the LightSwitch file, writes the drive's identity into
// it (firmware revision, serial number, model name) and then BuildMPInfoBlock encodes the
// configuration's identity and option settings into it; the same half is folded into the
// ISP image, so the firmware boots with these options.
// Second half (0x1000-0x1FFF), the MP information half: starts from MPINFO.bin and takes
// the production facts (flash part, firmware and tool versions, the first kilobyte of the
// drive setting table), which a drive's later checks compare against.
//
// All multi-byte numbers are little-endian. Bytes that no writer names keep the value of
// the template they came from; a bit field changes only its own bits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "config/ConfigRecord.h"
#include "config/SystemIni.h"
#include "platform/Layout.h"
#include "platform/Text.h"
#include "production/images/ImageBuildResult.h"
#include "production/images/SlotImageArea.h"

namespace vorlane::production {

using MPInfoBlockSpan = std::span<std::uint8_t, kMPInfoBlockSize>;

namespace mpinfo {

inline constexpr std::size_t kLightSwitchHalfSize = 0x1000;
inline constexpr std::size_t kMPInfoHalfAt = 0x1000;

// Identity, written by the image preparation before the encoders run.
inline constexpr platform::Field kFWRevision{0x0008, 8};     // blank-padded
inline constexpr platform::Field kSerialNumber{0x010C, 20};  // blanks, then the serial over their start
inline constexpr platform::Field kModelName{0x0128, 40};     // blank-padded

// The areas of the LightSwitch half each encoder owns: it writes only inside its own.
inline constexpr platform::Field kUartOptions{0x0180, 0x80};
inline constexpr platform::Field kPcieOptions{0x0200, 0x40};
inline constexpr platform::Field kNvmeOptions{0x0240, 0xC0};
inline constexpr platform::Field kSecurityOptions{0x0300, 0x80};
inline constexpr platform::Field kThermalAndClockOptions{0x0380, 0x180};
inline constexpr platform::Field kVDTLevels{0x0500, 0x10};
inline constexpr platform::Field kTaviskOptions{0x0510, 0xF0};
inline constexpr platform::Field kRDTSettings{0x0E00, 0x200};

// Production facts in the MP information half.
inline constexpr platform::Field kKeepRDTResult{0x1010, 1};
inline constexpr platform::Field kChipVersion{0x1011, 1};  // the pretest step's; preparation keeps it
inline constexpr platform::Field kCheckB1xMix{0x1012, 1};
inline constexpr platform::Field kFlashPartName{0x10C0, 72};  // zero-padded
inline constexpr platform::Field kFWAuthOffsets{0x1200, 32};
inline constexpr platform::Field kMpispVersion{0x1300, 16};
inline constexpr platform::Field kBootIspA1Version{0x1310, 16};
inline constexpr platform::Field kBootIspA2Version{0x1320, 16};
inline constexpr platform::Field kPretestLibraryVersion{0x1330, 16};
inline constexpr platform::Field kToolVersion{0x1340, 16};
inline constexpr platform::Field kDriveSettingCopy{0x1400, 1024};  // the table's first kilobyte

inline constexpr platform::Field kLayout[] = {
    kFWRevision,       kSerialNumber,     kModelName,      kUartOptions,
    kPcieOptions,      kNvmeOptions,      kSecurityOptions, kThermalAndClockOptions,
    kVDTLevels,        kTaviskOptions,    kRDTSettings,    kKeepRDTResult,
    kChipVersion,      kCheckB1xMix,      kFlashPartName,  kFWAuthOffsets,
    kMpispVersion,     kBootIspA1Version, kBootIspA2Version, kPretestLibraryVersion,
    kToolVersion,      kDriveSettingCopy};
static_assert(platform::FieldsFitAndDoNotOverlap(kLayout, kMPInfoBlockSize));
static_assert(kRDTSettings.End() == kLightSwitchHalfSize);

// The power state 0 clocks in MHz, by the configuration's index.
inline constexpr std::array<std::uint16_t, 13> kPS0SysClockMHz = {575, 550, 525, 500, 475, 450, 400,
                                                                  350, 325, 250, 100, 50,  25};
inline constexpr std::array<std::uint16_t, 11> kPS0ClockMHz = {400, 325, 266, 200, 166, 133, 100, 83, 66, 40, 33};

// The identity texts are read two characters at a time, each pair as a hexadecimal
// number whose low byte is stored. A pair that does not start with a hexadecimal digit
// (a short text, a typing slip) repeats the value read before it in the same encoder,
// 0 before the first one; a pair of one digit and another character is that digit. The
// QC check reads the drive's expected bytes with the same reader, in the encoders' order.
class HexPairs {
 public:
  std::uint8_t Read(std::string_view text, std::size_t pair) {
    const std::size_t at = 2 * pair;
    if (at < text.size()) {
      const int high = platform::HexDigitValue(text[at]);
      if (high >= 0) {
        const int low = at + 1 < text.size() ? platform::HexDigitValue(text[at + 1]) : -1;
        last_ = static_cast<std::uint8_t>(low >= 0 ? high * 16 + low : high);
      }
    }
    return last_;
  }

 private:
  std::uint8_t last_ = 0;
};

}  // namespace mpinfo

// The span of one encoder's area of the block.
template <const platform::Field& Area>
using MPInfoArea = std::span<std::uint8_t, Area.width>;

template <const platform::Field& Area>
MPInfoArea<Area> AreaOf(MPInfoBlockSpan block) {
  return block.subspan<Area.offset, Area.width>();
}

using config::ParseWholeNumber;

// Checks every setting BuildMPInfoBlock will encode for these switches: the list
// positions (PCIe speed and lanes, ASPM support, number of power states, the three
// power state 0 clocks) lie in their lists, and the decimal texts it converts are whole
// numbers. Refused with a text naming the setting and its value.
ImageBuildResult CheckMPInfoSettings(const config::ConfigRecord& config, const config::SystemIni& settings);

// Encodes the configuration into the LightSwitch half of `block`, which already holds
// the templates and the identity fields. With ModifyISPCID: the UART, PCIe, NVMe,
// security and thermal-and-clock encoders, the VDT levels when ModifyVDT is on as well,
// then the Tavisk encoder (which writes only while Tavisk is on). With ProgramRDT: the
// RDT settings. CheckMPInfoSettings runs first: a refused setting leaves the block
// untouched.
ImageBuildResult BuildMPInfoBlock(const config::ConfigRecord& config, const config::SystemIni& settings,
                                  MPInfoBlockSpan block);

// The encoders, each over its own area of the block (the area's first byte is the
// block's offset named in mpinfo). Those that read a list or convert a text refuse a
// setting outside it before they write anything.
void EncodeUartOptions(const config::ConfigRecord& config, MPInfoArea<mpinfo::kUartOptions> area);
ImageBuildResult EncodePcieOptions(const config::ConfigRecord& config, MPInfoArea<mpinfo::kPcieOptions> area);
ImageBuildResult EncodeNvmeOptions(const config::ConfigRecord& config, const config::SystemIni& settings,
                                   MPInfoArea<mpinfo::kNvmeOptions> area);
void EncodeSecurityOptions(const config::ConfigRecord& config, const config::SystemIni& settings,
                           MPInfoArea<mpinfo::kSecurityOptions> area);
ImageBuildResult EncodeThermalAndClockOptions(const config::ConfigRecord& config, const config::SystemIni& settings,
                                              MPInfoArea<mpinfo::kThermalAndClockOptions> area);
void EncodeVDTLevels(const config::ConfigRecord& config, MPInfoArea<mpinfo::kVDTLevels> area);
void EncodeTaviskOptions(const config::ConfigRecord& config, const config::SystemIni& settings,
                         MPInfoArea<mpinfo::kTaviskOptions> area);
ImageBuildResult EncodeRDTSettings(const config::ConfigRecord& config, const config::SystemIni& settings,
                                   MPInfoArea<mpinfo::kRDTSettings> area);

// The identity fields of the LightSwitch half: the firmware revision (at most 8
// characters, blank-padded), the serial (the 20 bytes made blank, then the serial's
// bytes, at most 20, over their start: its zero bytes are written as they are) and the
// model name (at most 40 characters, blank-padded).
void WriteMPInfoIdentity(MPInfoBlockSpan block, std::string_view fwRevision, std::string_view serial,
                         std::string_view modelName);

// The production facts of the MP information half. Each version text fills its 16 bytes
// (cut at 16, zero-padded); the flash part name fills 72 (zero-padded).
struct MPInfoFacts {
  std::string_view flashPartName;                         // FlashPartNum
  std::span<const std::uint8_t, 1024> driveSettingTable;  // the port's table as built
  std::string_view mpispVersion;
  std::string_view bootIspA1Version;
  std::string_view bootIspA2Version;
  std::string_view pretestLibraryVersion;
  std::string_view toolVersion;
  std::uint8_t keepRDTResult = 0;                 // 1 with a chosen RDT mag table, else KeepRDTResult's low byte
  std::optional<std::uint8_t> checkB1xMix;        // the ports' copies only: [OPTION] CheckB1xMix
  const std::array<std::uint8_t, 32>* fwAuthOffsets = nullptr;  // only with FWAuthentication and EnableFWAuth
};
void WriteMPInfoProductionFacts(MPInfoBlockSpan block, const MPInfoFacts& facts);

}  // namespace vorlane::production
