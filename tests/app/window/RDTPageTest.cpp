// The RDT result page in the window on a simulated station whose drives carry reports
// made by our pretest library: the one-drive read (good, unfinished, failing) with its
// files, the page's rows and sort, the text files byte for byte, the stored reports of a
// read-RDT-result run, the one-button flow up to the run start, the refusals while a run
// is going and the report store taken when first needed.
#include "inspection/pages/RDTResultPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/window/WindowStation.h"
#include "platform/Text.h"
#include "production/images/DemoFirmware.h"
#include "production/rdt/RDTDecode.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/station/SimFault.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using production::RDTReport;
using vorlane::test::ReadFileBytes;

// Three drives that have run their reliability test, found in discovery order (ports 0,
// 1 and 2 on a station without a tester).
const char* const kRdtStation = R"(
[A]
Type=Nvme
Route=Miniport
Drive=1
Serial=SN-RDT-A
RunMode=RDT
PciLocation=3:0.0

[B]
Type=Nvme
Route=Miniport
Drive=2
Serial=SN-RDT-B
RunMode=RDT
PciLocation=4:0.0

[C]
Type=Nvme
Route=Miniport
Drive=3
Serial=SN-RDT-C
RunMode=RDT
PciLocation=5:0.0
)";

// The colour is checked as well as the text: a pass is shown in this green, while unfinished,
// missing and failed reads are shown in the red below.
const QColor kGreen(0, 0x80, 0);
const QColor kRed(0xFF, 0, 0);

// The two ways of the page.
const char* const kDirectRead = "ReadRDTThenPowerOff=0\r\n";
// With 0 the page reads the chosen drive itself. With 1 it shows what lies in the run state's
// report store, and Show Result starts a run that fills the store instead of reading a drive.
const char* const kStoredReports = "ReadRDTThenPowerOff=1\r\n";

// Fixture that drives the page as an operator would, through controls found by name, and checks
// the outcome in three places: the page, the files under "RDT File" and the simulated drives' own
// counts. OpenOnPage comes first in each test, because page_ is null until then.
class RDTPageTest : public WindowStationTest {
 protected:
  // The station with our firmware files and a configuration of a demo part, the window
  // on the RDT page. options: lines of [OPTION]; by default the page reads the drives
  // itself.
  TMainForm& OpenOnPage(const char* description = kRdtStation, const std::string& options = kDirectRead) {
    // The order matters: the station, firmware files, System.ini and Line.ini must be in place
    // before Open, because start-up acts on the options. With ReadRDTThenPowerOff=1, for instance,
    // the report store is already taken when the window is up.
    Build(description);
    EXPECT_TRUE(production::WriteDemoFirmwareFiles(Folder()));
    WriteSystemIni("[INITIAL]\r\nIniName=Line.ini\r\n[OPTION]\r\n" + options);
    WriteConfig("Line", std::string("[TESTPROCEDURE]\r\nFlashPartNum=") + production::DemoFlashParts()[0].name + "\r\n");
    TMainForm& form = Open();
    ClickPage(form, "TS_RDT");
    page_ = &form.RDTPage();
    // Boxes shown during start-up are dropped here, so that the exact lists of messages compared
    // later hold just what the test itself caused.
    messages_->Clear();
    return form;
  }
  // Clicks the middle of the tab's rectangle, so the page is entered through the tab bar as by
  // hand. The ASSERT leaves this helper only, not the calling test; the test goes on but is marked
  // failed.
  void ClickPage(TMainForm& form, const char* name) {
    auto* tabs = form.findChild<QTabWidget*>("PC_Main");
    const int index = tabs->indexOf(form.findChild<QWidget*>(name));
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
    ASSERT_EQ(tabs->currentIndex(), index) << name;
  }
  // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the signal is
  // sent by hand. It therefore also goes out when the entry is already the current one, as with
  // Choose(0) right after opening.
  void Choose(int entry) {
    auto* list = Control<QComboBox>("ComboBox_RDTDiskIndex");
    list->setCurrentIndex(entry);
    emit list->activated(entry);
  }
  void ClickShow() { QTest::mouseClick(Control<QPushButton>("Button_ShowRDTResult"), Qt::LeftButton); }
  void ClickSave() { QTest::mouseClick(Control<QPushButton>("Button_SaveRDTResult"), Qt::LeftButton); }

  std::string Edit(const char* name) { return Control<QLineEdit>(name)->text().toStdString(); }
  QColor ResultColour() { return Control<QLineEdit>("Edit_RDTResult")->palette().color(QPalette::Text); }
  QTableWidget* BadList() { return Control<QTableWidget>("ListView_RDTBadInfo"); }
  QTableWidget* SettingList() { return Control<QTableWidget>("ListView_RDTSetting"); }
  // A table widget returns null for a cell that was never filled; such a cell reads as an empty
  // string here, so a missing cell fails a comparison instead of crashing the test.
  std::string BadCell(int row, int column) {
    const QTableWidgetItem* item = BadList()->item(row, column);
    return item != nullptr ? item->text().toStdString() : std::string();
  }

  // The report the drive keeps, and how often the library began an entry on it.
  RDTReport DriveReport(const char* device) {
    // Starts zeroed and copies at most the smaller of the two sizes: a shorter kept report leaves
    // zeros at the end, a longer one is cut.
    RDTReport report{};
    Station().WithNvmeDrive(device, [&](sim::NvmeDrive& d) {
      const auto& kept = d.Pretest().RdtReport();
      std::copy_n(kept.begin(), std::min(kept.size(), report.size()), report.begin());
    });
    return report;
  }
  // Replaces the whole report in the simulated drive. The page shows the change only after its
  // next read, so tests call this before ClickShow.
  void SetDriveReport(const char* device, const RDTReport& report) {
    Station().WithNvmeDrive(device, [&](sim::NvmeDrive& d) {
      d.Pretest().SetRdtReport(std::vector<std::uint8_t>(report.begin(), report.end()));
    });
  }
  // The count runs on for as long as the drive exists. A test that reads more than once must take
  // the value beforehand and compare the difference.
  std::uint32_t Begun(const char* device, const char* entry) {
    std::uint32_t n = 0;
    Station().WithNvmeDrive(device, [&](sim::NvmeDrive& d) { n = d.Pretest().EntriesBegun(entry); });
    return n;
  }
  fs::path RdtFile(const std::string& name) { return Folder() / "RDT File" / name; }
  fs::path DbgFile(const std::string& name) { return Folder() / "RDT File" / "DBG" / name; }
  // Returns the texts in the order shown. Tests compare the whole list, so a box too many fails as
  // surely as a missing one.
  std::vector<std::string> Informations() const {
    std::vector<std::string> out;
    for (const auto& m : messages_->Messages())
      if (m.caption == "INFORMATION") out.push_back(m.text);
    return out;
  }
  // Every box shown, for failure messages.
  std::string Boxes() const {
    std::string out;
    for (const auto& m : messages_->Messages()) out += m.caption + ": " + m.text + "\n";
    return out;
  }
  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    for (const auto& m : messages_->Messages())
      if (m.caption == "WARNING") out.push_back(m.text);
    return out;
  }

  // Not owned: it points at the page inside the form and is set by OpenOnPage.
  inspection::TRDTResultPage* page_ = nullptr;
};

// ---------------------------------------------------------------- the read of one drive

TEST_F(RDTPageTest, ReadsTheChosenDriveAndShowsItsReport) {
  TMainForm& form = OpenOnPage();
  auto* list = Control<QComboBox>("ComboBox_RDTDiskIndex");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(0).toStdString(), "Port 0");
  const RDTReport kept = DriveReport("A");
  ASSERT_TRUE(production::HasRDTSignature(kept));

  // No port was chosen, so the read goes to the list's first entry, port 0 with drive A. The
  // expected values are decoded from the bytes taken before the click, which is why the signature
  // had to be asserted first.
  ClickShow();
  ASSERT_EQ(Edit("Edit_RDTResult"), "RDT Pass") << Boxes();
  EXPECT_EQ(ResultColour(), kGreen);
  const production::RDTSummary summary = production::DecodeRDTSummary(kept);
  EXPECT_EQ(Edit("Edit_RDTErrorCode"), "0x0000");
  EXPECT_EQ(Edit("Edit_RDTTotalFailCount"), summary.TotalFail);
  EXPECT_EQ(Edit("Edit_RDTEraseFailCount"), summary.EraseFail);
  EXPECT_EQ(Edit("Edit_RDTProgramFailCount"), summary.ProgramFail);
  EXPECT_EQ(Edit("Edit_RDTRunTime"), summary.RunTime);
  EXPECT_EQ(Edit("Edit_RDTMaxTemperature"), summary.MaxTemperature);
  EXPECT_FALSE(Edit("Edit_RDTFWVer").empty());
  EXPECT_EQ(SettingList()->rowCount(), 14);
  EXPECT_EQ(BadList()->rowCount(), static_cast<int>(production::RDTBadEntryCount(kept)));
  // Guards the comparison above: with an empty list on both sides it would hold without showing
  // that any row was filled.
  EXPECT_GT(BadList()->rowCount(), 0);
  // The table of bad blocks per channel and CE counts every listed entry.
  const auto counts = production::RDTBadCountPerDie(kept);
  // The sixteen counts lie channel by channel, four CEs each: channel 2, CE 1 is index 2 * 4 + 1 =
  // 9. The text is padded to three places, so a count of 7 must read as two blanks and a 7.
  for (int c = 0; c < 4; ++c)
    for (int e = 0; e < 4; ++e)
      EXPECT_EQ(Edit(platform::Format("Edit_RDTCH%dCE%dBadCount", c, e).c_str()),
                platform::Format("%3u", counts[static_cast<std::size_t>(c * 4 + e)]));

  // The report as the drive keeps it, the debug tables and the status dump; the drive
  // reset once and the panel unlocked.
  const std::string bin = ReadFileBytes(RdtFile("SN-RDT-A_RDT.bin"));
  EXPECT_TRUE(bin == std::string(kept.begin(), kept.end())) << bin.size();
  EXPECT_EQ(fs::file_size(DbgFile("Param.bin")), 1024u);
  EXPECT_EQ(fs::file_size(DbgFile("CardMode.bin")), 0x2400u);
  EXPECT_EQ(fs::file_size(DbgFile("Status.bin")), 0xFA000u);
  EXPECT_FALSE(fs::exists(DbgFile("SN-RDT-A_Fail_Status.bin")));
  EXPECT_EQ(Begun("A", "_QrvPtestResetDrive"), 1u);
  // Drive B must not even have been identified: a read concerns the chosen port alone.
  EXPECT_EQ(Begun("B", "_QrvDataInVendorCmdReadDriveInfo"), 0u);
  EXPECT_TRUE(Control<QWidget>("PL_FormBase")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>("Button_ShowRDTResult")->isEnabled());
  EXPECT_EQ(Control<QPushButton>("Button_ShowRDTResult")->text().toStdString(), "Show Result");
  EXPECT_TRUE(Errors().empty());
  (void)form;
}

TEST_F(RDTPageTest, TheOperatorsChoiceOfAPortReadsThatDrive) {
  OpenOnPage();
  // Show Result is not clicked here; choosing the entry is itself enough to start the read.
  Choose(1);
  EXPECT_EQ(Edit("Edit_RDTResult"), "RDT Pass");
  EXPECT_EQ(Begun("B", "_QrvPtestCheckRDTReport"), 1u);
  EXPECT_EQ(Begun("A", "_QrvPtestCheckRDTReport"), 0u);
  EXPECT_TRUE(fs::exists(RdtFile("SN-RDT-B_RDT.bin")));
}

TEST_F(RDTPageTest, AnUnfinishedOrMissingReportShowsItsRedTextAndNothingElse) {
  struct Case {
    std::uint8_t finished;
    bool signature;
    const char* text;
  };
  // Byte 8 tells whether the test finished: 1 is finished, while 0 and 2 both count as unfinished.
  // The last case keeps 1 there, so that the spoilt signature alone can lead to its text.
  const Case cases[] = {{2, true, "RDT is not Finish"},
                        {0, true, "RDT is not Finish"},
                        {1, false, "Cannot Find RDT Block"}};
  OpenOnPage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The report is read back from the drive, so a change made by one case is still there in the
    // next. The case without a signature must stay last, since nothing restores byte 0 after it.
    RDTReport report = DriveReport("A");
    report[8] = c.finished;
    if (!c.signature) report[0] = 'X';
    SetDriveReport("A", report);
    ClickShow();
    EXPECT_EQ(Edit("Edit_RDTResult"), c.text);
    EXPECT_EQ(ResultColour(), kRed);
    EXPECT_EQ(SettingList()->rowCount(), 0);
    EXPECT_EQ(BadList()->rowCount(), 0);
    EXPECT_EQ(Edit("Edit_RDTErrorCode"), "");
  }
}

TEST_F(RDTPageTest, AFailingStepShowsItsTextResetsTheDriveAndNamesTheStatusDump) {
  struct Case {
    const char* entry;
    std::uint8_t status0, status1;
    const char* text;
  };
  // The two status bytes reappear in the text, first/second: 0x01 and 0x22 give "(0x01/0x22)". The
  // rows use different pairs, so a text left from the row before is noticed. The report check
  // differs: its second byte picks the text, 2 for a missing report and 9 for an unknown failure.
  const Case cases[] = {
      {"_QrvDataInVendorCmdReadDriveInfo", 0x01, 0x22, "Read Drive Info Fail(0x01/0x22)"},
      {"_QrvPtestDownloadMpisp", 0x02, 0x33, "Download MPISP Fail(0x02/0x33)"},
      {"_QrvPtestChkGPIOSetting", 0x03, 0x44, "Check GPIO Setting Fail(0x03/0x44)"},
      {"_QrvPtestFlashConnectivityTest", 0x04, 0x55, "Check Flash Connectivity Fail(0x04/0x55)"},
      {"_QrvPtestSetChCeMap", 0x05, 0x66, "Gen CH/CE Map Fail(0x05/0x66)"},
      {"_QrvPtestTranDriveSettingTableToParamTable", 0x06, 0x77, "Gen Database to Parameter Fail(0x06/0x77)"},
      {"_QrvPtestSetCardMode", 0x07, 0x88, "Set Card Mode Fail(0x07/0x88)"},
      {"_QrvPtestTranAdj", 0x04, 0x0B, "Tran Adj Fail(0x04/0x0B)"},
      {"_QrvPtestCheckRDTReport", 0x03, 0x02, "Cannot Find RDT Block"},
      {"_QrvPtestCheckRDTReport", 0x03, 0x09, "(0x09) : Unknown Fail"},
  };
  OpenOnPage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts without files. Otherwise the failure dump of the case before would satisfy
    // the existence check below, whatever this read did.
    fs::remove_all(Folder() / "RDT File");
    const std::uint32_t resets = Begun("A", "_QrvPtestResetDrive");
    // The fault is in force only around the click. If it stayed, an earlier step of the next read
    // could fail first and show the wrong text.
    const sim::FaultId fault = Station().InjectFault(sim::FaultMatch().OnDevice("A").InEntry(c.entry),
                                                     sim::FaultAction::EntryFails(c.status0, c.status1));
    ClickShow();
    Station().RemoveFault(fault);
    EXPECT_EQ(Edit("Edit_RDTResult"), c.text);
    EXPECT_EQ(ResultColour(), kRed);
    EXPECT_EQ(BadList()->rowCount(), 0);
    // One more reset than before the click: a read that fails part way still resets the drive,
    // whichever step failed.
    EXPECT_EQ(Begun("A", "_QrvPtestResetDrive"), resets + 1);
    EXPECT_TRUE(fs::exists(DbgFile("SN-RDT-A_Fail_Status.bin")));
    EXPECT_FALSE(fs::exists(DbgFile("Status.bin")));
    EXPECT_FALSE(fs::exists(RdtFile("SN-RDT-A_RDT.bin")));
  }
}

TEST_F(RDTPageTest, AFailedResetFailsAReadThatHadGoneWell) {
  OpenOnPage();
  Station().InjectFault(sim::FaultMatch().OnDevice("A").InEntry("_QrvPtestResetDrive"),
                        sim::FaultAction::EntryFails(0x0D, 0x01));
  ClickShow();
  EXPECT_EQ(Edit("Edit_RDTResult"), "Reset CPU Fail(0x0D/0x01)");
  // The rows are withheld although the report was read well, since the failed reset turns the
  // whole read into a failure.
  EXPECT_EQ(BadList()->rowCount(), 0);
  // The report had been read: its file is there, and the dump follows the report check.
  EXPECT_TRUE(fs::exists(RdtFile("SN-RDT-A_RDT.bin")));
  EXPECT_TRUE(fs::exists(DbgFile("Status.bin")));
}

TEST_F(RDTPageTest, ASecondReadOfThePortOverwritesItsReportFile) {
  OpenOnPage();
  ClickShow();
  RDTReport report = DriveReport("A");
  report[9] = 77;  // another highest temperature
  SetDriveReport("A", report);
  ClickShow();
  EXPECT_EQ(Edit("Edit_RDTMaxTemperature"), "77'C");
  // The file must equal exactly one report, so a second report appended to the first would fail
  // here just as the old content would.
  EXPECT_TRUE(ReadFileBytes(RdtFile("SN-RDT-A_RDT.bin")) == std::string(report.begin(), report.end()));
}


// ---------------------------------------------------------------- rows, sort and files

// The report with five more bad-block entries of every fail type, blocks out of order.
RDTReport WithEntries(RDTReport report) {
  // The new entries go behind those the drive already lists; n is the next free place and, after
  // the loop, the new count.
  std::size_t n = production::RDTBadEntryCount(report);
  // Chosen to test the sort: 17 stands twice to give a tie, and 256, 900 and 4000 need the high
  // byte, so a sort by the low byte alone would put 256 before 17.
  const std::uint16_t blocks[] = {900, 17, 4000, 17, 256};
  for (std::size_t k = 0; k < 5; ++k, ++n) {
    std::uint8_t* e = report.data() + production::kRDTBadListOffset + n * production::kRDTBadEntrySize;
    // Entry bytes for k = 3, as an example: block 17 gives 0x11 and 0x00 in bytes 6 and 7, and
    // byte 3 becomes 3 << 4 | 1 = 0x31. For k = 2, block 4000 is 0x0FA0, stored as 0xA0 and then
    // 0x0F.
    e[0] = 1;
    e[1] = static_cast<std::uint8_t>(k % 3);
    e[2] = k % 2 == 0 ? 0 : 2;
    e[3] = static_cast<std::uint8_t>((k % 4) << 4 | (k % 2));
    e[4] = static_cast<std::uint8_t>(k % 4);
    e[5] = static_cast<std::uint8_t>(10 + k);
    e[6] = static_cast<std::uint8_t>(blocks[k] & 0xFF);
    e[7] = static_cast<std::uint8_t>(blocks[k] >> 8);
    e[8] = static_cast<std::uint8_t>(k);
    e[10] = 60;
  }
  // The count is stored low byte first; 300 would be 0x2C, 0x01. Without this update the five
  // entries would lie behind the counted list and not be shown.
  report[32] = static_cast<std::uint8_t>(n & 0xFF);
  report[33] = static_cast<std::uint8_t>(n >> 8);
  return report;
}

TEST_F(RDTPageTest, AColumnClickSortsACopyRewritesTheListAndWritesTheAfterSortFile) {
  OpenOnPage();
  SetDriveReport("A", WithEntries(DriveReport("A")));
  ClickShow();
  const int rows = BadList()->rowCount();
  ASSERT_GT(rows, 1);
  // The drive still holds the unsorted report after the page has read it; this copy is the
  // starting point for the expected order.
  const RDTReport kept = DriveReport("A");
  std::vector<std::string> captions;
  for (int r = 0; r < rows; ++r) captions.push_back(BadCell(r, 0));

  // The sequence column changes nothing in the order, but rewrites the list and the file.
  emit BadList()->horizontalHeader()->sectionClicked(1);
  for (int r = 0; r < rows; ++r) EXPECT_EQ(BadCell(r, 0), captions[static_cast<std::size_t>(r)]);
  EXPECT_TRUE(fs::exists(RdtFile("SN-RDT-A_RDT_AfterSort.txt")));

  // The block column: rising blocks; the sequence numbers travel with their entries.
  emit BadList()->horizontalHeader()->sectionClicked(4);
  ASSERT_EQ(BadList()->rowCount(), rows);
  // The same bytes are sorted apart from the page, so that caption and cells can be compared row
  // by row.
  RDTReport sorted = kept;
  production::SortRDTBadList(sorted, static_cast<std::size_t>(rows), production::kSortBlock);
  const std::vector<production::RDTBadRow> expected = production::DecodeRDTBadList(sorted);
  for (int r = 0; r < rows; ++r) {
    EXPECT_EQ(BadCell(r, 0), expected[static_cast<std::size_t>(r)].Caption);
    // Column 0 holds the caption and Cells starts at column 1, so column 5 is Cells[4].
    EXPECT_EQ(BadCell(r, 5), expected[static_cast<std::size_t>(r)].Cells[4]);
  }
  // The expected rows come from SortRDTBadList, so its own result is checked here too. Equal
  // neighbours are allowed because block 17 is listed twice.
  for (int r = 1; r < rows; ++r) {
    const RDTReport& sortedRef = sorted;
    EXPECT_LE(production::DecodeRDTBadBlockEntry(sortedRef, static_cast<std::size_t>(r - 1)).Block,
              production::DecodeRDTBadBlockEntry(sortedRef, static_cast<std::size_t>(r)).Block);
  }
  EXPECT_FALSE(Control<QWidget>("Label_RDTListViewSorting")->isVisible());
  EXPECT_TRUE(Control<QWidget>("PL_FormBase")->isEnabled());
  // The file holds the sorted list as the page shows it.
  EXPECT_EQ(ReadFileBytes(RdtFile("SN-RDT-A_RDT_AfterSort.txt")), inspection::RDTPageText(page_->PageTexts()));
  // The comparison above would also hold if page text and file both lacked the rows; finding the
  // first caption rules that out.
  EXPECT_NE(ReadFileBytes(RdtFile("SN-RDT-A_RDT_AfterSort.txt")).find(expected[0].Caption), std::string::npos);
}

TEST_F(RDTPageTest, SaveWritesThePageAsTextAndSaysSoOnlyWhenWritten) {
  OpenOnPage();
  ClickShow();
  ClickSave();
  const std::string text = ReadFileBytes(RdtFile("SN-RDT-A_RDT.txt"));
  EXPECT_EQ(text, inspection::RDTPageText(page_->PageTexts()));
  // rfind with start 0 can match only at the very beginning, so this asks whether the text starts
  // with these lines.
  EXPECT_EQ(text.rfind("RDT Result ==> RDT Pass\r\n\r\nRDT Error Code = 0x0000\r\n", 0), 0u);
  EXPECT_NE(text.find("========   RDT Setting   ========\r\nRef Mode                :"), std::string::npos);
  EXPECT_EQ(Informations(), std::vector<std::string>{"Save Port0 RDT Result File"});

  // A file that cannot be created: nothing is said.
  messages_->Clear();
  // A folder is put under the file's name, which makes opening it for writing fail. The file from
  // the first save has to go first, or the folder could not be created.
  fs::remove(RdtFile("SN-RDT-A_RDT.txt"));
  fs::create_directories(RdtFile("SN-RDT-A_RDT.txt"));
  ClickSave();
  EXPECT_TRUE(Informations().empty());
}

TEST_F(RDTPageTest, SaveAllReadsEveryListedDriveAgainBeforeItsFile) {
  OpenOnPage();
  Control<QCheckBox>("CheckBox_RDTResultSaveAll")->setChecked(true);
  ClickSave();
  // Show Result was never clicked, so the one report check on each drive comes from the save
  // itself.
  for (const char* device : {"A", "B", "C"}) EXPECT_EQ(Begun(device, "_QrvPtestCheckRDTReport"), 1u) << device;
  for (const char* serial : {"SN-RDT-A", "SN-RDT-B", "SN-RDT-C"}) {
    const std::string text = ReadFileBytes(RdtFile(std::string(serial) + "_RDT.txt"));
    EXPECT_EQ(text.rfind("RDT Result ==> RDT Pass\r\n", 0), 0u) << serial;
  }
  EXPECT_EQ(Informations(), std::vector<std::string>{"Save All Port RDT Result File"});
  // The first entry is chosen last.
  EXPECT_EQ(Control<QComboBox>("ComboBox_RDTDiskIndex")->currentIndex(), 0);
}

TEST_F(RDTPageTest, PortsWithTheSameOrNoSerialWriteFilesOfTheirOwn) {
  TMainForm& form = OpenOnPage();
  // Port 1's panel shows port 0's serial; port 2's label is too short to name one.
  SetSystemText(form.PortPanel(1).LB_Device, SystemText(form.PortPanel(0).LB_Device));
  SetSystemText(form.PortPanel(2).LB_Device, "P2");
  // The serial is taken from the port's panel label, not from the drive: port 1 holds drive B but
  // now yields port 0's serial.
  EXPECT_EQ(page_->GetPortSerialNumber(1), page_->GetPortSerialNumber(0));
  EXPECT_EQ(page_->GetPortSerialNumber(0).rfind("SN-RDT-A", 0), 0u);
  EXPECT_EQ(page_->GetPortSerialNumber(2), "");
  Control<QCheckBox>("CheckBox_RDTResultSaveAll")->setChecked(true);
  ClickSave();
  for (const char* name : {"SN-RDT-A_Port0_RDT.txt", "SN-RDT-A_Port1_RDT.txt", "Port2_RDT.txt",
                           "SN-RDT-A_Port0_RDT.bin", "SN-RDT-A_Port1_RDT.bin", "Port2_RDT.bin"})
    EXPECT_TRUE(fs::exists(RdtFile(name))) << name;
  // The plain name must not appear for a shared serial, since both ports would write to it and the
  // later would replace the earlier.
  EXPECT_FALSE(fs::exists(RdtFile("SN-RDT-A_RDT.txt")));
  EXPECT_FALSE(fs::exists(RdtFile("SN-RDT-A_RDT.bin")));
}

// ---------------------------------------------------------------- stored reports

// What the finish of a read-RDT-result run leaves: each drive's report and read record.
void StoreReports(production::RunState& state, const std::vector<RDTReport>& reports) {
  // Only as many ports as there are reports are touched. Clearing the record first removes an old
  // status and message, and leaves zeros behind the eight version characters, which are copied
  // without a terminator.
  for (std::size_t p = 0; p < reports.size(); ++p) {
    state.RDTReportStore[p] = reports[p];
    state.RDTReadRecords[p] = {};
    std::memcpy(state.RDTReadRecords[p].FirmwareVersion.data(), "U2101RDT", 8);
  }
}

TEST_F(RDTPageTest, StoredReportsAreShownAndSavedWithoutTouchingTheDrives) {
  TMainForm& form = OpenOnPage(kRdtStation, kStoredReports);
  production::RunState& state = form.RunState();
  ASSERT_NE(state.RDTReportStore, nullptr);
  StoreReports(state, {DriveReport("A"), DriveReport("B"), DriveReport("C")});
  // Port 1's read failed in its worker, port 2's report check.
  state.RDTReadRecords[1].Status = 0x0C;
  // The 24 characters are copied without a terminator; StoreReports has zeroed the record before.
  // The stored report of this port is a good one, so the failure shown can come only from the
  // record.
  std::memcpy(state.RDTReadRecords[1].Message.data(), "Tran Adj Fail(0x04/0x0B)", 24);
  state.RDTReadRecords[2].Status = 0x20;
  // Code 2 gives the same text as a second status byte of 2 does when the page reads the drive
  // itself.
  state.RDTReadRecords[2].DllCode = 2;

  Choose(0);
  EXPECT_EQ(Edit("Edit_RDTResult"), "RDT Pass");
  EXPECT_EQ(Edit("Edit_RDTFWVer"), "U2101RDT");
  EXPECT_EQ(BadList()->rowCount(), static_cast<int>(production::RDTBadEntryCount(DriveReport("A"))));
  Choose(1);
  EXPECT_EQ(Edit("Edit_RDTResult"), "Tran Adj Fail(0x04/0x0B)");
  EXPECT_EQ(ResultColour(), kRed);
  Choose(2);
  EXPECT_EQ(Edit("Edit_RDTResult"), "Cannot Find RDT Block");

  // The sort works on a copy: the store keeps the drive's order.
  Choose(0);
  const RDTReport before = state.RDTReportStore[0];
  emit BadList()->horizontalHeader()->sectionClicked(production::kSortBlock);
  EXPECT_TRUE(state.RDTReportStore[0] == before);
  EXPECT_TRUE(fs::exists(RdtFile("SN-RDT-A_RDT_AfterSort.txt")));

  // Save: every listed port, from the last to the first, without a drive command.
  Control<QPushButton>("Button_SaveRDTResult")->setEnabled(true);
  ClickSave();
  EXPECT_EQ(ReadFileBytes(RdtFile("SN-RDT-B_RDT.txt")).rfind("RDT Result ==> Tran Adj Fail(0x04/0x0B)\r\n", 0), 0u);
  // Because port 0 is saved last, its page is the one left showing and can be compared with drive
  // A's file.
  EXPECT_EQ(ReadFileBytes(RdtFile("SN-RDT-A_RDT.txt")), inspection::RDTPageText(page_->PageTexts()));
  EXPECT_EQ(Informations(), std::vector<std::string>{"Save All Port RDT Result File"});
  for (const char* device : {"A", "B", "C"}) EXPECT_EQ(Begun(device, "_QrvDataInVendorCmdReadDriveInfo"), 0u);
}

TEST_F(RDTPageTest, ShowResultStartsAReadRDTResultRunWithAZeroedStore) {
  TMainForm& form = OpenOnPage(kRdtStation, std::string(kStoredReports) + "RDTTurnOnStop=1\r\nForceShowPowerOnOff=1\r\n");
  production::RunState& state = form.RunState();
  StoreReports(state, {DriveReport("A")});
  // Port 3 has no drive on this station. Its old status must go as well, which shows that the
  // whole store is zeroed and not just the listed ports.
  state.RDTReadRecords[3].Status = 5;
  ClickShow();
  EXPECT_EQ(form.ReadRDTResultRunsStarted(), 1);
  EXPECT_EQ(form.Record().ReadRDTResultRun, 1u);
  EXPECT_EQ(state.RDTPageRun, 1u);
  EXPECT_EQ(Control<QPushButton>("Button_PowerOnRDTPage")->text().toStdString(), "Power On.");
  EXPECT_FALSE(Control<QPushButton>("Button_PowerOffRDTPage")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>("Button_ShowRDTResult")->isEnabled());
  EXPECT_FALSE(production::HasRDTSignature(state.RDTReportStore[0]));
  EXPECT_EQ(state.RDTReadRecords[3].Status, 0);
  // The run's workers read the drives now; the page itself reads none.
}

// ---------------------------------------------------------------- one button

TEST_F(RDTPageTest, OneButtonSwitchesToStoredReportsTakesTheStoreAndStartsTheRun) {
  TMainForm& form = OpenOnPage(kRdtStation, std::string(kDirectRead) + "ShowOneButtonShowRDTResult=1\r\n");
  production::RunState& state = form.RunState();
  ASSERT_EQ(state.RDTReportStore, nullptr);  // not asked for at start-up
  auto* button = Control<QPushButton>("Button_OneButtonRDTResult");
  ASSERT_TRUE(button->isVisible());
  QTest::mouseClick(button, Qt::LeftButton);
  // The station was opened for direct reads; the click changes the setting in memory, so the page
  // then shows stored reports.
  EXPECT_EQ(config::SystemIniRecord().ReadRDTThenPowerOff, 1);
  EXPECT_EQ(state.OneButtonRDT, 1u);
  ASSERT_NE(state.RDTReportStore, nullptr);
  EXPECT_EQ(form.ReadRDTResultRunsStarted(), 1);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(Control<QGroupBox>("GroupBox_PCIeTesterPowerRDTPage")->isVisible());
  // The run's workers read the drives now; the page itself reads none.

  // The run's finish shows the noted port and saves every port's page.
  StoreReports(state, {DriveReport("A"), DriveReport("B"), DriveReport("C")});
  page_->ShowStoredRDTResultOfPort(0);
  EXPECT_EQ(Edit("Edit_RDTResult"), "RDT Pass");
  page_->SaveUIResultOfRDTResultToTxt();
  for (const char* serial : {"SN-RDT-A", "SN-RDT-B", "SN-RDT-C"})
    EXPECT_TRUE(fs::exists(RdtFile(std::string(serial) + "_RDT.txt"))) << serial;
}

TEST_F(RDTPageTest, EnterStartsTheOneButtonReadWhenTheStationShowsIt) {
  TMainForm& form = OpenOnPage(kRdtStation, std::string(kDirectRead) + "ShowOneButtonShowRDTResult=1\r\n");
  // The key goes to the port list, not to the button, so Enter must work from another control of
  // the page.
  QTest::keyClick(Control<QComboBox>("ComboBox_RDTDiskIndex"), Qt::Key_Return);
  EXPECT_EQ(form.RunState().OneButtonRDT, 1u);
  EXPECT_EQ(form.ReadRDTResultRunsStarted(), 1);
}

// ---------------------------------------------------------------- runs and memory

TEST_F(RDTPageTest, NoDriveIsReadAndNoRunStartedWhileARunIsGoing) {
  TMainForm& form = OpenOnPage();
  // Only the flag is set; no worker runs, so any drive access counted below would come from the
  // page.
  form.Ports().SetRunGoing(true);
  // Entering the page again reads nothing.
  ClickPage(form, "TS_MultiDevice");
  ClickPage(form, "TS_RDT");
  ClickShow();
  Choose(1);
  Control<QCheckBox>("CheckBox_RDTResultSaveAll")->setChecked(true);
  ClickSave();
  for (const char* device : {"A", "B", "C"}) EXPECT_EQ(Begun(device, "_QrvDataInVendorCmdReadDriveInfo"), 0u);
  EXPECT_FALSE(Warnings().empty());
  EXPECT_TRUE(Control<QPushButton>("Button_ShowRDTResult")->isEnabled());

  // Nor a read-RDT-result run, nor a zeroed store.
  config::SystemIniRecord().ReadRDTThenPowerOff = 1;
  // The station was opened for direct reads, so no store was taken at start-up. It is taken here
  // and given a report whose signature must survive the refused click.
  ASSERT_TRUE(form.RunState().AllocateRDTReportStore());
  StoreReports(form.RunState(), {DriveReport("A")});
  ClickShow();
  EXPECT_EQ(form.ReadRDTResultRunsStarted(), 0);
  EXPECT_TRUE(production::HasRDTSignature(form.RunState().RDTReportStore[0]));
  form.Ports().SetRunGoing(false);
}

TEST_F(RDTPageTest, EnteringThePageNeverReadsADrive) {
  TMainForm& form = OpenOnPage();
  ClickPage(form, "TS_MultiDevice");
  ClickPage(form, "TS_RDT");
  for (const char* device : {"A", "B", "C"}) EXPECT_EQ(Begun(device, "_QrvDataInVendorCmdReadDriveInfo"), 0u);
  EXPECT_EQ(Control<QComboBox>("ComboBox_RDTDiskIndex")->currentIndex(), 0);
}

TEST_F(RDTPageTest, AStoreThatCannotBeHadStopsTheRunWithItsMessage) {
  TMainForm& form = OpenOnPage(kRdtStation, kStoredReports + std::string("ShowOneButtonShowRDTResult=0\r\n"));
  production::RunState& state = form.RunState();
  // Start-up took the store; a fresh station without one refuses it.
  state.RDTReportStore = nullptr;
  state.Services.Allocate = [](std::size_t) { return std::unique_ptr<std::uint8_t[]>(); };
  state.OneButtonRDT = 0;
  ClickShow();
  EXPECT_EQ(Errors(), std::vector<std::string>{"RDT Result Memory Init Fail"});
  EXPECT_EQ(state.RDTReportStore, nullptr);
  EXPECT_EQ(form.ReadRDTResultRunsStarted(), 0);
  EXPECT_EQ(form.Record().ReadRDTResultRun, 0u);
  EXPECT_TRUE(Control<QPushButton>("Button_ShowRDTResult")->isEnabled());
  // Without a store a port shows as one without a report.
  Choose(0);
  EXPECT_EQ(Edit("Edit_RDTResult"), "RDT Result no exist(No RDT Signature)");
}

TEST_F(RDTPageTest, ReadTablesThatCannotBeHadEndTheReadBeforeTheDriveIsTouched) {
  struct Case {
    std::size_t refused;
    const char* text;
  };
  // The allocator sees nothing but a size, so the size picks which table is refused.
  const Case cases[] = {{0xFA000, "Status Table Memory Init Fail"}, {0x40000, "Total Bad Block Memory Init Fail"}};
  TMainForm& form = OpenOnPage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The size is captured by value, because the allocator stays installed after this pass of the
    // loop.
    form.RunState().Services.Allocate = [refused = c.refused](std::size_t size) {
      return size == refused ? std::unique_ptr<std::uint8_t[]>() : production::AllocateZeroed(size);
    };
    ClickShow();
    EXPECT_EQ(Edit("Edit_RDTResult"), c.text);
    EXPECT_EQ(Begun("A", "_QrvDataInVendorCmdReadDriveInfo"), 0u);
    // Unlike a failing drive step, this early end does not reset the drive either, since no
    // command was sent to it.
    EXPECT_EQ(Begun("A", "_QrvPtestResetDrive"), 0u);
  }
  // The library drives were closed again: the next read opens them anew and goes well.
  form.RunState().Services.Allocate = production::AllocateZeroed;
  ClickShow();
  EXPECT_EQ(Edit("Edit_RDTResult"), "RDT Pass");
}

}  // namespace
}  // namespace vorlane::app::test

namespace vorlane::app::test {
namespace {

TEST_F(RDTPageTest, TheOneButtonRunsFinishShowsTheNotedPortAndSavesEveryPort) {
  TMainForm& form = OpenOnPage(kRdtStation, std::string(kDirectRead) + "ShowOneButtonShowRDTResult=1\r\n");
  production::RunState& state = form.RunState();
  QTest::mouseClick(Control<QPushButton>("Button_OneButtonRDTResult"), Qt::LeftButton);
  ASSERT_EQ(form.ReadRDTResultRunsStarted(), 1);
  // The run start filled the port list.
  EXPECT_EQ(Control<QComboBox>("ComboBox_RDTDiskIndex")->count(), 3);
  // The limit makes a run that never ends fail the test instead of blocking it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (form.Ports().RunGoing() && std::chrono::steady_clock::now() < until) {
    // The window has to be served while waiting, or its timers and queued events would stand still
    // and the finish could not reach the page.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(form.Ports().RunGoing()) << Boxes();
  // The mark is taken back at the finish, so the next run is not treated as a one-button run.
  EXPECT_EQ(state.OneButtonRDT, 0u);
  EXPECT_EQ(Edit("Edit_RDTResult"), "RDT Pass") << Boxes();
  for (const char* serial : {"SN-RDT-A", "SN-RDT-B", "SN-RDT-C"})
    EXPECT_TRUE(fs::exists(RdtFile(std::string(serial) + "_RDT.txt"))) << serial << Boxes();
}

}  // namespace
}  // namespace vorlane::app::test
