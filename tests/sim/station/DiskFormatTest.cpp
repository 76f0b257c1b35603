// The simulated station's partitioner: what it finds, refuses, writes and records.

#include <gtest/gtest.h>

#include "sim/SimTestSupport.h"
#include "sim/drive/DiskLayout.h"

namespace vorlane::sim::test {
namespace {

using platform::DiskIdentity;
using platform::FormatRequest;

// Each test asks the simulated station's partitioner to format a drive, then compares the returned
// result with the layout read back from the sectors, the format records and the event log. The
// fixture builds a request by first reading the drive's identity from the station, so the drive
// must be present then; a test alters the request or the station before calling Format. The
// description below holds a system volume, a mounted volume, a small drive and a board without a
// serial, so that the refusals have something to act on.
const char* const kFormatStation = R"(
[Sata D]
Type=Sata
Drive=0
Serial=SATA-D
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
BridgeSerial=BRIDGE-A-0001
Capacity=1GB

[Inbox B]
Type=Nvme
Route=Inbox
Drive=2
Serial=INB-B
Capacity=64GB
PciLocation=3:0.0

[Small]
Type=Nvme
Route=Inbox
Drive=3
Serial=SMALL
Capacity=4000
PciLocation=4:0.0

[Usb E]
Type=UsbDisk
Drive=5
Serial=USB-E
Capacity=80000

[E]
Type=Volume
Letter=E
Disk=5

[Board F]
Type=UsbBoard
Drive=6
Vendor=QRVPCIE
Product=TESTER
)";

class DiskFormatTest : public SimStationTest {
 protected:
  // GoogleTest constructs the fixture before it runs SetUp and the test body, so the text is in
  // place ahead of both.
  DiskFormatTest() { stationText_ = kFormatStation; }

  // A failed read is reported as a non-fatal failure and yields an empty identity, so the test
  // goes on instead of dereferencing an empty optional.
  DiskIdentity IdentityOf(std::uint32_t drive) {
    std::string error;
    const auto identity = platform::ReadDiskIdentity(*station_, drive, &error);
    EXPECT_TRUE(identity.has_value()) << error;
    return identity.value_or(DiskIdentity{});
  }
  // The file-system codes are 0 for FAT32, 1 for NTFS and 2 for exFAT; a letter of 0 asks for
  // none. The default port of 3 is what appears as "Port3" in the event notes.
  FormatRequest Request(std::uint32_t drive, std::uint32_t fileSystem, char letter = 0, std::uint32_t port = 3) {
    FormatRequest r;
    r.disk = IdentityOf(drive);
    r.fileSystem = fileSystem;
    r.letter = letter;
    r.port = port;
    return r;
  }
  // The callback copies the parsed layout out, so nothing refers to the sector store after
  // WithSectors returns. An unknown device fails the expectation and leaves the view at its
  // defaults.
  DiskLayoutView Layout(const char* device) {
    DiskLayoutView view;
    EXPECT_TRUE(station_->WithSectors(device, [&](SectorStore& s) { view = ReadDiskLayout(s); }));
    return view;
  }
  // Counts the sectors the store holds, not the drive's capacity. A device that is not found also
  // gives 0, so the name passed must match the station text.
  std::size_t StoredSectors(const char* device) {
    std::size_t n = 0;
    station_->WithSectors(device, [&](SectorStore& s) { n = s.StoredSectorCount(); });
    return n;
  }
  // Keeps the order of the log, so entry i belongs to the test's i-th logged format, refused ones
  // included.
  std::vector<SimEvent> FormatEvents() {
    std::vector<SimEvent> out;
    for (SimEvent& e : station_->Events())
      if (e.request == SimRequest::DiskFormat) out.push_back(std::move(e));
    return out;
  }
};

TEST_F(DiskFormatTest, TheIdentityIsTheSerialAndPlaceTheScanSees) {
  const DiskIdentity inbox = IdentityOf(2);
  EXPECT_EQ(inbox.driveNumber, 2u);
  EXPECT_EQ(inbox.serial, "INB-B");
  // Built from PciLocation=3:0.0 in the station text.
  EXPECT_EQ(inbox.location, "PCI bus 3, device 0, function 0");
  // The product text and the disk interface's instance id, as the enumeration gives them.
  EXPECT_EQ(inbox.model, "VX5150QE NVMe SSD");
  // The product text is upper-cased, its blanks become underscores and it is cut at 16 characters,
  // which is why "SSD" ends as "SS".
  EXPECT_EQ(inbox.stablePath, "SCSI\\DISK&VEN_NVME&PROD_VX5150QE_NVME_SS\\5&49E8D85B&0&000000");
  EXPECT_EQ(inbox.controllerSerial, "") << "the scan pairs it, not the backend";
  // A drive behind a bridge is known by the bridge's identity and its USB port.
  const DiskIdentity tunnel = IdentityOf(1);
  // The station text also gives this drive the serial TUN-A, which must not be the one reported
  // here.
  EXPECT_EQ(tunnel.serial, "BRIDGE-A-0001");
  EXPECT_NE(tunnel.location.find("Port_#"), std::string::npos) << tunnel.location;
  std::string error;
  EXPECT_FALSE(platform::ReadDiskIdentity(*station_, 9, &error).has_value());
  EXPECT_NE(error.find("PHYSICALDRIVE9"), std::string::npos) << error;
}

TEST_F(DiskFormatTest, EachFileSystemGetsOnePartitionAndItsBootSector) {
  struct Case {
    std::uint32_t fileSystem;
    std::uint8_t partitionType;
    const char* text;
  };
  // NTFS and exFAT share partition type 0x07, so the type alone cannot tell them apart; the
  // file-system text read from the layout does.
  const Case cases[] = {{0, 0x0C, "fat32"}, {1, 0x07, "ntfs"}, {2, 0x07, "exfat"}};
  std::uint64_t sectors = 0;
  ASSERT_TRUE(station_->WithSectors("Inbox B", [&](SectorStore& s) { sectors = s.SectorCount(); }));
  for (const Case& c : cases) {
    // Letter e already belongs to the USB disk's volume and is asked for three times, yet each
    // format succeeds: finding a free letter is the caller's task, done with ReserveDriveLetter.
    const platform::FormatResult result = station_->Partitioner().Format(Request(2, c.fileSystem, 'e'));
    ASSERT_TRUE(result.ok) << c.text << ": " << result.reason;
    const DiskLayoutView view = Layout("Inbox B");
    EXPECT_TRUE(view.mbr) << c.text;
    EXPECT_EQ(view.partitionType, c.partitionType) << c.text;
    EXPECT_EQ(view.firstLba, kFormatPartitionStart) << c.text;
    // The single partition runs from its fixed start to the last sector of the drive.
    EXPECT_EQ(view.sectorCount, sectors - kFormatPartitionStart) << c.text;
    EXPECT_EQ(view.fileSystem, c.text);
  }
  // Each format is recorded as asked, and logged as one event.
  const auto records = station_->Formats();
  ASSERT_EQ(records.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(records[i].ok);
    EXPECT_EQ(records[i].device, "Inbox B");
    // The cases above are listed in code order, so the index is also the file-system code.
    EXPECT_EQ(records[i].fileSystem, i);
    EXPECT_EQ(records[i].letter, 'e');
    EXPECT_EQ(records[i].port, 3u);
    EXPECT_EQ(records[i].disk.serial, "INB-B");
  }
  const auto events = FormatEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].device, "Inbox B");
  EXPECT_EQ(events[2].path, "\\\\.\\PHYSICALDRIVE2");
  EXPECT_EQ(events[2].note, "Port3: one partition, exfat, letter e: done");
  EXPECT_TRUE(events[2].status.ok);
}

TEST_F(DiskFormatTest, AFormatClearsWhatTheDiskHeldBefore) {
  ASSERT_TRUE(station_->WithSectors("Inbox B", [](SectorStore& s) {
    std::vector<std::uint8_t> old(512 * 4, 0xA5);
    s.Write(1, old);  // an old GPT header and entries
  }));
  ASSERT_TRUE(station_->Partitioner().Format(Request(2, 1)).ok);
  ASSERT_TRUE(station_->WithSectors("Inbox B", [](SectorStore& s) {
    // The range leaves out LBA 0, which holds the new MBR, and stops short of the partition's
    // first sector, which holds the boot sector. The old data covered LBA 1 to 4.
    for (std::uint64_t lba = 1; lba < kFormatPartitionStart; ++lba)
      EXPECT_EQ(s.ReadSectors(lba, 1), std::vector<std::uint8_t>(512, 0)) << "LBA " << lba;
  }));
  // The four old sectors no longer count as stored, so clearing them leaves no zero-filled sectors
  // behind in the store.
  EXPECT_EQ(StoredSectors("Inbox B"), 2u) << "the MBR and the boot sector";
}

// The number the scan gave may name another drive by the end of the run: the drive is
// found by who it is.
TEST_F(DiskFormatTest, TheDriveIsFoundByItsIdentityNotItsOldNumber) {
  FormatRequest request = Request(2, 2);
  request.disk.driveNumber = 5;  // now the USB disk's number
  // Going by the number would reach the USB disk, whose mounted volume E would have the format
  // refused.
  ASSERT_TRUE(station_->Partitioner().Format(request).ok);
  EXPECT_EQ(Layout("Inbox B").fileSystem, "exfat");
  EXPECT_EQ(StoredSectors("Usb E"), 0u);
}

TEST_F(DiskFormatTest, RefusalsWriteNothingAndSayWhy) {
  struct Case {
    const char* what;
    FormatRequest request;
    const char* device;  // whose sectors must stay untouched
    // Only the beginning of the reason; the loop compares that many characters, so a case may
    // leave out the tail.
    std::string reason;
  };
  FormatRequest gone = Request(2, 2);
  gone.disk.serial = "INB-X";
  FormatRequest moved = Request(2, 2);
  // This is the place of the drive called Small, so a place that exists but belongs to another
  // serial is no match either.
  moved.disk.location = "PCI bus 4, device 0, function 0";
  FormatRequest noSerial = Request(6, 2);
  FormatRequest badCode = Request(2, 3);
  // The reason shows the letter by its character code, and 'b' is 98.
  FormatRequest badLetter = Request(2, 2, 'b');
  const Case cases[] = {
      {"another serial", gone, "Inbox B",
       "no disk with serial \"INB-X\" at \"PCI bus 3, device 0, function 0\" (PHYSICALDRIVE2 at the scan)"},
      {"another place", moved, "Inbox B", "no disk with serial \"INB-B\""},
      {"no serial", noSerial, "Inbox B", "PHYSICALDRIVE6 has no serial to be found again by"},
      {"file-system code 3", badCode, "Inbox B", "file-system code 3 is none of 0 (FAT32), 1 (NTFS) and 2 (exFAT)"},
      {"letter b", badLetter, "Inbox B", "drive letter 98 cannot be assigned (C to Z only)"},
      {"the system disk", Request(0, 2), "Sata D", "Sata D is in use: volume C: holds the running system"},
      {"a mounted volume", Request(5, 2), "Usb E", "Usb E is in use: volume E: is mounted"},
      {"too small", Request(3, 2), "Small", "Small is too small for a partition"},
  };
  for (const Case& c : cases) {
    const platform::FormatResult result = station_->Partitioner().Format(c.request);
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_EQ(result.reason.substr(0, c.reason.size()), c.reason) << c.what;
    EXPECT_EQ(StoredSectors(c.device), 0u) << c.what;
  }
  // Refused requests are recorded and logged too, one entry per case in the order of the table.
  const auto records = station_->Formats();
  ASSERT_EQ(records.size(), std::size(cases));
  for (const auto& r : records) EXPECT_FALSE(r.ok);
  const auto events = FormatEvents();
  ASSERT_EQ(events.size(), std::size(cases));
  // Index 5 is the system disk's case.
  EXPECT_FALSE(events[5].status.ok);
  EXPECT_EQ(events[5].status.error, platform::kErrorAccessDenied);
  EXPECT_NE(events[5].note.find(": refused: Sata D is in use"), std::string::npos) << events[5].note;
}

TEST_F(DiskFormatTest, ALockedVolumeNoLongerStandsInTheWay) {
  const platform::DeviceHandle volume = Open(platform::DevicePath::Volume('E'));
  ASSERT_TRUE(station_->VolumeControl(volume, platform::VolumeOperation::Lock).ok);
  // The handle stays open across the format because on Windows a volume lock ends with the handle
  // that took it. Without the lock this drive is refused, as the mounted volume case shows.
  EXPECT_TRUE(station_->Partitioner().Format(Request(5, 0)).ok);
  EXPECT_EQ(Layout("Usb E").fileSystem, "fat32");
  station_->Close(volume);
}

TEST_F(DiskFormatTest, ADriveWithoutPowerIsNotFormatted) {
  // Built while the drive has power and used for both attempts, so power is the only thing that
  // differs between the refusal and the success.
  const FormatRequest request = Request(1, 2);
  ASSERT_TRUE(station_->SetPortPower("Tunnel A", false));
  const platform::FormatResult result = station_->Partitioner().Format(request);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "Tunnel A has no power");
  ASSERT_TRUE(station_->SetPortPower("Tunnel A", true));
  EXPECT_TRUE(station_->Partitioner().Format(request).ok);
}

TEST_F(DiskFormatTest, AFaultRuleFailsTheFormat) {
  const FormatRequest request = Request(2, 2);
  station_->InjectFault(FaultMatch().OnRequest(SimRequest::DiskFormat).OnDevice("INB-B"),
                        FaultAction::Fail(platform::kErrorIoDevice));
  const platform::FormatResult result = station_->Partitioner().Format(request);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "the partitioning program failed (system error 1117)");
  // The fault takes the place of the whole format: neither the MBR nor the boot sector has been
  // written.
  EXPECT_EQ(StoredSectors("Inbox B"), 0u);
}

// A letter of 0 skips the letter step; a letter handed out is the station's from then on,
// so the next run start finds it taken.
TEST_F(DiskFormatTest, LettersAreTheStationsOnceAssigned) {
  auto& partitioner = station_->Partitioner();
  EXPECT_TRUE(partitioner.UsesDriveLetters());
  const std::uint32_t atStart = partitioner.LogicalDrives();
  // Bit 0 stands for A:, so C: is bit 2 and E: is bit 4, which makes 4 + 16 = 20.
  EXPECT_EQ(atStart, (1u << 2) | (1u << 4)) << "C: and E:";

  ASSERT_TRUE(partitioner.Format(Request(2, 2, 0)).ok);
  EXPECT_EQ(partitioner.LogicalDrives(), atStart);
  EXPECT_EQ(FormatEvents().back().note, "Port3: one partition, exfat, no letter: done");

  // A separate copy, so that atStart remains the baseline for the comparison below.
  std::uint32_t mask = atStart;
  const char letter = platform::ReserveDriveLetter(mask);
  // C and E are taken, so D is the first free letter from C onwards.
  EXPECT_EQ(letter, 'd');
  ASSERT_TRUE(partitioner.Format(Request(2, 2, letter)).ok);
  // D: adds bit 3 to the mask, 20 + 8 = 28, and the other letters stay as they were.
  EXPECT_EQ(partitioner.LogicalDrives(), atStart | (1u << 3));
  EXPECT_EQ(station_->Formats().back().letter, 'd');
}

// The window thread waits for the format without being blocked by it, on the virtual
// clock as on the real one.
TEST_F(DiskFormatTest, FormatAndWaitGivesTheModelsResult) {
  const platform::FormatResult ok = platform::FormatAndWait(station_->Partitioner(), Request(2, 1));
  EXPECT_TRUE(ok.ok) << ok.reason;
  EXPECT_EQ(Layout("Inbox B").fileSystem, "ntfs");
  // Drive 0 holds the running system; its refusal must come back through the wait as a result,
  // just as a success does.
  const platform::FormatResult refused = platform::FormatAndWait(station_->Partitioner(), Request(0, 1), [] {});
  EXPECT_FALSE(refused.ok);
}

}  // namespace
}  // namespace vorlane::sim::test
