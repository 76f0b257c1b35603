#pragma once

// Captured machines for the Linux backend's tests: a sysfs tree laid out as the kernel
// lays it out, /dev nodes as plain files and the /proc tables as text, all in a temporary
// folder; and a system-call layer that records every call and answers ioctls from a
// script, so that no test reaches a real device.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "platform/linux/DeviceIo.h"
#include "platform/linux/LinuxDeviceBackend.h"
#include "support/TempFolder.h"
#include "support/Bytes.h"

namespace vorlane::platform::linux_backend::test {

// A station as sysfs shows it:
//   nvme0n1  NVMe namespace of controller nvme0 (PCI 0000:3d:00.0), 2048 sectors of 512 bytes
//   nvme1n1  NVMe namespace of controller nvme1 through the kernel's native multipath
//            (subsystem nvme-subsys1; its path device nvme1c1n1 is hidden)
//   sda      SATA disk on ata1 (host 0), partitions sda1 and sda2; sda2 belongs to dm-0
//   sdb      USB disk behind a bridge (VID abcd, PID 1234, serial DD564198838C5) on port 2
//            of a tester hub, host 6
//   vda      virtio disk holding "/" (as on the machine the tests run on)
// plus loop0 (no device), sr0 (an optical drive) and the hidden nvme1c1n1, which are no
// disks to the station. Every disk and partition has a plain file under dev/ (nvme0n1 has
// the namespace's full size) and a holders folder; mountinfo and mounts have "/" on vda;
// no swap; 1/mountinfo cannot be read (as in a container). The running system's files
// ("/", the program, the station folder) are on vda (254:0).
// PCI (bus/pci/devices, with an empty bus/pci/rescan): 00:00.0 host bridge, 00:02.0 the
// virtio controller of vda, 00:14.0 xHCI, 00:17.0 AHCI (sda), 00:1d.0 and 00:1e.0 root
// ports with the NVMe controllers 3d:00.0 (nvme0) and 3e:00.0 (nvme1), vendor 1D5A,
// device 5150. USB (bus/usb/devices), two buses of the xHCI controller:
//   usb1  port 1 a keyboard (046D:C31C, no serial); port 3 a hub (2109:2817) with a
//         flash drive (0781:5567, serial AA00000000000123) on its port 2
//   usb2  port 1 a tester hub (05E3:0612) with sdb's bridge (ABCD:1234, bcdDevice 0204)
//         on port 2 and another hub (05E3:0626) on port 4; port 3 a hub (2109:0817) with
//         a network adapter (0BDA:8153, serial 000001) on port 1
// All hubs have 4 ports but 2-3, which has 2.
class CapturedStation {
 public:
  CapturedStation();

  const std::filesystem::path& Sys() const { return sys_; }
  const std::filesystem::path& Dev() const { return dev_; }
  const std::filesystem::path& Proc() const { return proc_; }

  // Replaces a /proc table: "self/mountinfo", "self/mounts" or "swaps".
  void SetTable(std::string_view name, std::string_view text);
  // Adds a line to mountinfo (device number, source) and to mounts.
  void Mount(std::string_view devNumber, std::string_view source, std::string_view mountPoint);
  void RemoveTable(std::string_view name);

  // The device numbers under the running system's files, for the backend.
  std::vector<SystemFile> systemFiles;
  LinuxDeviceBackend::SystemFilesSource SystemFiles() const {
    return [this] { return systemFiles; };
  }

  // One sysfs attribute file under sys/ (directories made as needed).
  void Attribute(std::string_view relative, std::string_view value);
  // A symbolic link under sys/ to a target relative to the link's folder.
  void Link(std::string_view relative, std::string_view target);

 private:
  vorlane::test::TempFolder root_;
  std::filesystem::path sys_, dev_, proc_;
};

// Records every system call. Opens (O_DIRECT taken off), fstat and closes reach the real system; in the
// captured-tree mode so do reads and writes (the nodes are plain files of the captured
// tree). In the this-machine mode it opens nothing for writing and passes no read, write
// or sync on: those are recorded and refused with EPERM; and where the system refuses to
// open a device even for reading (a device cgroup), an empty in-memory file stands in
// for it, so that the backend still decides on requests from the machine's own tables
// (not for an exclusive open: the backend's probe gets the kernel's own answer).
// `onOpen` may refuse an open with -errno before it reaches the system (0 lets it through).
// Ioctls never reach the system: `onIoctl` answers them (ENOTTY without it).
class ScriptedDeviceIo final : public DeviceIo {
 public:
  enum class Mode { CapturedTree, ThisMachine };
  explicit ScriptedDeviceIo(Mode mode = Mode::CapturedTree) : mode_(mode) {}

  struct Call {
    std::string name;  // "open", "ioctl", "pread", "pwrite", "fdatasync"
    std::filesystem::path path;
    int flags = 0;                  // open
    unsigned long request = 0;      // ioctl
    std::size_t size = 0;           // pread, pwrite
    off_t offset = 0;               // pread, pwrite
  };
  std::vector<Call> calls;
  std::function<int(const std::filesystem::path& path, int flags)> onOpen;
  std::function<int(const std::filesystem::path& path, unsigned long request, void* argument)> onIoctl;
  // A node opened with O_DIRECT takes, as the kernel's block layer does, only transfers
  // whose buffer is aligned to `directAlignment` and whose offset and length are whole
  // logical blocks of `directBlockSize`; any other read or write fails with EINVAL.
  std::size_t directAlignment = 512;
  std::size_t directBlockSize = 512;

  std::size_t Count(std::string_view name) const;
  // Calls that could change a device: ioctls, writes, syncs and opens with write access.
  std::size_t StateChangingCalls() const;

  int Open(const std::filesystem::path& path, int flags) override;
  void Close(int fd) override;
  int Fstat(int fd, struct stat& out) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  long Pread(int fd, std::span<std::uint8_t> buffer, off_t offset) override;
  long Pwrite(int fd, std::span<const std::uint8_t> buffer, off_t offset) override;
  int Fdatasync(int fd) override;

 private:
  bool DirectMisfit(int fd, const void* buffer, std::size_t size, off_t offset) const;

  Mode mode_;
  std::map<int, std::filesystem::path> paths_;
  std::set<int> direct_;
};

// ---- requests

using vorlane::test::Bytes;

// A SCSI request as the station builds one: 32 bytes of sense, the default time-out.
ScsiPassThroughRequest Cdb(Bytes cdb, std::uint8_t dataIn, std::uint32_t length);
// An inbox NVMe command with NSID 1 and CDW12 1234h, a 30-second time-out.
StorageProtocolCommand NvmeCommand(std::uint8_t opcode, bool admin, std::uint32_t toDevice, std::uint32_t fromDevice);
// An "NvmeMini" block (or another signature) of 153 bytes plus the data, CDW10 = 1,
// 30-second time-out.
Bytes MiniportBlock(std::uint8_t opcode, std::uint32_t direction, std::uint32_t queue, std::uint32_t length,
                    const char* signature = "NvmeMini");

IoStatus SendScsi(DeviceBackend& b, DeviceHandle h, Bytes cdb, std::uint8_t dataIn, std::uint32_t length);
IoStatus SendAta(DeviceBackend& b, DeviceHandle h, std::uint16_t flags, std::uint32_t length, std::uint8_t command);
IoStatus SendNvme(DeviceBackend& b, DeviceHandle h, std::uint8_t opcode, bool admin, std::uint32_t toDevice,
                  std::uint32_t fromDevice);
IoStatus SendMiniport(DeviceBackend& b, DeviceHandle h, std::uint8_t opcode, std::uint32_t direction, std::uint32_t length);

// One request of every kind that would change a disk: SCSI writes, data-out and vendor
// commands, ATA writes and settings, NVMe Format, Sanitize, namespace management, vendor
// and I/O writes, firmware download and commit, the same through the miniport block.
struct NamedRequest {
  const char* what;
  std::function<IoStatus(DeviceBackend&, DeviceHandle)> send;
};
const std::vector<NamedRequest>& WriteRequests();

}  // namespace vorlane::platform::linux_backend::test
