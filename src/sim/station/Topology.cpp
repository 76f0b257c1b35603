/*
 * Works out where a simulated station's USB hubs, USB devices and PCI functions sit, and turns
 * that into the records a device enumeration would return. ResolveTopology comes first: it checks
 * the description and writes missing ports into it. A Topology is then built from the resolved
 * description, keeps its own copy, links hubs and devices into port slots by index, and numbers
 * the hubs in one walk from the root hubs. The query methods are const and read that finished
 * tree. Whether a device is connected or present is asked of the caller through a callback on each
 * query, so plugging and unplugging changes nothing here.
 */
#include "sim/station/Topology.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "platform/Text.h"
#include "sim/station/SimEvent.h"

namespace vorlane::sim {
namespace {

using platform::DeviceIdPart;
using platform::EqualsIgnoreCase;
using platform::Format;

// Stands for "a root hub" where a hub index is expected, and in Occupant::self for "not a hub". As
// the largest size_t it cannot clash with a position in station.hubs.
constexpr std::size_t kRoot = static_cast<std::size_t>(-1);
constexpr const char* kNvmeControllerDescription = "Standard NVM Express Controller";
constexpr const char* kUsbDiskParentDescription = "USB Mass Storage Device";
constexpr const char* kDiskInterfaceClass = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr std::uint16_t kHostBridgePciDeviceId = 0x0100;
constexpr std::uint16_t kUsbControllerPciDeviceId = 0x0200;
constexpr std::uint16_t kSataControllerPciDeviceId = 0x0300;

// The PC's own PCI functions, with what an error calls them.
struct StationFunction {
  std::uint32_t location;
  std::uint16_t deviceId;
  const char* description;
  std::string role;
};

// ResolveTopology's conflict check and PciDevices both take their list from here, so they agree on
// what is occupied. USB controller c sits at (20 + c) << 3: controller 1 gets 21 << 3 = 168, which
// reads as 0:21.0, with device id 0x0201.
std::vector<StationFunction> StationFunctions(std::uint32_t usbControllers) {
  std::vector<StationFunction> functions = {
      {kHostBridgePciLocation, kHostBridgePciDeviceId, "PCI standard host CPU bridge", "the station's host bridge"}};
  for (std::uint32_t c = 0; c < usbControllers; ++c)
    functions.push_back({(kFirstUsbControllerPciDevice + c) << 3,
                         static_cast<std::uint16_t>(kUsbControllerPciDeviceId + c),
                         "USB xHCI Compliant Host Controller", Format("the station's USB controller %u", c)});
  functions.push_back({kSataControllerPciLocation, kSataControllerPciDeviceId, "Standard SATA AHCI Controller",
                       "the station's SATA controller"});
  return functions;
}

// The short form, for error messages. Shifts bind tighter than masks: location 250 gives 250 >> 3
// & 0x1F = 31 and 250 & 7 = 2, so "0:31.2".
std::string PciAddressText(std::uint32_t location) {
  return Format("%u:%u.%u", location >> 16 & 0xFF, location >> 3 & 0x1F, location & 7);
}

// Of two hubs whose names differ at most in case, the first in description order is found.
std::optional<std::size_t> FindHub(const StationDescription& station, std::string_view name) {
  for (std::size_t i = 0; i < station.hubs.size(); ++i)
    if (EqualsIgnoreCase(station.hubs[i].name, name)) return i;
  return std::nullopt;
}

std::string TrimTrailing(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Hashes the text without its terminating zero. A device without a Scsi port counts as "Scsi0",
// and devices on the same port share the hash, so SATA instance ids also carry the target.
std::uint32_t AdapterHash(const DeviceDescription& d) {
  const std::string adapter = Format("Scsi%u", d.scsiPort.value_or(0));
  return Fnv1a(reinterpret_cast<const std::uint8_t*>(adapter.data()), adapter.size());
}

// "\\?\usbstor#disk&ven_...#{disk interface class}", as the system names an interface.
std::string InterfacePath(const std::string& instanceId) {
  std::string path;
  for (char c : instanceId) path.push_back(c == '\\' ? '#' : platform::ToLowerAscii(c));
  return "\\\\?\\" + path + "#" + kDiskInterfaceClass;
}

// Something that takes a port: a hub or a USB device.
struct Occupant {
  // The pointers lead into the StationDescription itself, so its hubs and devices must not be
  // added to or removed while an Occupant is in use.
  const std::string* name;
  int line;
  const std::string* hub;  // empty: a root hub
  // Without a value, controller 0 is meant; a value is refused when `hub` names an external hub.
  std::optional<std::uint32_t> controller;
  // 0 until a port is known. Writing through it fills in the description, even from a const
  // Occupant.
  std::uint32_t* port;
  std::size_t self = kRoot;      // a hub: its own index
  std::size_t hubIndex = kRoot;  // the hub it hangs on, once known
  std::uint32_t portCount = 0;   // of that hub
};

}  // namespace

std::string PciLocationText(std::uint32_t location) {
  return Format("PCI bus %u, device %u, function %u", location >> 16 & 0xFF, location >> 3 & 0x1F, location & 7);
}

// Runs in passes that build on each other: line order, parents, loops, depth, ports, PCI
// locations. It stops at the first error. Ports go straight into the station, so a failure in a
// late pass leaves those already given in place.
bool ResolveTopology(StationDescription& station, std::string& error) {
  std::vector<Occupant> occupants;
  for (std::size_t i = 0; i < station.hubs.size(); ++i) {
    UsbHubDescription& h = station.hubs[i];
    occupants.push_back({&h.name, h.line, &h.parent, h.controller, &h.parentPort, i});
  }
  for (DeviceDescription& d : station.devices)
    if (d.IsUsbDevice()) occupants.push_back({&d.name, d.line, &d.usbHub, d.usbController, &d.usbPort});
  // Hubs and devices were collected separately; sorting by line merges them into description
  // order. That order decides who gets the lowest free port and which of two clashing entries the
  // error names first.
  std::stable_sort(occupants.begin(), occupants.end(),
                   [](const Occupant& a, const Occupant& b) { return a.line < b.line; });

  auto placeName = [&](const Occupant& o) {
    return o.hubIndex == kRoot ? Format("the root hub of controller %u", o.controller.value_or(0))
                               : "[" + station.hubs[o.hubIndex].name + "]";
  };

  // The hub each hangs on.
  std::vector<std::size_t> parentOf(station.hubs.size(), kRoot);
  // Fills in hubIndex and portCount, which placeName, the port key and both port passes depend on.
  for (Occupant& o : occupants) {
    if (o.hub->empty()) {
      const std::uint32_t controller = o.controller.value_or(0);
      if (controller >= station.usbControllers) {
        error = Format("line %d: [%s] hangs on controller %u, but the station has %u USB controller%s", o.line,
                       o.name->c_str(), controller, station.usbControllers, station.usbControllers == 1 ? "" : "s");
        return false;
      }
      o.portCount = station.rootHubPorts;
    } else {
      if (o.controller) {
        error = Format("line %d: [%s] names a controller, which only what hangs on a root hub takes", o.line,
                       o.name->c_str());
        return false;
      }
      const auto hub = FindHub(station, *o.hub);
      if (!hub) {
        error = Format("line %d: [%s] hangs on USB hub %s, which is no UsbHub of this station", o.line, o.name->c_str(),
                       o.hub->c_str());
        return false;
      }
      o.hubIndex = *hub;
      o.portCount = station.hubs[*hub].ports;
    }
    // Devices are left out, since nothing can hang below them.
    if (o.self != kRoot) parentOf[o.self] = o.hubIndex;
  }

  // Hubs hang on each other as a tree, and not too deep.
  for (std::size_t i = 0; i < station.hubs.size(); ++i) {
    std::size_t above = parentOf[i];
    // Climbs from hub i until it meets a root hub or i again. The step limit is for a loop that i
    // leads into but is not part of: with 0 on 1, 1 on 2 and 2 on 1, the climb from 0 would go
    // round forever. It gives up without an error, and the turn of hub 1 then reports the loop.
    for (std::size_t steps = 0; above != kRoot && above != i && steps < station.hubs.size(); ++steps)
      above = parentOf[above];
    if (above == i) {
      error = Format("line %d: USB hub [%s] hangs below itself", station.hubs[i].line, station.hubs[i].name.c_str());
      return false;
    }
  }
  // Must follow the loop check: this climb has no step limit and ends because every chain now
  // reaches a root hub.
  for (std::size_t i = 0; i < station.hubs.size(); ++i) {
    // The hub itself counts, so one on a root hub has depth 1. With kMaxHubDepth 5, a chain of
    // five hubs passes and the sixth is refused.
    std::uint32_t depth = 1;
    for (std::size_t above = parentOf[i]; above != kRoot; above = parentOf[above]) ++depth;
    if (depth > kMaxHubDepth) {
      error = Format("line %d: USB hub [%s] hangs %u hubs deep; USB allows %u", station.hubs[i].line,
                     station.hubs[i].name.c_str(), depth, kMaxHubDepth);
      return false;
    }
  }

  // Ports: the explicit ones first, then the lowest free port in description order.
  std::map<std::tuple<std::size_t, std::uint32_t, std::uint32_t>, const std::string*> taken;
  // Ports of a root hub are told apart by controller. For an external hub the controller part is
  // fixed at 0, as its index already identifies it.
  auto key = [](const Occupant& o, std::uint32_t port) {
    return std::make_tuple(o.hubIndex, o.hubIndex == kRoot ? o.controller.value_or(0) : 0u, port);
  };
  // Explicit ports are all recorded before any is handed out; otherwise an entry without a port
  // could take one that a later line asks for.
  for (const Occupant& o : occupants) {
    if (*o.port == 0) continue;
    // Port 0 was skipped above as "not given", so the upper limit is the one left to test.
    if (*o.port > o.portCount) {
      error = Format("line %d: [%s] takes port %u of %s, which has ports 1 to %u", o.line, o.name->c_str(), *o.port,
                     placeName(o).c_str(), o.portCount);
      return false;
    }
    const auto [it, added] = taken.emplace(key(o, *o.port), o.name);
    if (!added) {
      error = Format("line %d: [%s] takes port %u of %s, as [%s] does", o.line, o.name->c_str(), *o.port,
                     placeName(o).c_str(), it->second->c_str());
      return false;
    }
  }
  for (const Occupant& o : occupants) {
    if (*o.port != 0) continue;
    // With ports 1 and 3 taken on a 4-port hub, the search stops at 2. When all four are taken it
    // runs to 5, past portCount, and the entry is refused.
    std::uint32_t port = 1;
    while (port <= o.portCount && taken.count(key(o, port)) != 0) ++port;
    if (port > o.portCount) {
      error = Format("line %d: no port of %s is left for [%s]", o.line, placeName(o).c_str(), o.name->c_str());
      return false;
    }
    *o.port = port;
    // Recorded at once, so that the next entry without a port on this hub moves on to a higher
    // one.
    taken.emplace(key(o, port), o.name);
  }

  // PCI locations.
  std::vector<std::pair<std::uint32_t, std::string>> functions;
  // Starts with the station's own functions, so a drive placed at 0:31.2, say, is refused with the
  // SATA controller named as the holder.
  for (const StationFunction& f : StationFunctions(station.usbControllers)) functions.emplace_back(f.location, f.role);
  for (const DeviceDescription& d : station.devices) {
    if (!d.IsPcieDrive() || d.pciLocation == kNoPciLocation) continue;
    for (const auto& [location, holder] : functions) {
      if (location == d.pciLocation) {
        error = Format("line %d: [%s] has PCI location %s, which %s already takes", d.line, d.name.c_str(),
                       PciAddressText(location).c_str(), holder.c_str());
        return false;
      }
    }
    // Added after its own check, so that later drives are compared with this one too.
    functions.emplace_back(d.pciLocation, "[" + d.name + "]");
  }
  return true;
}

// ---------------------------------------------------------------------------------------

Topology::Topology(const StationDescription& station)
    : station_(station),
      roots_(station.usbControllers),
      hubs_(station.hubs.size()),
      devicePlaces_(station.devices.size()) {
  // Ports must be sized before anything is attached: attach takes ports.size() as the hub's limit
  // and writes only to slots that exist.
  for (HubNode& root : roots_) root.ports.resize(station.rootHubPorts);
  for (std::size_t i = 0; i < station.hubs.size(); ++i) {
    hubs_[i].vid = station.hubs[i].vid;
    hubs_[i].pid = station.hubs[i].pid;
    hubs_[i].ports.resize(station.hubs[i].ports);
  }
  // Puts a slot on its hub, or quietly does nothing when the controller, hub name or port does not
  // exist or the port is occupied. The first to come keeps the port. `port` counts from 1, the
  // slots from 0.
  auto attach = [&](const std::string& hub, std::optional<std::uint32_t> controller, std::uint32_t port, Slot slot) {
    HubNode* node = nullptr;
    if (hub.empty()) {
      if (controller.value_or(0) < roots_.size()) node = &roots_[controller.value_or(0)];
    } else if (const auto index = FindHub(station, hub)) {
      node = &hubs_[*index];
    }
    if (node != nullptr && port >= 1 && port <= node->ports.size() && node->ports[port - 1].kind == Slot::Kind::Empty)
      node->ports[port - 1] = slot;
  };
  // Hubs go in before devices, so on a shared port the hub wins. Each hub gets at most one slot,
  // so the walk from the roots cannot meet it twice.
  for (std::size_t i = 0; i < station.hubs.size(); ++i) {
    const UsbHubDescription& h = station.hubs[i];
    attach(h.parent, h.controller, h.parentPort, {Slot::Kind::Hub, i});
  }
  for (std::size_t i = 0; i < station.devices.size(); ++i) {
    const DeviceDescription& d = station.devices[i];
    if (d.IsUsbDevice()) attach(d.usbHub, d.usbController, d.usbPort, {Slot::Kind::Device, i});
  }
  // One counter runs through all controllers. If the first has three external hubs below it, the
  // second root hub gets number 3 and the first hub below that gets 4.
  std::uint32_t counter = 0;
  for (HubNode& root : roots_) {
    root.number = counter;
    Number(root, counter, 0);
  }
}

// Numbers the hubs below `hub` in walk order and records where each device hangs.
void Topology::Number(HubNode& hub, std::uint32_t& counter, std::uint32_t depth) {
  // With hub A on port 1, hub B on a port of A, and hub C on port 3, the numbers after 0 are A =
  // 1, B = 2, C = 3: everything below A is counted before C.
  for (std::uint32_t port = 1; port <= hub.ports.size(); ++port) {
    const Slot slot = hub.ports[port - 1];
    if (slot.kind == Slot::Kind::Device) {
      devicePlaces_[slot.index] = UsbPlace{port, hub.number, static_cast<std::uint32_t>(hub.ports.size())};
    } else if (slot.kind == Slot::Kind::Hub && depth < kMaxHubDepth) {
      // The number is set before going down, because the devices on that hub copy it into their
      // UsbPlace. A hub out of the walk's reach keeps number 0, and devices on it get no place.
      hubs_[slot.index].number = ++counter;
      Number(hubs_[slot.index], counter, depth + 1);
    }
  }
}

// An index beyond the description gives nothing, just as a device off the tree does.
std::optional<Topology::UsbPlace> Topology::DevicePlace(std::size_t index) const {
  return index < devicePlaces_.size() ? devicePlaces_[index] : std::nullopt;
}

std::optional<std::uint32_t> Topology::HubNumber(std::string_view hub) const {
  const auto index = FindHub(station_, hub);
  if (!index) return std::nullopt;
  return hubs_[*index].number;
}

// Copies the tree below `hub` by recursion into records of its own, so a snapshot does not follow
// later changes in what is connected. A port whose device is not connected is left as an empty
// port is. The depth limit matches the one in Number.
std::shared_ptr<platform::UsbHubInfo> Topology::Snapshot(const HubNode& hub,
                                                         const std::function<bool(std::size_t)>& connected,
                                                         std::uint32_t depth) const {
  auto info = std::make_shared<platform::UsbHubInfo>();
  info->portCount = static_cast<std::uint8_t>(hub.ports.size());
  info->ports.resize(hub.ports.size());
  for (std::size_t p = 0; p < hub.ports.size(); ++p) {
    const Slot slot = hub.ports[p];
    if (slot.kind == Slot::Kind::Hub && depth < kMaxHubDepth) {
      platform::UsbDeviceInfo device;
      device.idVendor = hubs_[slot.index].vid;
      device.idProduct = hubs_[slot.index].pid;
      // String descriptor indexes, where USB uses 0 for "no string": a hub has a product text
      // alone.
      device.iProduct = 1;
      device.isHub = true;
      device.hub = Snapshot(hubs_[slot.index], connected, depth + 1);
      info->ports[p] = std::move(device);
    } else if (slot.kind == Slot::Kind::Device && connected(slot.index)) {
      const DeviceDescription& d = station_.devices[slot.index];
      platform::UsbDeviceInfo device;
      device.idVendor = d.usbVid;
      device.idProduct = d.usbPid;
      device.iManufacturer = 1;
      device.iProduct = 2;
      // Without a serial the index is 0, so the device reports that it has none rather than an
      // empty one.
      device.iSerialNumber = d.usbSerial.empty() ? 0 : 3;
      device.serialNumber = d.usbSerial;
      info->ports[p] = std::move(device);
    }
  }
  return info;
}

std::vector<platform::UsbHostControllerInfo> Topology::UsbTree(
    const std::function<bool(std::size_t)>& connected) const {
  std::vector<platform::UsbHostControllerInfo> controllers;
  for (const HubNode& root : roots_) controllers.push_back({true, Snapshot(root, connected, 0)});
  return controllers;
}

// Builds the ids and texts by route: USB first, whatever the drive type, then NVMe, then
// everything else as SATA. Each branch must set instanceId, since the interface path at the end is
// made from it.
std::optional<platform::DiskInterfaceInfo> Topology::DiskInterface(std::size_t index) const {
  if (index >= station_.devices.size()) return std::nullopt;
  const DeviceDescription& d = station_.devices[index];
  if (d.type == DeviceType::Volume || !d.driveNumber) return std::nullopt;
  platform::DiskInterfaceInfo info;
  info.diskNumber = *d.driveNumber;
  if (d.IsUsbDevice()) {
    // An NVMe drive on USB shows the identity of its bridge, not its own model; other USB devices
    // show their own.
    const bool bridge = d.type == DeviceType::Nvme;
    const std::string& vendor = bridge ? d.bridgeVendor : d.vendor;
    const std::string& product = bridge ? d.bridgeProduct : d.product;
    const std::string& revision = bridge ? d.bridgeRevision : d.revision;
    info.instanceId = platform::UsbStorInstanceId(vendor, product, revision, d.usbSerial, 0);
    info.friendlyName = TrimTrailing(vendor) + " " + TrimTrailing(product) + " USB Device";
    platform::DeviceParentInfo parent;
    parent.hardwareId = Format("USB\\VID_%04X&PID_%04X&REV_%04X", d.usbVid, d.usbPid, d.usbRevision);
    parent.description = kUsbDiskParentDescription;
    // Port 3 on hub 1 gives "Port_#0003.Hub_#0001". A device without a place still gets its
    // parent, but no address or location text.
    if (const auto place = DevicePlace(index)) {
      info.address = place->port;
      parent.locationInformation = Format("Port_#%04u.Hub_#%04u", place->port, place->hubNumber);
    }
    info.parent = std::move(parent);
  } else if (d.type == DeviceType::Nvme) {
    // The target part is fixed at 000000 here, so NVMe drives differ by model and by the hash of
    // their Scsi port.
    info.instanceId =
        Format("SCSI\\DISK&VEN_NVME&PROD_%s\\5&%08X&0&000000", DeviceIdPart(d.model, 16).c_str(), AdapterHash(d));
    info.friendlyName = "NVMe " + TrimTrailing(d.model);
    if (d.pciLocation != kNoPciLocation)
      info.parent = platform::DeviceParentInfo{Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_01", kNvmePciVendorId,
                                                      kNvmePciDeviceId, kNvmePciDeviceId, kNvmePciVendorId),
                                               PciLocationText(d.pciLocation), kNvmeControllerDescription};
  } else {
    // The target is written as two hex digits before 0000: target 10 gives 0A0000.
    info.instanceId = Format("SCSI\\DISK&VEN_ATA&PROD_%s\\5&%08X&0&%02X0000", DeviceIdPart(d.model, 16).c_str(),
                             AdapterHash(d), d.scsiTarget);
    info.friendlyName = TrimTrailing(d.model);
    info.parent = platform::DeviceParentInfo{
        Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_00", kChipsetPciVendorId, kSataControllerPciDeviceId),
        PciLocationText(kSataControllerPciLocation), "Standard SATA AHCI Controller"};
  }
  info.interfacePath = InterfacePath(*info.instanceId);
  return info;
}

// Collects location and record as pairs, because the record holds its location only as text, which
// would sort "device 3" after "device 20".
std::vector<platform::PciDeviceInfo> Topology::PciDevices(const std::function<bool(std::size_t)>& present) const {
  std::vector<std::pair<std::uint32_t, platform::PciDeviceInfo>> found;
  for (const StationFunction& f : StationFunctions(station_.usbControllers))
    found.push_back({f.location, {f.description, PciLocationText(f.location), kChipsetPciVendorId, f.deviceId}});
  for (std::size_t i = 0; i < station_.devices.size(); ++i) {
    const DeviceDescription& d = station_.devices[i];
    // present(i) is asked last, so the callback is called only for PCIe drives that have a
    // location.
    if (d.IsPcieDrive() && d.pciLocation != kNoPciLocation && present(i))
      found.push_back(
          {d.pciLocation,
           {kNvmeControllerDescription, PciLocationText(d.pciLocation), kNvmePciVendorId, kNvmePciDeviceId}});
  }
  // Bus, then device, then function order follows from comparing the plain numbers, since the bus
  // sits in the highest bits.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<platform::PciDeviceInfo> devices;
  for (auto& [location, device] : found) devices.push_back(std::move(device));
  return devices;
}

}  // namespace vorlane::sim
