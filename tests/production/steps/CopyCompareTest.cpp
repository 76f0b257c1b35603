// The range, pattern, link width and failure-file names of the late steps, and the steps
// through the worker on the simulated station: a copy compare that passes, one over a
// corrupted LBA, faults on the first tries of a write, a read and a compare, the ranges it
// refuses, the stop request, the clean, and the lane check on each link width.

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/binding/VendorDll.h"
#include "platform/Text.h"
#include "production/steps/CopyCompare.h"
#include "production/flow/LateStepStation.h"
#include "production/flow/PortView.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/station/SimFault.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

using copycompare::kTransferSectors;

// ---------------------------------------------------------------- pure parts

struct RangeCase {
  const char* what;
  // Type 1 sizes the range by mb and type 0 by percentage; the table leaves the unused one at 0.
  std::uint32_t rangeType, percentage, mb;
  // Counted in sectors of 512 bytes, so 1 MB is 2048 of them.
  std::uint64_t namespaceSectors;
  bool refused;
  // Looked at only when the range is accepted. Transfers are 128 sectors and the division rounds
  // down: 1000 sectors give 7 transfers, which cover 896. A range of 1 to 127 sectors still gets
  // one transfer.
  std::uint64_t sectors, transfers;
};

TEST(CopyCompareRangeTest, TheSectorsAndTransfersOfEachRange) {
  // The rows sit on both sides of each limit. 2047 MB passes and 2048 MB is refused, and so is
  // 0xFFFFFFFF, which is -1 read as unsigned. 1 MB needs 2048 sectors, one more than a drive of
  // 2047 has. Exactly 2^32 sectors are accepted as 2^25 transfers, and one transfer more is
  // refused. Empty ranges are accepted with zero transfers, which is not the same as a refusal.
  const std::vector<RangeCase> cases = {
      {"50 MB", 1, 0, 50, 1'000'215'216, false, 102'400, 800},
      {"1 % of 512 GB", 0, 1, 0, 1'000'215'216, false, 10'002'152, 78'141},
      {"100 % of a small drive", 0, 100, 0, 1000, false, 1000, 7},
      {"2047 MB", 1, 0, 2047, 1'000'215'216, false, 4'192'256, 32'752},
      {"less than one transfer", 0, 50, 0, 100, false, 50, 1},
      {"2048 MB", 1, 0, 2048, 1'000'215'216, true, 0, 0},
      {"a negative size", 1, 0, 0xFFFFFFFFu, 1'000'215'216, true, 0, 0},
      {"no MB: nothing to compare", 1, 0, 0, 1'000'215'216, false, 0, 0},
      {"no percent: nothing to compare", 0, 0, 0, 1'000'215'216, false, 0, 0},
      {"more than the drive in percent", 0, 101, 0, 1000, true, 0, 0},
      {"more than the drive in MB", 1, 0, 1, 2047, true, 0, 0},
      {"an empty drive", 0, 100, 0, 0, false, 0, 0},
      {"2^32 sectors", 0, 100, 0, std::uint64_t{1} << 32, false, std::uint64_t{1} << 32, std::uint64_t{1} << 25},
      {"past 2^32 sectors", 0, 100, 0, (std::uint64_t{1} << 32) + 128, true, 0, 0},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The two leading zeros are the clean flag and the pattern, which stay the same in all rows.
    const CopyCompareRange range = CopyCompareRangeOf({0, 0, c.rangeType, c.percentage, c.mb}, c.namespaceSectors);
    EXPECT_EQ(range.Refused, c.refused) << range.Refusal;
    // The reason text must be present exactly when the range is refused.
    EXPECT_EQ(range.Refusal.empty(), !c.refused);
    if (c.refused) continue;
    EXPECT_EQ(range.Sectors, c.sectors);
    EXPECT_EQ(range.Transfers, c.transfers);
  }
}

TEST(CopyCompareRangeTest, EveryTransferIsWholeButTheOneOfAShortRange) {
  // 1 MB is 2048 sectors, or 16 transfers of 128, so the last one, number 15, is whole too.
  const CopyCompareRange whole = CopyCompareRangeOf({0, 0, 1, 0, 1}, 1'000'000);
  EXPECT_EQ(whole.TransferSectors(0), kTransferSectors);
  EXPECT_EQ(whole.TransferSectors(whole.Transfers - 1), kTransferSectors);
  // All of a five-sector drive is less than one transfer, so the single transfer shrinks to 5 and
  // does not run past the end.
  const CopyCompareRange shortRange = CopyCompareRangeOf({0, 0, 0, 100, 0}, 5);
  EXPECT_EQ(shortRange.Transfers, 1u);
  EXPECT_EQ(shortRange.TransferSectors(0), 5u);
}

TEST(CopyComparePatternTest, EachPatternFillsTheBuffer) {
  // Numbers without a pattern of their own, here 8 and 99, fill with zeros just as 1 does.
  const std::vector<std::pair<std::uint32_t, std::uint8_t>> fills = {{1, 0x00}, {2, 0xFF}, {3, 0x55}, {4, 0xAA},
                                                                     {5, 0x5A}, {6, 0xA5}, {8, 0x00}, {99, 0x00}};
  // 0x11 is none of the expected values, so a fill that does nothing fails at the first pattern.
  std::vector<std::uint8_t> buffer(copycompare::kTransferBytes, 0x11);
  for (const auto& [pattern, value] : fills) {
    FillCopyComparePattern(buffer, pattern, 1);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [v = value](std::uint8_t b) { return b == v; }))
        << "pattern " << pattern;
  }
  FillCopyComparePattern(buffer, 0, 1);
  // Pattern 0 counts upwards and keeps the low byte of the index: 255 gives 255, 256 starts again
  // at 0 and 65535 gives 255.
  for (std::size_t i : {0u, 1u, 255u, 256u, 65535u}) EXPECT_EQ(buffer[i], static_cast<std::uint8_t>(i));
  FillCopyComparePattern(buffer, 7, 1);
  std::vector<std::uint8_t> again(buffer.size());
  // Pattern 7 must give the same bytes again for the same last argument, otherwise written data
  // could not be rebuilt for a comparison.
  FillCopyComparePattern(again, 7, 1);
  EXPECT_EQ(buffer, again);
  EXPECT_GT(std::count(buffer.begin(), buffer.end(), buffer[0]), 0);
  // An even spread of 65536 bytes over 256 values gives about 256 of each. The limit of four times
  // that rejects a constant fill without fixing the exact bytes.
  EXPECT_LT(std::count(buffer.begin(), buffer.end(), buffer[0]), 1024);
}

TEST(LinkWidthTest, BitsFourToSixOfByte130OrNothingWhenTheLinkIsUnknown) {
  std::array<std::uint8_t, copycompare::kLinkStatusBytes> status{};
  for (std::uint8_t width : {1, 2, 4, 7}) {
    // For width 4 the byte is 0x40 | 0x83 = 0xC3, and the reader has to drop bit 7 and the low
    // four bits to get 4 back.
    status[130] = static_cast<std::uint8_t>(width << 4 | 0x83);  // speed bits and bit 7 do not count
    EXPECT_EQ(LinkWidthOf(status), width);
  }
  // Byte 130 still holds width 7 from the loop, so the text at the front must win over a width
  // that looks valid.
  std::copy_n("UNKNOWN", 7, status.begin());
  EXPECT_EQ(LinkWidthOf(status), std::nullopt);
}

TEST(CopyCompareFilesTest, TheDrivesSerialIsOneSafeNameComponent) {
  const std::filesystem::path folder = "/station";
  // The blanks that pad the serial to its fixed width must not reach the file name.
  EXPECT_EQ(CopyCompareWriteBufferPath(folder, "SN-0001             "),
            folder / "Log File" / "CopyCompareFail" / "SN-0001_WriteBuffer.bin");
  // Slashes become underscores, so a serial cannot lead out of the folder. The name shows the low
  // 32 bits of the LBA: 0x1ABCDEF80 becomes 0xABCDEF80. An accepted range ends at LBA 2^32 - 1 at
  // the latest, so its addresses fit.
  EXPECT_EQ(CopyCompareReadBufferPath(folder, "../../etc/passwd    ", 0x1ABCDEF80ULL),
            folder / "Log File" / "CopyCompareFail" / ".._.._etc_passwd_LBA0xABCDEF80_ReadBuffer.bin");
}

// ---------------------------------------------------------------- through the worker

constexpr std::string_view kSerial = "CC00000001";
constexpr int kPort = 4;

// A panel that asks the port's worker to stop once a status starting with `trigger` shows.
class StoppingView final : public PortView {
 public:
  StoppingView(std::function<void()> stop, std::string trigger)
      : stop_(std::move(stop)), trigger_(std::move(trigger)) {}
  void ShowStatus(const std::string& text, std::int32_t, std::uint32_t) override {
    // Tests for a prefix, because the status goes on with a changing count such as (0/16). The
    // callback runs again for each matching status, so it must stand being repeated.
    if (text.rfind(trigger_, 0) == 0) stop_();
  }
  void ShowIdentity(const std::string&) override {}
  void ShowModelCapacity(const std::string&) override {}
  void ShowRunMode(const std::string&, std::uint32_t) override {}
  void ShowStationResult(const std::string&, std::uint32_t, std::uint32_t) override {}
  void ShowWriteProblem(const std::string&) override {}

 private:
  std::function<void()> stop_;
  std::string trigger_;
};

// Runs the copy compare step through the port's worker on a simulated drive. A test calls Prepare,
// then adjusts config_ if it needs to, then StartPort, then adds faults or another view, and last
// Run. Prepare writes the range settings itself, so a change made before it would be lost.
class CopyCompareFlowTest : public LateStepStation {
 protected:
  // One finished drive on port kPort with copy compare selected over `mb` megabytes.
  void Prepare(std::string_view capacity = "240GB", std::uint32_t mb = 1, std::uint32_t pattern = 0,
               std::uint32_t clean = 0) {
    Install(FinishedDrive(1, kSerial, "VX5150QE NVMe SSD", "CCFW0001", capacity));
    config_.DoCopyCompare = 1;
    // Type 1 makes the MB value count; tests of a percentage switch this to 0 afterwards.
    config_.RangeType = 1;
    config_.MB = static_cast<std::int32_t>(mb);
    config_.Pattern = static_cast<std::int32_t>(pattern);
    config_.ClearCopyCompare = clean;
  }
  void StartPort() { StartWithController(kPort, 1, kSerial); }
  // Counts pass-through commands by their first CDB byte, the SCSI opcode: 0x2A is WRITE(10) and
  // 0x28 is READ(10). Events without a command are skipped before that byte is read.
  std::size_t Commands(std::uint8_t cdb0) const {
    std::size_t n = 0;
    for (const sim::SimEvent& e : station_->Events())
      if (!e.command.empty() && e.command[0] == cdb0 && e.request == sim::SimRequest::ScsiPassThrough) ++n;
    return n;
  }
  // Looks into the simulated drive's own store and not at what the worker read, so it shows what
  // really arrived there. The bytes are copied out inside the callback.
  std::vector<std::uint8_t> Sectors(std::uint64_t lba, std::uint32_t count) {
    std::vector<std::uint8_t> bytes;
    station_->WithSectors(std::string(kSerial), [&](sim::SectorStore& s) { bytes = s.ReadSectors(lba, count); });
    return bytes;
  }
  std::uint32_t Formats() {
    std::uint32_t n = 0;
    station_->WithNvmeDrive(std::string(kSerial), [&](sim::NvmeDrive& d) { n = d.FormatCount(); });
    return n;
  }
  std::filesystem::path FailFolder() const { return folder_.Path() / "Log File" / "CopyCompareFail"; }
};

TEST_F(CopyCompareFlowTest, APassWritesThePatternOverTheRangeWithItsProgress) {
  Prepare();
  StartPort();
  Run();

  const SlotRunRecord& r = Record(kPort);
  EXPECT_EQ(Worker(kPort).Passed, 1) << int(r.SubError);
  EXPECT_EQ(r.Report.CopyCompare, kStepPassed);
  EXPECT_EQ(r.Report.ClearCC, 0);
  // The mark stays set after the step has passed.
  EXPECT_EQ(Worker(kPort).InCopyCompare.load(), 1);
  EXPECT_EQ(Commands(0x2A), 16u);  // 1 MB in transfers of 64 KB
  EXPECT_EQ(Commands(0x28), 16u);
  // LBA 2047 is the last sector of the 1 MB range, so the pattern there shows that the writes
  // reached the end. A sector of 512 bytes holds the 256-byte count twice.
  const std::vector<std::uint8_t> sector = Sectors(2047, 1);
  for (std::size_t i = 0; i < sector.size(); ++i) ASSERT_EQ(sector[i], static_cast<std::uint8_t>(i)) << i;
  const std::vector<RecordingPortView::Status> statuses = View(kPort).Statuses();
  // Searches all recorded statuses, since later ones have replaced these on the panel by the time
  // the run ends.
  const auto shown = [&](const std::string& text, std::int32_t percent) {
    return std::find(statuses.begin(), statuses.end(), RecordingPortView::Status{text, percent, kColourGreen}) !=
           statuses.end();
  };
  EXPECT_TRUE(shown("Copy Compare", 98));
  EXPECT_TRUE(shown("Copy Compare Write (0/16)", 98));
  EXPECT_TRUE(shown("Copy Compare Read && Compare (0/16)", 99));
  EXPECT_EQ(Formats(), 0u);
}

TEST_F(CopyCompareFlowTest, ACorruptedLbaFailsTheCompareAndLeavesBothBuffers) {
  Prepare();
  StartPort();
  // From the fourth transfer on, the drive hands back other data than it was given.
  station_->InjectFault(sim::FaultMatch().OnDevice(std::string(kSerial)).WithOpcode(0x28).After(3).Always(),
                        sim::FaultAction::Garbage());
  Run();

  const SlotRunRecord& r = Record(kPort);
  EXPECT_EQ(Worker(kPort).Passed, 0);
  EXPECT_EQ(r.MajorProcedure, stage::kCopyCompare);
  EXPECT_EQ(r.SubError, copycompare::kSubErrorCompare);
  // The read calls themselves succeed and only the data differs, so no DLL call is blamed. A read
  // that fails outright gives 0x25 in the retry table below.
  EXPECT_EQ(r.DllApi, 0);
  EXPECT_EQ(r.Report.CopyCompare, kStepFailed);
  // The text joins the stage code 64 and the sub-error A2 with their wording.
  EXPECT_EQ(View(kPort).Now().status.text, "Copy Compare Fail(64)/(A2)Compare Fail");
  EXPECT_EQ(Commands(0x28), 3u + 6u);  // three good transfers, then six reads of the fourth
  const std::string written = vorlane::test::ReadFileBytes(FailFolder() / "CC00000001_WriteBuffer.bin");
  ASSERT_EQ(written.size(), copycompare::kTransferBytes);
  EXPECT_EQ(static_cast<std::uint8_t>(written[300]), 300 % 256);
  // The fourth transfer begins at 3 x 128 = 384 = 0x180, the LBA in the file name.
  const std::string read = vorlane::test::ReadFileBytes(FailFolder() / "CC00000001_LBA0x180_ReadBuffer.bin");
  ASSERT_EQ(read.size(), copycompare::kTransferBytes);
  EXPECT_NE(read, written);
  EXPECT_EQ(Formats(), 0u);  // a failed copy compare is never cleaned
}

// faults is the number of tries in a row that fail; a subError of 0 means that the port is
// expected to pass.
struct RetryCase {
  const char* name;
  enum Kind { Write, Read, Compare } kind;
  std::uint32_t faults;
  std::uint8_t subError;
  std::uint8_t dllApi;
};
// GoogleTest finds this overload through the argument's type and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class CopyCompareRetryTest : public CopyCompareFlowTest, public ::testing::WithParamInterface<RetryCase> {};

// Two transfers go through clean before the faults begin, so a retry has to repeat the third
// transfer and not start the range again.
TEST_P(CopyCompareRetryTest, FiveMoreTriesAfterAFailure) {
  const RetryCase& c = GetParam();
  Prepare();
  StartPort();
  const std::string serial(kSerial);
  // The faults hit the third transfer's tries.
  switch (c.kind) {
    case RetryCase::Write:
      station_->InjectFault(sim::FaultMatch().InEntry("_QrvNVMeWriteLba").After(2).Times(c.faults),
                            sim::FaultAction::EntryFails(0, 0));
      break;
    case RetryCase::Read:
      station_->InjectFault(sim::FaultMatch().InEntry("_QrvNVMeReadLba").After(2).Times(c.faults),
                            sim::FaultAction::EntryFails(0, 0));
      break;
    case RetryCase::Compare:
      // Garbage changes the data while the call still succeeds. This reaches the comparison,
      // whereas the two faults above make the DLL entry itself fail and so leave a DllApi code.
      station_->InjectFault(sim::FaultMatch().OnDevice(serial).WithOpcode(0x28).After(2).Times(c.faults),
                            sim::FaultAction::Garbage());
      break;
  }
  Run();

  const SlotRunRecord& r = Record(kPort);
  EXPECT_EQ(Worker(kPort).Passed, c.subError == 0 ? 1 : 0);
  EXPECT_EQ(r.SubError, c.subError);
  EXPECT_EQ(r.DllApi, c.dllApi);
}

// One try and five more make six. Five faults leave the sixth try to succeed, and six use them all
// up. Both sides of that limit are run for read and compare, and writing also gets a case with two
// faults.
INSTANTIATE_TEST_SUITE_P(Tries, CopyCompareRetryTest,
                         ::testing::Values(RetryCase{"WriteFailsTwice", RetryCase::Write, 2, 0, 0},
                                           RetryCase{"WriteFailsFiveTimes", RetryCase::Write, 5, 0, 0},
                                           RetryCase{"WriteFailsSixTimes", RetryCase::Write, 6, 0xA0, 0x24},
                                           RetryCase{"ReadFailsFiveTimes", RetryCase::Read, 5, 0, 0},
                                           RetryCase{"ReadFailsSixTimes", RetryCase::Read, 6, 0xA1, 0x25},
                                           RetryCase{"CompareDiffersFiveTimes", RetryCase::Compare, 5, 0, 0},
                                           RetryCase{"CompareDiffersSixTimes", RetryCase::Compare, 6, 0xA2, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

// A capacity given as a bare number, such as 4096, counts sectors; the others carry a unit.
struct RefusalCase {
  const char* name;
  const char* capacity;
  std::uint32_t rangeType, percentage, mb;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CopyCompareRefusalTest : public CopyCompareFlowTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CopyCompareRefusalTest, ARangeThatWouldWrapIsRefusedBeforeAnyTransfer) {
  const RefusalCase& c = GetParam();
  Prepare(c.capacity);
  // These must follow Prepare, which has just set type 1 and 1 MB.
  config_.RangeType = c.rangeType;
  config_.Percentage = static_cast<std::int32_t>(c.percentage);
  config_.MB = static_cast<std::int32_t>(c.mb);
  StartPort();
  Run();

  const SlotRunRecord& r = Record(kPort);
  EXPECT_EQ(Worker(kPort).Passed, 0);
  EXPECT_EQ(r.SubError, copycompare::kSubErrorRangeRefused);  // nothing was written
  EXPECT_EQ(r.DllApi, 0);
  // Neither a write nor a read may be counted: the refusal has to come before the drive's data is
  // touched.
  EXPECT_EQ(Commands(0x2A), 0u);
  EXPECT_EQ(Commands(0x28), 0u);
  EXPECT_TRUE(debug_.Contains("[Vorlane]Port4: copy compare refused: ")) << debug_.Text();
}

// 4 MB is 8192 sectors and 150 % of 4096 is 6144, both past the end of a drive of 4096. The whole
// of a 4TB drive fits its own size but exceeds 2^32 sectors. 2048 MB fits the 240GB drive and is
// refused for the size limit alone.
INSTANTIATE_TEST_SUITE_P(Ranges, CopyCompareRefusalTest,
                         ::testing::Values(RefusalCase{"Size2048MB", "240GB", 1, 0, 2048},
                                           RefusalCase{"PastTheLastLba", "4096", 1, 0, 4},
                                           RefusalCase{"PastTheLastLbaInPercent", "4096", 0, 150, 0},
                                           RefusalCase{"Past2To32Sectors", "4TB", 0, 100, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

// 0 MB reaches the same empty range (see the range table).
TEST_F(CopyCompareFlowTest, AnEmptyRangePassesWithoutATransfer) {
  Prepare("240GB");
  config_.RangeType = 0;
  // Zero percent is an accepted range of no sectors, so the step counts as passed and leaves only
  // a debug line to say that nothing was compared.
  config_.Percentage = 0;
  StartPort();
  Run();
  EXPECT_EQ(Worker(kPort).Passed, 1) << int(Record(kPort).SubError);
  EXPECT_EQ(Record(kPort).Report.CopyCompare, kStepPassed);
  EXPECT_EQ(Commands(0x2A), 0u);
  EXPECT_EQ(Commands(0x28), 0u);
  EXPECT_TRUE(debug_.Contains("[Vorlane]Port4: copy compare range is empty, nothing to compare")) << debug_.Text();
}

TEST_F(CopyCompareFlowTest, ARangeShorterThanOneTransferIsWrittenAndCompared) {
  // A drive of 100 sectors with pattern 2, which is 0xFF. Half of it is 50 sectors, so one
  // shortened transfer covers the range.
  Prepare("100", 0, 2);
  config_.RangeType = 0;
  config_.Percentage = 50;
  StartPort();
  Run();

  EXPECT_EQ(Worker(kPort).Passed, 1) << int(Record(kPort).SubError);
  EXPECT_EQ(Commands(0x2A), 1u);
  EXPECT_EQ(Commands(0x28), 1u);
  // One sector more than the range: the first 50 must hold 0xFF and the 51st must still be zero,
  // which proves that the transfer was not filled up to 128 sectors.
  const std::vector<std::uint8_t> sectors = Sectors(0, 51);
  EXPECT_TRUE(std::all_of(sectors.begin(), sectors.begin() + 50 * 512, [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(sectors.begin() + 50 * 512, sectors.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(CopyCompareFlowTest, AStopDuringTheWritesEndsTheStep) {
  Prepare();
  StartPort();
  StoppingView stopper([this] { Worker(kPort).StopRequested = 1; }, "Copy Compare Write");
  // The view is held by plain pointer, so stopper has to live until Run has returned.
  state_->Views[kPort] = &stopper;
  Run();

  EXPECT_EQ(Worker(kPort).Passed, 0);
  // A requested stop is reported under the time-out stage and code, not as a copy compare failure.
  EXPECT_EQ(Record(kPort).MajorProcedure, stage::kTimeOut);
  EXPECT_EQ(Record(kPort).SubError, kSubErrorTimeOut);
  // The request comes with the first write status. One write is still made, the second is not, and
  // the read pass does not begin.
  EXPECT_EQ(Commands(0x2A), 1u);
  EXPECT_EQ(Commands(0x28), 0u);
}

TEST_F(CopyCompareFlowTest, ThePassedCompareIsCleanedByAFormat) {
  // The last argument turns on the clean that follows a passed compare.
  Prepare("240GB", 1, 0, 1);
  StartPort();
  Run();

  const SlotRunRecord& r = Record(kPort);
  EXPECT_EQ(Worker(kPort).Passed, 1) << int(r.SubError);
  EXPECT_EQ(r.Report.ClearCC, kStepPassed);
  EXPECT_EQ(Formats(), 1u);
  // Sector 1 lies inside the range and held the counting pattern, so zeros here can only come from
  // the format.
  const std::vector<std::uint8_t> sector = Sectors(1, 1);
  EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; }));
  const std::vector<RecordingPortView::Status> statuses = View(kPort).Statuses();
  EXPECT_NE(
      std::find(statuses.begin(), statuses.end(), RecordingPortView::Status{"Clean Copy Compare", 99, kColourGreen}),
      statuses.end());
}

TEST_F(CopyCompareFlowTest, AFailedCleanFailsThePortWithItsCode) {
  Prepare("240GB", 1, 0, 1);
  StartPort();
  // Only the format entry fails, so the writes, reads and compares before it run normally.
  station_->InjectFault(sim::FaultMatch().InEntry("_QrvNVMeFormat"), sim::FaultAction::EntryFails(0, 0));
  Run();

  const SlotRunRecord& r = Record(kPort);
  EXPECT_EQ(Worker(kPort).Passed, 0);
  EXPECT_EQ(r.MajorProcedure, stage::kCopyCompare);
  EXPECT_EQ(r.SubError, copycompare::kSubErrorClean);
  // Unlike a failed write or read, a failed format leaves no DllApi code, although a DLL entry
  // failed here too.
  EXPECT_EQ(r.DllApi, 0);
  // The two results stay apart: the compare keeps its pass while the failed clean alone fails the
  // port.
  EXPECT_EQ(r.Report.CopyCompare, kStepPassed);
  EXPECT_EQ(r.Report.ClearCC, kStepFailed);
  EXPECT_EQ(View(kPort).Now().status.text, "Copy Compare Fail(64)/(A3)Clear Copy Compare Fail");
}

// ---------------------------------------------------------------- the lane check

class LaneCheckTest : public LateStepStation, public ::testing::WithParamInterface<std::uint32_t> {};

// Puts drives with links of 1, 2 and 4 lanes on ports 0 to 2 in one run, so each configured index
// meets one matching width and two wrong ones.
TEST_P(LaneCheckTest, OnlyTheConfiguredWidthPasses) {
  const std::uint32_t laneIndex = GetParam();
  const std::vector<int> widths = {1, 2, 4};
  // The descriptions are joined into one station before Install. Drive numbers start at 1 and
  // ports at 0, hence the i + 1 for the drive on port i.
  std::string description;
  for (int i = 0; i < 3; ++i)
    description += FinishedDrive(i + 1, platform::Format("LANE%d", widths[static_cast<std::size_t>(i)]),
                                 "VX5150QE NVMe SSD", "LNFW0001", "240GB", widths[static_cast<std::size_t>(i)]);
  Install(description);
  config_.CheckPCIeLane = 1;
  config_.PCIeLaneIndex = static_cast<std::int32_t>(laneIndex);
  for (int i = 0; i < 3; ++i)
    StartWithController(i, i + 1, platform::Format("LANE%d", widths[static_cast<std::size_t>(i)]));
  Run();

  for (int i = 0; i < 3; ++i) {
    const int width = widths[static_cast<std::size_t>(i)];
    SCOPED_TRACE(width);
    const SlotRunRecord& r = Record(i);
    // The index is a power of two: 0 asks for X1, 1 for X2 and 2 for X4.
    const bool asked = width == (1 << laneIndex);
    EXPECT_EQ(Worker(i).Passed, asked ? 1 : 0);
    // The width found is put in the report whether the port passes or fails.
    EXPECT_EQ(r.Report.LinkWidth, width);
    if (asked) continue;
    EXPECT_EQ(r.MajorProcedure, stage::kCheckPCIeLane);
    EXPECT_EQ(r.SubError, copycompare::kSubErrorLaneMismatch);
    // Current is the width found and Q the width asked for, so an X1 drive at index 2 reads
    // Current:X1, Q:X4.
    EXPECT_EQ(
        View(i).Now().status.text,
        platform::Format("Check PCIe Lane Fail(65)/(B0)Lane Mismatch(Current:X%d, Q:X%d)", width, 1 << laneIndex));
  }
}

INSTANTIATE_TEST_SUITE_P(Indexes, LaneCheckTest, ::testing::Values(0u, 1u, 2u));

// Covers two ways of having no width to compare: a drive set up with link width 0, and one whose
// status cannot be read. Each has its own sub-error, different from a mismatch.
TEST_F(LateStepStation, TheLaneCheckFailsAnUnknownLinkAndAFailedRead) {
  Install(FinishedDrive(1, "LANE0", "VX5150QE NVMe SSD", "LNFW0001", "240GB", 0) +
          FinishedDrive(2, "LANE4", "VX5150QE NVMe SSD", "LNFW0001", "240GB", 4));
  config_.CheckPCIeLane = 1;
  config_.PCIeLaneIndex = 2;
  StartWithController(0, 1, "LANE0");
  StartWithController(1, 2, "LANE4");
  // This drive has the four lanes that index 2 asks for, so without the fault it would pass; its
  // failure comes from the read alone.
  station_->InjectFault(sim::FaultMatch().OnDevice("LANE4").WithNvmeOpcode(0xC2), sim::FaultAction::Nvme(0, 0x06));
  Run();

  EXPECT_EQ(Record(0).SubError, copycompare::kSubErrorLinkUnknown);
  EXPECT_EQ(View(0).Now().status.text, "Check PCIe Lane Fail(65)/(2F)FW Not Support");
  EXPECT_EQ(Record(1).SubError, copycompare::kSubErrorLinkStatusRead);
  EXPECT_EQ(View(1).Now().status.text, "Check PCIe Lane Fail(65)/(36)Read PCIe Config Fail");
}

TEST_F(LateStepStation, ALaneIndexPastFourLanesNeverPasses) {
  Install(FinishedDrive(1, "LANE4", "VX5150QE NVMe SSD", "LNFW0001", "240GB", 4));
  config_.CheckPCIeLane = 1;
  // No link width corresponds to index 40, and shifting a 32-bit 1 that far is undefined in C++.
  // Even the four-lane drive must end as an ordinary mismatch.
  config_.PCIeLaneIndex = 40;
  StartWithController(0, 1, "LANE4");
  Run();
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(Record(0).SubError, copycompare::kSubErrorLaneMismatch);
}

}  // namespace
}  // namespace vorlane::production::test
