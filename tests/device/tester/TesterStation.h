#pragma once

// A simulated tester station for the tests of the tester boards and the switch driver:
// the station from a description, its driver services and device-install program in
// place of the system's, a virtual clock, a temporary program folder and the tester
// unit built on it. The tests judge by the station's event log and model state.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/device/DeviceBackend.h"
#include "platform/DriverService.h"
#include "platform/Process.h"
#include "sim/station/SimStation.h"
#include "support/TempFolder.h"
#include "support/Bytes.h"

namespace vorlane::device::test {

using vorlane::test::Bytes;

// A tester board section: "QRVPCIE"/"TESTER" at the drive number, with its model and
// slots (and any extra key lines).
std::string BoardSection(std::string_view name, std::uint32_t drive, std::string_view model,
                         std::string_view slots = "", std::string_view extra = "");
// An inbox NVMe drive on PCI bus `bus`, behind switch record:port when place is given.
std::string DriveSection(std::string_view name, std::uint32_t drive, std::uint32_t bus, std::string_view place = "");
// The [PcieSwitch] section with the three record ids ("PEX8748", "PEX8618", "none").
std::string SwitchSection(std::string_view record0, std::string_view record1 = "none",
                          std::string_view record2 = "none");

class TesterStationTest : public ::testing::Test {
 protected:
  enum class Services { Simulated, Linux };

  // Builds and installs the station; with Services::Linux the system's own driver
  // services stay in force (Linux has no switch driver).
  void Build(const std::string& description, Services services = Services::Simulated);
  void TearDown() override;

  sim::SimStation& Station() { return *station_; }
  const sim::SimStation& Station() const { return *station_; }
  sim::TesterHardwareModel& Hardware() { return station_->TesterHardware(); }
  std::vector<sim::SimEvent> Events(sim::SimRequest kind) const;
  // The CDBs (as sent) of the SCSI requests to a physical drive, in order; only those
  // whose first byte is `opcode` when one is given.
  std::vector<Bytes> CdbsTo(std::uint32_t driveNumber, int opcode = -1) const;
  // The control codes sent to the switch device, in order.
  std::vector<std::uint32_t> SwitchCodes() const;
  // "<note>" of each driver-service call, in order ("start", "stop", ...).
  std::vector<std::string> ServiceCalls() const;
  // The drive number of the board in each position (-1 for an empty position).
  std::vector<int> BoardDrives() const;
  bool Present(std::string_view device) const;

  const std::filesystem::path& ProgramFolder() const { return folder_->Path(); }

  platform::VirtualClock clock_{1000};

 private:
  std::unique_ptr<platform::ScopedClock> scopedClock_;
  std::unique_ptr<vorlane::test::TempProgramFolder> folder_;
  std::unique_ptr<sim::SimStation> station_;
  std::unique_ptr<platform::ScopedDeviceBackend> backend_;
  std::unique_ptr<platform::ScopedDriverServiceManager> services_;
  platform::ProcessLauncher* previousLauncher_ = nullptr;
  bool launcherInstalled_ = false;
};

}  // namespace vorlane::device::test
