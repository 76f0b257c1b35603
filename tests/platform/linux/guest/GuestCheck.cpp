// The Linux backend against a real kernel: run inside the QEMU guest that
// run-guest.sh boots, with emulated NVMe drives (see run-guest.sh for the layout):
//   A   one controller, one namespace of 512-byte blocks
//   B   one controller, namespace 1 of 512-byte blocks and namespace 2 of 4096
//   S   an NVM subsystem of two controllers: namespace 1 shared by both, namespace 2
//       attached to the second controller alone
// Each check prints "CHECK <name>: ok" or "CHECK <name>: FAIL <why>"; the last line is
// "VORLANE-GUEST-RESULT: PASS <n> checks" or "VORLANE-GUEST-RESULT: FAIL <k> of <n>",
// which the host turns into the test's result. It changes the guest's disks freely: they
// are image files of this run.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/ByteOrder.h"
#include "platform/linux/LinuxDeviceBackend.h"
#include "platform/linux/LinuxDiskPartitioner.h"
#include "platform/linux/SysfsTopology.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlane::platform;
using Bytes = std::vector<std::uint8_t>;

// The counts behind the result line. Check alone changes them, so a condition tested without Check
// does not reach the host's verdict.
int g_checks = 0, g_failed = 0;

// The attribute lets the compiler check the arguments from the fourth on against the format in the
// third. The arguments are evaluated even when the check passes, so they must be valid then too.
__attribute__((format(printf, 3, 4))) void Check(const std::string& name, bool ok, const char* format, ...) {
  ++g_checks;
  if (ok) {
    std::printf("CHECK %s: ok\n", name.c_str());
  } else {
    ++g_failed;
    // A longer reason is cut at 1023 characters; vsnprintf keeps the last byte for the terminator.
    char why[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, sizeof why, format, args);
    va_end(args);
    std::printf("CHECK %s: FAIL %s\n", name.c_str(), why);
  }
  // Flushed on each check so that the lines already earned are out if the guest dies, and stay in
  // order with the output of the commands that Run starts.
  std::fflush(stdout);
}

// For checks that have no detail to give; a failure prints "-" as its reason.
void Check(const std::string& name, bool ok) { Check(name, ok, "%s", "-"); }

// Gives an empty string when the file is missing or empty, which callers use: a disk without a
// "hidden" attribute is kept. NVMe pads serial and model texts with spaces, so the end is trimmed
// before they are compared.
std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
  return line;
}

// Returns the command's exit code, or -1 when it did not exit normally or could not be started.
// The flush before it keeps the echoed command ahead of the child's output, and 2>&1 puts error
// text into the same log.
int Run(const std::string& command) {
  std::printf("$ %s\n", command.c_str());
  std::fflush(stdout);
  const int status = std::system((command + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------- the guest's drives

struct Namespace {
  std::string disk;        // "nvme0n1"
  std::string controller;  // a controller with a path to it, by sysfs
  std::string serial;      // of that controller
  std::uint32_t nsid = 0;
  // The position in the sorted disk list, so it shifts when a disk before it goes or comes back;
  // serial and nsid do not.
  std::uint32_t drive = 0;  // PhysicalDrive number
  std::uint32_t blockSize = 512;
  // Sysfs counts in units of 512 bytes whatever blockSize says: 16384 here is 8 MiB, which is 2048
  // blocks of 4096 bytes.
  std::uint64_t sectors = 0;
};

// The whole disks as sysfs lists them, found here without the backend's code: block
// entries with a device link that are no hidden multipath paths, in natural order.
std::vector<Namespace> NamespacesFromSysfs() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/sys/block")) {
    const std::string name = entry.path().filename();
    // Virtual disks such as loop and ram devices have no device link and take no drive number.
    if (!fs::exists(entry.path() / "device")) continue;
    // With multipath the kernel lists each controller's path as a hidden disk beside the visible
    // one; counting both would give one namespace two numbers.
    if (ReadLine(entry.path() / "hidden") == "1") continue;
    names.push_back(name);
  }
  // The directory is read in no fixed order. The index in this sorted list becomes the drive
  // number that Open uses, so it has to match the backend's numbering.
  std::sort(names.begin(), names.end(), linux_backend::NaturalLess);
  std::vector<Namespace> out;
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    Namespace ns;
    ns.disk = names[i];
    ns.drive = i;
    // std::stoul throws on empty text, so each disk kept above must have these attributes.
    ns.nsid = static_cast<std::uint32_t>(std::stoul(ReadLine(fs::path("/sys/block") / names[i] / "nsid")));
    ns.blockSize = static_cast<std::uint32_t>(std::stoul(ReadLine(fs::path("/sys/block") / names[i] / "queue/logical_block_size")));
    ns.sectors = std::stoull(ReadLine(fs::path("/sys/block") / names[i] / "size"));
    // The device link leads to the controller's directory, or with multipath to the subsystem's,
    // which names no single controller.
    const fs::path parent = fs::canonical(fs::path("/sys/block") / names[i] / "device");
    if (parent.filename().string().rfind("nvme-subsys", 0) == 0) {
      // A path device "nvme<S>c<C>n<N>" under each controller that reaches it.
      const std::string head = names[i].substr(0, names[i].rfind('n'));
      // Cut at the last 'n', as the name also begins with one: "nvme2n1" gives the head "nvme2"
      // and the tail "n1".
      const std::string tail = names[i].substr(names[i].rfind('n'));
      std::vector<std::string> controllers;
      for (const auto& c : fs::directory_iterator("/sys/class/nvme")) controllers.push_back(c.path().filename());
      // Sorted so that a namespace shared by several controllers gets the same one on each call:
      // the first in this order with a path to it.
      std::sort(controllers.begin(), controllers.end(), linux_backend::NaturalLess);
      for (const std::string& c : controllers)
        for (const auto& p : fs::directory_iterator("/sys/class/nvme/" + c)) {
          const std::string n = p.path().filename();
          // For "nvme2n1" this matches "nvme2c3n1". The 'n' kept in the tail stops "n1" from
          // matching a path that ends in "n11". A namespace attached to the second controller
          // alone has its path only there, so that controller is the one found.
          if (n.rfind(head + "c", 0) == 0 && n.size() > tail.size() && n.substr(n.size() - tail.size()) == tail &&
              ns.controller.empty())
            ns.controller = c;
        }
    } else {
      ns.controller = parent.filename();
    }
    ns.serial = ReadLine(fs::path("/sys/class/nvme") / ns.controller / "serial");
    out.push_back(ns);
  }
  return out;
}

// Matches by serial and namespace id, which survive renumbering. The pointer leads into the vector
// passed in and is good only while that vector lives unchanged; nullptr means no match.
const Namespace* Find(const std::vector<Namespace>& all, const std::string& serial, std::uint32_t nsid) {
  for (const Namespace& ns : all)
    if (ns.serial == serial && ns.nsid == nsid) return &ns;
  return nullptr;
}

// ---------------------------------------------------------------- raw kernel access

// The command as the kernel's own ioctl answers it: the status, or -errno.
int RawAdmin(const std::string& controller, std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
             Bytes& data) {
  const int fd = ::open(("/dev/" + controller).c_str(), O_RDONLY);
  if (fd < 0) return -errno;
  nvme_admin_cmd c{};
  c.opcode = opcode;
  c.nsid = nsid;
  c.cdw10 = cdw10;
  // The kernel fills this buffer during the ioctl, and data_len is its size, so the caller must
  // size data to the wanted answer beforehand.
  c.addr = reinterpret_cast<std::uintptr_t>(data.data());
  c.data_len = static_cast<std::uint32_t>(data.size());
  const int result = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &c);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  // A positive result is the NVMe status from the drive, 0 is success and a negative one is the
  // system's error.
  return result < 0 ? -error : result;
}

// O_DIRECT needs a buffer aligned to the device's blocks, which a std::vector does not promise.
// This owns such a buffer and frees it.
struct AlignedBytes {
  // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 512
  // becomes 4096 and 4097 becomes 8192. The size field keeps the length asked for.
  explicit AlignedBytes(std::size_t n) : size(n), data(static_cast<std::uint8_t*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))) {}
  ~AlignedBytes() { std::free(data); }
  // A copy would free the same memory twice.
  AlignedBytes(const AlignedBytes&) = delete;
  AlignedBytes& operator=(const AlignedBytes&) = delete;
  Bytes Copy() const { return Bytes(data, data + size); }
  std::size_t size;
  std::uint8_t* data;
};

// Reads or writes the disk's bytes past the page cache.
bool RawDirect(const std::string& disk, bool write, std::uint64_t offset, Bytes& bytes) {
  // O_DIRECT makes this an independent witness of what is on the medium. Offset and length must be
  // multiples of the disk's logical block, so on a 4096-byte namespace a single 512-byte sector
  // cannot be moved this way.
  const int fd = ::open(("/dev/" + disk).c_str(), (write ? O_RDWR : O_RDONLY) | O_DIRECT);
  if (fd < 0) return false;
  AlignedBytes buffer(bytes.size());
  if (write) std::copy(bytes.begin(), bytes.end(), buffer.data);
  const ssize_t n = write ? ::pwrite(fd, buffer.data, bytes.size(), static_cast<off_t>(offset))
                          : ::pread(fd, buffer.data, bytes.size(), static_cast<off_t>(offset));
  if (!write) bytes = buffer.Copy();
  ::close(fd);
  // A short transfer counts as a failure, the same as an error.
  return n == static_cast<ssize_t>(bytes.size());
}

// The term i * 7 repeats every 256 bytes, so alone it would make all sectors alike; i / 512 adds
// the sector's index. With seed 0x31, sector 0 starts with 0x31 and sector 1 with 0x32, so data
// landing one sector off is noticed.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 512);
  return b;
}

// ---------------------------------------------------------------- backend requests

struct Station {
  // One backend serves the whole run, so whatever it remembers between requests is carried from
  // one check into the next.
  LinuxDeviceBackend backend;

  // The caller closes the handle. The drive number comes from an earlier sysfs listing, so a stale
  // listing can open another disk.
  DeviceHandle Open(const Namespace& ns) { return backend.Open(DevicePath::PhysicalDrive(ns.drive)); }

  // Sends READ(10) or WRITE(10) with the address big-endian in bytes 2 to 5 and the count in bytes
  // 7 and 8. Both count 512-byte sectors, on a namespace of 4096-byte blocks as well.
  IoStatus Scsi(DeviceHandle h, bool write, std::uint32_t lba, std::uint16_t count, Bytes& data,
                std::uint8_t* status = nullptr) {
    Bytes cdb = {static_cast<std::uint8_t>(write ? 0x2A : 0x28), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    StoreBe32(cdb, 2, lba);
    StoreBe(cdb, 7, count, 2);
    ScsiPassThroughRequest r;
    r.cdbLength = 10;
    std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
    r.dataIn = write ? 0 : 1;
    r.dataTransferLength = count * 512u;
    r.senseInfoLength = 32;
    r.timeOutValue = 60;
    // A read may pass an empty vector, which grows here to the full transfer. A write must bring
    // count * 512 bytes, or the rest goes out as zeros.
    data.resize(count * 512u);
    const IoStatus s = backend.ScsiPassThrough(h, r, data);
    if (status != nullptr) *status = r.scsiStatus;
    // A request that was carried but ended with a SCSI status other than 0 becomes a failure here,
    // so callers need to look at one result only.
    if (s && r.scsiStatus != 0) return IoStatus::Failure(kErrorIoDevice);
    return s;
  }

  // READ CAPACITY(10), or (16) when `sixteen`: the last LBA and the block length.
  std::optional<std::pair<std::uint64_t, std::uint32_t>> ReadCapacity(DeviceHandle h, bool sixteen = false) {
    // The short answer is a 4-byte last LBA followed by a 4-byte block length; the long one has an
    // 8-byte LBA, which puts the length at byte 8. So lbaWidth is both the width of the first
    // field and the offset of the second.
    const std::uint32_t length = sixteen ? 32 : 8, lbaWidth = sixteen ? 8 : 4;
    ScsiPassThroughRequest r;
    r.cdbLength = sixteen ? 16 : 10;
    r.cdb[0] = sixteen ? 0x9E : 0x25;
    r.cdb[1] = sixteen ? 0x10 : 0x00;
    r.cdb[13] = sixteen ? 32 : 0;  // the allocation length of (16)
    r.dataIn = 1;
    r.dataTransferLength = length;
    r.senseInfoLength = 32;
    Bytes data(length);
    if (!backend.ScsiPassThrough(h, r, data) || r.scsiStatus != 0) return std::nullopt;
    return std::make_pair(LoadBe(data, 0, lbaWidth), LoadBe32(data, lbaWidth));
  }

  // The size of data sets the length asked for, so callers size it first. For Identify, value
  // selects the structure and subValue the namespace; for a log page, value is the page's number.
  IoStatus Query(DeviceHandle h, bool identify, std::uint32_t value, std::uint32_t subValue, Bytes& data) {
    StorageProtocolQuery q;
    q.dataType = identify ? kProtocolDataIdentify : kProtocolDataLogPage;
    q.requestValue = value;
    q.requestSubValue = subValue;
    q.dataLength = static_cast<std::uint32_t>(data.size());
    return backend.ProtocolQuery(h, q, data);
  }

  // An admin command without data: the transport's answer, and the NVMe status.
  IoStatus Admin(DeviceHandle h, std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10, std::uint32_t& status,
                 std::uint32_t timeoutSeconds = 60) {
    StorageProtocolCommand c;
    c.command[0] = opcode;
    // Offsets into the 64-byte NVMe submission entry, which is little-endian: the namespace id at
    // byte 4 and command dword 10 at byte 40.
    StoreLe32(c.command, 4, nsid);
    StoreLe32(c.command, 40, cdw10);
    c.commandSpecific = kProtocolSpecificAdminCommand;
    c.timeOutValue = timeoutSeconds;
    Bytes none;
    const IoStatus s = backend.ProtocolCommand(h, c, none);
    // The top bit keeps a failed command's status different from 0 even when its error code is 0.
    // The return value says only whether the request was carried, so callers must look at both.
    status = c.returnStatus == kProtocolStatusSuccess ? 0 : c.errorCode | 0x80000000u;
    return s;
  }

  // The requests that change a disk: a WRITE(10) of sector 1, Format NVM, an NVMe write.
  std::vector<std::pair<std::string, IoStatus>> Writes(DeviceHandle h, std::uint32_t nsid) {
    // These are real requests: if the guard let one through, it would change the disk. All three
    // are sent whatever the earlier ones returned.
    std::vector<std::pair<std::string, IoStatus>> results;
    Bytes data = Pattern(512, 0x5A);
    results.emplace_back("WRITE(10)", Scsi(h, true, 1, 1, data));
    std::uint32_t status = 0;
    results.emplace_back("Format NVM", Admin(h, 0x80, nsid, 0, status));
    StorageProtocolCommand c;
    c.command[0] = 0x01;  // Write
    StoreLe32(c.command, 4, nsid);
    c.commandSpecific = kProtocolSpecificIoCommand;
    c.dataToDeviceTransferLength = 512;
    c.timeOutValue = 60;
    results.emplace_back("NVMe Write", backend.ProtocolCommand(h, c, data));
    return results;
  }
};

// The caller reads `before` right before the call, once the disk is in use. The error must be
// access denied, as another failure would not show that the guard had stepped in. `before` needs
// at least 1024 bytes and whole blocks of the disk.
void CheckRefused(Station& st, const std::string& name, DeviceHandle h, const Namespace& ns, const Bytes& before) {
  for (const auto& [what, result] : st.Writes(h, ns.nsid))
    Check(name + ", " + what + " refused", !result.ok && result.error == kErrorAccessDenied, "ok %d, error %u",
          result.ok, result.error);
  // The first two sectors: what the requests would have changed, and what no file
  // system or swap header writes by itself.
  Bytes after(before.size());
  RawDirect(ns.disk, false, 0, after);
  // Only 1024 bytes are compared. An ext2 superblock starts at byte 1024, so a mounted file system
  // may rewrite what follows.
  Check(name + ", the disk unchanged", std::equal(before.begin(), before.begin() + 1024, after.begin()),
        "the first sectors changed");
}

// ---------------------------------------------------------------- the checks

void CheckEnumeration(Station& st, const std::vector<Namespace>& all) {
  // The numbers must run from 0 without gaps, one for each namespace.
  std::vector<std::uint32_t> expected(all.size());
  for (std::uint32_t i = 0; i < expected.size(); ++i) expected[i] = i;
  Check("enumeration: one drive per namespace", st.backend.PhysicalDriveNumbers() == expected, "%zu drives, sysfs %zu",
        st.backend.PhysicalDriveNumbers().size(), all.size());
  std::size_t subsystems = 0;
  for (const auto& entry : fs::directory_iterator("/sys/class/nvme-subsystem")) {
    (void)entry;
    // Controllers that share a subsystem count once, and so do several namespaces of one
    // controller, so there are fewer ports than disks here.
    ++subsystems;
  }
  Check("enumeration: one Scsi port per NVM subsystem", st.backend.ScsiPortNumbers().size() == subsystems,
        "%zu ports, %zu subsystems", st.backend.ScsiPortNumbers().size(), subsystems);
  const auto interfaces = st.backend.DiskInterfaces();
  Check("enumeration: one disk interface per drive", interfaces && interfaces->size() == all.size(), "%zu",
        interfaces ? interfaces->size() : 0);

  std::map<std::string, std::uint8_t> portOfSerial;
  for (const Namespace& ns : all) {
    const DeviceHandle h = st.Open(ns);
    StorageDeviceDescriptor d;
    ScsiAddress a;
    // The order matters: the queries run only on a handle that opened, and the address only after
    // the descriptor was read.
    const bool ok = h != kInvalidDeviceHandle && st.backend.QueryDeviceDescriptor(h, d) && st.backend.GetScsiAddress(h, a);
    // LUNs start at 0 and namespace ids at 1, so namespace 2 must appear as LUN 1.
    Check("enumeration: " + ns.disk + " identity as sysfs says",
          ok && d.busType == BusType::Nvme && d.serialNumber == ns.serial &&
              d.productId == ReadLine(fs::path("/sys/class/nvme") / ns.controller / "model") &&
              d.productRevision == ReadLine(fs::path("/sys/class/nvme") / ns.controller / "firmware_rev") &&
              a.lun == ns.nsid - 1,
          "serial '%s' model '%s' lun %u", d.serialNumber.c_str(), d.productId.c_str(), a.lun);
    if (ok) {
      // emplace keeps the first port seen for a serial. For a second namespace with that serial it
      // inserts nothing, and `it` leads to the earlier port to compare with.
      const auto [it, added] = portOfSerial.emplace(ns.serial, a.portNumber);
      Check("enumeration: " + ns.disk + " on its drive's port", it->second == a.portNumber, "port %u, drive's %u",
            a.portNumber, it->second);
    }
    st.backend.Close(h);
  }
  std::vector<std::uint8_t> ports;
  for (const auto& [serial, port] : portOfSerial) ports.push_back(port);
  std::sort(ports.begin(), ports.end());
  // std::unique finds only neighbouring equals, hence the sort; it returns the end when no port
  // occurs twice.
  Check("enumeration: each drive a port of its own", std::unique(ports.begin(), ports.end()) == ports.end(),
        "two drives share a port");
}

// Asks the kernel directly before and after the backend and accepts a match with either answer,
// because counters in the SMART log may move between two reads.
void CheckIdentifyAndSmart(Station& st, const Namespace& ns, const std::string& label) {
  const DeviceHandle h = st.Open(ns);
  struct Case {
    std::string what;
    bool identify;
    std::uint32_t value, subValue;
    std::size_t size;
    std::uint8_t opcode;
    std::uint32_t nsid, cdw10;
  };
  // Each row holds the same request twice: first for the backend's query, then as opcode,
  // namespace id and command dword 10 for the ioctl. For the log, the upper half of that dword is
  // the number of dwords less one: 512 / 4 - 1 = 127, giving 0x007F0002.
  const Case cases[] = {
      {"Identify Controller", true, 1, 0, 4096, 0x06, 0, 1},
      {"Identify Namespace", true, 0, ns.nsid, 4096, 0x06, ns.nsid, 0},
      {"SMART log", false, 2, 0xFFFFFFFF, 512, 0x02, 0xFFFFFFFF, (512 / 4 - 1) << 16 | 0x02},
  };
  for (const Case& c : cases) {
    Bytes mine(c.size), raw1(c.size), raw2(c.size);
    const int r1 = RawAdmin(ns.controller, c.opcode, c.nsid, c.cdw10, raw1);
    const IoStatus s = st.Query(h, c.identify, c.value, c.subValue, mine);
    const int r2 = RawAdmin(ns.controller, c.opcode, c.nsid, c.cdw10, raw2);
    // Buffers that nothing filled would be all zero and equal, so an all-zero answer does not
    // count as a match.
    const bool nonZero = std::any_of(mine.begin(), mine.end(), [](std::uint8_t b) { return b != 0; });
    Check(label + ": " + c.what + " byte for byte as the kernel's ioctl", s && r1 == 0 && r2 == 0 && nonZero &&
                                                                                (mine == raw1 || mine == raw2),
          "backend %d/%u, raw %d %d, nonzero %d", s.ok, s.error, r1, r2, nonZero);
  }
  st.backend.Close(h);
}

// Each direction is crossed with raw access: what the backend writes is read raw, and what it
// reads was written raw. A backend that misplaced both in the same way would pass a test of its
// own round trip.
void CheckData(Station& st, const Namespace& ns) {
  const DeviceHandle h = st.Open(ns);
  const auto capacity = st.ReadCapacity(h);
  // The command reports the last sector, not the count, hence the minus one. The block length must
  // be 512 even where the namespace has larger blocks.
  Check(ns.disk + ": READ CAPACITY(10) in 512-byte sectors",
        capacity && capacity->first == ns.sectors - 1 && capacity->second == 512, "%llu/%u, sysfs %llu sectors",
        static_cast<unsigned long long>(capacity ? capacity->first : 0), capacity ? capacity->second : 0,
        static_cast<unsigned long long>(ns.sectors));
  const auto capacity16 = st.ReadCapacity(h, true);
  Check(ns.disk + ": READ CAPACITY(16) in 512-byte sectors",
        capacity16 && capacity16->first == ns.sectors - 1 && capacity16->second == 512, "%llu/%u, sysfs %llu sectors",
        static_cast<unsigned long long>(capacity16 ? capacity16->first : 0), capacity16 ? capacity16->second : 0,
        static_cast<unsigned long long>(ns.sectors));

  Bytes pattern = Pattern(8 * 512, 0x31);
  // A copy goes out, because the request takes a buffer it may change, and the comparison needs
  // the original.
  Bytes sent = pattern;
  const IoStatus w = st.Scsi(h, true, 104, 8, sent);
  Bytes onDisk(8 * 512);
  // Sectors 104 and 200 start at bytes 53248 and 102400, which are 13 and 25 blocks of 4096, and
  // eight sectors fill one such block. So the raw access is aligned for both block sizes.
  RawDirect(ns.disk, false, 104 * 512, onDisk);
  Check(ns.disk + ": WRITE(10) lands on the block device", w && onDisk == pattern, "write %d/%u", w.ok, w.error);

  Bytes other = Pattern(8 * 512, 0x77);
  RawDirect(ns.disk, true, 200 * 512, other);
  Bytes back;
  const IoStatus r = st.Scsi(h, false, 200, 8, back);
  Check(ns.disk + ": READ(10) returns the block device's data", r && back == other, "read %d/%u", r.ok, r.error);
  st.backend.Close(h);
}

// A namespace of 4096-byte blocks through 512-byte sectors.
void CheckLargeBlocks(Station& st, const Namespace& ns) {
  Check(ns.disk + ": the namespace has 4096-byte blocks", ns.blockSize == 4096, "%u", ns.blockSize);
  const DeviceHandle h = st.Open(ns);
  Bytes block = Pattern(4096, 0x42);
  // Fills block 1, which is sectors 8 to 15, past the page cache.
  RawDirect(ns.disk, true, 4096, block);
  Bytes sector;
  // Sector 9 is bytes 512 to 1023 of block 1, less than the drive can transfer by itself.
  const IoStatus r = st.Scsi(h, false, 9, 1, sector);
  Check(ns.disk + ": READ(10) of one sector inside a block",
        r && sector == Bytes(block.begin() + 512, block.begin() + 1024), "read %d/%u", r.ok, r.error);
  Bytes three;
  // Sectors 6 and 7 end block 0 and sector 8 begins block 1, so the answer must be joined from
  // both: bytes 3072 to 4607 of the first 8192.
  const IoStatus r3 = st.Scsi(h, false, 6, 3, three);
  Bytes expect(4096 * 2);
  RawDirect(ns.disk, false, 0, expect);
  Check(ns.disk + ": READ(10) across a block boundary", r3 && three == Bytes(expect.begin() + 6 * 512, expect.begin() + 9 * 512),
        "read %d/%u", r3.ok, r3.error);
  Bytes one = Pattern(512, 0xC3);
  Bytes sent = one;
  // Sector 11 is the fourth of block 1, at byte 1536. The drive writes whole blocks, so the other
  // seven sectors have to come back unchanged.
  const IoStatus w = st.Scsi(h, true, 11, 1, sent);
  Bytes after(4096);
  RawDirect(ns.disk, false, 4096, after);
  Bytes expected = block;
  std::copy(one.begin(), one.end(), expected.begin() + 3 * 512);
  Check(ns.disk + ": WRITE(10) of one sector keeps the rest of its block", w && after == expected, "write %d/%u", w.ok,
        w.error);
  st.backend.Close(h);
}

// Format NVM changes the medium behind the page cache; another opener keeps that cache
// alive. The backend's reads and writes must still see the formatted medium.
void CheckFormatWithAnotherOpener(Station& st, const Namespace& ns) {
  const DeviceHandle h = st.Open(ns);
  Bytes pattern = Pattern(16 * 512, 0x99);
  Bytes sent = pattern;
  st.Scsi(h, true, 0, 16, sent);
  // While this descriptor stays open, the kernel has a reason to keep the disk's cached pages. It
  // must be opened before the format and held until the last check.
  const int other = ::open(("/dev/" + ns.disk).c_str(), O_RDONLY);  // buffered, held
  Bytes cached(16 * 512);
  const bool filled = other >= 0 && ::pread(other, cached.data(), cached.size(), 0) == static_cast<ssize_t>(cached.size());
  // Shows that the old data really was in the cache; without that, the reads after the format
  // would prove nothing.
  Check("format: the other opener reads the data first", filled && cached == pattern, "other fd %d", other);

  std::uint32_t status = 0;
  // Command dword 10 with bit 9 set asks for a user data erase, and its low bits choose LBA format
  // 0. An erase can take long, so the limit is 600 seconds instead of the usual 60.
  const IoStatus f = st.Admin(h, 0x80, ns.nsid, 1u << 9, status, 600);  // user data erase, LBA format 0
  Check("format: Format NVM of a free namespace", f && status == 0, "%d/%u, status %08X", f.ok, f.error, status);

  // What a buffered reader sees now tells whether the kernel kept its cache over the
  // Format (this kernel's behaviour; the backend must not care).
  Bytes stale(16 * 512);
  if (other >= 0 && ::pread(other, stale.data(), stale.size(), 0) > 0)
    std::printf("note: the other opener's buffered read after the format %s\n",
                stale == pattern ? "still shows the data from before it: the page cache survived the format"
                                 : "shows the erased medium");

  Bytes back;
  const IoStatus r = st.Scsi(h, false, 0, 16, back);
  Check("format: READ(10) after it returns the erased medium",
        r && std::all_of(back.begin(), back.end(), [](std::uint8_t b) { return b == 0; }), "read %d/%u, first byte %02X",
        r.ok, r.error, back.empty() ? 0 : back[0]);

  Bytes one = Pattern(512, 0x17);
  Bytes sent1 = one;
  // Sector 3 is written onto an erased medium. Had the backend filled in the sectors around it
  // from stale cached data, the 0x99 pattern would return beside it; the expected image is zeros
  // except for bytes 1536 to 2047.
  const IoStatus w = st.Scsi(h, true, 3, 1, sent1);
  Bytes after;
  const IoStatus r2 = st.Scsi(h, false, 0, 16, after);
  Bytes expected(16 * 512, 0);
  std::copy(one.begin(), one.end(), expected.begin() + 3 * 512);
  Bytes raw(16 * 512);
  RawDirect(ns.disk, false, 0, raw);
  // Compared both through the backend and raw, so a failure tells a wrong view from a wrong
  // medium.
  Check("format: a one-sector WRITE(10) after it changes that sector alone", w && r2 && after == expected && raw == expected,
        "write %d, read %d, backend %s, medium %s", w.ok, r2.ok, after == expected ? "right" : "wrong",
        raw == expected ? "right" : "wrong");
  if (other >= 0) ::close(other);
  st.backend.Close(h);
}

void CheckVendorOpcode(Station& st, const Namespace& ns) {
  const DeviceHandle h = st.Open(ns);
  std::uint32_t status = 0;
  const IoStatus s = st.Admin(h, 0xC0, ns.nsid, 0, status);
  // Carrying the command must succeed while the command itself fails. The mask drops the top bit
  // that Admin sets on any failure, so a real NVMe status type or code has to be there.
  Check("vendor opcode: carried and reported as a failure", s && status != 0 && (status & 0x7FF) != 0,
        "%d/%u, status %08X", s.ok, s.error, status);
  Bytes log(512);
  const IoStatus q = st.Query(h, false, 0xC0, 0xFFFFFFFF, log);
  Check("vendor opcode: an unknown log page is a failure", !q.ok, "ok");
  st.backend.Close(h);
}

// Partition 1 from sector 2048 to the end, written through the backend while the disk is
// free, then the kernel re-reads the table.
bool Partition(Station& st, const Namespace& ns) {
  // A hand-made MBR: the first table entry is at byte 446, with the type at +4, the first sector
  // at +8 and the sector count at +12, and the signature in the last two bytes. The count is 32
  // bits wide, so it holds for disks below 2 TiB.
  Bytes mbr(512, 0);
  const std::uint32_t first = 2048, count = static_cast<std::uint32_t>(ns.sectors - first);
  mbr[446 + 4] = 0x0C;  // FAT32 LBA
  StoreLe32(mbr, 446 + 8, first);
  StoreLe32(mbr, 446 + 12, count);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  const DeviceHandle h = st.Open(ns);
  const IoStatus w = st.Scsi(h, true, 0, 1, mbr);
  st.backend.Close(h);
  const int fd = ::open(("/dev/" + ns.disk).c_str(), O_RDONLY);
  const int reread = fd >= 0 ? ::ioctl(fd, BLKRRPART) : -1;
  if (fd >= 0) ::close(fd);
  // The partition's device node may appear a little after the ioctl returns; this waits up to 100
  // times 20 ms, two seconds.
  for (int i = 0; i < 100 && !fs::exists("/dev/" + ns.disk + "p1"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return w && reread == 0 && fs::exists("/dev/" + ns.disk + "p1");
}

// Each block takes a disk into use, expects refusals, then releases it and expects writes to pass.
// The release must be complete before the next block, because disk `a` is used twice. The handles
// are opened before the use begins, so the guard has to judge at each request and not only at
// open.
void CheckGuard(Station& st, const std::vector<Namespace>& all, const Namespace& a, const Namespace& b1,
                const Namespace& b2, const Namespace& s1) {
  fs::create_directories("/mnt/guard");
  // Called as an argument of CheckRefused, so it reads the disk before the requests are sent. 4096
  // bytes are a whole block on either kind of namespace.
  const auto first = [](const Namespace& ns) {
    Bytes bytes(4096);
    RawDirect(ns.disk, false, 0, bytes);
    return bytes;
  };
  // Uses the same handle that was refused before, so a refusal must not outlast its cause.
  const auto writable = [&](const std::string& name, DeviceHandle h) {
    Bytes data = Pattern(512, 0x21);
    const IoStatus w = st.Scsi(h, true, 64, 1, data);
    Check(name + ": writes go through again", w.ok, "error %u", w.error);
  };

  // A mounted file system; the handles were opened while it was free.
  {
    const DeviceHandle h = st.Open(b1), h2 = st.Open(b2);
    ScsiAddress address;
    st.backend.GetScsiAddress(h, address);
    // The port is taken from the drive's own SCSI address, so it leads to the controller that
    // holds the mounted namespace.
    const DeviceHandle port = st.backend.Open(DevicePath::ScsiPort(address.portNumber));
    Run("mke2fs -q /dev/" + b1.disk);
    const bool mounted = Run("mount -t ext2 /dev/" + b1.disk + " /mnt/guard") == 0;
    Check("guard: ext2 mounted for the test", mounted);
    CheckRefused(st, "guard, mounted file system", h, b1, first(b1));
    // Nothing on b2 itself is in use; its writes must be refused because b1, on the same
    // controller, is mounted.
    CheckRefused(st, "guard, another namespace of the controller", h2, b2, first(b2));
    std::uint32_t status = 0;
    // Namespace id 0xFFFFFFFF addresses all namespaces, the mounted one among them.
    const IoStatus f = st.Admin(port, 0x80, 0xFFFFFFFF, 0, status);
    Check("guard, the controller's Scsi port: Format NVM refused", !f.ok && f.error == kErrorAccessDenied, "%d/%u", f.ok,
          f.error);
    // Asked about b2, yet the answer must name b1's disk, where the mount is.
    Check("guard: the reason names the mount",
          st.backend.InUseReason(DevicePath::PhysicalDrive(b2.drive)) == b1.disk + " is mounted on /mnt/guard", "'%s'",
          st.backend.InUseReason(DevicePath::PhysicalDrive(b2.drive)).c_str());
    Run("umount /mnt/guard");
    writable("guard, after the unmount", h);
    st.backend.Close(h);
    st.backend.Close(h2);
    st.backend.Close(port);
  }
  // Swap.
  {
    const DeviceHandle h = st.Open(a);
    Run("mkswap /dev/" + a.disk);
    const bool on = Run("swapon /dev/" + a.disk) == 0;
    Check("guard: swap switched on for the test", on);
    // Read after swapon, so the header written by mkswap is already part of the state to be kept.
    CheckRefused(st, "guard, swap", h, a, first(a));
    Run("swapoff /dev/" + a.disk);
    writable("guard, after swapoff", h);
    st.backend.Close(h);
  }
  // A loop device over the disk, and a file system mounted through it.
  {
    const DeviceHandle h = st.Open(s1);
    const bool bound = Run("losetup /dev/loop0 /dev/" + s1.disk) == 0;
    Check("guard: loop0 bound to the disk for the test", bound);
    CheckRefused(st, "guard, loop device", h, s1, first(s1));
    // This writes through the loop device and so changes the disk itself, which is why its first
    // sectors are read anew for the next comparison.
    Run("mke2fs -q /dev/loop0");
    Run("mount -t ext2 /dev/loop0 /mnt/guard");
    CheckRefused(st, "guard, file system mounted through the loop device", h, s1, first(s1));
    // The reason is the disk's direct user, the loop device, even though a file system is mounted
    // above it.
    Check("guard: the reason names the loop device",
          st.backend.InUseReason(DevicePath::PhysicalDrive(s1.drive)) == s1.disk + " backs loop0 (a loop device)", "'%s'",
          st.backend.InUseReason(DevicePath::PhysicalDrive(s1.drive)).c_str());
    // The file system goes first: a loop device still in use would not be released at once.
    Run("umount /mnt/guard");
    Run("losetup -d /dev/loop0");
    writable("guard, after the loop device is gone", h);
    st.backend.Close(h);
  }
  // A mounted partition.
  {
    // Writes the table through the backend, so it works only because swap on this disk was
    // switched off above.
    const bool partitioned = Partition(st, a);
    Check("guard: a partition made for the test", partitioned);
    const DeviceHandle h = st.Open(a);
    Run("mkdosfs /dev/" + a.disk + "p1");
    const bool mounted = Run("mount -t vfat /dev/" + a.disk + "p1 /mnt/guard") == 0;
    Check("guard: the partition mounted for the test", mounted);
    // Only the partition is mounted, but the requests go to the whole disk and must still be
    // refused.
    CheckRefused(st, "guard, mounted partition", h, a, first(a));
    Check("guard: the reason names the partition",
          st.backend.InUseReason(DevicePath::PhysicalDrive(a.drive)) == a.disk + "p1 is mounted on /mnt/guard", "'%s'",
          st.backend.InUseReason(DevicePath::PhysicalDrive(a.drive)).c_str());
    Run("umount /mnt/guard");
    writable("guard, after the partition is unmounted", h);
    st.backend.Close(h);
  }
  (void)all;
}

// The read system calls of this process so far (task I/O accounting).
std::optional<unsigned long long> ReadCalls() {
  // The file holds pairs such as "syscr: 123", read as a word and a number. Without the file or
  // that key the result is empty, not 0.
  std::ifstream in("/proc/self/io");
  std::string key;
  unsigned long long value = 0;
  while (in >> key >> value)
    if (key == "syscr:") return value;
  return std::nullopt;
}

// Opening must not read the facts of the in-use check again while nothing changed. Time
// under an emulated CPU says little (the benchmark prints it); the files read do not
// depend on the machine's speed: every sysfs attribute and /proc table is one read call
// at least, and an open that read them would make dozens.
void CheckOpenCost(Station& st, const Namespace& ns) {
  // Must come before the first count, or the one full reading of the facts would be charged to the
  // measured opens.
  st.backend.Close(st.Open(ns));  // the facts read once
  constexpr int kOpens = 50;
  const auto before = ReadCalls();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kOpens; ++i) st.backend.Close(st.Open(ns));
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kOpens;
  const auto after = ReadCalls();
  // A mean over 50 opens, or -1 when the counter could not be read, in which case the check fails
  // by its first two conditions.
  const double reads = before && after ? static_cast<double>(*after - *before) / kOpens : -1.0;
  // The limit is below one call an open and not zero, since reading the counter makes read calls
  // as well: three of them would show as 0.06.
  Check("cost: opening a drive reads no files while nothing changed", before && after && reads < 1.0,
        "%.1f read calls an open", reads);
  std::printf("note: open and close %.1f us, %.2f read calls\n", us, reads);
}

// ---------------------------------------------------------------- finished-drive format

// Waits up to `seconds` for the namespace to be there (or gone); the namespaces then.
std::vector<Namespace> WaitForNamespace(const std::string& serial, std::uint32_t nsid, bool there, int seconds) {
  // Looks at once, then every 100 ms, so 20 seconds means up to 200 waits. On a timeout it returns
  // the last list all the same, and callers must use Find on it again.
  for (int tries = 0;; ++tries) {
    std::vector<Namespace> all = NamespacesFromSysfs();
    if ((Find(all, serial, nsid) != nullptr) == there || tries >= seconds * 10) return all;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool WriteSysfs(const fs::path& file, const char* text) {
  std::ofstream out(file);
  out << text;
  // The kernel acts on the text when it is written out. Flushing here makes a refusal show in the
  // stream's state before it is returned; the destructor would lose it.
  out.flush();
  return static_cast<bool>(out);
}

// The after-run format of one port, on the kernel's own renumbering: the scan records
// B's namespace 1 while drive A is gone; A comes back and takes the number the scan
// gave the port's disk. The format finds namespace 1 by its identity, and writes nothing
// to A nor to namespace 2 of the same controller (same serial, same model, same place
// but for its namespace id).
void CheckFinishedDriveFormat(Station& st) {
  const fs::path tools = "/vorlane/tools";
  // A missing tool ends the test with a note and counts no check, so the run can still pass
  // without it.
  for (const char* tool : {"wipefs", "parted", "mkfs.exfat"})
    if (!fs::exists(tools / tool)) {
      std::printf("note: format of a finished drive not tried: %s was not copied into the guest\n", tool);
      return;
    }
  LinuxFormatTools t;
  t.wipefs = tools / "wipefs";
  t.parted = tools / "parted";
  // The request below asks for exFAT only; the other two paths are filled with a program that
  // exists.
  t.mkfsVfat = t.mkfsNtfs = t.mkfsExfat = tools / "mkfs.exfat";
  t.toolLimitMs = 120000;
  LinuxDiskPartitioner partitioner(st.backend, "/sys", "/dev", t);

  std::vector<Namespace> all = NamespacesFromSysfs();
  const Namespace* a = Find(all, "VLQA0001", 1);
  const Namespace* b1 = Find(all, "VLQB0002", 1);
  const Namespace* b2 = Find(all, "VLQB0002", 2);
  if (!a || !b1 || !b2) return;
  // 2 MiB reaches past the partition's start at 1 MiB, so a write to the wrong disk shows in its
  // table area or at the partition's start.
  constexpr std::size_t kLook = 2u << 20;  // the table, the partition's start and beyond
  // A different seed for each disk, so data that ended up on another namespace is recognised.
  Bytes aBytes = Pattern(kLook, 0x31), b1Bytes = Pattern(kLook, 0x52), b2Bytes = Pattern(kLook, 0x73);
  Check("finished-drive format: marks written", RawDirect(a->disk, true, 0, aBytes) && RawDirect(b1->disk, true, 0, b1Bytes) &&
                                     RawDirect(b2->disk, true, 0, b2Bytes));

  // Resolved while the drive is still there; once it is removed, the link under /sys/class/nvme is
  // gone.
  const fs::path aPci = fs::canonical(fs::path("/sys/class/nvme") / a->controller / "device");
  Check("finished-drive format: drive A removed", WriteSysfs(aPci / "remove", "1"), "%s", aPci.c_str());
  // Replaces the list that a, b1 and b2 point into. They must not be used again until they are
  // looked up in the new one.
  all = WaitForNamespace("VLQA0001", 1, false, 20);
  const Namespace* scanned = Find(all, "VLQB0002", 1);
  std::string error;
  // Taken while A is gone, so it records the shifted drive number beside the serial and the stable
  // path.
  const auto identity = scanned ? partitioner.IdentifyDisk(scanned->drive, &error) : std::nullopt;
  // The path must end in the namespace id, as nothing else tells B's two namespaces apart. The
  // length test comes first because substr would otherwise be given a position before the start.
  Check("finished-drive format: the scan's identity of the port's disk",
        identity && identity->serial == "VLQB0002" && identity->stablePath.size() > 7 &&
            identity->stablePath.substr(identity->stablePath.size() - 7) == "-nvme-1",
        "%s", identity ? identity->stablePath.c_str() : error.c_str());
  Check("finished-drive format: drive A back after a rescan", WriteSysfs("/sys/bus/pci/rescan", "1"));
  all = WaitForNamespace("VLQA0001", 1, true, 30);
  a = Find(all, "VLQA0001", 1);
  b1 = Find(all, "VLQB0002", 1);
  b2 = Find(all, "VLQB0002", 2);
  // A counted failure and not a silent return, as the lines below dereference all of these.
  if (!identity || !a || !b1 || !b2) {
    Check("finished-drive format: the namespaces after the rescan", false, "%zu disks", all.size());
    return;
  }
  std::printf("finished-drive format: the scan gave the port's disk drive %u; now A %s is drive %u, B's %s drive %u, %s drive %u\n",
              identity->driveNumber, a->disk.c_str(), a->drive, b1->disk.c_str(), b1->drive, b2->disk.c_str(),
              b2->drive);
  // Proves the trap is set. If A is drive 0 and B has 1 and 2, B's namespace 1 is scanned as 0 and
  // is 1 again once A is back. With equal numbers, a format that went by number alone would pass
  // too.
  Check("finished-drive format: the scan's number names another namespace now", b1->drive != identity->driveNumber);

  FormatRequest request;
  // Carries the scan's outdated drive number on purpose, along with the identity that has to win
  // over it.
  request.disk = *identity;
  request.fileSystem = kFileSystemExfat;
  request.port = 3;
  const FormatResult result = partitioner.Format(request);
  Check("finished-drive format: the port's namespace formatted", result.ok, "%s", result.reason.c_str());
  Bytes table(4096), boot(4096);
  RawDirect(b1->disk, false, 0, table);
  // Byte 1 << 20 is sector 2048 of 512 bytes, where the partition must start.
  RawDirect(b1->disk, false, 1u << 20, boot);
  // Type 0x07 is shared by NTFS and exFAT, so the file system's name in bytes 3 to 10 of the boot
  // sector settles which it is.
  Check("finished-drive format: one exFAT partition at 1 MiB",
        table[510] == 0x55 && table[511] == 0xAA && table[446 + 4] == 0x07 && LoadLe32(table, 446 + 8) == 2048 &&
            std::string(boot.begin() + 3, boot.begin() + 11) == "EXFAT   ",
        "type %02Xh, start %u", table[446 + 4], LoadLe32(table, 446 + 8));
  // The full 2 MiB marks must still be there, so even a single changed byte on either disk is
  // caught.
  Bytes aNow(kLook), b2Now(kLook);
  Check("finished-drive format: the other namespace of the controller untouched", RawDirect(b2->disk, false, 0, b2Now) && b2Now == b2Bytes);
  Check("finished-drive format: the removed and renumbered namespace untouched", RawDirect(a->disk, false, 0, aNow) && aNow == aBytes);
}

}  // namespace

int main() {
  // Output that does not go to a terminal is otherwise held in blocks; by lines, it reaches the
  // host as it is made.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("vorlane guest check: kernel %s\n", ReadLine("/proc/sys/kernel/osrelease").c_str());
  const std::vector<Namespace> all = NamespacesFromSysfs();
  for (const Namespace& ns : all)
    std::printf("disk %s: drive %u, controller %s, serial %s, nsid %u, %u-byte blocks, %llu sectors\n", ns.disk.c_str(),
                ns.drive, ns.controller.c_str(), ns.serial.c_str(), ns.nsid, ns.blockSize,
                static_cast<unsigned long long>(ns.sectors));
  const Namespace* a = Find(all, "VLQA0001", 1);
  const Namespace* b1 = Find(all, "VLQB0002", 1);
  const Namespace* b2 = Find(all, "VLQB0002", 2);
  const Namespace* s1 = Find(all, "VLQS0003", 1);
  const Namespace* s2 = Find(all, "VLQS0003", 2);
  // The private namespace of the subsystem's second controller is found through it.
  Check("the guest's drives are there", a && b1 && b2 && s1 && s2 && all.size() == 5, "%zu disks", all.size());
  // The checks below dereference these pointers. The result line is printed here too, because the
  // host takes its verdict from it; at least the presence check has failed by now.
  if (!(a && b1 && b2 && s1 && s2)) {
    std::printf("VORLANE-GUEST-RESULT: FAIL %d of %d\n", g_failed, g_checks);
    return 1;
  }

  // One Station for all checks. Their order matters, since several of them overwrite the disks
  // that later ones use.
  Station st;
  CheckEnumeration(st, all);
  CheckIdentifyAndSmart(st, *a, "one namespace");
  CheckIdentifyAndSmart(st, *b2, "4096-byte namespace");
  CheckIdentifyAndSmart(st, *s1, "shared namespace of the subsystem");
  CheckIdentifyAndSmart(st, *s2, "namespace of the second controller alone");
  CheckData(st, *a);
  CheckData(st, *b2);
  CheckLargeBlocks(st, *b2);
  // Erases the namespace, so nothing that an earlier check left on it may be needed afterwards.
  CheckFormatWithAnotherOpener(st, *a);
  CheckVendorOpcode(st, *a);
  CheckGuard(st, all, *a, *b1, *b2, *s1);
  // Runs after the guard checks have released their mounts, swap and loop device, when nothing
  // changes any more between opens.
  CheckOpenCost(st, *a);
  // Last, because it removes and renumbers drives: `all` and the pointers into it no longer
  // describe the disks afterwards. It builds its own lists.
  CheckFinishedDriveFormat(st);

  if (g_failed == 0)
    std::printf("VORLANE-GUEST-RESULT: PASS %d checks\n", g_checks);
  else
    std::printf("VORLANE-GUEST-RESULT: FAIL %d of %d\n", g_failed, g_checks);
  // The exit code follows the result line: 0 only when no check failed.
  return g_failed == 0 ? 0 : 1;
}
