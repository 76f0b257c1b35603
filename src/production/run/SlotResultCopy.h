#pragma once

// What the end of a run reads of a port's record, as one copy. A worker that ends is read
// in its record itself; a worker that is given up while it still runs keeps writing its
// record, so the end of the run reads the copy that worker last handed over instead
// (InitQrvDiskThread::PublishResult, under the guard the worker's end is signalled with).

#include <string>

#include "production/rdt/RDTReport.h"
#include "production/results/PortResultRecord.h"
#include "production/results/ResultTexts.h"
#include "production/run/SlotRunRecord.h"

namespace vorlane::production {

struct SlotResultCopy {
  std::string Serial;  // the record's serial number text (up to 20 characters)
  std::uint8_t MajorProcedure = 0;
  std::uint8_t SubError = 0;
  DailyReportRecord Report;
  PortCodes Codes;
  PortResultRecord Result;
  production::RDTReport RDTReport{};
  production::RDTReadRecord RDTRead;
  SlotIdentity Identity;   // the drive's identity as the record held it
  std::string StatusText;  // the worker's last status (filled by the worker)
};

// `CopySlotResultToPortRecord`.
void CopySlotResultToPortRecord(PortResultRecord& result, const SlotRunRecord& record);
PortCodes CodesOf(const SlotRunRecord& record);
// Everything above but the status text, taken from the record.
SlotResultCopy CopySlotResult(const SlotRunRecord& record);

}  // namespace vorlane::production
