// The RDT result check through the worker on the simulated station: reports the drive
// holds (passed, unfinished, failing) are read back whole through our pretest library's
// report check, a drive without a report fails with the library's reason, a drive that
// kept its report in its system blocks gives it from there, and every outcome goes to the
// port's read record and the files of "RDT File".

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/binding/VendorDll.h"
#include "production/flow/StepStation.h"
#include "production/rdt/RDTDecode.h"
#include "production/rdt/RDTReadSteps.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/drive/PretestFirmware.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

using vorlane::test::ReadFileBytes;

// The panel's serial carries a separator: the file names must stay inside "RDT File".
constexpr const char* kPanelLabel = "[Port1]FW Rev:ISP50001\rMN:VORLANE\rSN:RDT/SN 01";
constexpr const char* kSafeSerial = "RDT_SN 01";

class CheckRDTModeTest : public StepStation {
 protected:
  void SetUp() override {
    StepStation::SetUp();
    config_.ReadRDTResultRun = 1;
  }
  // The drive's report: the model's passed one, reshaped; an empty shape leaves it out.
  std::vector<std::uint8_t> GiveReport(const std::function<void(std::vector<std::uint8_t>&)>& shape) {
    std::vector<std::uint8_t> report;
    station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) {
      report = d.Pretest().MakeRdtReport();
      if (shape) shape(report);
      d.Pretest().SetRdtReport(report);
    });
    return report;
  }
  void PreparePort0() {
    Prepare(0);
    Record(0).Page.DeviceLabel = kPanelLabel;
  }
  std::filesystem::path RdtFolder() const { return state_->ProgramFolder / "RDT File"; }
};

struct ReportCase {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> shape;
  bool finished, passed;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
class RdtReportTest : public CheckRDTModeTest, public ::testing::WithParamInterface<ReportCase> {};

// The mode reads the report; what it says is the RDT page's to judge, so every report the
// library can read passes the port.
TEST_P(RdtReportTest, AReadableReportIsKeptWholeAndWritten) {
  const ReportCase& c = GetParam();
  InstallDrives(1, "ISP");
  const std::vector<std::uint8_t> report = GiveReport(c.shape);
  PreparePort0();
  Run();

  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 1) << r.RDTRead.Message.data();
  EXPECT_EQ(r.RDTRead.Status, production::rdt_step::kRead);
  ASSERT_GE(report.size(), production::kRDTReportSize);
  EXPECT_TRUE(std::equal(r.RDTReport.begin(), r.RDTReport.end(), report.begin()));
  EXPECT_EQ(production::IsRDTFinished(r.RDTReport), c.finished);
  EXPECT_EQ(production::IsRDTPassed(r.RDTReport), c.passed);
  // The test path names the firmware the drive runs.
  EXPECT_NE(r.RDTRead.FirmwareVersion[0], '\0');
  EXPECT_EQ(ReadFileBytes(RdtFolder() / (std::string(kSafeSerial) + "_RDT.bin")).size(), production::kRDTReportSize);
  EXPECT_EQ(ReadFileBytes(RdtFolder() / "DBG" / "Status.bin").size(), kDefaultStatusTableSize);
  // No three-level code: the outcome is in the read record alone.
  EXPECT_EQ(r.MajorProcedure, 0);
  EXPECT_EQ(r.SubError, 0);
  EXPECT_EQ(View(0).Statuses().size(), 0u);
  EXPECT_EQ(DriveRunMode(0), 2);  // the closing reset (no PCIe switch here) starts its own firmware again
  for (WorkBuffer* buffer : Record(0).Buffers.InOrder()) EXPECT_FALSE(buffer->held());
}

INSTANTIATE_TEST_SUITE_P(Reports, RdtReportTest,
                         ::testing::Values(ReportCase{"Passed", nullptr, true, true},
                                           ReportCase{"Unfinished", [](auto& r) { r[8] = 0; }, false, true},
                                           ReportCase{"Failing",
                                                      [](auto& r) {
                                                        r[10] = 0x12;
                                                        r[11] = 0x80;
                                                      },
                                                      true, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(CheckRDTModeTest, ADriveWithoutAReportFailsWithTheLibrarysReason) {
  InstallDrives(1, "ISP");
  GiveReport([](auto& r) { r.clear(); });
  PreparePort0();
  Run();
  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(r.RDTRead.Status, production::rdt_step::kReportCheck);
  EXPECT_EQ(r.RDTRead.DllCode, vendor::kRdtNoReport);
  EXPECT_EQ(production::DescribeCheckRDTReportError(r.RDTRead.DllCode), "Cannot Find RDT Block");
  EXPECT_FALSE(std::filesystem::exists(RdtFolder() / (std::string(kSafeSerial) + "_RDT.bin")));
  EXPECT_EQ(ReadFileBytes(RdtFolder() / "DBG" / (std::string(kSafeSerial) + "_Fail_Status.bin")).size(),
            kDefaultStatusTableSize);
  EXPECT_FALSE(std::filesystem::exists(RdtFolder() / "DBG" / "Status.bin"));
}

struct SetupFailure {
  const char* entry;
  std::uint8_t step;
  const char* message;
};
void PrintTo(const SetupFailure& c, std::ostream* os) { *os << c.entry; }
class RdtSetupFailureTest : public CheckRDTModeTest, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(RdtSetupFailureTest, TheFailedCallNamesItsStepAndStatus) {
  const SetupFailure& c = GetParam();
  InstallDrives(1, "ISP");
  GiveReport(nullptr);
  PreparePort0();
  FailEntry(0, c.entry, 0x04, 0x0B);
  Run();
  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(r.RDTRead.Status, c.step);
  EXPECT_STREQ(r.RDTRead.Message.data(), c.message);
  EXPECT_EQ(r.MajorProcedure, 0);
  EXPECT_EQ(r.SubError, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RdtSetupFailureTest,
    ::testing::Values(
        SetupFailure{"_QrvDataInVendorCmdReadDriveInfo", 0x25, "Read Drive Info Fail(0x04/0x0B)"},
        SetupFailure{"_QrvNVMePassThrough", 0x35, "Read Lightswitch Fail(0x04/0x0B)"},
        SetupFailure{"_QrvPtestChkGPIOSetting", 0x06, "Check GPIO Setting Fail(0x04/0x0B)"},
        SetupFailure{"_QrvPtestFlashConnectivityTest", 0x08, "Check Flash Connectivity Fail(0x04/0x0B)"},
        SetupFailure{"_QrvPtestSetChCeMap", 0x09, "Gen CH/CE Map Fail(0x04/0x0B)"},
        SetupFailure{"_QrvPtestTranDriveSettingTableToParamTable", 0x0A, "Gen Database to Parameter Fail(0x04/0x0B)"},
        SetupFailure{"_QrvPtestSetCardMode", 0x0B, "Set Card Mode Fail(0x04/0x0B)"},
        SetupFailure{"_QrvPtestTranAdj", 0x0C, "Tran Adj Fail(0x04/0x0B)"}),
    [](const auto& test) { return std::string(test.param.entry + 1); });

TEST_F(CheckRDTModeTest, AFailedClosingResetFailsAReadThatWentWell) {
  InstallDrives(1, "ISP");
  GiveReport(nullptr);
  PreparePort0();
  FailEntry(0, "_QrvPtestResetDrive", 0x04, 0x0B);
  Run();
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(Record(0).RDTRead.Status, production::rdt_step::kReset);
  EXPECT_STREQ(Record(0).RDTRead.Message.data(), "Reset CPU Fail(0x04/0x0B)");
  // The report was read and written before the reset.
  EXPECT_TRUE(std::filesystem::exists(RdtFolder() / (std::string(kSafeSerial) + "_RDT.bin")));
}

TEST_F(CheckRDTModeTest, WithoutBuffersNothingUsesThemAndTheReadRecordSaysSo) {
  InstallDrives(1, "ISP");
  GiveReport(nullptr);
  PreparePort0();
  state_->Services.Allocate = [](std::size_t) { return std::unique_ptr<std::uint8_t[]>(); };
  station_->ClearEvents();
  Run();
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(Record(0).RDTRead.Status, production::rdt_step::kInitMemory);
  EXPECT_STREQ(Record(0).RDTRead.Message.data(), "Init Memory Fail");
  EXPECT_TRUE(station_->Events().empty());  // no reset without a status table
  EXPECT_FALSE(std::filesystem::exists(RdtFolder() / "DBG" / (std::string(kSafeSerial) + "_Fail_Status.bin")));
}

// A drive that asks to keep its report takes the kept-result path; without an information
// block in its system blocks there is no report to take.
TEST_F(CheckRDTModeTest, AKeptReportWithoutAnInformationBlockFailsTheDump) {
  InstallDrives(1, "ISP");
  GiveReport(nullptr);
  PreparePort0();
  std::vector<std::uint8_t> mpInfo(8192, 0);
  mpInfo[0x1010] = 1;  // the MP information's keep-RDT-result flag
  std::vector<std::uint8_t> status(vendor::kStatusTableSize), parameters(1024);
  ASSERT_NE(device::VendorDlls().dll_QrvPtestWriteMpInfo(Record(0).DriveHandle, mpInfo.data(), 16, parameters.data(),
                                                         status.data()),
            0);
  station_->ClearEvents();
  Run();
  const SlotRunRecord& r = Record(0);
  EXPECT_EQ(Worker(0).Passed, 0);
  EXPECT_EQ(r.RDTRead.Status, production::rdt_step::kSystemBlock);
  EXPECT_EQ(std::string(r.RDTRead.Message.data()).rfind("Dump Info Block Fail(Flag = 0x", 0), 0u)
      << r.RDTRead.Message.data();
  EXPECT_FALSE(std::filesystem::exists(RdtFolder() / (std::string(kSafeSerial) + "_RDT.bin")));
}

TEST_F(CheckRDTModeTest, ALargerResultSizeWritesTheWholeResultAndKeepsOneReport) {
  system_.RDTResultSize = 200;
  InstallDrives(1, "ISP");
  GiveReport(nullptr);
  PreparePort0();
  Run();
  EXPECT_EQ(Worker(0).Passed, 1) << Record(0).RDTRead.Message.data();
  EXPECT_EQ(ReadFileBytes(RdtFolder() / (std::string(kSafeSerial) + "_RDT.bin")).size(), 200u * 1024);
}

}  // namespace
}  // namespace vorlane::production::test
