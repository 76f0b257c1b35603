#pragma once

// Tests on a drive's RDT report and the decoding of its fields into the texts the RDT
// page shows and saves. Every read is at a fixed offset inside the fixed-size buffer;
// counts taken from the report are capped before use, so a damaged report never makes
// a read past the buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "production/rdt/RDTReport.h"

namespace vorlane::production {

// Bytes 0-3 are "RDT@".
bool HasRDTSignature(const RDTReport& report);
// Byte 8 is 1; any other value (0, 2, ...) is not finished.
bool IsRDTFinished(const RDTReport& report);
// The fail bits (bytes 10-11) are 0.
bool IsRDTPassed(const RDTReport& report);
std::uint16_t RDTFailBits(const RDTReport& report);

// The names of the known set bits in their fixed order (Flash TimeOut, VDT Error, Total,
// Erase, Program, Read, Temperature), joined by ","; unknown bits add nothing.
std::string RDTFailBitNames(std::uint16_t failBits);
// "RDT Pass" for 0, else "RDT Fail:" and the names.
std::string RDTFailText(std::uint16_t failBits);

// The text of a failed report check, by the library's reason code.
std::string DescribeCheckRDTReportError(std::uint8_t code);

// The drive's RDT firmware version from bytes 4-7: a letter for the year (bytes 4 and 5
// as four hexadecimal digits read as a decimal year, less 1936: 2021 gives 'U'), then
// bytes 6 and 7 as two hexadecimal digits each.
std::string RDTFirmwareVersion(const RDTReport& report);

// The total fail count as the report gives it, and the number of entries used (at most
// kRDTMaxBadEntries).
std::uint16_t RDTTotalFailCount(const RDTReport& report);
std::size_t RDTBadEntryCount(const RDTReport& report);

// Entry index (below kRDTMaxBadEntries) decoded.
RDTBadBlockEntry DecodeRDTBadBlockEntry(const RDTReport& report, std::size_t index);

// The summary fields, as texts.
struct RDTSummary {
  bool Passed = false;      // fail bits 0: the result text is shown green, else red
  std::string Result;       // RDTFailText
  std::string ErrorCode;    // "0x%04X" of the fail bits
  std::string TotalFail;    // "%d" of the counts at 32, 34, 36, 38
  std::string EraseFail;
  std::string ProgramFail;
  std::string ReadFail;
  std::string RunTime;         // "%d:%02d:%02d"
  std::string MaxTemperature;  // "%2d'C"
};
RDTSummary DecodeRDTSummary(const RDTReport& report);

// The test settings the drive echoes: fourteen rows in the page's order.
struct RDTSettingRow {
  std::string Caption;
  std::string Value;
};
std::vector<RDTSettingRow> DecodeRDTSettingEcho(const RDTReport& report);

// One row of the bad-block list: the caption ("Erase Fail %d", ... with a running number
// per fail type) and the twelve cells sequence, loop, mode, block, page, max ECC, CH,
// CE, LUN, plane, temperature, time-out.
struct RDTBadRow {
  std::string Caption;
  std::array<std::string, 12> Cells;
};
std::vector<RDTBadRow> DecodeRDTBadList(const RDTReport& report);
// Bad entries counted per die at channel x 4 + CE (entries naming a channel or CE above 3
// are listed but not counted).
std::array<std::uint32_t, 16> RDTBadCountPerDie(const RDTReport& report);

// Sort columns of the bad-block list (the sequence column never reorders).
enum RDTSortColumn : int {
  kSortFailType = 0, kSortSequence, kSortLoop, kSortMode, kSortBlock, kSortPage, kSortMaxEcc,
  kSortChannel, kSortChipEnable, kSortLun, kSortPlane, kSortTemperature, kSortTimeOut
};

// Swaps the first 16 bytes of entries a and b when a's key in the column is greater
// (unsigned compare); bytes 16-31 stay. False, and nothing changed, otherwise or when an
// index is outside the list.
bool CompareSwapRDTBadEntries(RDTReport& report, std::size_t a, std::size_t b, int column);
// Stable rising bubble sort of the first count entries (count capped at 4096).
void SortRDTBadList(RDTReport& report, std::size_t count, int column);

}  // namespace vorlane::production
