#pragma once

// What a port panel shows, as text and look, without the widgets: the port number the
// operator sees, the button caption, the port label, the mode label, and the identity
// texts of a drive as the panel may show them.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/controller/ControllerInfo.h"

namespace vorlane::device {
class VX5150QE;
}

namespace vorlane::app {

// The port number on screen: from 1 on the twelve-port tester (the switch reports twelve
// slots), else from 0.
int ShownPortNumber(int port, std::uint32_t switchSlotCount);

// A text field of a drive (model, serial, firmware) as shown: at most `width` bytes, cut
// at the first zero byte.
std::string DriveText(std::span<const char> field, std::size_t width);

// The port button's caption: "%.10s\n\rDisk%d:%dMB\n\r " below 1000 bytes (the count
// itself, so an empty drive reads 0 MB), else "%.10s\n\rDisk%d:%dGB\n\r " with decimal
// gigabytes.
std::string DeviceButtonCaption(std::string_view model, int shownPort, std::uint64_t bytes);
// The text appended to the caption: in USB-bridge mode the drive letter and the location
// ("%s%06X") or "Port:%06X "; otherwise the drive letter alone. Empty when the device
// name is no drive letter and the mode is not the bridge's.
std::string DeviceCaptionSuffix(std::string_view deviceName, bool usbBridgeMode, std::uint32_t locationId);
// The device name is a drive letter followed by ':'.
bool IsDriveLetterName(std::string_view deviceName);
// "[Port%d]" for an empty port, and the identity label of a present one.
std::string EmptyPortLabel(int shownPort);
std::string DevicePortLabel(int shownPort, std::string_view firmware, std::string_view model, std::string_view serial);

enum class PanelColour { ButtonFace, Grey, Blue, Black, Red, Green, WindowText, White };
struct ModeLook {
  PanelColour background = PanelColour::ButtonFace;
  PanelColour font = PanelColour::WindowText;
  int fontSize = 14;
  std::string text;
};
// The mode label of a present port.
ModeLook ModeLabelLook(std::uint8_t mode, bool rdtTag);
inline constexpr const char* kNoCardStatusText = "No Card: Please Check the Device Connection!";

// What a refresh reads of one present port's controller.
struct PanelDrive {
  std::string model;        // first 40 bytes of the model, cut at a zero
  std::string deviceName;
  std::string serial;       // 20 bytes
  std::string firmware;     // 8 bytes
  std::uint64_t bytes = 0;  // capacity in sectors times 512
  std::array<std::uint8_t, device::kControllerInfoBlockSize> controllerInfo{};
  std::array<std::uint8_t, device::kDriveInfoBlockSize> driveInfo{};
};
PanelDrive ReadPanelDrive(device::VX5150QE& controller);

// Writes the first present port's controller information block as "FlashID.bin" in
// "File For Linux Tool" of the station folder; a failure is only logged.
void WriteFlashIdFile(std::span<const std::uint8_t> controllerInfo);

}  // namespace vorlane::app
