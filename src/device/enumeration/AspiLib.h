#pragma once

// The device enumerator: it lists the storage devices the system shows (volumes by drive
// letter, physical drives by number, bare Scsi ports of an NVMe miniport driver), probes
// each into one of its 32 StorageDevice objects, and gives each accepted device its USB
// location: the bridge's vendor and product id and serial, the hub port it hangs on, and
// whether that hub is one of the tester's hubs. The USB location comes from a walk of the
// whole USB tree (UsbPortTable) that every enumeration repeats.
//
// Everything comes through platform::DeviceBackend: the disk interfaces with their
// parents' texts (read by the parsers of DeviceTexts.h), the drive letters, the physical
// drives and Scsi ports that exist, the USB tree snapshot and the PCI devices.
//
// Hub numbers. The parent's location text carries "Port_#xxxx.Hub_#yyyy". The hub number
// there is the system's own numbering; where the system has none of its own, the backend
// writes a stable stand-in in the same text: the hub's index in the order of the USB tree
// walk. The enumeration reads it as it stands into DeviceLocation::hubNumber (the tunnel
// location id of the controller classes is built from it) and never compares it with the
// table's hub index: a location is matched to the table by vendor id, product id, serial
// and port only.
//
// All operations run on the window thread; there is no lock.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/enumeration/DeviceLocation.h"
#include "device/storage/StorageDevice.h"
#include "platform/device/DeviceBackend.h"

namespace vorlane::device {

// A tester hub: idVendor 0x05E3 and an idProduct whose upper 12 bits are 0x061.
constexpr bool IsTesterHub(std::uint16_t idVendor, std::uint16_t idProduct) {
  return idVendor == 0x05E3 && (idProduct & 0xFFF0) == 0x0610;
}

// One connected USB device or hub, with the attributes of the hub it hangs on.
struct UsbPortRow {
  static constexpr std::size_t kSerialLength = 31;
  std::uint8_t testerHubFlag = 0;    // 1 when the device hangs on a tester hub
  std::uint32_t testerHubIndex = 0;  // with the flag: that tester hub's number in the order met, from 1
  std::uint32_t hubPortCount = 0;    // ports of the hub the device hangs on
  std::uint32_t port = 0;            // port number on that hub, from 1
  std::uint32_t hubIndex = 0;        // the hub counter when the walk entered that hub (root hubs not counted)
  std::string vid;                   // idVendor as "%04X"
  std::string pid;                   // idProduct as "%04X"
  std::string serial;                // the serial-number string, its first 31 characters; empty when none

  bool operator==(const UsbPortRow&) const = default;
};

struct UsbPortTable {
  static constexpr std::size_t kMaxRows = 128;
  std::uint32_t testerHubCounter = 0;  // tester hubs met so far in the walk
  std::uint32_t hubCounter = 0;        // external hubs met so far in the walk
  std::vector<UsbPortRow> rows;        // at most kMaxRows; devices beyond are not recorded

  // Gives the location the hub port count, tester-hub index and tester-hub flag of the
  // first row whose VID, PID and serial the location's begin with (each compared over the
  // row's text, so an empty row serial matches any) and whose port is the location's.
  // Without a match the location is not changed and the result is false.
  bool Match(DeviceLocation& location) const;
};

class AspiLib {
 public:
  static constexpr std::uint32_t kMaxDevices = 32;
  static constexpr std::uint32_t kMaxDiskNumbers = 32;      // per-disk tables cover disks 0 to 31
  static constexpr std::uint32_t kMaxScsiPorts = 255;       // ports 0 to 254
  static constexpr std::uint32_t kMaxHostControllers = 10;  // "HCD0" to "HCD9"

  // The 32 device objects take this backend.
  explicit AspiLib(platform::DeviceBackend& backend = platform::CurrentDeviceBackend());
  AspiLib(const AspiLib&) = delete;
  AspiLib& operator=(const AspiLib&) = delete;

  // Lists and probes the devices with the probes' request bits (DeviceFlags::kProbe*):
  // volumes first (by letter, from C), then the physical drives no volume stands for (by
  // number), then, with kProbeMiniport, bare Scsi ports (by number). A time-out other than
  // 0 is each probed object's command time-out in seconds while it is probed; every probed
  // object ends with the default. When the disk interfaces cannot be listed nothing
  // changes. Only drive numbers and Scsi ports the backend reports are opened (others
  // could not be). Callers call CloseAll first: a probe refuses an object still in use.
  void Enumerate(std::uint32_t requestBits, std::uint32_t timeoutSeconds);
  // Resets the listed devices (closed, flags 0, port 255); the count does not change.
  void CloseAll();
  std::uint32_t GetCount() const { return count_; }
  // The device at that position; nullptr outside 0 to count-1. The object lives as long
  // as the enumerator but is reused by the next enumeration.
  StorageDevice* GetDevice(std::uint32_t index);
  // Walks the USB tree again into the port table.
  void BuildUsbTree();
  const UsbPortTable& GetUsbPortTable() const { return usbPorts_; }

 private:
  struct DiskEntry {
    std::uint32_t pciLocation = 0xFFFFFFFF;  // no parent known
    DeviceLocation location;
  };
  using DiskTable = std::array<DiskEntry, kMaxDiskNumbers>;

  std::uint32_t ReadDiskInterfaces(const std::vector<platform::DiskInterfaceInfo>& interfaces, DiskTable& disks);
  void WalkHub(const platform::UsbHubInfo& hub, std::uint8_t testerFlag, std::uint32_t testerHubIndex,
               std::uint32_t hubIndex, int depth);
  void AddRow(const platform::UsbDeviceInfo& device, const UsbPortRow& attributes);
  // Slot id and location of a newly accepted disk device.
  void PlaceDevice(StorageDevice& device, std::uint32_t diskNumber, DiskTable& disks);
  // Prepares the next free object for a probe and returns it.
  StorageDevice& NextFree(std::uint32_t timeoutSeconds);
  void AfterProbe(StorageDevice& device, bool accepted, std::uint32_t timeoutSeconds);

  platform::DeviceBackend& backend_;
  std::uint32_t count_ = 0;
  UsbPortTable usbPorts_;
  std::array<std::unique_ptr<StorageDevice>, kMaxDevices> devices_;
};

// The number of present disk interfaces whose friendly name begins with "NVMe "; 0 when
// the list cannot be had.
std::uint32_t CountNvmeDiskInterfaces(platform::DeviceBackend& backend = platform::CurrentDeviceBackend());
// The number of present PCI devices whose description contains "NVM Express".
std::uint32_t CountNvmeControllers(platform::DeviceBackend& backend = platform::CurrentDeviceBackend());
// True as soon as CountNvmeControllers is at most n; polls every 20 ms on the clock in
// force (window events are served meanwhile), ms / 20 polls rounded up; false when the
// time runs out, at once when there is not one poll.
bool WaitNvmeControllerCount(std::uint32_t n, std::int32_t ms,
                             platform::DeviceBackend& backend = platform::CurrentDeviceBackend());
// Asks the system to enumerate the whole device tree again; true when that was accepted.
bool RescanDeviceTree(platform::DeviceBackend& backend = platform::CurrentDeviceBackend());

}  // namespace vorlane::device
