/*
 * Answers the storage calls from plain tables that a test fills in, without touching hardware.
 * Open checks a path against those tables and stores it under a new handle number; later calls
 * look the handle up with Find, usually resolve it to a disk with DiskOf, and answer by the disk's
 * kind. The tables are read again at each call, so an edit shows through handles already open. The
 * tunnel is the one exchange with memory: a command block written through a handle decides what
 * later reads on that same handle return.
 */
#include "device/enumeration/AspiLibFakeBackend.h"

#include <algorithm>
#include <string_view>

namespace vorlane::device::test {
namespace {

using platform::IoStatus;

// Offsets into three different buffers. The miniport answer nests the first in the second: its
// serial starts at byte 152 + 4 = 156 of the block.
constexpr std::size_t kIdentifySerialAt = 4;
constexpr std::size_t kMiniportDataAt = 152;
constexpr std::size_t kTunnelFunctionAt = 68;

// Clips at the end of the buffer and writes no terminator. Bytes outside the text keep their old
// value, so callers clear the buffer first.
void Put(std::span<std::uint8_t> data, std::size_t at, std::string_view text) {
  for (std::size_t i = 0; i < text.size() && at + i < data.size(); ++i)
    data[at + i] = static_cast<std::uint8_t>(text[i]);
}

// An Identify Controller answer: the serial at bytes 4-23.
void Identify(std::span<std::uint8_t> data, const std::string& serial) {
  // Clearing first leaves zeros behind a short serial: "FAKE-SERIAL" fills bytes 4-14 and 15-23
  // stay zero. The cut at 20 characters keeps a long one out of byte 24 and beyond.
  std::fill(data.begin(), data.end(), std::uint8_t{0});
  Put(data, kIdentifySerialAt, serial.substr(0, 20));
}

bool IsUsb(FakeDiskKind kind) { return kind == FakeDiskKind::Tunnel || kind == FakeDiskKind::TesterBoard; }

// Two results travel separately: IoStatus says the request was delivered, scsiStatus what the
// device replied. A refused command is therefore still an IoStatus success, with status 2.
IoStatus ScsiAnswer(platform::ScsiPassThroughRequest& request, std::uint8_t status) {
  request.scsiStatus = status;
  return IoStatus::Success();
}

}  // namespace

platform::DeviceHandle AspiLibFakeBackend::Open(const platform::DevicePath& path, std::uint32_t* error) {
  // Recorded before the existence check, so refused opens appear in the list too.
  opened.push_back(path.Text());
  bool exists = false;
  switch (path.kind) {
    case platform::DevicePath::Kind::PhysicalDrive: exists = DiskNumbered(path.number) != nullptr; break;
    // Only the letter is checked here. A volume whose disk number matches no disk still opens, and
    // DiskOf then gives nullptr.
    case platform::DevicePath::Kind::Volume: exists = volumes.contains(path.letter); break;
    case platform::DevicePath::Kind::ScsiPort: {
      const std::vector<std::uint32_t> ports = ScsiPortNumbers();
      exists = std::find(ports.begin(), ports.end(), path.number) != ports.end();
      break;
    }
  }
  if (!exists) {
    if (error != nullptr) *error = platform::kErrorFileNotFound;
    return platform::kInvalidDeviceHandle;
  }
  // Numbers only go up from 1, so a closed handle is not handed out again and later calls on it
  // fail with kErrorInvalidHandle.
  handles_[nextHandle_] = OpenHandle{path, {}};
  return nextHandle_++;
}

void AspiLibFakeBackend::Close(platform::DeviceHandle handle) { handles_.erase(handle); }

std::vector<std::uint32_t> AspiLibFakeBackend::PhysicalDriveNumbers() {
  // The set sorts the numbers and merges duplicates, so the order of the disks table does not
  // matter.
  std::set<std::uint32_t> numbers;
  for (const FakeDisk& disk : disks) numbers.insert(disk.number);
  return {numbers.begin(), numbers.end()};
}

std::vector<char> AspiLibFakeBackend::VolumeLetters() {
  std::vector<char> letters;
  for (const auto& [letter, disk] : volumes) letters.push_back(letter);
  return letters;
}

std::vector<std::uint32_t> AspiLibFakeBackend::ScsiPortNumbers() {
  std::set<std::uint32_t> ports(barePorts.begin(), barePorts.end());
  // A SATA or inbox disk lists its port as well, so a port that opens need not answer the miniport
  // call; MiniportAnswersOn decides that.
  for (const FakeDisk& disk : disks)
    if (!IsUsb(disk.kind)) ports.insert(disk.scsiPort);
  return {ports.begin(), ports.end()};
}

AspiLibFakeBackend::OpenHandle* AspiLibFakeBackend::Find(platform::DeviceHandle h) {
  const auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

const FakeDisk* AspiLibFakeBackend::DiskNumbered(std::uint32_t number) const {
  // With duplicate numbers the first disk wins. The pointer leads into the disks vector and is
  // good only until that vector changes.
  const auto it = std::find_if(disks.begin(), disks.end(), [number](const FakeDisk& d) { return d.number == number; });
  return it == disks.end() ? nullptr : &*it;
}

const FakeDisk* AspiLibFakeBackend::DiskOf(const OpenHandle& handle) const {
  switch (handle.path.kind) {
    case platform::DevicePath::Kind::PhysicalDrive: return DiskNumbered(handle.path.number);
    case platform::DevicePath::Kind::Volume: {
      const auto it = volumes.find(handle.path.letter);
      return it == volumes.end() ? nullptr : DiskNumbered(it->second);
    }
    case platform::DevicePath::Kind::ScsiPort: return nullptr;
  }
  return nullptr;
}

bool AspiLibFakeBackend::MiniportAnswersOn(std::uint32_t port) const {
  if (std::find(barePorts.begin(), barePorts.end(), port) != barePorts.end()) return true;
  return std::any_of(disks.begin(), disks.end(),
                     [port](const FakeDisk& d) { return d.kind == FakeDiskKind::MiniportNvme && d.scsiPort == port; });
}

IoStatus AspiLibFakeBackend::QueryDeviceDescriptor(platform::DeviceHandle h, platform::StorageDeviceDescriptor& out) {
  OpenHandle* handle = Find(h);
  if (handle == nullptr) return IoStatus::Failure(platform::kErrorInvalidHandle);
  const FakeDisk* disk = DiskOf(*handle);
  if (disk == nullptr) return Unsupported();
  // Only busType is written; the other fields of the descriptor keep what the caller put there.
  switch (disk->kind) {
    case FakeDiskKind::InboxNvme:
    case FakeDiskKind::MiniportNvme: out.busType = platform::BusType::Nvme; break;
    case FakeDiskKind::Tunnel:
    case FakeDiskKind::TesterBoard: out.busType = platform::BusType::Usb; break;
    case FakeDiskKind::Sata: out.busType = platform::BusType::Sata; break;
  }
  return IoStatus::Success();
}

IoStatus AspiLibFakeBackend::GetScsiAddress(platform::DeviceHandle h, platform::ScsiAddress& out) {
  OpenHandle* handle = Find(h);
  if (handle == nullptr) return IoStatus::Failure(platform::kErrorInvalidHandle);
  const FakeDisk* disk = DiskOf(*handle);
  if (disk == nullptr) return Unsupported();
  out = {.portNumber = disk->scsiPort, .pathId = 0, .targetId = disk->target, .lun = 0};
  return IoStatus::Success();
}

IoStatus AspiLibFakeBackend::GetVolumeDiskNumber(platform::DeviceHandle h, std::uint32_t& diskNumber) {
  OpenHandle* handle = Find(h);
  if (handle == nullptr) return IoStatus::Failure(platform::kErrorInvalidHandle);
  if (handle->path.kind != platform::DevicePath::Kind::Volume) return Unsupported();
  // Open accepted only a listed letter, so the entry is expected to exist; at() throws if a test
  // has removed it since.
  diskNumber = volumes.at(handle->path.letter);
  return IoStatus::Success();
}

IoStatus AspiLibFakeBackend::VolumeControl(platform::DeviceHandle h, platform::VolumeOperation) {
  OpenHandle* handle = Find(h);
  if (handle == nullptr) return IoStatus::Failure(platform::kErrorInvalidHandle);
  return handle->path.kind == platform::DevicePath::Kind::Volume ? IoStatus::Success() : Unsupported();
}

IoStatus AspiLibFakeBackend::ScsiPassThrough(platform::DeviceHandle h, platform::ScsiPassThroughRequest& request,
                                             std::span<std::uint8_t> data) {
  OpenHandle* handle = Find(h);
  if (handle == nullptr) return IoStatus::Failure(platform::kErrorInvalidHandle);
  const FakeDisk* disk = DiskOf(*handle);
  if (disk == nullptr) return Unsupported();
  // Reached only with a known handle that leads to a disk, so requests turned away above leave no
  // time-out behind.
  scsiTimeouts.insert(request.timeOutValue);
  switch (request.cdb[0]) {
    case 0x12: {  // INQUIRY
      std::fill(data.begin(), data.end(), std::uint8_t{0});
      const bool board = disk->kind == FakeDiskKind::TesterBoard;
      // The vendor field is 8 bytes at 8 and the product field 16 bytes at 16. The texts are
      // padded with spaces to exactly those lengths.
      Put(data, 8, board ? "QRVPCIE " : "FAKEBRDG");
      Put(data, 16, board ? "TESTER          " : "NVME BRIDGE     ");
      return ScsiAnswer(request, 0);
    }
    case 0x25:  // READ CAPACITY: 0x100000 sectors of 512 bytes
      std::fill(data.begin(), data.end(), std::uint8_t{0});
      if (data.size() >= 8) {
        // Both values are big-endian. Bytes 0-3 give the last sector, 0x000FFFFF, one less than
        // the count; bytes 4-7 give 0x00000200, or 512. A buffer under 8 bytes stays all zero.
        data[1] = 0x0F;
        data[2] = data[3] = 0xFF;
        data[6] = 0x02;
      }
      return ScsiAnswer(request, 0);
    case 0x28:  // READ(10)
      std::fill(data.begin(), data.end(), std::uint8_t{0});
      return ScsiAnswer(request, 0);
    default:
      if (disk->kind == FakeDiskKind::Tunnel) return Tunnel(*handle, *disk, request, data);
      return ScsiAnswer(request, 2);  // CHECK CONDITION
  }
}

// WRITE BUFFER / READ BUFFER mode 0xFF: the command block, then the data (or the GPIO
// answer) and the status block.
IoStatus AspiLibFakeBackend::Tunnel(OpenHandle& handle, const FakeDisk& disk, platform::ScsiPassThroughRequest& request,
                                    std::span<std::uint8_t> data) {
  const std::uint8_t opcode = request.cdb[0];
  const std::uint8_t bufferId = request.cdb[2];
  if (request.cdb[1] != 0xFF || (opcode != 0x3B && opcode != 0x3C)) return ScsiAnswer(request, 2);
  if (opcode == 0x3B) {
    // Only buffer 0 replaces the stored command. Writes to other buffers are accepted and dropped,
    // so a data write between the command and its reads does not disturb it.
    if (bufferId == 0) handle.tunnelCommand.assign(data.begin(), data.end());
    return ScsiAnswer(request, 0);
  }
  std::fill(data.begin(), data.end(), std::uint8_t{0});
  const std::vector<std::uint8_t>& command = handle.tunnelCommand;
  // For example, after a write to buffer 0 that starts with 0x06, reading buffer 1 gives the
  // Identify data and reading buffer 2 this status block. The status does not depend on the
  // command. A buffer 1 read with no matching command returns zeros and still succeeds.
  if (bufferId == 2) {
    Put(data, 0, "NVMe");
    if (data.size() > 4) data[4] = 1;  // the completion (all zero: success) is valid
  } else if (bufferId == 1 && command.size() > kTunnelFunctionAt && command[0] == 0) {
    // A first byte of 0 selects GPIO, and the command needs at least 69 bytes for the function at
    // 68 to be readable.
    Put(data, 0, "GPIO");
    if (command[kTunnelFunctionAt] == 4 && data.size() > 4) data[4] = 1;  // a drive is present
    // At most 30 characters go in, filling bytes 13-42.
    if (command[kTunnelFunctionAt] == 7) Put(data, 13, disk.bridgeIdentity.substr(0, 30));
  } else if (bufferId == 1 && !command.empty() && command[0] == 0x06) {
    Identify(data, disk.serial);
  }
  return ScsiAnswer(request, 0);
}

IoStatus AspiLibFakeBackend::ProtocolQuery(platform::DeviceHandle h, const platform::StorageProtocolQuery& query,
                                           std::span<std::uint8_t> data) {
  OpenHandle* handle = Find(h);
  if (handle == nullptr) return IoStatus::Failure(platform::kErrorInvalidHandle);
  const FakeDisk* disk = DiskOf(*handle);
  if (disk == nullptr || disk->kind != FakeDiskKind::InboxNvme || query.dataType != 1) return Unsupported();
  Identify(data, disk->serial);
  return IoStatus::Success();
}

IoStatus AspiLibFakeBackend::ScsiMiniport(platform::DeviceHandle h, std::span<std::uint8_t> block, std::uint32_t,
                                          std::uint32_t) {
  OpenHandle* handle = Find(h);
  if (handle == nullptr) return IoStatus::Failure(platform::kErrorInvalidHandle);
  if (handle->path.kind != platform::DevicePath::Kind::ScsiPort || !MiniportAnswersOn(handle->path.number))
    return Unsupported();
  // This also covers the signature read below, which needs bytes 4-11, and keeps the subspan from
  // being empty.
  if (block.size() <= kMiniportDataAt) return IoStatus::Failure(platform::kErrorInvalidParameter);
  const std::string_view signature(reinterpret_cast<const char*>(block.data()) + 4, 8);
  if (signature != "NvmeMini") return IoStatus::Failure(platform::kErrorNotSupported);  // no driver control codes
  const FakeDisk* disk = nullptr;
  // The target is not compared: if several miniport disks share a port, the last one in the table
  // supplies the serial.
  for (const FakeDisk& d : disks)
    if (d.kind == FakeDiskKind::MiniportNvme && d.scsiPort == handle->path.number) disk = &d;
  // No disk means the port came from barePorts. The first 152 bytes of the block are left as the
  // caller sent them.
  Identify(block.subspan(kMiniportDataAt), disk != nullptr ? disk->serial : "BARE-PORT");
  return IoStatus::Success();
}

std::vector<platform::PciDeviceInfo> AspiLibFakeBackend::PciDevices() {
  // Counted even when there are no answers. The empty check must come before size() - 1, which
  // would wrap around. With two answers, calls 0, 1, 2 and 3 return entries 0, 1, 1 and 1.
  const std::size_t call = static_cast<std::size_t>(pciCalls++);
  if (pciAnswers.empty()) return {};
  return pciAnswers[std::min(call, pciAnswers.size() - 1)];
}

}  // namespace vorlane::device::test
