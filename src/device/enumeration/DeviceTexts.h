#pragma once

// The texts the system's device manager writes about a disk and its parent device, read
// the way the enumeration has always read them. Every backend writes these texts in the
// same forms (platform/DeviceBackend.h, "Enumeration"), so these parsers are the one
// place that gives them meaning:
//   instance id          "USBSTOR\DISK&VEN_QRV&PROD_X&REV_1.00\0123456789AB&0"
//   parent hardware id   "USB\VID_05E3&PID_0612&REV_0100"
//   parent location      "Port_#0002.Hub_#0003" or "PCI bus 3, device 0, function 0"
// Pure functions: no device is touched.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/device/DeviceBackend.h"

namespace vorlane::device {

inline constexpr std::uint32_t kNoPciLocation = 0xFFFFFFFF;
inline constexpr std::size_t kUsbStorSerialLength = 29;

// A location text as a PCI location, bus << 16 | device << 3 | function: 0 for a text
// that does not begin with "PCI". From the fourth character on the runs of decimal
// digits are the bus, the device and (its first digit only, 8 and 9 counting as 0) the
// function; a number that is missing counts as 0.
std::uint32_t ParsePciLocation(std::string_view locationText);

// The PCI location of a disk's parent: kNoPciLocation without a parent or when its
// description or location text cannot be read, else ParsePciLocation of the location.
std::uint32_t ParentPciLocation(const std::optional<platform::DeviceParentInfo>& parent);

// Whether an instance id is that of a USB mass-storage disk.
bool IsUsbStorInstanceId(std::string_view instanceId);

// The serial part of a mass-storage instance id: the text after its last '\' or '/' (all
// of it when there is none) up to the last '&' or '/' behind that (the rest when there is
// none), at most 29 characters.
std::string UsbStorSerial(std::string_view instanceId);

// Vendor and product id of a USB hardware id: the four characters after the first "VID_"
// and after the first "PID_" (fewer when the text ends; empty when the key is missing).
// Nothing for a text that does not begin with "USB\VID_".
struct UsbHardwareIds {
  std::string vid;
  std::string pid;
  bool operator==(const UsbHardwareIds&) const = default;
};
std::optional<UsbHardwareIds> ParseUsbHardwareId(std::string_view hardwareId);

// Port and hub number of a USB location text: the decimal values of the four characters
// after "Port_#" and after "Hub_#" (its leading digits; 0 when there are none or the key
// is missing). Nothing for a text that does not begin with "Port_#".
struct UsbLocationNumbers {
  std::uint32_t port = 0;
  std::uint32_t hub = 0;
  bool operator==(const UsbLocationNumbers&) const = default;
};
std::optional<UsbLocationNumbers> ParseUsbLocation(std::string_view locationText);

// A disk interface of an NVMe disk: its friendly name begins with "NVMe ".
bool IsNvmeDiskFriendlyName(std::string_view friendlyName);
// A PCI device that is an NVMe controller: its description contains "NVM Express".
bool IsNvmeControllerDescription(std::string_view description);

}  // namespace vorlane::device
