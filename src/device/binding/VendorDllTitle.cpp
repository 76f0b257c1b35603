/*
 * Builds the main window's title from its designed caption, the version the vendor library answers
 * and the edition switches. The release tag and the library version live in two function-local
 * statics handed out by reference, so all callers share one copy of each. The tag has to be cut
 * out first, because the later steps replace the caption it comes from.
 */
#include "device/binding/VendorDllTitle.h"

#include <algorithm>
#include <cstring>

#include "platform/Text.h"

namespace vorlane::device {
namespace {

void SetVersionText(VersionText& field, std::string_view text) {
  // Zeroing first keeps the tail of a longer earlier text from surviving; a text of 16 or more
  // characters fills the field and leaves no terminator.
  field.fill(0);
  std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
}

const char* EditionFormat(const VendorDllSwitches& switches) {
  // The pair must be tested before Tavisk alone, which would otherwise catch it; Marbel without
  // Tavisk gets the plain form.
  if (switches.Tavisk && switches.Marbel) return "%s_Marbel      DLL(%s)";
  if (switches.Tavisk) return "%s_Tavisk     DLL(%s)";
  return "%s     DLL(%s)";
}

}  // namespace

VersionText& OmbrivaneDllVersionText() {
  static VersionText text{};
  return text;
}

VersionText& VorlaneVersionText() {
  static VersionText text{};
  return text;
}

std::string_view VersionTextView(const VersionText& text) {
  // The length is bounded by the field because a full one holds no zero to stop at.
  return std::string_view(text.data(), ::strnlen(text.data(), text.size()));
}

void ChangeMPTitleDependOnOption(MainTitleView& view, const VendorDllSwitches& switches) {
  std::string caption = view.Caption();
  // The release tag follows the product name and one blank.
  const std::size_t tagAt = kProductCaption.size() + 1;
  // The product name has 16 characters, so tagAt is 17 and the designed caption yields "V1001U"; a
  // caption that ends before that position clears the field.
  SetVersionText(VorlaneVersionText(),
                 tagAt < caption.size() ? std::string_view(caption).substr(tagAt, 6) : std::string_view());

  if (switches.ENABLECLEARSMARTTOOL) {
    view.SetCaption(kClearSmartToolCaption);
    return;
  }

  const VendorDllTable& table = VendorDlls();
  if (table.dll_QRVGetOmbrivaDllVersion != nullptr) {
    // One byte more than the library may write, so the text always ends.
    std::array<char, kVersionAnswerSize + 1> answer{};
    if (table.dll_QRVGetOmbrivaDllVersion(answer.data(), 1) == 1) {
      SetVersionText(OmbrivaneDllVersionText(), std::string_view(answer.data(), 16));
      caption = platform::Format(EditionFormat(switches), caption.c_str(), answer.data());
      view.SetCaption(caption);
    }
  }

  view.SetVersionMenuCaption(VersionTextView(VorlaneVersionText()));
  // This comes after the version was appended, so the fixed title wins over every edition form.
  if (switches.FixedMPTitle) view.SetCaption(kProductCaption);
  view.ProcessPendingMessages();
}

}  // namespace vorlane::device
