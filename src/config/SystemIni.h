#pragma once

// The station settings of System.ini in the program folder.
//
// Naming: the record's own name is `__SYSTEM_INI`; names with a leading double
// underscore are reserved in C++, so the type here is `SystemIni`. Each
// field is named by its ini key.
//
// The file is read once, at start-up (ReadSystemIni), into the one record that every
// layer reads (SystemIniRecord). It is never written whole: each handler writes its own
// key, and only when the file exists; only the choice of configuration
// (SaveIniNameToSystemIni) creates the file when it is missing. A value changed in the
// file while the station runs takes effect at the next start.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "device/binding/VendorDll.h"

namespace vorlane::config {

// Field types: std::string for the text keys; std::int32_t for integers;
// std::uint32_t (0 or 1) for booleans, which are read as integers (any value but 0 is
// true) and written "1" or "0". Defaults (in the comments) apply only to keys missing
// from an existing file: without the file every field is 0 or empty.
struct SystemIni {
  // [INITIAL]
  std::string IniName;            // "": the configuration chosen last (name only)
  std::string LoadConfigName;     // "": the configuration chosen in another folder
  std::uint32_t IsLoadConfigFrom = 0;  // 0
  std::string ConfigFromPath;     // "": full path, at most kConfigFromPathMax characters
  // [RS232]
  std::int32_t ComportIndex = 0;  // 0
  std::int32_t RS232Parity = 0;   // 2
  std::uint32_t EnableUART = 0;   // 0
  // [TCP/IP]
  std::int32_t IPHigh = 0;        // 127
  std::int32_t IPMid1 = 0;        // 0
  std::int32_t IPMid2 = 0;        // 0
  std::int32_t IPLow = 0;         // 1
  std::int32_t Port = 0;          // 20000
  // Not in the file: set by the pretest-library binder when it binds the ROM code tag entry.
  std::uint32_t RomCodeTagBound = 0;
  // [FUNCTION]
  std::uint32_t ENABLENEWPSD = 0;
  // The station's editing password, plain text as the file holds it. Never logged or shown.
  std::string NEWPASSWORDSTR;
  // The editing password while ENABLENEWPSD is 0: [FUNCTION] "DEFAULTPASSWORDSTR", so a
  // site can change it without a new build; "Vorlane" when the key is missing.
  std::string DefaultPassword = "Vorlane";
  std::uint32_t ShowTesterDebug = 0;
  std::uint32_t ShowOneSlotTesterDebug = 0;
  std::uint32_t SetPMIC = 0;
  std::uint32_t ENABLEBARCODE = 0;
  std::uint32_t SaveSHA256 = 0;
  std::uint32_t ENABLECLEARSMARTFEATURE = 0;
  std::uint32_t UseInboxDriver = 0;
  std::uint32_t EnableDebugLog = 0;  // 1
  std::uint32_t ENABLENETCONNECT = 0;
  std::uint32_t AUTOCONNECTNET = 0;
  std::uint32_t DoEraseSysBlock = 0;
  std::uint32_t OnlyCheckB1xSameGrade = 0;
  std::uint32_t UseBetaDataBase = 0;
  std::uint32_t BetaPackage = 0;
  // [OPTION]
  std::uint32_t SN16 = 0;
  std::uint32_t SaveLogFile = 0;  // 1
  std::uint32_t ShowDoNotPowerOff = 0;
  std::uint32_t ShowRDTDebugSetting = 0;
  std::uint32_t UseLightSwitchPage = 0;
  std::uint32_t ShowRepeatMP = 0;
  std::uint32_t ShowDisableTranAdj = 0;
  std::uint32_t DoNotEraseBad = 0;
  std::uint32_t ShowMoreIDEMA = 0;
  std::uint32_t ShowCHCEMap = 0;
  std::uint32_t ShowMostUsedCID = 0;  // 1
  std::uint32_t DoNotCheckFlashConfiguration = 0;
  std::uint32_t FWAuthentication = 0;
  std::int32_t PowerOnTimeOut = 0;       // 0
  std::int32_t ReadRDTThenPowerOff = 0;  // 1
  std::uint32_t ShowTestTester = 0;
  std::int32_t RDTTurnOnStop = 0;        // 1
  std::uint32_t DoClearSmart = 0;
  std::uint32_t SaveProductionModeBin = 0;
  std::int32_t ForceCutOffTimeOut = 0;   // 0
  std::uint32_t EnCheckProgTime = 0;
  std::uint32_t AlwaysSimplePowerOn = 0;
  std::uint32_t EnShallowEraseChk = 0;
  std::uint32_t ShowScanBadCount = 0;
  std::uint32_t EnModifyNPSS = 0;
  std::uint32_t ShowUseInboxDriver = 0;
  std::uint32_t ShowCheckPCIeLane = 0;
  std::uint32_t FixedMPTitle = 0;
  std::uint32_t ShowDownloadSPI = 0;
  std::uint32_t Show4KChunk = 0;
  std::int32_t RDTResultSize = 0;        // 0
  std::uint32_t ShowDisableHMB = 0;
  std::uint32_t ShowMultiNameSpace = 0;
  std::uint32_t ShowModifyISPCID = 0;
  std::uint32_t ShowEraseSystemBlock = 0;
  std::uint32_t CheckB1xMix = 0;
  std::uint32_t ShowOnlyCheckB1xMix = 0;
  std::uint32_t AutoBarCode = 0;
  std::uint32_t ShowWholeCardSLC = 0;
  std::uint32_t ENABLECLEARSMARTTOOL = 0;
  std::uint32_t ShowModifyVDT = 0;
  std::uint32_t ShowPreCR = 0;
  std::uint32_t LoadA2 = 0;  // 1
  std::uint32_t ShowSLCModeSize = 0;
  std::uint32_t UseLightSwitch5150Bin = 0;
  std::uint32_t ShowDisableODT = 0;
  std::int32_t BridgePowerOnDelay = 0;   // 0
  std::uint32_t RepeatMPFailStop = 0;
  std::uint32_t ShowRWODTAlwaysOn = 0;
  std::uint32_t USBRDTResultDoNotPowerOff = 0;  // 1
  std::uint32_t BypassB16SpecialID = 0;
  std::uint32_t ShowSupportRPMB = 0;
  std::uint32_t ShowEnableAPSTA = 0;
  std::uint32_t FixPortEnable = 0;
  std::uint32_t FormatEnable = 0;
  std::uint32_t ManualMagTable = 0;
  std::int32_t StatusBinSize = 0;        // -1
  std::uint32_t EnProductionMode = 0;
  std::uint32_t ForceShowPowerOnOff = 0;
  std::uint32_t ShowSmartTemperature = 0;
  std::uint32_t ShowChangeDeviceDialog = 0;
  std::uint32_t ShowOneButtonShowRDTResult = 0;
  std::uint32_t QuendrixMPMode = 0;
  std::uint32_t ShowKXBIST = 0;  // always 0 after reading: the KX BIST features stay off
  std::uint32_t Tavisk = 0;      // forced to 1 by Marbel
  std::uint32_t ShowFFU = 0;
  std::uint32_t ShowSecurity = 0;
  std::uint32_t Marbel = 0;
  std::uint32_t ZEPMPMode = 0;
  std::uint32_t SaveSNIni = 0;
  std::uint32_t ShowRDTDisableThermalThrottle = 0;
  std::uint32_t FlashChipODTOff = 0;

  bool operator==(const SystemIni&) const = default;
};

// ConfigFromPath fits a 520-byte field with its terminator; a longer path is refused, not
// cut, since a cut path names another file.
inline constexpr std::size_t kConfigFromPathMax = 519;
// A text key yields at most this many characters; the rest of a longer value is dropped.
inline constexpr std::size_t kSystemIniTextMax = 2047;

// One key of the file as the reader knows it. The field's type says how the key is read:
// a text, an integer, or a boolean (a flag). The table lists every key in reading order;
// RomCodeTagBound is not a key.
struct SystemIniKey {
  using Field = std::variant<std::string SystemIni::*, std::int32_t SystemIni::*, std::uint32_t SystemIni::*>;
  const char* section;
  const char* key;
  Field field;
  std::int32_t numberDefault;  // integers and flags; texts default to ""
};
const std::vector<SystemIniKey>& SystemIniKeys();

// The one record of the running station.
SystemIni& SystemIniRecord();

// <program folder>/System.ini ("system.ini" and other spellings are found too).
std::filesystem::path SystemIniPath();

// Reads a System.ini file into a fresh record: every key with its default, ShowKXBIST
// forced to 0, Tavisk forced to 1 by Marbel. A missing file gives the all-zero record (no
// defaults); so does anything under the name that cannot be read as a file (a folder, an
// unreadable file), after an error message naming it. A ConfigFromPath longer than
// kConfigFromPathMax is refused with an error message and left empty.
SystemIni ReadSystemIniFile(const std::filesystem::path& path);
// Start-up: fills SystemIniRecord() from SystemIniPath().
void ReadSystemIni();

// Writes [INITIAL] IniName = the file name of `path` without folder and extension,
// creating System.ini when it is missing. The record's IniName is not changed. A write
// that fails is shown with ShowError; the station goes on.
void SaveIniNameToSystemIni(std::string_view path);

// Writers of single keys: each writes only when System.ini exists and returns true when
// it wrote. A write that fails is shown with ShowError (the caller has already changed
// the record, which keeps the new value) and gives false.
bool WriteSystemIniString(std::string_view section, std::string_view key, std::string_view value);
bool WriteSystemIniInteger(std::string_view section, std::string_view key, std::int32_t value);
bool WriteSystemIniBool(std::string_view section, std::string_view key, bool value);

// The option check boxes of the main window that store a station setting.
enum class StationOption {
  SaveLogFile,            // CB_EnableLog: [OPTION] SaveLogFile
  DoNotPowerOff,          // CB_DoNotPowerOff: [FUNCTION] DoNotPowerOff (no field; run state)
  DoClearSmart,           // CheckBox_ClearSmart: [OPTION] DoClearSmart
  UseInboxDriver,         // CheckBox_SupportInboxDiver: [FUNCTION] UseInboxDriver
  DoEraseSysBlock,        // CheckBox_EraseSysBlock: [FUNCTION] DoEraseSysBlock
  OnlyCheckB1xSameGrade,  // CheckBox_OnlyCheckIfSameGrade: [FUNCTION] OnlyCheckB1xSameGrade
};

// A box's click: stores the state into its field (DoNotPowerOff has none: the caller
// keeps that run-state flag), runs afterStore (UseInboxDriver rescans the devices there,
// before the key is written), then writes the key as "1"/"0" when System.ini exists.
void SetStationOption(SystemIni& record, StationOption option, bool ticked,
                      const std::function<void()>& afterStore = {});

// The three run modes exclude one another: ticking one clears the other two, in this
// order (clearing a box runs its own click). Empty for the other options and for unticking.
std::vector<StationOption> RunModesClearedBy(StationOption option, bool ticked);

// The station switches the library binder and the window title read, each from the field
// of the same name.
device::VendorDllSwitches VendorDllSwitchesOf(const SystemIni& record);

}  // namespace vorlane::config
