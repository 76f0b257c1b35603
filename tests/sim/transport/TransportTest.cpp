// How the simulated devices answer on each transport: SCSI, ATA, the bridge tunnel and
// its GPIO functions, the maker's miniport driver, volumes and descriptor queries.

#include <gtest/gtest.h>

#include "sim/SimTestSupport.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/drive/SectorStore.h"

namespace vorlane::sim::test {
namespace {

using platform::BusType;
using platform::DevicePath;
using platform::IoStatus;

// Sends raw requests to simulated drives through open handles and checks the answers byte by byte.
// Failures come on two levels: the request itself can be refused with an IoStatus error, or it is
// carried and the device answers with status 2 and sense data. Most tests use the fixture's
// station and its helpers for the transports; a few build a small station from their own text. The
// tunnel and GPIO tests depend on order, because the bridge remembers a command block from buffer
// 0 until its data phase in buffer 1, and buffer 2 then tells how the command ended.
const Bytes kInquiry = {0x12, 0, 0, 0, 0x38, 0};
const Bytes kReadCapacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// SCSI numbers are big-endian, unlike those read with Le32 elsewhere. The top byte is cast before
// the shift, because it would otherwise be shifted as a signed int and reach the sign bit for
// values from 0x80. The caller makes sure that four bytes are there from the given offset.
std::uint32_t Be32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

struct DeviceFacts {
  std::uint32_t drive;
  const char* vendor;   // INQUIRY, 8 characters
  const char* product;  // 16 characters
  // 4 characters, without a terminator on the wire.
  const char* revision;
  bool removable;
  // The bus as the system's descriptor names it, which for a drive behind a bridge is USB and not
  // NVMe.
  BusType bus;
};

void PrintTo(const DeviceFacts& f, std::ostream* os) { *os << "drive " << f.drive; }

// The fixture is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second test base.
class DeviceFactsTest : public SimStationTest, public ::testing::WithParamInterface<DeviceFacts> {};

TEST_P(DeviceFactsTest, InquiryAndDescriptor) {
  const DeviceFacts& f = GetParam();
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(f.drive));
  // 56 is the allocation length 0x38 in the command, so the buffer and the command agree.
  const ScsiResult r = Scsi(h, kInquiry, true, 56);
  ASSERT_TRUE(r.io);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.transferred, 56u);
  // The low five bits are the peripheral device type, where 0 is a direct-access disk; the top bit
  // of the next byte marks removable media.
  EXPECT_EQ(r.data[0] & 0x1F, 0);
  EXPECT_EQ((r.data[1] & 0x80) != 0, f.removable);
  EXPECT_EQ(Text(r.data, 8, 8), f.vendor);
  EXPECT_EQ(Text(r.data, 16, 16), f.product);
  EXPECT_EQ(Text(r.data, 32, 4), f.revision);

  platform::StorageDeviceDescriptor d;
  ASSERT_TRUE(station_->QueryDeviceDescriptor(h, d));
  EXPECT_EQ(d.busType, f.bus);
}

// Names shorter than their INQUIRY field are filled with blanks and longer ones cut, so both NVMe
// drives end in "SS". Drive 4 has no case because the station has no such drive.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceFactsTest,
    ::testing::Values(DeviceFacts{0, "ATA     ", "SIM SATA SSD    ", "SATA", false, BusType::Sata},
                      DeviceFacts{1, "QRV     ", "USB NVMe BRIDGE ", "0102", false, BusType::Usb},
                      DeviceFacts{2, "NVMe    ", "VX5150QE NVMe SS", "QE1.", false, BusType::Nvme},
                      DeviceFacts{3, "NVMe    ", "VX5150QE NVMe SS", "SIM1", false, BusType::Nvme},
                      DeviceFacts{5, "ACME    ", "STICK           ", "SIM1", true, BusType::Usb},
                      DeviceFacts{6, "QRVPCIE ", "TESTER          ", "0100", true, BusType::Usb}));

// Asks for 64 bytes, since the serial starts at byte 40 and would be cut off by the 56 bytes used
// elsewhere. The length 16 given to std::string keeps the three zero bytes after the 13
// characters, where a plain literal would end at the first.
TEST_F(SimStationTest, BridgeInquiryCarriesItsSerial) {
  const ScsiResult r = Scsi(Open(DevicePath::PhysicalDrive(1)), {0x12, 0, 0, 0, 64, 0}, true, 64);
  EXPECT_EQ(Text(r.data, 40, 16), std::string("BRIDGE-A-0001\0\0\0", 16));
}

struct CapacityCase {
  // Written into the description as it stands: a plain or hexadecimal sector count, or a size with
  // a unit.
  const char* capacity;
  std::uint32_t lastLba10;
  std::uint64_t lastLba16;
};

void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.capacity; }

class ReadCapacityTest : public ::testing::TestWithParam<CapacityCase> {};

// The 10-byte command has 32 bits for the last sector and gives 0xFFFFFFFF when that is not
// enough, while the 16-byte one gives the real number. With 0x100000000 sectors the last one is
// 0xFFFFFFFF and just fits, so both agree; with 0x100000005 they part, and the long form says
// 0x100000004. 2TB comes out as 3907029168 sectors, more than the 3906250000 that 2 * 10^12 bytes
// would make.
TEST_P(ReadCapacityTest, LastLbaAsRealDevicesGiveIt) {
  const std::string text = std::string("[d]\nType=Nvme\nRoute=Inbox\nDrive=0\nSerial=S\nCapacity=") + GetParam().capacity + "\n";
  auto station = SimStation::FromDescriptionText(text, nullptr);
  ASSERT_NE(station, nullptr);
  const auto h = station->Open(DevicePath::PhysicalDrive(0));
  platform::ScsiPassThroughRequest r;
  r.cdbLength = 10;
  std::copy(kReadCapacity.begin(), kReadCapacity.end(), r.cdb.begin());
  r.dataIn = 1;
  r.dataTransferLength = 8;
  Bytes data(8);
  ASSERT_TRUE(station->ScsiPassThrough(h, r, data));
  EXPECT_EQ(Be32(data, 0), GetParam().lastLba10);
  EXPECT_EQ(Be32(data, 4), 512u);

  r.cdbLength = 16;
  // Service action 0x10 of opcode 0x9E is READ CAPACITY(16), and the 32 in byte 13 is the
  // allocation length, equal to the transfer length set below.
  r.cdb = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
  r.dataTransferLength = 32;
  // Clears the first answer, so the second check cannot pass on bytes left over from it.
  data.assign(32, 0);
  ASSERT_TRUE(station->ScsiPassThrough(h, r, data));
  // The high half is widened before the shift by 32, which would be undefined on a 32-bit value.
  EXPECT_EQ(static_cast<std::uint64_t>(Be32(data, 0)) << 32 | Be32(data, 4), GetParam().lastLba16);
}

INSTANTIATE_TEST_SUITE_P(Capacities, ReadCapacityTest,
                         ::testing::Values(CapacityCase{"1000", 999, 999}, CapacityCase{"1", 0, 0},
                                           CapacityCase{"0x100000000", 0xFFFFFFFF, 0xFFFFFFFF},
                                           CapacityCase{"0x100000005", 0xFFFFFFFF, 0x100000004},
                                           CapacityCase{"2TB", 0xE8E088AF, 0xE8E088AF}));

// Uses a drive of 2048 sectors. Writing two sectors at its very end stores two, a sector never
// written reads as zeros, and overwriting one with zeros drops the count to 1. "Inbox B" and
// "INB-B" are the name and the serial of the same drive.
TEST_F(SimStationTest, SectorsAreStoredSparselyAndChecked) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(2));
  Bytes pattern(1024);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 3);
  EXPECT_EQ(Write10(h, 2046, pattern).status, 0);  // the last two sectors
  EXPECT_EQ(Read10(h, 2046, 2).data, pattern);
  EXPECT_EQ(Read10(h, 0, 1).data, Bytes(512, 0));
  station_->WithSectors("Inbox B", [](SectorStore& s) { EXPECT_EQ(s.StoredSectorCount(), 2u); });
  EXPECT_EQ(Write10(h, 2046, Bytes(512, 0)).status, 0);  // zeros keep nothing
  station_->WithSectors("INB-B", [](SectorStore& s) { EXPECT_EQ(s.StoredSectorCount(), 1u); });

  // Starts on the last sector and runs one past it, so the end of the range must be checked and
  // not just its start. Sense key 5 with 0x21 means an address out of range.
  const ScsiResult beyond = Read10(h, 2047, 2);
  EXPECT_EQ(beyond.status, 2);
  EXPECT_EQ(beyond.SenseKey(), 5);
  EXPECT_EQ(beyond.Asc(), 0x21);
  // The command asks for 2 sectors, 1024 bytes, but the transfer has room for 512; the device
  // reports an invalid field in the command and does not send half.
  const ScsiResult mismatch = Scsi(h, {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, true, 512);
  EXPECT_EQ(mismatch.Asc(), 0x24);
  // An opcode that the simulated drive does not know answers 0x20, invalid operation code.
  const ScsiResult unknown = Scsi(h, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 8);
  EXPECT_EQ(unknown.Asc(), 0x20);
}

// The same drive whatever the route: what one route writes, another reads.
TEST_F(SimStationTest, OneStatePerDriveWhateverTheRoute) {
  const Bytes pattern(1024, 0x6D);
  Command write{}, read{};
  // NVMe opcodes of the I/O queue: 0x01 writes and 0x02 reads. On the admin queue the same numbers
  // mean other commands, which is why ioQueue_ is set before they are sent and cleared again
  // before the firmware commands. The block count in byte 48 is zero-based, so 1 stands for two
  // sectors and matches the 1024-byte pattern.
  write[0] = 0x01;
  read[0] = 0x02;
  for (Command* c : {&write, &read}) {
    (*c)[4] = 1;    // NSID
    (*c)[40] = 8;   // LBA
    (*c)[48] = 1;   // two sectors
  }
  ioQueue_ = true;
  // Miniport drive: SCSI on the physical drive, NVMe Read on the Scsi port.
  ASSERT_EQ(Write10(Open(DevicePath::PhysicalDrive(3)), 8, pattern).status, 0);
  EXPECT_EQ(Miniport(Open(DevicePath::ScsiPort(4)), read, {}, 1024).data, pattern);
  // Tunnel drive: NVMe Write through the tunnel, SCSI READ(10) through the bridge.
  const platform::DeviceHandle bridge = Open(DevicePath::PhysicalDrive(1));
  const NvmeResult w = Tunnel(bridge, write, pattern, 0);
  // The read below would say nothing about the shared state if the write had not gone through.
  ASSERT_TRUE(w.carried);
  EXPECT_EQ(Read10(bridge, 8, 2).data, pattern);
  // Inbox drive: a firmware activated by the driver shows in the SCSI translation.
  ioQueue_ = false;
  const platform::DeviceHandle inbox = Open(DevicePath::PhysicalDrive(2));
  Bytes image(4096, 0x42);
  // The new revision is the part after QRVFWREV, and the INQUIRY field takes its first four
  // characters, so NEWREV01 shows as NEWR. Download has to come before commit, and the new
  // revision is visible without a reset in between.
  const std::string tag = "QRVFWREVNEWREV01";
  std::copy(tag.begin(), tag.end(), image.begin());
  ASSERT_TRUE(Inbox(inbox, FirmwareDownload(4096, 0), image, 0).carried);
  ASSERT_TRUE(Inbox(inbox, FirmwareCommit(1, 3), {}, 0).carried);
  EXPECT_EQ(Text(Scsi(inbox, kInquiry, true, 56).data, 32, 4), "NEWR");
}

// A data phase whose length is no multiple of 512 is refused, with 1000 bytes on writing and 700
// on reading. For the command block itself the wrong length has another code, 0x1A.
TEST_F(SimStationTest, TunnelMovesWhole512ByteUnitsOnly) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(1));
  Bytes block(1024, 0);
  block[0] = 0x11;  // Firmware Image Download, data to the drive
  ASSERT_EQ(WriteBuffer(h, 0, block).status, 0);
  const ScsiResult odd = WriteBuffer(h, 1, Bytes(1000, 1));
  EXPECT_EQ(odd.status, 2);
  EXPECT_EQ(odd.SenseKey(), 5);
  EXPECT_EQ(odd.Asc(), 0x24);
  EXPECT_EQ(ReadBuffer(h, 1, 700).Asc(), 0x24);
  EXPECT_EQ(WriteBuffer(h, 0, Bytes(512, 0)).Asc(), 0x1A);  // a command block is 1024 bytes
  EXPECT_EQ(ReadBuffer(h, 3, 512).Asc(), 0x24);              // no such buffer
  // The whole units of a 1000-byte piece: the first 512 bytes arrive, the rest reads as zero.
  Bytes piece(1000, 0x77);
  // 1000 bytes are one whole unit of 512 and a rest of 488. The drive still takes the image as
  // 1000 bytes long, with 0x77 up to index 511 and zeros from 512 on.
  const NvmeResult r = Tunnel(h, FirmwareDownload(1000, 0), piece, 0);
  ASSERT_TRUE(r.carried);
  station_->WithNvmeDrive("TUN-A", [](NvmeDrive& d) {
    // The size is asserted before the two index accesses. A failed ASSERT leaves just the lambda,
    // not the test around it.
    ASSERT_EQ(d.DownloadedImage().size(), 1000u);
    EXPECT_EQ(d.DownloadedImage()[511], 0x77);
    EXPECT_EQ(d.DownloadedImage()[512], 0x00);
  });
}

// A data phase before a command block, or in the wrong direction for the opcode, gets 0x2C,
// command sequence error. The command runs with its data phase and not when the block arrives: bit
// 0 of byte 4 in the status buffer is still 0 after the block alone.
TEST_F(SimStationTest, TunnelExchangeFollowsItsSequence) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(1));
  EXPECT_EQ(ReadBuffer(h, 1, 1024).Asc(), 0x2C);  // a data phase without a command block
  Bytes block(1024, 0);
  block[0] = 0x06;  // Identify reads data: a WRITE data phase is out of sequence
  ASSERT_EQ(WriteBuffer(h, 0, block).status, 0);
  EXPECT_EQ(ReadBuffer(h, 2, 1024).data[4] & 1, 0);  // nothing ran yet
  EXPECT_EQ(WriteBuffer(h, 1, Bytes(512, 0)).Asc(), 0x2C);

  // A command without data still reads 1024 bytes of buffer 1, which hold zeros.
  block[0] = 0x80;
  // The command names namespace 1. Although it moves no data, the read of buffer 1 below cannot be
  // left out, as it takes the place of the data phase.
  block[4] = 1;
  ASSERT_EQ(WriteBuffer(h, 0, block).status, 0);
  const ScsiResult data = ReadBuffer(h, 1, 1024);
  EXPECT_EQ(data.data, Bytes(1024, 0));
  const ScsiResult status = ReadBuffer(h, 2, 1024);
  // The status buffer starts with the tag "NVMe", bit 0 of byte 4 says that the completion is
  // valid, and the completion itself starts at byte 8.
  EXPECT_EQ(Text(status.data, 0, 4), "NVMe");
  EXPECT_EQ(status.data[4] & 1, 1);
  EXPECT_TRUE(NvmeCompletion::FromBytes(&status.data[8]).Succeeded());
}

// Cutting the port power stops the drive but not the bridge: INQUIRY and GPIO go on working, while
// the capacity, which needs the drive, gives not ready with medium not present. The slot value
// falls from 3 to 1, as the bit for power goes and the one for presence stays. With power back,
// the tunnel carries again at once.
TEST_F(SimStationTest, DriveWithoutPortPowerBehindItsBridge) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(1));
  ASSERT_TRUE(SetGpio(h, 2, 0));
  EXPECT_FALSE(Tunnel(h, Identify(1, 0), {}, 4096).carried);  // no valid completion
  const ScsiResult capacity = Scsi(h, kReadCapacity, true, 8);
  EXPECT_EQ(capacity.SenseKey(), 2);
  EXPECT_EQ(capacity.Asc(), 0x3A);
  EXPECT_EQ(Scsi(h, kInquiry, true, 56).status, 0);  // the bridge itself still answers
  EXPECT_EQ(Le32(ReadGpio(h, 4).data, 4), 1u);       // a drive in the slot, without power
  ASSERT_TRUE(SetGpio(h, 2, 1));
  EXPECT_TRUE(Tunnel(h, Identify(1, 0), {}, 4096).carried);
}

struct GpioRead {
  std::uint8_t function;
  std::uint32_t value;
};

// The cast to int matters, since a std::uint8_t would be printed as a character.
void PrintTo(const GpioRead& g, std::ostream* os) { *os << "function " << int(g.function); }

class GpioReadTest : public SimStationTest, public ::testing::WithParamInterface<GpioRead> {};

// The answer is 1024 bytes whichever function is read: the tag "GPIO", then the value as a
// little-endian number at byte 4.
TEST_P(GpioReadTest, AnswersGpioAndItsValue) {
  const ScsiResult r = ReadGpio(Open(DevicePath::PhysicalDrive(1)), GetParam().function);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.data.size(), 1024u);
  EXPECT_EQ(Text(r.data, 0, 4), "GPIO");
  EXPECT_EQ(Le32(r.data, 4), GetParam().value);
}

// The slot id puts the slot code in the low byte and the board above it: 5 | 2 << 8 is 0x205. The
// slot state 3 is present (1) plus powered (2).
INSTANTIATE_TEST_SUITE_P(Functions, GpioReadTest,
                         ::testing::Values(GpioRead{2, 1},             // port power on
                                           GpioRead{4, 3},             // present, powered
                                           GpioRead{5, 0},
                                           GpioRead{6, 5 | 2 << 8},    // slot code 5 on board 2
                                           GpioRead{7, 0}));

TEST_F(SimStationTest, GpioIdentityAndRefusals) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(1));
  // Function 7 gives 0 as its value and carries the bridge's serial as text from byte 13, 30 bytes
  // long: 13 characters and 17 zeros.
  const ScsiResult identity = ReadGpio(h, 7);
  EXPECT_EQ(Text(identity.data, 13, 30), std::string("BRIDGE-A-0001") + std::string(17, '\0'));
  // A slot-id read of 512 bytes, as the device layer makes it.
  Bytes block(1024, 0);
  // Byte 68 of the command block selects the GPIO function. The block is then reused with other
  // numbers for the refusals below.
  block[68] = 6;
  ASSERT_EQ(WriteBuffer(h, 0, block).status, 0);
  EXPECT_EQ(Le32(ReadBuffer(h, 1, 512).data, 4), 0x205u);

  block[68] = 3;  // no such function
  // An unknown function is refused with the command block, before any data phase. A payload
  // without its tag, further down, passes the block for function 2 and fails in the data phase
  // with the same code.
  EXPECT_EQ(WriteBuffer(h, 0, block).Asc(), 0x26);
  EXPECT_FALSE(SetGpio(h, 4, 1));  // read only
  EXPECT_FALSE(SetGpio(h, 2, 7));  // neither on nor off
  block[68] = 2;
  ASSERT_EQ(WriteBuffer(h, 0, block).status, 0);
  EXPECT_EQ(WriteBuffer(h, 1, Bytes(1024, 0)).Asc(), 0x26);  // no "GPIO" tag
}

// The port and the disk handle lead to the same drive. While the driver is stopped, a miniport
// command is not carried, and a disk read comes back from the device as not ready. The stop code
// 0xE0001C10 and the resume code 0xE0001C14 go to the port, which must therefore still take
// control codes while stopped.
TEST_F(SimStationTest, MiniportDriverStopAndResume) {
  const platform::DeviceHandle port = Open(DevicePath::ScsiPort(4));
  const platform::DeviceHandle disk = Open(DevicePath::PhysicalDrive(3));
  EXPECT_TRUE(ControlCode(port, 0xE0001C10));
  EXPECT_TRUE(station_->State("MIN-C")->driverStopped);
  EXPECT_FALSE(Miniport(port, Identify(1, 0), {}, 4096).carried);
  const ScsiResult read = Read10(disk, 0, 1);
  EXPECT_EQ(read.SenseKey(), 2);
  EXPECT_EQ(read.Asc(), 0x04);
  EXPECT_TRUE(ControlCode(port, 0xE0001C14));
  EXPECT_TRUE(Miniport(port, Identify(1, 0), {}, 4096).carried);
  EXPECT_EQ(Read10(disk, 0, 1).status, 0);
  EXPECT_EQ(ControlCode(port, 0xE0001C00).error, platform::kErrorGenFailure);  // on no PCI bus: no location
}

// Builds a block by hand to reach refusals that the helper's well-formed blocks would not trigger.
// It is 153 bytes in front of the data, with the header length 28 at 0, the signature at 4, the
// control code at 16, the NVMe command at 52 and the total length at 148.
TEST_F(SimStationTest, MiniportRefusals) {
  // Only the maker's driver takes miniport blocks: the inbox drive's port and a SATA port refuse.
  Bytes empty(153, 0);
  EXPECT_EQ(station_->ScsiMiniport(Open(DevicePath::ScsiPort(2)), empty, 153, 153).error, platform::kErrorInvalidFunction);
  const platform::DeviceHandle port = Open(DevicePath::ScsiPort(4));
  Command identify = Identify(1, 0);
  Bytes block(153 + 4096, 0);
  // Writes little-endian into block, which it captures by reference; it cannot be pointed at
  // another buffer.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 28);
  std::copy_n("NvmeMini", 8, block.begin() + 4);
  put(16, 0xE0002000);
  std::copy(identify.begin(), identify.end(), block.begin() + 52);
  put(132, 2);
  put(140, 4096);
  put(148, 153 + 4096);
  // A copy, since the driver writes its answer into the buffer it is given and block has to stay
  // usable for the cases below.
  Bytes good = block;
  EXPECT_TRUE(station_->ScsiMiniport(port, good, 153, 153 + 4096));

  struct Case {
    std::size_t at;
    std::uint32_t value;
    std::uint32_t error;
  };
  // A wrong header length, control code or field value is an invalid parameter. A wrong signature
  // is an invalid function instead, as for a port whose driver does not know such blocks at all.
  for (const Case& c : {Case{0, 24, platform::kErrorInvalidParameter}, Case{16, 0xE0002004, platform::kErrorInvalidParameter},
                        Case{132, 1, platform::kErrorInvalidParameter}, Case{136, 2, platform::kErrorInvalidParameter},
                        Case{4, 0x6F6F6F6F, platform::kErrorInvalidFunction}}) {
    // put() changes block and not this copy, so the change goes into block first and the swap then
    // moves it into bad.
    Bytes bad = block;
    put(c.at, c.value);
    std::swap(bad, block);  // block keeps its good form for the next case
    const Bytes before = bad;
    EXPECT_EQ(station_->ScsiMiniport(port, bad, 153, 153 + 4096).error, c.error) << c.at;
    EXPECT_EQ(bad, before);  // a refused block is left as it was
  }
  // The length fields in the block still ask for 4096 bytes of data, but the output size allows
  // 200, which is less than 153 + 4096.
  EXPECT_EQ(station_->ScsiMiniport(port, good, 153, 200).error, platform::kErrorInvalidParameter);  // no room for the data
}

// Suspended=1 makes the station start with the driver stopped, so the resume code has to work
// without an earlier stop in the same run. The control block has the same header as an NVMe one
// but another signature, "QrvCtrl " with a blank to fill 8 characters.
TEST(SuspendedMiniportTest, ResumeCodeWakesTheDriver) {
  auto station = SimStation::FromDescriptionText("[m]\nType=Nvme\nRoute=Miniport\nDrive=0\nScsiPort=3\nSerial=M\nSuspended=1\n", nullptr);
  ASSERT_NE(station, nullptr);
  EXPECT_TRUE(station->State("m")->driverStopped);
  const auto h = station->Open(DevicePath::ScsiPort(3));
  Bytes block(153, 0);
  block[0] = 28;
  std::copy_n("QrvCtrl ", 8, block.begin() + 4);
  const std::uint32_t resume = 0xE0001C14;
  for (int i = 0; i < 4; ++i) block[16 + i] = static_cast<std::uint8_t>(resume >> (8 * i));
  EXPECT_TRUE(station->ScsiMiniport(h, block, 153, 153));
  EXPECT_FALSE(station->State("m")->driverStopped);
}

// Port 9 has a drive that answers Identify but no disk number, so enumerating the physical drives
// does not find it, and it has to be reached by its port. The serial number starts at byte 4 of
// the Identify data.
TEST_F(SimStationTest, BareMiniportPortHasNoDisk) {
  EXPECT_EQ(station_->PhysicalDriveNumbers(), (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 6}));
  const std::vector<std::uint32_t> ports = station_->ScsiPortNumbers();
  EXPECT_NE(std::find(ports.begin(), ports.end(), 9u), ports.end());
  EXPECT_EQ(station_->VolumeLetters(), (std::vector<char>{'C', 'E'}));
  const platform::DeviceHandle port = Open(DevicePath::ScsiPort(9));
  const NvmeResult r = Miniport(port, Identify(1, 0), {}, 4096);
  ASSERT_TRUE(r.carried);
  EXPECT_EQ(Text(r.data, 4, 6), "BARE-G");
  platform::ScsiAddress address;
  EXPECT_EQ(station_->GetScsiAddress(port, address).error, platform::kErrorInvalidFunction);
}

// Goes through the life of a lock in order: lock, dismount, write, unlock, mount again. Just one
// handle can hold the lock, and a handle without it gets 158, not locked, when it tries to unlock.
// 'e' and 'E' open the same volume.
TEST_F(SimStationTest, VolumeLockRulesAndWrites) {
  const platform::DeviceHandle disk = Open(DevicePath::PhysicalDrive(5));
  const platform::DeviceHandle volume = Open(DevicePath::Volume('e'));
  const platform::DeviceHandle other = Open(DevicePath::Volume('E'));
  const Bytes data(512, 0x99);
  // A mounted file system is never written under its feet.
  EXPECT_EQ(Write10(disk, 0, data).io.error, platform::kErrorAccessDenied);
  EXPECT_EQ(Write10(volume, 0, data).io.error, platform::kErrorAccessDenied);

  ASSERT_TRUE(station_->VolumeControl(volume, platform::VolumeOperation::Lock));
  EXPECT_EQ(station_->VolumeControl(other, platform::VolumeOperation::Lock).error, platform::kErrorAccessDenied);
  EXPECT_EQ(station_->VolumeControl(other, platform::VolumeOperation::Unlock).error, 158u);
  ASSERT_TRUE(station_->VolumeControl(volume, platform::VolumeOperation::Dismount));
  EXPECT_EQ(station_->VolumeControl(volume, platform::VolumeOperation::IsMounted).error, platform::kErrorNotReady);
  // The same write through the same handle was refused above; it passes once the volume is locked
  // and dismounted. The check on the sectors shows that it reached the disk and not just the
  // volume.
  EXPECT_EQ(Write10(volume, 0, data).status, 0);
  station_->WithSectors("E", [&](SectorStore& s) { EXPECT_EQ(s.ReadSectors(0, 1), data); });

  ASSERT_TRUE(station_->VolumeControl(volume, platform::VolumeOperation::Unlock));
  // Asking is what mounts the volume again, so this call has to come before the state is looked
  // at.
  EXPECT_TRUE(station_->VolumeControl(volume, platform::VolumeOperation::IsMounted));  // mounts again
  EXPECT_TRUE(station_->State("E")->volumeMounted);
  // Closing the handle that holds the lock lets it go.
  ASSERT_TRUE(station_->VolumeControl(other, platform::VolumeOperation::Lock));
  station_->Close(other);
  EXPECT_FALSE(station_->State("E")->volumeLocked);

  EXPECT_EQ(station_->VolumeControl(Open(DevicePath::Volume('C')), platform::VolumeOperation::Lock).error,
            platform::kErrorAccessDenied);  // holds the running system
  EXPECT_EQ(station_->VolumeControl(disk, platform::VolumeOperation::Lock).error, platform::kErrorInvalidFunction);
}

// A volume handle passes SCSI and descriptor queries on to its disk, but the way back is closed: a
// disk handle has no volume to ask about. The descriptor gives the product as "STICK" without the
// blanks that fill the INQUIRY field.
TEST_F(SimStationTest, VolumeReachesItsDisk) {
  const platform::DeviceHandle volume = Open(DevicePath::Volume('E'));
  std::uint32_t number = 0;
  ASSERT_TRUE(station_->GetVolumeDiskNumber(volume, number));
  EXPECT_EQ(number, 5u);
  platform::StorageDeviceDescriptor d;
  ASSERT_TRUE(station_->QueryDeviceDescriptor(volume, d));
  EXPECT_EQ(d.productId, "STICK");
  EXPECT_TRUE(d.removable);
  EXPECT_EQ(Text(Scsi(volume, kInquiry, true, 56).data, 8, 8), "ACME    ");
  platform::ScsiAddress a;
  ASSERT_TRUE(station_->GetScsiAddress(volume, a));
  EXPECT_EQ(a.portNumber, *station_->State("Usb E")->scsiPort);
  EXPECT_EQ(station_->GetVolumeDiskNumber(Open(DevicePath::PhysicalDrive(5)), number).error, platform::kErrorInvalidFunction);

  // A volume may be described without a disk behind it. It opens as usual, and the question for
  // its disk number is what fails.
  auto noDisk = SimStation::FromDescriptionText("[r]\nType=Volume\nLetter=R\n", nullptr);
  const auto h = noDisk->Open(DevicePath::Volume('R'));
  EXPECT_EQ(noDisk->GetVolumeDiskNumber(h, number).error, platform::kErrorInvalidFunction);
}

TEST_F(SimStationTest, AtaIdentifyOfTheSataDisk) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(0));
  platform::AtaPassThroughRequest r;
  // The task file goes both ways: it holds the command on the way in and the drive's registers on
  // the way out. After the call, command is the status register and features the error register,
  // so the command has to be set again before the next request.
  r.ataFlags = platform::AtaPassThroughRequest::kDataIn;
  r.dataTransferLength = 512;
  r.currentTaskFile.sectorCount = 1;
  r.currentTaskFile.device = 0xE0;
  r.currentTaskFile.command = 0xEC;
  Bytes id(512);
  ASSERT_TRUE(station_->AtaPassThrough(h, r, id));
  EXPECT_EQ(r.currentTaskFile.command, 0x50);  // ready, no error
  // ATA text holds two characters per 16-bit word in swapped order, so the pairs are turned round
  // before comparing. The condition i + 1 < n keeps the swap inside the text for an odd length.
  auto swapped = [&](std::size_t at, std::size_t n) {
    std::string s = Text(id, at, n);
    for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(s[i], s[i + 1]);
    return s;
  };
  EXPECT_EQ(swapped(20, 20), "SATA-D              ");
  EXPECT_EQ(swapped(46, 8), "SATAFW01");
  EXPECT_EQ(swapped(54, 40), "SIM SATA SSD                            ");
  EXPECT_EQ(Le32(id, 120), 100000u);  // 28-bit sectors
  EXPECT_EQ(Le64(id, 200), 100000u);  // 48-bit sectors
  // Byte 510 is the signature 0xA5, and the last byte is chosen so that all 512 bytes add up to 0
  // modulo 256. The sum is cut to 8 bits at each step, which gives the same result.
  std::uint8_t sum = 0;
  for (std::uint8_t b : id) sum = static_cast<std::uint8_t>(sum + b);
  EXPECT_EQ(id[510], 0xA5);
  EXPECT_EQ(sum, 0);

  r.currentTaskFile.command = 0x25;  // READ DMA EXT: not modelled, aborted
  // An aborted command is still a carried request: the call succeeds, and the failure is in the
  // registers, with bit 0 of the status and 0x04, aborted, in the error register.
  ASSERT_TRUE(station_->AtaPassThrough(h, r, id));
  EXPECT_EQ(r.currentTaskFile.command & 1, 1);
  EXPECT_EQ(r.currentTaskFile.features, 0x04);

  EXPECT_EQ(station_->AtaPassThrough(Open(DevicePath::PhysicalDrive(2)), r, id).error, platform::kErrorInvalidFunction);
}

// A failed Open() gives the invalid handle and the reason through the error pointer. Handles are
// counted per device, and once closed a handle is refused, which keeps a late request from
// reaching the drive.
TEST_F(SimStationTest, HandlesAndPaths) {
  std::uint32_t error = 0;
  EXPECT_EQ(station_->Open(DevicePath::PhysicalDrive(4), &error), platform::kInvalidDeviceHandle);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  EXPECT_EQ(station_->Open(DevicePath::ScsiPort(200), &error), platform::kInvalidDeviceHandle);
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(2));
  EXPECT_EQ(station_->State("INB-B")->openHandles, 1u);
  station_->Close(h);
  EXPECT_EQ(station_->State("INB-B")->openHandles, 0u);
  platform::ScsiAddress a;
  EXPECT_EQ(station_->GetScsiAddress(h, a).error, platform::kErrorInvalidHandle);
  platform::StorageProtocolCommand command;
  command.command[0] = 0xC0;
  EXPECT_EQ(station_->ProtocolCommand(Open(DevicePath::PhysicalDrive(1)), command, {}).error,
            platform::kErrorInvalidFunction);  // a bridge takes no inbox driver request
}

}  // namespace
}  // namespace vorlane::sim::test
