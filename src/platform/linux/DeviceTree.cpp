/*
 * Reads sysfs attribute files below a caller's root and turns them into PCI functions, a numbered
 * USB tree, stable disk paths and disk interface records. Small parsers give an empty optional for
 * what cannot be read, and the readers above them decide whether that drops the record or becomes
 * a zero. Disks are tied to hardware by climbing from a canonical device directory.
 * ReadDiskInterfaces joins these parts and takes hub numbers from a walk that must visit the buses
 * in ascending order with one shared counter.
 */
#include "platform/linux/DeviceTree.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <tuple>

#include <QString>

#include "platform/Text.h"

namespace vorlane::platform::linux_backend {
namespace fs = std::filesystem;
namespace {

constexpr const char* kUsbDiskParentDescription = "USB Mass Storage Device";
constexpr std::uint32_t kUsbClassHub = 0x09;

std::optional<std::uint32_t> ParseNumber(std::string_view text, int base) {
  // from_chars takes no "0x", which the PCI attributes carry and the USB ids do not. A bare "0x"
  // stays whole and fails below, because parsing stops at the 'x'.
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The number must fill the whole text: "12a" in base 10 stops early and is refused, as are signs
  // and values above 32 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> ReadNumber(const fs::path& file, int base) {
  const auto text = ReadAttribute(file);
  return text ? ParseNumber(*text, base) : std::nullopt;
}

// A string attribute as the kernel prints it ("%s\n"), blanks kept.
std::optional<std::string> ReadString(const fs::path& file) {
  auto text = ReadTextFile(file);
  if (text && !text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

// "0000:3d:00.0" (the domain may be longer than four digits) as domain, bus, device and
// function.
std::optional<std::array<std::uint32_t, 4>> ParsePciAddress(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Parsed from the right, so the domain may have any length. In "0000:3d:00.0" dot is 10, second
  // 7 and first 4, giving domain 0, bus 61, device 0 and function 0. The test for second == 0
  // keeps second - 1 below from wrapping round to npos.
  const std::size_t second = name.rfind(':', dot);
  if (dot == std::string_view::npos || second == std::string_view::npos || second == 0) return std::nullopt;
  const std::size_t first = name.rfind(':', second - 1);
  if (first == std::string_view::npos) return std::nullopt;
  const auto domain = ParseNumber(name.substr(0, first), 16);
  const auto bus = ParseNumber(name.substr(first + 1, second - first - 1), 16);
  const auto device = ParseNumber(name.substr(second + 1, dot - second - 1), 16);
  const auto function = ParseNumber(name.substr(dot + 1), 16);
  if (!domain || !bus || !device || !function || *bus > 0xFF || *device > 0x1F || *function > 7) return std::nullopt;
  return std::array<std::uint32_t, 4>{*domain, *bus, *device, *function};
}

std::uint32_t Fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and change
    // the upper hash bits. The product wraps modulo 2^32, and the instance ids built from the hash
    // change if either step or their order does.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Needs both ids; a directory without them reads as no device, which is how UsbWalk::Hub finds an
// empty port. The other attributes are optional.
std::optional<UsbDeviceInfo> ReadUsbDevice(const fs::path& dir) {
  const auto vendor = ReadNumber(dir / "idVendor", 16);
  const auto product = ReadNumber(dir / "idProduct", 16);
  if (!vendor || !product) return std::nullopt;
  std::error_code ec;
  UsbDeviceInfo d;
  d.idVendor = static_cast<std::uint16_t>(*vendor);
  d.idProduct = static_cast<std::uint16_t>(*product);
  // sysfs shows a string only when the descriptor names one; the indexes stand in.
  d.iManufacturer = fs::exists(dir / "manufacturer", ec) ? 1 : 0;
  d.iProduct = fs::exists(dir / "product", ec) ? 2 : 0;
  d.iSerialNumber = fs::exists(dir / "serial", ec) ? 3 : 0;
  d.serialNumber = EightBitText(ReadString(dir / "serial").value_or(std::string()));
  d.isHub = ReadNumber(dir / "bDeviceClass", 16) == kUsbClassHub;
  return d;
}

// The station's walk, done once here to number the hubs: the counter runs over all buses,
// a hub is counted when the walk enters it, its ports are walked before the next port of
// the hub above.
class UsbWalk {
 public:
  UsbWalk(fs::path devices, UsbTopology& out) : devices_(std::move(devices)), out_(out) {}

  // `childPrefix` names the devices on the hub's ports: "2-" on root hub usb2, "2-1." on
  // hub 2-1.
  std::shared_ptr<UsbHubInfo> Hub(const std::string& childPrefix, std::uint32_t portCount, std::uint32_t hubNumber) {
    auto hub = std::make_shared<UsbHubInfo>();
    // The count is stored as an 8-bit value, so a larger maxchild is cut to 255. The 32-bit port
    // below can step past 255 and end the loop.
    hub->portCount = static_cast<std::uint8_t>(std::min<std::uint32_t>(portCount, 255));
    hub->ports.resize(hub->portCount);
    for (std::uint32_t port = 1; port <= hub->portCount; ++port) {
      const std::string name = childPrefix + std::to_string(port);
      auto device = ReadUsbDevice(devices_ / name);
      if (!device) continue;  // nothing connected
      // Records the hub the device hangs on, not the number it may get as a hub itself. With hub
      // 2-1 as the first external hub met, "2-1" is stored with hub 0 and "2-1.2" with port 2, hub
      // 1.
      out_.places[name] = UsbPlace{port, hubNumber};
      // The counter is raised before the nested call is entered, so a hub gets its number ahead of
      // the hubs below it. The nested tree must be attached before the device is moved into its
      // slot.
      if (device->isHub)
        if (const auto ports = ReadNumber(devices_ / name / "maxchild", 10); ports && *ports > 0)
          device->hub = Hub(name + ".", *ports, ++hubCounter_);
      hub->ports[port - 1] = std::move(*device);
    }
    return hub;
  }

  std::uint32_t HubCounter() const { return hubCounter_; }

 private:
  fs::path devices_;
  UsbTopology& out_;
  std::uint32_t hubCounter_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- PCI

std::optional<PciFunction> ReadPciFunction(const fs::path& dir) {
  const auto address = ParsePciAddress(dir.filename().native());
  if (!address) return std::nullopt;
  const auto vendor = ReadNumber(dir / "vendor", 16);
  const auto device = ReadNumber(dir / "device", 16);
  const auto classCode = ReadNumber(dir / "class", 16);
  if (!vendor || !device || !classCode) return std::nullopt;
  PciFunction f;
  f.address = dir.filename();
  f.domain = (*address)[0];
  f.bus = (*address)[1];
  f.device = (*address)[2];
  f.function = (*address)[3];
  f.vendorId = static_cast<std::uint16_t>(*vendor);
  f.deviceId = static_cast<std::uint16_t>(*device);
  f.subsystemVendorId = static_cast<std::uint16_t>(ReadNumber(dir / "subsystem_vendor", 16).value_or(0));
  f.subsystemId = static_cast<std::uint16_t>(ReadNumber(dir / "subsystem_device", 16).value_or(0));
  f.revision = static_cast<std::uint8_t>(ReadNumber(dir / "revision", 16).value_or(0));
  f.classCode = *classCode & 0xFFFFFF;
  return f;
}

std::vector<PciFunction> ReadPciFunctions(const fs::path& sysRoot) {
  std::vector<PciFunction> functions;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sysRoot / "bus" / "pci" / "devices", ec))
    if (auto f = ReadPciFunction(entry.path())) functions.push_back(std::move(*f));
  // Directory order is unspecified. Comparing numbers rather than address text puts domain 10000
  // after ffff, which a text comparison would reverse.
  std::sort(functions.begin(), functions.end(), [](const PciFunction& a, const PciFunction& b) {
    return std::tie(a.domain, a.bus, a.device, a.function) < std::tie(b.domain, b.bus, b.device, b.function);
  });
  return functions;
}

// Climbs one directory at a time; a name that is no PCI address just fails to parse. From
// .../0000:00:1d.0/0000:3d:00.0/nvme/nvme0 it tries nvme0 and nvme, then returns 0000:3d:00.0 and
// does not reach 0000:00:1d.0. dir has to be canonical, since a path through a class link does not
// have the PCI directories among its parents. An empty dir ends the loop at once.
std::optional<PciFunction> NearestPciFunction(const fs::path& sysRoot, const fs::path& dir) {
  const fs::path top = CanonicalPath(sysRoot);
  for (fs::path p = dir; p.has_relative_path() && p != top; p = p.parent_path())
    if (auto f = ReadPciFunction(p)) return f;
  return std::nullopt;
}

std::string PciHardwareId(const PciFunction& f) {
  return Format("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", f.vendorId, f.deviceId, f.subsystemId,
                f.subsystemVendorId, f.revision);
}

std::string PciLocationText(const PciFunction& f) {
  // The numbers are decimal here although the address is hexadecimal: bus 3d is written as 61.
  return Format("PCI bus %u, device %u, function %u", f.bus, f.device, f.function);
}

std::string PciDescription(std::uint32_t classCode) {
  struct Name {
    std::uint32_t code, mask;
    const char* text;
  };
  // A full mask compares the programming interface too, so 010800h is not taken for NVM Express.
  // The bridge rows ignore that low byte: 060401h masked with FFFF00h is 060400h and matches.
  static constexpr Name kNames[] = {
      {0x010802, 0xFFFFFF, "Standard NVM Express Controller"},
      {0x010601, 0xFFFFFF, "Standard SATA AHCI Controller"},
      {0x0C0330, 0xFFFFFF, "USB xHCI Compliant Host Controller"},
      {0x0C0320, 0xFFFFFF, "Standard Enhanced PCI to USB Host Controller"},
      {0x060000, 0xFFFF00, "PCI standard host CPU bridge"},
      {0x060100, 0xFFFF00, "PCI standard ISA bridge"},
      {0x060400, 0xFFFF00, "PCI standard PCI-to-PCI bridge"},
  };
  for (const Name& n : kNames)
    if ((classCode & n.mask) == n.code) return n.text;
  return "PCI Device";
}

// ---------------------------------------------------------------- USB

std::string EightBitText(std::string_view utf8) {
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  // The result is bytes, not UTF-8: U+00E9 becomes E9, U+20AC becomes AC, and a character beyond
  // U+FFFF gives two bytes, one for each surrogate.
  for (const QChar c : text) out.push_back(static_cast<char>(c.unicode() & 0xFF));
  return out;
}

UsbTopology ReadUsbTopology(const fs::path& sysRoot) {
  const fs::path devices = sysRoot / "bus" / "usb" / "devices";
  std::vector<std::uint32_t> busNumbers;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(devices, ec)) {
    const std::string name = entry.path().filename();
    if (name.rfind("usb", 0) == 0)
      if (const auto bus = ParseNumber(std::string_view(name).substr(3), 10)) busNumbers.push_back(*bus);
  }
  // Hub numbers depend on this order, and sorting numbers rather than names puts usb2 before
  // usb10.
  std::sort(busNumbers.begin(), busNumbers.end());

  UsbTopology topology;
  UsbWalk walk(devices, topology);
  for (const std::uint32_t bus : busNumbers) {
    UsbHostControllerInfo controller;
    if (const auto ports = ReadNumber(devices / Format("usb%u", bus) / "maxchild", 10)) {
      controller.walkable = true;
      // The counter is read before the walk enters the bus. If bus 1 holds two external hubs, the
      // root hub of bus 2 gets 2 and the first external hub on it gets 3.
      controller.rootHub = walk.Hub(Format("%u-", bus), *ports, walk.HubCounter());
    }
    topology.buses.push_back(std::move(controller));
  }
  return topology;
}

// ---------------------------------------------------------------- disks

std::string StablePathOf(const SysfsTopology& sysfs, const DiskInfo& disk) {
  const fs::path& root = sysfs.Root();
  if (!disk.nvmeController.empty()) {
    // The class entry is a link; only its canonical target has the PCI function among its parents.
    const fs::path controller = CanonicalPath(root / "class" / "nvme" / disk.nvmeController);
    if (controller.empty()) return std::string();
    if (const auto pci = NearestPciFunction(root, controller))
      return Format("pci-%s-nvme-%u", pci->address.c_str(), disk.nsid);
    const std::string nqn = ReadAttribute(controller / "subsysnqn").value_or(std::string());
    return nqn.empty() ? std::string() : Format("nvme-%s-%u", nqn.c_str(), disk.nsid);
  }
  const fs::path device = CanonicalPath(root / "block" / disk.name / "device");
  if (device.empty()) return std::string();
  if (const fs::path usb = UsbDeviceAbove(device); !usb.empty()) {
    const std::uint32_t lun = disk.address ? disk.address->lun : 0;
    const auto pci = NearestPciFunction(root, usb);
    return Format("%susb-%s-lun-%u", pci ? ("pci-" + pci->address + "-").c_str() : "", usb.filename().c_str(), lun);
  }
  // Both paths are canonical, so the relative form starts below the root: /sys/devices/... gives
  // "sys-devices/...".
  return "sys-" + device.lexically_relative(CanonicalPath(root)).generic_string();
}

std::vector<DiskInterfaceInfo> ReadDiskInterfaces(const SysfsTopology& sysfs, const fs::path& devRoot) {
  const fs::path& root = sysfs.Root();
  const fs::path devices = CanonicalPath(root / "devices");
  std::optional<UsbTopology> usb;  // read at the first USB disk
  std::vector<DiskInterfaceInfo> interfaces;

  const auto names = sysfs.DiskNames();
  for (std::uint32_t number = 0; number < names.size(); ++number) {
    const auto disk = sysfs.ReadDisk(names[number]);
    if (!disk) continue;
    const fs::path device = CanonicalPath(root / "block" / disk->name / "device");
    DiskInterfaceInfo info;
    info.interfacePath = (devRoot / disk->name).string();
    info.diskNumber = number;
    if (!disk->model.empty()) info.friendlyName = disk->model;
    const ScsiAddress address = disk->address.value_or(ScsiAddress{});

    if (const fs::path usbDevice = disk->bus == BusType::Usb ? UsbDeviceAbove(device) : fs::path(); !usbDevice.empty()) {
      if (!usb) usb = ReadUsbTopology(root);
      info.instanceId =
          UsbStorInstanceId(disk->vendor, disk->model, disk->revision,
                            EightBitText(ReadString(usbDevice / "serial").value_or(std::string())), address.lun);
      DeviceParentInfo parent;
      parent.hardwareId = Format("USB\\VID_%04X&PID_%04X&REV_%04X", ReadNumber(usbDevice / "idVendor", 16).value_or(0),
                                 ReadNumber(usbDevice / "idProduct", 16).value_or(0),
                                 ReadNumber(usbDevice / "bcdDevice", 16).value_or(0));
      parent.description = kUsbDiskParentDescription;
      // The topology was read once, so a device plugged in since then is not in it; address and
      // location then stay unset.
      if (const auto place = usb->places.find(usbDevice.filename()); place != usb->places.end()) {
        info.address = place->second.port;
        parent.locationInformation = Format("Port_#%04u.Hub_#%04u", place->second.port, place->second.hubNumber);
      }
      info.parent = std::move(parent);
      interfaces.push_back(std::move(info));
      continue;
    }

    // The adapter the disk hangs on: its NVMe controller, its SCSI host, or its device.
    const bool nvme = !disk->nvmeController.empty();
    // For a SCSI disk the canonical device ends in host2/target2:0:0/2:0:0:0, so two parents up is
    // host2. The hash in the instance id and the search for a PCI parent both start from this
    // directory.
    const fs::path adapter = nvme             ? CanonicalPath(root / "class" / "nvme" / disk->nvmeController)
                             : disk->address ? device.parent_path().parent_path()
                                             : device;
    if (nvme) info.friendlyName = "NVMe " + disk->model;
    // The last fields are channel, then target and LUN run together: channel 0, target 1 and LUN 2
    // end the id in "&0&010002".
    info.instanceId = Format("SCSI\\DISK&VEN_%s&PROD_%s\\5&%08X&%u&%02X%04X", DeviceIdPart(disk->vendor, 8).c_str(),
                             DeviceIdPart(disk->model, 16).c_str(),
                             Fnv1a(adapter.lexically_relative(devices).generic_string()), address.pathId,
                             address.targetId, address.lun);
    if (const auto pci = NearestPciFunction(root, adapter))
      info.parent = DeviceParentInfo{PciHardwareId(*pci), PciLocationText(*pci), PciDescription(pci->classCode)};
    interfaces.push_back(std::move(info));
  }
  return interfaces;
}

}  // namespace vorlane::platform::linux_backend
