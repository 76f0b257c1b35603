// The drive setting table word for word: two whole configurations over templates of
// all-zero, all-one and mixed bits (so that the words and bits the builder must keep are
// seen kept), the automatic clock and driving rules and the pretest reference modes as
// case tables, the refusals of indexes past their tables, and the file it leaves.

#include "production/images/DriveSettingTable.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ByteOrder.h"
#include "support/Bytes.h"
#include "support/TempFolder.h"

namespace vorlane::production {
namespace {

using config::ConfigRecord;
using config::FlashParameterRecord;
using config::SystemIni;
using vorlane::test::Bytes;

// An expected word: the bits of mask hold value, the others keep the template's.
struct Word {
  std::size_t offset;
  std::uint32_t value;
  // Full by default. A mask of 1 is for words in which the builder owns bit 0 and must preserve
  // the other 31.
  std::uint32_t mask = 0xFFFFFFFF;
};

// A bit that should be kept but gets cleared shows against 0xFF, one that gets set shows against
// 0x00, and 0xA5 has both kinds in each byte.
constexpr std::uint8_t kTemplates[] = {0x00, 0xFF, 0xA5};

Bytes Template(std::uint8_t fill) { return Bytes(kDriveSettingAreaSize, fill); }
// The builder works through this view directly on the caller's bytes, so the Bytes object has to
// outlive it.
DriveSettingAreaSpan Span(Bytes& b) { return DriveSettingAreaSpan(b.data(), kDriveSettingAreaSize); }
std::uint32_t WordAt(const Bytes& b, std::size_t at) { return platform::LoadLe32(b, at); }

// A part whose parameters each show where they went: P0 the maker, P38 bit 4, P40 the
// timing mode, P42..P45 the flash driving, P54 (a = 2, Schmitt window 3), P55..P66 the
// control/data driving pairs (low bytes 0x55 .. 0x66 plus a high byte that must be cut),
// P68 the ODTs (flash 0xA, controller 0x9); the rest 0x1000 + i.
FlashParameterRecord Part(std::uint8_t maker, std::int32_t p40, std::int32_t p38 = 0x10) {
  FlashParameterRecord part;
  part.name = "test part";
  // The numbered fill comes first and the special values are laid over it. A builder that reads
  // the wrong parameter then gets a value such as 0x1029 for P41, which points to its origin.
  for (std::size_t i = 0; i < part.param.size(); ++i) part.param[i] = static_cast<std::int32_t>(0x1000 + i);
  part.param[0] = maker;
  for (std::size_t i = 1; i < 6; ++i) part.param[i] = static_cast<std::int32_t>(0x10 * i);
  part.param[38] = p38;
  part.param[40] = p40;
  part.param[42] = 0x11;
  part.param[43] = 0x22;
  part.param[44] = 0x33;
  part.param[45] = 0x44;
  // 0x0E is 1110 in binary: the low two bits hold 2 and the next two hold the Schmitt window 3.
  part.param[54] = 0x0E;
  // P55 becomes 0x155 and P65 becomes 0xBFF. P66 is 0xC00 + 0x110 = 0xD10, whose low byte has
  // wrapped round to 0x10. The high part differs from one parameter to the next, so a table word
  // that was not cut to its low byte cannot pass.
  for (int i = 55; i <= 66; ++i) part.param[static_cast<std::size_t>(i)] = 0x100 * (i - 54) + (i - 55) * 0x11 + 0x55;
  // The low digit, A, is the flash ODT and the high digit, 9, the controller ODT. They differ so
  // that swapping them is noticed.
  part.param[68] = 0x9A;
  return part;
}
// Low byte of P55..P66 as Part() sets them: 0x55, 0x66, ... wrapping past 0xFF.
std::uint32_t PairByte(int p) { return static_cast<std::uint32_t>(((p - 55) * 0x11 + 0x55) & 0xFF); }

// The parameter copy: P0..P68 as words, zeros to 0x3FF.
std::vector<Word> ParameterWords(const FlashParameterRecord& part) {
  std::vector<Word> words;
  // P0 lies at 0x200 and P68, the last, at 0x200 + 4 * 68 = 0x310. The zeros therefore start at
  // 0x314.
  for (std::size_t i = 0; i < part.param.size(); ++i)
    words.push_back({0x200 + 4 * i, static_cast<std::uint32_t>(part.param[i])});
  for (std::size_t at = 0x314; at < 0x400; at += 4) words.push_back({at, 0});
  return words;
}

// Starts from the template and replaces just the masked bits. With fill 0xA5, value 0 and mask 1 a
// word goes from 0xA5A5A5A5 to 0xA5A5A5A4. Offsets that are not listed keep the template, so
// leaving a word out of a list also states that the builder must not touch it.
Bytes Expected(std::uint8_t fill, const std::vector<Word>& words) {
  Bytes out = Template(fill);
  for (const Word& w : words)
    platform::StoreLe32(out, w.offset, (platform::LoadLe32(out, w.offset) & ~w.mask) | (w.value & w.mask));
  return out;
}

void ExpectTable(const Bytes& actual, const Bytes& expected) {
  // The loop below indexes both tables by the size of the first, so unequal sizes end the
  // comparison here. Differing words, by contrast, are all reported, each with its offset.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t at = 0; at < actual.size(); at += 4)
    if (WordAt(actual, at) != WordAt(expected, at))
      ADD_FAILURE() << "word 0x" << std::hex << at << ": 0x" << WordAt(actual, at) << ", expected 0x"
                    << WordAt(expected, at);
}

class DriveSettingTableTest : public ::testing::Test {
 protected:
  // The builder saves its table into this folder and does not create it. A missing folder is no
  // error, so without this line the file checks would have nothing to read.
  void SetUp() override { std::filesystem::create_directory(folder / "DriveSetting"); }

  // Returns the table even when the build was refused, after recording the failure with the
  // builder's own message.
  Bytes Build(const ConfigRecord& c, const SystemIni& s, const FlashParameterRecord& part, std::uint8_t fill = 0xA5) {
    Bytes table = Template(fill);
    const ImageBuildResult result = BuildDriveSettingTable(Span(table), part, c, s);
    EXPECT_TRUE(result) << result.error;
    return table;
  }
  // Takes the words by value because it adds the parameter copy to them, so a test lists just the
  // words before 0x200. The build is then repeated over all three templates, with the same words
  // expected each time.
  void ExpectBuild(const ConfigRecord& c, const SystemIni& s, const FlashParameterRecord& part,
                   std::vector<Word> words) {
    const std::vector<Word> params = ParameterWords(part);
    words.insert(words.end(), params.begin(), params.end());
    for (std::uint8_t fill : kTemplates) {
      SCOPED_TRACE(testing::Message() << "template 0x" << std::hex << int{fill});
      ExpectTable(Build(c, s, part, fill), Expected(fill, words));
    }
  }

  test::TempProgramFolder folder;
};

// One complete configuration with the system switches at their defaults. Several options are set
// in the record although their switches are off, and the expected words show that they change
// nothing.
TEST_F(DriveSettingTableTest, AutomaticDrivingM2) {
  ConfigRecord c;
  c.FlashPartNum = "Micron B17 TLC 512Gbit";
  c.FormFactor = 4;  // M.2
  // Clock 0 asks for the automatic choice, made from the maker code, P40 and the part name. Here
  // that gives 333.
  c.FlashClock = 0;
  c.TargetSectors = 1000215216;
  c.PretestOption = 0;
  c.SpareRatioIndex = 2;
  c.CHSelect = {1, 1, 1, 1};  // no effect without ShowCHCEMap
  c.EnableChCeMap = 1;
  c.DisableTranAdj = 1;  // no effect without ShowDisableTranAdj
  c.Enable4KChunk = 1;
  c.DisableODT = 1;  // no effect without the ODT switches
  c.Security = 1;    // no effect without ShowSecurity
  // Word 0x05C joins two sources: the flash ODT A moved up four bits and P44's 0x33, together
  // 0xB3. Word 0x03C is 0x40 because ScanBadCount is not read while its switch is off. All four
  // channels get the same driving, taken from P65 and P66.
  ExpectBuild(c, SystemIni{}, Part(0x2C, 3),
              {
                  {0x000, 333},                  // maker 2Ch, P40 3, B17
                  {0x008, 7},                    // M.2
                  {0x00C, 0x80000000}, {0x010, 0x80000000},
                  {0x014, 1000215216},
                  {0x018, 0},
                  {0x01C, 2},
                  {0x020, 0}, {0x024, 0}, {0x028, 0}, {0x030, 0},
                  {0x034, 0x40},
                  {0x03C, 0x40},
                  {0x040, 1},
                  {0x044, 0},                    // P38 bit 4 set
                  {0x054, 0},
                  {0x058, 0},
                  {0x05C, 0xA0 | 0x33},          // flash ODT A over P44
                  {0x064, 1},                    // 0x068 kept
                  {0x06C, 0x0E},                 // 6 and the 4K chunk
                  {0x070, 0, 1},
                  {0x074, 7},
                  {0x078, 1, 1},
                  {0x080, PairByte(65)}, {0x084, PairByte(65)}, {0x088, PairByte(65)}, {0x08C, PairByte(65)},
                  {0x090, PairByte(66)}, {0x094, PairByte(66)}, {0x098, PairByte(66)}, {0x09C, PairByte(66)},
                  {0x0A0, 9}, {0x0A4, 9}, {0x0A8, 9}, {0x0AC, 9},
                  {0x0B0, 3}, {0x0B4, 3}, {0x0B8, 3}, {0x0BC, 3},
              });
}

// The counterpart with manual driving and the system switches on: the record's own channel,
// chip-enable, driving, ODT and Schmitt values must now appear in the table.
TEST_F(DriveSettingTableTest, ManualDrivingBgaWithEverySwitch) {
  ConfigRecord c;
  c.FlashPartNum = "Toshiba 256Gbit bics4 TLC";
  c.FormFactor = 3;  // BGA
  c.FlashClock = 5;  // 325 MHz
  c.TargetSectors = 0x12345678;
  c.PretestOption = 2;
  c.SpareRatioIndex = 1;
  c.EnableChCeMap = 1;
  // Channel 0 is the lowest bit, so {1, 0, 1, 1} gives binary 1101, or 0x0D in word 0x024. The
  // chip enables below give 0x03 in word 0x028 in the same way.
  c.CHSelect = {1, 0, 1, 1};
  c.CESelect = {1, 1, 0, 0};
  // An index and not a count: entry 3 of the list 0, 64, 128, 256, 512, 1024 puts 256 in word
  // 0x03C.
  c.ScanBadCount = 3;
  c.DisableTranAdj = 1;
  c.ManualDriving = 1;
  // Added to 42 to choose the flash parameter, so 2 takes P44, which Part() sets to 0x33.
  c.FlashDriving = 2;
  // Indexes into a pad table that runs from 0 to 12. Index 0 gives 0x33, 5 gives 0x88, 12 gives
  // 0xFF and 7 gives 0xAA. The data indexes on the next line use the same scale, 1 giving 0x44.
  c.ControlIODrivingCH = {0, 5, 12, 7};
  c.DataDrivingCH = {1, 2, 3, 4};
  // Unlike the pad indexes, the ODT values and the Schmitt windows go into their words unchanged,
  // one per channel.
  c.ControllerODTCH = {1, 2, 3, 4};
  c.SchmittWindowCH = {0, 1, 2, 3};
  c.EnableEndToEnd = 1;
  c.Security = 2;
  c.SupportRPMB = 1;
  c.EnableWholeCardSLC = 1;
  c.DisableODT = 1;
  SystemIni s;
  s.ShowCHCEMap = 1;
  s.ShowScanBadCount = 1;
  s.DoNotEraseBad = 1;
  s.ShowDisableTranAdj = 1;
  s.ShowSecurity = 1;
  s.ShowSupportRPMB = 1;
  s.ShowRWODTAlwaysOn = 1;
  s.BypassB16SpecialID = 1;
  ExpectBuild(c, s, Part(0x98, 1, 0),
              {
                  {0x000, 325},
                  {0x008, 6},
                  {0x00C, 0x80000000}, {0x010, 0x80000000},
                  {0x014, 0x12345678},
                  {0x018, 2},
                  {0x01C, 1},
                  {0x020, 0}, {0x024, 0x0D}, {0x028, 0x03}, {0x030, 0},
                  {0x034, 0},                    // DoNotEraseBad
                  {0x03C, 256},
                  {0x040, 1},
                  {0x044, 1},                    // P38 bit 4 clear
                  {0x054, 1},
                  {0x058, 1},
                  {0x05C, 0x33},                 // P(42 + 2)
                  {0x064, 1}, {0x068, 1},
                  {0x06C, 0x2027},               // 6, end-to-end, security, RPMB
                  {0x070, 1, 1},
                  {0x074, 10},
                  {0x078, 1, 1},
                  {0x07C, 1, 1},
                  {0x080, 0x33}, {0x084, 0x88}, {0x088, 0xFF}, {0x08C, 0xAA},
                  {0x090, 0x44}, {0x094, 0x55}, {0x098, 0x66}, {0x09C, 0x77},
                  {0x0A0, 1}, {0x0A4, 2}, {0x0A8, 3}, {0x0AC, 4},
                  {0x0B0, 0}, {0x0B4, 1}, {0x0B8, 2}, {0x0BC, 3},
                  {0x0C0, 1, 1},
              });
}

// Index 0 lets the builder choose the clock, and 1 to 7 are fixed frequencies that ignore the
// part.
TEST_F(DriveSettingTableTest, AutomaticFlashClock) {
  struct Case {
    std::uint8_t maker;
    std::int32_t p40;
    const char* name;
    std::int32_t flashClock;
    std::uint32_t mhz;
  };
  // In the automatic rows the same maker gives different clocks: maker 0x2C with P40 3 gets 333
  // for a B17 name and 325 for a B16 name, and with P40 1 the B17 drops to 266. An unknown maker
  // gets 200. The fixed rows climb from 50 at index 1 to 400 at index 7.
  const Case cases[] = {
      {0x2C, 3, "Micron B17 TLC", 0, 333}, {0x2C, 3, "Micron B16 TLC", 0, 325}, {0x2C, 1, "Micron B17 TLC", 0, 266},
      {0x89, 3, "Intel N18 QLC", 0, 325},  {0x45, 1, "Sandisk bics4", 0, 333},   {0x98, 3, "Toshiba bics3", 0, 266},
      {0xAD, 3, "Hynix V3", 0, 266},       {0xEC, 3, "Samsung V4", 0, 266},      {0x01, 3, "Unknown", 0, 200},
      {0x01, 3, "Unknown", 1, 50},         {0x2C, 3, "Micron B17", 2, 100},      {0x2C, 3, "Micron B17", 3, 200},
      {0x2C, 3, "Micron B17", 4, 266},     {0x2C, 3, "Micron B17", 5, 325},      {0x2C, 3, "Micron B17", 6, 333},
      {0x2C, 3, "Micron B17", 7, 400},
  };
  for (const Case& k : cases) {
    // The maker is a byte, which a stream would print as a character, so the braces widen it to
    // int first.
    SCOPED_TRACE(testing::Message() << std::hex << int{k.maker} << " P40 " << k.p40 << " " << k.name << " clock "
                                    << k.flashClock);
    ConfigRecord c;
    c.FlashPartNum = k.name;
    c.FlashClock = k.flashClock;
    EXPECT_EQ(WordAt(Build(c, SystemIni{}, Part(k.maker, k.p40)), 0x000), k.mhz);
  }
}

TEST_F(DriveSettingTableTest, AutomaticDrivingPairAndOdt) {
  struct Case {
    std::int32_t formFactor;
    std::int32_t p40;
    std::uint32_t chipOdtOff;
    // Number of the parameter expected for the control pads. P55 to P66 are six such pairs, each
    // with the control value first.
    int controlParam;  // data is the next one
    std::uint32_t flashOdt, controllerOdt;
  };
  // P40 moves some form factors to another pair: M.2 takes P65 at 3 and P59 at 1, CFexpress P63 at
  // 3 and P57 at 1. HalfSlim has P61 even with P40 at 3. The 0 and 0x9 in the last column go to
  // the controller's words, apart from the flash ODT.
  const Case cases[] = {
      {4, 3, 0, 65, 0xA, 0x9},  // M.2, P40 3: P65/P66, ODTs from P68
      {3, 3, 0, 63, 0, 0},      // BGA: P63/P64, no ODT
      {5, 3, 0, 63, 0, 0},      // CFexpress
      {0, 1, 0, 55, 0xA, 0x9},  // 2.5 inch, P40 not 3
      {5, 1, 0, 57, 0, 0},
      {4, 1, 0, 59, 0xA, 0x9},
      {2, 3, 0, 61, 0xA, 0x9},  // HalfSlim
      {1, 1, 1, 55, 0, 0},      // FlashChipODTOff
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "FormFactor " << k.formFactor << " P40 " << k.p40 << " ODT off "
                                    << k.chipOdtOff);
    ConfigRecord c;
    c.FormFactor = k.formFactor;
    SystemIni s;
    s.FlashChipODTOff = k.chipOdtOff;
    const Bytes t = Build(c, s, Part(0x2C, k.p40));
    // The shift binds before the OR, so ODT A gives 0xA0 | 0x33 = 0xB3 and a part without ODT
    // leaves the plain 0x33 of P44.
    EXPECT_EQ(WordAt(t, 0x05C), k.flashOdt << 4 | 0x33);
    // Automatic driving knows no difference between channels, so the four words of each group must
    // be equal.
    for (std::size_t ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(WordAt(t, 0x080 + 4 * ch), PairByte(k.controlParam));
      EXPECT_EQ(WordAt(t, 0x090 + 4 * ch), PairByte(k.controlParam + 1));
      EXPECT_EQ(WordAt(t, 0x0A0 + 4 * ch), k.controllerOdt);
      EXPECT_EQ(WordAt(t, 0x0B0 + 4 * ch), 3u);
    }
  }
}

TEST_F(DriveSettingTableTest, PretestReferenceModes) {
  // What a word of the 0xA5 template reads as when the builder has left it alone.
  constexpr std::uint32_t kKept = 0xA5A5A5A5;
  struct Case {
    std::int32_t option;
    std::uint32_t doNotEraseBad;
    std::uint32_t at040, at034, at064, at068, at03C;
  };
  // Option 1 differs most: it clears 0x040 and 0x03C and leaves 0x064 unwritten. Word 0x068 is
  // written for option 2 alone. DoNotEraseBad turns 0x034 from 0x40 to 0 except under option 3,
  // where it is ignored.
  const Case cases[] = {
      {0, 0, 1, 0x40, 1, kKept, 0x40}, {0, 1, 1, 0, 1, kKept, 0x40},
      {1, 0, 0, 0x40, kKept, kKept, 0}, {1, 1, 0, 0, kKept, kKept, 0},
      {2, 0, 1, 0x40, 1, 1, 0x40},     {2, 1, 1, 0, 1, 1, 0x40},
      {3, 0, 1, 0x40, 1, kKept, 0x40}, {3, 1, 1, 0x40, 1, kKept, 0x40},  // RDT bad blocks are erased anyway
      {4, 1, 1, 0, 1, kKept, 0x40},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "PretestOption " << k.option << " DoNotEraseBad " << k.doNotEraseBad);
    ConfigRecord c;
    c.PretestOption = k.option;
    SystemIni s;
    s.DoNotEraseBad = k.doNotEraseBad;
    const Bytes t = Build(c, s, Part(0x2C, 3));
    EXPECT_EQ(WordAt(t, 0x018), static_cast<std::uint32_t>(k.option));
    EXPECT_EQ(WordAt(t, 0x040), k.at040);
    EXPECT_EQ(WordAt(t, 0x034), k.at034);
    EXPECT_EQ(WordAt(t, 0x064), k.at064);
    EXPECT_EQ(WordAt(t, 0x068), k.at068);
    EXPECT_EQ(WordAt(t, 0x03C), k.at03C);
  }
}

TEST_F(DriveSettingTableTest, ScanBadCountsAndForms) {
  // Indexed by ScanBadCount and read when ShowScanBadCount is on. The codes in the next line are
  // indexed by FormFactor, for example 3 for BGA gives 6 and 4 for M.2 gives 7.
  const std::uint32_t counts[] = {0, 64, 128, 256, 512, 1024};
  const std::uint32_t codes[] = {0, 1, 5, 6, 7, 4};
  SystemIni s;
  s.ShowScanBadCount = 1;
  // One counter serves both fields, since they go to separate words and have six entries each.
  // Index 6 is refused for both.
  for (std::int32_t i = 0; i < 6; ++i) {
    ConfigRecord c;
    c.ScanBadCount = i;
    c.FormFactor = i;
    const Bytes t = Build(c, s, Part(0x2C, 3));
    EXPECT_EQ(WordAt(t, 0x03C), counts[i]) << i;
    EXPECT_EQ(WordAt(t, 0x008), codes[i]) << i;
  }
}

TEST_F(DriveSettingTableTest, IndexesPastTheirTablesAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. Each one
    // spoils a single index and sets the switch that makes the builder read it.
    void (*change)(ConfigRecord&, SystemIni&);
    const char* text;
  };
  // Manual flash driving is checked after 42 has been added: 42 + 27 = 69 lies past P68 and 42 -
  // 43 = -1 lies before P0. The message names the resulting parameter as well as the setting.
  const Case cases[] = {
      {"form factor 6", [](ConfigRecord& c, SystemIni&) { c.FormFactor = 6; }, "FormFactor is 6"},
      {"negative form factor", [](ConfigRecord& c, SystemIni&) { c.FormFactor = -1; }, "FormFactor is -1"},
      {"flash clock 8", [](ConfigRecord& c, SystemIni&) { c.FlashClock = 8; }, "FlashClock is 8"},
      {"scan bad count 6", [](ConfigRecord& c, SystemIni& s) { s.ShowScanBadCount = 1; c.ScanBadCount = 6; },
       "ScanBadCount is 6"},
      {"flash driving past P68", [](ConfigRecord& c, SystemIni&) { c.ManualDriving = 1; c.FlashDriving = 27; },
       "FlashDriving is 27; the flash parameter P69"},
      {"flash driving before P0", [](ConfigRecord& c, SystemIni&) { c.ManualDriving = 1; c.FlashDriving = -43; },
       "FlashDriving is -43; the flash parameter P-1"},
      {"control pad index 13",
       [](ConfigRecord& c, SystemIni&) { c.ManualDriving = 1; c.ControlIODrivingCH[2] = 13; },
       "ControlIODrivingCH2 is 13"},
      {"data pad index -1", [](ConfigRecord& c, SystemIni&) { c.ManualDriving = 1; c.DataDrivingCH[0] = -1; },
       "DataDrivingCH0 is -1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ConfigRecord c;
    SystemIni s;
    k.change(c, s);
    // The fill makes any write visible. A refused build must leave the whole area as it was and
    // save no file, so the checks have to come before the first word is stored.
    Bytes table = Template(0xA5);
    const ImageBuildResult result = BuildDriveSettingTable(Span(table), Part(0x2C, 3), c, s);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error.find(k.text), std::string::npos) << result.error;
    EXPECT_EQ(table, Template(0xA5));
    EXPECT_FALSE(std::filesystem::exists(folder / "DriveSetting" / "DriveSettingTable_modify.bin"));
  }
}

// The bounds apply to values in use. An index whose switch is off, or that belongs to manual
// driving while driving is automatic, may hold any number without stopping the build.
TEST_F(DriveSettingTableTest, IndexesNotReadAreNotChecked) {
  ConfigRecord c;
  c.ScanBadCount = 99;  // without ShowScanBadCount
  c.FlashDriving = 99;  // automatic driving
  c.ControlIODrivingCH = {99, 99, 99, 99};
  c.DataDrivingCH = {-5, -5, -5, -5};
  Bytes table = Template(0xA5);
  EXPECT_TRUE(BuildDriveSettingTable(Span(table), Part(0x2C, 3), c, SystemIni{}));
}

TEST_F(DriveSettingTableTest, WritesTheModifiedTableAndLeavesTheRestOfTheArea) {
  ConfigRecord c;
  c.FlashPartNum = "Micron B17";
  Bytes table = Template(0xA5);
  ASSERT_TRUE(BuildDriveSettingTable(Span(table), Part(0x2C, 3), c, SystemIni{}));
  const std::string file = test::ReadFileBytes(folder / "DriveSetting" / "DriveSettingTable_modify.bin");
  // The file has the first 2048 bytes only. The 4096 bytes behind them must still show the
  // template in memory.
  EXPECT_EQ(file, std::string(table.begin(), table.begin() + 2048));
  EXPECT_EQ(Bytes(table.begin() + 2048, table.end()), Bytes(4096, 0xA5));

  // The next port's table replaces it whole.
  c.FlashClock = 1;
  // Another template and another clock make the second table differ from the first, so bytes left
  // over in the file from the earlier build would be seen.
  Bytes next = Template(0x00);
  ASSERT_TRUE(BuildDriveSettingTable(Span(next), Part(0x2C, 3), c, SystemIni{}));
  EXPECT_EQ(test::ReadFileBytes(folder / "DriveSetting" / "DriveSettingTable_modify.bin"),
            std::string(next.begin(), next.begin() + 2048));
  // Nothing else is left in the folder (no temporary file).
  std::size_t entries = 0;
  // Exactly one entry may remain after two builds, which covers both a forgotten temporary file
  // and a second table under another name.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder / "DriveSetting")) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Uses a plain program folder without the fixture, because the fixture would already have made
// DriveSetting.
TEST(DriveSettingTableFile, FolderFoundWithoutRegardToCaseAndAMissingOneIgnored) {
  test::TempProgramFolder folder;
  ConfigRecord c;
  Bytes table = Template(0x00);
  EXPECT_TRUE(BuildDriveSettingTable(Span(table), Part(0x2C, 3), c, SystemIni{}));  // no folder: still built
  // Checks a word that the zero template does not contain, which shows that the table was built
  // although no file could be saved.
  EXPECT_EQ(WordAt(table, 0x00C), 0x80000000u);

  // The folder exists in lower case only, and the file must land in it under the usual file name.
  std::filesystem::create_directory(folder / "drivesetting");
  EXPECT_TRUE(BuildDriveSettingTable(Span(table), Part(0x2C, 3), c, SystemIni{}));
  EXPECT_EQ(test::ReadFileBytes(folder / "drivesetting" / "DriveSettingTable_modify.bin").size(), 2048u);
}

}  // namespace
}  // namespace vorlane::production
