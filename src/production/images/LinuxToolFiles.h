#pragma once

// The file set for the companion tool that produces drives under Linux, written into
// "File For Linux Tool" before every run and on demand: the firmware images, the ISP
// packages with the folded options (authenticated when authentication is on), the RDT
// package, the drive setting table, the MP information block and the tables, built from
// the configuration as a run would build them, with the configuration's own start
// serial and model name.
//
// Every file is replaced through a temporary file. A file that cannot be written or a
// core that does not fit its package makes the export fail, with an error box naming
// it; "Gen Linux Bin Success!" is shown only when every file was written.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigRecord.h"
#include "config/FlashDatabase.h"
#include "config/SystemIni.h"
#include "production/images/FirmwareImageSet.h"

namespace vorlane::production {

struct LinuxExportRequest {
  FirmwareLoadRequest load;             // the part name (CMB_FlashList) and the LightSwitch page
  std::string fwRevisionText;           // the text of Edit_FWRevision
  config::FlashParameterRecord flashPart;  // the chosen part, as CMB_FlashListChange looked it up
  std::string pretestLibraryVersion;    // OmbrivaneDllVersionText
  std::string toolVersion;              // VorlaneVersionText
};

// The ISP package of an edition: the room of core0, where the option block goes and how
// much of the package the file holds.
struct IspPackageLayout {
  std::size_t core0Max;
  std::size_t optionBlockOffset;
  std::size_t fileSize;
};
IspPackageLayout IspPackageLayoutFor(const config::SystemIni& settings);

// Writes the flash maker's bytes into a core image (the whole core buffer of the
// edition, whatever the file's length): by the first matching row of case-sensitive
// name tests, six bytes at the row's offset and four zeros at offset + 7 (offset + 6 is
// left). An offset beyond the buffer is not written; a name that matches no row changes
// nothing.
void PatchIspForFlashMaker(bool tavisk, std::string_view partName, std::span<std::uint8_t> core);

// The whole set. False after "Load Bin File Fail" when the firmware cannot be loaded,
// after the builder's text when a setting is refused, and after the text naming every
// file that was not written. The store's MPInfo and ISP image are left changed: the run
// start loads the store again before it prepares ports. configuration.FWRevision gets
// its zero bytes among the first 8 turned into blanks, as the drives will carry it.
bool SaveFileForLinuxBin(FirmwareImageSet& images, config::ConfigRecord& configuration,
                         const config::SystemIni& settings, const LinuxExportRequest& request);
// The same set from a store the caller has loaded with the request's load; false as
// above but for the load. The run start loads first, so that a file that cannot be
// loaded or copied is told once, by the load, and stops the start there.
bool SaveLoadedFilesForLinux(FirmwareImageSet& images, config::ConfigRecord& configuration,
                             const config::SystemIni& settings, const LinuxExportRequest& request);

// The two packages, from the cores in the Firmware folder and the store's MP
// information block. False after their own messages ("Cannot Open %s", a core pair
// that does not fit the package) or when a file could not be written; the names of the
// files not written are added to `unwritten`.
bool SaveISPBinForLinux(const FirmwareImageSet& images, const config::ConfigRecord& configuration,
                        const config::SystemIni& settings, const LinuxExportRequest& request,
                        std::vector<std::string>& unwritten);
bool SaveRDTBinForLinux(const FirmwareImageSet& images, const config::SystemIni& settings,
                        const LinuxExportRequest& request, std::vector<std::string>& unwritten);

// The Gen Linux Bin button's work after the part has been looked up: the set, then
// "Gen Linux Bin Success!" when every file was written. Returns the set's result.
bool GenLinuxBin(FirmwareImageSet& images, config::ConfigRecord& configuration, const config::SystemIni& settings,
                 const LinuxExportRequest& request);

}  // namespace vorlane::production
