/*
 * Checks small parsing, packing, searching and key-filter functions, mostly through tables of
 * inputs and expected results. The tables dwell on the edges: a limit reached, a number too large,
 * an empty text, a count of zero or less. Searches give an index or -1, and the parsers each have
 * their own answer for text they cannot use: ParseHex gives 0, while ParseDecimal and
 * PortIndexFromComboText give -1. The functions share no state, so the tests can run in any order.
 */
#include "platform/TextParsing.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlane::platform {
namespace {

// Leaves out the literal's closing zero, so size() is the number of characters written.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// ---------------------------------------------------------------- parsing and conversion

struct ParseHexCase {
  std::string text;
  // The most characters that are read; the text may end sooner.
  std::size_t limit;
  std::uint32_t expected;
};

TEST(ParseHexTest, ReadsHexDigitsSkippingAnXWhileTheValueIsZero) {
  // Reading stops at the first character that does not fit: "1x2" gives 1, but in "00x5" the value
  // is still zero at the x, which is skipped. Nine digits push the first one out of the 32 bits,
  // so "123456789" gives 0x23456789. The last text is written in two pieces because "\02" would be
  // a single octal byte.
  const ParseHexCase cases[] = {
      {"0x1f", 64, 31},         {"1x2", 64, 1},          {"", 64, 0},
      {"0X10", 64, 16},         {"FFff", 64, 0xFFFF},    {"12345678", 4, 0x1234},
      {"7fz9", 64, 0x7F},       {"xx5", 64, 5},          {"00x5", 64, 5},
      {"0x", 64, 0},            {"abc", 0, 0},           {"123456789", 64, 0x23456789},
      {"12 3", 64, 0x12},       {std::string("1\0" "2", 3), 64, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHex(c.text, c.limit), c.expected) << '"' << c.text << "\" limit " << c.limit;
}

TEST(ParseDecimalTest, NeedsALeadingDigitAndSkipsBlanksOnlyWhileTheValueIsZero) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::int32_t expected;
  };
  // The first character decides: " 12" gives -1, while "0 12" has its digit and skips the blank
  // because the value is still 0, giving 12. In "1 2" the value is already 1, so the blank ends
  // it. 4294967306 is 2^32 + 10 and would come out as 10 if it wrapped.
  const Case cases[] = {
      {" 12", 64, -1}, {"0 12", 64, 12}, {"", 64, -1},    {"x1", 64, -1}, {"42abc", 64, 42},
      {"1234", 2, 12}, {"1 2", 64, 1},   {"007", 64, 7},  {"9", 64, 9},   {"-5", 64, -1},
      // Too long for the result: the largest value, never a wrapped small or negative one.
      {"2147483647", 64, 2147483647}, {"2147483648", 64, 2147483647}, {"4294967306", 64, 2147483647},
      {"99999999999999999999", 64, 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text, c.limit), c.expected) << '"' << c.text << "\" limit " << c.limit;
}

TEST(HexPairToByteTest, CountsLettersOfEitherCaseAsTheirHexValue) {
  struct Case {
    char high, low;
    int expected;
  };
  // "7f" is 127 like "7F": the same offset typed in two cases must compare equal.
  const Case cases[] = {
      {'7', 'F', 127}, {'7', 'f', 127}, {'A', '0', 160}, {'a', '0', 160}, {'f', 'f', 255},
      {'F', 'F', 255}, {'0', '0', 0},   {'9', '9', 153}, {'-', '5', 5},   {'#', ' ', 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HexPairToByte(c.high, c.low), c.expected) << c.high << c.low;
}

TEST(PackBytesTest, PutsTheHighByteFirst) {
  // Checked while compiling, which also keeps PackBytes usable in constant expressions.
  static_assert(PackBytes(0x12, 0x34) == 0x1234);
  static_assert(PackBytes(0xFF, 0x00) == 0xFF00);
}

TEST(PortIndexFromComboTextTest, CountsFromOneOnlyOnTheTwelvePortTester) {
  struct Case {
    std::string text;
    int portCount;
    int expected;
  };
  // With a count of 12 the number in the text is lowered by one, so "Port 3" gives 2; with 8 it is
  // taken as it is. 4294967299 is 2^32 + 3 and must not turn into port 3. Leading zeros do not
  // make a number too large, however many there are.
  const Case cases[] = {
      {"Port 3", 12, 2}, {"Port 3", 8, 3}, {"Port 12", 12, 11}, {"Port 1", 12, 0}, {"Port 0", 8, 0},
      // Entries that are not "Port <n>" select no port instead of failing.
      {"Port x", 12, -1}, {"Port ", 12, -1}, {"", 12, -1}, {"Port 3a", 12, -1}, {"Port", 8, -1},
      // Decimal only: no sign, no hexadecimal.
      {"Port -1", 8, -1}, {"Port -1", 12, -1}, {"Port +3", 8, -1}, {"Port 0x3", 8, -1}, {"Port 0X3", 12, -1},
      {"Port 1.5", 8, -1}, {"Port 007", 8, 7},
      // Beyond an int: no port, never a wrapped number.
      {"Port -2147483648", 12, -1}, {"Port 99999999999", 8, -1}, {"Port 2147483648", 8, -1},
      {"Port 4294967299", 8, -1}, {"Port 2147483647", 8, 2147483647}, {"Port 2147483647", 12, 2147483646},
      {"Port 00000000000000000003", 12, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PortIndexFromComboText(c.text, c.portCount), c.expected) << '"' << c.text << "\" count " << c.portCount;
}

TEST(CountMaskBitsTest, CountsOnesOrTheZerosBelowTheHighestOne) {
  struct Case {
    std::uint32_t mask;
    int ones, zeros;
  };
  // Zeros above the highest one do not count: 0b1010 has its highest one at bit 3 and zeros at
  // bits 2 and 0, so 2. A mask of 0 has no highest one and gives 0 both ways.
  const Case cases[] = {
      {0b1010, 2, 2}, {0, 0, 0}, {0x80000000u, 1, 31}, {0xFFFFFFFFu, 32, 0}, {0b1000, 1, 3}, {1, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountMaskBits(c.mask, true), c.ones) << std::hex << c.mask;
    EXPECT_EQ(CountMaskBits(c.mask, false), c.zeros) << std::hex << c.mask;
  }
}

// ---------------------------------------------------------------- searching

TEST(FindDwordTest, GivesTheFirstMatchWithinTheCount) {
  const std::uint32_t table[] = {5, 7, 7, 9};
  EXPECT_EQ(FindDword(table, 4, 7), 1);
  EXPECT_EQ(FindDword(table, 4, 9), 3);
  // The 9 is at index 3, just outside a count of 3. A negative count is an empty table.
  EXPECT_EQ(FindDword(table, 3, 9), -1);
  EXPECT_EQ(FindDword(table, 4, 8), -1);
  EXPECT_EQ(FindDword(table, 0, 5), -1);
  EXPECT_EQ(FindDword(table, -1, 5), -1);
}

TEST(FindRecordTest, ComparesWholeRecordsByteForByte) {
  // Three 4-byte records; the key matches the third only in all four bytes.
  const std::uint8_t table[] = {1, 2, 3, 4, 1, 2, 3, 5, 1, 2, 3, 6};
  const std::uint8_t key[] = {1, 2, 3, 6};
  // The result counts records, not bytes: the match starts at byte 8, which is record 2.
  EXPECT_EQ(FindRecord(table, 3, key, 4), 2);
  EXPECT_EQ(FindRecord(table, 2, key, 4), -1);
  EXPECT_EQ(FindRecord(table, 3, table + 4, 4), 1);
  // Records are back to back: two-byte records {1,2} {3,4} {1,2} ...
  const std::uint8_t pair[] = {3, 4};
  EXPECT_EQ(FindRecord(table, 6, pair, 2), 1);
  EXPECT_EQ(FindRecord(table, 0, key, 4), -1);

  // All bytes are zero, so every record equals the key and only the size limit can give -1.
  std::vector<std::uint8_t> big(2 * 513, 0);
  EXPECT_EQ(FindRecord(big.data(), 2, big.data(), 513), -1) << "records over 512 bytes are not searched";
  EXPECT_EQ(FindRecord(big.data(), 2, big.data(), 512), 0);
}

TEST(FindNthCharTest, StaysWithinTheLimitAndTheText) {
  struct Case {
    std::string text;
    std::size_t limit, start;
    char ch;
    int n, expected;
  };
  // The limit counts from the start position, and the result from the beginning of the text. With
  // limit 3 and start 2 the search covers positions 2 to 4: the comma at 3 is found, the one at 5
  // is not. A start past the end finds nothing.
  const Case cases[] = {
      {"a,b,c,d", 64, 0, ',', 1, 1}, {"a,b,c,d", 64, 0, ',', 3, 5}, {"a,b,c,d", 64, 0, ',', 4, -1},
      {"a,b,c,d", 64, 2, ',', 1, 3}, {"a,b,c,d", 3, 0, ',', 2, -1}, {"a,b,c,d", 3, 2, ',', 1, 3},
      {"a,b,c,d", 3, 2, ',', 2, -1},
      {"a,b", 64, 10, ',', 1, -1},   {"", 64, 0, ',', 1, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindNthChar(c.text, c.limit, c.start, c.ch, c.n), c.expected)
        << '"' << c.text << "\" limit " << c.limit << " start " << c.start << " n " << c.n;
}

TEST(FindPatternInBufferTest, FindsMatchesThatEndBeforeTheLastByte) {
  // A match needs position + length < size. The tag at 8 gives 8 + 4 = 12, which is not below 12,
  // but it is below the 13 bytes of the longer buffer.
  const auto buffer = Bytes("xxRDT@yyRDT@");  // 12 bytes, the second tag ends at the last byte
  const auto tag = Bytes("RDT@");
  EXPECT_EQ(FindPatternInBuffer(buffer.data(), buffer.size(), 0, tag.data(), tag.size()), 2);
  // A match that would end exactly at the buffer's last byte is not found.
  EXPECT_EQ(FindPatternInBuffer(buffer.data(), buffer.size(), 3, tag.data(), tag.size()), -1);
  // One byte more after it and it is found.
  const auto longer = Bytes("xxRDT@yyRDT@z");
  EXPECT_EQ(FindPatternInBuffer(longer.data(), longer.size(), 3, tag.data(), tag.size()), 8);
  // Fewer bytes left than the pattern's length, or a start past the end: none.
  EXPECT_EQ(FindPatternInBuffer(buffer.data(), buffer.size(), 9, tag.data(), tag.size()), -1);
  EXPECT_EQ(FindPatternInBuffer(buffer.data(), buffer.size(), 40, tag.data(), tag.size()), -1);
}

TEST(FindPatternInBufferTest, ComparesAsTextUpToAZeroByteInBoth) {
  // From index 1 both sides read B, C and a zero, where the comparison ends as equal; the Q and
  // the X behind it are not compared.
  const std::uint8_t buffer[] = {'a', 'B', 'C', 0, 'Q', 'Q', 'z', 'z'};
  const std::uint8_t pattern[] = {'B', 'C', 0, 'X'};
  EXPECT_EQ(FindPatternInBuffer(buffer, sizeof buffer, 0, pattern, sizeof pattern), 1);
  const std::uint8_t other[] = {'B', 'D', 0, 'X'};
  EXPECT_EQ(FindPatternInBuffer(buffer, sizeof buffer, 0, other, sizeof other), -1);
}

TEST(BlockTestsTest, BlankRunsRdtTagAndTesterHubIds) {
  const auto blanks = Bytes("    ");
  const auto notBlank = Bytes("  x ");
  EXPECT_TRUE(IsAllBlank(blanks.data(), 4));
  EXPECT_FALSE(IsAllBlank(notBlank.data(), 4));
  EXPECT_TRUE(IsAllBlank(notBlank.data(), 2));
  // No bytes count as all blank, but a negative count does not.
  EXPECT_TRUE(IsAllBlank(notBlank.data(), 0));
  EXPECT_FALSE(IsAllBlank(blanks.data(), -1));

  std::array<std::uint8_t, 1024> block{};
  EXPECT_FALSE(HasRDTTag(block.data()));
  // One byte too early: the tag counts only at offset 518 exactly. The next copy overwrites part
  // of this one and leaves "RRDT" from 517.
  std::memcpy(block.data() + 517, "RDT", 3);
  EXPECT_FALSE(HasRDTTag(block.data()));
  std::memcpy(block.data() + 518, "RDT", 3);
  EXPECT_TRUE(HasRDTTag(block.data()));

  // The top byte must be exactly 0x80; the lower three may run up to 0xFFFFFF.
  static_assert(IsTesterHubPortId(0x80000001u));
  static_assert(IsTesterHubPortId(0x80FFFFFFu));
  static_assert(!IsTesterHubPortId(0x81000000u));
  static_assert(!IsTesterHubPortId(0x00800000u));
  static_assert(!IsTesterHubPortId(0));
}

// ---------------------------------------------------------------- key filters

TEST(KeyFilterTest, PassOnlyTheirKeysAndBackspace) {
  struct Case {
    char key;
    bool digit, hex;
  };
  // The hex filter passes the whole character range from '0' to 'F', so ':' and '@', which lie
  // between '9' and 'A' in ASCII, pass too, while lowercase letters do not. '\x80' is negative
  // where char is signed and must still be refused.
  const Case cases[] = {
      {'0', true, true},   {'9', true, true},   {'\b', true, true},   {'A', false, true}, {'F', false, true},
      {':', false, true},  {'@', false, true},  {'G', false, false},  {'a', false, false}, {'f', false, false},
      {'/', false, false}, {' ', false, false}, {'\r', false, false}, {'\x80', false, false},
  };
  for (const auto& c : cases) {
    // Each filter gets its own copy, because it changes the key in place: a refused one becomes
    // zero.
    char digit = c.key;
    FilterDigitKey(digit);
    EXPECT_EQ(digit, c.digit ? c.key : '\0') << "digit filter, code " << int(c.key);
    char hex = c.key;
    FilterHexKey(hex);
    EXPECT_EQ(hex, c.hex ? c.key : '\0') << "hex filter, code " << int(c.key);
  }
}

}  // namespace
}  // namespace vorlane::platform
