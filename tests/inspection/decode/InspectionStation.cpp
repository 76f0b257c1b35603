/*
 * Builds the simulated drives that the page read tests run against and keeps a record of the NVMe
 * commands sent to them. SetUp parses the station text, probes each drive on its own route,
 * attaches a controller object and then empties the event list. From there a test works through
 * the controllers, and Commands turns the events they caused into short strings. The text
 * sections, kProbeBits and kNames follow the order of the Drive enum, which indexes the arrays.
 */
#include "InspectionStation.h"

#include "device/storage/DeviceFlags.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace vorlane::inspection::test {
namespace {

const char* const kStationText = R"(
[Mini]
Type=Nvme
Route=Miniport
Drive=0
Serial=MINI-0001
Model=VX5150QE Inspection Drive
Firmware=Q1027A01
PciLocation=3:0.0

[Inbox]
Type=Nvme
Route=Inbox
Drive=1
Serial=INBX/0002
Firmware=Q1027A01
PciLocation=4:0.0

[Tunnel]
Type=Nvme
Route=Tunnel
Drive=2
Serial=TUN-0003
SlotCode=0x81

[Blank]
Type=Nvme
Route=Miniport
Drive=3
Serial=BLANK-0004
RunMode=MPISP
PciLocation=5:0.0

[Bare]
Type=Nvme
Route=Miniport
ScsiPort=2
Serial=BARE-0005
PciLocation=6:0.0
)";

constexpr std::uint32_t kProbeBits[] = {device::DeviceFlags::kProbeMiniport, device::DeviceFlags::kProbeInbox,
                                        device::DeviceFlags::kProbeTunnel, device::DeviceFlags::kProbeMiniport,
                                        device::DeviceFlags::kProbeMiniport};

}  // namespace

const char* const InspectionStation::kNames[kDrives] = {"Mini", "Inbox", "Tunnel", "Blank", "Bare"};

void InspectionStation::SetUp() {
  std::string error;
  station_ = sim::SimStation::FromDescriptionText(kStationText, &error);
  ASSERT_NE(station_, nullptr) << error;
  for (int d = 0; d < kDrives; ++d) {
    devices_[d] = std::make_unique<device::StorageDevice>(*station_);
    // Bare has a ScsiPort but no Drive number in the station text, so it is probed through port 2
    // instead.
    const bool probed = d == kBare ? devices_[d]->ProbeScsiPort(2, kProbeBits[d])
                                   : devices_[d]->ProbePhysicalDrive(static_cast<std::uint32_t>(d), kProbeBits[d]);
    ASSERT_TRUE(probed) << kNames[d];
    if (d == kBare) devices_[d]->SetScsiAddress(2, 0, 0);  // as the enumeration leaves a Scsi port
    controllers_[d] = std::make_unique<device::VX5150QE>();
    ASSERT_TRUE(controllers_[d]->Attach(*devices_[d])) << kNames[d];
  }
  // Probing and attaching may have sent commands of their own; dropping them here lets Commands
  // list just what the test causes.
  station_->ClearEvents();
}

std::vector<std::string> InspectionStation::Commands() const {
  std::vector<std::string> out;
  for (const sim::SimEvent& e : station_->Events()) {
    if (!e.nvmeCommand) continue;
    const auto& c = *e.nvmeCommand;
    // Byte 0 of a submission entry is the opcode, and CDW10 starts at byte 10 * 4 = 40.
    out.push_back(platform::Format("%.2X/%X", c[0], platform::LoadLe32(c, 40)));
  }
  return out;
}

void InspectionStation::RefuseVendorCommands(Drive drive) {
  for (std::uint8_t opcode : {0xC0, 0xC1, 0xC2})
    station_->InjectFault(sim::FaultMatch().OnDevice(kNames[drive]).WithNvmeOpcode(opcode).Always(),
                          sim::FaultAction::Nvme(0, 0x01));  // Invalid Command Opcode
}

}  // namespace vorlane::inspection::test
