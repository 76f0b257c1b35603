#pragma once

// The port map: which of the twelve controller objects serves each of the station's
// twelve ports (0 to 11), and the three port masks. Every other part of the station
// reaches a port's drive through its SlotMapEntry.
//
// The four maps are plain functions over a snapshot of the controller objects
// (SlotDrive), so each rule can be tried without a device:
//   - PCIe tester: port p is the switch port of its tester board, matched by location id;
//   - USB bridge, automatic: tester-hub port numbers first, the other bridges after them;
//   - USB bridge, fixed: the fixed map file names the location of the drive of each port;
//   - anything else: the ports in discovery order.
// Controller object k is not port k: the scan attaches the objects in discovery order
// and the map links ports to them.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "device/binding/VendorDllScan.h"
#include "platform/device/DiskPartitioner.h"

namespace vorlane::device {
class VX5150QE;
}

namespace vorlane::app {

inline constexpr int kSlotCount = 12;
inline constexpr std::uint32_t kAllSlotsMask = (1u << kSlotCount) - 1;
// Board index and physical port of a port in the discovery-order map.
inline constexpr std::uint8_t kNoTesterPlace = 0xFF;

// `SlotMapEntry`: one port.
struct SlotMapEntry {
  std::uint8_t boardIndex = 0;     // tester board (switch record) that holds the port
  std::uint8_t physicalPort = 0;   // the switch port of the port on its board
  std::uint32_t driveNumber = 0;   // physical drive or Scsi port number of the drive
  device::ProductId bridgeProductId{};  // USB-bridge maps only
  std::uint8_t mode = 0;           // run mode shown on the panel (device::kRunModeNoCard: no card)
  std::uint32_t locationId = 0;    // tester map: switch port id; discovery order: the drive's; bridges: 0
  device::VX5150QE* controller = nullptr;  // none for an empty port
  // Who the port's disk is, recorded by the scan (StationPorts::ScanAndMapSlots); no
  // serial for an empty port or a disk the scan could not vouch for.
  platform::DiskIdentity disk;
};

// What a map needs to know of one controller object.
struct SlotDrive {
  device::VX5150QE* controller = nullptr;
  bool attached = false;
  std::uint32_t locationId = 0;
  device::ProductId productId{};
  std::uint32_t driveNumber = 0;
};
using SlotDrives = std::array<SlotDrive, kSlotCount>;

// The map and its masks (bit p stands for port p; bits 12-31 always 0).
struct SlotMap {
  std::array<SlotMapEntry, kSlotCount> entries{};
  std::uint32_t SelectedSlotMask = 0;  // ports chosen for the next run
  std::uint32_t PresentSlotMask = 0;   // ports holding a drive after the last map
  std::uint32_t CurrentSlotMask = 0;   // the one port the other pages work on
  bool BridgePortsMapped = false;      // the hub map placed a drive by its hub port number

  // Clears the entries (not the masks).
  void ClearEntries() { entries = {}; }
};

// The PCIe tester's physical switch port of the port at `index` on a board of
// `slotsPerBoard` ports (1 or more).
std::uint32_t TesterPhysicalPort(std::uint32_t slotsPerBoard, std::uint32_t index);

// `MapSlotsByTesterPorts`. slotsPerBoard is GetSwitchSlotCount(0); switchLocation gives
// the location id of a physical port in a switch record. A location of 0 (no drive
// behind that switch port) matches no drive. A switch that reports 0 ports places no
// port: every port stays empty and a debug line says so.
void MapSlotsByTesterPorts(const SlotDrives& drives, std::uint32_t slotsPerBoard,
                           const std::function<std::uint32_t(std::uint32_t record, std::uint32_t port)>& switchLocation,
                           SlotMap& map);
// `MapBridgePortsToSlots`.
void MapBridgePortsToSlots(const SlotDrives& drives, SlotMap& map);
// `LoadFixedPortMap`: keys[j] is the text of "PORTINDEX<j>" (empty when missing). The
// current port is kept when set.
void LoadFixedPortMap(const SlotDrives& drives, const std::array<std::string, kSlotCount>& keys, SlotMap& map);
// The discovery-order map of the first `count` objects.
void MapSlotsInDiscoveryOrder(const SlotDrives& drives, int count, SlotMap& map);

// The port selection of the operator (a port button or check box of port p, down or
// checked): on the main page it sets or clears the port's bit of SelectedSlotMask; on
// another page a present port that is down becomes the current port.
void SelectSlot(SlotMap& map, int port, bool down, bool mainPage);

// A port holds a drive: its entry has a controller and that object is attached.
bool IsSlotPresent(const SlotMapEntry& entry);

}  // namespace vorlane::app
