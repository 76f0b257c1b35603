// The firmware-authentication dialog: the offsets shown from the file, the proposal, the
// checks that refuse a save, and the 32 keys written.
#include <QLineEdit>

#include "SettingsDialogsTestSupport.h"
#include "config/pages/FWAuthenticationDialog.h"
#include "platform/Text.h"

namespace vorlane::config::test {
namespace {

using FWAuthenticationTest = SettingsDialogTest;

// The values are distinct, so a save after generating passes the check. 0x00 and 0x05 show that
// the boxes get two digits.
constexpr std::array<std::uint8_t, 32> kProposal = {0x10, 0x2A, 0x00, 0xFF, 0x05, 0x50, 0x81, 0x7E, 0x33, 0x44, 0x55,
                                                    0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01, 0x02,
                                                    0x03, 0x04, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};

// C0 to DF, 32 different bytes, which gives the cases a set that would be saved; each case then
// overwrites only the boxes it names.
AuthenticationOffsetTexts Distinct() {
  AuthenticationOffsetTexts texts;
  for (int i = 0; i < 32; ++i) texts[static_cast<std::size_t>(i)] = platform::Format("%.2X", 0xC0 + i);
  return texts;
}

// n is the 1-based number in the control name, while the text array is 0-based: box 7 is texts[6].
QLineEdit* Box(QWidget& dialog, int n) {
  return SettingsDialogTest::Control<QLineEdit>(dialog, platform::Format("Edit_Offset%d", n).c_str());
}

// Gives the exact bytes of the 32 keys in ascending order, so comparing them with the file also
// pins their order and line ends.
std::string Keys(const AuthenticationOffsetTexts& texts) {
  std::string bytes;
  for (int n = 1; n <= 32; ++n)
    bytes += platform::Format("FWAuthenticationOffset%d=%s\r\n", n, texts[static_cast<std::size_t>(n - 1)].c_str());
  return bytes;
}

TEST(AuthenticationOffsetCheck, RefusesTheFirstEqualPairAndTextsThatAreNoByte) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, const char*>> boxes;  // box number, text
    const char* refusal;                              // nullptr: saved
  };
  // Equality is judged on the byte, not the spelling: ab equals AB and an empty box equals 00. A
  // lone 5 clashes with 50 as well as with 05. The message names the later box first, and of boxes
  // 3, 7 and 9 the pair 7 and 3 is reported. Two empty boxes are refused as equal, so the pair
  // check comes ahead of the byte check that refuses one empty box alone.
  const Case cases[] = {
      {"distinct", {}, nullptr},
      {"all zero", {{1, "0"}, {2, "0"}}, "Offset 2 and 1 is the same, please modify it!"},
      {"boxes 3, 7 and 9 equal", {{3, "AA"}, {7, "AA"}, {9, "AA"}}, "Offset 7 and 3 is the same, please modify it!"},
      {"letters in either case", {{4, "ab"}, {30, "AB"}}, "Offset 30 and 4 is the same, please modify it!"},
      {"two empty boxes", {{5, ""}, {6, ""}}, "Offset 6 and 5 is the same, please modify it!"},
      {"empty and 00", {{5, ""}, {6, "00"}}, "Offset 6 and 5 is the same, please modify it!"},
      {"a lone 5 reads as 50", {{10, "50"}, {11, "5"}}, "Offset 11 and 10 is the same, please modify it!"},
      {"5 and 05 are one byte where the run reads them", {{10, "05"}, {11, "5"}},
       "Offset 11 and 10 is the same, please modify it!"},
      {"a lone 5 elsewhere", {{11, "5"}}, nullptr},
      {"leading zeros", {{12, "00FE"}}, nullptr},
      {"an empty box", {{12, ""}}, "Offset 12 is not a hexadecimal byte (00 to FF), please modify it!"},
      {"beyond a byte", {{13, "1FF"}}, "Offset 13 is not a hexadecimal byte (00 to FF), please modify it!"},
      {"no hex", {{14, "0x12"}}, "Offset 14 is not a hexadecimal byte (00 to FF), please modify it!"},
  };
  for (const Case& c : cases) {
    AuthenticationOffsetTexts texts = Distinct();
    for (const auto& [n, text] : c.boxes) texts[static_cast<std::size_t>(n - 1)] = text;
    const std::optional<std::string> refusal = CheckAuthenticationOffsets(texts);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal) << c.what << ": " << refusal.value_or("");
    } else {
      EXPECT_EQ(refusal.value_or("<saved>"), c.refusal) << c.what;
    }
  }
}

TEST_F(FWAuthenticationTest, WithoutOffsetsEveryBoxShowsZeroAndSaveIsRefusedUntilGenerated) {
  WriteIni("[FWAuth]\r\nEnableFWAuth=1\r\n");
  int proposals = 0;
  // The dialog gets the configuration name and the proposed bytes through callbacks, which makes
  // the proposal predictable and lets the test count the calls.
  TFM_FWAuthentication dialog([this] { return Name(); },
                              [&] {
                                ++proposals;
                                return kProposal;
                              });
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "FW Authentication");
  // Missing keys show as 0, so all 32 boxes hold equal bytes and an untouched dialog cannot be
  // saved.
  for (int n = 1; n <= 32; ++n) EXPECT_EQ(Box(dialog, n)->text(), "0") << n;
  EXPECT_TRUE(Control<QPushButton>(dialog, "Button_SaveAuthentication")->font().bold());

  Click(dialog, "Button_SaveAuthentication");
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0],
            (platform::MessageRecord{"ERROR", "Offset 2 and 1 is the same, please modify it!",
                                     platform::MessageIcon::Error}));
  EXPECT_EQ(IniBytes(), "[FWAuth]\r\nEnableFWAuth=1\r\n");

  Click(dialog, "Button_GenRandom");
  EXPECT_EQ(proposals, 1);
  EXPECT_EQ(Box(dialog, 1)->text(), "10");
  EXPECT_EQ(Box(dialog, 3)->text(), "00");
  EXPECT_EQ(Box(dialog, 4)->text(), "FF");
  EXPECT_EQ(Box(dialog, 5)->text(), "05");
  // The same button closes the dialog now that the bytes differ; the new keys go into the existing
  // section, after EnableFWAuth.
  Click(dialog, "Button_SaveAuthentication");
  EXPECT_FALSE(dialog.isVisible());
  AuthenticationOffsetTexts expected;
  for (std::size_t i = 0; i < 32; ++i) expected[i] = platform::Format("%.2X", kProposal[i]);
  EXPECT_EQ(IniBytes(), "[FWAuth]\r\nEnableFWAuth=1\r\n" + Keys(expected));
}

TEST_F(FWAuthenticationTest, SaveWritesTheTextsAsTypedInPlaceAndTouchesNothingElse) {
  AuthenticationOffsetTexts stored = Distinct();
  // A section on each side of the keys shows that the save rewrites them in place.
  WriteIni("[CID]\r\nIEEE=000000\r\n[FWAuth]\r\n" + Keys(stored) + "[CopyCompare]\r\nPattern=1\r\n");
  TFM_FWAuthentication dialog([this] { return Name(); }, [] { return kProposal; });
  dialog.show();
  EXPECT_EQ(Box(dialog, 32)->text(), "DF");
  // Typing would otherwise be added to the C6 already in the box.
  Box(dialog, 7)->clear();
  QTest::keyClicks(Box(dialog, 7), "e");  // no filter: the text is written as typed
  Click(dialog, "Button_SaveAuthentication");
  EXPECT_FALSE(dialog.isVisible()) << (messages.Messages().empty() ? "" : messages.Messages()[0].text);
  // A lone e is accepted because neither 0E nor E0 is among the bytes C0 to DF in the other boxes.
  stored[6] = "e";
  EXPECT_EQ(IniBytes(), "[CID]\r\nIEEE=000000\r\n[FWAuth]\r\n" + Keys(stored) + "[CopyCompare]\r\nPattern=1\r\n");
}

TEST_F(FWAuthenticationTest, GenerateThenTheCloseBoxLeavesTheFileAsItWas) {
  WriteIni("[FWAuth]\r\n" + Keys(Distinct()));
  const std::string before = IniBytes();
  TFM_FWAuthentication dialog([this] { return Name(); }, [] { return kProposal; });
  dialog.show();
  Click(dialog, "Button_GenRandom");
  // Generating only fills the boxes; the file changes on a save, so closing discards the proposal.
  dialog.close();
  EXPECT_EQ(IniBytes(), before);
  dialog.show();
  EXPECT_EQ(Box(dialog, 1)->text(), "C0") << "every show reads the file again";
}

}  // namespace
}  // namespace vorlane::config::test
