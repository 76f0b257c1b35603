/*
 * Builds RDT report buffers byte by byte and checks what the decode functions make of them:
 * signature and status, summary texts, the settings echo, the bad list, the firmware version,
 * sorting and the report store. Put lays an Entry into the 32-byte slot of the bad list that the
 * decoders later read, and StoreLe16 writes the two-byte fields at their raw offsets. Decoding the
 * whole list trusts the count stored at byte 32, so a test sets it before calling DecodeRDTBadList
 * or RDTBadCountPerDie. Single-entry decoding and sorting take an index or a count as an argument
 * instead.
 */
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "production/rdt/RDTDecode.h"
#include "platform/ByteOrder.h"

namespace vorlane::production {
namespace {

using platform::StoreLe16;

// Reports are large: each test builds one on the heap.
std::unique_ptr<RDTReport> NewReport() { return std::make_unique<RDTReport>(); }

// A view into the report, not a copy: stores through it change the report, which must outlive it.
std::span<std::uint8_t> Bytes(RDTReport& r) { return {r.data(), r.size()}; }

// Every member defaults to zero, so a test names just the fields it cares about. Channel, Ce, Lun
// and Plane are packed two to a byte by Put and must stay within 0 to 15.
struct Entry {
  std::uint8_t Loop = 0, FailType = 0, Mode = 0, Channel = 0, Ce = 0, Lun = 0, Plane = 0, Ecc = 0;
  std::uint16_t Block = 0, Page = 0;
  std::uint8_t Temperature = 0, TimeOut = 0;
  std::uint8_t Tail = 0;  // byte 16, which a sort leaves in place
};

// Writes bytes 0 to 10, 15 and 16 of slot i; the other bytes of the slot keep their old content.
// The index is not checked, so i must be below kRDTMaxBadEntries.
void Put(RDTReport& r, std::size_t i, const Entry& e) {
  const std::size_t at = kRDTBadListOffset + 32 * i;
  r[at + 0] = e.Loop;
  r[at + 1] = e.FailType;
  r[at + 2] = e.Mode;
  // The channel takes the high nibble and the chip enable the low one: channel 3 with Ce 1 gives
  // 0x31. A Ce above 15 would spill into the channel.
  r[at + 3] = static_cast<std::uint8_t>(e.Channel << 4 | e.Ce);
  r[at + 4] = static_cast<std::uint8_t>(e.Lun << 4 | e.Plane);
  r[at + 5] = e.Ecc;
  StoreLe16(Bytes(r), at + 6, e.Block);
  StoreLe16(Bytes(r), at + 8, e.Page);
  r[at + 10] = e.Temperature;
  r[at + 15] = e.TimeOut;
  r[at + 16] = e.Tail;
}

TEST(RDTTestsTest, SignatureFinishedPassed) {
  auto r = NewReport();
  EXPECT_FALSE(HasRDTSignature(*r));
  // Four bytes leave out the string's terminating zero, so byte 4 of the report is not touched.
  std::memcpy(r->data(), "RDT@", 4);
  EXPECT_TRUE(HasRDTSignature(*r));
  std::memcpy(r->data(), "RDT#", 4);
  EXPECT_FALSE(HasRDTSignature(*r));
  struct Case {
    std::uint8_t Byte8;
    bool Finished;
  };
  // Exactly 1 means finished; any other value, even 0xFF, does not.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{0xFF, false}}) {
    (*r)[8] = c.Byte8;
    // The cast prints the byte as a number; streamed as it is, it would appear as a character.
    EXPECT_EQ(IsRDTFinished(*r), c.Finished) << int(c.Byte8);
  }
  // Byte 8 still holds 0xFF from the loop: passing depends on the fail bits, not on the finished
  // flag.
  EXPECT_TRUE(IsRDTPassed(*r));
  (*r)[11] = 0x40;
  EXPECT_FALSE(IsRDTPassed(*r));
  // The fail bits are a little-endian word at bytes 10 and 11, so 0x40 in byte 11 reads as 0x4000.
  EXPECT_EQ(RDTFailBits(*r), 0x4000);
}

TEST(RDTFailTextTest, BitsInTheirOrder) {
  struct Case {
    std::uint16_t Bits;
    std::string Text;
  };
  // The texts do not follow the bit numbers: VDT Error is bit 15 but comes second, ahead of the
  // threshold texts. In 0x4008 bit 14 gives the temperature text and bit 3 gives nothing.
  const Case cases[] = {
      {0x0000, "RDT Pass"},
      {0x0012, "RDT Fail:Flash TimeOut,Total Fail Count Over TH"},
      {0x8000, "RDT Fail:VDT Error"},
      {0xC0F2,
       "RDT Fail:Flash TimeOut,VDT Error,Total Fail Count Over TH,Erase Fail Count Over TH,Program Fail Count Over "
       "TH,Read Fail Count Over TH,Temperature Over TH"},
      {0x0001, "RDT Fail:"},  // a bit without a name adds nothing
      {0x0101, "RDT Fail:"},
      {0x4008, "RDT Fail:Temperature Over TH"},
  };
  for (const Case& c : cases) EXPECT_EQ(RDTFailText(c.Bits), c.Text) << c.Bits;
}

TEST(RDTCheckErrorTest, ReasonTexts) {
  // A code without a text of its own is shown as two upper-case hex digits, so an unexpected value
  // can still be read from the message.
  const std::pair<std::uint8_t, std::string> cases[] = {
      {0, "(0x00) : Unknown Fail"},
      {1, "Seed Table Error"},
      {2, "Cannot Find RDT Block"},
      {3, "Read RDT Result Vendor Command Fail"},
      {4, "Read Ram Fail in Step1"},
      {7, "Read Ram Fail in Step4"},
      {8, "(0x08) : Unknown Fail"},
      {0xAB, "(0xAB) : Unknown Fail"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(DescribeCheckRDTReportError(code), text);
}

TEST(RDTSummaryTest, FieldsAsTexts) {
  auto r = NewReport();
  auto b = Bytes(*r);
  (*r)[9] = 7;
  StoreLe16(b, 10, 0x0012);
  StoreLe16(b, 12, 2);
  // The word at 12 gives the hours and the one at 14 the seconds below them: 125 splits into 2
  // minutes 5 seconds, so the run time reads 2:02:05.
  StoreLe16(b, 14, 125);
  StoreLe16(b, 32, 3);
  StoreLe16(b, 34, 1);
  // The largest 16-bit value shows that the counters are read as unsigned.
  StoreLe16(b, 36, 65535);
  StoreLe16(b, 38, 0);
  const RDTSummary s = DecodeRDTSummary(*r);
  EXPECT_FALSE(s.Passed);
  EXPECT_EQ(s.Result, "RDT Fail:Flash TimeOut,Total Fail Count Over TH");
  EXPECT_EQ(s.ErrorCode, "0x0012");
  EXPECT_EQ(s.RunTime, "2:02:05");
  // A one-digit temperature is padded with a blank to two places.
  EXPECT_EQ(s.MaxTemperature, " 7'C");
  EXPECT_EQ(s.TotalFail, "3");
  EXPECT_EQ(s.EraseFail, "1");
  EXPECT_EQ(s.ProgramFail, "65535");
  EXPECT_EQ(s.ReadFail, "0");
}

TEST(RDTSettingEchoTest, RowsInOrder) {
  auto r = NewReport();
  auto b = Bytes(*r);
  (*r)[656] = 3;
  (*r)[657] = 0x85;  // erase, read, write all then read
  (*r)[660] = 1;
  (*r)[661] = 40;
  (*r)[662] = 90;
  (*r)[663] = 0;
  // A threshold of zero turns its row into "Don't Care". The words at 664, 666, 668 and 670 are
  // the total, erase, program and read limits.
  StoreLe16(b, 664, 0);
  StoreLe16(b, 666, 12);
  StoreLe16(b, 668, 300);
  StoreLe16(b, 670, 1);
  (*r)[688] = 9;
  // 0x85 has bits 0, 2 and 7 set: erase and read enabled, bit 1 for program clear, and bit 7
  // choosing the write-all test mode. The unit stays "Counts" even for 1.
  const std::vector<RDTSettingRow> expected = {
      {"Ref Mode", "No Ref Mode"},       {"SLC Loop", "3"},           {"SLC ECC TH", "40 bits"},
      {"TLC Loop", "9"},                 {"TLC ECC TH", "90 bits"},   {"Erase Mode", "Enable"},
      {"Program Mode", "Disable"},       {"Read Mode", "Enable"},     {"Test Mode", "Write All Block Then Read"},
      {"Temperature TH", "Don't Care"},  {"Total Fail TH", "Don't Care"}, {"Erase Fail TH", "12 Counts"},
      {"Program Fail TH", "300 Counts"}, {"Read Fail TH", "1 Counts"},
  };
  const std::vector<RDTSettingRow> rows = DecodeRDTSettingEcho(*r);
  // Stops the test on a wrong size, since the loop below indexes both lists by the same i.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Caption, expected[i].Caption);
    EXPECT_EQ(rows[i].Value, expected[i].Value) << expected[i].Caption;
  }
  struct RefCase {
    std::uint8_t Mode;
    std::string Text;
  };
  // A mode other than 0 or 1 leaves the value empty, but the row stays, so the later rows keep
  // their indexes.
  for (const RefCase& c : {RefCase{0, "Ref Total Bad"}, RefCase{1, "No Ref Mode"}, RefCase{2, ""}}) {
    (*r)[660] = c.Mode;
    EXPECT_EQ(DecodeRDTSettingEcho(*r)[0].Value, c.Text);
  }
  (*r)[657] = 0x02;
  (*r)[663] = 85;
  // With 0x02 just the program bit is set, so rows 5, 6 and 8 all flip against the first decode.
  // Row 9 now shows a limit because byte 663 is no longer zero.
  const auto other = DecodeRDTSettingEcho(*r);
  EXPECT_EQ(other[5].Value, "Disable");
  EXPECT_EQ(other[6].Value, "Enable");
  EXPECT_EQ(other[8].Value, "One Block Write/Read");
  EXPECT_EQ(other[9].Value, "85'C");
}

TEST(RDTBadListTest, RowsCaptionsAndCells) {
  auto r = NewReport();
  // The list is decoded only as far as this count, so it must match the five entries put below.
  StoreLe16(Bytes(*r), 32, 5);
  Put(*r, 0, {.Loop = 2, .FailType = 1, .Mode = 2, .Channel = 3, .Ce = 1, .Lun = 1, .Plane = 3, .Ecc = 0xFE,
              .Block = 0x1234, .Page = 0x00FF, .Temperature = 55, .TimeOut = 1});
  Put(*r, 1, {.FailType = 0, .Mode = 0, .Block = 7, .Page = 0x0102});
  Put(*r, 2, {.FailType = 1, .Mode = 5, .Ecc = 12, .Page = 1});
  Put(*r, 3, {.FailType = 9});
  Put(*r, 4, {.FailType = 2});
  const std::vector<RDTBadRow> rows = DecodeRDTBadList(*r);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].Caption, "Program Fail 1");
  // The cells run: sequence from 1, loop, mode, block and page in hex and decimal, ECC, channel,
  // chip enable, LUN, plane, temperature, time-out. An ECC byte of 0xFE shows as UNC, while 12
  // shows as a plain number.
  const std::array<std::string, 12> first = {"1", "2", "TLC", "0x1234 / 4660", "0x00FF / 255", "UNC",
                                             "3", "1", "1",   "3",             "55'C",         "Yes"};
  EXPECT_EQ(rows[0].Cells, first);
  EXPECT_EQ(rows[1].Caption, "Erase Fail 1");
  EXPECT_EQ(rows[1].Cells[2], "SLC");
  EXPECT_EQ(rows[1].Cells[3], "0x0007 / 7");
  EXPECT_EQ(rows[1].Cells[4], "xx");  // an erase has no page
  EXPECT_EQ(rows[1].Cells[11], "No");
  // Captions number each fail type separately: this is the third entry but the second program
  // fail. Cells[0] keeps the position in the whole list.
  EXPECT_EQ(rows[2].Caption, "Program Fail 2");
  EXPECT_EQ(rows[2].Cells[2], "Unknown");
  EXPECT_EQ(rows[2].Cells[5], "12");
  EXPECT_EQ(rows[3].Caption, "Unknown Fail 1");
  EXPECT_EQ(rows[4].Caption, "Read Fail 1");
  EXPECT_EQ(rows[4].Cells[0], "5");
  const auto counts = RDTBadCountPerDie(*r);
  // A die's index is channel * 4 + Ce, so channel 3 with Ce 1 lands in 13. The other four entries
  // left both at zero and share index 0.
  EXPECT_EQ(counts[3 * 4 + 1], 1u);
  EXPECT_EQ(counts[0], 4u);
}

TEST(RDTBadListTest, CountIsCappedAndDiesOutsideTheGridAreNotCounted) {
  struct Case {
    std::uint16_t Count;
    std::size_t Used;
  };
  // The total keeps the stored number, while the entry count stops at the 4096 slots the buffer
  // holds: 5000 stays 5000 as a total but yields 4096 rows.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{4096, 4096}, Case{5000, 4096}, Case{0xFFFF, 4096}}) {
    auto r = NewReport();
    StoreLe16(Bytes(*r), 32, c.Count);
    EXPECT_EQ(RDTTotalFailCount(*r), c.Count);
    EXPECT_EQ(RDTBadEntryCount(*r), c.Used);
    EXPECT_EQ(DecodeRDTBadList(*r).size(), c.Used);
  }
  auto r = NewReport();
  StoreLe16(Bytes(*r), 32, 5000);
  // The fill covers the count field as well, which then reads 0xFFFF and is still capped at 4096.
  r->fill(0xFF);  // a damaged report: every nibble 15
  EXPECT_EQ(RDTBadEntryCount(*r), 4096u);
  const auto counts = RDTBadCountPerDie(*r);
  for (std::uint32_t n : counts) EXPECT_EQ(n, 0u);
  EXPECT_EQ(DecodeRDTBadBlockEntry(*r, 4096).Block, 0u);  // past the list: nothing read
}

TEST(RDTFirmwareVersionTest, YearLetterAndTwoBytes) {
  struct Case {
    std::uint8_t B4, B5, B6, B7;
    std::string Text;
  };
  // The first two bytes are read as the hex digits of a year and become one letter: 2021 gives U
  // and 2026 gives Z. A year without a letter gives a question mark, and the last two bytes follow
  // as hex.
  const Case cases[] = {
      {0x20, 0x21, 0x03, 0x1A, "U031A"},
      {0x20, 0x26, 0x12, 0x00, "Z1200"},
      {0x20, 0x1A, 0x00, 0x01, "?0001"},  // "201A" reads as 201: no letter
      {0x00, 0x00, 0xFF, 0xFF, "?FFFF"},
  };
  for (const Case& c : cases) {
    auto r = NewReport();
    (*r)[4] = c.B4;
    (*r)[5] = c.B5;
    (*r)[6] = c.B6;
    (*r)[7] = c.B7;
    EXPECT_EQ(RDTFirmwareVersion(*r), c.Text);
  }
}

TEST(RDTSortTest, SwapMovesOnlyTheShownHalf) {
  auto r = NewReport();
  Put(*r, 0, {.Loop = 9, .Block = 100, .Tail = 0xA0});
  Put(*r, 1, {.Loop = 1, .Block = 200, .Tail = 0xB1});
  (*r)[kRDTBadListOffset + 13] = 0x13;
  (*r)[kRDTBadListOffset + 14] = 0x14;
  // A swap happens only when the first key is greater. The sequence column, the unknown column 13
  // and the index 4096 all leave the entries alone and return false.
  EXPECT_FALSE(CompareSwapRDTBadEntries(*r, 0, 1, kSortBlock));  // 100 < 200
  EXPECT_FALSE(CompareSwapRDTBadEntries(*r, 0, 1, kSortSequence));
  EXPECT_FALSE(CompareSwapRDTBadEntries(*r, 0, 1, 13));
  EXPECT_FALSE(CompareSwapRDTBadEntries(*r, 0, 4096, kSortLoop));
  ASSERT_TRUE(CompareSwapRDTBadEntries(*r, 0, 1, kSortLoop));
  EXPECT_EQ(DecodeRDTBadBlockEntry(*r, 0).Loop, 1u);
  EXPECT_EQ(DecodeRDTBadBlockEntry(*r, 0).Block, 200u);
  // Put does not write bytes 13 and 14, so the values set by hand above prove that they travel
  // with the entry.
  EXPECT_EQ(DecodeRDTBadBlockEntry(*r, 1).Extra13, 0x13u);
  EXPECT_EQ(DecodeRDTBadBlockEntry(*r, 1).Extra14, 0x14u);
  // Bytes from 16 on belong to the slot, not to the entry: after the swap slot 0 still has its own
  // tail.
  EXPECT_EQ((*r)[kRDTBadListOffset + 16], 0xA0);
  EXPECT_EQ((*r)[kRDTBadListOffset + 32 + 16], 0xB1);
}

TEST(RDTSortTest, ColumnsSortRisingAndStable) {
  struct Case {
    int Column;
    std::vector<std::uint16_t> BlocksAfter;  // blocks identify the entries
  };
  // Entries (block): 1 program loop3 ch2 ce1, 2 erase loop1 ch1 ce3, 3 read loop3 ch0 ce1, 4 erase loop2 ch2 ce0.
  const Case cases[] = {
      {kSortFailType, {2, 4, 1, 3}}, {kSortSequence, {1, 2, 3, 4}}, {kSortLoop, {2, 4, 1, 3}},
      {kSortChannel, {3, 2, 1, 4}},  {kSortChipEnable, {4, 1, 3, 2}}, {kSortBlock, {1, 2, 3, 4}},
      {kSortPage, {2, 4, 3, 1}},     {kSortTimeOut, {1, 3, 2, 4}},
  };
  for (const Case& c : cases) {
    // A fresh report for each column gives every sort the same starting order, without which ties
    // could not prove stability. By channel, entries 1 and 4 both have 2 and must stay in that
    // order.
    auto r = NewReport();
    Put(*r, 0, {.Loop = 3, .FailType = 1, .Channel = 2, .Ce = 1, .Block = 1, .Page = 50, .TimeOut = 0});
    Put(*r, 1, {.Loop = 1, .FailType = 0, .Channel = 1, .Ce = 3, .Block = 2, .Page = 0, .TimeOut = 1});
    Put(*r, 2, {.Loop = 3, .FailType = 2, .Channel = 0, .Ce = 1, .Block = 3, .Page = 20, .TimeOut = 0});
    Put(*r, 3, {.Loop = 2, .FailType = 0, .Channel = 2, .Ce = 0, .Block = 4, .Page = 0, .TimeOut = 1});
    SortRDTBadList(*r, 4, c.Column);
    std::vector<std::uint16_t> blocks;
    for (std::size_t i = 0; i < 4; ++i) blocks.push_back(DecodeRDTBadBlockEntry(*r, i).Block);
    EXPECT_EQ(blocks, c.BlocksAfter) << "column " << c.Column;
  }
}

TEST(RDTSortTest, CountsOfNoneOneAndBeyondTheList) {
  auto r = NewReport();
  Put(*r, 0, {.Loop = 5});
  Put(*r, 1, {.Loop = 1});
  SortRDTBadList(*r, 0, kSortLoop);
  SortRDTBadList(*r, 1, kSortLoop);
  EXPECT_EQ(DecodeRDTBadBlockEntry(*r, 0).Loop, 5u);
  // A count beyond the list sorts the 4096 entries the buffer holds and no more.
  for (std::size_t i = 0; i < kRDTMaxBadEntries; ++i)
    Put(*r, i, {.Block = static_cast<std::uint16_t>(kRDTMaxBadEntries - 1 - i)});
  // The blocks were laid down falling from 4095 to 0, so each one has to end at the index equal to
  // its number.
  SortRDTBadList(*r, 100000, kSortBlock);
  EXPECT_EQ(DecodeRDTBadBlockEntry(*r, 0).Block, 0u);
  EXPECT_EQ(DecodeRDTBadBlockEntry(*r, 4095).Block, 4095u);
  // Loops 8 down to 0 go onto blocks 0 to 8. Sorting eight entries reverses them, bringing block 7
  // with loop 1 to the front, while block 8 with loop 0 would come first if the sort went one too
  // far.
  for (std::size_t i = 0; i < 9; ++i) (*r)[kRDTBadListOffset + 32 * i] = static_cast<std::uint8_t>(8 - i);
  SortRDTBadList(*r, 8, kSortLoop);  // the ninth entry, loop 0, stays where it is
  EXPECT_EQ(DecodeRDTBadBlockEntry(*r, 0).Block, 7u);
  EXPECT_EQ(DecodeRDTBadBlockEntry(*r, 8).Block, 8u);
}

TEST(RDTReportStoreTest, AllocatedZeroedAndCleared) {
  std::unique_ptr<RDTReportStore> store = AllocateRDTReportStore();
  ASSERT_NE(store, nullptr);
  // 1966080 is 12 reports of 163840 bytes, so index 11 below is the last one.
  EXPECT_EQ(sizeof(store->Reports), 1966080u);
  EXPECT_EQ(store->Reports[11][kRDTReportSize - 1], 0);
  // Dirties both a report and a read record, because Clear has to reset the two arrays alike.
  store->Reports[3][100] = 7;
  store->Reads[5].Status = 0x20;
  store->Reads[5].Message[0] = 'x';
  store->Clear();
  EXPECT_EQ(store->Reports[3][100], 0);
  EXPECT_EQ(store->Reads[5].Status, 0);
  EXPECT_EQ(store->Reads[5].Message[0], 0);
}

}  // namespace
}  // namespace vorlane::production
