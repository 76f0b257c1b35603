#pragma once

// The daily production report: one fixed-width row per finished port in
// <program folder>/Log File/<yyyymmdd>.txt, numbered on from the rows the day's file
// already holds, so a program restart continues the day's numbering.
//
// The finish handler writes the rows on the window thread, one port after the other;
// the object is not meant for concurrent use.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "production/results/DailyReportRecord.h"
#include "production/results/ResultTexts.h"

namespace vorlane::production {

// The header line written once into a new file: 190 characters and CR LF.
std::string_view DailyReportHeader();

// One row, CR LF included. The Result step word (set to passed only by a passed full
// flow) decides between "Pass" and the failure codes; the codes read are MajorProcedure,
// SubError, DllApi and the second library status byte.
std::string FormatDailyReportRow(const DailyReportRecord& record, const PortCodes& codes);

// True when the file already existed (could be opened for reading); else it is created
// with the header line and the answer is false.
bool WriteDailyReportHeader(const std::filesystem::path& path);

// The largest row number of the file's rows after its header line; 0 for a new file, a
// file without the header line or one that cannot be read ("Cannot open %s" warning).
std::uint32_t ReadDailyReportCount(const std::filesystem::path& path);

// Appends one row as one piece, writing the header first into a new file. False when
// the file cannot be written.
bool AppendDailyReportRow(const std::filesystem::path& path, const DailyReportRecord& record,
                          const PortCodes& codes);

// The report's state: today's file, its row counter and the day it belongs to.
class DailyReport {
 public:
  // Takes the day stamp from the local time now and opens that day's file (its path and
  // the row number to continue from). Called at start-up.
  void Start();

  // Sets the path of today's file and reads its row count.
  void GetDailyLogFileName();

  // Numbers a finished port's row and appends it. A new calendar date since the day
  // stamp (any of year, month or day) switches to that day's file first. A row that
  // cannot be written is shown to the operator and copied whole into the debug log, so
  // it is never lost unseen. False when it could not be written.
  bool NumberFinishedSlot(DailyReportRecord& record, const PortCodes& codes);

  const std::filesystem::path& Path() const { return path_; }
  std::uint32_t RowCounter() const { return rowCounter_; }
  const platform::SystemTime& DayStamp() const { return dayStamp_; }

 private:
  std::filesystem::path path_;
  std::uint32_t rowCounter_ = 0;
  platform::SystemTime dayStamp_;
};

}  // namespace vorlane::production
