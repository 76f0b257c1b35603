/*
 * Builds the texts and colours of a port panel and reads the drive data behind them.
 * ReadPanelDrive collects one controller's identity, capacity and information blocks into a
 * PanelDrive, whose strings and byte count are in the form the caption and label functions take
 * and whose controller block WriteFlashIdFile can save. The caption and label functions print the
 * port number as given, so ShownPortNumber has to convert it first. Nothing is kept between calls.
 */
#include "app/ports/PortPanelText.h"

#include <cstring>

#include "device/controller/NvmeController.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::app {
namespace {

constexpr std::uint32_t kTwelvePortSwitch = 12;
constexpr std::size_t kCaptionModelLength = 10;
constexpr std::size_t kSerialWidth = 20;
constexpr std::size_t kFirmwareWidth = 8;
constexpr std::size_t kModelWidth = 40;

}  // namespace

int ShownPortNumber(int port, std::uint32_t switchSlotCount) {
  return switchSlotCount == kTwelvePortSwitch ? port + 1 : port;
}

std::string DriveText(std::span<const char> field, std::size_t width) {
  // The field need not end in a zero: the scan stops at the smaller of the two limits, so a serial
  // that fills all 20 bytes is taken whole without reading past it.
  const std::size_t limit = std::min(width, field.size());
  const std::size_t length = ::strnlen(field.data(), limit);
  return std::string(field.data(), length);
}

std::string DeviceButtonCaption(std::string_view model, int shownPort, std::uint64_t bytes) {
  const std::string shortModel(model.substr(0, std::min(model.size(), kCaptionModelLength)));
  if (bytes < 1000) {
    return platform::Format("%s\n\rDisk%d:%dMB\n\r ", shortModel.c_str(), shownPort, static_cast<int>(bytes));
  }
  // Each division drops its remainder, so 500107862016 bytes show as 500GB, and a size from 1000
  // bytes to just under a gigabyte shows as 0GB.
  const std::uint64_t gigabytes = bytes / 1000 / 1000 / 1000;
  return platform::Format("%s\n\rDisk%d:%dGB\n\r ", shortModel.c_str(), shownPort, static_cast<int>(gigabytes));
}

bool IsDriveLetterName(std::string_view deviceName) {
  if (deviceName.size() != 2 || deviceName[1] != ':') return false;
  const char c = deviceName[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string DeviceCaptionSuffix(std::string_view deviceName, bool usbBridgeMode, std::uint32_t locationId) {
  std::string letter;
  if (IsDriveLetterName(deviceName)) letter = std::string(1, platform::ToUpperAscii(deviceName[0])) + ":";
  if (!usbBridgeMode) return letter;
  // Keeping the low 24 bits holds the number to six digits: 0x01020304 on drive "e:" gives
  // "E:020304".
  const std::uint32_t loc = locationId & 0xFFFFFF;
  if (!letter.empty()) return platform::Format("%s%06X", letter.c_str(), loc);
  return platform::Format("Port:%06X ", loc);
}

std::string EmptyPortLabel(int shownPort) { return platform::Format("[Port%d]", shownPort); }

std::string DevicePortLabel(int shownPort, std::string_view firmware, std::string_view model, std::string_view serial) {
  // %s needs zero-terminated text, which a string_view does not promise, hence the string copies.
  return platform::Format("[Port%d]FW Rev:%s\rMN:%s\rSN:%s", shownPort, std::string(firmware).c_str(),
                          std::string(model).c_str(), std::string(serial).c_str());
}

ModeLook ModeLabelLook(std::uint8_t mode, bool rdtTag) {
  ModeLook look;
  look.text = std::string(device::RunModeText(mode, rdtTag));
  // A mode without a case keeps the default look of ModeLook. The tag changes the background in
  // ISP mode only, though it is passed on for the text in every mode.
  switch (mode) {
    case device::kRunModeRom:
    case device::kRunModeMpIsp:
      look.background = PanelColour::Grey;
      look.font = PanelColour::White;
      break;
    case device::kRunModeIsp:
      look.background = rdtTag ? PanelColour::Blue : PanelColour::Black;
      look.font = PanelColour::White;
      break;
    case device::kRunModeNoCard:
      look.font = PanelColour::Red;
      look.fontSize = 10;
      break;
    default:
      break;
  }
  return look;
}

PanelDrive ReadPanelDrive(device::VX5150QE& controller) {
  PanelDrive drive;
  // The buffers start zeroed, so a getter that writes nothing leaves an empty text instead of
  // stray bytes.
  std::array<char, kModelWidth> model{};
  std::array<char, kSerialWidth> serial{};
  std::array<char, kFirmwareWidth> firmware{};
  controller.GetModelName(model);
  controller.GetSerialNumber(serial);
  controller.GetFirmwareVersion(firmware);
  drive.model = DriveText(model, kModelWidth);
  drive.serial = DriveText(serial, kSerialWidth);
  drive.firmware = DriveText(firmware, kFirmwareWidth);
  drive.deviceName = controller.GetDeviceName();
  // An information block that cannot be read shows what the read left (zeros).
  controller.ReadControllerInfo(drive.controllerInfo, static_cast<std::uint32_t>(drive.controllerInfo.size()), 0);
  drive.bytes = controller.GetCapacity() * 512;
  controller.ReadDriveInfo(drive.driveInfo, static_cast<std::uint32_t>(drive.driveInfo.size()));
  return drive;
}

void WriteFlashIdFile(std::span<const std::uint8_t> controllerInfo) {
  const std::filesystem::path file =
      platform::JoinPath(platform::GetApplicationFolder(), "File For Linux Tool/FlashID.bin");
  if (platform::WriteBinaryFile(file, controllerInfo.data(), controllerInfo.size()) == 0)
    platform::DebugPrintf("[Vorlane]Cannot write %s\n", file.string().c_str());
}

}  // namespace vorlane::app
