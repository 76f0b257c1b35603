#pragma once

// A scripted loopback device backend for narrow tests of the device layer: an ordered
// list of expected requests, each with a canned reply that may check what was sent and
// fill in the answer. A request out of order, or one more than the script holds, fails
// the test; so do requests left over when the backend is destroyed.

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/device/DeviceBackend.h"

namespace vorlane::device::test {

// One request as the device layer made it. The pointers refer to the caller's objects and
// are valid only while the reply runs.
struct Call {
  enum class Kind {
    Open, Close, DeviceDescriptor, ScsiAddress, VolumeDiskNumber, VolumeControl, Scsi, Ata,
    ProtocolCommand, ProtocolQuery, FirmwareGetInfo, FirmwareDownload, FirmwareActivate, Miniport,
  };
  Kind kind = Kind::Open;
  platform::DevicePath path{};
  platform::DeviceHandle handle = platform::kInvalidDeviceHandle;
  platform::VolumeOperation volumeOperation = platform::VolumeOperation::Lock;
  platform::StorageDeviceDescriptor* descriptor = nullptr;
  platform::ScsiAddress* address = nullptr;
  std::uint32_t* diskNumber = nullptr;
  platform::ScsiPassThroughRequest* scsi = nullptr;
  platform::AtaPassThroughRequest* ata = nullptr;
  platform::StorageProtocolCommand* protocol = nullptr;
  const platform::StorageProtocolQuery* query = nullptr;
  platform::StorageFirmwareInfo* firmwareInfo = nullptr;
  const platform::StorageFirmwareDownload* download = nullptr;
  const platform::StorageFirmwareActivate* activate = nullptr;
  std::span<std::uint8_t> data{};  // the data buffer, or the whole miniport block
  std::span<const std::uint8_t> image{};
  std::uint32_t inputLength = 0;
  std::uint32_t outputLength = 0;
};
const char* KindName(Call::Kind kind);

using Reply = std::function<platform::IoStatus(Call&)>;

// Canned replies.
platform::IoStatus Ok(Call&);
Reply Fails(std::uint32_t error);
// SCSI GOOD with these bytes copied into the data buffer.
Reply ScsiGood(std::vector<std::uint8_t> dataIn = {});
// SCSI status with these sense bytes.
Reply ScsiStatus(std::uint8_t status, std::vector<std::uint8_t> sense = {});

class ScriptedBackend final : public platform::DeviceBackend {
 public:
  static constexpr platform::DeviceHandle kHandle = 7;

  ~ScriptedBackend() override;

  ScriptedBackend& Expect(Call::Kind kind, Reply reply = Ok);
  // An open of this path (answered with kHandle) or a refused one.
  ScriptedBackend& ExpectOpen(const platform::DevicePath& path, bool ok = true);
  ScriptedBackend& ExpectClose();
  ScriptedBackend& ExpectVolume(platform::VolumeOperation operation, bool ok = true);
  // A SCSI pass-through whose CDB must be these bytes.
  ScriptedBackend& ExpectCdb(std::vector<std::uint8_t> cdb, Reply reply = ScsiGood());

  std::size_t Remaining() const { return script_.size(); }
  // Every request seen, as "Open \\.\PHYSICALDRIVE1", "Scsi 28", "VolumeControl Lock"...
  const std::vector<std::string>& Seen() const { return seen_; }

  std::string Name() const override { return "scripted"; }
  platform::DeviceHandle Open(const platform::DevicePath& path, std::uint32_t* error) override;
  void Close(platform::DeviceHandle handle) override;
  std::vector<std::uint32_t> PhysicalDriveNumbers() override { return {}; }
  std::vector<char> VolumeLetters() override { return {}; }
  std::vector<std::uint32_t> ScsiPortNumbers() override { return {}; }
  platform::IoStatus QueryDeviceDescriptor(platform::DeviceHandle h, platform::StorageDeviceDescriptor& out) override;
  platform::IoStatus GetScsiAddress(platform::DeviceHandle h, platform::ScsiAddress& out) override;
  platform::IoStatus GetVolumeDiskNumber(platform::DeviceHandle h, std::uint32_t& diskNumber) override;
  platform::IoStatus VolumeControl(platform::DeviceHandle h, platform::VolumeOperation op) override;
  platform::IoStatus ScsiPassThrough(platform::DeviceHandle h, platform::ScsiPassThroughRequest& request,
                                     std::span<std::uint8_t> data) override;
  platform::IoStatus AtaPassThrough(platform::DeviceHandle h, platform::AtaPassThroughRequest& request,
                                    std::span<std::uint8_t> data) override;
  platform::IoStatus ProtocolCommand(platform::DeviceHandle h, platform::StorageProtocolCommand& command,
                                     std::span<std::uint8_t> data) override;
  platform::IoStatus ProtocolQuery(platform::DeviceHandle h, const platform::StorageProtocolQuery& query,
                                   std::span<std::uint8_t> data) override;
  platform::IoStatus FirmwareGetInfo(platform::DeviceHandle h, platform::StorageFirmwareInfo& out) override;
  platform::IoStatus FirmwareDownload(platform::DeviceHandle h, const platform::StorageFirmwareDownload& request,
                                      std::span<const std::uint8_t> image) override;
  platform::IoStatus FirmwareActivate(platform::DeviceHandle h, const platform::StorageFirmwareActivate& request) override;
  platform::IoStatus ScsiMiniport(platform::DeviceHandle h, std::span<std::uint8_t> block, std::uint32_t inputLength,
                                  std::uint32_t outputLength) override;

 private:
  struct Step {
    Call::Kind kind;
    Reply reply;
  };
  platform::IoStatus Run(Call call);

  std::deque<Step> script_;
  std::vector<std::string> seen_;
};

}  // namespace vorlane::device::test
