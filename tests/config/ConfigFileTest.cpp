/*
 * Pins down how a ConfigRecord is loaded from and saved to an ini file under the station switches
 * in SystemIni. The tests put small files into a temporary folder, run the load or save, and check
 * the record, the resulting file and the messages shown. Two parameterized tables carry most
 * cases: ValueFormCase rows cover how the text of one key is parsed and written back, and
 * SwitchCase rows cover what the switches do to a key on load and on save. The other tests deal
 * with whole files, including missing, unreadable, malformed and read-only ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include "ConfigTestSupport.h"
#include "config/ConfigRecord.h"
#include "config/SystemIni.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "support/TempFolder.h"

namespace vorlane::config {
namespace {

using test::CopyFixture;
using test::FileLines;
using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;

class ConfigFileTest : public ::testing::Test {
 protected:
  std::filesystem::path File(std::string_view name) const { return folder_.Path() / std::string(name); }
  std::vector<platform::MessageRecord> Messages() const { return messages_.Messages(); }

  vorlane::test::TempFolder folder_;
  // Records from the start of the test and is not cleared in between, so message counts in a test
  // add up over all its loads and saves.
  platform::ScopedMessageRecorder messages_;
};

// The switches of the production line the Production.ini fixture comes from.
SystemIni LineSettings() {
  // Switches not named here keep their defaults. LoadsAProductionFile depends on that: it expects
  // Show4KChunk, ShowRDTDebugSetting and Tavisk to be off.
  SystemIni s;
  s.FWAuthentication = 1;
  s.ShowScanBadCount = 1;
  s.EnCheckProgTime = 1;
  s.ShowSmartTemperature = 1;
  s.ShowModifyISPCID = 1;
  s.ShowEnableAPSTA = 1;
  return s;
}

// Tells two failures apart. A path that does not exist returns false silently, while a path that
// exists but is a folder returns false and shows one ERROR message with the path in it. Both leave
// the record as it was.
TEST_F(ConfigFileTest, MissingFileOrAFolderLoadsNothing) {
  ConfigRecord r;
  r.FlashPartNum = "FROM-BEFORE";
  EXPECT_FALSE(LoadConfigFile(File("Missing.ini"), r, LineSettings()));
  EXPECT_TRUE(Messages().empty()) << "a missing file is no error here";

  std::filesystem::create_directory(File("Folder.ini"));
  EXPECT_FALSE(LoadConfigFile(File("Folder.ini"), r, LineSettings()));
  EXPECT_EQ(r.FlashPartNum, "FROM-BEFORE");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");
  EXPECT_NE(Messages()[0].text.find(File("Folder.ini").string()), std::string::npos) << Messages()[0].text;
}

TEST_F(ConfigFileTest, UnreadableFileLoadsNothingAndChangesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  CopyFixture("Production.ini", File("Production.ini"));
  // Replaces the whole permission set, so the owner loses the read right and the file exists but
  // cannot be opened for reading.
  std::filesystem::permissions(File("Production.ini"), std::filesystem::perms::owner_write);
  ConfigRecord r;
  r.FlashPartNum = "FROM-BEFORE";
  EXPECT_FALSE(LoadConfigFile(File("Production.ini"), r, LineSettings()));
  // Comparing the whole record with a fresh one, not just FlashPartNum, shows that no defaults
  // were stored before the read failed.
  ConfigRecord expected;
  expected.FlashPartNum = "FROM-BEFORE";
  EXPECT_EQ(r, expected);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].text.find(File("Production.ini").string()), std::string::npos) << Messages()[0].text;
}

// Runs a full file through one load, so plain values, forced values, kept values and computed
// fields are checked side by side. SerialLength and TargetSectors are computed: SNLEN 8 gives a
// serial length of 10 + 8 = 18, and 480 GB gives 97,696,368 + 1,953,504 * (480 - 50) = 937,703,088
// sectors.
TEST_F(ConfigFileTest, LoadsAProductionFile) {
  CopyFixture("Production.ini", File("Production.ini"));
  ConfigRecord r;
  ASSERT_TRUE(LoadConfigFile(File("Production.ini"), r, LineSettings()));

  EXPECT_EQ(r.FlashPartNum, "B27B-512G-TLC");
  EXPECT_EQ(r.FailTimeOut, "600");
  EXPECT_EQ(r.PretestOption, 2);
  EXPECT_EQ(r.CHSelect, (std::array<std::int32_t, 4>{1, 1, 0, 0}));
  EXPECT_EQ(r.ControllerODTCH, (std::array<std::int32_t, 4>{0, 0, 4, 4}));
  EXPECT_EQ(r.ScanBadCount, 2);
  EXPECT_EQ(r.MinProgSpeed, "80");
  EXPECT_EQ(r.Enable4KChunk, 0u) << "forced while its switch is off";
  EXPECT_EQ(r.ModelName, "VORLANE NV512 M.2 2280");
  EXPECT_EQ(r.SNLEN, 8);
  EXPECT_EQ(r.SerialLength, 18);
  EXPECT_EQ(r.TargetSectors, 937'703'088u) << "IDEMA, third short-list size (480GB)";
  EXPECT_EQ(r.FormatFS, 1);
  EXPECT_EQ(r.TestBlockCnt, "") << "kept while ShowRDTDebugSetting is off";
  EXPECT_EQ(r.NPSS, 0);
  EXPECT_EQ(r.SmartTemperatureOption, 1);
  EXPECT_EQ(r.SmartTemperatureValue, "60");
  // WatchDog and AsicShutdown belong to the Tavisk switch. With it off the load forces 0 and 70,
  // whatever the file says.
  EXPECT_EQ(r.WatchDog, 0u);
  EXPECT_EQ(r.AsicShutdown, 70);
  EXPECT_EQ(r.VDT27Level, 12);
  EXPECT_EQ(r.VDT12Enable, 0u);
  EXPECT_EQ(r.EnableFWAuth, 1u);
  // The offset keys count from 1 and the array from 0, so element 0 comes from
  // FWAuthenticationOffset1 and element 31 from FWAuthenticationOffset32.
  EXPECT_EQ(r.FWAuthenticationOffset[0], 0x0A);
  EXPECT_EQ(r.FWAuthenticationOffset[31], 0xF0);
  EXPECT_EQ(r.Pattern, 7);
  EXPECT_EQ(r.RangeType, 0u);
  EXPECT_EQ(r.Percentage, 25);
  EXPECT_TRUE(Messages().empty());
}

// Saves twice into the file that was loaded. The first save must leave it identical, which covers
// line order, line ends and everything the record does not model; the second may touch just the
// two lines whose fields were changed.
TEST_F(ConfigFileTest, SaveChangesOnlyTheLinesOfChangedFields) {
  CopyFixture("Production.ini", File("Production.ini"));
  const auto before = FileLines(File("Production.ini"));
  ConfigRecord r;
  ASSERT_TRUE(LoadConfigFile(File("Production.ini"), r, LineSettings()));

  SaveConfigFile(File("Production.ini"), r, LineSettings());
  EXPECT_EQ(FileLines(File("Production.ini")), before) << "a save of what was loaded changes no byte";

  r.SERIALBEGIN = "VL2405000000000124";
  r.Pattern = 3;
  SaveConfigFile(File("Production.ini"), r, LineSettings());
  const auto after = FileLines(File("Production.ini"));
  // Has to be an ASSERT: the loop below indexes after with positions taken from before.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    // The equals sign is part of the prefix, so a longer key that merely starts with the same
    // letters falls through to the unchanged check.
    if (before[i].starts_with("SERIALBEGIN=")) {
      EXPECT_EQ(after[i], "SERIALBEGIN=VL2405000000000124\r\n");
    } else if (before[i].starts_with("Pattern=")) {
      EXPECT_EQ(after[i], "Pattern=3\r\n");
    } else {
      EXPECT_EQ(after[i], before[i]) << "line " << i + 1;
    }
  }
}

TEST_F(ConfigFileTest, NewFileHoldsTheKeysInWriteOrder) {
  // Vendor ids missing from the file default to the maker's id, which is held outside the record.
  // A fixed value makes the saved file comparable with the fixture.
  SetMakerPciVendorId("ABCD");
  CopyFixture("OnlyFlashPart.ini", File("OnlyFlashPart.ini"));
  SystemIni everything = LineSettings();
  // Walks over pointers to members to turn on the switches that LineSettings leaves off, so the
  // keys they hide are written too. Tavisk is not among them, so keys that need it, such as
  // WatchDog, stay out of the new file.
  for (std::uint32_t SystemIni::*on :
       {&SystemIni::Show4KChunk, &SystemIni::ShowWholeCardSLC, &SystemIni::ShowDisableODT,
        &SystemIni::ShowCheckPCIeLane, &SystemIni::ShowKXBIST, &SystemIni::ShowRDTDebugSetting,
        &SystemIni::ShowRDTDisableThermalThrottle, &SystemIni::ShowPreCR, &SystemIni::EnModifyNPSS,
        &SystemIni::ShowDisableHMB, &SystemIni::ShowMultiNameSpace, &SystemIni::ShowModifyVDT,
        &SystemIni::ShowSecurity, &SystemIni::ShowSupportRPMB})
    everything.*on = 1;

  ConfigRecord r;
  ASSERT_TRUE(LoadConfigFile(File("OnlyFlashPart.ini"), r, everything));
  // New.ini does not exist yet, so its sections and key order come from the save alone and not
  // from lines already in place.
  SaveConfigFile(File("New.ini"), r, everything);
  SetMakerPciVendorId("");
  EXPECT_EQ(FileLines(File("New.ini")), FileLines(test::Fixture("NewFileAllSwitches.ini")));
}

TEST_F(ConfigFileTest, FileWithOnlyTheFlashPartLoadsTheDefaults) {
  CopyFixture("OnlyFlashPart.ini", File("OnlyFlashPart.ini"));
  ConfigRecord r;
  // A value that must not survive: the load recomputes TargetSectors even when the file holds no
  // capacity key.
  r.TargetSectors = 1234;
  ASSERT_TRUE(LoadConfigFile(File("OnlyFlashPart.ini"), r, SystemIni{}));
  EXPECT_EQ(r.FailTimeOut, "0");
  EXPECT_EQ(r.CHSelect, (std::array<std::int32_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(r.SERIALMASK, "AA##################");
  EXPECT_EQ(r.PCIVendorID, MakerPciVendorId());
  EXPECT_EQ(r.NVMeVendorID, MakerPciVendorId());
  EXPECT_EQ(r.MT1, 31);
  EXPECT_EQ(r.ModifyISPCID, 1u);
  EXPECT_EQ(r.EnableAPSTA, 1u);
  EXPECT_EQ(r.VDT23Level, 13);
  EXPECT_EQ(r.FormatFS, 2);
  EXPECT_EQ(r.MB, 50);
  EXPECT_EQ(r.SerialLength, 10);
  EXPECT_EQ(r.TargetSectors, 0u) << "capacity method Default";

  // Defaults depend on the switches as well. Loading the same file into the same record moves MT1
  // from 31 to 33 and turns WatchDog on, which also shows that a missing key takes its default and
  // not the value left by the previous load.
  SystemIni tavisk;
  tavisk.Tavisk = 1;
  ASSERT_TRUE(LoadConfigFile(File("OnlyFlashPart.ini"), r, tavisk));
  EXPECT_EQ(r.MT1, 33);
  EXPECT_EQ(r.MT2, 38);
  EXPECT_EQ(r.MT3, 55);
  EXPECT_EQ(r.WatchDog, 1u);
}

TEST_F(ConfigFileTest, MissingFileChangesNothing) {
  ConfigRecord r;
  r.FlashPartNum = "kept";
  EXPECT_FALSE(LoadConfigFile(File("Gone.ini"), r, SystemIni{}));
  EXPECT_EQ(r.FlashPartNum, "kept");
}

// A value form: the key's text in the file, how the field reads it, and what a save of
// the loaded record writes back.
struct ValueFormCase {
  const char* name;
  const char* line;  // the [TESTPROCEDURE] line of the file
  // Returns the field as text, so string and integer fields can share one table and one
  // comparison.
  std::function<std::string(const ConfigRecord&)> field;
  std::string loaded;
  const char* key;
  std::string written;
};

// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const ValueFormCase& c, std::ostream* os) { *os << c.name; }

// Adds only the parameter interface. TestWithParam would bring in a second Test base class next to
// the one from ConfigFileTest.
class ValueFormTest : public ConfigFileTest, public ::testing::WithParamInterface<ValueFormCase> {};

// Saves over the file it loaded, so the last check sees the normalized text that replaces the
// original one, for example 31 where the file said 0x1F.
TEST_P(ValueFormTest, ReadsAndWritesBack) {
  const ValueFormCase& c = GetParam();
  WriteFileBytes(File("Form.ini"), std::string("[TESTPROCEDURE]\r\n") + c.line + "\r\n");
  ConfigRecord r;
  ASSERT_TRUE(LoadConfigFile(File("Form.ini"), r, SystemIni{}));
  EXPECT_EQ(c.field(r), c.loaded);
  SaveConfigFile(File("Form.ini"), r, SystemIni{});
  // The question mark is the fallback for a missing key, which keeps a key that was lost apart
  // from one that was written empty.
  EXPECT_EQ(platform::IniFile(File("Form.ini")).ReadString("TESTPROCEDURE", c.key, "?"), c.written);
}

std::string Str(std::int64_t v) { return std::to_string(v); }

// Integers accept decimal and 0x forms and are saved as decimal; 0xFFFFFFFF wraps to -1 in 32
// bits. Flags turn every nonzero value shown here into 1. FormatFS keeps the low 8 bits as a
// signed byte: 258 - 256 = 2, 255 - 256 = -1, -130 + 256 = 126. SERIALBEGIN is cut to 31
// characters, ModelName to 40. CHSelect keys count from 0, unlike the authentication offsets:
// CHSelect1=0 clears element 1 while element 0 takes its default 1, so the field reads 1 * 10 + 0
// = 10.
INSTANTIATE_TEST_SUITE_P(
    Forms, ValueFormTest,
    ::testing::Values(
        ValueFormCase{"EmptyTextStaysEmpty", "FailTimeOut=", [](auto& r) { return r.FailTimeOut; }, "",
                      "FailTimeOut", ""},
        ValueFormCase{"EmptyIntegerGivesDefault", "PretestOption=", [](auto& r) { return Str(r.PretestOption); },
                      "0", "PretestOption", "0"},
        ValueFormCase{"HexInteger", "PretestOption=0x1F", [](auto& r) { return Str(r.PretestOption); }, "31",
                      "PretestOption", "31"},
        ValueFormCase{"NonNumericGivesDefault", "PCIeSpeedIndex=fast", [](auto& r) { return Str(r.PCIeSpeedIndex); },
                      "2", "PCIeSpeedIndex", "2"},
        ValueFormCase{"NegativeInteger", "DiskSizeIndex=-1", [](auto& r) { return Str(r.DiskSizeIndex); }, "-1",
                      "DiskSizeIndex", "-1"},
        ValueFormCase{"HexAllOnesIsMinusOne", "SNRULE=0xFFFFFFFF", [](auto& r) { return Str(r.SNRULE); }, "-1",
                      "SNRULE", "-1"},
        ValueFormCase{"FlagTwoIsOne", "DoQC=2", [](auto& r) { return Str(r.DoQC); }, "1", "DoQC", "1"},
        ValueFormCase{"FlagHex", "DoPretest=0x10", [](auto& r) { return Str(r.DoPretest); }, "1", "DoPretest", "1"},
        ValueFormCase{"SignedByteLowBits", "FormatFS=258", [](auto& r) { return Str(r.FormatFS); }, "2",
                      "FormatFS", "2"},
        ValueFormCase{"SignedByteNegative", "FormatFS=255", [](auto& r) { return Str(r.FormatFS); }, "-1",
                      "FormatFS", "-1"},
        ValueFormCase{"SignedByteFromNegative", "FormatFS=-130", [](auto& r) { return Str(r.FormatFS); }, "126",
                      "FormatFS", "126"},
        ValueFormCase{"SerialLengthFollowsSNLEN", "SNLEN=6", [](auto& r) { return Str(r.SerialLength); }, "16",
                      "SNLEN", "6"},
        ValueFormCase{"TextCutToItsWidth", "SERIALBEGIN=AB345678901234567890123456789012345",
                      [](auto& r) { return r.SERIALBEGIN; }, "AB34567890123456789012345678901", "SERIALBEGIN",
                      "AB34567890123456789012345678901"},
        ValueFormCase{"ModelNameFillsAllForty", "ModelName=M123456789012345678901234567890123456789XYZ",
                      [](auto& r) { return r.ModelName; }, "M123456789012345678901234567890123456789", "ModelName",
                      "M123456789012345678901234567890123456789"},
        ValueFormCase{"ArrayElementDefault", "CHSelect1=0", [](auto& r) { return Str(r.CHSelect[0] * 10 + r.CHSelect[1]); },
                      "10", "CHSelect1", "0"}),
    [](const auto& test) { return std::string(test.param.name); });

// The record is filled by hand and not by a load, so the cutting seen here is done by the save
// itself: IEEE keeps 6 of its 8 characters, and HexChar ends at its zero byte.
TEST_F(ConfigFileTest, SaveWritesTextsUpToTheirWidthAndZeroByte) {
  ConfigRecord r;
  r.IEEE = "00A0B1FF";
  // The explicit length is needed; without it the string would already end at the zero byte and
  // the save would have nothing to cut.
  r.HexChar = std::string("AB\0CD", 5);
  SaveConfigFile(File("Texts.ini"), r, SystemIni{});
  platform::IniFile ini(File("Texts.ini"));
  EXPECT_EQ(ini.ReadString("TESTPROCEDURE", "IEEE", "?"), "00A0B1");
  EXPECT_EQ(ini.ReadString("TESTPROCEDURE", "HexChar", "?"), "AB");
}

// One row of the switch table: a key, the station switches in force, the value in the
// file and in the record before the load, what the load leaves in the field, and
// whether a save writes the key.
struct SwitchCase {
  const char* name;
  const char* section;
  const char* key;
  // Covers the three field types the table needs. Get and Set visit it, so a field of another type
  // needs a new alternative here and a look at both visitors.
  std::variant<std::uint32_t ConfigRecord::*, std::int32_t ConfigRecord::*, std::string ConfigRecord::*> field;
  std::vector<std::uint32_t SystemIni::*> switchesOn;
  std::string fileValue;
  // Chosen so that the outcomes cannot be confused. A row that expects a read has a different
  // value here than in the file, a row that expects the old value kept does too, and a row that
  // expects a forced value differs from it both here and in the file.
  std::string before;
  std::string loaded;
  // Whether the key exists in a file newly made by the save; its value is not compared.
  bool written;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

std::string Get(const ConfigRecord& r, const SwitchCase& c) {
  return std::visit(
      [&](auto member) -> std::string {
        // The choice has to be made at compile time, because each branch compiles only for its own
        // kind of member: std::to_string takes no std::string.
        if constexpr (std::is_same_v<decltype(member), std::string ConfigRecord::*>) {
          return r.*member;
        } else {
          return std::to_string(r.*member);
        }
      },
      c.field);
}

// Counterpart of Get. For integer fields the text must start with a number, since std::stol throws
// otherwise and the row would fail before its load.
void Set(ConfigRecord& r, const SwitchCase& c, const std::string& value) {
  std::visit(
      [&](auto member) {
        if constexpr (std::is_same_v<decltype(member), std::string ConfigRecord::*>) {
          r.*member = value;
        } else {
          // The type of r.*member is a reference, so the reference is stripped to get the plain
          // integer type for the cast.
          r.*member = static_cast<std::remove_reference_t<decltype(r.*member)>>(std::stol(value));
        }
      },
      c.field);
}

class SwitchTableTest : public ConfigFileTest, public ::testing::WithParamInterface<SwitchCase> {};

// Runs one row: only the listed switches are on, the file holds just the one key, and the field is
// preset so that a kept value can be recognized after the load.
TEST_P(SwitchTableTest, LoadAndSaveFollowTheSwitch) {
  const SwitchCase& c = GetParam();
  SystemIni settings;
  for (auto on : c.switchesOn) settings.*on = 1;
  WriteFileBytes(File("In.ini"),
                 std::string("[") + c.section + "]\r\n" + c.key + "=" + c.fileValue + "\r\n");
  ConfigRecord r;
  Set(r, c, c.before);

  ASSERT_TRUE(LoadConfigFile(File("In.ini"), r, settings));
  EXPECT_EQ(Get(r, c), c.loaded);

  // Goes to a new file on purpose. In.ini already holds the key and a save leaves existing lines
  // in place, so looking there would find the key even when the save did not write it.
  SaveConfigFile(File("Out.ini"), r, settings);
  EXPECT_EQ(platform::IniFile(File("Out.ini")).ValueExists(c.section, c.key), c.written);
}

using S = SystemIni;
using R = ConfigRecord;

// Production mode is the exception in the first group: it forces PretestOption and CheckRDTResult
// to 0, yet the save still writes them. A forced value is not always 0, as ModifyISPCID and
// EnableAPSTA become 1 and AsicShutdown 70. Switches can also combine: ShowRWODTAlwaysOn alone is
// enough to show DisableODT, while Marbel on top of Tavisk hides DownloadKXMPISP again. The
// SmartTemperature fields are read without Tavisk but kept with it, even when ShowSmartTemperature
// is on.
INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTableTest,
    ::testing::Values(
        // Forced to a value while the switch hides them, and not written.
        SwitchCase{"PretestOptionRead", "TESTPROCEDURE", "PretestOption", &R::PretestOption, {}, "3", "1", "3", true},
        SwitchCase{"PretestOptionProductionMode", "TESTPROCEDURE", "PretestOption", &R::PretestOption,
                   {&S::EnProductionMode}, "3", "1", "0", true},
        SwitchCase{"CheckRDTResultProductionMode", "TESTPROCEDURE", "CheckRDTResult", &R::CheckRDTResult,
                   {&S::EnProductionMode}, "1", "1", "0", true},
        SwitchCase{"Enable4KChunkHidden", "TESTPROCEDURE", "Enable4KChunk", &R::Enable4KChunk, {}, "1", "1", "0", false},
        SwitchCase{"Enable4KChunkShown", "TESTPROCEDURE", "Enable4KChunk", &R::Enable4KChunk, {&S::Show4KChunk}, "1",
                   "0", "1", true},
        SwitchCase{"WholeCardSLCHidden", "TESTPROCEDURE", "EnableWholeCardSLC", &R::EnableWholeCardSLC, {}, "1", "1",
                   "0", false},
        SwitchCase{"DisableODTByEitherSwitch", "TESTPROCEDURE", "DisableODT", &R::DisableODT,
                   {&S::ShowRWODTAlwaysOn}, "1", "0", "1", true},
        SwitchCase{"DisableODTHidden", "TESTPROCEDURE", "DisableODT", &R::DisableODT, {}, "1", "1", "0", false},
        SwitchCase{"CheckPCIeLaneHidden", "TESTPROCEDURE", "CheckPCIeLane", &R::CheckPCIeLane, {}, "1", "1", "0",
                   false},
        SwitchCase{"KXMPISPTavisk", "TESTPROCEDURE", "DownloadKXMPISP", &R::DownloadKXMPISP, {&S::Tavisk}, "1", "0",
                   "1", true},
        SwitchCase{"KXMPISPMarbel", "TESTPROCEDURE", "DownloadKXMPISP", &R::DownloadKXMPISP,
                   {&S::Tavisk, &S::Marbel}, "1", "1", "0", false},
        SwitchCase{"EnPreCRHidden", "CID", "EnPreCR", &R::EnPreCR, {}, "1", "1", "0", false},
        SwitchCase{"NPSSHidden", "CID", "NPSS", &R::NPSS, {}, "3", "2", "0", false},
        SwitchCase{"NPSSShown", "CID", "NPSS", &R::NPSS, {&S::EnModifyNPSS}, "3", "0", "3", true},
        SwitchCase{"ModifyISPCIDHiddenIsOne", "CID", "ModifyISPCID", &R::ModifyISPCID, {}, "0", "0", "1", false},
        SwitchCase{"DisableHMBHidden", "CID", "DisableHMB", &R::DisableHMB, {}, "1", "1", "0", false},
        SwitchCase{"MultiNameSpaceHidden", "CID", "MultiNameSpace", &R::MultiNameSpace, {}, "1", "1", "0", false},
        SwitchCase{"ModifyVDTHidden", "CID", "ModifyVDT", &R::ModifyVDT, {}, "1", "1", "0", false},
        SwitchCase{"WatchDogWithoutTavisk", "CID", "WatchDog", &R::WatchDog, {}, "1", "1", "0", false},
        SwitchCase{"ReadScrubTavisk", "CID", "ReadScrub", &R::ReadScrub, {&S::Tavisk}, "0", "1", "0", true},
        SwitchCase{"AsicShutdownWithoutTavisk", "CID", "AsicShutdown", &R::AsicShutdown, {}, "80", "5", "70", false},
        SwitchCase{"AsicShutdownTavisk", "CID", "AsicShutdown", &R::AsicShutdown, {&S::Tavisk}, "80", "5", "80", true},
        SwitchCase{"SecurityHidden", "CID", "Security", &R::Security, {}, "2", "2", "0", false},
        SwitchCase{"SupportRPMBHidden", "CID", "SupportRPMB", &R::SupportRPMB, {}, "1", "1", "0", false},
        SwitchCase{"EnableAPSTAHiddenIsOne", "CID", "EnableAPSTA", &R::EnableAPSTA, {}, "0", "0", "1", false},
        SwitchCase{"EnableAPSTAShown", "CID", "EnableAPSTA", &R::EnableAPSTA, {&S::ShowEnableAPSTA}, "0", "1", "0",
                   true},
        // Kept: the field keeps what it held before the load.
        SwitchCase{"EnableKXBISTKept", "RDT", "EnableKXBIST", &R::EnableKXBIST, {}, "0", "1", "1", false},
        SwitchCase{"EnableKXBISTShown", "RDT", "EnableKXBIST", &R::EnableKXBIST, {&S::ShowKXBIST}, "0", "1", "0",
                   true},
        SwitchCase{"TestBlockCntKept", "RDT", "TestBlockCnt", &R::TestBlockCnt, {}, "5", "77", "77", false},
        SwitchCase{"TestBlockCntShown", "RDT", "TestBlockCnt", &R::TestBlockCnt, {&S::ShowRDTDebugSetting}, "5", "77",
                   "5", true},
        SwitchCase{"ThermalThrottleKept", "RDT", "DisableThermalThrottle", &R::DisableThermalThrottle, {}, "1", "0",
                   "0", false},
        SwitchCase{"SmartOptionKeptWithTavisk", "CID", "SmartTemperatureOption", &R::SmartTemperatureOption,
                   {&S::Tavisk, &S::ShowSmartTemperature}, "1", "2", "2", false},
        SwitchCase{"SmartValueKeptWithTavisk", "CID", "SmartTemperatureValue", &R::SmartTemperatureValue,
                   {&S::Tavisk}, "60", "70", "70", false},
        SwitchCase{"EnableFWAuthKept", "FWAuth", "EnableFWAuth", &R::EnableFWAuth, {}, "0", "1", "1", false},
        SwitchCase{"EnableFWAuthShown", "FWAuth", "EnableFWAuth", &R::EnableFWAuth, {&S::FWAuthentication}, "0", "1",
                   "0", true},
        // Read always, written only with the switch.
        SwitchCase{"SmartOptionReadNotWritten", "CID", "SmartTemperatureOption", &R::SmartTemperatureOption, {}, "1",
                   "0", "1", false},
        SwitchCase{"SmartOptionWritten", "CID", "SmartTemperatureOption", &R::SmartTemperatureOption,
                   {&S::ShowSmartTemperature}, "1", "0", "1", true},
        SwitchCase{"ScanBadCountReadNotWritten", "TESTPROCEDURE", "ScanBadCount", &R::ScanBadCount, {}, "3", "0", "3",
                   false},
        SwitchCase{"ScanBadCountWritten", "TESTPROCEDURE", "ScanBadCount", &R::ScanBadCount, {&S::ShowScanBadCount},
                   "3", "0", "3", true},
        SwitchCase{"TestWritePerformanceReadNotWritten", "TESTPROCEDURE", "TestWritePerformance",
                   &R::TestWritePerformance, {}, "1", "0", "1", false},
        SwitchCase{"MinProgSpeedWritten", "TESTPROCEDURE", "MinProgSpeed", &R::MinProgSpeed, {&S::EnCheckProgTime},
                   "120", "50", "120", true},
        // Read, never written by the save: their own dialog writes them.
        SwitchCase{"VDTLevelNeverWritten", "CID", "VDT12Level", &R::VDT12Level, {&S::ShowModifyVDT}, "7", "0", "7",
                   false},
        SwitchCase{"VDTEnableNeverWritten", "CID", "VDT27_23Enable", &R::VDT27_23Enable, {}, "0", "1", "0", false}),
    [](const auto& test) { return std::string(test.param.name); });

// Follows the offsets from file text to byte. The digits are hexadecimal, only the low 8 bits are
// stored, so 1FF becomes FF, and up to eight significant digits are accepted, so the eleven
// characters of 000000000E7 still count as two.
TEST_F(ConfigFileTest, AuthenticationOffsetsAreHexadecimalWithoutPrefix) {
  SystemIni settings;
  settings.FWAuthentication = 1;
  WriteFileBytes(File("Auth.ini"),
                 "[FWAuth]\r\nFWAuthenticationOffset1=0a\r\nFWAuthenticationOffset3=1FF\r\n"
                 "FWAuthenticationOffset32=000000000E7\r\n");
  ConfigRecord r;
  // A filler that is neither 0 nor a value from the file, so an element set to 0 can be told from
  // one that was not touched.
  r.FWAuthenticationOffset.fill(0x55);
  ASSERT_TRUE(LoadConfigFile(File("Auth.ini"), r, settings));
  EXPECT_EQ(r.FWAuthenticationOffset[0], 0x0A);
  EXPECT_EQ(r.FWAuthenticationOffset[1], 0x00) << "a missing key stores 0";
  EXPECT_EQ(r.FWAuthenticationOffset[2], 0xFF) << "low 8 bits";
  EXPECT_EQ(r.FWAuthenticationOffset[31], 0xE7) << "leading zeros are no significant digits";

  // Without the switch the offsets are not read.
  r.FWAuthenticationOffset.fill(0x55);
  ASSERT_TRUE(LoadConfigFile(File("Auth.ini"), r, SystemIni{}));
  EXPECT_EQ(r.FWAuthenticationOffset[0], 0x55);

  // Refused are empty text, a 0x prefix, a letter beyond F, nine significant digits and a sign.
  // Eight digits are still accepted, and 12345678 is reduced to its low byte 78.
  for (const char* bad : {"", "0x12", "G1", "123456789", "-1"})
    EXPECT_FALSE(ParseAuthenticationOffset(bad).has_value()) << bad;
  EXPECT_EQ(ParseAuthenticationOffset("12345678"), 0x78);
}

// A bad offset stops the load halfway, but the result is still true because the fields before it
// were already replaced. Offsets are stored one by one in key order: the first is taken, 0x22 is
// refused for its prefix, and the valid third is no longer reached.
TEST_F(ConfigFileTest, MalformedOffsetEndsTheLoadAndIsShown) {
  SystemIni settings;
  settings.FWAuthentication = 1;
  WriteFileBytes(File("Bad.ini"),
                 "[TESTPROCEDURE]\r\nFlashPartNum=NEW\r\nSNLEN=2\r\nCapacityMethod=3\r\nManualSize=256\r\n"
                 "[FWAuth]\r\nEnableFWAuth=1\r\nFWAuthenticationOffset1=11\r\nFWAuthenticationOffset2=0x22\r\n"
                 "FWAuthenticationOffset3=33\r\n[CopyCompare]\r\nMB=900\r\n");
  ConfigRecord r;
  r.FWAuthenticationOffset.fill(0x55);
  // Differs from the 900 in the file and from the default 50, so an unchanged 7 proves that the
  // section was neither read nor given defaults.
  r.MB = 7;

  EXPECT_TRUE(LoadConfigFile(File("Bad.ini"), r, settings)) << "the record holds this file's values";
  EXPECT_EQ(r.FlashPartNum, "NEW");
  EXPECT_EQ(r.EnableFWAuth, 1u);
  // The computed fields are brought up to date even though the load ends early: 10 + 2 = 12 here,
  // and for 256 GB below 97,696,368 + 1,953,504 * (256 - 50) = 500,118,192 sectors.
  EXPECT_EQ(r.SerialLength, 12);
  EXPECT_EQ(r.TargetSectors, 500'118'192u);
  EXPECT_EQ(r.FWAuthenticationOffset[0], 0x11);
  EXPECT_EQ(r.FWAuthenticationOffset[1], 0x55) << "the load ends at the bad key";
  EXPECT_EQ(r.FWAuthenticationOffset[2], 0x55);
  EXPECT_EQ(r.MB, 7) << "[CopyCompare] is not read";
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");
  EXPECT_NE(Messages()[0].text.find("FWAuthenticationOffset2"), std::string::npos);
}

TEST_F(ConfigFileTest, SaveKeepsTheKeysOnlyTheirDialogsWrite) {
  SystemIni settings;
  settings.FWAuthentication = 1;
  WriteFileBytes(File("Dialogs.ini"),
                 "[CID]\r\nVDT12Level=9\r\nVDT27_23Enable=0\r\n[FWAuth]\r\nFWAuthenticationOffset5=C4\r\n");
  ConfigRecord r;
  ASSERT_TRUE(LoadConfigFile(File("Dialogs.ini"), r, settings));
  // Changed after the load, so a save that did write these keys would show up as 1 and 01 in place
  // of 9 and C4.
  r.VDT12Level = 1;
  r.FWAuthenticationOffset[4] = 0x01;
  SaveConfigFile(File("Dialogs.ini"), r, settings);
  platform::IniFile ini(File("Dialogs.ini"));
  EXPECT_EQ(ini.ReadString("CID", "VDT12Level", "?"), "9");
  EXPECT_EQ(ini.ReadString("CID", "VDT27_23Enable", "?"), "0");
  EXPECT_EQ(ini.ReadString("FWAuth", "FWAuthenticationOffset5", "?"), "C4");
  // The load stored 0 for the offsets missing from the file; the save must not add keys for them
  // either.
  EXPECT_FALSE(ini.ValueExists("FWAuth", "FWAuthenticationOffset1"));
}

// Compares the two ways to save. SaveConfigFile reports a refused write by throwing, SaveConfig by
// returning false and showing an ERROR message. The single message counted below belongs to
// SaveConfig, so the throwing call shows none itself.
TEST_F(ConfigFileTest, RefusedWriteIsShownBySaveConfig) {
  WriteFileBytes(File("ReadOnly.ini"), "[TESTPROCEDURE]\r\nFlashPartNum=OLD\r\n");
  std::filesystem::permissions(File("ReadOnly.ini"), std::filesystem::perms::owner_read);
  ConfigRecord r;
  r.FlashPartNum = "NEW";
  EXPECT_THROW(SaveConfigFile(File("ReadOnly.ini"), r, SystemIni{}), platform::IniFileError);
  EXPECT_FALSE(SaveConfig(File("ReadOnly.ini"), r, SystemIni{}));
  // Checked after both attempts: a refused save leaves the old content whole, neither emptied nor
  // partly written.
  EXPECT_EQ(ReadFileBytes(File("ReadOnly.ini")), "[TESTPROCEDURE]\r\nFlashPartNum=OLD\r\n");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].caption, "ERROR");
  EXPECT_TRUE(SaveConfig(File("Writable.ini"), r, SystemIni{}));
}

}  // namespace
}  // namespace vorlane::config
