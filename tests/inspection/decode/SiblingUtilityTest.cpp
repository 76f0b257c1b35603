// The sibling utility launch with a stand-in program: a shell script written where the
// utility belongs records its arguments and its working folder, so the test sees what
// the utility would have been given.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "InspectionStation.h"
#include "inspection/decode/SiblingUtility.h"
#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Process.h"
#include "support/TempFolder.h"

namespace vorlane::inspection {
namespace {

using vorlane::test::ReadFileBytes;
using vorlane::test::TempFolder;
using vorlane::test::WriteFileBytes;

class SiblingUtilityTest : public test::InspectionStation {
 protected:
  void SetUp() override {
    test::InspectionStation::SetUp();
    // The real launcher, whatever another test installed.
    previous_ = platform::SetProcessLauncher(&launcher_);
    files_ = SiblingUtilityFilesIn(folder_.Path());
  }
  void TearDown() override { platform::SetProcessLauncher(previous_); }

  // The stand-in: writes "<argument count>|<arg 1>|<arg 2>|<working folder>" to a file
  // beside it, then waits for a release file so the test sees the wait go on.
  void InstallStandIn(bool waitForRelease = false) {
    std::filesystem::create_directories(files_.folder);
    std::string script = "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$#\" \"$1\" \"$2\" \"$(pwd -P)\" > \"" +
                         (files_.folder / "record.txt").string() + ".tmp\"\nmv \"" +
                         (files_.folder / "record.txt").string() + ".tmp\" \"" +
                         (files_.folder / "record.txt").string() + "\"\n";
    if (waitForRelease)
      // At most ten seconds, so a launch that stops serving fails the test instead of hanging it.
      script += "i=0\nwhile [ ! -e \"" + (files_.folder / "release").string() +
                "\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n";
    WriteFileBytes(files_.program, script);
    std::filesystem::permissions(files_.program, std::filesystem::perms::owner_all);
  }
  std::string Record() const { return ReadFileBytes(files_.folder / "record.txt"); }

  TempFolder folder_;
  SiblingUtilityFiles files_;
  platform::PosixProcessLauncher launcher_;
  platform::ProcessLauncher* previous_ = nullptr;
};

// The settings file as the station writes it afresh (ini files end their lines in CR LF).
std::string Settings(const std::string& device) {
  return "[Setting]\r\n"
         "MPMode=1\r\n"
         "Device=" + device + "\r\n"
         "SheetCnt=7\r\n"
         "ActiveSheet=SSD Info\r\n"
         "SheetName_0=Read Flash ID\r\n"
         "SheetName_1=ID Table Controller\r\n"
         "SheetName_2=ID Table Namespace\r\n"
         "SheetName_3=Mark Bad Info\r\n"
         "SheetName_4=Flash Diagnosis\r\n"
         "SheetName_5=Card Info\r\n"
         "SheetName_6=SSD Info\r\n";
}

TEST_F(SiblingUtilityTest, FilesUnderTheProgramFolder) {
  EXPECT_EQ(files_.folder, folder_.Path() / "Hkit");
  EXPECT_EQ(files_.program, folder_.Path() / "Hkit" / "Handikits_5150.exe");
  EXPECT_EQ(files_.settings, folder_.Path() / "Hkit" / "AP_Setting.cfg");
}

TEST_F(SiblingUtilityTest, RunsTheUtilityFromItsFolderAndWaits) {
  InstallStandIn();
  const std::filesystem::path before = std::filesystem::current_path();
  int steps = 0;
  const SiblingLaunch launch = OpenHandikit(&Controller(kMini), folder_.Path(), [&steps] { ++steps; });
  EXPECT_EQ(launch, SiblingLaunch::Ended);
  EXPECT_GE(steps, 1);  // served once before the start at least
  EXPECT_EQ(std::filesystem::current_path(), before);
  // The utility had ended when the launch returned: its record is there.
  const std::string folder = std::filesystem::canonical(files_.folder).string();
  EXPECT_EQ(Record(), "2|||" + folder);
  EXPECT_EQ(ReadFileBytes(files_.settings), Settings("PHYSICALDRIVE0"));
}

TEST_F(SiblingUtilityTest, WindowIsServedWhileTheUtilityRuns) {
  InstallStandIn(true);
  int steps = 0;
  const SiblingLaunch launch = OpenHandikit(&Controller(kInbox), folder_.Path(), [&] {
    // The operator works in the utility for a while, then closes it.
    if (++steps == 5) WriteFileBytes(files_.folder / "release", "");
  });
  EXPECT_EQ(launch, SiblingLaunch::Ended);
  EXPECT_GE(steps, 5);
  EXPECT_EQ(ReadFileBytes(files_.settings), Settings("PHYSICALDRIVE1"));
}

TEST_F(SiblingUtilityTest, DriveOnAScsiPort) {
  InstallStandIn();
  ASSERT_EQ(OpenHandikit(&Controller(kBare), folder_.Path(), [] {}), SiblingLaunch::Ended);
  EXPECT_EQ(ReadFileBytes(files_.settings), Settings("SCSI 2:"));
}

TEST_F(SiblingUtilityTest, SettingsReplaceOnlyTheirKeys) {
  InstallStandIn();
  WriteFileBytes(files_.settings, "; the utility's own notes\r\n[Setting]\r\nDevice=PHYSICALDRIVE9\r\nZoom=3\r\n[Other]\r\nA=1\r\n");
  ASSERT_EQ(OpenHandikit(&Controller(kTunnel), folder_.Path(), [] {}), SiblingLaunch::Ended);
  platform::IniFile file(files_.settings);
  EXPECT_EQ(file.ReadString("Setting", "Device", ""), "PHYSICALDRIVE2");
  EXPECT_EQ(file.ReadString("Setting", "Zoom", ""), "3");
  EXPECT_EQ(file.ReadString("Other", "A", ""), "1");
  EXPECT_EQ(file.ReadInteger("Setting", "SheetCnt", 0), 7);
  EXPECT_EQ(ReadFileBytes(files_.settings).rfind("; the utility's own notes\r\n", 0), 0u);
}

TEST_F(SiblingUtilityTest, NothingHappensWithoutADriveOrTheUtility) {
  // No utility: the settings file is not touched.
  std::filesystem::create_directories(files_.folder);
  WriteFileBytes(files_.settings, "[Setting]\nDevice=PHYSICALDRIVE7\n");
  EXPECT_EQ(OpenHandikit(&Controller(kMini), folder_.Path(), [] {}), SiblingLaunch::NoUtility);
  EXPECT_EQ(ReadFileBytes(files_.settings), "[Setting]\nDevice=PHYSICALDRIVE7\n");

  InstallStandIn();
  EXPECT_EQ(OpenHandikit(nullptr, folder_.Path(), [] {}), SiblingLaunch::NoDrive);
  EXPECT_EQ(ReadFileBytes(files_.settings), "[Setting]\nDevice=PHYSICALDRIVE7\n");
  EXPECT_EQ(Record(), "");
  EXPECT_FALSE(HandikitDefaultSetting(nullptr, folder_.Path()));
}

TEST_F(SiblingUtilityTest, SettingsThatCannotBeWrittenStartNothing) {
  InstallStandIn();
  std::filesystem::create_directory(files_.settings);  // a folder where the file belongs
  platform::DebugCapture debug;
  EXPECT_EQ(OpenHandikit(&Controller(kMini), folder_.Path(), [] {}), SiblingLaunch::SettingsFailed);
  EXPECT_EQ(Record(), "");
  EXPECT_TRUE(debug.Contains("Sibling utility settings not written"));
}

TEST_F(SiblingUtilityTest, UtilityThatDoesNotStart) {
  std::filesystem::create_directories(files_.folder);
  WriteFileBytes(files_.program, "not a program");  // no execute permission
  const std::filesystem::path before = std::filesystem::current_path();
  EXPECT_EQ(OpenHandikit(&Controller(kMini), folder_.Path(), [] {}), SiblingLaunch::NotStarted);
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_EQ(ReadFileBytes(files_.settings), Settings("PHYSICALDRIVE0"));
}

}  // namespace
}  // namespace vorlane::inspection
