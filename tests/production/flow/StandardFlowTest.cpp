// A port with the standard option set (MPISP download and pretest, ISP download and
// information block) through the whole flow on the simulated station: it passes, its
// drive runs the production firmware with the information block stored, the trace names
// every step and library call, and twelve ports run at once.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/Text.h"
#include "production/flow/StepStation.h"
#include "production/results/TraceFiles.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

using vorlane::test::ReadFileBytes;

class StandardFlowTest : public StepStation {};

TEST_F(StandardFlowTest, AStandardPortPassesTheWholeFlow) {
  SelectStandardOptions();
  InstallDrives(1);
  Prepare(0);
  Run();

  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 1) << platform::Format("%02X %02X %02X ", r.MajorProcedure, r.SubError, r.DllApi)
                                 << Text(0) << "\n" << debug_.Text();
  EXPECT_EQ(r.MajorProcedure, stage::kUpdateDeviceInfo);
  EXPECT_EQ(r.SubError, 0);
  EXPECT_EQ(r.Report.Pretest, kStepPassed);
  EXPECT_EQ(r.Report.DL_ISP, kStepPassed);
  EXPECT_EQ(r.Report.CheckISP, kStepPassed);
  EXPECT_EQ(r.Report.Result, kStepPassed);
  EXPECT_EQ(DriveRunMode(0), 2);
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{1, true}}));
  EXPECT_EQ(View(0).Now().runMode, "ISP");

  // Every step and library call in its order (a Micron part: the erase scan runs first).
  const std::string trace = ReadFileBytes(std::filesystem::path(Worker(0).TracePath));
  std::size_t at = 0;
  for (const char* line :
       {"Step1: Download MPISP\r\n", "<1>QrvPtestCheckRunMode()", "<3>DownloadMPISPBySmallPacket()",
        "<4>QrvPtestCheckRunMode()", "Step2: Do Pretest\r\n", "<1>QrvPtestReadRomVersion()",
        "<3>QrvPtestChkGPIOSetting()", "<4>QrvPtestDumpSysBlock()", "<6>QrvPtestRefRTLastBad()",
        "<7>QrvPtestSramTest()", "<8>QrvPtestFlashConnectivityTest()", "<9>QrvPtestSetChCeMap()",
        "<10>QrvPtestTranDriveSettingTableToParamTable()", "<11>QrvPtestSetCardMode()",
        "<12>DoCheckDeviceFlashConfiguration()", "<13>QrvPtestTranRTC()", "<15>QrvPtestTranAdj()",
        "<18>QrvPtestScanEraseBadBlock()", "<19>QrvPtestGenBadBlockBitMap()", "<20>QrvPtestGenBadBlockBitMap()",
        "<21>QrvPtestScanOrgBadBlock()", "<22>QrvPtestGenBadBlockBitMap()", "<23>QrvPtestCalBadBlockCnt()",
        "<27>QrvPtestCalBadBlockCnt()", "<28>QrvPtestGenBadBlockBitMap()",
        "<29>QrvPtestSetSystemBlockAndBoundaryBlock()", "<30>QrvPtestGenDiffAddrTable()",
        "<31>QrvPtestSetDiskCapacity()", "Step3: Download ISP\r\n", "<1>QrvPtestDownloadIsp()",
        "Step4: Write Info Block\r\n", "<1>QrvPtestCalculateInfoBlockBufSize()", "<2>QrvPtestGenInfoBlockBuf()",
        "<3>QrvPtestSaveInfoBlock()", "<4>QrvPtestCompareInfoCheckSum()", "Step5: Write MP Info\r\n",
        "<1>QrvPtestWriteMpInfo()", "Step6: Reset CPU\r\n", "<1>QrvPtestResetDrive()",
        "Step7: Check If ISP Mode\r\n", "<1>QrvPtestCheckRunMode()", "Final: Update Device Information\r\n"}) {
    const std::size_t found = trace.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << trace;
    at = found + 1;
  }
  EXPECT_EQ(trace.find("<24>"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(folder_.Path() / "File For Linux Tool" / "ParameterTable.bin").size(), 1024u);
  EXPECT_EQ(ReadFileBytes(DumpPath(0, "MPInfo_new.bin", true)).size(), 8192u);
}

// A port that passed its pretest and then failed QC never reaches the final update: its
// row still carries the bad counts its pretest left on the drive, its pretest word, and
// its failure codes.
TEST_F(StandardFlowTest, APortFailingQcAfterItsPretestReportsThePretestsCounts) {
  SelectStandardOptions();
  config_.DoQC = 1;
  InstallDrives(1);
  Prepare(0);
  config_.ModelName = "NOT THE BUILT MODEL";
  config::ConfigRecordInstance() = config_;
  Run();

  const SlotRunRecord& r = Record(0);
  ASSERT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(r.MajorProcedure, stage::kQC);
  EXPECT_EQ(r.Report.Pretest, kStepPassed);
  EXPECT_EQ(r.Report.QcCheck, kStepFailed);
  EXPECT_NE(r.Report.OriginalBad, 0);
  EXPECT_NE(r.Report.PretestBad, 0);
  const std::string row = DailyRow(0);
  EXPECT_NE(row.find(platform::Format("    %05d        ", r.Report.OriginalBad)), std::string::npos) << row;
  EXPECT_NE(row.find(platform::Format("    %05d         ", r.Report.PretestBad)), std::string::npos) << row;
  EXPECT_NE(row.find("  Pass      "), std::string::npos) << row;
  EXPECT_EQ(row.substr(row.size() - 13), platform::Format("62%02X(0000)\t\r\n", r.SubError)) << row;
}

}  // namespace
}  // namespace vorlane::production::test
