// The demo station in the window, as an operator meets it: "Auto" on the parameter page
// finds the demo drives' flash part, a run leaves every drive showing the identity the
// run gave it (its panel and the ID Table), and the Main and station pages show the
// tester group of a USB-bridge station, also after a run and a visit to another page.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <string>

#include "app/window/RunWindow.h"
#include "config/FlashDatabase.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "production/images/DemoFirmware.h"
#include "production/images/MPInfoBlock.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;

const fs::path kDemo = VORLANE_DEMO_STATION;

class DemoStationWindowTest : public RunWindowTest {
 protected:
  // The demo station as the station script lays it out, its window open on Main.
  TMainForm& OpenDemo() {
    Build();
    EXPECT_TRUE(production::WriteDemoFirmwareFiles(Folder()));
    WriteConfig("Demo", vorlane::test::ReadFileBytes(kDemo / "Config" / "Demo.ini"));
    WriteSystemIni(vorlane::test::ReadFileBytes(kDemo / "System.ini"));
    return Open();
  }
  void ClickPage(const char* name) {
    auto* tabs = Control<QTabWidget>("PC_Main");
    const int index = tabs->indexOf(form_->findChild<QWidget*>(name));
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
    ASSERT_EQ(tabs->currentIndex(), index) << name;
  }
  // A text field of the drive's stored MP information block, blanks and zeros at its end
  // removed: what the run wrote.
  std::string Written(int port, const platform::Field& field) {
    std::string text;
    Station().WithNvmeDrive(platform::Format("Port %d", port + 1), [&](sim::NvmeDrive& drive) {
      const std::vector<std::uint8_t> block = drive.Vendor().MpInfo();
      text.assign(block.begin() + static_cast<std::ptrdiff_t>(field.offset),
                  block.begin() + static_cast<std::ptrdiff_t>(field.End()));
    });
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
  }
  // The page as the operator sees it, for a look (demo-station-window/<name>.png beside the
  // test's working folder).
  void Picture(QWidget* widget, const char* name) {
    QApplication::processEvents();
    const fs::path folder = fs::current_path() / "demo-station-window";
    fs::create_directories(folder);
    widget->grab().save(QString::fromStdString((folder / (std::string(name) + ".png")).string()));
  }
  std::string Cell(int row, int column) {
    const QTableWidgetItem* item = Control<QTableWidget>("ListView_IDTable")->item(row, column);
    return item == nullptr ? "<none>" : item->text().toStdString();
  }
  // The ID Table row whose caption starts with `caption`; -1 when there is none.
  int Row(const std::string& caption) {
    auto* table = Control<QTableWidget>("ListView_IDTable");
    for (int r = 0; r < table->rowCount(); ++r)
      if (Cell(r, 0).rfind(caption, 0) == 0) return r;
    return -1;
  }
};

TEST_F(DemoStationWindowTest, AutoOffersTheDemoDrivesFlashPartForTheOperatorToChoose) {
  OpenDemo();
  ClickPage("TS_Parameter");
  // The page opens locked: the operator unlocks it with the editing password.
  QTimer::singleShot(0, form_.get(), [] {
    if (QWidget* gate = QApplication::activeModalWidget(); gate != nullptr && gate->objectName() == "FM_Password") {
      QTest::keyClicks(gate->findChild<QLineEdit*>("Edit_Password"), "Vorlane");
      QTest::keyClick(gate->findChild<QLineEdit*>("Edit_Password"), Qt::Key_Return);
    }
  });
  QTest::mouseClick(Control<QPushButton>("BTN_EditConfig"), Qt::LeftButton);
  ASSERT_TRUE(Control<QPushButton>("BTN_AutoSelectFlash")->isEnabled());
  auto* list = Control<QComboBox>("CMB_FlashList");
  QTest::mouseClick(Control<QPushButton>("BTN_AutoSelectFlash"), Qt::LeftButton);
  const std::vector<platform::MessageRecord> shown = messages_->Messages();
  ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(Errors());
  EXPECT_EQ(shown[0].text, "1 flash(es) match, Please select your flash!");
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->itemText(0).toStdString(), "B16 512Gbit TLC") << "the part Demo.ini names";

  // The operator takes it from the list.
  list->hidePopup();
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentText().toStdString(), "B16 512Gbit TLC");
  EXPECT_EQ(config::FlashParameterRecordInstance().name, "B16 512Gbit TLC");
  EXPECT_EQ(messages_->Messages().size(), 1u) << ::testing::PrintToString(Errors());
}

TEST_F(DemoStationWindowTest, AfterARunThePanelsAndTheIdTableShowTheIdentityTheRunWrote) {
  TMainForm& form = OpenDemo();
  const std::string factory = SystemText(form.PortPanel(0).LB_Device);
  ASSERT_NE(factory.find("SN:QV515000000000000101"), std::string::npos) << factory;
  QTest::mouseClick(Control<QPushButton>("BTN_MultiDeviceStart"), Qt::LeftButton);
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());

  const auto expectPanelsShowWhatTheRunWrote = [&](const char* when) {
    SCOPED_TRACE(when);
    for (int p = 0; p < 4; ++p) {
      SCOPED_TRACE(p);
      ASSERT_EQ(form.RunState().PortResults[static_cast<std::size_t>(p)].Result, production::kPortResultPassed);
      const std::string serial = Written(p, production::mpinfo::kSerialNumber);
      const std::string model = Written(p, production::mpinfo::kModelName);
      ASSERT_EQ(serial.rfind("VL", 0), 0u) << serial;
      ASSERT_FALSE(model.empty());
      const std::string panel = SystemText(form.PortPanel(p).LB_Device);
      EXPECT_NE(panel.find("SN:" + serial), std::string::npos) << panel;
      EXPECT_NE(panel.find("MN:" + model), std::string::npos) << panel;
      EXPECT_EQ(panel.find("QV5150"), std::string::npos) << panel;
    }
  };
  expectPanelsShowWhatTheRunWrote("at the run's end");
  // Stop powers the drives on again and scans them afresh: they answer with what the run
  // wrote.
  QTest::mouseClick(Control<QPushButton>("BTN_Stop"), Qt::LeftButton);
  expectPanelsShowWhatTheRunWrote("after Stop's power-on");

  // The ID Table reads port 0's drive afresh: the serial, model and ids of the run.
  Picture(&form, "MainAfterRun");
  ClickPage("TS_IDTable");
  QTest::mouseClick(Control<QPushButton>("Button_IdentifyController"), Qt::LeftButton);
  Picture(&form, "IDTableAfterRun");
  const std::string serial = Written(0, production::mpinfo::kSerialNumber);
  const std::string model = Written(0, production::mpinfo::kModelName);
  EXPECT_EQ(Cell(Row("Byte 23-4 Serial Number"), 1), serial + std::string(20 - serial.size(), ' '));
  EXPECT_EQ(std::string(platform::TrimBlanks(Cell(Row("Byte 63-24 Model Name"), 1))), model);
  const config::ConfigRecord& c = form.Record();
  const auto shows = [&](const char* caption, const std::string& id) {
    std::string cell = Cell(Row(caption), 1);
    for (char& ch : cell) ch = platform::ToUpperAscii(ch);
    EXPECT_NE(cell.find(id), std::string::npos) << caption << ": " << cell << ", the run wrote " << id;
  };
  shows("Byte 1-0 PCI Vendor ID", c.NVMeVendorID);
  shows("Byte 3-2 PCI Subsystem Vendor ID", c.NVMeSSVID);
}

TEST_F(DemoStationWindowTest, TheUsbBridgeStationShowsItsOwnTesterGroupAlsoAfterARunAndAPageVisit) {
  TMainForm& form = OpenDemo();
  const auto expectBridgeGroups = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_FALSE(Control<QWidget>("PL_Tester")->isVisibleTo(&form)) << "no PCIe tester on this station";
    for (const char* group : {"GroupBox_PCIeTesterPower", "GroupBox_PCIeTesterPowerRDTPage", "GroupBox_ZEPTesterPower"})
      EXPECT_EQ(Control<QGroupBox>(group)->title().toStdString(), "USB Bridge Tester Power") << group;
  };
  expectBridgeGroups("at start");
  QTest::mouseClick(Control<QPushButton>("BTN_MultiDeviceStart"), Qt::LeftButton);
  ASSERT_TRUE(WaitForRunEnd()) << ::testing::PrintToString(Errors());
  expectBridgeGroups("after the run");
  for (const char* page : {"TS_Parameter", "TS_IDTable", "TS_MultiDevice"}) ClickPage(page);
  expectBridgeGroups("after a visit to other pages");
  Picture(&form, "MainAfterRunAndPageVisit");
  Picture(Control<QWidget>("TS_KovraZEP"), "StationPage");
}

}  // namespace
}  // namespace vorlane::app::test
