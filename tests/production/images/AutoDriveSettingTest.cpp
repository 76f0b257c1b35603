// Production mode on the simulated station: what the port's drive runs (read through its
// controller object) decides the table's reference mode, and a drive running the RDT
// firmware turns the port's pretest option to 3.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "device/controller/NvmeController.h"
#include "device/storage/DeviceFlags.h"
#include "device/storage/StorageDevice.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "production/images/DriveSettingTable.h"
#include "sim/station/SimStation.h"
#include "support/Bytes.h"
#include "support/TempFolder.h"

namespace vorlane::production {
namespace {

using vorlane::test::Bytes;

// Four bytes of the table's 0xA5 fill read as one word. A word that still has this value was not
// written.
constexpr std::uint32_t kKept = 0xA5A5A5A5;
// Both reads of the probe use this opcode, so a fault on it hits the first or the second by count.
constexpr std::uint8_t kVendorRead = 0xC2;

class AutoDriveSettingTest : public ::testing::Test {
 protected:
  // Builds the whole chain for one run mode: the station from its description, the device on the
  // station, and the controller on the probed device. It can be called again within a test to
  // change to another mode.
  void Attach(const char* runMode) {
    std::string error;
    station = sim::SimStation::FromDescriptionText(
        std::string("[Drive]\nType=Nvme\nRoute=Inbox\nDrive=0\nSerial=AUTO-0001\nPciLocation=3:0.0\nRunMode=") +
            runMode + "\n",
        &error);
    ASSERT_NE(station, nullptr) << error;
    device = std::make_unique<device::StorageDevice>(*station);
    ASSERT_TRUE(device->ProbePhysicalDrive(0, device::DeviceFlags::kProbeInbox));
    ASSERT_TRUE(controller.Attach(*device));
    // Drops the commands that attaching itself caused, so a later look at the events shows only
    // what the code under test sent.
    station->ClearEvents();
  }
  // The table after the builder's pass for PretestOption 0 (as production mode has it):
  // every probed word starts at the template's value.
  Bytes Table() { return Bytes(kDriveSettingAreaSize, 0xA5); }
  // A view onto the caller's bytes and not a copy, so what the builder writes is seen in the table
  // afterwards.
  DriveSettingAreaSpan Span(Bytes& b) { return DriveSettingAreaSpan(b.data(), kDriveSettingAreaSize); }
  std::uint32_t Word(const Bytes& b, std::size_t at) { return platform::LoadLe32(b, at); }

  test::TempProgramFolder folder;
  platform::VirtualClock clock;
  platform::ScopedClock useClock{clock};
  // Each of these three is built on the one before it. Members are destroyed in reverse order, so
  // the controller goes before the device and the device before the station.
  std::unique_ptr<sim::SimStation> station;
  std::unique_ptr<device::StorageDevice> device;
  device::VX5150QE controller;
};

// Two of the four run modes give the same answer: a drive in ROM and one running MPISP both count
// as not being in ISP mode.
TEST_F(AutoDriveSettingTest, DriveStates) {
  struct Case {
    const char* runMode;
    DriveState state;
  };
  const Case cases[] = {
      {"ISP", DriveState::IspFirmware},
      {"RDT", DriveState::RdtFirmware},
      {"ROM", DriveState::NotIsp},
      {"MPISP", DriveState::NotIsp},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.runMode);
    Attach(k.runMode);
    EXPECT_EQ(ProbeDriveState(controller), k.state);
  }
}

TEST_F(AutoDriveSettingTest, FailedReadsCountAsTheLesserState) {
  Attach("RDT");
  // The controller information cannot be read: not in ISP mode.
  station->InjectFault(sim::FaultMatch().WithNvmeOpcode(kVendorRead), sim::FaultAction::Nvme(0, 0x06));
  EXPECT_EQ(ProbeDriveState(controller), DriveState::NotIsp);
  // The drive information cannot be read: ISP without the RDT firmware.
  station->ClearFaults();
  // The first vendor read passes and the next one fails. The probe thus gets its controller
  // information and loses only the second answer, which is the one that tells RDT from ordinary
  // ISP firmware.
  station->InjectFault(sim::FaultMatch().WithNvmeOpcode(kVendorRead).After(1), sim::FaultAction::Nvme(0, 0x06));
  EXPECT_EQ(ProbeDriveState(controller), DriveState::IspFirmware);
  // With the faults gone the same drive is seen as RDT again, so the lesser states came from the
  // failed reads and not from the drive.
  station->ClearFaults();
  EXPECT_EQ(ProbeDriveState(controller), DriveState::RdtFirmware);
}

TEST_F(AutoDriveSettingTest, TableByDriveState) {
  struct Case {
    const char* runMode;
    std::uint32_t doNotEraseBad;
    std::int32_t pretestAfter;
    // Expected words, each named by its byte offset in the table. The order here is that of the
    // rows below, where 0x040 comes before 0x034.
    std::uint32_t at018, at040, at034, at03C, at064, at068;
  };
  // Word 0x018 gets its top bit set plus a number for the drive's state: 0 for ROM, 2 for ISP and
  // 3 for RDT. Word 0x068 is written for ISP alone. DoNotEraseBad clears word 0x034 for a ROM
  // drive, while an RDT drive has 0 there with either setting and keeps word 0x03C.
  const Case cases[] = {
      {"ROM", 0, 0, 0x80000000, 1, 0x40, 0x40, 1, kKept},
      {"ROM", 1, 0, 0x80000000, 1, 0, 0x40, 1, kKept},
      {"ISP", 0, 0, 0x80000002, 1, 0x40, 0x40, 1, 1},
      {"RDT", 0, 3, 0x80000003, 1, 0, kKept, 1, kKept},
      {"RDT", 1, 3, 0x80000003, 1, 0, kKept, 1, kKept},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.runMode << " DoNotEraseBad " << k.doNotEraseBad);
    Attach(k.runMode);
    config::SystemIni s;
    s.EnProductionMode = 1;
    s.DoNotEraseBad = k.doNotEraseBad;
    Bytes table = Table();
    platform::StoreLe32(table, 0x018, 0);  // the builder's PretestOption 0
    // Passed by reference: an RDT drive changes it to 3, and the other states leave it at 0.
    std::int32_t pretest = 0;
    BuildAutoDriveSetting(controller, 5, pretest, Span(table), s);
    EXPECT_EQ(pretest, k.pretestAfter);
    EXPECT_EQ(Word(table, 0x018), k.at018);
    EXPECT_EQ(Word(table, 0x040), k.at040);
    EXPECT_EQ(Word(table, 0x034), k.at034);
    EXPECT_EQ(Word(table, 0x03C), k.at03C);
    EXPECT_EQ(Word(table, 0x064), k.at064);
    EXPECT_EQ(Word(table, 0x068), k.at068);
    EXPECT_FALSE(std::filesystem::exists(folder / "DriveSetting" / "DriveSettingTable_Auto_Port5.bin"));
  }
}

TEST_F(AutoDriveSettingTest, OffWithoutProductionModeAndSavedOnRequest) {
  Attach("RDT");
  std::filesystem::create_directory(folder / "DriveSetting");
  Bytes table = Table();
  std::int32_t pretest = 0;
  // Production mode is off in a default SystemIni, so the first call must leave table and option
  // alone even though the drive runs RDT firmware.
  config::SystemIni s;
  BuildAutoDriveSetting(controller, 7, pretest, Span(table), s);
  EXPECT_EQ(table, Table());
  EXPECT_EQ(pretest, 0);
  EXPECT_TRUE(station->Events().empty());  // not even a probe

  s.EnProductionMode = 1;
  s.SaveProductionModeBin = 1;
  // The same drive, table and option as before. With the mode switched on the option becomes 3,
  // and the save switch puts the first 2048 bytes of the table in a file named after the port
  // number passed in.
  BuildAutoDriveSetting(controller, 7, pretest, Span(table), s);
  EXPECT_EQ(pretest, 3);
  EXPECT_EQ(test::ReadFileBytes(folder / "DriveSetting" / "DriveSettingTable_Auto_Port7.bin"),
            std::string(table.begin(), table.begin() + 2048));
}

}  // namespace
}  // namespace vorlane::production
