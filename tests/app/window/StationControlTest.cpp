// Station control through the main window: the station page's controls and their state
// at start-up, the serial link over a real pseudo-terminal pair, the tester power buttons
// on a simulated PCIe tester, and the TCP link against a host on 127.0.0.1. Controls
// are found by their names and pressed as the operator does.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "app/hostlink/SerialCodec.h"
#include "app/hostlink/SerialLink.h"
#include "app/hostlink/TcpClientLink.h"
#include "app/power/PowerStation.h"
#include "app/power/PowerTexts.h"
#include "app/power/StationPower.h"
#include "app/window/WindowStation.h"
#include "config/SystemIni.h"
#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "production/run/RunPhase.h"
#include "sim/station/SimEvent.h"
#include "sim/station/SimFault.h"
#include "support/PseudoTerminal.h"

namespace vorlane::app::test {
namespace {

namespace pt = power_text;
namespace st = serial_text;

std::string Text(QWidget* w) { return SystemText(w); }

// Serves window events until the condition holds; the serial receiver reads in 500 ms
// steps of real time and the TCP host answers in real time.
bool ServeUntil(const std::function<bool()>& condition) {
  // The limit is real time and not the station's clock, because the serial line and the socket are
  // real. The condition is tested before the limit, so one that already holds returns true without
  // serving any event.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Counts disk interface requests among the recorded events. Clear the events first to count only
// the scans that follow an action, since the start-up scans too.
int DiskScans(sim::SimStation& station) {
  int scans = 0;
  for (const sim::SimEvent& e : station.Events()) scans += e.request == sim::SimRequest::DiskInterfaces ? 1 : 0;
  return scans;
}

// ---------------------------------------------------------------- the station page

using StationPageTest = WindowStationTest;

// The stored settings differ from the first list entries on purpose: port index 4 and parity 2 can
// be shown only if they were read from the file. The link stays closed because EnableUART is 0,
// although the station mode is on.
TEST_F(StationPageTest, TheStationPageHoldsItsControlsAndTheStoredSerialSettings) {
  Build(kPlainStation);
  // Written after the station is built and before the window opens, because the window takes its
  // settings at start-up.
  WriteSystemIni("[OPTION]\r\nZEPMPMode=1\r\n[RS232]\r\nComportIndex=4\r\nRS232Parity=2\r\nEnableUART=0\r\n");
  TMainForm& form = Open();

  const std::vector<const char*> names = {
      "Button_ZEPStart",      "GroupBox_ZEPTesterPower", "Button_ZEPPowerOn",      "Button_ZEPPowerOff",
      "Button_ZEPRestart",    "Button_ZEPStop",          "GroupBox_RS232Option",   "CheckBox_EnableRS232",
      "ComboBox_COMPort",     "ComboBox_RS232Parity",    "Label_RS232CurrentStatus", "Edit_RS232RcvString",
      "Panel_Port0",          "Panel_Port7",             "Label_PanelDevice7",     "Label_PanelDeviceStatus7",
      "Label_PanelDeviceSN7", "Button_ConnectTCPIP",     "Label_CurrentTCPIPStatus", "Edit_TCPRcvString",
      "Button_OneSlot771PowerOn", "Button_OneSlot771PowerOff", "Button_PowerOnOneSlot771",
      "Button_PowerOffOneSlot771", "Button_StopNVMeDriver", "Button_ResumeNVMe", "BTN_DbgPowerOn", "BTN_DbgPowerOff",
      "BTN_ResumeNvmeDrv"};
  // A missing control is noted by name and the loop goes on, so one run lists all that are absent.
  for (const char* name : names) EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;

  auto* tabs = Control<QTabWidget>("PC_Main");
  EXPECT_EQ(tabs->widget(0), Control<QWidget>("TS_KovraZEP"));
  EXPECT_EQ(tabs->tabText(0), "Main");
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_FALSE(tabs->isTabVisible(tabs->indexOf(Control<QWidget>("TS_MultiDevice"))));

  auto* rs232 = Control<QGroupBox>("GroupBox_RS232Option");
  EXPECT_FALSE(rs232->isHidden());
  EXPECT_EQ(rs232->pos(), QPoint(10, 85));
  auto* com = Control<QComboBox>("ComboBox_COMPort");
  ASSERT_EQ(com->count(), 25);
  EXPECT_EQ(com->itemText(0), "COM 0");
  EXPECT_EQ(com->itemText(24), "COM 24");
  EXPECT_EQ(com->currentIndex(), 4);
  auto* parity = Control<QComboBox>("ComboBox_RS232Parity");
  ASSERT_EQ(parity->count(), 3);
  EXPECT_EQ(parity->itemText(2), "Even Parity");
  EXPECT_EQ(parity->currentIndex(), 2);
  EXPECT_FALSE(Control<QCheckBox>("CheckBox_EnableRS232")->isChecked());
  EXPECT_EQ(Control<QLabel>("Label_RS232CurrentStatus")->text(), "Standby");
  EXPECT_FALSE(form.SerialLink().IsOpen());

  // At start-up the power counts as on, so only switching it off is offered.
  EXPECT_FALSE(Control<QPushButton>("Button_ZEPPowerOn")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>("Button_ZEPPowerOff")->isEnabled());
  EXPECT_TRUE(Control<QWidget>("Button_ZEPRestart")->isHidden());
  EXPECT_TRUE(Control<QWidget>("Button_ZEPStop")->isHidden());
  EXPECT_TRUE(Control<QWidget>("SBT_Device1")->isHidden());
  EXPECT_TRUE(Control<QWidget>("CB_Device12")->isHidden());
  EXPECT_EQ(Control<QWidget>("PL_Device")->height(), 80);

  EXPECT_EQ(Control<QLabel>("Label_PanelDevice3")->text(), "[3]");
  EXPECT_EQ(Text(Control<QLabel>("Label_PanelDeviceStatus0")), "Connected");
  // The serial number is shown with the blanks that pad it to 20 characters; trimming it would
  // break this comparison.
  EXPECT_EQ(Text(Control<QLabel>("Label_PanelDeviceSN0")), "SN-PLAIN-A          ");
  // The station has two drives, on ports 0 and 1, so the panel of port 2 stays empty.
  EXPECT_EQ(Text(Control<QLabel>("Label_PanelDeviceStatus2")), "");

  // The operator's list choices are stored; the closed link stays closed.
  com->setCurrentIndex(6);
  // Changing the index from code does not send activated, which Qt keeps for a choice by the user.
  // It is sent by hand so that the handler that stores the setting runs.
  emit com->activated(6);
  // Reads the file itself, so the choice must have been written at once and not merely held in
  // memory.
  EXPECT_EQ(platform::IniFile(Folder() / "System.ini").ReadString("RS232", "ComportIndex", ""), "6");
  EXPECT_FALSE(form.SerialLink().IsOpen());
}

// EnableUART is 1 here, but without ZEPMPMode that is not enough: the page stays hidden, the link
// stays closed and the ordinary device buttons are shown instead.
TEST_F(StationPageTest, WithoutTheStationModeThePageIsHiddenAndNoLinkOpens) {
  Build(kPlainStation);
  WriteSystemIni("[RS232]\r\nEnableUART=1\r\n");
  TMainForm& form = Open();
  auto* tabs = Control<QTabWidget>("PC_Main");
  EXPECT_FALSE(tabs->isTabVisible(tabs->indexOf(Control<QWidget>("TS_KovraZEP"))));
  EXPECT_TRUE(Control<QWidget>("GroupBox_RS232Option")->isHidden());
  EXPECT_FALSE(form.SerialLink().IsOpen());
  EXPECT_FALSE(Control<QWidget>("SBT_Device1")->isHidden());
}

// ---------------------------------------------------------------- the serial link

class StationSerialTest : public WindowStationTest {
 protected:
  // The station page's link opens COM3 at start-up: Platform.ini maps it to the line.
  TMainForm& OpenWithLine(bool show = true) {
    // A helper that returns a value cannot use a fatal assertion, so a line that failed to open is
    // reported and the set-up goes on.
    EXPECT_TRUE(line_.IsOpen()) << line_.Error();
    Build(kPlainStation);
    // The mapping sends the name COM3 to the far end of the pseudo-terminal. It must be in the
    // file before the window opens, since the link is opened during start-up.
    platform::IniFile(Folder() / "Platform.ini").WriteString("SERIAL", "COM3", line_.SlaveName());
    // The stored index 2 opens COM3, one above the index, which is why the mapping is written
    // under that name.
    WriteSystemIni("[OPTION]\r\nZEPMPMode=1\r\n[RS232]\r\nComportIndex=2\r\nRS232Parity=2\r\nEnableUART=1\r\n");
    return Open({}, show);
  }
  // The host sends a command; the station has handled it once the debug output shows
  // `handled`.
  void HostSends(const std::string& bytes, const std::string& handled) {
    ASSERT_TRUE(line_.HostSends(bytes));
    // The search covers all debug output captured up to then, so pass a text that this command is
    // the first to produce. A line left by an earlier command would end the wait too soon.
    ASSERT_TRUE(ServeUntil([&] { return debug_.Contains(handled); })) << "the station never handled " << bytes;
  }

  vorlane::test::PseudoTerminal line_;
  // Belongs to the fixture so that capturing begins before the window exists; the line about
  // opening the port is written during start-up.
  platform::DebugCapture debug_;
};

// Walks through a host's whole exchange in one window: scan, start, refusal, result line. Each
// answer is read off the line before the next command, so that the later reads start at the right
// byte.
TEST_F(StationSerialTest, TheHostScansStartsAndReadsTheResultLine) {
  TMainForm& form = OpenWithLine();
  ASSERT_TRUE(form.SerialLink().IsOpen());
  EXPECT_TRUE(debug_.Contains("[RS232]Open \\\\.\\COM3, parity 2: open"));
  EXPECT_TRUE(Control<QCheckBox>("CheckBox_EnableRS232")->isChecked());
  EXPECT_EQ(Control<QLabel>("Label_RS232CurrentStatus")->text(), "Connected");
  EXPECT_EQ(Control<QLabel>("Label_RS232CurrentStatus")->property("colour").toString(), "Green");
  ASSERT_EQ(form.Ports().Map().SelectedSlotMask, 0b11u);

  // Forgets the scan of the start-up, so that the count below can only come from the host's SCAN.
  Station().ClearEvents();
  HostSends("SCAN", "[RS232]Send:SCAN_READY");
  EXPECT_GE(DiskScans(Station()), 1) << "the window rescanned";
  EXPECT_EQ(Control<QLineEdit>("Edit_RS232RcvString")->text(), "SCAN");
  EXPECT_EQ(line_.HostReceives(10), "SCAN_READY");

  HostSends("START_TEST 01\r\n", "[MainForm]Run start asked");
  // The digits after START_TEST stand for ports from the left: 0 leaves port 0 out and 1 takes
  // port 1. That gives mask 0b10, printed as 002, and a port count of 2 because two digits were
  // sent.
  EXPECT_TRUE(debug_.Contains("[MainForm]Run start asked, ports 002"));
  EXPECT_EQ(form.Ports().Map().SelectedSlotMask, 0b10u);
  EXPECT_EQ(form.SerialLink().RS232PortCount(), 2);
  // This station has no configuration to run: the start is refused, and the host is told
  // at once instead of waiting for a result line that never comes.
  EXPECT_EQ(line_.HostReceives(st::kStartRefusedNotStarted.size()), st::kStartRefusedNotStarted);
  EXPECT_FALSE(form.Ports().RunGoing());

  // The run's completion.
  form.SetPortResultCode(1, 0x3A);
  EXPECT_TRUE(form.SendRS232TestResult());
  EXPECT_EQ(line_.HostReceives(9), "00 FF 3A ");
}

// Commands that arrive before the first show are queued and not refused. Acting on them at once
// would start a run on ports that have not been mapped yet.
TEST_F(StationSerialTest, CommandsSentDuringTheStartUpWaitForTheScanAndAreAnsweredAfterIt) {
  // The window is built (its link open), its first show with the scan not yet run.
  TMainForm& form = OpenWithLine(false);
  ASSERT_TRUE(form.SerialLink().IsOpen());
  ASSERT_FALSE(form.FirstShowDone());
  Station().ClearEvents();
  // Both commands go out in one write with nothing between SCAN and START_TEST, so the receiver
  // has to separate them itself. Waiting for the second one's text ensures that both are in the
  // queue.
  HostSends("SCANSTART_TEST 01\r\n", "[MainForm RS232]Waits for the start-up: START_TEST 01");
  EXPECT_EQ(form.SerialLink().WaitingCommands(), 2u);
  EXPECT_EQ(DiskScans(Station()), 0);
  EXPECT_FALSE(debug_.Contains("[MainForm]Run start asked"));
  // Waits 100 ms for a single byte and expects none, because silence can only be tested by giving
  // an answer time to arrive.
  EXPECT_EQ(line_.HostReceives(1, std::chrono::milliseconds(100)), "") << "no answer before the scan";

  // The scan and the queued commands are done by the time show returns; the checks that follow
  // serve no events.
  form.show();
  ASSERT_TRUE(form.FirstShowDone());
  EXPECT_EQ(form.SerialLink().WaitingCommands(), 0u);
  EXPECT_TRUE(debug_.Contains("[MainForm]Run start asked, ports 002")) << "the start takes the mapped ports";
  EXPECT_EQ(form.Ports().Map().SelectedSlotMask, 0b10u);
  EXPECT_EQ(form.SerialLink().RS232PortCount(), 2);
  // Both answered in the order they came; no configuration to run on this station, so
  // the start is answered with its refusal.
  const std::string answers = "SCAN_READY" + std::string(st::kStartRefusedNotStarted);
  // Both answers are read as one text, so a swapped order fails as well as a missing answer.
  EXPECT_EQ(line_.HostReceives(answers.size()), answers);
}

TEST_F(StationSerialTest, CloseApWhileIdleClosesTheWindow) {
  TMainForm& form = OpenWithLine();
  ASSERT_TRUE(form.isVisible());
  // Sent directly and not through HostSends: the sign that this command was handled is the closed
  // window, not a debug line.
  ASSERT_TRUE(line_.HostSends("CLOSE_AP"));
  ASSERT_TRUE(ServeUntil([&] { return !form.isVisible(); }));
  EXPECT_FALSE(form.SerialLink().IsOpen());
  EXPECT_EQ(line_.HostReceives(1, std::chrono::milliseconds(100)), "") << "no answer";
}

TEST_F(StationSerialTest, DuringARunScanIsRefusedAndCloseApStopsTheRunFirst) {
  TMainForm& form = OpenWithLine();
  // Marks a run as going without starting one, so there are no workers behind it. Both the flag
  // and the phase are set, as the window keeps them in separate places.
  form.Ports().SetRunGoing(true);
  form.RunState().Phase.Enter(production::RunPhase::Running);
  Station().ClearEvents();
  HostSends("SCAN", "[RS232]Send:" + std::string(st::kScanRefused));
  EXPECT_EQ(line_.HostReceives(st::kScanRefused.size()), st::kScanRefused);
  // The refusal alone would not prove that the drives were left alone; the count shows that no
  // disk was scanned behind it.
  EXPECT_EQ(DiskScans(Station()), 0) << "the drives the workers use stay attached";

  ASSERT_TRUE(line_.HostSends("CLOSE_AP"));
  // The window may close only after the run has been stopped, so this waits for the end of both
  // steps.
  ASSERT_TRUE(ServeUntil([&] { return !form.isVisible(); }));
  EXPECT_FALSE(form.SerialLink().IsOpen());
}

// ---------------------------------------------------------------- power buttons

constexpr std::uint32_t kTesterPorts = 0x5;

// Runs the power sequences against a simulated switch and its drives. The waits in them are
// measured on the station's clock, so the tests compare times on that clock and not real time.
class StationPowerButtonsTest : public WindowStationTest {
 protected:
  // A four-slot tester board with two drives on the maker's driver behind switch ports
  // 2 and 7 (the board's ports 0 and 2); each drive is seen one second after its power
  // returns.
  TMainForm& OpenTester() {
    // The 1000 is the delay in milliseconds before a drive is seen again after power returns; the
    // time check after a power-on relies on it.
    Build(StationSection(1000) + "\n[PcieSwitch]\nRecord0=PEX8748\n" + BoardSection("B0", 20, "D0,D1") +
          PcieDriveSection("D0", 0, 4, 2) + PcieDriveSection("D1", 1, 5, 7));
    return Open();
  }
  bool Present(const char* device) {
    const auto state = Station().State(device);
    // A device that the station does not know counts as absent, so check the names against the
    // sections built above.
    return state && state->present;
  }
};

TEST_F(StationPowerButtonsTest, PowerOffThenOnTakesTheDrivesAwayAndBringsThemBack) {
  TMainForm& form = OpenTester();
  ASSERT_EQ(form.Ports().Map().PresentSlotMask, kTesterPorts);
  auto* on = Control<QPushButton>("BTN_PowerOn");
  auto* off = Control<QPushButton>("BTN_PowerOff");
  ASSERT_TRUE(off->isEnabled());

  // The whole sequence runs inside the click, so its outcome can be checked on the next line.
  QTest::mouseClick(off, Qt::LeftButton);
  EXPECT_EQ(Text(form.StatusLine()), pt::kPowerOffComplete);
  EXPECT_FALSE(Present("D0"));
  EXPECT_FALSE(Present("D1"));
  EXPECT_TRUE(on->isEnabled());
  EXPECT_TRUE(Control<QPushButton>("Button_PowerOnRDTPage")->isEnabled());
  EXPECT_FALSE(off->isEnabled());
  EXPECT_FALSE(Control<QPushButton>("BTN_MultiDeviceStart")->isEnabled());
  EXPECT_FALSE(Control<QWidget>("PL_Device")->isEnabled()) << "the port column waits for the power-on";
  EXPECT_EQ(Text(Control<QLabel>("LB_DeviceStatus1")), "");
  auto* clear = form.findChild<QTimer*>("TM_ClearStatus");
  ASSERT_NE(clear, nullptr);
  EXPECT_TRUE(clear->isActive());
  // Calls the timer's handler directly, so the test need not wait for it. The handler clears the
  // text and also stops the timer.
  form.TM_ClearStatusTimer();  // two seconds later
  EXPECT_EQ(Text(form.StatusLine()), "");
  EXPECT_FALSE(clear->isActive());

  // Taken just before the power-on. A difference below 1000 would mean that the window read the
  // ports before the drives could be present.
  const std::uint64_t before = clock_.NowMs();
  QTest::mouseClick(on, Qt::LeftButton);
  EXPECT_TRUE(Present("D0"));
  EXPECT_TRUE(Present("D1"));
  EXPECT_GE(clock_.NowMs() - before, 1000u) << "the drives came back after their presence delay";
  EXPECT_EQ(form.Ports().Map().PresentSlotMask, kTesterPorts);
  EXPECT_NE(Text(Control<QLabel>("LB_Device1")).find("SN-D0"), std::string::npos);
  EXPECT_EQ(Text(form.StatusLine()), "");
  EXPECT_TRUE(off->isEnabled());
  EXPECT_TRUE(Control<QPushButton>("BTN_MultiDeviceStart")->isEnabled());
  EXPECT_TRUE(Control<QWidget>("PL_Device")->isEnabled());
  EXPECT_TRUE(Control<QWidget>("PL_FormBase")->isEnabled());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(StationPowerButtonsTest, TheRDTPagePowerOnEndsWithTheRDTPagesDriveListReadAgain) {
  // The simple power-on: a full power cycle ends the RDT page's power-on before its refresh.
  Build(StationSection(1000) + "\n[PcieSwitch]\nRecord0=PEX8748\n" + BoardSection("B0", 20, "D0,D1") +
        PcieDriveSection("D0", 0, 4, 2) + PcieDriveSection("D1", 1, 5, 7));
  WriteSystemIni("[OPTION]\r\nAlwaysSimplePowerOn=1\r\n");
  Open();
  auto* disks = Control<QComboBox>("ComboBox_RDTDiskIndex");
  auto* off = Control<QPushButton>("Button_PowerOffRDTPage");
  auto* on = Control<QPushButton>("Button_PowerOnRDTPage");
  ASSERT_TRUE(off->isEnabled());
  QTest::mouseClick(off, Qt::LeftButton);
  // The list is emptied at the power-off, so the two entries found later must come from a new
  // reading and cannot be left over.
  EXPECT_EQ(disks->count(), 0) << "the power-off empties the list";
  ASSERT_TRUE(on->isEnabled());
  QTest::mouseClick(on, Qt::LeftButton);
  EXPECT_TRUE(Present("D0"));
  EXPECT_EQ(disks->count(), 2) << "one entry per drive that came back";
  EXPECT_EQ(disks->currentIndex(), 0);
}

// The RDT page's and the one-slot tester's power buttons ask the run state as the main
// page's do: while a run goes, or a finished run awaits Restart or Stop, a click (even on
// a button left enabled) switches nothing.
TEST_F(StationPowerButtonsTest, EveryPowerButtonWaitsForAnIdleStation) {
  TMainForm& form = OpenTester();
  const char* const buttons[] = {"BTN_PowerOff",           "Button_PowerOffRDTPage",   "Button_OneSlot771PowerOff",
                                 "Button_PowerOffOneSlot771", "Button_OneSlot771PowerOn", "Button_PowerOnOneSlot771",
                                 "Button_PowerOnRDTPage"};
  // Covers a run that goes and one that has ended but still waits for the operator; in both the
  // drives must keep their power.
  for (const production::RunPhase phase : {production::RunPhase::Running, production::RunPhase::AwaitingNextRun}) {
    form.RunState().Phase.Enter(phase);
    for (const char* name : buttons) {
      SCOPED_TRACE(name);
      auto* button = Control<QPushButton>(name);
      // A click on a disabled button does nothing in Qt, so the button is enabled by force. What
      // is tested is then the question to the run state and not the button's look.
      button->setEnabled(true);
      // The number of events is compared before and after instead of clearing the list, so a
      // command to any device counts, even one that leaves the drives present.
      const std::size_t events = Station().Events().size();
      button->click();
      EXPECT_EQ(Station().Events().size(), events) << "no command reached the tester or the drives";
      EXPECT_TRUE(Present("D0"));
      EXPECT_TRUE(Present("D1"));
    }
  }
  EXPECT_TRUE(Errors().empty());
  // Idle again, the RDT page's power-off acts.
  form.RunState().Phase.Enter(production::RunPhase::IdleReady);
  // Shows that the buttons were held back by the phase alone: the same kind of click works once
  // the station is idle.
  Control<QPushButton>("Button_PowerOffRDTPage")->click();
  EXPECT_FALSE(Present("D0"));
}

TEST_F(StationPowerButtonsTest, ASwitchThatNeverTakesThePowerOffIsReportedAsAFailure) {
  TMainForm& form = OpenTester();
  // The first four switch control requests fail with an I/O error. The operator still gets a
  // single box, and the button stays available because the power was not switched off.
  Station().InjectFault(sim::FaultMatch().OnRequest(sim::SimRequest::SwitchControl).Times(4),
                        sim::FaultAction::Fail(platform::kErrorIoDevice));
  QTest::mouseClick(Control<QPushButton>("BTN_PowerOff"), Qt::LeftButton);
  EXPECT_EQ(Text(form.StatusLine()), pt::kPowerOffFailed);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], PowerOffFailureMessage(power_failure::kSwitchPowerOff));
  EXPECT_TRUE(Control<QPushButton>("BTN_PowerOff")->isEnabled()) << "the operator may try again";
}

TEST_F(StationPowerButtonsTest, TheStationPagePowerButtonsSwitchTheTesterToo) {
  // Builds the same board as OpenTester, which opens the window itself and so leaves no room to
  // write System.ini first.
  Build(StationSection(1000) + "\n[PcieSwitch]\nRecord0=PEX8748\n" + BoardSection("B0", 20, "D0,D1") +
        PcieDriveSection("D0", 0, 4, 2) + PcieDriveSection("D1", 1, 5, 7));
  WriteSystemIni("[OPTION]\r\nZEPMPMode=1\r\n");
  TMainForm& form = Open();
  QTest::mouseClick(Control<QPushButton>("Button_ZEPPowerOff"), Qt::LeftButton);
  EXPECT_FALSE(Present("D0"));
  EXPECT_TRUE(Control<QPushButton>("Button_ZEPPowerOn")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>("Button_ZEPPowerOff")->isEnabled());
  QTest::mouseClick(Control<QPushButton>("Button_ZEPPowerOn"), Qt::LeftButton);
  EXPECT_TRUE(Present("D0"));
  EXPECT_TRUE(Control<QPushButton>("Button_ZEPPowerOff")->isEnabled());
  EXPECT_EQ(form.Ports().Map().PresentSlotMask, kTesterPorts);
}

// The stop box is ticked before the loop starts, because the button's click returns only when the
// loop has ended. Without the tick there would be nothing to end it.
TEST_F(StationPowerButtonsTest, TheTestLoopWithItsStopBoxTickedRunsOneCycle) {
  TMainForm& form = OpenTester();
  auto* stop = Control<QCheckBox>("CheckBox_StopTestTester");
  // Shown first, so that the mouse click reaches the box the way an operator's would.
  stop->setVisible(true);
  QTest::mouseClick(stop, Qt::LeftButton);
  ASSERT_TRUE(stop->isChecked());
  const std::uint64_t before = clock_.NowMs();
  Control<QPushButton>("Button_TestTester")->click();
  EXPECT_FALSE(form.Power().SequenceRunning());
  // Seven seconds after each half of the cycle and the sequences' own waits, not two cycles.
  EXPECT_GE(clock_.NowMs() - before, 14000u);
  // One cycle has two halves of seven seconds, hence at least 14000 ms. A second cycle would bring
  // the total to 28000 or more, so the upper limit proves the stop after the first, with the other
  // waits fitting in between.
  EXPECT_LT(clock_.NowMs() - before, 28000u) << "one cycle, then the stop";
  EXPECT_TRUE(Present("D0"));
  EXPECT_TRUE(Control<QPushButton>("Button_TestTester")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>("Button_TestRDTPowerOnOff")->isEnabled());
}

TEST_F(StationPowerButtonsTest, TheStartUpResetClearsStationControlWhereItIsKept) {
  TMainForm& form = OpenTester();
  form.SetDoNotPowerOffFlag(true);
  form.Power().SetOneSlotTesterMode(true);
  // The values are set through the window and the power object and read back through the window
  // and the run state. This shows that they share one place, which is what lets the reset below
  // reach them.
  EXPECT_TRUE(form.DoNotPowerOffFlag());
  EXPECT_TRUE(form.OneSlotTesterMode());
  EXPECT_TRUE(form.RunState().DoNotPowerOffFlag != 0);

  production::ResetRunState(form.RunState(), config::SystemIniRecord());
  EXPECT_FALSE(form.DoNotPowerOffFlag());
  EXPECT_FALSE(form.OneSlotTesterMode());
  EXPECT_FALSE(form.DoNotPowerOff());
  EXPECT_FALSE(form.RunState().UsbBridgeMode());
  // The run state and the port list each answer this question; after the reset they must agree.
  EXPECT_EQ(form.RunState().UsbBridgeMode(), form.Ports().UsbBridgeMode());
}

// ---------------------------------------------------------------- the TCP link

class StationTcpTest : public WindowStationTest {
 protected:
  TMainForm& OpenWithHost() {
    // Port 0 lets the system choose a free port, so parallel test runs do not collide. The chosen
    // number is known only after listen, so the settings are written later.
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0)) << server_.errorString().toStdString();
    // Runs when events are served, so the host's socket stays null for a while after the window
    // connects. The socket belongs to the server and goes with it.
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { host_ = server_.nextPendingConnection(); });
    Build(kPlainStation);
    WriteSystemIni("[FUNCTION]\r\nENABLENETCONNECT=1\r\n[TCP/IP]\r\nIPHigh=127\r\nIPMid1=0\r\nIPMid2=0\r\nIPLow=1\r\nPort=" +
                   std::to_string(server_.serverPort()) + "\r\n");
    return Open();
  }
  std::string Status() { return Control<QLabel>("Label_CurrentTCPIPStatus")->text().toStdString(); }
  std::string Received() { return Control<QLineEdit>("Edit_TCPRcvString")->text().toStdString(); }
  // Needs an accepted connection, so wait for the host's socket before calling. The flush hands
  // the bytes to the system at once instead of at the next turn of the event loop.
  void HostSends(const std::string& bytes) {
    host_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    host_->flush();
  }

  QTcpServer server_;
  QTcpSocket* host_ = nullptr;
};

TEST_F(StationTcpTest, TheWindowConnectsAndAnswersTheHostsTimeOut) {
  TMainForm& form = OpenWithHost();
  EXPECT_EQ(Status(), "Standby");
  EXPECT_EQ(Control<QLineEdit>("Edit_IP1")->text(), "127");
  // The same button connects and, pressed again at the end of the test, disconnects.
  Control<QPushButton>("Button_ConnectTCPIP")->click();
  // The window's status and the server's acceptance arrive as separate events in either order, so
  // both are awaited.
  ASSERT_TRUE(ServeUntil([&] { return Status() == "Connected" && host_ != nullptr; }));
  EXPECT_EQ(Control<QLabel>("Label_CurrentTCPIPStatus")->property("colour").toString(), "Green");

  HostSends("@START_TEST 1111+");
  // Four digits in the command give a port count of four; the answer to the time-out below has as
  // many groups.
  ASSERT_TRUE(ServeUntil([&] { return form.TcpLink().TCPPortCount() == 4; }));
  EXPECT_EQ(Received(), "@START_TEST 1111+");
  HostSends("@TIME_OUT+");
  std::string answer;
  ASSERT_TRUE(ServeUntil([&] {
    // TCP may deliver the answer in pieces, so they are collected. The full text has 31
    // characters: 10 for @TEST_DONE, 5 for each of the four groups with its blank, and 1 for the
    // plus sign.
    answer += host_->readAll().toStdString();
    return answer.size() >= 31;
  }));
  EXPECT_EQ(answer, "@TEST_DONE FFFF FFFF FFFF FFFF+");
  EXPECT_EQ(Received(), "@TIME_OUT+");

  Control<QPushButton>("Button_ConnectTCPIP")->click();
  EXPECT_EQ(Status(), "Disconnect");
  EXPECT_EQ(Received(), "");
}

TEST_F(StationTcpTest, TheEditsTakeDigitsOnlyAndRefuseAnAddressPartAbove255) {
  TMainForm& form = OpenWithHost();
  auto* part = Control<QLineEdit>("Edit_IP2");
  part->selectAll();
  // The letter is dropped while the digits on both sides of it are taken. The setting follows the
  // keys, so 25 is stored without leaving the field.
  QTest::keyClicks(part, "2a5");
  EXPECT_EQ(part->text(), "25");
  EXPECT_EQ(config::SystemIniRecord().IPMid1, 25);
  // Typed behind 25, the first 5 makes 255 and the second no longer fits, so it is dropped without
  // an error.
  QTest::keyClicks(part, "55");
  EXPECT_EQ(part->text(), "255") << "three digits at most";
  EXPECT_EQ(config::SystemIniRecord().IPMid1, 255);
  ASSERT_TRUE(Errors().empty());
  // 300 consists of three digits and so passes the limits on characters and length. Only the check
  // of the value can refuse it, and it then puts the last accepted number back into the field.
  part->setText("300");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "IP address part 2 300 is above 255; the setting is kept");
  EXPECT_EQ(part->text(), "255");
  EXPECT_EQ(config::SystemIniRecord().IPMid1, 255);
  // The file must still hold the last accepted value, so the refused 300 was not written even for
  // a moment that lasted.
  EXPECT_EQ(platform::IniFile(Folder() / "System.ini").ReadString("TCP/IP", "IPMid1", ""), "255");
  (void)form;
}

}  // namespace
}  // namespace vorlane::app::test
