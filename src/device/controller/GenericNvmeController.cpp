/*
 * Takes any drive with an NVMe transport that answers Identify Controller, and keeps its identity
 * text for later queries. An attach starts from a cleared object and ends either fully attached or
 * without a device. The getters and the comparison use the stored copies and send no command.
 */
#include "device/controller/GenericNvmeController.h"

#include <algorithm>

namespace vorlane::device {
namespace {

constexpr std::size_t kSerialAt = 4;
constexpr std::size_t kModelAt = 24;
constexpr std::size_t kFirmwareAt = 64;

// N comes from the destination array, so the field's declared size decides how many bytes are
// read; nothing is trimmed or terminated.
template <std::size_t N>
void CopyField(std::span<const std::uint8_t> identify, std::size_t offset, std::array<char, N>& field) {
  std::transform(identify.begin() + offset, identify.begin() + offset + N, field.begin(),
                 [](std::uint8_t b) { return static_cast<char>(b); });
}

}  // namespace

bool GenericNvmeController::Attach(StorageDevice& device) {
  Detach();
  if (!HasNvmeTransport(device)) return false;
  // Set before the commands, because Identify reaches the drive through device_; it is taken back
  // below when the attach fails.
  device_ = &device;
  bool openedHere = false;
  if (OpenForCommands(device, openedHere)) {
    std::array<std::uint8_t, kIdentifyLength> identify{};
    if (Identify(identify, 0, true)) {
      CopyField(identify, kSerialAt, serialNumber_);
      CopyField(identify, kModelAt, modelNumber_);
      CopyField(identify, kFirmwareAt, firmwareRevision_);
      attached_ = true;
      deviceName_ = device.GetDisplayName();
    }
    // Only a device opened by this attach is closed, so a handle the caller already had open stays
    // open.
    if (openedHere) device.Close();
  }
  if (!attached_) device_ = nullptr;
  return attached_;
}

void GenericNvmeController::Detach() {
  attached_ = false;
  device_ = nullptr;
  deviceName_.clear();
  serialNumber_.fill(0);
  firmwareRevision_.fill(0);
  modelNumber_.fill(0);
}

void GenericNvmeController::GetSerialNumber(std::span<char> buffer) const { CopyIdentityText(serialNumber_, buffer); }
void GenericNvmeController::GetFirmwareVersion(std::span<char> buffer) const { CopyIdentityText(firmwareRevision_, buffer); }
void GenericNvmeController::GetModelName(std::span<char> buffer) const { CopyIdentityText(modelNumber_, buffer); }

// Cleared identities compare equal too, so the result tells something only when both objects are
// attached. The firmware revision is left out, as an update changes it on the same drive.
bool GenericNvmeController::SameDriveAs(const GenericNvmeController& other) const {
  return serialNumber_ == other.serialNumber_ && modelNumber_ == other.modelNumber_;
}

}  // namespace vorlane::device
