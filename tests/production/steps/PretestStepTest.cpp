// The pretest and its bad-block stage on the simulated station: every library call's
// failure with its codes, status bytes and daily-report ending, the RDT report check, the
// bad-block counts and files, the erase scan by flash maker, and the copies from the
// drive's system block that must stay inside their buffers.

#include <functional>
#include <numeric>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/ByteOrder.h"
#include "platform/Text.h"
#include "production/flow/StepStation.h"
#include "production/steps/StepSupport.h"
#include "protocol/PretestCommands.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

using vorlane::test::ReadFileBytes;

class PretestStepTest : public StepStation {
 protected:
  void SetUp() override {
    StepStation::SetUp();
    // Without this switch the configuration would not ask for the step under test. It is set last
    // so that the base set-up cannot replace it.
    config_.DoPretest = 1;
  }
  std::string TraceText(int port) const {
    return ReadFileBytes(std::filesystem::path(state_->SlotThreads[static_cast<std::size_t>(port)]->TracePath));
  }
};

struct SubStepFailure {
  const char* name;
  const char* entry;
  std::uint32_t after;  // calls of the entry that pass first
  // Runs before the drive is installed and the port prepared, so a changed switch or maker code is
  // in place when both happen. It is null where the fixture's own settings already reach the
  // entry.
  std::function<void(config::ConfigRecord&, config::SystemIni&, StepStation&)> select;
  std::uint8_t stage, sub, dll;
  // An entry the station binds only under a switch that is off here: the step makes no
  // call, fails with the same codes, and no status bytes come back.
  bool bound = true;
};
void PrintTo(const SubStepFailure& c, std::ostream* os) { *os << c.name; }

// The cases work out as unit times 1,000,000 divided by time: 12 and 7 give 1,714,285.7, cut to
// 1,714,285. The limit is the largest 32-bit value, 4,294,967,295, so 4294 over 1 still fits and
// 4295 over 1 is held at the limit.
TEST(ProgramSpeedOfTest, TheSpeedIsTruncatedAndSaturatesInsteadOfWrapping) {
  struct Case {
    std::uint32_t unit, time, speed;
  };
  const Case cases[] = {
      {12, 1000, 12'000},
      {12, 7, 1'714'285},
      {8160, 1, 0xFFFFFFFFu},  // 8.16e9 MB/s would wrap to a slow drive
      {4294, 1, 4'294'000'000},
      {4295, 1, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramSpeedOf(c.unit, c.time), c.speed) << c.unit << "/" << c.time;
}

class PretestFailureTest : public PretestStepTest, public ::testing::WithParamInterface<SubStepFailure> {};

TEST_P(PretestFailureTest, TheSubStepFailsThePortWithItsCodes) {
  const SubStepFailure& c = GetParam();
  // Calling an empty std::function throws, and many rows carry a null selector.
  if (c.select) c.select(config_, system_, *this);
  InstallDrives(1);
  Prepare(0);
  // The entry returns 06h and 5Ch after c.after good calls. The two bytes differ, so a mix-up of
  // DllStatus0 and DllStatus1 would be noticed.
  FailEntry(0, c.entry, 0x06, 0x5C, c.after);
  Run();

  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(r.MajorProcedure, c.stage);
  EXPECT_EQ(r.SubError, c.sub);
  EXPECT_EQ(r.DllApi, c.dll);
  // An entry that is not bound is not called, so the injected bytes never come back and both
  // fields stay 0.
  EXPECT_EQ(r.DllStatus0, c.bound ? 0x06 : 0);
  EXPECT_EQ(r.DllStatus1, c.bound ? 0x5C : 0);
  EXPECT_EQ(r.Report.Pretest, kStepFailed);
  // The pretest fails before the ISP download, so that column of the report has to stay untouched
  // while Pretest and Result show the failure.
  EXPECT_EQ(r.Report.DL_ISP, 0u);
  EXPECT_EQ(r.Report.Result, kStepFailed);
  const std::string row = DailyRow(0);
  // The row ends with stage, sub-error, library entry and the second status byte. The RomVersion
  // case gives 3023(045C) and the entry that is not bound gives 3032(2200).
  EXPECT_EQ(row.substr(row.size() - 13),
            platform::Format("%02X%02X(%02X%02X)\t\r\n", c.stage, c.sub, c.dll, c.bound ? 0x5C : 0))
      << row;
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{1, false}}));
}

// Builds a selector that sets the flash maker. The inner lambda captures the code by value because
// it is called long after the outer one has returned.
const auto kMaker = [](std::uint32_t maker) {
  return [maker](config::ConfigRecord&, config::SystemIni&, StepStation& s) { s.makerCode_ = maker; };
};

// The bit-map and count entries are called several times in one run, so the number of passing
// calls decides which sub-step fails. With the fixture's maker the bit map is built for the erase
// scan, then for the original scan, then for the update, giving 0Eh, 11h and 0Eh. With maker 45h
// the original scan comes first, so the erase bit map is the second call and needs a count of 1.
INSTANTIATE_TEST_SUITE_P(
    Codes, PretestFailureTest,
    ::testing::Values(
        SubStepFailure{"RomVersion", "_QrvPtestReadRomVersion", 0, nullptr, 0x30, 0x23, 0x04},
        SubStepFailure{"Pmic", "_QrvPtestSetPMIC", 0, [](auto&, auto& s, auto&) { s.SetPMIC = 1; }, 0x30, 0x22, 0x0C},
        SubStepFailure{"Gpio", "_QrvPtestChkGPIOSetting", 0, nullptr, 0x30, 0x06, 0x05},
        SubStepFailure{"SystemBlockDump", "_QrvPtestDumpSysBlock", 0, nullptr, 0x30, 0x26, 0x1F},
        SubStepFailure{"ReferenceLastBad", "_QrvPtestRefRTLastBad", 0, nullptr, 0x30, 0x20, 0x20},
        SubStepFailure{"Sram", "_QrvPtestSramTest", 0, nullptr, 0x30, 0x07, 0x06},
        SubStepFailure{"FlashConnectivity", "_QrvPtestFlashConnectivityTest", 0, nullptr, 0x30, 0x08, 0x07},
        SubStepFailure{"ChCeMap", "_QrvPtestSetChCeMap", 0, nullptr, 0x30, 0x09, 0x08},
        SubStepFailure{"ParameterTable", "_QrvPtestTranDriveSettingTableToParamTable", 0, nullptr, 0x30, 0x0A, 0x09},
        SubStepFailure{"CardMode", "_QrvPtestSetCardMode", 0, nullptr, 0x30, 0x0B, 0x0A},
        SubStepFailure{"FlashConfiguration", "_QrvPtestReadDriveInfo", 0, nullptr, 0x30, 0x25, 0x1D},
        SubStepFailure{"Rtc", "_QrvPtestTranRTC", 0, nullptr, 0x30, 0x1F, 0x0B},
        SubStepFailure{"Adjustment", "_QrvPtestTranAdj", 0, nullptr, 0x30, 0x0C, 0x0D},
        SubStepFailure{"RdtReport", "_QrvPtestCheckRDTReport", 0,
                       [](auto& c, auto&, auto&) { c.CheckRDTResult = 1; }, 0x31, 0x20, 0x0E},
        SubStepFailure{"ProgramTimeEntryNotBound", "_QrvPtestChkProgTime", 0,
                       [](auto& c, auto&, auto&) { c.TestWritePerformance = 1; }, 0x30, 0x32, 0x22, false},
        // The bad-block stage; after the RDT check its failures keep stage 0x31.
        SubStepFailure{"EraseScanFirstRound", "_QrvPtestScanEraseBadBlock", 0, nullptr, 0x30, 0x0D, 0x0F},
        SubStepFailure{"EraseBitMap", "_QrvPtestGenBadBlockBitMap", 0, nullptr, 0x30, 0x0E, 0x10},
        SubStepFailure{"EraseCount", "_QrvPtestCalBadBlockCnt", 0, nullptr, 0x30, 0x0F, 0x11},
        SubStepFailure{"OriginalScan", "_QrvPtestScanOrgBadBlock", 0, nullptr, 0x30, 0x10, 0x12},
        SubStepFailure{"OriginalBitMap", "_QrvPtestGenBadBlockBitMap", 1, nullptr, 0x30, 0x11, 0x10},
        SubStepFailure{"OriginalCount", "_QrvPtestCalBadBlockCnt", 1, nullptr, 0x30, 0x12, 0x11},
        SubStepFailure{"EraseScanSecondRound", "_QrvPtestScanEraseBadBlock", 0, kMaker(0x45), 0x30, 0x0D, 0x0F},
        SubStepFailure{"EraseBitMapSecondRound", "_QrvPtestGenBadBlockBitMap", 1, kMaker(0x45), 0x30, 0x0E, 0x10},
        SubStepFailure{"EraseCountSecondRound", "_QrvPtestCalBadBlockCnt", 1, kMaker(0x45), 0x30, 0x0F, 0x11},
        SubStepFailure{"BitMapUpdate", "_QrvPtestGenBadBlockBitMap", 2, nullptr, 0x30, 0x0E, 0x10},
        SubStepFailure{"SystemBlocks", "_QrvPtestSetSystemBlockAndBoundaryBlock", 0, nullptr, 0x30, 0x13, 0x13},
        SubStepFailure{"DiffAddrTable", "_QrvPtestGenDiffAddrTable", 0, nullptr, 0x30, 0x14, 0x14},
        SubStepFailure{"DiskCapacity", "_QrvPtestSetDiskCapacity", 0, nullptr, 0x30, 0x15, 0x15}),
    [](const ::testing::TestParamInfo<SubStepFailure>& test) { return std::string(test.param.name); });

TEST_F(PretestStepTest, AFailedDiskCapacityAppendsTheBadBlockTable) {
  InstallDrives(1);
  Prepare(0);
  // The fault lasts for two calls, one in each of the two runs below, so both runs fail at the
  // disk capacity and both write the table.
  station_->InjectFault(sim::FaultMatch().OnDevice(PortSerial(0)).InEntry("_QrvPtestSetDiskCapacity").Times(2),
                        sim::FaultAction::EntryFails(0x06, 0x01));
  Run();
  // The port is prepared again between the runs, and the file of the first run has to survive
  // that.
  Prepare(0);
  Run();

  const SlotRunRecord& r = Record(0);
  std::string table = "Each CH/CE Total Physical Bad Block :\r\n     CH0     CH1     CH2     CH3\r\n";
  for (int e = 0; e < 4; ++e) {
    table += platform::Format("CE%d  ", e);
    // The counts are stored channel by channel with four CEs each, while the table prints one row
    // per CE. CH2 in row CE1 is therefore index 2 * 4 + 1 = 9. Three digits and five blanks make
    // the eight characters of a heading column.
    for (int c = 0; c < 4; ++c) table += platform::Format("%03d     ", r.PhysicalBadCount[static_cast<std::size_t>(c * 4 + e)]);
    table += "\r\n";
  }
  // The table is expected twice in a row, which shows that the second run appends to the file and
  // does not replace it.
  EXPECT_EQ(ReadFileBytes(folder_.Path() / "Log File" / "Port0_SN-PORT-00_TooMuchBad.txt"), table + table);
  EXPECT_EQ(r.SubError, 0x15);
}

TEST_F(PretestStepTest, ThePassingStageLeavesCountsFilesAndTheSpareCount) {
  InstallDrives(1);
  Prepare(0);
  Run();

  const SlotRunRecord& r = Record(0);
  // This has to stop the test on failure, because the checks below read files that a run broken
  // off early may not have written.
  ASSERT_EQ(Worker(0).Passed, 1) << Text(0);
  const std::string total = ReadFileBytes(DumpPath(0, "TotalBadBlockCntInfo.bin", true));
  ASSERT_EQ(total.size(), 2048u);
  // A view of the bytes held by total, made so that the little-endian reader can work on them;
  // total has to stay alive and unchanged while it is used.
  const std::span<const std::uint8_t> counts(reinterpret_cast<const std::uint8_t*>(total.data()), total.size());
  // The sixteen counts are 16-bit values from offset 0x200 on, so die 15 is at 0x21E.
  for (std::size_t die = 0; die < 16; ++die)
    EXPECT_EQ(r.PhysicalBadCount[die], platform::LoadLe16(counts, 0x200 + die * 2)) << die;
  const int bad = std::accumulate(r.PhysicalBadCount.begin(), r.PhysicalBadCount.end(), 0);
  // Guards the comparison above: if no block were bad, a record that was never filled would match
  // a file full of zeros.
  EXPECT_GT(bad, 0);
  EXPECT_EQ(ReadFileBytes(DumpPath(0, "ProgramBadBlockCntInfo.bin", true)), std::string(2048, '\0'));
  // The seed table is written when Tavisk is set, as its own test below shows.
  EXPECT_FALSE(std::filesystem::exists(DumpPath(0, "SeedTabWithBadCntBuf.bin", true)));
  for (const char* name : {"OrgBadBlockStatusBuf.bin", "EraseBadBlockStatusBuf.bin", "TotalBadBlockStatusBuf.bin",
                           "ScanOrgBadBlockBuf.bin", "TotalDiffAddrTable.bin", "upDiffFullAddrTable.bin"})
    EXPECT_TRUE(std::filesystem::exists(DumpPath(0, name, true))) << name;
  // The spare count is the first 16-bit word of the map minus the second. The subtraction is done
  // in int, so the result is cut back to 16 bits to match the report field.
  EXPECT_EQ(r.Report.Spare,
            static_cast<std::uint16_t>(platform::LoadLe16(r.FailDieMap, 0) - platform::LoadLe16(r.FailDieMap, 2)));
  EXPECT_GT(r.Report.Spare, 0);
}

struct MakerCase {
  const char* name;
  std::uint32_t maker, eraseScan;
  // Whether the scan is expected in the round before the original scan or in the round after it.
  // Both are false when the scan is turned off.
  bool first, second;
};
void PrintTo(const MakerCase& c, std::ostream* os) { *os << c.name; }
class EraseRoundTest : public PretestStepTest, public ::testing::WithParamInterface<MakerCase> {};

TEST_P(EraseRoundTest, TheEraseScanRunsInTheRoundOfItsMaker) {
  const MakerCase& c = GetParam();
  makerCode_ = c.maker;
  eraseScan_ = c.eraseScan;
  InstallDrives(1);
  Prepare(0);
  Run();

  ASSERT_EQ(Worker(0).Passed, 1) << Text(0);
  const std::string trace = TraceText(0);
  // The trace number tells the two rounds apart, since both call the same entry: <18> is the first
  // round and <24> the second.
  EXPECT_EQ(trace.find("<18>QrvPtestScanEraseBadBlock") != std::string::npos, c.first);
  EXPECT_EQ(trace.find("<24>QrvPtestScanEraseBadBlock") != std::string::npos, c.second);
  const bool zero = ReadFileBytes(DumpPath(0, "EraseBadBlockCntInfo.bin", true)) == std::string(2048, '\0');
  // Zeros are demanded only when no scan ran. After a scan the content is left open, because a
  // drive may or may not have erase failures.
  if (!c.first && !c.second) {
    EXPECT_TRUE(zero);
  }
}

// Makers 2Ch and 89h scan in the first round and 45h in the second. NoScan keeps maker 2Ch and
// turns off the scan setting, so the missing scan cannot be put down to the maker.
INSTANTIATE_TEST_SUITE_P(Makers, EraseRoundTest,
                         ::testing::Values(MakerCase{"Micron", 0x2C, 1, true, false},
                                           MakerCase{"Intel", 0x89, 1, true, false},
                                           MakerCase{"Other", 0x45, 1, false, true},
                                           MakerCase{"NoScan", 0x2C, 0, false, false}),
                         [](const ::testing::TestParamInfo<MakerCase>& test) { return std::string(test.param.name); });

TEST_F(PretestStepTest, WithTaviskTheSeedTableCarriesTheCounts) {
  system_.Tavisk = 1;
  InstallDrives(1);
  Prepare(0);
  Run();

  ASSERT_EQ(Worker(0).Passed, 1) << Text(0);
  const std::string seed = ReadFileBytes(DumpPath(0, "SeedTabWithBadCntBuf.bin", true));
  // The size is checked first because substr throws when its start lies beyond the end.
  ASSERT_EQ(seed.size(), 0x4000u);
  // The total counts lie at 0x3000 and the original counts at 0x2000, each as a full copy of the
  // 2048-byte count file.
  EXPECT_EQ(seed.substr(0x3000, 2048), ReadFileBytes(DumpPath(0, "TotalBadBlockCntInfo.bin", true)));
  EXPECT_EQ(seed.substr(0x2000, 2048), ReadFileBytes(DumpPath(0, "OrgBadBlockCntInfo.bin", true)));
}

TEST_F(PretestStepTest, AFailedTotalCountSendsTheDumpsToTheFailFolderAndGoesOn) {
  InstallDrives(1);
  Prepare(0);
  // Original count (23), first-round erase count (20), then the total (27).
  FailEntry(0, "_QrvPtestCalBadBlockCnt", 0x06, 0x01, 2);
  Run();

  // A failed total count does not fail the port, unlike the erase and original counts, which use
  // the same library entry. The test therefore looks for the trouble in the dump folder and the
  // debug text.
  EXPECT_EQ(Worker(0).Passed, 1) << Text(0);
  EXPECT_TRUE(std::filesystem::exists(DumpPath(0, "TotalBadBlockCntInfo.bin", false)));
  EXPECT_FALSE(std::filesystem::exists(DumpPath(0, "TotalBadBlockCntInfo.bin", true)));
  EXPECT_TRUE(debug_.Contains("total bad-block count failed")) << debug_.Text();
}

struct RdtCase {
  const char* name;
  // Changes a good report in place before the run; null leaves it good.
  std::function<void(std::vector<std::uint8_t>&)> shape;  // empty report: no report at all
  std::uint8_t sub, dll;
  std::uint16_t failBits;
};
void PrintTo(const RdtCase& c, std::ostream* os) { *os << c.name; }
class RdtCheckTest : public PretestStepTest, public ::testing::WithParamInterface<RdtCase> {};

TEST_P(RdtCheckTest, TheReportDecidesThePort) {
  const RdtCase& c = GetParam();
  config_.CheckRDTResult = 1;
  InstallDrives(1);
  // The drive exists only after InstallDrives and the report has to be in place before Run, so the
  // change is made between the two.
  station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) {
    std::vector<std::uint8_t> report = d.Pretest().MakeRdtReport();
    if (c.shape) c.shape(report);
    d.Pretest().SetRdtReport(report);
  });
  Prepare(0);
  Run();

  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, c.sub == 0 ? 1 : 0) << Text(0);
  EXPECT_EQ(r.SubError, c.sub);
  EXPECT_EQ(r.DllApi, c.dll);
  EXPECT_EQ(r.RDTFailBits, c.failBits);
  // A port with a good report runs on to the device-information stage, while a bad one stops at
  // the RDT check.
  EXPECT_EQ(r.MajorProcedure, c.sub == 0 ? stage::kUpdateDeviceInfo : stage::kCheckRDT);
  // With no report there is nothing to dump. A report that fails the check is still saved whole,
  // in the folder for passed ports.
  if (c.sub != 0x20) {
    EXPECT_EQ(ReadFileBytes(DumpPath(0, "RDT_Result.bin", true)).size(), 0x28000u);
  }
}

// Byte 8 set to 2 makes the report unfinished. Bytes 10 and 11 are the fail bits with the low byte
// first, so 12h and 80h are recorded as 0x8012. The last three cases give different sub-errors,
// and DllApi is filled only when the library call itself brings no report.
INSTANTIATE_TEST_SUITE_P(
    Reports, RdtCheckTest,
    ::testing::Values(RdtCase{"Passed", nullptr, 0, 0, 0},
                      RdtCase{"NoReport", [](auto& r) { r.clear(); }, 0x20, 0x0E, 0},
                      RdtCase{"Unfinished", [](auto& r) { r[8] = 2; }, 0x2B, 0, 0},
                      RdtCase{"FailBits",
                              [](auto& r) {
                                r[10] = 0x12;
                                r[11] = 0x80;
                              },
                              0x21, 0, 0x8012}),
    [](const ::testing::TestParamInfo<RdtCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vorlane::production::test
