/*
 * Starts, limits and finishes a run's port workers and carries their results out of the slot
 * records. CreatePortWorker puts a worker into its slot and sets its running bit. While the run
 * lasts, ForcedCutOffDue tells when the time is up, and CutOffRunningMask and RequestStopOfWorkers
 * act on the shared state. At the end FinishRunPorts, or FinishReadRdtPorts for an RDT read, waits
 * for the workers, copies what they left and empties their slots. A worker that does not end in
 * time is given up together with its record.
 */
#include "production/run/RunControl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "device/controller/NvmeController.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/flow/WindowCall.h"
#include "production/results/TraceFiles.h"
#include "production/run/RunMemory.h"
#include "production/run/RunOptions.h"

namespace vorlane::production {
namespace {

// The text's leading decimal number (after blanks); 0 when there is none or it does not
// fit 32 bits.
std::int64_t LeadingNumber(std::string_view text) {
  // strtoll needs a closing zero, which a string_view does not promise. It sets errno on overflow
  // but does not reset it, hence the clearing below. Trailing text is ignored: "30 s" gives 30.
  const std::string copy(text);
  errno = 0;
  const long long value = std::strtoll(copy.c_str(), nullptr, 10);
  if (errno != 0 || value < INT32_MIN || value > INT32_MAX) return 0;
  return value;
}

std::string_view FieldText(const char* field, std::size_t size) { return {field, ::strnlen(field, size)}; }

}  // namespace

// ---------------------------------------------------------------- time limits

std::uint32_t FailTimeOutIntervalMs(std::string_view failTimeOut) {
  const std::int64_t seconds = LeadingNumber(failTimeOut);
  if (seconds <= 0) return 0;
  // Multiplied in 64 bits, since seconds times 1000 can exceed 32 bits. "30" gives 30000 ms plus
  // the slack; zero, negative or unreadable text has already returned 0.
  return static_cast<std::uint32_t>(seconds * 1000 + kFailTimeOutSlackMs);
}

void ApplyFailTimeOut(RunState& state, std::int32_t& forceCutOffTimeOut, std::string_view failTimeOut) {
  state.CutOffDone = 0;
  const std::int64_t failSeconds = LeadingNumber(failTimeOut);
  // Raises the forced limit so that it does not strike before the fail time-out. A limit of 600
  // with a fail time-out of 900 becomes 900, while 300 leaves it at 600. A limit of 0 means no
  // forced cut-off and stays 0.
  if (forceCutOffTimeOut != 0 && failSeconds > forceCutOffTimeOut)
    forceCutOffTimeOut = static_cast<std::int32_t>(failSeconds);
}

bool ForcedCutOffDue(RunState& state, std::int32_t forceCutOffTimeOut, bool copyCompareHolds) {
  // The limit must be exceeded, not just reached: with 600 the cut-off is due from second 601.
  // CutOffDone keeps it from firing again until ApplyFailTimeOut clears it.
  if (forceCutOffTimeOut == 0 || state.CutOffDone != 0 || state.RunSeconds <= forceCutOffTimeOut) return false;
  if (copyCompareHolds) {
    // One worker inside its copy compare holds the cut-off back for all ports; it becomes due at a
    // later call, once none is in that phase.
    for (const auto& worker : state.SlotThreads)
      if (worker && worker->InCopyCompare.load() != 0) return false;
  }
  return true;
}

void CutOffRunningMask(RunState& state) {
  state.CutOffDone = 1;
  state.SetRunningMask(0);
}

void RequestStopOfWorkers(RunState& state) {
  // This sets a flag and returns without waiting. The worker has to notice it by itself; the
  // waiting is done by the functions that finish the run.
  for (auto& worker : state.SlotThreads)
    if (worker) worker->StopRequested = 1;
}

// ---------------------------------------------------------------- texts

std::string RunningTimeText(std::int32_t seconds) { return platform::Format("%d Secs", seconds); }

std::string StoppedTimeText(std::int32_t seconds) {
  // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: "01 hrs, 02 mins, 05 secs". Hours
  // are not wrapped at 24.
  return platform::Format("%.2d hrs, %.2d mins, %.2d secs", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

std::string TestCountersText(const RunState& state) {
  return platform::Format("Total Test:%d     Pass:%d     Fail:%d", state.StartedCount, state.PassCount,
                          state.FailCount);
}

// ---------------------------------------------------------------- files

std::filesystem::path ResultMarkerFilePath(const std::filesystem::path& programFolder, std::string_view serial,
                                           bool passed) {
  return programFolder / (platform::SafePathComponent(serial) + (passed ? "_PASS.ini" : "_FAIL.ini"));
}

bool WriteResultMarkerFile(const std::filesystem::path& programFolder, std::string_view serial, bool passed) {
  // The file's name carries the serial and the verdict; its content is a single zero byte.
  const std::uint8_t zero = 0;
  return platform::WriteBinaryFile(ResultMarkerFilePath(programFolder, serial, passed), &zero, 1) == 1;
}

void WaitWhileHaltOnErrorFile(const std::filesystem::path& programFolder,
                              const std::function<void(std::uint32_t ms)>& wait) {
  const std::filesystem::path file = programFolder / kHaltOnErrorFileName;
  {
    // The inner block closes the file before the wait begins, so that this program does not hold
    // it open while someone deletes it. Deleting it is what ends the wait. If it cannot be made,
    // there is nothing to wait for.
    std::ofstream made(file, std::ios::binary | std::ios::trunc);
    if (!made) return;
  }
  std::error_code ec;
  while (std::filesystem::exists(file, ec)) wait(2000);
}

// ---------------------------------------------------------------- run start

bool ReleaseMountedVolume(device::VX5150QE& controller) {
  const std::string name = controller.GetDeviceName();
  // Accepts names such as "E:" and turns away "PHYSICALDRIVE1", whose second character is no
  // colon. The length test comes first so that name[1] exists.
  if (name.size() < 2 || name[1] != ':') return false;
  // Two sectors of 512 bytes. The write starts at sector 0 and destroys what is stored there.
  const std::array<std::uint8_t, 1024> zeros{};
  const int result = controller.WriteSectors(0, 2, zeros);
  platform::DebugPrintf("[Vorlane]Volume release of %s: %s\n", name.c_str(),
                        result == device::kNvmeOk ? "first two sectors cleared" : "not written");
  return result == device::kNvmeOk;
}

bool CreatePortWorker(RunState& state, const PortStart& start, bool readRdtRun) {
  SlotRunRecord& record = state.Slot(start.port);
  auto worker = InitQrvDiskThread::Create(state, true);
  if (!worker) return false;
  // The worker already exists here, so it is told to end and waited for before its unique_ptr
  // destroys it. Slot, running mask and counters are still untouched at this point.
  if (start.handle == nullptr || *start.handle == 0) {
    worker->Terminate();
    worker->WaitFor();
    return false;
  }
  worker->StopRequested = 0;
  worker->InCopyCompare = 0;
  SetThreadSlot(*worker, record);
  // Ownership moves to the slot, and the local pointer is empty from here on. Anything that needs
  // the worker through it must come before this line.
  state.SlotThreads[static_cast<std::size_t>(start.port)] = std::move(worker);
  // Written before any worker runs (the workers are resumed together afterwards).
  state.SetRunningMask(state.RunningMask() | (1u << start.port));
  record.DriveHandle = start.handle;
  StampSlotRunStart(record);
  // An RDT read is no test, so it does not enter the total shown by TestCountersText.
  if (!readRdtRun) ++state.StartedCount;
  return true;
}

// ---------------------------------------------------------------- run end

void CopySlotResultToPortRecord(PortResultRecord& to, const SlotRunRecord& r) {
  to.Result = r.Report.Result;
  to.MajorProcedure = r.MajorProcedure;
  to.SubError = r.SubError;
  to.DllApi = r.DllApi;
  to.DllStatus0 = r.DllStatus0;
  to.DllStatus1 = r.DllStatus1;
  to.FailDieMap = r.FailDieMap;
  // The sizes here and below are those of the destination, so the source blocks must be at least
  // that long. The erase map is taken from byte 512 of its source on.
  std::memcpy(to.DriveInfo.data(), r.DriveInfo.data(), to.DriveInfo.size());
  std::memcpy(to.ShallowEraseMap.data(), r.ShallowEraseResult.data() + 512, to.ShallowEraseMap.size());
  to.GradeTable = r.GradeTable;
  to.RDTFailBits = r.RDTFailBits;
  to.PretestBadCount = r.Report.PretestBad;
  to.SpareCount = r.Report.Spare;
  to.PhysicalBadCount = r.PhysicalBadCount;
  to.ProgramSpeed = r.ProgramSpeed;
  // The speed is kept as text in the record; text without a leading number gives 0.
  to.RequiredProgSpeed =
      static_cast<std::uint32_t>(LeadingNumber(FieldText(r.MinProgSpeed.data(), r.MinProgSpeed.size())));
}

PortCodes CodesOf(const SlotRunRecord& r) {
  PortCodes codes;
  codes.MajorProcedure = r.MajorProcedure;
  codes.SubError = r.SubError;
  codes.DllApi = r.DllApi;
  codes.DllStatus0 = r.DllStatus0;
  codes.DllStatus1 = r.DllStatus1;
  codes.FailDieMap = r.FailDieMap;
  codes.RDTFailBits = r.RDTFailBits;
  codes.LinkWidth = r.Report.LinkWidth;
  codes.ProgramRDT = r.ProgramRDT != 0;
  codes.PCIeLaneIndex = r.PCIeLaneIndex;
  return codes;
}

// Gathers by value what the end of a run needs. FinishRunPorts and FinishReadRdtPorts call it only
// for a worker that has ended, since a running one could change the record in mid-copy.
SlotResultCopy CopySlotResult(const SlotRunRecord& r) {
  SlotResultCopy copy;
  copy.Serial = std::string(FieldText(r.SerialNumber.data(), 20));
  copy.MajorProcedure = r.MajorProcedure;
  copy.SubError = r.SubError;
  copy.Report = r.Report;
  copy.Codes = CodesOf(r);
  CopySlotResultToPortRecord(copy.Result, r);
  copy.RDTReport = r.RDTReport;
  copy.RDTRead = r.RDTRead;
  // Takes just the identity part of the record; the finishing functions hand it to DetachSlot when
  // a worker is given up.
  copy.Identity = static_cast<const SlotIdentity&>(r);
  return copy;
}

namespace {

// A full or read-only station folder loses the marker, not the drive's result: the loss
// is told like a lost trace, once for the port's one marker of the run.
void WriteMarkerOrTell(const std::filesystem::path& programFolder, int port, std::string_view serial, bool passed,
                       const FinishPortsHooks& hooks) {
  // Cleared so that an error left by an earlier call is not reported as the reason. If it is still
  // 0 after a failure, LogUnwrittenFile says that the file cannot be replaced.
  errno = 0;
  if (WriteResultMarkerFile(programFolder, serial, passed)) return;
  LogUnwrittenFile(static_cast<std::uint32_t>(port), "marker file", ResultMarkerFilePath(programFolder, serial, passed),
                   errno);
  if (hooks.ShowMarkerNotWritten) hooks.ShowMarkerNotWritten(port);
}

}  // namespace

FinishSummary FinishRunPorts(RunState& state, const FinishPortsHooks& hooks) {
  FinishSummary summary;
  // One deadline is shared by all ports, so several hanging workers together use up one EndGrace,
  // not one each.
  const auto deadline = std::chrono::steady_clock::now() + hooks.EndGrace;
  for (int p = 0; p < kSlotCount; ++p) {
    std::unique_ptr<InitQrvDiskThread>& worker = state.SlotThreads[static_cast<std::size_t>(p)];
    if (!worker) continue;
    const std::uint32_t bit = 1u << p;
    // A worker that ended is read in its record; one that still runs keeps writing its
    // record, so only the copy it last handed over is read of it.
    const bool finished = worker->WaitForEnd(deadline);
    SlotResultCopy r = finished ? CopySlotResult(state.Slot(p)) : worker->PublishedResult();
    // A worker that has not ended counts as failed without a look at its Passed flag. The result
    // code is SubError for a pass and MajorProcedure for a failure.
    if (finished && worker->Passed != 0) {
      ++state.PassCount;
      summary.passedMask |= bit;
      if (hooks.SetResultCode) hooks.SetResultCode(p, r.SubError);
    } else {
      if (hooks.RepeatMPFailStop) summary.failureNoted = true;
      ++state.FailCount;
      summary.failedMask |= bit;
      if (hooks.SetResultCode) hooks.SetResultCode(p, r.MajorProcedure);
    }
    if (hooks.SaveSNIni) WriteMarkerOrTell(state.ProgramFolder, p, r.Serial, (summary.passedMask & bit) != 0, hooks);
    if (!finished) {
      // The port's bit is already in failedMask, so an abandoned port appears in both masks.
      summary.abandonedMask |= bit;
      if (hooks.ShowForcedStop) hooks.ShowForcedStop(p, r.StatusText + std::string(kForceStopText));
      platform::DebugPrintf("[Vorlane]Port%d: the worker does not end; it is given up with its record\n", p);
    }
    if (hooks.WriteDailyRow) hooks.WriteDailyRow(finished ? state.Slot(p).Report : r.Report, r.Codes);
    state.PortResults[static_cast<std::size_t>(p)] = r.Result;
    // Results are copied out above, before the worker goes. The reset leaves the slot empty, so a
    // later pass over the slots skips it.
    if (finished) {
      worker->Terminate();
      worker->WaitFor();
      worker.reset();
    } else {
      // The thread may still write to its record, so worker and detached record are handed over
      // together and neither is destroyed here. The slot keeps the identity from the published
      // copy.
      InitQrvDiskThread::Abandon(std::move(worker), state.DetachSlot(p, r.Identity));
    }
  }
  ReturnFreedRunMemory();
  return summary;
}

// Ends workers the same way as FinishRunPorts, but keeps just the RDT report and read record: no
// counters, masks, markers or daily rows.
void FinishReadRdtPorts(RunState& state, std::chrono::milliseconds endGrace) {
  const auto deadline = std::chrono::steady_clock::now() + endGrace;
  for (int p = 0; p < kSlotCount; ++p) {
    std::unique_ptr<InitQrvDiskThread>& worker = state.SlotThreads[static_cast<std::size_t>(p)];
    if (!worker) continue;
    const bool finished = worker->WaitForEnd(deadline);
    const SlotResultCopy r = finished ? CopySlotResult(state.Slot(p)) : worker->PublishedResult();
    // The report store is optional, while the read record below is kept in any case.
    if (state.RDTReportStore != nullptr) state.RDTReportStore[p] = r.RDTReport;
    state.RDTReadRecords[static_cast<std::size_t>(p)] = r.RDTRead;
    if (finished) {
      worker->Terminate();
      worker->WaitFor();
      worker.reset();
    } else {
      InitQrvDiskThread::Abandon(std::move(worker), state.DetachSlot(p, r.Identity));
    }
  }
  ReturnFreedRunMemory();
}

}  // namespace vorlane::production
