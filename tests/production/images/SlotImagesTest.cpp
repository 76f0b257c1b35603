/*
 * Checks how a port gets its serial, revision and model and how its images are laid out, first
 * through the free helpers, then through CheckSlotPreparation and PrepareSlotImages on a shared
 * fixture. The fixture loads one image set, and a test changes the settings or page texts before
 * it prepares ports, each into its own identity and area. The start serial on the page is the
 * state that links the calls: under rule 0 with programming on, a prepared port takes it and
 * leaves the next one behind. CheckSlotPreparation answers for a number of ports ahead of time,
 * and refused settings must leave that serial unused.
 */
#include "production/images/SlotImages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ImageTestSupport.h"
#include "config/FlashDatabase.h"
#include "production/images/AuthIspPackage.h"
#include "production/images/MPInfoBlock.h"
#include "production/images/SerialNumbers.h"
#include "production/images/Sha256.h"

namespace vorlane::production {
namespace {

using test::Bytes;
using test::ImageProgramFolder;
using test::Slice;
using test::Text;

// One call of IncrementSerialByMask: hex lets a digit run on from 9 to A, advanced is the expected
// return value, and result is the text expected in the serial afterwards.
struct IncrementCase {
  bool hex;
  const char* serial;
  const char* mask;
  bool advanced;
  const char* result;
};

TEST(IncrementSerialByMask, Cases) {
  // In the first row the last 9 becomes 0, the carry passes over the third position because the
  // mask has no '#' there, turns the next 9 into 0 and ends in the 1, which gives 20A0.
  const IncrementCase cases[] = {
      {false, "19A9", "##A#", true, "20A0"},
      {true, "SN00FF", "SN####", true, "SN0100"},
      {false, "SN0009", "SN####", true, "SN0010"},
      {true, "SN0009", "SN####", true, "SN000A"},
      {false, "SN9999", "SN####", false, "SN9999"},  // would wrap: refused, unchanged
      {true, "FFFF", "####", false, "FFFF"},
      {false, "AB12", "AB", true, "AB12"},           // no '#': nothing moves
      {false, "A199", "##", true, "A299"},           // positions past the mask do not take part
      {false, "0Z", "##", true, "10"},               // a letter is raised and carried like a digit
      {false, "9-9", "#-#", false, "9-9"},
      {false, "1-9", "#-#", true, "2-0"},            // other characters do not stop the carry
      {false, "", "####", true, ""},
      {false, "000000000000000000009X", "######################", true, "000000000000000000019X"},  // the first 20 only
  };
  for (const auto& c : cases) {
    // The function changes its argument in place, so each row works on a copy; comparing the text
    // as well as the return value catches a refusal that has already altered some digits.
    std::string serial = c.serial;
    EXPECT_EQ(IncrementSerialByMask(c.hex, serial, c.mask), c.advanced) << c.serial << " " << c.mask;
    EXPECT_EQ(serial, c.result) << c.serial << " " << c.mask;
  }
}

TEST(RandomAlphaNumString, LettersAndDigitsDifferingByPort) {
  platform::VirtualClock clock;
  // With the virtual clock in place the same length and port must give the same text again, as the
  // last expectation demands, so the port number is the only input that differs between a and b.
  platform::ScopedClock scoped(clock);
  const std::string a = RandomAlphaNumString(12, 0);
  const std::string b = RandomAlphaNumString(12, 1);
  EXPECT_EQ(a.size(), 12u);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }));
  EXPECT_NE(a, b);
  EXPECT_EQ(RandomAlphaNumString(12, 1), b);
}

// Without "SN:" the first two characters are dropped, so ABCDEF gives CDEF. A label that ends
// right after "SN:", or is shorter than two characters, must give an empty serial and not read
// past its end.
TEST(SerialFromDeviceLabel, AfterSnOrFromTheThirdCharacter) {
  EXPECT_EQ(SerialFromDeviceLabel("Port 1 VX5150QE SN:ABC123"), "ABC123");
  EXPECT_EQ(SerialFromDeviceLabel("ABCDEF"), "CDEF");
  EXPECT_EQ(SerialFromDeviceLabel("SN:"), "");
  EXPECT_EQ(SerialFromDeviceLabel("A"), "");
}

// The result has eight characters in each row. A revision of blanks alone counts as none and takes
// the first eight of the image's version, while a leading blank before text is kept: " 1.2" gets
// four blanks behind it, "1.2" gets five.
TEST(FirmwareRevisionFor, BlankTakesTheImagesElseBlankPadded) {
  EXPECT_EQ(FirmwareRevisionFor("", "DB16 N01-ISP5150"), "DB16 N01");
  EXPECT_EQ(FirmwareRevisionFor("   ", "DB16 N01-ISP5150"), "DB16 N01");
  EXPECT_EQ(FirmwareRevisionFor("1.2", "DB16 N01-ISP5150"), "1.2     ");
  EXPECT_EQ(FirmwareRevisionFor(" 1.2", "x"), " 1.2    ");
  EXPECT_EQ(FirmwareRevisionFor("ABCDEFGHIJ", "x"), "ABCDEFGH");
}

// The whole array is cleared first so that a shorter serial leaves no tail of an older one. The
// copy has no bounds check, so the text must be shorter than the array to keep a zero behind it
// for Serial().
void SetSerial(SlotIdentity& identity, std::string_view serial) {
  identity.SerialNumber.fill('\0');
  std::copy(serial.begin(), serial.end(), identity.SerialNumber.begin());
}

// GoogleTest builds a new fixture for each test, so the settings, page texts and serials that one
// test changes do not reach the next.
class SlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Ok());
    FirmwareLoadRequest request;
    // The load request, the configuration and the flash part looked up below carry the same part
    // name, so the loaded tables and the looked-up parameters belong to one part.
    request.flashPartName = "B16 512Gbit TLC";
    common_.configuration.FlashPartNum = "B16 512Gbit TLC";
    common_.configuration.SerialLength = 10;
    // The start serial on the page moves on only with programming on; at 0 the ports share it.
    common_.configuration.ProgramISP = 1;
    common_.configuration.MinProgSpeed = "120";
    common_.settings.LoadA2 = 1;
    common_.pretestLibraryVersion = "PT-LIB-1.0";
    common_.toolVersion = "VORLANE-1.0";
    // The load sees the settings made above. What a test changes later reaches
    // CheckSlotPreparation and PrepareSlotImages, but not this load.
    ASSERT_TRUE(LoadFirmwareAndTables(*images_, request, common_.configuration, common_.settings));
    common_.flashPart.name = "B16 512Gbit TLC";
    ASSERT_TRUE(config::LookupFlashParameters(common_.flashPart));
    page_.modelName = "Vorlane Demo NVMe";
    page_.snStart = "SN0009";
    page_.snMask = "SN####";
  }
  // page_ itself is handed on, so a successful call can move its start serial; two calls in one
  // test therefore behave like two ports prepared one after the other.
  ImageBuildResult Prepare(int port, SlotIdentity& identity, SlotImageArea& area) {
    SlotRequest request;
    request.portIndex = port;
    request.barcodeSerial = barcode_;
    request.deviceLabel = label_;
    return PrepareSlotImages(identity, area, *images_, page_, common_, request);
  }
  // Reads up to the first zero byte, so zero padding disappears from the result while blank
  // padding stays in it.
  std::string Serial(const SlotIdentity& identity) const { return std::string(identity.SerialNumber.data()); }

  // Declared first, so it is constructed before the image set and destroyed after it.
  ImageProgramFolder folder_;
  std::unique_ptr<FirmwareImageSet> images_ = MakeFirmwareImageSet();
  SlotPreparation common_;
  SlotPageTexts page_;
  // Empty means that no serial was typed, and the configured serial rule decides.
  std::optional<std::string> barcode_;
  std::string label_;
  SlotIdentity identity_;
  std::unique_ptr<SlotImageArea> area_ = std::make_unique<SlotImageArea>();
};

// Port 0 takes SN0009 and moves the page to SN0010, port 1 takes that and leaves SN0011. In the
// information block the six characters are followed by four zero bytes up to SerialLength 10, then
// by ten blanks.
TEST_F(SlotTest, Rule0GivesConsecutiveSerialsAndAdvancesThePage) {
  SlotIdentity second;
  auto secondArea = std::make_unique<SlotImageArea>();
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  ASSERT_TRUE(Prepare(1, second, *secondArea));
  EXPECT_EQ(Serial(identity_), "SN0009");
  EXPECT_EQ(Serial(second), "SN0010");
  EXPECT_EQ(page_.snStart, "SN0011");
  // SerialLength bytes (zero-padded) over 20 blanks.
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x10C, 20), std::string("SN0009\0\0\0\0          ", 20));
}

TEST_F(SlotTest, Rule0WithoutProgrammingKeepsTheStartSerial) {
  common_.configuration.ProgramISP = 0;
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  SlotIdentity second;
  auto secondArea = std::make_unique<SlotImageArea>();
  ASSERT_TRUE(Prepare(1, second, *secondArea));
  EXPECT_EQ(Serial(identity_), "SN0009");
  EXPECT_EQ(Serial(second), "SN0009");
  EXPECT_EQ(page_.snStart, "SN0009");
}

TEST_F(SlotTest, SerialThatWouldWrapIsRefusedBeforeAnyPortAndWhilePreparing) {
  // One port takes SN9998 and the step to SN9999 still works. A second port would take SN9999,
  // whose own step would wrap, so two ports are refused.
  page_.snStart = "SN9998";
  EXPECT_TRUE(CheckSlotPreparation(common_, page_, false, 1));
  const ImageBuildResult two = CheckSlotPreparation(common_, page_, false, 2);
  ASSERT_FALSE(two);
  // rfind with start position 0 tests for a prefix, which leaves the rest of the message free.
  EXPECT_EQ(two.error.rfind("SN Overflow!\r\n", 0), 0u) << two.error;
  EXPECT_TRUE(CheckSlotPreparation(common_, page_, true, 2));  // typed serials use no advance
  page_.snStart = "SN9999";
  // SN9999 is itself a full serial, yet the port fails because the page could not move on from it.
  EXPECT_FALSE(Prepare(0, identity_, *area_));
  EXPECT_EQ(page_.snStart, "SN9999");
}

// Serials that the mask cannot advance would give every port (and every later run) one
// identity: refused before any port is prepared.
TEST_F(SlotTest, ASerialTheMaskCannotAdvanceIsRefusedBeforeAnyPort) {
  struct Case {
    const char* start;
    const char* mask;
    std::int32_t length;
  };
  // Three ways to stand still: a mask without '#', a serial length of 0, and a '#' in the sixth
  // position when only five characters are used.
  const Case cases[] = {{"VL0000000000", "VL0000000000", 10}, {"SN0009", "SN####", 0}, {"SN0009", "SNABC#", 5}};
  for (const Case& c : cases) {
    page_.snStart = c.start;
    page_.snMask = c.mask;
    common_.configuration.SerialLength = c.length;
    const ImageBuildResult checked = CheckSlotPreparation(common_, page_, false, 2);
    ASSERT_FALSE(checked) << c.mask;
    EXPECT_NE(checked.error.find("every drive would get the same serial number"), std::string::npos) << checked.error;
    EXPECT_TRUE(CheckSlotPreparation(common_, page_, true, 2));  // typed serials are checked by the dialog
  }
  page_.snStart = "SN0009";
  page_.snMask = "SN####";
  // Six characters take in the last '#' of the mask, so consecutive ports differ and the check
  // passes.
  common_.configuration.SerialLength = 6;
  EXPECT_TRUE(CheckSlotPreparation(common_, page_, false, 2));
}

struct NumberCase {
  const char* smartTemperature;
  const char* testBlockCount;
  bool accepted;
};

TEST_F(SlotTest, NumbersThatAreNotWholeAreRefusedBeforeAnyPort) {
  // Each refused row has one bad value beside a good one, which shows that both fields are
  // checked. A leading blank and a minus sign are still accepted; a trailing letter, a fraction
  // and an empty text are not.
  const NumberCase cases[] = {{"70", "16", true}, {"7a", "16", false}, {"", "16", false},
                              {"70", "1.5", false}, {"70", "", false}, {" 70", "-3", true}};
  for (const auto& c : cases) {
    // A copy for each row keeps the switches below out of the fixture's settings. The start serial
    // SN0009 has room for the four ports asked for, so it causes no refusal here.
    SlotPreparation common = common_;
    common.configuration.ModifyISPCID = 1;
    common.configuration.ProgramRDT = 1;
    common.configuration.PCIeLaneIndex = 2;
    common.settings.ShowSmartTemperature = 1;  // the switches under which both are encoded
    common.settings.ShowRDTDebugSetting = 1;
    common.configuration.SmartTemperatureValue = c.smartTemperature;
    common.configuration.TestBlockCnt = c.testBlockCount;
    EXPECT_EQ(static_cast<bool>(CheckSlotPreparation(common, page_, false, 4)), c.accepted)
        << c.smartTemperature << " / " << c.testBlockCount;
  }
}

TEST_F(SlotTest, OtherRules) {
  label_ = "Port 3 SN:ABC123";
  // The keep rule takes the serial from the drive's label, here the text after "SN:", and pads it
  // with zeros to SerialLength like a serial from the page.
  common_.configuration.SNRULE = kSerialKeep;
  ASSERT_TRUE(Prepare(2, identity_, *area_));
  EXPECT_EQ(Serial(identity_), "ABC123");
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x10C, 10), std::string("ABC123\0\0\0\0", 10));

  // Random serials have no fixed value to compare with, so only their length and the difference
  // between two ports are checked.
  common_.configuration.SNRULE = kSerialRandom;
  common_.configuration.SerialLength = 12;
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  SlotIdentity other;
  auto otherArea = std::make_unique<SlotImageArea>();
  ASSERT_TRUE(Prepare(1, other, *otherArea));
  EXPECT_EQ(Serial(identity_).size(), 12u);
  EXPECT_NE(Serial(identity_), Serial(other));

  common_.configuration.SNRULE = 7;  // no rule: the serial stays
  SetSerial(identity_, "KEEPME");
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  EXPECT_EQ(Serial(identity_), "KEEPME");
  // Three ports were prepared under other rules since the start with programming on, and none of
  // them moved the page's serial.
  EXPECT_EQ(page_.snStart, "SN0009");
}

// A typed serial is filled with blanks to 20 characters, 7 typed and 13 blanks, and not with zeros
// to SerialLength. It uses up no serial of the page.
TEST_F(SlotTest, TypedSerialWinsOverEveryRule) {
  barcode_ = std::string("BC-0042");
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  EXPECT_EQ(Serial(identity_), "BC-0042             ");
  EXPECT_EQ(page_.snStart, "SN0009");
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x10C, 20), "BC-0042             ");
}

TEST_F(SlotTest, IdentityRevisionAndModel) {
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  EXPECT_EQ(std::string(identity_.IspVersion.data()), DemoIspVersion(0, 'N'));
  EXPECT_EQ(std::string(identity_.FWRevision.data()), DemoIspVersion(0, 'N').substr(0, 8));
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x008, 8), DemoIspVersion(0, 'N').substr(0, 8));
  EXPECT_EQ(std::string(identity_.Model.data()), "Vorlane Demo NVMe                       ");
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x128, 40), "Vorlane Demo NVMe                       ");
  EXPECT_EQ(std::string(identity_.MinProgSpeed.data(), 3), "120");
  // The second call reuses the same identity and area, so the typed revision must replace the one
  // taken from the image in both places.
  page_.fwRevision = "1.2";
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  EXPECT_EQ(std::string(identity_.FWRevision.data()), "1.2     ");
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x008, 8), "1.2     ");
}

TEST_F(SlotTest, ProductionModeAdjustsThePortsTable) {
  common_.settings.EnProductionMode = 1;
  int adjusted = -1;
  // What the hook writes must end up in the port's information block, where the table starts at
  // 0x1400, so its byte 0x18 is looked for at 0x1418. The initial -1 is no port number and would
  // show that the hook was not called.
  common_.buildAutoDriveSetting = [&](int port, DriveSettingAreaSpan table) {
    adjusted = port;
    table[0x18] = 0x03;
  };
  ASSERT_TRUE(Prepare(5, identity_, *area_));
  EXPECT_EQ(adjusted, 5);
  EXPECT_EQ(area_->MPInfo[0x1400 + 0x18], 0x03);
}

TEST_F(SlotTest, ProductionModeWithoutTheDriveProbeIsRefusedBeforeAnyPort) {
  // The hook is left unset on purpose. The check and the preparation must refuse with the same
  // text, so a caller that skips the check still gets the reason and loses no serial.
  common_.settings.EnProductionMode = 1;
  const std::string text = "EnProductionMode is on, but this run start cannot read its drives' state: no port was prepared";
  EXPECT_EQ(CheckSlotPreparation(common_, page_, false, 1).error, text);
  EXPECT_EQ(Prepare(0, identity_, *area_).error, text);
  EXPECT_EQ(page_.snStart, "SN0009") << "no serial used";
}

TEST_F(SlotTest, CopiesClearTailsAndTheOptionalTables) {
  // The 0xEE bytes stand for what an earlier run left in the area. After the preparation, the
  // first byte behind the 8192-byte image and the tables not in use must read 0.
  std::fill(area_->MpispImage.begin(), area_->MpispImage.end(), 0xEE);
  std::fill(area_->KXMpispImage.begin(), area_->KXMpispImage.end(), 0xEE);
  std::fill(area_->I2CTable.begin(), area_->I2CTable.end(), 0xEE);
  std::fill(area_->ParamTable.begin(), area_->ParamTable.end(), 0xEE);
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  EXPECT_EQ(area_->MpispLength, 8192u);
  EXPECT_EQ(area_->MpispImage[8192], 0);
  EXPECT_EQ(area_->KXMpispImage[0], 0);
  EXPECT_EQ(area_->I2CTable[0], 0);
  EXPECT_EQ(area_->ParamTable[0], 0);
  EXPECT_EQ(area_->BootIspLength, 6144u);
  EXPECT_EQ(area_->SeedTableLength, 2304u);
  common_.settings.SetPMIC = 1;
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  EXPECT_EQ(area_->I2CTable, images_->I2CTable);
}

TEST_F(SlotTest, OptionHalfFoldedIntoTheIspImageUnlessRdt) {
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  // The first 4096 bytes of the information block are repeated at 0xB0000 of the ISP image, so
  // this copy has to follow the filling in of serial, revision and model.
  EXPECT_EQ(Slice(area_->IspImage.data(), 0xB0000, 4096), Slice(area_->MPInfo.data(), 0, 4096));
  common_.configuration.ProgramRDT = 1;
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  // The area still held the folded bytes of the first call; finding the loaded image's bytes here
  // shows that the image is copied afresh for each preparation.
  EXPECT_EQ(Slice(area_->IspImage.data(), 0xB0000, 4096), Slice(images_->IspImage.data(), 0xB0000, 4096));
  EXPECT_FALSE(folder_.Exists("Firmware\\5150QE_ISP_Package_Auth.bin"));
}

TEST_F(SlotTest, AuthenticationBuildsThePackageOverTheFoldedImage) {
  common_.settings.FWAuthentication = 1;
  common_.configuration.EnableFWAuth = 1;
  // The offsets run from 0 to 248 in steps of 8, so they fit in a byte and scatter the digest
  // without two bytes meeting.
  for (std::size_t i = 0; i < 32; ++i) common_.configuration.FWAuthenticationOffset[i] = static_cast<std::uint8_t>(8 * i);
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  // The digest covers only the bytes ahead of the authentication block. Writing it into that block
  // does not change what was hashed, so it can be computed again from the finished image.
  const Sha256Digest digest = Sha256(area_->IspImage.data(), kAuthBlockOffset);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(area_->IspImage[kAuthBlockOffset + 8 * i], digest[i]);
  EXPECT_EQ(folder_.Read("Firmware\\5150QE_ISP_Package_Auth.bin"), Slice(area_->IspImage.data(), 0, kAuthPackageFileSize));
  EXPECT_EQ(Slice(area_->MPInfo.data(), 0x1200, 32),
            Bytes(common_.configuration.FWAuthenticationOffset.begin(), common_.configuration.FWAuthenticationOffset.end()));
}

TEST_F(SlotTest, ProductionFactsAndTheDriveSettingTable) {
  int adjusted = -1;
  common_.buildAutoDriveSetting = [&](int port, DriveSettingAreaSpan) { adjusted = port; };
  common_.settings.CheckB1xMix = 1;
  page_.magTableChosen = true;
  ASSERT_TRUE(Prepare(0, identity_, *area_));
  EXPECT_EQ(adjusted, -1);  // only in production mode
  // The builder's table: the part's flash ID at 0x200, the template's words it leaves.
  EXPECT_EQ(Slice(area_->DriveSettingTable.data(), 0x200, 4), (Bytes{0x2C, 0, 0, 0}));
  EXPECT_EQ(Slice(area_->DriveSettingTable.data(), 0x7FC, 4), (Bytes{0xFF, 0x01, 0x00, 0xD5}));
  // The file holds 2048 bytes of the table, while the information block takes only the first 1024.
  EXPECT_EQ(folder_.Read("DriveSetting\\DriveSettingTable_modify.bin"), Slice(area_->DriveSettingTable.data(), 0, 2048));
  EXPECT_EQ(Slice(area_->MPInfo.data(), 0x1400, 1024), Slice(area_->DriveSettingTable.data(), 0, 1024));
  // The part name has 15 characters and the sixteenth byte is its closing zero. The explicit
  // length is needed because a string made from the bare literal would stop before that zero.
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x10C0, 16), std::string("B16 512Gbit TLC\0", 16));
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x1300, 16), kDemoMpispVersion);
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x1310, 16), kDemoBootA1Version);
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x1320, 16), kDemoBootA2Version);
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x1330, 11), std::string("PT-LIB-1.0\0", 11));
  EXPECT_EQ(Text(area_->MPInfo.data(), 0x1340, 12), std::string("VORLANE-1.0\0", 12));
  EXPECT_EQ(area_->MPInfo[0x1010], 1);
  EXPECT_EQ(area_->MPInfo[0x1012], 1);
  // Untouched template bytes of the second half.
  EXPECT_EQ(Slice(area_->MPInfo.data(), 0x1000, 0x10), Slice(images_->MPInfo.data(), 0x1000, 0x10));
}

TEST_F(SlotTest, RefusedDriveSettingTableUsesNoSerial) {
  common_.configuration.ManualDriving = 1;
  common_.configuration.FlashDriving = 99;  // P(42 + 99) lies past the part's parameters
  // The table is tried out before any port, and the preparation must fail with the same message
  // before it uses up a serial.
  const ImageBuildResult checked = CheckSlotPreparation(common_, page_, false, 1);
  EXPECT_FALSE(checked);
  const ImageBuildResult r = Prepare(0, identity_, *area_);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, checked.error);
  EXPECT_EQ(page_.snStart, "SN0009");
}

}  // namespace
}  // namespace vorlane::production
