// A worker's life around its body: created behind its start gate, released with the
// others, or ended without running when its port did not make it into the run.

#include <gtest/gtest.h>

#include "production/flow/FlowStation.h"

namespace vorlane::production::test {
namespace {

TEST_F(FlowStation, AWorkerWhosePortIsNotInTheMaskEndsWithoutRunning) {
  Install(StationOfDrives(2));
  Start(0, PortSerial(0));
  Start(1, PortSerial(1));
  state_->SetRunningMask(1u << 0);  // port 1 dropped out before the release
  Run();
  EXPECT_EQ(state_->SlotThreads[1], nullptr);
  EXPECT_EQ(Record(1).Running + Record(1).Finished, 0);
  EXPECT_TRUE(View(1).Calls().empty());
  EXPECT_EQ(Worker(0).Passed, 1);
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{1, true}}));
}

TEST_F(FlowStation, AWorkerWithoutARecordDoesNothing) {
  auto worker = InitQrvDiskThread::Create(*state_, true);
  ASSERT_NE(worker, nullptr);
  worker->Resume();
  worker->WaitFor();
  EXPECT_EQ(worker->Passed, 0);
  EXPECT_TRUE(Lamps().empty());
}

TEST_F(FlowStation, ASuspendedWorkerThatIsDeletedNeverRuns) {
  Install(StationOfDrives(1));
  Start(0, PortSerial(0));
  state_->SlotThreads[0].reset();
  EXPECT_EQ(Record(0).Running + Record(0).Finished, 0);
  EXPECT_TRUE(Lamps().empty());
}

}  // namespace
}  // namespace vorlane::production::test
