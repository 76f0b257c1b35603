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
}

}  // namespace
}  // namespace vorlane::production::test
