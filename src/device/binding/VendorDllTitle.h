#pragma once

// The main window's title, built once after the vendor libraries were loaded: the tool's
// release tag, the pretest library's version and the station's edition switches.
//
// The window itself belongs to station control; it implements MainTitleView so that the
// title rules live here, next to the library they ask, without this layer knowing the
// window.

#include <array>
#include <string>
#include <string_view>

#include "device/binding/VendorDll.h"

namespace vorlane::device {

// The caption of the main window as designed, and the product name that begins it; the
// six characters after the product name and a blank are the tool's release tag.
inline constexpr std::string_view kDesignedMainCaption = "VX5150QE Vorlane V1001U";
inline constexpr std::string_view kProductCaption = "VX5150QE Vorlane";
inline constexpr std::string_view kClearSmartToolCaption = "VX5150QE Clear Smart Tool V1.0";

// What the title needs of the main window.
class MainTitleView {
 public:
  virtual ~MainTitleView() = default;
  // The window's caption as it stands.
  virtual std::string Caption() const = 0;
  virtual void SetCaption(std::string_view caption) = 0;
  // The caption of the menu item MI_Version.
  virtual void SetVersionMenuCaption(std::string_view caption) = 0;
  // Serves the window messages that are waiting (the new caption gets painted).
  virtual void ProcessPendingMessages() = 0;
};

// `OmbrivaneDllVersionText` and `VorlaneVersionText`: 16 characters each, zero-padded,
// copied into every port's MP information block. The run-state reset clears both before
// the title is built.
using VersionText = std::array<char, 16>;
VersionText& OmbrivaneDllVersionText();
VersionText& VorlaneVersionText();
// The text of a version field, up to its first zero.
std::string_view VersionTextView(const VersionText& text);

// `ChangeMPTitleDependOnOption`: sets VorlaneVersionText from the caption; with
// ENABLECLEARSMARTTOOL the caption becomes the Clear Smart Tool's and nothing else
// happens. Otherwise, when the library answers its version, OmbrivaneDllVersionText
// takes its first 16 characters and the caption gets the version appended in the form
// of the edition ("%s_Marbel      DLL(%s)" with Tavisk and Marbel, "%s_Tavisk     DLL(%s)"
// with Tavisk alone, else "%s     DLL(%s)"); then MI_Version shows the release tag,
// FixedMPTitle replaces the caption by the product name, and pending window messages
// are served. Safe to call when the libraries did not load: the caption then stays.
void ChangeMPTitleDependOnOption(MainTitleView& view, const VendorDllSwitches& switches);

}  // namespace vorlane::device
