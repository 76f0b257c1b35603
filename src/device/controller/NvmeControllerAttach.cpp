// Binding a controller object to a device: the attach of each class, the drive's identity
// and its location id.

#include <algorithm>

#include "device/controller/NvmeController.h"
#include "device/storage/ByteOrder.h"

namespace vorlane::device {
namespace {

constexpr std::uint32_t kNvmeTransports =
    DeviceFlags::kInboxNvme | DeviceFlags::kNvmeMiniport | DeviceFlags::kBridgeTunnel;
constexpr std::size_t kBridgeTextOffset = 40;
constexpr std::size_t kBridgeTextLength = 16;

bool IsTunnel(const StorageDevice& device) { return (device.GetFlags() & DeviceFlags::kBridgeTunnel) != 0; }

// The field's size sets how many bytes are copied, so offset + N must lie within the answer;
// nothing here checks it.
template <std::size_t N>
void CopyIdentifyField(std::span<const std::uint8_t> identify, std::size_t offset, std::array<char, N>& field) {
  std::transform(identify.begin() + offset, identify.begin() + offset + N, field.begin(),
                 [](std::uint8_t b) { return static_cast<char>(b); });
}

}  // namespace

// ---------------------------------------------------------------- location ids

std::uint32_t ComposeTunnelLocationId(const DeviceLocation& location, std::optional<std::uint8_t> slotCode) {
  // Port 3 on hub 2 with 7 ports gives 020703h. On a tester hub with slot code 12h the id becomes
  // 92020703h, without a code 80020703h, and on another hub FF020703h.
  std::uint32_t id = (location.port & 0xFF) | (location.hubPortCount & 0xFF) << 8 | (location.hubNumber & 0xFF) << 16;
  if (location.testerHubFlag != 0) {
    id |= 0x80000000;
    if (slotCode) id |= static_cast<std::uint32_t>(*slotCode & 0x7F) << 24;
  } else {
    id |= 0xFF000000;
  }
  return id;
}

std::uint32_t TunnelLocationIdOf(StorageDevice& device) {
  const DeviceLocation& location = device.GetLocation();
  std::optional<std::uint8_t> slotCode;
  if (location.testerHubFlag != 0) {
    std::array<std::uint8_t, kGpioSlotIdAnswerSize> answer{};
    // A refused read or an answer that fails the check leaves the slot code empty, so bits 24-30
    // stay 0 and the rest of the id still holds.
    if (device.ReadGpioSlotId(kGpioSlotCode, answer) && IsGpioAnswer(answer)) slotCode = answer[4];
  }
  return ComposeTunnelLocationId(location, slotCode);
}

std::uint32_t LocationIdFromAnswer(std::span<const std::uint8_t, 4> answer) {
  // Bytes 1 and 3 are dropped: the answer 02 00 01 00 gives 0102h.
  return static_cast<std::uint32_t>(answer[0]) | static_cast<std::uint32_t>(answer[2]) << 8;
}

BridgeText BridgeTextFromInquiry(std::span<const std::uint8_t, kBridgeInquiryLength> inquiry) {
  BridgeText text{};
  std::copy_n(inquiry.begin() + kBridgeTextOffset, kBridgeTextLength, text.begin());
  return text;
}

// ---------------------------------------------------------------- VX5140 and VX5140QE

bool VX5140::HasNvmeTransport(const StorageDevice& device) { return (device.GetFlags() & kNvmeTransports) != 0; }

// openedHere lets the caller close only what this call opened; a device that was already open
// gives true with openedHere false.
bool VX5140::OpenForCommands(StorageDevice& device, bool& openedHere) {
  openedHere = false;
  if (device.IsOpen()) return true;
  const bool byPath = (device.GetFlags() & (DeviceFlags::kInboxNvme | DeviceFlags::kBridgeTunnel)) != 0;
  openedHere = byPath ? device.Open(true) : device.OpenScsiPort();
  return openedHere;
}

bool VX5140::SignatureIn(std::span<const std::uint8_t> controllerInfo) const {
  return HasText(controllerInfo, kControllerSignatureOffset, signature_);
}

bool VX5140::AttachOnce(StorageDevice& device, bool checkTransport) {
  // Refused before any member changes, so an earlier attachment survives this return.
  if (checkTransport && !HasNvmeTransport(device)) return false;
  attached_ = false;
  // Bound before the read because ReadControllerInfo sends through device_; without it every
  // command fails as a failed route.
  device_ = &device;
  bool openedHere = false;
  if (!OpenForCommands(device, openedHere)) return false;
  std::array<std::uint8_t, kControllerInfoLength> info{};
  const bool read = ReadControllerInfo(info, kControllerInfoLength) == 0;
  // Once the information is read the signature alone decides, on a tunnel device too; only a
  // failed read lets a tunnel device attach without it.
  if (read ? SignatureIn(info) : IsTunnel(device)) {
    attached_ = true;
    deviceName_ = device.GetDisplayName();
  }
  if (openedHere) device.Close();
  return attached_;
}

bool VX5140::Attach(StorageDevice& device) { return AttachOnce(device, true); }

bool VX5140::AttachByPciId(StorageDevice& device) {
  if (!HasNvmeTransport(device)) return false;
  attached_ = false;
  device_ = &device;
  bool openedHere = false;
  if (!OpenForCommands(device, openedHere)) return false;
  std::array<std::uint8_t, 8> answer{};
  if (ControlCode(answer, answer.size(), kControlCodePciId) == 0) {
    // The answer bytes 5A 1D 50 51 load as 51501D5Ah, the same form PciId builds. The search stops
    // at the list's first zero word, so the terminator never counts as a match.
    const std::uint32_t pciId = LoadLe32(answer, 0);
    const auto end = std::find(pciIdList_.begin(), pciIdList_.end(), 0u);
    attached_ = pciId != 0 && std::find(pciIdList_.begin(), end, pciId) != end;
  }
  // The tunnel transport ignores the PCI id code, so a tunnel device cannot qualify through the
  // list and is accepted here.
  if (!attached_ && IsTunnel(device)) attached_ = true;
  if (attached_) deviceName_ = device.GetDisplayName();
  if (openedHere) device.Close();
  return attached_;
}

VX5140QE::VX5140QE() { signature_ = "VX5140"; }

bool VX5140QE::Attach(StorageDevice& device) { return AttachOnce(device, false); }

// ---------------------------------------------------------------- VX5150QE

VX5150QE::VX5150QE() { signature_ = "VX5150"; }

// Each try ends in one of three ways. A matching signature attaches the device and stops the loop.
// A failed read on a tunnel device attaches it by location but keeps trying, so a drive that wakes
// up later still gets its identity read. Anything else just uses up the try.
bool VX5150QE::Attach(StorageDevice& device) {
  attached_ = false;
  device_ = &device;
  const bool tunnel = IsTunnel(device);
  bool openedHere = false;
  if (OpenForCommands(device, openedHere)) {
    device.SetTimeout(kFirstReadTimeout);
    bool signatureSeen = false;
    // A drive that does not answer costs a command time-out per try.
    for (int attempt = 0; attempt < kAttachTries && !signatureSeen; ++attempt) {
      std::array<std::uint8_t, kControllerInfoLength> info{};
      const bool read = ReadControllerInfo(info, kControllerInfoLength) == 0;
      // Only the first read runs with 5 seconds; the commands after it and the later tries get 10.
      // If all 20 information reads time out, they take 5 + 19 × 10 = 195 seconds.
      device.SetTimeout(kCommandTimeout);
      if (read && SignatureIn(info)) {
        signatureSeen = true;
        attached_ = true;
        deviceName_ = device.GetDisplayName();
        ReadIdentity();
        locationId_ = ReadLocationId(tunnel);
      } else if (!read && tunnel) {
        // The bridge answers for a drive that does not: the port is known by where it sits.
        locationId_ = ReadLocationId(tunnel);
        attached_ = true;
        deviceName_ = device.GetDisplayName();
      }
      if (tunnel) ReadBridgeText();
      // Closes the device after each try, even one that was open before the attach; the next try's
      // read opens it again.
      device.Close();
    }
  }
  // Dropping the device makes later commands fail as a failed route instead of reaching a drive
  // that was not accepted.
  if (!attached_) device_ = nullptr;
  return attached_;
}

// Only the binding is dropped: the device is not closed, and the name, identity, location id and
// bridge text keep their last values.
void VX5150QE::Detach() {
  attached_ = false;
  device_ = nullptr;
}

void VX5150QE::ReadIdentity() {
  std::array<std::uint8_t, kIdentifyLength> identify{};
  Identify(identify, 1, false);  // the namespace is read for the drive's sake; its data are not kept
  if (Identify(identify, 0, true)) {
    // The three fields lie back to back in the controller data: serial number in bytes 4-23, model
    // in 24-63, firmware revision in 64-71.
    CopyIdentifyField(identify, 4, serialNumber_);
    CopyIdentifyField(identify, 24, modelNumber_);
    CopyIdentifyField(identify, 64, firmwareRevision_);
  } else {
    // Zeros keep the identity of a drive read earlier from passing as this one's.
    serialNumber_.fill(0);
    modelNumber_.fill(0);
    firmwareRevision_.fill(0);
  }
}

std::uint32_t VX5150QE::ReadLocationId(bool tunnel) {
  std::array<std::uint8_t, 4> answer{};
  // A location that cannot be read is 0.
  if (ControlCode(answer, answer.size(), kControlCodeLocation) != 0) return 0;
  // A tunnel device's answer is already the composed id, and all 32 bits count; the other
  // transports give separate bytes that still have to be packed.
  return tunnel ? LoadLe32(answer, 0) : LocationIdFromAnswer(answer);
}

void VX5150QE::ReadBridgeText() {
  // Cleared first, so a failed INQUIRY leaves zeros and not the text of an earlier try.
  bridgeText_.fill(0);
  std::array<std::uint8_t, kBridgeInquiryLength> inquiry{};
  if (Inquiry(inquiry, kBridgeInquiryLength) == ScsiRequestBlock::kStatusCompleted)
    bridgeText_ = BridgeTextFromInquiry(inquiry);
}

}  // namespace vorlane::device
