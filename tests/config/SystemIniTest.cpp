/*
 * Checks how the station's System.ini is read into a record and how single settings are written
 * back. ReadSystemIni fills the shared record that SystemIniRecord returns, while
 * ReadSystemIniFile returns a record of its own. SetStationOption changes the record it is given
 * first and then the file; a refused write is shown as a message and the value in memory stays.
 * Because the record outlives a single test, the fixture resets it around each one and keeps the
 * file in a temporary folder.
 */
#include "config/SystemIni.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ConfigTestSupport.h"
#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "support/TempFolder.h"

namespace vorlane::config {
namespace {

using test::CopyFixture;
using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;

class SystemIniTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps a record filled by one test from reaching the next one, or a
  // test outside this fixture that reads it.
  SystemIniTest() { SystemIniRecord() = SystemIni{}; }
  ~SystemIniTest() override { SystemIniRecord() = SystemIni{}; }

  std::filesystem::path SystemIniFile() const { return folder_.Path() / "System.ini"; }
  std::vector<platform::MessageRecord> Messages() const { return messages_.Messages(); }

  vorlane::test::TempProgramFolder folder_;
  platform::ScopedMessageRecorder messages_;
};

// A missing file is not the same as a file without the keys: here StatusBinSize and IPHigh are 0,
// whereas a file that exists but lacks them gives -1 and 127.
TEST_F(SystemIniTest, MissingFileLeavesEveryFieldZeroWithoutDefaults) {
  ReadSystemIni();
  const SystemIni& s = SystemIniRecord();
  EXPECT_EQ(s, SystemIni{});
  // The keys whose defaults are not zero stay zero too.
  EXPECT_EQ(s.SaveLogFile, 0u);
  EXPECT_EQ(s.EnableDebugLog, 0u);
  EXPECT_EQ(s.LoadA2, 0u);
  EXPECT_EQ(s.StatusBinSize, 0);
  EXPECT_EQ(s.IPHigh, 0);
  EXPECT_EQ(s.RS232Parity, 0);
}

// A folder under the file's name is no settings file: it is named in a message, the
// station goes on with the record of a missing file, and the folder is left alone.
TEST_F(SystemIniTest, FolderUnderTheNameIsShownAndReadsAsMissing) {
  std::filesystem::create_directory(SystemIniFile());
  ReadSystemIni();
  EXPECT_EQ(SystemIniRecord(), SystemIni{});
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");
  EXPECT_NE(Messages()[0].text.find(SystemIniFile().string()), std::string::npos) << Messages()[0].text;

  // These two calls together add a single message to the one from reading, and
  // WriteSystemIniString also reports the refusal through its false return.
  SaveIniNameToSystemIni("Other.ini");
  EXPECT_FALSE(WriteSystemIniString("INITIAL", "IniName", "x"));
  EXPECT_EQ(Messages().size(), 2u) << "the refused write is shown too";
  EXPECT_TRUE(std::filesystem::is_directory(SystemIniFile()));
  EXPECT_TRUE(std::filesystem::is_empty(SystemIniFile()));
}

TEST_F(SystemIniTest, EmptyFileGivesEveryDefault) {
  WriteFileBytes(SystemIniFile(), "[INITIAL]\r\nIniName=Default\r\n");
  SystemIni s = ReadSystemIniFile(SystemIniFile());

  // Starts from a fresh record and lists the defaults that differ, so a field left out here is
  // pinned at its initial value and a changed default has to be changed here too.
  SystemIni expected;
  expected.IniName = "Default";
  expected.RS232Parity = 2;
  expected.IPHigh = 127;
  expected.IPLow = 1;
  expected.Port = 20000;
  expected.EnableDebugLog = 1;
  expected.SaveLogFile = 1;
  expected.ShowMostUsedCID = 1;
  expected.ReadRDTThenPowerOff = 1;
  expected.RDTTurnOnStop = 1;
  expected.LoadA2 = 1;
  expected.USBRDTResultDoNotPowerOff = 1;
  expected.StatusBinSize = -1;
  EXPECT_EQ(s, expected);
}

// Quoted numbers with blanks before them, as the station reads its file at start-up.
TEST_F(SystemIniTest, QuotedNumberWithATabBeforeItGivesTheDefault) {
  WriteFileBytes(SystemIniFile(),
                 "[RS232]\r\nRS232Parity=\"\t1\"\r\n"
                 "[TCP/IP]\r\nIPHigh=\" 10\"\r\nIPLow=\"\t9\"\r\nPort=\t20002\r\n"
                 "[OPTION]\r\nStatusBinSize=\" -5\"\r\n");
  ReadSystemIni();
  const SystemIni& s = SystemIniRecord();
  EXPECT_EQ(s.RS232Parity, 2) << "a tab inside the quotes: the default";
  EXPECT_EQ(s.IPLow, 1) << "a tab inside the quotes: the default";
  EXPECT_EQ(s.IPHigh, 10);
  EXPECT_EQ(s.StatusBinSize, -5);
  EXPECT_EQ(s.Port, 20002) << "a tab outside quotes is trimmed with the line";
}

TEST_F(SystemIniTest, TheDefaultPasswordIsASettingOfTheStation) {
  vorlane::test::WriteFileBytes(SystemIniFile(), "[FUNCTION]\r\nDEFAULTPASSWORDSTR=Site-7\r\n");
  ReadSystemIni();
  EXPECT_EQ(SystemIniRecord().DefaultPassword, "Site-7");
}

TEST_F(SystemIniTest, StationFileValueFormsAndForcedValues) {
  CopyFixture("System.ini", SystemIniFile());
  // Has to be in place before the read, or the check for the password below would look at a
  // capture that never saw the reading.
  platform::DebugCapture debug;
  ReadSystemIni();
  const SystemIni& s = SystemIniRecord();

  EXPECT_EQ(s.IniName, "Production");
  EXPECT_EQ(s.ComportIndex, 2);
  EXPECT_EQ(s.EnableUART, 1u);
  EXPECT_EQ(s.RS232Parity, 0);
  EXPECT_EQ(s.IPHigh, 127) << "a non-numeric integer gives its default";
  EXPECT_EQ(s.IPMid1, 168);
  EXPECT_EQ(s.Port, 20001) << "hexadecimal with 0x";
  EXPECT_EQ(s.SaveLogFile, 1u) << "0x10 is 16, stored as 1";
  EXPECT_EQ(s.PowerOnTimeOut, 30);
  EXPECT_EQ(s.StatusBinSize, -1) << "an empty integer gives its default";
  EXPECT_EQ(s.EnableDebugLog, 0u);
  // Forced values have to be applied after the keys are read, otherwise the file's own ShowKXBIST
  // would come back.
  EXPECT_EQ(s.ShowKXBIST, 0u) << "read, then forced off";
  EXPECT_EQ(s.Marbel, 1u);
  EXPECT_EQ(s.Tavisk, 1u) << "forced on by Marbel";
  EXPECT_EQ(s.ShowMoreIDEMA, 1u);
  EXPECT_EQ(s.FWAuthentication, 1u);
  EXPECT_EQ(s.ENABLENEWPSD, 1u);
  EXPECT_EQ(s.NEWPASSWORDSTR, "Line3-Secret");
  EXPECT_EQ(s.DefaultPassword, "Vorlane") << "the default password when the file names none";
  EXPECT_EQ(s.RomCodeTagBound, 0u);

  // The password is the station's secret: reading it says nothing about it anywhere.
  EXPECT_FALSE(debug.Contains("Line3-Secret"));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(SystemIniTest, TooLongConfigFromPathIsRefusedNotCut) {
  // Ten characters before and four after make this 14 over the limit. The field stays empty, since
  // a cut path would name a different file, and the other keys are still read.
  const std::string longPath = "/stations/" + std::string(kConfigFromPathMax, 'p') + ".ini";
  WriteFileBytes(SystemIniFile(), "[INITIAL]\r\nConfigFromPath=" + longPath + "\r\nLoadConfigName=Other\r\n");
  SystemIni s = ReadSystemIniFile(SystemIniFile());
  EXPECT_EQ(s.ConfigFromPath, "");
  EXPECT_EQ(s.LoadConfigName, "Other");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");

  // Exactly the limit is still accepted.
  const std::string fits = std::string(kConfigFromPathMax, 'q');
  WriteFileBytes(SystemIniFile(), "[INITIAL]\r\nConfigFromPath=" + fits + "\r\n");
  EXPECT_EQ(ReadSystemIniFile(SystemIniFile()).ConfigFromPath, fits);
}

TEST_F(SystemIniTest, SaveIniNameCreatesTheFileWithTheNameOnly) {
  SaveIniNameToSystemIni("Default.ini");
  EXPECT_EQ(ReadFileBytes(SystemIniFile()), "[INITIAL]\r\nIniName=Default\r\n");
  EXPECT_EQ(SystemIniRecord().IniName, "") << "the record is not changed";

  // Folder and last extension are dropped; the other keys stay as they were.
  platform::IniFile(SystemIniFile()).WriteString("OPTION", "SaveLogFile", "1");
  SaveIniNameToSystemIni((folder_.Path() / "Config" / "Line.3.ini").string());
  platform::IniFile ini(SystemIniFile());
  // The "?" default tells a missing key from an empty value.
  EXPECT_EQ(ini.ReadString("INITIAL", "IniName", "?"), "Line.3");
  EXPECT_EQ(ini.ReadString("OPTION", "SaveLogFile", "?"), "1");
}

TEST_F(SystemIniTest, OptionBoxesWriteTheirKeyOnlyWhenTheFileExists) {
  SystemIni record;
  // The option is set in the record passed in, so these tests can use a local one and need no
  // ReadSystemIni call first.
  SetStationOption(record, StationOption::SaveLogFile, true);
  EXPECT_EQ(record.SaveLogFile, 1u);
  EXPECT_FALSE(std::filesystem::exists(SystemIniFile())) << "no file: the state lives in memory only";

  WriteFileBytes(SystemIniFile(), "[OPTION]\r\nSaveLogFile=1\r\n");
  SetStationOption(record, StationOption::SaveLogFile, false);
  SetStationOption(record, StationOption::DoNotPowerOff, true);
  EXPECT_EQ(record.SaveLogFile, 0u);
  // The existing key is changed where it stands, and a key whose section is missing gets that
  // section added at the end.
  EXPECT_EQ(ReadFileBytes(SystemIniFile()), "[OPTION]\r\nSaveLogFile=0\r\n[FUNCTION]\r\nDoNotPowerOff=1\r\n");
}

TEST_F(SystemIniTest, InboxDriverRescanRunsBetweenStoreAndWrite) {
  WriteFileBytes(SystemIniFile(), "[FUNCTION]\r\nUseInboxDriver=0\r\n");
  SystemIni record;
  bool rescanned = false;
  SetStationOption(record, StationOption::UseInboxDriver, true, [&] {
    rescanned = true;
    EXPECT_EQ(record.UseInboxDriver, 1u) << "the rescan sees the new state";
    EXPECT_EQ(platform::IniFile(SystemIniFile()).ReadInteger("FUNCTION", "UseInboxDriver", -1), 0)
        << "the key is written after the rescan";
  });
  // Without this check a callback that was never called would pass, since the expectations inside
  // it would not run.
  EXPECT_TRUE(rescanned);
  EXPECT_EQ(platform::IniFile(SystemIniFile()).ReadInteger("FUNCTION", "UseInboxDriver", -1), 1);
}

// RunModesClearedBy changes nothing itself: it names the modes, and the caller has to pass each
// one to SetStationOption with false. OnlyCheckB1xSameGrade was off and had no key, yet it gets an
// explicit 0 in the file.
TEST_F(SystemIniTest, TickingOneRunModeClearsTheOthersInFile) {
  WriteFileBytes(SystemIniFile(), "[OPTION]\r\nDoClearSmart=1\r\n");
  SystemIni record;
  record.DoClearSmart = 1;
  // What the window does: the box's click, then each box it clears runs its own click.
  SetStationOption(record, StationOption::DoEraseSysBlock, true);
  for (StationOption cleared : RunModesClearedBy(StationOption::DoEraseSysBlock, true))
    SetStationOption(record, cleared, false);

  EXPECT_EQ(record.DoEraseSysBlock, 1u);
  EXPECT_EQ(record.DoClearSmart, 0u);
  EXPECT_EQ(record.OnlyCheckB1xSameGrade, 0u);
  platform::IniFile ini(SystemIniFile());
  EXPECT_EQ(ini.ReadString("FUNCTION", "DoEraseSysBlock", "?"), "1");
  EXPECT_EQ(ini.ReadString("OPTION", "DoClearSmart", "?"), "0");
  EXPECT_EQ(ini.ReadString("FUNCTION", "OnlyCheckB1xSameGrade", "?"), "0");
  EXPECT_TRUE(RunModesClearedBy(StationOption::DoEraseSysBlock, false).empty());
  EXPECT_TRUE(RunModesClearedBy(StationOption::SaveLogFile, true).empty());
}

TEST_F(SystemIniTest, EachRunModeClearsTheOtherTwoInOrder) {
  using O = StationOption;
  // Vector equality compares order too, so the sequence in which boxes are cleared, and their keys
  // written, is pinned.
  const std::pair<O, std::vector<O>> cases[] = {
      {O::DoClearSmart, {O::DoEraseSysBlock, O::OnlyCheckB1xSameGrade}},
      {O::DoEraseSysBlock, {O::DoClearSmart, O::OnlyCheckB1xSameGrade}},
      {O::OnlyCheckB1xSameGrade, {O::DoClearSmart, O::DoEraseSysBlock}},
  };
  for (const auto& [ticked, cleared] : cases) {
    EXPECT_EQ(RunModesClearedBy(ticked, true), cleared);
    EXPECT_TRUE(RunModesClearedBy(ticked, false).empty());
  }
  // Options outside the three run modes clear nothing even when ticked.
  for (O other : {O::SaveLogFile, O::DoNotPowerOff, O::UseInboxDriver})
    EXPECT_TRUE(RunModesClearedBy(other, true).empty());
}

TEST_F(SystemIniTest, RefusedWriteIsShownAndTheStationGoesOn) {
  WriteFileBytes(SystemIniFile(), "[OPTION]\r\nSaveLogFile=1\r\n");
  // Replaces the permissions with read-only for the owner, so the two writes fail while the file
  // can still be read back below.
  std::filesystem::permissions(SystemIniFile(), std::filesystem::perms::owner_read);
  SystemIni record;
  SetStationOption(record, StationOption::SaveLogFile, false);
  SaveIniNameToSystemIni("Other.ini");

  EXPECT_EQ(record.SaveLogFile, 0u) << "the field holds the new value";
  EXPECT_EQ(ReadFileBytes(SystemIniFile()), "[OPTION]\r\nSaveLogFile=1\r\n");
  // One message comes from SetStationOption and one from SaveIniNameToSystemIni; the first failure
  // neither undoes the field nor stops the second call.
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");
  EXPECT_EQ(Messages()[1].caption, "ERROR");
}

}  // namespace
}  // namespace vorlane::config
