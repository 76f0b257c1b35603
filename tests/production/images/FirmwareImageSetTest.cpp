/*
 * Checks how a flash part name picks a firmware folder, and how one load turns the files of a
 * program folder into an image set. The load tests share a fixture that owns a temporary demo
 * folder and the image set: they change files or settings, run the load, then compare image bytes
 * with the files they came from. Refusals are checked through the recorded error texts. The last
 * tests cover the demo data itself, its flash database and version texts, and the LightSwitch
 * option file.
 */
#include "production/images/FirmwareImageSet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ImageTestSupport.h"
#include "config/FlashDatabase.h"
#include "production/images/AuthIspPackage.h"

namespace vorlane::production {
namespace {

using test::Bytes;
using test::ImageProgramFolder;
using test::Slice;
using test::Text;

struct FolderCase {
  const char* name;
  int index;
};

TEST(FirmwareFolderFromName, FirstMatchingTestDecides) {
  // Some names match more than one test, so the order of the tests decides: "B17 Toshiba" gives 1
  // and not 4, and the 1V8 mark turns a B16 name from 0 into 11. A maker with an unlisted
  // generation falls back to a folder of that maker, as "Sandisk bics4" does to 3. A name that
  // matches nothing gives 0, so 0 does not prove that the name held B16.
  const FolderCase cases[] = {
      {"B16 512Gbit TLC", 0},
      {"B16 (1V8) 512Gbit", 11},
      {"B17 512Gbit TLC", 1},
      {"Sandisk bics2 256Gbit", 2},
      {"Sandisk bics3 512Gbit TLC", 3},
      {"Sandisk bics4", 3},
      {"Toshiba 256Gbit bics4 TLC", 6},
      {"Toshiba bics3", 5},
      {"Toshiba bics2", 4},
      {"Toshiba", 4},
      {"Hynix V4 512Gbit", 8},
      {"Hynix V3", 7},
      {"Hynix", 7},
      {"Samsung V4", 9},
      {"N18 QLC", 10},
      {"b16 lower case", 0},
      {"Unknown part", 0},
      {"", 0},
      {"B17 Toshiba", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(config::FirmwareFolderFromName(c.name), c.index) << c.name;
  // Indexes 0 and 11 share one directory, so an index cannot be recovered from a path. No name
  // above gives 12; the load picks that folder by the SLC mode settings.
  EXPECT_EQ(FirmwareFolderRelative(0), "Firmware\\B16\\");
  EXPECT_EQ(FirmwareFolderRelative(11), "Firmware\\B16\\");
  EXPECT_EQ(FirmwareFolderRelative(12), "Firmware\\SLCMode\\");
  EXPECT_EQ(FirmwareFolderRelative(13), "");
}

TEST(FirmwareImageSet, EditionOffsets) {
  // One settings object runs through three states. In each the ISP offset is the core0 offset plus
  // 0x20000, the room core1 takes in front: 0x90000 gives 0xB0000, 0xE0000 gives 0x100000 and
  // 0xB0000 gives 0xD0000.
  config::SystemIni s;
  EXPECT_EQ(LightSwitchOffsetInCore0(s), 0x90000u);
  EXPECT_EQ(OptionBlockOffsetInIsp(s), 0xB0000u);
  s.Tavisk = 1;
  EXPECT_TRUE(IsKXEdition(s));
  EXPECT_EQ(LightSwitchOffsetInCore0(s), 0xE0000u);
  EXPECT_EQ(OptionBlockOffsetInIsp(s), 0x100000u);
  s.Marbel = 1;
  // Tavisk is still 1 here, so Marbel overrules it.
  EXPECT_FALSE(IsKXEdition(s));
  EXPECT_EQ(LightSwitchOffsetInCore0(s), 0xB0000u);
  EXPECT_EQ(OptionBlockOffsetInIsp(s), 0xD0000u);
}

// A test edits folder_ or its config_ and settings_ first and then calls Load. The image set
// outlives the call, so a second Load goes into the same buffers.
class LoadTest : public ::testing::Test {
 protected:
  bool Load(const std::string& part) {
    FirmwareLoadRequest request;
    request.flashPartName = part;
    return LoadFirmwareAndTables(*images_, request, folder_.config_, folder_.settings_);
  }
  ImageProgramFolder folder_;
  std::unique_ptr<FirmwareImageSet> images_ = MakeFirmwareImageSet();
};

TEST_F(LoadTest, DemoFolderLoadsEveryImageAndVersion) {
  ASSERT_TRUE(folder_.Ok());
  ASSERT_TRUE(Load("B16 512Gbit TLC")) << (folder_.Errors().empty() ? "" : folder_.Errors()[0]);
  EXPECT_TRUE(folder_.Messages().empty());
  const FirmwareImageSet& s = *images_;
  EXPECT_EQ(s.FirmwareFolderIndex, 0);
  // The option block starts at 0x90000 and takes 4096 bytes, so core0 ends right behind it. With
  // core1 in front the whole is 0x20000 + 0x91000 = 0xB1000.
  EXPECT_EQ(s.IspCore0Length, 0x91000u);
  EXPECT_EQ(s.IspCore1Length, 0x20000u);
  EXPECT_EQ(s.IspLength, 0xB1000u);
  const Bytes core1 = folder_.Read("Firmware\\B16\\ISP5150QE_core1.bin");
  const Bytes core0 = folder_.Read("Firmware\\B16\\ISP5150QE_core0.bin");
  // Core1 lies first in the image, so a core0 offset has to be raised by core1's length before it
  // is used on IspImage.
  EXPECT_EQ(Slice(s.IspImage.data(), 0, core1.size()), core1);
  EXPECT_EQ(Slice(s.IspImage.data(), core1.size(), core0.size()), core0);
  EXPECT_EQ(Text(s.IspImage.data(), 0x20000 + kCore0VersionOffset, 16), DemoIspVersion(0, 'N'));
  EXPECT_EQ(s.IspImage[s.IspLength], 0);
  EXPECT_EQ(s.IspCoreA2Length, 0x91000u);
  EXPECT_EQ(std::string(s.MpispVersion.data(), 16), kDemoMpispVersion);
  EXPECT_EQ(std::string(s.BootIspA1Version.data(), 16), kDemoBootA1Version);
  EXPECT_EQ(std::string(s.BootIspA2Version.data(), 16), kDemoBootA2Version);
  EXPECT_EQ(s.MpispLength, 8192u);
  // The copies of the part's cores, in both folders.
  for (const char* name : {"ISP5150QE_core0.bin", "ISP5150QE_core1.bin", "ISP5150QE_RDT_core0.bin",
                           "ISP5150QE_RDT_core1.bin", "ISP5150QE_core0_A2.bin"}) {
    EXPECT_EQ(folder_.Read(std::string("Firmware\\") + name), folder_.Read(std::string("Firmware\\B16\\") + name));
    EXPECT_EQ(folder_.Read(std::string("File For Linux Tool\\") + name),
              folder_.Read(std::string("Firmware\\B16\\") + name));
  }
  // The option block as core0 carries it becomes the first half of the MP information
  // template; MPINFO.bin the second.
  const Bytes fromIsp = folder_.Read("Firmware\\LightSwitch_FromISP.bin");
  EXPECT_EQ(fromIsp, Slice(core0.data(), 0x90000, 4096));
  EXPECT_EQ(Slice(s.MPInfo.data(), 0, 4096), fromIsp);
  EXPECT_EQ(Slice(s.MPInfo.data(), 4096, 4096), folder_.Read("Firmware\\MPINFO.bin"));
  EXPECT_EQ(folder_.Read("Firmware\\LightSwitch5150.bin"), folder_.Read("Firmware\\B16\\LightSwitch5150.bin"));
  EXPECT_EQ(s.SeedTableLength, 2304u);
  EXPECT_EQ(s.CardModeLength, 3584u);
  EXPECT_EQ(Slice(s.DriveSettingTable.data(), 0, 2048), folder_.Read("DriveSetting\\DriveSettingTable.bin"));
  EXPECT_EQ(Slice(s.I2CTable.data(), 0, 512), folder_.Read("Tables\\I2CTable.bin"));
  // The day's result folder, by the UTC date on the clock in force.
  EXPECT_EQ(s.ResultFolder, folder_ / "TestResult\\PtestLogFile_Drive2026_03_14");
  EXPECT_TRUE(std::filesystem::is_directory(s.ResultFolder / "Fail"));
}

TEST_F(LoadTest, SeedTableByFolderGivesCardModeLength) {
  ASSERT_TRUE(Load("Toshiba 256Gbit bics4 TLC"));
  EXPECT_EQ(images_->FirmwareFolderIndex, 6);
  // Folder 0 gives 2304 and 3584, a gap of 1280; here the gap is 1024. The card mode length is
  // therefore not the seed table length plus a constant.
  EXPECT_EQ(images_->SeedTableLength, 1536u);
  EXPECT_EQ(images_->CardModeLength, 2560u);
}

TEST_F(LoadTest, UnknownPartUsesTheB16Folder) {
  ASSERT_TRUE(Load("Nothing we know"));
  EXPECT_EQ(images_->FirmwareFolderIndex, 0);
  EXPECT_EQ(Text(images_->IspImage.data(), 0x20000 + kCore0VersionOffset, 16), DemoIspVersion(0, 'N'));
}

TEST_F(LoadTest, SandiskBics3TakesTheRetryTableOfItsCapacity) {
  ASSERT_TRUE(Load("Sandisk bics3 512Gbit TLC"));
  EXPECT_EQ(Slice(images_->IspImage.data(), kRetryTableOffset, 512), folder_.Read("Tables\\SNDKBics3_512GRetryTab.bin"));
}

TEST_F(LoadTest, SandiskBics3WithoutCapacityTakes256AfterAnError) {
  ASSERT_TRUE(Load("Sandisk bics3 TLC"));
  // The load still succeeds after this error and uses the 256 table, so a recorded error alone
  // does not mean a failed load.
  ASSERT_EQ(folder_.Errors().size(), 1u);
  EXPECT_EQ(folder_.Errors()[0], "There is no this Sandisk Bics3 Retry Table File, Please Check FW RD");
  EXPECT_EQ(Slice(images_->IspImage.data(), kRetryTableOffset, 512), folder_.Read("Tables\\SNDKBics3_256GRetryTab.bin"));
}

TEST_F(LoadTest, ImageWithoutRetryMarkerKeepsItsBytes) {
  Bytes core1 = folder_.Read("Firmware\\KX\\BiCS3\\ISP5150QE_core1.bin");
  // One changed marker byte is enough to stop the patch, and the comparison below spans the whole
  // of core1.
  core1[kRetryTableMarkerOffset] = 'X';
  folder_.Write("Firmware\\KX\\BiCS3\\ISP5150QE_core1.bin", core1);
  ASSERT_TRUE(Load("Sandisk bics3 512Gbit TLC"));
  EXPECT_EQ(Slice(images_->IspImage.data(), 0, core1.size()), core1);
}

TEST_F(LoadTest, RetryTableOnlyWithoutTavisk) {
  folder_.settings_.Tavisk = 1;
  folder_.settings_.Marbel = 1;  // not the KX edition: no KX MPISP needed
  // With both flags set the option block is expected at 0xB0000 of core0, so the file must reach
  // 0xB0000 + 4096 = 0xB1000.
  Bytes core0 = folder_.Read("Firmware\\KX\\BiCS3\\ISP5150QE_core0.bin");
  core0.resize(0xB1000, 0);  // room for the option block at 0xB0000
  folder_.Write("Firmware\\KX\\BiCS3\\ISP5150QE_core0.bin", core0);
  ASSERT_TRUE(Load("Sandisk bics3 512Gbit TLC")) << folder_.Errors().at(0);
  EXPECT_EQ(Slice(images_->IspImage.data(), 0, 0x20000), folder_.Read("Firmware\\KX\\BiCS3\\ISP5150QE_core1.bin"));
}

TEST_F(LoadTest, KXEditionWithoutKXFolderIsRefused) {
  folder_.settings_.Tavisk = 1;
  EXPECT_FALSE(Load("B17 512Gbit TLC"));
  ASSERT_EQ(folder_.Errors().size(), 1u);
  EXPECT_EQ(folder_.Errors()[0].rfind("Can't copy file from MPISP5150_KX.bin to ", 0), 0u) << folder_.Errors()[0];
  EXPECT_NE(folder_.Errors()[0].find("s32ErrorCode = "), std::string::npos);
}

TEST_F(LoadTest, KXEditionLoadsTheKXMpisp) {
  folder_.settings_.Tavisk = 1;
  Bytes core0 = folder_.Read("Firmware\\TSB\\BiCS4\\ISP5150QE_core0.bin");
  // The KX edition expects the block at 0xE0000 of core0, and 0xE0000 + 4096 = 0xE1000.
  core0.resize(0xE1000, 0);
  folder_.Write("Firmware\\TSB\\BiCS4\\ISP5150QE_core0.bin", core0);
  ASSERT_TRUE(Load("Toshiba 256Gbit bics4 TLC")) << folder_.Errors().at(0);
  EXPECT_EQ(images_->KXMpispLength, 8192u);
  EXPECT_EQ(Slice(images_->KXMpispImage.data(), 0, 8192), folder_.Read("Firmware\\TSB\\BiCS4\\MPISP5150_KX.bin"));
  EXPECT_EQ(images_->IspCoreA2Length, 0u);  // no A2 core with Tavisk
  EXPECT_EQ(folder_.Read("Firmware\\LightSwitch_FromISP.bin"), Slice(core0.data(), 0xE0000, 4096));
}

TEST_F(LoadTest, SlcModeCapacityTakesNormalCoresFromTheSlcFolder) {
  // These two values together select the SLC folder, index 12. Only the normal cores come from it;
  // the RDT cores are still copied from B16.
  folder_.settings_.ShowSLCModeSize = 1;
  folder_.config_.CapacityMethod = 4;
  ASSERT_TRUE(Load("B16 512Gbit TLC"));
  EXPECT_EQ(folder_.Read("Firmware\\ISP5150QE_core0.bin"), folder_.Read("Firmware\\SLCMode\\ISP5150QE_core0.bin"));
  EXPECT_EQ(folder_.Read("Firmware\\ISP5150QE_RDT_core0.bin"), folder_.Read("Firmware\\B16\\ISP5150QE_RDT_core0.bin"));
  EXPECT_EQ(Text(images_->IspImage.data(), 0x20000 + kCore0VersionOffset, 16), DemoIspVersion(12, 'N'));
}

TEST_F(LoadTest, ProgramRdtLoadsRdtCoresAndTheLightSwitchFile) {
  // The image now holds the RDT cores. RDT core0 ends at 0x10000, well before 0x90000, so it has
  // no option block to extract, and the first half of MPInfo comes from the part folder's
  // LightSwitch5150.bin instead.
  folder_.config_.ProgramRDT = 1;
  ASSERT_TRUE(Load("B16 512Gbit TLC"));
  EXPECT_FALSE(folder_.Exists("Firmware\\LightSwitch_FromISP.bin"));
  EXPECT_EQ(images_->IspCore0Length, 0x10000u);
  EXPECT_EQ(Text(images_->IspImage.data(), 0x20000 + kCore0VersionOffset, 16), DemoIspVersion(0, 'R'));
  EXPECT_EQ(images_->IspCoreA2Length, 0u);
  EXPECT_EQ(Slice(images_->MPInfo.data(), 0, 4096), folder_.Read("Firmware\\B16\\LightSwitch5150.bin"));
}

TEST_F(LoadTest, LightSwitchPageIsAppliedBeforeTheFileIsRead) {
  folder_.settings_.UseLightSwitchPage = 1;
  folder_.settings_.UseLightSwitch5150Bin = 1;
  FirmwareLoadRequest request;
  request.flashPartName = "B16 512Gbit TLC";
  const Bytes applied(4096, 0x5C);
  // Writes the file that the loader reads afterwards. If the file were read first, MPInfo would
  // hold the old block instead of the 0x5C bytes.
  request.applyLightSwitchPage = [&] {
    folder_.Write("Firmware\\LightSwitch5150.bin", applied);
    return true;
  };
  ASSERT_TRUE(LoadFirmwareAndTables(*images_, request, folder_.config_, folder_.settings_));
  EXPECT_EQ(Slice(images_->MPInfo.data(), 0, 4096), applied);

  // A table that could not be applied whole (its apply has shown why) fails the load: the
  // folder's default block is never read in its place.
  images_->MPInfo.fill(0);
  request.applyLightSwitchPage = [] { return false; };
  EXPECT_FALSE(LoadFirmwareAndTables(*images_, request, folder_.config_, folder_.settings_));
  EXPECT_EQ(Slice(images_->MPInfo.data(), 0, 4096), Bytes(4096, 0));
}

TEST_F(LoadTest, WithTheLightSwitchPageOnALoadThatCannotApplyItIsRefused) {
  folder_.settings_.UseLightSwitchPage = 1;
  folder_.settings_.UseLightSwitch5150Bin = 1;
  EXPECT_FALSE(Load("B16 512Gbit TLC"));
  EXPECT_EQ(folder_.Errors(), std::vector<std::string>{"UseLightSwitchPage is on, but this load has no LightSwitch "
                                                       "page to apply: nothing was loaded"});
}

TEST_F(LoadTest, BootIspLengthIsTheA2FilesAndA1IsStoredWhole) {
  ASSERT_TRUE(Load("B16 512Gbit TLC"));
  // The A1 file has 4096 bytes and the A2 file 6144, but both share this length. Code that writes
  // A1 by it also writes 2048 bytes from behind the A1 data.
  EXPECT_EQ(images_->BootIspLength, 6144u);
  EXPECT_EQ(Slice(images_->BootIspA1Image.data(), 0, 4096), folder_.Read("Firmware\\BootISP5150A1.bin"));
}

TEST_F(LoadTest, AShorterImageLeavesNoTailOfTheLongerOne) {
  ASSERT_TRUE(Load("B16 512Gbit TLC"));
  // Between two loads into the same set the files shrink from 8192 to 64 bytes and from 2304 to
  // 100. The checks look at the first and last index of each old tail.
  folder_.Write("Firmware\\MPISP5150.bin", Bytes(64, 0x33));
  folder_.Write("Tables\\SeedTable2304.bin", Bytes(100, 0x44));
  ASSERT_TRUE(Load("B16 512Gbit TLC"));
  EXPECT_EQ(images_->MpispLength, 64u);
  EXPECT_EQ(images_->MpispImage[64], 0);
  EXPECT_EQ(images_->MpispImage[8191], 0);
  EXPECT_EQ(images_->SeedTable[100], 0);
  EXPECT_EQ(images_->SeedTable[2303], 0);
}

struct RefusalCase {
  const char* what;
  const char* file;      // rewritten (or removed when size is -1)
  long size;
  const char* expected;  // start of the error text
  const char* named;     // the file the message names
};

TEST(LoadRefusals, EachBadLengthIsRefusedNamingTheFile) {
  // The lengths probe the limits closely. 0x90FFF is one byte short of the option block's end at
  // 0x91000. A core1 of 0x7F401 bytes makes 0x110401 with core0, one over 0x110400. In the A2 row
  // core1 has 0x2F001 bytes, so the A2 core would end one byte past 0xC0000 while the normal pair
  // still fits; the message therefore names the A2 file, although core1 was changed. A missing
  // core already fails in the copy step.
  const RefusalCase cases[] = {
      {"missing template", "DriveSetting\\DriveSettingTable.bin", -1, "Cannot Open ", "DriveSettingTable.bin"},
      {"template too long", "DriveSetting\\DriveSettingTable.bin", 2049, "Cannot Open ", "DriveSettingTable.bin"},
      {"MPISP too long", "Firmware\\MPISP5150.bin", 256 * 1024 + 1, "Cannot Open ", "MPISP5150.bin"},
      {"MPISP without version", "Firmware\\MPISP5150.bin", 15, "Firmware file too short: ", "MPISP5150.bin"},
      {"BootISP A1 without version", "Firmware\\BootISP5150A1.bin", 31, "Firmware file too short: ",
       "BootISP5150A1.bin"},
      {"core0 without version", "Firmware\\B16\\ISP5150QE_core0.bin", 0xFFFF, "Firmware file too short: ",
       "ISP5150QE_core0.bin"},
      {"core0 without option block", "Firmware\\B16\\ISP5150QE_core0.bin", 0x90FFF, "Firmware file too short: ",
       "ISP5150QE_core0.bin"},
      {"cores too long together", "Firmware\\B16\\ISP5150QE_core1.bin", 0x110400 - 0x91000 + 1, "ISP cores too long: ",
       "ISP5150QE_core1.bin"},
      {"A2 beyond the authentication block", "Firmware\\B16\\ISP5150QE_core1.bin", 0xC0000 - 0x91000 + 1,
       "ISP A2 core too long: ", "ISP5150QE_core0_A2.bin"},
      {"missing seed table", "Tables\\SeedTable2304.bin", -1, "Cannot Open ", "SeedTable2304.bin"},
      {"missing MPINFO", "Firmware\\MPINFO.bin", -1, "Cannot Open ", "MPINFO.bin"},
      {"missing I2C table", "Tables\\I2CTable.bin", -1, "Cannot Open ", "I2CTable.bin"},
      {"missing core in folder", "Firmware\\B16\\ISP5150QE_core1.bin", -1, "Can't copy file from ",
       "ISP5150QE_core1.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageProgramFolder folder;
    if (c.size < 0)
      std::filesystem::remove(folder / c.file);
    else
      folder.Write(c.file, Bytes(static_cast<std::size_t>(c.size), 0x31));
    auto images = MakeFirmwareImageSet();
    FirmwareLoadRequest request;
    request.flashPartName = "B16 512Gbit TLC";
    EXPECT_FALSE(LoadFirmwareAndTables(*images, request, folder.config_, folder.settings_));
    const auto errors = folder.Errors();
    // Exactly one error: the load stops at the first refusal.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(c.expected, 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.named), std::string::npos) << errors[0];
  }
}

TEST(DemoFirmware, FlashDatabaseListsEveryPartWith69Tokens) {
  const std::string text = DemoFlashDatabase();
  EXPECT_EQ(text.rfind("[VX5150QE-DataBase-", 0), 0u);
  for (std::size_t i = 0; i < DemoFlashParts().size(); ++i) {
    const auto& part = DemoFlashParts()[i];
    const std::string key = std::string("\r\n") + part.name + "=";
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << part.name;
    const std::size_t end = text.find("\r\n", at + key.size());
    const std::string entry = text.substr(at + key.size(), end - at - key.size());
    EXPECT_EQ(std::count(entry.begin(), entry.end(), ' '), 68) << entry;
    EXPECT_EQ(entry.rfind(part.id, 0), 0u);
    // Ties the order of the list to the folder index; a part inserted in the middle would shift
    // those behind it.
    EXPECT_EQ(config::FirmwareFolderFromName(part.name), static_cast<int>(i)) << part.name;
  }
}

TEST(DemoFirmware, VersionTextsAreSixteenCharacters) {
  // The load tests cut exactly 16 bytes out of the images, so a text of another length would break
  // their comparisons.
  for (int f = 0; f <= 12; ++f)
    for (char kind : {'N', 'R', 'A'}) EXPECT_EQ(DemoIspVersion(f, kind).size(), 16u);
  EXPECT_EQ(DemoIspVersion(0, 'N').substr(0, 8), "DB16 N01");
}

}  // namespace
}  // namespace vorlane::production

namespace vorlane::production {
namespace {

TEST(DemoFirmware, EveryDemoPartIsFoundAndParsedByTheFlashDatabase) {
  test::ImageProgramFolder folder;
  for (const auto& part : DemoFlashParts()) {
    config::FlashParameterRecord record;
    record.name = part.name;
    ASSERT_TRUE(config::LookupFlashParameters(record)) << part.name;
    EXPECT_EQ(record.section, "VX5150QE-DataBase-Demo-0001");
    // The first parameter is the first byte of the flash id, two hex digits read in base 16: an id
    // starting with 2C would give 44. Index 68 is the last of the 69 tokens.
    EXPECT_EQ(record.param[0], std::stoi(std::string(part.id).substr(0, 2), nullptr, 16));
    EXPECT_EQ(record.param[68], 0x21);
  }
  EXPECT_TRUE(folder.Messages().empty());
}

}  // namespace
}  // namespace vorlane::production

namespace vorlane::production {
namespace {

TEST(LightSwitchOptionFile, NameIsMadeSafeAndAMissingFileWritesNoBlock) {
  test::ImageProgramFolder folder;
  EXPECT_EQ(LightSwitchOptionFilePath("Production"), folder / "Config\\Production_LightSwitch.csv");
  EXPECT_EQ(LightSwitchOptionFilePath("../up").filename(), ".._up_LightSwitch.csv");
  const test::Bytes before = folder.Read("Firmware\\LightSwitch5150.bin");
  config::ConfigRecord record;
  // The demo folder has no option file of this name. The call must fail with an error and leave
  // the block file as it was, since a load may read it later.
  EXPECT_FALSE(ApplyLightSwitchOptionFile("Production", record, folder.settings_));
  EXPECT_FALSE(folder.Errors().empty());
  EXPECT_EQ(folder.Read("Firmware\\LightSwitch5150.bin"), before);
}

}  // namespace
}  // namespace vorlane::production
