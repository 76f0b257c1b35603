#include "platform/DriverService.h"

#include <atomic>

namespace vorlane::platform {
namespace {

std::atomic<DriverServiceManager*>& Installed() {
  static std::atomic<DriverServiceManager*> manager{nullptr};
  return manager;
}

LinuxDriverServiceManager& DefaultManager() {
  static LinuxDriverServiceManager manager;
  return manager;
}

}  // namespace

DriverServiceManager& CurrentDriverServiceManager() {
  DriverServiceManager* m = Installed().load();
  return m != nullptr ? *m : DefaultManager();
}

DriverServiceManager* SetDriverServiceManager(DriverServiceManager* manager) { return Installed().exchange(manager); }

}  // namespace vorlane::platform
