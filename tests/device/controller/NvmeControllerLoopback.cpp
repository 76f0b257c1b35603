/*
 * Plays one NVMe drive behind the device backend interface, so that tests can check what reaches
 * it. The handlers that carry an NVMe command turn their request into a WireCommand and pass it to
 * Run, which records it, asks the test's answerCommand and fills in read data. Outcome then
 * reports whether the route worked, apart from the drive's own status. The bridge needs several
 * calls for one command: a write of buffer 0, the data phase on buffer 1, then a read of buffer 2,
 * joined by tunnelCommand_ and tunnelStatus_.
 */
#include "device/controller/NvmeControllerLoopback.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "device/storage/DeviceFlags.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace vorlane::device::test {

using platform::IoStatus;
using platform::LoadLe16;
using platform::LoadLe32;

namespace {

constexpr platform::DeviceHandle kHandle = 1;
// A refused SCSI command is reported through this status while the IoStatus stays a success,
// because the pass-through itself worked.
constexpr std::uint8_t kScsiCheckCondition = 2;

// The fields of a 64-byte submission entry.
WireCommand DecodeSubmission(std::span<const std::uint8_t> entry) {
  WireCommand command;
  command.opcode = entry[0];
  command.nsid = LoadLe32(entry, 4);
  // CDW10 starts at byte 40, so index 2, which is CDW12, comes from byte 48. Direction, length and
  // time-out are not taken from the entry; callers fill them in.
  for (std::size_t i = 0; i < command.cdw.size(); ++i) command.cdw[i] = LoadLe32(entry, 40 + 4 * i);
  return command;
}

void CopyInto(std::span<std::uint8_t> to, const std::vector<std::uint8_t>& from) {
  // Clearing first makes a short answer end in zeros: 3 bytes into a 512-byte buffer leave 509
  // zeros. A longer answer is cut to the buffer.
  std::fill(to.begin(), to.end(), std::uint8_t{0});
  std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
}

IoStatus Outcome(const DriveAnswer& answer) {
  // An NVMe error status still counts as success here; only an answer that was not carried fails
  // the request.
  return answer.carried ? IoStatus::Success() : IoStatus::Failure(platform::kErrorIoDevice);
}

}  // namespace

DriveAnswer Carried(std::vector<std::uint8_t> data) {
  DriveAnswer answer;
  answer.data = std::move(data);
  return answer;
}
DriveAnswer Status(std::uint8_t statusCode, std::uint8_t statusCodeType) {
  DriveAnswer answer;
  // The answer stays carried and has no data, so a read that ends with this status gets a zeroed
  // buffer.
  answer.statusCode = statusCode;
  answer.statusCodeType = statusCodeType;
  return answer;
}
DriveAnswer NotCarried() {
  DriveAnswer answer;
  answer.carried = false;
  return answer;
}

DriveAnswer AnswerAsModel(std::string_view signature, const WireCommand& command) {
  std::vector<std::uint8_t> data;
  // The property query of the inbox route also puts its request value in CDW10, so the Identify
  // test below works for that form as well.
  if (command.opcode == 0xC2 && command.Cdw(12) == 0x40) {
    data.assign(2048, 0);
    platform::StoreText(data, 496, signature);
  } else if (command.opcode == 0x06 && command.Cdw(10) == 1) {
    data.assign(4096, 0);
    platform::StoreText(data, 4, kLoopbackSerial, 20, ' ');
    platform::StoreText(data, 24, kLoopbackModel, 40, ' ');
    platform::StoreText(data, 64, kLoopbackFirmware, 8, ' ');
  }
  return Carried(std::move(data));
}

LoopbackDrive::LoopbackDrive(Route route) : route_(route) {}

std::unique_ptr<StorageDevice> LoopbackDrive::MakeDevice() {
  auto device = std::make_unique<StorageDevice>(*this);
  bool accepted = false;
  switch (route_) {
    case Route::Inbox: accepted = device->ProbePhysicalDrive(kDriveNumber, DeviceFlags::kProbeInbox); break;
    case Route::Miniport: accepted = device->ProbePhysicalDrive(kDriveNumber, DeviceFlags::kProbeMiniport); break;
    case Route::Tunnel: accepted = device->ProbePhysicalDrive(kDriveNumber, DeviceFlags::kProbeTunnel); break;
    case Route::ScsiPort:
      // A bare port is probed with the miniport bits and has no drive number, so its address is
      // set by hand afterwards.
      accepted = device->ProbeScsiPort(kScsiPort, DeviceFlags::kProbeMiniport);
      device->SetScsiAddress(kScsiPort, 0, 0);
      break;
  }
  EXPECT_TRUE(accepted) << "the loopback drive was not accepted by its probe";
  // Drops what the probe itself recorded, so that tests compare only their own requests.
  ClearRecord();
  return device;
}

void LoopbackDrive::ClearRecord() {
  // Only the three records are emptied; the test's answers and a bridge exchange under way are
  // kept.
  commands_.clear();
  events_.clear();
  handles_.clear();
}

DriveAnswer LoopbackDrive::Run(WireCommand command, std::span<std::uint8_t> data) {
  events_.push_back(platform::Format("nvme %02X %X", command.opcode, command.Cdw(12)));
  commands_.push_back(std::move(command));
  // The command is recorded before the test is asked, so its function can find it at the end of
  // Commands(). It receives a reference into that list and must not clear the record or send
  // another command.
  DriveAnswer answer = answerCommand(commands_.back());
  // Writes, commands without data and answers not carried leave the caller's buffer as it was.
  if (commands_.back().direction == NvmeDataDirection::FromDevice && answer.carried) CopyInto(data, answer.data);
  return answer;
}

platform::DeviceHandle LoopbackDrive::Open(const platform::DevicePath& path, std::uint32_t* error) {
  if (refuseOpen) {
    handles_.push_back("refused " + path.Text());
    // The error is written only on refusal, and callers may pass null for it.
    if (error != nullptr) *error = platform::kErrorFileNotFound;
    return platform::kInvalidDeviceHandle;
  }
  handles_.push_back("open " + path.Text());
  return kHandle;
}

void LoopbackDrive::Close(platform::DeviceHandle) { handles_.push_back("close"); }

IoStatus LoopbackDrive::QueryDeviceDescriptor(platform::DeviceHandle, platform::StorageDeviceDescriptor& out) {
  out.busType = route_ == Route::Tunnel ? platform::BusType::Usb : platform::BusType::Nvme;
  return IoStatus::Success();
}

IoStatus LoopbackDrive::GetScsiAddress(platform::DeviceHandle, platform::ScsiAddress& out) {
  out = {.portNumber = kScsiPort, .pathId = 0, .targetId = 1, .lun = 0};
  return IoStatus::Success();
}

IoStatus LoopbackDrive::ProtocolCommand(platform::DeviceHandle, platform::StorageProtocolCommand& request,
                                        std::span<std::uint8_t> data) {
  WireCommand command = DecodeSubmission(request.command);
  command.timeout = request.timeOutValue;
  command.dataLength = static_cast<std::uint32_t>(data.size());
  // The request has no direction field here, so the two transfer lengths decide it; with both zero
  // the command has no data.
  if (request.dataToDeviceTransferLength != 0) {
    command.direction = NvmeDataDirection::ToDevice;
    command.dataOut.assign(data.begin(), data.end());
  } else if (request.dataFromDeviceTransferLength != 0) {
    command.direction = NvmeDataDirection::FromDevice;
  }
  const DriveAnswer answer = Run(std::move(command), data);
  // Bytes 14 and 15 of a completion entry hold the status field. Code C0h of type 7 gives 0x180 +
  // 0xE00 = 0xF80, with the phase bit left 0.
  platform::StoreLe16(request.errorInfo, 14, StatusField(answer.statusCode, answer.statusCodeType));
  return Outcome(answer);
}

IoStatus LoopbackDrive::ProtocolQuery(platform::DeviceHandle, const platform::StorageProtocolQuery& query,
                                      std::span<std::uint8_t> data) {
  WireCommand command;
  // Every data type other than 1 is taken as Get Log Page. This path hands no NVMe status back,
  // only whether the query was carried.
  command.opcode = query.dataType == 1 ? 0x06 : 0x02;
  command.nsid = query.requestSubValue;
  command.cdw[0] = query.requestValue;
  command.direction = NvmeDataDirection::FromDevice;
  command.dataLength = static_cast<std::uint32_t>(data.size());
  return Outcome(Run(std::move(command), data));
}

IoStatus LoopbackDrive::FirmwareGetInfo(platform::DeviceHandle, platform::StorageFirmwareInfo& out) {
  out.supportsUpgrade = true;
  out.slotCount = 1;
  return IoStatus::Success();
}

IoStatus LoopbackDrive::FirmwareDownload(platform::DeviceHandle, const platform::StorageFirmwareDownload& request,
                                         std::span<const std::uint8_t> image) {
  WireCommand command;
  command.opcode = 0x11;
  // CDW11 counts dwords, so byte offset 32768 becomes 8192. CDW10 stays 0 here; the piece's size
  // is found in dataLength.
  command.cdw[1] = static_cast<std::uint32_t>(request.offset / 4);
  command.direction = NvmeDataDirection::ToDevice;
  command.dataLength = static_cast<std::uint32_t>(image.size());
  command.dataOut.assign(image.begin(), image.end());
  return Outcome(Run(std::move(command), {}));
}

IoStatus LoopbackDrive::FirmwareActivate(platform::DeviceHandle, const platform::StorageFirmwareActivate& request) {
  WireCommand command;
  command.opcode = 0x10;
  command.cdw[0] = request.slot;
  return Outcome(Run(std::move(command), {}));
}

IoStatus LoopbackDrive::ScsiMiniport(platform::DeviceHandle, std::span<std::uint8_t> block, std::uint32_t,
                                     std::uint32_t) {
  const std::uint32_t dataLength = LoadLe32(block, NvmePassThroughBlock::kDataBufferLen);
  // This is a view into the block, so answers land in place. The block must reach at least
  // dataLength bytes past kData.
  const std::span<std::uint8_t> data = block.subspan(NvmePassThroughBlock::kData, dataLength);
  // Control codes share this entry point and are told apart by their signature. They appear among
  // the events but not in Commands().
  if (platform::HasText(block, NvmePassThroughBlock::kSignature, NvmePassThroughBlock::kControlSignature)) {
    const std::uint32_t code = LoadLe32(block, NvmePassThroughBlock::kControlCode);
    events_.push_back(platform::Format("control %08X", code));
    // The sent bytes are copied out first because the answer overwrites the same area.
    const DriveAnswer answer = answerControlCode(code, std::vector<std::uint8_t>(data.begin(), data.end()));
    if (answer.carried) CopyInto(data, answer.data);
    return Outcome(answer);
  }
  WireCommand command = DecodeSubmission(block.subspan(NvmePassThroughBlock::kCommand, 64));
  command.timeout = LoadLe32(block, NvmePassThroughBlock::kTimeout);
  command.dataLength = dataLength;
  switch (LoadLe32(block, NvmePassThroughBlock::kDirection)) {
    case 1:
      command.direction = NvmeDataDirection::ToDevice;
      command.dataOut.assign(data.begin(), data.end());
      break;
    case 2: command.direction = NvmeDataDirection::FromDevice; break;
    default: break;
  }
  const DriveAnswer answer = Run(std::move(command), data);
  platform::StoreLe16(block, NvmePassThroughBlock::kStatusField, StatusField(answer.statusCode, answer.statusCodeType));
  return Outcome(answer);
}

IoStatus LoopbackDrive::ScsiPassThrough(platform::DeviceHandle, platform::ScsiPassThroughRequest& request,
                                        std::span<std::uint8_t> data) {
  const auto& cdb = request.cdb;
  // Set first, so that a status left in a reused request is not mistaken for this command's.
  request.scsiStatus = 0;
  switch (cdb[0]) {
    case 0x12:  // INQUIRY
      events_.push_back(platform::Format("inquiry[%u] %u/%zu", request.cdbLength, platform::LoadBe16(cdb, 3),
                                         data.size()));
      CopyInto(data, std::vector<std::uint8_t>(inquiryData.begin(), inquiryData.end()));
      return IoStatus::Success();
    case 0x25:  // READ CAPACITY
      std::fill(data.begin(), data.end(), std::uint8_t{0});
      // READ CAPACITY gives the last block address, not the count: 0x1000 blocks are reported as
      // 0xFFF.
      platform::StoreBe32(data, 0, static_cast<std::uint32_t>(kCapacity - 1));
      platform::StoreBe32(data, 4, 512);
      return IoStatus::Success();
    case 0x28:  // READ(10)
      std::fill(data.begin(), data.end(), std::uint8_t{0});
      return IoStatus::Success();
    case 0x2A:  // WRITE(10)
      events_.push_back(platform::Format("write10 %u %u", platform::LoadBe32(cdb, 2), platform::LoadBe16(cdb, 7)));
      // The write is recorded even when it is refused.
      if (failWrite10) request.scsiStatus = kScsiCheckCondition;
      return IoStatus::Success();
    case 0x3B:
    case 0x3C:
      if (cdb[1] == 0xFF) return Tunnel(request, data);
      break;
    default: break;
  }
  request.scsiStatus = kScsiCheckCondition;
  return IoStatus::Success();
}

// The bridge: buffer 0 takes a command block, buffer 1 is the exchange's data phase (or a
// GPIO function's), buffer 2 gives the status block.
IoStatus LoopbackDrive::Tunnel(platform::ScsiPassThroughRequest& request, std::span<std::uint8_t> data) {
  const bool write = request.cdb[0] == 0x3B;
  const std::uint8_t bufferId = request.cdb[2];
  if (bufferId == 0 && write) {
    std::fill(tunnelCommand_.begin(), tunnelCommand_.end(), std::uint8_t{0});
    std::copy_n(data.begin(), std::min(data.size(), tunnelCommand_.size()), tunnelCommand_.begin());
    // A new command block makes the earlier completion invalid, so a status read before the data
    // phase shows none.
    tunnelStatus_.reset();
    return IoStatus::Success();
  }
  if (bufferId == 2 && !write) {
    std::fill(data.begin(), data.end(), std::uint8_t{0});
    platform::StoreText(data, 0, "NVMe");
    if (tunnelStatus_) {
      // Byte 4 marks the completion that starts at byte 8 as valid; it stays 0 when no command has
      // completed.
      data[4] = 1;
      platform::StoreLe16(data, 8 + 14, *tunnelStatus_);
    }
    return IoStatus::Success();
  }
  // Reading buffer 0 or writing buffer 2 also ends here.
  if (bufferId != 1) {
    request.scsiStatus = kScsiCheckCondition;
    return IoStatus::Success();
  }
  // The function byte follows the 64-byte submission entry and the 4-byte time-out.
  const std::uint8_t function = tunnelCommand_[68];
  if (function >= 2) {  // a GPIO function
    if (write) {
      events_.push_back(platform::Format("gpio set %u %u", function, LoadLe16(data, 4)));
      if (failingGpioSets.contains(function)) request.scsiStatus = kScsiCheckCondition;
      return IoStatus::Success();
    }
    events_.push_back(platform::Format("gpio read %u", function));
    std::fill(data.begin(), data.end(), std::uint8_t{0});
    // Without a slot code, function 6 still succeeds but returns zeros without the text, so the
    // caller has to check for it.
    if (function != 6 || slotCode) platform::StoreText(data, 0, "GPIO");
    if (function == 4) data[4] = 1;  // a drive sits in the slot
    if (function == 6 && slotCode) data[4] = *slotCode;
    return IoStatus::Success();
  }
  WireCommand command = DecodeSubmission(std::span(tunnelCommand_).first(64));
  command.timeout = LoadLe32(tunnelCommand_, 64);
  // The direction comes from the opcode, not from whether the data phase is a write or a read.
  command.direction = DirectionOfOpcode(command.opcode);
  std::span<std::uint8_t> commandData;
  if (command.direction == NvmeDataDirection::ToDevice) {
    command.dataOut.assign(data.begin(), data.end());
    command.dataLength = static_cast<std::uint32_t>(data.size());
  } else if (command.direction == NvmeDataDirection::FromDevice) {
    command.dataLength = static_cast<std::uint32_t>(data.size());
    commandData = data;
  } else {
    std::fill(data.begin(), data.end(), std::uint8_t{0});
  }
  const DriveAnswer answer = Run(std::move(command), commandData);
  // A command not carried leaves the status empty, so the failure shows only in the later read of
  // buffer 2.
  if (answer.carried) tunnelStatus_ = StatusField(answer.statusCode, answer.statusCodeType);
  return IoStatus::Success();
}

}  // namespace vorlane::device::test
