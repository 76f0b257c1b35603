/*
 * Formats the disks of drives that passed a run, and establishes beforehand which disk belongs to
 * which drive. PortDiskIdentity pairs a disk with its controller's serial; FormatTargetDisk later
 * compares that pairing with the serial the port's controller has at that moment and refuses on a
 * mismatch. FormatPassedDrives wraps this for a whole run: it notes the serials, power-cycles the
 * ports through the caller's hooks, then checks and formats port by port. Serials decide
 * throughout, because drive numbers can shift between a scan and the format.
 */
#include "production/run/FinishedDriveFormat.h"

#include <array>
#include <cstring>

#include "device/controller/NvmeController.h"
#include "device/storage/DeviceFlags.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "platform/device/DeviceBackend.h"
#include "production/flow/PortView.h"
#include "production/results/ResultTexts.h"
#include "production/run/RunState.h"

namespace vorlane::production {
namespace {

constexpr std::uint32_t kPowerOffPauseMs = 100;
constexpr std::uint32_t kPowerOnPauseMs = 5000;
constexpr std::int32_t kWaitPercent = 97, kFormattingPercent = 98, kPassPercent = 100;

// A port without a view is skipped, so callers need not check for one. The text is shown in green,
// as the drives shown here have passed.
void Show(RunState& state, int port, const std::string& text, std::int32_t percent) {
  if (PortView* view = state.Views[static_cast<std::size_t>(port)]) view->ShowStatus(text, percent, kColourGreen);
}

}  // namespace

std::string FormatScriptText(std::uint32_t driveNumber, std::uint32_t fileSystem, char letter) {
  const char* fs = platform::FileSystemText(fileSystem);
  // An unknown file-system code yields an empty script, which FormatTargetDisk takes as its sign
  // to refuse before anything is written.
  if (fs == nullptr) return {};
  std::string text = platform::Format("Select disk %u\r\n", driveNumber);
  text += "Clean\r\n";
  text += "convert mbr\r\n";
  text += "create partition primary\r\n";
  text += platform::Format("format quick fs=%s\r\n", fs);
  if (letter != 0) text += platform::Format("assign letter=%c\r\n", letter);
  return text;
}

std::filesystem::path FormatScriptPath(const std::filesystem::path& programFolder, std::uint32_t port) {
  return programFolder / platform::Format("Port%u_format.txt", port);
}

constexpr std::size_t kSerialTextLength = 20;  // of a record's SerialNumber, as drives carry it

std::string ControllerSerial(const device::VX5150QE* controller) {
  if (controller == nullptr) return std::string();
  std::array<char, 20> serial{};
  controller->GetSerialNumber(serial);
  // The serial may fill all 20 characters without a closing zero, so the length is bounded by the
  // array. The array starts zeroed, which ends a shorter serial. Trimming the blanks lets serials
  // from different sources be compared as plain text.
  return std::string(platform::TrimBlanks(std::string_view(serial.data(), ::strnlen(serial.data(), serial.size()))));
}

platform::DiskIdentity PortDiskIdentity(const device::VX5150QE& controller) {
  const std::uint32_t driveNumber = controller.GetDriveNumber();
  // The answer for every refusal below: it carries the drive number but no serial, and
  // FormatTargetDisk refuses a disk whose serial is empty.
  platform::DiskIdentity none;
  none.driveNumber = driveNumber;
  const std::string name = controller.GetDeviceName();
  // The number is used only when the device name is built from it, such as "PHYSICALDRIVE3" for
  // number 3. With another kind of name the number could belong to an unrelated disk.
  if (name != platform::Format("PHYSICALDRIVE%u", driveNumber)) {
    platform::DebugPrintf("[Vorlane]%s: no disk identity: the drive is reached through no physical drive\n",
                          name.c_str());
    return none;
  }
  std::string error;
  auto identity = platform::CurrentDiskPartitioner().IdentifyDisk(driveNumber, &error);
  if (!identity) {
    platform::DebugPrintf("[Vorlane]%s: no disk identity: %s\n", name.c_str(), error.c_str());
    return none;
  }
  // Stored before the check below, which compares it with the disk's own serial. FormatTargetDisk
  // later matches this field against the port's controller.
  identity->controllerSerial = ControllerSerial(&controller);
  // Without a bridge between them the disk answers with the drive's own serial; another
  // serial means the number named another disk by the time it was read.
  const bool bridged = (controller.GetTransportFlags() & device::DeviceFlags::kBridgeTunnel) != 0;
  // Behind a bridge the two serials may differ, so the comparison is left out there and the
  // pairing rests on the drive number alone.
  if (!bridged && identity->serial != identity->controllerSerial) {
    platform::DebugPrintf("[Vorlane]%s: no disk identity: the disk has serial \"%s\", its controller \"%s\"\n",
                          name.c_str(), identity->serial.c_str(), identity->controllerSerial.c_str());
    return none;
  }
  return *identity;
}

// Any value other than the FAT32 and NTFS codes becomes exFAT, so the result is one of the three
// codes.
std::uint32_t ChosenFileSystem(const PageChoices& page) {
  if (page.FormatFileSystem == platform::kFileSystemFat32) return platform::kFileSystemFat32;
  if (page.FormatFileSystem == platform::kFileSystemNtfs) return platform::kFileSystemNtfs;
  return platform::kFileSystemExfat;
}

bool FormatTargetDisk(const std::filesystem::path& programFolder, const platform::DiskIdentity& disk,
                      std::string_view controllerSerial, std::uint32_t fileSystem, char letter, std::uint32_t port,
                      const platform::FormatWaitStep& waitStep) {
  const std::string script = FormatScriptText(disk.driveNumber, fileSystem, letter);
  if (script.empty()) {
    platform::DebugPrintf("[Vorlane]Port%u: format refused: file-system code %u\n", port, fileSystem);
    return false;
  }
  // The script goes to disk before the identity check, so it records what was asked for even when
  // the format is then refused. The partitioner does not get the script; it works from the request
  // built below.
  if (platform::WriteBinaryFile(FormatScriptPath(programFolder, port), script.data(), script.size()) != 1) {
    platform::DebugPrintf("[Vorlane]Port%u: format refused: its script cannot be written\n", port);
    return false;
  }
  // The disk must be the one the scan found behind this very drive: a number alone may
  // name another drive's disk by now.
  if (disk.serial.empty() || controllerSerial.empty() || disk.controllerSerial != controllerSerial) {
    // The string made by Format is a temporary that lives until the end of this whole call, so its
    // c_str() is still valid while the line is printed.
    platform::DebugPrintf("[Vorlane]Port%u: format refused: %s\n", port,
                          disk.serial.empty()        ? "the scan recorded no disk for the port's drive"
                          : controllerSerial.empty() ? "the port has no drive now"
                                                     : platform::Format("the port's drive has serial \"%.*s\", the "
                                                                        "disk the scan recorded belongs to \"%s\"",
                                                                        static_cast<int>(controllerSerial.size()),
                                                                        controllerSerial.data(),
                                                                        disk.controllerSerial.c_str())
                                                           .c_str());
    // A refusal for identity returns true, like a format that the partitioner could not do. False
    // is kept for a bad file-system code or an unwritable script.
    return true;
  }
  platform::DiskPartitioner& partitioner = platform::CurrentDiskPartitioner();
  platform::FormatRequest request;
  request.disk = disk;
  request.fileSystem = fileSystem;
  request.letter = letter;
  request.port = port;
  const platform::FormatResult result = platform::FormatAndWait(partitioner, request, waitStep);
  // The port's result stays as the flow left it: a drive that passed every test is not
  // failed by its format; the log tells what became of it.
  if (result.ok) {
    platform::DebugPrintf("[Vorlane]Port%u: PHYSICALDRIVE%u formatted (%s, %s)\n", port, disk.driveNumber,
                          platform::FileSystemText(fileSystem), partitioner.Name().c_str());
  } else {
    platform::DebugPrintf("[Vorlane]Port%u: PHYSICALDRIVE%u not formatted (%s): %s\n", port, disk.driveNumber,
                          partitioner.Name().c_str(), result.reason.c_str());
  }
  return true;
}

// Works in two passes around the power cycle. The first notes which ports take part and their
// serials, since the drives can be reached then; the second looks at each port again, because the
// rescan may have put another drive there.
std::uint32_t FormatPassedDrives(RunState& state, std::uint32_t passedMask, std::uint32_t fileSystem,
                                 const AfterRunFormatHooks& hooks) {
  if (passedMask == 0) return 0;
  // Without its power cycle a drive may still hold the run's firmware state or an old
  // number: formatting it then could hit another disk's number.
  if (!hooks.PowerOff || !hooks.PowerOn || !hooks.Wait) {
    platform::ShowError("The after-run format has no power cycle to run: no drive was formatted");
    return 0;
  }
  std::uint32_t ports = 0;
  // The drives that passed, by serial: the power cycle rescans, and the port may hold
  // another drive afterwards.
  // A drive takes the identity the run wrote into its information block at its next
  // power-on, so after the cycle the drive that passed answers with the serial the run
  // gave it (or its old one when the run gave none).
  std::array<std::string, kSlotCount> passed{};
  std::array<std::string, kSlotCount> given{};
  for (int p = 0; p < kSlotCount; ++p) {
    const SlotRunRecord& r = state.Slot(p);
    const bool attached = r.SlotMap != nullptr && r.SlotMap->Controller != nullptr && r.SlotMap->Controller->IsAttached();
    if ((passedMask & (1u << p)) == 0 || !attached) continue;
    // From here on ports, not passedMask, decides who is formatted: a port that passed but has no
    // attached controller drops out.
    ports |= 1u << p;
    Show(state, p, "Wait for Format Target Disk", kWaitPercent);
    passed[static_cast<std::size_t>(p)] = ControllerSerial(r.SlotMap->Controller);
    // The record's serial text is cut at 20 characters or at its first zero and trimmed like
    // ControllerSerial's result, so that the two can be compared after the cycle.
    given[static_cast<std::size_t>(p)] = std::string(platform::TrimBlanks(
        std::string_view(r.SerialNumber.data(), ::strnlen(r.SerialNumber.data(), kSerialTextLength))));
  }
  if (ports == 0) return 0;

  // The hook is optional; without it the format is not cancelled. It is asked after each step
  // below because the window may close while a step serves events. Returning 0 is right there, as
  // nothing has been formatted yet.
  const auto cancelled = [&hooks] { return hooks.Cancelled && hooks.Cancelled(); };
  hooks.PowerOff();
  if (cancelled()) return 0;
  hooks.Wait(kPowerOffPauseMs);
  if (cancelled()) return 0;
  hooks.PowerOn();
  if (cancelled()) return 0;
  hooks.Wait(kPowerOnPauseMs);
  if (cancelled()) return 0;

  platform::DiskPartitioner& partitioner = platform::CurrentDiskPartitioner();
  const platform::FormatWaitStep waitStep =
      hooks.WhileFormatting ? hooks.WhileFormatting : platform::ServeEventsWhileFormatting();
  for (int p = 0; p < kSlotCount; ++p) {
    if ((ports & (1u << p)) == 0) continue;
    if (cancelled()) {
      platform::DebugPrintf("[Vorlane]After-run format ended before port %d\n", p);
      // Keeps the bits below p, the ports already handled. With ports 0, 1 and 3 chosen (binary
      // 1011) and a stop at port 3, the mask is 1011 and 0111, which is 0011.
      ports &= (1u << p) - 1;
      break;
    }
    const SlotRunRecord& r = state.Slot(p);
    Show(state, p, "Formatting Target Disk", kFormattingPercent);
    char letter = 0;
    if (partitioner.UsesDriveLetters()) {
      letter = platform::ReserveDriveLetterLocked(state.DriveLettersAtStart);
    } else {
      platform::DebugPrintf("[Vorlane]Port%d: volumes get no drive letter here (%s): letter step skipped\n", p,
                            partitioner.Name().c_str());
    }
    // The port's entry as the scan after the power cycle left it.
    const device::VX5150QE* controller = r.SlotMap->Controller != nullptr && r.SlotMap->Controller->IsAttached()
                                             ? r.SlotMap->Controller
                                             : nullptr;
    const std::string serialNow = ControllerSerial(controller);
    const std::string& serialGiven = given[static_cast<std::size_t>(p)];
    // Either serial proves the drive: for one that passed as "A1" and was given "B2", both are
    // accepted and "C3" is refused. An empty given serial must not count, or a port without a
    // drive would match it. If the passed serial was empty too, FormatTargetDisk still refuses.
    if (serialNow == passed[static_cast<std::size_t>(p)] || (!serialGiven.empty() && serialNow == serialGiven)) {
      FormatTargetDisk(state.ProgramFolder, r.SlotMap->Disk, serialNow, fileSystem, letter,
                       static_cast<std::uint32_t>(p), waitStep);
    } else {
      platform::DebugPrintf("[Vorlane]Port%d: format refused: after the power cycle the port holds %s, not the "
                            "drive \"%s\" that passed\n",
                            p, controller == nullptr ? "no drive" : ("drive \"" + serialNow + "\"").c_str(),
                            passed[static_cast<std::size_t>(p)].c_str());
    }
    // The pass is shown whatever became of the format, even after a refusal, and the port keeps
    // its bit in the returned mask.
    PassFigures figures;
    figures.IspVersion.assign(r.IspVersion.data(), ::strnlen(r.IspVersion.data(), r.IspVersion.size()));
    figures.PretestBad = r.Report.PretestBad;
    figures.Spare = r.Report.Spare;
    Show(state, p, PassText(figures), kPassPercent);
  }
  return ports;
}

}  // namespace vorlane::production
