/*
 * Attaches the station's drives to the twelve controller objects and works out which slot each one
 * sits in. A mapping call clears the map, scans, takes a snapshot of the controller objects and
 * hands it to one mapper, chosen by the switch driver, the bridge mode and the fixed map file. The
 * scan fills the controller objects from the front without gaps, and the fixed-map writer relies
 * on that when it walks them by index. Bridge mode is switched on during a scan and outlives it,
 * so one bridged drive also decides how later scans compare and map drives.
 */
#include "app/ports/StationPorts.h"

#include <algorithm>
#include <bit>
#include <fstream>

#include "device/storage/DeviceFlags.h"
#include "device/tester/SwitchDriver.h"
#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/TextParsing.h"
#include "production/run/FinishedDriveFormat.h"

namespace vorlane::app {
namespace {

constexpr std::uint32_t kInboxRequestBits = 0x0200;
constexpr std::uint32_t kInboxProbeSeconds = 15;
constexpr std::uint32_t kRequestBits = 0x0500;
constexpr std::uint32_t kProbeSeconds = 10;
constexpr std::uint32_t kAttachedCommandTimeout = 10;
constexpr std::size_t kFixedKeyHexDigits = 8;
// More drives of other makers than a station holds ports: a bound, not a limit met in use.
constexpr std::size_t kMaxOtherDrives = 32;

std::string FixedKeyName(int j) { return "PORTINDEX" + std::to_string(j); }

// The error-code overload is used so that a missing or unreachable path gives false instead of an
// exception.
bool IsFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::filesystem::path FixedPortMapPath() {
  return platform::ResolvePathIgnoreCase(platform::ProgramFolder(), kFixedPortMapFileName);
}

std::array<std::string, kSlotCount> ReadFixedPortKeys(const std::filesystem::path& file) {
  std::array<std::string, kSlotCount> keys;
  try {
    platform::IniFile ini(file);
    for (int j = 0; j < kSlotCount; ++j) keys[static_cast<std::size_t>(j)] = ini.ReadString("INITIAL", FixedKeyName(j), "");
  } catch (const platform::IniFileError& e) {
    platform::DebugPrintf("[Vorlane]%s\n", e.what());
    // A failure halfway through the loop also drops the keys already read, so the caller gets
    // either the whole file's keys or twelve empty texts, not a partial map.
    keys = {};
  }
  return keys;
}

// The bound is tested on d, the enumeration position, not on the number of drives kept: in bridge
// mode the device at position 24 is left out even when only two were kept before it. An id is
// stored only with the Keep verdict.
DuplicateFilter::Verdict DuplicateFilter::Offer(std::uint32_t d, bool usbBridgeMode, const device::ProductId& productId,
                                                std::uint32_t locationId) {
  if (usbBridgeMode) {
    if (d >= kProductRows) {
      platform::DebugPrintf("[Vorlane]Device %u has no row in the product list: left out\n", d);
      return Verdict::OutOfRoom;
    }
    if (std::find(products_.begin(), products_.end(), productId) != products_.end()) return Verdict::Duplicate;
    products_.push_back(productId);
    return Verdict::Keep;
  }
  if (d >= kLocationEntries) {
    platform::DebugPrintf("[Vorlane]Device %u has no entry in the location list: left out\n", d);
    return Verdict::OutOfRoom;
  }
  if (std::find(locations_.begin(), locations_.end(), locationId) != locations_.end()) return Verdict::Duplicate;
  locations_.push_back(locationId);
  return Verdict::Keep;
}

// The order of the tests decides when several are true: a ready switch hides both modes, and
// one-slot mode hides bridge mode.
std::string TesterTypeText(bool switchReady, bool usbBridgeMode, bool oneSlotTesterMode) {
  if (switchReady) return "QRV Tester";
  if (oneSlotTesterMode) return "1 Slot Tester";
  if (usbBridgeMode) return "USB Bridge";
  return "On Board";
}

StationPorts::StationPorts() : aspi_(std::make_unique<device::AspiLib>()) {}

int StationPorts::ScanDevices(bool useInboxDriver) {
  // The controller objects and the generic drives are attached to devices of the previous
  // enumeration, so both let go of them before the enumerator closes everything.
  for (auto& c : controllers_) c.Detach();
  otherDrives_.clear();
  aspi_->CloseAll();
  aspi_->Enumerate(useInboxDriver ? kInboxRequestBits : kRequestBits, useInboxDriver ? kInboxProbeSeconds : kProbeSeconds);

  DuplicateFilter duplicates;
  int attached = 0;
  const std::uint32_t count = aspi_->GetCount();
  for (std::uint32_t d = 0; d < count; ++d) {
    device::StorageDevice* device = aspi_->GetDevice(d);
    if (device == nullptr) continue;
    // The loop goes on instead of ending, so that each further device gets its debug line. Such a
    // device is not offered to the generic objects either.
    if (attached >= kSlotCount) {
      platform::DebugPrintf("[Vorlane]Device %u found after twelve drives: left out\n", d);
      continue;
    }
    // The index moves on only when a drive is kept. If device 0 is kept, device 1 is a duplicate
    // and device 2 is kept, they end in objects 0 and 1, with no hole between them.
    device::VX5150QE& object = controllers_[static_cast<std::size_t>(attached)];
    if (!object.Attach(*device)) {
      OfferToOtherDrives(*device);
      continue;
    }
    // This comes before the duplicate test so that the first bridged drive is already compared by
    // product id instead of location id.
    if ((object.GetTransportFlags() & device::DeviceFlags::kBridgeTunnel) != 0) usbBridgeMode_ = true;
    if (duplicates.Offer(d, usbBridgeMode_, object.GetUsbProductId(), object.GetLocationId()) !=
        DuplicateFilter::Verdict::Keep) {
      // The object waits for the next device.
      object.Detach();
      continue;
    }
    object.SetTimeout(kAttachedCommandTimeout);
    ++attached;
  }
  return attached;
}

// The new object is dropped on every early return; only a drive that attaches and differs from
// those already listed is kept.
void StationPorts::OfferToOtherDrives(device::StorageDevice& device) {
  if (otherDrives_.size() >= kMaxOtherDrives) return;
  auto other = std::make_unique<device::GenericNvmeController>();
  if (!other->Attach(device)) return;
  for (const auto& known : otherDrives_)
    if (known->SameDriveAs(*other)) return;
  other->SetTimeout(kAttachedCommandTimeout);
  otherDrives_.push_back(std::move(other));
}

std::vector<device::GenericNvmeController*> StationPorts::OtherNvmeDrives() const {
  std::vector<device::GenericNvmeController*> drives;
  for (const auto& d : otherDrives_) drives.push_back(d.get());
  return drives;
}

// Covers all twelve objects, attached or not. The entries point into controllers_, whose objects
// stay in place for the life of this class, and an unattached object is not asked for its drive
// number but gets 0.
SlotDrives StationPorts::Snapshot() {
  SlotDrives drives;
  for (std::size_t k = 0; k < controllers_.size(); ++k) {
    device::VX5150QE& c = controllers_[k];
    drives[k].controller = &c;
    drives[k].attached = c.IsAttached();
    drives[k].locationId = c.GetLocationId();
    drives[k].productId = c.GetUsbProductId();
    drives[k].driveNumber = c.IsAttached() ? c.GetDriveNumber() : 0;
  }
  return drives;
}

int StationPorts::ScanAndMapSlots(bool useInboxDriver) {
  map_.ClearEntries();
  const int n = ScanDevices(useInboxDriver);
  if (n == 0) {
    // No mapper runs when nothing is attached, so the masks are set to zero here.
    map_.SelectedSlotMask = map_.CurrentSlotMask = map_.PresentSlotMask = 0;
    return 0;
  }
  const SlotDrives drives = Snapshot();
  if (device::IsSwitchDriverReady()) {
    // The table is fetched once and the lookup below parses this copy, so all ports are matched
    // against the same reading.
    const device::SwitchTableBytes table = device::SwitchTable();
    MapSlotsByTesterPorts(drives, device::GetSwitchSlotCount(0),
                          [&table](std::uint32_t record, std::uint32_t port) -> std::uint32_t {
                            // An index outside the table answers with location 0 instead of
                            // reading past the array.
                            if (record >= device::kSwitchRecordCount || port >= device::kSwitchPortCount) return 0;
                            return device::ParseSwitchRecord(table, record).locations[port];
                          },
                          map_);
  } else if (usbBridgeMode_) {
    const std::filesystem::path file = FixedPortMapPath();
    // While the fixed map is being written the file is passed over, so that the new map comes from
    // the hub and not from the file it is about to extend.
    if (IsFile(file) && !fixPortWriting_) {
      LoadFixedPortMap(drives, ReadFixedPortKeys(file), map_);
    } else {
      MapBridgePortsToSlots(drives, map_);
    }
  } else {
    MapSlotsInDiscoveryOrder(drives, n, map_);
  }
  RecordPortDisks();
  return n;
}

void StationPorts::RecordPortDisks() {
  // An entry without a drive gets an empty identity, which also wipes the one left by an earlier
  // scan; the test comes first because the controller pointer is followed only for a present slot.
  for (SlotMapEntry& e : map_.entries)
    e.disk = IsSlotPresent(e) ? production::PortDiskIdentity(*e.controller) : platform::DiskIdentity{};
}

bool StationPorts::WriteFixedPortMap(bool useInboxDriver) {
  fixPortWriting_ = true;
  ScanAndMapSlots(useInboxDriver);
  fixPortWriting_ = false;
  const int n = std::popcount(map_.PresentSlotMask);

  const std::filesystem::path file = FixedPortMapPath();
  if (!IsFile(file)) {
    // Only an empty file is made here; the stream closes at the end of this block, before IniFile
    // opens the same path.
    std::ofstream created(file, std::ios::binary);
    if (!created) return false;
  }
  try {
    platform::IniFile ini(file);
    for (int k = 0; k < n; ++k) {
      device::VX5150QE& c = controllers_[static_cast<std::size_t>(k)];
      if (!c.IsAttached()) continue;
      // Cut to 24 bits to fit the six hex digits written below: location 0x12000003 becomes
      // 0x000003 and is stored as "000003".
      const std::uint32_t loc = c.GetLocationId() & 0xFFFFFF;
      // Takes the first empty key, or stops at a key that already holds the location; filled keys
      // are not overwritten. With 000003 in PORTINDEX0 and PORTINDEX1 empty, location 000003
      // changes nothing and 000004 goes to PORTINDEX1. When all twelve keys hold other locations,
      // nothing is written for this drive.
      for (int j = 0; j < kSlotCount; ++j) {
        const std::string value = ini.ReadString("INITIAL", FixedKeyName(j), "");
        if (value.empty()) {
          ini.WriteString("INITIAL", FixedKeyName(j), platform::Format("%06X", loc));
          break;
        }
        if (platform::ParseHex(value, kFixedKeyHexDigits) == loc) break;
      }
    }
  } catch (const platform::IniFileError& e) {
    platform::DebugPrintf("[Vorlane]%s\n", e.what());
    return false;
  }
  return true;
}

}  // namespace vorlane::app
