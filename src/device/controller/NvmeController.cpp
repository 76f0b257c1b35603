// The commands of the controller classes. The attach and the location ids live in
// NvmeControllerAttach.cpp.

#include "device/controller/NvmeController.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "device/storage/BridgeTunnel.h"
#include "device/storage/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/UntouchedPages.h"

namespace vorlane::device {
namespace {


// Status code type 7 is the vendor specific one in NVMe. It serves both to recognise the vendor's
// own success answer and to mark a command that was not carried.
constexpr std::uint16_t kVendorSpecificType = 7;
constexpr std::uint16_t kVendorAcceptedCode = 0xC0;
constexpr std::uint32_t kDefaultPowerSleepMs = 5000;
// The Inquiry command has two bytes for its allocation length, hence this limit.
constexpr int kLargestInquiry = 65535;

// A zeroed block with room for the data, or none when memory runs out.
std::optional<NvmePassThroughBlock> NewBlock(std::uint32_t dataLength) {
  // Turning the exception into an empty optional lets each command report the shortage as a result
  // code instead of throwing through its caller.
  try {
    return NvmePassThroughBlock(dataLength);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// A length needs a buffer that holds it; no length, no buffer.
bool BufferAgrees(std::size_t bufferSize, std::uint32_t length) {
  return length == 0 ? bufferSize == 0 : bufferSize >= length;
}

// A wait of 0 means the default of 5000 ms and not "no wait".
void SleepAfterPortPower(std::uint32_t ms) {
  platform::CurrentClock().SleepMs(ms == 0 ? kDefaultPowerSleepMs : ms);
}

}  // namespace

// ---------------------------------------------------------------- NVMeSsdHba

std::uint32_t NVMeSsdHba::GetTransportFlags() const { return device_ != nullptr ? device_->GetFlags() : 0; }

// The timeout is held by the device, so a value given while none is set is dropped.
void NVMeSsdHba::SetTimeout(std::uint32_t seconds) {
  if (device_ != nullptr) device_->SetTimeout(seconds);
}

// Sends one prepared block and splits its completion status into the two members that the
// acceptance checks read. Without a carried command only the type is set, to 7, and
// lastStatusCode_ keeps its earlier value; callers must therefore test the return value before
// judging the status.
bool NVMeSsdHba::ExecuteCommand(NvmePassThroughBlock& block, std::uint32_t dataLength) {
  const bool carried = device_ != nullptr && device_->ExecuteNvmeCommand(block, dataLength, true, true);
  if (carried) {
    const std::uint16_t status = block.StatusField();
    // Bit 0 is the phase tag, the status code stands in bits 1 to 8 and the type in bits 9 to 11.
    // 0F80h, for example, gives code C0h and type 7.
    lastStatusCode_ = (status >> 1) & 0xFF;
    lastStatusCodeType_ = (status >> 9) & 0x07;
  } else {
    lastStatusCodeType_ = kVendorSpecificType;
  }
  return carried;
}

// Vendor commands may succeed in two ways, with a zero status or with code C0h of type 7. Standard
// commands do not use this rule and need the zero status.
bool NVMeSsdHba::AcceptedByVendorRule() const {
  return (lastStatusCode_ == 0 && lastStatusCodeType_ == 0) ||
         (lastStatusCode_ == kVendorAcceptedCode && lastStatusCodeType_ == kVendorSpecificType);
}

// Separates a command that never got through from one the drive answered with an error.
int NVMeSsdHba::RunStandardCommand(NvmePassThroughBlock& block, std::uint32_t dataLength) {
  if (!ExecuteCommand(block, dataLength)) return kNvmeRouteFailed;
  return lastStatusCode_ == 0 && lastStatusCodeType_ == 0 ? kNvmeOk : kNvmeStatusNotZero;
}

// The common path of the vendor commands: check the buffer, fill a block from the template, send
// it, judge the status, then hand back the data. The caller's buffer is written only after the
// command was accepted.
int NVMeSsdHba::VendorCommand(std::span<std::uint8_t> buffer, std::uint32_t length,
                              const NvmeCommandTemplate& command) {
  if (!BufferAgrees(buffer.size(), length)) return kNvmeBufferMismatch;
  auto block = NewBlock(length);
  if (!block) return kNvmeNoMemory;
  command.ApplyTo(*block);
  // The low two opcode bits give the transfer direction in NVMe: 01b to the drive, 10b from it,
  // 00b no data. C1h therefore copies in before sending, C2h copies out afterwards and C0h does
  // neither.
  if (command.opcode & 0x01) std::copy_n(buffer.begin(), length, block->Data(length).begin());
  if (!ExecuteCommand(*block, length)) return kNvmeRouteFailed;
  if (!AcceptedByVendorRule()) return kNvmeNotAccepted;
  // A read of megabytes of mostly zeros (a system area dump) leaves the caller's fresh
  // buffer pages untouched where the drive answered zeros.
  if (command.opcode & 0x02) platform::CopyWhereDifferent(block->Data(length), buffer);
  return kNvmeOk;
}

// A shortage of memory is reported here as kNvmeNotAccepted, unlike in VendorCommand, which has
// kNvmeNoMemory for it. The image goes into the block before sending and nothing is copied back.
int NVMeSsdHba::FirmwareImageDownload(std::span<const std::uint8_t> buffer, std::uint32_t length,
                                      std::uint32_t offset) {
  // The command counts in dwords less one: fewer than 4 bytes cannot be expressed.
  if (length < 4 || buffer.size() < length) return kNvmeBufferMismatch;
  auto block = NewBlock(length);
  if (!block) return kNvmeNotAccepted;
  FirmwareImageDownloadCommand(length, offset).ApplyTo(*block);
  std::copy_n(buffer.begin(), length, block->Data(length).begin());
  return RunStandardCommand(*block, length);
}

int NVMeSsdHba::FirmwareCommit(std::uint32_t commitAction, std::uint32_t slot) {
  // Commit action and slot are three-bit fields of the command, so larger values would spill into
  // neighbouring bits.
  if (commitAction > 7 || slot > 7) return kNvmeNotAccepted;
  auto block = NewBlock(0);
  if (!block) return kNvmeNotAccepted;
  FirmwareCommitCommand(commitAction, slot).ApplyTo(*block);
  return RunStandardCommand(*block, 0);
}

// The wait follows only a successful switch, and the result depends on the port power call alone;
// the answer to the first step is ignored.
bool NVMeSsdHba::PowerOffBridgePort(bool firstStep, std::uint32_t ms) {
  if (device_ == nullptr) return false;
  if (firstStep) device_->SetGpio(kGpioPowerOffStep, 0);  // a notice only; the port goes off below
  const bool ok = device_->SetGpio(kGpioPortPower, 0);
  if (ok) SleepAfterPortPower(ms);
  return ok;
}

bool NVMeSsdHba::PowerOnBridgePort(std::uint32_t ms) {
  if (device_ == nullptr) return false;
  const bool ok = device_->SetGpio(kGpioPortPower, 1);
  if (ok) SleepAfterPortPower(ms);
  return ok;
}

// ---------------------------------------------------------------- VX5140

VX5140::VX5140()
    : vendorOpcodes_{0xC0, 0xC1, 0xC2, 0xC0, 0xC1, 0xC2, 0xD2, 0xD1}, signature_("VX5140"),
      pciIdList_(kSupportedPciIds) {}

std::uint64_t VX5140::GetCapacity() const { return device_ != nullptr ? device_->GetCapacity() : 0; }

int VX5140::VendorCommand01(bool flag) {
  return VendorCommand({}, 0, VendorNonDataCommand(vendorOpcodes_[kVendorNonData], kSubCodeMode01, flag ? 1 : 0));
}

int VX5140::ReadControllerInfo(std::span<std::uint8_t> buffer, std::uint32_t length, std::uint32_t cdw13) {
  return VendorCommand(buffer, length,
                       VendorDataCommand(vendorOpcodes_[kVendorRead], kSubCodeControllerInfo, length, cdw13, 0));
}

// Sends a long image as a series of vendor writes and stops at the first one that fails. Chunks
// sent before that stay written, so an error does not mean the drive is unchanged.
int VX5140::WriteDataChunked(std::span<const std::uint8_t> buffer, std::uint32_t length,
                             std::uint32_t sectorsPerChunk, std::uint32_t startSector, bool flagLastChunk) {
  if (length == 0 || sectorsPerChunk == 0 || buffer.size() < length) return kNvmeBufferMismatch;
  try {
    for (const DataWriteChunk& chunk : PlanDataWrite(length, sectorsPerChunk, startSector, flagLastChunk)) {
      // A fresh vector per chunk provides the zero padding and also the writable span that
      // VendorCommand asks for, while the caller's image is const.
      std::vector<std::uint8_t> data(chunk.commandLength, 0);  // a short last chunk ends in zeros
      std::copy_n(buffer.begin() + chunk.imageOffset, chunk.imageBytes, data.begin());
      const NvmeCommandTemplate command = VendorDataCommand(vendorOpcodes_[kVendorWrite], chunk.cdw12,
                                                            chunk.commandLength, chunk.cdw13, chunk.cdw14);
      const int result = VendorCommand(data, chunk.commandLength, command);
      if (result != kNvmeOk) return result;
    }
  } catch (const std::bad_alloc&) {
    return kNvmeNoMemory;
  }
  return kNvmeOk;
}

// Every failure, including lack of memory, becomes false, and the caller's buffer is then left as
// it was.
bool VX5140::Identify(std::span<std::uint8_t, kIdentifyLength> buffer, std::uint32_t nsid, bool controller) {
  auto block = NewBlock(kIdentifyLength);
  if (!block) return false;
  IdentifyCommand(nsid, controller).ApplyTo(*block);
  if (RunStandardCommand(*block, kIdentifyLength) != kNvmeOk) return false;
  std::ranges::copy(block->Data(kIdentifyLength), buffer.begin());
  return true;
}

int VX5140::GetLogPage(std::span<std::uint8_t> buffer, std::uint8_t logId, std::uint32_t length,
                       std::uint32_t nsid) {
  // The command carries its length as a dword count less one, so 4 bytes is the least it can ask
  // for.
  if (length < 4 || buffer.size() < length) return kNvmeBufferMismatch;
  auto block = NewBlock(length);
  if (!block) return kNvmeNotAccepted;
  GetLogPageCommand(logId, length, nsid).ApplyTo(*block);
  const int result = RunStandardCommand(*block, length);
  if (result == kNvmeOk) std::ranges::copy(block->Data(length), buffer.begin());
  return result;
}

// Going through VendorCommand means that the vendor's C0h answer counts as success here as well as
// a zero status.
int VX5140::FormatNvm(std::uint32_t nsid) { return VendorCommand({}, 0, FormatNvmCommand(nsid)); }

// Two of the transports get no control block: there the location is worked out on the host and
// other codes succeed without touching the buffer. Elsewhere the block goes to the driver, with
// the buffer serving as both input and output.
int VX5140::ControlCode(std::span<std::uint8_t> buffer, std::uint32_t length, std::uint32_t code) {
  if (length != 0 && buffer.size() < length) return kNvmeBufferMismatch;
  // The flags are 0 without a device, so device_ is known to be set inside the branch below. A
  // missing device falls through and ends as kNvmeRouteFailed.
  const std::uint32_t flags = GetTransportFlags();
  if (flags & (DeviceFlags::kInboxNvme | DeviceFlags::kBridgeTunnel)) {
    if (code != kControlCodeLocation) return kNvmeOk;
    if (length < 4) return kNvmeBufferMismatch;  // the answer is a dword
    const std::uint32_t location =
        (flags & DeviceFlags::kInboxNvme) ? device_->GetSlotId() : TunnelLocationIdOf(*device_);
    // Only the first four bytes are written, low byte first; the rest of a longer buffer is left
    // alone.
    StoreLe32(buffer, 0, location);
    return kNvmeOk;
  }
  auto block = NewBlock(length);
  if (!block) return kNvmeNoMemory;
  // The control signature marks the block as a driver request and must be set before it is sent.
  block->SetSignature(NvmePassThroughBlock::kControlSignature);
  block->SetControlCode(code);
  std::copy_n(buffer.begin(), length, block->Data(length).begin());
  // The driver's answer is its data; there is no NVMe status to judge.
  if (!ExecuteCommand(*block, length)) return kNvmeRouteFailed;
  std::ranges::copy(block->Data(length), buffer.begin());
  return kNvmeOk;
}

int VX5140::WriteSectors(std::uint32_t lba, std::uint32_t count, std::span<const std::uint8_t> buffer) {
  // The product is formed in 64 bits because it can exceed 32: with 512-byte sectors, a count of
  // 8388608 would wrap to 0 and let an empty buffer pass.
  if (buffer.size() < std::uint64_t{count} * kSectorSize) return kNvmeBufferMismatch;
  if (device_ == nullptr) return kNvmeCannotOpen;
  // A device that was already open is used as it is and left open; one opened here is closed again
  // whether or not the write succeeded.
  const bool openedHere = !device_->IsOpen();
  if (openedHere && !device_->Open()) return kNvmeCannotOpen;
  const bool written = device_->Write10(lba, count, buffer);
  if (openedHere) device_->Close();
  // This is a SCSI-style write with no NVMe status of its own, so any failure is reported under
  // the general status error.
  return written ? kNvmeOk : kNvmeStatusNotZero;
}

// ---------------------------------------------------------------- VX5150QE

int VX5150QE::VendorCommand0E() {
  return VendorCommand({}, 0, VendorNonDataCommand(vendorOpcodes_[kVendorNonData], kSubCode0E, 0));
}

// The length goes both to the buffer check and into the command, so the buffer must hold at least
// that many bytes. The three reads below work the same way and differ in their sub-code.
int VX5150QE::ReadDriveInfo(std::span<std::uint8_t> buffer, std::uint32_t length) {
  return VendorCommand(buffer, length, VendorDataCommand(vendorOpcodes_[kVendorRead], kSubCodeDriveInfo, length, 0, 0));
}

int VX5150QE::ReadGlobalEraseCount(std::span<std::uint8_t> buffer, std::uint32_t length) {
  return VendorCommand(buffer, length,
                       VendorDataCommand(vendorOpcodes_[kVendorRead], kSubCodeGlobalEraseCount, length, 0, 0));
}

int VX5150QE::ReadLightSwitch(std::span<std::uint8_t> buffer, std::uint32_t length) {
  return VendorCommand(buffer, length,
                       VendorDataCommand(vendorOpcodes_[kVendorRead], kSubCodeLightSwitch, length, 0, 0));
}

int VX5150QE::ReadLinkStatus(std::span<std::uint8_t> buffer, std::uint32_t length) {
  return VendorCommand(buffer, length,
                       VendorDataCommand(vendorOpcodes_[kVendorRead], kSubCodeLinkStatus, length, 0, 0));
}

// Sends a SCSI INQUIRY and returns the request's own status, which is not one of the kNvme
// results.
int VX5150QE::Inquiry(std::span<std::uint8_t> buffer, int length) {
  // A negative or too large length asks for the maximum of 65535 instead of being refused.
  const int wanted = (length < 0 || length > kLargestInquiry) ? kLargestInquiry : length;
  std::array<std::uint8_t, 16> cdb{};
  cdb[0] = 0x12;
  // SCSI fields are big-endian: a length of 36 puts 00h in byte 3 and 24h in byte 4.
  StoreBe(cdb, 3, static_cast<std::uint32_t>(wanted), 2);
  if (device_ == nullptr) return ScsiRequestBlock::kStatusFailed;
  return device_->ExecuteCdb(cdb, false, static_cast<std::uint32_t>(wanted), buffer);
}

std::string VX5150QE::GetDeviceName() const { return device_ != nullptr ? device_->GetDisplayName() : std::string(); }

// Without a device the answer is 0, which by itself cannot be told from a drive numbered 0.
std::uint32_t VX5150QE::GetDriveNumber() const { return device_ != nullptr ? device_->GetDriveNumber() : 0; }

// The three getters copy stored identity text and send no command to the drive.
void VX5150QE::GetSerialNumber(std::span<char> buffer) const { CopyIdentityText(serialNumber_, buffer); }
void VX5150QE::GetFirmwareVersion(std::span<char> buffer) const { CopyIdentityText(firmwareRevision_, buffer); }
void VX5150QE::GetModelName(std::span<char> buffer) const { CopyIdentityText(modelNumber_, buffer); }

}  // namespace vorlane::device
