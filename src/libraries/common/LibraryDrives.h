#pragma once
// The PCIe drives as both vendor libraries number them. Each library keeps its own list
// (they are separate shared objects); both build it with this code, so the same station
// gives the same drives in the same order:
//   - the device enumerator lists the devices with the inbox, miniport and bridge-tunnel
//     probes (request bits 0x0700, 10 s per probe): volumes first, then physical drives
//     by number, then bare Scsi ports of the maker's NVMe driver;
//   - in that order, every device reached by an NVMe route (inbox, miniport or tunnel)
//     that a VX5150QE controller object attaches to gets the next library drive index;
//   - at most kMaxLibraryDrives drives are numbered; later ones are left out.
// A drive's commands go through its own controller object and StorageDevice. The list
// has no lock: each library guards it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/enumeration/AspiLib.h"
#include "device/controller/NvmeController.h"
#include "platform/device/DeviceBackend.h"

namespace vorlane::vendor {

struct LibraryDrive {
  device::StorageDevice* device = nullptr;  // owned by the list's enumerator
  std::unique_ptr<device::VX5150QE> controller;
};

class LibraryDriveList {
 public:
  static constexpr std::uint32_t kRequestBits = 0x0700;
  static constexpr std::uint32_t kProbeTimeoutSeconds = 10;

  LibraryDriveList() = default;
  ~LibraryDriveList();
  LibraryDriveList(const LibraryDriveList&) = delete;
  LibraryDriveList& operator=(const LibraryDriveList&) = delete;

  // Numbers the drives of the backend anew (the previous list is dropped first).
  void Number(platform::DeviceBackend& backend);
  // Drops the list; every device is closed.
  void Clear();
  std::size_t Count() const { return drives_.size(); }
  // The drive at that index; nullptr outside the list.
  LibraryDrive* At(std::size_t index);

 private:
  std::unique_ptr<device::AspiLib> enumerator_;
  std::vector<LibraryDrive> drives_;
};

}  // namespace vorlane::vendor
