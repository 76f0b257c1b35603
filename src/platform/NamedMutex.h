#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlane::platform {

// A process-local stand-in for the named mutexes the station creates at start-up
// ("ThreadMap", "ThreadLed", "ThreadFormat"). Looked up by name; a
// thread that owns one may take it again (each take needs its own release).
class NamedMutex {
 public:
  // Creates the mutex of that name, or returns the existing one.
  static std::shared_ptr<NamedMutex> Create(std::string_view name);
  // The existing mutex of that name, nullptr when none was created.
  static std::shared_ptr<NamedMutex> Open(std::string_view name);

  const std::string& Name() const { return name_; }
  void Lock() { mutex_.lock(); }
  // Waits up to timeoutMs of real time; false when the mutex stayed taken.
  bool TryLockFor(std::uint32_t timeoutMs);
  void Unlock() { mutex_.unlock(); }

  explicit NamedMutex(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
  std::recursive_timed_mutex mutex_;
};

// Holds a named mutex for a scope.
class NamedMutexLock {
 public:
  explicit NamedMutexLock(NamedMutex& m) : mutex_(m) { mutex_.Lock(); }
  ~NamedMutexLock() { mutex_.Unlock(); }
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;

 private:
  NamedMutex& mutex_;
};

}  // namespace vorlane::platform
