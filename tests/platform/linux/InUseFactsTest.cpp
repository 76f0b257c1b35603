// The facts of the in-use check kept between requests, the kernel's change signals that
// renew them, the loop devices, and the second controller of an NVM subsystem.

#include <cerrno>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "platform/linux/ChangeSignals.h"
#include "platform/linux/LinuxDeviceBackend.h"
#include "platform/linux/LinuxTestSupport.h"
#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;
using linux_backend::ChangeSource;
using linux_backend::FactChanges;
using linux_backend::KernelChangeSignals;
using linux_backend::SysfsTopology;
using linux_backend::test::CapturedStation;
using linux_backend::test::ScriptedDeviceIo;
using linux_backend::test::WriteRequests;

constexpr std::uint32_t kNvme0n1 = 0;

// Signals as a test raises them: nothing changed unless said so (after the first call).
class ScriptedChanges final : public ChangeSource {
 public:
  FactChanges Take() override {
    const FactChanges now = pending;
    pending = {false, false};
    return now;
  }
  FactChanges pending{true, true};
};

struct Rig {
  CapturedStation station;
  ScriptedDeviceIo io;
  ScriptedChanges changes;
  LinuxDeviceBackend backend{station.Sys(), station.Dev(), station.Proc(), &io, station.SystemFiles(), &changes};

  // Every write request to a handle of the path: refused without reaching the disk.
  void ExpectWritesRefused(const DevicePath& path, const char* why) {
    std::uint32_t error = 0;
    const DeviceHandle h = backend.Open(path, &error);
    ASSERT_NE(h, kInvalidDeviceHandle) << why;
    io.onIoctl = [](const fs::path&, unsigned long, void*) { return 0; };
    for (const auto& [what, send] : WriteRequests()) {
      io.calls.clear();
      EXPECT_EQ(send(backend, h).error, kErrorAccessDenied) << what << ": " << why;
      EXPECT_EQ(io.StateChangingCalls(), 0u) << what << ": " << why;
    }
    backend.Close(h);
  }
  // A loop device bound to a file or node.
  void Loop(const std::string& name, const std::string& backingFile) {
    station.Attribute("devices/virtual/block/" + name + "/dev", "7:" + name.substr(4));
    station.Attribute("devices/virtual/block/" + name + "/loop/backing_file", backingFile);
    if (!fs::exists(station.Sys() / "block" / name)) station.Link("block/" + name, "../devices/virtual/block/" + name);
  }
};

TEST(InUseFactsTest, ADiskBehindALoopDeviceIsInUse) {
  Rig rig;
  rig.changes.pending = {true, true};
  rig.Loop("loop1", "/home/station/image.bin");  // a file: says nothing about a disk
  EXPECT_EQ(rig.backend.InUseReason(DevicePath::PhysicalDrive(kNvme0n1)), "");
  rig.Loop("loop0", "/dev/nvme0n1");
  EXPECT_EQ(rig.backend.InUseReason(DevicePath::PhysicalDrive(kNvme0n1)), "nvme0n1 backs loop0 (a loop device)");
  EXPECT_EQ(rig.backend.InUseReason(DevicePath::ScsiPort(0)), "nvme0n1 backs loop0 (a loop device)");
  rig.ExpectWritesRefused(DevicePath::PhysicalDrive(kNvme0n1), "the disk backs loop0");

  // A partition behind it, by a link under /dev.
  rig.Loop("loop0", "/dev/disk/by-partlabel/DATA");
  fs::create_directories(rig.station.Dev() / "disk/by-partlabel");
  fs::create_symlink("../../sda1", rig.station.Dev() / "disk/by-partlabel/DATA");
  EXPECT_EQ(SysfsTopology(rig.station.Sys()).LoopDevices().size(), 2u);
  EXPECT_EQ(SysfsTopology(rig.station.Sys()).LoopDevices()[0].backingFile, "/dev/disk/by-partlabel/DATA");
  fs::remove_all(fs::canonical(rig.station.Sys() / "block/sda/sda2/holders"));  // dm-0 gone
  fs::create_directories(fs::canonical(rig.station.Sys() / "block/sda/sda2") / "holders");
  EXPECT_EQ(rig.backend.InUseReason(DevicePath::PhysicalDrive(2)), "sda1 backs loop0 (a loop device)");
}

// Opening reads the kept facts: a change the kernel did not signal is not seen there, and
// one it signals is.
TEST(InUseFactsTest, OpeningUsesTheKeptFactsUntilTheKernelSignalsAChange) {
  Rig rig;
  EXPECT_EQ(rig.backend.PhysicalDriveNumbers().size(), 5u);
  fs::remove(rig.station.Sys() / "block/sdb");
  EXPECT_EQ(rig.backend.PhysicalDriveNumbers().size(), 5u);
  rig.changes.pending.devices = true;
  EXPECT_EQ(rig.backend.PhysicalDriveNumbers().size(), 4u);

  // A mount seen only after its signal: the handle opened before it writes...
  rig.station.Mount("259:0", "/dev/nvme0n1", "/mnt");
  std::uint32_t error = 0;
  rig.io.calls.clear();
  const DeviceHandle h = rig.backend.Open(DevicePath::PhysicalDrive(kNvme0n1), &error);
  ASSERT_NE(h, kInvalidDeviceHandle);
  for (const auto& call : rig.io.calls)
    if (call.name == "open" && call.path.filename() == "nvme0n1" && (call.flags & O_EXCL) == 0) {
      EXPECT_EQ(call.flags & O_ACCMODE, O_RDWR);
    }
  rig.backend.Close(h);
  // ...and once the kernel has said so, writes stop.
  rig.changes.pending.tables = true;
  rig.ExpectWritesRefused(DevicePath::PhysicalDrive(kNvme0n1), "mounted");
}

// A write re-checks before it is sent: what the kept facts miss (a holder, a loop
// binding, a claim that only the kernel knows of) still refuses it.
TEST(InUseFactsTest, AWriteIsRefusedWhenTheDiskBecameInUseAfterTheFactsWereRead) {
  const std::string nvme0n1 = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
  struct Case {
    const char* what;
    std::function<void(Rig&)> change;
    std::string reason;
  };
  const Case cases[] = {
      {"a device-mapper device built on it",
       [&](Rig& rig) { rig.station.Link(nvme0n1 + "/holders/dm-3", "../../../../../../virtual/block/dm-3"); },
       "nvme0n1 is part of dm-3 (RAID, device-mapper or LVM)"},
      {"a loop device bound to it", [](Rig& rig) { rig.Loop("loop2", "/dev/nvme0n1"); },
       "nvme0n1 backs loop2 (a loop device)"},
      {"claimed where no table shows it",
       [](Rig& rig) {
         rig.io.onOpen = [](const fs::path& node, int flags) {
           return (flags & O_EXCL) != 0 && node.filename() == "nvme0n1" ? -EBUSY : 0;
         };
       },
       "nvme0n1 is in use (the kernel refuses to open it exclusively)"},
  };
  for (const Case& c : cases) {
    Rig rig;
    std::uint32_t error = 0;
    const DeviceHandle h = rig.backend.Open(DevicePath::PhysicalDrive(kNvme0n1), &error);
    ASSERT_NE(h, kInvalidDeviceHandle) << c.what;
    c.change(rig);  // no signal
    rig.io.onIoctl = [](const fs::path&, unsigned long, void*) { return 0; };
    for (const auto& [what, send] : WriteRequests()) {
      rig.io.calls.clear();
      EXPECT_EQ(send(rig.backend, h).error, kErrorAccessDenied) << what << ", " << c.what;
      EXPECT_EQ(rig.io.StateChangingCalls(), 0u) << what << ", " << c.what;
    }
    EXPECT_EQ(rig.backend.InUseReason(DevicePath::PhysicalDrive(kNvme0n1)), c.reason) << c.what;
    rig.backend.Close(h);
  }
}

// Native multipath: a namespace of the subsystem of nvme0 and nvme2 that only nvme2
// reaches (a path device under nvme2 alone). Its admin commands must go to nvme2, and
// nvme2 is no Scsi port of its own.
TEST(InUseFactsTest, ANamespaceOnlyTheSecondControllerReachesIsServedByIt) {
  Rig rig;
  const std::string nvme2 = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.1/nvme/nvme2";
  const std::string subsys = "devices/virtual/nvme-subsystem/nvme-subsys0";
  rig.station.Attribute(nvme2 + "/dev", "240:2");
  rig.station.Attribute(nvme2 + "/state", "live");
  rig.station.Link("class/nvme/nvme2", "../../" + nvme2);
  rig.station.Link(subsys + "/nvme0", "../../../pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0");
  rig.station.Link(subsys + "/nvme2", "../../../pci0000:00/0000:00:1d.0/0000:3d:00.1/nvme/nvme2");
  rig.station.Link("class/nvme-subsystem/nvme-subsys0", "../../" + subsys);
  const std::string head = subsys + "/nvme0n2";
  rig.station.Attribute(head + "/dev", "259:5");
  rig.station.Attribute(head + "/size", "2048");
  rig.station.Attribute(head + "/nsid", "2");
  rig.station.Link(head + "/device", "../../nvme-subsys0");
  rig.station.Link("block/nvme0n2", "../" + head);
  const std::string path = nvme2 + "/nvme0c2n2";
  rig.station.Attribute(path + "/dev", "259:6");
  rig.station.Attribute(path + "/hidden", "1");
  rig.station.Link(path + "/device", "../../nvme2");
  rig.station.Link("block/nvme0c2n2", "../" + path);
  for (const std::string& node : {head, path}) fs::create_directories(rig.station.Sys() / node / "holders");
  for (const char* node : {"nvme2", "nvme0n2"}) vorlane::test::WriteFileBytes(rig.station.Dev() / node, "");

  const SysfsTopology sysfs(rig.station.Sys());
  EXPECT_EQ(sysfs.PortControllers(), (std::vector<std::string>{"nvme0", "nvme1"}));
  const auto disk = sysfs.ReadDisk("nvme0n2");
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->nvmeController, "nvme2");
  ASSERT_TRUE(disk->address);
  EXPECT_EQ(disk->address->portNumber, 0);  // the subsystem's port
  EXPECT_EQ(disk->address->lun, 1);

  // A controller that is not live is passed over while another reaches the namespace.
  const std::string nvme0 = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
  rig.station.Link(nvme0 + "/nvme0c0n2", "../../../../../../virtual/nvme-subsystem/nvme-subsys0/nvme0n2");
  rig.station.Attribute(nvme0 + "/state", "resetting");
  EXPECT_EQ(sysfs.ReadDisk("nvme0n2")->nvmeController, "nvme2");
  rig.station.Attribute(nvme0 + "/state", "live");
  EXPECT_EQ(sysfs.ReadDisk("nvme0n2")->nvmeController, "nvme0");
  fs::remove(rig.station.Sys() / nvme0 / "nvme0c0n2");

  rig.changes.pending = {true, true};
  EXPECT_EQ(rig.backend.ScsiPortNumbers(), (std::vector<std::uint32_t>{0, 1}));
  // Drives: 0 nvme0n1, 1 nvme0n2, 2 nvme1n1, ...
  std::uint32_t error = 0;
  const DeviceHandle h = rig.backend.Open(DevicePath::PhysicalDrive(1), &error);
  ASSERT_NE(h, kInvalidDeviceHandle);
  std::vector<std::string> nodes;
  rig.io.onIoctl = [&](const fs::path& node, unsigned long, void*) {
    nodes.push_back(node.filename());
    return 0;
  };
  StorageProtocolQuery q;
  q.dataType = 1;
  q.requestValue = 0;
  q.requestSubValue = 2;
  q.dataLength = 4096;
  std::vector<std::uint8_t> data(4096);
  ASSERT_TRUE(rig.backend.ProtocolQuery(h, q, data));
  EXPECT_EQ(nodes, (std::vector<std::string>{"nvme2"}));
  rig.backend.Close(h);
}

// Where the roots are no /proc and /sys (a captured tree), nothing can be signalled:
// every call reports every fact as changed, so the backend reads them each time.
TEST(ChangeSignalsTest, WithoutTheKernelsSignalsEverythingCountsAsChanged) {
  CapturedStation station;
  KernelChangeSignals signals(station.Proc(), station.Sys());
  EXPECT_FALSE(signals.WatchesTables());
  EXPECT_FALSE(signals.WatchesDevices());
  for (int i = 0; i < 3; ++i) {
    const FactChanges changes = signals.Take();
    EXPECT_TRUE(changes.tables);
    EXPECT_TRUE(changes.devices);
  }
}

// On the machine's own /proc the mount table's signal stays quiet while nothing is
// mounted (the tests mount nothing; a machine that mounts meanwhile only makes this
// report a change, which is never wrong).
TEST(ChangeSignalsTest, TheFirstCallReportsEverythingThenOnlyWhatChanged) {
  KernelChangeSignals signals("/proc", "/sys");
  const FactChanges first = signals.Take();
  EXPECT_TRUE(first.tables);
  EXPECT_TRUE(first.devices);
  const FactChanges second = signals.Take();
  if (!signals.WatchesTables()) {
    EXPECT_TRUE(second.tables);
  }
  if (!signals.WatchesDevices()) {
    EXPECT_TRUE(second.devices);
  }
}

}  // namespace
}  // namespace vorlane::platform
