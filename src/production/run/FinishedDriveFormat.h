#pragma once

// Formatting finished drives: one primary partition and the operator's file system on
// every drive that passed, when the format box is ticked and shown. Drives on USB-bridge
// hubs are formatted by their own workers (step 10 of the flow); all others by the run
// completion on the window thread, through FormatPassedDrives.
//
// The partitioning itself is the backend's DiskPartitioner (platform/device/
// DiskPartitioner.h): the simulated station's model, or the Linux tools. Beside it the
// station keeps, per port, the request in the words of a partitioning script
// ("Port<p>_format.txt" in the program folder), so an operator can see what the last
// format of a port asked for.
//
// A format never changes a port's result: what it did goes to the debug log. Drive letters
// exist only where the partitioner has them (the simulated station); elsewhere the letter
// steps are skipped, and a letter of 0 means "no letter": no letter line in the script,
// none asked for.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/device/DiskPartitioner.h"
#include "production/run/SlotRunRecord.h"

namespace vorlane::production {

class RunState;

// The script of one format: "Select disk %d", "Clean", "convert mbr", "create partition
// primary", "format quick fs=%s" and, with a letter, "assign letter=%c", each ending in
// CR LF. Empty for a file-system code other than 0, 1 and 2.
std::string FormatScriptText(std::uint32_t driveNumber, std::uint32_t fileSystem, char letter);
// <program folder>/Port<port>_format.txt (the port counted from 0).
std::filesystem::path FormatScriptPath(const std::filesystem::path& programFolder, std::uint32_t port);

// The identity the device scan records for a port's disk (SlotMapLink::Disk): the disk
// the controller's device opens (its physical drive number) as the partitioner in force
// names it, paired with the controller's serial. Recorded at every scan, so that a format
// at the end of a run names the disk the port had then, not whatever its number names by
// now. Without a serial (no disk to format) when the controller reaches its drive through
// no physical drive (a Scsi port), the number names no disk, or the disk's serial is not
// the controller's although no USB bridge stands between them (the number named another
// disk by the time it was read); a debug line says which.
platform::DiskIdentity PortDiskIdentity(const device::VX5150QE& controller);

// The controller's serial, blanks trimmed; empty for none.
std::string ControllerSerial(const device::VX5150QE* controller);

// The file-system code the page's radio buttons give (0 FAT32, 1 NTFS, else 2 exFAT).
std::uint32_t ChosenFileSystem(const PageChoices& page);

// Formats one drive: writes the port's script, then has the partitioner in force make one
// partition and the file system, waiting for it with waitStep between looks (the window
// thread passes one that serves its events; a worker none). Every step of the partitioner
// has its own time limit, so the wait ends. `controllerSerial` is the serial of the port's
// controller now: the disk's identity must be the one the scan paired with that serial,
// else the format is refused with a debug line naming the port and nothing is asked of
// the partitioner. False, with nothing formatted, when the file-system code is none of 0,
// 1 and 2 or the script cannot be written; else true (the format's fate goes to the debug
// log).
bool FormatTargetDisk(const std::filesystem::path& programFolder, const platform::DiskIdentity& disk,
                      std::string_view controllerSerial, std::uint32_t fileSystem, char letter, std::uint32_t port,
                      const platform::FormatWaitStep& waitStep = {});

// What the run completion lends the after-run format.
// All three are required: without them the format refuses with an error box.
struct AfterRunFormatHooks {
  std::function<void()> PowerOff;  // the power-off button's handler (BTN_PowerOffClick)
  std::function<void()> PowerOn;   // the power-on button's handler (BTN_PowerOnClick)
  // A wait of the window thread that serves its events (DelayMs).
  std::function<void(std::uint32_t ms)> Wait;
  // The step between looks at a running format; ServeEventsWhileFormatting when empty.
  platform::FormatWaitStep WhileFormatting;
  // True once the format is to end (the window closes inside one of its waits): looked at
  // after each power step and wait and before each drive, so that no drive is formatted
  // after it. Empty: never.
  std::function<bool()> Cancelled;
};

// The run completion's format, on the window thread, once every worker has ended. Call it
// when the drives are not on USB bridges (state.UsbBridgeMode clear) and the format box
// is ticked and shown; passedMask has bit p set for each port whose worker passed in this
// run, fileSystem is the radio buttons' code (ChosenFileSystem). For every such port whose
// link holds an attached controller: "Wait for Format Target Disk" on its panel; then all
// ports are powered off, 100 ms, on, 5 s; then port by port "Formatting Target Disk", a
// drive letter (where letters exist), the format, and the pass text at 100 %. Returns the
// mask of the ports it formatted (their format asked for; whatever the partitioner said).
// The power cycle rescans and may give a port another drive (drives renumber, the
// discovery-order map shifts): a port is formatted only when its controller after the
// cycle has the serial of the drive that passed there, with the identity the last scan
// recorded for it.
std::uint32_t FormatPassedDrives(RunState& state, std::uint32_t passedMask, std::uint32_t fileSystem,
                                 const AfterRunFormatHooks& hooks);

}  // namespace vorlane::production
