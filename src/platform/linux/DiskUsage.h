#pragma once

// Whether the system itself is using a disk: a mounted file system on it or on one of
// its partitions, swap on it, a loop device over it, a RAID, device-mapper or LVM device
// built on it (holders in sysfs), the file systems of the running system, or a claim that makes the kernel refuse
// an exclusive open. Such a disk is never written, whatever the caller asks. The tables
// are given as text (the contents of /proc/self/mountinfo, /proc/self/mounts, /proc/swaps
// and /proc/1/mountinfo) and the other facts as values or function objects, so the rules
// are tested against captured text and simulated kernels.
//
// A chroot or a container shows only its own mounts in /proc/self: the host's root mount
// is missing there, and the tables alone would call the disk of the running system free.
// The device numbers of the running system's own files, the holders in sysfs and the
// kernel's exclusive claims hold in any mount namespace, so they decide as well.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform::linux_backend {

// One block device of a disk: the whole disk or a partition.
struct BlockNode {
  std::string name;                  // "sda", "sda1"
  std::string devNumber;             // "8:1"
  std::vector<std::string> holders;  // sysfs holders: "dm-0", "md127"
  // Its holders, or for the whole disk its partitions, could not be listed: nothing
  // about the disk can be ruled out.
  bool unreadable = false;
};

struct MountEntry {
  std::string devNumber;   // "major:minor" of the mounted file system (mountinfo only)
  std::string source;      // "/dev/sda1", "/dev/mapper/vg-root", "tmpfs"
  std::string mountPoint;  // "/"
};

// The fields of the kernel's tables, with the octal escapes (\040 for a blank) undone.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
std::vector<MountEntry> ParseMounts(std::string_view text);
// The Filename column of /proc/swaps (devices and swap files).
std::vector<std::string> ParseSwaps(std::string_view text);

// A loop device and the file behind it (<sys>/block/loopN/loop/backing_file). A loop
// device over a disk or a partition claims nothing in the kernel and shows in no mount
// table as that disk (a file system mounted through it names the loop device), so only
// this link tells that the disk is in use.
struct LoopDevice {
  std::string name;         // "loop0"
  std::string backingFile;  // "/dev/nvme0n1p1"
};

// The tables; nothing where one could not be read.
struct SystemTables {
  std::optional<std::string> mountInfo;
  std::optional<std::string> mounts;
  std::optional<std::string> swaps;
  // The mounts of the first process, which include the host's when the station runs in a
  // chroot. Only root may read it in most containers, so an unreadable one is skipped:
  // the facts below still speak for every disk.
  std::optional<std::string> initMountInfo;
  // The loop devices that have a backing file (sysfs, not a table of /proc).
  std::vector<LoopDevice> loops;
};

// A file system that the running system lives on, by the device number (st_dev) under
// it: what a chroot or a container cannot hide.
struct SystemFile {
  std::string what;       // "/", "the program", "the station folder"
  std::string devNumber;  // "254:2"; empty when it could not be found out
};

// The device numbers under "/", the program's executable (/proc/self/exe) and the station
// folder (ProgramFolder). An overlay or a network file system has a device number that
// names no block device; it then rules nothing in or out.
std::vector<SystemFile> RunningSystemFiles();

// Opens the /dev node of a block device read-only, without waiting and exclusively, and
// closes it again: 0, or -errno. The kernel refuses it with EBUSY while a file system, a
// swap area, a RAID, device-mapper or ZFS pool, or another program holds the device,
// in whatever mount namespace.
using ExclusiveOpen = std::function<int(const BlockNode& node)>;

// Why the disk of these nodes must not be written, as a sentence for the debug log and
// the station's messages, or empty when none of them is in use:
//   "vda holds the running system (/ is mounted from it)"
//   "sda1 is mounted on /home"
//   "sda2 is in use as swap"
//   "sda1 backs loop0 (a loop device)"
//   "vda2 holds the running system (the station folder is on it)"
//   "sda3 is part of dm-0 (RAID, device-mapper or LVM)"
//   "sda1 is in use (the kernel refuses to open it exclusively)"
// A mount matches a node by its device number (mountinfo) or by its source, a swap entry
// and a loop device's backing file by its name; sources, swap names and backing files are
// turned into kernel names by `kernelNameOf` ("/dev/disk/by-uuid/..." -> "sda1"; an empty
// answer matches nothing).
// A system file matches a node by its device number.
// The evidence of use is weighed first; then what cannot be ruled out counts as use: an
// unreadable table of this process, a system file whose device is unknown, a node whose
// sysfs facts are unreadable, and last an exclusive open of each node (whole disk and
// partitions: the kernel lets the whole disk open exclusively while only a partition is
// claimed) that fails for any reason, EPERM and EACCES as well as EBUSY.
// `openExclusively` is called only when nothing else has decided, so a disk in use by
// the tables' word is never opened at all.
std::string FindDiskUse(std::span<const BlockNode> nodes, const SystemTables& tables,
                        std::span<const SystemFile> systemFiles,
                        const std::function<std::string(std::string_view path)>& kernelNameOf,
                        const ExclusiveOpen& openExclusively);

}  // namespace vorlane::platform::linux_backend
