// The enumeration of the Linux backend against the captured station: the texts the
// station's parsers read, the PCI list, the USB snapshot, and hub numbers that agree
// between the location texts and the station's own walk of the snapshot.

#include "platform/linux/DeviceTree.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "platform/Text.h"
#include "platform/linux/LinuxDeviceBackend.h"
#include "platform/linux/LinuxTestSupport.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;
using linux_backend::test::CapturedStation;
using linux_backend::test::ScriptedDeviceIo;
using Lines = std::vector<std::string>;

struct Rig {
  CapturedStation station;
  ScriptedDeviceIo io;
  LinuxDeviceBackend backend{station.Sys(), station.Dev(), station.Proc(), &io};
};

TEST(DeviceTreeTest, DiskInterfacesCarryTheTextsTheStationParses) {
  Rig rig;
  const auto disks = rig.backend.DiskInterfaces();
  ASSERT_TRUE(disks);
  struct Expected {
    std::string name, instanceId;
    std::optional<std::string> friendlyName;
    std::optional<std::uint32_t> address;
    std::optional<DeviceParentInfo> parent;
  };
  // The eight hex digits after "5&" hash the adapter's place under devices/:
  // "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", ".../0000:3e:00.0/nvme/nvme1",
  // "pci0000:00/0000:00:17.0/ata1/host0", "pci0000:00/0000:00:02.0/virtio1".
  const Expected expected[] = {
      {"nvme0n1", "SCSI\\DISK&VEN_NVME&PROD_VX5150QE_512GB\\5&24283673&0&000000", "NVMe VX5150QE 512GB", std::nullopt,
       DeviceParentInfo{"PCI\\VEN_1D5A&DEV_5150&SUBSYS_51501D5A&REV_01", "PCI bus 61, device 0, function 0",
                        "Standard NVM Express Controller"}},
      {"nvme1n1", "SCSI\\DISK&VEN_NVME&PROD_VX5150QE_1TB\\5&0FAE432C&0&000000", "NVMe VX5150QE 1TB", std::nullopt,
       DeviceParentInfo{"PCI\\VEN_1D5A&DEV_5150&SUBSYS_51511D5A&REV_01", "PCI bus 62, device 0, function 0",
                        "Standard NVM Express Controller"}},
      {"sda", "SCSI\\DISK&VEN_ATA&PROD_BOOT_SSD_1TB\\5&3D51B3E9&0&000000", "BOOT SSD 1TB", std::nullopt,
       DeviceParentInfo{"PCI\\VEN_8086&DEV_7AE2&SUBSYS_72708086&REV_11", "PCI bus 0, device 23, function 0",
                        "Standard SATA AHCI Controller"}},
      {"sdb", "USBSTOR\\DISK&VEN_BRIDGE&PROD_TECH&REV_0204\\DD564198838C5&0", "Tech", 2,
       DeviceParentInfo{"USB\\VID_ABCD&PID_1234&REV_0204", "Port_#0002.Hub_#0002", "USB Mass Storage Device"}},
      {"vda", "SCSI\\DISK&VEN_&PROD_\\5&4EBE6FE9&0&000000", std::nullopt, std::nullopt,
       DeviceParentInfo{"PCI\\VEN_1AF4&DEV_1001&SUBSYS_00021AF4&REV_00", "PCI bus 0, device 2, function 0",
                        "PCI Device"}},
  };
  ASSERT_EQ(disks->size(), std::size(expected));
  EXPECT_EQ(rig.backend.PhysicalDriveNumbers().size(), disks->size());
  for (std::uint32_t n = 0; n < disks->size(); ++n) {
    const DiskInterfaceInfo& d = (*disks)[n];
    const Expected& e = expected[n];
    EXPECT_EQ(d.diskNumber, n) << e.name;
    EXPECT_EQ(d.interfacePath, (rig.station.Dev() / e.name).string());
    EXPECT_EQ(d.instanceId, e.instanceId) << e.name;
    EXPECT_EQ(d.friendlyName, e.friendlyName) << e.name;
    EXPECT_EQ(d.address, e.address) << e.name;
    ASSERT_TRUE(d.parent) << e.name;
    EXPECT_EQ(d.parent->hardwareId, e.parent->hardwareId) << e.name;
    EXPECT_EQ(d.parent->locationInformation, e.parent->locationInformation) << e.name;
    EXPECT_EQ(d.parent->description, e.parent->description) << e.name;
  }
  EXPECT_EQ(rig.io.calls.size(), 0u);  // sysfs is only read

  // Without sysfs there is no list, which the station tells from an empty one.
  fs::remove_all(rig.station.Sys() / "block");
  EXPECT_FALSE(rig.backend.DiskInterfaces());
}

TEST(DeviceTreeTest, PciDevicesAreListedInAddressOrderWithTheirDescriptions) {
  Rig rig;
  Lines listed;
  for (const PciDeviceInfo& p : rig.backend.PciDevices())
    listed.push_back(Format("%04X:%04X %s: %s", p.vendorId, p.deviceId, p.locationInformation.c_str(), p.description.c_str()));
  EXPECT_EQ(listed, (Lines{
                        "8086:A700 PCI bus 0, device 0, function 0: PCI standard host CPU bridge",
                        "1AF4:1001 PCI bus 0, device 2, function 0: PCI Device",
                        "8086:7AE0 PCI bus 0, device 20, function 0: USB xHCI Compliant Host Controller",
                        "8086:7AE2 PCI bus 0, device 23, function 0: Standard SATA AHCI Controller",
                        "8086:7AB0 PCI bus 0, device 29, function 0: PCI standard PCI-to-PCI bridge",
                        "8086:7AB8 PCI bus 0, device 30, function 0: PCI standard PCI-to-PCI bridge",
                        "1D5A:5150 PCI bus 61, device 0, function 0: Standard NVM Express Controller",
                        "1D5A:5150 PCI bus 62, device 0, function 0: Standard NVM Express Controller",
                    }));
}

TEST(DeviceTreeTest, OnlyAnNvmeControllerIsDescribedAsNvmExpress) {
  struct Case {
    std::uint32_t classCode;
    const char* description;
  };
  const Case cases[] = {
      {0x010802, "Standard NVM Express Controller"},
      {0x010801, "PCI Device"},  // NVMHCI: non-volatile memory, but no NVM Express
      {0x010803, "PCI Device"},
      {0x010601, "Standard SATA AHCI Controller"},
      {0x060401, "PCI standard PCI-to-PCI bridge"},
      {0xFFFF00, "PCI Device"},
  };
  for (const Case& c : cases) EXPECT_EQ(linux_backend::PciDescription(c.classCode), c.description) << std::hex << c.classCode;
}

// The snapshot as lines: "HCD<n> <place>: VID:PID strings serial [hub of N ports]".
void Describe(const UsbHubInfo& hub, const std::string& place, Lines& out) {
  for (std::size_t i = 0; i < hub.ports.size(); ++i) {
    if (!hub.ports[i]) continue;
    const UsbDeviceInfo& d = *hub.ports[i];
    const std::string here = place + std::to_string(i + 1);
    std::string line = Format("%s: %04X:%04X strings %u%u%u serial '%s'", here.c_str(), d.idVendor, d.idProduct,
                              d.iManufacturer, d.iProduct, d.iSerialNumber, d.serialNumber.c_str());
    if (d.isHub) line += d.hub ? Format(" hub of %u ports", d.hub->portCount) : " hub";
    out.push_back(line);
    if (d.hub) Describe(*d.hub, here + ".", out);
  }
}

TEST(DeviceTreeTest, TheUsbSnapshotHasEveryBusPortHubAndSerial) {
  Rig rig;
  const auto controllers = rig.backend.UsbHostControllers();
  Lines tree;
  for (std::size_t n = 0; n < controllers.size(); ++n) {
    ASSERT_TRUE(controllers[n].walkable);
    ASSERT_TRUE(controllers[n].rootHub);
    tree.push_back(Format("HCD%zu: root hub of %u ports", n, controllers[n].rootHub->portCount));
    Describe(*controllers[n].rootHub, Format("HCD%zu ", n), tree);
  }
  EXPECT_EQ(tree, (Lines{
                      "HCD0: root hub of 4 ports",
                      "HCD0 1: 046D:C31C strings 120 serial ''",
                      "HCD0 3: 2109:2817 strings 120 serial '' hub of 4 ports",
                      "HCD0 3.2: 0781:5567 strings 123 serial 'AA00000000000123'",
                      "HCD1: root hub of 4 ports",
                      "HCD1 1: 05E3:0612 strings 120 serial '' hub of 4 ports",
                      "HCD1 1.2: ABCD:1234 strings 123 serial 'DD564198838C5'",
                      "HCD1 1.4: 05E3:0626 strings 020 serial '' hub of 4 ports",
                      "HCD1 3: 2109:0817 strings 120 serial '' hub of 2 ports",
                      "HCD1 3.1: 0BDA:8153 strings 123 serial '000001'",
                  }));
}

// The station's walk: the hub counter runs over all controllers, a hub is counted as the
// walk enters it, and each device is recorded with the counter's value of the hub it hangs
// on. Here each device is named as the kernel names it (bus n + 1 in this station).
struct StationRow {
  std::string name;
  std::uint16_t vid = 0, pid = 0;
  std::string serial;
  std::uint32_t port = 0, hubIndex = 0;
};

void StationWalk(const UsbHubInfo& hub, const std::string& childPrefix, std::uint32_t hubIndex,
                 std::uint32_t& hubCounter, std::vector<StationRow>& rows) {
  for (std::uint32_t port = 1; port <= hub.portCount; ++port) {
    if (!hub.ports[port - 1]) continue;
    const UsbDeviceInfo& d = *hub.ports[port - 1];
    const std::string name = childPrefix + std::to_string(port);
    rows.push_back({name, d.idVendor, d.idProduct, d.serialNumber, port, hubIndex});
    if (d.isHub && d.hub) {
      ++hubCounter;
      StationWalk(*d.hub, name + ".", hubCounter, hubCounter, rows);
    }
  }
}

TEST(DeviceTreeTest, HubNumbersInLocationTextsAreTheHubIndexesOfTheStationsWalk) {
  Rig rig;
  std::vector<StationRow> rows;
  std::uint32_t hubCounter = 0;
  const auto controllers = rig.backend.UsbHostControllers();
  for (std::size_t n = 0; n < controllers.size(); ++n)
    StationWalk(*controllers[n].rootHub, Format("%zu-", n + 1), hubCounter, hubCounter, rows);

  // Depth first: the network adapter's hub (2-3) comes after the hub inside the tester hub.
  Lines walked;
  for (const StationRow& r : rows) walked.push_back(Format("%s port %u hub %u", r.name.c_str(), r.port, r.hubIndex));
  EXPECT_EQ(walked, (Lines{"1-1 port 1 hub 0", "1-3 port 3 hub 0", "1-3.2 port 2 hub 1", "2-1 port 1 hub 1",
                           "2-1.2 port 2 hub 2", "2-1.4 port 4 hub 2", "2-3 port 3 hub 1", "2-3.1 port 1 hub 4"}));
  EXPECT_EQ(hubCounter, 4u);

  // Every device's place, from which the location texts are written, is its row's.
  const auto topology = linux_backend::ReadUsbTopology(rig.station.Sys());
  ASSERT_EQ(topology.places.size(), rows.size());
  for (const StationRow& r : rows) {
    const auto place = topology.places.find(r.name);
    ASSERT_NE(place, topology.places.end()) << r.name;
    EXPECT_EQ(place->second.port, r.port) << r.name;
    EXPECT_EQ(place->second.hubNumber, r.hubIndex) << r.name;
  }

  // The USB disk's parent text names the row the station matches it to.
  const auto disks = rig.backend.DiskInterfaces();
  ASSERT_TRUE(disks);
  const DiskInterfaceInfo& usb = (*disks)[3];
  const auto row = std::find_if(rows.begin(), rows.end(), [](const StationRow& r) { return r.serial == "DD564198838C5"; });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(usb.parent->hardwareId->substr(0, 21), Format("USB\\VID_%04X&PID_%04X", row->vid, row->pid));
  EXPECT_EQ(usb.parent->locationInformation, Format("Port_#%04u.Hub_#%04u", row->port, row->hubIndex));
  EXPECT_EQ(usb.address, row->port);
}

TEST(DeviceTreeTest, ASerialThatNoInstanceIdCanCarryIsLeftOut) {
  Rig rig;
  const fs::path bridge = rig.station.Sys() / "bus/usb/devices/2-1.2";
  struct Case {
    const char* serial;  // as the kernel shows it; nullptr: the device has none
    const char* instanceId;
  };
  const Case cases[] = {
      {"QR-2024-00017", "USBSTOR\\DISK&VEN_BRIDGE&PROD_TECH&REV_0204\\QR-2024-00017&0"},
      {"has blank", "USBSTOR\\DISK&VEN_BRIDGE&PROD_TECH&REV_0204\\&0"},
      {"A,B", "USBSTOR\\DISK&VEN_BRIDGE&PROD_TECH&REV_0204\\&0"},
      {"A/B", "USBSTOR\\DISK&VEN_BRIDGE&PROD_TECH&REV_0204\\&0"},
      {"\xC3\x84", "USBSTOR\\DISK&VEN_BRIDGE&PROD_TECH&REV_0204\\&0"},
      {nullptr, "USBSTOR\\DISK&VEN_BRIDGE&PROD_TECH&REV_0204\\&0"},
  };
  for (const Case& c : cases) {
    fs::remove(bridge / "serial");
    if (c.serial != nullptr) rig.station.Attribute("bus/usb/devices/2-1.2/serial", c.serial);
    const auto disks = rig.backend.DiskInterfaces();
    ASSERT_TRUE(disks);
    EXPECT_EQ((*disks)[3].instanceId, c.instanceId) << (c.serial ? c.serial : "none");
  }
}

TEST(DeviceTreeTest, UsbStringsBecomeOneByteForEachUtf16Unit) {
  EXPECT_EQ(linux_backend::EightBitText("DD564198838C5"), "DD564198838C5");
  EXPECT_EQ(linux_backend::EightBitText("\xC3\x84"), "\xC4");                  // U+00C4
  EXPECT_EQ(linux_backend::EightBitText("\xE2\x82\xAC"), "\xAC");              // U+20AC
  EXPECT_EQ(linux_backend::EightBitText("\xF0\x9F\x98\x80"), std::string("\x3D\x00", 2));  // two surrogates
  EXPECT_EQ(linux_backend::EightBitText(""), "");
}

TEST(DeviceTreeTest, ADeviceWithoutPciAboveItHasNoPciParent) {
  CapturedStation station;
  const fs::path subsystem = fs::canonical(station.Sys() / "devices/virtual/nvme-subsystem/nvme-subsys1");
  EXPECT_FALSE(linux_backend::NearestPciFunction(station.Sys(), subsystem));
  const auto controller = linux_backend::NearestPciFunction(station.Sys(), fs::canonical(station.Sys() / "class/nvme/nvme1"));
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->address, "0000:3e:00.0");
}

TEST(DeviceTreeTest, ABusWhoseRootHubGivesNoPortCountCannotBeWalked) {
  Rig rig;
  fs::remove(rig.station.Sys() / "bus/usb/devices/usb1/maxchild");
  const auto controllers = rig.backend.UsbHostControllers();
  ASSERT_EQ(controllers.size(), 2u);
  EXPECT_FALSE(controllers[0].walkable);
  EXPECT_FALSE(controllers[0].rootHub);
  ASSERT_TRUE(controllers[1].walkable);
  // usb1's hub is no longer met: the tester hub is now the first external hub.
  const auto disks = rig.backend.DiskInterfaces();
  EXPECT_EQ((*disks)[3].parent->locationInformation, "Port_#0002.Hub_#0001");
}

TEST(DeviceTreeTest, ARescanWritesOneToThePciRescanFileThroughTheSystemCalls) {
  Rig rig;
  const fs::path rescan = rig.station.Sys() / "bus/pci/rescan";
  EXPECT_TRUE(rig.backend.RescanDeviceTree());
  EXPECT_EQ(vorlane::test::ReadFileBytes(rescan), "1");
  ASSERT_EQ(rig.io.calls.size(), 2u);
  EXPECT_EQ(rig.io.calls[0].name, "open");
  EXPECT_EQ(rig.io.calls[0].path, rescan);
  EXPECT_EQ(rig.io.calls[0].flags & O_ACCMODE, O_WRONLY);
  EXPECT_EQ(rig.io.calls[1].name, "pwrite");

  // A system without the file cannot rescan; nothing is created.
  fs::remove(rescan);
  EXPECT_FALSE(rig.backend.RescanDeviceTree());
  EXPECT_FALSE(fs::exists(rescan));
}

}  // namespace
}  // namespace vorlane::platform
