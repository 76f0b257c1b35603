#pragma once

// The option lists of the parameter page and the target capacity.
//
// A list setting is stored in the configuration as the position of the chosen entry
// (0 = first, -1 = none), so the entries and their order below are part of the
// configuration file format: never reorder or insert, only the documented switches
// change a list. The switches are read once at start-up, so a list stays as it was
// built for as long as the station runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigRecord.h"
#include "config/SystemIni.h"

namespace vorlane::config {

struct OptionList {
  std::string control;  // objectName of the combo box
  std::string field;    // the ConfigRecord field that stores the position
  std::vector<std::string> entries;
  int first = 0;        // position selected when the list is filled
};

// Every list of the parameter page in the order the page fills them (serial number and
// disk, pretest, CID, copy compare). ComboBox_DiskSize is given with the "Auto" list it
// has at creation; ComboBox_ASIC_Level_SD is empty unless Tavisk is on.
std::vector<OptionList> ParameterPageLists(const SystemIni& settings);
// One list by its control name; nothing for an unknown name.
std::optional<OptionList> ParameterPageList(std::string_view control, const SystemIni& settings);

// Capacity methods: positions in ComboBox_CapacityMethod (and CapacityMethod).
enum CapacityMethodIndex : std::int32_t {
  kCapacityDefault = 0,
  kCapacityIdema = 1,
  kCapacityManual = 2,       // ManualSize is a sector count
  kCapacityManualIdema = 3,  // ManualSize is a size in GB
  kCapacitySlcMode = 4,      // offered only while ShowSLCModeSize is on
};

// The disk sizes ComboBox_DiskSize shows for a capacity method: the IDEMA sizes (long
// list with ShowMoreIDEMA), the SLC Mode sizes, or the single entry "Auto".
std::vector<std::string> DiskSizeEntries(std::int32_t capacityMethod, const SystemIni& settings);
// The position to select after filling the disk-size list with the stored index: -1
// (nothing) for a negative index, for IDEMA the stored index as it is (one past the list
// selects nothing), else the stored index when it lies in the list, else 0.
std::int32_t DiskSizeSelection(std::int32_t capacityMethod, std::int32_t storedIndex, std::size_t entryCount);
// The unit label beside the manual capacity box: "sectors" for Manual, "GB" for Manual
// IDEMA, nothing (the label keeps its text) for the other methods.
std::optional<std::string> CapacityUnitLabel(std::int32_t capacityMethod);

// IDEMA capacity rule: sectors of 512 bytes for a size of `gb` decimal gigabytes.
constexpr std::int64_t IdemaSectors(std::int64_t gb) { return 97'696'368 + 1'953'504 * (gb - 50); }

// A manual size ("Cap. Manual") as a number: leading blanks and one sign allowed, reading
// stops at the first character that is no digit, no digits give 0. The target capacity
// and QC's capacity check both read the field through it, so that a drive built to a
// size is checked against the same size.
std::int64_t ManualSizeValue(std::string_view text);

// The target capacity in sectors of a method and its input, worked out in 64 bits.
// Nothing when the method gives no value (a disk-size index outside its list, an unknown
// method): the target then stays as it was. The result may lie outside 32 bits.
std::optional<std::int64_t> TargetCapacity(std::int32_t capacityMethod, std::int32_t diskSizeIndex,
                                           std::string_view manualSize, const SystemIni& settings);

// Sets record.TargetSectors from CapacityMethod, DiskSizeIndex and ManualSize. A capacity
// that does not fit the 32-bit count (negative, or above 4294967295 sectors) is refused
// with an error message and leaves TargetSectors as it was; so does a method without a
// value.
void ComputeTargetCapacitySectors(ConfigRecord& record, const SystemIni& settings);

}  // namespace vorlane::config
