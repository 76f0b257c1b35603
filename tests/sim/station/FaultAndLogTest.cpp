// Fault injection, the event log on a virtual clock, and many workers at once.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "sim/SimTestSupport.h"
#include "platform/Text.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/drive/SectorStore.h"

namespace vorlane::sim::test {
namespace {

using platform::DevicePath;

// Sends requests to the simulated station and checks both the answers and the event log. Most
// tests install a fault rule, which pairs a match with an action, and then send the requests it
// should or should not hit; unless told otherwise a rule is spent after one hit. Time comes from a
// virtual clock, so a hang costs no real waiting. The last test builds its own station and drives
// it from twelve threads. The command here is a six-byte INQUIRY whose allocation length 0x38
// equals the 56 bytes the tests pass.
const Bytes kInquiry = {0x12, 0, 0, 0, 0x38, 0};

TEST_F(SimStationTest, FailAndStatusFaults) {
  station_->InjectFault(FaultMatch().OnDevice("Inbox B").OnRequest(SimRequest::Open), FaultAction::Fail(platform::kErrorSharingViolation));
  std::uint32_t error = 0;
  EXPECT_EQ(station_->Open(DevicePath::PhysicalDrive(2), &error), platform::kInvalidDeviceHandle);
  EXPECT_EQ(error, platform::kErrorSharingViolation);
  // The log names the action with its system error number; a sharing violation is 32.
  EXPECT_EQ(station_->Events().back().fault, "fail 32");

  const platform::DeviceHandle sata = Open(DevicePath::PhysicalDrive(0));
  station_->InjectFault(FaultMatch().WithOpcode(0x12), FaultAction::CheckCondition(3, 0x11, 0));
  const ScsiResult inquiry = Scsi(sata, kInquiry, true, 56);
  // A check condition is an answer from the drive, so the request itself succeeds and the fault
  // shows only in the SCSI status and the sense data.
  EXPECT_TRUE(inquiry.io);
  EXPECT_EQ(inquiry.status, 2);
  EXPECT_EQ(inquiry.SenseKey(), 3);
  EXPECT_EQ(inquiry.Asc(), 0x11);
  EXPECT_EQ(inquiry.transferred, 0u);
  EXPECT_EQ(Scsi(sata, kInquiry, true, 56).status, 0);  // one fault only
}

// An NVMe status fault answers for the drive on every route.
TEST_F(SimStationTest, NvmeStatusFaultOnEachRoute) {
  // Always keeps the rule alive for all three routes; without it the first Identify would use it
  // up.
  station_->InjectFault(FaultMatch().WithNvmeOpcode(0x06).Always(), FaultAction::Nvme(1, 0x0B));
  const NvmeResult tunnel = Tunnel(Open(DevicePath::PhysicalDrive(1)), Identify(1, 0), {}, 4096);
  ASSERT_TRUE(tunnel.carried);
  // The status code type sits above the eight-bit status code: (1 << 8) | 0x0B = 0x10B.
  EXPECT_EQ(tunnel.completion.StatusField(), 0x10Bu);
  const NvmeResult miniport = Miniport(Open(DevicePath::ScsiPort(4)), Identify(1, 0), {}, 4096);
  ASSERT_TRUE(miniport.carried);
  EXPECT_EQ(miniport.completion.StatusField(), 0x10Bu);
  EXPECT_EQ(miniport.data, Bytes(4096, 0));  // nothing ran
  // On the inbox route the same fault leaves no completion to inspect; the query counts as not
  // carried.
  EXPECT_FALSE(Inbox(Open(DevicePath::PhysicalDrive(2)), Identify(1, 0), {}, 4096).carried);
  // The tunnel's command block and status block carry no command to fault.
  for (const SimEvent& e : station_->Events())
    if (!e.fault.empty()) {
      // Had the rule also hit one of the tunnel's other two transfers, that event would have a
      // fault but no NVMe command.
      EXPECT_TRUE(e.nvmeCommand.has_value()) << e.ToString();
    }
}

TEST_F(SimStationTest, HangConsumesTheClockAndTimesOut) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(2));
  station_->InjectFault(FaultMatch().OnDevice("INB-B").WithOpcode(0x28), FaultAction::Hang(15000));
  // Taken after the open, so the difference covers the read alone.
  const std::uint64_t before = clock_.NowMs();
  const ScsiResult r = Read10(h, 0, 1);
  EXPECT_FALSE(r.io);
  EXPECT_EQ(r.io.error, platform::kErrorSemTimeout);
  EXPECT_EQ(clock_.NowMs() - before, 15000u);
  const SimEvent e = station_->Events().back();
  // The event spans the whole hang, so its start is stamped before the clock moves on and its end
  // afterwards.
  EXPECT_EQ(e.endMs - e.startMs, 15000u);
  EXPECT_EQ(e.fault, "hang 15000 ms");
}

TEST_F(SimStationTest, GarbageScramblesWhatComesBack) {
  const platform::DeviceHandle bridge = Open(DevicePath::PhysicalDrive(1));
  // The status block loses its tag: the route sees no valid completion.
  station_->InjectFault(FaultMatch().OnRequest(SimRequest::ScsiPassThrough).WithOpcode(0x3C).After(1), FaultAction::Garbage());
  // An Identify sends two 3Ch commands, first the data phase and then the status block. After(1)
  // lets the data phase pass and spends the fault on the status block.
  EXPECT_FALSE(Tunnel(bridge, Identify(1, 0), {}, 4096).carried);
  EXPECT_NE(Text(station_->Events().back().dataIn, 0, 4), "NVMe");
  // Data that go out are scrambled before the drive takes them.
  station_->InjectFault(FaultMatch().OnDevice("TUN-A").WithOpcode(0x2A), FaultAction::Garbage());
  const Bytes pattern(512, 0x10);
  // The write still reports success; only reading the sector back reveals the damage.
  ASSERT_EQ(Write10(bridge, 4, pattern).status, 0);
  const Bytes stored = Read10(bridge, 4, 1).data;
  EXPECT_NE(stored, pattern);
  for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_NE(stored[i], pattern[i]) << i;  // every byte changed
}

TEST_F(SimStationTest, GarbageOnAnInboxQueryScramblesTheDataOnly) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(2));
  station_->InjectFault(FaultMatch().OnDevice("INB-B").WithNvmeOpcode(0x06), FaultAction::Garbage());
  const NvmeResult r = Inbox(h, Identify(1, 0), {}, 4096);
  ASSERT_TRUE(r.carried);
  // The serial number starts at byte 4 of the Identify Controller data. The query itself was
  // carried, so the content is the only sign of the fault.
  EXPECT_NE(Text(r.data, 4, 5), "INB-B");
  // The rule is spent, so the same query now returns the real serial.
  EXPECT_EQ(Text(Inbox(h, Identify(1, 0), {}, 4096).data, 4, 5), "INB-B");
}

TEST_F(SimStationTest, DroppedDeviceVanishesUntilRestored) {
  // Both handles are opened while the disk is present, because an open fails once it is gone. They
  // stay open throughout and must work again after the restore.
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(5));
  const platform::DeviceHandle volume = Open(DevicePath::Volume('E'));
  // A request through the volume reaches its disk: the disk goes, and the volume with it.
  station_->InjectFault(FaultMatch().OnDevice("E").WithOpcode(0x28), FaultAction::Drop());
  EXPECT_EQ(Read10(volume, 0, 1).io.error, platform::kErrorDeviceNotConnected);
  // The rule named the volume, yet the disk beneath it is marked absent as well.
  EXPECT_FALSE(station_->State("USB-E")->present);
  EXPECT_FALSE(station_->State("E")->present);
  EXPECT_EQ(Read10(h, 0, 1).io.error, platform::kErrorDeviceNotConnected);
  std::uint32_t number = 0;
  EXPECT_EQ(station_->GetVolumeDiskNumber(volume, number).error, platform::kErrorDeviceNotConnected);
  std::uint32_t error = 0;
  EXPECT_EQ(station_->Open(DevicePath::PhysicalDrive(5), &error), platform::kInvalidDeviceHandle);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  // The missing number 5 leaves a gap; the other drives keep their numbers.
  EXPECT_EQ(station_->PhysicalDriveNumbers(), (std::vector<std::uint32_t>{0, 1, 2, 3, 6}));
  EXPECT_EQ(station_->VolumeLetters(), std::vector<char>{'C'});

  ASSERT_TRUE(station_->RestoreDevice("Usb E"));
  EXPECT_EQ(Read10(h, 0, 1).status, 0);
  EXPECT_TRUE(station_->GetVolumeDiskNumber(volume, number));
}

TEST_F(SimStationTest, PcieDriveWithoutPowerVanishes) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(2));
  // Unlike a drop fault, this needs no rule: loss of power alone makes the drive disappear, and
  // the handle opened earlier serves again once power is back.
  ASSERT_TRUE(station_->SetPortPower("INB-B", false));
  EXPECT_EQ(Read10(h, 0, 1).io.error, platform::kErrorDeviceNotConnected);
  std::uint32_t error = 0;
  EXPECT_EQ(station_->Open(DevicePath::PhysicalDrive(2), &error), platform::kInvalidDeviceHandle);
  ASSERT_TRUE(station_->SetPortPower("INB-B", true));
  EXPECT_EQ(Read10(h, 0, 1).status, 0);
}

TEST_F(SimStationTest, RulesTakeTheirOccurrencesAndTargets) {
  const platform::DeviceHandle sata = Open(DevicePath::PhysicalDrive(0));
  const FaultId rule = station_->InjectFault(FaultMatch().OnDevice("sata-d").WithOpcode(0x12).After(1).Times(2),
                                             FaultAction::Fail(platform::kErrorIoDevice));
  std::vector<bool> ok;
  for (int i = 0; i < 4; ++i) ok.push_back(Scsi(sata, kInquiry, true, 56).io.ok);
  // After(1) passes the first INQUIRY, Times(2) fails the second and third, and the fourth finds
  // the rule spent.
  EXPECT_EQ(ok, (std::vector<bool>{true, false, false, true}));
  // Only requests that were failed count as hits, not the one that After let through.
  EXPECT_EQ(station_->FaultHits(rule), 2u);

  // A GPIO fault takes the data phase that performs the function.
  const platform::DeviceHandle bridge = Open(DevicePath::PhysicalDrive(1));
  station_->InjectFault(FaultMatch().WithGpio(4), FaultAction::Fail(platform::kErrorGenFailure));
  // Another GPIO goes first to show that a request that does not match passes and leaves the rule
  // unspent for GPIO 4.
  EXPECT_EQ(ReadGpio(bridge, 6).status, 0);
  const ScsiResult presence = ReadGpio(bridge, 4);
  EXPECT_EQ(presence.io.error, platform::kErrorGenFailure);
  EXPECT_EQ(station_->Events().back().CdbOpcode(), 0x3C);

  // A control-code rule leaves the driver's other codes alone.
  const platform::DeviceHandle port = Open(DevicePath::ScsiPort(4));
  const FaultId resume = station_->InjectFault(FaultMatch().WithControlCode(0xE0001C14), FaultAction::Fail(platform::kErrorNotReady));
  // Sent before the matching code, while the rule still has its hit to give.
  EXPECT_TRUE(ControlCode(port, 0xE0001C10));
  EXPECT_EQ(ControlCode(port, 0xE0001C14).error, platform::kErrorNotReady);
  station_->RemoveFault(resume);
  EXPECT_TRUE(ControlCode(port, 0xE0001C14));
}

TEST_F(SimStationTest, EventLogShowsTheTunnelOnTheWire) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(1));
  // Drops the event of the open, so that the log holds just the three transfers of one tunnelled
  // command.
  station_->ClearEvents();
  clock_.Advance(250);
  const Command identify = Identify(1, 0);
  ASSERT_TRUE(Tunnel(h, identify, {}, 4096).carried);
  const std::vector<SimEvent> events = station_->Events();
  ASSERT_EQ(events.size(), 3u);
  for (const SimEvent& e : events) {
    EXPECT_EQ(e.request, SimRequest::ScsiPassThrough);
    EXPECT_EQ(e.path, "\\\\.\\PHYSICALDRIVE1");
    EXPECT_EQ(e.device, "Tunnel A");
    // The clock stood at 1000 ms before the advance of 250.
    EXPECT_EQ(e.startMs, 1250u);
    EXPECT_TRUE(e.status.ok);
  }
  // Bytes 6 to 8 hold the transfer length, high byte first: 0x000400 is the 1024 bytes of the
  // command block.
  EXPECT_EQ(events[0].command, (Bytes{0x3B, 0xFF, 0, 0, 0, 0, 0, 0x04, 0, 0}));
  ASSERT_EQ(events[0].dataOut.size(), 1024u);
  // The 64-byte NVMe command leads the block, so the tunnel's own fields start at byte 64.
  EXPECT_TRUE(std::equal(identify.begin(), identify.end(), events[0].dataOut.begin()));
  EXPECT_EQ(events[0].dataOut[64], 10);  // time-out in seconds

  // The data phase uses buffer id 1 and length 0x001000, the 4096 bytes of Identify data.
  EXPECT_EQ(events[1].command, (Bytes{0x3C, 0xFF, 1, 0, 0, 0, 0, 0x10, 0, 0}));
  ASSERT_TRUE(events[1].nvmeCommand.has_value());
  // The data phase's CDB does not contain the NVMe command; the log attaches the one sent in the
  // block before it, along with its completion.
  EXPECT_EQ(*events[1].nvmeCommand, identify);
  ASSERT_TRUE(events[1].completion.has_value());
  EXPECT_TRUE(events[1].completion->Succeeded());
  EXPECT_EQ(events[1].dataInLength, 4096u);
  EXPECT_EQ(Text(events[1].dataIn, 4, 5), "TUN-A");

  EXPECT_EQ(Text(events[2].dataIn, 0, 4), "NVMe");
  // Consecutive numbers show that no other request was logged in between.
  EXPECT_EQ(events[0].sequence + 2, events[2].sequence);
  EXPECT_NE(events[1].ToString().find("PHYSICALDRIVE1 data phase: opcode 06h ran"), std::string::npos);
}

TEST_F(SimStationTest, EventLogKeepsBoundedData) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(3));
  Bytes big(64 * 1024);
  // Each 512-byte sector is filled with its own index, 0 to 127, so the data are not uniform.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i / 512);
  ASSERT_EQ(Write10(h, 0, big).status, 0);
  const SimEvent e = station_->Events().back();
  EXPECT_EQ(e.dataOutLength, big.size());
  EXPECT_EQ(e.dataOut.size(), SimEvent::kLoggedDataLimit);
  // The digest covers all 65536 bytes written, not just the part kept, so writes that differ
  // beyond the limit can still be told apart.
  EXPECT_EQ(e.dataOutDigest, Fnv1a(big.data(), big.size()));

  station_->SetEventLimit(2);
  for (int i = 0; i < 3; ++i) Read10(h, static_cast<std::uint32_t>(i), 1);
  const auto events = station_->Events();
  ASSERT_EQ(events.size(), 2u);
  // Byte 5 is the low byte of the big-endian LBA in a ten-byte CDB.
  EXPECT_EQ(events[1].command[5], 2);  // the latest READ(10), of LBA 2
  EXPECT_GE(station_->DroppedEventCount(), 2u);
}

// A station that serves run after run keeps its log within the memory set for it: the
// oldest events go first and are counted, the latest stay, and a cleared log holds none.
TEST_F(SimStationTest, EventLogStaysWithinItsMemoryAndKeepsTheLatest) {
  EXPECT_EQ(station_->EventByteLimit(), sim::SimStation::kDefaultEventByteLimit);
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(3));
  const Bytes big(64 * 1024, 0x5A);
  ASSERT_EQ(Write10(h, 0, big).status, 0);
  // Measured while the log also holds the open, so it is an upper estimate of what one write
  // costs.
  const std::size_t oneWrite = station_->EventLogBytes();
  ASSERT_GT(oneWrite, SimEvent::kLoggedDataLimit);  // the written data counts

  // Room for about four writes, so the forty below are sure to push older events out.
  const std::size_t limit = 4 * oneWrite;
  station_->SetEventByteLimit(limit);
  // Both baselines are read after the limit is set, so that events dropped by setting it do not
  // upset the sum at the end.
  const std::uint64_t dropped0 = station_->DroppedEventCount();
  const std::size_t kept0 = station_->Events().size();
  for (std::uint32_t lba = 1; lba <= 40; ++lba) {
    ASSERT_EQ(Write10(h, lba, big).status, 0);
    ASSERT_LE(station_->EventLogBytes(), limit);
  }
  const auto events = station_->Events();
  ASSERT_FALSE(events.empty());
  EXPECT_LT(events.size(), 40u);
  EXPECT_EQ(events.back().command[5], 40);  // the last WRITE(10), of LBA 40
  // Dropping strictly from the oldest end leaves no gap in the numbers that remain.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].sequence, events[i - 1].sequence + 1);
  // For example, with two events kept at the start and four left at the end, 38 must have been
  // counted as dropped: 38 + 4 = 2 + 40.
  EXPECT_EQ(station_->DroppedEventCount() - dropped0 + events.size(), kept0 + 40u)
      << "every event is either kept or counted as dropped";

  station_->ClearEvents();
  EXPECT_TRUE(station_->Events().empty());
  EXPECT_EQ(station_->EventLogBytes(), 0u);
}

TEST_F(SimStationTest, EventLogRecordsEveryKindOfRequest) {
  const platform::DeviceHandle inbox = Open(DevicePath::PhysicalDrive(2));
  platform::StorageDeviceDescriptor d;
  // The answers of this call and the next are not checked; only their traces in the log matter
  // here.
  station_->QueryDeviceDescriptor(inbox, d);
  Inbox(inbox, GetLogPage(0x02, 512), {}, 512);
  station_->Close(inbox);
  const auto events = station_->Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].request, SimRequest::Open);
  EXPECT_EQ(events[1].request, SimRequest::DeviceDescriptor);
  EXPECT_EQ(events[1].note, "bus 17, \"NVMe\" \"VX5150QE NVMe SSD\"");
  EXPECT_EQ(events[2].request, SimRequest::ProtocolQuery);
  // For a protocol query the command field holds the query itself instead of a CDB. Its fields are
  // four bytes wide, so the fourth, DataType, is at offset 12.
  EXPECT_EQ(events[2].command.size(), 32u);
  EXPECT_EQ(events[2].command[12], 2);  // DataType: log page
  ASSERT_TRUE(events[2].nvmeCommand.has_value());
  // The query names a data type and a page, not an opcode; the log shows the Get Log Page command
  // it amounts to.
  EXPECT_EQ((*events[2].nvmeCommand)[0], 0x02);
  // CDW10 is the command's eleventh four-byte word, hence byte 40.
  EXPECT_EQ((*events[2].nvmeCommand)[40], 0x02);  // the page id in CDW10
  EXPECT_EQ(events[2].dataInLength, 512u);
  EXPECT_EQ(events[3].request, SimRequest::Close);
}

// Twelve workers on twelve drives of every route, each with its own handle.
TEST(SimStationConcurrencyTest, TwelveWorkersOnTwelveDrives) {
  platform::VirtualClock clock;
  // Puts the virtual clock in place for this scope, since this test does not use the fixture that
  // the others share.
  platform::ScopedClock scoped(clock);
  std::string text;
  const char* routes[] = {"Tunnel", "Inbox", "Miniport"};
  // The routes repeat every three drives, four drives to each. Drive i has serial SN plus two
  // digits and SCSI port 20 + i, so no two drives share a name, number or port.
  for (int i = 0; i < 12; ++i)
    text += platform::Format("[Port %d]\nType=Nvme\nRoute=%s\nDrive=%d\nScsiPort=%d\nSerial=SN%02d\nCapacity=4096\n", i + 1,
                             routes[i % 3], i, 20 + i, i);
  std::string error;
  auto station = SimStation::FromDescriptionText(text, &error);
  ASSERT_NE(station, nullptr) << error;
  // The threads share this plain pointer; the station outlives them because they are joined before
  // it is destroyed.
  SimStation* s = station.get();

  std::vector<std::thread> workers;
  for (int i = 0; i < 12; ++i) {
    workers.emplace_back([s, i] {
      const auto route = i % 3;
      // A miniport drive is opened through its SCSI port and the others by drive number, so on
      // those routes this and the next open reach the same drive twice.
      const auto h = s->Open(route == 2 ? DevicePath::ScsiPort(static_cast<std::uint32_t>(20 + i)) : DevicePath::PhysicalDrive(i));
      const auto disk = s->Open(DevicePath::PhysicalDrive(static_cast<std::uint32_t>(i)));
      for (std::uint32_t n = 0; n < 40; ++n) {
        platform::ScsiPassThroughRequest w;
        w.cdbLength = 10;
        w.cdb = {0x2A, 0, 0, 0, 0, static_cast<std::uint8_t>(n), 0, 0, 1, 0};
        w.dataTransferLength = 512;
        // Worker i writes values from i * 16 + 1 to i * 16 + 16, so no two workers share one and a
        // write that lands on the wrong drive shows. The largest is 11 * 16 + 16 = 192, which fits
        // a byte, and none is zero.
        Bytes sector(512, static_cast<std::uint8_t>(i * 16 + n % 16 + 1));
        EXPECT_TRUE(s->ScsiPassThrough(disk, w, sector));
        EXPECT_EQ(w.scsiStatus, 0);
        // Mixes a second kind of request in between the writes; on the miniport route the extra
        // handle is only opened and closed.
        if (route == 1) {
          platform::StorageProtocolQuery q;
          q.dataType = 1;
          q.requestValue = 1;
          q.propertyId = platform::kPropertyAdapterProtocolSpecific;
          q.dataLength = 4096;
          Bytes id(4096);
          EXPECT_TRUE(s->ProtocolQuery(h, q, id));
        } else if (route == 0) {
          platform::ScsiPassThroughRequest r;
          r.cdbLength = 6;
          r.cdb = {0x12, 0, 0, 0, 56, 0};
          r.dataIn = 1;
          r.dataTransferLength = 56;
          Bytes inquiry(56);
          EXPECT_TRUE(s->ScsiPassThrough(h, r, inquiry));
        }
      }
      s->Close(disk);
      // Guards against closing one handle twice if both opens gave the same value.
      if (h != disk) s->Close(h);
    });
  }
  // The checks below need all writes finished and all handles closed.
  for (auto& w : workers) w.join();
  for (int i = 0; i < 12; ++i) {
    const std::string serial = platform::Format("SN%02d", i);
    EXPECT_TRUE(s->WithSectors(serial, [i](SectorStore& store) {
      EXPECT_EQ(store.StoredSectorCount(), 40u);
      // LBA 39 is the last one written; for drive 3 the value is 48 + 7 + 1 = 56.
      EXPECT_EQ(store.ReadSectors(39, 1), Bytes(512, static_cast<std::uint8_t>(i * 16 + 39 % 16 + 1)));
    }));
    EXPECT_EQ(s->State(serial)->openHandles, 0u);
  }
  std::set<std::uint64_t> sequences;
  for (const SimEvent& e : s->Events()) sequences.insert(e.sequence);
  // The set removes duplicates, so equal sizes mean that no two events share a number, even when
  // they came from different threads.
  EXPECT_EQ(sequences.size(), s->Events().size());  // every request logged once
}

}  // namespace
}  // namespace vorlane::sim::test
