// The worker's mode of a read-RDT-result run: the report of the drive's RDT self-test is
// read back into the port's record and written to a file, either from the system blocks
// where a finished drive kept it or through the library's report check after the same
// flash set-up the RDT page's own read does (production/rdt/RDTReadSteps.h, shared with
// it). Its outcome goes to the port's RDTReadRecord, never to the three-level codes, and
// it shows no status text.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "device/binding/VendorDll.h"
#include "device/tester/SwitchDriver.h"
#include "platform/DebugLog.h"
#include "platform/Text.h"
#include "production/flow/DeviceInfo.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/steps/StepSupport.h"
#include "production/images/SerialNumbers.h"
#include "production/rdt/RDTDecode.h"
#include "production/rdt/RDTReadSteps.h"

namespace vorlane::production {
namespace {

namespace step = production::rdt_step;

constexpr std::size_t kDriveInfoSize = 2048;
constexpr std::uint8_t kRunModeIsp = 2;
constexpr std::int32_t kMpispPacket = 0x4000;
// The MP information block as the drive keeps it, and its keep-RDT-result flag.
constexpr std::size_t kMPInfoReadSize = 8192;
constexpr std::uint32_t kMPInfoReadSectors = 16;
constexpr std::uint32_t kVendorReadOpcode = 0xC2;
constexpr std::uint32_t kMPInfoSubCode = 0x58;
constexpr std::size_t kKeepRDTFlagAt = 4112;
// Where the kept report lies in the system-block dump: bytes 67 and 191 of the drive
// information, times a sector.
constexpr std::size_t kReportUnitAt = 67, kReportBlockAt = 191;
constexpr std::size_t kSystemAreaSize = 256;
constexpr std::size_t kIspVersionAt = 512;
constexpr std::size_t kSettingFlagsByte = 108;
constexpr std::size_t kGpioSize = 512, kConnectivitySize = 1024, kAdjustmentSize = 4608;
constexpr std::size_t kCardModeSize = kParamTableSize + kSeedTableSize;
// The serial as the panel shows it is at most 20 characters long.
constexpr std::size_t kPanelSerialLength = 20;

void PutVersion(production::RDTReadRecord& read, std::string_view version) {
  read.FirmwareVersion = {};
  std::memcpy(read.FirmwareVersion.data(), version.data(), std::min(version.size(), read.FirmwareVersion.size()));
}

}  // namespace

bool InitQrvDiskThread::CheckRDTMode() {
  SlotRunRecord& r = *Slot;
  ResetErrorCodes();
  // A failed read must not leave an older report looking like this run's.
  r.RDTRead = {};
  r.RDTReport = {};
  production::RDTReadRecordSink sink(r.RDTRead);
  const device::VendorDllTable& dll = device::VendorDlls();
  std::string serial = SerialFromDeviceLabel(r.Page.DeviceLabel);
  if (serial.size() > kPanelSerialLength) serial.resize(kPanelSerialLength);

  const auto read = [&]() -> bool {
    if (!InitMemory()) {
      sink.StepFailed(step::kInitMemory, "Init Memory Fail");
      return false;
    }
    std::uint8_t* status = r.StatusTable();
    std::vector<std::uint8_t> driveInfo(kDriveInfoSize, 0);
    if (!production::ReadRDTDriveInfo(r.DriveHandle, driveInfo, status, sink)) return false;
    const bool rdtFirmware = HasRDTTag(driveInfo);

    std::uint8_t mode = 0xFF;
    // A mode that cannot be read is no ISP mode: the drive then takes the test path.
    if (CallEntry(dll.dll_QrvPtestCheckRunMode, r.DriveHandle, &mode, status) == 0) mode = 0xFF;
    bool kept = false;
    if (mode == kRunModeIsp && !rdtFirmware) {
      std::vector<std::uint8_t> mpInfo(kMPInfoReadSize, 0);
      if (CallEntry(dll.dll_QrvNVMePassThrough, r.DriveHandle, mpInfo.data(), kMPInfoReadSectors, kVendorReadOpcode,
                    kMPInfoSubCode, 0u, 0u, 0u, status) == 0) {
        sink.StepFailed(step::kLightSwitch, production::RDTStepFailText(step::kLightSwitch, status[0], status[1]));
        return false;
      }
      kept = mpInfo[kKeepRDTFlagAt] != 0;
    }

    const bool downloaded =
        DownloadMPISPBySmallPacket(r.MpispImage, static_cast<std::int32_t>(r.MpispLength), kMpispPacket);
    // This mode keeps its outcome in the read record alone; the download's own code goes.
    r.SubError = 0;
    if (!downloaded) {
      sink.StepFailed(step::kDownloadMpisp, production::RDTStepFailText(step::kDownloadMpisp, status[0], status[1]));
      return false;
    }
    if (!production::CheckRDTMpispMode(r.DriveHandle, status, sink, production::kNotMpispModeText)) return false;

    const bool taken = (!rdtFirmware && kept) ? TakeKeptRDTReport(driveInfo) : CheckRDTByTest(driveInfo);
    if (!taken) return false;
    const std::size_t length = std::min(production::RDTResultLength(r.RDTResultSize), r.Buffers.RDTResult.size());
    if (!production::WriteRDTFile(production::RDTReportFilePath(state_.ProgramFolder, serial),
                                  {r.Buffers.RDTResult.data(), length}))
      platform::DebugPrintf("[Vorlane]Port%u: the RDT report file cannot be written\n", r.PortIndex);
    return true;
  };
  bool passed = read();

  // The closing reset and the status dump need the status table: without it (the
  // buffers could not be had) both are skipped.
  if (r.Buffers.StatusTable.held()) {
    if (!device::IsSwitchDriverReady() && !production::ResetRDTDrive(r.DriveHandle, r.StatusTable(), sink))
      passed = false;
    if (!production::WriteRDTFile(production::RDTStatusDumpPath(state_.ProgramFolder, serial, !passed),
                                  {r.StatusTable(), r.Buffers.StatusTable.size()}))
      platform::DebugPrintf("[Vorlane]Port%u: the RDT status dump cannot be written\n", r.PortIndex);
  }
  FreeMemory();
  return passed;
}

bool InitQrvDiskThread::TakeKeptRDTReport(std::span<const std::uint8_t> driveInfo) {
  SlotRunRecord& r = *Slot;
  production::RDTReadRecordSink sink(r.RDTRead);
  std::uint8_t* status = r.StatusTable();
  std::array<std::uint8_t, kSystemAreaSize> systemArea{};
  std::uint8_t flags = 0;
  if (CallEntry(device::VendorDlls().dll_QrvPtestDumpSysBlock, r.DriveHandle, r.Buffers.ConnectivityResult.data(),
                r.Buffers.SystemBlockDump.data(), r.Buffers.IspBlockDump.data(), systemArea.data(),
                r.Buffers.BadInfoBlock.data(), &flags, status) == 0) {
    sink.StepFailed(production::rdt_step::kSystemBlock,
                    production::RDTStepFailText(production::rdt_step::kSystemBlock, status[0], status[1]));
    return false;
  }
  if ((flags & 0x01) == 0) {
    sink.StepFailed(production::rdt_step::kSystemBlock,
                    platform::Format("Dump Info Block Fail(Flag = 0x%X)", static_cast<unsigned>(flags)));
    return false;
  }
  const std::size_t offset = std::size_t{driveInfo[kReportUnitAt]} * driveInfo[kReportBlockAt] * 512;
  const std::size_t length = production::RDTResultLength(r.RDTResultSize);
  const WorkBuffer& dump = r.Buffers.SystemBlockDump;
  // The place comes from the drive: a report that would reach past the dump is not
  // copied, and the read fails as a dump without its report.
  if (offset > dump.size() || length > dump.size() - offset || length > r.Buffers.RDTResult.size()) {
    platform::DebugPrintf("[Vorlane]Port%u: kept RDT report out of range: offset 0x%zX length 0x%zX, dump 0x%zX\n",
                          r.PortIndex, offset, length, dump.size());
    sink.StepFailed(production::rdt_step::kSystemBlock,
                    platform::Format("Dump Info Block Fail(Offset = 0x%zX)", offset));
    return false;
  }
  std::copy_n(dump.data() + offset, length, r.Buffers.RDTResult.data());
  std::copy_n(r.Buffers.RDTResult.data(), r.RDTReport.size(), r.RDTReport.begin());
  PutVersion(r.RDTRead, production::RDTFirmwareVersion(r.RDTReport));
  return true;
}

bool InitQrvDiskThread::CheckRDTByTest(std::span<const std::uint8_t> driveInfo) {
  SlotRunRecord& r = *Slot;
  production::RDTReadRecordSink sink(r.RDTRead);
  PutVersion(r.RDTRead, std::string_view(reinterpret_cast<const char*>(driveInfo.data()) + kIspVersionAt,
                                         r.RDTRead.FirmwareVersion.size()));
  // The drive's own flags travel into the setting table the flash set-up sends.
  if (TestDriveInfoBit3(driveInfo)) r.DriveSettingTable[kSettingFlagsByte] |= 0x08;
  if (TestDriveInfoBit0(driveInfo)) r.DriveSettingTable[kSettingFlagsByte] |= 0x01;

  std::array<std::uint8_t, kGpioSize> gpio{};
  std::array<std::uint8_t, kConnectivitySize> connectivity{};
  std::array<std::uint8_t, kAdjustmentSize> adjustment{};
  std::vector<std::uint8_t> cardMode(kCardModeSize, 0);
  const std::size_t seedLength = std::min<std::size_t>(r.SeedTableLength, r.SeedTable.size());
  production::RDTFlashSetup setup;
  setup.driveSettingTable = r.DriveSettingTable;
  setup.parameterTable = r.ParamTable;
  setup.seedTable = std::span<const std::uint8_t>(r.SeedTable.data(), seedLength);
  setup.cardMode = cardMode;
  setup.gpio = gpio;
  setup.connectivity = connectivity;
  setup.adjustment = adjustment;
  std::uint8_t* status = r.StatusTable();
  if (!production::RunRDTFlashSetup(r.DriveHandle, setup, status, sink)) return false;
  if (!production::CheckRDTReportByLibrary(r.DriveHandle, r.Buffers.RDTResult.span(), r.Buffers.TotalBlockStatus.span(),
                                           r.ParamTable.data(), r.SeedTable.data(), status, sink))
    return false;
  std::copy_n(r.Buffers.RDTResult.data(), r.RDTReport.size(), r.RDTReport.begin());
  return true;
}

}  // namespace vorlane::production
