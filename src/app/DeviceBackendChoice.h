#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/device/DeviceBackend.h"
#include "platform/device/DiskPartitioner.h"
#include "platform/DriverService.h"
#include "platform/Process.h"

namespace vorlane::app {

// Which backend the station talks to is a deliberate choice of the station folder, never
// a guess: "Platform.ini" [DEVICES] "Backend" is "simulated" (the station described by
// [DEVICES] "Station", default "Station.sim.ini", relative to the program folder),
// "linux" (the kernel's devices) or "none" (no devices, the default). The environment
// variable VORLANE_DEVICE_BACKEND overrides the key for one process.
// A simulated station whose description cannot be read leaves the station with no
// devices and says why; it never falls back to real hardware, nor the other way round.
struct DeviceBackendChoice {
  std::unique_ptr<platform::DeviceBackend> backend;  // never null
  // A simulated station also stands in for the system's driver services and for the
  // helper programs it starts; both belong to the backend. Null for real systems.
  platform::DriverServiceManager* driverServices = nullptr;
  platform::ProcessLauncher* programs = nullptr;
  // The partitioner that formats finished drives on this backend (never null): the
  // simulated station's own model, the Linux tools on the Linux devices, or none.
  platform::DiskPartitioner* partitioner = nullptr;
  std::unique_ptr<platform::DiskPartitioner> ownedPartitioner;  // when the backend does not own it
  std::string summary;                               // for the debug log
  std::string error;                                 // empty when the choice worked
  // "Platform.ini" is there but cannot be read (a folder of that name, no permission);
  // error says why. Its keys are read throughout the run, so the station does not start
  // then. A missing file is no problem: every key is at its default.
  bool settingsUnreadable = false;
};

// A Platform.ini that cannot be read (also one that throws while read) leaves no
// devices with the reason in error.
DeviceBackendChoice ChooseDeviceBackend(const std::filesystem::path& programFolder);

}  // namespace vorlane::app
