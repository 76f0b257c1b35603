#pragma once

// The device backend on Linux: SG_IO on the disk's block node for SCSI and ATA
// (ATA PASS-THROUGH(16)), the NVMe passthrough ioctls on the controller's character
// device for the inbox driver's requests and the miniport block, and sysfs for the disks,
// controllers, bus types and SCSI addresses, and for the enumeration's device tree (disk
// interfaces with their parents, PCI functions, the USB tree: DeviceTree.h).
//
// Device paths (details in SysfsTopology.h):
//   PhysicalDrive n -> /dev/<n-th whole disk in the natural order of kernel names>
//   ScsiPort n      -> /dev/nvme<N>, the first controller of the n-th NVM subsystem in
//                      the same order (a second controller of a drive is no port)
//   Volume          -> none: there are no drive letters; opening one fails with
//                      kErrorFileNotFound, VolumeLetters() is empty, the volume requests
//                      are kErrorInvalidFunction.
// A node under /dev must be the device sysfs names (same device number) or, in captured
// trees for tests, a plain file; anything else is not opened.
//
// Safety: a disk that holds a mounted file system, swap, a member of a RAID,
// device-mapper or LVM device, or the running system (see DiskUsage.h; for an NVMe disk
// or controller: any namespace of its NVM subsystem), or that backs a loop device, takes
// only read-only requests (WriteGuard.h). Every other request to it is answered with
// kErrorAccessDenied and sends nothing, whatever the caller asks: SCSI data-out and write
// CDBs, ATA data-out and state-changing commands, NVMe Format NVM, Sanitize, firmware
// download and commit, namespace management, every I/O write and every vendor command.
// The use is judged from facts that hold in a chroot and a container too:
// /proc/self/mountinfo, /proc/self/mounts, /proc/swaps, /proc/1/mountinfo where it can be
// read, the sysfs holders of the disk and its partitions, the loop devices' backing files,
// the device numbers under "/", the program and the station folder, and last an
// exclusive read-only open of the disk and of each partition that the kernel refuses
// while anything holds them. It fails closed: a table of this process, a sysfs folder of
// the disk or a device number that cannot be read, or an exclusive open refused for any
// reason (EPERM, EACCES, a missing node as well as EBUSY), counts as in use. Such a disk
// is opened read-only. Nothing opens a disk for writing to find out.
// What the facts cost: the tables and the device tree are read once and kept until the
// kernel signals a change (ChangeSignals.h), so that opening a drive reads nothing but
// its own nodes. A request that is no read re-checks before it is sent: it takes the
// pending signals (and reads the tables again when they changed), reads the sysfs facts
// of the disks it reaches afresh (the disks of the subsystem, their partitions and
// holders, the loop devices), and makes the exclusive opens; so a disk that became in use
// after the facts were read is still refused. Read-only requests check nothing.
//
// SCSI on NVMe: current kernels translate no SCSI commands for NVMe namespaces, so this
// backend answers the ones the station sends to an inbox-driven drive itself: INQUIRY
// from the controller's identity in sysfs, READ CAPACITY(10) and READ CAPACITY(16) (SERVICE
// ACTION IN(16), service action 10h; other service actions are refused) from the namespace size,
// READ(10) and WRITE(10) by block I/O on the namespace node (a write is synced before it
// completes). Other CDBs get CHECK CONDITION, ILLEGAL REQUEST, INVALID COMMAND OPERATION
// CODE, as from a translating device. ATA pass-through to an NVMe disk is
// kErrorInvalidFunction.
//   Block size: these answers always speak 512-byte sectors, whatever the namespace's
//   LBA format: READ CAPACITY(10) and (16) give the size in 512-byte sectors and a block length
//   of 512, and READ(10) and WRITE(10) count 512-byte sectors. The station's storage
//   device keeps its capacity and sizes its transfers in 512-byte sectors; on a
//   namespace of 4096-byte blocks the backend converts: a read fetches the whole blocks
//   that hold the sectors, a write of part of a block reads the block, changes the
//   sectors and writes the whole block back (one such write at a time in this process;
//   another process writing the same block meanwhile would lose its change). NVMe I/O
//   commands (ProtocolCommand, miniport) keep the namespace's own LBA size.
//   No page cache: the namespace node is opened with O_DIRECT and the data moves through
//   block-aligned bounce buffers. The drive's own commands (Format NVM, Sanitize, a
//   vendor erase) change the medium behind the kernel's page cache; while anything else
//   holds the node open that cache survives them, and buffered reads returned the data
//   from before a Format and a one-sector write wrote its page's neighbours back.
//
// NVMe requests (the inbox driver's): admin commands go to /dev/nvmeN of the disk's
// controller (in an NVM subsystem of several, one with a path to the namespace: see
// SysfsTopology.h) with NVME_IOCTL_ADMIN_CMD, I/O commands to the namespace node with
// NVME_IOCTL_IO_CMD. The kernel answers with the status field only (no phase bit); the
// completion entry is rebuilt from it (NvmeTranslation.h).
//   ProtocolCommand  the command as given; errorInfo's first 16 bytes = the completion;
//                    returnStatus 1 (success) or 2 (error) with errorCode = the status
//                    field; ok whenever the command was carried.
//   ProtocolQuery    Identify (CDW10 = requestValue, NSID = requestSubValue) or Get Log
//                    Page (log id = requestValue, NUMD from dataLength, NSID =
//                    requestSubValue); ok only with status 0.
//   FirmwareGetInfo  Identify Controller and the firmware slot log (03h).
//   FirmwareDownload Firmware Image Download of the buffer at the byte offset.
//   FirmwareActivate Firmware Commit of the slot with commit action 001b: the downloaded
//                    image replaces the slot's and is activated at the next reset (the
//                    station power-cycles the drive); statuses that say the activation
//                    waits for a reset count as success.
//   ScsiMiniport     there is no NVMe miniport on Linux: an "NvmeMini" block (on a
//                    ScsiPort handle, or on an NVMe disk's handle) is carried by the
//                    admin ioctl on the controller's character device (QueueId 0) or the
//                    I/O ioctl (QueueId 1) on the handle's node (the namespace of a disk;
//                    on a Scsi port's controller node the kernel takes I/O only from a
//                    controller with one namespace), data from and to offset 152, the
//                    completion written back at 116 with the phase bit 0. "QrvCtrl "
//                    blocks (the maker's driver's control codes) are kErrorInvalidFunction.
// The requests that carry no time-out (ProtocolQuery, the firmware requests) leave the
// kernel's default for admin commands.
//
// Time-outs are given in seconds and passed in milliseconds, cut to one hour
// (ErrorCodes.h); system errors become system error codes as ErrorCodes.h lists.
// Handles are safe to use from several threads at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <linux/nvme_ioctl.h>

#include "platform/device/DeviceBackend.h"
#include "platform/linux/ChangeSignals.h"
#include "platform/linux/DeviceIo.h"
#include "platform/linux/SysfsTopology.h"

namespace vorlane::platform {

class LinuxDeviceBackend final : public DeviceBackend {
 public:
  // The roots are parameters so that tests run against captured trees; `io` carries the
  // system calls (the real ones when null); `systemFiles` gives the device numbers under
  // the running system's files (RunningSystemFiles when empty); `changes` tells when the
  // facts of the in-use check must be read again (the kernel's signals for the roots
  // when null, which for a captured tree means every time).
  using SystemFilesSource = std::function<std::vector<linux_backend::SystemFile>()>;
  explicit LinuxDeviceBackend(std::filesystem::path sysRoot = "/sys", std::filesystem::path devRoot = "/dev",
                              std::filesystem::path procRoot = "/proc", linux_backend::DeviceIo* io = nullptr,
                              SystemFilesSource systemFiles = {}, linux_backend::ChangeSource* changes = nullptr);
  ~LinuxDeviceBackend() override;

  std::string Name() const override { return "linux"; }
  DeviceHandle Open(const DevicePath& path, std::uint32_t* error = nullptr) override;
  void Close(DeviceHandle handle) override;

  std::vector<std::uint32_t> PhysicalDriveNumbers() override;
  std::vector<char> VolumeLetters() override { return {}; }
  std::vector<std::uint32_t> ScsiPortNumbers() override;

  IoStatus QueryDeviceDescriptor(DeviceHandle handle, StorageDeviceDescriptor& out) override;
  IoStatus GetScsiAddress(DeviceHandle handle, ScsiAddress& out) override;
  IoStatus GetVolumeDiskNumber(DeviceHandle handle, std::uint32_t& diskNumber) override;
  IoStatus VolumeControl(DeviceHandle handle, VolumeOperation op) override;

  IoStatus ScsiPassThrough(DeviceHandle handle, ScsiPassThroughRequest& request, std::span<std::uint8_t> data) override;
  IoStatus AtaPassThrough(DeviceHandle handle, AtaPassThroughRequest& request, std::span<std::uint8_t> data) override;

  IoStatus ProtocolCommand(DeviceHandle handle, StorageProtocolCommand& command, std::span<std::uint8_t> data) override;
  IoStatus ProtocolQuery(DeviceHandle handle, const StorageProtocolQuery& query, std::span<std::uint8_t> data) override;
  IoStatus FirmwareGetInfo(DeviceHandle handle, StorageFirmwareInfo& out) override;
  IoStatus FirmwareDownload(DeviceHandle handle, const StorageFirmwareDownload& request,
                            std::span<const std::uint8_t> image) override;
  IoStatus FirmwareActivate(DeviceHandle handle, const StorageFirmwareActivate& request) override;

  IoStatus ScsiMiniport(DeviceHandle handle, std::span<std::uint8_t> block, std::uint32_t inputLength,
                        std::uint32_t outputLength) override;

  // Enumeration from sysfs, in the station's enumeration texts (DeviceTree.h): the disk
  // interfaces of the physical drives (no list at all without <sys>/block), the PCI
  // functions, the USB buses as "HCD0" to "HCD9" (the first ten by bus number; hubs on
  // later buses still count in the hub numbers), and a PCI rescan by "1" written to
  // <sys>/bus/pci/rescan through the system-call layer (true when the write went
  // through; it needs root).
  std::optional<std::vector<DiskInterfaceInfo>> DiskInterfaces() override;
  std::vector<PciDeviceInfo> PciDevices() override;
  std::vector<UsbHostControllerInfo> UsbHostControllers() override;
  bool RescanDeviceTree() override;

  // Why the device behind the path must not be written (a sentence), or empty when it is
  // free; a path that names no device is not free ("\\.\PHYSICALDRIVE9 names no
  // device"), as every fact the check cannot read. Judged as a write is.
  std::string InUseReason(const DevicePath& path);
  // The same for a disk named by what sysfs says it is now (the partitioner's target), so
  // that no drive number stands between the disk found and the disk judged.
  std::string DiskInUseReason(const linux_backend::DiskInfo& disk);

 private:
  struct OpenDevice;
  using DevicePtr = std::shared_ptr<OpenDevice>;
  // The facts of the in-use check and of opening, as last read (see the header comment).
  struct Facts {
    std::vector<std::string> disks;        // whole disks, in drive-number order
    std::vector<std::string> ports;        // the controllers of the Scsi ports
    std::map<std::string, linux_backend::DiskInfo> diskInfo;                 // read at first use
    std::map<std::string, std::vector<std::string>> namespacesOf;            // by controller
    std::map<std::string, std::optional<std::string>> controllerDevNumbers;  // by controller
    std::vector<linux_backend::LoopDevice> loops;
    linux_backend::SystemTables tables;
    std::vector<linux_backend::SystemFile> systemFiles;
    std::map<std::string, std::string, std::less<>> kernelNames;  // by path
  };

  DevicePtr Find(DeviceHandle handle);
  // Takes the change signals and reads again what changed. Under factsMutex_.
  void RefreshFacts();
  const linux_backend::DiskInfo* CachedDisk(const std::string& name);
  const std::vector<std::string>& CachedNamespaces(const std::string& controller);
  const std::optional<std::string>& CachedControllerDevNumber(const std::string& controller);
  std::string KernelNameOf(std::string_view path, bool cached);
  // `fresh`: the sysfs facts of the disks are read now, as for a write; else the kept
  // ones. Under factsMutex_.
  std::string InUseReason(const OpenDevice& device, bool fresh);
  // kErrorAccessDenied when the request is no read and the device is in use.
  IoStatus Guard(const OpenDevice& device, bool readOnly, const char* what);
  // `extraFlags` is added to the open flags (O_DIRECT for a namespace).
  int OpenNode(const std::string& name, const std::optional<std::string>& devNumber, bool readOnly, int extraFlags,
               std::uint32_t& error);
  IoStatus SendScsi(const OpenDevice& device, ScsiPassThroughRequest& request, std::span<std::uint8_t> data);
  IoStatus AnswerScsiOnNvme(const OpenDevice& device, ScsiPassThroughRequest& request, std::span<std::uint8_t> data);
  // Moves 512-byte sectors [lba, lba + count) between `data` and the namespace of
  // `blockSize`-byte blocks, without the page cache: the failure, or success with
  // `short` set when the medium ended early (the caller answers a medium error).
  IoStatus TransferSectors(const OpenDevice& device, bool write, std::uint64_t lba, std::uint32_t count,
                           std::uint32_t blockSize, std::span<std::uint8_t> data, bool& shortTransfer);
  // One NVMe passthrough ioctl; the status field, or the failure.
  IoStatus SendNvme(int fd, bool admin, nvme_passthru_cmd& command, std::uint16_t& status);
  IoStatus SendAdmin(const OpenDevice& device, nvme_passthru_cmd& command, std::uint16_t& status);

  std::filesystem::path devRoot_;
  std::filesystem::path procRoot_;
  linux_backend::SysfsTopology sysfs_;
  linux_backend::DeviceIo& io_;
  SystemFilesSource systemFiles_;
  std::unique_ptr<linux_backend::ChangeSource> ownChanges_;
  linux_backend::ChangeSource& changes_;

  std::mutex factsMutex_;
  Facts facts_;
  std::mutex partialWriteMutex_;  // one read-modify-write of a block at a time

  std::mutex mutex_;
  std::map<DeviceHandle, DevicePtr> open_;
  DeviceHandle nextHandle_ = 1;
};

}  // namespace vorlane::platform
