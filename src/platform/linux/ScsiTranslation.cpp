/*
 * Turns SCSI and ATA pass-through requests into headers for the Linux SG_IO ioctl and its results
 * back into the requests. A SCSI request passes CheckScsiRequest, then BuildSgIoHeader, and after
 * the ioctl ApplySgIoResult writes status, sense and the moved byte count into it. An ATA request
 * is first wrapped by AtaToScsiRequest, takes the same way, and gets its registers back from the
 * sense data in AtaResultFromScsi. The header points into the request and the caller's buffers, so
 * these must stay in place until the ioctl has returned.
 */
#include "platform/linux/ScsiTranslation.h"

#include <algorithm>
#include <cstring>

#include "platform/linux/ErrorCodes.h"

namespace vorlane::platform::linux_backend {
namespace {

// host_status values of the SCSI midlayer (DID_*).
constexpr unsigned kHostNoConnect = 0x01;
constexpr unsigned kHostTimeOut = 0x03;
constexpr unsigned kHostBadTarget = 0x04;
// driver_status values; DRIVER_SENSE only says that sense was returned.
constexpr unsigned kDriverTimeout = 0x06;
constexpr unsigned kDriverSense = 0x08;

constexpr std::uint8_t kAtaPassThrough16 = 0x85;
constexpr std::uint8_t kProtocolNonData = 3;
constexpr std::uint8_t kProtocolPioIn = 4;
constexpr std::uint8_t kProtocolPioOut = 5;
constexpr std::uint8_t kProtocolDma = 6;
// Byte 2 of the CDB: CK_COND, T_DIR (from the device), BYT_BLOK (blocks), T_LENGTH = 2
// (the length is in the sector count register).
constexpr std::uint8_t kCheckCondition = 0x20;
constexpr std::uint8_t kFromDevice = 0x08;
constexpr std::uint8_t kLengthInBlocksOfSectorCount = 0x04 | 0x02;

constexpr std::uint8_t kAtaStatusReturnDescriptor = 0x09;
constexpr std::uint8_t kAtaStatusError = 0x01;
constexpr std::uint8_t kAtaStatusDeviceFault = 0x20;

enum class Direction { None, In, Out };

// A zero length means no data whatever the flags say. With a length, exactly one direction flag
// must be set; both or neither gives nullopt.
std::optional<Direction> AtaDirection(const AtaPassThroughRequest& r) {
  if (r.dataTransferLength == 0) return Direction::None;
  const bool in = (r.ataFlags & AtaPassThroughRequest::kDataIn) != 0;
  const bool out = (r.ataFlags & AtaPassThroughRequest::kDataOut) != 0;
  if (in == out) return std::nullopt;
  return in ? Direction::In : Direction::Out;
}

struct SenseCode {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
};

// Descriptor sense (72h, 73h) has the key in byte 1 and the ASC in byte 2; fixed sense (70h, 71h)
// has them in bytes 2 and 12, hence the 13-byte minimum. The mask drops the valid bit, so F0h
// reads as 70h. Short or unknown sense gives key 0.
SenseCode SenseCodeOf(std::span<const std::uint8_t> sense) {
  if (sense.size() < 4) return {};
  const std::uint8_t format = sense[0] & 0x7F;
  if (format == 0x72 || format == 0x73) return {static_cast<std::uint8_t>(sense[1] & 0x0F), sense[2]};
  if ((format == 0x70 || format == 0x71) && sense.size() >= 13)
    return {static_cast<std::uint8_t>(sense[2] & 0x0F), sense[12]};
  return {};
}

}  // namespace

// To be called before BuildSgIoHeader, which passes the CDB length and the data pointer on without
// checking them against the buffers.
IoStatus CheckScsiRequest(const ScsiPassThroughRequest& request, std::size_t dataSize) {
  if (request.cdbLength == 0 || request.cdbLength > request.cdb.size()) return IoStatus::Failure(kErrorInvalidParameter);
  if (request.dataTransferLength > dataSize) return IoStatus::Failure(kErrorInvalidParameter);
  return IoStatus::Success();
}

sg_io_hdr BuildSgIoHeader(ScsiPassThroughRequest& request, std::span<std::uint8_t> data,
                          std::span<std::uint8_t, kSenseBufferSize> sense) {
  sg_io_hdr h;
  // A zero iovec_count also tells the driver that dxferp is one flat buffer and not a scatter
  // list.
  std::memset(&h, 0, sizeof h);
  h.interface_id = 'S';
  // The length decides before the flag: a request with dataIn set but no bytes to move goes out as
  // SG_DXFER_NONE.
  if (request.dataTransferLength == 0)
    h.dxfer_direction = SG_DXFER_NONE;
  else
    h.dxfer_direction = request.dataIn != 0 ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
  h.cmd_len = request.cdbLength;
  h.cmdp = request.cdb.data();
  // The smaller of what the request asks for and what the buffer holds, so the kernel cannot write
  // past `sense`.
  h.mx_sb_len = static_cast<unsigned char>(std::min<std::size_t>(request.senseInfoLength, sense.size()));
  h.sbp = sense.data();
  h.dxfer_len = request.dataTransferLength;
  h.dxferp = request.dataTransferLength != 0 ? data.data() : nullptr;
  h.timeout = TimeoutMs(request.timeOutValue);
  return h;
}

// Looks at the transport first, then the driver; on a failure there the request is unchanged. A
// bad SCSI status such as CHECK CONDITION is still Success here, and the caller must look at
// scsiStatus.
IoStatus ApplySgIoResult(const sg_io_hdr& header, std::span<const std::uint8_t> sense,
                         ScsiPassThroughRequest& request) {
  switch (header.host_status) {
    case 0: break;
    case kHostNoConnect:
    case kHostBadTarget: return IoStatus::Failure(kErrorDeviceNotConnected);
    case kHostTimeOut: return IoStatus::Failure(kErrorSemTimeout);
    default: return IoStatus::Failure(kErrorIoDevice);
  }
  // The code is in the low four bits; the upper ones held the midlayer's suggestions.
  const unsigned driver = header.driver_status & 0x0F;
  if (driver == kDriverTimeout) return IoStatus::Failure(kErrorSemTimeout);
  if (driver != 0 && driver != kDriverSense) return IoStatus::Failure(kErrorIoDevice);

  request.scsiStatus = header.status;
  request.senseInfo.fill(0);
  const std::size_t senseLength =
      std::min({static_cast<std::size_t>(header.sb_len_wr), static_cast<std::size_t>(header.mx_sb_len),
                sense.size(), request.senseInfo.size()});
  std::copy_n(sense.begin(), senseLength, request.senseInfo.begin());
  // Signed 64-bit, as resid can be negative. 4096 requested with 512 left over gives 3584; the
  // clamp keeps an odd resid from reporting more than was requested or less than 0.
  const std::int64_t moved = static_cast<std::int64_t>(request.dataTransferLength) - header.resid;
  request.dataTransferLength =
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 0, request.dataTransferLength));
  return IoStatus::Success();
}

std::array<std::uint8_t, 18> FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  std::array<std::uint8_t, 18> s{};
  s[0] = 0x70;
  s[2] = key;
  // Bytes after this one: 18 - 8 = 10.
  s[7] = 10;  // additional length
  s[12] = asc;
  s[13] = ascq;
  return s;
}

// Gives nullopt when the flags and the length do not settle a direction.
std::optional<std::array<std::uint8_t, 16>> BuildAtaPassThrough16(const AtaPassThroughRequest& request) {
  const auto direction = AtaDirection(request);
  if (!direction) return std::nullopt;
  const AtaTaskFile& cur = request.currentTaskFile;
  const AtaTaskFile& prev = request.previousTaskFile;
  const bool extend = (request.ataFlags & kAta48BitCommand) != 0;
  const bool dma = (request.ataFlags & kAtaUseDma) != 0;

  std::uint8_t protocol = kProtocolNonData;
  // CK_COND asks for the ATA registers even after success, so a command that went well can come
  // back as CHECK CONDITION; AtaResultFromScsi relies on this to fill the task file.
  std::uint8_t transfer = kCheckCondition;
  if (*direction == Direction::In) {
    protocol = dma ? kProtocolDma : kProtocolPioIn;
    // Byte 2 becomes 2Eh for data in and 26h for data out.
    transfer |= kFromDevice | kLengthInBlocksOfSectorCount;
  } else if (*direction == Direction::Out) {
    protocol = dma ? kProtocolDma : kProtocolPioOut;
    transfer |= kLengthInBlocksOfSectorCount;
  }

  std::array<std::uint8_t, 16> cdb{};
  cdb[0] = kAtaPassThrough16;
  // The protocol sits in bits 4:1 and EXTEND in bit 0: PIO in with a 48-bit command gives 4 * 2 +
  // 1 = 9.
  cdb[1] = static_cast<std::uint8_t>(protocol << 1 | (extend ? 1 : 0));
  cdb[2] = transfer;
  // The high half of each register goes into the odd byte before its low half. For a 28-bit
  // command these bytes stay zero, whatever the previous task file holds.
  if (extend) {
    cdb[3] = prev.features;
    cdb[5] = prev.sectorCount;
    cdb[7] = prev.lbaLow;   // LBA 31:24
    cdb[9] = prev.lbaMid;   // LBA 39:32
    cdb[11] = prev.lbaHigh; // LBA 47:40
  }
  cdb[4] = cur.features;
  cdb[6] = cur.sectorCount;
  cdb[8] = cur.lbaLow;
  cdb[10] = cur.lbaMid;
  cdb[12] = cur.lbaHigh;
  cdb[13] = cur.device;
  cdb[14] = cur.command;
  return cdb;
}

std::optional<ScsiPassThroughRequest> AtaToScsiRequest(const AtaPassThroughRequest& request) {
  const auto cdb = BuildAtaPassThrough16(request);
  if (!cdb) return std::nullopt;
  ScsiPassThroughRequest scsi;
  scsi.pathId = request.pathId;
  scsi.targetId = request.targetId;
  scsi.lun = request.lun;
  scsi.cdbLength = 16;
  std::copy(cdb->begin(), cdb->end(), scsi.cdb.begin());
  // The ATA registers come back inside the sense data, so the full buffer is requested.
  scsi.senseInfoLength = kSenseBufferSize;
  scsi.dataIn = (request.ataFlags & AtaPassThroughRequest::kDataIn) != 0 ? 1 : 0;
  scsi.dataTransferLength = request.dataTransferLength;
  scsi.timeOutValue = request.timeOutValue;
  return scsi;
}

// Finds the registers in either sense format; nullopt means that the sense carries none and is
// about something else.
std::optional<AtaRegisters> AtaRegistersFromSense(std::span<const std::uint8_t> sense) {
  if (sense.size() < 8) return std::nullopt;
  const std::uint8_t format = sense[0] & 0x7F;

  if (format == 0x72 || format == 0x73) {
    // Byte 7 is the length the device claims; the bytes really present limit it.
    const std::size_t end = std::min<std::size_t>(sense.size(), 8u + sense[7]);
    // Each step skips a descriptor's 2-byte head and its stated length, so even an empty one moves
    // on and the loop ends. The ATA descriptor has 0Ch bytes after its head, 14 in all.
    for (std::size_t at = 8; at + 2 <= end; at += 2u + sense[at + 1]) {
      if (sense[at] != kAtaStatusReturnDescriptor || sense[at + 1] < 0x0C || at + 14 > end) continue;
      const auto d = sense.subspan(at, 14);
      AtaRegisters r;
      r.current = {d[3], d[5], d[7], d[9], d[11], d[12], d[13], 0};
      // The even bytes carry the high halves and count only when the EXTEND bit in d[2] is set.
      if ((d[2] & 0x01) != 0) r.previous = {0, d[4], d[6], d[8], d[10], 0, 0, 0};
      return r;
    }
    return std::nullopt;
  }

  if ((format == 0x70 || format == 0x71) && sense.size() >= 14) {
    const std::uint8_t status = sense[4];
    const bool informationAvailable = sense[12] == 0x00 && sense[13] == 0x1D;
    // Bytes 3 to 6 of fixed sense normally mean something else. They are taken as registers only
    // with ASC/ASCQ 00h/1Dh, ATA pass-through information available, or when the status byte shows
    // an error or device fault.
    if (!informationAvailable && (status & (kAtaStatusError | kAtaStatusDeviceFault)) == 0) return std::nullopt;
    AtaRegisters r;
    // This format gives only the low halves here, so `previous` keeps its default.
    r.current = {sense[3], sense[6], sense[9], sense[10], sense[11], sense[5], status, 0};
    return r;
  }
  return std::nullopt;
}

// Success means that the ATA command got an answer, not that it worked: a failed one shows in the
// returned status and error registers. The byte count is copied in every case.
IoStatus AtaResultFromScsi(const ScsiPassThroughRequest& done, AtaPassThroughRequest& request) {
  request.dataTransferLength = done.dataTransferLength;
  // GOOD brings no registers, so a clean error and a ready status are filled in; the other
  // registers keep the values that were sent.
  if (done.scsiStatus == kScsiStatusGood) {
    request.currentTaskFile.features = 0;
    request.currentTaskFile.command = kAtaStatusReady;
    return IoStatus::Success();
  }
  if (done.scsiStatus != kScsiStatusCheckCondition) return IoStatus::Failure(kErrorIoDevice);
  if (const auto registers = AtaRegistersFromSense(done.senseInfo)) {
    request.currentTaskFile = registers->current;
    if ((request.ataFlags & kAta48BitCommand) != 0) request.previousTaskFile = registers->previous;
    return IoStatus::Success();
  }
  const SenseCode code = SenseCodeOf(done.senseInfo);
  // ASC 20h is an unknown operation code: the device or its bridge does not take ATA
  // PASS-THROUGH(16), which is told apart from an I/O error.
  if (code.key == kSenseKeyIllegalRequest && code.asc == 0x20) return IoStatus::Failure(kErrorNotSupported);
  return IoStatus::Failure(kErrorIoDevice);
}

}  // namespace vorlane::platform::linux_backend
