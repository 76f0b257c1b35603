#pragma once

// A loopback drive for the controller-class tests: one NVMe drive reached by one route
// (the system's own driver, the maker's miniport on a physical drive or a bare Scsi port,
// or the tester's USB bridge). It speaks each route's wire protocol just far enough to
// take the probes and the controller's commands, records every NVMe command as it reached
// the drive (opcode, NSID, CDW10-15, direction, length, data, time-out), and answers with
// the test's canned replies. The stateful drive firmware is the simulated station's; this
// is for checking exact requests.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device/storage/NvmePassThroughBlock.h"
#include "device/storage/StorageDevice.h"
#include "platform/device/DeviceBackend.h"

namespace vorlane::device::test {

enum class Route { Inbox, Miniport, Tunnel, ScsiPort };

// One NVMe command as the drive received it. On the inbox route Identify and Get Log Page
// arrive as property queries: CDW10 then holds the CNS or the log id only.
struct WireCommand {
  std::uint8_t opcode = 0;
  std::uint32_t nsid = 0;
  std::array<std::uint32_t, 6> cdw{};  // CDW10 to CDW15
  NvmeDataDirection direction = NvmeDataDirection::None;
  std::uint32_t dataLength = 0;
  std::vector<std::uint8_t> dataOut;  // what was sent to the drive
  std::uint32_t timeout = 0;          // seconds, where the route carries it

  std::uint32_t Cdw(int index) const { return cdw[static_cast<std::size_t>(index - 10)]; }
};

// What the drive answers to a command or a driver control code.
struct DriveAnswer {
  bool carried = true;  // false: the route fails (request refused, tunnel status not valid)
  std::uint8_t statusCode = 0;
  std::uint8_t statusCodeType = 0;
  std::vector<std::uint8_t> data;  // the start of a read's data; the rest is zero
};
DriveAnswer Carried(std::vector<std::uint8_t> data = {});
DriveAnswer Status(std::uint8_t statusCode, std::uint8_t statusCodeType);
DriveAnswer NotCarried();

class LoopbackDrive final : public platform::DeviceBackend {
 public:
  static constexpr std::uint32_t kDriveNumber = 1;
  static constexpr std::uint8_t kScsiPort = 4;
  static constexpr std::uint64_t kCapacity = 0x1000;

  explicit LoopbackDrive(Route route);

  // A StorageDevice of this drive as the enumeration leaves it (probed; a bare Scsi port
  // also gets its address). The record starts empty afterwards.
  std::unique_ptr<StorageDevice> MakeDevice();

  // ---- the test's answers
  std::function<DriveAnswer(const WireCommand&)> answerCommand = [](const WireCommand&) { return Carried(); };
  // A control code of the maker's driver with the data the block carried to it.
  std::function<DriveAnswer(std::uint32_t code, const std::vector<std::uint8_t>& sent)> answerControlCode =
      [](std::uint32_t, const std::vector<std::uint8_t>&) { return Carried(); };
  bool refuseOpen = false;
  bool failWrite10 = false;
  std::set<std::uint8_t> failingGpioSets;           // GPIO functions whose set is refused
  std::optional<std::uint8_t> slotCode = 0x07;      // GPIO 6 answer; none: not a "GPIO" answer
  std::array<std::uint8_t, 64> inquiryData{};       // the bridge's INQUIRY answer

  // ---- what happened
  const std::vector<WireCommand>& Commands() const { return commands_; }
  // Everything but opens and closes, in order: "nvme C2 40" (opcode and CDW12),
  // "control E0001C00", "gpio set 2 0", "gpio read 6", "inquiry[16] 64/64" (CDB length,
  // allocation length / transfer length), "write10 5 2" (LBA, sectors).
  const std::vector<std::string>& Events() const { return events_; }
  // Opens and closes, in order: "open \\.\Scsi4:", "close".
  const std::vector<std::string>& Handles() const { return handles_; }
  void ClearRecord();

  // ---- platform::DeviceBackend
  std::string Name() const override { return "loopback"; }
  platform::DeviceHandle Open(const platform::DevicePath& path, std::uint32_t* error) override;
  void Close(platform::DeviceHandle handle) override;
  std::vector<std::uint32_t> PhysicalDriveNumbers() override { return {}; }
  std::vector<char> VolumeLetters() override { return {}; }
  std::vector<std::uint32_t> ScsiPortNumbers() override { return {}; }
  platform::IoStatus QueryDeviceDescriptor(platform::DeviceHandle, platform::StorageDeviceDescriptor& out) override;
  platform::IoStatus GetScsiAddress(platform::DeviceHandle, platform::ScsiAddress& out) override;
  platform::IoStatus GetVolumeDiskNumber(platform::DeviceHandle, std::uint32_t&) override { return Unsupported(); }
  platform::IoStatus VolumeControl(platform::DeviceHandle, platform::VolumeOperation) override { return Unsupported(); }
  platform::IoStatus ScsiPassThrough(platform::DeviceHandle, platform::ScsiPassThroughRequest& request,
                                     std::span<std::uint8_t> data) override;
  platform::IoStatus AtaPassThrough(platform::DeviceHandle, platform::AtaPassThroughRequest&,
                                    std::span<std::uint8_t>) override {
    return Unsupported();
  }
  platform::IoStatus ProtocolCommand(platform::DeviceHandle, platform::StorageProtocolCommand& command,
                                     std::span<std::uint8_t> data) override;
  platform::IoStatus ProtocolQuery(platform::DeviceHandle, const platform::StorageProtocolQuery& query,
                                   std::span<std::uint8_t> data) override;
  platform::IoStatus FirmwareGetInfo(platform::DeviceHandle, platform::StorageFirmwareInfo&) override;
  platform::IoStatus FirmwareDownload(platform::DeviceHandle, const platform::StorageFirmwareDownload& request,
                                      std::span<const std::uint8_t> image) override;
  platform::IoStatus FirmwareActivate(platform::DeviceHandle, const platform::StorageFirmwareActivate& request) override;
  platform::IoStatus ScsiMiniport(platform::DeviceHandle, std::span<std::uint8_t> block, std::uint32_t inputLength,
                                  std::uint32_t outputLength) override;

 private:
  static platform::IoStatus Unsupported() { return platform::IoStatus::Failure(platform::kErrorInvalidFunction); }
  // Records a command and gets its answer, its read data filled into `data`.
  DriveAnswer Run(WireCommand command, std::span<std::uint8_t> data);
  platform::IoStatus Tunnel(platform::ScsiPassThroughRequest& request, std::span<std::uint8_t> data);

  Route route_;
  std::vector<WireCommand> commands_;
  std::vector<std::string> events_;
  std::vector<std::string> handles_;
  // The tunnel exchange under way: its command block and the completion of its command.
  std::array<std::uint8_t, 1024> tunnelCommand_{};
  std::optional<std::uint16_t> tunnelStatus_;
};

// A drive of a controller model: its controller information (2048 bytes, sub-code 40h)
// carries the model signature at byte 496, its Identify Controller the identity below;
// every other command completes with status 0 and zero data.
inline constexpr std::string_view kLoopbackSerial = "SN-LOOPBACK-00000001";  // 20 characters
inline constexpr std::string_view kLoopbackModel = "VX5150QE Loopback";
inline constexpr std::string_view kLoopbackFirmware = "FW000001";
DriveAnswer AnswerAsModel(std::string_view signature, const WireCommand& command);

// The 16-bit status field of a completion with this code and type.
constexpr std::uint16_t StatusField(std::uint8_t statusCode, std::uint8_t statusCodeType) {
  return static_cast<std::uint16_t>(statusCode << 1 | (statusCodeType & 7) << 9);
}

}  // namespace vorlane::device::test
