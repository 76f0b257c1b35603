/*
 * Builds the combo-box lists of the parameter page and converts a capacity method with its size
 * input into a sector count. The lists come from constant tables, shaped by a few SystemIni
 * switches. DiskSizeEntries and TargetCapacity read the same size tables, so a stored index has
 * meaning only together with the capacity method and the ShowMoreIDEMA setting.
 * ComputeTargetCapacitySectors is the one step that writes: it runs TargetCapacity, checks the
 * range and sets a single record field.
 */
#include "config/OptionLists.h"

#include <array>
#include <cinttypes>
#include <limits>
#include <span>

#include "platform/Messages.h"
#include "platform/Text.h"

namespace vorlane::config {
namespace {

template <std::size_t N>
std::vector<std::string> Entries(const std::array<const char*, N>& texts) {
  return std::vector<std::string>(texts.begin(), texts.end());
}

// "%d"-numbered entries from first to last, each followed by the suffix.
std::vector<std::string> Numbered(int first, int last, const char* suffix) {
  std::vector<std::string> out;
  // Both ends are included: 10 to 20 gives 11 entries, and a last number below the first gives
  // none.
  for (int n = first; n <= last; ++n) out.push_back(std::to_string(n) + suffix);
  return out;
}

constexpr std::array<const char*, 4> kSnRules = {"20 Bytes", "No Increase", "Keep SN", "Random SN"};
constexpr std::array<const char*, 4> kCapacityMethods = {"Default", "IDEMA", "Manual", "Manual IDEMA"};
// Kept apart from kCapacityMethods because it is offered only with ShowSLCModeSize. Appended as
// the fifth entry it gets position 4, the value of kCapacitySlcMode.
constexpr const char* kSlcModeMethod = "SLC Mode";
constexpr const char* kAuto = "Auto";
// Serves both the internal and the external interleave list, so a change here shifts the stored
// positions of both settings.
constexpr std::array<const char*, 4> kInterleaves = {"Auto", "1", "2", "4"};
constexpr std::array<const char*, 4> kSpareRatios = {"1/32", "1/16", "1/8", "1/4"};
constexpr std::array<const char*, 3> kPcieSpeeds = {"Gen 1", "Gen 2", "Gen 3"};
constexpr std::array<const char*, 3> kPcieLanes = {"X1", "X2", "X4"};
// Replaces all four pretest choices while EnProductionMode is on; position 0 then means this entry
// instead of "0. Reference Original Bad".
constexpr const char* kProductionModePretest = "Auto Judge Pretest Ref. Mode";
constexpr std::array<const char*, 4> kPretestOptions = {"0. Reference Original Bad",
                                                        "1. Don't Reference Original Bad",
                                                        "2. Reference Runtime Bad", "3. Reference RDT Bad"};
constexpr std::array<const char*, 6> kFormFactors = {"2.5 Inch", "EVB", "HalfSlim", "BGA", "M.2", "CFexpress"};
constexpr std::array<const char*, 8> kFlashClocks = {
    "Default",          "50 Mhz(DDR-100)",  "100 Mhz(DDR-200)", "200 Mhz(DDR-400)",
    "266 Mhz(DDR-533)", "325 Mhz(DDR-650)", "333 Mhz(DDR-666)", "400 Mhz(DDR-800)"};
constexpr std::array<const char*, 6> kScanBadCounts = {"Disable", "0x40", "0x80", "0x100", "0x200", "0x400"};
constexpr std::array<const char*, 4> kAspmSupport = {"No", "L0s", "L1", "L0s & L1"};
constexpr std::array<const char*, 13> kPs0SysClocks = {"575 Mhz", "550 Mhz", "525 Mhz", "500 Mhz", "475 Mhz",
                                                       "450 Mhz", "400 Mhz", "350 Mhz", "325 Mhz", "250 Mhz",
                                                       "100 Mhz", "50 Mhz",  "25 Mhz"};
// Shared by ComboBox_PS0LDPCClock and ComboBox_PS0FlashClock.
constexpr std::array<const char*, 11> kPs0Clocks = {"400 Mhz", "325 Mhz", "266 Mhz", "200 Mhz", "166 Mhz", "133 Mhz",
                                                    "100 Mhz", "83 Mhz",  "66 Mhz",  "40 Mhz",  "33 Mhz"};
constexpr std::array<const char*, 3> kSmartTemperatures = {"Default", "Fix", "Clamp"};
constexpr std::array<const char*, 4> kSecurity = {"Non TCG", "Opal", "eDrive", "Pyrite"};
constexpr std::array<const char*, 8> kCopyComparePatterns = {"0~255", "0x00", "0xFF", "0x55",
                                                             "0xAA",  "0x5A", "0xA5", "Random"};

// Temperature lists: position n means 50 + n degrees Celsius.
constexpr int kTemperatureFirst = 50;

struct SizeEntry {
  const char* text;
  // The figure IdemaSectors works with; the text is not parsed for it, so the two must be kept in
  // agreement by hand.
  std::int64_t gb;
};
// The long IDEMA list ("1TB" counts as 1024 GB) and the short one.
constexpr std::array<SizeEntry, 25> kIdemaLong = {{
    {"24GB", 24},   {"30GB", 30},   {"32GB", 32},   {"48GB", 48},   {"50GB", 50},
    {"56GB", 56},   {"60GB", 60},   {"64GB", 64},   {"80GB", 80},   {"100GB", 100},
    {"120GB", 120}, {"128GB", 128}, {"240GB", 240}, {"250GB", 250}, {"256GB", 256},
    {"400GB", 400}, {"480GB", 480}, {"500GB", 500}, {"512GB", 512}, {"720GB", 720},
    {"750GB", 750}, {"768GB", 768}, {"960GB", 960}, {"1000GB", 1000}, {"1TB", 1024},
}};
// The same index means another size here: position 1 is 240GB, but 30GB in the long list.
constexpr std::array<SizeEntry, 3> kIdemaShort = {{{"120GB", 120}, {"240GB", 240}, {"480GB", 480}}};
// SLC Mode sizes with the IDEMA term in half steps of 1,953,504 sectors: the first one
// works with 31.5 steps (not the 31.25 that 81.25 GB would give), as the drives were
// built.
struct SlcEntry {
  const char* text;
  // Steps above the 50 GB base, doubled to stay a whole number: 162.5 GB gives 2 * (162.5 - 50) =
  // 225.
  std::int64_t halfSteps;
};
constexpr std::array<SlcEntry, 4> kSlcSizes = {{
    {"81.25GB", 63}, {"162.5GB", 225}, {"325GB", 2 * (325 - 50)}, {"650GB", 2 * (650 - 50)},
}};

// The IDEMA sizes the station offers.
std::span<const SizeEntry> IdemaSizes(const SystemIni& s) {
  // DiskSizeEntries and TargetCapacity both pick their table here, which keeps the shown entry and
  // the computed size in step. The span refers to a table at namespace scope, so it stays valid
  // after the return.
  if (s.ShowMoreIDEMA != 0) return kIdemaLong;
  return kIdemaShort;
}

template <class Table>
std::vector<std::string> SizeTexts(const Table& table) {
  // Takes SizeEntry and SlcEntry tables alike, as it reads only their text.
  std::vector<std::string> out;
  for (const auto& e : table) out.emplace_back(e.text);
  return out;
}


}  // namespace

std::vector<OptionList> ParameterPageLists(const SystemIni& s) {
  const bool tavisk = s.Tavisk != 0;
  std::vector<std::string> methods = Entries(kCapacityMethods);
  if (s.ShowSLCModeSize != 0) methods.emplace_back(kSlcModeMethod);
  std::vector<std::string> pretest =
      s.EnProductionMode != 0 ? std::vector<std::string>{kProductionModePretest} : Entries(kPretestOptions);

  // The last number of a row is the position selected at fill time: 2 picks "Gen 3" and "X4", 4
  // picks "M.2". For MT1 to MT3 Tavisk moves only the upper end; the lists start at 50 either way,
  // so position 60 means 110 C in both settings.
  return {
      // Serial number and disk.
      {"CMB_UpdateSN", "SNRULE", Entries(kSnRules), 0},
      {"ComboBox_SNLength", "SNLEN", Numbered(10, 20, ""), 0},
      {"ComboBox_CapacityMethod", "CapacityMethod", methods, 0},
      {"ComboBox_DiskSize", "DiskSizeIndex", {kAuto}, 0},
      {"ComboBox_InternalIntv", "InternalIntlvIndex", Entries(kInterleaves), 0},
      {"ComboBox_ExternalIntv", "ExternalIntlvIndex", Entries(kInterleaves), 0},
      {"ComboBox_SpareRatio", "SpareRatioIndex", Entries(kSpareRatios), 0},
      {"ComboBox_PCIeSpeed", "PCIeSpeedIndex", Entries(kPcieSpeeds), 2},
      {"ComboBox_PCIeLane", "PCIeLaneIndex", Entries(kPcieLanes), 2},
      // Pretest.
      {"ComboBox_PretestOption", "PretestOption", pretest, 0},
      {"ComboBox_FormFactor", "FormFactor", Entries(kFormFactors), 4},
      {"ComboBox_FlashClock", "FlashClock", Entries(kFlashClocks), 0},
      {"ComboBox_ScanBadCount", "ScanBadCount", Entries(kScanBadCounts), 0},
      // CID.
      {"ComboBox_ASPMSupport", "ASPMSupport", Entries(kAspmSupport), 0},
      {"ComboBox_PS0SysClock", "PS0SysClock", Entries(kPs0SysClocks), 0},
      {"ComboBox_PS0LDPCClock", "PS0LDPCClock", Entries(kPs0Clocks), 0},
      {"ComboBox_PS0FlashClock", "PS0FlashClock", Entries(kPs0Clocks), 0},
      {"ComboBox_MT1", "MT1", Numbered(kTemperatureFirst, tavisk ? 125 : 110, " C"), 0},
      {"ComboBox_MT2", "MT2", Numbered(kTemperatureFirst, tavisk ? 135 : 115, " C"), 0},
      {"ComboBox_MT3", "MT3", Numbered(kTemperatureFirst, tavisk ? 125 : 130, " C"), 0},
      {"ComboBox_ASIC_Level_SD", "AsicShutdown",
       tavisk ? Numbered(kTemperatureFirst, 135, " C") : std::vector<std::string>{}, 0},
      {"ComboBox_NPSS", "NPSS", Numbered(0, 4, ""), 0},
      {"ComboBox_SmartTemperature", "SmartTemperatureOption", Entries(kSmartTemperatures), 0},
      {"ComboBox_OEMSecurity", "Security", Entries(kSecurity), 0},
      // Copy compare.
      {"ComboBox_CCPattern", "Pattern", Entries(kCopyComparePatterns), 0},
  };
}

std::optional<OptionList> ParameterPageList(std::string_view control, const SystemIni& settings) {
  // Builds all lists for one lookup. They live in a temporary that ends with the loop, so the
  // match is moved out. The name must agree exactly, case included.
  for (OptionList& list : ParameterPageLists(settings))
    if (list.control == control) return std::move(list);
  return std::nullopt;
}

std::vector<std::string> DiskSizeEntries(std::int32_t capacityMethod, const SystemIni& s) {
  switch (capacityMethod) {
    case kCapacityIdema:
      return SizeTexts(IdemaSizes(s));
    case kCapacitySlcMode:
      return SizeTexts(kSlcSizes);
    default:
      // The default method, both manual methods and unknown numbers end here; TargetCapacity uses
      // no index for any of them.
      return {kAuto};
  }
}

std::int32_t DiskSizeSelection(std::int32_t capacityMethod, std::int32_t storedIndex, std::size_t entryCount) {
  // A negative index is the "nothing selected" that a page without a size saves; showing
  // position 0 instead would make the next save store a size nobody chose.
  if (storedIndex < 0) return -1;
  // With the short list of three, a stored 10 stays 10, for which TargetCapacity gives no value;
  // under SLC Mode the same 10 becomes 0.
  if (capacityMethod == kCapacityIdema) return storedIndex;
  return static_cast<std::size_t>(storedIndex) < entryCount ? storedIndex : 0;
}

std::optional<std::string> CapacityUnitLabel(std::int32_t capacityMethod) {
  if (capacityMethod == kCapacityManual) return "sectors";
  if (capacityMethod == kCapacityManualIdema) return "GB";
  return std::nullopt;
}

// Saturates far beyond any capacity so that a long digit string cannot overflow.
std::int64_t ManualSizeValue(std::string_view text) {
  // " -12.5" gives -12, and "+-5" gives 0 because the second sign is no digit.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Leaves room for the next multiplication by ten and for IdemaSectors, whose product stays near
  // 2.1e18, below the 64-bit limit of about 9.2e18. As a sector count it still exceeds 32 bits, so
  // ComputeTargetCapacitySectors refuses it instead of storing a clipped size.
  constexpr std::int64_t kCeiling = std::int64_t{1} << 40;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min(kCeiling, value * 10 + (text[i] - '0'));
  return negative ? -value : value;
}

std::optional<std::int64_t> TargetCapacity(std::int32_t method, std::int32_t index, std::string_view manualSize,
                                           const SystemIni& s) {
  auto inRange = [index](std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; };
  switch (method) {
    case kCapacityDefault:
      return 0;
    case kCapacityIdema: {
      const std::span<const SizeEntry> sizes = IdemaSizes(s);
      if (!inRange(sizes.size())) return std::nullopt;
      // 240 GB gives 97,696,368 + 1,953,504 * 190 = 468,862,128 sectors.
      return IdemaSectors(sizes[static_cast<std::size_t>(index)].gb);
    }
    case kCapacityManual:
      return ManualSizeValue(manualSize);
    case kCapacityManualIdema:
      // By this rule 0 GB still gives 21,168 sectors, while -1 GB gives a negative count; the
      // range check is left to the caller.
      return IdemaSectors(ManualSizeValue(manualSize));
    case kCapacitySlcMode: {
      if (!inRange(kSlcSizes.size())) return std::nullopt;
      // Multiplies before halving, since 63 / 2 alone would drop the half step: 81.25GB gives
      // 97,696,368 + 61,535,376 = 159,231,744 sectors.
      return IdemaSectors(50) + 1'953'504 * kSlcSizes[static_cast<std::size_t>(index)].halfSteps / 2;
    }
    default:
      return std::nullopt;
  }
}

void ComputeTargetCapacitySectors(ConfigRecord& record, const SystemIni& settings) {
  auto sectors = TargetCapacity(record.CapacityMethod, record.DiskSizeIndex, record.ManualSize, settings);
  // Returns without a message, unlike the range failure below.
  if (!sectors) return;
  // Checked in 64 bits, because the cast below would wrap. With Manual IDEMA, 2198 GB
  // (4,293,822,960 sectors) is the largest size that passes; 2199 GB is refused.
  if (*sectors < 0 || *sectors > std::numeric_limits<std::uint32_t>::max()) {
    platform::ShowError(platform::Format("The capacity of %" PRId64
                                       " sectors is out of range (0 to 4294967295 sectors); the target capacity "
                                       "is not changed.",
                                       *sectors));
    return;
  }
  record.TargetSectors = static_cast<std::uint32_t>(*sectors);
}

}  // namespace vorlane::config
