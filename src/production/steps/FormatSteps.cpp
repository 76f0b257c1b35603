// Step 10 of the flow on USB bridges: each passing worker formats its own drive. The
// bridge power cycles and the letter choices of the ports run one after the other under
// "ThreadFormat"; the formats themselves then run side by side, each worker waiting for
// its own. The format's outcome goes to the debug log and never changes the result.

#include "device/controller/NvmeController.h"
#include "platform/DebugLog.h"
#include "platform/device/DiskPartitioner.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/flow/WindowCall.h"
#include "production/run/FinishedDriveFormat.h"

namespace vorlane::production {
namespace {

constexpr std::uint32_t kBridgeOffMs = 500;
constexpr std::uint32_t kBridgeOnMs = 8000;

}  // namespace

void InitQrvDiskThread::PickFormatDriveLetter() {
  SlotRunRecord& r = *Slot;
  // Who the disk is was settled by the scan before the run: the power cycle renumbers the
  // drives, and the number may name another disk afterwards.
  formatDisk_ = r.SlotMap != nullptr ? r.SlotMap->Disk : platform::DiskIdentity{};
  platform::DiskPartitioner& partitioner = platform::CurrentDiskPartitioner();

  RunMutexLock format(kThreadFormatMutex);
  if (device::VX5150QE* controller = r.SlotMap != nullptr ? r.SlotMap->Controller : nullptr) {
    controller->PowerOffBridgePort(true, kBridgeOffMs);
    controller->PowerOnBridgePort(kBridgeOnMs);
  }
  FormatLetter = 0;
  FormatFileSystem = platform::kFileSystemExfat;
  if (partitioner.UsesDriveLetters()) {
    FormatLetter = platform::ReserveDriveLetter(state_.DriveLettersAtStart);
  } else {
    platform::DebugPrintf("[Vorlane]Port%u: volumes get no drive letter here (%s): letter step skipped\n",
                          r.PortIndex, partitioner.Name().c_str());
  }
  // Where letters exist, a drive that found none keeps exFAT; where there are none, the
  // operator's choice holds.
  if (FormatLetter != 0 || !partitioner.UsesDriveLetters()) FormatFileSystem = ChosenFileSystem(r.Page);
}

bool InitQrvDiskThread::FormatTargetDevice(std::uint32_t fileSystem, std::uint32_t driveNumber, std::uint32_t port,
                                           char letter) {
  // The identity names the disk of the port's drive number; another number names no disk
  // the scan vouched for.
  platform::DiskIdentity disk = formatDisk_;
  if (disk.driveNumber != driveNumber) {
    disk = platform::DiskIdentity{};
    disk.driveNumber = driveNumber;
  }
  const device::VX5150QE* controller = Slot->SlotMap != nullptr ? Slot->SlotMap->Controller : nullptr;
  return FormatTargetDisk(state_.ProgramFolder, disk, ControllerSerial(controller), fileSystem, letter, port);
}

}  // namespace vorlane::production
