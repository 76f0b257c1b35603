/*
 * Finds flash parts in a text database, derives type, folder and clock codes from part names, and
 * connects both to the parameter page. A flash ID read from a drive is compared with the ID bytes
 * of the entries and gives a list of names; a chosen name is then looked up and its entry parsed
 * into a record. Both routes open the file anew through FlashDatabasePath and take the section
 * name from its first line, but the search insists on a fixed tag there and the lookup does not.
 * Records are filled as copies and assigned after success, so a failed lookup leaves the caller's
 * parameters alone.
 */
#include "config/FlashDatabase.h"

#include <algorithm>
#include <cstdio>

#include "config/LightSwitch.h"
#include "device/controller/NvmeController.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/TextParsing.h"

namespace vorlane::config {
namespace {

constexpr std::string_view kDatabaseRelative = "FlashDB/Flash.Set";
constexpr std::string_view kListEnd = "[END]";
// Shorter than a FlashId, which has 8 bytes. FindFlashPartsById returns no parts for a span below
// this length, which keeps its id[k] in range.
constexpr std::size_t kIdBytesCompared = 6;
constexpr int kPortCount = 12;

constexpr std::size_t kControllerInfoBytes = 2048;
constexpr std::size_t kDriveInfoBytes = 1024;
// Used twice: the tag is looked for here, and when it is absent the table of 8-byte IDs starts
// here. Its 16 entries end at 48 + 16 * 8 = 176, well inside the controller information.
constexpr std::size_t kFlashIdsAt = 48;
constexpr std::size_t kFlashIdEntries = 16;
constexpr std::size_t kDriveInfoFlashIdAt = 240;
constexpr std::string_view kIdInDriveInfoTag = "VX5150P";

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first line of a file, at most `limit` characters, without its line end (and
// without a UTF-8 byte-order mark, which the profile reader does not see either).
// Nothing when the file cannot be read.
std::optional<std::string> FirstLine(const std::filesystem::path& path, std::size_t limit) {
  std::error_code ec;
  // On POSIX systems fopen can open a directory for reading, so the kind of file is checked first;
  // the error code overload keeps a bad path from throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string line;
  int c = 0;
  bool first = true;
  while (line.size() < limit && (c = std::fgetc(f)) != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
    // The mark can be recognised once its three bytes are in, and clearing the line restarts the
    // count toward limit. The flag keeps a second mark directly after the first in the text.
    if (first && line.size() == 3 && line == "\xEF\xBB\xBF") {
      line.clear();
      first = false;
    }
  }
  // EOF alone does not tell a read error from the end of the file, and the error state has to be
  // taken before fclose ends the stream.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The section between "[" and the first "]" of the search's first line, when the line
// names a database of this controller.
std::optional<std::string> SearchSection(const std::filesystem::path& path) {
  const std::optional<std::string> line = FirstLine(path, kSearchLineMax);
  // The length test comes first because compare throws when its start lies past the end of the
  // string.
  if (!line || line->size() < 1 + kFlashDatabaseTag.size() || (*line)[0] != '[' ||
      line->compare(1, kFlashDatabaseTag.size(), kFlashDatabaseTag) != 0) {
    return std::nullopt;
  }
  // The tag holds no "]", so a bracket found here is at index 17 or later and close - 1 cannot
  // wrap.
  const std::size_t close = line->find(']');
  if (close == std::string::npos) return std::nullopt;
  return line->substr(1, close - 1);
}

std::string ReadValue(const platform::IniFile& ini, std::string_view section, std::string_view key) {
  // With an empty default, callers see a missing key and an empty value alike.
  std::string value = ini.ReadString(section, key, "");
  if (value.size() > kFlashValueMax) value.resize(kFlashValueMax);
  return value;
}

// A token as the platform's integer conversion reads it: all of it a number, within
// 32 bits. Hexadecimal: 1 to 8 digits (the value wraps to a signed word as the profile
// reader's "0x" numbers do); decimal: an optional sign and digits within the signed range.
std::optional<std::int32_t> TokenValue(std::string_view token, bool hex) {
  if (!hex) return LightSwitchDecimalNumber(token);
  const std::optional<std::uint32_t> value = HexDigitsNumber(token);
  if (!value) return std::nullopt;
  // Keeps the bit pattern: "FFFFFFFF" becomes -1. Whoever needs the low byte masks it, as
  // FlashClockMHz does with P0.
  return static_cast<std::int32_t>(*value);
}

std::string Cut(std::string_view text, std::size_t max) { return std::string(text.substr(0, max)); }

}  // namespace

std::optional<std::int32_t> FlashParameterRecord::P(std::int64_t index) const {
  // The index is signed and 64 bits wide so that a negative sum is seen as negative here, before
  // the cast to an unsigned size.
  if (index < 0 || index >= static_cast<std::int64_t>(kParamCount)) return std::nullopt;
  return param[static_cast<std::size_t>(index)];
}

// The record is built on the first call, with empty strings and zeroed parameters. Later calls
// return the same object, so a write through the reference is seen by its other users.
FlashParameterRecord& FlashParameterRecordInstance() {
  static FlashParameterRecord record;
  return record;
}

// This numbering differs from that of FirmwareFolderFromName: "B17" is 7 here and 1 there, so the
// two results cannot be exchanged. FlashClockMHz tests for 7 and 10, so renumbering those changes
// the automatic clock.
std::uint8_t FlashTypeFromName(std::string_view name) {
  if (Contains(name, "B16")) return 5;
  if (Contains(name, "B17")) return 7;
  if (Contains(name, "bics2")) return 3;
  if (Contains(name, "bics3")) return 4;
  if (Contains(name, "bics4")) return 10;
  if (Contains(name, "Hynix")) return Contains(name, "V3") ? 6 : 0;
  if (Contains(name, "Samsung")) return 8;
  if (Contains(name, "N18")) return 9;
  return 0;
}

// The order of the tests decides names with several marks: "Toshiba B16" gives 0, because "B16" is
// settled before the maker is looked at.
int FirmwareFolderFromName(std::string_view name) {
  if (Contains(name, "B16")) return Contains(name, "(1V8)") ? 11 : 0;
  if (Contains(name, "B17")) return 1;
  if (Contains(name, "Sandisk")) return Contains(name, "bics2") ? 2 : 3;
  if (Contains(name, "Toshiba")) {
    if (Contains(name, "bics4")) return 6;
    if (Contains(name, "bics3")) return 5;
    return 4;
  }
  if (Contains(name, "Hynix")) return Contains(name, "V4") ? 8 : 7;
  if (Contains(name, "Samsung")) return 9;
  if (Contains(name, "N18")) return 10;
  return 0;
}

std::optional<std::uint32_t> FlashClockMHz(std::int64_t flashClockIndex, std::uint8_t makerId, std::int32_t p40,
                                           std::uint8_t flashType) {
  static constexpr std::uint32_t kChosen[] = {50, 100, 200, 266, 325, 333, 400};
  if (flashClockIndex < 0 || flashClockIndex > 7) return std::nullopt;
  // Index 0 has no table entry, hence the shift by one: index 5 reads kChosen[4], which is 325.
  if (flashClockIndex > 0) return kChosen[flashClockIndex - 1];
  switch (makerId) {
    case 0x89:
    case 0x2C:
      if (p40 == 3) return flashType == 7 ? 333u : 325u;
      return 266u;
    case 0x98:
    case 0x45:
      return flashType == 10 ? 333u : 266u;
    case 0xAD:
    case 0xEC:
      return 266u;
    default:
      return 200u;
  }
}

std::optional<std::uint32_t> FlashClockMHz(std::int64_t flashClockIndex, const FlashParameterRecord& part,
                                           std::string_view partName) {
  // P0 is stored as a signed 32-bit word, so the mask takes the maker byte out of it before the
  // comparison: 0x12C would give 0x2C.
  return FlashClockMHz(flashClockIndex, static_cast<std::uint8_t>(part.param[0] & 0xFF), part.param[40],
                       FlashTypeFromName(partName));
}

std::optional<int> Ps0ClockIndexForFlashClock(int flashClockIndex, std::string_view flashListText) {
  switch (flashClockIndex) {
    case 0: {
      // The part name matters for index 0 alone. "B17" gives folder 1 and so clock index 1;
      // "Samsung" gives folder 9 and so 2; an empty text gives folder 0 and so 1.
      const int folder = FirmwareFolderFromName(flashListText);
      return (folder == 0 || folder == 1 || folder == 10) ? 1 : 2;
    }
    case 1: return 9;
    case 2: return 6;
    case 3: return 3;
    case 4: return 2;
    case 5:
    case 6: return 1;
    case 7: return 0;
    default: return std::nullopt;
  }
}

std::filesystem::path FlashDatabasePath() {
  // The fallback path gives messages a file to name, so a returned path is no proof that the file
  // exists.
  if (auto found = platform::FindPathIgnoreCase(platform::ProgramFolder(), kDatabaseRelative)) return *found;
  return platform::JoinPath(platform::ProgramFolder(), kDatabaseRelative);
}

// Accepts any section name, unlike SearchSection, and reads a shorter stretch: a "]" beyond the
// first 127 characters is missed here although the search would still find it.
std::optional<std::string> ReadFlashDatabaseSection() {
  const std::optional<std::string> line = FirstLine(FlashDatabasePath(), kVersionLineMax);
  if (!line) return std::nullopt;
  // With "]" as the first character, close - 1 would wrap to the largest size and return the rest
  // of the line, hence the separate empty result below.
  const std::size_t close = line->find(']');
  if (close == std::string::npos) return std::nullopt;
  // From the second character on, whatever the first one is.
  return close == 0 ? std::string() : line->substr(1, close - 1);
}

std::vector<std::string> FindFlashPartsById(std::span<const std::uint8_t> id, const SystemIni& settings) {
  std::vector<std::string> parts;
  const std::filesystem::path path = FlashDatabasePath();
  const std::optional<std::string> section = SearchSection(path);
  if (!section || id.size() < kIdBytesCompared) return parts;
  platform::IniFile ini(path);
  try {
    ini.Hold();  // one read of the file for the whole list
    const char* keyFormat = settings.UseBetaDataBase != 0 ? "B%d" : "A%d";
    // Every index key is a distinct key of the section, so the list cannot run longer
    // than the section has keys.
    const std::size_t keyCount = ini.ReadSection(*section).size();
    for (std::size_t n = 0; n <= keyCount; ++n) {
      const std::string name = ReadValue(ini, *section, platform::Format(keyFormat, static_cast<int>(n)));
      if (name.empty() || name == kListEnd) break;
      const std::string entry = ReadValue(ini, *section, name);
      bool same = true;
      for (std::size_t k = 0; k < kIdBytesCompared && same; ++k) {
        // Byte k of the ID stands at column 3 * k: in "2C A8 08", k = 1 reads "A8" from column 3.
        // A short entry gives an empty view, since substr past the end would throw.
        const std::string_view at = 3 * k < entry.size() ? std::string_view(entry).substr(3 * k) : std::string_view();
        same = platform::ParseHex(at, 2) == id[k];
      }
      // A part listed under two index keys is returned twice.
      if (same) parts.push_back(name);
    }
  } catch (const platform::IniFileError& e) {
    platform::ShowError(e.what());
    // A failure part way through would otherwise leave a partial list that looks like a full
    // result.
    parts.clear();
  }
  return parts;
}

// The base follows from the position because the text cannot show it: "10" is 16 as token 5 and 10
// as token 6. Indexes past the table count as hexadecimal through the last test.
bool IsHexFlashParameter(std::size_t i) {
  return i <= 5 || i == 13 || i == 18 || i == 20 || (i >= 22 && i <= 27) || (i >= 35 && i <= 38) ||
         (i >= 42 && i <= 45) || i >= 49;
}

bool ParseFlashParameters(FlashParameterRecord& record, std::string_view entry, std::string* error) {
  // Work is done on a copy so that a bad token late in the entry undoes the earlier ones. An entry
  // with fewer than 69 tokens leaves the remaining parameters at the values the record came with;
  // tokens past the 69th are not read.
  std::array<std::int32_t, FlashParameterRecord::kParamCount> param = record.param;
  std::size_t i = 0;
  std::size_t pos = 0;
  while (i < FlashParameterRecord::kParamCount) {
    pos = entry.find_first_not_of(" \t,", pos);
    if (pos == std::string_view::npos) break;
    // For the last token find_first_of gives npos, the largest size, which min turns into the end
    // of the entry.
    const std::size_t end = std::min(entry.find_first_of(" \t,", pos), entry.size());
    const std::string_view token = entry.substr(pos, end - pos);
    const bool hex = IsHexFlashParameter(i);
    const std::optional<std::int32_t> value = TokenValue(token, hex);
    if (!value) {
      if (error != nullptr) *error = platform::Format("'%s%.*s' is not a valid integer value", hex ? "0x" : "",
                                                      static_cast<int>(token.size()), token.data());
      return false;
    }
    // The index moves on for real tokens, not for separators: "A,,B" puts 10 in parameter 0 and 11
    // in parameter 1.
    param[i++] = *value;
    pos = end;
  }
  record.param = param;
  return true;
}

std::optional<std::string> FindFlashParameters(FlashParameterRecord& record) {
  const std::filesystem::path path = FlashDatabasePath();
  FlashParameterRecord found = record;
  // The key is looked up in the section as the file spells it; the record keeps what fits.
  std::string section = record.section;
  // When the first line yields no section name, the one already in the record is used for the
  // lookup.
  if (std::optional<std::string> read = ReadFlashDatabaseSection()) section = *read;
  found.section = Cut(section, FlashParameterRecord::kSectionMax);

  std::string entry;
  try {
    // An empty name skips the file and ends in the "Can't find" text below.
    if (!record.name.empty()) entry = ReadValue(platform::IniFile(path), section, record.name);
  } catch (const platform::IniFileError& e) {
    return std::string(e.what());
  }
  if (entry.empty())
    return platform::Format("Can't find flash information for %s at %s file", record.name.c_str(),
                            path.string().c_str());
  std::string error;
  if (!ParseFlashParameters(found, entry, &error))
    return platform::Format("%s\r\nFlash information for %s at %s file", error.c_str(), record.name.c_str(),
                            path.string().c_str());
  // The name is cut after the lookup, which needs it whole to match the key.
  found.name = Cut(record.name, FlashParameterRecord::kNameMax);
  record = found;
  return std::nullopt;
}

bool LookupFlashParameters(FlashParameterRecord& record) {
  const std::optional<std::string> error = FindFlashParameters(record);
  if (error) platform::ShowError(*error);
  return !error;
}

int SearchFlashDatabase(FlashPageView& view, std::span<const std::uint8_t> id, const SystemIni& settings) {
  // Clearing comes before the search, so an error box from FindFlashPartsById stands over an empty
  // list, not over the parts of an earlier drive.
  view.ClearFlashList();
  const std::vector<std::string> parts = FindFlashPartsById(id, settings);
  for (const std::string& name : parts) view.AddFlashListItem(name);
  return static_cast<int>(parts.size());
}

std::optional<FlashId> ReadFlashIdOfDrive(device::VX5150QE& controller) {
  std::array<std::uint8_t, kControllerInfoBytes> info{};
  if (controller.ReadControllerInfo(info, kControllerInfoBytes, 0) != 0) return std::nullopt;
  // An ID left at zeros is still returned as a value, so AutoSelectFlash goes on to search with it
  // instead of reporting a read failure.
  FlashId id{};
  if (std::equal(kIdInDriveInfoTag.begin(), kIdInDriveInfoTag.end(), info.begin() + kFlashIdsAt)) {
    std::array<std::uint8_t, kDriveInfoBytes> drive{};
    if (controller.ReadDriveInfo(drive, kDriveInfoBytes) == 0)
      std::copy_n(drive.begin() + kDriveInfoFlashIdAt, id.size(), id.begin());
    return id;
  }
  for (std::size_t i = 0; i < kFlashIdEntries; ++i) {
    // Entry i starts at 48 + 8 * i, so i = 2 is at byte 64.
    const auto at = info.begin() + static_cast<std::ptrdiff_t>(kFlashIdsAt + id.size() * i);
    if (at[1] != 0x00 && at[1] != 0xFF) {
      std::copy_n(at, id.size(), id.begin());
      break;
    }
  }
  return id;
}

void AutoSelectFlash(FlashPageView& view, const SystemIni& settings) {
  const std::uint32_t mask = view.CurrentSlotMask();
  if (mask == 0) return;
  int port = -1;
  // The port < 0 condition stops the loop at the lowest set bit: mask 0x0C gives port 2.
  for (int p = 0; p < kPortCount && port < 0; ++p)
    if ((mask >> p) & 1u) port = p;
  // Reached when the set bits all lie at 12 or above; an empty mask has already returned without a
  // box.
  if (port < 0) {
    platform::ShowError("No device selected");
    return;
  }
  device::VX5150QE* controller = view.SlotController(port);
  // A port without a controller, or with a detached one, is not read and ends in the same message
  // as a failed read.
  const std::optional<FlashId> id =
      controller != nullptr && controller->IsAttached() ? ReadFlashIdOfDrive(*controller) : std::nullopt;
  if (!id) {
    platform::ShowError("Can't read flash ID form target device!");
    return;
  }
  std::error_code ec;
  // Checked separately because FindFlashPartsById returns an empty list for a missing file, which
  // would look like an ID without a match. The list box has not been cleared yet at this point.
  if (!std::filesystem::is_regular_file(FlashDatabasePath(), ec)) {
    platform::ShowError("Flash database Flash.set not found!");
    return;
  }
  const int n = SearchFlashDatabase(view, *id, settings);
  if (n > 0) {
    platform::ShowInformation(platform::Format("%d flash(es) match, Please select your flash!", n));
    view.DropDownFlashList();
  } else {
    platform::ShowWarning("No Flash found! Please Check Flash ID or Flash Database!");
  }
}

bool CMB_FlashListChange(FlashPageView& view, FlashParameterRecord& record) {
  FlashParameterRecord chosen = record;
  // The name is set before the lookup is known to succeed, so it goes into a copy; writing it to
  // record directly would pair the new name with the old parameters on failure.
  chosen.name = view.FlashListText();
  if (!LookupFlashParameters(chosen)) return false;
  record = chosen;
  return true;
}

// The list text counts while the clock box is at index 0, yet CMB_FlashListChange does not call
// this, so choosing another part does not by itself move the PS0 boxes.
void ComboBox_FlashClockChange(FlashPageView& view) {
  if (std::optional<int> index = Ps0ClockIndexForFlashClock(view.FlashClockIndex(), view.FlashListText()))
    view.SetPs0ClockIndexes(*index);
}

}  // namespace vorlane::config
