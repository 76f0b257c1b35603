#pragma once

// One row of the daily production report, held in each port's run record: cleared and
// stamped at the run start, filled by the port's worker, appended by the finish handler.

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/Clock.h"

namespace vorlane::production {

// Step words: 0 not run, 1 running or passed, 2 failed.
inline constexpr std::uint32_t kStepNotRun = 0;
inline constexpr std::uint32_t kStepPassed = 1;
inline constexpr std::uint32_t kStepFailed = 2;

struct DailyReportRecord {
  std::uint32_t RowNumber = 0;
  std::uint32_t Port = 0;
  platform::SystemTime StartTime;
  platform::SystemTime EndTime;
  std::array<char, 41> Model{};
  std::array<char, 21> SerialNumber{};
  std::uint8_t LinkWidth = 0;
  std::uint16_t OriginalBad = 0;
  std::uint16_t PretestBad = 0;
  std::uint16_t Spare = 0;
  std::uint32_t Pretest = kStepNotRun;
  std::uint32_t DL_ISP = kStepNotRun;
  std::uint32_t CheckISP = kStepNotRun;
  std::uint32_t CopyCompare = kStepNotRun;
  std::uint32_t ClearCC = kStepNotRun;
  std::uint32_t QcCheck = kStepNotRun;
  std::uint32_t Result = kStepNotRun;
};

// Clears the record and stamps it for a run starting now: port index, local start time,
// the first 40 bytes of the model and the first 20 of the serial number.
void InitDailyReportRecord(DailyReportRecord& record, std::uint32_t port, std::string_view model,
                           std::string_view serial);

}  // namespace vorlane::production
