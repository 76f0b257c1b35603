/*
 * Tests the rules for editing one light switch item, whose fields are all text: what an entry
 * accepts, which option a control starts on, what value it returns and what the row then shows.
 * Options have the form "value/label", and the tests follow both halves: the label is shown, while
 * the value part may be returned. Item() builds the input, and the tests call the rules directly
 * without shared state.
 */
#include "config/LightSwitchEdit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane::config {
namespace {

// The option count is taken from the options given, so it is valid at first; a test that needs a
// bad count overwrites the field afterwards.
LightSwitchItem Item(std::string value, std::string type, std::string bits, std::string ui,
                     std::vector<std::string> options = {}) {
  LightSwitchItem item;
  item.ItemName = "Item";
  item.ItemValue = std::move(value);
  item.ValueType = std::move(type);
  item.ByteOffset = "0h";
  item.StartBit = "0";
  item.BitCount = std::move(bits);
  item.UIType = std::move(ui);
  item.OptionCount = std::to_string(options.size());
  for (std::size_t i = 0; i < options.size(); ++i) item.OptionText[i] = options[i];
  return item;
}

TEST(LightSwitchEdit, EntryRuleFollowsTheBitCountAndValueType) {
  struct Case {
    const char* type;
    int bits;
    const char* value;
    int maxLength;
    const char* limitText;
    const char* typeText;
    const char* initial;
  };
  // Hexadecimal lengths are the bits divided by four and rounded up, so 13 bits allow 4 digits.
  // Strings get one character per started byte: 12 bits allow 2. Decimal limits also go by whole
  // bytes: 9 bits make two bytes, hence "0~65535" and 5 digits. Zero bits or more than four bytes
  // give length 0 and no limit text.
  const Case cases[] = {
      {"hex", 12, "ABCh", 3, "3", "", "ABC"},
      {"hex", 13, "1h", 4, "4", "", "1"},
      {"hex", 5, "1Fh", 2, "2", "", "1F"},
      {"hex", 8, "FF", 2, "2", "", ""},  // no "h": nothing before it
      {"hex", 32, "0h", 8, "8", "", "0"},
      {"str", 12, "AB", 2, "2", "String", "AB"},
      {"string", 64, "ABCDEFGH", 8, "8", "String", "ABCDEFGH"},
      {"dec", 9, "300", 5, "0~65535", "Decimal", "300"},
      {"dec", 8, "1", 3, "0~255", "Decimal", "1"},
      {"dec", 24, "1", 8, "0~16777215", "Decimal", "1"},
      {"dec", 32, "1", 10, "0~4294967295", "Decimal", "1"},
      {"dec", 40, "1", 0, "", "Decimal", "1"},  // five bytes: no limit
      {"dec", 0, "1", 0, "", "Decimal", "1"},
  };
  for (const Case& c : cases) {
    // The item's own bit count is "0" in every case, so the rule must come from the count passed
    // beside it.
    const LightSwitchEntryRule rule = LightSwitchEntryRuleFor(Item(c.value, c.type, "0", "text"), c.bits);
    EXPECT_EQ(rule.maxLength, c.maxLength) << c.type << " " << c.bits;
    EXPECT_EQ(rule.limitText, c.limitText) << c.type << " " << c.bits;
    EXPECT_EQ(rule.typeText, c.typeText) << c.type << " " << c.bits;
    EXPECT_EQ(rule.initial, c.initial) << c.type << " " << c.bits;
  }
}

TEST(LightSwitchEdit, TheRangeFollowsTheBitCountNotTheShownLimit) {
  using K = LightSwitchValueKind;
  using C = LightSwitchEntryCheck;
  struct Case {
    const char* entry;
    K kind;
    int bits;
    C expected;
  };
  // The exact bits count here: 5 bits end at 1F, so "20" is over although two digits may be typed,
  // and 4096 is over in 12 bits although the shown limit is 65535. Strings are checked only for
  // being empty. With zero bits just 0 fits, and with a negative count not even that.
  const Case cases[] = {
      {"20", K::Hex, 5, C::Over},
      {"1F", K::Hex, 5, C::Fits},
      {"1f", K::Hex, 5, C::Fits},
      {"4096", K::Decimal, 12, C::Over},
      {"4095", K::Decimal, 12, C::Fits},
      {"", K::Decimal, 12, C::Empty},
      {"", K::String, 12, C::Empty},
      {"anything at all", K::String, 8, C::Fits},
      {"12x", K::Decimal, 12, C::NotANumber},  // pasted text
      {"G1", K::Hex, 8, C::NotANumber},
      {"99999999999999999999", K::Decimal, 70, C::Fits},  // above 64 bits nothing is checked
      {"FFFFFFFFFFFFFFFF", K::Hex, 64, C::Fits},
      {"18446744073709551615", K::Decimal, 64, C::NotANumber},  // beyond a signed 64-bit number
      {"9223372036854775807", K::Decimal, 63, C::Fits},
      {"-1", K::Decimal, 16, C::Over},  // a negative number compares above every bound
      {"0", K::Decimal, 0, C::Fits},
      {"1", K::Decimal, 0, C::Over},
      {"0", K::Hex, -1, C::Over},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckLightSwitchEntry(c.entry, c.kind, c.bits), c.expected) << c.entry << " in " << c.bits << " bits";
  // Only hexadecimal entries get the "h" back that the entry field leaves out.
  EXPECT_EQ(LightSwitchEntryValue("1A", K::Hex), "1Ah");
  EXPECT_EQ(LightSwitchEntryValue("1A", K::String), "1A");
  EXPECT_EQ(LightSwitchConversionError("12x"), "'12x' is not a valid integer value");
}

TEST(LightSwitchEdit, CountsMustBeWholeNumbers) {
  LightSwitchItem item = Item("1", "dec", "x8", "text");
  std::string error;
  EXPECT_FALSE(LightSwitchBitCount(item, &error));
  EXPECT_EQ(error, "'x8' is not a valid integer value");
  item.OptionCount = "2a";
  EXPECT_FALSE(LightSwitchOptionCount(item, &error));
  EXPECT_EQ(error, "'2a' is not a valid integer value");
  // 33 is a whole number but one more than the 32 options allowed, so it is refused too.
  item.OptionCount = "33";
  EXPECT_FALSE(LightSwitchOptionCount(item, &error));
  item.OptionCount = "32";
  EXPECT_EQ(LightSwitchOptionCount(item), 32u);
}

TEST(LightSwitchEdit, DropDownPreselectsByContainmentAndReturnsPositionOrValuePart) {
  // The value "x4" occurs in the third option, so position 2 is preselected. A hexadecimal
  // drop-down returns the position and not the value part: choosing that option gives "2h"
  // although its text says "4h". A decimal one returns the value part.
  const LightSwitchItem hex = Item("x4", "hex", "3", "drop", {"1h/x1", "2h/x2", "4h/x4"});
  EXPECT_EQ(LightSwitchDropDownLabels(hex, 3), (std::vector<std::string>{"x1", "x2", "x4"}));
  EXPECT_EQ(LightSwitchDropDownPreselect(hex, 3), 2);
  EXPECT_EQ(LightSwitchDropDownValue(hex, 3, 1), "1h");
  EXPECT_EQ(LightSwitchDropDownValue(hex, 3, 2), "2h");
  EXPECT_FALSE(LightSwitchDropDownValue(hex, 3, 3));
  EXPECT_FALSE(LightSwitchDropDownValue(hex, 3, -1));

  const LightSwitchItem dec = Item("Off", "dec", "1", "drop", {"0/Off", "1/On"});
  EXPECT_EQ(LightSwitchDropDownPreselect(dec, 2), 0);
  EXPECT_EQ(LightSwitchDropDownValue(dec, 2, 1), "1");
  // Without a match the first option is preselected; only an empty list gives -1.
  EXPECT_EQ(LightSwitchDropDownPreselect(Item("None", "dec", "1", "drop", {"0/Off", "1/On"}), 2), 0);
  EXPECT_EQ(LightSwitchDropDownPreselect(Item("x", "dec", "1", "drop"), 0), -1);

  // A position of 26 entries prints in lower-case hex.
  std::vector<std::string> many;
  for (int i = 0; i < 27; ++i) many.push_back(std::to_string(i) + "h/L" + std::to_string(i));
  EXPECT_EQ(LightSwitchDropDownValue(Item("L0", "hex", "8", "drop", many), 27, 26), "1ah");
}

TEST(LightSwitchEdit, CheckBoxTicksOnEnableAndReturnsOneOrZero) {
  // "Enable" must match by case. The value returned depends only on the tick and on the type, with
  // "h" added just for hexadecimal.
  EXPECT_FALSE(LightSwitchCheckBoxTicked(Item("Disable", "hex", "1", "check")));
  EXPECT_TRUE(LightSwitchCheckBoxTicked(Item("Enable", "hex", "1", "check")));
  EXPECT_FALSE(LightSwitchCheckBoxTicked(Item("enable", "hex", "1", "check")));
  EXPECT_EQ(LightSwitchCheckBoxValue(Item("", "hex", "1", "check"), true), "1h");
  EXPECT_EQ(LightSwitchCheckBoxValue(Item("", "hex", "1", "check"), false), "0h");
  EXPECT_EQ(LightSwitchCheckBoxValue(Item("", "dec", "1", "check"), true), "1");
  EXPECT_EQ(LightSwitchCheckBoxValue(Item("", "str", "1", "check"), false), "0");
}

TEST(LightSwitchEdit, TheRowShowsTheLabelOfTheReturnedValue) {
  struct Case {
    const char* what;
    LightSwitchItem item;
    const char* shown;
  };
  // A hexadecimal drop-down reads the value as a position, so "1h" shows "x2" although the first
  // option has "1h" as its value part. Values that lead to no option are shown as they are. An
  // option without a slash has an empty value part, which occurs in every value and therefore wins
  // over later options.
  const Case cases[] = {
      {"check box: first option whose value part occurs in the value",
       Item("1h", "hex", "1", "check", {"0h/Disable", "1h/Enable"}), "Enable"},
      {"check box: none occurs", Item("7h", "hex", "1", "check", {"0h/Disable", "1h/Enable"}), "7h"},
      {"check box: an option without a slash always occurs", Item("0h", "hex", "1", "check", {"Plain", "0h/Off"}),
       "Plain"},
      {"hex drop-down: the position", Item("1h", "hex", "3", "drop", {"1h/x1", "2h/x2", "4h/x4"}), "x2"},
      {"hex drop-down: a position beyond the options", Item("5h", "hex", "3", "drop", {"1h/x1", "2h/x2"}), "5h"},
      {"hex drop-down: no position", Item("x4", "hex", "3", "drop", {"1h/x1", "2h/x2"}), "x4"},
      {"decimal drop-down: as check box", Item("1", "dec", "1", "drop", {"0/Off", "1/On"}), "On"},
      {"value entry", Item("1Ah", "hex", "8", "text", {}), "1Ah"},
      {"other kind", Item("5", "dec", "8", "slider", {"5/Five"}), "5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LightSwitchShownValue(c.item, *LightSwitchOptionCount(c.item)), c.shown) << c.what;
}

}  // namespace
}  // namespace vorlane::config
