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
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <cstring>

#include "app/window/WindowStation.h"
#include "inspection/rdt/RDTDecode.h"
#include "platform/Text.h"
#include "production/images/DemoFirmware.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/station/SimFault.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using inspection::RDTReport;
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

// Two drives that show the same serial number.
const char* const kTwinStation = R"(
[A]
Type=Nvme
Route=Miniport
Drive=1
Serial=SN-TWIN
RunMode=RDT
PciLocation=3:0.0

[B]
Type=Nvme
Route=Miniport
Drive=2
Serial=SN-TWIN
RunMode=RDT
PciLocation=4:0.0
)";

const QColor kGreen(0, 0x80, 0);
const QColor kRed(0xFF, 0, 0);

// The two ways of the page.
const char* const kDirectRead = "ReadRDTThenPowerOff=0\r\n";
const char* const kStoredReports = "ReadRDTThenPowerOff=1\r\n";

class RDTPageTest : public WindowStationTest {
 protected:
  // The station with our firmware files and a configuration of a demo part, the window
  // on the RDT page. options: lines of [OPTION]; by default the page reads the drives
  // itself.
  TMainForm& OpenOnPage(const char* description = kRdtStation, const std::string& options = kDirectRead) {
    Build(description);
    EXPECT_TRUE(production::WriteDemoFirmwareFiles(Folder()));
    WriteSystemIni("[INITIAL]\r\nIniName=Line.ini\r\n[OPTION]\r\n" + options);
    WriteConfig("Line", std::string("[TESTPROCEDURE]\r\nFlashPartNum=") + production::DemoFlashParts()[0].name + "\r\n");
    TMainForm& form = Open();
    ClickPage(form, "TS_RDT");
    page_ = &form.RDTPage();
    messages_->Clear();
    return form;
  }
  void ClickPage(TMainForm& form, const char* name) {
    auto* tabs = form.findChild<QTabWidget*>("PC_Main");
    const int index = tabs->indexOf(form.findChild<QWidget*>(name));
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
    ASSERT_EQ(tabs->currentIndex(), index) << name;
  }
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
  std::string BadCell(int row, int column) {
    const QTableWidgetItem* item = BadList()->item(row, column);
    return item != nullptr ? item->text().toStdString() : std::string();
  }

  // The report the drive keeps, and how often the library began an entry on it.
  RDTReport DriveReport(const char* device) {
    RDTReport report{};
    Station().WithNvmeDrive(device, [&](sim::NvmeDrive& d) {
      const auto& kept = d.Pretest().RdtReport();
      std::copy_n(kept.begin(), std::min(kept.size(), report.size()), report.begin());
    });
    return report;
  }
  void SetDriveReport(const char* device, const RDTReport& report) {
    Station().WithNvmeDrive(device, [&](sim::NvmeDrive& d) {
      d.Pretest().SetRdtReport(std::vector<std::uint8_t>(report.begin(), report.end()));
    });
  }
  std::uint32_t Begun(const char* device, const char* entry) {
    std::uint32_t n = 0;
    Station().WithNvmeDrive(device, [&](sim::NvmeDrive& d) { n = d.Pretest().EntriesBegun(entry); });
    return n;
  }
  fs::path RdtFile(const std::string& name) { return Folder() / "RDT File" / name; }
  fs::path DbgFile(const std::string& name) { return Folder() / "RDT File" / "DBG" / name; }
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

  inspection::TRDTResultPage* page_ = nullptr;
};

// ---------------------------------------------------------------- the read of one drive

TEST_F(RDTPageTest, ReadsTheChosenDriveAndShowsItsReport) {
  TMainForm& form = OpenOnPage();
  auto* list = Control<QComboBox>("ComboBox_RDTDiskIndex");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(0).toStdString(), "Port 0");
  const RDTReport kept = DriveReport("A");
  ASSERT_TRUE(inspection::HasRDTSignature(kept));

  ClickShow();
  ASSERT_EQ(Edit("Edit_RDTResult"), "RDT Pass") << Boxes();
  EXPECT_EQ(ResultColour(), kGreen);
  const inspection::RDTSummary summary = inspection::DecodeRDTSummary(kept);
  EXPECT_EQ(Edit("Edit_RDTErrorCode"), "0x0000");
  EXPECT_EQ(Edit("Edit_RDTTotalFailCount"), summary.TotalFail);
  EXPECT_EQ(Edit("Edit_RDTEraseFailCount"), summary.EraseFail);
  EXPECT_EQ(Edit("Edit_RDTProgramFailCount"), summary.ProgramFail);
  EXPECT_EQ(Edit("Edit_RDTRunTime"), summary.RunTime);
  EXPECT_EQ(Edit("Edit_RDTMaxTemperature"), summary.MaxTemperature);
  EXPECT_FALSE(Edit("Edit_RDTFWVer").empty());
  EXPECT_EQ(SettingList()->rowCount(), 14);
  EXPECT_EQ(BadList()->rowCount(), static_cast<int>(inspection::RDTBadEntryCount(kept)));
  EXPECT_GT(BadList()->rowCount(), 0);
  // The table of bad blocks per channel and CE counts every listed entry.
  const auto counts = inspection::RDTBadCountPerDie(kept);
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
  EXPECT_EQ(Begun("B", "_QrvDataInVendorCmdReadDriveInfo"), 0u);
  EXPECT_TRUE(Control<QWidget>("PL_FormBase")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>("Button_ShowRDTResult")->isEnabled());
  EXPECT_EQ(Control<QPushButton>("Button_ShowRDTResult")->text().toStdString(), "Show Result");
  EXPECT_TRUE(Errors().empty());
  (void)form;
}

TEST_F(RDTPageTest, TheOperatorsChoiceOfAPortReadsThatDrive) {
  OpenOnPage();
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
  const Case cases[] = {{2, true, "RDT is not Finish"},
                        {0, true, "RDT is not Finish"},
                        {1, false, "Cannot Find RDT Block"}};
  OpenOnPage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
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
    fs::remove_all(Folder() / "RDT File");
    const std::uint32_t resets = Begun("A", "_QrvPtestResetDrive");
    const sim::FaultId fault = Station().InjectFault(sim::FaultMatch().OnDevice("A").InEntry(c.entry),
                                                     sim::FaultAction::EntryFails(c.status0, c.status1));
    ClickShow();
    Station().RemoveFault(fault);
    EXPECT_EQ(Edit("Edit_RDTResult"), c.text);
    EXPECT_EQ(ResultColour(), kRed);
    EXPECT_EQ(BadList()->rowCount(), 0);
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
  EXPECT_TRUE(ReadFileBytes(RdtFile("SN-RDT-A_RDT.bin")) == std::string(report.begin(), report.end()));
}

}  // namespace
}  // namespace vorlane::app::test
