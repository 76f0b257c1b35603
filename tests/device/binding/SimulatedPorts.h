#pragma once

// Station control's side of the count check on the simulated station: its device scan
// attaches the twelve port controllers in discovery order, as the station's own scan
// does, and a port's map entry is the controller at its position.

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "device/enumeration/AspiLib.h"
#include "device/controller/NvmeController.h"
#include "device/binding/VendorDllScan.h"
#include "platform/device/DeviceBackend.h"

namespace vorlane::test {

// Three PCIe drives on the maker's NVMe driver, and two drives behind tester USB bridges.
inline constexpr const char* kPcieStation = R"(
[Drive0]
Type=Nvme
Route=Miniport
Drive=1
Serial=SN-PORT-0
PciLocation=3:0.0

[Drive1]
Type=Nvme
Route=Miniport
Drive=2
Serial=SN-PORT-1
PciLocation=4:0.0

[Drive2]
Type=Nvme
Route=Miniport
Drive=3
Serial=SN-PORT-2
PciLocation=5:0.0
)";

inline constexpr const char* kBridgeStation = R"(
[Bridge0]
Type=Nvme
Route=Tunnel
Drive=1
Serial=SN-BRIDGE-0
BridgeSerial=QB-BRIDGE-PORT-0

[Bridge1]
Type=Nvme
Route=Tunnel
Drive=2
Serial=SN-BRIDGE-1
BridgeSerial=QB-BRIDGE-PORT-1
)";

class SimulatedPorts final : public device::LibraryCountStation {
 public:
  explicit SimulatedPorts(platform::DeviceBackend& backend);

  const device::NVMeSsdHba* PortController(int port) const override;
  void RescanDevices() override;
  void ShowDriveCountMismatch(std::string_view text) override { mismatchLabel = text; }

  const device::VX5150QE& Port(int port) const { return controllers_[static_cast<std::size_t>(port)]; }
  int Attached() const { return attachedCount_; }

  int rescans = 0;
  std::function<void(int)> beforeRescan;  // told the number of the rescan about to run
  std::string mismatchLabel;

 private:
  void Scan();

  device::AspiLib aspi_;
  std::array<device::VX5150QE, device::kStationPorts> controllers_;
  int attachedCount_ = 0;
};

}  // namespace vorlane::test
