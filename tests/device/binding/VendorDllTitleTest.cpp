// The main window's title from the edition switches and the pretest library's version,
// through a recording title view.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "device/binding/VendorDll.h"
#include "device/binding/VendorDllTitle.h"
#include "device/binding/VendorBindingSupport.h"

namespace vorlane::device {
namespace {

// Checks how the main window's captions follow the edition switches and the loaded library's
// version answer. The view keeps what ChangeMPTitleDependOnOption sets in plain strings, so a test
// reads the outcome without a window. The tests load a library, or leave it out, before the title
// call, because the version is asked from whatever is loaded then. Two version texts live outside
// the view and outlast a test, so leftovers matter where an empty text is expected.
class RecordingTitleView : public MainTitleView {
 public:
  std::string Caption() const override { return caption; }
  void SetCaption(std::string_view text) override { caption = text; }
  void SetVersionMenuCaption(std::string_view text) override { menuCaption = text; }
  void ProcessPendingMessages() override { ++messagesServed; }

  std::string caption{kDesignedMainCaption};
  std::string menuCaption;
  int messagesServed = 0;
};

struct TitleCase {
  const char* title;
  VendorDllSwitches switches;
  const char* caption;
  const char* menuCaption;
  const char* libraryVersionText;
};

class TitleTest : public testing::TestWithParam<TitleCase> {
 protected:
  void SetUp() override {
    // Without this, the ClearSmartTool case, which expects an empty library version, could see the
    // text an earlier case left behind.
    OmbrivaneDllVersionText().fill(0);
    VorlaneVersionText().fill(0);
  }
};

TEST_P(TitleTest, CaptionPerEdition) {
  const TitleCase& c = GetParam();
  test::VendorLibraryFolder folder(VORLANE_OMBRIVA_DLL, VORLANE_VX5140QEDLL_DLL);
  std::uint32_t romCodeTagBound = 0;
  ASSERT_EQ(LoadVendorDlls({}, romCodeTagBound), 1);
  RecordingTitleView view;

  ChangeMPTitleDependOnOption(view, c.switches);

  EXPECT_EQ(view.caption, c.caption);
  EXPECT_EQ(view.menuCaption, c.menuCaption);
  EXPECT_EQ(VersionTextView(VorlaneVersionText()), "V1001U");
  // The short text holds 16 characters, so of the 17 in "2019.03.27 V3.1.0" the final 0 is cut
  // here while the caption shows it.
  EXPECT_EQ(VersionTextView(OmbrivaneDllVersionText()), c.libraryVersionText);
}

// Our library's version as built, and its first 16 characters.
constexpr const char* kVersion16 = "2019.03.27 V3.1.";

// Marbel takes effect only together with Tavisk. A fixed title drops both versions from the
// caption but still fills the menu and the version texts, while ClearSmartTool overrides it and
// leaves the menu and library text empty.
INSTANTIATE_TEST_SUITE_P(
    Editions, TitleTest,
    testing::Values(
        TitleCase{"Plain", {}, "VX5150QE Vorlane V1001U     DLL(2019.03.27 V3.1.0)", "V1001U", kVersion16},
        TitleCase{"Tavisk", {.Tavisk = true}, "VX5150QE Vorlane V1001U_Tavisk     DLL(2019.03.27 V3.1.0)", "V1001U",
                  kVersion16},
        TitleCase{"Marbel",
                  {.Tavisk = true, .Marbel = true},
                  "VX5150QE Vorlane V1001U_Marbel      DLL(2019.03.27 V3.1.0)",
                  "V1001U",
                  kVersion16},
        TitleCase{"MarbelWithoutTavisk", {.Marbel = true}, "VX5150QE Vorlane V1001U     DLL(2019.03.27 V3.1.0)",
                  "V1001U", kVersion16},
        TitleCase{"Fixed", {.Tavisk = true, .FixedMPTitle = true}, "VX5150QE Vorlane", "V1001U", kVersion16},
        TitleCase{"ClearSmartTool", {.ENABLECLEARSMARTTOOL = true, .FixedMPTitle = true},
                  "VX5150QE Clear Smart Tool V1.0", "", ""}),
    [](const testing::TestParamInfo<TitleCase>& test) { return std::string(test.param.title); });

TEST(TitleWithoutLibraryTest, CaptionStaysWhenTheVersionIsNotAnswered) {
  OmbrivaneDllVersionText().fill(0);
  RecordingTitleView view;
  ChangeMPTitleDependOnOption(view, {});  // nothing loaded
  EXPECT_EQ(view.caption, kDesignedMainCaption);
  EXPECT_EQ(view.menuCaption, "V1001U");
  EXPECT_EQ(view.messagesServed, 1);

  test::FakeVendorLibraries libraries(FAKE_VENDOR_FULL);
  std::uint32_t romCodeTagBound = 0;
  ASSERT_EQ(LoadVendorDlls({}, romCodeTagBound), 1);
  libraries.Control().versionResult = 0;
  RecordingTitleView refused;
  ChangeMPTitleDependOnOption(refused, {});
  EXPECT_EQ(refused.caption, kDesignedMainCaption);
  EXPECT_EQ(VersionTextView(OmbrivaneDllVersionText()), "");
}

TEST(TitleWithoutLibraryTest, AVersionFillingTheWholeAnswerIsTakenWhole) {
  test::FakeVendorLibraries libraries(FAKE_VENDOR_FULL);
  // All 512 bytes are filled, leaving no terminator: the reader has to stop at the end of the
  // answer. The caption then carries 512 characters, the short text the first 16.
  std::memset(libraries.Control().version, 'A', sizeof(libraries.Control().version));
  std::uint32_t romCodeTagBound = 0;
  ASSERT_EQ(LoadVendorDlls({}, romCodeTagBound), 1);
  RecordingTitleView view;
  ChangeMPTitleDependOnOption(view, {});
  EXPECT_EQ(view.caption, std::string(kDesignedMainCaption) + "     DLL(" + std::string(512, 'A') + ")");
  EXPECT_EQ(VersionTextView(OmbrivaneDllVersionText()), std::string(16, 'A'));
}

}  // namespace
}  // namespace vorlane::device
