#pragma once

// The late checks of a finished drive in its final firmware: the PCIe lane check (the
// link width the controller reports against the configured one), the copy compare (a
// pattern written over a range of logical blocks through the pretest library, read back
// and compared) and its clean (a format, so the test data does not leave with the
// drive). The pure parts are here: the range of a copy compare, its pattern, the link
// width of a link status block and the names of the failure files.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlane::production {

namespace copycompare {
inline constexpr std::uint8_t kSubErrorLinkStatusRead = 0x36;
inline constexpr std::uint8_t kSubErrorLinkUnknown = 0x2F;
inline constexpr std::uint8_t kSubErrorLaneMismatch = 0xB0;
inline constexpr std::uint8_t kSubErrorWrite = 0xA0;
inline constexpr std::uint8_t kSubErrorRead = 0xA1;
inline constexpr std::uint8_t kSubErrorCompare = 0xA2;
inline constexpr std::uint8_t kSubErrorClean = 0xA3;
// A range refused before any transfer (past the drive's end, or wider than the library's
// LBAs or the setting's byte count reach): nothing was written, so not 0xA0; the drive's
// size does not hold what was asked, which "Disk Size Fail" says.
inline constexpr std::uint8_t kSubErrorRangeRefused = 0x55;
inline constexpr std::uint8_t kDllApiWriteLba = 0x24;
inline constexpr std::uint8_t kDllApiReadLba = 0x25;

inline constexpr std::uint32_t kTransferSectors = 128;  // 64 KB
inline constexpr std::size_t kTransferBytes = kTransferSectors * 512;
inline constexpr std::uint32_t kLbaTimeoutMs = 10000;
inline constexpr int kRetries = 5;  // tries after the first
inline constexpr std::uint32_t kRetryPauseMs = 5;
inline constexpr std::uint64_t kStatusEvery = 250;  // transfers between progress texts
// A size in MB is taken as bytes in a signed 32-bit number: 2048 MB or more cannot be.
inline constexpr std::uint32_t kMaxRangeMB = 2047;
// The library's LBA is 32 bits.
inline constexpr std::uint64_t kMaxRangeSectors = std::uint64_t{1} << 32;
inline constexpr std::size_t kLinkStatusBytes = 512;
inline constexpr std::size_t kLinkStatusWidthAt = 130;  // bits 4-6
}  // namespace copycompare

// The run's copy-compare settings, as the record holds them.
struct CopyCompareSettingsView {
  std::uint32_t ClearCopyCompare = 0;
  std::uint32_t Pattern = 0;
  std::uint32_t RangeType = 0;  // 0: Percentage of the drive; else MB
  std::uint32_t Percentage = 0;
  std::uint32_t MB = 0;
  static CopyCompareSettingsView Of(const std::array<std::uint32_t, 5>& settings) {
    return {settings[0], settings[1], settings[2], settings[3], settings[4]};
  }
};

// The sectors a copy compare tests from LBA 0, in transfers of 128 sectors. A range that
// cannot be tested as asked is refused with a text saying why: none at all (it would
// pass without a single transfer), a size of 2048 MB or more (its byte count does not
// fit the setting's 32 bits), past the namespace's last LBA, or past 2^32 sectors (the
// library's LBA has 32 bits). A range of less than one transfer is one transfer of what
// there is; beyond that, a remainder under 128 sectors is not tested.
struct CopyCompareRange {
  bool Refused = false;
  std::string Refusal;                                   // why, for the trace and the debug log
  std::uint64_t Sectors = 0;                             // the range asked for
  std::uint64_t Transfers = 0;                           // transfers made
  std::uint32_t TransferSectors(std::uint64_t n) const;  // sectors of transfer n
};
CopyCompareRange CopyCompareRangeOf(const CopyCompareSettingsView& settings, std::uint64_t namespaceSectors);

// Fills the write buffer with the pattern: 0 incrementing bytes, 1 to 6 the bytes 00h,
// FFh, 55h, AAh, 5Ah, A5h, 7 pseudo-random bytes from `seed`, any other 00h.
void FillCopyComparePattern(std::span<std::uint8_t> buffer, std::uint32_t pattern, std::uint32_t seed);

// The link width of a 512-byte link status block (bits 4-6 of byte 130); nothing when the
// controller does not know its link ("UNKNOWN" in the first seven bytes).
std::optional<std::uint8_t> LinkWidthOf(std::span<const std::uint8_t, copycompare::kLinkStatusBytes> status);

// The failure files of a compare difference in <program folder>/Log File/CopyCompareFail:
// <serial>_WriteBuffer.bin and <serial>_LBA0x<lba>_ReadBuffer.bin, with the drive's
// serial made one safe name component and the transfer's starting LBA (low 32 bits,
// upper-case hexadecimal).
std::filesystem::path CopyCompareFailFolder(const std::filesystem::path& programFolder);
std::filesystem::path CopyCompareWriteBufferPath(const std::filesystem::path& programFolder,
                                                 std::string_view driveSerial);
std::filesystem::path CopyCompareReadBufferPath(const std::filesystem::path& programFolder,
                                                std::string_view driveSerial, std::uint64_t lba);

}  // namespace vorlane::production
