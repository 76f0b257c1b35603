// The worker on the simulated station with our libraries, from its start gate to its
// lamp: the full flow with no step selected, the final device-information update, the
// trace and dump files, the stop request, missing memory, and the steps not built yet.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/Text.h"
#include "production/flow/FlowStation.h"
#include "production/flow/PortView.h"
#include "production/results/TraceFiles.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

using vorlane::test::ReadFileBytes;

// 2026-03-01 20:00 UTC; local time five hours ahead is already 2 March.
constexpr std::int64_t kEveningUtcMs = 1772395200000LL;
constexpr std::int32_t kLocalOffsetMinutes = 300;

class WorkerFlowTest : public FlowStation {
 protected:
  // The clock is set before the base set-up, so whatever that set-up dates already falls on the
  // chosen evening: 20:00 on 1 March in UTC, 01:00 on 2 March in local time. The two dates differ
  // on purpose, which lets the tests tell a local date from a UTC one.
  void SetUp() override {
    clock_.SetWallTime(kEveningUtcMs, kLocalOffsetMinutes);
    FlowStation::SetUp();
  }
  // The trace file is named by the local date, 20260302, and by the port index counted from zero,
  // so port 3 writes Port3 although its panel says Port4.
  std::filesystem::path TraceFile(int port) const {
    return folder_.Path() / "Log File" / "Trace" / platform::Format("20260302_Port%d_Trace.txt", port);
  }
  // The result folder carries the UTC date, 2026_03_01, one day behind the trace file's name at
  // this hour.
  std::filesystem::path ResultFolder() const { return folder_.Path() / "TestResult" / "PtestLogFile_Drive2026_03_01"; }
};

// Fills with spaces to the fixed width of an NVMe identity field, 40 characters for the model and
// 20 for the serial. A text longer than the width would be cut.
std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// Runs port 3 of four with no step selected and follows the result everywhere it lands: the
// worker's verdict, lamp, trace, record, panel and status-table file. Index 3 shows as 4 on the
// lamp and the panel but stays 3 in the file names.
TEST_F(WorkerFlowTest, NoStepSelectedPassesWithTheDrivesIdentityAndAByteExactTrace) {
  Install(StationOfDrives(4));
  Start(3, PortSerial(3));
  Run();

  EXPECT_EQ(Worker(3).Passed, 1);
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{4, true}}));
  // The file is compared as raw bytes, so the CRLF line ends count, and so does the absence of
  // anything after the final update's line.
  EXPECT_EQ(ReadFileBytes(TraceFile(3)),
            "============ Log MP initial card flow to File ============\r\n"
            "\r\n*** Device SN:SN-PORT-03 ***\r\n"
            "Step0: Init Memory\r\n"
            "Final: Update Device Information\r\n");

  // The record keeps the last stage reached. A passing run therefore ends on the
  // device-information update with sub-error 0, not on a separate stage for success.
  const SlotRunRecord& record = Record(3);
  EXPECT_EQ(record.MajorProcedure, stage::kUpdateDeviceInfo);
  EXPECT_EQ(record.SubError, 0);
  EXPECT_EQ(record.Report.Result, kStepPassed);
  // The end time is local: day 2, while the UTC day is still 1.
  EXPECT_EQ(record.Report.EndTime.Day, 2);
  EXPECT_EQ(record.Running, 0);
  EXPECT_EQ(record.Finished, 1);
  // The buffers are given back by the end of the run and the port's bit leaves the running mask.
  EXPECT_FALSE(record.Buffers.StatusTable.held());
  EXPECT_EQ(state_->RunningMask(), 0u);

  const RecordingPortView::Panel panel = View(3).Now();
  EXPECT_EQ(panel.identity, "[Port4]FW Rev:MP5150A0\rMN:" + Padded("VX5150QE NVMe SSD", 40) + "\rSN:" +
                                Padded("SN-PORT-03", 20));
  // The panel takes the first ten characters of the model, so "VX5150QE NVMe SSD" becomes
  // "VX5150QE N".
  EXPECT_EQ(panel.modelCapacity, "VX5150QE N\n\rDisk4:256GB\n\r ");
  EXPECT_EQ(panel.runMode, "MPISP");
  EXPECT_EQ(panel.runModeColour, kColourGrey);
  EXPECT_EQ(panel.status.percent, 100);
  EXPECT_EQ(panel.status.colour, kColourGreen);
  // A result of 0 from rfind with start position 0 means the text begins with this prefix. What
  // follows the firmware version is left open.
  EXPECT_EQ(panel.status.text.rfind("Pass! Firmware : ISP50001 ", 0), 0u) << panel.status.text;
  // The worker runs on its own thread, so its calls to the panel have to be carried over to the
  // window's thread.
  for (bool onWindowThread : View(3).CalledOnWindowThread()) EXPECT_TRUE(onWindowThread);

  // The status table went to the passed ports' files of the UTC day's result folder.
  EXPECT_EQ(std::filesystem::file_size(ResultFolder() / "Port3_StatusTable.bin"), kDefaultStatusTableSize);
  EXPECT_TRUE(boxes_.Messages().empty());
}

TEST_F(WorkerFlowTest, WithoutTheDebugLogNoTraceIsWritten) {
  // The switch is cleared before the station is installed and the worker started. The run still
  // passes, but it leaves no trace file and an empty trace path.
  system_.EnableDebugLog = 0;
  Install(StationOfDrives(1));
  Start(0, PortSerial(0));
  Run();
  EXPECT_EQ(Worker(0).Passed, 1);
  EXPECT_FALSE(std::filesystem::exists(TraceFile(0)));
  EXPECT_EQ(Worker(0).TracePath, "");
}

TEST_F(WorkerFlowTest, OtherTestersNumberThePanelsFromZero) {
  // With a slot count of 8 the panel uses the port index as it is, so port 0 reads Port0 and
  // Disk0. With the fixture's own count the same port reads Port1.
  switchSlotCount_ = 8;
  Install(StationOfDrives(1, {"512GB"}));
  Start(0, PortSerial(0));
  Run();
  EXPECT_EQ(View(0).Now().identity.rfind("[Port0]FW Rev:", 0), 0u);
  EXPECT_EQ(View(0).Now().modelCapacity, "VX5150QE N\n\rDisk0:512GB\n\r ");
}

// Which identity the panel shows by the pretest library's version text.
struct VersionCase {
  const char* version;
  // True where the panel must show what the drive reports, with its padded fields, and false where
  // it must show the port record's own texts unpadded.
  bool fromDrive;
};
// GoogleTest finds this function by the argument's type and prints the version text for a failed
// case instead of the struct's raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << '"' << c.version << '"'; }

class VersionGateTest : public WorkerFlowTest, public ::testing::WithParamInterface<VersionCase> {};

// The record's serial differs from the drive's, so the panel text shows which source was used.
// Either way the port passes: the version changes the display and not the verdict.
TEST_P(VersionGateTest, OldLibrariesShowTheRecordsOwnIdentity) {
  Install(StationOfDrives(1), GetParam().version);
  Start(0, PortSerial(0), "SN-FROM-RECORD");
  Run();
  const std::string identity = View(0).Now().identity;
  if (GetParam().fromDrive) {
    EXPECT_EQ(identity, "[Port1]FW Rev:MP5150A0\rMN:" + Padded("VX5150QE NVMe SSD", 40) + "\rSN:" +
                            Padded("SN-PORT-00", 20));
  } else {
    EXPECT_EQ(identity, "[Port1]FW Rev:RECFW001\rMN:RECORD MODEL\rSN:SN-FROM-RECORD");
  }
  EXPECT_EQ(Worker(0).Passed, 1);
}

// The date turns between 2017.09.07 and 2017.09.08. Three words in capitals let an older date
// through, and the lower-case spelling does not. A text that does not begin with its date counts
// as old even when the date inside it is 2019.
INSTANTIATE_TEST_SUITE_P(Versions, VersionGateTest,
                         ::testing::Values(VersionCase{"2017.09.07 V1.0.0", false}, VersionCase{"2017.09.08 V1.0.0", true},
                                           VersionCase{"2016.01.01 TAVISK", true},
                                           VersionCase{"2016.01.01 BRISCO", true},
                                           VersionCase{"2016.01.01 MARBEL", true},
                                           VersionCase{"2016.01.01 marbel", false},
                                           VersionCase{"V3.1 2019.01.01", false}));

TEST_F(WorkerFlowTest, StopRequestedAfterInitMemoryFailsWithTheTimeOutCodesAndDumpsUnderFail) {
  Install(StationOfDrives(4));
  Start(3, PortSerial(3));
  // The worker is still held at its start gate here, so the request is in place before its body
  // runs. Init Memory is nevertheless traced, and the stop takes effect after it.
  Worker(3).StopRequested = 1;  // the fail time-out fired before the worker got going
  Run();

  const SlotRunRecord& record = Record(3);
  EXPECT_EQ(Worker(3).Passed, 0);
  EXPECT_EQ(record.MajorProcedure, stage::kTimeOut);
  EXPECT_EQ(record.SubError, kSubErrorTimeOut);
  EXPECT_EQ(record.Report.Result, kStepFailed);
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{4, false}}));
  EXPECT_EQ(View(3).Now().status.colour, kColourRed);
  EXPECT_EQ(View(3).Now().status.text, "TimeOut Fail(F0)/(90)Timer is Up");
  EXPECT_EQ(View(3).Now().identity, "");  // the final update never ran
  EXPECT_EQ(ReadFileBytes(TraceFile(3)),
            "============ Log MP initial card flow to File ============\r\n"
            "\r\n*** Device SN:SN-PORT-03 ***\r\n"
            "Step0: Init Memory\r\n");
  // A failed port's dump goes to the Fail subfolder with the serial in its name, and the passed
  // ports' file must not appear beside it.
  EXPECT_TRUE(std::filesystem::exists(ResultFolder() / "Fail" / "Port3_Fail_SN-PORT-03_StatusTable.bin"));
  EXPECT_FALSE(std::filesystem::exists(ResultFolder() / "Port3_StatusTable.bin"));
}

// The slash in the serial becomes an underscore, so "../x" turns into ".._x" within one file name
// and creates no folder of its own.
TEST_F(WorkerFlowTest, ASerialThatNamesAPathStaysInsideTheFailFolder) {
  Install(StationOfDrives(1));
  Start(0, PortSerial(0), "../x");
  Worker(0).StopRequested = 1;
  Run();
  ASSERT_EQ(Worker(0).Passed, 0);
  EXPECT_TRUE(std::filesystem::exists(ResultFolder() / "Fail" / "Port0_Fail_.._x_StatusTable.bin"));
  EXPECT_FALSE(std::filesystem::exists(ResultFolder() / "x_StatusTable.bin"));
  EXPECT_FALSE(std::filesystem::exists(ResultFolder() / "Port0_Fail_.." ));
}

TEST_F(WorkerFlowTest, TwelveWorkersRunAtOnceEachOnItsOwnDriveAndStatusTable) {
  Install(StationOfDrives(12, {"256GB", "512GB", "2TB"}));
  // Each worker waits with its status table in hand until all twelve hold theirs: a
  // table freed by a finished worker may come back at the same address for a later one,
  // so only tables held at one time must differ, and all twelve are held at one time
  // only when the workers truly run side by side.
  std::mutex mutex;
  std::condition_variable allHeld;
  std::vector<std::uintptr_t> statusTables;
  bool metAllTogether = true;
  // The replacement captures locals of this test by reference, so it may be called only while the
  // test body is running. It is called from several workers at once, which is why the list is
  // changed under the mutex.
  state_->Services.Allocate = [&](std::size_t size) {
    MemoryBlock data = AllocateZeroed(size);
    // The status table is recognised by its size alone. The later check for exactly twelve entries
    // would fail if another buffer asked for the same size.
    if (size == kDefaultStatusTableSize) {
      std::unique_lock lock(mutex);
      statusTables.push_back(reinterpret_cast<std::uintptr_t>(data.get()));
      allHeld.notify_all();
      // The twelfth worker finds the condition already true and its notification wakes the others.
      // If the workers ran one after another, the first would wait 20 seconds and clear the flag,
      // so the test fails instead of hanging.
      if (!allHeld.wait_for(lock, std::chrono::seconds(20), [&] { return statusTables.size() >= 12u; })) {
        metAllTogether = false;
      }
    }
    return data;
  };
  // All twelve are created behind their start gates first, and Run then releases them together.
  for (int p = 0; p < kSlotCount; ++p) Start(p, PortSerial(p));
  Run();

  // The three sizes repeat over the ports, so port 5 has 5 % 3 = 2 and shows 2000GB for its 2TB
  // drive.
  const char* sizes[] = {"256GB", "512GB", "2000GB"};
  for (int p = 0; p < kSlotCount; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Worker(p).Passed, 1);
    EXPECT_NE(View(p).Now().identity.find("SN:" + PortSerial(p)), std::string::npos);
    EXPECT_EQ(View(p).Now().modelCapacity, platform::Format("VX5150QE N\n\rDisk%d:%s\n\r ", p + 1, sizes[p % 3]));
    EXPECT_TRUE(std::filesystem::exists(ResultFolder() / platform::Format("Port%d_StatusTable.bin", p)));
    EXPECT_NE(ReadFileBytes(TraceFile(p)).find("*** Device SN:" + PortSerial(p) + " ***"), std::string::npos);
  }
  EXPECT_TRUE(metAllTogether);
  // std::unique compares neighbours only, so the addresses are sorted first. It returns the end of
  // the list when no two are equal.
  std::sort(statusTables.begin(), statusTables.end());
  EXPECT_EQ(statusTables.size(), 12u);
  EXPECT_EQ(std::unique(statusTables.begin(), statusTables.end()), statusTables.end());
  EXPECT_EQ(Lamps().size(), 12u);
  EXPECT_EQ(state_->RunningMask(), 0u);
}

// A buffer that cannot be had fails the port with 0x01/0x01 and every later use of a
// missing buffer is skipped.
class AllocationFailureTest : public WorkerFlowTest, public ::testing::WithParamInterface<int> {};

TEST_P(AllocationFailureTest, TheBufferThatIsMissingFailsThePortWithInitMemory) {
  Install(StationOfDrives(1));
  const int refused = GetParam();
  int taken = 0;
  state_->Services.Allocate = [&](std::size_t size) -> MemoryBlock {
    // Counts the requests from zero and refuses one of them. With refused = 8 the first eight
    // succeed and the ninth gets null.
    if (taken++ == refused) return nullptr;
    return AllocateZeroed(size);
  };
  Start(0, PortSerial(0));
  Run();

  const SlotRunRecord& record = Record(0);
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(record.MajorProcedure, stage::kInitMemory);
  EXPECT_EQ(record.SubError, kSubErrorInitMemory);
  // No buffer is requested after the refused one: with refused = 8 the count stops at 9.
  EXPECT_EQ(taken, refused + 1);
  EXPECT_EQ(View(0).Statuses().front(), (RecordingPortView::Status{"Init Memory Fail", 5, kColourRed}));
  EXPECT_EQ(View(0).Now().status.text, "Init Memory Fail(01)/(01) Malloc MEM Fail");
  // The buffers obtained before the refusal are released too, not just the missing one left empty.
  for (WorkBuffer* buffer : Record(0).Buffers.InOrder()) EXPECT_FALSE(buffer->held());
  // The status-table dump needs the status table.
  EXPECT_EQ(std::filesystem::exists(ResultFolder() / "Fail" / "Port0_Fail_SN-PORT-00_StatusTable.bin"), refused != 0);
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{1, false}}));
}

// Refusing request 0 takes away the status table itself, so that case leaves no dump. The other
// cases have the table and do write one.
INSTANTIATE_TEST_SUITE_P(Buffers, AllocationFailureTest, ::testing::Values(0, 1, 8, 14));

// The station page's short result, shown from the worker's verdict.
TEST_F(WorkerFlowTest, StationPageModeShowsOnlyTheShortResult) {
  system_.ZEPMPMode = 1;
  Install(StationOfDrives(2));
  // Written by the test and read on the worker's thread, hence atomic. It lets the first port pass
  // and the second fail with the same allocator.
  std::atomic<bool> refuseStatusTables{false};
  state_->Services.Allocate = [&](std::size_t size) -> MemoryBlock {
    return size == kDefaultStatusTableSize && refuseStatusTables ? nullptr : AllocateZeroed(size);
  };
  Start(0, PortSerial(0));
  Run();
  EXPECT_EQ(Worker(0).Passed, 1);
  EXPECT_EQ(View(0).Now().stationCaption, "Pass");
  EXPECT_EQ(View(0).Now().stationLabelColour, kColourGreen);
  EXPECT_EQ(View(0).Now().stationPanelColour, kColourLime);
  EXPECT_TRUE(View(0).Statuses().empty());

  refuseStatusTables = true;
  // The finished worker of port 0 is destroyed before port 1 starts, so the second run has just
  // the one worker.
  state_->SlotThreads[0].reset();
  Start(1, PortSerial(1));
  Run();
  EXPECT_EQ(Worker(1).Passed, 0);
  // The caption carries the same two codes as a missing buffer on the ordinary panel, 1 and 1, and
  // the ordinary status line stays untouched.
  EXPECT_EQ(View(1).Now().stationCaption, "Error: 1/ 1");
  EXPECT_EQ(View(1).Now().stationLabelColour, kColourWhite);
  EXPECT_EQ(View(1).Now().stationPanelColour, kColourRed);
  EXPECT_TRUE(View(1).Statuses().empty());
}

}  // namespace
}  // namespace vorlane::production::test
