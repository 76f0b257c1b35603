// The QC comparisons over drives made by the station's own image builders: every flash
// part the builders configure passes, each compared field made wrong fails with its own
// code and only that one, indexes outside their lists fail instead of reading past a
// table, and the capacity rules.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ByteOrder.h"
#include "production/steps/QcCheck.h"
#include "production/flow/QcDriveImages.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {
namespace {

constexpr std::string_view kSerial = "QC00000001";  // SerialLength 10

class QcCheckTest : public ::testing::Test {
 protected:
  // Reads the station settings at the time of the call, so a test that changes station has to do
  // so before asking for the facts. The flags are turned from numbers into booleans here.
  QcPortFacts Facts() const {
    QcPortFacts facts;
    facts.SerialNumber = kSerial;
    facts.FWRevision = kQcFirmware;
    facts.ShowSmartTemperature = station.ShowSmartTemperature != 0;
    facts.Tavisk = station.Tavisk != 0;
    return facts;
  }

  vorlane::test::TempProgramFolder folder;  // the builder records its table there
  config::SystemIni station = QcStation();
};

// ---------------------------------------------------------------- builder-made drives pass

struct PartCase {
  const char* part;
  std::uint8_t maker;
  std::int32_t p40;
  // Zero leaves the choice to the rule for the flash part; other values pick a clock from a list,
  // such as 1 for 50 MHz and 7 for 400 MHz.
  std::int32_t flashClock;
  std::uint8_t marbel;
  std::uint32_t clockMHz;  // what the builder put in the table
};

TEST_F(QcCheckTest, EveryFlashPartTheBuildersConfigurePasses) {
  // Several rows differ in one input to show what the rule depends on. The Micron B17 and B16 rows
  // share maker 2Ch and the same third value yet expect 333 and 325, so the part name matters as
  // well.
  const std::vector<PartCase> cases = {
      // Automatic clock: the makers and generations the builder's rule tells apart.
      {"Samsung V5 512Gb", 0xEC, 0, 0, 0, 266},
      {"Toshiba bics4 256Gb", 0x98, 0, 0, 0, 333},
      {"Sandisk bics4 512Gb", 0x45, 0, 0, 0, 333},
      {"Toshiba bics3 256Gb", 0x98, 0, 0, 1, 266},  // the Marbel switch does not change the table
      {"Micron B17 512Gb", 0x2C, 3, 0, 0, 333},
      {"Micron B16 256Gb", 0x2C, 3, 0, 0, 325},
      {"Micron B16(1V8) 256Gb", 0x89, 1, 0, 0, 266},
      {"Hynix V4 512Gb", 0xAD, 0, 0, 0, 266},
      {"Unknown part", 0x01, 0, 0, 0, 200},
      // Chosen clocks.
      {"Samsung V5 512Gb", 0xEC, 0, 1, 0, 50},
      {"Toshiba bics4 256Gb", 0x98, 0, 7, 0, 400},
  };
  for (const PartCase& p : cases) {
    SCOPED_TRACE(std::string(p.part) + " FlashClock " + std::to_string(p.flashClock));
    config::ConfigRecord c = QcConfig(p.part);
    c.FlashClock = p.flashClock;
    // station outlives the loop pass, so both switches are written on every pass, including back
    // to 0. Otherwise the bics3 row would leave them on for the rows after it.
    station.Marbel = p.marbel;
    station.Tavisk = p.marbel;  // Marbel forces Tavisk
    const QcDriveImages drive = BuildQcDrive(c, station, FlashPart(p.part, p.maker, p.p40), kSerial);
    // The three checks build on each other: the table holds the clock named in the row, QC works
    // out the same clock, and the whole comparison passes. Without the first, a mistake shared by
    // builder and QC would go unnoticed.
    EXPECT_EQ(platform::LoadLe32(drive.MPInfo, 0x1400), p.clockMHz);
    EXPECT_EQ(ExpectedFlashClock(c, drive.MPInfo), p.clockMHz);
    EXPECT_EQ(CompareQc(drive.Blocks(), c, Facts()), 0);
  }
}

// ---------------------------------------------------------------- each field wrong

struct FieldCase {
  const char* what;
  // Gets the finished drive, the configuration and the facts, and changes one of them so that a
  // single comparison no longer holds.
  std::function<void(QcDriveImages&, config::ConfigRecord&, QcPortFacts&)> spoil;
  std::uint8_t subError;
};

void Set(std::span<std::uint8_t> block, std::size_t at, std::uint8_t value) { block[at] = value; }
// Inverts one bit and leaves its neighbours alone, because several compared settings share a byte:
// bits 0 and 5 of 0x214 belong to PCIe speed and lanes. Flipping gives a wrong value whatever the
// builder wrote there.
void Flip(std::span<std::uint8_t> block, std::size_t at, unsigned bit) {
  block[at] ^= static_cast<std::uint8_t>(1u << bit);
}

TEST_F(QcCheckTest, EachComparedFieldMadeWrongFailsWithItsOwnCode) {
  using D = QcDriveImages;
  using C = config::ConfigRecord;
  using F = QcPortFacts;
  // Offsets in Controller and Namespace follow the NVMe identify data: serial at 4, model at 24,
  // firmware at 64. Byte 14 is thus the first one after the ten-character serial, and writing
  // there makes the drive's serial longer. Set changes a single byte: the flash clock of 333 is
  // 0x14D, and a low byte of 200 turns it into 0x1C8, or 456.
  const std::vector<FieldCase> cases = {
      {"model character", [](D& d, C&, F&) { Set(d.Controller, 24, 'X'); }, qc::kModelName},
      {"model longer than the text", [](D& d, C&, F&) { Set(d.Controller, 24 + kQcModel.size(), 'Z'); },
       qc::kModelName},
      {"serial character", [](D& d, C&, F&) { Set(d.Controller, 4, 'X'); }, qc::kSerialNumber},
      {"serial longer than the record's", [](D& d, C&, F&) { Set(d.Controller, 14, '9'); }, qc::kSerialNumber},
      {"serial length", [](D&, C& c, F&) { c.SerialLength = 11; }, qc::kSerialLength},
      {"firmware of the run", [](D&, C&, F& f) { f.FWRevision = "QCFW0002"; }, qc::kFWRevision},
      {"configured firmware", [](D&, C& c, F&) { c.FWRevision = "OTHER001"; }, qc::kFWRevision},
      {"capacity", [](D& d, C&, F&) { platform::StoreLe64(d.Namespace, 0, kQc240GBSectors - 1); }, qc::kDiskSize},
      {"IEEE", [](D& d, C&, F&) { Set(d.Controller, 75, 0x01); }, qc::kIEEE},
      {"EUI64", [](D& d, C&, F&) { Set(d.Namespace, 120, 0x00); }, qc::kEUI64},
      {"PCIe speed", [](D& d, C&, F&) { Flip(d.MPInfo, 0x214, 0); }, qc::kPCIeSpeed},
      {"PCIe lanes", [](D& d, C&, F&) { Flip(d.MPInfo, 0x214, 5); }, qc::kPCIeLane},
      {"spare ratio", [](D& d, C&, F&) { Set(d.MPInfo, 0x1400 + 0x1C, 9); }, qc::kSpareRatio},
      {"form factor", [](D& d, C&, F&) { Set(d.MPInfo, 0x1400 + 0x08, 0); }, qc::kFormFactor},
      {"flash clock", [](D& d, C&, F&) { Set(d.MPInfo, 0x1400, 200); }, qc::kFlashClock},
      {"PCI vendor id", [](D& d, C&, F&) { Set(d.MPInfo, 0x201, 0x00); }, qc::kPCIVendorID},
      {"PCI device id", [](D& d, C&, F&) { Set(d.MPInfo, 0x202, 0x00); }, qc::kPCIDeviceID},
      {"PCI subsystem vendor id", [](D& d, C&, F&) { Set(d.MPInfo, 0x230, 0x00); }, qc::kPCISubsystemVendorID},
      {"PCI subsystem id", [](D& d, C&, F&) { Set(d.MPInfo, 0x233, 0x00); }, qc::kPCISubSystemID},
      {"output UART", [](D& d, C&, F&) { Flip(d.MPInfo, 0x182, 0); }, qc::kOutputUART},
      {"PreCR", [](D& d, C&, F&) { Flip(d.MPInfo, 0x2B6, 0); }, qc::kPreCR},
      {"ASPM support", [](D& d, C&, F&) { Flip(d.MPInfo, 0x215, 2); }, qc::kASPMSupport},
      {"ASPM L1.1", [](D& d, C&, F&) { Flip(d.MPInfo, 0x220, 3); }, qc::kASPM_L1_1},
      {"ASPM L1.2", [](D& d, C&, F&) { Flip(d.MPInfo, 0x220, 2); }, qc::kASPM_L1_2},
      {"thermal throttle", [](D& d, C&, F&) { Flip(d.MPInfo, 0x390, 0); }, qc::kThermalThrottle},
      {"PS0 system clock", [](D& d, C&, F&) { Set(d.MPInfo, 0x3A0, 0); }, qc::kPS0SysClock},
      {"PS0 LDPC clock", [](D& d, C&, F&) { Set(d.MPInfo, 0x3A2, 0); }, qc::kPS0LDPCClock},
      {"PS0 flash clock", [](D& d, C&, F&) { Set(d.MPInfo, 0x3A4, 0); }, qc::kPS0FlashClock},
      {"MT1", [](D& d, C&, F&) { Set(d.MPInfo, 0x393, 0); }, qc::kMT1},
      {"MT2", [](D& d, C&, F&) { Set(d.MPInfo, 0x395, 0); }, qc::kMT2},
      {"MT3", [](D& d, C&, F&) { Set(d.MPInfo, 0x397, 0); }, qc::kMT3},
      {"power states", [](D& d, C&, F&) { Set(d.MPInfo, 0x247, 4); }, qc::kNumberOfPowerStates},
      {"HMB", [](D& d, C&, F&) { Flip(d.MPInfo, 0x2B7, 0); }, qc::kDisableHMB},
      {"namespaces", [](D& d, C&, F&) { Flip(d.MPInfo, 0x2B7, 1); }, qc::kMultiNameSpace},
      {"NVMe vendor id", [](D& d, C&, F&) { Set(d.MPInfo, 0x26A, 0x00); }, qc::kNVMeVendorID},
      {"NVMe subsystem vendor id", [](D& d, C&, F&) { Set(d.MPInfo, 0x26D, 0x00); }, qc::kNVMeSSVID},
      {"clock power management", [](D& d, C&, F&) { Flip(d.MPInfo, 0x216, 2); }, qc::kClockPowerManagement},
      {"SMART temperature option", [](D& d, C&, F&) { Set(d.MPInfo, 0x3CC, 9); }, qc::kSmartTemperatureOption},
      {"SMART temperature value", [](D& d, C&, F&) { Set(d.MPInfo, 0x3CD, 9); }, qc::kSmartTemperatureValue},
      // Configured values outside their lists fail their comparison; no table is read past.
      {"PCIe speed index 3", [](D&, C& c, F&) { c.PCIeSpeedIndex = 3; }, qc::kPCIeSpeed},
      {"PCIe lane index 31", [](D&, C& c, F&) { c.PCIeLaneIndex = 31; }, qc::kPCIeLane},
      {"PCIe lane index -1", [](D&, C& c, F&) { c.PCIeLaneIndex = -1; }, qc::kPCIeLane},
      {"form factor 6", [](D&, C& c, F&) { c.FormFactor = 6; }, qc::kFormFactor},
      {"form factor -1", [](D&, C& c, F&) { c.FormFactor = -1; }, qc::kFormFactor},
      {"flash clock 8", [](D&, C& c, F&) { c.FlashClock = 8; }, qc::kFlashClock},
      {"ASPM support 4", [](D&, C& c, F&) { c.ASPMSupport = 4; }, qc::kASPMSupport},
      {"PS0 system clock 13", [](D&, C& c, F&) { c.PS0SysClock = 13; }, qc::kPS0SysClock},
      {"PS0 LDPC clock 11", [](D&, C& c, F&) { c.PS0LDPCClock = 11; }, qc::kPS0LDPCClock},
      {"PS0 flash clock -1", [](D&, C& c, F&) { c.PS0FlashClock = -1; }, qc::kPS0FlashClock},
      {"NPSS 6", [](D&, C& c, F&) { c.NPSS = 6; }, qc::kNumberOfPowerStates},
      {"disk size index 3 of the short list", [](D&, C& c, F&) { c.DiskSizeIndex = 3; }, qc::kDiskSize},
      {"SMART temperature value not a number", [](D&, C& c, F&) { c.SmartTemperatureValue = "7x"; },
       qc::kSmartTemperatureValue},
  };
  // This part gets a clock of 333 MHz from the automatic rule, as the test above shows, so the
  // flash-clock case starts from a known value.
  const config::FlashParameterRecord flash = FlashPart("Toshiba bics4 256Gb", 0x98, 0);
  for (const FieldCase& field : cases) {
    SCOPED_TRACE(field.what);
    // Configuration, drive and facts are made afresh for each case, so one spoiled field cannot
    // hide or cause the failure of the next.
    config::ConfigRecord c = QcConfig(flash.name);
    QcDriveImages drive = BuildQcDrive(c, station, flash, kSerial);
    QcPortFacts facts = Facts();
    // The spoiling comes after the build. A configuration changed earlier would also change the
    // drive, and the two would agree again.
    field.spoil(drive, c, facts);
    EXPECT_EQ(CompareQc(drive.Blocks(), c, facts), field.subError);
  }
}

TEST_F(QcCheckTest, TheFirstFailedComparisonIsTheOneRecorded) {
  const config::FlashParameterRecord flash = FlashPart("Samsung V5 512Gb", 0xEC, 0);
  const config::ConfigRecord c = QcConfig(flash.name);
  QcDriveImages drive = BuildQcDrive(c, station, flash, kSerial);
  // Three fields are spoiled in the reverse of the order in which QC compares them, so the code
  // returned shows the order of the comparisons and not that of the changes.
  drive.MPInfo[0x3CD] = 0;     // SMART temperature value, the last comparison
  drive.MPInfo[0x1400] = 1;    // flash clock
  drive.Controller[64] = 'X';  // firmware revision
  EXPECT_EQ(CompareQc(drive.Blocks(), c, Facts()), qc::kFWRevision);
  // Putting the first character back makes the firmware match again, and the next comparison that
  // fails is the flash clock, still ahead of the temperature value.
  drive.Controller[64] = kQcFirmware[0];
  EXPECT_EQ(CompareQc(drive.Blocks(), c, Facts()), qc::kFlashClock);
}

TEST_F(QcCheckTest, WithoutModifyISPCIDIdentityAndCapacityAloneCount) {
  const config::FlashParameterRecord flash = FlashPart("Samsung V5 512Gb", 0xEC, 0);
  config::ConfigRecord c = QcConfig(flash.name);
  // With this switch off, the two fields spoiled below, the flash clock and an IEEE byte, no
  // longer count.
  c.ModifyISPCID = 0;
  QcDriveImages drive = BuildQcDrive(c, station, flash, kSerial);
  drive.MPInfo[0x1400] = 1;
  drive.Controller[75] = 0x77;
  EXPECT_EQ(CompareQc(drive.Blocks(), c, Facts()), 0);
  // One sector is no size the configuration could ask for, which shows that the capacity is still
  // compared with ModifyISPCID off.
  platform::StoreLe64(drive.Namespace, 0, 1);
  EXPECT_EQ(CompareQc(drive.Blocks(), c, Facts()), qc::kDiskSize);
  c.MultiNameSpace = 1;  // several namespaces: no capacity comparison
  EXPECT_EQ(CompareQc(drive.Blocks(), c, Facts()), 0);
}

TEST_F(QcCheckTest, TaviskSkipsTheTemperaturesAndNothingElse) {
  station.Tavisk = 1;
  const config::FlashParameterRecord flash = FlashPart("Samsung V5 512Gb", 0xEC, 0);
  const config::ConfigRecord c = QcConfig(flash.name);
  QcDriveImages drive = BuildQcDrive(c, station, flash, kSerial);
  // The three throttle temperatures and the two SMART temperature bytes each have a comparison of
  // their own, which the table above makes fail one by one. With Tavisk set, five wrong values at
  // once still pass.
  for (std::size_t at : {0x393, 0x395, 0x397, 0x3CC, 0x3CD}) drive.MPInfo[at] = 0xEE;
  EXPECT_EQ(CompareQc(drive.Blocks(), c, Facts()), 0);
  // The power-state count is outside the skipped group, so its failure shows that the comparisons
  // around the temperatures still run.
  drive.MPInfo[0x247] = 0xEE;
  EXPECT_EQ(CompareQc(drive.Blocks(), c, Facts()), qc::kNumberOfPowerStates);
}

TEST_F(QcCheckTest, DriveTextsPaddedWithBlanksAndTheSerialLength) {
  const config::FlashParameterRecord flash = FlashPart("Samsung V5 512Gb", 0xEC, 0);
  config::ConfigRecord c = QcConfig(flash.name);
  // A serial of 12 characters and 8 blanks passes the serial comparison whatever the
  // record holds after it; the length comparison then wants 12.
  const std::string serial = "QC0000000012";
  c.SerialLength = 12;
  QcDriveImages drive = BuildQcDrive(c, station, flash, serial);
  QcPortFacts facts = Facts();
  // The extra eight characters bring the record's serial to 20, the full width of the drive's
  // serial field, where the drive itself holds blanks.
  const std::string recordSerial = serial + "EXTRA678";
  facts.SerialNumber = recordSerial;
  EXPECT_EQ(CompareQc(drive.Blocks(), c, facts), 0);
  // The serial text still matches, so the failure can come only from the length: the drive's
  // serial without its blanks has 12 characters and the configuration now wants 20.
  c.SerialLength = 20;
  EXPECT_EQ(CompareQc(drive.Blocks(), c, facts), qc::kSerialLength);
}

TEST_F(QcCheckTest, TheIeeeTextReadsFromTheHighestByteDown) {
  const config::FlashParameterRecord flash = FlashPart("Samsung V5 512Gb", 0xEC, 0);
  config::ConfigRecord c = QcConfig(flash.name);
  // The text lists the bytes from the highest down, while the drive keeps the lowest first: AA
  // goes to byte 75, BB to 74 and CC to 73.
  c.IEEE = "AABBCC";
  QcDriveImages drive = BuildQcDrive(c, station, flash, kSerial);
  EXPECT_EQ(drive.Controller[73], 0xCC);
  EXPECT_EQ(drive.Controller[74], 0xBB);
  EXPECT_EQ(drive.Controller[75], 0xAA);
  EXPECT_EQ(CompareQc(drive.Blocks(), c, Facts()), 0);
  // A short identity text repeats the byte read before it, in QC as in the image.
  c.IEEE = "AA";
  // The drive has to be built again because the configuration changed. With the single pair AA,
  // the bytes that have no text take the value AA as well, so byte 73 holds AA where it held CC
  // before.
  drive = BuildQcDrive(c, station, flash, kSerial);
  EXPECT_EQ(drive.Controller[73], 0xAA);
  EXPECT_EQ(CompareQc(drive.Blocks(), c, Facts()), 0);
}

// ---------------------------------------------------------------- capacity

struct SizeCase {
  std::int32_t method;
  std::int32_t index;
  const char* manual;
  bool moreIdema;
  // No value means that the capacity is not checked, and -1 means that no drive can satisfy the
  // setting. The two must not be confused, since one passes any drive and the other none.
  std::optional<std::int64_t> sectors;
};

TEST(QcDiskSizeTest, TheSizeEachMethodAsksFor) {
  // Whole gigabyte sizes follow the IDEMA rule of 97,696,368 sectors for 50 GB and 1,953,504 for
  // each further one. For 512 that is 97,696,368 + 462 * 1,953,504 = 1,000,215,216, which both
  // index 18 of the long list and method 3 with the text 512 give. Method 2 takes its text as a
  // number of sectors and method 3 as gigabytes.
  const std::vector<SizeCase> cases = {
      {0, 0, "", false, std::nullopt},
      {1, 1, "", false, 468'862'128},
      {1, 18, "", true, 1'000'215'216},
      {1, 0, "", true, 46'905'264},
      {1, 4, "", false, -1},  // the short list has no fifth entry
      {1, 25, "", true, -1},
      {1, -1, "", true, -1},
      {2, 0, "123456", false, 123456},
      {2, 0, "  42", false, 42},
      {2, 0, "12ab", false, 12},  // read as the target capacity reads it
      {2, 0, "", false, 0},
      {3, 0, "512", false, 1'000'215'216},
      {3, 0, "99999999999999999", false, IdemaSectors(std::int64_t{1} << 40)},  // saturated, no overflow
      {4, 0, "", false, 159'231'744},
      {4, 1, "", false, 317'465'568},
      {4, 2, "", false, IdemaSectors(325)},
      {4, 3, "", false, IdemaSectors(650)},
      {4, 4, "", false, -1},
      {5, 0, "", false, -1},
  };
  for (const SizeCase& s : cases) {
    SCOPED_TRACE(::testing::Message() << "method " << s.method << " index " << s.index << " manual " << s.manual);
    config::ConfigRecord c;
    c.CapacityMethod = s.method;
    c.DiskSizeIndex = s.index;
    // The text is set for the list methods too, where it is empty and the index decides.
    c.ManualSize = s.manual;
    EXPECT_EQ(ExpectedDiskSectors(c, s.moreIdema), s.sectors);
  }
}

// The size a drive is built to and the size QC checks it against come from one reading of
// the manual size, so no text builds a drive that QC then fails with 0x55.
TEST(QcDiskSizeTest, QcExpectsTheCapacityTheRunBuilds) {
  // The texts cover what a person may type: leading blanks, digits followed by letters, no digits,
  // a sign, a unit and a number too large for 32 bits.
  const char* texts[] = {"500118192", "  42", "12ab", "", "abc", "+7", "-5", "256 GB", "99999999999"};
  // Methods 2 and 3 are the two that read the manual size.
  for (std::int32_t method : {2, 3}) {
    for (const char* text : texts) {
      SCOPED_TRACE(::testing::Message() << "method " << method << " manual \"" << text << "\"");
      config::ConfigRecord c;
      c.CapacityMethod = method;
      c.ManualSize = text;
      const std::optional<std::int64_t> built = config::TargetCapacity(method, 0, text, config::SystemIni{});
      // The value is used through the pointer form below, so the test has to stop here when the
      // run has no target capacity.
      ASSERT_TRUE(built.has_value());
      // The expected value is taken from the run's own calculation and not written out, so a
      // change to the way either side reads the text shows up as a difference.
      EXPECT_EQ(ExpectedDiskSectors(c, false), *built);
    }
  }
}

TEST(QcDiskSizeTest, NoDriveMatchesAnImpossibleSizeAndMethodZeroPassesAny) {
  config::ConfigRecord c;
  c.CapacityMethod = 1;
  c.DiskSizeIndex = 4;
  EXPECT_FALSE(CheckDiskSize(0, c, false));
  // The impossible size is -1, which as an unsigned 64-bit number has all its bits set. A drive
  // that reports exactly this number must still be refused, so a plain comparison after a
  // conversion would not be enough.
  EXPECT_FALSE(CheckDiskSize(~std::uint64_t{0}, c, false));
  // With method 0 no size is asked for, so the index left over from above no longer matters and an
  // odd number such as 12345 passes.
  c.CapacityMethod = 0;
  EXPECT_TRUE(CheckDiskSize(12345, c, false));
}

}  // namespace
}  // namespace vorlane::production::test
