// The firmware write steps on the simulated station (every failure's stage, codes and
// step words; the information-block buffers refused), twelve standard ports at once, and
// the copies of the pretest whose place and size come from the drive, which must stay
// inside their buffers.

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "production/flow/StepStation.h"
#include "production/steps/StepSupport.h"
#include "production/run/RunMemory.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

using vorlane::test::ReadFileBytes;

// Checks how the firmware write reports trouble and how the pretest copies data whose position is
// computed from drive bytes. The first tests make a library entry fail or refuse an allocation,
// run the worker on port 0 and read the stage, codes and step words from the record; one test then
// runs all slots together. The later tests never run the worker: DriveCopyTest creates it, gives
// it its slot and buffers, and the tests plant bytes there and call one pretest method directly.
struct WriteFailure {
  const char* name;
  const char* entry;
  // How many calls of the entry succeed before one fails; 0 fails the first call and 2 the third.
  std::uint32_t after;
  std::uint8_t stage, sub, dll;
};
void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class FirmwareWriteTest : public StepStation, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(FirmwareWriteTest, TheFailureLeavesItsStageCodesAndStepWords) {
  const WriteFailure& c = GetParam();
  SelectStandardOptions();
  InstallDrives(1);
  Prepare(0);
  // 0x04 and 0x33 are the two status values the failing entry leaves behind, and they must come
  // back as DllStatus0 and DllStatus1.
  FailEntry(0, c.entry, 0x04, 0x33, c.after);
  Run();

  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(r.MajorProcedure, c.stage);
  EXPECT_EQ(r.SubError, c.sub);
  EXPECT_EQ(r.DllApi, c.dll);
  EXPECT_EQ(r.DllStatus0, 0x04);
  EXPECT_EQ(r.DllStatus1, 0x33);
  EXPECT_EQ(r.Report.Pretest, kStepPassed);
  // The mode check comes after the download step. Its failure therefore leaves DL_ISP passed,
  // while a failure in an earlier stage leaves CheckISP at 0 because that step was not reached.
  const bool checkFailed = c.stage == stage::kCheckISPMode;
  EXPECT_EQ(r.Report.DL_ISP, checkFailed ? kStepPassed : kStepFailed);
  EXPECT_EQ(r.Report.CheckISP, checkFailed ? kStepFailed : 0u);
  EXPECT_EQ(r.Report.Result, kStepFailed);
}

// Several entries share stage 0x50, so there the sub code and library code have to say which call
// failed.
INSTANTIATE_TEST_SUITE_P(
    Codes, FirmwareWriteTest,
    ::testing::Values(WriteFailure{"IspDownload", "_QrvPtestDownloadIsp", 0, 0x40, 0x16, 0x16},
                      WriteFailure{"InfoBlockSize", "_QrvPtestCalculateInfoBlockBufSize", 0, 0x50, 0x17, 0x17},
                      WriteFailure{"InfoBlockGeneration", "_QrvPtestGenInfoBlockBuf", 0, 0x50, 0x1A, 0x18},
                      WriteFailure{"InfoBlockSave", "_QrvPtestSaveInfoBlock", 0, 0x50, 0x1B, 0x19},
                      WriteFailure{"InfoBlockChecksum", "_QrvPtestCompareInfoCheckSum", 0, 0x50, 0x28, 0x21},
                      WriteFailure{"MPInfoWrite", "_QrvPtestWriteMpInfo", 0, 0x51, 0x1C, 0x1A},
                      WriteFailure{"Reset", "_QrvPtestResetDrive", 0, 0x60, 0x1D, 0x1B},
                      // The MPISP step reads the run mode twice before.
                      WriteFailure{"IspModeRead", "_QrvPtestCheckRunMode", 2, 0x61, 0x1E, 0x01}),
    [](const ::testing::TestParamInfo<WriteFailure>& test) { return std::string(test.param.name); });

class InfoBlockMemoryTest : public StepStation, public ::testing::WithParamInterface<int> {};

TEST_P(InfoBlockMemoryTest, ARefusedBufferFailsWithItsCode) {
  const int refused = GetParam();  // 0 the information block, 1 the data-type buffer
  // Atomic because the allocation service may be called from a worker's thread.
  std::atomic<int> calls{0};
  state_->Services.Allocate = [&calls, refused](std::size_t size) -> MemoryBlock {
    // The run's fifteen buffers come first; then the step's two.
    if (calls++ == RunBuffers::kCount + refused) return nullptr;
    return AllocateZeroed(size);
  };
  SelectStandardOptions();
  InstallDrives(1);
  Prepare(0);
  Run();

  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(r.MajorProcedure, stage::kWriteInfoBlock);
  EXPECT_EQ(r.SubError, refused == 0 ? 0x18 : 0x19);
  // No library call is to blame for a refused buffer, so its code stays 0.
  EXPECT_EQ(r.DllApi, 0);
  EXPECT_EQ(r.Report.DL_ISP, kStepFailed);
}

INSTANTIATE_TEST_SUITE_P(Buffers, InfoBlockMemoryTest, ::testing::Values(0, 1));

TEST_F(StepStation, TwelveStandardPortsPassTogether) {
  SelectStandardOptions();
  InstallDrives(kSlotCount);
  for (int p = 0; p < kSlotCount; ++p) Prepare(p);
  Run();

  for (int p = 0; p < kSlotCount; ++p) {
    // Adds the port number to a failure message, as the same checks are repeated for all ports.
    SCOPED_TRACE(p);
    EXPECT_EQ(Worker(p).Passed, 1) << Text(p);
    EXPECT_EQ(Record(p).SubError, 0);
    EXPECT_EQ(DriveRunMode(p), 2);
    EXPECT_TRUE(std::filesystem::exists(DumpPath(p, "InfoBlockBuf_new.bin", true)));
  }
  EXPECT_EQ(Lamps().size(), static_cast<std::size_t>(kSlotCount));
  // The ports share this file, so its size must be that of one table and not grow with the number
  // of ports.
  EXPECT_EQ(ReadFileBytes(folder_.Path() / "File For Linux Tool" / "ParameterTable.bin").size(), 1024u);
}

// ---------------------------------------------------------------- copies from the drive

// A worker that never runs, with its port's buffers, for the pretest's copies alone; no
// library is bound, so the first library call after a copy fails.
class DriveCopyTest : public StepStation {
 protected:
  // The order matters: the worker needs its slot before InitMemory, because the buffers the tests
  // use are those of that slot's record.
  void SetUp() override {
    StepStation::SetUp();
    worker_ = InitQrvDiskThread::Create(*state_, true);
    ASSERT_NE(worker_, nullptr);
    SetThreadSlot(*worker_, Record(0));
    Record(0).ZEPMPMode = 1;
    ASSERT_TRUE(worker_->InitMemory());
  }
  void TearDown() override {
    // The buffers are released while the worker still exists, and the worker goes before the
    // station state it was created on.
    worker_->FreeMemory();
    worker_.reset();
    StepStation::TearDown();
  }
  std::unique_ptr<InitQrvDiskThread> worker_;
};

struct KeptReportCase {
  const char* name;
  std::uint8_t unit, place;
  std::uint8_t finished;
  bool passes;
  std::uint8_t sub;
};
void PrintTo(const KeptReportCase& c, std::ostream* os) { *os << c.name; }
class KeptReportTest : public DriveCopyTest, public ::testing::WithParamInterface<KeptReportCase> {};

// The drive gives the report's position as two bytes, multiplied by each other and by 512: 8 x 4 x
// 512 = 0x4000 for the cases inside the dump.
TEST_P(KeptReportTest, TheReportIsTakenFromWhereTheDriveSaysOnlyInsideTheDump) {
  const KeptReportCase& c = GetParam();
  SlotRunRecord& r = Record(0);
  r.DriveInfo[67] = c.unit;
  r.DriveInfo[191] = c.place;
  const std::size_t at = std::size_t{c.unit} * c.place * 512;
  // Keeps the test's own writes inside the dump. The case that ends past the dump still gets its
  // tag, as it begins well inside, so its refusal comes from the report's length and not from a
  // missing tag.
  if (at + 16 <= r.Buffers.SystemBlockDump.size()) {
    std::memcpy(r.Buffers.SystemBlockDump.data() + at, "RDT@", 4);
    // A value of 1 here lets the report pass, and 2 gives sub code 0x2B.
    r.Buffers.SystemBlockDump.data()[at + 8] = c.finished;
  }
  EXPECT_EQ(worker_->CheckISPReadRDTResultForRefRDTBad(0x01), c.passes);
  EXPECT_EQ(r.SubError, c.sub);
  EXPECT_EQ(r.DllApi, 0);
  EXPECT_EQ(debug_.Contains("kept RDT report out of range"), c.sub == 0x2C) << debug_.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Places, KeptReportTest,
    ::testing::Values(KeptReportCase{"Inside", 8, 4, 1, true, 0}, KeptReportCase{"Unfinished", 8, 4, 2, false, 0x2B},
                      // 32 x 247 x 512 = 0x3DC000: begins inside the 4 MB dump, ends past it.
                      KeptReportCase{"EndsPastTheDump", 32, 247, 1, false, 0x2C},
                      KeptReportCase{"FarPastTheDump", 255, 255, 1, false, 0x2C}),
    [](const ::testing::TestParamInfo<KeptReportCase>& test) { return std::string(test.param.name); });

// The missing flag must be enough to refuse, with the same 0x2C that a position outside the dump
// gives.
TEST_F(DriveCopyTest, AKeptReportWithoutTheInfoBlockFlagIsNotRead) {
  Record(0).DriveInfo[67] = 8;
  EXPECT_FALSE(worker_->CheckISPReadRDTResultForRefRDTBad(0x00));
  EXPECT_EQ(Record(0).SubError, 0x2C);
}

struct BadCopyCase {
  const char* name;
  std::uint16_t fblocks;
  std::uint8_t place, unit;
  std::size_t copied;  // bytes; 0: refused
};
void PrintTo(const BadCopyCase& c, std::ostream* os) { *os << c.name; }
class BadBlockCopyTest : public DriveCopyTest, public ::testing::WithParamInterface<BadCopyCase> {};

// The count of FBlocks sets the length of the copy, and place x unit x 512 sets where it starts in
// the dump.
TEST_P(BadBlockCopyTest, TheFactoryBadBlocksComeFromTheSystemBlockInWholeSectors) {
  const BadCopyCase& c = GetParam();
  SlotRunRecord& r = Record(0);
  // The count is stored low byte first: 5000 is 0x1388, so byte 50 gets 0x88 and byte 51 gets
  // 0x13.
  r.ParamTable[50] = static_cast<std::uint8_t>(c.fblocks);
  r.ParamTable[51] = static_cast<std::uint8_t>(c.fblocks >> 8);
  r.ParamTable[67] = c.unit;
  r.Buffers.ConnectivityResult.data()[0x70] = c.place;
  WorkBuffer& dump = r.Buffers.SystemBlockDump;
  // The values run from 1 to 251 and are never 0, so a zero in the target means a byte that was
  // not copied. As 512 is no multiple of 251, a copy taken one sector off would also differ.
  for (std::size_t i = 0; i < dump.size(); ++i) dump.data()[i] = static_cast<std::uint8_t>(i % 251 + 1);
  PretestWork work;
  work.SystemBlockFlags = 1;  // the drive keeps its factory bad blocks: no scan

  // False in all cases, as a library call follows even a good copy. The sub code shows how far the
  // stage came.
  EXPECT_FALSE(worker_->RunBadBlockStage(work));
  const WorkBuffer& original = r.Buffers.OriginalBadStatus;
  if (c.copied == 0) {
    EXPECT_EQ(r.SubError, 0x2C);
    EXPECT_TRUE(debug_.Contains("factory bad-block copy out of range")) << debug_.Text();
    EXPECT_EQ(original.data()[0], 0);
  } else {
    EXPECT_EQ(r.SubError, 0x12);  // the count that follows the copy has no library here
    const std::size_t from = std::size_t{c.place} * c.unit * 512;
    EXPECT_EQ(std::memcmp(original.data(), dump.data() + from, c.copied), 0);
    // A copy that fills the whole buffer has no byte behind it to look at.
    if (c.copied < original.size()) {
      EXPECT_EQ(original.data()[c.copied], 0);
    }
  }
}

// The sizes work out at 64 bytes an FBlock. 100 need 6400 bytes, which is 12.5 sectors and rounds
// up to 13, or 6656 bytes. 4096 fill the 0x40000 bytes exactly, and 5000 would need 320000. In the
// last case 255 x 255 x 512 is about 33 million, far beyond the 4 MB dump.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BadBlockCopyTest,
    ::testing::Values(BadCopyCase{"HundredFBlocksAreThirteenSectors", 100, 1, 8, 6656},
                      BadCopyCase{"WholeBuffer", 4096, 64, 8, 0x40000},
                      BadCopyCase{"MoreThanTheBuffer", 5000, 1, 8, 0},
                      BadCopyCase{"PlacePastTheDump", 100, 255, 255, 0}),
    [](const ::testing::TestParamInfo<BadCopyCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vorlane::production::test
