#pragma once

// The flash database FlashDB/Flash.Set: the flash parts the station supports, each under
// its part name with its flash ID and a line of 69 parameters, in one section whose name
// is the database version. The file is read afresh by every operation (nothing is cached)
// with the profile rules of platform::IniFile (section and key names without regard to
// case, values of at most 2047 characters).
//
// Also here: the pure name and clock rules that the parameter page, the drive setting
// table and the QC check share, so that none of them can disagree with another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "config/SystemIni.h"

namespace vorlane::device {
class VX5150QE;
}

namespace vorlane::config {

// The chosen flash part with its parsed database entry. `param[i]` holds token i of the
// part's entry (P0 to P68); P0 to P5 are the flash ID bytes, so the low byte of P0 is the
// flash maker's JEDEC id.
struct FlashParameterRecord {
  static constexpr std::size_t kNameMax = 63;     // name: char[64] with its terminator
  static constexpr std::size_t kSectionMax = 31;  // section: char[32] with its terminator
  static constexpr std::size_t kParamCount = 69;

  std::string name;     // at most kNameMax characters
  std::string section;  // at most kSectionMax characters
  std::array<std::int32_t, kParamCount> param{};

  // P(index), or nothing when index lies outside 0..68: indexes that come from settings
  // or from the database itself (P(42 + FlashDriving)) must never read past the table.
  std::optional<std::int32_t> P(std::int64_t index) const;

  bool operator==(const FlashParameterRecord&) const = default;
};

// The one record of the running station, written only by the lookup (CMB_FlashListChange).
FlashParameterRecord& FlashParameterRecordInstance();

// Flash type code of a part name: the first case-sensitive substring test that holds:
// "B16" 5, "B17" 7, "bics2" 3, "bics3" 4, "bics4" 10, "Hynix" (6 with "V3", else 0, and
// no later test), "Samsung" 8, "N18" 9; otherwise 0.
std::uint8_t FlashTypeFromName(std::string_view partName);

// Firmware folder index of a part name (0 to 11): "B16" 0 (11 with "(1V8)"), "B17" 1,
// "Sandisk" 2 with "bics2" else 3, "Toshiba" 6 with "bics4", 5 with "bics3", else 4,
// "Hynix" 8 with "V4" else 7, "Samsung" 9, "N18" 10; otherwise 0. Case-sensitive.
int FirmwareFolderFromName(std::string_view partName);

// The flash interface clock that the drive setting table carries, in MHz.
//  flashClockIndex: the configuration's FlashClock, 0 ("Default", automatic) to 7; 1..7
//    give 50, 100, 200, 266, 325, 333, 400.
//  makerId: the flash maker (the low byte of P0); p40: P40; flashType: FlashTypeFromName
//    of the configuration's part name.
// Automatic: maker 0x89 or 0x2C: 333 for type 7 and 325 otherwise when P40 is 3, else
// 266; maker 0x98 or 0x45: 333 for type 10, else 266; 0xAD or 0xEC: 266; any other: 200.
// Nothing for an index outside 0..7 (the caller reports it; no table is read past).
std::optional<std::uint32_t> FlashClockMHz(std::int64_t flashClockIndex, std::uint8_t makerId,
                                           std::int32_t p40, std::uint8_t flashType);
// The same for a chosen part: maker, P40 and type taken from the record and the name.
std::optional<std::uint32_t> FlashClockMHz(std::int64_t flashClockIndex, const FlashParameterRecord& part,
                                           std::string_view partName);

// The index that both PS0 clock boxes (ComboBox_PS0LDPCClock, ComboBox_PS0FlashClock)
// take when ComboBox_FlashClock changes to flashClockIndex: 0 ("Default") gives 1 when
// the firmware folder index of the chosen part is 0, 1 or 10, else 2; 1 -> 9, 2 -> 6,
// 3 -> 3, 4 -> 2, 5 and 6 -> 1, 7 -> 0. Nothing (boxes unchanged) for no selection (-1)
// or any index outside 0..7.
std::optional<int> Ps0ClockIndexForFlashClock(int flashClockIndex, std::string_view flashListText);

// ---------------------------------------------------------------- the database file

// Limits of the profile reads: a value gives at most kFlashValueMax characters; the
// search reads at most kSearchLineMax characters of the first line, the version read at
// most kVersionLineMax.
inline constexpr std::size_t kFlashValueMax = 2047;
inline constexpr std::size_t kSearchLineMax = 259;
inline constexpr std::size_t kVersionLineMax = 127;
// What the search needs right after the "[" of the first line.
inline constexpr std::string_view kFlashDatabaseTag = "VX5150QE-DataBas";

// <program folder>/FlashDB/Flash.Set, found without regard to letter case ("Flash.SET");
// the path as written when there is no such file.
std::filesystem::path FlashDatabasePath();

// The flash ID a drive reports: 8 bytes, the search compares the first 6.
using FlashId = std::array<std::uint8_t, 8>;

// The database version: the characters of the first line (at most kVersionLineMax read)
// from the second one up to the first "]". Nothing when the file cannot be read or the
// line has no "]" (the caller then keeps what it shows).
std::optional<std::string> ReadFlashDatabaseSection();

// The part names whose flash ID equals the first 6 bytes of id, in index-key order: the
// keys "A0", "A1", ... ("B0", "B1", ... with [FUNCTION] UseBetaDataBase) of the section
// named by the first line, up to the first that is missing, empty or "[END]". Each
// part's ID is read as 2 hexadecimal characters at positions 0, 3, 6, 9, 12, 15 of its
// entry. Empty when the file is missing or its first line is not "[VX5150QE-DataBas...]";
// a file that exists but cannot be read is shown as an error and gives none.
std::vector<std::string> FindFlashPartsById(std::span<const std::uint8_t> id, const SystemIni& settings);

// Splits an entry into the parameters: tokens between blanks, tabs and commas (empty
// ones do not count); token i (i <= 68) read as hexadecimal (tokens 0-5, 13, 18, 20,
// 22-27, 35-38, 42-45, 49-68; digits only, no "0x") or decimal (the others; an optional
// sign). A token that is not a number in its base gives false and the error text
// "'<token>' is not a valid integer value" (hexadecimal tokens quoted with their "0x");
// param is then left as it was, whole.
bool ParseFlashParameters(FlashParameterRecord& record, std::string_view entry, std::string* error = nullptr);
// Whether parameter i is written in hexadecimal.
bool IsHexFlashParameter(std::size_t index);

// Looks record.name up in the database's section and parses its entry. True when found
// and parsed; the record then holds the name (cut to kNameMax), the section (cut to
// kSectionMax) and the parameters. Otherwise an error box has been shown ("Can't find
// flash information for %s at %s file", or the parse error naming the part) and no field
// of the record changes. The key is looked up in the section as the file names it, so a
// section name longer than kSectionMax still finds its parts.
bool LookupFlashParameters(FlashParameterRecord& record);
// The same lookup without a box: nothing when the record was filled, else the text the
// box would show, for a caller that reports the fault in its own words.
std::optional<std::string> FindFlashParameters(FlashParameterRecord& record);

// ---------------------------------------------------------------- the page's handlers

// What the flash handlers need of the parameter page and the station. The page
// implements it over CMB_FlashList, ComboBox_FlashClock and the two PS0 clock boxes;
// tests implement it with a fake.
class FlashPageView {
 public:
  virtual ~FlashPageView() = default;
  // CMB_FlashList: remove every item, its text and its selection; add one item; the text
  // of the selected item ("" when none); drop the list down.
  virtual void ClearFlashList() = 0;
  virtual void AddFlashListItem(const std::string& name) = 0;
  virtual std::string FlashListText() const = 0;
  virtual void DropDownFlashList() = 0;
  // ComboBox_FlashClock's selected index (-1 none); select an index in both
  // ComboBox_PS0LDPCClock and ComboBox_PS0FlashClock.
  virtual int FlashClockIndex() const = 0;
  virtual void SetPs0ClockIndexes(int index) = 0;
  // The port chosen on the other pages (CurrentSlotMask) and the controller object of a
  // port 0..11 (nullptr when the port has none).
  virtual std::uint32_t CurrentSlotMask() const = 0;
  virtual device::VX5150QE* SlotController(int port) = 0;
};

// Fills CMB_FlashList with FindFlashPartsById (cleared first, whatever is found); the
// number of parts added.
int SearchFlashDatabase(FlashPageView& view, std::span<const std::uint8_t> id, const SystemIni& settings);

// The flash ID of an attached drive: the 2048-byte controller information; when its
// bytes 48-54 read "VX5150P" the 8 bytes at 240 of the drive information (zeros when
// that read fails), otherwise the first of the 16 8-byte entries from byte 48 whose
// second byte is neither 0x00 nor 0xFF (zeros when none). Nothing when the controller
// information cannot be read.
std::optional<FlashId> ReadFlashIdOfDrive(device::VX5150QE& controller);

// The "Auto" button: reads the flash ID of the lowest chosen port and offers the parts
// that match. Boxes: "No device selected", "Can't read flash ID form target device!",
// "Flash database Flash.set not found!", "%d flash(es) match, Please select your flash!"
// (then the list drops down), "No Flash found! Please Check Flash ID or Flash Database!".
void AutoSelectFlash(FlashPageView& view, const SystemIni& settings);

// CMB_FlashList's change (also called by the run start, the RDT result button and the
// Linux-file button before they use the part): the selected text becomes the record's
// name and is looked up. False when the part was not found or not parsed (the box has
// been shown; the record is unchanged), so a caller can stop before using a stale part.
bool CMB_FlashListChange(FlashPageView& view, FlashParameterRecord& record);

// ComboBox_FlashClock's change: both PS0 clock boxes take Ps0ClockIndexForFlashClock;
// nothing changes when it gives nothing.
void ComboBox_FlashClockChange(FlashPageView& view);

}  // namespace vorlane::config
