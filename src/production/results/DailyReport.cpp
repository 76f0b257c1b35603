/*
 * Turns finished ports' records into fixed-width rows of one text file per calendar day and
 * carries the row numbering on across restarts. Start picks the day's file and reads the highest
 * number in it; NumberFinishedSlot then raises that counter, stamps it into the record and appends
 * the formatted row. The path, the counter and the day stamp belong together and are renewed
 * together when the date changes. InitDailyReportRecord wipes the whole record, so it has to run
 * before a port's results are filled in.
 */
#include "production/results/DailyReport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::production {
namespace {

using platform::Format;

constexpr std::string_view kHeader =
    "  No.    Port.        StartTime              EndTime         SerialNumber          Original Bad     "
    "Pretest Bad     Pretest     DL_ISP   CheckISP   CopyCompare   ClearCC   QcCheck   Result  \r\n";
// The Result title starts at offset 182, where a row's result starts too: 80 characters through
// the serial, 35 for the two bad counts and 67 for the six steps. Change a title and the row's
// formats together.
static_assert(kHeader.size() == 190 + 2);

// The three texts are all four characters wide, so the columns after a step keep their place
// whatever its outcome.
const char* StepText(std::uint32_t step) {
  switch (step) {
    case kStepPassed: return "Pass";
    case kStepFailed: return "Fail";
    default: return "----";  // not run (and any word no step writes)
  }
}

// Gives 22 characters, 11 for the date and 11 for the time; the trailing blanks are the gap to the
// next column.
std::string TimeText(const platform::SystemTime& t) {
  return Format("%04d/%02d/%02d ", t.Year, t.Month, t.Day) + Format("%02d:%02d:%02d   ", t.Hour, t.Minute, t.Second);
}

bool CanOpenForReading(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in.is_open();
}

}  // namespace

void InitDailyReportRecord(DailyReportRecord& record, std::uint32_t port, std::string_view model,
                           std::string_view serial) {
  // The reset zero-fills both text arrays. The copies below stop one byte short of the array's
  // end, so the text stays terminated even when cut: a 25-character serial keeps its first 20.
  record = DailyReportRecord{};
  record.Port = port;
  record.StartTime = platform::LocalTimeNow();
  const std::size_t modelLength = std::min<std::size_t>(model.size(), record.Model.size() - 1);
  std::memcpy(record.Model.data(), model.data(), modelLength);
  const std::size_t serialLength = std::min<std::size_t>(serial.size(), record.SerialNumber.size() - 1);
  std::memcpy(record.SerialNumber.data(), serial.data(), serialLength);
}

std::string_view DailyReportHeader() { return kHeader; }

std::string FormatDailyReportRow(const DailyReportRecord& record, const PortCodes& codes) {
  std::string row = Format("%06u  ", record.RowNumber);
  row += Format("%06u  ", record.Port);
  row += TimeText(record.StartTime);
  row += TimeText(record.EndTime);
  // The padding keeps the later columns aligned: a 12-character serial gets 8 blanks, an empty one
  // 20.
  const std::size_t serialLength = strnlen(record.SerialNumber.data(), record.SerialNumber.size());
  row.append(record.SerialNumber.data(), serialLength);
  if (serialLength < 20) row.append(20 - serialLength, ' ');
  row += Format("    %05d        ", record.OriginalBad);
  row += Format("    %05d         ", record.PretestBad);
  row += Format("  %s      ", StepText(record.Pretest));
  row += Format("  %s   ", StepText(record.DL_ISP));
  row += Format("  %s      ", StepText(record.CheckISP));
  row += Format("  %s       ", StepText(record.CopyCompare));
  row += Format("  %s   ", StepText(record.ClearCC));
  row += Format("  %s      ", StepText(record.QcCheck));
  if (record.Result == kStepPassed)
    row += "Pass\r\n";
  else
    // The second library status byte is the library's reason; the first is not shown.
    row += FillCodeText("%.2X%.2X(%.2X%.2X)\t\r\n",
                        {codes.MajorProcedure, codes.SubError, codes.DllApi, codes.DllStatus1});
  return row;
}

bool WriteDailyReportHeader(const std::filesystem::path& path) {
  if (CanOpenForReading(path)) return true;
  std::error_code ec;
  // With an error code the call does not throw for a folder it cannot create; ec is not looked at,
  // and the append's result is what gets logged.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (platform::AppendTextFile(path, kHeader) == 0)
    platform::DebugPrintf("[Vorlane]Daily report header not written to %s\n", path.c_str());
  return false;
}

std::uint32_t ReadDailyReportCount(const std::filesystem::path& path) {
  if (!WriteDailyReportHeader(path)) return 0;
  std::string error;
  const std::optional<std::string> content = platform::ReadFileContents(path, &error);
  if (!content) {
    platform::ShowWarning(Format("Cannot open %s", path.c_str()));
    return 0;
  }
  std::uint32_t counter = 0;
  bool afterHeader = false;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!afterHeader) {
      // Skips everything up to and including the first line that holds "Pretest", so the header is
      // not read as a row.
      afterHeader = line.find("Pretest") != std::string_view::npos;
      continue;
    }
    // The row number is the line's first six characters.
    const std::string number(line.substr(0, 6));
    // Text without a leading number gives 0 and is ignored, as with a blank line. The maximum
    // counts, not the last row: 7, 9, 8 give 9, and the next row becomes 10.
    const long value = std::strtol(number.c_str(), nullptr, 10);
    if (value > 0) counter = std::max(counter, static_cast<std::uint32_t>(value));
  }
  return counter;
}

bool AppendDailyReportRow(const std::filesystem::path& path, const DailyReportRecord& record,
                          const PortCodes& codes) {
  // The answer merely tells an existing file from a new one, so it is dropped; the row's own
  // append decides the result.
  WriteDailyReportHeader(path);
  return platform::AppendTextFile(path, FormatDailyReportRow(record, codes)) != 0;
}

void DailyReport::Start() {
  // The stamp is taken before the file name. Should midnight fall between the two clock readings,
  // the stamp is the older one and the next finished port just opens the day's file again.
  dayStamp_ = platform::LocalTimeNow();
  GetDailyLogFileName();
}

void DailyReport::GetDailyLogFileName() {
  const platform::SystemTime today = platform::LocalTimeNow();
  const std::string name = Format("%04d%02d%02d.txt", today.Year, today.Month, today.Day);
  path_ = platform::JoinPath(platform::GetApplicationFolder(), "Log File\\" + name);
  rowCounter_ = ReadDailyReportCount(path_);
}

bool DailyReport::NumberFinishedSlot(DailyReportRecord& record, const PortCodes& codes) {
  const platform::SystemTime now = platform::LocalTimeNow();
  // The whole date counts: a station idle from the 5th of one month to the 5th of the
  // next must not append to last month's file.
  if (path_.empty() || platform::IsOtherDate(now, dayStamp_)) {
    dayStamp_ = now;
    GetDailyLogFileName();
  }
  // The number is used up even if the append fails, so the next port gets a higher one. It must be
  // in the record before the row is formatted from it.
  ++rowCounter_;
  record.RowNumber = rowCounter_;
  if (AppendDailyReportRow(path_, record, codes)) return true;
  const std::string row = FormatDailyReportRow(record, codes);
  platform::DebugPrintf("[Vorlane]Daily report row not written to %s: %s", path_.c_str(), row.c_str());
  platform::ShowWarning(Format("Cannot write the daily report %s\r\nPort %u row %06u was not saved.",
                               path_.c_str(), record.Port, record.RowNumber));
  return false;
}

}  // namespace vorlane::production
