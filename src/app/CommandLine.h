#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::app {

// What the process was started with. The station's own words ("/s <config>",
// "/noClose") are kept for the unattended run; the rest are this port's additions.
struct CommandLine {
  std::optional<std::filesystem::path> stationFolder;  // --station DIR
  std::optional<std::uint32_t> quitAfterMs;            // --quit-after MS (demos, smoke tests)
  std::optional<std::filesystem::path> debugLogFile;   // --debug-log FILE (else stderr)
  std::string unattendedConfig;                        // "/s <name>"
  bool noClose = false;                                // "/noClose"
  std::vector<std::string> errors;                     // arguments not understood
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace vorlane::app
