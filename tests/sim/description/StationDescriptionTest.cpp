/*
 * Holds the description parser to its promises: text becomes devices with the right values, or it
 * is refused with a message that tells where and why. ParseStationDescription is tested on its own
 * for field values and exact messages, and SimStation's FromDescriptionText and
 * FromDescriptionFile build whole stations on the same rules. Parser messages begin with a line
 * number counted from 1, and the file loader puts the file's path in front of them. The messages
 * are compared in full, so a change of wording in the parser has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/SimTestSupport.h"
#include "sim/station/SimStation.h"
#include "sim/description/StationDescription.h"
#include "support/TempFolder.h"

namespace vorlane::sim {
namespace {

TEST(StationDescriptionTest, ReadsDevicesWithDefaultsAndUnits) {
  std::string error;
  auto station = ParseStationDescription(test::kStationText, &error);
  ASSERT_TRUE(station) << error;
  // The indexes below reach 8, so a wrong count has to end the test here.
  ASSERT_EQ(station->devices.size(), 9u);

  // An index is a place in the device list, not a drive number: the tunnel is drive 1 and stands
  // at index 2.
  const DeviceDescription& tunnel = station->devices[2];
  EXPECT_EQ(tunnel.name, "Tunnel A");
  EXPECT_EQ(tunnel.route, NvmeRoute::Tunnel);
  EXPECT_EQ(tunnel.capacitySectors, 1000u);
  EXPECT_EQ(tunnel.bridgeVendor, "QRV");
  EXPECT_EQ(tunnel.slotCode, 5);

  const DeviceDescription& inbox = station->devices[3];
  EXPECT_EQ(inbox.model, "VX5150QE NVMe SSD");
  EXPECT_EQ(inbox.pciLocation, 0x00030000u);
  EXPECT_EQ(inbox.scsiPort, 2u);  // ports 0 and 1 went to the devices before it

  // A device without a drive number keeps the field empty. It can't fall back to 0, because 0 is a
  // real drive number.
  const DeviceDescription& bare = station->devices[8];
  EXPECT_FALSE(bare.driveNumber.has_value());
  EXPECT_EQ(bare.scsiPort, 9u);

  // Three ways to write a capacity: decimal gigabytes, binary units with spaces around the equals
  // sign and before the unit, and a plain sector count in hex.
  auto units = ParseStationDescription("[a]\nType=Sata\nDrive=1\nSerial=S1\nCapacity=512GB\n"
                                       "[b]\nType=Sata\nDrive=2\nSerial=S2\nCapacity = 2 TiB\n"
                                       "[c]\nType=Sata\nDrive=3\nSerial=S3\nCapacity=0x100000000\n",
                                       &error);
  ASSERT_TRUE(units) << error;
  // GB follows the IDEMA rule for 512-byte sectors, not a plain division: 97696368 + 1953504 x
  // (512 - 50) = 1000215216, where 512e9 / 512 would give 1000000000.
  EXPECT_EQ(units->devices[0].capacitySectors, 1000215216u);

  // The flash as the pretest firmware shows it.
  auto flash = ParseStationDescription("[a]\nType=Nvme\nRoute=Inbox\nDrive=1\nSerial=S1\nChannelMask=0x07\n"
                                       "CeMask=5\nMixedGrades=1\nProgramTime=300000\nRomTagged=1\n"
                                       "[b]\nType=Nvme\nRoute=Inbox\nDrive=2\nSerial=S2\n",
                                       &error);
  ASSERT_TRUE(flash) << error;
  EXPECT_EQ(flash->devices[0].channelMask, std::optional<std::uint8_t>(0x07));
  EXPECT_EQ(flash->devices[0].ceMask, std::optional<std::uint8_t>(0x05));
  EXPECT_TRUE(flash->devices[0].mixedGrades);
  EXPECT_EQ(flash->devices[0].programTimeUs, 300000u);
  EXPECT_TRUE(flash->devices[0].romTagged);
  // A mask that was not given stays empty, which keeps it apart from a mask of 0. The program time
  // needs no such state: ProgramTime=0 is refused as input, so a stored 0 means the key was
  // absent.
  EXPECT_FALSE(flash->devices[1].channelMask.has_value());
  EXPECT_FALSE(flash->devices[1].mixedGrades);
  EXPECT_EQ(flash->devices[1].programTimeUs, 0u);
  // 2 TiB is 2^41 bytes, or 2^32 sectors of 512 bytes. This and the hex count below are the first
  // value that no longer fits 32 bits, so a narrower field would show up as 0.
  EXPECT_EQ(units->devices[1].capacitySectors, 2ull << 31);
  EXPECT_EQ(units->devices[2].capacitySectors, 1ull << 32);
}

// Loads the station files from the source tree and counts their NVMe drives by route. Adding or
// removing a drive in either file means changing its counts in the table.
TEST(StationDescriptionTest, TheDemoAndTheMixedStationAreWellFormed) {
  struct Case {
    const char* file;
    int tunnels, inbox, miniport;
  };
  const Case cases[] = {
      {VORLANE_SOURCE_DIR "/resources/demo-station/Station.sim.ini", 4, 0, 0},
      {VORLANE_SOURCE_DIR "/tests/sim/fixtures/MixedStation.sim.ini", 4, 2, 1},
  };
  for (const Case& c : cases) {
    std::string error;
    auto station = SimStation::FromDescriptionFile(c.file, &error);
    ASSERT_NE(station, nullptr) << error;
    int tunnels = 0, inbox = 0, miniport = 0;
    for (const auto& d : station->Description().devices) {
      // Route has a meaning for NVMe devices alone, so other types must not reach the counts.
      if (d.type != DeviceType::Nvme) continue;
      // Each comparison adds 1 when it holds and 0 otherwise, so a drive raises one counter at
      // most.
      tunnels += d.route == NvmeRoute::Tunnel;
      inbox += d.route == NvmeRoute::Inbox;
      miniport += d.route == NvmeRoute::Miniport;
    }
    EXPECT_EQ(tunnels, c.tunnels) << c.file;
    EXPECT_EQ(inbox, c.inbox) << c.file;
    EXPECT_EQ(miniport, c.miniport) << c.file;
    EXPECT_EQ(station->VolumeLetters(), std::vector<char>{'C'});
  }
}

// A faulty description and the exact message it must give.
struct Malformed {
  const char* text;
  const char* error;
};

// Lets GoogleTest name a failing case by its expected message instead of by pointers. It is found
// through the argument's namespace, so it must stay in the namespace of Malformed.
void PrintTo(const Malformed& m, std::ostream* os) { *os << m.error; }

class MalformedDescriptionTest : public ::testing::TestWithParam<Malformed> {};

// Feeds the text in twice: to the parser for the message, then to the station builder with no
// place for an error. The second call shows that a null error pointer is accepted and that a
// refused text never gives a station.
TEST_P(MalformedDescriptionTest, IsRefusedWithTheLine) {
  std::string error;
  EXPECT_FALSE(ParseStationDescription(GetParam().text, &error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_EQ(SimStation::FromDescriptionText(GetParam().text, nullptr), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDescriptionTest,
    ::testing::Values(
        Malformed{"Type=Sata\n", "line 1: key Type stands before any [section]"},
        Malformed{"[a\nType=Sata\n", "line 1: a section header must end with ']'"},
        Malformed{"[ ]\n", "line 1: the section has no name"},
        Malformed{"[a]\nType Sata\n", "line 2: expected key=value or [section]"},
        Malformed{"[a]\n=Sata\n", "line 2: the key is missing before '='"},
        Malformed{"[a]\nType=Sata\nType=Nvme\n", "line 3: key Type was already given on line 2"},
        Malformed{"[a]\nType=Sata\n[A]\n", "line 3: section [A] was already given on line 1"},
        Malformed{"[a]\nDrive=1\n", "line 1: [a] has no Type (Nvme, Sata, UsbDisk, UsbBoard, Volume or UsbHub)"},
        Malformed{"[a]\nType=Floppy\n", "line 2: Type Floppy is none of Nvme, Sata, UsbDisk, UsbBoard, Volume, UsbHub"},
        Malformed{"[a]\nType=Nvme\nDrive=1\nSerial=S\n", "line 1: an Nvme device needs Route=Inbox, Miniport or Tunnel"},
        Malformed{"[a]\nType=Nvme\nRoute=Pcie\n", "line 3: an Nvme device needs Route=Inbox, Miniport or Tunnel"},
        Malformed{"[a]\nType=Sata\nRoute=Inbox\n", "line 3: Route applies to Nvme devices only"},
        Malformed{"[a]\nType=Sata\nDrive=1\nSerial=S\nColour=red\n", "line 5: unknown key Colour"},
        Malformed{"[a]\nType=Nvme\nRoute=Inbox\nDrive=1\nSerial=S\nSlotCode=3\n",
                  "line 6: key SlotCode does not apply to this Inbox device"},
        Malformed{"[a]\nType=Sata\nDrive=300\nSerial=S\n", "line 3: Drive=300 is above 255"},
        Malformed{"[a]\nType=Sata\nDrive=one\nSerial=S\n", "line 3: Drive=one is not a number"},
        Malformed{"[a]\nType=Sata\nDrive=1\nSerial=123456789012345678901\n",
                  "line 4: Serial=123456789012345678901 is longer than 20 characters"},
        Malformed{"[a]\nType=Sata\nDrive=1\nSerial=S\nCapacity=12PB\n",
                  "line 5: Capacity=12PB has an unknown unit (sectors, or GB, TB, GiB, TiB)"},
        Malformed{"[a]\nType=Sata\nDrive=1\nSerial=S\nCapacity=0\n", "line 5: Capacity=0 is zero"},
        Malformed{"[a]\nType=Nvme\nRoute=Inbox\nDrive=1\nSerial=S\nPciLocation=3-0-0\n",
                  "line 6: PciLocation=3-0-0 is not bus:device.function or none"},
        Malformed{"[a]\nType=Nvme\nRoute=Inbox\nDrive=1\nSerial=S\nProgramTime=0\n",
                  "line 6: ProgramTime=0 is not a time 1 to 10000000"},
        Malformed{"[a]\nType=Nvme\nRoute=Inbox\nDrive=1\nSerial=S\nCeMask=0x100\n", "line 6: CeMask=0x100 is above 255"},
        Malformed{"[a]\nType=Sata\nDrive=1\nSerial=S\nMixedGrades=1\n",
                  "line 5: key MixedGrades does not apply to this Sata device"},
        Malformed{"[a]\nType=Sata\nSerial=S\n", "line 1: [a] needs Drive"},
        Malformed{"[a]\nType=Nvme\nRoute=Tunnel\nDrive=1\n", "line 1: [a] needs Serial"},
        Malformed{"[a]\nType=UsbBoard\nDrive=1\nVendor=QRV\n", "line 1: [a] needs Product"},
        Malformed{"[a]\nType=Volume\nLetter=5\n", "line 3: Letter=5 is not a drive letter A to Z"},
        Malformed{"[a]\nType=Volume\nLetter=E\nDisk=4\n", "line 1: volume [a] names disk 4, which is no disk of this station"},
        Malformed{"[a]\nType=Sata\nDrive=1\nSerial=S\n[b]\nType=Sata\nDrive=1\nSerial=T\n",
                  "line 5: [b] has drive number 1, as [a] has"},
        Malformed{"[a]\nType=Sata\nDrive=1\nSerial=S\n[b]\nType=Sata\nDrive=2\nSerial=s\n",
                  "line 5: [b] has serial s, as [a] has"},
        Malformed{"[Station]\nName=x\n", "line 2: unknown key Name"}));

TEST(StationDescriptionTest, FileErrorsNameTheFile) {
  vorlane::test::TempFolder folder;
  std::string error;
  // A folder opens for reading on Linux and fails only when read: it is refused first.
  std::filesystem::create_directory(folder / "folder.ini");
  const std::pair<const char*, const char*> unreadable[] = {
      {"missing.ini", "no such file"},
      {"folder.ini", "is a folder, not a file"},
  };
  // The same error string serves for each call, so the full comparison also shows that a new
  // message replaces the old one.
  for (const auto& [name, reason] : unreadable) {
    EXPECT_EQ(SimStation::FromDescriptionFile(folder / name, &error), nullptr);
    EXPECT_EQ(error, "Station description " + (folder / name).string() + ": " + reason);
  }

  vorlane::test::WriteFileBytes(folder / "bad.ini", "; comment\r\n[a]\r\nType=Sata\r\nDrive=x\r\n");
  EXPECT_EQ(SimStation::FromDescriptionFile(folder / "bad.ini", &error), nullptr);
  EXPECT_EQ(error, "Station description " + (folder / "bad.ini").string() + ": line 4: Drive=x is not a number");
}

TEST(StationDescriptionTest, ArbitraryBytesNeverCrash) {
  // Every prefix of a valid description, and a few binary blobs, parse or fail cleanly.
  const std::string text = test::kStationText;
  // Cuts at 0, 7, 14 and so on fall inside headers, keys and values alike. A cut may still leave a
  // valid station, so either outcome is accepted, but a refusal has to explain itself.
  for (std::size_t n = 0; n <= text.size(); n += 7) {
    std::string error;
    auto station = ParseStationDescription(text.substr(0, n), &error);
    EXPECT_TRUE(station.has_value() || !error.empty());
  }
  std::string blob;
  // 131 is odd, so i x 131 modulo 256 runs through all 256 byte values before it repeats: 0, 131,
  // 6, 137 and on. The 512 bytes hold each value twice, the zero byte included.
  for (int i = 0; i < 512; ++i) blob.push_back(static_cast<char>((i * 131) % 256));
  std::string error;
  EXPECT_FALSE(ParseStationDescription(blob, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vorlane::sim
