// The library drive scan and the count check on the simulated station: the stand-in
// library numbers the station's drives in an order of the test's choosing, and the
// ports are matched to library drives through the id tables.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/binding/VendorDll.h"
#include "device/binding/VendorDllScan.h"
#include "platform/Clock.h"
#include "platform/device/DeviceBackend.h"
#include "platform/Messages.h"
#include "sim/station/SimStation.h"
#include "device/binding/SimulatedPorts.h"
#include "device/binding/VendorBindingSupport.h"

namespace vorlane::device {
namespace {

using platform::MessageIcon;
using platform::MessageRecord;
using test::FakeHandleOf;
using test::FakeOpenStep;
using test::kBridgeStation;
using test::kPcieStation;

class LibraryScanTest : public testing::Test {
 protected:
  // Builds the station, scans its ports, and lets the stand-in know each drive by the
  // port it was found at: drive n of the library is the drive of port n.
  void StartStation(const char* description) {
    std::string error;
    station_ = sim::SimStation::FromDescriptionText(description, &error);
    ASSERT_NE(station_, nullptr) << error;
    backend_ = std::make_unique<platform::ScopedDeviceBackend>(*station_);
    ports_ = std::make_unique<test::SimulatedPorts>(*station_);
    ASSERT_GT(ports_->Attached(), 0);
    for (int port = 0; port < ports_->Attached(); ++port) {
      test::FakeDrive& drive = Control().drives[port];
      const std::uint32_t id = ports_->Port(port).GetLocationId();
      drive.locationAnswer[0] = static_cast<std::uint8_t>(id);
      drive.locationAnswer[2] = static_cast<std::uint8_t>(id >> 8);
      std::memcpy(drive.product, ports_->Port(port).GetUsbProductId().data(), sizeof drive.product);
    }
    std::uint32_t romCodeTagBound = 0;
    ASSERT_EQ(LoadVendorDlls({}, romCodeTagBound), 1);
  }

  // The opens the library will report from now on, in call order (the last repeats);
  // the library starts closed with no open or close counted.
  void ScriptOpens(const std::vector<FakeOpenStep>& steps) {
    int n = 0;
    for (const FakeOpenStep& step : steps) Control().opens[n++] = step;
    Control().openSteps = n;
    Control().openCalls = 0;
    Control().closeCalls = 0;
    Control().currentStep = -1;
  }

  // The library opened three drives; then the station lost its third and rescanned, so
  // it counts two. No rescan of the station is counted yet.
  void ScanThreeDrivesThenLoseOne() {
    StartStation(kPcieStation);
    ScriptOpens({{1, 3, {0, 1, 2}}});
    ASSERT_EQ(ScanDevicesByDll({}), 1);
    station_->DropDevice("Drive2");
    ports_->RescanDevices();
    ports_->rescans = 0;
  }

  // The port's library drive as the run start finds it, or -1 for none.
  int LibraryDriveOfPort(int port, PortMatch by) {
    const vendor::DriveHandle* handle =
        FindPortDriveHandle(by, ports_->Port(port).GetLocationId(), ports_->Port(port).GetUsbProductId());
    if (handle == nullptr) return -1;
    return static_cast<int>(*handle - FakeHandleOf(0));
  }

  test::FakeVendorControl& Control() { return libraries_.Control(); }

  platform::VirtualClock clock_;
  platform::ScopedClock scopedClock_{clock_};
  platform::ScopedMessageRecorder boxes_;
  std::unique_ptr<sim::SimStation> station_;
  std::unique_ptr<platform::ScopedDeviceBackend> backend_;
  // Freed before the station goes: a library may still hold the station's devices.
  test::FakeVendorLibraries libraries_{FAKE_VENDOR_FULL};
  std::unique_ptr<test::SimulatedPorts> ports_;
};

MessageRecord ErrorBox(const char* text) { return {"ERROR", text, MessageIcon::Error}; }

TEST_F(LibraryScanTest, ControllerIdsMatchEveryPortToItsOwnDrive) {
  StartStation(kPcieStation);
  ScriptOpens({{1, 3, {2, 0, 1}}});  // the library numbers the drives its own way

  EXPECT_EQ(ScanDevicesByDll({}), 1);

  const LibraryDriveTables& tables = LibraryDrives();
  EXPECT_EQ(tables.driveHandleInfo.count, 3);
  EXPECT_EQ(tables.DllControllerIdTable[0], ports_->Port(2).GetLocationId());
  EXPECT_EQ(tables.DllControllerIdTable[1], ports_->Port(0).GetLocationId());
  EXPECT_EQ(tables.DllControllerIdTable[3], 0u);
  for (int port = 0; port < 3; ++port) EXPECT_EQ(LibraryDriveOfPort(port, PortMatch::ByControllerId), port);
  EXPECT_EQ(std::vector<int>(Control().physicalIdCalls, Control().physicalIdCalls + 4),
            (std::vector<int>{1, 1, 1, 0}));
  EXPECT_TRUE(boxes_.Messages().empty());
  // Outside USB-bridge mode the product ids are neither read nor matched.
  EXPECT_EQ(LibraryDriveOfPort(0, PortMatch::ByProductId), -1);
}

TEST_F(LibraryScanTest, BridgeProductIdsAndTimeOuts) {
  StartStation(kBridgeStation);
  ScriptOpens({{1, 2, {1, 0}}});
  const struct {
    const char* failTimeOut;
    std::uint32_t seconds;
  } cases[] = {{"0", 15}, {"", 15}, {"-3", 15}, {"5", 10}, {"30", 30}};
  for (const auto& c : cases) {
    std::fill(std::begin(Control().timeOuts), std::end(Control().timeOuts), 0u);
    ASSERT_EQ(ScanDevicesByDll({.UsbBridgeMode = true, .FailTimeOut = c.failTimeOut}), 1);
    EXPECT_EQ(Control().timeOuts[0], c.seconds) << c.failTimeOut;
    EXPECT_EQ(Control().timeOuts[1], c.seconds) << c.failTimeOut;
    EXPECT_EQ(Control().timeOuts[2], 0u) << c.failTimeOut;
  }
  const auto& products = LibraryDrives().DllProductIdTable;
  EXPECT_EQ(products[0], ports_->Port(1).GetUsbProductId());
  EXPECT_EQ(products[1], ports_->Port(0).GetUsbProductId());
  EXPECT_EQ(products[2], ProductId{});
  EXPECT_EQ(LibraryDriveOfPort(0, PortMatch::ByProductId), 0);
  EXPECT_EQ(LibraryDriveOfPort(1, PortMatch::ByProductId), 1);
}

TEST_F(LibraryScanTest, AnOpenThatFindsNoDriveIsRetriedFiveTimes) {
  StartStation(kPcieStation);
  const struct {
    std::vector<FakeOpenStep> opens;
    int result;
    int openCalls;
    const char* box;
  } cases[] = {
      {{{1, 0, {}}}, 0, 6, "DLL Scan No Device Fail"},
      {{{1, 0, {}}, {1, 0, {}}, {1, 0, {}}, {1, 3, {0, 1, 2}}}, 1, 4, nullptr},
      {{{0, 0, {}}}, 0, 1, "QrvNVMeOpenPCIeDrive Scan Device Fail"},
  };
  for (const auto& c : cases) {
    ScriptOpens(c.opens);
    boxes_.Clear();
    const std::uint64_t sleptBefore = clock_.SleptMs();

    EXPECT_EQ(ScanDevicesByDll({}), c.result);

    EXPECT_EQ(Control().openCalls, c.openCalls);
    EXPECT_EQ(Control().closeCalls, c.openCalls - 1);
    // Each reopen waits 100 ms after its close.
    const std::uint64_t slept = clock_.SleptMs() - sleptBefore;
    EXPECT_GE(slept, 100u * static_cast<std::uint64_t>(c.openCalls - 1));
    EXPECT_LT(slept, 100u * static_cast<std::uint64_t>(c.openCalls));
    std::vector<MessageRecord> expected;
    if (c.box != nullptr) expected.push_back(ErrorBox(c.box));
    EXPECT_EQ(boxes_.Messages(), expected);
  }
}

TEST_F(LibraryScanTest, ARepeatedOrFailedIdLeavesTheLaterDrivesUnmatched) {
  StartStation(kPcieStation);
  std::memcpy(Control().drives[2].locationAnswer, Control().drives[0].locationAnswer, 4);
  ScriptOpens({{1, 3, {0, 2, 1}}});
  ASSERT_EQ(ScanDevicesByDll({}), 1);
  EXPECT_EQ(LibraryDrives().DllControllerIdTable[1], 0u);
  EXPECT_EQ(LibraryDriveOfPort(0, PortMatch::ByControllerId), 0);
  EXPECT_EQ(LibraryDriveOfPort(1, PortMatch::ByControllerId), 1);

  Control().ioctlFailsAt = 1;
  EXPECT_EQ(ScanDeviceControllerIds(3), -1);
  EXPECT_EQ(LibraryDriveOfPort(0, PortMatch::ByControllerId), 0);
  EXPECT_EQ(LibraryDriveOfPort(1, PortMatch::ByControllerId), -1);
  EXPECT_EQ(LibraryDrives().DllControllerIdTable[2], 0u);
}

TEST_F(LibraryScanTest, ZeroIdsNeverMatch) {
  StartStation(kPcieStation);
  std::memset(Control().drives[1].locationAnswer, 0, 4);
  ScriptOpens({{1, 2, {1, 0}}});  // library drive 0 answers the id 0
  ASSERT_EQ(ScanDevicesByDll({}), 1);
  ASSERT_EQ(LibraryDrives().DllControllerIdTable[0], 0u);
  EXPECT_EQ(FindPortDriveHandle(PortMatch::ByControllerId, 0, ProductId{}), nullptr);
  EXPECT_EQ(LibraryDriveOfPort(0, PortMatch::ByControllerId), 0);

  ScriptOpens({{1, 2, {0, 1}}});
  Control().inquiryFailsAt = 1;
  ASSERT_EQ(ScanDevicesByDll({.UsbBridgeMode = true, .FailTimeOut = ""}), 1);
  EXPECT_EQ(FindPortDriveHandle(PortMatch::ByProductId, 0, ProductId{}), nullptr);
}

TEST_F(LibraryScanTest, MoreLibraryDrivesThanTheTablesHoldAreCut) {
  StartStation(kPcieStation);
  FakeOpenStep many{1, 30, {}};
  for (int i = 0; i < test::kFakeDrives; ++i) many.order[i] = static_cast<std::uint8_t>(i);
  ScriptOpens({many});
  ASSERT_EQ(ScanDevicesByDll({}), 1);
  EXPECT_EQ(LibraryDrives().driveHandleInfo.count, vendor::kMaxLibraryDrives);
  EXPECT_EQ(Control().physicalIdCalls[11], 1);
  EXPECT_EQ(Control().physicalIdCalls[12], 0);
  EXPECT_EQ(LibraryDriveOfPort(1, PortMatch::ByControllerId), 1);
}

// ------------------------------------------------------------------ the count check

TEST_F(LibraryScanTest, MoreLibraryDrivesRescanTheStationUntilTheCountsAgree) {
  ASSERT_NO_FATAL_FAILURE(ScanThreeDrivesThenLoseOne());
  ASSERT_EQ(CountPresentDevices(*ports_), 2);
  ports_->beforeRescan = [this](int n) {
    if (n == 2) station_->RestoreDevice("Drive2");
  };

  EXPECT_EQ(CheckDLLScanCountSameAsVorlane(*ports_, 3, {}), 1);
  EXPECT_EQ(ports_->rescans, 2);
  EXPECT_EQ(ports_->mismatchLabel, "");
}

TEST_F(LibraryScanTest, ARemainingMismatchIsShownAndTheRunGoesOn) {
  ASSERT_NO_FATAL_FAILURE(ScanThreeDrivesThenLoseOne());

  EXPECT_EQ(CheckDLLScanCountSameAsVorlane(*ports_, 3, {}), 1);
  EXPECT_EQ(ports_->rescans, 3);
  EXPECT_EQ(ports_->mismatchLabel, "Count Mismatch(2:3)");
  EXPECT_EQ(Control().closeCalls, 0);
}

TEST_F(LibraryScanTest, FewerLibraryDrivesReopenTheLibrary) {
  StartStation(kPcieStation);
  const struct {
    std::vector<FakeOpenStep> opens;  // the scan's open first, then the reopens
    int result;
    const char* label;
    int closeCalls;
    std::vector<int> driveOfPort;  // -1: no library drive
  } cases[] = {
      {{{1, 1, {0}}, {1, 0, {}}}, 0, "Count Mismatch(3:0)", 3, {-1, -1, -1}},
      {{{1, 1, {0}}, {1, 0, {}}, {1, 2, {1, 0}}}, 0, "Count Mismatch(3:2)", 3, {0, 1, -1}},
      {{{1, 1, {0}}, {1, 0, {}}, {1, 3, {2, 0, 1}}}, 1, "", 2, {0, 1, 2}},
      {{{1, 1, {0}}, {1, 2, {2, 1}}}, 1, "Count Mismatch(3:2)", 3, {-1, 1, 2}},
  };
  for (const auto& c : cases) {
    ScriptOpens(c.opens);
    ports_->mismatchLabel.clear();
    ASSERT_EQ(ScanDevicesByDll({}), 1);

    EXPECT_EQ(CheckDLLScanCountSameAsVorlane(*ports_, 1, {}), c.result);
    EXPECT_EQ(ports_->mismatchLabel, c.label);
    EXPECT_EQ(Control().closeCalls, c.closeCalls);
    EXPECT_EQ(ports_->rescans, 0);
    // Ports are matched on the ids of the drives open now, whatever their new numbers.
    std::vector<int> driveOfPort;
    for (int port = 0; port < 3; ++port) driveOfPort.push_back(LibraryDriveOfPort(port, PortMatch::ByControllerId));
    EXPECT_EQ(driveOfPort, c.driveOfPort) << c.label;
  }
}

}  // namespace
}  // namespace vorlane::device
