/*
 * Tests the flash database from its name, clock and parse rules up to the page handlers built on
 * them. The first tests call the rules directly; the later ones put a Flash.Set into a temporary
 * program folder, so that searches by ID and lookups by name read a file whose contents the test
 * controls. The last tests run the handlers through a fake page and a simulated drive, where an ID
 * read from the drive becomes a list of part names. Messages are recorded instead of shown, and
 * most failures are checked by their exact text.
 */
#include "config/FlashDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "device/controller/NvmeController.h"
#include "device/storage/DeviceFlags.h"
#include "device/storage/StorageDevice.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "sim/station/SimStation.h"
#include "support/TempFolder.h"

namespace vorlane::config {
namespace {

using platform::MessageIcon;
using platform::MessageRecord;
using vorlane::test::ReadFileBytes;
using vorlane::test::TempProgramFolder;
using vorlane::test::WriteFileBytes;

// The three helpers pair each title with its icon, so that an expectation spells out only the
// text.
MessageRecord Error(std::string text) { return {"ERROR", std::move(text), MessageIcon::Error}; }
MessageRecord Warning(std::string text) { return {"WARNING", std::move(text), MessageIcon::Warning}; }
MessageRecord Information(std::string text) { return {"INFORMATION", std::move(text), MessageIcon::Information}; }

// The fixture's parts: their IDs and what the parse gives. Every hexadecimal token of
// the fixture other than the ID is its own index in hexadecimal, every decimal token its
// index in decimal, so P(i) == i for i >= 6, except P40.
constexpr std::array<std::uint8_t, 8> kMicronId = {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04, 0x11, 0x22};
constexpr std::array<std::uint8_t, 8> kToshibaId = {0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x00, 0x00};
// The name contains "B17" and therefore also feeds the name rules: with flash clock 0 the page
// handler sets PS0 index 1 for it.
constexpr const char* kB17 = "B17A TLC 512Gb";

// The tests replace, rename and remove the database at this path, and the expected error texts
// quote it. Its spelling must therefore equal the path that the code under test builds.
std::filesystem::path DatabaseIn(const std::filesystem::path& folder) { return folder / "FlashDB" / "Flash.Set"; }

// ---------------------------------------------------------------- pure rules

TEST(FlashNameRules, FlashTypeFromName) {
  struct Case {
    const char* name;
    std::uint8_t type;
  };
  // Matching is by substring and by case, so "b16 lower case" and "BICS4 upper case" give 0. When
  // two rules fit, their order decides: "B16 and B17" is 5 like B16, and "Samsung N18" is 8 like
  // Samsung although "Intel N18" is 9. "Hynix N18" gives 0, so N18 is not enough with every maker.
  const Case cases[] = {
      {"Micron B16 TLC", 5},      {"Micron B17A", 7},        {"Sandisk bics2", 3},   {"Toshiba bics3", 4},
      {"Toshiba bics4", 10},      {"Hynix V3 512Gb", 6},     {"Hynix V4", 0},        {"Hynix N18", 0},
      {"Samsung V4", 8},          {"Intel N18", 9},          {"", 0},                {"b16 lower case", 0},
      {"B16 and B17", 5},         {"BICS4 upper case", 0},   {"Samsung N18", 8},
  };
  for (const Case& c : cases) EXPECT_EQ(FlashTypeFromName(c.name), c.type) << c.name;
}

TEST(FlashNameRules, FirmwareFolderFromName) {
  struct Case {
    const char* name;
    int folder;
  };
  // Folder 0 is the answer for B16 and also for a name that no rule knows, so the result alone
  // can't tell them apart. A bare "Toshiba" gives 4, which bics3 or bics4 refines to 5 or 6. The
  // low-voltage folder 11 needs "(1V8)" with its brackets; without them the name stays an ordinary
  // B16.
  const Case cases[] = {
      {"Micron B16", 0},         {"Micron B16 (1V8)", 11},    {"Micron B17", 1},      {"Sandisk bics2", 2},
      {"Sandisk bics3", 3},      {"Toshiba bics4", 6},        {"Toshiba bics3", 5},   {"Toshiba", 4},
      {"Hynix V4", 8},           {"Hynix V3", 7},             {"Samsung", 9},         {"N18", 10},
      {"unknown", 0},            {"B16 1V8 without brackets", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FirmwareFolderFromName(c.name), c.folder) << c.name;
}

TEST(FlashNameRules, FlashClockOfTheDriveSettingTable) {
  struct Case {
    const char* name;
    std::int64_t index;
    std::uint8_t maker;
    std::int32_t p40;
    const char* part;
    std::optional<std::uint32_t> mhz;
  };
  // Index 0 derives the clock from the maker, P40 and the part's type; 1 to 7 are fixed clocks
  // that disregard the part; any other index gives no value. The case 1 << 40 guards the width of
  // the index: cut to 32 bits it would become 0 and be taken for the derived clock.
  const Case cases[] = {
      {"0x2C, P40 3, B17: 333", 0, 0x2C, 3, "B17A", 333},
      {"0x2C, P40 3, B16: 325", 0, 0x2C, 3, "B16", 325},
      {"0x89, P40 3, other: 325", 0, 0x89, 3, "x", 325},
      {"0x2C, P40 1: 266", 0, 0x2C, 1, "B17A", 266},
      {"0x45 bics4: 333", 0, 0x45, 0, "Sandisk bics4", 333},
      {"0x98 bics3: 266", 0, 0x98, 0, "Toshiba bics3", 266},
      {"0xAD: 266", 0, 0xAD, 0, "Hynix", 266},
      {"0xEC: 266", 0, 0xEC, 0, "Samsung", 266},
      {"unknown maker: 200", 0, 0x01, 3, "B17", 200},
      {"chosen 50", 1, 0x2C, 3, "B17", 50},
      {"chosen 100", 2, 0, 0, "", 100},
      {"chosen 200", 3, 0, 0, "", 200},
      {"chosen 266", 4, 0, 0, "", 266},
      {"chosen 325", 5, 0, 0, "", 325},
      {"chosen 333", 6, 0, 0, "", 333},
      {"chosen 400", 7, 0, 0, "", 400},
      {"index 8 is no clock", 8, 0x2C, 3, "B17", std::nullopt},
      {"negative index is no clock", -1, 0x2C, 3, "B17", std::nullopt},
      {"huge index is no clock", std::int64_t{1} << 40, 0, 0, "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlashClockMHz(c.index, c.maker, c.p40, FlashTypeFromName(c.part)), c.mhz) << c.name;
    FlashParameterRecord part;
    part.param[0] = 0x7F00 | c.maker;  // only the low byte is the maker
    part.param[40] = c.p40;
    // The second overload must reach the same clock from the record and the part name. For maker
    // 0x2C the first parameter is 0x7F2C; compared whole, it would count as an unknown maker and
    // give 200 instead of 333 in the first case.
    EXPECT_EQ(FlashClockMHz(c.index, part, c.part), c.mhz) << c.name;
  }
}

TEST(FlashNameRules, Ps0ClockIndexFollowsTheFlashClock) {
  struct Case {
    int flashClock;
    const char* part;
    std::optional<int> ps0;
  };
  // Clock 0 goes by the part's name, and an empty name still gives 1. The fixed clocks map to PS0
  // indexes that fall as the clock rises, from 9 for clock 1 to 0 for clock 7. Clocks 5 and 6, 325
  // and 333 MHz, share PS0 index 1. Outside 0 to 7 there is no index.
  const Case cases[] = {
      {0, "Micron B17A", 1},  // "325 Mhz"
      {0, "Toshiba bics4", 2},  // "266 Mhz"
      {0, "Micron B16", 1},   {0, "Micron B16 (1V8)", 2}, {0, "Intel N18", 1}, {0, "", 1},
      {1, "", 9},             {2, "", 6},                 {3, "", 3},          {4, "", 2},
      {5, "", 1},             {6, "", 1},                 {7, "", 0},          {-1, "", std::nullopt},
      {8, "", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ps0ClockIndexForFlashClock(c.flashClock, c.part), c.ps0) << c.flashClock << " " << c.part;
}

TEST(FlashParameterRecordTest, IndexesOutsideTheTableGiveNothing) {
  FlashParameterRecord record;
  // Each value is three times its index, so a read from the wrong place shows up: P(68) must be
  // 204 and P(54) must be 162.
  for (std::size_t i = 0; i < record.param.size(); ++i) record.param[i] = static_cast<std::int32_t>(i * 3);
  EXPECT_EQ(record.P(0), 0);
  EXPECT_EQ(record.P(68), 204);
  EXPECT_EQ(record.P(42 + 12), 162);
  EXPECT_EQ(record.P(69), std::nullopt);
  EXPECT_EQ(record.P(-1), std::nullopt);
  // The sum is 2147483689, too large for a 32-bit int. The 64-bit operand keeps the addition from
  // overflowing before the index is found to be out of range.
  EXPECT_EQ(record.P(std::int64_t{42} + 0x7FFFFFFF), std::nullopt);
}

// ---------------------------------------------------------------- parse

TEST(FlashParameterParse, TokensInTheirBases) {
  FlashParameterRecord record;
  std::string entry;
  // Builds 80 tokens, 11 more than the table holds, to show that the surplus is ignored. "1F"
  // stands at the hexadecimal indexes and "-12" at the others, so a wrong base gives an error or
  // another value. A comma with a tab follows every third token, a blank the rest.
  for (int i = 0; i < 80; ++i) entry += (IsHexFlashParameter(static_cast<std::size_t>(i)) ? "1F" : "-12") + std::string(i % 3 ? " " : ",\t");
  ASSERT_TRUE(ParseFlashParameters(record, entry));
  for (std::size_t i = 0; i < 69; ++i) EXPECT_EQ(record.param[i], IsHexFlashParameter(i) ? 0x1F : -12) << i;

  // The hexadecimal set of the database format.
  std::vector<std::size_t> hex;
  for (std::size_t i = 0; i < 69; ++i)
    if (IsHexFlashParameter(i)) hex.push_back(i);
  std::vector<std::size_t> expected = {0, 1, 2, 3, 4, 5, 13, 18, 20, 22, 23, 24, 25, 26, 27, 35, 36, 37, 38, 42, 43, 44, 45};
  // The 23 scattered indexes above and the 20 from 49 to 68 make 43 hexadecimal parameters, which
  // leaves 26 decimal ones. Changing this set changes how existing database entries are read.
  for (std::size_t i = 49; i <= 68; ++i) expected.push_back(i);
  EXPECT_EQ(hex, expected);
}

TEST(FlashParameterParse, FewerTokensLeaveTheRestAndEightDigitsWrap) {
  FlashParameterRecord record;
  record.param.fill(77);
  // Leading blanks and the doubled comma produce no empty tokens, so "01" lands at index 1 and not
  // at 2. FFFFFFFF fills all 32 bits and is stored as -1. Index 3 gets no token and keeps the 77.
  ASSERT_TRUE(ParseFlashParameters(record, "  FFFFFFFF,,01 \t 02"));
  EXPECT_EQ(record.param[0], -1);
  EXPECT_EQ(record.param[1], 1);
  EXPECT_EQ(record.param[2], 2);
  EXPECT_EQ(record.param[3], 77);
}

TEST(FlashParameterParse, ABadTokenChangesNothing) {
  struct Case {
    const char* entry;
    const char* error;
  };
  // The error quotes a hexadecimal token with "0x" put before it, even if the entry already has
  // one, hence '0x0x2C'. Index 6 is the first decimal parameter, so "6x" is quoted bare.
  // 2147483648 is one above the largest signed 32-bit number, and nine hexadecimal digits exceed
  // 32 bits.
  const Case cases[] = {
      {"2C A4 64 32 AA 0G", "'0x0G' is not a valid integer value"},
      {"2C A4 64 32 AA 04 6x", "'6x' is not a valid integer value"},
      {"2C A4 64 32 AA 04 2147483648", "'2147483648' is not a valid integer value"},
      {"2C A4 64 32 AA 04 -", "'-' is not a valid integer value"},
      {"0x2C", "'0x0x2C' is not a valid integer value"},
      {"123456789", "'0x123456789' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    FlashParameterRecord record;
    record.param.fill(5);
    // The bad token often follows good ones. Comparing the whole record with this copy shows that
    // the values parsed before the error, such as the five bytes before "0G", were not stored.
    const FlashParameterRecord before = record;
    std::string error;
    EXPECT_FALSE(ParseFlashParameters(record, c.entry, &error)) << c.entry;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(record, before) << c.entry;
  }
  FlashParameterRecord record;
  ASSERT_TRUE(ParseFlashParameters(record, "00 00 00 00 00 00 -2147483648"));
  // The lowest 32-bit number is still accepted. It is written as a subtraction because 2147483648
  // alone does not fit an int, and the minus sign would apply only afterwards.
  EXPECT_EQ(record.param[6], -2147483647 - 1);
}

// ---------------------------------------------------------------- the file

class FlashDatabaseTest : public ::testing::Test {
 protected:
  // Every test gets its own copy of the fixture database, so it may overwrite, rename or delete
  // the file without touching the others.
  void SetUp() override { test::CopyFixture("Flash.Set", DatabaseIn(folder.Path())); }
  void WriteDatabase(const std::string& text) { WriteFileBytes(DatabaseIn(folder.Path()), text); }

  // The functions under test take no path, so they have to find the database through this program
  // folder.
  TempProgramFolder folder;
  // Keeps the messages raised during the test in order. Tests with several steps call Clear()
  // between them, or the earlier messages would be compared again.
  platform::ScopedMessageRecorder messages;
  SystemIni settings;
};

TEST_F(FlashDatabaseTest, SearchOffersThePartsOfTheIdInKeyOrderUpToTheEnd) {
  // "Micron B16 1V8" has the same ID but writes it with a comma and a tab between the
  // bytes: read at fixed positions it matches nothing. "Never Offered" lies past [END].
  EXPECT_EQ(FindFlashPartsById(kMicronId, settings), std::vector<std::string>{kB17});
  EXPECT_EQ(FindFlashPartsById(kToshibaId, settings), std::vector<std::string>{"Toshiba bics4 256Gb"});
  // Differs from kMicronId in the sixth byte, 0x05 instead of 0x04, which is the last byte the
  // search compares.
  const std::array<std::uint8_t, 8> unknown = {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x05};
  EXPECT_TRUE(FindFlashPartsById(unknown, settings).empty());
  // Only the first six bytes count.
  std::array<std::uint8_t, 8> other = kMicronId;
  other[6] = 0xEE;
  other[7] = 0xFF;
  EXPECT_EQ(FindFlashPartsById(other, settings).size(), 1u);
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(FlashDatabaseTest, BetaDatabaseReadsOnlyTheBKeys) {
  // With this setting the search follows the B keys instead of the A keys. The same Micron ID
  // therefore gives another part, and the Toshiba part, found above without the setting, is no
  // longer offered.
  settings.UseBetaDataBase = 1;
  EXPECT_EQ(FindFlashPartsById(kMicronId, settings), std::vector<std::string>{"Beta Part"});
  EXPECT_TRUE(FindFlashPartsById(kToshibaId, settings).empty());
}

TEST_F(FlashDatabaseTest, AGapInTheIndexKeysEndsTheList) {
  const std::string id = "2C A4 64 32 AA 04";
  // A2 is missing, so the search stops after A1. P3 is not offered although its ID matches, which
  // means index keys must be numbered without holes.
  WriteDatabase("[VX5150QE-DataBase-2]\nA0=P0\nA1=P1\nA3=P3\nA4=\nP0=" + id + "\nP1=" + id + "\nP3=" + id + "\n");
  EXPECT_EQ(FindFlashPartsById(kMicronId, settings), (std::vector<std::string>{"P0", "P1"}));
  // An empty value ends it as a missing one does.
  WriteDatabase("[VX5150QE-DataBase-2]\nA0=P0\nA1=\nA2=P1\nP0=" + id + "\nP1=" + id + "\n");
  EXPECT_EQ(FindFlashPartsById(kMicronId, settings), (std::vector<std::string>{"P0"}));
  // Names and keys without regard to case; a short entry reads zeros for its missing bytes.
  WriteDatabase("[VX5150QE-DataBase-2]\na0=Short\nSHORT=2C A4\n");
  EXPECT_EQ(FindFlashPartsById(std::array<std::uint8_t, 8>{0x2C, 0xA4}, settings), (std::vector<std::string>{"Short"}));
}

TEST_F(FlashDatabaseTest, TheFirstLineMustNameThisControllersDatabase) {
  const std::string rest = "A0=P0\nP0=2C A4 64 32 AA 04\n";
  struct Case {
    const char* name;
    std::string firstLine;
    std::size_t found;
  };
  // The line must begin with the bracket, carry the tag in exact case and close the bracket early
  // enough. The tag ends at "DataBas", so any version may follow. In the last case 19 characters
  // and 250 times "x" put the closing bracket at character 270, past the 259 that are read.
  const Case cases[] = {
      {"a full name", "[VX5150QE-DataBase-1.0]", 1},
      {"the tag alone suffices", "[VX5150QE-DataBas]", 1},
      {"another controller", "[VX5140QE-DataBase-1.0]", 0},
      {"lower case", "[vx5150qe-database-1.0]", 0},
      {"no closing bracket", "[VX5150QE-DataBase-1.0", 0},
      {"a blank before the bracket", " [VX5150QE-DataBase-1.0]", 0},
      {"the bracket past 259 characters", "[VX5150QE-DataBase-" + std::string(250, 'x') + "]", 0},
  };
  for (const Case& c : cases) {
    WriteDatabase(c.firstLine + "\n" + rest);
    EXPECT_EQ(FindFlashPartsById(kMicronId, settings).size(), c.found) << c.name;
  }
  // A missing file gives the same empty list as a database without a match, so the search result
  // doesn't tell the two apart.
  std::filesystem::remove(DatabaseIn(folder.Path()));
  EXPECT_TRUE(FindFlashPartsById(kMicronId, settings).empty());
}

TEST_F(FlashDatabaseTest, TheFileIsFoundWithoutRegardToCase) {
  // The folder is renamed first and the file is then reached through the new folder name, so both
  // levels differ in case from what DatabaseIn spells.
  std::filesystem::rename(folder / "FlashDB", folder / "flashdb");
  std::filesystem::rename(folder / "flashdb" / "Flash.Set", folder / "flashdb" / "Flash.SET");
  EXPECT_EQ(FindFlashPartsById(kMicronId, settings).size(), 1u);
  EXPECT_EQ(ReadFlashDatabaseSection(), "VX5150QE-DataBase-V1.23");
}

TEST_F(FlashDatabaseTest, SectionNameIsTheVersion) {
  EXPECT_EQ(ReadFlashDatabaseSection(), "VX5150QE-DataBase-V1.23");
  // Whatever the first character is; no "]" within 127 characters gives nothing.
  WriteDatabase("xAny Version]tail\n");
  EXPECT_EQ(ReadFlashDatabaseSection(), "Any Version");
  // The closing bracket is character 132 here, beyond the 127 that are searched.
  WriteDatabase("[" + std::string(130, 'v') + "]\n");
  EXPECT_EQ(ReadFlashDatabaseSection(), std::nullopt);
  // A bracket on the second line doesn't count: the name has to end on the first line.
  WriteDatabase("[no bracket\n]\n");
  EXPECT_EQ(ReadFlashDatabaseSection(), std::nullopt);
  std::filesystem::remove(DatabaseIn(folder.Path()));
  EXPECT_EQ(ReadFlashDatabaseSection(), std::nullopt);
}

TEST_F(FlashDatabaseTest, LookupParsesThePartsEntry) {
  FlashParameterRecord record;
  record.name = kB17;
  // Only the name goes in. The lookup adds the section and fills all 69 parameters.
  ASSERT_TRUE(LookupFlashParameters(record));
  EXPECT_EQ(record.name, kB17);
  EXPECT_EQ(record.section, "VX5150QE-DataBase-V1.23");
  const std::array<std::int32_t, 6> id = {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(record.param[i], id[i]);
  for (std::size_t i = 6; i < 69; ++i) EXPECT_EQ(record.param[i], i == 40 ? 3 : static_cast<std::int32_t>(i)) << i;
  EXPECT_TRUE(messages.Messages().empty());

  // Separated by commas and tabs, the same parameters.
  FlashParameterRecord spaced;
  // The search by ID does not offer this part, because it reads the bytes at fixed positions. A
  // lookup by name still parses it, since the parser splits at commas and tabs as well as blanks.
  spaced.name = "Micron B16 1V8";
  ASSERT_TRUE(LookupFlashParameters(spaced));
  EXPECT_EQ(spaced.param[13], 13);
  EXPECT_EQ(spaced.param[40], 1);
}

TEST_F(FlashDatabaseTest, AnEntryOfEightyTokensFillsAllSixtyNine) {
  std::string entry;
  // The same text "10" must become 16 or 10 depending on its index. The 69th token ends at
  // character 206 of 240, so a value cut short while reading would lose the last parameters.
  for (int i = 0; i < 80; ++i) entry += "10 ";
  WriteDatabase("[VX5150QE-DataBase-9]\nA0=Long\nLong=" + entry + "\n");
  FlashParameterRecord record;
  record.name = "Long";
  ASSERT_TRUE(LookupFlashParameters(record));
  for (std::size_t i = 0; i < 69; ++i) EXPECT_EQ(record.param[i], IsHexFlashParameter(i) ? 16 : 10) << i;
}

TEST_F(FlashDatabaseTest, AMissingPartIsReportedAndChangesNothing) {
  FlashParameterRecord record;
  record.name = "No Such Part";
  record.section = "old";
  // The name, the section and all parameters hold values that a lookup would overwrite, so the
  // comparison below also catches a partial change.
  record.param.fill(9);
  const FlashParameterRecord before = record;
  EXPECT_FALSE(LookupFlashParameters(record));
  EXPECT_EQ(record, before);
  const std::string path = DatabaseIn(folder.Path()).string();
  EXPECT_EQ(messages.Messages(),
            std::vector<MessageRecord>{Error("Can't find flash information for No Such Part at " + path + " file")});

  // An empty name, as with nothing chosen.
  messages.Clear();
  record.name.clear();
  EXPECT_FALSE(LookupFlashParameters(record));
  // The empty name leaves two blanks after "for"; the text is not adapted to it.
  EXPECT_EQ(messages.Messages(), std::vector<MessageRecord>{Error("Can't find flash information for  at " + path + " file")});

  // No database at all.
  messages.Clear();
  std::filesystem::remove(DatabaseIn(folder.Path()));
  record.name = kB17;
  EXPECT_FALSE(LookupFlashParameters(record));
  ASSERT_EQ(messages.Messages().size(), 1u);
  // A reverse search limited to position 0 matches only at the start of the text, so this checks
  // the beginning and leaves the path after it open.
  EXPECT_EQ(messages.Messages()[0].text.rfind("Can't find flash information for B17A TLC 512Gb at ", 0), 0u);
}

TEST_F(FlashDatabaseTest, ABadNumberInTheEntryIsReportedAndChangesNothing) {
  // "eight" is the token at index 8, a decimal parameter, so the error quotes it without "0x". The
  // eight good tokens before it must not reach the record.
  WriteDatabase("[VX5150QE-DataBase-9]\nA0=Bad\nBad=2C A4 64 32 AA 04 6 7 eight 9\n");
  FlashParameterRecord record;
  record.name = "Bad";
  record.param.fill(9);
  const FlashParameterRecord before = record;
  EXPECT_FALSE(LookupFlashParameters(record));
  EXPECT_EQ(record, before);
  EXPECT_EQ(messages.Messages(),
            std::vector<MessageRecord>{Error("'eight' is not a valid integer value\r\nFlash information for Bad at " +
                                             DatabaseIn(folder.Path()).string() + " file")});
}

TEST_F(FlashDatabaseTest, ALongSectionNameStillFindsItsPartsAndIsKeptCut) {
  const std::string section = "VX5150QE-DataBase-" + std::string(30, '7');
  WriteDatabase("[" + section + "]\nA0=P\nP=2C A4 64 32 AA 04 5\n");
  FlashParameterRecord record;
  record.name = "P";
  ASSERT_TRUE(LookupFlashParameters(record));
  // The section has 48 characters, and the record keeps 31: the 18 of the prefix and 13 of the 30
  // sevens. The lookup itself must use the full name, or it would not find the section.
  EXPECT_EQ(record.section, section.substr(0, 31));
  EXPECT_EQ(record.param[6], 5);
}

TEST_F(FlashDatabaseTest, AnUnreadableDatabaseIsShownAndOffersNothing) {
  // The file has to go first, because a folder can't be created while a file holds the name.
  std::filesystem::remove(DatabaseIn(folder.Path()));
  std::filesystem::create_directories(DatabaseIn(folder.Path()));  // a folder under the file's name
  EXPECT_TRUE(FindFlashPartsById(kMicronId, settings).empty());
  FlashParameterRecord record;
  record.name = kB17;
  const FlashParameterRecord before = record;
  EXPECT_FALSE(LookupFlashParameters(record));
  // The messages of the search and the lookup gather in one list, so this asks only for at least
  // one and leaves the text open.
  EXPECT_FALSE(messages.Messages().empty());
  EXPECT_EQ(record, before);
}

// ---------------------------------------------------------------- the page's handlers

class FakeFlashPage : public FlashPageView {
 public:
  // The choice goes with the items; an index kept from the old list would make FlashListText()
  // read past the end of the new one.
  void ClearFlashList() override {
    items.clear();
    selected = -1;
    journal.push_back("clear");
  }
  void AddFlashListItem(const std::string& name) override { items.push_back(name); }
  // A selected index of -1 means that nothing is chosen and gives an empty text. Any other value
  // must lie within the items, as it is not checked.
  std::string FlashListText() const override { return selected < 0 ? "" : items[static_cast<std::size_t>(selected)]; }
  void DropDownFlashList() override { journal.push_back("drop down"); }
  int FlashClockIndex() const override { return flashClock; }
  void SetPs0ClockIndexes(int index) override { ps0 = index; }
  std::uint32_t CurrentSlotMask() const override { return mask; }
  // The request is noted before the port is compared, so the journal also shows ports that have no
  // controller.
  device::VX5150QE* SlotController(int port) override {
    journal.push_back("controller " + std::to_string(port));
    return port == controllerPort ? controller : nullptr;
  }

  std::vector<std::string> items;
  int selected = -1;
  // Records the order of clearing, dropping down and asking for a controller. Added items are not
  // noted here; tests read them from the list itself.
  std::vector<std::string> journal;
  int flashClock = -1;
  // Empty until a handler sets it, which keeps "not set" distinct from index 0.
  std::optional<int> ps0;
  // Bit n stands for port n, so 1u << 2 selects port 2.
  std::uint32_t mask = 0;
  int controllerPort = -1;
  device::VX5150QE* controller = nullptr;
};

TEST_F(FlashDatabaseTest, ChoosingAPartLooksItUp) {
  FakeFlashPage page;
  page.items = {"Toshiba bics4 256Gb", "Unknown"};
  page.selected = 0;
  FlashParameterRecord record;
  ASSERT_TRUE(CMB_FlashListChange(page, record));
  EXPECT_EQ(record.name, "Toshiba bics4 256Gb");
  EXPECT_EQ(record.param[0], 0x98);

  page.selected = 1;
  const FlashParameterRecord before = record;
  EXPECT_FALSE(CMB_FlashListChange(page, record));
  // After a failed lookup the record still holds the Toshiba part, name included, although the
  // page now shows "Unknown".
  EXPECT_EQ(record, before);
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].text.rfind("Can't find flash information for Unknown at ", 0), 0u);
}

TEST_F(FlashDatabaseTest, TheFlashClockSetsBothPs0Boxes) {
  FakeFlashPage page;
  page.items = {kB17, "Toshiba bics4 256Gb"};
  page.selected = 0;
  // Clock 0 lets the part's name decide, so the same clock gives 1 for B17 and 2 for bics4. Clock
  // 7 further down is fixed and gives 0 whatever the part.
  page.flashClock = 0;
  ComboBox_FlashClockChange(page);
  EXPECT_EQ(page.ps0, 1);
  page.selected = 1;
  ComboBox_FlashClockChange(page);
  EXPECT_EQ(page.ps0, 2);
  page.flashClock = 7;
  ComboBox_FlashClockChange(page);
  EXPECT_EQ(page.ps0, 0);
  // Emptied so that the next check can show that the handler sets nothing when no clock is chosen;
  // otherwise the 0 from the step before would remain.
  page.ps0.reset();
  page.flashClock = -1;
  ComboBox_FlashClockChange(page);
  EXPECT_EQ(page.ps0, std::nullopt);
}

// The "Auto" button against a drive of the simulated station.
class AutoSelectTest : public FlashDatabaseTest {
 protected:
  // Describes one drive, then probes it and attaches the controller, in that order, because each
  // step works on the result of the one before. A failed ASSERT ends only this helper and not the
  // calling test, so the test goes on with whatever was built by then.
  void Build(const std::string& runMode, const std::string& flashId) {
    std::string error;
    station = sim::SimStation::FromDescriptionText("[Drive]\nType=Nvme\nRoute=Inbox\nDrive=0\nSerial=FLASH-0001\n"
                                                   "PciLocation=3:2.1\nRunMode=" + runMode + "\nFlashId=" + flashId + "\n",
                                                   &error);
    ASSERT_NE(station, nullptr) << error;
    device = std::make_unique<device::StorageDevice>(*station);
    ASSERT_TRUE(device->ProbePhysicalDrive(0, device::DeviceFlags::kProbeInbox));
    ASSERT_TRUE(controller.Attach(*device));
    page.controller = &controller;
    page.controllerPort = 2;
    // Ports 2 and 5 are both marked. The handler takes the lowest, and the journal must show a
    // request for port 2 alone.
    page.mask = 1u << 2 | 1u << 5;
  }

  platform::VirtualClock clock;
  platform::ScopedClock useClock{clock};
  // The station, device and controller are declared in the order in which they build on each
  // other. Members are destroyed in reverse, so each outlives what was built on it; keep this
  // order.
  std::unique_ptr<sim::SimStation> station;
  std::unique_ptr<device::StorageDevice> device;
  device::VX5150QE controller;
  FakeFlashPage page;
};

TEST_F(AutoSelectTest, ADriveInIspModeGivesItsIdFromTheDriveInformation) {
  Build("ISP", "2CA46432AA041122");
  EXPECT_EQ(ReadFlashIdOfDrive(controller), kMicronId);
  AutoSelectFlash(page, settings);
  EXPECT_EQ(page.items, std::vector<std::string>{kB17});
  // The controller is fetched before the list is cleared. Failures up to that point therefore
  // leave the old items in place.
  EXPECT_EQ(page.journal, (std::vector<std::string>{"controller 2", "clear", "drop down"}));
  EXPECT_EQ(messages.Messages(), std::vector<MessageRecord>{Information("1 flash(es) match, Please select your flash!")});
}

TEST_F(AutoSelectTest, ADriveBeforeProductionGivesItsIdFromTheControllerInformation) {
  Build("MPISP", "983C98B376720000");
  EXPECT_EQ(ReadFlashIdOfDrive(controller), kToshibaId);
  AutoSelectFlash(page, settings);
  EXPECT_EQ(page.items, std::vector<std::string>{"Toshiba bics4 256Gb"});
}

TEST_F(AutoSelectTest, NoMatchIsAWarning) {
  Build("MPISP", "2CA46432AA050000");
  // An ID without a match still clears the list, unlike the failures tested further down, which
  // keep it.
  page.items = {"left from before"};
  AutoSelectFlash(page, settings);
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(messages.Messages(),
            std::vector<MessageRecord>{Warning("No Flash found! Please Check Flash ID or Flash Database!")});
}

TEST_F(AutoSelectTest, TheIdNeedsASecondByteThatIsNeither00NorFF) {
  // Second byte 0xFF in every entry: the ID stays zero, which no part has.
  Build("MPISP", "2CFF6432AA040000");
  EXPECT_EQ(ReadFlashIdOfDrive(controller), FlashId{});
}

TEST_F(AutoSelectTest, FailuresAreReportedWithTheirTexts) {
  Build("ISP", "2CA46432AA041122");
  struct Case {
    const char* name;
    std::uint32_t mask;
    bool readFails;
    bool removeDatabase;
    std::vector<MessageRecord> shown;
  };
  // An empty mask is silent, but a mask with only bit 12 set counts as a choice without a usable
  // port and gives an error. The case that removes the database must stay last: the file is not
  // put back, so a case after it would run without one.
  const Case cases[] = {
      {"no port chosen: nothing", 0, false, false, {}},
      {"only bits above port 11", 1u << 12, false, false, {Error("No device selected")}},
      {"a port without a controller", 1u << 3, false, false, {Error("Can't read flash ID form target device!")}},
      {"the information read fails", 1u << 2, true, false, {Error("Can't read flash ID form target device!")}},
      {"no database", 1u << 2, false, true, {Error("Flash database Flash.set not found!")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.Clear();
    page.items = {"kept"};
    page.mask = c.mask;
    station->ClearFaults();
    // The fault stays armed for every read with this opcode, so a repeated read fails as well.
    // ClearFaults() above lifts it before the next case.
    if (c.readFails) station->InjectFault(sim::FaultMatch().WithNvmeOpcode(0xC2).Always(), sim::FaultAction::Nvme(0, 0x06));
    if (c.removeDatabase) std::filesystem::remove(DatabaseIn(folder.Path()));
    AutoSelectFlash(page, settings);
    EXPECT_EQ(messages.Messages(), c.shown);
    EXPECT_EQ(page.items, std::vector<std::string>{"kept"});
  }
}

}  // namespace
}  // namespace vorlane::config
