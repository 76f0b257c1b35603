#include "app/DeviceBackendChoice.h"

#include <cstdlib>

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/linux/LinuxDeviceBackend.h"
#include "sim/station/SimStation.h"

namespace vorlane::app {

DeviceBackendChoice ChooseDeviceBackend(const std::filesystem::path& programFolder) {
  platform::IniFile settings(platform::JoinPath(programFolder, "Platform.ini"));
  std::string kind = settings.ReadString("DEVICES", "Backend", "none");
  if (const char* env = std::getenv("VORLANE_DEVICE_BACKEND"); env != nullptr && *env != '\0') kind = env;

  DeviceBackendChoice choice;
  if (platform::EqualsIgnoreCase(kind, "simulated")) {
    std::filesystem::path file = settings.ReadString("DEVICES", "Station", "Station.sim.ini");
    if (file.is_relative()) file = platform::ResolvePathIgnoreCase(programFolder, file.string());
    std::string error;
    if (auto station = sim::SimStation::FromDescriptionFile(file, &error)) {
      choice.driverServices = &station->DriverServices();
      choice.programs = &station->Programs();
      choice.backend = std::move(station);
      choice.summary = "simulated station " + file.string();
      return choice;
    }
    choice.error = error.empty() ? "Cannot read the simulated station " + file.string() : error;
  } else if (platform::EqualsIgnoreCase(kind, "linux")) {
    choice.backend = std::make_unique<platform::LinuxDeviceBackend>();
    choice.summary = "Linux devices";
    return choice;
  } else if (!platform::EqualsIgnoreCase(kind, "none")) {
    choice.error = "Unknown device backend \"" + kind + "\" in Platform.ini [DEVICES] Backend";
  }
  choice.backend = std::make_unique<platform::NullDeviceBackend>();
  choice.summary = "no devices";
  return choice;
}

}  // namespace vorlane::app
