#pragma once

// Per-port image preparation: on the window thread, before a port's worker exists, the
// port gets its own copies of the images and tables of the store, its identity (serial
// number, model name, firmware revision), its drive setting table and MP information
// block, the options folded into its ISP image and, with firmware authentication, the
// authenticated package. The worker's steps then download these copies.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/ConfigRecord.h"
#include "config/FlashDatabase.h"
#include "config/SystemIni.h"
#include "production/images/DriveSettingTable.h"
#include "production/images/FirmwareImageSet.h"
#include "production/images/ImageBuildResult.h"
#include "production/images/SlotImageArea.h"

namespace vorlane::production {

// What the parameter page and the port's panel hold, copied on the window thread.
struct SlotPageTexts {
  std::string modelName;    // EDT_ModelName
  std::string snStart;      // EDT_SNStart: rule 0 advances it here; the caller writes it back
  std::string snMask;       // EDT_SNMask
  std::string fwRevision;   // Edit_FWRevision
  bool magTableChosen = false;  // CB_MagTableFile visible and ticked and EDT_MagTableFile not empty
};

// What every port of one run start is prepared with.
struct SlotPreparation {
  config::ConfigRecord configuration;  // a copy of ConfigRecord for this run start
  config::SystemIni settings;          // a copy of the station settings
  config::FlashParameterRecord flashPart;  // the chosen part, as looked up for this run start
  std::string pretestLibraryVersion;   // OmbrivaneDllVersionText (16 characters at most)
  std::string toolVersion;             // VorlaneVersionText
  // Production mode (EnProductionMode): adjusts the port's table to what its drive runs
  // (BuildAutoDriveSetting with the port's controller and run record, bound by the run
  // start). Required while EnProductionMode is on: without it the preparation (and its
  // check before any port) is refused.
  std::function<void(int port, DriveSettingAreaSpan table)> buildAutoDriveSetting;
};

// One port.
struct SlotRequest {
  int portIndex = 0;
  std::optional<std::string> barcodeSerial;  // typed in the serial-number dialog: wins over SNRULE
  std::string deviceLabel;                   // the text of LB_Device<port + 1> (rule 2)
};

// Checks, before any port is prepared, what preparing `portCount` ports would refuse: a
// SmartTemperatureValue or TestBlockCnt that is no whole number (and the other settings
// the MP information block encodes), a drive setting that would read past one of the
// builder's tables, and, under rule 0 with ProgramISP or ProgramRDT, a
// start serial that would run out of '#' positions while the ports advance it. The run
// start shows the text and does not start; no serial has been used then.
ImageBuildResult CheckSlotPreparation(const SlotPreparation& common, const SlotPageTexts& page, bool barcodeEntered,
                                      int portCount);

// Prepares one port. The page's start serial advances by rule 0 (ProgramISP or ProgramRDT
// on). A refusal leaves the start serial as it was; the images may be partly prepared and
// the port is not started. The panel colours (black gauge, green status) are the
// caller's: the run start sets them on the window thread before it calls.
ImageBuildResult PrepareSlotImages(SlotIdentity& identity, SlotImageArea& area, const FirmwareImageSet& images,
                                   SlotPageTexts& page, const SlotPreparation& common, const SlotRequest& port);

// The firmware revision of a drive: the first 8 characters of the ISP version text when
// the page's text is blank, else the page's text with zero bytes among its first 8
// turned to blanks (a short revision is blank-padded).
std::string FirmwareRevisionFor(std::string_view pageText, std::string_view ispVersion);

// The text of a store's 16-byte version field.
std::string_view VersionTextOf(const ImageVersionText& text);

}  // namespace vorlane::production
