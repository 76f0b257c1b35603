#include "inspection/pages/RDTDriveRead.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>

#include "device/binding/VendorDll.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "production/images/DriveSettingTable.h"

namespace vorlane::inspection {
namespace {

constexpr std::size_t kDriveInfoBytes = 2048;
constexpr std::size_t kParameterBytes = 1024;
constexpr std::size_t kCardModeBytes = 0x2400;
constexpr std::size_t kConnectivityBytes = 1024;
constexpr std::size_t kGpioBytes = 512;
constexpr std::size_t kAdjustmentBytes = 0x1200;
constexpr std::size_t kFirmwareVersionAt = 512;
constexpr std::size_t kFirmwareVersionLength = 8;
// The page's "drive went away" text serves when the library does not hold the port's drive.
constexpr const char* kNoDriveText = "Disk is null, maybe disconnect, please rescan again";

void Serve(const RDTDriveRead& read) {
  if (read.processMessages) read.processMessages();
}

// Closes what the library opened; false when the library says it could not.
bool CloseLibraryDrives(std::uint8_t* statusTable) {
  const auto close = device::VendorDlls().dll_QrvNVMeClosePCIeDrive;
  return close != nullptr && close(statusTable) != 0;
}

void CloseAfterEarlyEnd() {
  std::vector<std::uint8_t> status(vendor::kStatusTableSize, 0);
  CloseLibraryDrives(status.data());
}

std::filesystem::path DebugFile(const std::filesystem::path& programFolder, const char* name) {
  return platform::JoinPath(programFolder, "RDT File\\DBG") / name;
}

}  // namespace

bool ReadRDTReportFromDrive(const RDTDriveRead& read, production::RDTReport& report, production::RDTReadSink& sink,
                            std::string& firmwareVersion) {
  firmwareVersion.clear();
  if (read.images == nullptr || read.flash == nullptr || read.configuration == nullptr || read.settings == nullptr) {
    platform::DebugPrintf("[Vorlane]RDT read of port %d without its station\n", read.port);
    return false;
  }
  // 1. The library opens every PCIe drive (with its own box when it cannot).
  if (device::ScanDevicesByDll(read.scan) == 0) return false;
  // 2. The port's drive among them.
  vendor::DriveHandle* handle = device::FindPortDriveHandle(device::PortMatch::ByControllerId, read.locationId, {});
  if (handle == nullptr) {
    sink.StepFailed(rdt_page_step::kNoLibraryDrive, kNoDriveText);
    CloseAfterEarlyEnd();
    return false;
  }
  // 3. The read's two tables.
  production::BufferAllocator allocate = read.allocate;
  if (!allocate) allocate = production::AllocateZeroed;
  production::MemoryBlock statusTable = allocate(vendor::kStatusTableSize);
  if (!statusTable) {
    sink.StepFailed(production::rdt_step::kInitMemory, "Status Table Memory Init Fail");
    CloseAfterEarlyEnd();
    return false;
  }
  production::MemoryBlock badBlockTable = allocate(kRDTBadBlockTableSize);
  if (!badBlockTable) {
    sink.StepFailed(production::rdt_step::kInitMemory, "Total Bad Block Memory Init Fail");
    CloseAfterEarlyEnd();
    return false;
  }
  std::uint8_t* const st = statusTable.get();
  Serve(read);

  std::array<std::uint8_t, kDriveInfoBytes> driveInfo{};
  std::array<std::uint8_t, kParameterBytes> parameterTable{};
  std::array<std::uint8_t, kCardModeBytes> cardMode{};
  std::array<std::uint8_t, kConnectivityBytes> connectivity{};
  std::array<std::uint8_t, kGpioBytes> gpio{};
  std::array<std::uint8_t, kAdjustmentBytes> adjustment{};
  auto driveSetting = std::make_unique<std::array<std::uint8_t, production::kDriveSettingAreaSize>>();
  production::FirmwareImageSet& images = *read.images;

  // The status dump is named after the port when the last library call before the end
  // failed: a drive whose run-mode call answers but that stays out of MPISP mode leaves
  // Status.bin, a failed report check the port's own file. The closing reset does not
  // count: it would hide every earlier failure.
  bool lastCallFailed = false;
  bool readOk = false;
  [&] {
    // 4, 5. Firmware and tables of the chosen part; the drive setting table from its
    // template.
    if (!production::LoadFirmwareAndTables(images, read.load, *read.configuration, *read.settings)) {
      sink.StepFailed(rdt_page_step::kLoadFiles, "Load Bin File Fail");
      return;
    }
    std::copy(images.DriveSettingTable.begin(), images.DriveSettingTable.end(), driveSetting->begin());
    // A refused setting would leave the template's words in the table: the drive is not
    // set up with a table the configuration does not describe.
    if (production::ImageBuildResult built = production::BuildDriveSettingTable(
            production::DriveSettingAreaSpan(*driveSetting), *read.flash, *read.configuration, *read.settings);
        !built) {
      sink.StepFailed(rdt_page_step::kLoadFiles, built.error);
      return;
    }
    // 6 to 8.
    if (!production::ReadRDTDriveInfo(handle, driveInfo, st, sink) ||
        !production::DownloadRDTMpisp(
            handle, std::span<const std::uint8_t>(images.MpispImage.data(), images.MpispLength), st, sink)) {
      lastCallFailed = true;
      return;
    }
    if (!production::CheckRDTMpispMode(handle, st, sink, production::kNotMpispPageText)) return;
    // 9 to 14.
    Serve(read);
    const production::RDTFlashSetup setup{
        .driveSettingTable = std::span<const std::uint8_t>(driveSetting->data(), driveSetting->size()),
        .parameterTable = parameterTable,
        .seedTable = std::span<const std::uint8_t>(
            images.SeedTable.data(), std::min<std::size_t>(images.SeedTableLength, images.SeedTable.size())),
        .cardMode = cardMode,
        .gpio = gpio,
        .connectivity = connectivity,
        .adjustment = adjustment,
    };
    if (!production::RunRDTFlashSetup(handle, setup, st, sink)) {
      lastCallFailed = true;
      return;
    }
    Serve(read);
    production::WriteRDTFile(DebugFile(read.programFolder, "Param.bin"), parameterTable);
    production::WriteRDTFile(DebugFile(read.programFolder, "CardMode.bin"), cardMode);
    // 15. The report.
    if (!production::CheckRDTReportByLibrary(handle, report,
                                             std::span<std::uint8_t>(badBlockTable.get(), kRDTBadBlockTableSize),
                                             parameterTable.data(), images.SeedTable.data(), st, sink)) {
      lastCallFailed = true;
      return;
    }
    production::WriteRDTFile(production::RDTReportFilePath(read.programFolder, read.fileSerial), report);
    const char* version = reinterpret_cast<const char*>(driveInfo.data() + kFirmwareVersionAt);
    firmwareVersion.assign(version, strnlen(version, kFirmwareVersionLength));
    readOk = true;
  }();

  // End.
  Serve(read);
  if (!production::ResetRDTDrive(handle, st, sink)) readOk = false;
  production::WriteRDTFile(production::RDTStatusDumpPath(read.programFolder, read.fileSerial, lastCallFailed),
                           std::span<const std::uint8_t>(st, vendor::kStatusTableSize));
  if (!CloseLibraryDrives(st)) sink.StepFailed(rdt_page_step::kClose, "QrvNVMeClosePCIeDrive Fail");
  return readOk;
}

}  // namespace vorlane::inspection
