#include "platform/linux/ChangeSignals.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "platform/linux/SysfsTopology.h"

namespace vorlane::platform::linux_backend {
namespace fs = std::filesystem;
namespace {

constexpr unsigned kUeventGroup = 1;  // the kernel's own uevents (udev re-sends on group 2)

bool OnFileSystem(int fd, long magic) {
  struct statfs st {};
  return ::fstatfs(fd, &st) == 0 && static_cast<long>(st.f_type) == magic;
}

// A process in a user namespace of its own gets no uevents of the kernel: there the
// device facts have no signal. The initial namespace maps every id onto itself.
bool InInitialUserNamespace() {
  const auto map = ReadTextFile("/proc/self/uid_map");
  if (!map) return false;
  std::string fields;
  bool blank = true;
  for (const char c : *map) {
    const bool isBlank = c == ' ' || c == '\t' || c == '\n';
    if (isBlank && !blank) fields.push_back(' ');
    if (!isBlank) fields.push_back(c);
    blank = isBlank;
  }
  if (!fields.empty() && fields.back() == ' ') fields.pop_back();
  return fields == "0 0 4294967295";
}

int OpenUevents(const fs::path& sysRoot) {
  const int dir = ::open(sysRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const bool sysfs = OnFileSystem(dir, SYSFS_MAGIC);
  ::close(dir);
  if (!sysfs || !InInitialUserNamespace()) return -1;
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kUeventGroup;
  const int size = 1 << 20;  // room for a burst (a partition table re-read, a rescan)
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

KernelChangeSignals::KernelChangeSignals(const fs::path& procRoot, const fs::path& sysRoot) {
  // This process's mount table and the swap areas must be watched; the first process's
  // table is watched where it can be read at all (it cannot in most containers, and is
  // then left out of the facts too).
  tablesWatched_ = true;
  const std::pair<fs::path, bool> tables[] = {
      {procRoot / "self" / "mountinfo", true}, {procRoot / "swaps", true}, {procRoot / "1" / "mountinfo", false}};
  for (const auto& [path, needed] : tables) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && OnFileSystem(fd, PROC_SUPER_MAGIC)) {
      tables_.push_back(fd);
      continue;
    }
    if (fd >= 0) ::close(fd);
    if (needed) tablesWatched_ = false;
  }
  uevents_ = OpenUevents(sysRoot);
}

KernelChangeSignals::~KernelChangeSignals() {
  for (const int fd : tables_) ::close(fd);
  if (uevents_ >= 0) ::close(uevents_);
}

FactChanges KernelChangeSignals::Take() {
  FactChanges changes{false, false};
  if (first_ || !tablesWatched_) changes.tables = true;
  // Every descriptor is polled, so that each one's signal is taken now.
  std::vector<pollfd> fds;
  for (const int fd : tables_) fds.push_back({fd, POLLPRI, 0});
  if (!fds.empty()) {
    const int ready = ::poll(fds.data(), fds.size(), 0);
    if (ready < 0) changes.tables = true;
    for (const pollfd& p : fds)
      if ((p.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0) changes.tables = true;
  }

  if (uevents_ < 0 || first_) changes.devices = true;
  if (uevents_ >= 0) {
    std::array<char, 8192> message;
    while (true) {
      const ssize_t n = ::recv(uevents_, message.data(), message.size(), MSG_DONTWAIT);
      if (n > 0) {
        changes.devices = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      changes.devices = true;  // ENOBUFS: events were lost, and the socket goes on
      if (n < 0 && errno == ENOBUFS) continue;
      break;
    }
  }
  first_ = false;
  return changes;
}

}  // namespace vorlane::platform::linux_backend
