#pragma once

// What the station is doing, as one state the run control owns. Every door that can
// start, stop or change a run (the window's and the station page's Start, the serial
// host's "START_TEST" and "SCAN", Restart, Stop, the power buttons, the automatic repeat,
// the change-device dialog's choice, the close) asks it first. A door that does not fit
// the phase does nothing and says so in the debug log; each door's owner adds what its
// operator or host is told.
//
// Window thread only: every door and every move of the phase is served there.

#include <cstdint>
#include <string_view>

namespace vorlane::production {

enum class RunPhase : std::uint8_t {
  IdleReady,           // no run; the ports are powered and scanned, Start is offered
  Starting,            // the run start's checks, scans and port preparation
  Running,             // workers run, the end-of-run poll is armed
  Finishing,           // the end of the run: results, format, power-off, host line, save
  AwaitingNextRun,     // the run has ended, the ports are off: Restart or Stop
  Restarting,          // Restart's power-on and rescan, then its own run start
  Stopping,            // Stop's power-on and rescan
  ChangeDeviceDialog,  // the change-device dialog shows, or its choice waits its turn
  Closing,             // the window closes; nothing leaves this phase
};

enum class RunDoor : std::uint8_t {
  Start,               // BTN_MultiDeviceStart, Button_ZEPStart, Button_QC, Button_FFU, "/s", the RDT read
  HostStartTest,       // the serial host's "START_TEST"
  HostScan,            // the serial host's "SCAN"
  Restart,             // BTN_Restart, Button_ZEPRestart
  Stop,                // BTN_Stop, Button_ZEPStop
  PowerButton,         // BTN_PowerOn, BTN_PowerOff, Button_ZEPPowerOn, Button_ZEPPowerOff
  AutoRepeat,          // the repeat box's Restart at the end of a run
  ChangeDeviceChoice,  // TM_DeviceChangeDialog: the dialog's Restart or Stop
};

// The word a host reads in a refusal ("START_TEST_REFUSED <word>"): RUN_IN_PROGRESS for a
// going run (hosts rely on it), AWAITING_RESTART when a finished run awaits Restart or
// Stop, else the phase's own word.
std::string_view RunPhaseWord(RunPhase phase);
std::string_view RunDoorName(RunDoor door);
// Whether the door may act in the phase: Start, the host's commands and the power
// buttons when idle and ready; Restart and the automatic repeat when a finished run
// awaits it; Stop then and when idle (the RDT page's power-on after an RDT run stops
// through it); the dialog's choice while the dialog stands.
bool DoorFits(RunDoor door, RunPhase phase);

// A step of a run is under way (its start, the run, its finish, Restart, Stop, the
// close): the port choice and the tools that use the drives wait for it.
bool RunUnderWay(RunPhase phase);

class RunPhaseState {
 public:
  RunPhase Phase() const { return phase_; }
  bool Is(RunPhase phase) const { return phase_ == phase; }
  // The window closes: no door opens again, the run control's waits end their work.
  bool Closing() const { return phase_ == RunPhase::Closing; }
  // Moves to the phase (a debug line says so); once closing, it stays closing.
  void Enter(RunPhase phase);
  // True when the door fits the phase; else a debug line names the door and the phase.
  bool Admit(RunDoor door) const;

 private:
  RunPhase phase_ = RunPhase::IdleReady;
};

}  // namespace vorlane::production
