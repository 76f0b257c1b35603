#pragma once

// The flow station for the late steps of a finished drive (QC, lane check, copy compare,
// clean): drives in ISP mode, each port linked to a controller object attached to its
// drive as the scan attaches them, and the configuration the workers read.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/ConfigRecord.h"
#include "device/controller/NvmeController.h"
#include "device/storage/StorageDevice.h"
#include "platform/Text.h"
#include "production/flow/FlowStation.h"

namespace vorlane::production::test {

// One finished drive: ISP mode running firmware `firmware`, on the system's NVMe driver as
// physical drive `drive`.
inline std::string FinishedDrive(int drive, std::string_view serial, std::string_view model, std::string_view firmware,
                                 std::string_view capacity, int lanes = 4) {
  return platform::Format(
      "[Drive%d]\nType=Nvme\nRoute=Inbox\nDrive=%d\nSerial=%.*s\nModel=%.*s\nFirmware=%.*s\nCapacity=%.*s\n"
      "PciLocation=%d:0.0\nRunMode=ISP\nPcieLanes=%d\n\n",
      drive, drive, static_cast<int>(serial.size()), serial.data(), static_cast<int>(model.size()), model.data(),
      static_cast<int>(firmware.size()), firmware.data(), static_cast<int>(capacity.size()), capacity.data(), drive + 3,
      lanes);
}

class LateStepStation : public FlowStation {
 protected:
  void TearDown() override {
    // The workers end first, then the controllers and devices, then the station they use.
    for (auto& worker : state_->SlotThreads) worker.reset();
    for (auto& controller : controllers_) controller.reset();
    for (auto& device : devices_) device.reset();
    FlowStation::TearDown();
    config::ConfigRecordInstance() = config::ConfigRecord{};
  }

  // The run start's work for one port, with the port's map entry naming a controller
  // attached to physical drive `drive`.
  void StartWithController(int port, int drive, std::string_view serial) {
    auto& device = devices_[static_cast<std::size_t>(port)];
    device = std::make_unique<device::StorageDevice>(*station_);
    ASSERT_TRUE(device->ProbePhysicalDrive(static_cast<std::uint32_t>(drive), device::DeviceFlags::kProbeInbox));
    auto& controller = controllers_[static_cast<std::size_t>(port)];
    controller = std::make_unique<device::VX5150QE>();
    ASSERT_TRUE(controller->Attach(*device));
    SlotMapLink& link = links_[static_cast<std::size_t>(port)];
    link = SlotMapLink{};
    link.Controller = controller.get();
    link.DriveNumber = static_cast<std::uint32_t>(drive);
    Start(port, serial);
    Record(port).SlotMap = &links_[static_cast<std::size_t>(port)];
    // The workers read the configuration of the run, locked while it runs.
    config::ConfigRecordInstance() = config_;
  }

  std::array<std::unique_ptr<device::StorageDevice>, kSlotCount> devices_;
  std::array<std::unique_ptr<device::VX5150QE>, kSlotCount> controllers_;
  std::array<SlotMapLink, kSlotCount> links_{};
};

}  // namespace vorlane::production::test
