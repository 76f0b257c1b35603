#pragma once

// Kernel-driver services: the station installs the PCIe switch's driver as a service,
// starts it, reads its start type, stops it and deletes it again (device/SwitchDriver.h).
// The station needs five calls of a service manager; each platform answers them its own
// way:
//   - Linux has no such driver, so the Linux manager creates nothing: Create fails with
//     kErrorNotSupported, and every call on a name fails with kErrorServiceDoesNotExist,
//     because no service of that name can exist. The station then takes its
//     failure path (the install fails, the tester boards are forgotten).
//   - The simulated station brings its own manager (sim/SimStation.h), which knows the
//     station's own switch driver.
//
// Results are IoStatus values in the Windows error numbering, as for the device backend. Calls are synchronous; a manager is safe for several threads at once.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/ProcessService.h"
#include "platform/device/DeviceBackend.h"

namespace vorlane::platform {

// Service error codes (Windows numbering, as every IoStatus).
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorBadExeFormat = 193;
inline constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorServiceCannotAcceptControl = 1061;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
inline constexpr std::uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr std::uint32_t kErrorServiceExists = 1073;

// When the system loads the driver by itself.
enum class ServiceStartType : std::uint32_t {
  Boot = 0,
  System = 1,
  Automatic = 2,
  Demand = 3,  // only when a program starts it
  Disabled = 4,
};

class DriverServiceManager {
 public:
  virtual ~DriverServiceManager() = default;

  // Registers a kernel-driver service: the name serves as service and display name, the
  // binary is the driver file, errors at load are reported normally, and there is no
  // load-order group, tag, dependency, account or password. kErrorServiceExists when a
  // service of that name is registered.
  virtual IoStatus Create(std::string_view name, const std::filesystem::path& binaryPath,
                          ServiceStartType startType) = 0;
  // Starts it without arguments; kErrorServiceAlreadyRunning when it runs already (the
  // caller decides whether that counts as success).
  virtual IoStatus Start(std::string_view name) = 0;
  // Its configured start type.
  virtual IoStatus QueryStartType(std::string_view name, ServiceStartType& startType) = 0;
  // Sends the stop control; ok when the service accepted it (kErrorServiceNotActive when
  // it was not running).
  virtual IoStatus Stop(std::string_view name) = 0;
  // Marks the service for deletion; it is gone once it no longer runs.
  virtual IoStatus Delete(std::string_view name) = 0;
};

// The manager of a Linux system: no kernel-driver services exist here.
class LinuxDriverServiceManager final : public DriverServiceManager {
 public:
  IoStatus Create(std::string_view, const std::filesystem::path&, ServiceStartType) override {
    return IoStatus::Failure(kErrorNotSupported);
  }
  IoStatus Start(std::string_view) override { return NoSuchService(); }
  IoStatus QueryStartType(std::string_view, ServiceStartType&) override { return NoSuchService(); }
  IoStatus Stop(std::string_view) override { return NoSuchService(); }
  IoStatus Delete(std::string_view) override { return NoSuchService(); }

 private:
  static IoStatus NoSuchService() { return IoStatus::Failure(kErrorServiceDoesNotExist); }
};

// The manager in force for the process: the Linux one unless another was installed.
DriverServiceManager& CurrentDriverServiceManager();
// Installs a manager; nullptr restores the Linux one. Returns the previous one.
DriverServiceManager* SetDriverServiceManager(DriverServiceManager* manager);

using ScopedDriverServiceManager = ScopedService<DriverServiceManager, SetDriverServiceManager>;

}  // namespace vorlane::platform
