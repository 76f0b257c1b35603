/*
 * Checks the light-switch option table from its CSV text to the firmware block and back. The pure
 * helpers (CRC, number and label splitting, placing one item in a block) are tested on values in
 * memory; LightSwitchFileTest then runs load, apply and save on real files in a temporary program
 * folder. Its members share one table, configuration record, settings and message recorder, so a
 * load must come before an apply or save, and messages gather until cleared. Expected bytes are
 * written out by hand or come from the shared fixture, and refusals are checked for leaving block,
 * files and record as they were.
 */
#include "config/LightSwitch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/LightSwitchFixture.h"
#include "platform/Messages.h"
#include "support/TempFolder.h"

namespace vorlane::config {
namespace {

using platform::MessageIcon;
using platform::MessageRecord;
using vorlane::test::ReadFileBytes;
using vorlane::test::TempProgramFolder;
using vorlane::test::WriteFileBytes;
using test::BlockPattern;
using test::GoldenBlock;
using test::kFixtureBlockCrc;
using test::kFixtureRows;
using test::kFixtureTextCrc;

// Comparing whole records means a test fails on a wrong caption or icon as well as on a wrong
// text.
MessageRecord Error(std::string text) { return {"ERROR", std::move(text), MessageIcon::Error}; }

// A group row keeps its name outside the sub-items and leaves sub-items 0 and 1 empty; the second
// text is sub-item 2 and the offset sub-item 3. Even a blank line loads in this four-sub-item
// shape.
LightSwitchRow Group(std::string name, std::string second, std::string offset) {
  return {std::move(name), {"", "", std::move(second), std::move(offset)}};
}
// An option row has an empty name and holds its fields as sub-items: 0 item name, 1 value, 2 value
// type, 3 byte offset, 4 start bit, 5 bit count, 6 UI type, 7 option count, 8 onwards the option
// texts.
LightSwitchRow Option(std::vector<std::string> subItems) { return {"", std::move(subItems)}; }

// Builds the working copy that placement takes. The option count is derived from the list given,
// so a case that needs a wrong count must overwrite it afterwards. The copy loop does not check
// the index, so pass no more options than OptionText has places.
LightSwitchItem Item(std::string value, std::string type, std::string offset, std::string start, std::string bits,
                     std::string ui, std::vector<std::string> options = {}) {
  LightSwitchItem item;
  item.ItemName = "Item";
  item.ItemValue = std::move(value);
  item.ValueType = std::move(type);
  item.ByteOffset = std::move(offset);
  item.StartBit = std::move(start);
  item.BitCount = std::move(bits);
  item.UIType = std::move(ui);
  item.OptionCount = std::to_string(options.size());
  for (std::size_t i = 0; i < options.size(); ++i) item.OptionText[i] = options[i];
  return item;
}

// ---------------------------------------------------------------- CRC and texts

TEST(LightSwitchCrc, Crc16ArcCheckValueAndChaining) {
  // 123456789 is the customary check string for CRC algorithms, and CRC-16/ARC gives BB3Dh for it
  // from a start value of 0. Empty input returns the start value unchanged.
  EXPECT_EQ(Crc16Buffer(std::string_view("123456789"), 0), 0xBB3D);
  EXPECT_EQ(Crc16Buffer(std::string_view(""), 0x1234), 0x1234);
  // The CRC of the first part serves as the start value of the second, so a text fed in pieces
  // gives the same result as in one go. A final inversion inside Crc16Buffer would break this.
  const std::uint16_t first = Crc16Buffer(std::string_view("1234"), 0);
  EXPECT_EQ(Crc16Buffer(std::string_view("56789"), first), 0xBB3D);
  std::uint16_t crc = 0;
  for (char c : std::string_view("123456789")) crc = Crc16Update(static_cast<std::uint8_t>(c), crc);
  EXPECT_EQ(crc, 0xBB3D);
  // From start value 0, zero bytes leave the CRC at 0 whatever their number, so a result of 0 does
  // not tell a zeroed block from empty input.
  const LightSwitchBlock zeros{};
  EXPECT_EQ(Crc16Buffer(zeros, 0), 0);
  // The text CRC comes first and the block CRC second, both as four upper-case hex digits with
  // leading zeros and a trailing h.
  EXPECT_EQ(LightSwitchCrcLine(0x1A2B, 0), "CRC,1A2Bh,0000h,\r\n");
}

// AppendCrcLine works out the text CRC from the bytes already in the file, before its own line is
// added; the caller supplies just the block CRC. A second append would therefore cover the first
// CRC line too.
TEST(LightSwitchCrc, FileAndAppendedLine) {
  vorlane::test::TempFolder folder;
  const auto path = folder / "t.csv";
  WriteFileBytes(path, "123456789");
  EXPECT_EQ(Crc16File(path), 0xBB3D);
  // A missing file gives 0, the same result as an empty one, so the return value alone cannot tell
  // them apart.
  EXPECT_EQ(Crc16File(folder / "missing.csv"), 0);
  ASSERT_TRUE(AppendCrcLine(path, 0x00FF));
  EXPECT_EQ(ReadFileBytes(path), "123456789CRC,BB3Dh,00FFh,\r\n");
  // An empty file has the text CRC 0: nothing is appended.
  WriteFileBytes(path, "");
  EXPECT_FALSE(AppendCrcLine(path, 1));
  EXPECT_EQ(ReadFileBytes(path), "");
}

TEST(LightSwitchTexts, SplitsAndNumbers) {
  // The cut is at a lower-case h: without one the result is empty, not the whole text, and an
  // upper-case H stays in as an ordinary character.
  EXPECT_EQ(CutAtLetterH("1Ah"), "1A");
  EXPECT_EQ(CutAtLetterH("1A"), "");
  EXPECT_EQ(CutAtLetterH("h1"), "");
  EXPECT_EQ(CutAtLetterH("2H3h"), "2H3");
  // The first slash divides value from label, so a label may hold further slashes. Without a slash
  // the value part is empty and the whole text is the label; because an empty text is contained in
  // every value, such an option matches anything when a row is loaded.
  EXPECT_EQ(OptionTextBeforeSlash("1h/Enable"), "1h");
  EXPECT_EQ(OptionTextAfterSlash("1h/Enable"), "Enable");
  EXPECT_EQ(OptionTextBeforeSlash("Enable"), "");
  EXPECT_EQ(OptionTextAfterSlash("Enable"), "Enable");
  EXPECT_EQ(OptionTextAfterSlash("a/b/c"), "b/c");
  // A hex number needs its trailing h and must fit 32 bits: FFFFFFFFh is the largest accepted, and
  // nine digits are refused, not truncated.
  EXPECT_EQ(LightSwitchHexNumber("1Ah"), 0x1Au);
  EXPECT_EQ(LightSwitchHexNumber("FFFFFFFFh"), 0xFFFFFFFFu);
  EXPECT_EQ(LightSwitchHexNumber("1A"), std::nullopt);
  EXPECT_EQ(LightSwitchHexNumber("1Zh"), std::nullopt);
  EXPECT_EQ(LightSwitchHexNumber("123456789h"), std::nullopt);
  // The whole text has to be a number. A sign is accepted, but trailing characters or an empty
  // text give no value instead of 0.
  EXPECT_EQ(LightSwitchDecimalNumber("-12"), -12);
  EXPECT_EQ(LightSwitchDecimalNumber("12a"), std::nullopt);
  EXPECT_EQ(LightSwitchDecimalNumber(""), std::nullopt);
  // The kind is found by a word contained in the text, with regard to case. A text naming both
  // check and drop counts as a check box, so the order of the tests inside LightSwitchUIType
  // matters.
  EXPECT_EQ(LightSwitchUIType("checkbox"), kLightSwitchCheckBox);
  EXPECT_EQ(LightSwitchUIType("dropdown check"), kLightSwitchCheckBox);
  EXPECT_EQ(LightSwitchUIType("dropdown"), kLightSwitchDropDown);
  EXPECT_EQ(LightSwitchUIType("textbox"), kLightSwitchValueEntry);
  EXPECT_EQ(LightSwitchUIType("Check"), kLightSwitchOther);
}

// ---------------------------------------------------------------- placement

TEST(LightSwitchPlacement, EachKindAndTypeAsTheTableSays) {
  // An expected byte may equal its old value, as in the first case, where bit 2 of A5h is already
  // set.
  struct Case {
    const char* name;
    std::uint32_t group;
    LightSwitchItem item;
    std::vector<std::pair<std::size_t, std::uint8_t>> changed;  // from a block of 0xA5
  };
  // Start bits may run past a byte: byte 5 with start bit 10 gives byte 5 + 10/8 = 6 and bit 10 %
  // 8 = 2. Drop-downs clear their field and OR the number in: for bits 4 to 6, A5h becomes 85h,
  // and 6 shifted by 4 makes E5h. Value entries of whole bytes go in low byte first, and a hex one
  // of 12 bits overwrites two full bytes, so the upper half of the second is not kept. A decimal
  // one of 12 bits writes one byte: 258 is 102h, leaving 02h.
  const Case cases[] = {
      {"hex check box sets bit s", 0, Item("On", "hex", "3h", "2", "1", "check", {"0h/Off", "1h/On"}), {{3, 0xA5}}},
      {"hex check box clears bit s", 0, Item("Off", "hex", "3h", "0", "1", "check", {"0h/Off", "1h/On"}), {{3, 0xA4}}},
      {"hex drop-down bit field", 0, Item("B", "hex", "1h", "4", "3", "drop", {"2h/A", "6h/B"}), {{1, 0xE5}}},
      {"3-bit decimal drop-down at byte 5, start bit 10: byte 6 bits 2-4", 0,
       Item("Six", "dec", "5h", "10", "3", "drop", {"6/Six"}), {{6, (0xA5 & ~0x1C) | 0x18}}},
      {"16-bit hex value entry", 0x10, Item("1234h", "hex", "2h", "0", "16", "text"), {{0x12, 0x34}, {0x13, 0x12}}},
      {"hex value entry, start bit 8 moves a byte", 0, Item("BEh", "hex", "0h", "8", "8", "text"), {{1, 0xBE}}},
      {"hex value entry of 12 bits writes two bytes", 0, Item("ABCh", "hex", "0h", "0", "12", "text"),
       {{0, 0xBC}, {1, 0x0A}}},
      {"hex value entry below 8 bits", 0, Item("3h", "hex", "0h", "1", "2", "text"), {{0, (0xA5 & ~0x06) | 0x06}}},
      {"hex other kind writes nothing", 0, Item("FFh", "hex", "0h", "0", "8", "radio"), {}},
      {"string of 64 bits", 0, Item("AB", "str", "8h", "0", "64", "text"),
       {{8, 'A'}, {9, 'B'}, {10, ' '}, {11, ' '}, {12, ' '}, {13, ' '}, {14, ' '}, {15, ' '}}},
      {"decimal value entry of 24 bits", 0, Item("1193046", "dec", "0h", "0", "24", "text"),
       {{0, 0x56}, {1, 0x34}, {2, 0x12}}},
      {"decimal of 12 bits writes one byte", 0, Item("258", "dec", "0h", "0", "12", "text"), {{0, 0x02}}},
      {"a hex value without h is 0", 0, Item("1A", "hex", "0h", "0", "8", "text"), {{0, 0x00}}},
      {"a byte offset without h is 0", 0, Item("11h", "hex", "7", "0", "8", "text"), {{0, 0x11}}},
      {"the byte offset is taken as 16 bits", 0, Item("11h", "hex", "10004h", "0", "8", "text"), {{4, 0x11}}},
      {"wider bits of the value are ORed in unmasked", 0, Item("Big", "hex", "0h", "0", "2", "drop", {"Fh/Big"}),
       {{0, 0xAF}}},
      {"a value that matches no label keeps its own number", 0, Item("5h", "hex", "0h", "0", "4", "drop", {"1h/A"}),
       {{0, 0xA5}}},
      {"the last byte of the block", 0xFFF, Item("77h", "hex", "0h", "0", "8", "text"), {{4095, 0x77}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LightSwitchBlock block;
    // A5h mixes ones and zeros in both halves, so wrongly cleared bits and wrongly set bits can
    // both show.
    block.fill(0xA5);
    LightSwitchBlock expected = block;
    for (const auto& [at, value] : c.changed) expected[at] = value;
    std::string error;
    EXPECT_TRUE(WriteLightSwitchItemToBin(block, c.group, c.item, &error)) << error;
    // The comparison covers the whole block, so a byte written outside the expected places fails
    // the case too.
    for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], expected[i]) << "byte " << i;
  }
}

// The item is checked in full before the first byte is written; a field that crosses the block's
// end must not leave its first half behind.
TEST(LightSwitchPlacement, RefusalsLeaveTheBlockAlone) {
  struct Case {
    const char* name;
    std::uint32_t group;
    LightSwitchItem item;
    const char* error;
  };
  // The byte named in an out-of-block message is the last one the field would touch: 8 characters
  // at FFCh (4092) end at byte 4099, and start bit 40000 leads to byte 40000/8 = 5000. A check
  // box, unlike the other kinds, may not use its start bit to move on to a later byte.
  const Case cases[] = {
      {"start bit not a number", 0, Item("1h", "hex", "0h", "x", "8", "text"), "'x' is not a valid integer value"},
      {"bit count not a number", 0, Item("1h", "hex", "0h", "0", "8 ", "text"), "'8 ' is not a valid integer value"},
      {"option count not a number", 0, Item("On", "hex", "0h", "0", "1", "check", {"1h/On"}), nullptr},
      {"option count over 32", 0, Item("On", "hex", "0h", "0", "1", "check"), "option count 33 lies outside 0 to 32"},
      {"a field past the block's end", 0xFFF, Item("1234h", "hex", "0h", "0", "16", "text"),
       "The option lies outside the 4096-byte block (byte 4096)"},
      {"a group offset past the block", 0x1000, Item("1h", "hex", "0h", "0", "4", "drop", {"1h/A"}),
       "The option lies outside the 4096-byte block (byte 4096)"},
      {"a start bit past the block", 0, Item("1h", "dec", "0h", "40000", "4", "text"),
       "The option lies outside the 4096-byte block (byte 5000)"},
      {"a string past the block", 0xFFC, Item("AB", "str", "0h", "0", "64", "text"),
       "The option lies outside the 4096-byte block (byte 4099)"},
      {"a string longer than its field", 0, Item("ABC", "str", "0h", "0", "16", "text"),
       "The text \"ABC\" is longer than its field of 2 characters"},
      {"a number of 40 bits", 0, Item("1h", "hex", "0h", "0", "40", "text"), "A number field of 40 bits is wider than 32 bits"},
      {"a check box's start bit 8", 0, Item("On", "hex", "0h", "8", "1", "check", {"1h/On"}),
       "A check box's start bit 8 lies outside its byte"},
      {"a negative bit count", 0, Item("1h", "hex", "0h", "0", "-1", "text"), "A negative start bit or bit count (0, -1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LightSwitchItem item = c.item;
    // Item() can produce neither a malformed count nor one that disagrees with its list, so these
    // two cases are patched here by name. Renaming them in the table without changing these lines
    // would turn them into valid items.
    if (std::string(c.name) == "option count not a number") item.OptionCount = "1a";
    if (std::string(c.name) == "option count over 32") item.OptionCount = "33";
    LightSwitchBlock block;
    block.fill(0x5A);
    const LightSwitchBlock before = block;
    std::string error;
    EXPECT_FALSE(WriteLightSwitchItemToBin(block, c.group, item, &error));
    // A null error text in the table stands for the message about the patched count 1a.
    EXPECT_EQ(error, c.error ? std::string(c.error) : std::string("'1a' is not a valid integer value"));
    EXPECT_EQ(block, before);
  }
}

// ---------------------------------------------------------------- reading

class LightSwitchFileTest : public ::testing::Test {
 protected:
  // Messages quote the full path, so expected texts are built from Csv() and Block() and not from
  // fixed strings.
  std::filesystem::path Csv() const { return folder / "Config" / "Line1_LightSwitch.csv"; }
  std::filesystem::path Block() const { return folder / "Firmware" / "LightSwitch5150.bin"; }
  void WriteCsv(const std::string& text) { WriteFileBytes(Csv(), text); }
  // Loading reads the shared config and settings as well as the file, so a test sets these before
  // calling it.
  bool Load() { return LoadLightSwitchFile(table, Csv(), config, settings); }
  // Loads a table of one version line and the given rows.
  LightSwitchTable Rows(const std::string& rows) {
    WriteCsv("QRV-1,,,\r\n" + rows);
    EXPECT_TRUE(Load());
    return table;
  }

  TempProgramFolder folder;
  // Messages are recorded for the life of the test, so a test with several cases clears them
  // between cases to compare one case's messages alone.
  platform::ScopedMessageRecorder messages;
  ConfigRecord config;
  SystemIni settings;
  // A test may fill this beforehand to see what a failed load clears and what it keeps.
  LightSwitchTable table;
};

TEST_F(LightSwitchFileTest, TheFixtureLoadsAsRowsAndStopsAtTheCrcLine) {
  // The fixture carries a CRC line with a further row after it, which shows that reading ends
  // there and not at the end of the file.
  test::CopyFixture("LightSwitch.csv", Csv());
  ASSERT_TRUE(Load());
  EXPECT_TRUE(table.complete);
  EXPECT_EQ(table.version, "QRV-5150-1.02");
  ASSERT_EQ(table.rows.size(), 9u);  // "After CRC" is not read
  EXPECT_EQ(table.rows[0], Group("PCIe", "Link", "100h"));
  // A loaded drop-down or check box holds the label, not the number: 3h in the file becomes Gen3.
  // The option texts stay as written, so the number can be found again when the row is placed or
  // saved.
  EXPECT_EQ(table.rows[1], Option({"Maximum Link Speed", "Gen3", "hex", "14h", "0", "4", "drop", "3", "1h/Gen1", "2h/Gen2",
                                   "3h/Gen3"}));
  EXPECT_EQ(table.rows[3], Option({"OutputUART", "Enable", "hex", "20h", "0", "1", "check", "2", "0h/Disable", "1h/Enable"}));
  // A row with option count 0 has no labels to look up and keeps its value as read.
  EXPECT_EQ(table.rows[5], Option({"Model Text", "AB", "str", "0h", "0", "64", "text", "0"}));
  EXPECT_TRUE(IsLightSwitchGroupItem(table.rows[4]));
  EXPECT_FALSE(IsLightSwitchGroupItem(table.rows[5]));
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(LightSwitchFileTest, EdgeCasesOfTheRows) {
  struct Case {
    const char* name;
    std::string rows;
    std::vector<LightSwitchRow> expected;
  };
  // Runs of separators count as one, so an empty field vanishes and the later ones move left. A
  // line end after a separator is a field of its own that reads as empty. Fields are counted with
  // it: four or fewer make a group row, five or more an option row, filled up to eight sub-items.
  // That is why A,B,C,D is a group row, while the same line with a last comma is an option row.
  const std::vector<Case> cases = {
      {"an empty value field shifts every later field",
       "1,Name,,hex,4h,0,8,text,0,\r\n",
       {Option({"Name", "hex", "4h", "0", "8", "text", "0", ""})}},
      {"a group row whose second text is empty: the offset moves, the line end's empty field follows",
       "Group,,100h,\r\n",
       {Group("Group", "100h", "")}},
      {"a group row without a group offset, its last field without the line end",
       "Group,Text\r\n",
       {Group("Group", "Text", "")}},
      {"10h with 0h/Off and 10h/On shows Off: containment, first wins",
       "1,Opt,10h,hex,0h,0,8,drop,2,0h/Off,10h/On,\r\n",
       {Option({"Opt", "Off", "hex", "0h", "0", "8", "drop", "2", "0h/Off", "10h/On"})}},
      {"an option text without / matches every value",
       "1,Opt,5h,hex,0h,0,8,check,2,Plain,5h/Five,\r\n",
       {Option({"Opt", "Plain", "hex", "0h", "0", "8", "check", "2", "Plain", "5h/Five"})}},
      {"no option matches: the value as read",
       "1,Opt,7h,hex,0h,0,8,drop,1,1h/One,\r\n",
       {Option({"Opt", "7h", "hex", "0h", "0", "8", "drop", "1", "1h/One"})}},
      {"a value entry keeps its value whatever its options",
       "1,Opt,1h,hex,0h,0,8,text,1,1h/One,\r\n",
       {Option({"Opt", "1h", "hex", "0h", "0", "8", "text", "1", "1h/One"})}},
      {"an option count that does not begin with a digit gives no options",
       "1,Opt,1h,hex,0h,0,8,drop,x2,1h/One,\r\n",
       {Option({"Opt", "1h", "hex", "0h", "0", "8", "drop", "x2"})}},
      {"a count past the options takes the line end's empty field and then empty texts",
       "1,Opt,1h,hex,0h,0,8,drop,3,1h/One,\r\n",
       {Option({"Opt", "One", "hex", "0h", "0", "8", "drop", "3", "1h/One", "", ""})}},
      {"a line of four fields is a group row, of five an option row",
       "A,B,C,D\r\n1,B,C,D,E\r\n",
       {Group("A", "B", "C"), Option({"B", "C", "D", "E", "", "", "", ""})}},
      {"a line end counts as a field and a line of four fields and its line end is an option row",
       "A,B,C,D,\n",
       {Option({"B", "C", "D", "", "", "", "", ""})}},
      {"an option text without its trailing separator ends before the line end",
       "1,Opt,1h,hex,0h,0,8,drop,2,0h/Off,1h/On\n",
       {Option({"Opt", "On", "hex", "0h", "0", "8", "drop", "2", "0h/Off", "1h/On"})}},
      {"a blank line is a group row without a name",
       "\r\n",
       {Group("", "", "")}},
      {"reading stops at the line that begins with CRC",
       "G,T,0h,\r\nCRC,1234h,0000h,\r\n1,After,1h,hex,0h,0,8,text,0,\r\n",
       {Group("G", "T", "0h")}},
      {"a line that only contains CRC later is a row",
       "1,CRC check,1h,hex,0h,0,8,text,0,\r\n",
       {Option({"CRC check", "1h", "hex", "0h", "0", "8", "text", "0"})}},
      {"a last line without its line end",
       "G,T,0h",
       {Group("G", "T", "0h")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole rows are compared, so a missing or surplus empty sub-item fails just as a wrong text
    // does.
    EXPECT_EQ(Rows(c.rows).rows, c.expected);
  }
  // These odd forms are accepted in silence; none of them may bring up a message.
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(LightSwitchFileTest, MissingOrWrongVersionShowsAndLoadsNothing) {
  // Old contents are put in to show that a failed load empties the rows yet leaves the version
  // text alone.
  table.version = "earlier";
  table.rows = {Group("old", "", "")};
  EXPECT_FALSE(Load());
  EXPECT_TRUE(table.rows.empty());
  EXPECT_FALSE(table.complete);
  EXPECT_EQ(messages.Messages(), std::vector<MessageRecord>{Error(Csv().string() + " file not found")});

  // The first field must begin with QRV- exactly: lower case, a missing hyphen or a leading space
  // is refused, as is a line that yields no version at all.
  for (const char* text : {"qrv-1,,,\r\nG,T,0h,\r\n", "QRV1,,,\r\n", "", ",,,\r\n", " QRV-1,,,\r\n"}) {
    SCOPED_TRACE(text);
    messages.Clear();
    WriteCsv(text);
    table.rows = {Group("old", "", "")};
    EXPECT_FALSE(Load());
    EXPECT_TRUE(table.rows.empty());
    EXPECT_EQ(table.version, "earlier");
    EXPECT_EQ(messages.Messages(), std::vector<MessageRecord>{Error("LightSwitch File version is not correct")});
  }
  // A version field after empty ones is field 0.
  WriteCsv(",QRV-2,\r\n");
  EXPECT_TRUE(Load());
  EXPECT_EQ(table.version, "QRV-2");
}

TEST_F(LightSwitchFileTest, RowsThatYieldNoFieldOrPassALimitAreReportedAndTheRestRead) {
  const std::string longText(300, 'x');
  std::string options;
  // Gives 33 short options, one more than the limit, so the count is refused and not the length of
  // a text.
  for (int i = 0; i < 33; ++i) options += std::to_string(i) + "/L,";
  struct Case {
    const char* name;
    std::string row;
    std::string message;
  };
  // The tested row is the file's fourth line, after the version and two good rows. The limits
  // count closely: the long line has 27 characters before its 2020, 2047 in all, so its line end
  // is what takes it over. In the group row case, the commas that would make it an option row lie
  // beyond character 511. A line of separators yields no field just because it lacks a line end,
  // which would otherwise count as one.
  const std::vector<Case> cases = {
      {"a last line of separators only, without its line end", ",,,,", "Parsing Big Item String Fail"},
      {"33 options", "1,Opt,1h,hex,0h,0,8,drop,33," + options + "\r\n",
       "A LightSwitch row has 33 options; at most 32 are served\r\n" + Csv().string() + ", line 4"},
      {"an option text of 300 characters", "1,Opt,1h,hex,0h,0,8,drop,1,1h/" + longText + ",\r\n",
       "A LightSwitch option text is longer than 255 characters\r\n" + Csv().string() + ", line 4"},
      {"a label of 128 characters", "1,Opt,1h,hex,0h,0,8,drop,1,1h/" + std::string(128, 'L') + ",\r\n",
       "A LightSwitch option value or label is longer than 127 characters\r\n" + Csv().string() + ", line 4"},
      {"a line of 2048 characters", "1,Opt,1h,hex,0h,0,8,text,1," + std::string(2020, 'v') + "\r\n",
       "A LightSwitch line is longer than 2047 characters\r\n" + Csv().string() + ", line 4"},
      {"a group row whose kind shows past 511 characters", "G," + std::string(600, 'g') + ",a,b,c,\r\n",
       "A LightSwitch group row is longer than 511 characters\r\n" + Csv().string() + ", line 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.Clear();
    WriteCsv("QRV-1,,,\r\nG,T,10h,\r\n1,After,1h,hex,0h,0,8,text,0,\r\n" + c.row);
    EXPECT_FALSE(Load());
    // The good rows stay in the table, so the row count does not show that something was lost;
    // this flag does, and the apply refuses a table without it.
    EXPECT_FALSE(table.complete);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[1].SubItem(0), "After");
    EXPECT_EQ(messages.Messages(), std::vector<MessageRecord>{Error(c.message)});
  }
}

TEST_F(LightSwitchFileTest, SpecialItemsTakeTheirValuesFromTheConfiguration) {
  const std::string rows =
      "1,Maximum Link Speed,1h,hex,14h,0,4,drop,3,1h/Gen1,2h/Gen2,3h/Gen3,\r\n"
      "1,Maximum Link Width,1h,hex,14h,4,3,drop,5,1h/x1,2h/x2,4h/x4,8h/x8,10h/x16,\r\n"
      "1,OutputUART,0h,hex,20h,0,1,check,2,0h/Disable,1h/Enable,\r\n"
      "1,Thermal throttle,0h,hex,20h,1,1,check,2,0h/Off,1h/On,\r\n"
      "1,Active State Power Management Support,0h,hex,20h,2,2,drop,3,0h/None,2h/L1,3h/L0s L1,\r\n"
      "1,ASPM PM L1.1 Supported,0h,hex,20h,4,1,check,2,0h/No,1h/Yes,\r\n"
      "1,ASPM PM L1.2 Supported,0h,hex,20h,5,1,check,2,0h/No,1h/Yes,\r\n";
  // Speed and width are held as positions, not as the numbers in the file: speed 2 is written as 2
  // + 1 = 3h, and width 4 as 1 shifted left by 4, which is 10h. The other five are held as the
  // numbers themselves.
  config.PCIeSpeedIndex = 2;
  config.PCIeLaneIndex = 4;
  config.EnOutputUART = 1;
  config.EnThermalThrottle = 1;
  config.ASPMSupport = 3;
  config.ASPM_L1_1 = 1;
  config.ASPM_L1_2 = 0;

  // With this switch on, the loaded values of the special items are replaced by the record's
  // before the labels are looked up.
  settings.ShowMostUsedCID = 1;
  std::vector<std::string> shown;
  // The loop binds to a member of the temporary table, and C++ keeps the whole temporary alive
  // until the loop ends. Going through a function that returns a reference into it would not
  // extend its life.
  for (const LightSwitchRow& row : Rows(rows).rows) shown.push_back(row.SubItem(1));
  // Speed 3h, width 10h, then the flags; ASPM support 3h shows "L0s L1" (containment).
  EXPECT_EQ(shown, (std::vector<std::string>{"Gen3", "x16", "Enable", "On", "L0s L1", "Yes", "No"}));

  // Without the switch the file's values stand; saving still writes all seven fields.
  settings.ShowMostUsedCID = 0;
  shown.clear();
  for (const LightSwitchRow& row : Rows(rows).rows) shown.push_back(row.SubItem(1));
  EXPECT_EQ(shown, (std::vector<std::string>{"Gen1", "x1", "Disable", "Off", "None", "No", "No"}));
  // Saving goes the other way and carries the rows into the record, which still holds the values
  // set above; each of the seven must therefore change to match the file, apart from the last
  // flag, which was already 0.
  ASSERT_TRUE(SaveLightSwitchCSVFile(table, Csv(), 0, config));
  EXPECT_EQ(config.PCIeSpeedIndex, 0);
  EXPECT_EQ(config.PCIeLaneIndex, 0);
  EXPECT_EQ(config.EnOutputUART, 0u);
  EXPECT_EQ(config.EnThermalThrottle, 0u);
  EXPECT_EQ(config.ASPMSupport, 0);
  EXPECT_EQ(config.ASPM_L1_1, 0u);
  EXPECT_EQ(config.ASPM_L1_2, 0u);
}

TEST(LightSwitchSpecialItems, ValueTextsAndTheFirstKeyWins) {
  ConfigRecord config;
  std::string text = "kept";
  // A name without a special key returns false and must leave the caller's text alone, since the
  // value read from the file is still needed.
  EXPECT_FALSE(ConfigToLightSwitchValue("Other", config, text));
  EXPECT_EQ(text, "kept");
  struct Case {
    std::int32_t lane;
    const char* text;
  };
  // The width text is 1 shifted left by the position, kept to 8 bits: position 3 gives 8h and 7
  // gives 80h, while 8 or more and negative positions give 0h.
  for (const Case& c : {Case{0, "1h"}, Case{1, "2h"}, Case{2, "4h"}, Case{3, "8h"}, Case{4, "10h"}, Case{7, "80h"},
                        Case{8, "0h"}, Case{40, "0h"}, Case{-1, "0h"}}) {
    config.PCIeLaneIndex = c.lane;
    ASSERT_TRUE(ConfigToLightSwitchValue("Maximum Link Width", config, text));
    EXPECT_EQ(text, c.text) << c.lane;
  }
  // The speed number is the position plus one, in lower-case hex without padding: 9 gives ah. The
  // values here are chosen so that the two keys cannot give the same text.
  config.PCIeSpeedIndex = 9;
  config.EnOutputUART = 0xAB;
  // Keys are looked for anywhere in the item name, so one name can hold two of them; the fixed
  // order of the keys decides, not their order in the name.
  ASSERT_TRUE(ConfigToLightSwitchValue("OutputUART Maximum Link Speed", config, text));
  EXPECT_EQ(text, "ah");  // the speed key comes first in order
  ASSERT_TRUE(ConfigToLightSwitchValue("Enable OutputUART", config, text));
  EXPECT_EQ(text, "abh");

  // Back into the record: positions stay when no label matches; numbers become 0.
  config.PCIeSpeedIndex = 5;
  config.EnOutputUART = 1;
  // Gen9 is not among the labels, so there is no position to store and the 5 set above must
  // survive.
  LightSwitchItem speed = Item("Gen9", "hex", "0h", "0", "4", "drop", {"1h/Gen1"});
  speed.ItemName = "Maximum Link Speed";
  ASSERT_TRUE(LightSwitchRowToConfig(speed, config));
  EXPECT_EQ(config.PCIeSpeedIndex, 5);
  // Odd matches no label and is no hex number either, so the flag is overwritten with 0, unlike
  // the position above.
  LightSwitchItem uart = Item("Odd", "hex", "0h", "0", "1", "check", {"1h/On"});
  uart.ItemName = "OutputUART";
  ASSERT_TRUE(LightSwitchRowToConfig(uart, config));
  EXPECT_EQ(config.EnOutputUART, 0u);
  // A malformed option count is refused before the record is touched, hence the comparison of the
  // whole record below.
  uart.OptionCount = "one";
  const ConfigRecord before = config;
  std::string error;
  EXPECT_FALSE(LightSwitchRowToConfig(uart, config, &error));
  EXPECT_EQ(error, "'one' is not a valid integer value");
  EXPECT_EQ(config, before);
}

// ---------------------------------------------------------------- apply and save

TEST_F(LightSwitchFileTest, ApplyPlacesEveryOptionAndWritesBothFilesGolden) {
  test::CopyFixture("LightSwitch.csv", Csv());
  // The apply changes an existing block, so the file must be there first; bytes that no option
  // covers keep the pattern.
  WriteFileBytes(Block(), BlockPattern());
  ASSERT_TRUE(Load());
  ASSERT_TRUE(ApplyLightSwitchToBin(table, Csv(), Block(), config));
  EXPECT_TRUE(messages.Messages().empty());

  const std::string expected = GoldenBlock(4);
  const std::string block = ReadFileBytes(Block());
  ASSERT_EQ(block.size(), kLightSwitchBlockSize);
  // Stopping at the first difference names the byte at fault instead of printing two 4096-byte
  // strings.
  for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], expected[i]) << "byte " << i;
  EXPECT_EQ(Crc16Buffer(block, 0), kFixtureBlockCrc);

  EXPECT_EQ(Crc16Buffer(std::string_view(kFixtureRows), 0), kFixtureTextCrc);
  // The text CRC covers the rows alone, without the CRC line that carries it. The fixture's old
  // CRC line and the row after it are gone, because they were never loaded.
  EXPECT_EQ(ReadFileBytes(Csv()), std::string(kFixtureRows) + "CRC,F2A3h,007Fh,\r\n");
  // The record takes the label's position among the options, counted from 0: Gen3 and x4 are both
  // third in their lists, hence 2.
  EXPECT_EQ(config.PCIeSpeedIndex, 2);
  EXPECT_EQ(config.PCIeLaneIndex, 2);
  EXPECT_EQ(config.EnOutputUART, 1u);
}

TEST_F(LightSwitchFileTest, SavedFromThePageTheBlockCrcIs0000) {
  test::CopyFixture("LightSwitch.csv", Csv());
  ASSERT_TRUE(Load());
  // No block is written on this path, so the caller passes 0 for its CRC; the rows and their text
  // CRC are the same as after an apply.
  ASSERT_TRUE(SaveLightSwitchCSVFile(table, Csv(), 0, config));
  EXPECT_EQ(ReadFileBytes(Csv()), std::string(kFixtureRows) + "CRC,F2A3h,0000h,\r\n");
}

TEST_F(LightSwitchFileTest, GroupOffsetsCarryOverAndAShortBlockIsZeroFilled) {
  // Rows before the first group row count from 0; a group row without an offset number
  // keeps the one before.
  Rows("1,A,11h,hex,1h,0,8,text,0,\r\n"
       "G1,T,100h,\r\n"
       "1,B,22h,hex,1h,0,8,text,0,\r\n"
       "G2,,200h,\r\n"  // the offset lands in the second text's place: no number
       "1,C,33h,hex,2h,0,8,text,0,\r\n");
  // The block file may be shorter than 4096 bytes: its 100 bytes are kept where no option writes,
  // and the file is written back at full size.
  WriteFileBytes(Block(), std::string(100, '\x7E'));
  ASSERT_TRUE(ApplyLightSwitchToBin(table, Csv(), Block(), config));
  const std::string block = ReadFileBytes(Block());
  ASSERT_EQ(block.size(), kLightSwitchBlockSize);
  EXPECT_EQ(block[0x001], '\x11');
  EXPECT_EQ(block[0x101], '\x22');
  // C has byte offset 2h and still counts from G1's 100h, giving 102h; had G2's 200h been taken as
  // an offset, the byte would be at 202h.
  EXPECT_EQ(block[0x102], '\x33');
  EXPECT_EQ(block[0x201], '\x00');
  EXPECT_EQ(block[0], '\x7E');
  EXPECT_EQ(block[99], '\x7E');
  EXPECT_EQ(block.substr(100, 0x100 - 100), std::string(0x100 - 100, '\0'));
  // This range also takes in 202h, so a copy of C's value there would fail the test.
  EXPECT_EQ(block.substr(0x103), std::string(kLightSwitchBlockSize - 0x103, '\0'));
}

TEST_F(LightSwitchFileTest, RefusedAppliesWriteNeitherFile) {
  test::CopyFixture("LightSwitch.csv", Csv());
  const std::string csvBefore = ReadFileBytes(Csv());
  struct Case {
    const char* name;
    std::string block;  // empty: no block file
    std::string extraRow;
    bool breakLoad;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no block file", "", "", false, "Cannot Open " + Block().string()},
      {"a block file of 4097 bytes", std::string(4097, 'b'), "", false, "Cannot Open " + Block().string()},
      {"a start bit that is no number", BlockPattern(), "1,Bad,1h,hex,0h,x,8,text,0,\r\n", false,
       "'x' is not a valid integer value\r\nLightSwitch item \"Bad\"\r\n" + Csv().string() + ", line 11"},
      {"an option outside the block", BlockPattern(), "1,Far,1h,hex,FFFh,0,16,text,0,\r\n", false,
       "The option lies outside the 4096-byte block (byte 4608)\r\nLightSwitch item \"Far\"\r\n" + Csv().string() +
           ", line 11"},
      {"a table not read whole", BlockPattern(), "1,Opt,1h,hex,0h,0,8,drop,40,\r\n", true,
       "The LightSwitch options of " + Csv().string() + " were not read whole; neither it nor " + Block().string() +
           " is written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have left a block file behind, which would spoil the case that needs
    // none.
    std::filesystem::remove(Block());
    if (!c.block.empty()) WriteFileBytes(Block(), c.block);
    std::string csv = csvBefore;
    // The row has to go in before the CRC line, because nothing after that line is read.
    csv.insert(csv.find("CRC,"), c.extraRow);
    WriteCsv(csv);
    EXPECT_EQ(Load(), !c.breakLoad);
    // The case with the broken load has already shown its own message; clearing leaves the apply's
    // message to be compared alone.
    messages.Clear();
    const ConfigRecord configBefore = config;
    EXPECT_FALSE(ApplyLightSwitchToBin(table, Csv(), Block(), config));
    EXPECT_EQ(messages.Messages(), std::vector<MessageRecord>{Error(c.message)});
    EXPECT_EQ(ReadFileBytes(Csv()), csv);
    // For the case without a block file this expects empty contents, so the apply must not have
    // created one with bytes in it.
    EXPECT_EQ(ReadFileBytes(Block()), c.block);
    EXPECT_EQ(config, configBefore);
  }
}

TEST_F(LightSwitchFileTest, ASaveThatCannotWriteReportsAndKeepsTheOldFile) {
  test::CopyFixture("LightSwitch.csv", Csv());
  ASSERT_TRUE(Load());
  // A row whose option count is no whole number: nothing is written.
  LightSwitchTable broken = table;
  // Sub-item 7 is the option count. Changing it in a copy gets past the loader and tests the
  // save's own check, while the sound table stays ready for the second half.
  broken.rows[1].subItems[7] = "3x";
  const std::string before = ReadFileBytes(Csv());
  // The fixture's Gen3 would set this to 2, so a 7 afterwards shows that the record was not
  // updated.
  config.PCIeSpeedIndex = 7;
  EXPECT_FALSE(SaveLightSwitchCSVFile(broken, Csv(), 0, config));
  EXPECT_EQ(messages.Messages(),
            std::vector<MessageRecord>{Error("'3x' is not a valid integer value\r\nLightSwitch item \"Maximum Link Speed\"")});
  EXPECT_EQ(ReadFileBytes(Csv()), before);
  EXPECT_EQ(config.PCIeSpeedIndex, 7);

  // A folder under the file's name cannot be replaced.
  messages.Clear();
  const auto blocked = folder / "Config" / "Blocked_LightSwitch.csv";
  // The inner folder makes the blocking folder non-empty, so it cannot simply be removed as an
  // empty one to make way for the file.
  std::filesystem::create_directories(blocked / "inside");
  EXPECT_FALSE(SaveLightSwitchCSVFile(table, blocked, 0, config));
  EXPECT_EQ(messages.Messages(),
            std::vector<MessageRecord>{Error(blocked.string() +
                                             " Cannot Access!\r\nMaybe you open this file, please close it and try again")});
  // The table is valid here and the failure comes at the file, so the record may be updated only
  // once the file has been written.
  EXPECT_EQ(config.PCIeSpeedIndex, 7);
}

TEST_F(LightSwitchFileTest, WritingCarriesTheQuirksOfTheRowModel) {
  // A check box whose value matches none of its options keeps its number; a decimal
  // drop-down is written in decimal; a group row whose offset moved to its second text
  // goes back with an empty offset.
  Rows("1,Odd,5h,hex,0h,0,4,check,1,1h/On,\r\n"
       "1,Dec,7,dec,1h,0,3,drop,1,2/Two,\r\n"
       "Group,,100h,\r\n");
  // The saved form of a value depends on its label: 5h and 7 match none and go back as they are,
  // the 7 without turning into hex.
  ASSERT_TRUE(SaveLightSwitchCSVFile(table, Csv(), 0, config));
  const std::string rows = "QRV-1,,,\r\n1,Odd,5h,hex,0h,0,4,check,1,1h/On,\r\n1,Dec,7,dec,1h,0,3,drop,1,2/Two,\r\nGroup,100h,,\r\n";
  // The CRC is worked out from the expected text and not from the saved file, so wrong rows cannot
  // bring a matching CRC line with them.
  EXPECT_EQ(ReadFileBytes(Csv()), rows + LightSwitchCrcLine(Crc16Buffer(std::string_view(rows), 0), 0));
}

// Every save rewrites the file the next load reads: a table read and saved again with
// nothing changed must give the same bytes, or the file grows at every run start.
TEST_F(LightSwitchFileTest, ATableReadAndSavedAgainIsTheSameFile) {
  struct Case {
    const char* name;
    std::string file;
    std::string saved;  // the first save, without its CRC line
  };
  // This is the normal form a save produces: CR LF line ends, three commas after the version, and
  // a separator after the last field of each row.
  const std::string knob = "QRV-1,,,\r\nG,T,700h,\r\n1,Knob,5Ah,hex,0h,0,8,text,0,\r\n";
  // The first save may change the bytes into normal form, but not the rows they stand for. A blank
  // line becomes three commas and a line end, which loads as the same blank group row. An old CRC
  // line ends the reading and so is replaced, not kept beside the new one.
  const std::vector<Case> cases = {
      {"well-formed, CR LF", knob, knob},
      {"well-formed, LF", "QRV-1,,,\nG,T,700h,\n1,Knob,5Ah,hex,0h,0,8,text,0,\n", knob},
      {"version and group row without their separators, CR LF",
       "QRV-1\r\nG,T,700h\r\n1,Knob,5Ah,hex,0h,0,8,text,0,\r\n", knob},
      {"no line with its last separator, LF", "QRV-1\nG,T,700h\n1,Knob,5Ah,hex,0h,0,8,text,0\n", knob},
      {"options without their last separator", "QRV-1\r\nP,Q,100h\r\n1,Opt,1h,hex,0h,0,8,drop,2,0h/Off,1h/On\r\n",
       "QRV-1,,,\r\nP,Q,100h,\r\n1,Opt,1h,hex,0h,0,8,drop,2,0h/Off,1h/On,\r\n"},
      {"a group row whose offset moves, without separators", "QRV-1\nG,,100h\n", "QRV-1,,,\r\nG,100h,,\r\n"},
      {"a blank line, a last line without its line end", "QRV-1,,,\r\n\r\nG,T,0h",
       "QRV-1,,,\r\n,,,\r\nG,T,0h,\r\n"},
      {"a file saved before with its CRC line", knob + "CRC,1234h,5678h,\r\n", knob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteCsv(c.file);
    ASSERT_TRUE(Load());
    // The member is overwritten by the next load, so a copy is needed to compare the two readings.
    const LightSwitchTable first = table;
    ASSERT_TRUE(SaveLightSwitchCSVFile(table, Csv(), 0, config));
    const std::string saved = ReadFileBytes(Csv());
    EXPECT_EQ(saved, c.saved + LightSwitchCrcLine(Crc16Buffer(std::string_view(c.saved), 0), 0));
    ASSERT_TRUE(Load());
    // Equal tables show that the rewritten text means the same as the original; the second save
    // then shows that the bytes have settled.
    EXPECT_EQ(table, first);
    ASSERT_TRUE(SaveLightSwitchCSVFile(table, Csv(), 0, config));
    EXPECT_EQ(ReadFileBytes(Csv()), saved);
  }
  EXPECT_TRUE(messages.Messages().empty());
}

TEST(LightSwitchStateTest, TheEditedOptionIsClearedWhole) {
  LightSwitchState state;
  // Several fields and an option text are filled, so a clear that forgets one of them differs from
  // a fresh item.
  state.CurrentLightSwitchOption = Item("1h", "hex", "0h", "0", "8", "text", {"1h/On"});
  state.ClearCurrentLightSwitchOption();
  EXPECT_EQ(state.CurrentLightSwitchOption, LightSwitchItem{});
}

TEST(LightSwitchRowModel, WorkingCopyTakesAsManyOptionsAsItsCountSays) {
  // The row has three option texts but a count of 2; the count decides, and the third text must
  // not reach the working copy.
  const LightSwitchRow row = Option({"N", "V", "hex", "1h", "0", "8", "drop", "2", "1h/A", "2h/B", "3h/C"});
  const LightSwitchItem item = LightSwitchItemFromRow(row);
  EXPECT_EQ(item.OptionText[0], "1h/A");
  EXPECT_EQ(item.OptionText[1], "2h/B");
  EXPECT_EQ(item.OptionText[2], "");
  // With a count of 3 and a single option text, the absent sub-items read as empty, and the count
  // stays as written instead of being lowered to 1.
  const LightSwitchItem shortRow = LightSwitchItemFromRow(Option({"N", "V", "hex", "1h", "0", "8", "drop", "3", "1h/A"}));
  EXPECT_EQ(shortRow.OptionText[1], "");
  EXPECT_EQ(shortRow.OptionCount, "3");
}

}  // namespace
}  // namespace vorlane::config
