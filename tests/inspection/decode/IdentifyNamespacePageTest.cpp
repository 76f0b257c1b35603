// The Identify Namespace page against a hand-made structure of a real namespace, and the
// bit and sub-field rows of its fields case by case.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "DecodeFixtures.h"
#include "inspection/decode/IdentifyNamespacePage.h"

namespace vorlane::inspection {
namespace {

// The two bytes the page is expected to print between the words of a reservation type. They are a
// literal of their own because a hex escape takes in every hex digit that follows: written
// directly before "All Registrants", the last escape would swallow the A. Separate literals are
// joined only after their escapes have been converted.
#define EN_DASH "\xA1\x56"

// The 57 rows up to LBA format 3, the last format the fixture fills in. Multi-byte values are
// little-endian in the structure and shown highest byte first, so format 2 with bytes 08 00 09 03
// reads 0x03090008: performance 3, data size 2^9 and 8 bytes of metadata. The blanks at the end of
// the size rows are part of the text.
const InspectionRows kFixtureRows = {
    {"Byte 7-0 Namespace Size(NSZE)", "0x00000000 3B9E12B0"},
    {"Byte 15-8 Namespace Capacity(NCAP)", "0x00000000 3B9E12B0"},
    {"Byte 23-16 Namespace Utilization(NUSE)", "0x00000000 0A1B2C3D"},
    {"Byte 24 Namespace Features(NSFEAT)", "0x05"},
    {"", "Supports Deallocated or Unwritten Logical Block error for this namespace"},
    {"", "The namespace supports thin provisioning."},
    {"Byte 25 Number of LBA Formats(NLBAF)", "0x03"},
    {"Byte 26 Formatted LBA Size(FLBAS)", "0x10"},
    {"", "Metadata is transferred at the end of the data LBA, creating an extended data LBA"},
    {"Byte 27 Metadata Capabilities(MC)", "0x03"},
    {"", "Supports metadata being transferred as part of a separate buffer that is specified in the Metadata Pointer"},
    {"", "Supports metadata being transferred as part of an extended data LBA"},
    {"Byte 28 End-to-end Data Protection Capabilities(DPC)", "0x11"},
    {"", "Supports protection information transferred as the last 8 bytes of metadata"},
    {"", "Supports Protection Information Type 1"},
    {"Byte 29 End-to-end Data Protection Type Settings(DPS)", "0x09"},
    {"", "Protection information, if enabled, is transferred as the first 8 bytes of metadata"},
    {"", "Protection information is enabled, Type 1"},
    {"Byte 30 Namespace Multi-path I/O and Namespace Sharing Capabilities(NMIC)", "0x01"},
    {"", "The namespace may be accessible by two or more controllers in the NVM subsystem"},
    {"Byte 31 Reservation Capabilities(RESCAP)", "0x5A"},
    {"", "Supports the Exclusive Access " EN_DASH "All Registrants reservation type"},
    {"", "Supports the Exclusive Access " EN_DASH "Registrants Only reservation type"},
    {"", "Supports the Write Exclusive " EN_DASH "Registrants Only reservation type"},
    {"", "Supports the Write Exclusive reservation type"},
    {"Byte 32 Format Progress Indicator(FPI)", "0x80"},
    {"", "Supports Format Progress Indicator defined by bits 6:0 in this field"},
    {"", "Namespace is formatted with the format specified by the FLBAS and DPS fields in the data structure"},
    {"Byte 33 Deallocate Logical Block Features (DLFEAT)", "0x09"},
    {"", "Supports Deallocate bit in the Write Zeros command for this namespace"},
    {"", "A deallocated logical block and its metadata all bytes set to 00h"},
    {"Byte 35-34 Namespace Atomic Write Unit Normal(NAWUN)", "0x00FF"},
    {"Byte 37-36 Namespace Atomic Write Unit Power Fail(NAWUPF)", "0x0007"},
    {"Byte 39-38 Namespace Atomic Compare & Write Unit(NACWU)", "0x0001"},
    {"Byte 41-40 Namespace Atomic Boundary Size Normal(NABSN)", "0x00FF"},
    {"Byte 43-42 Namespace Atomic Boundary Offset(NABO)", "0x0000"},
    {"Byte 45-44 Namespace Atomic Boundary Size Power Fail(NABSPF)", "0x0007"},
    {"Byte 47-46 Namespace Optimal IO Boundary (NOIOB)", "0x0020"},
    {"Byte 63-48 NVM Capacity(NVMCAP)", "0x00000000 00000000 00000077 3C256000"},
    {"Byte 119-104 Namespace Globally Unique Identifier(NGUID)", "0xAFAEADAC ABAAA9A8 A7A6A5A4 A3A2A1A0"},
    {"Byte 127-120 IEEE Extended Unique Identifier(EUI64)", "0xE7E6E5E4 E3E2E1E0"},
    {"Byte 131-128 LBA Format 0 Support(LBAF0)", "0x02090000"},
    {"", "Relative Performance (RP): Good performance"},
    {"", "LBA Data Size (LBADS): 2^9 "},
    {"", "Metadata Size (MS): 0x0000 "},
    {"Byte 135-132 LBA Format 1 Support(LBAF1)", "0x000C0000"},
    {"", "Relative Performance (RP): Best performance"},
    {"", "LBA Data Size (LBADS): 2^12 "},
    {"", "Metadata Size (MS): 0x0000 "},
    {"Byte 139-136 LBA Format 2 Support(LBAF2)", "0x03090008"},
    {"", "Relative Performance (RP): Degraded performance"},
    {"", "LBA Data Size (LBADS): 2^9 "},
    {"", "Metadata Size (MS): 0x0008 "},
    {"Byte 143-140 LBA Format 3 Support(LBAF3)", "0x010C0040"},
    {"", "Relative Performance (RP): Better performance"},
    {"", "LBA Data Size (LBADS): 2^12 "},
    {"", "Metadata Size (MS): 0x0040 "},
};

// Compares the start of the page as one block and then its last format. The size is asserted first
// because both comparisons form iterators from fixed counts.
TEST(IdentifyNamespacePage, EveryRowOfARealStructure) {
  const InspectionRows rows = IdentifyNameSpacePrint(test::IdentifyNamespaceFixture());
  // 39 fields, 48 LBA format rows, 3 sub-field rows, 15 bits set.
  ASSERT_EQ(rows.size(), 39u + 48 + 3 + 15);
  // Covers the first 57 of the 105 rows. The other 48 are the twelve formats left at zero, four
  // rows each.
  EXPECT_EQ(InspectionRows(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kFixtureRows.size())), kFixtureRows);
  // The twelve formats the drive does not use are shown all the same.
  const InspectionRows unused = {{"Byte 191-188 LBA Format 15 Support(LBAF15)", "0x00000000"},
                                 {"", "Relative Performance (RP): Best performance"},
                                 {"", "LBA Data Size (LBADS): 2^0 "},
                                 {"", "Metadata Size (MS): 0x0000 "}};
  // The raw row of the last format and its three decoded rows. Format 15 lies at 128 + 4 * 15 =
  // 188 up to 191. A zero descriptor is decoded like a used one, so it reads as best performance
  // and 2^0.
  EXPECT_EQ(InspectionRows(rows.end() - 4, rows.end()), unused);
}

// With no bit set, the 15 bit rows of the fixture go and 90 rows remain.
TEST(IdentifyNamespacePage, AllZeroStructure) {
  const InspectionRows rows = IdentifyNameSpacePrint(IdentifyData{});
  // The three sub-field rows belong to DPS, FPI and DLFEAT, which print a sentence for the value
  // zero as well.
  EXPECT_EQ(rows.size(), 39u + 48 + 3);
  // Only field rows have a caption, so this counts the fields apart from their descriptions: 23
  // fields and the 16 LBA formats.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const InspectionRow& r) { return !r.caption.empty(); }), 39);
}

// One byte of a field and every description row it gives under its field row.
struct FieldCase {
  const char* name;
  // Must be a field of a single byte. The test looks for "Byte <n> " at the start of a caption,
  // and a wider field is captioned with a range such as "Byte 35-34".
  std::size_t byte;
  std::uint8_t value;
  // The complete list in page order; an empty one means that the field row stands alone.
  std::vector<std::string> rows;
};
// Several fields mix single bits with a number. DPS 0Bh has bit 3 set (first 8 bytes) and 3 in
// bits 2:0 (Type 3), and 07h shows that the type number is printed unfiltered. FPI has its support
// flag in bit 7 and a percentage below it: 32h is 50 without the flag, FFh is the flag and 127,
// and a percentage of zero reads as formatted. DLFEAT 12h has bit 4 set for the guard field and 2
// in bits 2:0 for FFh. The low four bits of FLBAS give no row.
const FieldCase kFieldCases[] = {
    {"NSFEAT 07h, highest bit first", 24, 0x07,
     {"Supports Deallocated or Unwritten Logical Block error for this namespace",
      "NAWUN, NAWUPF and NACWU for this namespace instead of the identify controller",
      "The namespace supports thin provisioning."}},
    {"NSFEAT 00h", 24, 0x00, {}},
    {"DPS 00h", 29, 0x00, {"Protection information is not enabled"}},
    {"DPS 0Bh", 29, 0x0B,
     {"Protection information, if enabled, is transferred as the first 8 bytes of metadata",
      "Protection information is enabled, Type 3"}},
    {"DPS 07h", 29, 0x07, {"Protection information is enabled, Type 7"}},
    {"FPI 80h", 32, 0x80,
     {"Supports Format Progress Indicator defined by bits 6:0 in this field",
      "Namespace is formatted with the format specified by the FLBAS and DPS fields in the data structure"}},
    {"FPI 32h", 32, 0x32, {"50 percentage of the namespace that remains to be formatted"}},
    {"FPI FFh", 32, 0xFF,
     {"Supports Format Progress Indicator defined by bits 6:0 in this field",
      "127 percentage of the namespace that remains to be formatted"}},
    {"DLFEAT 05h", 33, 0x05, {"A deallocated logical block and its metadata reserved"}},
    {"DLFEAT 12h", 33, 0x12,
     {"Guard field for deallocated logical blocks that contain protection information is set to the CRC for the "
      "value read from the deallocated logical block and its metadata",
      "A deallocated logical block and its metadata all bytes set to FFh"}},
    {"DLFEAT 00h", 33, 0x00, {"A deallocated logical block and its metadata not reported"}},
    {"RESCAP FFh", 31, 0xFF,
     {"Ignore Existing Key is used as defined in revision 1.3 or later of the NVMe standard",
      "Supports the Exclusive Access " EN_DASH "All Registrants reservation type",
      "Supports the Write Exclusive " EN_DASH "All Registrants reservation type",
      "Supports the Exclusive Access " EN_DASH "Registrants Only reservation type",
      "Supports the Write Exclusive " EN_DASH "Registrants Only reservation type",
      "Supports the Exclusive Access reservation type", "Supports the Write Exclusive reservation type",
      "Supports the Persist Through Power Loss capability"}},
    {"DPC 0Eh", 28, 0x0E,
     {"Supports protection information transferred as the first 8 bytes of metadata",
      "Supports Protection Information Type 3", "Supports Protection Information Type 2"}},
    {"FLBAS without bit 4", 26, 0x0F, {}},
};

// Each case is one byte in an otherwise zero structure, so the rows found under the field come
// from that byte alone.
TEST(IdentifyNamespacePage, DescriptionRowsOfAField) {
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    IdentifyData data{};
    data[c.byte] = c.value;
    const InspectionRows rows = IdentifyNameSpacePrint(data);
    // The blank at the end makes the number match as a whole: "Byte 3 " cannot match "Byte 31 ",
    // nor can it match a range.
    const std::string caption = "Byte " + std::to_string(c.byte) + " ";
    // rfind with position 0 tests only the start of the caption, so the same words further along
    // do not count.
    const auto field = std::find_if(rows.begin(), rows.end(),
                                    [&](const InspectionRow& r) { return r.caption.rfind(caption, 0) == 0; });
    // Stops the test before the loop below steps on from a field that was not found.
    ASSERT_NE(field, rows.end());
    std::vector<std::string> described;
    // Collects the rows without a caption up to the next field, so an extra row fails the
    // comparison just as a missing one does.
    for (auto it = field + 1; it != rows.end() && it->caption.empty(); ++it) described.push_back(it->value);
    EXPECT_EQ(described, c.rows);
  }
}

// Calls the descriptor printer on its own. It puts its rows into the caller's list and gives only
// the three decoded ones; the raw row with the caption is not among them.
TEST(IdentifyNamespacePage, LbaFormatDescriptor) {
  InspectionRows rows;
  // Bytes 0 and 1 are the metadata size, byte 2 the exponent of the data size (9 for 512 bytes)
  // and byte 3 the relative performance, where 2 reads as good.
  const std::array<std::uint8_t, kLbaFormatSize> goodFormat = {0x00, 0x00, 0x09, 0x02};
  LBAFormatDetailPrint(goodFormat, rows);
  const InspectionRows expected = {{"", "Relative Performance (RP): Good performance"},
                                   {"", "LBA Data Size (LBADS): 2^9 "},
                                   {"", "Metadata Size (MS): 0x0000 "}};
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace vorlane::inspection
