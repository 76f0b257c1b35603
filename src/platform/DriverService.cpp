/*
 * Reads and replaces the process-wide driver service manager through one shared ProcessService
 * type, so what the setter installs the getter returns.
 */
#include "platform/DriverService.h"

namespace vorlane::platform {
namespace {

using InstalledManager = ProcessService<DriverServiceManager, LinuxDriverServiceManager>;

}  // namespace

DriverServiceManager& CurrentDriverServiceManager() { return InstalledManager::Current(); }

DriverServiceManager* SetDriverServiceManager(DriverServiceManager* manager) {
  return InstalledManager::Install(manager);
}

}  // namespace vorlane::platform
