#pragma once

// The run control's work that needs no window: the time limits of a run (fail time-out
// and forced cut-off), the texts of the run-time display and the pass/fail counters, the
// volume release before the library scan, the start of the prepared ports' workers, and
// the end of a run's workers with their counts, marker files, daily rows and per-port
// result records. The main window calls these from its handlers (MainFormRun.cpp) and
// gives them what they need of the page through small hooks.
//
// Everything here runs on the window thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "production/results/PortResultRecord.h"
#include "production/results/ResultTexts.h"
#include "production/run/RunState.h"
#include "production/run/SlotResultCopy.h"

namespace vorlane::device {
class VX5150QE;
}

namespace vorlane::production {

// ---------------------------------------------------------------- time limits

// The fail time-out fires this long after the configured seconds.
inline constexpr std::uint32_t kFailTimeOutSlackMs = 2000;
// TM_FailTimeOut's interval for the configuration's FailTimeOut text: seconds x 1000 +
// 2000; 0 (the timer stays off) for "0", an empty text or one that is no number.
std::uint32_t FailTimeOutIntervalMs(std::string_view failTimeOut);
// `ApplyFailTimeOut`: CutOffDone := 0; a forced cut-off that is on (not 0) is raised to
// the fail time-out when that is larger. Only the value in memory changes.
void ApplyFailTimeOut(RunState& state, std::int32_t& forceCutOffTimeOut, std::string_view failTimeOut);
// The forced cut-off is due: it is on, the run has gone on longer than it allows, it has
// not cut off in this run, and (when copyCompareHolds) no worker is in its copy compare.
bool ForcedCutOffDue(RunState& state, std::int32_t forceCutOffTimeOut, bool copyCompareHolds);
// The cut-off itself after the power-off: CutOffDone := 1 and the running mask := 0
// under "ThreadMap". Workers still running clear their bits in the empty mask.
void CutOffRunningMask(RunState& state);
// Sets StopRequested of every worker of the run.
void RequestStopOfWorkers(RunState& state);

// ---------------------------------------------------------------- texts

// The text a port gets when its worker does not end after the run was cut off.
inline constexpr std::string_view kForceStopText = "\r\n(TimeOut:Device No Response So Force to Stop)";
// The label of a forced cut-off (Label_DriveCountMismatch is shown with it).
inline constexpr std::string_view kForcedCutOffCaption = "TimeOut:Device No Response So Force to Stop";
// Edit_InitialCardTime while the run goes ("%d Secs") and when it stopped.
std::string RunningTimeText(std::int32_t seconds);
std::string StoppedTimeText(std::int32_t seconds);
// LB_Status_PassFailCount.
std::string TestCountersText(const RunState& state);

// ---------------------------------------------------------------- files

// <program folder>/<serial>_PASS.ini or _FAIL.ini; the serial made a safe name.
std::filesystem::path ResultMarkerFilePath(const std::filesystem::path& programFolder, std::string_view serial,
                                           bool passed);
// `WriteResultMarkerFile`: the one-byte file (a 0). False, and nothing written, when it
// cannot be made.
bool WriteResultMarkerFile(const std::filesystem::path& programFolder, std::string_view serial, bool passed);
inline constexpr const char* kHaltOnErrorFileName = "HaltOnError.dbg";
// `WaitWhileHaltOnErrorFile`: creates the empty file, then as long as it exists waits
// 2000 ms at a time with `wait` (DelayMs on the window thread, which serves the window).
// Returns at once, without waiting, when the file cannot be made.
void WaitWhileHaltOnErrorFile(const std::filesystem::path& programFolder,
                              const std::function<void(std::uint32_t ms)>& wait);

// ---------------------------------------------------------------- run start

// The volume release of one drive: when its device is a mounted volume ("E:"), the first
// two sectors are written with zeros through its controller, which opens the volume
// locked and dismounted, so a volume that cannot be locked (the system's own, or one in
// use) is not written, and the device layer's write guard applies. True when written.
bool ReleaseMountedVolume(device::VX5150QE& controller);

// What the run start knows of one port that takes part.
struct PortStart {
  int port = 0;
  vendor::DriveHandle* handle = nullptr;  // the port's element of the library's handle table
};

// Steps e to g of the run start for one prepared port: a worker made suspended and bound
// to the record, StopRequested and InCopyCompare cleared, the port's bit set, the drive's
// handle given, the daily row stamped and, unless it is an RDT read, StartedCount raised.
// False (no worker, nothing changed) when no worker can be made or the drive has no
// handle.
bool CreatePortWorker(RunState& state, const PortStart& start, bool readRdtRun);

// ---------------------------------------------------------------- run end

// What the end of the workers needs of the station.
struct FinishPortsHooks {
  bool SaveSNIni = false;
  bool RepeatMPFailStop = false;
  // The port's result code for the serial host's result line (its Sub Error when it
  // passed, else its Major Procedure); empty: not kept.
  std::function<void(int port, std::uint8_t code)> SetResultCode;
  // The port's status label turned red with this text (the worker's status and the
  // time-out text); empty: nothing shown.
  std::function<void(int port, const std::string& text)> ShowForcedStop;
  // A marker file ([OPTION] SaveSNIni) that could not be written, after the debug log has
  // named it: the port's panel says so. A lost marker fails no drive.
  std::function<void(int port)> ShowMarkerNotWritten;
  // Appends the record's daily row ([OPTION] SaveLogFile); empty: no rows.
  std::function<void(DailyReportRecord& row, const PortCodes& codes)> WriteDailyRow;
  // How long, in real time, the workers whose bits are clear get to end their bodies
  // before they are taken for hung (a worker that cleared its own bit ends at once).
  std::chrono::milliseconds EndGrace{2000};
};

struct FinishSummary {
  std::uint32_t passedMask = 0;
  std::uint32_t failedMask = 0;
  std::uint32_t abandonedMask = 0;
  // RepeatMPFailStop is set and a port failed: no automatic restart.
  bool failureNoted = false;
};

// Step 4 of the finish for every port with a worker, ports 0 to 11: counts, serial-link
// result code, marker files (one that cannot be written is told, never a failure), the join of a finished worker or the safe abandon of one
// that hangs (it keeps its record and buffers; the port gets a fresh record), the daily
// row and the port's result record; the worker slot is cleared.
FinishSummary FinishRunPorts(RunState& state, const FinishPortsHooks& hooks);

// The RDT read's end for every port with a worker: join or abandon as above (no text),
// the record's RDT report and read record copied into the store.
void FinishReadRdtPorts(RunState& state, std::chrono::milliseconds endGrace = std::chrono::milliseconds(2000));

}  // namespace vorlane::production
