// The ID Table page's save without its widgets: the page choice, default names, the text
// form of the rows, and raw and text saves on the simulated station, byte for byte.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "InspectionStation.h"
#include "inspection/decode/PageSave.h"
#include "support/TempFolder.h"

namespace vorlane::inspection {
namespace {

using vorlane::test::ReadFileBytes;
using vorlane::test::TempFolder;
using vorlane::test::WriteFileBytes;

// Tests saving in two layers. The functions that choose a page, build a default name and lay out
// rows are first compared with literal results. The station tests then run SavePage against
// simulated drives and compare both its SaveOutcome and the bytes left in the file. Expected
// contents come from a second, direct read of the same page, so these tests rely on two reads of
// an untouched drive giving equal data. Rows come back in the outcome after a text save whose read
// succeeded, even if the file could not be written.
TEST(PageSaveChoice, FirstTickedBoxElseTheC6Page) {
  struct Case {
    bool controller, ns, smart, erase;
    InspectionPage page;
  };
  // Rows with several boxes ticked pin the priority: controller, namespace, SMART, erase counts.
  // The third row ticks namespace and SMART and must give IdentifyNamespace.
  const Case cases[] = {
      {true, false, false, false, InspectionPage::IdentifyController},
      {true, true, true, true, InspectionPage::IdentifyController},
      {false, true, true, false, InspectionPage::IdentifyNamespace},
      {false, false, true, true, InspectionPage::Smart},
      {false, false, false, true, InspectionPage::EraseCounts},
      {false, false, false, false, InspectionPage::C6Page},  // none ticked, or the C6 box
  };
  for (const Case& c : cases)
    EXPECT_EQ(SavePageChoice(c.controller, c.ns, c.smart, c.erase), c.page);
  // The extension comes without its dot, so whoever joins it to a name has to add one.
  EXPECT_EQ(SaveFileExtension(true), "bin");
  EXPECT_EQ(SaveFileExtension(false), "txt");
}

TEST(PageSaveName, SerialNumberAsTheDriveReportedItMadeSafe) {
  struct Case {
    const char* name;
    std::string serial;  // the 20 bytes the object holds
    InspectionPage page;
    const char* file;
  };
  // The serial runs to its first zero byte or to 20 characters, and its blanks stay. Each refused
  // character becomes one underscore, so the length is kept: "../etc/x" has two slashes and gives
  // ".._etc_x".
  const Case cases[] = {
      {"twenty characters", "VL2024A0001234567890", InspectionPage::IdentifyController,
       "VL2024A0001234567890_IdentifyControl"},
      {"blank padding kept", "S123                ", InspectionPage::IdentifyNamespace,
       "S123                _IdentifyNameSpace"},
      {"ends at a zero byte", std::string("AB\0CDEFGHIJKLMNOPQR", 20), InspectionPage::Smart, "AB_Smart"},
      {"a separator is no folder", "../etc/x            ", InspectionPage::EraseCounts,
       ".._etc_x            _EraseCount"},
      {"characters a file name refuses", "A:B*C?\"<>|          ", InspectionPage::C6Page,
       "A_B_C_____          _C6Page"},
      {"no serial", std::string(20, '\0'), InspectionPage::C6Page, "_C6Page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy below takes 20 characters unchecked and would run past a shorter literal. The
    // zero-byte case spells out 19 and takes the literal's own terminator as the twentieth.
    ASSERT_EQ(c.serial.size(), 20u);
    std::array<char, 20> serial{};
    std::copy_n(c.serial.begin(), 20, serial.begin());
    const std::string name = DefaultSaveFileName(c.page, serial);
    EXPECT_EQ(name, c.file);
    // filename() returns the last path component, so equality means nothing left in the name acts
    // as a folder separator.
    EXPECT_EQ(std::filesystem::path(name).filename().string(), name);
  }
}

TEST(PageSaveText, CaptionInSeventyNineColumnsThenTheValue) {
  // The caption column is exactly 79 wide: 73 letters get six blanks, and 85 letters lose their
  // last six. The value is copied as it stands, trailing blank included, and a row without a value
  // still keeps its padding.
  const InspectionRows rows = {
      {"Byte 72 Recommended Arbitration Burst(RAB)", "0x02"},
      {"", "Supports Format NVM command"},
      {std::string(73, 'c'), "value ends in a blank "},
      {std::string(85, 'L'), "v"},
      {"Empty value", ""},
  };
  const std::string text = RowsText(rows);
  // Padding is written as 79 minus the caption's length: the first caption has 42 characters,
  // which leaves 37 blanks.
  const std::string expected = "Byte 72 Recommended Arbitration Burst(RAB)" + std::string(79 - 42, ' ') + "0x02\r\n" +
                               std::string(79, ' ') + "Supports Format NVM command\r\n" + std::string(73, 'c') +
                               std::string(6, ' ') + "value ends in a blank \r\n" + std::string(79, 'L') + "v\r\n" +
                               "Empty value" + std::string(79 - 11, ' ') + "\r\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(RowsText({}), "");
}

class PageSaveTest : public test::InspectionStation {
 protected:
  // Googletest builds the fixture anew for each test, so files saved by one test are not mistaken
  // for another's.
  TempFolder folder_;
};

// Both serials have nine characters, so eleven blanks of padding stay in the name ahead of the
// page suffix.
TEST_F(PageSaveTest, DefaultNameFromTheAttachedDrive) {
  // Serial numbers are blank padded to 20 characters.
  EXPECT_EQ(DefaultSaveFileName(InspectionPage::Smart, Controller(kMini)), "MINI-0001" + std::string(11, ' ') + "_Smart");
  EXPECT_EQ(DefaultSaveFileName(InspectionPage::Smart, Controller(kInbox)), "INBX_0002" + std::string(11, ' ') + "_Smart");
}

TEST_F(PageSaveTest, RawSaveWritesThePageBytes) {
  for (InspectionPage page : {InspectionPage::IdentifyController, InspectionPage::IdentifyNamespace,
                              InspectionPage::EraseCounts, InspectionPage::C6Page}) {
    SCOPED_TRACE(static_cast<int>(page));
    // All four pages go to the same file, so each save has to replace what the page before it
    // left, or the byte comparison fails.
    const std::filesystem::path file = folder_ / "page.bin";
    const RawPageResult expected = ReadPageForRawSave(page, Controller(kMini));
    ASSERT_TRUE(expected.Ok());
    const SaveOutcome outcome = SavePage(page, true, Controller(kMini), file);
    EXPECT_EQ(outcome.message, (PageMessage{"Save File Success", "Success"}));
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.written);
    EXPECT_FALSE(outcome.shown);
    EXPECT_EQ(ReadFileBytes(file), std::string(expected.bytes.begin(), expected.bytes.end()));
  }
}

TEST_F(PageSaveTest, TextSaveWritesTheRowsItShows) {
  const std::filesystem::path file = folder_ / "page.txt";
  const SaveOutcome outcome = SavePage(InspectionPage::IdentifyNamespace, false, Controller(kTunnel), file);
  ASSERT_TRUE(outcome.written);
  EXPECT_EQ(outcome.message, (PageMessage{"Save File Success", "Success"}));
  // Ends the test here if there are no rows, since the next line dereferences the optional.
  ASSERT_TRUE(outcome.shown);
  EXPECT_EQ(*outcome.shown, ReadPage(InspectionPage::IdentifyNamespace, Controller(kTunnel)).rows);
  const std::string text = ReadFileBytes(file);
  EXPECT_EQ(text, RowsText(*outcome.shown));
  // Spells out the first line, because the check above takes its expected text from RowsText
  // itself. The caption has 29 characters and 50 blanks, the value 19 characters, and CR LF makes
  // it 100 bytes.
  EXPECT_EQ(text.substr(0, 79 + 19 + 2),
            "Byte 7-0 Namespace Size(NSZE)" + std::string(79 - 29, ' ') + "0x00000000 3B9E12B0\r\n");
}

TEST_F(PageSaveTest, FailedReadWritesNothing) {
  const std::filesystem::path file = folder_ / "kept.bin";
  // The target exists beforehand with known contents, so a save that emptied the file before its
  // read had succeeded would be noticed.
  WriteFileBytes(file, "earlier file");
  struct Case {
    const char* name;
    Drive drive;
    InspectionPage page;
    bool raw;
    PageMessage message;
  };
  const Case cases[] = {
      {"raw erase counts before production", kBlank, InspectionPage::EraseCounts, true,
       {"It's not ISP mode!", "FW Mode Error"}},
      {"text erase counts before production", kBlank, InspectionPage::EraseCounts, false,
       {"It's not ISP mode!", "FW Mode Error"}},
      {"text erase counts of a drive without vendor commands", kMini, InspectionPage::EraseCounts, false,
       {"Read Flash ID command fail!", "Command Error"}},
      {"raw erase counts of a drive without vendor commands", kMini, InspectionPage::EraseCounts, true,
       {"Read Flash ID command fail!", "Command Error"}},
  };
  // Has to come before the loop: the kMini rows expect the flash ID command to be refused. The
  // kBlank rows fail with a message of their own about the firmware mode.
  RefuseVendorCommands(kMini);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SaveOutcome outcome = SavePage(c.page, c.raw, Controller(c.drive), file);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.written);
    EXPECT_FALSE(outcome.shown);
    EXPECT_EQ(ReadFileBytes(file), "earlier file");
  }
}

TEST_F(PageSaveTest, FileThatCannotBeWrittenIsNoSuccess) {
  std::filesystem::create_directory(folder_ / "a folder");
  // One target is an existing folder, the other lies in a folder that does not exist. The second
  // also pins that a save creates no parent folders.
  const std::filesystem::path targets[] = {folder_ / "a folder", folder_ / "missing" / "page.bin"};
  for (const std::filesystem::path& target : targets) {
    for (bool raw : {true, false}) {
      SCOPED_TRACE(target.string() + (raw ? " raw" : " text"));
      // The SMART page of this drive can be read, so the failure comes from the target alone and
      // the message speaks of the file, not of a command.
      const SaveOutcome outcome = SavePage(InspectionPage::Smart, raw, Controller(kMini), target);
      EXPECT_EQ(outcome.message, (PageMessage{"Save File Fail!", "Save Error"}));
      EXPECT_TRUE(outcome.error);
      EXPECT_FALSE(outcome.written);
      // A text save read the page all the same: the page shows what it read.
      EXPECT_EQ(outcome.shown.has_value(), !raw);
    }
  }
  // A failed save must not remove or replace what stands at its target path.
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "a folder"));
  // The row writer reports the same failure as a plain false; the message is SavePage's part.
  EXPECT_FALSE(SaveListViewString(folder_ / "missing" / "rows.txt", {{"a", "b"}}));
}

}  // namespace
}  // namespace vorlane::inspection
