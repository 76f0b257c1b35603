/*
 * Opens a drive, volume or Scsi port through the backend and runs SCSI and ATA commands on it. A
 * SCSI call builds a CDB, wraps it in a request block and goes through ExecuteRequest, which holds
 * a Session meanwhile, to ScsiPassThrough, where the system's answer becomes a block status. ATA
 * commands take a separate path under the same kind of Session. Both paths share the handle, the
 * timeout and the flag word, which decides whether opening locks a volume and whether a SCSI
 * request is sent at all.
 */
#include "device/storage/StorageDevice.h"

#include <algorithm>
#include <vector>

#include "device/storage/ByteOrder.h"
#include "platform/DebugLog.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"

namespace vorlane::device {
namespace {

using platform::VolumeOperation;

constexpr std::uint32_t kPassThroughSenseSize = 32;  // the sense room behind the pass-through request
// The request is declared as 44 bytes long, so the sense room starts four bytes behind its end.
constexpr std::uint32_t kPassThroughSenseOffset = 48;
constexpr std::uint8_t kScsiGood = 0x00;
constexpr std::uint8_t kScsiCheckCondition = 0x02;
constexpr std::uint8_t kAtaStatusReturnDescriptor = 0x09;

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += platform::Format(text.empty() ? "%02X" : " %02X", b);
  return text;
}

// The block's sense area as the pass-through leaves it when the system refused the
// request: fixed-format sense with only the key filled in.
std::uint8_t FailWithSense(ScsiRequestBlock& srb, std::uint32_t error) {
  const bool invalidParameter = error == platform::kErrorInvalidParameter;
  // Clears only as much as the caller asked for, capped at the area's size: with 32 asked for,
  // bytes 32 to 35 keep their content.
  const std::size_t length = std::min<std::size_t>(srb.senseLength, srb.senseArea.size());
  std::fill_n(srb.senseArea.begin(), length, std::uint8_t{0});
  // 70h marks current errors in fixed format. The key in byte 2 is 5 (illegal request) for refused
  // parameters and 4 (hardware error) for any other system error.
  srb.senseArea[0] = 0x70;
  srb.senseArea[2] = invalidParameter ? 0x05 : 0x04;
  return invalidParameter ? ScsiRequestBlock::kStatusInvalidParameter : ScsiRequestBlock::kStatusFailed;
}

}  // namespace

// Vendor and product must both match. The rules are tried from the top, the first hit decides, and
// an answer that fits none gives None.
UsbBoardKind ClassifyUsbBoard(std::span<const std::uint8_t, kInquiryLength> inquiry) {
  struct Rule {
    std::string_view vendor;
    std::string_view product;
    UsbBoardKind kind;
  };
  static constexpr Rule kRules[] = {
      {"QRVPCIE", "TESTER", UsbBoardKind::TesterBoard},
      {"QRV", "VXPWR771", UsbBoardKind::PowerBoard},
      {"QRV", "VX771", UsbBoardKind::Vx771Board},
  };
  const auto vendor = inquiry.subspan(8, 8);
  const auto product = inquiry.subspan(16, 16);
  for (const Rule& rule : kRules)
    if (HasText(vendor, 0, rule.vendor) && HasText(product, 0, rule.product)) return rule.kind;
  return UsbBoardKind::None;
}

// ---------------------------------------------------------------- session

StorageDevice::Session::Session(StorageDevice& device, bool tolerateLockFailure, By by) : device_(device) {
  // An already open device is only borrowed: this session will not close it, so nested sessions
  // leave the handle to the outermost one.
  if (device_.IsOpen()) return;
  // Only the path route can involve a volume lock, so the tolerance has no effect when opening by
  // port.
  openedHere_ = by == By::Path ? device_.Open(tolerateLockFailure) : device_.OpenScsiPort();
}

StorageDevice::Session::~Session() {
  // Runs on every way out of the holder's scope. A caller that keeps a Session around several
  // commands keeps one handle, and any volume lock, across them all.
  if (openedHere_) device_.Close();
}

// ---------------------------------------------------------------- handle and state

StorageDevice::StorageDevice(platform::DeviceBackend& backend)
    : backend_(backend), osMajorVersion_(platform::OsMajorVersion()) {}

StorageDevice::~StorageDevice() { Close(); }

bool StorageDevice::Open(bool tolerateLockFailure) {
  // Opening again drops the old handle and its lock first, even if the new attempt then fails.
  Close();
  if (!path_) return false;
  handle_ = backend_.Open(*path_);
  if (!IsOpen()) return false;
  // The lock is tried even when failure is tolerated; in that case the handle stays open without
  // it.
  if ((flags_ & DeviceFlags::kVolume) && !LockVolume() && !tolerateLockFailure) {
    // Closed directly, since Close would first try to unlock a volume that was never locked.
    backend_.Close(handle_);
    handle_ = platform::kInvalidDeviceHandle;
    return false;
  }
  return true;
}

bool StorageDevice::OpenScsiPort() { return OpenScsiPortNumber(port_); }

// The number is not stored in port_, so the recorded SCSI address stays as it was.
bool StorageDevice::OpenScsiPortNumber(std::uint32_t portNumber) {
  Close();
  handle_ = backend_.Open(platform::DevicePath::ScsiPort(portNumber));
  return IsOpen();
}

void StorageDevice::Close() {
  // Doing nothing on a closed device lets Open, Reset and the destructor call this
  // unconditionally.
  if (!IsOpen()) return;
  // The unlock goes through the handle, so it has to come before the handle is closed.
  if (flags_ & DeviceFlags::kVolume) UnlockVolume();
  backend_.Close(handle_);
  handle_ = platform::kInvalidDeviceHandle;
}

void StorageDevice::Reset() {
  // Must precede the clearing of flags_: Close reads kVolume there to decide whether to unlock.
  Close();
  flags_ = 0;
  ForgetCandidate();
  // Where the drive sat is set by the scan after a probe; the next device must not
  // inherit it.
  slotId_ = kSlotIdUnknown;
  location_ = DeviceLocation{};
}

// A Scsi-port device reads no identity and has no path of its own: whatever an earlier
// drive left here would be shown as its serial, and its Open would reach that drive.
void StorageDevice::ForgetCandidate() {
  // Without kNoPort here SetScsiAddress would ignore the next device's address.
  port_ = kNoPort;
  target_ = 0;
  lun_ = 0;
  path_.reset();
  displayName_.clear();
  driveNumber_ = 0;
  busType_ = platform::BusType::Unknown;
  capacity_ = 0;
  serial_.clear();
  model_.clear();
  firmware_.clear();
}

bool StorageDevice::LockVolume() {
  if (!backend_.VolumeControl(handle_, VolumeOperation::Lock)) return false;
  // From generation 6 on a locked volume must also be dismounted before raw access.
  if (osMajorVersion_ >= 6 && !backend_.VolumeControl(handle_, VolumeOperation::Dismount)) {
    // The lock is given back when the dismount fails, so a false return leaves no lock wanted by
    // anyone.
    backend_.VolumeControl(handle_, VolumeOperation::Unlock);
    return false;
  }
  flags_ |= DeviceFlags::kVolumeLocked;
  return true;
}

void StorageDevice::UnlockVolume() {
  // The answer to the mount query is not used, and the flag is cleared even when the unlock fails,
  // because Close drops the handle right afterwards.
  if (backend_.VolumeControl(handle_, VolumeOperation::Unlock) && osMajorVersion_ >= 6)
    backend_.VolumeControl(handle_, VolumeOperation::IsMounted);
  flags_ &= ~DeviceFlags::kVolumeLocked;
}

std::uint32_t StorageDevice::GetScsiAddress() const {
  // Each part is cut to eight bits: port 2, target 1, LUN 0 gives 00020100h.
  return (port_ & 0xFF) << 16 | (target_ & 0xFF) << 8 | (lun_ & 0xFF);
}

void StorageDevice::SetScsiAddress(std::uint32_t port, std::uint32_t target, std::uint32_t lun) {
  // The first address recorded stays; later calls change nothing until ForgetCandidate has run.
  if (port_ != kNoPort) return;
  port_ = port;
  target_ = target;
  lun_ = lun;
}

// ---------------------------------------------------------------- SCSI

std::uint8_t StorageDevice::ExecuteRequest(ScsiRequestBlock& srb, bool tolerateLockFailure) {
  // Without an outer Session a single command opens the device and closes it again on return. If
  // the opening fails, no request is sent and the block reports kStatusFailed.
  Session session(*this, tolerateLockFailure);
  if (!session) {
    srb.status = ScsiRequestBlock::kStatusFailed;
  } else if (srb.command == ScsiRequestBlock::kCommandExecute) {
    srb.status = ScsiPassThrough(srb);
  } else {
    srb.status = (srb.command == 0 || srb.command == 3) ? ScsiRequestBlock::kStatusCompleted
                                                         : ScsiRequestBlock::kStatusFailed;
  }
  return srb.status;
}

// Every SCSI request of the device passes here.
std::uint8_t StorageDevice::ScsiPassThrough(ScsiRequestBlock& srb) {
  srb.status = ScsiRequestBlock::kStatusPending;
  // An open handle is not enough: a device opened by port, with neither flag set, is turned away
  // here.
  if ((flags_ & (DeviceFlags::kPhysicalDrive | DeviceFlags::kVolume)) == 0) return ScsiRequestBlock::kStatusNoDevice;
  // What the system itself would refuse as an invalid parameter never leaves the host.
  if (srb.cdbLength > srb.cdb.size() || srb.dataLength > srb.dataBuffer.size())
    return FailWithSense(srb, platform::kErrorInvalidParameter);

  platform::ScsiPassThroughRequest request;
  request.length = 44;
  request.pathId = 0;
  request.targetId = srb.target;
  request.lun = srb.lun;
  request.cdbLength = srb.cdbLength;
  // A caller asking for 36 sense bytes gets at most 32, the room reserved behind the request.
  request.senseInfoLength = static_cast<std::uint8_t>(std::min<std::uint32_t>(srb.senseLength, kPassThroughSenseSize));
  // 0 stands for data out, so a request with neither direction flag also goes out as such.
  request.dataIn = (srb.flags & ScsiRequestBlock::kFlagDataIn) ? 1 : 0;
  request.dataTransferLength = srb.dataLength;
  request.timeOutValue = timeout_;
  request.senseInfoOffset = kPassThroughSenseOffset;
  // The length check above keeps this copy inside the block's CDB and the first() below inside the
  // data buffer.
  std::copy_n(srb.cdb.begin(), srb.cdbLength, request.cdb.begin());

  const platform::IoStatus io = backend_.ScsiPassThrough(handle_, request, srb.dataBuffer.first(srb.dataLength));
  std::uint8_t status;
  // This branch covers only a call the system refused. A command the device itself rejected takes
  // the other branch and is judged by its SCSI status.
  if (!io) {
    status = FailWithSense(srb, io.error);
  } else {
    srb.targetStatus = request.scsiStatus;
    srb.hostAdapterStatus = 0;
    // Failure is the default, so a status other than the two tested below, such as 08h (busy),
    // ends as failed.
    status = ScsiRequestBlock::kStatusFailed;
    if (request.scsiStatus == kScsiGood) {
      status = ScsiRequestBlock::kStatusCompleted;
    } else if (request.scsiStatus == kScsiCheckCondition) {
      // The caller gets the sense bytes even if the command then counts as completed. In
      // descriptor format the first descriptor starts at byte 8 and the ATA status is its byte 13,
      // hence index 21: 50h there completes the command, 51h leaves it failed.
      std::copy_n(request.senseInfo.begin(), request.senseInfoLength, srb.senseArea.begin());
      // An ATA PASS-THROUGH asked to return its registers answers with CHECK CONDITION and
      // an ATA Status Return descriptor; that is a completed command unless the ATA status
      // carries the error bit.
      if (request.senseInfo[8] == kAtaStatusReturnDescriptor && (request.senseInfo[21] & 0x01) == 0)
        status = ScsiRequestBlock::kStatusCompleted;
    }
  }
  // Requests turned back before the backend call are not traced. After a refused call the SCSI
  // status printed is the one the block held before.
  if (trace_) {
    platform::DebugPrintf("[StorageDevice]%s CDB %s len %u -> %02X scsi %02X\n", displayName_.c_str(),
                          HexBytes(std::span(srb.cdb).first(srb.cdbLength)).c_str(), srb.dataLength, status,
                          srb.targetStatus);
  }
  return status;
}

int StorageDevice::ExecuteCdb(std::span<const std::uint8_t> cdb, bool dataOut, std::uint32_t length,
                              std::span<std::uint8_t> buffer) {
  // Tested before CdbRequest copies the CDB into its 16-byte array. The result is otherwise the
  // block's status byte.
  if (cdb.size() > 16) return kCdbRefused;
  ScsiRequestBlock srb =
      CdbRequest(cdb, dataOut ? ScsiRequestBlock::kFlagDataOut : ScsiRequestBlock::kFlagDataIn, buffer, length);
  return ExecuteRequest(srb, true);
}

ScsiRequestBlock StorageDevice::CdbRequest(std::span<const std::uint8_t> cdb, std::uint8_t direction,
                                           std::span<std::uint8_t> data, std::uint32_t length) const {
  ScsiRequestBlock srb{};
  srb.command = ScsiRequestBlock::kCommandExecute;
  srb.hostAdapter = static_cast<std::uint8_t>(port_);
  srb.target = static_cast<std::uint8_t>(target_);
  srb.lun = static_cast<std::uint8_t>(lun_);
  srb.flags = direction;
  srb.dataLength = length;
  // The block only refers to the data, so the buffer has to outlive the request.
  srb.dataBuffer = data;
  srb.senseLength = 32;
  srb.cdbLength = static_cast<std::uint8_t>(cdb.size());
  // The caller keeps the CDB within 16 bytes: ExecuteCdb tests for it, and Cdb6, Cdb10 and Cdb16
  // fit by their type.
  std::copy(cdb.begin(), cdb.end(), srb.cdb.begin());
  return srb;
}

bool StorageDevice::RunCdb(std::span<const std::uint8_t> cdb, std::uint8_t direction, std::span<std::uint8_t> data,
                           bool tolerateLockFailure) {
  // The span's size becomes the transfer length, so callers first trim it to what the CDB
  // announces. The block is local, so its sense data are gone on return and only success or
  // failure remains.
  ScsiRequestBlock srb = CdbRequest(cdb, direction, data, static_cast<std::uint32_t>(data.size()));
  return ExecuteRequest(srb, tolerateLockFailure) == ScsiRequestBlock::kStatusCompleted;
}

bool StorageDevice::Inquiry(std::span<std::uint8_t, kInquiryLength> out) {
  return RunCdb(InquiryCdb(), ScsiRequestBlock::kFlagDataIn, out, true);
}

bool StorageDevice::InquiryLong(std::span<std::uint8_t, kInquiryLongLength> out) {
  // The device transfers 56 bytes while the caller takes 46, so the answer lands here first; on
  // failure the caller's buffer is untouched.
  std::array<std::uint8_t, kInquiryLength> answer{};
  if (!RunCdb(InquiryLongCdb(), ScsiRequestBlock::kFlagDataIn, answer, true)) return false;
  std::copy_n(answer.begin(), out.size(), out.begin());
  return true;
}

bool StorageDevice::InquiryFields(InquiryFieldValues& out) {
  std::array<std::uint8_t, kInquiryLength> answer{};
  const bool ok = Inquiry(answer);
  // A failed INQUIRY resets all fields, and deviceType -1 keeps it apart from type 0, a disk.
  out = ok ? ParseInquiryFields(answer) : InquiryFieldValues{};
  return ok;
}

bool StorageDevice::ReadCapacity(std::uint64_t* sectors, std::uint32_t* blockLength) {
  std::array<std::uint8_t, kReadCapacityLength> answer{};
  const bool ok = RunCdb(ReadCapacityCdb(), ScsiRequestBlock::kFlagDataIn, answer, true);
  CapacityValues values = ok ? ParseReadCapacity(answer) : CapacityValues{};
  if (ok && CapacityNeedsReadCapacity16(answer)) {
    // READ CAPACITY(10) only says the medium is past 2^32 sectors; the 64-bit answer gives
    // its size. A device that does not answer it, or answers less than that bound, keeps
    // the bound: it is the most the drive has told, and 0 would show a present drive as
    // no drive.
    std::array<std::uint8_t, kReadCapacity16Length> answer16{};
    if (RunCdb(ReadCapacity16Cdb(), ScsiRequestBlock::kFlagDataIn, answer16, true)) {
      const CapacityValues values16 = ParseReadCapacity16(answer16);
      // Sectors and block length are replaced together. A reported 7814037168 sectors exceeds the
      // bound of 4294967296 and is taken; the 0 from an all-zero answer is not.
      if (values16.sectors > values.sectors) values = values16;
    }
  }
  // Either pointer may be null. After a failed command the values stored are 0.
  if (sectors != nullptr) *sectors = values.sectors;
  if (blockLength != nullptr) *blockLength = values.blockLength;
  // Reflects READ CAPACITY(10) alone, so a failed 16-byte command still returns true with the
  // bound.
  return ok;
}

bool StorageDevice::Read10(std::uint32_t lba, std::uint32_t sectors, std::span<std::uint8_t> buffer) {
  // The sector limit makes the 16-bit cast below lossless. Eight sectors need a buffer of 4096
  // bytes; zero sectors pass and send a command without data.
  if (sectors > kMaxTransferSectors || buffer.size() < std::size_t{sectors} * kSectorSize) return false;
  const auto data = buffer.first(std::size_t{sectors} * kSectorSize);
  // Cleared beforehand so that stale content cannot pass for data after a failed or short read.
  std::fill(data.begin(), data.end(), std::uint8_t{0});
  return RunCdb(Read10Cdb(lba, static_cast<std::uint16_t>(sectors)), ScsiRequestBlock::kFlagDataIn, data, true);
}

bool StorageDevice::Write10(std::uint32_t lba, std::uint32_t sectors, std::span<const std::uint8_t> buffer) {
  if (sectors > kMaxTransferSectors || buffer.size() < std::size_t{sectors} * kSectorSize) return false;
  // A data-out transfer only reads the buffer.
  const std::span<std::uint8_t> data(const_cast<std::uint8_t*>(buffer.data()), std::size_t{sectors} * kSectorSize);
  // If this call has to open a volume and cannot lock it, nothing is written. A device that is
  // already open is used as it stands, locked or not.
  return RunCdb(Write10Cdb(static_cast<std::uint8_t>(lun_), lba, static_cast<std::uint16_t>(sectors)),
                ScsiRequestBlock::kFlagDataOut, data, false);
}

bool StorageDevice::ReadBuffer(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t units,
                               std::span<std::uint8_t> buffer) {
  // kMaxBufferUnits is 32767: that many units make FFFE00h bytes, which fits the three length
  // bytes, while one more would make 1000000h.
  if (units > kMaxBufferUnits || buffer.size() < std::size_t{units} * kSectorSize) return false;
  const auto data = buffer.first(std::size_t{units} * kSectorSize);
  std::fill(data.begin(), data.end(), std::uint8_t{0});
  // The CDB counts bytes, not units, so 8 units are announced as 4096.
  return RunCdb(ReadBufferCdb(mode, bufferId, units * kSectorSize), ScsiRequestBlock::kFlagDataIn, data, true);
}

bool StorageDevice::WriteBuffer(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t units,
                                std::span<const std::uint8_t> buffer) {
  if (units > kMaxBufferUnits || buffer.size() < std::size_t{units} * kSectorSize) return false;
  const std::span<std::uint8_t> data(const_cast<std::uint8_t*>(buffer.data()), std::size_t{units} * kSectorSize);
  // A failed volume lock stops this command as it does Write10.
  return RunCdb(WriteBufferCdb(mode, bufferId, units * kSectorSize), ScsiRequestBlock::kFlagDataOut, data, false);
}

// ---------------------------------------------------------------- ATA

bool StorageDevice::AtaPassThrough(std::span<std::uint8_t> buffer, std::uint32_t length,
                                   platform::AtaPassThroughRequest& request, bool tolerateLockFailure) {
  using Request = platform::AtaPassThroughRequest;
  Session session(*this, tolerateLockFailure);
  if (!session) return false;
  const bool dataIn = (request.ataFlags & Request::kDataIn) != 0;
  const bool dataOut = (request.ataFlags & Request::kDataOut) != 0;
  // The data travel through a buffer of our own, so the caller's is written only on success.
  std::vector<std::uint8_t> staging;
  if (length != 0) {
    // A transfer needs a direction and a buffer that covers it; otherwise nothing is sent.
    if (buffer.size() < length || !(dataIn || dataOut)) return false;
    staging.assign(length, 0);
    if (dataOut) std::copy_n(buffer.begin(), length, staging.begin());
  }
  request.length = 40;
  // The caller's request is changed in place, and the returned registers are read from
  // currentTaskFile, so the command has to be filled in again before the request is reused.
  request.ataFlags |= Request::kDriveReady;
  request.timeOutValue = timeout_;
  request.dataTransferLength = length;
  if (!backend_.AtaPassThrough(handle_, request, staging)) return false;
  if (request.currentTaskFile.command & 0x01) return false;  // the returned status has its error bit
  if (dataIn && length != 0) std::copy(staging.begin(), staging.end(), buffer.begin());
  return true;
}

bool StorageDevice::AtaIdentify(std::span<std::uint8_t, kAtaIdentifySize> out) {
  platform::AtaPassThroughRequest request;
  request.ataFlags = platform::AtaPassThroughRequest::kDataIn;
  request.currentTaskFile.features = 0;
  request.currentTaskFile.sectorCount = 1;
  request.currentTaskFile.device = 0xE0;
  request.currentTaskFile.command = 0xEC;  // IDENTIFY DEVICE
  // IDENTIFY only reads, so a missing volume lock is accepted. On failure the output keeps its old
  // content, unlike Read10, which clears its buffer first. Texts in the answer are byte-swapped
  // and need AtaString.
  return AtaPassThrough(out, kAtaIdentifySize, request, true);
}

}  // namespace vorlane::device
