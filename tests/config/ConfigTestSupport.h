#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/TempFolder.h"

namespace vorlane::config::test {

inline std::filesystem::path Fixture(std::string_view name) {
  return std::filesystem::path(VORLANE_CONFIG_FIXTURES) / std::string(name);
}

// Copies a fixture file to `to`, creating its folder.
inline void CopyFixture(std::string_view name, const std::filesystem::path& to) {
  vorlane::test::WriteFileBytes(to, vorlane::test::ReadFileBytes(Fixture(name)));
}

// The lines of a file, each with its own line end, so that comparing them compares
// every byte.
inline std::vector<std::string> FileLines(const std::filesystem::path& path) {
  std::string bytes = vorlane::test::ReadFileBytes(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace vorlane::config::test
