// The PCIe-switch driver against the simulated station: the service and control-code
// sequences of install, uninstall and reinstall, the switch table and the drives'
// locations, readiness, slot counts and card masks, pending requests, the shared device
// handle, and the device-install program's invocations. On the virtual clock.

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "device/enumeration/AspiLib.h"
#include "device/controller/NvmeController.h"
#include "device/tester/SwitchDriver.h"
#include "device/tester/TesterBoard.h"
#include "device/tester/TesterStation.h"
#include "drvinstall/EmbeddedPayloads.h"
#include "platform/ByteOrder.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "sim/station/SimFault.h"
#include "support/TempFolder.h"

namespace vorlane::device {
namespace {

namespace fs = std::filesystem;
using platform::Format;
using platform::IoStatus;
using sim::FaultAction;
using sim::FaultMatch;
using sim::SimRequest;
using test::BoardSection;
using test::DriveSection;
using test::SwitchSection;

// Three upper-case hex digits keep these strings comparable with what HostRequests builds, so
// Code(0x602) gives "control 602h".
std::string Code(std::uint32_t function) { return Format("control %03Xh", function); }

class SwitchDriverSimTest : public test::TesterStationTest {
 protected:
  // The tester hardware's requests in order: "service <call>", "open", "close",
  // "control <function>", "status", "run <words>".
  std::vector<std::string> HostRequests() const {
    // The log keeps the order in which the station saw the requests, and kinds without a case are
    // dropped, so a test can compare the whole list without naming unrelated traffic.
    std::vector<std::string> out;
    for (const sim::SimEvent& e : Station().Events()) {
      switch (e.request) {
        case SimRequest::DriverService: out.push_back("service " + e.note); break;
        case SimRequest::SwitchOpen: out.push_back("open"); break;
        case SimRequest::SwitchClose: out.push_back("close"); break;
        // The first four command bytes hold the little-endian control code, whose function number
        // sits in bits 2 to 13. For 0x0022181C the shift gives 0x88607 and the mask leaves 0x607.
        case SimRequest::SwitchControl: out.push_back(Code((platform::LoadLe32(e.command, 0) >> 2) & 0xFFF)); break;
        case SimRequest::SwitchStatus: out.push_back("status"); break;
        case SimRequest::ProgramRun: out.push_back("run " + e.note); break;
        default: break;
      }
    }
    return out;
  }
  std::vector<sim::SimEvent> ProgramRuns() const { return Events(SimRequest::ProgramRun); }
  std::string DriverFile() const { return (ProgramFolder() / "Plx8748Drv.sys").string(); }

  // A 4-slot board with two drives behind switch record 0, and a drive elsewhere.
  void BuildBoardStation() {
    // The empty name between the commas leaves the board's middle slot without a drive. "0:2"
    // places a drive on port 2 of switch record 0. "Other" has no such place, so a scan finds it
    // but the switch table does not.
    Build(SwitchSection("PEX8748") + BoardSection("B0", 20, "VX771", "D0,,D2") + DriveSection("D0", 0, 4, "0:0") +
          DriveSection("D2", 2, 6, "0:2") + DriveSection("Other", 5, 9));
  }
  // A twelve-slot switch in records 0 and 1.
  void BuildTwelveSlotStation() {
    // Record 0 has drives on ports 0 and 5 and record 1 one on port 2, so their port bitmaps are
    // 0b100001 and 0b100. Different masks let a test notice when the two records are mixed up.
    Build(SwitchSection("PEX8618", "PEX8618") + DriveSection("D0", 0, 4, "0:0") + DriveSection("D5", 1, 5, "0:5") +
          DriveSection("E2", 2, 6, "1:2"));
  }
};

// ---------------------------------------------------------------- install, uninstall, reinstall

TEST_F(SwitchDriverSimTest, InstallWritesTheDriverCreatesAndStartsTheServiceAndReadsTheTable) {
  BuildBoardStation();
  ASSERT_TRUE(DetectTesterBoards());
  // The whole list is compared, so order and repeats count. Stop and start-type query come before
  // the create even though no service exists yet, and the table read opens the device, sends 602h
  // before 604h and closes it again.
  EXPECT_EQ(HostRequests(), (std::vector<std::string>{
                                "service stop", "service query start type",
                                "service create demand " + DriverFile(), "service start", "open",
                                Code(0x602), Code(0x604), "close"}));
  const auto driver = payloads::SwitchDriverImage();
  // The driver file must equal the carried image byte for byte, so a short or altered write fails
  // here.
  EXPECT_EQ(vorlane::test::ReadFileBytes(DriverFile()), std::string(driver.begin(), driver.end()));
  const auto service = Hardware().Service("Plx8748Drv");
  ASSERT_TRUE(service);
  EXPECT_TRUE(service->running);
  EXPECT_EQ(service->startType, platform::ServiceStartType::Demand);
  EXPECT_EQ(ParseSwitchRecord(SwitchTable(), 0).pciId, kPex8748Id);
  // Detection must spend at least a second in waits. The clock is virtual, so the test itself does
  // not take that long.
  EXPECT_GE(clock_.SleptMs(), 1000u);
}

TEST_F(SwitchDriverSimTest, TheTableLocatesEachDriveAsItsControllerDoes) {
  BuildBoardStation();
  ASSERT_TRUE(DetectTesterBoards());
  const SwitchRecordFields record = ParseSwitchRecord(SwitchTable(), 0);
  // Bit n stands for port n: D0 on port 0 and D2 on port 2 give 1 + 4 = 0b101. The first bitmap
  // agrees because nothing has changed since the driver started.
  EXPECT_EQ(record.portBitmap, 0b101u);
  EXPECT_EQ(record.firstPortBitmap, 0b101u);
  AspiLib scan;
  scan.Enumerate(DeviceFlags::kProbeInbox, 15);
  // The scan also finds "Other", which is behind no switch, hence three devices against two bits
  // in the bitmap.
  ASSERT_EQ(scan.GetCount(), 3u);
  std::vector<std::uint32_t> located;
  // Each device gets a fresh controller, and the ids are kept in scan order, so the checks below
  // rely on D0 being found first and D2 second.
  for (std::uint32_t i = 0; i < scan.GetCount(); ++i) {
    VX5150QE controller;
    ASSERT_TRUE(controller.Attach(*scan.GetDevice(i))) << i;
    located.push_back(controller.GetLocationId());
  }
  EXPECT_EQ(located[0], record.locations[0]);  // D0 on port 0
  EXPECT_EQ(located[1], record.locations[2]);  // D2 on port 2
  // Without this, two equal ids would let the checks above pass even if the table confused the
  // ports.
  EXPECT_NE(located[0], located[1]);
  // A port without a drive reports location 0.
  EXPECT_EQ(record.locations[1], 0u);
}

TEST_F(SwitchDriverSimTest, UninstallStopsAndDeletesTheServiceRemovesTheFileAndForgetsTheBoards) {
  BuildBoardStation();
  ASSERT_TRUE(DetectTesterBoards());
  Station().ClearEvents();
  UninstallSwitchDriver();
  // The device is opened before the first stop and closed only after the delete. Both stops are
  // expected, so merging them in the driver code changes this list.
  EXPECT_EQ(HostRequests(), (std::vector<std::string>{"open", "service stop", "service stop",
                                                      "service query start type", "service delete", "close"}));
  EXPECT_FALSE(Hardware().Service("Plx8748Drv"));
  EXPECT_FALSE(fs::exists(DriverFile()));
  // Each of the three drive entries falls back to -1, so no later code can act on a drive number
  // from before the uninstall.
  EXPECT_EQ(BoardDrives(), (std::vector<int>{-1, -1, -1}));
  EXPECT_FALSE(IsSwitchDriverReady());
}

TEST_F(SwitchDriverSimTest, UninstallWithoutTheDriversDeviceLeavesTheServiceAlone) {
  BuildBoardStation();
  ASSERT_TRUE(DetectTesterBoards());
  ASSERT_TRUE(Hardware().StopService("Plx8748Drv"));  // the device is gone, the service stays
  // Puts known content at the driver's path, so the check at the end proves that uninstall removes
  // the file even when it leaves the service alone.
  vorlane::test::WriteFileBytes(DriverFile(), "old");
  Station().ClearEvents();
  UninstallSwitchDriver();
  // The open fails because the stopped service has taken its device along. With no handle there is
  // no close, and no service call follows.
  EXPECT_EQ(HostRequests(), std::vector<std::string>{"open"});
  EXPECT_TRUE(Hardware().Service("Plx8748Drv"));
  EXPECT_FALSE(fs::exists(DriverFile()));
}

// A service whose stop is refused is never deleted: a driver that still runs keeps its
// device, and the delete would only mark the service for a deletion that never comes.
TEST_F(SwitchDriverSimTest, UninstallDeletesTheServiceOnlyAfterItsStopWasAccepted) {
  BuildBoardStation();
  ASSERT_TRUE(DetectTesterBoards());
  Station().ClearEvents();
  // The first service request uninstall makes is the stop, so that is the one refused. The open
  // before it is another kind of request and still works.
  Station().InjectFault(FaultMatch().OnRequest(SimRequest::DriverService), FaultAction::Fail(platform::kErrorAccessDenied));
  UninstallSwitchDriver();
  // The refusal ends the service calls at once, with no second stop, query or delete, but the
  // handle that was opened is still closed.
  EXPECT_EQ(HostRequests(), (std::vector<std::string>{"open", "service stop", "close"}));
  const auto service = Hardware().Service("Plx8748Drv");
  ASSERT_TRUE(service);
  EXPECT_TRUE(service->running);
  EXPECT_FALSE(service->markedForDelete);
}

TEST_F(SwitchDriverSimTest, ReinstallRemovesTheServiceAndInstallsItAgain) {
  BuildBoardStation();
  ASSERT_TRUE(DetectTesterBoards());
  Station().ClearEvents();
  // Detection has already slept on this clock, so the reinstall's own waits are measured as a
  // difference from here.
  const std::uint64_t slept = clock_.SleptMs();
  EXPECT_TRUE(ReinstallSwitchDriver());
  // The first six requests are those of an uninstall and the last eight those of a fresh install,
  // which again begins with its own stop and query although the service is already deleted.
  EXPECT_EQ(HostRequests(),
            (std::vector<std::string>{"open", "service stop", "service stop", "service query start type",
                                      "service delete", "close", "service stop", "service query start type",
                                      "service create demand " + DriverFile(), "service start", "open", Code(0x602),
                                      Code(0x604), "close"}));
  EXPECT_GE(clock_.SleptMs() - slept, 1250u);
  EXPECT_TRUE(IsSwitchDriverReady());
}

TEST_F(SwitchDriverSimTest, AFailedReinstallForgetsTheBoards) {
  BuildBoardStation();
  ASSERT_TRUE(DetectTesterBoards());
  // Function 604h reads the table, the last control request of an install. The service is
  // therefore created and started again before the reinstall fails, and the boards must be
  // forgotten all the same.
  Station().InjectFault(FaultMatch().OnRequest(SimRequest::SwitchControl).WithControlCode(SwitchControlCode(0x604)),
                        FaultAction::Fail(platform::kErrorGenFailure));
  EXPECT_FALSE(ReinstallSwitchDriver());
  EXPECT_EQ(BoardDrives(), (std::vector<int>{-1, -1, -1}));
}

TEST_F(SwitchDriverSimTest, AServiceLeftFromAnEarlierRunIsReplaced) {
  BuildBoardStation();
  // The old service points at another path, so the check of its binary below shows that it was
  // replaced and not merely started as it stood.
  ASSERT_TRUE(Hardware().CreateService("Plx8748Drv", "/old/Plx8748Drv.sys", platform::ServiceStartType::Demand));
  EXPECT_TRUE(DetectTesterBoards());
  const auto service = Hardware().Service("Plx8748Drv");
  ASSERT_TRUE(service);
  EXPECT_EQ(service->binary, DriverFile());
}

// ---------------------------------------------------------------- readiness, slot counts, card masks

TEST_F(SwitchDriverSimTest, ReadinessNeedsASwitchABoardForAPex8748AloneAndTheDevice) {
  struct Case {
    const char* what;
    std::string records;
    bool board;
    bool stopDriver;
    bool ready;
  };
  // A board is required only when the switches found are PEX8748 alone. The fifth case has a
  // PEX8748 next to a PEX8618 and no board, and still counts as ready.
  const Case cases[] = {
      {"no switch", SwitchSection("none"), true, false, false},
      {"a PEX8618 needs no board", SwitchSection("PEX8618"), false, false, true},
      {"a PEX8748 needs a board", SwitchSection("PEX8748"), false, false, false},
      {"a PEX8748 with a board", SwitchSection("PEX8748"), true, false, true},
      {"PEX8748 and PEX8618 together are neither", SwitchSection("PEX8748", "PEX8618"), false, false, true},
      {"the driver's device must open", SwitchSection("PEX8748"), true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.records + (c.board ? BoardSection("B0", 20, "VX771") : ""));
    // The result is ignored on purpose, because detection returns false for the cases without a
    // board even when the driver was installed.
    DetectTesterBoards();
    // Stopping after detection leaves the switch table and the board in memory, so the missing
    // device is the only thing that can make this case fail.
    if (c.stopDriver) {
      ASSERT_TRUE(Hardware().StopService("Plx8748Drv"));
    }
    Station().ClearEvents();
    EXPECT_EQ(IsSwitchDriverReady(), c.ready);
    // Each case builds its own station, so the old one is taken down here. The framework calls
    // TearDown once more after the body, so it must stand being called twice in a row.
    TearDown();
  }
}

TEST_F(SwitchDriverSimTest, SlotCountsComeFromTheBoardOfAPex8748RecordOrTwelveForAPex8618) {
  struct Case {
    std::string station;
    std::vector<std::uint32_t> counts;  // records 0, 1, 2, 3
  };
  // With one four-slot board, records 0 and 2 count 4 slots each and record 1 counts 0; a second
  // board gives record 1 its 4. A VX770 counts 8 slots, and a PEX8618 counts 12 without asking for
  // a board.
  const Case cases[] = {
      {SwitchSection("PEX8748", "PEX8748", "PEX8748") + BoardSection("B0", 20, "VX771"), {4, 0, 4, 0}},
      {SwitchSection("PEX8748", "PEX8748") + BoardSection("B0", 20, "VX771") + BoardSection("B1", 21, "VX771"),
       {4, 4, 0, 0}},
      {SwitchSection("PEX8618", "none", "PEX8748") + BoardSection("B0", 20, "VX770"), {12, 0, 8, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.station);
    Build(c.station);
    DetectTesterBoards();
    for (std::size_t n = 0; n < c.counts.size(); ++n) EXPECT_EQ(GetSwitchSlotCount(n), c.counts[n]) << n;
    TearDown();
  }
}

TEST_F(SwitchDriverSimTest, ATwelveSlotSwitchReportsItsCardsThroughFunction607h) {
  BuildTwelveSlotStation();
  EXPECT_FALSE(DetectTesterBoards());  // no tester board, but the driver is in
  ASSERT_TRUE(IsSwitchDriverReady());
  // D5 without power keeps its bit, while the dropped E2 loses its own. The mask tells which slots
  // hold a card, not which cards answer.
  Station().SetPortPower("D5", false);  // without power it is still in its slot
  Station().DropDevice("E2");
  Station().ClearEvents();
  // Ports 0 and 5 give bits 0 and 5. Record 1 held only E2, so its mask becomes 0.
  EXPECT_EQ(GetSwitchSlotStatus(0), 0b100001u);
  EXPECT_EQ(GetSwitchSlotStatus(1), 0u);
  // Each call asks the driver anew. Nothing is kept from the first answer, although one answer
  // carries the masks of both records.
  EXPECT_EQ(SwitchCodes(), (std::vector<std::uint32_t>{0x0022181C, 0x0022181C}));
  Station().ClearEvents();
  EXPECT_EQ(GetSwitchSlotStatus(2), 0u);  // the answer holds two masks only
  // Seven bytes cannot take two four-byte masks, so the read is refused before anything is sent,
  // as the empty code list shows.
  std::array<std::uint8_t, 7> small{};
  EXPECT_FALSE(SwitchReadSlotStatus(small));
  EXPECT_TRUE(SwitchCodes().empty());
}

// ---------------------------------------------------------------- switch power and the table's bitmaps

TEST_F(SwitchDriverSimTest, SwitchPowerStepsMakeTheDrivesVanishAndReturn) {
  BuildTwelveSlotStation();
  DetectTesterBoards();
  std::array<std::uint8_t, 2048> table{};

  EXPECT_TRUE(SwitchPowerOffStep());
  for (const char* d : {"D0", "D5", "E2"}) EXPECT_FALSE(Present(d)) << d;
  ASSERT_TRUE(SwitchReadTable(table));
  EXPECT_EQ(ParseSwitchRecord(table, 0).portBitmap, 0u);
  // The current bitmap follows the power while the first bitmap keeps what was seen earlier, so
  // comparing the two reveals drives that went missing.
  EXPECT_EQ(ParseSwitchRecord(table, 0).firstPortBitmap, 0b100001u);  // differs: a full power cycle is due

  EXPECT_TRUE(SwitchPowerOnStep());
  for (const char* d : {"D0", "D5", "E2"}) EXPECT_TRUE(Present(d)) << d;
  ASSERT_TRUE(SwitchReadTable(table));
  EXPECT_EQ(ParseSwitchRecord(table, 0).portBitmap, 0b100001u);
  // E2 sits on port 2 of record 1, so bit 2 is set there and not in record 0.
  EXPECT_EQ(ParseSwitchRecord(table, 1).portBitmap, 0b100u);

  // Losing one drive's power is enough to part the bitmaps: the current one loses bit 5 and the
  // first one keeps it.
  Station().SetPortPower("D5", false);
  ASSERT_TRUE(SwitchReadTable(table));
  EXPECT_NE(ParseSwitchRecord(table, 0).portBitmap, ParseSwitchRecord(table, 0).firstPortBitmap);
  ASSERT_TRUE(SwitchUpdatePci());
  ASSERT_TRUE(SwitchReadTable(table));
  // The update brings the two bitmaps together although D5 is still without power, so a difference
  // seen earlier is gone once SwitchUpdatePci has run.
  EXPECT_EQ(ParseSwitchRecord(table, 0).portBitmap, ParseSwitchRecord(table, 0).firstPortBitmap);
}

TEST_F(SwitchDriverSimTest, EveryWrapperSendsItsOwnFunctionWithoutData) {
  BuildTwelveSlotStation();
  DetectTesterBoards();
  Station().ClearEvents();
  std::array<std::uint8_t, 4096> table{};
  EXPECT_TRUE(SwitchUpdatePci());
  EXPECT_TRUE(SwitchQueryInfo());
  EXPECT_TRUE(SwitchRestorePci());
  EXPECT_TRUE(SwitchPowerOffStep());
  EXPECT_TRUE(SwitchPowerOnStep());
  EXPECT_TRUE(SwitchReadTable(table));
  // Six calls give seven codes, because the table read sends 602h (0x00221808) before its own 604h
  // (0x00221810). Power off is 606h and power on 605h, so the codes do not rise in call order.
  EXPECT_EQ(SwitchCodes(), (std::vector<std::uint32_t>{0x00221804, 0x00221808, 0x0022180C, 0x00221818, 0x00221814,
                                                       0x00221808, 0x00221810}));
  for (const sim::SimEvent& e : Events(SimRequest::SwitchControl)) EXPECT_EQ(e.dataOutLength, 0u);
}

TEST_F(SwitchDriverSimTest, AFailedQueryMeansNoTableRead) {
  BuildTwelveSlotStation();
  DetectTesterBoards();
  Station().ClearEvents();
  // Only 602h is made to fail. A table read that went on regardless would still get its 604h
  // answered and return true.
  Station().InjectFault(FaultMatch().OnRequest(SimRequest::SwitchControl).WithControlCode(SwitchControlCode(0x602)),
                        FaultAction::Fail(platform::kErrorGenFailure));
  std::array<std::uint8_t, 2048> table{};
  EXPECT_FALSE(SwitchReadTable(table));
  EXPECT_EQ(SwitchCodes(), std::vector<std::uint32_t>{0x00221808});
}

// ---------------------------------------------------------------- pending requests and the shared handle

TEST_F(SwitchDriverSimTest, APendingRequestSucceedsOnlyWhenItsFinalStatusSaysSo) {
  struct Case {
    const char* what;
    // The number of looks at the request that still find it pending; final is the status it ends
    // with after them.
    std::uint32_t polls;
    IoStatus final;
    bool result;
  };
  const Case cases[] = {
      {"pending, then done", 3, IoStatus::Success(), true},
      {"done at the first look", 0, IoStatus::Success(), true},
      {"pending, then failed", 3, IoStatus::Failure(platform::kErrorGenFailure), false},
      {"failed at the first look", 0, IoStatus::Failure(platform::kErrorIoDevice), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuildTwelveSlotStation();
    DetectTesterBoards();
    Station().ClearEvents();
    Hardware().LeaveNextSwitchRequestPending(c.polls, c.final);
    const std::uint64_t before = clock_.SleptMs();
    std::array<std::uint8_t, kSwitchTableSize> table{};
    // The raw call is used because SwitchReadTable would send 602h first, and that request would
    // then be the one left pending.
    EXPECT_EQ(SwitchDriverIoctl(SwitchControlCode(0x604), {}, table), c.result);
    // Every look that finds the request pending must cost at least one millisecond, so three polls
    // need 3 ms or more. With no polls the bound is 0 and holds by itself.
    EXPECT_GE(clock_.SleptMs() - before, c.polls);
    // The table starts zeroed, so an id of 0 after a failure shows that no answer was copied into
    // the caller's buffer.
    EXPECT_EQ(ParseSwitchRecord(table, 0).pciId, c.result ? kPex8618Id : 0u);
    const auto status = Events(SimRequest::SwitchStatus);
    // However many polls were needed, one status event is logged, and it carries the final
    // outcome.
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].status.ok, c.result);
    TearDown();
  }
}

TEST_F(SwitchDriverSimTest, AReadinessCheckDuringAPendingRequestLeavesTheHandleOpen) {
  BuildTwelveSlotStation();
  DetectTesterBoards();
  Station().ClearEvents();
  Hardware().LeaveNextSwitchRequestPending(5, IoStatus::Success());
  bool readyMeanwhile = false;
  // A zero timer fires only when Qt events are processed. The check therefore runs inside
  // SwitchUpdatePci, while that waits for its pending request, and needs the wait to keep handling
  // events.
  QTimer::singleShot(0, [&] { readyMeanwhile = IsSwitchDriverReady(); });
  EXPECT_TRUE(SwitchUpdatePci());
  EXPECT_TRUE(readyMeanwhile);
  // One open and one close for two users: the nested check shares the handle already open and must
  // not close it, or the outer request would lose it before its status is read.
  EXPECT_EQ(HostRequests(), (std::vector<std::string>{"open", Code(0x601), "status", "close"}));
}

TEST_F(SwitchDriverSimTest, WorkersCheckReadinessWhileTheWindowThreadSendsRequests) {
  BuildTwelveSlotStation();
  DetectTesterBoards();
  Station().ClearEvents();
  // Written by four threads, hence atomic. It is only ever set to false, so the order of the
  // writes does not matter.
  std::atomic<bool> allReady{true};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (!IsSwitchDriverReady()) allReady = false;
    });
  bool allSent = true;
  // The query stands left of the && so that all 50 are sent; the other way round, the first
  // failure would stop the rest.
  for (int i = 0; i < 50; ++i) allSent = SwitchQueryInfo() && allSent;
  for (std::thread& t : workers) t.join();
  EXPECT_TRUE(allReady);
  EXPECT_TRUE(allSent);
  // A handle closed by a worker in the middle of a request would show up here as a failed control
  // request.
  for (const sim::SimEvent& e : Events(SimRequest::SwitchControl)) EXPECT_TRUE(e.status.ok) << e.ToString();
}

// ---------------------------------------------------------------- the device-install program

class DrvInstallTest : public SwitchDriverSimTest {
 protected:
  void SetUp() override {
    BuildTwelveSlotStation();
    DetectTesterBoards();
    Station().ClearEvents();
    // The current directory is somewhere else: nothing may land there.
    previous_ = fs::current_path();
    // The current directory belongs to the whole process, so a path that is relative by mistake
    // would drop its file into this empty folder, where the tests can see it.
    fs::current_path(elsewhere_.Path());
  }
  void TearDown() override {
    // Done first, so that the process has left the temporary folder before it is removed together
    // with the fixture, and later tests start where they expect to.
    fs::current_path(previous_);
    SwitchDriverSimTest::TearDown();
  }
  std::string Program() const { return (ProgramFolder() / "DrvInstall.exe").string(); }

  vorlane::test::TempFolder elsewhere_;
  fs::path previous_;
};

TEST_F(DrvInstallTest, EachCommandWordRunsTheProgramFromTheProgramFolderByItsAbsolutePath) {
  struct Case {
    const char* what;
    void (*run)();
    std::string note;
    std::uint64_t deleteWaitMs;
  };
  // Restart is waited for, so its file can be deleted at once. Of the slot counts tried, 12
  // selects id 10B58618, which both switch records of this station carry, while 8 and 0 select
  // 10B58748, which none does.
  const Case cases[] = {
      {"restart", [] { RunDrvInstallRestart(); }, "restart -> exit 0, waited", 0},
      {"rescan", [] { RunDrvInstallRescan(); }, "rescan -> exit 0", 500},
      {"chgproperty, twelve slots", [] { RunDrvInstallChangeProperty(12); },
       "chgproperty 10B58618 (2 switch records) -> exit 0", 500},
      {"chgproperty, a board's slots", [] { RunDrvInstallChangeProperty(8); },
       "chgproperty 10B58748 (0 switch records) -> exit 0", 500},
      {"chgproperty, no switch", [] { RunDrvInstallChangeProperty(0); },
       "chgproperty 10B58748 (0 switch records) -> exit 0", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Station().ClearEvents();
    const std::uint64_t before = clock_.SleptMs();
    c.run();
    const auto runs = ProgramRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].path, Program());
    EXPECT_TRUE(fs::path(runs[0].path).is_absolute());
    EXPECT_EQ(runs[0].note, c.note);
    // A wait of 500 ms advances the virtual clock by 501, so the comparison can be exact; the
    // restart must not advance it at all.
    EXPECT_EQ(clock_.SleptMs() - before, c.deleteWaitMs == 0 ? 0 : c.deleteWaitMs + 1);
    EXPECT_FALSE(fs::exists(Program()));
    EXPECT_TRUE(fs::is_empty(elsewhere_.Path()));
  }
}

// A program that does not run waited for may still be in use when the station deletes
// it; the station tries five times, 500 ms apart, and stops as soon as it is gone. Here
// the program comes back during each wait as often as a case says.
TEST_F(DrvInstallTest, TheProgramIsDeletedInUpToFiveTriesHalfASecondApart) {
  struct Case {
    const char* what;
    int comebacks;
    std::uint64_t waits;
    bool leftOnDisk;
  };
  // Each try deletes the file, waits and then looks whether it is still gone. Two comebacks
  // therefore cost three waits, 3 * 501 = 1503 ms, and endless ones stop after five, at 2505 ms,
  // with the file left.
  const Case cases[] = {
      {"gone at the first try", 0, 1, false},
      {"back twice", 2, 3, false},
      {"back after every try", 100, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int comebacks = 0;
    QTimer putBack;
    // With interval 0 the timer fires on every pass of the event loop, so it gets its turn during
    // the station's waits, provided these process events.
    putBack.setInterval(0);
    QObject::connect(&putBack, &QTimer::timeout, [&] {
      // The file is put back only when it is missing, so the counter rises once per deletion and
      // not once per timer tick.
      if (comebacks < c.comebacks && !fs::exists(Program())) {
        vorlane::test::WriteFileBytes(Program(), "still in use");
        ++comebacks;
      }
    });
    putBack.start();
    const std::uint64_t before = clock_.SleptMs();
    RunDrvInstallRescan();
    putBack.stop();
    EXPECT_EQ(clock_.SleptMs() - before, c.waits * 501);
    EXPECT_EQ(comebacks, std::min<int>(c.comebacks, 5));
    EXPECT_EQ(fs::exists(Program()), c.leftOnDisk);
    // The last case leaves the file behind, and removing a file that is already gone does no harm
    // in the others.
    fs::remove(Program());
  }
}

TEST_F(DrvInstallTest, RescanAsksTheSystemToEnumerateItsDevicesAgain) {
  RunDrvInstallRescan();
  EXPECT_EQ(Events(SimRequest::RescanDeviceTree).size(), 1u);
}

TEST_F(DrvInstallTest, AProgramThatCannotBeWrittenIsNotStartedAndNoOlderCopyRuns) {
  // Something of that name that cannot be replaced stands where the program goes.
  vorlane::test::WriteFileBytes(ProgramFolder() / "DrvInstall.exe" / "older", "an older copy");
  // All three commands are tried, since each must give up by itself when the program cannot be put
  // in place.
  RunDrvInstallRestart();
  RunDrvInstallRescan();
  RunDrvInstallChangeProperty(12);
  EXPECT_TRUE(ProgramRuns().empty());
  EXPECT_TRUE(fs::exists(ProgramFolder() / "DrvInstall.exe" / "older"));
}

// What stands at the program's name when the program is started: the launcher looks
// before it hands the start on to the station's own.
class LookingLauncher final : public platform::ProcessLauncher {
 public:
  struct Look {
    fs::file_type type = fs::file_type::none;
    fs::perms perms = fs::perms::none;
    bool isImage = false;
  };
  // SetProcessLauncher hands back the launcher it replaces. It is kept for passing runs on and for
  // putting back on destruction, so objects of this class must be destroyed in reverse order of
  // creation.
  LookingLauncher() : next_(platform::SetProcessLauncher(this)) {}
  ~LookingLauncher() override { platform::SetProcessLauncher(next_); }
  platform::ProcessResult Run(const fs::path& program, const std::vector<std::string>& args,
                              std::optional<std::uint32_t> waitMs) override {
    // symlink_status does not follow links, so a link still standing at the name would be reported
    // as a link and not as the file it points to.
    const fs::file_status status = fs::symlink_status(program);
    const auto image = payloads::DrvInstallImage();
    // The look is taken before the run is passed on, because the station deletes the program
    // afterwards and nothing would be left to inspect.
    looks.push_back({status.type(), status.permissions() & fs::perms::all,
                     vorlane::test::ReadFileBytes(program) == std::string(image.begin(), image.end())});
    return next_->Run(program, args, waitMs);
  }
  std::vector<Look> looks;

 private:
  // Borrowed, not owned; it must outlive this object.
  platform::ProcessLauncher* next_;
};

// A link planted at the program's name, to a file outside the program folder or to a
// name that does not exist yet: the program replaces the link, the link's target is
// neither written nor made, and the program that runs is the station's own, runnable
// by its owner only.
TEST_F(DrvInstallTest, ALinkPlantedAtTheProgramsNameIsReplacedNeverWrittenThrough) {
  vorlane::test::TempFolder outside;
  const fs::path victim = outside.Path() / "victim";
  const fs::path absent = outside.Path() / "absent";
  vorlane::test::WriteFileBytes(victim, "keep me");
  // Narrower than the owner_all the program gets, so a permission change that went through the
  // link to the victim would be noticed below.
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* what;
    fs::path target;
    void (*run)();
    const char* note;
  };
  const Case cases[] = {
      {"restart, link to a file", victim, [] { RunDrvInstallRestart(); }, "restart -> exit 0, waited"},
      {"rescan, link to a file", victim, [] { RunDrvInstallRescan(); }, "rescan -> exit 0"},
      {"chgproperty, link to nothing", absent, [] { RunDrvInstallChangeProperty(12); },
       "chgproperty 10B58618 (2 switch records) -> exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Station().ClearEvents();
    // Creating the link fails if the name is taken, so each round relies on the one before having
    // deleted its program.
    fs::create_symlink(c.target, Program());
    // A new launcher per round starts with an empty list of looks and gives the station's launcher
    // back at the end of the round.
    LookingLauncher launcher;
    c.run();
    const auto runs = ProgramRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].note, c.note);
    ASSERT_EQ(launcher.looks.size(), 1u);
    EXPECT_EQ(launcher.looks[0].type, fs::file_type::regular) << "the link itself was replaced";
    EXPECT_EQ(launcher.looks[0].perms, fs::perms::owner_all);
    EXPECT_TRUE(launcher.looks[0].isImage);
    EXPECT_EQ(vorlane::test::ReadFileBytes(victim), "keep me");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(absent));
    // Asking by symlink_status also catches a link whose target is missing, which a plain exists
    // on the path would report as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Program())));
    // Only the program ever stood in the folder beside the station's files: no leftover.
    for (const auto& entry : fs::directory_iterator(ProgramFolder()))
      EXPECT_EQ(entry.path().filename().string().find("DrvInstall"), std::string::npos) << entry.path();
  }
}

TEST_F(DrvInstallTest, AProgramFolderThatDoesNotExistStartsNothing) {
  // This folder is never created, so the program cannot be written, and the rescan must stop
  // before it reaches the launcher.
  platform::SetProgramFolder(ProgramFolder() / "missing");
  RunDrvInstallRescan();
  platform::SetProgramFolder(ProgramFolder());
  EXPECT_TRUE(ProgramRuns().empty());
}

// ---------------------------------------------------------------- the carried files themselves

TEST(EmbeddedFile, ReplacesAnExistingFileWholeAndRefusesWhatCannotBeReplaced) {
  vorlane::test::TempFolder folder;
  const fs::path file = folder / "payload.bin";
  // The old content is longer than the new, 3000 bytes against 2049, so overwriting in place
  // without cutting the file would leave a tail that the comparison finds.
  vorlane::test::WriteFileBytes(file, std::string(3000, 'x'));
  std::vector<std::uint8_t> data(2049);
  // The cast keeps the low byte: i = 36 gives 252 and i = 37 gives 259, stored as 3. The bytes
  // vary, so lost or shifted pieces change the content.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(WriteEmbeddedFile(file, data));
  EXPECT_EQ(vorlane::test::ReadFileBytes(file), std::string(data.begin(), data.end()));
  // A folder with something in it cannot be replaced by a file. The second refusal shows that
  // missing parent folders are not created.
  vorlane::test::WriteFileBytes(folder / "dir" / "inside", "x");
  EXPECT_FALSE(WriteEmbeddedFile(folder / "dir", data));
  EXPECT_FALSE(WriteEmbeddedFile(folder / "no such folder" / "payload.bin", data));
}

TEST(DrvInstallProgram, TheCarriedProgramRunsOnLinuxAndKnowsItsCommandWords) {
  vorlane::test::TempFolder folder;
  const fs::path program = folder / "DrvInstall.exe";
  ASSERT_TRUE(WriteEmbeddedFile(program, payloads::DrvInstallImage()));
  // The file needs the execute permission before the system will start it, and here the test sets
  // that itself.
  fs::permissions(program, fs::perms::owner_all);
  // The real launcher starts a real process, so this tests the carried program itself and not the
  // station's imitation of it.
  platform::PosixProcessLauncher launcher;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // "rescan" would ask this machine's PCI bus to rescan: it is left to the station.
  const Case cases[] = {
      {{"restart"}, 0},
      {{"chgproperty", "10B58748"}, 0},
      {{"chgproperty", "10B5874"}, 2},
      {{"chgproperty"}, 2},
      {{"Restart"}, 2},
      {{}, 2},
  };
  for (const Case& c : cases) {
    const platform::ProcessResult result = launcher.Run(program, c.args, 20000);
    ASSERT_TRUE(result.started) << result.error;
    // The exit code means something only once the program has ended, so a run that outlasts the
    // 20-second wait stops the test here.
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, c.exitCode) << (c.args.empty() ? "" : c.args[0]);
  }
}

}  // namespace
}  // namespace vorlane::device
