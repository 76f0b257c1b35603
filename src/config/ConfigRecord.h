#pragma once

// The production configuration: Config/<name>.ini and the record that holds the selected
// one in memory.
//
// The file has the sections [TESTPROCEDURE], [RDT], [CID], [FWAuth] and [CopyCompare].
// Values are text: a text field as its characters, an integer as a signed decimal number,
// a flag as "1" or "0", FormatFS as the signed decimal value of its byte. Reading follows
// the profile rules of platform::IniFile: an integer is decimal or "0x" hexadecimal; a
// missing, empty or non-numeric integer gives the key's default; a flag is read as an
// integer and stored as 1 when not 0; a text gives its default only when the key is
// missing. A save rewrites only the keys it writes, in place, and leaves every other line
// of the file as it was, so keys that only their own dialogs write (the VDT levels, the
// firmware-authentication offsets) survive every save.
//
// Which keys a station switch (a SystemIni field) forces, keeps, reads or writes is part
// of the key table (ConfigKeys), one row per key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/SystemIni.h"

namespace vorlane::config {

// Field types: std::uint32_t for flags (0 or 1), std::int32_t for integers and list
// positions (0 = first entry, -1 = none), std::string for the fixed-width texts. A text
// of width N holds at most N - 1 characters (ModelName: all 40); the load cuts longer
// values to the width and the save never writes more. The widths are those of the
// record the drive images are built from, noted per field as "text N".
struct ConfigRecord {
  // [TESTPROCEDURE]
  std::string FlashPartNum;               // text 72: the flash part, by its database name
  std::string FailTimeOut;                // text 8: run fail time-out in seconds, decimal text
  std::uint32_t CheckRDTResult = 0;
  std::uint32_t DoPretest = 0;
  std::uint32_t ProgramISP = 0;
  std::uint32_t ProgramRDT = 0;
  std::uint32_t DownloadSPI = 0;
  std::uint32_t ReadRDTResultRun = 0;     // not stored: a read-RDT-result run is going
  std::uint32_t DoQC = 0;
  std::uint32_t DoCopyCompare = 0;
  std::uint32_t CheckPCIeLane = 0;
  std::uint32_t DownloadKXMPISP = 0;
  std::uint32_t DisableTranAdj = 0;
  std::uint32_t EnableChCeMap = 0;
  std::uint32_t ManualDriving = 0;
  std::uint32_t AllCH = 0;
  std::uint32_t TestWritePerformance = 0;
  std::uint32_t EnableEndToEnd = 0;
  std::uint32_t KeepRDTResult = 0;
  std::uint32_t Enable4KChunk = 0;
  std::uint32_t EnableWholeCardSLC = 0;
  std::uint32_t DisableODT = 0;
  std::int32_t PretestOption = 0;
  std::int32_t FormFactor = 0;
  std::int32_t FlashClock = 0;
  std::array<std::int32_t, 4> CHSelect{};            // keys CHSelect0..3
  std::array<std::int32_t, 4> CESelect{};            // keys CESelect0..3
  std::int32_t ScanBadCount = 0;
  std::int32_t FlashDriving = 0;
  std::array<std::int32_t, 4> ControlIODrivingCH{};  // keys ControlIODrivingCH0..3
  std::array<std::int32_t, 4> DataDrivingCH{};       // keys DataDrivingCH0..3
  std::array<std::int32_t, 4> ControllerODTCH{};     // keys ControllerODTCH0..3
  std::array<std::int32_t, 4> SchmittWindowCH{};     // keys SchmittWindowCH0..3
  std::string MinProgSpeed;               // text 4: minimum write speed, decimal text
  std::string ModelName;                  // text 40, may fill the whole width (no terminator)
  std::string SERIALBEGIN;                // text 32
  std::string SERIALEND;                  // text 32
  std::string SERIALMASK;                 // text 32
  std::string FWRevision;                 // text 9
  std::string ManualSize;                 // text 19: sectors or GB by CapacityMethod
  std::string IEEE;                       // text 7: six hexadecimal digits
  std::string EUI64;                      // text 17: sixteen hexadecimal digits
  std::string MaskStartPos;               // text 3
  std::string MaskEndPos;                 // text 3
  std::string HexChar;                    // text 4
  std::uint32_t TargetSectors = 0;        // not stored: worked out by the load
  std::int32_t SNRULE = 0;
  std::int32_t SNLEN = 0;
  std::int32_t SerialLength = 0;          // not stored: SNLEN + 10
  std::int32_t CapacityMethod = 0;
  std::int32_t DiskSizeIndex = 0;
  std::int32_t InternalIntlvIndex = 0;
  std::int32_t ExternalIntlvIndex = 0;
  std::int32_t SpareRatioIndex = 0;
  std::int32_t PCIeSpeedIndex = 0;
  std::int32_t PCIeLaneIndex = 0;
  std::uint32_t EnableInternalIntlv = 0;
  std::uint32_t EnableExternalIntlv = 0;
  std::uint32_t EnableAutoDateMask = 0;
  std::uint32_t FormatSet = 0;
  std::int8_t FormatFS = 0;               // one signed byte: 0 FAT32, 1 NTFS, 2 exFAT
  // [RDT]
  std::int32_t RefMode = 0;
  std::int32_t SLCLoop = 0;
  std::int32_t TLCLoop = 0;
  std::int32_t SLCECCBitTH = 0;
  std::int32_t TLCECCBitTH = 0;
  std::int32_t ReadWriteSeq = 0;
  std::int32_t TemperatureTH = 0;
  std::int32_t TotalFailTH = 0;
  std::int32_t EraseFailTH = 0;
  std::int32_t ProgramFailTH = 0;
  std::int32_t ReadFailTH = 0;
  std::uint32_t Erase = 0;
  std::uint32_t Program = 0;
  std::uint32_t Read = 0;
  std::uint32_t EnableKXBIST = 0;
  std::uint32_t DisableThermalThrottle = 0;
  std::string TestBlockCnt;               // text 8: number of test blocks, decimal text
  // [CID] (EnableFWAuth is stored in [FWAuth])
  std::uint32_t EnThermalThrottle = 0;
  std::uint32_t EnOutputUART = 0;
  std::uint32_t ASPM_L1_1 = 0;
  std::uint32_t ASPM_L1_2 = 0;
  std::uint32_t EnableFWAuth = 0;
  std::uint32_t FFUKeepCID = 0;
  std::uint32_t EnPreCR = 0;
  std::uint32_t ModifyISPCID = 0;
  std::uint32_t DisableHMB = 0;
  std::uint32_t MultiNameSpace = 0;
  std::uint32_t ModifyVDT = 0;
  std::uint32_t ClockPowerManagement = 0;
  std::uint32_t WatchDog = 0;
  std::uint32_t BackgroundGC = 0;
  std::uint32_t CacheRead = 0;
  std::uint32_t CacheProgram = 0;
  std::uint32_t ReadScrub = 0;
  std::uint32_t SupportRPMB = 0;
  std::uint32_t EnableAPSTA = 0;
  std::int32_t ASPMSupport = 0;
  std::int32_t PS0SysClock = 0;
  std::int32_t PS0LDPCClock = 0;
  std::int32_t PS0FlashClock = 0;
  std::int32_t MT1 = 0;
  std::int32_t MT2 = 0;
  std::int32_t MT3 = 0;
  std::int32_t NPSS = 0;
  std::int32_t SmartTemperatureOption = 0;
  std::int32_t Security = 0;
  std::int32_t AsicShutdown = 0;
  std::int32_t FixModeEraseCntTH = 0;
  std::string PCIVendorID;                // text 5: four hexadecimal digits
  std::string PCIDeviceID;                // text 5
  std::string PCISubsystemVendorID;       // text 5
  std::string PCISubSystemID;             // text 5
  std::string NVMeVendorID;               // text 5
  std::string NVMeSSVID;                  // text 5
  std::string SmartTemperatureValue;      // text 4: decimal text
  std::uint32_t VDT27_23Enable = 0;       // written only by the VDT settings dialog
  std::uint32_t VDT12Enable = 0;          // "
  std::int32_t VDT12Level = 0;            // "
  std::int32_t VDT23Level = 0;            // "
  std::int32_t VDT27Level = 0;            // "
  // [FWAuth]: element n-1 from key FWAuthenticationOffset<n>, n = 1..32; written only by
  // the firmware-authentication dialog.
  std::array<std::uint8_t, 32> FWAuthenticationOffset{};
  // [CopyCompare]
  std::uint32_t ClearCopyCompare = 0;
  std::int32_t Pattern = 0;
  std::uint32_t RangeType = 0;            // 0 range in percent, 1 range in MB
  std::int32_t Percentage = 0;
  std::int32_t MB = 0;

  bool operator==(const ConfigRecord&) const = default;
};

// The one record of the running station (cleared at start-up, filled by the list).
ConfigRecord& ConfigRecordInstance();

// The default of PCIVendorID and NVMeVendorID: the controller maker's PCI vendor id as
// four upper-case hexadecimal digits. A setting of the station build, not of the file.
std::string MakerPciVendorId();
void SetMakerPciVendorId(std::string id);  // empty restores the built-in value

// A station switch: true when the condition on the station settings holds.
using SwitchTest = bool (*)(const SystemIni&);

// One key of the file. Rows are in the order the save writes them (and the load reads
// them); the rows marked `saved = false` are read only and written by their own dialogs.
struct ConfigKey {
  using Field = std::variant<std::string ConfigRecord::*, std::uint32_t ConfigRecord::*,
                             std::int32_t ConfigRecord::*, std::int8_t ConfigRecord::*,
                             std::array<std::int32_t, 4> ConfigRecord::*,
                             std::array<std::uint8_t, 32> ConfigRecord::*>;
  const char* section;
  const char* key;               // for the arrays a format with one %d
  Field field;
  std::size_t width = 0;         // texts: characters kept
  const char* textDefault = "";  // texts; nullptr: MakerPciVendorId()
  std::int32_t numberDefault = 0;
  std::int32_t taviskDefault = 0;  // the default while Tavisk is on (equal to numberDefault but for MT1..MT3)
  SwitchTest readWhen = nullptr;   // nullptr: always read
  std::optional<std::int32_t> notReadValue{};  // stored when not read; empty: the field is kept
  SwitchTest writeWhen = nullptr;  // nullptr: always written
  bool saved = true;
};
const std::vector<ConfigKey>& ConfigKeys();

// Reads the file at `path` into `record` by the key table and the switches of
// `settings`, then sets SerialLength and TargetSectors. Fields whose keys are not read
// keep their values (the load never clears the record). False when no file exists at
// the path, or when what is there cannot be read as a file (a folder, an unreadable
// file: shown with ShowError, naming it); nothing changes then.
//
// A firmware-authentication offset that is no hexadecimal number ends the load at that
// key: the fields read before keep their new values, the [CopyCompare] group is not
// read, the error is shown with ShowError, and the result is still true, so that the
// caller shows what the record now holds.
bool LoadConfigFile(const std::filesystem::path& path, ConfigRecord& record, const SystemIni& settings);

// Writes the record into the file at `path`, creating it when missing, key by key in the
// table's order and only the keys whose switch allows it. Throws platform::IniFileError
// when a key cannot be written; the keys written before stay in the file.
void SaveConfigFile(const std::filesystem::path& path, const ConfigRecord& record, const SystemIni& settings);

// SaveConfigFile for the station's handlers: a write that fails is shown with ShowError
// and gives false.
bool SaveConfig(const std::filesystem::path& path, const ConfigRecord& record, const SystemIni& settings);

// A whole number as the configuration's decimal texts hold one (SmartTemperatureValue,
// TestBlockCnt): leading blanks, an optional sign, decimal digits, nothing after them,
// within 32 bits. Nothing for any other text (the empty text, "5x", "1e2"). The save-time
// check, the image builder and QC read these fields through it, so a value one of them
// accepts is the value the others use.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text);

// The value of a firmware-authentication offset key: hexadecimal digits without a
// prefix, at most eight significant ones; the low 8 bits. Empty for any other text.
std::optional<std::uint8_t> ParseAuthenticationOffset(std::string_view text);

}  // namespace vorlane::config
