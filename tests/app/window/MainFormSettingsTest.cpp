// The window's settings parts: the LightSwitch page in its tab and the four settings
// dialogs, created once with the window after the station settings are read.
#include <set>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/window/WindowStation.h"
#include "config/pages/FWAuthenticationDialog.h"
#include "config/pages/LightSwitchPage.h"
#include "config/pages/ManualDrivingDialog.h"
#include "config/pages/RDTSettingDialog.h"
#include "config/pages/VDTSettingDialog.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using MainFormSettingsTest = WindowStationTest;

// Drives the window's settings page and dialogs through clicks, keys and direct handler calls,
// then checks the controls, records and files they leave behind. Settings and configuration files
// are written before Open(), because the window reads them while it starts. A modal dialog blocks
// the call that opens it, so a zero-delay timer is queued first: it fires inside the dialog's
// event loop, looks at the dialog and closes it, and only then does the opening call return.
// ClickPage looks a tab up by its page widget, so the order of the tabs does not matter to the
// tests.
void ClickPage(TMainForm& form, const char* page) {
  auto* tabs = form.findChild<QTabWidget*>("PC_Main");
  const int index = tabs->indexOf(form.findChild<QWidget*>(page));
  QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
  ASSERT_EQ(tabs->currentIndex(), index) << page;
}

TEST_F(MainFormSettingsTest, TheLightSwitchPageSitsInItsTabAndLoadsTheSelectedTable) {
  Build(kPlainStation);
  WriteSystemIni("[OPTION]\r\nUseLightSwitchPage=1\r\n[INITIAL]\r\nIniName=Line1.ini\r\n");
  WriteConfig("Line1");
  // The table's file name comes from the selected configuration: IniName=Line1.ini leads to
  // Config/Line1_LightSwitch.csv. The copy has to be there before Open().
  vorlane::test::WriteFileBytes(
      Folder() / "Config" / "Line1_LightSwitch.csv",
      vorlane::test::ReadFileBytes(fs::path(VORLANE_SOURCE_DIR) / "tests/config/fixtures/LightSwitch.csv"));
  TMainForm& form = Open();
  ClickPage(form, "TS_LightSwitch");
  auto* list = Control<QTreeWidget>("ListView_LightSwitch");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(form.findChild<QWidget*>("TS_LightSwitch")->isAncestorOf(list));
  EXPECT_EQ(list->topLevelItemCount(), 9);
  EXPECT_EQ(Control<QLineEdit>("Edit_LightSwitchVer")->text(), "QRV-5150-1.02");
  // The search covers the whole window, so a second copy of the page outside the tab would also be
  // counted.
  EXPECT_EQ(form.findChildren<QTreeWidget*>("ListView_LightSwitch").size(), 1);
  EXPECT_FALSE(Control<QPushButton>("Button_LightSwitchSave")->isEnabled());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(MainFormSettingsTest, TheDialogsExistOnceAndFollowTheStationSettingsReadBeforeThem) {
  Build(kPlainStation);
  // One option is on and the other off, so neither a fixed "show" nor a fixed "hide" could satisfy
  // both checks below.
  WriteSystemIni("[OPTION]\r\nShowRDTDebugSetting=1\r\nShowRDTDisableThermalThrottle=0\r\n");
  TMainForm& form = Open();
  for (const char* name : {"FM_RDTSetting", "FM_VDTSetting", "FM_FWAuthentication", "FM_ManualDriving",
                           "FM_LightSwitchEditOption", "FM_LightSwitchComboboxOption", "FM_LightSwtichCheckBoxOption"})
    EXPECT_EQ(form.findChildren<QDialog*>(name).size(), 1) << name;
  // isHidden() reads the widget's own state. isVisible() would be false for both controls here,
  // because their dialog is not open.
  EXPECT_FALSE(Control<QGroupBox>("GroupBox_RDTDebugOption")->isHidden());
  EXPECT_TRUE(Control<QWidget>("CheckBox_DisableRDTThermalThrottle")->isHidden());
}

TEST_F(MainFormSettingsTest, TheOpenFunctionsShowTheDialogOnTheSelectedConfiguration) {
  Build(kPlainStation);
  WriteSystemIni("[INITIAL]\r\nIniName=Line1.ini\r\n");
  WriteConfig("Line1", "[CID]\r\nIEEE=000000\r\n");
  TMainForm& form = Open();
  bool shown = false;
  // Queued before the call that opens the dialog; queued after it, the callback could not run
  // while the dialog is up.
  QTimer::singleShot(0, &form, [&] {
    // Visibility is noted from inside the dialog's loop, since the dialog has ended by the time
    // Button_SetVDTClick returns.
    shown = form.VDTSettingDialog().isVisible();
    QTest::mouseClick(form.VDTSettingDialog().findChild<QPushButton*>("Button_VDTSave"), Qt::LeftButton);
  });
  form.Button_SetVDTClick();
  EXPECT_TRUE(shown);
  EXPECT_EQ(form.VDTSettingDialog().ConfigIniPath(), Folder() / "Config" / "Line1.ini");
  // Saving keeps the IEEE line that was already there and adds the five VDT keys after it in the
  // same section.
  EXPECT_EQ(vorlane::test::ReadFileBytes(Folder() / "Config" / "Line1.ini"),
            "[CID]\r\nIEEE=000000\r\nVDT27_23Enable=1\r\nVDT27Level=14\r\nVDT23Level=13\r\nVDT12Enable=1\r\n"
            "VDT12Level=4\r\n");
  // The saved level also reaches the record the window holds in memory, not just the file.
  EXPECT_EQ(form.Record().VDT27Level, 14);

  // Pointers to member functions let one loop body cover the three remaining handlers, which must
  // share one signature for this list to compile.
  for (auto open : {&TMainForm::Button_RDTSetClick, &TMainForm::Button_FWAuthenticationClick,
                    &TMainForm::Button_SetManualDrivingClick}) {
    QDialog* active = nullptr;
    QTimer::singleShot(0, &form, [&] {
      active = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      // Rejecting ends the modal call. If no dialog came up, active stays null and the check after
      // the call fails.
      if (active != nullptr) active->reject();
    });
    (form.*open)();
    EXPECT_NE(active, nullptr);
  }
}

TEST_F(MainFormSettingsTest, TheParameterPageButtonsOpenTheDialogsOfTheWindow) {
  Build(kPlainStation);
  TMainForm& form = Open();
  for (const char* button : {"Button_RDTSet", "Button_SetVDT", "Button_FWAuthentication", "Button_SetManualDriving"}) {
    QString opened;
    // The name is copied out while the dialog is open; an empty string afterwards means that the
    // button opened nothing.
    QTimer::singleShot(0, &form, [&] {
      if (auto* active = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        opened = active->objectName();
        active->reject();
      }
    });
    // The signal itself: the page's lock is not what this test is about.
    emit Control<QPushButton>(button)->clicked(false);
    EXPECT_FALSE(opened.isEmpty()) << button;
  }
}

TEST_F(MainFormSettingsTest, TheLightSwitchPageUnlocksThroughTheParameterPagesPasswordGate) {
  Build(kPlainStation);
  WriteSystemIni("[OPTION]\r\nUseLightSwitchPage=1\r\n[FUNCTION]\r\nENABLENEWPSD=1\r\nNEWPASSWORDSTR=line7\r\n");
  TMainForm& form = Open();
  ClickPage(form, "TS_LightSwitch");
  // The wrong password goes first, while the page is still locked. After "line7" the Save button
  // is enabled, and a refusal could no longer be seen on it.
  for (const char* typed : {"wrong", "line7"}) {
    QTimer::singleShot(0, &form, [&, typed] {
      if (auto* active = QApplication::activeModalWidget()) {
        // Keys are typed only into the password dialog, not into some other modal window that
        // happens to be active.
        if (active->objectName() == "FM_Password") {
          QTest::keyClicks(active->findChild<QLineEdit*>("Edit_Password"), typed);
          QTest::keyClick(active->findChild<QLineEdit*>("Edit_Password"), Qt::Key_Return);
        }
      }
    });
    QTest::mouseClick(Control<QPushButton>("Button_LightSwitchEditConfig"), Qt::LeftButton);
    EXPECT_EQ(Control<QPushButton>("Button_LightSwitchSave")->isEnabled(), std::string(typed) == "line7") << typed;
  }
  // The refused attempt said so (the test's message service records it).
  int refusals = 0;
  // Exactly one refusal is expected from the two attempts, so the accepted password must not raise
  // the message as well.
  for (const auto& m : messages_->Messages()) refusals += m.text == "Password is not correct" ? 1 : 0;
  EXPECT_EQ(refusals, 1);
}

TEST_F(MainFormSettingsTest, GenerateRandomProposesDistinctBytesThatRepeatWithinOneSecond) {
  Build(kPlainStation);
  WriteSystemIni("[INITIAL]\r\nIniName=Line1.ini\r\n");
  WriteConfig("Line1");
  TMainForm& form = Open();
  config::TFM_FWAuthentication& dialog = form.FWAuthenticationDialog();
  // show() returns at once, unlike a modal call, so the test can press the button repeatedly
  // without timers.
  dialog.show();
  auto generate = [&] {
    QTest::mouseClick(dialog.findChild<QPushButton*>("Button_GenRandom"), Qt::LeftButton);
    return dialog.OffsetTexts();
  };
  const config::AuthenticationOffsetTexts first = generate();
  // 200 stays within the same second; the later 1000 brings the total to 1200 and so crosses into
  // the next one.
  clock_.Advance(200);
  const config::AuthenticationOffsetTexts again = generate();
  EXPECT_EQ(first, again) << "the same second gives the same values";
  // A set drops duplicates, so a size of 32 means 32 different texts.
  const std::set<std::string> distinct(first.begin(), first.end());
  EXPECT_EQ(distinct.size(), 32u);
  for (const std::string& text : first) EXPECT_EQ(text.size(), 2u) << text;
  EXPECT_FALSE(config::CheckAuthenticationOffsets(first));
  clock_.Advance(1000);
  EXPECT_NE(generate(), first) << "another second, another proposal";
  dialog.close();
}

}  // namespace
}  // namespace vorlane::app::test
