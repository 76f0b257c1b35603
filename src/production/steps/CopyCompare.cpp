/*
 * Measures a drive's PCIe link width against the configured lane index, proves a range of sectors
 * by writing one pattern and reading it back, and formats the drive to remove that pattern. The
 * free functions compute range, pattern, width and file names without touching a device. The
 * thread's methods do the I/O through the controller or the vendor library's function table and
 * share the slot's run record. They return false on failure with a code in SubError, except that a
 * stop by CheckTimeOut adds no code here. The format destroys the compared data, so it belongs
 * after the compare.
 */
#include "production/steps/CopyCompare.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "device/binding/VendorDll.h"
#include "device/controller/NvmeController.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "production/flow/InitQrvDiskThread.h"

namespace vorlane::production {
namespace {

using namespace copycompare;

// The offsets are those of the NVMe Identify structures: the controller's serial number is 20
// characters at byte 4, and the namespace size is a 64-bit little-endian count at byte 0. The
// library is given the buffer size in sectors, and 8 x 512 must stay equal to 4096.
constexpr std::size_t kIdentifyBytes = 4096;
constexpr std::uint32_t kIdentifySectors = 8;
constexpr std::size_t kIdSerialAt = 4, kIdSerialWidth = 20;
constexpr std::size_t kNamespaceSizeAt = 0;

}  // namespace

// ---------------------------------------------------------------- pure parts

std::uint32_t CopyCompareRange::TransferSectors(std::uint64_t n) const {
  // Testing lba first keeps Sectors - lba from wrapping below zero. With Sectors = 100, transfer 0
  // gives min(128, 100) = 100 and transfer 1 starts at 128, so it gives 0.
  const std::uint64_t lba = n * kTransferSectors;
  return lba >= Sectors ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(kTransferSectors, Sectors - lba));
}

CopyCompareRange CopyCompareRangeOf(const CopyCompareSettingsView& s, std::uint64_t namespaceSectors) {
  CopyCompareRange range;
  // Zeroes Transfers along with setting the flag, so a refused range also has no loop to run.
  // Sectors keeps whatever was computed before the refusal.
  const auto refuse = [&](std::string why) {
    range.Refused = true;
    range.Refusal = std::move(why);
    range.Transfers = 0;
    return range;
  };
  // The percentage result rounds down: 33 % of 1050 sectors is 10 * 33 + 50 * 33 / 100 = 330 + 16
  // = 346.
  if (s.RangeType == 0) {
    // A percentage above 100 (or a negative one read as a large number) is past the end.
    if (s.Percentage > 100)
      return refuse(platform::Format("a range of %u%% of the drive is past its last LBA", s.Percentage));
    // In two parts, so that no drive size can overflow the product.
    range.Sectors = namespaceSectors / 100 * s.Percentage + namespaceSectors % 100 * s.Percentage / 100;
  } else {
    if (s.MB > kMaxRangeMB) return refuse(platform::Format("a range of %u MB is 2048 MB or more", s.MB));
    // One MB is 2048 sectors, so the largest accepted size, 2047 MB, is 4192256 sectors. The 2^32
    // limit below can therefore only stop a percentage range.
    range.Sectors = std::uint64_t{s.MB} * 1048576 / 512;
  }
  // An empty range (0 %, 0 MB) is a copy compare with nothing to compare: it passes.
  if (range.Sectors == 0) return range;
  if (range.Sectors > namespaceSectors)
    return refuse(platform::Format("a range of %llu sectors is past the drive's last LBA (%llu sectors)",
                                   static_cast<unsigned long long>(range.Sectors),
                                   static_cast<unsigned long long>(namespaceSectors)));
  if (range.Sectors > kMaxRangeSectors)
    return refuse(platform::Format("a range of %llu sectors is past 2^32 sectors",
                                   static_cast<unsigned long long>(range.Sectors)));
  // 300 sectors make 2 transfers and leave the last 44 untested, while 100 sectors would divide to
  // 0 and are raised to 1. A short transfer therefore occurs only when it is the single one.
  range.Transfers = std::max<std::uint64_t>(1, range.Sectors / kTransferSectors);
  return range;
}

void FillCopyComparePattern(std::span<std::uint8_t> buffer, std::uint32_t pattern, std::uint32_t seed) {
  static constexpr std::uint8_t kFill[] = {0x00, 0xFF, 0x55, 0xAA, 0x5A, 0xA5};
  if (pattern == 0) {
    // The cast keeps the low eight bits, so the sequence restarts at 00h every 256 bytes and each
    // 512-byte sector holds it twice.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i);
  } else if (pattern >= 1 && pattern <= 6) {
    // The table is indexed from zero, so pattern 4 takes kFill[3], AAh. The range test above must
    // stay in step with the table's length.
    std::fill(buffer.begin(), buffer.end(), kFill[pattern - 1]);
  } else if (pattern == 7) {
    std::minstd_rand generator(seed);
    // Takes bits 7 to 14 of each generated number. The sequence depends on the seed alone, so the
    // same seed reproduces the same buffer.
    for (std::uint8_t& b : buffer) b = static_cast<std::uint8_t>(generator() >> 7);
  } else {
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  }
}

std::optional<std::uint8_t> LinkWidthOf(std::span<const std::uint8_t, kLinkStatusBytes> status) {
  // The text has to be ruled out first, because byte 130 would otherwise be read as a width. A
  // byte of 43h there gives (43h >> 4) & 7 = 4.
  if (std::memcmp(status.data(), "UNKNOWN", 7) == 0) return std::nullopt;
  return static_cast<std::uint8_t>((status[kLinkStatusWidthAt] >> 4) & 0x07);
}

std::filesystem::path CopyCompareFailFolder(const std::filesystem::path& programFolder) {
  return platform::JoinPath(programFolder, "Log File\\CopyCompareFail");
}

std::filesystem::path CopyCompareWriteBufferPath(const std::filesystem::path& programFolder,
                                                 std::string_view driveSerial) {
  return CopyCompareFailFolder(programFolder) / (platform::SafePathComponent(driveSerial) + "_WriteBuffer.bin");
}

std::filesystem::path CopyCompareReadBufferPath(const std::filesystem::path& programFolder,
                                                std::string_view driveSerial, std::uint64_t lba) {
  // The temporary string behind c_str() lives until the end of this full expression, so it
  // outlasts the Format call. LBA 8064 gives a name ending in _LBA0x1F80_ReadBuffer.bin.
  return CopyCompareFailFolder(programFolder) / platform::Format("%s_LBA0x%X_ReadBuffer.bin",
                                                                 platform::SafePathComponent(driveSerial).c_str(),
                                                                 static_cast<unsigned>(lba & 0xFFFFFFFFu));
}

// ---------------------------------------------------------------- the worker's part

bool InitQrvDiskThread::CheckPCIeLane() {
  SlotRunRecord& r = *Slot;
  // A slot without a map or a controller ends with the same code as a failed read. ReadLinkStatus
  // reports success as 0, the reverse of the vendor library calls below.
  device::VX5150QE* controller = r.SlotMap != nullptr ? r.SlotMap->Controller : nullptr;
  std::array<std::uint8_t, kLinkStatusBytes> status{};
  if (controller == nullptr || controller->ReadLinkStatus(status, kLinkStatusBytes) != 0) {
    r.SubError = kSubErrorLinkStatusRead;
    return false;
  }
  const std::optional<std::uint8_t> width = LinkWidthOf(status);
  if (!width) {
    r.SubError = kSubErrorLinkUnknown;
    return false;
  }
  // Stored before the comparison, so the report shows the measured width on a mismatch too. Lane
  // indexes 0, 1 and 2 ask for widths 1, 2 and 4.
  r.Report.LinkWidth = *width;
  // The width field has three bits, so a lane index past x4 can never be met.
  if (r.PCIeLaneIndex > 2 || *width != (1u << r.PCIeLaneIndex)) {
    r.SubError = kSubErrorLaneMismatch;
    return false;
  }
  return true;
}

bool InitQrvDiskThread::DoCopyCompare() {
  SlotRunRecord& r = *Slot;
  ShowStatus("Copy Compare", 98, 1);
  InCopyCompare = 1;
  const device::VendorDllTable& dll = device::VendorDlls();
  std::uint8_t* status = r.StatusTable();
  // For failed library calls only: it also records which call failed and captures the status. A
  // refused range or a compare difference sets SubError alone, since no call went wrong.
  const auto failDll = [&](std::uint8_t subError, std::uint8_t dllApi) {
    r.SubError = subError;
    r.DllApi = dllApi;
    CaptureDllStatus();
    return false;
  };

  std::vector<std::uint8_t> identifyController(kIdentifyBytes, 0);
  std::vector<std::uint8_t> identifyNamespace(kIdentifyBytes, 0);
  // A missing status table or library entry counts as a failed identify, so both are tested before
  // the call. The controller is asked for with namespace 0 and flag 1, the namespace with 1 and 0.
  const auto identify = [&](std::vector<std::uint8_t>& buffer, std::uint32_t nsid, std::uint32_t controllerFlag) {
    return status != nullptr && dll.dll_QrvNVMeIdentifyDevice != nullptr &&
           dll.dll_QrvNVMeIdentifyDevice(r.DriveHandle, buffer.data(), kIdentifySectors, nsid, controllerFlag,
                                         status) != 0;
  };
  if (!identify(identifyController, 0, 1)) return failDll(kSubErrorIdentify, kDllApiIdentify);
  // Taken as it stands, blanks included; the file names make it safe.
  const std::string driveSerial(reinterpret_cast<const char*>(identifyController.data() + kIdSerialAt), kIdSerialWidth);
  if (!identify(identifyNamespace, 1, 0)) return failDll(kSubErrorIdentify, kDllApiIdentify);
  // The count is used as 512-byte sectors throughout: range, transfer sizes and compared bytes all
  // rest on that.
  const std::uint64_t namespaceSectors = platform::LoadLe64(identifyNamespace, kNamespaceSizeAt);

  const CopyCompareRange range =
      CopyCompareRangeOf(CopyCompareSettingsView::Of(r.CopyCompareSettings), namespaceSectors);
  if (range.Refused) {
    // Refused before any transfer: a range the library's 32-bit LBA or the setting's
    // byte count would wrap must not test other sectors than asked, nor pass untested.
    WriteTraceLog(TracePath, platform::Format("       Copy compare refused: %s\r\n", range.Refusal.c_str()));
    platform::DebugPrintf("[Vorlane]Port%u: copy compare refused: %s\n", r.PortIndex, range.Refusal.c_str());
    r.SubError = kSubErrorRangeRefused;
    return false;
  }
  // Has to follow the Refused test, because a refused range has zero transfers too and would
  // otherwise pass here.
  if (range.Transfers == 0) {
    platform::DebugPrintf("[Vorlane]Port%u: copy compare range is empty, nothing to compare\n", r.PortIndex);
    return true;
  }

  std::vector<std::uint8_t> writeBuffer(kTransferBytes, 0);
  std::vector<std::uint8_t> readBuffer(kTransferBytes, 0);
  // Mixing in the port index gives ports that start in the same millisecond different seeds. Only
  // pattern 7 uses the seed.
  const auto seed = static_cast<std::uint32_t>(platform::CurrentClock().NowMs()) ^ r.PortIndex;
  FillCopyComparePattern(writeBuffer, r.CopyCompareSettings[1], seed);
  if (CheckTimeOut()) return false;

  const auto showProgress = [&](const char* text, std::uint64_t n, std::int32_t percent) {
    // Transfer 0 always shows a text, then 250, 500 and so on; n counts the transfers already
    // finished in this pass.
    if (n % kStatusEvery != 0) return;
    ShowStatus(
        platform::Format("%s(%lld/%lld)", text, static_cast<long long>(n), static_cast<long long>(range.Transfers)),
        percent, 1);
  };
  const auto pause = [] { platform::CurrentClock().SleepMs(kRetryPauseMs); };

  // The whole range is written before anything is read back. One buffer serves every transfer, so
  // it must stay unchanged until the last compare.
  for (std::uint64_t n = 0; n < range.Transfers; ++n) {
    showProgress("Copy Compare Write ", n, 98);
    // The cast loses nothing: with the range capped at 2^32 sectors, the last transfer starts at
    // 2^32 - 128 at most.
    const auto lba = static_cast<std::uint32_t>(n * kTransferSectors);
    const std::uint32_t count = range.TransferSectors(n);
    const auto write = [&] {
      return dll.dll_QrvNVMeWriteLba != nullptr &&
             dll.dll_QrvNVMeWriteLba(r.DriveHandle, writeBuffer.data(), lba, count, kLbaTimeoutMs) != 0;
    };
    bool written = write();
    // Up to six tries in all, 5 ms apart. The time limit is checked between transfers, not between
    // tries.
    for (int retry = 0; !written && retry < kRetries; ++retry) {
      pause();
      written = write();
    }
    if (!written) return failDll(kSubErrorWrite, kDllApiWriteLba);
    if (CheckTimeOut()) return false;
  }

  for (std::uint64_t n = 0; n < range.Transfers; ++n) {
    showProgress("Copy Compare Read && Compare ", n, 99);
    const auto lba = static_cast<std::uint32_t>(n * kTransferSectors);
    const std::uint32_t count = range.TransferSectors(n);
    const std::size_t bytes = std::size_t{count} * 512;
    const auto read = [&] {
      // Every transfer expects the same bytes, so data left from the previous read would compare
      // equal. Clearing before each try prevents that.
      std::fill(readBuffer.begin(), readBuffer.end(), std::uint8_t{0});
      return dll.dll_QrvNVMeReadLba != nullptr &&
             dll.dll_QrvNVMeReadLba(r.DriveHandle, readBuffer.data(), lba, count, kLbaTimeoutMs) != 0;
    };
    // A short transfer compares the sectors it moved, not the rest of the buffers.
    const auto same = [&] { return std::equal(readBuffer.begin(), readBuffer.begin() + bytes, writeBuffer.begin()); };
    bool wasRead = read();
    for (int retry = 0; !wasRead && retry < kRetries; ++retry) {
      pause();
      wasRead = read();
    }
    if (!wasRead) return failDll(kSubErrorRead, kDllApiReadLba);
    bool equal = same();
    // A difference is read again up to five times, and one equal result is enough to go on. A
    // repeat read that fails counts as still different, so the step ends with the compare code and
    // not the read code.
    for (int retry = 0; !equal && retry < kRetries; ++retry) {
      pause();
      equal = read() && same();
    }
    if (!equal) {
      r.SubError = kSubErrorCompare;
      // Ports whose drives report the same serial write the same names: each file is
      // written whole under a name of its own and then renamed into place.
      std::error_code ec;
      // The error_code form reports a folder that cannot be made without throwing, and the step
      // returns its compare failure either way.
      std::filesystem::create_directories(CopyCompareFailFolder(state_.ProgramFolder), ec);
      platform::WriteBinaryFile(CopyCompareWriteBufferPath(state_.ProgramFolder, driveSerial), writeBuffer.data(),
                                writeBuffer.size());
      // Holds the last try's data. Both files are a full 64 KB, so after a short transfer the
      // bytes past its sectors were never compared.
      platform::WriteBinaryFile(CopyCompareReadBufferPath(state_.ProgramFolder, driveSerial, lba), readBuffer.data(),
                                readBuffer.size());
      return false;
    }
    if (CheckTimeOut()) return false;
  }
  return true;
}

bool InitQrvDiskThread::CleanCopyCompare() {
  ShowStatus("Clean Copy Compare", 99, 1);
  const device::VendorDllTable& dll = device::VendorDlls();
  // A library without the format entry fails the step just as a failed format does, so the pattern
  // is not taken as removed when nothing ran.
  if (dll.dll_QrvNVMeFormat == nullptr || dll.dll_QrvNVMeFormat(Slot->DriveHandle) == 0) {
    Slot->SubError = kSubErrorClean;
    return false;
  }
  return true;
}

}  // namespace vorlane::production
