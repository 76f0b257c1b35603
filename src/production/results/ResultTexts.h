#pragma once

// The texts of a port's three-level error code (step, failure, library call, library
// reason): the worker's one-line result, the station page's short result, the
// multi-line description of the error report window and the reference lists of the
// error-code window. Pure functions over plain values; no widgets, no run record.
//
// Pass or fail is always the caller's decision (its Passed flag): a port whose SubError
// is 0 but which did not pass is shown as failed, and a passing port whose later reads
// left a code is shown as passed.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "production/results/DailyReportRecord.h"

namespace vorlane::production {

// Step codes (MajorProcedure) that callers and tests name.
inline constexpr std::uint8_t kMajorInitMemory = 0x01;
inline constexpr std::uint8_t kMajorPretest = 0x30;
inline constexpr std::uint8_t kMajorCheckRDT = 0x31;
inline constexpr std::uint8_t kMajorQc = 0x62;
inline constexpr std::uint8_t kMajorClearSmart = 0x70;
inline constexpr std::uint8_t kMajorEraseSystemBlock = 0x71;
inline constexpr std::uint8_t kMajorCheckB1xSameGrade = 0x72;
inline constexpr std::uint8_t kMajorTimeOut = 0xF0;
inline constexpr std::uint8_t kSubTimerIsUp = 0x90;

// What the texts read of a port: its codes and the blocks the library left behind,
// plus the two run settings that change a text.
struct PortCodes {
  std::uint8_t MajorProcedure = 0;
  std::uint8_t SubError = 0;
  std::uint8_t DllApi = 0;
  std::uint8_t DllStatus0 = 0;  // kept with the others; no text shows it
  std::uint8_t DllStatus1 = 0;  // the library's reason code ("Error Reason")
  // Bytes 0-15: die flags at channel x 4 + chip enable (non-zero = failed). After the
  // disk-capacity call bytes 0-5 are three little-endian u16 counts instead.
  std::array<std::uint8_t, 64> FailDieMap{};
  std::uint16_t RDTFailBits = 0;  // RDT report bytes 10 (low) and 11 (high)
  std::uint8_t LinkWidth = 0;     // measured by the lane check
  bool ProgramRDT = false;        // run option: the port programs the RDT firmware
  std::uint32_t PCIeLaneIndex = 2;  // configuration: required width is 2^index
};

// What a passed full flow shows besides the codes.
struct PassFigures {
  std::string IspVersion;
  std::uint16_t PretestBad = 0;
  std::uint16_t Spare = 0;
};

// The worker's result: the text for the port's status label, the gauge percent and the
// colour (Ok = green). Show is false when nothing is to be shown now (a passed full
// flow whose drive the finish handler formats first and then shows the pass itself).
struct WorkerResult {
  bool Show = true;
  std::string Text;
  std::uint32_t Percent = 0;
  bool Ok = false;
};

// The worker's result text. passed: the caller's verdict. formatShowsPass: the finish
// handler formats the drive and shows the pass afterwards (format box ticked and shown,
// drives not on USB bridges); only a full-flow pass is deferred.
WorkerResult ComposeWorkerResult(const PortCodes& codes, bool passed, const PassFigures& pass,
                                 bool formatShowsPass = false);

// The full-flow pass text, also shown by the finish handler after formatting.
std::string PassText(const PassFigures& pass);

// The station page's short result: "Pass", or "Error:%2X/%2X" with step and failure.
std::string ComposeSimpleResult(const PortCodes& codes, bool passed);

// The pieces of the worker text, for callers and tests.
std::string MajorWorkerText(std::uint8_t major);      // "Pretest Fail(30)"
std::string SubErrorWorkerDetail(const PortCodes& codes);  // "/(06/05.01)GPIO Setting Fail"
// "Ch%d_Ce%d, " for every flagged die, channel in the outer loop.
std::string FailDieList(const std::array<std::uint8_t, 64>& failDieMap);

// Everything the error report window describes of one port.
struct ReportDetails {
  PortCodes Codes;
  std::array<std::uint8_t, 512> DriveInfo{};        // byte 16 channels, 17 CEs, 240 maker
  std::array<std::uint8_t, 512> ShallowEraseMap{};  // byte at ch x 32 + ce x 8
  std::array<std::uint8_t, 256> GradeTable{};       // 16-byte entry at ch x 64 + ce x 16
  std::uint16_t PretestBadCount = 0;
  std::uint16_t SpareCount = 0;
  std::array<std::int32_t, 16> PhysicalBadCount{};  // at ch x 4 + ce
  std::array<std::uint32_t, 128> ProgramSpeed{};    // MB/s at word ch x 32 + ce x 8
  std::uint32_t RequiredProgSpeed = 0;              // MB/s
};

// The report window's lines. The STEP line of 0x51 and every ERROR line end without a
// line break.
std::string MajorReportLine(std::uint8_t major);
std::string SubErrorReportLine(std::uint8_t subError);
// The multi-line descriptions of a failed and of a passed port.
std::string BuildFailDescription(const ReportDetails& details);
std::string BuildPassDescription(const ReportDetails& details);

// The error-code reference lists.
enum class CodeClass { MajorProcedure, SubError, DllApi };
// "Major Procedure", "Sub Error", "DLL API".
std::string_view CodeClassCaption(CodeClass codeClass);
// The reference description of one code; empty where the list has none.
std::string_view ReferenceText(CodeClass codeClass, std::uint8_t code);
struct ReferenceRow {
  std::string Code;         // "0x%.2X"
  std::string Description;  // empty for an undefined code
};
// All 256 rows of a class, 0x00 to 0xFF in order.
std::vector<ReferenceRow> ReferenceRows(CodeClass codeClass);

// Fills a code text: each "%.2X" takes the next value as two upper-case hexadecimal
// digits, "%2X" as hexadecimal padded with blanks to two, "%d" as a decimal number;
// every other character is copied. The tables are data, so they never reach printf.
std::string FillCodeText(std::string_view text, std::initializer_list<long> values);

// The pretest-library entry whose failure stores a DLL API code; empty for none.
std::string_view DllEntryName(std::uint8_t dllApi);

}  // namespace vorlane::production
