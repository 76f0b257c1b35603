// The main window on simulated stations: start-up, port maps and panels, page rules,
// command line. Controls are found by their names.
#include "app/window/MainForm.h"

#include <bit>
#include <set>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "app/window/WindowStation.h"
#include "config/SystemIni.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "sim/station/SimEvent.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;

// Opens the main window on a simulated station and checks what it shows, records and writes. A
// test builds the station, writes any settings, and only then calls Open(), because start-up reads
// the settings and scans the drives. After that it acts through clicks, keys or direct calls and
// reads back the port map, the controls, the station's event log or System.ini. Bit n of a slot
// mask stands for slot n, while control names count from one: slot 0 belongs to LB_Device1 and
// SBT_Device1.
std::string Text(QWidget* w) { return SystemText(w); }

// Clicks a page's tab as the operator does.
void ClickPage(TMainForm& form, const char* page) {
  auto* tabs = form.findChild<QTabWidget*>("PC_Main");
  const int index = tabs->indexOf(form.findChild<QWidget*>(page));
  // tabRect() answers in the tab bar's own coordinates, so the click is sent to the bar and not to
  // the tab widget.
  QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
  ASSERT_EQ(tabs->currentIndex(), index) << page;
}

std::string IniValue(const fs::path& file, const char* section, const char* key) {
  // The default text sets a key that is absent apart from one that is present but empty.
  return platform::IniFile(file).ReadString(section, key, "<missing>");
}

using MainFormTest = WindowStationTest;

TEST_F(MainFormTest, TheDemoStationShowsItsDrivesInsideTheClientArea) {
  Build();
  TMainForm& form = Open();
  for (const char* folder : {"Log File", "File For Linux Tool", "RDT File/DBG", "TestResult", "Log File/Trace"})
    EXPECT_TRUE(fs::is_directory(Folder() / folder)) << folder;
  // Only the first 23 characters are compared; what follows them in the title is left open.
  EXPECT_EQ(form.windowTitle().left(23), kDesignedCaption);

  // The four bridges in discovery order (their slot codes make them no tester-hub
  // ports).
  const SlotMap& map = form.Ports().Map();
  // 0xF is slots 0 to 3. All four are chosen for a run, but only one is the current port, hence
  // 0x1 below.
  EXPECT_EQ(map.PresentSlotMask, 0xFu);
  EXPECT_EQ(map.SelectedSlotMask, 0xFu);
  EXPECT_EQ(map.CurrentSlotMask, 0x1u);
  EXPECT_TRUE(form.Ports().UsbBridgeMode());
  // The model keeps its padding: 23 characters of text and 17 spaces fill the 40 characters of the
  // NVMe Identify field. The serial fills its 20 exactly.
  EXPECT_EQ(Text(Control<QLabel>("LB_Device1")),
            "[Port0]FW Rev:ROM00001\rMN:VX5150QE NVMe SSD 512GB                 \rSN:QV515000000000000101");
  EXPECT_EQ(Text(Control<QLabel>("LB_Device4")).substr(0, 7), "[Port3]");
  EXPECT_EQ(Text(Control<QLabel>("LB_Device8")), "[Port7]") << "an empty port";
  // The caption cuts the model to ten characters, "VX5150QE N". The 32 characters compared end at
  // "Port:", so the number after it is not checked.
  EXPECT_EQ(Text(Control<QToolButton>("SBT_Device4")).substr(0, 32), "VX5150QE N\n\rDisk3:2000GB\n\r Port:");
  EXPECT_EQ(Control<QToolButton>("SBT_Device1")->property("glyph").toString(), "Image1");
  EXPECT_EQ(Control<QToolButton>("SBT_Device8")->property("glyph").toString(), "Image2");
  EXPECT_TRUE(Control<QToolButton>("SBT_Device1")->isChecked());
  EXPECT_TRUE(Control<QCheckBox>("CB_Device4")->isChecked());
  // Check box 5 is slot 4, the first one outside the mask 0xF.
  EXPECT_FALSE(Control<QCheckBox>("CB_Device5")->isChecked());
  EXPECT_EQ(Text(Control<QLabel>("LB_DeviceMode1")), "ISP");
  EXPECT_EQ(Control<QLabel>("LB_DeviceMode1")->property("colour").toString(), "Black");
  EXPECT_EQ(Text(Control<QLabel>("LB_Status_TesterType")), "USB Bridge");
  EXPECT_EQ(Control<QGroupBox>("GroupBox_PCIeTesterPower")->title(), "USB Bridge Tester Power");
  EXPECT_EQ(fs::file_size(Folder() / "File For Linux Tool" / "FlashID.bin"), 2048u);
  for (int p = 0; p < kSlotCount; ++p) EXPECT_NE(form.PortPanel(p).LB_Device, nullptr);

  // The picture for a person to look at, in the build folder.
  const QPixmap picture = form.grab();
  EXPECT_TRUE(picture.save(QString::fromStdString((fs::current_path() / "MainWindow.png").string())));

  const QRect client = form.ClientRect();
  EXPECT_EQ(client.size(), QSize(kClientWidth, kClientHeight));
  for (int n = 1; n <= kSlotCount; ++n) {
    auto* panel = form.findChild<QWidget*>(QString("PL_DevicePanel%1").arg(n));
    // A widget's position is relative to its parent, so the corner is mapped to window coordinates
    // before it is compared with the client area.
    const QRect r(panel->mapTo(&form, QPoint(0, 0)), panel->size());
    EXPECT_TRUE(client.contains(r)) << n;
    auto* button = form.findChild<QWidget*>(QString("SBT_Device%1").arg(n));
    EXPECT_TRUE(client.contains(QRect(button->mapTo(&form, QPoint(0, 0)), button->size()))) << n;
  }
  // No two controls of a container overlap: the pages, the port column, each panel.
  std::vector<QWidget*> containers = {form.findChild<QWidget*>("PL_Device")};
  for (const char* page : {"TS_MultiDevice", "TS_Parameter", "TS_LightSwitch", "TS_RDT", "TS_IDTable", "TS_KovraZEP"})
    containers.push_back(form.findChild<QWidget*>(page));
  for (int n = 1; n <= kSlotCount; ++n) containers.push_back(form.findChild<QWidget*>(QString("PL_DevicePanel%1").arg(n)));
  for (QWidget* c : containers) {
    // Only direct children share one coordinate system. Deeper ones have positions relative to
    // another parent and could not be compared.
    const auto children = c->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = 0; i < children.size(); ++i) {
      // Starting at i + 1 takes each pair once and never a widget with itself: three children give
      // 0-1, 0-2 and 1-2.
      for (int j = i + 1; j < children.size(); ++j) {
        // Edges may touch: a control ten wide at x = 0 and a neighbour at x = 10 share no pixel
        // and do not intersect.
        EXPECT_FALSE(children[i]->geometry().intersects(children[j]->geometry()))
            << c->objectName().toStdString() << ": " << children[i]->objectName().toStdString() << " and "
            << children[j]->objectName().toStdString();
      }
      // Children must lie wholly inside PL_Device and the port panels. The TS_ pages are let off
      // this check, though not the overlap check above.
      EXPECT_TRUE(c->rect().contains(children[i]->geometry()) || c->objectName().startsWith("TS_"))
          << children[i]->objectName().toStdString();
    }
  }
}

TEST_F(MainFormTest, StartUpRunsInOrderOnAFourSlotPcieTester) {
  Build(kFourSlotStation);
  TMainForm& form = Open();
  // The whole list is compared, so an extra, missing or swapped step fails, not just a wrong one.
  EXPECT_EQ(form.StartUpSteps(),
            (std::vector<std::string>{"settings", "command line", "libraries", "title", "station options",
                                      "configuration list", "switch driver removed", "tester unit", "scan", "port records",
                                      "mutexes"}))
      << "with a ready switch there are no power labels and no one-slot search";
  EXPECT_TRUE(form.FirstShowDone());

  // The event log: the tester board is asked for before the switch driver is installed,
  // and the scan's enumeration follows the driver.
  const auto events = Station().Events();
  // Both helpers give an index into the event list, and a smaller index means an earlier event.
  // They return -1 when nothing matches.
  auto first = [&](auto pred) {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (pred(events[i])) return static_cast<long>(i);
    return -1L;
  };
  auto last = [&](auto pred) {
    // The test comes before the decrement, so index 0 is still visited and the unsigned counter
    // does not wrap inside the loop. An empty list gives no pass at all.
    for (std::size_t i = events.size(); i-- > 0;)
      if (pred(events[i])) return static_cast<long>(i);
    return -1L;
  };
  const long boardAsked = first([](const sim::SimEvent& e) { return e.device == "B0"; });
  const long driverFirst = first([](const sim::SimEvent& e) { return e.request == sim::SimRequest::DriverService; });
  const long driverLast = last([](const sim::SimEvent& e) { return e.request == sim::SimRequest::DriverService; });
  // The scan's enumeration: the first listing of the disks after the driver (the scan lists
  // them again when it records each port's disk, after asking the drives).
  long scan = -1;
  // The search begins just after the last driver event and stops at the first disk listing,
  // because the condition ends the loop once scan is set.
  for (std::size_t i = static_cast<std::size_t>(driverLast + 1); i < events.size() && scan < 0; ++i)
    if (events[i].request == sim::SimRequest::DiskInterfaces) scan = static_cast<long>(i);
  // Asking for an NVMe command leaves out other events that name D7, so this is the first time the
  // drive itself is spoken to.
  const long driveAsked = first([](const sim::SimEvent& e) { return e.device == "D7" && e.nvmeCommand.has_value(); });
  // These have to hold before the order is compared: a board that was never asked would give -1,
  // and -1 is less than any real index.
  ASSERT_GE(boardAsked, 0);
  ASSERT_GE(driverFirst, 0);
  EXPECT_LT(boardAsked, driverFirst);
  // A missing scan also fails here, since -1 is not greater than a found driver event. The next
  // line likewise fails if the drive was never asked.
  EXPECT_LT(driverLast, scan);
  EXPECT_LT(scan, driveAsked);

  // Four ports a board: switch ports 2 and 7 are the board's ports 0 and 2.
  EXPECT_EQ(form.Ports().Map().PresentSlotMask, 0x5u);
  EXPECT_EQ(form.Ports().Entry(2).physicalPort, 7);
  // Entry 4 opens the second board: 4 / 4 = 1 with remainder 0, and port 0 of a board is switch
  // port 2 again.
  EXPECT_EQ(form.Ports().Entry(4).boardIndex, 1);
  EXPECT_EQ(form.Ports().Entry(4).physicalPort, 2);
  EXPECT_EQ(Text(Control<QLabel>("LB_Device1")).substr(0, 7), "[Port0]") << "four slots count from 0";
  EXPECT_EQ(Text(Control<QLabel>("LB_Status_TesterType")), "QRV Tester");
  EXPECT_FALSE(Control<QWidget>("PL_Tester")->isHidden());
  EXPECT_EQ(Control<QGroupBox>("GroupBox_PCIeTesterPower")->title(), "PCIe Tester Power");
}

TEST_F(MainFormTest, TwelveSlotSwitchNumbersThePortsFromOne) {
  Build(kTwelveSlotStation);
  TMainForm& form = Open();
  // 0x21 is bits 0 and 5, so the second drive found sits on slot 5 and its controls are those
  // ending in 6.
  EXPECT_EQ(form.Ports().Map().PresentSlotMask, 0x21u) << "record 1 lies past twelve ports of one board";
  // The label's number depends on the station: the same first slot reads [Port0] on the four-slot
  // tester.
  EXPECT_EQ(Text(Control<QLabel>("LB_Device1")).substr(0, 7), "[Port1]");
  EXPECT_EQ(Text(Control<QLabel>("LB_Device12")), "[Port12]");
  // The 22 characters end inside "512GB", which leaves the unit's last letter and the rest of the
  // caption unchecked.
  EXPECT_EQ(Text(Control<QToolButton>("SBT_Device6")).substr(0, 22), "VX5150QE N\n\rDisk6:512G");
}

TEST_F(MainFormTest, WithoutTesterThePortsFollowDiscoveryOrder) {
  Build(kPlainStation);
  TMainForm& form = Open();
  EXPECT_EQ(form.Ports().Map().PresentSlotMask, 0x3u);
  // Without a tester no board holds the port, so the entry carries this marker in place of a board
  // number.
  EXPECT_EQ(form.Ports().Entry(0).boardIndex, kNoTesterPlace);
  EXPECT_EQ(Text(Control<QLabel>("LB_Device1")), "[Port0]FW Rev:PA000001\rMN:Plain Model A                           \rSN:SN-PLAIN-A          ");
  // The full caption is compared here. Its last line is a single space, where the demo station's
  // caption goes on with "Port:".
  EXPECT_EQ(Text(Control<QToolButton>("SBT_Device1")), "Plain Mode\n\rDisk0:256GB\n\r ");
  EXPECT_EQ(Text(Control<QLabel>("LB_Status_TesterType")), "On Board");
  EXPECT_EQ(Control<QGroupBox>("GroupBox_PCIeTesterPower")->title(), "PCIe Tester Power");
  EXPECT_FALSE(Control<QPushButton>("BTN_PowerOff")->isEnabled());
  EXPECT_TRUE(Control<QWidget>("PL_Tester")->isHidden());
}

// A drive past 2^32 sectors shows its real size on its port button: the scan's READ
// CAPACITY(10) answers FFFFFFFFh (2199 GB) and READ CAPACITY(16) gives the size.
TEST_F(MainFormTest, APortButtonShowsTheRealSizeOfADrivePast32Bits) {
  std::string station;
  // The sizes stand on both sides of the limit. With 512-byte sectors 2 TB is about 3.9 billion
  // sectors, below 2^32 (about 4.29 billion), while 4 TB is about 7.8 billion.
  const char* const capacities[] = {"256GB", "1000GB", "2TB", "4TB"};
  // For i = 3 this gives [D3] with Drive=4, serial SN-SIZE-3, capacity 4TB and PCI location 6:0.0.
  for (int i = 0; i < 4; ++i)
    station += platform::Format("[D%d]\nType=Nvme\nRoute=Miniport\nDrive=%d\nSerial=SN-SIZE-%d\nCapacity=%s\n"
                                "PciLocation=%d:0.0\n\n",
                                i, i + 1, i, capacities[i], i + 3);
  Build(station);
  TMainForm& form = Open();
  EXPECT_EQ(form.Ports().Map().PresentSlotMask, 0xFu);
  const char* const captions[] = {"VX5150QE N\n\rDisk0:256GB\n\r ", "VX5150QE N\n\rDisk1:1000GB\n\r ",
                                  "VX5150QE N\n\rDisk2:2000GB\n\r ", "VX5150QE N\n\rDisk3:4000GB\n\r "};
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(Text(Control<QToolButton>(platform::Format("SBT_Device%d", p + 1).c_str())), captions[p]);

  // Only the 4 TB drive was asked READ CAPACITY(16).
  std::set<std::string> asked16;
  for (const sim::SimEvent& e : Station().Events())
    if (e.request == sim::SimRequest::ScsiPassThrough && !e.command.empty() && e.command[0] == 0x9E)
      asked16.insert(e.device);
  // A set holds a drive once however often it was asked, so the check is about which drives were
  // asked, not how many times.
  EXPECT_EQ(asked16, std::set<std::string>{"D3"});

  const QPixmap picture = form.grab();
  EXPECT_TRUE(picture.save(QString::fromStdString((fs::current_path() / "MainWindow4TB.png").string())));
}

TEST_F(MainFormTest, PortClicksChooseRunPortsOnTheMainPageAndOnePortElsewhere) {
  Build(kPlainStation);
  TMainForm& form = Open();
  // On the main page a click toggles the port's place in the run. Port 1 leaves the selection and
  // slot 1 alone remains, which is 0x2.
  QTest::mouseClick(Control<QToolButton>("SBT_Device1"), Qt::LeftButton);
  EXPECT_EQ(form.Ports().Map().SelectedSlotMask, 0x2u);
  EXPECT_FALSE(Control<QCheckBox>("CB_Device1")->isChecked());
  QTest::mouseClick(Control<QCheckBox>("CB_Device3"), Qt::LeftButton);
  EXPECT_EQ(form.Ports().Map().SelectedSlotMask, 0x2u) << "an empty port is not chosen";
  EXPECT_FALSE(Control<QCheckBox>("CB_Device3")->isChecked());

  ClickPage(form, "TS_IDTable");
  // The group index changes with the page. Here the buttons act as one choice, so pressing port 2
  // below releases port 1; back on the main page port 3 has index 3.
  EXPECT_EQ(Control<QToolButton>("SBT_Device1")->property("groupIndex").toInt(), 2);
  QTest::mouseClick(Control<QToolButton>("SBT_Device2"), Qt::LeftButton);
  // Off the main page the click moves the current port, held in another mask than the run
  // selection.
  EXPECT_EQ(form.Ports().Map().CurrentSlotMask, 0x2u);
  EXPECT_FALSE(Control<QToolButton>("SBT_Device1")->isChecked());
  EXPECT_TRUE(Control<QToolButton>("SBT_Device2")->isChecked());
  ClickPage(form, "TS_MultiDevice");
  EXPECT_EQ(Control<QToolButton>("SBT_Device3")->property("groupIndex").toInt(), 3);
}

// Every scan records who each port's disk is, and the run records see it: after a drive
// drops out, the port that now holds the other drive names that drive's disk.
TEST_F(MainFormTest, EveryScanRecordsThePortsDisks) {
  Build(kPlainStation);
  TMainForm& form = Open();
  const auto disk = [&](int port) { return form.Ports().Entry(port).disk; };
  // The lambda returns copies, so both identities outlive the rescan that rewrites the port
  // entries.
  const platform::DiskIdentity first = disk(0), second = disk(1);
  EXPECT_EQ(first.serial, "SN-PLAIN-A");
  EXPECT_EQ(first.controllerSerial, "SN-PLAIN-A");
  EXPECT_EQ(first.driveNumber, form.Ports().Entry(0).driveNumber);
  EXPECT_FALSE(first.stablePath.empty());
  EXPECT_FALSE(second.serial.empty());
  EXPECT_NE(second.serial, first.serial);
  EXPECT_TRUE(disk(2).serial.empty()) << "an empty port has no disk";
  // The run record reaches the disk through its SlotMap. The same comparison is made after the
  // rescan to show that it does not keep the old disk.
  EXPECT_EQ(form.RunState().Slot(0).SlotMap->Disk, first);

  // With A gone, B is the first drive discovered and moves from port 0 to port 1's former
  // neighbour place, port 0, leaving port 1 empty.
  Station().DropDevice("A");
  QTest::mouseClick(Control<QToolButton>("SBT_ScanDevice"), Qt::LeftButton);
  EXPECT_EQ(disk(0).serial, second.serial);
  EXPECT_EQ(disk(0).stablePath, second.stablePath);
  EXPECT_EQ(disk(0).driveNumber, form.Ports().Entry(0).driveNumber);
  EXPECT_TRUE(disk(1).serial.empty());
  EXPECT_EQ(form.RunState().Slot(0).SlotMap->Disk, disk(0));
  EXPECT_TRUE(form.RunState().Slot(1).SlotMap->Disk.serial.empty());
}

TEST_F(MainFormTest, ARescanIsRefusedWhileARunIsGoing) {
  Build(kPlainStation);
  TMainForm& form = Open();
  // Only the flag is set and no worker is started, which is enough to make the window refuse.
  form.Ports().SetRunGoing(true);
  // Start-up has filled the log already. Once it is cleared, an empty log after the click shows
  // that the refused rescan sent the station nothing.
  Station().ClearEvents();
  EXPECT_FALSE(form.BTN_InitSystemHddClick());
  EXPECT_TRUE(Station().Events().empty());
  EXPECT_EQ(form.Ports().Map().PresentSlotMask, 0x3u);
  form.Ports().SetRunGoing(false);
  // With the flag down a rescan works again: losing B turns 0x3 into 0x1, and port 1 gives up its
  // controller.
  Station().DropDevice("B");
  QTest::mouseClick(Control<QToolButton>("SBT_ScanDevice"), Qt::LeftButton);
  EXPECT_EQ(form.Ports().Map().PresentSlotMask, 0x1u);
  EXPECT_EQ(form.PortController(1), nullptr);
  form.ShowDriveCountMismatch("Count Mismatch(1:2)");
  EXPECT_EQ(Text(Control<QLabel>("Label_DriveCountMismatch")), "Count Mismatch(1:2)");
  EXPECT_FALSE(Control<QLabel>("Label_DriveCountMismatch")->isHidden());
}

TEST_F(MainFormTest, PagesHideTheOptionBoxesAndLockTheParameterPageOnEntry) {
  Build(kPlainStation);
  WriteSystemIni("[OPTION]\r\nShowRepeatMP=1\r\nUseLightSwitchPage=1\r\n");
  TMainForm& form = Open();
  EXPECT_FALSE(Control<QCheckBox>("CheckBox_RepeatMP")->isHidden());
  // The main page is the first page: its log box and run-time edit are there before any
  // page switch.
  for (const char* name : {"CB_EnableLog", "Edit_InitialCardTime"}) EXPECT_TRUE(Control<QWidget>(name)->isVisible()) << name;
  // The box belongs to the main page's options, so it goes away on leaving and is shown again on
  // return, as checked below.
  ClickPage(form, "TS_Parameter");
  EXPECT_TRUE(Control<QCheckBox>("CheckBox_RepeatMP")->isHidden());
  EXPECT_FALSE(form.ParameterPage().Unlocked()) << "locked on every entry";
  ClickPage(form, "TS_LightSwitch");
  EXPECT_FALSE(Control<QPushButton>("Button_LightSwitchSave")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>("Button_LightSwitchSaveConfigAs")->isEnabled());
  // The button that leads to the password stays usable, or the locked page could not be unlocked.
  EXPECT_TRUE(Control<QPushButton>("Button_LightSwitchEditConfig")->isEnabled());
  ClickPage(form, "TS_MultiDevice");
  EXPECT_FALSE(Control<QCheckBox>("CheckBox_RepeatMP")->isHidden());
  EXPECT_FALSE(Control<QCheckBox>("CB_EnableLog")->isHidden());

  // Ctrl+Shift+D widens, then narrows again; the debug group stays.
  QTest::keyClick(Control<QWidget>("CMB_ConfigList"), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(form.ClientRect().width(), kDebugClientWidth);
  QTest::keyClick(Control<QWidget>("CMB_ConfigList"), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(form.ClientRect().width(), kClientWidth);
  EXPECT_FALSE(Control<QWidget>("GroupBox_TesterDebugSection")->isHidden());
  QTest::keyClick(Control<QWidget>("CMB_ConfigList"), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(Control<QWidget>("Button_GetMPInfo")->isHidden());
}

TEST_F(MainFormTest, TheCommandLineNamesAPlainConfigurationOnly) {
  struct Case {
    const char* name;
    bool refused;
    // An empty text stands for the usual "There is no ... file" message, which is put together
    // from the case's name below.
    const char* error = "";
  };
  const Case cases[] = {{"Line.ini", false},
                        {"missing.ini", true},
                        {"../Line.ini", true},
                        {"sub/Line.ini", true},
                        {"..", true},
                        {"Demo.ini", true, "Error!The Demo.ini file in ./Config cannot be read\r\n"}};
  // Each case needs a window that starts afresh, so the loop builds the station and tears it down
  // itself.
  for (const Case& c : cases) {
    Build(kPlainStation);
    WriteConfig("Line");
    // Something named Demo.ini that no reader can open (root reads any file, so a folder).
    fs::create_directories(Folder() / "Config" / "Demo.ini");
    // This file really exists one level above the station folder, so "../Line.ini" is refused for
    // its path and not because nothing is there.
    vorlane::test::WriteFileBytes(Folder().parent_path() / "Line.ini", "[TESTPROCEDURE]\r\n");
    CommandLine cl;
    cl.unattended = true;
    cl.unattendedConfig = c.name;
    cl.noClose = true;
    TMainForm& form = Open(cl);
    EXPECT_TRUE(form.AutoRunMode()) << c.name;
    if (c.refused) {
      // For missing.ini the text becomes "Error!There is no missing.ini file in ./Config" and a
      // line end.
      const std::string error = *c.error != '\0' ? c.error : std::string("Error!There is no ") + c.name + " file in ./Config\r\n";
      EXPECT_EQ(Errors(), std::vector<std::string>{error});
      // The command line is the second step, so a refusal here comes before the libraries are
      // loaded.
      EXPECT_TRUE(form.StartUpSteps().back() == "command line") << "nothing is scanned";
      // noClose was asked for in every case, but a refused command line does not pass it on to the
      // window.
      EXPECT_FALSE(form.NoCloseFlag());
      // The event loop gets a turn so that a close queued during start-up can take effect before
      // visibility is read.
      QTest::qWait(1);
      EXPECT_FALSE(form.isVisible()) << c.name;
    } else {
      // The unattended run starts at once; this configuration names no flash part, so
      // the run does not start and the program ends, saying so.
      const std::vector<std::string> errors = Errors();
      // One box: the fault, then the configuration and key the run cannot use.
      ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
      // rfind with position 0 can match only at the start, so this is a "begins with" test; the
      // rest of the box is checked separately.
      EXPECT_EQ(errors[0].rfind("No flash selected\n\r Please checking flash information before initial card\r\n", 0), 0u)
          << errors[0];
      EXPECT_NE(errors[0].find("Line.ini cannot be used for a run: FlashPartNum"), std::string::npos) << errors[0];
      // The name is stored without its extension: "Line.ini" on the command line becomes "Line" in
      // System.ini.
      EXPECT_EQ(IniValue(Folder() / "System.ini", "INITIAL", "IniName"), "Line");
      EXPECT_TRUE(form.NoCloseFlag());
      EXPECT_EQ(form.ConfigListText(), "Line");
      EXPECT_TRUE(form.UnattendedRunRefused());
      QTest::qWait(1);
      EXPECT_FALSE(form.isVisible());
    }
    // The extra file lies outside the station folder and is removed by hand.
    fs::remove(Folder().parent_path() / "Line.ini");
    TearDown();
  }
}

TEST_F(MainFormTest, AnUnattendedStartWithoutDrivesResetsTheConfigurationAndCloses) {
  // The only disk is a SATA one, which the scan does not count as a device.
  Build("[Disk]\nType=Sata\nDrive=0\nSerial=S0\n");
  WriteConfig("Line");
  CommandLine cl;
  cl.unattended = true;
  cl.unattendedConfig = "Line.ini";
  TMainForm& form = Open(cl);
  EXPECT_EQ(Errors(), std::vector<std::string>{"There is no device!It will close AP!"});
  // The configuration named on the command line is not left selected; the stored name goes back to
  // "Default".
  EXPECT_EQ(IniValue(Folder() / "System.ini", "INITIAL", "IniName"), "Default");
  QTest::qWait(1);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(MainFormTest, VendorLibrariesMissingCloseTheWindowAtItsFirstShow) {
  Build(kPlainStation);
  // Removed after Build, which lays out the station folder, and before Open, which loads the
  // libraries.
  fs::remove(Folder() / "VX5140QEDLL.dll");
  TMainForm& form = Open();
  EXPECT_TRUE(form.VendorLibraryLoadFailed());
  // An ASSERT, because the next check reads element 0 and needs the list to hold it.
  ASSERT_EQ(Errors().size(), 1u);
  // The box names the library and the loader's reason under its code.
  EXPECT_EQ(Errors()[0], "Load VX5140QE DLL fail,Error Code=126\r\n" + (Folder() / "VX5140QEDLL.dll").string() +
                             ": cannot open shared object file: No such file or directory");
  QTest::qWait(1);
  EXPECT_FALSE(form.isVisible());
  // The window is closed from its first show before that show's remaining work is done.
  EXPECT_FALSE(form.FirstShowDone()) << "nothing is scanned";
}

}  // namespace
}  // namespace vorlane::app::test
