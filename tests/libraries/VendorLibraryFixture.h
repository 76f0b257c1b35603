#pragma once

// Our two vendor libraries loaded as the station loads them (platform::DynamicLibrary,
// bound by name), on a simulated station installed as the device backend and a virtual
// clock; and the station's own view of the same drives for comparison.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/enumeration/AspiLib.h"
#include "device/controller/NvmeController.h"
#include "platform/Clock.h"
#include "platform/device/DeviceBackend.h"
#include "platform/DynamicLibrary.h"
#include "sim/station/SimStation.h"
#include "protocol/VendorEntries.h"
#include "support/Bytes.h"

namespace vorlane::vendor::test {

using vorlane::test::Bytes;

// An entry of the pretest (P) or pass-through (Q) library bound by its exported name.
#define P_ENTRY(name) Pretest<::vorlane::vendor::name##Fn>("_" #name)
#define Q_ENTRY(name) PassThrough<::vorlane::vendor::name##Fn>("_" #name)

// Drives, in the order both libraries number them: physical drive 1 (inbox, MP firmware
// running), 2 (miniport, production firmware), 3 (bridge tunnel, ROM code), then the
// bare Scsi port 12 (miniport, MP firmware). Drive 0 is the SATA system disk (C:) and
// drive 5 a USB disk; neither is a library drive.
extern const char* const kStation;
inline constexpr std::array<std::string_view, 4> kLibrarySerials = {"SN-INBOX-0001", "SN-MINI-0001",
                                                                    "SN-TUNNEL-0001", "SN-BARE-0001"};
// A station of twelve inbox drives in MP firmware, of three sizes (1, 2 and 4 CEs).
std::string TwelveDriveStation();
std::string TwelveDriveSerial(int i);

// The MP firmware image (whole sectors) and a production firmware image ("QRVFWREV"
// then ISP50001).
Bytes MpispImage();
Bytes IspImage();

class VendorLibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override { Install(kStation); }
  void TearDown() override;
  // Builds the station from a description and installs it with the libraries.
  void Install(const std::string& description);

  template <typename Fn>
  Fn Pretest(std::string_view name) {
    Fn fn = pretest_.Bind<Fn>(name);
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }
  template <typename Fn>
  Fn PassThrough(std::string_view name) {
    Fn fn = passThrough_.Bind<Fn>(name);
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }

  // _QrvNVMeOpenPCIeDrive into handles_ and count_; its result.
  PretestResult Open();
  DriveHandle* Handle(std::size_t index) { return &handles_[index]; }
  // The status table's two status bytes.
  std::pair<int, int> StatusOf(const Bytes& table) const { return {table[0], table[1]}; }

  // The station's own view: the devices an enumerator of the station finds with the
  // library's probes, offered in order to VX5150QE objects as the station's scan does.
  struct StationDrive {
    device::StorageDevice* device;
    std::unique_ptr<device::VX5150QE> controller;
    std::string serial;  // as the controller object read it, blanks cut
  };
  std::vector<StationDrive>& StationDrives();
  // The run mode the station's own controller object reads for a drive.
  int StationRunMode(std::string_view serial);

  platform::VirtualClock clock_{1000};
  std::unique_ptr<platform::ScopedClock> scopedClock_;
  std::unique_ptr<sim::SimStation> station_;
  std::unique_ptr<platform::ScopedDeviceBackend> backend_;
  platform::DynamicLibrary pretest_;
  platform::DynamicLibrary passThrough_;
  std::array<DriveHandle, kMaxLibraryDrives> handles_{};
  std::uint8_t count_ = 0;
  Bytes status_ = Bytes(kStatusTableSize, 0);

 private:
  std::unique_ptr<device::AspiLib> aspi_;
  std::vector<StationDrive> stationDrives_;
};

}  // namespace vorlane::vendor::test
