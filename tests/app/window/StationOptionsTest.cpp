// The station options of System.ini applied to the window at start, and the
// configuration taken from another folder.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/window/WindowStation.h"
#include "config/SystemIni.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "sim/station/SimEvent.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using StationOptionsTest = WindowStationTest;

// Opens the file again on each call, so a check sees what is stored in it and not the record held
// in memory. An absent key gives "<missing>", which can't be mistaken for a stored "0" or "1".
std::string Key(const fs::path& file, const char* section, const char* key) {
  return platform::IniFile(file).ReadString(section, key, "<missing>");
}

TEST_F(StationOptionsTest, TheForcedCutOffTimeHasAFloorByMode) {
  struct Case {
    bool oneButton;
    int value;
    int expected;
  };
  // The fallback is not always the limit itself. With QuendrixMPMode=1 the values from 30 up are
  // kept, yet 29 becomes 40 and 0 becomes 60. With QuendrixMPMode=0 the limit is 40: 39 and -5
  // become 40, while 0 becomes 160.
  const Case cases[] = {{true, 0, 60},  {true, 29, 40},  {true, 30, 30},  {true, 39, 39}, {true, 45, 45},
                        {false, 0, 160}, {false, 39, 40}, {false, 40, 40}, {false, -5, 40}};
  for (const Case& c : cases) {
    Build(kPlainStation);
    WriteSystemIni(platform::Format("[OPTION]\r\nForceCutOffTimeOut=%d\r\nQuendrixMPMode=%d\r\n", c.value, c.oneButton));
    TMainForm& form = Open({}, false);
    EXPECT_EQ(config::SystemIniRecord().ForceCutOffTimeOut, c.expected) << c.value;
    EXPECT_EQ(Control<QPushButton>("Button_OneButtonRDTResult")->isHidden(), !c.oneButton);
    if (c.oneButton) {
      EXPECT_EQ(Control<QPushButton>("Button_OneButtonRDTResult")->y(), 570);
    }
    (void)form;
    // Each case needs a station and window of its own, so the fixture is taken down by hand before
    // the next Build. The framework calls TearDown once more after the test, so it has to bear
    // being run twice.
    TearDown();
  }
}

// Three run modes are asked for at once: DoClearSmart, DoEraseSysBlock and OnlyCheckB1xSameGrade.
// They exclude each other, and the two that lose are cleared both in the record and in System.ini,
// each in its own section.
TEST_F(StationOptionsTest, OnlyTheLastRunModeSurvivesAndTheOthersAreWrittenOff) {
  Build(kPlainStation);
  WriteSystemIni(
      "[FUNCTION]\r\nENABLECLEARSMARTFEATURE=1\r\nDoEraseSysBlock=1\r\nOnlyCheckB1xSameGrade=1\r\n"
      "[OPTION]\r\nDoClearSmart=1\r\nShowEraseSystemBlock=1\r\nShowOnlyCheckB1xMix=1\r\nShowDoNotPowerOff=1\r\n"
      "FixPortEnable=1\r\nShowTestTester=1\r\n");
  Open({}, false);
  const config::SystemIni& s = config::SystemIniRecord();
  EXPECT_EQ(s.DoClearSmart, 0u);
  EXPECT_EQ(s.DoEraseSysBlock, 0u);
  EXPECT_EQ(s.OnlyCheckB1xSameGrade, 1u);
  EXPECT_EQ(Key(Folder() / "System.ini", "OPTION", "DoClearSmart"), "0");
  EXPECT_EQ(Key(Folder() / "System.ini", "FUNCTION", "DoEraseSysBlock"), "0");
  EXPECT_TRUE(Control<QCheckBox>("CheckBox_OnlyCheckIfSameGrade")->isChecked());
  EXPECT_FALSE(Control<QWidget>("Label_DoNotCheckB1xMix")->isHidden()) << "CheckB1xMix is 0";
  // CheckBox_ClearSmart stays visible although DoClearSmart has just been reset to 0: whether an
  // option is shown does not depend on whether it is switched on.
  for (const char* shown : {"CB_DoNotPowerOff", "BTN_FixPort", "Button_TestTester", "CheckBox_ClearSmart"})
    EXPECT_FALSE(Control<QWidget>(shown)->isHidden()) << shown;
  for (const char* hidden : {"Button_FFU", "GroupBox_TCPIP", "CheckBox_SupportInboxDiver"})
    EXPECT_TRUE(Control<QWidget>(hidden)->isHidden()) << hidden;
  // The text is compared as stored. Qt draws "&&" as a single ampersand, since one alone would
  // mark a shortcut key.
  EXPECT_EQ(SystemText(Control<QCheckBox>("CheckBox_ClearSmart")), "Clear Smart &&\r\nUnformat");

  // A box the operator ticks writes its key at once.
  Control<QCheckBox>("CB_DoNotPowerOff")->click();
  EXPECT_TRUE(form_->DoNotPowerOffFlag());
  EXPECT_EQ(Key(Folder() / "System.ini", "FUNCTION", "DoNotPowerOff"), "1");
}

// Here ShowEraseSystemBlock is absent, so DoEraseSysBlock is cleared in the record while the file
// keeps its 1. This differs from run modes that exclude each other, where the loser is written off
// in the file too.
TEST_F(StationOptionsTest, AHiddenOptionIsForcedOffInMemoryOnly) {
  Build(kPlainStation);
  WriteSystemIni("[FUNCTION]\r\nDoEraseSysBlock=1\r\nShowOneSlotTesterDebug=1\r\nShowTesterDebug=0\r\n");
  TMainForm& form = Open({}, false);
  EXPECT_EQ(config::SystemIniRecord().DoEraseSysBlock, 0u);
  EXPECT_EQ(Key(Folder() / "System.ini", "FUNCTION", "DoEraseSysBlock"), "1");
  // ShowTesterDebug is 0, so the extra width can come only from ShowOneSlotTesterDebug.
  EXPECT_EQ(form.ClientRect().width(), kDebugClientWidth) << "the one-slot debug group widens the window too";
  EXPECT_FALSE(Control<QWidget>("GroupBox_OneSlot771Tester")->isHidden());
}

TEST_F(StationOptionsTest, TheInboxDriverOptionRescansTwiceWhileTheWindowIsMade) {
  Build(kPlainStation);
  WriteSystemIni("[FUNCTION]\r\nUseInboxDriver=1\r\n[OPTION]\r\nShowUseInboxDriver=1\r\n");
  TMainForm& form = Open({}, false);
  int scans = 0;
  // Nothing is clicked after Open, so the DiskInterfaces requests counted here all belong to the
  // start of the window.
  for (const sim::SimEvent& e : Station().Events()) scans += e.request == sim::SimRequest::DiskInterfaces ? 1 : 0;
  EXPECT_EQ(scans, 2) << "once by the state change, once by the explicit call";
  EXPECT_TRUE(Control<QCheckBox>("CheckBox_SupportInboxDiver")->isChecked());
  EXPECT_EQ(Key(Folder() / "System.ini", "FUNCTION", "UseInboxDriver"), "1");
  (void)form;
}

TEST_F(StationOptionsTest, TheTcpFieldsAreShownAndWrittenBack) {
  Build(kPlainStation);
  WriteSystemIni("[FUNCTION]\r\nENABLENETCONNECT=1\r\n[TCP/IP]\r\nIPHigh=10\r\nIPMid1=1\r\nIPMid2=2\r\nIPLow=3\r\nPort=4000\r\n");
  Open({}, false);
  EXPECT_FALSE(Control<QWidget>("GroupBox_TCPIP")->isHidden());
  EXPECT_EQ(Control<QLineEdit>("Edit_IP1")->text(), "10");
  EXPECT_EQ(Control<QLineEdit>("Edit_TCPIPPort")->text(), "4000");
  // setText emits textChanged but neither textEdited nor editingFinished, so the value must be
  // stored on a plain change of text, without Enter or a change of focus. Edit_IP4 stands for
  // IPLow, which goes from 3 to 9.
  Control<QLineEdit>("Edit_IP4")->setText("9");
  EXPECT_EQ(config::SystemIniRecord().IPLow, 9);
  EXPECT_EQ(Key(Folder() / "System.ini", "TCP/IP", "IPLow"), "9");
}

TEST_F(StationOptionsTest, AConfigurationFromAnotherFolderIsCopiedAtEveryStart) {
  Build(kPlainStation);
  vorlane::test::TempFolder outside;
  vorlane::test::WriteFileBytes(outside / "Prod.v2.ini", "[TESTPROCEDURE]\r\nVersion=1\r\n");
  WriteConfig("Local");
  // The Config folder already holds a Prod.v2 with Version=0 and the outside file has Version=1,
  // so the later comparison shows that an existing copy is overwritten. The dot in the name checks
  // that only the final ".ini" is cut off.
  WriteConfig("Prod.v2", "[TESTPROCEDURE]\r\nVersion=0\r\n");
  WriteSystemIni("[INITIAL]\r\nIniName=Local\r\nIsLoadConfigFrom=1\r\nLoadConfigName=Prod.v2\r\nConfigFromPath=" +
                 (outside / "Prod.v2.ini").string() + "\r\n");
  TMainForm& form = Open();
  EXPECT_EQ(vorlane::test::ReadFileBytes(Folder() / "Config" / "Prod.v2.ini"), "[TESTPROCEDURE]\r\nVersion=1\r\n");
  EXPECT_EQ(Key(Folder() / "System.ini", "INITIAL", "IniName"), "Prod.v2");
  EXPECT_EQ(form.ConfigListText(), "Prod.v2");
  EXPECT_TRUE(Control<QCheckBox>("CheckBox_LoadConfigFrom")->isChecked());
  // While the configuration comes from another folder, the list is locked and the file button is
  // open. Clearing the check box at the end of the test unlocks the list.
  EXPECT_FALSE(Control<QComboBox>("CMB_ConfigList")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>("Button_LoadConfigFile")->isEnabled());
  EXPECT_TRUE(Errors().empty());

  // The operator chooses another outside file.
  vorlane::test::WriteFileBytes(outside / "Line7.ini", "[TESTPROCEDURE]\r\n");
  // This hook supplies the operator's choice of file, and an empty optional means cancelled. The
  // lambda holds outside by reference, so it may run only while the test body does.
  form.chooseLoadConfigFile = [&] { return std::optional<std::string>((outside / "Line7.ini").string()); };
  form.Button_LoadConfigFileClick();
  EXPECT_TRUE(fs::exists(Folder() / "Config" / "Line7.ini"));
  EXPECT_EQ(Key(Folder() / "System.ini", "INITIAL", "LoadConfigName"), "Line7");
  EXPECT_EQ(form.ConfigListText(), "Line7");

  // A file that has gone: one error box, its cause first; the list stays, and System.ini
  // still names the file that was copied, so the next start does not fail on the gone one.
  form.chooseLoadConfigFile = [&] { return std::optional<std::string>((outside / "Gone.ini").string()); };
  form.Button_LoadConfigFileClick();
  const auto errors = Errors();
  // An assertion that ends the test, because errors[0] is read next.
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text.
  EXPECT_EQ(errors[0].rfind("Can't copy file from " + (outside / "Gone.ini").string() + " to ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("\r\nLoad Config From Fail"), std::string::npos) << errors[0];
  EXPECT_EQ(form.ConfigListText(), "Line7");
  EXPECT_EQ(Key(Folder() / "System.ini", "INITIAL", "LoadConfigName"), "Line7");
  EXPECT_EQ(Key(Folder() / "System.ini", "INITIAL", "ConfigFromPath"), (outside / "Line7.ini").string());
  EXPECT_EQ(config::SystemIniRecord().LoadConfigName, "Line7");

  // Cancelled: nothing changes.
  form.chooseLoadConfigFile = [] { return std::optional<std::string>(); };
  form.Button_LoadConfigFileClick();
  // Errors() keeps the earlier messages, so a count still at 1 means that cancelling added none.
  EXPECT_EQ(Errors().size(), 1u);

  Control<QCheckBox>("CheckBox_LoadConfigFrom")->click();
  EXPECT_TRUE(Control<QComboBox>("CMB_ConfigList")->isEnabled());
  EXPECT_EQ(Key(Folder() / "System.ini", "INITIAL", "IsLoadConfigFrom"), "0");
}

TEST_F(StationOptionsTest, ConfigurationNamesFromAnotherFolderComeBackAsTheyWereGiven) {
  Build(kPlainStation);
  WriteConfig("Local");
  WriteSystemIni("[INITIAL]\r\nIniName=Local\r\n");
  TMainForm& form = Open();
  Control<QCheckBox>("CheckBox_LoadConfigFrom")->click();
  vorlane::test::TempFolder outside;

  // A name that is not UTF-8 is kept as its bytes through the list: choosing it finds it.
  const std::string latin1 = "Prod\xE9";
  vorlane::test::WriteFileBytes(outside / (latin1 + ".ini"), "[TESTPROCEDURE]\r\nFlashPartNum=X\r\n");
  form.chooseLoadConfigFile = [&] { return std::optional<std::string>((outside / (latin1 + ".ini")).string()); };
  form.Button_LoadConfigFileClick();
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(Errors().empty()) << Errors().front();
  EXPECT_TRUE(fs::exists(Folder() / "Config" / (latin1 + ".ini")));
  EXPECT_EQ(form.ConfigListText(), latin1);
  EXPECT_EQ(Key(Folder() / "System.ini", "INITIAL", "IniName"), latin1);
  auto* list = Control<QComboBox>("CMB_ConfigList");
  // CheckBox_LoadConfigFrom is on and locks the list, so the test has to open it before choosing
  // an entry.
  list->setEnabled(true);
  // Entries are looked up by the bytes stored as their data, because the visible text cannot carry
  // a lone 0xE9 faithfully. Local is chosen first, so that IniName has to change back to the other
  // name afterwards.
  list->setCurrentIndex(list->findData(QByteArray("Local")));
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
  // emits it itself.
  emit list->activated(list->currentIndex());
  list->setCurrentIndex(list->findData(QByteArray(latin1.data(), static_cast<qsizetype>(latin1.size()))));
  emit list->activated(list->currentIndex());
  EXPECT_TRUE(Errors().empty()) << Errors().front();
  EXPECT_EQ(Key(Folder() / "System.ini", "INITIAL", "IniName"), latin1);

  // A name System.ini would give back trimmed is refused before anything is copied or kept.
  vorlane::test::WriteFileBytes(outside / " A.ini", "[TESTPROCEDURE]\r\n");
  form.chooseLoadConfigFile = [&] { return std::optional<std::string>((outside / " A.ini").string()); };
  form.Button_LoadConfigFileClick();
  // The first error of this test; the steps before it left the list empty.
  ASSERT_EQ(Errors().size(), 1u) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Errors()[0].rfind("The file name \"" + (outside / " A.ini").string() + "\" cannot be kept", 0), 0u) << Errors()[0];
  EXPECT_NE(Errors()[0].find("\r\nLoad Config From Fail"), std::string::npos) << Errors()[0];
  EXPECT_FALSE(fs::exists(Folder() / "Config" / " A.ini"));
  // The refusal comes before the record is touched, so the last name that was accepted still
  // stands.
  EXPECT_EQ(Key(Folder() / "System.ini", "INITIAL", "LoadConfigName"), latin1);

  // A file of the Config folder itself is already in place: chosen, not copied onto itself.
  form.chooseLoadConfigFile = [&] { return std::optional<std::string>((Folder() / "Config" / "Local.ini").string()); };
  form.Button_LoadConfigFileClick();
  // Still the one error from the refused name: a failed copy of Local.ini onto itself would have
  // added a second.
  EXPECT_EQ(Errors().size(), 1u);
  EXPECT_EQ(form.ConfigListText(), "Local");
  EXPECT_EQ(Key(Folder() / "System.ini", "INITIAL", "IniName"), "Local");
  EXPECT_EQ(Key(Folder() / "System.ini", "INITIAL", "LoadConfigName"), "Local");
}

}  // namespace
}  // namespace vorlane::app::test
