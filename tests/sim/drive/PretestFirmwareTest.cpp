// The simulated drive's pretest firmware: its seeded flash, the run modes its commands
// need, its areas, and what its commands ask of the rest of the drive.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/drive/PretestFirmware.h"
#include "protocol/PretestCommands.h"
#include "support/Bytes.h"

namespace vorlane::sim::test {
namespace {

namespace pt = vendor::pretest;
using vorlane::test::Bytes;
using Block = PretestFirmware::Block;

// Builds a 64-byte submission entry. Command dword n stands at byte 4n, so the length goes to
// dword 10, the sub-code to dword 12 and the arguments to dwords 13 to 15. What those three mean
// depends on the sub-code: an area and a sector for an area read, a block and an address for an
// erase.
std::array<std::uint8_t, 64> Command(std::uint8_t opcode, std::uint32_t subCode, std::uint32_t length,
                                     std::uint32_t cdw13 = 0, std::uint32_t cdw14 = 0, std::uint32_t cdw15 = 0) {
  std::array<std::uint8_t, 64> c{};
  c[0] = opcode;
  // The length travels as a count of dwords, so 512 bytes become 128. A length that is no multiple
  // of 4 would be rounded down.
  platform::StoreLe32(c, 40, length / 4);
  platform::StoreLe32(c, 48, subCode);
  platform::StoreLe32(c, 52, cdw13);
  platform::StoreLe32(c, 56, cdw14);
  platform::StoreLe32(c, 60, cdw15);
  return c;
}

// The firmware model is told its run mode with each command through these facts, so a test
// switches modes by passing other facts, without a restart.
PretestFirmware::Facts InMode(RunMode mode) {
  PretestFirmware::Facts facts;
  facts.mode = mode;
  facts.flashId = {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04, 0, 0};
  return facts;
}

FlashGeometry Geometry512() { return FlashGeometry::ForCapacity(IdemaSectors(512)); }

// The flash is a function of serial and geometry: two objects with the same serial must agree in
// every list compared here, which lets other tests rely on fixed serials.
TEST(PretestFirmwareTest, FlashIsSeededByTheSerialAndKeepsItsBadBlocksOutOfTheSystemBlocks) {
  const PretestFirmware a("SN-A", Geometry512()), again("SN-A", Geometry512()), b("SN-B", Geometry512());
  EXPECT_EQ(a.OriginalBad(), again.OriginalBad());
  EXPECT_EQ(a.EraseBad(), again.EraseBad());
  EXPECT_EQ(a.ProgramBad(), again.ProgramBad());
  EXPECT_EQ(a.ProgramTimes(), again.ProgramTimes());
  EXPECT_EQ(a.MakeRdtReport(), again.MakeRdtReport());
  EXPECT_NE(a.OriginalBad(), b.OriginalBad());
  EXPECT_NE(a.ProgramTimes(), b.ProgramTimes());
  EXPECT_LE(a.ProgramBad().size(), 2u);
  // A block fails in one way at most as far as the factory marks go: one that is bad from the
  // start is not listed again as failing its erase or program. Either list may be empty for a
  // given serial, and then its loop checks nothing.
  for (const auto* failing : {&a.EraseBad(), &a.ProgramBad()})
    for (const Block& block : *failing) {
      EXPECT_GE(block.fblock, PretestFirmware::kSystemFBlocks);
      EXPECT_EQ(std::count(a.OriginalBad().begin(), a.OriginalBad().end(), block), 0);
    }
  ASSERT_EQ(a.OriginalBad().size(), PretestFirmware::kOriginalBadBlocks);
  EXPECT_LE(a.EraseBad().size(), 3u);
  for (const Block& block : a.OriginalBad()) {
    EXPECT_GE(block.fblock, PretestFirmware::kSystemFBlocks);
    EXPECT_LT(block.fblock, a.FBlocks());
    EXPECT_LT(block.ce, a.Ces());
    // A count of 1 means that the block is listed once, so the fixed number of original bad blocks
    // is a number of distinct blocks.
    EXPECT_EQ(std::count(a.OriginalBad().begin(), a.OriginalBad().end(), block), 1);
  }
}

// Which run mode each kind of command needs (SCT 7 / C2h when the controller runs other
// code).
TEST(PretestFirmwareTest, CommandsAnswerOnlyInTheirRunModes) {
  // One object serves the whole table, so state left by a case carries over to the next. The run
  // mode does not, since it comes with each command: the reset case leaves the later cases in
  // their own modes.
  PretestFirmware firmware("SN-MODES", Geometry512());
  struct Case {
    const char* what;
    std::array<std::uint8_t, 64> command;
    RunMode mode;
    std::uint16_t status;
  };
  // The first cases pair a command with a run mode, the later ones break an argument rule in a
  // mode that would otherwise allow the command. The oversized read asks for 0x10400 bytes, which
  // is 64 KiB plus 1024. The area count is the first number after the last area. The final erase
  // passes 0x04 where a valid one passes 0x84, so just bit 7 is missing.
  const Case cases[] = {
      {"ROM version in ROM", Command(pt::kOpRead, pt::kReadRomInfo, 512), RunMode::Rom, nvme_status::kSuccess},
      {"SRAM test in ROM", Command(pt::kOpNonData, pt::kSramTest, 0), RunMode::Rom, nvme_status::kVendorWrongRunMode},
      {"SRAM test in MPISP", Command(pt::kOpNonData, pt::kSramTest, 0), RunMode::MpIsp, nvme_status::kSuccess},
      {"scan in ISP", Command(pt::kOpNonData, pt::kScanBlocks, 0, pt::kScanOriginal), RunMode::Isp,
       nvme_status::kVendorWrongRunMode},
      {"information block in ISP", Command(pt::kOpRead, pt::kReadArea, 512, pt::kAreaInfoBlock), RunMode::Isp,
       nvme_status::kSuccess},
      {"system blocks in ISP", Command(pt::kOpRead, pt::kReadArea, 512, pt::kAreaSystemBlocks), RunMode::Isp,
       nvme_status::kVendorWrongRunMode},
      {"format in MPISP", Command(pt::kOpNonData, pt::kFormatNamespace, 0, 1), RunMode::MpIsp,
       nvme_status::kVendorWrongRunMode},
      {"RAM in ROM", Command(pt::kOpRead, pt::kReadRam, 512, pt::kRamBase), RunMode::Rom, nvme_status::kSuccess},
      {"reset in ROM", Command(pt::kOpNonData, pt::kReset, 0), RunMode::Rom, nvme_status::kSuccess},
      {"a read of more than 64 KiB", Command(pt::kOpRead, pt::kReadArea, 0x10400, pt::kAreaSystemBlocks),
       RunMode::MpIsp, nvme_status::kInvalidField},
      {"past the end of an area", Command(pt::kOpRead, pt::kReadArea, 1024, pt::kAreaAdjustment, 8), RunMode::MpIsp,
       nvme_status::kInvalidField},
      {"a write to a read-only area", Command(pt::kOpWrite, pt::kWriteArea, 512, pt::kAreaOriginalBad),
       RunMode::MpIsp, nvme_status::kInvalidField},
      {"an unknown area", Command(pt::kOpRead, pt::kReadArea, 512, pt::kAreaCount), RunMode::MpIsp,
       nvme_status::kInvalidField},
      {"an unknown sub-code", Command(pt::kOpRead, 0xBF, 512), RunMode::MpIsp, nvme_status::kInvalidOpcode},
      {"a block past the flash", Command(pt::kOpNonData, pt::kEraseBlock, 0, 5000, 0, 0x84), RunMode::MpIsp,
       nvme_status::kInvalidField},
      {"an erase without its mode bit", Command(pt::kOpNonData, pt::kEraseBlock, 0, 30, 0, 0x04), RunMode::MpIsp,
       nvme_status::kInvalidField},
  };
  for (const Case& c : cases) {
    // A full-size buffer goes with each command, so the write to a read-only area can't be refused
    // for lack of data.
    const Bytes data(pt::kMaxTransferBytes, 0);
    EXPECT_EQ(firmware.Execute(c.command, data, InMode(c.mode)).status, c.status) << c.what;
  }
}

TEST(PretestFirmwareTest, ScansRevealTheSeededBlocksInTheBlockStatusAreas) {
  PretestFirmware firmware("SN-SCAN", Geometry512());
  const auto facts = InMode(RunMode::MpIsp);
  // Reads a block status area whole. One command carries at most 64 KiB, so the area is fetched in
  // steps of 0x10000 bytes, which is 128 sectors of 512. Its size has to be a multiple of that
  // step, or the last read would run past the end and be refused.
  const auto readStatus = [&](pt::Area area) {
    Bytes all;
    for (std::uint32_t sector = 0; sector < pt::kBlockStatusBytes / 512; sector += 128) {
      const auto o = firmware.Execute(Command(pt::kOpRead, pt::kReadArea, 0x10000, area, sector), {}, facts);
      // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns
      // bytes.
      EXPECT_EQ(o.status, nvme_status::kSuccess);
      all.insert(all.end(), o.dataIn.begin(), o.dataIn.end());
    }
    return all;
  };
  // The model knows its bad blocks from construction, but the area shows zeros until a scan has
  // run.
  const Bytes before = readStatus(pt::kAreaOriginalBad);
  EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](std::uint8_t b) { return b == 0; })) << "not scanned yet";

  const auto scan = firmware.Execute(Command(pt::kOpNonData, pt::kScanBlocks, 0, pt::kScanOriginal), {}, facts);
  // The model does not wait. It returns the time the scan would take and leaves it to the caller
  // to let that time pass.
  EXPECT_EQ(scan.busyMs, PretestFirmware::kScanMs);
  const Bytes after = readStatus(pt::kAreaOriginalBad);
  for (const Block& b : firmware.OriginalBad())
    EXPECT_EQ(after[pt::BlockStatusIndex(b.fblock, b.channel, b.ce, b.plane)], pt::kBadOriginal);
  // The loop above finds each seeded block marked, and the total shows that no other block is
  // marked with them.
  EXPECT_EQ(std::count(after.begin(), after.end(), pt::kBadOriginal), std::ptrdiff_t{PretestFirmware::kOriginalBadBlocks});
}

// Each piece is 1024 bytes, or two sectors, so the next one must start two sectors further on: 0,
// then 2, then 4. The write to sector 8 leaves a gap and is refused, and the size of 2048 after it
// shows that it stored nothing.
TEST(PretestFirmwareTest, InformationBlockIsWrittenInPiecesThatFollowOn) {
  PretestFirmware firmware("SN-INFO", Geometry512());
  const auto facts = InMode(RunMode::MpIsp);
  const Bytes piece(1024, 0x42);
  const auto write = [&](std::uint32_t sector) {
    return firmware.Execute(Command(pt::kOpWrite, pt::kWriteArea, 1024, pt::kAreaInfoBlock, sector), piece, facts)
        .status;
  };
  EXPECT_EQ(write(0), nvme_status::kSuccess);
  EXPECT_EQ(write(2), nvme_status::kSuccess);
  EXPECT_EQ(write(8), nvme_status::kInvalidField) << "a gap";
  EXPECT_EQ(firmware.InfoBlock().size(), 2048u);
  EXPECT_EQ(write(0), nvme_status::kSuccess) << "sector 0 starts a new block";
  EXPECT_EQ(firmware.InfoBlock().size(), 1024u);

  // The summary follows the block as it stands now: one piece of 1024 bytes gives 2 sectors, not
  // the 4 held before the new start.
  const auto summary = firmware.Execute(Command(pt::kOpRead, pt::kReadArea, 1024, pt::kAreaSystemSummary), {}, facts);
  EXPECT_EQ(summary.dataIn[pt::kSummaryFlags] & pt::kSummaryInfoBlock, pt::kSummaryInfoBlock);
  EXPECT_EQ(platform::LoadLe32(summary.dataIn, pt::kSummaryInfoSectors), 2u);
}

// The firmware model can't restart or format the drive by itself. It returns an effect with the
// outcome, and the drive that owns it has to carry that out.
TEST(PretestFirmwareTest, ResetFormatAndSystemEraseAskTheDriveToAct) {
  PretestFirmware firmware("SN-EFFECT", Geometry512());
  const auto mp = InMode(RunMode::MpIsp);
  EXPECT_EQ(firmware.Execute(Command(pt::kOpNonData, pt::kReset, 0), {}, mp).effect,
            PretestFirmware::Effect::Restart);
  // Formatting is sent in ISP mode because MPISP refuses it. Dword 13 names the namespace, which
  // comes back as nsid.
  const auto format = firmware.Execute(Command(pt::kOpNonData, pt::kFormatNamespace, 0, 1), {}, InMode(RunMode::Isp));
  EXPECT_EQ(format.effect, PretestFirmware::Effect::Format);
  EXPECT_EQ(format.nsid, 1u);
  // The address holds channel 3, chip enable 1 and plane 2. The fblock is not part of it and
  // travels in dword 13.
  const auto address = pt::PhysicalAddress(3, 1, 2);
  // 19 and 20 stand on either side of the edge of the system blocks. Erasing one block at 19
  // already costs the firmware, while the same erase at 20 has no effect beyond the block.
  EXPECT_EQ(firmware.Execute(Command(pt::kOpNonData, pt::kEraseBlock, 0, 19, address, 0x84), {}, mp).effect,
            PretestFirmware::Effect::FirmwareErased);
  EXPECT_EQ(firmware.Execute(Command(pt::kOpNonData, pt::kEraseBlock, 0, 20, address, 0x84), {}, mp).effect,
            PretestFirmware::Effect::None);
}

// Through the drive: one state with the controller's own commands.
TEST(PretestFirmwareTest, DriveRestartsIntoTheCodeItHoldsAndLosesItsFirmwareWithTheSystemBlocks) {
  DeviceDescription description;
  description.name = "Drive";
  description.serial = "SN-DRIVE";
  description.capacitySectors = IdemaSectors(256);
  description.runMode = 2;
  description.firmware = "Q1027A01";
  NvmeDrive drive(description, 0);
  // Sends a command without data. The steps that carry an image call the drive directly.
  const auto run = [&](const std::array<std::uint8_t, 64>& c) { return drive.Execute(c, true, {}, 0); };
  const auto mpispCommand = Command(0xC1, 0x88, 512);
  const auto mode = [&] { return drive.Mode(); };

  ASSERT_EQ(mode(), RunMode::Isp);
  EXPECT_TRUE(run(Command(pt::kOpNonData, pt::kReset, 0)).completion.Succeeded());
  EXPECT_EQ(mode(), RunMode::Isp) << "the production firmware in its slot starts again";

  // Into the MP firmware, then erase a system block and restart: only the ROM code is left.
  drive.Execute(Command(0xC0, 0x01, 0, 1), true, {}, 0);
  const Bytes image(512, 0x3C);
  drive.Execute(mpispCommand, true, image, 0);
  // The erase below is refused outside this mode's rights, so the test stops here if the image did
  // not start.
  ASSERT_EQ(mode(), RunMode::MpIsp);
  EXPECT_TRUE(
      run(Command(pt::kOpNonData, pt::kEraseBlock, 0, 0, pt::PhysicalAddress(0, 0, 0), 0x84)).completion.Succeeded());
  // The slot is empty as soon as the erase is done, before any restart.
  EXPECT_EQ(drive.SlotRevision(1), "");
  // The restart finds no firmware in the slot, and the image sent before does not survive it
  // either, so the drive stays in its ROM code. The first reset in this test, with the slot still
  // filled, came back in ISP.
  run(Command(pt::kOpNonData, pt::kReset, 0));
  EXPECT_EQ(mode(), RunMode::Rom);
}

// Over many serials the model gives every kind of failing block somewhere, and an erase
// or program of a failing block fails while its neighbours do not.
TEST(PretestFirmwareTest, FailingBlocksFailTheirEraseOrProgramAndOnlyThose) {
  // A single serial may have no erase or program failures at all, so up to 40 are tried until both
  // kinds have been seen.
  bool sawErase = false, sawProgram = false;
  for (int i = 0; i < 40 && !(sawErase && sawProgram); ++i) {
    PretestFirmware firmware("SN-FLASH-" + std::to_string(i), Geometry512());
    const auto facts = InMode(RunMode::MpIsp);
    const Bytes page(512, 0x5A);
    for (const Block& b : firmware.EraseBad()) {
      sawErase = true;
      const auto address = pt::PhysicalAddress(b.channel, b.ce, b.plane);
      EXPECT_EQ(firmware.Execute(Command(pt::kOpNonData, pt::kEraseBlock, 0, b.fblock, address, 0x84), {}, facts).status,
                nvme_status::kVendorFlashFailed);
      // The block fails its erase alone. A program of the same block still succeeds, which keeps
      // the two kinds of failure apart.
      EXPECT_EQ(firmware.Execute(Command(pt::kOpWrite, pt::kWritePage, 512, b.fblock, address, 0), page, facts).status,
                nvme_status::kSuccess);
    }
    for (const Block& b : firmware.ProgramBad()) {
      sawProgram = true;
      const auto address = pt::PhysicalAddress(b.channel, b.ce, b.plane);
      EXPECT_EQ(firmware.Execute(Command(pt::kOpWrite, pt::kWritePage, 512, b.fblock, address, 3), page, facts).status,
                nvme_status::kVendorFlashFailed);
      // The reverse case: this block fails its program and takes an erase. The erase also runs
      // before the area is read below, so the mark has to outlast it.
      EXPECT_EQ(firmware.Execute(Command(pt::kOpNonData, pt::kEraseBlock, 0, b.fblock, address, 0x84), {}, facts).status,
                nvme_status::kSuccess);
      // The runtime-bad area names the block as a failed program.
      const auto at = pt::BlockStatusIndex(b.fblock, b.channel, b.ce, b.plane);
      // The area holds one status byte per block, so reading the one sector with the wanted byte
      // is enough. An index of 1300 would be sector 2, byte 276.
      const auto slice = firmware.Execute(Command(pt::kOpRead, pt::kReadArea, 512, pt::kAreaRuntimeBad,
                                                  static_cast<std::uint32_t>(at / 512)),
                                          {}, facts);
      ASSERT_EQ(slice.status, nvme_status::kSuccess);
      EXPECT_EQ(slice.dataIn[at % 512], pt::kBadProgram);
    }
  }
  // Without these two checks the test would pass on a model that has no failing blocks.
  EXPECT_TRUE(sawErase);
  EXPECT_TRUE(sawProgram);
}

// The report the reliability test of a flash leaves, in the layout the station decodes.
TEST(PretestFirmwareTest, RdtReportOfTheFlashListsItsFailingBlocksAndPasses) {
  PretestFirmware firmware("SN-RDT-LAYOUT", Geometry512());
  const Bytes report(firmware.MakeRdtReport());
  // 160 KiB, or 320 sectors of 512 bytes.
  ASSERT_EQ(report.size(), 163840u);
  EXPECT_EQ(std::string(report.begin(), report.begin() + 4), "RDT@");
  EXPECT_EQ(report[pt::kRdtFinished], 1);
  EXPECT_EQ(platform::LoadLe16(report, pt::kRdtFailBits), 0);
  const std::size_t erases = firmware.EraseBad().size(), programs = firmware.ProgramBad().size();
  EXPECT_EQ(platform::LoadLe16(report, pt::kRdtTotalFails), erases + programs);
  EXPECT_EQ(platform::LoadLe16(report, pt::kRdtEraseFails), erases);
  EXPECT_EQ(platform::LoadLe16(report, pt::kRdtProgramFails), programs);
  // Erase failures come first and program failures follow, in the order of the model's lists. With
  // two erase failures and one program failure, entry 2 is the first of the program list.
  for (std::size_t i = 0; i < erases + programs; ++i) {
    const std::size_t at = pt::kRdtEntriesAt + i * pt::kRdtEntryBytes;
    const Block& b = i < erases ? firmware.EraseBad()[i] : firmware.ProgramBad()[i - erases];
    EXPECT_EQ(report[at + pt::kRdtEntryType], i < erases ? 0 : 1) << i;
    // The die byte packs the channel in the high four bits and the chip enable in the low four:
    // channel 3 with chip enable 1 gives 0x31.
    EXPECT_EQ(report[at + pt::kRdtEntryDie], b.channel << 4 | b.ce) << i;
    EXPECT_EQ(report[at + pt::kRdtEntryPlane], b.plane) << i;
    EXPECT_EQ(platform::LoadLe16(report, at + pt::kRdtEntryBlock), b.fblock) << i;
  }
}

// Where the drive keeps its RDT report: in the report area once the test has run, and in
// the system blocks at byte 67 x byte 191 x 512 of the drive information only while its
// MP information asks to keep it.
TEST(PretestFirmwareTest, KeptRdtReportStandsWhereTheDriveInformationSays) {
  DeviceDescription d;
  d.serial = "SN-KEEP-RDT";
  d.capacitySectors = IdemaSectors(512);
  d.runMode = 3;  // the reliability-test firmware runs
  d.firmware = "RDT10000";
  NvmeDrive drive(d, 0);
  const auto info = drive.Vendor().DriveInfo(drive.VendorFacts());
  // Two bytes of the drive information multiply to a sector count, and 512 turns it into a byte
  // offset. It has to meet the constant that the system blocks are laid out by, or a reader
  // following the drive information would look in the wrong place.
  const std::size_t at = std::size_t{info[67]} * info[191] * 512;
  EXPECT_EQ(at, pt::kSystemRdtReportAt);
  EXPECT_EQ(drive.Pretest().RdtReport(), drive.Pretest().MakeRdtReport());

  // Reads the sector at an offset with the keep flag set as asked. It uses MPISP facts because ISP
  // refuses the system blocks. The offset has to be a multiple of 512, which the product above is
  // by its last factor.
  auto systemBlocksAt = [&](std::size_t offset, bool keep) {
    auto facts = InMode(RunMode::MpIsp);
    facts.keepRdtReport = keep;
    return drive.Pretest()
        .Execute(Command(pt::kOpRead, pt::kReadArea, 512, pt::kAreaSystemBlocks, static_cast<std::uint32_t>(offset / 512)),
                 {}, facts)
        .dataIn;
  };
  // Both reads go to the same drive and the same sector, so the flag in the facts alone decides
  // whether the report shows there or zeros do.
  const auto notKept = systemBlocksAt(at, false);
  EXPECT_EQ(std::string(notKept.begin(), notKept.begin() + 4), std::string(4, '\0'));
  const auto kept = systemBlocksAt(at, true);
  EXPECT_EQ(std::string(kept.begin(), kept.begin() + 4), "RDT@");
}

// The drive information fields the run reads, from the flash model and the drive.
TEST(PretestFirmwareTest, DriveInformationCarriesCountsCapacityAndUnits) {
  DeviceDescription d;
  d.serial = "SN-INFO";
  d.capacitySectors = IdemaSectors(512);
  NvmeDrive drive(d, 0);
  const Bytes info(drive.Vendor().DriveInfo(drive.VendorFacts()));
  EXPECT_EQ(platform::LoadLe16(info, 60), 12);
  EXPECT_EQ(platform::LoadLe16(info, 62), 12) << "before production: the factory count";
  EXPECT_EQ(platform::LoadLe32(info, 96), IdemaSectors(512));
  EXPECT_EQ(info[67], pt::kSummaryUnitSectors);
  // The field at byte 72 counts units of info[67] sectors, and 2048 sectors make 1 MiB, so the
  // product comes to 24 MiB. With units of 16 sectors, for example, the field would hold 3072.
  EXPECT_EQ(platform::LoadLe16(info, 72) * info[67] / 2048, 24) << "the program-speed unit";
  // Entries of 0 carry no time and are passed over. The others must lie from 120000 up to, but not
  // including, 200000.
  for (std::uint32_t t : drive.Pretest().ProgramTimes())
    if (t != 0) {
      EXPECT_TRUE(t >= 120000 && t < 200000) << t;
    }
}

}  // namespace
}  // namespace vorlane::sim::test
