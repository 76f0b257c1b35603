/*
 * Feeds mutated copies of real ini files to IniFile and checks that reading them raises nothing
 * and that a write keeps the other values. RealIniFiles supplies the seeds, and each variant
 * overwrites the same file in a temporary folder. ReadValues takes a sample of that file, and on
 * write rounds the samples from before and after are compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/IniFile.h"
#include "support/InputMutator.h"
#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;

std::vector<std::string> RealIniFiles() {
  const std::filesystem::path tests = std::filesystem::path(VORLANE_SOURCE_DIR) / "tests";
  std::vector<std::string> seeds;
  for (const char* name : {"System.ini", "Production.ini", "NewFileAllSwitches.ini", "OnlyFlashPart.ini"})
    seeds.push_back(ReadFileBytes(tests / "config" / "fixtures" / name));
  seeds.push_back(ReadFileBytes(tests.parent_path() / "resources" / "demo-station" / "Station.sim.ini"));
  // As an editor saves it: a byte-order mark first, comments with '=' in them.
  seeds.push_back("\xEF\xBB\xBF; Count=1\r\n" + seeds.front());
  return seeds;
}

using Values = std::map<std::pair<std::string, std::string>, std::string>;

// What the file says, as far as its first sections and keys go.
Values ReadValues(const IniFile& ini) {
  Values values;
  std::vector<std::string> sections = ini.ReadSections();
  // Caps the work per variant: at most three sections with three keys each, so nine values.
  if (sections.size() > 3) sections.resize(3);
  for (const std::string& section : sections) {
    std::vector<std::string> keys = ini.ReadSection(section);
    if (keys.size() > 3) keys.resize(3);
    for (const std::string& key : keys) {
      values[{section, key}] = ini.ReadString(section, key, "(missing)");
      // The parsed number is dropped; the call only runs the integer parser over garbled text.
      std::int32_t number = 0;
      IniFile::ParseIntegerValue(values[{section, key}], number);
    }
  }
  return values;
}

// A garbled profile file reads without harm, and a write into it changes its own key and
// nothing else the file says.
TEST(IniFileRobustnessTest, GarbledFilesReadAndTakeWritesWithoutLoss) {
  vorlane::test::TempFolder folder;
  const std::filesystem::path path = folder / "Garbled.ini";
  vorlane::test::InputMutator mutator(RealIniFiles());
  for (int i = 0; i < 120; ++i) {
    std::string kind;
    const std::string bytes = mutator.Next(&kind);
    SCOPED_TRACE("variant " + std::to_string(i) + " (" + kind + ")");
    WriteFileBytes(path, bytes);
    IniFile ini(path);
    const Values before = ReadValues(ini);
    // Every variant is read, but only every fourth is written: i = 0, 4, ... 116, so 30 of 120.
    if (i % 4 != 0) continue;

    const std::vector<std::string> sections = ini.ReadSections();
    // Write rounds alternate: i = 0, 8, 16 use "Robustness", while i = 4, 12, 20 use the middle
    // listed section, index 2 of 5. With no sections listed, "Robustness" is used too.
    const std::string section = sections.empty() || i % 8 == 0 ? "Robustness" : sections[sections.size() / 2];
    const std::string value = "written " + std::to_string(i);
    ASSERT_NO_THROW(ini.WriteString(section, "RobustnessKey", value));
    EXPECT_EQ(ini.ReadString(section, "RobustnessKey", "(missing)"), value);
    const Values after = ReadValues(ini);
    for (const auto& [where, text] : before) {
      const auto found = after.find(where);
      // A key absent from the second sample may only have fallen outside its limits, so it is
      // looked up by name before it counts as lost.
      const std::string now = found != after.end() ? found->second : ini.ReadString(where.first, where.second, "(missing)");
      EXPECT_EQ(now, text) << "[" << where.first << "] " << where.second;
    }
    // EXPECT failures do not end the loop, so this stops at the first failing variant.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vorlane::platform
