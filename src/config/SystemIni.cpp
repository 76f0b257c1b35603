/*
 * Turns System.ini into a plain record and writes single settings back. Reading is driven by a key
 * table: SystemIniKeys pairs each section and key with a pointer to a record member, and
 * ReadSystemIniFile walks the rows, lets the member's type pick the conversion, then applies the
 * rules that span keys. ReadSystemIni puts the result into the shared record, so it has to run
 * before that record is used. Writing never goes through the record: the key writers and
 * SetStationOption name one key and pass through WriteIfExists, while SaveIniNameToSystemIni opens
 * the file itself because it may create it.
 */
#include "config/SystemIni.h"

#include <algorithm>
#include <iterator>

#include "platform/Files.h"
#include "platform/Messages.h"
#include "platform/IniFile.h"
#include "platform/Overloaded.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::config {
namespace {

using S = SystemIni;

// The trailing 0 only fills numberDefault; the reader does not look at it for a text row.
SystemIniKey Text(const char* section, const char* key, std::string S::*field) {
  return {section, key, field, 0};
}
// The member pointer's type selects the variant alternative, so a std::int32_t field is stored as
// read, negative values included.
SystemIniKey Int(const char* section, const char* key, std::int32_t S::*field, std::int32_t def) {
  return {section, key, field, def};
}
// Same row shape as Int, but the std::uint32_t member makes the reader reduce the value to 0 or 1.
// Declaring a number's field as std::uint32_t would therefore lose its value.
SystemIniKey Flag(const char* section, const char* key, std::uint32_t S::*field, std::int32_t def) {
  return {section, key, field, def};
}

using platform::Overloaded;

// Ties a check box option to the key it writes and, where there is one, to the record field it
// changes.
struct OptionKey {
  StationOption option;
  const char* section;
  const char* key;
  std::uint32_t S::*field;  // nullptr: the state is not kept in this record
};

// Section and key must match the row of the same field in SystemIniKeys, or a ticked box would be
// written under one name and read under another at the next start. DoNotPowerOff has no row there,
// so its key is written but not loaded into the record.
constexpr OptionKey kOptionKeys[] = {
    {StationOption::SaveLogFile, "OPTION", "SaveLogFile", &S::SaveLogFile},
    {StationOption::DoNotPowerOff, "FUNCTION", "DoNotPowerOff", nullptr},
    {StationOption::DoClearSmart, "OPTION", "DoClearSmart", &S::DoClearSmart},
    {StationOption::UseInboxDriver, "FUNCTION", "UseInboxDriver", &S::UseInboxDriver},
    {StationOption::DoEraseSysBlock, "FUNCTION", "DoEraseSysBlock", &S::DoEraseSysBlock},
    {StationOption::OnlyCheckB1xSameGrade, "FUNCTION", "OnlyCheckB1xSameGrade", &S::OnlyCheckB1xSameGrade},
};

// Linear search by option, not by position, so the rows may stand in any order.
const OptionKey& KeyOf(StationOption option) {
  for (const OptionKey& k : kOptionKeys)
    if (k.option == option) return k;
  // Reached only by an option without a row, which then acts on SaveLogFile. A new StationOption
  // therefore needs its own row in kOptionKeys.
  return kOptionKeys[0];
}

// Common frame of the single-key writers: the callback gets the opened file and does one write.
// True means the callback ended without an IniFileError; a missing file and a failed write both
// give false, but only the failure shows a message.
template <class WriteFn>
bool WriteIfExists(WriteFn&& write) {
  platform::IniFile ini(SystemIniPath());
  // Without this test a write could create a System.ini holding one key, and the next start would
  // then take the table's defaults for the others instead of the zero values of a missing file.
  if (!ini.Exists()) return false;
  try {
    write(ini);
    return true;
  } catch (const platform::IniFileError& e) {
    platform::ShowError(e.what());
    return false;
  }
}

}  // namespace

// Built once, on the first call, and shared afterwards. A new setting needs a field in SystemIni
// and a row here. The row's number applies when the file exists but lacks the key; the field's
// initial value applies when there is no file. With Port, an existing file without the key gives
// 20000 and a missing file gives 0.
const std::vector<SystemIniKey>& SystemIniKeys() {
  static const std::vector<SystemIniKey> keys = {
      Text("INITIAL", "IniName", &S::IniName),
      Text("INITIAL", "LoadConfigName", &S::LoadConfigName),
      Flag("INITIAL", "IsLoadConfigFrom", &S::IsLoadConfigFrom, 0),
      Text("INITIAL", "ConfigFromPath", &S::ConfigFromPath),
      Int("RS232", "ComportIndex", &S::ComportIndex, 0),
      Flag("RS232", "EnableUART", &S::EnableUART, 0),
      Int("RS232", "RS232Parity", &S::RS232Parity, 2),
      Int("TCP/IP", "IPHigh", &S::IPHigh, 127),
      Int("TCP/IP", "IPMid1", &S::IPMid1, 0),
      Int("TCP/IP", "IPMid2", &S::IPMid2, 0),
      Int("TCP/IP", "IPLow", &S::IPLow, 1),
      Int("TCP/IP", "Port", &S::Port, 20000),
      Flag("FUNCTION", "ENABLENEWPSD", &S::ENABLENEWPSD, 0),
      Text("FUNCTION", "NEWPASSWORDSTR", &S::NEWPASSWORDSTR),
      Flag("FUNCTION", "ShowTesterDebug", &S::ShowTesterDebug, 0),
      Flag("FUNCTION", "ShowOneSlotTesterDebug", &S::ShowOneSlotTesterDebug, 0),
      Flag("FUNCTION", "SetPMIC", &S::SetPMIC, 0),
      Flag("FUNCTION", "ENABLEBARCODE", &S::ENABLEBARCODE, 0),
      Flag("FUNCTION", "SaveSHA256", &S::SaveSHA256, 0),
      Flag("FUNCTION", "ENABLECLEARSMARTFEATURE", &S::ENABLECLEARSMARTFEATURE, 0),
      Flag("FUNCTION", "UseInboxDriver", &S::UseInboxDriver, 0),
      Flag("FUNCTION", "EnableDebugLog", &S::EnableDebugLog, 1),
      Flag("FUNCTION", "ENABLENETCONNECT", &S::ENABLENETCONNECT, 0),
      Flag("FUNCTION", "AUTOCONNECTNET", &S::AUTOCONNECTNET, 0),
      Flag("FUNCTION", "DoEraseSysBlock", &S::DoEraseSysBlock, 0),
      Flag("FUNCTION", "OnlyCheckB1xSameGrade", &S::OnlyCheckB1xSameGrade, 0),
      Flag("FUNCTION", "UseBetaDataBase", &S::UseBetaDataBase, 0),
      Flag("FUNCTION", "BetaPackage", &S::BetaPackage, 0),
      Flag("OPTION", "SN16", &S::SN16, 0),
      Flag("OPTION", "SaveLogFile", &S::SaveLogFile, 1),
      Flag("OPTION", "ShowDoNotPowerOff", &S::ShowDoNotPowerOff, 0),
      Flag("OPTION", "ShowRDTDebugSetting", &S::ShowRDTDebugSetting, 0),
      Flag("OPTION", "UseLightSwitchPage", &S::UseLightSwitchPage, 0),
      Flag("OPTION", "ShowRepeatMP", &S::ShowRepeatMP, 0),
      Flag("OPTION", "ShowDisableTranAdj", &S::ShowDisableTranAdj, 0),
      Flag("OPTION", "DoNotEraseBad", &S::DoNotEraseBad, 0),
      Flag("OPTION", "ShowMoreIDEMA", &S::ShowMoreIDEMA, 0),
      Flag("OPTION", "ShowCHCEMap", &S::ShowCHCEMap, 0),
      Flag("OPTION", "ShowMostUsedCID", &S::ShowMostUsedCID, 1),
      Flag("OPTION", "DoNotCheckFlashConfiguration", &S::DoNotCheckFlashConfiguration, 0),
      Flag("OPTION", "FWAuthentication", &S::FWAuthentication, 0),
      Int("OPTION", "PowerOnTimeOut", &S::PowerOnTimeOut, 0),
      Int("OPTION", "ReadRDTThenPowerOff", &S::ReadRDTThenPowerOff, 1),
      Flag("OPTION", "ShowTestTester", &S::ShowTestTester, 0),
      Int("OPTION", "RDTTurnOnStop", &S::RDTTurnOnStop, 1),
      Flag("OPTION", "DoClearSmart", &S::DoClearSmart, 0),
      Flag("OPTION", "SaveProductionModeBin", &S::SaveProductionModeBin, 0),
      Int("OPTION", "ForceCutOffTimeOut", &S::ForceCutOffTimeOut, 0),
      Flag("OPTION", "EnCheckProgTime", &S::EnCheckProgTime, 0),
      Flag("OPTION", "AlwaysSimplePowerOn", &S::AlwaysSimplePowerOn, 0),
      Flag("OPTION", "EnShallowEraseChk", &S::EnShallowEraseChk, 0),
      Flag("OPTION", "ShowScanBadCount", &S::ShowScanBadCount, 0),
      Flag("OPTION", "EnModifyNPSS", &S::EnModifyNPSS, 0),
      Flag("OPTION", "ShowUseInboxDriver", &S::ShowUseInboxDriver, 0),
      Flag("OPTION", "ShowCheckPCIeLane", &S::ShowCheckPCIeLane, 0),
      Flag("OPTION", "FixedMPTitle", &S::FixedMPTitle, 0),
      Flag("OPTION", "ShowDownloadSPI", &S::ShowDownloadSPI, 0),
      Flag("OPTION", "Show4KChunk", &S::Show4KChunk, 0),
      Int("OPTION", "RDTResultSize", &S::RDTResultSize, 0),
      Flag("OPTION", "ShowDisableHMB", &S::ShowDisableHMB, 0),
      Flag("OPTION", "ShowMultiNameSpace", &S::ShowMultiNameSpace, 0),
      Flag("OPTION", "ShowModifyISPCID", &S::ShowModifyISPCID, 0),
      Flag("OPTION", "ShowEraseSystemBlock", &S::ShowEraseSystemBlock, 0),
      Flag("OPTION", "CheckB1xMix", &S::CheckB1xMix, 0),
      Flag("OPTION", "ShowOnlyCheckB1xMix", &S::ShowOnlyCheckB1xMix, 0),
      Flag("OPTION", "AutoBarCode", &S::AutoBarCode, 0),
      Flag("OPTION", "ShowWholeCardSLC", &S::ShowWholeCardSLC, 0),
      Flag("OPTION", "ENABLECLEARSMARTTOOL", &S::ENABLECLEARSMARTTOOL, 0),
      Flag("OPTION", "ShowModifyVDT", &S::ShowModifyVDT, 0),
      Flag("OPTION", "ShowPreCR", &S::ShowPreCR, 0),
      Flag("OPTION", "LoadA2", &S::LoadA2, 1),
      Flag("OPTION", "ShowSLCModeSize", &S::ShowSLCModeSize, 0),
      Flag("OPTION", "UseLightSwitch5150Bin", &S::UseLightSwitch5150Bin, 0),
      Flag("OPTION", "ShowDisableODT", &S::ShowDisableODT, 0),
      Flag("OPTION", "ShowRWODTAlwaysOn", &S::ShowRWODTAlwaysOn, 0),
      Int("OPTION", "BridgePowerOnDelay", &S::BridgePowerOnDelay, 0),
      Flag("OPTION", "RepeatMPFailStop", &S::RepeatMPFailStop, 0),
      Flag("OPTION", "USBRDTResultDoNotPowerOff", &S::USBRDTResultDoNotPowerOff, 1),
      Flag("OPTION", "BypassB16SpecialID", &S::BypassB16SpecialID, 0),
      Flag("OPTION", "ShowSupportRPMB", &S::ShowSupportRPMB, 0),
      Flag("OPTION", "ShowEnableAPSTA", &S::ShowEnableAPSTA, 0),
      Flag("OPTION", "FixPortEnable", &S::FixPortEnable, 0),
      Flag("OPTION", "FormatEnable", &S::FormatEnable, 0),
      Flag("OPTION", "ManualMagTable", &S::ManualMagTable, 0),
      Int("OPTION", "StatusBinSize", &S::StatusBinSize, -1),
      Flag("OPTION", "EnProductionMode", &S::EnProductionMode, 0),
      Flag("OPTION", "ForceShowPowerOnOff", &S::ForceShowPowerOnOff, 0),
      Flag("OPTION", "ShowSmartTemperature", &S::ShowSmartTemperature, 0),
      Flag("OPTION", "ShowChangeDeviceDialog", &S::ShowChangeDeviceDialog, 0),
      Flag("OPTION", "ShowOneButtonShowRDTResult", &S::ShowOneButtonShowRDTResult, 0),
      Flag("OPTION", "QuendrixMPMode", &S::QuendrixMPMode, 0),
      Flag("OPTION", "ShowKXBIST", &S::ShowKXBIST, 0),
      Flag("OPTION", "Tavisk", &S::Tavisk, 0),
      Flag("OPTION", "ShowFFU", &S::ShowFFU, 0),
      Flag("OPTION", "ShowSecurity", &S::ShowSecurity, 0),
      Flag("OPTION", "Marbel", &S::Marbel, 0),
      Flag("OPTION", "ZEPMPMode", &S::ZEPMPMode, 0),
      Flag("OPTION", "SaveSNIni", &S::SaveSNIni, 0),
      Flag("OPTION", "ShowRDTDisableThermalThrottle", &S::ShowRDTDisableThermalThrottle, 0),
      Flag("OPTION", "FlashChipODTOff", &S::FlashChipODTOff, 0),
  };
  return keys;
}

// Handed out as a mutable reference, so a change made by one caller is seen by the others at once.
// Until ReadSystemIni has run it holds the fields' initial values.
SystemIni& SystemIniRecord() {
  static SystemIni record;
  return record;
}

std::filesystem::path SystemIniPath() {
  return platform::ResolvePathIgnoreCase(platform::ProgramFolder(), "System.ini");
}

// Works on a local record and leaves the shared one alone, so it can read any path. The table loop
// comes first and the corrections after it, because they must override what the file says.
SystemIni ReadSystemIniFile(const std::filesystem::path& path) {
  SystemIni record;
  platform::IniFile ini(path);
  // Only a missing file gives the record's own values silently; anything else under the
  // name (a folder, a file that cannot be read) is read and refused below.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return record;
  try {
    ini.Hold();  // one read for the whole record
    for (const SystemIniKey& k : SystemIniKeys()) {
      // The visitor needs one branch for each alternative of SystemIniKey::Field; a new field type
      // does not compile until it has a branch here.
      std::visit(Overloaded{
                     [&](std::string S::*text) {
                       std::string value = ini.ReadString(k.section, k.key, "");
                       // A longer text keeps its first kSystemIniTextMax characters: 3000
                       // characters become 2047.
                       if (value.size() > kSystemIniTextMax) value.resize(kSystemIniTextMax);
                       record.*text = std::move(value);
                     },
                     [&](std::int32_t S::*integer) {
                       record.*integer = ini.ReadInteger(k.section, k.key, k.numberDefault);
                     },
                     [&](std::uint32_t S::*flag) {
                       // Any number but 0 counts as set, so 5 and -1 are both stored as 1. This
                       // keeps flags at 0 or 1, which matters because records are compared field
                       // by field.
                       record.*flag = ini.ReadInteger(k.section, k.key, k.numberDefault) != 0 ? 1 : 0;
                     },
                 },
                 k.field);
    }
    // Read outside the table because a table text defaults to empty, while this one falls back to
    // the member's own initial value, which is thus defined in one place. The length cut of the
    // table texts does not apply here.
    record.DefaultPassword = ini.ReadString("FUNCTION", "DEFAULTPASSWORDSTR", SystemIni{}.DefaultPassword);
  } catch (const platform::IniFileError& e) {
    // A file that is there but cannot be read is shown and the station runs on the
    // settings of a missing file; its writes then fail with their own message, so the
    // file is never replaced by one made from defaults.
    platform::ShowError(e.what());
    // A new record rather than the local one: the error may come after some rows were filled, and
    // a half-read mixture must not be returned.
    return SystemIni{};
  }
  // The cut in the loop cannot hide an overlong path: one of 3000 characters arrives here with
  // 2047, still above 519, and is refused. A path of exactly 519 characters is kept.
  if (record.ConfigFromPath.size() > kConfigFromPathMax) {
    platform::ShowError(platform::Format("[INITIAL] ConfigFromPath in System.ini is longer than %zu characters and is "
                                       "ignored.",
                                       kConfigFromPathMax));
    record.ConfigFromPath.clear();
  }
  // Overrides whatever the loop read, so setting the key in the file has no effect.
  record.ShowKXBIST = 0;
  // One-way rule: Marbel=1 with Tavisk=0 gives both as 1, while Tavisk=1 alone leaves Marbel at 0.
  if (record.Marbel != 0) record.Tavisk = 1;
  return record;
}

// Replaces the whole record, including RomCodeTagBound, which goes back to 0. It must therefore
// run before the binder sets that field.
void ReadSystemIni() { SystemIniRecord() = ReadSystemIniFile(SystemIniPath()); }

// Stores only the bare name, so a path ending in "A1.ini" is written as "A1". A failure is shown
// but not reported to the caller, since the function returns nothing.
void SaveIniNameToSystemIni(std::string_view path) {
  // The write creates System.ini when it is missing: the choice of configuration is the
  // one setting that makes the file exist.
  platform::IniFile ini(SystemIniPath());
  try {
    ini.WriteString("INITIAL", "IniName", platform::FileNameWithoutExtension(path));
  } catch (const platform::IniFileError& e) {
    platform::ShowError(e.what());
  }
}

// The lambda holds references to the arguments, which is enough because WriteIfExists runs it
// before returning.
bool WriteSystemIniString(std::string_view section, std::string_view key, std::string_view value) {
  return WriteIfExists([&](platform::IniFile& ini) { ini.WriteString(section, key, value); });
}

bool WriteSystemIniInteger(std::string_view section, std::string_view key, std::int32_t value) {
  return WriteIfExists([&](platform::IniFile& ini) { ini.WriteInteger(section, key, value); });
}

// Takes a bool, so the key ends up as one of the two values the flag branch of the reader expects.
bool WriteSystemIniBool(std::string_view section, std::string_view key, bool value) {
  return WriteIfExists([&](platform::IniFile& ini) { ini.WriteBool(section, key, value); });
}

// The order matters: afterStore has to see the new field value, and the key is written only once
// it has returned. The result of the write is ignored, so with no System.ini the choice still
// holds in the record until the program ends.
void SetStationOption(SystemIni& record, StationOption option, bool ticked, const std::function<void()>& afterStore) {
  const OptionKey& k = KeyOf(option);
  if (k.field != nullptr) record.*(k.field) = ticked ? 1 : 0;
  if (afterStore) afterStore();
  WriteSystemIniBool(k.section, k.key, ticked);
}

// Only names the boxes to clear; the caller does the clearing. Ticking DoEraseSysBlock gives
// DoClearSmart, then OnlyCheckB1xSameGrade.
std::vector<StationOption> RunModesClearedBy(StationOption option, bool ticked) {
  constexpr StationOption kRunModes[] = {StationOption::DoClearSmart, StationOption::DoEraseSysBlock,
                                         StationOption::OnlyCheckB1xSameGrade};
  // Clearing a box runs its click with ticked false, which gives an empty list here, so the
  // clearing does not go round in circles.
  if (!ticked || std::find(std::begin(kRunModes), std::end(kRunModes), option) == std::end(kRunModes)) return {};
  std::vector<StationOption> others;
  for (StationOption mode : kRunModes)
    if (mode != option) others.push_back(mode);
  return others;
}

// Copies the values at the time of the call; a later change to the record does not reach the
// returned switches.
device::VendorDllSwitches VendorDllSwitchesOf(const SystemIni& s) {
  device::VendorDllSwitches sw;
  sw.Tavisk = s.Tavisk != 0;
  sw.Marbel = s.Marbel != 0;
  sw.EnCheckProgTime = s.EnCheckProgTime != 0;
  sw.ShowOnlyCheckB1xMix = s.ShowOnlyCheckB1xMix != 0;
  sw.CheckB1xMix = s.CheckB1xMix != 0;
  sw.ENABLECLEARSMARTTOOL = s.ENABLECLEARSMARTTOOL != 0;
  sw.FixedMPTitle = s.FixedMPTitle != 0;
  return sw;
}

}  // namespace vorlane::config
