#pragma once

#include <atomic>

namespace vorlane::platform {

// The slot of a service the whole process shares (the clock, the device backend, the
// driver services, the helper programs, the message service): one may be installed,
// and without one Current gives the default, made on first use. Workers read the slot
// while the station runs, so it is atomic. Used by the service's own source file only,
// so that each slot exists once in the process.
template <typename Service, typename Default>
class ProcessService {
 public:
  static Service& Current() {
    Service* installed = Slot().load();
    if (installed != nullptr) return *installed;
    static Default fallback;
    return fallback;
  }
  // nullptr restores the default. Returns the previous one.
  static Service* Install(Service* service) { return Slot().exchange(service); }

 private:
  static std::atomic<Service*>& Slot() {
    static std::atomic<Service*> slot{nullptr};
    return slot;
  }
};

// Installs a service while it lives (a test's, a simulated station's) and puts the
// previous one back.
template <typename Service, Service* (*Install)(Service*)>
class ScopedService {
 public:
  explicit ScopedService(Service& service) : previous_(Install(&service)) {}
  ~ScopedService() { Install(previous_); }
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;

 private:
  Service* previous_;
};

}  // namespace vorlane::platform
