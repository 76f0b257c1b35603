#pragma once

// The inbox NVMe driver of a simulated PCIe drive: how its storage requests become NVMe
// commands for the drive.
//   ProtocolCommand   vendor-specific commands only (admin opcode C0h and above, I/O 80h
//                     and above); the command runs as given and the request succeeds with
//                     ReturnStatus 1 (success) or 2 (error, ErrorCode = the NVMe status
//                     field), the completion entry in the first 16 bytes of errorInfo.
//                     Any other opcode fails with kErrorInvalidFunction.
//   ProtocolQuery     DataType 1: Identify with CNS = RequestValue, NSID = RequestSubValue;
//                     DataType 2: Get Log Page of page RequestValue, NSID = RequestSubValue
//                     (0 means all namespaces), NUMD from DataLength. PropertyId 49
//                     (adapter) or 50 (device). The data go to the caller's buffer; a
//                     command the drive refuses fails with kErrorIoDevice (no completion
//                     travels back on this request).
//   FirmwareGetInfo   from the drive's slots: upgrade supported, 2 slots, the active slot,
//                     the pending one (FFh none), shared firmware, 4-byte alignment,
//                     128 KiB at most per piece.
//   FirmwareDownload  Firmware Image Download of BufferSize bytes at byte Offset (both
//                     multiples of 4, at most 128 KiB a piece); refused: kErrorIoDevice.
//   FirmwareActivate  Firmware Commit of the given slot: action 3 (store and activate now)
//                     when an image has been downloaded, else action 2 (switch to the slot's
//                     image at the next power-on); refused: kErrorIoDevice.
// Malformed requests (wrong protocol type, lengths beyond the buffer, DataLength 0, an
// unknown data type or property) fail with kErrorInvalidParameter before reaching the drive.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/device/DeviceBackend.h"
#include "sim/drive/NvmeDrive.h"

namespace vorlane::sim::inbox {

inline constexpr std::uint32_t kMaxFirmwarePiece = 128 * 1024;

using Command = std::array<std::uint8_t, 64>;

// True for the opcodes the driver passes as protocol commands.
bool IsVendorCommand(std::uint8_t opcode, bool admin);

// The command a property query stands for; nothing with *error set when the query is
// malformed for a buffer of bufferSize bytes.
std::optional<Command> QueryCommand(const platform::StorageProtocolQuery& query, std::size_t bufferSize,
                                    std::uint32_t* error);
std::optional<Command> DownloadCommand(const platform::StorageFirmwareDownload& request, std::size_t imageSize,
                                       std::uint32_t* error);
Command ActivateCommand(const platform::StorageFirmwareActivate& request, const NvmeDrive& drive);
platform::StorageFirmwareInfo FirmwareInfo(const NvmeDrive& drive);

}  // namespace vorlane::sim::inbox
