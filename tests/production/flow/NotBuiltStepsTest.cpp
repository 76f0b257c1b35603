// Until their step groups are built, every selected step and every other mode fails its
// port under its stage code, with a debug line that names it; nothing passes through.

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "production/flow/FlowStation.h"
#include "sim/station/SimFault.h"

namespace vorlane::production::test {
namespace {

// One mode and the failure it must leave. The select function may touch all three option holders,
// because the modes are switched on in different ones.
struct NotBuiltCase {
  const char* name;
  std::function<void(config::ConfigRecord&, config::SystemIni&, RunState&)> select;
  std::uint8_t stage;
  const char* debugLine;
  bool stampsEndTime;  // only the full flow stamps the end of its row
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const NotBuiltCase& c, std::ostream* os) { *os << c.name; }

class NotBuiltStepTest : public FlowStation, public ::testing::WithParamInterface<NotBuiltCase> {};

TEST_P(NotBuiltStepTest, TheSelectedStepFailsThePortUnderItsStageCode) {
  const NotBuiltCase& c = GetParam();
  // The switches go in before Install and Start, which read system_ and config_; set later, they
  // could miss the copy made for the slot.
  c.select(config_, system_, *state_);
  Install(StationOfDrives(1));
  Start(0, PortSerial(0));
  Run();

  const SlotRunRecord& record = Record(0);
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(record.MajorProcedure, c.stage);
  EXPECT_EQ(record.SubError, kSubErrorNotBuilt);
  EXPECT_EQ(record.Report.Result, kStepFailed);
  // Comparing the whole list also rules out a second lamp command. Port 0 shows as lamp 1.
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{1, false}}));
  EXPECT_TRUE(debug_.Contains(std::string("[Vorlane]Port0: ") + c.debugLine + " is not built yet\n")) << debug_.Text();
  // A year of zero means the end time was never stamped. Every case listed below expects false, so
  // a stamped row fails here.
  EXPECT_EQ(record.Report.EndTime.Year != 0, c.stampsEndTime);
  // A failed port must give its work buffers back too.
  for (WorkBuffer* buffer : Record(0).Buffers.InOrder()) EXPECT_FALSE(buffer->held());
}

// Each case turns on a single switch, so its stage code and debug line can come from no other
// mode. The names become part of the test names and must stay unique, without blanks.
INSTANTIATE_TEST_SUITE_P(
    Steps, NotBuiltStepTest,
    ::testing::Values(
        NotBuiltCase{"CheckRDTMode", [](auto& c, auto&, auto&) { c.ReadRDTResultRun = 1; }, 0, "Check RDT mode",
                     false},
        NotBuiltCase{"QCOnlyMode", [](auto&, auto&, auto& r) { r.QCOnlyRun = 1; }, stage::kQC, "QC only mode", false},
        NotBuiltCase{"ClearSmartMode", [](auto&, auto& s, auto&) { s.DoClearSmart = 1; }, stage::kClearSmart,
                     "Clear SMART mode", false},
        NotBuiltCase{"EraseSystemBlockMode", [](auto&, auto& s, auto&) { s.DoEraseSysBlock = 1; },
                     stage::kEraseSystemBlock, "Erase System Block mode", false},
        NotBuiltCase{"FirmwareImageMode", [](auto&, auto&, auto& r) { r.FFURun = 1; }, 0, "Firmware image mode",
                     false},
        NotBuiltCase{"DownloadSPIMode", [](auto& c, auto&, auto&) { c.DownloadSPI = 1; }, 0, "Download SPI mode",
                     false}),
    [](const ::testing::TestParamInfo<NotBuiltCase>& test) { return std::string(test.param.name); });

// With both modes on, the run must stop at Clear SMART. A Download SPI line in the debug text
// would show that the flow went on to the second mode.
TEST_F(FlowStation, TheFirstSelectedModeWins) {
  system_.DoClearSmart = 1;
  config_.DownloadSPI = 1;
  Install(StationOfDrives(1));
  Start(0, PortSerial(0));
  Run();
  EXPECT_EQ(Record(0).MajorProcedure, stage::kClearSmart);
  EXPECT_TRUE(debug_.Contains("Clear SMART mode is not built yet"));
  EXPECT_FALSE(debug_.Contains("Download SPI mode"));
}

TEST_F(FlowStation, AUsbBridgeFormatThatIsNotBuiltFailsThePort) {
  Install(StationOfDrives(1));
  state_->Services.UsbBridgeMode = [] { return true; };
  Start(0, PortSerial(0));
  // Chosen on the record once Start has filled it, and before Run releases the worker that reads
  // it.
  Record(0).Page.FormatChosen = 1;
  Run();
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(Record(0).SubError, kSubErrorNotBuilt);
  EXPECT_TRUE(debug_.Contains("Format Target Device is not built yet"));
}

// A failed read of the final update records its codes and leaves the port's pass alone.
TEST_F(FlowStation, AFailedIdentityReadAtTheFinalUpdateKeepsThePass) {
  Install(StationOfDrives(1, {"256GB"}, "Miniport"));
  // Opcode 0x06 is the NVMe Identify command. The fault is set after Install because Install
  // itself identifies each drive to index its serial. The 0x0B given here is expected back in
  // DllStatus1.
  station_->InjectFault(sim::FaultMatch().OnDevice(PortSerial(0)).WithNvmeOpcode(0x06),
                        sim::FaultAction::Nvme(0, 0x0B));
  Start(0, PortSerial(0));
  Run();
  const SlotRunRecord& record = Record(0);
  EXPECT_EQ(Worker(0).Passed, 1);
  EXPECT_EQ(record.SubError, kSubErrorIdentify);
  EXPECT_EQ(record.DllApi, kDllApiIdentify);
  EXPECT_EQ(record.DllStatus0, vendor::kStatusRefused);
  EXPECT_EQ(record.DllStatus1, 0x0B);
  EXPECT_EQ(record.Report.Result, kStepPassed);
  // With the read failed there is no identity to show, so the caption stays empty while the status
  // is still a green pass.
  EXPECT_EQ(View(0).Now().identity, "");
  EXPECT_EQ(View(0).Now().status.colour, kColourGreen);
  // rfind with position 0 matches only at the start, so 0 means that the text begins with "Pass!",
  // whatever follows it.
  EXPECT_EQ(View(0).Now().status.text.rfind("Pass!", 0), 0u);
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{1, true}}));
}

}  // namespace
}  // namespace vorlane::production::test
