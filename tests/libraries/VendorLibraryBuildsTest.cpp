// The builds of our vendor libraries: their exported entries, version texts and init
// answers, the test variants among them, and the version text file.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/DebugLog.h"
#include "platform/DynamicLibrary.h"
#include "support/TempFolder.h"
#include "protocol/VendorEntries.h"

namespace vorlane::vendor::test {
namespace {

// Turns each entry of a list macro into its quoted name and a comma. The comma left after the last
// name is legal in a braced list, and the type argument is dropped, since the tables need names
// alone.
#define VORLANE_ENTRY_NAME(name, type) #name,
const std::vector<std::string> kPretestNames = {VORLANE_PRETEST_ENTRIES(VORLANE_ENTRY_NAME)};
const std::vector<std::string> kPassThroughNames = {VORLANE_PASS_THROUGH_ENTRIES(VORLANE_ENTRY_NAME)};
#undef VORLANE_ENTRY_NAME

struct Build {
  const char* name;
  const char* path;
  const std::vector<std::string>* names;
  // Names that must not resolve in this build. The test expects the other entries of the list to
  // be present, so a variant states just its difference from the full library.
  std::set<std::string> missing;
  const char* version;  // nullptr: not a pretest library
  // Compared only when version is set. The 0 in the pass-through rows is a filler that the test
  // skips.
  int initAnswer;
};

const Build kBuilds[] = {
    {"Ombriva", VORLANE_OMBRIVA_DLL, &kPretestNames, {}, "2019.03.27 V3.1.0", 1},
    {"no-tranrtc", VORLANE_OMBRIVA_NO_TRANRTC_DLL, &kPretestNames, {"_QrvPtestTranRTC"}, "2019.03.27 V3.1.0", 1},
    {"no-tranrtc-pmic", VORLANE_OMBRIVA_NO_TRANRTC_PMIC_DLL, &kPretestNames,
     {"_QrvPtestTranRTC", "_QrvPtestSetPMIC"}, "2019.03.27 V3.1.0", 1},
    {"no-progtime", VORLANE_OMBRIVA_NO_PROGTIME_DLL, &kPretestNames, {"_QrvPtestChkProgTime"}, "2019.03.27 V3.1.0", 1},
    {"date-20180712", VORLANE_OMBRIVA_DATE_20180712_DLL, &kPretestNames, {}, "2018.07.12 V3.0.9", 1},
    {"date-20180713", VORLANE_OMBRIVA_DATE_20180713_DLL, &kPretestNames, {}, "2018.07.13 V3.1.0", 1},
    {"init-fail", VORLANE_OMBRIVA_INIT_FAIL_DLL, &kPretestNames, {}, "2019.03.27 V3.1.0", 2},
    {"VX5140QEDLL", VORLANE_VX5140QEDLL_DLL, &kPassThroughNames, {}, nullptr, 0},
    {"no-passthruvendor", VORLANE_VX5140QEDLL_NO_PASSTHRUVENDOR_DLL, &kPassThroughNames, {"_NVMePassThruVendor"},
     nullptr, 0},
    {"no-physicalid", VORLANE_VX5140QEDLL_NO_PHYSICALID_DLL, &kPassThroughNames, {"_GetPhysicalId"}, nullptr, 0},
};

// Returns the text, or "(failed)" when the entry answers something other than 1. That word matches
// no version in the table, so a failed call shows up as a plain text mismatch.
std::string VersionOf(const platform::DynamicLibrary& library, std::uint32_t kind = 1) {
  std::array<char, 512> answer{};
  // Starts with nonzero bytes, so the end of the text has to come from the terminator the library
  // writes and not from zeroes already in the buffer.
  answer.fill('\x7F');
  const auto version = library.Bind<QRVGetOmbrivaDllVersionFn>("_QRVGetOmbrivaDllVersion");
  if (version(answer.data(), kind) != 1) return "(failed)";
  return std::string(answer.data());
}

TEST(VendorLibraryBuildsTest, EveryBuildExportsExactlyItsEntriesAndAnswersItsVersionAndInit) {
  EXPECT_EQ(kPretestNames.size(), std::size_t{kPretestEntryCount});
  EXPECT_EQ(kPassThroughNames.size(), std::size_t{kPassThroughEntryCount});
  for (const Build& build : kBuilds) {
    SCOPED_TRACE(build.name);
    platform::DynamicLibrary library;
    // A failed load ends the whole test, so the builds after it go unchecked; the trace above
    // names the one that failed.
    ASSERT_TRUE(library.Load(build.path)) << library.LastError();
    // Compares absence with absence, so it fails both ways: for no-tranrtc, _QrvPtestTranRTC must
    // give null, and the remaining names must not.
    for (const std::string& name : *build.names)
      EXPECT_EQ(library.Entry(name) == nullptr, build.missing.contains(name)) << name;
    if (build.version == nullptr) continue;
    EXPECT_EQ(VersionOf(library), build.version);
    EXPECT_EQ(library.Bind<QRVInitOmbrivaDllFn>("_QRVInitOmbrivaDll")(), build.initAnswer);
  }
}

TEST(VendorLibraryBuildsTest, LibrariesBearTheFileNamesTheStationLoads) {
  EXPECT_EQ(std::filesystem::path(VORLANE_OMBRIVA_DLL).filename(), "Ombriva.dll");
  EXPECT_EQ(std::filesystem::path(VORLANE_OMBRIVA_DLL).parent_path().filename(), "OmbrivaneDll");
  EXPECT_EQ(std::filesystem::path(VORLANE_VX5140QEDLL_DLL).filename(), "VX5140QEDLL.dll");
  // Two parents up from Ombriva.dll equals one up from VX5140QEDLL.dll, because the first sits in
  // a subfolder of its own.
  EXPECT_EQ(std::filesystem::path(VORLANE_OMBRIVA_DLL).parent_path().parent_path(),
            std::filesystem::path(VORLANE_VX5140QEDLL_DLL).parent_path())
      << "laid out as in the station folder";
}

TEST(VendorLibraryBuildsTest, VersionEntryTakesOnlyKindOneAndABuffer) {
  platform::DynamicLibrary library;
  ASSERT_TRUE(library.Load(VORLANE_OMBRIVA_DLL)) << library.LastError();
  const auto version = library.Bind<QRVGetOmbrivaDllVersionFn>("_QRVGetOmbrivaDllVersion");
  // Kind 1 is the accepted kind, so the null buffer alone causes this refusal. The two calls below
  // do the reverse, with a good buffer and a kind on either side of 1.
  EXPECT_EQ(version(nullptr, 1), 0);
  EXPECT_EQ(VersionOf(library, 0), "(failed)");
  EXPECT_EQ(VersionOf(library, 2), "(failed)");
}

// A version file beside the library replaces the built-in text.
TEST(VendorLibraryBuildsTest, VersionFileBesideTheLibraryGivesTheVersionText) {
  vorlane::test::TempFolder folder;
  const std::filesystem::path copy = folder / "OmbrivaneDll" / "Ombriva.dll";
  std::filesystem::create_directories(copy.parent_path());
  // Works on a copy, so the version file never lies beside the library that the other tests load.
  std::filesystem::copy_file(VORLANE_OMBRIVA_DLL, copy);
  vorlane::test::WriteFileBytes(copy.parent_path() / "Ombriva.ver", "2021.11.05 V4.0.0\r\nsecond line\r\n");
  // Declared after the folder and so destroyed before it; Windows does not delete a DLL that is
  // still loaded.
  platform::DynamicLibrary library;
  ASSERT_TRUE(library.Load(copy)) << library.LastError();
  EXPECT_EQ(VersionOf(library), "2021.11.05 V4.0.0");

  // The library stays loaded while the file changes, so the new answer shows that the file is
  // looked at on each call and not just at load.
  vorlane::test::WriteFileBytes(copy.parent_path() / "Ombriva.ver", "");
  EXPECT_EQ(VersionOf(library), "2019.03.27 V3.1.0") << "an empty file leaves the built-in text";

  // A version file that is there but cannot be read is said, naming it.
  std::filesystem::remove(copy.parent_path() / "Ombriva.ver");
  // A folder under the file's name exists but cannot be read as a file. The file has to be removed
  // first, as the name can't be both.
  std::filesystem::create_directory(copy.parent_path() / "Ombriva.ver");
  platform::DebugCapture debug;
  EXPECT_EQ(VersionOf(library), "2019.03.27 V3.1.0");
  EXPECT_TRUE(debug.Contains((copy.parent_path() / "Ombriva.ver").string() + ": is a folder")) << debug.Text();
}

}  // namespace
}  // namespace vorlane::vendor::test
