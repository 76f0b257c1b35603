/*
 * Ties an exclusive lock on a file in the station folder to one open descriptor. Acquire opens the
 * file, tries the lock without waiting and wraps the descriptor in a StationLock, whose destructor
 * closes it and so gives up the lock.
 */
#include "app/StationLock.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vorlane::app {

std::unique_ptr<StationLock> StationLock::Acquire(const std::filesystem::path& stationFolder, std::string* error) {
  const std::filesystem::path file = stationFolder / kStationLockFileName;
  auto refuse = [&](const std::string& reason) -> std::unique_ptr<StationLock> {
    if (error != nullptr) *error = reason;
    return nullptr;
  };
  // Close-on-exec: a helper program the station starts must not keep the folder locked
  // after the station has ended.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    return refuse("Cannot lock the station folder " + stationFolder.string() + ": " + file.string() + ": " +
                  std::error_code(errno, std::generic_category()).message());
  }
  int rc = 0;
  // LOCK_NB makes a lock held elsewhere fail at once; only a call interrupted by a signal is
  // repeated.
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Kept before close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return refuse("Another station is running on the station folder " + stationFolder.string() + " (it holds " +
                    file.string() + ")");
    }
    return refuse("Cannot lock the station folder " + stationFolder.string() + ": " + file.string() + ": " +
                  std::error_code(err, std::generic_category()).message());
  }
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<StationLock>(new StationLock(fd));
}

StationLock::~StationLock() { ::close(fd_); }

}  // namespace vorlane::app
