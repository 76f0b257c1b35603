// The flow's paths that only a drive of another make, or a library entry with another
// answer, takes: drives described with other channel and CE masks, mixed die grades, an
// Intel flash's short grade entries, slow program times and a tagged ROM code; an
// information-block save that answers 2; and the Clear SMART firmware gate. Each runs
// through the worker on the simulated station.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Text.h"
#include "production/flow/StepStation.h"
#include "production/images/FirmwareImageSet.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

using vorlane::test::ReadFileBytes;

// Runs one simulated drive on port 0 through the whole worker and checks what is left in the slot
// record, on the drive and in the trace. A case sets the station's options and the drive's key
// text, installs the drive, then prepares and runs the port; the record is read after the run. The
// parameterised suites share DrivePathsTest for these steps, and their case names become the test
// names. ExpectFailed reads a refusal from the record and the lamps, while DriveInfoBlock and
// DriveImage copy back what reached the drive.
constexpr const char* kB16Part = "Micron B16A 256Gb";

class DrivePathsTest : public StepStation {
 protected:
  // The standard options are chosen before the test body runs, so an option that a case sets
  // itself overrides them.
  void SetUp() override {
    StepStation::SetUp();
    SelectStandardOptions();
  }
  void TearDown() override {
    // RomTagTest writes a pattern into this image, which belongs to the shared image set and not
    // to the fixture. Without the clearing, the pattern would still be there for the next test in
    // the process.
    FirmwareImageSetInstance().IspCoreA2Image.fill(0);
    StepStation::TearDown();
  }
  // For cases that leave the prepared record alone. A case that must plant bytes in the record
  // calls Prepare and Run itself and does so between the two.
  void RunPort0() {
    Prepare(0);
    Run();
  }
  // Streamed behind an assertion so that an unexpected result shows its cause. A failed
  // information-block save, for example, reads "50 1B 19 " followed by the port's status text.
  std::string Codes() const {
    const SlotRunRecord& r = state_->Slot(0);
    return platform::Format("%02X %02X %02X ", r.MajorProcedure, r.SubError, r.DllApi) +
           views_[0].Now().status.text;
  }
  // Fits a test that ran port 0 alone and once: the lamp list is compared whole, so a second lamp
  // entry fails the check as much as a wrong colour.
  void ExpectFailed(std::uint8_t stage, std::uint8_t sub, std::uint8_t dll) {
    const SlotRunRecord& r = Record(0);
    EXPECT_EQ(Worker(0).Passed, 0);
    EXPECT_EQ(r.MajorProcedure, stage);
    EXPECT_EQ(r.SubError, sub);
    EXPECT_EQ(r.DllApi, dll);
    EXPECT_EQ(Lamps(), (std::vector<std::pair<int, bool>>{{1, false}}));
  }
  // The drive is handed out inside the callback, so its block is copied into a local there. An
  // empty result means the drive holds no saved block, which the save test relies on.
  std::vector<std::uint8_t> DriveInfoBlock() {
    std::vector<std::uint8_t> block;
    station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) { block = d.Pretest().InfoBlock(); });
    return block;
  }
  std::vector<std::uint8_t> DriveImage() {
    std::vector<std::uint8_t> image;
    station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) { image = d.Pretest().ProductionImage(); });
    return image;
  }
};

// Finds the part as one unbroken run of bytes at whatever offset. An empty part counts as found in
// a non-empty whole, so the caller must pass a part with a real length.
bool Holds(const std::vector<std::uint8_t>& whole, std::span<const std::uint8_t> part) {
  return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// ---------------------------------------------------------------- flash configuration

struct MaskCase {
  const char* name;
  // Lines of the form Key=value, each closed by a newline, which InstallDrives receives as part of
  // the drive's description.
  const char* keys;
  std::uint8_t sub;  // 0: the port passes
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }
class FlashMaskTest : public DrivePathsTest, public ::testing::WithParamInterface<MaskCase> {};

// A mask the flow refuses must end the port in the pretest with the case's sub code, and an
// accepted one must carry the port through to a pass.
TEST_P(FlashMaskTest, TheDriveInformationMasksDecideTheFlashConfiguration) {
  InstallDrives(1, "MPISP", "Inbox", GetParam().keys);
  RunPort0();
  if (GetParam().sub == 0) {
    EXPECT_EQ(Worker(0).Passed, 1) << Codes();
  } else {
    ExpectFailed(stage::kPretest, GetParam().sub, 0);
    // Together with the library code of 0 this shows that the flow refused the mask itself and did
    // not pass on a library error.
    EXPECT_EQ(Record(0).DllStatus0, 0);
  }
}

// 0x07 is binary 111, three channels, and is refused with 0x29. For the CE masks, 0x10 sets bit 4,
// above CEs 0 to 3, and 0x06 is 0110, CEs 1 and 2 without CE 0; both give 0x2A. 0x05 is 0101, CEs
// 0 and 2, and passes, so a hole in the mask is not by itself a reason to refuse.
INSTANTIATE_TEST_SUITE_P(
    Masks, FlashMaskTest,
    ::testing::Values(MaskCase{"ThreeChannels", "ChannelMask=0x07\n", 0x29},
                      MaskCase{"CeMaskAboveTheFourCes", "CeMask=0x10\n", 0x2A},
                      MaskCase{"CeMaskWithAGap", "CeMask=0x06\n", 0x2A},
                      MaskCase{"CeZeroAndTwo", "CeMask=0x05\n", 0},
                      MaskCase{"AllFourCes", "CeMask=0x0F\n", 0}),
    [](const ::testing::TestParamInfo<MaskCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- die grades

struct GradeCase {
  const char* name;
  // Goes into the station's maker code as well as the first byte of the drive's flash ID, so that
  // both describe the same flash.
  std::uint8_t maker;
  bool mixed;
  std::size_t entry;  // grade bytes a die
};
void PrintTo(const GradeCase& c, std::ostream* os) { *os << c.name; }
class GradeTest : public DrivePathsTest, public ::testing::WithParamInterface<GradeCase> {};

// The run must fill the grade table the same way whether it passes or fails, so the table is
// checked after both outcomes. With mixed grades the pretest ends with 0x39.
TEST_P(GradeTest, EveryDieMustShowTheFirstDiesGradeInItsMakersEntrySize) {
  const GradeCase& c = GetParam();
  system_.CheckB1xMix = 1;
  config::ConfigRecordInstance().FlashPartNum = kB16Part;
  makerCode_ = c.maker;
  // The maker byte leads the ID: 0x89 gives 89A46432AA040000, and the other seven bytes stay the
  // same for both makers.
  const std::string keys = platform::Format("FlashId=%02XA46432AA040000\nMixedGrades=%d\n", c.maker, c.mixed ? 1 : 0);
  InstallDrives(1, "MPISP", "Inbox", keys);
  RunPort0();

  const SlotRunRecord& r = Record(0);
  if (c.mixed) {
    ExpectFailed(stage::kPretest, 0x39, 0);
  } else {
    EXPECT_EQ(Worker(0).Passed, 1) << Codes();
  }
  // Each die's entry fills its slot of 16 bytes as far as the maker's entry goes; the last
  // die that answers is the one of another grade.
  std::uint8_t ces = 0;
  station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) { ces = static_cast<std::uint8_t>(d.Pretest().Ces()); });
  // A row of 64 bytes has room for four slots of 16, and the die wanted is the last one in row 3.
  // With 4 CEs it starts at 192 + 48 = 240 and ends at byte 255; with 2 CEs it starts at 208.
  const std::size_t last = 3 * 64 + (ces - 1u) * 16;
  const std::uint8_t grade = r.GradeTable[0];
  // Without this check a table that was never filled would satisfy the comparisons of the unmixed
  // cases, since zero equals zero.
  EXPECT_NE(grade, 0);
  for (std::size_t i = 0; i < 16; ++i) {
    // With an entry of 8 the bytes 0 to 7 carry the grade and 8 to 15 must still be 0. A copy of
    // 16 bytes for Intel would show up here.
    EXPECT_EQ(r.GradeTable[i], i < c.entry ? grade : 0) << i;
    // In a mixed case the odd die reports a grade one higher than the first die's.
    EXPECT_EQ(r.GradeTable[last + i], i < c.entry ? (c.mixed ? grade + 1 : grade) : 0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Makers, GradeTest,
                         ::testing::Values(GradeCase{"MicronSame", 0x2C, false, 16},
                                           GradeCase{"MicronMixed", 0x2C, true, 16},
                                           GradeCase{"IntelSame", 0x89, false, 8},
                                           GradeCase{"IntelMixed", 0x89, true, 8}),
                         [](const ::testing::TestParamInfo<GradeCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- program speed

struct SpeedCase {
  const char* name;
  std::uint32_t timeUs;
  std::uint32_t speed;  // (6144 x 8 / 2048) x 1000000 / time
  bool passes;
};
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }
class ProgramSpeedTest : public DrivePathsTest, public ::testing::WithParamInterface<SpeedCase> {};

// A port below the minimum fails with 0x33, but its measured time and speed must still be in the
// record.
TEST_P(ProgramSpeedTest, EveryDieMustProgramAtTheMinimumSpeed) {
  const SpeedCase& c = GetParam();
  system_.EnCheckProgTime = 1;
  config_.TestWritePerformance = 1;
  InstallDrives(1, "MPISP", "Inbox", platform::Format("ProgramTime=%u\n", c.timeUs));
  RunPort0();  // the minimum is 100

  if (c.passes) {
    EXPECT_EQ(Worker(0).Passed, 1) << Codes();
  } else {
    ExpectFailed(stage::kPretest, 0x33, 0);
  }
  // Checked for the slow case too, so the figures have to be stored before the port is failed on
  // them.
  EXPECT_EQ(Record(0).ProgramTime[0], c.timeUs);
  EXPECT_EQ(Record(0).ProgramSpeed[0], c.speed);
}

// The formula comes to 24,000,000 / time: 200000 gives 120, 240000 gives 100 and 300000 gives 80.
// The middle case sits exactly on the minimum and passes, so the comparison must accept equality.
INSTANTIATE_TEST_SUITE_P(Times, ProgramSpeedTest,
                         ::testing::Values(SpeedCase{"Fast", 200000, 120, true}, SpeedCase{"AtTheMinimum", 240000, 100, true},
                                           SpeedCase{"Slow", 300000, 80, false}),
                         [](const ::testing::TestParamInfo<SpeedCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- shallow erase

struct ShallowCase {
  const char* name;
  std::uint32_t maker;
  const char* part;
  bool runs;
};
void PrintTo(const ShallowCase& c, std::ostream* os) { *os << c.name; }
class ShallowEraseTest : public DrivePathsTest, public ::testing::WithParamInterface<ShallowCase> {};

// The port passes in all three cases, so the pass says nothing about the fix. The dump file is the
// evidence: it exists when the fix ran and is absent when it was skipped.
TEST_P(ShallowEraseTest, OnlyAMicronB16GetsTheShallowEraseFix) {
  const ShallowCase& c = GetParam();
  system_.EnShallowEraseChk = 1;
  config::ConfigRecordInstance().FlashPartNum = c.part;
  makerCode_ = c.maker;
  InstallDrives(1);
  RunPort0();

  EXPECT_EQ(Worker(0).Passed, 1) << Codes();
  const std::filesystem::path dump = DumpPath(0, "ShallowEraseFix.bin", true);
  EXPECT_EQ(std::filesystem::exists(dump), c.runs);
  if (c.runs) {
    EXPECT_EQ(ReadFileBytes(dump).substr(0, 4), "SEFX");
    // The same four bytes must open both the dump and the record's result.
    EXPECT_EQ(std::string(Record(0).ShallowEraseResult.begin(), Record(0).ShallowEraseResult.begin() + 4), "SEFX");
  }
}

// The second case changes the part and the third the maker, so each condition is shown to be
// needed while the other one holds.
INSTANTIATE_TEST_SUITE_P(Parts, ShallowEraseTest,
                         ::testing::Values(ShallowCase{"MicronB16", 0x2C, kB16Part, true},
                                           ShallowCase{"MicronB17", 0x2C, "Micron B17A 512Gb", false},
                                           ShallowCase{"IntelB16", 0x89, kB16Part, false}),
                         [](const ::testing::TestParamInfo<ShallowCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- ROM code tag: A2 and boot image

struct RomCase {
  const char* name;
  bool tagged;
};
void PrintTo(const RomCase& c, std::ostream* os) { *os << c.name; }
class RomTagTest : public DrivePathsTest, public ::testing::WithParamInterface<RomCase> {};

// The tag has to steer four things together: the flag in the record, the byte in the MP
// information, the boot image in the information block and the presence of the A2 core in the
// production image.
TEST_P(RomTagTest, TheRomsTagChoosesTheBootImageAndTheA2Core) {
  const bool tagged = GetParam().tagged;
  system_.LoadA2 = 1;
  const std::vector<std::uint8_t> a2 = Pattern(FirmwareImageSetInstance().IspCoreA2Image.size(), 31);
  std::copy(a2.begin(), a2.end(), FirmwareImageSetInstance().IspCoreA2Image.begin());
  InstallDrives(1, "MPISP", "Inbox", tagged ? "RomTagged=1\n" : "");
  Prepare(0);
  const std::vector<std::uint8_t> lightSwitch = Pattern(4096, 33);
  // Fills the first 4096 bytes of the MP information, 0 to 0xFFF. The byte at 0x1011 checked below
  // lies beyond them, so the pattern cannot supply its value.
  std::copy(lightSwitch.begin(), lightSwitch.end(), Record(0).MPInfo.begin());
  // Boot images that cannot be mistaken for each other anywhere in the block.
  std::fill_n(Record(0).BootIspA1Image.begin(), Record(0).BootIspLength, 0xA1);
  std::fill_n(Record(0).BootIspA2Image.begin(), Record(0).BootIspLength, 0xA2);
  Run();

  const SlotRunRecord& r = Record(0);
  ASSERT_EQ(Worker(0).Passed, 1) << Codes();
  EXPECT_EQ(r.RomCodeTagged, tagged ? 1 : 0);
  EXPECT_EQ(r.MPInfo[0x1011], tagged ? 0xAB : 0xAC);
  const std::vector<std::uint8_t> info = DriveInfoBlock();
  // This line and the next belong together: the block must hold the boot image of the chosen core
  // and must not hold the other.
  EXPECT_EQ(Holds(info, std::span(r.BootIspA1Image.data(), r.BootIspLength)), tagged);
  EXPECT_EQ(Holds(info, std::span(r.BootIspA2Image.data(), r.BootIspLength)), !tagged);
  // An untagged ROM boots the A2 core: it stands after core 1, with the LightSwitch half of
  // the MP information at 0xB0000; a tagged one keeps the image as it was.
  const std::vector<std::uint8_t> image = DriveImage();
  // An assertion that stops the test, because the comparisons below read at fixed offsets up to
  // 0xB1000 and would run past the end of a shorter image.
  ASSERT_GE(image.size(), 0xB0000u + 4096);
  EXPECT_EQ(std::equal(a2.begin(), a2.begin() + 4096, image.begin() + 0x20000), !tagged);
  EXPECT_EQ(std::equal(lightSwitch.begin(), lightSwitch.end(), image.begin() + 0xB0000), !tagged);
  // Holds for both tags: adding the A2 core at 0x20000 must not disturb the bytes in front of it.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x20000, r.IspImage.begin()));
}

INSTANTIATE_TEST_SUITE_P(Roms, RomTagTest, ::testing::Values(RomCase{"Untagged", false}, RomCase{"Tagged", true}),
                         [](const ::testing::TestParamInfo<RomCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- information block save

TEST_F(DrivePathsTest, AnInformationBlockSaveThatAnswersTwoFailsTheWrite) {
  InstallDrives(1);
  // The fault is tied to this drive's serial and to one entry, so the earlier steps of the run
  // behave normally.
  station_->InjectFault(sim::FaultMatch().OnDevice(PortSerial(0)).InEntry("_QrvPtestSaveInfoBlock"),
                        sim::FaultAction::EntryReturns(2));
  RunPort0();

  ExpectFailed(stage::kWriteInfoBlock, 0x1B, 0x19);
  EXPECT_EQ(Record(0).Report.DL_ISP, kStepFailed);
  EXPECT_TRUE(DriveInfoBlock().empty());
  // The block was never compared: the failure is the save's.
  const std::string trace = ReadFileBytes(std::filesystem::path(Worker(0).TracePath));
  EXPECT_NE(trace.find("<3>QrvPtestSaveInfoBlock()"), std::string::npos);
  EXPECT_EQ(trace.find("<4>QrvPtestCompareInfoCheckSum()"), std::string::npos);
}

// ---------------------------------------------------------------- kept RDT report

TEST_F(DrivePathsTest, ADriveThatKeptItsReportIsJudgedByIt) {
  InstallDrives(1);
  station_->WithNvmeDrive(PortSerial(0), [](sim::NvmeDrive& d) { d.Pretest().SetRdtReport(d.Pretest().MakeRdtReport()); });
  Prepare(0);
  // Set between Prepare and Run, since it is the prepared record that the run works from.
  Record(0).MPInfo[0x1010] = 1;  // the drive is told to keep its report
  Run();
  // The second run proves nothing unless the first one finished, so the test stops here if it
  // failed.
  ASSERT_EQ(Worker(0).Passed, 1) << Codes();

  // Switched on after the first run, so that only the second run looks for a kept report.
  config_.KeepRDTResult = 1;
  RunPort0();
  EXPECT_EQ(Worker(0).Passed, 1) << Codes();
  EXPECT_EQ(Worker(0).DriveKeepsRDTResult, 1);
  EXPECT_EQ(std::string(Record(0).RDTReport.begin(), Record(0).RDTReport.begin() + 4), "RDT@");
  const std::string trace = ReadFileBytes(std::filesystem::path(Worker(0).TracePath));
  EXPECT_NE(trace.find("<5>CheckISPReadRDTResultForRefRDTBad()"), std::string::npos);
  EXPECT_EQ(trace.find("<16>QrvPtestCheckRDTReport()"), std::string::npos);
}

// ---------------------------------------------------------------- Clear SMART firmware gate

struct GateCase {
  const char* name;
  const char* firmware;
  bool passes;
};
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
class ClearSmartGateTest : public DrivePathsTest, public ::testing::WithParamInterface<GateCase> {};

// The build number decides for firmware that begins with Q: 1026 is refused with 0x2F and 1027 is
// let through. R1026 is let through as well, so the limit does not reach other lines.
TEST_P(ClearSmartGateTest, OnlyABuildFrom1027OfTheQLineIsCleared) {
  const GateCase& c = GetParam();
  system_.DoClearSmart = 1;
  InstallDrives(1, "ISP", "Miniport", platform::Format("Firmware=%s\n", c.firmware));
  RunPort0();

  // The stage is the same for a pass and a refusal; the sub code and the format count tell them
  // apart.
  EXPECT_EQ(Record(0).MajorProcedure, stage::kClearSmart);
  EXPECT_EQ(Record(0).SubError, c.passes ? 0 : 0x2F) << Codes();
  std::uint32_t formats = 0;
  station_->WithNvmeDrive(PortSerial(0), [&](sim::NvmeDrive& d) { formats = d.FormatCount(); });
  // Counted on the drive itself: a refused build must not have been formatted at all, and an
  // accepted one exactly once.
  EXPECT_EQ(formats, c.passes ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, ClearSmartGateTest,
                         ::testing::Values(GateCase{"Q1026", "Q1026ABC", false}, GateCase{"Q1027", "Q1027ABC", true},
                                           GateCase{"OtherLine", "R1026ABC", true}),
                         [](const ::testing::TestParamInfo<GateCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vorlane::production::test
