#pragma once

// The device backend on Linux: SG_IO on the disk's block node for SCSI and ATA
// (ATA PASS-THROUGH(16)), the NVMe passthrough ioctls on the controller's character
// device for the inbox driver's requests and the miniport block, and sysfs for the disks,
// controllers, bus types and SCSI addresses, and for the enumeration's device tree (disk
// interfaces with their parents, PCI functions, the USB tree: DeviceTree.h).
//
// Device paths (details in SysfsTopology.h):
//   PhysicalDrive n -> /dev/<n-th whole disk in the natural order of kernel names>
//   ScsiPort n      -> /dev/nvme<N>, the n-th NVMe controller in the same order
//   Volume          -> none: there are no drive letters; opening one fails with
//                      kErrorFileNotFound, VolumeLetters() is empty, the volume requests
//                      are kErrorInvalidFunction.
// A node under /dev must be the device sysfs names (same device number) or, in captured
// trees for tests, a plain file; anything else is not opened.
//
// Safety: a disk that holds a mounted file system, swap, a member of a RAID,
// device-mapper or LVM device, or the running system (see DiskUsage.h; for an NVMe disk
// or controller: any namespace of its NVM subsystem) takes only read-only requests
// (WriteGuard.h). Every other request to it is answered with kErrorAccessDenied and sends
// nothing, whatever the caller asks: SCSI data-out and write CDBs, ATA data-out and
// state-changing commands, NVMe Format NVM, Sanitize, firmware download and commit,
// namespace management, every I/O write and every vendor command. The use is checked
// afresh for each such request, from facts that hold in a chroot and a container too:
// /proc/self/mountinfo, /proc/self/mounts, /proc/swaps, /proc/1/mountinfo where it can be
// read, the sysfs holders of the disk and its partitions, the device numbers under "/",
// the program and the station folder, and last an exclusive read-only open of the disk
// and of each partition that the kernel refuses while anything holds them. It fails
// closed: a table of this process, a sysfs folder of the disk or a device number that
// cannot be read, or an exclusive open refused for any reason (EPERM, EACCES, a missing
// node as well as EBUSY), counts as in use. Such a disk is opened read-only. Nothing
// opens a disk for writing to find out.
//
// SCSI on NVMe: current kernels translate no SCSI commands for NVMe namespaces, so this
// backend answers the ones the station sends to an inbox-driven drive itself: INQUIRY
// from the controller's identity in sysfs, READ CAPACITY(10) from the namespace size,
// READ(10) and WRITE(10) by block I/O on the namespace node (a write is synced before it
// completes). Other CDBs get CHECK CONDITION, ILLEGAL REQUEST, INVALID COMMAND OPERATION
// CODE, as from a translating device. ATA pass-through to an NVMe disk is
// kErrorInvalidFunction.
//
// NVMe requests (the inbox driver's): admin commands go to /dev/nvmeN of the disk's
// controller with NVME_IOCTL_ADMIN_CMD, I/O commands to the namespace node with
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
#include "platform/linux/DeviceIo.h"
#include "platform/linux/SysfsTopology.h"

namespace vorlane::platform {

class LinuxDeviceBackend final : public DeviceBackend {
 public:
  // The roots are parameters so that tests run against captured trees; `io` carries the
  // system calls (the real ones when null); `systemFiles` gives the device numbers under
  // the running system's files (RunningSystemFiles when empty).
  using SystemFilesSource = std::function<std::vector<linux_backend::SystemFile>()>;
  explicit LinuxDeviceBackend(std::filesystem::path sysRoot = "/sys", std::filesystem::path devRoot = "/dev",
                              std::filesystem::path procRoot = "/proc", linux_backend::DeviceIo* io = nullptr,
                              SystemFilesSource systemFiles = {});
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
  // free; a path that names nothing gives an empty answer.
  std::string InUseReason(const DevicePath& path);

 private:
  struct OpenDevice;
  using DevicePtr = std::shared_ptr<OpenDevice>;

  DevicePtr Find(DeviceHandle handle);
  std::string InUseReason(const OpenDevice& device);
  // kErrorAccessDenied when the request is no read and the device is in use.
  IoStatus Guard(const OpenDevice& device, bool readOnly, const char* what);
  int OpenNode(const std::string& name, const std::optional<std::string>& devNumber, bool readOnly,
               std::uint32_t& error);
  IoStatus SendScsi(const OpenDevice& device, ScsiPassThroughRequest& request, std::span<std::uint8_t> data);
  IoStatus AnswerScsiOnNvme(const OpenDevice& device, ScsiPassThroughRequest& request, std::span<std::uint8_t> data);
  // One NVMe passthrough ioctl; the status field, or the failure.
  IoStatus SendNvme(int fd, bool admin, nvme_passthru_cmd& command, std::uint16_t& status);
  IoStatus SendAdmin(const OpenDevice& device, nvme_passthru_cmd& command, std::uint16_t& status);

  std::filesystem::path devRoot_;
  std::filesystem::path procRoot_;
  linux_backend::SysfsTopology sysfs_;
  linux_backend::DeviceIo& io_;
  SystemFilesSource systemFiles_;

  std::mutex mutex_;
  std::map<DeviceHandle, DevicePtr> open_;
  DeviceHandle nextHandle_ = 1;
};

}  // namespace vorlane::platform
