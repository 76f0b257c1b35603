/*
 * Picks the device backend from Platform.ini and the environment, together with the partitioner
 * that goes with it. Choose decides and may throw; ChooseDeviceBackend wraps it and turns
 * exceptions into an error text. The failure paths end in NoDevices, so a returned choice has both
 * a backend and a partitioner.
 */
#include "app/DeviceBackendChoice.h"

#include <cstdlib>
#include <exception>

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/linux/LinuxDeviceBackend.h"
#include "platform/linux/LinuxDiskPartitioner.h"
#include "sim/station/SimStation.h"

namespace vorlane::app {

namespace {

// Leaves error and settingsUnreadable alone, so callers can set them before falling back to this.
void NoDevices(DeviceBackendChoice& choice) {
  choice.backend = std::make_unique<platform::NullDeviceBackend>();
  choice.ownedPartitioner = std::make_unique<platform::NullDiskPartitioner>();
  choice.partitioner = choice.ownedPartitioner.get();
  choice.summary = "no devices";
}

constexpr const char* kValidBackends = "\"simulated\", \"linux\" or \"none\"";

// The choice itself; a settings file that cannot be read throws.
DeviceBackendChoice Choose(const std::filesystem::path& programFolder) {
  const std::filesystem::path settingsFile = platform::JoinPath(programFolder, "Platform.ini");
  platform::IniFile settings(settingsFile);
  std::string kind = settings.ReadString("DEVICES", "Backend", "none");
  std::string source = settingsFile.string() + " [DEVICES] Backend";
  // Overrides the kind only; the "Station" key still comes from the settings file. The source
  // changes along with it, so that an unknown word is reported against the place it came from.
  if (const char* env = std::getenv("VORLANE_DEVICE_BACKEND"); env != nullptr && *env != '\0') {
    kind = env;
    source = "VORLANE_DEVICE_BACKEND";
  }

  DeviceBackendChoice choice;
  if (platform::EqualsIgnoreCase(kind, "simulated")) {
    const std::string name = settings.ReadString("DEVICES", "Station", "Station.sim.ini");
    if (platform::TrimBlanks(name).empty()) {
      choice.error = settingsFile.string() + " [DEVICES] Station is empty: it must name the station description";
    } else {
      std::filesystem::path file = name;
      if (file.is_relative()) file = platform::ResolvePathIgnoreCase(programFolder, name);
      std::string error;
      if (auto station = sim::SimStation::FromDescriptionFile(file, &error)) {
        // These pointers lead into the station object. Moving station into backend hands over
        // ownership but leaves the object where it is, so they stay valid as long as backend keeps
        // it.
        choice.driverServices = &station->DriverServices();
        choice.programs = &station->Programs();
        choice.partitioner = &station->Partitioner();
        choice.backend = std::move(station);
        choice.summary = "simulated station " + file.string();
        return choice;
      }
      choice.error = error.empty() ? "Cannot read the simulated station " + file.string() : error;
    }
  } else if (platform::EqualsIgnoreCase(kind, "linux")) {
    auto kernelDevices = std::make_unique<platform::LinuxDeviceBackend>();
    // The partitioner works on the backend object itself, so it is built while kernelDevices still
    // points to it, before the move.
    choice.ownedPartitioner = std::make_unique<platform::LinuxDiskPartitioner>(*kernelDevices);
    choice.partitioner = choice.ownedPartitioner.get();
    choice.backend = std::move(kernelDevices);
    choice.summary = "Linux devices";
    return choice;
  } else if (!platform::EqualsIgnoreCase(kind, "none")) {
    choice.error = "Unknown device backend \"" + kind + "\" in " + source + "; valid are " + kValidBackends;
  }
  NoDevices(choice);
  return choice;
}

}  // namespace

DeviceBackendChoice ChooseDeviceBackend(const std::filesystem::path& programFolder) {
  DeviceBackendChoice choice;
  try {
    return Choose(programFolder);
  } catch (const platform::IniFileError& e) {
    choice.error = e.what();
    // Only this kind of failure marks the settings as unreadable; the general handler below just
    // gives a reason.
    choice.settingsUnreadable = true;
  } catch (const std::exception& e) {
    choice.error = "Unable to read " + platform::JoinPath(programFolder, "Platform.ini").string() + " (" + e.what() + ")";
  }
  NoDevices(choice);
  return choice;
}

}  // namespace vorlane::app
