#pragma once

// The flash database FlashDB/Flash.Set: the flash parts the station supports, each under
// its part name with its flash ID and a line of 69 parameters, in one section whose name
// is the database version. The file is read afresh by every operation (nothing is cached)
// with the profile rules of platform::IniFile (section and key names without regard to
// case, values of at most 2047 characters).
//
// Also here: the pure name and clock rules that the parameter page, the drive setting
// table and the QC check share, so that none of them can disagree with another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::config {

// The chosen flash part with its parsed database entry. `param[i]` holds token i of the
// part's entry (P0 to P68); P0 to P5 are the flash ID bytes, so the low byte of P0 is the
// flash maker's JEDEC id.
struct FlashParameterRecord {
  static constexpr std::size_t kNameMax = 63;     // name: char[64] with its terminator
  static constexpr std::size_t kSectionMax = 31;  // section: char[32] with its terminator
  static constexpr std::size_t kParamCount = 69;

  std::string name;     // at most kNameMax characters
  std::string section;  // at most kSectionMax characters
  std::array<std::int32_t, kParamCount> param{};

  // P(index), or nothing when index lies outside 0..68: indexes that come from settings
  // or from the database itself (P(42 + FlashDriving)) must never read past the table.
  std::optional<std::int32_t> P(std::int64_t index) const;

  bool operator==(const FlashParameterRecord&) const = default;
};

// The one record of the running station, written only by the lookup (CMB_FlashListChange).
FlashParameterRecord& FlashParameterRecordInstance();

// Flash type code of a part name: the first case-sensitive substring test that holds:
// "B16" 5, "B17" 7, "bics2" 3, "bics3" 4, "bics4" 10, "Hynix" (6 with "V3", else 0, and
// no later test), "Samsung" 8, "N18" 9; otherwise 0.
std::uint8_t FlashTypeFromName(std::string_view partName);

// Firmware folder index of a part name (0 to 11): "B16" 0 (11 with "(1V8)"), "B17" 1,
// "Sandisk" 2 with "bics2" else 3, "Toshiba" 6 with "bics4", 5 with "bics3", else 4,
// "Hynix" 8 with "V4" else 7, "Samsung" 9, "N18" 10; otherwise 0. Case-sensitive.
int FirmwareFolderFromName(std::string_view partName);

// The flash interface clock that the drive setting table carries, in MHz.
//  flashClockIndex: the configuration's FlashClock, 0 ("Default", automatic) to 7; 1..7
//    give 50, 100, 200, 266, 325, 333, 400.
//  makerId: the flash maker (the low byte of P0); p40: P40; flashType: FlashTypeFromName
//    of the configuration's part name.
// Automatic: maker 0x89 or 0x2C: 333 for type 7 and 325 otherwise when P40 is 3, else
// 266; maker 0x98 or 0x45: 333 for type 10, else 266; 0xAD or 0xEC: 266; any other: 200.
// Nothing for an index outside 0..7 (the caller reports it; no table is read past).
std::optional<std::uint32_t> FlashClockMHz(std::int64_t flashClockIndex, std::uint8_t makerId,
                                           std::int32_t p40, std::uint8_t flashType);
// The same for a chosen part: maker, P40 and type taken from the record and the name.
std::optional<std::uint32_t> FlashClockMHz(std::int64_t flashClockIndex, const FlashParameterRecord& part,
                                           std::string_view partName);

// The index that both PS0 clock boxes (ComboBox_PS0LDPCClock, ComboBox_PS0FlashClock)
// take when ComboBox_FlashClock changes to flashClockIndex: 0 ("Default") gives 1 when
// the firmware folder index of the chosen part is 0, 1 or 10, else 2; 1 -> 9, 2 -> 6,
// 3 -> 3, 4 -> 2, 5 and 6 -> 1, 7 -> 0. Nothing (boxes unchanged) for no selection (-1)
// or any index outside 0..7.
std::optional<int> Ps0ClockIndexForFlashClock(int flashClockIndex, std::string_view flashListText);

}  // namespace vorlane::config
