#include "platform/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

class IniFileTest : public ::testing::Test {
 protected:
  IniFile WithContent(std::string_view bytes) {
    WriteFileBytes(Path(), bytes);
    return IniFile(Path());
  }
  std::filesystem::path Path() const { return folder_ / "Test.ini"; }
  std::string Bytes() const { return ReadFileBytes(Path()); }

  test::TempFolder folder_;
};

constexpr std::string_view kStation =
    "; station settings\r\n"
    "[INITIAL]\r\n"
    "IniName = Default.ini \r\n"
    "Empty=\r\n"
    "Quoted=\"  padded  \"\r\n"
    "\r\n"
    "[Option]\r\n"
    "SaveLogFile=1\r\n"
    "Count=0x1F\r\n"
    "Negative=-12\r\n"
    "Big=0xFFFFFFFF\r\n"
    "Garbage=12abc\r\n"
    "Blank=\r\n"
    "Spaces=   \r\n"
    "Twice=first\r\n"
    "twice=second\r\n"
    "NoEquals\r\n"
    "[option]\r\n"
    "Hidden=1\r\n";

TEST_F(IniFileTest, ReadsTextWithProfileRules) {
  IniFile ini = WithContent(kStation);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"INITIAL", "IniName", "Default.ini"},  // trimmed
      {"initial", "ININAME", "Default.ini"},  // names without regard to case
      {"INITIAL", "Empty", ""},               // present but empty: not the default
      {"INITIAL", "Quoted", "  padded  "},    // one pair of quotes removed
      {"OPTION", "Twice", "first"},           // the first key of a name counts
      {"OPTION", "Hidden", "<default>"},      // only the first section of a name counts
      {"OPTION", "NoEquals", "<default>"},
      {"INITIAL", "Missing", "<default>"},
      {"Missing", "IniName", "<default>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;
  }
}

TEST_F(IniFileTest, ReadsIntegersAndBooleansAsTheProfileApiDoes) {
  IniFile ini = WithContent(kStation);
  struct Case {
    const char* key;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"SaveLogFile", 1}, {"Count", 31}, {"Negative", -12}, {"Big", -1},  // hex wraps to 32 bits
      {"Garbage", 77},    {"Blank", 77}, {"Spaces", 77},    {"Missing", 77},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.ReadInteger("Option", c.key, 77), c.expected) << c.key;

  EXPECT_TRUE(ini.ReadBool("Option", "SaveLogFile", false));
  EXPECT_TRUE(ini.ReadBool("Option", "Negative", false));  // any non-zero value is true
  EXPECT_FALSE(ini.ReadBool("Option", "Garbage", false));  // not a number: the default
  EXPECT_TRUE(ini.ReadBool("Option", "Garbage", true));
}

TEST(IniFileIntegerTest, ParsesDecimalAndHexadecimal) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"+5", true, 5},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"0x7fffffff", true, 0x7fffffff},
      {"0X10", true, 16},
      {"0x", false, 0},
      {"0x123456789", false, 0},
      {"0xG1", false, 0},
      {"1.5", false, 0},
      {"-", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t v = 0;
    EXPECT_EQ(IniFile::ParseIntegerValue(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST_F(IniFileTest, MissingFileGivesDefaultsAndNoSections) {
  IniFile ini(Path());
  EXPECT_FALSE(ini.Exists());
  EXPECT_EQ(ini.ReadString("A", "B", "d"), "d");
  EXPECT_EQ(ini.ReadInteger("A", "B", 5), 5);
  EXPECT_FALSE(ini.SectionExists("A"));
  EXPECT_TRUE(ini.ReadSections().empty());
}

// A write must change exactly its own bytes: every other line of the file, comments and
// blank lines and line ends included, stays byte for byte as it was.
TEST_F(IniFileTest, WritesChangeOnlyTheirOwnLine) {
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    std::string_view before;
    std::string_view after;
  };
  const Case cases[] = {
      {"update in place keeps the file's spelling of the key", "option", "SAVELOGFILE", "0",
       "; c\r\n[Option]\r\nSaveLogFile=1\r\nOther=2\r\n", "; c\r\n[Option]\r\nSaveLogFile=0\r\nOther=2\r\n"},
      {"new key after the section's last line, before the blank line", "A", "New", "v",
       "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "[A]\r\nx=1\r\nNew=v\r\n\r\n[B]\r\ny=2\r\n"},
      {"new key in the last section", "B", "New", "v", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n",
       "[A]\r\nx=1\r\n[B]\r\ny=2\r\nNew=v\r\n"},
      {"new key in an empty section", "A", "k", "1", "[A]\r\n[B]\r\n", "[A]\r\nk=1\r\n[B]\r\n"},
      {"new section at the end", "C", "k", "1", "[A]\r\nx=1\r\n", "[A]\r\nx=1\r\n[C]\r\nk=1\r\n"},
      {"an unterminated last line is ended first", "C", "k", "1", "[A]\r\nx=1", "[A]\r\nx=1\r\n[C]\r\nk=1\r\n"},
      {"LF files stay LF", "A", "k", "2", "[A]\nk=1\n[B]\n", "[A]\nk=2\n[B]\n"},
      {"the first duplicate is the one written", "A", "k", "9", "[A]\r\nk=1\r\nk=2\r\n", "[A]\r\nk=9\r\nk=2\r\n"},
      {"a line break in a value cannot make a new key", "A", "k", "ok\r\nEvil=1", "[A]\r\nk=1\r\n",
       "[A]\r\nk=ok\r\n"},
  };
  for (const Case& c : cases) {
    IniFile ini = WithContent(c.before);
    ini.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(Bytes(), c.after) << c.name;
  }
}

TEST_F(IniFileTest, NewFileIsCreatedWithCrLf) {
  IniFile ini(Path());
  ini.WriteBool("INITIAL", "Flag", true);
  ini.WriteInteger("INITIAL", "Number", -3);
  ini.WriteBool("INITIAL", "Off", false);
  EXPECT_EQ(Bytes(), "[INITIAL]\r\nFlag=1\r\nNumber=-3\r\nOff=0\r\n");
  // Each write reached the disk: a second object sees them at once.
  IniFile other(Path());
  EXPECT_EQ(other.ReadInteger("initial", "number", 0), -3);
}

TEST_F(IniFileTest, DeleteKeyAndEraseSectionLeaveTheRest) {
  IniFile ini = WithContent("[A]\r\nx=1\r\ny=2\r\n; note\r\n[B]\r\nz=3\r\n");
  ini.DeleteKey("a", "X");
  EXPECT_EQ(Bytes(), "[A]\r\ny=2\r\n; note\r\n[B]\r\nz=3\r\n");
  ini.EraseSection("A");
  EXPECT_EQ(Bytes(), "[B]\r\nz=3\r\n");
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"B"});
}

TEST_F(IniFileTest, ListsSectionsAndKeysInFileOrder) {
  IniFile ini = WithContent(kStation);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"INITIAL", "Option"}));
  EXPECT_EQ(ini.ReadSection("initial"), (std::vector<std::string>{"IniName", "Empty", "Quoted"}));
  EXPECT_TRUE(ini.ValueExists("INITIAL", "empty"));
  EXPECT_FALSE(ini.ValueExists("INITIAL", "nothing"));
}

TEST_F(IniFileTest, UnwritableFileIsReportedAndLeftAsItWas) {
  IniFile missingFolder(folder_ / "no-such-folder" / "x.ini");
  EXPECT_THROW(missingFolder.WriteString("A", "k", "v"), IniFileError);

  IniFile ini = WithContent("[A]\r\nk=1\r\n");
  // Read-only by the operator's choice: refused even for root.
  ::chmod(Path().c_str(), 0444);
  EXPECT_THROW(ini.WriteString("A", "k", "2"), IniFileError);
  EXPECT_EQ(Bytes(), "[A]\r\nk=1\r\n");
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_.Path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(IniFileTest, ConcurrentWritersLoseNoKey) {
  IniFile ini(Path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      IniFile own(Path());
      for (int i = 0; i < 10; ++i) own.WriteInteger("Port" + std::to_string(t), "Key" + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(ini.ReadInteger("Port" + std::to_string(t), "Key" + std::to_string(i), -1), i);
}

}  // namespace
}  // namespace vorlane::platform
