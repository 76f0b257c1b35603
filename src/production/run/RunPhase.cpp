/*
 * Decides which actions the station accepts in its present phase, and writes phase changes and
 * refusals to the debug log. Admit checks a door against the current phase but leaves the phase
 * alone; the move itself is made through Enter.
 */
#include "production/run/RunPhase.h"

#include <string>

#include "platform/DebugLog.h"
#include "platform/Text.h"

namespace vorlane::production {

std::string_view RunPhaseWord(RunPhase phase) {
  switch (phase) {
    case RunPhase::IdleReady: return "IDLE";
    case RunPhase::Starting: return "STARTING";
    case RunPhase::Running: return "RUN_IN_PROGRESS";
    case RunPhase::Finishing: return "FINISHING";
    case RunPhase::AwaitingNextRun: return "AWAITING_RESTART";
    case RunPhase::Restarting: return "RESTARTING";
    case RunPhase::Stopping: return "STOPPING";
    case RunPhase::ChangeDeviceDialog: return "CHANGE_DEVICE";
    case RunPhase::Closing: return "CLOSING";
  }
  // Reached only by a value outside the listed phases, so the log still gets a word.
  return "UNKNOWN";
}

std::string_view RunDoorName(RunDoor door) {
  switch (door) {
    case RunDoor::Start: return "Start";
    case RunDoor::HostStartTest: return "START_TEST";
    case RunDoor::HostScan: return "SCAN";
    case RunDoor::Restart: return "Restart";
    case RunDoor::Stop: return "Stop";
    case RunDoor::PowerButton: return "Power button";
    case RunDoor::AutoRepeat: return "Repeated run";
    case RunDoor::ChangeDeviceChoice: return "Change-device choice";
  }
  return "Door";
}

bool DoorFits(RunDoor door, RunPhase phase) {
  switch (door) {
    case RunDoor::Start:
    case RunDoor::HostStartTest:
    case RunDoor::HostScan:
    case RunDoor::PowerButton:
      return phase == RunPhase::IdleReady;
    case RunDoor::Restart:
    case RunDoor::AutoRepeat:
      return phase == RunPhase::AwaitingNextRun;
    // Stop fits only between runs: while the phase is Running it is refused, as is a second Stop
    // during Stopping.
    case RunDoor::Stop:
      return phase == RunPhase::AwaitingNextRun || phase == RunPhase::IdleReady;
    case RunDoor::ChangeDeviceChoice:
      return phase == RunPhase::ChangeDeviceDialog;
  }
  return false;
}

bool RunUnderWay(RunPhase phase) {
  // Names the phases at rest, so any other counts as under way, Closing included, and so would a
  // newly added phase until it is listed here.
  return phase != RunPhase::IdleReady && phase != RunPhase::AwaitingNextRun && phase != RunPhase::ChangeDeviceDialog;
}

void RunPhaseState::Enter(RunPhase phase) {
  // Closing is final: once entered, no later call leaves it. Entering the present phase again does
  // nothing and logs nothing.
  if (phase_ == phase || phase_ == RunPhase::Closing) return;
  // Logged before the assignment, while phase_ still holds the old phase. The std::string copies
  // supply the terminating zero that %s needs and a string_view does not promise.
  platform::DebugPrintf("[Vorlane]Station: %s -> %s\n", std::string(RunPhaseWord(phase_)).c_str(),
                        std::string(RunPhaseWord(phase)).c_str());
  phase_ = phase;
}

bool RunPhaseState::Admit(RunDoor door) const {
  if (DoorFits(door, phase_)) return true;
  platform::DebugPrintf("[Vorlane]%s refused: the station is %s\n", std::string(RunDoorName(door)).c_str(),
                        std::string(RunPhaseWord(phase_)).c_str());
  return false;
}

}  // namespace vorlane::production
