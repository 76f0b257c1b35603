// The run control's acceptance cases in the main window on the simulated station: the
// refused start without a flash part, a library that finds fewer drives than the
// station, a "No Card" port, the marker files of a real run, the serial host's
// "START_TEST" and result line over a real pseudo-terminal, the unattended "/s" run that
// holds while "HaltOnError.dbg" exists, and the automatic repeat with its fail time-out.

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "app/hostlink/SerialLink.h"
#include "app/window/RunWindow.h"
#include "device/controller/ControllerInfo.h"
#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/device/DeviceBackend.h"
#include "production/run/RunControl.h"
#include "sim/station/SimFault.h"
#include "support/PseudoTerminal.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using vorlane::test::ReadFileBytes;

// Serves the window until the condition holds; false after `seconds` of real time.
bool ServeUntil(const std::function<bool()>& done, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The port's drive fails the pretest: its SRAM test ends with a failure status, so the
// port fails under the pretest's Major Procedure (0x30).
void FailPretestOf(sim::SimStation& station, int port) {
  station.InjectFault(sim::FaultMatch().OnDevice(RunDriveSerial(port)).InEntry("_QrvPtestSramTest").Always(),
                      sim::FaultAction::EntryFails(0x05, 0x01));
}

// The marker files directly in the folder.
std::set<std::string> MarkerFiles(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with("_PASS.ini") || name.ends_with("_FAIL.ini")) names.insert(name);
  }
  return names;
}

// Marker files lying directly in a folder that other tests share: only its own entries
// are read (the other tests' folders come and go meanwhile).
std::set<std::string> MarkerFilesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with("_PASS.ini") || name.ends_with("_FAIL.ini")) names.insert(it->path().string());
  }
  return names;
}

// ---------------------------------------------------------------- refused starts

TEST_F(RunWindowTest, WithoutAFlashPartTheStartIsRefusedWithItsMessage) {
  Prepare(2);
  // The configuration names no flash part.
  WriteConfig("Line", "[TESTPROCEDURE]\r\nDoPretest=1\r\nProgramISP=1\r\n"
                      "SERIALBEGIN=VL0000000000\r\nSERIALMASK=VL##########\r\n");
  TMainForm& form = OpenAndSelect();
  ASSERT_NE(form.Ports().Map().SelectedSlotMask, 0u);
  form.BTN_MultiDeviceStartClick();

  const std::vector<std::string> errors = Errors();
  // One box: the fault, then the configuration and key the run cannot use.
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0].rfind("No flash selected\n\r Please checking flash information before initial card\r\n", 0), 0u)
      << errors[0];
  EXPECT_NE(errors[0].find("Line.ini cannot be used for a run: FlashPartNum"), std::string::npos) << errors[0];
  EXPECT_FALSE(form.Ports().RunGoing());
  EXPECT_TRUE(Control<QPushButton>("BTN_MultiDeviceStart")->isEnabled());
  EXPECT_FALSE(Control<QTimer>("TM_InitialCardSpendTime")->isActive()) << "the run-time display stopped";
  EXPECT_FALSE(Control<QTimer>("TM_WaitInitializeCardFinish")->isActive());
  EXPECT_EQ(form.RunState().RunningMask(), 0u);
  for (const auto& w : form.RunState().SlotThreads) EXPECT_EQ(w, nullptr);
  EXPECT_EQ(form.RunState().StartedCount, 0u);
}

// ---------------------------------------------------------------- ports left out

TEST_F(RunWindowTest, ALibraryThatFindsFewerDrivesShowsTheMismatchAndRunsTheOthers) {
  Prepare(4);
  TMainForm& form = OpenAndSelect();
  ASSERT_EQ(form.Ports().Map().SelectedSlotMask, 0xFu);
  // From now on the library cannot open the fourth drive: the station's scan had it.
  Station().InjectFault(sim::FaultMatch().OnDevice(RunDriveSerial(3)).OnRequest(sim::SimRequest::Open).Always(),
                        sim::FaultAction::Fail(platform::kErrorFileNotFound));

  form.BTN_MultiDeviceStartClick();
  EXPECT_EQ(Caption("Label_DriveCountMismatch"), "Count Mismatch(4:3)");
  EXPECT_TRUE(Control<QLabel>("Label_DriveCountMismatch")->isVisibleTo(&form));
  ASSERT_TRUE(form.Ports().RunGoing()) << ::testing::PrintToString(Errors());
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());

  const production::RunState& state = form.RunState();
  for (int p = 0; p < 3; ++p)
    EXPECT_EQ(state.PortResults[static_cast<std::size_t>(p)].Result, production::kPortResultPassed) << p << StatusText(p);
  EXPECT_EQ(state.PortResults[3].Result, 0u) << "the port without a library drive has no result";
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:3     Pass:3     Fail:0");
}

TEST_F(RunWindowTest, ANoCardPortIsNotStarted) {
  Prepare(3);
  TMainForm& form = OpenAndSelect();
  ASSERT_EQ(form.Ports().Map().SelectedSlotMask, 0x7u);
  // The panel's scan marks a port "No Card" when its bridge reports no medium; the
  // simulated drives are on the PCIe route, so the mark is set on the map as that scan
  // would.
  form.Ports().Map().entries[1].mode = device::kRunModeNoCard;
  const std::string shownBefore = StatusText(1);

  form.BTN_MultiDeviceStartClick();
  EXPECT_EQ(form.RunState().SlotThreads[1], nullptr);
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());

  const production::RunState& state = form.RunState();
  EXPECT_EQ(state.PortResults[0].Result, production::kPortResultPassed) << StatusText(0);
  EXPECT_EQ(state.PortResults[1].Result, 0u);
  EXPECT_EQ(state.PortResults[2].Result, production::kPortResultPassed) << StatusText(2);
  EXPECT_EQ(StatusText(1), shownBefore);
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:2     Pass:2     Fail:0");
}

// ---------------------------------------------------------------- marker files

TEST_F(RunWindowTest, ARealRunWritesItsMarkerFilesInsideTheProgramFolder) {
  Prepare(3, {}, "[OPTION]\r\nSaveSNIni=1\r\nAutoBarCode=1\r\n");
  TMainForm& form = OpenAndSelect();
  // The operator scans one serial per port; one of them tries to climb out of the folder.
  form.StationCalls().BarcodeDialog = [](std::uint32_t) {
    production::BarcodeSerialTable serials{};
    production::BlankBarcodeSerials(serials);
    const char* typed[] = {"MARKPASS0001", "../x", "MARKFAIL0002"};
    for (std::size_t p = 0; p < 3; ++p)
      std::memcpy(serials.data() + p * production::kBarcodeSerialLength, typed[p], std::strlen(typed[p]));
    return std::optional<production::BarcodeSerialTable>(serials);
  };
  FailPretestOf(Station(), 2);
  const std::set<std::string> outsideBefore = MarkerFilesIn(Folder().parent_path());

  form.BTN_MultiDeviceStartClick();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  const production::RunState& state = form.RunState();
  ASSERT_EQ(state.PortResults[0].Result, production::kPortResultPassed) << StatusText(0);
  ASSERT_EQ(state.PortResults[1].Result, production::kPortResultPassed) << StatusText(1);
  ASSERT_NE(state.PortResults[2].Result, production::kPortResultPassed) << StatusText(2);

  const std::set<std::string> markers = MarkerFiles(Folder());
  EXPECT_EQ(markers.size(), 3u) << ::testing::PrintToString(markers);
  EXPECT_EQ(ReadFileBytes(Folder() / "MARKPASS0001_PASS.ini"), std::string(1, '\0'));
  EXPECT_EQ(ReadFileBytes(Folder() / "MARKFAIL0002_FAIL.ini"), std::string(1, '\0'));
  // The climbing serial's file stays in the folder, and nothing appears beside it.
  int climbing = 0;
  for (const std::string& name : markers) climbing += name.find('x') != std::string::npos && name.ends_with("_PASS.ini");
  EXPECT_EQ(climbing, 1) << ::testing::PrintToString(markers);
  // A serial that climbed out would land beside the program folder.
  EXPECT_EQ(MarkerFilesIn(Folder().parent_path()), outsideBefore);
}

// ---------------------------------------------------------------- the serial host

class RunSerialTest : public RunWindowTest {
 protected:
  // The station page's link opens COM3 at start-up: Platform.ini maps it to the line.
  TMainForm& OpenWithLine(int drives) {
    EXPECT_TRUE(line_.IsOpen()) << line_.Error();
    Prepare(drives, {}, "[OPTION]\r\nZEPMPMode=1\r\n[RS232]\r\nComportIndex=2\r\nRS232Parity=2\r\nEnableUART=1\r\n");
    platform::IniFile(Folder() / "Platform.ini").WriteString("SERIAL", "COM3", line_.SlaveName());
    return OpenAndSelect();
  }

  vorlane::test::PseudoTerminal line_;
  platform::DebugCapture debug_;
};

TEST_F(RunSerialTest, StartTestRunsTheChosenPortsAndTheResultLineFollowsTheRun) {
  TMainForm& form = OpenWithLine(3);
  ASSERT_TRUE(form.SerialLink().IsOpen());
  ASSERT_EQ(form.Ports().Map().SelectedSlotMask, 0x7u);
  FailPretestOf(Station(), 1);

  // Ports 0 and 1 asked for, port 2 not.
  ASSERT_TRUE(line_.HostSends("START_TEST 110\r\n"));
  ASSERT_TRUE(ServeUntil([&] { return debug_.Contains("[MainForm]Run start asked"); }, 10));
  EXPECT_EQ(form.Ports().Map().SelectedSlotMask, 0x3u);
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());

  const production::RunState& state = form.RunState();
  EXPECT_EQ(state.PortResults[0].Result, production::kPortResultPassed) << StatusText(0);
  EXPECT_NE(state.PortResults[1].Result, production::kPortResultPassed) << StatusText(1);
  EXPECT_EQ(state.PortResults[1].MajorProcedure, 0x30);
  EXPECT_EQ(state.PortResults[2].Result, 0u);
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:2     Pass:1     Fail:1");
  // The passed port sends its Sub Error, the failed one its Major Procedure, the port not
  // asked for FF.
  EXPECT_EQ(line_.HostReceives(12), "00 00 30 FF ");
}

// ---------------------------------------------------------------- unattended

TEST_F(RunWindowTest, AnUnattendedRunWithNoCloseHoldsWhileTheHaltFileExists) {
  Prepare(2);
  CommandLine cl;
  cl.unattended = true;
  cl.unattendedConfig = "Line.ini";
  cl.noClose = true;
  const fs::path halt = Folder() / production::kHaltOnErrorFileName;
  // While the finish holds, the window is served: the hold is seen, then the file goes.
  bool heldOpen = false;
  bool countersShownDuringHold = true;
  int seen = 0;
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!fs::exists(halt)) return;
    if (++seen < 5) {
      heldOpen = form_ && form_->isVisible() && form_->Ports().RunGoing();
      countersShownDuringHold = Caption("LB_Status_PassFailCount").find("Pass:2") != std::string::npos;
      return;
    }
    fs::remove(halt);
  });
  watch.start();

  // The run starts at the window's first show.
  TMainForm& form = OpenAndSelect(0, cl);
  ASSERT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  watch.stop();
  EXPECT_GE(seen, 5) << "the finish held while the file existed";
  EXPECT_TRUE(heldOpen);
  EXPECT_FALSE(countersShownDuringHold) << "the hold comes before the counters";
  EXPECT_FALSE(fs::exists(halt));
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:2     Pass:2     Fail:0");
  // After the hold the unattended run ends the program.
  ASSERT_TRUE(ServeUntil([&] { return !form.isVisible(); }, 10));
  EXPECT_EQ(platform::IniFile(Folder() / "System.ini").ReadString("INITIAL", "IniName", ""), "Default");
}

// ---------------------------------------------------------------- repeat

TEST_F(RunWindowTest, AnAutomaticallyRepeatedRunKeepsItsFailTimeOut) {
  Prepare(2, "FailTimeOut=30\r\n", "[OPTION]\r\nShowRepeatMP=1\r\n");
  TMainForm& form = OpenAndSelect();
  auto* repeat = Control<QCheckBox>("CheckBox_RepeatMP");
  ASSERT_TRUE(repeat->isVisibleTo(&form));
  repeat->setChecked(true);
  production::RunState& state = form.RunState();
  auto* failTimeOut = Control<QTimer>("TM_FailTimeOut");

  form.BTN_MultiDeviceStartClick();
  EXPECT_TRUE(failTimeOut->isActive());
  EXPECT_EQ(failTimeOut->interval(), 32000);
  // The first run ends and restarts by itself.
  ASSERT_TRUE(ServeUntil([&] { return state.StartedCount == 4 && state.PassCount == 2; }))
      << state.StartedCount << " " << state.PassCount;
  EXPECT_TRUE(form.Ports().RunGoing());
  EXPECT_TRUE(failTimeOut->isActive()) << "the repeated run is guarded by its fail time-out";
  EXPECT_EQ(failTimeOut->interval(), 32000);

  // The box untaken, the repeated run is the last.
  repeat->setChecked(false);
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:4     Pass:4     Fail:0");
  EXPECT_FALSE(failTimeOut->isActive());
}

}  // namespace
}  // namespace vorlane::app::test
