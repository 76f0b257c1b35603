/*
 * Turns one option's record into what its dialogs offer, and the operator's answer back into a
 * value text. For a value entry, LightSwitchBitCount supplies the width, LightSwitchEntryRuleFor
 * the limits and starting text, CheckLightSwitchEntry the verdict and LightSwitchEntryValue the
 * result. Check boxes and drop-downs need no such check and build their value from the tick or the
 * position. LightSwitchShownValue then maps a value to the text of the row. Nothing here keeps
 * state or changes the item.
 */
#include "config/LightSwitchEdit.h"

#include <algorithm>
#include <limits>

#include "platform/Text.h"

namespace vorlane::config {
namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// b / 8 rounded up; 0 for no bits or fewer.
int BytesOf(int bits) { return bits <= 0 ? 0 : (bits + 7) / 8; }

// Sixteen digits fill 64 bits exactly, so the length test alone keeps the shift from losing high
// bits. Leading zeros count towards the sixteen.
std::optional<std::uint64_t> HexNumber64(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int d = platform::HexDigitValue(c);
    if (d < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(d);
  }
  return value;
}

// A signed 64-bit decimal number, taken as its unsigned 64-bit pattern: a negative number
// compares above every bound.
std::optional<std::uint64_t> DecimalNumber64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude may reach 2^63 for a negative number but only 2^63 - 1 for a positive one, as in
  // a signed 64-bit integer.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::int64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never overflows. With the positive limit
    // 9223372036854775807, the number 922337203685477580 may still take a 7; for an 8 the quotient
    // drops to 922337203685477579 and the text is refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Negation in unsigned arithmetic, which also holds for 2^63: "-1" becomes 18446744073709551615.
  return negative ? ~value + 1 : value;
}

}  // namespace

LightSwitchValueKind LightSwitchValueKindOf(std::string_view valueType) {
  if (Contains(valueType, "hex")) return LightSwitchValueKind::Hex;
  if (Contains(valueType, "str")) return LightSwitchValueKind::String;
  return LightSwitchValueKind::Decimal;
}

std::string LightSwitchConversionError(std::string_view text) {
  // A string_view need not end in a zero byte, so the precision passes its length.
  return platform::Format("'%.*s' is not a valid integer value", static_cast<int>(text.size()), text.data());
}

std::optional<std::size_t> LightSwitchOptionCount(const LightSwitchItem& item, std::string* error) {
  const std::optional<std::int32_t> n = LightSwitchDecimalNumber(item.OptionCount);
  if (!n) {
    if (error != nullptr) *error = LightSwitchConversionError(item.OptionCount);
    return std::nullopt;
  }
  if (*n < 0 || static_cast<std::size_t>(*n) > kLightSwitchOptionMax) {
    if (error != nullptr)
      *error = platform::Format("The option count %d of \"%s\" lies outside 0 to %zu", *n, item.ItemName.c_str(),
                                kLightSwitchOptionMax);
    return std::nullopt;
  }
  return static_cast<std::size_t>(*n);
}

// The width is not range-checked: zero and negative numbers pass, and the functions taking `bits`
// give them 0 digits or 0 bytes.
std::optional<int> LightSwitchBitCount(const LightSwitchItem& item, std::string* error) {
  const std::optional<std::int32_t> n = LightSwitchDecimalNumber(item.BitCount);
  if (!n && error != nullptr) *error = LightSwitchConversionError(item.BitCount);
  return n;
}

// ---------------------------------------------------------------- value entry

int LightSwitchHexDigits(int bits) {
  if (bits <= 0) return 0;
  const int rest = bits % 8;
  // 12 bits give 2 * 1 + 1 = 3 digits, 13 bits give 2 * 1 + 2 = 4.
  return 2 * (bits / 8) + (rest == 0 ? 0 : rest <= 4 ? 1 : 2);
}

LightSwitchEntryRule LightSwitchEntryRuleFor(const LightSwitchItem& item, int bits) {
  LightSwitchEntryRule rule;
  rule.kind = LightSwitchValueKindOf(item.ValueType);
  switch (rule.kind) {
    case LightSwitchValueKind::Hex:
      rule.maxLength = LightSwitchHexDigits(bits);
      rule.limitText = std::to_string(rule.maxLength);
      rule.initial = CutAtLetterH(item.ItemValue);
      break;
    case LightSwitchValueKind::String:
      rule.maxLength = BytesOf(bits);
      rule.limitText = std::to_string(rule.maxLength);
      rule.typeText = "String";
      rule.initial = item.ItemValue;
      break;
    case LightSwitchValueKind::Decimal: {
      struct Limit {
        int length;
        const char* text;
      };
      static constexpr Limit kLimits[] = {{3, "0~255"}, {5, "0~65535"}, {8, "0~16777215"}, {10, "0~4294967295"}};
      const int n = BytesOf(bits);
      // Outside 1 to 4 bytes the length stays 0 and the limit text empty. The table goes by whole
      // bytes, so 12 bits count as 2 and allow five digits.
      if (n >= 1 && n <= 4) {
        rule.maxLength = kLimits[n - 1].length;
        rule.limitText = kLimits[n - 1].text;
      }
      rule.typeText = "Decimal";
      rule.initial = item.ItemValue;
      break;
    }
  }
  return rule;
}

LightSwitchEntryCheck CheckLightSwitchEntry(std::string_view entry, LightSwitchValueKind kind, int bits) {
  if (entry.empty()) return LightSwitchEntryCheck::Empty;
  // Widths above 64 return before parsing because their entries can be longer than HexNumber64
  // accepts: 72 bits allow 18 hex digits.
  if (kind == LightSwitchValueKind::String || bits > 64) return LightSwitchEntryCheck::Fits;
  const std::optional<std::uint64_t> value =
      kind == LightSwitchValueKind::Hex ? HexNumber64(entry) : DecimalNumber64(entry);
  if (!value) return LightSwitchEntryCheck::NotANumber;
  if (bits < 0) return LightSwitchEntryCheck::Over;
  // Shifting a 64-bit one by 64 is undefined, so the full width is answered separately. Below it,
  // 8 bits accept 255 and refuse 256, and 0 bits accept only 0.
  if (bits == 64) return LightSwitchEntryCheck::Fits;
  return *value < (std::uint64_t{1} << bits) ? LightSwitchEntryCheck::Fits : LightSwitchEntryCheck::Over;
}

std::string LightSwitchEntryValue(std::string_view entry, LightSwitchValueKind kind) {
  std::string value(entry);
  if (kind == LightSwitchValueKind::Hex) value += 'h';
  return value;
}

// ---------------------------------------------------------------- check box and drop-down

bool LightSwitchCheckBoxTicked(const LightSwitchItem& item) { return Contains(item.ItemValue, "Enable"); }

std::string LightSwitchCheckBoxValue(const LightSwitchItem& item, bool ticked) {
  const bool hex = LightSwitchValueKindOf(item.ValueType) == LightSwitchValueKind::Hex;
  return std::string(ticked ? "1" : "0") + (hex ? "h" : "");
}

std::vector<std::string> LightSwitchDropDownLabels(const LightSwitchItem& item, std::size_t count) {
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < count && i < kLightSwitchOptionMax; ++i)
    labels.push_back(OptionTextAfterSlash(item.OptionText[i]));
  return labels;
}

int LightSwitchDropDownPreselect(const LightSwitchItem& item, std::size_t count) {
  if (count == 0) return -1;
  // The search runs opposite to the one in LightSwitchShownValue: here the option text must
  // contain the value, so the value may be either side of the slash. Both "1" and "On" find
  // "1/On", and the first match wins.
  for (std::size_t i = 0; i < count && i < kLightSwitchOptionMax; ++i)
    if (Contains(item.OptionText[i], item.ItemValue)) return static_cast<int>(i);
  return 0;
}

std::optional<std::string> LightSwitchDropDownValue(const LightSwitchItem& item, std::size_t count, int position) {
  if (position < 0 || static_cast<std::size_t>(position) >= count ||
      static_cast<std::size_t>(position) >= kLightSwitchOptionMax)
    return std::nullopt;
  // Hex options are known by position, not by their text: position 10 gives "ah", which
  // LightSwitchShownValue reads back as index 10.
  if (LightSwitchValueKindOf(item.ValueType) == LightSwitchValueKind::Hex) return platform::Format("%xh", position);
  return OptionTextBeforeSlash(item.OptionText[static_cast<std::size_t>(position)]);
}

// ---------------------------------------------------------------- the row

std::string LightSwitchShownValue(const LightSwitchItem& item, std::size_t count) {
  // Keeps every index into OptionText below within the row's limit, whatever count is passed.
  count = std::min(count, kLightSwitchOptionMax);
  const int kind = LightSwitchUIType(item.UIType);
  const bool hex = LightSwitchValueKindOf(item.ValueType) == LightSwitchValueKind::Hex;
  if (kind == kLightSwitchDropDown && hex) {
    const std::optional<std::uint32_t> position = LightSwitchHexNumber(item.ItemValue);
    if (position && *position < count) return OptionTextAfterSlash(item.OptionText[*position]);
    return item.ItemValue;
  }
  // A hex check box comes here too: "1h" contains the value part "1" of "1/Enable", so the row
  // shows "Enable", the word LightSwitchCheckBoxTicked looks for.
  if (kind == kLightSwitchCheckBox || kind == kLightSwitchDropDown) {
    for (std::size_t i = 0; i < count; ++i)
      if (Contains(item.ItemValue, OptionTextBeforeSlash(item.OptionText[i])))
        return OptionTextAfterSlash(item.OptionText[i]);
  }
  return item.ItemValue;
}

}  // namespace vorlane::config
