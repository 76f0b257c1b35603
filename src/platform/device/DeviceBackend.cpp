#include "platform/device/DeviceBackend.h"

#include "platform/Text.h"

namespace vorlane::platform {
namespace {

using InstalledBackend = ProcessService<DeviceBackend, NullDeviceBackend>;

}  // namespace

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
