/*
 * Loads and saves the production configuration by walking one table of key rows, so reading and
 * writing share the same names, order, widths and station switches. BuildKeys makes the rows once.
 * LoadConfigFile tests a row's read switch and then calls either ReadKey or StoreNotRead on a
 * working copy, which replaces the caller's record only after the walk ends without an
 * IniFileError. SaveConfigFile walks the same rows, skips those that are unsaved or switched off,
 * and hands the rest to WriteKey. The shared state is the key table, the process-wide record and
 * the maker's vendor id, which ReadKey uses as the default of two rows.
 */
#include "config/ConfigRecord.h"

#include <string>

#include "config/LightSwitch.h"
#include "config/OptionLists.h"
#include "platform/Messages.h"
#include "platform/IniFile.h"
#include "platform/Overloaded.h"
#include "platform/Text.h"

namespace vorlane::config {
namespace {

using R = ConfigRecord;
using S = SystemIni;

// The rows keep these pointers instead of copying the text, so a section or key name must live as
// long as the table. String literals do.
constexpr const char* kTest = "TESTPROCEDURE";
constexpr const char* kRdt = "RDT";
constexpr const char* kCid = "CID";
constexpr const char* kAuth = "FWAuth";
constexpr const char* kCopy = "CopyCompare";
// Base name only: ElementKey appends 1 to 32 to it.
constexpr const char* kOffsetKey = "FWAuthenticationOffset";
// Passed as notRead, this makes StoreNotRead return early, so the field keeps its value. A number
// there, such as 0, overwrites the field instead.
constexpr std::optional<std::int32_t> kKept = std::nullopt;

// Four characters, which is also the width of the two rows that use it as their default. FieldText
// cuts a longer id down to that width.
constexpr const char* kBuiltInMakerPciVendorId = "1D5A";

// Handing out a reference lets SetMakerPciVendorId assign to the same string that MakerPciVendorId
// copies from. The static is built on first use, so it does not depend on the start-up order of
// other globals.
std::string& MakerPciVendorIdSetting() {
  static std::string id = kBuiltInMakerPciVendorId;
  return id;
}

using platform::Overloaded;

// Row builders.
ConfigKey Text(const char* section, const char* key, std::string R::*field, std::size_t width, const char* def) {
  ConfigKey k{section, key, field};
  k.width = width;
  // A null default is kept as null and resolved in ReadKey at load time. The table is built only
  // once, so storing the id here would freeze it and a later SetMakerPciVendorId would have no
  // effect.
  k.textDefault = def;
  return k;
}
// A template because FormatFS, a signed byte, needs the same defaults as the flags and integers.
// The type of the field pointer selects the variant alternative, and with it the branch taken in
// ReadKey and WriteKey.
template <class Field>
ConfigKey Number(const char* section, const char* key, Field field, std::int32_t def) {
  ConfigKey k{section, key, field};
  k.numberDefault = def;
  // Both defaults start out equal, so Tavisk makes no difference to a row unless taviskDefault is
  // changed afterwards, as BuildKeys does for MT1 to MT3.
  k.taviskDefault = def;
  return k;
}
// The unsigned parameter type is what marks a row as a flag: ReadKey then stores 0 or 1 and
// WriteKey uses WriteBool. The same key built with Int would keep a value such as 5 unchanged.
ConfigKey Flag(const char* section, const char* key, std::uint32_t R::*field, std::int32_t def) {
  return Number(section, key, field, def);
}
ConfigKey Int(const char* section, const char* key, std::int32_t R::*field, std::int32_t def) {
  return Number(section, key, field, def);
}
ConfigKey Int4(const char* section, const char* key, std::array<std::int32_t, 4> R::*field, std::int32_t def) {
  return Number(section, key, field, def);
}
// Read only while `read` holds (else notRead is stored, or the field kept), written only
// while `write` holds.
ConfigKey Switched(ConfigKey k, SwitchTest read, std::optional<std::int32_t> notRead, SwitchTest write) {
  k.readWhen = read;
  k.notReadValue = notRead;
  k.writeWhen = write;
  return k;
}
// Read and written only while `on` holds.
ConfigKey OnlyWhile(ConfigKey k, SwitchTest on, std::optional<std::int32_t> notRead) {
  // One test guards both directions, so a value forced by a switched-off station never reaches the
  // file. With Tavisk off, WatchDog becomes 0 in the record, but its key is not written and the
  // file keeps its own setting.
  return Switched(std::move(k), on, notRead, on);
}
ConfigKey WrittenWhen(ConfigKey k, SwitchTest write) {
  k.writeWhen = write;
  return k;
}
ConfigKey NotSaved(ConfigKey k) {
  // The row is still read; SaveConfigFile skips it before it looks at writeWhen.
  k.saved = false;
  return k;
}

// The station switches of the table: one flag that is on, or a condition on several.
template <std::uint32_t SystemIni::*field>
bool On(const SystemIni& s) {
  // The field is a template argument so that On<&S::Tavisk> is a plain function and fits the
  // SwitchTest pointer. A lambda capturing the field would not convert to it.
  return s.*field != 0;
}
// The two rows read under this test have no write switch. In production mode a load therefore sets
// them to 0, and a save writes whatever the record then holds.
bool NotProductionMode(const SystemIni& s) { return s.EnProductionMode == 0; }
bool ShowODT(const SystemIni& s) { return s.ShowDisableODT != 0 || s.ShowRWODTAlwaysOn != 0; }
bool TaviskNotMarbel(const SystemIni& s) { return s.Tavisk != 0 && s.Marbel == 0; }
bool NotTavisk(const SystemIni& s) { return s.Tavisk == 0; }
// Narrower than NotTavisk, the read test of the same two rows. With Tavisk off and
// ShowSmartTemperature off, the values are read from the file but not written back.
bool ShowSmartTemperatureNotTavisk(const SystemIni& s) { return s.ShowSmartTemperature != 0 && s.Tavisk == 0; }
bool Never(const SystemIni&) { return false; }

// Row order matters beyond the layout of the file. The offsets row is the only one that can end a
// load, so rows after it may go unread. The [TESTPROCEDURE] rows must stay ahead of it, because
// LoadConfigFile derives SerialLength from SNLEN even after such a stop.
std::vector<ConfigKey> BuildKeys() {
  ConfigKey mt1 = Int(kCid, "MT1", &R::MT1, 31);
  // Must follow the call to Int, which sets both defaults to the same number. A missing MT1 key
  // thus gives 31, or 33 while Tavisk is on.
  mt1.taviskDefault = 33;
  ConfigKey mt2 = Int(kCid, "MT2", &R::MT2, 35);
  mt2.taviskDefault = 38;
  ConfigKey mt3 = Int(kCid, "MT3", &R::MT3, 40);
  mt3.taviskDefault = 55;
  // Built without a helper because it needs neither a width nor a default: ReadKey supplies the
  // text "0" for a missing offset key.
  ConfigKey offsets{kAuth, kOffsetKey, &R::FWAuthenticationOffset};

  // Switches are stored as function pointers and are not evaluated here, so the table holds for
  // whatever settings a later load or save passes in. Rows whose field is a text use kKept when
  // switched, since StoreNotRead can force only flags and integers.
  return {
      Text(kTest, "FlashPartNum", &R::FlashPartNum, 71, ""),
      Text(kTest, "FailTimeOut", &R::FailTimeOut, 7, "0"),
      Flag(kTest, "DoPretest", &R::DoPretest, 0),
      Switched(Int(kTest, "PretestOption", &R::PretestOption, 0), NotProductionMode, 0, nullptr),
      Flag(kTest, "DisableTranAdj", &R::DisableTranAdj, 0),
      Int(kTest, "FormFactor", &R::FormFactor, 0),
      Int(kTest, "FlashClock", &R::FlashClock, 0),
      Flag(kTest, "EnableChCeMap", &R::EnableChCeMap, 0),
      Int4(kTest, "CHSelect", &R::CHSelect, 1),
      Int4(kTest, "CESelect", &R::CESelect, 0),
      WrittenWhen(Int(kTest, "ScanBadCount", &R::ScanBadCount, 1), On<&S::ShowScanBadCount>),
      Flag(kTest, "ManualDriving", &R::ManualDriving, 0),
      Flag(kTest, "AllCH", &R::AllCH, 0),
      Int(kTest, "FlashDriving", &R::FlashDriving, 0),
      Int4(kTest, "ControlIODrivingCH", &R::ControlIODrivingCH, 0),
      Int4(kTest, "DataDrivingCH", &R::DataDrivingCH, 0),
      Int4(kTest, "ControllerODTCH", &R::ControllerODTCH, 0),
      Int4(kTest, "SchmittWindowCH", &R::SchmittWindowCH, 0),
      WrittenWhen(Flag(kTest, "TestWritePerformance", &R::TestWritePerformance, 0), On<&S::EnCheckProgTime>),
      WrittenWhen(Text(kTest, "MinProgSpeed", &R::MinProgSpeed, 3, "50"), On<&S::EnCheckProgTime>),
      Flag(kTest, "EnableEndToEnd", &R::EnableEndToEnd, 0),
      Flag(kTest, "KeepRDTResult", &R::KeepRDTResult, 0),
      OnlyWhile(Flag(kTest, "Enable4KChunk", &R::Enable4KChunk, 0), On<&S::Show4KChunk>, 0),
      OnlyWhile(Flag(kTest, "EnableWholeCardSLC", &R::EnableWholeCardSLC, 0), On<&S::ShowWholeCardSLC>, 0),
      Flag(kTest, "ProgramISP", &R::ProgramISP, 0),
      Flag(kTest, "DownloadSPI", &R::DownloadSPI, 0),
      Flag(kTest, "ProgramRDT", &R::ProgramRDT, 0),
      Switched(Flag(kTest, "CheckRDTResult", &R::CheckRDTResult, 0), NotProductionMode, 0, nullptr),
      Flag(kTest, "DoQC", &R::DoQC, 0),
      Flag(kTest, "DoCopyCompare", &R::DoCopyCompare, 0),
      OnlyWhile(Flag(kTest, "CheckPCIeLane", &R::CheckPCIeLane, 0), On<&S::ShowCheckPCIeLane>, 0),
      OnlyWhile(Flag(kTest, "DownloadKXMPISP", &R::DownloadKXMPISP, 0), TaviskNotMarbel, 0),
      OnlyWhile(Flag(kTest, "DisableODT", &R::DisableODT, 0), ShowODT, 0),
      Text(kTest, "ModelName", &R::ModelName, 40, ""),
      Text(kTest, "SERIALBEGIN", &R::SERIALBEGIN, 31, "AA000000000000000001"),
      Text(kTest, "SERIALEND", &R::SERIALEND, 31, "AA999999999999999999"),
      Text(kTest, "SERIALMASK", &R::SERIALMASK, 31, "AA##################"),
      Int(kTest, "SNRULE", &R::SNRULE, 0),
      Int(kTest, "SNLEN", &R::SNLEN, 0),
      Flag(kTest, "EnableAutoDateMask", &R::EnableAutoDateMask, 0),
      Text(kTest, "MaskStartPos", &R::MaskStartPos, 2, "1"),
      Text(kTest, "MaskEndPos", &R::MaskEndPos, 2, "20"),
      Text(kTest, "HexChar", &R::HexChar, 3, ""),
      Text(kTest, "FWRevision", &R::FWRevision, 8, ""),
      Int(kTest, "CapacityMethod", &R::CapacityMethod, 0),
      Int(kTest, "DiskSizeIndex", &R::DiskSizeIndex, 0),
      Text(kTest, "ManualSize", &R::ManualSize, 18, ""),
      Flag(kTest, "EnableInternalIntlv", &R::EnableInternalIntlv, 0),
      Int(kTest, "InternalIntlvIndex", &R::InternalIntlvIndex, 0),
      Flag(kTest, "EnableExternalIntlv", &R::EnableExternalIntlv, 0),
      Int(kTest, "ExternalIntlvIndex", &R::ExternalIntlvIndex, 0),
      Int(kTest, "SpareRatioIndex", &R::SpareRatioIndex, 0),
      Int(kTest, "PCIeSpeedIndex", &R::PCIeSpeedIndex, 2),
      Int(kTest, "PCIeLaneIndex", &R::PCIeLaneIndex, 2),
      Text(kTest, "IEEE", &R::IEEE, 6, "000000"),
      Text(kTest, "EUI64", &R::EUI64, 16, "0000000000000001"),
      Flag(kTest, "FormatSet", &R::FormatSet, 0),
      Number(kTest, "FormatFS", &R::FormatFS, 2),

      Int(kRdt, "RefMode", &R::RefMode, 0),
      Int(kRdt, "SLCLoop", &R::SLCLoop, 2),
      Int(kRdt, "TLCLoop", &R::TLCLoop, 2),
      Int(kRdt, "SLCECCBitTH", &R::SLCECCBitTH, 30),
      Int(kRdt, "TLCECCBitTH", &R::TLCECCBitTH, 100),
      Int(kRdt, "ReadWriteSeq", &R::ReadWriteSeq, 0),
      Flag(kRdt, "Erase", &R::Erase, 1),
      Flag(kRdt, "Program", &R::Program, 1),
      Flag(kRdt, "Read", &R::Read, 1),
      Int(kRdt, "TemperatureTH", &R::TemperatureTH, 0),
      Int(kRdt, "TotalFailTH", &R::TotalFailTH, 0),
      Int(kRdt, "EraseFailTH", &R::EraseFailTH, 0),
      Int(kRdt, "ProgramFailTH", &R::ProgramFailTH, 0),
      Int(kRdt, "ReadFailTH", &R::ReadFailTH, 0),
      OnlyWhile(Flag(kRdt, "EnableKXBIST", &R::EnableKXBIST, 0), On<&S::ShowKXBIST>, kKept),
      OnlyWhile(Text(kRdt, "TestBlockCnt", &R::TestBlockCnt, 7, "0"), On<&S::ShowRDTDebugSetting>, kKept),
      OnlyWhile(Flag(kRdt, "DisableThermalThrottle", &R::DisableThermalThrottle, 0),
                On<&S::ShowRDTDisableThermalThrottle>, kKept),

      Flag(kCid, "EnThermalThrottle", &R::EnThermalThrottle, 1),
      Flag(kCid, "EnOutputUART", &R::EnOutputUART, 1),
      Int(kCid, "ASPMSupport", &R::ASPMSupport, 2),
      Flag(kCid, "ASPM_L1_1", &R::ASPM_L1_1, 1),
      Flag(kCid, "ASPM_L1_2", &R::ASPM_L1_2, 1),
      Flag(kCid, "FFUKeepCID", &R::FFUKeepCID, 1),
      Text(kCid, "PCIVendorID", &R::PCIVendorID, 4, nullptr),
      Text(kCid, "PCIDeviceID", &R::PCIDeviceID, 4, "5150"),
      Text(kCid, "PCISubsystemVendorID", &R::PCISubsystemVendorID, 4, "5150"),
      Text(kCid, "PCISubSystemID", &R::PCISubSystemID, 4, "5150"),
      OnlyWhile(Flag(kCid, "EnPreCR", &R::EnPreCR, 0), On<&S::ShowPreCR>, 0),
      Int(kCid, "PS0SysClock", &R::PS0SysClock, 0),
      Int(kCid, "PS0LDPCClock", &R::PS0LDPCClock, 1),
      Int(kCid, "PS0FlashClock", &R::PS0FlashClock, 1),
      mt1,
      mt2,
      mt3,
      OnlyWhile(Int(kCid, "NPSS", &R::NPSS, 0), On<&S::EnModifyNPSS>, 0),
      Text(kCid, "NVMeVendorID", &R::NVMeVendorID, 4, nullptr),
      Text(kCid, "NVMeSSVID", &R::NVMeSSVID, 4, "5150"),
      OnlyWhile(Flag(kCid, "ModifyISPCID", &R::ModifyISPCID, 1), On<&S::ShowModifyISPCID>, 1),
      OnlyWhile(Flag(kCid, "DisableHMB", &R::DisableHMB, 0), On<&S::ShowDisableHMB>, 0),
      OnlyWhile(Flag(kCid, "MultiNameSpace", &R::MultiNameSpace, 0), On<&S::ShowMultiNameSpace>, 0),
      Switched(Int(kCid, "SmartTemperatureOption", &R::SmartTemperatureOption, 0), NotTavisk, kKept,
               ShowSmartTemperatureNotTavisk),
      Switched(Text(kCid, "SmartTemperatureValue", &R::SmartTemperatureValue, 3, "54"), NotTavisk, kKept,
               ShowSmartTemperatureNotTavisk),
      OnlyWhile(Flag(kCid, "ModifyVDT", &R::ModifyVDT, 0), On<&S::ShowModifyVDT>, 0),
      Flag(kCid, "ClockPowerManagement", &R::ClockPowerManagement, 1),
      OnlyWhile(Flag(kCid, "WatchDog", &R::WatchDog, 1), On<&S::Tavisk>, 0),
      OnlyWhile(Flag(kCid, "BackgroundGC", &R::BackgroundGC, 1), On<&S::Tavisk>, 0),
      OnlyWhile(Flag(kCid, "CacheRead", &R::CacheRead, 1), On<&S::Tavisk>, 0),
      OnlyWhile(Flag(kCid, "CacheProgram", &R::CacheProgram, 1), On<&S::Tavisk>, 0),
      OnlyWhile(Flag(kCid, "ReadScrub", &R::ReadScrub, 1), On<&S::Tavisk>, 0),
      OnlyWhile(Int(kCid, "AsicShutdown", &R::AsicShutdown, 70), On<&S::Tavisk>, 70),
      OnlyWhile(Int(kCid, "Security", &R::Security, 0), On<&S::ShowSecurity>, 0),
      OnlyWhile(Flag(kCid, "SupportRPMB", &R::SupportRPMB, 0), On<&S::ShowSupportRPMB>, 0),
      OnlyWhile(Flag(kCid, "EnableAPSTA", &R::EnableAPSTA, 1), On<&S::ShowEnableAPSTA>, 1),
      Int(kCid, "FixModeEraseCntTH", &R::FixModeEraseCntTH, 499),
      NotSaved(Flag(kCid, "VDT27_23Enable", &R::VDT27_23Enable, 1)),
      NotSaved(Int(kCid, "VDT27Level", &R::VDT27Level, 14)),
      NotSaved(Int(kCid, "VDT23Level", &R::VDT23Level, 13)),
      NotSaved(Flag(kCid, "VDT12Enable", &R::VDT12Enable, 1)),
      NotSaved(Int(kCid, "VDT12Level", &R::VDT12Level, 4)),

      OnlyWhile(Flag(kAuth, "EnableFWAuth", &R::EnableFWAuth, 0), On<&S::FWAuthentication>, kKept),
      NotSaved(Switched(offsets, On<&S::FWAuthentication>, kKept, Never)),

      Flag(kCopy, "ClearCopyCompare", &R::ClearCopyCompare, 1),
      Int(kCopy, "Pattern", &R::Pattern, 0),
      Flag(kCopy, "RangeType", &R::RangeType, 1),
      Int(kCopy, "Percentage", &R::Percentage, 1),
      Int(kCopy, "MB", &R::MB, 50),
  };
}

// The caller chooses where counting starts: the four-element arrays use 0 to 3, giving CHSelect0
// to CHSelect3, while the offsets use 1 to 32.
std::string ElementKey(const ConfigKey& k, int index) { return k.key + std::to_string(index); }

// A text field's characters as the fixed-width field held them: up to the first zero
// byte and at most the field's width.
std::string FieldText(const std::string& text, std::size_t width) {
  // Without a zero byte, find returns npos and substr keeps the whole text.
  std::string out = text.substr(0, text.find('\0'));
  // With width 4, "5150AB" becomes "5150"; shorter texts are not padded.
  if (out.size() > width) out.resize(width);
  return out;
}

// Why the load stopped early, when it did.
struct LoadStop {
  // Shown by LoadConfigFile once the record has taken over the values read so far.
  std::string message;
};

// Reads one key (or group of keys) into the record. Returns the reason when the load
// must end at this key.
std::optional<LoadStop> ReadKey(const platform::IniFile& ini, const ConfigKey& k, ConfigRecord& record,
                                const SystemIni& settings) {
  // Used by the numeric branches only; texts and offsets have their own fallbacks.
  const std::int32_t def = settings.Tavisk != 0 ? k.taviskDefault : k.numberDefault;
  std::optional<LoadStop> stop;
  // The visitor needs a branch for each alternative of ConfigKey::Field. A new field type will not
  // compile until it is handled here and in WriteKey.
  std::visit(Overloaded{
                 [&](std::string R::*text) {
                   // The null test comes first because building a std::string from a null pointer
                   // is undefined. The fallback also passes through FieldText, so a default is cut
                   // to the width just like a value from the file.
                   std::string fallback = k.textDefault ? k.textDefault : MakerPciVendorId();
                   record.*text = FieldText(ini.ReadString(k.section, k.key, fallback), k.width);
                 },
                 [&](std::uint32_t R::*flag) { record.*flag = ini.ReadInteger(k.section, k.key, def) != 0 ? 1 : 0; },
                 [&](std::int32_t R::*integer) { record.*integer = ini.ReadInteger(k.section, k.key, def); },
                 [&](std::int8_t R::*byte) {
                   // Keeps the low eight bits and reinterprets them as signed: 258 becomes 2 and
                   // 255 becomes -1. A saved -1 reads back as -1, since its low byte is 255 again.
                   auto low = static_cast<std::uint8_t>(ini.ReadInteger(k.section, k.key, def) & 0xFF);
                   record.*byte = static_cast<std::int8_t>(low);
                 },
                 [&](std::array<std::int32_t, 4> R::*values) {
                   // The elements fall back one by one, so a file with only CHSelect2 still gives
                   // the other three the row's default.
                   for (int i = 0; i < 4; ++i)
                     (record.*values)[static_cast<std::size_t>(i)] = ini.ReadInteger(k.section, ElementKey(k, i), def);
                 },
                 [&](std::array<std::uint8_t, 32> R::*offsets) {
                   for (int n = 1; n <= 32; ++n) {
                     std::string key = ElementKey(k, n);
                     // A missing key yields "0" and so offset 0. A key that is present but empty
                     // yields the empty text, which the parser refuses, and that ends the load.
                     std::string text = ini.ReadString(k.section, key, "0");
                     auto value = ParseAuthenticationOffset(text);
                     if (!value) {
                       stop = LoadStop{platform::Format(
                           "%s: [%s] %s=%s is not a hexadecimal number; the rest of the file was not read.",
                           ini.Path().filename().string().c_str(), k.section, key.c_str(), text.c_str())};
                       // Leaves only this lambda, so the reason travels out through the captured
                       // stop. Offsets before n are already stored; element n-1 and those after it
                       // keep what the record held.
                       return;
                     }
                     (record.*offsets)[static_cast<std::size_t>(n - 1)] = *value;
                   }
                 },
             },
             k.field);
  return stop;
}

void StoreNotRead(const ConfigKey& k, ConfigRecord& record) {
  if (!k.notReadValue) return;  // kept
  const std::int32_t value = *k.notReadValue;
  // get_if gives null unless the row has exactly this field type, so texts, arrays and the byte
  // field pass through both tests unchanged.
  if (auto flag = std::get_if<std::uint32_t R::*>(&k.field)) record.**flag = value != 0 ? 1 : 0;
  if (auto integer = std::get_if<std::int32_t R::*>(&k.field)) record.**integer = value;
}

// Mirrors ReadKey. Texts are cut again here because a field may have been given a longer value
// since the load, and a flag is compared with 0, so any nonzero value is written as true.
void WriteKey(platform::IniFile& ini, const ConfigKey& k, const ConfigRecord& record) {
  std::visit(Overloaded{
                 [&](std::string R::*text) { ini.WriteString(k.section, k.key, FieldText(record.*text, k.width)); },
                 [&](std::uint32_t R::*flag) { ini.WriteBool(k.section, k.key, record.*flag != 0); },
                 [&](std::int32_t R::*integer) { ini.WriteInteger(k.section, k.key, record.*integer); },
                 [&](std::int8_t R::*byte) { ini.WriteInteger(k.section, k.key, record.*byte); },
                 [&](std::array<std::int32_t, 4> R::*values) {
                   for (int i = 0; i < 4; ++i)
                     ini.WriteInteger(k.section, ElementKey(k, i), (record.*values)[static_cast<std::size_t>(i)]);
                 },
                 [&](std::array<std::uint8_t, 32> R::*) {},  // written by its own dialog only
             },
             k.field);
}

}  // namespace

ConfigRecord& ConfigRecordInstance() {
  // Until a load, the fields are zero or empty, not the defaults from the key table.
  static ConfigRecord record;
  return record;
}

std::string MakerPciVendorId() { return MakerPciVendorIdSetting(); }

void SetMakerPciVendorId(std::string id) {
  // Takes effect with the next load, when ReadKey asks for the default; ids already in a record do
  // not change.
  MakerPciVendorIdSetting() = id.empty() ? std::string(kBuiltInMakerPciVendorId) : std::move(id);
}

const std::vector<ConfigKey>& ConfigKeys() {
  // Built on the first call and constant afterwards, so callers may keep the reference.
  static const std::vector<ConfigKey> keys = BuildKeys();
  return keys;
}

std::optional<std::int32_t> ParseWholeNumber(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // An all-blank text is passed on as an empty view, because substr with npos would throw. The
  // sign, digit and range checks are left to LightSwitchDecimalNumber.
  return LightSwitchDecimalNumber(first == std::string_view::npos ? std::string_view() : text.substr(first));
}

// Gathers the digits into 32 bits and returns the lowest byte: "1A3" builds 1, then 1A, then 1A3
// hexadecimal, and gives A3.
std::optional<std::uint8_t> ParseAuthenticationOffset(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  int significant = 0;
  for (char c : text) {
    int digit = platform::HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    // Leading zeros do not count towards the limit, so "000000001F" is accepted and gives 1F. A
    // text of zeros alone never counts a digit and gives 0.
    if (significant == 0 && digit == 0) continue;
    // Eight digits of four bits fill value exactly; a ninth would push the first one out.
    if (++significant > 8) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return static_cast<std::uint8_t>(value & 0xFF);
}

bool LoadConfigFile(const std::filesystem::path& path, ConfigRecord& record, const SystemIni& settings) {
  platform::IniFile ini(path);
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing. This exit shows
  // no message, unlike the failed read below.
  if (!std::filesystem::exists(path, ec)) return false;
  std::optional<LoadStop> stop;
  // The record is filled only from a file that reads whole: an unreadable one is a load
  // that failed, shown, and the record keeps what it held.
  ConfigRecord loaded = record;
  try {
    ini.Hold();  // one read for the whole record
    for (const ConfigKey& k : ConfigKeys()) {
      // A null readWhen means the row has no condition, so it must be tested before the call.
      if (k.readWhen && !k.readWhen(settings)) {
        StoreNotRead(k, loaded);
        continue;
      }
      stop = ReadKey(ini, k, loaded, settings);
      // Leaves the table walk but not the load: the fields read so far are still taken over below.
      if (stop) break;
    }
  } catch (const platform::IniFileError& e) {
    platform::ShowError(e.what());
    // Drops the working copy, so the caller's record is exactly as it was before the call.
    return false;
  }
  // The working copy began as the old record, so kept fields and those without a key, such as
  // ReadRDTResultRun, survive the move. SerialLength must be set afterwards, or the old one would
  // overwrite it. Its sum is unsigned because SNLEN comes from the file: 5 gives 15, and
  // 2147483647 wraps to -2147483639 without signed overflow.
  record = std::move(loaded);
  // Both come from [TESTPROCEDURE], which is read whole before the load can stop.
  record.SerialLength = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.SNLEN) + 10u);
  // Has to run after the move, so that it works on the newly loaded fields.
  ComputeTargetCapacitySectors(record, settings);
  // Comes last, so the record is already complete when the message appears.
  if (stop) platform::ShowError(stop->message);
  return true;
}

void SaveConfigFile(const std::filesystem::path& path, const ConfigRecord& record, const SystemIni& settings) {
  platform::IniFile ini(path);
  // One read and one write for the whole record: a save that fails half-way leaves the
  // file as it was instead of half old, half new.
  ini.Hold();
  for (const ConfigKey& k : ConfigKeys()) {
    // A skipped row leaves its line in the file alone, which is how the VDT levels and offsets
    // outlast a save.
    if (!k.saved || (k.writeWhen && !k.writeWhen(settings))) continue;
    WriteKey(ini, k, record);
  }
  // Must come after the last WriteKey, since it is the single write for all the rows gathered
  // since Hold.
  ini.Flush();
}

bool SaveConfig(const std::filesystem::path& path, const ConfigRecord& record, const SystemIni& settings) {
  try {
    SaveConfigFile(path, record, settings);
    return true;
  } catch (const platform::IniFileError& e) {
    platform::ShowError(e.what());
    return false;
  }
}

}  // namespace vorlane::config
