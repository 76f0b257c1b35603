// The station's run state: ResetRunState's groups, the RDT report store, the start-up
// set-up of the port records, and what the run start copies into a record.

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "production/run/RunOptions.h"
#include "production/run/RunState.h"
#include "support/TempFolder.h"

namespace vorlane::production {
namespace {

// Exercises the functions that bring the run state and its port records from one run to the next:
// reset, set-up, option copy, image preparation and start stamp. Each test dirties or fills some
// fields, calls one of these functions and reads the same state back. The fixture gives each test
// a new RunState, a temporary program folder and a recorder for message boxes. The configuration
// record is reached through ConfigRecordInstance() instead, so it lies outside that state and the
// reset has to clear it as well.
class RunStateTest : public ::testing::Test {
 protected:
  // Declared before state_, so the folder and the recorder exist before the state is built and
  // outlive it.
  test::TempProgramFolder folder_;
  platform::ScopedMessageRecorder boxes_;
  std::unique_ptr<RunState> state_ = std::make_unique<RunState>();
};

TEST_F(RunStateTest, ResetLeavesTwelveBlankSerialsWithoutATerminator) {
  // Zeros first, so that the blanks can only come from the reset. Twelve serials of 21 characters
  // make 12 x 21 = 252, all spaces, so a reader must go by length and not look for a terminating
  // zero.
  state_->BarcodeSerials.fill('\0');
  ResetRunState(*state_, {});
  EXPECT_EQ(state_->BarcodeSerials.size(), 252u);
  EXPECT_TRUE(std::all_of(state_->BarcodeSerials.begin(), state_->BarcodeSerials.end(), [](char c) { return c == ' '; }));
}

TEST_F(RunStateTest, ResetClearsTheRunFlagsAndCounters) {
  state_->PassCount = 3;
  state_->FailCount = 2;
  state_->StartedCount = 5;
  state_->QCOnlyRun = 1;
  state_->FFURun = 1;
  state_->CutOffDone = 1;
  state_->RepeatRun = 1;
  state_->BarcodeEntered = 1;
  state_->DoNotPowerOffFlag = 1;
  state_->RunSeconds = 99;
  config::ConfigRecordInstance().ReadRDTResultRun = 1;
  config::ConfigRecordInstance().DoPretest = 1;
  int hooks = 0;
  // Counts the calls: the reset has to run this hook exactly once.
  state_->Services.ClearStationControl = [&] { ++hooks; };

  ResetRunState(*state_, {});

  // One sum covers several fields: a single one left over, such as FailCount at 2, makes it
  // non-zero.
  EXPECT_EQ(state_->PassCount + state_->FailCount + state_->StartedCount, 0u);
  EXPECT_EQ(state_->QCOnlyRun + state_->FFURun + state_->CutOffDone + state_->RepeatRun + state_->BarcodeEntered, 0);
  EXPECT_EQ(state_->DoNotPowerOffFlag, 0);
  EXPECT_EQ(state_->RunSeconds, 0);
  // Comparing with a default record also catches the two options set above.
  EXPECT_EQ(config::ConfigRecordInstance(), config::ConfigRecord{});
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(state_->ProgramFolder, folder_.Path());
  EXPECT_EQ(state_->RDTReportStore, nullptr);  // not asked for
}

TEST_F(RunStateTest, TheRDTReportStoreIsTakenZeroedWhenAskedFor) {
  config::SystemIni system;
  system.ReadRDTThenPowerOff = 1;
  ResetRunState(*state_, system);
  ASSERT_NE(state_->RDTReportStore, nullptr);
  // The last byte of the twelfth report, the far end of the store, shows that the zeroing reaches
  // that far.
  EXPECT_EQ(state_->RDTReportStore[11][production::kRDTReportSize - 1], 0);
  EXPECT_TRUE(boxes_.Messages().empty());
}

TEST_F(RunStateTest, AStoreThatCannotBeHadIsSaidAndTheResetGoesOn) {
  config::SystemIni system;
  system.ReadRDTThenPowerOff = 1;
  // An empty pointer plays the failed allocation, so no memory has to run out.
  state_->Services.Allocate = [](std::size_t) { return std::unique_ptr<std::uint8_t[]>(); };
  state_->QCOnlyRun = 1;
  ResetRunState(*state_, system);
  EXPECT_EQ(state_->RDTReportStore, nullptr);
  EXPECT_EQ(boxes_.Messages(),
            (std::vector<platform::MessageRecord>{{"ERROR", "RDT Result Memory Init Fail", platform::MessageIcon::Error}}));
  EXPECT_EQ(state_->QCOnlyRun, 0);  // a later group still ran
}

TEST_F(RunStateTest, SetUpGivesEveryRecordItsPortAndClearsItsIdentity) {
  std::array<SlotMapLink, kSlotCount> links{};
  std::array<const SlotMapLink*, kSlotCount> map{};
  // Each port gets a link of its own, so the address check below would notice two ports swapped.
  for (int p = 0; p < kSlotCount; ++p) {
    map[static_cast<std::size_t>(p)] = &links[static_cast<std::size_t>(p)];
    state_->Slot(p).SerialNumber[0] = 'S';
    state_->Slot(p).Running = 1;
    state_->Slot(p).Report.RowNumber = 4;
  }
  // Twelve bits, one for each of ports 0 to 11.
  state_->SetRunningMask(0xFFF);
  SetUpSlotRecords(*state_, map);
  for (int p = 0; p < kSlotCount; ++p) {
    const SlotRunRecord& r = state_->Slot(p);
    EXPECT_EQ(r.PortIndex, static_cast<std::uint32_t>(p));
    // The record holds the address of the link and not a copy, so the links must live as long as
    // the records use them.
    EXPECT_EQ(r.SlotMap, &links[static_cast<std::size_t>(p)]);
    EXPECT_EQ(r.SerialNumber[0], '\0');
    EXPECT_EQ(r.Running, 0);
    EXPECT_EQ(r.Report.RowNumber, 0u);
  }
  EXPECT_EQ(state_->RunningMask(), 0u);
}

TEST_F(RunStateTest, RunOptionsBecomeZeroOrOne) {
  config::ConfigRecord config;
  config::SystemIni system;
  // Flags are reduced to 0 or 1, so 7 arrives as 1, while choices and sizes such as PretestOption
  // 3 keep their value.
  config.DoPretest = 7;
  config.ProgramISP = 1;
  config.PretestOption = 3;
  config.ClearCopyCompare = 1;
  config.Pattern = 2;
  config.RangeType = 1;
  config.Percentage = 30;
  config.MB = 50;
  config.PCIeLaneIndex = 3;
  system.ZEPMPMode = 5;
  system.RDTResultSize = 200;
  system.StatusBinSize = 2;
  system.RomCodeTagBound = 1;
  system.SaveSHA256 = 4;
  // QCOnly is taken from the run state, not from the configuration or the ini settings.
  state_->QCOnlyRun = 1;
  SlotRunRecord& r = state_->Slot(4);
  CopyRunOptionsToSlot(r, config, system, *state_, 12);
  EXPECT_EQ(r.DoPretest, 1);
  EXPECT_EQ(r.ProgramISP, 1);
  EXPECT_EQ(r.DoQC, 0);
  EXPECT_EQ(r.ZEPMPMode, 1);
  EXPECT_EQ(r.QCOnly, 1);
  EXPECT_EQ(r.FFURun, 0);
  EXPECT_EQ(r.RomCodeTagBound, 1);
  EXPECT_EQ(r.SaveSHA256, 1);
  EXPECT_EQ(r.PretestOption, 3u);
  EXPECT_EQ(r.SwitchSlotCount, 12u);
  EXPECT_EQ(r.RDTResultSize, 200);
  EXPECT_EQ(r.StatusBinSize, 2);
  EXPECT_EQ(r.PCIeLaneIndex, 3u);
  // The order is clean flag, pattern, range type, percentage, MB. The range calculation reads
  // these by position, so a swap would go unnoticed by the compiler.
  EXPECT_EQ(r.CopyCompareSettings, (std::array<std::uint32_t, 5>{1, 2, 1, 30, 50}));
}

TEST_F(RunStateTest, PrepareSlotForRunHandsOverToTheImagePreparer) {
  // SetUpSlotRecords is not called here, yet the message says Port2: a new RunState already
  // numbers its records.
  SlotRunRecord& r = state_->Slot(2);
  EXPECT_FALSE(PrepareSlotForRun(*state_, r, {}, {}));  // nothing installed: no worker
  ASSERT_EQ(boxes_.Messages().size(), 1u);
  EXPECT_EQ(boxes_.Messages()[0].text, "Port2: no image preparation is installed: the port was not started");
  config::ConfigRecord config;
  config.ModelName = "MODEL";
  std::string seen;
  state_->Services.PrepareImages = [&](SlotRunRecord& record, config::ConfigRecord c, config::SystemIni) {
    seen = c.ModelName;
    // The preparer's answer is handed back as the result, so port 2 gives true and port 3 gives
    // false.
    return record.PortIndex == 2;
  };
  EXPECT_TRUE(PrepareSlotForRun(*state_, r, config, {}));
  EXPECT_EQ(seen, "MODEL");
  EXPECT_FALSE(PrepareSlotForRun(*state_, state_->Slot(3), config, {}));
}

TEST_F(RunStateTest, StampSlotRunStartTakesPortTimeModelAndSerial) {
  platform::VirtualClock clock;
  platform::ScopedClock scoped(clock);
  // The time is 20:00 UTC on the first of the month; 300 minutes of offset make it 01:00 on the
  // second, so a stamp in UTC would fail both checks below.
  clock.SetWallTime(1772395200000LL, 300);
  SlotRunRecord& r = state_->Slot(5);
  // The comparison reads the report's model up to its terminator, so all 40 characters must fit
  // with a zero after them.
  const std::string model(40, 'M');
  std::copy(model.begin(), model.end(), r.Model.begin());
  const std::string serial = "SERIAL-NUMBER-OF-20C";
  std::copy(serial.begin(), serial.end(), r.SerialNumber.begin());
  r.SerialNumber[20] = 'X';  // beyond the report's 20 characters
  // A result left from an earlier run must go back to not run, or the new report would carry it.
  r.Report.Pretest = kStepFailed;
  StampSlotRunStart(r);
  EXPECT_EQ(r.Report.Port, 5u);
  EXPECT_EQ(r.Report.StartTime.Day, 2);
  EXPECT_EQ(r.Report.StartTime.Hour, 1);
  EXPECT_EQ(std::string(r.Report.Model.data()), model);
  EXPECT_EQ(std::string(r.Report.SerialNumber.data()), serial);
  EXPECT_EQ(r.Report.Pretest, kStepNotRun);
}

}  // namespace
}  // namespace vorlane::production
