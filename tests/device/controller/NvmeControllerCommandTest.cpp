// The controller's commands as they reach the drive: the exact dwords of every vendor and
// standard command, the chunked data write, the acceptance rules of the completion, the
// argument checks that send nothing, and the controller object without a device.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/controller/NvmeController.h"
#include "device/controller/NvmeControllerLoopback.h"
#include "platform/Text.h"
#include "support/Bytes.h"

namespace vorlane::device {
namespace {

using test::Carried;
using test::DriveAnswer;
using test::LoopbackDrive;
using test::NotCarried;
using test::Route;
using test::Status;
using test::WireCommand;
using vorlane::test::Bytes;

// Byte i is seed + 7 * i modulo 256, so the first byte is the seed itself, which the acceptance
// test relies on. As 7 is odd, 256 consecutive bytes hold 256 different values before the sequence
// repeats. Different seeds keep the caller's bytes and the drive's bytes apart.
Bytes Pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

const char* DirectionName(NvmeDataDirection direction) {
  switch (direction) {
    case NvmeDataDirection::None: return "none";
    case NvmeDataDirection::ToDevice: return "out";
    case NvmeDataDirection::FromDevice: return "in";
  }
  // Reached only when the value is none of the enumerators above; the text then shows a mark that
  // matches no expected command.
  return "?";
}

// What a command should look like on the wire.
struct Sent {
  std::uint8_t opcode;
  std::uint32_t nsid;
  // Index 0 is CDW10, so the vendor selector in CDW12 stands at index 2 and the value in CDW13 at
  // index 3.
  std::array<std::uint32_t, 6> cdw;  // CDW10 to CDW15
  NvmeDataDirection direction;
  std::uint32_t length;
};

// Expected and recorded commands both go through this one format, so a single string comparison
// covers opcode, namespace, six dwords, direction and length, and a failure prints both commands
// whole. The payload is not part of the text; tests that care about it compare dataOut separately.
std::string Text(std::uint8_t opcode, std::uint32_t nsid, const std::array<std::uint32_t, 6>& cdw,
                 NvmeDataDirection direction, std::uint32_t length) {
  return platform::Format("op %02X nsid %08X cdw10-15 %08X %08X %08X %08X %08X %08X %s %u", opcode, nsid, cdw[0],
                          cdw[1], cdw[2], cdw[3], cdw[4], cdw[5], DirectionName(direction), length);
}
std::string Text(const Sent& s) { return Text(s.opcode, s.nsid, s.cdw, s.direction, s.length); }
std::string Text(const WireCommand& c) { return Text(c.opcode, c.nsid, c.cdw, c.direction, c.dataLength); }

constexpr auto kNone = NvmeDataDirection::None;
constexpr auto kOut = NvmeDataDirection::ToDevice;
constexpr auto kIn = NvmeDataDirection::FromDevice;

// A controller attached to a loopback drive of the VX5150 model; the record starts empty.
class ControllerCommandTest : public ::testing::Test {
 public:
  // The order matters: the drive has to answer as the model while Attach runs, then the commands
  // sent by Attach are dropped from the record, and last the model answers give way to a plain
  // acceptance. A test that needs another answer sets answerCommand after this call. Each call
  // builds a new drive and device, so one test can go through several routes.
  void AttachOn(Route route) {
    drive = std::make_unique<LoopbackDrive>(route);
    device = drive->MakeDevice();
    drive->answerCommand = [](const WireCommand& c) { return test::AnswerAsModel("VX5150", c); };
    ASSERT_TRUE(controller.Attach(*device));
    drive->ClearRecord();
    drive->answerCommand = [](const WireCommand&) { return Carried(); };
  }

 protected:
  // Members are destroyed in reverse order: the controller goes first, then the device, then the
  // drive. Keep this order, since the device is made by the drive and the controller is attached
  // to the device.
  std::unique_ptr<LoopbackDrive> drive;
  std::unique_ptr<StorageDevice> device;
  VX5150QE controller;
};

using Call = std::function<int(VX5150QE&, std::span<std::uint8_t> buffer)>;

// Identify takes a span of fixed size. first<N>() needs at least kIdentifyLength bytes behind it,
// so a case that uses this helper must be given a buffer that long.
std::span<std::uint8_t, kIdentifyLength> IdentifyBuffer(std::span<std::uint8_t> buffer) {
  return buffer.first<kIdentifyLength>();
}

// ---------------------------------------------------------------- command dwords

struct DwordCase {
  const char* name;
  // Returns 0 on success. Identify reports a bool, so its entries map true to 0 and false to -1.
  Call call;
  Sent sent;
};

// Vendor transfers put the length in dwords in CDW10: 2048 / 4 = 512. Get Log Page counts dwords
// less one, low half in the upper 16 bits of CDW10 above the page id: 512 / 4 - 1 = 7Fh gives
// 007F0002h, while 80000h bytes give 1FFFFh, so FFFFh stays in CDW10 and 1 goes to CDW11. Firmware
// download sends 32768 / 4 - 1 = 8191 and the offset 65536 / 4 = 16384. Firmware Commit packs
// action * 8 + slot: action 1, slot 2 is 0Ah. Another test picks entries by index, so add new ones
// at the end.
const DwordCase kDwordCases[] = {
    {"VendorCommand01 with its flag", [](VX5150QE& c, auto) { return c.VendorCommand01(true); },
     {0xC0, 0, {0, 0, 0x01, 1, 0, 0}, kNone, 0}},
    {"VendorCommand01 without", [](VX5150QE& c, auto) { return c.VendorCommand01(false); },
     {0xC0, 0, {0, 0, 0x01, 0, 0, 0}, kNone, 0}},
    {"VendorCommand0E", [](VX5150QE& c, auto) { return c.VendorCommand0E(); },
     {0xC0, 0, {0, 0, 0x0E, 0, 0, 0}, kNone, 0}},
    {"ReadControllerInfo", [](VX5150QE& c, auto b) { return c.ReadControllerInfo(b, 2048); },
     {0xC2, 0, {512, 0, 0x40, 0, 0, 0}, kIn, 2048}},
    {"ReadControllerInfo with the caller's CDW13", [](VX5150QE& c, auto b) { return c.ReadControllerInfo(b, 2048, 9); },
     {0xC2, 0, {512, 0, 0x40, 9, 0, 0}, kIn, 2048}},
    {"ReadDriveInfo", [](VX5150QE& c, auto b) { return c.ReadDriveInfo(b, 1024); },
     {0xC2, 0, {256, 0, 0x87, 0, 0, 0}, kIn, 1024}},
    {"ReadGlobalEraseCount", [](VX5150QE& c, auto b) { return c.ReadGlobalEraseCount(b, 8192); },
     {0xC2, 0, {2048, 0, 0x53, 0, 0, 0}, kIn, 8192}},
    {"ReadGlobalEraseCount for a raw save", [](VX5150QE& c, auto b) { return c.ReadGlobalEraseCount(b, 4096); },
     {0xC2, 0, {1024, 0, 0x53, 0, 0, 0}, kIn, 4096}},
    {"ReadLightSwitch", [](VX5150QE& c, auto b) { return c.ReadLightSwitch(b, 8192); },
     {0xC2, 0, {2048, 0, 0x58, 0, 0, 0}, kIn, 8192}},
    {"ReadLinkStatus", [](VX5150QE& c, auto b) { return c.ReadLinkStatus(b, 512); },
     {0xC2, 0, {128, 0, 0x90, 0, 0, 0}, kIn, 512}},
    {"one-piece data write", [](VX5150QE& c, auto b) { return c.WriteDataChunked(b, 1000, 4, 7); },
     {0xC1, 0, {250, 0, 0x88, 7, 0, 0}, kOut, 1000}},
    {"Identify Controller", [](VX5150QE& c, auto b) { return c.Identify(IdentifyBuffer(b), 5, true) ? 0 : -1; },
     {0x06, 0, {1, 0, 0, 0, 0, 0}, kIn, 4096}},
    {"Identify Namespace", [](VX5150QE& c, auto b) { return c.Identify(IdentifyBuffer(b), 1, false) ? 0 : -1; },
     {0x06, 1, {0, 0, 0, 0, 0, 0}, kIn, 4096}},
    {"SMART log page", [](VX5150QE& c, auto b) { return c.GetLogPage(b, 0x02, 512, 0xFFFFFFFF); },
     {0x02, 0xFFFFFFFF, {0x007F0002, 0, 0, 0, 0, 0}, kIn, 512}},
    {"vendor log page", [](VX5150QE& c, auto b) { return c.GetLogPage(b, 0xC6, 1024, 0); },
     {0x02, 0, {0x00FF00C6, 0, 0, 0, 0, 0}, kIn, 1024}},
    {"log page beyond 64 Ki dwords", [](VX5150QE& c, auto b) { return c.GetLogPage(b, 0xC0, 0x80000, 1); },
     {0x02, 1, {0xFFFF00C0, 1, 0, 0, 0, 0}, kIn, 0x80000}},
    {"Format NVM", [](VX5150QE& c, auto) { return c.FormatNvm(1); }, {0x80, 1, {0, 0, 0, 0, 0, 0}, kNone, 0}},
    {"Firmware Image Download", [](VX5150QE& c, auto b) { return c.FirmwareImageDownload(b, 32768, 65536); },
     {0x11, 0, {8191, 16384, 0, 0, 0, 0}, kOut, 32768}},
    {"Firmware Commit", [](VX5150QE& c, auto) { return c.FirmwareCommit(1, 2); },
     {0x10, 0, {0x0A, 0, 0, 0, 0, 0}, kNone, 0}},
    {"Firmware Commit, activate slot 0", [](VX5150QE& c, auto) { return c.FirmwareCommit(3, 0); },
     {0x10, 0, {0x18, 0, 0, 0, 0, 0}, kNone, 0}},
};

// The miniport route shows the whole submission entry, so every dword is checked there; a
// write sends the caller's bytes and a read returns the drive's.
TEST_F(ControllerCommandTest, EveryCommandCarriesItsDwords) {
  AttachOn(Route::Miniport);
  for (const DwordCase& c : kDwordCases) {
    SCOPED_TRACE(c.name);
    drive->ClearRecord();
    const Bytes answer = Pattern(c.sent.length, 0x5A);
    // The answer is captured by reference; it lives for this pass of the loop, and the next pass
    // installs a new function before it sends anything.
    drive->answerCommand = [&answer](const WireCommand&) { return Carried(answer); };
    // A read starts from EEh filler, so bytes the drive did not deliver would differ from the
    // answer. Other cases start from a pattern with a seed of its own.
    Bytes buffer = c.sent.direction == kIn ? Bytes(std::max<std::size_t>(c.sent.length, 1), 0xEE)
                                           : Pattern(std::max<std::size_t>(c.sent.length, 1), 0x11);
    // Commands without data are called with an empty span, not with a one-byte buffer.
    if (c.sent.length == 0) buffer.clear();
    // Copied before the call, so the write check compares against what the caller passed in,
    // whatever happens to the buffer afterwards.
    const Bytes original = buffer;

    EXPECT_EQ(c.call(controller, buffer), 0);
    // Stops the test if the count is wrong, because the next line reads the first record.
    ASSERT_EQ(drive->Commands().size(), 1u);
    const WireCommand& got = drive->Commands()[0];
    EXPECT_EQ(Text(got), Text(c.sent));
    if (c.sent.direction == kOut) {
      EXPECT_EQ(got.dataOut, original);
    } else if (c.sent.direction == kIn) {
      EXPECT_EQ(buffer, answer);
    }
  }
}

// Whichever route carries a vendor command, the drive sees the same entry.
TEST_F(ControllerCommandTest, VendorCommandsAreTheSameOnEveryRoute) {
  // Picked by position: VendorCommand01 without data, ReadDriveInfo as a read and the one-piece
  // write as a write. Inserting an entry earlier in the table would silently change this choice.
  const DwordCase vendorCases[] = {kDwordCases[0], kDwordCases[5], kDwordCases[10]};
  for (Route route : {Route::Inbox, Route::Miniport, Route::Tunnel, Route::ScsiPort}) {
    SCOPED_TRACE(static_cast<int>(route));
    AttachOn(route);
    for (const DwordCase& c : vendorCases) {
      SCOPED_TRACE(c.name);
      drive->ClearRecord();
      Bytes buffer(c.sent.length);
      EXPECT_EQ(c.call(controller, buffer), 0);
      ASSERT_EQ(drive->Commands().size(), 1u);
      // The tunnel moves whole 512-byte units only.
      Sent expected = c.sent;
      // The 1000-byte write is recorded as 1000 / 512 * 512 = 512 bytes, while its CDW10 still
      // says 250 dwords. The 1024-byte read and the command without data keep their lengths.
      if (route == Route::Tunnel) expected.length = expected.length / 512 * 512;
      EXPECT_EQ(Text(drive->Commands()[0]), Text(expected));
    }
  }
}

// ---------------------------------------------------------------- chunked data write

struct ChunkSent {
  // Dwords in this chunk, counted after padding: a 512-byte chunk gives 128.
  std::uint32_t cdw10;
  // 88h alone for a plain write; bit 31 is added when the image goes out in chunks, even if there
  // is only one.
  std::uint32_t cdw12;
  // First sector of the chunk, with bit 31 set on the last chunk. A plain write carries the start
  // sector without that bit.
  std::uint32_t cdw13;
  // 1 on the last chunk when the caller asked for the flag, otherwise 0.
  std::uint32_t cdw14;
  std::uint32_t length;
  std::uint32_t imageOffset;  // where the chunk's data start in the image
  std::uint32_t imageBytes;   // the rest of the chunk is zero
};

struct ChunkCase {
  const char* name;
  std::uint32_t length;
  std::uint32_t sectorsPerChunk;
  std::uint32_t startSector;
  bool flagLastChunk;
  // Zero-based index of the chunk that gets the failure answer; empty means that every chunk is
  // accepted.
  std::optional<std::size_t> failingChunk;
  DriveAnswer failure;
  int result;
  std::vector<ChunkSent> chunks;
};

TEST_F(ControllerCommandTest, WriteDataChunkedSplitsTheImage) {
  // A chunk is sectorsPerChunk * 512 bytes, here 2048. With 2100 bytes from sector 16, the first
  // chunk takes 2048 bytes at sector 16; the 52 left are padded to 512, so CDW10 is 128 and CDW13
  // is 16 + 4 = 14h with bit 31 set. With 5000 bytes the third chunk holds 904, padded to 1024. A
  // length below one chunk is sent as it is, unpadded. After a failure no further chunk goes out,
  // and the refused one remains in the record.
  const ChunkCase cases[] = {
      {"smaller than a chunk: one plain write", 1000, 4, 0, false, {}, {}, 0,
       {{250, 0x88, 0, 0, 1000, 0, 1000}}},
      {"exactly one chunk: one last chunk", 2048, 4, 0, false, {}, {}, 0,
       {{512, 0x80000088, 0x80000000, 0, 2048, 0, 2048}}},
      {"a short last chunk is padded to a sector", 2100, 4, 16, false, {}, {}, 0,
       {{512, 0x80000088, 16, 0, 2048, 0, 2048}, {128, 0x80000088, 0x80000014, 0, 512, 2048, 52}}},
      {"the last-chunk flag", 2100, 4, 0, true, {}, {}, 0,
       {{512, 0x80000088, 0, 0, 2048, 0, 2048}, {128, 0x80000088, 0x80000004, 1, 512, 2048, 52}}},
      {"a refused chunk stops the write", 5000, 4, 0, false, 1, Status(0x02, 0), -1,
       {{512, 0x80000088, 0, 0, 2048, 0, 2048}, {512, 0x80000088, 4, 0, 2048, 2048, 2048}}},
      {"a failed route stops the write", 5000, 4, 0, false, 0, NotCarried(), -3,
       {{512, 0x80000088, 0, 0, 2048, 0, 2048}}},
      {"three chunks", 5000, 4, 0, false, {}, {}, 0,
       {{512, 0x80000088, 0, 0, 2048, 0, 2048},
        {512, 0x80000088, 4, 0, 2048, 2048, 2048},
        {256, 0x80000088, 0x80000008, 0, 1024, 4096, 904}}},
  };
  AttachOn(Route::Miniport);
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    drive->ClearRecord();
    drive->answerCommand = [&](const WireCommand&) {
      // The drive records a command before it asks for the answer, so the size less one is the
      // index of the current chunk. An empty failingChunk compares unequal to every index, which
      // leaves all chunks accepted.
      return drive->Commands().size() - 1 == c.failingChunk ? c.failure : Carried();
    };
    const Bytes image = Pattern(c.length, 0x21);
    EXPECT_EQ(controller.WriteDataChunked(image, c.length, c.sectorsPerChunk, c.startSector, c.flagLastChunk),
              c.result);
    ASSERT_EQ(drive->Commands().size(), c.chunks.size());
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const ChunkSent& want = c.chunks[i];
      const WireCommand& got = drive->Commands()[i];
      // CDW11, CDW15 and the namespace are expected to be zero in each chunk.
      EXPECT_EQ(Text(got), Text(Sent{0xC1, 0, {want.cdw10, 0, want.cdw12, want.cdw13, want.cdw14, 0}, kOut, want.length}))
          << "chunk " << i;
      // Starting from zeros makes the padding part of the check: for 2100 bytes the last chunk
      // must be 52 image bytes followed by 460 zeros.
      Bytes data(want.length, 0);
      std::copy_n(image.begin() + want.imageOffset, want.imageBytes, data.begin());
      EXPECT_EQ(got.dataOut, data) << "chunk " << i;
    }
  }
}

// ---------------------------------------------------------------- acceptance

struct Operation {
  const char* name;
  Call call;
  bool vendorRule;  // vendor commands and Format NVM also take C0h with type 7
  bool reads;       // the buffer is filled only when the completion is accepted
  // Identify gives only a bool, so its -1 cannot be told apart as -127 or -3; just success or
  // failure is compared.
  bool passOrFail = false;  // reports only true or false
};

// The vendor write is 1024 bytes with 2048-byte chunks, so it goes out as one plain command and
// its result follows from a single answer.
const Operation kOperations[] = {
    {"vendor read", [](VX5150QE& c, auto b) { return c.ReadDriveInfo(b, 1024); }, true, true},
    {"vendor command without data", [](VX5150QE& c, auto) { return c.VendorCommand01(true); }, true, false},
    {"vendor write", [](VX5150QE& c, auto b) { return c.WriteDataChunked(b, 1024, 4, 0); }, true, false},
    {"Format NVM", [](VX5150QE& c, auto) { return c.FormatNvm(1); }, true, false},
    {"Identify", [](VX5150QE& c, auto b) { return c.Identify(IdentifyBuffer(b), 0, true) ? 0 : -1; }, false, true, true},
    {"Get Log Page", [](VX5150QE& c, auto b) { return c.GetLogPage(b, 2, 512, 0xFFFFFFFF); }, false, true},
    {"Firmware Image Download", [](VX5150QE& c, auto b) { return c.FirmwareImageDownload(b, 1024, 0); }, false, false},
    {"Firmware Commit", [](VX5150QE& c, auto) { return c.FirmwareCommit(1, 1); }, false, false},
};

TEST_F(ControllerCommandTest, CompletionIsJudgedByTheCommandsRule) {
  struct Answer {
    const char* name;
    DriveAnswer answer;
    int vendorResult;
    int standardResult;
  };
  // The vendor rule needs code C0h and type 7 together; either one alone gives -1. The standard
  // rule takes only a zero status and gives -127 for the rest. A failed route is -3 under both
  // rules, so callers can tell it from a refusal.
  const Answer answers[] = {
      {"success", Status(0x00, 0), 0, 0},
      {"vendor specific C0h", Status(0xC0, 7), 0, -127},
      {"C0h of the generic type", Status(0xC0, 0), -1, -127},
      {"vendor specific type with code 0", Status(0x00, 7), -1, -127},
      {"invalid field", Status(0x02, 0), -1, -127},
      {"the route failed", NotCarried(), -3, -3},
  };
  AttachOn(Route::Miniport);
  for (const Operation& op : kOperations) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(op.name) + ", " + a.name);
      DriveAnswer reply = a.answer;
      // Data comes with every answer, refusals included, so an untouched buffer shows that the
      // controller held the data back and not that there was none.
      reply.data = Pattern(4096, 0x33);
      drive->answerCommand = [&reply](const WireCommand&) { return reply; };
      Bytes buffer(4096, 0xEE);
      const int expected = op.vendorRule ? a.vendorResult : a.standardResult;
      const int result = op.call(controller, buffer);
      if (op.passOrFail) {
        EXPECT_EQ(result == 0, expected == 0);
      } else {
        EXPECT_EQ(result, expected);
      }
      if (op.reads) {
        // 33h is the first byte of the drive's pattern, EEh the filler from before the call.
        EXPECT_EQ(buffer[0], expected == 0 ? 0x33 : 0xEE);
      }
    }
  }
}

TEST_F(ControllerCommandTest, LastStatusFollowsTheCompletionAndAFailedRouteSetsType7) {
  AttachOn(Route::Miniport);
  drive->answerCommand = [](const WireCommand&) { return Status(0x0B, 1); };
  EXPECT_EQ(controller.FirmwareCommit(1, 1), kNvmeStatusNotZero);
  EXPECT_EQ(controller.LastStatusCode(), 0x0B);
  EXPECT_EQ(controller.LastStatusCodeType(), 1);
  drive->answerCommand = [](const WireCommand&) { return NotCarried(); };
  EXPECT_EQ(controller.FirmwareCommit(1, 1), -3);
  // The code is left over from the previous command; only the type changes when the route fails.
  // Type 7 is also the type of the accepted C0h completion, so the return value -3 is what
  // identifies a failed route.
  EXPECT_EQ(controller.LastStatusCode(), 0x0B);
  EXPECT_EQ(controller.LastStatusCodeType(), 7);
  EXPECT_TRUE(controller.IsAttached());  // a failed command leaves the object attached
}

// ---------------------------------------------------------------- arguments

TEST_F(ControllerCommandTest, ArgumentsThatDoNotAgreeSendNothing) {
  struct Case {
    const char* name;
    std::function<int(VX5150QE&)> call;
    int result;
  };
  // Static, so the lambdas in the table can use the buffers without capturing them.
  static Bytes small(8);
  static Bytes page(4096);
  // Lengths and buffers that disagree give -2; a commit action or slot out of range gives -1.
  // Action and slot share CDW10 with three bits for the slot, so slot 8 would run into the action.
  // A log page of 3 bytes is 3 / 4 = 0 whole dwords, which the count less one cannot express. Two
  // sectors need 1024 bytes, far more than the 8 in the small buffer.
  const Case cases[] = {
      {"vendor length without a buffer", [](VX5150QE& c) { return c.VendorCommand({}, 16, {.opcode = 0xC2}); }, -2},
      {"vendor buffer without a length", [](VX5150QE& c) { return c.VendorCommand(small, 0, {.opcode = 0xC0}); }, -2},
      {"vendor buffer shorter than the length",
       [](VX5150QE& c) { return c.VendorCommand(small, 16, {.opcode = 0xC2}); }, -2},
      {"information read into a short buffer", [](VX5150QE& c) { return c.ReadControllerInfo(small, 2048); }, -2},
      {"log page of no length", [](VX5150QE& c) { return c.GetLogPage(page, 2, 0, 1); }, -2},
      {"log page shorter than a dword", [](VX5150QE& c) { return c.GetLogPage(page, 2, 3, 1); }, -2},
      {"log page beyond the buffer", [](VX5150QE& c) { return c.GetLogPage(small, 2, 512, 1); }, -2},
      {"firmware download of no length", [](VX5150QE& c) { return c.FirmwareImageDownload(page, 0, 0); }, -2},
      {"firmware download beyond the buffer",
       [](VX5150QE& c) { return c.FirmwareImageDownload(small, 512, 0); }, -2},
      {"commit action 8", [](VX5150QE& c) { return c.FirmwareCommit(8, 1); }, -1},
      {"firmware slot 8", [](VX5150QE& c) { return c.FirmwareCommit(1, 8); }, -1},
      {"chunked write of nothing", [](VX5150QE& c) { return c.WriteDataChunked(page, 0, 4, 0); }, -2},
      {"chunks of no sectors", [](VX5150QE& c) { return c.WriteDataChunked(page, 1024, 0, 0); }, -2},
      {"chunked write beyond the buffer", [](VX5150QE& c) { return c.WriteDataChunked(small, 1024, 4, 0); }, -2},
      {"control code length without a buffer", [](VX5150QE& c) { return c.ControlCode({}, 4, 0xE0001E44); }, -2},
      {"sectors beyond the buffer", [](VX5150QE& c) { return c.WriteSectors(0, 2, small); }, -2},
  };
  AttachOn(Route::Miniport);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive->ClearRecord();
    EXPECT_EQ(c.call(controller), c.result);
    // The streamed front() is evaluated only when the expectation fails, that is, when there is an
    // event to show.
    EXPECT_TRUE(drive->Events().empty()) << drive->Events().front();
    EXPECT_TRUE(drive->Handles().empty());
  }
}

// An object the scan left without a device answers every command as a failed route.
TEST(ControllerWithoutDeviceTest, FailsEveryCommandWithoutADevice) {
  VX5150QE controller;
  Bytes buffer(4096);
  EXPECT_FALSE(controller.IsAttached());
  // The lengths here fit the buffer, so -3 comes from the absent device and not from the argument
  // checks, which would give -2.
  EXPECT_EQ(controller.ReadControllerInfo(buffer, 2048), -3);
  EXPECT_EQ(controller.FormatNvm(1), -3);
  EXPECT_EQ(controller.GetLogPage(buffer, 2, 512, 1), -3);
  EXPECT_EQ(controller.FirmwareCommit(1, 1), -3);
  // A span of fixed size built from a pointer and a count needs the count to equal its extent,
  // hence kIdentifyLength in both places.
  EXPECT_FALSE(controller.Identify(std::span<std::uint8_t, kIdentifyLength>(buffer.data(), kIdentifyLength), 0, true));
  EXPECT_EQ(controller.ControlCode(buffer, 4, kControlCodeLocation), -3);
  // Sector writes report the absent device with a code of their own instead of the -3 of the
  // commands above.
  EXPECT_EQ(controller.WriteSectors(0, 1, buffer), kNvmeCannotOpen);
  EXPECT_NE(controller.Inquiry(buffer, 64), 1);
  EXPECT_FALSE(controller.PowerOnBridgePort(1));
  EXPECT_EQ(controller.GetTransportFlags(), 0u);
  EXPECT_EQ(controller.GetCapacity(), 0u);
  EXPECT_EQ(controller.GetDeviceName(), "");
  // The same type that a failed route leaves on an attached controller.
  EXPECT_EQ(controller.LastStatusCodeType(), 7);
}

}  // namespace
}  // namespace vorlane::device
