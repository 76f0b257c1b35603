#include "platform/device/DeviceBackend.h"

#include <atomic>

#include "platform/Text.h"

namespace vorlane::platform {
namespace {

std::atomic<DeviceBackend*>& Installed() {
  static std::atomic<DeviceBackend*> backend{nullptr};
  return backend;
}

NullDeviceBackend& DefaultBackend() {
  static NullDeviceBackend backend;
  return backend;
}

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

DeviceBackend& CurrentDeviceBackend() {
  DeviceBackend* b = Installed().load();
  return b != nullptr ? *b : DefaultBackend();
}

DeviceBackend* SetDeviceBackend(DeviceBackend* backend) { return Installed().exchange(backend); }

}  // namespace vorlane::platform
