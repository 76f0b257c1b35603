// The station's one run state: which door acts in which phase, the words a host's
// refusal carries, and that a closing station stays closing.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DebugLog.h"
#include "production/run/RunPhase.h"

namespace vorlane::production {
namespace {

// Checks the run phase rules against a hand-written table and a short walk through one state. The
// first two tests loop over this array, so a phase missing here goes untested by both. The last
// test depends on its order of Enter and Admit calls, because each answer rests on the phase
// entered before it.
constexpr RunPhase kPhases[] = {RunPhase::IdleReady,       RunPhase::Starting,   RunPhase::Running,
                                RunPhase::Finishing,       RunPhase::AwaitingNextRun, RunPhase::Restarting,
                                RunPhase::Stopping,        RunPhase::ChangeDeviceDialog, RunPhase::Closing};

// A phase that fits does not list is expected to be refused, not ignored.
struct DoorCase {
  RunDoor door;
  std::vector<RunPhase> fits;
};

TEST(RunPhaseTest, EachDoorActsOnlyInItsPhases) {
  const DoorCase cases[] = {
      {RunDoor::Start, {RunPhase::IdleReady}},
      {RunDoor::HostStartTest, {RunPhase::IdleReady}},
      {RunDoor::HostScan, {RunPhase::IdleReady}},
      {RunDoor::PowerButton, {RunPhase::IdleReady}},
      {RunDoor::Restart, {RunPhase::AwaitingNextRun}},
      {RunDoor::AutoRepeat, {RunPhase::AwaitingNextRun}},
      {RunDoor::Stop, {RunPhase::IdleReady, RunPhase::AwaitingNextRun}},
      {RunDoor::ChangeDeviceChoice, {RunPhase::ChangeDeviceDialog}},
  };
  for (const DoorCase& c : cases) {
    for (RunPhase phase : kPhases) {
      // Both directions count: Stop in Running is unlisted, so a door that opens too widely fails
      // just like one that stays shut.
      bool listed = false;
      for (RunPhase fit : c.fits) listed = listed || fit == phase;
      EXPECT_EQ(DoorFits(c.door, phase), listed) << RunDoorName(c.door) << " in " << RunPhaseWord(phase);
    }
  }
}

TEST(RunPhaseTest, TheRefusalWordsNameTheStateAndKeepRunInProgressForARun) {
  EXPECT_EQ(RunPhaseWord(RunPhase::Running), "RUN_IN_PROGRESS");
  EXPECT_EQ(RunPhaseWord(RunPhase::AwaitingNextRun), "AWAITING_RESTART");
  EXPECT_EQ(RunPhaseWord(RunPhase::ChangeDeviceDialog), "CHANGE_DEVICE");
  EXPECT_EQ(RunPhaseWord(RunPhase::Restarting), "RESTARTING");
  std::vector<std::string> words;
  for (RunPhase phase : kPhases) {
    const std::string word(RunPhaseWord(phase));
    EXPECT_EQ(word.find(' '), std::string::npos) << word;
    // Comparing with the earlier words alone still meets each pair once.
    for (const std::string& seen : words) EXPECT_NE(word, seen);
    words.push_back(word);
  }
}

TEST(RunPhaseTest, ARefusedDoorSaysWhyAndAClosingStationStaysClosing) {
  platform::DebugCapture debug;
  RunPhaseState state;
  EXPECT_TRUE(state.Admit(RunDoor::HostStartTest));
  state.Enter(RunPhase::AwaitingNextRun);
  EXPECT_FALSE(state.Admit(RunDoor::HostStartTest));
  EXPECT_TRUE(debug.Contains("[Vorlane]START_TEST refused: the station is AWAITING_RESTART\n")) << debug.Text();
  state.Enter(RunPhase::Closing);
  // This Enter must have no effect. If it took, the Start door below would be admitted, since it
  // fits IdleReady.
  state.Enter(RunPhase::IdleReady);
  EXPECT_TRUE(state.Closing());
  for (RunDoor door : {RunDoor::Start, RunDoor::Restart, RunDoor::Stop, RunDoor::ChangeDeviceChoice})
    EXPECT_FALSE(state.Admit(door)) << RunDoorName(door);
  // Closing counts as under way although it admits none of the doors above; waiting for the next
  // run does not.
  EXPECT_TRUE(RunUnderWay(RunPhase::Closing));
  EXPECT_FALSE(RunUnderWay(RunPhase::AwaitingNextRun));
}

}  // namespace
}  // namespace vorlane::production
