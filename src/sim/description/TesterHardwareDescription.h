#pragma once

// The description keys of the tester hardware (StationDescription.h lists them with the
// others): the tester boards' and one-slot power boards' slots, the tester boards' model
// and card-detect bytes, the PCIe switch's records and each PCIe drive's place behind it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::sim {

struct StationDescription;
struct DeviceDescription;

// The reserved section that describes the PCIe switch.
inline constexpr std::string_view kPcieSwitchSection = "PcieSwitch";
inline constexpr std::size_t kSwitchRecords = 3;
// Downstream ports whose table entry fits in a 600-byte record.
inline constexpr std::uint32_t kSwitchPorts = 23;
// Slot indices 0 to 8 of a tester board (pins 0-4 and 17-20).
inline constexpr std::size_t kBoardSlots = 9;

// A PCIe drive's place: switch record 0-2 and downstream port 0-22.
struct SwitchPlace {
  std::uint8_t record = 0;
  std::uint8_t port = 0;
  bool operator==(const SwitchPlace&) const = default;
};

// Keys of one device section.
struct TesterHardwareKeys {
  std::string boardModel;                   // tester boards: model text (default "VX771")
  std::vector<std::string> slotDrives;      // boards: device name per slot index, "" = empty slot
  std::optional<std::uint16_t> cardDetect;  // tester boards: card-detect bytes 4 (low) and 5 (high)
  std::optional<SwitchPlace> switchPlace;   // PCIe drives
};

struct PcieSwitchDescription {
  int line = 0;  // of the section header; 0 when the station has no switch
  std::array<std::uint32_t, kSwitchRecords> recordIds{};
};

// What a USB board is, by its INQUIRY identity.
bool IsTesterBoard(const DeviceDescription& d);
bool IsOneSlotPowerBoard(const DeviceDescription& d);

// Value parsers for the device keys: nothing on success, else what is wrong.
std::optional<std::string> ParseBoardModel(std::string_view text, TesterHardwareKeys& keys);
std::optional<std::string> ParseBoardSlots(std::string_view text, TesterHardwareKeys& keys);
std::optional<std::string> ParseCardDetect(std::string_view text, TesterHardwareKeys& keys);
std::optional<std::string> ParseSwitchPlace(std::string_view text, TesterHardwareKeys& keys);
// One key of the [PcieSwitch] section; nothing on success, else the whole complaint
// ("unknown key X", "Record1=X is ...").
std::optional<std::string> ParsePcieSwitchKey(std::string_view key, std::string_view value,
                                              PcieSwitchDescription& out);
// Checks across devices once every section is read (slots name NVMe drives that sit in
// one slot at most, places are unique and name a record the switch has, keys fit the
// board's kind) and fills the defaults; false with *error ("line 12: ...") otherwise.
bool CheckTesterHardware(StationDescription& station, std::string& error);

}  // namespace vorlane::sim
