#pragma once

// What sysfs says about the disks and NVMe controllers of the machine, read below a
// sysfs root that is a parameter, so that the rules are tested against captured trees.
//
// Device naming (the station's device paths on Linux):
//   PhysicalDrive n  the n-th whole disk in the natural order of the kernel's names (digit
//                    runs compare as numbers, everything else byte by byte): nvme0n1,
//                    nvme0n2, nvme1n1, nvme10n1, sda, sdb, vda. (With more than 26 SCSI
//                    disks "sdaa" falls between "sda" and "sdb"; the order stays the same
//                    for the same set of disks.) A whole disk is an entry of <sys>/block
//                    that is backed by a device (loop, zram, dm and md devices are not),
//                    is not a hidden multipath path and is not an optical drive.
//   ScsiPort n       the n-th NVM subsystem, by its first NVMe controller
//                    (<sys>/class/nvme/nvmeN, character device /dev/nvmeN) in the same
//                    order; it stands in for the Scsi port of the maker's NVMe miniport
//                    driver. One drive is one NVM subsystem: a second controller of it
//                    (a dual-ported drive, <sys>/class/nvme-subsystem) is no port of its
//                    own, or the station would count the drive twice.
//   Volumes          none: Linux has no drive letters.
// The numbers follow the disks and controllers present at the moment: a drive that is
// added or removed renumbers those behind it, as a re-enumeration of the device tree
// does.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "platform/linux/DiskUsage.h"

namespace vorlane::platform::linux_backend {

bool NaturalLess(std::string_view a, std::string_view b);

// One sysfs attribute with the trailing line end and blanks removed; nothing when it
// cannot be read.
std::optional<std::string> ReadAttribute(const std::filesystem::path& file);
// A whole text file (a /proc table); nothing when it cannot be read.
std::optional<std::string> ReadTextFile(const std::filesystem::path& file);
// The canonical form of a path of the tree; empty when it does not resolve.
std::filesystem::path CanonicalPath(const std::filesystem::path& path);
// The USB device (the directory with idVendor) above a device directory; empty when the
// device hangs on no USB device.
std::filesystem::path UsbDeviceAbove(const std::filesystem::path& deviceDir);

struct DiskInfo {
  std::string name;        // kernel name, also the node under /dev: "sda", "nvme0n1"
  std::string devNumber;   // "8:0"
  BusType bus = BusType::Unknown;
  bool removable = false;
  std::string vendor, model, revision, serial;
  std::uint64_t sectors = 0;           // 512-byte units
  std::uint32_t logicalBlockSize = 512;
  // NVMe namespaces: the controller that serves it ("nvme0") and its namespace id. With
  // several controllers in its NVM subsystem it is one that has a path to the namespace
  // (a live one first), since another answers Identify Namespace with zeros; the
  // namespace's Scsi port is still its subsystem's.
  std::string nvmeController;
  std::uint32_t nsid = 0;
  // SCSI address: host:channel:target:lun for SCSI disks (port = host number); for an
  // NVMe namespace the controller's Scsi port number, path 0, target 0, lun = NSID - 1
  // (as the NVMe drivers the station knows number them). Nothing for other disks.
  std::optional<ScsiAddress> address;
  // The disk and its partitions, for the in-use check.
  std::vector<BlockNode> nodes;
};

// Bus types from the device's place in the tree:
//   under an NVMe controller                  -> Nvme (17)
//   under a USB device                        -> Usb (7)   (checked before the rest: a
//                                                           USB disk is also a SCSI disk)
//   under a libata port (ataN)                -> Sata (11) (parallel ATA is no longer
//                                                           told apart)
//   under an MMC/SD host                      -> Sd (12) or Mmc (13) by the card's type
//   other SCSI disks (SAS, virtio-scsi, ...)  -> Scsi (1)
//   virtio block devices and anything else    -> Unknown (0): no bus type of the
//                                                station's list stands for them, and
//                                                none of the station's probes takes them.
// Identity strings: SCSI disks from the SCSI device (vendor, model, rev; serial from VPD
// page 80h, else from the USB device); NVMe namespaces from their controller (vendor
// "NVMe", model, firmware_rev, serial); virtio disks only their serial.
class SysfsTopology {
 public:
  explicit SysfsTopology(std::filesystem::path sysRoot) : root_(std::move(sysRoot)) {}

  const std::filesystem::path& Root() const { return root_; }

  std::vector<std::string> DiskNames() const;
  std::vector<std::string> NvmeControllers() const;
  // The controllers that stand for Scsi ports: the first of each NVM subsystem.
  std::vector<std::string> PortControllers() const;
  // The NVM subsystem of a controller ("nvme-subsys0"); empty when sysfs names none.
  std::string SubsystemOf(std::string_view controller) const;
  std::optional<DiskInfo> ReadDisk(std::string_view name) const;
  // DiskInfo::nodes alone (empty for no such disk): the in-use check asks before every
  // write and needs nothing else.
  std::vector<BlockNode> BlockNodes(std::string_view disk) const;
  // The whole disks served by an NVMe controller (all its namespaces) and by the other
  // controllers of its NVM subsystem (<sys>/class/nvme-subsystem).
  std::vector<std::string> NamespacesOf(std::string_view controller) const;
  // "major:minor" of an NVMe controller's character device.
  std::optional<std::string> ControllerDevNumber(std::string_view controller) const;
  // The largest transfer of one command to the disk, from its queue limits; 0 unknown.
  std::uint32_t MaxTransferBytes(std::string_view disk) const;
  // Size and logical block size alone (they change with a Format NVM); nothing when the
  // disk is gone.
  struct Geometry {
    std::uint64_t sectors = 0;  // 512-byte units
    std::uint32_t logicalBlockSize = 512;
  };
  std::optional<Geometry> ReadGeometry(std::string_view disk) const;
  // The loop devices that have a backing file, in natural order.
  std::vector<LoopDevice> LoopDevices() const;
  // The kernel name of a block device by its number ("259:1" -> "nvme0n1p1"); empty when
  // sysfs names none.
  std::string BlockNameOf(std::string_view devNumber) const;

 private:
  std::filesystem::path Block(std::string_view name) const { return root_ / "block" / std::string(name); }
  // The controller that serves a disk: its parent, or for a namespace of the kernel's
  // native multipath one of its subsystem with a path to it.
  std::string ControllerOf(std::string_view disk, const std::filesystem::path& deviceLink) const;

  std::filesystem::path root_;
};

}  // namespace vorlane::platform::linux_backend
