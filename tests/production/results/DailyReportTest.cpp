/*
 * Checks the daily text report: the fixed-width header and rows, and the DailyReport that numbers
 * finished ports and appends them to one file per local day. A record is stamped by
 * InitDailyReportRecord, filled with step results, then passed to NumberFinishedSlot, which gives
 * it the next number and writes its row. Start comes first, since it picks the day's file and
 * reads back the last number used. The file tests share a virtual clock, a temporary program
 * folder and a message recorder, so dates, files and warnings can all be controlled.
 */
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/Messages.h"
#include "production/results/DailyReport.h"
#include "support/TempFolder.h"

namespace vorlane::production {
namespace {

using platform::SystemTime;

// Turns a UTC date and time into milliseconds since 1970. 5 January 2026 is day 20458, and
// 08:30:00 adds 30600 seconds. The LL factors keep the sum in 64 bits, which it needs.
std::int64_t UnixMs(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  return (date.time_since_epoch().count() * 86400LL + hour * 3600LL + minute * 60LL + second) * 1000LL;
}

SystemTime Time(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h, std::uint16_t mi,
                std::uint16_t s) {
  SystemTime t;
  t.Year = y;
  t.Month = mo;
  t.Day = d;
  t.Hour = h;
  t.Minute = mi;
  t.Second = s;
  return t;
}

// A port that went through pretest, ISP download, ISP check and QC and passed.
DailyReportRecord PassedRecord() {
  // Init comes first because it stamps the start time and resets the results, which would undo
  // anything set earlier. The fixed times then replace the stamp, so the row text does not depend
  // on the clock. CopyCompare and ClearCC stay not run and print as dashes.
  DailyReportRecord r;
  InitDailyReportRecord(r, 3, "VX5150QE 256GB", "SN0123456789");
  r.StartTime = Time(2026, 1, 5, 8, 0, 0);
  r.EndTime = Time(2026, 1, 5, 8, 12, 34);
  r.OriginalBad = 12;
  r.PretestBad = 34;
  r.Spare = 5;
  r.Pretest = kStepPassed;
  r.DL_ISP = kStepPassed;
  r.CheckISP = kStepPassed;
  r.QcCheck = kStepPassed;
  r.Result = kStepPassed;
  return r;
}

// Row number, port, start, end (each "yyyy/mm/dd hh:mm:ss   "), the serial padded to 20,
// the two bad counts, the six step words and the result.
const std::string kPassRow =
    "000001  000003  2026/01/05 08:00:00   2026/01/05 08:12:34   SN0123456789            00012    "
    "        00034           Pass        Pass     Pass        ----         ----     Pass      Pass\r\n";

// Member order matters: scopedClock_ is built from clock_ and so must be declared after it, which
// also makes it go first on destruction.
class DailyReportTest : public ::testing::Test {
 protected:
  DailyReportTest() : scopedClock_(clock_) { clock_.SetWallTime(UnixMs(2026, 1, 5, 8, 30, 0)); }
  std::filesystem::path LogFile(std::string_view name) const { return folder_ / "Log File" / std::string(name); }

  platform::VirtualClock clock_;
  platform::ScopedClock scopedClock_;
  test::TempProgramFolder folder_;
  platform::ScopedMessageRecorder messages_;
};

TEST(DailyReportHeaderTest, HeaderIs190CharactersWithItsColumnsInPlace) {
  const std::string_view header = DailyReportHeader();
  // 190 characters plus the line end. The check stops the test before substr, which throws when
  // its start lies past the end.
  ASSERT_EQ(header.size(), 192u);
  EXPECT_EQ(header.substr(190), "\r\n");
  // The blanks after the second Pretest tell the step column from Pretest Bad.
  const std::pair<std::string_view, std::size_t> columns[] = {
      {"No.", 2},           {"Port.", 9},         {"StartTime", 22}, {"EndTime", 45},  {"SerialNumber", 61},
      {"Original Bad", 83}, {"Pretest Bad", 100}, {"Pretest     ", 116}, {"DL_ISP", 128}, {"CheckISP", 137},
      {"CopyCompare", 148}, {"ClearCC", 162},     {"QcCheck", 172},  {"Result", 182}};
  for (const auto& [title, at] : columns) EXPECT_EQ(header.substr(at, title.size()), title) << title;
}

TEST(DailyReportRowTest, PassRowByteForByteWithTheResultUnderItsTitle) {
  DailyReportRecord r = PassedRecord();
  // The formatter prints the number it finds and does not assign one; that is the work of
  // NumberFinishedSlot.
  r.RowNumber = 1;
  const std::string row = FormatDailyReportRow(r, PortCodes{});
  EXPECT_EQ(row, kPassRow);
  EXPECT_EQ(row.substr(182, 4), "Pass");
}

TEST(DailyReportRowTest, FailureRowEndsWithCodesAndTheSecondStatusByte) {
  DailyReportRecord r = PassedRecord();
  r.RowNumber = 7;
  r.DL_ISP = kStepNotRun;
  r.CheckISP = kStepNotRun;
  r.QcCheck = kStepNotRun;
  r.Pretest = kStepFailed;
  r.Result = kStepFailed;
  PortCodes codes;
  // The codes print as two hex digits each, in the order major, sub, API, second status byte: 30
  // 06 (05 01) becomes 3006(0501). A tab stands before the line end of a failure row.
  codes.MajorProcedure = 0x30;
  codes.SubError = 0x06;
  codes.DllApi = 0x05;
  codes.DllStatus0 = 0x77;  // the first status byte is never printed
  codes.DllStatus1 = 0x01;
  EXPECT_EQ(FormatDailyReportRow(r, codes),
            "000007  000003  2026/01/05 08:00:00   2026/01/05 08:12:34   SN0123456789            00012    "
            "        00034           Fail        ----     ----        ----         ----     ----      "
            "3006(0501)\t\r\n");
}

TEST(DailyReportRowTest, PassedCodesLeftOverDoNotChangeAPassRowAndNoPassWithoutTheResultWord) {
  DailyReportRecord r = PassedRecord();
  r.RowNumber = 1;
  PortCodes codes;
  // The Result field alone decides between the word Pass and the codes, in both directions: a
  // leftover code does not spoil a pass, and codes of zero do not make one.
  codes.SubError = 0x25;  // a later read left a code: the port still passed
  EXPECT_EQ(FormatDailyReportRow(r, codes), kPassRow);
  r.Result = kStepFailed;  // codes all 0 but the flow did not pass
  EXPECT_TRUE(FormatDailyReportRow(r, PortCodes{}).ends_with("      0000(0000)\t\r\n"));
}

TEST(DailyReportRowTest, SerialPaddingAndWideCodes) {
  struct Case {
    std::string serial;
    std::string field;
  };
  const Case cases[] = {
      {"SN0123456789", "SN0123456789        "},
      {"ABCDEFGHIJ0123456789", "ABCDEFGHIJ0123456789"},
      {"", "                    "},
      {"ABCDEFGHIJ0123456789XYZ", "ABCDEFGHIJ0123456789"},  // the record keeps 20
  };
  for (const Case& c : cases) {
    DailyReportRecord r;
    InitDailyReportRecord(r, 11, "M", c.serial);
    r.Result = kStepFailed;
    PortCodes codes;
    codes.MajorProcedure = 0xF0;
    codes.SubError = 0x90;
    codes.DllApi = 0xAB;
    codes.DllStatus1 = 0xCD;
    const std::string row = FormatDailyReportRow(r, codes);
    // The serial starts at 60: two six-digit numbers with two blanks after each take 16
    // characters, and two times of 22 follow. Short serials are padded to 20, so the columns after
    // them do not move.
    EXPECT_EQ(row.substr(60, 20), c.field) << c.serial;
    EXPECT_EQ(row.substr(80, 1), " ");
    EXPECT_TRUE(row.ends_with("F090(ABCD)\t\r\n")) << row;
  }
}

TEST_F(DailyReportTest, InitStampsPortLocalTimeAndCutsTexts) {
  // The second argument is the offset from UTC in minutes: 22:15:07 plus 120 minutes is 00:15:07
  // on 10 March.
  clock_.SetWallTime(UnixMs(2026, 3, 9, 22, 15, 7), 120);
  DailyReportRecord r;
  // Old values are put in first to show that Init resets a record being used again for another
  // port.
  r.Result = kStepPassed;
  r.PretestBad = 9;
  InitDailyReportRecord(r, 5, std::string(50, 'M'), std::string(30, 'S'));
  EXPECT_EQ(r.Port, 5u);
  EXPECT_EQ(r.Result, kStepNotRun);
  EXPECT_EQ(r.PretestBad, 0u);
  EXPECT_EQ(r.StartTime.Day, 10u);  // local time: UTC + 2 h is past midnight
  EXPECT_EQ(r.StartTime.Hour, 0u);
  // Model is cut to 40 characters and the serial to 20, each still ending in a zero.
  EXPECT_EQ(std::string(r.Model.data()), std::string(40, 'M'));
  EXPECT_EQ(std::string(r.SerialNumber.data()), std::string(20, 'S'));
}

TEST_F(DailyReportTest, NewFileGetsTheHeaderAndRowOne) {
  DailyReport report;
  report.Start();
  EXPECT_EQ(report.Path(), LogFile("20260105.txt"));
  // The counter holds the last number given, so an empty day stands at 0 and the first row becomes
  // 1.
  EXPECT_EQ(report.RowCounter(), 0u);
  DailyReportRecord r = PassedRecord();
  ASSERT_TRUE(report.NumberFinishedSlot(r, PortCodes{}));
  EXPECT_EQ(r.RowNumber, 1u);
  EXPECT_EQ(test::ReadFileBytes(LogFile("20260105.txt")), std::string(DailyReportHeader()) + kPassRow);
  EXPECT_TRUE(messages_.Messages().empty());
}

TEST_F(DailyReportTest, NumbersContinueFromTheLargestRowOfTheDay) {
  std::filesystem::create_directories(folder_ / "Log File");
  // The largest number is deliberately not in the last line: going on from 7 would give out 40 and
  // 41 a second time.
  const std::string existing = std::string(DailyReportHeader()) + "000040  rest\r\n000041  rest\r\n000007  rest\r\n";
  test::WriteFileBytes(LogFile("20260105.txt"), existing);
  DailyReport report;
  report.Start();
  EXPECT_EQ(report.RowCounter(), 41u);
  DailyReportRecord first = PassedRecord();
  DailyReportRecord second = PassedRecord();
  ASSERT_TRUE(report.NumberFinishedSlot(first, PortCodes{}));
  ASSERT_TRUE(report.NumberFinishedSlot(second, PortCodes{}));
  EXPECT_EQ(second.RowNumber, 43u);
  // Apart from its first six digits the row is the same, so the expected text is made by replacing
  // just those.
  std::string row42 = kPassRow;
  row42.replace(0, 6, "000042");
  std::string row43 = kPassRow;
  row43.replace(0, 6, "000043");
  EXPECT_EQ(test::ReadFileBytes(LogFile("20260105.txt")), existing + row42 + row43);
}

TEST_F(DailyReportTest, ProgramRestartOnTheSameDayContinuesItsOwnRows) {
  {
    // The inner block ends this object before the next one starts, so the second can learn the
    // count only from the file.
    DailyReport report;
    report.Start();
    DailyReportRecord r = PassedRecord();
    report.NumberFinishedSlot(r, PortCodes{});
    report.NumberFinishedSlot(r, PortCodes{});
  }
  DailyReport restarted;
  restarted.Start();
  EXPECT_EQ(restarted.RowCounter(), 2u);
}

TEST_F(DailyReportTest, FileWithoutHeaderKeepsCountingFromOneAndGetsNoHeader) {
  std::filesystem::create_directories(folder_ / "Log File");
  // Row numbers are taken over only from a file that begins with the header. Here 41 is ignored,
  // the next row is number 1, and it is appended without a header being added.
  const std::string existing = "000041  a row without its header\r\n";
  test::WriteFileBytes(LogFile("20260105.txt"), existing);
  DailyReport report;
  report.Start();
  EXPECT_EQ(report.RowCounter(), 0u);
  DailyReportRecord r = PassedRecord();
  ASSERT_TRUE(report.NumberFinishedSlot(r, PortCodes{}));
  EXPECT_EQ(test::ReadFileBytes(LogFile("20260105.txt")), existing + kPassRow);
}

TEST_F(DailyReportTest, RowAfterMidnightGoesToTheNewDaysFileInLocalTime) {
  // 23:59:58 local on 5 January at UTC+1.
  clock_.SetWallTime(UnixMs(2026, 1, 5, 22, 59, 58), 60);
  DailyReport report;
  report.Start();
  DailyReportRecord before = PassedRecord();
  ASSERT_TRUE(report.NumberFinishedSlot(before, PortCodes{}));
  // Three seconds lead from 23:59:58 to 00:00:01 local time. Start is not called again:
  // NumberFinishedSlot notices the new day itself, changes the file, writes its header and
  // restarts the numbers.
  clock_.Advance(3000);
  DailyReportRecord after = PassedRecord();
  ASSERT_TRUE(report.NumberFinishedSlot(after, PortCodes{}));
  EXPECT_EQ(report.Path(), LogFile("20260106.txt"));
  EXPECT_EQ(after.RowNumber, 1u);
  EXPECT_EQ(test::ReadFileBytes(LogFile("20260105.txt")), std::string(DailyReportHeader()) + kPassRow);
  EXPECT_EQ(test::ReadFileBytes(LogFile("20260106.txt")), std::string(DailyReportHeader()) + kPassRow);
}

TEST_F(DailyReportTest, SameDayOfTheMonthInAnotherMonthIsANewDay) {
  clock_.SetWallTime(UnixMs(2026, 5, 5, 10, 0, 0));
  DailyReport report;
  report.Start();
  DailyReportRecord r = PassedRecord();
  report.NumberFinishedSlot(r, PortCodes{});
  report.NumberFinishedSlot(r, PortCodes{});
  // The day number is 5 in both months, so comparing that alone would miss the change. The record
  // still carries its January times, which shows that the clock, not the record, picks the file.
  clock_.SetWallTime(UnixMs(2026, 6, 5, 10, 0, 0));
  report.NumberFinishedSlot(r, PortCodes{});
  EXPECT_EQ(report.Path(), LogFile("20260605.txt"));
  EXPECT_EQ(r.RowNumber, 1u);
  EXPECT_EQ(report.DayStamp().Month, 6u);
}

TEST_F(DailyReportTest, RowThatCannotBeWrittenIsShownAndLogged) {
  DailyReport report;
  report.Start();
  // Something that is not a file stands where the day's file should be.
  std::filesystem::remove(LogFile("20260105.txt"));
  // A folder under the file's name makes opening it fail. Any file there has to be removed first,
  // because a folder cannot be created over it.
  std::filesystem::create_directories(LogFile("20260105.txt"));
  // Capturing must begin before the call, or the logged row would be missed.
  platform::DebugCapture debug;
  DailyReportRecord r = PassedRecord();
  EXPECT_FALSE(report.NumberFinishedSlot(r, PortCodes{}));
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Messages()[0].icon, platform::MessageIcon::Warning);
  EXPECT_NE(messages_.Messages()[0].text.find("20260105.txt"), std::string::npos);
  // The full row, number included, goes to the debug log, so the result of the port can still be
  // found when the file does not take it.
  EXPECT_TRUE(debug.Contains(kPassRow));
}

// A file that cannot be read does not stop Start: it shows one message with the full path and
// leaves the counter at 0.
TEST_F(DailyReportTest, UnreadableFileAtStartWarnsAndCountsFromZero) {
  std::filesystem::create_directories(LogFile("20260105.txt"));  // a folder under the name
  DailyReport report;
  report.Start();
  EXPECT_EQ(report.RowCounter(), 0u);
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Messages()[0].text, "Cannot open " + LogFile("20260105.txt").string());
}

}  // namespace
}  // namespace vorlane::production
