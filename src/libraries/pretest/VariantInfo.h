#pragma once
// What sets one build of the pretest library apart from another: the answer of its init
// entry and its version text. The test variants are the same sources built with other
// compile definitions (src/vendor/CMakeLists.txt); the entries a variant leaves out are
// left out by its export list, not by its code.
//
// Version text: the first line of the file "Ombriva.ver" in the library's own folder
// when that file exists and its line is not empty (at most 511 characters), else the
// text the library was built with (VORLANE_OMBRIVA_VERSION). Characters 0-3, 5-6 and
// 8-9 are the library's year, month and day, as in "2019.03.27 V3.1.0".

#include <cstdint>
#include <string>

namespace vorlane::vendor {

namespace variant {
extern const std::uint8_t kInitAnswer;
extern const char* const kBuiltInVersion;
}  // namespace variant

inline constexpr const char* kVersionFileName = "Ombriva.ver";
std::string VersionText();

}  // namespace vorlane::vendor
