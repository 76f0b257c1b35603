// The parameter page: its controls as created, the record exchange in both directions,
// the guarded fields, the lists and the capacity controls, and a round trip through a
// real configuration file.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include "PageFixture.h"
#include "platform/Paths.h"

namespace vorlane::config::test {
namespace {

using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;

// The state is checked before a record is shown, with default settings, so these are the values
// the page's own setup gives. Optional controls start hidden and wait for their switch.
TEST_F(PageTest, ControlsStartAsTheWindowDefinesThem) {
  Open();
  for (const char* hidden : {"Label_MinSpeed", "Label_MBPerSecond", "CheckBox_WholeCardSLC", "CheckBox_DisableODT",
                             "CheckBox_TestWritePerformance", "Edit_WritePerformanceRequire", "CheckBox_CheckPCIeLane",
                             "CheckBox_DownloadKXMPISP", "GroupBox_InterleaveSetting", "ComboBox_SmartTemperature",
                             "Edit_SmartTemperatureValue", "ComboBox_ASIC_Level_SD", "ComboBox_OEMSecurity",
                             "CheckBox_WatchDog", "CheckBox_ReadScrub", "CheckBox_SupportRPMB", "CB_EnableAPSTA",
                             "GB_FormatDisk", "CB_Format", "BTN_FormatDisk"})
    EXPECT_TRUE(Ctl<QWidget>(hidden)->isHidden()) << hidden;
  // These exist for the operator but start locked.
  for (const char* disabled : {"CB_ChkRDTMode", "CB_RDT", "CB_DownloadSPI", "ComboBox_PretestOption",
                               "ComboBox_CapacityMethod", "ComboBox_DiskSize", "Edit_ManualCapacitySectors",
                               "ComboBox_NPSS", "Button_LoadConfigFile"})
    EXPECT_FALSE(Ctl<QWidget>(disabled)->isEnabled()) << disabled;
  EXPECT_EQ(Ctl<QLineEdit>("EDT_SNStart")->text(), "AA000000000000000001");
  EXPECT_EQ(Ctl<QLineEdit>("EDT_SNEnd")->text(), "AA000000000000009999");
  EXPECT_EQ(Ctl<QLineEdit>("EDT_SNMask")->text(), "AA##################");
  EXPECT_EQ(Ctl<QLineEdit>("Edit_MaskStartPos")->text(), "0");
  EXPECT_EQ(Ctl<QLineEdit>("Edit_MaskEndPos")->text(), "0");
  EXPECT_EQ(Ctl<QLineEdit>("EDT_FixModeEraseCntTH")->text(), "578");
  // The captions are those set at creation and don't follow the slider yet: it stands at 0 while
  // the label reads 100%. Showing a record replaces them, and position 0 then reads "  0 %".
  EXPECT_EQ(Ctl<QLabel>("Label_CCRangeByPercent")->text(), "100%");
  EXPECT_EQ(Ctl<QLabel>("Label_CCRangeByMB")->text(), "1000 MB");
  EXPECT_EQ(Ctl<QSlider>("TrackBar_CCRangeByPercent")->value(), 0);
  EXPECT_TRUE(Ctl<QRadioButton>("RB_exFAT")->isChecked());
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_PCIeSpeed")->currentIndex(), 2);
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_FormFactor")->currentText(), "M.2");
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_DiskSize")->count(), 1);
}

TEST_F(PageTest, TheWindowsButtonsGoToTheHostAndWithoutOneSayNoWindowDoesThem) {
  TestWindow& w = Open();
  // A disabled button ignores mouse clicks, so both are enabled by hand to test where the click
  // goes, apart from any lock.
  for (const char* name : {"Button_GenLinuxFile", "BTN_FormatDisk"}) Ctl<QPushButton>(name)->setEnabled(true);
  QTest::mouseClick(Ctl<QPushButton>("Button_GenLinuxFile"), Qt::LeftButton);
  QTest::mouseClick(Ctl<QPushButton>("BTN_FormatDisk"), Qt::LeftButton);
  EXPECT_EQ(w.hostButtons, (std::vector<std::string>{"Button_GenLinuxFile", "BTN_FormatDisk"}));
  EXPECT_TRUE(Messages().empty());

  // Without a host the click must neither crash nor pass silently: each button reports its own
  // message, and the old host's list stays at two entries.
  Page().SetHost(nullptr);
  QTest::mouseClick(Ctl<QPushButton>("Button_GenLinuxFile"), Qt::LeftButton);
  QTest::mouseClick(Ctl<QPushButton>("BTN_FormatDisk"), Qt::LeftButton);
  EXPECT_EQ(w.hostButtons.size(), 2u);
  const std::vector<platform::MessageRecord> shown = Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Gen Linux Bin is not available: no main window hosts the parameter page");
  EXPECT_EQ(shown[1].text, "Format Disk is not available: no main window hosts the parameter page");
}

// Reading stops at the first character that is no digit, so 12a gives 12. Text that doesn't start
// with a digit gives -1, and a minus sign counts as such, so -5 also ends as -1. Four digits are
// kept at most: 123456 is stored as 1234.
TEST_F(PageTest, EraseCountThresholdParsesLeadingDigitsAndGivesMinusOneForNoNumber) {
  Open();
  struct Case {
    const char* text;
    std::int32_t value;
  };
  for (const Case& c : {Case{"578", 578}, Case{"12a", 12}, Case{"a12", -1}, Case{"", -1}, Case{"-5", -1},
                        Case{"123456", 1234}}) {
    Ctl<QLineEdit>("EDT_FixModeEraseCntTH")->setText(c.text);
    Page().UpdateParameterFromPageUI();
    EXPECT_EQ(record_.FixModeEraseCntTH, c.value) << "\"" << c.text << "\"";
  }
  ConfigRecord r = record_;
  // The -1 is shown as it is and not as an empty field. Read back, it starts with a minus sign and
  // gives -1 again, so the round trip is stable.
  r.FixModeEraseCntTH = -1;
  Show(r);
  EXPECT_EQ(Ctl<QLineEdit>("EDT_FixModeEraseCntTH")->text(), "-1");
}

// With default settings the switches are off. The page then stores fixed values instead of what it
// was shown, so a load and save on such a station changes these fields. The record starts with
// other values in each of them, which makes every replacement visible.
TEST_F(PageTest, GuardedFieldsFollowTheirSwitches) {
  Open();
  ConfigRecord r;
  r.ModifyISPCID = 0;
  r.DisableODT = 1;
  r.EnPreCR = 1;
  r.NPSS = 3;
  r.Security = 2;
  r.EnableAPSTA = 1;
  Show(r);
  EXPECT_TRUE(Ctl<QCheckBox>("CheckBox_DisableODT")->isChecked()) << "shown whatever the switch";
  Page().UpdateParameterFromPageUI();
  EXPECT_EQ(record_.ModifyISPCID, 1u) << "without ShowModifyISPCID the page stores 1";
  EXPECT_EQ(record_.DisableODT, 0u);
  EXPECT_EQ(record_.EnPreCR, 0u);
  EXPECT_EQ(record_.NPSS, 0);
  EXPECT_EQ(record_.Security, 0);
  EXPECT_EQ(record_.EnableAPSTA, 0u);
}

// The switch splits the fields into two groups: off, the page writes the two SMART temperature
// fields and leaves the others in the record; on, it is the other way round. Fields left out keep
// the value they had, they are not reset.
TEST_F(PageTest, TaviskDecidesWhichOfTheSmartAndTaviskFieldsAreCopied) {
  for (std::uint32_t tavisk : {0u, 1u}) {
    // The settings are reset and the page rebuilt in each pass, because its lists are filled for
    // the settings at creation.
    settings_ = SystemIni{};
    settings_.Tavisk = tavisk;
    Open();
    ConfigRecord r;
    r.SmartTemperatureOption = 2;
    r.SmartTemperatureValue = "77";
    r.WatchDog = 1;
    r.AsicShutdown = 5;
    Show(r);
    // The edits differ from the record just shown, so a field that is copied can be told from one
    // that is kept.
    Ctl<QComboBox>("ComboBox_SmartTemperature")->setCurrentIndex(1);
    Ctl<QLineEdit>("Edit_SmartTemperatureValue")->setText("33");
    Ctl<QCheckBox>("CheckBox_ReadScrub")->setChecked(true);
    // With Tavisk off this list is empty and index 9 selects nothing. The stored 5 survives
    // because the page doesn't copy the field at all.
    Ctl<QComboBox>("ComboBox_ASIC_Level_SD")->setCurrentIndex(9);
    Page().UpdateParameterFromPageUI();
    if (tavisk != 0) {
      EXPECT_EQ(record_.SmartTemperatureOption, 2) << "kept while Tavisk is set";
      EXPECT_EQ(record_.SmartTemperatureValue, "77");
      EXPECT_EQ(record_.WatchDog, 1u);
      EXPECT_EQ(record_.ReadScrub, 1u);
      EXPECT_EQ(record_.AsicShutdown, 9);
    } else {
      EXPECT_EQ(record_.SmartTemperatureOption, 1);
      EXPECT_EQ(record_.SmartTemperatureValue, "33");
      EXPECT_EQ(record_.ReadScrub, 0u) << "unchanged while Tavisk is off";
      EXPECT_EQ(record_.AsicShutdown, 5);
    }
  }
}

// The same choice fills two fields: SNLEN keeps the zero-based position, 5 for the sixth entry,
// and SerialLength the number of characters, 15.
TEST_F(PageTest, SerialLengthEntrySixStoresFifteen) {
  Open();
  Show(ConfigRecord{});
  Ctl<QComboBox>("ComboBox_SNLength")->setCurrentIndex(5);
  Page().UpdateParameterFromPageUI();
  EXPECT_EQ(record_.SNLEN, 5);
  EXPECT_EQ(record_.SerialLength, 15);
}

// The short list has positions 0 to 2, so a stored 10 selects nothing. Saving in that state
// overwrites the 10 with -1, so the size is lost from the record.
TEST_F(PageTest, DiskSizeOutsideTheShortIdemaListShowsNothingAndSavesMinusOne) {
  Open();
  ConfigRecord r;
  r.CapacityMethod = 1;
  r.DiskSizeIndex = 10;
  Show(r);
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_DiskSize")->count(), 3) << "without ShowMoreIDEMA";
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_DiskSize")->currentIndex(), -1);
  Page().UpdateParameterFromPageUI();
  EXPECT_EQ(record_.DiskSizeIndex, -1);

  settings_.ShowMoreIDEMA = 1;
  Open();
  // The local record still holds 10, although record_ was changed to -1 above. In the longer list
  // position 10 exists and names 120GB.
  Show(r);
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_DiskSize")->currentText(), "120GB");
}

// Percent is held to 0 to 100 and MB to 0 to 1000, so 150 becomes 100 and -3 becomes 0. The held
// value is what gets saved, not the one loaded. The percent label pads its number to three places;
// the MB label doesn't.
TEST_F(PageTest, TrackBarsHoldTheirRangesAndLabelTheirPositions) {
  Open();
  struct Case {
    std::int32_t percent;
    std::int32_t mb;
    std::int32_t storedPercent;
    std::int32_t storedMb;
    const char* percentLabel;
    const char* mbLabel;
  };
  for (const Case& c : {Case{7, 1000, 7, 1000, "  7 %", "1000 MB"}, Case{150, 2000, 100, 1000, "100 %", "1000 MB"},
                        Case{-3, -1, 0, 0, "  0 %", "0 MB"}, Case{25, 50, 25, 50, " 25 %", "50 MB"}}) {
    ConfigRecord r;
    r.Percentage = c.percent;
    r.MB = c.mb;
    Show(r);
    EXPECT_EQ(Ctl<QLabel>("Label_CCRangeByPercent")->text().toStdString(), c.percentLabel);
    EXPECT_EQ(Ctl<QLabel>("Label_CCRangeByMB")->text().toStdString(), c.mbLabel);
    Page().UpdateParameterFromPageUI();
    EXPECT_EQ(record_.Percentage, c.storedPercent);
    EXPECT_EQ(record_.MB, c.storedMb);
  }
}

// Values with no button of their own fall back to exFAT and are saved as 2, so 7 and -1 don't come
// back as they were loaded.
TEST_F(PageTest, FormatFileSystemOtherThanZeroOrOneIsExFat) {
  Open();
  struct Case {
    std::int8_t stored;
    const char* shown;
    std::int8_t saved;
  };
  for (const Case& c : {Case{0, "RB_FAT32", 0}, Case{1, "RB_NTFS", 1}, Case{7, "RB_exFAT", 2}, Case{-1, "RB_exFAT", 2}}) {
    ConfigRecord r;
    r.FormatFS = c.stored;
    r.FormatSet = 1;
    Show(r);
    // The cast makes a failure print a number, since std::int8_t is streamed as a character.
    EXPECT_TRUE(Ctl<QRadioButton>(c.shown)->isChecked()) << int{c.stored};
    Page().UpdateParameterFromPageUI();
    EXPECT_EQ(record_.FormatFS, c.saved);
  }
}

// Ticking or unticking the SPI box changes two other boxes, also when a load does it rather than
// the operator. The order of the two records matters: the second one triggers the rule because the
// first left the box ticked.
TEST_F(PageTest, OnlyDownloadSpiRuleRunsWhenTheNextConfigurationUnticksIt) {
  settings_.ShowDownloadSPI = 1;
  Open();
  ConfigRecord spi;
  spi.DownloadSPI = 1;
  spi.DoPretest = 1;
  spi.ProgramISP = 1;
  Show(spi);
  // The record asks for both steps, but the SPI rule wins over the values just loaded.
  EXPECT_FALSE(Ctl<QCheckBox>("CB_DoPretest")->isChecked());
  EXPECT_FALSE(Ctl<QCheckBox>("CB_ProgramIsp")->isChecked());
  Show(ConfigRecord{});
  EXPECT_TRUE(Ctl<QCheckBox>("CB_DoPretest")->isChecked()) << "unticking Only Download SPI ticks Pretest";
  EXPECT_TRUE(Ctl<QCheckBox>("CB_ProgramIsp")->isChecked());
}

// The switch changes the page in three ways: the length of the level lists, the captions and the
// label positions. The ASIC list stays empty without it.
TEST_F(PageTest, TaviskListsCaptionsAndPositions) {
  Open();
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_MT1")->count(), 61);
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_MT1")->x(), 380);
  EXPECT_EQ(Ctl<QLabel>("Label_MT2")->text(), "MT2");
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_ASIC_Level_SD")->count(), 0);

  // The switch is set before a second Open, as the lists and captions are settled when the page is
  // built.
  settings_.Tavisk = 1;
  Open();
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_MT2")->count(), 86);
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_MT3")->count(), 76);
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_ASIC_Level_SD")->count(), 86);
  const char* const captions[][2] = {{"Label_MT1", "Nand Lvl 3"}, {"Label_MT2", "Nand Lvl SD"}, {"Label_MT3", "ASIC Lvl 3"}};
  for (const auto& c : captions) {
    EXPECT_EQ(Ctl<QLabel>(c[0])->text(), c[1]);
    EXPECT_EQ(Ctl<QLabel>(c[0])->x(), 320);
  }
}

TEST_F(PageTest, ProductionModeOffersOnePretestOptionAndKeepsItLocked) {
  settings_.EnProductionMode = 1;
  Open();
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_PretestOption")->count(), 1);
  Show(ConfigRecord{});
  Page().ParameterItemEnableOrNot(true);
  // Unlocking the page leaves this box disabled, while the pretest tick box next checked does
  // open, so the restriction is on the option and not on the page.
  EXPECT_FALSE(Ctl<QComboBox>("ComboBox_PretestOption")->isEnabled());
  EXPECT_TRUE(Ctl<QCheckBox>("CB_DoPretest")->isEnabled());
}

// The keys walk the method list from IDEMA at 1 to Manual at 2 and Manual IDEMA at 3, then back.
// Each stop decides which input is open, and the unit label follows.
TEST_F(PageTest, CapacityMethodChoiceRefillsTheSizesAndSwitchesTheInput) {
  Open();
  ConfigRecord r;
  r.CapacityMethod = 1;
  r.DiskSizeIndex = 2;
  Show(r);
  Page().ParameterItemEnableOrNot(true);
  EXPECT_TRUE(Ctl<QComboBox>("ComboBox_DiskSize")->isEnabled());
  EXPECT_FALSE(Ctl<QLineEdit>("Edit_ManualCapacitySectors")->isEnabled());

  QComboBox* method = Ctl<QComboBox>("ComboBox_CapacityMethod");
  method->setFocus();
  // A key press makes the combo box emit its activated signal, as an operator's choice does;
  // setCurrentIndex would not.
  QTest::keyClick(method, Qt::Key_Down);  // "Manual"
  EXPECT_EQ(method->currentIndex(), 2);
  EXPECT_FALSE(Ctl<QComboBox>("ComboBox_DiskSize")->isEnabled());
  EXPECT_TRUE(Ctl<QLineEdit>("Edit_ManualCapacitySectors")->isEnabled());
  EXPECT_EQ(Ctl<QLabel>("Label_Sectors")->text(), "sectors");
  QTest::keyClick(method, Qt::Key_Down);  // "Manual IDEMA"
  EXPECT_EQ(Ctl<QLabel>("Label_Sectors")->text(), "GB");
  QTest::keyClick(method, Qt::Key_Up);
  QTest::keyClick(method, Qt::Key_Up);  // "IDEMA"
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_DiskSize")->count(), 3);
  // Coming back refills the list, which by itself would lose the selection. The stored index 2 is
  // applied again and picks the third of the three sizes.
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_DiskSize")->currentText(), "480GB") << "the stored size comes back";
  EXPECT_TRUE(Ctl<QComboBox>("ComboBox_DiskSize")->isEnabled());
}

// Without the switch the list ends at index 3, so the stored method 4 selects nothing and the size
// box falls back to Auto. With it, 4 is the SLC entry and brings its own four sizes.
TEST_F(PageTest, SlcModeIsOfferedOnlyWithItsSwitch) {
  Open();
  ConfigRecord r;
  r.CapacityMethod = 4;
  Show(r);
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_CapacityMethod")->currentIndex(), -1);
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_DiskSize")->currentText(), "Auto");
  settings_.ShowSLCModeSize = 1;
  Open();
  Show(r);
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_CapacityMethod")->currentText(), "SLC Mode");
  EXPECT_EQ(Ctl<QComboBox>("ComboBox_DiskSize")->count(), 4);
}

// The switches of the production line the Production.ini fixture comes from.
void LineSettings(SystemIni& s) {
  // The switches decide which fields the page carries through. Without ShowModifyISPCID, for
  // instance, it would store 1 whatever the file says, and the byte comparison could fail.
  s.FWAuthentication = 1;
  s.ShowScanBadCount = 1;
  s.EnCheckProgTime = 1;
  s.ShowSmartTemperature = 1;
  s.ShowModifyISPCID = 1;
  s.ShowEnableAPSTA = 1;
}

TEST_F(PageTest, RoundTripThroughARealConfigurationChangesNoByte) {
  // Set before Open, since the page is built for the settings it finds.
  LineSettings(settings_);
  const std::filesystem::path file = platform::ProgramFolder() / "Config" / "Production.ini";
  std::string original = ReadFileBytes(std::filesystem::path(VORLANE_SOURCE_DIR) / "tests/config/fixtures/Production.ini");
  // On a station with EnCheckProgTime the write-performance box follows "Do RDT", which
  // this configuration leaves off: the line as the page keeps it.
  const std::string kept = "\r\nTestWritePerformance=0\r\n";
  // The line break in front ties the match to the start of a line, so a longer key with the same
  // ending isn't hit.
  const std::size_t at = original.find("\r\nTestWritePerformance=1\r\n");
  ASSERT_NE(at, std::string::npos);
  // Both texts have the same length, as just one digit differs, so the size of the new text also
  // covers the old one. The assertion above comes first because replace throws when the position
  // is npos.
  original.replace(at, kept.size(), kept);
  WriteFileBytes(file, original);
  TestWindow& w = Open();
  w.list.LoadConfigList();
  w.UpdateParameterPageUI();
  w.LockParameterPage();
  // The copy is taken after loading and showing, and before the page is read back, so the later
  // comparisons measure the page and the save.
  const ConfigRecord loaded = record_;
  EXPECT_EQ(Ctl<QComboBox>("CMB_FlashList")->currentText(), "B27B-512G-TLC");
  EXPECT_EQ(Ctl<QLineEdit>("EDT_SNStart")->text(), "VL2405000000000123");

  // Save: page to record, check, file written, reloaded and shown again.
  Page().ParameterItemEnableOrNot(true);
  Ctl<QPushButton>("BTN_ConfigSave")->click();
  // The text after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(Messages().empty()) << Messages().front().text;
  EXPECT_EQ(ReadFileBytes(file), original) << "page -> record -> file changes no byte";
  EXPECT_FALSE(Page().Unlocked()) << "a save locks the page";
  EXPECT_EQ(record_, loaded) << "file -> record -> page -> record gives the record back";
  // Reads the page once more after the reload, to show that the controls hold the whole record and
  // not just that the file does.
  Page().UpdateParameterFromPageUI();
  EXPECT_EQ(record_, loaded);
}

}  // namespace
}  // namespace vorlane::config::test
