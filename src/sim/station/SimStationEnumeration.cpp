// The enumeration requests of the device backend: what the system's device manager would
// list of the station as it stands now.

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "sim/station/SimStationInternals.h"

namespace vorlane::sim {

// Answers the system's listing requests from the station's present state. Each listing opens a
// Request, returns early if BeginListing says no, and otherwise notes what it found and calls
// Finish. Presence takes two flags per device in one pass under stateMutex_, in devices_ order, so
// a flag's index is also the index that topology_ is asked with. Disks and PCI devices go by the
// reached flag, the USB tree by the connected one.
void SimStation::Presence(std::vector<bool>& reached, std::vector<bool>& connected) const {
  std::lock_guard lock(stateMutex_);
  reached.clear();
  connected.clear();
  for (const auto& d : devices_) {
    reached.push_back(PresentLocked(d.get()));
    connected.push_back(!d->dropped);
  }
}

std::optional<std::vector<platform::DiskInterfaceInfo>> SimStation::DiskInterfaces() {
  Request r(SimRequest::DiskInterfaces);
  // Failure is nullopt, so a caller can tell it from an empty list.
  if (!BeginListing(r)) return std::nullopt;
  std::vector<bool> reached, connected;
  Presence(reached, connected);
  std::vector<platform::DiskInterfaceInfo> interfaces;
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (reached[i])
      if (auto disk = topology_->DiskInterface(i)) interfaces.push_back(std::move(*disk));
  // Every entry needs a disk number, since it is dereferenced here and in the note. Entries with
  // equal numbers keep their devices_ order.
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const auto& a, const auto& b) { return *a.diskNumber < *b.diskNumber; });
  r.event.note = platform::Format("%zu disk interface%s", interfaces.size(), interfaces.size() == 1 ? "" : "s");
  // Disks 0 and 2 give "2 disk interfaces: 0, 2"; with no disk the note ends after the count.
  for (std::size_t i = 0; i < interfaces.size(); ++i)
    r.event.note += platform::Format("%s%u", i == 0 ? ": " : ", ", *interfaces[i].diskNumber);
  Finish(r, IoStatus::Success());
  return interfaces;
}

std::vector<platform::PciDeviceInfo> SimStation::PciDevices() {
  Request r(SimRequest::PciDevices);
  if (!BeginListing(r)) return {};
  std::vector<bool> reached, connected;
  Presence(reached, connected);
  auto devices = topology_->PciDevices([&](std::size_t i) { return reached[i]; });
  const auto nvme = std::count_if(devices.begin(), devices.end(), [](const auto& d) {
    return d.vendorId == kNvmePciVendorId && d.deviceId == kNvmePciDeviceId;
  });
  r.event.note = platform::Format("%zu PCI devices, %zu NVMe controller%s", devices.size(),
                                  static_cast<std::size_t>(nvme), nvme == 1 ? "" : "s");
  Finish(r, IoStatus::Success());
  return devices;
}

std::vector<platform::UsbHostControllerInfo> SimStation::UsbHostControllers() {
  Request r(SimRequest::UsbHostControllers);
  // Failure here returns a vector built from description_.usbControllers alone, without looking at
  // the devices.
  if (!BeginListing(r)) return std::vector<platform::UsbHostControllerInfo>(description_.usbControllers);
  std::vector<bool> reached, connected;
  Presence(reached, connected);
  // Goes by connected: a device that is not dropped stays in the tree even while PresentLocked is
  // false for it.
  auto controllers = topology_->UsbTree([&](std::size_t i) { return connected[i]; });
  std::size_t devices = 0;
  for (std::size_t i = 0; i < connected.size(); ++i) devices += connected[i] && topology_->DevicePlace(i) ? 1 : 0;
  r.event.note = platform::Format("%zu controller%s, %zu hub%s, %zu USB device%s", controllers.size(),
                                  controllers.size() == 1 ? "" : "s", description_.hubs.size(),
                                  description_.hubs.size() == 1 ? "" : "s", devices, devices == 1 ? "" : "s");
  Finish(r, IoStatus::Success());
  return controllers;
}

bool SimStation::RescanDeviceTree() {
  Request r(SimRequest::RescanDeviceTree);
  if (!BeginListing(r)) return false;
  // Nothing is rebuilt here, because the listings above work out their answer at each call.
  r.event.note = "device tree enumerated again";
  Finish(r, IoStatus::Success());
  return true;
}

}  // namespace vorlane::sim
