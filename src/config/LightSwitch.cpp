/*
 * Reads a comma-separated option file into table rows, places the options' values in a fixed-size
 * binary block, and writes both back with checksums. LoadLightSwitchFile checks the version, turns
 * lines into group and option rows, and marks the table complete when no line failed;
 * ApplyLightSwitchToBin refuses a table without that mark. When applying, each option row becomes
 * an item whose number or text goes to its byte offset, counted from the offset of the group above
 * it. The block is filled before the text is saved, because the last line of the text carries the
 * block's CRC. A few options, recognised by name, are also exchanged with the ConfigRecord.
 */
#include "config/LightSwitch.h"

#include <algorithm>
#include <limits>

#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::config {
namespace {

constexpr std::string_view kBlockRelative = "Firmware/LightSwitch5150.bin";
constexpr std::string_view kCrcPrefix = "CRC";
constexpr std::size_t kGroupFields = 5;  // fewer within the kind window: a group row
constexpr std::size_t kVersionLineMax = 1023;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Fields of a line: split at ",", empty ones dropped. The line end counts where it
// stands (a field of its own after the last ",", or the end of the last field) but is
// never part of a text: a field that kept it would be written back with a line break
// inside, and every save would add a line that the next read takes as a row.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    std::size_t end = line.find(',', pos);
    if (end == std::string_view::npos) end = line.size();
    if (end > pos) fields.emplace_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  // The line "a,,b," with its line end gives "a", "b" and "": the last field held just the line
  // end and stays, emptied, so it still counts when the number of fields decides a row's kind.
  if (!fields.empty() && fields.back().ends_with('\n')) fields.back().pop_back();
  return fields;
}

// Lets a row that ends early be read as if its remaining fields were empty.
std::string FieldOrEmpty(const std::vector<std::string>& fields, std::size_t i) {
  return i < fields.size() ? fields[i] : std::string();
}

// The lines of a text as the CSV reader sees them: each with its "\n" (a CR before it
// dropped), the last one without when the text does not end in one.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // The loop ends when pos reaches the size, so a text that ends in a line end gives no extra
  // empty line, and an empty text gives no lines at all.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line;
    if (end == std::string_view::npos) {
      line = std::string(text.substr(pos));
      pos = text.size();
    } else {
      line = std::string(text.substr(pos, end - pos));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line.push_back('\n');
      pos = end + 1;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The number an option row's count field gives when read: its leading decimal digits,
// at most three of them (none: 0).
std::size_t LeadingCount(std::string_view text) {
  // "12x" gives 12 and "1234" gives 123; the three-digit cap keeps the result at 999 or less.
  // OptionCountOf is the strict counterpart, which refuses such texts.
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size() && i < 3 && text[i] >= '0' && text[i] <= '9'; ++i)
    n = n * 10 + static_cast<std::size_t>(text[i] - '0');
  return n;
}

std::string NotANumber(std::string_view text) {
  return platform::Format("'%.*s' is not a valid integer value", static_cast<int>(text.size()), text.data());
}

// A field that the platform's conversion must read as a whole number.
std::optional<std::int32_t> WholeNumber(std::string_view text, std::string* error) {
  std::optional<std::int32_t> value = LightSwitchDecimalNumber(text);
  if (!value && error != nullptr) *error = NotANumber(text);
  return value;
}

// Used where options are matched or written: the whole field must be a number within the limit.
// The upper bound also keeps loops over item.OptionText within the entries that
// LightSwitchItemFromRow can fill.
std::optional<std::size_t> OptionCountOf(const LightSwitchItem& item, std::string* error) {
  const std::optional<std::int32_t> n = WholeNumber(item.OptionCount, error);
  if (!n) return std::nullopt;
  if (*n < 0 || static_cast<std::size_t>(*n) > kLightSwitchOptionMax) {
    if (error != nullptr) *error = platform::Format("option count %d lies outside 0 to 32", *n);
    return std::nullopt;
  }
  return static_cast<std::size_t>(*n);
}

bool IsHexItem(const LightSwitchItem& item) { return Contains(item.ValueType, "hex"); }

// The number of a text as an item of this value type reads it; 0 when it holds none.
std::uint32_t NumberOf(std::string_view text, bool hex) {
  // Hexadecimal text needs its closing "h": "1Fh" gives 31, but "1F" gives 0. In decimal, "-1"
  // wraps to 0xFFFFFFFF, which keeps its low bytes right for a field of any width up to 32 bits.
  if (hex) return LightSwitchHexNumber(text).value_or(0);
  return static_cast<std::uint32_t>(LightSwitchDecimalNumber(text).value_or(0));
}

// Position of the first of the item's options whose label equals its shown value.
std::optional<std::size_t> MatchingOption(const LightSwitchItem& item, std::size_t count) {
  // Goes back from the label shown in the row to the option it came from. When two options share a
  // label the first one wins. The count has to come from OptionCountOf.
  for (std::size_t i = 0; i < count; ++i)
    if (OptionTextAfterSlash(item.OptionText[i]) == item.ItemValue) return i;
  return std::nullopt;
}

void ShowRowError(const std::filesystem::path& path, std::size_t lineNumber, std::string_view reason) {
  platform::ShowError(platform::Format("%s\r\n%s, line %zu", std::string(reason).c_str(), path.string().c_str(),
                                       lineNumber));
}

// Why a line cannot become a row without being cut; nothing when it fits.
std::optional<std::string> RowOverLimit(std::string_view line, bool group) {
  // The line still carries its line end here, which counts toward the limit.
  if (line.size() > kLightSwitchLineMax)
    return platform::Format("A LightSwitch line is longer than %zu characters", kLightSwitchLineMax);
  if (group) {
    // The row's kind is judged within this window and AddLightSwitchGroupRow reads no further, so
    // a longer group row would lose its tail.
    if (line.size() > kLightSwitchKindWindow)
      return platform::Format("A LightSwitch group row is longer than %zu characters", kLightSwitchKindWindow);
    return std::nullopt;
  }
  // These are positions in the raw line, where the count is field 8 and the options start at 9. In
  // a stored row the same values sit at sub-items 7 and 8, because the line's first field is not
  // kept.
  const std::vector<std::string> fields = Fields(line);
  const std::size_t count = LeadingCount(FieldOrEmpty(fields, 8));
  if (count > kLightSwitchOptionMax)
    return platform::Format("A LightSwitch row has %zu options; at most %zu are served", count, kLightSwitchOptionMax);
  // Options that the count promises but the line lacks are passed over here; they become empty
  // texts when the row is added.
  for (std::size_t i = 9; i < 9 + count && i < fields.size(); ++i) {
    const std::string& text = fields[i];
    if (text.size() > kLightSwitchOptionTextMax)
      return platform::Format("A LightSwitch option text is longer than %zu characters", kLightSwitchOptionTextMax);
    if (OptionTextBeforeSlash(text).size() > kLightSwitchOptionPartMax ||
        OptionTextAfterSlash(text).size() > kLightSwitchOptionPartMax)
      return platform::Format("A LightSwitch option value or label is longer than %zu characters",
                              kLightSwitchOptionPartMax);
  }
  return std::nullopt;
}

// Byte write of n bytes, least significant first.
void WriteBytes(LightSwitchBlock& block, std::int64_t p, std::int64_t n, std::uint32_t v) {
  // With n = 2 and v = 0x1234 the bytes are 0x34, then 0x12. Here n must not exceed 4, since
  // shifting a 32-bit word by 32 or more is undefined; byteWrite checks that first.
  for (std::int64_t i = 0; i < n; ++i)
    block[static_cast<std::size_t>(p + i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool InBlock(std::int64_t first, std::int64_t count) {
  // A count of 0 is treated as one byte, so the position itself has to lie in the block. The
  // 64-bit arithmetic keeps a large offset from wrapping back into range.
  return first >= 0 && count >= 0 && first + std::max<std::int64_t>(count, 1) <= static_cast<std::int64_t>(kLightSwitchBlockSize);
}

}  // namespace

// Group rows are known by their shape: AddLightSwitchGroupRow leaves the name and value places
// empty. Anything that edits a row must not clear both of them in an option row, or it would be
// handled as a group.
bool IsLightSwitchGroupItem(const LightSwitchRow& row) { return row.SubItem(0).empty() && row.SubItem(1).empty(); }

LightSwitchItem LightSwitchItemFromRow(const LightSwitchRow& row) {
  LightSwitchItem item;
  item.ItemName = row.SubItem(0);
  item.ItemValue = row.SubItem(1);
  item.ValueType = row.SubItem(2);
  item.ByteOffset = row.SubItem(3);
  item.StartBit = row.SubItem(4);
  item.BitCount = row.SubItem(5);
  item.UIType = row.SubItem(6);
  item.OptionCount = row.SubItem(7);
  // The count is read leniently and clamped, so building an item cannot fail; a malformed count is
  // reported later by OptionCountOf. Texts are cut to their limit for the same reason.
  const std::size_t count = std::min(LeadingCount(item.OptionCount), kLightSwitchOptionMax);
  for (std::size_t i = 0; i < count; ++i) item.OptionText[i] = row.SubItem(8 + i).substr(0, kLightSwitchOptionTextMax);
  return item;
}

// The first word found decides, so a text that holds both "check" and "drop" is a check box. The
// comparison is case-sensitive.
int LightSwitchUIType(std::string_view text) {
  if (Contains(text, "check")) return kLightSwitchCheckBox;
  if (Contains(text, "drop")) return kLightSwitchDropDown;
  if (Contains(text, "text")) return kLightSwitchValueEntry;
  return kLightSwitchOther;
}

// The suffix is required: "10h" gives "10", while "10" and "10H" give an empty text, which
// HexDigitsNumber then refuses.
std::string CutAtLetterH(std::string_view text) {
  const std::size_t h = text.find('h');
  return h == std::string_view::npos ? std::string() : std::string(text.substr(0, h));
}

// An option reads value, slash, label: "1h/On" has the value "1h" and the label "On". Without a
// slash there is no value part, while OptionTextAfterSlash returns the whole text as the label.
std::string OptionTextBeforeSlash(std::string_view text) {
  const std::size_t slash = text.find('/');
  return slash == std::string_view::npos ? std::string() : std::string(text.substr(0, slash));
}

std::string OptionTextAfterSlash(std::string_view text) {
  const std::size_t slash = text.find('/');
  // The split is at the first slash, so a label may contain more of them: "1h/A/B" has the label
  // "A/B".
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

// Text after the first "h" is ignored, so a whole option such as "1Fh/On" can be passed in and
// gives 31. LightSwitchRowToConfig relies on this.
std::optional<std::uint32_t> LightSwitchHexNumber(std::string_view text) { return HexDigitsNumber(CutAtLetterH(text)); }

std::optional<std::uint32_t> HexDigitsNumber(std::string_view text) {
  // Eight digits fill the 32-bit word exactly, so the shifts below cannot push a digit out.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const int d = platform::HexDigitValue(c);
    if (d < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  return value;
}

std::optional<std::int32_t> LightSwitchDecimalNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The limit is one above the largest positive value so that "-2147483648" gets through; the
    // check after the sign is applied refuses the same digits without a minus. Testing inside the
    // loop keeps a long run of digits from overflowing the 64-bit value.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// ---------------------------------------------------------------- CRC

namespace {
// The reflected polynomial 0x8005 (0xA001) for one four-bit step.
constexpr std::array<std::uint16_t, 16> MakeCrcTable() {
  std::array<std::uint16_t, 16> t{};
  for (std::uint16_t i = 0; i < 16; ++i) {
    std::uint16_t c = i;
    // For i = 1 the four steps give 0xA001, 0xF001, 0xD801 and 0xCC01, so t[1] is 0xCC01.
    for (int k = 0; k < 4; ++k) c = static_cast<std::uint16_t>((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<std::uint16_t, 16> kCrcTable = MakeCrcTable();
}  // namespace

std::uint16_t Crc16Update(std::uint8_t byte, std::uint16_t crc) {
  // The low half of the byte goes first because the polynomial is reflected; swapping the two
  // steps would give another CRC. Starting from 0, byte 0x01 gives 0xCC01 after the first step and
  // 0xC0C1 after the second.
  crc = static_cast<std::uint16_t>(kCrcTable[(crc ^ byte) & 0x0F] ^ (crc >> 4));
  crc = static_cast<std::uint16_t>(kCrcTable[(crc ^ (byte >> 4)) & 0x0F] ^ (crc >> 4));
  return crc;
}

// A result can be passed as the start for the next piece, so data may be summed in parts. From a
// start of 0, leading zero bytes leave the CRC at 0.
std::uint16_t Crc16Buffer(std::span<const std::uint8_t> data, std::uint16_t start) {
  std::uint16_t crc = start;
  for (std::uint8_t b : data) crc = Crc16Update(b, crc);
  return crc;
}

std::uint16_t Crc16Buffer(std::string_view data, std::uint16_t start) {
  std::uint16_t crc = start;
  for (char c : data) crc = Crc16Update(static_cast<std::uint8_t>(c), crc);
  return crc;
}

std::uint16_t Crc16File(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = platform::ReadFileContents(path, nullptr);
  // An unreadable file and a text whose CRC really is 0 both give 0, so callers cannot tell them
  // apart.
  return bytes ? Crc16Buffer(*bytes, 0) : 0;
}

// The line starts with the prefix at which ParseLightSwitchFile stops reading. It brings its own
// CR LF because it is added after WithCrLf has run.
std::string LightSwitchCrcLine(std::uint16_t textCrc, std::uint16_t blockCrc) {
  return platform::Format("CRC,%04Xh,%04Xh,\r\n", textCrc, blockCrc);
}

bool AppendCrcLine(const std::filesystem::path& path, std::uint16_t blockCrc) {
  const std::uint16_t textCrc = Crc16File(path);
  // The CRC is taken before the line is added, so it covers the text above that line. A value of 0
  // counts as failure here, and nothing is appended.
  if (textCrc == 0) return false;
  return platform::AppendTextFile(path, LightSwitchCrcLine(textCrc, blockCrc)) == 1;
}

// ---------------------------------------------------------------- special items

namespace {

enum class Special { Speed, Width, OutputUart, Thermal, AspmSupport, AspmL11, AspmL12 };

std::optional<Special> SpecialOf(std::string_view name) {
  static constexpr std::pair<std::string_view, Special> kKeys[] = {
      {"Maximum Link Speed", Special::Speed},
      {"Maximum Link Width", Special::Width},
      {"OutputUART", Special::OutputUart},
      {"Thermal throttle", Special::Thermal},
      {"Active State Power Management Support", Special::AspmSupport},
      {"ASPM PM L1.1 Supported", Special::AspmL11},
      {"ASPM PM L1.2 Supported", Special::AspmL12},
  };
  // A key may occur anywhere in the item name, so text around it does no harm. The spelling and
  // case must match, and the first key found decides.
  for (const auto& [key, special] : kKeys)
    if (Contains(name, key)) return special;
  return std::nullopt;
}

}  // namespace

// Gives the configuration's setting in the form of an option's value part. A result of false means
// that the item is not one of the special ones; text is then left untouched.
bool ConfigToLightSwitchValue(std::string_view name, const ConfigRecord& config, std::string& text) {
  const std::optional<Special> special = SpecialOf(name);
  if (!special) return false;
  std::uint32_t value = 0;
  switch (*special) {
    // The index counts from 0 and the option value from 1, so index 2 gives "3h". The casts to
    // unsigned let an index of -1 wrap to 0 here.
    case Special::Speed: value = static_cast<std::uint32_t>(config.PCIeSpeedIndex) + 1; break;
    case Special::Width:
      // Two to the index as one byte: indexes past 7 (and below 0) give 0, never a shift
      // past the word.
      value = config.PCIeLaneIndex >= 0 && config.PCIeLaneIndex < 8 ? (1u << config.PCIeLaneIndex) : 0;
      break;
    case Special::OutputUart: value = config.EnOutputUART; break;
    case Special::Thermal: value = config.EnThermalThrottle; break;
    case Special::AspmSupport: value = static_cast<std::uint32_t>(config.ASPMSupport); break;
    case Special::AspmL11: value = config.ASPM_L1_1; break;
    case Special::AspmL12: value = config.ASPM_L1_2; break;
  }
  text = platform::Format("%xh", value);
  return true;
}

// Carries a special item's chosen option back into the configuration. An item that is not special
// returns true, since there is nothing to carry over; false is kept for a bad option count.
bool LightSwitchRowToConfig(const LightSwitchItem& item, ConfigRecord& config, std::string* error) {
  const std::optional<Special> special = SpecialOf(item.ItemName);
  if (!special) return true;
  const std::optional<std::size_t> count = OptionCountOf(item, error);
  if (!count) return false;
  const std::optional<std::size_t> match = MatchingOption(item, *count);
  // Stores the option's place in the list, not its value, so the order of options in the file has
  // meaning: the third option gives index 2. Without a matching label the field keeps its old
  // number.
  const auto position = [&](std::int32_t& field) {
    if (match) field = static_cast<std::int32_t>(*match);
  };
  // Stores the value part of the option. Unlike position, a label without a match sets the field
  // to 0.
  const auto number = [&](std::uint32_t& field) {
    field = match ? LightSwitchHexNumber(item.OptionText[*match]).value_or(0) : 0;
  };
  switch (*special) {
    case Special::Speed: position(config.PCIeSpeedIndex); break;
    case Special::Width: position(config.PCIeLaneIndex); break;
    case Special::AspmSupport: position(config.ASPMSupport); break;
    case Special::OutputUart: number(config.EnOutputUART); break;
    case Special::Thermal: number(config.EnThermalThrottle); break;
    case Special::AspmL11: number(config.ASPM_L1_1); break;
    case Special::AspmL12: number(config.ASPM_L1_2); break;
  }
  return true;
}

// ---------------------------------------------------------------- reading

bool CheckLightSwitchFileVersion(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = platform::ReadFileContents(path, nullptr);
  // An empty file has to be refused here, because lines.front() below needs at least one line.
  if (!bytes || bytes->empty()) return false;
  const std::vector<std::string> lines = Lines(*bytes);
  const std::vector<std::string> fields = Fields(std::string_view(lines.front()).substr(0, kVersionLineMax));
  return !fields.empty() && fields.front().starts_with(kLightSwitchVersionPrefix);
}

// Fields 1 and 2 of the line go to sub-items 2 and 3, after two empty ones that mark the row as a
// group. Sub-item 3 is also where an option row keeps its byte offset, and ApplyLightSwitchToBin
// reads the group's offset there.
bool AddLightSwitchGroupRow(LightSwitchTable& table, std::string_view line) {
  const std::vector<std::string> fields = Fields(line.substr(0, kLightSwitchKindWindow));
  if (fields.empty()) return false;
  table.rows.push_back({fields[0], {"", "", FieldOrEmpty(fields, 1), FieldOrEmpty(fields, 2)}});
  return true;
}

bool AddLightSwitchOptionRow(LightSwitchTable& table, std::string_view line, const ConfigRecord& config,
                             const SystemIni& settings) {
  const std::vector<std::string> fields = Fields(line);
  if (fields.empty()) return false;
  LightSwitchRow row;
  const std::string name = FieldOrEmpty(fields, 1);
  std::string value;
  // When ShowMostUsedCID is set, a special item takes its value from the configuration in place of
  // the one in the file; other items fall through to the file's value.
  if (settings.ShowMostUsedCID == 0 || !ConfigToLightSwitchValue(name, config, value)) value = FieldOrEmpty(fields, 2);
  row.subItems = {name, value};
  // Shifts fields 3 to 8 to sub-items 2 to 7, the positions from which LightSwitchItemFromRow
  // reads them.
  for (std::size_t i = 3; i <= 8; ++i) row.subItems.push_back(FieldOrEmpty(fields, i));
  const std::size_t count = LeadingCount(FieldOrEmpty(fields, 8));
  std::vector<std::string> options;
  // Missing options are added as empty texts, so the row has as many option places as its count
  // field announces.
  for (std::size_t i = 0; i < count; ++i) options.push_back(FieldOrEmpty(fields, 9 + i));
  row.subItems.insert(row.subItems.end(), options.begin(), options.end());

  const int kind = LightSwitchUIType(FieldOrEmpty(fields, 7));
  // Turns the stored value into the label to show: value "1h" with options "0h/Off" and "1h/On"
  // becomes "On". When no option fits, the raw value stays. MatchingOption later finds the way
  // back through the label.
  if (kind == kLightSwitchCheckBox || kind == kLightSwitchDropDown) {
    for (const std::string& option : options) {
      // Containment, not equality: the first option whose value part occurs anywhere in
      // the value wins (an option without "/" has an empty value part and always does).
      if (Contains(value, OptionTextBeforeSlash(option))) {
        row.subItems[1] = OptionTextAfterSlash(option);
        break;
      }
    }
  }
  table.rows.push_back(std::move(row));
  return true;
}

bool ParseLightSwitchFile(LightSwitchTable& table, const std::filesystem::path& path, const ConfigRecord& config,
                          const SystemIni& settings) {
  const std::optional<std::string> bytes = platform::ReadFileContents(path, nullptr);
  if (!bytes) return false;
  const std::vector<std::string> lines = Lines(*bytes);
  if (lines.empty()) return false;
  const std::vector<std::string> version = Fields(std::string_view(lines[0]).substr(0, kLightSwitchLineMax));
  table.version = version.empty() ? std::string() : version[0];

  bool result = true;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    // Reading ends at the first CRC line. The numbers in it are not compared with anything here,
    // and a save writes a new one.
    if (std::string_view(line).starts_with(kCrcPrefix)) break;
    const bool group = Fields(std::string_view(line).substr(0, kLightSwitchKindWindow)).size() < kGroupFields;
    if (const std::optional<std::string> over = RowOverLimit(line, group)) {
      ShowRowError(path, n + 1, *over);
      result = false;
      // Parsing goes on after a bad row so that one pass reports all of them; the false result
      // still keeps the table from being marked complete.
      continue;
    }
    if (group ? !AddLightSwitchGroupRow(table, line) : !AddLightSwitchOptionRow(table, line, config, settings)) {
      platform::ShowError(group ? "Parsing Big Item String Fail" : "Parsing Sub Item String Fail");
      result = false;
    }
  }
  return result;
}

bool LoadLightSwitchFile(LightSwitchTable& table, const std::filesystem::path& path, const ConfigRecord& config,
                         const SystemIni& settings) {
  // Emptied before the checks, so a load that fails early leaves neither rows of the previous file
  // nor its complete mark behind.
  table.rows.clear();
  table.complete = false;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    platform::ShowError(platform::Format("%s file not found", path.string().c_str()));
    return false;
  }
  if (!CheckLightSwitchFileVersion(path)) {
    platform::ShowError("LightSwitch File version is not correct");
    return false;
  }
  table.complete = ParseLightSwitchFile(table, path, config, settings);
  return table.complete;
}

// ---------------------------------------------------------------- placing

std::optional<std::uint32_t> LightSwitchOptionValue(const LightSwitchItem& item, std::string* error) {
  const std::optional<std::size_t> count = OptionCountOf(item, error);
  if (!count) return std::nullopt;
  const bool hex = IsHexItem(item);
  // A label that matches gives its option's value part: "On" with "1h/On" gives 1. Otherwise the
  // shown text is itself read as the number, which covers rows whose raw value was kept because no
  // option fitted.
  if (const std::optional<std::size_t> match = MatchingOption(item, *count))
    return NumberOf(OptionTextBeforeSlash(item.OptionText[*match]), hex);
  return NumberOf(item.ItemValue, hex);
}

// Places one item in the block, in a way that depends on its value type, its kind of control and
// its bit count. The range checks come before the writes, so a refused number leaves the block as
// it was. The value comes from the chosen option for check boxes and drop-downs, and from the
// shown text for the rest.
bool WriteLightSwitchItemToBin(LightSwitchBlock& block, std::uint32_t groupOffset, const LightSwitchItem& item,
                               std::string* error) {
  std::string reason;
  const auto refuse = [&](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return false;
  };
  const auto outside = [&](std::int64_t at) {
    return refuse(platform::Format("The option lies outside the %zu-byte block (byte %lld)", kLightSwitchBlockSize,
                                   static_cast<long long>(at)));
  };
  // The item's offset is limited to 16 bits and added to the group's in 64 bits, so the sum cannot
  // wrap. An offset without its "h" counts as 0, which puts the item at the start of its group.
  std::int64_t p = std::int64_t{groupOffset} + (LightSwitchHexNumber(item.ByteOffset).value_or(0) & 0xFFFF);
  // Start bit and bit count must be whole numbers for text items too, although a text is placed
  // without regard to its start bit.
  const std::optional<std::int32_t> startBit = WholeNumber(item.StartBit, &reason);
  if (!startBit) return refuse(reason);
  const std::optional<std::int32_t> bitCount = WholeNumber(item.BitCount, &reason);
  if (!bitCount) return refuse(reason);
  std::int64_t s = *startBit;
  const std::int64_t b = *bitCount;
  if (s < 0 || b < 0) return refuse(platform::Format("A negative start bit or bit count (%lld, %lld)",
                                                     static_cast<long long>(s), static_cast<long long>(b)));
  const int kind = LightSwitchUIType(item.UIType);
  const bool hex = IsHexItem(item);
  // A value type that holds both "hex" and "str" is treated as a number.
  const bool text = !hex && Contains(item.ValueType, "str");

  std::uint32_t v = 0;
  if (!text) {
    if (kind == kLightSwitchCheckBox || kind == kLightSwitchDropDown) {
      const std::optional<std::uint32_t> number = LightSwitchOptionValue(item, &reason);
      if (!number) return refuse(reason);
      v = *number;
    } else {
      v = NumberOf(item.ItemValue, hex);
    }
  }

  const auto bitField = [&]() {
    // Start bits past 7 move on to later bytes. With s = 10, b = 2 and v = 1, p grows by 1, s
    // becomes 2, the mask is 0x0C and the byte receives 0x04. Since p and s are captured by
    // reference, the changes hold for the rest of the call.
    p += s / 8;
    s %= 8;
    if (!InBlock(p, 1)) return outside(p);
    // The mask ends at bit 7, so the field is not continued in the next byte.
    const std::int64_t last = std::min<std::int64_t>(s + b - 1, 7);
    std::uint32_t mask = 0;
    for (std::int64_t bit = s; bit <= last; ++bit) mask |= 1u << bit;
    std::uint8_t& byte = block[static_cast<std::size_t>(p)];
    byte = static_cast<std::uint8_t>((byte & ~mask) | (((v & 0xFFu) << s) & 0xFFu));
    return true;
  };
  const auto byteWrite = [&](std::int64_t n) {
    // The value has 32 bits, so a wider field has no source for its upper bytes, and WriteBytes
    // would have to shift too far.
    if (n > 4) return refuse(platform::Format("A number field of %lld bits is wider than 32 bits", static_cast<long long>(b)));
    // The message names the last byte of the field, the one that reaches furthest.
    if (!InBlock(p, n)) return outside(p + std::max<std::int64_t>(n, 1) - 1);
    WriteBytes(block, p, n, v);
    return true;
  };

  if (text) {
    const std::int64_t n = b / 8;
    if (static_cast<std::int64_t>(item.ItemValue.size()) > n)
      return refuse(platform::Format("The text \"%s\" is longer than its field of %lld characters",
                                     item.ItemValue.c_str(), static_cast<long long>(n)));
    if (n > 0 && !InBlock(p, n)) return outside(p + n - 1);
    // The whole field is blanked first so that nothing of a longer earlier text remains: "AB" in a
    // 32-bit field gives 41 42 20 20 in hexadecimal.
    std::fill_n(block.begin() + p, n, static_cast<std::uint8_t>(0x20));
    std::copy(item.ItemValue.begin(), item.ItemValue.end(), block.begin() + p);
    return true;
  }
  if (hex) {
    switch (kind) {
      case kLightSwitchCheckBox: {
        // A check box may not reach into later bytes through its start bit, as bitField allows.
        // Its bit count is not used; one bit is cleared before the value goes in.
        if (s > 7) return refuse(platform::Format("A check box's start bit %lld lies outside its byte", static_cast<long long>(s)));
        if (!InBlock(p, 1)) return outside(p);
        std::uint8_t& byte = block[static_cast<std::size_t>(p)];
        byte = static_cast<std::uint8_t>((byte & ~(1u << s)) | (((v & 0xFFu) << s) & 0xFFu));
        return true;
      }
      case kLightSwitchDropDown: return bitField();
      case kLightSwitchValueEntry:
        if (b < 8) return bitField();
        // From 8 bits on, the start bit counts in whole bytes and the width is rounded up: 12 bits
        // from bit 8 are written as 2 bytes, one byte further on.
        if (s >= 8) p += s / 8;
        return byteWrite((b + 7) / 8);
      default: return true;  // a kind no dialog serves places nothing
    }
  }
  // Numbers that are not hexadecimal are placed by width alone, whatever the kind of control: 4
  // bits go through bitField, 16 bits are written as 2 bytes.
  if (b < 8) return bitField();
  return byteWrite(b / 8);
}

// ---------------------------------------------------------------- writing

namespace {

// Text-mode output: every line end is CR LF, also a line end carried inside a field.
std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // The text passed in must use bare LF line ends; a CR already in front of one would be
    // doubled.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Builds the file text that the reader can take back, and collects the special items' settings on
// the way. The columns written here have to stay in the order in which AddLightSwitchOptionRow
// reads them.
std::optional<std::string> LightSwitchCsvText(const LightSwitchTable& table, ConfigRecord& config, std::string* error) {
  // Settings gather in a copy, so an error in a late row does not leave config half updated.
  ConfigRecord copied = config;
  std::string text = table.version + ",,,\n";
  for (const LightSwitchRow& row : table.rows) {
    if (IsLightSwitchGroupItem(row)) {
      text += row.caption + "," + row.SubItem(2) + "," + row.SubItem(3) + ",\n";
      continue;
    }
    const LightSwitchItem item = LightSwitchItemFromRow(row);
    std::string reason;
    const std::optional<std::size_t> count = OptionCountOf(item, &reason);
    std::string value;
    if (count && LightSwitchUIType(item.UIType) == kLightSwitchValueEntry) {
      // A typed-in value is written back as it stands, while a check box or drop-down shows a
      // label that has to be turned back into its number: "On" from "1h/On" is written as "1h" for
      // a hexadecimal item.
      value = item.ItemValue;
    } else if (count) {
      const std::uint32_t v = LightSwitchOptionValue(item).value_or(0);
      value = IsHexItem(item) ? platform::Format("%Xh", v) : platform::Format("%d", static_cast<std::int32_t>(v));
    }
    // The count is tested first, so LightSwitchRowToConfig does not run on an item whose count has
    // already failed, and reason still holds that first error.
    if (!count || !LightSwitchRowToConfig(item, copied, &reason)) {
      if (error != nullptr) *error = reason + "\r\nLightSwitch item \"" + item.ItemName + "\"";
      return std::nullopt;
    }
    // The leading "1" fills field 0, which the reader skips for option rows; without it each
    // column would shift by one.
    text += "1," + item.ItemName + "," + value + ",";
    for (const std::string* field : {&item.ValueType, &item.ByteOffset, &item.StartBit, &item.BitCount, &item.UIType,
                                     &item.OptionCount})
      text += *field + ",";
    for (std::size_t i = 0; i < *count; ++i) text += item.OptionText[i] + ",";
    text += "\n";
  }
  config = copied;
  return WithCrLf(text);
}

bool SaveLightSwitchCSVFile(const LightSwitchTable& table, const std::filesystem::path& path, std::uint16_t blockCrc,
                            ConfigRecord& config) {
  ConfigRecord copied = config;
  std::string error;
  std::optional<std::string> text = LightSwitchCsvText(table, copied, &error);
  if (!text) {
    platform::ShowError(error);
    return false;
  }
  // The CRC is taken over the finished text with its CR LF line ends and before its own line is
  // added, so it matches the bytes that precede that line in the file.
  const std::uint16_t textCrc = Crc16Buffer(*text, 0);
  if (textCrc != 0) *text += LightSwitchCrcLine(textCrc, blockCrc);
  if (platform::WriteBinaryFile(path, text->data(), text->size()) != 1) {
    platform::ShowError(platform::Format(
        "%s Cannot Access!\r\nMaybe you open this file, please close it and try again", path.string().c_str()));
    return false;
  }
  // The caller's settings change once the file is written; a failed write leaves them as they
  // were.
  config = copied;
  // Without a CRC line the file is still complete in its rows, so the box is shown but the save
  // counts as done.
  if (textCrc == 0) platform::ShowError("Insert CRC to file Fail");
  return true;
}

std::filesystem::path LightSwitchBlockPath() {
  return platform::ResolvePathIgnoreCase(platform::ProgramFolder(), kBlockRelative);
}

bool ApplyLightSwitchToBin(const LightSwitchTable& table, const std::filesystem::path& csvPath,
                           const std::filesystem::path& blockPath, ConfigRecord& config) {
  LightSwitchBlock block{};
  // The present block is loaded first because the items change just their own bits and bytes; the
  // rest has to go back as it was read.
  if (platform::ReadWholeFile(blockPath, block.data(), block.size()) < 0) {
    platform::ShowError(platform::Format("Cannot Open %s", blockPath.string().c_str()));
    return false;
  }
  // Saving from a table with skipped rows would drop those lines from the CSV file for good.
  if (!table.complete) {
    platform::ShowError(platform::Format(
        "The LightSwitch options of %s were not read whole; neither it nor %s is written", csvPath.string().c_str(),
        blockPath.string().c_str()));
    return false;
  }
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const LightSwitchRow& row = table.rows[i];
    if (IsLightSwitchGroupItem(row)) {
      // A group's offset holds for the option rows below it until the next group. A group row
      // without a readable offset, such as one made from a blank line, keeps the offset already in
      // force.
      group = LightSwitchHexNumber(row.SubItem(3)).value_or(group);
      continue;
    }
    const LightSwitchItem item = LightSwitchItemFromRow(row);
    std::string error;
    // One item that cannot be placed ends the run before either file is written, since so far the
    // changes exist in memory alone.
    if (!WriteLightSwitchItemToBin(block, group, item, &error)) {
      // A table read whole holds one row for every line after the version line, so the
      // operator is sent to the line to mend.
      ShowRowError(csvPath, i + 2, error + "\r\nLightSwitch item \"" + item.ItemName + "\"");
      return false;
    }
  }
  // Taken after the last item is in place, because the CRC line of the CSV file carries it as its
  // second number.
  const std::uint16_t blockCrc = Crc16Buffer(block, 0);
  SaveLightSwitchCSVFile(table, csvPath, blockCrc, config);
  if (platform::WriteBinaryFile(blockPath, block.data(), block.size()) != 1) {
    platform::ShowError(platform::Format("Cannot Write %s", blockPath.string().c_str()));
    return false;
  }
  return true;
}

}  // namespace vorlane::config
