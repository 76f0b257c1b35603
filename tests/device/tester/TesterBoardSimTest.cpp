// The tester boards and one-slot power boards against the simulated station: which
// boards the detection takes, the exact CDBs per port and board kind, card masks, power
// switching that makes drives vanish and return, and the failure path that forgets the
// boards. Judged by the station's event log and model state, on the virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device/enumeration/AspiLib.h"
#include "device/tester/SwitchDriver.h"
#include "device/tester/TesterBoard.h"
#include "device/tester/TesterStation.h"
#include "platform/DebugLog.h"
#include "platform/NamedMutex.h"
#include "platform/Text.h"
#include "sim/station/SimFault.h"

namespace vorlane::device {
namespace {

using sim::FaultAction;
using sim::FaultMatch;
using sim::SimRequest;
using test::BoardSection;
using test::Bytes;
using test::DriveSection;
using test::SwitchSection;

// Many expectations below spell out drives 20 to 22 as literals, so changing this constant alone
// breaks them.
constexpr std::uint32_t kFirstBoardDrive = 20;

Bytes Cdb(const TesterCdb& cdb) { return Bytes(cdb.begin(), cdb.end()); }

// Tester boards of these models at drives 20, 21, ... named B0, B1, ...
std::string BoardsOfModels(const std::vector<std::string>& models) {
  // The switch section is needed although these tests are about boards: detection also installs
  // the switch driver, and a failed install makes it forget the boards it has just found.
  std::string s = SwitchSection("PEX8748", "PEX8748");
  for (std::size_t i = 0; i < models.size(); ++i)
    s += BoardSection("B" + std::to_string(i), kFirstBoardDrive + static_cast<std::uint32_t>(i), models[i]);
  return s;
}

// Nothing is built on set-up. Each test calls Build with its own description before it uses the
// station.
class TesterBoardSimTest : public test::TesterStationTest {};

// Each SCSI request to a physical drive as "<opcode> <time-out> <sense length>", in order.
std::vector<std::string> RequestParameters(const std::vector<sim::SimEvent>& events, std::uint32_t driveNumber) {
  // Events are matched by the text of the device path, so the path is made by the same DevicePath
  // helper that CdbsTo uses.
  const std::string path = platform::DevicePath::PhysicalDrive(driveNumber).Text();
  std::vector<std::string> out;
  for (const sim::SimEvent& e : events)
    if (e.request == SimRequest::ScsiPassThrough && e.path == path)
      out.push_back(platform::Format("%02X %u %u", e.CdbOpcode(), e.timeoutSeconds, unsigned{e.senseLength}));
  return out;
}

// ---------------------------------------------------------------- detection

TEST_F(TesterBoardSimTest, DetectionTakesUpToThreeFourSlotBoardsOrOneEightSlotBoard) {
  struct Case {
    const char* what;
    std::vector<std::string> models;      // in drive order
    std::vector<int> positions;           // drive numbers in positions 0-2, -1 empty
    std::vector<std::uint32_t> modelReads;  // the boards asked for their model
  };
  // In the second row drive 21 is asked for its model and rejected, and drive 22 then takes
  // position 1, so the positions fill without a gap. In the third row drive 21 is never asked,
  // because the accepted 8-slot board ends the search.
  const Case cases[] = {
      {"three VX771 taken, the fourth not probed", {"VX771", "VX771", "VX771", "VX771"}, {20, 21, 22}, {20, 21, 22}},
      {"a VX770 after a VX771 is passed over", {"VX771", "VX770", "VX771"}, {20, 22, -1}, {20, 21, 22}},
      {"a VX770 first ends the search", {"VX770", "VX771"}, {20, -1, -1}, {20}},
      {"another model is passed over", {"VX999", "VX771"}, {21, -1, -1}, {20, 21}},
      {"no board", {}, {-1, -1, -1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(BoardsOfModels(c.models));
    // Success means that at least one board was taken, which is the same as position 0 being
    // filled.
    EXPECT_EQ(DetectTesterBoards(), c.positions[0] >= 0);
    EXPECT_EQ(BoardDrives(), c.positions);
    std::vector<std::uint32_t> asked;
    for (std::size_t i = 0; i < c.models.size(); ++i) {
      const std::uint32_t drive = kFirstBoardDrive + static_cast<std::uint32_t>(i);
      // Opcode 0xF0 is shared by all vendor commands of the boards. Comparing the whole list shows
      // that detection sent the model read once and no lamp, power or card-detect command.
      if (!CdbsTo(drive, 0xF0).empty()) {
        asked.push_back(drive);
        EXPECT_EQ(CdbsTo(drive, 0xF0), std::vector<Bytes>{Cdb(BoardModelCdb())});
      }
    }
    EXPECT_EQ(asked, c.modelReads);
    // Each case needs a fresh station, so the fixture is taken down by hand inside the loop. The
    // framework calls TearDown again at the end of the test, so it has to tolerate a second call.
    TearDown();
  }
}

// The detection's probe (INQUIRY, then READ CAPACITY of the accepted board) asks each
// candidate with the 10-s time-out of the tester scan; the board's own commands then go with the device's default time-out and ask for 32
// bytes of sense.
TEST_F(TesterBoardSimTest, DetectionProbesWithTenSecondsAndBoardCommandsAskForThirtyTwoSenseBytes) {
  Build(BoardsOfModels({"VX771"}));
  ASSERT_TRUE(DetectTesterBoards());
  EXPECT_EQ(RequestParameters(Station().Events(), kFirstBoardDrive),
            (std::vector<std::string>{"12 10 32", "25 10 32", "12 65536 32", "F0 65536 32"}));
  // Clearing the log leaves the lamp command as the only entry, so the list below can be compared
  // as a whole.
  Station().ClearEvents();
  ASSERT_TRUE(SetAllSlotLamps());
  EXPECT_EQ(RequestParameters(Station().Events(), kFirstBoardDrive), std::vector<std::string>{"F0 65536 32"});
}

// Devices the last detection left in use are closed and freed first: a probe refuses an
// object still in use, so without that a second detection would find no board at all.
TEST_F(TesterBoardSimTest, ASecondDetectionFindsTheSameBoardsAgain) {
  Build(BoardsOfModels({"VX771", "VX771"}));
  ASSERT_TRUE(DetectTesterBoards());
  ASSERT_TRUE(TesterEnumerator()->GetDevice(0)->Open(true));  // left open by a user of the board
  Station().ClearEvents();
  EXPECT_TRUE(DetectTesterBoards());
  EXPECT_EQ(BoardDrives(), (std::vector<int>{20, 21, -1}));
  for (std::uint32_t drive : {20u, 21u}) EXPECT_EQ(CdbsTo(drive, 0xF0), std::vector<Bytes>{Cdb(BoardModelCdb())});
  // The handle opened by the test itself counts here too, so zero shows that the second detection
  // closed it and left none of its own.
  for (const auto& s : Station().States()) EXPECT_EQ(s.openHandles, 0u) << s.name;
}

TEST_F(TesterBoardSimTest, ABoardWhoseModelCannotBeReadIsPassedOver) {
  Build(BoardsOfModels({"VX771", "VX771"}));
  Station().InjectFault(FaultMatch().OnDevice("B0").WithOpcode(0xF0), FaultAction::Fail(platform::kErrorIoDevice));
  EXPECT_TRUE(DetectTesterBoards());
  // The board that failed leaves no hole: drive 21 moves up to position 0, and position 0 decides
  // which ports it serves.
  EXPECT_EQ(BoardDrives(), (std::vector<int>{21, -1, -1}));
  EXPECT_EQ(TesterBoards()[0]->SlotCount(), 4u);
  EXPECT_EQ(TesterBoards()[0]->BoardKind(), kBoardKindVx771);
}

TEST_F(TesterBoardSimTest, OnLinuxTheSwitchDriverCannotBeInstalledAndEveryBoardIsForgotten) {
  // Services::Linux makes Build leave out the simulated driver service manager and process
  // launcher, so the driver install has nothing to work with.
  Build(BoardsOfModels({"VX771", "VX771", "VX771"}), Services::Linux);
  EXPECT_FALSE(DetectTesterBoards());
  EXPECT_EQ(BoardDrives(), (std::vector<int>{-1, -1, -1}));
  AspiLib* enumerator = TesterEnumerator();
  ASSERT_EQ(enumerator->GetCount(), 3u);
  // The enumerator still lists the three devices after the failure. Their flags must be back to 0,
  // otherwise they would count as in use and a later probe would refuse them.
  for (std::uint32_t i = 0; i < enumerator->GetCount(); ++i) EXPECT_EQ(enumerator->GetDevice(i)->GetFlags(), 0u) << i;
  EXPECT_FALSE(IsSwitchDriverReady());
  // The install gives up before it tries to open the switch device.
  EXPECT_TRUE(Events(SimRequest::SwitchOpen).empty());
  EXPECT_FALSE(SetAllSlotLamps());
}

TEST_F(TesterBoardSimTest, AnInstallThatFailsAtTheDeviceOrTheTableForgetsTheBoards) {
  struct Case {
    const char* what;
    FaultMatch match;
  };
  // The cases break the install at three successive steps: opening the device, the information
  // query and the table read. A failure at any of them has to cost the boards their positions,
  // even though the boards themselves answered correctly.
  const Case cases[] = {
      {"the switch device does not open", FaultMatch().OnRequest(SimRequest::SwitchOpen).Always()},
      {"the switch query fails",
       FaultMatch().OnRequest(SimRequest::SwitchControl).WithControlCode(SwitchControlCode(SwitchFunction::kQueryInfo))},
      {"the table read fails",
       FaultMatch().OnRequest(SimRequest::SwitchControl).WithControlCode(SwitchControlCode(SwitchFunction::kReadTable))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(BoardsOfModels({"VX771", "VX771"}));
    Station().InjectFault(c.match, FaultAction::Fail(platform::kErrorGenFailure));
    EXPECT_FALSE(DetectTesterBoards());
    EXPECT_EQ(BoardDrives(), (std::vector<int>{-1, -1, -1}));
    TearDown();
  }
}

// ---------------------------------------------------------------- lamps

class TesterBoardLampTest : public test::TesterStationTest {
 protected:
  // Three 4-slot boards at drives 20-22, or one 8-slot board at drive 20.
  void BuildBoards(bool eightSlot) {
    // BoardsOfModels numbers the drives from 20, so the board in position p is named Bp and sits
    // at drive 20 + p.
    Build(eightSlot ? BoardsOfModels({"VX770"}) : BoardsOfModels({"VX771", "VX771", "VX771"}));
    ASSERT_TRUE(DetectTesterBoards());
    // Detection's model read carries opcode 0xF0 as well, and without this clear LampCdbs would
    // report it as a lamp command.
    Station().ClearEvents();
  }
  // Every lamp CDB sent since the last clear, with the drive it went to.
  std::vector<std::pair<std::uint32_t, Bytes>> LampCdbs() const {
    std::vector<std::pair<std::uint32_t, Bytes>> out;
    // The result is grouped by drive number and not by the order of sending. The filter is opcode
    // 0xF0 alone, so a power or card-detect command would appear here too and make the comparison
    // fail.
    for (std::uint32_t drive = kFirstBoardDrive; drive < kFirstBoardDrive + 3; ++drive)
      for (const Bytes& cdb : CdbsTo(drive, 0xF0)) out.emplace_back(drive, cdb);
    return out;
  }
};

TEST_F(TesterBoardLampTest, EachPortLightsThePinOfTheBoardItsWiringNames) {
  struct Case {
    bool eightSlot;
    int port;
    int drive;  // -1: nothing is sent
    std::uint8_t pin;
  };
  // Port 5 on 4-slot boards goes to position 1, so to drive 21, with pin 17. On the 8-slot board
  // the same port stays on drive 20 with the same pin. Ports 9 and 12 there have no pin: the call
  // returns false and no command goes out.
  const Case cases[] = {
      {false, 1, 20, 1},  {false, 2, 20, 2},  {false, 3, 20, 3},  {false, 4, 21, 4},  {false, 5, 21, 17},
      {false, 6, 21, 18}, {false, 7, 21, 19}, {false, 8, 22, 0},  {false, 9, 22, 1},  {false, 10, 22, 2},
      {false, 11, 22, 3}, {false, 12, 20, 4}, {true, 1, 20, 1},   {true, 4, 20, 4},   {true, 5, 20, 17},
      {true, 8, 20, 20},  {true, 9, -1, 0},   {true, 12, -1, 0},
  };
  for (const Case& c : cases) {
    for (bool pass : {true, false}) {
      SCOPED_TRACE(platform::Format("%s board, port %d, %s", c.eightSlot ? "8-slot" : "4-slot", c.port, pass ? "pass" : "fail"));
      // The station is rebuilt for pass and for fail, so the lamp state checked below cannot be
      // left over from the other run.
      BuildBoards(c.eightSlot);
      EXPECT_EQ(pass ? SetSlotLampPass(c.port) : SetSlotLampFail(c.port), c.drive >= 0);
      if (c.drive < 0) {
        EXPECT_TRUE(LampCdbs().empty());
      } else {
        // The whole list is compared, so a second command or one sent to a neighbouring board
        // fails the test as well.
        EXPECT_EQ(LampCdbs(), (std::vector<std::pair<std::uint32_t, Bytes>>{
                                  {static_cast<std::uint32_t>(c.drive), Cdb(SlotLampCdb(c.pin, pass))}}));
        const std::string board = "B" + std::to_string(c.drive - static_cast<int>(kFirstBoardDrive));
        // The CDB comparison shows what was sent; this shows that the simulated board took it: 1
        // for pass, 0 for fail.
        EXPECT_EQ(Hardware().Lamp(board, c.pin), std::optional<std::uint8_t>(pass ? 1 : 0));
      }
      TearDown();
    }
  }
}

TEST_F(TesterBoardLampTest, APortWhoseBoardIsMissingSendsNothing) {
  Build(BoardsOfModels({"VX771"}));
  ASSERT_TRUE(DetectTesterBoards());
  Station().ClearEvents();
  EXPECT_FALSE(SetSlotLampPass(5));  // position 1 holds no board
  // LampCdbs looks at drives 20 to 22, so this also proves that the command was not redirected to
  // the board in position 0.
  EXPECT_TRUE(LampCdbs().empty());
}

TEST_F(TesterBoardLampTest, ALampCommandTheBoardRefusesIsReportedAsAFailure) {
  BuildBoards(false);
  // Port 5 is wired to position 1, which is B1, while port 1 is wired to B0. The fault must fail
  // only the first of the two calls.
  Station().InjectFault(FaultMatch().OnDevice("B1").WithOpcode(0xF0), FaultAction::Fail(platform::kErrorIoDevice));
  EXPECT_FALSE(SetSlotLampPass(5));
  EXPECT_TRUE(SetSlotLampPass(1));
}

TEST_F(TesterBoardLampTest, AllLampsGoOnEveryPresentBoardAndFailWhenOneRefuses) {
  BuildBoards(false);
  EXPECT_TRUE(SetAllSlotLamps());
  for (std::uint32_t drive = 20; drive <= 22; ++drive)
    EXPECT_EQ(CdbsTo(drive, 0xF0), std::vector<Bytes>{Cdb(SlotLampCdb(kAllLampsPin, true))}) << drive;
  // One command with the all-lamps pin sets each lamp, so a few pins from both ranges, 0-4 and
  // 17-20, are sampled on the last board.
  for (std::uint8_t pin : {0, 4, 17, 20}) EXPECT_EQ(Hardware().Lamp("B2", pin), std::optional<std::uint8_t>(1));

  Station().ClearEvents();
  // The refusing board is the middle one on purpose: a loop that stopped at the first failure
  // would never reach drive 22.
  Station().InjectFault(FaultMatch().OnDevice("B1").WithOpcode(0xF0), FaultAction::Fail(platform::kErrorIoDevice));
  EXPECT_FALSE(SetAllSlotLamps());
  EXPECT_EQ(CdbsTo(22, 0xF0).size(), 1u);  // the other boards still get it
}

TEST_F(TesterBoardSimTest, WithoutABoardTheBoardLevelOperationsSendNothing) {
  Build(BoardsOfModels({}));
  // The result is not checked here because the "no board" case of the detection test already
  // covers it.
  DetectTesterBoards();
  Station().ClearEvents();
  EXPECT_FALSE(SetAllSlotLamps());
  EXPECT_FALSE(TesterAllSlotsPowerOn());
  EXPECT_FALSE(TesterAllSlotsPowerOff());
  EXPECT_FALSE(SetSlotLampPass(1));
  EXPECT_TRUE(Events(SimRequest::ScsiPassThrough).empty());
}

TEST_F(TesterBoardSimTest, AWorkersLampWaitsForThreadLed) {
  Build(BoardsOfModels({"VX771"}));
  ASSERT_TRUE(DetectTesterBoards());
  Station().ClearEvents();
  auto led = platform::NamedMutex::Create("ThreadLed");
  // "held" tells the test that the mutex is taken before the lamp call starts, and "release" keeps
  // it taken until the test has looked. Without the first, the lamp call could win the race and
  // finish at once.
  std::promise<void> held, release;
  std::thread holder([&] {
    platform::NamedMutexLock lock(*led);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  // Until the holder is joined, use only EXPECT: a failing ASSERT would return early and destroy a
  // joinable std::thread, which ends the whole test program.
  auto lamp = std::async(std::launch::async, [] { return SetSlotLampPass(1); });
  // This wait runs in real time, not on the virtual clock. A time-out is the wanted result: the
  // call is still blocked on the mutex.
  EXPECT_EQ(lamp.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_TRUE(CdbsTo(20, 0xF0).empty());
  // The release has to come before join and get, since both would otherwise wait forever.
  release.set_value();
  holder.join();
  EXPECT_TRUE(lamp.get());
  EXPECT_EQ(CdbsTo(20, 0xF0).size(), 1u);
}

// ---------------------------------------------------------------- power and card masks

TEST_F(TesterBoardSimTest, BoardPowerMakesTheDrivesInItsSlotsVanishAndReturn) {
  // The empty entry in "D0,D1,,D3" leaves slot 2 free, so D3 sits in slot 3. "Other" is in no slot
  // and serves as the control that board power must not touch.
  Build(SwitchSection("PEX8748") + BoardSection("B0", 20, "VX771", "D0,D1,,D3") + DriveSection("D0", 0, 4, "0:0") +
        DriveSection("D1", 1, 5, "0:1") + DriveSection("D3", 3, 7, "0:3") + DriveSection("Other", 5, 9));
  ASSERT_TRUE(DetectTesterBoards());
  Station().ClearEvents();

  EXPECT_TRUE(TesterAllSlotsPowerOff());
  // A single command with the all-slots pin does the work, not one command for each slot.
  EXPECT_EQ(CdbsTo(20, 0xF0), std::vector<Bytes>{Cdb(SlotPowerCdb(kAllSlotsPowerPin, false))});
  for (const char* d : {"D0", "D1", "D3"}) EXPECT_FALSE(Present(d)) << d;
  EXPECT_TRUE(Present("Other"));
  // A scan of its own shows what enumeration would find after the power change, independent of the
  // station's model state checked above.
  AspiLib scan;
  scan.Enumerate(DeviceFlags::kProbeInbox, 15);
  EXPECT_EQ(scan.GetCount(), 1u);  // only the drive that is not on the board

  EXPECT_TRUE(TesterAllSlotsPowerOn());
  for (const char* d : {"D0", "D1", "D3"}) EXPECT_TRUE(Present(d)) << d;
  // The devices of the first scan are released before the same object scans again. The count then
  // rises from 1 to 4: D0, D1, D3 and Other.
  scan.CloseAll();
  scan.Enumerate(DeviceFlags::kProbeInbox, 15);
  EXPECT_EQ(scan.GetCount(), 4u);
}

TEST_F(TesterBoardSimTest, OneSlotsPowerPinSwitchesOnlyItsDrive) {
  Build(SwitchSection("PEX8748") + BoardSection("B0", 20, "VX770", "D0,,,,,,D6") + DriveSection("D0", 0, 4) +
        DriveSection("D6", 6, 10));
  ASSERT_TRUE(DetectTesterBoards());
  Tester771A* board = TesterBoards()[0];
  ASSERT_NE(board, nullptr);
  Station().ClearEvents();
  // Slot index 6 lies in the upper range and maps to pin 18, so the expected CDB carries 18 and
  // not 6.
  EXPECT_TRUE(board->SetPowerPin(6, false, false));
  EXPECT_EQ(CdbsTo(20, 0xF0), std::vector<Bytes>{Cdb(SlotPowerCdb(18, false))});
  EXPECT_TRUE(Present("D0"));
  EXPECT_FALSE(Present("D6"));
  EXPECT_FALSE(board->SetPowerPin(9, true, false));  // no such slot: nothing sent
  // The log was not cleared, so a count still at 1 means that the call for slot 9 added nothing.
  EXPECT_EQ(CdbsTo(20, 0xF0).size(), 1u);
}

TEST_F(TesterBoardSimTest, CardMasksComeFromTheBoardsCardDetectAnswer) {
  struct Case {
    const char* what;
    std::string model;
    std::string extra;  // the board's slots or raw card-detect bytes
    std::optional<FaultAction> fault;
    std::uint32_t mask;
  };
  // The first CDB byte of the answer is the low byte of CardDetect. 0xFFE7 gives 0xE7, inverted
  // 0x18: bit 3 is ignored and bit 4 is slot 3, mask 0x08. 0xF5FF gives a second byte of 0xF5,
  // whose inverted low nibble 0x0A becomes 0xA0.
  const Case cases[] = {
      {"slots 0, 1 and 3 hold drives", "VX771", "Slots=D0,D1,,D3\n", std::nullopt, 0x0B},
      {"raw bytes: bit 4 is slot 3, bit 3 nothing", "VX771", "CardDetect=0xFFE7\n", std::nullopt, 0x08},
      {"the second byte counts on the 8-slot board", "VX770", "CardDetect=0xF5FF\n", std::nullopt, 0xA0},
      {"an answer without \"QRV\" means every slot", "VX771", "", FaultAction::Garbage(), 0x0F},
      {"... eight on the 8-slot board", "VX770", "", FaultAction::Garbage(), 0xFF},
      {"a failed card detect means none", "VX771", "Slots=D0\n", FaultAction::Fail(platform::kErrorIoDevice), 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The slots argument stays empty because each case passes its slots or raw bytes through the
    // extra text, which has to bring its own newline.
    Build(SwitchSection("PEX8748") + BoardSection("B0", 20, c.model, "", c.extra) + DriveSection("D0", 0, 4) +
          DriveSection("D1", 1, 5) + DriveSection("D3", 3, 7));
    ASSERT_TRUE(DetectTesterBoards());
    Station().ClearEvents();
    // The fault goes in only after detection, whose model read has the same opcode and would
    // otherwise run into it.
    if (c.fault) Station().InjectFault(FaultMatch().OnDevice("B0").WithOpcode(0xF0), *c.fault);
    EXPECT_EQ(GetSwitchSlotStatus(0), c.mask);
    // Exactly one card detect is expected in the fault cases too, so a failed or unreadable answer
    // is not asked for again.
    EXPECT_EQ(CdbsTo(20, 0xF0), std::vector<Bytes>{Cdb(CardDetectCdb())});
    TearDown();
  }
}

// ---------------------------------------------------------------- one-slot power boards

class OneSlotPowerBoardTest : public test::TesterStationTest {
 protected:
  // Drive 30 is the power board with D0 in its slot. Drive 31 is a tester board that answers
  // INQUIRY but has to be rejected, which gives the probe a negative case.
  void SetUp() override {
    Build(DriveSection("D0", 0, 4) + R"(
[Power]
Type=UsbBoard
Drive=30
Vendor=QRV
Product=VXPWR771
Slots=D0
)" + BoardSection("Tester", 31, "VX771"));
  }
};

TEST_F(OneSlotPowerBoardTest, ProbeRecognisesOnlyThePowerBoardAndKeepsItsPath) {
  OneSlotPowerBoardRow row;
  // The rejected drive is probed first with the same row, so that "found" staying 0 is seen before
  // the successful probe sets it.
  EXPECT_FALSE(ProbeOneSlotPowerBoard(31, row));
  EXPECT_EQ(row.found, 0u);
  EXPECT_TRUE(ProbeOneSlotPowerBoard(30, row));
  EXPECT_EQ(row.found, 1u);
  EXPECT_EQ(row.path, "\\\\.\\PhysicalDrive30");
  EXPECT_EQ(CdbsTo(30), (std::vector<Bytes>{Bytes{0x12, 0, 0, 0, 0x24, 0}}));
  const auto inquiry = Events(SimRequest::ScsiPassThrough).back();
  // The buffer length matches the allocation length 0x24 in the CDB.
  EXPECT_EQ(inquiry.dataInLength, 36u);
  // A 5-s INQUIRY with a 24-byte sense area, to the board that is no power board as well.
  EXPECT_EQ(RequestParameters(Station().Events(), 30), std::vector<std::string>{"12 5 24"});
  EXPECT_EQ(RequestParameters(Station().Events(), 31), std::vector<std::string>{"12 5 24"});
}

TEST_F(OneSlotPowerBoardTest, ADriveThatCannotBeOpenedIsReportedOnTheDebugOutput) {
  // The capture has to exist before the probe runs to collect its message. Drive 7 is not in the
  // description, so opening it fails.
  platform::DebugCapture debug;
  OneSlotPowerBoardRow row;
  EXPECT_FALSE(ProbeOneSlotPowerBoard(7, row));
  EXPECT_EQ(debug.Text(), "[Vorlane] : PhysicalDrive7, Get handle fail\n");
  EXPECT_EQ(row.found, 0u);
}

TEST_F(OneSlotPowerBoardTest, PowerOffAndOnSwitchTheDriveInItsSlot) {
  OneSlotPowerBoardRow row;
  ASSERT_TRUE(ProbeOneSlotPowerBoard(30, row));
  // This drops the probe's INQUIRY, so the lists below hold just the two power commands, off first
  // and then on.
  Station().ClearEvents();
  DoPowerOffOneSlot771Tester(row);
  EXPECT_FALSE(Present("D0"));
  DoPowerOnOneSlot771Tester(row);
  EXPECT_TRUE(Present("D0"));
  EXPECT_EQ(CdbsTo(30), (std::vector<Bytes>{{0xC0, 0x52, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x08},
                                            {0xC0, 0x52, 1, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x08}}));
  EXPECT_EQ(RequestParameters(Station().Events(), 30), (std::vector<std::string>{"C0 30 24", "C0 30 24"}));
}

TEST_F(OneSlotPowerBoardTest, APathThatDoesNotOpenIsReportedOnlyWhenPoweringOn) {
  platform::DebugCapture debug;
  // The row is filled by hand, since no probe could succeed for drive 12, which the description
  // does not contain. The power functions open the path stored in the row.
  const OneSlotPowerBoardRow row{1, "\\\\.\\PhysicalDrive12"};
  DoPowerOffOneSlot771Tester(row);
  EXPECT_EQ(debug.Text(), "");
  DoPowerOnOneSlot771Tester(row);
  EXPECT_EQ(debug.Text(), "[Vorlane]<DoPowerOnOneSlot771Tester> : \\\\.\\PhysicalDrive12, Get handle fail\n");
  debug.Clear();
  // Text that is no device path at all ends in the same message as a drive that is absent, and no
  // request reaches the station in either case.
  DoPowerOnOneSlot771Tester({1, "not a device path"});
  EXPECT_EQ(debug.Text(), "[Vorlane]<DoPowerOnOneSlot771Tester> : not a device path, Get handle fail\n");
  EXPECT_TRUE(Events(SimRequest::ScsiPassThrough).empty());
}

}  // namespace
}  // namespace vorlane::device
