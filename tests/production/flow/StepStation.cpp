/*
 * Puts simulated drives and filled run records under the production steps, then reads back what
 * the drives did. InstallDrives builds the station and ties a device and a controller to each port
 * through links_. Prepare then starts a port and points its record at that link, so the drives
 * have to be installed first for the link to carry a controller. After a run, Commands reads the
 * station's event log, DriveRunMode asks the simulated drive, and DailyRow formats the port's
 * record.
 */
#include "production/flow/StepStation.h"

#include "production/run/FinishedDriveFormat.h"

#include <algorithm>
#include <cstring>

#include "config/ConfigRecord.h"
#include "device/storage/DeviceFlags.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"
#include "production/results/DailyReport.h"
#include "production/results/ResultTexts.h"
#include "production/results/TraceFiles.h"

namespace vorlane::production::test {
namespace {

// Writes at most N pattern bytes and zeroes the rest of the field, so nothing of an earlier,
// longer image stays behind. A length above N is cut without an error.
template <std::size_t N>
void Fill(std::array<std::uint8_t, N>& field, std::size_t length, std::uint8_t seed) {
  const std::vector<std::uint8_t> bytes = Pattern(std::min(length, N), seed);
  field = {};
  std::copy(bytes.begin(), bytes.end(), field.begin());
}

}  // namespace

std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(length);
  // The OR with 1 makes each byte odd and so never zero: seed 1 gives 1, then 8 turned into 9,
  // then 15.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0xFF) | 1;
  return bytes;
}

void StepStation::TearDown() {
  config::ConfigRecordInstance().FlashPartNum.clear();
  config::ConfigRecordInstance().EnableFWAuth = 0;
  FlowStation::TearDown();
  // Controllers go before devices, since each was attached to its device by reference.
  controllers_ = {};
  devices_ = {};
}

void StepStation::InstallDrives(int count, std::string_view runMode, std::string_view route, std::string_view keys) {
  std::string description = StationOfDrives(count, {"256GB"}, route);
  std::size_t at = 0;
  const std::string replacement = "RunMode=" + std::string(runMode) + "\n" + std::string(keys);
  while ((at = description.find("RunMode=MPISP\n", at)) != std::string::npos) {
    description.replace(at, 14, replacement);
    // Stepping past the inserted text matters: with the default mode it contains RunMode=MPISP
    // again, and searching from the same place would never end.
    at += replacement.size();
  }
  Install(description);
  for (int p = 0; p < count; ++p) {
    auto& device = devices_[static_cast<std::size_t>(p)];
    device = std::make_unique<device::StorageDevice>(*station_);
    const std::uint32_t probe = route == "Miniport" ? device::DeviceFlags::kProbeMiniport : device::DeviceFlags::kProbeInbox;
    // Physical drive numbers start at 1, so port 0 opens drive 1.
    ASSERT_TRUE(device->ProbePhysicalDrive(static_cast<std::uint32_t>(p + 1), probe));
    auto& controller = controllers_[static_cast<std::size_t>(p)];
    controller = std::make_unique<device::VX5150QE>();
    ASSERT_TRUE(controller->Attach(*device)) << p;
    links_[static_cast<std::size_t>(p)].Controller = controller.get();
    links_[static_cast<std::size_t>(p)].DriveNumber = static_cast<std::uint32_t>(p + 1);
    // As the device scan records it.
    links_[static_cast<std::size_t>(p)].Disk = PortDiskIdentity(*controller);
  }
  // Drops what probing and attaching logged, so Commands counts from here on.
  station_->ClearEvents();
}

void StepStation::SelectStandardOptions() {
  config_.DoPretest = 1;
  config_.ProgramISP = 1;
}

void StepStation::Prepare(int port) {
  Start(port, PortSerial(port));
  SlotRunRecord& r = Record(port);
  r.SlotMap = &links_[static_cast<std::size_t>(port)];
  // The seed differs by port, so one port's MPISP and ISP images can be told from another's: port
  // 0 uses 1, 4 and 6, port 1 uses 2, 5 and 7. The boot images and tables below are the same on
  // every port.
  const auto seed = static_cast<std::uint8_t>(port + 1);
  Fill(r.MpispImage, mpispLength_, seed);
  r.MpispLength = mpispLength_;
  Fill(r.KXMpispImage, 0x9000, static_cast<std::uint8_t>(seed + 3));
  r.KXMpispLength = 0x9000;
  r.IspCore1Length = 0x20000;
  r.IspCore0Length = 0x91000;
  r.IspLength = r.IspCore0Length + r.IspCore1Length;
  Fill(r.IspImage, r.IspLength, static_cast<std::uint8_t>(seed + 5));
  // Has to follow Fill, which would overwrite it. Exactly 16 characters are copied, with no
  // terminator.
  std::memcpy(r.IspImage.data() + 0x100, "QRVFWREVISP50001", 16);
  r.BootIspLength = 4096;
  Fill(r.BootIspImage, r.BootIspLength, 9);
  Fill(r.BootIspA1Image, r.BootIspLength, 11);
  Fill(r.BootIspA2Image, r.BootIspLength, 13);
  r.SeedTableLength = 4096;
  Fill(r.SeedTable, r.SeedTableLength, 15);
  Fill(r.InfoBlockArea, r.InfoBlockArea.size(), 17);
  Fill(r.I2CTable, r.I2CTable.size(), 19);
  r.MPInfo = {};
  r.DriveSettingTable = {};
  platform::StoreLe32(r.DriveSettingTable, 0x34, eraseScan_);
  platform::StoreLe32(r.DriveSettingTable, 0x3C, originalScan_);
  platform::StoreLe32(r.DriveSettingTable, 0x54, adjustmentOff_);
  platform::StoreLe32(r.DriveSettingTable, 0x200, makerCode_);
  // The fourth byte is the terminator.
  std::memcpy(r.MinProgSpeed.data(), "100", 4);
}

std::vector<SeenCommand> StepStation::Commands(int port, std::uint8_t opcode, std::uint8_t subCode) const {
  std::vector<SeenCommand> out;
  const std::string name = DriveName(port);
  for (const sim::SimEvent& e : station_->Events()) {
    // Byte 48 is the low byte of CDW12, as dword n starts at byte 4n. Events without an NVMe
    // command are skipped before the command is read.
    if (!e.nvmeCommand || e.device != name || (*e.nvmeCommand)[0] != opcode || (*e.nvmeCommand)[48] != subCode)
      continue;
    const auto& c = *e.nvmeCommand;
    out.push_back({c[0], platform::LoadLe32(c, 40), platform::LoadLe32(c, 48), platform::LoadLe32(c, 52),
                   platform::LoadLe32(c, 56)});
  }
  return out;
}

std::string StepStation::DailyRow(int port) {
  const SlotRunRecord& r = Record(port);
  PortCodes codes;
  codes.MajorProcedure = r.MajorProcedure;
  codes.SubError = r.SubError;
  codes.DllApi = r.DllApi;
  codes.DllStatus0 = r.DllStatus0;
  codes.DllStatus1 = r.DllStatus1;
  return FormatDailyReportRow(r.Report, codes);
}

std::uint8_t StepStation::DriveRunMode(int port) {
  // 0xFF is what the caller gets if the lambda is never run.
  std::uint8_t mode = 0xFF;
  station_->WithNvmeDrive(PortSerial(port), [&](sim::NvmeDrive& d) { mode = static_cast<std::uint8_t>(d.Mode()); });
  return mode;
}

sim::FaultId StepStation::FailEntry(int port, const char* entry, std::uint8_t status0, std::uint8_t status1,
                                    std::uint32_t after) {
  return station_->InjectFault(sim::FaultMatch().OnDevice(PortSerial(port)).InEntry(entry).After(after),
                               sim::FaultAction::EntryFails(status0, status1));
}

std::filesystem::path StepStation::DumpPath(int port, std::string_view name, bool passed) const {
  return DumpFilePath(state_->ResultFolder, name, static_cast<std::uint32_t>(port), PortSerial(port), passed);
}

}  // namespace vorlane::production::test
