// The MP information block byte for byte: every field the encoders write, over templates
// of all-zero, all-one and mixed bits so that the bits an entry must keep are seen kept;
// the hexadecimal identity texts; the refusals of settings outside their lists; the
// identity and production-fact writers.

#include "production/images/MPInfoBlock.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Bytes.h"

namespace vorlane::production {
namespace {

using config::ConfigRecord;
using config::SystemIni;
using vorlane::test::Bytes;

// An expected byte: the bits of mask hold value, the others keep the template's.
struct Expect {
  // Counted from the start of the block, even where a test hands an encoder just one area of it.
  std::size_t offset;
  // Bits of value outside mask are dropped when the expected block is made.
  std::uint8_t value;
  // The default covers the whole byte, so an entry with two members expects the same byte over
  // each template.
  std::uint8_t mask = 0xFF;
};

// Zeros reveal a bit that was set by mistake, ones reveal a bit that was cleared by mistake, and
// 0xA5 (1010 0101) mixes both within a byte.
constexpr std::uint8_t kTemplates[] = {0x00, 0xFF, 0xA5};

Bytes Template(std::uint8_t fill) { return Bytes(kMPInfoBlockSize, fill); }

// Entries are applied in order to one copy of the template, so a second entry for an offset would
// work on the result of the first. Over 0xA5, {0x0214, 0x43, 0x7F} keeps 0xA5 & 0x80 = 0x80 and
// adds 0x43, which gives 0xC3. A byte without an entry is expected to keep the fill.
Bytes Expected(std::uint8_t fill, const std::vector<Expect>& changes) {
  Bytes out = Template(fill);
  // The operands are promoted to int, so ~e.mask has high bits set; the AND with a byte removes
  // them and the cast narrows the result again. Offsets are not tested here and must lie below
  // kMPInfoBlockSize.
  for (const Expect& e : changes)
    out[e.offset] = static_cast<std::uint8_t>((out[e.offset] & ~e.mask) | (e.value & e.mask));
  return out;
}

// Names every byte that differs, so a failure shows the offset.
void ExpectBlock(const Bytes& actual, const Bytes& expected) {
  // Must come before the loop, which indexes expected by the size of actual. A mismatch returns
  // from this helper only; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  // ADD_FAILURE is not fatal, so one run reports every differing byte. The int{} conversions print
  // numbers, where a uint8_t would print as a character.
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (actual[i] != expected[i])
      ADD_FAILURE() << "offset 0x" << std::hex << i << ": 0x" << int{actual[i]} << ", expected 0x" << int{expected[i]};
}

// The length is the constant and not b.size(), so b must hold at least kMPInfoBlockSize bytes.
// What an encoder writes through the span lands in b, which has to outlive it.
MPInfoBlockSpan Span(Bytes& b) { return MPInfoBlockSpan(b.data(), kMPInfoBlockSize); }

// Builds over each template in turn and compares the whole block, so changes must list every byte
// that may differ from the template. A write that no entry names fails the test just as a missing
// one does.
void ExpectBuild(const ConfigRecord& c, const SystemIni& s, const std::vector<Expect>& changes) {
  for (std::uint8_t fill : kTemplates) {
    SCOPED_TRACE(testing::Message() << "template 0x" << std::hex << int{fill});
    // A fresh block for each fill, so bytes from the round before cannot stand in for ones this
    // build failed to write.
    Bytes block = Template(fill);
    // A refused build ends the helper here, and the remaining templates are not tried.
    ASSERT_TRUE(BuildMPInfoBlock(c, s, Span(block)));
    ExpectBlock(block, Expected(fill, changes));
  }
}

// Every CID setting set to a value that shows in its field, Tavisk off.
ConfigRecord CidConfig() {
  ConfigRecord c;
  // With this switch at 0 none of the settings below reach the block, as
  // NothingModifiedLeavesBothTemplatesWhole shows.
  c.ModifyISPCID = 1;
  c.EnOutputUART = 1;
  // Two unequal bytes make the byte order visible: 0x34 is expected at 0x01D0 and 0x12 at 0x01D1.
  c.FixModeEraseCntTH = 0x1234;
  c.PCIVendorID = "ABCD";
  c.PCIDeviceID = "5150";
  c.PCIeSpeedIndex = 2;
  c.PCIeLaneIndex = 2;
  // The highest value accepted, since 4 is refused. It lands in bits 2 and 3 of 0x0215: 3 << 2 =
  // 0x0C.
  c.ASPMSupport = 3;
  c.ClockPowerManagement = 1;
  // On here and off for ASPM_L1_1, so exchanging the two bits would show at 0x0220.
  c.ASPM_L1_2 = 1;
  c.ASPM_L1_1 = 0;
  c.PCISubsystemVendorID = "1D5A";
  c.PCISubSystemID = "0001";
  c.NPSS = 5;
  c.EnableAPSTA = 1;
  // Lower case on purpose: it must give the same two bytes as the upper-case "1D5A" of the
  // subsystem vendor id.
  c.NVMeVendorID = "1d5a";
  c.NVMeSSVID = "A1B2";
  c.IEEE = "00A0B1";
  c.EUI64 = "0123456789ABCDEF";
  c.EnPreCR = 1;
  c.DisableHMB = 0;
  c.MultiNameSpace = 1;
  c.Security = 1;
  c.SupportRPMB = 1;
  c.EnableFWAuth = 1;
  c.EnThermalThrottle = 1;
  c.FFUKeepCID = 0;
  // The three temperatures are expected with 50 added, so 20, 25 and 30 become the bytes 70, 75
  // and 80.
  c.MT1 = 20;
  c.MT2 = 25;
  c.MT3 = 30;
  // The clock settings are positions in lists, not frequencies: 0 selects 575, while 2 and 10 in
  // the other list select 266 and 33. PowerStateZeroClocks holds both lists.
  c.PS0SysClock = 0;
  c.PS0LDPCClock = 2;
  c.PS0FlashClock = 10;
  c.SmartTemperatureOption = 1;
  c.SmartTemperatureValue = "85";
  c.ModifyVDT = 1;
  c.VDT27_23Enable = 1;
  c.VDT12Enable = 1;
  c.VDT27Level = 3;
  c.VDT23Level = 5;
  c.VDT12Level = 7;
  // The settings from here to AsicShutdown show up only in the bytes expected with Tavisk on.
  c.WatchDog = 1;
  c.BackgroundGC = 1;
  c.CacheRead = 0;
  c.CacheProgram = 1;
  c.ReadScrub = 0;
  c.AsicShutdown = 5;
  return c;
}

// Each switch lets a group of settings through to the block; without it the group's bytes keep the
// template. Tavisk is left at its default, and the one test that needs it on sets it itself.
SystemIni CidSwitches() {
  SystemIni s;
  s.ShowEnableAPSTA = 1;
  s.ShowSecurity = 1;
  s.ShowSupportRPMB = 1;
  s.ShowSmartTemperature = 1;
  return s;
}

// The fields of CidConfig() that do not depend on Tavisk.
std::vector<Expect> CidCommonBytes() {
  // Multi-byte values stand low byte first, so an identity text appears with its last pair at the
  // lowest offset: "ABCD" gives 0xCD at 0x0200 and 0xAB at 0x0201. Numbers follow the same order:
  // 575 is 0x023F, hence 0x3F and then 0x02. Fields narrower than a byte carry a mask, and the
  // bits beside them must survive.
  return {
      {0x0182, 0x01, 0x01},                                              // EnOutputUART
      {0x01D0, 0x34}, {0x01D1, 0x12},                                    // FixModeEraseCntTH
      {0x0200, 0xCD}, {0x0201, 0xAB},                                    // PCI vendor id
      {0x0202, 0x50}, {0x0203, 0x51},                                    // PCI device id
      {0x0214, 0x43, 0x7F},                                              // Gen 3 (2 + 1), four lanes
      {0x0215, 0x0C, 0x0C},                                              // ASPM L0s & L1
      {0x0216, 0x04, 0x04},                                              // clock power management
      {0x0220, 0x04, 0x0C},                                              // L1.2 on, L1.1 off
      {0x0230, 0x5A}, {0x0231, 0x1D},                                    // subsystem vendor id
      {0x0232, 0x01}, {0x0233, 0x00},                                    // subsystem id
      {0x0247, 0x04},                                                    // NPSS 5 written as 4
      {0x0248, 0x01, 0x01},                                              // APSTA
      {0x026A, 0x5A}, {0x026B, 0x1D},                                    // NVMe vendor id
      {0x026C, 0xB2}, {0x026D, 0xA1},                                    // NVMe subsystem vendor id
      {0x028D, 0xB1}, {0x028E, 0xA0}, {0x028F, 0x00},                    // IEEE
      {0x02A0, 0xEF}, {0x02A1, 0xCD}, {0x02A2, 0xAB}, {0x02A3, 0x89},    // EUI-64
      {0x02A4, 0x67}, {0x02A5, 0x45}, {0x02A6, 0x23}, {0x02A7, 0x01},
      {0x02B6, 0x01, 0x01},                                              // PreCR
      {0x02B7, 0x02, 0x03},                                              // HMB off, namespaces on
      {0x0300, 0x11, 0x17}, {0x0301, 0x01, 0x01}, {0x0304, 0x01},        // Opal, RPMB
      {0x0305, 0x01, 0x01},                                              // firmware authentication
      {0x0390, 0x01, 0x09},                                              // thermal throttle, FFU keep off
      {0x03A0, 0x3F}, {0x03A1, 0x02},                                    // 575 MHz
      {0x03A2, 0x0A}, {0x03A3, 0x01},                                    // 266 MHz
      {0x03A4, 0x21}, {0x03A5, 0x00},                                    // 33 MHz
      {0x0500, 0x0C, 0x0C}, {0x0501, 0x03}, {0x0502, 0x05}, {0x0504, 0x07},  // VDT
  };
}

TEST(MPInfoBlock, NothingModifiedLeavesBothTemplatesWhole) {
  ConfigRecord c = CidConfig();
  // The other settings stay filled in, so only these two switches can be what keeps the block
  // untouched. The build must still report success.
  c.ModifyISPCID = 0;
  c.ProgramRDT = 0;
  ExpectBuild(c, CidSwitches(), {});
}

TEST(MPInfoBlock, EveryCidFieldWithTaviskOff) {
  std::vector<Expect> bytes = CidCommonBytes();
  // The temperatures go to every second byte; 0x0394 and 0x0396 have no entry and must keep the
  // template.
  bytes.insert(bytes.end(), {
                                {0x0393, 70}, {0x0395, 75}, {0x0397, 80},  // MT1..MT3 + 50
                                {0x03CC, 0x01}, {0x03CD, 85},              // SMART temperature
                            });
  ExpectBuild(CidConfig(), CidSwitches(), bytes);
}

TEST(MPInfoBlock, TaviskMovesTheTemperaturesAndSkipsTheSmartTemperature) {
  SystemIni s = CidSwitches();
  s.Tavisk = 1;
  ConfigRecord c = CidConfig();
  // Parsing this text would refuse the build, so success proves that it was never read. 0x03CC and
  // 0x03CD have no entry either and must stay as they were.
  c.SmartTemperatureValue = "not read with Tavisk";
  std::vector<Expect> bytes = CidCommonBytes();
  bytes.insert(bytes.end(), {
                                {0x059C, 0x01},        // watchdog
                                {0x059E, 0x05, 0x0F},  // background GC and cache program
                                {0x05A0, 70}, {0x05A2, 75}, {0x05A3, 80},  // not 0x05A1
                                {0x05A5, 55},          // ASIC shutdown + 50
                            });
  ExpectBuild(c, s, bytes);
}

TEST(MPInfoBlock, SwitchesOffLeaveTheirFields) {
  // Without the station switches, APSTA, the security mode, RPMB and the SMART
  // temperature keep the template; without ModifyVDT the VDT byte does too.
  ConfigRecord c = CidConfig();
  // Drops the level bytes as well as the enable bits, which is why the filter below removes the
  // whole range 0x0500 to 0x0504.
  c.ModifyVDT = 0;
  std::vector<Expect> bytes;
  // 0x0305 passes the filter: the firmware authentication bit is written even when the security
  // mode beside it is not.
  for (const Expect& e : CidCommonBytes())
    if (e.offset != 0x0248 && e.offset != 0x0300 && e.offset != 0x0301 && e.offset != 0x0304 &&
        (e.offset < 0x0500 || e.offset > 0x0504))
      bytes.push_back(e);
  // MT1 to MT3 need no station switch, so they are still expected; the SMART temperature pair is
  // left out.
  bytes.insert(bytes.end(), {{0x0393, 70}, {0x0395, 75}, {0x0397, 80}});
  ExpectBuild(c, SystemIni{}, bytes);
}

TEST(MPInfoBlock, VdtLevelsOnlyForTheirEnables) {
  struct Case {
    std::uint32_t enable27, enable12;
    std::vector<Expect> bytes;
  };
  // Both enable bits are rewritten each time, but a level byte is written only when its own enable
  // is on. Over 0xA5 the last case gives 0xA5 & 0xF3 = 0xA1, then 0xA1 | 0x08 = 0xA9 at 0x0500,
  // while 0x0501 and 0x0502 stay 0xA5.
  const Case cases[] = {
      {0, 0, {{0x0500, 0x00, 0x0C}}},
      {1, 0, {{0x0500, 0x04, 0x0C}, {0x0501, 0x03}, {0x0502, 0x05}}},
      {0, 1, {{0x0500, 0x08, 0x0C}, {0x0504, 0x07}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "VDT27_23 " << k.enable27 << " VDT12 " << k.enable12);
    ConfigRecord c = CidConfig();
    c.VDT27_23Enable = k.enable27;
    c.VDT12Enable = k.enable12;
    Bytes block = Template(0xA5);
    // The encoder receives its own area only, but the comparison below runs over the whole block,
    // so a write at a wrong offset is still caught.
    EncodeVDTLevels(c, AreaOf<mpinfo::kVDTLevels>(Span(block)));
    ExpectBlock(block, Expected(0xA5, k.bytes));
  }
}

TEST(MPInfoBlock, SecurityModes) {
  struct Case {
    std::int32_t security;
    std::uint32_t showSecurity;
    std::vector<Expect> bytes;  // over a template of all ones
  };
  // The values are whole bytes over 0xFF. The mode occupies the bits of 0x17, so clearing them
  // leaves 0xE8, and mode 1 adds 0x11 to give 0xF9. Mode 7 has no entry for 0x0304, which must
  // therefore keep 0xFF.
  const Case cases[] = {
      {0, 1, {{0x0300, 0x00}, {0x0304, 0x00}}},  // "Non TCG" clears the whole byte
      {1, 1, {{0x0300, 0xF9}, {0x0304, 0x01}}},
      {2, 1, {{0x0300, 0xFB}, {0x0304, 0x01}}},
      {3, 1, {{0x0300, 0xFD}, {0x0304, 0x00}}},  // 0x15 and the untouched bits 3, 5, 6, 7
      {7, 1, {{0x0300, 0xE8}}},                  // another value: the mode bits cleared only
      {1, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "Security " << k.security << " ShowSecurity " << k.showSecurity);
    ConfigRecord c;
    c.Security = k.security;
    // Sets a bit that is already one in this template, so no case needs an entry for 0x0305.
    c.EnableFWAuth = 1;
    SystemIni s;
    s.ShowSecurity = k.showSecurity;
    Bytes block = Template(0xFF);
    EncodeSecurityOptions(c, s, AreaOf<mpinfo::kSecurityOptions>(Span(block)));
    ExpectBlock(block, Expected(0xFF, k.bytes));
  }
}

TEST(MPInfoBlock, NumberOfPowerStates) {
  // Values up to 4 are stored as they are and 5 is stored as 4. 5 is also the last one accepted:
  // the refusal test covers 6 and -1.
  const std::pair<std::int32_t, std::uint8_t> cases[] = {{0, 0}, {3, 3}, {4, 4}, {5, 4}};
  for (auto [npss, expected] : cases) {
    ConfigRecord c;
    c.NPSS = npss;
    Bytes block = Template(0xA5);
    ASSERT_TRUE(EncodeNvmeOptions(c, SystemIni{}, AreaOf<mpinfo::kNvmeOptions>(Span(block))));
    EXPECT_EQ(block[0x0247], expected) << "NPSS " << npss;
  }
}

TEST(MPInfoBlock, PcieSpeedAndLanes) {
  struct Case {
    std::int32_t speed, lanes;
    std::uint8_t over00, overFF;
  };
  // The low half holds the speed index plus one, the next three bits the lane count 1, 2 or 4, and
  // bit 7 belongs to the template. Speed 2 with lanes 2 gives 4 << 4 | 3 = 0x43, and 0xC3 over
  // ones.
  const Case cases[] = {
      {0, 0, 0x11, 0x91}, {1, 1, 0x22, 0xA2}, {2, 2, 0x43, 0xC3}, {2, 0, 0x13, 0x93},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << k.speed << " lanes " << k.lanes);
    ConfigRecord c;
    c.PCIeSpeedIndex = k.speed;
    c.PCIeLaneIndex = k.lanes;
    for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      Bytes block = Template(fill);
      ASSERT_TRUE(EncodePcieOptions(c, AreaOf<mpinfo::kPcieOptions>(Span(block))));
      EXPECT_EQ(block[0x0214], fill == 0 ? k.over00 : k.overFF);
    }
  }
}

TEST(MPInfoBlock, PowerStateZeroClocks) {
  // Position is the setting's value, so the order matters. The lengths 13 and 11 match the first
  // indexes refused, PS0SysClock 13 and PS0LDPCClock 11.
  const std::array<std::uint16_t, 13> sys = {575, 550, 525, 500, 475, 450, 400, 350, 325, 250, 100, 50, 25};
  const std::array<std::uint16_t, 11> other = {400, 325, 266, 200, 166, 133, 100, 83, 66, 40, 33};
  for (std::size_t i = 0; i < sys.size(); ++i) {
    ConfigRecord c;
    c.PS0SysClock = static_cast<std::int32_t>(i);
    // The shorter list is walked again once it ends: i = 11 and 12 use entries 0 and 1, which
    // keeps the index within the accepted range.
    c.PS0LDPCClock = static_cast<std::int32_t>(i % other.size());
    // Runs through the same list backwards, since % binds before the minus: i = 0 gives 10 (33)
    // and i = 12 gives 9 (40). Moving against the LDPC index makes swapped fields visible.
    c.PS0FlashClock = static_cast<std::int32_t>((other.size() - 1) - i % other.size());
    Bytes block = Template(0xA5);
    ASSERT_TRUE(EncodeThermalAndClockOptions(c, SystemIni{}, AreaOf<mpinfo::kThermalAndClockOptions>(Span(block))));
    EXPECT_EQ(block[0x03A0] | block[0x03A1] << 8, sys[i]);
    EXPECT_EQ(block[0x03A2] | block[0x03A3] << 8, other[i % other.size()]);
    EXPECT_EQ(block[0x03A4] | block[0x03A5] << 8, other[(other.size() - 1) - i % other.size()]);
  }
}

TEST(MPInfoBlock, HexadecimalIdentityTexts) {
  // PCIVendorID is the encoder's first text, so nothing was read before it.
  struct Case {
    const char* vendor;
    const char* device;
    // Named by offset, which is the reverse of reading order: the first pair of the vendor text is
    // expected at 0x0201, the second at 0x0200.
    std::uint8_t at200, at201, at202, at203;
  };
  // The last value read carries over from one pair to the next and from the vendor text into the
  // device text. With "AB" and "", 0xAB fills all four bytes. "1G2" splits into "1G", giving 1 at
  // 0x0203, and "2", giving 2 at 0x0202. "ZZZZ" yields no value, so both its bytes repeat the 0x12
  // that ended " A12".
  const Case cases[] = {
      {"ABCD", "5150", 0xCD, 0xAB, 0x50, 0x51},
      {"abcd", "0000", 0xCD, 0xAB, 0x00, 0x00},
      {"AB", "", 0xAB, 0xAB, 0xAB, 0xAB},    // a missing pair repeats the value before it
      {"", "12", 0x00, 0x00, 0x12, 0x12},    // nothing before the first pair: 0
      {"G1", "1G2", 0x00, 0x00, 0x02, 0x01},  // a pair of a digit and another character is the digit
      {" A12", "ZZZZ", 0x12, 0x00, 0x12, 0x12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << k.vendor << "\", \"" << k.device << "\"");
    ConfigRecord c;
    c.PCIVendorID = k.vendor;
    c.PCIDeviceID = k.device;
    Bytes block = Template(0xA5);
    ASSERT_TRUE(EncodePcieOptions(c, AreaOf<mpinfo::kPcieOptions>(Span(block))));
    EXPECT_EQ(block[0x0200], k.at200);
    EXPECT_EQ(block[0x0201], k.at201);
    EXPECT_EQ(block[0x0202], k.at202);
    EXPECT_EQ(block[0x0203], k.at203);
  }
}

TEST(MPInfoBlock, RdtSettings) {
  ConfigRecord c;
  c.ProgramRDT = 1;
  c.SLCLoop = 3;
  c.TLCLoop = 7;
  c.Erase = 1;
  c.Program = 0;
  c.Read = 1;
  c.DisableThermalThrottle = 1;
  c.ReadWriteSeq = 1;
  c.RefMode = 2;
  // A threshold of 0 is expected as 0xFF at 0x0E05, whereas the 40 below is stored unchanged at
  // 0x0E06.
  c.SLCECCBitTH = 0;
  c.TLCECCBitTH = 40;
  c.TemperatureTH = 85;
  c.TotalFailTH = 300;
  c.EraseFailTH = 10;
  c.ProgramFailTH = 0x1234;
  // Wider than its two-byte field: only the low 16 bits are expected, 0x0001, stored as 0x01 and
  // 0x00.
  c.ReadFailTH = 0x10001;
  // Decimal text: 512 is 0x0200, so 0x00 is expected at 0x0E12 and 0x02 at 0x0E13.
  c.TestBlockCnt = "512";
  SystemIni s;
  s.ShowRDTDisableThermalThrottle = 1;
  s.ShowRDTDebugSetting = 1;
  const std::vector<Expect> rdt = {
      {0x0E00, 3},    {0x0E01, 0xC5}, {0x0E04, 2},    {0x0E05, 0xFF}, {0x0E06, 40},   {0x0E07, 85},
      {0x0E08, 0x2C}, {0x0E09, 0x01}, {0x0E0A, 0x0A}, {0x0E0B, 0x00}, {0x0E0C, 0x34}, {0x0E0D, 0x12},
      {0x0E0E, 0x01}, {0x0E0F, 0x00}, {0x0E11, 0x01}, {0x0E12, 0x00}, {0x0E13, 0x02}, {0x0E20, 7},
  };
  ExpectBuild(c, s, rdt);

  // Without the debug and thermal switches: no test block count, no bit 6; the mode byte
  // is cleared before its bits are set.
  c.TestBlockCnt = "not read";
  // Changing 1 to 2 takes bit 7 out of 0x0E01; together with the lost bit 6 that turns 0xC5 into
  // 0x05.
  c.ReadWriteSeq = 2;
  std::vector<Expect> plain = rdt;
  // The count's high byte becomes an expected zero instead of losing its entry: without the debug
  // switch the field is still written, as 0, and does not keep the template.
  for (Expect& e : plain) {
    if (e.offset == 0x0E01) e.value = 0x05;
    if (e.offset == 0x0E13) e.value = 0x00;
  }
  ExpectBuild(c, SystemIni{}, plain);
}

TEST(MPInfoBlock, SettingsOutsideTheirListsAreRefusedAndWriteNothing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the test's
    // own copies to change.
    void (*change)(ConfigRecord&, SystemIni&);
    const char* text;
  };
  const Case cases[] = {
      {"lane index past X4", [](ConfigRecord& c, SystemIni&) { c.PCIeLaneIndex = 3; }, "PCIeLaneIndex is 3"},
      {"negative lane index", [](ConfigRecord& c, SystemIni&) { c.PCIeLaneIndex = -1; }, "PCIeLaneIndex is -1"},
      {"speed past Gen 3", [](ConfigRecord& c, SystemIni&) { c.PCIeSpeedIndex = 3; }, "PCIeSpeedIndex is 3"},
      {"ASPM past its list", [](ConfigRecord& c, SystemIni&) { c.ASPMSupport = 4; }, "ASPMSupport is 4"},
      {"NPSS 6", [](ConfigRecord& c, SystemIni&) { c.NPSS = 6; }, "NPSS is 6"},
      {"negative NPSS", [](ConfigRecord& c, SystemIni&) { c.NPSS = -1; }, "NPSS is -1"},
      {"system clock 13", [](ConfigRecord& c, SystemIni&) { c.PS0SysClock = 13; }, "PS0SysClock is 13"},
      {"LDPC clock 11", [](ConfigRecord& c, SystemIni&) { c.PS0LDPCClock = 11; }, "PS0LDPCClock is 11"},
      {"flash clock -1", [](ConfigRecord& c, SystemIni&) { c.PS0FlashClock = -1; }, "PS0FlashClock is -1"},
      {"SMART temperature 8.5", [](ConfigRecord& c, SystemIni&) { c.SmartTemperatureValue = "8.5"; },
       "SmartTemperatureValue \"8.5\" is not a whole number"},
      {"empty SMART temperature", [](ConfigRecord& c, SystemIni&) { c.SmartTemperatureValue = ""; },
       "SmartTemperatureValue \"\" is not a whole number"},
      {"test block count 12x",
       [](ConfigRecord& c, SystemIni& s) {
         // The count is read only when RDT programming and the debug switch are both on, so the
         // case has to set the two of them.
         c.ProgramRDT = 1;
         c.TestBlockCnt = "12x";
         s.ShowRDTDebugSetting = 1;
       },
       "TestBlockCnt \"12x\" is not a whole number"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Starts from settings that build successfully, so the single change made by the case is the
    // only possible cause of the refusal.
    ConfigRecord c = CidConfig();
    SystemIni s = CidSwitches();
    k.change(c, s);
    Bytes block = Template(0xA5);
    const ImageBuildResult result = BuildMPInfoBlock(c, s, Span(block));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error.find(k.text), std::string::npos) << result.error;
    // Checks must finish before the first write. A bad SMART temperature belongs at 0x03CD, yet
    // even the PCI bytes at 0x0200 may not have been written when it is refused.
    EXPECT_EQ(block, Template(0xA5));
    // The separate check has to give the same message as the build, so a caller can learn of a
    // refusal without having a block.
    EXPECT_EQ(CheckMPInfoSettings(c, s).error, result.error);
  }
}

TEST(MPInfoBlock, SettingsThatAreNotEncodedAreNotChecked) {
  struct Case {
    const char* name;
    void (*change)(ConfigRecord&, SystemIni&);
  };
  // Each value here would be refused if its setting were in use, such as NPSS 9 or clock index 99.
  // What makes it acceptable is the switch that keeps it out of the block.
  const Case cases[] = {
      {"CID not modified", [](ConfigRecord& c, SystemIni&) { c.ModifyISPCID = 0; c.NPSS = 9; c.PS0SysClock = 99; }},
      {"SMART temperature hidden",
       [](ConfigRecord& c, SystemIni& s) { s.ShowSmartTemperature = 0; c.SmartTemperatureValue = "x"; }},
      {"SMART temperature under Tavisk", [](ConfigRecord& c, SystemIni& s) { s.Tavisk = 1; c.SmartTemperatureValue = "x"; }},
      {"test block count without the debug switch",
       [](ConfigRecord& c, SystemIni&) { c.ProgramRDT = 1; c.TestBlockCnt = "x"; }},
      {"test block count without RDT",
       [](ConfigRecord& c, SystemIni& s) { s.ShowRDTDebugSetting = 1; c.TestBlockCnt = "x"; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ConfigRecord c = CidConfig();
    SystemIni s = CidSwitches();
    k.change(c, s);
    Bytes block = Template(0xA5);
    EXPECT_TRUE(BuildMPInfoBlock(c, s, Span(block)));
  }
}

TEST(MPInfoBlock, WholeNumbers) {
  struct Case {
    const char* text;
    // Empty when the text must be refused, which the cases write as {}.
    std::optional<std::int32_t> value;
  };
  // Leading space and a sign are accepted, while anything after the digits refuses the text, as "8
  // " and "0x10" show. Both ends of the 32-bit range are tried, and 2147483648 is one too many.
  // The lowest value is written as a difference because 2147483648 does not fit a 32-bit int
  // literal.
  const Case cases[] = {
      {"85", 85},          {" 85", 85},     {"-3", -3},        {"+7", 7},
      {"2147483647", 2147483647},           {"-2147483648", -2147483647 - 1},
      {"2147483648", {}},  {"", {}},        {"8 ", {}},        {"0x10", {}},
      {"1.5", {}},         {"-", {}},       {"99999999999999999999", {}},
  };
  for (const Case& k : cases) EXPECT_EQ(ParseWholeNumber(k.text), k.value) << "\"" << k.text << "\"";
}

TEST(MPInfoBlock, IdentityFields) {
  Bytes block = Template(0xA5);
  // The explicit length keeps the four zero bytes; built from the literal alone, the string would
  // end after "SN0009".
  const std::string serial("SN0009\0\0\0\0", 10);  // SerialLength 10, a short serial zero-padded
  WriteMPInfoIdentity(Span(block), "1.2", serial, "VX Model");
  std::vector<Expect> bytes;
  const std::string revision = "1.2     ";
  for (std::size_t i = 0; i < 8; ++i) bytes.push_back({0x0008 + i, static_cast<std::uint8_t>(revision[i])});
  // Spaces fill the field only after the ten given bytes, so the zeros inside the serial must come
  // through as zeros: six characters, four zeros, ten spaces.
  const std::string serialField = serial + std::string(10, ' ');
  for (std::size_t i = 0; i < 20; ++i) bytes.push_back({0x010C + i, static_cast<std::uint8_t>(serialField[i])});
  const std::string model = std::string("VX Model") + std::string(32, ' ');
  for (std::size_t i = 0; i < 40; ++i) bytes.push_back({0x0128 + i, static_cast<std::uint8_t>(model[i])});
  ExpectBlock(block, Expected(0xA5, bytes));

  // Longer texts are cut to their fields.
  Bytes cut = Template(0xA5);
  // Every text is longer than its field of 8, 20 or 40 bytes. The checks below look at the last
  // byte inside each field and the first one behind it.
  WriteMPInfoIdentity(Span(cut), "123456789", std::string(25, 'S'), std::string(45, 'M'));
  EXPECT_EQ(cut[0x0008 + 7], '8');
  EXPECT_EQ(cut[0x0008 + 8], 0xA5);
  EXPECT_EQ(cut[0x010C + 19], 'S');
  EXPECT_EQ(cut[0x010C + 20], 0xA5);
  EXPECT_EQ(cut[0x0128 + 39], 'M');
  EXPECT_EQ(cut[0x0128 + 40], 0xA5);
}

TEST(MPInfoBlock, ProductionFacts) {
  std::array<std::uint8_t, 1024> table{};
  // Neighbouring bytes differ and the pattern repeats only after 256 entries, so a table copied
  // with a small shift would not match.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::array<std::uint8_t, 32> offsets{};
  for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<std::uint8_t>(0xC0 + i);

  // The optional parts start out absent: checkB1xMix without a value and fwAuthOffsets null must
  // leave their bytes alone. The library version is given with its length so that the zero inside
  // it does not end it.
  MPInfoFacts facts{.flashPartName = "Toshiba 256Gbit bics4 TLC",
                    .driveSettingTable = table,
                    .mpispVersion = "MPISP-VERSION-16",
                    .bootIspA1Version = "A1",
                    .bootIspA2Version = "A2-VERSION-TOO-LONG",
                    .pretestLibraryVersion = std::string_view("PT\0X", 4),
                    .toolVersion = "Vorlane 1.0",
                    .keepRDTResult = 1,
                    .checkB1xMix = std::nullopt,
                    .fwAuthOffsets = nullptr};

  // These fields are filled up with zeros, unlike the identity fields, which use spaces. A longer
  // value is cut at width, and one that fills the field has no terminating zero: the 16 characters
  // of "MPISP-VERSION-16" take all of 0x1300 to 0x130F.
  const auto text = [](std::vector<Expect>& out, std::size_t at, std::string_view value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
      out.push_back({at + i, static_cast<std::uint8_t>(i < value.size() ? value[i] : '\0')});
  };
  std::vector<Expect> bytes = {{0x1010, 0x01}};
  text(bytes, 0x10C0, "Toshiba 256Gbit bics4 TLC", 72);
  text(bytes, 0x1300, "MPISP-VERSION-16", 16);
  text(bytes, 0x1310, "A1", 16);
  text(bytes, 0x1320, "A2-VERSION-TOO-L", 16);
  // The zero inside the text does not stop the copy: 'X' is expected at 0x1333, followed by twelve
  // zeros.
  text(bytes, 0x1330, std::string_view("PT\0X", 4), 16);
  text(bytes, 0x1340, "Vorlane 1.0", 16);
  for (std::size_t i = 0; i < table.size(); ++i) bytes.push_back({0x1400 + i, table[i]});

  // The Linux tool's copy: no B1x-mix byte, no authentication offsets.
  Bytes block = Template(0xA5);
  WriteMPInfoProductionFacts(Span(block), facts);
  ExpectBlock(block, Expected(0xA5, bytes));

  // A port's copy with firmware authentication.
  facts.checkB1xMix = 1;
  // Passed as a pointer to the local array, which therefore has to live until the write below is
  // done.
  facts.fwAuthOffsets = &offsets;
  bytes.push_back({0x1012, 0x01});
  for (std::size_t i = 0; i < offsets.size(); ++i) bytes.push_back({0x1200 + i, offsets[i]});
  // A new template, so that bytes left by the first write cannot hide ones missing from this one.
  Bytes port = Template(0xA5);
  WriteMPInfoProductionFacts(Span(port), facts);
  ExpectBlock(port, Expected(0xA5, bytes));
  EXPECT_EQ(port[0x1011], 0xA5);  // the chip version is the pretest step's
}

}  // namespace
}  // namespace vorlane::production
