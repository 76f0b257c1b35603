#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace vorlane::app {

// Keeps a second station off a station folder for as long as it lives: two stations on
// one folder would write the same reports, logs and settings. The lock is an exclusive
// flock on "Vorlane.lock" in the folder, so the system releases it when the process
// ends however it ends; the file itself stays and is harmless.
class StationLock {
 public:
  // Nothing, and the reason naming the folder, when another process holds the lock or
  // the lock file cannot be made.
  static std::unique_ptr<StationLock> Acquire(const std::filesystem::path& stationFolder, std::string* error);
  ~StationLock();
  StationLock(const StationLock&) = delete;
  StationLock& operator=(const StationLock&) = delete;

 private:
  explicit StationLock(int fd) : fd_(fd) {}
  int fd_;
};

inline constexpr const char* kStationLockFileName = "Vorlane.lock";

}  // namespace vorlane::app
