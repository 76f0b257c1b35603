// The ID Table page in the window on a simulated station: the disk list, the read buttons
// and their rows, the saves byte for byte, the failure texts, the controls a run disables,
// the sibling utility button, and a drive of another maker next to the station's drives.
#include "inspection/pages/IDTablePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "app/window/WindowStation.h"
#include "device/controller/GenericNvmeController.h"
#include "inspection/decode/IdentifyControllerPage.h"
#include "inspection/decode/PageSave.h"
#include "inspection/decode/SiblingUtility.h"
#include "sim/station/SimEvent.h"
#include "sim/station/SimFault.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using inspection::InspectionPage;
using inspection::InspectionRows;
using platform::MessageIcon;
using platform::MessageRecord;
using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;

// Two drives of the station and one of another maker, which refuses the maker's vendor
// commands as such a drive does.
const char* const kMixedStation = R"(
[A]
Type=Nvme
Route=Miniport
Drive=1
Serial=SN-PAGE-A
Model=Page Model A
PciLocation=3:0.0

[B]
Type=Nvme
Route=Miniport
Drive=2
Serial=SN-PAGE-B
RunMode=MPISP
PciLocation=4:0.0

[Other]
Type=Nvme
Route=Miniport
Drive=3
Serial=OTHER/MAKER-7
Model=Another Maker SSD
PciVendorId=0x1BAD
PciLocation=5:0.0
)";

// The same list drives both the injected refusals and the search through the event log, so an
// opcode added here is refused and counted alike.
constexpr std::uint8_t kVendorOpcodes[] = {0xC0, 0xC1, 0xC2};

// Tests call OpenOnPage first, which sets page_ and hooks the save chooser. After that they work
// the page through real clicks and judge it by its rows, the recorded messages, the saved files
// and the station's event log.
class IDTablePageTest : public WindowStationTest {
 protected:
  // The station, the other maker's drive refusing vendor commands from the start, and the
  // window on the ID Table page.
  TMainForm& OpenOnPage() {
    Build(kMixedStation);
    // The faults go in between Build, which makes the station they match against, and Open, so the
    // window never meets this drive without them.
    RefuseVendorCommands("Other");
    TMainForm& form = Open();
    ClickPage(form, "TS_IDTable");
    page_ = &form.IDTablePage();
    // Takes the place of a file dialog. The offered name and extension are noted before the answer
    // is chosen, so they are recorded even for a cancelled save. saveTo_ is read at each call, so
    // a test can change it between clicks.
    page_->chooseSaveFile = [this](const std::string& name, std::string_view extension) -> std::optional<fs::path> {
      offeredName_ = name;
      offeredExtension_ = std::string(extension);
      if (!saveTo_) return std::nullopt;
      return *saveTo_;
    };
    // Drops whatever was shown while the window opened. TakeMessage expects exactly one message,
    // so leftovers would make the first look in a test fail.
    messages_->Clear();
    return form;
  }
  // Adds one lasting fault per vendor opcode. The drive's other commands, such as Identify and Get
  // Log Page, are still answered, so a test can tell a refused vendor page from a dead drive.
  void RefuseVendorCommands(const char* drive) {
    for (std::uint8_t opcode : kVendorOpcodes)
      Station().InjectFault(sim::FaultMatch().OnDevice(drive).WithNvmeOpcode(opcode).Always(),
                            sim::FaultAction::Nvme(0, 0x01));  // Invalid Command Opcode
  }
  // Clicks the middle of the tab as an operator would, so the page change runs through the tab
  // widget's own signals. An unknown page name gives index -1 and fails the check. The assertion
  // leaves only this helper, and the calling test goes on.
  void ClickPage(TMainForm& form, const char* name) {
    auto* tabs = form.findChild<QTabWidget*>("PC_Main");
    const int index = tabs->indexOf(form.findChild<QWidget*>(name));
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
    ASSERT_EQ(tabs->currentIndex(), index) << name;
  }
  void Choose(const char* entry) {
    auto* list = Control<QComboBox>("ComboBox_DiskIndex");
    // findText matches the whole entry exactly and gives -1 when it is absent. The check stops
    // here in that case, because setCurrentIndex(-1) would clear the selection instead.
    const int at = list->findText(entry);
    ASSERT_GE(at, 0) << entry;
    list->setCurrentIndex(at);
  }
  void Click(const char* name) { QTest::mouseClick(Control<QAbstractButton>(name), Qt::LeftButton); }
  std::vector<std::string> DiskList() {
    std::vector<std::string> out;
    auto* list = Control<QComboBox>("ComboBox_DiskIndex");
    for (int i = 0; i < list->count(); ++i) out.push_back(list->itemText(i).toStdString());
    return out;
  }
  // The one message shown since the last look, cleared.
  MessageRecord TakeMessage() {
    // Copies the messages before clearing them, so the next call counts from here. The count is
    // checked with EXPECT because ASSERT cannot be used in a function that returns a value. With
    // no message an empty record comes back, which then fails the caller's comparison, and with
    // several the last one is returned.
    const std::vector<MessageRecord> shown = messages_->Messages();
    messages_->Clear();
    EXPECT_EQ(shown.size(), 1u);
    return shown.empty() ? MessageRecord{} : shown.back();
  }
  // Collects the vendor opcodes sent to one drive since the last ClearEvents, in the order sent.
  // The drive is named by its section in the station description, such as "A", not by its port.
  // Events without an NVMe command are passed over.
  std::vector<std::uint8_t> VendorCommandsTo(const char* drive) {
    std::vector<std::uint8_t> out;
    for (const sim::SimEvent& e : Station().Events())
      if (e.device == drive && e.nvmeCommand)
        for (std::uint8_t opcode : kVendorOpcodes)
          if ((*e.nvmeCommand)[0] == opcode) out.push_back(opcode);
    return out;
  }
  // The port must hold a drive, because the controller pointer is dereferenced unchecked. Reads
  // made through this reference go to the simulated drive and enter the event log just like those
  // of the page.
  device::VX5150QE& PortDrive(int port) { return *form_->Ports().Entry(port).controller; }
  std::string Cell(int row, int column) {
    const QTableWidgetItem* item = Control<QTableWidget>("ListView_IDTable")->item(row, column);
    return item == nullptr ? "<none>" : item->text().toStdString();
  }

  // Belongs to the window and is set only by OpenOnPage. A test that opens the window with Open
  // alone must not use it.
  inspection::TIDTablePage* page_ = nullptr;
  // Where the next save goes; no value means the operator cancels.
  std::optional<fs::path> saveTo_;
  std::string offeredName_;
  std::string offeredExtension_;
};

TEST_F(IDTablePageTest, TheDiskListHoldsThePortsThenTheDrivesOfAnotherMaker) {
  TMainForm& form = OpenOnPage();
  // Mask 0x3 has bits 0 and 1 set, for ports 0 and 1 with drives A and B. The third drive has no
  // port and shows up only among the other NVMe drives.
  EXPECT_EQ(form.Ports().Map().PresentSlotMask, 0x3u) << "production takes only the station's drives";
  ASSERT_EQ(form.Ports().OtherNvmeDrives().size(), 1u) << "its disk and its controller port are one drive";
  EXPECT_EQ(DiskList(), (std::vector<std::string>{"Port 0", "Port 1", "NVMe PHYSICALDRIVE3"}));
  EXPECT_EQ(Control<QComboBox>("ComboBox_DiskIndex")->currentIndex(), 0);
  EXPECT_TRUE(Control<QCheckBox>("CheckBox_IdentifyController")->isChecked());
  EXPECT_TRUE(Control<QRadioButton>("RadioButton_BinFile")->isChecked());
  EXPECT_TRUE(Control<QPushButton>("Button_GetMPInfo")->isHidden());
  EXPECT_EQ(Control<QTableWidget>("ListView_IDTable")->horizontalHeaderItem(0)->text(), "Item");
  EXPECT_EQ(Control<QTableWidget>("ListView_IDTable")->columnWidth(0), 310);
  // The page fills its tab and its controls lie inside it.
  EXPECT_EQ(page_->size(), Control<QWidget>("TS_IDTable")->size());
  for (const char* name : {"ListView_IDTable", "Button_GetC6Page", "RadioGroup_SaveFile", "ComboBox_DiskIndex"})
    EXPECT_TRUE(page_->rect().contains(Control<QWidget>(name)->geometry())) << name;
  for (const char* name : {"TSB_DeviceInformation1", "TSB_DeviceInformation12"})
    EXPECT_TRUE(Control<QWidget>("PL_Device")->rect().contains(Control<QWidget>(name)->geometry())) << name;
}

TEST_F(IDTablePageTest, EachButtonShowsTheRowsOfItsPage) {
  OpenOnPage();
  Choose("Port 0");
  Click("Button_IdentifyController");
  EXPECT_TRUE(messages_->Messages().empty());
  inspection::IdentifyData direct{};
  // Reads the same data from the drive without the page, to compare the page's rows with an
  // independent read.
  ASSERT_TRUE(PortDrive(0).Identify(direct, 0, true));
  EXPECT_EQ(page_->Rows(), inspection::IdentifyControllerPrint(direct));
  auto* list = Control<QTableWidget>("ListView_IDTable");
  EXPECT_EQ(list->rowCount(), static_cast<int>(page_->Rows().size()));
  EXPECT_EQ(Cell(2, 0), "Byte 23-4 Serial Number(SN)");
  // The serial field is 20 characters wide and padded with blanks: 9 characters of "SN-PAGE-A" and
  // 11 blanks. The page shows the padding as it stands.
  EXPECT_EQ(Cell(2, 1), "SN-PAGE-A" + std::string(11, ' '));

  struct Case {
    const char* button;
    InspectionPage page;
  };
  for (const Case& c : {Case{"Button_IdentifyNamespace", InspectionPage::IdentifyNamespace},
                        Case{"Button_GetSmart", InspectionPage::Smart},
                        Case{"Button_GetEraseCnt", InspectionPage::EraseCounts},
                        Case{"Button_GetC6Page", InspectionPage::C6Page}}) {
    SCOPED_TRACE(c.button);
    // Limits the vendor command check below to what this one click sends.
    Station().ClearEvents();
    Click(c.button);
    EXPECT_TRUE(messages_->Messages().empty());
    // Only the erase counts need vendor commands; the other three pages must do without. This
    // check has to come before the reference read in the next line, which sends commands of its
    // own and would hide a button that sent none.
    EXPECT_EQ(VendorCommandsTo("A").empty(), c.page != InspectionPage::EraseCounts);
    EXPECT_EQ(page_->Rows(), inspection::ReadPage(c.page, PortDrive(0)).rows);
    EXPECT_EQ(list->rowCount(), static_cast<int>(page_->Rows().size()));
  }
  // The hidden MP information button, once the key shows it.
  QTest::keyClick(Control<QWidget>("ComboBox_DiskIndex"), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_FALSE(Control<QPushButton>("Button_GetMPInfo")->isHidden());
  Click("Button_GetMPInfo");
  EXPECT_EQ(page_->Rows(), inspection::ReadPage(InspectionPage::MPInfo, PortDrive(0)).rows);
  EXPECT_EQ(Cell(0, 0), "Keep RDT Result(Vorlane R0312A start support)");
}

TEST_F(IDTablePageTest, FailuresShowTheirTextsAndKeepTheRows) {
  OpenOnPage();
  Choose("Port 1");
  Click("Button_GetSmart");
  const InspectionRows smart = page_->Rows();
  // These rows are the mark that every later failure must leave in place. A fixed count makes sure
  // the comparisons are not between two empty lists.
  ASSERT_EQ(smart.size(), 25u);

  // Drive B is described with RunMode=MPISP, and SMART was readable in that mode just above. The
  // erase counts are not, and the page says so by the mode text and not by a command failure.
  Click("Button_GetEraseCnt");
  EXPECT_EQ(TakeMessage(), (MessageRecord{"FW Mode Error", "It's not ISP mode!", MessageIcon::Error}));
  EXPECT_EQ(page_->Rows(), smart);

  Choose("Port 0");
  RefuseVendorCommands("A");
  Click("Button_GetEraseCnt");
  EXPECT_EQ(TakeMessage(), (MessageRecord{"Command Error", "Read Flash ID command fail!", MessageIcon::Error}));
  // Opcode 0x06 is Identify. It fails once only, so the fault is used up by the next click, while
  // the vendor refusals on A stay for the rest of the test.
  Station().InjectFault(sim::FaultMatch().OnDevice("A").WithNvmeOpcode(0x06).Times(1), sim::FaultAction::Nvme(0, 0x02));
  Click("Button_IdentifyController");
  EXPECT_EQ(TakeMessage(),
            (MessageRecord{"Command Error", "Read Identify Controller command fail!", MessageIcon::Error}));
  // Port 0 is chosen by now, yet the rows are still those of port 1. Neither choosing another disk
  // nor a failed read clears them.
  EXPECT_EQ(page_->Rows(), smart);
  EXPECT_EQ(Control<QTableWidget>("ListView_IDTable")->rowCount(), 25);

  // The drive of port 1 goes away after the list was built.
  Station().DropDevice("B");
  // Scans the drives again, so port 1 loses its drive while the page's list keeps the entry.
  // Choosing "Port 1" below still works and leads to a disk that is null.
  ASSERT_TRUE(form_->BTN_InitSystemHddClick());
  Choose("Port 1");
  Click("Button_GetSmart");
  EXPECT_EQ(TakeMessage(), (MessageRecord{"Disk Null Error", "Disk is null, maybe disconnect, please rescan again",
                                          MessageIcon::Error}));
  // A name is ready for the save, so the missing file shows that the absent disk stopped it and
  // not a cancelled choice.
  saveTo_ = Folder() / "never.bin";
  Click("Button_SaveFile");
  EXPECT_EQ(TakeMessage().caption, "Disk Null Error");
  EXPECT_FALSE(fs::exists(*saveTo_));
  EXPECT_EQ(page_->Rows(), smart);
}

TEST_F(IDTablePageTest, WithoutDrivesTheButtonsDoNothing) {
  Build(kPlainStation);
  // Both drives go before the window opens, so its first scan finds none and the disk list starts
  // empty. In the failure test a drive leaves only after the list was built.
  Station().DropDevice("A");
  Station().DropDevice("B");
  TMainForm& form = Open();
  ClickPage(form, "TS_IDTable");
  messages_->Clear();
  EXPECT_TRUE(DiskList().empty());
  for (const char* button : {"Button_IdentifyController", "Button_GetSmart", "Button_GetC6Page", "Button_SaveFile"})
    Click(button);
  EXPECT_TRUE(messages_->Messages().empty());
}

TEST_F(IDTablePageTest, SavesWriteThePageRawOrAsTheRowsText) {
  OpenOnPage();
  Choose("Port 0");
  struct Case {
    const char* box;  // nullptr: no box ticked
    InspectionPage page;
    const char* suffix;
  };
  // The last entry ticks no box and expects the C6 page, which is what a save falls back to.
  const Case cases[] = {
      {"CheckBox_IdentifyController", InspectionPage::IdentifyController, "_IdentifyControl"},
      {"CheckBox_IdentifyNamespace", InspectionPage::IdentifyNamespace, "_IdentifyNameSpace"},
      {"CheckBox_GetSamrt", InspectionPage::Smart, "_Smart"},
      {"CheckBox_GetEraseCnt", InspectionPage::EraseCounts, "_EraseCount"},
      {"CheckBox_GetC6Page", InspectionPage::C6Page, "_C6Page"},
      {nullptr, InspectionPage::C6Page, "_C6Page"},
  };
  for (const Case& c : cases) {
    for (bool raw : {true, false}) {
      SCOPED_TRACE(std::string(c.box ? c.box : "no box") + (raw ? " raw" : " text"));
      // Unticking the ticked box leaves none ticked.
      for (const char* box : {"CheckBox_IdentifyController", "CheckBox_IdentifyNamespace", "CheckBox_GetSamrt",
                              "CheckBox_GetEraseCnt", "CheckBox_GetC6Page"})
        if (Control<QCheckBox>(box)->isChecked()) Click(box);
      // A click toggles the box, so the loop above must leave it clear first. On the text pass it
      // is still ticked from the raw pass, and without that step this click would untick it and
      // the C6 page would be saved instead.
      if (c.box != nullptr) Click(c.box);
      Click(raw ? "RadioButton_BinFile" : "RadioButton_TextFile");
      EXPECT_NE(Control<QRadioButton>("RadioButton_BinFile")->isChecked(),
                Control<QRadioButton>("RadioButton_TextFile")->isChecked());
      saveTo_ = Folder() / (std::string("page") + c.suffix + (raw ? ".bin" : ".txt"));
      Click("Button_SaveFile");
      EXPECT_EQ(TakeMessage(), (MessageRecord{"Success", "Save File Success", MessageIcon::None}));
      // The offered name keeps the serial's blank padding to 20 characters, with the page's suffix
      // after it.
      EXPECT_EQ(offeredName_, "SN-PAGE-A" + std::string(11, ' ') + c.suffix);
      EXPECT_EQ(offeredExtension_, raw ? "bin" : "txt");
      if (raw) {
        // A raw save must match the bytes of a second read made here, so this relies on the
        // simulated drive answering both reads alike.
        const inspection::RawPageResult expected = inspection::ReadPageForRawSave(c.page, PortDrive(0));
        ASSERT_TRUE(expected.Ok());
        EXPECT_EQ(ReadFileBytes(*saveTo_), std::string(expected.bytes.begin(), expected.bytes.end()));
      } else {
        // A text save also puts its rows on the page, and the file is then compared with the text
        // of those very rows.
        EXPECT_EQ(page_->Rows(), inspection::ReadPage(c.page, PortDrive(0)).rows) << "the page shows what it saved";
        EXPECT_EQ(ReadFileBytes(*saveTo_), inspection::RowsText(page_->Rows()));
      }
    }
  }
  EXPECT_EQ(ReadFileBytes(Folder() / "page_EraseCount.bin").size(), 4096u);

  // Cancelled: nothing written, nothing shown.
  saveTo_.reset();
  Click("Button_SaveFile");
  EXPECT_TRUE(messages_->Messages().empty());

  // A text save whose read fails writes nothing.
  ClickPage(*form_, "TS_MultiDevice");
  // Coming back to the page resets its choices, which undoes the text format and the cleared boxes
  // left by the loop.
  ClickPage(*form_, "TS_IDTable");
  EXPECT_TRUE(Control<QCheckBox>("CheckBox_IdentifyController")->isChecked()) << "reset at every entry";
  EXPECT_TRUE(Control<QRadioButton>("RadioButton_BinFile")->isChecked());
  Choose("Port 1");
  Click("CheckBox_GetEraseCnt");
  // Ticking one box unticks the others, although all of them may be clear at once.
  EXPECT_FALSE(Control<QCheckBox>("CheckBox_IdentifyController")->isChecked());
  Click("RadioButton_TextFile");
  saveTo_ = Folder() / "not ISP.txt";
  Click("Button_SaveFile");
  EXPECT_EQ(TakeMessage(), (MessageRecord{"FW Mode Error", "It's not ISP mode!", MessageIcon::Error}));
  EXPECT_FALSE(fs::exists(*saveTo_));

  // A file that cannot be written is no success.
  Click("CheckBox_GetSamrt");
  // SMART can be read from port 1, as the failure test shows, so the folder that does not exist is
  // the only thing left to fail. The message must then be the save error and not a read error.
  saveTo_ = Folder() / "missing folder" / "smart.txt";
  Click("Button_SaveFile");
  EXPECT_EQ(TakeMessage(), (MessageRecord{"Save Error", "Save File Fail!", MessageIcon::Error}));
}

TEST_F(IDTablePageTest, GetMpsShowsThePayloadSizeTheDriverReports) {
  OpenOnPage();
  auto* label = Control<QLabel>("Label_MPS");
  EXPECT_EQ(label->text().toStdString(), "MPS:");
  page_->Button_GetMPSClick();
  // The drives' links run 256-byte payloads: encoding 1 in the PCI Express device control.
  EXPECT_EQ(label->text().toStdString(), "MPS: 0x1");
}

TEST_F(IDTablePageTest, ARunDisablesTheVendorPagesAndTheUtility) {
  TMainForm& form = OpenOnPage();
  QTest::keyClick(Control<QWidget>("ComboBox_DiskIndex"), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  const char* vendor[] = {"Button_GetEraseCnt", "Button_GetC6Page", "Button_GetMPInfo", "Button_GetMPS",
                          "TSB_DeviceInformation1", "TSB_DeviceInformation12"};
  for (const char* name : vendor) EXPECT_TRUE(Control<QWidget>(name)->isEnabled()) << name;

  // Sets the run state directly, without starting a run, so the event log stays free of a run's
  // own commands.
  form.Ports().SetRunGoing(true);
  for (const char* name : vendor) EXPECT_FALSE(Control<QWidget>(name)->isEnabled()) << name;
  EXPECT_TRUE(form.RunGoing());
  Station().ClearEvents();
  // The handlers are called directly because a disabled button swallows clicks. This shows that
  // the handlers themselves hold back during a run, and do not rely on the buttons being disabled.
  page_->Button_GetEraseCntClick();
  page_->Button_GetMPSClick();
  page_->ShowDeviceInformationByTSBDevice(0);
  EXPECT_TRUE(Station().Events().empty()) << "nothing reaches a drive";
  // The standard pages stay open; a save of a vendor page is refused.
  Choose("Port 0");
  Click("Button_GetSmart");
  EXPECT_EQ(page_->Rows().size(), 25u);
  Click("CheckBox_GetC6Page");
  saveTo_ = Folder() / "c6.bin";
  Click("Button_SaveFile");
  // Only the icon is compared: a refusal because of the run is a warning, while failed reads and
  // writes are errors.
  EXPECT_EQ(TakeMessage().icon, MessageIcon::Warning);
  EXPECT_FALSE(fs::exists(*saveTo_));

  form.Ports().SetRunGoing(false);
  for (const char* name : vendor) EXPECT_TRUE(Control<QWidget>(name)->isEnabled()) << name;
}

TEST_F(IDTablePageTest, TheUtilityButtonWritesTheSettingsAndRunsTheUtility) {
  OpenOnPage();
  const inspection::SiblingUtilityFiles files = inspection::SiblingUtilityFilesIn(Folder());
  // Without the utility nothing is written.
  Click("TSB_DeviceInformation1");
  // The folder and program are created only below, so this click finds no utility and must stop
  // before it writes the settings.
  EXPECT_FALSE(fs::exists(files.settings));

  fs::create_directories(files.folder);
  // An empty file is enough, since the launch is judged by the station's ProgramRun event and not
  // by anything the program does.
  WriteFileBytes(files.program, "");
  bool disabledWhileRunning = true;
  page_->utilityWaitStep = [&] {
    // Joins the results of all wait steps: a single step that finds either button enabled makes
    // the flag false for good. The button that was not clicked is checked too, so no second
    // utility can be started meanwhile.
    disabledWhileRunning = disabledWhileRunning && !Control<QWidget>("TSB_DeviceInformation1")->isEnabled() &&
                           !Control<QWidget>("TSB_DeviceInformation2")->isEnabled();
  };
  Station().ClearEvents();
  Click("TSB_DeviceInformation2");
  EXPECT_TRUE(disabledWhileRunning);
  EXPECT_TRUE(Control<QWidget>("TSB_DeviceInformation2")->isEnabled()) << "enabled again once it has ended";
  // The buttons count from 1 and the ports from 0, so button 2 means port 1. That is drive B,
  // described with Drive=2, hence PHYSICALDRIVE2.
  EXPECT_NE(ReadFileBytes(files.settings).find("Device=PHYSICALDRIVE2\r\n"), std::string::npos);
  bool ran = false;
  for (const sim::SimEvent& e : Station().Events())
    if (e.request == sim::SimRequest::ProgramRun) ran = e.path == files.program.string();
  EXPECT_TRUE(ran) << "the utility by its absolute path";
  // An empty port: nothing.
  fs::remove(files.settings);
  // The program is still in place and the old settings file was just removed, so only the empty
  // port can keep a new one from being written.
  Click("TSB_DeviceInformation5");
  EXPECT_FALSE(fs::exists(files.settings));
}

TEST_F(IDTablePageTest, ADriveOfAnotherMakerShowsItsStandardPagesAndRefusesTheVendorOnes) {
  TMainForm& form = OpenOnPage();
  device::GenericNvmeController* other = form.Ports().OtherNvmeDrives().front();
  Choose("NVMe PHYSICALDRIVE3");
  // The log is not cleared again in this test, so the last check covers every click from here on.
  Station().ClearEvents();

  Click("Button_IdentifyController");
  EXPECT_TRUE(messages_->Messages().empty());
  inspection::IdentifyData direct{};
  ASSERT_TRUE(other->Identify(direct, 0, true));
  EXPECT_EQ(page_->Rows(), inspection::IdentifyControllerPrint(direct));
  EXPECT_EQ(Cell(0, 1), "0x1BAD");
  // The model field is 40 characters wide: 17 characters of text and 23 blanks.
  EXPECT_EQ(Cell(3, 1), "Another Maker SSD" + std::string(23, ' '));
  Click("Button_IdentifyNamespace");
  EXPECT_TRUE(messages_->Messages().empty());
  EXPECT_EQ(Cell(0, 0), "Byte 7-0 Namespace Size(NSZE)");
  Click("Button_GetSmart");
  EXPECT_TRUE(messages_->Messages().empty());
  EXPECT_EQ(page_->Rows().size(), 25u);
  const InspectionRows smart = page_->Rows();

  QTest::keyClick(Control<QWidget>("ComboBox_DiskIndex"), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  Click("Button_GetEraseCnt");
  // The text is the same as for a station drive that refuses the command, but here no vendor
  // command is sent at all, as the end of the test checks.
  EXPECT_EQ(TakeMessage(), (MessageRecord{"Command Error", "Read Flash ID command fail!", MessageIcon::Error}));
  Click("Button_GetMPInfo");
  EXPECT_EQ(TakeMessage(), (MessageRecord{"Command Error", "Read Lightswitch command fail!", MessageIcon::Error}));
  // Its C6h log page is a plain Get Log Page, which this drive refuses.
  Station().InjectFault(sim::FaultMatch().OnDevice("Other").WithNvmeOpcode(0x02).Times(1),
                        sim::FaultAction::Nvme(0, 0x09));  // Invalid Log Page
  // SMART is read by Get Log Page too, so the fault is set only after the SMART click and for a
  // single use. It is spent on this click.
  Click("Button_GetC6Page");
  EXPECT_EQ(TakeMessage(), (MessageRecord{"Command Error", "Read C6 Page command fail!", MessageIcon::Error}));
  EXPECT_EQ(page_->Rows(), smart);

  // Saves: its serial, made a safe name; a vendor page writes nothing.
  saveTo_ = Folder() / "other.bin";
  Click("Button_SaveFile");
  EXPECT_EQ(TakeMessage().caption, "Success");
  // The slash of "OTHER/MAKER-7" cannot stand in a file name and becomes an underscore. The length
  // stays at 13 characters, so 7 blanks fill the field of 20.
  EXPECT_EQ(offeredName_, "OTHER_MAKER-7" + std::string(7, ' ') + "_IdentifyControl");
  EXPECT_EQ(ReadFileBytes(*saveTo_), std::string(direct.begin(), direct.end()));
  Click("CheckBox_GetEraseCnt");
  saveTo_ = Folder() / "other erase.bin";
  Click("Button_SaveFile");
  EXPECT_EQ(TakeMessage(), (MessageRecord{"Command Error", "Read Flash ID command fail!", MessageIcon::Error}));
  EXPECT_FALSE(fs::exists(*saveTo_));

  // The injected refusals would have answered such commands with an error, but the commands would
  // still be in the log. An empty list therefore shows that they were held back before reaching
  // the drive.
  EXPECT_TRUE(VendorCommandsTo("Other").empty()) << "no vendor command went to it";
}

}  // namespace
}  // namespace vorlane::app::test
