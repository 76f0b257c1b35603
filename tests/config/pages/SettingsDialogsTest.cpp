// The RDT, VDT and manual-driving dialogs on real configuration files: what a show
// reads, what Save writes (byte for byte) and stores, and what Cancel leaves.
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include "SettingsDialogsTestSupport.h"
#include "config/pages/ManualDrivingDialog.h"
#include "config/pages/RDTSettingDialog.h"
#include "config/pages/VDTSettingDialog.h"

namespace vorlane::config::test {
namespace {

using RDTSettingTest = SettingsDialogTest;
using VDTSettingTest = SettingsDialogTest;
using ManualDrivingTest = SettingsDialogTest;

// Builds station settings that differ only in the two switches of the RDT dialog. The first brings
// up the debug group with the block count, the second the box that disables thermal throttling.
// With a switch off, Save leaves the matching keys and record fields alone.
SystemIni RdtSwitches(bool debug, bool thermal) {
  SystemIni s;
  s.ShowRDTDebugSetting = debug ? 1 : 0;
  s.ShowRDTDisableThermalThrottle = thermal ? 1 : 0;
  return s;
}

// ---------------------------------------------------------------- RDT

TEST_F(RDTSettingTest, AFileWithoutRdtKeysShowsTheDefaults) {
  WriteIni("[TESTPROCEDURE]\r\nFlashPartNum=X\r\n");
  const SystemIni settings = RdtSwitches(true, true);
  ConfigRecord record;
  // The dialog receives a function instead of a fixed name, and from that name it derives the path
  // of the configuration file it works on.
  TFM_RDTSetting dialog(settings, record, [this] { return Name(); });
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "RDT Setting");
  EXPECT_EQ(dialog.ConfigIniPath(), Ini());
  EXPECT_EQ(Shown(dialog, "ComboBox_RDTReferenceMode"), "0. Ref Total Bad");
  EXPECT_EQ(Shown(dialog, "ComboBox_RDTSLCLoop"), "2");
  EXPECT_EQ(Shown(dialog, "ComboBox_RDTTLCLoop"), "2");
  EXPECT_EQ(Shown(dialog, "ComboBox_RDT_SLC_ECCTH"), "30 bits");
  EXPECT_EQ(Shown(dialog, "ComboBox_RDT_TLC_ECCTH"), "100 bits");
  EXPECT_TRUE(Control<QRadioButton>(dialog, "RadioGroup_RDTReadWriteSeq_0")->isChecked());
  EXPECT_EQ(Control<QRadioButton>(dialog, "RadioGroup_RDTReadWriteSeq_1")->text(), "Write All Block then Read");
  for (const char* box : {"CheckBox_RDTErase", "CheckBox_RDTProgram", "CheckBox_RDTRead"})
    EXPECT_TRUE(Control<QCheckBox>(dialog, box)->isChecked()) << box;
  for (const char* list : {"ComboBox_RDTTemperatureTH", "ComboBox_RDTTotalFailTH", "ComboBox_RDTEraseFailTH",
                           "ComboBox_RDTProgramFailTH", "ComboBox_RDTReadFailTH"})
    EXPECT_EQ(Shown(dialog, list), "Don't Care") << list;
  EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_RDTTestBlockCount")->text(), "0");

  // The lists and their last entries are part of the configuration format.
  const std::pair<const char*, std::pair<int, const char*>> lists[] = {
      {"ComboBox_RDTReferenceMode", {2, "1. No Ref Mode"}}, {"ComboBox_RDTSLCLoop", {128, "127"}},
      {"ComboBox_RDTTLCLoop", {128, "127"}},                {"ComboBox_RDT_SLC_ECCTH", {67, "66 bits"}},
      {"ComboBox_RDT_TLC_ECCTH", {131, "130 bits"}},        {"ComboBox_RDTTemperatureTH", {101, "100 'C"}},
      {"ComboBox_RDTTotalFailTH", {256, "255 Counts"}},     {"ComboBox_RDTReadFailTH", {256, "255 Counts"}},
  };
  // The file stores positions, not texts. Checking the count and the last text together shows that
  // nothing is shifted: 128 entries ending in 127 mean that position and number agree. An entry
  // added or removed in the middle would change the meaning of saved files.
  for (const auto& [list, last] : lists) {
    QComboBox* box = Control<QComboBox>(dialog, list);
    EXPECT_EQ(box->count(), last.first) << list;
    EXPECT_EQ(box->itemText(box->count() - 1).toStdString(), last.second) << list;
  }
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(RDTSettingTest, SaveWritesEveryKeyInOrderAndStoresTheRecord) {
  // The section starts with four keys in an order of its own, followed by a blank line and another
  // section. This lets the byte comparison below show both how keys are replaced and where new
  // ones go.
  WriteIni("; line settings\r\n[TESTPROCEDURE]\r\nFlashPartNum=X\r\n\r\n[RDT]\r\nSLCLoop=5\r\nRead=1\r\nProgram=0\r\n"
           "TestBlockCnt=77\r\n\r\n[CID]\r\nIEEE=000000\r\n");
  const SystemIni settings = RdtSwitches(true, true);
  ConfigRecord record;
  // A field the dialog does not own, set so that the test can see that storing leaves the rest of
  // the record alone.
  record.FlashPartNum = "kept";
  TFM_RDTSetting dialog(settings, record, [this] { return Name(); });
  dialog.show();
  EXPECT_EQ(Shown(dialog, "ComboBox_RDTSLCLoop"), "5");
  // Program=0 with Read=1: Read shows unticked and cannot be ticked.
  EXPECT_FALSE(Control<QCheckBox>(dialog, "CheckBox_RDTProgram")->isChecked());
  EXPECT_FALSE(Control<QCheckBox>(dialog, "CheckBox_RDTRead")->isChecked());
  EXPECT_FALSE(Control<QCheckBox>(dialog, "CheckBox_RDTRead")->isEnabled());

  Control<QComboBox>(dialog, "ComboBox_RDTTLCLoop")->setCurrentIndex(3);
  Control<QComboBox>(dialog, "ComboBox_RDTReadFailTH")->setCurrentIndex(255);
  Tick(dialog, "RadioGroup_RDTReadWriteSeq_1");
  // Erase starts ticked by default, so this turns it off and Erase=0 is expected. The throttle box
  // starts unticked and is turned on by the same kind of click.
  Tick(dialog, "CheckBox_RDTErase");
  Tick(dialog, "CheckBox_DisableRDTThermalThrottle");
  QLineEdit* count = Control<QLineEdit>(dialog, "Edit_RDTTestBlockCount");
  count->clear();
  // Nine digits are typed among the other characters, so both the filter and the limit are at
  // work.
  QTest::keyClicks(count, "9a9-99.99999");  // digits only, five of them
  EXPECT_EQ(count->text(), "99999");
  Click(dialog, "Button_SaveRDTSetting");

  EXPECT_FALSE(dialog.isVisible());
  // Keys already present keep their place and get new values. Missing keys are added behind them
  // in the dialog's order, from RefMode to DisableThermalThrottle, ahead of the blank line that
  // ends the section. The comment line and the neighbouring sections stay as they were.
  EXPECT_EQ(IniBytes(),
            "; line settings\r\n[TESTPROCEDURE]\r\nFlashPartNum=X\r\n\r\n[RDT]\r\nSLCLoop=5\r\nRead=0\r\nProgram=0\r\n"
            "TestBlockCnt=99999\r\nRefMode=0\r\nTLCLoop=3\r\nSLCECCBitTH=30\r\nTLCECCBitTH=100\r\nReadWriteSeq=1\r\n"
            "Erase=0\r\nTemperatureTH=0\r\nTotalFailTH=0\r\nEraseFailTH=0\r\nProgramFailTH=0\r\nReadFailTH=255\r\n"
            "DisableThermalThrottle=1\r\n\r\n[CID]\r\nIEEE=000000\r\n");
  EXPECT_EQ(record.SLCLoop, 5);
  EXPECT_EQ(record.TLCLoop, 3);
  EXPECT_EQ(record.SLCECCBitTH, 30);
  EXPECT_EQ(record.TLCECCBitTH, 100);
  EXPECT_EQ(record.ReadWriteSeq, 1);
  EXPECT_EQ(record.Erase, 0u);
  EXPECT_EQ(record.Program, 0u);
  // The file said Read=1, but with Program off the box was shown unticked, and Save stores what is
  // shown.
  EXPECT_EQ(record.Read, 0u);
  EXPECT_EQ(record.ReadFailTH, 255);
  EXPECT_EQ(record.DisableThermalThrottle, 1u);
  EXPECT_EQ(record.TestBlockCnt, "99999");
  EXPECT_EQ(record.FlashPartNum, "kept");
  EXPECT_TRUE(messages.Messages().empty());
}

// A position read from the file is checked against the list before it is used. One outside it
// leaves the list without a selection and is saved as -1, not clamped to the nearest entry. The
// loop list ends at 127, so 200 and -2 both give -1.
TEST_F(RDTSettingTest, IndexesOutsideTheListsAreNeverUsedAsPositions) {
  struct Case {
    const char* keys;
    const char* list;  // nullptr: the radio group
    int shown;
    const char* written;
  };
  // The rows cover both sides of the limits: 101 is one past the temperature list, while 130 is
  // the last ECC entry and is kept. A hexadecimal number is understood and written back in
  // decimal. The radio pair behaves differently from the lists: 5 selects the last button, and a
  // negative value selects none.
  const Case cases[] = {
      {"SLCLoop=200", "ComboBox_RDTSLCLoop", -1, "SLCLoop=-1"},
      {"SLCLoop=-2", "ComboBox_RDTSLCLoop", -1, "SLCLoop=-1"},
      {"TemperatureTH=101", "ComboBox_RDTTemperatureTH", -1, "TemperatureTH=-1"},
      {"TLCECCBitTH=130", "ComboBox_RDT_TLC_ECCTH", 130, "TLCECCBitTH=130"},
      {"TLCECCBitTH=abc", "ComboBox_RDT_TLC_ECCTH", 100, "TLCECCBitTH=100"},  // no number: the default
      {"RefMode=0x1", "ComboBox_RDTReferenceMode", 1, "RefMode=1"},
      {"ReadWriteSeq=5", nullptr, 1, "ReadWriteSeq=1"},
      {"ReadWriteSeq=-3", nullptr, -1, "ReadWriteSeq=-1"},
  };
  const SystemIni settings = RdtSwitches(false, false);
  for (const Case& c : cases) {
    // Each row starts from a new file, record and dialog, so a value saved by one row cannot turn
    // up in the next.
    WriteIni(std::string("[RDT]\r\n") + c.keys + "\r\n");
    ConfigRecord record;
    TFM_RDTSetting dialog(settings, record, [this] { return Name(); });
    dialog.show();
    if (c.list != nullptr) {
      EXPECT_EQ(Position(dialog, c.list), c.shown) << c.keys;
    } else {
      const bool first = Control<QRadioButton>(dialog, "RadioGroup_RDTReadWriteSeq_0")->isChecked();
      const bool second = Control<QRadioButton>(dialog, "RadioGroup_RDTReadWriteSeq_1")->isChecked();
      // Turns the two buttons into one position, with -1 when neither is chosen, so it compares
      // with the table like a list position.
      EXPECT_EQ(first ? 0 : second ? 1 : -1, c.shown) << c.keys;
    }
    Click(dialog, "Button_SaveRDTSetting");
    // The line end is part of the search, so a value that merely starts with the expected digits
    // does not match.
    EXPECT_NE(IniBytes().find(std::string(c.written) + "\r\n"), std::string::npos) << c.keys << "\n" << IniBytes();
  }
}

// The lists accept typed text, which Save looks up among the entries. 17 is found at position 17,
// whereas 17 bytes matches nothing, as the entries read in bits, and is stored as -1.
TEST_F(RDTSettingTest, TypedTextSavesThePositionOfTheEntryItNames) {
  WriteIni("");
  const SystemIni settings = RdtSwitches(false, false);
  ConfigRecord record;
  TFM_RDTSetting dialog(settings, record, [this] { return Name(); });
  dialog.show();
  QComboBox* loop = Control<QComboBox>(dialog, "ComboBox_RDTSLCLoop");
  QComboBox* ecc = Control<QComboBox>(dialog, "ComboBox_RDT_SLC_ECCTH");
  // Selecting the old text first makes the typing replace it; otherwise the digits would be added
  // to the default.
  loop->lineEdit()->selectAll();
  QTest::keyClicks(loop->lineEdit(), "17");
  ecc->lineEdit()->selectAll();
  QTest::keyClicks(ecc->lineEdit(), "17 bytes");
  Click(dialog, "Button_SaveRDTSetting");
  EXPECT_EQ(record.SLCLoop, 17);
  EXPECT_EQ(record.SLCECCBitTH, -1);
}

// A hidden control must not write its state back, as that would overwrite values the operator
// could not see.
TEST_F(RDTSettingTest, SwitchedOffControlsAreHiddenAndTheirKeysUntouched) {
  WriteIni("[RDT]\r\nTestBlockCnt=12345678\r\nDisableThermalThrottle=1\r\nEnableKXBIST=1\r\n");
  const SystemIni settings = RdtSwitches(false, false);
  ConfigRecord record;
  // The record deliberately differs from the file here, so copying in either direction would be
  // noticed.
  record.TestBlockCnt = "42";
  record.DisableThermalThrottle = 1;
  TFM_RDTSetting dialog(settings, record, [this] { return Name(); });
  dialog.show();
  EXPECT_FALSE(Control<QGroupBox>(dialog, "GroupBox_RDTDebugOption")->isVisible());
  EXPECT_FALSE(Control<QCheckBox>(dialog, "CheckBox_DisableRDTThermalThrottle")->isVisible());
  EXPECT_FALSE(Control<QCheckBox>(dialog, "CheckBox_EnableKXBist")->isVisible());
  Click(dialog, "Button_SaveRDTSetting");
  const std::string bytes = IniBytes();
  // The three lines are searched as one piece, which also shows that the keys Save adds were not
  // put between them.
  EXPECT_NE(bytes.find("TestBlockCnt=12345678\r\nDisableThermalThrottle=1\r\nEnableKXBIST=1\r\n"), std::string::npos);
  EXPECT_EQ(record.TestBlockCnt, "42");
  EXPECT_EQ(record.DisableThermalThrottle, 1u);
}

// Three limits meet here. The file's nine digits are shown whole, typing is held to five digits,
// and the record keeps seven characters of the eight that are written to the file.
TEST_F(RDTSettingTest, ALongerBlockCountFromTheFileIsWrittenWholeAndKeptAsTheRecordHoldsIt) {
  WriteIni("[RDT]\r\nTestBlockCnt=123456789\r\n");
  const SystemIni settings = RdtSwitches(true, false);
  ConfigRecord record;
  TFM_RDTSetting dialog(settings, record, [this] { return Name(); });
  dialog.show();
  QLineEdit* count = Control<QLineEdit>(dialog, "Edit_RDTTestBlockCount");
  EXPECT_EQ(count->text(), "123456789");
  QTest::keyClick(count, Qt::Key_End);
  QTest::keyClick(count, Qt::Key_Backspace);  // shortening works though the text is over the limit
  // After the backspace eight digits are left, still more than five, so the further digit is
  // refused.
  QTest::keyClick(count, '7');                // typing does not
  EXPECT_EQ(count->text(), "12345678");
  Click(dialog, "Button_SaveRDTSetting");
  EXPECT_NE(IniBytes().find("TestBlockCnt=12345678\r\n"), std::string::npos);
  // The file gets 12345678, while the record keeps the first seven characters of it.
  EXPECT_EQ(record.TestBlockCnt, "1234567");
}

// Both ways of leaving without saving are tried on the same dialog object, each with a changed
// selection, so there would be something to write if either one saved.
TEST_F(RDTSettingTest, CancelAndTheCloseBoxWriteNothing) {
  WriteIni("[RDT]\r\nSLCLoop=5\r\n");
  const std::string before = IniBytes();
  const SystemIni settings = RdtSwitches(true, true);
  ConfigRecord record;
  TFM_RDTSetting dialog(settings, record, [this] { return Name(); });
  dialog.show();
  Control<QComboBox>(dialog, "ComboBox_RDTSLCLoop")->setCurrentIndex(9);
  Click(dialog, "Button_RDTCancel");
  EXPECT_FALSE(dialog.isVisible());
  // The same dialog is shown again on purpose: the abandoned position 9 must give way to the 5 in
  // the file.
  dialog.show();
  EXPECT_EQ(Shown(dialog, "ComboBox_RDTSLCLoop"), "5") << "every show reads the file again";
  Control<QComboBox>(dialog, "ComboBox_RDTSLCLoop")->setCurrentIndex(9);
  dialog.close();
  EXPECT_EQ(IniBytes(), before);
  EXPECT_EQ(record, ConfigRecord{});
}

// The write is made to fail after the dialog has loaded its values. The dialog then stays open
// with the operator's input, one error names the file, and the record is unchanged, so record and
// file do not drift apart.
TEST_F(RDTSettingTest, AFileThatCannotBeWrittenKeepsTheDialogOpenAndChangesNothing) {
  WriteIni("[RDT]\r\nSLCLoop=5\r\n");
  const SystemIni settings = RdtSwitches(false, false);
  ConfigRecord record;
  TFM_RDTSetting dialog(settings, record, [this] { return Name(); });
  dialog.show();
  // The file is replaced by a folder of the same name while the dialog is open.
  std::filesystem::remove(Ini());
  // A folder cannot be opened for writing as a file, which makes the save fail whatever rights the
  // test runs with.
  std::filesystem::create_directory(Ini());
  Click(dialog, "Button_SaveRDTSetting");
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].caption, "ERROR");
  EXPECT_NE(messages.Messages()[0].text.find(Ini().string()), std::string::npos) << messages.Messages()[0].text;
  EXPECT_EQ(record, ConfigRecord{});
  EXPECT_TRUE(std::filesystem::is_directory(Ini()));
}

// With an empty name the dialog still opens and shows its defaults, but Save is refused with a
// message. The dialog stays open, and not even the Config folder is created.
TEST_F(RDTSettingTest, WithoutASelectedConfigurationNothingIsWritten) {
  name.clear();
  const SystemIni settings = RdtSwitches(false, false);
  ConfigRecord record;
  TFM_RDTSetting dialog(settings, record, [this] { return Name(); });
  dialog.show();
  EXPECT_EQ(Shown(dialog, "ComboBox_RDTSLCLoop"), "2");
  Click(dialog, "Button_SaveRDTSetting");
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].text, "No configuration is selected; nothing is saved");
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "Config"));
}

// ---------------------------------------------------------------- VDT

TEST_F(VDTSettingTest, AFileWithoutVdtKeysShowsTheDefaultsAndSaveWritesThemInOrder) {
  WriteIni("[CID]\r\nIEEE=000000\r\n");
  ConfigRecord record;
  TFM_VDTSetting dialog(record, [this] { return Name(); });
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "VDT Setting");
  // A label treats a single ampersand as a shortcut mark, so the text holds two for the operator
  // to see one.
  EXPECT_EQ(Control<QCheckBox>(dialog, "CheckBox_EnableVDT27")->text(), "Enable VDT27 (Fsh2) && 23 (Fsh1))");
  EXPECT_TRUE(Control<QCheckBox>(dialog, "CheckBox_EnableVDT27")->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(dialog, "CheckBox_EnableVDT12")->isChecked());
  EXPECT_EQ(Shown(dialog, "ComboBox_VDT27"), "14. VRR=2.90/VFR=2.80");
  EXPECT_EQ(Shown(dialog, "ComboBox_VDT23"), "13. VRR=2.80/VFR=2.70");
  EXPECT_EQ(Shown(dialog, "ComboBox_VDT12"), "4.  VRR=1.20/VFR=1.15");
  Click(dialog, "Button_VDTSave");
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(IniBytes(),
            "[CID]\r\nIEEE=000000\r\nVDT27_23Enable=1\r\nVDT27Level=14\r\nVDT23Level=13\r\nVDT12Enable=1\r\n"
            "VDT12Level=4\r\n");
  EXPECT_EQ(record.VDT27_23Enable, 1u);
  EXPECT_EQ(record.VDT27Level, 14);
  EXPECT_EQ(record.VDT23Level, 13);
  EXPECT_EQ(record.VDT12Enable, 1u);
  EXPECT_EQ(record.VDT12Level, 4);
}

TEST_F(VDTSettingTest, TheLevelListsHoldTheirSixteenVoltagePairs) {
  ASSERT_EQ(Vdt27LevelTexts().size(), 16u);
  ASSERT_EQ(Vdt12LevelTexts().size(), 16u);
  // Each level of this list adds 0.10 to both voltages, and VFR lies 0.10 below VRR. Level 9 is
  // therefore 1.50 + 0.90 = 2.40 and 2.30. One-digit numbers are followed by an extra blank so
  // that the voltages line up.
  EXPECT_EQ(Vdt27LevelTexts()[0], "0.  VRR=1.50/VFR=1.40");
  EXPECT_EQ(Vdt27LevelTexts()[9], "9.  VRR=2.40/VFR=2.30");
  EXPECT_EQ(Vdt27LevelTexts()[10], "10. VRR=2.50/VFR=2.40");
  EXPECT_EQ(Vdt27LevelTexts()[15], "15. VRR=3.00/VFR=2.90");
  // Here the step and the gap are 0.05: level 15 is 1.00 + 0.75 = 1.75 for VRR and 1.70 for VFR.
  EXPECT_EQ(Vdt12LevelTexts()[0], "0.  VRR=1.00/VFR=0.95");
  EXPECT_EQ(Vdt12LevelTexts()[9], "9.  VRR=1.45/VFR=1.40");
  EXPECT_EQ(Vdt12LevelTexts()[15], "15. VRR=1.75/VFR=1.70");
}

TEST_F(VDTSettingTest, DisabledListsKeepTheirLevelsAndTheEnableRulesFollowTheBoxes) {
  // Mixes a valid level under a switched-off box with two invalid ones. With sixteen entries the
  // last position is 15, so 16 is just outside the list and leaves it without a selection.
  WriteIni("[CID]\r\nVDT27_23Enable=0\r\nVDT27Level=3\r\nVDT23Level=16\r\nVDT12Enable=1\r\nVDT12Level=-1\r\n");
  ConfigRecord record;
  TFM_VDTSetting dialog(record, [this] { return Name(); });
  dialog.show();
  // One box governs both the 27 and the 23 list. Disabling them does not clear them, so the level
  // 3 is still there to be saved.
  EXPECT_FALSE(Control<QComboBox>(dialog, "ComboBox_VDT27")->isEnabled());
  EXPECT_FALSE(Control<QComboBox>(dialog, "ComboBox_VDT23")->isEnabled());
  EXPECT_TRUE(Control<QComboBox>(dialog, "ComboBox_VDT12")->isEnabled());
  EXPECT_EQ(Position(dialog, "ComboBox_VDT27"), 3);
  EXPECT_EQ(Position(dialog, "ComboBox_VDT23"), -1);
  EXPECT_EQ(Position(dialog, "ComboBox_VDT12"), -1);

  // The box was loaded as ticked, so the first click turns it off and the second turns it on
  // again. The list follows both times.
  Tick(dialog, "CheckBox_EnableVDT12");
  EXPECT_FALSE(Control<QComboBox>(dialog, "ComboBox_VDT12")->isEnabled());
  Tick(dialog, "CheckBox_EnableVDT12");
  EXPECT_TRUE(Control<QComboBox>(dialog, "ComboBox_VDT12")->isEnabled());

  Click(dialog, "Button_VDTSave");
  // The valid level of the disabled list returns unchanged, and the 16 has become -1. The other
  // out-of-range value was -1 already.
  EXPECT_EQ(IniBytes(), "[CID]\r\nVDT27_23Enable=0\r\nVDT27Level=3\r\nVDT23Level=-1\r\nVDT12Enable=1\r\nVDT12Level=-1\r\n");
  EXPECT_EQ(record.VDT27_23Enable, 0u);
  EXPECT_EQ(record.VDT23Level, -1);
  EXPECT_EQ(record.VDT12Level, -1);
}

TEST_F(VDTSettingTest, CancelWritesNothing) {
  WriteIni("[CID]\r\nVDT12Level=2\r\n");
  ConfigRecord record;
  TFM_VDTSetting dialog(record, [this] { return Name(); });
  dialog.show();
  // Changes the selection first, so that a Cancel which saved would leave a trace in the file or
  // the record.
  Control<QComboBox>(dialog, "ComboBox_VDT12")->setCurrentIndex(7);
  Click(dialog, "Button_Cancel");
  EXPECT_EQ(IniBytes(), "[CID]\r\nVDT12Level=2\r\n");
  EXPECT_EQ(record, ConfigRecord{});
}

// ---------------------------------------------------------------- manual driving

TEST_F(ManualDrivingTest, AFileWithoutDrivingKeysShowsTheDialogDefaultsAndSaveWritesThem) {
  WriteIni("[TESTPROCEDURE]\r\nManualDriving=1\r\n");
  ConfigRecord record;
  TFM_ManualDriving dialog(record, [this] { return Name(); });
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Manual Driving");
  // The all-channels box is kept out of sight, yet its value is still saved as AllCH below.
  EXPECT_FALSE(Control<QCheckBox>(dialog, "CB_ManualDrivingAllCH")->isVisible());
  EXPECT_EQ(Shown(dialog, "ComboBox_FlashDriving"), "Under Driving");
  for (int c = 0; c < 4; ++c) {
    const std::string ch = std::to_string(c);
    // The control name is put together for each channel. The temporary string lives until the end
    // of the statement, long enough for the lookup.
    EXPECT_EQ(Shown(dialog, ("ComboBox_ControlIODrivingCH" + ch).c_str()), "0x77");
    EXPECT_EQ(Shown(dialog, ("ComboBox_DataDrivingCH" + ch).c_str()), "0x77");
    EXPECT_EQ(Shown(dialog, ("ComboBox_ControllerODTCH" + ch).c_str()), "0x0");
    EXPECT_EQ(Shown(dialog, ("ComboBox_SchmittWindowCH" + ch).c_str()), "0x1");
  }
  QComboBox* driving = Control<QComboBox>(dialog, "ComboBox_ControlIODrivingCH0");
  // Stops the test if the count is wrong, since the next line reads the entry at position 12, the
  // last of thirteen.
  ASSERT_EQ(driving->count(), 13);
  EXPECT_EQ(driving->itemText(12), "0xFF");
  EXPECT_EQ(Control<QComboBox>(dialog, "ComboBox_ControllerODTCH3")->itemText(15), "0xF");
  EXPECT_EQ(Control<QComboBox>(dialog, "ComboBox_SchmittWindowCH3")->count(), 4);
  EXPECT_EQ(Control<QComboBox>(dialog, "ComboBox_FlashDriving")->itemText(3), "Super Driving");

  Click(dialog, "Button_SaveManualDriving");
  EXPECT_FALSE(dialog.isVisible());
  // The keys are grouped by kind and then by channel, so the four channels of one kind stand
  // together. They follow the existing ManualDriving key, which keeps its value.
  EXPECT_EQ(IniBytes(),
            "[TESTPROCEDURE]\r\nManualDriving=1\r\nAllCH=0\r\nFlashDriving=0\r\n"
            "ControlIODrivingCH0=4\r\nControlIODrivingCH1=4\r\nControlIODrivingCH2=4\r\nControlIODrivingCH3=4\r\n"
            "DataDrivingCH0=4\r\nDataDrivingCH1=4\r\nDataDrivingCH2=4\r\nDataDrivingCH3=4\r\n"
            "ControllerODTCH0=0\r\nControllerODTCH1=0\r\nControllerODTCH2=0\r\nControllerODTCH3=0\r\n"
            "SchmittWindowCH0=1\r\nSchmittWindowCH1=1\r\nSchmittWindowCH2=1\r\nSchmittWindowCH3=1\r\n");
  EXPECT_EQ(record.FlashDriving, 0);
  EXPECT_EQ(record.ControlIODrivingCH, (std::array<std::int32_t, 4>{4, 4, 4, 4}));
  EXPECT_EQ(record.DataDrivingCH, (std::array<std::int32_t, 4>{4, 4, 4, 4}));
  EXPECT_EQ(record.ControllerODTCH, (std::array<std::int32_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(record.SchmittWindowCH, (std::array<std::int32_t, 4>{1, 1, 1, 1}));
}

TEST_F(ManualDrivingTest, AllChannelsPassesThroughAsOneAndAnIndexOutsideItsListSavesMinusOne) {
  // Covers one case of each sort: a flag above 1, a position one past a list of four, the last
  // valid position of a list of thirteen, and a value that is no number and falls back to the
  // default 0.
  WriteIni("[TESTPROCEDURE]\r\nAllCH=5\r\nSchmittWindowCH2=4\r\nDataDrivingCH1=12\r\nFlashDriving=x\r\n");
  ConfigRecord record;
  TFM_ManualDriving dialog(record, [this] { return Name(); });
  dialog.show();
  EXPECT_EQ(Position(dialog, "ComboBox_SchmittWindowCH2"), -1);
  EXPECT_EQ(Shown(dialog, "ComboBox_DataDrivingCH1"), "0xFF");
  EXPECT_EQ(Position(dialog, "ComboBox_FlashDriving"), 0);
  Control<QComboBox>(dialog, "ComboBox_ControllerODTCH3")->setCurrentIndex(9);
  Click(dialog, "Button_SaveManualDriving");
  const std::string bytes = IniBytes();
  for (const char* line : {"AllCH=1\r\n", "SchmittWindowCH2=-1\r\n", "DataDrivingCH1=12\r\n", "FlashDriving=0\r\n",
                           "ControllerODTCH3=9\r\n"})
    EXPECT_NE(bytes.find(line), std::string::npos) << line << bytes;
  // The flag comes from the file through a box the operator cannot see. Any tick state is saved as
  // 0 or 1, so the 5 comes out as 1.
  EXPECT_EQ(record.AllCH, 1u);
  EXPECT_EQ(record.SchmittWindowCH[2], -1);
  EXPECT_EQ(record.ControllerODTCH[3], 9);
}

}  // namespace
}  // namespace vorlane::config::test
