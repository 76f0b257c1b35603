#pragma once

// Partitioning and formatting on Linux with the Debian tools (scripts/setup.sh installs
// them): wipefs (util-linux), parted, mkfs.vfat (dosfstools), mkfs.ntfs (ntfs-3g) and
// mkfs.exfat (exfatprogs). Each is started by its absolute path with its arguments as a
// list, never through a shell, through the platform's process launcher, and given a time
// limit; one that does not end in time is ended (SIGTERM, SIGKILL after a grace) and
// reaped, and the format fails saying that the disk is possibly half-formatted.
//
// One format, in this order (the debug log says what happens, "[Format] Port%u: ..."):
//   1. The file-system code must be 0, 1 or 2.
//   2. The disk is found again by its identity among the whole disks sysfs lists now
//      (serial and parent location as the Linux device backend reports them: the same
//      sysfs reads). A request without a serial, or an identity found nowhere or more than
//      once, is refused: the number the scan gave may name another disk by now.
//   3. The device backend's own in-use check (LinuxDeviceBackend::DiskInUseReason, given
//      the disk found, not its number) must find the disk free: no mounted file system,
//      swap, RAID/device-mapper/LVM member or running system on it or (NVMe) on any
//      namespace of its subsystem, and no exclusive claim. Then /dev/<disk> must be that
//      block device (or, in captured trees for tests, a plain file).
//   Steps 2 and 3 are made again right before each tool of steps 4, 5 and 8 runs, and the
//   disk must then be the same kernel device (name and device number) as at the first
//   look. The tools get the disk by its /dev/disk/by-id link that names its serial where
//   udev made one, else by its node; its partitions by their nodes.
//   4. wipefs --all on each old partition, then on the disk: old file-system and
//      partition-table signatures go, the backup GPT at the disk's end with them.
//   5. parted --script <disk> mklabel msdos mkpart primary <fat32|ntfs> 1MiB <end>: an MBR
//      with one primary partition from 1 MiB to the end of the disk, or to the last sector
//      an MBR entry can address (end "4294967295s") on larger disks. parted's type "ntfs"
//      gives the partition type 07h, which exFAT volumes carry as well.
//   6. The partition appears in sysfs and under /dev (waited for, with a time limit).
//   7. Steps 2 and 3 again: nothing may have mounted the new partition meanwhile.
//   8. mkfs.vfat -F 32 <part>, mkfs.ntfs --quick <part> or mkfs.exfat <part>.
// Drive letters have no meaning here: a letter in the request is not assigned and the
// debug log says so.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/device/DiskPartitioner.h"
#include "platform/linux/LinuxDeviceBackend.h"
#include "platform/linux/SysfsTopology.h"

namespace vorlane::platform {

struct LinuxFormatTools {
  std::filesystem::path wipefs;
  std::filesystem::path parted;
  std::filesystem::path mkfsVfat;
  std::filesystem::path mkfsNtfs;
  std::filesystem::path mkfsExfat;
  // Each tool's time limit; quick formats of large drives take seconds, the margin is for
  // slow USB bridges.
  std::uint32_t toolLimitMs = 300000;
  // How long a tool past its limit has between SIGTERM and SIGKILL.
  std::uint32_t toolGraceMs = 5000;
  // How long the new partition may take to appear under /sys and /dev.
  std::uint32_t partitionWaitMs = 15000;

  // The tools where Debian installs them: for each, the first of /usr/sbin and /sbin that
  // holds it (the /usr/sbin one when neither does, so that the refusal names it).
  static LinuxFormatTools Installed();
};

// One tool run: the program, its arguments, and the Debian package that brings it.
struct FormatToolCall {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::string package;
  bool operator==(const FormatToolCall&) const = default;
};

// The calls that clear a disk and partition it (steps 4 and 5). `partitions` are the old
// partitions' nodes; `logicalSectors` the disk's size in its logical sectors.
std::vector<FormatToolCall> PartitionCalls(const LinuxFormatTools& tools, const std::filesystem::path& disk,
                                           const std::vector<std::filesystem::path>& partitions,
                                           std::uint32_t fileSystem, std::uint64_t logicalSectors);
// The call that makes the file system (step 8); nothing for a code other than 0, 1, 2.
std::optional<FormatToolCall> FileSystemCall(const LinuxFormatTools& tools, const std::filesystem::path& partition,
                                             std::uint32_t fileSystem);

class LinuxDiskPartitioner final : public DiskPartitioner {
 public:
  // `backend` answers the in-use question and must look at the same trees (its sysfs and
  // /dev roots are these); `launcher` starts the tools (the one in force when null).
  explicit LinuxDiskPartitioner(LinuxDeviceBackend& backend, std::filesystem::path sysRoot = "/sys",
                                std::filesystem::path devRoot = "/dev",
                                LinuxFormatTools tools = LinuxFormatTools::Installed(),
                                ProcessLauncher* launcher = nullptr);

  std::string Name() const override { return "linux"; }
  bool UsesDriveLetters() const override { return false; }
  std::uint32_t LogicalDrives() override { return 0; }
  FormatResult Format(const FormatRequest& request) override;
  // From sysfs: serial and model as the backend's descriptor gives them, the location of
  // the disk interface's parent, StablePathOf (DeviceTree.h).
  std::optional<DiskIdentity> IdentifyDisk(std::uint32_t driveNumber, std::string* error = nullptr) override;

 private:
  struct Target {
    std::uint32_t number = 0;
    linux_backend::DiskInfo disk;
  };
  // Steps 2 and 3: the free disk with that identity, or why there is none.
  std::optional<Target> FindFreeDisk(const DiskIdentity& wanted, std::string& problem);
  // Steps 2 and 3 again right before a tool: the disk must be the one found first.
  bool StillTheDisk(const DiskIdentity& wanted, const Target& first, std::string& problem);
  // The node under /dev of a block device: that device, or a plain file of a captured tree.
  bool NodeIs(const std::filesystem::path& node, const std::string& devNumber) const;
  // What the tools are given for the whole disk: a link of <dev>/disk/by-id that names
  // the disk's serial and leads to its node (udev's), so that what a tool opens is bound
  // to the disk's identity rather than to a kernel name another disk may take; the node
  // itself where there is none.
  std::filesystem::path DiskNode(const linux_backend::DiskInfo& disk) const;
  // Step 6: the node of the disk's first partition once it is there.
  std::optional<std::filesystem::path> WaitForPartition(const std::string& disk);
  // Runs one tool on `disk`; the reason when it did not run to a good end.
  std::string Run(const FormatToolCall& call, const std::string& disk);

  LinuxDeviceBackend& backend_;
  linux_backend::SysfsTopology sysfs_;
  std::filesystem::path devRoot_;
  LinuxFormatTools tools_;
  ProcessLauncher* launcher_;
};

}  // namespace vorlane::platform
