// The controller's vendor firmware in the simulated drive: the blocks its reads answer,
// the MP firmware download in pieces, the run modes, the maker's driver control codes,
// and one state per drive whatever route carries the commands.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/SimTestSupport.h"
#include "platform/ByteOrder.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/drive/VendorFirmware.h"

namespace vorlane::sim::test {
namespace {

using platform::DevicePath;

// The same bit serves two dwords. In CDW12 it is combined with the sub-code (0x80000088) and marks
// the write as one piece of a larger download. In CDW13 it is combined with the piece's start
// sector, in 512-byte units, and marks the final piece: 4 | kPiece is the last piece, starting at
// sector 4.
constexpr std::uint32_t kPiece = 0x80000000;  // CDW12: a piece; CDW13: the last piece

// The four drives differ where the tests need them to. Mini M has both a physical drive and a Scsi
// port, so one controller can be reached two ways, and its 2048 sectors give just two F-blocks,
// which keeps erase counts easy to predict. Unplaced U has no PciLocation, so that the location
// control code has a case to fail on. The numbers here are repeated in kRoutes and in the tests'
// DevicePath arguments.
const char* const kVendorStation = R"(
[Tunnel T]
Type=Nvme
Route=Tunnel
Drive=1
Serial=VF-TUN
Firmware=Q1027A01
PciVendorId=0x1B2C

[Inbox I]
Type=Nvme
Route=Inbox
Drive=2
Serial=VF-INB
Firmware=Q1027A01
PciVendorId=0x1B2C
PciLocation=3:0.0

[Mini M]
Type=Nvme
Route=Miniport
Drive=3
ScsiPort=4
Serial=VF-MIN
Firmware=Q1027A01
PciVendorId=0x1B2C
PciLocation=5:1.2
Capacity=2048

[Unplaced U]
Type=Nvme
Route=Miniport
ScsiPort=9
Serial=VF-NOLOC
)";

Command Vendor(std::uint8_t opcode, std::uint32_t subCode, std::uint32_t cdw10 = 0, std::uint32_t cdw13 = 0,
               std::uint32_t cdw14 = 0) {
  // The block starts zeroed, so the fields not set below, such as the namespace id and CDW11, go
  // out as 0. CDWn lies at byte 4 x n: CDW10 at 40, CDW12 at 48.
  Command c{};
  c[0] = opcode;
  platform::StoreLe32(c, 40, cdw10);
  platform::StoreLe32(c, 48, subCode);
  platform::StoreLe32(c, 52, cdw13);
  platform::StoreLe32(c, 56, cdw14);
  return c;
}
// CDW10 holds the length in dwords as a plain count, not one less than the count: 2048 bytes give
// 512. The division drops a remainder, so pass a multiple of 4.
Command ReadBlock(std::uint32_t subCode, std::uint32_t bytes) { return Vendor(0xC2, subCode, bytes / 4); }
// CDW13 chooses the moment: 1 switches at once and completes with kVendorDone, 0 completes with
// plain success and takes effect at the next power-on.
Command BackToRom(bool now) { return Vendor(0xC0, 0x01, 0, now ? 1 : 0); }

// A usable image: its revision tag, then a fill.
Bytes Image(std::size_t size, const std::string& revision, std::uint8_t fill = 0x5A, const std::string& more = "") {
  // The fill has to be non-zero for the MP download, which refuses an image of zeros as unusable.
  Bytes image(size, fill);
  const std::string tags = "QRVFWREV" + revision + more;
  // The tag starts at byte 16, which puts the 8-character revision at bytes 24 to 31 and the text
  // of more from byte 32. The size must cover 16 bytes plus the tags, because the copy does not
  // check the end of the image.
  std::copy(tags.begin(), tags.end(), image.begin() + 16);
  return image;
}

// The run mode is the description's number, not the RunMode enum: 0 starts in the ROM code, 1 in
// MPISP, 2 in ISP, and 3 in ISP with the RDT firmware.
DeviceDescription Description(std::uint8_t runMode, std::uint64_t sectors = 2048) {
  DeviceDescription d;
  d.serial = "UNIT";
  d.firmware = "Q1027A01";
  d.capacitySectors = sectors;
  d.runMode = runMode;
  return d;
}

// The last argument is the simulated time in milliseconds, held at 0 here. A test that needs time
// to pass calls Execute itself.
NvmeDrive::Result Exec(NvmeDrive& drive, const Command& c, const Bytes& out = {}) { return drive.Execute(c, true, out, 0); }
// Drops the returned data and the busy time, so use Exec where those matter.
std::uint16_t StatusOf(NvmeDrive& drive, const Command& c, const Bytes& out = {}) {
  return Exec(drive, c, out).completion.StatusField();
}

class VendorStationTest : public SimStationTest {
 protected:
  // GoogleTest runs the constructor before SetUp, so the station text is in place by the time any
  // set-up code reads it.
  VendorStationTest() { stationText_ = kVendorStation; }
  // Asks the drive object and sends no command, so the check does not depend on the route being
  // tested.
  RunMode ModeOf(const char* drive) {
    RunMode mode = RunMode::Rom;
    station_->WithNvmeDrive(drive, [&](NvmeDrive& d) { mode = d.Mode(); });
    return mode;
  }
};

// ---------------------------------------------------------------- the routes

const RouteCase kRoutes[] = {
    {"tunnel", "Tunnel T", DevicePath::PhysicalDrive(1), &SimStationTest::Tunnel},
    {"inbox", "Inbox I", DevicePath::PhysicalDrive(2), &SimStationTest::Inbox},
    {"miniport", "Mini M", DevicePath::ScsiPort(4), &SimStationTest::Miniport},
};

using VendorRouteTest = RouteFixture<VendorStationTest>;

// Expected bytes at one place in a block. Bytes that no Field covers are not compared, so a layout
// case pins down just what it lists.
struct Field {
  std::size_t offset;
  Bytes bytes;
};
struct BlockCase {
  const char* name;
  std::uint32_t subCode;
  std::uint32_t length;
  std::vector<Field> fields;
};

// Takes the length from the string, not from a terminator, so embedded zeros survive. The drive
// information case relies on this for the eight zeros after the revision.
Bytes Chars(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs once for each route. The vendor reads must give the same blocks whichever way the command
// travels, apart from the fields that follow the drive's capacity.
TEST_P(VendorRouteTest, ReadBlocksHaveTheirLayout) {
  // The miniport drive holds 2048 sectors (one F-block and a spare), the others 512 GB.
  const bool small = std::string(GetParam().name) == "miniport";
  // Little-endian: 0x48, 0x05 is 0x0548 = 5 x 256 + 72 = 1352, the F-block count that the geometry
  // test expects for 512 GB.
  const Bytes fBlocks = small ? Bytes{0x02, 0x00} : Bytes{0x48, 0x05};  // 1352
  const Bytes ceCount = small ? Bytes{0x01} : Bytes{0x02};
  // One bit for each CE present: two CEs give binary 11 = 0x03, one gives 0x01. It has to agree
  // with ceCount above.
  const Bytes ceMask = small ? Bytes{0x01} : Bytes{0x03};
  // Byte 4 of the controller information is the run mode, 2 for ISP. The names at 48 belong to a
  // drive running its production firmware; in the ROM code the flash ids start at the same offset.
  // The erase count table is 8192 bytes of 16-bit counts, so a fresh drive gives zeros throughout.
  const BlockCase cases[] = {
      {"controller information", 0x40, 2048, {{4, {0x02}}, {48, Chars("VX5150P")}, {496, Chars("VX5150QE")}}},
      {"drive information",
       0x87,
       1024,
       {{11, {0x02, 0x2A, 0x1B}},
        {16, {0x0F}},
        {17, ceMask},
        {19, {0x04, 0x04}},
        {21, ceCount},
        {22, {0x04, 0x01}},
        {50, fBlocks},
        {60, {0x0C, 0x00, 0x0C, 0x00}},
        {66, {0x10}},
        {70, {0x00, 0x03}},
        {240, {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04, 0x00, 0x00}},
        {512, Chars(std::string("Q1027A01") + std::string(8, '\0'))}}},
      {"erase counts of a fresh drive", 0x53, 8192, {{0, Bytes(8192, 0)}}},
      {"MP information before any write",
       0x58,
       8192,
       {{0x200, {0x5A, 0x1D, 0x50, 0x51}},
        {0x214, {0x43}},
        {0x230, {0x5A, 0x1D, 0x50, 0x51}},
        {0x26A, {0x2C, 0x1B, 0x2C, 0x1B}},
        {4096, Bytes(4096, 0)}}},
      {"link status",
       0x90,
       512,
       {{0, {0x5A, 0x1D, 0x50, 0x51}},
        {9, {0x02, 0x08, 0x01}},
        {44, {0x5A, 0x1D, 0x50, 0x51}},
        {52, {0x70}},
        {112, {0x10, 0x00, 0x02, 0x00, 0x02}},
        {120, {0x20, 0x20}},
        {124, {0x43, 0x00}},
        {130, {0x43, 0x00}}}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The length goes in twice: as dwords in CDW10 for the controller, and in bytes as the amount
    // of data the route is to bring back.
    const NvmeResult r = Send(ReadBlock(c.subCode, c.length), {}, c.length);
    ASSERT_TRUE(r.carried);
    EXPECT_EQ(r.completion.StatusField(), nvme_status::kSuccess);
    // This must stop the test on a mismatch, since the iterator arithmetic below relies on the
    // full length being there.
    ASSERT_EQ(r.data.size(), c.length);
    for (const Field& f : c.fields)
      EXPECT_EQ(Bytes(r.data.begin() + static_cast<std::ptrdiff_t>(f.offset),
                      r.data.begin() + static_cast<std::ptrdiff_t>(f.offset + f.bytes.size())),
                f.bytes)
          << "at " << f.offset;
  }
}

TEST_P(VendorRouteTest, MpFirmwareGoesInPiecesAndRuns) {
  // The drives start in ISP, where an MP write is refused with kVendorWrongRunMode, so the
  // download has to begin with a return to the ROM code.
  const NvmeResult back = Send(BackToRom(true));
  ASSERT_TRUE(back.carried);
  // The switch reports its completion with a non-zero status: code type 7, which NVMe leaves to
  // the vendor, and code 0xC0. A caller that takes any non-zero status for a failure would misread
  // it.
  EXPECT_EQ(back.completion.StatusField(), nvme_status::kVendorDone);
  EXPECT_EQ(back.completion.StatusCode(), 0xC0);
  EXPECT_EQ(back.completion.StatusCodeType(), 7);
  EXPECT_EQ(ModeOf(GetParam().drive), RunMode::Rom);

  // 12288 bytes are 24 sectors, sent as three pieces of 8 sectors starting at 0, 8 and 16.
  const Bytes image = Image(3 * 4096, "MPQ5150B");
  const std::uint32_t pieceSectors = 8;
  std::vector<std::uint16_t> statuses;
  for (std::uint32_t sector = 0; sector < 24; sector += pieceSectors) {
    const bool last = sector + pieceSectors == 24;
    const Bytes piece(image.begin() + sector * 512, image.begin() + (sector + pieceSectors) * 512);
    // 1024 dwords are the 4096 bytes of one piece. The first two pieces carry the bare sectors 0
    // and 8 in CDW13, the last one 16 | kPiece = 0x80000010.
    const NvmeResult r = Send(Vendor(0xC1, 0x80000088, 1024, sector | (last ? kPiece : 0)), piece);
    ASSERT_TRUE(r.carried);
    statuses.push_back(r.completion.StatusField());
  }
  // The pieces before the last are merely stored and answer 0. The last one starts the assembled
  // firmware, hence the vendor status.
  EXPECT_EQ(statuses, (std::vector<std::uint16_t>{0, 0, nvme_status::kVendorDone}));
  EXPECT_EQ(Send(ReadBlock(0x40, 2048), {}, 2048).data[4], 1);
  // Looks inside the drive as well, so that the stored image is compared byte for byte and not
  // just inferred from the mode.
  station_->WithNvmeDrive(GetParam().drive, [&](NvmeDrive& d) {
    EXPECT_EQ(d.Mode(), RunMode::MpIsp);
    EXPECT_EQ(d.Vendor().MpImage(), image);
    EXPECT_EQ(d.FirmwareRevision(), "MPQ5150B");
  });
  // The MP firmware reads its own revision out of Identify; the ROM code its own.
  EXPECT_EQ(Text(Send(Identify(1, 0), {}, 4096).data, 64, 8), "MPQ5150B");
}

INSTANTIATE_TEST_SUITE_P(Routes, VendorRouteTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- run modes

enum class Act { BackToRomNow, BackToRomAtPowerOn, MpWrite, CommitNow, CommitAtPowerOn, PowerCycle, ClearSmart, WriteMpInfo };

// One action with the status it must answer and the mode the drive must be in afterwards. A
// refused action lists the mode unchanged.
struct Step {
  Act act;
  std::uint16_t status;
  RunMode mode;
};

// Turns an action into its commands and returns the status of the last one sent. The MP write and
// the production image carry different revisions, MP000001 and Q1030A00, so tests can tell which
// code runs afterwards.
std::uint16_t Perform(NvmeDrive& drive, Act act) {
  const Bytes production = Image(4096, "Q1030A00");
  switch (act) {
    case Act::BackToRomNow: return StatusOf(drive, BackToRom(true));
    case Act::BackToRomAtPowerOn: return StatusOf(drive, BackToRom(false));
    // Sub-code 0x88 without the piece bit carries the whole image in one command, so it starts the
    // firmware straight away.
    case Act::MpWrite: return StatusOf(drive, Vendor(0xC1, 0x88, 1024), Image(4096, "MP000001"));
    case Act::CommitNow:
    case Act::CommitAtPowerOn: {
      // A commit needs an image in controller memory, so the download comes first. If the download
      // is refused, its status is returned and no commit is sent, which keeps the refusal visible
      // to the step.
      const std::uint16_t download = StatusOf(drive, FirmwareDownload(4096, 0), production);
      if (download != 0) return download;
      // Both go to slot 1. Commit action 3 activates the image immediately, action 1 stores it and
      // activates it at the next reset, here the next power-on.
      return StatusOf(drive, FirmwareCommit(1, act == Act::CommitNow ? 3 : 1));
    }
    case Act::PowerCycle:
      // Off and on happen at the same simulated time, so a power cycle changes state without
      // adding any hours.
      drive.PowerOff(0);
      drive.PowerOn(0);
      return 0;
    case Act::ClearSmart: return StatusOf(drive, Vendor(0xC0, 0x0E));
    case Act::WriteMpInfo: return StatusOf(drive, Vendor(0xC1, 0x58, 2048), Bytes(8192, 0x33));
  }
  // Reached for no enumerator above. The value matches none of the statuses the steps expect, so a
  // new action without a case would fail its step.
  return 0xFFFF;
}

TEST(VendorFirmwareTest, RunModesMoveByDownloadsCommitsAndTheReturnToRom) {
  using nvme_status::kVendorDone;
  using nvme_status::kVendorWrongRunMode;
  constexpr RunMode kRom = RunMode::Rom, kMp = RunMode::MpIsp, kIsp = RunMode::Isp;
  struct Scenario {
    const char* name;
    std::uint8_t start;  // description run mode
    RunMode startMode;
    std::vector<Step> steps;
  };
  // The scenarios rest on what survives a power cycle. The MP firmware lives in controller memory
  // and is lost: the drive then starts in ISP if production firmware is stored, else in ROM. A
  // return to ROM leaves the stored firmware in place. One asked for at power-on lasts a single
  // start: the first cycle gives ROM, the second ISP. A commit with immediate activation moves
  // MPISP to ISP at once, while one for the next power-on leaves the mode alone until then.
  const Scenario scenarios[] = {
      {"a blank drive through production", 0, kRom,
       {{Act::MpWrite, kVendorDone, kMp}, {Act::CommitNow, 0, kIsp}, {Act::PowerCycle, 0, kIsp}}},
      {"a finished drive sent back for rework", 2, kIsp,
       {{Act::MpWrite, kVendorWrongRunMode, kIsp},
        {Act::BackToRomNow, kVendorDone, kRom},
        {Act::MpWrite, kVendorDone, kMp},
        {Act::PowerCycle, 0, kIsp}}},
      {"the MP firmware of a blank drive is lost at power-off", 0, kRom,
       {{Act::MpWrite, kVendorDone, kMp}, {Act::PowerCycle, 0, kRom}}},
      {"a drive started in MPISP has no production firmware", 1, kMp,
       {{Act::PowerCycle, 0, kRom}}},
      {"the ROM code for one power-on", 2, kIsp,
       {{Act::BackToRomAtPowerOn, 0, kIsp}, {Act::PowerCycle, 0, kRom}, {Act::PowerCycle, 0, kIsp}}},
      {"a commit for the next power-on leaves the MP firmware running", 0, kRom,
       {{Act::MpWrite, kVendorDone, kMp}, {Act::CommitAtPowerOn, 0, kMp}, {Act::PowerCycle, 0, kIsp}}},
      {"only the production firmware clears SMART", 0, kRom,
       {{Act::ClearSmart, kVendorWrongRunMode, kRom},
        {Act::MpWrite, kVendorDone, kMp},
        {Act::ClearSmart, kVendorWrongRunMode, kMp},
        {Act::CommitNow, 0, kIsp},
        {Act::ClearSmart, 0, kIsp}}},
      {"the ROM code takes no MP information", 0, kRom,
       {{Act::WriteMpInfo, kVendorWrongRunMode, kRom}, {Act::MpWrite, kVendorDone, kMp}, {Act::WriteMpInfo, 0, kMp}}},
      {"the RDT firmware runs as ISP", 3, kIsp, {{Act::BackToRomNow, kVendorDone, kRom}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // A fresh drive for each scenario, while the steps within one scenario build on each other.
    NvmeDrive drive(Description(s.start), 0);
    EXPECT_EQ(drive.Mode(), s.startMode);
    int n = 0;
    for (const Step& step : s.steps) {
      // Counts steps from 1, so a failure names the scenario and the position in its list.
      SCOPED_TRACE(++n);
      EXPECT_EQ(Perform(drive, step.act), step.status);
      EXPECT_EQ(drive.Mode(), step.mode);
      // The controller information answers in each of the three modes and reports the mode as the
      // enum's own value, so host tools can use byte 4 to find out where the drive is.
      EXPECT_EQ(Exec(drive, ReadBlock(0x40, 2048)).dataIn[4], static_cast<std::uint8_t>(step.mode));
    }
  }
}

TEST(VendorFirmwareTest, TheRevisionFollowsTheCodeThatRuns) {
  NvmeDrive drive(Description(2), 0);
  EXPECT_EQ(drive.FirmwareRevision(), "Q1027A01");
  ASSERT_EQ(Perform(drive, Act::BackToRomNow), nvme_status::kVendorDone);
  EXPECT_EQ(drive.FirmwareRevision(), VendorFirmware::kRomRevision);
  // The drive information names the production firmware whatever runs.
  EXPECT_EQ(Text(Exec(drive, ReadBlock(0x87, 1024)).dataIn, 512, 8), "Q1027A01");
  ASSERT_EQ(Perform(drive, Act::MpWrite), nvme_status::kVendorDone);
  EXPECT_EQ(drive.FirmwareRevision(), "MP000001");
  // The vendor log page names the code that runs, unlike the drive information, so after the MP
  // write it shows the MP revision.
  EXPECT_EQ(Text(Exec(drive, GetLogPage(0xC6, 1024)).dataIn, 48, 8), "MP000001");
  ASSERT_EQ(Perform(drive, Act::CommitNow), 0);
  EXPECT_EQ(drive.FirmwareRevision(), "Q1030A00");
}

TEST(VendorFirmwareTest, ReturningToRomTakesTimeAndDropsWhatControllerMemoryHeld) {
  NvmeDrive drive(Description(2), 0);
  // Downloaded but not committed, so this image exists in controller memory alone and not in a
  // slot.
  ASSERT_EQ(StatusOf(drive, FirmwareDownload(4096, 0), Image(4096, "Q1031A00")), 0);
  const NvmeDrive::Result r = Exec(drive, BackToRom(true));
  EXPECT_EQ(r.busyMs, VendorFirmware::kSwitchMs);
  EXPECT_TRUE(drive.DownloadedImage().empty());
  // With the image gone, the commit has nothing to store. The status names the missing image and
  // not the run mode, which shows that the switch dropped the download.
  EXPECT_EQ(StatusOf(drive, FirmwareCommit(1, 3)), nvme_status::kInvalidFirmwareImage);
}

TEST(VendorFirmwareTest, RdtImageMarksTheDriveInformation) {
  NvmeDrive drive(Description(2), 0);
  // The second tag, QRVRDTFW, lands at bytes 32 to 39, right after the revision, and makes this an
  // RDT image. Without it the same image would count as plain production firmware.
  const Bytes rdt = Image(4096, "Q1027R01", 0x5A, "QRVRDTFW");
  ASSERT_EQ(StatusOf(drive, FirmwareDownload(4096, 0), rdt), 0);
  // The image goes to slot 2, so slot 1 keeps the description's firmware for the last part of the
  // test.
  ASSERT_EQ(StatusOf(drive, FirmwareCommit(2, 3)), 0);
  EXPECT_TRUE(drive.RdtFirmware());
  Bytes info = Exec(drive, ReadBlock(0x87, 1024)).dataIn;
  // While the RDT firmware runs, the field holds the first six characters of the revision followed
  // by RDT: Q1027R01 becomes Q1027RRDT. That is nine characters from byte 512, so the zero at 521
  // ends the text.
  EXPECT_EQ(Text(info, 512, 9), std::string("Q1027RRDT"));
  EXPECT_EQ(info[521], 0);
  // Back in the ROM code the RDT firmware does not run.
  ASSERT_EQ(Perform(drive, Act::BackToRomNow), nvme_status::kVendorDone);
  info = Exec(drive, ReadBlock(0x87, 1024)).dataIn;
  EXPECT_EQ(Text(info, 512, 8), "Q1027R01");
  // The slot's plain production image does not carry the mark.
  drive.PowerOff(0);
  drive.PowerOn(0);
  // Action 2 activates what slot 1 already holds and needs no download. It takes effect at the
  // next reset, so another power cycle follows before the check.
  ASSERT_EQ(StatusOf(drive, FirmwareCommit(1, 2)), 0);  // the description's image, at the next power-on
  drive.PowerOff(0);
  drive.PowerOn(0);
  EXPECT_FALSE(drive.RdtFirmware());
  // The length is given so that the string keeps its ninth character, the zero. This proves that
  // no letter of the RDT mark is left behind the eight-character revision.
  EXPECT_EQ(Text(Exec(drive, ReadBlock(0x87, 1024)).dataIn, 512, 9), std::string("Q1027A01\0", 9));
}

// ---------------------------------------------------------------- the MP download

struct Piece {
  // Size of the data sent. The test sends it in CDW10 as bytes / 4.
  std::uint32_t bytes;
  std::uint32_t cdw12;
  std::uint32_t cdw13;
  // Differs between the pieces of a case, so the assembled image shows which pieces it was built
  // from and in what order. Zero is kept for the unusable image.
  std::uint8_t fill;
};

TEST(VendorFirmwareTest, MpDownloadAssemblesPiecesInOrder) {
  using namespace nvme_status;
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<std::uint16_t> statuses;
    // Indices into pieces, in the order their data must be joined.
    std::vector<std::size_t> image;  // the pieces the MP firmware is made of; empty: none runs
  };
  // A piece must start where the previous one ended. After 1024 bytes from sector 0 the next start
  // is sector 2, so 3 is a gap and 1 an overlap. The first piece may start anywhere, and a
  // repeated first sector discards what came before, which is why the restart case expects pieces
  // 1 and 2. After a one-piece write the MP firmware already runs, so the piece that follows gets
  // kVendorWrongRunMode. Whole sectors are demanded of pieces but not of a one-piece write: 1000
  // bytes pass there.
  const Case cases[] = {
      {"one piece", {{1000, 0x88, 0, 1}}, {kVendorDone}, {0}},
      {"one piece at another sector", {{1000, 0x88, 7, 1}}, {kVendorDone}, {0}},
      {"three pieces in order", {{1024, kPiece | 0x88, 0, 1}, {1024, kPiece | 0x88, 2, 2}, {512, kPiece | 0x88, 4 | kPiece, 3}},
       {0, 0, kVendorDone}, {0, 1, 2}},
      {"a single last piece", {{2048, kPiece | 0x88, kPiece, 1}}, {kVendorDone}, {0}},
      {"from a sector other than 0", {{512, kPiece | 0x88, 8, 1}, {512, kPiece | 0x88, 9 | kPiece, 2}}, {0, kVendorDone}, {0, 1}},
      {"a gap", {{1024, kPiece | 0x88, 0, 1}, {1024, kPiece | 0x88, 3 | kPiece, 2}}, {0, kVendorPieceOutOfOrder}, {}},
      {"an overlap", {{1024, kPiece | 0x88, 0, 1}, {1024, kPiece | 0x88, 1 | kPiece, 2}}, {0, kVendorPieceOutOfOrder}, {}},
      {"a refused piece drops the download; the next one starts afresh",
       {{1024, kPiece | 0x88, 0, 1}, {512, kPiece | 0x88, 5, 2}, {512, kPiece | 0x88, 2 | kPiece, 3}},
       {0, kVendorPieceOutOfOrder, kVendorDone}, {2}},
      {"the first sector again restarts",
       {{1024, kPiece | 0x88, 0, 1}, {1024, kPiece | 0x88, 0, 2}, {512, kPiece | 0x88, 2 | kPiece, 3}},
       {0, 0, kVendorDone}, {1, 2}},
      {"a one-piece write ends a download under way", {{1024, kPiece | 0x88, 0, 1}, {600, 0x88, 0, 2}, {512, kPiece | 0x88, 2 | kPiece, 3}},
       {0, kVendorDone, kVendorWrongRunMode}, {1}},
      {"a piece of no whole sectors", {{1000, kPiece | 0x88, kPiece, 1}}, {kInvalidField}, {}},
      {"no data", {{0, 0x88, 0, 1}}, {kInvalidField}, {}},
      {"an image beyond 1 MiB", {{(1u << 20) + 512, kPiece | 0x88, kPiece, 1}}, {kInvalidField}, {}},
      {"an image of zeros", {{2048, 0x88, 0, 0}}, {kVendorUnusableImage}, {}},
      {"an image too short", {{256, 0x88, 0, 1}}, {kVendorUnusableImage}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NvmeDrive drive(Description(0), 0);
    std::vector<Bytes> data;
    std::vector<std::uint16_t> statuses;
    for (const Piece& p : c.pieces) {
      // Builds a buffer of p.bytes copies of p.fill. It is kept until the end of the case, because
      // the expected image is put together from these buffers.
      data.emplace_back(p.bytes, p.fill);
      statuses.push_back(StatusOf(drive, Vendor(0xC1, p.cdw12, p.bytes / 4, p.cdw13), data.back()));
    }
    EXPECT_EQ(statuses, c.statuses);
    Bytes expected;
    for (std::size_t i : c.image) expected.insert(expected.end(), data[i].begin(), data[i].end());
    // Where no firmware runs, the expected image is empty, so this also checks that a refused
    // download leaves nothing behind.
    EXPECT_EQ(drive.Vendor().MpImage(), expected);
    EXPECT_EQ(drive.Mode(), c.image.empty() ? RunMode::Rom : RunMode::MpIsp);
    // Holds after a refusal as well as after a start: both must end the download, or the next
    // piece would be measured against an old position.
    EXPECT_FALSE(drive.Vendor().DownloadUnderWay());
  }
}

TEST(VendorFirmwareTest, ReadsAreCutOrPaddedToTheirLength) {
  NvmeDrive drive(Description(2), 0);
  // 2048 bytes is the block's own size and serves as the reference for the shorter and the longer
  // read.
  const Bytes whole = Exec(drive, ReadBlock(0x40, 2048)).dataIn;
  const NvmeDrive::Result shortRead = Exec(drive, ReadBlock(0x40, 512));
  EXPECT_EQ(shortRead.dataIn, Bytes(whole.begin(), whole.begin() + 512));
  const NvmeDrive::Result longRead = Exec(drive, ReadBlock(0x40, 4096));
  EXPECT_EQ(Bytes(longRead.dataIn.begin(), longRead.dataIn.begin() + 2048), whole);
  EXPECT_EQ(Bytes(longRead.dataIn.begin() + 2048, longRead.dataIn.end()), Bytes(2048, 0));
  // One dword beyond 64 KiB, the smallest length above the limit that CDW10 can express.
  EXPECT_EQ(StatusOf(drive, ReadBlock(0x40, 65536 + 4)), nvme_status::kInvalidField);
  // CDW10 of 0xFFFFFFFF dwords is 17179869180 bytes, which does not fit in 32 bits. The answer is
  // still the one for an unknown sub-code, so the sub-code is judged before the length.
  EXPECT_EQ(StatusOf(drive, Vendor(0xC2, 0x0FFFFFFF, 0xFFFFFFFF)), nvme_status::kInvalidOpcode);
  EXPECT_EQ(StatusOf(drive, Vendor(0xC2, 0x41, 512)), nvme_status::kInvalidOpcode);
  EXPECT_EQ(StatusOf(drive, Vendor(0xC0, 0x02)), nvme_status::kInvalidOpcode);
  EXPECT_EQ(StatusOf(drive, Vendor(0xC3, 0x40, 512)), nvme_status::kInvalidOpcode);
}

TEST(VendorFirmwareTest, MpInformationIsKeptAsWrittenAcrossPowerCycles) {
  NvmeDrive drive(Description(1), 0);
  Bytes block(8192);
  // Gives neighbouring bytes different values, wrapping at 256: byte 37 is 259 - 256 = 3. A
  // shifted or partly stored block would not compare equal.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(StatusOf(drive, Vendor(0xC1, 0x58, 1024), block), nvme_status::kInvalidField);  // 4 KiB only
  ASSERT_EQ(StatusOf(drive, Vendor(0xC1, 0x58, 2048), block), 0);
  // The drive started in MPISP without production firmware, so this cycle drops it to the ROM
  // code. The block must outlive the firmware that accepted it, and the ROM code must still be
  // able to read it.
  drive.PowerOff(0);
  drive.PowerOn(0);
  EXPECT_EQ(Exec(drive, ReadBlock(0x58, 8192)).dataIn, block);
}

// A finished drive answers Identify Controller with the identity production stored in its
// MP information block, from its controller's next start on; fields the block leaves
// empty keep the factory values.
TEST(VendorFirmwareTest, IdentifyTakesTheStoredIdentityAtTheControllersNextStart) {
  const auto text = [](const Bytes& id, std::size_t at, std::size_t width) {
    return std::string(id.begin() + static_cast<std::ptrdiff_t>(at), id.begin() + static_cast<std::ptrdiff_t>(at + width));
  };
  // Identify text fields are filled up with spaces to a fixed width. The text must not be longer
  // than the width, as the unsigned subtraction would wrap.
  const auto padded = [](std::string t, std::size_t width) { return t.append(width - t.size(), ' '); };
  // What Identify Controller and the drive's own accessors report.
  const auto expectIdentity = [&](NvmeDrive& drive, const std::string& serial, const std::string& model,
                                  std::uint16_t vendorId, std::uint16_t subsystemVendorId) {
    // In Identify Controller the vendor id is at byte 0, the subsystem vendor id at 2, the
    // 20-character serial at 4 and the 40-character model at 24. The accessors return the same
    // texts without the padding.
    const Bytes id = drive.IdentifyController();
    EXPECT_EQ(text(id, 4, 20), padded(serial, 20));
    EXPECT_EQ(text(id, 24, 40), padded(model, 40));
    EXPECT_EQ(platform::LoadLe16(id, 0), vendorId);
    EXPECT_EQ(platform::LoadLe16(id, 2), subsystemVendorId);
    EXPECT_EQ(drive.Serial(), serial);
    EXPECT_EQ(drive.Model(), model);
  };
  struct Case {
    const char* name;
    std::function<void(NvmeDrive&)> start;
  };
  // Two different ways to restart the controller. Each must load the stored identity, so the
  // checks below run unchanged for both.
  const Case cases[] = {
      {"power cycle",
       [](NvmeDrive& d) {
         d.PowerOff(0);
         d.PowerOn(0);
       }},
      {"back to the ROM code at once", [](NvmeDrive& d) { StatusOf(d, BackToRom(true)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceDescription description = Description(1);
    description.model = "FACTORY MODEL";
    description.pciVendorId = 0x1F9A;
    NvmeDrive drive(description, 0);
    Bytes block(8192, 0);
    // The temporary string lives until the end of the statement, so its iterator is still good
    // during the copy. The serial takes 0x10C to 0x11F and the model below 0x128 to 0x14F.
    std::copy_n(padded("VL00000007", 20).begin(), 20, block.begin() + 0x10C);
    std::copy_n(padded("VORLANE TEST SSD", 40).begin(), 40, block.begin() + 0x128);
    // The vendor id at 0x26A and the subsystem vendor id at 0x26C are given different values, so a
    // swap of the two would show.
    platform::StoreLe16(block, 0x26A, 0x1D5A);
    platform::StoreLe16(block, 0x26C, 0x5150);
    ASSERT_EQ(StatusOf(drive, Vendor(0xC1, 0x58, 2048), block), 0);
    {
      SCOPED_TRACE("the running controller keeps its identity");
      expectIdentity(drive, "UNIT", "FACTORY MODEL", 0x1F9A, 0x1F9A);
    }
    c.start(drive);
    expectIdentity(drive, "VL00000007", "VORLANE TEST SSD", 0x1D5A, 0x5150);

    // A block that names no identity (written by the MP firmware): the factory one again.
    if (drive.Mode() == RunMode::Rom) {
      // The ROM code refuses to write MP information, and both restarts end in it because the
      // drive has no production firmware. The MP firmware therefore has to be loaded again before
      // the next block can go in.
      ASSERT_EQ(StatusOf(drive, Vendor(0xC1, 0x88, 1024), Image(4096, "MP000001")), nvme_status::kVendorDone);
    }
    // A block of zeros names no serial, model or ids. After the restart the values must come from
    // the description again and not linger from the earlier block.
    ASSERT_EQ(StatusOf(drive, Vendor(0xC1, 0x58, 2048), Bytes(8192, 0)), 0);
    c.start(drive);
    expectIdentity(drive, "UNIT", "FACTORY MODEL", 0x1F9A, 0x1F9A);
  }
}

// ---------------------------------------------------------------- flash and wear

TEST(VendorFirmwareTest, GeometryFollowsTheCapacity) {
  struct Case {
    std::uint64_t sectors;
    std::uint8_t ce, dies;
    std::uint16_t fBlocks;
  };
  // The F-block count includes spares. 512 GB is 1000215216 sectors, about 1271.8 F-blocks of 384
  // MiB, rounded up to 1272; with 80 spares that makes 1352. The ceiling of 4096 matches the erase
  // count table, whose 8192 bytes hold 4096 counts of two bytes.
  const Case cases[] = {
      {1000, 1, 1, 2},                    // one F-block and its spare
      {IdemaSectors(512), 2, 1, 1352},    // 1272 F-blocks of 384 MiB, and 80 spares
      {IdemaSectors(1000), 4, 1, 1321},
      {IdemaSectors(2000), 4, 2, 1321},
      {1ull << 42, 4, 128, 4096},         // the largest description: the table is full
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    const FlashGeometry g = FlashGeometry::ForCapacity(c.sectors);
    EXPECT_EQ(g.ceCount, c.ce);
    EXPECT_EQ(g.diesPerCe, c.dies);
    EXPECT_EQ(g.fBlocks, c.fBlocks);
    // Asks the vendor firmware directly. The geometry must reach the drive information too, so the
    // same numbers are checked in the block's fields.
    const Bytes info = NvmeDrive(Description(2, c.sectors), 0).Vendor().DriveInfo({});
    EXPECT_EQ(info[21], c.ce);
    EXPECT_EQ(info[23], c.dies);
    // Bit 2 of this byte is set when a CE holds more than one die; the mask leaves the other bits
    // out of the comparison.
    EXPECT_EQ(info[11] & 0x04, c.dies > 1 ? 0x04 : 0);  // multi-die
    EXPECT_EQ(platform::LoadLe16(info, 50), c.fBlocks);
  }
}

// The drive information's capacity field is 32 bits: a larger drive fills it, never wraps.
TEST(VendorFirmwareTest, TheCapacityFieldHoldsTheSizeOrIsFull) {
  struct Case {
    std::uint64_t sectors;
    std::uint32_t field;
  };
  // 0xFFFFFFFF and 0x100000000 sit on either side of the limit. The first fits exactly and the
  // second is cut to the same value, so a reader of a full field knows a minimum size, not the
  // exact one.
  const Case cases[] = {
      {2048, 2048},
      {IdemaSectors(2000), 3907029168u},
      {0xFFFFFFFFull, 0xFFFFFFFFu},
      {0x100000000ull, 0xFFFFFFFFu},
      {IdemaSectors(4000), 0xFFFFFFFFu},  // 7814037168: wrapped it would read 3519069872
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    NvmeDrive drive(Description(2, c.sectors), 0);
    EXPECT_EQ(platform::LoadLe32(Exec(drive, ReadBlock(0x87, 1024)).dataIn, 96), c.field);
  }
}

TEST(VendorFirmwareTest, EraseCountsGrowWithWritesAndFormats) {
  struct Case {
    const char* name;
    std::uint32_t sectorsWritten;  // host writes of the 2048-sector drive, before
    int formats;
    std::vector<std::uint16_t> counts;  // of its two F-blocks
    // The average is a whole number, rounded down: counts of 1 and 0 give 0, while the maximum is
    // already 1.
    std::uint32_t average, maximum, minimum;
  };
  // Wear follows the flash writes, which are 9/8 of the host's. 1024 sectors become 1152 and bring
  // one F-block to a count of 1; 2048 become 2304 and bring both there. A format adds one erase to
  // each F-block, so a full write followed by a format gives 2 and 2.
  const Case cases[] = {
      {"fresh", 0, 0, {0, 0}, 0, 0, 0},
      {"half the drive written (with write amplification)", 1024, 0, {1, 0}, 0, 1, 0},
      {"the whole drive written", 2048, 0, {1, 1}, 1, 1, 1},
      {"one format", 0, 1, {1, 1}, 1, 1, 1},
      {"the whole drive written, then formatted", 2048, 1, {2, 2}, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NvmeDrive drive(Description(2), 0);
    if (c.sectorsWritten != 0) {
      ASSERT_TRUE(drive.HostWrite(0, Bytes(c.sectorsWritten * 512u, 0xEE)));
    }
    for (int i = 0; i < c.formats; ++i) ASSERT_EQ(StatusOf(drive, FormatNvm()), 0);
    const Bytes table = Exec(drive, ReadBlock(0x53, 8192)).dataIn;
    EXPECT_EQ(platform::LoadLe16(table, 0), c.counts[0]);
    EXPECT_EQ(platform::LoadLe16(table, 2), c.counts[1]);
    // The table has a fixed size, so the 8188 bytes behind the two counts in use must read zero.
    EXPECT_EQ(Bytes(table.begin() + 4, table.end()), Bytes(8188, 0));
    const Bytes c6 = Exec(drive, GetLogPage(0xC6, 1024)).dataIn;
    EXPECT_EQ(platform::LoadLe64(c6, 0x170), c.average);
    EXPECT_EQ(platform::LoadLe64(c6, 0x178), c.maximum);
    EXPECT_EQ(platform::LoadLe64(c6, 0x180), c.minimum);
  }
}

TEST(VendorFirmwareTest, ClearingSmartKeepsTheWear) {
  DeviceDescription d = Description(2);
  // The counters start above zero, as otherwise the zeros after the clear would prove nothing.
  d.powerCycles = 7;
  d.unsafeShutdowns = 3;
  d.powerOnHours = 100;
  NvmeDrive drive(d, 0);
  ASSERT_TRUE(drive.HostWrite(0, Bytes(2048 * 512, 1)));
  Bytes before(512);
  ASSERT_TRUE(drive.HostRead(0, before));
  const Bytes erase = Exec(drive, ReadBlock(0x53, 8192)).dataIn;
  // Executed at two hours of simulated time, so there are hours for the clear to remove besides
  // the 100 from the description.
  const NvmeDrive::Result clear = drive.Execute(Vendor(0xC0, 0x0E), true, {}, 7200000);
  ASSERT_EQ(clear.completion.StatusField(), 0);
  const Bytes smart = drive.SmartLog(7200000);
  // The 64-bit low halves of the standard SMART counters: data units read and written, host read
  // and write commands, busy time, power cycles, power-on hours and unsafe shutdowns.
  for (std::size_t at : {32u, 48u, 64u, 80u, 96u, 112u, 128u, 144u}) EXPECT_EQ(platform::LoadLe64(smart, at), 0u) << at;
  EXPECT_EQ(smart[5], 0);  // 1.125 drives of 3000 rated: the wear itself stays below 1 %
  EXPECT_EQ(Exec(drive, ReadBlock(0x53, 8192)).dataIn, erase);
  // 2048 host sectors x 9/8 = 2304. The vendor log keeps this total through the clear, like the
  // erase counts.
  EXPECT_EQ(platform::LoadLe64(drive.VendorLogC6(), 0x0F0), 2304u);  // NAND (TLC) sectors written
  // One hour after the clear the counter reads 1, so the clear sets a new starting point and does
  // not stop the count.
  EXPECT_EQ(platform::LoadLe64(drive.SmartLog(7200000 + 3600000), 128), 1u);  // hours count again
}

// ---------------------------------------------------------------- the maker's driver

Bytes ControlBlock(std::uint32_t code, std::uint32_t dataLength) {
  // The block is a 28-byte SRB_IO_CONTROL header, 124 bytes of the driver's own fields, and then
  // the data from byte 152.
  Bytes block(152 + dataLength, 0);
  platform::StoreLe32(block, 0, 28);
  platform::StoreText(block, 4, "QrvCtrl ");
  platform::StoreLe32(block, 16, code);
  // The header's Length counts what follows the header: 152 - 28 = 124 bytes plus the data. With 4
  // bytes of data it is 128, and the whole block is 156 bytes.
  platform::StoreLe32(block, 24, dataLength + 124);
  platform::StoreLe32(block, 132, 3);
  platform::StoreLe32(block, 140, dataLength);
  platform::StoreLe32(block, 148, static_cast<std::uint32_t>(block.size()));
  return block;
}

TEST_F(VendorStationTest, DriverControlCodesAnswerFromTheDrive) {
  struct Case {
    const char* name;
    DevicePath port;
    std::uint32_t code;
    std::uint32_t length;
    std::uint32_t error;  // 0: answered
    Bytes answer;
  };
  const DevicePath mini = DevicePath::ScsiPort(4), unplaced = DevicePath::ScsiPort(9);
  // The location packs device and function into its low word as device x 8 + function: 1 x 8 + 2 =
  // 0x0A, with the bus number in the high word. A buffer larger than the answer is accepted and
  // the answer keeps its own length; one that is too small is refused. Stop and resume carry no
  // data.
  const Case cases[] = {
      {"location: bus 5, device 1, function 2", mini, 0xE0001C00, 4, 0, {0x0A, 0x00, 0x05, 0x00}},
      {"PCI id and subsystem id", mini, 0xE0001C28, 8, 0, {0x5A, 0x1D, 0x50, 0x51, 0x5A, 0x1D, 0x50, 0x51}},
      {"payload size", mini, 0xE0001E44, 4, 0, {0x01, 0x00, 0x00, 0x00}},
      {"payload size into a larger buffer", mini, 0xE0001E44, 16, 0, {0x01, 0x00, 0x00, 0x00}},
      {"stop", mini, 0xE0001C10, 0, 0, {}},
      {"resume", mini, 0xE0001C14, 0, 0, {}},
      {"location without room", mini, 0xE0001C00, 2, platform::kErrorInvalidParameter, {}},
      {"a code the driver does not know", mini, 0xE0001C04, 4, platform::kErrorNotSupported, {}},
      {"location of a drive on no PCI bus", unplaced, 0xE0001C00, 4, platform::kErrorGenFailure, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the log so that its last event belongs to this case.
    station_->ClearEvents();
    Bytes block = ControlBlock(c.code, c.length);
    const Bytes sent = block;
    const platform::IoStatus io =
        station_->ScsiMiniport(Open(c.port), block, static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(block.size()));
    const std::vector<SimEvent> events = station_->Events();
    const SimEvent& e = events[events.size() - 1];
    ASSERT_EQ(e.request, SimRequest::Miniport);
    // The event records the control block as the command, so the code is found at the header's
    // offset 16.
    EXPECT_EQ(platform::LoadLe32(e.command, 16), c.code);
    if (c.error != 0) {
      EXPECT_EQ(io.error, c.error);
      EXPECT_EQ(block, sent);  // a refused block is left as it was
      continue;
    }
    ASSERT_TRUE(io.ok);
    EXPECT_EQ(platform::LoadLe32(block, 20), 0u);  // ReturnCode
    EXPECT_EQ(Bytes(block.begin() + 152, block.begin() + 152 + static_cast<std::ptrdiff_t>(c.answer.size())), c.answer);
    // The event holds just the answer, not the caller's larger buffer: 4 bytes even when 16 were
    // offered.
    EXPECT_EQ(e.dataIn, c.answer);
  }
}

TEST_F(VendorStationTest, StoppedDriverStillAnswersItsControlCodes) {
  const platform::DeviceHandle port = Open(DevicePath::ScsiPort(4));
  // Stopping closes the NVMe pass-through, so the read below is not carried at all. The control
  // codes have to go on working, since the resume is itself one of them.
  ASSERT_TRUE(ControlCode(port, 0xE0001C10));
  EXPECT_FALSE(Miniport(port, ReadBlock(0x40, 2048), {}, 2048).carried);
  Bytes block = ControlBlock(0xE0001C00, 4);
  // 156 is the 152 bytes before the data plus the 4 bytes of the location.
  ASSERT_TRUE(station_->ScsiMiniport(port, block, 156, 156));
  EXPECT_EQ(block[152], 0x0A);
  ASSERT_TRUE(ControlCode(port, 0xE0001C14));
  EXPECT_TRUE(Miniport(port, ReadBlock(0x40, 2048), {}, 2048).carried);
}

// ---------------------------------------------------------------- one drive, many ways in

TEST_F(VendorStationTest, OneStateWhicheverWayTheCommandsCome) {
  // The miniport drive: its Scsi port and its physical drive reach one controller.
  const platform::DeviceHandle port = Open(DevicePath::ScsiPort(4));
  const platform::DeviceHandle disk = Open(DevicePath::PhysicalDrive(3));
  ASSERT_EQ(Miniport(port, BackToRom(true), {}, 0).completion.StatusField(), nvme_status::kVendorDone);
  const Bytes image = Image(2048, "MPWAYS01");
  // Sectors 0 and 1 go in through the physical drive, and the last piece follows through the Scsi
  // port from sector 2. The download completes just because both handles feed the same state.
  EXPECT_EQ(Miniport(disk, Vendor(0xC1, 0x80000088, 256, 0), Bytes(image.begin(), image.begin() + 1024), 0).completion.StatusField(), 0);
  EXPECT_EQ(Miniport(port, Vendor(0xC1, 0x80000088, 256, 2 | kPiece), Bytes(image.begin() + 1024, image.end()), 0)
                .completion.StatusField(),
            nvme_status::kVendorDone);
  EXPECT_EQ(Miniport(disk, ReadBlock(0x40, 2048), {}, 2048).data[4], 1);
  // Host writes through SCSI wear the flash that the vendor read reports.
  ASSERT_EQ(Write10(disk, 0, Bytes(2048 * 512, 0x77)).status, 0);
  // Two F-blocks, each erased once by the write of 2048 sectors, as in the erase count test.
  const Bytes counts = Miniport(port, ReadBlock(0x53, 8192), {}, 8192).data;
  EXPECT_EQ(platform::LoadLe16(counts, 0), 1);
  EXPECT_EQ(platform::LoadLe16(counts, 2), 1);

  // The tunnel drive: the bridge's port power ends the MP firmware.
  const platform::DeviceHandle tunnel = Open(DevicePath::PhysicalDrive(1));
  ASSERT_EQ(Tunnel(tunnel, BackToRom(true), {}, 0).completion.StatusField(), nvme_status::kVendorDone);
  ASSERT_EQ(Tunnel(tunnel, Vendor(0xC1, 0x88, 512), Image(2048, "MPTUN001"), 0).completion.StatusField(),
            nvme_status::kVendorDone);
  EXPECT_EQ(ModeOf("VF-TUN"), RunMode::MpIsp);
  // Taking pin 2 low and then high switches the drive off and on. The MP firmware is lost with the
  // power and the production firmware starts, so the mode reads 2 below.
  ASSERT_TRUE(SetGpio(tunnel, 2, 0));
  ASSERT_TRUE(SetGpio(tunnel, 2, 1));
  EXPECT_EQ(Tunnel(tunnel, ReadBlock(0x40, 2048), {}, 2048).data[4], 2);

  // The inbox drive: the driver's firmware requests take it from MPISP to ISP.
  const platform::DeviceHandle inbox = Open(DevicePath::PhysicalDrive(2));
  ASSERT_EQ(Inbox(inbox, BackToRom(true), {}, 0).completion.StatusField(), nvme_status::kVendorDone);
  ASSERT_EQ(Inbox(inbox, Vendor(0xC1, 0x88, 512), Image(2048, "MPINB001"), 0).completion.StatusField(),
            nvme_status::kVendorDone);
  // Just the transport is asserted for these two requests. Whether the commit worked is shown by
  // the mode and revision read afterwards.
  ASSERT_TRUE(Inbox(inbox, FirmwareDownload(4096, 0), Image(4096, "Q1040A00"), 0).carried);
  // Slot 0 leaves the choice of slot to the controller, and action 3 activates the image at once.
  ASSERT_TRUE(Inbox(inbox, FirmwareCommit(0, 3), {}, 0).carried);
  EXPECT_EQ(Inbox(inbox, ReadBlock(0x40, 2048), {}, 2048).data[4], 2);
  EXPECT_EQ(Text(Inbox(inbox, Identify(1, 0), {}, 4096).data, 64, 8), "Q1040A00");
}

// ---------------------------------------------------------------- the description

TEST(VendorFirmwareTest, DescriptionKeysOfTheController) {
  struct Case {
    const char* keys;
    const char* error;  // empty: accepted
    RunMode mode;
    bool rdt;
    Bytes flashId;
    Bytes linkStatus;  // bytes 0-6 and 130 of the link status block
  };
  const Bytes defaultId = {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04, 0x00, 0x00};
  // The last byte is offset 130, with the lanes in its upper half and the generation in its lower:
  // 0x43 is four lanes at generation 3, and 0x22 two lanes at generation 2.
  const Bytes x4gen3 = {0x5A, 0x1D, 0x50, 0x51, 0x06, 0x00, 0x10, 0x43};
  // Values are matched without regard to case, as rom and the lower-case flash id show. The range
  // is checked before the list of choices, so 8 lanes are reported as above 4 and 3 lanes as none
  // of the allowed numbers. With 0 lanes the block starts with the text UNKNOWN in place of the
  // ids.
  const Case cases[] = {
      {"", "", RunMode::Isp, false, defaultId, x4gen3},
      {"RunMode=rom\n", "", RunMode::Rom, false, defaultId, x4gen3},
      {"RunMode=MPISP\n", "", RunMode::MpIsp, false, defaultId, x4gen3},
      {"RunMode=RDT\n", "", RunMode::Isp, true, defaultId, x4gen3},
      {"FlashId=98de98937671e300\n", "", RunMode::Isp, false, {0x98, 0xDE, 0x98, 0x93, 0x76, 0x71, 0xE3, 0x00}, x4gen3},
      {"PcieLanes=2\nPcieGen=2\n", "", RunMode::Isp, false, defaultId, {0x5A, 0x1D, 0x50, 0x51, 0x06, 0x00, 0x10, 0x22}},
      {"PcieLanes=0\n", "", RunMode::Isp, false, defaultId, {'U', 'N', 'K', 'N', 'O', 'W', 'N', 0x00}},
      {"RunMode=BOOT\n", "line 7: RunMode=BOOT is none of ROM, MPISP, ISP, RDT", RunMode::Isp, false, {}, {}},
      {"FlashId=98DE9893\n", "line 7: FlashId=98DE9893 is not 16 hexadecimal digits", RunMode::Isp, false, {}, {}},
      {"FlashId=98DE98937671E3G0\n", "line 7: FlashId=98DE98937671E3G0 is not 16 hexadecimal digits", RunMode::Isp, false, {}, {}},
      {"PcieLanes=3\n", "line 7: PcieLanes=3 is none of 0, 1, 2, 4", RunMode::Isp, false, {}, {}},
      {"PcieLanes=8\n", "line 7: PcieLanes=8 is above 4", RunMode::Isp, false, {}, {}},
      {"PcieGen=4\n", "line 7: PcieGen=4 is above 3", RunMode::Isp, false, {}, {}},
      {"PcieGen=0\n", "line 7: PcieGen=0 is not a generation 1 to 3", RunMode::Isp, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::string error;
    const auto station = ParseStationDescription(
        std::string("[D]\nType=Nvme\nRoute=Inbox\nDrive=0\nSerial=KEYS\nFirmware=Q1027A01\n") + c.keys, &error);
    if (*c.error != '\0') {
      EXPECT_FALSE(station.has_value());
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(station.has_value()) << error;
    NvmeDrive drive(station->devices[0], 0);
    EXPECT_EQ(drive.Mode(), c.mode);
    EXPECT_EQ(drive.RdtFirmware(), c.rdt);
    // A description that starts in ROM or MPISP has no production firmware, so its slot 1 is empty
    // even though it names a revision. This is why such a drive falls back to the ROM code at
    // power-off.
    EXPECT_EQ(drive.SlotRevision(1), c.mode == RunMode::Isp ? "Q1027A01" : "");
    const Bytes info = Exec(drive, ReadBlock(0x87, 1024)).dataIn;
    EXPECT_EQ(Bytes(info.begin() + 240, info.begin() + 248), c.flashId);
    const Bytes link = Exec(drive, ReadBlock(0x90, 512)).dataIn;
    Bytes seen(link.begin(), link.begin() + 7);
    seen.push_back(link[130]);
    EXPECT_EQ(seen, c.linkStatus);
  }
}

TEST(VendorFirmwareTest, RomCodeListsTheFlashIdOfEveryChannelAndCe) {
  DeviceDescription d = Description(0, IdemaSectors(512));  // two CEs on four channels
  NvmeDrive drive(d, 0);
  const Bytes info = Exec(drive, ReadBlock(0x40, 2048)).dataIn;
  for (std::size_t entry = 0; entry < 16; ++entry) {
    SCOPED_TRACE(entry);
    const Bytes id(info.begin() + 48 + static_cast<std::ptrdiff_t>(entry * 8), info.begin() + 56 + static_cast<std::ptrdiff_t>(entry * 8));
    // Two CEs on four channels fill entries 0 to 7, and entries 8 to 15 must be zero. Entry 5 is
    // CE 1, channel 1, at bytes 88 to 95.
    const bool present = entry / 4 < 2;  // entry CE x 4 + channel
    EXPECT_EQ(id, present ? Bytes(d.flashId.begin(), d.flashId.end()) : Bytes(8, 0));
  }
}

// ---------------------------------------------------------------- the KX data pages

TEST(VendorFirmwareTest, KxDataPagesShowTheRamTestArea) {
  // The RAM address at which the data pages begin. Page n starts at kArea + n x 2048.
  constexpr std::uint32_t kArea = 0x40040000;
  struct Case {
    const char* name;
    std::uint8_t runMode;
    bool ramWritten;  // the KX RAM test's 64 KiB of 5Ah, then 01 02 03 04 at page 3 byte 100
    std::uint32_t page;
    std::uint32_t bytes;  // CDW10 x 4
    std::uint16_t status;
    Bytes expected;
  };
  Bytes marked(2048, 0x5A);
  for (std::size_t i = 0; i < 4; ++i) marked[100 + i] = static_cast<std::uint8_t>(i + 1);
  // What a 4096-byte read of one page returns: the page itself, then zeros and not the start of
  // another page.
  Bytes padded(2048, 0x5A);
  padded.resize(4096, 0);
  // Valid pages are 0 to 6 although the RAM test fills 64 KiB. Reading them needs the MP firmware:
  // the ROM code and the production firmware refuse with kVendorWrongRunMode.
  const Case cases[] = {
      {"page 0 after the RAM test", 1, true, 0, 2048, 0, Bytes(2048, 0x5A)},
      {"page 3 shows a later write into it", 1, true, 3, 2048, 0, marked},
      {"page 6, the last", 1, true, 6, 2048, 0, Bytes(2048, 0x5A)},
      {"RAM never written reads zero", 1, false, 2, 2048, 0, Bytes(2048, 0)},
      {"a shorter read is cut", 1, true, 3, 512, 0, Bytes(marked.begin(), marked.begin() + 512)},
      {"a longer read is followed by zeros", 1, true, 6, 4096, 0, padded},
      {"page 7 does not exist", 1, true, 7, 2048, nvme_status::kInvalidField, {}},
      {"more than 64 KiB", 1, true, 0, 65536 + 4, nvme_status::kInvalidField, {}},
      {"the ROM code has no KX data", 0, true, 0, 2048, nvme_status::kVendorWrongRunMode, {}},
      {"nor has the production firmware", 2, true, 0, 2048, nvme_status::kVendorWrongRunMode, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NvmeDrive drive(Description(c.runMode), 0);
    if (c.ramWritten) {
      // CDW13 carries the RAM address and CDW10 the dwords: 0x4000 x 4 = 65536 bytes. The write
      // succeeds in all three run modes, so a refusal in the read below comes from the read
      // itself.
      ASSERT_EQ(StatusOf(drive, Vendor(0xC1, 0xAF, 0x4000, kArea), Bytes(0x10000, 0x5A)), 0);
      // A single dword at offset 3 x 2048 + 100 = 6244, which is byte 100 of page 3.
      ASSERT_EQ(StatusOf(drive, Vendor(0xC1, 0xAF, 1, kArea + 3 * 2048 + 100), Bytes{1, 2, 3, 4}), 0);
    }
    const NvmeDrive::Result r = Exec(drive, Vendor(0xC2, 0xFE, c.bytes / 4, c.page));
    EXPECT_EQ(r.completion.StatusField(), c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.dataIn, c.expected);
    }
  }
}

// ---------------------------------------------------------------- the vendor log page

TEST(VendorFirmwareTest, VendorLogHoldsItsCountersWhereTheStationReadsThem) {
  enum LifeStep { Write1024, Write2048, Read2048, Format, ClearSmart, BlockGoesBad };
  struct Case {
    const char* name;
    std::vector<LifeStep> steps;
    std::uint64_t hostWritten, hostRead, tlc, slc;
    std::uint64_t averageErase, maxErase, minErase;
    std::uint64_t waiWhole, waiHundredths;
    std::uint32_t blocksGoneBad;  // beyond the flash model's own
  };
  // The 2048-sector drive has two F-blocks; NAND writes are host writes x 9/8.
  const Case cases[] = {
      {"fresh", {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"half the drive written", {Write1024}, 1024, 0, 1152, 1024, 0, 1, 0, 1, 12, 0},
      {"written whole and read back", {Write2048, Read2048}, 2048, 2048, 2304, 2048, 1, 1, 1, 1, 12, 0},
      {"a format adds a drive of NAND writes", {Write2048, Format}, 2048, 0, 4352, 2048, 2, 2, 2, 2, 12, 0},
      {"the SMART clear leaves them", {Write2048, Read2048, ClearSmart}, 2048, 2048, 2304, 2048, 1, 1, 1, 1, 12, 0},
      {"a block gone bad in use is reallocated", {BlockGoesBad}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NvmeDrive drive(Description(2), 0);
    // The flash model may start with bad blocks of its own. Counting them before the steps lets
    // the cases state just what they add.
    const std::size_t seededBad = drive.Pretest().ProgramBad().size() + drive.Pretest().RuntimeBad().size();
    for (LifeStep step : c.steps) {
      switch (step) {
        case Write1024: ASSERT_TRUE(drive.HostWrite(0, Bytes(1024 * 512, 0x11))); break;
        case Write2048: ASSERT_TRUE(drive.HostWrite(0, Bytes(2048 * 512, 0x22))); break;
        case Read2048: {
          Bytes back(2048 * 512);
          ASSERT_TRUE(drive.HostRead(0, back));
          break;
        }
        case Format: ASSERT_EQ(StatusOf(drive, FormatNvm()), 0); break;
        case ClearSmart: ASSERT_EQ(StatusOf(drive, Vendor(0xC0, 0x0E)), 0); break;
        case BlockGoesBad: drive.Pretest().AddRuntimeBad({21, 1, 0, 2}); break;
      }
    }
    const Bytes v = Exec(drive, GetLogPage(0xC6, 1024)).dataIn;
    ASSERT_EQ(v.size(), 1024u);
    const std::uint64_t grown = seededBad + c.blocksGoneBad;
    EXPECT_EQ(platform::LoadLe16(v, 0x000), 1u);
    EXPECT_EQ(platform::LoadLe16(v, 0x002), 1024u);
    // One block is 16 x 1024 x 768 = 12582912 bytes, or 24576 sectors, so a single block gone bad
    // raises this counter by that amount.
    EXPECT_EQ(platform::LoadLe64(v, 0x008), grown * 16 * 1024 * 768 / 512);  // reallocated sectors
    EXPECT_EQ(platform::LoadLe32(v, 0x020), 12u);
    EXPECT_EQ(platform::LoadLe32(v, 0x024), grown);
    EXPECT_EQ(Text(v, 0x030, 8), "Q1027A01");
    EXPECT_EQ(platform::LoadLe64(v, 0x060), c.hostWritten);
    EXPECT_EQ(platform::LoadLe64(v, 0x068), c.hostRead);
    EXPECT_EQ(platform::LoadLe64(v, 0x0F0), c.tlc);
    EXPECT_EQ(platform::LoadLe64(v, 0x0F8), c.slc);
    EXPECT_EQ(platform::LoadLe64(v, 0x170), c.averageErase);
    EXPECT_EQ(platform::LoadLe64(v, 0x178), c.maxErase);
    EXPECT_EQ(platform::LoadLe64(v, 0x180), c.minErase);
    EXPECT_EQ(platform::LoadLe64(v, 0x250), c.waiWhole);
    EXPECT_EQ(platform::LoadLe64(v, 0x258), c.waiHundredths);
    // Nothing may follow the last counter: the remaining 1024 - 608 = 416 bytes are zero.
    EXPECT_EQ(Bytes(v.begin() + 0x260, v.end()), Bytes(1024 - 0x260, 0));
  }
}

// ---------------------------------------------------------------- the payload size

TEST(VendorFirmwareTest, PayloadSizeIsTheDeviceControlEncoding) {
  const NvmeDrive drive(Description(2), 0);
  const Bytes space = drive.Vendor().PciConfigSpace();
  // The PCI Express capability lies at 0x70 and its Device Control register 8 bytes further on.
  // Bits 5 to 7 there encode the maximum payload size as 128 << code, so code 1 means 256 bytes.
  // The code, the register and the byte count must agree.
  const std::uint16_t control = platform::LoadLe16(space, 0x70 + 8);
  EXPECT_EQ(drive.Vendor().MaxPayloadSizeCode(), (control >> 5) & 0x7);
  EXPECT_EQ(drive.Vendor().MaxPayloadSizeCode(), 1u);  // 256 bytes
  EXPECT_EQ(drive.Vendor().MaxPayloadBytes(), 256u);
}

}  // namespace
}  // namespace vorlane::sim::test
