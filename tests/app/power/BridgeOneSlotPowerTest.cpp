// USB-bridge and one-slot power, the guarded buttons and the test loops, on simulated
// stations and the virtual clock; and the power texts' rules.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>

#include "app/power/PowerStation.h"
#include "app/power/PowerTexts.h"
#include "app/power/StationPower.h"
#include "sim/station/SimFault.h"

namespace vorlane::app {
namespace {

using ::testing::ElementsAre;
using sim::FaultAction;
using sim::FaultMatch;
namespace pt = power_text;

// ---------------------------------------------------------------- texts and rules

TEST(PowerTextsTest, BudgetAndBridgeWaitFollowTheirSettings) {
  // Zero stands for the 60 s default; other settings below 20, the negative one included, are
  // raised to 20, and 45 is taken as it is.
  struct Budget {
    std::int32_t setting, seconds;
  };
  for (const Budget& b : std::vector<Budget>{{0, 60}, {5, 20}, {19, 20}, {20, 20}, {45, 45}, {-3, 20}})
    EXPECT_EQ(PowerOnBudgetSeconds(b.setting), b.seconds) << b.setting;
  // Delay 4 with mapped ports and delay 9 without them count as whole seconds, 4000 and 9000 ms.
  // Delay 3 with mapped ports gives 18000 ms and delay 0 without them 5500 ms, so the wait does
  // not simply grow with the setting.
  struct Wait {
    bool mapped;
    std::int32_t delay;
    std::uint32_t ms;
  };
  for (const Wait& w : std::vector<Wait>{{true, 3, 18000}, {true, 4, 4000}, {false, 0, 5500}, {false, 9, 9000}})
    EXPECT_EQ(BridgePowerOnWaitMs(w.mapped, w.delay), w.ms) << w.mapped << " " << w.delay;
  // The arguments after the loop kind are the seconds left, the number already up and the number
  // expected; the loop kind picks the "Disk" or "Lib" label.
  EXPECT_EQ(PowerOnCountDownText(PowerOnLoop::Disks, 20, 1, 3), "Power ON timeout Count: 20s    Disk:1 / 3");
  EXPECT_EQ(PowerOnCountDownText(PowerOnLoop::Library, 1, 0, 2), "Power ON timeout Count: 1s    Lib:0 / 2");
}

// Records lie 600 bytes apart, each with two link bitmaps, at offsets 8 and 12. The port count
// adds up set bits of the bitmap at 12: three for record 0 alone, 3 + 1 = 4 with record 1. A full
// cycle is asked for when the two bitmaps of record 0 or record 1 differ.
TEST(PowerTextsTest, TheSwitchTableGivesTheLinksAndTheFullCycleQuestion) {
  std::vector<std::uint8_t> table(2048, 0);
  table[12] = 0b1011;       // record 0: three links
  table[8] = 0b1011;
  table[600 + 12] = 0b100;  // record 1: one link
  EXPECT_EQ(LinkedPortsOfTable(table, false), 3u);
  EXPECT_EQ(LinkedPortsOfTable(table, true), 4u);
  EXPECT_TRUE(TableAsksForFullPowerCycle(table)) << "record 1's first form is 0: it differs";
  table[600 + 8] = 0b100;
  EXPECT_FALSE(TableAsksForFullPowerCycle(table));
  // Offset 1208 would make record 2's bitmaps differ, 1 against 0, yet the answer stays false.
  table[2 * 600 + 8] = 1;
  EXPECT_FALSE(TableAsksForFullPowerCycle(table)) << "record 2 is not looked at";
}

// ---------------------------------------------------------------- USB bridge

class BridgePowerTest : public test::PowerStationTest {
 protected:
  // The scan has to come before the power object is made, because it is what sets usbBridgeMode
  // from the drives' tunnel flag. Recording starts last, so the set-up's own commands and log
  // lines stay out of what a test compares.
  void BuildBridges() {
    Build(test::TesterHubSection() + test::TunnelDriveSection("T1", 1, 1) + test::TunnelDriveSection("T2", 2, 2));
    ASSERT_EQ(View().ScanAndMapSlots(), 2);
    ASSERT_TRUE(View().usbBridgeMode);
    MakePower();
    StartRecording();
  }
};

// A delay of n ms takes n + 1 on the virtual clock. Each pin's pause therefore costs 1 ms, which
// puts T2's command at @1, and the closing second costs 1001, 1003 ms in all.
TEST_F(BridgePowerTest, PowerOffSwitchesEachBridgePinOffAndWaitsASecond) {
  BuildBridges();
  EXPECT_TRUE(power_->BTN_PowerOffClick());
  EXPECT_THAT(Commands(), ElementsAre("gpio 2=0 T1 @0", "gpio 2=0 T2 @1"));
  EXPECT_EQ(clock_.NowMs() - start_, 1 + 1 + 1001u);
  EXPECT_EQ(View().status, pt::kPowerOffComplete);
  EXPECT_TRUE(View().enabled["BTN_PowerOn"]);
  EXPECT_FALSE(Station().State("T1")->powered);
}

// The waits are one above the table of BridgePowerOnWaitMs because of the virtual clock's extra
// millisecond. The first case must last at least 2 + 18001 + 501 = 18504 ms.
TEST_F(BridgePowerTest, PowerOnWaitsByTheMapAndTheDelaySettingThenRescans) {
  struct Case {
    bool mapped;
    std::int32_t delay;
    std::uint64_t waitMs;
  };
  for (const Case& c : std::vector<Case>{{true, 3, 18001}, {true, 4, 4001}, {false, 0, 5501}}) {
    SCOPED_TRACE(c.delay);
    BuildBridges();
    ASSERT_TRUE(power_->BTN_PowerOffClick());
    View().bridgePortsMapped = c.mapped;
    Settings().BridgePowerOnDelay = c.delay;
    // Restarts the log and the time origin, so that the power-off above counts neither in the
    // commands nor in the elapsed time.
    StartRecording();
    EXPECT_TRUE(power_->BTN_PowerOnClick());
    EXPECT_THAT(Commands(), ElementsAre("gpio 2=1 T1 @0", "gpio 2=1 T2 @1"));
    const auto scans = View().Lines("scan and map");
    EXPECT_EQ(scans.size(), 1u);
    // Two pins with their 1 ms pauses, the wait, then 500 ms before the scan.
    EXPECT_GE(clock_.NowMs() - start_, 2 + c.waitMs + 501);
    EXPECT_EQ(View().ScannedSerials(), (std::vector<std::string>{"SN-T1", "SN-T2"}));
    EXPECT_EQ(View().status, "");
    // Each case builds its own station, so the old one is taken down here; the framework's
    // TearDown after the last case then finds the members already reset.
    TearDown();
  }
}

// The click still returns true: the value tells that the sequence ran, not that it succeeded. The
// failure shows in the status and in a single message naming the bridge, and T2 keeps its power.
TEST_F(BridgePowerTest, APinTheBridgeRefusesIsReportedInsteadOfPowerOffComplete) {
  BuildBridges();
  Station().InjectFault(FaultMatch().OnDevice("T2").WithGpio(2).Always(), FaultAction::Fail(platform::kErrorIoDevice));
  EXPECT_TRUE(power_->BTN_PowerOffClick());
  EXPECT_EQ(View().status, pt::kPowerOffFailed);
  EXPECT_TRUE(View().Lines("status power off complete").empty());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_THAT(Messages()[0].text, ::testing::StartsWith("Tester power off fail: the USB bridge of "));
  EXPECT_TRUE(Station().State("T2")->powered);
}

// ---------------------------------------------------------------- one-slot boards

class OneSlotPowerTest : public test::PowerStationTest {
 protected:
  // The inbox setting must follow Build, which resets the settings record, and must come before
  // any scan, which reads it to choose how drives are enumerated. No scan is made here; the
  // power-on click does the first one.
  void BuildBoards() {
    Build(test::PcieDriveSection("D0", 0, 4, -1, true) + test::PcieDriveSection("D1", 1, 5, -1, true) +
          test::PowerBoardSection("P0", 10, "D0") + test::PowerBoardSection("P1", 11, "D1"));
    Settings().UseInboxDriver = 1;
    MakePower();
    StartRecording();
  }
};

// The click itself looks for the boards and fills the list from the front, so with two boards the
// third entry has found == 0. In the command bytes the third is 01 for on and 00 for off. Both
// boards are switched at @0, with no wait between them.
TEST_F(OneSlotPowerTest, PowerOnFindsTheBoardsSwitchesThemAndRescans) {
  BuildBoards();
  EXPECT_TRUE(power_->Button_OneSlot771PowerOnClick());
  EXPECT_TRUE(power_->OneSlotTesterMode());
  EXPECT_EQ(power_->OneSlotBoards()[0].path, "\\\\.\\PhysicalDrive10");
  EXPECT_EQ(power_->OneSlotBoards()[1].path, "\\\\.\\PhysicalDrive11");
  EXPECT_EQ(power_->OneSlotBoards()[2].found, 0u);
  EXPECT_THAT(Commands(), ElementsAre("one-slot P0 C0 52 01 @0", "one-slot P1 C0 52 01 @0"));
  EXPECT_EQ(View().ScannedSerials(), (std::vector<std::string>{"SN-D0", "SN-D1"}));
  EXPECT_TRUE(View().enabled["Button_OneSlot771PowerOff"]);

  StartRecording();
  EXPECT_TRUE(power_->Button_OneSlot771PowerOffClick());
  EXPECT_THAT(Commands(), ElementsAre("one-slot P0 C0 52 00 @0", "one-slot P1 C0 52 00 @0"));
  EXPECT_EQ(View().ScanDevices(), 0) << "the drives have left the scan";
  EXPECT_TRUE(View().enabled["Button_OneSlot771PowerOn"]);
  EXPECT_TRUE(Messages().empty());
}

// The click returns true here too, since it was not ignored, but tester mode stays off and the
// status line stays empty; the message is the operator's only notice.
TEST_F(OneSlotPowerTest, WithoutBoardsNothingIsSwitchedAndTheOperatorIsTold) {
  Build(test::PcieDriveSection("D0", 0, 4, -1, true));
  StationPower power(View());
  Station().ClearEvents();
  EXPECT_TRUE(power.Button_OneSlot771PowerOnClick());
  EXPECT_FALSE(power.OneSlotTesterMode());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, pt::kNoOneSlotTester);
  EXPECT_EQ(View().status, "");
}

TEST_F(OneSlotPowerTest, ABoardThatRefusesThePowerOffIsReported) {
  BuildBoards();
  ASSERT_TRUE(power_->Button_OneSlot771PowerOnClick());
  // Injected after the power-on, so only the power-off meets it. From here on every C0 command to
  // P1 fails, a repeated one as well, while P0 still obeys. The message names drive 11 because P1
  // was described with that number.
  Station().InjectFault(FaultMatch().OnDevice("P1").WithOpcode(0xC0).Always(), FaultAction::Fail(platform::kErrorIoDevice));
  EXPECT_TRUE(power_->Button_OneSlot771PowerOffClick());
  EXPECT_EQ(View().status, pt::kPowerOffFailed);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text,
            "Tester power off fail: the 1 slot tester \\\\.\\PhysicalDrive11 did not switch its power off");
}

// With doNotPowerOff set, a stop leaves the boards off and only shows the one-slot group; without
// it, the stop switches both boards on and scans the drives again.
TEST_F(OneSlotPowerTest, StopRestoresTheBoardsPowerUnlessTheRunKeepsItOff) {
  BuildBoards();
  ASSERT_TRUE(power_->Button_OneSlot771PowerOnClick());
  ASSERT_TRUE(power_->Button_OneSlot771PowerOffClick());
  View().doNotPowerOff = true;
  Station().ClearEvents();
  EXPECT_TRUE(power_->NormalStopButton());
  EXPECT_TRUE(Commands().empty()) << "only buttons change";
  EXPECT_TRUE(View().visible["GroupBox_OneSlotPower"]);

  View().doNotPowerOff = false;
  // Moves only the time origin, so the second stop's commands read @0. The event log needs no
  // clearing, as the first stop was just shown to have left no commands in it.
  start_ = clock_.NowMs();
  EXPECT_TRUE(power_->NormalStopButton());
  EXPECT_THAT(Commands(), ElementsAre("one-slot P0 C0 52 01 @0", "one-slot P1 C0 52 01 @0"));
  EXPECT_EQ(View().ScannedSerials(), (std::vector<std::string>{"SN-D0", "SN-D1"}));
}

// ---------------------------------------------------------------- guarded buttons and loops

class PowerButtonsTest : public BridgePowerTest {};

TEST_F(PowerButtonsTest, AButtonPressedWhileASequenceRunsIsIgnored) {
  BuildBridges();
  // Clicks queued for the window thread are served inside the sequence's waits.
  int ignored = 0;
  // The timer fires only once events are processed, which first happens inside the power-off
  // below. A click refused by the guard returns false and adds one; if the waits served no events,
  // the count would stay 0 and the test would fail.
  QTimer::singleShot(0, [&] {
    ignored += power_->BTN_PowerOnClick() ? 0 : 1;
    ignored += power_->BTN_PowerOffClick() ? 0 : 1;
    ignored += power_->Button_TestTesterClick() ? 0 : 1;
  });
  EXPECT_TRUE(power_->BTN_PowerOffClick());
  EXPECT_EQ(ignored, 3);
  EXPECT_THAT(Commands(), ElementsAre("gpio 2=0 T1 @0", "gpio 2=0 T2 @1")) << "one power-off, nothing nested";
  EXPECT_FALSE(power_->SequenceRunning());
  EXPECT_TRUE(power_->BTN_PowerOnClick()) << "after the sequence the buttons work again";
}

// The box is ticked before the start, and still one whole power-off and power-on run: the loop
// reads it after a cycle, not before the first.
TEST_F(PowerButtonsTest, AStopBoxTickedBeforeTheLoopGivesOneCycle) {
  BuildBridges();
  View().checked.insert("CheckBox_StopTestTester");
  EXPECT_TRUE(power_->Button_TestTesterClick());
  EXPECT_EQ(View().Lines("status power off complete!!").size(), 1u);
  EXPECT_EQ(View().Lines("scan and map").size(), 1u);
  EXPECT_TRUE(View().enabled["Button_TestTester"]);
}

TEST_F(PowerButtonsTest, TheLoopReadsTheStopBoxAfterEveryCycle) {
  BuildBridges();
  // The operator ticks the box during the third cycle's power-on.
  int powerOns = 0;
  // The hook runs at each message pump and counts those made while the rescan status stands. The
  // count matches the cycles only as long as a power-on pumps once under that status; a second
  // pump there would tick the box too early.
  View().onProcessMessages = [&] {
    if (View().status == pt::kRescanTarget && ++powerOns == 3) power_->CheckBox_StopTestTesterClick(true);
  };
  EXPECT_TRUE(power_->Button_TestTesterClick());
  EXPECT_EQ(View().Lines("status power off complete!!").size(), 3u);
  EXPECT_EQ(View().Lines("scan and map").size(), 3u) << "the third cycle ends with its power-on";
  EXPECT_TRUE(power_->StopTestLoop());
}

}  // namespace
}  // namespace vorlane::app
