#include "libraries/common/LibraryDrives.h"

#include "device/storage/DeviceFlags.h"
#include "protocol/VendorEntries.h"

namespace vorlane::vendor {
namespace {

constexpr std::uint32_t kNvmeRoutes =
    device::DeviceFlags::kInboxNvme | device::DeviceFlags::kNvmeMiniport | device::DeviceFlags::kBridgeTunnel;

}  // namespace

LibraryDriveList::~LibraryDriveList() { Clear(); }

void LibraryDriveList::Number(platform::DeviceBackend& backend) {
  Clear();
  // A new enumerator each time: the backend in force may have changed since the last
  // numbering, and the device objects belong to the backend they were made for.
  enumerator_ = std::make_unique<device::AspiLib>(backend);
  enumerator_->Enumerate(kRequestBits, kProbeTimeoutSeconds);
  for (std::uint32_t i = 0; i < enumerator_->GetCount() && drives_.size() < kMaxLibraryDrives; ++i) {
    device::StorageDevice* device = enumerator_->GetDevice(i);
    if (device == nullptr || (device->GetFlags() & kNvmeRoutes) == 0) continue;
    auto controller = std::make_unique<device::VX5150QE>();
    if (!controller->Attach(*device)) continue;
    controller->SetTimeout(device::VX5150QE::kCommandTimeout);
    drives_.push_back(LibraryDrive{device, std::move(controller)});
  }
}

void LibraryDriveList::Clear() {
  for (LibraryDrive& drive : drives_) drive.controller->Detach();
  drives_.clear();
  if (enumerator_) enumerator_->CloseAll();
  enumerator_.reset();
}

LibraryDrive* LibraryDriveList::At(std::size_t index) { return index < drives_.size() ? &drives_[index] : nullptr; }

}  // namespace vorlane::vendor
