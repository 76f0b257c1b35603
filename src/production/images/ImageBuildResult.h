#pragma once

// The outcome of building a drive's table or block from the configuration. A setting
// that would make a builder read past one of its tables (or write a value its field
// cannot hold) is refused before anything is written, with a text the run start shows
// before it refuses to start: a refused build leaves its output as it was.

#include <string>
#include <utility>

namespace vorlane::production {

struct ImageBuildResult {
  std::string error;  // empty: built

  bool Ok() const { return error.empty(); }
  explicit operator bool() const { return Ok(); }

  static ImageBuildResult Built() { return {}; }
  static ImageBuildResult Refused(std::string text) { return {std::move(text)}; }
};

}  // namespace vorlane::production
