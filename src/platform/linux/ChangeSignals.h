#pragma once

// Tells the Linux backend when the facts behind its in-use check may have changed, so that
// it reads them again only then instead of on every open. The kernel signals both kinds:
//   the tables   poll() on an open /proc/<pid>/mountinfo or /proc/swaps reports POLLPRI
//                (with POLLERR) once the mount table of that process's mount namespace,
//                or the swap areas, changed since the last poll of that descriptor;
//   the devices  every block device, partition, loop binding, device-mapper or RAID
//                holder and NVMe controller that comes, goes or changes sends a uevent
//                on the kernel's uevent netlink group.
// A signal that cannot be had (a captured tree that is no /proc or /sys, a table that
// cannot be opened, a container whose network namespace gets no uevents, a socket that
// overflowed) reports its facts as changed at every call: the backend then reads them
// every time, as it would without this class. The descriptors are opened before the
// first facts are read, so no change between the two is missed.

#include <filesystem>
#include <vector>

namespace vorlane::platform::linux_backend {

struct FactChanges {
  bool tables = true;   // mount tables, swap areas, the running system's files
  bool devices = true;  // block devices, partitions, holders, loop bindings, controllers
};

class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // What changed since the last call (everything at the first); takes the signals.
  virtual FactChanges Take() = 0;
};

// The kernel's signals for the tables under `procRoot` (self/mountinfo, 1/mountinfo and
// swaps) and, when `sysRoot` is a sysfs, for the devices.
class KernelChangeSignals final : public ChangeSource {
 public:
  KernelChangeSignals(const std::filesystem::path& procRoot, const std::filesystem::path& sysRoot);
  ~KernelChangeSignals() override;
  KernelChangeSignals(const KernelChangeSignals&) = delete;
  KernelChangeSignals& operator=(const KernelChangeSignals&) = delete;

  FactChanges Take() override;

  // Whether each kind has a working signal (for the benchmark's and tests' report).
  bool WatchesTables() const { return tablesWatched_; }
  bool WatchesDevices() const { return uevents_ >= 0; }

 private:
  std::vector<int> tables_;  // pollable descriptors of the tables
  bool tablesWatched_ = false;
  int uevents_ = -1;
  bool first_ = true;
};

}  // namespace vorlane::platform::linux_backend
