#pragma once

// Editing one LightSwitch option: what the three option dialogs of the LightSwitch page
// show for an option, which value each returns, and how the page shows the returned
// value in its row. The dialogs and the page are thin widgets over these functions.
//
// A dialog returns a value text that is not always the text shown in the row:
//   check box   hex: "1h" / "0h"; other types: "1" / "0"
//   drop-down   hex: the chosen position as "%xh"; other types: the chosen option's value part
//   value entry hex: the entered digits and "h"; other types: the entry as typed
// and the row then shows the label that belongs to the value (LightSwitchShownValue).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/LightSwitch.h"

namespace vorlane::config {

// How an option's value type reads: "hex" anywhere in it, else "str", else decimal.
enum class LightSwitchValueKind { Hex, String, Decimal };
LightSwitchValueKind LightSwitchValueKindOf(std::string_view valueType);

// The option count and the bit count as whole numbers ("'x' is not a valid integer
// value" otherwise). An option count outside 0 to 32 is refused too: the row holds no
// more option texts than that.
std::optional<std::size_t> LightSwitchOptionCount(const LightSwitchItem& item, std::string* error = nullptr);
std::optional<int> LightSwitchBitCount(const LightSwitchItem& item, std::string* error = nullptr);

// ---------------------------------------------------------------- value entry

// What the value-entry dialog shows for an option of b bits.
struct LightSwitchEntryRule {
  LightSwitchValueKind kind = LightSwitchValueKind::Decimal;
  int maxLength = 0;       // characters the operator may type; 0: no limit
  std::string limitText;   // Label_MaxInputLength
  std::string typeText;    // Label_InputType ("String", "Decimal"; empty for hex)
  std::string initial;     // the entry's text at the show
};
// Hex: the hex digits of b bits (2 per whole byte, 1 more for 1 to 4 bits left over, 2
// for 5 to 7); string: b / 8 rounded up; decimal: by n = b / 8 rounded up, 3, 5, 8 or 10
// digits for n = 1 to 4 with "0~255" ... "0~4294967295", no limit otherwise.
LightSwitchEntryRule LightSwitchEntryRuleFor(const LightSwitchItem& item, int bits);
int LightSwitchHexDigits(int bits);

enum class LightSwitchEntryCheck { Fits, Empty, Over, NotANumber };
// The Save check of the value entry: an empty entry; a string always fits; otherwise
// the entry as a 64-bit number (hex digits, or decimal with an optional sign) must lie
// below 2 to the power of b, compared unsigned (every 64-bit number fits 64 bits or
// more; no number fits fewer than 0).
LightSwitchEntryCheck CheckLightSwitchEntry(std::string_view entry, LightSwitchValueKind kind, int bits);
// "'<entry>' is not a valid integer value".
std::string LightSwitchConversionError(std::string_view text);
// The value the entry returns: the entry and "h" for hex, the entry as typed otherwise.
std::string LightSwitchEntryValue(std::string_view entry, LightSwitchValueKind kind);

// ---------------------------------------------------------------- check box and drop-down

// The box is ticked exactly when the value contains "Enable" (case-sensitive).
bool LightSwitchCheckBoxTicked(const LightSwitchItem& item);
std::string LightSwitchCheckBoxValue(const LightSwitchItem& item, bool ticked);

// The labels of the first `count` option texts, in order.
std::vector<std::string> LightSwitchDropDownLabels(const LightSwitchItem& item, std::size_t count);
// The first option whose whole text contains the value, else 0 (-1 for no options).
int LightSwitchDropDownPreselect(const LightSwitchItem& item, std::size_t count);
// The value for the option at `position` (below `count`): hex "%xh" of the position,
// other types the option's value part. Nothing for a position outside the options.
std::optional<std::string> LightSwitchDropDownValue(const LightSwitchItem& item, std::size_t count, int position);

// ---------------------------------------------------------------- the row

// The text the row shows once a dialog has left `item.ItemValue`:
//  check box, and drop-down of a type other than hex: the label of the first option whose
//  value part occurs within the value (an option without "/" always does);
//  drop-down of hex type: the label of the option at the position the value's hex
//  number gives (the value itself when that is no position among the options);
//  value entry and any other kind: the value.
std::string LightSwitchShownValue(const LightSwitchItem& item, std::size_t count);

}  // namespace vorlane::config
