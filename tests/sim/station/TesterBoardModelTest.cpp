// The simulated tester hardware on its own: the description keys of boards and switch,
// the boards' answers to their vendor CDBs, the driver services' states, the switch
// device's requests and the device-install program's recognition. Requests are made
// straight through the station's backend interface and host services.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drvinstall/EmbeddedPayloads.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "sim/station/SimStation.h"
#include "support/TempFolder.h"
#include "support/Bytes.h"

namespace vorlane::sim {
namespace {

namespace fs = std::filesystem;
using platform::IoStatus;
using platform::ServiceStartType;
using vorlane::test::Bytes;

// Checks the simulated tester hardware from description text down to single requests. One shared
// station text feeds the parsing test and two fixtures: the first builds a station and sends CDBs
// to its boards, the second adds driver files on disk for the service, switch device and install
// program tests. Within a test the steps build on each other, since boards, services and handles
// keep their state in the station. Results are read back from replies, from drive presence, from
// the hardware model and from the recorded events.
constexpr const char* kBoards = R"(
[PcieSwitch]
Record0=PEX8748
Record1=0x874810B5

[B0]
Type=UsbBoard
Drive=20
Vendor=QRVPCIE
Product=TESTER
Slots= D0 , ,D2

[Power]
Type=UsbBoard
Drive=21
Vendor=QRV
Product=VXPWR771
Slots=D3

[D0]
Type=Nvme
Route=Inbox
Drive=0
Serial=SN-D0
PciLocation=4:0.0
SwitchPort=0:0

[D2]
Type=Nvme
Route=Miniport
Drive=2
Serial=SN-D2
PciLocation=6:1.2
SwitchPort=1:22

[D3]
Type=Nvme
Route=Inbox
Drive=3
Serial=SN-D3
PciLocation=7:0.0
)";

// ---------------------------------------------------------------- description

TEST(TesterHardwareDescription, BoardsAndSwitchAreReadWithTheirDefaults) {
  std::string error;
  const auto station = ParseStationDescription(kBoards, &error);
  ASSERT_TRUE(station) << error;
  // Record0 by name and Record1 by number give the same id, and the third record, which the text
  // leaves out, reads 0.
  EXPECT_EQ(station->pcieSwitch.recordIds, (std::array<std::uint32_t, 3>{0x874810B5, 0x874810B5, 0}));
  // Devices keep the order of their sections, with the switch section not counted: 0 is B0, 1 is
  // Power, 2 is D0, 3 is D2 and 4 is D3.
  const DeviceDescription& board = station->devices[0];
  // The text has no BoardModel key, so this is the default model.
  EXPECT_EQ(board.hardware.boardModel, "VX771");
  // Names are trimmed and a blank entry keeps its position as an empty slot, which is why D2 is
  // slot 2 and not slot 1. The slot tests further down rely on this numbering.
  EXPECT_EQ(board.hardware.slotDrives, (std::vector<std::string>{"D0", "", "D2"}));
  EXPECT_TRUE(IsTesterBoard(board));
  EXPECT_TRUE(IsOneSlotPowerBoard(station->devices[1]));
  EXPECT_EQ(station->devices[3].hardware.switchPlace, (SwitchPlace{1, 22}));
}

TEST(TesterHardwareDescription, WrongKeysAndValuesAreErrorsNamingTheLine) {
  const std::string board = "[B]\nType=UsbBoard\nDrive=20\nVendor=QRVPCIE\nProduct=TESTER\n";
  const std::string power = "[P]\nType=UsbBoard\nDrive=21\nVendor=QRV\nProduct=VXPWR771\n";
  const std::string drive = "[D]\nType=Nvme\nRoute=Inbox\nDrive=0\nSerial=SN-D\nPciLocation=4:0.0\n";
  const std::string other = "[E]\nType=Nvme\nRoute=Inbox\nDrive=1\nSerial=SN-E\nPciLocation=5:0.0\n";
  const std::string sw = "[PcieSwitch]\nRecord0=PEX8618\n";
  struct Case {
    std::string text;
    std::string error;
  };
  // A fault in a single key or value is reported at that key's line, while a fault that shows only
  // when sections are looked at together is reported at the section's header. In the slot limit
  // case nine commas put D in a tenth entry, so empty entries count towards the 9.
  const Case cases[] = {
      {drive + "[U]\nType=UsbDisk\nDrive=5\nSerial=U\nSlots=D\n", "line 11: key Slots does not apply to this UsbDisk device"},
      {board + "Slots=X\n", "line 1: [B] Slots names X, which is no Nvme device of this station"},
      {board + "Slots=D,,D\n" + drive, "line 1: [B] Slots names D, which already sits in a slot"},
      {board + "Slots=D\n" + power + "Slots=D\n" + drive, "line 7: [P] Slots names D, which already sits in a slot"},
      {board + "Slots=,,,,,,,,,D\n" + drive, "line 6: Slots=,,,,,,,,,D names more than 9 slots"},
      {power + "Slots=D,E\n" + drive + other, "line 1: one-slot power board [P] names more than one slot"},
      {power + "BoardModel=VX771\n", "line 1: BoardModel and CardDetect apply to tester boards"},
      {board + "BoardModel=VX7711\n", "line 6: BoardModel=VX7711 is not a model text"},
      {board + "CardDetect=0x10000\n", "line 6: CardDetect=0x10000 is not a number 0 to 0xFFFF"},
      {"[Q]\nType=UsbBoard\nDrive=22\nVendor=QRV\nProduct=VX771\nSlots=D\n" + drive,
       "line 1: [Q] has Slots but is neither a tester board nor a one-slot power board"},
      {sw + "[T]\nType=Nvme\nRoute=Tunnel\nDrive=2\nSerial=SN-T\nSwitchPort=0:1\n",
       "line 8: key SwitchPort does not apply to this Tunnel device"},
      {sw + drive + "SwitchPort=3:0\n", "line 9: SwitchPort=3:0 is not record:port (record 0-2, port 0-22)"},
      {sw + drive + "SwitchPort=0:23\n", "line 9: SwitchPort=0:23 is not record:port"},
      {sw + drive + "SwitchPort=1:0\n", "line 3: [D] sits behind switch record 1, which [PcieSwitch] does not give"},
      {sw + drive + "SwitchPort=0:4\n" + other + "SwitchPort=0:4\n",
       "line 10: [E] sits behind switch record 0 port 4, as another drive does"},
      {"[PcieSwitch]\nRecord3=PEX8748\n", "line 2: unknown key Record3"},
      {"[PcieSwitch]\nRecord0=PEX9999\n", "line 2: Record0=PEX9999 is none of PEX8748, PEX8618, none or a PCI id"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseStationDescription(c.text, &error)) << c.text;
    // Only the start of the message is compared, so an expected text may stop early, as the one
    // for port 23 does by leaving out the allowed range.
    EXPECT_TRUE(error.starts_with(c.error)) << "got: " << error << "\nfor:\n" << c.text;
  }
}

// ---------------------------------------------------------------- boards

class TesterBoardModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    station_ = SimStation::FromDescriptionText(kBoards, &error);
    ASSERT_TRUE(station_) << error;
  }

  // The transport result and the device's verdict are kept apart: io tells whether the request was
  // carried out, status and the sense fields what the board said to it.
  struct Answer {
    IoStatus io;
    std::uint8_t status = 0;
    std::uint8_t senseKey = 0, asc = 0;
    Bytes data;
  };
  // Sends one CDB over a handle opened and closed for this call. Callers give a length for one
  // direction at most, and any dataIn above 0 makes it a read. The CDB must fit the request's
  // fixed array, as the copy does not check.
  Answer Cdb(std::uint32_t drive, Bytes cdb, std::uint32_t dataIn = 0, std::uint32_t dataOut = 0) {
    const auto h = station_->Open(platform::DevicePath::PhysicalDrive(drive));
    platform::ScsiPassThroughRequest r;
    r.cdbLength = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
    r.senseInfoLength = 32;
    r.dataIn = dataIn > 0 ? 1 : 0;
    r.dataTransferLength = dataIn + dataOut;
    Bytes data(r.dataTransferLength, 0);
    Answer a;
    a.io = station_->ScsiPassThrough(h, r, data);
    station_->Close(h);
    a.status = r.scsiStatus;
    // In fixed-format sense data the key is the low four bits of byte 2, and the additional sense
    // code is byte 12.
    a.senseKey = r.senseInfo[2] & 0x0F;
    a.asc = r.senseInfo[12];
    // A read keeps as many bytes as the station reports in the transfer length, so a test can
    // check the reply's size; anything else returns no data.
    data.resize(dataIn > 0 ? r.dataTransferLength : 0);
    a.data = std::move(data);
    return a;
  }
  // Builds the tester boards' 16-byte command. The tests use sub-command 0x40 for slot power, 0x43
  // for lamps, 0x42 for card detect and 0x04 for the model; the last two also need their own value
  // in byte 11.
  static Bytes Tester(std::uint8_t sub, std::uint8_t pin, std::uint8_t level, std::uint8_t byte11 = 0) {
    Bytes cdb(16, 0);
    cdb[0] = 0xF0;
    cdb[1] = sub;
    cdb[2] = pin;
    cdb[3] = level;
    cdb[11] = byte11;
    return cdb;
  }
  bool Present(const char* device) const { return station_->State(device)->present; }

  // The order of these members matters: scopedClock_ refers to clock_, and station_, declared
  // last, is destroyed before the clock it runs under.
  platform::VirtualClock clock_{1000};
  platform::ScopedClock scopedClock_{clock_};
  std::unique_ptr<SimStation> station_;
};

TEST_F(TesterBoardModelTest, ABoardRefusesPinsLevelsAndDataItDoesNotHave) {
  struct Case {
    const char* what;
    Bytes cdb;
    std::uint32_t dataIn, dataOut;
  };
  // Power and lamps have different pins that mean all of them, 5 for power and 6 for lamps, and
  // each refuses the other's. The data cases show that a valid command is still refused when its
  // transfer does not match.
  const Case cases[] = {
      {"power pin 6 (the lamps' all pin)", Tester(0x40, 6, 1), 0, 0},
      {"lamp pin 5 (the power's all pin)", Tester(0x43, 5, 1), 0, 0},
      {"pin 21", Tester(0x40, 21, 1), 0, 0},
      {"level 2", Tester(0x43, 1, 2), 0, 0},
      {"power with data", Tester(0x40, 1, 1), 0, 4},
      {"card detect without data", Tester(0x42, 0, 0, 0x10), 0, 0},
      {"an unknown sub-command", Tester(0x41, 0, 0), 0, 0},
  };
  for (const Case& c : cases) {
    const Answer a = Cdb(20, c.cdb, c.dataIn, c.dataOut);
    // A refusal is an answer, so the request itself succeeds. Status 2 is CHECK CONDITION, sense
    // key 5 is ILLEGAL REQUEST and code 0x24 is an invalid field in the CDB.
    ASSERT_TRUE(a.io) << c.what;
    EXPECT_EQ(a.status, 2) << c.what;
    EXPECT_EQ(a.senseKey, 5) << c.what;
    EXPECT_EQ(a.asc, 0x24) << c.what;
  }
  // The refused commands must leave no trace: slot 0 still has power, and lamp 1 has no level
  // although the level 2 case addressed it.
  EXPECT_TRUE(station_->TesterHardware().SlotPower("B0", 0));
  EXPECT_FALSE(station_->TesterHardware().Lamp("B0", 1));
}

TEST_F(TesterBoardModelTest, ATesterBoardAnswersItsModelAndCardsAndSwitchesItsSlots) {
  const Answer model = Cdb(20, Tester(0x04, 0, 0, 0x01), 512);
  ASSERT_EQ(model.data.size(), 512u);
  // The model text sits at byte 430 of the block. The explicit length 6 keeps the closing zero in
  // the comparison, which a plain literal would drop.
  EXPECT_EQ(std::string(model.data.begin() + 430, model.data.begin() + 436), std::string("VX771\0", 6));

  const Answer cards = Cdb(20, Tester(0x42, 0, 0, 0x10), 16);
  // Card detect is active low, with one bit for each slot. 0xFA is 1111 1010, so bits 0 and 2 are
  // clear for D0 and D2, and the empty slot 1 reads 1.
  EXPECT_EQ(cards.data, (Bytes{'Q', 'R', 'V', 0, 0xFA, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  EXPECT_EQ(Cdb(20, Tester(0x40, 2, 0)).status, 0);  // slot 2: D2
  EXPECT_FALSE(Present("D2"));
  EXPECT_TRUE(Present("D0"));
  EXPECT_EQ(Cdb(20, Tester(0x42, 0, 0, 0x10), 16).data[4], 0xFA);  // still in its slot
  // Pin 5 powers all slots at once. The station text sets no presence delay, so D2 is back without
  // the clock moving.
  EXPECT_EQ(Cdb(20, Tester(0x40, 5, 1)).status, 0);
  EXPECT_TRUE(Present("D2"));

  EXPECT_EQ(Cdb(20, Tester(0x43, 18, 0)).status, 0);
  EXPECT_EQ(station_->TesterHardware().Lamp("B0", 18), std::optional<std::uint8_t>(0));
  // Lamp 18 was just set to 0, so reading 1 from it below shows that the all pin overwrites single
  // settings. The loop goes through nine separate pins because the lamp numbers jump from 4 to 17.
  EXPECT_EQ(Cdb(20, Tester(0x43, 6, 1)).status, 0);
  for (std::uint8_t pin : {0, 1, 2, 3, 4, 17, 18, 19, 20})
    EXPECT_EQ(station_->TesterHardware().Lamp("B0", pin), std::optional<std::uint8_t>(1)) << int{pin};
}

TEST_F(TesterBoardModelTest, EachBoardTakesOnlyItsOwnVendorCommand) {
  const Bytes powerOff = {0xC0, 0x52, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x08};
  // Code 0x20 says that the operation code itself is unknown, unlike the 0x24 a board gives for a
  // wrong field in a command it does take.
  EXPECT_EQ(Cdb(20, powerOff, 36).asc, 0x20);           // a tester board: invalid operation code
  EXPECT_EQ(Cdb(21, Tester(0x40, 5, 0)).asc, 0x20);     // a power board too
  const Answer off = Cdb(21, powerOff, 36);
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.data.size(), 36u);
  // The power board acts on the drive in its own slot, so D3 goes while D0, which sits in the
  // tester board, stays.
  EXPECT_FALSE(Present("D3"));
  EXPECT_TRUE(Present("D0"));
}

// ---------------------------------------------------------------- services and the switch device

class SwitchDriverModelTest : public TesterBoardModelTest {
 protected:
  // The base SetUp builds the station; this one then writes two files, the carried driver image
  // and one with other content, so that starting a service can be tried with both.
  void SetUp() override {
    TesterBoardModelTest::SetUp();
    const auto image = payloads::SwitchDriverImage();
    vorlane::test::WriteFileBytes(driver_, std::string(image.begin(), image.end()));
    vorlane::test::WriteFileBytes(other_, "MZ not our driver");
  }
  platform::DriverServiceManager& Services() { return station_->DriverServices(); }
  // Sends one control request and returns only its status; the output bytes are dropped. The code
  // is made from device type 0x22 and the function number, with access and method bits 0: function
  // 0x604 gives 0x22 << 16 | 0x1810 = 0x00221810. A nonzero code replaces this and function is
  // then ignored.
  IoStatus Control(platform::DeviceHandle h, std::uint32_t function, std::size_t outLength, Bytes in = {},
                   std::uint32_t code = 0) {
    Bytes out(outLength);
    platform::SwitchRequestState state;
    return station_->SwitchDeviceControl(h, code != 0 ? code : (0x22u << 16 | function << 2), in, out, state);
  }

  // The folder must stay declared before the two paths, as their initialisers use it.
  vorlane::test::TempFolder folder_;
  fs::path driver_ = folder_ / "Plx8748Drv.sys";
  fs::path other_ = folder_ / "Other.sys";
};

TEST_F(SwitchDriverModelTest, ServicesGoThroughTheirStatesAsTheSystemsDo) {
  struct Step {
    const char* what;
    std::function<IoStatus()> call;
    std::uint32_t error;  // 0: success
  };
  ServiceStartType type{};
  // The steps run in order on one station, and each relies on the state left by those before it.
  // Creating "a" after "A" shows that service names ignore case. Create accepts a path with no
  // file or with the wrong file; the file is examined only at Start. Deleting a running service
  // just marks it: the name stays taken until Stop removes it.
  const Step steps[] = {
      {"start an unknown service", [&] { return Services().Start("A"); }, platform::kErrorServiceDoesNotExist},
      {"create", [&] { return Services().Create("A", driver_, ServiceStartType::Demand); }, 0},
      {"create again", [&] { return Services().Create("a", driver_, ServiceStartType::Demand); }, platform::kErrorServiceExists},
      {"query", [&] { return Services().QueryStartType("A", type); }, 0},
      {"start", [&] { return Services().Start("A"); }, 0},
      {"start again", [&] { return Services().Start("A"); }, platform::kErrorServiceAlreadyRunning},
      {"stop", [&] { return Services().Stop("A"); }, 0},
      {"stop again", [&] { return Services().Stop("A"); }, platform::kErrorServiceNotActive},
      {"delete", [&] { return Services().Delete("A"); }, 0},
      {"query a deleted one", [&] { return Services().QueryStartType("A", type); }, platform::kErrorServiceDoesNotExist},
      {"create without a file", [&] { return Services().Create("B", folder_ / "none.sys", ServiceStartType::Demand); }, 0},
      {"start without a file", [&] { return Services().Start("B"); }, platform::kErrorFileNotFound},
      {"create for another file", [&] { return Services().Create("C", other_, ServiceStartType::System); }, 0},
      {"start another file", [&] { return Services().Start("C"); }, platform::kErrorBadExeFormat},
      {"create and start D", [&] {
         Services().Create("D", driver_, ServiceStartType::Demand);
         return Services().Start("D");
       }, 0},
      {"delete while running marks it", [&] { return Services().Delete("D"); }, 0},
      {"create while marked", [&] { return Services().Create("D", driver_, ServiceStartType::Demand); },
       platform::kErrorServiceMarkedForDelete},
      {"stop deletes it", [&] { return Services().Stop("D"); }, 0},
      {"it is gone", [&] { return Services().QueryStartType("D", type); }, platform::kErrorServiceDoesNotExist},
  };
  for (const Step& s : steps) {
    const IoStatus status = s.call();
    EXPECT_EQ(status.ok, s.error == 0) << s.what;
    if (s.error != 0) {
      EXPECT_EQ(status.error, s.error) << s.what;
    }
  }
  // The successful query stored this value, and the later failed queries have left it alone.
  EXPECT_EQ(type, ServiceStartType::Demand);
  std::vector<std::string> calls;
  // Service C never ran, yet its failed start is recorded as well as its creation, so the events
  // list attempts and not just successes.
  for (const SimEvent& e : station_->Events())
    if (e.request == SimRequest::DriverService && e.device == "C") calls.push_back(e.note);
  EXPECT_EQ(calls, (std::vector<std::string>{"create system " + other_.string(), "start"}));
}

TEST_F(SwitchDriverModelTest, TheSwitchDeviceExistsWhileTheDriverRunsAndRefusesWhatItDoesNotTake) {
  std::uint32_t error = 0;
  // No service has been started yet, so the device name does not exist and opening it fails as for
  // a missing file.
  EXPECT_EQ(station_->OpenSwitchDevice(&error), platform::kInvalidDeviceHandle);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  ASSERT_TRUE(Services().Create("Plx8748Drv", driver_, ServiceStartType::Demand));
  ASSERT_TRUE(Services().Start("Plx8748Drv"));
  const platform::DeviceHandle h = station_->OpenSwitchDevice(&error);
  ASSERT_NE(h, platform::kInvalidDeviceHandle);

  // The table is three records of 600 bytes, 1800 in all, so 1799 is one byte short. The next
  // requests fail for other reasons: an output buffer too small for 0x607, input given to 0x602,
  // which takes none, and an unknown function.
  EXPECT_EQ(Control(h, 0x604, 1799).error, platform::kErrorInsufficientBuffer);
  EXPECT_EQ(Control(h, 0x607, 7).error, platform::kErrorInsufficientBuffer);
  EXPECT_EQ(Control(h, 0x602, 0, Bytes{1}).error, platform::kErrorInvalidParameter);
  EXPECT_EQ(Control(h, 0x608, 0).error, platform::kErrorInvalidFunction);
  EXPECT_EQ(Control(h, 0, 0, {}, 0x00231804).error, platform::kErrorInvalidFunction);  // another device type
  EXPECT_TRUE(Control(h, 0x604, 4096));
  const SimEvent last = station_->Events().back();
  EXPECT_EQ(last.request, SimRequest::SwitchControl);
  // The event holds the control code as four little-endian bytes, 0x00221810 for function 0x604.
  EXPECT_EQ(last.command, (Bytes{0x10, 0x18, 0x22, 0x00}));
  // The length recorded is what was returned, 1800 bytes, not the 4096 offered.
  EXPECT_EQ(last.dataInLength, 1800u);

  ASSERT_TRUE(Services().Stop("Plx8748Drv"));
  EXPECT_FALSE(station_->TesterHardware().SwitchDeviceExists());
  // Stopping the driver cuts the handle off but does not close it. It stays cut off after the next
  // start, so a caller must open the device again. Only after CloseSwitchDevice does the error
  // change to an invalid handle.
  EXPECT_EQ(Control(h, 0x602, 0).error, platform::kErrorDeviceNotConnected);
  ASSERT_TRUE(Services().Start("Plx8748Drv"));
  EXPECT_EQ(Control(h, 0x602, 0).error, platform::kErrorDeviceNotConnected);  // a handle of the earlier start
  station_->CloseSwitchDevice(h);
  EXPECT_EQ(Control(h, 0x602, 0).error, platform::kErrorInvalidHandle);
}

TEST_F(SwitchDriverModelTest, TheTableHoldsTheRecordsIdsBitmapsAndDriveLocations) {
  ASSERT_TRUE(Services().Create("Plx8748Drv", driver_, ServiceStartType::Demand));
  ASSERT_TRUE(Services().Start("Plx8748Drv"));
  // Each record takes 600 bytes, with its id at 0, bitmaps at 8 and 12 in which a port's bit has
  // the port's number, and drive locations from 28 on, 24 bytes apart. Record 1 port 22 is thus at
  // 600 + 28 + 528 = 1156.
  const auto table = station_->TesterHardware().SwitchTable();
  const std::span<const std::uint8_t> t(table);
  EXPECT_EQ(platform::LoadLe32(t, 0), 0x874810B5u);
  EXPECT_EQ(platform::LoadLe32(t, 8), 0b1u);
  EXPECT_EQ(platform::LoadLe32(t, 12), 0b1u);
  // A location is packed as bus << 8 | device << 3 | function. 4:0.0 gives 0x0400, and 6:1.2 gives
  // 0x0600 | 0x08 | 0x02 = 0x060A.
  EXPECT_EQ(platform::LoadLe32(t, 28), 0x0400u);  // D0 at 4:0.0
  EXPECT_EQ(platform::LoadLe32(t, 600), 0x874810B5u);
  EXPECT_EQ(platform::LoadLe32(t, 600 + 12), 1u << 22);
  EXPECT_EQ(platform::LoadLe32(t, 600 + 28 + 24 * 22), 0x060Au);  // D2 at 6:1.2
  // The description gives no third record, so its id stays 0.
  EXPECT_EQ(platform::LoadLe32(t, 1200), 0u);
}

// ---------------------------------------------------------------- the device-install program

TEST_F(SwitchDriverModelTest, OnlyTheStationsOwnProgramIsStartedAndOnlyByItsAbsolutePath) {
  const fs::path program = folder_ / "DrvInstall.exe";
  const auto image = payloads::DrvInstallImage();
  vorlane::test::WriteFileBytes(program, std::string(image.begin(), image.end()));
  platform::ProcessLauncher& programs = station_->Programs();

  // Three ways not to start: a bare file name even though the program exists in the folder, a path
  // with no file, and a file whose content is not the carried program.
  EXPECT_FALSE(programs.Run("DrvInstall.exe", {"restart"}, 0).started);
  EXPECT_FALSE(programs.Run(folder_ / "missing.exe", {"restart"}, 0).started);
  EXPECT_FALSE(programs.Run(other_, {"restart"}, 0).started);

  struct Case {
    std::vector<std::string> args;
    std::optional<std::uint32_t> wait;
    bool finished;
    int exitCode;
    std::string note;
  };
  // Without a wait the run counts as started but not finished, and its exit code reads -1 although
  // the event notes 0. The id argument has the vendor first, so 10B58748 matches records holding
  // 0x874810B5, here two of them. Hex digits may be lower case, and an id matching no record still
  // exits 0. A malformed id or an unknown command exits 2.
  const Case cases[] = {
      {{"restart"}, 0xFFFFFFFF, true, 0, "restart -> exit 0, waited"},
      {{"rescan"}, std::nullopt, false, -1, "rescan -> exit 0"},
      {{"chgproperty", "10B58748"}, 1000, true, 0, "chgproperty 10B58748 (2 switch records) -> exit 0, waited"},
      {{"chgproperty", "10b58618"}, 1000, true, 0, "chgproperty 10b58618 (0 switch records) -> exit 0, waited"},
      {{"chgproperty", "10B5874G"}, 1000, true, 2, "chgproperty 10B5874G -> exit 2, waited"},
      {{"update"}, 1000, true, 2, "update -> exit 2, waited"},
  };
  for (const Case& c : cases) {
    // Clearing first leaves just this run's events, so the count of one below also catches a run
    // recorded twice.
    station_->ClearEvents();
    const platform::ProcessResult result = programs.Run(program, c.args, c.wait);
    EXPECT_TRUE(result.started) << c.note;
    EXPECT_EQ(result.finished, c.finished) << c.note;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.note;
    std::vector<SimEvent> runs;
    for (SimEvent& e : station_->Events())
      if (e.request == SimRequest::ProgramRun) runs.push_back(std::move(e));
    ASSERT_EQ(runs.size(), 1u) << c.note;
    EXPECT_EQ(runs[0].path, program.string());
    EXPECT_EQ(runs[0].note, c.note);
  }
}

TEST(CarriedPrograms, TheDriverIsTheStationsDescriptorAndTheProgramCarriesItsMark) {
  const auto driver = payloads::SwitchDriverImage();
  // The driver must begin with the tag, while the program may carry its own anywhere, since it has
  // to begin with an ELF header.
  EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(driver.data()), driver.size()).starts_with(kSwitchDriverTag));
  const auto program = payloads::DrvInstallImage();
  const std::string_view bytes(reinterpret_cast<const char*>(program.data()), program.size());
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7F
  // escape.
  EXPECT_TRUE(bytes.starts_with("\x7F" "ELF"));
  EXPECT_NE(bytes.find(kDrvInstallTag), std::string_view::npos);
}

}  // namespace
}  // namespace vorlane::sim
