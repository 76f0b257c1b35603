/*
 * Pins how a stored capacity method and list position become a sector count, and which texts the
 * parameter page offers for each stored position. TargetCapacity yields an optional 64-bit count
 * from a method, index, manual text and settings. ComputeTargetCapacitySectors stores that count
 * in a ConfigRecord, or leaves the record alone when there is no value or it does not fit 32 bits.
 * The list tests compare the built lists with complete expected tables. Positions in the disk size
 * tables are also the indexes of the capacity cases, so both have to change together.
 */
#include "config/OptionLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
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
  // Signed and 64 bits wide so that a row can expect -5 or 4'295'776'464. Zero and nullopt are
  // different outcomes: Default gives a real 0, a position past the list gives nullopt.
  std::optional<std::int64_t> sectors;
};

// Found by googletest through the namespace of CapacityCase, so it has to stay beside the type;
// without it a failure prints the struct as raw bytes.
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class CapacityTest : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(CapacityTest, TargetSectors) {
  const CapacityCase& c = GetParam();
  SystemIni s;
  s.ShowMoreIDEMA = c.moreIdema ? 1 : 0;
  EXPECT_EQ(TargetCapacity(c.method, c.index, c.manualSize, s), c.sectors);
}

// The IDEMA rows lie on one straight line: 50 GB is 97'696'368 sectors and each further GB adds
// 1'953'504, so 256 gives 97'696'368 + 206 * 1'953'504 = 500'118'192. Text without a number counts
// as 0 GB, which leaves 97'696'368 - 50 * 1'953'504 = 21'168, and 1TB is taken as 1024 GB. Manual
// text is read as leading blanks, an optional sign and digits up to the first other character.
// Default ignores both its index 7 and its text.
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

// Index 3 is one past the short IDEMA list, so TargetCapacity has no value and the old 777 must
// survive. Index 0 then shows that the same record is written when there is one.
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

// One record runs through the whole test, so after the first call each refusal has to leave
// 4'293'822'960 standing.
TEST(ComputeTargetCapacityTest, RefusesCapacitiesOutsideThe32BitCount) {
  platform::ScopedMessageRecorder messages;
  ConfigRecord r;
  r.TargetSectors = 777;
  r.CapacityMethod = kCapacityManualIdema;
  r.ManualSize = "2198";
  ComputeTargetCapacitySectors(r, SystemIni{});
  EXPECT_EQ(r.TargetSectors, 4'293'822'960u) << "the largest that fits";
  EXPECT_TRUE(messages.Messages().empty());

  // 2199 GB comes to 4'295'776'464 sectors, so a plain cast to 32 bits would store 809'168. The
  // longer text does not even fit 64 bits and has to be refused as well.
  for (const char* manual : {"2199", "99999999999999999999"}) {
    r.ManualSize = manual;
    ComputeTargetCapacitySectors(r, SystemIni{});
    EXPECT_EQ(r.TargetSectors, 4'293'822'960u) << manual << " does not wrap";
  }
  r.CapacityMethod = kCapacityManual;
  r.ManualSize = "-5";
  ComputeTargetCapacitySectors(r, SystemIni{});
  EXPECT_EQ(r.TargetSectors, 4'293'822'960u);
  // Exactly 2^32, which would wrap to 0, the very value the Default method gives.
  r.ManualSize = "4294967296";
  ComputeTargetCapacitySectors(r, SystemIni{});
  EXPECT_EQ(r.TargetSectors, 4'293'822'960u);

  const auto shown = messages.Messages();
  // One message per refused text: 2199, the long number, -5 and 4294967296. The accepted 2198 adds
  // none.
  ASSERT_EQ(shown.size(), 4u);
  for (const auto& m : shown) EXPECT_EQ(m.caption, "ERROR");
}

TEST(OptionListsTest, OneListByItsControl) {
  SystemIni tavisk;
  tavisk.Tavisk = 1;
  auto mt2 = ParameterPageList("ComboBox_MT2", tavisk);
  ASSERT_TRUE(mt2);
  EXPECT_EQ(mt2->field, "MT2");
  // Tavisk raises the last entry from 115 to 135 degrees, and 50 to 135 inclusive is 86 entries;
  // without the switch there would be 66.
  EXPECT_EQ(mt2->entries.size(), 86u) << "built with the switches given";
  EXPECT_FALSE(ParameterPageList("ComboBox_Unknown", SystemIni{}));
}

TEST(OptionListsTest, UnitLabelOfTheManualMethods) {
  EXPECT_EQ(CapacityUnitLabel(kCapacityManual), "sectors");
  EXPECT_EQ(CapacityUnitLabel(kCapacityManualIdema), "GB");
  EXPECT_FALSE(CapacityUnitLabel(kCapacityIdema));
}

TEST(OptionListsTest, DiskSizeRestoreByMethod) {
  struct Case {
    std::int32_t method;
    std::int32_t stored;
    std::size_t entries;
    std::int32_t selected;
  };
  // Outside IDEMA a position past the end falls back to 0, as 4 does with four SLC entries, and a
  // negative one gives -1, as -7 does. IDEMA hands back 10 even with three entries, so its result
  // need not be a valid index into the list.
  const Case cases[] = {
      {kCapacityIdema, 10, 3, 10},  // IDEMA restores without a range test
      {kCapacityIdema, 2, 3, 2},
      {kCapacityIdema, -1, 3, -1},
      {kCapacitySlcMode, 3, 4, 3},
      {kCapacitySlcMode, 4, 4, 0},
      {kCapacitySlcMode, -1, 4, -1},
      {kCapacityDefault, 0, 1, 0},
      {kCapacityDefault, -1, 1, -1},
      {kCapacityManual, 2, 1, 0},
      {kCapacityManual, -1, 1, -1},
      {kCapacityManualIdema, -1, 1, -1},
      {kCapacityManualIdema, -7, 1, -1},
      {9, -1, 1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DiskSizeSelection(c.method, c.stored, c.entries), c.selected)
        << "method " << c.method << ", stored " << c.stored;
}

// "50 C" to "<last> C": position n means 50 + n degrees Celsius.
std::vector<std::string> Celsius(int last) {
  // Both ends are included, so Celsius(110) has 61 entries and its position 60 is "110 C".
  std::vector<std::string> out;
  for (int degrees = 50; degrees <= last; ++degrees) out.push_back(std::to_string(degrees) + " C");
  return out;
}

// Every list of the parameter page, whole: a stored position means the entry at that
// position, so a reordered, inserted or respelt entry changes what every saved
// configuration means. `switched` is the list while the station switch `by` is on (the
// only switch that changes it); no switch: the list is always `plain`.
using Switch = std::uint32_t SystemIni::*;
// `by` and `switched` go together: a row that names a switch has to carry the second list, because
// the test dereferences it without asking.
struct WholeList {
  const char* control;
  const char* field;
  int first;
  std::vector<std::string> plain;
  std::optional<std::vector<std::string>> switched;
  Switch by = nullptr;
};

// Built once, on the first call, and handed out by reference. The order of rows is free, since the
// test looks lists up by control. A switch does not just lengthen a list: MT3 ends at 125 instead
// of 130 under Tavisk, AsicShutdown is empty without it, and PretestOption shrinks from four
// entries to one.
const std::vector<WholeList>& WholeLists() {
  static const std::vector<WholeList> lists = {
      {"CMB_UpdateSN", "SNRULE", 0, {"20 Bytes", "No Increase", "Keep SN", "Random SN"}, {}},
      {"ComboBox_SNLength", "SNLEN", 0, {"10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20"}, {}},
      {"ComboBox_CapacityMethod",
       "CapacityMethod",
       0,
       {"Default", "IDEMA", "Manual", "Manual IDEMA"},
       std::vector<std::string>{"Default", "IDEMA", "Manual", "Manual IDEMA", "SLC Mode"},
       &SystemIni::ShowSLCModeSize},
      {"ComboBox_DiskSize", "DiskSizeIndex", 0, {"Auto"}, {}},
      {"ComboBox_InternalIntv", "InternalIntlvIndex", 0, {"Auto", "1", "2", "4"}, {}},
      {"ComboBox_ExternalIntv", "ExternalIntlvIndex", 0, {"Auto", "1", "2", "4"}, {}},
      {"ComboBox_SpareRatio", "SpareRatioIndex", 0, {"1/32", "1/16", "1/8", "1/4"}, {}},
      {"ComboBox_PCIeSpeed", "PCIeSpeedIndex", 2, {"Gen 1", "Gen 2", "Gen 3"}, {}},
      {"ComboBox_PCIeLane", "PCIeLaneIndex", 2, {"X1", "X2", "X4"}, {}},
      {"ComboBox_PretestOption",
       "PretestOption",
       0,
       {"0. Reference Original Bad", "1. Don't Reference Original Bad", "2. Reference Runtime Bad",
        "3. Reference RDT Bad"},
       std::vector<std::string>{"Auto Judge Pretest Ref. Mode"},
       &SystemIni::EnProductionMode},
      {"ComboBox_FormFactor", "FormFactor", 4, {"2.5 Inch", "EVB", "HalfSlim", "BGA", "M.2", "CFexpress"}, {}},
      {"ComboBox_FlashClock",
       "FlashClock",
       0,
       {"Default", "50 Mhz(DDR-100)", "100 Mhz(DDR-200)", "200 Mhz(DDR-400)", "266 Mhz(DDR-533)",
        "325 Mhz(DDR-650)", "333 Mhz(DDR-666)", "400 Mhz(DDR-800)"},
       {}},
      {"ComboBox_ScanBadCount", "ScanBadCount", 0, {"Disable", "0x40", "0x80", "0x100", "0x200", "0x400"}, {}},
      {"ComboBox_ASPMSupport", "ASPMSupport", 0, {"No", "L0s", "L1", "L0s & L1"}, {}},
      {"ComboBox_PS0SysClock",
       "PS0SysClock",
       0,
       {"575 Mhz", "550 Mhz", "525 Mhz", "500 Mhz", "475 Mhz", "450 Mhz", "400 Mhz", "350 Mhz", "325 Mhz",
        "250 Mhz", "100 Mhz", "50 Mhz", "25 Mhz"},
       {}},
      {"ComboBox_PS0LDPCClock",
       "PS0LDPCClock",
       0,
       {"400 Mhz", "325 Mhz", "266 Mhz", "200 Mhz", "166 Mhz", "133 Mhz", "100 Mhz", "83 Mhz", "66 Mhz", "40 Mhz",
        "33 Mhz"},
       {}},
      {"ComboBox_PS0FlashClock",
       "PS0FlashClock",
       0,
       {"400 Mhz", "325 Mhz", "266 Mhz", "200 Mhz", "166 Mhz", "133 Mhz", "100 Mhz", "83 Mhz", "66 Mhz", "40 Mhz",
        "33 Mhz"},
       {}},
      {"ComboBox_MT1", "MT1", 0, Celsius(110), Celsius(125), &SystemIni::Tavisk},
      {"ComboBox_MT2", "MT2", 0, Celsius(115), Celsius(135), &SystemIni::Tavisk},
      {"ComboBox_MT3", "MT3", 0, Celsius(130), Celsius(125), &SystemIni::Tavisk},
      {"ComboBox_ASIC_Level_SD", "AsicShutdown", 0, {}, Celsius(135), &SystemIni::Tavisk},
      {"ComboBox_NPSS", "NPSS", 0, {"0", "1", "2", "3", "4"}, {}},
      {"ComboBox_SmartTemperature", "SmartTemperatureOption", 0, {"Default", "Fix", "Clamp"}, {}},
      {"ComboBox_OEMSecurity", "Security", 0, {"Non TCG", "Opal", "eDrive", "Pyrite"}, {}},
      {"ComboBox_CCPattern",
       "Pattern",
       0,
       {"0~255", "0x00", "0xFF", "0x55", "0xAA", "0x5A", "0xA5", "Random"},
       {}},
  };
  return lists;
}

// ShowMoreIDEMA is tried though no row names it, which shows that it leaves these lists alone:
// ComboBox_DiskSize stays at Auto here, and its entries per method come from DiskSizeEntries.
TEST(OptionListsTest, EveryListWholeWithEachSwitch) {
  const std::pair<const char*, Switch> switches[] = {{"no switch", nullptr},
                                                     {"Tavisk", &SystemIni::Tavisk},
                                                     {"EnProductionMode", &SystemIni::EnProductionMode},
                                                     {"ShowSLCModeSize", &SystemIni::ShowSLCModeSize},
                                                     {"ShowMoreIDEMA", &SystemIni::ShowMoreIDEMA}};
  for (const auto& [name, on] : switches) {
    SCOPED_TRACE(name);
    SystemIni settings;
    if (on) settings.*on = 1;
    const auto built = ParameterPageLists(settings);
    // Equal sizes plus a hit for each expected control mean that no extra list goes unnoticed.
    ASSERT_EQ(built.size(), WholeLists().size()) << "a list without an expected table, or one missing";
    for (const WholeList& expected : WholeLists()) {
      SCOPED_TRACE(expected.control);
      auto list =
          std::find_if(built.begin(), built.end(), [&](const auto& l) { return l.control == expected.control; });
      ASSERT_NE(list, built.end());
      EXPECT_EQ(list->field, expected.field);
      EXPECT_EQ(list->first, expected.first);
      // The null test matters in the pass without a switch: there `on` is nullptr, equal to `by`
      // in rows without a switch, and their `switched` is empty.
      EXPECT_EQ(list->entries, on && on == expected.by ? *expected.switched : expected.plain);
    }
    if (HasFailure()) return;
  }
}

// The same stored number means different sizes with the setting: position 1 is 240GB in the short
// list and 30GB in the long one. The long list ends at position 24 with 1TB, which is why 25 has
// no capacity in CapacityTest.
TEST(OptionListsTest, EveryDiskSizeListWhole) {
  const std::vector<std::string> idemaLong = {
      "24GB",  "30GB",  "32GB",  "48GB",  "50GB",  "56GB",  "60GB",  "64GB",   "80GB",
      "100GB", "120GB", "128GB", "240GB", "250GB", "256GB", "400GB", "480GB",  "500GB",
      "512GB", "720GB", "750GB", "768GB", "960GB", "1000GB", "1TB"};
  const std::vector<std::string> idemaShort = {"120GB", "240GB", "480GB"};
  const std::vector<std::string> slc = {"81.25GB", "162.5GB", "325GB", "650GB"};
  const std::vector<std::string> autoOnly = {"Auto"};
  struct Case {
    std::int32_t method;
    bool moreIdema;
    const std::vector<std::string>& entries;
  };
  // Methods without a list of their own, including the unknown -1 and 5, fall back to the single
  // Auto entry and ignore the setting.
  const Case cases[] = {
      {kCapacityDefault, false, autoOnly},     {kCapacityDefault, true, autoOnly},
      {kCapacityIdema, false, idemaShort},     {kCapacityIdema, true, idemaLong},
      {kCapacityManual, false, autoOnly},      {kCapacityManual, true, autoOnly},
      {kCapacityManualIdema, false, autoOnly}, {kCapacityManualIdema, true, autoOnly},
      {kCapacitySlcMode, false, slc},          {kCapacitySlcMode, true, slc},
      {-1, false, autoOnly},                   {5, true, autoOnly},
  };
  for (const Case& c : cases) {
    SystemIni s;
    s.ShowMoreIDEMA = c.moreIdema ? 1 : 0;
    EXPECT_EQ(DiskSizeEntries(c.method, s), c.entries) << "method " << c.method << ", ShowMoreIDEMA " << c.moreIdema;
  }
}

}  // namespace
}  // namespace vorlane::config
