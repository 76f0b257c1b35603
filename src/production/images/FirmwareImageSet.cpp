/*
 * Gathers the images and tables of a production run into one FirmwareImageSet.
 * LoadFirmwareAndTables leads: it derives a folder index from the flash part's name, copies that
 * folder's files into Firmware, reads the copies back, checks their lengths and fills the fields.
 * Later steps read files that earlier ones copied or wrote, so their order matters. The switches
 * Tavisk and Marbel tell the editions apart and decide offsets and which extra files take part. A
 * load that returns false may already have replaced some fields and files.
 */
#include "production/images/FirmwareImageSet.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "config/FlashDatabase.h"
#include "config/LightSwitch.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "production/images/AuthIspPackage.h"

namespace vorlane::production {

namespace {

using platform::Format;
using platform::ShowError;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A file's bytes, or nothing after "Cannot Open %s" (missing, unreadable or longer than
// the limit).
std::optional<std::vector<std::uint8_t>> ReadLimited(const std::filesystem::path& path, std::size_t limit) {
  // The buffer has the size of the limit and is cut to the length read. A file without bytes gives
  // an empty vector, not a failure, so a caller that needs content tests the length with
  // RefuseShort.
  std::vector<std::uint8_t> bytes(limit);
  const std::int64_t length = platform::ReadWholeFile(path, bytes.data(), bytes.size());
  if (length < 0) {
    ShowError(Format("Cannot Open %s", path.string().c_str()));
    return std::nullopt;
  }
  bytes.resize(static_cast<std::size_t>(length));
  return bytes;
}

// True means refused, with the message already shown, so callers can chain it with || behind a
// failed read.
bool RefuseShort(const std::filesystem::path& path, std::size_t length, std::size_t needed) {
  if (length >= needed) return false;
  ShowError(Format("Firmware file too short: %s (%zu bytes, at least %zu needed)", path.string().c_str(), length,
                   needed));
  return true;
}

// Clears the whole field first, so that no tail of an earlier, longer image stays behind
// a shorter one.
template <std::size_t N>
void Place(std::array<std::uint8_t, N>& field, const std::vector<std::uint8_t>& bytes) {
  field.fill(0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), N), field.begin());
}

// Copies without a length check: RefuseShort must have made sure that the text lies within the
// bytes.
ImageVersionText VersionAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  ImageVersionText text{};
  std::memcpy(text.data(), bytes.data() + at, text.size());
  return text;
}

// Replaces dst by a copy of src (through a temporary file, so a reader never sees half a
// file): 0, or the system's error code.
int CopyFileReplacing(const std::filesystem::path& src, const std::filesystem::path& dst) {
  // CopyOne passes a bare file name when it has no source folder. Such a name has no parent path
  // and ends here, instead of being looked up in the current directory.
  if (src.empty() || !src.has_parent_path()) return ENOENT;
  std::string error;
  // Cleared so that an older error is not taken for this one. When a step fails without setting
  // errno, ENOENT or EIO is returned in its place, which keeps 0 for success alone.
  errno = 0;
  const std::optional<std::string> content = platform::ReadFileContents(src, &error);
  if (!content) return errno != 0 ? errno : ENOENT;
  errno = 0;
  if (platform::WriteBinaryFile(dst, content->data(), content->size()) == 1) return 0;
  return errno != 0 ? errno : EIO;
}

bool CopyOne(const std::string& sourceFolder, std::string_view name, std::string_view destinationFolder) {
  // An index without a folder leaves the source empty; the copy then fails visibly.
  const std::filesystem::path src =
      sourceFolder.empty() ? std::filesystem::path(std::string(name)) : ProgramFile(sourceFolder + std::string(name));
  const std::filesystem::path dst = ProgramFile(std::string(destinationFolder) + std::string(name));
  const int code = CopyFileReplacing(src, dst);
  if (code == 0) return true;
  ShowError(Format("Can't copy file from %s to %s, s32ErrorCode = %d\r\n", src.string().c_str(),
                   dst.string().c_str(), code));
  return false;
}

// An existing folder is no error, and a failed creation goes unreported.
void MakeFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

}  // namespace

// Made on the first call, and once even when several threads arrive together. That covers the
// creation only, not access to the fields.
FirmwareImageSet& FirmwareImageSetInstance() {
  static const std::unique_ptr<FirmwareImageSet> instance = MakeFirmwareImageSet();
  return *instance;
}

std::unique_ptr<FirmwareImageSet> MakeFirmwareImageSet() { return std::make_unique<FirmwareImageSet>(); }

// Tavisk alone means the KX edition. With Marbel on as well it is another edition, with offsets of
// its own in the two functions below.
bool IsKXEdition(const config::SystemIni& settings) { return settings.Tavisk != 0 && settings.Marbel == 0; }

std::size_t LightSwitchOffsetInCore0(const config::SystemIni& settings) {
  if (settings.Tavisk != 0 && settings.Marbel != 0) return 0xB0000;
  if (IsKXEdition(settings)) return 0xE0000;
  return 0x90000;
}

// Each value is the one from LightSwitchOffsetInCore0 plus 0x20000, because core1 lies in front of
// core0 in the ISP image: 0x90000 becomes 0xB0000. The two agree for a core1 of 0x20000 bytes, and
// a new edition needs an entry in both.
std::size_t OptionBlockOffsetInIsp(const config::SystemIni& settings) {
  if (settings.Tavisk != 0 && settings.Marbel != 0) return 0xD0000;
  if (IsKXEdition(settings)) return 0x100000;
  return 0xB0000;
}

std::filesystem::path ProgramFile(std::string_view relative) {
  return platform::ResolvePathIgnoreCase(platform::ProgramFolder(), relative);
}

// Indexes 0 and 11 share one folder. The names end with a separator so that a file name can be
// appended directly. An unknown index gives an empty text, which CopyOne turns into a failed copy
// with a message.
std::string FirmwareFolderRelative(int index) {
  switch (index) {
    case 0:
    case 11: return "Firmware\\B16\\";
    case 1: return "Firmware\\B17\\";
    case 2: return "Firmware\\KX\\BiCS2\\";
    case 3: return "Firmware\\KX\\BiCS3\\";
    case 4: return "Firmware\\TSB\\BiCS2\\";
    case 5: return "Firmware\\TSB\\BiCS3\\";
    case 6: return "Firmware\\TSB\\BiCS4\\";
    case 7: return "Firmware\\HYNIX\\V3\\";
    case 8: return "Firmware\\HYNIX\\V4\\";
    case 9: return "Firmware\\SamsungV4\\";
    case 10: return "Firmware\\N18\\";
    case kSlcModeFolderIndex: return "Firmware\\SLCMode\\";
    default: return {};
  }
}

// Looks for the capacity with its exact spelling: "Sandisk bics3 512Gbit TLC" gives the 512G
// table. A name with none of the three gives an empty text, which ReadRetryTable handles.
std::string RetryTableFileFor(std::string_view name) {
  if (Contains(name, "128Gbit")) return "Tables\\SNDKBics3_128GRetryTab.bin";
  if (Contains(name, "256Gbit")) return "Tables\\SNDKBics3_256GRetryTab.bin";
  if (Contains(name, "512Gbit")) return "Tables\\SNDKBics3_512GRetryTab.bin";
  return {};
}

// Folder 3 is Firmware\KX\BiCS3; with Tavisk on, even that folder gets no table.
bool RetryTableApplies(const config::SystemIni& settings, int folderIndex) {
  return settings.Tavisk == 0 && folderIndex == 3;
}

bool ReadRetryTable(std::string_view partName, std::array<std::uint8_t, kRetryTableSize>& table) {
  std::string file = RetryTableFileFor(partName);
  // An unknown capacity is reported but does not end the load: the 256G table is taken.
  if (file.empty()) {
    ShowError("There is no this Sandisk Bics3 Retry Table File, Please Check FW RD");
    file = "Tables\\SNDKBics3_256GRetryTab.bin";
  }
  const std::optional<std::vector<std::uint8_t>> bytes = ReadLimited(ProgramFile(file), kRetryTableSize);
  if (!bytes) return false;
  // A file shorter than the table leaves zeros after its bytes; ReadLimited has refused a longer
  // one.
  table.fill(0);
  std::copy(bytes->begin(), bytes->end(), table.begin());
  return true;
}

// The marker shows that this firmware reserves room for the table; without it the image stays
// unchanged. The size test comes first so that the comparison does not read past the image.
bool ApplyRetryTable(std::uint8_t* image, std::size_t imageSize, const std::uint8_t* table) {
  if (imageSize < kRetryTableMarkerOffset + kRetryTableMarker.size()) return false;
  if (std::memcmp(image + kRetryTableMarkerOffset, kRetryTableMarker.data(), kRetryTableMarker.size()) != 0)
    return false;
  std::memcpy(image + kRetryTableOffset, table, kRetryTableSize);
  return true;
}

// Each file goes to both destinations before the next one is tried. The first failure ends the
// set, and files copied until then stay, so after false Firmware can hold cores of two different
// parts.
bool CopyFlashFirmwareSet(int index, bool rdtSet, bool tavisk, bool loadA2) {
  const std::string folder = FirmwareFolderRelative(index);
  std::vector<std::string_view> names;
  if (rdtSet) {
    names = {"ISP5150QE_RDT_core0.bin", "ISP5150QE_RDT_core1.bin"};
  } else {
    names = {"ISP5150QE_core0.bin", "ISP5150QE_core1.bin"};
    // The A2 core belongs to the normal set only, and the Tavisk editions do without it.
    if (loadA2 && !tavisk) names.push_back("ISP5150QE_core0_A2.bin");
  }
  for (std::string_view name : names) {
    if (!CopyOne(folder, name, "Firmware\\")) return false;
    if (!CopyOne(folder, name, "File For Linux Tool\\")) return false;
  }
  return true;
}

// The SLC mode index is outside the accepted range, so it ends like an unknown one: the copy fails
// with a message.
bool CopyLightSwitchByFlashFolder(int index) {
  const std::string folder = index >= 0 && index <= 11 ? FirmwareFolderRelative(index) : std::string();
  return CopyOne(folder, "LightSwitch5150.bin", "Firmware\\");
}

// Any index outside 2 to 6 fails with a message, and in the KX edition that ends the whole load.
bool CopyKXFirmwareFiles(int index) {
  const std::string folder = index >= 2 && index <= 6 ? FirmwareFolderRelative(index) : std::string();
  return CopyOne(folder, "MPISP5150_KX.bin", "Firmware\\");
}

std::filesystem::path LightSwitchOptionFilePath(std::string_view configurationName) {
  return ProgramFile("Config\\" + platform::SafePathComponent(std::string(configurationName) + "_LightSwitch.csv"));
}

bool ApplyLightSwitchOptionFile(std::string_view configurationName, config::ConfigRecord& configuration,
                                const config::SystemIni& settings) {
  const std::filesystem::path csv = LightSwitchOptionFilePath(configurationName);
  config::LightSwitchTable table;
  config::LoadLightSwitchFile(table, csv, configuration, settings);  // shows its own messages
  // This second step alone decides the result; what LoadLightSwitchFile returns is not looked at.
  return config::ApplyLightSwitchToBin(table, csv, config::LightSwitchBlockPath(), configuration);
}

// Works in a fixed order: setting table, boot images, copies of the cores, their checks, the
// assembled ISP image, retry table, option block, seed and I2C tables, result folders. The ISP
// fields change only after the core files have passed their checks, while the setting table and
// boot fields are replaced before that.
bool LoadFirmwareAndTables(FirmwareImageSet& images, const FirmwareLoadRequest& request,
                           const config::ConfigRecord& configuration, const config::SystemIni& settings) {
  const bool kx = IsKXEdition(settings);
  const bool tavisk = settings.Tavisk != 0;
  const bool loadA2 = settings.LoadA2 != 0;
  const bool programRdt = configuration.ProgramRDT != 0;
  const std::size_t lightSwitchInCore0 = LightSwitchOffsetInCore0(settings);

  // This index steers the folder copies, the retry table and the choice of seed table.
  images.FirmwareFolderIndex = config::FirmwareFolderFromName(request.flashPartName);

  {
    const auto path = ProgramFile("DriveSetting\\DriveSettingTable.bin");
    const auto bytes = ReadLimited(path, kDriveSettingTableFileSize);
    if (!bytes) return false;
    // Only the table part is replaced; the 4096 bytes after it travel as they are.
    std::fill_n(images.DriveSettingTable.begin(), kDriveSettingTableFileSize, 0);
    std::copy(bytes->begin(), bytes->end(), images.DriveSettingTable.begin());
  }
  {
    const auto path = ProgramFile("Firmware\\MPISP5150.bin");
    const auto bytes = ReadLimited(path, kMpispImageSize);
    // The version sits at the end of the file, so its offset is counted back from the length and
    // would wrap below zero for a file shorter than the text. With 8192 bytes the 16 characters
    // start at 8176.
    if (!bytes || RefuseShort(path, bytes->size(), kVersionTextSize)) return false;
    Place(images.MpispImage, *bytes);
    images.MpispLength = static_cast<std::uint32_t>(bytes->size());
    images.MpispVersion = VersionAt(*bytes, bytes->size() - kVersionTextSize);
  }
  if (kx) {
    // Refreshes the copy in Firmware from the part's folder before it is read, so a copy left by
    // another part is not loaded.
    if (!CopyKXFirmwareFiles(images.FirmwareFolderIndex)) return false;
    const auto bytes = ReadLimited(ProgramFile("Firmware\\MPISP5150_KX.bin"), kMpispImageSize);
    if (!bytes) return false;
    Place(images.KXMpispImage, *bytes);
    images.KXMpispLength = static_cast<std::uint32_t>(bytes->size());
  }
  {
    struct BootFile {
      const char* name;
      std::array<std::uint8_t, kBootIspImageSize>* field;
      ImageVersionText* version;
    };
    // The plain boot image has no version field, hence the null pointer; it also skips the length
    // test that reading a version at offset 16 needs.
    const BootFile boots[] = {{"Firmware\\BootISP5150.bin", &images.BootIspImage, nullptr},
                              {"Firmware\\BootISP5150A1.bin", &images.BootIspA1Image, &images.BootIspA1Version},
                              {"Firmware\\BootISP5150A2.bin", &images.BootIspA2Image, &images.BootIspA2Version}};
    for (const BootFile& boot : boots) {
      const auto path = ProgramFile(boot.name);
      const auto bytes = ReadLimited(path, kBootIspImageSize);
      if (!bytes) return false;
      if (boot.version != nullptr && RefuseShort(path, bytes->size(), 16 + kVersionTextSize)) return false;
      Place(*boot.field, *bytes);
      // One length serves the three images: it ends as the A2 file's.
      images.BootIspLength = static_cast<std::uint32_t>(bytes->size());
      if (boot.version != nullptr) *boot.version = VersionAt(*bytes, 16);
    }
  }

  // Both sets are copied whatever ProgramRDT says. The RDT set comes from the part's own folder
  // even when the normal set is taken from the SLC mode folder.
  if (!CopyFlashFirmwareSet(images.FirmwareFolderIndex, true, tavisk, loadA2)) return false;
  const bool slcMode = settings.ShowSLCModeSize != 0 && configuration.CapacityMethod == 4;
  if (!CopyFlashFirmwareSet(slcMode ? kSlcModeFolderIndex : images.FirmwareFolderIndex, false, tavisk, loadA2))
    return false;

  const auto core0Path =
      ProgramFile(programRdt ? "Firmware\\ISP5150QE_RDT_core0.bin" : "Firmware\\ISP5150QE_core0.bin");
  const auto core0 = ReadLimited(core0Path, kIspImageSize);
  if (!core0 || RefuseShort(core0Path, core0->size(), kCore0VersionOffset + kVersionTextSize)) return false;
  if (!programRdt) {
    // Guards the read below: in the KX edition, for example, core0 must reach a whole block beyond
    // 0xE0000. RDT firmware is not searched for an option block.
    if (RefuseShort(core0Path, core0->size(), lightSwitchInCore0 + kLightSwitchBlockSize)) return false;
    // The option block as the ISP firmware carries it, for the LightSwitch choice below.
    platform::WriteBinaryFile(ProgramFile("Firmware\\LightSwitch_FromISP.bin"), core0->data() + lightSwitchInCore0,
                              kLightSwitchBlockSize);
  }
  const auto core1Path =
      ProgramFile(programRdt ? "Firmware\\ISP5150QE_RDT_core1.bin" : "Firmware\\ISP5150QE_core1.bin");
  const auto core1 = ReadLimited(core1Path, kIspImageSize);
  if (!core1) return false;
  // Without this limit the two copies below could run past the image. A core1 of 0x20000 and a
  // core0 of 0x91000 bytes take 0xB1000 together.
  if (core0->size() + core1->size() > kIspImageSize) {
    ShowError(Format("ISP cores too long: %s and %s together %zu bytes, the ISP image holds %zu",
                     core1Path.string().c_str(), core0Path.string().c_str(), core0->size() + core1->size(),
                     kIspImageSize));
    return false;
  }
  std::optional<std::vector<std::uint8_t>> a2;
  if (loadA2 && !tavisk && !programRdt) {
    const auto a2Path = ProgramFile("Firmware\\ISP5150QE_core0_A2.bin");
    a2 = ReadLimited(a2Path, kIspCoreA2ImageSize);
    if (!a2) return false;
    // The A2 variant replaces core0 behind core1 and must end before the authentication
    // block, which the package file and the drive's check place at 0xC0000.
    const std::size_t room = kAuthBlockOffset > core1->size() ? kAuthBlockOffset - core1->size() : 0;
    // With a core1 of 0x20000 bytes the room is 0xC0000 - 0x20000 = 0xA0000, so an A2 core of
    // 0x91000 bytes fits. A core1 that reaches the block leaves room 0 rather than a wrapped
    // number.
    if (a2->size() > room) {
      ShowError(Format("ISP A2 core too long: %s (%zu bytes, room for %zu behind core1)", a2Path.string().c_str(),
                       a2->size(), room));
      return false;
    }
  }
  images.IspCore0Length = static_cast<std::uint32_t>(core0->size());
  images.IspCore1Length = static_cast<std::uint32_t>(core1->size());
  images.IspLength = images.IspCore0Length + images.IspCore1Length;
  // Cleared whole because the new cores may be shorter than those of an earlier load. core1 then
  // goes to the start and core0 directly behind it, the layout that OptionBlockOffsetInIsp counts
  // on.
  images.IspImage.fill(0);
  std::copy(core1->begin(), core1->end(), images.IspImage.begin());
  std::copy(core0->begin(), core0->end(), images.IspImage.begin() + static_cast<std::ptrdiff_t>(core1->size()));
  if (a2) {
    Place(images.IspCoreA2Image, *a2);
    images.IspCoreA2Length = static_cast<std::uint32_t>(a2->size());
  }

  // Needs the assembled image, as the marker's offset counts from its start. The result of
  // ApplyRetryTable is not used: an image without the marker is loaded as it is.
  if (RetryTableApplies(settings, images.FirmwareFolderIndex)) {
    std::array<std::uint8_t, kRetryTableSize> table{};
    if (!ReadRetryTable(request.flashPartName, table)) return false;
    ApplyRetryTable(images.IspImage.data(), images.IspImage.size(), table.data());
  }

  const auto mpInfo = ReadLimited(ProgramFile("Firmware\\MPINFO.bin"), kMPInfoTemplateSize);
  if (!mpInfo) return false;
  // Comes before the page and before the block is read, so that LightSwitch5150.bin is this part's
  // file by then and not that of an earlier load.
  CopyLightSwitchByFlashFolder(images.FirmwareFolderIndex);  // a failure has shown its box
  if (settings.UseLightSwitchPage != 0) {
    // Drives would get the firmware folder's default options instead of the
    // configuration's: a caller that does not apply the page must not load.
    if (!request.applyLightSwitchPage) {
      ShowError("UseLightSwitchPage is on, but this load has no LightSwitch page to apply: nothing was loaded");
      return false;
    }
    // Runs between the copy above and the read below, so changes it makes to LightSwitch5150.bin
    // reach the image whenever fromBin is true.
    if (!request.applyLightSwitchPage()) return false;
  }
  // An RDT load has to take LightSwitch5150.bin: it did not write LightSwitch_FromISP.bin, so that
  // file could only stem from an earlier load.
  const bool fromBin = programRdt || settings.UseLightSwitch5150Bin != 0;
  const auto lightSwitch =
      ReadLimited(ProgramFile(fromBin ? "Firmware\\LightSwitch5150.bin" : "Firmware\\LightSwitch_FromISP.bin"),
                  kLightSwitchBlockSize);
  if (!lightSwitch) return false;
  images.MPInfo.fill(0);
  std::copy(lightSwitch->begin(), lightSwitch->end(), images.MPInfo.begin());
  // The template starts at a fixed offset. If the option block file is shorter than its field, the
  // gap before the template stays zero.
  std::copy(mpInfo->begin(), mpInfo->end(), images.MPInfo.begin() + kLightSwitchBlockSize);

  {
    const int folder = images.FirmwareFolderIndex;
    const bool wide = folder == 0 || folder == 1 || folder == 10 || folder == 11;
    const auto bytes =
        ReadLimited(ProgramFile(wide ? "Tables\\SeedTable2304.bin" : "Tables\\SeedTable1536.bin"), kSeedTableSize);
    if (!bytes) return false;
    Place(images.SeedTable, *bytes);
    images.SeedTableLength = static_cast<std::uint32_t>(bytes->size());
    // Rounds the table's length plus 1024 up to a multiple of 512: 2304 gives 3328 and becomes
    // 3584, while 1536 gives 2560, which is one already.
    images.CardModeLength = (images.SeedTableLength + 1024 + 511) / 512 * 512;
  }
  {
    const auto spi = ReadLimited(ProgramFile("Firmware\\SPI5150QE.bin"), kSpiImageSize);
    if (!spi) return false;
    Place(images.SpiImage, *spi);
    const auto i2c = ReadLimited(ProgramFile("Tables\\I2CTable.bin"), kI2CTableSize);
    if (!i2c) return false;
    Place(images.I2CTable, *i2c);
  }

  MakeFolder(ProgramFile("TestResult"));
  // The day changes at midnight UTC, not local time, and is taken once per load: a run that passes
  // midnight goes on with the folder set here.
  const platform::SystemTime today = platform::UtcTimeNow();
  const std::string date = Format("%d_%02d_%02d", today.Year, today.Month, today.Day);
  images.ResultFolder = ProgramFile("TestResult\\PtestLogFile_Drive" + date);
  MakeFolder(images.ResultFolder);
  MakeFolder(images.ResultFolder / "Fail");
  // Also reached when a result folder could not be made, since MakeFolder drops the error.
  return true;
}

}  // namespace vorlane::production
