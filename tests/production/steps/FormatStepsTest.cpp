// Formatting finished drives on the simulated station: the USB-bridge workers' step 10
// and the run completion's format of passed drives, each through the partitioner in
// force (the station's model records what it was asked for), with the port's script, the
// letter rule, a partitioner without letters, and a failed format that leaves the result.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Messages.h"
#include "platform/device/DiskPartitioner.h"
#include "production/flow/StepStation.h"
#include "production/run/FinishedDriveFormat.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

using Status = RecordingPortView::Status;
using vorlane::test::ReadFileBytes;

// Checks which disk, file system and letter a format request carries, and when no request may be
// made. The request comes either from a USB-bridge worker during its run or from
// FormatPassedDrives, which takes a bit mask of passed ports and hooks for the power cycle. A
// ScopedDiskPartitioner puts the station's model or a RecordingPartitioner in force and must stand
// before the run starts. Letters in use are bits of DriveLettersAtStart, with A as bit 0, so 0xF
// marks A to D as taken.
constexpr std::uint32_t kLettersAToD = 0xF;

// A partitioner as on Linux: no drive letters; it records and answers as told.
class RecordingPartitioner final : public platform::DiskPartitioner {
 public:
  explicit RecordingPartitioner(bool ok) : ok_(ok) {}
  std::string Name() const override { return "recording"; }
  // This answer is what makes the flow skip its letter step and log the fact.
  bool UsesDriveLetters() const override { return false; }
  std::uint32_t LogicalDrives() override { return 0; }
  platform::FormatResult Format(const platform::FormatRequest& request) override {
    // Format may be called from a worker's thread, so the list is guarded. The tests read it
    // without the lock, after the run has ended.
    std::lock_guard lock(mutex_);
    // Stored before the answer is given, so a format that is then refused still counts as asked
    // for.
    requests.push_back(request);
    return ok_ ? platform::FormatResult::Success() : platform::FormatResult::Failure("the disk is in use");
  }
  std::vector<platform::FormatRequest> requests;

 private:
  bool ok_;
  std::mutex mutex_;
};

class FormatStepsTest : public StepStation {
 protected:
  // A USB-bridge run of the standard-less flow on `count` drives with the format box
  // ticked and the file system chosen.
  void StartBridgeRun(int count, std::uint32_t fileSystem) {
    // Run is left to the caller, which first puts its partitioner and letter mask in place.
    InstallDrives(count, "ISP");
    state_->Services.UsbBridgeMode = [] { return true; };
    for (int p = 0; p < count; ++p) {
      Prepare(p);
      // The format choice is part of the port's record, so it is set after Prepare and for each
      // port.
      Record(p).Page.FormatChosen = 1;
      Record(p).Page.FormatFileSystem = fileSystem;
    }
  }
  std::string Script(int port) const { return ReadFileBytes(state_->ProgramFolder / ("Port" + std::to_string(port) + "_format.txt")); }
};

// Follows one format through all its traces: the worker's letter, the partitioner's request, the
// script file, the status texts and the mask of used letters.
TEST_F(FormatStepsTest, ABridgeWorkerFormatsItsDriveWithTheNextFreeLetter) {
  StartBridgeRun(1, platform::kFileSystemNtfs);
  platform::ScopedDiskPartitioner partitioner(station_->Partitioner());
  state_->DriveLettersAtStart = kLettersAToD;
  Run();

  EXPECT_EQ(Worker(0).Passed, 1) << Text(0);
  EXPECT_EQ(Worker(0).FormatLetter, 'e');
  const auto formats = station_->Formats();
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_TRUE(formats[0].ok) << formats[0].reason;
  EXPECT_EQ(formats[0].device, DriveName(0));
  EXPECT_EQ(formats[0].fileSystem, platform::kFileSystemNtfs);
  EXPECT_EQ(formats[0].letter, 'e');
  EXPECT_EQ(formats[0].disk.serial, PortSerial(0));
  // Port 0's drive is disk 1 in the script, as the disk number comes from the scan and not from
  // the port.
  EXPECT_EQ(Script(0),
            "Select disk 1\r\nClean\r\nconvert mbr\r\ncreate partition primary\r\nformat quick fs=ntfs\r\nassign letter=e\r\n");
  const std::vector<Status> statuses = View(0).Statuses();
  const auto wait = std::find(statuses.begin(), statuses.end(), Status{"Wait for Format Target Disk", 97, kColourGreen});
  // These two assertions guard the step to the next status, which would otherwise read past the
  // end of the list.
  ASSERT_NE(wait, statuses.end());
  ASSERT_NE(wait + 1, statuses.end());
  EXPECT_EQ(*(wait + 1), (Status{"Formatting Target Disk", 98, kColourGreen}));
  // The new letter is marked as taken: 0xF with bit 4 added is 0x1F. Without the mark a second
  // worker could be given e again.
  EXPECT_EQ(state_->DriveLettersAtStart, kLettersAToD | (1u << 4));
}

TEST_F(FormatStepsTest, TwoBridgeWorkersGetTwoLetters) {
  StartBridgeRun(2, platform::kFileSystemFat32);
  platform::ScopedDiskPartitioner partitioner(station_->Partitioner());
  state_->DriveLettersAtStart = kLettersAToD;
  Run();
  std::string letters;
  for (const auto& f : station_->Formats()) letters += f.letter;
  // The workers may finish in either order, so the letters are sorted; what matters is that both
  // were given out, once each.
  std::sort(letters.begin(), letters.end());
  EXPECT_EQ(letters, "ef");
  EXPECT_EQ(station_->Formats().size(), 2u);
}

TEST_F(FormatStepsTest, NoFreeLetterFormatsExfatWithoutALetter) {
  StartBridgeRun(1, platform::kFileSystemNtfs);
  platform::ScopedDiskPartitioner partitioner(station_->Partitioner());
  // All 26 letter bits are set, so no letter can be found.
  state_->DriveLettersAtStart = 0x03FFFFFF;  // A to Z
  Run();
  EXPECT_EQ(Worker(0).Passed, 1);
  const auto formats = station_->Formats();
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].letter, 0);
  // NTFS was chosen, but without a letter the format falls back to exFAT, and the script has no
  // assign line.
  EXPECT_EQ(formats[0].fileSystem, platform::kFileSystemExfat);
  EXPECT_EQ(Script(0), "Select disk 1\r\nClean\r\nconvert mbr\r\ncreate partition primary\r\nformat quick fs=exfat\r\n");
}

// Having no letters by design differs from having none free: the chosen FAT32 is kept here instead
// of falling back to exFAT.
TEST_F(FormatStepsTest, WithoutDriveLettersTheLetterStepIsSkippedAndTheChoiceHolds) {
  StartBridgeRun(1, platform::kFileSystemFat32);
  RecordingPartitioner linuxLike(true);
  platform::ScopedDiskPartitioner partitioner(linuxLike);
  Run();
  EXPECT_EQ(Worker(0).Passed, 1);
  ASSERT_EQ(linuxLike.requests.size(), 1u);
  EXPECT_EQ(linuxLike.requests[0].letter, 0);
  EXPECT_EQ(linuxLike.requests[0].fileSystem, platform::kFileSystemFat32);
  EXPECT_EQ(linuxLike.requests[0].disk.serial, PortSerial(0));
  EXPECT_TRUE(debug_.Contains("Port0: volumes get no drive letter here (recording): letter step skipped")) << debug_.Text();
  // The skipped step must not mark a letter as used either.
  EXPECT_EQ(state_->DriveLettersAtStart, 0u);
}

// The format comes after the drive has been judged, so the partitioner's refusal goes to the log
// and the codes and result stay those of a pass.
TEST_F(FormatStepsTest, AFailedFormatIsLoggedAndLeavesThePass) {
  StartBridgeRun(1, platform::kFileSystemExfat);
  RecordingPartitioner refusing(false);
  platform::ScopedDiskPartitioner partitioner(refusing);
  Run();
  EXPECT_EQ(Worker(0).Passed, 1);
  EXPECT_EQ(Record(0).SubError, 0);
  EXPECT_EQ(Record(0).Report.Result, kStepPassed);
  EXPECT_TRUE(debug_.Contains("Port0: PHYSICALDRIVE1 not formatted (recording): the disk is in use")) << debug_.Text();
}

TEST_F(FormatStepsTest, TheRunCompletionFormatsOnlyThePassedPortsAfterAPowerCycle) {
  InstallDrives(2, "ISP");
  for (int p = 0; p < 2; ++p) Prepare(p);
  platform::ScopedDiskPartitioner partitioner(station_->Partitioner());
  // Only bit 2 is set, which leaves A and B unmarked, yet the drive is given d: the first two
  // letters are not handed out.
  state_->DriveLettersAtStart = 0x4;  // C
  // These two figures have to reappear in the pass text that closes the format.
  Record(1).Report.PretestBad = 7;
  Record(1).Report.Spare = 90;
  std::vector<std::string> calls;
  AfterRunFormatHooks hooks;
  hooks.PowerOff = [&] { calls.push_back("off"); };
  hooks.PowerOn = [&] { calls.push_back("on"); };
  hooks.Wait = [&](std::uint32_t ms) { calls.push_back("wait " + std::to_string(ms)); };
  hooks.WhileFormatting = [] {};

  // Bit 1 stands for port 1, so port 0 is installed and prepared but must be left alone.
  const std::uint32_t formatted = FormatPassedDrives(*state_, 0b10, platform::kFileSystemNtfs, hooks);

  EXPECT_EQ(formatted, 0b10u);
  // The waits are part of the order: 100 ms with the power off, then 5000 ms after it is back
  // before a disk is touched.
  EXPECT_EQ(calls, (std::vector<std::string>{"off", "wait 100", "on", "wait 5000"}));
  const auto formats = station_->Formats();
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].port, 1u);
  EXPECT_EQ(formats[0].letter, 'd');
  EXPECT_EQ(formats[0].fileSystem, platform::kFileSystemNtfs);
  EXPECT_TRUE(formats[0].ok) << formats[0].reason;
  // The format's own texts must not stay on the port; the last status brings back the pass with
  // the firmware and block counts.
  EXPECT_EQ(View(1).Statuses(),
            (std::vector<Status>{{"Wait for Format Target Disk", 97, kColourGreen},
                                 {"Formatting Target Disk", 98, kColourGreen},
                                 {"Pass! Firmware : ISP50001 \r\nPretest Total FBlock Bad:7, Spare FBlock:90", 100,
                                  kColourGreen}}));
  EXPECT_TRUE(View(0).Statuses().empty());
  EXPECT_FALSE(std::filesystem::exists(state_->ProgramFolder / "Port0_format.txt"));
  // A search limited to position 0 tests whether the script starts with this text. Port 1's drive
  // is disk 2.
  EXPECT_EQ(Script(1).rfind("Select disk 2\r\n", 0), 0u);
}

// Power off is the first call of the cycle, so hooking that one is enough to see whether a cycle
// was begun.
TEST_F(FormatStepsTest, TheRunCompletionWithNoPassedPortDoesNotPowerCycle) {
  InstallDrives(1, "ISP");
  Prepare(0);
  bool powered = false;
  AfterRunFormatHooks hooks;
  hooks.PowerOff = [&] { powered = true; };
  EXPECT_EQ(FormatPassedDrives(*state_, 0, platform::kFileSystemExfat, hooks), 0u);
  EXPECT_FALSE(powered);
}

// The port's disk is the one the scan recorded for the drive that passed there, or none:
// each case changes the port's entry before or during the power cycle of the after-run
// format, and the partitioner is asked for nothing.
TEST_F(FormatStepsTest, TheRunCompletionFormatsNoDiskButThePassedDrivesOwn) {
  struct Case {
    const char* what;
    // Runs after Prepare and before the format, for a scan record that is already wrong when the
    // format begins.
    std::function<void()> beforeRun;
    // Runs inside the power-on hook, for a port whose drive changes during the cycle.
    std::function<void()> atPowerOn;
    std::string refusal;
  };
  // The first two cases spoil the recorded disk identity, which must match the port's drive. The
  // last two leave it right and change the port during the power cycle, so they need a second
  // comparison with the drive that passed.
  const Case cases[] = {
      {"the scan recorded no disk", [this] { Link(0).Disk = platform::DiskIdentity{}; }, {},
       "Port0: format refused: the scan recorded no disk for the port's drive"},
      {"the disk was recorded for another drive",
       [this] { Link(0).Disk.controllerSerial = PortSerial(1); }, {},
       "Port0: format refused: the port's drive has serial \"" + PortSerial(0) +
           "\", the disk the scan recorded belongs to \"" + PortSerial(1) + "\""},
      {"the rescan after the power cycle gave the port another drive", {},
       [this] { Link(0) = Link(1); },
       "Port0: format refused: after the power cycle the port holds drive \"" + PortSerial(1) +
           "\", not the drive \"" + PortSerial(0) + "\" that passed"},
      {"the port is empty after the power cycle", {}, [this] { Link(0).Controller = nullptr; },
       "Port0: format refused: after the power cycle the port holds no drive, not the drive \"" + PortSerial(0) +
           "\" that passed"},
  };
  InstallDrives(2, "ISP");
  // A copy of the links as scanned. The cases overwrite them, and without restoring the copy one
  // case's damage would carry into the next.
  const std::array<SlotMapLink, kSlotCount> scanned = Links();
  for (const Case& c : cases) {
    Links() = scanned;
    for (int p = 0; p < 2; ++p) Prepare(p);
    if (c.beforeRun) c.beforeRun();
    RecordingPartitioner partitioner(true);
    platform::ScopedDiskPartitioner scoped(partitioner);
    AfterRunFormatHooks hooks;
    hooks.PowerOff = [] {};
    hooks.Wait = [](std::uint32_t) {};
    hooks.PowerOn = [&] {
      // Two of the cases have no power-on change, and calling an empty std::function would throw.
      if (c.atPowerOn) c.atPowerOn();
    };
    hooks.WhileFormatting = [] {};
    // Empties the log so that a refusal from an earlier case cannot satisfy the check below.
    debug_.Clear();
    // The port's bit comes back although its format was refused, so the returned mask must not be
    // read as a list of formatted disks.
    EXPECT_EQ(FormatPassedDrives(*state_, 0b1, platform::kFileSystemExfat, hooks), 0b1u) << c.what;
    EXPECT_TRUE(partitioner.requests.empty()) << c.what;
    EXPECT_TRUE(debug_.Contains(c.refusal)) << c.what << "\n" << debug_.Text();
  }
}

// What the scan recorded reaches the partitioner, and nothing read by number at the end.
TEST_F(FormatStepsTest, TheFormatAsksForTheDiskTheScanRecorded) {
  InstallDrives(2, "ISP");
  for (int p = 0; p < 2; ++p) Prepare(p);
  // Copied before the format starts, so the request is compared with what the scan left and not
  // with a later state.
  const platform::DiskIdentity recorded = Link(1).Disk;
  EXPECT_EQ(recorded.serial, PortSerial(1));
  EXPECT_EQ(recorded.controllerSerial, PortSerial(1));
  EXPECT_EQ(recorded.driveNumber, 2u);
  EXPECT_FALSE(recorded.stablePath.empty());
  RecordingPartitioner partitioner(true);
  platform::ScopedDiskPartitioner scoped(partitioner);
  AfterRunFormatHooks hooks;
  hooks.PowerOff = [] {};
  hooks.PowerOn = [] {};
  hooks.Wait = [](std::uint32_t) {};
  hooks.WhileFormatting = [] {};
  EXPECT_EQ(FormatPassedDrives(*state_, 0b10, platform::kFileSystemExfat, hooks), 0b10u);
  ASSERT_EQ(partitioner.requests.size(), 1u);
  // Compares the whole identity, so a request rebuilt from the disk number alone would not pass.
  EXPECT_EQ(partitioner.requests[0].disk, recorded);
  EXPECT_EQ(partitioner.requests[0].port, 1u);
}

// A missing power cycle must stop the whole format: the call returns 0, makes no request, sets no
// port status and tells the operator in one message box.
TEST_F(FormatStepsTest, TheRunCompletionWithoutItsPowerCycleFormatsNothingAndSaysSo) {
  InstallDrives(1, "ISP");
  Prepare(0);
  platform::ScopedDiskPartitioner partitioner(station_->Partitioner());
  platform::ScopedMessageRecorder boxes;
  AfterRunFormatHooks hooks;
  hooks.PowerOff = [] {};
  // PowerOn is left unset, so the cycle could be started but not finished.
  hooks.Wait = [](std::uint32_t) {};
  EXPECT_EQ(FormatPassedDrives(*state_, 0b1, platform::kFileSystemExfat, hooks), 0u);
  EXPECT_TRUE(station_->Formats().empty());
  ASSERT_EQ(boxes.Messages().size(), 1u);
  EXPECT_EQ(boxes.Messages()[0].text, "The after-run format has no power cycle to run: no drive was formatted");
  EXPECT_TRUE(View(0).Statuses().empty());
}

TEST(FormatScriptTest, TheScriptNamesDiskFileSystemAndLetter) {
  EXPECT_EQ(FormatScriptText(3, platform::kFileSystemFat32, 'g'),
            "Select disk 3\r\nClean\r\nconvert mbr\r\ncreate partition primary\r\nformat quick fs=fat32\r\n"
            "assign letter=g\r\n");
  // 3 is not a file system the script knows, and the answer is an empty text rather than half a
  // script.
  EXPECT_EQ(FormatScriptText(3, 3, 'g'), "");
  EXPECT_EQ(FormatScriptPath("/station", 11), std::filesystem::path("/station/Port11_format.txt"));
}

TEST(FormatScriptTest, AnUnknownFileSystemWritesNothingAndAsksForNothing) {
  vorlane::test::TempFolder folder;
  RecordingPartitioner partitioner(true);
  platform::ScopedDiskPartitioner scoped(partitioner);
  platform::DiskIdentity disk;
  disk.driveNumber = 1;
  // Both serials equal the "SN" passed below, so the identity check has no ground to refuse and
  // the unknown file system 7 is what stops the format.
  disk.serial = disk.controllerSerial = "SN";
  EXPECT_FALSE(FormatTargetDisk(folder.Path(), disk, "SN", 7, 'e', 0));
  EXPECT_TRUE(partitioner.requests.empty());
  // The script must not be left behind either, as a file there would suggest that a format had
  // been asked for.
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "Port0_format.txt"));
}

}  // namespace
}  // namespace vorlane::production::test
