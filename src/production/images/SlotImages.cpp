#include "production/images/SlotImages.h"

#include <algorithm>
#include <cstring>

#include "platform/Text.h"
#include "platform/UntouchedPages.h"
#include "production/images/AuthIspPackage.h"
#include "production/images/MPInfoBlock.h"
#include "production/images/SerialNumbers.h"

namespace vorlane::production {

namespace {

// A port's area is large and its images fill only its head: only the pieces of a field
// that differ are written, so a page never written costs no memory (NewSlotRunRecord),
// run after run.
template <std::size_t N>
void CopyWhereDifferent(std::array<std::uint8_t, N>& field, const std::array<std::uint8_t, N>& source) {
  platform::CopyWhereDifferent(source, field);
}

template <std::size_t N>
void SetText(std::array<char, N>& field, std::string_view text) {
  field.fill('\0');
  std::copy_n(text.begin(), std::min(text.size(), N - 1), field.begin());
}

// The serial length of the configuration (SNLEN + 10), held to what a serial field takes.
std::size_t SerialLengthOf(const config::ConfigRecord& configuration) {
  return static_cast<std::size_t>(std::clamp<std::int32_t>(configuration.SerialLength, 0, kSerialMaxLength));
}

bool AdvancesSerial(const config::ConfigRecord& configuration) {
  return configuration.SNRULE == kSerial20Bytes && (configuration.ProgramISP != 0 || configuration.ProgramRDT != 0);
}

std::string SerialOverflowText(std::string_view serial, std::string_view mask) {
  return platform::Format(
      "SN Overflow!\r\nSN %.*s cannot advance under the mask %.*s: it would wrap to zeros and repeat serial "
      "numbers already issued. Please check SN setting!",
      static_cast<int>(serial.size()), serial.data(), static_cast<int>(mask.size()), mask.data());
}

// Production mode without the drive probe would hand every drive the plain table: no bit
// 31 at 0x018, no reference to the RDT bad blocks of a drive that ran the RDT firmware.
ImageBuildResult CheckProductionModeBound(const SlotPreparation& common) {
  if (common.settings.EnProductionMode != 0 && !common.buildAutoDriveSetting)
    return ImageBuildResult::Refused(
        "EnProductionMode is on, but this run start cannot read its drives' state: no port was prepared");
  return ImageBuildResult::Built();
}

}  // namespace

std::string_view VersionTextOf(const ImageVersionText& text) { return std::string_view(text.data(), text.size()); }

std::string FirmwareRevisionFor(std::string_view pageText, std::string_view ispVersion) {
  std::string revision(8, ' ');
  if (platform::TrimBlanks(pageText).empty()) {
    revision.assign(ispVersion.substr(0, 8));
    revision.resize(8, '\0');
    return revision;
  }
  for (std::size_t i = 0; i < 8 && i < pageText.size(); ++i) revision[i] = pageText[i] == '\0' ? ' ' : pageText[i];
  return revision;
}

ImageBuildResult CheckSlotPreparation(const SlotPreparation& common, const SlotPageTexts& page, bool barcodeEntered,
                                      int portCount) {
  if (ImageBuildResult bound = CheckProductionModeBound(common); !bound) return bound;
  if (ImageBuildResult mpInfo = CheckMPInfoSettings(common.configuration, common.settings); !mpInfo) return mpInfo;
  if (ImageBuildResult table = CheckDriveSettingSettings(common.configuration, common.settings, common.flashPart); !table)
    return table;
  if (!barcodeEntered && AdvancesSerial(common.configuration)) {
    const std::size_t length = SerialLengthOf(common.configuration);
    std::string serial = page.snStart.substr(0, length);
    for (int i = 0; i < portCount; ++i) {
      const std::string given = serial;
      if (!IncrementSerialByMask(common.settings.SN16 != 0, serial, page.snMask))
        return ImageBuildResult::Refused(SerialOverflowText(serial, page.snMask));
      // A mask with no counting '#' inside the serial's length (or a length of 0) leaves
      // the serial as it was: every drive of this run, and of the next, would get it.
      if (serial == given)
        return ImageBuildResult::Refused(platform::Format(
            "SN %s does not advance under the mask %s within its first %zu characters: every drive would get "
            "the same serial number. Please check SN setting!",
            given.c_str(), page.snMask.c_str(), length));
    }
  }
  return ImageBuildResult::Built();
}

ImageBuildResult PrepareSlotImages(SlotIdentity& identity, SlotImageArea& area, const FirmwareImageSet& images,
                                   SlotPageTexts& page, const SlotPreparation& common, const SlotRequest& port) {
  const config::ConfigRecord& configuration = common.configuration;
  const config::SystemIni& settings = common.settings;
  const bool kx = IsKXEdition(settings);
  const bool authenticate = settings.FWAuthentication != 0 && configuration.EnableFWAuth != 0;

  // The store's fields have the area's sizes: a whole-field copy also clears every tail.
  // Only the pieces that differ are written, so the zero tails of a fresh area stay
  // untouched pages.
  CopyWhereDifferent(area.BootIspImage, images.BootIspImage);
  area.BootIspLength = images.BootIspLength;
  CopyWhereDifferent(area.BootIspA1Image, images.BootIspA1Image);
  CopyWhereDifferent(area.BootIspA2Image, images.BootIspA2Image);
  CopyWhereDifferent(area.MpispImage, images.MpispImage);
  area.MpispLength = images.MpispLength;
  if (kx) {
    CopyWhereDifferent(area.KXMpispImage, images.KXMpispImage);
    area.KXMpispLength = images.KXMpispLength;
  } else {
    platform::ClearWhereSet(area.KXMpispImage);
    area.KXMpispLength = 0;
  }
  CopyWhereDifferent(area.IspImage, images.IspImage);
  area.IspCore0Length = images.IspCore0Length;
  area.IspCore1Length = images.IspCore1Length;
  area.IspLength = images.IspLength;
  CopyWhereDifferent(area.MPInfo, images.MPInfo);
  CopyWhereDifferent(area.SpiImage, images.SpiImage);
  CopyWhereDifferent(area.SeedTable, images.SeedTable);
  area.SeedTableLength = images.SeedTableLength;
  area.DriveSettingTable = images.DriveSettingTable;

  if (ImageBuildResult built = BuildDriveSettingTable(area.DriveSettingTable, common.flashPart, configuration, settings);
      !built)
    return built;
  if (ImageBuildResult bound = CheckProductionModeBound(common); !bound) return bound;
  if (settings.EnProductionMode != 0) common.buildAutoDriveSetting(port.portIndex, area.DriveSettingTable);

  if (settings.SetPMIC != 0)
    area.I2CTable = images.I2CTable;
  else
    area.I2CTable.fill(0);
  area.ParamTable.fill(0);
  area.InfoBlockArea.fill(0);
  identity.MinProgSpeed.fill('\0');
  std::copy_n(configuration.MinProgSpeed.begin(), std::min<std::size_t>(configuration.MinProgSpeed.size(), 4),
              identity.MinProgSpeed.begin());

  // Model: 40 characters, blank-padded.
  std::string model(40, ' ');
  model.replace(0, std::min<std::size_t>(page.modelName.size(), 40), page.modelName.substr(0, 40));
  SetText(identity.Model, model);

  // Serial number.
  const std::size_t serialLength = SerialLengthOf(configuration);
  std::string serial;  // exactly serialLength bytes (zero-padded) once chosen
  bool serialChosen = true;
  std::string nextStart;  // the advanced start serial (rule 0)
  if (port.barcodeSerial) {
    std::string typed(kSerialMaxLength, ' ');
    const std::string_view barcode(port.barcodeSerial->c_str());  // up to its first zero byte
    typed.replace(0, std::min(barcode.size(), kSerialMaxLength), barcode.substr(0, kSerialMaxLength));
    serial = typed;
    serial.resize(std::max(serialLength, serial.size()), '\0');
  } else {
    switch (configuration.SNRULE) {
      case kSerial20Bytes:
      case kSerialNoIncrease:
        serial = page.snStart.substr(0, serialLength);
        if (AdvancesSerial(configuration)) {
          nextStart = page.snStart.substr(0, serialLength);
          if (!IncrementSerialByMask(settings.SN16 != 0, nextStart, page.snMask))
            return ImageBuildResult::Refused(SerialOverflowText(nextStart, page.snMask));
        }
        break;
      case kSerialKeep: serial = SerialFromDeviceLabel(port.deviceLabel).substr(0, serialLength); break;
      case kSerialRandom:
        serial = RandomAlphaNumString(serialLength, static_cast<unsigned>(port.portIndex));
        break;
      default: serialChosen = false; break;  // the serial stays as it was
    }
    if (serialChosen) serial.resize(serialLength, '\0');
  }
  if (serialChosen) {
    identity.SerialNumber.fill('\0');
    std::copy_n(serial.begin(), std::min(serial.size(), identity.SerialNumber.size() - 1), identity.SerialNumber.begin());
  }

  // Version and firmware revision.
  const std::size_t versionAt = area.IspCore1Length + kCore0VersionOffset;
  const std::string_view ispVersion(reinterpret_cast<const char*>(area.IspImage.data()) + versionAt,
                                    kVersionTextSize);
  identity.IspVersion.fill('\0');
  std::copy(ispVersion.begin(), ispVersion.end(), identity.IspVersion.begin());
  const std::string revision = FirmwareRevisionFor(page.fwRevision, ispVersion);
  identity.FWRevision.fill('\0');
  std::copy(revision.begin(), revision.end(), identity.FWRevision.begin());

  const MPInfoBlockSpan block(area.MPInfo);
  WriteMPInfoIdentity(block, revision, std::string_view(identity.SerialNumber.data(), serialLength), model);
  if (ImageBuildResult built = BuildMPInfoBlock(configuration, settings, block); !built) return built;

  // The options the run chose go into the ISP firmware too; the RDT firmware carries none.
  if (configuration.ProgramRDT == 0)
    std::copy_n(area.MPInfo.begin(), mpinfo::kLightSwitchHalfSize,
                area.IspImage.begin() + static_cast<std::ptrdiff_t>(OptionBlockOffsetInIsp(settings)));
  // After the fold, so the digest covers the options as the drive will hold them.
  if (authenticate)
    BuildAuthIspPackage(area.IspImage, configuration.FWAuthenticationOffset, 0, settings.SaveSHA256 != 0);

  MPInfoFacts facts{
      .flashPartName = configuration.FlashPartNum,
      .driveSettingTable = std::span<const std::uint8_t, 1024>(area.DriveSettingTable.data(), 1024),
      .mpispVersion = VersionTextOf(images.MpispVersion),
      .bootIspA1Version = VersionTextOf(images.BootIspA1Version),
      .bootIspA2Version = VersionTextOf(images.BootIspA2Version),
      .pretestLibraryVersion = common.pretestLibraryVersion,
      .toolVersion = common.toolVersion,
      .keepRDTResult = page.magTableChosen ? std::uint8_t{1} : static_cast<std::uint8_t>(configuration.KeepRDTResult),
      .checkB1xMix = static_cast<std::uint8_t>(settings.CheckB1xMix),
      .fwAuthOffsets = authenticate ? &configuration.FWAuthenticationOffset : nullptr,
  };
  WriteMPInfoProductionFacts(block, facts);
  // The next port of this run start gets the next serial; only now, so a refused port
  // uses none.
  if (!nextStart.empty()) page.snStart = nextStart;
  return ImageBuildResult::Built();
}

}  // namespace vorlane::production
