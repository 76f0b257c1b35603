/*
 * Turns device paths and drive identity fields into the texts the station uses, and holds the one
 * backend in force for the process. UsbStorInstanceId passes vendor, product and revision through
 * DeviceIdPart but treats the serial by a stricter rule.
 */
#include "platform/device/DeviceBackend.h"

#include <algorithm>

#include "platform/Text.h"

namespace vorlane::platform {
namespace {

using InstalledBackend = ProcessService<DeviceBackend, NullDeviceBackend>;

}  // namespace

std::string DeviceIdPart(std::string_view text, std::size_t width) {
  // Cutting comes before trimming, so blanks that the cut leaves at the end go too: "AB  CD" at
  // width 4 becomes "AB". Blanks still inside the part turn into '_' below.
  std::string part = ToUpper(text.substr(0, width));
  while (!part.empty() && part.back() == ' ') part.pop_back();
  for (char& c : part) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ',') c = '_';
  }
  return part;
}

std::string UsbStorInstanceId(std::string_view vendor, std::string_view product, std::string_view revision,
                              std::string_view serial, std::uint32_t lun) {
  // A serial is carried unchanged or not at all, since a replaced character would name a different
  // serial. A backslash would also read as one more separator of the id. With "12 34" and lun 0
  // the id ends in "\&0".
  const bool serialFits = std::all_of(serial.begin(), serial.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != ',' && c != '/' && c != '\\';
  });
  const std::string carried = serialFits ? std::string(serial) : std::string();
  return Format("USBSTOR\\DISK&VEN_%s&PROD_%s&REV_%s\\%s&%u", DeviceIdPart(vendor, 8).c_str(),
                DeviceIdPart(product, 16).c_str(), DeviceIdPart(revision, 4).c_str(), carried.c_str(), lun);
}

std::string DevicePath::Text() const {
  switch (kind) {
    case Kind::PhysicalDrive: return Format("\\\\.\\PHYSICALDRIVE%u", number);
    case Kind::Volume: return Format("\\\\.\\%c:", letter);
    case Kind::ScsiPort: return Format("\\\\.\\Scsi%u:", number);
  }
  return std::string();
}

DeviceHandle NullDeviceBackend::Open(const DevicePath&, std::uint32_t* error) {
  if (error != nullptr) *error = kErrorFileNotFound;
  return kInvalidDeviceHandle;
}

DeviceBackend& CurrentDeviceBackend() { return InstalledBackend::Current(); }

DeviceBackend* SetDeviceBackend(DeviceBackend* backend) { return InstalledBackend::Install(backend); }

}  // namespace vorlane::platform
