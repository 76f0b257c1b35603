/*
 * Encodes a drive's settings, identity texts and production facts into fixed offsets of the MP
 * information block. BuildMPInfoBlock tests the settings first, then hands each encoder a
 * fixed-size span of its own area, which the encoder fills through an AreaWriter that checks
 * offsets at compile time. Encoders that can refuse a setting repeat their part of the test, so
 * they can also be called alone. The two Write functions address the block directly and have no
 * way to report failure. Fields whose switch is off mostly keep the template's bytes, so the block
 * must be loaded before anything here runs.
 */
#include "production/images/MPInfoBlock.h"

#include <algorithm>

#include "config/LightSwitch.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace vorlane::production {
namespace {

using config::ConfigRecord;
using config::SystemIni;
using namespace mpinfo;

// Writes into one encoder's area by the block's own offsets; an offset outside the area
// fails the build, so an encoder can never reach into a neighbour's bytes.
template <const platform::Field& Area>
class AreaWriter {
 public:
  explicit AreaWriter(MPInfoArea<Area> area) : area_(area) {}

  // At is an offset in the whole block, not in the area: 0x0247 in the area starting at 0x0240
  // becomes index 7. Only the low byte of the value is kept, so 300 would be stored as 44.
  template <std::size_t At>
  void Byte(std::uint32_t value) {
    static_assert(At >= Area.offset && At < Area.End());
    area_[At - Area.offset] = static_cast<std::uint8_t>(value);
  }
  template <std::size_t At>
  void Le16(std::uint32_t value) {
    // Both bytes must lie inside the area, hence At + 2 rather than At.
    static_assert(At >= Area.offset && At + 2 <= Area.End());
    platform::StoreLe16(area_, At - Area.offset, static_cast<std::uint16_t>(value));
  }
  // The bits of `mask` take those of `value`; the byte's other bits stay.
  template <std::size_t At>
  void Bits(std::uint8_t mask, std::uint32_t value) {
    static_assert(At >= Area.offset && At < Area.End());
    std::uint8_t& b = area_[At - Area.offset];
    b = static_cast<std::uint8_t>((b & ~mask) | (value & mask));
  }
  // Any nonzero flag sets the bit, because the flag is widened to FFh before masking; a flag of 2
  // sets bit 0 just as 1 does.
  template <std::size_t At>
  void Bit(unsigned bit, std::uint32_t flag) {
    Bits<At>(static_cast<std::uint8_t>(1u << bit), flag != 0 ? 0xFFu : 0u);
  }
  // A number held by hexadecimal text, `width` bytes little-endian: the text's first
  // pair of digits goes to the highest byte.
  template <std::size_t At, std::size_t Width, class Pairs>
  void HexNumber(Pairs& pairs, std::string_view text) {
    static_assert(At >= Area.offset && At + Width <= Area.End());
    // With Width 2, "12AB" puts 12h at At + 1 and ABh at At. The loop makes Width reads whatever
    // the text's length, so "12" alone gives 12h twice, the second pair repeating the first.
    for (std::size_t pair = 0; pair < Width; ++pair) area_[At - Area.offset + Width - 1 - pair] = pairs.Read(text, pair);
  }

 private:
  MPInfoArea<Area> area_;
};

// One-byte fields that hold a configuration index plus 50 (the temperature lists start
// at 50 degrees Celsius).
constexpr std::uint32_t Plus50(std::int32_t index) { return static_cast<std::uint32_t>(index) + 50u; }

// Both ends are allowed. The bounds are cast to signed so that a negative index fails at the lower
// one.
ImageBuildResult CheckListIndex(const char* name, std::int32_t value, std::size_t first, std::size_t last) {
  if (value >= static_cast<std::int32_t>(first) && value <= static_cast<std::int32_t>(last))
    return ImageBuildResult::Built();
  return ImageBuildResult::Refused(platform::Format("The configuration's %s is %d; it must lie from %zu to %zu.",
                                                    name, value, first, last));
}

// Tests only that the text parses, not its range. The encoders dereference the parsed result
// without testing it again, so each text they convert must pass through here under the same
// switches.
ImageBuildResult CheckWholeNumber(const char* name, const std::string& text) {
  if (ParseWholeNumber(text)) return ImageBuildResult::Built();
  return ImageBuildResult::Refused(
      platform::Format("The configuration's %s \"%s\" is not a whole number.", name, text.c_str()));
}

ImageBuildResult CheckPcie(const ConfigRecord& c) {
  // Speed and lane count share one byte's bit fields with each other and their
  // neighbours: a position past its list would write into the wrong bits.
  if (auto r = CheckListIndex("PCIeSpeedIndex", c.PCIeSpeedIndex, 0, 2); !r) return r;
  if (auto r = CheckListIndex("PCIeLaneIndex", c.PCIeLaneIndex, 0, 2); !r) return r;
  return CheckListIndex("ASPMSupport", c.ASPMSupport, 0, 3);
}

ImageBuildResult CheckNvme(const ConfigRecord& c) {
  // Five power states are written as four: the firmware describes at most four.
  return CheckListIndex("NPSS", c.NPSS, 0, 5);
}

// Shared by the check and the encoder so that both agree on when SmartTemperatureValue is used. If
// their conditions differed, the encoder could dereference a number that did not parse.
bool SmartTemperatureEncoded(const SystemIni& s) { return s.ShowSmartTemperature != 0 && s.Tavisk == 0; }

ImageBuildResult CheckThermalAndClock(const ConfigRecord& c, const SystemIni& s) {
  // These positions index the clock arrays directly later on, so the limits come from the arrays'
  // sizes: 0 to 12 for the system clock, 0 to 10 for the other two.
  if (auto r = CheckListIndex("PS0SysClock", c.PS0SysClock, 0, kPS0SysClockMHz.size() - 1); !r) return r;
  if (auto r = CheckListIndex("PS0LDPCClock", c.PS0LDPCClock, 0, kPS0ClockMHz.size() - 1); !r) return r;
  if (auto r = CheckListIndex("PS0FlashClock", c.PS0FlashClock, 0, kPS0ClockMHz.size() - 1); !r) return r;
  if (SmartTemperatureEncoded(s)) return CheckWholeNumber("SmartTemperatureValue", c.SmartTemperatureValue);
  return ImageBuildResult::Built();
}

ImageBuildResult CheckRDT(const ConfigRecord& c, const SystemIni& s) {
  // With the debug setting hidden the encoder writes 0 and does not read the text, so its content
  // does not matter then.
  if (s.ShowRDTDebugSetting != 0) return CheckWholeNumber("TestBlockCnt", c.TestBlockCnt);
  return ImageBuildResult::Built();
}

}  // namespace

// Stops at the first refusal, so only one setting is named at a time. The switches here must match
// those in BuildMPInfoBlock: a group that is not going to be encoded is not tested and cannot
// block the build.
ImageBuildResult CheckMPInfoSettings(const ConfigRecord& c, const SystemIni& s) {
  if (c.ModifyISPCID != 0) {
    if (auto r = CheckPcie(c); !r) return r;
    if (auto r = CheckNvme(c); !r) return r;
    if (auto r = CheckThermalAndClock(c, s); !r) return r;
  }
  if (c.ProgramRDT != 0) return CheckRDT(c, s);
  return ImageBuildResult::Built();
}

ImageBuildResult BuildMPInfoBlock(const ConfigRecord& c, const SystemIni& s, MPInfoBlockSpan block) {
  if (auto r = CheckMPInfoSettings(c, s); !r) return r;
  // The encoders' results can be dropped below because each repeats a check that has just passed
  // on the same input. A new condition in an encoder must therefore also go into
  // CheckMPInfoSettings, or its refusal would be lost and the block left partly encoded.
  if (c.ModifyISPCID != 0) {
    EncodeUartOptions(c, AreaOf<kUartOptions>(block));
    (void)EncodePcieOptions(c, AreaOf<kPcieOptions>(block));
    (void)EncodeNvmeOptions(c, s, AreaOf<kNvmeOptions>(block));
    EncodeSecurityOptions(c, s, AreaOf<kSecurityOptions>(block));
    (void)EncodeThermalAndClockOptions(c, s, AreaOf<kThermalAndClockOptions>(block));
    if (c.ModifyVDT != 0) EncodeVDTLevels(c, AreaOf<kVDTLevels>(block));
    EncodeTaviskOptions(c, s, AreaOf<kTaviskOptions>(block));
  }
  // Does not depend on ModifyISPCID: the RDT settings can be encoded while the other options keep
  // the template's bytes.
  if (c.ProgramRDT != 0) (void)EncodeRDTSettings(c, s, AreaOf<kRDTSettings>(block));
  return ImageBuildResult::Built();
}

void EncodeUartOptions(const ConfigRecord& c, MPInfoArea<kUartOptions> area) {
  AreaWriter<kUartOptions> w(area);
  w.Bit<0x0182>(0, c.EnOutputUART);
  w.Le16<0x01D0>(static_cast<std::uint32_t>(c.FixModeEraseCntTH));
}

ImageBuildResult EncodePcieOptions(const ConfigRecord& c, MPInfoArea<kPcieOptions> area) {
  if (auto r = CheckPcie(c); !r) return r;
  AreaWriter<kPcieOptions> w(area);
  // One reader serves all four identifiers, so the order of the calls is part of the result. After
  // a PCIVendorID of "1234", a PCIDeviceID whose first pair is unreadable takes 34h for that pair.
  HexPairs pairs;
  w.HexNumber<0x0200, 2>(pairs, c.PCIVendorID);
  w.HexNumber<0x0202, 2>(pairs, c.PCIDeviceID);
  // Index 0 to 2 is stored as 1 to 3 in the low four bits.
  w.Bits<0x0214>(0x0F, static_cast<std::uint32_t>(c.PCIeSpeedIndex + 1));
  // The lane choice is one bit of three: index 0, 1 or 2 gives 10h, 20h or 40h. Index 3 would give
  // 80h, which the mask drops, leaving no lane bit set.
  w.Bits<0x0214>(0x70, (1u << c.PCIeLaneIndex) << 4);
  w.Bits<0x0215>(0x0C, static_cast<std::uint32_t>(c.ASPMSupport) << 2);
  w.Bit<0x0216>(2, c.ClockPowerManagement);
  w.Bit<0x0220>(2, c.ASPM_L1_2);
  w.Bit<0x0220>(3, c.ASPM_L1_1);
  w.HexNumber<0x0230, 2>(pairs, c.PCISubsystemVendorID);
  w.HexNumber<0x0232, 2>(pairs, c.PCISubSystemID);
  return ImageBuildResult::Built();
}

ImageBuildResult EncodeNvmeOptions(const ConfigRecord& c, const SystemIni& s, MPInfoArea<kNvmeOptions> area) {
  if (auto r = CheckNvme(c); !r) return r;
  AreaWriter<kNvmeOptions> w(area);
  w.Byte<0x0247>(static_cast<std::uint32_t>(std::min(c.NPSS, 4)));
  // While the option is hidden, the template's bit stays, whatever the configuration holds.
  if (s.ShowEnableAPSTA != 0) w.Bit<0x0248>(0, c.EnableAPSTA);
  // A fresh reader starts from 0, so nothing carries over from the PCIe identifiers.
  HexPairs pairs;
  w.HexNumber<0x026A, 2>(pairs, c.NVMeVendorID);
  w.HexNumber<0x026C, 2>(pairs, c.NVMeSSVID);
  // Three bytes, lowest first: "A1B2C3" is stored as C3h, B2h, A1h.
  w.HexNumber<0x028D, 3>(pairs, c.IEEE);
  w.HexNumber<0x02A0, 8>(pairs, c.EUI64);
  w.Bit<0x02B6>(0, c.EnPreCR);
  w.Bit<0x02B7>(0, c.DisableHMB);
  w.Bit<0x02B7>(1, c.MultiNameSpace);
  return ImageBuildResult::Built();
}

void EncodeSecurityOptions(const ConfigRecord& c, const SystemIni& s, MPInfoArea<kSecurityOptions> area) {
  AreaWriter<kSecurityOptions> w(area);
  if (s.ShowSecurity != 0) {
    // Bits 0, 1, 2 and 4 are the security mode; "Non TCG" clears the whole byte.
    w.Bits<0x0300>(0x17, 0);
    // Modes 1 to 3 keep bits 3, 5, 6 and 7 of the template: E8h becomes FBh in mode 2, but 00h in
    // mode 0.
    switch (c.Security) {
      case 0:
        w.Byte<0x0300>(0);
        w.Byte<0x0304>(0);
        break;
      case 1:
        w.Bits<0x0300>(0x11, 0x11);
        w.Byte<0x0304>(1);
        break;
      case 2:
        w.Bits<0x0300>(0x13, 0x13);
        w.Byte<0x0304>(1);
        break;
      case 3:
        w.Bits<0x0300>(0x15, 0x15);
        w.Byte<0x0304>(0);
        break;
      // An unlisted mode leaves the four mode bits cleared and 0x0304 as the template had it.
      default:
        break;
    }
  }
  if (s.ShowSupportRPMB != 0) w.Bit<0x0301>(0, c.SupportRPMB);
  // Written even when the security page is hidden, unlike the fields above.
  w.Bit<0x0305>(0, c.EnableFWAuth);
}

ImageBuildResult EncodeThermalAndClockOptions(const ConfigRecord& c, const SystemIni& s,
                                              MPInfoArea<kThermalAndClockOptions> area) {
  if (auto r = CheckThermalAndClock(c, s); !r) return r;
  AreaWriter<kThermalAndClockOptions> w(area);
  w.Bit<0x0390>(0, c.EnThermalThrottle);
  w.Bit<0x0390>(3, c.FFUKeepCID);
  // The Tavisk firmware keeps its temperatures in its own area (EncodeTaviskOptions).
  if (s.Tavisk == 0) {
    w.Byte<0x0393>(Plus50(c.MT1));
    w.Byte<0x0395>(Plus50(c.MT2));
    w.Byte<0x0397>(Plus50(c.MT3));
  }
  // The check above has bounded the index. Index 0 selects 575 MHz, 023Fh, stored as 3Fh, 02h.
  w.Le16<0x03A0>(kPS0SysClockMHz[static_cast<std::size_t>(c.PS0SysClock)]);
  w.Le16<0x03A2>(kPS0ClockMHz[static_cast<std::size_t>(c.PS0LDPCClock)]);
  w.Le16<0x03A4>(kPS0ClockMHz[static_cast<std::size_t>(c.PS0FlashClock)]);
  if (SmartTemperatureEncoded(s)) {
    w.Byte<0x03CC>(static_cast<std::uint32_t>(c.SmartTemperatureOption));
    // The dereference relies on CheckThermalAndClock having parsed this text under the same
    // condition; the low byte is stored.
    w.Byte<0x03CD>(static_cast<std::uint32_t>(*ParseWholeNumber(c.SmartTemperatureValue)));
  }
  return ImageBuildResult::Built();
}

void EncodeVDTLevels(const ConfigRecord& c, MPInfoArea<kVDTLevels> area) {
  AreaWriter<kVDTLevels> w(area);
  w.Bit<0x0500>(2, c.VDT27_23Enable);
  w.Bit<0x0500>(3, c.VDT12Enable);
  // The enable bits are written either way, but a level only with its enable on; otherwise the
  // template's level stays. One enable covers both the 27 and 23 levels.
  if (c.VDT27_23Enable != 0) {
    w.Byte<0x0501>(static_cast<std::uint32_t>(c.VDT27Level));
    w.Byte<0x0502>(static_cast<std::uint32_t>(c.VDT23Level));
  }
  if (c.VDT12Enable != 0) w.Byte<0x0504>(static_cast<std::uint32_t>(c.VDT12Level));
}

void EncodeTaviskOptions(const ConfigRecord& c, const SystemIni& s, MPInfoArea<kTaviskOptions> area) {
  // The opposite test guards the temperatures in EncodeThermalAndClockOptions, so MT1 to MT3 go to
  // exactly one of the two areas in a full build.
  if (s.Tavisk == 0) return;
  AreaWriter<kTaviskOptions> w(area);
  w.Byte<0x059C>(c.WatchDog);
  w.Bit<0x059E>(0, c.BackgroundGC);
  w.Bit<0x059E>(1, c.CacheRead);
  w.Bit<0x059E>(2, c.CacheProgram);
  w.Bit<0x059E>(3, c.ReadScrub);
  // 0x05A1 belongs to the firmware: MT2 follows at 0x05A2.
  w.Byte<0x05A0>(Plus50(c.MT1));
  w.Byte<0x05A2>(Plus50(c.MT2));
  w.Byte<0x05A3>(Plus50(c.MT3));
  w.Byte<0x05A5>(Plus50(c.AsicShutdown));
}

ImageBuildResult EncodeRDTSettings(const ConfigRecord& c, const SystemIni& s, MPInfoArea<kRDTSettings> area) {
  if (auto r = CheckRDT(c, s); !r) return r;
  AreaWriter<kRDTSettings> w(area);
  // The drive's self-test echoes these settings in its report, where they are compared.
  w.Byte<0x0E00>(static_cast<std::uint32_t>(c.SLCLoop));
  // The byte is built from zero and stored whole, so no template bit survives. Erase, Program and
  // Read with ReadWriteSeq 1 give 87h; any other ReadWriteSeq leaves bit 7 clear.
  std::uint32_t mode = 0;
  if (c.Erase != 0) mode |= 0x01;
  if (c.Program != 0) mode |= 0x02;
  if (c.Read != 0) mode |= 0x04;
  if (s.ShowRDTDisableThermalThrottle != 0 && c.DisableThermalThrottle != 0) mode |= 0x40;
  if (c.ReadWriteSeq == 1) mode |= 0x80;
  w.Byte<0x0E01>(mode);
  w.Byte<0x0E04>(static_cast<std::uint32_t>(c.RefMode));
  // 0 is no limit to the firmware, which takes FFh for that.
  w.Byte<0x0E05>(c.SLCECCBitTH == 0 ? 0xFFu : static_cast<std::uint32_t>(c.SLCECCBitTH));
  w.Byte<0x0E06>(c.TLCECCBitTH == 0 ? 0xFFu : static_cast<std::uint32_t>(c.TLCECCBitTH));
  w.Byte<0x0E07>(static_cast<std::uint32_t>(c.TemperatureTH));
  w.Le16<0x0E08>(static_cast<std::uint32_t>(c.TotalFailTH));
  w.Le16<0x0E0A>(static_cast<std::uint32_t>(c.EraseFailTH));
  w.Le16<0x0E0C>(static_cast<std::uint32_t>(c.ProgramFailTH));
  w.Le16<0x0E0E>(static_cast<std::uint32_t>(c.ReadFailTH));
  w.Byte<0x0E11>(1);
  // Hidden means 0 here, not the template's value. CheckRDT has parsed the text whenever it is
  // dereferenced.
  w.Le16<0x0E12>(s.ShowRDTDebugSetting != 0 ? static_cast<std::uint32_t>(*ParseWholeNumber(c.TestBlockCnt)) : 0u);
  w.Byte<0x0E20>(static_cast<std::uint32_t>(c.TLCLoop));
  return ImageBuildResult::Built();
}

// Each text is cut to its field first, so a long one cannot run into the next field. The three
// fields end at 0x014F, below the first encoder's area at 0x0180, so BuildMPInfoBlock leaves them
// as written.
void WriteMPInfoIdentity(MPInfoBlockSpan block, std::string_view fwRevision, std::string_view serial,
                         std::string_view modelName) {
  platform::StoreText(block, kFWRevision.offset, fwRevision.substr(0, kFWRevision.width), kFWRevision.width, ' ');
  platform::StoreText(block, kSerialNumber.offset, serial.substr(0, kSerialNumber.width), kSerialNumber.width, ' ');
  platform::StoreText(block, kModelName.offset, modelName.substr(0, kModelName.width), kModelName.width, ' ');
}

void WriteMPInfoProductionFacts(MPInfoBlockSpan block, const MPInfoFacts& facts) {
  // A text that fills its field has no zero after it, so a reader must go by the field's width.
  const auto text = [&](const platform::Field& field, std::string_view value) {
    platform::StoreText(block, field.offset, value.substr(0, field.width), field.width, '\0');
  };
  // The span's fixed 1024 bytes equal the field's width, so the copy needs no length test.
  std::copy(facts.driveSettingTable.begin(), facts.driveSettingTable.end(),
            block.begin() + static_cast<std::ptrdiff_t>(kDriveSettingCopy.offset));
  text(kFlashPartName, facts.flashPartName);
  if (facts.fwAuthOffsets != nullptr)
    std::copy(facts.fwAuthOffsets->begin(), facts.fwAuthOffsets->end(),
              block.begin() + static_cast<std::ptrdiff_t>(kFWAuthOffsets.offset));
  text(kMpispVersion, facts.mpispVersion);
  text(kBootIspA1Version, facts.bootIspA1Version);
  text(kBootIspA2Version, facts.bootIspA2Version);
  text(kPretestLibraryVersion, facts.pretestLibraryVersion);
  text(kToolVersion, facts.toolVersion);
  block[kKeepRDTResult.offset] = facts.keepRDTResult;
  // Without a value the template's byte stays, as it does for the authentication offsets when
  // their pointer is null.
  if (facts.checkB1xMix) block[kCheckB1xMix.offset] = *facts.checkB1xMix;
}

}  // namespace vorlane::production
