// The two modes that only put firmware on a drive: the SPI ROM image through the MP
// firmware (Download SPI), and the ISP image through the standard NVMe firmware commands
// (FFU). Both show their own status texts instead of the result text.
//
// A failed port of either mode records a step code of its own (MajorProcedure) besides
// its texts: the run completion reports a failed port's step code on the host's result
// line, and a 00 there reads as a pass. The codes name the step that failed: 0x01 the
// work buffers, 0x20 the MPISP download, 0x40 a firmware download to the drive (the SPI
// ROM or the FFU image), 0x60 the FFU commit that starts the new image. A port that
// passes keeps MajorProcedure 0.

#include <algorithm>
#include <span>

#include "device/binding/VendorDll.h"
#include "device/controller/NvmeController.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/steps/StepSupport.h"

namespace vorlane::production {
namespace {

constexpr std::uint8_t kDllProgramSpi = 0x1E;
constexpr std::uint32_t kSpiSectors = 128;  // the 64 KB image

constexpr std::size_t kFWImageBytes = 0xC0000;  // 768 KB of the ISP image
constexpr std::size_t kFWChunkBytes = 0x8000;   // 24 chunks
constexpr std::uint32_t kCommitActivateNow = 3;  // activate at once, without a reset
constexpr std::uint32_t kCommitSlot = 1;

}  // namespace

bool InitQrvDiskThread::DownloadSPIMode() {
  SlotRunRecord& r = *Slot;
  ResetErrorCodes();
  bool passed = false;
  if (InitMemoryOrFail()) {
    if (!DownloadMPISP()) {
      r.MajorProcedure = stage::kDownloadMPISP;
      ShowStatus("Download SPI: Download MPISP Fail", 0, 0);
    } else if (!DownloadSPI()) {
      r.MajorProcedure = stage::kDownloadISP;
    } else {
      ShowStatus("Download SPI Pass", 100, 1);
      passed = true;
    }
  }
  // Without its status table (the buffers could not be had) there is nothing to dump.
  if (r.Buffers.StatusTable.held())
    Dump("StatusTable.bin", r.StatusTable(), std::min(r.Buffers.StatusTable.size(), kDefaultStatusTableSize), passed);
  FreeMemory();
  return passed;
}

bool InitQrvDiskThread::DownloadSPI() {
  SlotRunRecord& r = *Slot;
  ShowStatus("Download SPI", 50, 1);
  if (CallEntry(device::VendorDlls().dll_QrvDataOutVendorCmdProgSpiRom, r.DriveHandle,
                static_cast<const std::uint8_t*>(r.SpiImage.data()), kSpiSectors, r.StatusTable()) == 0) {
    r.DllApi = kDllProgramSpi;
    CaptureDllStatus();
    ShowStatus("Download SPI Fail", 0, 0);
    return false;
  }
  return true;
}

bool InitQrvDiskThread::FWImageMode() {
  SlotRunRecord& r = *Slot;
  ResetErrorCodes();
  bool passed = false;
  if (InitMemoryOrFail()) {
    if (!DownloadFWImage()) {
      r.MajorProcedure = stage::kDownloadISP;
      ShowStatus("Download FW Image Fail", 55, 0);
    } else {
      // Each "Pass" text follows the operation it reports.
      ShowStatus("Download FW Image Pass", 10, 1);
      if (!ActivateFWImage()) {
        r.MajorProcedure = stage::kResetCPU;
        ShowStatus("FW Active Fail", 95, 0);
      } else {
        ShowStatus("FW Active Pass", 60, 1);
        ShowStatus("FFU Pass", 100, 1);
        passed = true;
      }
    }
  }
  FreeMemory();
  return passed;
}

bool InitQrvDiskThread::DownloadFWImage() {
  SlotRunRecord& r = *Slot;
  device::VX5150QE* controller = r.SlotMap != nullptr ? r.SlotMap->Controller : nullptr;
  if (controller == nullptr) return false;
  const std::span<const std::uint8_t> image(r.IspImage.data(), kFWImageBytes);
  static_assert(kFWImageBytes <= kIspImageSize);
  for (std::size_t offset = 0; offset < kFWImageBytes; offset += kFWChunkBytes) {
    const std::size_t length = std::min(kFWChunkBytes, kFWImageBytes - offset);
    if (controller->FirmwareImageDownload(image.subspan(offset, length), static_cast<std::uint32_t>(length),
                                          static_cast<std::uint32_t>(offset)) != 0)
      return false;
  }
  return true;
}

bool InitQrvDiskThread::ActivateFWImage() {
  device::VX5150QE* controller = Slot->SlotMap != nullptr ? Slot->SlotMap->Controller : nullptr;
  return controller != nullptr && controller->FirmwareCommit(kCommitActivateNow, kCommitSlot) == 0;
}

}  // namespace vorlane::production
