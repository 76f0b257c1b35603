#pragma once

// LightSwitch: the drive firmware's option table (Config/<name>_LightSwitch.csv) and the
// 4096-byte option block it is placed into (Firmware/LightSwitch5150.bin).
//
// The CSV. Every line is read whole (at most kLightSwitchLineMax characters with its line
// end; CR LF reads as one "\n") and split at every ","; empty fields are dropped, so that
// consecutive separators count as one and an empty field shifts every later field one
// place to the left. The line end after a line's last separator counts as one more field,
// which a complete row never uses; it is never part of a field's text (that field is
// empty, and a last field without its "," ends before the line end), so a table read and
// written again is the same file apart from its CRC line. The first line's field 0 is
// the version text and must
// begin with "QRV-". Then rows, up to the first line that begins with "CRC" (it and all
// after it are ignored): a line with fewer than five fields within its first 511
// characters is a group row (table name, a second text, group offset "<hex>h"), any
// other an option row ("1", name, value, value type, byte offset "<hex>h", start bit,
// bit count, UI type, option count, option texts "<value>/<label>").
//
// Writing is text with CR LF line ends: each field followed by ",", the version line as
// the version text and ",,,", and a closing line "CRC,<text CRC>h,<block CRC>h," (four
// upper-case hex digits each). The text CRC is the CRC-16/ARC of every byte before the
// CRC line; the block CRC that of the 4096 bytes written with it, or 0 from the page.
// Neither is checked when the file is read.
//
// Naming: the record `__LIGHT_SWITCH_ITEM` is LightSwitchItem here (names with a leading
// double underscore are reserved in C++).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigRecord.h"
#include "config/SystemIni.h"

namespace vorlane::config {

inline constexpr std::size_t kLightSwitchBlockSize = 4096;
using LightSwitchBlock = std::array<std::uint8_t, kLightSwitchBlockSize>;

inline constexpr std::string_view kLightSwitchVersionPrefix = "QRV-";
// Limits of a row. A file that exceeds one is refused row by row with an error naming
// the line: a row is never stored cut.
inline constexpr std::size_t kLightSwitchLineMax = 2047;      // characters with the line end
inline constexpr std::size_t kLightSwitchKindWindow = 511;    // a group row fits in these
inline constexpr std::size_t kLightSwitchOptionMax = 32;      // option texts of a row
inline constexpr std::size_t kLightSwitchOptionTextMax = 255;
inline constexpr std::size_t kLightSwitchOptionPartMax = 127; // value part or label

// One row as the LightSwitch page's list (ListView_LightSwitch) holds it.
//  group row:  caption = table name; subItems = "", "", second text, group offset
//  option row: caption = ""; subItems = name, shown value, value type, byte offset,
//              start bit, bit count, UI type, option count, option texts...
// The shown value of a check-box or drop-down row is its option's label.
struct LightSwitchRow {
  std::string caption;
  std::vector<std::string> subItems;

  // Sub-item i, "" when the row has none there (a field its line lacked).
  std::string SubItem(std::size_t i) const { return i < subItems.size() ? subItems[i] : std::string(); }
  bool operator==(const LightSwitchRow&) const = default;
};

// A row whose name and shown value are both empty.
bool IsLightSwitchGroupItem(const LightSwitchRow& row);

// A loaded table: the version text (shown in Edit_LightSwitchVer) and the rows in file
// order. `complete` is true only when the last load read every row of its file; an
// apply refuses a table that is not, so that a file that could not be read whole is
// never rewritten from what was read of it.
struct LightSwitchTable {
  std::string version;
  std::vector<LightSwitchRow> rows;
  bool complete = false;

  bool operator==(const LightSwitchTable&) const = default;
};

// One option as a record (the working copy of a row, and the option being edited).
struct LightSwitchItem {
  std::string ItemName;
  std::string ItemValue;  // the shown value
  std::string ValueType;
  std::string ByteOffset;
  std::string StartBit;
  std::string BitCount;
  std::string UIType;
  std::string OptionCount;
  std::array<std::string, kLightSwitchOptionMax> OptionText;  // each at most 255 characters

  bool operator==(const LightSwitchItem&) const = default;
};

// The working copy of an option row: its sub-items, and as many option texts as its
// option count says (leading digits; at most kLightSwitchOptionMax; a missing one is "").
LightSwitchItem LightSwitchItemFromRow(const LightSwitchRow& row);

// The LightSwitch state of the station: the table the page shows and the option being
// edited in the option dialogs (`CurrentLightSwitchOption`). The main window owns one;
// the run-state reset at start-up and every edit clear the option.
struct LightSwitchState {
  LightSwitchTable table;
  LightSwitchItem CurrentLightSwitchOption;

  void ClearCurrentLightSwitchOption() { CurrentLightSwitchOption = LightSwitchItem{}; }
};

// UI kinds (LightSwitchUIType): the text contains "check" 0, else "drop" 1, else "text"
// 2, else 3 (a kind no dialog serves).
enum LightSwitchKind : int { kLightSwitchCheckBox = 0, kLightSwitchDropDown = 1, kLightSwitchValueEntry = 2, kLightSwitchOther = 3 };
int LightSwitchUIType(std::string_view text);

// Text splits. CutAtLetterH: the text before the first lower-case "h" (empty when there
// is none, or when "h" comes first). OptionTextBeforeSlash: the text before the first
// "/" (empty without one); OptionTextAfterSlash: the text after it (the whole text
// without one).
std::string CutAtLetterH(std::string_view text);
std::string OptionTextBeforeSlash(std::string_view text);
std::string OptionTextAfterSlash(std::string_view text);
// The hex number of a "<hex>h" text: the text before the first "h", all of it 1 to 8
// hex digits. Nothing otherwise ("1A" without "h", "h1", "1Zh").
std::optional<std::uint32_t> LightSwitchHexNumber(std::string_view text);
// The number of a text that is all of it 1 to 8 hex digits (either case). Nothing otherwise.
std::optional<std::uint32_t> HexDigitsNumber(std::string_view text);
// A decimal number: an optional sign and digits, within 32 bits. Nothing otherwise.
std::optional<std::int32_t> LightSwitchDecimalNumber(std::string_view text);

// CRC-16/ARC (reflected polynomial 0x8005, start 0, no final exclusive-or), folded four
// bits at a time through a 16-entry table, low half of each byte first.
std::uint16_t Crc16Update(std::uint8_t byte, std::uint16_t crc);
std::uint16_t Crc16Buffer(std::span<const std::uint8_t> data, std::uint16_t start);
std::uint16_t Crc16Buffer(std::string_view data, std::uint16_t start);
// The CRC of a file's bytes from 0; 0 when it cannot be read.
std::uint16_t Crc16File(const std::filesystem::path& path);
// "CRC,%04Xh,%04Xh," and CR LF.
std::string LightSwitchCrcLine(std::uint16_t textCrc, std::uint16_t blockCrc);
// Appends the CRC line (text CRC of the file as it is) to the file: false, appending
// nothing, when the text CRC is 0 or the file cannot be written.
bool AppendCrcLine(const std::filesystem::path& path, std::uint16_t blockCrc);

// Special items, recognised by a key text in their name (first in this order wins):
// "Maximum Link Speed" PCIeSpeedIndex, "Maximum Link Width" PCIeLaneIndex, "OutputUART"
// EnOutputUART, "Thermal throttle" EnThermalThrottle, "Active State Power Management
// Support" ASPMSupport, "ASPM PM L1.1 Supported" ASPM_L1_1, "ASPM PM L1.2 Supported"
// ASPM_L1_2.
// ConfigToLightSwitchValue: the value text of a special item from the record ("%xh":
// speed index + 1; 2 to the lane index as one byte, so index 8 and above give 0h; the
// others as they are); false, text untouched, for any other name.
bool ConfigToLightSwitchValue(std::string_view name, const ConfigRecord& config, std::string& text);
// Copies a special item's shown value back into the record: speed, width and ASPM
// support become the position of the option whose label equals the shown value
// (unchanged when none); the other four the hex number before the first "h" of that
// option's text (0 when none). Other items change nothing. False (record unchanged) only
// when the option count is not a whole number; error then holds the reason.
bool LightSwitchRowToConfig(const LightSwitchItem& item, ConfigRecord& config, std::string* error = nullptr);

// ---------------------------------------------------------------- reading

// True when field 0 of the file's first line begins with "QRV-" (case-sensitive).
bool CheckLightSwitchFileVersion(const std::filesystem::path& path);

// Adds one row from one line (without consulting the kind rule): false, adding nothing,
// when the line yields no field. An option row's value is the special item's value from
// the record when settings.ShowMostUsedCID is set and the name is a special item.
bool AddLightSwitchGroupRow(LightSwitchTable& table, std::string_view line);
bool AddLightSwitchOptionRow(LightSwitchTable& table, std::string_view line, const ConfigRecord& config,
                             const SystemIni& settings);

// Reads the rows of the file into the table after the rows it holds (the version from
// the first line). A row that yields no field shows "Parsing Big Item String Fail" or
// "Parsing Sub Item String Fail", one past a limit an error naming its line; reading goes
// on and the result is false. False, nothing read, when the file cannot be read.
bool ParseLightSwitchFile(LightSwitchTable& table, const std::filesystem::path& path, const ConfigRecord& config,
                          const SystemIni& settings);

// The page's load: empties the rows, then "%s file not found" (the path) when the file
// is missing, "LightSwitch File version is not correct" when its version is wrong (the
// version text stays as it was), else parses it. True when every row was read; the
// table's `complete` says the same.
bool LoadLightSwitchFile(LightSwitchTable& table, const std::filesystem::path& path, const ConfigRecord& config,
                         const SystemIni& settings);

// ---------------------------------------------------------------- placing and writing

// The number of a check-box or drop-down item: the value part of the first of its
// option texts whose label equals the shown value, read as the hex number before its
// "h" for a hex item (value type contains "hex"), as decimal otherwise, 0 when it holds
// no number. When no label equals the shown value, the shown value itself is read the
// same way, so a value that matches none of the options keeps its number. Nothing, with
// the error, when the option count is not a whole number or more than 32.
std::optional<std::uint32_t> LightSwitchOptionValue(const LightSwitchItem& item, std::string* error = nullptr);

// Places one option value into the block at the group offset. False, with the reason in
// error and the block unchanged, when the start bit, bit count or option count is not a
// whole number, when a byte of the field would lie outside the block, when a number
// field is wider than 32 bits, when a string is longer than its field, or when a check
// box's start bit lies outside its byte.
bool WriteLightSwitchItemToBin(LightSwitchBlock& block, std::uint32_t groupOffset, const LightSwitchItem& item,
                               std::string* error = nullptr);

// The CSV text of a table without its CRC line; the special items' values are copied
// into config row by row. Nothing, with the error, when a row's option count is not a
// whole number (config is then left as it was).
std::optional<std::string> LightSwitchCsvText(const LightSwitchTable& table, ConfigRecord& config,
                                              std::string* error = nullptr);

// Writes the table as the CSV with its CRC line, in one replacing write, and copies the
// special items into config. Errors: a row that cannot be written (its error; nothing is
// written, config unchanged); "%s Cannot Access!\r\nMaybe you open this file, please
// close it and try again" when the file cannot be written (the old file stays); "Insert
// CRC to file Fail" when the text CRC is 0 (the file is written without a CRC line).
// True when the file was written.
bool SaveLightSwitchCSVFile(const LightSwitchTable& table, const std::filesystem::path& path, std::uint16_t blockCrc,
                            ConfigRecord& config);

// <program folder>/Firmware/LightSwitch5150.bin (found without regard to case).
std::filesystem::path LightSwitchBlockPath();

// Before a run: reads the block file ("Cannot Open %s" when it is missing or larger than
// 4096 bytes; a shorter file reads with zeros after its end), places every option row
// with the group offset of the group row before it (0 before the first; a group offset
// without a number keeps the one before), rewrites the CSV with the block's CRC, then
// replaces the block file. Any refusal (the table was not read whole; an option that
// cannot be placed, named by its item, the file and its line) is shown and writes
// neither file. True when the block was written.
bool ApplyLightSwitchToBin(const LightSwitchTable& table, const std::filesystem::path& csvPath,
                           const std::filesystem::path& blockPath, ConfigRecord& config);

}  // namespace vorlane::config
