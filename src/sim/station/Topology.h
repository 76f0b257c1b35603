#pragma once

// Where the simulated station's devices hang, and the texts the system's device manager
// writes about them (platform/DeviceBackend.h, "Enumeration").
//
// USB. Each of the station's host controllers has a root hub with RootHubPorts ports;
// UsbHub sections hang on root hubs or on each other, and every USB device (a tunnel
// drive's bridge, a USB disk, a USB board) on one port of a hub. Hubs are numbered in
// the order of the station's own USB tree walk, the stand-in for the "Hub_#" number of a
// location text: the counter starts at 0, root hubs are not counted, and each
// external hub counts one when the walk enters it: controllers in order, ports in order,
// depth first. A root hub carries the count of external hubs met before it (0 on the
// first controller). The Linux backend numbers its hubs by the same rule.
//
// PCI. The station PC has functions of its own on bus 0 (kChipsetPciVendorId):
//   0:0.0            "PCI standard host CPU bridge"
//   0:20.0 onward    "USB xHCI Compliant Host Controller", one per USB controller
//                    (device 20 + controller index)
//   0:31.2           "Standard SATA AHCI Controller", the parent of every SATA disk
// and each inbox or miniport drive with a PciLocation is an NVMe controller there:
// "Standard NVM Express Controller", vendor 1D5Ah, device 5150h.
//
// Disk interfaces: one per device with a physical drive number (NVMe drives on every
// route, SATA and USB disks, USB boards), with that number as its disk number:
//   USB devices   instance id "USBSTOR\DISK&VEN_<vendor 8>&PROD_<product 16>&REV_<revision 4>
//                 \<USB serial>&0" (the bridge's INQUIRY identity for a tunnel drive);
//                 a device without a serial string, or with one an instance id cannot
//                 carry (characters outside '!' to '~', ',', '/', '\'), gets "&0" alone.
//                 Friendly name "<vendor> <product> USB Device". Address: its port.
//                 Parent: "USB\VID_xxxx&PID_xxxx&REV_xxxx", "Port_#pppp.Hub_#hhhh" (the
//                 hub number above), "USB Mass Storage Device".
//   NVMe drives   "SCSI\DISK&VEN_NVME&PROD_<model 16>\5&<adapter>&0&000000", friendly
//                 name "NVMe <model>"; parent the NVMe controller: "PCI\VEN_1D5A&DEV_5150
//                 &SUBSYS_51501D5A&REV_01", "PCI bus %u, device %u, function %u",
//                 "Standard NVM Express Controller"; none with PciLocation=none.
//   SATA disks    "SCSI\DISK&VEN_ATA&PROD_<model 16>\5&<adapter>&0&<target 2>0000",
//                 friendly name the model; parent the SATA controller.
// Device-id parts are upper case, cut to their width, trailing blanks dropped, and every
// character a device id cannot hold (blanks, control and non-ASCII characters, ',')
// written as '_'. <adapter> is eight hex digits of a hash (FNV-1a) of "Scsi<port>", the
// device's Scsi port, standing for the system's parent-id prefix.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "sim/description/StationDescription.h"

namespace vorlane::sim {

inline constexpr std::uint16_t kNvmePciVendorId = 0x1D5A;
inline constexpr std::uint16_t kNvmePciDeviceId = 0x5150;
inline constexpr std::uint16_t kChipsetPciVendorId = 0x1F9A;
inline constexpr std::uint32_t kHostBridgePciLocation = 0x000000;          // 0:0.0
inline constexpr std::uint32_t kFirstUsbControllerPciDevice = 20;          // 0:20.0 onward
inline constexpr std::uint32_t kSataControllerPciLocation = 31u << 3 | 2;  // 0:31.2
inline constexpr std::uint32_t kMaxHubDepth = 5;

// "PCI bus %u, device %u, function %u" of bus << 16 | device << 3 | function.
std::string PciLocationText(std::uint32_t location);

// Checks where the description's hubs and USB devices hang and that no drive takes a PCI
// location that is taken, and gives every hub and USB device without a port the lowest
// free one (explicit ports first, then the others in description order). false and
// error ("line 12: ...") when the topology cannot be built.
bool ResolveTopology(StationDescription& station, std::string& error);

class Topology {
 public:
  // From a resolved description (a hub or device without a valid place is left off the
  // tree rather than refused).
  explicit Topology(const StationDescription& station);

  struct UsbPlace {
    std::uint32_t port = 0;          // on its hub, from 1
    std::uint32_t hubNumber = 0;     // that hub's number in the walk order
    std::uint32_t hubPortCount = 0;  // that hub's ports
    bool operator==(const UsbPlace&) const = default;
  };
  // Where device `index` of the description hangs; nothing for a device off the USB tree.
  std::optional<UsbPlace> DevicePlace(std::size_t index) const;
  // The walk number of a UsbHub by name; nothing for an unknown name.
  std::optional<std::uint32_t> HubNumber(std::string_view hub) const;

  // The USB tree, one entry per controller, with the devices for which connected(index)
  // is true; every hub is there.
  std::vector<platform::UsbHostControllerInfo> UsbTree(const std::function<bool(std::size_t)>& connected) const;
  // The disk interface of device `index`; nothing for a device without a drive number.
  std::optional<platform::DiskInterfaceInfo> DiskInterface(std::size_t index) const;
  // The station's own PCI functions and the NVMe controllers of the drives for which
  // present(index) is true, in location order.
  std::vector<platform::PciDeviceInfo> PciDevices(const std::function<bool(std::size_t)>& present) const;

 private:
  // One port of a hub: empty, an external hub (index into hubs_) or a device.
  struct Slot {
    enum class Kind { Empty, Hub, Device } kind = Kind::Empty;
    std::size_t index = 0;
  };
  struct HubNode {
    std::uint16_t vid = 0, pid = 0;
    std::uint32_t number = 0;
    std::vector<Slot> ports;
  };

  void Number(HubNode& hub, std::uint32_t& counter, std::uint32_t depth);
  std::shared_ptr<platform::UsbHubInfo> Snapshot(const HubNode& hub, const std::function<bool(std::size_t)>& connected,
                                                 std::uint32_t depth) const;

  StationDescription station_;
  std::vector<HubNode> roots_;  // one per controller
  std::vector<HubNode> hubs_;   // one per UsbHub section, in description order
  std::vector<std::optional<UsbPlace>> devicePlaces_;
};

}  // namespace vorlane::sim
