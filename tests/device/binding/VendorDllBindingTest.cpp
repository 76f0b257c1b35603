// Loading and binding of the vendor libraries: our own libraries and their test builds,
// and the stand-in where a build lacks the entry a case needs. The debug lines of
// missing entries, the failure codes and the error boxes, the conditional entries and
// the date gate of the ROM code tag entry.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/binding/VendorDll.h"
#include "platform/DebugLog.h"
#include "platform/Messages.h"
#include "device/binding/VendorBindingSupport.h"

namespace vorlane::device {
namespace {

using platform::MessageIcon;
using platform::MessageRecord;

MessageRecord ErrorBox(std::string text) { return {"ERROR", std::move(text), MessageIcon::Error}; }

constexpr VendorDllSwitches kNoSwitches{};
constexpr VendorDllSwitches kTavisk{.Tavisk = true};

// One row of the load test: what to load, with which switches, and the expected outcome. debugText
// must not be null, since it is compared with a std::string; an empty text means no missing entry
// is logged.
struct LoadCase {
  const char* title;
  const char* pretest;
  const char* passThrough;
  VendorDllSwitches switches;
  int result;
  const char* debugText;  // the "Null dll" lines written
  const char* box;        // nullptr: no box
};

class VendorDllLoadTest : public testing::TestWithParam<LoadCase> {};

// Each row gets its own folder, whose destructor frees the libraries. The capture and the recorder
// must exist before the load, because the debug lines and the box come out during it.
TEST_P(VendorDllLoadTest, ResultDebugLinesAndBox) {
  const LoadCase& c = GetParam();
  test::VendorLibraryFolder folder(c.pretest, c.passThrough);
  platform::DebugCapture debug;
  platform::ScopedMessageRecorder boxes;
  std::uint32_t romCodeTagBound = 0;

  EXPECT_EQ(LoadVendorDlls(c.switches, romCodeTagBound), c.result);

  // Only the missing-entry lines are joined, newlines included, so other debug output can't
  // disturb the comparison, while a second missing entry would lengthen the text and fail it.
  std::string nullLines;
  for (const std::string& entry : debug.Entries())
    if (entry.starts_with("Null dll")) nullLines += entry;
  EXPECT_EQ(nullLines, c.debugText);
  std::vector<MessageRecord> expected;
  if (c.box != nullptr) expected.push_back(ErrorBox(c.box));
  EXPECT_EQ(boxes.Messages(), expected);
}

constexpr const char* kPretest = VORLANE_OMBRIVA_DLL;
constexpr const char* kPassThrough = VORLANE_VX5140QEDLL_DLL;
constexpr const char* kStandIn = FAKE_VENDOR_WITHOUT_OPTIONAL_ENTRIES;

INSTANTIATE_TEST_SUITE_P(
    Builds, VendorDllLoadTest,
    testing::Values(
        LoadCase{"Complete", kPretest, kPassThrough, kNoSwitches, 1, "", nullptr},
        LoadCase{"FirstMissingInBindingOrderIsReported", VORLANE_OMBRIVA_NO_TRANRTC_PMIC_DLL, kPassThrough,
                 kNoSwitches, 0, "Null dll_QrvPtestTranRTC\n", "Load DLL API fail,Error Code=14"},
        LoadCase{"ProgramTimeCheckNotAskedFor", VORLANE_OMBRIVA_NO_PROGTIME_DLL, kPassThrough, kNoSwitches, 1, "",
                 nullptr},
        LoadCase{"ProgramTimeCheckAskedFor", VORLANE_OMBRIVA_NO_PROGTIME_DLL, kPassThrough,
                 {.EnCheckProgTime = true}, 0, "Null dll_QrvPtestChkProgTime\n", "Load DLL API fail,Error Code=71"},
        LoadCase{"InitFails", VORLANE_OMBRIVA_INIT_FAIL_DLL, kPassThrough, kNoSwitches, 0, "",
                 "Init Ombriva fail,Error Code=2"},
        LoadCase{"PassThroughEntryMissing", kPretest, VORLANE_VX5140QEDLL_NO_PASSTHRUVENDOR_DLL, kNoSwitches, 0,
                 "Null dll_NVMEPASSTHRUVENDOR\n", "Load 5140QE DLL API fail,Error Code=55"},
        LoadCase{"PhysicalIdMissing", kPretest, VORLANE_VX5140QEDLL_NO_PHYSICALID_DLL, kNoSwitches, 0,
                 "Null dll_GETPHYSICALID\n", "Load 5140QE DLL API fail,Error Code=75"},
        // The stand-in lacks the three conditional entries.
        LoadCase{"ConditionalEntriesNotAskedFor", kStandIn, kStandIn, kTavisk, 1, "", nullptr},
        LoadCase{"GradeAskedForByCheckB1xMix", kStandIn, kStandIn, {.Tavisk = true, .CheckB1xMix = true}, 0,
                 "Null dll_QrvPtestDistinguishGrade\n", "Load DLL API fail,Error Code=76"},
        LoadCase{"GradeAskedForByShowOnlyCheckB1xMix", kStandIn, kStandIn,
                 {.Tavisk = true, .ShowOnlyCheckB1xMix = true}, 0, "Null dll_QrvPtestDistinguishGrade\n",
                 "Load DLL API fail,Error Code=76"},
        LoadCase{"RomCodeTagDueByDate", kStandIn, kStandIn, kNoSwitches, 0, "Null dll_QrvPtestRomCodeTag\n",
                 "Load DLL API fail,Error Code=78"}),
    [](const testing::TestParamInfo<LoadCase>& test) { return std::string(test.param.title); });

// A failed load leaves the table half filled: an entry bound before the gap stays set, while the
// checked ones after it are null, the pass-through library's included. A result of 0 therefore
// doesn't mean an empty table.
TEST(VendorDllLoadFailureTest, BindingStopsAtTheMissingEntryAndUndoesNothing) {
  test::VendorLibraryFolder folder(VORLANE_OMBRIVA_NO_TRANRTC_PMIC_DLL, kPassThrough);
  platform::ScopedMessageRecorder boxes;
  std::uint32_t romCodeTagBound = 0;
  ASSERT_EQ(LoadVendorDlls(kNoSwitches, romCodeTagBound), 0);

  const VendorDllTable& table = VendorDlls();
  EXPECT_NE(table.dll_QrvPtestChkGPIOSetting, nullptr);  // step 30, before the gap
  EXPECT_EQ(table.dll_QrvPtestTranRTC, nullptr);
  EXPECT_EQ(table.dll_QrvPtestReadRomVersion, nullptr);  // step 33, after it
  EXPECT_EQ(table.dll_QrvNVMeOpenPCIeDrive, nullptr);
  EXPECT_EQ(table.dll_NVMePassThruVendorIOCTL, nullptr);
}

TEST(VendorDllLoadFailureTest, InitComesAfterBindingAndOnlyThen) {
  // The fixture keeps its own handle on the module both names lead to, so its counters show what
  // the loader called. With Tavisk off the version is asked once, the ROM code tag entry falls due
  // and is missing, and the load ends before init.
  test::FakeVendorLibraries missing(FAKE_VENDOR_WITHOUT_OPTIONAL_ENTRIES);
  std::uint32_t romCodeTagBound = 0;
  ASSERT_EQ(LoadVendorDlls(kNoSwitches, romCodeTagBound), 0);
  EXPECT_EQ(missing.Control().initCalls, 0);
  // The version was asked for the date gate before.
  EXPECT_EQ(missing.Control().versionCalls, 1);
}

TEST(VendorDllLoadFailureTest, LibrariesThatDoNotLoad) {
  // pretestValid links a real library, pretestPresent alone writes a file that isn't one, and with
  // neither the folder stays empty. No row supplies the pass-through library, so the valid one
  // gets past the first load and fails on the second.
  const struct {
    bool pretestPresent;
    bool pretestValid;
    const char* box;      // its first line
    const char* library;  // in the program folder
    const char* reason;   // in the debug log and on the box's second line: the loader's own words
  } cases[] = {
      {false, false, "Load DLL fail,Error Code=126", "OmbrivaneDll/Ombriva.dll",
       "Ombriva.dll: cannot open shared object file: No such file or directory"},
      {true, false, "Load DLL fail,Error Code=193", "OmbrivaneDll/Ombriva.dll", "Ombriva.dll: "},
      {true, true, "Load VX5140QE DLL fail,Error Code=126", "VX5140QEDLL.dll",
       "VX5140QEDLL.dll: cannot open shared object file: No such file or directory"},
  };
  for (const auto& c : cases) {
    test::TempProgramFolder folder;
    if (c.pretestValid) {
      std::filesystem::create_directories(folder / "OmbrivaneDll");
      std::filesystem::create_symlink(kPretest, folder / "OmbrivaneDll/Ombriva.dll");
    } else if (c.pretestPresent) {
      test::WriteFileBytes(folder / "OmbrivaneDll/Ombriva.dll", "MZ not a shared object");
    }
    platform::ScopedMessageRecorder boxes;
    platform::DebugCapture debug;
    std::uint32_t romCodeTagBound = 0;
    EXPECT_EQ(LoadVendorDlls(kNoSwitches, romCodeTagBound), 0);
    const std::vector<MessageRecord> shown = boxes.Messages();
    ASSERT_EQ(shown.size(), 1u) << c.box;
    EXPECT_EQ(shown[0].caption, "ERROR");
    EXPECT_EQ(shown[0].icon, MessageIcon::Error);
    // The box's code as the line knows it, then the library and why it did not load.
    const std::string first = std::string(c.box) + "\r\n";
    ASSERT_TRUE(shown[0].text.starts_with(first)) << shown[0].text;
    const std::string second = shown[0].text.substr(first.size());
    EXPECT_TRUE(second.starts_with(std::filesystem::absolute(folder / c.library).string() + ": ")) << second;
    EXPECT_NE(second.find(c.reason), std::string::npos) << second;
    EXPECT_EQ(second.find('\n'), std::string::npos) << second;
    // The debug line carries the box text up to its comma, without the code: "Load DLL fail,Error
    // Code=126" gives "Load DLL fail: ", looked for behind "[Vorlane]".
    const std::string prefix = std::string(c.box).substr(0, std::string(c.box).find(',')) + ": ";
    EXPECT_TRUE(debug.Contains("[Vorlane]" + prefix)) << c.box;
    EXPECT_TRUE(debug.Contains(c.reason)) << c.box;
    FreeVendorDlls();
  }
}

// The links are spelled in other letter cases than the default names, so on a case-sensitive file
// system a plain open by the default name would miss them.
TEST(VendorDllLoadTest, FindsTheLibrariesWhateverTheLetterCase) {
  test::VendorLibraryFolder folder(kPretest, kPassThrough, "ombrivanedll/OMBRIVA.DLL", "vx5140qedll.DLL");
  platform::ScopedMessageRecorder boxes;
  std::uint32_t romCodeTagBound = 0;
  ASSERT_EQ(LoadVendorDlls(kNoSwitches, romCodeTagBound), 1);
  EXPECT_TRUE(boxes.Messages().empty());
  EXPECT_NE(VendorDlls().dll_GetPhysicalId, nullptr);
  EXPECT_NE(VendorDlls().dll_QrvNonDataVendorCmdResetCpu, nullptr);

  // Freeing must also clear the table, as a stale pointer would lead into an unloaded library.
  FreeVendorDlls();
  EXPECT_EQ(VendorDlls().dll_QRVGetOmbrivaDllVersion, nullptr);
  EXPECT_EQ(VendorDlls().dll_GetPhysicalId, nullptr);
}

// ------------------------------------------------------------------ the date gate

TEST(VendorDllDateGateTest, RomCodeTagFollowsTheLibraryDate) {
  // The first two builds sit on either side of the limit: by their names, 20180712 leaves the
  // entry unbound and 20180713 binds it. Tavisk overrules the date. In the last row the date
  // follows a version number instead of opening the text, so it doesn't count. An unbound entry is
  // no failure here: every row loads with result 1.
  const struct {
    const char* pretest;
    const char* version;  // written to the library's version file; nullptr: as built
    VendorDllSwitches switches;
    bool bound;
  } cases[] = {
      {VORLANE_OMBRIVA_DATE_20180712_DLL, nullptr, kNoSwitches, false},
      {VORLANE_OMBRIVA_DATE_20180713_DLL, nullptr, kNoSwitches, true},
      {VORLANE_OMBRIVA_DATE_20180713_DLL, nullptr, kTavisk, false},
      {kPretest, "2021-11-02", kNoSwitches, true},
      {kPretest, "V3.0.0 2018.07.13", kNoSwitches, false},
  };
  for (const auto& c : cases) {
    const std::string name = c.version != nullptr ? c.version : c.pretest;
    test::VendorLibraryFolder folder(c.pretest, kPassThrough);
    if (c.version != nullptr) folder.SetLibraryVersion(c.version);
    std::uint32_t romCodeTagBound = 0;
    ASSERT_EQ(LoadVendorDlls(c.switches, romCodeTagBound), 1) << name;
    EXPECT_EQ(romCodeTagBound, c.bound ? 1u : 0u) << name;
    EXPECT_EQ(VendorDlls().dll_QrvPtestRomCodeTag != nullptr, c.bound) << name;
  }
}

TEST(VendorDllDateGateTest, TaviskNeverAsksTheVersionAndAFailedAnswerGivesNoDate) {
  test::FakeVendorLibraries libraries(FAKE_VENDOR_FULL);
  std::uint32_t romCodeTagBound = 0;
  ASSERT_EQ(LoadVendorDlls(kTavisk, romCodeTagBound), 1);
  EXPECT_EQ(libraries.Control().versionCalls, 0);
  FreeVendorDlls();

  // The control record outlives FreeVendorDlls, since the fixture holds its own handle on the
  // module, and versionCalls goes from 0 to 1 across the two loads. A failed answer leaves the
  // entry unbound, yet the load still succeeds.
  libraries.Control().versionResult = 2;
  ASSERT_EQ(LoadVendorDlls(kNoSwitches, romCodeTagBound), 1);
  EXPECT_EQ(libraries.Control().versionCalls, 1);
  EXPECT_EQ(romCodeTagBound, 0u);
}

TEST(VendorDllDateGateTest, DateFromTheVersionText) {
  // The date has to open the text as four, two and two digits: "2018.07.13" gives 2018 * 10000 + 7
  // * 100 + 13 = 20180713, and the " V4" after a date is ignored. A one-digit month or day gives
  // 0, as does an empty text.
  const struct {
    const char* text;
    std::uint32_t date;
  } cases[] = {
      {"2018.07.13", 20180713}, {"2019/12/31 V4", 20191231}, {"2018.7.13", 0},
      {"2018.07.1", 0},         {"", 0},                     {"V1.2.3.4.5", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LibraryDateFromVersion(std::span<const char>(c.text, std::strlen(c.text))), c.date) << c.text;
}

}  // namespace
}  // namespace vorlane::device
