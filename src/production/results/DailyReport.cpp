#include <algorithm>
#include <cstring>

#include "production/results/DailyReportRecord.h"

namespace vorlane::production {

void InitDailyReportRecord(DailyReportRecord& record, std::uint32_t port, std::string_view model,
                           std::string_view serial) {
  record = DailyReportRecord{};
  record.Port = port;
  record.StartTime = platform::LocalTimeNow();
  const std::size_t modelLength = std::min<std::size_t>(model.size(), record.Model.size() - 1);
  std::memcpy(record.Model.data(), model.data(), modelLength);
  const std::size_t serialLength = std::min<std::size_t>(serial.size(), record.SerialNumber.size() - 1);
  std::memcpy(record.SerialNumber.data(), serial.data(), serialLength);
}

}  // namespace vorlane::production
