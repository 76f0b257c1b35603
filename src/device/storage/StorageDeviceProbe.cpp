// The probes of StorageDevice: what a device the system shows is, and by which route it
// is reached; and the identity strings of an accepted device.

#include <array>

#include "device/storage/StorageDevice.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace vorlane::device {
namespace {

constexpr std::uint32_t kResumeWaitMs = 1000;

}  // namespace

bool StorageDevice::ProbePhysicalDrive(std::uint32_t driveNumber, std::uint32_t requestBits) {
  if (flags_ != 0) return false;
  ForgetCandidate();
  path_ = platform::DevicePath::PhysicalDrive(driveNumber);
  displayName_ = platform::Format("PHYSICALDRIVE%u", driveNumber);
  if (!Open()) return false;
  QueryBusAndAddress();
  ProbeNvme(requestBits, true);
  flags_ |= DeviceFlags::kPhysicalDrive;
  driveNumber_ = driveNumber;
  ProbeUsb(requestBits);
  return Accept(DeviceFlags::kPhysicalDrive);
}

bool StorageDevice::ProbeVolume(char driveLetter, std::uint32_t& diskNumber, std::uint32_t requestBits) {
  if (flags_ != 0) return false;
  const char upper = platform::ToUpperAscii(driveLetter);
  if (upper < 'A' || upper > 'Z') return false;
  ForgetCandidate();
  path_ = platform::DevicePath::Volume(upper);
  displayName_ = platform::Format("%c:", driveLetter);
  if (!Open()) return false;
  std::uint32_t disk = 0;
  if (!backend_.GetVolumeDiskNumber(handle_, disk)) {
    Close();
    return false;
  }
  driveNumber_ = disk;
  diskNumber = disk;
  QueryBusAndAddress();
  ProbeNvme(requestBits, false);
  // From here on every opening locks the volume, so the USB probe's commands run on a
  // locked (and dismounted) volume.
  flags_ |= DeviceFlags::kVolume;
  ProbeUsb(requestBits);
  return Accept(DeviceFlags::kVolume);
}

bool StorageDevice::ProbeScsiPort(std::uint32_t portNumber, std::uint32_t requestBits) {
  if (flags_ != 0 || (requestBits & DeviceFlags::kProbeMiniport) == 0) return false;
  ForgetCandidate();
  if (OpenScsiPortNumber(portNumber)) {
    std::array<std::uint8_t, kIdentifySize> identify{};
    if (NvmeIdentify(identify, 0, true)) {
      flags_ = DeviceFlags::kNvmeMiniport | DeviceFlags::kScsiPort;
      displayName_ = platform::Format("SCSI %u:", portNumber);
    }
    Close();
  }
  driveNumber_ = portNumber;
  capacity_ = 0;  // SCSI commands are refused on a Scsi-port device
  if (flags_ & DeviceFlags::kNvmeMiniport) return true;
  flags_ = 0;
  return false;
}

void StorageDevice::QueryBusAndAddress() {
  bool addressKnown = false;
  // A bus type is only ever this candidate's: a failed query must not leave an earlier
  // candidate's NVMe or USB bus to steer the probes.
  busType_ = platform::BusType::Unknown;
  platform::StorageDeviceDescriptor descriptor;
  if (backend_.QueryDeviceDescriptor(handle_, descriptor)) {
    busType_ = descriptor.busType;
    platform::ScsiAddress address;
    if (busType_ != platform::BusType::Usb && backend_.GetScsiAddress(handle_, address)) {
      port_ = address.portNumber;
      target_ = address.targetId;
      lun_ = address.lun;
      addressKnown = true;
    }
  }
  if (!addressKnown) port_ = kNoPort;
}

// The NVMe routes, tried on the open handle: the system's own driver first, then the
// miniport on the device's Scsi port. The handle is closed afterwards.
void StorageDevice::ProbeNvme(std::uint32_t requestBits, bool resumeAndRetry) {
  std::array<std::uint8_t, kIdentifySize> identify{};
  const bool nvmeBus = busType_ == platform::BusType::Nvme;
  if ((requestBits & DeviceFlags::kProbeInbox) && nvmeBus) {
    flags_ |= DeviceFlags::kInboxNvme;
    if (!NvmeIdentify(identify, 0, true)) flags_ &= ~DeviceFlags::kInboxNvme;
  }
  Close();
  if (!(requestBits & DeviceFlags::kProbeMiniport) || !nvmeBus || (flags_ & DeviceFlags::kInboxNvme)) return;
  if (!OpenScsiPort()) return;
  bool found = NvmeIdentify(identify, 0, true);
  // A drive the maker's driver has put to sleep answers after its resume code.
  if (!found && resumeAndRetry && SendControlCode(kResumeControlCode)) {
    platform::DelayMs(kResumeWaitMs);
    found = NvmeIdentify(identify, 0, true);
  }
  if (found) flags_ |= DeviceFlags::kNvmeMiniport;
  Close();
}

void StorageDevice::ProbeUsb(std::uint32_t requestBits) {
  if (!(requestBits & (DeviceFlags::kProbeTunnel | DeviceFlags::kProbeTesterBoard)) ||
      busType_ != platform::BusType::Usb)
    return;
  std::array<std::uint8_t, kInquiryLength> inquiry{};
  if (!Inquiry(inquiry)) return;
  flags_ |= DeviceFlags::kInquiryAnswered;
  const UsbBoardKind kind = ClassifyUsbBoard(inquiry);
  if ((requestBits & DeviceFlags::kProbeTesterBoard) && kind == UsbBoardKind::TesterBoard)
    flags_ |= DeviceFlags::kTesterBoard;
  if ((requestBits & DeviceFlags::kProbeTunnel) && kind == UsbBoardKind::None) {
    std::array<std::uint8_t, kSectorSize> sector{};
    Read10(0, 1, sector);  // wakes the bridge; what it reads does not matter
    flags_ |= DeviceFlags::kBridgeTunnel;
    std::uint32_t presence = 0;
    if (!ReadGpioValue(kGpioPresence, presence)) flags_ &= ~DeviceFlags::kBridgeTunnel;
  }
  if (!(flags_ & (DeviceFlags::kBridgeTunnel | DeviceFlags::kTesterBoard))) flags_ &= ~DeviceFlags::kInquiryAnswered;
}

bool StorageDevice::Accept(std::uint32_t baseFlag) {
  if ((flags_ & ~(baseFlag | DeviceFlags::kVolumeLocked)) == 0) {
    flags_ &= ~baseFlag;
    return false;
  }
  ReadIdentity();
  ReadCapacity(&capacity_, nullptr);
  return true;
}

void StorageDevice::ReadIdentity() {
  serial_.clear();
  model_.clear();
  firmware_.clear();
  constexpr std::uint32_t kNvmeRoutes = DeviceFlags::kInboxNvme | DeviceFlags::kNvmeMiniport | DeviceFlags::kBridgeTunnel;
  if (flags_ & kNvmeRoutes) {
    std::array<std::uint8_t, kIdentifySize> identify{};
    if (!NvmeIdentify(identify, 0, true)) return;
    const std::span<const std::uint8_t> id(identify);
    serial_ = ByteString(id.subspan(4, 20));
    model_ = ByteString(id.subspan(24, 40));
    firmware_ = ByteString(id.subspan(64, 8));
  } else {
    std::array<std::uint8_t, kAtaIdentifySize> identify{};
    if (!AtaIdentify(identify)) return;
    const std::span<const std::uint8_t> id(identify);
    serial_ = AtaString(id.subspan(20, 20));
    firmware_ = AtaString(id.subspan(46, 8));
    model_ = AtaString(id.subspan(54, 40));
  }
}

}  // namespace vorlane::device
