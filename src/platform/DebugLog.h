#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform {

// The system debug output: the bracketed trace lines ("[RS232]Send:...", "[Vorlane]...",
// "Null dll_QrvPtestResetDrive\n"). They go to stderr by default, or to a file, and
// tests capture them. Text is written as given; a line end is the caller's business,
// since some lines are built from several writes.
void DebugOutput(std::string_view text);
// printf-style form of DebugOutput.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the output goes. An empty path means stderr.
void SetDebugLogFile(const std::filesystem::path& path);

// Captures every debug output while it lives (in addition to the normal sink, which
// it silences). Captures nest; the innermost one receives the text.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  // Every piece of text in the order written.
  std::vector<std::string> Entries() const;
  // All text joined.
  std::string Text() const;
  bool Contains(std::string_view text) const;
  void Clear();

 private:
  friend void DebugOutput(std::string_view text);
  void Append(std::string_view text);

  struct State;
  State* state_;
  DebugCapture* previous_;
};

}  // namespace vorlane::platform
