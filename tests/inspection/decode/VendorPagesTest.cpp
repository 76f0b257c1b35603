// The vendor pages: erase counts, the C6h log page and the MP information half, from
// hand-made blocks.

#include <gtest/gtest.h>

#include <string>

#include "DecodeFixtures.h"
#include "inspection/decode/VendorPages.h"

namespace vorlane::inspection {
namespace {

using test::PutLe;
using test::PutText;

// Tests the functions that turn vendor blocks and the payload size into display text. The blocks
// are plain byte arrays filled by hand, so no drive is involved and the tests share no state. Each
// block printer takes its block alone, except the erase counts, which also take the number of
// blocks to show.
TEST(EraseCountPage, EntriesAndBlockCounts) {
  EraseCountTable table{};
  // The top bit is left out of a count: 0x8005 shows 5 and 0x8000 shows 0. 0xFFFF alone marks a
  // bad or absent block; 0xFFFE, one less, still shows 32766.
  const std::uint16_t entries[] = {5, 0x8005, 0x7FFF, 0xFFFF, 0, 0x8000, 0xFFFE};
  // Entries are two bytes wide, so entry i starts at byte 2 * i and entry 4095 at byte 8190.
  for (std::size_t i = 0; i < std::size(entries); ++i) PutLe(table, 2 * i, entries[i], 2);
  PutLe(table, 2 * 4095, 77, 2);  // the last entry of the table

  const InspectionRows first = EraseCountPrint(table, 7);
  const InspectionRows expected = {{"Block 0", "5"},     {"Block 1", "5"},
                                   {"Block 2", "32767"}, {"Block 3", "Marked Bad or no exist"},
                                   {"Block 4", "0"},     {"Block 5", "0"},
                                   {"Block 6", "32766"}};
  EXPECT_EQ(first, expected);

  struct Case {
    std::uint16_t count;
    std::size_t rows;
  };
  // The table holds 4096 entries: a larger count shows the blocks the table describes.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{4096, 4096}, Case{4097, 4096}, Case{0xFFFF, 4096}}) {
    SCOPED_TRACE(c.count);
    const InspectionRows rows = EraseCountPrint(table, c.count);
    ASSERT_EQ(rows.size(), c.rows);
    // A capped count must end on the same last block as an exact one, which shows that the cap
    // neither drops nor adds a row.
    if (c.rows == 4096) {
      EXPECT_EQ(rows.back(), (InspectionRow{"Block 4095", "77"}));
    }
  }
}

// Gives each of the ten counters a different value, so a counter read from a neighbour's offset
// shows up in the expected rows. The counters are eight bytes wide and little endian, and lie in
// five separate groups.
VendorLogC6 C6Fixture() {
  VendorLogC6 page{};
  // Written byte by byte instead of through PutLe, so the byte order is pinned by this literal:
  // 34h 12h has to read as 0x1234.
  const std::uint8_t reallocated[8] = {0x34, 0x12, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(reallocated), std::end(reallocated), page.begin() + 0x008);
  PutLe(page, 0x060, 0x00000001'2A05F200ULL, 8);
  PutLe(page, 0x068, 0x00000002'540BE400ULL, 8);
  PutLe(page, 0x0F0, 0x1122334455667788ULL, 8);
  PutLe(page, 0x0F8, 0x00000000'0000FFFFULL, 8);
  PutLe(page, 0x170, 12, 8);
  PutLe(page, 0x178, 31, 8);
  PutLe(page, 0x180, 3, 8);
  // The two WAI values stay separate hex rows: 2 and 45 show as ...02 and ...2D and are not joined
  // into one decimal number.
  PutLe(page, 0x250, 2, 8);
  PutLe(page, 0x258, 45, 8);
  page[0x000] = 0xEE;  // bytes outside the counters are never shown
  page[0x3FF] = 0xEE;
  return page;
}

TEST(C6Page, TenCounters) {
  const InspectionRows expected = {
      {"Reallocated Sector Count", "0x00000000 00001234"},
      {"Total Host Write Sector Count", "0x00000001 2A05F200"},
      {"Total Host Read Sector Count", "0x00000002 540BE400"},
      {"Total TLC Write Sector Count", "0x11223344 55667788"},
      {"Total SLC Write Sector Count", "0x00000000 0000FFFF"},
      {"Average Erase Count", "0x00000000 0000000C"},
      {"Max Erase Count", "0x00000000 0000001F"},
      {"Min Erase Count", "0x00000000 00000003"},
      {"WAI Integer", "0x00000000 00000002"},
      {"WAI Decimal", "0x00000000 0000002D"},
  };
  EXPECT_EQ(C6PageDataPrint(C6Fixture()), expected);
}

MPInfoHalf MPInfoFixture() {
  MPInfoHalf half{};
  half[0x010] = 2;
  half[0x011] = 0xA1;
  half[0x012] = 0;
  PutText(half, 0x0C0, "TLC 256Gb 4-plane part X4", 72, '\0');
  PutText(half, 0x300, "MPISP_Q1027A01", 16, '\0');
  PutText(half, 0x310, "BOOT_A1_0102", 16, '\0');
  PutText(half, 0x320, "BOOT_A2_0102", 16, '\0');
  PutText(half, 0x330, "OMBRIVA_V1.2.3.4", 16, '\0');  // all sixteen characters, no terminator
  // Starts right behind the full field before it, so a reader that ignored the sixteen-character
  // width would run this text on to the DLL version.
  PutText(half, 0x340, "Vorlane R0411A", 16, '\0');
  // Each byte is seven times its index, cut to eight bits. The pattern repeats every 256 bytes,
  // which is why both dumps begin with the same sixteen values.
  for (std::size_t i = 0; i < 1024; ++i) half[0x400 + i] = static_cast<std::uint8_t>(i * 7);
  return half;
}

TEST(MPInfoPage, RowsOfTheHalf) {
  const InspectionRows rows = MPInfoDataPrint(MPInfoFixture());
  // Nine single rows, then two dumps of 512 bytes at sixteen bytes a row: 9 + 32 + 32 = 73.
  ASSERT_EQ(rows.size(), 9u + 32 + 32);
  const InspectionRows head = {
      {"Keep RDT Result(Vorlane R0312A start support)", "Yes"},
      {"Chip Version(Vorlane R0409A start support)", "A1"},
      {"Check B1x Mixed(Vorlane R0411A start support)", "No"},
      {"Flash Part Name", "TLC 256Gb 4-plane part X4"},
      {"MPISP Version", "MPISP_Q1027A01"},
      {"BootISP A1 Version", "BOOT_A1_0102"},
      {"BootISP A2 Version", "BOOT_A2_0102"},
      {"Ombrivane DLL Version", "OMBRIVA_V1.2.3.4"},
      {"Vorlane Version", "Vorlane R0411A"},
      {"Driving Setting Table", "0x000: 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69"},
  };
  EXPECT_EQ(InspectionRows(rows.begin(), rows.begin() + 10), head);
  // The last row of the first dump holds bytes 5F0h-5FFh of the half (i = 1F0h-1FFh).
  EXPECT_EQ(rows[9 + 31], (InspectionRow{"", "0x1F0: 90 97 9E A5 AC B3 BA C1 C8 CF D6 DD E4 EB F2 F9"}));
  // The offset counts from the start of each dump, not of the half, so it begins at 0x000 again
  // here. The caption stands on a dump's first row, and its last row has none.
  EXPECT_EQ(rows[9 + 32], (InspectionRow{"Flash Database", "0x000: 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69"}));
  EXPECT_EQ(rows.back().caption, "");
  EXPECT_EQ(rows.back().value.substr(0, 7), "0x1F0: ");
}

TEST(MPInfoPage, FlagsAndChipVersion) {
  MPInfoHalf half{};
  // A zeroed half still gives its rows: the chip version shows as "00", while a text field that
  // starts with a zero byte shows as empty.
  const InspectionRows zero = MPInfoDataPrint(half);
  EXPECT_EQ(zero[0].value, "No");
  EXPECT_EQ(zero[1].value, "00");
  EXPECT_EQ(zero[2].value, "No");
  EXPECT_EQ(zero[3].value, "");
  // The top bit alone counts as set, so the flag is tested for being nonzero and not for being 1.
  half[0x012] = 0x80;
  EXPECT_EQ(MPInfoDataPrint(half)[2].value, "Yes");
}

TEST(PayloadSize, Texts) {
  // The hex digits carry no leading zeros, yet a value of 0 still shows one digit.
  EXPECT_EQ(PayloadSizeDebugLine(0x20), "[Vorlane]:DataMaxPayloadSize = 0x20");
  EXPECT_EQ(PayloadSizeLabel(0x1), "MPS: 0x1");
  EXPECT_EQ(PayloadSizeLabel(0x0), "MPS: 0x0");
}

}  // namespace
}  // namespace vorlane::inspection
