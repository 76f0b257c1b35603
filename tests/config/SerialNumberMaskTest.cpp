/*
 * Checks how a new serial number is built by laying a mask over an old one, and whether the end of
 * a serial range lies at or after its beginning. UpdateMaskSerialNumber works position by
 * position: a mask letter is copied, # takes the old serial's character or the fill, and inside a
 * window the date letters become parts of the time passed in. Because that time is an argument,
 * the results do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/SerialNumberMask.h"

namespace vorlane::config {
namespace {

platform::SystemTime At(int year, int month, int day, int hour = 9, int minute = 41) {
  platform::SystemTime t;
  t.Year = static_cast<std::uint16_t>(year);
  t.Month = static_cast<std::uint16_t>(month);
  t.Day = static_cast<std::uint16_t>(day);
  t.Hour = static_cast<std::uint16_t>(hour);
  t.Minute = static_cast<std::uint16_t>(minute);
  return t;
}

struct MaskCase {
  const char* name;
  const char* serial;
  const char* mask;
  int length;
  // Window positions are 1-based and inclusive: 3 to 8 covers YYMMDD in ABYYMMDD####. A start of 0
  // counts as 1, and an end past the length stops there.
  int start;
  int end;
  bool dateMask;
  // Replaces a missing or non-digit character under #, so a1b2 with '0' becomes 0102. With sn16 a
  // hex digit is kept too, and B stays B.
  char fill;
  // M or m writes the month as a hex digit after a zero: December becomes 0C, while March is 03
  // either way.
  const char* hex;
  bool sn16;
  platform::SystemTime now;
  const char* expected;
};

class SerialMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SerialMaskTest, BuildsTheSerialFromItsMask) {
  const MaskCase& c = GetParam();
  SerialMaskInput in;
  in.mask = c.mask;
  in.length = c.length;
  in.windowStart = c.start;
  in.windowEnd = c.end;
  in.dateMask = c.dateMask;
  in.fill = c.fill;
  in.hexLetters = c.hex;
  in.sn16 = c.sn16;
  EXPECT_EQ(UpdateMaskSerialNumber(c.serial, in, c.now), c.expected);
}

// Old characters keep their position: AB12 contributes only its 12, behind the mask's AA, and
// nines fill the rest. A mask of four characters ends the result at AB34 although the length is
// 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialMaskTest,
    ::testing::Values(
        MaskCase{"BeginKept", "AA000000000000000001", "AA##################", 20, 1, 20, false, '0', "", false,
                 At(2026, 3, 5), "AA000000000000000001"},
        MaskCase{"EndKept", "AA000000000000009999", "AA##################", 20, 1, 20, false, '9', "", false,
                 At(2026, 3, 5), "AA000000000000009999"},
        MaskCase{"ShortEndFilledWithNines", "AB12", "AA##################", 20, 1, 20, false, '9', "", false,
                 At(2026, 3, 5), "AA129999999999999999"},
        MaskCase{"DateInWindow", "XX0000001234", "ABYYMMDD####", 12, 3, 8, true, '0', "", false, At(2026, 3, 5),
                 "AB2603051234"},
        MaskCase{"NonDigitsTakeTheFill", "XX000000a1b2", "ABYYMMDD####", 12, 3, 8, true, '0', "", false,
                 At(2026, 3, 5), "AB2603050102"},
        MaskCase{"HexMonthMarch", "", "ABYYMMDD####", 12, 3, 8, true, '0', "M", false, At(2026, 3, 5), "AB2603050000"},
        MaskCase{"HexMonthDecember", "", "ABYYMMDD####", 12, 3, 8, true, '0', "m", false, At(2026, 12, 5),
                 "AB260C050000"},
        MaskCase{"YearOutsideWindowStaysALetter", "", "YABYYMMDD###", 12, 2, 9, true, '0', "", false,
                 At(2026, 3, 5), "YAB260305000"},
        MaskCase{"DateMaskOffCopiesLetters", "", "ABYYMMDD####", 12, 3, 8, false, '0', "", false, At(2026, 3, 5),
                 "ABYYMMDD0000"},
        MaskCase{"FourYearsHourMinute", "", "YYYYHHNN##", 10, 1, 10, true, '0', "", false, At(2026, 3, 5, 7, 8),
                 "2026070800"},
        MaskCase{"ZeroStartActsAsOneAndEndStopsAtLength", "", "YYMM######", 10, 0, 40, true, '0', "", false,
                 At(2026, 3, 5), "2603000000"},
        MaskCase{"Sn16KeepsHexDigit", "AB", "A#", 2, 1, 2, false, '0', "", true, At(2026, 3, 5), "AB"},
        MaskCase{"WithoutSn16HexDigitTakesFill", "AB", "A#", 2, 1, 2, false, '0', "", false, At(2026, 3, 5), "A0"},
        MaskCase{"NumberFieldLeftToTheMask", "", "CC##", 4, 1, 4, true, '0', "", false, At(2026, 3, 5), "CC00"},
        MaskCase{"ShortMaskEndsTheSerial", "1234567890", "AB##", 10, 1, 10, false, '0', "", false, At(2026, 3, 5),
                 "AB34"},
        MaskCase{"LongerSerialCutToLength", "AA0000000000000000019999", "AA##################", 20, 1, 20, false, '0',
                 "", false, At(2026, 3, 5), "AA000000000000000001"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SerialRangeTest, EndBelowBeginIsOutOfOrder) {
  struct Case {
    const char* begin;
    const char* end;
    int length;
    bool inOrder;
  };
  // The first position that differs decides. In the row with the short end, '0' (48) meets a zero
  // byte, so the end is lower. In the last row 0x80 is -128 as a signed byte and lies below '1'
  // (49); an unsigned comparison would see 128 and reverse the answer.
  const Case cases[] = {
      {"AA000000000000000009", "AA000000000000000008", 20, false},
      {"AA000000000000000009", "AA000000000000000009", 20, true},
      {"AA000000000000000001", "AA000000000000009999", 20, true},
      {"AA0001", "AA00", 6, false},            // a missing character counts as a zero byte
      {"AA0009", "AA0008XYZ", 5, true},        // only the first `length` positions count
      {"AA\x80", "AA1", 3, true},              // characters compare as signed bytes
  };
  for (const Case& c : cases) EXPECT_EQ(SerialRangeInOrder(c.begin, c.end, c.length), c.inOrder) << c.begin << " " << c.end;
}

}  // namespace
}  // namespace vorlane::config
