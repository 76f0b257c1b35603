#pragma once

// The firmware images and tables of the chosen flash part, read from the program folder
// at every run start, Linux-tool export and RDT read. Per-port preparation copies from
// here, so nothing is read from disk while the workers run.
//
// Every length that comes from a file is checked against the offsets the run later reads
// and the room it is later placed in before anything is copied; a file that does not fit
// is refused with an error box naming it, and the caller gives up before any port (or
// serial number) has been touched.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/ConfigRecord.h"
#include "config/SystemIni.h"
#include "production/images/SlotImageArea.h"

namespace vorlane::production {

inline constexpr std::size_t kIspCoreA2ImageSize = 0xA0000;
inline constexpr std::size_t kIspCore1MaxLength = 0x40000;
inline constexpr std::size_t kDriveSettingTableFileSize = 2048;
inline constexpr std::size_t kLightSwitchBlockSize = 4096;
inline constexpr std::size_t kMPInfoTemplateSize = 4096;
inline constexpr std::size_t kRetryTableSize = 512;
// The ISP version text lies at this offset of core0; its first 8 characters are the
// firmware revision a drive reports when the configuration names none.
inline constexpr std::size_t kCore0VersionOffset = 0xFFF0;
inline constexpr std::size_t kVersionTextSize = 16;
// The retry table of a Sandisk BiCS3 part goes into the ISP image only where the image
// carries the marker that reserves its room.
inline constexpr std::size_t kRetryTableMarkerOffset = 0x1E1;
inline constexpr std::size_t kRetryTableOffset = 0x1D8;
inline constexpr std::string_view kRetryTableMarker = "RrTable";
// Folder 12 holds the cores of the SLC-mode capacity; no part name leads there.
inline constexpr int kSlcModeFolderIndex = 12;

using ImageVersionText = std::array<char, kVersionTextSize>;

struct FirmwareImageSet {
  std::array<std::uint8_t, kBootIspImageSize> BootIspImage{};
  // The length of the last BootISP file read (A2): one length serves all three images.
  std::uint32_t BootIspLength = 0;
  std::array<std::uint8_t, kMpispImageSize> MpispImage{};
  std::uint32_t MpispLength = 0;
  std::array<std::uint8_t, kMpispImageSize> KXMpispImage{};  // KX edition only
  std::uint32_t KXMpispLength = 0;
  std::array<std::uint8_t, kIspImageSize> IspImage{};        // core1 file, then core0 file
  std::array<std::uint8_t, kIspCoreA2ImageSize> IspCoreA2Image{};
  std::uint32_t IspLength = 0;
  std::uint32_t IspCore0Length = 0;
  std::uint32_t IspCore1Length = 0;
  std::uint32_t IspCoreA2Length = 0;
  std::array<std::uint8_t, kSeedTableSize> SeedTable{};
  std::uint32_t SeedTableLength = 0;
  // The drive setting template in its first 2048 bytes, and 4096 bytes that travel with it.
  std::array<std::uint8_t, kDriveSettingAreaSize> DriveSettingTable{};
  std::uint32_t CardModeLength = 0;  // SeedTableLength + 1024, up to a multiple of 512
  // The MP information block template: the LightSwitch file, then Firmware/MPINFO.bin.
  std::array<std::uint8_t, kMPInfoBlockSize> MPInfo{};
  std::array<std::uint8_t, kSpiImageSize> SpiImage{};
  std::array<std::uint8_t, kBootIspImageSize> BootIspA1Image{};
  std::array<std::uint8_t, kBootIspImageSize> BootIspA2Image{};
  std::array<std::uint8_t, kI2CTableSize> I2CTable{};

  // Written by the load beside the images.
  int FirmwareFolderIndex = 0;
  ImageVersionText MpispVersion{};      // the last 16 bytes of the MPISP file
  ImageVersionText BootIspA1Version{};  // bytes 16 to 31 of the BootISP A1 file
  ImageVersionText BootIspA2Version{};  // bytes 16 to 31 of the BootISP A2 file
  std::filesystem::path ResultFolder;   // the day's "TestResult/PtestLogFile_Drive<date>"
};

// The station's one store (zero at start); about 3.5 MB, so it lives on the heap.
FirmwareImageSet& FirmwareImageSetInstance();
std::unique_ptr<FirmwareImageSet> MakeFirmwareImageSet();

// The KX edition: Tavisk on and Marbel off.
bool IsKXEdition(const config::SystemIni& settings);
// Where the ISP firmware carries its option block: inside core0 (as read from the file)
// and inside the ISP image (core1 followed by core0) once a run has folded its options in.
std::size_t LightSwitchOffsetInCore0(const config::SystemIni& settings);
std::size_t OptionBlockOffsetInIsp(const config::SystemIni& settings);

// The folder of a part name is config::FirmwareFolderFromName (0 to 11); the folder below the program folder ("Firmware\B16\"), empty for an index without one.
std::string FirmwareFolderRelative(int index);

// The retry table file of a Sandisk BiCS3 part by its capacity in the name; empty when
// the name names none of 128, 256 or 512 Gbit.
std::string RetryTableFileFor(std::string_view partName);
// Copies the 512-byte table to 0x1D8 when the image carries the marker at 0x1E1.
bool ApplyRetryTable(std::uint8_t* image, std::size_t imageSize, const std::uint8_t* table);
// True when the retry table rule applies: Tavisk off and folder 3 (Sandisk BiCS3).
bool RetryTableApplies(const config::SystemIni& settings, int folderIndex);
// Reads the part's retry table (showing the missing-capacity error and falling back to
// the 256 Gbit file); false, after "Cannot Open %s", when the file cannot be read.
bool ReadRetryTable(std::string_view partName, std::array<std::uint8_t, kRetryTableSize>& table);

// Copies of the part's files into Firmware/ (and the cores also into File For Linux
// Tool/), replacing what is there. A failure shows "Can't copy file from %s to %s,
// s32ErrorCode = %d\r\n" and gives false.
bool CopyFlashFirmwareSet(int index, bool rdtSet, bool tavisk, bool loadA2);
bool CopyLightSwitchByFlashFolder(int index);
bool CopyKXFirmwareFiles(int index);

// What the load needs from the station beside its two records.
struct FirmwareLoadRequest {
  std::string flashPartName;  // the text of CMB_FlashList
  // With UseLightSwitchPage: writes the configuration's LightSwitch values into
  // Firmware/LightSwitch5150.bin (LoadLightSwitchFile, then ApplyLightSwitchToBin); false,
  // after its own message, when the table could not be applied whole, and the load then
  // fails. Required while UseLightSwitchPage is on: a load without it fails with an error
  // box. Either way the drives are never handed the folder's default option block in
  // place of the configuration's.
  std::function<bool()> applyLightSwitchPage;
};

// The applyLightSwitchPage of a run start: the configuration's option file
// Config/<configuration>_LightSwitch.csv (the configuration list's text, made a safe
// name) read into a fresh table and applied to Firmware/LightSwitch5150.bin, with their
// own messages. True when the block was written.
std::filesystem::path LightSwitchOptionFilePath(std::string_view configurationName);
bool ApplyLightSwitchOptionFile(std::string_view configurationName, config::ConfigRecord& configuration,
                                const config::SystemIni& settings);

// Reads every image and table of the chosen part into `images`. False after an error
// box: a file missing, longer than its limit, too short for an offset that is read from
// it or too long for the room it is placed in; a folder copy failing; a LightSwitch
// table that could not be applied whole. The store is then partly refreshed and the
// caller does not start.
bool LoadFirmwareAndTables(FirmwareImageSet& images, const FirmwareLoadRequest& request,
                           const config::ConfigRecord& configuration, const config::SystemIni& settings);

// The path of a file of the program folder given the Windows way ("Firmware\MPINFO.bin"),
// found without regard to letter case.
std::filesystem::path ProgramFile(std::string_view relative);

}  // namespace vorlane::production
