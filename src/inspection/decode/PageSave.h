#pragma once

// The save of the ID Table page without its widgets: which page the save choice selects,
// the default file name and extension, the text form of the rows, and the save itself.
//
// A raw save reads the page again (ReadPageForRawSave) and writes its bytes; a text save
// runs the page's button read (ReadPage) and writes the rows it printed, so the page shows
// those rows too. Files are written whole or not at all (platform WriteBinaryFile): a
// failed write leaves an existing file as it was.
//
// Outcomes, each one message box:
//   read failed     the read's own failure (error icon); nothing is written, so a text
//                   save never writes the rows of an earlier page under this page's name
//   write failed    "Save File Fail!" captioned "Save Error" (error icon)
//   written         "Save File Success" captioned "Success" (no icon)

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/controller/NvmeController.h"
#include "inspection/decode/PageReads.h"
#include "inspection/decode/PageRows.h"

namespace vorlane::inspection {

// The page the save choice selects: the first ticked of Identify Controller, Identify
// Namespace, SMART and erase counts; the C6h page when none of these is ticked (whether
// its own box is ticked or not).
InspectionPage SavePageChoice(bool identifyController, bool identifyNamespace, bool smart, bool eraseCounts);

// "bin" for a raw save, "txt" for a text save.
std::string_view SaveFileExtension(bool raw);

// The page's name pattern ("%s_IdentifyControl", "%s_IdentifyNameSpace", "%s_Smart",
// "%s_EraseCount", "%s_C6Page") filled with the serial number as the drive reported it,
// up to its first zero byte and at most 20 characters, blank padding included, without
// an extension. The drive's text is made one safe file name (platform SafePathComponent):
// a separator or a character the file system refuses becomes '_'.
std::string DefaultSaveFileName(InspectionPage page, std::span<const char> serialNumber);
// The same with the serial number the controller object read at attach.
std::string DefaultSaveFileName(InspectionPage page, const device::VX5150QE& controller);

// The text file of the rows: per row the caption left-justified in exactly 79 characters
// (a longer caption is cut there; a description row gives 79 blanks), then the value
// unchanged, then CR LF.
std::string RowsText(const InspectionRows& rows);
// Writes RowsText to the file; false when it could not be written.
bool SaveListViewString(const std::filesystem::path& file, const InspectionRows& rows);

struct SaveOutcome {
  PageMessage message;
  bool error = false;                   // the message carries the error icon
  bool written = false;
  std::optional<InspectionRows> shown;  // a text save's rows, for the page's list
};
SaveOutcome SavePage(InspectionPage page, bool raw, device::VX5150QE& controller, const std::filesystem::path& file);
// The same for a drive reached through any controller object; `vendor` is null for a
// drive of another maker (see ReadPage).
SaveOutcome SavePage(InspectionPage page, bool raw, device::VX5140& nvme, device::VX5150QE* vendor,
                     const std::filesystem::path& file);

}  // namespace vorlane::inspection
