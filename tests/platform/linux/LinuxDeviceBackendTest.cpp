#include "platform/linux/LinuxDeviceBackend.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include "platform/DebugLog.h"
#include "platform/ByteOrder.h"
#include "platform/linux/NvmeTranslation.h"
#include "platform/linux/LinuxTestSupport.h"
#include "support/Bytes.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;
using linux_backend::CompletionEntry;
using linux_backend::test::CapturedStation;
using linux_backend::test::Cdb;
using linux_backend::test::MiniportBlock;
using linux_backend::test::NvmeCommand;
using linux_backend::test::ScriptedDeviceIo;
using linux_backend::test::SendAta;
using linux_backend::test::SendScsi;
using linux_backend::test::WriteRequests;
using vorlane::test::Bytes;

// The captured station's drives: PhysicalDrive 0 nvme0n1, 1 nvme1n1, 2 sda (a partition
// belongs to dm-0), 3 sdb (USB), 4 vda (holds "/"); Scsi ports 0 nvme0 and 1 nvme1.
constexpr std::uint32_t kNvme0n1 = 0, kNvme1n1 = 1, kSda = 2, kSdb = 3, kVda = 4;

struct Rig {
  CapturedStation station;
  ScriptedDeviceIo io;
  LinuxDeviceBackend backend{station.Sys(), station.Dev(), station.Proc(), &io, station.SystemFiles()};

  DeviceHandle Open(const DevicePath& path) {
    std::uint32_t error = 0;
    const DeviceHandle handle = backend.Open(path, &error);
    EXPECT_NE(handle, kInvalidDeviceHandle) << path.Text() << " error " << error;
    return handle;
  }
  fs::path Node(std::string_view name) const { return station.Dev() / name; }
};




// ---------------------------------------------------------------- naming and opening

TEST(LinuxBackendTest, DevicePathsMapToTheNodesOfDisksAndControllers) {
  Rig rig;
  EXPECT_EQ(rig.backend.Name(), "linux");
  EXPECT_EQ(rig.backend.PhysicalDriveNumbers(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(rig.backend.ScsiPortNumbers(), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_TRUE(rig.backend.VolumeLetters().empty());

  struct Case {
    DevicePath path;
    std::vector<std::pair<std::string, int>> opened;  // node, access mode and O_DIRECT
  };
  // A namespace's data never passes the page cache: its node is opened O_DIRECT.
  const Case cases[] = {
      {DevicePath::PhysicalDrive(kNvme0n1), {{"nvme0n1", O_RDWR | O_DIRECT}, {"nvme0", O_RDWR}}},
      {DevicePath::PhysicalDrive(kNvme1n1), {{"nvme1n1", O_RDWR | O_DIRECT}, {"nvme1", O_RDWR}}},
      {DevicePath::PhysicalDrive(kSda), {{"sda", O_RDONLY}}},  // in use: opened for reading only
      {DevicePath::PhysicalDrive(kSdb), {{"sdb", O_RDWR}}},
      {DevicePath::PhysicalDrive(kVda), {{"vda", O_RDONLY}}},
      {DevicePath::ScsiPort(0), {{"nvme0", O_RDWR}}},
      {DevicePath::ScsiPort(1), {{"nvme1", O_RDWR}}},
  };
  for (const Case& c : cases) {
    rig.io.calls.clear();
    const DeviceHandle handle = rig.Open(c.path);
    std::vector<std::pair<std::string, int>> opened;
    for (const auto& call : rig.io.calls)
      if (call.name == "open" && (call.flags & O_EXCL) == 0)
        opened.emplace_back(call.path.filename(), call.flags & (O_ACCMODE | O_DIRECT));
    EXPECT_EQ(opened, c.opened) << c.path.Text();
    rig.backend.Close(handle);
  }
  for (const DevicePath& missing : {DevicePath::PhysicalDrive(5), DevicePath::ScsiPort(2), DevicePath::Volume('C')}) {
    std::uint32_t error = 0;
    EXPECT_EQ(rig.backend.Open(missing, &error), kInvalidDeviceHandle) << missing.Text();
    EXPECT_EQ(error, kErrorFileNotFound) << missing.Text();
  }
}

TEST(LinuxBackendTest, ANodeThatIsAnotherDeviceIsNotOpened) {
  Rig rig;
  fs::remove(rig.Node("sdb"));
  fs::create_symlink("/dev/null", rig.Node("sdb"));  // a character device, 1:3, not sysfs's 8:16
  std::uint32_t error = 0;
  EXPECT_EQ(rig.backend.Open(DevicePath::PhysicalDrive(kSdb), &error), kInvalidDeviceHandle);
  EXPECT_EQ(error, kErrorFileNotFound);
}

TEST(LinuxBackendTest, HandlesAnswerTheirQueriesAndVolumesDoNotExist) {
  Rig rig;
  StorageDeviceDescriptor d;
  const DeviceHandle nvme = rig.Open(DevicePath::PhysicalDrive(kNvme0n1));
  ASSERT_TRUE(rig.backend.QueryDeviceDescriptor(nvme, d));
  EXPECT_EQ(d.busType, BusType::Nvme);
  EXPECT_EQ(d.vendorId, "NVMe");
  EXPECT_EQ(d.productId, "VX5150QE 512GB");
  EXPECT_EQ(d.productRevision, "V1.0.3");
  EXPECT_EQ(d.serialNumber, "QE512A0001");
  const DeviceHandle usb = rig.Open(DevicePath::PhysicalDrive(kSdb));
  ASSERT_TRUE(rig.backend.QueryDeviceDescriptor(usb, d));
  EXPECT_EQ(d.busType, BusType::Usb);
  EXPECT_EQ(d.serialNumber, "DD564198838C5");

  ScsiAddress a;
  const DeviceHandle second = rig.Open(DevicePath::PhysicalDrive(kNvme1n1));
  ASSERT_TRUE(rig.backend.GetScsiAddress(second, a));
  EXPECT_EQ(a.portNumber, 1);  // the Scsi port of its controller
  EXPECT_EQ(a.lun, 0);
  const DeviceHandle virtio = rig.Open(DevicePath::PhysicalDrive(kVda));
  EXPECT_EQ(rig.backend.GetScsiAddress(virtio, a).error, kErrorInvalidFunction);
  const DeviceHandle port = rig.Open(DevicePath::ScsiPort(0));
  EXPECT_EQ(rig.backend.QueryDeviceDescriptor(port, d).error, kErrorInvalidFunction);

  std::uint32_t disk = 0;
  EXPECT_EQ(rig.backend.GetVolumeDiskNumber(nvme, disk).error, kErrorInvalidFunction);
  EXPECT_EQ(rig.backend.VolumeControl(nvme, VolumeOperation::Lock).error, kErrorInvalidFunction);

  rig.backend.Close(usb);
  EXPECT_EQ(rig.backend.QueryDeviceDescriptor(usb, d).error, kErrorInvalidHandle);
  ScsiPassThroughRequest inquiry = Cdb({0x12, 0, 0, 0, 56, 0}, 1, 56);
  Bytes data(56);
  EXPECT_EQ(rig.backend.ScsiPassThrough(usb, inquiry, data).error, kErrorInvalidHandle);
  EXPECT_EQ(rig.backend.GetVolumeDiskNumber(usb, disk).error, kErrorInvalidHandle);
}

// ---------------------------------------------------------------- disks in use

TEST(LinuxBackendTest, KnowsWhichDisksTheSystemIsUsing) {
  Rig rig;
  const auto reason = [&](const DevicePath& p) { return rig.backend.InUseReason(p); };
  EXPECT_EQ(reason(DevicePath::PhysicalDrive(kVda)), "vda holds the running system (/ is mounted from it)");
  EXPECT_EQ(reason(DevicePath::PhysicalDrive(kSda)), "sda2 is part of dm-0 (RAID, device-mapper or LVM)");
  for (const DevicePath& free : {DevicePath::PhysicalDrive(kNvme0n1), DevicePath::PhysicalDrive(kNvme1n1),
                                 DevicePath::PhysicalDrive(kSdb), DevicePath::ScsiPort(0), DevicePath::ScsiPort(1)})
    EXPECT_EQ(reason(free), "") << free.Text();

  // A namespace mounted: its disk, and its controller (which reaches every namespace).
  rig.station.Mount("259:1", "/dev/nvme1n1", "/mnt/data");
  EXPECT_EQ(reason(DevicePath::PhysicalDrive(kNvme1n1)), "nvme1n1 is mounted on /mnt/data");
  EXPECT_EQ(reason(DevicePath::ScsiPort(1)), "nvme1n1 is mounted on /mnt/data");
  EXPECT_EQ(reason(DevicePath::ScsiPort(0)), "");

  rig.station.SetTable("swaps", "Filename Type Size Used Priority\n/dev/sdb partition 100 0 -2\n");
  EXPECT_EQ(reason(DevicePath::PhysicalDrive(kSdb)), "sdb is in use as swap");

  rig.station.RemoveTable("swaps");
  EXPECT_EQ(reason(DevicePath::PhysicalDrive(kNvme0n1)),
            "cannot tell whether nvme0n1 is in use (the swap table cannot be read)");
  // Nothing here answers to a drive letter, a number past the disks or a port past the
  // controllers: whatever the caller meant is no disk known to be free.
  EXPECT_EQ(reason(DevicePath::Volume('C')), "\\\\.\\C: names no device");
  EXPECT_EQ(reason(DevicePath::PhysicalDrive(9)), "\\\\.\\PHYSICALDRIVE9 names no device");
  EXPECT_EQ(reason(DevicePath::ScsiPort(9)), DevicePath::ScsiPort(9).Text() + " names no device");
}

// A chroot or a container shows its own mounts only: the host's root mount is missing
// from /proc/self, yet the disk of the running system, and any disk the kernel holds,
// must still refuse writes.
TEST(LinuxBackendTest, KnowsTheDisksInUseWhereTheMountTablesHideThem) {
  const std::string proc = "22 28 0:21 / /proc rw,relatime - proc proc rw\n";
  const std::string overlay = "0:52";
  struct Case {
    const char* what;
    std::vector<linux_backend::SystemFile> files;
    std::optional<std::string> initMountInfo;  // nothing: cannot be read
    std::map<std::string, int> refusals;       // errno of an exclusive open, by node
    std::string vda, sdb;                      // the reasons for vda and sdb
  };
  const Case cases[] = {
      {"chroot: / on vda by its device number", {{"/", "254:0"}}, std::nullopt, {},
       "vda holds the running system (/ is on it)", ""},
      {"chroot: the station folder on sdb", {{"/", overlay}, {"the station folder", "8:16"}}, std::nullopt, {}, "",
       "sdb holds the running system (the station folder is on it)"},
      {"chroot: the host's root in the first process's mounts", {{"/", overlay}},
       proc + "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n", {},
       "vda holds the running system (/ is mounted from it)", ""},
      {"container: overlay root, vda mounted elsewhere (the kernel refuses)", {{"/", overlay}}, std::nullopt,
       {{"vda", EBUSY}}, "vda is in use (the kernel refuses to open it exclusively)", ""},
      {"container: overlay root, nothing holds sdb", {{"/", overlay}}, std::nullopt, {}, "", ""},
      {"container: no access to the nodes", {{"/", overlay}}, std::nullopt, {{"vda", EPERM}, {"sdb", EACCES}},
       "cannot tell whether vda is in use (an exclusive open of vda fails: Operation not permitted)",
       "cannot tell whether sdb is in use (an exclusive open of sdb fails: Permission denied)"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.station.SetTable("self/mountinfo", proc);
    rig.station.SetTable("self/mounts", "proc /proc proc rw,relatime 0 0\n");
    rig.station.systemFiles = c.files;
    if (c.initMountInfo) rig.station.SetTable("1/mountinfo", *c.initMountInfo);
    rig.io.onOpen = [&](const fs::path& node, int flags) {
      EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << node;
      const auto it = c.refusals.find(node.filename());
      return (flags & O_EXCL) != 0 && it != c.refusals.end() ? -it->second : 0;
    };
    EXPECT_EQ(rig.backend.InUseReason(DevicePath::PhysicalDrive(kVda)), c.vda) << c.what;
    EXPECT_EQ(rig.backend.InUseReason(DevicePath::PhysicalDrive(kSdb)), c.sdb) << c.what;
    if (c.vda.empty()) continue;
    // Refused without reaching the disk, which is opened for reading only.
    rig.io.onIoctl = [](const fs::path&, unsigned long, void*) { return 0; };
    const DeviceHandle vda = rig.Open(DevicePath::PhysicalDrive(kVda));
    for (const auto& [what, send] : WriteRequests()) {
      rig.io.calls.clear();
      EXPECT_EQ(send(rig.backend, vda).error, kErrorAccessDenied) << what << ", " << c.what;
      EXPECT_EQ(rig.io.StateChangingCalls(), 0u) << what << ", " << c.what;
    }
    rig.backend.Close(vda);
  }

  // A partition that the kernel holds makes its disk refuse writes, though the whole
  // disk opens exclusively; the probe opens nothing for writing.
  Rig rig;
  rig.station.systemFiles = {{"/", overlay}};
  rig.io.onOpen = [](const fs::path& node, int flags) {
    return (flags & O_EXCL) != 0 && node.filename() == "sda1" ? -EBUSY : 0;
  };
  const fs::path held = fs::canonical(rig.station.Sys() / "block/sda/sda2/holders");  // dm-0 gone
  fs::remove_all(held);
  fs::create_directory(held);
  rig.io.calls.clear();
  EXPECT_EQ(rig.backend.InUseReason(DevicePath::PhysicalDrive(kSda)), "sda1 is in use (the kernel refuses to open it exclusively)");
  std::vector<std::string> probed;
  for (const auto& call : rig.io.calls) {
    EXPECT_EQ(call.flags, O_RDONLY | O_EXCL | O_NONBLOCK) << call.path;
    probed.push_back(call.path.filename());
  }
  EXPECT_EQ(probed, (std::vector<std::string>{"sda", "sda1"}));

  // A node under /dev that is another device proves nothing about the disk.
  fs::remove(rig.Node("sdb"));
  fs::create_symlink("/dev/null", rig.Node("sdb"));
  EXPECT_EQ(rig.backend.InUseReason(DevicePath::PhysicalDrive(kSdb)),
            "cannot tell whether sdb is in use (an exclusive open of sdb fails: No such device)");
}

// Two controllers of one NVM subsystem without native multipath: each namespace hangs
// under its own controller, yet a Sanitize, a firmware commit or a Format of every
// namespace sent to one of them reaches the other's namespaces too.
TEST(LinuxBackendTest, AControllerAnswersForEveryNamespaceOfItsNvmSubsystem) {
  Rig rig;
  const std::string nvme2 = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.1/nvme/nvme2";
  const std::string ns2 = nvme2 + "/nvme2n1";
  rig.station.Attribute(nvme2 + "/dev", "240:2");
  rig.station.Attribute(ns2 + "/dev", "259:3");
  rig.station.Attribute(ns2 + "/size", "2048");
  rig.station.Attribute(ns2 + "/nsid", "1");
  rig.station.Link(ns2 + "/device", "../../nvme2");
  rig.station.Link("block/nvme2n1", "../" + ns2);
  rig.station.Link("class/nvme/nvme2", "../../" + nvme2);
  const std::string subsys0 = "devices/virtual/nvme-subsystem/nvme-subsys0";
  rig.station.Link(subsys0 + "/nvme0", "../../../pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0");
  rig.station.Link(subsys0 + "/nvme2", "../../../pci0000:00/0000:00:1d.0/0000:3d:00.1/nvme/nvme2");
  rig.station.Link("class/nvme-subsystem/nvme-subsys0", "../../" + subsys0);
  for (const char* node : {"nvme2", "nvme2n1"}) vorlane::test::WriteFileBytes(rig.Node(node), "");
  rig.station.Mount("259:3", "/dev/nvme2n1", "/srv");

  // Drives now: 0 nvme0n1, 1 nvme1n1, 2 nvme2n1; Scsi ports 0 nvme0 (the subsystem of
  // nvme0 and nvme2: one drive, one port), 1 nvme1.
  EXPECT_EQ(rig.backend.ScsiPortNumbers(), (std::vector<std::uint32_t>{0, 1}));
  ScsiAddress address;
  const DeviceHandle second = rig.Open(DevicePath::PhysicalDrive(2));
  ASSERT_TRUE(rig.backend.GetScsiAddress(second, address));
  EXPECT_EQ(address.portNumber, 0);
  rig.backend.Close(second);
  const struct {
    DevicePath path;
    std::string reason;
  } cases[] = {
      {DevicePath::PhysicalDrive(0), "nvme2n1 is mounted on /srv"},
      {DevicePath::ScsiPort(0), "nvme2n1 is mounted on /srv"},
      {DevicePath::PhysicalDrive(2), "nvme2n1 is mounted on /srv"},
      {DevicePath::PhysicalDrive(1), ""},
      {DevicePath::ScsiPort(1), ""},
  };
  rig.io.onIoctl = [](const fs::path&, unsigned long, void*) { return 0; };
  for (const auto& c : cases) {
    EXPECT_EQ(rig.backend.InUseReason(c.path), c.reason) << c.path.Text();
    if (c.reason.empty()) continue;
    const DeviceHandle handle = rig.Open(c.path);
    for (const auto& [what, send] : WriteRequests()) {
      rig.io.calls.clear();
      EXPECT_EQ(send(rig.backend, handle).error, kErrorAccessDenied) << what << " to " << c.path.Text();
      EXPECT_EQ(rig.io.StateChangingCalls(), 0u) << what << " to " << c.path.Text();
    }
    rig.backend.Close(handle);
  }
}

TEST(LinuxBackendTest, WritesToADiskInUseAreRefusedWithoutReachingIt) {
  Rig rig;
  rig.station.Mount("259:0", "/dev/nvme0n1", "/mnt/nvme");
  rig.station.SetTable("swaps", "Filename Type Size Used Priority\n/dev/sdb partition 100 0 -2\n");
  const DevicePath targets[] = {DevicePath::PhysicalDrive(kVda), DevicePath::PhysicalDrive(kSda),
                                DevicePath::PhysicalDrive(kSdb), DevicePath::PhysicalDrive(kNvme0n1),
                                DevicePath::ScsiPort(0)};
  // Every request would be carried, and answered, if it got through.
  rig.io.onIoctl = [](const fs::path&, unsigned long, void*) { return 0; };
  for (const DevicePath& target : targets) {
    const DeviceHandle handle = rig.Open(target);
    for (const auto& [what, send] : WriteRequests()) {
      rig.io.calls.clear();
      DebugCapture log;
      const IoStatus s = send(rig.backend, handle);
      EXPECT_FALSE(s.ok) << what << " to " << target.Text();
      EXPECT_EQ(s.error, kErrorAccessDenied) << what << " to " << target.Text();
      EXPECT_EQ(rig.io.StateChangingCalls(), 0u) << what << " to " << target.Text();
      EXPECT_EQ(rig.io.Count("pread"), 0u) << what << " to " << target.Text();
      EXPECT_TRUE(log.Contains("refused")) << what << " to " << target.Text();
    }
    rig.backend.Close(handle);
  }
}

TEST(LinuxBackendTest, ReadsOfADiskInUseStillGoThrough) {
  Rig rig;
  int carried = 0;
  rig.io.onIoctl = [&](const fs::path& node, unsigned long request, void*) {
    EXPECT_EQ(node.filename(), "vda");
    EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
    ++carried;
    return 0;
  };
  const DeviceHandle vda = rig.Open(DevicePath::PhysicalDrive(kVda));
  EXPECT_TRUE(SendScsi(rig.backend, vda, {0x12, 0, 0, 0, 56, 0}, 1, 56));
  EXPECT_TRUE(SendScsi(rig.backend, vda, {0x28, 0x04, 0, 0, 0, 0, 0, 0, 1, 0}, 1, 512));
  EXPECT_TRUE(SendAta(rig.backend, vda, AtaPassThroughRequest::kDataIn, 512, 0xEC));
  EXPECT_EQ(carried, 3);
}

// ---------------------------------------------------------------- SCSI and ATA by SG_IO

TEST(LinuxBackendTest, ScsiCommandsGoToTheDiskNodeBySgIo) {
  Rig rig;
  const DeviceHandle sdb = rig.Open(DevicePath::PhysicalDrive(kSdb));
  rig.io.onIoctl = [](const fs::path& node, unsigned long request, void* argument) {
    EXPECT_EQ(node.filename(), "sdb");
    EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
    auto& h = *static_cast<sg_io_hdr*>(argument);
    EXPECT_EQ(h.cmd_len, 6);
    EXPECT_EQ(h.cmdp[0], 0x12);
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(h.timeout, 3600000u);
    std::memcpy(h.dxferp, "\x00\x00\x06\x02", 4);
    h.resid = 20;
    return 0;
  };
  ScsiPassThroughRequest inquiry = Cdb({0x12, 0, 0, 0, 56, 0}, 1, 56);
  Bytes data(56, 0xEE);
  ASSERT_TRUE(rig.backend.ScsiPassThrough(sdb, inquiry, data));
  EXPECT_EQ(inquiry.scsiStatus, 0);
  EXPECT_EQ(inquiry.dataTransferLength, 36u);
  EXPECT_EQ(data[2], 0x06);

  // A free disk takes writes.
  rig.io.onIoctl = [](const fs::path&, unsigned long, void* argument) {
    EXPECT_EQ(static_cast<sg_io_hdr*>(argument)->dxfer_direction, SG_DXFER_TO_DEV);
    return 0;
  };
  EXPECT_TRUE(SendScsi(rig.backend, sdb, {0x2A, 0x04, 0, 0, 0, 0, 0, 0, 1, 0}, 0, 512));

  rig.io.onIoctl = [](const fs::path&, unsigned long, void*) { return -ENODEV; };
  EXPECT_EQ(SendScsi(rig.backend, sdb, {0x12, 0, 0, 0, 56, 0}, 1, 56).error, kErrorDeviceNotConnected);
  // Nothing is sent for a request the kernel could not take.
  rig.io.calls.clear();
  ScsiPassThroughRequest tooLong = Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 1, 1024);
  EXPECT_EQ(rig.backend.ScsiPassThrough(sdb, tooLong, data).error, kErrorInvalidParameter);
  EXPECT_EQ(rig.io.Count("ioctl"), 0u);
}

TEST(LinuxBackendTest, AtaCommandsTravelAsAtaPassThroughAndReturnTheirRegisters) {
  Rig rig;
  const DeviceHandle sdb = rig.Open(DevicePath::PhysicalDrive(kSdb));
  rig.io.onIoctl = [](const fs::path&, unsigned long, void* argument) {
    auto& h = *static_cast<sg_io_hdr*>(argument);
    const Bytes cdb(h.cmdp, h.cmdp + h.cmd_len);
    EXPECT_EQ(cdb, (Bytes{0x85, 0x08, 0x2E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0xEC, 0}));
    EXPECT_EQ(h.dxfer_len, 512u);
    static_cast<std::uint8_t*>(h.dxferp)[0] = 0x40;
    const std::uint8_t sense[] = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xE0, 0x50};
    std::memcpy(h.sbp, sense, sizeof sense);
    h.sb_len_wr = sizeof sense;
    h.status = 0x02;
    h.driver_status = 0x08;
    return 0;
  };
  AtaPassThroughRequest identify;
  identify.ataFlags = AtaPassThroughRequest::kDataIn | AtaPassThroughRequest::kDriveReady;
  identify.dataTransferLength = 512;
  identify.timeOutValue = 10;
  identify.currentTaskFile = {0, 1, 0, 0, 0, 0xE0, 0xEC, 0};
  Bytes data(512);
  ASSERT_TRUE(rig.backend.AtaPassThrough(sdb, identify, data));
  EXPECT_EQ(identify.currentTaskFile.command, 0x50);  // status register
  EXPECT_EQ(identify.currentTaskFile.features, 0x00);  // error register
  EXPECT_EQ(identify.currentTaskFile.sectorCount, 0x01);
  EXPECT_EQ(data[0], 0x40);

  identify.ataFlags = AtaPassThroughRequest::kDataIn | AtaPassThroughRequest::kDataOut;
  EXPECT_EQ(rig.backend.AtaPassThrough(sdb, identify, data).error, kErrorInvalidParameter);
}

// A namespace past 2^32 sectors: READ CAPACITY(10) says so with FFFFFFFFh, and READ
// CAPACITY(16), which the station asks next, gives the size; on a SCSI disk both travel
// by SG_IO as they stand.
TEST(LinuxBackendTest, ReadCapacity16GivesTheSizeOfANamespacePast32Bits) {
  Rig rig;
  rig.station.Attribute("block/nvme0n1/size", "7814037168");  // 4 TB
  const DeviceHandle nvme = rig.Open(DevicePath::PhysicalDrive(kNvme0n1));
  rig.io.calls.clear();
  Bytes data(64, 0xEE);
  ScsiPassThroughRequest capacity10 = Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8);
  ASSERT_TRUE(rig.backend.ScsiPassThrough(nvme, capacity10, data));
  EXPECT_EQ(capacity10.scsiStatus, 0);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0}));

  struct Case {
    const char* what;
    std::uint32_t allocation;
    std::uint32_t returned;
  };
  const Case cases[] = {{"whole answer", 32, 32}, {"room for more", 64, 32}, {"cut to the allocation", 12, 12}};
  for (const Case& c : cases) {
    std::fill(data.begin(), data.end(), 0xEE);
    Bytes cdb = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    StoreBe32(cdb, 10, c.allocation);
    ScsiPassThroughRequest capacity16 = Cdb(cdb, 1, 64);
    ASSERT_TRUE(rig.backend.ScsiPassThrough(nvme, capacity16, data)) << c.what;
    EXPECT_EQ(capacity16.scsiStatus, 0) << c.what;
    EXPECT_EQ(capacity16.dataTransferLength, c.returned) << c.what;
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 12),
              (Bytes{0x00, 0x00, 0x00, 0x01, 0xD1, 0xC0, 0xBE, 0xAF, 0x00, 0x00, 0x02, 0x00}))
        << c.what;
    EXPECT_EQ(data[c.returned], 0xEE) << c.what;
  }
  EXPECT_EQ(rig.io.Count("ioctl"), 0u);

  // The other service actions of the opcode are no READ CAPACITY: refused as a
  // translating device refuses them, with nothing sent.
  ScsiPassThroughRequest readLong = Cdb({0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, 1, 32);
  ASSERT_TRUE(rig.backend.ScsiPassThrough(nvme, readLong, data));
  EXPECT_EQ(readLong.scsiStatus, 0x02);
  EXPECT_EQ(readLong.senseInfo[2], 0x05);
  EXPECT_EQ(readLong.senseInfo[12], 0x24);
  EXPECT_EQ(readLong.dataTransferLength, 0u);

  const DeviceHandle sdb = rig.Open(DevicePath::PhysicalDrive(kSdb));
  rig.io.onIoctl = [](const fs::path& node, unsigned long request, void* argument) {
    EXPECT_EQ(node.filename(), "sdb");
    EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
    auto& h = *static_cast<sg_io_hdr*>(argument);
    EXPECT_EQ(Bytes(h.cmdp, h.cmdp + h.cmd_len), (Bytes{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}));
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(h.dxfer_len, 32u);
    std::memcpy(h.dxferp, "\x00\x00\x00\x01\xD1\xC0\xBE\xAF\x00\x00\x02\x00", 12);
    return 0;
  };
  ScsiPassThroughRequest onDisk = Cdb({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, 1, 32);
  ASSERT_TRUE(rig.backend.ScsiPassThrough(sdb, onDisk, data));
  EXPECT_EQ(onDisk.scsiStatus, 0);
  EXPECT_EQ(LoadBe(data, 0, 8), 7814037167u);
  EXPECT_EQ(rig.io.Count("ioctl"), 1u);
}

// The kernel translates no SCSI for NVMe namespaces: the backend answers.
TEST(LinuxBackendTest, AnNvmeNamespaceAnswersTheStationsScsiCommandsFromTheNvmeSide) {
  Rig rig;
  const DeviceHandle nvme = rig.Open(DevicePath::PhysicalDrive(kNvme0n1));
  rig.io.calls.clear();

  ScsiPassThroughRequest inquiry = Cdb({0x12, 0, 0, 0, 0x38, 0}, 1, 56);
  Bytes data(1024);
  ASSERT_TRUE(rig.backend.ScsiPassThrough(nvme, inquiry, data));
  EXPECT_EQ(inquiry.dataTransferLength, 56u);
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36), "NVMe    VX5150QE 512GB  V1.0");

  ScsiPassThroughRequest capacity = Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8);
  ASSERT_TRUE(rig.backend.ScsiPassThrough(nvme, capacity, data));
  EXPECT_EQ(LoadBe32(data, 0), 2047u);
  EXPECT_EQ(LoadBe32(data, 4), 512u);

  Bytes pattern(1024);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
  ScsiPassThroughRequest write = Cdb({0x2A, 0x04, 0, 0, 0, 5, 0, 0, 2, 0}, 0, 1024);
  ASSERT_TRUE(rig.backend.ScsiPassThrough(nvme, write, pattern));
  EXPECT_EQ(write.scsiStatus, 0);
  const std::string file = vorlane::test::ReadFileBytes(rig.Node("nvme0n1"));
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), file.begin() + 5 * 512,
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  EXPECT_EQ(rig.io.Count("fdatasync"), 1u);

  Bytes back(1024);
  ScsiPassThroughRequest read = Cdb({0x28, 0x04, 0, 0, 0, 5, 0, 0, 2, 0}, 1, 1024);
  ASSERT_TRUE(rig.backend.ScsiPassThrough(nvme, read, back));
  EXPECT_EQ(back, pattern);
  EXPECT_EQ(rig.io.Count("ioctl"), 0u);

  struct Refused {
    const char* what;
    Bytes cdb;
    std::uint8_t asc;
  };
  const Refused refused[] = {
      {"beyond the last block", {0x28, 0, 0, 0, 0x07, 0xFF, 0, 0, 2, 0}, 0x21},
      {"TEST UNIT READY", {0x00, 0, 0, 0, 0, 0}, 0x20},
      {"vital product data", {0x12, 0x01, 0x80, 0, 0xFF, 0}, 0x24},
  };
  for (const Refused& r : refused) {
    ScsiPassThroughRequest request = Cdb(r.cdb, 1, 1024);
    ASSERT_TRUE(rig.backend.ScsiPassThrough(nvme, request, data)) << r.what;
    EXPECT_EQ(request.scsiStatus, 0x02) << r.what;
    EXPECT_EQ(request.senseInfo[2], 0x05) << r.what;
    EXPECT_EQ(request.senseInfo[12], r.asc) << r.what;
    EXPECT_EQ(request.dataTransferLength, 0u) << r.what;
  }
  ScsiPassThroughRequest readOut = Cdb({0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0}, 0, 1024);
  EXPECT_EQ(rig.backend.ScsiPassThrough(nvme, readOut, back).error, kErrorInvalidParameter);
  EXPECT_EQ(SendAta(rig.backend, nvme, AtaPassThroughRequest::kDataIn, 512, 0xEC).error, kErrorInvalidFunction);
}

// ---------------------------------------------------------------- NVMe

TEST(LinuxBackendTest, ProtocolCommandsGoToTheControllerOrTheNamespaceAndReturnTheCompletion) {
  Rig rig;
  const DeviceHandle nvme = rig.Open(DevicePath::PhysicalDrive(kNvme0n1));
  rig.io.onIoctl = [](const fs::path& node, unsigned long request, void* argument) {
    auto& c = *static_cast<nvme_passthru_cmd*>(argument);
    EXPECT_EQ(node.filename(), "nvme0");
    EXPECT_EQ(request, static_cast<unsigned long>(NVME_IOCTL_ADMIN_CMD));
    EXPECT_EQ(c.opcode, 0xC2);
    EXPECT_EQ(c.nsid, 1u);
    EXPECT_EQ(c.cdw12, 0x1234u);
    EXPECT_EQ(c.data_len, 512u);
    EXPECT_EQ(c.timeout_ms, 30000u);
    reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(c.addr))[0] = 0xAB;
    c.result = 0xABCD;
    return 0x4002;  // DNR, Invalid Field in Command
  };
  StorageProtocolCommand vendor = NvmeCommand(0xC2, true, 0, 512);
  Bytes data(512);
  ASSERT_TRUE(rig.backend.ProtocolCommand(nvme, vendor, data));
  const auto completion = CompletionEntry(0xABCD, 0x4002);
  EXPECT_TRUE(std::equal(completion.begin(), completion.end(), vendor.errorInfo.begin()));
  EXPECT_EQ(vendor.returnStatus, kProtocolStatusError);
  EXPECT_EQ(vendor.errorCode, 0x4002u);
  EXPECT_EQ(data[0], 0xAB);

  rig.io.onIoctl = [](const fs::path& node, unsigned long request, void*) {
    EXPECT_EQ(node.filename(), "nvme0n1");
    EXPECT_EQ(request, static_cast<unsigned long>(NVME_IOCTL_IO_CMD));
    return 0;
  };
  StorageProtocolCommand read = NvmeCommand(0x02, false, 0, 512);
  ASSERT_TRUE(rig.backend.ProtocolCommand(nvme, read, data));
  EXPECT_EQ(read.returnStatus, kProtocolStatusSuccess);

  // Lengths the opcode does not agree with, and disks that are no NVMe, send nothing.
  rig.io.calls.clear();
  StorageProtocolCommand mixed = NvmeCommand(0xC1, true, 0, 512);
  EXPECT_EQ(rig.backend.ProtocolCommand(nvme, mixed, data).error, kErrorInvalidParameter);
  StorageProtocolCommand tooLong = NvmeCommand(0xC2, true, 0, 513);
  EXPECT_EQ(rig.backend.ProtocolCommand(nvme, tooLong, data).error, kErrorInvalidParameter);
  const DeviceHandle usb = rig.Open(DevicePath::PhysicalDrive(kSdb));
  StorageProtocolCommand identify = NvmeCommand(0x06, true, 0, 512);
  EXPECT_EQ(rig.backend.ProtocolCommand(usb, identify, data).error, kErrorInvalidFunction);
  EXPECT_EQ(rig.io.Count("ioctl"), 0u);

  rig.io.onIoctl = [](const fs::path&, unsigned long, void*) { return -EACCES; };
  EXPECT_EQ(rig.backend.ProtocolCommand(nvme, vendor, data).error, kErrorAccessDenied);
}

TEST(LinuxBackendTest, ProtocolQueriesReadIdentifyAndLogPages) {
  Rig rig;
  const DeviceHandle nvme = rig.Open(DevicePath::PhysicalDrive(kNvme1n1));
  nvme_passthru_cmd seen{};
  std::uint16_t answer = 0;
  rig.io.onIoctl = [&](const fs::path& node, unsigned long request, void* argument) {
    EXPECT_EQ(node.filename(), "nvme1");
    EXPECT_EQ(request, static_cast<unsigned long>(NVME_IOCTL_ADMIN_CMD));
    seen = *static_cast<nvme_passthru_cmd*>(argument);
    std::memset(reinterpret_cast<void*>(static_cast<std::uintptr_t>(seen.addr)), 0x5A, seen.data_len);
    return answer;
  };
  struct Case {
    const char* what;
    std::uint32_t property, dataType, value, subValue, length;
    std::uint8_t opcode;
    std::uint32_t nsid, cdw10, cdw11, sent;
  };
  const Case cases[] = {
      {"Identify Controller", 49, 1, 1, 0, 4096, 0x06, 0, 1, 0, 4096},
      {"Identify Namespace 1", 50, 1, 0, 1, 4096, 0x06, 1, 0, 0, 4096},
      {"short Identify", 50, 1, 0, 1, 512, 0x06, 1, 0, 0, 4096},  // the device writes the whole structure
      {"SMART log", 50, 2, 0x02, 0xFFFFFFFF, 512, 0x02, 0xFFFFFFFF, 0x007F0002, 0, 512},
      {"vendor log, odd length", 50, 2, 0xC6, 0, 510, 0x02, 0, 0x007F00C6, 0, 512},
  };
  for (const Case& c : cases) {
    StorageProtocolQuery q;
    q.propertyId = c.property;
    q.dataType = c.dataType;
    q.requestValue = c.value;
    q.requestSubValue = c.subValue;
    q.dataLength = c.length;
    Bytes data(c.length + 8);
    ASSERT_TRUE(rig.backend.ProtocolQuery(nvme, q, data)) << c.what;
    EXPECT_EQ(seen.opcode, c.opcode) << c.what;
    EXPECT_EQ(seen.nsid, c.nsid) << c.what;
    EXPECT_EQ(seen.cdw10, c.cdw10) << c.what;
    EXPECT_EQ(seen.cdw11, c.cdw11) << c.what;
    EXPECT_EQ(seen.data_len, c.sent) << c.what;
    EXPECT_EQ(data[c.length - 1], 0x5A) << c.what;
    EXPECT_EQ(data[c.length], 0x00) << c.what;  // never beyond the asked length
  }

  StorageProtocolQuery q;
  q.dataType = 1;
  q.requestValue = 1;
  q.dataLength = 4096;
  Bytes data(4096);
  answer = 0x0002;
  EXPECT_EQ(rig.backend.ProtocolQuery(nvme, q, data).error, kErrorIoDevice);
  EXPECT_EQ(data[0], 0x00);  // left as it was
  q.dataType = 3;
  EXPECT_EQ(rig.backend.ProtocolQuery(nvme, q, data).error, kErrorNotSupported);
}

TEST(LinuxBackendTest, FirmwareRequestsBecomeIdentifyLogDownloadAndCommit) {
  Rig rig;
  const DeviceHandle nvme = rig.Open(DevicePath::PhysicalDrive(kNvme0n1));
  std::vector<nvme_passthru_cmd> sent;
  std::uint16_t answer = 0;
  rig.io.onIoctl = [&](const fs::path& node, unsigned long, void* argument) {
    EXPECT_EQ(node.filename(), "nvme0");
    auto& c = *static_cast<nvme_passthru_cmd*>(argument);
    sent.push_back(c);
    auto* data = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(c.addr));
    if (c.opcode == 0x06) {
      data[77] = 5;     // MDTS: 128 KiB
      data[256] = 0x04; // OACS: firmware commands
      data[260] = 0x06; // FRMW: 3 slots
    } else if (c.opcode == 0x02) {
      data[0] = 0x11;   // active 1, next reset 1
      std::memcpy(data + 8, "V1.0.3  ", 8);
    }
    return answer;
  };

  StorageFirmwareInfo info;
  ASSERT_TRUE(rig.backend.FirmwareGetInfo(nvme, info));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].opcode, 0x06);
  EXPECT_EQ(sent[0].cdw10, 1u);
  EXPECT_EQ(sent[1].opcode, 0x02);
  EXPECT_EQ(sent[1].cdw10 & 0xFF, 0x03u);
  EXPECT_EQ(sent[1].data_len, 512u);
  EXPECT_TRUE(info.supportsUpgrade);
  EXPECT_EQ(info.slotCount, 3);
  EXPECT_EQ(info.activeSlot, 1);
  EXPECT_EQ(info.pendingActivateSlot, 1);
  EXPECT_EQ(info.imagePayloadMaxSize, 128u * 1024);  // MDTS below the queue's 256 KiB
  EXPECT_EQ(info.slotRevisions.front(), "V1.0.3  ");

  sent.clear();
  Bytes image(3 * 4096);
  StorageFirmwareDownload download;
  download.offset = 8192;
  download.bufferSize = 4096;
  ASSERT_TRUE(rig.backend.FirmwareDownload(nvme, download, image));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].opcode, 0x11);
  EXPECT_EQ(sent[0].cdw10, 1023u);
  EXPECT_EQ(sent[0].cdw11, 2048u);
  EXPECT_EQ(sent[0].addr, reinterpret_cast<std::uintptr_t>(image.data()));
  EXPECT_EQ(sent[0].data_len, 4096u);
  const std::pair<std::uint64_t, std::uint64_t> misfits[] = {{2, 4096}, {0, 3}, {0, 0}, {0, 4 * 4096}};
  for (const auto& [offset, size] : misfits) {
    download.offset = offset;
    download.bufferSize = size;
    EXPECT_EQ(rig.backend.FirmwareDownload(nvme, download, image).error, kErrorInvalidParameter) << offset << "/" << size;
  }
  EXPECT_EQ(sent.size(), 1u);

  StorageFirmwareActivate activate;
  activate.slot = 2;
  const std::pair<std::uint16_t, bool> statuses[] = {{0x0000, true}, {0x010B, true}, {0x0111, true}, {0x0106, false}};
  for (const auto& [status, ok] : statuses) {
    sent.clear();
    answer = status;
    EXPECT_EQ(rig.backend.FirmwareActivate(nvme, activate).ok, ok) << std::hex << status;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode, 0x10);
    EXPECT_EQ(sent[0].cdw10, 0x0Au);  // slot 2, commit action 1
  }
}

TEST(LinuxBackendTest, MiniportBlocksAreCarriedOnTheControllerNode) {
  Rig rig;
  std::vector<std::pair<std::string, unsigned long>> carried;
  rig.io.onIoctl = [&](const fs::path& node, unsigned long request, void* argument) {
    carried.emplace_back(node.filename(), request);
    auto& c = *static_cast<nvme_passthru_cmd*>(argument);
    EXPECT_EQ(c.cdw10, 1u);
    EXPECT_EQ(c.timeout_ms, 30000u);
    if (c.data_len != 0) reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(c.addr))[0] = 0x5A;
    c.result = 3;
    return 0x0002;
  };
  const DeviceHandle port = rig.Open(DevicePath::ScsiPort(1));
  Bytes identify = MiniportBlock(0x06, 2, 0, 4096);
  StoreLe32(identify, 20, 0xFFFFFFFF);
  ASSERT_TRUE(rig.backend.ScsiMiniport(port, identify, 153, static_cast<std::uint32_t>(identify.size())));
  EXPECT_EQ(identify[152], 0x5A);
  EXPECT_EQ(LoadLe32(identify, 20), 0u);
  const auto completion = CompletionEntry(3, 0x0002);
  EXPECT_TRUE(std::equal(completion.begin(), completion.end(), identify.begin() + 116));

  Bytes ioRead = MiniportBlock(0x02, 2, 1, 512);
  ASSERT_TRUE(rig.backend.ScsiMiniport(port, ioRead, 153, static_cast<std::uint32_t>(ioRead.size())));
  const DeviceHandle disk = rig.Open(DevicePath::PhysicalDrive(kNvme0n1));
  Bytes fromDisk = MiniportBlock(0x06, 2, 0, 4096);
  ASSERT_TRUE(rig.backend.ScsiMiniport(disk, fromDisk, 153, static_cast<std::uint32_t>(fromDisk.size())));
  Bytes ioFromDisk = MiniportBlock(0x02, 2, 1, 512);
  ASSERT_TRUE(rig.backend.ScsiMiniport(disk, ioFromDisk, 153, static_cast<std::uint32_t>(ioFromDisk.size())));
  EXPECT_EQ(carried, (std::vector<std::pair<std::string, unsigned long>>{{"nvme1", NVME_IOCTL_ADMIN_CMD},
                                                                          {"nvme1", NVME_IOCTL_IO_CMD},
                                                                          {"nvme0", NVME_IOCTL_ADMIN_CMD},
                                                                          {"nvme0n1", NVME_IOCTL_IO_CMD}}));

  // The maker's control codes have no driver here; a disk without NVMe has no miniport.
  carried.clear();
  Bytes control = MiniportBlock(0, 3, 0, 0, "QrvCtrl ");
  StoreLe32(control, 16, 0xE0001C14);
  EXPECT_EQ(rig.backend.ScsiMiniport(port, control, 153, 153).error, kErrorInvalidFunction);
  const DeviceHandle usb = rig.Open(DevicePath::PhysicalDrive(kSdb));
  Bytes onUsb = MiniportBlock(0x06, 2, 0, 4096);
  EXPECT_EQ(rig.backend.ScsiMiniport(usb, onUsb, 153, static_cast<std::uint32_t>(onUsb.size())).error,
            kErrorInvalidFunction);
  EXPECT_TRUE(carried.empty());
}

}  // namespace
}  // namespace vorlane::platform
