#pragma once

// The run state of the station: the twelve port records, the workers of a run, the mask
// of running workers and the counters and flags the run start, the workers and the run
// completion share. The station owns one RunState for the whole program; nothing here is
// a loose global.
//
// Locks. RunningSlotMask is read and changed only while holding the named mutex
// "ThreadMap" (the run start writes it before any worker runs, the one exception); the
// workers' lamp commands are serialised by "ThreadLed". No thread holds two of them at
// once, and neither is held across a hand-over to the window thread.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigRecord.h"
#include "config/SystemIni.h"
#include "platform/NamedMutex.h"
#include "production/rdt/RDTReport.h"
#include "production/results/PortResultRecord.h"
#include "production/run/RunMemory.h"
#include "production/run/RunPhase.h"
#include "production/run/SlotRunRecord.h"

namespace vorlane::production {

class InitQrvDiskThread;
class PortView;

inline constexpr const char* kThreadMapMutex = "ThreadMap";
inline constexpr const char* kThreadLedMutex = "ThreadLed";
inline constexpr const char* kThreadFormatMutex = "ThreadFormat";

// Twelve serial numbers of 21 characters each, back to back, without terminators.
inline constexpr std::size_t kBarcodeSerialLength = 21;
using BarcodeSerialTable = std::array<char, kSlotCount * kBarcodeSerialLength>;

// Prepares one port's images for a run from the configuration and station records
// (handed over by value): false leaves the port without a worker.
using SlotImagePreparer =
    std::function<bool(SlotRunRecord& record, config::ConfigRecord config, config::SystemIni system)>;

// What the run calls outside its records; the station sets them up once, tests replace
// them.
struct RunServices {
  // Takes the workers' buffers (and the RDT report store).
  BufferAllocator Allocate = AllocateZeroed;
  // Switches the tester lamp of a port (counted from 1) to pass or fail; by default the
  // tester boards' SetSlotLampPass / SetSlotLampFail.
  std::function<void(int portFromOne, bool pass)> SetSlotLamp;
  // PrepareSlotForRun hands over to this: the image preparation of the port. Until one is
  // installed no port can be prepared, and each port refused says so in an error box.
  SlotImagePreparer PrepareImages;
  // ResetRunState's hook into station control's state, which station control owns (the
  // one-slot power boards and their mode, the serial and TCP links' port counts and
  // result codes, the USB-bridge mode and the bridge port map). The LightSwitch option is
  // loaded with a configuration and the port results are this state's own.
  std::function<void()> ClearStationControl;
  // Whether a drive behind a USB bridge has been seen: the port scan finds it out and
  // keeps it. Read on the window thread, by the run start for each worker it makes.
  // Without it: none seen.
  std::function<bool()> UsbBridgeMode;
};

class RunState {
 public:
  RunState();
  ~RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  SlotRunRecord& Slot(int port) { return *slots_[static_cast<std::size_t>(port)]; }
  const SlotRunRecord& Slot(int port) const { return *slots_[static_cast<std::size_t>(port)]; }
  // Hands the port's record over to a worker that is given up while it still runs, and
  // puts a fresh record in its place for the runs to come: the port's index, its
  // port-map link and the drive's identity carry over; options, codes, images, buffers
  // and the report row are the next run start's to fill. The given-up worker writes only
  // into the record it was handed. The identity is given as a copy the worker handed
  // over when it may still write its record (without it, the record's own is taken).
  std::unique_ptr<SlotRunRecord> DetachSlot(int port);
  std::unique_ptr<SlotRunRecord> DetachSlot(int port, const SlotIdentity& identity);

  // Workers given up while still running: they use this state (services, folders) until
  // their body ends, so it must outlive them. Counted by InitQrvDiskThread::Abandon, which
  // hands the worker's thread over to be kept here: the state joins it once the body has
  // ended, so that no thread of a run outlives the state it ran on.
  void AbandonedWorkerStarted(std::thread thread);
  // Called by the given-up worker as the last thing it does with this state.
  void AbandonedWorkerEnded();
  int AbandonedWorkers() const;
  // Waits up to ms of real time for every given-up worker to end; true when none is left,
  // and then their threads have been joined.
  bool WaitForAbandonedWorkers(std::uint32_t ms);

  // RunningSlotMask under "ThreadMap".
  std::uint32_t RunningMask();
  void ClearRunningBit(int port);
  void SetRunningMask(std::uint32_t mask);

  RunServices Services;
  // The panels the workers show on, one per port; nullptr shows nothing.
  std::array<PortView*, kSlotCount> Views{};

  // What the station is doing: the one state every door of a run asks first.
  RunPhaseState Phase;

  // ---- Run-state of the production run
  std::array<std::unique_ptr<InitQrvDiskThread>, kSlotCount> SlotThreads;
  std::uint32_t RunningSlotMask = 0;  // guarded by ThreadMap
  std::uint32_t StartedCount = 0, PassCount = 0, FailCount = 0;
  std::int32_t RunSeconds = 0;
  std::uint8_t FailTimeOutFired = 0;
  std::uint8_t CutOffDone = 0;
  std::uint8_t RepeatRun = 0;
  std::uint8_t BarcodeEntered = 0;
  BarcodeSerialTable BarcodeSerials{};
  std::uint8_t QCOnlyRun = 0, FFURun = 0;
  // The run leaves the ports powered (CB_DoNotPowerOff, or the parameter page's choice):
  // the window's box and the parameter page set it, the run completion and the power
  // restore after a Stop read it.
  std::uint8_t DoNotPowerOffFlag = 0;
  std::uint32_t AwaitingStop = 0, StopDone = 0, RDTPageRun = 0, FullPowerCycleTaken = 0, OneButtonRDT = 0;
  std::uint32_t DriveLettersAtStart = 0;
  // The RDT report of every port: twelve reports back to back, nullptr when the store
  // could not be allocated.
  production::RDTReport* RDTReportStore = nullptr;
  // Takes the store, zeroed, through Services.Allocate; false when it cannot be had.
  bool AllocateRDTReportStore();
  // Gives the store back (the program's close); RDTReportStore := nullptr.
  void FreeRDTReportStore();
  std::array<production::RDTReadRecord, kSlotCount> RDTReadRecords{};
  // The twelve port result records of the last run (the error report window reads them).
  PortResultTable PortResults{};
  // The program folder as the run builds its paths on, and the run's result folder
  // (TestResult/PtestLogFile_Drive<UTC date>) where the workers' dumps go.
  std::filesystem::path ProgramFolder;
  std::filesystem::path ResultFolder;

  std::uint8_t AutoRunMode = 0;
  // The USB-bridge mode as the port scan found it (Services.UsbBridgeMode).
  bool UsbBridgeMode() const { return Services.UsbBridgeMode && Services.UsbBridgeMode(); }

 private:
  std::array<std::unique_ptr<SlotRunRecord>, kSlotCount> slots_;
  std::shared_ptr<platform::NamedMutex> threadMap_;
  MemoryBlock rdtStoreMemory_;
  mutable std::mutex abandonedMutex_;
  std::condition_variable abandonedEnded_;
  int abandonedWorkers_ = 0;
  std::vector<std::thread> abandonedThreads_;  // under abandonedMutex_
  void JoinAbandonedThreads();
};

// Clears the run state at start-up, in six groups: 1 the program folder; 2 the run's
// counters, flags, serial numbers and the configuration record; 3 the RDT report store
// (when [OPTION] ReadRDTThenPowerOff is set; "RDT Result Memory Init Fail" when it cannot
// be had); 4 the RDT read records and the run flags; 5 the firmware version texts; 6
// station control's state. system is the station settings just read.
void ResetRunState(RunState& state, const config::SystemIni& system);

// The start-up set-up of every port record: not running, not finished, its port index
// and port-map entry, identity and report cleared, no worker; then no port running.
void SetUpSlotRecords(RunState& state, const std::array<const SlotMapLink*, kSlotCount>& slotMap);

// Every serial number of the serial-number dialog is 21 blanks.
void BlankBarcodeSerials(BarcodeSerialTable& serials);

}  // namespace vorlane::production
