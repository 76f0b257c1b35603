/*
 * Builds a fake station on disk and a recording device I/O layer, so that the Linux backend can be
 * run in tests against known hardware. CapturedStation writes sys, dev and proc trees under one
 * root, joined by relative symlinks as in sysfs, and lets a test change tables or add mounts
 * later. ScriptedDeviceIo logs opens, ioctls, transfers and flushes before acting on them, and
 * hands ioctls to a test's callback instead of the kernel. The helpers at the end build SCSI, ATA,
 * NVMe and miniport requests and send them through a DeviceBackend; WriteRequests collects named
 * ones.
 */
#include "platform/linux/LinuxTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/ByteOrder.h"
#include "platform/linux/NvmeTranslation.h"

namespace vorlane::platform::linux_backend::test {
namespace fs = std::filesystem;
using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;

namespace {

// These paths are relative to sys/ and must not start with a slash: sys_ / path would then drop
// sys_ and point into the real file system.
constexpr std::string_view kNvme0 = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
constexpr std::string_view kNvme1 = "devices/pci0000:00/0000:00:1e.0/0000:3e:00.0/nvme/nvme1";
constexpr std::string_view kSubsys1 = "devices/virtual/nvme-subsystem/nvme-subsys1";
constexpr std::string_view kSata = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
constexpr std::string_view kOptical = "devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";
constexpr std::string_view kXhci = "devices/pci0000:00/0000:00:14.0";
// Has to match the usb2/2-1/2-1.2 row of kUsbDevices under kXhci, because sdb is placed below this
// path while the bridge's own attributes come from the table.
constexpr std::string_view kUsbDevice = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.2";
constexpr std::string_view kVirtio = "devices/pci0000:00/0000:00:02.0/virtio1";

std::string Join(std::string_view a, std::string_view b) { return std::string(a) + "/" + std::string(b); }

// A row becomes six files below dir and a link in bus/pci/devices named after the last part of
// dir, so that part must be unique in the table.
struct PciFunctionData {
  std::string_view dir;  // under sys/
  // Written out as they stand, 0x prefix included. classCode packs class, subclass and programming
  // interface: 0x010802 is 01, 08, 02, an NVMe controller.
  std::string_view vendor, device, classCode, subsystemVendor, subsystem, revision;
};

// What the enumeration lists of the station's PCI side.
constexpr PciFunctionData kPciFunctions[] = {
    {"devices/pci0000:00/0000:00:00.0", "0x8086", "0xa700", "0x060000", "0x8086", "0x7270", "0x01"},
    {"devices/pci0000:00/0000:00:02.0", "0x1af4", "0x1001", "0x010000", "0x1af4", "0x0002", "0x00"},
    {kXhci, "0x8086", "0x7ae0", "0x0c0330", "0x8086", "0x7270", "0x11"},
    {"devices/pci0000:00/0000:00:17.0", "0x8086", "0x7ae2", "0x010601", "0x8086", "0x7270", "0x11"},
    {"devices/pci0000:00/0000:00:1d.0", "0x8086", "0x7ab0", "0x060400", "0x8086", "0x7270", "0x11"},
    {"devices/pci0000:00/0000:00:1e.0", "0x8086", "0x7ab8", "0x060400", "0x8086", "0x7270", "0x11"},
    {"devices/pci0000:00/0000:00:1d.0/0000:3d:00.0", "0x1d5a", "0x5150", "0x010802", "0x1d5a", "0x5150", "0x01"},
    {"devices/pci0000:00/0000:00:1e.0/0000:3e:00.0", "0x1d5a", "0x5150", "0x010802", "0x1d5a", "0x5151", "0x01"},
};

struct UsbDeviceData {
  std::string_view dir;  // under the xHCI controller
  // IDs are hexadecimal without the 0x prefix of the PCI table. deviceClass "09" marks a hub and,
  // except on the root hubs, makes the constructor add an interface entry.
  std::string_view idVendor, idProduct, bcdDevice, deviceClass, maxchild;
  std::string_view manufacturer, product, serial;  // empty: the device has no such string
};

// The USB side, two buses of one xHCI controller:
//   usb1  port 1 a keyboard; port 3 a hub (2109:2817) with a flash drive on its port 2
//   usb2  port 1 a tester hub (05E3:0612) with the USB bridge of sdb on port 2 and another
//         hub (05E3:0626, no tester hub) on port 4; port 3 a hub (2109:0817) with a
//         network adapter on port 1
constexpr UsbDeviceData kUsbDevices[] = {
    {"usb1", "1d6b", "0002", "0606", "09", "4", "Linux xhci-hcd", "xHCI Host Controller", "0000:00:14.0"},
    {"usb1/1-1", "046d", "c31c", "6400", "00", "0", "Logitech", "USB Keyboard", ""},
    {"usb1/1-3", "2109", "2817", "0473", "09", "4", "VIA Labs, Inc.", "USB2.0 Hub", ""},
    {"usb1/1-3/1-3.2", "0781", "5567", "0100", "00", "0", "SanDisk", "Cruzer Blade", "AA00000000000123"},
    {"usb2", "1d6b", "0003", "0606", "09", "4", "Linux xhci-hcd", "xHCI Host Controller", "0000:00:14.0"},
    {"usb2/2-1", "05e3", "0612", "9301", "09", "4", "GenesysLogic", "USB3.1 Hub", ""},
    {"usb2/2-1/2-1.2", "abcd", "1234", "0204", "00", "0", "Bridge", "Tech", "DD564198838C5"},
    {"usb2/2-1/2-1.4", "05e3", "0626", "9301", "09", "4", "", "USB3.1 Hub", ""},
    {"usb2/2-3", "2109", "0817", "0473", "09", "2", "VIA Labs, Inc.", "USB3.0 Hub", ""},
    {"usb2/2-3/2-3.1", "0bda", "8153", "3100", "00", "0", "Realtek", "USB 10/100/1000 LAN", "000001"},
};

}  // namespace

// sys_, dev_ and proc_ are built from root_, so root_ has to be declared before them in the class.
CapturedStation::CapturedStation() : sys_(root_ / "sys"), dev_(root_ / "dev"), proc_(root_ / "proc") {
  fs::create_directories(sys_ / "block");
  fs::create_directories(sys_ / "class" / "nvme");
  fs::create_directories(dev_);
  fs::create_directories(proc_ / "self");

  // nvme0: a controller and its namespace, as without multipath.
  Attribute(Join(kNvme0, "dev"), "240:0");
  Attribute(Join(kNvme0, "model"), "VX5150QE 512GB");
  Attribute(Join(kNvme0, "serial"), "QE512A0001");
  Attribute(Join(kNvme0, "firmware_rev"), "V1.0.3");
  const std::string ns0 = Join(kNvme0, "nvme0n1");
  Attribute(Join(ns0, "dev"), "259:0");
  // sysfs counts size in 512-byte sectors whatever the logical block size: 2048 * 512 is 1 MiB,
  // the length given to dev/nvme0n1 below.
  Attribute(Join(ns0, "size"), "2048");
  Attribute(Join(ns0, "removable"), "0");
  Attribute(Join(ns0, "nsid"), "1");
  Attribute(Join(ns0, "queue/logical_block_size"), "512");
  Attribute(Join(ns0, "queue/max_hw_sectors_kb"), "256");
  // A relative target is resolved from the folder holding the link: two steps up from nvme0n1 is
  // nvme/, then down into nvme0.
  Link(Join(ns0, "device"), "../../nvme0");
  Link("block/nvme0n1", "../" + ns0);
  Link("class/nvme/nvme0", "../../" + std::string(kNvme0));

  // nvme1: the namespace hangs under its NVMe subsystem (native multipath); the path
  // device under the controller is hidden.
  Attribute(Join(kNvme1, "dev"), "240:1");
  Attribute(Join(kNvme1, "model"), "VX5150QE 1TB");
  Attribute(Join(kNvme1, "serial"), "QE1TB00002");
  Attribute(Join(kNvme1, "firmware_rev"), "V1.0.4");
  Link(Join(kSubsys1, "nvme1"), "../../../pci0000:00/0000:00:1e.0/0000:3e:00.0/nvme/nvme1");
  const std::string head = Join(kSubsys1, "nvme1n1");
  Attribute(Join(head, "dev"), "259:1");
  // 4096 sectors of 512 bytes are 2 MiB, or 512 logical blocks of 4096 bytes. Taking size for
  // logical blocks would give 16 MiB.
  Attribute(Join(head, "size"), "4096");
  Attribute(Join(head, "removable"), "0");
  Attribute(Join(head, "nsid"), "1");
  Attribute(Join(head, "queue/logical_block_size"), "4096");
  // Leads to the subsystem, not to a controller as for nvme0n1, so model, serial and firmware are
  // reached one step further on, through the nvme1 link above.
  Link(Join(head, "device"), "../../nvme-subsys1");
  Link("block/nvme1n1", "../" + head);
  const std::string path1 = Join(kNvme1, "nvme1c1n1");
  Attribute(Join(path1, "dev"), "259:2");
  // The path device is linked in block/ like a disk but has no size and no node in dev/; a listing
  // that ignored this attribute would count the namespace twice.
  Attribute(Join(path1, "hidden"), "1");
  Link(Join(path1, "device"), "../../nvme1");
  Link("block/nvme1c1n1", "../" + path1);
  Link("class/nvme/nvme1", "../../" + std::string(kNvme1));

  // sda: SATA, with a partition that belongs to a device-mapper device.
  Attribute(Join(kSata, "vendor"), "ATA     ");
  Attribute(Join(kSata, "model"), "BOOT SSD 1TB    ");
  Attribute(Join(kSata, "rev"), "1B6Q");
  Attribute(Join(kSata, "type"), "0");
  // Four header bytes, then 0x14 = 20 bytes of serial (6 spaces, 14 characters), 24 in all. The
  // length is passed because the data starts with a zero byte, which would otherwise end the
  // string at once. Attribute is not used, as it would add a newline to binary data.
  WriteFileBytes(sys_ / kSata / "vpd_pg80", std::string("\x00\x80\x00\x14      S6PNNS0T123456", 24));
  const std::string sda = Join(kSata, "block/sda");
  Attribute(Join(sda, "dev"), "8:0");
  Attribute(Join(sda, "size"), "1000215216");
  Attribute(Join(sda, "removable"), "0");
  fs::create_directories(sys_ / sda / "holders");
  Link(Join(sda, "device"), "../../../0:0:0:0");
  Attribute(Join(sda, "sda1/partition"), "1");
  Attribute(Join(sda, "sda1/dev"), "8:1");
  Attribute(Join(sda, "sda2/partition"), "2");
  Attribute(Join(sda, "sda2/dev"), "8:2");
  // Ten steps up from sda2/holders is devices/. The target is not created, so listing holders
  // shows dm-0 but following the link fails.
  Link(Join(sda, "sda2/holders/dm-0"), "../../../../../../../../../../virtual/block/dm-0");
  Link("block/sda", "../" + sda);

  // sr0: an optical drive on the same controller.
  Attribute(Join(kOptical, "type"), "5");
  const std::string sr0 = Join(kOptical, "block/sr0");
  Attribute(Join(sr0, "dev"), "11:0");
  Link(Join(sr0, "device"), "../../../1:0:0:0");
  Link("block/sr0", "../" + sr0);

  // PCI functions, and the file of a PCI rescan.
  for (const PciFunctionData& f : kPciFunctions) {
    Attribute(Join(f.dir, "vendor"), f.vendor);
    Attribute(Join(f.dir, "device"), f.device);
    Attribute(Join(f.dir, "class"), f.classCode);
    Attribute(Join(f.dir, "subsystem_vendor"), f.subsystemVendor);
    Attribute(Join(f.dir, "subsystem_device"), f.subsystem);
    Attribute(Join(f.dir, "revision"), f.revision);
    // For a function behind a bridge this is the last part alone, such as 0000:3d:00.0, so the
    // listing is flat although the tree is nested.
    const std::string address = fs::path(f.dir).filename();
    Link(Join("bus/pci/devices", address), "../../../" + std::string(f.dir));
  }
  WriteFileBytes(sys_ / "bus/pci/rescan", "");

  // The USB tree; sdb is a USB disk behind the bridge on the tester hub.
  for (const UsbDeviceData& d : kUsbDevices) {
    const std::string dir = Join(kXhci, d.dir);
    Attribute(Join(dir, "idVendor"), d.idVendor);
    Attribute(Join(dir, "idProduct"), d.idProduct);
    Attribute(Join(dir, "bcdDevice"), d.bcdDevice);
    Attribute(Join(dir, "bDeviceClass"), d.deviceClass);
    Attribute(Join(dir, "maxchild"), d.maxchild);
    // An empty string leaves the file out; passed to Attribute it would leave a file holding one
    // newline, a different case for a reader.
    if (!d.manufacturer.empty()) Attribute(Join(dir, "manufacturer"), d.manufacturer);
    if (!d.product.empty()) Attribute(Join(dir, "product"), d.product);
    if (!d.serial.empty()) Attribute(Join(dir, "serial"), d.serial);
    const std::string name = fs::path(d.dir).filename();
    Link(Join("bus/usb/devices", name), "../../../" + dir);
    // rfind at position 0 tests for a prefix, which leaves out usb1 and usb2. Hub 2-1 gets
    // 2-1:1.0, so a walk over bus/usb/devices also meets names that are not devices.
    if (d.deviceClass == "09" && name.rfind("usb", 0) != 0) {  // a hub's interface is listed beside it
      Attribute(Join(dir, name + ":1.0/bInterfaceClass"), "09");
      Link(Join("bus/usb/devices", name + ":1.0"), "../../../" + Join(dir, name + ":1.0"));
    }
  }
  const std::string usbDisk = Join(kUsbDevice, "2-1.2:1.0/host6/target6:0:0/6:0:0:0");
  Attribute(Join(usbDisk, "vendor"), "BRIDGE  ");
  Attribute(Join(usbDisk, "model"), "Tech            ");
  Attribute(Join(usbDisk, "rev"), "0204");
  Attribute(Join(usbDisk, "type"), "0");
  const std::string sdb = Join(usbDisk, "block/sdb");
  Attribute(Join(sdb, "dev"), "8:16");
  Attribute(Join(sdb, "size"), "1000215216");
  Attribute(Join(sdb, "removable"), "0");
  Link(Join(sdb, "device"), "../../../6:0:0:0");
  Link("block/sdb", "../" + sdb);

  // vda: virtio, as on the machine the tests run on.
  Attribute(Join(kVirtio, "vendor"), "0x1af4");
  const std::string vda = Join(kVirtio, "block/vda");
  Attribute(Join(vda, "dev"), "254:0");
  Attribute(Join(vda, "size"), "536870912");
  Attribute(Join(vda, "removable"), "0");
  // The serial of a virtio disk sits on the block device itself, not behind the device link as for
  // nvme0n1.
  Attribute(Join(vda, "serial"), "13311148898100548");
  Link(Join(vda, "device"), "../../../virtio1");
  Link("block/vda", "../" + vda);

  // loop0: no device behind it.
  Attribute("devices/virtual/block/loop0/dev", "7:0");
  Link("block/loop0", "../devices/virtual/block/loop0");

  // An empty holders folder means nothing is stacked on the device. sda has its folder already,
  // and sda2 got one with an entry from its link.
  for (const std::string& node : {ns0, head, sda + "/sda1", sdb, vda}) fs::create_directories(sys_ / node / "holders");
  // Plain empty files stand for these nodes, so a read from them returns 0 bytes; only nvme0n1
  // below gets contents.
  for (const char* node : {"nvme0", "nvme1", "nvme1n1", "sda", "sda1", "sda2", "sdb", "vda"}) WriteFileBytes(dev_ / node, "");
  WriteFileBytes(dev_ / "nvme0n1", std::string(2048 * 512, '\0'));

  // Mount 28 is the root file system on 254:0, the number of vda, which makes vda the system disk.
  // Mount() hangs its entries under this id.
  SetTable("self/mountinfo",
           "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
           "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n");
  SetTable("self/mounts", "proc /proc proc rw,relatime 0 0\n/dev/vda / ext4 rw,relatime,discard 0 0\n");
  SetTable("swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
  fs::create_directories(proc_ / "1");
  // These numbers have to agree with vda's dev attribute and the root entry of mountinfo; change
  // them together.
  systemFiles = {{"/", "254:0"}, {"the program", "254:0"}, {"the station folder", "254:0"}};
}

void CapturedStation::SetTable(std::string_view name, std::string_view text) { WriteFileBytes(proc_ / name, text); }

// Removing a table that is not there is no error: fs::remove just returns false.
void CapturedStation::RemoveTable(std::string_view name) { fs::remove(proc_ / name); }

// Appends one mount to both tables, reading both before writing either. Mount("8:1", "/dev/sda1",
// "/mnt/a") adds "90 28 8:1 / /mnt/a rw,relatime shared:5 - ext4 /dev/sda1 rw" to mountinfo. The
// id stays 90 for repeated calls. Strings go in unescaped, so a space in mountPoint has to be
// passed as \040, the way the kernel writes it.
void CapturedStation::Mount(std::string_view devNumber, std::string_view source, std::string_view mountPoint) {
  // shared:5 is an optional field that the constructor's entries lack, so a parser has to look for
  // the lone dash instead of counting fields.
  const std::string info = ReadFileBytes(proc_ / "self/mountinfo") + "90 28 " + std::string(devNumber) + " / " +
                           std::string(mountPoint) + " rw,relatime shared:5 - ext4 " + std::string(source) + " rw\n";
  const std::string plain = ReadFileBytes(proc_ / "self/mounts") + std::string(source) + " " + std::string(mountPoint) +
                            " ext4 rw,relatime 0 0\n";
  SetTable("self/mountinfo", info);
  SetTable("self/mounts", plain);
}

// The added newline is how sysfs ends its text attributes, so readers are tested against it.
void CapturedStation::Attribute(std::string_view relative, std::string_view value) {
  const fs::path file = sys_ / relative;
  fs::create_directories(file.parent_path());
  WriteFileBytes(file, std::string(value) + "\n");
}

// The target is stored as text and need not exist. A link name that is already taken throws.
void CapturedStation::Link(std::string_view relative, std::string_view target) {
  const fs::path link = sys_ / relative;
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(target, link);
}

// ---------------------------------------------------------------- ScriptedDeviceIo

std::size_t ScriptedDeviceIo::Count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
}

// Counts attempts, refused ones included, since calls are logged before they are judged. An ioctl
// counts whatever its request. O_ACCMODE masks out the other flags, so O_RDONLY | O_DIRECT does
// not count and O_RDWR does.
std::size_t ScriptedDeviceIo::StateChangingCalls() const {
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.name == "ioctl" || c.name == "pwrite" || c.name == "fdatasync" ||
           (c.name == "open" && (c.flags & O_ACCMODE) != O_RDONLY);
  }));
}

// Returns a descriptor or a negative errno. The log keeps the flags as asked for, O_DIRECT
// included. In ThisMachine mode an open for writing is refused before onOpen is asked.
int ScriptedDeviceIo::Open(const fs::path& path, int flags) {
  calls.push_back({"open", path, flags, 0});
  if (mode_ == Mode::ThisMachine && (flags & O_ACCMODE) != O_RDONLY) return -EACCES;
  // Only a negative result is used, as the refusal; any other value lets the real open go ahead
  // and is dropped.
  if (onOpen)
    if (const int refused = onOpen(path, flags); refused < 0) return refused;
  // The captured tree's nodes are plain files, which may sit on a file system without
  // O_DIRECT; the flag is kept and its rules are enforced on the transfers instead.
  int fd = ::open(path.c_str(), (flags & ~O_DIRECT) | O_CLOEXEC);
  if (fd < 0 && mode_ == Mode::ThisMachine && (flags & O_EXCL) == 0 && (errno == EPERM || errno == EACCES))
    fd = ::memfd_create("stand-in", MFD_CLOEXEC);
  if (fd < 0) return -errno;
  paths_[fd] = path;
  if ((flags & O_DIRECT) != 0) direct_.insert(fd);
  return fd;
}

// The kernel reuses descriptor numbers, so both entries must go; otherwise a later open without
// O_DIRECT could inherit the transfer rules of this one.
void ScriptedDeviceIo::Close(int fd) {
  paths_.erase(fd);
  direct_.erase(fd);
  ::close(fd);
}

// Not logged. For a station node or a memory file this reports a regular file, not a block device.
int ScriptedDeviceIo::Fstat(int fd, struct stat& out) { return ::fstat(fd, &out) < 0 ? -errno : 0; }

// Does not reach the kernel. Without a callback the answer is -ENOTTY, the usual error for an
// ioctl a device does not know.
int ScriptedDeviceIo::Ioctl(int fd, unsigned long request, void* argument) {
  calls.push_back({"ioctl", paths_[fd], 0, request});
  return onIoctl ? onIoctl(paths_[fd], request, argument) : -ENOTTY;
}

// Applies the O_DIRECT rules that Open took away from the kernel: address, size and offset must
// all be multiples. With directBlockSize at 4096, a 512-byte read at offset 0 is a misfit. Both
// divisors must be nonzero.
bool ScriptedDeviceIo::DirectMisfit(int fd, const void* buffer, std::size_t size, off_t offset) const {
  if (direct_.count(fd) == 0) return false;
  return reinterpret_cast<std::uintptr_t>(buffer) % directAlignment != 0 || size % directBlockSize != 0 ||
         static_cast<std::uint64_t>(offset) % directBlockSize != 0;
}

// Returns the byte count, which may be short or 0 at the end of the file, or a negative errno.
long ScriptedDeviceIo::Pread(int fd, std::span<std::uint8_t> buffer, off_t offset) {
  calls.push_back({"pread", paths_[fd], 0, 0});
  calls.back().size = buffer.size();
  calls.back().offset = offset;
  if (mode_ == Mode::ThisMachine) return -EPERM;
  if (DirectMisfit(fd, buffer.data(), buffer.size(), offset)) return -EINVAL;
  const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
  return n < 0 ? -errno : n;
}

// On a station node a write past the end makes the plain file grow, which a block device would not
// do.
long ScriptedDeviceIo::Pwrite(int fd, std::span<const std::uint8_t> buffer, off_t offset) {
  calls.push_back({"pwrite", paths_[fd], 0, 0});
  calls.back().size = buffer.size();
  calls.back().offset = offset;
  if (mode_ == Mode::ThisMachine) return -EPERM;
  if (DirectMisfit(fd, buffer.data(), buffer.size(), offset)) return -EINVAL;
  const ssize_t n = ::pwrite(fd, buffer.data(), buffer.size(), offset);
  return n < 0 ? -errno : n;
}

int ScriptedDeviceIo::Fdatasync(int fd) {
  calls.push_back({"fdatasync", paths_[fd], 0, 0});
  if (mode_ == Mode::ThisMachine) return -EPERM;
  return ::fdatasync(fd) < 0 ? -errno : 0;
}

// ---------------------------------------------------------------- requests

ScsiPassThroughRequest Cdb(Bytes cdb, std::uint8_t dataIn, std::uint32_t length) {
  ScsiPassThroughRequest r;
  r.cdbLength = static_cast<std::uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
  r.dataIn = dataIn;
  r.dataTransferLength = length;
  r.senseInfoLength = 32;
  r.timeOutValue = 65536;
  return r;
}

StorageProtocolCommand NvmeCommand(std::uint8_t opcode, bool admin, std::uint32_t toDevice, std::uint32_t fromDevice) {
  StorageProtocolCommand c;
  c.command[0] = opcode;
  // Command dword n starts at byte 4 * n, so 48 is dword 12. Little-endian storage puts 0x1234
  // there as 34 12 00 00.
  StoreLe32(c.command, 4, 1);        // NSID
  StoreLe32(c.command, 48, 0x1234);  // CDW12
  c.commandSpecific = admin ? kProtocolSpecificAdminCommand : kProtocolSpecificIoCommand;
  c.dataToDeviceTransferLength = toDevice;
  c.dataFromDeviceTransferLength = fromDevice;
  c.timeOutValue = 30;
  return c;
}

// Builds a block of 153 + length bytes, the sizes SendMiniport relies on. signature must have 8
// readable bytes, as memcpy copies that many without looking for an end.
Bytes MiniportBlock(std::uint8_t opcode, std::uint32_t direction, std::uint32_t queue, std::uint32_t length,
                    const char* signature) {
  Bytes b(153 + length);
  StoreLe32(b, 0, 28);
  std::memcpy(&b[4], signature, 8);
  StoreLe32(b, 12, 30);
  StoreLe32(b, 16, kMiniportNvmeControlCode);
  b[52] = opcode;
  // The NVMe command starts at byte 52 with its opcode, so dword 10 is at 52 + 40 = 92.
  StoreLe32(b, 92, 1);  // CDW10
  StoreLe32(b, 132, direction);
  StoreLe32(b, 136, queue);
  StoreLe32(b, 140, length);
  return b;
}

IoStatus SendScsi(DeviceBackend& b, DeviceHandle h, Bytes cdb, std::uint8_t dataIn, std::uint32_t length) {
  ScsiPassThroughRequest r = Cdb(std::move(cdb), dataIn, length);
  Bytes data(length);
  return b.ScsiPassThrough(h, r, data);
}

IoStatus SendAta(DeviceBackend& b, DeviceHandle h, std::uint16_t flags, std::uint32_t length, std::uint8_t command) {
  AtaPassThroughRequest r;
  r.ataFlags = flags;
  r.dataTransferLength = length;
  // Only the seventh byte, the command, varies; the other registers are the same for each ATA
  // request sent here.
  r.currentTaskFile = {0x02, 1, 0, 0, 0, 0xE0, command, 0};
  Bytes data(length);
  return b.AtaPassThrough(h, r, data);
}

IoStatus SendNvme(DeviceBackend& b, DeviceHandle h, std::uint8_t opcode, bool admin, std::uint32_t toDevice,
                  std::uint32_t fromDevice) {
  StorageProtocolCommand c = NvmeCommand(opcode, admin, toDevice, fromDevice);
  // One buffer serves both directions, so it takes the larger length; with both 0 it is empty.
  Bytes data(std::max(toDevice, fromDevice));
  return b.ProtocolCommand(h, c, data);
}

IoStatus SendMiniport(DeviceBackend& b, DeviceHandle h, std::uint8_t opcode, std::uint32_t direction, std::uint32_t length) {
  Bytes block = MiniportBlock(opcode, direction, 0, length);
  // Direction 1 adds the data to the first length, 2 to the second, and 0 to neither. For
  // direction 1 and 512 bytes that gives 665 and 153.
  return b.ScsiMiniport(h, block, direction == 1 ? 153 + length : 153, direction == 2 ? 153 + length : 153);
}

// The list is built on the first call and lives until the program ends, so the reference can be
// kept. Entries build their own buffers on each run and can be sent repeatedly.
const std::vector<NamedRequest>& WriteRequests() {
  using R = AtaPassThroughRequest;
  using B = DeviceBackend;
  // Some entries look harmless in one respect: INQUIRY is a reading opcode sent with data out, and
  // vendor opcode 0xC2 only returns data. Lengths agree with the command bytes, as in WRITE
  // BUFFER, where 00 04 00 is 1024.
  static const std::vector<NamedRequest> requests = {
      {"SCSI WRITE(10)", [](B& b, DeviceHandle h) { return SendScsi(b, h, {0x2A, 0x04, 0, 0, 0, 0, 0, 0, 1, 0}, 0, 512); }},
      {"SCSI INQUIRY sent with data out", [](B& b, DeviceHandle h) { return SendScsi(b, h, {0x12, 0, 0, 0, 56, 0}, 0, 56); }},
      {"SCSI WRITE BUFFER", [](B& b, DeviceHandle h) { return SendScsi(b, h, {0x3B, 0xFF, 0, 0, 0, 0, 0, 0x04, 0, 0}, 0, 1024); }},
      {"SCSI FORMAT UNIT", [](B& b, DeviceHandle h) { return SendScsi(b, h, {0x04, 0, 0, 0, 0, 0}, 1, 0); }},
      {"SCSI vendor opcode", [](B& b, DeviceHandle h) { return SendScsi(b, h, {0xC0, 0, 0, 0, 0, 0}, 1, 0); }},
      {"ATA WRITE SECTORS", [](B& b, DeviceHandle h) { return SendAta(b, h, R::kDataOut | R::kDriveReady, 512, 0x30); }},
      {"ATA SET FEATURES", [](B& b, DeviceHandle h) { return SendAta(b, h, R::kDriveReady, 0, 0xEF); }},
      {"ATA SECURITY ERASE UNIT", [](B& b, DeviceHandle h) { return SendAta(b, h, R::kDataOut, 512, 0xF4); }},
      {"NVMe Format NVM", [](B& b, DeviceHandle h) { return SendNvme(b, h, 0x80, true, 0, 0); }},
      {"NVMe Sanitize", [](B& b, DeviceHandle h) { return SendNvme(b, h, 0x84, true, 0, 0); }},
      {"NVMe Namespace Management", [](B& b, DeviceHandle h) { return SendNvme(b, h, 0x0D, true, 4096, 0); }},
      {"NVMe vendor admin, data out", [](B& b, DeviceHandle h) { return SendNvme(b, h, 0xC1, true, 512, 0); }},
      {"NVMe vendor admin, data in", [](B& b, DeviceHandle h) { return SendNvme(b, h, 0xC2, true, 0, 512); }},
      {"NVMe I/O Write", [](B& b, DeviceHandle h) { return SendNvme(b, h, 0x01, false, 512, 0); }},
      {"NVMe I/O Write Zeroes", [](B& b, DeviceHandle h) { return SendNvme(b, h, 0x08, false, 0, 0); }},
      {"Firmware Image Download",
       [](B& b, DeviceHandle h) {
         StorageFirmwareDownload d;
         d.bufferSize = 4096;
         const Bytes image(4096);
         return b.FirmwareDownload(h, d, image);
       }},
      {"Firmware Commit", [](B& b, DeviceHandle h) { return b.FirmwareActivate(h, StorageFirmwareActivate{}); }},
      {"miniport Format NVM", [](B& b, DeviceHandle h) { return SendMiniport(b, h, 0x80, 0, 0); }},
      {"miniport vendor write", [](B& b, DeviceHandle h) { return SendMiniport(b, h, 0xC1, 1, 512); }},
  };
  return requests;
}

}  // namespace vorlane::platform::linux_backend::test
