/*
 * Saves one inspection page to a file, either as the raw bytes of a fresh read or as text lines
 * made from the printed rows. SavePageChoice and DefaultSaveFileName settle the page and the
 * proposed name; SavePage then reads the drive, writes the file and returns a SaveOutcome for the
 * caller to show. Nothing is kept between calls, and a failed read returns before the write.
 */
#include "inspection/decode/PageSave.h"

#include <algorithm>
#include <array>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace vorlane::inspection {
namespace {

constexpr std::size_t kCaptionColumn = 79;
constexpr std::size_t kSerialNumberLength = 20;

std::string_view NameSuffix(InspectionPage page) {
  switch (page) {
    case InspectionPage::IdentifyController: return "_IdentifyControl";
    case InspectionPage::IdentifyNamespace: return "_IdentifyNameSpace";
    case InspectionPage::Smart: return "_Smart";
    case InspectionPage::EraseCounts: return "_EraseCount";
    // MPInfo shares the C6 suffix; SavePageChoice never returns it, so a save chosen by the boxes
    // does not arrive here with it.
    case InspectionPage::C6Page:
    case InspectionPage::MPInfo: break;
  }
  return "_C6Page";
}

SaveOutcome ReadFailed(const PageMessage& failure) { return {failure, true, false, std::nullopt}; }

SaveOutcome Written(bool ok, std::optional<InspectionRows> shown) {
  // The rows go back even when the write failed, so the caller can still show what was read.
  if (!ok) return {{"Save File Fail!", "Save Error"}, true, false, std::move(shown)};
  return {{"Save File Success", "Success"}, false, true, std::move(shown)};
}

}  // namespace

InspectionPage SavePageChoice(bool identifyController, bool identifyNamespace, bool smart, bool eraseCounts) {
  if (identifyController) return InspectionPage::IdentifyController;
  if (identifyNamespace) return InspectionPage::IdentifyNamespace;
  if (smart) return InspectionPage::Smart;
  if (eraseCounts) return InspectionPage::EraseCounts;
  return InspectionPage::C6Page;
}

std::string_view SaveFileExtension(bool raw) { return raw ? "bin" : "txt"; }

std::string DefaultSaveFileName(InspectionPage page, std::span<const char> serialNumber) {
  // span::first needs a count no larger than the span, hence the minimum: 24 characters give 20, 8
  // give 8.
  const auto field = serialNumber.first(std::min(serialNumber.size(), kSerialNumberLength));
  const std::string serial(field.begin(), std::find(field.begin(), field.end(), '\0'));
  return platform::SafePathComponent(serial + std::string(NameSuffix(page)));
}

std::string DefaultSaveFileName(InspectionPage page, const device::VX5150QE& controller) {
  std::array<char, kSerialNumberLength> serial{};
  controller.GetSerialNumber(serial);
  return DefaultSaveFileName(page, serial);
}

std::string RowsText(const InspectionRows& rows) {
  std::string text;
  for (const InspectionRow& row : rows) {
    std::string caption = row.caption.substr(0, kCaptionColumn);
    // Pads what the cut left: a 23-character caption gets 56 blanks, so each value starts after
    // exactly 79 characters.
    caption.resize(kCaptionColumn, ' ');
    text += caption;
    text += row.value;
    text += "\r\n";
  }
  return text;
}

bool SaveListViewString(const std::filesystem::path& file, const InspectionRows& rows) {
  const std::string text = RowsText(rows);
  return platform::WriteBinaryFile(file, text.data(), text.size()) == 1;
}

SaveOutcome SavePage(InspectionPage page, bool raw, device::VX5150QE& controller, const std::filesystem::path& file) {
  // The same object serves as the general controller and as the vendor one, which keeps the vendor
  // pages readable.
  return SavePage(page, raw, controller, &controller, file);
}

SaveOutcome SavePage(InspectionPage page, bool raw, device::VX5140& nvme, device::VX5150QE* vendor,
                     const std::filesystem::path& file) {
  if (raw) {
    const RawPageResult read = ReadPageForRawSave(page, nvme, vendor);
    if (!read.Ok()) return ReadFailed(*read.failure);
    return Written(platform::WriteBinaryFile(file, read.bytes.data(), read.bytes.size()) == 1, std::nullopt);
  }
  PageReadResult read = ReadPage(page, nvme, vendor);
  if (!read.Ok()) return ReadFailed(*read.failure);
  // The file is written before the rows are moved into the outcome; the other order would write an
  // emptied list.
  const bool ok = SaveListViewString(file, read.rows);
  return Written(ok, std::move(read.rows));
}

}  // namespace vorlane::inspection
