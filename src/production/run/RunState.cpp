#include "production/run/RunState.h"

#include "production/run/RunMemory.h"

#include <chrono>
#include <new>

#include "device/binding/VendorDllScan.h"
#include "device/tester/TesterBoard.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "production/flow/InitQrvDiskThread.h"

namespace vorlane::production {

RunState::RunState()
    : ProgramFolder(platform::GetApplicationFolder()), threadMap_(platform::NamedMutex::Create(kThreadMapMutex)) {
  platform::NamedMutex::Create(kThreadLedMutex);
  platform::NamedMutex::Create(kThreadFormatMutex);
  KeepLargeBlocksOffTheHeap();
  for (std::size_t p = 0; p < slots_.size(); ++p) {
    slots_[p] = NewSlotRunRecord();
    slots_[p]->PortIndex = static_cast<std::uint32_t>(p);
  }
  Services.SetSlotLamp = [](int port, bool pass) {
    if (pass) {
      device::SetSlotLampPass(port);
    } else {
      device::SetSlotLampFail(port);
    }
  };
  BlankBarcodeSerials(BarcodeSerials);
}

// A worker still running holds its record: the records outlive the workers. Given-up
// workers use the state until their bodies end (the window gives up waiting at exit and
// leaves the state to them instead of destroying it).
RunState::~RunState() {
  for (auto& worker : SlotThreads) worker.reset();
  {
    std::unique_lock lock(abandonedMutex_);
    abandonedEnded_.wait(lock, [this] { return abandonedWorkers_ == 0; });
  }
  JoinAbandonedThreads();
}

std::unique_ptr<SlotRunRecord> RunState::DetachSlot(int port) { return DetachSlot(port, Slot(port)); }

std::unique_ptr<SlotRunRecord> RunState::DetachSlot(int port, const SlotIdentity& identity) {
  std::unique_ptr<SlotRunRecord>& slot = slots_[static_cast<std::size_t>(port)];
  auto fresh = NewSlotRunRecord();
  // Written by the run start before the worker ran; the worker only reads them.
  fresh->PortIndex = slot->PortIndex;
  fresh->SlotMap = slot->SlotMap;
  fresh->SwitchSlotCount = slot->SwitchSlotCount;
  static_cast<SlotIdentity&>(*fresh) = identity;
  std::swap(slot, fresh);
  return fresh;
}

void RunState::AbandonedWorkerStarted(std::thread thread) {
  std::lock_guard lock(abandonedMutex_);
  ++abandonedWorkers_;
  if (thread.joinable()) abandonedThreads_.push_back(std::move(thread));
}

void RunState::AbandonedWorkerEnded() {
  // Notified with the lock held: a waiter that sees the count reach 0 may destroy this
  // state at once, and it cannot return before the worker has let go of the lock, the
  // worker's last touch of the state.
  std::lock_guard lock(abandonedMutex_);
  --abandonedWorkers_;
  abandonedEnded_.notify_all();
}

int RunState::AbandonedWorkers() const {
  std::lock_guard lock(abandonedMutex_);
  return abandonedWorkers_;
}

bool RunState::WaitForAbandonedWorkers(std::uint32_t ms) {
  {
    std::unique_lock lock(abandonedMutex_);
    if (!abandonedEnded_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return abandonedWorkers_ == 0; }))
      return false;
  }
  JoinAbandonedThreads();
  return true;
}

// Only once every given-up body has ended: each thread then has nothing left to do but
// return, and the join waits for no drive.
void RunState::JoinAbandonedThreads() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(abandonedMutex_);
    if (abandonedWorkers_ != 0) return;
    ended.swap(abandonedThreads_);
  }
  for (std::thread& thread : ended)
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void RunState::FreeRDTReportStore() {
  RDTReportStore = nullptr;
  rdtStoreMemory_.reset();
}

bool RunState::AllocateRDTReportStore() {
  RDTReportStore = nullptr;
  rdtStoreMemory_ = Services.Allocate ? Services.Allocate(sizeof(production::RDTReport) * kSlotCount) : nullptr;
  if (!rdtStoreMemory_) return false;
  // A byte array allocated by new creates the reports (arrays of bytes) in it.
  RDTReportStore = reinterpret_cast<production::RDTReport*>(rdtStoreMemory_.get());
  return true;
}

std::uint32_t RunState::RunningMask() {
  platform::NamedMutexLock lock(*threadMap_);
  return RunningSlotMask;
}

void RunState::ClearRunningBit(int port) {
  platform::NamedMutexLock lock(*threadMap_);
  RunningSlotMask &= ~(1u << port);
}

void RunState::SetRunningMask(std::uint32_t mask) {
  platform::NamedMutexLock lock(*threadMap_);
  RunningSlotMask = mask;
}

void BlankBarcodeSerials(BarcodeSerialTable& serials) { serials.fill(' '); }

void ResetRunState(RunState& state, const config::SystemIni& system) {
  // 1. The program folder.
  state.ProgramFolder = platform::GetApplicationFolder();

  // 2. The run's counters and flags, and the records the next run fills.
  state.RunSeconds = 0;
  state.DoNotPowerOffFlag = 0;
  config::ConfigRecordInstance() = config::ConfigRecord{};
  state.PortResults = {};
  state.RepeatRun = 0;
  state.BarcodeEntered = 0;
  BlankBarcodeSerials(state.BarcodeSerials);

  // 3. The RDT report store: all twelve reports at once, zeroed.
  if (system.ReadRDTThenPowerOff != 0 && !state.AllocateRDTReportStore()) {
    platform::ShowError("RDT Result Memory Init Fail");
  }

  // 4. The RDT read records and the run flags.
  state.RDTReadRecords = {};
  config::ConfigRecordInstance().ReadRDTResultRun = 0;
  state.AwaitingStop = 0;
  state.StopDone = 0;
  state.RDTPageRun = 0;
  state.FullPowerCycleTaken = 0;
  state.OneButtonRDT = 0;
  state.PassCount = 0;
  state.FailCount = 0;
  state.StartedCount = 0;
  state.CutOffDone = 0;
  state.QCOnlyRun = 0;

  // 5. Station control's state, kept by station control itself.
  if (state.Services.ClearStationControl) state.Services.ClearStationControl();
  device::LibraryDrives().DllProductIdTable = {};
  state.FFURun = 0;
  state.AutoRunMode = 0;
}

void SetUpSlotRecords(RunState& state, const std::array<const SlotMapLink*, kSlotCount>& slotMap) {
  for (int p = 0; p < kSlotCount; ++p) {
    SlotRunRecord& record = state.Slot(p);
    record.Running = 0;
    record.Finished = 0;
    record.SlotMap = slotMap[static_cast<std::size_t>(p)];
    record.PortIndex = static_cast<std::uint32_t>(p);
    record.SerialNumber = {};
    record.Model = {};
    record.Report = DailyReportRecord{};
    state.SlotThreads[static_cast<std::size_t>(p)].reset();
  }
  state.SetRunningMask(0);
}

}  // namespace vorlane::production
