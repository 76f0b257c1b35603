#pragma once

// The steps of an RDT report read that the RDT page's read of one drive (window thread)
// and the worker's RDT result check (a port's worker) share: the library calls that bring
// a drive far enough for the library to find its RDT blocks, the report check, the
// closing reset, their failure texts and the files of a read. Each step tells how it went
// to a sink, never to a widget: the page's sink shows the text in red on its result line,
// the worker's (RDTReadRecordSink) fills the port's RDTReadRecord.
//
// Every library call passes the drive's handle-table entry first and the status table
// last; a call that is not bound counts as failed. The status table must hold at least
// the library's status block (vendor::kStatusTableSize bytes).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "production/rdt/RDTReport.h"
#include "protocol/VendorEntries.h"

namespace vorlane::production {

// RDTReadRecord::Status of each step of a read: 0 the report was read; 0x20 the library's
// report check failed (DllCode says why); any other value names the failed step.
namespace rdt_step {
inline constexpr std::uint8_t kRead = 0x00;
inline constexpr std::uint8_t kInitMemory = 0x01;
inline constexpr std::uint8_t kDownloadMpisp = 0x04;
inline constexpr std::uint8_t kNotMpisp = 0x05;
inline constexpr std::uint8_t kGpio = 0x06;
inline constexpr std::uint8_t kConnectivity = 0x08;
inline constexpr std::uint8_t kChCeMap = 0x09;
inline constexpr std::uint8_t kParameterTable = 0x0A;
inline constexpr std::uint8_t kCardMode = 0x0B;
inline constexpr std::uint8_t kAdjustment = 0x0C;
inline constexpr std::uint8_t kReset = 0x1D;
inline constexpr std::uint8_t kReportCheck = 0x20;
inline constexpr std::uint8_t kDriveInfo = 0x25;
inline constexpr std::uint8_t kSystemBlock = 0x26;
inline constexpr std::uint8_t kLightSwitch = 0x35;
}  // namespace rdt_step

// The "not in MPISP mode" texts: the worker's and the page's differ in one letter's case.
inline constexpr std::string_view kNotMpispModeText = "Not MPISP Mode";
inline constexpr std::string_view kNotMpispPageText = "Not MPISP mode";

// Where a read's steps report a failure.
class RDTReadSink {
 public:
  virtual ~RDTReadSink() = default;
  // A step failed: its status code (rdt_step) and its text.
  virtual void StepFailed(std::uint8_t step, const std::string& message) = 0;
  // The library's report check failed; code is the status table's byte 1
  // (DescribeCheckRDTReportError gives its text).
  virtual void ReportCheckFailed(std::uint8_t code) = 0;
};

// The worker's sink: Status := the step and Message := its text (cut to 63 characters);
// a failed report check sets Status 0x20 and DllCode and leaves Message empty.
class RDTReadRecordSink final : public RDTReadSink {
 public:
  explicit RDTReadRecordSink(RDTReadRecord& record) : record_(record) {}
  void StepFailed(std::uint8_t step, const std::string& message) override;
  void ReportCheckFailed(std::uint8_t code) override;

 private:
  RDTReadRecord& record_;
};

// The failure text of a step that names the status table's two bytes, e.g.
// "Tran Adj Fail(0x04/0x0B)"; empty for a step that has no such text.
std::string RDTStepFailText(std::uint8_t step, std::uint8_t status0, std::uint8_t status1);

// The length of the library's report buffer: a whole report when rdtResultSizeKb is below
// 160, else rdtResultSizeKb x 1024 bytes.
std::size_t RDTResultLength(std::int32_t rdtResultSizeKb);

// `_QrvDataInVendorCmdReadDriveInfo` of 2048 bytes (4 sectors). Failure: 0x25.
bool ReadRDTDriveInfo(vendor::DriveHandle* handle, std::span<std::uint8_t> driveInfo, std::uint8_t* statusTable,
                      RDTReadSink& sink);
// `_QrvPtestDownloadMpisp` of the image, its length rounded up to whole sectors (the page's
// download). Failure: 0x04.
bool DownloadRDTMpisp(vendor::DriveHandle* handle, std::span<const std::uint8_t> image, std::uint8_t* statusTable,
                      RDTReadSink& sink);
// `_QrvPtestCheckRunMode`: the drive must run the MPISP firmware (mode 1); otherwise 0x05
// with notMpispText. A failed call counts as a drive not in MPISP mode.
bool CheckRDTMpispMode(vendor::DriveHandle* handle, std::uint8_t* statusTable, RDTReadSink& sink,
                       std::string_view notMpispText);

// What the flash set-up of a read works on. The card-mode buffer receives the first 1024
// bytes of the parameter table followed by the seed (card-mode) table once the parameter
// table is made; it must hold that, rounded up to whole sectors.
struct RDTFlashSetup {
  std::span<const std::uint8_t> driveSettingTable;
  std::span<std::uint8_t> parameterTable;  // at least 1024 bytes
  std::span<const std::uint8_t> seedTable;  // the bytes of the table that go to the drive
  std::span<std::uint8_t> cardMode;
  std::span<std::uint8_t> gpio;             // 512 bytes
  std::span<std::uint8_t> connectivity;     // 1024 bytes
  std::span<std::uint8_t> adjustment;       // 4608 bytes
};
// The card-mode buffer's length in sectors for a seed table of seedLength bytes.
std::uint32_t RDTCardModeSectors(std::size_t seedLength);
// GPIO check, flash connectivity, channel/CE map, parameter table, card mode and
// adjustment, in this order; the first failure reports its step (0x06, 0x08, 0x09,
// 0x0A, 0x0B, 0x0C) and ends the set-up. Buffers too small for their call are refused
// before anything is sent (step of the call, with status bytes 0/0).
bool RunRDTFlashSetup(vendor::DriveHandle* handle, const RDTFlashSetup& setup, std::uint8_t* statusTable,
                      RDTReadSink& sink);

// `_QrvPtestCheckRDTReport` into result (at least a whole report) with the 0x40000-byte
// bad-block status buffer. Failure: ReportCheckFailed with status byte 1.
bool CheckRDTReportByLibrary(vendor::DriveHandle* handle, std::span<std::uint8_t> result,
                             std::span<std::uint8_t> badBlockStatus, const std::uint8_t* parameterTable,
                             const std::uint8_t* seedTable, std::uint8_t* statusTable, RDTReadSink& sink);

// `_QrvPtestResetDrive` (argument 0). Failure: 0x1D.
bool ResetRDTDrive(vendor::DriveHandle* handle, std::uint8_t* statusTable, RDTReadSink& sink);

// The files of a read, under the program folder. The serial is the one the port's panel
// shows; it is made one safe file name with the rest of the name.
//   <program folder>/RDT File/<serial>_RDT.bin
std::filesystem::path RDTReportFilePath(const std::filesystem::path& programFolder, std::string_view serial);
//   <program folder>/RDT File/DBG/Status.bin after a read that went well, else
//   <program folder>/RDT File/DBG/<serial>_Fail_Status.bin
std::filesystem::path RDTStatusDumpPath(const std::filesystem::path& programFolder, std::string_view serial,
                                        bool failed);
// Writes a read's file whole (a temporary file renamed into place, so ports writing the
// same name never leave a mixed file); false when it cannot be written.
bool WriteRDTFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace vorlane::production
