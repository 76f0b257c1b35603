// Trace and dump file names: built on the program folder whatever its spelling, dates in
// local time for traces and UTC for the result folder, serials that cannot leave the
// result folder.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "production/results/TraceFiles.h"
#include "support/TempFolder.h"

namespace vorlane::production {
namespace {

// Fills in only the date, which is the part the file and folder names use, and narrows the int
// arguments to the 16-bit fields.
platform::SystemTime Date(int year, int month, int day) {
  platform::SystemTime t;
  t.Year = static_cast<std::uint16_t>(year);
  t.Month = static_cast<std::uint16_t>(month);
  t.Day = static_cast<std::uint16_t>(day);
  return t;
}

TEST(TraceFilesTest, TraceNameWhateverTheProgramFolderEndsWith) {
  // The three spellings must lead to one file. The result is normalised before comparing, because
  // joining may leave repeated separators that mean the same path.
  for (const char* folder : {"/station", "/station/", "/station//"}) {
    EXPECT_EQ(TraceLogPath(folder, Date(2026, 3, 2), 11).lexically_normal(),
              std::filesystem::path("/station/Log File/Trace/20260302_Port11_Trace.txt"))
        << folder;
  }
}

TEST(TraceFilesTest, ResultFolderName) {
  // The result folder separates year, month and day with underscores, while the trace name runs
  // them together. Both pad month and day to two digits.
  EXPECT_EQ(ResultFolderPath("/station", Date(2026, 3, 1)),
            std::filesystem::path("/station/TestResult/PtestLogFile_Drive2026_03_01"));
}

struct DumpCase {
  const char* serial;
  bool passed;
  const char* path;  // below the result folder
};

TEST(TraceFilesTest, DumpNames) {
  // A pass leaves the serial out of the name; a failure puts it in and moves the file to Fail.
  // Each slash becomes an underscore, and a serial that is just ".." becomes a single one. Dots
  // inside a longer name stay, since without separators they cannot climb out of the folder. An
  // empty serial leaves two underscores side by side.
  const DumpCase cases[] = {
      {"SN-1", true, "Port3_StatusTable.bin"},
      {"SN-1", false, "Fail/Port3_Fail_SN-1_StatusTable.bin"},
      {"../x", false, "Fail/Port3_Fail_.._x_StatusTable.bin"},
      {"..", false, "Fail/Port3_Fail___StatusTable.bin"},
      {"a/../../b", false, "Fail/Port3_Fail_a_.._.._b_StatusTable.bin"},
      {"", false, "Fail/Port3_Fail__StatusTable.bin"},
  };
  for (const DumpCase& c : cases) {
    EXPECT_EQ(DumpFilePath("/r", "StatusTable.bin", 3, c.serial, c.passed), std::filesystem::path("/r") / c.path)
        << c.serial;
  }
}

TEST(TraceFilesTest, TheHeaderIsWrittenOnlyIntoANewTrace) {
  test::TempProgramFolder folder;
  platform::VirtualClock clock;
  platform::ScopedClock scoped(clock);
  // The offset is 300 minutes, so 20:00 UTC is 01:00 the next day locally. One instant gives
  // 20260302 for the trace and 2026_03_01 for the result folder, which shows which clock each name
  // uses.
  clock.SetWallTime(1772395200000LL, 300);  // 2026-03-01 20:00 UTC, 2 March locally
  std::filesystem::create_directories(folder / "Log File" / "Trace");
  const std::filesystem::path path = CreateTraceLog(folder.Path(), 0);
  EXPECT_EQ(path.filename(), "20260302_Port0_Trace.txt");
  WriteTraceLog(path, "line\r\n");
  // The second call finds the file already there and must return the same path without touching
  // it. A rewritten header would remove the line added in between, and an appended one would
  // appear twice.
  EXPECT_EQ(CreateTraceLog(folder.Path(), 0), path);
  EXPECT_EQ(test::ReadFileBytes(path), std::string(kTraceHeader) + "line\r\n");

  EXPECT_EQ(CreateResultFolders(folder.Path()), folder / "TestResult" / "PtestLogFile_Drive2026_03_01");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "TestResult" / "PtestLogFile_Drive2026_03_01" / "Fail"));
}

TEST(TraceFilesTest, DumpsWriteTheBufferWholeAndNothingWithoutOne) {
  test::TempFolder folder;
  std::filesystem::create_directories(folder / "Fail");
  const std::vector<std::uint8_t> data = {1, 2, 3, 0, 5};
  EXPECT_TRUE(DumpToFile(folder.Path(), "D.bin", data.data(), data.size(), 1, "S", false));
  // The length is given because the data contains a zero byte, at which a plain string literal
  // would end after three bytes.
  EXPECT_EQ(test::ReadFileBytes(folder / "Fail" / "Port1_Fail_S_D.bin"), std::string("\1\2\3\0\5", 5));
  // A missing buffer is refused even though the size says 10, and the file is not created, so no
  // empty dump is left behind.
  EXPECT_FALSE(DumpToFile(folder.Path(), "E.bin", nullptr, 10, 1, "S", true));
  EXPECT_FALSE(std::filesystem::exists(folder / "Port1_E.bin"));
  // An empty folder path is refused as well, although the data is good.
  EXPECT_FALSE(DumpToFile({}, "E.bin", data.data(), data.size(), 1, "S", true));
}

}  // namespace
}  // namespace vorlane::production
