#pragma once

// Whether the system itself is using a disk: a mounted file system on it or on one of
// its partitions, swap on it, a RAID, device-mapper or LVM device built on it (holders in
// sysfs), or the running system's root. Such a disk is never written, whatever the caller
// asks. The tables are given as text (the contents of /proc/self/mountinfo,
// /proc/self/mounts and /proc/swaps) so the rules are tested against captured text.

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

// The three tables; nothing where one could not be read.
struct SystemTables {
  std::optional<std::string> mountInfo;
  std::optional<std::string> mounts;
  std::optional<std::string> swaps;
};

// Why the disk of these nodes must not be written, as a sentence for the debug log and
// the station's messages, or empty when none of them is in use:
//   "vda holds the running system (/ is mounted from it)"
//   "sda1 is mounted on /home"
//   "sda2 is in use as swap"
//   "sda3 is part of dm-0 (RAID, device-mapper or LVM)"
// A mount matches a node by its device number (mountinfo) or by its source, and a swap
// entry by its name; sources and swap names are turned into kernel names by
// `kernelNameOf` ("/dev/disk/by-uuid/..." -> "sda1"; an empty answer matches nothing).
// When a table cannot be read, nothing can be ruled out: the disk counts as in use.
std::string FindDiskUse(std::span<const BlockNode> nodes, const SystemTables& tables,
                        const std::function<std::string(std::string_view path)>& kernelNameOf);

}  // namespace vorlane::platform::linux_backend
