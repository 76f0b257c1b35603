/*
 * Translates storage requests into 64-byte NVMe commands and reports a drive's firmware slots. The
 * functions keep no state and send nothing: the caller runs the command they return, and a
 * malformed request yields no command but an error code.
 */
#include "sim/transport/InboxDriver.h"

#include "platform/ByteOrder.h"

namespace vorlane::sim::inbox {
namespace {

using platform::StoreLe32;

// Dword n of a command starts at byte 4n, so CDW10 is at 40 and CDW11 at 44. Fields not set here
// stay zero.
Command Entry(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10, std::uint32_t cdw11 = 0) {
  Command c{};
  c[0] = opcode;
  StoreLe32(c, 4, nsid);
  StoreLe32(c, 40, cdw10);
  StoreLe32(c, 44, cdw11);
  return c;
}

// `error` may be null when the caller does not want the code.
std::optional<Command> Refuse(std::uint32_t* error) {
  if (error != nullptr) *error = platform::kErrorInvalidParameter;
  return std::nullopt;
}

}  // namespace

bool IsVendorCommand(std::uint8_t opcode, bool admin) { return admin ? opcode >= 0xC0 : opcode >= 0x80; }

std::optional<Command> QueryCommand(const platform::StorageProtocolQuery& q, std::size_t bufferSize, std::uint32_t* error) {
  if (q.protocolType != platform::kProtocolTypeNvme ||
      (q.propertyId != platform::kPropertyAdapterProtocolSpecific &&
       q.propertyId != platform::kPropertyDeviceProtocolSpecific) || q.dataLength == 0 ||
      q.dataLength > bufferSize)
    return Refuse(error);
  if (q.dataType == platform::kProtocolDataIdentify) return Entry(0x06, q.requestSubValue, q.requestValue);
  if (q.dataType == platform::kProtocolDataLogPage) {
    if (q.dataLength % 4 != 0) return Refuse(error);
    // NUMD counts dwords less one, split over two fields: 4096 bytes give 1023. The zero-length
    // check above keeps this from wrapping.
    const std::uint32_t numd = q.dataLength / 4 - 1;
    const std::uint32_t nsid = q.requestSubValue == 0 ? 0xFFFFFFFF : q.requestSubValue;
    return Entry(0x02, nsid, (numd & 0xFFFF) << 16 | (q.requestValue & 0xFF), numd >> 16);
  }
  return Refuse(error);
}

std::optional<Command> DownloadCommand(const platform::StorageFirmwareDownload& r, std::size_t imageSize,
                                       std::uint32_t* error) {
  // The last test comes before the cast below, which would otherwise cut a large dword offset
  // short.
  if (r.bufferSize == 0 || r.bufferSize > imageSize || r.bufferSize > kMaxFirmwarePiece || r.bufferSize % 4 != 0 ||
      r.offset % 4 != 0 || r.offset / 4 > 0xFFFFFFFF)
    return Refuse(error);
  return Entry(0x11, 0, static_cast<std::uint32_t>(r.bufferSize / 4 - 1), static_cast<std::uint32_t>(r.offset / 4));
}

Command ActivateCommand(const platform::StorageFirmwareActivate& r, const NvmeDrive& drive) {
  const std::uint32_t action = drive.DownloadedImage().empty() ? 2 : 3;
  // Action 3 with slot 2 gives 3 << 3 | 2 = 1Ah. The mask keeps the slot out of the action bits.
  return Entry(0x10, 0, action << 3 | (r.slot & 0x7));
}

platform::StorageFirmwareInfo FirmwareInfo(const NvmeDrive& drive) {
  platform::StorageFirmwareInfo info;
  info.supportsUpgrade = true;
  info.slotCount = NvmeDrive::kFirmwareSlots;
  info.activeSlot = drive.ActiveSlot();
  // The drive's 0 for "none pending" becomes FFh.
  info.pendingActivateSlot = drive.PendingSlot() == 0 ? 0xFF : drive.PendingSlot();
  info.firmwareShared = true;
  info.imagePayloadAlignment = 4;
  info.imagePayloadMaxSize = kMaxFirmwarePiece;
  for (std::uint8_t slot = 1; slot <= NvmeDrive::kFirmwareSlots; ++slot) info.slotRevisions.push_back(drive.SlotRevision(slot));
  return info;
}

}  // namespace vorlane::sim::inbox
