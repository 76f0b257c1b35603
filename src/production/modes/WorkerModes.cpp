// The modes that work on a drive without producing it: the QC check of a finished drive,
// the SMART clear with its format, and the erase of the controller's system blocks. Each
// records its stage code and shows its result like the full flow does.

#include <algorithm>
#include <array>
#include <vector>

#include "device/binding/VendorDll.h"
#include "device/controller/NvmeController.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/Text.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/steps/StepSupport.h"
#include "production/flow/WindowCall.h"

namespace vorlane::production {
namespace {

// These bytes name the failing step inside a mode and go to FailSub or FailDll. Several share a
// value with a kDll... constant below (0x1D is both kSubReset and kDllDriveInfo), which does not
// clash because FailDll takes the two as separate arguments.
constexpr std::uint8_t kSubControllerInfo = 0x30;
constexpr std::uint8_t kSubNotIsp = 0x1E;
constexpr std::uint8_t kSubDriveInfo = 0x25;
constexpr std::uint8_t kSubFirmwareGate = 0x2F;
constexpr std::uint8_t kSubClearSmart = 0x2E;
constexpr std::uint8_t kSubFormat = 0x31;

// ReadControllerInfo fills 2048 bytes, and the byte at offset 4 is compared with the run-mode
// values of the next line.
constexpr std::size_t kControllerInfoSize = 2048, kControllerRunModeAt = 4;
// The QC and SMART modes need 2 here. The erase mode needs 1 after its download and 0 after the
// final reset.
constexpr std::uint8_t kRunModeRom = 0, kRunModeMpisp = 1, kRunModeIsp = 2;
constexpr std::size_t kDriveInfoSize = 1024;
// The drive information's ISP version text: "Q" and four digits of a build number.
constexpr std::size_t kIspVersionAt = 512;
constexpr int kFirstClearSmartBuild = 1027;
constexpr std::uint32_t kClearSmartTimeoutSeconds = 30;
constexpr std::uint32_t kClearSmartPauseMs = 500;
constexpr std::uint32_t kFormatNamespace = 1;

// Erase System Block.
constexpr std::int32_t kMpispPacket = 0x4000;
constexpr std::uint32_t kSystemBlocks = 20;
constexpr std::uint32_t kEraseMode = 0x84;
// Offsets of single bytes in the drive information. A zero in one of them is replaced by a default
// before the erase loops use it.
constexpr std::size_t kDiesAt = 18, kPlanesAt = 19, kChannelsAt = 20;
// Buffer sizes in bytes, each a whole multiple of 512 (1, 2 and 9 sectors), since the GPIO and
// connectivity calls are given their buffer length in sectors.
constexpr std::size_t kGpioSize = 512, kConnectivitySize = 1024, kAdjustmentSize = 4608;

// Sub Error / DLL API of the erase mode's library calls.
constexpr std::uint8_t kSubNotMpisp = 0x05, kDllRunMode = 0x01;
constexpr std::uint8_t kSubGpio = 0x06, kDllGpio = 0x05;
constexpr std::uint8_t kSubConnectivity = 0x08, kDllConnectivity = 0x07;
constexpr std::uint8_t kSubChCeMap = 0x09, kDllChCeMap = 0x08;
constexpr std::uint8_t kSubParameter = 0x0A, kDllParameter = 0x09;
constexpr std::uint8_t kSubCardMode = 0x0B, kDllCardMode = 0x0A;
constexpr std::uint8_t kSubAdjustment = 0x0C, kDllAdjustment = 0x0D;
constexpr std::uint8_t kDllDriveInfo = 0x1D;
constexpr std::uint8_t kSubErase = 0x37, kDllErase = 0x26;
constexpr std::uint8_t kSubReset = 0x1D, kDllReset = 0x1B;
constexpr std::uint8_t kSubRunMode = 0x02;

// Gives null when the slot has no map, so callers have one pointer to test instead of two.
device::VX5150QE* ControllerOf(const SlotRunRecord& r) { return r.SlotMap != nullptr ? r.SlotMap->Controller : nullptr; }

}  // namespace

// Gate for the modes that need the drive's ISP code running. It also proves that the controller
// pointer is not null, which ClearSmartMode relies on when it fetches the pointer again without a
// test.
bool InitQrvDiskThread::CheckIspRunning() {
  device::VX5150QE* controller = ControllerOf(*Slot);
  std::vector<std::uint8_t> info(kControllerInfoSize, 0);
  // The null test has to stay first: the short circuit keeps the read from going through a missing
  // controller. Both cases report the same sub code.
  if (controller == nullptr || controller->ReadControllerInfo(info, kControllerInfoSize, 0) != 0)
    return FailSub(kSubControllerInfo);
  if (info[kControllerRunModeAt] != kRunModeIsp) return FailSub(kSubNotIsp);
  return true;
}

// The stage is recorded after the reset and before the first check, so a failure in
// CheckIspRunning is already filed under QC. DoQC is not started unless that check passes.
bool InitQrvDiskThread::QCOnlyMode() {
  ResetErrorCodes();
  Slot->MajorProcedure = stage::kQC;
  const bool passed = CheckIspRunning() && DoQC();
  ShowResult(passed);
  return passed;
}

bool InitQrvDiskThread::ClearSmartMode() {
  ResetErrorCodes();
  Slot->MajorProcedure = stage::kClearSmart;
  // The steps sit in a lambda so that an early return on failure still reaches ShowResult below.
  const auto run = [this]() -> bool {
    if (!CheckIspRunning()) return false;
    device::VX5150QE* controller = ControllerOf(*Slot);
    std::array<std::uint8_t, kDriveInfoSize> driveInfo{};
    if (controller->ReadDriveInfo(driveInfo, kDriveInfoSize) != 0) return FailSub(kSubDriveInfo);
    // Firmware before build 1027 of the Q line has no SMART clear: it is not asked to.
    // A build that is no number is not gated (nothing says it is older).
    if (driveInfo[kIspVersionAt] == 'Q') {
      // The view covers bytes 513 to 516, well inside the 1024-byte buffer. It has no terminator
      // of its own, which is why the log line below limits the text to four characters.
      const std::string_view digits(reinterpret_cast<const char*>(driveInfo.data()) + kIspVersionAt + 1, 4);
      int build = 0;
      bool number = true;
      // Builds the number digit by digit: "1026" gives 1, 10, 102, 1026 and is refused, while
      // "1027" passes. A single non-digit, as in "10A7", clears the flag, and the value gathered
      // from the other digits is then ignored.
      for (char c : digits) {
        if (c < '0' || c > '9') number = false;
        else build = build * 10 + (c - '0');
      }
      if (number && build < kFirstClearSmartBuild) return FailSub(kSubFirmwareGate);
      if (!number)
        platform::DebugPrintf("[Vorlane]Port%u: ISP version \"Q%.4s\" has no build number; SMART clear not gated\n",
                              Slot->PortIndex, digits.data());
    }
    // The format below takes long on large drives; the time-out stays at 30 s after the
    // mode, as the drive's next user expects.
    controller->SetTimeout(kClearSmartTimeoutSeconds);
    // The clear comes before the format, each with its own sub code. When the format fails, the
    // SMART clear has already been carried out.
    if (controller->VendorCommand0E() != 0) return FailSub(kSubClearSmart);
    platform::CurrentClock().SleepMs(kClearSmartPauseMs);
    if (controller->FormatNvm(kFormatNamespace) != 0) return FailSub(kSubFormat);
    platform::CurrentClock().SleepMs(kClearSmartPauseMs);
    return true;
  };
  const bool passed = run();
  ShowResult(passed);
  return passed;
}

// Loads MPISP code into the drive, prepares the flash settings through the vendor library, erases
// the system blocks and checks that the controller comes back in ROM mode. Each library step feeds
// the next through the parameter table and local buffers, so the order matters. FreeMemory runs on
// success and on failure, after the result is shown.
bool InitQrvDiskThread::EraseSystemBlockMode() {
  SlotRunRecord& r = *Slot;
  ShowStatus("Start Erase System Block", 10, 1);
  ResetErrorCodes();
  const auto run = [&]() -> bool {
    if (!InitMemory()) return FailSub(kSubErrorInitMemory);
    // Recorded only once the memory is ready, so a failed InitMemory returns before this stage is
    // set.
    r.MajorProcedure = stage::kEraseSystemBlock;
    if (!DownloadMPISPBySmallPacket(r.MpispImage, static_cast<std::int32_t>(r.MpispLength), kMpispPacket)) return false;

    const device::VendorDllTable& dll = device::VendorDlls();
    std::uint8_t* status = r.StatusTable();
    // 0xFF matches none of the run modes. The return value of the call below is not tested; if the
    // call leaves the byte unwritten, the comparison fails.
    std::uint8_t mode = 0xFF;
    CallEntry(dll.dll_QrvPtestCheckRunMode, r.DriveHandle, &mode, status);
    if (mode != kRunModeMpisp) return FailDll(kSubNotMpisp, kDllRunMode);

    std::array<std::uint8_t, kGpioSize> gpio{};
    if (CallEntry(dll.dll_QrvPtestChkGPIOSetting, r.DriveHandle, static_cast<const std::uint8_t*>(r.DriveSettingTable.data()),
                  gpio.data(), SectorsOf(gpio), status) == 0)
      return FailDll(kSubGpio, kDllGpio);
    std::array<std::uint8_t, kConnectivitySize> connectivity{};
    if (CallEntry(dll.dll_QrvPtestFlashConnectivityTest, r.DriveHandle,
                  static_cast<const std::uint8_t*>(r.DriveSettingTable.data()), connectivity.data(),
                  SectorsOf(connectivity), status) == 0) {
      // The die map is taken over before the failure return here, and likewise after a failed
      // channel map or adjustment step. The other failures return without it.
      TakeDieMap();
      return FailDll(kSubConnectivity, kDllConnectivity);
    }
    // Uses the connectivity result just read together with the drive settings, so it cannot move
    // ahead of that test.
    if (CallEntry(dll.dll_QrvPtestSetChCeMap, r.DriveHandle, static_cast<const std::uint8_t*>(r.DriveSettingTable.data()),
                  static_cast<const std::uint8_t*>(connectivity.data()), r.ParamTable.data(), status) == 0) {
      TakeDieMap();
      return FailDll(kSubChCeMap, kDllChCeMap);
    }
    if (CallEntry(dll.dll_QrvPtestTranDriveSettingTableToParamTable, r.DriveHandle,
                  static_cast<const std::uint8_t*>(r.DriveSettingTable.data()), r.ParamTable.data(), status) == 0)
      return FailDll(kSubParameter, kDllParameter);
    // The card-mode buffer: the parameter table, then the seed table, in whole sectors.
    const std::size_t seedLength = std::min<std::size_t>(r.SeedTableLength, r.SeedTable.size());
    // Rounds up to whole sectors: 1024 bytes in total need 2 sectors, 1025 need 3. The unused tail
    // of the last sector stays zero.
    const std::size_t cardSectors = (seedLength + kParamTableSize + 511) / 512;
    std::vector<std::uint8_t> cardMode(cardSectors * 512, 0);
    std::copy(r.ParamTable.begin(), r.ParamTable.end(), cardMode.begin());
    std::copy_n(r.SeedTable.begin(), seedLength, cardMode.begin() + kParamTableSize);
    if (CallEntry(dll.dll_QrvPtestSetCardMode, r.DriveHandle, static_cast<const std::uint8_t*>(cardMode.data()),
                  static_cast<std::uint32_t>(cardSectors), status) == 0)
      return FailDll(kSubCardMode, kDllCardMode);
    std::array<std::uint8_t, kAdjustmentSize> adjustment{};
    if (CallEntry(dll.dll_QrvPtestTranAdj, r.DriveHandle, adjustment.data(), r.ParamTable.data(),
                  static_cast<const std::uint8_t*>(r.DriveSettingTable.data()), status) == 0) {
      TakeDieMap();
      return FailDll(kSubAdjustment, kDllAdjustment);
    }
    std::array<std::uint8_t, kDriveInfoSize> driveInfo{};
    if (CallEntry(dll.dll_QrvPtestReadDriveInfo, r.DriveHandle, driveInfo.data(), SectorsOf(driveInfo), status) == 0)
      return FailDll(kSubDriveInfo, kDllDriveInfo);

    ShowStatus("Erase System Block....", 50, 1);
    // A zero count would skip the loops and erase nothing, so 2 planes, 4 channels and 1 die stand
    // in. With those defaults the loops make 20 * 2 * 4 * 1 = 160 erase calls.
    const std::uint32_t planes = driveInfo[kPlanesAt] != 0 ? driveInfo[kPlanesAt] : 2;
    const std::uint32_t channels = driveInfo[kChannelsAt] != 0 ? driveInfo[kChannelsAt] : 4;
    const std::uint32_t dies = driveInfo[kDiesAt] != 0 ? driveInfo[kDiesAt] : 1;
    // Blocks 0 to 19 are erased on every plane, channel and die before the next block number. The
    // first failed call ends the mode, leaving the blocks before it erased.
    for (std::uint32_t block = 0; block < kSystemBlocks; ++block)
      for (std::uint32_t plane = 0; plane < planes; ++plane)
        for (std::uint32_t channel = 0; channel < channels; ++channel)
          for (std::uint32_t die = 0; die < dies; ++die)
            if (CallEntry(dll.dll_QrvNonDataVendorCmdErasePhysicalBlock, r.DriveHandle, block, channel, die, 0u, plane,
                          kEraseMode, status) == 0)
              return FailDll(kSubErase, kDllErase);

    ShowStatus("Check Device Status....", 80, 1);
    if (CallEntry(dll.dll_QrvPtestResetDrive, r.DriveHandle, 0u, status) == 0) return FailDll(kSubReset, kDllReset);
    // Set back to 0xFF because the variable still holds the MPISP mode read earlier. Zero would
    // not do as a start value, since zero is the ROM mode expected below.
    mode = 0xFF;
    const std::uint8_t modeRead = CallEntry(dll.dll_QrvPtestCheckRunMode, r.DriveHandle, &mode, status);
    // With its system blocks gone the controller can only start its ROM code.
    if (modeRead == 0 || mode != kRunModeRom) return FailDll(kSubRunMode, kDllRunMode);
    ShowDeviceInfo();
    return true;
  };
  const bool passed = run();
  ShowResult(passed);
  FreeMemory();
  return passed;
}

}  // namespace vorlane::production
