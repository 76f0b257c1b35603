/*
 * Reads a sysfs tree below root_ and turns its folders and attribute files into disk lists, disk
 * descriptions and name lookups. The helpers at the top parse attribute text and give an empty or
 * absent value for text that does not fit; the class methods combine them. ReadDisk uses the most
 * of them: BlockNodes shows whether the disk is there, ControllerOf whether it is an NVMe
 * namespace, and if not, its canonical path gives the bus. root_ is the only shared state and no
 * result is kept, so two calls may see different sets of devices. Lists of names are sorted with
 * NaturalLess because a directory listing has no fixed order.
 */
#include "platform/linux/SysfsTopology.h"

#include <algorithm>
#include <charconv>

#include "platform/Paths.h"

namespace vorlane::platform::linux_backend {
namespace fs = std::filesystem;
namespace {

// Compares against the ASCII range directly, so a negative char is simply no digit, where
// std::isdigit would be undefined for it.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "nvme12" for prefix "nvme": the prefix followed by one or more digits.
bool IsNumbered(std::string_view name, std::string_view prefix) {
  // A name that is the prefix alone stops here; all_of would accept the empty rest. For "nvme" the
  // names "nvme0n1" and "nvme-subsys0" fail on 'n' and '-'.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), IsDigit);
}

// The whole text must be the number. from_chars stops at the first character it cannot use, so "12
// " or "6:0" parses in part and is refused by the comparison of `end`. Empty text and a value too
// large for T come back as an error, and for the unsigned types used here so does a minus sign.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Strips both ends and keeps blanks inside, as in a model name of two words. NUL counts as blank,
// so padding of either kind goes; text of blanks alone becomes empty.
std::string Trim(std::string text) {
  const auto notBlank = [](unsigned char c) { return c != ' ' && c != '\n' && c != '\t' && c != '\0'; };
  text.erase(std::find_if(text.rbegin(), text.rend(), notBlank).base(), text.end());
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notBlank));
  return text;
}

// Makes an unreadable file and an empty one look the same. Where the difference matters, call
// ReadAttribute.
std::string Attribute(const fs::path& file) { return ReadAttribute(file).value_or(std::string()); }

// A block device of a disk with its holders; unreadable when the holders folder cannot
// be listed (every block device has one, empty when nothing is built on it).
BlockNode Node(const fs::path& dir, std::string name) {
  // The iterator is advanced with increment(ec) because the ++ of a range-for throws on a read
  // error. An error ends the loop, the holders found so far stay, and `unreadable` marks the list
  // as possibly short.
  BlockNode node{std::move(name), Attribute(dir / "dev"), {}};
  std::error_code ec;
  fs::directory_iterator entries(dir / "holders", ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) node.holders.push_back(entries->path().filename());
  node.unreadable = static_cast<bool>(ec);
  std::sort(node.holders.begin(), node.holders.end(), NaturalLess);
  return node;
}

// The serial number in VPD page 80h: after the 4-byte header, page length bytes.
std::string SerialFromVpd80(const std::string& page) {
  if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return std::string();
  // The length is big-endian, and the casts keep a byte of 80h or more from being sign-extended:
  // 00h 14h gives 20. substr cuts a length that runs past the end of the page, and the size check
  // above makes offset 4 valid.
  const std::size_t length = static_cast<unsigned char>(page[2]) << 8 | static_cast<unsigned char>(page[3]);
  return Trim(page.substr(4, length));
}

// "6:0:0:0" as a SCSI address; the port must leave 255 free (it means "none").
std::optional<ScsiAddress> AddressFromHctl(const std::string& hctl) {
  std::uint32_t part[4];
  std::string_view rest = hctl;
  // The first three parts end at a colon and the last takes all the rest, so a fifth field leaves
  // a colon in part 3 and ParseNumber refuses it.
  for (int i = 0; i < 4; ++i) {
    const std::size_t colon = i < 3 ? rest.find(':') : rest.size();
    if (colon == std::string_view::npos) return std::nullopt;
    const auto value = ParseNumber<std::uint32_t>(rest.substr(0, colon));
    if (!value) return std::nullopt;
    part[i] = *value;
    // After the last part colon + 1 is one past the size, which remove_prefix must not be given;
    // hence the min.
    rest.remove_prefix(std::min(rest.size(), colon + 1));
  }
  // Checked while still 32 bits wide, since a cast to 8 bits would turn 256 into 0.
  if (part[0] >= 255 || part[1] > 255 || part[2] > 255 || part[3] > 255) return std::nullopt;
  return ScsiAddress{static_cast<std::uint8_t>(part[0]), static_cast<std::uint8_t>(part[1]),
                     static_cast<std::uint8_t>(part[2]), static_cast<std::uint8_t>(part[3])};
}

// Matches whole path components with a number: "usb1" or "ata3" counts, "usb-storage" does not.
bool HasComponent(const fs::path& path, std::string_view prefix) {
  return std::any_of(path.begin(), path.end(), [&](const fs::path& c) { return IsNumbered(c.native(), prefix); });
}

// The NVMe controllers behind a namespace's parent: the controller itself, or every
// controller of an NVMe subsystem (a namespace of the kernel's native multipath).
std::vector<std::string> ControllersOf(const fs::path& deviceLink) {
  // The link is resolved first because the name of its target tells the cases apart: "nvme0" gives
  // itself, "nvme-subsys0" its numbered controllers in natural order. Another name, or a link that
  // does not resolve, gives an empty list, which callers read as not NVMe.
  const fs::path device = CanonicalPath(deviceLink);
  const std::string name = device.filename();
  if (IsNumbered(name, "nvme")) return {name};
  std::vector<std::string> controllers;
  if (IsNumbered(name, "nvme-subsys")) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(device, ec))
      if (IsNumbered(entry.path().filename().native(), "nvme")) controllers.push_back(entry.path().filename());
    std::sort(controllers.begin(), controllers.end(), NaturalLess);
  }
  return controllers;
}

}  // namespace

// Walks both names together, taking a digit run as one unit when both have one at the same point.
// The order must stay strict and total, as std::sort relies on it and the drive and port numbers
// come from it.
bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::size_t ei = std::find_if_not(a.begin() + static_cast<std::ptrdiff_t>(i), a.end(), IsDigit) - a.begin();
      const std::size_t ej = std::find_if_not(b.begin() + static_cast<std::ptrdiff_t>(j), b.end(), IsDigit) - b.begin();
      // Runs are compared as text without conversion, so no length overflows. With leading zeros
      // gone (one digit is kept, "000" becomes "0") the longer run is the larger number: "9"
      // precedes "10" by 1 digit against 2. Runs of equal length compare correctly byte by byte.
      std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    // Unsigned, so that bytes above 7Fh sort after ASCII whether or not char is signed.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // At least one name is used up here. The one with nothing left comes first, "sda" before "sda1";
  // equal remainders mean that both are used up.
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // equal under the natural order ("01" and "1"): any fixed tie-break
}

std::optional<std::string> ReadTextFile(const fs::path& file) { return ReadFileContents(file, nullptr); }

fs::path CanonicalPath(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? fs::path() : c;
}

// The search starts at the parent, not at deviceDir itself. has_relative_path ends it at the root,
// whose parent_path is the root again and would loop forever.
fs::path UsbDeviceAbove(const fs::path& deviceDir) {
  std::error_code ec;
  for (fs::path up = deviceDir.parent_path(); up.has_relative_path(); up = up.parent_path())
    if (fs::exists(up / "idVendor", ec)) return up;
  return fs::path();
}

std::optional<std::string> ReadAttribute(const fs::path& file) {
  auto text = ReadTextFile(file);
  if (!text) return std::nullopt;
  return Trim(std::move(*text));
}

std::vector<std::string> SysfsTopology::DiskNames() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ / "block", ec)) {
    const fs::path dir = entry.path();
    if (!fs::exists(dir / "device", ec)) continue;                 // loop, zram, dm, md
    // A missing attribute reads as empty and so does not exclude the disk; the same holds for the
    // type below.
    if (Attribute(dir / "hidden") == "1") continue;                // a path of an NVMe multipath namespace
    if (Attribute(dir / "device" / "type") == "5") continue;      // CD/DVD
    names.push_back(dir.filename());
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

std::vector<std::string> SysfsTopology::NvmeControllers() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ / "class" / "nvme", ec))
    if (IsNumbered(entry.path().filename().native(), "nvme")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

std::string SysfsTopology::ControllerOf(std::string_view disk, const fs::path& deviceLink) const {
  const auto controllers = ControllersOf(deviceLink);
  // An empty result tells ReadDisk that the disk is no NVMe namespace. A single controller needs
  // no search for a path.
  if (controllers.size() <= 1) return controllers.empty() ? std::string() : controllers.front();
  // A namespace head "nvme<S>n<N>" has a path device "nvme<S>c<C>n<N>" under each
  // controller that reaches it. A private namespace of the second controller has none
  // under the first.
  const std::size_t n = disk.rfind('n');
  if (n == std::string_view::npos || n == 0) return controllers.front();
  const std::string_view head = disk.substr(0, n), tail = disk.substr(n);
  std::string reaching;
  for (const std::string& controller : controllers) {
    const fs::path dir = root_ / "class" / "nvme" / controller;
    std::error_code ec;
    bool hasPath = false;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename();
      // For head "nvme0" and tail "n1" the entry "nvme0c1n1" has its 'c' at 5, right behind the
      // head, and the 9 - 2 - 5 = 2 characters from there are "c1", so it matches. "nvme0c1n11"
      // ends in "11" and does not.
      const std::size_t c = name.find('c', head.size());
      if (name.size() > head.size() && name.compare(0, head.size(), head) == 0 && c == head.size() &&
          name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
          IsNumbered(std::string_view(name).substr(c, name.size() - tail.size() - c), "c")) {
        hasPath = true;
        break;
      }
    }
    if (!hasPath) continue;
    // A live controller, or one without a state attribute, is taken at once. The first one in
    // another state is remembered and used only when no later one is live; if none has a path, the
    // first controller stands in.
    const std::string state = Attribute(dir / "state");
    if (state.empty() || state == "live") return controller;
    if (reaching.empty()) reaching = controller;
  }
  return reaching.empty() ? controllers.front() : reaching;
}

std::string SysfsTopology::SubsystemOf(std::string_view controller) const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ / "class" / "nvme-subsystem", ec))
    if (fs::exists(entry.path() / std::string(controller), ec)) return entry.path().filename();
  return std::string();
}

std::vector<std::string> SysfsTopology::PortControllers() const {
  std::vector<std::string> ports;
  std::vector<std::string> subsystems;
  // Relies on the natural order of NvmeControllers: the first controller met claims its subsystem
  // and later ones are skipped. With nvme0 and nvme1 in one subsystem and nvme2 in another, the
  // ports are nvme0 and nvme2. A controller without a subsystem is a port of its own.
  for (const std::string& controller : NvmeControllers()) {
    const std::string subsystem = SubsystemOf(controller);
    if (!subsystem.empty()) {
      if (std::find(subsystems.begin(), subsystems.end(), subsystem) != subsystems.end()) continue;
      subsystems.push_back(subsystem);
    }
    ports.push_back(controller);
  }
  return ports;
}

std::optional<SysfsTopology::Geometry> SysfsTopology::ReadGeometry(std::string_view disk) const {
  const fs::path dir = Block(disk);
  const auto sectors = ParseNumber<std::uint64_t>(Attribute(dir / "size"));
  // The size attribute doubles as the sign that the disk is still there.
  if (disk.empty() || !sectors) return std::nullopt;
  Geometry g;
  g.sectors = *sectors;
  g.logicalBlockSize = ParseNumber<std::uint32_t>(Attribute(dir / "queue" / "logical_block_size")).value_or(512);
  // Zero is replaced as well as a missing value, so the block size handed out is never 0.
  if (g.logicalBlockSize == 0) g.logicalBlockSize = 512;
  return g;
}

std::vector<LoopDevice> SysfsTopology::LoopDevices() const {
  std::vector<LoopDevice> loops;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ / "block", ec)) {
    const std::string name = entry.path().filename();
    if (!IsNumbered(name, "loop")) continue;
    // The kernel writes the path with a line end; a path may itself end in blanks.
    auto file = ReadTextFile(entry.path() / "loop" / "backing_file");
    if (!file) continue;  // not bound to anything
    if (!file->empty() && file->back() == '\n') file->pop_back();
    loops.push_back({name, std::move(*file)});
  }
  std::sort(loops.begin(), loops.end(), [](const LoopDevice& a, const LoopDevice& b) { return NaturalLess(a.name, b.name); });
  return loops;
}

std::string SysfsTopology::BlockNameOf(std::string_view devNumber) const {
  // An empty number would resolve to the dev/block folder itself and return its name, "block".
  if (devNumber.empty()) return std::string();
  return CanonicalPath(root_ / "dev" / "block" / std::string(devNumber)).filename();
}

std::vector<std::string> SysfsTopology::NamespacesOf(std::string_view controller) const {
  // A Sanitize, a firmware commit or a Format of every namespace reaches the whole NVM
  // subsystem; without native multipath the namespaces of its other controllers hang
  // under those controllers alone.
  std::vector<std::string> siblings;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ / "class" / "nvme-subsystem", ec))
    if (fs::exists(entry.path() / std::string(controller), ec)) siblings = ControllersOf(entry.path());
  // Without a subsystem entry the search covers the given controller alone.
  if (siblings.empty()) siblings = {std::string(controller)};

  std::vector<std::string> disks;
  for (const std::string& disk : DiskNames()) {
    const auto controllers = ControllersOf(Block(disk) / "device");
    // One common controller is enough. Under native multipath a disk lists every controller of its
    // subsystem, otherwise just its parent.
    if (std::find_first_of(controllers.begin(), controllers.end(), siblings.begin(), siblings.end()) != controllers.end())
      disks.push_back(disk);
  }
  return disks;
}

std::optional<std::string> SysfsTopology::ControllerDevNumber(std::string_view controller) const {
  return ReadAttribute(root_ / "class" / "nvme" / std::string(controller) / "dev");
}

std::uint32_t SysfsTopology::MaxTransferBytes(std::string_view disk) const {
  const auto kb = ParseNumber<std::uint64_t>(Attribute(Block(disk) / "queue" / "max_hw_sectors_kb"));
  // Multiplied in 64 bits and capped at 2 GiB before narrowing: 1280 KB gives 1310720, while
  // 4194304 KB would wrap to 0 in 32 bits and read as unknown.
  return kb ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*kb * 1024, 0x80000000u)) : 0;
}

std::vector<BlockNode> SysfsTopology::BlockNodes(std::string_view disk) const {
  const fs::path dir = Block(disk);
  std::error_code ec;
  // An empty name would make Block return the block folder itself, so it is refused by name.
  if (disk.empty() || !fs::exists(dir / "dev", ec)) return {};
  std::vector<BlockNode> nodes{Node(dir, std::string(disk))};
  std::vector<BlockNode> partitions;
  fs::directory_iterator entries(dir, ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    std::error_code partitionEc;
    if (fs::exists(entries->path() / "partition", partitionEc))
      partitions.push_back(Node(entries->path(), entries->path().filename()));
    else if (partitionEc)
      ec = partitionEc;
  }
  if (ec) nodes.front().unreadable = true;  // a partition may be missing from the list
  std::sort(partitions.begin(), partitions.end(), [](const BlockNode& a, const BlockNode& b) { return NaturalLess(a.name, b.name); });
  // The whole disk stays at the front and its partitions follow in natural order.
  nodes.insert(nodes.end(), partitions.begin(), partitions.end());
  return nodes;
}

std::optional<DiskInfo> SysfsTopology::ReadDisk(std::string_view name) const {
  std::vector<BlockNode> nodes = BlockNodes(name);
  if (nodes.empty()) return std::nullopt;
  const fs::path dir = Block(name);

  DiskInfo info;
  info.name = std::string(name);
  info.nodes = std::move(nodes);
  info.devNumber = Attribute(dir / "dev");
  info.removable = Attribute(dir / "removable") == "1";
  info.sectors = ParseNumber<std::uint64_t>(Attribute(dir / "size")).value_or(0);
  info.logicalBlockSize = ParseNumber<std::uint32_t>(Attribute(dir / "queue" / "logical_block_size")).value_or(512);
  if (info.logicalBlockSize == 0) info.logicalBlockSize = 512;

  const fs::path deviceLink = dir / "device";
  const fs::path device = CanonicalPath(deviceLink);
  info.nvmeController = ControllerOf(name, deviceLink);
  if (!info.nvmeController.empty()) {
    const fs::path controller = root_ / "class" / "nvme" / info.nvmeController;
    info.bus = BusType::Nvme;
    info.vendor = "NVMe";
    info.model = Attribute(controller / "model");
    info.revision = Attribute(controller / "firmware_rev");
    info.serial = Attribute(controller / "serial");
    // The nsid attribute wins; without it the digits behind the last 'n' are used, 3 for
    // "nvme0n3". If neither parses, the id is 0 and the range check below leaves the address out.
    const std::size_t n = name.rfind('n');
    info.nsid = ParseNumber<std::uint32_t>(Attribute(dir / "nsid"))
                    .value_or(n == std::string_view::npos ? 0 : ParseNumber<std::uint32_t>(name.substr(n + 1)).value_or(0));
    // The port of its subsystem: the first controller of the subsystem stands for it.
    const auto ports = PortControllers();
    const std::string subsystem = SubsystemOf(info.nvmeController);
    std::size_t port = ports.size();
    for (std::size_t i = 0; i < ports.size() && port == ports.size(); ++i)
      if (ports[i] == info.nvmeController || (!subsystem.empty() && SubsystemOf(ports[i]) == subsystem)) port = i;
    // With ports nvme0 and nvme2, a namespace with id 3 served by nvme1 of nvme0's subsystem gets
    // port 0 and lun 2. The limit of 256 keeps id - 1 within the 8 bits of the lun.
    if (port < 255 && info.nsid >= 1 && info.nsid <= 256)
      info.address = ScsiAddress{static_cast<std::uint8_t>(port), 0, 0, static_cast<std::uint8_t>(info.nsid - 1)};
    return info;
  }

  // The entry under block is normally a link, so the bus folders show only in its resolved path.
  const fs::path place = CanonicalPath(dir);
  // Kept apart from the bus, because USB and SATA disks also have a SCSI device and take their
  // identity from it below. For the same reason Scsi comes last in the chain.
  const bool scsi = AddressFromHctl(device.filename()).has_value();
  if (HasComponent(place, "usb"))
    info.bus = BusType::Usb;
  else if (HasComponent(place, "ata"))
    info.bus = BusType::Sata;
  else if (HasComponent(place, "mmc"))
    info.bus = Attribute(device / "type") == "MMC" ? BusType::Mmc : BusType::Sd;
  else if (scsi)
    info.bus = BusType::Scsi;

  if (scsi) {
    info.vendor = Attribute(device / "vendor");
    info.model = Attribute(device / "model");
    info.revision = Attribute(device / "rev");
    // Read raw: ReadAttribute would trim a leading zero byte and shift the page header.
    info.serial = SerialFromVpd80(ReadTextFile(device / "vpd_pg80").value_or(std::string()));
    info.address = AddressFromHctl(device.filename());
  } else if (info.bus == BusType::Sd || info.bus == BusType::Mmc) {
    info.model = Attribute(device / "name");
    info.serial = Attribute(device / "serial");
  }
  if (info.serial.empty() && info.bus == BusType::Usb)
    if (const fs::path usb = UsbDeviceAbove(device); !usb.empty()) info.serial = Attribute(usb / "serial");
  // The last source, for disks whose serial is an attribute of the block device itself, such as
  // virtio.
  if (info.serial.empty()) info.serial = Attribute(dir / "serial");
  return info;
}

}  // namespace vorlane::platform::linux_backend
