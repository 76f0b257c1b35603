#pragma once

// The worker of one port for the length of a run. The run start creates it suspended
// (its thread waits at a start gate), binds it to the port's record (SetThreadSlot) and
// resumes it together with the others once the running mask holds every worker's bit.
// The body (Execute) runs one mode, switches the port's lamp for pass or fail, clears the
// port's bit in the running mask and ends; the end-of-run handler joins and deletes it.
// Stop is cooperative: the end-of-run handler sets StopRequested and the steps look at it
// (CheckTimeOut). A worker that does not answer can be abandoned: it then deletes itself
// when its body really ends, and its record stays alive in the run state.
//
// Everything the worker shows goes through the port's PortView on the window thread
// (RunOnWindowThread); the worker touches no widget and reads nothing from the page.
//
// The steps of the flow and the other modes are members: the worker and its display are
// defined under production/flow/, each step group in its file under production/steps/,
// the other modes under production/modes/.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "production/run/RunState.h"
#include "production/run/SlotResultCopy.h"
#include "production/run/SlotRunRecord.h"

namespace vorlane::production {

class PortView;
struct PretestWork;

// Stage codes (MajorProcedure) the flow sets before each step.
namespace stage {
inline constexpr std::uint8_t kInitMemory = 0x01;
inline constexpr std::uint8_t kDownloadMPISP = 0x20;
inline constexpr std::uint8_t kDownloadKXMPISP = 0x21;
inline constexpr std::uint8_t kPretest = 0x30;
inline constexpr std::uint8_t kCheckRDT = 0x31;
inline constexpr std::uint8_t kDownloadISP = 0x40;
inline constexpr std::uint8_t kWriteInfoBlock = 0x50;
inline constexpr std::uint8_t kWriteMPInfo = 0x51;
inline constexpr std::uint8_t kResetCPU = 0x60;
inline constexpr std::uint8_t kCheckISPMode = 0x61;
inline constexpr std::uint8_t kQC = 0x62;
inline constexpr std::uint8_t kUpdateDeviceInfo = 0x63;
inline constexpr std::uint8_t kCopyCompare = 0x64;
inline constexpr std::uint8_t kCheckPCIeLane = 0x65;
inline constexpr std::uint8_t kClearSmart = 0x70;
inline constexpr std::uint8_t kEraseSystemBlock = 0x71;
inline constexpr std::uint8_t kSameGradePass = 0x72;
inline constexpr std::uint8_t kTimeOut = 0xF0;
}  // namespace stage

// Sub Error codes the worker itself sets.
inline constexpr std::uint8_t kSubErrorInitMemory = 0x01;
inline constexpr std::uint8_t kSubErrorTimeOut = 0x90;
inline constexpr std::uint8_t kSubErrorIdentify = 0x24;
inline constexpr std::uint8_t kSubErrorDriveInfo = 0x25;
inline constexpr std::uint8_t kSubErrorRunMode = 0x02;
inline constexpr std::uint8_t kDllApiIdentify = 0x1C;
inline constexpr std::uint8_t kDllApiDriveInfo = 0x1D;
inline constexpr std::uint8_t kDllApiRunMode = 0x01;
// Sub Error of a copy from the drive or library that would not fit its buffer, where the
// step has no code of its own.
inline constexpr std::uint8_t kSubErrorOutOfRange = 0x2C;

// Pauses after a status: 200 ms after a good one, 50 ms after a failure, 100 ms after
// the final device-information update. Plain sleeps of the worker.
inline constexpr std::uint32_t kGoodStatusPauseMs = 200;
inline constexpr std::uint32_t kBadStatusPauseMs = 50;
inline constexpr std::uint32_t kDeviceInfoPauseMs = 100;

class InitQrvDiskThread {
 public:
  // Creates the worker's thread, waiting at its start gate when createSuspended (else it
  // starts at once). Throws std::system_error when no thread can be made (Create catches it).
  InitQrvDiskThread(RunState& state, bool createSuspended);
  // A worker that was never resumed ends without running; a running one is joined.
  ~InitQrvDiskThread();
  InitQrvDiskThread(const InitQrvDiskThread&) = delete;
  InitQrvDiskThread& operator=(const InitQrvDiskThread&) = delete;

  // nullptr when no thread could be made.
  static std::unique_ptr<InitQrvDiskThread> Create(RunState& state, bool createSuspended);

  // ---- Life of the thread (window thread)
  void Resume();
  // Asks the thread to end: a suspended one ends without running its body; a running one
  // gets StopRequested.
  void Terminate();
  // Waits until the thread has ended.
  void WaitFor();
  // Gives the worker up: it deletes itself once its body has ended (at once when it
  // already has). A worker given up while it runs shows nothing more, switches no lamp
  // and clears no bit of the running mask (the next run may already use them); when it
  // is handed the record it runs on (RunState::DetachSlot), it keeps that record, with
  // its buffers, until it ends and then frees it. The run state counts it meanwhile.
  static void Abandon(std::unique_ptr<InitQrvDiskThread> worker, std::unique_ptr<SlotRunRecord> ownRecord = nullptr);
  // Given up (Abandon).
  bool Abandoned() const { return abandoned_.load(); }
  // The body has ended.
  bool Ended();
  // Waits until the body has ended or the real-time deadline has passed; true when it
  // has ended.
  bool WaitForEnd(std::chrono::steady_clock::time_point deadline);
  // Worker: hands over a copy of what the end of the run reads of its record, with its
  // status text (at the body's start and with every status it shows).
  void PublishResult();
  // The copy last handed over; the only view of a worker that has not ended.
  SlotResultCopy PublishedResult();

  // ---- Fields
  std::uint32_t StatusColour = 0;
  std::int32_t StatusPercent = 0;
  SlotRunRecord* Slot = nullptr;
  std::uint8_t DriveKeepsRDTResult = 0;
  std::uint8_t KeepRDTOutsideIsp = 0;
  std::string TracePath;  // empty when the trace is off
  char FormatLetter = 0;
  std::uint32_t FormatFileSystem = 0;
  std::string StatusText;
  // Written by the window thread, read by the worker; only ever goes from 0 to 1.
  std::atomic<std::uint8_t> StopRequested{0};
  std::uint8_t Passed = 0;
  std::atomic<std::uint8_t> InCopyCompare{0};

  // ---- The body and the flow
  void Execute();
  bool DispatchMode();
  bool InitialCardFlow();

  // ---- Around the steps
  // A status on the port's panel: ok gives green and a 200 ms pause, else red and 50 ms.
  // Nothing in the station-page mode.
  void ShowStatus(std::string_view text, std::int32_t percent, std::uint32_t ok);
  void SyncStatus(std::string_view text, std::int32_t percent, std::uint32_t colour, std::uint32_t pauseMs);
  void UpdateStatusPanel();  // window thread
  // The stop request: MajorProcedure 0xF0, SubError 0x90, true.
  bool CheckTimeOut();
  void UpdateDeviceInformation();
  void ShowDeviceInfo();  // reads on the worker, shows on the window thread
  void ReadFinalDriveInfo();
  // The port's result text (pass or fail as `passed` says) on its panel.
  void ShowResult(bool passed);
  void ShowSimpleResultSync(bool passed);
  void ShowSimpleResult(bool passed);  // window thread
  void CreateTraceLog();
  void WriteTraceLog(const std::string& path, std::string_view text);
  // Writes a buffer into the run's result folder; a missing buffer writes nothing.
  void DumpToFile(std::string_view name, const std::uint8_t* buffer, std::size_t length, std::uint32_t port,
                  std::string_view serial, bool passed);
  // A trace or dump that could not be written: the first of each kind in this run goes to
  // the debug log (file and reason) and the panel's debug line; the later ones would only
  // repeat it (a full disk fails every dump after it).
  enum class UnwrittenFile : std::uint8_t { Trace = 1, Dump = 2 };
  void ReportUnwritten(UnwrittenFile kind, const std::filesystem::path& file, int error);

  // ---- The record's buffers and codes, with the worker's own flags
  void ResetErrorCodes();
  bool InitMemory();
  // InitMemory, and when a buffer cannot be had the port fails at Init Memory (its codes
  // and the panel's status).
  bool InitMemoryOrFail();
  void FreeMemory();
  void CaptureDllStatus();

  // ---- Steps of the full flow, each returning true when it passed
  bool DownloadKXMPISP();
  bool DownloadMPISP();
  bool DoPretest();
  bool DownloadISP();
  bool WriteInfoBlock();
  bool WriteMPInfo();
  bool ResetCPU();
  bool CheckISPMode();
  bool DoQC();
  bool CheckPCIeLane();
  bool DoCopyCompare();
  bool CleanCopyCompare();
  // The USB-bridge format of step 10 (FormatSteps.cpp): under "ThreadFormat" the port's
  // bridge is power-cycled and a drive letter and file system chosen; then the drive is
  // partitioned and formatted. Its outcome goes to the debug log, never to the result.
  void PickFormatDriveLetter();
  bool FormatTargetDevice(std::uint32_t fileSystem, std::uint32_t driveNumber, std::uint32_t port, char letter);

  // ---- Parts of the MPISP download steps (MpispSteps.cpp)
  // Sends an MP firmware image to the controller's ROM code in packets of `packet` bytes
  // (0x4000 when 0 or less), returning a running controller to its ROM first.
  bool DownloadMPISPBySmallPacket(std::span<const std::uint8_t> image, std::int32_t length, std::int32_t packet);
  // True when the drive keeps the report of its last reliability test for the pretest.
  bool CheckKeptRDTResult();

  // ---- Parts of the pretest (PretestStep.cpp, BadBlockStage.cpp)
  bool DoCheckDeviceFlashConfiguration();
  bool CheckISPReadRDTResultForRefRDTBad(std::uint8_t flags);
  // Takes the report read into the RDT result buffer as the port's RDT report and judges
  // it: no signature 0x2C, unfinished 0x2B, failed 0x21 (with its fail bits); true when
  // it passed. The pretest's own check and the kept report share it.
  bool JudgeRDTReport();
  bool DistinguishGrade();
  bool CheckProgramSpeed();
  void ApplyDriveInfoFlags(std::span<std::uint8_t> driveSettingTable);
  // The second half of the pretest: bad blocks, bit map, system blocks, capacity.
  bool RunBadBlockStage(PretestWork& work);
  void SumPhysicalBadCount(std::span<const std::uint8_t> totalCountInfo);
  void StoreSpareCount(std::span<const std::uint8_t> failDieMap);
  void WriteTooMuchBadFile();

  // ---- The other modes, each returning its pass flag
  bool CheckRDTMode();
  bool QCOnlyMode();
  bool ClearSmartMode();
  bool EraseSystemBlockMode();
  bool FWImageMode();
  bool DownloadSPIMode();

  // ---- Parts of the modes (WorkerModes.cpp, FirmwareModes.cpp, CheckRDTMode.cpp)
  // The controller information block: the drive must run its ISP firmware (SubError 0x30
  // when the block cannot be read, 0x1E when the drive runs anything else).
  bool CheckIspRunning();
  // The SPI ROM image to the drive (Download SPI mode).
  bool DownloadSPI();
  // The first 768 KB of the ISP image in 24 chunks of 32 KB, then the commit that
  // activates it at once (firmware image mode).
  bool DownloadFWImage();
  bool ActivateFWImage();
  // The RDT result check's two ways to the report: the one the drive kept in its system
  // blocks, and the RDT test's report through the library's check.
  bool TakeKeptRDTReport(std::span<const std::uint8_t> driveInfo);
  bool CheckRDTByTest(std::span<const std::uint8_t> driveInfo);

  RunState& State() { return state_; }
  // The USB-bridge mode as the port scan found it when the worker was made (at the run
  // start, on the window thread): the worker never asks the window, which a given-up
  // worker may outlive, and a later scan does not change its run.
  bool UsbBridgeRun() const { return usbBridgeRun_; }
  // The worker's hand-over of what it shows to the window thread (RunOnWindowThread). A
  // given-up worker shows nothing more and so waits for no window, which may be gone.
  bool ShowOnWindow(const std::function<void()>& work);
  // The port's panel; nullptr shows nothing.
  PortView* View();
  // The port as the panels number it: from 1 on the twelve-port tester, else from 0.
  std::uint32_t ShownPortNumber() const;

 protected:
  // ---- Conventions of the steps
  void Trace(std::string_view text) { WriteTraceLog(TracePath, text); }
  // A failed library call: SubError, DllApi and the library's two status bytes; false.
  bool FailDll(std::uint8_t subError, std::uint8_t dllApi);
  // A failed check of the station's own: SubError alone; false.
  bool FailSub(std::uint8_t subError);
  // A copy whose place or size came from the drive or the library and does not fit its
  // buffer: nothing is copied, SubError alone and a debug line naming the numbers; false.
  bool FailOutOfRange(std::uint8_t subError, std::string_view what, std::size_t offset, std::size_t length,
                      std::size_t room);
  // A dump into the run's result folder under the port and serial of the record; passed
  // chooses the folder (the result of the library call just made).
  void Dump(std::string_view name, const std::uint8_t* buffer, std::size_t length, bool passed);
  // FailDieMap := the status table's per-die block.
  void TakeDieMap();

 private:
  void ThreadBody();

  RunState& state_;
  const bool usbBridgeRun_;
  // The disk the format step found behind the port before it power-cycled the bridge.
  platform::DiskIdentity formatDisk_;
  std::mutex gateMutex_;
  std::condition_variable gate_;
  bool released_ = false;
  bool cancelled_ = false;
  bool ended_ = false;
  bool freeOnEnd_ = false;
  std::atomic<bool> abandoned_{false};
  std::uint8_t unwrittenReported_ = 0;  // UnwrittenFile bits
  std::unique_ptr<SlotRunRecord> ownRecord_;
  SlotResultCopy published_;  // under gateMutex_
  std::thread thread_;
};

// Slot := record.
void SetThreadSlot(InitQrvDiskThread& thread, SlotRunRecord& record);

// Releases the run's workers together: each worker whose bit is set in the running mask is
// resumed; any other ends without running and is deleted.
void ResumeRunWorkers(RunState& state);

}  // namespace vorlane::production
