#pragma once

// The flow station with what the production steps need beyond it: each port's controller
// object attached to its drive (the port map's link), the port's images as the run start
// leaves them (an MPISP image, the ISP cores, boot images, seed table, drive setting
// table), and the drive's vendor commands read back from the station's event log.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/controller/NvmeController.h"
#include "device/storage/StorageDevice.h"
#include "production/flow/FlowStation.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/station/SimFault.h"

namespace vorlane::production::test {

// One NVMe command the drive executed: opcode and dwords 10, 12, 13 and 14.
struct SeenCommand {
  std::uint8_t opcode = 0;
  std::uint32_t cdw10 = 0, cdw12 = 0, cdw13 = 0, cdw14 = 0;
  bool operator==(const SeenCommand&) const = default;
};

class StepStation : public FlowStation {
 protected:
  void TearDown() override;

  // Installs `count` drives (StationOfDrives, each running in `runMode`, on `route`, with
  // the description lines `keys` added to each) and attaches a controller object to each.
  void InstallDrives(int count, std::string_view runMode = "MPISP", std::string_view route = "Inbox",
                     std::string_view keys = {});
  // Start(port) for drive `port` with its images and its port-map link.
  void Prepare(int port);
  // The standard options: MPISP download and pretest, ISP download and information block.
  void SelectStandardOptions();

  // The commands drive `port` executed since the events were last cleared, by opcode and
  // the sub-code in the low byte of CDW12.
  std::vector<SeenCommand> Commands(int port, std::uint8_t opcode, std::uint8_t subCode) const;
  // The port's daily-report row as the finish handler writes it.
  std::string DailyRow(int port);
  std::uint8_t DriveRunMode(int port);
  std::string DriveName(int port) const { return "Drive" + std::to_string(port); }
  // The port's entry of the port map, as InstallDrives filled it (with the scan's disk
  // identity).
  SlotMapLink& Link(int port) { return links_[static_cast<std::size_t>(port)]; }
  std::array<SlotMapLink, kSlotCount>& Links() { return links_; }
  // The library entry fails on drive `port` with the two status bytes, once, after
  // passing `after` times.
  sim::FaultId FailEntry(int port, const char* entry, std::uint8_t status0, std::uint8_t status1,
                         std::uint32_t after = 0);
  std::filesystem::path ResultFolder() const { return state_->ResultFolder; }
  // The dump of a port: in the result folder when passed, else in its Fail folder.
  std::filesystem::path DumpPath(int port, std::string_view name, bool passed) const;
  std::string Text(int port) const { return views_[static_cast<std::size_t>(port)].Now().status.text; }

 public:
  // The MPISP image's length and the drive setting table words the steps read, as the
  // next Prepare gives them.
  std::uint32_t mpispLength_ = 0x9000;
  std::uint32_t eraseScan_ = 1, originalScan_ = 1, makerCode_ = 0x2C, adjustmentOff_ = 0;

 private:
  std::array<std::unique_ptr<device::StorageDevice>, kSlotCount> devices_;
  std::array<std::unique_ptr<device::VX5150QE>, kSlotCount> controllers_;
  std::array<SlotMapLink, kSlotCount> links_{};
};

// Image bytes that are never all zero: (i x 7 + seed) & 0xFF with the seed never 0.
std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t seed);

}  // namespace vorlane::production::test
