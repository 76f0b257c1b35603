// Whole production runs in the main window on the simulated station: Start, the workers
// of every selected port, the finish with its counters, reports, traces, dumps and
// lamps.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/window/RunWindow.h"
#include "config/SystemIni.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/flow/PortView.h"
#include "production/flow/WindowCall.h"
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

namespace vorlane::app::test {
namespace {

// Forwards to the port's panel and holds the port's drive at the worker's first status:
// from then on the worker waits on its drive for good.
class HoldingView final : public production::PortView {
 public:
  HoldingView(production::PortView& inner, sim::SimStation& station, std::string drive)
      : inner_(inner), station_(station), drive_(std::move(drive)) {}
  void ShowStatus(const std::string& text, std::int32_t percent, std::uint32_t colour) override {
    if (!held_) held_ = station_.HoldDrive(drive_);
    inner_.ShowStatus(text, percent, colour);
  }
  void ShowIdentity(const std::string& c) override { inner_.ShowIdentity(c); }
  void ShowModelCapacity(const std::string& c) override { inner_.ShowModelCapacity(c); }
  void ShowRunMode(const std::string& c, std::uint32_t colour) override { inner_.ShowRunMode(c, colour); }
  void ShowStationResult(const std::string& c, std::uint32_t l, std::uint32_t p) override {
    inner_.ShowStationResult(c, l, p);
  }
  void ShowWriteProblem(const std::string& text) override { inner_.ShowWriteProblem(text); }
  bool held_ = false;

 private:
  production::PortView& inner_;
  sim::SimStation& station_;
  std::string drive_;
};

// Serves the window until the condition holds; false after 60 s of real time.
template <class F>
bool ServeUntil(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(RunWindowTest, AHungWorkerIsCutOffGivenUpAndTheNextRunStarts) {
  Prepare(4, {}, "[OPTION]\r\nSaveLogFile=1\r\nForceCutOffTimeOut=160\r\n");
  TMainForm& form = OpenAndSelect();
  production::RunState& state = form.RunState();
  production::PortView* panel = state.Views[2];
  HoldingView holding(*panel, Station(), RunDriveSerial(2));
  state.Views[2] = &holding;
  // A stale count mismatch of an earlier start.
  SetSystemText(Control<QLabel>("Label_DriveCountMismatch"), "Count Mismatch(4:3)");

  form.BTN_MultiDeviceStartClick();
  ASSERT_TRUE(ServeUntil([&] { return state.RunningMask() == (1u << 2) && Station().HeldCommands() == 1; }))
      << std::hex << state.RunningMask();
  // The run goes on while the worker waits; the poll does nothing before the cut-off.
  form.TM_WaitInitializeCardFinishTimer();
  EXPECT_TRUE(form.Ports().RunGoing());
  state.RunSeconds = 161;
  form.TM_WaitInitializeCardFinishTimer();

  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(state.CutOffDone, 1);
  EXPECT_EQ(Caption("Label_DriveCountMismatch"), "TimeOut:Device No Response So Force to Stop");
  EXPECT_TRUE(Control<QLabel>("Label_DriveCountMismatch")->isVisibleTo(&form));
  EXPECT_NE(StatusText(2).find("\r\n(TimeOut:Device No Response So Force to Stop)"), std::string::npos) << StatusText(2);
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:4     Pass:3     Fail:1");
  EXPECT_NE(state.PortResults[2].Result, production::kPortResultPassed);
  EXPECT_EQ(state.PortResults[1].Result, production::kPortResultPassed);
  EXPECT_EQ(state.AbandonedWorkers(), 1);
  // The given-up worker holds no run mutex while it waits on its drive.
  { production::RunMutexLock map(production::kThreadMapMutex); }
  { production::RunMutexLock led(production::kThreadLedMutex); }
  { production::RunMutexLock format(production::kThreadFormatMutex); }
  // The port's record for the runs to come is a fresh one.
  EXPECT_EQ(state.Slot(2).Running, 0);
  EXPECT_FALSE(state.Slot(2).Buffers.StatusTable.held());

  // No start while the worker still holds the library on its drive.
  form.BTN_MultiDeviceStartClick();
  EXPECT_FALSE(form.Ports().RunGoing());

  // The drive answers again: the worker ends on its own record, shows nothing and
  // leaves the next run's mask alone.
  state.Views[2] = panel;
  const std::string shownBefore = StatusText(2);
  Station().ReleaseDrive(RunDriveSerial(2));
  ASSERT_TRUE(ServeUntil([&] { return state.AbandonedWorkers() == 0; }));
  EXPECT_EQ(StatusText(2), shownBefore);
  EXPECT_FALSE(state.Slot(2).Buffers.StatusTable.held());

  // The next run, after Restart, passes on every port.
  form.BTN_RestartClick();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(state.PortResults[static_cast<std::size_t>(p)].Result, production::kPortResultPassed) << p << StatusText(p);
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:8     Pass:7     Fail:1");
}

}  // namespace
}  // namespace vorlane::app::test
