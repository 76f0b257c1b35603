/*
 * Gives simulator tests a ready station and helpers that send commands to its devices. SetUp
 * builds the station from a description text, and the other fixture methods rely on it. Free
 * functions build NVMe command entries, which Tunnel, Miniport and Inbox carry over three
 * different routes. Each returns an NvmeResult whose carried flag says whether the route delivered
 * the command, separately from the drive's own completion. Tunnel and the GPIO helpers work
 * through WriteBuffer and ReadBuffer, which share Scsi with Read10 and Write10.
 */
#include "SimTestSupport.h"

#include <algorithm>

namespace vorlane::sim::test {

using platform::DeviceHandle;

// Volumes point at disks by drive number: C lies on drive 0 and E on drive 5, the USB stick. Bare
// G has a SCSI port but no drive number, so changing the numbers means checking these links too.
const char* const kStationText = R"(; test station
[Station]

[Sata D]
Type=Sata
Drive=0
Serial=SATA-D
Model=SIM SATA SSD
Firmware=SATAFW01
Capacity=100000

[C]
Type=Volume
Letter=C
Disk=0
System=1

[Tunnel A]
Type=Nvme
Route=Tunnel
Drive=1
Serial=TUN-A
Model=VX5150QE NVMe SSD A
Firmware=ROM00001
Capacity=1000
BridgeSerial=BRIDGE-A-0001
SlotCode=5
TesterBoard=2

[Inbox B]
Type=Nvme
Route=Inbox
Drive=2
Serial=INB-B
Firmware=QE1.0207
Capacity=2048
PciLocation=3:0.0

[Mini C]
Type=Nvme
Route=Miniport
Drive=3
ScsiPort=4
Serial=MIN-C
Capacity=4096

[Usb E]
Type=UsbDisk
Drive=5
Serial=USB-E
Vendor=ACME
Product=STICK
Capacity=8000

[E]
Type=Volume
Letter=E
Disk=5

[Board F]
Type=UsbBoard
Drive=6
Vendor=QRVPCIE
Product=TESTER

[Bare G]
Type=Nvme
Route=Miniport
ScsiPort=9
Serial=BARE-G
)";

namespace {

// Writes the low byte first whatever the host's order: 0xE0002000 becomes 00 20 00 E0. The caller
// guarantees four writable bytes.
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Offsets 4, 40 and 44 are dwords 1, 10 and 11 of the entry; the rest stays zero.
Command Entry(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10, std::uint32_t cdw11 = 0) {
  Command c{};
  c[0] = opcode;
  PutLe32(&c[4], nsid);
  PutLe32(&c[40], cdw10);
  PutLe32(&c[44], cdw11);
  return c;
}

}  // namespace

Command Identify(std::uint32_t cns, std::uint32_t nsid) { return Entry(0x06, nsid, cns); }
Command GetLogPage(std::uint8_t lid, std::uint32_t bytes, std::uint32_t nsid) {
  // The length field counts dwords from zero, so 512 bytes give 127. Pass a nonzero multiple of 4:
  // zero would wrap to 0xFFFFFFFF.
  const std::uint32_t numd = bytes / 4 - 1;
  // The count is split, low 16 bits in the upper half of dword 10 and the rest in dword 11. 512
  // bytes of page 2 give 0x007F0002 and 0.
  return Entry(0x02, nsid, (numd & 0xFFFF) << 16 | lid, numd >> 16);
}
// Both values are in dwords, the length counted from zero: 4096 bytes at offset 8192 give 1023 and
// 2048.
Command FirmwareDownload(std::uint32_t bytes, std::uint32_t byteOffset) { return Entry(0x11, 0, bytes / 4 - 1, byteOffset / 4); }
// The slot fills the low three bits, so it must be below 8: slot 2 with action 1 gives 0x0A.
Command FirmwareCommit(std::uint32_t slot, std::uint32_t action) { return Entry(0x10, 0, action << 3 | slot); }
Command FormatNvm(std::uint32_t nsid) { return Entry(0x80, nsid, 0); }
Command WithOpcode(std::uint8_t opcode) { return Entry(opcode, 0, 0); }

// Copies exactly length bytes, padding and zeros included; the range must lie inside b.
std::string Text(const Bytes& b, std::size_t at, std::size_t length) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + length));
}
std::uint32_t Le32(const Bytes& b, std::size_t at) {
  // The top byte is widened to unsigned before its shift, as 0x80 or more would reach the sign bit
  // of an int.
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint64_t Le64(const Bytes& b, std::size_t at) { return Le32(b, at) | static_cast<std::uint64_t>(Le32(b, at + 4)) << 32; }

void SimStationTest::SetUp() {
  // Installed before the station is built, so that building it already runs under clock_.
  scopedClock_ = std::make_unique<platform::ScopedClock>(clock_);
  std::string error;
  station_ = SimStation::FromDescriptionText(stationText_, &error);
  // A fatal failure in SetUp keeps the test body from running, so the helpers use station_ without
  // a null check.
  ASSERT_NE(station_, nullptr) << error;
}

DeviceHandle SimStationTest::Open(const platform::DevicePath& path) {
  std::uint32_t error = 0;
  const DeviceHandle h = station_->Open(path, &error);
  // Only reports the failure: the invalid handle is still returned and the test goes on.
  EXPECT_NE(h, platform::kInvalidDeviceHandle) << path.Text() << " error " << error;
  return h;
}

ScsiResult SimStationTest::Scsi(DeviceHandle h, Bytes cdb, bool dataIn, std::uint32_t length, Bytes dataOut) {
  platform::ScsiPassThroughRequest r;
  r.cdbLength = static_cast<std::uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
  r.dataIn = dataIn ? 1 : 0;
  r.dataTransferLength = length;
  r.senseInfoLength = 32;
  Bytes buffer = dataIn ? Bytes(length, 0) : dataOut;
  // Fits outgoing data to the stated length, padding with zeros or cutting the end.
  buffer.resize(length, 0);
  ScsiResult result;
  result.io = station_->ScsiPassThrough(h, r, buffer);
  // The request is also the reply: status, sense data and the transferred count are read back from
  // it after the call.
  result.status = r.scsiStatus;
  result.sense = r.senseInfo;
  result.transferred = r.dataTransferLength;
  result.data = std::move(buffer);
  return result;
}

// The length goes into three bytes, high byte first, so data must stay below 16 MiB: 1024 becomes
// 00 04 00.
ScsiResult SimStationTest::WriteBuffer(DeviceHandle h, std::uint8_t id, const Bytes& data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  return Scsi(h, {0x3B, 0xFF, id, 0, 0, 0, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                  static_cast<std::uint8_t>(n), 0},
              false, n, data);
}

ScsiResult SimStationTest::ReadBuffer(DeviceHandle h, std::uint8_t id, std::uint32_t n) {
  return Scsi(h, {0x3C, 0xFF, id, 0, 0, 0, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                  static_cast<std::uint8_t>(n), 0},
              true, n);
}

ScsiResult SimStationTest::Read10(DeviceHandle h, std::uint32_t lba, std::uint16_t count) {
  return Scsi(h, {0x28, 0x04, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                  static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0, static_cast<std::uint8_t>(count >> 8),
                  static_cast<std::uint8_t>(count), 0},
              true, count * 512u);
}

ScsiResult SimStationTest::Write10(DeviceHandle h, std::uint32_t lba, const Bytes& data) {
  // Counts whole sectors, so 1000 bytes give 1 although the transfer length stays 1000.
  const auto count = static_cast<std::uint16_t>(data.size() / 512);
  return Scsi(h, {0x2A, 0x04, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                  static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0, static_cast<std::uint8_t>(count >> 8),
                  static_cast<std::uint8_t>(count), 0},
              false, static_cast<std::uint32_t>(data.size()), data);
}

// Needs three steps in order: the command into buffer 0, data through buffer 1, then the status
// from buffer 2. If a step fails, the result returns with carried still unset.
NvmeResult SimStationTest::Tunnel(DeviceHandle h, const Command& c, const Bytes& dataOut, std::uint32_t inLength) {
  NvmeResult result;
  Bytes block(1024, 0);
  std::copy(c.begin(), c.end(), block.begin());
  PutLe32(&block[64], 10);
  block[68] = ioQueue_ ? 1 : 0;
  if (!WriteBuffer(h, 0, block).io) return result;
  ScsiResult data;
  // The opcode's low bits give the data direction: 0x11 has bit 0 and sends, 0x06 has bit 1 and
  // receives. A command with neither, such as 0x80, still reads buffer 1 before the status.
  if (c[0] & 1) {
    Bytes out = dataOut;
    // Only whole 512-byte sectors travel: 1000 bytes are cut to 512.
    out.resize(dataOut.size() / 512 * 512);
    data = WriteBuffer(h, 1, out);
  } else if (c[0] & 2) {
    data = ReadBuffer(h, 1, inLength / 512 * 512);
  } else {
    data = ReadBuffer(h, 1, 1024);
  }
  if (!data.io || data.status != 0) return result;
  const ScsiResult status = ReadBuffer(h, 2, 1024);
  // The completion at byte 8 counts only when the block carries its signature and bit 0 of byte 4
  // is set.
  if (!status.io || status.status != 0 || Text(status.data, 0, 4) != "NVMe" || (status.data[4] & 1) == 0) return result;
  result.carried = true;
  result.completion = NvmeCompletion::FromBytes(&status.data[8]);
  if (c[0] & 2) result.data = data.data;
  return result;
}

// Packs everything into one block: a 28-byte header, the command at 52, the completion at 116 and
// data from 152. The fixed size of 153 already includes one data byte.
NvmeResult SimStationTest::Miniport(DeviceHandle h, const Command& c, const Bytes& dataOut, std::uint32_t inLength) {
  const bool write = c[0] & 1, read = !write && (c[0] & 2);
  const std::uint32_t length = write ? static_cast<std::uint32_t>(dataOut.size()) : read ? inLength : 0;
  Bytes block(153 + length, 0);
  PutLe32(&block[0], 28);
  std::copy_n("NvmeMini", 8, block.begin() + 4);
  PutLe32(&block[12], 10);
  PutLe32(&block[16], 0xE0002000);
  // Counts what follows the header: 153 + length - 28.
  PutLe32(&block[24], length + 125);
  std::copy(c.begin(), c.end(), block.begin() + 52);
  PutLe32(&block[132], write ? 1 : read ? 2 : 0);
  PutLe32(&block[136], ioQueue_ ? 1 : 0);
  PutLe32(&block[140], length);
  PutLe32(&block[148], read ? 153 + length : 153);
  if (write) std::copy(dataOut.begin(), dataOut.end(), block.begin() + 152);
  NvmeResult result;
  // Data enlarges just the side it travels on: a 4096-byte write has 4249 bytes in and 153 out.
  const std::uint32_t input = write ? 153 + length : 153;
  if (!station_->ScsiMiniport(h, block, input, read ? 153 + length : 153)) return result;
  result.carried = true;
  result.completion = NvmeCompletion::FromBytes(&block[116]);
  if (read) result.data.assign(block.begin() + 152, block.begin() + 152 + length);
  return result;
}

// Chooses a station call by opcode. The query and firmware branches set carried but leave
// completion at its default, so only the last branch reports a drive status.
NvmeResult SimStationTest::Inbox(DeviceHandle h, const Command& c, const Bytes& dataOut, std::uint32_t inLength) {
  NvmeResult result;
  const std::uint8_t opcode = c[0];
  if (opcode == 0x06 || opcode == 0x02) {
    platform::StorageProtocolQuery q;
    const std::uint32_t nsid = Le32(Bytes(c.begin(), c.end()), 4);
    const std::uint32_t cdw10 = Le32(Bytes(c.begin(), c.end()), 40);
    // Identify without a namespace is asked of the adapter; other queries go to the device.
    q.propertyId = opcode == 0x06 && nsid == 0 ? platform::kPropertyAdapterProtocolSpecific
                                                 : platform::kPropertyDeviceProtocolSpecific;
    q.dataType = opcode == 0x06 ? 1 : 2;
    // A log request keeps just the page number, because the upper half of dword 10 holds the
    // length.
    q.requestValue = opcode == 0x06 ? cdw10 : (cdw10 & 0xFF);
    q.requestSubValue = nsid;
    q.dataLength = inLength;
    result.data.assign(inLength, 0);
    result.carried = station_->ProtocolQuery(h, q, result.data).ok;
    return result;
  }
  if (opcode == 0x11) {
    platform::StorageFirmwareInfo info;
    // Download is tried only after the information query succeeds.
    if (!station_->FirmwareGetInfo(h, info)) return result;
    platform::StorageFirmwareDownload d;
    // Turns the dword offset into bytes, widened first so that large offsets cannot overflow: 2048
    // gives 8192.
    d.offset = static_cast<std::uint64_t>(Le32(Bytes(c.begin(), c.end()), 44)) * 4;
    d.bufferSize = dataOut.size();
    result.carried = station_->FirmwareDownload(h, d, dataOut).ok;
    return result;
  }
  if (opcode == 0x10) {
    // Sends a default request, so the slot and action in the command do not reach the station.
    result.carried = station_->FirmwareActivate(h, platform::StorageFirmwareActivate{}).ok;
    return result;
  }
  platform::StorageProtocolCommand command;
  std::copy(c.begin(), c.end(), command.command.begin());
  Bytes data = opcode & 1 ? dataOut : Bytes(inLength, 0);
  if (opcode & 1) command.dataToDeviceTransferLength = static_cast<std::uint32_t>(data.size());
  else if (opcode & 2) command.dataFromDeviceTransferLength = inLength;
  if (!station_->ProtocolCommand(h, command, data)) return result;
  result.carried = true;
  result.completion = NvmeCompletion::FromBytes(command.errorInfo.data());
  if (opcode & 2) result.data = data;
  return result;
}

platform::IoStatus SimStationTest::ControlCode(DeviceHandle h, std::uint32_t code) {
  Bytes block(153, 0);
  PutLe32(&block[0], 28);
  // The trailing space fills the eight-byte signature field. The block has the same layout as in
  // Miniport, with the caller's code at 16 and no NVMe command.
  std::copy_n("QrvCtrl ", 8, block.begin() + 4);
  PutLe32(&block[16], code);
  PutLe32(&block[24], 125);
  PutLe32(&block[132], 3);
  PutLe32(&block[148], 153);
  return station_->ScsiMiniport(h, block, 153, 153);
}

// Selects the function through buffer 0, then sends the value through buffer 1, low byte first
// after "GPIO". Both writes must succeed.
bool SimStationTest::SetGpio(DeviceHandle h, std::uint8_t function, std::uint16_t value) {
  Bytes block(1024, 0);
  PutLe32(&block[64], 10);
  block[68] = function;
  Bytes data(1024, 0);
  std::copy_n("GPIO", 4, data.begin());
  data[4] = static_cast<std::uint8_t>(value);
  data[5] = static_cast<std::uint8_t>(value >> 8);
  const ScsiResult a = WriteBuffer(h, 0, block);
  if (!a.io || a.status != 0) return false;
  const ScsiResult b = WriteBuffer(h, 1, data);
  return b.io && b.status == 0;
}

ScsiResult SimStationTest::ReadGpio(DeviceHandle h, std::uint8_t function) {
  Bytes block(1024, 0);
  PutLe32(&block[64], 10);
  block[68] = function;
  const ScsiResult a = WriteBuffer(h, 0, block);
  // On failure the caller gets the write's own result, whose data is the block that was sent, so
  // check io and status before using data.
  if (!a.io || a.status != 0) return a;
  return ReadBuffer(h, 1, 1024);
}

}  // namespace vorlane::sim::test
