/*
 * Drives the vendor library through the steps of reading a report, then builds the paths and
 * writes the files for the data. The step functions return true, or tell the sink which step
 * failed and return false, so a caller can stop at the first failure. The status table is shared:
 * a library call is handed it, and Fail reads its first two bytes straight after. RunRDTFlashSetup
 * chains six calls whose buffers feed one another, so their order matters.
 */
#include "production/rdt/RDTReadSteps.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "device/binding/VendorDll.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::production {
namespace {

// An entry that is not bound counts as a failed call, so no step passes without its call.
template <typename Fn, typename... Args>
std::uint8_t Call(Fn fn, Args... args) {
  return fn != nullptr ? fn(args...) : std::uint8_t{0};
}

// Sector counts and byte sizes belong together at 512 bytes a sector: 4 sectors are the 2048 bytes
// below. The GPIO pair (1 and 512) and the connectivity pair (2 and 1024) follow the same rule.
constexpr std::uint32_t kDriveInfoSectors = 4;
constexpr std::size_t kDriveInfoBytes = 2048;
constexpr std::size_t kParameterBytes = 1024;
constexpr std::size_t kGpioBytes = 512;
constexpr std::size_t kConnectivityBytes = 1024;
constexpr std::size_t kAdjustmentBytes = 4608;
constexpr std::size_t kBadBlockStatusBytes = 0x40000;
constexpr std::uint32_t kGpioSectors = 1;
constexpr std::uint32_t kConnectivitySectors = 2;
constexpr std::uint8_t kRunModeMpisp = 1;
constexpr std::int32_t kLargeResultKb = 160;

struct StepText {
  std::uint8_t step;
  const char* name;  // followed by the two status bytes: "(0x%.2X/0x%.2X)"
};
// The run-mode and report-check steps have no entry, because they reach the sink with a text or
// code of their own.
constexpr StepText kStepTexts[] = {
    {rdt_step::kDriveInfo, "Read Drive Info Fail"},
    {rdt_step::kLightSwitch, "Read Lightswitch Fail"},
    {rdt_step::kDownloadMpisp, "Download MPISP Fail"},
    {rdt_step::kSystemBlock, "Dump SysBlock Fail"},
    {rdt_step::kGpio, "Check GPIO Setting Fail"},
    {rdt_step::kConnectivity, "Check Flash Connectivity Fail"},
    {rdt_step::kChCeMap, "Gen CH/CE Map Fail"},
    {rdt_step::kParameterTable, "Gen Database to Parameter Fail"},
    {rdt_step::kCardMode, "Set Card Mode Fail"},
    {rdt_step::kAdjustment, "Tran Adj Fail"},
    {rdt_step::kReset, "Reset CPU Fail"},
};

// Returns false so that a step can report and leave in one statement. Without a status table both
// bytes are shown as 00.
bool Fail(std::uint8_t step, const std::uint8_t* statusTable, RDTReadSink& sink) {
  const std::uint8_t s0 = statusTable != nullptr ? statusTable[0] : 0;
  const std::uint8_t s1 = statusTable != nullptr ? statusTable[1] : 0;
  sink.StepFailed(step, RDTStepFailText(step, s0, s1));
  return false;
}

// A buffer too small for its call is a fault of the caller: refused before anything is
// sent, under the step of the call, with no status of the library's.
bool Refuse(std::uint8_t step, RDTReadSink& sink) {
  sink.StepFailed(step, RDTStepFailText(step, 0, 0));
  return false;
}

}  // namespace

void RDTReadRecordSink::StepFailed(std::uint8_t step, const std::string& message) {
  record_.Status = step;
  // Cleared before the copy, which leaves the last byte untouched; a long message is cut there and
  // still ends in a zero.
  record_.Message = {};
  std::memcpy(record_.Message.data(), message.data(), std::min(message.size(), record_.Message.size() - 1));
}

void RDTReadRecordSink::ReportCheckFailed(std::uint8_t code) {
  record_.Status = rdt_step::kReportCheck;
  record_.DllCode = code;
}

std::string RDTStepFailText(std::uint8_t step, std::uint8_t status0, std::uint8_t status1) {
  // Step kGpio with status 0x01 and 0x0A gives "Check GPIO Setting Fail(0x01/0x0A)"; a step
  // outside the table gives an empty text.
  for (const StepText& t : kStepTexts)
    if (t.step == step)
      return platform::Format("%s(0x%.2X/0x%.2X)", t.name, static_cast<unsigned>(status0),
                              static_cast<unsigned>(status1));
  return {};
}

std::size_t RDTResultLength(std::int32_t rdtResultSizeKb) {
  // 159 still gives the standard report size, 160 gives 160 x 1024 = 163840 bytes. Zero and
  // negative sizes take the first branch, so the cast does not meet a negative number.
  return rdtResultSizeKb < kLargeResultKb ? kRDTReportSize : static_cast<std::size_t>(rdtResultSizeKb) * 1024;
}

bool ReadRDTDriveInfo(vendor::DriveHandle* handle, std::span<std::uint8_t> driveInfo, std::uint8_t* statusTable,
                      RDTReadSink& sink) {
  if (driveInfo.size() < kDriveInfoBytes) return Refuse(rdt_step::kDriveInfo, sink);
  if (Call(device::VendorDlls().dll_QrvDataInVendorCmdReadDriveInfo, handle, driveInfo.data(), kDriveInfoSectors,
           statusTable) == 0)
    return Fail(rdt_step::kDriveInfo, statusTable, sink);
  return true;
}

bool DownloadRDTMpisp(vendor::DriveHandle* handle, std::span<const std::uint8_t> image, std::uint8_t* statusTable,
                      RDTReadSink& sink) {
  // The library reads whole sectors: the image goes out of a buffer padded with zeros.
  const std::size_t sectors = (image.size() + 511) / 512;
  if (sectors == 0) return Refuse(rdt_step::kDownloadMpisp, sink);
  // An image of 1000 bytes takes (1000 + 511) / 512 = 2 sectors, so 24 zeros follow it.
  std::vector<std::uint8_t> padded(sectors * 512, 0);
  std::copy(image.begin(), image.end(), padded.begin());
  if (Call(device::VendorDlls().dll_QrvPtestDownloadMpisp, handle, static_cast<const std::uint8_t*>(padded.data()),
           static_cast<std::uint32_t>(sectors), statusTable) == 0)
    return Fail(rdt_step::kDownloadMpisp, statusTable, sink);
  return true;
}

bool CheckRDTMpispMode(vendor::DriveHandle* handle, std::uint8_t* statusTable, RDTReadSink& sink,
                       std::string_view notMpispText) {
  // Starts at a value that is not the MPISP mode, so a call that succeeds without writing the mode
  // does not pass.
  std::uint8_t mode = 0xFF;
  const std::uint8_t result = Call(device::VendorDlls().dll_QrvPtestCheckRunMode, handle, &mode, statusTable);
  if (result == 0 || mode != kRunModeMpisp) {
    sink.StepFailed(rdt_step::kNotMpisp, std::string(notMpispText));
    return false;
  }
  return true;
}

std::uint32_t RDTCardModeSectors(std::size_t seedLength) {
  // Parameters and seed table, rounded up to whole sectors: a seed of 1000 bytes gives (1000 +
  // 1024 + 511) / 512 = 4, or 2048 bytes with 24 left over.
  return static_cast<std::uint32_t>((seedLength + kParameterBytes + 511) / 512);
}

bool RunRDTFlashSetup(vendor::DriveHandle* handle, const RDTFlashSetup& s, std::uint8_t* statusTable,
                      RDTReadSink& sink) {
  const device::VendorDllTable& dll = device::VendorDlls();
  const std::uint32_t cardSectors = RDTCardModeSectors(s.seedTable.size());

  // Buffers are checked just before the first call that uses them, so a short one found late is
  // refused after earlier calls have already been made.
  if (s.gpio.size() < kGpioBytes || s.driveSettingTable.empty()) return Refuse(rdt_step::kGpio, sink);
  if (Call(dll.dll_QrvPtestChkGPIOSetting, handle, s.driveSettingTable.data(), s.gpio.data(), kGpioSectors,
           statusTable) == 0)
    return Fail(rdt_step::kGpio, statusTable, sink);

  if (s.connectivity.size() < kConnectivityBytes) return Refuse(rdt_step::kConnectivity, sink);
  if (Call(dll.dll_QrvPtestFlashConnectivityTest, handle, s.driveSettingTable.data(), s.connectivity.data(),
           kConnectivitySectors, statusTable) == 0)
    return Fail(rdt_step::kConnectivity, statusTable, sink);

  // This one check covers the parameter table's later uses as well, including the 1024-byte copy
  // into the card mode buffer. The map call takes the connectivity result, so the connectivity
  // test has to come first.
  if (s.parameterTable.size() < kParameterBytes) return Refuse(rdt_step::kChCeMap, sink);
  if (Call(dll.dll_QrvPtestSetChCeMap, handle, s.driveSettingTable.data(),
           static_cast<const std::uint8_t*>(s.connectivity.data()), s.parameterTable.data(), statusTable) == 0)
    return Fail(rdt_step::kChCeMap, statusTable, sink);

  if (Call(dll.dll_QrvPtestTranDriveSettingTableToParamTable, handle, s.driveSettingTable.data(),
           s.parameterTable.data(), statusTable) == 0)
    return Fail(rdt_step::kParameterTable, statusTable, sink);

  if (s.cardMode.size() < static_cast<std::size_t>(cardSectors) * 512) return Refuse(rdt_step::kCardMode, sink);
  // Clears what an earlier run left, so the tail of the last sector goes out as zeros. The size
  // check above must come before this and the two copies, which test no bounds.
  std::fill(s.cardMode.begin(), s.cardMode.end(), 0);
  std::copy_n(s.parameterTable.begin(), kParameterBytes, s.cardMode.begin());
  std::copy(s.seedTable.begin(), s.seedTable.end(), s.cardMode.begin() + kParameterBytes);
  if (Call(dll.dll_QrvPtestSetCardMode, handle, static_cast<const std::uint8_t*>(s.cardMode.data()), cardSectors,
           statusTable) == 0)
    return Fail(rdt_step::kCardMode, statusTable, sink);

  if (s.adjustment.size() < kAdjustmentBytes) return Refuse(rdt_step::kAdjustment, sink);
  if (Call(dll.dll_QrvPtestTranAdj, handle, s.adjustment.data(), s.parameterTable.data(), s.driveSettingTable.data(),
           statusTable) == 0)
    return Fail(rdt_step::kAdjustment, statusTable, sink);
  return true;
}

bool CheckRDTReportByLibrary(vendor::DriveHandle* handle, std::span<std::uint8_t> result,
                             std::span<std::uint8_t> badBlockStatus, const std::uint8_t* parameterTable,
                             const std::uint8_t* seedTable, std::uint8_t* statusTable, RDTReadSink& sink) {
  if (result.size() < kRDTReportSize || badBlockStatus.size() < kBadBlockStatusBytes) {
    // The library has not been called yet, so there is no reason code to pass on and 0 is given.
    sink.ReportCheckFailed(0);
    return false;
  }
  if (Call(device::VendorDlls().dll_QrvPtestCheckRDTReport, handle, result.data(), badBlockStatus.data(),
           parameterTable, seedTable, statusTable) == 0) {
    // The reason is the second status byte; the first is not used here.
    sink.ReportCheckFailed(statusTable != nullptr ? statusTable[1] : 0);
    return false;
  }
  return true;
}

bool ResetRDTDrive(vendor::DriveHandle* handle, std::uint8_t* statusTable, RDTReadSink& sink) {
  if (Call(device::VendorDlls().dll_QrvPtestResetDrive, handle, 0u, statusTable) == 0)
    return Fail(rdt_step::kReset, statusTable, sink);
  return true;
}

std::filesystem::path RDTReportFilePath(const std::filesystem::path& programFolder, std::string_view serial) {
  return platform::JoinPath(programFolder, "RDT File") /
         platform::SafePathComponent(std::string(serial) + "_RDT.bin");
}

std::filesystem::path RDTStatusDumpPath(const std::filesystem::path& programFolder, std::string_view serial,
                                        bool failed) {
  const std::filesystem::path folder = platform::JoinPath(programFolder, "RDT File\\DBG");
  // Dumps that did not fail share one name without the serial; a failed drive's file is named by
  // its serial.
  if (!failed) return folder / "Status.bin";
  return folder / platform::SafePathComponent(std::string(serial) + "_Fail_Status.bin");
}

bool WriteRDTFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  // The error code version does not throw, and its result is not looked at: if the folder is
  // missing, the write itself fails and the function returns false.
  std::filesystem::create_directories(path.parent_path(), ec);
  return platform::WriteBinaryFile(path, bytes.data(), bytes.size()) == 1;
}

}  // namespace vorlane::production
