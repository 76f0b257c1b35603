#pragma once

// SCSI and ATA pass-through as the kernel's SG_IO takes them: the sg_io_hdr built from a
// SCSI_PASS_THROUGH-shaped request and its answer put back into it, ATA PASS-THROUGH(16)
// built from a task file and the task file read back from the returned sense. Pure
// functions: nothing here touches a device.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <scsi/sg.h>

#include "platform/device/DeviceBackend.h"

namespace vorlane::platform::linux_backend {

inline constexpr std::size_t kSenseBufferSize = 32;  // ScsiPassThroughRequest::senseInfo

inline constexpr std::uint8_t kScsiStatusGood = 0x00;
inline constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;

inline constexpr std::uint8_t kSenseKeyRecoveredError = 0x01;
inline constexpr std::uint8_t kSenseKeyMediumError = 0x03;
inline constexpr std::uint8_t kSenseKeyIllegalRequest = 0x05;

// A request the kernel can take: CDB of 1 to 16 bytes and a transfer that fits the
// caller's buffer; kErrorInvalidParameter otherwise.
IoStatus CheckScsiRequest(const ScsiPassThroughRequest& request, std::size_t dataSize);

// The SG_IO header for a checked request: direction from dataIn and the transfer length
// (data in, data out, or none when the length is 0), the CDB, room for at most
// senseInfoLength bytes of sense (32 at most) in `sense`, the time-out as milliseconds
// (see TimeoutMs). The header points into request.cdb, data and sense, which must outlive
// the call.
sg_io_hdr BuildSgIoHeader(ScsiPassThroughRequest& request, std::span<std::uint8_t> data,
                          std::span<std::uint8_t, kSenseBufferSize> sense);

// The answer of a completed SG_IO put back into the request: the SCSI status byte, the
// sense bytes the kernel wrote (the rest of senseInfo zeroed) and the bytes actually
// moved (the transfer length less the residue). A failure of the path to the device
// (host or driver status) is a failed request: a lost device is kErrorDeviceNotConnected,
// a time-out kErrorSemTimeout, anything else kErrorIoDevice. A CHECK CONDITION is not a
// failure: the status and sense say how the device took the command.
IoStatus ApplySgIoResult(const sg_io_hdr& header, std::span<const std::uint8_t> sense,
                         ScsiPassThroughRequest& request);

// Fixed-format sense data (response code 70h) with a sense key and additional sense code.
std::array<std::uint8_t, 18> FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

// ---- ATA PASS-THROUGH(16)

// Flags of the ATA pass-through request besides those that AtaPassThroughRequest
// names: a 48-bit command (the previous task file carries the high bytes) and DMA.
inline constexpr std::uint16_t kAta48BitCommand = 0x08;
inline constexpr std::uint16_t kAtaUseDma = 0x10;

// The status register that a command completed without error reads as (device ready,
// seek complete) when the translator answered GOOD without returning the registers.
inline constexpr std::uint8_t kAtaStatusReady = 0x50;

// The CDB (85h) for a request: protocol PIO data-in (4), PIO data-out (5), DMA (6) or
// non-data (3) by the request's flags; CK_COND set so the registers come back;
// the transfer length counted in 512-byte blocks in the sector count register; the
// 48-bit form (EXTEND) with the previous task file in the high bytes. Nothing when the
// flags ask for both directions, or for data without a direction, or a direction without
// data.
std::optional<std::array<std::uint8_t, 16>> BuildAtaPassThrough16(const AtaPassThroughRequest& request);

// The SCSI request that carries an ATA request: the CDB above, the data direction, 32
// bytes of sense, the request's time-out and transfer length. Nothing as above.
std::optional<ScsiPassThroughRequest> AtaToScsiRequest(const AtaPassThroughRequest& request);

// The ATA registers that a translator returns in the sense data of an ATA PASS-THROUGH:
// the ATA Status Return descriptor (09h) of descriptor-format sense, or the fixed-format
// ATA fields (Linux's libata answers in fixed format unless descriptor sense is enabled).
// Fixed-format sense counts only when it says "ATA pass-through information available"
// (00h/1Dh) or its status field reports an error, so that plain sense of a device that
// never saw the ATA command is not read as registers.
struct AtaRegisters {
  AtaTaskFile current;   // features = error register, command = status register
  AtaTaskFile previous;  // the high bytes of a 48-bit answer
};
std::optional<AtaRegisters> AtaRegistersFromSense(std::span<const std::uint8_t> sense);

// The carried SCSI request's answer put back into the ATA request: the returned task file
// and the bytes moved. GOOD without registers counts as completed without error (status
// register kAtaStatusReady). A CHECK CONDITION without ATA registers means the command
// never reached an ATA device: ILLEGAL REQUEST with an invalid operation code is
// kErrorNotSupported (the bridge takes no ATA pass-through), anything else kErrorIoDevice;
// so is any other SCSI status.
IoStatus AtaResultFromScsi(const ScsiPassThroughRequest& done, AtaPassThroughRequest& request);

}  // namespace vorlane::platform::linux_backend
