// The edges of a run as the operator and the line host meet them, on the simulated
// station: the ports a run takes (ticked, unticked, left out by the host, not found by
// the library), the port column during a run, what the host is answered, the begin
// serial kept before any drive gets a serial, the serial-number table of one run, and
// configurations the run cannot use. What reached the drives is read from the station's
// model and event log, beside the daily report, the marker files and the configuration.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/hostlink/SerialCodec.h"
#include "app/hostlink/SerialLink.h"
#include "app/window/RunWindow.h"
#include "config/SystemIni.h"
#include "platform/ByteOrder.h"
#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "production/flow/PortView.h"
#include "production/images/DemoFirmware.h"
#include "production/images/MPInfoBlock.h"
#include "production/pages/ChangeDeviceDialog.h"
#include "production/run/RunPhase.h"
#include "production/results/TraceFiles.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/drive/VendorFirmware.h"
#include "sim/description/StationDescription.h"
#include "sim/station/SimEvent.h"
#include "sim/station/SimFault.h"
#include "support/PseudoTerminal.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
namespace st = serial_text;

bool ServeUntil(const std::function<bool()>& done, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Every daily report of the folder, one text.
std::string DailyReports(const fs::path& folder) {
  std::string text;
  for (const fs::directory_entry& e : fs::directory_iterator(folder / "Log File"))
    if (e.is_regular_file()) text += vorlane::test::ReadFileBytes(e.path());
  return text;
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The serial the run wrote into the drive's MP information block; empty while the
// drive holds none.
std::string DriveSerialNow(sim::SimStation& station, const std::string& device) {
  std::string serial;
  station.WithNvmeDrive(device, [&](sim::NvmeDrive& drive) {
    const std::vector<std::uint8_t> block = drive.Vendor().MpInfo();
    const auto at = block.begin() + production::mpinfo::kSerialNumber.offset;
    serial.assign(at, at + production::mpinfo::kSerialNumber.width);
  });
  while (!serial.empty() && (serial.back() == ' ' || serial.back() == '\0')) serial.pop_back();
  while (!serial.empty() && serial.front() == '\0') serial.erase(0, 1);
  return serial;
}

// The firmware revision the drive reports: the run's ISP download changes it.
std::string FirmwareNow(sim::SimStation& station, const std::string& device) {
  std::string revision;
  station.WithNvmeDrive(device, [&](sim::NvmeDrive& drive) { revision = drive.FirmwareRevision(); });
  return revision;
}

std::string ConfigValue(const fs::path& folder, const char* key) {
  return platform::IniFile(folder / "Config" / "Line.ini").ReadString("TESTPROCEDURE", key, "");
}

class RunEdgesTest : public RunWindowTest {
 protected:
  void ClickBox(int port) {
    QCheckBox* box = form_->PortPanel(port).CB_Device;
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  }
  void ClickStart() {
    auto* start = Control<QPushButton>("BTN_MultiDeviceStart");
    ASSERT_TRUE(start->isVisible());
    QTest::mouseClick(start, Qt::LeftButton);
  }
  std::string RunSerial(int n) { return platform::Format("VL%08d", n); }
  // The configuration "Line" made read-only, as a full disk leaves it unwritable, or
  // writable again.
  void SetConfigurationWritable(bool writable) {
    const fs::path config = Folder() / "Config" / "Line.ini";
    if (writable) {
      fs::permissions(config, fs::perms::owner_write, fs::perm_options::add);
    } else {
      fs::permissions(config, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
  }
  // The station of Prepare with one more drive, on the inbox driver: the station's scan
  // (the maker's driver) does not list it, the pretest library opens it, so the count
  // check of every start finds more library drives and rescans the station.
  void PrepareWithLibraryOnlyDrive(int drives) {
    Build(TwelveDriveStation(drives) +
          "[Inbox]\nType=Nvme\nRoute=Inbox\nDrive=30\nSerial=SN-INBOX\nCapacity=256GB\nPciLocation=40:0.0\n");
    ASSERT_TRUE(production::WriteDemoFirmwareFiles(Folder()));
    WriteSystemIni("[INITIAL]\r\nIniName=Line.ini\r\n");
    WriteConfig("Line", "[TESTPROCEDURE]\r\nFlashPartNum=B16 512Gbit TLC\r\nDoPretest=1\r\nProgramISP=1\r\n"
                        "SERIALBEGIN=VL0000000000\r\nSERIALMASK=VL##########\r\n");
  }
};

// ---------------------------------------------------------------- the ports of a run

TEST_F(RunEdgesTest, AnUntickedPortIsLeftUntouchedAlsoWhenTheCountCheckRescans) {
  PrepareWithLibraryOnlyDrive(4);
  TMainForm& form = OpenAndSelect();
  ASSERT_EQ(form.Ports().Map().SelectedSlotMask, 0xFu);
  ClickBox(2);
  ASSERT_EQ(form.Ports().Map().SelectedSlotMask, 0xBu) << "the operator unticked port 2";
  ASSERT_FALSE(form.PortPanel(2).CB_Device->isChecked());
  const std::string firmwareBefore = FirmwareNow(Station(), "Drive2");

  ClickStart();
  ASSERT_TRUE(form.Ports().RunGoing()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Caption("Label_DriveCountMismatch"), "Count Mismatch(4:5)") << "the count check rescanned";
  EXPECT_EQ(form.Ports().Map().SelectedSlotMask, 0xBu) << "the run keeps the operator's choice";
  EXPECT_FALSE(form.PortPanel(2).CB_Device->isChecked());
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());

  const production::RunState& state = form.RunState();
  EXPECT_EQ(state.PortResults[2].Result, 0u);
  EXPECT_EQ(FirmwareNow(Station(), "Drive2"), firmwareBefore) << "no firmware reached the unticked drive";
  EXPECT_NE(FirmwareNow(Station(), "Drive3"), firmwareBefore);
  EXPECT_EQ(DriveSerialNow(Station(), "Drive2"), "");
  EXPECT_EQ(DriveSerialNow(Station(), "Drive3"), RunSerial(2));
  for (int p : {0, 1, 3}) EXPECT_EQ(state.PortResults[static_cast<std::size_t>(p)].Result, production::kPortResultPassed) << p << StatusText(p);
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:3     Pass:3     Fail:0");
  // Three serials handed out, three rows, and the next run begins after them.
  const std::string report = DailyReports(Folder());
  for (int n = 0; n < 3; ++n) EXPECT_EQ(Occurrences(report, RunSerial(n)), 1) << n;
  EXPECT_EQ(Occurrences(report, RunSerial(3)), 0);
  EXPECT_EQ(Occurrences(report, RunDriveSerial(2)), 0);
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(3));
}

TEST_F(RunEdgesTest, ATickedPortTheLibraryCannotFindSaysWhyAndTakesNoSerial) {
  Prepare(4);
  TMainForm& form = OpenAndSelect();
  Station().InjectFault(sim::FaultMatch().OnDevice(RunDriveSerial(1)).OnRequest(sim::SimRequest::Open).Always(),
                        sim::FaultAction::Fail(platform::kErrorFileNotFound));
  platform::DebugCapture debug;

  ClickStart();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(StatusText(1), "Not started: the pretest library did not find its drive");
  EXPECT_TRUE(debug.Contains("[Vorlane]Port1 not started: the pretest library did not find its drive"));
  EXPECT_EQ(form.RunState().PortResults[1].Result, 0u);
  // The three drives that ran hold the first three serials, one each, in port order.
  EXPECT_EQ(DriveSerialNow(Station(), "Drive0"), RunSerial(0));
  EXPECT_EQ(DriveSerialNow(Station(), "Drive2"), RunSerial(1));
  EXPECT_EQ(DriveSerialNow(Station(), "Drive3"), RunSerial(2));
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(3));
  EXPECT_EQ(Occurrences(DailyReports(Folder()), RunSerial(3)), 0);
}

TEST_F(RunEdgesTest, DuringARunThePortColumnTakesNoClicks) {
  Prepare(3);
  TMainForm& form = OpenAndSelect();
  // The drives answer slowly, so that the run is still going when the operator clicks.
  Station().SetCommandLatency(std::chrono::microseconds(2000));
  ClickStart();
  ASSERT_TRUE(form.Ports().RunGoing());
  Station().ClearEvents();
  ClickBox(1);
  QTest::mouseClick(form.PortPanel(2).SBT_Device, Qt::LeftButton);
  EXPECT_EQ(form.Ports().Map().SelectedSlotMask, 0x7u);
  EXPECT_TRUE(form.PortPanel(1).CB_Device->isChecked()) << "the click is taken back";
  int enumerations = 0;
  for (const sim::SimEvent& e : Station().Events()) enumerations += e.request == sim::SimRequest::DiskInterfaces;
  EXPECT_EQ(enumerations, 0) << "no rescan of the drives the workers produce";
  Station().SetCommandLatency(std::chrono::microseconds(0));
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:3     Pass:3     Fail:0");
}

TEST_F(RunEdgesTest, TheDemoStationRunsCleanAndLeavesAnUntickedDriveAlone) {
  Build();  // the demo station as the station script lays it out
  ASSERT_TRUE(production::WriteDemoFirmwareFiles(Folder()));
  WriteConfig("Demo", vorlane::test::ReadFileBytes(fs::path(VORLANE_DEMO_STATION) / "Config" / "Demo.ini"));
  WriteSystemIni(vorlane::test::ReadFileBytes(fs::path(VORLANE_DEMO_STATION) / "System.ini"));
  TMainForm& form = Open();
  // Every drive of the description is shown.
  int drives = 0;
  for (const auto& d : Station().Description().devices) {
    if (d.type != sim::DeviceType::Nvme) continue;
    bool shown = false;
    for (int p = 0; p < kSlotCount; ++p)
      shown = shown || SystemText(form.PortPanel(p).LB_Device).find(d.serial) != std::string::npos;
    EXPECT_TRUE(shown) << d.serial;
    ++drives;
  }
  ASSERT_EQ(form.Ports().Map().PresentSlotMask, (1u << drives) - 1);
  const std::string untickedBefore = FirmwareNow(Station(), "Port 2");
  ClickBox(1);
  ASSERT_EQ(form.Ports().Map().SelectedSlotMask, ((1u << drives) - 1) & ~0x2u);

  ClickStart();
  EXPECT_FALSE(Control<QLabel>("Label_DriveCountMismatch")->isVisibleTo(&form)) << Caption("Label_DriveCountMismatch");
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
  const production::RunState& state = form.RunState();
  for (int p = 0; p < drives; ++p) {
    if (p == 1) continue;
    EXPECT_EQ(state.PortResults[static_cast<std::size_t>(p)].Result, production::kPortResultPassed) << p << StatusText(p);
  }
  EXPECT_EQ(state.PortResults[1].Result, 0u);
  EXPECT_EQ(FirmwareNow(Station(), "Port 2"), untickedBefore);
  EXPECT_EQ(DriveSerialNow(Station(), "Port 2"), "");
  EXPECT_EQ(DriveSerialNow(Station(), "Port 1"), RunSerial(0));
  EXPECT_EQ(DriveSerialNow(Station(), "Port 3"), RunSerial(1));
  EXPECT_EQ(Caption("LB_Status_PassFailCount"),
            platform::Format("Total Test:%d     Pass:%d     Fail:0", drives - 1, drives - 1));
  // One daily row and one marker file per drive that ran, and none for the other.
  const std::string report = DailyReports(Folder());
  for (int n = 0; n < drives - 1; ++n) {
    EXPECT_EQ(Occurrences(report, RunSerial(n)), 1) << n;
    EXPECT_TRUE(fs::exists(Folder() / (RunSerial(n) + "_PASS.ini"))) << n;
  }
  EXPECT_EQ(Occurrences(report, RunSerial(drives - 1)), 0);
  EXPECT_EQ(Occurrences(report, "QV515000000000000102"), 0);
}

// The run's last update rewrites each port button from the drive information, whose
// capacity field is 32 bits: the 4 TB drive fills it, and its button keeps the size the
// scan read (READ CAPACITY(16)) instead of falling back to 2199 GB; the 256 GB drive shows
// the field's own count.
TEST_F(RunEdgesTest, APortButtonKeepsTheRealSizeOfADrivePast32BitsAfterTheRun) {
  PrepareStation(TwelveDriveStation(2, {"256GB", "4TB"}));
  TMainForm& form = OpenAndSelect();
  const std::string small = "VX5150QE N\n\rDisk0:256GB\n\r ", large = "VX5150QE N\n\rDisk1:4000GB\n\r ";
  ASSERT_EQ(SystemText(form.PortPanel(0).SBT_Device), small);
  ASSERT_EQ(SystemText(form.PortPanel(1).SBT_Device), large);

  ClickStart();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
  for (int p = 0; p < 2; ++p)
    EXPECT_EQ(form.RunState().PortResults[static_cast<std::size_t>(p)].Result, production::kPortResultPassed)
        << p << StatusText(p);
  // The 4 TB drive's own block says only that it is too large for the field.
  for (int p = 0; p < 2; ++p)
    EXPECT_EQ(platform::LoadLe32(form.RunState().Slot(p).DriveInfo, 96), p == 0 ? 500118192u : 0xFFFFFFFFu) << p;
  EXPECT_EQ(SystemText(form.PortPanel(0).SBT_Device), small);
  EXPECT_EQ(SystemText(form.PortPanel(1).SBT_Device), large);

  QCoreApplication::processEvents();
  EXPECT_TRUE(form.grab().save(QString::fromStdString((fs::current_path() / "MainWindowAfter4TBRun.png").string())));
}

// ---------------------------------------------------------------- serial numbers

TEST_F(RunEdgesTest, TheBeginSerialIsKeptBeforeAnyDriveReceivesOne) {
  Prepare(2);
  TMainForm& form = OpenAndSelect();
  Station().SetCommandLatency(std::chrono::microseconds(2000));
  ClickStart();
  ASSERT_TRUE(form.Ports().RunGoing());
  // The run goes on; the configuration already holds the serial after its two.
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(2));
  Station().SetCommandLatency(std::chrono::microseconds(0));
  ASSERT_TRUE(WaitForRunEnd());
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(2));
}

// Preparing a port's images gives its panel the colours its worker reports in (the
// gauge black, the status green), on the window thread and before any worker exists:
// seen on a start that prepares its port and is then refused for the serial.
TEST_F(RunEdgesTest, PreparingAPortsImagesColoursItsGaugeBlackAndItsStatusGreen) {
  Prepare(2);
  TMainForm& form = OpenAndSelect(0x1);
  const QColor black(0, 0, 0), green(0, 0x80, 0);
  const auto gauge = [&](int port) { return form.PortPanel(port).CG_Device->palette().color(QPalette::Highlight); };
  const auto status = [&](int port) {
    return form.PortPanel(port).LB_DeviceStatus->palette().color(QPalette::WindowText);
  };
  ASSERT_NE(gauge(0), black) << "a gauge no run has used is not black yet";
  ASSERT_NE(status(0), green);
  const QColor untakenGauge = gauge(1), untakenStatus = status(1);

  SetConfigurationWritable(false);
  ClickStart();
  SetConfigurationWritable(true);
  ASSERT_EQ(form.LastStartRefusal(), StartRefusal::SerialNotSaved) << ::testing::PrintToString(Errors());
  for (const auto& w : form.RunState().SlotThreads) EXPECT_EQ(w, nullptr);
  EXPECT_EQ(gauge(0), black);
  EXPECT_EQ(status(0), green);
  EXPECT_EQ(form.PortPanel(0).LB_DeviceStatus->property("runFontColour").toULongLong(), production::kColourGreen);
  EXPECT_EQ(gauge(1), untakenGauge) << "a port the run does not take keeps its panel";
  EXPECT_EQ(status(1), untakenStatus);
}

TEST_F(RunEdgesTest, ABeginSerialThatCannotBeSavedRefusesTheStartAndRestartLeavesStart) {
  Prepare(2, {}, "[OPTION]\r\nSaveSNIni=1\r\n");
  TMainForm& form = OpenAndSelect();
  ClickStart();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  ASSERT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(2));
  ASSERT_TRUE(Control<QPushButton>("BTN_Restart")->isVisible());

  SetConfigurationWritable(false);
  const std::string firmwareBefore = FirmwareNow(Station(), "Drive0");
  const std::size_t errorsBefore = Errors().size();
  QTest::mouseClick(Control<QPushButton>("BTN_Restart"), Qt::LeftButton);
  EXPECT_FALSE(form.Ports().RunGoing());
  for (const auto& w : form.RunState().SlotThreads) EXPECT_EQ(w, nullptr);
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), errorsBefore + 1) << ::testing::PrintToString(errors);
  EXPECT_NE(errors.back().find("The run does not start: the next begin serial " + RunSerial(4)), std::string::npos)
      << errors.back();
  EXPECT_EQ(form.LastStartRefusal(), StartRefusal::SerialNotSaved);
  EXPECT_EQ(DriveSerialNow(Station(), "Drive0"), RunSerial(0)) << "the drive keeps the last run's serial";
  EXPECT_EQ(FirmwareNow(Station(), "Drive0"), firmwareBefore);
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(2));
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:2     Pass:2     Fail:0");
  EXPECT_FALSE(fs::exists(Folder() / (RunSerial(2) + "_PASS.ini")));
  // The operator is left a way on: Start is there again, the panel is unlocked.
  EXPECT_TRUE(Control<QPushButton>("BTN_MultiDeviceStart")->isVisible());
  EXPECT_TRUE(Control<QPushButton>("BTN_MultiDeviceStart")->isEnabled());
  EXPECT_TRUE(Control<QWidget>("PL_FormBase")->isEnabled());

  // Writable again, Start runs with the serials the refused start did not give out.
  SetConfigurationWritable(true);
  ClickStart();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_TRUE(fs::exists(Folder() / (RunSerial(2) + "_PASS.ini")));
  EXPECT_TRUE(fs::exists(Folder() / (RunSerial(3) + "_PASS.ini")));
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(4));
}

// A full or read-only station folder loses marker files, never a drive's result: each
// loss is told once on its port's debug line and in the debug log, beside a lost trace.
TEST_F(RunEdgesTest, AMarkerFileThatCannotBeWrittenIsToldOnItsPanelAndInTheDebugLogAndFailsNoDrive) {
  Prepare(4, {}, "[OPTION]\r\nSaveSNIni=1\r\n[FUNCTION]\r\nEnableDebugLog=1\r\n");
  TMainForm& form = OpenAndSelect();
  // Port 1's drive fails its pretest.
  Station().InjectFault(sim::FaultMatch().OnDevice(RunDriveSerial(1)).InEntry("_QrvPtestSramTest").Always(),
                        sim::FaultAction::EntryFails(0x05, 0x01));
  // Folders stand where the markers of ports 0, 1 and 2 go, and where port 2's trace goes;
  // port 3 writes its marker.
  fs::create_directories(Folder() / (RunSerial(0) + "_PASS.ini"));
  fs::create_directories(Folder() / (RunSerial(1) + "_FAIL.ini"));
  fs::create_directories(Folder() / (RunSerial(2) + "_PASS.ini"));
  fs::create_directories(production::TraceLogPath(Folder(), platform::LocalTimeNow(), 2));
  platform::DebugCapture debug;
  ClickStart();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());

  const production::RunState& state = form.RunState();
  EXPECT_EQ(state.PortResults[0].Result, production::kPortResultPassed) << "a lost marker fails no drive";
  EXPECT_EQ(state.PortResults[1].Result, production::kPortResultFailed);
  EXPECT_EQ(state.PortResults[2].Result, production::kPortResultPassed);
  EXPECT_EQ(state.PortResults[3].Result, production::kPortResultPassed);
  const struct {
    int port;
    const char* line;
  } lines[] = {{0, "Marker not written"}, {1, "Marker not written"}, {2, "Files not written"}, {3, ""}};
  for (const auto& l : lines) {
    QLabel* line = form.PortPanel(l.port).LB_DeviceDebug;
    EXPECT_EQ(SystemText(line), l.line) << l.port;
    EXPECT_LE(line->fontMetrics().horizontalAdvance(QString::fromLatin1(l.line)), line->contentsRect().width());
  }
  EXPECT_TRUE(fs::is_regular_file(Folder() / (RunSerial(3) + "_PASS.ini")));
  const std::string text = debug.Text();
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(Occurrences(text, platform::Format("[Vorlane]Port%d: marker file ", p)), p < 3 ? 1 : 0) << p << text;
  EXPECT_NE(text.find("[Vorlane]Port0: marker file " + (Folder() / (RunSerial(0) + "_PASS.ini")).string() +
                      " cannot be written: "),
            std::string::npos)
      << text;
  // The counts and the daily rows take every drive.
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:4     Pass:3     Fail:1");
  const std::string report = DailyReports(Folder());
  for (int n = 0; n < 4; ++n) EXPECT_EQ(Occurrences(report, RunSerial(n)), 1) << n;

  // The next run tells of its own losses only.
  for (int n : {0, 2}) fs::remove(Folder() / (RunSerial(n) + "_PASS.ini"));
  fs::remove(Folder() / (RunSerial(1) + "_FAIL.ini"));
  fs::remove(production::TraceLogPath(Folder(), platform::LocalTimeNow(), 2));
  Station().ClearFaults();
  QTest::mouseClick(Control<QPushButton>("BTN_Restart"), Qt::LeftButton);
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  for (int p = 0; p < 4; ++p) EXPECT_EQ(SystemText(form.PortPanel(p).LB_DeviceDebug), "") << p;
}

// The same refusal reached without Restart: from the change-device dialog the finish
// offers, and from a run repeated by itself. Either way the operator is left Start, and
// the next Start runs on the serials the refused one did not give out.
enum class NextRunRoute { ChangeDeviceDialog, AutoRepeat };

void PrintTo(NextRunRoute route, std::ostream* os) {
  *os << (route == NextRunRoute::ChangeDeviceDialog ? "ChangeDeviceDialog" : "AutoRepeat");
}

class RefusedNextRunTest : public RunEdgesTest, public ::testing::WithParamInterface<NextRunRoute> {};

TEST_P(RefusedNextRunTest, ARefusedStartOfTheNextRunLeavesStart) {
  const bool dialog = GetParam() == NextRunRoute::ChangeDeviceDialog;
  Prepare(2, {}, dialog ? "[OPTION]\r\nSaveSNIni=1\r\nShowChangeDeviceDialog=1\r\n"
                        : "[OPTION]\r\nSaveSNIni=1\r\nShowRepeatMP=1\r\n");
  TMainForm& form = OpenAndSelect();
  int offered = 0;
  QTimer operatorAtDialog;
  if (dialog) {
    // The operator answers the dialog once it shows: Restart after the first run, Stop
    // after the last.
    QObject::connect(&operatorAtDialog, &QTimer::timeout, [&] {
      production::TFM_MPFinishPopChangeDevice& change = form.ChangeDeviceForm();
      if (!change.isVisible()) return;
      if (++offered == 1) SetConfigurationWritable(false);
      auto* choice = change.findChild<QAbstractButton*>(offered == 1 ? "Button_Restart" : "Stop");
      ASSERT_NE(choice, nullptr);
      QTest::mouseClick(choice, Qt::LeftButton);
    });
    operatorAtDialog.start(10);
  } else {
    auto* repeat = Control<QCheckBox>("CheckBox_RepeatMP");
    ASSERT_TRUE(repeat->isVisibleTo(&form));
    repeat->setChecked(true);
  }
  ClickStart();
  ASSERT_TRUE(form.Ports().RunGoing());
  // The first run's serials are kept at its start; the next start cannot keep its own.
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(2));
  if (!dialog) SetConfigurationWritable(false);
  ASSERT_TRUE(ServeUntil([&] { return form.RunState().PassCount == 2; })) << ::testing::PrintToString(Errors());
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  // The dialog's choice runs from a one-shot timer, after the finish that showed it.
  const auto choiceServed = [&] {
    ASSERT_TRUE(ServeUntil([&] { return !Control<QTimer>("TM_DeviceChangeDialog")->isActive(); }));
    ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  };
  if (dialog) {
    EXPECT_EQ(offered, 1);
    choiceServed();
  }

  EXPECT_EQ(form.LastStartRefusal(), StartRefusal::SerialNotSaved);
  EXPECT_FALSE(form.Ports().RunGoing());
  const std::vector<std::string> errors = Errors();
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
    return e.find("The run does not start: the next begin serial " + RunSerial(4)) != std::string::npos;
  })) << ::testing::PrintToString(errors);
  EXPECT_EQ(form.RunState().StartedCount, 2u) << "only the first run gave out serials";
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(2));
  // The operator is left a way on: Start is there and takes clicks, the panel is unlocked.
  EXPECT_TRUE(Control<QPushButton>("BTN_MultiDeviceStart")->isVisible());
  EXPECT_TRUE(Control<QPushButton>("BTN_MultiDeviceStart")->isEnabled());
  EXPECT_TRUE(Control<QWidget>("PL_FormBase")->isEnabled());

  if (!dialog) Control<QCheckBox>("CheckBox_RepeatMP")->setChecked(false);
  SetConfigurationWritable(true);
  ClickStart();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  if (dialog) {
    EXPECT_EQ(offered, 2);
    choiceServed();
  }
  operatorAtDialog.stop();
  EXPECT_EQ(DriveSerialNow(Station(), "Drive0"), RunSerial(2));
  EXPECT_EQ(DriveSerialNow(Station(), "Drive1"), RunSerial(3));
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(4));
}

INSTANTIATE_TEST_SUITE_P(Routes, RefusedNextRunTest,
                         ::testing::Values(NextRunRoute::ChangeDeviceDialog, NextRunRoute::AutoRepeat),
                         [](const ::testing::TestParamInfo<NextRunRoute>& test) {
                           return test.param == NextRunRoute::ChangeDeviceDialog ? std::string("ChangeDeviceDialog")
                                                                                 : std::string("AutoRepeat");
                         });

// The window closes inside Restart's power-on and rescan: Restart leaves the rest of its
// work undone (no run starts, no serial is given out), and the close follows once.
TEST_F(RunEdgesTest, ACloseInsideRestartsWaitsStartsNoRun) {
  Prepare(2, {}, "[OPTION]\r\nSaveSNIni=1\r\n");
  TMainForm& form = OpenAndSelect();
  ClickStart();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  bool closeReturned = true;
  production::RunPhase phaseAtClose = production::RunPhase::IdleReady;
  QTimer::singleShot(0, &form, [&] {
    phaseAtClose = form.Phase();
    closeReturned = form.close();
  });
  auto* restart = Control<QPushButton>("BTN_Restart");
  ASSERT_TRUE(restart->isVisible());
  QTest::mouseClick(restart, Qt::LeftButton);

  EXPECT_EQ(phaseAtClose, production::RunPhase::Restarting);
  EXPECT_FALSE(closeReturned) << "the close waits for Restart's step";
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.Phase(), production::RunPhase::Closing);
  EXPECT_FALSE(form.Ports().RunGoing());
  EXPECT_EQ(form.RunState().StartedCount, 2u);
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(2));
  EXPECT_EQ(DriveSerialNow(Station(), "Drive0"), RunSerial(0));
}

TEST_F(RunEdgesTest, SerialsTypedForOneRunServeThatRunOnly) {
  Prepare(2, {}, "[OPTION]\r\nSaveSNIni=1\r\nENABLEBARCODE=1\r\n");
  TMainForm& form = OpenAndSelect();
  form.StationCalls().BarcodeDialog = [](std::uint32_t) {
    production::BarcodeSerialTable serials{};
    production::BlankBarcodeSerials(serials);
    const char* typed[] = {"TYPED0000A", "TYPED0000B"};
    for (std::size_t p = 0; p < 2; ++p)
      std::memcpy(serials.data() + p * production::kBarcodeSerialLength, typed[p], std::strlen(typed[p]));
    return std::optional<production::BarcodeSerialTable>(serials);
  };
  QTest::mouseClick(Control<QPushButton>("Button_ShowBarcodeInput"), Qt::LeftButton);
  ClickStart();
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_TRUE(fs::exists(Folder() / "TYPED0000A_PASS.ini"));
  EXPECT_EQ(DriveSerialNow(Station(), "Drive1"), "TYPED0000B");
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(0)) << "typed serials advance nothing";

  // The next run without the dialog numbers its drives from the begin serial.
  fs::remove(Folder() / "TYPED0000A_PASS.ini");
  QTest::mouseClick(Control<QPushButton>("BTN_Restart"), Qt::LeftButton);
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_FALSE(fs::exists(Folder() / "TYPED0000A_PASS.ini")) << "no marker file overwritten";
  EXPECT_EQ(DriveSerialNow(Station(), "Drive0"), RunSerial(0));
  EXPECT_EQ(DriveSerialNow(Station(), "Drive1"), RunSerial(1));
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(2));
}

// ---------------------------------------------------------------- configurations the run cannot use

TEST_F(RunEdgesTest, AConfigurationTheRunCannotUseIsRefusedNamingItsFileAndKey) {
  struct Case {
    std::string config;
    std::string key;
    std::string cause;  // how the one box begins
  };
  const std::string keep = "DoPretest=1\r\nProgramISP=1\r\n";
  const std::string noFlash = "No flash selected\n\r Please checking flash information before initial card\r\n";
  const std::vector<Case> cases = {
      // Cut inside the flash part's name.
      {"[TESTPROCEDURE]\r\nFlashPartNum=B16 512Gbi\r\n" + keep + "SERIALBEGIN=VL0000000000\r\nSERIALMASK=VL##########\r\n",
       "FlashPartNum", "Can't find flash information for B16 512Gbi at "},
      // Cut inside SERIALBEGIN: the page fills the begin serial out, but no mask follows.
      {"[TESTPROCEDURE]\r\nFlashPartNum=B16 512Gbit TLC\r\n" + keep + "SERIALBEGIN=VL0000", "SERIALMASK",
       "The configuration "},
      {"[TESTPROCEDURE]\r\nFlashPartNum=B16 512Gbit TLC\r\n" + keep + "SERIALBEG", "SERIALBEGIN", "The configuration "},
      // Empty, and random bytes.
      {"", "FlashPartNum", noFlash},
      {std::string("\x01\xFF\x80[\xFE\x00=\x1B\r\n\x7F\xC3\x28", 14), "FlashPartNum", noFlash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Prepare(2);
    WriteConfig("Line", c.config);
    TMainForm& form = OpenAndSelect();
    ClickStart();
    EXPECT_FALSE(form.Ports().RunGoing());
    // One box for the fault, naming the file and the key after the fault's cause.
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_NE(errors[0].find("Line.ini cannot be used for a run: " + c.key), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].rfind(c.cause, 0), 0u) << errors[0];
    EXPECT_EQ(form.RunState().StartedCount, 0u);
    for (const char* drive : {"Drive0", "Drive1"}) EXPECT_EQ(DriveSerialNow(Station(), drive), "") << drive;
    EXPECT_TRUE(Control<QPushButton>("BTN_MultiDeviceStart")->isEnabled());
    TearDown();
  }
}

// The run numbers its drives by the begin serial and mask the page holds: a full serial
// there starts, whatever the file's own SERIALBEGIN is long, and the drives get it.
TEST_F(RunEdgesTest, ABeginSerialThePageFillsOutStartsTheRun) {
  struct Case {
    const char* what;
    std::string serials;  // the configuration's serial keys
    bool lengthenOnPage;  // the serial length set to 20 on the unlocked page, not saved
  };
  const std::vector<Case> cases = {
      {"the serial length changed on the unlocked page", "SERIALBEGIN=VL0000000000\r\nSERIALMASK=VL##########\r\n", true},
      {"a short begin serial under a 20-character mask",
       "SNLEN=10\r\nSERIALBEGIN=VL0000000000\r\nSERIALMASK=VL##################\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(TwelveDriveStation(2));
    ASSERT_TRUE(production::WriteDemoFirmwareFiles(Folder()));
    WriteSystemIni("[INITIAL]\r\nIniName=Line.ini\r\n[FUNCTION]\r\nENABLENEWPSD=1\r\nNEWPASSWORDSTR=pw\r\n");
    WriteConfig("Line", "[TESTPROCEDURE]\r\nFlashPartNum=B16 512Gbit TLC\r\nDoPretest=1\r\nProgramISP=1\r\n" + c.serials);
    TMainForm& form = OpenAndSelect();
    auto* begin = qobject_cast<QLineEdit*>(form.ParameterPage().Control("EDT_SNStart"));
    ASSERT_NE(begin, nullptr);
    if (c.lengthenOnPage) {
      auto* tabs = form.findChild<QTabWidget*>("PC_Main");
      tabs->setCurrentWidget(form.findChild<QWidget*>("TS_Parameter"));
      QTimer::singleShot(0, &form, [] {
        if (QWidget* active = QApplication::activeModalWidget(); active != nullptr && active->objectName() == "FM_Password") {
          QTest::keyClicks(active->findChild<QLineEdit*>("Edit_Password"), "pw");
          QTest::keyClick(active->findChild<QLineEdit*>("Edit_Password"), Qt::Key_Return);
        }
      });
      QTest::mouseClick(qobject_cast<QPushButton*>(form.ParameterPage().Control("BTN_EditConfig")), Qt::LeftButton);
      ASSERT_TRUE(form.ParameterPage().Unlocked());
      auto* length = qobject_cast<QComboBox*>(form.ParameterPage().Control("ComboBox_SNLength"));
      length->setFocus();
      while (length->currentText() != "20" && length->currentIndex() + 1 < length->count())
        QTest::keyClick(length, Qt::Key_Down);
      ASSERT_EQ(length->currentText(), "20");
      tabs->setCurrentWidget(form.findChild<QWidget*>("TS_MultiDevice"));
    }
    EXPECT_EQ(begin->text(), "VL000000000000000000") << "the page shows a full begin serial";
    ClickStart();
    for (const std::string& e : Errors()) EXPECT_EQ(e.find("cannot be used for a run"), std::string::npos) << e;
    ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
    EXPECT_EQ(form.RunState().StartedCount, 2u);
    EXPECT_EQ(DriveSerialNow(Station(), "Drive0"), "VL000000000000000000");
    EXPECT_EQ(DriveSerialNow(Station(), "Drive1"), "VL000000000000000001");
    TearDown();
  }
}

// A full disk refuses the copy of a part's firmware into the Firmware folder (modelled by
// a folder standing at the copy's place): one box, the copy's own, and no run.
TEST_F(RunEdgesTest, AFirmwareCopyThatCannotBeWrittenIsToldOnceAndStopsTheStart) {
  Prepare(2);
  const fs::path blocked = Folder() / "Firmware" / "ISP5150QE_core0.bin";
  fs::remove(blocked);
  fs::create_directories(blocked / "in the way");
  TMainForm& form = OpenAndSelect();
  ClickStart();
  EXPECT_FALSE(form.Ports().RunGoing());
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_EQ(errors[0].rfind("Can't copy file from ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(" to " + blocked.string() + ", s32ErrorCode = "), std::string::npos) << errors[0];
  EXPECT_EQ(form.RunState().StartedCount, 0u);
  for (const char* drive : {"Drive0", "Drive1"}) EXPECT_EQ(DriveSerialNow(Station(), drive), "") << drive;
  EXPECT_TRUE(Control<QPushButton>("BTN_MultiDeviceStart")->isEnabled());
}

TEST_F(RunEdgesTest, AnUnattendedRunThatCannotStartEndsTheProgramAndSaysSo) {
  struct Case {
    std::string name;
    std::string config;  // empty: no file of that name
    bool firmware = true;
  };
  const std::vector<Case> cases = {
      {"Missing.ini", ""},
      {"Cut.ini", "[TESTPROCEDURE]\r\nFlashPartNum=B16 512Gbit TLC\r\nDoPretest=1\r\nProgramISP=1\r\nSERIALBEGIN=VL00"},
      {"Empty.ini", "\r\n"},
      {"Line.ini", "", false},  // the firmware files are gone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(2);
    if (!c.config.empty()) WriteConfig(c.name.substr(0, c.name.size() - 4), c.config);
    if (!c.firmware) fs::remove_all(Folder() / "Firmware");
    CommandLine cl;
    cl.unattended = true;
    cl.unattendedConfig = c.name;
    TMainForm& form = OpenAndSelect(0, cl);
    ASSERT_TRUE(ServeUntil([&] { return !form.isVisible(); }, 20)) << "the program ends";
    EXPECT_TRUE(form.UnattendedRunRefused());
    EXPECT_FALSE(form.Ports().RunGoing());
    EXPECT_FALSE(Errors().empty());
    TearDown();
  }
}

// The close box during an unattended run cuts it: the drives are recorded failed (F090)
// and the window notes the cut, by which the program ends with its own status. An
// attended run closed so, and an unattended run that finished, are no cut run.
TEST_F(RunEdgesTest, TheCloseBoxDuringAnUnattendedRunIsNotedAsACut) {
  struct Case {
    const char* what;
    bool unattended;
    bool closedDuringRun;
    bool cut;
  };
  const Case cases[] = {
      {"unattended, closed during the run", true, true, true},
      {"attended, closed during the run", false, true, false},
      {"unattended, finished", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(2, {}, "[OPTION]\r\nSaveLogFile=1\r\n");
    Station().SetCommandLatency(std::chrono::milliseconds(c.closedDuringRun ? 30 : 0));
    CommandLine cl;
    cl.unattended = c.unattended;
    cl.unattendedConfig = c.unattended ? "Line.ini" : "";
    TMainForm& form = OpenAndSelect(0, cl);
    if (!c.unattended) form.BTN_MultiDeviceStartClick();
    if (c.closedDuringRun) {
      ASSERT_TRUE(form.Ports().RunGoing());
      ASSERT_TRUE(ServeUntil([&] { return !StatusText(0).empty() && !StatusText(1).empty(); }));
      EXPECT_TRUE(form.close());
      EXPECT_EQ(Occurrences(DailyReports(Folder()), "F090"), 2) << DailyReports(Folder());
    } else {
      ASSERT_TRUE(ServeUntil([&] { return !form.isVisible(); })) << "the finished run closes the program";
      EXPECT_EQ(Occurrences(DailyReports(Folder()), "F090"), 0) << DailyReports(Folder());
    }
    EXPECT_FALSE(form.Ports().RunGoing());
    EXPECT_EQ(form.UnattendedRunCut(), c.cut);
    EXPECT_FALSE(form.UnattendedRunRefused());
    TearDown();
  }
}

// ---------------------------------------------------------------- the serial host

class RunEdgesSerialTest : public RunEdgesTest {
 protected:
  // options: more [OPTION] lines.
  TMainForm& OpenWithLine(int drives, bool libraryOnlyDrive = false, const std::string& options = {}) {
    EXPECT_TRUE(line_.IsOpen()) << line_.Error();
    const std::string settings = "[OPTION]\r\nZEPMPMode=1\r\n" + options +
                                 "[RS232]\r\nComportIndex=2\r\nRS232Parity=2\r\nEnableUART=1\r\n";
    if (libraryOnlyDrive) {
      PrepareWithLibraryOnlyDrive(drives);
      WriteSystemIni(std::string("[INITIAL]\r\nIniName=Line.ini\r\n") + settings);
    } else {
      Prepare(drives, {}, settings);
    }
    platform::IniFile(Folder() / "Platform.ini").WriteString("SERIAL", "COM3", line_.SlaveName());
    return OpenAndSelect();
  }
  void HostSends(const std::string& bytes) {
    const int before = Occurrences(debug_.Text(), "[MainForm RS232]Receive:");
    ASSERT_TRUE(line_.HostSends(bytes));
    ASSERT_TRUE(ServeUntil([&] { return Occurrences(debug_.Text(), "[MainForm RS232]Receive:") > before; }, 10));
  }

  // What the host reads next, as long as the expected text.
  std::string HostReads(std::string_view expected) { return line_.HostReceives(expected.size()); }
  // A station-page button the operator sees, clicked.
  void ClickPage(const char* name) {
    auto* button = Control<QPushButton>(name);
    ASSERT_TRUE(button->isVisibleTo(form_.get())) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The station page offers Start and its power group (an idle station), or Restart and
  // Stop (a finished run awaiting the operator), never both.
  void ExpectPageOffersStart(bool start) {
    for (const char* name : {"Button_ZEPStart", "GroupBox_ZEPTesterPower"})
      EXPECT_EQ(Control<QWidget>(name)->isVisibleTo(form_.get()), start) << name;
    for (const char* name : {"Button_ZEPRestart", "Button_ZEPStop"})
      EXPECT_EQ(Control<QWidget>(name)->isVisibleTo(form_.get()), !start) << name;
  }
  // Every result marker of the folder that says FAIL.
  std::vector<std::string> FailMarkers() {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(Folder())) {
      const std::string name = e.path().filename().string();
      if (name.size() > 9 && name.ends_with("_FAIL.ini")) names.push_back(name);
    }
    return names;
  }
  // Runs 0 .. runs-1 of two drives each passed: every serial given out once, each with a
  // PASS marker, none with a FAIL marker, and the configuration's begin serial after them.
  void ExpectPassedRunsOfTwo(TMainForm& form, int runs) {
    const production::RunState& state = form.RunState();
    EXPECT_EQ(state.StartedCount, static_cast<std::uint32_t>(2 * runs));
    EXPECT_EQ(state.PassCount, static_cast<std::uint32_t>(2 * runs));
    EXPECT_EQ(state.FailCount, 0u);
    for (int n = 0; n < 2 * runs; ++n) EXPECT_TRUE(fs::exists(Folder() / (RunSerial(n) + "_PASS.ini"))) << n;
    EXPECT_TRUE(FailMarkers().empty()) << ::testing::PrintToString(FailMarkers());
    EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), RunSerial(2 * runs));
    EXPECT_EQ(DriveSerialNow(Station(), "Drive0"), RunSerial(2 * runs - 2));
    EXPECT_EQ(DriveSerialNow(Station(), "Drive1"), RunSerial(2 * runs - 1));
  }

  vorlane::test::PseudoTerminal line_;
  platform::DebugCapture debug_;
};

// The line as its host drives it, batch after batch: the host's batch; a second
// "START_TEST" and a "SCAN" with no operator action are refused (the drives are off,
// the run awaits Restart or Stop); Restart runs its own batch and reports it; Stop makes
// the station idle; the host's next "SCAN" and "START_TEST" run as the first did.
TEST_F(RunEdgesSerialTest, AHostLineRunsBatchAfterBatchThroughRestartAndStop) {
  TMainForm& form = OpenWithLine(2, false, "SaveSNIni=1\r\n");
  const std::string passedLine = "00 00 00 ";
  const auto hostBatch = [&](const char* what) {
    HostSends("START_TEST 11");
    ASSERT_TRUE(form.Ports().RunGoing()) << what;
    ASSERT_TRUE(WaitForRunEnd()) << what << ::testing::PrintToString(Errors());
    EXPECT_EQ(HostReads(passedLine), passedLine) << what;
    EXPECT_EQ(form.Phase(), production::RunPhase::AwaitingNextRun) << what;
    ExpectPageOffersStart(false);
  };
  hostBatch("first batch");

  for (const std::string& command : {std::string("START_TEST 11"), std::string("SCAN")}) {
    HostSends(command);
    EXPECT_FALSE(form.Ports().RunGoing()) << command;
    const std::string refusal =
        (command == "SCAN" ? "SCAN_REFUSED" : "START_TEST_REFUSED") + std::string(" AWAITING_RESTART");
    EXPECT_EQ(HostReads(refusal), refusal);
  }
  EXPECT_EQ(form.RunState().StartedCount, 2u);

  // Restart powers on, rescans and runs; its result line goes to the host as well.
  ClickPage("Button_ZEPRestart");
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(HostReads(passedLine), passedLine);
  EXPECT_EQ(form.Phase(), production::RunPhase::AwaitingNextRun);
  ExpectPageOffersStart(false);
  ClickPage("Button_ZEPStop");
  EXPECT_EQ(form.Phase(), production::RunPhase::IdleReady);
  ExpectPageOffersStart(true);

  HostSends("SCAN");
  EXPECT_EQ(HostReads(st::kScanReady), st::kScanReady);
  hostBatch("after Stop");
  ClickPage("Button_ZEPStop");
  hostBatch("after the second Stop");
  ExpectPassedRunsOfTwo(form, 4);
}

// A "START_TEST" that arrives inside Restart's power-on and rescan is refused: Restart
// starts its own run, which passes on every drive.
TEST_F(RunEdgesSerialTest, AStartTestInsideRestartsWaitsIsRefused) {
  TMainForm& form = OpenWithLine(2, false, "SaveSNIni=1\r\n");
  HostSends("START_TEST 11");
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(HostReads("00 00 00 "), "00 00 00 ");

  const std::string refusal = "START_TEST_REFUSED RESTARTING";
  std::string answer;
  production::RunPhase phaseInside = production::RunPhase::IdleReady;
  QTimer::singleShot(0, &form, [&] {
    phaseInside = form.Phase();
    HostSends("START_TEST 11");
    answer = HostReads(refusal);
  });
  ClickPage("Button_ZEPRestart");
  EXPECT_EQ(phaseInside, production::RunPhase::Restarting);
  EXPECT_EQ(answer, refusal);
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(HostReads("00 00 00 "), "00 00 00 ");
  EXPECT_EQ(Caption("LB_Status_PassFailCount"), "Total Test:4     Pass:4     Fail:0");
  ExpectPassedRunsOfTwo(form, 2);
}

// Restart's run reports to the host on its own: a marked port that could not start in it
// reads "not run", never the pass of the run before.
TEST_F(RunEdgesSerialTest, APortThatRestartsRunLeavesOutDoesNotReportTheEarlierPass) {
  TMainForm& form = OpenWithLine(2);
  HostSends("START_TEST 11");
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(HostReads("00 00 00 "), "00 00 00 ");
  Station().InjectFault(sim::FaultMatch().OnDevice(RunDriveSerial(1)).OnRequest(sim::SimRequest::Open).Always(),
                        sim::FaultAction::Fail(platform::kErrorFileNotFound));
  ClickPage("Button_ZEPRestart");
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(form.RunState().SlotThreads[1], nullptr);
  const std::string line = "00 00 " + platform::Format("%.2X ", kPortNotRunCode);
  EXPECT_EQ(HostReads(line), line);
}

// With the change-device dialog, the host is refused for as long as the dialog waits and
// until its choice has been served; Restart and Stop chosen there run once each, and the
// host's next batch after Stop runs as the first did.
TEST_F(RunEdgesSerialTest, WhileTheChangeDeviceDialogWaitsTheHostIsRefused) {
  TMainForm& form = OpenWithLine(2, false, "SaveSNIni=1\r\nShowChangeDeviceDialog=1\r\n");
  production::TFM_MPFinishPopChangeDevice& change = form.ChangeDeviceForm();
  const std::string refusal = "START_TEST_REFUSED CHANGE_DEVICE";
  std::vector<std::string> heard;  // what the host read at each dialog
  std::vector<bool> noRunAtDialog;  // no run started while the dialog waits
  int offered = 0;
  bool answering = false;
  QTimer operatorAtDialog;
  QObject::connect(&operatorAtDialog, &QTimer::timeout, [&] {
    if (!change.isVisible() || answering) return;
    answering = true;
    ++offered;
    heard.push_back(HostReads("00 00 00 "));
    HostSends("START_TEST 11");
    heard.push_back(HostReads(refusal));
    noRunAtDialog.push_back(!form.Ports().RunGoing());
    // Restart after the first run, Stop after the others.
    auto* choice = change.findChild<QAbstractButton*>(offered == 1 ? "Button_Restart" : "Stop");
    ASSERT_NE(choice, nullptr);
    QTest::mouseClick(choice, Qt::LeftButton);
    answering = false;
  });
  operatorAtDialog.start(10);
  const auto dialogServed = [&](int times) {
    ASSERT_TRUE(ServeUntil([&] { return offered == times && !change.isVisible(); }));
    ASSERT_TRUE(ServeUntil([&] { return !Control<QTimer>("TM_DeviceChangeDialog")->isActive(); }));
    ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  };

  HostSends("START_TEST 11");
  ASSERT_TRUE(form.Ports().RunGoing());
  dialogServed(1);
  // The Restart chosen there ran and offered the dialog again; Stop was chosen.
  dialogServed(2);
  EXPECT_EQ(form.Phase(), production::RunPhase::IdleReady);
  ExpectPageOffersStart(true);
  HostSends("START_TEST 11");
  ASSERT_TRUE(form.Ports().RunGoing());
  dialogServed(3);
  operatorAtDialog.stop();

  EXPECT_EQ(heard, std::vector<std::string>({"00 00 00 ", refusal, "00 00 00 ", refusal, "00 00 00 ", refusal}));
  EXPECT_EQ(noRunAtDialog, std::vector<bool>({true, true, true}));
  EXPECT_EQ(form.Phase(), production::RunPhase::IdleReady);
  ExpectPassedRunsOfTwo(form, 3);
}

TEST_F(RunEdgesSerialTest, APortTheHostLeavesOutStaysOutThroughTheCountCheck) {
  TMainForm& form = OpenWithLine(3, true);
  const std::string firmwareBefore = FirmwareNow(Station(), "Drive1");
  HostSends("START_TEST 101");
  ASSERT_TRUE(form.Ports().RunGoing());
  EXPECT_EQ(form.Ports().Map().SelectedSlotMask, 0x5u);
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(line_.HostReceives(12), "00 00 FF 00 ");
  EXPECT_EQ(FirmwareNow(Station(), "Drive1"), firmwareBefore);
  EXPECT_EQ(DriveSerialNow(Station(), "Drive1"), "");
  EXPECT_EQ(DriveSerialNow(Station(), "Drive2"), RunSerial(1));
  EXPECT_EQ(Occurrences(DailyReports(Folder()), RunDriveSerial(1)), 0);
}

TEST_F(RunEdgesSerialTest, AStartTestWithNoPortIsAnsweredAtOnce) {
  TMainForm& form = OpenWithLine(2);
  HostSends("START_TEST 000000000000");
  EXPECT_FALSE(form.Ports().RunGoing());
  EXPECT_EQ(line_.HostReceives(39), "00 FF FF FF FF FF FF FF FF FF FF FF FF ");
  for (const char* drive : {"Drive0", "Drive1"}) EXPECT_EQ(DriveSerialNow(Station(), drive), "") << drive;
}

TEST_F(RunEdgesSerialTest, APortTheHostMarkedThatNeverRanIsNoPass) {
  TMainForm& form = OpenWithLine(4);
  Station().InjectFault(sim::FaultMatch().OnDevice(RunDriveSerial(3)).OnRequest(sim::SimRequest::Open).Always(),
                        sim::FaultAction::Fail(platform::kErrorFileNotFound));
  HostSends("START_TEST 1111");
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  EXPECT_EQ(form.RunState().SlotThreads[3], nullptr);
  EXPECT_EQ(line_.HostReceives(15), "00 00 00 00 " + platform::Format("%.2X ", kPortNotRunCode));
}

TEST_F(RunEdgesSerialTest, AStartThatCannotKeepItsSerialsIsRefusedToTheHost) {
  TMainForm& form = OpenWithLine(2);
  SetConfigurationWritable(false);
  HostSends("START_TEST 11");
  EXPECT_FALSE(form.Ports().RunGoing());
  EXPECT_EQ(line_.HostReceives(st::kStartRefusedSerialNotSaved.size()), st::kStartRefusedSerialNotSaved);
  for (const char* drive : {"Drive0", "Drive1"}) EXPECT_EQ(DriveSerialNow(Station(), drive), "") << drive;
  EXPECT_EQ(ConfigValue(Folder(), "SERIALBEGIN"), "VL0000000000");
  // The station page offers Start again.
  EXPECT_TRUE(Control<QWidget>("Button_ZEPStart")->isVisibleTo(&form));
}

}  // namespace
}  // namespace vorlane::app::test
