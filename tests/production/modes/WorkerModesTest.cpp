// The worker's modes other than the full flow and the RDT check, through the worker on the
// simulated station: which mode the options select, each mode's texts, codes and
// commands when it passes, and its codes when a step fails.

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "production/flow/StepStation.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/drive/PretestFirmware.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

using Status = RecordingPortView::Status;

// Adds counts of the commands a drive received and short cuts for running port 0. The counts read
// the station's recorded events, so they cover what happened since those were last cleared.
class WorkerModesTest : public StepStation {
 protected:
  // NVMe commands drive 0 executed with this opcode (any sub-code).
  std::size_t NvmeCount(std::uint8_t opcode) const {
    // Kept in a local so that begin and end belong to the same vector.
    const std::vector<sim::SimEvent> events = station_->Events();
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const sim::SimEvent& e) {
      // Events can lack an NVMe command, so its presence is tested before the first byte, the
      // opcode, is read.
      return e.nvmeCommand && e.device == DriveName(0) && (*e.nvmeCommand)[0] == opcode;
    }));
  }
  // Vendor commands of drive 0 whose sub-code (CDW12's low byte) is subCode.
  std::size_t SubCodeCount(std::uint8_t subCode) const {
    // CDW12 starts at byte 48 of the command, 12 words of 4 bytes in. Opcodes from 0xC0 up are the
    // vendor's own; without that bound a standard command with the same byte there would be
    // counted too.
    std::size_t n = 0;
    for (const sim::SimEvent& e : station_->Events())
      if (e.nvmeCommand && e.device == DriveName(0) && (*e.nvmeCommand)[0] >= 0xC0 && (*e.nvmeCommand)[48] == subCode)
        ++n;
    return n;
  }
  // The events are cleared between preparing and running, so the counts hold the run's commands
  // alone. A test that must set something up between the two steps calls Prepare and Run itself.
  void RunPort0() {
    Prepare(0);
    station_->ClearEvents();
    Run();
  }
  // Refuses the status table (the first buffer InitMemory takes).
  void RefuseBuffers() {
    // Gives a null pointer for any size, so the very first request already fails.
    state_->Services.Allocate = [](std::size_t) { return std::unique_ptr<std::uint8_t[]>(); };
  }
};

// ---------------------------------------------------------------- selection

struct SelectCase {
  const char* name;
  // The switches are spread over the configuration, the INI settings and the run state, so a case
  // gets all three and turns on two competing modes at once.
  std::function<void(config::ConfigRecord&, config::SystemIni&, RunState&)> select;
  std::uint8_t major;  // what the drive in MPISP mode leaves
};
// GoogleTest finds this function by the argument's type and prints the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }
class ModeSelectionTest : public WorkerModesTest, public ::testing::WithParamInterface<SelectCase> {};

// Each pair of options runs the one that comes first in the order Check RDT, QC only,
// Clear SMART, Erase System Block, FFU, Download SPI.
TEST_P(ModeSelectionTest, TheFirstSelectedModeRuns) {
  const SelectCase& c = GetParam();
  c.select(config_, system_, *state_);
  InstallDrives(1, "ISP");
  RunPort0();
  EXPECT_EQ(Record(0).MajorProcedure, c.major) << Text(0);
  EXPECT_EQ(Record(0).Report.Result, kStepFailed);  // no mode but the full flow sets it
}

// The stage code left in MajorProcedure tells which of the two modes ran. The names become part of
// the test names, so they must be unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Order, ModeSelectionTest,
    ::testing::Values(
        SelectCase{"QcOverClearSmart", [](auto&, auto& s, auto& r) { r.QCOnlyRun = 1; s.DoClearSmart = 1; }, stage::kQC},
        SelectCase{"ClearSmartOverErase", [](auto&, auto& s, auto&) { s.DoClearSmart = 1; s.DoEraseSysBlock = 1; },
                   stage::kClearSmart},
        SelectCase{"ClearSmartOverSpi", [](auto& c, auto& s, auto&) { s.DoClearSmart = 1; c.DownloadSPI = 1; },
                   stage::kClearSmart},
        SelectCase{"EraseOverFfu", [](auto&, auto& s, auto& r) { s.DoEraseSysBlock = 1; r.FFURun = 1; },
                   stage::kEraseSystemBlock},
        // FFU on a drive in ISP mode passes and keeps MajorProcedure 0; SPI would set 0x20 or 0x40 on failure.
        SelectCase{"FfuOverSpi", [](auto& c, auto&, auto& r) { r.FFURun = 1; c.DownloadSPI = 1; }, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- QC only, Clear SMART

TEST_F(WorkerModesTest, QcOnlyOnADriveThatIsNotInIspModeFailsWith1E) {
  state_->QCOnlyRun = 1;
  // The drive starts in the wrong mode for QC, which is the only thing that differs from a usual
  // start.
  InstallDrives(1, "MPISP");
  RunPort0();
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(Record(0).MajorProcedure, stage::kQC);
  EXPECT_EQ(Record(0).SubError, 0x1E);
  EXPECT_EQ(View(0).Now().status.colour, kColourRed);
  EXPECT_EQ(Text(0).rfind("QC Fail(62)", 0), 0u) << Text(0);
  // A single lamp call is expected. Lamps count from 1, so port index 0 is lamp 1, and false marks
  // the failure.
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{1, false}}));
}

TEST_F(WorkerModesTest, QcOnlyWithoutControllerInformationFailsWith30) {
  state_->QCOnlyRun = 1;
  InstallDrives(1, "ISP");
  // The fault stays for every command with this opcode, so no later read can supply the
  // information either.
  station_->InjectFault(sim::FaultMatch().OnDevice(PortSerial(0)).WithNvmeOpcode(0xC2).Always(),
                        sim::FaultAction::Nvme(0, 0x06));
  RunPort0();
  EXPECT_EQ(Record(0).SubError, 0x30);
  EXPECT_EQ(Record(0).MajorProcedure, stage::kQC);
}

// The system's own NVMe driver passes no Format NVM: Clear SMART runs on the maker's driver.
TEST_F(WorkerModesTest, ClearSmartClearsThenFormatsAndShowsItsPass) {
  system_.DoClearSmart = 1;
  InstallDrives(1, "ISP", "Miniport");
  RunPort0();
  EXPECT_EQ(Worker(0).Passed, 1) << Text(0);
  EXPECT_EQ(Record(0).MajorProcedure, stage::kClearSmart);
  EXPECT_EQ(Record(0).SubError, 0);
  // The counts prove one command of each kind but not their order. The order shows in the failure
  // cases below, where a refused clear leaves no Format NVM behind.
  EXPECT_EQ(SubCodeCount(0x0E), 1u);
  EXPECT_EQ(NvmeCount(0x80), 1u);  // Format NVM
  EXPECT_EQ(View(0).Now().status, (Status{"Clear Smart Pass!", 100, kColourGreen}));
  // Passed carries this mode's verdict; the report's result keeps its failed value even though the
  // mode passed.
  EXPECT_EQ(Record(0).Report.Result, kStepFailed);
}

// fault is set on the installed drive before the run, sub is the expected SubError, and formats
// counts the Format NVM commands seen. A refused command still counts, so the Format case expects
// 1 and not 0.
struct ClearSmartFailure {
  const char* name;
  std::function<void(sim::SimStation&)> fault;
  std::uint8_t sub;
  std::size_t formats;
};
void PrintTo(const ClearSmartFailure& c, std::ostream* os) { *os << c.name; }
class ClearSmartFailureTest : public WorkerModesTest, public ::testing::WithParamInterface<ClearSmartFailure> {};

TEST_P(ClearSmartFailureTest, TheFailedStepNamesTheCode) {
  const ClearSmartFailure& c = GetParam();
  system_.DoClearSmart = 1;
  InstallDrives(1, "ISP", "Miniport");
  c.fault(*station_);
  RunPort0();
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(Record(0).MajorProcedure, stage::kClearSmart);
  EXPECT_EQ(Record(0).SubError, c.sub);
  EXPECT_EQ(NvmeCount(0x80), c.formats);
  EXPECT_EQ(Text(0).rfind("Clear Smart Fail(70)", 0), 0u) << Text(0);
}

// Limits a fault to the drive of port 0; the caller adds the opcode and, where needed, how many
// commands pass first.
sim::FaultMatch OnPort0() { return sim::FaultMatch().OnDevice(PortSerial(0)); }

// The cases fail one step later each time. After(1) lets the first 0xC2 command through and
// refuses the second, so the run gets as far as the read that reports 0x25.
INSTANTIATE_TEST_SUITE_P(
    Steps, ClearSmartFailureTest,
    ::testing::Values(
        ClearSmartFailure{"DriveInfo",
                          [](auto& s) { s.InjectFault(OnPort0().WithNvmeOpcode(0xC2).After(1), sim::FaultAction::Nvme(0, 6)); },
                          0x25, 0},
        ClearSmartFailure{"SmartClear",
                          [](auto& s) { s.InjectFault(OnPort0().WithNvmeOpcode(0xC0), sim::FaultAction::Nvme(0, 6)); },
                          0x2E, 0},
        ClearSmartFailure{"Format",
                          [](auto& s) { s.InjectFault(OnPort0().WithNvmeOpcode(0x80), sim::FaultAction::Nvme(0, 6)); },
                          0x31, 1}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- Erase System Block

TEST_F(WorkerModesTest, EraseSystemBlockErasesEveryDieOfTheSystemBlocksAndLeavesTheRom) {
  system_.DoEraseSysBlock = 1;
  InstallDrives(1, "ISP");
  RunPort0();
  EXPECT_EQ(Worker(0).Passed, 1) << Text(0);
  EXPECT_EQ(Record(0).MajorProcedure, stage::kEraseSystemBlock);
  EXPECT_EQ(Record(0).SubError, 0);
  std::uint32_t erases = 0;
  // The count comes from the drive model itself and not from the station's events, so it shows the
  // erases the drive really served.
  station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) { erases = d.Pretest().ErasesServed(); });
  // 20 blocks x 4 planes x 4 channels x 1 (the drive information's byte 18 is 0).
  EXPECT_EQ(erases, 320u);
  // A drive that starts its own firmware again would report 2; with its system blocks erased it
  // must not come back in that mode.
  EXPECT_EQ(DriveRunMode(0), 0);
  const std::vector<Status> statuses = View(0).Statuses();
  // Stops the test on a short list, because front and back on an empty vector are undefined.
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses.front(), (Status{"Start Erase System Block", 10, kColourGreen}));
  // The two middle texts are searched for and not tied to a position, so further progress texts
  // may appear between them.
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), Status{"Erase System Block....", 50, kColourGreen}), statuses.end());
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), Status{"Check Device Status....", 80, kColourGreen}), statuses.end());
  EXPECT_EQ(statuses.back(), (Status{"Erase System Block Pass!", 100, kColourGreen}));
  // A passed run must have given back each work buffer.
  for (WorkBuffer* buffer : Record(0).Buffers.InOrder()) EXPECT_FALSE(buffer->held());
}

// entry is the library function made to fail, sub the expected step code in SubError, and dll the
// expected code of the library call in DllApi.
struct EraseFailure {
  const char* entry;
  std::uint8_t sub, dll;
};
void PrintTo(const EraseFailure& c, std::ostream* os) { *os << c.entry; }
class EraseFailureTest : public WorkerModesTest, public ::testing::WithParamInterface<EraseFailure> {};

TEST_P(EraseFailureTest, AFailedCallRecordsItsCodesAndStatus) {
  const EraseFailure& c = GetParam();
  system_.DoEraseSysBlock = 1;
  InstallDrives(1, "ISP");
  Prepare(0);
  // The two bytes are the status the failing call reports. They must arrive unchanged in
  // DllStatus0 and DllStatus1, next to the codes of the step and the call.
  FailEntry(0, c.entry, 0x04, 0x0B);
  Run();
  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(r.MajorProcedure, stage::kEraseSystemBlock);
  EXPECT_EQ(r.SubError, c.sub);
  EXPECT_EQ(r.DllApi, c.dll);
  EXPECT_EQ(r.DllStatus0, 0x04);
  EXPECT_EQ(r.DllStatus1, 0x0B);
  EXPECT_EQ(Text(0).rfind("Erase System Block Fail(71)", 0), 0u) << Text(0);
}

// The two codes follow no fixed distance: the GPIO check has 0x06 and 0x05, the adjustment 0x0C
// and 0x0D, so each row names both. The last row fails the closing reset, which fails the mode
// although the erase went well. The name drops the entry's leading underscore.
INSTANTIATE_TEST_SUITE_P(Calls, EraseFailureTest,
                         ::testing::Values(EraseFailure{"_QrvPtestChkGPIOSetting", 0x06, 0x05},
                                           EraseFailure{"_QrvPtestFlashConnectivityTest", 0x08, 0x07},
                                           EraseFailure{"_QrvPtestSetChCeMap", 0x09, 0x08},
                                           EraseFailure{"_QrvPtestTranDriveSettingTableToParamTable", 0x0A, 0x09},
                                           EraseFailure{"_QrvPtestSetCardMode", 0x0B, 0x0A},
                                           EraseFailure{"_QrvPtestTranAdj", 0x0C, 0x0D},
                                           EraseFailure{"_QrvPtestReadDriveInfo", 0x25, 0x1D},
                                           EraseFailure{"_QrvNonDataVendorCmdErasePhysicalBlock", 0x37, 0x26},
                                           EraseFailure{"_QrvPtestResetDrive", 0x1D, 0x1B}),
                         [](const auto& test) { return std::string(test.param.entry + 1); });

TEST_F(WorkerModesTest, EraseSystemBlockWithoutBuffersFailsWith01) {
  system_.DoEraseSysBlock = 1;
  InstallDrives(1, "ISP");
  RefuseBuffers();
  RunPort0();
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(Record(0).SubError, kSubErrorInitMemory);
  EXPECT_EQ(Record(0).MajorProcedure, 0);  // the stage is set once the buffers are there
  EXPECT_EQ(SubCodeCount(0x88), 0u);       // no MPISP packet sent
}

// ---------------------------------------------------------------- FFU

TEST_F(WorkerModesTest, FfuSendsTwentyFourChunksCommitsAndShowsEachPassAfterItsStep) {
  state_->FFURun = 1;
  InstallDrives(1, "ISP");
  RunPort0();
  EXPECT_EQ(Worker(0).Passed, 1) << Text(0);
  // Opcode 0x11 is the NVMe Firmware Image Download and 0x10 the Firmware Commit, so the image
  // goes over in 24 pieces and is activated once.
  EXPECT_EQ(NvmeCount(0x11), 24u);
  EXPECT_EQ(NvmeCount(0x10), 1u);
  EXPECT_EQ(Record(0).MajorProcedure, 0);
  EXPECT_EQ(Record(0).SubError, 0);
  // The whole list is compared, so an extra text, a missing one or a pass shown ahead of its step
  // would fail the test.
  EXPECT_EQ(View(0).Statuses(), (std::vector<Status>{{"Download FW Image Pass", 10, kColourGreen},
                                                     {"FW Active Pass", 60, kColourGreen},
                                                     {"FFU Pass", 100, kColourGreen}}));
}

TEST_F(WorkerModesTest, FfuWithAFailingLastChunkShowsNoPassAndRecordsADownloadCode) {
  state_->FFURun = 1;
  InstallDrives(1, "ISP");
  // After(23) lets 23 of the 24 chunks through and refuses the last one, the latest point at which
  // the download can still fail.
  station_->InjectFault(OnPort0().WithNvmeOpcode(0x11).After(23), sim::FaultAction::Nvme(1, 0x14));
  RunPort0();
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(NvmeCount(0x10), 0u);  // no commit
  // The failure is the only text shown, so the good chunks before it must not have produced the
  // download's pass.
  EXPECT_EQ(View(0).Statuses(), (std::vector<Status>{{"Download FW Image Fail", 55, kColourRed}}));
  EXPECT_EQ(Record(0).MajorProcedure, stage::kDownloadISP);
}

TEST_F(WorkerModesTest, FfuWithAFailingCommitRecordsTheStartCode) {
  state_->FFURun = 1;
  InstallDrives(1, "ISP");
  station_->InjectFault(OnPort0().WithNvmeOpcode(0x10), sim::FaultAction::Nvme(1, 0x06));
  RunPort0();
  EXPECT_EQ(Worker(0).Passed, 0);
  // The download keeps its pass because only the commit was refused. MajorProcedure then holds the
  // reset stage and not the download stage, which tells the two failures apart.
  EXPECT_EQ(View(0).Statuses(), (std::vector<Status>{{"Download FW Image Pass", 10, kColourGreen},
                                                     {"FW Active Fail", 95, kColourRed}}));
  EXPECT_EQ(Record(0).MajorProcedure, stage::kResetCPU);
}

TEST_F(WorkerModesTest, FfuWithoutBuffersFailsUnderTheInitMemoryCode) {
  state_->FFURun = 1;
  InstallDrives(1, "ISP");
  RefuseBuffers();
  RunPort0();
  EXPECT_EQ(Worker(0).Passed, 0);
  // Unlike Erase System Block, which leaves MajorProcedure at 0 in this case, FFU records a stage
  // of its own for missing buffers.
  EXPECT_EQ(Record(0).MajorProcedure, stage::kInitMemory);
  EXPECT_EQ(View(0).Statuses(), (std::vector<Status>{{"Init Memory Fail", 5, kColourRed}}));
  EXPECT_EQ(NvmeCount(0x11), 0u);
}

// ---------------------------------------------------------------- Download SPI

TEST_F(WorkerModesTest, DownloadSpiProgramsTheRomAndDumpsTheStatusTable) {
  config_.DownloadSPI = 1;
  InstallDrives(1, "ISP");
  Prepare(0);
  const std::vector<std::uint8_t> spi = Pattern(kSpiImageSize, 21);
  // The image is placed in the port's record between Prepare and Run, so the run finds it there.
  // Its pattern makes the later comparison with the drive's ROM meaningful.
  std::copy(spi.begin(), spi.end(), Record(0).SpiImage.begin());
  Run();
  EXPECT_EQ(Worker(0).Passed, 1) << Text(0);
  std::vector<std::uint8_t> rom;
  station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) { rom = d.Pretest().SpiRom(); });
  EXPECT_EQ(rom, spi);
  EXPECT_EQ(Record(0).MajorProcedure, 0);
  EXPECT_EQ(View(0).Statuses().back(), (Status{"Download SPI Pass", 100, kColourGreen}));
  // The last argument of DumpPath selects the dump of a passed port with true and that of a failed
  // one with false.
  EXPECT_EQ(vorlane::test::ReadFileBytes(DumpPath(0, "StatusTable.bin", true)).size(), kDefaultStatusTableSize);
}

TEST_F(WorkerModesTest, AFailedSpiProgramRecordsItsLibraryCodeAndANonZeroStep) {
  config_.DownloadSPI = 1;
  InstallDrives(1, "ISP");
  Prepare(0);
  FailEntry(0, "_QrvDataOutVendorCmdProgSpiRom", 0x04, 0x0B);
  Run();
  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(r.DllApi, 0x1E);
  // SubError stays 0 here, so the failing call has to be read from DllApi; MajorProcedure still
  // gets a stage, so the failure does not look like a run without a code.
  EXPECT_EQ(r.SubError, 0);
  EXPECT_EQ(r.DllStatus1, 0x0B);
  EXPECT_EQ(r.MajorProcedure, stage::kDownloadISP);
  EXPECT_EQ(View(0).Statuses().back(), (Status{"Download SPI Fail", 0, kColourRed}));
  EXPECT_TRUE(std::filesystem::exists(DumpPath(0, "StatusTable.bin", false)));
}

TEST_F(WorkerModesTest, AFailedMpispDownloadOfTheSpiModeRecordsTheMpispStep) {
  config_.DownloadSPI = 1;
  InstallDrives(1, "ISP");
  Prepare(0);
  // This call belongs to the MPISP download that comes before the ROM is programmed, so the
  // recorded stage and the text must name that download and not the SPI program.
  FailEntry(0, "_QrvPtestCheckRunMode", 0x04, 0x01);
  Run();
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(Record(0).MajorProcedure, stage::kDownloadMPISP);
  EXPECT_NE(Record(0).SubError, 0);
  EXPECT_EQ(View(0).Statuses().back(), (Status{"Download SPI: Download MPISP Fail", 0, kColourRed}));
}

TEST_F(WorkerModesTest, DownloadSpiWithoutBuffersSkipsTheStatusDump) {
  config_.DownloadSPI = 1;
  InstallDrives(1, "ISP");
  RefuseBuffers();
  RunPort0();
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(Record(0).MajorProcedure, stage::kInitMemory);
  EXPECT_EQ(View(0).Statuses(), (std::vector<Status>{{"Init Memory Fail", 5, kColourRed}}));
  // Both dump paths are checked, because without a status table there is nothing to write for a
  // failed port and no pass to write for.
  EXPECT_FALSE(std::filesystem::exists(DumpPath(0, "StatusTable.bin", false)));
  EXPECT_FALSE(std::filesystem::exists(DumpPath(0, "StatusTable.bin", true)));
}

// A failed read of the final update records its codes and leaves the port's pass alone.
TEST_F(FlowStation, AFailedIdentityReadAtTheFinalUpdateKeepsThePass) {
  Install(StationOfDrives(1, {"256GB"}, "Miniport"));
  // Opcode 0x06 is the NVMe Identify command, refused here for the drive of port 0 alone.
  station_->InjectFault(sim::FaultMatch().OnDevice(PortSerial(0)).WithNvmeOpcode(0x06),
                        sim::FaultAction::Nvme(0, 0x0B));
  Start(0, PortSerial(0));
  Run();
  const SlotRunRecord& record = Record(0);
  EXPECT_EQ(Worker(0).Passed, 1);
  // The codes of the failed read are recorded although the port passed, so a non-zero SubError
  // alone does not mean a failed port; Passed and the report's result decide that.
  EXPECT_EQ(record.SubError, kSubErrorIdentify);
  EXPECT_EQ(record.DllApi, kDllApiIdentify);
  EXPECT_EQ(record.DllStatus0, vendor::kStatusRefused);
  // The drive's own status code, 0x0B from the fault above, is kept here, while DllStatus0 says
  // that the command was refused.
  EXPECT_EQ(record.DllStatus1, 0x0B);
  EXPECT_EQ(record.Report.Result, kStepPassed);
  // No identity text is shown because its read failed, yet the status stays a green pass and the
  // lamp is switched to true.
  EXPECT_EQ(View(0).Now().identity, "");
  EXPECT_EQ(View(0).Now().status.colour, kColourGreen);
  EXPECT_EQ(View(0).Now().status.text.rfind("Pass!", 0), 0u);
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{1, true}}));
}

}  // namespace
}  // namespace vorlane::production::test
