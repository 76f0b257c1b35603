#include "platform/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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
  // Every header counts in the listing, the second [option] too, although reads find only
  // the first.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"INITIAL", "Option", "option"}));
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

// A held file is read once and written once: what the writes did is seen by the holder's
// reads at once, reaches the file only by Flush, and not at all when the holder is dropped.
TEST_F(IniFileTest, AHeldFileIsReadOnceAndWrittenOnceByFlush) {
  IniFile ini = WithContent("[A]\r\nk=1\r\n; note\r\n");
  ini.Hold();
  WriteFileBytes(Path(), "[A]\r\nk=9\r\n");  // not seen while held
  EXPECT_EQ(ini.ReadInteger("A", "k", 0), 1);
  ini.WriteInteger("A", "k", 2);
  ini.WriteString("B", "x", "y");
  ini.DeleteKey("A", "missing");
  EXPECT_EQ(ini.ReadInteger("A", "k", 0), 2);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Bytes(), "[A]\r\nk=9\r\n");
  ini.Flush();
  EXPECT_EQ(Bytes(), "[A]\r\nk=2\r\n; note\r\n[B]\r\nx=y\r\n");
  // No longer held: the file is read afresh again.
  WriteFileBytes(Path(), "[A]\r\nk=5\r\n");
  EXPECT_EQ(ini.ReadInteger("A", "k", 0), 5);

  {
    IniFile dropped(Path());
    dropped.Hold();
    dropped.WriteInteger("A", "k", 7);
  }
  EXPECT_EQ(Bytes(), "[A]\r\nk=5\r\n");

  // A held file that nothing changed is not rewritten; a missing one is created by Flush.
  IniFile unchanged(Path());
  unchanged.Hold();
  unchanged.WriteInteger("A", "k", 5);
  ::chmod(Path().c_str(), 0444);
  EXPECT_NO_THROW(unchanged.Flush());
  IniFile fresh(folder_ / "New.ini");
  fresh.Hold();
  fresh.WriteString("S", "k", "v");
  EXPECT_FALSE(fresh.Exists());
  fresh.Flush();
  EXPECT_EQ(ReadFileBytes(folder_ / "New.ini"), "[S]\r\nk=v\r\n");

  // A flush that cannot write throws and keeps holding, and the file stays as it was.
  IniFile readOnly(Path());
  readOnly.Hold();
  readOnly.WriteInteger("A", "k", 6);
  EXPECT_THROW(readOnly.Flush(), IniFileError);
  EXPECT_EQ(readOnly.ReadInteger("A", "k", 0), 6);
  EXPECT_EQ(Bytes(), "[A]\r\nk=5\r\n");
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string WithBom(std::string_view text) { return std::string(kBom) + std::string(text); }

// Editors put a byte-order mark before the first line: the first section is still a
// section, and every write keeps the mark where it was.
TEST_F(IniFileTest, ByteOrderMarkIsNoPartOfTheFirstLine) {
  IniFile ini = WithContent(WithBom("[INITIAL]\r\nIniName=Line1\r\nCount=7\r\n[Option]\r\nx=1\r\n"));
  EXPECT_EQ(ini.ReadString("INITIAL", "IniName", "<default>"), "Line1");
  EXPECT_EQ(ini.ReadInteger("initial", "Count", 0), 7);
  EXPECT_TRUE(ini.SectionExists("INITIAL"));
  EXPECT_TRUE(ini.ValueExists("INITIAL", "IniName"));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"INITIAL", "Option"}));
  EXPECT_EQ(ini.ReadSection("INITIAL"), (std::vector<std::string>{"IniName", "Count"}));

  // A mark on a key line before any section: the key is still the first line's key.
  IniFile keyFirst = WithContent(WithBom("k=1\r\n[A]\r\nk=2\r\n"));
  EXPECT_EQ(keyFirst.ReadSections(), std::vector<std::string>{"A"});
  EXPECT_EQ(keyFirst.ReadInteger("A", "k", 0), 2);
}

TEST_F(IniFileTest, WritesKeepTheByteOrderMark) {
  struct Case {
    const char* name;
    std::function<void(IniFile&)> write;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"update in the first section", [](IniFile& i) { i.WriteString("INITIAL", "IniName", "Line2"); },
       WithBom("[INITIAL]\r\nIniName=Line1\r\n"), WithBom("[INITIAL]\r\nIniName=Line2\r\n")},
      {"new key in the first section", [](IniFile& i) { i.WriteInteger("INITIAL", "New", 5); },
       WithBom("[INITIAL]\r\nIniName=Line1\r\n[B]\r\n"), WithBom("[INITIAL]\r\nIniName=Line1\r\nNew=5\r\n[B]\r\n")},
      {"new section at the end", [](IniFile& i) { i.WriteBool("C", "On", true); }, WithBom("[A]\r\nx=1\r\n"),
       WithBom("[A]\r\nx=1\r\n[C]\r\nOn=1\r\n")},
      {"a file that is only the mark", [](IniFile& i) { i.WriteString("A", "k", "v"); }, WithBom(""),
       WithBom("[A]\r\nk=v\r\n")},
      {"key deleted from the first section", [](IniFile& i) { i.DeleteKey("A", "x"); }, WithBom("[A]\r\nx=1\r\ny=2\r\n"),
       WithBom("[A]\r\ny=2\r\n")},
      {"first section erased", [](IniFile& i) { i.EraseSection("A"); }, WithBom("[A]\r\nx=1\r\n[B]\r\ny=2\r\n"),
       WithBom("[B]\r\ny=2\r\n")},
      {"a file without a mark gets none", [](IniFile& i) { i.WriteString("A", "x", "2"); }, "[A]\r\nx=1\r\n",
       "[A]\r\nx=2\r\n"},
      {"a mark further on is text, not a mark", [](IniFile& i) { i.WriteString("A", "x", "2"); },
       "[A]\r\n" + WithBom("x=1\r\n"), "[A]\r\n" + WithBom("x=1\r\n") + "x=2\r\n"},
  };
  for (const Case& c : cases) {
    IniFile ini = WithContent(c.before);
    c.write(ini);
    EXPECT_EQ(Bytes(), c.after) << c.name;
  }
}

TEST_F(IniFileTest, CommentLinesAreNeverListedAndFoundOnlyByTheirOwnName) {
  IniFile ini = WithContent(
      "[A]\r\n"
      "; Count=5\r\n"
      "  ;Indented=1\r\n"
      ";=\r\n"
      "Real=1\r\n"
      "Second ; not a comment=2\r\n");
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"Real", "Second ; not a comment"}));
  // A caller that names the comment's own text finds its line, as the profile functions do;
  // a name without ';' never reaches a comment.
  EXPECT_TRUE(ini.ValueExists("A", "; Count"));
  EXPECT_TRUE(ini.ValueExists("A", ";Indented"));
  EXPECT_EQ(ini.ReadString("A", "; Count", "<default>"), "5");
  EXPECT_EQ(ini.ReadString("A", "Count", "<default>"), "<default>");
  EXPECT_EQ(ini.ReadInteger("A", "Second ; not a comment", 0), 2);

  // A write of an ordinary key adds its line and leaves the comments alone; a write that
  // names the comment changes that line in place.
  ini.WriteString("A", "Count", "9");
  ini.WriteString("A", "; Count", "6");
  EXPECT_EQ(Bytes(),
            "[A]\r\n"
            "; Count=6\r\n"
            "  ;Indented=1\r\n"
            ";=\r\n"
            "Real=1\r\n"
            "Second ; not a comment=2\r\n"
            "Count=9\r\n");
}

// Corners where files written by other tools must read as the profile functions read them.
TEST_F(IniFileTest, ReadsTheCornersAsTheProfileFunctionsDo) {
  IniFile ini = WithContent(
      "[Quotes]\r\n"
      "Single='  padded  '\r\n"
      "Mixed='text\"\r\n"
      "Lone='\r\n"
      "QuotedInt=' 12'\r\n"
      "NegInt=\" -5\"\r\n"
      "[Port]2]\r\n"
      "Key=in bracket section\r\n"
      "[Open\r\n"
      "Key2=still in Port]2\r\n"
      "[Blanks]\r\n"
      "\v\fTrimmed\x1A=\x1A value\v\r\n"
      "=empty name\r\n"
      "Dup=1\r\n"
      "Dup=2\r\n"
      "[]\r\n"
      "Lost=1\r\n"
      "[Blanks]\r\n"
      "Later=1\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case texts[] = {
      {"Quotes", "Single", "  padded  "},   // single quotes are removed as double ones are
      {"Quotes", "Mixed", "'text\""},       // quotes that do not match stay
      {"Quotes", "Lone", "'"},
      {"Port]2", "Key", "in bracket section"},  // the name reaches to the last ']'
      {"Port]2", "Key2", "still in Port]2"},    // "[Open" is no header
      {"Blanks", "Trimmed", "value"},           // 0x0B, 0x0C and 0x1A are blanks
      {"Blanks", "", "empty name"},
      {"Blanks", "Dup", "1"},
      {"Blanks", "Later", "<default>"},  // reads find the first section of a name only
  };
  for (const Case& c : texts) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(ini.ReadInteger("Quotes", "QuotedInt", 77), 12);
  EXPECT_EQ(ini.ReadInteger("Quotes", "NegInt", 77), -5);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Quotes", "Port]2", "Blanks", "Blanks"}));
  EXPECT_EQ(ini.ReadSection("Blanks"), (std::vector<std::string>{"Trimmed", "", "Dup", "Dup"}));
  EXPECT_EQ(ini.ReadSection("Port]2"), (std::vector<std::string>{"Key", "Key2"}));
}

TEST_F(IniFileTest, NamesGivenWithBlanksMatchTheTrimmedNames) {
  IniFile ini = WithContent(kStation);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {" INITIAL ", "IniName", "Default.ini"},
      {"INITIAL", "  IniName\t", "Default.ini"},
      {"\tinitial", " ininame ", "Default.ini"},
      {" Option", "Count ", "0x1F"},
      {" IN ITIAL", "IniName", "<default>"},  // blanks inside a name count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << '"' << c.section << "\"/\"" << c.key << '"';
  }
  EXPECT_TRUE(ini.SectionExists(" Option "));
  EXPECT_TRUE(ini.ValueExists(" INITIAL ", " Empty "));
  EXPECT_EQ(ini.ReadSection(" initial "), (std::vector<std::string>{"IniName", "Empty", "Quoted"}));

  struct WriteCase {
    const char* name;
    const char* section;
    const char* key;
    const char* before;
    const char* after;
  };
  const WriteCase writes[] = {
      {"update in place", " A ", " k ", "[A]\r\nk=1\r\n", "[A]\r\nk=v\r\n"},
      {"new key written trimmed", "A ", "\tnew ", "[A]\r\nk=1\r\n", "[A]\r\nk=1\r\nnew=v\r\n"},
      {"new section written trimmed", " B ", " k ", "[A]\r\nk=1\r\n", "[A]\r\nk=1\r\n[B]\r\nk=v\r\n"},
  };
  for (const WriteCase& c : writes) {
    IniFile file = WithContent(c.before);
    file.WriteString(c.section, c.key, "v");
    EXPECT_EQ(Bytes(), c.after) << c.name;
  }
  IniFile file = WithContent("[A]\r\nk=1\r\nj=2\r\n[B]\r\nx=1\r\n");
  file.DeleteKey(" a ", " K ");
  file.EraseSection(" B ");
  EXPECT_EQ(Bytes(), "[A]\r\nj=2\r\n");
}

TEST_F(IniFileTest, QuotedValueWithBlanksAfterTheNumberIsNoNumber) {
  IniFile ini = WithContent(
      "[A]\r\n"
      "Padded=\"12 \"\r\n"
      "Leading=\" 12\"\r\n"
      "Tab=\"12\t\"\r\n"
      "Quoted=\"12\"\r\n"
      "QuotedHex=\"0x1F\"\r\n"
      "Unquoted=  12  \r\n"
      "QuotedBlank=\" \"\r\n"
      "Flag=\"1 \"\r\n");
  struct Case {
    const char* key;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"Padded", 77},   {"Leading", 12},   {"Tab", 77},         {"Quoted", 12},
      {"QuotedHex", 31}, {"Unquoted", 12}, {"QuotedBlank", 77}, {"Flag", 77},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.ReadInteger("A", c.key, 77), c.expected) << c.key;
  EXPECT_FALSE(ini.ReadBool("A", "Flag", false));
  EXPECT_EQ(ini.ReadString("A", "Padded", ""), "12 ");  // as text it is what it says
}

// Inside quotes only space characters may stand before the number; a tab or another
// blank there makes the value text, as the station's other tools read the same file.
TEST_F(IniFileTest, QuotedValueIsANumberOnlyAfterSpaceCharacters) {
  struct Case {
    const char* name;
    const char* line;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"space", "d19=\" 12\"", 12},
      {"spaces and a sign", "d19=\"   -5\"", -5},
      {"space and hexadecimal", "d19=\" 0x1F\"", 31},
      {"tab", "d19=\"\t12\"", 77},
      {"space then tab", "d19=\" \t12\"", 77},
      {"tab then space", "d19=\"\t 12\"", 77},
      {"vertical tab", "d19=\"\v12\"", 77},
      {"form feed", "d19=\"\f12\"", 77},
      {"end-of-file mark", "d19=\"\x1A" "12\"", 77},
      {"tab, single quotes", "d19='\t12'", 77},
      {"tab before a sign", "d19=\"\t-5\"", 77},
      {"unquoted tab (trimmed by the read)", "d19=\t12", 12},
      {"unquoted tab and spaces", "d19= \t 12\t", 12},
  };
  for (const Case& c : cases) {
    IniFile ini = WithContent(std::string("[A]\r\n") + c.line + "\r\n");
    EXPECT_EQ(ini.ReadInteger("A", "d19", 77), c.expected) << c.name;
    EXPECT_EQ(ini.ReadBool("A", "d19", false), c.expected != 77) << c.name;
  }
}

// Something under the file's name that is no readable file is an error naming it, for
// every read and every write; only a missing file reads as empty.
TEST_F(IniFileTest, FolderOrOtherNonFileIsRefusedByNameAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"a folder",
       [](const std::filesystem::path& folder) {
         std::filesystem::create_directory(folder / "Platform.ini");
         return folder / "Platform.ini";
       }},
      {"a link to a folder",
       [](const std::filesystem::path& folder) {
         std::filesystem::create_directory(folder / "real");
         std::filesystem::create_directory_symlink(folder / "real", folder / "System.ini");
         return folder / "System.ini";
       }},
      {"a pipe (never waited on)",
       [](const std::filesystem::path& folder) {
         EXPECT_EQ(::mkfifo((folder / "Pipe.ini").c_str(), 0600), 0);
         return folder / "Pipe.ini";
       }},
  };
  const std::vector<std::pair<const char*, std::function<void(IniFile&)>>> uses = {
      {"ReadString", [](IniFile& i) { i.ReadString("A", "k", "d"); }},
      {"ReadInteger", [](IniFile& i) { i.ReadInteger("A", "k", 1); }},
      {"ReadBool", [](IniFile& i) { i.ReadBool("A", "k", true); }},
      {"SectionExists", [](IniFile& i) { i.SectionExists("A"); }},
      {"ValueExists", [](IniFile& i) { i.ValueExists("A", "k"); }},
      {"ReadSection", [](IniFile& i) { i.ReadSection("A"); }},
      {"ReadSections", [](IniFile& i) { i.ReadSections(); }},
      {"WriteString", [](IniFile& i) { i.WriteString("A", "k", "v"); }},
      {"DeleteKey", [](IniFile& i) { i.DeleteKey("A", "k"); }},
      {"EraseSection", [](IniFile& i) { i.EraseSection("A"); }},
  };
  for (const Case& c : cases) {
    test::TempFolder folder;
    const std::filesystem::path path = c.make(folder.Path());
    IniFile ini(path);
    EXPECT_FALSE(ini.Exists()) << c.name;
    for (const auto& [use, call] : uses) {
      try {
        call(ini);
        ADD_FAILURE() << use << " of " << c.name << " did not refuse it";
      } catch (const IniFileError& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << use << ": " << e.what();
      }
    }
    // Nothing was written beside or into it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(folder.Path())) ++entries;
    EXPECT_EQ(entries, std::string_view(c.name) == "a link to a folder" ? 2 : 1) << c.name;
  }

  IniFile folderRefused(folder_.Path());
  try {
    folderRefused.ReadString("A", "k", "d");
    ADD_FAILURE() << "a folder was read";
  } catch (const IniFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to read " + folder_.Path().string() + ": is a folder, not a file");
  }
}

TEST_F(IniFileTest, FileWithoutReadPermissionIsRefusedByName) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  IniFile ini = WithContent("[A]\r\nk=1\r\n");
  ::chmod(Path().c_str(), 0200);
  EXPECT_THROW(ini.ReadInteger("A", "k", 0), IniFileError);
  EXPECT_THROW(ini.WriteString("A", "k", "2"), IniFileError);
  ::chmod(Path().c_str(), 0600);
  EXPECT_EQ(Bytes(), "[A]\r\nk=1\r\n");
}

TEST_F(IniFileTest, MissingFolderOnThePathReadsAsAMissingFile) {
  WriteFileBytes(folder_ / "file", "x");
  for (const std::filesystem::path& path : {folder_ / "no-such-folder" / "x.ini", folder_ / "file" / "x.ini"}) {
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("A", "k", "d"), "d") << path;
    EXPECT_TRUE(ini.ReadSections().empty()) << path;
  }
}

// A settings file linked in from a shared place stays linked; the file it names takes
// the write, and nothing is left beside either.
TEST_F(IniFileTest, WriteGoesThroughASymbolicLink) {
  std::filesystem::create_directory(folder_ / "shared");
  std::filesystem::create_directory(folder_ / "station");
  WriteFileBytes(folder_ / "shared" / "System.ini", "[INITIAL]\r\nIniName=Line1\r\n");
  std::filesystem::create_symlink("../shared/System.ini", folder_ / "station" / "System.ini");
  IniFile ini(folder_ / "station" / "System.ini");
  ini.WriteString("INITIAL", "IniName", "Line2");
  ini.WriteInteger("OPTION", "Count", 3);
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "station" / "System.ini"));
  EXPECT_EQ(std::filesystem::read_symlink(folder_ / "station" / "System.ini"), "../shared/System.ini");
  EXPECT_EQ(ReadFileBytes(folder_ / "shared" / "System.ini"),
            "[INITIAL]\r\nIniName=Line2\r\n[OPTION]\r\nCount=3\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "shared"), {}), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "station"), {}), 1);

  std::filesystem::create_symlink("Loop.ini", folder_ / "Loop.ini");
  IniFile loop(folder_ / "Loop.ini");
  EXPECT_THROW(loop.WriteString("A", "k", "v"), IniFileError);
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "Loop.ini"));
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
