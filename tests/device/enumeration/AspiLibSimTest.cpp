// The device enumerator on the simulated station end to end: the demo station's drives by
// each scan's request bits, their USB locations matched to the port table with the tester
// hubs flagged, slot ids from the PCI parents, and the NVMe counts following port power.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/enumeration/AspiLib.h"
#include "device/storage/DeviceFlags.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "sim/station/SimStation.h"

namespace vorlane::device {
namespace {

using platform::Format;

constexpr std::uint32_t kInboxScan = DeviceFlags::kProbeInbox;
constexpr std::uint32_t kMiniportAndTunnelScan = DeviceFlags::kProbeMiniport | DeviceFlags::kProbeTunnel;

// Bridge drives and PCIe drives on one station, so each scan has its own to find.
const std::filesystem::path kMixedStation =
    std::filesystem::path(VORLANE_SOURCE_DIR) / "tests" / "sim" / "fixtures" / "MixedStation.sim.ini";

// Each listed device: name, flags, slot id and USB location.
std::vector<std::string> Listing(AspiLib& lib) {
  // Lines follow the enumerator's own index order, so comparing whole lists also checks the order
  // of devices. A drive without a USB location prints empty ids and zeros.
  std::vector<std::string> lines;
  for (std::uint32_t i = 0; i < lib.GetCount(); ++i) {
    const StorageDevice& d = *lib.GetDevice(i);
    const DeviceLocation& l = d.GetLocation();
    lines.push_back(Format("%s %08X slot %08X usb %s:%s \"%s\" port %u/%u hub %u tester %u#%u",
                           d.GetDisplayName().c_str(), d.GetFlags(), d.GetSlotId(), l.vid.c_str(), l.pid.c_str(),
                           l.serial.c_str(), l.port, l.hubPortCount, l.hubNumber, l.testerHubFlag, l.testerHubIndex));
  }
  return lines;
}

// The tester flag and index come first here but last in Listing; the hub, port and id values can
// be compared between the two.
std::vector<std::string> Rows(const UsbPortTable& table) {
  std::vector<std::string> lines;
  for (const UsbPortRow& r : table.rows)
    lines.push_back(Format("%u#%u %u/%u hub %u %s:%s \"%s\"", r.testerHubFlag, r.testerHubIndex, r.port, r.hubPortCount,
                           r.hubIndex, r.vid.c_str(), r.pid.c_str(), r.serial.c_str()));
  return lines;
}

// Members are destroyed in reverse order: the enumerator goes before the station it was built on,
// and both before the clock. Keep the declarations in this order.
class AspiLibSimTest : public ::testing::Test {
 protected:
  // The ASSERT macros return from the function they stand in, which is why the loaders return
  // void; the parser's message is printed on failure.
  void Load(const std::filesystem::path& file) {
    std::string error;
    station_ = sim::SimStation::FromDescriptionFile(file, &error);
    ASSERT_NE(station_, nullptr) << error;
  }
  void LoadText(const char* text) {
    std::string error;
    station_ = sim::SimStation::FromDescriptionText(text, &error);
    ASSERT_NE(station_, nullptr) << error;
  }
  // Each scan gets a new enumerator on the same station. It stays in lib_ so a test can read the
  // port table afterwards, until the next Scan replaces it.
  std::vector<std::string> Scan(std::uint32_t requestBits, std::uint32_t timeout) {
    lib_ = std::make_unique<AspiLib>(*station_);
    lib_->Enumerate(requestBits, timeout);
    return Listing(*lib_);
  }

  platform::VirtualClock clock_{1000};
  platform::ScopedClock scopedClock_{clock_};
  std::unique_ptr<sim::SimStation> station_;
  std::unique_ptr<AspiLib> lib_;
};

// Bridge drives show a USB location and slot 0, PCIe drives a slot and no USB location. Drives 5
// and 6 must be missing from the first scan and be the only ones in the second.
TEST_F(AspiLibSimTest, AMixedStationGivesEachScanItsDrives) {
  Load(kMixedStation);
  EXPECT_EQ(Scan(kMiniportAndTunnelScan, 10),
            (std::vector<std::string>{
                "PHYSICALDRIVE1 00000015 slot 00000000 usb 1D5A:0515 \"QB0000000101\" port 1/4 hub 2 tester 1#1",
                "PHYSICALDRIVE2 00000015 slot 00000000 usb 1D5A:0515 \"QB0000000102\" port 2/4 hub 2 tester 1#1",
                "PHYSICALDRIVE3 00000015 slot 00000000 usb 1D5A:0515 \"QB0000000103\" port 3/4 hub 2 tester 1#1",
                "PHYSICALDRIVE4 00000015 slot 00000000 usb 1D5A:0515 \"QB0000000104\" port 4/4 hub 2 tester 1#1",
                "PHYSICALDRIVE7 40000001 slot 00050000 usb : \"\" port 0/0 hub 0 tester 0#0",
            }));
  // Read before the next Scan, which replaces lib_. The table also holds hubs and a device that is
  // no listed drive, "T7710001". Only the rows on hub 2 carry the tester flag, matching the four
  // bridge drives above.
  EXPECT_EQ(Rows(lib_->GetUsbPortTable()), (std::vector<std::string>{
                                               "0#0 1/10 hub 0 1F9A:0101 \"\"",
                                               "0#0 4/10 hub 0 1D5A:0771 \"T7710001\"",
                                               "0#0 1/10 hub 1 05E3:0612 \"\"",
                                               "1#1 1/4 hub 2 1D5A:0515 \"QB0000000101\"",
                                               "1#1 2/4 hub 2 1D5A:0515 \"QB0000000102\"",
                                               "1#1 3/4 hub 2 1D5A:0515 \"QB0000000103\"",
                                               "1#1 4/4 hub 2 1D5A:0515 \"QB0000000104\"",
                                           }));

  EXPECT_EQ(Scan(kInboxScan, 15), (std::vector<std::string>{
                                      "PHYSICALDRIVE5 20000001 slot 00030000 usb : \"\" port 0/0 hub 0 tester 0#0",
                                      "PHYSICALDRIVE6 20000001 slot 00040000 usb : \"\" port 0/0 hub 0 tester 0#0",
                                  }));
}

// Volumes come first and stand for their disk; a tester hub is known by its ids alone; a
// bridge without a serial string is named by its identity text and still matched.
constexpr const char* kVolumesAndHubs = R"(
[Tester hub]
Type=UsbHub
Vid=0x05E3
Pid=0x061F
ParentPort=1

[Look-alike hub]
Type=UsbHub
Vid=0x05E3
Pid=0x0620
ParentPort=2

[Plain]
Type=Nvme
Route=Inbox
Drive=0
Serial=I0
PciLocation=4:0.0

[On tester]
Type=Nvme
Route=Tunnel
Drive=1
Serial=T1
BridgeSerial=QB-T1
UsbHub=Tester hub
UsbPort=3

[Unnamed]
Type=Nvme
Route=Tunnel
Drive=2
Serial=T2
BridgeSerial=QB-T2
UsbHub=Look-alike hub
UsbPort=2
UsbSerial=

[With volumes]
Type=Nvme
Route=Inbox
Drive=3
Serial=I3
PciLocation=3:0.0

[E:]
Type=Volume
Letter=E
Disk=3

[D:]
Type=Volume
Letter=D
Disk=3
)";

// D and E both name disk 3, yet one line is expected: "d:", though E comes first in the
// description, and no PHYSICALDRIVE3. Its slot 00030000 corresponds to PciLocation 3:0.0, as
// 00040000 does to 4:0.0. The two hubs differ only in product id and parent port, and just the
// drive behind 061F is flagged.
TEST_F(AspiLibSimTest, VolumesFirstAndLocationsMatchedWithTesterHubFlags) {
  LoadText(kVolumesAndHubs);
  EXPECT_EQ(Scan(kInboxScan | DeviceFlags::kProbeTunnel, 10),
            (std::vector<std::string>{
                "d: 20000002 slot 00030000 usb : \"\" port 0/0 hub 0 tester 0#0",
                "PHYSICALDRIVE0 20000001 slot 00040000 usb : \"\" port 0/0 hub 0 tester 0#0",
                "PHYSICALDRIVE1 00000015 slot 00000000 usb 1D5A:0515 \"QB-T1\" port 3/4 hub 1 tester 1#1",
                "PHYSICALDRIVE2 00000015 slot 00000000 usb 1D5A:0515 \"QB-T2\" port 2/4 hub 2 tester 0#0",
            }));
  // The table's hub index is the number the location text carries.
  EXPECT_EQ(Rows(lib_->GetUsbPortTable()), (std::vector<std::string>{
                                               "0#0 1/16 hub 0 05E3:061F \"\"",
                                               "1#1 3/4 hub 1 1D5A:0515 \"QB-T1\"",
                                               "0#0 2/16 hub 0 05E3:0620 \"\"",
                                               "0#0 2/4 hub 2 1D5A:0515 \"\"",
                                           }));
}

// The count goes 3, 1, 2: drives 5, 6 and 7 at first, one left with ports 5 and 6 off, then port 5
// back while port 6 stays off.
TEST_F(AspiLibSimTest, NvmeCountsFollowPortPower) {
  Load(kMixedStation);
  EXPECT_EQ(CountNvmeDiskInterfaces(*station_), 3u);
  EXPECT_EQ(CountNvmeControllers(*station_), 3u);

  ASSERT_TRUE(station_->SetPortPower("Port 5", false));
  ASSERT_TRUE(station_->SetPortPower("Port 6", false));
  // Bridge ports off: the bridges stay, and they were never NVMe disks of the system.
  for (const char* port : {"Port 1", "Port 2", "Port 3", "Port 4"}) ASSERT_TRUE(station_->SetPortPower(port, false));
  // Taken after the power changes, so the checks below measure the waits alone, in virtual
  // milliseconds.
  const std::uint64_t start = clock_.NowMs();
  // One controller is already the state, so the wait must succeed without moving the clock.
  EXPECT_TRUE(WaitNvmeControllerCount(1, 2500, *station_));
  EXPECT_EQ(clock_.NowMs(), start);
  EXPECT_EQ(CountNvmeDiskInterfaces(*station_), 1u);
  // One controller is still powered, so zero is not reached: the wait must fail, and only after
  // its full 100 ms.
  EXPECT_FALSE(WaitNvmeControllerCount(0, 100, *station_));
  EXPECT_GE(clock_.NowMs() - start, 100u);

  ASSERT_TRUE(station_->SetPortPower("Port 5", true));
  EXPECT_TRUE(RescanDeviceTree(*station_));
  EXPECT_EQ(CountNvmeControllers(*station_), 2u);
  EXPECT_EQ(CountNvmeDiskInterfaces(*station_), 2u);
  // Ports 1-4 are still off, yet the four bridge drives are found along with drive 7. The drive on
  // port 5 is not among them, since it belongs to the inbox scan.
  EXPECT_EQ(Scan(kMiniportAndTunnelScan, 10).size(), 5u);
}

}  // namespace
}  // namespace vorlane::device
