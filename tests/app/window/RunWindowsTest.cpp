// The run's windows and finish in the main window: the serial-number dialog behind the
// Barcode button, the change-device dialog and its timer, the error report on a port's
// right click, the error-code reference from the menu, the after-run format of the
// passed drives, and the stop of a going run before the program closes.

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>

#include "app/window/RunWindow.h"
#include "device/binding/VendorDll.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "production/pages/BarcodeDialog.h"
#include "production/pages/ChangeDeviceDialog.h"
#include "production/pages/ErrorCodeDefineWindow.h"
#include "production/pages/ReportStatusWindow.h"
#include "production/results/TraceFiles.h"
#include "production/run/FinishedDriveFormat.h"
#include "sim/station/SimFault.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {
namespace {

using vorlane::test::ReadFileBytes;

// Runs `inside` once the next modal window has opened (from its own event loop).
void WhenShown(std::function<void()> inside) { QTimer::singleShot(0, std::move(inside)); }

// The event is sent, not posted, so the handler runs inside this call. If it opens a modal window,
// the call returns after that window has closed.
void RightPress(QWidget* control) {
  const QPointF at(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, control->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(control, &press);
}

// Counts a dialog's openings and closes each one that the test did not close itself.
class ShowCounter final : public QObject {
 public:
  // The dialog outlives the counter in these tests, so the destructor takes the filter off again
  // before the counter goes.
  explicit ShowCounter(QDialog& dialog) : dialog_(dialog) { dialog.installEventFilter(this); }
  ~ShowCounter() override { dialog_.removeEventFilter(this); }
  int shows = 0;

 protected:
  // Counts each Show event and passes it on, so the dialog still opens normally. The first opening
  // is left to the test; from the second on, a queued reject ends the dialog's event loop, which
  // would otherwise wait for an answer nobody gives.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &dialog_ && event->type() == QEvent::Show) {
      ++shows;
      if (shows > 1) QTimer::singleShot(0, &dialog_, [this] { dialog_.reject(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QDialog& dialog_;
};

// Mask 0x5 selects ports 0 and 2, so the two serials entered in turn must land on those ports and
// skip port 1. The answer is queued before the button is clicked, because the click does not
// return until the dialog closes.
TEST_F(RunWindowTest, TheBarcodeButtonTakesTheSerialsOfTheSelectedPorts) {
  Prepare(4);
  TMainForm& form = OpenAndSelect(0x5);
  production::RunState& state = form.RunState();
  production::TFM_Barcode& dialog = form.BarcodeForm();
  WhenShown([&] {
    auto* input = dialog.findChild<QLineEdit*>("Edit_BarcodeInput");
    ASSERT_NE(input, nullptr);
    for (const char* serial : {"SER-ZERO", "SER-TWO"}) {
      input->setText(serial);
      dialog.UpdateStringToListView();
    }
    dialog.Button_InputFinishClick();
  });
  form.Button_ShowBarcodeInputClick();
  EXPECT_EQ(state.BarcodeEntered, 1);
  EXPECT_EQ(dialog.Serial(0), "SER-ZERO");
  EXPECT_EQ(dialog.Serial(2), "SER-TWO");
  EXPECT_EQ(std::string(state.BarcodeSerials.data(), 8), "SER-ZERO");
  // The serials lie in one flat buffer with kBarcodeSerialLength characters per port, so port 2
  // starts at twice that length. Just the typed characters are compared, not what follows them.
  EXPECT_EQ(std::string(state.BarcodeSerials.data() + 2 * production::kBarcodeSerialLength, 7), "SER-TWO");

  // Cancelled: nothing entered.
  WhenShown([&] { dialog.Button_CancelClick(); });
  form.Button_ShowBarcodeInputClick();
  // The flag was 1 from the first round, so this shows that a cancel takes it back and does not
  // merely leave it alone.
  EXPECT_EQ(state.BarcodeEntered, 0);
}

// Both answers of the dialog must arm the same 250 ms timer; they differ in what
// ChangeDeviceStop() then reports, true for Stop and false for Restart.
TEST_F(RunWindowTest, TheChangeDeviceChoiceArmsTheOneShotTimer) {
  Prepare(2);
  TMainForm& form = OpenAndSelect();
  for (bool stop : {true, false}) {
    WhenShown([&form, stop] {
      if (stop) {
        form.ChangeDeviceForm().StopClick();
      } else {
        form.ChangeDeviceForm().Button_RestartClick();
      }
    });
    form.StationCalls().ChangeDeviceDialog();
    auto* timer = Control<QTimer>("TM_DeviceChangeDialog");
    EXPECT_TRUE(timer->isActive()) << stop;
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 250);
    EXPECT_EQ(form.StationCalls().ChangeDeviceStop(), stop);
    // Stopped before the next pass, so that an active timer there proves a fresh start, and so
    // that it does not fire during the test.
    timer->stop();
  }
}

// The failure codes are written straight into port 1's record, with no run behind them. The report
// must then open from the panel and from both labels, with the port's status text and the
// description built from the same two codes.
TEST_F(RunWindowTest, ARightClickOnAPortWithADriveOpensItsErrorReport) {
  Prepare(2);
  TMainForm& form = OpenAndSelect();
  production::PortResultRecord& r = form.RunState().PortResults[1];
  r.Result = production::kPortResultFailed;
  r.MajorProcedure = 0x51;
  r.SubError = 0x02;
  SetSystemText(form.PortPanel(1).LB_DeviceStatus, "Fail! Port1");

  production::TFM_ReportStatus& window = form.ReportStatusForm();
  const PortPanelWidgets w = form.PortPanel(1);
  // Qt hands a mouse press that a child does not accept on to its parent, so a press on a label
  // could reach the panel too and open a second report. That is why each control is tried and its
  // openings are counted.
  for (QWidget* control : {w.panel, static_cast<QWidget*>(w.LB_Device), static_cast<QWidget*>(w.LB_DeviceStatus)}) {
    bool opened = false;
    std::string status;
    std::string description;
    // Answers every opening, so a second one shows in the count instead of waiting.
    ShowCounter counter(window);
    WhenShown([&] {
      opened = window.isVisible();
      status = window.findChild<QLineEdit*>()->property("systemText").toString().toStdString();
      description = window.findChild<QPlainTextEdit*>()->property("systemText").toString().toStdString();
      window.reject();
    });
    // Returns once the queued lambda has rejected the report, so the captured values and the count
    // are ready to check.
    RightPress(control);
    EXPECT_TRUE(opened) << control->objectName().toStdString();
    EXPECT_EQ(counter.shows, 1) << control->objectName().toStdString() << ": one right-click, one report";
    EXPECT_EQ(window.ReportPort(), 1);
    EXPECT_EQ(window.windowTitle().toStdString(), "[ Port - 1 ]");
    EXPECT_EQ(status, "Fail! Port1");
    production::ReportDetails details;
    details.Codes.MajorProcedure = 0x51;
    details.Codes.SubError = 0x02;
    EXPECT_EQ(description, production::BuildFailDescription(details));
  }

  // A port without a drive opens nothing.
  bool opened = false;
  // With just ports 0 and 1 filled, no modal loop is expected to run a queued answer. This local
  // timer closes the window if it does open, and it ends with the test, so it cannot fire later.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    opened = window.isVisible();
    if (opened) window.reject();
  });
  guard.start(0);
  RightPress(form.PortPanel(5).LB_DeviceStatus);
  // No dialog loop has run here, so the events are served once by hand to let the guard look at
  // the window.
  QCoreApplication::processEvents();
  EXPECT_FALSE(opened);
}

// The record is filled with a failure by hand, then the scan button is clicked. Result, code and
// bad count (7 before) must all be back at their empty values.
TEST_F(RunWindowTest, ARescanClearsThePortResultsSoNoReportShowsAnEarlierDrivesCodes) {
  Prepare(2);
  TMainForm& form = OpenAndSelect();
  production::PortResultRecord& r = form.RunState().PortResults[1];
  r.Result = production::kPortResultFailed;
  r.MajorProcedure = 0x51;
  r.PretestBadCount = 7;
  QTest::mouseClick(Control<QToolButton>("SBT_ScanDevice"), Qt::LeftButton);
  const production::PortResultRecord& after = form.RunState().PortResults[1];
  EXPECT_EQ(after.Result, production::kPortResultNone);
  EXPECT_EQ(after.MajorProcedure, 0);
  EXPECT_EQ(after.PretestBadCount, 0);
}

TEST_F(RunWindowTest, TheMenuOpensTheErrorCodeReference) {
  Prepare(1);
  TMainForm& form = OpenAndSelect();
  auto* item = form.findChild<QAction*>("MI_ErrorCodeDefine");
  ASSERT_NE(item, nullptr);
  bool opened = false;
  // Queued first, since trigger() runs the menu's handler directly and the window holds it until
  // it is rejected.
  WhenShown([&] {
    opened = form.ErrorCodeDefineForm().isVisible();
    form.ErrorCodeDefineForm().reject();
  });
  item->trigger();
  EXPECT_TRUE(opened);
}

// The format box as the operator leaves it at the run's end, and the ports formatted.
struct FormatCase {
  bool ticked;
  bool shown;
  // The outcome the test expects, not a setting of the window.
  bool formatted;
};

// Adds the parameter to the window fixture, so the TEST_P below keeps the helpers for preparing,
// opening and waiting.
class FinishFormatTest : public RunWindowTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FinishFormatTest, ThePassedDrivesAreFormattedOnlyWithTheFormatBoxTickedAndShown) {
  const FormatCase c = GetParam();
  Prepare(3);
  TMainForm& form = OpenAndSelect();
  // A Qt widget counts as visible only while its ancestors are shown, so the group is shown first
  // and the case's own setting decides for the box.
  Control<QWidget>("GB_FormatDisk")->show();
  auto* box = Control<QCheckBox>("CB_Format");
  box->setChecked(c.ticked);
  box->setVisible(c.shown);
  std::uint32_t asked = 0;
  std::uint32_t formatted = 0;
  auto format = form.StationCalls().FormatTargetDisk;
  // Wraps the station call and still runs the real format, recording the mask asked for and the
  // mask done. Both stay 0 if the call is never made. The locals are captured by reference, so the
  // run has to end before they go.
  form.StationCalls().FormatTargetDisk = [&](std::uint32_t mask, std::uint32_t fileSystem) {
    asked = mask;
    formatted = format(mask, fileSystem);
    return formatted;
  };
  form.BTN_MultiDeviceStartClick();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  // 0x7 is ports 0 to 2, all three drives of the station.
  EXPECT_EQ(asked, c.formatted ? 0x7u : 0u);
  EXPECT_EQ(formatted, c.formatted ? 0x7u : 0u);
  for (std::uint32_t p = 0; p < 3; ++p)
    EXPECT_EQ(std::filesystem::exists(production::FormatScriptPath(Folder(), p)), c.formatted) << p;
}

// One case with both conditions met, then one with each condition missing, so neither the tick nor
// the visibility alone is enough.
INSTANTIATE_TEST_SUITE_P(FormatBox, FinishFormatTest,
                         ::testing::Values(FormatCase{true, true, true}, FormatCase{true, false, false},
                                           FormatCase{false, true, false}));

TEST_F(RunWindowTest, AFailedPortKeepsItsFailureTextThroughTheAfterRunFormatsPowerCycle) {
  Prepare(3);
  TMainForm& form = OpenAndSelect();
  Control<QWidget>("GB_FormatDisk")->show();
  Control<QCheckBox>("CB_Format")->setChecked(true);
  Control<QCheckBox>("CB_Format")->setVisible(true);
  // Port 1's drive fails the pretest's SRAM test.
  Station().InjectFault(sim::FaultMatch().OnDevice(RunDriveSerial(1)).InEntry("_QrvPtestSramTest").Always(),
                        sim::FaultAction::EntryFails(0x05, 0x01));
  // Port 1's text and colour are taken at the moment the format is called, before its power cycle,
  // and compared with what the panel shows after the run.
  std::string failureBefore;
  QVariant colourBefore;
  auto format = form.StationCalls().FormatTargetDisk;
  form.StationCalls().FormatTargetDisk = [&](std::uint32_t mask, std::uint32_t fileSystem) {
    failureBefore = StatusText(1);
    colourBefore = form.PortPanel(1).LB_DeviceStatus->property("runFontColour");
    return format(mask, fileSystem);
  };
  form.BTN_MultiDeviceStartClick();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());

  ASSERT_EQ(form.RunState().PortResults[1].Result, production::kPortResultFailed);
  // Makes sure a real failure text was captured; otherwise two empty texts would compare equal
  // below and prove nothing.
  ASSERT_NE(failureBefore.find("Fail"), std::string::npos) << failureBefore;
  EXPECT_EQ(StatusText(1), failureBefore) << "the power cycle of the format cleared it";
  EXPECT_EQ(form.PortPanel(1).LB_DeviceStatus->property("runFontColour"), colourBefore);
  EXPECT_FALSE(std::filesystem::exists(production::FormatScriptPath(Folder(), 1)));
  for (int p : {0, 2}) {
    // rfind with position 0 tests for a prefix: it gives 0 only if the text starts with these
    // words, so the firmware name after them may vary.
    EXPECT_EQ(StatusText(p).rfind("Pass! Firmware : ", 0), 0u) << p << ": " << StatusText(p);
    EXPECT_TRUE(std::filesystem::exists(production::FormatScriptPath(Folder(), static_cast<std::uint32_t>(p)))) << p;
  }
}

// Port 0 loses both files and port 1 none, which shows that the message stays with its port. A
// second run with the way cleared shows that it does not linger.
TEST_F(RunWindowTest, ATraceOrDumpThatCannotBeWrittenIsToldOncePerPortOnItsPanelAndInTheDebugLog) {
  Prepare(2, {}, "[FUNCTION]\r\nEnableDebugLog=1\r\n");
  TMainForm& form = OpenAndSelect();
  // A folder in the way of port 0's trace log and of its status-table dump.
  namespace fs = std::filesystem;
  // A directory at the file's own path makes opening that file for writing fail. The trace path is
  // built from local time and the dump folder from UTC, so each has to use its own clock here.
  fs::create_directories(production::TraceLogPath(Folder(), platform::LocalTimeNow(), 0));
  fs::create_directories(production::ResultFolderPath(Folder(), platform::UtcTimeNow()) / "Port0_StatusTable.bin");
  // Set up before the start, so that it is there for what the run writes to the debug log.
  platform::DebugCapture debug;
  form.BTN_MultiDeviceStartClick();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());

  EXPECT_EQ(form.RunState().PortResults[0].Result, production::kPortResultPassed) << "a lost file fails no drive";
  QLabel* line = form.PortPanel(0).LB_DeviceDebug;
  EXPECT_EQ(SystemText(line), "Files not written");
  EXPECT_TRUE(line->isVisible());
  // All three texts are measured against the label's width, though this run shows just the first,
  // so that none would be cut off on the panel.
  for (const char* text : {"Files not written", "Trace not written", "Dumps not written"})
    EXPECT_LE(line->fontMetrics().horizontalAdvance(QString::fromLatin1(text)), line->contentsRect().width()) << text;
  EXPECT_EQ(SystemText(form.PortPanel(1).LB_DeviceDebug), "");
  EXPECT_TRUE(fs::is_regular_file(production::TraceLogPath(Folder(), platform::LocalTimeNow(), 1)));
  const std::string text = debug.Text();
  // Counts how often a text occurs by searching on from one character past the last hit. The
  // counts of 1 below catch a message repeated for the same port.
  const auto count = [&text](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[Vorlane]Port0: trace log "), 1u) << text;
  EXPECT_EQ(count("[Vorlane]Port0: dump "), 1u) << text;
  EXPECT_EQ(count("[Vorlane]Port1: "), 0u) << text;

  // The next run tells of its own files only.
  fs::remove(production::TraceLogPath(Folder(), platform::LocalTimeNow(), 0));
  // Both blocking folders must go before the restart; remove() deletes an empty directory just as
  // it does a file.
  fs::remove(production::ResultFolderPath(Folder(), platform::UtcTimeNow()) / "Port0_StatusTable.bin");
  form.BTN_RestartClick();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(form.RunState().PortResults[0].Result, production::kPortResultPassed);
  EXPECT_EQ(SystemText(form.PortPanel(0).LB_DeviceDebug), "");
}

TEST_F(RunWindowTest, AStopAfterARunOnAStationWithoutASwitchReportsNoSwitchFailure) {
  Prepare(2);
  TMainForm& form = OpenAndSelect();
  form.BTN_MultiDeviceStartClick();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  // The errors already noted by the run are the baseline, so the check covers just what the Stop
  // adds.
  const std::size_t errorsAfterRun = Errors().size();
  QTest::mouseClick(Control<QPushButton>("BTN_Stop"), Qt::LeftButton);
  EXPECT_EQ(Errors().size(), errorsAfterRun) << ::testing::PrintToString(Errors());
  EXPECT_NE(Caption("LB_Status1"), "power on fail!!");
  // 0x3 is ports 0 and 1, both drives of the station.
  EXPECT_EQ(form.Ports().Map().PresentSlotMask, 0x3u) << "the drives are back after the Stop";
}

TEST_F(RunWindowTest, ARunGoingAtTheCloseIsStoppedFinishedAndSavedBeforeTheLibrariesAreFreed) {
  Prepare(4, {}, "[OPTION]\r\nSaveLogFile=1\r\n");
  TMainForm& form = OpenAndSelect();
  form.BTN_MultiDeviceStartClick();
  // Checked without serving any events after the start, so the close really meets a run in
  // progress.
  ASSERT_TRUE(form.Ports().RunGoing());
  // Everything below is checked without a WaitForRunEnd(), so this call itself must stop the run,
  // end the workers and finish the results before it returns.
  form.StopRunBeforeClose();
  production::RunState& state = form.RunState();
  EXPECT_FALSE(form.Ports().RunGoing());
  EXPECT_EQ(state.RunningMask(), 0u);
  EXPECT_EQ(state.AbandonedWorkers(), 0);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(state.SlotThreads[static_cast<std::size_t>(p)], nullptr) << p;
  // The four stopped ports must still be counted, which shows that the finish ran and the run was
  // not just dropped.
  EXPECT_EQ(Caption("LB_Status_PassFailCount").rfind("Total Test:4 ", 0), 0u) << Caption("LB_Status_PassFailCount");
  // The configuration began with a serial of zeros; the number saved in the file now ends in 4,
  // after a run on four ports.
  EXPECT_NE(ReadFileBytes(Folder() / "Config" / "Line.ini").find("SERIALBEGIN=VL00000004\r\n"), std::string::npos)
      << ReadFileBytes(Folder() / "Config" / "Line.ini");
  // A null entry pointer shows that the library has been let go. This has to come after the
  // workers' end, since a worker still calling through the pointer would crash.
  EXPECT_EQ(device::VendorDlls().dll_QrvNVMeClosePCIeDrive, nullptr);
}

}  // namespace
}  // namespace vorlane::app::test
