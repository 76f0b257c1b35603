/*
 * Fills a fixed array of port controllers from a fresh device enumeration, at construction and on
 * each rescan, so a port number is a position among the devices that attached.
 */
#include "device/binding/SimulatedPorts.h"

#include "device/storage/DeviceFlags.h"

namespace vorlane::test {

SimulatedPorts::SimulatedPorts(platform::DeviceBackend& backend) : aspi_(backend) { Scan(); }

const device::NVMeSsdHba* SimulatedPorts::PortController(int port) const {
  return port >= 0 && port < attachedCount_ ? &controllers_[static_cast<std::size_t>(port)] : nullptr;
}

void SimulatedPorts::RescanDevices() {
  ++rescans;
  if (beforeRescan) beforeRescan(rescans);
  Scan();
}

void SimulatedPorts::Scan() {
  // The controllers let go before CloseAll, since they were attached to devices that aspi_ handed
  // out.
  for (device::VX5150QE& controller : controllers_) controller.Detach();
  aspi_.CloseAll();
  aspi_.Enumerate(device::DeviceFlags::kProbeMiniport | device::DeviceFlags::kProbeTunnel, 10);
  attachedCount_ = 0;
  for (std::uint32_t i = 0; i < aspi_.GetCount() && attachedCount_ < device::kStationPorts; ++i)
    if (controllers_[static_cast<std::size_t>(attachedCount_)].Attach(*aspi_.GetDevice(i))) ++attachedCount_;
}

}  // namespace vorlane::test
