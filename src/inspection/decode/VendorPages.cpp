/*
 * Turns the vendor-specific data blocks into display rows and formats the two payload size texts.
 * The C6h page and the MP information half are described by constant tables that PrintLines
 * interprets, while the erase counts need a loop of their own because their number of rows depends
 * on the drive. Every function works only on its arguments.
 */
#include "inspection/decode/VendorPages.h"

#include <algorithm>

#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace vorlane::inspection {
namespace {

using F = ValueForm;

constexpr PageLine kC6Lines[] = {
    FieldLine("Reallocated Sector Count", 0x008, 8),
    FieldLine("Total Host Write Sector Count", 0x060, 8),
    FieldLine("Total Host Read Sector Count", 0x068, 8),
    FieldLine("Total TLC Write Sector Count", 0x0F0, 8),
    FieldLine("Total SLC Write Sector Count", 0x0F8, 8),
    FieldLine("Average Erase Count", 0x170, 8),
    FieldLine("Max Erase Count", 0x178, 8),
    FieldLine("Min Erase Count", 0x180, 8),
    FieldLine("WAI Integer", 0x250, 8),
    FieldLine("WAI Decimal", 0x258, 8),
};
static_assert(LinesFitIn(kC6Lines, kVendorLogC6Size));

constexpr PageLine kMPInfoLines[] = {
    FieldLine("Keep RDT Result(Vorlane R0312A start support)", 0x010, 1, F::YesNo),
    FieldLine("Chip Version(Vorlane R0409A start support)", 0x011, 1, F::PlainHexByte),
    FieldLine("Check B1x Mixed(Vorlane R0411A start support)", 0x012, 1, F::YesNo),
    FieldLine("Flash Part Name", 0x0C0, 72, F::Text),
    FieldLine("MPISP Version", 0x300, 16, F::Text),
    FieldLine("BootISP A1 Version", 0x310, 16, F::Text),
    FieldLine("BootISP A2 Version", 0x320, 16, F::Text),
    FieldLine("Ombrivane DLL Version", 0x330, 16, F::Text),
    FieldLine("Vorlane Version", 0x340, 16, F::Text),
    FieldLine("Driving Setting Table", 0x400, 512, F::Dump),
    FieldLine("Flash Database", 0x600, 512, F::Dump),
};
// The last dump ends at 0x600 + 512 = 0x800, exactly the 2048 bytes of the half, so no field can
// be added after it.
static_assert(LinesFitIn(kMPInfoLines, kMPInfoHalfSize));

}  // namespace

InspectionRows EraseCountPrint(const EraseCountTable& table, std::uint16_t count) {
  InspectionRows rows;
  // Limits the loop to the entries the table holds: a count of 5000 gives 4096 rows, and 0 gives
  // none.
  const std::size_t blocks = std::min<std::size_t>(count, kEraseCountEntries);
  rows.reserve(blocks);
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint16_t entry = platform::LoadLe16(table, 2 * i);
    // The marker is compared before bit 15 is masked off, since FFFFh masked would read as a count
    // of 32767. Bytes 34h 92h load as 9234h and show as 1234h, which is 4660.
    rows.push_back({platform::Format("Block %zu", i), entry == kEraseCountBadBlock
                                                         ? std::string("Marked Bad or no exist")
                                                         : platform::Format("%d", entry & 0x7FFF)});
  }
  return rows;
}

InspectionRows C6PageDataPrint(const VendorLogC6& page) {
  InspectionRows rows;
  PrintLines(kC6Lines, page, rows);
  return rows;
}

InspectionRows MPInfoDataPrint(const MPInfoHalf& half) {
  InspectionRows rows;
  PrintLines(kMPInfoLines, half, rows);
  return rows;
}

std::string PayloadSizeDebugLine(std::uint8_t value) {
  return platform::Format("[Vorlane]:DataMaxPayloadSize = 0x%X", value);
}

std::string PayloadSizeLabel(std::uint8_t value) { return platform::Format("MPS: 0x%X", value); }

}  // namespace vorlane::inspection
