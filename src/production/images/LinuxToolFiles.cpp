/*
 * Turns the loaded firmware images and the configuration into the set of files under "File For
 * Linux Tool". The export loads the images, builds the drive setting table, completes the MP
 * information block inside the shared image store, and then joins core1 and core0 into the ISP and
 * RDT packages. The block has to be complete before the ISP package is assembled, because its
 * first 4096 bytes are copied in there. A file that cannot be read or does not fit shows its own
 * error box at once, while failed writes are gathered in one list and reported together at the
 * end.
 */
#include "production/images/LinuxToolFiles.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "production/images/AuthIspPackage.h"
#include "production/images/DriveSettingTable.h"
#include "production/images/MPInfoBlock.h"
#include "production/images/SlotImages.h"

namespace vorlane::production {

namespace {

using platform::Format;
using platform::ShowError;

constexpr std::string_view kLinuxFolder = "File For Linux Tool\\";
// Core1 at its limit of 0x40000 and core0 at 0xA0000 make 0xE0000, more than the 0xC0000 package,
// so the sum is checked as well as each file.
constexpr std::size_t kRdtCore0Max = 0xA0000;
constexpr std::size_t kRdtPackageFileSize = 0xC0000;

// Letter case counts: "Toshiba" is found, "TOSHIBA" is not.
bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Writes one file of the set; a failure is noted by name for the export's report.
bool WriteLinuxFile(std::string_view name, const std::uint8_t* data, std::size_t length,
                    std::vector<std::string>& unwritten) {
  const std::filesystem::path path = ProgramFile(std::string(kLinuxFolder) + std::string(name));
  // Anything but 1 counts as a failure. The path joins the list and the caller may go on, so one
  // error box can name several files.
  if (platform::WriteBinaryFile(path, data, length) == 1) return true;
  unwritten.push_back(path.string());
  return false;
}

// A core file read into a zeroed buffer of the edition's room: its length, or nothing
// after "Cannot Open %s".
std::optional<std::size_t> ReadCore(std::string_view relative, std::vector<std::uint8_t>& buffer) {
  // Clearing first keeps the bytes behind a short file zero. The buffer's size is the room handed
  // to the read, so callers size it to the limit of the core.
  std::fill(buffer.begin(), buffer.end(), 0);
  const std::filesystem::path path = ProgramFile(relative);
  const std::int64_t length = platform::ReadWholeFile(path, buffer.data(), buffer.size());
  if (length < 0) {
    ShowError(Format("Cannot Open %s", path.string().c_str()));
    return std::nullopt;
  }
  return static_cast<std::size_t>(length);
}

// True means refused, after the error box. An exact fit passes: 0xC0000 bytes into 0xC0000 is
// accepted, one byte more is not.
bool RefusePair(std::string_view core1, std::string_view core0, std::size_t total, std::size_t room) {
  if (total <= room) return false;
  ShowError(Format("ISP cores too long for the package: %s and %s together %zu bytes, the package holds %zu",
                   ProgramFile(core1).string().c_str(), ProgramFile(core0).string().c_str(), total, room));
  return true;
}

// The 8 revision bytes: the core's own version when the page names none, else the
// configuration's revision (blank-fixed by the export).
std::string LinuxRevision(std::string_view pageText, std::string_view coreVersion,
                          const config::ConfigRecord& configuration) {
  // The page text only decides which source is used; its characters are not passed on. A page
  // holding just blanks counts as naming no revision.
  return FirmwareRevisionFor(platform::TrimBlanks(pageText).empty() ? std::string_view() : configuration.FWRevision,
                             coreVersion);
}

// Overwrites whatever lies at the offset, so it runs after the cores are placed. The revision goes
// in second, over bytes 8 to 15 of the block just copied; a revision shorter than 8 characters
// leaves the remaining bytes as the block had them.
void PlaceOptionBlock(std::vector<std::uint8_t>& package, const FirmwareImageSet& images, std::size_t at,
                      std::string_view revision) {
  std::copy_n(images.MPInfo.begin(), kLightSwitchBlockSize, package.begin() + static_cast<std::ptrdiff_t>(at));
  std::copy_n(revision.begin(), std::min<std::size_t>(revision.size(), 8),
              package.begin() + static_cast<std::ptrdiff_t>(at + 8));
}

// False only when the table cannot be read. An image without the marker stays unchanged and still
// gives true, since the result of ApplyRetryTable is not looked at. The table covers 0x1D8 to
// 0x3D7 of the package, counted from its start, where core1 lies.
bool ApplyRetryRule(const FirmwareImageSet& images, const config::SystemIni& settings,
                    const LinuxExportRequest& request, std::vector<std::uint8_t>& package) {
  if (!RetryTableApplies(settings, images.FirmwareFolderIndex)) return true;
  std::array<std::uint8_t, kRetryTableSize> table{};
  if (!ReadRetryTable(request.load.flashPartName, table)) return false;
  ApplyRetryTable(package.data(), package.size(), table.data());
  return true;
}

}  // namespace

// Marbel matters only while Tavisk is on; the last row is therefore the KX edition. The caller
// takes its core0 room, option block offset and package size from one row, so the three values
// have to be changed together.
IspPackageLayout IspPackageLayoutFor(const config::SystemIni& settings) {
  if (settings.Tavisk == 0) return {0xA0000, 0xB0000, 0xC0000};
  if (settings.Marbel != 0) return {0xC0000, 0xD0000, 0xE0000};
  return {0xF0000, 0x100000, 0x110000};
}

// Writes a short maker-dependent record into a core, chosen by the first maker name found in the
// part name. With Tavisk on, only Toshiba and Sandisk parts are patched, each at its own offset; a
// name without a match leaves the core as it was.
void PatchIspForFlashMaker(bool tavisk, std::string_view name, std::span<std::uint8_t> core) {
  static constexpr std::uint8_t kMicronLike[6] = {0xDA, 0x03, 0x03, 0x01, 0x03, 0x02};
  static constexpr std::uint8_t kToshibaLike[6] = {0xA2, 0x03, 0x07, 0x01, 0x03, 0x02};
  std::size_t offset = 0;
  const std::uint8_t* bytes = nullptr;
  if (!tavisk) {
    if (Contains(name, "Intel") || Contains(name, "Micron") || Contains(name, "Samsung") || Contains(name, "Hynix")) {
      offset = 0x617E0;
      bytes = kMicronLike;
    } else if (Contains(name, "Sandisk") || Contains(name, "Toshiba")) {
      offset = 0x617E0;
      bytes = kToshibaLike;
    }
  } else if (Contains(name, "Toshiba")) {
    offset = 0xA17E0;
    bytes = kToshibaLike;
  } else if (Contains(name, "Sandisk")) {
    offset = 0xD17E0;
    bytes = kToshibaLike;
  }
  // The record spans 11 bytes: six copied, one kept, four zeroed. At 0x617E0 that is 0x617E0 to
  // 0x617E5 written, 0x617E6 untouched and 0x617E7 to 0x617EA cleared. A span too small for all 11
  // is not touched.
  if (bytes == nullptr || offset + 11 > core.size()) return;
  std::copy_n(bytes, 6, core.begin() + static_cast<std::ptrdiff_t>(offset));
  std::fill_n(core.begin() + static_cast<std::ptrdiff_t>(offset + 7), 4, 0);
}

// Reads the cores from the Firmware folder again instead of using the loaded ISP image, so folding
// options into that image does not change the package. From the store it needs the finished MPInfo
// block and the folder index.
bool SaveISPBinForLinux(const FirmwareImageSet& images, const config::ConfigRecord& configuration,
                        const config::SystemIni& settings, const LinuxExportRequest& request,
                        std::vector<std::string>& unwritten) {
  const IspPackageLayout layout = IspPackageLayoutFor(settings);
  const bool tavisk = settings.Tavisk != 0;
  // With Tavisk on, the A2 core is not read, whatever LoadA2 says.
  const bool withA2 = settings.LoadA2 != 0 && !tavisk;
  const std::string_view part = request.load.flashPartName;
  std::vector<std::uint8_t> core0(layout.core0Max), a2(layout.core0Max), core1(kIspCore1MaxLength);
  std::vector<std::uint8_t> package(kIspImageSize, 0);

  constexpr std::string_view core0Name = "Firmware\\ISP5150QE_core0.bin";
  constexpr std::string_view a2Name = "Firmware\\ISP5150QE_core0_A2.bin";
  constexpr std::string_view core1Name = "Firmware\\ISP5150QE_core1.bin";
  const std::optional<std::size_t> core0Length = ReadCore(core0Name, core0);
  if (!core0Length) return false;
  // The version text ends at 0xFFF0 + 16 = 0x10000, so a core0 below 65536 bytes would yield zeros
  // from the cleared buffer instead of a version.
  if (*core0Length < kCore0VersionOffset + kVersionTextSize) {
    ShowError(Format("Firmware file too short: %s (%zu bytes, at least %zu needed)",
                     ProgramFile(core0Name).string().c_str(), *core0Length, kCore0VersionOffset + kVersionTextSize));
    return false;
  }
  PatchIspForFlashMaker(tavisk, part, core0);
  // Taken as exactly 16 characters, zero bytes included. The maker patch before it lies far above
  // 0x10000 and cannot alter this text.
  const std::string coreVersion(reinterpret_cast<const char*>(core0.data()) + kCore0VersionOffset, kVersionTextSize);
  std::optional<std::size_t> a2Length;
  if (withA2) {
    a2Length = ReadCore(a2Name, a2);
    if (!a2Length) return false;
    PatchIspForFlashMaker(tavisk, part, a2);
  }
  const std::optional<std::size_t> core1Length = ReadCore(core1Name, core1);
  if (!core1Length) return false;
  // A core that ran past the package would be cut off in the file (or, in the KX
  // edition, past the package buffer): refused before anything is placed.
  if (RefusePair(core1Name, core0Name, *core1Length + *core0Length, layout.fileSize)) return false;
  // Checked on its own because the A2 core may be longer than core0.
  if (a2Length && RefusePair(core1Name, a2Name, *core1Length + *a2Length, layout.fileSize)) return false;

  std::copy_n(core1.begin(), *core1Length, package.begin());
  // Core0 starts directly behind the actual length of core1, not at a fixed offset. The iterator
  // is used again for the A2 variant, so the package must not be reallocated in between.
  const auto behindCore1 = package.begin() + static_cast<std::ptrdiff_t>(*core1Length);
  std::copy_n(core0.begin(), *core0Length, behindCore1);
  if (!ApplyRetryRule(images, settings, request, package)) return false;
  const std::string revision = LinuxRevision(request.fwRevisionText, coreVersion, configuration);
  PlaceOptionBlock(package, images, layout.optionBlockOffset, revision);
  // The A2 variant: core0 replaced by the A2 core, the rest behind core1 cleared first so
  // that no tail of the longer core0 stays.
  const auto placeA2 = [&] {
    // The clearing also wipes an option block lying behind core1, which is why it is placed again.
    // Core1 stays, with any retry table bytes inside it.
    std::fill(behindCore1, package.end(), 0);
    std::copy_n(a2.begin(), *a2Length, behindCore1);
    PlaceOptionBlock(package, images, layout.optionBlockOffset, revision);
  };

  bool ok = true;
  // With authentication on, only the two authenticated packages are built and the plain ones are
  // not written. The second is built even without an A2 core, then from the same buffer as the
  // first, and also after the first has failed.
  if (settings.FWAuthentication != 0 && configuration.EnableFWAuth != 0) {
    const bool saveSha = settings.SaveSHA256 != 0;
    if (!BuildAuthIspPackage(package, configuration.FWAuthenticationOffset, 0, saveSha)) {
      unwritten.push_back("5150QE_ISP_Package_Auth.bin");
      ok = false;
    }
    if (a2Length) placeA2();
    if (!BuildAuthIspPackage(package, configuration.FWAuthenticationOffset, 1, saveSha)) {
      unwritten.push_back("5150QE_ISP_Package_Auth_A2.bin");
      ok = false;
    }
    return ok;
  }
  ok = WriteLinuxFile("5150QE_ISP_Package.bin", package.data(), layout.fileSize, unwritten);
  // With Tavisk off the A2 file is always attempted; without a loaded A2 core it carries core0.
  if (!tavisk) {
    if (a2Length) placeA2();
    ok = WriteLinuxFile("5150QE_ISP_Package_A2.bin", package.data(), layout.fileSize, unwritten) && ok;
  }
  return ok;
}

// Simpler than the ISP package: no maker patch, option block or A2 variant, and the same file size
// for every edition. Only the retry table rule is shared.
bool SaveRDTBinForLinux(const FirmwareImageSet& images, const config::SystemIni& settings,
                        const LinuxExportRequest& request, std::vector<std::string>& unwritten) {
  std::vector<std::uint8_t> core0(kRdtCore0Max), core1(kIspCore1MaxLength), package(kIspImageSize, 0);
  constexpr std::string_view core0Name = "Firmware\\ISP5150QE_RDT_core0.bin";
  constexpr std::string_view core1Name = "Firmware\\ISP5150QE_RDT_core1.bin";
  const std::optional<std::size_t> core0Length = ReadCore(core0Name, core0);
  if (!core0Length) return false;
  const std::optional<std::size_t> core1Length = ReadCore(core1Name, core1);
  if (!core1Length) return false;
  if (RefusePair(core1Name, core0Name, *core1Length + *core0Length, kRdtPackageFileSize)) return false;
  std::copy_n(core1.begin(), *core1Length, package.begin());
  std::copy_n(core0.begin(), *core0Length, package.begin() + static_cast<std::ptrdiff_t>(*core1Length));
  if (!ApplyRetryRule(images, settings, request, package)) return false;
  return WriteLinuxFile("5150QE_RDT_Package.bin", package.data(), kRdtPackageFileSize, unwritten);
}

bool SaveFileForLinuxBin(FirmwareImageSet& images, config::ConfigRecord& configuration,
                         const config::SystemIni& settings, const LinuxExportRequest& request) {
  // A failed load may leave the store partly refreshed, so nothing is exported from it.
  if (!LoadFirmwareAndTables(images, request.load, configuration, settings)) {
    ShowError("Load Bin File Fail");
    return false;
  }
  return SaveLoadedFilesForLinux(images, configuration, settings, request);
}

// Needs a store that has been loaded. It changes its arguments: the MPInfo block, the revision in
// the configuration and, with ProgramRDT at 0, the option block in the loaded ISP image.
bool SaveLoadedFilesForLinux(FirmwareImageSet& images, config::ConfigRecord& configuration,
                             const config::SystemIni& settings, const LinuxExportRequest& request) {
  std::vector<std::string> unwritten;

  // Built in a copy, so the template in the store stays as loaded.
  std::array<std::uint8_t, kDriveSettingAreaSize> table = images.DriveSettingTable;
  if (ImageBuildResult built = BuildDriveSettingTable(table, request.flashPart, configuration, settings); !built) {
    ShowError(built.error);
    return false;
  }
  WriteLinuxFile("DriveSettingTable.bin", table.data(), kDriveSettingTableFileSize, unwritten);

  // The drives' revision as the configuration names it: zero bytes among its first 8
  // become blanks, in the record itself.
  if (!platform::TrimBlanks(request.fwRevisionText).empty()) {
    std::string fixed = configuration.FWRevision;
    // Without the padding, begin() + 8 would run past a short text. "AB" becomes "AB" and six
    // blanks; characters after the eighth are kept.
    if (fixed.size() < 8) fixed.resize(8, ' ');
    std::replace(fixed.begin(), fixed.begin() + 8, '\0', ' ');
    configuration.FWRevision = fixed;
  }
  // Core0 follows core1 in the loaded image: with a core1 of 0x30000 bytes the version lies at
  // 0x3FFF0.
  const std::string_view coreVersion(
      reinterpret_cast<const char*>(images.IspImage.data()) + images.IspCore1Length + kCore0VersionOffset,
      kVersionTextSize);
  const std::string revision = LinuxRevision(request.fwRevisionText, coreVersion, configuration);
  const std::size_t serialLength =
      static_cast<std::size_t>(std::clamp<std::int32_t>(configuration.SerialLength, 0, 20));
  // The serial is cut or zero-filled to the clamped length: a SerialLength of 25 counts as 20, and
  // "SN01" with length 6 gains two zero bytes.
  std::string serial = configuration.SERIALBEGIN.substr(0, serialLength);
  serial.resize(serialLength, '\0');
  // A view onto the store's own bytes: what is written through it lands in images.MPInfo, and the
  // identity stays there even if the build after it is refused.
  const MPInfoBlockSpan block(images.MPInfo);
  WriteMPInfoIdentity(block, revision, serial, configuration.ModelName);
  if (ImageBuildResult built = BuildMPInfoBlock(configuration, settings, block); !built) {
    ShowError(built.error);
    return false;
  }
  // Copies the block as it stands before the production facts are written. With ProgramRDT set,
  // the loaded image keeps its own option block.
  if (configuration.ProgramRDT == 0)
    std::copy_n(images.MPInfo.begin(), mpinfo::kLightSwitchHalfSize,
                images.IspImage.begin() + static_cast<std::ptrdiff_t>(OptionBlockOffsetInIsp(settings)));
  // The same condition as in SaveISPBinForLinux, so the block carries offsets exactly when
  // authenticated packages are built.
  const bool authenticate = settings.FWAuthentication != 0 && configuration.EnableFWAuth != 0;
  MPInfoFacts facts{
      .flashPartName = configuration.FlashPartNum,
      .driveSettingTable = std::span<const std::uint8_t, 1024>(table.data(), 1024),
      .mpispVersion = VersionTextOf(images.MpispVersion),
      .bootIspA1Version = VersionTextOf(images.BootIspA1Version),
      .bootIspA2Version = VersionTextOf(images.BootIspA2Version),
      .pretestLibraryVersion = request.pretestLibraryVersion,
      .toolVersion = request.toolVersion,
      .keepRDTResult = static_cast<std::uint8_t>(configuration.KeepRDTResult),
      .checkB1xMix = std::nullopt,  // the template's byte stays
      .fwAuthOffsets = authenticate ? &configuration.FWAuthenticationOffset : nullptr,
  };
  // Has to precede both the ISP package, which copies the start of this block, and the writing of
  // MPInfo5150QE.bin.
  WriteMPInfoProductionFacts(block, facts);

  WriteLinuxFile("BootISP5150QEA1.bin", images.BootIspA1Image.data(), images.BootIspLength, unwritten);
  WriteLinuxFile("BootISP5150QEA2.bin", images.BootIspA2Image.data(), images.BootIspLength, unwritten);
  WriteLinuxFile("MPISP5150QE.bin", images.MpispImage.data(), images.MpispLength, unwritten);
  if (IsKXEdition(settings))
    WriteLinuxFile("MPISP5150QE_KX.bin", images.KXMpispImage.data(), images.KXMpispLength, unwritten);

  bool ok = SaveISPBinForLinux(images, configuration, settings, request, unwritten);
  // The call stands before "&& ok" so that the RDT package is attempted even after the ISP package
  // failed.
  ok = SaveRDTBinForLinux(images, settings, request, unwritten) && ok;

  WriteLinuxFile("MPInfo5150QE.bin", images.MPInfo.data(), images.MPInfo.size(), unwritten);
  WriteLinuxFile("I2CTable.bin", images.I2CTable.data(), images.I2CTable.size(), unwritten);
  WriteLinuxFile("SeedTab_Final.bin", images.SeedTable.data(), images.SeedTableLength, unwritten);
  // Write results ignored above are caught here through the list. If it is empty, a false ok comes
  // from a step that has already shown its own error.
  if (!unwritten.empty()) {
    std::string text = "Gen Linux Bin Fail! These files could not be written:";
    for (const std::string& name : unwritten) text += "\r\n" + name;
    ShowError(text);
    return false;
  }
  return ok;
}

bool GenLinuxBin(FirmwareImageSet& images, config::ConfigRecord& configuration, const config::SystemIni& settings,
                 const LinuxExportRequest& request) {
  const bool ok = SaveFileForLinuxBin(images, configuration, settings, request);
  if (ok) platform::ShowInformation("Gen Linux Bin Success!");
  return ok;
}

}  // namespace vorlane::production
