/*
 * Checks how Windows-style relative paths become paths on a case-sensitive disk, and how files are
 * read, names made plain and the program folder chosen. JoinPath is tried on text alone, with
 * folders that need not exist. FindPathIgnoreCase looks on disk and gives nothing when a part is
 * missing, whereas ResolvePathIgnoreCase still gives a path for what does not exist yet. The last
 * two share the fixture's small mixed-case tree.
 */
#include "platform/Paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;

TEST(JoinPathTest, WindowsRelativePathsBecomeFolderPaths) {
  const fs::path base = "/srv/station";
  // A leading backslash must not make the path absolute: base / "/FlashDB" would drop the base
  // altogether. Leading, doubled and trailing separators vanish, and an empty path is the base
  // itself.
  const std::pair<std::string, fs::path> cases[] = {
      {"Log File\\Trace", "/srv/station/Log File/Trace"},
      {"\\FlashDB\\Flash.SET", "/srv/station/FlashDB/Flash.SET"},
      {"RDT File\\DBG\\", "/srv/station/RDT File/DBG"},
      {"OmbrivaneDll\\Ombriva.dll", "/srv/station/OmbrivaneDll/Ombriva.dll"},
      {"Config/Line A.ini", "/srv/station/Config/Line A.ini"},
      {"\\\\double\\\\", "/srv/station/double"},
      {"", "/srv/station"},
  };
  for (const auto& [relative, expected] : cases) EXPECT_EQ(JoinPath(base, relative), expected) << relative;
}

class PathCaseTest : public ::testing::Test {
 protected:
  // The names mix upper and lower case, so a lookup that compared them exactly would miss them.
  void SetUp() override {
    test::WriteFileBytes(folder_ / "config" / "Line A.INI", "a");
    test::WriteFileBytes(folder_ / "FlashDB" / "Flash.Set", "f");
  }
  test::TempFolder folder_;
};

TEST_F(PathCaseTest, NamesDifferingOnlyInCaseAreFound) {
  const fs::path base = folder_.Path();
  EXPECT_EQ(FindPathIgnoreCase(base, "Config\\line a.ini"), base / "config" / "Line A.INI");
  EXPECT_EQ(FindPathIgnoreCase(base, "\\FLASHDB\\flash.SET"), base / "FlashDB" / "Flash.Set");
  EXPECT_EQ(FindPathIgnoreCase(base, "config"), base / "config");
  EXPECT_EQ(FindPathIgnoreCase(base, "Config\\Line B.ini"), std::nullopt);
  EXPECT_EQ(FindPathIgnoreCase(base, "Missing\\Line A.INI"), std::nullopt);
  // A missing base folder is an ordinary "not found", not an exception.
  EXPECT_EQ(FindPathIgnoreCase(folder_ / "no such folder", "x"), std::nullopt);
}

TEST_F(PathCaseTest, AnExactMatchWinsThenTheFirstInNameOrder) {
  const fs::path base = folder_.Path();
  // These add two folders beside "config", so the test needs a file system that tells case apart.
  test::WriteFileBytes(folder_ / "Config" / "x.ini", "upper");
  test::WriteFileBytes(folder_ / "CONFIG" / "x.ini", "capitals");
  EXPECT_EQ(FindPathIgnoreCase(base, "config\\Line A.INI"), base / "config" / "Line A.INI");
  EXPECT_EQ(FindPathIgnoreCase(base, "Config\\x.ini"), base / "Config" / "x.ini");
  // "CONFIG" < "Config" < "config" in name order.
  EXPECT_EQ(FindPathIgnoreCase(base, "cOnFiG\\x.ini"), base / "CONFIG" / "x.ini");
}

// A folder opens for reading on Linux and fails only at the first read; every reader
// of a named file refuses it, and whatever else is no readable file, by name.
TEST(ReadFileContentsTest, GivesARegularFileWholeAndRefusesAnythingElseByName) {
  test::TempFolder folder;
  // The explicit length keeps the zero byte in the middle, where a plain literal would end the
  // string. It counts 16 written bytes and the literal's closing zero.
  const std::string bytes("line 1\r\n\0binary\xFF", 17);
  test::WriteFileBytes(folder / "plain.ini", bytes);
  test::WriteFileBytes(folder / "empty.ini", "");
  fs::create_directory(folder / "folder.ini");
  fs::create_symlink(folder / "plain.ini", folder / "link.ini");
  fs::create_symlink(folder / "missing.ini", folder / "dangling.ini");
  // A plain blocking open of a pipe waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo((folder / "pipe.ini").c_str(), 0600), 0);

  std::string error;
  EXPECT_EQ(ReadFileContents(folder / "plain.ini", &error), bytes);
  EXPECT_EQ(ReadFileContents(folder / "link.ini", &error), bytes);
  EXPECT_EQ(ReadFileContents(folder / "empty.ini", &error), "");
  const std::pair<const char*, const char*> refused[] = {
      {"missing.ini", "no such file"},
      {"dangling.ini", "no such file"},
      {"folder.ini", "is a folder, not a file"},
      {"pipe.ini", "is not a regular file"},
  };
  for (const auto& [name, reason] : refused) {
    // Without this, the message of the case before could pass for this one's.
    error.clear();
    EXPECT_EQ(ReadFileContents(folder / name, &error), std::nullopt) << name;
    EXPECT_EQ(error, (folder / name).string() + ": " + reason);
  }
  // The error pointer is optional: a refusal with null still gives nothing.
  EXPECT_EQ(ReadFileContents(folder / "folder.ini", nullptr), std::nullopt);
}

TEST_F(PathCaseTest, ResolveTakesTheExistingFoldersAsFoundAndTheRestAsWritten) {
  const fs::path base = folder_.Path();
  // Parts are matched from the left until one is missing, and the rest is kept as written: in
  // "flashdb\New\Flash.Set" the first part becomes "FlashDB", "New" is not there, and "Flash.Set"
  // stays.
  const std::pair<std::string, fs::path> cases[] = {
      {"CONFIG\\line a.ini", base / "config" / "Line A.INI"},
      {"Config\\New.ini", base / "config" / "New.ini"},
      {"CONFIG/New_LightSwitch.csv", base / "config" / "New_LightSwitch.csv"},
      {"flashdb\\New\\Flash.Set", base / "FlashDB" / "New" / "Flash.Set"},
      {"Missing\\New.ini", base / "Missing" / "New.ini"},
      {"", base},
  };
  for (const auto& [relative, expected] : cases)
    EXPECT_EQ(ResolvePathIgnoreCase(base, relative), expected) << relative;
  EXPECT_EQ(ResolvePathIgnoreCase(folder_ / "no such folder", "Config\\New.ini"),
            folder_ / "no such folder" / "Config" / "New.ini");
}

TEST(SafePathComponentTest, OutsideTextBecomesOnePlainName) {
  // Separators, control bytes and the signs Windows forbids each become one "_". Blanks and dots
  // at the end are dropped, and a name with nothing left becomes "_". Bytes from 0x80 up pass, so
  // UTF-8 letters survive, and 200 bytes is the longest result.
  const std::pair<std::string, std::string> cases[] = {
      {"SN12345678", "SN12345678"},
      {"Line A_v2.ini", "Line A_v2.ini"},
      {"..", "_"},
      {".", "_"},
      {"", "_"},
      {"...", "_"},
      {"   ", "_"},
      {"../System.ini", ".._System.ini"},
      {"a/b\\c", "a_b_c"},
      {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
      {std::string("a\0b\x1F\x7F\n", 6), "a_b___"},
      {"name. . ", "name"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {std::string(250, 'a'), std::string(200, 'a')},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(SafePathComponent(text), expected) << '"' << text << '"';
}

TEST(SafePathComponentTest, ACutNameNeverEndsInABlankOrDot) {
  for (char tail : {' ', '.'}) {
    // The text is 203 bytes, so a cut at 200 leaves the blank or dot as the last byte. Trimming
    // must therefore come after the cut, which gives 199.
    const std::string text = std::string(199, 'a') + tail + "bbb";
    const std::string safe = SafePathComponent(text);
    EXPECT_LE(safe.size(), 200u);
    ASSERT_FALSE(safe.empty());
    EXPECT_NE(safe.back(), tail) << '"' << safe << '"';
    EXPECT_EQ(safe, std::string(199, 'a'));
  }
}

TEST(ProgramFolderTest, ASetFolderWinsAndClearingItReturnsToTheDefault) {
  // Taken first, because the inner scope sets another folder and its end must bring this one back.
  const fs::path before = ProgramFolder();
  {
    test::TempProgramFolder station;
    EXPECT_EQ(ProgramFolder(), station.Path());
  }
  EXPECT_EQ(ProgramFolder(), before);
  EXPECT_FALSE(ExecutableFolder().empty());
}

}  // namespace
}  // namespace vorlane::platform
