#pragma once

// A simulated station of four VX5150QE drives for the page reads, each probed on its route
// and attached to a controller object as the device scan leaves them:
//   Mini    the maker's driver (miniport), production firmware
//   Inbox   the system's own NVMe driver; its serial holds a path separator
//   Tunnel  behind a tester USB bridge
//   Blank   the maker's driver, a drive before production running its MP firmware
//   Bare    the maker's driver on Scsi port 2 without a disk object

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "device/controller/NvmeController.h"
#include "device/storage/StorageDevice.h"
#include "platform/Clock.h"
#include "sim/station/SimStation.h"

namespace vorlane::inspection::test {

class InspectionStation : public ::testing::Test {
 public:
  enum Drive { kMini = 0, kInbox = 1, kTunnel = 2, kBlank = 3, kBare = 4, kDrives = 5 };
  static const char* const kNames[kDrives];

 protected:
  void SetUp() override;

  device::VX5150QE& Controller(Drive drive) { return *controllers_[drive]; }
  sim::SimStation& Station() { return *station_; }
  // The NVMe commands the drives executed since the last ClearEvents, as "opcode/CDW10"
  // ("C2/200": a vendor read of 200h dwords; "06/1": Identify Controller).
  std::vector<std::string> Commands() const;
  // A drive that refuses every vendor command, as a drive of another maker does.
  void RefuseVendorCommands(Drive drive);

 private:
  platform::VirtualClock clock_;
  platform::ScopedClock useClock_{clock_};
  std::unique_ptr<sim::SimStation> station_;
  std::array<std::unique_ptr<device::StorageDevice>, kDrives> devices_;
  std::array<std::unique_ptr<device::VX5150QE>, kDrives> controllers_;
};

}  // namespace vorlane::inspection::test
