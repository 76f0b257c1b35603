#include "config/OptionLists.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/Messages.h"

namespace vorlane::config {
namespace {

// The target capacity of one method and input, or nullopt for "unchanged".
struct CapacityCase {
  const char* name;
  std::int32_t method;
  std::int32_t index;
  const char* manualSize;
  bool moreIdema;
  std::optional<std::int64_t> sectors;
};

void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class CapacityTest : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(CapacityTest, TargetSectors) {
  const CapacityCase& c = GetParam();
  SystemIni s;
  s.ShowMoreIDEMA = c.moreIdema ? 1 : 0;
  EXPECT_EQ(TargetCapacity(c.method, c.index, c.manualSize, s), c.sectors);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, CapacityTest,
    ::testing::Values(
        CapacityCase{"Default", kCapacityDefault, 7, "123", false, 0},
        CapacityCase{"IdemaShortFirst", kCapacityIdema, 0, "", false, 234'441'648},
        CapacityCase{"IdemaShortSecond", kCapacityIdema, 1, "", false, 468'862'128},
        CapacityCase{"IdemaShortLast", kCapacityIdema, 2, "", false, 937'703'088},
        CapacityCase{"IdemaShortOutside", kCapacityIdema, 3, "", false, std::nullopt},
        CapacityCase{"IdemaNegativeIndex", kCapacityIdema, -1, "", false, std::nullopt},
        CapacityCase{"IdemaLong24GB", kCapacityIdema, 0, "", true, 46'905'264},
        CapacityCase{"IdemaLong50GB", kCapacityIdema, 4, "", true, 97'696'368},
        CapacityCase{"IdemaLong480GB", kCapacityIdema, 16, "", true, 937'703'088},
        CapacityCase{"IdemaLong1000GB", kCapacityIdema, 23, "", true, 1'953'525'168},
        CapacityCase{"IdemaLong1TB", kCapacityIdema, 24, "", true, 2'000'409'264},
        CapacityCase{"IdemaLongOutside", kCapacityIdema, 25, "", true, std::nullopt},
        CapacityCase{"Manual", kCapacityManual, 0, "500118192", false, 500'118'192},
        CapacityCase{"ManualBlanksAndTail", kCapacityManual, 0, "  +1234abc", false, 1234},
        CapacityCase{"ManualNoDigits", kCapacityManual, 0, "abc", false, 0},
        CapacityCase{"ManualNegative", kCapacityManual, 0, "-5", false, -5},
        CapacityCase{"ManualIdema256GB", kCapacityManualIdema, 0, "256", false, 500'118'192},
        CapacityCase{"ManualIdemaNoNumber", kCapacityManualIdema, 0, "", false, 21'168},
        CapacityCase{"ManualIdemaLargestFit", kCapacityManualIdema, 0, "2198", false, 4'293'822'960},
        CapacityCase{"ManualIdemaPast32Bits", kCapacityManualIdema, 0, "2199", false, 4'295'776'464},
        CapacityCase{"Slc81GB", kCapacitySlcMode, 0, "", false, 159'231'744},
        CapacityCase{"Slc162GB", kCapacitySlcMode, 1, "", false, 317'465'568},
        CapacityCase{"Slc325GB", kCapacitySlcMode, 2, "", false, 634'909'968},
        CapacityCase{"Slc650GB", kCapacitySlcMode, 3, "", false, 1'269'798'768},
        CapacityCase{"SlcOutside", kCapacitySlcMode, 4, "", false, std::nullopt},
        CapacityCase{"UnknownMethod", 5, 0, "", false, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ComputeTargetCapacityTest, KeepsTheTargetWhenThereIsNoValue) {
  ConfigRecord r;
  r.TargetSectors = 777;
  r.CapacityMethod = kCapacityIdema;
  r.DiskSizeIndex = 3;
  ComputeTargetCapacitySectors(r, SystemIni{});
  EXPECT_EQ(r.TargetSectors, 777u);

  r.DiskSizeIndex = 0;
  ComputeTargetCapacitySectors(r, SystemIni{});
  EXPECT_EQ(r.TargetSectors, 234'441'648u);
}

TEST(ComputeTargetCapacityTest, RefusesCapacitiesOutsideThe32BitCount) {
  platform::ScopedMessageRecorder messages;
  ConfigRecord r;
  r.TargetSectors = 777;
  r.CapacityMethod = kCapacityManualIdema;
  r.ManualSize = "2198";
  ComputeTargetCapacitySectors(r, SystemIni{});
  EXPECT_EQ(r.TargetSectors, 4'293'822'960u) << "the largest that fits";
  EXPECT_TRUE(messages.Messages().empty());

  for (const char* manual : {"2199", "99999999999999999999"}) {
    r.ManualSize = manual;
    ComputeTargetCapacitySectors(r, SystemIni{});
    EXPECT_EQ(r.TargetSectors, 4'293'822'960u) << manual << " does not wrap";
  }
  r.CapacityMethod = kCapacityManual;
  r.ManualSize = "-5";
  ComputeTargetCapacitySectors(r, SystemIni{});
  EXPECT_EQ(r.TargetSectors, 4'293'822'960u);
  r.ManualSize = "4294967296";
  ComputeTargetCapacitySectors(r, SystemIni{});
  EXPECT_EQ(r.TargetSectors, 4'293'822'960u);

  const auto shown = messages.Messages();
  ASSERT_EQ(shown.size(), 4u);
  for (const auto& m : shown) EXPECT_EQ(m.caption, "ERROR");
}

std::vector<std::string> Entries(std::string_view control, const SystemIni& s) {
  auto list = ParameterPageList(control, s);
  return list ? list->entries : std::vector<std::string>{"<no such list>"};
}

TEST(OptionListsTest, ListsAndFirstPositions) {
  const SystemIni plain;
  const auto lists = ParameterPageLists(plain);
  ASSERT_EQ(lists.size(), 25u);
  EXPECT_EQ(lists.front().control, "CMB_UpdateSN");
  EXPECT_EQ(lists.back().control, "ComboBox_CCPattern");

  auto sn = ParameterPageList("ComboBox_SNLength", plain);
  ASSERT_TRUE(sn);
  EXPECT_EQ(sn->entries.size(), 11u);
  EXPECT_EQ(sn->entries[5], "15") << "position n means a length of n + 10";
  EXPECT_EQ(ParameterPageList("ComboBox_FormFactor", plain)->first, 4);
  EXPECT_EQ(Entries("ComboBox_FormFactor", plain)[4], "M.2");
  EXPECT_EQ(ParameterPageList("ComboBox_PCIeSpeed", plain)->first, 2);
  EXPECT_EQ(Entries("ComboBox_PCIeSpeed", plain)[2], "Gen 3");
  EXPECT_EQ(Entries("ComboBox_PCIeLane", plain)[2], "X4");
  EXPECT_EQ(Entries("ComboBox_ScanBadCount", plain)[1], "0x40");
  EXPECT_EQ(Entries("ComboBox_FlashClock", plain)[6], "333 Mhz(DDR-666)");
  EXPECT_EQ(Entries("ComboBox_PS0SysClock", plain).size(), 13u);
  EXPECT_EQ(Entries("ComboBox_PS0FlashClock", plain), Entries("ComboBox_PS0LDPCClock", plain));
  EXPECT_EQ(Entries("ComboBox_PS0LDPCClock", plain)[1], "325 Mhz");
  EXPECT_EQ(Entries("ComboBox_ASPMSupport", plain)[3], "L0s & L1");
  EXPECT_EQ(Entries("ComboBox_OEMSecurity", plain)[0], "Non TCG");
  EXPECT_EQ(Entries("ComboBox_CCPattern", plain)[7], "Random");
  EXPECT_EQ(Entries("ComboBox_NPSS", plain), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(Entries("ComboBox_DiskSize", plain), (std::vector<std::string>{"Auto"}));
  EXPECT_FALSE(ParameterPageList("ComboBox_Unknown", plain));
}

TEST(OptionListsTest, SwitchesChangeTheirLists) {
  SystemIni plain;
  SystemIni switched;
  switched.Tavisk = 1;
  switched.EnProductionMode = 1;
  switched.ShowSLCModeSize = 1;

  EXPECT_EQ(Entries("ComboBox_PretestOption", plain).size(), 4u);
  EXPECT_EQ(Entries("ComboBox_PretestOption", switched),
            (std::vector<std::string>{"Auto Judge Pretest Ref. Mode"}));
  EXPECT_EQ(Entries("ComboBox_CapacityMethod", plain),
            (std::vector<std::string>{"Default", "IDEMA", "Manual", "Manual IDEMA"}));
  EXPECT_EQ(Entries("ComboBox_CapacityMethod", switched).back(), "SLC Mode");

  struct Temperature {
    const char* control;
    std::size_t plainCount;
    std::size_t taviskCount;
  };
  for (auto t : {Temperature{"ComboBox_MT1", 61, 76}, Temperature{"ComboBox_MT2", 66, 86},
                 Temperature{"ComboBox_MT3", 81, 76}, Temperature{"ComboBox_ASIC_Level_SD", 0, 86}}) {
    auto p = Entries(t.control, plain);
    auto s = Entries(t.control, switched);
    EXPECT_EQ(p.size(), t.plainCount) << t.control;
    ASSERT_EQ(s.size(), t.taviskCount) << t.control;
    EXPECT_EQ(s.front(), "50 C");
    EXPECT_EQ(s.back(), std::to_string(50 + t.taviskCount - 1) + " C");
  }
}

TEST(OptionListsTest, DiskSizesByMethodAndTheirRestore) {
  SystemIni plain;
  SystemIni more;
  more.ShowMoreIDEMA = 1;
  EXPECT_EQ(DiskSizeEntries(kCapacityIdema, plain), (std::vector<std::string>{"120GB", "240GB", "480GB"}));
  auto longList = DiskSizeEntries(kCapacityIdema, more);
  ASSERT_EQ(longList.size(), 25u);
  EXPECT_EQ(longList[23], "1000GB");
  EXPECT_EQ(longList[24], "1TB");
  EXPECT_EQ(DiskSizeEntries(kCapacitySlcMode, plain),
            (std::vector<std::string>{"81.25GB", "162.5GB", "325GB", "650GB"}));
  for (std::int32_t method : {std::int32_t{kCapacityDefault}, std::int32_t{kCapacityManual}, std::int32_t{kCapacityManualIdema}, 9})
    EXPECT_EQ(DiskSizeEntries(method, plain), (std::vector<std::string>{"Auto"})) << method;

  EXPECT_EQ(DiskSizeSelection(kCapacityIdema, 10, 3), 10) << "IDEMA restores without a range test";
  EXPECT_EQ(DiskSizeSelection(kCapacitySlcMode, 3, 4), 3);
  EXPECT_EQ(DiskSizeSelection(kCapacitySlcMode, 4, 4), 0);
  EXPECT_EQ(DiskSizeSelection(kCapacityManual, 2, 1), 0);
  EXPECT_EQ(CapacityUnitLabel(kCapacityManual), "sectors");
  EXPECT_EQ(CapacityUnitLabel(kCapacityManualIdema), "GB");
  EXPECT_FALSE(CapacityUnitLabel(kCapacityIdema));
}

}  // namespace
}  // namespace vorlane::config
