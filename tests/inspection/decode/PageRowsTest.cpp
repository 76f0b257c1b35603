// The value forms shared by the pages, and the line interpreter.

#include <gtest/gtest.h>

#include <vector>

#include "inspection/decode/PageRows.h"

namespace vorlane::inspection {
namespace {

const std::vector<std::uint8_t> kData = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE,
                                         0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// Bytes are stored least significant first, so 34 12 reads 0x1234. Wide fields are split into
// groups of eight digits, highest group first, with a single 0x in front. The last case needs no
// alignment: bytes 12 78 at offset 1 give 0x7812.
TEST(PageRows, HexValueIsTheNumberMostSignificantByteFirst) {
  struct Case {
    std::size_t offset, width;
    const char* value;
  };
  const Case cases[] = {
      {0, 1, "0x34"},
      {0, 2, "0x1234"},
      {0, 4, "0x56781234"},
      {0, 8, "0xDEF09ABC 56781234"},
      {0, 16, "0x08070605 04030201 DEF09ABC 56781234"},
      {1, 2, "0x7812"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexValue(kData, c.offset, c.width), c.value) << c.width;
}

// A trailing space stays; only a zero or the field's end cuts the text, so a field that starts
// with a zero is empty.
TEST(PageRows, TextValueEndsAtTheFirstZeroOrTheField) {
  const std::vector<std::uint8_t> text = {'A', 'B', ' ', 0, 'C', 'D', 'E', 'F'};
  EXPECT_EQ(TextValue(text, 0, 8), "AB ");
  EXPECT_EQ(TextValue(text, 4, 3), "CDE");
  EXPECT_EQ(TextValue(text, 3, 5), "");
  // Bytes of the station's code page pass unchanged.
  const std::vector<std::uint8_t> dash = {0xA1, 0x56};
  EXPECT_EQ(TextValue(dash, 0, 2), "\xA1\x56");
}

// The decimal part of a four byte field is signed: 0xDEF09ABC is 3740310204, and less 2^32 that is
// -554657092.
TEST(PageRows, HexWithDecimal) {
  EXPECT_EQ(HexDecimalValue(kData, 0, 1), "0x34 (52)");
  EXPECT_EQ(HexDecimalValue(kData, 0, 2), "0x1234 (4660)");
  EXPECT_EQ(HexDecimalValue(kData, 4, 4), "0xDEF09ABC (-554657092)");
}

// Formatter for the sub-field line below: 34h shifted right by 4 and masked with 3 gives 3, hence
// the row "tens 3".
std::string Tens(std::uint32_t v) { return "tens " + std::to_string(v); }

TEST(PageRows, LinesOfEveryKind) {
  constexpr PageLine lines[] = {
      FieldLine("F", 0, 2),
      IfSetLine(0, 2, "bit 2"),
      IfSetLine(0, 0, "bit 0"),
      SetOrClearLine(0, 4, "bit 4 set", "bit 4 clear"),
      SetOrClearLine(0, 3, "bit 3 set", "bit 3 clear"),
      SubFieldLine(0, 4, 0x3, Tens),
      FieldLine("E", 2, 3, ValueForm::HexEachByte),
      FieldLine("Y", 8, 1, ValueForm::YesNo),
      FieldLine("P", 9, 1, ValueForm::PlainHexByte),
      FieldLine("D", 0, 20, ValueForm::Dump),
      FieldLine("beyond the data", 30, 2),
  };
  // The full list has a 20 byte dump and a field at offset 30, both reaching past 16 bytes; the
  // first three lines stay within them.
  static_assert(!LinesFitIn(lines, 16));
  static_assert(LinesFitIn(std::span(lines).first(3), 16));
  // 34h: bits 2, 4 and 5 set.
  InspectionRows rows;
  PrintLines(lines, std::vector<std::uint8_t>(kData.begin(), kData.end()), rows);
  const InspectionRows expected = {
      {"F", "0x1234"},
      {"", "bit 2"},
      {"", "bit 4 set"},
      {"", "bit 3 clear"},
      {"", "tens 3"},
      {"E", "0xBC 0x56 0x78"},
      {"Y", "Yes"},
      {"P", "02"},
  };
  // The dump does not fit the 16 bytes and is left out like the last line.
  EXPECT_EQ(rows, expected);
}

// Field lines may not overlap: B starts at 2, inside A's bytes 0 to 3. A description line may
// point back to an earlier byte.
TEST(PageRows, LinesOutOfOrderDoNotFit) {
  constexpr PageLine overlapping[] = {FieldLine("A", 0, 4), FieldLine("B", 2, 2)};
  constexpr PageLine descriptionBehind[] = {FieldLine("A", 4, 4), IfSetLine(1, 0, "earlier byte")};
  static_assert(!LinesFitIn(overlapping, 16));
  static_assert(LinesFitIn(descriptionBehind, 16));
}

TEST(PageRows, DumpRows) {
  std::vector<std::uint8_t> data(48);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  // Row labels count from the start of the dump, not of the data, so data byte 16 appears at
  // 0x000. A row holds 16 bytes, and the caption stands on the first row only.
  constexpr PageLine dump[] = {FieldLine("Dump", 16, 32, ValueForm::Dump)};
  InspectionRows rows;
  PrintLines(dump, data, rows);
  const InspectionRows expected = {
      {"Dump", "0x000: 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"},
      {"", "0x010: 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F"},
  };
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace vorlane::inspection
