/*
 * Checks how the Platform.ini of a station folder and the VORLANE_DEVICE_BACKEND variable together
 * decide which devices a station works with. A test prepares a temporary folder, calls
 * ChooseDeviceBackend on it and looks at the backend, the partitioner and the error text that come
 * back. The variable belongs to the whole process, so the fixture clears it before and after a
 * test; the folder is new for each test.
 */
#include "app/DeviceBackendChoice.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace vorlane::app {
namespace {

class DeviceBackendChoiceTest : public ::testing::Test {
 protected:
  // A value exported in the shell that runs the tests would override the Platform.ini they write.
  void SetUp() override { unsetenv("VORLANE_DEVICE_BACKEND"); }
  void TearDown() override { unsetenv("VORLANE_DEVICE_BACKEND"); }
  void WritePlatformIni(std::string_view text) { test::WriteFileBytes(folder_ / "Platform.ini", text); }
  // copy_file throws when the target already exists, so a test can call this once only. Without
  // the copied file, Backend=simulated fails, as the first row of the failure table shows.
  void CopyDemoStation() {
    std::filesystem::copy_file(std::filesystem::path(VORLANE_DEMO_STATION) / "Station.sim.ini",
                               folder_ / "Station.sim.ini");
  }

  test::TempFolder folder_;
};

TEST_F(DeviceBackendChoiceTest, NoSettingMeansNoDevices) {
  DeviceBackendChoice choice = ChooseDeviceBackend(folder_.Path());
  // Having no devices is a backend object of its own, not a null pointer, so the name can be asked
  // without a check. Driver services and programs, by contrast, are null.
  ASSERT_NE(choice.backend, nullptr);
  EXPECT_EQ(choice.backend->Name(), "none");
  EXPECT_EQ(choice.driverServices, nullptr);
  EXPECT_EQ(choice.programs, nullptr);
  ASSERT_NE(choice.partitioner, nullptr);
  EXPECT_EQ(choice.partitioner->Name(), "none");
  EXPECT_TRUE(choice.error.empty());
}

TEST_F(DeviceBackendChoiceTest, DemoStationIsSimulatedWithItsDrives) {
  std::filesystem::copy_file(std::filesystem::path(VORLANE_DEMO_STATION) / "Platform.ini", folder_ / "Platform.ini");
  CopyDemoStation();
  DeviceBackendChoice choice = ChooseDeviceBackend(folder_.Path());
  EXPECT_TRUE(choice.error.empty()) << choice.error;
  EXPECT_EQ(choice.backend->Name(), "simulated");
  EXPECT_FALSE(choice.backend->PhysicalDriveNumbers().empty());
  // The simulated station also stands in for the driver services and helper programs.
  EXPECT_NE(choice.driverServices, nullptr);
  EXPECT_NE(choice.programs, nullptr);
  // ... and formats its own drives, with drive letters.
  ASSERT_NE(choice.partitioner, nullptr);
  EXPECT_EQ(choice.partitioner->Name(), "simulated");
  EXPECT_TRUE(choice.partitioner->UsesDriveLetters());
}

// A station that was meant to be simulated must never end up on real hardware, nor
// the other way round: a failed choice leaves no devices and says why.
TEST_F(DeviceBackendChoiceTest, FailedChoicesLeaveNoDevicesAndSayWhy) {
  // The env value is set only when it is not null; errorPart has to occur somewhere in the error,
  // not make up all of it.
  struct Case {
    const char* platformIni;
    const char* env;
    std::string errorPart;
  };
  // The first row has no Station key, and the error then names Station.sim.ini, which this test
  // does not copy. A value of blanks counts as empty. The last row has an empty settings file, so
  // its error names the variable as the source.
  const Case cases[] = {
      {"[DEVICES]\r\nBackend=simulated\r\n", nullptr, "Station.sim.ini"},
      {"[DEVICES]\r\nBackend=simulated\r\nStation=missing.ini\r\n", nullptr, "missing.ini"},
      {"[DEVICES]\r\nBackend=simulated\r\nStation=\r\n", nullptr, "[DEVICES] Station is empty"},
      {"[DEVICES]\r\nBackend=simulated\r\nStation=  \r\n", nullptr, "[DEVICES] Station is empty"},
      {"[DEVICES]\r\nBackend=simulated\r\nStation=Config\r\n", nullptr, "Config: is a folder, not a file"},
      {"[DEVICES]\r\nBackend=simulated\r\nStation=.\r\n", nullptr, "is a folder, not a file"},
      {"[DEVICES]\r\nBackend=hardware\r\n", nullptr,
       "Unknown device backend \"hardware\" in " + (folder_ / "Platform.ini").string() +
           " [DEVICES] Backend; valid are \"simulated\", \"linux\" or \"none\""},
      {"", "bogus",
       "Unknown device backend \"bogus\" in VORLANE_DEVICE_BACKEND; valid are \"simulated\", \"linux\" or \"none\""},
  };
  // Needed by the Station=Config row: the name has to exist as a folder to get past a missing
  // file.
  std::filesystem::create_directory(folder_ / "Config");
  for (const Case& c : cases) {
    WritePlatformIni(c.platformIni);
    if (c.env != nullptr) setenv("VORLANE_DEVICE_BACKEND", c.env, 1);
    DeviceBackendChoice choice = ChooseDeviceBackend(folder_.Path());
    // Cleared before the checks, so that a following row with a null env is decided by its file
    // alone.
    unsetenv("VORLANE_DEVICE_BACKEND");
    EXPECT_EQ(choice.backend->Name(), "none") << c.platformIni;
    ASSERT_NE(choice.partitioner, nullptr);
    EXPECT_EQ(choice.partitioner->Name(), "none") << c.platformIni;
    EXPECT_NE(choice.error.find(c.errorPart), std::string::npos) << choice.error;
  }
}

TEST_F(DeviceBackendChoiceTest, EnvironmentOverridesTheFolderSetting) {
  WritePlatformIni("[DEVICES]\r\nBackend=none\r\n");
  CopyDemoStation();
  setenv("VORLANE_DEVICE_BACKEND", "simulated", 1);
  EXPECT_EQ(ChooseDeviceBackend(folder_.Path()).backend->Name(), "simulated");
  // The last argument of setenv allows replacing a value; "simulated" is still set here, and with
  // 0 it would stay.
  setenv("VORLANE_DEVICE_BACKEND", "linux", 1);
  const DeviceBackendChoice linuxChoice = ChooseDeviceBackend(folder_.Path());
  EXPECT_EQ(linuxChoice.backend->Name(), "linux");
  // Formats on the kernel's disks go to the Linux tools, which know no drive letters.
  ASSERT_NE(linuxChoice.partitioner, nullptr);
  EXPECT_EQ(linuxChoice.partitioner->Name(), "linux");
  EXPECT_FALSE(linuxChoice.partitioner->UsesDriveLetters());
}

// A folder where the settings file should be opens for reading on Linux and fails only
// when read; it must neither crash the station nor go unsaid.
TEST_F(DeviceBackendChoiceTest, APlatformIniThatIsAFolderIsSaidByName) {
  EXPECT_FALSE(ChooseDeviceBackend(folder_.Path()).settingsUnreadable) << "a missing file has every key at its default";
  WritePlatformIni("[DEVICES]\r\nBackend=none\r\n");
  EXPECT_FALSE(ChooseDeviceBackend(folder_.Path()).settingsUnreadable);
  WritePlatformIni("[DEVICES]\r\nBackend=hardware\r\n");
  EXPECT_FALSE(ChooseDeviceBackend(folder_.Path()).settingsUnreadable) << "a wrong value is shown in the window";

  // The file has to go first, because a directory cannot be created under the name of an existing
  // file.
  std::filesystem::remove(folder_ / "Platform.ini");
  std::filesystem::create_directory(folder_ / "Platform.ini");
  const std::string path = (folder_ / "Platform.ini").string();
  DeviceBackendChoice choice = ChooseDeviceBackend(folder_.Path());
  // The flag stands for a failed read only: the unknown backend above is an error too, yet leaves
  // it false.
  EXPECT_TRUE(choice.settingsUnreadable);
  EXPECT_EQ(choice.backend->Name(), "none");
  EXPECT_EQ(choice.error, "Unable to read " + path + ": is a folder, not a file");
}

}  // namespace
}  // namespace vorlane::app
