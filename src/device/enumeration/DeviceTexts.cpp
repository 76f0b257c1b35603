/*
 * Turns device-manager texts into numbers and short strings by fixed prefixes, key searches and
 * digit runs, without keeping state. A text that lacks the expected beginning yields a neutral
 * result: 0, the no-location value, false or an empty optional. Matching is case-sensitive, and
 * fields are cut by length without checking that they hold hex digits.
 */
#include "device/enumeration/DeviceTexts.h"

namespace vorlane::device {
namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the leading decimal digits of at most four characters at pos; 0 when
// there are none.
std::uint32_t FourDigitValue(std::string_view text, std::size_t pos) {
  // A position past the end would make substr throw. Four digits give at most 9999, so the sum
  // cannot overflow; "12.H" stops at the dot and gives 12.
  if (pos >= text.size()) return 0;
  const std::string_view field = text.substr(pos, 4);
  std::uint32_t value = 0;
  for (char c : field) {
    if (!IsDigit(c)) break;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// The (at most) four characters after the first occurrence of key; empty without it.
std::string FourAfter(std::string_view text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::string();
  return std::string(text.substr(at + key.size(), 4));
}

}  // namespace

// A scan that stops at the first digit of the third number. "PCI bus 3, device 2, function 1"
// gives 0x30000 | 0x10 | 1 = 0x30011. The masks keep bits 8 to 15 clear, so no result can equal
// kNoPciLocation, but 0 stands both for a foreign text and for bus 0, device 0, function 0.
std::uint32_t ParsePciLocation(std::string_view locationText) {
  if (!locationText.starts_with("PCI")) return 0;
  std::uint32_t numbers[2] = {0, 0};  // bus, device
  std::size_t found = 0;
  std::uint32_t function = 0;
  std::size_t i = 3;
  while (i < locationText.size()) {
    if (!IsDigit(locationText[i])) {
      ++i;
      continue;
    }
    if (found == 2) {
      const auto digit = static_cast<std::uint32_t>(locationText[i] - '0');
      function = digit > 7 ? 0 : digit;
      break;
    }
    // Unsigned arithmetic wraps modulo 2^32, which keeps the low bits the result uses.
    std::uint32_t value = 0;
    for (; i < locationText.size() && IsDigit(locationText[i]); ++i)
      value = value * 10 + static_cast<std::uint32_t>(locationText[i] - '0');
    numbers[found++] = value;
  }
  return (numbers[0] & 0xFF) << 16 | (numbers[1] & 0x1F) << 3 | (function & 7);
}

std::uint32_t ParentPciLocation(const std::optional<platform::DeviceParentInfo>& parent) {
  if (!parent || !parent->description || !parent->locationInformation) return kNoPciLocation;
  return ParsePciLocation(*parent->locationInformation);
}

bool IsUsbStorInstanceId(std::string_view instanceId) { return instanceId.starts_with("USBSTOR"); }

std::string UsbStorSerial(std::string_view instanceId) {
  // With the id "USBSTOR\DISK&VEN_QRV&PROD_X&REV_1.00\0123456789AB&0" this leaves
  // "0123456789AB&0", and the cut at the last '&' below leaves "0123456789AB".
  const std::size_t separator = instanceId.find_last_of("\\/");
  std::string_view serial = separator == std::string_view::npos ? instanceId : instanceId.substr(separator + 1);
  const std::size_t end = serial.find_last_of("&/");
  if (end != std::string_view::npos) serial = serial.substr(0, end);
  return std::string(serial.substr(0, kUsbStorSerialLength));
}

std::optional<UsbHardwareIds> ParseUsbHardwareId(std::string_view hardwareId) {
  if (!hardwareId.starts_with("USB\\VID_")) return std::nullopt;
  return UsbHardwareIds{FourAfter(hardwareId, "VID_"), FourAfter(hardwareId, "PID_")};
}

std::optional<UsbLocationNumbers> ParseUsbLocation(std::string_view locationText) {
  constexpr std::string_view kPortKey = "Port_#";
  constexpr std::string_view kHubKey = "Hub_#";
  // The port key must stand at the start, while the hub key may follow anywhere; without it the
  // port is still returned, with hub 0.
  if (!locationText.starts_with(kPortKey)) return std::nullopt;
  UsbLocationNumbers numbers;
  numbers.port = FourDigitValue(locationText, kPortKey.size());
  const std::size_t hub = locationText.find(kHubKey);
  if (hub != std::string_view::npos) numbers.hub = FourDigitValue(locationText, hub + kHubKey.size());
  return numbers;
}

bool IsNvmeDiskFriendlyName(std::string_view friendlyName) { return friendlyName.starts_with("NVMe "); }

bool IsNvmeControllerDescription(std::string_view description) {
  return description.find("NVM Express") != std::string_view::npos;
}

}  // namespace vorlane::device
