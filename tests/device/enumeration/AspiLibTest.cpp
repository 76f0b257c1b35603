// The device enumerator on a small fake station per case: the order and limits of the
// listing, the Scsi-port rules, the USB port table, the USB locations of the listed
// devices, and the counting and waiting functions on the virtual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device/enumeration/AspiLib.h"
#include "device/enumeration/AspiLibFakeBackend.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace vorlane::device {
namespace {

using platform::DeviceParentInfo;
using platform::DiskInterfaceInfo;
using platform::Format;
using platform::UsbDeviceInfo;
using platform::UsbHostControllerInfo;
using platform::UsbHubInfo;
using test::AspiLibFakeBackend;
using test::FakeDisk;
using test::FakeDiskKind;

// Request bits passed to Enumerate choose which kinds of device are listed. In these cases 0x0200
// lists the InboxNvme disks and leaves out miniport disks and bare Scsi ports.
constexpr std::uint32_t kInboxScan = 0x0200;
// Two bits set together, 0x0400 and 0x0100. With this value the cases below list miniport drives,
// tunnels and Scsi ports, while SATA disks are refused.
constexpr std::uint32_t kMiniportAndTunnelScan = 0x0500;
constexpr std::uint32_t kTesterBoardScan = 0x2000;

// ---------------------------------------------------------------- station builders

FakeDisk Disk(std::uint32_t number, FakeDiskKind kind, std::uint8_t scsiPort = 0, std::uint8_t target = 0) {
  FakeDisk disk;
  disk.number = number;
  disk.kind = kind;
  disk.scsiPort = scsiPort;
  disk.target = target;
  // The serial is derived from the disk number, so two disks of one station differ as long as
  // their numbers do.
  disk.serial = Format("SN-%u", number);
  return disk;
}

// The bridge identity stands in for the serial of a location when the interface's instance id
// gives none; the location cases below depend on that.
FakeDisk Tunnel(std::uint32_t number, std::string bridgeIdentity) {
  FakeDisk disk = Disk(number, FakeDiskKind::Tunnel);
  disk.bridgeIdentity = std::move(bridgeIdentity);
  return disk;
}

DeviceParentInfo PciParent(std::string location) {
  return {"PCI\\VEN_1D5A&DEV_5150&SUBSYS_00000000&REV_01", std::move(location), "Standard NVM Express Controller"};
}

DeviceParentInfo UsbParent(std::string location) {
  return {"USB\\VID_1D5A&PID_5150&REV_0100", std::move(location), "USB Mass Storage Device"};
}

// Without a parent the disk gets neither slot id nor location. An empty instanceId argument asks
// for the default text, so a test that needs an unreadable id has to reset the field on the
// returned object.
DiskInterfaceInfo Interface(std::uint32_t number, std::optional<DeviceParentInfo> parent = std::nullopt,
                            std::string instanceId = "") {
  DiskInterfaceInfo disk;
  disk.interfacePath = Format("\\\\?\\disk#%u", number);
  disk.diskNumber = number;
  // The default id starts with SCSI and carries no mass-storage serial. The number is padded to
  // six digits, so disk 3 ends in 000003.
  disk.instanceId =
      instanceId.empty() ? Format("SCSI\\DISK&VEN_NVME&PROD_VX5150QE\\5&1F2E3D4C&0&%06u", number) : instanceId;
  disk.friendlyName = "NVMe VX5150QE";
  disk.parent = std::move(parent);
  return disk;
}

// One interface with a PCI parent for each disk of the station.
void InterfacesForAllDisks(AspiLibFakeBackend& station) {
  // Starts a fresh, present list; a list that is absent means that reading the interfaces failed.
  // Call this after the disks are filled in, because disks added later get no interface and so do
  // not raise the count that bounds the drive walk.
  station.interfaces.emplace();
  for (const FakeDisk& disk : station.disks)
    station.interfaces->push_back(Interface(disk.number, PciParent("PCI bus 3, device 0, function 0")));
}

UsbDeviceInfo UsbDevice(std::uint16_t vid, std::uint16_t pid, std::string serial = "") {
  UsbDeviceInfo device;
  device.idVendor = vid;
  device.idProduct = pid;
  // Index 0 means that the descriptor names no serial string, and any other value would do in
  // place of 3. The test for empty has to come before the move on the next line, which leaves
  // serial unspecified.
  device.iSerialNumber = serial.empty() ? 0 : 3;
  device.serialNumber = std::move(serial);
  return device;
}

std::shared_ptr<UsbHubInfo> Hub(std::uint8_t portCount, std::vector<std::pair<int, UsbDeviceInfo>> connected) {
  auto hub = std::make_shared<UsbHubInfo>();
  hub->portCount = portCount;
  hub->ports.resize(portCount);
  // USB ports count from 1 and the vector from 0, so port 4 is stored at index 3. at() throws for
  // port 0 or a port above portCount, which exposes a badly built station. Ports not named keep
  // their default element and give no row in the table.
  for (auto& [port, device] : connected) hub->ports.at(static_cast<std::size_t>(port - 1)) = std::move(device);
  return hub;
}

// A hub as a device on its parent's port; without a hub snapshot it could not be opened.
UsbDeviceInfo HubDevice(std::uint16_t vid, std::uint16_t pid, std::shared_ptr<UsbHubInfo> hub) {
  // Built without a serial, so the row of a hub ends with an empty serial text.
  UsbDeviceInfo device = UsbDevice(vid, pid);
  device.isHub = true;
  device.hub = std::move(hub);
  return device;
}

// The leading true marks a controller that can be walked. The row test also uses one with false
// and no root hub, which ends the walk over the controllers.
UsbHostControllerInfo Controller(std::shared_ptr<UsbHubInfo> rootHub) { return {true, std::move(rootHub)}; }

// What the enumerator lists: display name and flags of each device, in order.
std::vector<std::string> Listing(AspiLib& lib) {
  // Flags are printed as eight hex digits so that one string comparison checks order, name and
  // kind. In the expected texts the low digit shows how the device was reached: bit 0 for a
  // physical drive, bit 1 for a volume, bit 3 for a Scsi port. A tunnel volume is 00000016 and the
  // same kind as a drive 00000015.
  std::vector<std::string> lines;
  for (std::uint32_t i = 0; i < lib.GetCount(); ++i)
    lines.push_back(Format("%s %08X", lib.GetDevice(i)->GetDisplayName().c_str(), lib.GetDevice(i)->GetFlags()));
  return lines;
}

// Compares the whole path exactly. Tests use it to prove that a candidate was not even probed,
// which the listing alone cannot show, since a refused device is missing there too.
bool WasOpened(const AspiLibFakeBackend& station, const std::string& path) {
  return std::find(station.opened.begin(), station.opened.end(), path) != station.opened.end();
}

// ---------------------------------------------------------------- listing order

struct OrderCase {
  // Also becomes the suffix of the test name, so it must be unique in the suite and made of
  // letters, digits and underscores.
  const char* name;
  // Fills the empty station before the enumerator is created on it.
  std::function<void(AspiLibFakeBackend&)> build;
  std::uint32_t requestBits;
  std::vector<std::string> listing;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OrderCase. Without it a failure would print the raw bytes of the parameter.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class AspiLibOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(AspiLibOrderTest, ListsVolumesThenPhysicalDrivesThenScsiPorts) {
  // Declared before the enumerator, which works on this same object, so that it is destroyed after
  // it.
  AspiLibFakeBackend station;
  GetParam().build(station);
  AspiLib lib(station);
  lib.Enumerate(GetParam().requestBits, 10);
  EXPECT_EQ(Listing(lib), GetParam().listing);
}

INSTANTIATE_TEST_SUITE_P(
    Stations, AspiLibOrderTest,
    ::testing::Values(
        OrderCase{
            "VolumesByLetterThenDrivesThenBarePorts",
            [](AspiLibFakeBackend& s) {
              // Disks 0, 1 and 4 share Scsi port 1. Since devices on that port are listed, no SCSI
              // 1: entry follows them, and just the bare port 5 is left.
              s.disks = {Disk(0, FakeDiskKind::MiniportNvme, 1, 0), Disk(1, FakeDiskKind::MiniportNvme, 1, 1),
                         Tunnel(2, "QB-0002"), Disk(3, FakeDiskKind::Sata, 0, 0),
                         Disk(4, FakeDiskKind::MiniportNvme, 1, 2)};
              // The letters are given out of order on purpose. C: lies on SATA disk 3, which this
              // request refuses, so neither c: nor PHYSICALDRIVE3 appears. E: and G: take disks 2
              // and 0, which are then not repeated as physical drives, leaving drives 1 and 4.
              s.volumes = {{'G', 0}, {'E', 2}, {'C', 3}};
              s.barePorts = {5};
              InterfacesForAllDisks(s);
            },
            kMiniportAndTunnelScan,
            {"e: 00000016", "g: 40000002", "PHYSICALDRIVE1 40000001", "PHYSICALDRIVE4 40000001", "SCSI 5: 40000008"}},
        OrderCase{"TwoVolumesOnOneDiskListTheLowestLetterOnly",
                  [](AspiLibFakeBackend& s) {
                    // Disk 3 is a miniport drive and is refused by this request, so disk 2 is the
                    // one drive left after the volumes.
                    s.disks = {Disk(0, FakeDiskKind::InboxNvme, 0), Disk(1, FakeDiskKind::InboxNvme, 1),
                               Disk(2, FakeDiskKind::InboxNvme, 2), Disk(3, FakeDiskKind::MiniportNvme, 3)};
                    // F:, D: and K: all lie on disk 1, and d: stands for the three. H: lists disk
                    // 0. Bare port 6 stays out because this request does not ask for Scsi ports.
                    s.volumes = {{'F', 1}, {'D', 1}, {'H', 0}, {'K', 1}};
                    s.barePorts = {6};
                    InterfacesForAllDisks(s);
                  },
                  kInboxScan,
                  {"d: 20000002", "h: 20000002", "PHYSICALDRIVE2 20000001"}},
        OrderCase{
            "TesterBoardsOnly",
            [](AspiLibFakeBackend& s) {
              // The tunnel between the two boards is refused, yet the walk goes on to disk 2,
              // since three interfaces were counted.
              s.disks = {Disk(0, FakeDiskKind::TesterBoard), Tunnel(1, "QB-0001"), Disk(2, FakeDiskKind::TesterBoard)};
              InterfacesForAllDisks(s);
            },
            kTesterBoardScan,
            {"PHYSICALDRIVE0 02000005", "PHYSICALDRIVE2 02000005"}},
        OrderCase{"PhysicalDrivesOnlyAsManyAsInterfacesWereCounted",
                  [](AspiLibFakeBackend& s) {
                    // One interface is counted for two disks, so the drive walk ends after drive
                    // 0. Disk 1 is then reached through its Scsi port 2, which holds no listed
                    // device, and appears as SCSI 2: instead.
                    s.disks = {Disk(0, FakeDiskKind::MiniportNvme, 1), Disk(1, FakeDiskKind::MiniportNvme, 2)};
                    s.interfaces = std::vector<DiskInterfaceInfo>{Interface(0)};
                  },
                  kMiniportAndTunnelScan,
                  {"PHYSICALDRIVE0 40000001", "SCSI 2: 40000008"}},
        OrderCase{"ARefusedDriveIsNotSeen",
                  [](AspiLibFakeBackend& s) {
                    // The one interface belongs to disk 1. Had the refused SATA drive 0 used up
                    // the count of one, the walk would have ended before drive 1.
                    s.disks = {Disk(0, FakeDiskKind::Sata, 0), Disk(1, FakeDiskKind::MiniportNvme, 1)};
                    s.interfaces = std::vector<DiskInterfaceInfo>{Interface(1)};
                  },
                  kMiniportAndTunnelScan,
                  {"PHYSICALDRIVE1 40000001"}}),
    [](const ::testing::TestParamInfo<OrderCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- Scsi ports

TEST(AspiLibScsiPortTest, PortsWithAListedDeviceAreSkippedAndTargetIsThePosition) {
  AspiLibFakeBackend station;
  // The SATA disk gets port 7 and target 3, values that differ from those expected for the port
  // entries, so anything left over from its probe would show in the address checks.
  station.disks = {Disk(0, FakeDiskKind::MiniportNvme, 2, 0), Disk(1, FakeDiskKind::Sata, 7, 3)};
  station.barePorts = {3, 4};
  InterfacesForAllDisks(station);
  AspiLib lib(station);
  lib.Enumerate(kMiniportAndTunnelScan, 10);

  // Port 2 would answer too, but the drive listed first sits on it. The refused SATA drive
  // was probed in the object that then takes port 3: none of its address may remain.
  EXPECT_EQ(Listing(lib),
            (std::vector<std::string>{"PHYSICALDRIVE0 40000001", "SCSI 3: 40000008", "SCSI 4: 40000008"}));
  ASSERT_EQ(lib.GetCount(), 3u);
  // The address holds the port in bits 16 to 23 and the target in bits 8 to 15. The second entry,
  // on port 3 at listing position 1, is therefore 0x00030100, and the third, on port 4 at position
  // 2, is 0x00040200.
  EXPECT_EQ(lib.GetDevice(0)->GetScsiAddress(), 0x00020000u);
  EXPECT_EQ(lib.GetDevice(1)->GetScsiAddress(), 0x00030100u);
  EXPECT_EQ(lib.GetDevice(2)->GetScsiAddress(), 0x00040200u);
  // An entry found through a Scsi port reports the port number as its drive number.
  EXPECT_EQ(lib.GetDevice(1)->GetDriveNumber(), 3u);
  EXPECT_EQ(lib.GetDevice(1)->GetCapacity(), 0u);
}

// ---------------------------------------------------------------- limits

TEST(AspiLibLimitTest, ThirtyTwoDevicesAndFurtherCandidatesAreNotProbed) {
  AspiLibFakeBackend station;
  // There are 34 disks, two more than the list can hold. All of them sit on port 0, so bare port 9
  // is the one port without a listed device.
  for (std::uint32_t n = 0; n < 34; ++n)
    station.disks.push_back(Disk(n, FakeDiskKind::MiniportNvme, 0, static_cast<std::uint8_t>(n)));
  // 24 volumes, C: to Z:, take disks 0 to 23. Drives 24 to 31 fill the remaining eight places and
  // bring the list to 32.
  for (std::uint32_t n = 0; n < 24; ++n) station.volumes[static_cast<char>('C' + n)] = n;
  station.barePorts = {9};
  InterfacesForAllDisks(station);
  AspiLib lib(station);
  lib.Enumerate(kMiniportAndTunnelScan, 10);

  ASSERT_EQ(lib.GetCount(), 32u);
  EXPECT_EQ(lib.GetDevice(0)->GetDisplayName(), "c:");
  EXPECT_EQ(lib.GetDevice(23)->GetDisplayName(), "z:");
  EXPECT_EQ(lib.GetDevice(24)->GetDisplayName(), "PHYSICALDRIVE24");
  EXPECT_EQ(lib.GetDevice(31)->GetDisplayName(), "PHYSICALDRIVE31");
  // The first index past the count gives a null pointer, not a leftover object.
  EXPECT_EQ(lib.GetDevice(32), nullptr);
  EXPECT_FALSE(WasOpened(station, "\\\\.\\PHYSICALDRIVE32"));
  // Port 9 would be a candidate after the drives, but with a full list it is not opened.
  EXPECT_FALSE(WasOpened(station, "\\\\.\\Scsi9:"));
}

TEST(AspiLibLimitTest, DiskNumbersAbove31HaveNoSlotIdOrLocationAndNoDriveProbe) {
  AspiLibFakeBackend station;
  station.disks = {Disk(0, FakeDiskKind::InboxNvme, 0), Disk(40, FakeDiskKind::InboxNvme, 1),
                   Disk(41, FakeDiskKind::InboxNvme, 2)};
  station.volumes = {{'E', 40}, {'G', 40}};  // two volumes of that disk: still listed once
  // Disk 40 gets a complete USB parent and a serial in its instance id, so the empty location
  // expected below comes from its number and not from missing data. All three interfaces count, so
  // the drive walk is not cut short by the count before it could reach drive 41.
  station.interfaces = std::vector<DiskInterfaceInfo>{
      Interface(0, PciParent("PCI bus 2, device 0, function 0")),
      Interface(40, UsbParent("Port_#0002.Hub_#0001"), "USBSTOR\\DISK&VEN_QRV\\SERIAL40&0"),
      Interface(41, PciParent("PCI bus 4, device 0, function 0"))};
  AspiLib lib(station);
  lib.Enumerate(kInboxScan, 15);

  EXPECT_EQ(Listing(lib), (std::vector<std::string>{"e: 20000002", "PHYSICALDRIVE0 20000001"}));
  ASSERT_EQ(lib.GetCount(), 2u);
  // 0xFFFFFFFF is the value for no slot id. Drive 0 on PCI bus 2 has 0x00020000, with the bus
  // number in the upper half.
  EXPECT_EQ(lib.GetDevice(0)->GetSlotId(), 0xFFFFFFFFu);
  EXPECT_EQ(lib.GetDevice(0)->GetLocation(), DeviceLocation{});
  EXPECT_EQ(lib.GetDevice(1)->GetSlotId(), 0x00020000u);
  EXPECT_FALSE(WasOpened(station, "\\\\.\\PHYSICALDRIVE41"));
}

TEST(AspiLibLimitTest, ProbesCarryTheTimeOutAndEveryObjectEndsWithTheDefault) {
  AspiLibFakeBackend station;
  // Disk 0 is reached as a volume and disk 1 as a physical drive, so both ways of probing are
  // covered.
  station.disks = {Tunnel(0, "QB-0000"), Tunnel(1, "QB-0001")};
  station.volumes = {{'E', 0}};
  InterfacesForAllDisks(station);
  AspiLib lib(station);
  lib.Enumerate(kMiniportAndTunnelScan, 10);

  ASSERT_EQ(lib.GetCount(), 2u);
  // The set drops repeats, so it equals {10} just when at least one command was recorded and no
  // recorded one carried another time-out. The default 0x10000 is checked on the objects
  // afterwards.
  EXPECT_EQ(station.scsiTimeouts, (std::set<std::uint32_t>{10}));
  for (std::uint32_t i = 0; i < lib.GetCount(); ++i) EXPECT_EQ(lib.GetDevice(i)->GetTimeout(), 0x10000u);
}

// ---------------------------------------------------------------- state

TEST(AspiLibStateTest, AFailingInterfaceListChangesNothing) {
  AspiLibFakeBackend station;
  station.disks = {Disk(0, FakeDiskKind::InboxNvme, 0), Disk(1, FakeDiskKind::InboxNvme, 1)};
  station.volumes = {{'E', 1}};
  InterfacesForAllDisks(station);
  station.usbControllers = {Controller(Hub(2, {{1, UsbDevice(0x1D5A, 0x5150, "QB-1")}}))};
  AspiLib lib(station);
  lib.Enumerate(kInboxScan, 15);
  const std::vector<std::string> before = Listing(lib);
  // A copy, so that a table rebuilt by the second Enumerate could be told apart from the first
  // one.
  const UsbPortTable tableBefore = lib.GetUsbPortTable();
  ASSERT_EQ(before.size(), 2u);

  // From here each change would leave a trace if Enumerate went on after the failed list: the
  // third disk in the listing, the missing controllers in the port table, and the emptied record
  // of opened paths through new probes.
  station.interfaces.reset();
  station.disks.push_back(Disk(2, FakeDiskKind::InboxNvme, 2));
  station.usbControllers.clear();
  station.opened.clear();
  lib.Enumerate(kInboxScan, 15);

  EXPECT_EQ(Listing(lib), before);
  EXPECT_EQ(lib.GetUsbPortTable().rows, tableBefore.rows);
  EXPECT_TRUE(station.opened.empty());
}

// An interface whose instance id cannot be read ends the walk of the interface list: that
// interface still counts and places its disk, the ones after it are neither counted nor
// read, so the drive walk stops once the counted drives are seen.
TEST(AspiLibStateTest, AnUnreadableInstanceIdEndsTheInterfaceWalk) {
  AspiLibFakeBackend station;
  station.disks = {Disk(0, FakeDiskKind::InboxNvme, 0), Disk(1, FakeDiskKind::InboxNvme, 1),
                   Disk(2, FakeDiskKind::InboxNvme, 2)};
  DiskInterfaceInfo unreadable = Interface(0, PciParent("PCI bus 3, device 0, function 0"));
  // Resetting the id makes it unreadable, which is not the same as an empty text. The parent
  // stays, so the disk can still be placed on PCI bus 3.
  unreadable.instanceId.reset();
  station.interfaces = std::vector<DiskInterfaceInfo>{
      unreadable, Interface(1, PciParent("PCI bus 4, device 0, function 0")),
      Interface(2, PciParent("PCI bus 5, device 0, function 0"))};
  AspiLib lib(station);
  lib.Enumerate(kInboxScan, 15);

  EXPECT_EQ(Listing(lib), std::vector<std::string>{"PHYSICALDRIVE0 20000001"});
  ASSERT_EQ(lib.GetCount(), 1u);
  // The slot id shows that the parent was read although the id was not. With one interface
  // counted, the walk stops after drive 0, so drives 1 and 2 are not opened.
  EXPECT_EQ(lib.GetDevice(0)->GetSlotId(), 0x00030000u);
  EXPECT_FALSE(WasOpened(station, "\\\\.\\PHYSICALDRIVE1"));
  EXPECT_FALSE(WasOpened(station, "\\\\.\\PHYSICALDRIVE2"));
}

TEST(AspiLibStateTest, CloseAllResetsTheListedDevicesAndKeepsTheCount) {
  AspiLibFakeBackend station;
  station.disks = {Disk(0, FakeDiskKind::MiniportNvme, 1), Tunnel(1, "QB-1")};
  station.barePorts = {4};
  InterfacesForAllDisks(station);
  AspiLib lib(station);
  lib.Enumerate(kMiniportAndTunnelScan, 10);
  ASSERT_EQ(lib.GetCount(), 3u);
  // One device is opened explicitly so that CloseAll has an open handle to close; the check of
  // IsOpen would otherwise prove little.
  ASSERT_TRUE(lib.GetDevice(1)->Open(true));

  lib.CloseAll();

  EXPECT_EQ(lib.GetCount(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lib.GetDevice(i)->GetFlags(), 0u) << i;
    // 255 is the port number of a reset object, distinct from port 0, which is a real port.
    EXPECT_EQ(lib.GetDevice(i)->GetPort(), 255u) << i;
    EXPECT_FALSE(lib.GetDevice(i)->IsOpen()) << i;
  }
  // Enumerating again finds the same devices in the reset objects.
  lib.Enumerate(kMiniportAndTunnelScan, 10);
  // Running the same request again must restore names and flags in full, which shows that CloseAll
  // leaves the objects and the enumerator usable.
  EXPECT_EQ(Listing(lib),
            (std::vector<std::string>{"PHYSICALDRIVE0 40000001", "PHYSICALDRIVE1 00000015", "SCSI 4: 40000008"}));
}

// ---------------------------------------------------------------- USB port table

std::string RowText(const UsbPortRow& row) {
  // The order is tester flag, tester index, port count of the hub, port, hub index, vendor,
  // product, serial. A row without a serial therefore ends in a space, which the expected texts
  // keep.
  return Format("%u %u %u %u %u %s %s %s", row.testerHubFlag, row.testerHubIndex, row.hubPortCount, row.port,
                row.hubIndex, row.vid.c_str(), row.pid.c_str(), row.serial.c_str());
}

TEST(AspiLibUsbTreeTest, RowsCarryTheAttributesOfTheHubTheyHangOn) {
  // 40 characters long, more than a row keeps: the expected row holds the first 31.
  const std::string longSerial = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  UsbDeviceInfo unnamedSerial = UsbDevice(0x00AB, 0x0C0D);
  // The text is set while the serial index stays 0. The row must come out without a serial, which
  // shows that the index decides and not the text.
  unnamedSerial.serialNumber = "NOT-NAMED-BY-THE-DESCRIPTOR";

  const auto firstTesterHub = Hub(4, {{1, UsbDevice(0x1D5A, 0x5150, "QB-0001")}, {4, unnamedSerial}});
  const auto secondTesterHub = Hub(2, {{1, UsbDevice(0x1D5A, 0x5150, longSerial)}});
  const auto plainHub = Hub(2, {{2, HubDevice(0x05E3, 0x061F, secondTesterHub)}});
  AspiLibFakeBackend station;
  // The walk goes depth first, with the row of a hub before the rows of its devices. Hubs below a
  // root are numbered as they are entered: the first tester hub is 1, the plain hub 2, the second
  // tester hub 3. The third controller ends the walk, so the device on the fourth gives no row.
  station.usbControllers = {
      Controller(Hub(3, {{1, UsbDevice(0x1D5A, 0x5150, "BRIDGE-A")},
                         {2, HubDevice(0x05E3, 0x0612, firstTesterHub)},
                         {3, HubDevice(0x05E3, 0x0608, plainHub)}})),
      Controller(Hub(2, {{1, HubDevice(0x2109, 0x2813, nullptr)}, {2, UsbDevice(0x046D, 0xC52B)}})),
      UsbHostControllerInfo{false, nullptr},
      Controller(Hub(1, {{1, UsbDevice(0x1111, 0x2222, "AFTER-A-FAILED-WALK")}})),
  };
  AspiLib lib(station);
  lib.BuildUsbTree();

  std::vector<std::string> rows;
  for (const UsbPortRow& row : lib.GetUsbPortTable().rows) rows.push_back(RowText(row));
  // Back on the first root hub, port 3 again carries tester index 0 and hub index 0, although a
  // tester hub was walked in between. The root hub of the second controller starts from the
  // counters reached so far, hence 2 and 3 in its rows, with the tester flag at 0.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "0 0 3 1 0 1D5A 5150 BRIDGE-A",
                      "0 0 3 2 0 05E3 0612 ",  // the first tester hub
                      "1 1 4 1 1 1D5A 5150 QB-0001",
                      "1 1 4 4 1 00AB 0C0D ",  // no serial-number string index
                      "0 0 3 3 0 05E3 0608 ",  // a hub of that maker, not a tester hub
                      "0 0 2 2 2 05E3 061F ",  // the second tester hub, behind it
                      "1 2 2 1 3 1D5A 5150 " + longSerial.substr(0, 31),
                      "0 2 2 1 3 2109 2813 ",  // a hub that could not be opened: not walked
                      "0 2 2 2 3 046D C52B ",
                  }));
  EXPECT_EQ(lib.GetUsbPortTable().testerHubCounter, 2u);
  // The hub that could not be opened gives a row but does not raise the counter.
  EXPECT_EQ(lib.GetUsbPortTable().hubCounter, 3u);
}

TEST(AspiLibUsbTreeTest, KeepsAt128Rows) {
  std::vector<std::pair<int, UsbDeviceInfo>> hubs;
  // Four hubs with 40 devices each would need 4 * 41 = 164 rows, counting one row for each hub
  // itself. The first three fill 123 rows, the fourth hub takes row 124, and its ports 1 to 4 take
  // rows 125 to 128, so H4P4 is the last one kept.
  for (int hub = 1; hub <= 4; ++hub) {
    std::vector<std::pair<int, UsbDeviceInfo>> devices;
    for (int port = 1; port <= 40; ++port)
      devices.emplace_back(port, UsbDevice(0x1D5A, 0x5150, Format("H%dP%d", hub, port)));
    hubs.emplace_back(hub, HubDevice(0x2109, 0x2813, Hub(40, std::move(devices))));
  }
  AspiLibFakeBackend station;
  station.usbControllers = {Controller(Hub(4, std::move(hubs)))};
  AspiLib lib(station);
  lib.BuildUsbTree();

  const UsbPortTable& table = lib.GetUsbPortTable();
  ASSERT_EQ(table.rows.size(), 128u);
  EXPECT_EQ(RowText(table.rows.back()), "0 0 40 4 4 1D5A 5150 H4P4");
  EXPECT_EQ(table.hubCounter, 4u);
}

// The vendor must be 0x05E3, and the products tried lie at the edges: 0x0610 and 0x061F are
// accepted, 0x0608 below and 0x0620 above are refused.
TEST(AspiLibUsbTreeTest, TesterHubsAreKnownByVendorAndProduct) {
  EXPECT_TRUE(IsTesterHub(0x05E3, 0x0610));
  EXPECT_TRUE(IsTesterHub(0x05E3, 0x061F));
  EXPECT_FALSE(IsTesterHub(0x05E3, 0x0620));
  EXPECT_FALSE(IsTesterHub(0x05E3, 0x0608));
  EXPECT_FALSE(IsTesterHub(0x05E4, 0x0610));
}

// ---------------------------------------------------------------- matching

struct MatchCase {
  const char* name;
  const char* vid;
  const char* pid;
  const char* serial;
  std::uint32_t port;
  int row;  // the row that matches, -1 for none
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class AspiLibMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(AspiLibMatchTest, FirstRowWhoseTextsBeginTheLocationsOnTheSamePort) {
  UsbPortTable table;
  // Two rows on port 1 and two on port 3. In each pair the row with a serial comes before the one
  // without, so the order of the table decides which of them matches a location that fits both.
  table.rows = {
      UsbPortRow{1, 2, 4, 1, 1, "1D5A", "5150", "QB-0001"},
      UsbPortRow{0, 0, 7, 1, 2, "1D5A", "5150", ""},
      UsbPortRow{1, 3, 4, 3, 5, "1D5A", "5150", "QB-0003"},
      UsbPortRow{0, 0, 2, 3, 6, "1D5A", "5150", ""},
  };
  const MatchCase& c = GetParam();
  DeviceLocation location;
  location.vid = c.vid;
  location.pid = c.pid;
  location.serial = c.serial;
  location.port = c.port;
  // No row has hub index 9, so a match that overwrote the hub number of the location would show
  // up.
  location.hubNumber = 9;
  // Starts as a copy of the location: a match fills in the port count, tester index and tester
  // flag and leaves the rest, and a failed match changes nothing.
  DeviceLocation expected = location;
  if (c.row >= 0) {
    const UsbPortRow& row = table.rows[static_cast<std::size_t>(c.row)];
    expected.hubPortCount = row.hubPortCount;
    expected.testerHubIndex = row.testerHubIndex;
    expected.testerHubFlag = row.testerHubFlag;
  }
  // Match writes into the location, so this call has to come before the comparison below.
  EXPECT_EQ(table.Match(location), c.row >= 0);
  EXPECT_EQ(location, expected);
}

// The row's text must be the beginning of the location's, not the other way round. QB-0001-EXTRA
// begins with QB-0001 and matches row 0, while QB-00 does not begin with QB-0003 and falls through
// to row 3, whose empty serial fits any. For the same reason vendor 1D5 does not match 1D5A.
INSTANTIATE_TEST_SUITE_P(Locations, AspiLibMatchTest,
                         ::testing::Values(MatchCase{"Exact", "1D5A", "5150", "QB-0001", 1, 0},
                                           MatchCase{"RowSerialIsAPrefix", "1D5A", "5150", "QB-0001-EXTRA", 1, 0},
                                           MatchCase{"EmptyRowSerialMatchesAny", "1D5A", "5150", "QB-7777", 1, 1},
                                           MatchCase{"EmptyLocationSerialNeedsAnEmptyRowSerial", "1D5A", "5150", "", 1,
                                                     1},
                                           MatchCase{"FirstMatchWins", "1D5A", "5150", "QB-0003", 3, 2},
                                           MatchCase{"LocationSerialShorterThanRows", "1D5A", "5150", "QB-00", 3, 3},
                                           MatchCase{"OtherPort", "1D5A", "5150", "QB-0001", 2, -1},
                                           MatchCase{"OtherProduct", "1D5A", "5151", "QB-0001", 1, -1},
                                           MatchCase{"ShorterVendor", "1D5", "5150", "QB-0001", 1, -1},
                                           MatchCase{"VendorCaseCounts", "1d5a", "5150", "QB-0001", 1, -1}),
                         [](const ::testing::TestParamInfo<MatchCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- locations of listed devices

struct LocationCase {
  const char* device;
  std::uint32_t slotId;
  DeviceLocation location;
};
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.device; }

class AspiLibLocationTest : public ::testing::TestWithParam<LocationCase> {
 protected:
  // A tester hub with two bridges (one without a serial string) and an ordinary hub with
  // one; an NVMe drive on PCI and one without a parent.
  static void BuildStation(AspiLibFakeBackend& station) {
    // The walk numbers the tester hub 1 and the ordinary hub 2, the numbers that the Hub_# texts
    // below refer to. The bridge on port 3 of the tester hub has no serial, so its row matches
    // whatever serial the location carries.
    station.usbControllers = {Controller(
        Hub(2, {{1, HubDevice(0x05E3, 0x0610,
                              Hub(4, {{2, UsbDevice(0x1D5A, 0x5150, "QB-0001")}, {3, UsbDevice(0x1D5A, 0x5150)}}))},
                {2, HubDevice(0x2109, 0x2813, Hub(4, {{1, UsbDevice(0x1D5A, 0x5150, "MS-77")}}))}}))};
    // Disk 0 has an identity that must not show up, because its instance id has a serial. The
    // identity of disk 1 is 30 characters long, one more than a location keeps. Disk 2 has none
    // and relies on its instance id.
    station.disks = {Tunnel(0, "NOT-USED-WITH-A-SERIAL"),
                     Tunnel(1, "QB-BRIDGE-0003-ABCDEFGHIJKLMNO"),
                     Tunnel(2, ""),
                     Disk(3, FakeDiskKind::MiniportNvme, 1),
                     Disk(4, FakeDiskKind::MiniportNvme, 2),
                     Disk(5, FakeDiskKind::MiniportNvme, 3)};
    station.volumes = {{'E', 0}};
    DiskInterfaceInfo usbStor =
        Interface(0, UsbParent("Port_#0009.Hub_#0001"), "USBSTOR\\DISK&VEN_QRV&PROD_BRIDGE&REV_1.00\\QB-0001-XYZ&0");
    // The value 0x0102 gives port 2, and it must win over the 9 in Port_#0009. The other two USB
    // disks set no address, so their ports, 3 and 1, come from the location text.
    usbStor.address = 0x0102;  // the low byte is the port
    DiskInterfaceInfo uasp = Interface(1, UsbParent("Port_#0003.Hub_#0001"), "SCSI\\DISK&VEN_QRV&PROD_BRIDGE\\7&2A&0");
    DiskInterfaceInfo otherHub = Interface(2, UsbParent("Port_#0001.Hub_#0002"), "USBSTOR\\DISK&VEN_QRV\\MS-77&0");
    DeviceParentInfo noLocation = PciParent("");
    // A PCI parent whose location cannot be read, as opposed to one that is empty; disk 4 ends
    // without a slot id.
    noLocation.locationInformation.reset();
    station.interfaces = std::vector<DiskInterfaceInfo>{usbStor,
                                                        uasp,
                                                        otherHub,
                                                        Interface(3, PciParent("PCI bus 3, device 0, function 0")),
                                                        Interface(4, noLocation),
                                                        Interface(5)};
  }
};

TEST_P(AspiLibLocationTest, SlotIdAndLocationOfEachListedDevice) {
  AspiLibFakeBackend station;
  BuildStation(station);
  AspiLib lib(station);
  lib.Enumerate(kMiniportAndTunnelScan, 10);

  const LocationCase& c = GetParam();
  StorageDevice* found = nullptr;
  for (std::uint32_t i = 0; i < lib.GetCount(); ++i)
    if (lib.GetDevice(i)->GetDisplayName() == c.device) found = lib.GetDevice(i);
  // Stops here when the device is not listed, since the checks below dereference the pointer.
  ASSERT_NE(found, nullptr) << c.device;
  EXPECT_EQ(found->GetSlotId(), c.slotId);
  EXPECT_EQ(found->GetLocation(), c.location);
}

// Vendor and product are fixed to the bridge that the station uses. The tester index and the hub
// number are neighbours of the same type, so take care not to swap them.
DeviceLocation Location(std::string serial, std::uint32_t port, std::uint32_t hubPortCount, std::uint32_t testerIndex,
                        std::uint32_t hubNumber, std::uint8_t testerFlag) {
  return DeviceLocation{std::move(serial), "1D5A", "5150", port, hubPortCount, testerIndex, hubNumber, testerFlag};
}

// For e: the location serial QB-0001-XYZ begins with the row serial QB-0001 on port 2, so the row
// supplies 4 ports, tester index 1 and flag 1, while the longer serial stays. The USB disks have
// slot id 0. PCI bus 3 gives 0x00030000, and a missing parent or location text gives 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Devices, AspiLibLocationTest,
                         ::testing::Values(
                             // The mass-storage serial of the instance id; the port from the address property.
                             LocationCase{"e:", 0, Location("QB-0001-XYZ", 2, 4, 1, 1, 1)},
                             // No serial in the instance id: the bridge's identity text, at most 29 characters.
                             LocationCase{"PHYSICALDRIVE1", 0,
                                          Location("QB-BRIDGE-0003-ABCDEFGHIJKLMN", 3, 4, 1, 1, 1)},
                             LocationCase{"PHYSICALDRIVE2", 0, Location("MS-77", 1, 4, 0, 2, 0)},
                             LocationCase{"PHYSICALDRIVE3", 0x00030000, DeviceLocation{}},
                             LocationCase{"PHYSICALDRIVE4", 0xFFFFFFFF, DeviceLocation{}},
                             LocationCase{"PHYSICALDRIVE5", 0xFFFFFFFF, DeviceLocation{}}),
                         [](const ::testing::TestParamInfo<LocationCase>& test) {
                           // The colon of e: is not allowed in a test name, so this device gets a
                           // name of its own.
                           return test.param.device == std::string("e:") ? std::string("VolumeE")
                                                                         : std::string(test.param.device);
                         });

// ---------------------------------------------------------------- counting and waiting

TEST(AspiLibCountTest, NvmeDiskInterfacesByFriendlyName) {
  AspiLibFakeBackend station;
  station.interfaces =
      std::vector<DiskInterfaceInfo>{Interface(0), Interface(1), Interface(2), Interface(3), Interface(4)};
  (*station.interfaces)[1].friendlyName = "Kingfish NVMe Disk";
  (*station.interfaces)[2].friendlyName.reset();
  (*station.interfaces)[3].friendlyName = "NVMe";
  // Interfaces 0 and 4 keep the default name, NVMe followed by a model, and make up the two. A
  // name with NVMe in the middle, a missing name and the bare word NVMe do not count.
  EXPECT_EQ(CountNvmeDiskInterfaces(station), 2u);
  station.interfaces.reset();
  // A list that cannot be read counts as 0, so callers cannot tell this failure from a station
  // without such disks.
  EXPECT_EQ(CountNvmeDiskInterfaces(station), 0u);
}

TEST(AspiLibCountTest, NvmeControllersByDescription) {
  AspiLibFakeBackend station;
  // One answer with four devices. The SATA entry also has Controller in its description, which
  // shows that this word alone is not enough.
  station.pciAnswers = {{{"Standard NVM Express Controller", "PCI bus 3, device 0, function 0", 0x1D5A, 0x5150},
                         {"PCI Express Root Port", "PCI bus 0, device 28, function 0", 0x8086, 0xA33C},
                         {"Maker NVM Express Controller", "PCI bus 4, device 0, function 0", 0x1D5A, 0x5150},
                         {"Standard SATA AHCI Controller", "PCI bus 0, device 23, function 0", 0x8086, 0xA352}}};
  EXPECT_EQ(CountNvmeControllers(station), 2u);
}

TEST(AspiLibCountTest, RescanPassesTheAnswerOn) {
  AspiLibFakeBackend station;
  EXPECT_FALSE(RescanDeviceTree(station));
  station.rescanAccepted = true;
  EXPECT_TRUE(RescanDeviceTree(station));
  // Both calls reached the backend, the refused one included.
  EXPECT_EQ(station.rescanCalls, 2);
}

struct WaitCase {
  const char* name;
  std::int32_t ms;
  std::uint32_t n;
  // The backend hands out one entry per poll, so the third poll of {3, 2, 1} sees one controller.
  std::vector<std::uint32_t> counts;  // controllers at each poll; the last one stays
  bool result;
  int polls;
  int waits;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class AspiLibWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(AspiLibWaitTest, PollsEvery20MsOnTheClock) {
  const WaitCase& c = GetParam();
  AspiLibFakeBackend station;
  for (std::uint32_t count : c.counts)
    station.pciAnswers.push_back(
        std::vector<platform::PciDeviceInfo>(count, {"Standard NVM Express Controller", "", 0, 0}));
  platform::VirtualClock clock;
  // Must be in place before the wait starts, so that the waits advance the virtual clock. It is
  // declared after the clock and so ends before it.
  platform::ScopedClock scoped(clock);
  const std::uint64_t start = clock.NowMs();

  EXPECT_EQ(WaitNvmeControllerCount(c.n, c.ms, station), c.result);
  EXPECT_EQ(station.pciCalls, c.polls);
  const std::uint64_t waited = clock.NowMs() - start;
  // The elapsed time has to cover the expected waits but stay below one more; two waits allow 40
  // to 59 ms.
  EXPECT_GE(waited, 20u * static_cast<std::uint64_t>(c.waits));
  EXPECT_LT(waited, 20u * static_cast<std::uint64_t>(c.waits + 1));
}

// Each failed poll is followed by a full 20 ms wait, and the time is checked before the next poll.
// With 21 ms the polls fall at 0 and 20, and at 40 the time is up: two polls, two waits. With 1 ms
// one poll still costs a whole wait. A poll that finds the wanted count returns at once, so
// success has one wait fewer than polls. With 0 or less nothing is counted and the answer is
// false.
INSTANTIATE_TEST_SUITE_P(Waits, AspiLibWaitTest,
                         ::testing::Values(WaitCase{"ZeroMsDoesNotCount", 0, 0, {4}, false, 0, 0},
                                           WaitCase{"NegativeMsDoesNotCount", -40, 0, {4}, false, 0, 0},
                                           WaitCase{"OneMsCountsOnce", 1, 0, {4}, false, 1, 1},
                                           WaitCase{"TwentyMsCountsOnce", 20, 0, {4}, false, 1, 1},
                                           WaitCase{"TwentyOneMsCountsTwice", 21, 0, {4}, false, 2, 2},
                                           WaitCase{"AlreadyLowEnough", 100, 2, {2}, true, 1, 0},
                                           WaitCase{"DropsAtTheThirdPoll", 100, 1, {3, 2, 1}, true, 3, 2},
                                           WaitCase{"NeverDrops", 60, 1, {3}, false, 3, 3}),
                         [](const ::testing::TestParamInfo<WaitCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vorlane::device
