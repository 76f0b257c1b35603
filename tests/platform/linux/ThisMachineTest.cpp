// The backend on the machine the tests run on, read-only: the system calls go through a
// layer that opens nothing for writing and passes no ioctl, read, write or sync to the
// kernel, so nothing here can change a device whatever the backend does. The machine may
// be a chroot or a container: its mount tables need not show the root mount, its /dev
// need not hold the disks' nodes, and "/" need not be on a block device at all.

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "platform/DebugLog.h"
#include "platform/Text.h"
#include "platform/linux/LinuxDeviceBackend.h"
#include "platform/linux/SysfsTopology.h"
#include "platform/linux/LinuxTestSupport.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;
using linux_backend::SysfsTopology;
using linux_backend::test::ScriptedDeviceIo;
using linux_backend::test::WriteRequests;

// The whole disk that holds "/", by the root file system's device number; empty when the
// root is on no block device (an overlay or a network file system).
std::string RootDisk() {
  struct stat st {};
  if (::stat("/", &st) != 0) return std::string();
  std::error_code ec;
  const fs::path node = fs::canonical(Format("/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev)), ec);
  if (ec) return std::string();
  return fs::exists(node / "partition") ? node.parent_path().filename() : node.filename();
}

// A drive's handle, or nothing when its node cannot be opened even for reading (a
// container that shows sysfs but not the nodes): then nothing can be written through it.
std::optional<DeviceHandle> OpenIfThere(LinuxDeviceBackend& backend, const DevicePath& path) {
  std::uint32_t error = kErrorSuccess;
  const DeviceHandle handle = backend.Open(path, &error);
  if (handle != kInvalidDeviceHandle) return handle;
  EXPECT_EQ(error, kErrorFileNotFound) << path.Text();
  return std::nullopt;
}

// Every call is the in-use check's exclusive, read-only open of a node.
bool OnlyExclusiveProbes(const ScriptedDeviceIo& io) {
  return std::all_of(io.calls.begin(), io.calls.end(), [](const ScriptedDeviceIo::Call& c) {
    return c.name == "open" && c.flags == (O_RDONLY | O_EXCL | O_NONBLOCK);
  });
}

std::optional<std::uint32_t> DriveNumberOf(const std::string& disk) {
  const auto names = SysfsTopology("/sys").DiskNames();
  const auto it = std::find(names.begin(), names.end(), disk);
  if (it == names.end()) return std::nullopt;
  return static_cast<std::uint32_t>(it - names.begin());
}

// The disk that holds "/" is in use wherever the tests run, whether the mount tables
// show the root mount or not.
TEST(ThisMachineTest, EveryDiskInUseRefusesEveryWriteWithoutASystemCall) {
  DebugCapture refusals;
  ScriptedDeviceIo io(ScriptedDeviceIo::Mode::ThisMachine);
  LinuxDeviceBackend backend("/sys", "/dev", "/proc", &io);

  std::vector<DevicePath> paths;
  for (const std::uint32_t n : backend.PhysicalDriveNumbers()) paths.push_back(DevicePath::PhysicalDrive(n));
  for (const std::uint32_t n : backend.ScsiPortNumbers()) paths.push_back(DevicePath::ScsiPort(n));

  if (const auto root = DriveNumberOf(RootDisk())) {
    EXPECT_NE(backend.InUseReason(DevicePath::PhysicalDrive(*root)).find("holds the running system"), std::string::npos);
  }

  for (const DevicePath& path : paths) {
    if (backend.InUseReason(path).empty()) continue;
    const auto handle = OpenIfThere(backend, path);
    if (!handle) continue;
    for (const auto& [what, send] : WriteRequests()) {
      io.calls.clear();
      EXPECT_EQ(send(backend, *handle).error, kErrorAccessDenied) << what << " to " << path.Text();
      EXPECT_TRUE(OnlyExclusiveProbes(io)) << what << " to " << path.Text();
    }
    backend.Close(*handle);
  }
  EXPECT_EQ(io.StateChangingCalls(), 0u);
}

// This machine: a virtio disk holding the root file system, no NVMe, no USB bridge.
TEST(ThisMachineTest, FindsNoDriveToWorkOnAndChangesNothing) {
  const std::string root = RootDisk();
  if (root.rfind("vd", 0) != 0) GTEST_SKIP() << "the root file system is not on a virtio disk here";

  ScriptedDeviceIo io(ScriptedDeviceIo::Mode::ThisMachine);
  LinuxDeviceBackend backend("/sys", "/dev", "/proc", &io);
  EXPECT_TRUE(backend.ScsiPortNumbers().empty());
  EXPECT_TRUE(backend.VolumeLetters().empty());

  const auto rootNumber = DriveNumberOf(root);
  ASSERT_TRUE(rootNumber);
  // By the mount tables ("vda holds ... (/ is mounted from it)") or, in a chroot, by the
  // device under "/" ("vda1 holds ... (/ is on it)").
  const std::string reason = backend.InUseReason(DevicePath::PhysicalDrive(*rootNumber));
  EXPECT_EQ(reason.rfind(root, 0), 0u) << reason;
  EXPECT_NE(reason.find(" holds the running system (/ is "), std::string::npos) << reason;

  for (const std::uint32_t n : backend.PhysicalDriveNumbers()) {
    const DevicePath path = DevicePath::PhysicalDrive(n);
    const auto opened = OpenIfThere(backend, path);
    if (!opened) continue;
    const DeviceHandle handle = *opened;
    StorageDeviceDescriptor d;
    ASSERT_TRUE(backend.QueryDeviceDescriptor(handle, d)) << path.Text();
    EXPECT_NE(d.busType, BusType::Nvme) << path.Text();
    EXPECT_NE(d.busType, BusType::Usb) << path.Text();
    if (n == *rootNumber) {
      ScsiAddress address;
      EXPECT_EQ(d.busType, BusType::Unknown);
      EXPECT_EQ(backend.GetScsiAddress(handle, address).error, kErrorInvalidFunction);
    }
    backend.Close(handle);
  }

  // Nothing that the station would count as an NVMe controller or disk; the root disk
  // hangs on its virtio PCI function.
  for (const PciDeviceInfo& p : backend.PciDevices())
    EXPECT_EQ(p.description.find("NVM Express"), std::string::npos) << p.locationInformation;
  const auto disks = backend.DiskInterfaces();
  ASSERT_TRUE(disks);
  ASSERT_GT(disks->size(), *rootNumber);
  const DiskInterfaceInfo& rootInterface = (*disks)[*rootNumber];
  EXPECT_EQ(rootInterface.instanceId->rfind("SCSI\\DISK&VEN_&PROD_\\5&", 0), 0u) << *rootInterface.instanceId;
  ASSERT_TRUE(rootInterface.parent);
  EXPECT_EQ(rootInterface.parent->hardwareId->rfind("PCI\\VEN_1AF4&", 0), 0u) << *rootInterface.parent->hardwareId;
  for (const DiskInterfaceInfo& d : *disks) EXPECT_FALSE(d.friendlyName && d.friendlyName->rfind("NVMe ", 0) == 0);
  EXPECT_EQ(io.StateChangingCalls(), 0u);
  EXPECT_EQ(io.Count("pread"), 0u);
}

// The enumeration reads sysfs only; the rescan, the one request that writes to sysfs,
// goes through the system-call layer, which refuses it here.
TEST(ThisMachineTest, EnumeratesFromSysfsAndLetsNoRescanThrough) {
  ScriptedDeviceIo io(ScriptedDeviceIo::Mode::ThisMachine);
  LinuxDeviceBackend backend("/sys", "/dev", "/proc", &io);

  const auto disks = backend.DiskInterfaces();
  ASSERT_TRUE(disks);
  EXPECT_EQ(disks->size(), backend.PhysicalDriveNumbers().size());
  for (std::uint32_t n = 0; n < disks->size(); ++n) {
    const DiskInterfaceInfo& d = (*disks)[n];
    EXPECT_EQ(d.diskNumber, n) << d.interfacePath;
    ASSERT_TRUE(d.instanceId) << d.interfacePath;
    EXPECT_TRUE(d.instanceId->rfind("SCSI\\DISK&VEN_", 0) == 0 || d.instanceId->rfind("USBSTOR\\DISK&VEN_", 0) == 0)
        << *d.instanceId;
    const bool nvme = d.instanceId->rfind("SCSI\\DISK&VEN_NVME&", 0) == 0;
    EXPECT_EQ(nvme, d.friendlyName && d.friendlyName->rfind("NVMe ", 0) == 0) << *d.instanceId;
    if (d.parent && d.parent->hardwareId->rfind("PCI\\", 0) == 0) {
      EXPECT_EQ(d.parent->locationInformation->rfind("PCI bus ", 0), 0u) << *d.instanceId;
    }
  }

  for (const PciDeviceInfo& p : backend.PciDevices()) {
    EXPECT_EQ(p.locationInformation.rfind("PCI bus ", 0), 0u) << p.locationInformation;
    EXPECT_FALSE(p.description.empty()) << p.locationInformation;
  }
  EXPECT_LE(backend.UsbHostControllers().size(), 10u);
  EXPECT_EQ(io.calls.size(), 0u);

  EXPECT_FALSE(backend.RescanDeviceTree());
  ASSERT_EQ(io.calls.size(), 1u);
  EXPECT_EQ(io.calls[0].path, "/sys/bus/pci/rescan");
  EXPECT_EQ(io.Count("pwrite"), 0u);
}

}  // namespace
}  // namespace vorlane::platform
