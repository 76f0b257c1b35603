#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Paths.h"

namespace vorlane::test {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

 private:
  std::filesystem::path path_;
};

// A temporary program folder for the length of a test: every path the system builds
// from the program folder lands inside it.
class TempProgramFolder : public TempFolder {
 public:
  TempProgramFolder() { platform::SetProgramFolder(Path()); }
  ~TempProgramFolder() { platform::SetProgramFolder({}); }
};

// Whole file as bytes; empty when missing.
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vorlane::test
