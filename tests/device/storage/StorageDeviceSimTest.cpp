// StorageDevice end to end against the simulated station: the probes' classification,
// identity per route, the bridge tunnel on the wire, GPIO, the miniport resume and the
// volume lock, judged by the station's event log.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/storage/StorageDevice.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "sim/station/SimStation.h"
#include "support/Bytes.h"

namespace vorlane::device {
namespace {

using sim::SimEvent;
using sim::SimRequest;
using vorlane::test::Bytes;

// The tests address devices by the numbers given here: Drive= is the argument of
// ProbePhysicalDrive, ScsiPort= that of ProbeScsiPort, and a volume's Disk= decides which drive
// its letter leads to. Identity values are compared literally further down, so a change here needs
// the matching change in the expectations. VolumeN has no Disk= on purpose, since two tests need a
// letter that leads to no drive.
constexpr const char* kStation = R"(
[InboxDrive]
Type=Nvme
Route=Inbox
Drive=0
ScsiPort=0
Serial=SN-INBOX-0001
Model=VX5150QE Inbox
Firmware=FWIN0001
Capacity=1000215216
PciLocation=3:0.0

[MiniDrive]
Type=Nvme
Route=Miniport
Drive=1
ScsiPort=1
Serial=SN-MINI-0001

[SleepyDrive]
Type=Nvme
Route=Miniport
Drive=2
ScsiPort=2
Serial=SN-SLEEPY-0001
Suspended=1

[TunnelDrive]
Type=Nvme
Route=Tunnel
Drive=3
ScsiPort=3
Serial=SN-TUNNEL-0001
Model=VX5150QE Tunnel
Firmware=FWTN0001
BridgeSerial=QB-BRIDGE-0001
SlotCode=7
TesterBoard=1

[SataDisk]
Type=Sata
Drive=4
ScsiPort=4
Serial=SATA-SERIAL-01
Model=Plain SATA Disk
Firmware=SAT1

[UsbDisk]
Type=UsbDisk
Drive=5
Serial=USB-SERIAL-01
Vendor=Kingfish
Product=Flash Disk

[TesterBoard]
Type=UsbBoard
Drive=6
Vendor=QRVPCIE
Product=TESTER

[Vx771Board]
Type=UsbBoard
Drive=7
Vendor=QRV
Product=VX771

[PowerBoard]
Type=UsbBoard
Drive=8
Vendor=QRV
Product=VXPWR771

[SystemDrive]
Type=Nvme
Route=Inbox
Drive=9
Serial=SN-SYSTEM-0001

[BigDrive]
Type=Nvme
Route=Inbox
Drive=10
Serial=SN-BIG-0001
Capacity=2TiB

[BareMiniport]
Type=Nvme
Route=Miniport
ScsiPort=12
Serial=SN-BARE-0001

[VolumeE]
Type=Volume
Letter=E
Disk=0

[VolumeF]
Type=Volume
Letter=F
Disk=2

[VolumeN]
Type=Volume
Letter=N

[VolumeC]
Type=Volume
Letter=C
Disk=9
System=1
)";

// Fills with blanks up to the field width, as identity fields are reported untrimmed. Since resize
// also shortens, a text longer than the width would be cut.
std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// Builds the ten-byte CDB shared by WRITE BUFFER (3Bh) and READ BUFFER (3Ch): mode FFh, the buffer
// id, a zero 24-bit offset, then the length as three bytes, high byte first. 4096 is 00001000h and
// becomes 00 10 00; 1024 becomes 00 04 00. Bits above the 24th are dropped.
Bytes BufferCdb(std::uint8_t opcode, std::uint8_t id, std::uint32_t length) {
  return {opcode, 0xFF, id, 0, 0, 0, static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length), 0};
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { NewStation(); }

  // Called from SetUp and again inside the table loops, so that a case starts with an empty event
  // log, no injected faults and a device that has probed nothing. A bad description fails with the
  // parser's own message, and a fatal failure during SetUp keeps the test body from running.
  void NewStation() {
    std::string error;
    station = sim::SimStation::FromDescriptionText(kStation, &error);
    ASSERT_TRUE(station) << error;
    device = std::make_unique<StorageDevice>(*station);
  }

  // Filters the log by request kind and keeps its order, so indexes into the result follow the
  // order on the wire. The events are copied, which lets a test clear the log and still look at
  // them.
  std::vector<SimEvent> Events(SimRequest kind) const {
    std::vector<SimEvent> out;
    for (const SimEvent& e : station->Events())
      if (e.request == kind) out.push_back(e);
    return out;
  }
  std::vector<Bytes> Cdbs() const {
    std::vector<Bytes> out;
    for (const SimEvent& e : Events(SimRequest::ScsiPassThrough)) out.push_back(e.command);
    return out;
  }
  // Goes through the whole station rather than the probed drive alone, so a handle left open on a
  // neighbouring device or volume is reported too, by name.
  void ExpectNoOpenHandles() const {
    for (const auto& s : station->States()) EXPECT_EQ(s.openHandles, 0u) << s.name;
  }

  // The probe sends SCSI commands of its own. Clearing the log afterwards lets the tunnel tests
  // count exactly the commands that their own calls cause.
  void ProbeTunnelDrive() {
    ASSERT_TRUE(device->ProbePhysicalDrive(3, DeviceFlags::kProbeTunnel));
    station->ClearEvents();
  }

  // Declaration order matters here: useClock refers to clock, and device is built on *station.
  // Members are destroyed in reverse, so the device goes before its station and the clock goes
  // last.
  platform::VirtualClock clock;
  platform::ScopedClock useClock{clock};
  std::unique_ptr<sim::SimStation> station;
  std::unique_ptr<StorageDevice> device;
};

// ---------------------------------------------------------------- probes

struct ProbeCase {
  const char* name;
  // Zero means no volume probe. The letter is looked at before scsiPort, so scsiPort has no effect
  // when a letter is set.
  char letter;          // a volume probe when set
  bool scsiPort;        // a Scsi-port probe
  std::uint32_t number;  // drive or port number
  // The mask of routes the probe may try. As the cases use it, 0100h is the miniport, 0200h the
  // inbox driver, 0400h the tunnel and 2000h the boards, so 0500h asks for miniport or tunnel and
  // 2700h for all four.
  std::uint32_t bits;
  std::optional<std::uint8_t> failingCdb;  // a SCSI command that fails
  // Holds the exact flag word expected after the probe, so a surplus bit fails the case as surely
  // as a missing one.
  std::uint32_t flags;  // 0: refused
  // For a Scsi-port probe this is the port number, since GetDriveNumber reports 12 for "SCSI 12:".
  std::uint32_t driveNumber;
  const char* displayName;
  Bytes neverSent;  // CDB opcodes that must not reach the device
};

TEST_F(SimTest, ProbesClassifyEveryKindOfDevice) {
  // An accepted tunnel drive or tester board also carries kInquiryAnswered; inbox and miniport
  // drives do not.
  constexpr std::uint32_t kPhys = DeviceFlags::kPhysicalDrive, kVol = DeviceFlags::kVolume,
                          kInbox = DeviceFlags::kInboxNvme, kMini = DeviceFlags::kNvmeMiniport,
                          kTunnel = DeviceFlags::kBridgeTunnel | DeviceFlags::kInquiryAnswered,
                          kBoard = DeviceFlags::kTesterBoard | DeviceFlags::kInquiryAnswered;
  // READ(10) and WRITE BUFFER. A device that has not been recognised by its INQUIRY as a candidate
  // for the requested route must see neither, because both would already be tunnel traffic or
  // media access on a foreign USB device.
  const Bytes usbProbe = {0x28, 0x3B};
  const ProbeCase cases[] = {
      {"inbox drive", 0, false, 0, 0x0200, {}, kInbox | kPhys, 0, "PHYSICALDRIVE0", {}},
      {"inbox drive asked for miniport and tunnel", 0, false, 0, 0x0500, {}, 0, 0, "", {}},
      {"miniport drive", 0, false, 1, 0x0500, {}, kMini | kPhys, 1, "PHYSICALDRIVE1", {}},
      {"miniport drive asked for inbox only", 0, false, 1, 0x0200, {}, 0, 0, "", {}},
      {"miniport drive after a failed inbox identify", 0, false, 1, 0x0300, {}, kMini | kPhys, 1, "PHYSICALDRIVE1", {}},
      {"stopped miniport drive, resumed", 0, false, 2, 0x0100, {}, kMini | kPhys, 2, "PHYSICALDRIVE2", {}},
      {"tunnel drive", 0, false, 3, 0x0500, {}, kTunnel | kPhys, 3, "PHYSICALDRIVE3", {}},
      {"tunnel drive asked for boards only", 0, false, 3, 0x2000, {}, 0, 0, "", usbProbe},
      {"tunnel drive whose INQUIRY fails", 0, false, 3, 0x2500, 0x12, 0, 0, "", usbProbe},
      {"tester board", 0, false, 6, 0x2000, {}, kBoard | kPhys, 6, "PHYSICALDRIVE6", usbProbe},
      {"tester board asked for the tunnel", 0, false, 6, 0x0400, {}, 0, 0, "", usbProbe},
      {"VX771 board", 0, false, 7, 0x2400, {}, 0, 0, "", usbProbe},
      {"power board", 0, false, 8, 0x2400, {}, 0, 0, "", usbProbe},
      {"USB disk without a bridge", 0, false, 5, 0x0400, {}, 0, 0, "", {}},
      {"SATA disk", 0, false, 4, 0x2700, {}, 0, 0, "", {0x12}},
      {"missing drive", 0, false, 20, 0x2700, {}, 0, 0, "", {}},
      {"volume of the inbox drive", 'e', false, 0, 0x0200, {}, kInbox | kVol, 0, "e:", {}},
      {"volume on no disk", 'n', false, 0, 0x0200, {}, 0, 0, "", {}},
      {"volume of a stopped miniport drive: no resume", 'f', false, 0, 0x0100, {}, 0, 0, "", {}},
      {"bare Scsi port", 0, true, 12, 0x0100, {}, kMini | DeviceFlags::kScsiPort, 12, "SCSI 12:", {}},
      {"Scsi port of the inbox driver", 0, true, 0, 0x0100, {}, 0, 0, "", {}},
      {"Scsi port without the miniport bit", 0, true, 12, 0x2600, {}, 0, 0, "", {}},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    NewStation();
    // The fault belongs to the station, so it has to be injected after NewStation, which would
    // otherwise throw it away. With INQUIRY (12h) failing, the tunnel drive must be refused
    // without the probe falling back on a read or a buffer write.
    if (c.failingCdb) {
      sim::FaultMatch match;
      match.request = SimRequest::ScsiPassThrough;
      match.opcode = *c.failingCdb;
      match.count = 0;
      station->InjectFault(match, sim::FaultAction::Fail(platform::kErrorIoDevice));
    }
    // Starts at a value that is no drive number. Volume e: lies on disk 0, so a start value of 0
    // would hide a probe that never stores the number.
    std::uint32_t disk = 0xDEAD;
    const bool accepted = c.letter != 0   ? device->ProbeVolume(c.letter, disk, c.bits)
                          : c.scsiPort    ? device->ProbeScsiPort(c.number, c.bits)
                                          : device->ProbePhysicalDrive(c.number, c.bits);
    // A refusal has to leave the flags at zero as well, not just return false; the two checks
    // together tie the result to the state.
    EXPECT_EQ(accepted, c.flags != 0);
    EXPECT_EQ(device->GetFlags(), c.flags);
    if (accepted) {
      EXPECT_EQ(device->GetDriveNumber(), c.driveNumber);
      EXPECT_EQ(device->GetDisplayName(), c.displayName);
      if (c.letter != 0) {
        EXPECT_EQ(disk, c.driveNumber);
      }
    }
    // Looks at the first CDB byte, the opcode. Cases with an empty neverSent list pass through
    // here unchecked.
    for (const Bytes& cdb : Cdbs())
      for (std::uint8_t opcode : c.neverSent) EXPECT_NE(cdb[0], opcode) << "CDB " << int{opcode} << " was sent";
    // Accepted or refused, a probe must leave the device closed; callers open it again themselves.
    EXPECT_FALSE(device->IsOpen());
    ExpectNoOpenHandles();
  }
}

TEST_F(SimTest, StoppedMiniportDriveGetsTheResumeCodeAndOneMoreIdentify) {
  ASSERT_TRUE(device->ProbePhysicalDrive(2, DeviceFlags::kProbeMiniport));
  const std::vector<SimEvent> blocks = Events(SimRequest::Miniport);
  // At least three, because the probe may go on to send further blocks once the drive answers. The
  // first three are the ones under test: a failed identify, the resume code and the repeated
  // identify.
  ASSERT_GE(blocks.size(), 3u);
  // The block starts with the Windows SRB_IO_CONTROL header: four bytes of header length, then the
  // eight-character signature that selects the driver interface. "QrvCtrl " needs its trailing
  // blank to fill the eight.
  auto signature = [](const SimEvent& e) { return std::string(e.command.begin() + 4, e.command.begin() + 12); };
  EXPECT_EQ(signature(blocks[0]), "NvmeMini");
  EXPECT_FALSE(blocks[0].status.ok);
  EXPECT_EQ(signature(blocks[1]), "QrvCtrl ");
  // The control code sits at offset 16 in little-endian order, so 14 1C 00 E0 is E0001C14h.
  EXPECT_EQ(Bytes(blocks[1].command.begin() + 16, blocks[1].command.begin() + 20), (Bytes{0x14, 0x1C, 0x00, 0xE0}));
  EXPECT_EQ(blocks[1].command[132], 3);  // Direction: both ways
  EXPECT_TRUE(blocks[1].status.ok);
  EXPECT_EQ(signature(blocks[2]), "NvmeMini");
  EXPECT_TRUE(blocks[2].status.ok);
  // Measured from the end of the resume code to the start of the next identify, so the time the
  // code itself takes does not count towards the second of waiting.
  EXPECT_GE(blocks[2].startMs - blocks[1].endMs, 1000u);
  // The resume may go through the drive's own path or its own Scsi port, here 2. Any other path
  // would mean the code had been sent to a different controller.
  for (const SimEvent& e : Events(SimRequest::Open)) EXPECT_TRUE(e.path == "\\\\.\\PHYSICALDRIVE2" || e.path == "\\\\.\\Scsi2:") << e.path;
}

// ---------------------------------------------------------------- identity and capacity

TEST_F(SimTest, IdentityComesFromNvmeIdentifyOnEveryRoute) {
  struct Case {
    std::uint32_t drive;
    std::uint32_t bits;
    const char* serial;
    const char* model;
    const char* firmware;
    std::uint64_t capacity;
  };
  // MiniDrive names no model, firmware or capacity and TunnelDrive no capacity, so those expected
  // values are the simulator's defaults. The three rows cover the inbox, miniport and tunnel
  // routes in turn.
  const Case cases[] = {
      {0, 0x0200, "SN-INBOX-0001", "VX5150QE Inbox", "FWIN0001", 1000215216},
      {1, 0x0100, "SN-MINI-0001", "VX5150QE NVMe SSD", "SIM10000", 1000215216},
      {3, 0x0400, "SN-TUNNEL-0001", "VX5150QE Tunnel", "FWTN0001", 1000215216},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    NewStation();
    ASSERT_TRUE(device->ProbePhysicalDrive(c.drive, c.bits));
    EXPECT_EQ(device->GetSerial(), Padded(c.serial, 20));  // bytes 4-23 as they stand
    EXPECT_EQ(device->GetModel(), Padded(c.model, 40));    // bytes 24-63
    EXPECT_EQ(device->GetFirmware(), Padded(c.firmware, 8));  // bytes 64-71
    EXPECT_EQ(device->GetCapacity(), c.capacity);
  }
}

// An object is reused for the next candidate: a reset, and each probe, keep nothing of
// the drive before (a Scsi-port device reads no identity and has no path of its own, and
// a failed bus query must not steer the probes by the previous candidate's bus).
TEST_F(SimTest, ResetAndProbesKeepNothingOfThePreviousDrive) {
  const auto expectNoIdentity = [&](const char* when) {
    EXPECT_EQ(device->GetSerial(), "") << when;
    EXPECT_EQ(device->GetModel(), "") << when;
    EXPECT_EQ(device->GetFirmware(), "") << when;
    EXPECT_EQ(device->GetCapacity(), 0u) << when;
  };
  struct Case {
    const char* name;
    // The lambdas reach device through the fixture, not through a copied pointer. They therefore
    // act on the object that NewStation creates inside the loop, after this table was built.
    std::function<bool()> secondProbe;
    bool accepted;
    const char* displayName;
    platform::BusType bus;  // the second candidate's own
  };
  std::uint32_t disk = 0;
  const Case cases[] = {
      {"bare Scsi port", [&] { return device->ProbeScsiPort(12, DeviceFlags::kProbeMiniport); }, true, "SCSI 12:",
       platform::BusType::Unknown},
      {"USB disk refused", [&] { return device->ProbePhysicalDrive(5, DeviceFlags::kProbeInbox); }, false,
       "PHYSICALDRIVE5", platform::BusType::Usb},
      {"volume on no disk", [&] { return device->ProbeVolume('n', disk, DeviceFlags::kProbeInbox); }, false, "",
       platform::BusType::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewStation();
    ASSERT_TRUE(device->ProbePhysicalDrive(0, DeviceFlags::kProbeInbox));
    ASSERT_EQ(device->GetSerial(), Padded("SN-INBOX-0001", 20));
    // Slot id, location and the identity read by the probe are all given non-default values first;
    // otherwise the checks after Reset would pass even if it did nothing.
    device->SetSlotId(0x30000);
    DeviceLocation place;
    place.serial = "QB-BRIDGE-0001";
    place.port = 3;
    device->SetLocation(place);
    device->Reset();
    expectNoIdentity("after the reset");
    EXPECT_EQ(device->GetBusType(), platform::BusType::Unknown);
    EXPECT_EQ(device->GetDisplayName(), "");
    EXPECT_EQ(device->GetDriveNumber(), 0u);
    EXPECT_EQ(device->GetPort(), StorageDevice::kNoPort);
    EXPECT_EQ(device->GetSlotId(), StorageDevice::kSlotIdUnknown);
    EXPECT_EQ(device->GetLocation(), DeviceLocation{});
    EXPECT_FALSE(device->Open()) << "no path of the drive before";

    // Runs on the same object and the same station as the first probe, which is what makes
    // leftovers visible.
    EXPECT_EQ(c.secondProbe(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(device->GetDisplayName(), c.displayName);
      device->ReadIdentity();  // nothing for a Scsi-port device to keep either
    }
    expectNoIdentity("after the second probe");
    EXPECT_EQ(device->GetBusType(), c.bus);
    station->ClearEvents();
    // Whether the open succeeds depends on the candidate and is left free. What counts is that the
    // attempt does not go to the first drive's path.
    if (device->Open()) device->Close();
    for (const SimEvent& e : Events(SimRequest::Open)) EXPECT_NE(e.path, "\\\\.\\PHYSICALDRIVE0");
  }
}

// A candidate whose bus cannot be read is of no bus, whatever the one before it was.
TEST_F(SimTest, FailedBusQueryKeepsNoBusOfTheCandidateBefore) {
  // This refused probe still records the bus it found. It plants the stale value that the second
  // probe must not inherit.
  EXPECT_FALSE(device->ProbePhysicalDrive(1, DeviceFlags::kProbeInbox)) << "an NVMe bus, but no inbox driver";
  EXPECT_EQ(device->GetBusType(), platform::BusType::Nvme);
  station->ClearEvents();
  // Limited to InboxDrive's descriptor query. Drive 0 would be accepted as an inbox drive if its
  // bus were known, so the empty list of protocol queries below shows that the unknown bus alone
  // stopped the probe.
  station->InjectFault(sim::FaultMatch().OnDevice("InboxDrive").OnRequest(SimRequest::DeviceDescriptor),
                       sim::FaultAction::Fail(platform::kErrorIoDevice));
  EXPECT_FALSE(device->ProbePhysicalDrive(0, DeviceFlags::kProbeInbox));
  EXPECT_EQ(device->GetBusType(), platform::BusType::Unknown);
  EXPECT_EQ(device->GetFlags(), 0u);
  EXPECT_TRUE(Events(SimRequest::ProtocolQuery).empty()) << "no inbox probe without an NVMe bus";
  ExpectNoOpenHandles();
}

TEST_F(SimTest, AtaIdentityIsSwappedBackIntoReadingOrder) {
  EXPECT_FALSE(device->ProbePhysicalDrive(4, DeviceFlags::kProbeInbox));  // a SATA disk is no candidate
  // Works although the probe was refused, because a refusal keeps the candidate's path. ATA stores
  // text with the two characters of each word exchanged, so "SATA" arrives as "ASAT" and has to be
  // swapped before it is compared.
  device->ReadIdentity();
  EXPECT_EQ(device->GetSerial(), Padded("SATA-SERIAL-01", 20));
  EXPECT_EQ(device->GetModel(), Padded("Plain SATA Disk", 40));
  EXPECT_EQ(device->GetFirmware(), Padded("SAT1", 8));
  const std::vector<SimEvent> ata = Events(SimRequest::AtaPassThrough);
  ASSERT_EQ(ata.size(), 1u);
  // The task file in register order: features, sector count 1, three zero address bytes, device
  // E0h, command ECh (IDENTIFY DEVICE) and a reserved byte. The log was not cleared after the
  // probe, so the count of one also shows that the probe sent no ATA command.
  EXPECT_EQ(ata[0].command, (Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00}));
}

// A 4 TB drive answers READ CAPACITY(10) with FFFFFFFFh on every route; the probe asks
// READ CAPACITY(16) and keeps the real size. A drive below 2^32 sectors is asked (10) alone.
TEST_F(SimTest, DrivesPast32BitsAreSizedByReadCapacity16OnEveryRoute) {
  // 4TB stands for 7814037168 sectors of 512 bytes, beyond the 4294967296 that 32 bits can count.
  // SmallDrive stays below that limit as the counter-example.
  constexpr const char* kBigStation = R"(
[InboxDrive]
Type=Nvme
Route=Inbox
Drive=0
Serial=SN-BIG-INBOX
Capacity=4TB

[MiniDrive]
Type=Nvme
Route=Miniport
Drive=1
Serial=SN-BIG-MINI
Capacity=4TB

[SmallDrive]
Type=Nvme
Route=Inbox
Drive=2
Serial=SN-SMALL
Capacity=1000215216

[TunnelDrive]
Type=Nvme
Route=Tunnel
Drive=3
Serial=SN-BIG-TUNNEL
BridgeSerial=QB-BRIDGE-0001
Capacity=4TB
)";
  struct Case {
    std::uint32_t drive;
    std::uint32_t bits;
    std::uint64_t capacity;
    bool asks16;
  };
  const Case cases[] = {
      {0, DeviceFlags::kProbeInbox, 7814037168, true},
      {1, DeviceFlags::kProbeMiniport, 7814037168, true},
      {2, DeviceFlags::kProbeInbox, 1000215216, false},
      {3, DeviceFlags::kProbeTunnel, 7814037168, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    std::string error;
    station = sim::SimStation::FromDescriptionText(kBigStation, &error);
    ASSERT_TRUE(station) << error;
    device = std::make_unique<StorageDevice>(*station);
    ASSERT_TRUE(device->ProbePhysicalDrive(c.drive, c.bits));
    EXPECT_EQ(device->GetCapacity(), c.capacity);
    std::vector<std::uint8_t> opcodes;
    // Collected before the explicit ReadCapacity call below, so the list holds the probe's
    // commands alone. 25h is READ CAPACITY(10); 9Eh is the service action opcode that carries READ
    // CAPACITY(16).
    for (const Bytes& cdb : Cdbs())
      if (cdb[0] == 0x25 || cdb[0] == 0x9E) opcodes.push_back(cdb[0]);
    EXPECT_EQ(opcodes, c.asks16 ? (std::vector<std::uint8_t>{0x25, 0x9E}) : (std::vector<std::uint8_t>{0x25}));
    std::uint64_t sectors = 0;
    std::uint32_t blockLength = 0;
    EXPECT_TRUE(device->ReadCapacity(&sectors, &blockLength));
    EXPECT_EQ(sectors, c.capacity);
    EXPECT_EQ(blockLength, 512u);
  }
}

// 2 TiB is 2^41 bytes, or 2^32 sectors of 512. The last sector is then FFFFFFFFh, and adding one
// to it in 32 bits would wrap to 0, so this size sits exactly on the border.
TEST_F(SimTest, CapacityOfTwoToThe32SectorsIsNotZero) {
  ASSERT_TRUE(device->ProbePhysicalDrive(10, DeviceFlags::kProbeInbox));
  EXPECT_EQ(device->GetCapacity(), 0x100000000u);
}

// ---------------------------------------------------------------- the bridge tunnel

TEST_F(SimTest, TunnelCarriesCommandDataAndStatusInThreeBuffers) {
  ProbeTunnelDrive();
  device->SetTimeout(10);
  std::array<std::uint8_t, 4096> identify{};
  ASSERT_TRUE(device->NvmeIdentify(identify, 0, true));
  EXPECT_EQ(std::string(identify.begin() + 4, identify.begin() + 18), "SN-TUNNEL-0001");

  const std::vector<SimEvent> scsi = Events(SimRequest::ScsiPassThrough);
  ASSERT_EQ(scsi.size(), 3u);
  EXPECT_EQ(scsi[0].command, BufferCdb(0x3B, 0, 1024));
  // The first 64 bytes are the NVMe command itself, so CDW10 starts at 4 * 10 = 40; the tunnel's
  // own fields follow from 64. The whole block is compared, which means that a stray byte in the
  // unused part fails the test.
  Bytes commandBlock(1024, 0);
  commandBlock[0] = 0x06;  // Identify
  commandBlock[40] = 0x01;  // CNS 1 in CDW10
  commandBlock[64] = 10;    // the time-out
  commandBlock[68] = 0;     // admin queue
  EXPECT_EQ(scsi[0].dataOut, commandBlock);
  EXPECT_EQ(scsi[1].command, BufferCdb(0x3C, 1, 4096));
  EXPECT_EQ(scsi[1].dataInLength, 4096u);
  EXPECT_EQ(scsi[2].command, BufferCdb(0x3C, 2, 1024));
  // The three transfers make up one command and share one handle.
  EXPECT_EQ(Events(SimRequest::Open).size(), 1u);
  EXPECT_EQ(Events(SimRequest::Close).size(), 1u);
}

TEST_F(SimTest, TunnelCommandWithoutDataReadsAWholeBlockBeforeTheStatus) {
  ProbeTunnelDrive();
  NvmePassThroughBlock block;
  block.SetOpcode(0xC0);  // a vendor command without data
  // True means that the command made the round trip, not that the drive accepted it; the drive's
  // verdict has to be read from the status field.
  ASSERT_TRUE(device->ExecuteNvmeCommand(block, 0, true, true));
  EXPECT_EQ(Cdbs(), (std::vector<Bytes>{BufferCdb(0x3B, 0, 1024), BufferCdb(0x3C, 1, 1024), BufferCdb(0x3C, 2, 1024)}));
  // Bit 0 of the status field is the phase tag, so it is shifted out; the mask keeps the eight-bit
  // code and the three-bit type. 001h is the generic status Invalid Command Opcode.
  EXPECT_EQ((block.StatusField() >> 1) & 0x7FF, 0x001);  // the drive's own answer travels back
}

TEST_F(SimTest, TunnelMovesDataInWhole512ByteUnits) {
  struct Case {
    const char* name;
    std::uint8_t opcode;
    std::uint8_t cdbOpcode;
  };
  const Case cases[] = {
      {"Get Log Page reads", 0x02, 0x3C},
      {"Firmware Image Download writes", 0x11, 0x3B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewStation();
    ProbeTunnelDrive();
    // 1000 is deliberately no multiple of 512: one whole unit fits, and the remaining 488 bytes
    // are not transferred.
    NvmePassThroughBlock block(1000);
    block.SetOpcode(c.opcode);
    block.SetNsid(0xFFFFFFFF);
    // NVMe counts dwords from zero, so 249 asks for 250 dwords, or 1000 bytes. Get Log Page takes
    // that count from bit 16 upwards with the log id 02h below it; the firmware download takes it
    // directly.
    block.SetCdw(10, c.opcode == 0x02 ? (249u << 16 | 0x02) : 249u);
    // The pattern gives the zero checks for the read their meaning: byte 999 lies outside the 512
    // transferred, so the call itself must have cleared the A5h.
    std::fill(block.Data().begin(), block.Data().end(), 0xA5);
    ASSERT_TRUE(device->ExecuteNvmeCommand(block, 1000, true, true));
    const std::vector<SimEvent> scsi = Events(SimRequest::ScsiPassThrough);
    ASSERT_EQ(scsi.size(), 3u);
    EXPECT_EQ(scsi[1].command, BufferCdb(c.cdbOpcode, 1, 512));
    if (c.cdbOpcode == 0x3B) {
      EXPECT_EQ(scsi[1].dataOutLength, 512u);
    } else {
      EXPECT_EQ(scsi[1].dataInLength, 512u);
      EXPECT_EQ(block.Data()[511], 0x00);  // SMART bytes past the first unit never come back
      EXPECT_EQ(block.Data()[999], 0x00);
    }
  }
}

TEST_F(SimTest, BridgeGpioFunctions) {
  ProbeTunnelDrive();
  device->SetTimeout(10);
  ASSERT_TRUE(device->SetGpio(kGpioPortPower, 0));
  // A GPIO write uses the same command block, but byte 68 holds the function where an NVMe command
  // has its queue. The data block starts with the text "GPIO"; with a value of 0 the rest stays
  // zero. Two transfers complete it, with no read of the status buffer.
  Bytes commandBlock(1024, 0), dataBlock(1024, 0);
  commandBlock[64] = 10;
  commandBlock[68] = kGpioPortPower;
  platform::StoreText(dataBlock, 0, "GPIO");
  const std::vector<SimEvent> scsi = Events(SimRequest::ScsiPassThrough);
  ASSERT_EQ(scsi.size(), 2u);
  EXPECT_EQ(scsi[0].command, BufferCdb(0x3B, 0, 1024));
  EXPECT_EQ(scsi[0].dataOut, commandBlock);
  EXPECT_EQ(scsi[1].command, BufferCdb(0x3B, 1, 1024));
  EXPECT_EQ(scsi[1].dataOut, dataBlock);
  EXPECT_FALSE(station->State("TunnelDrive")->powered);
  // Power must be back before the reads below, where port power is expected to answer 1.
  ASSERT_TRUE(device->SetGpio(kGpioPortPower, 1));
  EXPECT_TRUE(station->State("TunnelDrive")->powered);
  EXPECT_TRUE(device->SetGpio(kGpioPowerOffStep, 0));

  struct Read {
    std::uint8_t function;
    bool ok;
    std::uint32_t value;
  };
  const Read reads[] = {{kGpioPortPower, true, 1}, {kGpioPresence, true, 3}, {kGpioSlotCode, true, 0x0107}, {9, false, 0}};
  for (const Read& r : reads) {
    // None of the expected answers is FFFFh, so a successful read that forgets to store its value
    // is caught.
    std::uint32_t value = 0xFFFF;
    EXPECT_EQ(device->ReadGpioValue(r.function, value), r.ok) << int{r.function};
    if (r.ok) {
      EXPECT_EQ(value, r.value) << int{r.function};
    }
  }

  station->ClearEvents();
  std::array<std::uint8_t, 512> answer{};
  ASSERT_TRUE(device->ReadGpioSlotId(kGpioSlotCode, answer));
  // Besides filling the answer, the call stores the slot id in the device. The length in the CDB
  // is the size of the caller's 512-byte buffer, not the 1024 used for GPIO writes.
  EXPECT_EQ(device->GetSlotId(), 0x0107u);
  EXPECT_EQ(Cdbs().back(), BufferCdb(0x3C, 1, 512));

  std::array<char, kBridgeSerialLength> serial{};
  ASSERT_TRUE(device->ReadBridgeSerial(serial));
  EXPECT_EQ(std::string(serial.data()), "QB-BRIDGE-0001");
  ExpectNoOpenHandles();
}

// ---------------------------------------------------------------- inbox and volumes

TEST_F(SimTest, InboxDriverSendsNothingItCannotCarryAndActivatesSlotOne) {
  ASSERT_TRUE(device->ProbePhysicalDrive(0, DeviceFlags::kProbeInbox));
  station->ClearEvents();
  NvmePassThroughBlock format;
  format.SetOpcode(0x80);
  format.SetNsid(1);
  EXPECT_FALSE(device->ExecuteNvmeCommand(format, 0, true, true));
  EXPECT_FALSE(device->SendControlCode(0xE0001C00));
  // The log lacks even an Open: both requests are turned down before the device is touched.
  EXPECT_TRUE(station->Events().empty());

  NvmePassThroughBlock commit;
  // The commit action sits in bits 3 to 5 and the slot in bits 0 to 2, so 3 << 3 | 2 is 1Ah.
  commit.SetOpcode(0x10);
  commit.SetCdw(10, 3 << 3 | 2);  // activate slot 2 now
  device->ExecuteNvmeCommand(commit, 0, true, true);
  const std::vector<SimEvent> activate = Events(SimRequest::FirmwareActivate);
  ASSERT_EQ(activate.size(), 1u);
  // The Windows activate request: version 16, size 16 and flags 1 as little-endian dwords, then
  // the slot byte and three reserved ones. The slot is 1 although the command named 2, which is
  // the rule this test pins down.
  EXPECT_EQ(activate[0].command, (Bytes{16, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(SimTest, LockedVolumeIsWrittenBetweenLockAndUnlock) {
  std::uint32_t disk = 0;
  ASSERT_TRUE(device->ProbeVolume('e', disk, DeviceFlags::kProbeInbox));
  station->ClearEvents();
  std::vector<std::uint8_t> sector(512, 0x5A);
  ASSERT_TRUE(device->Write10(100, 1, sector));
  std::vector<std::string> trail;
  for (const SimEvent& e : station->Events()) {
    // Only volume controls and SCSI commands get a number appended, so the trail compares as plain
    // text; WRITE(10), 2Ah, shows up as 42.
    std::string step = sim::SimRequestName(e.request);
    if (e.request == SimRequest::VolumeControl) step += " " + std::to_string(e.command.at(0));
    if (e.request == SimRequest::ScsiPassThrough) step += " " + std::to_string(e.CdbOpcode());
    trail.push_back(step);
  }
  const std::string open = sim::SimRequestName(SimRequest::Open), close = sim::SimRequestName(SimRequest::Close),
                    volume = sim::SimRequestName(SimRequest::VolumeControl),
                    scsi = sim::SimRequestName(SimRequest::ScsiPassThrough);
  // The single open and close matter as much as the order between them: Windows ties a volume lock
  // to the handle that took it, so the write has to use that same handle.
  EXPECT_EQ(trail, (std::vector<std::string>{open, volume + " 0", volume + " 2", scsi + " 42", volume + " 1",
                                             volume + " 3", close}));
  EXPECT_FALSE(station->State("VolumeE")->volumeLocked);
}

TEST_F(SimTest, VolumeThatCannotBeLockedIsReadButNeverWritten) {
  std::uint32_t disk = 0;
  // VolumeC lies on disk 9 and is marked System=1, the one volume in the station that refuses the
  // lock in these tests.
  ASSERT_TRUE(device->ProbeVolume('c', disk, DeviceFlags::kProbeInbox));
  EXPECT_EQ(disk, 9u);
  station->ClearEvents();
  std::vector<std::uint8_t> sector(512, 0x5A);
  EXPECT_TRUE(device->Read10(0, 1, sector));
  EXPECT_FALSE(device->Write10(0, 1, sector));
  EXPECT_FALSE(device->WriteBuffer(0x05, 0, 1, sector));
  // One READ(10) for one sector is all that reaches the drive. Both writes fail before a CDB is
  // sent, so data on a volume in use stays untouched.
  EXPECT_EQ(Cdbs(), (std::vector<Bytes>{{0x28, 0x04, 0, 0, 0, 0, 0, 0, 1, 0}}));
  ExpectNoOpenHandles();
}

}  // namespace
}  // namespace vorlane::device
