/*
 * Turns the raw bytes of a drive's report into numbers and display texts, and sorts the bad-block
 * entries inside the buffer itself. The functions share no state beyond the report passed in.
 * RDTBadEntryCount sets how many entries are walked, and both the row list and the per-die counts
 * go through DecodeRDTBadBlockEntry. Sorting moves raw entries, so the list has to be decoded
 * again after a sort for the rows to show the new order. SortKey and the entry decoder read the
 * same byte positions and must be changed together.
 */
#include "production/rdt/RDTDecode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace vorlane::production {
namespace {

using platform::Format;
using platform::LoadLe16;

std::span<const std::uint8_t> Bytes(const RDTReport& report) { return {report.data(), report.size()}; }

constexpr std::size_t EntryOffset(std::size_t index) { return kRDTBadListOffset + index * kRDTBadEntrySize; }

// The known fail bits in the order their names are shown.
struct FailBitName {
  std::uint16_t Bit;
  const char* Name;
};
constexpr FailBitName kFailBitNames[] = {
    {0x0002, "Flash TimeOut"},
    {0x8000, "VDT Error"},
    {0x0010, "Total Fail Count Over TH"},
    {0x0020, "Erase Fail Count Over TH"},
    {0x0040, "Program Fail Count Over TH"},
    {0x0080, "Read Fail Count Over TH"},
    {0x4000, "Temperature Over TH"},
};

std::string EnableText(bool on) { return on ? "Enable" : "Disable"; }

std::string ThresholdText(unsigned value) {
  return value == 0 ? std::string("Don't Care") : Format("%u Counts", value);
}

// The sort key of one entry in a column, read straight from its bytes (a sort of a full
// list makes millions of comparisons); -1 for the column that never reorders.
long SortKey(const RDTReport& report, std::size_t index, int column) {
  // The index is not checked here; CompareSwapRDTBadEntries does that before asking for a key.
  const std::uint8_t* e = report.data() + EntryOffset(index);
  switch (column) {
    case kSortFailType: return e[1];
    case kSortLoop: return e[0];
    case kSortMode: return e[2];
    case kSortBlock: return e[6] | e[7] << 8;
    case kSortPage: return e[8] | e[9] << 8;
    case kSortMaxEcc: return e[5];
    // Two fields share a byte: 0x21 is channel 2 in the high half and chip enable 1 in the low
    // half.
    case kSortChannel: return e[3] >> 4;
    case kSortChipEnable: return e[3] & 0x0F;
    case kSortLun: return e[4] >> 4;
    case kSortPlane: return e[4] & 0x0F;
    case kSortTemperature: return e[10];
    case kSortTimeOut: return e[15];
    // The sequence column ends here. Real keys are built from unsigned bytes and are 0 or more, so
    // -1 cannot clash with one.
    default: return -1;
  }
}

}  // namespace

void RDTReportStore::Clear() {
  for (RDTReport& report : Reports) report.fill(0);
  Reads.fill(RDTReadRecord{});
}

std::unique_ptr<RDTReportStore> AllocateRDTReportStore() {
  // The non-throwing new gives null when memory runs out, so the caller has to test the pointer
  // before use.
  return std::unique_ptr<RDTReportStore>(new (std::nothrow) RDTReportStore());
}

bool HasRDTSignature(const RDTReport& report) { return std::memcmp(report.data(), "RDT@", 4) == 0; }

bool IsRDTFinished(const RDTReport& report) { return report[8] == 1; }

std::uint16_t RDTFailBits(const RDTReport& report) { return LoadLe16(Bytes(report), 10); }

bool IsRDTPassed(const RDTReport& report) { return RDTFailBits(report) == 0; }

std::string RDTFailBitNames(std::uint16_t failBits) {
  std::string names;
  for (const FailBitName& name : kFailBitNames) {
    // Table order decides the text, not bit order: 0x8002 gives "Flash TimeOut,VDT Error".
    if ((failBits & name.Bit) == 0) continue;
    if (!names.empty()) names += ',';
    names += name.Name;
  }
  return names;
}

std::string RDTFailText(std::uint16_t failBits) {
  if (failBits == 0) return "RDT Pass";
  // With unknown bits alone the text ends at the colon: 0x0001 gives "RDT Fail:".
  return "RDT Fail:" + RDTFailBitNames(failBits);
}

std::string DescribeCheckRDTReportError(std::uint8_t code) {
  switch (code) {
    case 1: return "Seed Table Error";
    case 2: return "Cannot Find RDT Block";
    case 3: return "Read RDT Result Vendor Command Fail";
    case 4: return "Read Ram Fail in Step1";
    case 5: return "Read Ram Fail in Step2";
    case 6: return "Read Ram Fail in Step3";
    case 7: return "Read Ram Fail in Step4";
    default: return Format("(0x%.2X) : Unknown Fail", static_cast<unsigned>(code));
  }
}

std::string RDTFirmwareVersion(const RDTReport& report) {
  // The two bytes are printed as hexadecimal digits and those digits read as a decimal number.
  // strtol stops at the first letter: 0x20 0x2A gives "202A", hence 202, and 202 - 1936 is
  // negative, which ends as '?'.
  const std::string yearDigits = Format("%02X%02X", static_cast<unsigned>(report[4]), static_cast<unsigned>(report[5]));
  const long year = std::strtol(yearDigits.c_str(), nullptr, 10);
  const long letter = year - 1936;
  // A damaged date would give a control character or none at all; show '?' instead so
  // the version stays eight visible characters long.
  const char letterChar = (letter > 0x20 && letter < 0x7F) ? static_cast<char>(letter) : '?';
  return std::string(1, letterChar) + Format("%.2X%.2X", static_cast<unsigned>(report[6]), static_cast<unsigned>(report[7]));
}

std::uint16_t RDTTotalFailCount(const RDTReport& report) { return LoadLe16(Bytes(report), 32); }

std::size_t RDTBadEntryCount(const RDTReport& report) {
  // The report's own count can go up to 65535, past the list's room, so loops use this capped
  // value and not RDTTotalFailCount.
  return std::min<std::size_t>(RDTTotalFailCount(report), kRDTMaxBadEntries);
}

RDTBadBlockEntry DecodeRDTBadBlockEntry(const RDTReport& report, std::size_t index) {
  RDTBadBlockEntry e;
  // An index past the list gives a default entry instead of a read beyond the list; the caller
  // gets no other sign of it.
  if (index >= kRDTMaxBadEntries) return e;
  const std::size_t at = EntryOffset(index);
  e.Loop = report[at + 0];
  e.FailType = report[at + 1];
  e.CellMode = report[at + 2];
  e.Channel = static_cast<std::uint8_t>(report[at + 3] >> 4);
  e.ChipEnable = static_cast<std::uint8_t>(report[at + 3] & 0x0F);
  e.Lun = static_cast<std::uint8_t>(report[at + 4] >> 4);
  e.Plane = static_cast<std::uint8_t>(report[at + 4] & 0x0F);
  e.MaxEcc = report[at + 5];
  e.Block = LoadLe16(Bytes(report), at + 6);
  e.Page = LoadLe16(Bytes(report), at + 8);
  e.Temperature = report[at + 10];
  e.Extra13 = report[at + 13];
  e.Extra14 = report[at + 14];
  e.TimeOut = report[at + 15];
  return e;
}

RDTSummary DecodeRDTSummary(const RDTReport& report) {
  const auto bytes = Bytes(report);
  RDTSummary s;
  const std::uint16_t bits = RDTFailBits(report);
  s.Passed = bits == 0;
  s.Result = RDTFailText(bits);
  s.ErrorCode = Format("0x%04X", static_cast<unsigned>(bits));
  // The raw counter, not the capped one, so it can be higher than the number of rows listed.
  s.TotalFail = Format("%u", static_cast<unsigned>(LoadLe16(bytes, 32)));
  s.EraseFail = Format("%u", static_cast<unsigned>(LoadLe16(bytes, 34)));
  s.ProgramFail = Format("%u", static_cast<unsigned>(LoadLe16(bytes, 36)));
  s.ReadFail = Format("%u", static_cast<unsigned>(LoadLe16(bytes, 38)));
  // The report gives hours and seconds separately: 2 and 754 become 754 / 60 = 12 and 754 % 60 =
  // 34, shown as "2:12:34".
  const unsigned hours = LoadLe16(bytes, 12);
  const unsigned seconds = LoadLe16(bytes, 14);
  s.RunTime = Format("%u:%02u:%02u", hours, seconds / 60, seconds % 60);
  s.MaxTemperature = Format("%2u'C", static_cast<unsigned>(report[9]));
  return s;
}

std::vector<RDTSettingRow> DecodeRDTSettingEcho(const RDTReport& report) {
  const auto bytes = Bytes(report);
  const std::uint8_t modeBits = report[657];
  // Stays empty for a value other than 0 or 1.
  std::string refMode;
  if (report[660] == 0) refMode = "Ref Total Bad";
  else if (report[660] == 1) refMode = "No Ref Mode";
  const std::uint8_t temperature = report[663];
  // The three low mode bits are independent switches, while 0x80 picks one of two test orders:
  // 0x85 shows erase and read enabled, program disabled, and "Write All Block Then Read".
  return {
      {"Ref Mode", refMode},
      {"SLC Loop", Format("%u", static_cast<unsigned>(report[656]))},
      {"SLC ECC TH", Format("%u bits", static_cast<unsigned>(report[661]))},
      {"TLC Loop", Format("%u", static_cast<unsigned>(report[688]))},
      {"TLC ECC TH", Format("%u bits", static_cast<unsigned>(report[662]))},
      {"Erase Mode", EnableText((modeBits & 0x01) != 0)},
      {"Program Mode", EnableText((modeBits & 0x02) != 0)},
      {"Read Mode", EnableText((modeBits & 0x04) != 0)},
      {"Test Mode", (modeBits & 0x80) != 0 ? "Write All Block Then Read" : "One Block Write/Read"},
      {"Temperature TH", temperature == 0 ? std::string("Don't Care") : Format("%u'C", static_cast<unsigned>(temperature))},
      {"Total Fail TH", ThresholdText(LoadLe16(bytes, 664))},
      {"Erase Fail TH", ThresholdText(LoadLe16(bytes, 666))},
      {"Program Fail TH", ThresholdText(LoadLe16(bytes, 668))},
      {"Read Fail TH", ThresholdText(LoadLe16(bytes, 670))},
  };
}

std::vector<RDTBadRow> DecodeRDTBadList(const RDTReport& report) {
  const std::size_t count = RDTBadEntryCount(report);
  std::vector<RDTBadRow> rows;
  rows.reserve(count);
  // One running number per fail type, in the buffer's present order: types 0, 2, 0 give "Erase
  // Fail 1", "Read Fail 1", "Erase Fail 2". After a sort the numbers are dealt out anew.
  unsigned erase = 0, program = 0, read = 0, unknown = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const RDTBadBlockEntry e = DecodeRDTBadBlockEntry(report, i);
    RDTBadRow row;
    switch (e.FailType) {
      case 0: row.Caption = Format("Erase Fail %u", ++erase); break;
      case 1: row.Caption = Format("Program Fail %u", ++program); break;
      case 2: row.Caption = Format("Read Fail %u", ++read); break;
      default: row.Caption = Format("Unknown Fail %u", ++unknown); break;
    }
    const char* mode = e.CellMode == 0 ? "SLC" : e.CellMode == 2 ? "TLC" : "Unknown";
    // The first cell is the row's position, not a stored field. Block 0x0123 reads "0x0123 / 291".
    // An erase works on a whole block, so its page is shown as "xx", and a max ECC of 0xFE is
    // shown as "UNC" instead of 254.
    row.Cells = {
        Format("%zu", i + 1),
        Format("%u", static_cast<unsigned>(e.Loop)),
        mode,
        Format("0x%04X / %u", static_cast<unsigned>(e.Block), static_cast<unsigned>(e.Block)),
        e.FailType == 0 ? std::string("xx") : Format("0x%04X / %u", static_cast<unsigned>(e.Page), static_cast<unsigned>(e.Page)),
        e.MaxEcc == 0xFE ? std::string("UNC") : Format("%u", static_cast<unsigned>(e.MaxEcc)),
        Format("%u", static_cast<unsigned>(e.Channel)),
        Format("%u", static_cast<unsigned>(e.ChipEnable)),
        Format("%u", static_cast<unsigned>(e.Lun)),
        Format("%u", static_cast<unsigned>(e.Plane)),
        Format("%u'C", static_cast<unsigned>(e.Temperature)),
        e.TimeOut != 0 ? "Yes" : "No",
    };
    rows.push_back(std::move(row));
  }
  return rows;
}

// The range test in the loop also guards the array: channel 2 with chip enable 3 lands at 2 x 4 +
// 3 = 11, and the highest pair, 3 and 3, at 15.
std::array<std::uint32_t, 16> RDTBadCountPerDie(const RDTReport& report) {
  std::array<std::uint32_t, 16> counts{};
  const std::size_t count = RDTBadEntryCount(report);
  for (std::size_t i = 0; i < count; ++i) {
    const RDTBadBlockEntry e = DecodeRDTBadBlockEntry(report, i);
    // A nibble names up to 15; only the 4 x 4 dies of the controller have a cell.
    if (e.Channel < 4 && e.ChipEnable < 4) ++counts[e.Channel * 4u + e.ChipEnable];
  }
  return counts;
}

bool CompareSwapRDTBadEntries(RDTReport& report, std::size_t a, std::size_t b, int column) {
  // Equal indexes are turned away too, since swap_ranges must not be given overlapping ranges.
  if (a >= kRDTMaxBadEntries || b >= kRDTMaxBadEntries || a == b) return false;
  const long keyA = SortKey(report, a, column);
  const long keyB = SortKey(report, b, column);
  // Equal keys do not swap, which keeps the sort stable.
  if (keyA < 0 || keyA <= keyB) return false;
  // Only the shown fields (the first 16 bytes) change places.
  std::swap_ranges(report.begin() + static_cast<std::ptrdiff_t>(EntryOffset(a)),
                   report.begin() + static_cast<std::ptrdiff_t>(EntryOffset(a) + 16),
                   report.begin() + static_cast<std::ptrdiff_t>(EntryOffset(b)));
  return true;
}

void SortRDTBadList(RDTReport& report, std::size_t count, int column) {
  count = std::min(count, kRDTMaxBadEntries);
  if (count < 2) return;
  // Each pass carries the highest remaining key to the end, so the next one stops a place earlier.
  // Keys 3, 1, 2 become 1, 2, 3 in the first pass; the second swaps nothing and ends the sort. A
  // full list of 4096 may take 4096 x 4095 / 2 = 8,386,560 comparisons.
  for (std::size_t pass = 0; pass + 1 < count; ++pass) {
    bool swapped = false;
    for (std::size_t j = 0; j + 1 < count - pass; ++j)
      if (CompareSwapRDTBadEntries(report, j, j + 1, column)) swapped = true;
    if (!swapped) break;
  }
}

}  // namespace vorlane::production
