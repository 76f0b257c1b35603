// The SMART / Health page against a hand-made log page of a drive in service.

#include <gtest/gtest.h>

#include "DecodeFixtures.h"
#include "inspection/decode/SmartPage.h"

namespace vorlane::inspection {
namespace {

// Tests how the bytes of a log page become rows of caption and value. One test compares the whole
// list for a filled page, order included; the other sets a few bytes in a zeroed page and looks at
// one row. Fields are little endian. One, two and four byte values show as hex with the decimal in
// brackets, while sixteen-byte counters show as four groups of eight hex digits without a decimal.
TEST(SmartPage, EveryRowOfARealLogPage) {
  // Temperatures keep the Kelvin number of the log: 0x0137 is 311, about 38 degrees Celsius.
  // Sensors that read 0 still get their row.
  const InspectionRows expected = {
      {"Byte 0 Critical Warning", "0x02 (2)"},
      {"Byte 2-1 Composite Temperature", "0x0137 (311)"},
      {"Byte 3 Available Spare", "0x64 (100)"},
      {"Byte 4 Available Spare Threshold", "0x0A (10)"},
      {"Byte 5 Percentage Used", "0x03 (3)"},
      {"Byte 47-32 Data Units Read", "0x00000000 00000000 00000000 00123456"},
      {"Byte 63-48 Data Units Write", "0x00000000 00000000 00000000 000ABCDE"},
      {"Byte 79-64 Host Read Commands", "0x00000000 00000000 00112233 44556677"},
      {"Byte 95-80 Host Write Commands", "0x00000000 00000000 00000099 AABBCCDD"},
      {"Byte 111-96 Controller Busy Time", "0x00000000 00000000 00000000 000001F4"},
      {"Byte 127-112 Power Cycles", "0x00000000 00000000 00000000 0000002A"},
      {"Byte 143-128 Power On Hours", "0x00000000 00000000 00000000 000003E8"},
      {"Byte 159-144 Unsafe Shutdowns", "0x00000000 00000000 00000000 00000007"},
      {"Byte 175-160 Media and Data Integrity Errors", "0x00000000 00000000 00000000 00000000"},
      {"Byte 191-176 Number of Error Information Log Entries", "0x80000000 00000000 00000000 0000000C"},
      {"Byte 195-192 Warning Composite Temperature Time", "0x00000010 (16)"},
      // A four-byte value with its top bit set shows in the signed form.
      {"Byte 199-196 Critical Composite Temperature Time", "0x80000001 (-2147483647)"},
      {"Byte 201-200 Temperature Sensor 1", "0x0137 (311)"},
      {"Byte 203-202 Temperature Sensor 2", "0x0141 (321)"},
      {"Byte 205-204 Temperature Sensor 3", "0x0000 (0)"},
      {"Byte 207-206 Temperature Sensor 4", "0x0000 (0)"},
      {"Byte 209-208 Temperature Sensor 5", "0x0000 (0)"},
      {"Byte 211-210 Temperature Sensor 6", "0x0000 (0)"},
      {"Byte 213-212 Temperature Sensor 7", "0x0000 (0)"},
      {"Byte 215-214 Temperature Sensor 8", "0x0000 (0)"},
  };
  EXPECT_EQ(SmartDataPrint(test::SmartFixture()), expected);
}

TEST(SmartPage, ValuesAtTheirLimits) {
  struct Case {
    const char* name;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    // Index of the row that shows the bytes set at the offset above; the two must be kept in step
    // by hand. Bytes 112 and 127 are both ends of the power cycles counter, row 10.
    std::size_t row;
    const char* value;
  };
  // The decimal is signed for four-byte fields alone: FFh four times gives -1, while two bytes of
  // FFh give 65535.
  const Case cases[] = {
      {"critical warning 04h, no bit texts", 0, {0x04}, 0, "0x04 (4)"},
      {"a byte of FFh is 255", 3, {0xFF}, 2, "0xFF (255)"},
      {"a two-byte value is unsigned", 1, {0xFF, 0xFF}, 1, "0xFFFF (65535)"},
      {"power cycles of 1", 112, {0x01}, 10, "0x00000000 00000000 00000000 00000001"},
      {"a sixteen-byte counter's top byte first", 127, {0x12}, 10, "0x12000000 00000000 00000000 00000000"},
      {"largest positive four-byte value", 192, {0xFF, 0xFF, 0xFF, 0x7F}, 15, "0x7FFFFFFF (2147483647)"},
      {"four bytes of FFh", 196, {0xFF, 0xFF, 0xFF, 0xFF}, 16, "0xFFFFFFFF (-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroed for each case, so bytes of an earlier case cannot reach the row under test.
    SmartLog page{};
    std::copy(c.bytes.begin(), c.bytes.end(), page.begin() + static_cast<std::ptrdiff_t>(c.at));
    const InspectionRows rows = SmartDataPrint(page);
    // The number of rows does not depend on the contents, and asserting it keeps the index below
    // in range.
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[c.row].value, c.value);
  }
}

}  // namespace
}  // namespace vorlane::inspection
