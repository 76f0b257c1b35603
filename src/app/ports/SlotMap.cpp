/*
 * Links the station's ports to controller objects and derives the port masks from those links.
 * Each map function collects a bit mask while Place fills entries, then SetMasks publishes it, so
 * a new map also selects the ports it filled. A port that gets no drive keeps its old controller
 * pointer, so the entries must be cleared before mapping if old links are not to survive.
 * SelectSlot later changes the selection or the current port.
 */
#include "app/ports/SlotMap.h"

#include <algorithm>

#include "device/controller/NvmeController.h"
#include "platform/DebugLog.h"
#include "platform/Text.h"
#include "platform/TextParsing.h"

namespace vorlane::app {
namespace {

constexpr std::array<std::uint32_t, 4> kFourPortTable = {2, 3, 7, 6};
constexpr std::array<std::uint32_t, 8> kEightPortTable = {0, 1, 2, 3, 7, 6, 5, 4};

// Fills port p from a drive and sets its bit; the first port placed becomes the current
// one when none is.
void Place(SlotMap& map, int port, const SlotDrive& drive, std::uint32_t& mask) {
  SlotMapEntry& e = map.entries[static_cast<std::size_t>(port)];
  e.controller = drive.controller;
  e.driveNumber = drive.driveNumber;
  mask |= 1u << port;
  // At a map's first placement the mask holds just this port's bit, so the current port is a
  // single bit. LoadFixedPortMap does not reset CurrentSlotMask, so an earlier choice survives
  // there.
  if (map.CurrentSlotMask == 0) map.CurrentSlotMask = mask;
}

void PlaceBridge(SlotMap& map, int port, const SlotDrive& drive, std::uint32_t& mask) {
  map.entries[static_cast<std::size_t>(port)].bridgeProductId = drive.productId;
  Place(map, port, drive, mask);
}

void SetMasks(SlotMap& map, std::uint32_t mask) { map.SelectedSlotMask = map.PresentSlotMask = mask & kAllSlotsMask; }

}  // namespace

std::uint32_t TesterPhysicalPort(std::uint32_t slotsPerBoard, std::uint32_t index) {
  if (slotsPerBoard > 8) return index;
  // The upper half of an eight-port board runs backwards: index 4 is switch port 7 and index 7 is
  // port 4. The remainder keeps a larger index inside the table.
  if (slotsPerBoard > 4) return kEightPortTable[index % kEightPortTable.size()];
  return kFourPortTable[index % kFourPortTable.size()];
}

void MapSlotsByTesterPorts(const SlotDrives& drives, std::uint32_t slotsPerBoard,
                           const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& switchLocation,
                           SlotMap& map) {
  map.SelectedSlotMask = 0;
  map.CurrentSlotMask = 0;
  std::uint32_t mask = 0;
  if (slotsPerBoard == 0) {
    platform::DebugPrintf("[Vorlane]The PCIe switch reports no ports: no port is mapped\n");
    SetMasks(map, 0);
    return;
  }
  // More ports per board than the 12-entry table holds would name switch ports past it.
  const std::uint32_t k = std::min<std::uint32_t>(slotsPerBoard, kSlotCount);
  for (int p = 0; p < kSlotCount; ++p) {
    SlotMapEntry& e = map.entries[static_cast<std::size_t>(p)];
    // With four ports per board, port 6 is index 2 of board 1, which the table turns into switch
    // port 7.
    const std::uint32_t board = static_cast<std::uint32_t>(p) / k;
    const std::uint32_t physical = TesterPhysicalPort(k, static_cast<std::uint32_t>(p) % k);
    e.boardIndex = static_cast<std::uint8_t>(board);
    e.physicalPort = static_cast<std::uint8_t>(physical);
    e.locationId = switchLocation(board, physical);
    if (e.locationId == 0) continue;
    auto match = std::find_if(drives.begin(), drives.end(),
                              [&](const SlotDrive& d) { return d.attached && d.locationId == e.locationId; });
    if (match != drives.end()) Place(map, p, *match, mask);
  }
  SetMasks(map, mask);
}

void MapBridgePortsToSlots(const SlotDrives& drives, SlotMap& map) {
  map.BridgePortsMapped = false;
  map.SelectedSlotMask = 0;
  map.CurrentSlotMask = 0;
  std::array<bool, kSlotCount> taken{};
  std::uint32_t mask = 0;
  int matched = 0;
  for (int p = 0; p < kSlotCount; ++p) {
    for (std::size_t k = 0; k < drives.size(); ++k) {
      const SlotDrive& d = drives[k];
      if (!d.attached || taken[k] || !platform::IsTesterHubPortId(d.locationId)) continue;
      // The low byte of a hub id counts from 1, so 3 means port 2. Of two drives with the same
      // number the earlier takes the port; the other stays unplaced, since the second pass skips
      // hub ids.
      if ((d.locationId & 0xFF) != static_cast<std::uint32_t>(p + 1)) continue;
      taken[k] = true;
      PlaceBridge(map, p, d, mask);
      map.BridgePortsMapped = true;
      ++matched;
      break;
    }
  }
  // The other bridges fill the free ports from the number of hub matches on, so a
  // drive moved onto the hub keeps the ports before it free for the hub's drives.
  for (int p = matched; p < kSlotCount; ++p) {
    // Hub drives on ports 0 and 2 make matched 2: the search starts at port 2, finds it in use and
    // puts the first other bridge on port 3, while port 1 stays empty.
    if ((mask & (1u << p)) != 0) continue;
    for (std::size_t k = 0; k < drives.size(); ++k) {
      const SlotDrive& d = drives[k];
      if (!d.attached || taken[k] || platform::IsTesterHubPortId(d.locationId)) continue;
      taken[k] = true;
      PlaceBridge(map, p, d, mask);
      break;
    }
  }
  SetMasks(map, mask);
}

void LoadFixedPortMap(const SlotDrives& drives, const std::array<std::string, kSlotCount>& keys, SlotMap& map) {
  std::uint32_t mask = 0;
  for (const SlotDrive& d : drives) {
    if (!d.attached) continue;
    // Keys are compared as exact text: location 0x1203 becomes "001203", and a key with lower-case
    // letters matches nothing. An empty key cannot match six digits.
    const std::string key = platform::Format("%06X", d.locationId & 0xFFFFFF);
    auto listed = std::find(keys.begin(), keys.end(), key);
    if (listed == keys.end()) continue;
    PlaceBridge(map, static_cast<int>(listed - keys.begin()), d, mask);
  }
  SetMasks(map, mask);
}

void MapSlotsInDiscoveryOrder(const SlotDrives& drives, int count, SlotMap& map) {
  map.SelectedSlotMask = 0;
  map.CurrentSlotMask = 0;
  std::uint32_t mask = 0;
  for (int p = 0; p < std::min(count, kSlotCount); ++p) {
    const SlotDrive& d = drives[static_cast<std::size_t>(p)];
    SlotMapEntry& e = map.entries[static_cast<std::size_t>(p)];
    e.boardIndex = kNoTesterPlace;
    e.physicalPort = kNoTesterPlace;
    // An object that is not attached leaves its port empty; later ones do not move up.
    if (!d.attached) continue;
    e.locationId = d.locationId;
    Place(map, p, d, mask);
  }
  SetMasks(map, mask);
}

void SelectSlot(SlotMap& map, int port, bool down, bool mainPage) {
  if (port < 0 || port >= kSlotCount) return;
  const std::uint32_t bit = 1u << port;
  const bool present = IsSlotPresent(map.entries[static_cast<std::size_t>(port)]);
  if (mainPage) {
    if (present && down) {
      map.SelectedSlotMask |= bit;
    } else {
      // An absent port loses its bit even when its button is down.
      map.SelectedSlotMask &= ~bit;
    }
  } else if (present && down) {
    map.CurrentSlotMask = bit;
  }
}

// Asks the live object, so the answer can differ from PresentSlotMask, which dates from the last
// map.
bool IsSlotPresent(const SlotMapEntry& entry) { return entry.controller != nullptr && entry.controller->IsAttached(); }

}  // namespace vorlane::app
