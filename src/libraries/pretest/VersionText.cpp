#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include "libraries/pretest/VariantInfo.h"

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
    std::ifstream file(folder / kVersionFileName, std::ios::binary);
    std::string line;
    if (file && std::getline(file, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (!line.empty()) return line.substr(0, kMaxVersionLength);
    }
  }
  return variant::kBuiltInVersion;
}

}  // namespace vorlane::vendor
