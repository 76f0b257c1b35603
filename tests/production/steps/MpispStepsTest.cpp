// The MPISP download steps on the simulated station: the packets of the image with their
// dwords, the return to ROM code first, what a drive in ISP mode keeps, the KX edition's
// download with its RAM test and seven vendor reads, and the code of every failure.

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/ByteOrder.h"
#include "production/flow/StepStation.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

using sim::FaultAction;
using sim::FaultMatch;
using vorlane::test::ReadFileBytes;

// The two lowest bits of an NVMe opcode give the direction of the data, so C0h moves none, C1h
// sends data to the drive and C2h brings data back. The tests use these values to pick commands
// out of the seen list and to aim faults.
constexpr std::uint8_t kVendorNonData = 0xC0, kVendorWrite = 0xC1, kVendorRead = 0xC2;

class MpispStepsTest : public StepStation {
 protected:
  void SetUp() override {
    StepStation::SetUp();
    // Set after the base set-up has run, so that the base cannot overwrite it. The KX fixture
    // further down turns on its own download switch instead.
    config_.DoPretest = 1;
  }
  // Reads the trace file from disk at the moment of the call, so it belongs after Run. The port
  // counts from zero.
  std::string TraceText(int port) const {
    return ReadFileBytes(std::filesystem::path(state_->SlotThreads[static_cast<std::size_t>(port)]->TracePath));
  }
};

TEST_F(MpispStepsTest, ANineKilobyteImageGoesOutInThreePacketsAfterTheReturnToRom) {
  InstallDrives(1);  // the drive runs its MP firmware
  Prepare(0);
  Run();

  EXPECT_EQ(Commands(0, kVendorNonData, 0x01).front(), (SeenCommand{kVendorNonData, 0, 0x01, 1, 0}));
  // The second field counts dwords and the fourth is the offset in 512-byte blocks: 0x1000 dwords
  // are 16384 bytes or 0x20 blocks, which is where the second packet starts. The last packet
  // brings the total to 0x9000 bytes and sets the top bit of its offset. Comparing the whole list
  // also fixes the order and rules out a fourth packet.
  EXPECT_EQ(Commands(0, kVendorWrite, 0x88),
            (std::vector<SeenCommand>{{kVendorWrite, 0x1000, 0x80000088, 0x00000000, 0},
                                      {kVendorWrite, 0x1000, 0x80000088, 0x00000020, 0},
                                      {kVendorWrite, 0x0400, 0x80000088, 0x80000040, 0}}));
  EXPECT_EQ(Worker(0).Passed, 1) << Text(0);
  // The lines are searched as one joined text, so a line added or lost between them fails the
  // test. There is no <2> line because that number belongs to the erase-count read, which the ISP
  // test below shows. The run mode is read before the download as <1> and after it as <4>.
  EXPECT_NE(TraceText(0).find("Step1: Download MPISP\r\n"
                              "       <1>QrvPtestCheckRunMode()\r\n"
                              "       <3>DownloadMPISPBySmallPacket()\r\n"
                              "       <4>QrvPtestCheckRunMode()\r\n"
                              "Step2: Do Pretest\r\n"),
            std::string::npos)
      << TraceText(0);
}

TEST_F(MpispStepsTest, AShortImageGoesOutAsOnePlainWriteAndARomDriveIsNotSentBack) {
  // 0x2000 bytes are the 0x800 dwords of the single write expected below. The length has to be set
  // before the port is prepared.
  mpispLength_ = 0x2000;
  InstallDrives(1, "ROM");
  Prepare(0);
  Run();

  EXPECT_TRUE(Commands(0, kVendorNonData, 0x01).empty());
  // An image that fits in one command goes out with a plain 0x88 and offset 0. The top bits in the
  // third and fourth fields appear when the image is split.
  EXPECT_EQ(Commands(0, kVendorWrite, 0x88), (std::vector<SeenCommand>{{kVendorWrite, 0x800, 0x88, 0, 0}}));
  EXPECT_EQ(Worker(0).Passed, 1) << Text(0);
}

TEST_F(MpispStepsTest, AnIspDriveIsReadAndSentBackToRomBeforeTheDownload) {
  InstallDrives(1, "ISP");
  Prepare(0);
  Run();

  EXPECT_EQ(Worker(0).Passed, 1) << Text(0);
  // The whole list is compared here, so a second return to ROM code would fail the test.
  EXPECT_EQ(Commands(0, kVendorNonData, 0x01), (std::vector<SeenCommand>{{kVendorNonData, 0, 0x01, 1, 0}}));
  EXPECT_EQ(ReadFileBytes(DumpPath(0, "DumpGlobEraseCnt.bin", true)).size(), 512u);
  // The joined text fixes the order: run mode, erase counts, then the packets. The bracketed
  // numbers do not shift when a step is left out, so the download is <3> here and in the first
  // test alike.
  EXPECT_NE(TraceText(0).find("       <1>QrvPtestCheckRunMode()\r\n"
                              "       <1.1>QrvDataInVendorCmdReadGlobEraseCnt()\r\n"
                              "       <2>QrvDataInVendorCmdReadGlobEraseCnt()\r\n"
                              "       <3>DownloadMPISPBySmallPacket()\r\n"),
            std::string::npos);
  EXPECT_EQ(Worker(0).KeepRDTOutsideIsp, 0);
}

TEST_F(MpispStepsTest, PretestOptionThreeOnAnIspDriveWithoutTheRdtFirmwareBecomesTwo) {
  config_.PretestOption = 3;
  config_.CheckRDTResult = 1;
  InstallDrives(1, "ISP");
  Prepare(0);
  Run();

  const SlotRunRecord& r = Record(0);
  // The configuration asks for option 3 with the RDT check on, and the run rewrites both in the
  // slot record. The checks therefore read the record and not config_.
  EXPECT_EQ(r.PretestOption, 2u);
  EXPECT_EQ(r.CheckRDTResult, 0);
  // The drive setting table has to follow the lowered option: its little-endian dword at 0x68
  // holds 1 when the record holds option 2.
  EXPECT_EQ(platform::LoadLe32(r.DriveSettingTable, 0x68), 1u);
  EXPECT_EQ(Worker(0).DriveKeepsRDTResult, 0);
  EXPECT_EQ(Worker(0).Passed, 1) << Text(0);
}

TEST_F(MpispStepsTest, KeepingTheRdtResultOutsideIspLooksForAStoredReport) {
  config_.KeepRDTResult = 1;
  InstallDrives(1);
  Prepare(0);
  Run();

  EXPECT_EQ(Worker(0).KeepRDTOutsideIsp, 1);
  // A drive produced for the first time has no information block, so no kept report.
  EXPECT_EQ(Record(0).MajorProcedure, stage::kPretest);
  // The failure belongs to the pretest stage and not to the download. DllApi is 0, as in those
  // cases of the table below where no library entry is made to fail.
  EXPECT_EQ(Record(0).SubError, 0x2C);
  EXPECT_EQ(Record(0).DllApi, 0);
}

TEST_F(MpispStepsTest, ADriveThatStaysInRomFailsWithRunModeCodes) {
  InstallDrives(1);
  Prepare(0);
  // The controller acknowledges every packet without taking it.
  station_->InjectFault(FaultMatch().OnDevice(PortSerial(0)).WithNvmeOpcode(kVendorWrite).Always(),
                        FaultAction::Nvme(0, 0));
  // Status 0 makes the packets look accepted, so the failure comes to light at the run-mode read
  // that follows the download.
  Run();

  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(DriveRunMode(0), 0);
  EXPECT_EQ(r.MajorProcedure, stage::kDownloadMPISP);
  EXPECT_EQ(r.SubError, 0x05);
  EXPECT_EQ(r.DllApi, 0x01);
  // The numbers in the text are stage 20h, sub-error 05h, library entry 01h and its status byte
  // 00h. The daily row packs the same four into 2005(0100).
  EXPECT_EQ(Text(0), "Download MPISP Fail(20)/(05/01.00)Not MPISP Fail");
  const std::string row = DailyRow(0);
  // The ending is 13 characters long: ten for the code, then tab, carriage return and line feed.
  // On a shorter row the subtraction would wrap and substr would throw, which also fails the test.
  EXPECT_EQ(row.substr(row.size() - 13), "2005(0100)\t\r\n") << row;
  EXPECT_EQ(r.Report.Pretest, kStepFailed);
  EXPECT_EQ(r.Report.Result, kStepFailed);
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{1, false}}));
}

struct MpispFailure {
  const char* name;
  const char* runMode;
  // Called between Prepare and Run, when the slot record is already filled and the run has yet to
  // meet the fault or the changed field.
  std::function<void(StepStation&, sim::SimStation&, SlotRunRecord&)> arrange;
  std::uint8_t sub, dll;
  std::array<std::uint8_t, 2> status;
};
// GoogleTest finds this overload by the argument's type and prints the case name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const MpispFailure& c, std::ostream* os) { *os << c.name; }

// The fixture already brings in the GoogleTest base class, so the parameter has to come from
// WithParamInterface. TestWithParam would add a second Test base.
class MpispFailureTest : public MpispStepsTest, public ::testing::WithParamInterface<MpispFailure> {};

TEST_P(MpispFailureTest, TheFailureLeavesItsCodes) {
  const MpispFailure& c = GetParam();
  InstallDrives(1, c.runMode);
  Prepare(0);
  c.arrange(*this, *station_, Record(0));
  Run();

  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(r.MajorProcedure, stage::kDownloadMPISP);
  EXPECT_EQ(r.SubError, c.sub);
  EXPECT_EQ(r.DllApi, c.dll);
  EXPECT_EQ(r.DllStatus0, c.status[0]);
  EXPECT_EQ(r.DllStatus1, c.status[1]);
  EXPECT_EQ(r.Report.Pretest, kStepFailed);
}

FaultMatch OnPort0() { return FaultMatch().OnDevice(PortSerial(0)); }

INSTANTIATE_TEST_SUITE_P(
    Codes, MpispFailureTest,
    ::testing::Values(
        MpispFailure{"FirstRunModeRead", "MPISP",
                     [](auto&, auto& s, auto&) {
                       // With no After, the fault takes the first call of the entry. The two
                       // arguments of EntryFails are the bytes expected in DllStatus0 and
                       // DllStatus1.
                       s.InjectFault(OnPort0().InEntry("_QrvPtestCheckRunMode"), FaultAction::EntryFails(3, 0x40));
                     },
                     0x02, 0x01, {3, 0x40}},
        MpispFailure{"DriveInfoInIspMode", "ISP",
                     [](auto&, auto& s, auto&) {
                       s.InjectFault(OnPort0().InEntry("_QrvPtestReadDriveInfo"), FaultAction::EntryFails(4, 0x87));
                     },
                     0x25, 0x1D, {4, 0x87}},
        MpispFailure{"EraseCounts", "ISP",
                     [](auto&, auto& s, auto&) {
                       s.InjectFault(OnPort0().InEntry("_QrvDataInVendorCmdReadGlobEraseCnt"),
                                     FaultAction::EntryFails(3, 0x53));
                     },
                     0x03, 0x02, {3, 0x53}},
        MpispFailure{"NoController", "MPISP", [](auto&, auto&, auto& r) { r.SlotMap = nullptr; }, 0x30, 0, {0, 0}},
        MpispFailure{"ControllerInfoRefused", "MPISP",
                     [](auto&, auto& s, auto&) {
                       // The library's run-mode read begins (C2h B4h) and reads the block
                       // (C2h 40h); the third read is the step's own.
                       s.InjectFault(OnPort0().WithNvmeOpcode(0xC2).After(2), FaultAction::Nvme(0, 0x06));
                     },
                     0x30, 0, {0, 0}},
        MpispFailure{"ReturnToRomRefused", "MPISP",
                     [](auto&, auto& s, auto&) {
                       s.InjectFault(OnPort0().WithNvmeOpcode(kVendorNonData), FaultAction::Nvme(0, 0x06));
                     },
                     0x2D, 0, {0, 0}},
        MpispFailure{"PacketRefused", "MPISP",
                     [](auto&, auto& s, auto&) {
                       // The first packet passes and the second is refused, so the image is cut
                       // off halfway. The codes are the same as for an empty image or one that is
                       // too long.
                       s.InjectFault(OnPort0().WithNvmeOpcode(kVendorWrite).After(1), FaultAction::Nvme(0, 0x06));
                     },
                     0x04, 0, {0, 0}},
        MpispFailure{"EmptyImage", "MPISP", [](auto&, auto&, auto& r) { r.MpispLength = 0; }, 0x04, 0, {0, 0}},
        // A length beyond the image slot is refused, never read past the slot.
        MpispFailure{"LengthBeyondTheSlot", "MPISP", [](auto&, auto&, auto& r) { r.MpispLength = 0x40001; }, 0x04,
                     0, {0, 0}},
        MpispFailure{"SecondRunModeRead", "MPISP",
                     [](auto&, auto& s, auto&) {
                       // The read before the download passes and the one after it fails. The codes
                       // match those of a drive that stays in ROM, but here the status bytes are
                       // filled.
                       s.InjectFault(OnPort0().InEntry("_QrvPtestCheckRunMode").After(1),
                                     FaultAction::EntryFails(3, 0x41));
                     },
                     0x05, 0x01, {3, 0x41}}),
    [](const ::testing::TestParamInfo<MpispFailure>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- KX edition

class KXMpispTest : public StepStation {
 protected:
  void SetUp() override {
    StepStation::SetUp();
    system_.Tavisk = 1;
    config_.DownloadKXMPISP = 1;
  }
  // The dump of read i: the drive's KX data page i, the start of the RAM area the step's
  // RAM test filled with 5Ah.
  std::string KXDump(int port, int i, bool passed) const {
    return ReadFileBytes(DumpPath(port, "KX_MPISP_Data" + std::to_string(i) + ".bin", passed));
  }
};

TEST_F(KXMpispTest, TheKXImageGoesOutInLargePacketsAndSevenReadsAreDumped) {
  InstallDrives(1);
  Prepare(0);
  Run();

  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 1) << Text(0);
  // The same 0x9000 bytes as in the small-packet test: 0x2000 dwords are 32768 bytes or 0x40
  // blocks, so the second packet starts at 0x40 and carries the remaining 0x400 dwords.
  EXPECT_EQ(Commands(0, kVendorWrite, 0x88),
            (std::vector<SeenCommand>{{kVendorWrite, 0x2000, 0x80000088, 0x00000000, 0},
                                      {kVendorWrite, 0x0400, 0x80000088, 0x80000040, 0}}));
  EXPECT_EQ(DriveRunMode(0), 1);
  std::vector<SeenCommand> reads;
  // 0x200 dwords are the 2048 bytes of one dump, and the fourth field carries the page number.
  for (std::uint32_t i = 0; i < 7; ++i) reads.push_back({kVendorRead, 0x200, 0xFE, i, 0});
  EXPECT_EQ(Commands(0, kVendorRead, 0xFE), reads);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(KXDump(0, i, true), std::string(2048, '\x5A')) << i;
  EXPECT_EQ(r.SubError, 0);
}

struct KXFailure {
  const char* name;
  const char* entry;
  // Calls of the entry that succeed before the failing one.
  std::uint32_t after;
  std::uint8_t sub, dll;
  int dumpsLeft;
};
void PrintTo(const KXFailure& c, std::ostream* os) { *os << c.name; }

class KXFailureTest : public KXMpispTest, public ::testing::WithParamInterface<KXFailure> {};

TEST_P(KXFailureTest, TheFailureLeavesItsCodesAndTheDumpsBeforeIt) {
  const KXFailure& c = GetParam();
  InstallDrives(1);
  Prepare(0);
  station_->InjectFault(FaultMatch().OnDevice(PortSerial(0)).InEntry(c.entry).After(c.after),
                        FaultAction::EntryFails(6, 9));
  Run();

  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(r.MajorProcedure, stage::kDownloadKXMPISP);
  EXPECT_EQ(r.SubError, c.sub);
  EXPECT_EQ(r.DllApi, c.dll);
  EXPECT_EQ(r.DllStatus0, 6);
  EXPECT_EQ(r.DllStatus1, 9);
  for (int i = 0; i < 7; ++i) {
    const std::string name = "KX_MPISP_Data" + std::to_string(i) + ".bin";
    // The dumps are looked for in the folder for passed ports although the port fails. In the
    // FourthVendorRead case three reads pass, so files 0 to 2 exist and files 3 to 6 do not.
    EXPECT_EQ(std::filesystem::exists(DumpPath(0, name, true)), i < c.dumpsLeft) << name;
    if (i < c.dumpsLeft) {
      EXPECT_EQ(KXDump(0, i, true), std::string(2048, '\x5A')) << name;
    }
  }
}

// Both RAM reads fail with 3Bh and 29h, so the codes do not tell which of them it was; the After
// count is what reaches the second one.
INSTANTIATE_TEST_SUITE_P(
    Codes, KXFailureTest,
    ::testing::Values(KXFailure{"RunMode", "_QrvPtestCheckRunMode", 0, 0x05, 0x01, 0},
                      KXFailure{"RamWrite", "_QrvDataOutVendorCmdWriteRam", 0, 0x3A, 0x28, 0},
                      KXFailure{"FirstRamRead", "_QrvDataInVendorCmdReadRam", 0, 0x3B, 0x29, 0},
                      KXFailure{"SecondRamRead", "_QrvDataInVendorCmdReadRam", 1, 0x3B, 0x29, 0},
                      KXFailure{"FourthVendorRead", "_QrvNVMePassThrough", 3, 0x3C, 0x2A, 3}),
    [](const ::testing::TestParamInfo<KXFailure>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vorlane::production::test
