// The run control's rules without a window: the time limits, the texts of the run-time
// display and counters, the marker and halt files, the per-port result record.

#include "production/run/RunControl.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempFolder.h"

namespace vorlane::production {
namespace {

// The text is read as a leading number, so blanks before it and letters after it are accepted:
// "160s" gives (160 + 2) * 1000 = 162000. Zero, negative, empty and non-numeric texts give 0,
// which means no timer.
TEST(FailTimeOut, IntervalIsSecondsPlusTwoSecondsOrOff) {
  const struct {
    const char* text;
    std::uint32_t ms;
  } cases[] = {{"0", 0}, {"", 0}, {"abc", 0}, {"-5", 0}, {"30", 32000}, {" 30", 32000}, {"160s", 162000}};
  for (const auto& c : cases) EXPECT_EQ(FailTimeOutIntervalMs(c.text), c.ms) << c.text;
}

// The cut-off is only ever raised: 40 with a limit of 60 becomes 60, while 90 stays. A cut-off of
// 0 means it is off and must not be switched on by the other limit.
TEST(FailTimeOut, ApplyRaisesAnActiveCutOffOnlyInMemory) {
  RunState state;
  const struct {
    std::int32_t cutOff;
    const char* failTimeOut;
    std::int32_t after;
  } cases[] = {{40, "60", 60}, {0, "60", 0}, {90, "60", 90}, {40, "0", 40}};
  for (const auto& c : cases) {
    // Set again for every case, because the call must clear it even when the cut-off value does
    // not change.
    state.CutOffDone = 1;
    std::int32_t cutOff = c.cutOff;
    ApplyFailTimeOut(state, cutOff, c.failTimeOut);
    EXPECT_EQ(cutOff, c.after) << c.cutOff << " " << c.failTimeOut;
    EXPECT_EQ(state.CutOffDone, 0);
  }
}

TEST(ForcedCutOff, DueOnceAfterTheLimit) {
  RunState state;
  // The limit must be exceeded, not just reached: 161 seconds is due against 160, and 160 is not.
  // A limit of 0 turns the check off.
  state.RunSeconds = 161;
  EXPECT_TRUE(ForcedCutOffDue(state, 160, true));
  EXPECT_FALSE(ForcedCutOffDue(state, 0, true));
  state.RunSeconds = 160;
  EXPECT_FALSE(ForcedCutOffDue(state, 160, true));
  state.RunSeconds = 161;
  // Marks ports 0 and 2 as running. The cut-off clears the whole mask, and the last check shows
  // that it is then no longer due, although the run time is still over the limit.
  state.SetRunningMask(0x5);
  CutOffRunningMask(state);
  EXPECT_EQ(state.RunningMask(), 0u);
  EXPECT_FALSE(ForcedCutOffDue(state, 160, true)) << "a second tick does not cut off again";
}

TEST(RunTexts, DisplayAndCounters) {
  EXPECT_EQ(RunningTimeText(5), "5 Secs");
  // 3700 seconds is 1 * 3600 + 1 * 60 + 40, with each part padded to two digits.
  EXPECT_EQ(StoppedTimeText(3700), "01 hrs, 01 mins, 40 secs");
  EXPECT_EQ(StoppedTimeText(0), "00 hrs, 00 mins, 00 secs");
  RunState state;
  state.StartedCount = 12;
  state.PassCount = 12;
  EXPECT_EQ(TestCountersText(state), "Total Test:12     Pass:12     Fail:0");
}

TEST(ResultMarkerFile, OneZeroByteUnderASafeName) {
  vorlane::test::TempFolder folder;
  ASSERT_TRUE(WriteResultMarkerFile(folder.Path(), "SN0001", true));
  // The file holds one zero byte and is not empty. The string needs its explicit length, since
  // "\0" as a literal would compare as an empty text.
  EXPECT_EQ(vorlane::test::ReadFileBytes(folder.Path() / "SN0001_PASS.ini"), std::string(1, '\0'));
  ASSERT_TRUE(WriteResultMarkerFile(folder.Path(), "SN0001", false));
  EXPECT_TRUE(std::filesystem::exists(folder.Path() / "SN0001_FAIL.ini"));
  // A serial from a drive never leaves the program folder.
  const std::filesystem::path hostile = ResultMarkerFilePath(folder.Path(), "../../etc/x", true);
  // If any separator from the serial had survived, the parent would be a deeper or different
  // folder.
  EXPECT_EQ(hostile.parent_path(), folder.Path());
  EXPECT_FALSE(WriteResultMarkerFile(folder.Path() / "missing", "SN", true));
}

TEST(HaltOnErrorFile, WaitsWhileItExistsAndNotWhenItCannotBeMade) {
  vorlane::test::TempFolder folder;
  int waits = 0;
  // The callback stands in for the sleep and deletes the file during the third wait, as an
  // operator would. Three calls prove that the file is looked for again after each wait; without
  // the removal the loop would not end.
  WaitWhileHaltOnErrorFile(folder.Path(), [&](std::uint32_t ms) {
    EXPECT_EQ(ms, 2000u);
    if (++waits == 3) std::filesystem::remove(folder.Path() / kHaltOnErrorFileName);
  });
  EXPECT_EQ(waits, 3);
  waits = 0;
  // The marker cannot be created in a missing folder, so the function returns without waiting and
  // the run is not held up.
  WaitWhileHaltOnErrorFile(folder.Path() / "missing", [&](std::uint32_t) { ++waits; });
  EXPECT_EQ(waits, 0);
}

TEST(PortResultRecord, CopiesTheRecordsResults) {
  auto record = std::make_unique<SlotRunRecord>();
  record->Report.Result = kStepPassed;
  record->MajorProcedure = 0x63;
  record->SubError = 0;
  record->DllStatus1 = 7;
  // Element 512 of the slot's buffer must arrive as element 0 of the port's map, so the copy
  // starts 512 bytes in and not at the beginning.
  record->ShallowEraseResult[512] = 0xAB;
  record->DriveInfo[511] = 0xCD;
  record->Report.PretestBad = 12;
  record->Report.Spare = 34;
  // The speed is stored as text ending in a zero and is converted to the number 120 during the
  // copy.
  record->MinProgSpeed = {'1', '2', '0', '\0'};
  PortResultRecord to;
  CopySlotResultToPortRecord(to, *record);
  // The slot and the port use separate result constants, so the value is translated and not just
  // carried over.
  EXPECT_EQ(to.Result, kPortResultPassed);
  EXPECT_EQ(to.MajorProcedure, 0x63);
  EXPECT_EQ(to.DllStatus1, 7);
  EXPECT_EQ(to.ShallowEraseMap[0], 0xAB);
  EXPECT_EQ(to.DriveInfo[511], 0xCD);
  EXPECT_EQ(to.PretestBadCount, 12);
  EXPECT_EQ(to.SpareCount, 34);
  EXPECT_EQ(to.RequiredProgSpeed, 120u);
}

TEST(DetachSlot, TheNextRunGetsAFreshRecordWithTheIdentity) {
  RunState state;
  SlotRunRecord& before = state.Slot(3);
  before.SerialNumber = {'S', 'N'};
  before.MajorProcedure = 0x30;
  const SlotMapLink link;
  before.SlotMap = &link;
  // The slot gives away the record itself, not a copy, so the reference taken earlier stays valid
  // for as long as detached owns it. The slot gets a new record at another address.
  auto detached = state.DetachSlot(3);
  EXPECT_EQ(detached.get(), &before);
  EXPECT_NE(&state.Slot(3), &before);
  // Port index, slot map and serial number move on to the new record, while the codes of the
  // finished run start again at 0.
  EXPECT_EQ(state.Slot(3).PortIndex, 3u);
  EXPECT_EQ(state.Slot(3).SlotMap, &link);
  EXPECT_EQ(state.Slot(3).SerialNumber[1], 'N');
  EXPECT_EQ(state.Slot(3).MajorProcedure, 0);
}

}  // namespace
}  // namespace vorlane::production
