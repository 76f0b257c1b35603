// Our own vendor libraries on the simulated station: the scan numbers the station's
// drives, the id tables match every port to its own drive, and the library's handle of
// a port reaches that port's drive (its Identify Controller answers the port's serial).

#include <array>
#include <cstdint>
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

class OurLibrariesOnStationTest : public testing::Test {
 protected:
  void Start(const char* description) {
    std::string error;
    station_ = sim::SimStation::FromDescriptionText(description, &error);
    ASSERT_NE(station_, nullptr) << error;
    backend_ = std::make_unique<platform::ScopedDeviceBackend>(*station_);
    ports_ = std::make_unique<test::SimulatedPorts>(*station_);
    std::uint32_t romCodeTagBound = 0;
    ASSERT_EQ(LoadVendorDlls({}, romCodeTagBound), 1);
  }

  // The serial number that the drive behind the port's library handle reports through
  // the library; "" when the port has no library drive.
  std::string SerialThroughLibrary(int port, PortMatch by) {
    vendor::DriveHandle* handle =
        FindPortDriveHandle(by, ports_->Port(port).GetLocationId(), ports_->Port(port).GetUsbProductId());
    if (handle == nullptr) return "";
    std::array<std::uint8_t, 4096> identify{};
    std::vector<vendor::Status> status(vendor::kStatusTableSize);
    if (VendorDlls().dll_QrvNVMeIdentifyDevice(handle, identify.data(), 8, 0, 1, status.data()) == 0) return "?";
    return Trimmed(std::string(identify.begin() + 4, identify.begin() + 24));
  }

  std::string SerialOfPort(int port) const {
    std::array<char, 20> serial{};
    ports_->Port(port).GetSerialNumber(serial);
    return Trimmed(std::string(serial.begin(), serial.end()));
  }

  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
  }

  platform::VirtualClock clock_;
  platform::ScopedClock scopedClock_{clock_};
  platform::ScopedMessageRecorder boxes_;
  std::unique_ptr<sim::SimStation> station_;
  std::unique_ptr<platform::ScopedDeviceBackend> backend_;
  // Freed before the station goes: a library may still hold the station's devices.
  test::VendorLibraryFolder libraries_{VORLANE_OMBRIVA_DLL, VORLANE_VX5140QEDLL_DLL};
  std::unique_ptr<test::SimulatedPorts> ports_;
};

TEST_F(OurLibrariesOnStationTest, EveryPcieDriveIsFoundAndMatchedToItsPort) {
  Start(test::kPcieStation);
  ASSERT_EQ(ports_->Attached(), 3);

  EXPECT_NE(ScanDevicesByDll({}), 0);
  EXPECT_EQ(LibraryDrives().driveHandleInfo.count, 3);
  EXPECT_EQ(CheckDLLScanCountSameAsVorlane(*ports_, LibraryDrives().driveHandleInfo.count, {}), 1);
  EXPECT_EQ(ports_->mismatchLabel, "");
  for (int port = 0; port < 3; ++port) EXPECT_EQ(SerialThroughLibrary(port, PortMatch::ByControllerId), SerialOfPort(port));
  EXPECT_TRUE(boxes_.Messages().empty());
}

TEST_F(OurLibrariesOnStationTest, BridgeDrivesAreMatchedByProductId) {
  Start(test::kBridgeStation);
  ASSERT_EQ(ports_->Attached(), 2);

  EXPECT_NE(ScanDevicesByDll({.UsbBridgeMode = true, .FailTimeOut = "30"}), 0);
  for (int port = 0; port < 2; ++port) EXPECT_EQ(SerialThroughLibrary(port, PortMatch::ByProductId), SerialOfPort(port));
}

TEST_F(OurLibrariesOnStationTest, AfterTheCountCheckReopensEveryPortStillReachesItsOwnDrive) {
  Start(test::kPcieStation);
  ASSERT_EQ(ports_->Attached(), 3);
  // The library opens while the first drive is away: the others take its numbers.
  station_->DropDevice("Drive0");
  ASSERT_NE(ScanDevicesByDll({}), 0);
  ASSERT_EQ(LibraryDrives().driveHandleInfo.count, 2);
  station_->RestoreDevice("Drive0");

  EXPECT_EQ(CheckDLLScanCountSameAsVorlane(*ports_, 2, {}), 1);

  EXPECT_EQ(LibraryDrives().driveHandleInfo.count, 3);
  EXPECT_EQ(ports_->mismatchLabel, "");
  for (int port = 0; port < 3; ++port) EXPECT_EQ(SerialThroughLibrary(port, PortMatch::ByControllerId), SerialOfPort(port));
}

}  // namespace
}  // namespace vorlane::device
