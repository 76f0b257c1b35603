// The simulated station as the enumeration sees it: the disk interfaces' texts, the USB
// tree and its hub numbers, the PCI devices, how port power and taking devices away
// change them, the enumeration requests in the event log, and the topology errors of a
// description.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/SimTestSupport.h"
#include "platform/Text.h"
#include "sim/station/SimStation.h"
#include "sim/description/StationDescription.h"
#include "sim/station/Topology.h"

namespace vorlane::sim {
namespace {

using platform::DevicePath;
using platform::Format;

// Controller 0 (root hub 4 ports): port 2 [Hub A] (USB hub 1), on its port 3 the tester
// hub (USB hub 2) with both bridges. Controller 1: port 1 [Hub B] (USB hub 3) with the
// board, port 3 the stick.
constexpr const char* kTopologyStation = R"(
[Station]
UsbControllers=2
RootHubPorts=4

[Hub A]
Type=UsbHub
Vid=0x1F9A
Pid=0x0101
Ports=7
ParentPort=2

[Tester]
Type=UsbHub
Vid=0x05E3
Pid=0x0610
Parent=Hub A
ParentPort=3

[Hub B]
Type=UsbHub
Vid=0x1F9A
Pid=0x0101
Controller=1

[Sata]
Type=Sata
Drive=0
ScsiPort=0
ScsiTarget=1
Serial=SATA-0
Model=SIM SATA SSD

[Inbox]
Type=Nvme
Route=Inbox
Drive=1
ScsiPort=1
Serial=INB-1
Model=VX5150QE NVMe SSD 512GB
PciLocation=3:0.0

[Mini]
Type=Nvme
Route=Miniport
Drive=2
ScsiPort=2
Serial=MIN-2
Model=VX5150QE,Mini

[Bridge]
Type=Nvme
Route=Tunnel
Drive=3
Serial=TUN-3
BridgeSerial=QB-3
UsbHub=Tester
UsbPort=2
UsbRevision=0x0102

[Bare bridge]
Type=Nvme
Route=Tunnel
Drive=4
Serial=TUN-4
BridgeVendor=Qrv Lab
UsbHub=Tester
UsbSerial=

[Stick]
Type=UsbDisk
Drive=5
Serial=USB 5
Vendor=ACME
Product=Pocket Disk
Revision=1.00
UsbController=1
UsbPort=3

[Board]
Type=UsbBoard
Drive=6
Vendor=QRV
Product=VX771
Serial=T771
UsbHub=Hub B
)";

// Parses station descriptions and compares what the resulting SimStation reports, such as disk
// texts, USB hub numbers and PCI devices, with answers written out in full. Station() turns a text
// into a station, and the helpers DiskNumbers, Render and PciLines flatten the reported structures
// into plain vectors, so that one comparison covers content, order and count. The power, event and
// fault tests work on the station of a fixture, and their calls build on each other: a port
// switched off or a fault rule used up stays so for the calls that follow. The error table at the
// end goes straight to the parser and builds no station.
std::unique_ptr<SimStation> Station(const char* text) {
  std::string error;
  auto station = SimStation::FromDescriptionText(text, &error);
  EXPECT_NE(station, nullptr) << error;
  return station;
}

// Keeps the order in which the station lists the disks, so comparing the result checks the order
// too. Both value() calls need something to be there: a list made unavailable by a fault rule, or
// a disk without a number, throws and fails the test. The call is a real enumeration request, so
// it adds an event and can use up a fault rule.
std::vector<std::uint32_t> DiskNumbers(SimStation& station) {
  std::vector<std::uint32_t> numbers;
  const auto disks = station.DiskInterfaces().value();
  for (const auto& disk : disks) numbers.push_back(disk.diskNumber.value());
  return numbers;
}

// ---------------------------------------------------------------- disk interfaces

struct DiskTexts {
  std::uint32_t disk;
  const char* instanceId;
  const char* friendlyName;
  // The USB port number for a disk on the USB tree, as in drive 3 with UsbPort=2 and address 2;
  // nullopt for the SATA, inbox and miniport drives.
  std::optional<std::uint32_t> address;
  // nullopt means that the disk must report no parent device at all, not that the parent goes
  // unchecked.
  std::optional<platform::DeviceParentInfo> parent;
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const DiskTexts& t, std::ostream* os) { *os << "disk " << t.disk; }

platform::DeviceParentInfo UsbParent(const char* hardwareId, const char* location) {
  return {hardwareId, location, "USB Mass Storage Device"};
}

class DiskInterfaceTextTest : public ::testing::TestWithParam<DiskTexts> {};

// Looks the disk up by its number instead of its place in the list, so a change of order fails the
// order test further down and not all of these cases.
TEST_P(DiskInterfaceTextTest, IsWrittenInTheSystemsForms) {
  const DiskTexts& expected = GetParam();
  auto station = Station(kTopologyStation);
  const auto disks = station->DiskInterfaces().value();
  const auto disk =
      std::find_if(disks.begin(), disks.end(), [&](const auto& d) { return d.diskNumber == expected.disk; });
  // Has to be an ASSERT, because the lines below dereference the iterator and must not run on
  // end().
  ASSERT_NE(disk, disks.end());
  EXPECT_EQ(disk->instanceId, expected.instanceId);
  EXPECT_EQ(disk->friendlyName, expected.friendlyName);
  EXPECT_EQ(disk->address, expected.address);
  // Stops the test when one side has a parent and the other has none. After it, checking
  // expected.parent alone is enough to dereference both; when both are empty the three comparisons
  // are skipped.
  ASSERT_EQ(disk->parent.has_value(), expected.parent.has_value());
  if (expected.parent) {
    EXPECT_EQ(disk->parent->hardwareId, expected.parent->hardwareId);
    EXPECT_EQ(disk->parent->locationInformation, expected.parent->locationInformation);
    EXPECT_EQ(disk->parent->description, expected.parent->description);
  }
}

// In the instance ids the names are upper case, with blanks and the comma turned into underscores,
// and the product is cut to 16 characters: "VX5150QE NVMe SSD 512GB" gives VX5150QE_NVME_SS, while
// the friendly name keeps the whole model. Drive 0 has ScsiTarget=1 and ends in 010000; the drives
// without that key end in 000000. UsbRevision=0x0102 shows in the parent's REV of drive 3, and
// drive 4 without the key has REV_0100. Hub_#0002 appears for the Tester hub and for the second
// root hub alike, so a hub number alone does not identify a hub.
INSTANTIATE_TEST_SUITE_P(
    Station, DiskInterfaceTextTest,
    ::testing::Values(
        DiskTexts{0, "SCSI\\DISK&VEN_ATA&PROD_SIM_SATA_SSD\\5&4BE8DB81&0&010000", "SIM SATA SSD", std::nullopt,
                  platform::DeviceParentInfo{"PCI\\VEN_1F9A&DEV_0300&SUBSYS_00000000&REV_00",
                                             "PCI bus 0, device 31, function 2", "Standard SATA AHCI Controller"}},
        DiskTexts{1, "SCSI\\DISK&VEN_NVME&PROD_VX5150QE_NVME_SS\\5&4AE8D9EE&0&000000", "NVMe VX5150QE NVMe SSD 512GB",
                  std::nullopt,
                  platform::DeviceParentInfo{"PCI\\VEN_1D5A&DEV_5150&SUBSYS_51501D5A&REV_01",
                                             "PCI bus 3, device 0, function 0", "Standard NVM Express Controller"}},
        // PciLocation=none: no parent device.
        DiskTexts{2, "SCSI\\DISK&VEN_NVME&PROD_VX5150QE_MINI\\5&49E8D85B&0&000000", "NVMe VX5150QE,Mini", std::nullopt,
                  std::nullopt},
        DiskTexts{3, "USBSTOR\\DISK&VEN_QRV&PROD_USB_NVME_BRIDGE&REV_0102\\QB-3&0", "QRV USB NVMe BRIDGE USB Device", 2,
                  UsbParent("USB\\VID_1D5A&PID_0515&REV_0102", "Port_#0002.Hub_#0002")},
        // No serial string: the instance id carries none, and the port came by itself.
        DiskTexts{4, "USBSTOR\\DISK&VEN_QRV_LAB&PROD_USB_NVME_BRIDGE&REV_0102\\&0",
                  "Qrv Lab USB NVMe BRIDGE USB Device", 1,
                  UsbParent("USB\\VID_1D5A&PID_0515&REV_0100", "Port_#0001.Hub_#0002")},
        // A serial with a blank is none an instance id can carry; a root hub of the second
        // controller carries the count of the hubs met before it.
        DiskTexts{5, "USBSTOR\\DISK&VEN_ACME&PROD_POCKET_DISK&REV_1.00\\&0", "ACME Pocket Disk USB Device", 3,
                  UsbParent("USB\\VID_1F9A&PID_1000&REV_0100", "Port_#0003.Hub_#0002")},
        DiskTexts{6, "USBSTOR\\DISK&VEN_QRV&PROD_VX771&REV_0100\\T771&0", "QRV VX771 USB Device", 1,
                  UsbParent("USB\\VID_1D5A&PID_0771&REV_0100", "Port_#0001.Hub_#0003")}));

TEST(TopologyTest, InterfacesComeInDriveOrderWithTheirPaths) {
  auto station = Station(kTopologyStation);
  EXPECT_EQ(DiskNumbers(*station), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(station->DiskInterfaces()->back().interfacePath,
            "\\\\?\\usbstor#disk&ven_qrv&prod_vx771&rev_0100#t771&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
}

// ---------------------------------------------------------------- USB tree

// One line per connected device: controller, port path, ids, serial or port count.
void Render(const platform::UsbHubInfo& hub, const std::string& path, std::vector<std::string>& lines) {
  // Walks depth first and writes a hub's line before the lines of what hangs on it, ports in
  // rising order. The tests rely on that order when they pick a line by index or take the last
  // one. Ports are counted from 1, the vector from 0, hence p + 1.
  for (std::size_t p = 0; p < hub.ports.size(); ++p) {
    if (!hub.ports[p]) continue;
    const platform::UsbDeviceInfo& d = *hub.ports[p];
    // A path ending in a blank is still at the root hub, so no dot is put before the port: "HCD0 "
    // becomes "HCD0 2", and one level down "HCD0 2" becomes "HCD0 2.3".
    const std::string here = path + Format("%s%zu", path.back() == ' ' ? "" : ".", p + 1);
    // Both conditions are needed, as the branch reads the nested hub. A hub that comes without its
    // details is printed like a plain device and so shows up as a difference.
    if (d.isHub && d.hub) {
      lines.push_back(Format("%s hub %04X:%04X, %u ports", here.c_str(), d.idVendor, d.idProduct, d.hub->portCount));
      Render(*d.hub, here, lines);
    } else {
      lines.push_back(Format("%s %04X:%04X serial %u \"%s\"", here.c_str(), d.idVendor, d.idProduct, d.iSerialNumber,
                             d.serialNumber.c_str()));
    }
  }
}

std::vector<std::string> Render(const std::vector<platform::UsbHostControllerInfo>& controllers) {
  std::vector<std::string> lines;
  for (std::size_t c = 0; c < controllers.size(); ++c) {
    // A controller that cannot be walked still gives a line of its own, so the output tells it
    // apart from a controller with an empty root hub, and the numbering of the later ones does not
    // shift.
    if (!controllers[c].walkable || !controllers[c].rootHub) {
      lines.push_back(Format("HCD%zu cannot be walked", c));
      continue;
    }
    lines.push_back(Format("HCD%zu root hub, %u ports", c, controllers[c].rootHub->portCount));
    // The blank at the end of the path is what tells the other overload that it starts at a root
    // hub.
    Render(*controllers[c].rootHub, Format("HCD%zu ", c), lines);
  }
  return lines;
}

// Covers the defaults as well: Tester and Hub B give no Ports and get 4, and Hub B gives no
// ParentPort and sits on port 1. The bare bridge names no port either and gets port 1 of Tester,
// since port 2 is taken by the other bridge. Its empty UsbSerial shows as string index 0. The
// stick's serial keeps its blank here, although its instance id leaves the serial out.
TEST(TopologyTest, UsbTreeHoldsHubsDevicesAndSerialStrings) {
  auto station = Station(kTopologyStation);
  EXPECT_EQ(Render(station->UsbHostControllers()), (std::vector<std::string>{
                                                       "HCD0 root hub, 4 ports",
                                                       "HCD0 2 hub 1F9A:0101, 7 ports",
                                                       "HCD0 2.3 hub 05E3:0610, 4 ports",
                                                       "HCD0 2.3.1 1D5A:0515 serial 0 \"\"",
                                                       "HCD0 2.3.2 1D5A:0515 serial 3 \"QB-3\"",
                                                       "HCD1 root hub, 4 ports",
                                                       "HCD1 1 hub 1F9A:0101, 4 ports",
                                                       "HCD1 1.1 1D5A:0771 serial 3 \"T771\"",
                                                       "HCD1 3 1F9A:1000 serial 3 \"USB 5\"",
                                                   }));
}

struct HubNumberCase {
  // The section name in the description, which is also the key that HubNumber() looks up.
  const char* hub;
  std::uint32_t number;
};

// Controller 0: port 1 [X] with [Y] on its port 1 (and [Y2] below it) and [Z] on port 2;
// port 2 [W]. Controller 1: port 1 [V]. Depth first: a hub's hubs before its next sibling.
constexpr const char* kHubChain = R"(
[Station]
UsbControllers=2
[X]
Type=UsbHub
Vid=1
Pid=1
ParentPort=1
[W]
Type=UsbHub
Vid=1
Pid=1
ParentPort=2
[Z]
Type=UsbHub
Vid=1
Pid=1
Parent=X
ParentPort=2
[Y]
Type=UsbHub
Vid=1
Pid=1
Parent=X
ParentPort=1
[Y2]
Type=UsbHub
Vid=1
Pid=1
Parent=Y
[V]
Type=UsbHub
Vid=1
Pid=1
Controller=1
[On V]
Type=UsbDisk
Drive=1
Serial=ON-V
UsbHub=V
[On root 1]
Type=UsbDisk
Drive=2
Serial=ON-ROOT-1
UsbController=1
)";

class HubNumberTest : public ::testing::TestWithParam<HubNumberCase> {};

// The description lists the hubs as X, W, Z, Y, Y2, V, on purpose not in walk order. Numbering by
// place in the text would give W the 2 and Y the 4, whereas the walk goes down through X, Y and
// Y2, then to Z, and reaches W as the fifth. The count runs on into the second controller, so V
// gets 6 and does not start again at 1.
TEST_P(HubNumberTest, FollowsTheWalkOrder) {
  auto station = Station(kHubChain);
  EXPECT_EQ(station->UsbAndPciTopology().HubNumber(GetParam().hub), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(Chain, HubNumberTest,
                         ::testing::Values(HubNumberCase{"X", 1}, HubNumberCase{"Y", 2}, HubNumberCase{"Y2", 3},
                                           HubNumberCase{"Z", 4}, HubNumberCase{"W", 5}, HubNumberCase{"V", 6}));

TEST(TopologyTest, DevicesCarryTheNumberOfTheHubTheyHangOn) {
  auto station = Station(kHubChain);
  const auto disks = station->DiskInterfaces().value();
  // Guards the two index accesses below; the list is in drive order, so index 0 is the disk on V
  // and index 1 the one on the root hub.
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].parent->locationInformation, "Port_#0001.Hub_#0006");
  // The second root hub: the five external hubs of the first controller came before it.
  EXPECT_EQ(disks[1].parent->locationInformation, "Port_#0002.Hub_#0005");
}

// The shared description of the test support puts its USB devices directly on a root hub. No
// external hub comes before that one, so the hub number is 0, and the places are ports 1 to 3 in
// drive order.
TEST(TopologyTest, ExistingDescriptionsHangTheirUsbDevicesOnTheFirstRootHub) {
  auto station = Station(test::kStationText);
  std::vector<std::string> places;
  const auto disks = station->DiskInterfaces().value();
  // Having an address marks a disk as a USB one here, and the check comes first because the line
  // built from it reads the parent, which other disks may lack.
  for (const auto& disk : disks)
    if (disk.address) places.push_back(Format("%u %s", *disk.diskNumber, disk.parent->locationInformation->c_str()));
  EXPECT_EQ(places,
            (std::vector<std::string>{"1 Port_#0001.Hub_#0000", "5 Port_#0002.Hub_#0000", "6 Port_#0003.Hub_#0000"}));
  EXPECT_EQ(Render(station->UsbHostControllers()), (std::vector<std::string>{
                                                       "HCD0 root hub, 16 ports",
                                                       "HCD0 1 1D5A:0515 serial 3 \"BRIDGE-A-0001\"",
                                                       "HCD0 2 1F9A:1000 serial 3 \"USB-E\"",
                                                       "HCD0 3 1D5A:0771 serial 0 \"\"",
                                                   }));
}

// ---------------------------------------------------------------- PCI and power

std::vector<std::string> PciLines(SimStation& station) {
  // Keeps the station's order: in the expected lists its own bridge and controllers come first,
  // then the controllers that belong to drives.
  std::vector<std::string> lines;
  for (const auto& d : station.PciDevices())
    lines.push_back(
        Format("%04X:%04X %s: %s", d.vendorId, d.deviceId, d.locationInformation.c_str(), d.description.c_str()));
  return lines;
}

// UsbControllers=2 gives the two xHCI functions at devices 20 and 21. Of the four NVMe drives just
// Inbox adds a line: Mini has no PciLocation, and the two tunnel drives sit behind USB bridges.
// The count of NVMe controllers in the power test rests on this.
TEST(TopologyTest, PciDevicesAreTheStationsOwnAndTheDrivesControllers) {
  auto station = Station(kTopologyStation);
  EXPECT_EQ(PciLines(*station), (std::vector<std::string>{
                                    "1F9A:0100 PCI bus 0, device 0, function 0: PCI standard host CPU bridge",
                                    "1F9A:0200 PCI bus 0, device 20, function 0: USB xHCI Compliant Host Controller",
                                    "1F9A:0201 PCI bus 0, device 21, function 0: USB xHCI Compliant Host Controller",
                                    "1F9A:0300 PCI bus 0, device 31, function 2: Standard SATA AHCI Controller",
                                    "1D5A:5150 PCI bus 3, device 0, function 0: Standard NVM Express Controller",
                                }));
}

// The station after each step of a power sequence, as the counting functions see it.
struct PowerStep {
  const char* what;
  // Gets the fixture besides the station, because switching the bridge's port goes through the
  // fixture's SetGpio() and an open handle.
  std::function<void(SimStation&, test::SimStationTest&)> act;
  // The numbers expected from both DiskInterfaces() and PhysicalDriveNumbers() after the step, in
  // rising order.
  std::vector<std::uint32_t> disks;
  std::uint32_t nvmeDisks;
  std::uint32_t nvmeControllers;
};

class TopologyPowerTest : public test::SimStationTest {
 public:
  // The base constructor has already run at this point, so the text can only matter to a station
  // built later; it has to be set before the test body uses station_.
  TopologyPowerTest() { stationText_ = kTopologyStation; }
  // rfind with start 0 is a test for the prefix. The bridges' names, such as "QRV USB NVMe BRIDGE
  // USB Device", hold NVMe further in and must not count, which leaves Inbox and Mini, so 2 with
  // all power on.
  std::uint32_t NvmeDisks() {
    const auto disks = station_->DiskInterfaces().value();
    return static_cast<std::uint32_t>(std::count_if(disks.begin(), disks.end(), [](const auto& d) {
      return d.friendlyName && d.friendlyName->rfind("NVMe ", 0) == 0;
    }));
  }
  // Counts by description, so a drive without a PCI device adds nothing: with all power on there
  // are 2 NVMe disks but 1 controller.
  std::uint32_t NvmeControllers() {
    const auto devices = station_->PciDevices();
    return static_cast<std::uint32_t>(std::count_if(devices.begin(), devices.end(), [](const auto& d) {
      return d.description.find("NVM Express") != std::string::npos;
    }));
  }
};

// The steps run on one station and add up, so moving or dropping one changes what the later ones
// must expect. Switching Inbox off takes away a disk and a controller; switching Mini off takes
// away a disk alone. The lists are right before any rescan, and the rescan step proves that it
// changes nothing more. "MIN-2" and "Mini" are the serial and the section name of one device, and
// SetPortPower() takes either.
TEST_F(TopologyPowerTest, CountsFollowPortPowerAtOnce) {
  // clang-format off
  const std::vector<PowerStep> steps = {
      {"as described", [](SimStation&, test::SimStationTest&) {}, {0, 1, 2, 3, 4, 5, 6}, 2, 1},
      {"inbox drive off", [](SimStation& s, test::SimStationTest&) { s.SetPortPower("Inbox", false); },
       {0, 2, 3, 4, 5, 6}, 1, 0},
      {"miniport drive off", [](SimStation& s, test::SimStationTest&) { s.SetPortPower("MIN-2", false); },
       {0, 3, 4, 5, 6}, 0, 0},
      // The bridge stays on the USB tree without its drive's power.
      {"bridge port off by GPIO 2",
       [](SimStation& s, test::SimStationTest& t) {
         // Drive 3 can still be opened because its bridge has not lost power. Function 2 with
         // value 0 cuts the drive's port behind the bridge, and the handle is closed again so that
         // the later steps start without one.
         const auto h = s.Open(DevicePath::PhysicalDrive(3));
         EXPECT_TRUE(t.SetGpio(h, 2, 0));
         s.Close(h);
       },
       {0, 3, 4, 5, 6}, 0, 0},
      {"inbox drive on, before any rescan",
       [](SimStation& s, test::SimStationTest&) { s.SetPortPower("Inbox", true); }, {0, 1, 3, 4, 5, 6}, 1, 1},
      {"rescan", [](SimStation& s, test::SimStationTest&) { EXPECT_TRUE(s.RescanDeviceTree()); },
       {0, 1, 3, 4, 5, 6}, 1, 1},
      {"miniport drive on", [](SimStation& s, test::SimStationTest&) { s.SetPortPower("Mini", true); },
       {0, 1, 2, 3, 4, 5, 6}, 2, 1},
  };
  // clang-format on
  for (const PowerStep& step : steps) {
    // Adds the step's name to a failure, which would otherwise point at the same line for all
    // steps.
    SCOPED_TRACE(step.what);
    step.act(*station_, *this);
    EXPECT_EQ(DiskNumbers(*station_), step.disks);
    // Two separate enumerations have to agree after each step, so a change that updates one and
    // forgets the other is caught.
    EXPECT_EQ(station_->PhysicalDriveNumbers(), step.disks);
    EXPECT_EQ(NvmeDisks(), step.nvmeDisks);
    EXPECT_EQ(NvmeControllers(), step.nvmeControllers);
  }
  // Starts as true so that the test fails if the callback is not run at all; false can only come
  // from the drive itself.
  bool bridgePowered = true;
  station_->WithNvmeDrive("Bridge", [&](NvmeDrive& d) { bridgePowered = d.Powered(); });
  EXPECT_FALSE(bridgePowered);
  // Index 4 is the fifth line: root hub, Hub A, Tester, then the devices on ports 1 and 2 of
  // Tester.
  EXPECT_EQ(Render(station_->UsbHostControllers())[4], "HCD0 2.3.2 1D5A:0515 serial 3 \"QB-3\"");
}

// Checks that a dropped device is missing from the disk list and the USB tree alike, and that it
// returns to its old port. The stick hangs on the last used port of the last controller, so its
// line must be the final one again.
TEST_F(TopologyPowerTest, DeviceTakenAwayLeavesTheUsbTreeAndComesBack) {
  ASSERT_TRUE(station_->DropDevice("Stick"));
  EXPECT_EQ(DiskNumbers(*station_), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 6}));
  auto tree = Render(station_->UsbHostControllers());
  EXPECT_EQ(std::count(tree.begin(), tree.end(), "HCD1 3 1F9A:1000 serial 3 \"USB 5\""), 0);
  ASSERT_TRUE(station_->RestoreDevice("Stick"));
  tree = Render(station_->UsbHostControllers());
  EXPECT_EQ(tree.back(), "HCD1 3 1F9A:1000 serial 3 \"USB 5\"");
}

// ---------------------------------------------------------------- event log and faults

TEST_F(TopologyPowerTest, EnumerationRequestsAreLogged) {
  // Forgets what building the station may have logged, so that the list below starts with the
  // first enumeration. The power switch follows the clearing and has no line in the result: it is
  // no enumeration request.
  station_->ClearEvents();
  station_->SetPortPower("Inbox", false);
  // The results are thrown away on purpose, since the log entries are what counts. With Inbox off,
  // 7 disks become 6 and 5 PCI devices become 4. The 3 hubs are the external ones; root hubs are
  // not counted.
  station_->DiskInterfaces();
  station_->PciDevices();
  station_->UsbHostControllers();
  station_->RescanDeviceTree();
  std::vector<std::string> lines;
  for (const SimEvent& e : station_->Events())
    lines.push_back(Format("%s %s", SimRequestName(e.request), e.note.c_str()));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DiskInterfaces 6 disk interfaces: 0, 2, 3, 4, 5, 6",
                       "PciDevices 4 PCI devices, 0 NVMe controllers",
                       "UsbHostControllers 2 controllers, 3 hubs, 4 USB devices",
                       "RescanDeviceTree device tree enumerated again",
                   }));
}

// Shows the different ways in which a failed enumeration reaches the caller: no list of disks,
// controllers that cannot be walked, an empty PCI list, and false from the rescan. An empty PCI
// list thus carries no error of its own; the reason is found in the event log.
TEST_F(TopologyPowerTest, FaultRulesMakeTheListsUnavailable) {
  station_->InjectFault(FaultMatch().OnRequest(SimRequest::DiskInterfaces),
                        FaultAction::Fail(platform::kErrorAccessDenied));
  station_->InjectFault(FaultMatch().OnRequest(SimRequest::UsbHostControllers), FaultAction::Hang(3000));
  station_->InjectFault(FaultMatch().OnRequest(SimRequest::PciDevices), FaultAction::Fail(platform::kErrorIoDevice));
  station_->InjectFault(FaultMatch().OnRequest(SimRequest::RescanDeviceTree),
                        FaultAction::Fail(platform::kErrorIoDevice));
  // A rule for a device never takes a request that concerns no device.
  station_->InjectFault(FaultMatch().OnDevice("Stick"), FaultAction::Drop());
  // Taken before the first enumeration, so the difference covers both requests below. Exactly 3000
  // means that the hang moved the simulated clock by its full length and the failed disk request
  // took no time.
  const std::uint64_t before = clock_.NowMs();
  EXPECT_FALSE(station_->DiskInterfaces().has_value());
  EXPECT_EQ(Render(station_->UsbHostControllers()),
            (std::vector<std::string>{"HCD0 cannot be walked", "HCD1 cannot be walked"}));
  EXPECT_EQ(clock_.NowMs() - before, 3000u);
  EXPECT_TRUE(station_->PciDevices().empty());
  EXPECT_FALSE(station_->RescanDeviceTree());
  // Each rule took one request; the lists are back.
  EXPECT_EQ(DiskNumbers(*station_).size(), 7u);
  // The log was not cleared, so index 0 also proves that neither building the station nor adding
  // rules leaves an event. "fail 5" carries the Windows code of access denied.
  EXPECT_EQ(station_->Events()[0].status.error, platform::kErrorAccessDenied);
  EXPECT_EQ(station_->Events()[0].fault, "fail 5");
  // The drop rule still waits for a request to the stick; had one of the enumerations used it, the
  // device would be gone.
  EXPECT_TRUE(station_->State("Stick")->present);
}

// ---------------------------------------------------------------- topology errors

struct BadTopology {
  const char* text;
  // The whole message with its line number, compared for equality, so a changed wording has to be
  // changed here too.
  const char* error;
};

void PrintTo(const BadTopology& b, std::ostream* os) { *os << b.error; }

class BadTopologyTest : public ::testing::TestWithParam<BadTopology> {};

// Needs both the refusal and the text: a parser that fills in the error but still returns a
// description does not pass.
TEST_P(BadTopologyTest, IsRefusedWithTheLine) {
  std::string error;
  EXPECT_FALSE(ParseStationDescription(GetParam().text, &error));
  EXPECT_EQ(error, GetParam().error);
}

#define HUB(name) "[" name "]\nType=UsbHub\nVid=0x05E3\nPid=0x0610\n"
// Four lines as well. The number is made into text by #drive, while the name has to be a string
// literal, because the pieces are joined by literal concatenation.
#define DISK(name, drive) "[" name "]\nType=UsbDisk\nDrive=" #drive "\nSerial=" name "\n"

INSTANTIATE_TEST_SUITE_P(
    Cases, BadTopologyTest,
    ::testing::Values(
        BadTopology{HUB("h") "Parent=Nowhere\n",
                    "line 1: [h] hangs on USB hub Nowhere, which is no UsbHub of this station"},
        BadTopology{DISK("d", 1) "UsbHub=e\n" DISK("e", 2),
                    "line 1: [d] hangs on USB hub e, which is no UsbHub of this station"},
        BadTopology{HUB("h") "Ports=4\n" DISK("d", 1) "UsbHub=h\nUsbPort=5\n",
                    "line 6: [d] takes port 5 of [h], which has ports 1 to 4"},
        BadTopology{"[Station]\nRootHubPorts=2\n" DISK("d", 1) "UsbPort=3\n",
                    "line 3: [d] takes port 3 of the root hub of controller 0, which has ports 1 to 2"},
        BadTopology{HUB("h") DISK("d", 1) "UsbHub=h\nUsbPort=1\n" HUB("g") "Parent=h\nParentPort=1\n",
                    "line 11: [g] takes port 1 of [h], as [d] does"},
        BadTopology{HUB("a") "Parent=b\n" HUB("b") "Parent=a\n", "line 1: USB hub [a] hangs below itself"},
        BadTopology{HUB("a") "Parent=A\n", "line 1: USB hub [a] hangs below itself"},
        // clang-format off
        BadTopology{HUB("h1") HUB("h2") "Parent=h1\n" HUB("h3") "Parent=h2\n" HUB("h4") "Parent=h3\n"
                    HUB("h5") "Parent=h4\n" HUB("h6") "Parent=h5\n",
                    "line 25: USB hub [h6] hangs 6 hubs deep; USB allows 5"},
        // clang-format on
        BadTopology{"[Station]\nRootHubPorts=1\n" DISK("d", 1) DISK("e", 2),
                    "line 7: no port of the root hub of controller 0 is left for [e]"},
        BadTopology{DISK("d", 1) "UsbController=1\n",
                    "line 1: [d] hangs on controller 1, but the station has 1 USB controller"},
        BadTopology{HUB("h") HUB("g") "Parent=h\nController=0\n",
                    "line 5: [g] names a controller, which only what hangs on a root hub takes"},
        BadTopology{HUB("Root"), "line 1: a UsbHub cannot be named root, which names a root hub"},
        BadTopology{"[h]\nType=UsbHub\nPid=0x0610\n", "line 1: [h] needs Vid"},
        BadTopology{HUB("h") "Speed=high\n", "line 5: unknown key Speed"},
        BadTopology{DISK("d", 1) "UsbPort=0\n", "line 5: UsbPort=0 is not a port number 1 to 255"},
        BadTopology{"[s]\nType=Sata\nDrive=1\nSerial=S\nUsbHub=root\n",
                    "line 5: key UsbHub does not apply to this Sata device"},
        BadTopology{"[t]\nType=Nvme\nRoute=Tunnel\nDrive=1\nSerial=T\nPciLocation=3:0.0\n",
                    "line 6: key PciLocation does not apply to this Tunnel device"},
        BadTopology{"[a]\nType=Nvme\nRoute=Inbox\nDrive=1\nSerial=A\nPciLocation=3:0.0\n"
                    "[b]\nType=Nvme\nRoute=Miniport\nDrive=2\nSerial=B\nPciLocation=3:0.0\n",
                    "line 7: [b] has PCI location 3:0.0, which [a] already takes"},
        BadTopology{"[a]\nType=Nvme\nRoute=Inbox\nDrive=1\nSerial=A\nPciLocation=0:31.2\n",
                    "line 1: [a] has PCI location 0:31.2, which the station's SATA controller already takes"},
        BadTopology{"[Station]\nUsbControllers=11\n", "line 2: UsbControllers=11 is above 10"},
        BadTopology{"[Station]\nUsbControllers=0\n", "line 2: UsbControllers=0 is zero"}));

#undef HUB
#undef DISK

}  // namespace
}  // namespace vorlane::sim
