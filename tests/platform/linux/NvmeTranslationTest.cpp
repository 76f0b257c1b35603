/*
 * Checks the functions that turn NVMe commands, completions and identify data into the forms
 * Linux, the miniport block and SCSI use. No device is opened: the tests build their input in
 * memory, call one translation and compare the result with bytes or fields worked out by hand.
 * Most use tables of cases whose label or input is printed on failure. The formats meet in the
 * completion entry: it is rebuilt from the ioctl's result and status, then copied into the
 * miniport block for the caller to read.
 */
#include "platform/linux/NvmeTranslation.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ByteOrder.h"
#include "support/Bytes.h"

namespace vorlane::platform::linux_backend {
namespace {

using vorlane::test::Bytes;

// Each byte of the entry starts as A0h plus its index, so no two are alike and a dword taken from
// the wrong offset shows. NSID, for instance, must come out as A7A6A5A4h. The nonzero bytes in the
// flags, command identifier and metadata pointer positions prove that these are cleared and not
// copied.
TEST(NvmePassthruTest, TakesTheCommandDwordsOfTheSubmissionEntryAndLeavesTheDriversFieldsToIt) {
  std::array<std::uint8_t, kSubmissionEntrySize> entry{};
  for (std::size_t i = 0; i < entry.size(); ++i) entry[i] = static_cast<std::uint8_t>(0xA0 + i);
  entry[0] = 0xC2;  // vendor read
  entry[1] = 0x40;  // PSDT: SGL, the driver's choice
  std::vector<std::uint8_t> data(512);

  const nvme_passthru_cmd c = PassthruFromSubmission(entry, data, 15000);
  EXPECT_EQ(c.opcode, 0xC2);
  EXPECT_EQ(c.flags, 0);
  EXPECT_EQ(c.rsvd1, 0);  // the command identifier is the driver's
  EXPECT_EQ(c.nsid, LoadLe32(entry, 4));
  EXPECT_EQ(c.cdw2, LoadLe32(entry, 8));
  EXPECT_EQ(c.cdw3, LoadLe32(entry, 12));
  EXPECT_EQ(c.metadata, 0u);
  EXPECT_EQ(c.metadata_len, 0u);
  EXPECT_EQ(c.addr, reinterpret_cast<std::uintptr_t>(data.data()));
  EXPECT_EQ(c.data_len, 512u);
  const std::uint32_t cdw[] = {c.cdw10, c.cdw11, c.cdw12, c.cdw13, c.cdw14, c.cdw15};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(cdw[i], LoadLe32(entry, 40 + 4 * i)) << "CDW" << 10 + i;
  EXPECT_EQ(c.timeout_ms, 15000u);

  // An empty span must give address 0 as well as length 0, so that a command without data carries
  // no pointer.
  const nvme_passthru_cmd none = PassthruFromSubmission(entry, {}, 0);
  EXPECT_EQ(none.addr, 0u);
  EXPECT_EQ(none.data_len, 0u);
}

TEST(NvmeCompletionTest, RebuildsTheEntryFromTheStatusFieldWithoutThePhaseBit) {
  struct Case {
    std::uint32_t result;
    std::uint16_t status;  // the ioctl's return value
    Bytes entry;
  };
  // The status sits one bit higher in the entry than in the ioctl's return value, because bit 0 of
  // that word is the phase bit. So 4002h becomes 8004h, stored little-endian as 04 80, and 010Bh
  // becomes 0216h. The 7FFFh case shows that all fifteen status bits survive the shift.
  const Case cases[] = {
      {0, 0x0000, Bytes(16)},
      {0x12345678, 0x0000, {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00}},
      {0, 0x4002, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x80}},  // DNR, Invalid Field in Command
      {7, 0x010B, {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x16, 0x02}},  // SCT 1, SC 0Bh
      {0, 0x7FFF, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF}},
  };
  for (const Case& c : cases) {
    const auto entry = CompletionEntry(c.result, c.status);
    EXPECT_EQ(Bytes(entry.begin(), entry.end()), c.entry) << std::hex << c.status;
    EXPECT_EQ(LoadLe16(entry, 14) >> 1, c.status);  // how the station reads the status back
    EXPECT_EQ(entry[14] & 0x01, 0);                  // phase bit
  }
}

// The match must ignore the do-not-retry bit (4000h) but keep the status code type: 4111h counts
// as 0111h, while 000Bh and 010Bh differ in nothing but the type and need opposite answers.
TEST(NvmeCompletionTest, FirmwareCommitStatusesThatWaitForAResetAreKnown) {
  EXPECT_TRUE(ActivationWaitsForReset(0x010B));
  EXPECT_TRUE(ActivationWaitsForReset(0x0110));
  EXPECT_TRUE(ActivationWaitsForReset(0x4111));  // with DNR
  EXPECT_FALSE(ActivationWaitsForReset(0x0000));
  EXPECT_FALSE(ActivationWaitsForReset(0x0106));  // invalid firmware slot
  EXPECT_FALSE(ActivationWaitsForReset(0x000B));  // generic status 0Bh is something else
}

TEST(NvmeCommandsTest, BuildsTheBackendsOwnAdminCommands) {
  std::array<std::uint8_t, kIdentifySize> identify{};
  std::vector<std::uint8_t> smart(512), big(0x40004);
  std::vector<std::uint8_t> piece(4096);
  struct Case {
    const char* what;
    nvme_passthru_cmd command;
    std::uint8_t opcode;
    std::uint32_t nsid, cdw10, cdw11, length;
  };
  // Lengths go out as dword counts less one. The SMART log's 512 bytes are 128 dwords, so 7Fh
  // lands in the upper half of CDW10 above the log identifier. The 40004h-byte log is 65537
  // dwords; less one that is 10000h, whose low 16 bits are zero in CDW10 and whose upper part puts
  // 1 in CDW11. The image piece's offset is in dwords too, but not reduced: 8192 / 4 = 2048.
  // Commit packs the action above the three slot bits: 1 << 3 | 2 = 0Ah.
  const Case cases[] = {
      {"Identify Controller", IdentifyCommand(1, 0, identify, 0), 0x06, 0, 1, 0, 4096},
      {"Identify Namespace 1", IdentifyCommand(0, 1, identify, 0), 0x06, 1, 0, 0, 4096},
      {"SMART log", GetLogPageCommand(0x02, 0xFFFFFFFF, smart, 0), 0x02, 0xFFFFFFFF, 0x007F0002, 0, 512},
      {"log beyond 64K dwords", GetLogPageCommand(0xC6, 0, big, 0), 0x02, 0, 0x000000C6, 1, 0x40004},
      {"image piece at 8 KiB", FirmwareDownloadCommand(piece, 8192, 0), 0x11, 0, 1023, 2048, 4096},
      {"commit slot 2", FirmwareCommitCommand(2, kCommitReplaceAndActivateAtReset, 0), 0x10, 0, 0x0A, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.command.opcode, c.opcode) << c.what;
    EXPECT_EQ(c.command.nsid, c.nsid) << c.what;
    EXPECT_EQ(c.command.cdw10, c.cdw10) << c.what;
    EXPECT_EQ(c.command.cdw11, c.cdw11) << c.what;
    EXPECT_EQ(c.command.data_len, c.length) << c.what;
    EXPECT_EQ(c.command.flags, 0) << c.what;
  }
}

TEST(NvmeFirmwareInfoTest, ComesFromIdentifyControllerAndTheSlotLog) {
  std::array<std::uint8_t, kIdentifySize> identify{};
  std::array<std::uint8_t, kFirmwareSlotLogSize> slots{};
  // These are packed fields. In FRMW, 07h has bit 0 set for the read-only slot and 3 in bits 1 to
  // 3 for the slot count. In the slot log, 21h holds the active slot in its low three bits and the
  // next one in bits 4 to 6. FWUG counts units of 4 KiB.
  identify[256] = 0x04;  // OACS: firmware commands
  identify[260] = 0x07;  // FRMW: slot 1 read-only, 3 slots
  identify[319] = 8;     // FWUG: 32 KiB
  slots[0] = 0x21;       // active 1, next reset 2
  std::memcpy(&slots[8], "V1.0.3\0\0", 8);
  std::memcpy(&slots[16], "V1.0.4  ", 8);

  StorageFirmwareInfo info = FirmwareInfoFrom(identify, slots, 0x20000);
  EXPECT_TRUE(info.supportsUpgrade);
  EXPECT_EQ(info.slotCount, 3);
  EXPECT_EQ(info.activeSlot, 1);
  EXPECT_EQ(info.pendingActivateSlot, 2);
  EXPECT_TRUE(info.firmwareShared);
  EXPECT_EQ(info.imagePayloadAlignment, 32768u);
  EXPECT_EQ(info.imagePayloadMaxSize, 0x20000u);
  // Trailing NULs are dropped but trailing spaces stay, and a slot without a revision still gets
  // an empty string, so the list keeps one entry per slot.
  EXPECT_EQ(info.slotRevisions, (std::vector<std::string>{"V1.0.3", "V1.0.4  ", ""}));

  identify[256] = 0;
  slots[0] = 0x01;
  // 00h (nothing reported) and FFh (no restriction) are not sizes. Both must fall back to 4 bytes,
  // the dword that firmware download counts in, and not to 0 or 255 × 4 KiB.
  for (const std::uint8_t granularity : {0x00, 0xFF}) {
    identify[319] = granularity;
    info = FirmwareInfoFrom(identify, slots, 4096);
    EXPECT_FALSE(info.supportsUpgrade);
    EXPECT_EQ(info.pendingActivateSlot, kNoPendingSlot);
    EXPECT_EQ(info.imagePayloadAlignment, 4u);
  }

  // Byte 77 is still zero here, which in NVMe means no transfer limit, so a result of 0 must not
  // be taken as a maximum of zero bytes. Otherwise the value is a power of two of 4 KiB pages: 2^5
  // × 4096 = 128 KiB.
  EXPECT_EQ(MdtsBytes(identify), 0u);
  identify[77] = 5;
  EXPECT_EQ(MdtsBytes(identify), 128u * 1024);
}

// ---------------------------------------------------------------- the miniport block

struct MiniportFields {
  // The defaults describe a valid 4096-byte Identify, so a case names just the fields it changes.
  // Designated initializers must follow the order of declaration, so reordering these members
  // breaks the tables below.
  const char* signature = "NvmeMini";
  std::uint32_t controlCode = kMiniportNvmeControlCode;
  std::uint8_t opcode = 0x06;
  std::uint32_t direction = 2;
  std::uint32_t queue = 0;
  std::uint32_t dataLength = 4096;
};

// The block has the same full size whatever dataLength says, which lets a case claim a length its
// buffers cannot hold. The signature must have at least 8 characters, since 8 are copied without a
// check.
Bytes MiniportBlock(const MiniportFields& s) {
  Bytes b(kMiniportDataOffset + 4096 + 1);
  StoreLe32(b, 0, 28);
  std::memcpy(&b[4], s.signature, 8);
  StoreLe32(b, 12, 30);
  StoreLe32(b, 16, s.controlCode);
  b[kMiniportCommandOffset] = s.opcode;
  StoreLe32(b, kMiniportCommandOffset + 40, 1);  // CDW10
  StoreLe32(b, 132, s.direction);
  StoreLe32(b, 136, s.queue);
  StoreLe32(b, 140, s.dataLength);
  return b;
}

TEST(MiniportBlockTest, ReadsAnNvmeMiniBlockAndRefusesWhatCannotBeCarried) {
  const std::uint32_t whole = kMiniportDataOffset + 4096 + 1;
  struct Case {
    const char* what;
    MiniportFields fields;
    std::uint32_t input, output;
    bool ok;
    std::uint32_t error;
  };
  // Error 1 marks a block with another signature or control code; 87 marks an NvmeMini block whose
  // fields or lengths contradict each other. The low two bits of an opcode give its data
  // direction, so C1h (01b, to the device) cannot go with Direction 2. An output of 120 bytes ends
  // inside the completion, which fills bytes 116 to 131. The last case claims one byte more than
  // the buffer has.
  const Case cases[] = {
      {"Identify, data from the device", {}, 153, whole, true, 0},
      {"vendor write", {.opcode = 0xC1, .direction = 1, .dataLength = 512}, 153 + 512, 153, true, 0},
      {"no data", {.opcode = 0xC0, .direction = 0, .dataLength = 0}, 153, 153, true, 0},
      {"I/O queue", {.opcode = 0x02, .queue = 1, .dataLength = 512}, 153, 153 + 512, true, 0},
      {"the maker's control code", {.signature = "QrvCtrl ", .controlCode = 0xE0001C14}, whole, whole, false, 1},
      {"another control code", {.controlCode = 0xE0001C00}, 153, whole, false, 1},
      {"Direction against the opcode", {.opcode = 0xC1, .direction = 2}, 153, whole, false, 87},
      {"read beyond the answer room", {}, 153, 153 + 100, false, 87},
      {"write beyond the input", {.opcode = 0xC1, .direction = 1, .dataLength = 512}, 153, 153, false, 87},
      {"no room for the completion", {.dataLength = 0}, 153, 120, false, 87},
      {"queue 2", {.queue = 2}, 153, whole, false, 87},
      {"lengths beyond the block", {}, whole + 1, whole, false, 87},
  };
  for (const Case& c : cases) {
    const Bytes block = MiniportBlock(c.fields);
    MiniportCommand m;
    const IoStatus s = ParseMiniportBlock(block, c.input, c.output, m);
    EXPECT_EQ(s.ok, c.ok) << c.what;
    EXPECT_EQ(s.error, c.error) << c.what;
    if (!s.ok) continue;
    EXPECT_EQ(m.entry[0], c.fields.opcode) << c.what;
    EXPECT_EQ(LoadLe32(m.entry, 40), 1u) << c.what;
    EXPECT_EQ(m.admin, c.fields.queue == 0) << c.what;
    EXPECT_EQ(m.dataLength, c.fields.direction == 0 ? 0 : c.fields.dataLength) << c.what;
    EXPECT_EQ(m.timeoutSeconds, 30u) << c.what;
  }
}

TEST(MiniportBlockTest, TheAnswerGoesToReturnCodeAndCompletion) {
  Bytes block = MiniportBlock({});
  // Filled with ones first so that the zero expected below can only come from the call. The
  // completion carries an error status, yet the return code still becomes 0: the drive's failure
  // is reported in the completion alone.
  StoreLe32(block, 20, 0xFFFFFFFF);
  const auto completion = CompletionEntry(0x55, 0x4002);
  WriteMiniportCompletion(block, completion);
  EXPECT_EQ(LoadLe32(block, 20), 0u);
  EXPECT_EQ(Bytes(block.begin() + 116, block.begin() + 132), Bytes(completion.begin(), completion.end()));
  EXPECT_EQ(LoadLe32(block, 132), 2u);  // Direction untouched
}

// ---------------------------------------------------------------- SCSI answers of a namespace

TEST(NvmeScsiAnswersTest, InquiryNamesTheDriveTheWayATranslationDoes) {
  const auto d = NvmeInquiryData("VX5150QE 512GB with a long model name", "V1.0.3");
  EXPECT_EQ(d[0], 0x00);
  EXPECT_EQ(d[1] & 0x80, 0);  // not removable
  // The additional length counts the bytes that follow byte 4, hence the size less 5.
  EXPECT_EQ(d[4], kNvmeInquirySize - 5);
  EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "NVMe    ");
  EXPECT_EQ(std::string(d.begin() + 16, d.begin() + 32), "VX5150QE 512GB w");
  EXPECT_EQ(std::string(d.begin() + 32, d.begin() + 36), "V1.0");
  // Short names are filled with spaces, not NULs, to their fixed widths of 16 and 4; longer ones
  // are cut, as above.
  const auto padded = NvmeInquiryData("M", "1");
  EXPECT_EQ(std::string(padded.begin() + 16, padded.begin() + 36), "M               1   ");
}

TEST(NvmeScsiAnswersTest, ReadCapacityGivesTheLastBlockAndTheBlockLength) {
  struct Case {
    std::uint64_t blocks;
    std::uint32_t blockLength;
    Bytes data;
  };
  // The answer is the last block's address, so 2048 blocks give 7FFh. Zero blocks must give 0 and
  // not wrap around to FFFFFFFFh. With 100000000h blocks the last address just fits in 32 bits;
  // with 500000000h it does not and is held at FFFFFFFFh, not cut to its low half, which tells a
  // host to use READ CAPACITY(16).
  const Case cases[] = {
      {2048, 512, {0, 0, 0x07, 0xFF, 0, 0, 0x02, 0x00}},
      {0, 4096, {0, 0, 0, 0, 0, 0, 0x10, 0x00}},
      {0x100000000ULL, 512, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0}},
      {0x500000000ULL, 512, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0}},
  };
  for (const Case& c : cases) {
    const auto d = ReadCapacity10Data(c.blocks, c.blockLength);
    EXPECT_EQ(Bytes(d.begin(), d.end()), c.data) << c.blocks;
  }
}

TEST(NvmeScsiAnswersTest, ReadCapacity16GivesTheLastBlockIn64Bits) {
  struct Case {
    std::uint64_t blocks;
    std::uint32_t blockLength;
    Bytes head;  // the first 12 bytes; the other 20 are zero
  };
  // The sizes that reach the 32-bit limit above appear in full here: 7814037168 blocks end at
  // 1D1C0BEAFh, which needs the fifth address byte.
  const Case cases[] = {
      {2048, 512, {0, 0, 0, 0, 0, 0, 0x07, 0xFF, 0, 0, 0x02, 0x00}},
      {0, 4096, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00}},
      {0x100000000ULL, 512, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0}},
      {7814037168ULL, 512, {0, 0, 0, 0x01, 0xD1, 0xC0, 0xBE, 0xAF, 0, 0, 0x02, 0}},
  };
  for (const Case& c : cases) {
    const auto d = ReadCapacity16Data(c.blocks, c.blockLength);
    Bytes expected = c.head;
    // Comparing all the bytes, not just the head, makes a stray value in the remaining fields fail
    // the test.
    expected.resize(kReadCapacity16Size, 0);
    EXPECT_EQ(Bytes(d.begin(), d.end()), expected) << c.blocks;
  }
}

}  // namespace
}  // namespace vorlane::platform::linux_backend
