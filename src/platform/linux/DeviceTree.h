#pragma once

// The device tree as the station's enumeration reads it, built from sysfs below a root
// that is a parameter: the disk interfaces with their parents, the PCI functions and the
// USB tree. Everything is written in the device-manager texts the station's parsers read
// (see "Enumeration" in DeviceBackend.h), so that the station's own parsers do the work.
//
// Disk interfaces: one per whole disk, in the order and with the numbers of the physical
// drives (SysfsTopology.h). Instance ids, device-id parts in upper case with blanks and
// characters that no device id may hold (control characters, non-ASCII, ',') as '_':
//   USB disks   "USBSTOR\DISK&VEN_<vendor 8>&PROD_<model 16>&REV_<revision 4>\<serial>&<lun>"
//               with the serial string of the USB device (the station takes it from
//               here). A device whose serial no instance id can hold (characters outside
//               '!' to '~', ',', '/', '\') or that has none gets "&<lun>" alone: the
//               station then reads no serial from it and asks the bridge instead. Every
//               USB disk takes this form, whether usb-storage or uas drives it.
//   NVMe disks  "SCSI\DISK&VEN_NVME&PROD_<model 16>\5&<adapter>&0&00<lun 4>", lun =
//               NSID - 1
//   other disks "SCSI\DISK&VEN_<vendor 8>&PROD_<model 16>\5&<adapter>&<channel>&<target 2><lun 4>"
//               (SATA disks read "VEN_ATA"; disks without a SCSI address, such as
//               virtio, have empty vendor and model and end in "&0&000000")
//   <adapter> stands for the system's parent-id prefix: eight hex digits of a hash
//   (32-bit FNV-1a) of the adapter's place under <sys>/devices (the NVMe controller, the
//   SCSI host, or the disk's own device), so it is the same at every start for the same
//   hardware in the same slots.
// Friendly names: "NVMe <model>" for NVMe disks, else the model; none when sysfs names no
// model. Address: a USB disk's port number on its hub; none for other disks.
// Parents:
//   USB disks   the USB device: "USB\VID_xxxx&PID_xxxx&REV_xxxx" (idVendor, idProduct,
//               bcdDevice), location "Port_#pppp.Hub_#hhhh", description
//               "USB Mass Storage Device"
//   other disks the nearest PCI function above the disk (for NVMe disks above its
//               controller): "PCI\VEN_vvvv&DEV_dddd&SUBSYS_<subsystem id><subsystem
//               vendor>&REV_rr", location "PCI bus %u, device %u, function %u" (the PCI
//               domain is not told), description by the class (PciDescription); none
//               when no PCI function is above it (NVMe over fabrics, for one).
//
// Hub numbers. The "Hub_#" number of a location text has no Linux twin. Its stand-in is
// the hub index of the station's own USB tree walk over UsbHostControllers(): the hub
// counter starts at 0, root hubs are not counted, and each external hub (a hub device
// whose port count sysfs gives) counts one when the walk enters it, in bus order, then
// port order, depth first. A device's location text carries the index of the hub it
// hangs on, which is the hub index of its row in the station's table: for an external
// hub its own number (1 for the first), for a root hub the count of external hubs met
// before it (0 on the first bus). The simulated station numbers hubs by the same rule.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "platform/linux/SysfsTopology.h"

namespace vorlane::platform::linux_backend {

// ---- PCI

struct PciFunction {
  std::string address;  // "0000:3d:00.0"
  std::uint32_t domain = 0, bus = 0, device = 0, function = 0;
  std::uint16_t vendorId = 0, deviceId = 0, subsystemVendorId = 0, subsystemId = 0;
  std::uint8_t revision = 0;
  std::uint32_t classCode = 0;  // base class, subclass, programming interface
};

// The function of a sysfs directory named by its PCI address; nothing when the name is
// no PCI address or vendor, device or class cannot be read.
std::optional<PciFunction> ReadPciFunction(const std::filesystem::path& dir);
// Every function of <sys>/bus/pci/devices, in address order.
std::vector<PciFunction> ReadPciFunctions(const std::filesystem::path& sysRoot);
// The nearest function at or above a device directory of the tree below sysRoot.
std::optional<PciFunction> NearestPciFunction(const std::filesystem::path& sysRoot, const std::filesystem::path& dir);

std::string PciHardwareId(const PciFunction& f);
std::string PciLocationText(const PciFunction& f);
// "Standard NVM Express Controller" for class 010802h (the only description with
// "NVM Express" in it), the usual names of AHCI, xHCI and EHCI controllers and of host,
// ISA and PCI-to-PCI bridges, "PCI Device" for the rest.
std::string PciDescription(std::uint32_t classCode);

// ---- USB

// Where a connected USB device hangs: its port on its hub and that hub's number.
struct UsbPlace {
  std::uint32_t port = 0;
  std::uint32_t hubNumber = 0;
};

struct UsbTopology {
  // One host controller per USB bus (root hub "usbN"), in bus-number order, all of them.
  std::vector<UsbHostControllerInfo> buses;
  // Every connected device by its kernel name ("2-1.2").
  std::map<std::string, UsbPlace> places;
};

// The USB tree of <sys>/bus/usb/devices. Per device: idVendor, idProduct, the string
// indexes 1, 2 and 3 for the manufacturer, product and serial strings that exist (0 for
// one that does not), the serial string in the station's 8-bit form, whether it is a hub
// (bDeviceClass 09h) and, for a hub whose port count (maxchild) sysfs gives, its ports.
// A bus whose root hub gives no port count cannot be walked.
UsbTopology ReadUsbTopology(const std::filesystem::path& sysRoot);

// A USB string as the station keeps it: one character per UTF-16 unit, its low byte.
std::string EightBitText(std::string_view utf8);

// ---- disks

// Where a disk hangs, in a form that outlives the kernel's renumbering of disks and
// controllers (the disk's DiskIdentity::stablePath):
//   NVMe namespaces  "pci-<PCI address of the controller>-nvme-<NSID>"; without a PCI
//                    function above the controller "nvme-<subsystem NQN>-<NSID>"
//   USB disks        "pci-<PCI address of the host controller>-usb-<USB port chain>-lun-<lun>"
//                    ("pci-0000:00:14.0-usb-2-1.2-lun-0")
//   other disks      "sys-" and the disk's device folder below the sysfs root
// Empty when the disk's place cannot be read.
std::string StablePathOf(const SysfsTopology& sysfs, const DiskInfo& disk);

// The disk interfaces of the disks `sysfs` lists, numbered as physical drives; a disk
// that has gone since it was listed is passed over (its number stays unused).
std::vector<DiskInterfaceInfo> ReadDiskInterfaces(const SysfsTopology& sysfs, const std::filesystem::path& devRoot);

}  // namespace vorlane::platform::linux_backend
