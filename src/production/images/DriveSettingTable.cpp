/*
 * Turns a configuration, a flash part's parameters and the station switches into the words of one
 * drive's setting table. BuildDriveSettingTable has CheckDriveSettingSettings vet the indexes,
 * then overwrites words in a table that the caller has filled from the template.
 * BuildAutoDriveSetting may follow: it asks ProbeDriveState what the drive runs and changes words
 * the builder has set, so the two cannot swap places. The result is the table in the caller's
 * area; the files written from it are copies.
 */
#include "production/images/DriveSettingTable.h"

#include <string>

#include "device/controller/ControllerInfo.h"
#include "device/controller/NvmeController.h"
#include "platform/ByteOrder.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::production {
namespace {

using config::ConfigRecord;
using config::FlashParameterRecord;
using config::SystemIni;
using namespace dst;

using TableSpan = std::span<std::uint8_t, kDriveSettingTableSize>;

void Put(TableSpan t, std::size_t at, std::uint32_t value) { platform::StoreLe32(t, at, value); }
std::uint32_t Get(TableSpan t, std::size_t at) { return platform::LoadLe32(t, at); }
// Only adds bits: one that the template already carries stays set. SetBit can also clear.
void SetBits(TableSpan t, std::size_t at, std::uint32_t bits) { Put(t, at, Get(t, at) | bits); }
void SetBit(TableSpan t, std::size_t at, std::uint32_t bit, bool on) {
  Put(t, at, on ? Get(t, at) | bit : Get(t, at) & ~bit);
}

// Negative values are refused here, before a cast to an unsigned index would make them huge. With
// a count of 6, the values 0 to 5 pass. The count must not be 0, or the upper bound in the text
// would wrap.
ImageBuildResult CheckIndex(const std::string& name, std::int64_t value, std::size_t count) {
  if (value >= 0 && value < static_cast<std::int64_t>(count)) return ImageBuildResult::Built();
  return ImageBuildResult::Refused(platform::Format("The configuration's %s is %lld; it must lie from 0 to %zu.",
                                                    name.c_str(), static_cast<long long>(value), count - 1));
}

// Formats whose drives have no on-die termination to set (BGA, CFexpress).
bool OdtOff(const ConfigRecord& c, const SystemIni& s) {
  return c.FormFactor == 3 || c.FormFactor == 5 || s.FlashChipODTOff != 0;
}

// Does no range check: callers pass fixed numbers up to 68, or sums that an earlier check, a bit
// mask or their own cases keep in range.
std::uint32_t Param(const FlashParameterRecord& flash, int index) {
  return static_cast<std::uint32_t>(flash.param[static_cast<std::size_t>(index)]);
}

void WriteQuietly(const std::filesystem::path& path, TableSpan table) {
  (void)platform::WriteBinaryFile(path, table.data(), table.size());
}

}  // namespace

std::filesystem::path DriveSettingFilePath(std::string_view name) {
  return platform::ResolvePathIgnoreCase(platform::ProgramFolder(), "DriveSetting\\" + std::string(name));
}

// Stops at the first bad setting. Values the builder will not use are passed over: ScanBadCount
// while the station hides the choice, the driving indexes while driving is automatic.
ImageBuildResult CheckDriveSettingSettings(const ConfigRecord& c, const SystemIni& s, const FlashParameterRecord& flash) {
  if (auto r = CheckIndex("FormFactor", c.FormFactor, kFormFactorCodes.size()); !r) return r;
  if (auto r = CheckIndex("FlashClock", c.FlashClock, 8); !r) return r;
  if (s.ShowScanBadCount != 0)
    if (auto r = CheckIndex("ScanBadCount", c.ScanBadCount, kScanBadCounts.size()); !r) return r;
  if (c.ManualDriving != 0) {
    // The sum is formed in 64 bits so that a huge FlashDriving cannot overflow. 26 gives P68 and
    // passes, 27 gives P69 and is refused.
    const std::int64_t param = std::int64_t{kFlashDrivingFirstParam} + c.FlashDriving;
    if (!flash.P(param))
      return ImageBuildResult::Refused(platform::Format(
          "The configuration's FlashDriving is %d; the flash parameter P%lld it chooses does not exist (P0 to P%zu).",
          c.FlashDriving, static_cast<long long>(param), FlashParameterRecord::kParamCount - 1));
    for (std::size_t ch = 0; ch < 4; ++ch) {
      if (auto r = CheckIndex("ControlIODrivingCH" + std::to_string(ch), c.ControlIODrivingCH[ch], kPadDriving.size()); !r)
        return r;
      if (auto r = CheckIndex("DataDrivingCH" + std::to_string(ch), c.DataDrivingCH[ch], kPadDriving.size()); !r)
        return r;
    }
  }
  return ImageBuildResult::Built();
}

ImageBuildResult BuildDriveSettingTable(DriveSettingAreaSpan area, const FlashParameterRecord& flash,
                                        const ConfigRecord& c, const SystemIni& s) {
  // Has to come before the first Put: a refusal must leave the table as it was, and the table
  // lookups below index without a check of their own.
  if (auto r = CheckDriveSettingSettings(c, s, flash); !r) return r;
  const TableSpan t = area.first<kDriveSettingTableSize>();

  // 1. The part's parameters; the rules below read the maker from the table's copy.
  for (std::size_t i = 0; i < FlashParameterRecord::kParamCount; ++i)
    Put(t, kFlashParameters.offset + 4 * i, static_cast<std::uint32_t>(flash.param[i]));
  // The 69 parameters end at 0x200 + 69 * 4 = 0x314; from there to 0x400 the template's bytes are
  // cleared.
  for (std::size_t at = kFlashParameters.offset + 4 * FlashParameterRecord::kParamCount; at < kFlashParameters.End(); ++at)
    t[at] = 0;
  // The low byte of P0, as Put stores the low byte first. Before the loop above has run, this
  // place still holds the template's byte.
  const std::uint8_t maker = t[kFlashParameters.offset];
  const std::uint8_t type = config::FlashTypeFromName(c.FlashPartNum);

  // 2. Clock: the same rule the QC check expects the drive to carry.
  Put(t, kFlashClockMHz, *config::FlashClockMHz(c.FlashClock, maker, flash.param[40], type));

  // 3. Form, capacity, reference mode, masks.
  Put(t, kFormFactorCode, kFormFactorCodes[static_cast<std::size_t>(c.FormFactor)]);
  Put(t, kFixed0C, 0x80000000u);
  Put(t, kFixed10, 0x80000000u);
  Put(t, kTargetSectors, c.TargetSectors);
  Put(t, kPretestOption, static_cast<std::uint32_t>(c.PretestOption));
  Put(t, kSpareRatioIndex, static_cast<std::uint32_t>(c.SpareRatioIndex));
  Put(t, kZero20, 0);
  // Both masks are zeroed first, so they do not keep the template's value when the station or the
  // configuration leaves the map off.
  Put(t, kChannelMask, 0);
  Put(t, kCeMask, 0);
  if (s.ShowCHCEMap != 0 && c.EnableChCeMap != 0) {
    std::uint32_t channels = 0, ces = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // Bit i stands for entry i: a CHSelect of 1, 0, 1, 0 gives the mask 5.
      if (c.CHSelect[i] != 0) channels |= 1u << i;
      if (c.CESelect[i] != 0) ces |= 1u << i;
    }
    Put(t, kChannelMask, channels);
    Put(t, kCeMask, ces);
  }
  Put(t, kZero30, 0);

  // 4. The pretest's reference to bad blocks. RDT bad blocks (option 3) are always
  // erased: the station's DoNotEraseBad does not apply to them.
  const std::int32_t option = c.PretestOption;
  Put(t, kReferenceOriginalBad, option == 1 ? 0 : 1);
  // The test groups as (option != 3 && DoNotEraseBad != 0): option 2 with the switch on gives 0,
  // option 3 gives 0x40 either way.
  Put(t, kEraseBadLimit, option != 3 && s.DoNotEraseBad != 0 ? 0 : 0x40);
  // For option 1 this word keeps the template's value, as kRuntimeBad does for options other than
  // 2.
  if (option != 1) Put(t, kWord64, 1);
  if (option == 2) Put(t, kRuntimeBad, 1);
  std::uint32_t scanBad = s.ShowScanBadCount != 0 ? kScanBadCounts[static_cast<std::size_t>(c.ScanBadCount)] : 0x40;
  // Placed after the lookup so that option 1 ends at 0 even when the station shows the choice.
  // Otherwise a shown ScanBadCount of 2 gives 128.
  if (option == 1) scanBad = 0;
  Put(t, kScanBadCount, scanBad);

  // 5.
  Put(t, kP38Bit4Clear, (flash.param[38] & 0x10) != 0 ? 0 : 1);
  Put(t, kDisableTranAdj, s.ShowDisableTranAdj != 0 ? c.DisableTranAdj : 0);
  Put(t, kManualDriving, 0);

  if (c.ManualDriving != 0) {
    // 6. Driving as the configuration gives it.
    Put(t, kManualDriving, 1);
    // The parameter is stored as it is; only the automatic branch merges a flash ODT into this
    // word.
    Put(t, kFlashDriving, Param(flash, kFlashDrivingFirstParam + c.FlashDriving));
    for (std::size_t ch = 0; ch < 4; ++ch) {
      // Each field is a row of four words, one per channel: the control driving of channel 2 lies
      // at 0x080 + 8 = 0x088.
      Put(t, kControlDriving + 4 * ch, kPadDriving[static_cast<std::size_t>(c.ControlIODrivingCH[ch])]);
      Put(t, kDataDriving + 4 * ch, kPadDriving[static_cast<std::size_t>(c.DataDrivingCH[ch])]);
      Put(t, kControllerODT + 4 * ch, static_cast<std::uint32_t>(c.ControllerODTCH[ch]));
      Put(t, kSchmittWindow + 4 * ch, static_cast<std::uint32_t>(c.SchmittWindowCH[ch]));
    }
  } else {
    // 7. Driving from the flash part: P54 chooses the flash driving and the Schmitt
    // window, P68 the two ODTs, and the form factor the control/data driving pair (all
    // indexes here stay within P0 to P68 whatever the parameters hold).
    const std::uint32_t p54 = Param(flash, 54);
    // The mask limits the choice to P42 to P45. A P54 of 0x05 gives a = 1, so P43, and a Schmitt
    // window of 1.
    const int a = static_cast<int>(p54 & 0x3);
    const std::uint32_t schmitt = (p54 >> 2) & 0x3;
    std::uint32_t flashOdt = 0, controllerOdt = 0;
    if (!OdtOff(c, s)) {
      // P68 packs both values: 0x21 gives flash ODT 1 and controller ODT 2. With ODT off both stay
      // 0.
      flashOdt = Param(flash, 68) & 0xF;
      controllerOdt = (Param(flash, 68) >> 4) & 0xF;
    }
    // The shift binds tighter than the or: flash ODT 1 with a driving parameter of 0x04 gives
    // 0x14.
    Put(t, kFlashDriving, flashOdt << 4 | Param(flash, kFlashDrivingFirstParam + a));
    // k is the control driving parameter and k + 1 the data driving one. An M.2 drive (FormFactor
    // 4) with P40 = 3 takes P65 and P66, the highest pair these cases reach.
    int k = flash.param[40] == 3 ? 61 : 55;
    if (c.FormFactor == 3 || c.FormFactor == 5) k += 2;
    if (c.FormFactor == 4) k += 4;
    const std::uint32_t control = Param(flash, k) & 0xFF;
    const std::uint32_t data = Param(flash, k + 1) & 0xFF;
    for (std::size_t ch = 0; ch < 4; ++ch) {
      Put(t, kControlDriving + 4 * ch, control);
      Put(t, kDataDriving + 4 * ch, data);
      Put(t, kControllerODT + 4 * ch, controllerOdt);
      Put(t, kSchmittWindow + 4 * ch, schmitt);
    }
  }

  // 8. Feature bits; the pretest step may set the end-to-end and 4K bits later from what
  // the drive reports.
  std::uint32_t optionBits = 6;
  if (c.Enable4KChunk != 0) optionBits |= kOption4KChunk;
  if (c.EnableEndToEnd != 0) optionBits |= kOptionEndToEnd;
  if (s.ShowSecurity != 0) {
    if (c.Security >= 1 && c.Security <= 3) optionBits |= kOptionSecurity;
    if (c.Security == 0) optionBits &= ~kOptionSecurity;
  }
  if (s.ShowSupportRPMB != 0 && c.SupportRPMB != 0) optionBits |= kOptionRPMB;
  // Replaces the whole word, so no option bit of the template survives. From the starting value 6,
  // 4K chunk and end-to-end together give 6 | 8 | 1 = 0xF.
  Put(t, kOptionBits, optionBits);
  SetBit(t, kWholeCardSLC, 1, c.EnableWholeCardSLC != 0);
  Put(t, kFlashType, type);
  SetBits(t, kWord78, 1);
  if ((s.ShowDisableODT != 0 || s.ShowRWODTAlwaysOn != 0) && c.DisableODT != 0) SetBits(t, kDisableODT, 1);
  if (s.BypassB16SpecialID != 0) SetBits(t, kBypassB16SpecialID, 1);

  // 9. Each port prepared overwrites it; the last one wins.
  WriteQuietly(DriveSettingFilePath("DriveSettingTable_modify.bin"), t);
  return ImageBuildResult::Built();
}

DriveState ProbeDriveState(device::VX5150QE& controller) {
  std::array<std::uint8_t, device::kControllerInfoBlockSize> info{};
  // The mode byte counts only after a successful read, since the buffer starts as zeros. The
  // second read is made only in ISP mode.
  if (controller.ReadControllerInfo(info, device::kControllerInfoBlockSize, 0) != device::kNvmeOk ||
      info[4] != device::kRunModeIsp)
    return DriveState::NotIsp;
  std::array<std::uint8_t, device::kDriveInfoBlockSize> drive{};
  if (controller.ReadDriveInfo(drive, device::kDriveInfoBlockSize) != device::kNvmeOk ||
      !platform::HasText(drive, 518, "RDT"))
    return DriveState::IspFirmware;
  return DriveState::RdtFirmware;
}

// Expects a table that BuildDriveSettingTable has filled, as it rewrites a few words and relies on
// the rest.
void BuildAutoDriveSetting(device::VX5150QE& controller, int port, std::int32_t& pretestOption,
                           DriveSettingAreaSpan area, const SystemIni& s) {
  if (s.EnProductionMode == 0) return;
  const TableSpan t = area.first<kDriveSettingTableSize>();
  const DriveState state = ProbeDriveState(controller);
  // Bits are added to the option already stored: 0 becomes 0x80000000 here, then 0x80000003 with
  // RDT firmware or 0x80000002 with ISP firmware.
  SetBits(t, kPretestOption, 0x80000000u);
  if (state == DriveState::RdtFirmware) {
    // The caller's run option changes together with the table's word, so both name the RDT
    // reference. In the other states the caller's value is left alone.
    pretestOption = 3;
    SetBits(t, kPretestOption, 3);
    Put(t, kReferenceOriginalBad, 1);
    Put(t, kEraseBadLimit, 0);
    Put(t, kWord64, 1);
  } else {
    Put(t, kReferenceOriginalBad, 1);
    Put(t, kEraseBadLimit, s.DoNotEraseBad != 0 ? 0 : 0x40);
    Put(t, kScanBadCount, 0x40);
    Put(t, kWord64, 1);
    // For a drive not in ISP mode kRuntimeBad keeps what the table held.
    if (state == DriveState::IspFirmware) {
      Put(t, kRuntimeBad, 1);
      SetBits(t, kPretestOption, 2);
    }
  }
  if (s.SaveProductionModeBin != 0)
    WriteQuietly(DriveSettingFilePath(platform::Format("DriveSettingTable_Auto_Port%d.bin", port)), t);
}

}  // namespace vorlane::production
