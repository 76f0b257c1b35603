/*
 * Tests the file, folder and message helpers on real temporary folders. Most of it concerns
 * replacing a file: the new content goes to a temporary file beside the target, which is then
 * renamed over it, so a failure leaves the old content whole. The tests therefore check the bytes,
 * the mode, the owner, any links and the number of entries left in the folder. TempProgramFolder
 * stands in as the program folder for the helpers that work relative to it, and
 * ScopedMessageRecorder collects message boxes.
 */
#include "platform/Files.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempFolder;
using test::TempProgramFolder;
using test::WriteFileBytes;

// ---------------------------------------------------------------- files

class FileUtilitiesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts in its own folder and may count
  // the entries in it.
  TempFolder folder_;
};

TEST_F(FileUtilitiesTest, ReadWholeFileNeedsRoomForTheWholeFile) {
  std::string content(1025, '\0');
  // 7 is odd, so the pattern runs through all 256 byte values, zero and line ends included, before
  // it repeats.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
  const fs::path file = folder_ / "image.bin";
  WriteFileBytes(file, content);

  std::vector<std::uint8_t> exact(1025, 0xEE);
  ASSERT_EQ(ReadWholeFile(file, exact.data(), exact.size()), 1025);
  EXPECT_EQ(std::string(exact.begin(), exact.end()), content);

  std::vector<std::uint8_t> small(1024, 0xEE);
  // The file is 1025 bytes, one more than the buffer holds. The result is -1, not a shortened read
  // of 1024.
  EXPECT_EQ(ReadWholeFile(file, small.data(), small.size()), -1);
  EXPECT_EQ(ReadWholeFile(file, nullptr, 4096), -1);
  EXPECT_EQ(ReadWholeFile(folder_ / "missing.bin", exact.data(), exact.size()), -1);

  WriteFileBytes(folder_ / "empty.bin", "");
  // 0 means an empty file that was read; failure is -1, so callers must not treat the two alike.
  EXPECT_EQ(ReadWholeFile(folder_ / "empty.bin", exact.data(), exact.size()), 0);
}

TEST_F(FileUtilitiesTest, ReadWholeFileOfAFolderIsAFailureNotAnEmptyFile) {
  fs::create_directory(folder_ / "Firmware");
  std::vector<std::uint8_t> buffer(64);
  // Linux lets a folder be opened for reading and fails only at the read, so the read error has to
  // be reported as well.
  EXPECT_EQ(ReadWholeFile(folder_ / "Firmware", buffer.data(), buffer.size()), -1);
}

TEST_F(FileUtilitiesTest, AppendTextFileKeepsBytesAsTheyAre) {
  const fs::path log = folder_ / "20240102.txt";
  EXPECT_EQ(AppendTextFile(log, "abc\r\n"), 1);
  EXPECT_EQ(ReadFileBytes(log), "abc\r\n");
  // Seven bytes with lone line ends and a zero in the middle; the 5 already there plus these 7
  // make the 12 expected below.
  EXPECT_EQ(AppendTextFile(log, std::string("x\n\ry\r\0z", 7)), 1);
  EXPECT_EQ(ReadFileBytes(log), std::string("abc\r\nx\n\ry\r\0z", 12));
  // A missing parent folder is not created; the append returns 0.
  EXPECT_EQ(AppendTextFile(folder_ / "no folder" / "a.txt", "abc"), 0);
}

TEST_F(FileUtilitiesTest, WriteBinaryFileReplacesTheWholeFile) {
  const fs::path file = folder_ / "block.bin";
  WriteFileBytes(file, std::string(100, 'x'));
  // Zero, 0x1A, a line end and 0xFF are bytes that text handling could cut short or convert. The
  // five must also leave nothing of the 100 old bytes behind.
  const std::string bytes("\x00\x1A\r\n\xFF", 5);
  EXPECT_EQ(WriteBinaryFile(file, bytes.data(), bytes.size()), 1);
  EXPECT_EQ(ReadFileBytes(file), bytes);
  // A length of 0 is a valid request that empties the file.
  EXPECT_EQ(WriteBinaryFile(file, bytes.data(), 0), 1);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_EQ(WriteBinaryFile(folder_ / "no folder" / "b.bin", bytes.data(), bytes.size()), 0);
}

// A write the file system refuses half-way (the file-size limit stands in for a full
// disk) leaves the old file whole and nothing beside it.
TEST_F(FileUtilitiesTest, WriteBinaryFileThatFailsHalfWayKeepsTheOldFile) {
  const fs::path file = folder_ / "LightSwitch5150.bin";
  const std::string old(64, 'o');
  WriteFileBytes(file, old);
  const std::string block(1500, 'n');

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit drops, so it can be raised again without privilege. With 1000 bytes
  // allowed, a write of 1500 fails part of the way through.
  small.rlim_cur = 1000;
  // Passing the limit raises SIGXFSZ, whose default action ends the process. Ignored, it lets the
  // write return an error instead.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Limit and signal handling belong to the whole process, so both are put back before any
  // expectation can report.
  const int result = WriteBinaryFile(file, block.data(), block.size());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFileBytes(file), old);
  // One entry means that the temporary file of the failed write was removed too.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1);
  // The same call succeeds once the limit is back, so the limit was what stopped it.
  EXPECT_EQ(WriteBinaryFile(file, block.data(), block.size()), 1);
  EXPECT_EQ(ReadFileBytes(file), block);
}

// A station killed half-way through a replacement leaves the temporary file; the next
// start removes exactly those, in every subfolder, and nothing that only looks alike.
TEST_F(FileUtilitiesTest, RemoveStaleTemporaryFilesTakesOnlyLeftReplacements) {
  struct Case {
    const char* path;
    bool removed;
  };
  // A leftover has a name, then a dot, digits, a hyphen, digits and ".part", or ".tmp" in place of
  // the dot and no ending. Without a name in front, without both numbers, or with more text
  // behind, a file stays.
  const Case cases[] = {
      {"SN0001_PASS.ini.4711-0.part", true},
      {"TestResult/PtestLogFile_Drive20261218/Port3_SN.bin.12-345.part", true},
      {"Log File/Trace/a-b.log.9-9.part", true},
      {"Config/Line.ini", false},
      {"notes.part", false},
      {"drive.12.part", false},
      {"drive.12-x.part", false},
      {"drive.-3.part", false},
      {".12-3.part", false},
      {"Config/Line.ini.part.bak", false},
      // The settings writer's, and a helper program's, by the same name.
      {"System.ini.4711-2.part", true},
      {"Config/Demo.ini.4711-3.part", true},
      {"DrvInstall.4711-4.part", true},
      // The settings writer's of earlier stations.
      {"System.ini.tmp4711-0", true},
      {"Config/Demo.ini.tmp4711-12", true},
      // Files of the operator's that only look alike.
      {"System.ini.tmp", false},
      {"System.ini.tmp4711", false},
      {"System.ini.tmp-1", false},
      {".tmp1-2", false},
      {"x.part", false},
  };
  for (const Case& c : cases) {
    fs::create_directories((folder_ / c.path).parent_path());
    WriteFileBytes(folder_ / c.path, "x");
  }
  // A folder of that name, and a link into a place outside the station, stay.
  fs::create_directories(folder_ / "kept.1-2.part");
  TempFolder outside;
  WriteFileBytes(outside / "shared.bin.1-1.part", "x");
  // The search must not follow this link, or it would delete files in a folder that others may
  // use.
  fs::create_directory_symlink(outside.Path(), folder_ / "Shared");

  // Eight of the cases are marked as removed; the folder and the file behind the link do not
  // count.
  EXPECT_EQ(RemoveStaleTemporaryFiles(folder_.Path()), 8);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(folder_ / c.path), !c.removed) << c.path;
  EXPECT_TRUE(fs::is_directory(folder_ / "kept.1-2.part"));
  EXPECT_TRUE(fs::exists(outside / "shared.bin.1-1.part"));
  // The name a replacement writes is one of them.
  EXPECT_TRUE(IsTemporaryFileName(TemporaryFilePath(folder_ / "SN_FAIL.ini", 7).filename().string()));
}

// Every writer that replaces a file names its temporary file by the one helper, so that
// the start finds it; a name already taken there (a leftover of this pid, a planted link)
// is passed over, never written through.
TEST_F(FileUtilitiesTest, EveryReplacementWritesItsTemporaryFileByTheOneName) {
  struct Case {
    const char* writer;
    const char* file;
    std::function<bool(const fs::path&)> write;
  };
  const std::vector<Case> cases = {
      {"WriteBinaryFile", "table.bin",
       [](const fs::path& f) { return WriteBinaryFile(f, "new", 3) == 1; }},
      {"IniFile", "System.ini",
       [](const fs::path& f) {
         // This writer's outcome is not taken from a return value; the content check after the
         // call shows whether it wrote.
         IniFile(f).WriteString("OPTION", "Key", "new");
         return true;
       }},
      {"WriteProgramFile", "DrvInstall",
       [](const fs::path& f) {
         const std::uint8_t program[] = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};
         return WriteProgramFile(f, program);
       }},
  };
  TempFolder outside;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    const fs::path target = folder_ / c.file;
    WriteFileBytes(target, "old");
    WriteFileBytes(outside / "victim", "keep me");
    // The next name the process hands out, taken by a link to a file outside.
    fs::path probe;
    // Creates a temporary file only to learn the current serial number from its name. It is closed
    // and removed again so that it does not count as a leftover.
    const int fd = CreateTemporaryFile(target, 0600, &probe);
    ASSERT_GE(fd, 0);
    ::close(fd);
    fs::remove(probe);
    const std::string probeName = probe.filename().string();
    ASSERT_TRUE(IsTemporaryFileName(probeName)) << probeName;
    // The serial is the number after the last hyphen: a name ending in "-5.part" gives 5, and the
    // next name will use 6. This relies on no other temporary file being made in between.
    const unsigned serial = static_cast<unsigned>(std::stoul(probeName.substr(probeName.rfind('-') + 1))) + 1;
    const fs::path planted = TemporaryFilePath(target, serial);
    fs::create_symlink(outside / "victim", planted);

    // The writer meets the planted name first and has to move on to another. Opening it without an
    // exclusive create would follow the link and overwrite the victim.
    ASSERT_TRUE(c.write(target));
    EXPECT_NE(ReadFileBytes(target), "old");
    EXPECT_EQ(ReadFileBytes(outside / "victim"), "keep me") << "written through " << planted;
    EXPECT_TRUE(fs::is_symlink(planted));
    // Nothing else of the writer's is left beside the file.
    fs::remove(planted);
    // With the planted link gone, only the target may remain. It is removed as well, so the next
    // writer starts with an empty folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1);
    fs::remove(target);
  }
}

// Uses lstat, so a link is reported itself and not its target. The mask keeps the permission,
// set-id and sticky bits and drops the file type.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The replacement keeps what the old file's mode said; a new file is made as any new
// file of the process is.
TEST_F(FileUtilitiesTest, WriteBinaryFileKeepsTheModeOfTheFileItReplaces) {
  // The umask is fixed so that the results do not depend on the environment. It belongs to the
  // whole process and is restored at the end.
  const mode_t umaskWas = ::umask(022);
  // 0660 is the telling case: created under umask 022 it would come out as 0640, so the old mode
  // has to be set explicitly on the new file.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0604}, mode_t{0660}}) {
    const fs::path file = folder_ / "table.bin";
    WriteFileBytes(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    EXPECT_EQ(WriteBinaryFile(file, "new", 3), 1) << std::oct << mode;
    EXPECT_EQ(ReadFileBytes(file), "new");
    EXPECT_EQ(ModeOf(file), mode) << std::oct << mode;
  }
  EXPECT_EQ(WriteBinaryFile(folder_ / "fresh.bin", "x", 1), 1);
  // A new file starts from 0666: less 022 that is 0644, and less 077 below it is 0600.
  EXPECT_EQ(ModeOf(folder_ / "fresh.bin"), 0644u);
  ::umask(077);
  EXPECT_EQ(WriteBinaryFile(folder_ / "private.bin", "x", 1), 1);
  EXPECT_EQ(ModeOf(folder_ / "private.bin"), 0600u);
  ::umask(umaskWas);
}

// Read-only by the operator's choice: not replaced, even for root.
TEST_F(FileUtilitiesTest, WriteBinaryFileLeavesAReadOnlyFileAlone) {
  const fs::path file = folder_ / "locked.bin";
  WriteFileBytes(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  // A rename needs write permission on the folder, not on the file, so without a check of the mode
  // the replacement would succeed.
  EXPECT_EQ(WriteBinaryFile(file, "new", 3), 0);
  EXPECT_EQ(ReadFileBytes(file), "old");
  EXPECT_EQ(ModeOf(file), 0444u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1);
}

TEST_F(FileUtilitiesTest, WriteBinaryFileKeepsTheOwnerWhereItMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  const fs::path file = folder_ / "owned.bin";
  WriteFileBytes(file, "old");
  // User and group numbers differ, so mixing them up would show.
  ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  EXPECT_EQ(WriteBinaryFile(file, "new", 3), 1);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
  EXPECT_EQ(ReadFileBytes(file), "new");
}

// A link in the station folder stays a link; the file it names gets the content, with
// the temporary file beside it (a rename never crosses file systems) and nothing left.
TEST_F(FileUtilitiesTest, WriteBinaryFileWritesThroughSymbolicLinks) {
  // Each case builds its link in the station folder and returns it; target names the file in the
  // shared folder that should receive the content.
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& station, const fs::path& shared)> make;  // gives the link
    const char* target;  // in the shared folder
    bool targetExisted;
  };
  const Case cases[] = {
      {"absolute link",
       [](const fs::path& station, const fs::path& shared) {
         fs::create_symlink(shared / "Real.bin", station / "LightSwitch5150.bin");
         return station / "LightSwitch5150.bin";
       },
       "Real.bin", true},
      {"relative link",
       [](const fs::path& station, const fs::path&) {
         // A relative link is resolved from the folder that holds it, not from the working folder
         // of the process.
         fs::create_symlink("../shared/Real.bin", station / "LightSwitch5150.bin");
         return station / "LightSwitch5150.bin";
       },
       "Real.bin", true},
      {"link to a link",
       [](const fs::path& station, const fs::path& shared) {
         // Two hops: the writer must follow the chain to its end, or it would replace Current.bin,
         // which is itself a link.
         fs::create_symlink("Real.bin", shared / "Current.bin");
         fs::create_symlink(shared / "Current.bin", station / "LightSwitch5150.bin");
         return station / "LightSwitch5150.bin";
       },
       "Real.bin", true},
      {"link to a file not made yet",
       [](const fs::path& station, const fs::path& shared) {
         // The target does not exist, so the path cannot be resolved by looking up an existing
         // file; the writer has to create it where the link points.
         fs::create_symlink(shared / "New.bin", station / "LightSwitch5150.bin");
         return station / "LightSwitch5150.bin";
       },
       "New.bin", false},
  };
  for (const Case& c : cases) {
    TempFolder root;
    const fs::path station = root / "station";
    const fs::path shared = root / "shared";
    fs::create_directory(station);
    fs::create_directory(shared);
    WriteFileBytes(shared / "Real.bin", "old");
    ASSERT_EQ(::chmod((shared / "Real.bin").c_str(), 0640), 0);
    const fs::path link = c.make(station, shared);
    // The link's text is kept to show later that the link was neither replaced nor rewritten.
    const std::string linkText = fs::read_symlink(link).string();

    EXPECT_EQ(WriteBinaryFile(link, "new\0x", 5), 1) << c.name;
    // symlink_status looks at the link itself, whereas status would describe the file behind it.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << c.name;
    EXPECT_EQ(fs::read_symlink(link).string(), linkText) << c.name;
    EXPECT_EQ(ReadFileBytes(shared / c.target), std::string("new\0x", 5)) << c.name;
    if (c.targetExisted) {
      EXPECT_EQ(ModeOf(shared / c.target), 0640u) << c.name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(station), fs::directory_iterator()), 1) << c.name;
    // Real.bin is always there. The chain adds Current.bin and the link to a missing file adds
    // New.bin, giving 2; the other cases leave 1.
    const long sharedFiles = std::string_view(c.name) == "link to a link" ? 2 : c.targetExisted ? 1 : 2;
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), sharedFiles) << c.name;
  }

  // A loop of links names no file: nothing is written.
  fs::create_symlink(folder_ / "b.bin", folder_ / "a.bin");
  // Closes the loop: a.bin leads to b.bin and back, so following the links never reaches a file.
  fs::create_symlink(folder_ / "a.bin", folder_ / "b.bin");
  EXPECT_EQ(WriteBinaryFile(folder_ / "a.bin", "x", 1), 0);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder_ / "a.bin")));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 2);
}

TEST(FileNameWithoutExtensionTest, KeepsTheNameBetweenFolderAndExtension) {
  // Slash, backslash and a drive's colon all end the folder part, in any mixture, and only the
  // last dot after it starts the extension. So "D:v1.2" gives "v1", while "C:\\v1.2\\Prod" keeps
  // "Prod".
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Firmware\\FW5150.bin", "FW5150"},
      {"Config\\Line A.ini", "Line A"},
      {"D:Station.ini", "Station"},
      {"/srv/station/Config/x.y.ini", "x.y"},
      {"C:\\Tables\\NoExtension", "NoExtension"},
      {"plain", "plain"},
      {"", ""},
      // A dot in a folder's name is no extension.
      {"C:\\v1.2\\Prod", "Prod"},
      {"C:\\v1.2\\Prod.ini", "Prod"},
      {"/srv/v1.2/Prod", "Prod"},
      {"C:\\v1.2/Prod", "Prod"},
      {"/srv/v1.2\\Prod", "Prod"},
      {"D:v1.2", "v1"},
      {"Config\\Line1.5.ini", "Line1.5"},
      {"Config/.ini", ""},
      {"C:\\Config\\", ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(FileNameWithoutExtension(path), expected) << path;
}

// ---------------------------------------------------------------- program folder

const char* const kWorkingFolders[] = {
    "Log File", "File For Linux Tool", "RDT File", "RDT File/DBG", "TestResult", "Log File/CopyCompareFail", "Log File/Trace",
};

TEST(ApplicationFolderTest, IsTheProgramFolder) {
  TempProgramFolder station;
  // While the TempProgramFolder lives, its path is what the helpers take as the program folder.
  EXPECT_EQ(GetApplicationFolder(), station.Path());
}

TEST(MakeLogFoldersTest, CreatesTheSevenWorkingFoldersAndKeepsExistingOnes) {
  TempProgramFolder station;
  WriteFileBytes(station / "Log File" / "Trace" / "old.txt", "kept");
  MakeLogFolders();
  for (const char* folder : kWorkingFolders) EXPECT_TRUE(fs::is_directory(station / folder)) << folder;
  EXPECT_EQ(ReadFileBytes(station / "Log File" / "Trace" / "old.txt"), "kept");
  MakeLogFolders();  // a second call finds them all in place
  EXPECT_TRUE(fs::is_directory(station / "RDT File" / "DBG"));
}

TEST(MakeLogFoldersTest, AFileInTheWayFailsSilentlyForItsFoldersOnly) {
  TempProgramFolder station;
  // A file under this name blocks the folder and the two below it; the folders elsewhere must
  // still be made.
  WriteFileBytes(station / "Log File", "not a folder");
  WriteFileBytes(station / "TestResult", "not a folder");
  EXPECT_NO_THROW(MakeLogFolders());
  EXPECT_EQ(ReadFileBytes(station / "Log File"), "not a folder");
  EXPECT_FALSE(fs::is_directory(station / "TestResult"));
  EXPECT_FALSE(fs::exists(station / "Log File" / "Trace"));
  for (const char* folder : {"File For Linux Tool", "RDT File", "RDT File/DBG"})
    EXPECT_TRUE(fs::is_directory(station / folder)) << folder;
}

TEST(ConfigFileExistsTest, FindsTheFileWithoutRegardToCase) {
  TempProgramFolder station;
  // Both the folder and the extension are written in another case than usual, so the search has to
  // ignore case at each level.
  WriteFileBytes(station / "config" / "Line A.INI", "[TESTPROCEDURE]\r\n");
  fs::create_directories(station / "config" / "Folder.ini");
  EXPECT_TRUE(ConfigFileExists("Line A.INI"));
  EXPECT_TRUE(ConfigFileExists("line a.ini"));
  EXPECT_FALSE(ConfigFileExists("Line B.ini"));
  // An empty name must not match the Config folder itself.
  EXPECT_FALSE(ConfigFileExists(""));
  EXPECT_FALSE(ConfigFileExists("Folder.ini")) << "a folder is no configuration file";
  // Something by that name exists but is no file, which is reported apart from a missing one.
  EXPECT_EQ(CheckConfigFile("folder.INI"), ConfigFileState::Unreadable);
  EXPECT_EQ(CheckConfigFile("Line B.ini"), ConfigFileState::Missing);
  EXPECT_EQ(CheckConfigFile("LINE A.ini"), ConfigFileState::Readable);
  // Outside text never climbs out of the Config folder.
  WriteFileBytes(station / "System.ini", "[INITIAL]\r\n");
  // System.ini does exist one level up, so the refusal comes from the name and not from a missing
  // file.
  EXPECT_FALSE(ConfigFileExists("../System.ini"));
}

TEST(HasDayChangedTest, ComparesOnlyTheDayOfTheMonth) {
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  std::tm sameDayOtherMonth = today;
  // Wraps from December to January. Month and year both differ while the day of the month stays,
  // and that counts as no change.
  sameDayOtherMonth.tm_mon = (today.tm_mon + 1) % 12;
  sameDayOtherMonth.tm_year = today.tm_year - 3;
  std::tm otherDay = today;
  // Picks a day that exists in any month: the 1st becomes the 2nd, and any other day the one
  // before it.
  otherDay.tm_mday = today.tm_mday == 1 ? 2 : today.tm_mday - 1;

  EXPECT_FALSE(HasDayChanged(today));
  EXPECT_FALSE(HasDayChanged(sameDayOtherMonth));
  EXPECT_TRUE(HasDayChanged(otherDay));
}

TEST(IsWindows10Test, FollowsThePlatformSettings) {
  TempProgramFolder station;
  // Without a Platform.ini the answer is yes. The setting is looked up again on the next call, so
  // the change to 6 takes effect at once.
  EXPECT_TRUE(IsWindows10());
  platform::IniFile(station / "Platform.ini").WriteInteger("PLATFORM", "OsMajorVersion", 6);
  EXPECT_FALSE(IsWindows10());
}

// ---------------------------------------------------------------- message boxes

TEST(MessageBoxTest, EachKindHasItsCaptionAndIcon) {
  // Collects the messages in place of real boxes, so nothing waits for an operator.
  platform::ScopedMessageRecorder recorder;
  ShowError("Load DLL API fail,Error Code=3");
  ShowWarning("Port 2\r\nno drive");
  ShowInformation("");
  // Compared in order and as whole records: line ends stay in the text, and an empty message is
  // still shown.
  const std::vector<MessageRecord> expected = {
      {"ERROR", "Load DLL API fail,Error Code=3", MessageIcon::Error},
      {"WARNING", "Port 2\r\nno drive", MessageIcon::Warning},
      {"INFORMATION", "", MessageIcon::Information},
  };
  EXPECT_EQ(recorder.Messages(), expected);
}

}  // namespace
}  // namespace vorlane::platform
