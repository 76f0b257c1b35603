/*
 * Runs the work of one port on a thread of its own and lets other threads start it, stop it, wait
 * for it or give it up. One mutex and one condition variable carry both ends of its life: the
 * thread waits there for release or cancellation, and others wait there for its end. In between,
 * Execute runs one mode on the bound record, then settles the lamp and the running mask. Status
 * leaves the worker by two ways, as a copy under the mutex and as calls handed to the window
 * thread. Both stop by the time the worker is abandoned only for the window; the copy is still
 * made.
 */
#include "production/flow/InitQrvDiskThread.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "production/flow/PortView.h"
#include "production/flow/WindowCall.h"
#include "production/results/TraceFiles.h"

namespace vorlane::production {

// ---------------------------------------------------------------- life of the thread

InitQrvDiskThread::InitQrvDiskThread(RunState& state, bool createSuspended)
    : state_(state), usbBridgeRun_(state.UsbBridgeMode()) {
  // Set before the thread exists, so no lock is needed and the body finds the gate already open or
  // still shut.
  released_ = !createSuspended;
  thread_ = std::thread([this] { ThreadBody(); });
}

InitQrvDiskThread::~InitQrvDiskThread() {
  // Not joinable after WaitFor has joined, or after Abandon has moved the thread out. The second
  // case lets the body delete its own object without joining itself.
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(gateMutex_);
    // Only a worker still at the gate is cancelled. One already released is not asked to stop
    // here, so the join below lasts as long as its body does.
    if (!released_) cancelled_ = true;
  }
  gate_.notify_all();
  thread_.join();
}

std::unique_ptr<InitQrvDiskThread> InitQrvDiskThread::Create(RunState& state, bool createSuspended) {
  try {
    // Only std::system_error becomes nullptr; an allocation failure of make_unique itself passes
    // on to the caller.
    return std::make_unique<InitQrvDiskThread>(state, createSuspended);
  } catch (const std::system_error& e) {
    platform::DebugPrintf("[Vorlane]A worker thread could not be made: %s\n", e.what());
    return nullptr;
  }
}

void InitQrvDiskThread::Resume() {
  {
    std::lock_guard lock(gateMutex_);
    released_ = true;
  }
  gate_.notify_all();
}

void InitQrvDiskThread::Terminate() {
  {
    std::lock_guard lock(gateMutex_);
    if (!released_) cancelled_ = true;
  }
  gate_.notify_all();
  // A running body sees this only where it looks (CheckTimeOut), so the call returns without
  // waiting for the end.
  StopRequested = 1;
}

void InitQrvDiskThread::WaitFor() {
  // A thread that joined itself could never finish, so a call from the worker's own thread does
  // nothing.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void InitQrvDiskThread::Abandon(std::unique_ptr<InitQrvDiskThread> worker, std::unique_ptr<SlotRunRecord> ownRecord) {
  if (!worker) return;
  RunState& state = worker->state_;
  {
    std::lock_guard lock(worker->gateMutex_);
    // ThreadBody sets ended_ and reads freeOnEnd_ under this same mutex, so exactly one side
    // deletes the worker: the body if it has not ended yet, this function if it has.
    if (!worker->ended_) {
      // Seen by the body under "ThreadLed" and "ThreadMap", which the next run's start
      // takes after this: a body that ends later leaves the lamps and the mask alone.
      worker->abandoned_ = true;
      worker->ownRecord_ = std::move(ownRecord);
      worker->freeOnEnd_ = true;
      if (!worker->released_) worker->cancelled_ = true;
      // The state keeps the thread and joins it once the body has ended.
      state.AbandonedWorkerStarted(std::move(worker->thread_));
      // Notified while the mutex is still held: once it is let go, the body may end and delete the
      // object, the condition variable included.
      worker->gate_.notify_all();
      worker.release();  // the thread deletes it when its body ends
      return;
    }
  }
  worker.reset();  // already ended: joined and deleted here
}

bool InitQrvDiskThread::Ended() {
  std::lock_guard lock(gateMutex_);
  return ended_;
}

void InitQrvDiskThread::PublishResult() {
  if (Slot == nullptr) return;
  // Copied before the lock is taken, so a reader of the published copy waits only for the move.
  SlotResultCopy copy = CopySlotResult(*Slot);
  copy.StatusText = StatusText;
  std::lock_guard lock(gateMutex_);
  published_ = std::move(copy);
}

SlotResultCopy InitQrvDiskThread::PublishedResult() {
  std::lock_guard lock(gateMutex_);
  return published_;
}

bool InitQrvDiskThread::WaitForEnd(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(gateMutex_);
  // Resume and Terminate notify the same condition variable, so a wake-up alone proves nothing and
  // ended_ is checked each time.
  return gate_.wait_until(lock, deadline, [this] { return ended_; });
}

void InitQrvDiskThread::ThreadBody() {
  bool run = false;
  {
    std::unique_lock lock(gateMutex_);
    gate_.wait(lock, [this] { return released_ || cancelled_; });
    // Cancellation wins: a worker terminated at the gate and resumed afterwards still skips its
    // body.
    run = !cancelled_;
  }
  if (run) Execute();
  bool freeSelf = false;
  {
    std::lock_guard lock(gateMutex_);
    ended_ = true;
    freeSelf = freeOnEnd_;
    if (!freeSelf) gate_.notify_all();
  }
  if (freeSelf) {
    // Taken before the delete, since state_ is a member and is gone after it.
    RunState& state = state_;
    delete this;  // with the record it was handed
    state.AbandonedWorkerEnded();
  }
}

// To be called before Resume: Execute returns at once on a null Slot, and Slot has no lock of its
// own.
void SetThreadSlot(InitQrvDiskThread& thread, SlotRunRecord& record) { thread.Slot = &record; }

void ResumeRunWorkers(RunState& state) {
  // Read once before any worker starts, because each worker clears its own bit when it ends. With
  // mask 0b101, ports 0 and 2 are resumed and a worker on port 1 is ended and deleted.
  const std::uint32_t mask = state.RunningMask();
  for (int p = 0; p < kSlotCount; ++p) {
    std::unique_ptr<InitQrvDiskThread>& worker = state.SlotThreads[static_cast<std::size_t>(p)];
    if (!worker) continue;
    if (mask & (1u << p)) {
      worker->Resume();
    } else {
      worker->Terminate();
      worker->WaitFor();
      worker.reset();
    }
  }
}

// ---------------------------------------------------------------- the body

void InitQrvDiskThread::Execute() {
  if (Slot == nullptr) return;
  Slot->Running = 1;
  Slot->Finished = 0;
  PublishResult();
  Passed = DispatchMode() ? 1 : 0;
  {
    RunMutexLock led(kThreadLedMutex);
    // Lamps count from 1, so port index 0 switches lamp 1.
    if (!abandoned_ && state_.Services.SetSlotLamp)
      state_.Services.SetSlotLamp(static_cast<int>(Slot->PortIndex) + 1, Passed != 0);
  }
  {
    RunMutexLock map(kThreadMapMutex);
    // The workers share this mask, and the mutex keeps two that end together from losing each
    // other's change. Port 3 clears 0b1000.
    if (!abandoned_) state_.RunningSlotMask &= ~(1u << Slot->PortIndex);
  }
  Slot->Running = 0;
  Slot->Finished = 1;
}

// The first mode whose option is set runs. Only the full flow stamps the end time of the
// port's daily-report row: the other modes leave EndTime as the run start cleared it, so
// their rows show no end time.
bool InitQrvDiskThread::DispatchMode() {
  if (Slot->ReadRDTResultRun) return CheckRDTMode();
  if (Slot->QCOnly) return QCOnlyMode();
  if (Slot->DoClearSmart) return ClearSmartMode();
  if (Slot->DoEraseSysBlock) return EraseSystemBlockMode();
  if (Slot->FFURun) return FWImageMode();
  if (Slot->DownloadSPI) return DownloadSPIMode();
  return InitialCardFlow();
}

bool InitQrvDiskThread::ShowOnWindow(const std::function<void()>& work) {
  if (abandoned_) return false;
  return RunOnWindowThread(work);
}

// A given-up worker's panel belongs to the next run of its port.
PortView* InitQrvDiskThread::View() { return abandoned_ ? nullptr : state_.Views[Slot->PortIndex]; }

std::uint32_t InitQrvDiskThread::ShownPortNumber() const {
  return Slot->SwitchSlotCount == 12 ? Slot->PortIndex + 1 : Slot->PortIndex;
}

// ---------------------------------------------------------------- status

void InitQrvDiskThread::ShowStatus(std::string_view text, std::int32_t percent, std::uint32_t ok) {
  // In this mode the status fields, the published copy and the pause are skipped too, not just the
  // panel.
  if (Slot->ZEPMPMode) return;
  if (ok == 1) {
    SyncStatus(text, percent, kColourGreen, kGoodStatusPauseMs);
  } else {
    SyncStatus(text, percent, kColourRed, kBadStatusPauseMs);
  }
}

void InitQrvDiskThread::SyncStatus(std::string_view text, std::int32_t percent, std::uint32_t colour,
                                   std::uint32_t pauseMs) {
  // The fields come first: PublishResult copies StatusText, and UpdateStatusPanel reads all three
  // on the window thread.
  StatusColour = colour;
  StatusPercent = percent;
  StatusText = std::string(text);
  PublishResult();
  ShowOnWindow([this] { UpdateStatusPanel(); });
  if (pauseMs > 0) platform::CurrentClock().SleepMs(pauseMs);
}

void InitQrvDiskThread::UpdateStatusPanel() {
  if (PortView* view = View()) view->ShowStatus(StatusText, StatusPercent, StatusColour);
}

bool InitQrvDiskThread::CheckTimeOut() {
  if (StopRequested.load() == 0) return false;
  // Replaces the stage code of the step under way. The request is never cleared here, so later
  // checks answer true as well.
  Slot->MajorProcedure = stage::kTimeOut;
  Slot->SubError = kSubErrorTimeOut;
  return true;
}

// ---------------------------------------------------------------- buffers and codes

void InitQrvDiskThread::ResetErrorCodes() {
  // The qualifier is needed: the bare name would find this member and call it again.
  production::ResetErrorCodes(*Slot);
  DriveKeepsRDTResult = 0;
  KeepRDTOutsideIsp = 0;
}

bool InitQrvDiskThread::InitMemory() { return production::InitMemory(*Slot, state_.Services.Allocate); }

bool InitQrvDiskThread::InitMemoryOrFail() {
  if (InitMemory()) return true;
  Slot->MajorProcedure = stage::kInitMemory;
  Slot->SubError = kSubErrorInitMemory;
  ShowStatus("Init Memory Fail", 5, 0);
  return false;
}

void InitQrvDiskThread::FreeMemory() { production::FreeMemory(*Slot); }

void InitQrvDiskThread::CaptureDllStatus() { production::CaptureDllStatus(*Slot); }

// ---------------------------------------------------------------- trace and dumps

void InitQrvDiskThread::CreateTraceLog() {
  TracePath = production::CreateTraceLog(state_.ProgramFolder, Slot->PortIndex).string();
}

void InitQrvDiskThread::WriteTraceLog(const std::string& path, std::string_view text) {
  if (!Slot->EnableDebugLog) return;
  // Cleared so that an error left by an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  if (!production::WriteTraceLog(path, text)) ReportUnwritten(UnwrittenFile::Trace, path, errno);
}

void InitQrvDiskThread::DumpToFile(std::string_view name, const std::uint8_t* buffer, std::size_t length,
                                   std::uint32_t port, std::string_view serial, bool passed) {
  if (state_.ResultFolder.empty() || buffer == nullptr) return;
  errno = 0;
  if (!production::DumpToFile(state_.ResultFolder, name, buffer, length, port, serial, passed))
    ReportUnwritten(UnwrittenFile::Dump, DumpFilePath(state_.ResultFolder, name, port, serial, passed), errno);
}

void InitQrvDiskThread::ReportUnwritten(UnwrittenFile kind, const std::filesystem::path& file, int error) {
  const auto bit = static_cast<std::uint8_t>(kind);
  // Bits stay set for the worker's life. A failed trace gives 1 and the trace text; a failed dump
  // after it gives 3, which equals both and selects the combined text; a further failure of either
  // kind returns here.
  if ((unwrittenReported_ & bit) != 0) return;
  unwrittenReported_ |= bit;
  LogUnwrittenFile(Slot->PortIndex, kind == UnwrittenFile::Trace ? "trace log" : "dump", file, error);
  const std::uint8_t both = static_cast<std::uint8_t>(UnwrittenFile::Trace) | static_cast<std::uint8_t>(UnwrittenFile::Dump);
  // Short enough for the line between the mode label and the format picture.
  const std::string line = unwrittenReported_ == both                                          ? std::string(kFilesNotWrittenText)
                           : unwrittenReported_ == static_cast<std::uint8_t>(UnwrittenFile::Trace) ? "Trace not written"
                                                                                                   : "Dumps not written";
  ShowOnWindow([this, line] {
    if (PortView* view = View()) view->ShowWriteProblem(line);
  });
}

}  // namespace vorlane::production
