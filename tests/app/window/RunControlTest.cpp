// Whole production runs in the main window on the simulated station: Start, the workers
// of every selected port, the finish with its counters, reports, traces, dumps and
// lamps.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

#include "app/window/RunWindow.h"
#include "config/SystemIni.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/results/TraceFiles.h"
#include "production/run/RunControl.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {
namespace {

using vorlane::test::ReadFileBytes;

int CountLines(const std::string& text, std::string_view piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST_F(RunWindowTest, TwelvePortsPassTheWholeRun) {
  Prepare(12, {}, "[OPTION]\r\nSaveLogFile=1\r\n[FUNCTION]\r\nEnableDebugLog=1\r\n");
  TMainForm& form = OpenAndSelect();
  ASSERT_EQ(form.Ports().Map().SelectedSlotMask, 0xFFFu) << ::testing::PrintToString(Errors());
  form.BTN_MultiDeviceStartClick();
  EXPECT_TRUE(form.Ports().RunGoing());
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());

  production::RunState& state = form.RunState();
  for (int p = 0; p < 12; ++p) {
    const production::SlotRunRecord& r = state.Slot(p);
    EXPECT_EQ(state.PortResults[static_cast<std::size_t>(p)].Result, production::kPortResultPassed)
        << p << " " << platform::Format("%02X %02X %02X", r.MajorProcedure, r.SubError, r.DllApi) << " "
        << StatusText(p);
  }
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:12     Pass:12     Fail:0");
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());

  // The daily report: a header and twelve passed rows, ports 0 to 11 in order.
  const std::string report = ReadFileBytes(form.DailyReport().Path());
  EXPECT_EQ(CountLines(report, "Pass\r\n"), 12) << report;
  for (int p = 0; p < 12; ++p)
    EXPECT_NE(report.find(platform::Format("%06d  %06d  ", p + 1, p)), std::string::npos) << report;

  // Traces and the status-table dumps of every port.
  for (int p = 0; p < 12; ++p) {
    const std::filesystem::path trace =
        production::TraceLogPath(Folder(), platform::LocalTimeNow(), static_cast<std::uint32_t>(p));
    EXPECT_NE(ReadFileBytes(trace).find("Final: Update Device Information"), std::string::npos) << trace;
    EXPECT_TRUE(std::filesystem::exists(
        production::DumpFilePath(state.ResultFolder, "StatusTable.bin", static_cast<std::uint32_t>(p), "", true)))
        << p;
  }

  // The next run is offered; the start serial moved on by twelve and was saved.
  EXPECT_TRUE(Control<QPushButton>("BTN_Restart")->isVisibleTo(&form));
  EXPECT_TRUE(Control<QPushButton>("BTN_Stop")->isVisibleTo(&form));
  // (ten-character serials: the first twelve were VL00000000 to VL00000011)
  EXPECT_NE(ReadFileBytes(Folder() / "Config" / "Line.ini").find("SERIALBEGIN=VL00000012\r\n"), std::string::npos)
      << ReadFileBytes(Folder() / "Config" / "Line.ini");
}

}  // namespace
}  // namespace vorlane::app::test
