// The QC step of the full flow on the simulated station, through the worker: a drive that
// holds the MP information block the station's builders made passes (Samsung and BiCS4
// parts, whose automatic clocks a rule of its own would judge wrongly), a drive that
// differs fails with the code and text of the first difference, and failed reads.

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/binding/VendorDll.h"
#include "platform/Text.h"
#include "production/flow/LateStepStation.h"
#include "production/flow/QcDriveImages.h"
#include "production/results/TraceFiles.h"
#include "sim/drive/NvmeDrive.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

// The fixture finds the drive by this serial everywhere: to reach the simulated drive, to start
// the port and to aim injected faults. A test that installs another serial must use it in all
// three places.
constexpr std::string_view kDriveSerial = "QC00000007";
constexpr std::string_view kDriveModel = "VORLANE QC MODEL";
constexpr std::string_view kDriveFirmware = "QCFW0001";

class QcFlowTest : public LateStepStation {
 protected:
  void SetUp() override {
    LateStepStation::SetUp();
    // Set before a test builds images, because StoreImages hands system_ to BuildQcDrive.
    system_.ShowSmartTemperature = 1;
  }

  // A finished drive on port 2 and a configuration it was made by: the identity and
  // option settings of QcConfig, with the OUI and EUI-64 the drive reports.
  void MakeDrive(std::string_view flashPart, std::string_view model = kDriveModel,
                 std::string_view capacity = "240GB") {
    // The drive must be installed first, since its identity is read back through the station
    // below.
    Install(FinishedDrive(1, kDriveSerial, model, kDriveFirmware, capacity));
    config_ = QcConfig(flashPart);
    // These assignments come after QcConfig because it replaces the whole record. The name is the
    // default model even when a caller passes another one for the drive.
    config_.ModelName = std::string(kDriveModel);
    config_.FWRevision = std::string(kDriveFirmware);
    config_.DoQC = 1;
    station_->WithNvmeDrive(std::string(kDriveSerial), [&](sim::NvmeDrive& drive) {
      const std::vector<std::uint8_t> id = drive.IdentifyController();
      const std::vector<std::uint8_t> ns = drive.IdentifyNamespace();
      // The three bytes are printed from the highest offset down: 01, 02, 03 at 73 to 75 give
      // "030201".
      config_.IEEE = platform::Format("%02X%02X%02X", id[75], id[74], id[73]);
      config_.EUI64.clear();
      // Appends bytes 127 down to 120 as 16 hex digits, so the string has to be emptied first.
      for (int i = 127; i >= 120; --i) config_.EUI64 += platform::Format("%02X", ns[static_cast<std::size_t>(i)]);
    });
  }

  // Builds the drive's images for the flash part and stores the MP information block on
  // the drive, as the Write MP Info step does; spoil changes the block first.
  void StoreImages(const config::FlashParameterRecord& flash,
                   const std::function<void(std::array<std::uint8_t, qc::kMPInfoBytes>&)>& spoil = {}) {
    // The block is built from config_ as it stands now. A test that wants drive and configuration
    // to agree changes config_ before this call; one that wants them to differ changes it
    // afterwards.
    QcDriveImages images = BuildQcDrive(config_, system_, flash, kDriveSerial, kDriveFirmware);
    // An empty std::function tests false; calling it would throw, so the check lets most tests
    // leave spoil out.
    if (spoil) spoil(images.MPInfo);
    std::vector<std::uint8_t> status(vendor::kStatusTableSize);
    std::vector<std::uint8_t> parameterTable(1024);
    // Uses the drive handle in the port's record, so the port has to be started before this call.
    // ASSERT_NE leaves just this method: the test that called it carries on.
    ASSERT_NE(device::VendorDlls().dll_QrvPtestWriteMpInfo(Record(kPort).DriveHandle, images.MPInfo.data(), 16,
                                                           parameterTable.data(), status.data()),
              0);
  }

  // Takes just the file name from the worker's path and looks it up under folder_.
  std::string Trace() const {
    return vorlane::test::ReadFileBytes(folder_.Path() / "Log File" / "Trace" /
                                        std::filesystem::path(Worker(kPort).TracePath).filename());
  }
  // Dereferences the slot's thread without a check, so the port must have one.
  const InitQrvDiskThread& Worker(int port) const { return *state_->SlotThreads[static_cast<std::size_t>(port)]; }

  static constexpr int kPort = 2;
};

struct PartCase {
  const char* name;  // for the test's name
  // Holds spaces, which a gtest name may not, hence the separate name field.
  const char* part;
  std::uint8_t maker;
  std::int32_t p40;
};
// gtest finds this overload through the namespace of PartCase, so it must stay beside the type.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const PartCase& c, std::ostream* os) { *os << c.part; }

class QcPartTest : public QcFlowTest, public ::testing::WithParamInterface<PartCase> {};

TEST_P(QcPartTest, ADriveMadeByTheBuildersPassesWithTheStepsTrace) {
  const PartCase& p = GetParam();
  MakeDrive(p.part);
  StartWithController(kPort, 1, kDriveSerial);
  // Comes after the start, which supplies the port, and before Run, which compares the block.
  StoreImages(FlashPart(p.part, p.maker, p.p40));
  Run();

  // The cast prints the code as a number, where a byte-sized type would come out as a character.
  EXPECT_EQ(Worker(kPort).Passed, 1) << int(Record(kPort).SubError);
  EXPECT_EQ(Record(kPort).SubError, 0);
  EXPECT_EQ(Record(kPort).Report.QcCheck, kStepPassed);
  // The literals join into one string, so the search succeeds just when these lines follow each
  // other directly, with this exact spelling and CRLF line ends.
  EXPECT_NE(Trace().find("Step8: Do QC\r\n"
                         "       <1>IdnefityController()\r\n"
                         "       <2>IdnefityNamespace()\r\n"
                         "       <3>ReadDriveInfo()\r\n"
                         "       <4>ReadLightSwitch()\r\n"
                         "Final: Update Device Information\r\n"),
            std::string::npos)
      << Trace();
  // Searches the whole history, because a later status may have replaced this one by the end of
  // the run. One vector is kept so that begin and end belong to the same object.
  const std::vector<RecordingPortView::Status> statuses = View(kPort).Statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), RecordingPortView::Status{"QC Procedure", 97, kColourGreen}),
            statuses.end());
}

INSTANTIATE_TEST_SUITE_P(Parts, QcPartTest,
                         ::testing::Values(PartCase{"Samsung", "Samsung V5 512Gb", 0xEC, 0},
                                           PartCase{"ToshibaBics4", "Toshiba bics4 256Gb", 0x98, 0},
                                           PartCase{"SandiskBics4", "Sandisk bics4 512Gb", 0x45, 0},
                                           PartCase{"MicronB16", "Micron B16 256Gb", 0x2C, 3}),
                         [](const auto& test) { return std::string(test.param.name); });

// The QC-only mode runs the same check on a finished drive and shows its own pass.
TEST_F(QcFlowTest, TheQcOnlyModeChecksAFinishedDriveAndShowsQcPass) {
  MakeDrive("Samsung V5 512Gb");
  // Set before the port starts, so the mode is in place for the whole run.
  state_->QCOnlyRun = 1;
  StartWithController(kPort, 1, kDriveSerial);
  StoreImages(FlashPart("Samsung V5 512Gb", 0xEC, 0));
  Run();
  EXPECT_EQ(Worker(kPort).Passed, 1) << int(Record(kPort).SubError);
  EXPECT_EQ(Record(kPort).MajorProcedure, stage::kQC);
  // In this mode a passing run has Passed at 1 while Report.Result is kStepFailed, so neither
  // field can stand in for the other.
  EXPECT_EQ(Record(kPort).Report.Result, kStepFailed);
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(View(kPort).Now().status, (RecordingPortView::Status{"QC Pass!", 100, kColourGreen}));
}

// A difference is made from one of two sides: configure alters the configuration after the block
// is stored, spoil alters the block before it is stored. Each case fills one and leaves the other
// empty.
struct MismatchCase {
  const char* name;
  std::function<void(config::ConfigRecord&)> configure;
  std::function<void(std::array<std::uint8_t, qc::kMPInfoBytes>&)> spoil;
  std::uint8_t subError;
  std::string text;
};
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

class QcMismatchTest : public QcFlowTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(QcMismatchTest, FailsWithTheFirstDifferencesCodeAndText) {
  const MismatchCase& m = GetParam();
  MakeDrive("Samsung V5 512Gb");
  StartWithController(kPort, 1, kDriveSerial);
  StoreImages(FlashPart("Samsung V5 512Gb", 0xEC, 0), m.spoil);
  // The port has already started, so the changed record is copied into the shared instance for the
  // run to see. Doing this before StoreImages would build the block from the changed values and
  // remove the difference.
  if (m.configure) {
    m.configure(config_);
    config::ConfigRecordInstance() = config_;
  }
  Run();

  const SlotRunRecord& r = Record(kPort);
  EXPECT_EQ(Worker(kPort).Passed, 0);
  EXPECT_EQ(r.MajorProcedure, stage::kQC);
  EXPECT_EQ(r.SubError, m.subError);
  EXPECT_EQ(r.DllApi, 0);
  EXPECT_EQ(r.Report.QcCheck, kStepFailed);
  // Exactly one lamp entry is expected, and lamps count from 1: port 2 switches lamp 3.
  EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{kPort + 1, false}}));
  EXPECT_EQ(View(kPort).Now().status.text, m.text);
}

// Each case alters a single value, so the first difference found is the one under test. The code
// appears again in the text: PowerStates writes 1 at 0x247 and expects 0x6B and "(6B)".
INSTANTIATE_TEST_SUITE_P(
    Fields, QcMismatchTest,
    ::testing::Values(
        MismatchCase{"Model",
                     [](config::ConfigRecord& c) { c.ModelName = "OTHER MODEL"; },
                     {},
                     0x50,
                     "QC Fail(62)/(50)Model Name Fail"},
        MismatchCase{"FirmwareOfTheRun",
                     [](config::ConfigRecord& c) { c.FWRevision.clear(); },
                     {},
                     0x53,
                     "QC Fail(62)/(53)FW Version Fail"},
        MismatchCase{"Capacity",
                     [](config::ConfigRecord& c) { c.DiskSizeIndex = 2; },
                     {},
                     0x55,
                     "QC Fail(62)/(55)Disk Size Fail"},
        MismatchCase{"FlashClock", {}, [](auto& mp) { mp[0x1400] = 200; }, 0x5A, "QC Fail(62)/(5A)Flash Clock Fail"},
        MismatchCase{
            "PowerStates", {}, [](auto& mp) { mp[0x247] = 1; }, 0x6B, "QC Fail(62)/(6B)Num of Power State Fail"},
        MismatchCase{"SmartTemperature",
                     {},
                     [](auto& mp) { mp[0x3CD] = 1; },
                     0x73,
                     "QC Fail(62)/(73)Smart Temperature Value Fail"}),
    [](const auto& test) { return std::string(test.param.name); });

// A 4 TB drive, past 2^32 sectors: its whole size is compared, and a size at the 32-bit
// limit is no match.
struct SizeCase {
  const char* name;
  // Decides the unit of manualSize: the cases use 2 for sectors and 3 for gigabytes.
  std::int32_t capacityMethod;
  const char* manualSize;
  // Zero means the run is expected to pass.
  std::uint8_t subError;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class QcSizeTest : public QcFlowTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(QcSizeTest, ADrivePast32BitsIsComparedByItsWholeSize) {
  const SizeCase& c = GetParam();
  MakeDrive("Samsung V5 512Gb", kDriveModel, "4TB");
  // Set before both the start and StoreImages, so the block is built with the same size settings
  // and no later copy into the shared instance is needed.
  config_.CapacityMethod = c.capacityMethod;
  config_.ManualSize = c.manualSize;
  StartWithController(kPort, 1, kDriveSerial);
  // Proves the setup really passes 2^32 = 4294967296; cut to 32 bits, this size would read
  // 3519069872.
  EXPECT_EQ(devices_[static_cast<std::size_t>(kPort)]->GetCapacity(), 7814037168u);  // READ CAPACITY(16)
  StoreImages(FlashPart("Samsung V5 512Gb", 0xEC, 0));
  Run();
  EXPECT_EQ(Record(kPort).SubError, c.subError);
  EXPECT_EQ(Worker(kPort).Passed, c.subError == 0 ? 1 : 0);
}

// Both limit cases describe the same size: 4294967296 sectors of 512 bytes are 2199023255552
// bytes, about 2199 GB. A size clamped to 32 bits would wrongly match them.
INSTANTIATE_TEST_SUITE_P(Sizes, QcSizeTest,
                         ::testing::Values(SizeCase{"GigabytesMatch", 3, "4000", 0},
                                           SizeCase{"SectorsMatch", 2, "7814037168", 0},
                                           SizeCase{"GigabytesAtThe32BitLimit", 3, "2199", 0x55},
                                           SizeCase{"SectorsAtThe32BitLimit", 2, "4294967296", 0x55}),
                         [](const auto& test) { return std::string(test.param.name); });

struct ReadCase {
  const char* name;
  std::uint8_t nvmeOpcode;
  // Matching commands let through before the fault strikes. Opcode 0x06 with skip 1 spares
  // Identify Controller and hits Identify Namespace.
  std::uint32_t skip;
  std::uint8_t subError;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class QcReadTest : public QcFlowTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(QcReadTest, AFailedReadEndsTheCheckWithItsCode) {
  const ReadCase& c = GetParam();
  MakeDrive("Samsung V5 512Gb");
  StartWithController(kPort, 1, kDriveSerial);
  StoreImages(FlashPart("Samsung V5 512Gb", 0xEC, 0));
  // Injected last, so that commands sent during setup cannot use up the skip count.
  station_->InjectFault(
      sim::FaultMatch().OnDevice(std::string(kDriveSerial)).WithNvmeOpcode(c.nvmeOpcode).After(c.skip),
      sim::FaultAction::Nvme(0, 0x06));
  Run();
  EXPECT_EQ(Worker(kPort).Passed, 0);
  // Both Identify reads give 0x24, so the code alone does not tell which of them failed.
  EXPECT_EQ(Record(kPort).SubError, c.subError);
  EXPECT_EQ(Record(kPort).DllApi, 0);
}

// The check's reads in order: Identify Controller and Namespace (06h), then the drive
// information and the MP information block (vendor reads, C2h).
INSTANTIATE_TEST_SUITE_P(Reads, QcReadTest,
                         ::testing::Values(ReadCase{"IdentifyController", 0x06, 0, 0x24},
                                           ReadCase{"IdentifyNamespace", 0x06, 1, 0x24},
                                           ReadCase{"DriveInformation", 0xC2, 0, 0x25},
                                           ReadCase{"MPInformation", 0xC2, 1, 0x35}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(QcFlowTest, APortWithoutAControllerFailsItsFirstRead) {
  MakeDrive("Samsung V5 512Gb");
  Start(kPort, kDriveSerial);
  // Start is used here in place of StartWithController, and the test copies the configuration
  // itself. No images are stored, since the check ends at its first read.
  config::ConfigRecordInstance() = config_;
  Run();
  EXPECT_EQ(Worker(kPort).Passed, 0);
  EXPECT_EQ(Record(kPort).SubError, 0x24);
}

}  // namespace
}  // namespace vorlane::production::test
