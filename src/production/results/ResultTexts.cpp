#include "production/results/ResultTexts.h"

namespace vorlane::production {

WorkerResult ComposeWorkerResult(const PortCodes&, bool passed, const PassFigures&, bool) {
  WorkerResult r;
  r.Ok = passed;
  r.Percent = passed ? 100 : 0;
  return r;
}
std::string PassText(const PassFigures&) { return {}; }
std::string ComposeSimpleResult(const PortCodes&, bool passed) { return passed ? "Pass" : "Error"; }
std::string MajorWorkerText(std::uint8_t) { return {}; }
std::string SubErrorWorkerDetail(const PortCodes&) { return {}; }
std::string FailDieList(const std::array<std::uint8_t, 64>&) { return {}; }
std::string MajorReportLine(std::uint8_t) { return {}; }
std::string SubErrorReportLine(std::uint8_t) { return {}; }
std::string BuildFailDescription(const ReportDetails&) { return {}; }
std::string BuildPassDescription(const ReportDetails&) { return {}; }
std::string_view CodeClassCaption(CodeClass) { return {}; }
std::string_view ReferenceText(CodeClass, std::uint8_t) { return {}; }
std::vector<ReferenceRow> ReferenceRows(CodeClass) { return {}; }
std::string_view DllEntryName(std::uint8_t) { return {}; }

}  // namespace vorlane::production
