// The NVMe command router of StorageDevice and its two host-driver routes: the system's
// own NVMe driver (storage requests) and the NVMe miniport pass-through. The USB bridge
// tunnel lives in StorageDeviceTunnel.cpp.

#include <algorithm>
#include <vector>

#include "device/storage/StorageDevice.h"
#include "platform/DebugLog.h"

namespace vorlane::device {
namespace {

constexpr std::uint8_t kOpcodeGetLogPage = 0x02;
constexpr std::uint8_t kOpcodeIdentify = 0x06;
constexpr std::uint8_t kOpcodeFirmwareCommit = 0x10;
constexpr std::uint8_t kOpcodeFirmwareDownload = 0x11;
constexpr std::uint32_t kProtocolDataOffset = 208;  // behind the 80-byte request, command and error info
// The block's length field counts what follows the 28-byte header, so 28 comes off the fixed part
// here and MiniportRoute adds the data length. With 4096 data bytes the field holds kFixedSize +
// 4068.
constexpr std::uint32_t kMiniportLengthBase = NvmePassThroughBlock::kFixedSize - 28;

// What the system's own NVMe driver can carry: vendor commands as protocol commands, the
// firmware pair as its firmware requests, Identify and Get Log Page as property queries.
// Anything else (Format NVM, a driver control code) it has no request for.
enum class InboxRequest { None, ProtocolCommand, FirmwareActivate, FirmwareDownload, PropertyQuery };

// The vendor range starts at 0xC0 for admin commands and at 0x80 for I/O commands, so the same
// opcode can go either way: 0x80 is sent as a protocol command on an I/O queue but refused as an
// admin command. I/O opcodes below 0x80, plain reads and writes among them, are refused too.
InboxRequest InboxRequestFor(std::uint8_t opcode, bool admin) {
  if (admin ? opcode >= 0xC0 : opcode >= 0x80) return InboxRequest::ProtocolCommand;
  if (!admin) return InboxRequest::None;
  switch (opcode) {
    case kOpcodeFirmwareCommit: return InboxRequest::FirmwareActivate;
    case kOpcodeFirmwareDownload: return InboxRequest::FirmwareDownload;
    case kOpcodeGetLogPage:
    case kOpcodeIdentify: return InboxRequest::PropertyQuery;
    default: return InboxRequest::None;
  }
}

}  // namespace

// Every NVMe command of the device passes here.
bool StorageDevice::ExecuteNvmeCommand(NvmePassThroughBlock& block, std::uint32_t dataLength, bool admin,
                                       bool tolerateLockFailure) {
  // A data length beyond the block's room is refused before anything is sent.
  if (dataLength > block.DataCapacity()) return false;
  const char* route;
  bool carried;
  // The order of these tests sets the priority, and the miniport is the fallback. The probes
  // depend on both: ProbeNvme sets kInboxNvme before its Identify to steer it to the inbox route,
  // and ProbeScsiPort sends its Identify with flags 0, which lands on the miniport.
  if (flags_ & DeviceFlags::kInboxNvme) {
    route = "inbox";
    carried = InboxRoute(block, dataLength, admin, tolerateLockFailure);
  } else if (flags_ & DeviceFlags::kBridgeTunnel) {
    route = "tunnel";
    carried = TunnelRoute(block, dataLength, admin, tolerateLockFailure);
  } else {
    route = "miniport";
    carried = MiniportRoute(block, dataLength, admin);
  }
  if (trace_) {
    platform::DebugPrintf("[StorageDevice]%s NVMe %s %02X nsid %u cdw10 %08X len %u by %s -> %s status %04X\n",
                          displayName_.c_str(), admin ? "admin" : "io", block.Opcode(), block.Nsid(), block.Cdw(10),
                          dataLength, route, carried ? "carried" : "failed", block.StatusField());
  }
  return carried;
}

bool StorageDevice::InboxRoute(NvmePassThroughBlock& block, std::uint32_t dataLength, bool admin,
                               bool tolerateLockFailure) {
  const InboxRequest request = InboxRequestFor(block.Opcode(), admin);
  // Settled before the session, so a command without a request does not open the device or lock a
  // volume.
  if (request == InboxRequest::None) return false;
  Session session(*this, tolerateLockFailure);
  if (!session) return false;
  switch (request) {
    case InboxRequest::ProtocolCommand: return ProtocolCommand(block, dataLength, admin);
    case InboxRequest::FirmwareActivate: {
      // The driver activates what it downloaded: slot 1, whatever slot the command names.
      const platform::StorageFirmwareActivate activate{.version = 16, .size = 16, .flags = 1, .slot = 1};
      return backend_.FirmwareActivate(handle_, activate).ok;
    }
    case InboxRequest::FirmwareDownload: return FirmwareDownload(block, dataLength);
    case InboxRequest::PropertyQuery: return PropertyQuery(block, dataLength);
    case InboxRequest::None: break;
  }
  return false;
}

bool StorageDevice::ProtocolCommand(NvmePassThroughBlock& block, std::uint32_t dataLength, bool admin) {
  platform::StorageProtocolCommand command;
  command.version = 1;
  command.length = 84;
  command.protocolType = platform::kProtocolTypeNvme;
  command.flags = platform::kProtocolCommandAdapterRequest;
  command.commandLength = 64;
  command.errorInfoLength = 64;
  command.timeOutValue = timeout_;
  // The 80-byte request and the 64-byte command put the error info at 144; its 64 bytes end at
  // 208, where the data starts.
  command.errorInfoOffset = 144;
  command.commandSpecific = admin ? platform::kProtocolSpecificAdminCommand : platform::kProtocolSpecificIoCommand;
  std::ranges::copy(block.Command(), command.command.begin());

  std::vector<std::uint8_t> data(dataLength, 0);
  const NvmeDataDirection direction = DirectionOfOpcode(block.Opcode());
  if (direction == NvmeDataDirection::ToDevice) {
    command.dataToDeviceTransferLength = dataLength;
    command.dataToDeviceBufferOffset = kProtocolDataOffset;
    std::ranges::copy(block.Data(dataLength), data.begin());
  } else if (direction == NvmeDataDirection::FromDevice) {
    command.dataFromDeviceTransferLength = dataLength;
    command.dataFromDeviceBufferOffset = kProtocolDataOffset;
  }
  const platform::IoStatus io = backend_.ProtocolCommand(handle_, command, data);
  // Copied back even when the request failed, so a failed read also replaces the block's data,
  // with zeros wherever the backend wrote nothing.
  if (direction == NvmeDataDirection::FromDevice) std::ranges::copy(data, block.Data(dataLength).begin());
  // The start of the error info is taken as the completion entry, whatever the result, so a caller
  // can look at the status after a failure as well.
  std::copy_n(command.errorInfo.begin(), NvmePassThroughBlock::kCompletionSize, block.Completion().begin());
  return io.ok;
}

bool StorageDevice::FirmwareDownload(NvmePassThroughBlock& block, std::uint32_t dataLength) {
  platform::StorageFirmwareInfo info;
  // The query serves as a gate: a device that does not answer it gets no download. The contents of
  // info are not used.
  if (!backend_.FirmwareGetInfo(handle_, info)) return false;
  platform::StorageFirmwareDownload download;
  download.version = 40;
  // The 40 bytes of the request header count in size but not in bufferSize: 4096 data bytes give
  // 4136 and 4096.
  download.size = dataLength + 40;
  download.flags = 1;
  download.slot = 1;
  // Widened before the multiplication, since a dword offset of 0x40000000 is byte 0x100000000 and
  // would wrap to 0 in 32 bits.
  download.offset = std::uint64_t{block.Cdw(11)} * 4;  // the command's dword offset, in bytes
  download.bufferSize = dataLength;
  return backend_.FirmwareDownload(handle_, download, block.Data(dataLength)).ok;
}

bool StorageDevice::PropertyQuery(NvmePassThroughBlock& block, std::uint32_t dataLength) {
  platform::StorageProtocolQuery query;
  query.queryType = 0;
  query.protocolType = platform::kProtocolTypeNvme;
  query.requestSubValue = block.Nsid();
  query.dataOffset = 40;
  query.dataLength = dataLength;
  if (block.Opcode() == kOpcodeGetLogPage) {
    query.propertyId = platform::kPropertyDeviceProtocolSpecific;
    query.dataType = platform::kProtocolDataLogPage;
    // Only the log identifier, the low byte of dword 10, goes into the request; the transfer size
    // comes from dataLength instead of the dword count above it. A dword 10 of 0x007F0002 asks for
    // log 0x02.
    query.requestValue = block.Cdw(10) & 0xFF;
  } else {
    // the adapter's property for the controller
    query.propertyId = block.Nsid() == 0 ? platform::kPropertyAdapterProtocolSpecific
                                         : platform::kPropertyDeviceProtocolSpecific;
    query.dataType = platform::kProtocolDataIdentify;
    query.requestValue = block.Cdw(10);
  }
  std::vector<std::uint8_t> data(dataLength, 0);
  const platform::IoStatus io = backend_.ProtocolQuery(handle_, query, data);
  std::ranges::copy(data, block.Data(dataLength).begin());
  return io.ok;
}

bool StorageDevice::MiniportRoute(NvmePassThroughBlock& block, std::uint32_t dataLength, bool admin) {
  // The port is opened only when no handle is open yet. ProbeNvme and ProbeScsiPort open it first,
  // so their Identify runs on that handle and leaves it open for the next step.
  Session session(*this, true, Session::By::ScsiPort);
  if (!session) return false;
  const std::uint32_t header = NvmePassThroughBlock::kFixedSize;
  const std::uint32_t whole = header + dataLength;
  block.SetHeaderLength(28);
  block.SetLength(dataLength + kMiniportLengthBase);
  // Both lengths start at the full size and the direction trims the one without data. An Identify
  // sends the fixed part only and leaves room for the fixed part plus 4096 bytes to come back.
  std::uint32_t inputLength = whole;
  std::uint32_t returnLength = whole;
  // Control code 0 marks a plain NVMe command, which gets the standard signature and code here.
  // SendControlCode has set its own pair, which must stay as it is.
  if (block.ControlCode() == 0) {
    block.SetSignature(NvmePassThroughBlock::kNvmeSignature);
    block.SetControlCode(NvmePassThroughBlock::kNvmeControlCode);
    switch (DirectionOfOpcode(block.Opcode())) {
      case NvmeDataDirection::ToDevice:
        block.SetDirection(1);
        returnLength = header;
        break;
      case NvmeDataDirection::FromDevice:
        block.SetDirection(2);
        inputLength = header;
        break;
      case NvmeDataDirection::None:
        block.SetDirection(0);
        inputLength = returnLength = header;
        break;
    }
  } else {
    block.SetDirection(3);  // a control code of the maker's driver, data both ways
  }
  block.SetReturnBufferLen(returnLength);
  block.SetQueueId(admin ? 0 : 1);
  block.SetDataBufferLen(dataLength);
  block.SetMetaDataLength(0);
  block.SetTimeout(timeout_);
  // The span stays within the block because ExecuteNvmeCommand has checked dataLength against its
  // capacity; a new caller of this route must do the same.
  return backend_.ScsiMiniport(handle_, block.Bytes().first(whole), inputLength, returnLength).ok;
}

bool StorageDevice::NvmeIdentify(std::span<std::uint8_t, kIdentifySize> out, std::uint32_t nsid, bool controller) {
  NvmePassThroughBlock block(kIdentifySize);
  block.SetOpcode(kOpcodeIdentify);
  block.SetCdw(10, controller ? 1 : 0);
  // PropertyQuery picks the adapter property by namespace 0, so a controller Identify must not
  // pass on the caller's nsid.
  block.SetNsid(controller ? 0 : nsid);
  if (!ExecuteNvmeCommand(block, kIdentifySize, true, true)) return false;
  std::ranges::copy(block.Data(kIdentifySize), out.begin());
  return true;
}

bool StorageDevice::SendControlCode(std::uint32_t code) {
  NvmePassThroughBlock block;
  block.SetSignature(NvmePassThroughBlock::kControlSignature);
  block.SetControlCode(code);
  // ProbeNvme calls this while no route flag is set, which is what sends the code down the
  // miniport route.
  return ExecuteNvmeCommand(block, 0, true, true);
}

}  // namespace vorlane::device
