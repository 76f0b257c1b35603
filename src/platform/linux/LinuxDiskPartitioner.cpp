/*
 * Wipes a disk and puts one MBR partition with a FAT32, NTFS or exFAT file system on it by running
 * command-line tools. The disk is looked up by its identity (serial, location, stable path and,
 * when known, model), not by its drive number, because numbers and kernel names can shift between
 * the scan and the format. Format finds the free disk, runs the wipe and partition calls, waits
 * for the new node and then makes the file system, repeating the lookup and the in-use check
 * before each tool. Helpers report a failure as a sentence, and Format stops at the first one;
 * what earlier tools changed stays changed.
 */
#include "platform/linux/LinuxDiskPartitioner.h"

#include <algorithm>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/Text.h"
#include "platform/linux/DeviceTree.h"

namespace vorlane::platform {
namespace fs = std::filesystem;
using namespace linux_backend;

namespace {

// The last sector an MBR partition entry can address (32-bit LBA).
constexpr std::uint64_t kMbrLastSector = 0xFFFFFFFFull;
// How often, in milliseconds, the wait for the new partition looks again.
constexpr std::uint32_t kPartitionPollMs = 50;

// Looks in fixed folders instead of PATH, so the environment can't change which program runs. If
// neither folder has the tool, the /usr/sbin path is returned anyway, which lets Missing name a
// full path in its message.
fs::path Tool(const char* name) {
  for (const char* folder : {"/usr/sbin", "/sbin"}) {
    std::error_code ec;
    const fs::path candidate = fs::path(folder) / name;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return fs::path("/usr/sbin") / name;
}

// Each argument brings its own leading blank, so the text follows the program name directly. It
// does no quoting and serves the debug log only; the launcher gets the argument list itself.
std::string Join(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += " " + a;
  return text;
}

}  // namespace

// The paths are settled here once, but being listed doesn't mean a tool exists: Missing checks
// that before the format starts and again at each run.
LinuxFormatTools LinuxFormatTools::Installed() {
  LinuxFormatTools tools;
  tools.wipefs = Tool("wipefs");
  tools.parted = Tool("parted");
  tools.mkfsVfat = Tool("mkfs.vfat");
  tools.mkfsNtfs = Tool("mkfs.ntfs");
  tools.mkfsExfat = Tool("mkfs.exfat");
  return tools;
}

std::vector<FormatToolCall> PartitionCalls(const LinuxFormatTools& tools, const fs::path& disk,
                                           const std::vector<fs::path>& partitions, std::uint32_t fileSystem,
                                           std::uint64_t logicalSectors) {
  std::vector<FormatToolCall> calls;
  // Partitions are wiped before the disk, while the old partition table still gives them nodes. A
  // signature left inside an old partition could otherwise show up again in the new one.
  for (const fs::path& p : partitions) calls.push_back({tools.wipefs, {"--all", p.string()}, "util-linux"});
  calls.push_back({tools.wipefs, {"--all", disk.string()}, "util-linux"});
  // parted counts "s" in logical sectors. A 4 TB disk with 512-byte blocks has 7814037168 of them,
  // more than 4294967296, so the partition ends at 4294967295s and the rest stays unused. With
  // 4096-byte blocks the same disk has 976754646 and gets 100%. Exactly 4294967296 sectors still
  // fit, as the last one is number 4294967295.
  const std::string end = logicalSectors > kMbrLastSector + 1 ? platform::Format("%llus", static_cast<unsigned long long>(kMbrLastSector))
                                                               : std::string("100%");
  // The name given to mkpart only sets the partition's type byte; no file system is made here.
  // exFAT goes under "ntfs" because both use the same MBR type.
  calls.push_back({tools.parted,
                   {"--script", disk.string(), "mklabel", "msdos", "mkpart", "primary",
                    fileSystem == kFileSystemFat32 ? "fat32" : "ntfs", "1MiB", end},
                   "parted"});
  return calls;
}

std::optional<FormatToolCall> FileSystemCall(const LinuxFormatTools& tools, const fs::path& partition,
                                             std::uint32_t fileSystem) {
  switch (fileSystem) {
    // -F 32 forces FAT32; without it mkfs.vfat picks the FAT width from the size.
    case kFileSystemFat32: return FormatToolCall{tools.mkfsVfat, {"-F", "32", partition.string()}, "dosfstools"};
    // --quick skips zeroing the volume and checking for bad sectors, which would take time in
    // proportion to the disk's size.
    case kFileSystemNtfs: return FormatToolCall{tools.mkfsNtfs, {"--quick", partition.string()}, "ntfs-3g"};
    case kFileSystemExfat: return FormatToolCall{tools.mkfsExfat, {partition.string()}, "exfatprogs"};
    default: return std::nullopt;
  }
}

LinuxDiskPartitioner::LinuxDiskPartitioner(LinuxDeviceBackend& backend, fs::path sysRoot, fs::path devRoot,
                                           LinuxFormatTools tools, ProcessLauncher* launcher)
    : backend_(backend),
      sysfs_(std::move(sysRoot)),
      devRoot_(std::move(devRoot)),
      tools_(std::move(tools)),
      launcher_(launcher) {}

// lstat doesn't follow links, so a symbolic link at the node's place is refused. A block node must
// carry the number sysfs gives, such as "8:16", and an empty number matches none. A plain file
// passes without a number, as in a captured tree.
bool LinuxDiskPartitioner::NodeIs(const fs::path& node, const std::string& devNumber) const {
  struct stat st {};
  if (::lstat(node.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  return S_ISBLK(st.st_mode) && !devNumber.empty() &&
         devNumber == platform::Format("%u:%u", major(st.st_rdev), minor(st.st_rdev));
}

namespace {

// Drives pad their identity fields with blanks, and some with zeros.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(TrimBlanks(s));
}

// Expects `number` to be the disk's index in DiskNames(), since that is how its interface is
// found. The location stays empty when no interface with that number has a parent with location
// text.
DiskIdentity IdentityOf(const SysfsTopology& sysfs, std::uint32_t number, const DiskInfo& disk,
                        const std::vector<DiskInterfaceInfo>& interfaces) {
  DiskIdentity identity;
  identity.driveNumber = number;
  identity.serial = Trimmed(disk.serial);
  identity.model = Trimmed(disk.model);
  for (const DiskInterfaceInfo& i : interfaces)
    if (i.diskNumber == number && i.parent && i.parent->locationInformation) identity.location = *i.parent->locationInformation;
  identity.stablePath = StablePathOf(sysfs, disk);
  return identity;
}

// The scan's identity and the disk's now: the same disk in the same place. The model is
// compared only when the scan read one.
bool SameIdentity(const DiskIdentity& wanted, const DiskIdentity& now) {
  // `now` comes from IdentityOf and is already trimmed, so only the wanted model needs trimming
  // here. Stable paths must match exactly.
  return SameDisk(wanted, now.serial, now.location) && (wanted.model.empty() || Trimmed(wanted.model) == now.model) &&
         wanted.stablePath == now.stablePath;
}

}  // namespace

// An index past the end and a disk sysfs can't read give the same error. `error` may be null and
// is written only on failure.
std::optional<DiskIdentity> LinuxDiskPartitioner::IdentifyDisk(std::uint32_t driveNumber, std::string* error) {
  const std::vector<std::string> names = sysfs_.DiskNames();
  const auto disk = driveNumber < names.size() ? sysfs_.ReadDisk(names[driveNumber]) : std::nullopt;
  if (!disk) {
    if (error != nullptr) *error = platform::Format("PHYSICALDRIVE%u names no disk", driveNumber);
    return std::nullopt;
  }
  return IdentityOf(sysfs_, driveNumber, *disk, ReadDiskInterfaces(sysfs_, devRoot_));
}

// Reads sysfs again at each call and compares every readable disk with the wanted identity. The
// wanted drive number only appears in messages; the target carries the number the disk has now.
// `problem` is set whenever nothing is returned.
std::optional<LinuxDiskPartitioner::Target> LinuxDiskPartitioner::FindFreeDisk(const DiskIdentity& wanted,
                                                                                std::string& problem) {
  // A blank serial or an empty stable path can't tell one disk from another, so the search isn't
  // even begun.
  if (TrimBlanks(wanted.serial).empty()) {
    problem = platform::Format("PHYSICALDRIVE%u has no serial to be found again by", wanted.driveNumber);
    return std::nullopt;
  }
  if (wanted.stablePath.empty()) {
    problem = platform::Format("PHYSICALDRIVE%u has no stable path to be found again by", wanted.driveNumber);
    return std::nullopt;
  }
  const std::vector<std::string> names = sysfs_.DiskNames();
  const std::vector<DiskInterfaceInfo> interfaces = ReadDiskInterfaces(sysfs_, devRoot_);
  std::vector<Target> found;
  for (std::uint32_t n = 0; n < names.size(); ++n) {
    auto disk = sysfs_.ReadDisk(names[n]);
    // An unreadable disk is skipped, but its index still counts, so the disks after it keep their
    // right numbers.
    if (!disk) continue;
    if (SameIdentity(wanted, IdentityOf(sysfs_, n, *disk, interfaces))) found.push_back({n, std::move(*disk)});
  }
  // Two matches are refused like none: picking one of them could erase the wrong disk.
  if (found.size() != 1) {
    problem = platform::Format("%s disk with serial \"%s\" at \"%s\" (PHYSICALDRIVE%u at the scan), stable path \"%s\"",
                               found.empty() ? "no" : "more than one", wanted.serial.c_str(), wanted.location.c_str(),
                               wanted.driveNumber, wanted.stablePath.c_str());
    return std::nullopt;
  }
  Target target = std::move(found.front());
  // Judged as the disk found, not by its number: the backend's list of numbers may not
  // have caught up with the kernel yet.
  const std::string reason = backend_.DiskInUseReason(target.disk);
  if (!reason.empty()) {
    problem = target.disk.name + " is in use: " + reason;
    return std::nullopt;
  }
  if (!NodeIs(devRoot_ / target.disk.name, target.disk.devNumber)) {
    problem = (devRoot_ / target.disk.name).string() + " is not the disk sysfs names " + target.disk.name;
    return std::nullopt;
  }
  return target;
}

// Prefers a by-id link holding the serial, which stays tied to the drive if kernel names move, and
// falls back to the plain node. A link counts only if it resolves to the same node as the disk's
// kernel name.
fs::path LinuxDiskPartitioner::DiskNode(const DiskInfo& disk) const {
  const fs::path node = devRoot_ / disk.name;
  const std::string serial = Trimmed(disk.serial);
  std::error_code ec;
  const fs::path resolved = fs::canonical(node, ec);
  // An empty serial must leave here: find("") matches any name, so the filter below would let
  // unrelated links through.
  if (ec || serial.empty()) return node;
  std::vector<fs::path> links;
  for (const auto& entry : fs::directory_iterator(devRoot_ / "disk" / "by-id", ec)) {
    const std::string name = entry.path().filename().string();
    // Links such as "ata-MODEL_S123-part1" lead to partitions, not to the whole disk.
    if (!entry.is_symlink(ec) || name.find(serial) == std::string::npos || name.find("-part") != std::string::npos)
      continue;
    if (std::error_code to; fs::canonical(entry.path(), to) == resolved && !to) links.push_back(entry.path());
  }
  if (links.empty()) return node;
  // Directory order is unspecified; sorting makes the choice repeatable, for example "ata-..."
  // before "scsi-...".
  std::sort(links.begin(), links.end());
  return links.front();
}

// The tools' paths were built from `first`, so finding the same drive isn't enough. If it was
// replugged and went from sdb (8:16) to sdc (8:32), the old paths could reach another disk, and
// the format stops.
bool LinuxDiskPartitioner::StillTheDisk(const DiskIdentity& wanted, const Target& first, std::string& problem) {
  const auto now = FindFreeDisk(wanted, problem);
  if (!now) return false;
  if (now->disk.name != first.disk.name || now->disk.devNumber != first.disk.devNumber) {
    problem = platform::Format("the disk with serial \"%s\" is %s (%s) now, %s (%s) when the format began",
                               wanted.serial.c_str(), now->disk.name.c_str(), now->disk.devNumber.c_str(),
                               first.disk.name.c_str(), first.disk.devNumber.c_str());
    return false;
  }
  return true;
}

// Needs both the partition's sysfs entry and its node with the matching number, as the node can
// appear later than the entry.
std::optional<fs::path> LinuxDiskPartitioner::WaitForPartition(const std::string& disk) {
  // Real time whatever clock the station uses: the kernel and udev make the node in real
  // time, and a virtual clock would run out the wait before they could.
  SteadyClock realTime;
  const std::uint64_t deadline = realTime.NowMs() + tools_.partitionWaitMs;
  for (;;) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysfs_.Root() / "block" / disk, ec)) {
      // Only partition folders have this attribute; others, such as "queue", read as empty and are
      // passed over.
      if (ReadAttribute(entry.path() / "partition").value_or("") != "1") continue;
      const fs::path node = devRoot_ / entry.path().filename();
      if (NodeIs(node, ReadAttribute(entry.path() / "dev").value_or(""))) return node;
    }
    // Tested after the look, so even a wait of 0 ms looks once.
    if (realTime.NowMs() >= deadline) return std::nullopt;
    realTime.SleepMs(kPartitionPollMs);
  }
}

namespace {

// Empty means installed. The check follows symbolic links, so a tool that is a link to a regular
// file counts.
std::string Missing(const FormatToolCall& call) {
  std::error_code ec;
  if (fs::is_regular_file(call.program, ec)) return std::string();
  return platform::Format("%s is not installed (Debian package %s)", call.program.c_str(), call.package.c_str());
}

}  // namespace

// Returns an empty string on success. `disk` is used only in the messages.
std::string LinuxDiskPartitioner::Run(const FormatToolCall& call, const std::string& disk) {
  const std::string name = call.program.filename().string();
  if (std::string why = Missing(call); !why.empty()) return why;
  DebugPrintf("[Format] %s%s\n", call.program.c_str(), Join(call.args).c_str());
  ProcessLauncher& launcher = launcher_ != nullptr ? *launcher_ : CurrentProcessLauncher();
  const ProcessResult result = launcher.RunBounded(call.program, call.args, tools_.toolLimitMs, tools_.toolGraceMs);
  if (!result.started) return platform::Format("%s could not be started: %s", name.c_str(), result.error.c_str());
  if (result.ended)
    return platform::Format("%s did not end within %u ms and was ended: %s is possibly half-formatted", name.c_str(),
                            tools_.toolLimitMs, disk.c_str());
  if (!result.finished)
    return platform::Format("%s did not end within %u ms (%s): %s is possibly half-formatted", name.c_str(),
                            tools_.toolLimitMs, result.error.c_str(), disk.c_str());
  // The exit code is looked at last, once the tool is known to have started and finished by
  // itself.
  if (result.exitCode != 0) return platform::Format("%s ended with exit code %d", name.c_str(), result.exitCode);
  return std::string();
}

FormatResult LinuxDiskPartitioner::Format(const FormatRequest& request) {
  const auto fail = [&](std::string why) {
    DebugPrintf("[Format] Port%u: not formatted: %s\n", request.port, why.c_str());
    return FormatResult::Failure(std::move(why));
  };
  const char* fsText = FileSystemText(request.fileSystem);
  if (fsText == nullptr)
    return fail(platform::Format("file-system code %u is none of 0 (FAT32), 1 (NTFS) and 2 (exFAT)", request.fileSystem));
  // A tool that is missing is found before the disk is touched, not halfway.
  std::vector<FormatToolCall> needed = PartitionCalls(tools_, fs::path(), {}, request.fileSystem, 0);
  // The dereference relies on the FileSystemText check above having turned away codes without a
  // tool. The empty paths do no harm, since only the program of each call is looked at.
  needed.push_back(*FileSystemCall(tools_, fs::path(), request.fileSystem));
  for (const FormatToolCall& call : needed)
    if (std::string why = Missing(call); !why.empty()) return fail(why);
  if (request.letter != 0)
    DebugPrintf("[Format] Port%u: drive letters have no meaning on Linux: letter %c not assigned\n", request.port,
                request.letter);

  std::string problem;
  const auto target = FindFreeDisk(request.disk, problem);
  if (!target) return fail(problem);
  const fs::path disk = DiskNode(target->disk);
  DebugPrintf("[Format] Port%u: %s (%s, PHYSICALDRIVE%u, serial %s): one partition, %s\n", request.port, disk.c_str(),
              request.disk.stablePath.c_str(), target->number, target->disk.serial.c_str(), fsText);

  std::vector<fs::path> partitions;
  // Starts at 1 to leave out the first node; PartitionCalls adds the wipe of the whole disk
  // itself.
  for (std::size_t i = 1; i < target->disk.nodes.size(); ++i) partitions.push_back(devRoot_ / target->disk.nodes[i].name);
  // `sectors` counts 512-byte units whatever the block size, while the MBR limit counts logical
  // blocks: 7814037168 units on 4096-byte blocks become 976754646.
  const std::uint64_t logicalSectors = target->disk.sectors * 512 / target->disk.logicalBlockSize;
  for (const FormatToolCall& call : PartitionCalls(tools_, disk, partitions, request.fileSystem, logicalSectors)) {
    // Anything may have happened to the disk while the tool before ran.
    if (!StillTheDisk(request.disk, *target, problem)) return fail(problem);
    if (std::string why = Run(call, target->disk.name); !why.empty()) return fail(why);
  }

  const auto partition = WaitForPartition(target->disk.name);
  if (!partition)
    return fail(platform::Format("the new partition of %s did not appear within %u ms", target->disk.name.c_str(),
                       tools_.partitionWaitMs));
  // The partition is new: an automounter may have taken it meanwhile.
  if (!StillTheDisk(request.disk, *target, problem)) return fail(problem);

  // The file system goes on the node just found, not on the by-id path used for the whole disk.
  if (std::string why = Run(*FileSystemCall(tools_, *partition, request.fileSystem), target->disk.name); !why.empty())
    return fail(why);
  DebugPrintf("[Format] Port%u: %s formatted %s\n", request.port, partition->c_str(), fsText);
  return FormatResult::Success();
}

}  // namespace vorlane::platform
