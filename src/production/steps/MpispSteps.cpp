// The MP firmware download steps: the check of what a drive in ISP mode keeps, the MPISP
// image sent in packets through the controller's vendor commands, and the KX edition's
// download with its RAM and vendor-read exercise.

#include <algorithm>
#include <array>
#include <vector>

#include "device/binding/VendorDll.h"
#include "device/controller/NvmeController.h"
#include "platform/Clock.h"
#include "platform/ByteOrder.h"
#include "production/flow/DeviceInfo.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/steps/StepSupport.h"

namespace vorlane::production {
namespace {

// Sub Error / DLL API codes of these steps.
constexpr std::uint8_t kSubRunMode = 0x02, kDllRunMode = 0x01;
constexpr std::uint8_t kSubDriveInfo = 0x25, kDllDriveInfo = 0x1D;
constexpr std::uint8_t kSubEraseCounts = 0x03, kDllEraseCounts = 0x02;
constexpr std::uint8_t kSubControllerInfo = 0x30;
constexpr std::uint8_t kSubBackToRom = 0x2D;
constexpr std::uint8_t kSubPacketDownload = 0x04;
constexpr std::uint8_t kSubNotMpisp = 0x05, kDllNotMpisp = 0x01;
constexpr std::uint8_t kSubRamWrite = 0x3A, kDllRamWrite = 0x28;
constexpr std::uint8_t kSubRamRead = 0x3B, kDllRamRead = 0x29;
constexpr std::uint8_t kSubVendorRead = 0x3C, kDllVendorRead = 0x2A;

constexpr std::uint8_t kRunModeMpisp = 1, kRunModeIsp = 2;
constexpr std::int32_t kMpispPacket = 0x4000;
constexpr std::int32_t kKXMpispPacket = 0x8000;
constexpr std::size_t kControllerInfoSize = 2048, kControllerRunModeAt = 4;
constexpr std::size_t kEraseCountSize = 512;
constexpr std::size_t kMPInfoReadSize = 8192;
constexpr std::uint32_t kMPInfoReadSectors = 0x10;
constexpr std::uint8_t kVendorReadOpcode = 0xC2;
constexpr std::uint32_t kMPInfoSubCode = 0x58;
constexpr std::size_t kKeepRDTFlagAt = 0x1010;
constexpr std::uint32_t kKXRamAddress = 0x40040000;
constexpr std::size_t kKXRamWriteSize = 64 * 1024, kKXRamReadSize = 32 * 1024;
constexpr std::uint32_t kKXRamWriteSectors = 0x80, kKXRamReadSectors = 0x40;
constexpr std::size_t kKXDataSize = 2048;
constexpr std::uint32_t kKXDataSectors = 4, kKXDataCdw12 = 0xFE, kKXDataCount = 7;
constexpr const char* kKXDataNames[kKXDataCount] = {"KX_MPISP_Data0.bin", "KX_MPISP_Data1.bin", "KX_MPISP_Data2.bin",
                                                    "KX_MPISP_Data3.bin", "KX_MPISP_Data4.bin", "KX_MPISP_Data5.bin",
                                                    "KX_MPISP_Data6.bin"};

}  // namespace

bool InitQrvDiskThread::DownloadMPISP() {
  SlotRunRecord& r = *Slot;
  const device::VendorDllTable& dll = device::VendorDlls();
  std::uint8_t* status = r.StatusTable();
  ShowStatus("Download MPISP", 0, 1);
  std::uint8_t mode = 0;

  Trace("       <1>QrvPtestCheckRunMode()\r\n");
  if (CallEntry(dll.dll_QrvPtestCheckRunMode, r.DriveHandle, &mode, status) == 0)
    return FailDll(kSubRunMode, kDllRunMode);

  if (mode == kRunModeIsp) {
    Trace("       <1.1>QrvDataInVendorCmdReadGlobEraseCnt()\r\n");
    if (CallEntry(dll.dll_QrvPtestReadDriveInfo, r.DriveHandle, r.DriveInfo.data(), SectorsOf(r.DriveInfo), status) == 0)
      return FailDll(kSubDriveInfo, kDllDriveInfo);
    Trace("       <2>QrvDataInVendorCmdReadGlobEraseCnt()\r\n");
    std::array<std::uint8_t, kEraseCountSize> eraseCounts{};
    if (CallEntry(dll.dll_QrvDataInVendorCmdReadGlobEraseCnt, r.DriveHandle, eraseCounts.data(), SectorsOf(eraseCounts), status) == 0)
      return FailDll(kSubEraseCounts, kDllEraseCounts);
    Dump("DumpGlobEraseCnt.bin", eraseCounts.data(), eraseCounts.size(), true);
    if (r.PretestOption == 3 || r.KeepRDTResult) DriveKeepsRDTResult = CheckKeptRDTResult() ? 1 : 0;
    if (r.PretestOption == 3 && !HasRDTTag(r.DriveInfo)) {
      // A drive that does not run the RDT firmware has no report to check: the pretest
      // runs as option 2 and the drive is told to skip its own check.
      platform::StoreLe32(r.DriveSettingTable, kSettingRdtCheckAt, 1);
      r.PretestOption = 2;
      r.CheckRDTResult = 0;
    }
  } else if (r.KeepRDTResult) {
    KeepRDTOutsideIsp = 1;
  }

  Trace("       <3>DownloadMPISPBySmallPacket()\r\n");
  if (!DownloadMPISPBySmallPacket(r.MpispImage, static_cast<std::int32_t>(r.MpispLength), kMpispPacket)) return false;

  Trace("       <4>QrvPtestCheckRunMode()\r\n");
  const std::uint8_t result = CallEntry(dll.dll_QrvPtestCheckRunMode, r.DriveHandle, &mode, status);
  // A failed read leaves no mode to trust: it fails as a drive not in MPISP does, so no
  // failure goes without a code.
  if (result == 0 || mode != kRunModeMpisp) return FailDll(kSubNotMpisp, kDllNotMpisp);
  return true;
}

bool InitQrvDiskThread::DownloadMPISPBySmallPacket(std::span<const std::uint8_t> image, std::int32_t length,
                                                   std::int32_t packet) {
  device::VX5150QE* controller = Slot->SlotMap != nullptr ? Slot->SlotMap->Controller : nullptr;
  std::vector<std::uint8_t> info(kControllerInfoSize, 0);
  if (controller == nullptr || controller->ReadControllerInfo(info, kControllerInfoSize, 0) != 0)
    return FailSub(kSubControllerInfo);
  const std::uint8_t running = info[kControllerRunModeAt];
  if (running == kRunModeMpisp || running == kRunModeIsp) {
    if (controller->VendorCommand01(true) != 0) return FailSub(kSubBackToRom);
  }
  if (packet <= 0) packet = kMpispPacket;
  // The packets go out of a buffer of the image slot's size; nothing beyond the slot is
  // copied, and a length beyond it is refused by the chunked write, never read past.
  std::vector<std::uint8_t> buffer(kMpispImageSize, 0);
  std::copy_n(image.begin(), std::min(image.size(), buffer.size()), buffer.begin());
  if (length <= 0) return FailSub(kSubPacketDownload);
  if (controller->WriteDataChunked(buffer, static_cast<std::uint32_t>(length),
                                   static_cast<std::uint32_t>(packet) / 512, 0) != 0)
    return FailSub(kSubPacketDownload);
  return true;
}

bool InitQrvDiskThread::DownloadKXMPISP() {
  SlotRunRecord& r = *Slot;
  const device::VendorDllTable& dll = device::VendorDlls();
  std::uint8_t* status = r.StatusTable();
  ShowStatus("Download KX MPISP", 0, 1);
  std::uint8_t mode = 0;

  Trace("       <1>DownloadMPISPBySmallPacket()\r\n");
  if (!DownloadMPISPBySmallPacket(r.KXMpispImage, static_cast<std::int32_t>(r.KXMpispLength), kKXMpispPacket))
    return false;
  platform::DelayMs(500);

  Trace("       <2>QrvPtestCheckRunMode()\r\n");
  const std::uint8_t modeRead = CallEntry(dll.dll_QrvPtestCheckRunMode, r.DriveHandle, &mode, status);
  if (modeRead == 0 || mode != kRunModeMpisp) return FailDll(kSubNotMpisp, kDllNotMpisp);

  std::vector<std::uint8_t> pattern(kKXRamWriteSize, 0x5A);
  if (CallEntry(dll.dll_QrvDataOutVendorCmdWriteRam, r.DriveHandle, static_cast<const std::uint8_t*>(pattern.data()),
                kKXRamWriteSectors, kKXRamAddress, status) == 0)
    return FailDll(kSubRamWrite, kDllRamWrite);
  // The RAM test only exercises the write and the two reads; the controller checks its
  // own RAM, so what comes back is deliberately not compared with the pattern.
  std::vector<std::uint8_t> readBack(kKXRamReadSize, 0);
  if (CallEntry(dll.dll_QrvDataInVendorCmdReadRam, r.DriveHandle, readBack.data(), kKXRamReadSectors, kKXRamAddress,
                status) == 0)
    return FailDll(kSubRamRead, kDllRamRead);
  std::fill(readBack.begin(), readBack.end(), 0);
  if (CallEntry(dll.dll_QrvDataInVendorCmdReadRam, r.DriveHandle, readBack.data(), kKXRamReadSectors,
                kKXRamAddress + static_cast<std::uint32_t>(kKXRamReadSize), status) == 0)
    return FailDll(kSubRamRead, kDllRamRead);

  std::vector<std::uint8_t> data(kKXDataSize, 0);
  std::uint8_t result = 0;
  for (std::uint32_t i = 0; i < kKXDataCount; ++i) {
    result = CallEntry(dll.dll_QrvNVMePassThrough, r.DriveHandle, data.data(), kKXDataSectors,
                       std::uint32_t{kVendorReadOpcode}, kKXDataCdw12, i, 0u, 0u, status);
    if (result == 0) return FailDll(kSubVendorRead, kDllVendorRead);
    Dump(kKXDataNames[i], data.data(), data.size(), true);
  }
  return result != 0;
}

bool InitQrvDiskThread::CheckKeptRDTResult() {
  SlotRunRecord& r = *Slot;
  const device::VendorDllTable& dll = device::VendorDlls();
  std::uint8_t* status = r.StatusTable();
  if (CallEntry(dll.dll_QrvDataInVendorCmdReadDriveInfo, r.DriveHandle, r.DriveInfo.data(), SectorsOf(r.DriveInfo),
                status) == 0)
    return false;
  const bool rdtFirmware = HasRDTTag(r.DriveInfo);
  std::vector<std::uint8_t> mpInfo(kMPInfoReadSize, 0);
  if (CallEntry(dll.dll_QrvNVMePassThrough, r.DriveHandle, mpInfo.data(), kMPInfoReadSectors,
                std::uint32_t{kVendorReadOpcode}, kMPInfoSubCode, 0u, 0u, 0u, status) == 0)
    return false;
  return !rdtFirmware && mpInfo[kKeepRDTFlagAt] != 0;
}

}  // namespace vorlane::production
