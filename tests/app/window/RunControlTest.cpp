// Whole production runs in the main window on the simulated station: Start, the workers
// of every selected port, the finish with its counters, reports, traces, dumps and
// lamps.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QCheckBox>

#include <QCoreApplication>

#include <bit>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/window/RunWindow.h"
#include "config/SystemIni.h"
#include "device/binding/VendorDll.h"
#include "production/images/DemoFirmware.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/flow/PortView.h"
#include "production/flow/WindowCall.h"
#include "production/results/TraceFiles.h"
#include "production/run/RunControl.h"
#include "production/run/RunPhase.h"
#include "production/run/FinishedDriveFormat.h"
#include "platform/DebugLog.h"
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

// Three drives behind the PCIe tester's switch: the forced cut-off powers the tester off
// with its waits, which serve the window and with it the end-of-run poll.
const char* const kTesterRunStation = R"(
[PcieSwitch]
Record0=PEX8618
Record1=PEX8618
Record2=none

[D0]
Type=Nvme
Route=Miniport
Drive=1
Serial=SN-T0
Capacity=256GB
PciLocation=4:0.0
SwitchPort=0:0
RunMode=MPISP

[D5]
Type=Nvme
Route=Miniport
Drive=2
Serial=SN-T5
Capacity=256GB
PciLocation=5:0.0
SwitchPort=0:5
RunMode=MPISP

[E2]
Type=Nvme
Route=Miniport
Drive=3
Serial=SN-T2
Capacity=256GB
PciLocation=6:0.0
SwitchPort=1:2
RunMode=MPISP
)";

// The tester station with a forced cut-off after 160 s and the change-device dialog,
// which counts how often it was offered.
class CutOffTesterTest : public RunWindowTest {
 protected:
  TMainForm& OpenTesterStation() {
    Build(kTesterRunStation);
    EXPECT_TRUE(production::WriteDemoFirmwareFiles(Folder()));
    WriteSystemIni("[INITIAL]\r\nIniName=Line.ini\r\n[OPTION]\r\nForceCutOffTimeOut=160\r\nShowChangeDeviceDialog=1\r\n");
    WriteConfig("Line", "[TESTPROCEDURE]\r\nFlashPartNum=B16 512Gbit TLC\r\nDoPretest=1\r\nProgramISP=1\r\n"
                        "SERIALBEGIN=VL0000000000\r\nSERIALMASK=VL##########\r\n");
    TMainForm& form = OpenAndSelect();
    form.StationCalls().ChangeDeviceDialog = [this] { ++offered_; };
    return form;
  }
  int offered_ = 0;
};

// The drive answers again inside the cut-off's power-off and its worker ends; the poll's
// tick comes in the same wait. The run is finished once: one change-device dialog, one
// count of each port.
TEST_F(CutOffTesterTest, TheFinishRunsOnceWhenThePollTicksInsideTheCutOffsWaits) {
  TMainForm& form = OpenTesterStation();
  production::RunState& state = form.RunState();
  const std::uint32_t ports = form.Ports().Map().SelectedSlotMask;
  ASSERT_GE(std::popcount(ports), 2) << std::hex << ports;
  const int first = std::countr_zero(ports);
  production::PortView* panel = state.Views[static_cast<std::size_t>(first)];
  HoldingView holding(*panel, Station(), "SN-T0");
  state.Views[static_cast<std::size_t>(first)] = &holding;

  form.BTN_MultiDeviceStartClick();
  ASSERT_TRUE(ServeUntil([&] { return std::popcount(state.RunningMask()) == 1 && Station().HeldCommands() == 1; }))
      << std::hex << state.RunningMask();
  const int held = std::countr_zero(state.RunningMask());
  state.RunSeconds = 161;
  bool tickedInside = false;
  QTimer::singleShot(0, &form, [&] {
    state.Views[static_cast<std::size_t>(first)] = panel;
    Station().ReleaseDrive("SN-T0");
    const auto& worker = state.SlotThreads[static_cast<std::size_t>(held)];
    EXPECT_TRUE(ServeUntil([&] { return worker == nullptr || worker->Ended(); }));
    form.TM_WaitInitializeCardFinishTimer();
    tickedInside = true;
  });
  form.TM_WaitInitializeCardFinishTimer();

  ASSERT_TRUE(tickedInside) << "the cut-off served no window events";
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(offered_, 1);
  const auto started = static_cast<std::uint32_t>(std::popcount(ports));
  EXPECT_EQ(state.StartedCount, started);
  EXPECT_EQ(state.PassCount + state.FailCount, started) << Caption("LB_Status_PassFailCount");
  EXPECT_EQ(state.AbandonedWorkers(), 0);
}

// The operator closes the window while the drives are slow: the run is ended through the
// close's own stop (workers asked to stop and waited for), its rows and configuration
// saved, and only then are the libraries freed. Closed several times over, none crashes.
TEST_F(RunWindowTest, ClosingTheWindowDuringASlowRunEndsTheRunBeforeTheLibrariesGo) {
  Prepare(4, {}, "[OPTION]\r\nSaveLogFile=1\r\n");
  Station().SetCommandLatency(std::chrono::milliseconds(30));
  for (int round = 0; round < 3; ++round) {
    TMainForm& form = OpenAndSelect();
    production::RunState& state = form.RunState();
    form.BTN_MultiDeviceStartClick();
    ASSERT_TRUE(form.Ports().RunGoing());
    // The workers get going: every port has shown a status.
    ASSERT_TRUE(ServeUntil([&] {
      for (int p = 0; p < 4; ++p)
        if (StatusText(p).empty()) return false;
      return true;
    }));
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.Ports().RunGoing()) << round;
    EXPECT_EQ(state.RunningMask(), 0u) << round;
    EXPECT_EQ(state.AbandonedWorkers(), 0) << round;
    for (const auto& worker : state.SlotThreads) EXPECT_EQ(worker, nullptr) << round;
    EXPECT_EQ(Caption("LB_Status_PassFailCount").rfind("Total Test:4 ", 0), 0u) << Caption("LB_Status_PassFailCount");
    EXPECT_EQ(device::VendorDlls().dll_QrvNVMeClosePCIeDrive, nullptr) << round;
    form_.reset();
  }
  EXPECT_NE(ReadFileBytes(Folder() / "Config" / "Line.ini").find("SERIALBEGIN=VL00000012\r\n"), std::string::npos)
      << ReadFileBytes(Folder() / "Config" / "Line.ini");
}

// A drive that never answers: the close gives its worker up after the fail time-out and
// keeps the libraries loaded under it; the window's end waits for it before it frees them.
TEST_F(RunWindowTest, ClosingTheWindowOverAHungDriveKeepsTheLibrariesForItsWorker) {
  Prepare(2, "FailTimeOut=1\r\n");
  TMainForm& form = OpenAndSelect();
  production::RunState& state = form.RunState();
  production::PortView* panel = state.Views[1];
  HoldingView holding(*panel, Station(), RunDriveSerial(1));
  state.Views[1] = &holding;
  form.BTN_MultiDeviceStartClick();
  ASSERT_TRUE(ServeUntil([&] { return Station().HeldCommands() == 1; }));
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.Ports().RunGoing());
  EXPECT_EQ(state.AbandonedWorkers(), 1);
  EXPECT_NE(device::VendorDlls().dll_QrvNVMeClosePCIeDrive, nullptr);
  state.Views[1] = panel;
  Station().ReleaseDrive(RunDriveSerial(1));
  form_.reset();
  EXPECT_EQ(device::VendorDlls().dll_QrvNVMeClosePCIeDrive, nullptr);
}

// The window closes inside the forced cut-off's power-off while one drive does not
// answer: the finish leaves the rest of its work to the close, which ends the run once
// (the hung worker given up, no next run offered). The drive answers after the window
// has closed: its worker ends on the run state and the libraries it was left.
TEST_F(CutOffTesterTest, AHungDriveReleasedAfterACloseInsideTheFinishEndsItsWorkerSafely) {
  TMainForm& form = OpenTesterStation();
  production::RunState& state = form.RunState();
  const std::uint32_t ports = form.Ports().Map().SelectedSlotMask;
  const auto first = static_cast<std::size_t>(std::countr_zero(ports));
  production::PortView* panel = state.Views[first];
  HoldingView holding(*panel, Station(), "SN-T0");
  state.Views[first] = &holding;

  form.BTN_MultiDeviceStartClick();
  ASSERT_TRUE(ServeUntil([&] { return std::popcount(state.RunningMask()) == 1 && Station().HeldCommands() == 1; }));
  state.RunSeconds = 161;
  bool closeReturned = true;
  production::RunPhase phaseAtClose = production::RunPhase::IdleReady;
  QTimer::singleShot(0, &form, [&] {
    phaseAtClose = form.Phase();
    closeReturned = form.close();
  });
  form.TM_WaitInitializeCardFinishTimer();

  EXPECT_EQ(phaseAtClose, production::RunPhase::Finishing);
  EXPECT_FALSE(closeReturned) << "the close waits for the finish's step";
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.Phase(), production::RunPhase::Closing);
  EXPECT_FALSE(form.Ports().RunGoing());
  EXPECT_EQ(offered_, 0) << "a next run was offered after the close";
  const auto started = static_cast<std::uint32_t>(std::popcount(ports));
  EXPECT_EQ(state.StartedCount, started);
  EXPECT_EQ(state.PassCount + state.FailCount, started) << Caption("LB_Status_PassFailCount");
  EXPECT_EQ(state.AbandonedWorkers(), 1);
  EXPECT_NE(device::VendorDlls().dll_QrvNVMeClosePCIeDrive, nullptr) << "the libraries stay for the hung worker";

  state.Views[first] = panel;
  Station().ReleaseDrive("SN-T0");
  ASSERT_TRUE(ServeUntil([&] { return state.AbandonedWorkers() == 0; }));
  form_.reset();
  EXPECT_EQ(device::VendorDlls().dll_QrvNVMeClosePCIeDrive, nullptr);
}

// The window closes inside the after-run format's power-cycle wait: the finish ends
// there, once; no drive is formatted after the close and no next run is offered.
TEST_F(RunWindowTest, ACloseInsideTheAfterRunFormatEndsTheFinishOnce) {
  Prepare(2, {}, "[OPTION]\r\nSaveLogFile=1\r\nShowChangeDeviceDialog=1\r\n");
  TMainForm& form = OpenAndSelect();
  production::RunState& state = form.RunState();
  Control<QWidget>("GB_FormatDisk")->show();
  Control<QCheckBox>("CB_Format")->setChecked(true);
  Control<QCheckBox>("CB_Format")->setVisible(true);
  int offered = 0;
  form.StationCalls().ChangeDeviceDialog = [&] { ++offered; };
  bool closeReturned = true;
  std::uint32_t formatted = 0xFFF;
  auto format = form.StationCalls().FormatTargetDisk;
  form.StationCalls().FormatTargetDisk = [&](std::uint32_t mask, std::uint32_t fileSystem) {
    QTimer::singleShot(0, &form, [&] { closeReturned = form.close(); });
    formatted = format(mask, fileSystem);
    return formatted;
  };
  platform::DebugCapture debug;
  form.BTN_MultiDeviceStartClick();
  ASSERT_TRUE(ServeUntil([&] { return !form.isVisible(); }));

  EXPECT_FALSE(closeReturned);
  EXPECT_EQ(formatted, 0u);
  for (std::uint32_t p = 0; p < 2; ++p) EXPECT_FALSE(std::filesystem::exists(production::FormatScriptPath(Folder(), p))) << p;
  EXPECT_EQ(offered, 0);
  EXPECT_FALSE(form.Ports().RunGoing());
  EXPECT_EQ(state.StartedCount, 2u);
  EXPECT_EQ(state.PassCount, 2u);
  EXPECT_EQ(CountLines(ReadFileBytes(form.DailyReport().Path()), "Pass\r\n"), 2);
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:2     Pass:2     Fail:0");
  EXPECT_EQ(CountLines(debug.Text(), "[Vorlane]Close asked inside a step of the run control"), 1) << debug.Text();
  EXPECT_EQ(CountLines(debug.Text(), "[Vorlane]The close that waited for the run control's step goes on"), 1);
  EXPECT_EQ(device::VendorDlls().dll_QrvNVMeClosePCIeDrive, nullptr);
}

struct CloseCase {
  const char* name;
  bool runFirst;           // a run is finished and awaits Stop
  const char* options;     // [OPTION] lines
  bool stopped;            // the close powered the ports as Stop does
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class CloseAfterRunTest : public RunWindowTest, public ::testing::WithParamInterface<CloseCase> {};

// The close after a finished run (awaiting Stop) powers the ports as Stop does; an idle
// window closes without it; the stored RDT reports are freed with the window's close.
TEST_P(CloseAfterRunTest, TheClosePowersAFinishedRunsPortsAndFreesTheStore) {
  const CloseCase c = GetParam();
  Prepare(2, {}, std::string("[OPTION]\r\n") + c.options);
  TMainForm& form = OpenAndSelect();
  production::RunState& state = form.RunState();
  if (c.runFirst) {
    form.BTN_MultiDeviceStartClick();
    ASSERT_TRUE(WaitForRunEnd());
    ASSERT_EQ(state.AwaitingStop, 1u);
  }
  const bool storeKept = std::string(c.options).find("ReadRDTThenPowerOff=1") != std::string::npos;
  if (storeKept) {
    EXPECT_NE(state.RDTReportStore, nullptr);
  }
  EXPECT_TRUE(form.close());
  EXPECT_EQ(state.StopDone, c.stopped ? 1u : 0u);
  if (storeKept) {
    EXPECT_EQ(state.RDTReportStore, nullptr);
  }
  EXPECT_EQ(device::VendorDlls().dll_QrvNVMeClosePCIeDrive, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Close, CloseAfterRunTest,
    ::testing::Values(CloseCase{"FinishedRun", true, "", true}, CloseCase{"Idle", false, "", false},
                      CloseCase{"FinishedRunWithStore", true, "ReadRDTThenPowerOff=1\r\n", true},
                      CloseCase{"IdleWithStore", false, "ReadRDTThenPowerOff=1\r\n", false}),
    [](const ::testing::TestParamInfo<CloseCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vorlane::app::test
