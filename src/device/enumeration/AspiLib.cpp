#include "device/enumeration/AspiLib.h"

#include <algorithm>
#include <set>

#include "device/enumeration/DeviceTexts.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace vorlane::device {
namespace {

constexpr std::int32_t kNvmePollMs = 20;
// Deeper than any USB tree can be (five hub tiers below the root); keeps a malformed
// snapshot from recursing without end.
constexpr int kMaxHubDepth = 16;

// The location begins with the row's text, compared over the row's length.
bool BeginsWith(const std::string& location, const std::string& row) {
  return std::string_view(location).starts_with(row);
}

// The drive letters that exist as a bit mask, bit 0 for A.
std::uint32_t LetterMask(const std::vector<char>& letters) {
  std::uint32_t mask = 0;
  for (char letter : letters) {
    const char upper = platform::ToUpperAscii(letter);
    if (upper >= 'A' && upper <= 'Z') mask |= 1u << (upper - 'A');
  }
  return mask;
}

bool Contains(const std::vector<std::uint32_t>& numbers, std::uint32_t n) {
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

}  // namespace

// ---------------------------------------------------------------- USB port table

bool UsbPortTable::Match(DeviceLocation& location) const {
  for (const UsbPortRow& row : rows) {
    if (BeginsWith(location.vid, row.vid) && BeginsWith(location.pid, row.pid) &&
        BeginsWith(location.serial, row.serial) && location.port == row.port) {
      location.hubPortCount = row.hubPortCount;
      location.testerHubIndex = row.testerHubIndex;
      location.testerHubFlag = row.testerHubFlag;
      return true;
    }
  }
  return false;
}

void AspiLib::BuildUsbTree() {
  usbPorts_ = UsbPortTable{};
  const std::vector<platform::UsbHostControllerInfo> controllers = backend_.UsbHostControllers();
  const std::size_t n = std::min<std::size_t>(controllers.size(), kMaxHostControllers);
  for (std::size_t i = 0; i < n; ++i) {
    const platform::UsbHostControllerInfo& controller = controllers[i];
    // After the first controller whose walk fails the others are left alone.
    if (!controller.walkable || !controller.rootHub) break;
    WalkHub(*controller.rootHub, 0, usbPorts_.testerHubCounter, usbPorts_.hubCounter, 0);
  }
}

void AspiLib::WalkHub(const platform::UsbHubInfo& hub, std::uint8_t testerFlag, std::uint32_t testerHubIndex,
                      std::uint32_t hubIndex, int depth) {
  for (std::uint32_t port = 1; port <= hub.portCount; ++port) {
    if (port > hub.ports.size() || !hub.ports[port - 1]) continue;  // nothing connected
    const platform::UsbDeviceInfo& device = *hub.ports[port - 1];
    UsbPortRow attributes;
    attributes.testerHubFlag = testerFlag;
    attributes.testerHubIndex = testerHubIndex;
    attributes.hubPortCount = hub.portCount;
    attributes.port = port;
    attributes.hubIndex = hubIndex;
    AddRow(device, attributes);
    // A child hub that could not be opened or asked for its ports is not walked.
    if (!device.isHub || !device.hub || depth >= kMaxHubDepth) continue;
    ++usbPorts_.hubCounter;
    if (IsTesterHub(device.idVendor, device.idProduct)) {
      ++usbPorts_.testerHubCounter;
      WalkHub(*device.hub, 1, usbPorts_.testerHubCounter, usbPorts_.hubCounter, depth + 1);
    } else {
      WalkHub(*device.hub, 0, 0, usbPorts_.hubCounter, depth + 1);
    }
  }
}

void AspiLib::AddRow(const platform::UsbDeviceInfo& device, const UsbPortRow& attributes) {
  if (usbPorts_.rows.size() >= UsbPortTable::kMaxRows) return;
  UsbPortRow row = attributes;
  row.vid = platform::Format("%04X", static_cast<unsigned>(device.idVendor));
  row.pid = platform::Format("%04X", static_cast<unsigned>(device.idProduct));
  if (device.iSerialNumber != 0) {
    // The serial ends at its first zero; bytes behind it are no part of the text.
    const std::string_view serial(device.serialNumber.c_str());
    row.serial = std::string(serial.substr(0, UsbPortRow::kSerialLength));
  }
  usbPorts_.rows.push_back(std::move(row));
}

// ---------------------------------------------------------------- enumeration

AspiLib::AspiLib(platform::DeviceBackend& backend) : backend_(backend) {
  for (auto& device : devices_) device = std::make_unique<StorageDevice>(backend_);
}

StorageDevice* AspiLib::GetDevice(std::uint32_t index) { return index < count_ ? devices_[index].get() : nullptr; }

void AspiLib::CloseAll() {
  for (std::uint32_t i = 0; i < count_; ++i) devices_[i]->Reset();
}

// Reads what each disk interface tells of its disk into the per-disk tables; the number
// of interfaces with a disk number 0 to 31.
std::uint32_t AspiLib::ReadDiskInterfaces(const std::vector<platform::DiskInterfaceInfo>& interfaces,
                                          DiskTable& disks) {
  std::uint32_t counted = 0;
  for (const platform::DiskInterfaceInfo& disk : interfaces) {
    DiskEntry* entry = nullptr;
    if (disk.diskNumber && *disk.diskNumber < kMaxDiskNumbers) {
      entry = &disks[*disk.diskNumber];
      ++counted;
      entry->pciLocation = ParentPciLocation(disk.parent);
      if (disk.parent) {
        if (disk.parent->hardwareId) {
          if (const auto ids = ParseUsbHardwareId(*disk.parent->hardwareId)) {
            entry->location.vid = ids->vid;
            entry->location.pid = ids->pid;
          }
        }
        if (disk.parent->locationInformation) {
          if (const auto numbers = ParseUsbLocation(*disk.parent->locationInformation)) {
            entry->location.port = numbers->port;
            entry->location.hubNumber = numbers->hub;
          }
        }
      }
    }
    // An interface whose instance id cannot be read ends the walk of the list.
    if (!disk.instanceId) break;
    if (entry != nullptr && IsUsbStorInstanceId(*disk.instanceId)) {
      entry->location.serial = UsbStorSerial(*disk.instanceId);
      if (disk.address) entry->location.port = *disk.address & 0xFF;
      usbPorts_.Match(entry->location);
    }
  }
  return counted;
}

StorageDevice& AspiLib::NextFree(std::uint32_t timeoutSeconds) {
  StorageDevice& device = *devices_[count_];
  if (timeoutSeconds != 0) device.SetTimeout(timeoutSeconds);
  return device;
}

void AspiLib::AfterProbe(StorageDevice& device, bool accepted, std::uint32_t timeoutSeconds) {
  // A refused probe may have learnt a SCSI address; the object must be as free as a
  // reset one for the next candidate, or a Scsi port listed in it would keep that address.
  if (!accepted && device.GetFlags() == 0) device.Reset();
  if (timeoutSeconds != 0) device.SetTimeout(0);
}

void AspiLib::PlaceDevice(StorageDevice& device, std::uint32_t diskNumber, DiskTable& disks) {
  if (diskNumber >= kMaxDiskNumbers) {  // beyond the per-disk tables: nothing known of it
    device.SetSlotId(kNoPciLocation);
    device.SetLocation(DeviceLocation{});
    return;
  }
  DiskEntry& entry = disks[diskNumber];
  device.SetSlotId(entry.pciLocation);
  if (entry.location.serial.empty()) {
    std::array<char, kBridgeSerialLength> text{};
    device.ReadBridgeSerial(text);  // only a tunnel device has one; zeros for the others
    // The bridge's text is not always terminated within its 30 bytes; the location keeps
    // at most 29 characters, as a mass-storage serial.
    const std::string_view identity(text.data(), std::find(text.begin(), text.end(), '\0') - text.begin());
    entry.location.serial = std::string(identity.substr(0, kUsbStorSerialLength));
    usbPorts_.Match(entry.location);
  }
  device.SetLocation(entry.location);
}

void AspiLib::Enumerate(std::uint32_t requestBits, std::uint32_t timeoutSeconds) {
  const std::optional<std::vector<platform::DiskInterfaceInfo>> interfaces = backend_.DiskInterfaces();
  if (!interfaces) return;

  DiskTable disks{};
  BuildUsbTree();
  const std::uint32_t interfaceCount = ReadDiskInterfaces(*interfaces, disks);

  // Volumes, from C up to the highest letter that exists. A disk is listed once: as its
  // lowest volume, or as the physical drive when it has none.
  count_ = 0;
  std::set<std::uint32_t> taken;
  const std::uint32_t letters = LetterMask(backend_.VolumeLetters());
  for (char letter = 'C'; letter <= 'Z' && count_ < kMaxDevices; ++letter) {
    if ((letters >> (letter - 'A')) == 0) break;
    if ((letters & (1u << (letter - 'A'))) == 0) continue;
    StorageDevice& device = NextFree(timeoutSeconds);
    std::uint32_t disk = 0;
    const bool accepted = device.ProbeVolume(platform::ToLowerAscii(letter), disk, requestBits);
    if (accepted && taken.contains(disk)) {
      device.Reset();  // a second volume of a disk already listed
    } else if (accepted) {
      PlaceDevice(device, disk, disks);
      ++count_;
      taken.insert(disk);
    }
    AfterProbe(device, accepted, timeoutSeconds);
  }

  // Physical drives that no volume stands for, until as many drives have been seen as
  // there are disk interfaces.
  const std::vector<std::uint32_t> drives = backend_.PhysicalDriveNumbers();
  std::uint32_t seen = 0;
  for (std::uint32_t n = 0; n < kMaxDiskNumbers && seen < interfaceCount && count_ < kMaxDevices; ++n) {
    if (taken.contains(n)) {
      ++seen;
      continue;
    }
    if (!Contains(drives, n)) continue;  // nothing to open under that number
    StorageDevice& device = NextFree(timeoutSeconds);
    const bool accepted = device.ProbePhysicalDrive(n, requestBits);
    if (accepted) {
      PlaceDevice(device, n, disks);
      ++count_;
      ++seen;
    }
    AfterProbe(device, accepted, timeoutSeconds);
  }

  // Bare Scsi ports of the NVMe miniport driver on which no listed device sits.
  if ((requestBits & DeviceFlags::kProbeMiniport) == 0) return;
  const std::vector<std::uint32_t> ports = backend_.ScsiPortNumbers();
  for (std::uint32_t port = 0; port < kMaxScsiPorts && count_ < kMaxDevices; ++port) {
    if (!Contains(ports, port)) continue;
    bool listed = false;
    for (std::uint32_t i = 0; i < count_ && !listed; ++i)
      listed = ((devices_[i]->GetScsiAddress() >> 16) & 0xFF) == port;
    if (listed) continue;
    StorageDevice& device = NextFree(timeoutSeconds);
    const bool accepted = device.ProbeScsiPort(port, requestBits);
    if (accepted) {
      device.SetScsiAddress(port, count_, 0);
      ++count_;
    }
    AfterProbe(device, accepted, timeoutSeconds);
  }
}

// ---------------------------------------------------------------- counting and waiting

std::uint32_t CountNvmeDiskInterfaces(platform::DeviceBackend& backend) {
  const auto interfaces = backend.DiskInterfaces();
  if (!interfaces) return 0;
  return static_cast<std::uint32_t>(std::count_if(interfaces->begin(), interfaces->end(), [](const auto& disk) {
    return disk.friendlyName && IsNvmeDiskFriendlyName(*disk.friendlyName);
  }));
}

std::uint32_t CountNvmeControllers(platform::DeviceBackend& backend) {
  const std::vector<platform::PciDeviceInfo> devices = backend.PciDevices();
  return static_cast<std::uint32_t>(std::count_if(devices.begin(), devices.end(), [](const auto& device) {
    return IsNvmeControllerDescription(device.description);
  }));
}

bool WaitNvmeControllerCount(std::uint32_t n, std::int32_t ms, platform::DeviceBackend& backend) {
  if (ms <= 0) return false;
  const std::int32_t polls = ms / kNvmePollMs + (ms % kNvmePollMs != 0 ? 1 : 0);
  for (std::int32_t poll = 0; poll < polls; ++poll) {
    if (CountNvmeControllers(backend) <= n) return true;
    platform::DelayMs(kNvmePollMs);
  }
  return false;
}

bool RescanDeviceTree(platform::DeviceBackend& backend) { return backend.RescanDeviceTree(); }

}  // namespace vorlane::device
