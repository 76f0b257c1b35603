#pragma once

// Partitioning and formatting a finished drive: one primary partition over the disk and
// one file system on it (FAT32, NTFS or exFAT), so that the drive leaves the station ready
// for use. The station does not write partition tables or file systems itself; the
// backend's partitioner does:
//   - the simulated station records what it was asked for on the simulated drive, writes
//     an MBR with one partition entry and the file system's boot sector into the drive's
//     sectors, and logs one event (sim/station/SimStation.h);
//   - on Linux the Debian tools do it (platform/linux/LinuxDiskPartitioner.h), after the
//     target disk has been found again by its identity and found free.
//
// Contract of Format:
//   - It runs synchronously on the caller's thread and every step of it has a time limit,
//     so it always returns. A window thread must not call it directly: FormatAndWait runs
//     it on a thread of its own while the caller serves its events.
//   - The disk is named by its identity as the device scan saw it (IdentifyDisk), not by
//     its number alone: drives come and go during a run and renumber those behind them, so
//     the number it had may name another disk by now. The partitioner looks for the disk
//     with that identity right before it writes (on Linux serial, model, location and
//     stable path, and again before each further step; the simulated station serial and
//     location); a disk it cannot find, that is found more than once or that is another
//     one than at the first look, is not touched. A request without a serial is refused.
//   - A disk that the system is using (a mounted file system, swap, the running system) is
//     never touched, whatever the caller asks.
//   - The result is ok, or failed with a reason for the debug log. Nothing else is
//     reported: the port's result does not depend on it.
//
// Drive letters belong to the simulated station alone (UsesDriveLetters): on Linux a
// volume has no letter, the caller skips the letter steps and passes letter 0.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ProcessService.h"

namespace vorlane::platform {

class DeviceBackend;

// File-system codes as the station keeps them (`FormatFileSystem`).
inline constexpr std::uint32_t kFileSystemFat32 = 0;
inline constexpr std::uint32_t kFileSystemNtfs = 1;
inline constexpr std::uint32_t kFileSystemExfat = 2;

// "fat32", "ntfs", "exfat"; nullptr for any other code.
const char* FileSystemText(std::uint32_t fileSystem);

// Who a disk is, as the device scan sees it through the backend in force.
struct DiskIdentity {
  std::uint32_t driveNumber = 0;  // the physical drive number it had (the port's SlotMapEntry)
  std::string serial;             // the storage descriptor's serial number, blanks trimmed
  std::string location;           // the location text of the disk interface's parent
                                  // ("PCI bus 3, device 0, function 0", "Port_#0002.Hub_#0003");
                                  // empty when the disk has no parent device
  std::string model;              // the storage descriptor's product text, blanks trimmed
  // Where the disk hangs, in a form that outlives the kernel's renumbering: on Linux
  // "pci-0000:3d:00.0-nvme-1" (the namespace id under the controller's PCI function),
  // "pci-0000:00:14.0-usb-2-1.2-lun-0" (the USB port chain); elsewhere the disk
  // interface's instance id. Empty when the backend names none.
  std::string stablePath;
  // The serial of the port's controller (the drive's own Identify serial) that the scan
  // paired with this disk; behind a USB bridge it differs from `serial`, the bridge's.
  std::string controllerSerial;
  bool operator==(const DiskIdentity&) const = default;
};

// The identity of physical drive `driveNumber` now: its descriptor's serial and model,
// its disk interface's parent location and instance id. Nothing, and *error set, when the
// drive cannot be opened or asked.
std::optional<DiskIdentity> ReadDiskIdentity(DeviceBackend& backend, std::uint32_t driveNumber,
                                             std::string* error = nullptr);

// Serials compare without the blanks a drive pads its fields with.
bool SameDisk(const DiskIdentity& wanted, std::string_view serial, std::string_view location);

struct FormatRequest {
  DiskIdentity disk;
  std::uint32_t fileSystem = kFileSystemExfat;  // kFileSystemFat32, kFileSystemNtfs or kFileSystemExfat
  char letter = 0;                              // the letter to assign, 'c' to 'z'; 0: none
  std::uint32_t port = 0;                       // for the logs
};

struct FormatResult {
  bool ok = false;
  std::string reason;  // why it failed, one sentence for the debug log; empty when ok

  static FormatResult Success() { return {true, {}}; }
  static FormatResult Failure(std::string why) { return {false, std::move(why)}; }
  explicit operator bool() const { return ok; }
};

class DiskPartitioner {
 public:
  virtual ~DiskPartitioner() = default;

  // A name for logs: "linux", "simulated", "none".
  virtual std::string Name() const = 0;

  // True when volumes get drive letters here (the simulated station). Where it is false the
  // caller skips the letter choice and passes letter 0, and says so in the debug log.
  virtual bool UsesDriveLetters() const = 0;

  // The logical-drive mask the run start keeps as `DriveLettersAtStart`: bit 0 = A, bit 2 =
  // C, ...; 0 where there are no drive letters.
  virtual std::uint32_t LogicalDrives() = 0;

  // One partition over the whole disk and the chosen file system on it, the disk's old
  // partitions and file systems gone. See the contract above.
  virtual FormatResult Format(const FormatRequest& request) = 0;

  // The identity of physical drive `driveNumber` now, in the terms Format finds a disk
  // again by; the device scan records it for every port. Nothing, and *error set, when the
  // number names no disk or the disk cannot be asked. Here: ReadDiskIdentity through the
  // backend in force.
  virtual std::optional<DiskIdentity> IdentifyDisk(std::uint32_t driveNumber, std::string* error = nullptr);
};

// No devices, nothing to format: every Format fails and says so.
class NullDiskPartitioner final : public DiskPartitioner {
 public:
  std::string Name() const override { return "none"; }
  bool UsesDriveLetters() const override { return false; }
  std::uint32_t LogicalDrives() override { return 0; }
  FormatResult Format(const FormatRequest& request) override;
};

// The partitioner in force for the process, chosen with the device backend (a
// NullDiskPartitioner until then).
DiskPartitioner& CurrentDiskPartitioner();
DiskPartitioner* SetDiskPartitioner(DiskPartitioner* partitioner);

using ScopedDiskPartitioner = ScopedService<DiskPartitioner, SetDiskPartitioner>;

// Runs partitioner.Format on a thread of its own and waits until it has ended, calling
// waitStep between short waits: the window thread passes a step that serves its events
// (DelayMs of a few tens of milliseconds does), a worker none. Format bounds every step
// of its own, so the wait ends.
using FormatWaitStep = std::function<void()>;
FormatResult FormatAndWait(DiskPartitioner& partitioner, const FormatRequest& request,
                           const FormatWaitStep& waitStep = {});
// The window thread's step: DelayMs(kFormatServeMs).
inline constexpr std::uint32_t kFormatServeMs = 20;
FormatWaitStep ServeEventsWhileFormatting();

// --- Drive letters -------------------------------------------------------------------
// The rule that picks the letter for a formatted drive. `driveLettersAtStart` is the mask
// the run start took (bit 0 = A); bits 0 and 1 (A and B) are never handed out. The first
// letter from c to z whose bit is clear is returned in lower case and its bit set, so no
// two drives of a run get the same letter; 0 when c to z are all taken. The mask is not
// read again from the system during a run: a letter the system hands out meanwhile can
// be chosen again.
char ReserveDriveLetter(std::uint32_t& driveLettersAtStart);

// The mutex that makes the letter choices (and the bridge power cycles before them) run
// one after the other.
inline constexpr std::string_view kThreadFormatMutex = "ThreadFormat";
// ReserveDriveLetter while holding "ThreadFormat" (created when it does not exist yet),
// waited for without a time limit.
char ReserveDriveLetterLocked(std::uint32_t& driveLettersAtStart);

}  // namespace vorlane::platform
