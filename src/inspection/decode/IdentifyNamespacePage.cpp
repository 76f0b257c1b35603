/*
 * Turns the Identify Namespace data into printable rows. A constant table describes bytes 0 to
 * 127: each entry gives an offset and either a field, a bit text or a decoder function, and
 * PrintLines walks it in order. The LBA format descriptors follow in a loop, since the same rows
 * repeat at a computed offset; each gets a raw hex row and then the rows of LBAFormatDetailPrint.
 * No state is kept between calls.
 */
#include "inspection/decode/IdentifyNamespacePage.h"

#include "platform/Text.h"

namespace vorlane::inspection {
namespace {

using F = ValueForm;

// The en dash of the station's code page (code page 950), as the reservation texts hold it.
#define EN_DASH "\xA1\x56"

// Receives bits 2:0 of byte 29, already shifted and masked by PrintLines, so the value lies in 0
// to 7. Byte 29 = 0x0A gives type 2, while its bit 3 adds a row of its own from the table.
std::string ProtectionType(std::uint32_t type) {
  return type == 0 ? "Protection information is not enabled"
                   : platform::Format("Protection information is enabled, Type %d", static_cast<int>(type));
}
// Takes bits 6:0 of byte 32; bit 7 must be masked off first or it would add 128 to the percentage.
// Byte 0x99 yields 0x19, printed as 25, and 0x80 yields 0, the text for a finished format.
std::string FormatProgress(std::uint32_t percent) {
  return percent == 0
             ? "Namespace is formatted with the format specified by the FLBAS and DPS fields in the data structure"
             : platform::Format("%d percentage of the namespace that remains to be formatted", static_cast<int>(percent));
}
std::string DeallocatedRead(std::uint32_t value) {
  switch (value) {
    case 0: return "A deallocated logical block and its metadata not reported";
    case 1: return "A deallocated logical block and its metadata all bytes set to 00h";
    case 2: return "A deallocated logical block and its metadata all bytes set to FFh";
    default: return "A deallocated logical block and its metadata reserved";
  }
}

// Table order is row order, so each bit or sub-field line must stay below the field line of its
// byte: PrintLines gives it an empty label, and the label above is what ties it to a byte.
// SubFieldLine takes offset, shift, mask and decoder. Keep EN_DASH a literal of its own: written
// inside the text, its escape \x56 would swallow the A of "All" as a further hex digit.
constexpr PageLine kLines[] = {
    FieldLine("Byte 7-0 Namespace Size(NSZE)", 0, 8),
    FieldLine("Byte 15-8 Namespace Capacity(NCAP)", 8, 8),
    FieldLine("Byte 23-16 Namespace Utilization(NUSE)", 16, 8),
    FieldLine("Byte 24 Namespace Features(NSFEAT)", 24, 1),
    IfSetLine(24, 2, "Supports Deallocated or Unwritten Logical Block error for this namespace"),
    IfSetLine(24, 1, "NAWUN, NAWUPF and NACWU for this namespace instead of the identify controller"),
    IfSetLine(24, 0, "The namespace supports thin provisioning."),
    FieldLine("Byte 25 Number of LBA Formats(NLBAF)", 25, 1),
    FieldLine("Byte 26 Formatted LBA Size(FLBAS)", 26, 1),
    IfSetLine(26, 4, "Metadata is transferred at the end of the data LBA, creating an extended data LBA"),
    FieldLine("Byte 27 Metadata Capabilities(MC)", 27, 1),
    IfSetLine(27, 1,
              "Supports metadata being transferred as part of a separate buffer that is specified in the Metadata "
              "Pointer"),
    IfSetLine(27, 0, "Supports metadata being transferred as part of an extended data LBA"),
    FieldLine("Byte 28 End-to-end Data Protection Capabilities(DPC)", 28, 1),
    IfSetLine(28, 4, "Supports protection information transferred as the last 8 bytes of metadata"),
    IfSetLine(28, 3, "Supports protection information transferred as the first 8 bytes of metadata"),
    IfSetLine(28, 2, "Supports Protection Information Type 3"),
    IfSetLine(28, 1, "Supports Protection Information Type 2"),
    IfSetLine(28, 0, "Supports Protection Information Type 1"),
    FieldLine("Byte 29 End-to-end Data Protection Type Settings(DPS)", 29, 1),
    IfSetLine(29, 3, "Protection information, if enabled, is transferred as the first 8 bytes of metadata"),
    SubFieldLine(29, 0, 0x7, ProtectionType),
    FieldLine("Byte 30 Namespace Multi-path I/O and Namespace Sharing Capabilities(NMIC)", 30, 1),
    IfSetLine(30, 0, "The namespace may be accessible by two or more controllers in the NVM subsystem"),
    FieldLine("Byte 31 Reservation Capabilities(RESCAP)", 31, 1),
    IfSetLine(31, 7, "Ignore Existing Key is used as defined in revision 1.3 or later of the NVMe standard"),
    IfSetLine(31, 6, "Supports the Exclusive Access " EN_DASH "All Registrants reservation type"),
    IfSetLine(31, 5, "Supports the Write Exclusive " EN_DASH "All Registrants reservation type"),
    IfSetLine(31, 4, "Supports the Exclusive Access " EN_DASH "Registrants Only reservation type"),
    IfSetLine(31, 3, "Supports the Write Exclusive " EN_DASH "Registrants Only reservation type"),
    IfSetLine(31, 2, "Supports the Exclusive Access reservation type"),
    IfSetLine(31, 1, "Supports the Write Exclusive reservation type"),
    IfSetLine(31, 0, "Supports the Persist Through Power Loss capability"),
    FieldLine("Byte 32 Format Progress Indicator(FPI)", 32, 1),
    IfSetLine(32, 7, "Supports Format Progress Indicator defined by bits 6:0 in this field"),
    SubFieldLine(32, 0, 0x7F, FormatProgress),
    FieldLine("Byte 33 Deallocate Logical Block Features (DLFEAT)", 33, 1),
    IfSetLine(33, 4,
              "Guard field for deallocated logical blocks that contain protection information is set to the CRC "
              "for the value read from the deallocated logical block and its metadata"),
    IfSetLine(33, 3, "Supports Deallocate bit in the Write Zeros command for this namespace"),
    SubFieldLine(33, 0, 0x7, DeallocatedRead),
    FieldLine("Byte 35-34 Namespace Atomic Write Unit Normal(NAWUN)", 34, 2),
    FieldLine("Byte 37-36 Namespace Atomic Write Unit Power Fail(NAWUPF)", 36, 2),
    FieldLine("Byte 39-38 Namespace Atomic Compare & Write Unit(NACWU)", 38, 2),
    FieldLine("Byte 41-40 Namespace Atomic Boundary Size Normal(NABSN)", 40, 2),
    FieldLine("Byte 43-42 Namespace Atomic Boundary Offset(NABO)", 42, 2),
    FieldLine("Byte 45-44 Namespace Atomic Boundary Size Power Fail(NABSPF)", 44, 2),
    FieldLine("Byte 47-46 Namespace Optimal IO Boundary (NOIOB)", 46, 2),
    FieldLine("Byte 63-48 NVM Capacity(NVMCAP)", 48, 16),
    FieldLine("Byte 119-104 Namespace Globally Unique Identifier(NGUID)", 104, 16),
    FieldLine("Byte 127-120 IEEE Extended Unique Identifier(EUI64)", 120, 8),
};
// Breaks the build when the check of the table against byte 128, where the LBA formats begin,
// fails. The last line, EUI64, ends exactly there: 120 + 8 = 128.
static_assert(LinesFitIn(kLines, kLbaFormatsAt));

#undef EN_DASH

// Indexed by a two-bit value, so the four texts cover each possible index; removing one would
// allow a read past the end.
constexpr const char* kPerformanceTexts[] = {"Best performance", "Better performance", "Good performance",
                                             "Degraded performance"};

}  // namespace

// Byte 3 holds the performance in its low two bits, byte 2 the exponent, bytes 1 and 0 the
// metadata size, low byte first. The bytes 08 00 09 01 print as "Better performance", 2^9
// (512-byte blocks) and 0x0008.
void LBAFormatDetailPrint(std::span<const std::uint8_t, kLbaFormatSize> d, InspectionRows& rows) {
  rows.push_back({"", platform::Format("Relative Performance (RP): %s", kPerformanceTexts[d[3] & 0x3])});
  rows.push_back({"", platform::Format("LBA Data Size (LBADS): 2^%d ", d[2])});
  rows.push_back({"", platform::Format("Metadata Size (MS): 0x%.2X%.2X ", d[1], d[0])});
}

InspectionRows IdentifyNameSpacePrint(const IdentifyData& data) {
  InspectionRows rows;
  PrintLines(kLines, data, rows);
  for (std::size_t n = 0; n < kLbaFormatCount; ++n) {
    // Descriptor 1 starts at 128 + 4 * 1 = 132 and is labelled "Byte 135-132"; the last, 15, ends
    // at byte 191, well inside the 4096 bytes.
    const std::size_t first = kLbaFormatsAt + kLbaFormatSize * n;
    rows.push_back({platform::Format("Byte %zu-%zu LBA Format %zu Support(LBAF%zu)", first + kLbaFormatSize - 1, first,
                                     n, n),
                    HexValue(data, first, kLbaFormatSize)});
    LBAFormatDetailPrint(std::span<const std::uint8_t, kLbaFormatSize>(data.data() + first, kLbaFormatSize), rows);
  }
  return rows;
}

}  // namespace vorlane::inspection
