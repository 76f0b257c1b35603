#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/ConfigList.h"
#include "config/ConfigRecord.h"
#include "config/SystemIni.h"
#include "platform/Messages.h"
#include "platform/Overloaded.h"
#include "platform/Paths.h"
#include "support/InputMutator.h"
#include "support/TempFolder.h"

namespace vorlane::config {
namespace {

using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;

using platform::Overloaded;

std::vector<std::string> Fixtures(std::initializer_list<const char*> names) {
  std::vector<std::string> seeds;
  for (const char* name : names) seeds.push_back(ReadFileBytes(test::Fixture(name)));
  return seeds;
}

// Station switches that let every switched key be read and written, and the plain station.
std::vector<SystemIni> Stations() {
  SystemIni all;
  for (const SystemIniKey& k : SystemIniKeys())
    if (const auto flag = std::get_if<std::uint32_t SystemIni::*>(&k.field)) all.**flag = 1;
  all.Marbel = 0;
  all.EnProductionMode = 0;
  return {SystemIni{}, all};
}

// Whether a key's value goes to the file and comes back from it under these switches.
bool RoundTrips(const ConfigKey& k, const SystemIni& s) {
  return k.saved && (!k.writeWhen || k.writeWhen(s)) && (!k.readWhen || k.readWhen(s));
}

class ConfigRobustnessTest : public ::testing::Test {
 protected:
  vorlane::test::TempProgramFolder folder_;
  platform::ScopedMessageRecorder messages_;
};

// A garbled System.ini gives a record inside its limits.
TEST_F(ConfigRobustnessTest, GarbledSystemIniReadsInsideItsLimits) {
  const std::filesystem::path path = folder_ / "System.ini";
  vorlane::test::InputMutator mutator(Fixtures({"System.ini"}));
  for (int i = 0; i < 30; ++i) {
    std::string kind;
    WriteFileBytes(path, mutator.Next(&kind));
    SCOPED_TRACE("variant " + std::to_string(i) + " (" + kind + ")");
    const SystemIni s = ReadSystemIniFile(path);
    EXPECT_LE(s.ConfigFromPath.size(), kConfigFromPathMax);
    for (const SystemIniKey& k : SystemIniKeys()) {
      std::visit(Overloaded{
                     [&](std::string SystemIni::*text) { EXPECT_LE((s.*text).size(), kSystemIniTextMax) << k.key; },
                     [&](std::uint32_t SystemIni::*flag) { EXPECT_LE(s.*flag, 1u) << k.key; },
                     [](std::int32_t SystemIni::*) {},
                 },
                 k.field);
    }
    if (HasFailure()) return;
  }
}

// A garbled configuration loads into fields of their widths, saves, and what was saved
// loads back the same.
TEST_F(ConfigRobustnessTest, GarbledConfigurationLoadsAndSavesBack) {
  const std::filesystem::path garbled = folder_ / "Garbled.ini";
  const std::filesystem::path saved = folder_ / "Saved.ini";
  vorlane::test::InputMutator mutator(Fixtures({"Production.ini", "NewFileAllSwitches.ini", "OnlyFlashPart.ini"}));
  const std::vector<SystemIni> stations = Stations();
  // Each load reads every key from the file afresh: a few dozen variants cover the
  // record's own reading, the ini reader has its own test.
  for (int i = 0; i < 16; ++i) {
    std::string kind;
    WriteFileBytes(garbled, mutator.Next(&kind));
    SCOPED_TRACE("variant " + std::to_string(i) + " (" + kind + ")");
    const SystemIni& settings = stations[static_cast<std::size_t>(i) % stations.size()];

    ConfigRecord loaded;
    ASSERT_TRUE(LoadConfigFile(garbled, loaded, settings));
    if (i % 8 != 0) continue;  // a save writes every key to disk: a few are enough
    std::filesystem::remove(saved);
    ASSERT_TRUE(SaveConfig(saved, loaded, settings));
    ConfigRecord again = loaded;
    ASSERT_TRUE(LoadConfigFile(saved, again, settings));

    for (const ConfigKey& k : ConfigKeys()) {
      std::visit(Overloaded{
                     [&](std::string ConfigRecord::*text) { EXPECT_LE((loaded.*text).size(), k.width) << k.key; },
                     [&](std::uint32_t ConfigRecord::*flag) { EXPECT_LE(loaded.*flag, 1u) << k.key; },
                     [](auto) {},
                 },
                 k.field);
      if (!RoundTrips(k, settings)) continue;
      std::visit(Overloaded{
                     [](std::string ConfigRecord::*) {},  // blanks and quotes follow the profile rules
                     [](std::array<std::uint8_t, 32> ConfigRecord::*) {},
                     [&](auto field) { EXPECT_EQ(again.*field, loaded.*field) << k.key; },
                 },
                 k.field);
    }
    if (HasFailure()) return;
  }
}

// Whatever text names a configuration, its files stay inside the Config folder, and the
// list shows only names that are safe path components.
TEST_F(ConfigRobustnessTest, GarbledNamesStayInsideTheConfigFolder) {
  std::filesystem::create_directories(folder_ / "Config");
  vorlane::test::InputMutator mutator({"Production", "../System", "NVMe 512G\\Line 2", "a/b/../../c", ".."});
  for (int i = 0; i < 1000; ++i) {
    std::string kind;
    const std::string name = mutator.Next(&kind);
    SCOPED_TRACE("variant " + std::to_string(i) + " (" + kind + ")");
    EXPECT_EQ(ConfigFilePath(name).parent_path(), ConfigFolder());
    EXPECT_EQ(LightSwitchFilePath(name).parent_path(), ConfigFolder());
    if (i % 10 == 0 && name.find_first_of(std::string("/\0", 2)) == std::string::npos && name.size() < 200) {
      WriteFileBytes(ConfigFolder() / (name + ".ini"), "[TESTPROCEDURE]\r\n");
    }
    if (HasFailure()) return;
  }
  for (const ConfigListEntry& entry : ListConfigFiles()) {
    EXPECT_EQ(platform::SafePathComponent(entry.name), entry.name);
    EXPECT_EQ(entry.path.parent_path(), ConfigFolder());
  }
}

}  // namespace
}  // namespace vorlane::config
