/*
 * Checks the export that turns a loaded image set into the files for the Linux tool: packages of
 * core1, core0 and an option block, the MP information file and copies of tables and cores. The
 * shared fixture prepares a demo folder, a configuration and a request, runs the export and reads
 * the output folder back by name. Separate tests call the maker patch and the package layout
 * directly. Derived fixtures change only the demo core lengths and folders, which are fixed when
 * the base is built.
 */
#include "production/images/LinuxToolFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "ImageTestSupport.h"
#include "config/FlashDatabase.h"
#include "production/images/AuthIspPackage.h"
#include "production/images/Sha256.h"

namespace vorlane::production {
namespace {

using test::Bytes;
using test::ImageProgramFolder;
using test::Slice;
using test::Text;

struct PatchCase {
  bool tavisk;
  const char* name;
  std::size_t coreSize;
  std::size_t offset;  // 0: nothing written
  std::uint8_t first;
};

TEST(PatchIspForFlashMaker, RowsByMakerAndEdition) {
  // The match is case-sensitive, so "micron lower" changes nothing, and a name with two makers
  // shows the order. Without Tavisk, "Hynix Toshiba" takes the Hynix bytes; with it, "Sandisk
  // Toshiba" takes the Toshiba offset 0xA17E0 and not 0xD17E0. Micron has no row with Tavisk. A
  // core of 0xC0000 bytes ends before 0xD17E0, so the patch must leave it alone instead of writing
  // past its end.
  const PatchCase cases[] = {
      {false, "Micron B17", 0xA0000, 0x617E0, 0xDA},  {false, "Intel N18", 0xA0000, 0x617E0, 0xDA},
      {false, "Samsung V4", 0xA0000, 0x617E0, 0xDA},  {false, "Hynix V3", 0xA0000, 0x617E0, 0xDA},
      {false, "Toshiba bics4", 0xA0000, 0x617E0, 0xA2}, {false, "Sandisk bics3", 0xA0000, 0x617E0, 0xA2},
      {false, "Hynix Toshiba", 0xA0000, 0x617E0, 0xDA}, {false, "B16 512Gbit", 0xA0000, 0, 0},
      {false, "micron lower", 0xA0000, 0, 0},          {true, "Toshiba bics4", 0xF0000, 0xA17E0, 0xA2},
      {true, "Sandisk Toshiba", 0xF0000, 0xA17E0, 0xA2}, {true, "Sandisk bics3", 0xF0000, 0xD17E0, 0xA2},
      {true, "Sandisk bics3", 0xC0000, 0, 0},  // beyond the Marbel edition's core area
      {true, "Micron B17", 0xF0000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes core(c.coreSize, 0x77);
    PatchIspForFlashMaker(c.tavisk, c.name, core);
    if (c.offset == 0) {
      EXPECT_EQ(core, Bytes(c.coreSize, 0x77));
      continue;
    }
    // Six bytes are written, the seventh keeps its old value, four zeros follow and the twelfth is
    // untouched. Of the fixed bytes only the third depends on the maker: 0x03 goes with 0xDA and
    // 0x07 with 0xA2.
    const Bytes expected = {c.first, 0x03, static_cast<std::uint8_t>(c.first == 0xDA ? 0x03 : 0x07), 0x01, 0x03, 0x02,
                            0x77, 0, 0, 0, 0, 0x77};
    EXPECT_EQ(Slice(core.data(), c.offset, 12), expected);
  }
}

TEST(IspPackageLayoutFor, ByEdition) {
  config::SystemIni s;
  EXPECT_EQ(IspPackageLayoutFor(s).fileSize, 0xC0000u);
  s.Tavisk = 1;
  EXPECT_EQ(IspPackageLayoutFor(s).optionBlockOffset, 0x100000u);
  EXPECT_EQ(IspPackageLayoutFor(s).fileSize, 0x110000u);
  s.Marbel = 1;
  // With both flags the largest core0 fills the file exactly: 0x20000 for core1 + 0xC0000 =
  // 0xE0000.
  EXPECT_EQ(IspPackageLayoutFor(s).core0Max, 0xC0000u);
  EXPECT_EQ(IspPackageLayoutFor(s).fileSize, 0xE0000u);
}

// The config_ and settings_ here are separate from those inside folder_. The export gets these, so
// a change made to folder_.settings_ would have no effect on it.
class LinuxTest : public ::testing::Test {
 protected:
  explicit LinuxTest(production::DemoFirmwareOptions options = ImageProgramFolder::DefaultOptions())
      : folder_(options) {}
  void SetUp() override {
    ASSERT_TRUE(folder_.Ok());
    config_.FlashPartNum = "B16 512Gbit TLC";
    config_.ModelName = "Vorlane Linux Model";
    config_.SERIALBEGIN = "LX000123";
    config_.SerialLength = 10;
    config_.KeepRDTResult = 1;
    settings_.LoadA2 = 1;
    // The part name is held twice: this one steers the load, while the one in flashPart is for the
    // parameter lookup. A test that changes the part for the load must set this one.
    request_.load.flashPartName = "B16 512Gbit TLC";
    request_.flashPart.name = "B16 512Gbit TLC";
    request_.pretestLibraryVersion = "PT-LIB-1.0";
    request_.toolVersion = "VORLANE-1.0";
  }
  // The lookup fills request_.flashPart first, because the export receives the request as it
  // stands. The export then loads the images itself.
  bool Save() {
    config::LookupFlashParameters(request_.flashPart);
    return SaveFileForLinuxBin(*images_, config_, settings_, request_);
  }
  std::map<std::string, std::uintmax_t> LinuxFiles() const {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& e : std::filesystem::directory_iterator(folder_ / "File For Linux Tool"))
      files[e.path().filename().string()] = e.file_size();
    return files;
  }
  Bytes Linux(std::string_view name) const { return folder_.Read(std::string("File For Linux Tool\\") + std::string(name)); }

  ImageProgramFolder folder_;
  std::unique_ptr<FirmwareImageSet> images_ = MakeFirmwareImageSet();
  config::ConfigRecord config_;
  config::SystemIni settings_;
  LinuxExportRequest request_;
};

TEST_F(LinuxTest, TheFileSetByNameAndSize) {
  ASSERT_TRUE(Save()) << folder_.Errors().at(0);
  // Package sizes come from the layout and not from the cores: the RDT cores fill only 0x30000
  // bytes, yet their file has 0xC0000.
  const std::map<std::string, std::uintmax_t> expected = {
      {"BootISP5150QEA1.bin", 6144},         // the one BootISP length: the A2 file's
      {"BootISP5150QEA2.bin", 6144},
      {"DriveSettingTable.bin", 2048},
      {"I2CTable.bin", 512},
      {"ISP5150QE_RDT_core0.bin", 0x10000},
      {"ISP5150QE_RDT_core1.bin", 0x20000},
      {"ISP5150QE_core0.bin", 0x91000},
      {"ISP5150QE_core0_A2.bin", 0x91000},
      {"ISP5150QE_core1.bin", 0x20000},
      {"5150QE_ISP_Package.bin", 0xC0000},
      {"5150QE_ISP_Package_A2.bin", 0xC0000},
      {"5150QE_RDT_Package.bin", 0xC0000},
      {"MPISP5150QE.bin", 8192},
      {"MPInfo5150QE.bin", 8192},
      {"SeedTab_Final.bin", 2304},
  };
  EXPECT_EQ(LinuxFiles(), expected);
  EXPECT_TRUE(folder_.Messages().empty());
}

// The run start loads once and writes the set from that load: the set is the one an
// export that loads for itself writes, and the store stays as loaded for the ports.
TEST_F(LinuxTest, TheSetFromALoadedStoreLeavesTheStoreAsLoaded) {
  config::LookupFlashParameters(request_.flashPart);
  ASSERT_TRUE(LoadFirmwareAndTables(*images_, request_.load, config_, settings_));
  const auto loaded = std::make_unique<FirmwareImageSet>(*images_);
  ASSERT_TRUE(WriteFileForLinuxBin(*images_, config_, settings_, request_));
  EXPECT_TRUE(images_->MPInfo == loaded->MPInfo);
  EXPECT_TRUE(images_->IspImage == loaded->IspImage);
  // The bytes are kept in memory because the Save below overwrites the same files.
  std::map<std::string, Bytes> written;
  for (const auto& [name, size] : LinuxFiles()) written[name] = Linux(name);

  ASSERT_TRUE(Save());
  for (const auto& [name, bytes] : written) EXPECT_TRUE(Linux(name) == bytes) << name;
  EXPECT_TRUE(folder_.Messages().empty());
}

TEST_F(LinuxTest, PackagesHoldCoresOptionsAndRevision) {
  ASSERT_TRUE(Save());
  const Bytes package = Linux("5150QE_ISP_Package.bin");
  const Bytes core1 = folder_.Read("Firmware\\ISP5150QE_core1.bin");
  const Bytes core0 = folder_.Read("Firmware\\ISP5150QE_core0.bin");
  const Bytes mpInfo = Linux("MPInfo5150QE.bin");
  EXPECT_EQ(Slice(package.data(), 0, 0x20000), core1);
  // Only 0x90000 bytes of core0 are compared. Its last 4096 would land at 0x20000 + 0x90000 =
  // 0xB0000, where the finished option block replaces them.
  EXPECT_EQ(Slice(package.data(), 0x20000, 0x90000), Slice(core0.data(), 0, 0x90000));
  EXPECT_EQ(Slice(package.data(), 0xB0000, 4096), Slice(mpInfo.data(), 0, 4096));
  // The revision from core0's version text, the same in the package and the block.
  EXPECT_EQ(Text(package.data(), 0xB0008, 8), DemoIspVersion(0, 'N').substr(0, 8));
  EXPECT_EQ(Text(mpInfo.data(), 0x008, 8), DemoIspVersion(0, 'N').substr(0, 8));
  EXPECT_EQ(package[0xB1000], 0);  // zero behind core0
  // The configuration's serial and model, not a port's; the template's byte 0x1012.
  EXPECT_EQ(Text(mpInfo.data(), 0x10C, 20), std::string("LX000123\0\0          ", 20));
  EXPECT_EQ(Text(mpInfo.data(), 0x128, 40), "Vorlane Linux Model                     ");
  // MPINFO.bin is the second half of the block, so 0x1012 - 0x1000 gives its byte 0x12.
  EXPECT_EQ(mpInfo[0x1012], folder_.Read("Firmware\\MPINFO.bin")[0x12]);
  EXPECT_EQ(mpInfo[0x1010], 1);
  EXPECT_EQ(Slice(mpInfo.data(), 0x1400, 1024), Slice(Linux("DriveSettingTable.bin").data(), 0, 1024));
  // The A2 package: the A2 core behind core1, the option block again.
  const Bytes a2Package = Linux("5150QE_ISP_Package_A2.bin");
  const Bytes a2 = folder_.Read("Firmware\\ISP5150QE_core0_A2.bin");
  EXPECT_EQ(Slice(a2Package.data(), 0x20000, 0x90000), Slice(a2.data(), 0, 0x90000));
  EXPECT_EQ(Slice(a2Package.data(), 0xB0000, 4096), Slice(mpInfo.data(), 0, 4096));
  // The RDT package: RDT core1, then RDT core0, zero behind.
  const Bytes rdt = Linux("5150QE_RDT_Package.bin");
  EXPECT_EQ(Slice(rdt.data(), 0, 0x20000), folder_.Read("Firmware\\ISP5150QE_RDT_core1.bin"));
  EXPECT_EQ(Slice(rdt.data(), 0x20000, 0x10000), folder_.Read("Firmware\\ISP5150QE_RDT_core0.bin"));
  EXPECT_EQ(rdt[0x30000], 0);
}

TEST_F(LinuxTest, WithoutA2BothPackagesAreTheSame) {
  // The A2 package is still written without an A2 core; it then carries the normal core0.
  settings_.LoadA2 = 0;
  ASSERT_TRUE(Save());
  EXPECT_EQ(Linux("5150QE_ISP_Package.bin"), Linux("5150QE_ISP_Package_A2.bin"));
  EXPECT_EQ(Linux("5150QE_ISP_Package.bin").size(), 0xC0000u);
}

TEST_F(LinuxTest, AuthenticationWritesOnlyTheAuthFiles) {
  settings_.FWAuthentication = 1;
  config_.EnableFWAuth = 1;
  // Gives each digest byte its own place in the authentication block: 1, 4, 7 and so on up to 31 *
  // 3 + 1 = 94. The values must differ, or one digest byte would overwrite another.
  for (std::size_t i = 0; i < 32; ++i) config_.FWAuthenticationOffset[i] = static_cast<std::uint8_t>(i * 3 + 1);
  ASSERT_TRUE(Save());
  const auto files = LinuxFiles();
  EXPECT_EQ(files.count("5150QE_ISP_Package.bin"), 0u);
  EXPECT_EQ(files.count("5150QE_ISP_Package_A2.bin"), 0u);
  EXPECT_EQ(files.count("Sha256.bin"), 0u);
  EXPECT_EQ(files.at("5150QE_ISP_Package_Auth.bin"), kAuthPackageFileSize);
  EXPECT_EQ(files.at("5150QE_ISP_Package_Auth_A2.bin"), kAuthPackageFileSize);
  EXPECT_EQ(folder_.Read("Firmware\\5150QE_ISP_Package_Auth.bin"), Linux("5150QE_ISP_Package_Auth.bin"));
  const Bytes auth = Linux("5150QE_ISP_Package_Auth_A2.bin");
  // The digest covers the bytes in front of the block, so writing it into the block does not
  // change what was hashed.
  const Sha256Digest digest = Sha256(auth.data(), kAuthBlockOffset);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(auth[kAuthBlockOffset + i * 3 + 1], digest[i]);
  EXPECT_EQ(Slice(Linux("MPInfo5150QE.bin").data(), 0x1200, 32),
            Bytes(config_.FWAuthenticationOffset.begin(), config_.FWAuthenticationOffset.end()));
  settings_.SaveSHA256 = 1;
  ASSERT_TRUE(Save());
  EXPECT_EQ(Linux("Sha256.bin").size(), 32u);
}

TEST_F(LinuxTest, MakerBytesOfAMicronPart) {
  request_.load.flashPartName = "Micron B16 512Gbit TLC";
  ASSERT_TRUE(Save());
  const Bytes package = Linux("5150QE_ISP_Package.bin");
  const Bytes core0 = folder_.Read("Firmware\\ISP5150QE_core0.bin");
  // Core1 in front moves the patch to 0x817E0 of the package. The core file in the Firmware folder
  // stays unpatched, so it supplies the seventh byte, which the patch skips.
  const std::size_t at = 0x20000 + 0x617E0;
  EXPECT_EQ(Slice(package.data(), at, 11),
            (Bytes{0xDA, 0x03, 0x03, 0x01, 0x03, 0x02, core0[0x617E6], 0, 0, 0, 0}));
}

TEST_F(LinuxTest, UnknownMakerLeavesTheCore) {
  ASSERT_TRUE(Save());
  const Bytes package = Linux("5150QE_ISP_Package.bin");
  const Bytes core0 = folder_.Read("Firmware\\ISP5150QE_core0.bin");
  EXPECT_EQ(Slice(package.data(), 0x20000 + 0x617E0, 11), Slice(core0.data(), 0x617E0, 11));
}

TEST_F(LinuxTest, PageRevisionComesFromTheConfigurationBlankFixed) {
  request_.fwRevisionText = "1.2";
  // The explicit length 5 keeps the two zero bytes, which a plain literal would drop. The export
  // replaces them and fills up to eight characters with blanks, also in config_ itself.
  config_.FWRevision = std::string("1.2\0\0", 5);
  ASSERT_TRUE(Save());
  EXPECT_EQ(config_.FWRevision, "1.2     ");
  EXPECT_EQ(Text(Linux("5150QE_ISP_Package.bin").data(), 0xB0008, 8), "1.2     ");
  EXPECT_EQ(Text(Linux("MPInfo5150QE.bin").data(), 0x008, 8), "1.2     ");
}

TEST_F(LinuxTest, AFileThatCannotBeWrittenFailsTheExport) {
  // A directory with the output file's name makes opening that file for writing fail.
  std::filesystem::create_directories(folder_ / "File For Linux Tool\\MPInfo5150QE.bin");
  EXPECT_FALSE(GenLinuxBin(*images_, config_, settings_, request_));
  const auto errors = folder_.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Gen Linux Bin Fail!", 0), 0u);
  EXPECT_NE(errors[0].find("MPInfo5150QE.bin"), std::string::npos);
  for (const auto& m : folder_.Messages()) EXPECT_NE(m.text, "Gen Linux Bin Success!");
}

TEST_F(LinuxTest, SuccessIsShownWhenEveryFileWasWritten) {
  config::LookupFlashParameters(request_.flashPart);
  EXPECT_TRUE(GenLinuxBin(*images_, config_, settings_, request_));
  ASSERT_EQ(folder_.Messages().size(), 1u);
  EXPECT_EQ(folder_.Messages()[0].text, "Gen Linux Bin Success!");
  EXPECT_EQ(folder_.Messages()[0].icon, platform::MessageIcon::Information);
}

TEST_F(LinuxTest, MissingCoreFailsTheExportAfterTheLoadersMessage) {
  ASSERT_TRUE(Save());
  folder_.ClearMessages();
  std::filesystem::remove(folder_ / "Firmware\\B16\\ISP5150QE_RDT_core1.bin");
  // The load also copies the RDT cores, so a missing one stops a normal export too. The loader
  // reports first, which is why the last error is checked.
  EXPECT_FALSE(Save());
  EXPECT_EQ(folder_.Errors().back(), "Load Bin File Fail");
}

TEST_F(LinuxTest, SandiskBics3PackageCarriesItsRetryTable) {
  request_.load.flashPartName = "Sandisk bics3 512Gbit TLC";
  ASSERT_TRUE(Save());
  const Bytes table = folder_.Read("Tables\\SNDKBics3_512GRetryTab.bin");
  EXPECT_EQ(Slice(Linux("5150QE_ISP_Package.bin").data(), kRetryTableOffset, 512), table);
  // The retry table goes into the normal image only; the RDT package keeps what its own core1 file
  // holds there.
  EXPECT_EQ(Slice(Linux("5150QE_RDT_Package.bin").data(), kRetryTableOffset, 512),
            Slice(folder_.Read("Firmware\\ISP5150QE_RDT_core1.bin").data(), kRetryTableOffset, 512));
}

DemoFirmwareOptions KXOptions() {
  DemoFirmwareOptions options;
  options.folders = {6};
  // Reaches to the end of the KX option block, 0xE0000 + 0x1000.
  options.core0Length = 0xE1000;
  options.a2Length = 0x80000;
  return options;
}

class LinuxKXTest : public LinuxTest {
 protected:
  LinuxKXTest() : LinuxTest(KXOptions()) {}
};

TEST_F(LinuxKXTest, KXPackageAndMpisp) {
  settings_.Tavisk = 1;
  request_.load.flashPartName = "Toshiba 256Gbit bics4 TLC";
  request_.flashPart.name = "Toshiba 256Gbit bics4 TLC";
  ASSERT_TRUE(Save()) << folder_.Errors().at(0);
  const auto files = LinuxFiles();
  EXPECT_EQ(files.at("5150QE_ISP_Package.bin"), 0x110000u);
  EXPECT_EQ(files.count("5150QE_ISP_Package_A2.bin"), 0u);
  EXPECT_EQ(files.at("MPISP5150QE_KX.bin"), 8192u);
  const Bytes package = Linux("5150QE_ISP_Package.bin");
  EXPECT_EQ(Slice(package.data(), 0x100000, 4096), Slice(Linux("MPInfo5150QE.bin").data(), 0, 4096));
  // Toshiba in the KX edition: the maker bytes at 0xA17E0 of core0.
  EXPECT_EQ(package[0x20000 + 0xA17E0], 0xA2);
}

TEST_F(LinuxKXTest, ACorePairLargerThanThePackageIsRefused) {
  settings_.Tavisk = 1;
  request_.load.flashPartName = "Toshiba 256Gbit bics4 TLC";
  // The sum is 0x110001, one byte over the package but below the loader's own limit of 0x110400.
  // The load therefore passes, and the package check is what refuses the pair.
  folder_.Write("Firmware\\TSB\\BiCS4\\ISP5150QE_core1.bin", Bytes(0x2F001, 0x21));  // 0x2F001 + 0xE1000 > 0x110000
  EXPECT_FALSE(Save());
  const auto errors = folder_.Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].rfind("ISP cores too long for the package: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("ISP5150QE_core1.bin"), std::string::npos);
  EXPECT_EQ(LinuxFiles().count("5150QE_ISP_Package.bin"), 0u);
}

class LinuxShortA2Test : public LinuxTest {
 protected:
  // Static because it runs before the base fixture, and with it the demo folder, is built.
  static DemoFirmwareOptions Options() {
    DemoFirmwareOptions options = ImageProgramFolder::DefaultOptions();
    options.a2Length = 0x80000;
    return options;
  }
  LinuxShortA2Test() : LinuxTest(Options()) {}
};

TEST_F(LinuxShortA2Test, AShorterA2CoreLeavesNoTailOfCore0) {
  ASSERT_TRUE(Save());
  const Bytes a2Package = Linux("5150QE_ISP_Package_A2.bin");
  // The A2 core ends at 0xA0000 of the package and the option block starts at 0xB0000. The 0x10000
  // bytes between would show core0 data if the buffer were reused without clearing.
  EXPECT_EQ(Slice(a2Package.data(), 0x20000 + 0x80000, 0x10000), Bytes(0x10000, 0));
}

}  // namespace
}  // namespace vorlane::production
