#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "libraries/pretest/VariantInfo.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"

namespace vorlane::vendor {
namespace {

constexpr std::size_t kMaxVersionLength = 511;
const char kAnchor = 0;  // an address inside this shared object

// The folder of the shared object this code was loaded from.
std::filesystem::path OwnFolder() {
  Dl_info info{};
  if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::path(info.dli_fname).parent_path();
}

}  // namespace

std::string VersionText() {
  const std::filesystem::path folder = OwnFolder();
  if (!folder.empty()) {
    const std::filesystem::path file = folder / kVersionFileName;
    std::error_code ec;
    // No version file is the usual case; one that is there but cannot be read (a
    // folder, no permission) is said, so the built-in text is not taken for the file's.
    if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found) {
      std::string error;
      if (const std::optional<std::string> text = platform::ReadFileContents(file, &error)) {
        std::string line = text->substr(0, text->find('\n'));
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) return line.substr(0, kMaxVersionLength);
      } else {
        platform::DebugOutput("[Ombriva]Version file " + error + "; the built-in version is used\n");
      }
    }
  }
  return variant::kBuiltInVersion;
}

}  // namespace vorlane::vendor
