/*
 * Opens Linux disks and NVMe controllers for the station and carries its SCSI, ATA, NVMe and
 * firmware requests to the kernel through io_. Open turns a path's number into a device from facts
 * read out of sysfs and procfs, and returns a handle that later calls resolve with Find. Commands
 * that may change a drive pass Guard, which asks afresh whether the disk is in use, before they go
 * out. mutex_ covers the table of handles; factsMutex_ covers the cached facts and RefreshFacts,
 * which must run before they are read.
 */
#include "platform/linux/LinuxDeviceBackend.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <numeric>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include "platform/ByteOrder.h"
#include "platform/DebugLog.h"
#include "platform/Text.h"
#include "platform/linux/DeviceTree.h"
#include "platform/linux/ErrorCodes.h"
#include "platform/linux/NvmeTranslation.h"
#include "platform/linux/ScsiTranslation.h"
#include "platform/linux/WriteGuard.h"

namespace vorlane::platform {
namespace fs = std::filesystem;
using namespace linux_backend;

namespace {

// The namespace value sent with the firmware slot log, which describes the controller and not a
// single namespace.
constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFF;
// A firmware piece when neither the queue nor the controller names a limit.
constexpr std::uint32_t kDefaultMaxTransfer = 128 * 1024;

// The operation codes AnswerScsiOnNvme answers itself; another code ends in an illegal request
// with kAscInvalidOpcode.
constexpr std::uint8_t kScsiInquiry = 0x12;
constexpr std::uint8_t kScsiReadCapacity10 = 0x25;
constexpr std::uint8_t kScsiServiceActionIn16 = 0x9E, kScsiReadCapacity16Action = 0x10;
constexpr std::uint8_t kScsiRead10 = 0x28;
constexpr std::uint8_t kScsiWrite10 = 0x2A;
// Additional sense codes for checkCondition: the first two go with a medium error when a transfer
// stops short, the other three with an illegal request.
constexpr std::uint8_t kAscUnrecoveredReadError = 0x11;
constexpr std::uint8_t kAscWriteError = 0x0C;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscLbaOutOfRange = 0x21;
constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;

// The station walks the host controllers "HCD0" to "HCD9".
constexpr std::size_t kMaxHostControllers = 10;

// The SCSI answers of an NVMe namespace count in these (see the header).
constexpr std::uint32_t kSectorBytes = 512;
// The largest logical block the conversion takes (the largest LBA data size NVMe drives
// offer is 64 KiB).
constexpr std::uint32_t kMaxBlockBytes = 64 * 1024;
// O_DIRECT wants the buffer aligned to the device's DMA alignment, which a page always is.
constexpr std::size_t kDirectAlignment = 4096;

// A zeroed buffer on a page boundary for O_DIRECT transfers.
class AlignedBuffer {
 public:
  // aligned_alloc wants a size that is a multiple of the alignment, so the allocation is rounded
  // up: 512 bytes take 4096, 4097 take 8192. A failed allocation leaves data() null, which the
  // caller must check before using span().
  explicit AlignedBuffer(std::size_t size)
      : size_(size), data_(static_cast<std::uint8_t*>(std::aligned_alloc(
                         kDirectAlignment, (size + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment))) {
    if (data_) std::fill_n(data_.get(), size_, std::uint8_t{0});
  }
  std::uint8_t* data() const { return data_.get(); }
  std::span<std::uint8_t> span() const { return {data_.get(), size_}; }

 private:
  // Memory from aligned_alloc must go back through free; the default deleter would call delete on
  // it.
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  // The size asked for, not the rounded one, so span() leaves the padding out.
  std::size_t size_;
  std::unique_ptr<std::uint8_t, Free> data_;
};

// The node is the device sysfs names, or a plain file of a captured tree.
bool NodeMatches(const struct stat& st, const std::optional<std::string>& devNumber) {
  // A plain file has no device number to compare, so it is accepted before the number is looked
  // at.
  if (S_ISREG(st.st_mode)) return true;
  if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) return false;
  // Compares text in the form sysfs uses, such as "259:0". With no number from sysfs nothing
  // matches, so the node is refused instead of being taken for the right device.
  return devNumber && *devNumber == Format("%u:%u", major(st.st_rdev), minor(st.st_rdev));
}

}  // namespace

// What one handle stands for: the facts copied when it was opened and the descriptors it owns. It
// is held by shared pointer, so a call that has found it keeps the descriptors open even if Close
// runs meanwhile. The in-use checks also build one without descriptors, just to carry the facts.
struct LinuxDeviceBackend::OpenDevice {
  explicit OpenDevice(DeviceIo& deviceIo) : io(deviceIo) {}
  ~OpenDevice() {
    if (fd >= 0) io.Close(fd);
    if (controllerFd >= 0) io.Close(controllerFd);
  }
  // A copy would close the same descriptors a second time, by when the numbers may belong to other
  // files.
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;

  // True for an NVMe disk and for a Scsi port, since both name a controller.
  bool Nvme() const { return !controller.empty(); }
  // A disk handle keeps its controller node apart from its data node, while a port's one node is
  // the controller. The result is -1 when a disk's controller node could not be opened, so callers
  // test it.
  int AdminFd() const { return disk ? controllerFd : fd; }

  DeviceIo& io;
  DevicePath path;
  std::optional<DiskInfo> disk;  // a physical drive
  std::string controller;        // the NVMe controller: an NVMe disk's, or the Scsi port's
  int fd = -1;                   // the disk's node, or the Scsi port's controller node
  int controllerFd = -1;         // an NVMe disk's controller node
  // Why controllerFd is -1. Admin commands return it later, since Open itself does not fail for a
  // missing controller node.
  std::uint32_t controllerError = kErrorFileNotFound;
};

// ownChanges_ is built from procRoot_ and sysfs_, and changes_ may refer to *ownChanges_. Members
// are initialised in the order the class declares them, so the declaration must keep these four in
// this order.
LinuxDeviceBackend::LinuxDeviceBackend(fs::path sysRoot, fs::path devRoot, fs::path procRoot, DeviceIo* io,
                                       SystemFilesSource systemFiles, ChangeSource* changes)
    : devRoot_(std::move(devRoot)),
      procRoot_(std::move(procRoot)),
      sysfs_(std::move(sysRoot)),
      io_(io != nullptr ? *io : SystemDeviceIo()),
      systemFiles_(systemFiles ? std::move(systemFiles) : SystemFilesSource(RunningSystemFiles)),
      ownChanges_(changes != nullptr ? nullptr : std::make_unique<KernelChangeSignals>(procRoot_, sysfs_.Root())),
      changes_(changes != nullptr ? *changes : *ownChanges_) {}

LinuxDeviceBackend::~LinuxDeviceBackend() = default;

// ---------------------------------------------------------------- handles

int LinuxDeviceBackend::OpenNode(const std::string& name, const std::optional<std::string>& devNumber, bool readOnly,
                                 int extraFlags, std::uint32_t& error) {
  const fs::path node = devRoot_ / name;
  // DeviceIo returns a failure as the negated errno, which is why the next line compares with
  // -EROFS and the errno variable is not read.
  int fd = io_.Open(node, (readOnly ? O_RDONLY : O_RDWR) | O_NONBLOCK | extraFlags);
  if (fd == -EROFS && !readOnly) fd = io_.Open(node, O_RDONLY | O_NONBLOCK | extraFlags);  // write-protected: reads still work
  if (fd < 0) {
    error = ErrorFromErrno(-fd);
    return -1;
  }
  struct stat st {};
  // The check is made on the open descriptor, not on the path, so the node cannot be swapped
  // between check and use. Kernel names are used again after a drive is replaced, and the device
  // number tells whether this is still the device the facts describe.
  if (io_.Fstat(fd, st) < 0 || !NodeMatches(st, devNumber)) {
    io_.Close(fd);
    error = kErrorFileNotFound;
    return -1;
  }
  return fd;
}

// Works in three steps: copy the device's facts under factsMutex_, open its nodes, enter the
// device in open_ under mutex_. When a step fails, the shared pointer closes whatever was opened
// so far.
DeviceHandle LinuxDeviceBackend::Open(const DevicePath& path, std::uint32_t* error) {
  const auto fail = [&](std::uint32_t code) {
    if (error != nullptr) *error = code;
    return kInvalidDeviceHandle;
  };
  auto device = std::make_shared<OpenDevice>(io_);
  device->path = path;
  std::uint32_t code = kErrorFileNotFound;

  bool readOnly = false;
  std::optional<std::string> controllerDevNumber;
  {
    // This lock ends with the block, so the handle's nodes are opened without holding up callers
    // that need the facts.
    std::lock_guard lock(factsMutex_);
    RefreshFacts();
    if (path.kind == DevicePath::Kind::PhysicalDrive) {
      // A drive number is an index into the current list of disks: number 2 is the third name. It
      // can mean another disk after the list is read again, so the handle keeps the disk's own
      // facts and not the number's meaning.
      if (path.number >= facts_.disks.size()) return fail(code);
      const DiskInfo* disk = CachedDisk(facts_.disks[path.number]);
      if (disk == nullptr) return fail(code);
      // A copy, because the pointer looks into a cache that a later RefreshFacts may clear.
      device->disk = *disk;
      device->controller = disk->nvmeController;
    } else if (path.kind == DevicePath::Kind::ScsiPort) {
      if (path.number >= facts_.ports.size()) return fail(code);
      device->controller = facts_.ports[path.number];
    } else {
      return fail(kErrorFileNotFound);  // no drive letters on Linux
    }
    // A disk in use gets read-only descriptors, which stops block writes in the kernel as well as
    // in Guard. The choice holds for the life of the handle: a disk that becomes free later must
    // be opened again to be written.
    readOnly = !InUseReason(*device, false).empty();
    if (device->Nvme()) controllerDevNumber = CachedControllerDevNumber(device->controller);
  }

  if (device->disk) {
    // A namespace's data never goes through the page cache (see the header).
    device->fd = OpenNode(device->disk->name, device->disk->devNumber, readOnly, device->Nvme() ? O_DIRECT : 0, code);
    if (device->fd < 0) return fail(code);
    // A failure here is not passed on: sectors can still be read through the disk's node, and
    // admin commands answer with the code stored in controllerError.
    if (device->Nvme())
      device->controllerFd = OpenNode(device->controller, controllerDevNumber, readOnly, 0, device->controllerError);
  } else {
    device->fd = OpenNode(device->controller, controllerDevNumber, readOnly, 0, code);
    if (device->fd < 0) return fail(code);
  }

  std::lock_guard lock(mutex_);
  // Numbers count up and a closed one is not handed out again, so a stale handle finds nothing
  // instead of another device.
  const DeviceHandle handle = nextHandle_++;
  open_.emplace(handle, std::move(device));
  if (error != nullptr) *error = kErrorSuccess;
  return handle;
}

void LinuxDeviceBackend::Close(DeviceHandle handle) {
  DevicePtr closing;  // closed outside the lock
  // Locals are destroyed in reverse order, so this lock is released before closing drops its
  // reference. If another call still holds the device, the descriptors stay open until that call
  // ends. An unknown handle is ignored.
  std::lock_guard lock(mutex_);
  if (auto it = open_.find(handle); it != open_.end()) {
    closing = std::move(it->second);
    open_.erase(it);
  }
}

// Returns a reference of the caller's own, so mutex_ need not be held during the I/O that follows.
// Null stands for an unknown or closed handle, which callers answer with kErrorInvalidHandle.
LinuxDeviceBackend::DevicePtr LinuxDeviceBackend::Find(DeviceHandle handle) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(handle);
  return it == open_.end() ? nullptr : it->second;
}

std::vector<std::uint32_t> LinuxDeviceBackend::PhysicalDriveNumbers() {
  std::lock_guard lock(factsMutex_);
  RefreshFacts();
  std::vector<std::uint32_t> numbers(facts_.disks.size());
  // The numbers are the positions in facts_.disks: three disks give 0, 1 and 2, the same indexes
  // Open and InUseReason take.
  std::iota(numbers.begin(), numbers.end(), 0u);
  return numbers;
}

std::vector<std::uint32_t> LinuxDeviceBackend::ScsiPortNumbers() {
  std::lock_guard lock(factsMutex_);
  RefreshFacts();
  // Port 255 means "none" to the station.
  std::vector<std::uint32_t> numbers(std::min<std::size_t>(facts_.ports.size(), 255));
  // With 300 controllers the list runs from 0 to 254, so 255 is not handed out.
  std::iota(numbers.begin(), numbers.end(), 0u);
  return numbers;
}

// ---------------------------------------------------------------- the disks in use

void LinuxDeviceBackend::RefreshFacts() {
  // The caller must hold factsMutex_. Only the flagged groups are read again; with neither flag
  // set, the cached facts stay as they are.
  const FactChanges changes = changes_.Take();
  if (changes.tables) {
    facts_.tables.mountInfo = ReadTextFile(procRoot_ / "self" / "mountinfo");
    facts_.tables.mounts = ReadTextFile(procRoot_ / "self" / "mounts");
    facts_.tables.swaps = ReadTextFile(procRoot_ / "swaps");
    // Process 1 may live in another mount namespace than this process, so its mounts are read as
    // well as those under "self".
    facts_.tables.initMountInfo = ReadTextFile(procRoot_ / "1" / "mountinfo");
    facts_.systemFiles = systemFiles_();
  }
  if (changes.devices) {
    // The order of these two lists gives the drive and port numbers.
    facts_.disks = sysfs_.DiskNames();
    facts_.ports = sysfs_.PortControllers();
    // Facts kept by name go with the lists, because a name such as "sda" may now belong to another
    // drive. Pointers and references from the Cached methods end here.
    facts_.diskInfo.clear();
    facts_.namespacesOf.clear();
    facts_.controllerDevNumbers.clear();
    facts_.tables.loops = sysfs_.LoopDevices();
  }
  // What a path resolves to depends on both groups: a mount can cover it, and a device can come,
  // go or change its number.
  if (changes.tables || changes.devices) facts_.kernelNames.clear();
}

// The caller holds factsMutex_ and has called RefreshFacts. A disk sysfs cannot describe gives
// null and is not remembered, so the next call tries again. The pointer holds until the cache is
// next cleared.
const DiskInfo* LinuxDeviceBackend::CachedDisk(const std::string& name) {
  auto it = facts_.diskInfo.find(name);
  if (it == facts_.diskInfo.end()) {
    auto disk = sysfs_.ReadDisk(name);
    if (!disk) return nullptr;
    it = facts_.diskInfo.emplace(name, std::move(*disk)).first;
  }
  return &it->second;
}

// Unlike CachedDisk this remembers an empty answer too: a controller without namespaces is not
// looked up again until the device group changes.
const std::vector<std::string>& LinuxDeviceBackend::CachedNamespaces(const std::string& controller) {
  auto it = facts_.namespacesOf.find(controller);
  if (it == facts_.namespacesOf.end()) it = facts_.namespacesOf.emplace(controller, sysfs_.NamespacesOf(controller)).first;
  return it->second;
}

// A missing number is remembered as well, and NodeMatches then refuses a device node opened for
// that controller.
const std::optional<std::string>& LinuxDeviceBackend::CachedControllerDevNumber(const std::string& controller) {
  auto it = facts_.controllerDevNumbers.find(controller);
  if (it == facts_.controllerDevNumbers.end())
    it = facts_.controllerDevNumbers.emplace(controller, sysfs_.ControllerDevNumber(controller)).first;
  return it->second;
}

// A device path as the kernel names the block device behind it: "/dev/disk/by-label/X"
// -> "nvme0n1p1". A block device node is named by its device number, so a node of another
// name (mknod, a renamed link) is still found; else the name of what the path resolves to.
std::string LinuxDeviceBackend::KernelNameOf(std::string_view path, bool cached) {
  // Callers that want the present state pass false, and the remembered names are then neither read
  // nor added to.
  if (cached)
    if (const auto it = facts_.kernelNames.find(path); it != facts_.kernelNames.end()) return it->second;
  std::string name;
  const bool underDev = path.substr(0, 5) == "/dev/";
  const bool realDev = devRoot_ == "/dev";
  // Paths outside /dev are looked at when devRoot_ is the real /dev. With another root they would
  // be resolved on the running machine and not in the tree being examined.
  if (underDev || (realDev && !path.empty() && path.front() == '/')) {
    // substr(5) drops the slash as well: "/dev/sda1" becomes devRoot_ / "sda1". A right side that
    // began with a slash would replace devRoot_ altogether.
    const fs::path mapped = underDev ? devRoot_ / std::string(path.substr(5)) : fs::path(std::string(path));
    std::error_code ec;
    const fs::path resolved = fs::canonical(mapped, ec);
    struct stat st {};
    if (!ec && ::stat(resolved.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
      name = sysfs_.BlockNameOf(Format("%u:%u", major(st.st_rdev), minor(st.st_rdev)));
    // The fallback when no block device was found by number. A path that cannot be resolved gives
    // its own last part, so "/dev/sda1" still yields "sda1" after the node is gone. A path outside
    // /dev stays without a name.
    if (name.empty() && underDev) name = (ec ? fs::path(std::string(path)) : resolved).filename();
  }
  // An empty name is stored too, so a path that leads to no block device is not resolved again
  // until the facts change.
  if (cached) facts_.kernelNames.emplace(std::string(path), name);
  return name;
}

// Takes factsMutex_ itself and asks the overload for a fresh answer. That overload expects the
// lock to be held already and must not take it, as a std::mutex cannot be locked twice by one
// thread. An empty string means no use was found.
std::string LinuxDeviceBackend::InUseReason(const DevicePath& path) {
  std::lock_guard lock(factsMutex_);
  RefreshFacts();
  // Carries facts and no descriptors; both stay -1, so its destructor closes nothing.
  OpenDevice device(io_);
  device.path = path;
  // A path that names nothing now is no free disk: whatever the caller meant by it may be
  // another disk by the time it writes, or gone.
  const std::string nothing = path.Text() + " names no device";
  if (path.kind == DevicePath::Kind::PhysicalDrive) {
    if (path.number >= facts_.disks.size()) return nothing;
    const DiskInfo* disk = CachedDisk(facts_.disks[path.number]);
    if (disk == nullptr) return nothing;
    device.disk = *disk;
    device.controller = disk->nvmeController;
  } else if (path.kind == DevicePath::Kind::ScsiPort) {
    if (path.number >= facts_.ports.size()) return nothing;
    device.controller = facts_.ports[path.number];
  } else {
    return nothing;
  }
  return InUseReason(device, true);
}

// Judges the disk the caller describes and not a drive number, so a change in the numbering cannot
// turn the question to another disk.
std::string LinuxDeviceBackend::DiskInUseReason(const DiskInfo& disk) {
  std::lock_guard lock(factsMutex_);
  RefreshFacts();
  OpenDevice device(io_);
  device.disk = disk;
  device.controller = disk.nvmeController;
  return InUseReason(device, true);
}

// Collects the block nodes of the disks concerned and lets FindDiskUse weigh them against the
// mount, swap, loop and system file facts. With fresh set, namespaces, nodes, loop devices and
// path names are read anew; the other tables come from facts_ either way, so RefreshFacts must
// have run under the same lock.
std::string LinuxDeviceBackend::InUseReason(const OpenDevice& device, bool fresh) {
  // An NVMe controller answers for all its namespaces: a Format or a firmware commit
  // reaches every one of them.
  std::vector<std::string> disks;
  if (device.Nvme())
    disks = fresh ? sysfs_.NamespacesOf(device.controller) : CachedNamespaces(device.controller);
  else if (device.disk)
    disks = {device.disk->name};
  // Gathered over all the disks: a handle on nvme0n1 is also in use when a partition of nvme0n2 on
  // the same controller is mounted.
  std::vector<BlockNode> nodes;
  for (const std::string& disk : disks) {
    std::vector<BlockNode> diskNodes;
    if (fresh)
      diskNodes = sysfs_.BlockNodes(disk);
    else if (const DiskInfo* info = CachedDisk(disk))
      diskNodes = info->nodes;
    nodes.insert(nodes.end(), diskNodes.begin(), diskNodes.end());
  }
  if (nodes.empty() && device.disk) nodes = device.disk->nodes;  // gone from sysfs: judge by what it was
  // For example a Scsi port whose controller has no namespaces: there is no block device to check,
  // so no use is reported.
  if (nodes.empty()) return std::string();

  // A copy, so that the fresh loop devices do not alter the cached tables.
  SystemTables tables = facts_.tables;
  if (fresh) tables.loops = sysfs_.LoopDevices();
  const auto kernelNameOf = [this, fresh](std::string_view path) { return KernelNameOf(path, !fresh); };
  // What the tables do not show (a mount in another namespace, a ZFS pool, a program
  // holding the disk exclusively) still makes the kernel refuse an exclusive open of a
  // block device. Read-only: the probe itself must not be able to change the disk. A
  // node that is not the device sysfs names proves nothing. A plain file of a captured
  // tree ignores O_EXCL. Made every time: it is the kernel's word as of now.
  const auto openExclusively = [this](const BlockNode& node) {
    const int fd = io_.Open(devRoot_ / node.name, O_RDONLY | O_EXCL | O_NONBLOCK);
    if (fd < 0) return fd;
    struct stat st {};
    const bool same = io_.Fstat(fd, st) == 0 && NodeMatches(st, node.devNumber);
    // The exclusive claim lasts as long as the descriptor, so it is given up at once; otherwise
    // this probe would itself make the next exclusive open fail.
    io_.Close(fd);
    return same ? 0 : -ENODEV;
  };
  return FindDiskUse(nodes, tables, facts_.systemFiles, kernelNameOf, openExclusively);
}

// Called by the command methods with their own verdict on whether the command only reads. Anything
// else is checked against the present state, not the state at Open: a disk mounted after its
// handle was opened is refused here with kErrorAccessDenied.
IoStatus LinuxDeviceBackend::Guard(const OpenDevice& device, bool readOnly, const char* what) {
  if (readOnly) return IoStatus::Success();
  std::string reason;
  {
    // Held for the check alone; the log line and the caller's command run without the facts lock.
    std::lock_guard lock(factsMutex_);
    RefreshFacts();
    reason = InUseReason(device, true);
  }
  if (reason.empty()) return IoStatus::Success();
  DebugPrintf("[Linux] %s to %s refused: %s\n", what, device.path.Text().c_str(), reason.c_str());
  return IoStatus::Failure(kErrorAccessDenied);
}

// ---------------------------------------------------------------- queries

IoStatus LinuxDeviceBackend::QueryDeviceDescriptor(DeviceHandle handle, StorageDeviceDescriptor& out) {
  // Answers from the facts copied at Open and sends nothing to the drive, so the text stays the
  // same for the life of the handle. A Scsi port has no disk behind it and answers
  // kErrorInvalidFunction.
  const DevicePtr d = Find(handle);
  if (!d) return IoStatus::Failure(kErrorInvalidHandle);
  if (!d->disk) return IoStatus::Failure(kErrorInvalidFunction);
  out.busType = d->disk->bus;
  out.removable = d->disk->removable;
  out.vendorId = d->disk->vendor;
  out.productId = d->disk->model;
  out.productRevision = d->disk->revision;
  out.serialNumber = d->disk->serial;
  return IoStatus::Success();
}

IoStatus LinuxDeviceBackend::GetScsiAddress(DeviceHandle handle, ScsiAddress& out) {
  const DevicePtr d = Find(handle);
  if (!d) return IoStatus::Failure(kErrorInvalidHandle);
  if (!d->disk || !d->disk->address) return IoStatus::Failure(kErrorInvalidFunction);  // virtio and the like
  out = *d->disk->address;
  return IoStatus::Success();
}

IoStatus LinuxDeviceBackend::GetVolumeDiskNumber(DeviceHandle handle, std::uint32_t&) {
  // No handle here stands for a volume, so a known handle gives kErrorInvalidFunction and an
  // unknown one kErrorInvalidHandle. VolumeControl does the same.
  return IoStatus::Failure(Find(handle) ? kErrorInvalidFunction : kErrorInvalidHandle);
}

IoStatus LinuxDeviceBackend::VolumeControl(DeviceHandle handle, VolumeOperation) {
  return IoStatus::Failure(Find(handle) ? kErrorInvalidFunction : kErrorInvalidHandle);
}

// ---------------------------------------------------------------- SCSI and ATA

IoStatus LinuxDeviceBackend::ScsiPassThrough(DeviceHandle handle, ScsiPassThroughRequest& request,
                                            std::span<std::uint8_t> data) {
  // The request is checked, then guarded, then sent on one of two ways: NVMe disks are answered by
  // AnswerScsiOnNvme, other disks get the command itself through SendScsi.
  const DevicePtr d = Find(handle);
  if (!d) return IoStatus::Failure(kErrorInvalidHandle);
  // Comes before the command block is sliced and its first byte read, both of which need a length
  // above zero and within request.cdb.
  if (const IoStatus checked = CheckScsiRequest(request, data.size()); !checked) return checked;
  // A command without data is not an outgoing transfer, even though dataIn is 0 for it as well.
  const bool dataOut = request.dataIn == 0 && request.dataTransferLength != 0;
  const auto cdb = std::span<const std::uint8_t>(request.cdb).first(request.cdbLength);
  const std::string what = Format("SCSI command %02Xh", cdb[0]);
  if (const IoStatus guarded = Guard(*d, ScsiCommandIsReadOnly(cdb, dataOut), what.c_str()); !guarded) return guarded;
  if (!d->disk) return IoStatus::Failure(kErrorInvalidFunction);  // a Scsi port takes no SCSI commands
  if (d->Nvme()) return AnswerScsiOnNvme(*d, request, data);
  return SendScsi(*d, request, data);
}

IoStatus LinuxDeviceBackend::SendScsi(const OpenDevice& device, ScsiPassThroughRequest& request,
                                      std::span<std::uint8_t> data) {
  // The kernel writes the drive's sense data here during the ioctl, so the buffer must live until
  // ApplySgIoResult has read it.
  std::array<std::uint8_t, kSenseBufferSize> sense{};
  sg_io_hdr header = BuildSgIoHeader(request, data, sense);
  const int result = io_.Ioctl(device.fd, SG_IO, &header);
  // A negative result means the ioctl itself failed. An error the drive reports arrives in header
  // and sense and is left to ApplySgIoResult.
  if (result < 0) return IoStatus::Failure(ErrorFromErrno(-result));
  return ApplySgIoResult(header, sense, request);
}

IoStatus LinuxDeviceBackend::AtaPassThrough(DeviceHandle handle, AtaPassThroughRequest& request,
                                           std::span<std::uint8_t> data) {
  // The ATA request is wrapped in a SCSI command, sent like one, and the drive's answer is carried
  // back by AtaResultFromScsi. The guard judges the wrapped command, since that is what goes out.
  const DevicePtr d = Find(handle);
  if (!d) return IoStatus::Failure(kErrorInvalidHandle);
  auto scsi = AtaToScsiRequest(request);
  // An empty result means the request has no SCSI form. The length is compared here because
  // SendScsi does not check it against data.
  if (!scsi || request.dataTransferLength > data.size()) return IoStatus::Failure(kErrorInvalidParameter);
  const bool dataOut = scsi->dataIn == 0 && scsi->dataTransferLength != 0;
  const std::string what = Format("ATA command %02Xh", request.currentTaskFile.command);
  if (const IoStatus guarded = Guard(*d, ScsiCommandIsReadOnly(scsi->cdb, dataOut), what.c_str()); !guarded)
    return guarded;
  if (!d->disk || d->Nvme()) return IoStatus::Failure(kErrorInvalidFunction);
  if (const IoStatus sent = SendScsi(*d, *scsi, data); !sent) return sent;
  return AtaResultFromScsi(*scsi, request);
}

// The kernel has no SCSI translation for NVMe namespaces any more; the commands the
// station sends to an inbox-driven drive are answered here from the NVMe side.
IoStatus LinuxDeviceBackend::AnswerScsiOnNvme(const OpenDevice& device, ScsiPassThroughRequest& request,
                                              std::span<std::uint8_t> data) {
  const auto cdb = std::span<const std::uint8_t>(request.cdb).first(request.cdbLength);
  // Capacity and block size change with a Format NVM: read them now. The answers count
  // 512-byte sectors whatever the block size (see the header).
  const auto geometry = sysfs_.ReadGeometry(device.disk->name);
  // If sysfs no longer gives the geometry, the values from the time of opening are used.
  const std::uint64_t sectors = geometry ? geometry->sectors : device.disk->sectors;
  const std::uint32_t blockSize = geometry ? geometry->logicalBlockSize : device.disk->logicalBlockSize;
  const DiskInfo& disk = *device.disk;

  request.scsiStatus = kScsiStatusGood;
  // Sense bytes left from an earlier use of the request must not be taken for this command's.
  request.senseInfo.fill(0);
  // A refused command is still a delivered one: IoStatus is Success and the refusal stands in
  // scsiStatus and the sense bytes, as with a real SCSI drive. The sense is cut to
  // senseInfoLength, and no data is reported.
  const auto checkCondition = [&](std::uint8_t key, std::uint8_t asc) {
    const auto sense = FixedSense(key, asc, 0);
    request.scsiStatus = kScsiStatusCheckCondition;
    std::copy_n(sense.begin(), std::min<std::size_t>(sense.size(), request.senseInfoLength), request.senseInfo.begin());
    request.dataTransferLength = 0;
    return IoStatus::Success();
  };
  // Copies no more than was asked for and reports the count: a 32-byte answer to a 12-byte request
  // gives 12. It relies on data holding at least dataTransferLength bytes.
  const auto answer = [&](std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), request.dataTransferLength);
    std::copy_n(bytes.begin(), n, data.begin());
    request.dataTransferLength = static_cast<std::uint32_t>(n);
    return IoStatus::Success();
  };

  const bool write = cdb[0] == kScsiWrite10;
  // Refuses a direction that contradicts the command. WRITE(10) with dataIn set compares true with
  // true, and a read with dataIn clear compares false with false; both fail.
  if (request.dataTransferLength != 0 && (request.dataIn != 0) == write) return IoStatus::Failure(kErrorInvalidParameter);

  switch (cdb[0]) {
    case kScsiInquiry: {
      // Bit 0 of byte 1 asks for a vital product data page and byte 2 names it; both must be zero
      // for the standard answer.
      if (cdb.size() < 6 || (cdb[1] & 0x01) != 0 || cdb[2] != 0)
        return checkCondition(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);  // no vital product data pages
      const auto inquiry = NvmeInquiryData(disk.model, disk.revision);
      // Two limits apply: the allocation length in bytes 3 and 4 of the command here, and the
      // request's own transfer length inside answer.
      return answer(std::span(inquiry).first(std::min<std::size_t>(inquiry.size(), LoadBe16(cdb, 3))));
    }
    // A drive of 1000 blocks of 4096 bytes is reported as 8000 sectors of 512, the unit READ(10)
    // and WRITE(10) below also count in.
    case kScsiReadCapacity10: return answer(ReadCapacity10Data(sectors, kSectorBytes));
    case kScsiServiceActionIn16: {
      // Of the service actions only READ CAPACITY(16), which the station asks when the
      // last LBA does not fit READ CAPACITY(10)'s answer.
      if (cdb.size() < 16) return checkCondition(kSenseKeyIllegalRequest, kAscInvalidOpcode);
      // The service action is the low five bits of byte 1; the rest of the byte is not looked at.
      if ((cdb[1] & 0x1F) != kScsiReadCapacity16Action)
        return checkCondition(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
      const auto capacity = ReadCapacity16Data(sectors, kSectorBytes);
      // Here the allocation length is the four bytes from byte 10, which is why the command must
      // be 16 bytes long.
      return answer(std::span(capacity).first(std::min<std::size_t>(capacity.size(), LoadBe32(cdb, 10))));
    }
    case kScsiRead10:
    case kScsiWrite10: break;
    default: return checkCondition(kSenseKeyIllegalRequest, kAscInvalidOpcode);
  }

  // The fields read below reach to byte 8, so a shorter command block is refused first.
  if (cdb.size() < 10) return checkCondition(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  // Held in 64 bits so that adding the count cannot wrap: sector FFFFFFFFh plus a few more would
  // come out small in 32 bits and pass the range check.
  const std::uint64_t lba = LoadBe32(cdb, 2);
  const std::uint32_t count = LoadBe16(cdb, 7);
  // The end may equal the capacity: with 8000 sectors, 8 sectors from 7992 are accepted and 8 from
  // 7993 are refused.
  if (lba + count > sectors) return checkCondition(kSenseKeyIllegalRequest, kAscLbaOutOfRange);
  // At most 65535 * 512 = 33,553,920 bytes, so the cast to 32 bits further down loses nothing.
  const std::uint64_t bytes = std::uint64_t{count} * kSectorBytes;
  if (bytes > request.dataTransferLength) return IoStatus::Failure(kErrorInvalidParameter);

  bool shortTransfer = false;
  if (const IoStatus moved = TransferSectors(device, write, lba, count, blockSize, data.first(bytes), shortTransfer);
      !moved)
    return moved;
  // The device stopped before the end without an errno, so the request ends as a medium error and
  // its transfer length becomes 0.
  if (shortTransfer) return checkCondition(kSenseKeyMediumError, write ? kAscWriteError : kAscUnrecoveredReadError);
  // The request may have named a larger buffer than the sectors fill; the caller is told what was
  // really moved.
  request.dataTransferLength = static_cast<std::uint32_t>(bytes);
  return IoStatus::Success();
}

IoStatus LinuxDeviceBackend::TransferSectors(const OpenDevice& device, bool write, std::uint64_t lba, std::uint32_t count,
                                             std::uint32_t blockSize, std::span<std::uint8_t> data,
                                             bool& shortTransfer) {
  // Moves 512-byte sectors through a bounce buffer of whole logical blocks. The outcome is in two
  // places: the returned status for a failed call, and shortTransfer, with a Success status, when
  // the device stopped early. The caller must look at both.
  shortTransfer = false;
  if (count == 0) return IoStatus::Success();
  // Sectors must divide the block evenly for the rounding below to work, and a zero block size,
  // which would divide by zero, is turned away here too.
  if (blockSize < kSectorBytes || blockSize % kSectorBytes != 0 || blockSize > kMaxBlockBytes)
    return IoStatus::Failure(kErrorNotSupported);
  const std::uint64_t first = lba * kSectorBytes, end = first + std::uint64_t{count} * kSectorBytes;
  // Rounds outward to whole blocks. Sector 3, count 8 on 4096-byte blocks: first is 1536 and end
  // 5632, so start is 0, stop is 8192, and the caller's data sits at offset 1536 of the buffer.
  const std::uint64_t start = first / blockSize * blockSize, stop = (end + blockSize - 1) / blockSize * blockSize;
  AlignedBuffer bounce(static_cast<std::size_t>(stop - start));
  if (!bounce.data()) return IoStatus::Failure(kErrorGenFailure);
  const std::span<std::uint8_t> all = bounce.span();

  // Whole transfers in block units: O_DIRECT takes nothing else, and a short answer is
  // carried on from where it stopped.
  const auto move = [&](bool out, std::uint64_t from, std::uint64_t to) -> IoStatus {
    // from and to are byte positions on the device and multiples of the block size; subtracting
    // start turns a position into an index in the buffer.
    for (std::uint64_t at = from; at < to;) {
      const auto piece = all.subspan(static_cast<std::size_t>(at - start), static_cast<std::size_t>(to - at));
      const long moved = out ? io_.Pwrite(device.fd, piece, static_cast<off_t>(at))
                             : io_.Pread(device.fd, piece, static_cast<off_t>(at));
      if (moved < 0) return IoStatus::Failure(ErrorFromErrno(static_cast<int>(-moved)));
      // Zero means nothing more will come, and repeating the call would loop for ever. A count
      // that is no multiple of the block leaves a position O_DIRECT cannot continue from.
      if (moved == 0 || moved % blockSize != 0) {
        shortTransfer = true;
        return IoStatus::Success();
      }
      at += static_cast<std::uint64_t>(moved);
    }
    return IoStatus::Success();
  };

  if (!write) {
    // The caller's data is left untouched unless all the blocks arrived.
    if (const IoStatus read = move(false, start, stop); !read || shortTransfer) return read;
    std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(first - start), data.size(), data.begin());
    return IoStatus::Success();
  }

  // A write of part of a block: the rest of the block is read first and written back as
  // it was. Two such writes of this process never interleave.
  std::unique_lock<std::mutex> partial;
  // A write of whole blocks needs neither lock nor reads: sector 8, count 8 on 4096-byte blocks
  // starts at 4096 and ends at 8192. Otherwise the lock is held until the method returns, so it
  // covers the reads, the write and the flush.
  if (start != first || stop != end) {
    partial = std::unique_lock(partialWriteMutex_);
    if (start != first)
      if (const IoStatus read = move(false, start, start + blockSize); !read || shortTransfer) return read;
    // The last block is read unless it is the first one, already in the buffer. Sector 3, count 2
    // lies in one 4096-byte block: stop - blockSize is 0, below 4096, so there is no second read.
    // With count 8 it is 4096 and the second block is read.
    if (stop != end && stop - blockSize >= start + (start != first ? blockSize : 0))
      if (const IoStatus read = move(false, stop - blockSize, stop); !read || shortTransfer) return read;
  }
  // Must follow the reads, which would otherwise put the old contents over the new data.
  std::copy(data.begin(), data.end(), all.begin() + static_cast<std::ptrdiff_t>(first - start));
  if (const IoStatus written = move(true, start, stop); !written || shortTransfer) return written;
  // The drive may hold the data in a volatile cache: the write completes when it is
  // flushed.
  if (const int synced = io_.Fdatasync(device.fd); synced < 0) return IoStatus::Failure(ErrorFromErrno(-synced));
  return IoStatus::Success();
}

// ---------------------------------------------------------------- NVMe

IoStatus LinuxDeviceBackend::SendNvme(int fd, bool admin, nvme_passthru_cmd& command, std::uint16_t& status) {
  // The ioctl has three outcomes: negative for an errno, zero for success, positive for the status
  // the drive completed the command with.
  const int result = io_.Ioctl(fd, admin ? NVME_IOCTL_ADMIN_CMD : NVME_IOCTL_IO_CMD, &command);
  if (result < 0) return IoStatus::Failure(ErrorFromErrno(-result));
  // Success from this method means the drive answered, not that it accepted the command, so
  // callers must test status. The mask keeps the fifteen status bits: 4002h, Invalid Field with Do
  // Not Retry, stays 4002h.
  status = static_cast<std::uint16_t>(result & 0x7FFF);
  return IoStatus::Success();
}

IoStatus LinuxDeviceBackend::SendAdmin(const OpenDevice& device, nvme_passthru_cmd& command, std::uint16_t& status) {
  const int fd = device.AdminFd();
  // The controller node could not be opened when the handle was; the reason kept then is returned
  // now.
  if (fd < 0) return IoStatus::Failure(device.controllerError);
  return SendNvme(fd, true, command, status);
}

IoStatus LinuxDeviceBackend::ProtocolCommand(DeviceHandle handle, StorageProtocolCommand& command,
                                            std::span<std::uint8_t> data) {
  // Carries a raw submission entry to the drive. The data direction follows the opcode, the guard
  // judges the opcode within its queue, and the drive's completion is written back into command.
  const DevicePtr d = Find(handle);
  if (!d) return IoStatus::Failure(kErrorInvalidHandle);
  if (command.protocolType != kProtocolTypeNvme || (command.commandSpecific != kProtocolSpecificAdminCommand && command.commandSpecific != kProtocolSpecificIoCommand))
    return IoStatus::Failure(kErrorInvalidParameter);
  const bool admin = command.commandSpecific == kProtocolSpecificAdminCommand;
  const std::uint8_t opcode = command.command[0];
  // The kernel moves data by the opcode; lengths that say otherwise are refused.
  const bool writes = OpcodeWrites(opcode);
  const std::uint32_t length = writes ? command.dataToDeviceTransferLength : command.dataFromDeviceTransferLength;
  const std::uint32_t other = writes ? command.dataFromDeviceTransferLength : command.dataToDeviceTransferLength;
  // One direction at a time: a length given for the opposite direction is refused, and an opcode
  // that neither reads nor writes may carry no data at all.
  if (other != 0 || length > data.size() || (length != 0 && !writes && !OpcodeReads(opcode)))
    return IoStatus::Failure(kErrorInvalidParameter);
  const std::string what = Format("NVMe %s command %02Xh", admin ? "admin" : "I/O", opcode);
  // The queue matters as much as the number: opcode 02h is Read among the I/O commands and Get Log
  // Page among the admin ones.
  if (const IoStatus guarded = Guard(*d, admin ? NvmeAdminIsReadOnly(opcode) : NvmeIoIsReadOnly(opcode), what.c_str());
      !guarded)
    return guarded;
  // A Scsi port handle has no namespace node for I/O commands, so this call takes disk handles
  // alone.
  if (!d->disk || !d->Nvme()) return IoStatus::Failure(kErrorInvalidFunction);

  nvme_passthru_cmd c = PassthruFromSubmission(command.command, data.first(length), TimeoutMs(command.timeOutValue));
  std::uint16_t status = 0;
  const IoStatus sent = admin ? SendAdmin(*d, c, status) : SendNvme(d->fd, false, c, status);
  if (!sent) return sent;
  const auto completion = CompletionEntry(c.result, status);
  // Cleared first, since the completion entry is copied to the start and bytes of an earlier
  // command could remain behind it.
  command.errorInfo.fill(0);
  std::copy(completion.begin(), completion.end(), command.errorInfo.begin());
  // An error status from the drive is reported in these fields, while the call itself returns
  // Success because the command was carried out to its completion.
  command.returnStatus = status == 0 ? kProtocolStatusSuccess : kProtocolStatusError;
  command.errorCode = status;
  return IoStatus::Success();
}

IoStatus LinuxDeviceBackend::ProtocolQuery(DeviceHandle handle, const StorageProtocolQuery& query,
                                          std::span<std::uint8_t> data) {
  // Not guarded, because it can send nothing but Identify and Get Log Page, which read.
  const DevicePtr d = Find(handle);
  if (!d) return IoStatus::Failure(kErrorInvalidHandle);
  if (query.protocolType != kProtocolTypeNvme ||
      (query.propertyId != kPropertyAdapterProtocolSpecific && query.propertyId != kPropertyDeviceProtocolSpecific) ||
      (query.dataType != kProtocolDataIdentify && query.dataType != kProtocolDataLogPage))
    return IoStatus::Failure(kErrorNotSupported);
  if (query.dataLength == 0 || query.dataLength > data.size()) return IoStatus::Failure(kErrorInvalidParameter);
  if (!d->Nvme()) return IoStatus::Failure(kErrorInvalidFunction);

  // The device always writes whole structures and dwords: it gets a buffer of its own,
  // kept per thread so that a held handle's queries allocate nothing.
  thread_local std::vector<std::uint8_t> buffer;
  nvme_passthru_cmd c;
  if (query.dataType == kProtocolDataIdentify) {
    // Filled with zeros each time, so bytes of this thread's previous query cannot show up in the
    // answer.
    buffer.assign(kIdentifySize, 0);
    c = IdentifyCommand(query.requestValue, query.requestSubValue, std::span<std::uint8_t, kIdentifySize>(buffer), 0);
  } else {
    // Rounded up to a whole number of dwords: 510 bytes become 512, while 512 stay 512.
    buffer.assign((std::size_t{query.dataLength} + 3) / 4 * 4, 0);
    c = GetLogPageCommand(static_cast<std::uint8_t>(query.requestValue), query.requestSubValue, buffer, 0);
  }
  std::uint16_t status = 0;
  if (const IoStatus sent = SendAdmin(*d, c, status); !sent) return sent;
  if (status != 0) {
    DebugPrintf("[Linux] NVMe admin command %02Xh on %s: status %04Xh\n", c.opcode, d->path.Text().c_str(), status);
    return IoStatus::Failure(kErrorIoDevice);
  }
  // The caller gets as much as it asked for, but not more than was fetched: an Identify query
  // longer than kIdentifySize leaves the rest of data unchanged.
  std::copy_n(buffer.begin(), std::min<std::size_t>(query.dataLength, buffer.size()), data.begin());
  return IoStatus::Success();
}

IoStatus LinuxDeviceBackend::FirmwareGetInfo(DeviceHandle handle, StorageFirmwareInfo& out) {
  const DevicePtr d = Find(handle);
  if (!d) return IoStatus::Failure(kErrorInvalidHandle);
  if (!d->Nvme()) return IoStatus::Failure(kErrorInvalidFunction);
  std::array<std::uint8_t, kIdentifySize> identify{};
  std::array<std::uint8_t, kFirmwareSlotLogSize> slots{};
  // Both answers are needed for the result, so a failure of either command ends the call and
  // leaves out unset.
  nvme_passthru_cmd commands[] = {IdentifyCommand(kCnsController, 0, identify, 0),
                                  GetLogPageCommand(kLogFirmwareSlot, kAllNamespaces, slots, 0)};
  for (nvme_passthru_cmd& c : commands) {
    std::uint16_t status = 0;
    if (const IoStatus sent = SendAdmin(*d, c, status); !sent) return sent;
    if (status != 0) return IoStatus::Failure(kErrorIoDevice);
  }
  // A Scsi port has no disk queue to ask, so 0 stands for no limit known from that side.
  std::uint32_t maxTransfer = d->disk ? sysfs_.MaxTransferBytes(d->disk->name) : 0;
  // The smaller of the known limits wins, with 0 meaning none: a queue of 131072 bytes and a
  // controller limit of 524288 give 131072, and without a queue limit the result is 524288.
  if (const std::uint32_t mdts = MdtsBytes(identify); mdts != 0) maxTransfer = maxTransfer ? std::min(maxTransfer, mdts) : mdts;
  out = FirmwareInfoFrom(identify, slots, maxTransfer != 0 ? maxTransfer : kDefaultMaxTransfer);
  return IoStatus::Success();
}

IoStatus LinuxDeviceBackend::FirmwareDownload(DeviceHandle handle, const StorageFirmwareDownload& request,
                                             std::span<const std::uint8_t> image) {
  const DevicePtr d = Find(handle);
  if (!d) return IoStatus::Failure(kErrorInvalidHandle);
  // The command counts length and offset in dwords, so both must be multiples of 4, and the offset
  // in dwords must fit 32 bits: 17,179,869,180 is the last offset accepted.
  if (request.bufferSize == 0 || request.bufferSize > image.size() || request.bufferSize % 4 != 0 ||
      request.offset % 4 != 0 || request.offset / 4 > 0xFFFFFFFF)
    return IoStatus::Failure(kErrorInvalidParameter);
  // Passed as a writing command, so the in-use check is made again for each piece of an image.
  if (const IoStatus guarded = Guard(*d, false, "Firmware Image Download"); !guarded) return guarded;
  if (!d->Nvme()) return IoStatus::Failure(kErrorInvalidFunction);
  nvme_passthru_cmd c = FirmwareDownloadCommand(image.first(request.bufferSize), request.offset, 0);
  std::uint16_t status = 0;
  if (const IoStatus sent = SendAdmin(*d, c, status); !sent) return sent;
  if (status != 0) {
    DebugPrintf("[Linux] Firmware Image Download on %s: status %04Xh\n", d->path.Text().c_str(), status);
    return IoStatus::Failure(kErrorIoDevice);
  }
  return IoStatus::Success();
}

IoStatus LinuxDeviceBackend::FirmwareActivate(DeviceHandle handle, const StorageFirmwareActivate& request) {
  const DevicePtr d = Find(handle);
  if (!d) return IoStatus::Failure(kErrorInvalidHandle);
  // The commit command has three bits for the slot, so 7 is the highest; a larger number would
  // spill into the neighbouring field.
  if (request.slot > 7) return IoStatus::Failure(kErrorInvalidParameter);
  if (const IoStatus guarded = Guard(*d, false, "Firmware Commit"); !guarded) return guarded;
  if (!d->Nvme()) return IoStatus::Failure(kErrorInvalidFunction);
  nvme_passthru_cmd c = FirmwareCommitCommand(request.slot, kCommitReplaceAndActivateAtReset, 0);
  std::uint16_t status = 0;
  if (const IoStatus sent = SendAdmin(*d, c, status); !sent) return sent;
  // Some nonzero statuses say the image was committed and a reset is still needed. That is what
  // this commit action asks for, so they count as success.
  if (status != 0 && !ActivationWaitsForReset(status)) {
    DebugPrintf("[Linux] Firmware Commit on %s: status %04Xh\n", d->path.Text().c_str(), status);
    return IoStatus::Failure(kErrorIoDevice);
  }
  return IoStatus::Success();
}

IoStatus LinuxDeviceBackend::ScsiMiniport(DeviceHandle handle, std::span<std::uint8_t> block, std::uint32_t inputLength,
                                         std::uint32_t outputLength) {
  // The block carries the command, its data and the completion together. The command is parsed out
  // of it, guarded and sent, and the result is written back into the same block.
  const DevicePtr d = Find(handle);
  if (!d) return IoStatus::Failure(kErrorInvalidHandle);
  MiniportCommand m;
  if (const IoStatus parsed = ParseMiniportBlock(block, inputLength, outputLength, m); !parsed) return parsed;
  const std::uint8_t opcode = m.entry[0];
  const std::string what = Format("NVMe %s command %02Xh", m.admin ? "admin" : "I/O", opcode);
  if (const IoStatus guarded = Guard(*d, m.admin ? NvmeAdminIsReadOnly(opcode) : NvmeIoIsReadOnly(opcode), what.c_str());
      !guarded)
    return guarded;
  if (!d->Nvme()) return IoStatus::Failure(kErrorInvalidFunction);
  // Admin commands go to the controller; I/O commands to the handle's own node: the
  // namespace of a disk handle, the controller of a Scsi port.
  const int fd = m.admin ? d->AdminFd() : d->fd;
  // This can happen for admin commands of a disk handle whose controller node did not open; Open
  // does not hand out a handle without its own node.
  if (fd < 0) return IoStatus::Failure(d->controllerError);

  nvme_passthru_cmd c =
      PassthruFromSubmission(m.entry, block.subspan(kMiniportDataOffset, m.dataLength), TimeoutMs(m.timeoutSeconds));
  std::uint16_t status = 0;
  if (const IoStatus sent = SendNvme(fd, m.admin, c, status); !sent) return sent;
  // A nonzero status is not turned into a failure: the caller finds it in the completion entry.
  WriteMiniportCompletion(block, CompletionEntry(c.result, status));
  return IoStatus::Success();
}

// ---------------------------------------------------------------- enumeration

std::optional<std::vector<DiskInterfaceInfo>> LinuxDeviceBackend::DiskInterfaces() {
  // Without sysfs (a container that has none) there is no list at all, which is not the
  // same as a list without disks: the station then keeps what it had.
  std::error_code ec;
  // The error_code form returns false when the directory cannot be examined, where the other form
  // would throw.
  if (!fs::is_directory(sysfs_.Root() / "block", ec)) return std::nullopt;
  return ReadDiskInterfaces(sysfs_, devRoot_);
}

std::vector<PciDeviceInfo> LinuxDeviceBackend::PciDevices() {
  std::vector<PciDeviceInfo> devices;
  for (const PciFunction& f : ReadPciFunctions(sysfs_.Root()))
    devices.push_back({PciDescription(f.classCode), PciLocationText(f), f.vendorId, f.deviceId});
  return devices;
}

std::vector<UsbHostControllerInfo> LinuxDeviceBackend::UsbHostControllers() {
  std::vector<UsbHostControllerInfo> buses = ReadUsbTopology(sysfs_.Root()).buses;
  // A longer list is cut at ten, since the station would not ask for the controllers beyond
  // "HCD9".
  if (buses.size() > kMaxHostControllers) buses.resize(kMaxHostControllers);
  return buses;
}

// Writing "1" to this sysfs file makes the kernel look over the PCI buses again for devices that
// have appeared.
bool LinuxDeviceBackend::RescanDeviceTree() {
  const fs::path rescan = sysfs_.Root() / "bus" / "pci" / "rescan";
  const int fd = io_.Open(rescan, O_WRONLY);
  // Starts as the open's result, so a failed open and a failed write leave their negated errno in
  // the same variable for the message below.
  long written = fd;
  if (fd >= 0) {
    static constexpr std::uint8_t kOne[] = {'1'};
    written = io_.Pwrite(fd, kOne, 0);
    io_.Close(fd);
  }
  // Success is exactly one byte written. A count of 0 has no errno behind it and is logged as
  // kErrorGenFailure.
  if (written == 1) return true;
  DebugPrintf("[Linux] PCI rescan through %s failed: system error %u\n", rescan.c_str(),
              written < 0 ? ErrorFromErrno(static_cast<int>(-written)) : kErrorGenFailure);
  return false;
}

}  // namespace vorlane::platform
