// Byte-exact tests of the device layer's pure encoders and decoders: CDBs, the NVMe
// pass-through block, the bridge tunnel blocks and the answers read back.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/storage/BridgeTunnel.h"
#include "device/storage/NvmePassThroughBlock.h"
#include "device/storage/ScsiCommands.h"
#include "device/storage/StorageDevice.h"
#include "platform/ByteOrder.h"
#include "support/Bytes.h"

namespace vorlane::device {
namespace {

using vorlane::test::Bytes;

// The builders return arrays of 6, 10 or 16 bytes; as vectors they fit one table, and the
// comparison also covers the length.
template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// The view brings its own length, so zeros inside the text are kept and no terminator is added.
Bytes TextBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(ScsiCommandsTest, CdbsCarryTheirFieldsBigEndian) {
  struct Case {
    const char* name;
    Bytes built;
    Bytes expected;
  };
  // In READ(10) the address fills bytes 2 to 5 and the count bytes 7 and 8, high byte first:
  // 0x0102 becomes 01 02. WRITE(10) puts the lun into the top three bits of byte 1 beside the
  // fixed 0x04, so lun 3 gives 3 << 5 | 4 = 0x64. The buffer commands hold a 24-bit length in
  // bytes 6 to 8: 1024 is 00 04 00.
  const Case cases[] = {
      {"INQUIRY", ToBytes(InquiryCdb()), {0x12, 0x00, 0x00, 0x00, 0x38, 0x00}},
      {"long INQUIRY", ToBytes(InquiryLongCdb()), {0x12, 0x00, 0x00, 0x55, 0x2E, 0x00}},
      {"READ CAPACITY", ToBytes(ReadCapacityCdb()), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"READ CAPACITY(16)", ToBytes(ReadCapacity16Cdb()), {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}},
      {"READ(10)", ToBytes(Read10Cdb(0x12345678, 0x0102)), {0x28, 0x04, 0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x02, 0x00}},
      {"WRITE(10) lun 0", ToBytes(Write10Cdb(0, 0xA1B2C3D4, 8)),
       {0x2A, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00, 0x08, 0x00}},
      {"WRITE(10) lun 3", ToBytes(Write10Cdb(3, 1, 1)), {0x2A, 0x64, 0, 0, 0, 1, 0, 0, 1, 0}},
      {"READ BUFFER", ToBytes(ReadBufferCdb(0xFF, 2, 1024)), {0x3C, 0xFF, 0x02, 0, 0, 0, 0x00, 0x04, 0x00, 0}},
      {"WRITE BUFFER", ToBytes(WriteBufferCdb(0x05, 1, 0xFFFE00)), {0x3B, 0x05, 0x01, 0, 0, 0, 0xFF, 0xFE, 0x00, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(ScsiCommandsTest, ReadCapacityFormsTheSectorCountIn64Bits) {
  struct Case {
    Bytes answer;
    std::uint64_t sectors;
    std::uint32_t blockLength;
  };
  // The device answers with its last address, so the count is that plus one: 0x3B9E12AF gives
  // 0x3B9E12B0. The sum must be formed in 64 bits, since FFFFFFFFh + 1 would wrap to 0 in 32 bits
  // and look like the empty device of the first row.
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, 0, 512},  // last LBA 0 reads as empty
      {{0x3B, 0x9E, 0x12, 0xAF, 0x00, 0x00, 0x02, 0x00}, 0x3B9E12B0, 512},
      {{0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x10, 0x00}, 0xFFFFFFFF, 4096},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}, 0x100000000, 512},  // not 0
  };
  for (const Case& c : cases) {
    const CapacityValues v = ParseReadCapacity(std::span<const std::uint8_t, 8>(c.answer.data(), 8));
    EXPECT_EQ(v.sectors, c.sectors);
    EXPECT_EQ(v.blockLength, c.blockLength);
  }
}

// Only the answer that says "past 32 bits" sends the station on to READ CAPACITY(16),
// whose 64-bit last LBA gives the real size.
TEST(ScsiCommandsTest, ReadCapacity16IsAskedOnlyPast32BitsAndGivesTheSizeIn64Bits) {
  struct Case10 {
    Bytes answer;
    bool asks16;
  };
  // FFFFFFFEh is the edge that must not ask: it means 0xFFFFFFFF sectors, which the short answer
  // can still express. FFFFFFFFh alone triggers the longer command.
  const Case10 cases10[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, false},
      {{0x3B, 0x9E, 0x12, 0xAF, 0x00, 0x00, 0x02, 0x00}, false},
      {{0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x02, 0x00}, false},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}, true},
  };
  for (const Case10& c : cases10)
    EXPECT_EQ(CapacityNeedsReadCapacity16(std::span<const std::uint8_t, 8>(c.answer.data(), 8)), c.asks16);

  struct Case16 {
    const char* name;
    Bytes head;  // the answer's first bytes, the rest of the 32 zero
    std::uint64_t sectors;
    std::uint32_t blockLength;
  };
  // The same plus-one rule holds over eight address bytes: 0x1D1C0BEAF is 7814037167, so the drive
  // has 7814037168 sectors. A last address of 0 again reads as empty.
  const Case16 cases16[] = {
      {"4 TB", {0x00, 0x00, 0x00, 0x01, 0xD1, 0xC0, 0xBE, 0xAF, 0x00, 0x00, 0x02, 0x00}, 7814037168, 512},
      {"2^32 sectors", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0}, 0x100000000, 512},
      {"every byte counts", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0, 0, 0x10, 0}, 0x0123456789ABCDF0, 4096},
      {"empty", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0}, 0, 512},
  };
  for (const Case16& c : cases16) {
    Bytes answer = c.head;
    // The filler is not zero on purpose: a parser reading past byte 11 would pick up 0xEE and miss
    // the expected values.
    answer.resize(kReadCapacity16Length, 0xEE);  // protection and provisioning fields are not read
    const CapacityValues v = ParseReadCapacity16(std::span<const std::uint8_t, kReadCapacity16Length>(answer.data(), 32));
    EXPECT_EQ(v.sectors, c.sectors) << c.name;
    EXPECT_EQ(v.blockLength, c.blockLength) << c.name;
  }
}

TEST(ScsiCommandsTest, InquiryFieldsAreCutAtTheirFirstZero) {
  std::array<std::uint8_t, kInquiryLength> answer{};
  // The upper three bits are set as well, so the device type comes out as 5 only if the parser
  // masks them off.
  answer[0] = 0xE0 | 0x05;
  answer[1] = 0x80;
  constexpr char kAnswer[] = "QRV\0\0\0\0\0USB NVMe BRIDGE 0102";
  // The length comes from sizeof less the terminator; building the view from the pointer alone
  // would end it at the first zero, after "QRV".
  const std::string_view text(kAnswer, sizeof kAnswer - 1);
  std::copy(text.begin(), text.end(), answer.begin() + 8);
  const InquiryFieldValues v = ParseInquiryFields(answer);
  EXPECT_EQ(v.deviceType, 5);
  EXPECT_TRUE(v.removable);
  EXPECT_EQ(v.vendor, "QRV");
  // Fields are cut at a zero but not trimmed, so the product keeps the blank that fills its
  // sixteenth byte.
  EXPECT_EQ(v.product, "USB NVMe BRIDGE ");
  EXPECT_EQ(v.revision, "0102");
}

TEST(ScsiCommandsTest, AtaStringsSwapEachWordsBytes) {
  EXPECT_EQ(AtaString(TextBytes("IMSS  ")), "MISS  ");
  // The pairs "BA", "\0C", "ED" become "AB", "C\0", "DE", and the cut then leaves "ABC". Cutting
  // before swapping would lose the C. ByteString below cuts in the same way but leaves the order
  // alone.
  EXPECT_EQ(AtaString(TextBytes(std::string_view("BA\0CED", 6))), "ABC");  // swapped, then cut
  EXPECT_EQ(ByteString(TextBytes(std::string("SN1\0X", 5))), "SN1");
}

// The values have distinct bytes where possible, so a swapped order or a shifted field shows up.
// The lengths belong together: 153 + 512 = 665 is the whole block, and 665 less the 28-byte header
// is 637.
TEST(NvmePassThroughBlockTest, FieldsSitAtTheirOffsetsLittleEndian) {
  NvmePassThroughBlock block(512);
  ASSERT_EQ(block.Bytes().size(), 153u + 512u);
  EXPECT_EQ(block.DataCapacity(), 512u);
  block.SetHeaderLength(28);
  block.SetSignature("NvmeMini");
  block.SetTimeout(0x01020304);
  block.SetControlCode(0xE0002000);
  block.SetLength(637);
  block.SetOpcode(0xC2);
  block.SetNsid(0xFFFFFFFF);
  // The command begins at offset 52 and its dword n lies at 52 + 4 * n, which puts dword 10 at 92
  // and dword 15 at 112.
  block.SetCdw(10, 0x11121314);
  block.SetCdw(15, 0x21222324);
  block.SetDirection(2);
  block.SetQueueId(1);
  block.SetDataBufferLen(512);
  block.SetReturnBufferLen(665);
  block.Data()[0] = 0xAB;

  const auto b = block.Bytes();
  auto at = [&](std::size_t offset, std::size_t n) { return Bytes(b.begin() + offset, b.begin() + offset + n); };
  EXPECT_EQ(at(0, 4), (Bytes{28, 0, 0, 0}));
  EXPECT_EQ(at(4, 8), TextBytes("NvmeMini"));
  EXPECT_EQ(at(12, 4), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(at(16, 4), (Bytes{0x00, 0x20, 0x00, 0xE0}));
  EXPECT_EQ(at(24, 4), (Bytes{0x7D, 0x02, 0, 0}));
  EXPECT_EQ(at(52, 1), (Bytes{0xC2}));
  EXPECT_EQ(at(56, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(at(92, 4), (Bytes{0x14, 0x13, 0x12, 0x11}));
  EXPECT_EQ(at(112, 4), (Bytes{0x24, 0x23, 0x22, 0x21}));
  EXPECT_EQ(at(132, 4), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(at(136, 4), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(at(140, 4), (Bytes{0, 2, 0, 0}));
  EXPECT_EQ(at(148, 4), (Bytes{0x99, 0x02, 0, 0}));
  // Data begins at offset 152, although the block without data is 153 bytes long.
  EXPECT_EQ(b[152], 0xAB);
  EXPECT_EQ(block.Command().size(), 64u);
  EXPECT_EQ(block.Command()[0], 0xC2);

  // The view writes into the block itself, so this stands in for a driver's completion. The
  // completion begins at 116 and its status is two bytes at 116 + 14 = 130, low byte first: 02 81
  // reads as 0x8102.
  b[130] = 0x02;
  b[131] = 0x81;
  b[116] = 0x78;
  EXPECT_EQ(block.StatusField(), 0x8102);
  EXPECT_EQ(block.CompletionDw0(), 0x78u);
}

TEST(NvmePassThroughBlockTest, DirectionComesFromTheOpcodesLowBits) {
  // Only bits 0 and 1 decide: 0x06 ends in binary 10 and reads from the device, 0xC0 ends in 00
  // and moves no data. With both set, bit 0 wins.
  const std::pair<std::uint8_t, NvmeDataDirection> cases[] = {
      {0x80, NvmeDataDirection::None},     {0xC0, NvmeDataDirection::None},
      {0x01, NvmeDataDirection::ToDevice}, {0xC1, NvmeDataDirection::ToDevice},
      {0x02, NvmeDataDirection::FromDevice}, {0x06, NvmeDataDirection::FromDevice},
      {0x03, NvmeDataDirection::ToDevice},  // both bits: a write
  };
  for (const auto& [opcode, direction] : cases) EXPECT_EQ(DirectionOfOpcode(opcode), direction) << int{opcode};
}

TEST(BridgeTunnelTest, CommandBlockHoldsCommandTimeoutAndQueue) {
  std::array<std::uint8_t, 64> command{};
  // Each byte is nonzero and differs from its neighbours, so a command copied short or to a wrong
  // offset cannot match.
  for (std::size_t i = 0; i < command.size(); ++i) command[i] = static_cast<std::uint8_t>(i + 1);
  const TunnelBlock block = BuildTunnelCommandBlock(command, 0x00010000, 1);
  TunnelBlock expected{};
  std::copy(command.begin(), command.end(), expected.begin());
  expected[64] = 0x00;
  expected[65] = 0x00;
  // The timeout fills bytes 64 to 67 with its low byte first, so 0x00010000 has its one at byte
  // 66; the queue follows at byte 68.
  expected[66] = 0x01;
  expected[68] = 1;
  EXPECT_EQ(block, expected);

  // A GPIO command has no NVMe command in front, so the first 64 bytes stay zero. It reuses the
  // timeout place for its own, and the queue place for the slot code.
  TunnelBlock gpio{};
  gpio[64] = 10;
  gpio[68] = kGpioSlotCode;
  EXPECT_EQ(BuildGpioCommandBlock(10, kGpioSlotCode), gpio);

  TunnelBlock set{};
  platform::StoreText(set, 0, "GPIO");
  set[4] = 0x34;
  set[5] = 0x12;
  EXPECT_EQ(BuildGpioSetBlock(0x1234), set);
}

TEST(BridgeTunnelTest, StatusBlockNeedsTagAndValidBit) {
  TunnelBlock status{};
  platform::StoreText(status, 0, "NVMe");
  status[4] = 0x01;
  // The sixteen completion bytes lie at offset 8; their rising values show at both ends that the
  // whole range was copied.
  for (int i = 0; i < 16; ++i) status[8 + i] = static_cast<std::uint8_t>(0xA0 + i);
  const auto completion = ParseTunnelStatus(status);
  ASSERT_TRUE(completion.has_value());
  EXPECT_EQ((*completion)[0], 0xA0);
  EXPECT_EQ((*completion)[15], 0xAF);

  TunnelBlock notValid = status;
  // 0xFE sets each bit except bit 0, which proves that bit 0 alone marks the block as valid.
  notValid[4] = 0xFE;
  EXPECT_FALSE(ParseTunnelStatus(notValid).has_value());
  TunnelBlock wrongTag = status;
  wrongTag[3] = 'E';
  EXPECT_FALSE(ParseTunnelStatus(wrongTag).has_value());
}

TEST(BridgeTunnelTest, GpioAnswersAndDataUnits) {
  TunnelBlock answer{};
  platform::StoreText(answer, 0, "GPIO");
  answer[4] = 0x07;
  // The value is read low byte first from offset 4: 07 00 00 80 gives 0x80000007.
  answer[7] = 0x80;
  const std::string text = "QB-SERIAL-0000000000000000000Z";  // 30 characters
  std::copy(text.begin(), text.end(), answer.begin() + 13);
  EXPECT_TRUE(IsGpioAnswer(answer));
  EXPECT_EQ(GpioAnswerValue(answer), 0x80000007u);
  const auto serial = GpioAnswerText(answer);
  EXPECT_EQ(std::string(serial.begin(), serial.end()), text);
  answer[0] = 'g';
  EXPECT_FALSE(IsGpioAnswer(answer));

  // Units are 512 bytes and a remainder is dropped, so 1000 bytes count as 1 and 511 as 0.
  const std::pair<std::uint32_t, std::uint32_t> units[] = {{0, 0}, {511, 0}, {512, 1}, {1000, 1}, {4096, 8}};
  for (const auto& [length, expected] : units) EXPECT_EQ(TunnelDataUnits(length), expected) << length;
}

TEST(UsbBoardKindTest, VendorAndProductAreCaseSensitivePrefixes) {
  struct Case {
    const char* vendor;
    const char* product;
    UsbBoardKind kind;
  };
  // The tester board needs the longer vendor "QRVPCIE", which is why "QRV" with "TESTER" is no
  // board. The other two kinds accept the short prefix and are told apart by the product.
  const Case cases[] = {
      {"QRVPCIE ", "TESTER          ", UsbBoardKind::TesterBoard},
      {"QRV     ", "VXPWR771        ", UsbBoardKind::PowerBoard},
      {"QRV     ", "VX771 BOARD     ", UsbBoardKind::Vx771Board},
      {"QRVPCIE ", "VX771           ", UsbBoardKind::Vx771Board},  // "QRV" is a prefix of "QRVPCIE"
      {"QRV     ", "TESTER          ", UsbBoardKind::None},
      {"qrvpcie ", "TESTER          ", UsbBoardKind::None},
      {"QRV     ", "USB NVMe BRIDGE ", UsbBoardKind::None},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, kInquiryLength> inquiry{};
    // Exactly 8 and 16 characters are copied, so the strings in the table must stay padded with
    // blanks to those lengths.
    std::copy_n(c.vendor, 8, inquiry.begin() + 8);
    std::copy_n(c.product, 16, inquiry.begin() + 16);
    EXPECT_EQ(ClassifyUsbBoard(inquiry), c.kind) << c.vendor << "/" << c.product;
  }
}

}  // namespace
}  // namespace vorlane::device
