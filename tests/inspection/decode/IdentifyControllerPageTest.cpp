// The Identify Controller page against a hand-made structure of a real drive: every row
// in order, then the bit texts and power states case by case.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "DecodeFixtures.h"
#include "inspection/decode/IdentifyControllerPage.h"

namespace vorlane::inspection {
namespace {

using test::IdentifyControllerFixture;

// Rows of the page for the fixture, up to the power states.
const InspectionRows kFixtureFieldRows = {
    {"Byte 1-0 PCI Vendor ID(VID)", "0x1D5A"},
    {"Byte 3-2 PCI Subsystem Vendor ID(SSVID)", "0x1D5A"},
    {"Byte 23-4 Serial Number(SN)", "VL2024A0001234567890"},
    {"Byte 63-24 Model Name(MN)", "Vorlane VX5150QE 512GB                  "},
    {"Byte 71-64 Firmware Revision(FR)", "Q1027A01"},
    {"Byte 72 Recommended Arbitration Burst(RAB)", "0x02"},
    {"Byte 75-73 IEEE OUI Identifier(IEEE)", "0x00 0x1D 0x5A"},
    {"Byte 76 Multi-Path I/O and Namespace Sharing Capabilities(CMIC)", "0x00"},
    {"Byte 77 Maximum Data Transfer Size(MDTS)", "0x05"},
    {"Byte 79-78 Controller ID(CNTLID)", "0x0001"},
    {"Byte 83-80 Version(VER)", "0x00010300"},
    {"Byte 87-84 RTD3 Resume Latency(RTD3R)", "0x0007A120"},
    {"Byte 91-88 RTD3 Entry Latency(RTD3E)", "0x001E8480"},
    {"Byte 95-92 Optional Asynchronous Events Supported(OAES)", "0x00000300"},
    {"", "Supports sending Firmware Activation Notices"},
    {"", "Supports sending Namespace Attribute Notices and associated Changed Namespace List log page"},
    {"Byte 99-96 Controller Attributes(CTRATT)", "0x00000002"},
    {"", "Supports controller may temporarily exceed the power of a non-operational power state for executing "
         "controller initiated background operations in a non-operational power state"},
    {"Byte 127-112 FRU Globally Unique Identifier (FGUID)", "0x1F1E1D1C 1B1A1918 17161514 13121110"},
    {"Byte 257-256 Optional Admin Command Support(OACS)", "0x0017"},
    {"", "Supports Device Self-test command"},
    {"", "Supports Firmware Commit and Firmware Image Download commands"},
    {"", "Supports Format NVM command"},
    {"", "Supports Security Send and Security Receive commands"},
    {"Byte 258 Abort Command Limit(ACL)", "0x03"},
    {"Byte 259 Asynchronous Event Request Limit(AERL)", "0x07"},
    {"Byte 260 Firmware Updates(FRMW)", "0x14"},
    {"", "Supports firmware activation without a reset"},
    {"", "Controller supports 0x2 firmware slots"},
    {"", "First firmware slot (slot 1) is read/write"},
    {"Byte 261 Log Page Attributes(LPA)", "0x0E"},
    {"", "Supports Telemetry Host-Initiated and Telemetry Controller-Initiated log page"},
    {"", "Supports extended data for Get Log Page"},
    {"", "Supports Command Effects log page"},
    {"Byte 262 Error Log Page Entries(ELPE)", "0x3F"},
    {"Byte 263 Number of Power States Support(NPSS)", "0x04"},
    {"Byte 264 Admin Vendor Specific Command Configuration(AVSCC)", "0x01"},
    {"", "All Admin Vendor Specific Commands use NVMe Standard Format"},
    {"Byte 265 Autonomous Power State Transition Attributes(APSTA)", "0x01"},
    {"", "Supports autonomous power state transitions"},
    {"Byte 267-266 Warning Composite Temperature Threshold(WCTEMP)", "0x0158"},
    {"Byte 269-268 Critical Composite Temperature Threshold(CCTEMP)", "0x0160"},
    {"Byte 271-270 Maximum Time for Firmware Activation(MTFA)", "0x0064"},
    {"Byte 275-272 Host Memory Buffer Preferred Size(HMPRE)", "0x00002000"},
    {"Byte 279-276 Host Memory Buffer Minimum Size(HMMIN)", "0x00000800"},
    {"Byte 295-280 Total NVM Capacity(TNVMCAP)", "0x00000000 00000000 00000077 3C256000"},
    {"Byte 311-296 Unallocated NVM Capacity(UNVMCAP)", "0x00000000 00000000 00000000 00000000"},
    {"Byte 315-312 Replay Protected Memory Block Support(RPMBS)", "0x00000000"},
    {"Byte 317-316 Extended Device Self-test Time (EDSTT)", "0x001E"},
    {"Byte 321-320 Keep Alive Support(KAS)", "0x0000"},
    {"Byte 323-322 Host Controlled Thermal Management Attributes (HCTMA)", "0x0001"},
    {"", "Supports host controlled thermal management"},
    {"Byte 325-324 Minimum Thermal Management Temperature (MNTMT)", "0x0111"},
    {"Byte 327-326 Maximum Thermal Management Temperature (MXTMT)", "0x0157"},
    {"Byte 331-328 Sanitize Capabilities (SANICAP)", "0x00000002"},
    {"", "Supports Block Erase sanitize operation"},
    {"Byte 512 Submission Queue Entry Size (SQES)", "0x66"},
    {"", "Max Submission Queue entry size = 0x6 when using NVM Command Set"},
    {"", "Required Submission Queue entry size = 0x6 when using NVM Command Set"},
    {"Byte 513 Completion Queue Entry Size(CQES)", "0x44"},
    {"", "Max Completion Queue entry size = 0x4 when using NVM Command Set"},
    {"", "Required Completion Queue entry size = 0x4 when using NVM Command Set"},
    {"Byte 515-514 Maximum Outstanding Commands(MAXCMD)", "0x0100"},
    {"Byte 519-516 Number of Namespaces(NN)", "0x00000001"},
    {"Byte 521-520 Optional NVM Command Support(ONCS)", "0x005F"},
    {"", "Supports Timestamp feature"},
    {"", "Supports Save/Select field in Set Feature/Get Feature command"},
    {"", "Supports Write Zeroes command"},
    {"", "Supports Dataset Management command"},
    {"", "Supports Write Uncorrectable command"},
    {"", "Supports Compare command"},
    {"Byte 523-522 Fused Operation Support(FUSES)", "0x0000"},
    {"Byte 524 Format NVM Attributes(FNA)", "0x04"},
    {"", "Cryptographic erase is supported"},
    {"Byte 525 Volatile Write Cache(VWC)", "0x01"},
    {"", "A volatile write cache is present."},
    {"Byte 527-526 Atomic Write Unit Normal(AWUN)", "0x00FF"},
    {"Byte 529-528 Atomic Write Unit Power Fail(AWUPF)", "0x0000"},
    {"Byte 530 NVM Vendor Command Configuration(NVSCC)", "0x01"},
    {"", "All NVM Vendor Commands use the format defined in spec."},
    {"Byte 533-532 Atomic Compare & Write Unit(ACWU)", "0x0000"},
    {"Byte 539-536 SGL Support(SGLS)", "0x00000000"},
    {"Byte 1023-768 NVM Subsystem NVMe Qualified Name(SUBNQN)",
     "nqn.2024-01.com.vorlane:nvm-subsystem-sn-VL2024A0001234567890"},
};

// The fifteen rows of a power state descriptor: raw row, then the fourteen decoded ones.
struct PowerStateCase {
  // Index of the state in the page's table of 32. It places the block on the page, because every
  // state takes fifteen rows, and it labels the failure trace.
  std::size_t n;
  // The raw row's value ends in a blank, which is part of the expected text. The decoded rows run
  // from the top of the descriptor down to the maximum power. The list must hold exactly fifteen
  // entries, since it is compared with a slice of that length.
  InspectionRows rows;
};
// State 0 leaves the scale bits clear, which reads as "Not reported" for the active and idle
// scales but as 0.01W for the maximum power. In state 3, byte 22 is 82h: the top two bits give 2
// (0.01W) and the low three give Workload #2. Byte 18 is 40h, so its top two bits give 1
// (0.0001W). State 4 covers values without a meaning of their own: C5h gives scale 3 and workload
// 5, both printed as Reserved. Its latency bytes E4h stay whole in the raw row but decode to 04h,
// as only bits 4:0 count.
const PowerStateCase kPowerStateCases[] = {
    {0,
     {{"Byte 2079-2048 Power State 0 Descriptor(PSD0)",
       "0x00000000 00000000 00000000 00000000 00000000 00000000 00000000 000009C4 "},
      {"", "Active Power Scale (APS): Not reported"},
      {"", "Active Power Workload(APW): No Workload"},
      {"", "Active Power (ACTP): 0x0000"},
      {"", "Idle Power Scale (IPS): Not reported"},
      {"", "Idle Power (IDLP): 0x0000"},
      {"", "Relative Write Latency (RWL): 0x00"},
      {"", "Relative Write Throughput (RWT): 0x00"},
      {"", "Relative Read Latency (RRL): 0x00"},
      {"", "Relative Read Throughput (RRT): 0x00"},
      {"", "Exit Latency (EXLAT): 0x00000000"},
      {"", "Entry Latency (ENLAT): 0x00000000"},
      {"", "Controller process I/O commands in this power state"},
      {"", "The scale of the Maximum Power field is in 0.01W"},
      {"", "Maximum Power (MP): 0x09C4"}}},
    {3,
     {{"Byte 2175-2144 Power State 3 Descriptor(PSD3)",
       "0x00000000 00000000 00820064 00400032 03030303 00000BB8 000007D0 03000BB8 "},
      {"", "Active Power Scale (APS): 0.01W"},
      {"", "Active Power Workload(APW): Workload #2"},
      {"", "Active Power (ACTP): 0x0064"},
      {"", "Idle Power Scale (IPS): 0.0001W"},
      {"", "Idle Power (IDLP): 0x0032"},
      {"", "Relative Write Latency (RWL): 0x03"},
      {"", "Relative Write Throughput (RWT): 0x03"},
      {"", "Relative Read Latency (RRL): 0x03"},
      {"", "Relative Read Throughput (RRT): 0x03"},
      {"", "Exit Latency (EXLAT): 0x00000BB8"},
      {"", "Entry Latency (ENLAT): 0x000007D0"},
      {"", "Controller does not process I/O commands in this power state"},
      {"", "The scale of the Maximum Power field is in 0.0001W"},
      {"", "Maximum Power (MP): 0x0BB8"}}},
    {4,
     {{"Byte 2207-2176 Power State 4 Descriptor(PSD4)",
       "0x00000000 00000000 00C50000 00C00000 E4E4E4E4 0000EA60 00001388 03000032 "},
      {"", "Active Power Scale (APS): Reserved"},
      {"", "Active Power Workload(APW): Reserved"},
      {"", "Active Power (ACTP): 0x0000"},
      {"", "Idle Power Scale (IPS): Reserved"},
      {"", "Idle Power (IDLP): 0x0000"},
      {"", "Relative Write Latency (RWL): 0x04"},
      {"", "Relative Write Throughput (RWT): 0x04"},
      {"", "Relative Read Latency (RRL): 0x04"},
      {"", "Relative Read Throughput (RRT): 0x04"},
      {"", "Exit Latency (EXLAT): 0x0000EA60"},
      {"", "Entry Latency (ENLAT): 0x00001388"},
      {"", "Controller does not process I/O commands in this power state"},
      {"", "The scale of the Maximum Power field is in 0.0001W"},
      {"", "Maximum Power (MP): 0x0032"}}},
};

// Copies `count` rows starting at `from`, so that a mismatch is reported as a comparison of two
// row lists. There is no range check: from + count must not pass the end of the rows, which the
// caller ensures by asserting the total size first.
InspectionRows Slice(const InspectionRows& rows, std::size_t from, std::size_t count) {
  // Iterator offsets are signed, so the unsigned positions are converted explicitly.
  return InspectionRows(rows.begin() + static_cast<std::ptrdiff_t>(from),
                        rows.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Works from the outside in: first the total number of rows, then the field rows as one block,
// then three chosen power states, and last the end of the table. The size check has to be an
// ASSERT, because the slices and the index from the end below rely on that many rows being there.
TEST(IdentifyControllerPage, EveryRowOfARealStructure) {
  const InspectionRows rows = IdentifyControllerPrint(IdentifyControllerFixture());
  // 53 fields, 5 sub-field rows, 5 guarded pairs, 20 bits set, 32 x 15 power state rows.
  ASSERT_EQ(rows.size(), 53u + 5 + 5 + 20 + 32 * 15);
  // Caption and value are both compared, blanks included. The 22 characters of the model name are
  // therefore expected with the 18 blanks that fill its 40 bytes, while the subsystem name ends at
  // its first zero byte.
  EXPECT_EQ(Slice(rows, 0, kFixtureFieldRows.size()), kFixtureFieldRows);
  // This is 83 for the fixture: 53 field rows and 30 description rows. It moves with the data,
  // because a set capability bit adds a row; with an all-zero structure the power states would
  // begin at 63.
  const std::size_t powerStatesAt = kFixtureFieldRows.size();
  for (const PowerStateCase& c : kPowerStateCases) {
    SCOPED_TRACE(c.n);
    // State 3 begins at row 83 + 45 = 128 and state 4 at row 143. The raw row's caption holds the
    // state number and byte range, so a shifted block shows up at once.
    EXPECT_EQ(Slice(rows, powerStatesAt + 15 * c.n, 15), c.rows);
  }
  // The fixture's NPSS of 4 names only states 0 to 4, yet the page goes on to state 31. Its
  // descriptor is zero here, and maximum power is the last row of a block.
  EXPECT_EQ(rows.back().value, "Maximum Power (MP): 0x0000");
  // The first row of the last block. The table starts at byte 2048 and a descriptor takes 32
  // bytes, so state 31 covers 2048 + 32 * 31 = 3040 up to 3071.
  EXPECT_EQ(rows[rows.size() - 15].caption, "Byte 3071-3040 Power State 31 Descriptor(PSD31)");
}

// Shows which rows depend on the data and which do not: with nothing set, every field and power
// state row remains, and the rows of single capability bits disappear.
TEST(IdentifyControllerPage, AllZeroStructure) {
  const InspectionRows rows = IdentifyControllerPrint(IdentifyData{});
  // The 563 rows of the fixture less its 20 rows for set bits. The ten description rows that stay
  // are the five sub-field rows, of the queue entry sizes and the slot count, and one row from
  // each of the five guarded pairs.
  ASSERT_EQ(rows.size(), 543u);
  // Counts rows whose whole value equals the text, wherever they stand on the page. An expected
  // count of 1 thus also shows that a sentence is not repeated under another field.
  auto count = [&rows](const std::string& value) {
    return std::count_if(rows.begin(), rows.end(), [&](const InspectionRow& r) { return r.value == value; });
  };
  // A guarded pair prints one of two sentences depending on its bit, so a clear bit still gives a
  // row. This is the sentence for bit 4 of FRMW being clear.
  EXPECT_EQ(count("Controller requires a reset for firmware to be activated"), 1);
  // The slot count is printed as read from bits 3:1, and zero is neither hidden nor raised to one.
  EXPECT_EQ(count("Controller supports 0x0 firmware slots"), 1);
  // Here the clear bit is the permissive case: only a set bit 0 makes slot 1 read only.
  EXPECT_EQ(count("First firmware slot (slot 1) is read/write"), 1);
  EXPECT_EQ(count("Does not support extended data for Get Log Page"), 1);
  EXPECT_EQ(count("All Admin Vendor Specific Commands use Vendor Specific Format"), 1);
  EXPECT_EQ(count("The format of all NVM Vendor Commands are vendor specific"), 1);
  // From here on the sentences belong to the power state blocks, so each is expected once per
  // descriptor, 32 times in all.
  EXPECT_EQ(count("Active Power Scale (APS): Not reported"), 32);
  EXPECT_EQ(count("Active Power Workload(APW): No Workload"), 32);
  EXPECT_EQ(count("Controller process I/O commands in this power state"), 32);
  EXPECT_EQ(count("The scale of the Maximum Power field is in 0.01W"), 32);
  // The text ends at its first zero byte, here the very first one. The row is kept with an empty
  // value instead of being dropped, which keeps the positions of the later rows.
  EXPECT_EQ(rows[2], (InspectionRow{"Byte 23-4 Serial Number(SN)", ""}));
  // Position 15 holds only while OAES and CTRATT have no description rows. In the fixture they add
  // three, which puts the same field at 18.
  EXPECT_EQ(rows[15].value, "0x00000000 00000000 00000000 00000000");  // FGUID
  for (const InspectionRow& row : rows) {
    // Applies to description rows as well, whose empty caption passes trivially. A new field
    // caption longer than 79 characters fails here.
    EXPECT_LE(row.caption.size(), 79u);
    // Picks the numeric field rows. Text fields are empty in this structure, and description rows
    // are left out by their empty caption.
    if (!row.caption.empty() && row.value.rfind("0x", 0) == 0) {
      // Once the prefix, zeros and group blanks are allowed for, no other character may remain. A
      // nonzero digit would mean that a field shows something other than its own bytes; the
      // caption then names the field.
      EXPECT_EQ(row.value.find_first_not_of("0x "), std::string::npos) << row.caption;
    }
  }
}

// A byte of a capability field and the description rows it gives under its field row.
struct BitCase {
  const char* name;
  // Offset within the whole structure, not within the field. For a wider field it selects one
  // byte, the lowest bits first: 256 is bits 7:0 of OACS, and bits 15:8 stay clear.
  std::size_t byte;
  std::uint8_t value;
  // The full caption of the field row, compared exactly, so it must change together with the
  // page's text.
  const char* field;
  // The complete list in page order, which runs from the highest bit down. An empty list states
  // that the field gives no description at all.
  std::vector<std::string> rows;
};
// FRMW packs three things into one byte. 17h is 0001 0111b: bit 4 set means no reset, bits 3:1
// give 3 slots, and bit 0 makes slot 1 read only. 0Eh has bits 3:1 all set and the others clear,
// hence 7 slots, reset required and read/write. LPA 01h still gives two rows, because the extended
// data sentence is printed for a clear bit too. The OAES bits with a description lie in byte 93,
// so FFh in byte 92 adds nothing.
const BitCase kBitCases[] = {
    {"FRMW 17h", 260, 0x17, "Byte 260 Firmware Updates(FRMW)",
     {"Supports firmware activation without a reset", "Controller supports 0x3 firmware slots",
      "First firmware slot (slot 1) is read only"}},
    {"FRMW 0Eh: seven slots", 260, 0x0E, "Byte 260 Firmware Updates(FRMW)",
     {"Controller requires a reset for firmware to be activated", "Controller supports 0x7 firmware slots",
      "First firmware slot (slot 1) is read/write"}},
    {"SQES 66h", 512, 0x66, "Byte 512 Submission Queue Entry Size (SQES)",
     {"Max Submission Queue entry size = 0x6 when using NVM Command Set",
      "Required Submission Queue entry size = 0x6 when using NVM Command Set"}},
    {"OACS all bits", 256, 0xFF, "Byte 257-256 Optional Admin Command Support(OACS)",
     {"Supports Doorbell Buffer Config commands", "Supports NVMe-MI Send and NVMe-MI Receive commands",
      "Controller supports Directives", "Supports Device Self-test command",
      "Supports Namespace Management and Namespace Attachment commands",
      "Supports Firmware Commit and Firmware Image Download commands", "Supports Format NVM command",
      "Supports Security Send and Security Receive commands"}},
    {"LPA bit 0 only", 261, 0x01, "Byte 261 Log Page Attributes(LPA)",
     {"Does not support extended data for Get Log Page",
      "Supports SMART/Health information log page on per namespace basis"}},
    {"CTRATT bit 0", 96, 0x01, "Byte 99-96 Controller Attributes(CTRATT)", {"Supports 128-bit Host Identifier."}},
    {"SANICAP all", 328, 0x07, "Byte 331-328 Sanitize Capabilities (SANICAP)",
     {"Supports Overwrite sanitize operation", "Supports Block Erase sanitize operation",
      "Supports Crypto Erase sanitize operation"}},
    {"FUSES bit 0", 522, 0x01, "Byte 523-522 Fused Operation Support(FUSES)",
     {"Supports Compare and Write fused operation"}},
    {"FNA bits 1 and 0", 524, 0x03, "Byte 524 Format NVM Attributes(FNA)",
     {"Cryptographic erase and user data erase will apply to all namespaces",
      "Format operation applies to all namespaces"}},
    {"ONCS bit 5 alone", 520, 0x20, "Byte 521-520 Optional NVM Command Support(ONCS)", {"Supports reservations"}},
    {"OAES bits of byte 92 are not described", 92, 0xFF, "Byte 95-92 Optional Asynchronous Events Supported(OAES)",
     {}},
    {"APSTA clear", 265, 0x00, "Byte 265 Autonomous Power State Transition Attributes(APSTA)", {}},
};

// Sets one byte, finds the row of its field by caption and compares the description rows that
// follow. Finding the field by caption keeps the cases independent of row positions.
TEST(IdentifyControllerPage, DescriptionRowsOfAField) {
  for (const BitCase& c : kBitCases) {
    SCOPED_TRACE(c.name);
    // A new zero structure for each case, so no bit of an earlier case can add rows.
    IdentifyData data{};
    data[c.byte] = c.value;
    const InspectionRows rows = IdentifyControllerPrint(data);
    const auto field = std::find_if(rows.begin(), rows.end(), [&](const InspectionRow& r) { return r.caption == c.field; });
    // Needed before field + 1 is formed below. Being an ASSERT, it ends the whole test, so the
    // cases after a missing caption do not run.
    ASSERT_NE(field, rows.end());
    std::vector<std::string> described;
    // A description row has an empty caption, so the field's rows end at the next row that has
    // one. The end check covers a field with no captioned row after it.
    for (auto it = field + 1; it != rows.end() && it->caption.empty(); ++it) described.push_back(it->value);
    EXPECT_EQ(described, c.rows);
  }
}

// Text fields are bounded by their width, not by a zero byte. Both texts here fill their field to
// the last byte.
TEST(IdentifyControllerPage, FullTextFieldsHaveNoTerminator) {
  IdentifyData data{};
  // The text is exactly as long as the field, so no padding is written and byte 1023 holds a
  // character.
  test::PutText(data, 768, std::string(256, 'q'), 256);
  test::PutText(data, 64, "ABCDEFGH", 8);
  // With a zero here, reading past the eight characters would stop at once and still give the
  // right text; a nonzero byte makes such an overrun visible.
  data[72] = 0x7F;  // the byte after the firmware revision is not part of it
  const InspectionRows rows = IdentifyControllerPrint(data);
  // The firmware revision is the fifth field, and none of the four before it has description rows.
  EXPECT_EQ(rows[4].value, "ABCDEFGH");
  // The last field row before the power states.
  ASSERT_EQ(rows[62].caption, "Byte 1023-768 NVM Subsystem NVMe Qualified Name(SUBNQN)");
  // All 256 characters are expected, so none may be given up for a terminator.
  EXPECT_EQ(rows[62].value, std::string(256, 'q'));
}

// Calls the raw formatter directly, without a page around it.
TEST(IdentifyControllerPage, RawPowerStateText) {
  std::array<std::uint8_t, kPowerStateSize> d{};
  // Each byte holds its own offset, so the printed text shows directly where every byte went.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i);
  // The descriptor is read as little-endian 32-bit groups and printed from the last group to the
  // first. Bytes 28 to 31 thus come first, as 1F1E1D1C, and bytes 0 to 3 last, as 03020100.
  const std::string raw = PowerStateRawValuePrint(d);
  EXPECT_EQ(raw, "0x1F1E1D1C 1B1A1918 17161514 13121110 0F0E0D0C 0B0A0908 07060504 03020100 ");
  // Two characters for the prefix and eight groups of eight digits with a blank after each: 2 + 8
  // * 9 = 74. The blank after the last group counts.
  EXPECT_EQ(raw.size(), 74u);
}

}  // namespace
}  // namespace vorlane::inspection
