// The PCIe tester's power sequences on a simulated tester station: a 4-slot board with
// two drives on the maker's driver behind switch record 0, on the virtual clock. Each
// sequence's commands and waits are read from the station's event log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/power/PowerStation.h"
#include "app/power/PowerTexts.h"
#include "app/power/StationPower.h"
#include "device/tester/SwitchDriver.h"
#include "device/tester/TesterBoard.h"
#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "sim/station/SimFault.h"

namespace vorlane::app {
namespace {

using ::testing::ElementsAre;
using sim::FaultAction;
using sim::FaultMatch;
using sim::SimRequest;
using test::BoardSection;
using test::PcieDriveSection;
using test::StationSection;

namespace pt = power_text;

class PcieTesterPowerTest : public test::PowerStationTest {
 protected:
  // The drives on the maker's driver, or on the system's inbox driver (the full methods).
  void BuildTester(std::uint32_t presenceDelayMs = 3000, bool inbox = false) {
    Build(StationSection(presenceDelayMs) + "\n[PcieSwitch]\nRecord0=PEX8748\n" + BoardSection("B0", 20, "D0,D1") +
          PcieDriveSection("D0", 0, 4, 0, inbox) + PcieDriveSection("D1", 1, 5, 1, inbox));
    if (inbox) Settings().UseInboxDriver = 1;
    ASSERT_TRUE(device::DetectTesterBoards());
    ASSERT_EQ(View().ScanAndMapSlots(), 2);
    MakePower();
    StartRecording();
  }
};

// DelayMs(n) waits until more than n ms have passed: n + 1 on the virtual clock.

TEST_F(PcieTesterPowerTest, PowerOffSequenceSwitchesTheSwitchThenTheBoardsWithHalfSecondWaits) {
  BuildTester();
  EXPECT_TRUE(Power().TesterPowerOffSequence().Ok());
  EXPECT_THAT(Commands(), ElementsAre("606h @0", "board F0 40 05 00 @501"));
  EXPECT_EQ(clock_.NowMs() - start_, 1002u);
  EXPECT_FALSE(Present("D0"));
  EXPECT_FALSE(Present("D1"));
}

TEST_F(PcieTesterPowerTest, PowerOffSequenceRetriesEachStepUpToFourTimesAndReportsTheStepThatNeverTook) {
  struct Case {
    const char* name;
    FaultMatch match;
    std::uint32_t failures;
    std::vector<std::string> commands;
    std::string_view failure;
  };
  const std::vector<Case> cases = {
      {"switch once", FaultMatch().OnRequest(SimRequest::SwitchControl), 1,
       {"606h @0", "606h @0", "board F0 40 05 00 @501"}, ""},
      {"switch never", FaultMatch().OnRequest(SimRequest::SwitchControl), 4,
       {"606h @0", "606h @0", "606h @0", "606h @0", "board F0 40 05 00 @501"}, power_failure::kSwitchPowerOff},
      {"board never", FaultMatch().OnDevice("B0").WithOpcode(0xF0), 4,
       {"606h @0", "board F0 40 05 00 @501", "board F0 40 05 00 @501", "board F0 40 05 00 @501",
        "board F0 40 05 00 @501"},
       power_failure::kBoardsPowerOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildTester();
    FaultMatch match = c.match;
    Station().InjectFault(match.Times(c.failures), FaultAction::Fail(platform::kErrorIoDevice));
    const PowerStepResult result = Power().TesterPowerOffSequence();
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(Commands(), c.commands);
    TearDown();
  }
}

TEST_F(PcieTesterPowerTest, WithoutAReadySwitchDriverNothingIsSwitchedAndThePowerOffReportsIt) {
  BuildTester();
  device::UninstallSwitchDriver();
  Station().ClearEvents();
  EXPECT_EQ(Power().TesterPowerOffSequence().failure, power_failure::kSwitchNotReady);
  EXPECT_TRUE(Commands().empty());

  EXPECT_FALSE(Power().Win7Method_TesterPowerOff());
  EXPECT_EQ(View().status, pt::kPowerOffFailed);
  EXPECT_TRUE(View().Lines("status power off complete").empty());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");
  EXPECT_EQ(Messages()[0].text, "Tester power off fail: the PCIe-switch driver is not ready");
  EXPECT_TRUE(View().enabled["BTN_PowerOn"]);
  EXPECT_TRUE(View().enabled["BTN_PowerOff"]) << "the operator may try again";
  EXPECT_TRUE(Present("D0"));
}

TEST_F(PcieTesterPowerTest, MakersDriverPowerOffStopsTheDriverSwitchesOffAndClearsThePanels) {
  BuildTester();
  EXPECT_TRUE(Power().Win7Method_TesterPowerOff());
  EXPECT_THAT(Commands(), ElementsAre("driver E0001C10 D0 @0", "driver E0001C10 D1 @0", "606h @0",
                                      "board F0 40 05 00 @501"));
  EXPECT_EQ(View().log,
            (std::vector<std::string>{"disable BTN_PowerOff", "disable Button_PowerOffRDTPage",
                                      "disable BTN_MultiDeviceStart", "lock main", "status wait Tester power off",
                                      "lock ports", "clear panels", "unlock main", "status power off complete!!",
                                      "enable BTN_PowerOn", "enable Button_PowerOnRDTPage", "clear timer"}));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(View().ScanDevices(), 0) << "the drives have left the scan";
}

TEST_F(PcieTesterPowerTest, SimplePowerOnBringsTheDrivesBackAfterTheirPresenceDelay) {
  // The drives are seen 100 ms after the switch's power-on step, before the driver restore
  // (a longer delay: DrivesAreNotSeenBeforeThePresenceDelayHasPassed).
  BuildTester(100);
  ASSERT_TRUE(Power().Win7Method_TesterPowerOff());
  ASSERT_EQ(View().ScanDevices(), 0);
  StartRecording();

  EXPECT_TRUE(Power().Win7Method_SimpleTesterPowerOn());
  // Lamps and boards on, 500, switch on, 100, the card check and the link check (602h,
  // 604h), then the driver restore: 603h, the resume, 500, 601h; the rescan waits 500
  // more. (The resume reaches no drive: the objects' handles died with the power; the
  // scan's probe resumes each drive it finds.)
  std::vector<std::string> hardware;
  for (const std::string& c : Commands())
    if (c.rfind("driver", 0) != 0) hardware.push_back(c);
  EXPECT_THAT(hardware, ElementsAre("board F0 43 06 01 @0", "board F0 40 05 01 @0", "605h @501",
                                    "board F0 42 00 00 @602", "602h @602", "604h @602", "603h @602", "601h @1103"));
  EXPECT_EQ(View().ScannedSerials(), (std::vector<std::string>{"SN-D0", "SN-D1"}));
  EXPECT_EQ(View().Lines("status"),
            (std::vector<std::string>{"status Wait tester power on", "status Driver restore",
                                      "status Rescan target device", "status "}));
  EXPECT_TRUE(View().enabled["BTN_PowerOff"]);
  EXPECT_TRUE(View().enabled["BTN_MultiDeviceStart"]);
  EXPECT_FALSE(View().visible["BTN_FixPort"]);
}

TEST_F(PcieTesterPowerTest, DrivesAreNotSeenBeforeThePresenceDelayHasPassed) {
  BuildTester(5000);
  ASSERT_TRUE(Power().TesterPowerOffSequence().Ok());
  const PowerOnResult on = Power().TesterPowerOnSequence();
  EXPECT_TRUE(on.Ok());
  EXPECT_EQ(on.up, 2u) << "the switch sees both links at once";
  EXPECT_EQ(View().ScanDevices(), 0) << "the system does not see the drives yet";
  clock_.Advance(5000);
  EXPECT_EQ(View().ScanDevices(), 2);
}

TEST_F(PcieTesterPowerTest, PowerOnWithoutAnyCardReturnsAtOnceAfterTheCommands) {
  BuildTester();
  // No card: the board's card-detect bytes say every slot is empty.
  Station().InjectFault(FaultMatch().OnDevice("B0").WithOpcode(0xF0).After(1).Always(),
                        FaultAction::Fail(platform::kErrorIoDevice));
  const PowerOnResult on = Power().TesterPowerOnSequence();
  EXPECT_EQ(on.up, 0u);
  EXPECT_EQ(on.failure, "") << "the board's power pin was taken before the fault";
  EXPECT_THAT(Commands(), ElementsAre("board F0 40 05 01 @0", "605h @501", "board F0 42 00 00 @602"));
}

TEST_F(PcieTesterPowerTest, ASwitchThatNeverTakesThePowerOnIsReportedInPlaceOfTheEmptyStatus) {
  BuildTester(1000);
  ASSERT_TRUE(Power().Win7Method_TesterPowerOff());
  // Every try of the power-on step fails; the link check's power cycle later succeeds.
  Station().InjectFault(FaultMatch().OnRequest(SimRequest::SwitchControl).Times(6),
                        FaultAction::Fail(platform::kErrorIoDevice));
  StartRecording();
  EXPECT_FALSE(Power().Win7Method_SimpleTesterPowerOn());
  // Six tries of the switch's power-on step, 250 ms apart.
  std::vector<std::string> steps;
  for (const std::string& c : Commands())
    if (c.rfind("605h", 0) == 0) steps.push_back(c);
  ASSERT_GE(steps.size(), 6u);
  steps.resize(6);
  EXPECT_THAT(steps, ElementsAre("605h @501", "605h @752", "605h @1003", "605h @1254", "605h @1505", "605h @1756"));
  EXPECT_EQ(View().status, pt::kPowerOnFailed);
  EXPECT_TRUE(View().Lines("status power on complete").empty());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, "Tester power on fail: the PCIe switch did not take the power-on step");
}

TEST_F(PcieTesterPowerTest, AStationWithoutASwitchHearsOfNoSwitchFailureAfterAStopOrAPowerButton) {
  // Two drives on the maker's driver and no switch: the install finds no switch table,
  // and the start-up removes the driver again, so no switch step can be taken.
  Build(StationSection(0) + PcieDriveSection("D0", 0, 4, -1) + PcieDriveSection("D1", 1, 5, -1));
  device::DetectTesterBoards();
  device::UninstallSwitchDriver();
  ASSERT_FALSE(device::IsSwitchKnown());
  ASSERT_FALSE(device::SwitchPowerOnStep());
  ASSERT_EQ(View().ScanAndMapSlots(), 2);
  MakePower();
  StartRecording();

  EXPECT_TRUE(Power().NormalStopButton());
  EXPECT_TRUE(Power().TesterPowerOffSequence().Ok());
  EXPECT_TRUE(Power().Win7Method_TesterPowerOff());
  EXPECT_TRUE(Power().Full_TesterPowerOff());
  EXPECT_TRUE(Power().Win7Method_SimpleTesterPowerOn());
  EXPECT_TRUE(Messages().empty()) << Messages()[0].text;
  EXPECT_TRUE(View().Lines("status power on fail").empty());
  EXPECT_TRUE(View().Lines("status power off fail").empty());
  EXPECT_EQ(View().ScannedSerials(), (std::vector<std::string>{"SN-D0", "SN-D1"}));
}

TEST_F(PcieTesterPowerTest, FullPowerOnWaitsForTheDrivesWithinItsBudgetAndRescans) {
  BuildTester(3000, true);
  ASSERT_TRUE(Power().Full_TesterPowerOff());
  EXPECT_EQ(View().status, pt::kPowerOffComplete);
  EXPECT_EQ(View().ScanDevices(), 0);
  View().log.clear();

  platform::DebugCapture debug;
  EXPECT_TRUE(Power().NoTimerMethod_FullTesterPowerOn());
  EXPECT_TRUE(debug.Contains("Power ON s32TotalNVMeDiskSysQty: 0    s32TotalDiskOnBdgQty:2"));
  // The controllers come back 3 s after the power: the first polls count none of them.
  const auto counts = View().Lines("count ");
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts.front(), "count Power ON timeout Count: 60s    Ctrl:0 / 2");
  EXPECT_EQ(counts.back(), "count ");
  EXPECT_NE(std::find(counts.begin(), counts.end(), "count Power ON timeout Count: 59s    Ctrl:2 / 2"), counts.end());
  EXPECT_EQ(View().status, pt::kPowerOnComplete);
  EXPECT_EQ(View().ScannedSerials(), (std::vector<std::string>{"SN-D0", "SN-D1"}));
  EXPECT_FALSE(View().Lines("rescan ports").empty());
  EXPECT_FALSE(View().Lines("clear timer").empty());
}

TEST_F(PcieTesterPowerTest, FullPowerOffWithoutAReadyDriverReportsItInsteadOfNothing) {
  BuildTester(3000, true);
  device::UninstallSwitchDriver();
  EXPECT_FALSE(Power().Full_TesterPowerOff());
  EXPECT_FALSE(Power().TesterPowerOffNoUpdateDeviceList());
  EXPECT_EQ(View().status, pt::kPowerOffFailed);
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0].text, "Tester power off fail: the PCIe-switch driver is not ready");
}

TEST_F(PcieTesterPowerTest, TheFullPowerCycleCheckAsksForOneWhenTheSwitchBitmapsDiffer) {
  BuildTester();
  // The first-form bitmap was taken at the driver's load, the second form at each query:
  // a drive taken away since shows as a difference until 601h takes the bitmaps anew.
  Station().DropDevice("D1");
  EXPECT_TRUE(Power().NeedFullPowerCycle());
  EXPECT_FALSE(Power().NeedFullPowerCycle());

  platform::IniFile(platform::ProgramFolder() / "Platform.ini").WriteString("PLATFORM", "OsMajorVersion", "6");
  Station().ClearEvents();
  EXPECT_FALSE(Power().NeedFullPowerCycle());
  EXPECT_TRUE(Commands().empty()) << "older systems never check";
}

TEST_F(PcieTesterPowerTest, PowerOnButtonTakesTheSimplePathWhenNoFullCycleIsNeeded) {
  BuildTester(1000);
  EXPECT_TRUE(Power().BTN_PowerOffClick());
  EXPECT_TRUE(Power().BTN_PowerOnClick());
  EXPECT_FALSE(Power().FullPowerCycleUsed());
  EXPECT_EQ(View().ScannedSerials(), (std::vector<std::string>{"SN-D0", "SN-D1"}));
  EXPECT_EQ(View().log.back(), "unlock ports");
}

}  // namespace
}  // namespace vorlane::app
