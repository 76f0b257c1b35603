// The option rules, the lock, the save-time check, the password gate, the serial-number
// boxes and the run's lock and end-of-run save, driven as an operator drives them.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "PageFixture.h"
#include "config/pages/PasswordGate.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace vorlane::config::test {
namespace {

using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;

// Operator clicks on a shown page.
// The point lies on the indicator of a check box or radio button.
void Click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(8, control->height() / 2)); }

// Drives the page by its control names, so a test reads as a series of operator steps. The usual
// order is to set settings_, fill a ConfigRecord, show it with OpenShown, then unlock with
// ParameterItemEnableOrNot(true), since a click on a disabled control does nothing. Results are
// read from the controls, from record_ and from the messages collected.
class RulesTest : public PageTest {
 protected:
  // The frame is shown before the record is loaded, because simulated mouse clicks and key presses
  // need visible widgets. Calling it again within a test opens the page anew, which some tests use
  // to bring changed settings into force.
  void OpenShown(const ConfigRecord& r = {}) {
    Open().frame.show();
    Show(r);
  }
  bool Ticked(const char* name) { return Ctl<QCheckBox>(name)->isChecked(); }
  bool Enabled(const char* name) { return Ctl<QWidget>(name)->isEnabled(); }
};

// The record asks for Do RDT together with the three options it rules out. Unlocking enables
// controls in general, so this also proves that the RDT rule has the last word over the unlock.
TEST_F(RulesTest, DoRdtExcludesQcCopyCompareAndKeepingTheResultEvenWhenUnlocking) {
  ConfigRecord r;
  r.ProgramRDT = 1;
  r.DoQC = 1;
  r.DoCopyCompare = 1;
  r.KeepRDTResult = 1;
  OpenShown(r);
  Page().ParameterItemEnableOrNot(true);
  for (const char* name : {"CheckBox_QC", "CheckBox_DoCopyCompare", "CheckBox_KeepRDTResult"}) {
    EXPECT_FALSE(Ticked(name)) << name;
    EXPECT_FALSE(Enabled(name)) << name;
  }
  // Do RDT pulls Download ISP along with it, and its own settings button becomes usable.
  EXPECT_TRUE(Ticked("CB_ProgramIsp"));
  EXPECT_TRUE(Enabled("Button_RDTSet"));

  // Unticking "Download ISP" unticks "Do RDT" and gives the three boxes back.
  Click(Ctl<QCheckBox>("CB_ProgramIsp"));
  EXPECT_FALSE(Ticked("CB_RDT"));
  EXPECT_FALSE(Enabled("Button_RDTSet"));
  for (const char* name : {"CheckBox_QC", "CheckBox_DoCopyCompare", "CheckBox_KeepRDTResult"})
    EXPECT_TRUE(Enabled(name)) << name;
  // Ticking "Do RDT" ticks "Download ISP" again.
  Click(Ctl<QCheckBox>("CheckBox_QC"));
  Click(Ctl<QCheckBox>("CB_RDT"));
  EXPECT_TRUE(Ticked("CB_ProgramIsp"));
  // The click before Do RDT had ticked this box, so the rule is seen to clear a tick that was
  // really there, and not just to leave an empty box empty.
  EXPECT_FALSE(Ticked("CheckBox_QC"));
  EXPECT_FALSE(Enabled("CheckBox_QC"));
}

// The first click ticks Download SPI and the second unticks it. Pretest and Download ISP go off
// and come back with it, while Do RDT goes off as a consequence of Download ISP.
TEST_F(RulesTest, OnlyDownloadSpiUnticksPretestAndIspAndThroughIspDoRdt) {
  ConfigRecord r;
  r.DoPretest = 1;
  r.ProgramISP = 1;
  r.ProgramRDT = 1;
  OpenShown(r);
  Page().ParameterItemEnableOrNot(true);
  Click(Ctl<QCheckBox>("CB_DownloadSPI"));
  EXPECT_FALSE(Ticked("CB_DoPretest"));
  EXPECT_FALSE(Ticked("CB_ProgramIsp"));
  EXPECT_FALSE(Ticked("CB_RDT"));
  Click(Ctl<QCheckBox>("CB_DownloadSPI"));
  EXPECT_TRUE(Ticked("CB_DoPretest"));
  EXPECT_TRUE(Ticked("CB_ProgramIsp"));
  // The link works one way here: losing Download ISP takes Do RDT away, but getting it back does
  // not tick Do RDT again. The operator has to choose it anew.
  EXPECT_FALSE(Ticked("CB_RDT"));
}

// Each option that has a dependent control is switched on in the record, so unlocking enables the
// dependents. That makes the second half meaningful: the same controls go grey because of the lock
// and not because their option is off.
TEST_F(RulesTest, LockDisablesTheDependentsThroughTheirRules) {
  ConfigRecord r;
  r.ManualDriving = 1;
  r.ProgramRDT = 1;
  r.ModifyVDT = 1;
  r.EnableFWAuth = 1;
  r.EnableChCeMap = 1;
  OpenShown(r);
  Page().ParameterItemEnableOrNot(true);
  for (const char* name : {"Button_SetManualDriving", "Button_RDTSet", "Button_SetVDT", "Button_FWAuthentication", "CB_CH2"})
    EXPECT_TRUE(Enabled(name)) << name;
  Page().ParameterItemEnableOrNot(false);
  for (const char* name : {"Button_SetManualDriving", "Button_RDTSet", "Button_SetVDT", "Button_FWAuthentication",
                           "CB_CH2", "CB_CE0", "ComboBox_CCPattern", "TrackBar_CCRangeByPercent", "Label_CCRangeByMB",
                           "BTN_ConfigSave", "CheckBox_LoadConfigFrom", "EDT_SNStart"})
    EXPECT_FALSE(Enabled(name)) << name;
  // The edit button has to survive the lock, as it is the operator's way back to an unlocked page.
  EXPECT_TRUE(Enabled("BTN_EditConfig"));
}

TEST_F(RulesTest, CopyCompareEnablesItsDetailsAndTheRangeButtonsNarrowThem) {
  ConfigRecord r;
  r.DoCopyCompare = 1;
  // Unlocking with this value still leaves both range bars enabled. It takes a click on one of the
  // range buttons to narrow the choice to one bar.
  r.RangeType = 1;
  OpenShown(r);
  Page().ParameterItemEnableOrNot(true);
  EXPECT_TRUE(Enabled("TrackBar_CCRangeByMB"));
  EXPECT_TRUE(Enabled("TrackBar_CCRangeByPercent")) << "the rule enables both bars";
  Click(Ctl<QWidget>("RadioButton_CCRangeByPercent"));
  EXPECT_FALSE(Enabled("TrackBar_CCRangeByMB"));
  EXPECT_FALSE(Enabled("Label_CCRangeByMB"));
  EXPECT_TRUE(Enabled("TrackBar_CCRangeByPercent"));
  // Copies the controls back into record_. The percent button is stored as 0, so the 1 loaded
  // above must have been replaced.
  Page().UpdateParameterFromPageUI();
  EXPECT_EQ(record_.RangeType, 0u);
}

TEST_F(RulesTest, SmartTemperatureValueFollowsFixOnlyOnTheOperatorsChoice) {
  settings_.ShowSmartTemperature = 1;
  ConfigRecord r;
  // The smart temperature list is one of the controls that the modify-CID option gates, so it must
  // be on here or the list would be disabled and take no keys.
  r.ModifyISPCID = 1;
  OpenShown(r);
  Page().ParameterItemEnableOrNot(true);
  QComboBox* option = Ctl<QComboBox>("ComboBox_SmartTemperature");
  option->setFocus();
  // Key presses count as the operator's choice and make the list report an activation. Setting the
  // index from code changes the entry without that report, which is what the last step of this
  // test relies on.
  QTest::keyClick(option, Qt::Key_Down);  // "Fix"
  EXPECT_TRUE(Enabled("Edit_SmartTemperatureValue"));
  QTest::keyClick(option, Qt::Key_Down);  // "Clamp"
  EXPECT_FALSE(Enabled("Edit_SmartTemperatureValue"));
  option->setCurrentIndex(1);
  EXPECT_FALSE(Enabled("Edit_SmartTemperatureValue")) << "a choice made in code runs no rule";
}

// With the option off in the record, unlocking must not enable the CID controls. One click on the
// option then frees the whole group, and copying the page back stores the option as 1.
TEST_F(RulesTest, ModifyCidGatesTheCidControlsWhileItsSwitchIsOn) {
  settings_.ShowModifyISPCID = 1;
  settings_.EnModifyNPSS = 1;
  ConfigRecord r;
  r.ModifyISPCID = 0;
  OpenShown(r);
  Page().ParameterItemEnableOrNot(true);
  for (const char* name : {"ComboBox_PCIeSpeed", "Edit_PciVID", "ComboBox_MT3", "ComboBox_NPSS", "Edit_NVMeSSVID",
                           "ComboBox_SmartTemperature", "EDT_FixModeEraseCntTH"})
    EXPECT_FALSE(Enabled(name)) << name;
  // The option's own box stays usable while its dependents are grey, otherwise the operator could
  // not turn the group on.
  EXPECT_TRUE(Enabled("CheckBox_ModifyISPCID"));
  Click(Ctl<QCheckBox>("CheckBox_ModifyISPCID"));
  for (const char* name : {"ComboBox_PCIeSpeed", "Edit_PciVID", "ComboBox_MT3", "ComboBox_NPSS", "Edit_NVMeSSVID",
                           "ComboBox_SmartTemperature", "EDT_FixModeEraseCntTH"})
    EXPECT_TRUE(Enabled(name)) << name;
  Page().UpdateParameterFromPageUI();
  EXPECT_EQ(record_.ModifyISPCID, 1u);

  // Without the switch the rule is not re-run by the lock: the controls follow the lock.
  settings_.ShowModifyISPCID = 0;
  // The record still has ModifyISPCID at 0. The page is opened again with the switch off, and the
  // vendor ID box is now enabled by the unlock alone, in contrast to the first half of the test.
  OpenShown(r);
  Page().ParameterItemEnableOrNot(true);
  EXPECT_TRUE(Enabled("Edit_PciVID"));
}

// The flag on the main window is a side effect of the page's rules. It is set when the KX MPISP
// box is ticked with Pretest and Download ISP both off, and it is re-evaluated when that rule
// runs, not on each change of the other boxes.
TEST_F(RulesTest, KxMpispOnlyRunLeavesThePortsPowered) {
  settings_.Tavisk = 1;
  ConfigRecord r;
  r.DoPretest = 1;
  r.ProgramISP = 1;
  OpenShown(r);
  Page().ParameterItemEnableOrNot(true);
  // The box has to be on screen to receive the simulated click further down.
  Ctl<QWidget>("CheckBox_DownloadKXMPISP")->show();
  // Both options start ticked from the record, so these two clicks turn them off and leave KX
  // MPISP as the one step chosen among the three.
  Click(Ctl<QCheckBox>("CB_DoPretest"));
  Click(Ctl<QCheckBox>("CB_ProgramIsp"));
  ASSERT_FALSE(Ticked("CB_DoPretest"));
  Click(Ctl<QCheckBox>("CheckBox_DownloadKXMPISP"));
  EXPECT_TRUE(window_->doNotPowerOff);
  Click(Ctl<QCheckBox>("CB_DoPretest"));
  EXPECT_TRUE(window_->doNotPowerOff) << "cleared only when the KX MPISP rule runs again";
  // Locking runs the rules again. Pretest is ticked by now, so the condition no longer holds and
  // the flag falls back to false.
  Page().ParameterItemEnableOrNot(false);
  EXPECT_FALSE(window_->doNotPowerOff);

  // The page is not reopened, so the switch acts on the next run of the rules. The flag is set by
  // hand first; without the switch the unlock would clear it, as the lock did just above.
  settings_.ShowDoNotPowerOff = 1;
  window_->doNotPowerOff = true;
  Page().ParameterItemEnableOrNot(true);
  EXPECT_TRUE(window_->doNotPowerOff) << "the main window's own box decides then";
}

// Showing a record is enough to run this rule. The value lands in record_ without any call that
// copies the page back, in both directions: 1 with Do RDT on, and 0 once an empty record is shown.
TEST_F(RulesTest, WritePerformanceFollowsDoRdtAndWritesTheRecordAtOnce) {
  settings_.EnCheckProgTime = 1;
  ConfigRecord r;
  r.ProgramRDT = 1;
  OpenShown(r);
  EXPECT_TRUE(Ticked("CheckBox_TestWritePerformance"));
  EXPECT_EQ(record_.TestWritePerformance, 1u);
  EXPECT_FALSE(Ctl<QWidget>("Edit_WritePerformanceRequire")->isHidden());
  Show(ConfigRecord{});
  EXPECT_FALSE(Ticked("CheckBox_TestWritePerformance"));
  EXPECT_EQ(record_.TestWritePerformance, 0u);
  EXPECT_TRUE(Ctl<QWidget>("Label_MBPerSecond")->isHidden());
}

// The check works on record_ directly, so the rows set its fields and never touch the controls.
// Clock positions 6 and 7 are refused for the four makers and 5 passes. A row without a warning
// expects a pass and no message.
TEST_F(RulesTest, SaveTimeCheckRefusesFastClocksForFourMakersAndBadSmartTemperatures) {
  struct Case {
    const char* part;
    std::int32_t clock;
    const char* smart;
    std::uint32_t tavisk;
    bool passes;
    const char* warning;
  };
  // The maker is found anywhere in the part name and case matters: lower-case toshiba passes at
  // clock 7. A name holding both Toshiba and Hynix gets the Toshiba text, so that maker is tested
  // first. For smart temperatures 100 is the last good value, a leading blank is accepted, and 1e2
  // is refused although it would equal 100. With Tavisk set the range is not enforced.
  const Case cases[] = {
      {"Samsung-K9", 6, "50", 0, false, "Samsung flash cannot support Flash Clock > 325Mhz, please select other setting!"},
      {"X-Toshiba-Hynix", 7, "50", 0, false, "Toshiba flash cannot support Flash Clock > 325Mhz, please select other setting!"},
      {"Hynix-V4", 6, "50", 0, false, "Hynix flash cannot support Flash Clock > 325Mhz, please select other setting!"},
      {"Sandisk-bics2", 6, "50", 0, false, "Sandisk flash cannot support Flash Clock > 325Mhz, please select other setting!"},
      {"toshiba-bics4", 7, "50", 0, true, nullptr},
      {"Samsung-K9", 5, "50", 0, true, nullptr},
      {"B27B", 7, "100", 0, true, nullptr},
      {"B27B", 0, "101", 0, false, "Smart Temperature Value Must be 0~100, Please Modify Setting!"},
      {"B27B", 0, "", 0, false, "Smart Temperature Value Must be 0~100, Please Modify Setting!"},
      {"B27B", 0, "abc", 0, false, "Smart Temperature Value Must be 0~100, Please Modify Setting!"},
      // Strict: a number with anything after it is no number.
      {"B27B", 0, "5x", 0, false, "Smart Temperature Value Must be 0~100, Please Modify Setting!"},
      {"B27B", 0, "1e2", 0, false, "Smart Temperature Value Must be 0~100, Please Modify Setting!"},
      {"B27B", 0, " 54", 0, true, nullptr},
      {"B27B", 0, "-1", 0, false, "Smart Temperature Value Must be 0~100, Please Modify Setting!"},
      {"B27B", 0, "101", 1, true, nullptr},
  };
  for (const Case& c : cases) {
    // Settings and messages start fresh for each row. Otherwise a Tavisk value or a warning from
    // an earlier row would carry over and spoil the count of one message.
    settings_ = SystemIni{};
    settings_.ShowSmartTemperature = 1;
    settings_.Tavisk = c.tavisk;
    Open();
    messages_.Clear();
    record_.FlashPartNum = c.part;
    record_.FlashClock = c.clock;
    record_.SmartTemperatureValue = c.smart;
    EXPECT_EQ(Page().CheckFlashClockSupport(), c.passes) << c.part << " " << c.smart;
    if (c.warning == nullptr) {
      EXPECT_TRUE(Messages().empty());
    } else {
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_EQ(Messages()[0].caption, "WARNING");
      EXPECT_EQ(Messages()[0].text, c.warning);
    }
  }
}

// Each row runs the whole path from the edit button through the password window to the lock state.
// While ENABLENEWPSD is 1 the stored password counts, and its case matters. While it is 0 the
// station default counts and the stored one is refused.
TEST_F(RulesTest, PasswordGateUnlocksOnlyForTheExactStationPassword) {
  struct Case {
    std::uint32_t enable;
    const char* stored;
    const char* typed;
    bool accepted;
    const char* defaultPassword = "Vorlane";  // the station's default while ENABLENEWPSD is 0
  };
  const Case cases[] = {
      {1, "Line3-Secret", "Line3-Secret", true},   {1, "Line3-Secret", "line3-secret", false},
      {1, "", "", true},                           {1, "", "x", false},
      {0, "Line3-Secret", "Line3-Secret", false},  {0, "", "Vorlane", true},
      {0, "", "Vorlane", false, "Site-7"},         {0, "", "Site-7", true, "Site-7"},
  };
  for (const Case& c : cases) {
    settings_.ENABLENEWPSD = c.enable;
    settings_.NEWPASSWORDSTR = c.stored;
    settings_.DefaultPassword = c.defaultPassword;
    OpenShown();
    messages_.Clear();
    // The answer has to be arranged before the click, because the click itself brings up the
    // password window and the test gets control back after it has closed.
    AnswerPassword(c.typed);
    Click(Ctl<QPushButton>("BTN_EditConfig"));
    EXPECT_EQ(Page().Unlocked(), c.accepted) << c.typed;
    EXPECT_EQ(Enabled("BTN_ConfigSave"), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(Messages().empty());
    } else {
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_EQ(Messages()[0], (platform::MessageRecord{"Fail", "Password is not correct", platform::MessageIcon::None}));
    }
    // No message may reveal the stored password. Searching for an empty text would succeed at
    // position 0, so a row with nothing stored looks for a control character that the messages do
    // not contain.
    for (const auto& m : Messages()) EXPECT_EQ(m.text.find(c.stored[0] ? c.stored : "\x01"), std::string::npos);
  }
}

TEST_F(RulesTest, PasswordBoxEchoesAStarPerTypedCharacter) {
  OpenShown();
  auto* edit = Page().PasswordForm().findChild<QLineEdit*>("Edit_Password");
  ASSERT_NE(edit, nullptr);
  QTest::keyClicks(edit, "Vorlane");
  // The displayed text is what the operator sees, seven stars for seven characters, while the text
  // underneath stays intact for the comparison.
  EXPECT_EQ(edit->displayText(), "*******");
  EXPECT_EQ(edit->text(), "Vorlane");
}

// The correct password is typed, but the window is closed instead of confirmed. This separates the
// way the window ends from what it contains: the right text alone does not unlock.
TEST_F(RulesTest, PasswordWindowClosedWithoutOkIsRefused) {
  settings_.ENABLENEWPSD = 1;
  settings_.NEWPASSWORDSTR = "pw";
  OpenShown();
  // Queued before the call, because the check waits for the password window. The timer fires once
  // events are processed during that wait, and closing the window lets the check return.
  QTimer::singleShot(0, [this] {
    QTest::keyClicks(Page().PasswordForm().findChild<QLineEdit*>("Edit_Password"), "pw");
    Page().PasswordForm().close();
  });
  EXPECT_FALSE(CheckPasswordCorrect(Page().PasswordForm()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, "Password is not correct");
}

TEST_F(RulesTest, TheRunLocksThePageAndRefusesEditConfig) {
  settings_.ENABLENEWPSD = 1;
  settings_.NEWPASSWORDSTR = "pw";
  OpenShown();
  AnswerPassword("pw");
  Click(Ctl<QPushButton>("BTN_EditConfig"));
  ASSERT_TRUE(Page().Unlocked());
  Page().SetRunGoing(true);
  EXPECT_FALSE(Page().Unlocked());
  EXPECT_FALSE(Enabled("EDT_SNStart"));
  EXPECT_FALSE(Enabled("BTN_EditConfig"));
  // Called directly because the button is disabled and would swallow a click. No answer is
  // prepared either, so a password window coming up here would have nobody to close it.
  Page().BTN_EditConfigClick();  // no password window comes up during a run
  // An attempt to unlock from code is refused as well while the run is going.
  Page().ParameterItemEnableOrNot(true);
  EXPECT_FALSE(Page().Unlocked());
  Page().SetRunGoing(false);
  EXPECT_TRUE(Enabled("BTN_EditConfig"));
  EXPECT_FALSE(Page().Unlocked()) << "the page stays locked after the run";
}

// The mask is merged with the serial from the record. Letters come from the mask, # keeps the
// serial's own character, and the date span is filled from the clock. So XX0000001234 under
// ABYYMMDD#### on 5 March 2026 becomes AB, 260305, 1234.
TEST_F(RulesTest, SerialMaskFillsTheDateOfTheClockInForce) {
  platform::VirtualClock clock;
  clock.SetWallTime(1772668800000LL + 9 * 3600000LL, 60);  // 2026-03-05 09:00 UTC, shown as 10:00
  // Puts the virtual clock in force until the end of the test, so the expected dates do not depend
  // on the day the test runs.
  platform::ScopedClock scoped(clock);
  ConfigRecord r;
  r.SNLEN = 2;
  r.SerialLength = 12;
  r.EnableAutoDateMask = 1;
  // The positions count from 1 and include both ends: characters 3 to 8 of the mask are exactly
  // YYMMDD.
  r.MaskStartPos = "3";
  r.MaskEndPos = "8";
  r.SERIALBEGIN = "XX0000001234";
  r.SERIALEND = "XX0000009999";
  r.SERIALMASK = "ABYYMMDD####";
  OpenShown(r);
  EXPECT_EQ(Ctl<QLineEdit>("EDT_SNStart")->text(), "AB2603051234");
  EXPECT_EQ(Ctl<QLineEdit>("EDT_SNEnd")->text(), "AB2603059999");
  // SNLEN is a position in the length list, not a length. Position 2 stands for 12 characters, and
  // that number also names the first update rule.
  EXPECT_EQ(Ctl<QComboBox>("CMB_UpdateSN")->itemText(0), "12 Bytes");
  EXPECT_EQ(Ctl<QLabel>("Label_SNMaskLen")->text(), "12");

  // Hexadecimal months, and a page copied at the end of the run carries its date.
  record_.HexChar = "M";
  clock.SetWallTime(1796457600000LL, 0);  // 2026-12-05
  // The date is worked out again when the page is copied. With hexadecimal months December is
  // written 0C, so YYMMDD turns from 260305 into 260C05 while the running number stays.
  Page().UpdateParameterFromPageUI();
  EXPECT_EQ(record_.SERIALBEGIN, "AB260C051234");
}

TEST_F(RulesTest, SerialLengthPadsAndCutsTheMaskAndRenamesTheFirstRule) {
  OpenShown();
  Ctl<QLineEdit>("EDT_SNMask")->setText("AB########");
  Page().ParameterItemEnableOrNot(true);
  QComboBox* length = Ctl<QComboBox>("ComboBox_SNLength");
  // Renaming the first entry must not disturb the chosen one, so another entry is selected
  // beforehand and checked again afterwards.
  Ctl<QComboBox>("CMB_UpdateSN")->setCurrentIndex(2);
  length->setFocus();
  // Five steps down from the first length, 10, give 15. The ten-character mask is then padded with
  // five more # signs.
  for (int i = 0; i < 5; ++i) QTest::keyClick(length, Qt::Key_Down);
  EXPECT_EQ(length->currentText(), "15");
  EXPECT_EQ(Ctl<QLineEdit>("EDT_SNMask")->text(), "AB#############");
  EXPECT_EQ(Ctl<QComboBox>("CMB_UpdateSN")->itemText(0), "15 Bytes");
  EXPECT_EQ(Ctl<QComboBox>("CMB_UpdateSN")->currentIndex(), 2);
  Ctl<QLineEdit>("EDT_SNMask")->setText("AB##################");
  length->setCurrentIndex(5);
  // The index is already 5 and is set from code, which does not count as an operator's choice. The
  // handler is therefore called by hand to make it apply the length to the longer mask.
  Page().ComboBox_SNLengthChange();
  EXPECT_EQ(Ctl<QLineEdit>("EDT_SNMask")->text(), "AB#############") << "a 20-character mask cut to 15";
}

// The two serials differ only in the last digit: an end of 8 below a begin of 9 is refused with
// one warning. Equal serials pass, since they still leave one number to hand out, and the message
// count stays at 1.
TEST_F(RulesTest, OverflowWarningWhenTheEndLiesBelowTheBegin) {
  OpenShown();
  Ctl<QLineEdit>("EDT_SNStart")->setText("AA000000000000000009");
  Ctl<QLineEdit>("EDT_SNEnd")->setText("AA000000000000000008");
  record_.SerialLength = 20;
  EXPECT_FALSE(Page().CheckSNOverFlow());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "WARNING");
  EXPECT_EQ(Messages()[0].text, "SN Overflow!\r\nEnd SN < Begin SN, please check SN setting!");
  Ctl<QLineEdit>("EDT_SNEnd")->setText("AA000000000000000009");
  EXPECT_TRUE(Page().CheckSNOverFlow());
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(RulesTest, MagTableShowsTheFileNameOnly) {
  OpenShown();
  // Takes the place of the file window. It also checks the folder in which the page starts the
  // search, and returns a full path so that cutting it down to the file name can be seen.
  Page().chooseMagTableFile = [](const std::filesystem::path& folder) -> std::optional<std::string> {
    EXPECT_EQ(folder, platform::ProgramFolder() / "RDT File");
    return "/elsewhere/tables/Mag_B27.bin";
  };
  Page().BTN_LoadMagTableClick();
  EXPECT_EQ(Ctl<QLineEdit>("EDT_MagTableFile")->text(), "Mag_B27.bin");
  // An empty optional stands for a cancelled file window, and the name shown before must survive
  // it.
  Page().chooseMagTableFile = [](const std::filesystem::path&) { return std::optional<std::string>(); };
  Page().BTN_LoadMagTableClick();
  EXPECT_EQ(Ctl<QLineEdit>("EDT_MagTableFile")->text(), "Mag_B27.bin") << "cancelled: nothing changes";
}

// Exercises the save at the end of a run against a real configuration file. A test may unlock and
// edit first, then Run locks the page and moves the serial on, and SaveConfigAfterRun decides what
// reaches the file. The advanced serial must be stored in each case; operator edits that were not
// saved must not.
class EndOfRunTest : public RulesTest {
 protected:
  // The order matters: the password settings and the file exist before the page opens, the list is
  // loaded from disk before its record is shown, and the page is locked last, as a run would find
  // it.
  void SetUp() override {
    settings_.ENABLENEWPSD = 1;
    settings_.NEWPASSWORDSTR = "pw";
    WriteFileBytes(file_,
                   "[TESTPROCEDURE]\r\nFlashPartNum=Toshiba-bics4\r\nFlashClock=5\r\nSNLEN=10\r\n"
                   "SERIALBEGIN=AA000000000000000001\r\nSERIALEND=AA000000000000009999\r\n"
                   "SERIALMASK=AA##################\r\nModelName=LINE\r\n");
    Open().frame.show();
    window_->list.LoadConfigList();
    window_->UpdateParameterPageUI();
    window_->LockParameterPage();
  }
  // Reads the file afresh on each call, so it shows what was really stored. The question mark
  // keeps a missing key apart from one with an empty value.
  std::string Key(const char* key) { return platform::IniFile(file_).ReadString("TESTPROCEDURE", key, "?"); }
  void Unlock() {
    AnswerPassword("pw");
    Click(Ctl<QPushButton>("BTN_EditConfig"));
    ASSERT_TRUE(Page().Unlocked());
  }
  // The serial is set from code on the locked page. This does not count as an operator edit, so a
  // clean page remains clean and its end-of-run save gives no warning.
  void Run() {
    Page().SetRunGoing(true);
    Ctl<QLineEdit>("EDT_SNStart")->setText("AA000000000000000005");  // the run hands out four serials
  }
  const std::filesystem::path file_ = platform::ProgramFolder() / "Config" / "Line.ini";
};

TEST_F(EndOfRunTest, CleanPageIsStoredWithTheAdvancedSerial) {
  Run();
  EXPECT_TRUE(Page().SaveConfigAfterRun());
  Page().SetRunGoing(false);
  EXPECT_EQ(Key("SERIALBEGIN"), "AA000000000000000005");
  EXPECT_TRUE(Messages().empty());
}

// The typed model name is dropped in favour of the stored one, in the file and in record_, while
// the serial still moves from 1 to 5. The operator gets one warning.
TEST_F(EndOfRunTest, UnsavedEditsAreNotStoredAndTheOperatorIsTold) {
  Unlock();
  QLineEdit* model = Ctl<QLineEdit>("EDT_ModelName");
  model->setFocus();
  QTest::keyClicks(model, "-EDITED");
  ASSERT_TRUE(Page().HasUnsavedEdits());
  Run();
  EXPECT_TRUE(Page().SaveConfigAfterRun());
  EXPECT_EQ(Key("ModelName"), "LINE");
  EXPECT_EQ(Key("SERIALBEGIN"), "AA000000000000000005") << "no serial is given out twice";
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "WARNING");
  EXPECT_EQ(record_.ModelName, "LINE");
}

// A refused save has already copied the page into record_, so the record alone cannot be taken as
// the saved state. The file has clock 5, two steps down make it 7, and the check refuses that for
// this Toshiba part. The end-of-run save must still leave 5 in the file.
TEST_F(EndOfRunTest, ValuesARefusedSaveLeftInTheRecordAreNotStored) {
  Unlock();
  QComboBox* clock = Ctl<QComboBox>("ComboBox_FlashClock");
  clock->setFocus();
  QTest::keyClick(clock, Qt::Key_Down);
  QTest::keyClick(clock, Qt::Key_Down);  // 400 MHz
  Click(Ctl<QPushButton>("BTN_ConfigSave"));
  ASSERT_EQ(Messages().size(), 1u) << "the check refused";
  EXPECT_EQ(record_.FlashClock, 7) << "the record holds what the check refused";
  // The tab entered again shows the record and locks; the edits still count as unsaved.
  window_->UpdateParameterPageUI();
  window_->LockParameterPage();
  Run();
  EXPECT_TRUE(Page().SaveConfigAfterRun());
  EXPECT_EQ(Key("FlashClock"), "5");
  EXPECT_EQ(Key("SERIALBEGIN"), "AA000000000000000005");
}

// Without a refused save in between, record_ still holds the stored values. Showing it again
// really discards the typed text, so nothing remains that could be unsaved.
TEST_F(EndOfRunTest, EditsDroppedByShowingTheRecordAgainAreNoLongerUnsaved) {
  Unlock();
  QLineEdit* model = Ctl<QLineEdit>("EDT_ModelName");
  model->setFocus();
  QTest::keyClicks(model, "-X");
  ASSERT_TRUE(Page().HasUnsavedEdits());
  window_->UpdateParameterPageUI();  // the tab entered again
  window_->LockParameterPage();
  EXPECT_FALSE(Page().HasUnsavedEdits());
  EXPECT_EQ(model->text(), "LINE");
}

TEST_F(EndOfRunTest, ASuccessfulSaveClearsTheUnsavedEdits) {
  Unlock();
  QLineEdit* model = Ctl<QLineEdit>("EDT_ModelName");
  model->setFocus();
  // The cursor stands at the end of the loaded text, so the typed digit is appended and LINE
  // becomes LINE2.
  QTest::keyClicks(model, "2");
  Click(Ctl<QPushButton>("BTN_ConfigSave"));
  EXPECT_EQ(Key("ModelName"), "LINE2");
  EXPECT_FALSE(Page().HasUnsavedEdits());
  Run();
  EXPECT_TRUE(Page().SaveConfigAfterRun());
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace vorlane::config::test
