#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::app {

// What the process was started with. The unattended run is asked for with "/s <config>"
// and "/noClose" right after it, the words the line's scripts already use, spelled
// exactly so ("/S" or "/NOCLOSE" start no unattended run: they are ignored and the debug
// log says so); the rest are long options. Options with a value take it as the next
// argument or after '=' ("--station=DIR"). Any other word is ignored and named in the
// debug log; an option of ours without a usable value refuses the start.
struct CommandLine {
  std::optional<std::filesystem::path> stationFolder;  // --station DIR
  std::optional<std::uint32_t> quitAfterMs;            // --quit-after MS (demos, smoke tests)
  std::optional<std::filesystem::path> debugLogFile;   // --debug-log FILE (else stderr)
  bool unattended = false;                             // "/s" was given
  std::string unattendedConfig;                        // "/s <name>"
  bool noClose = false;                                // "/noClose" right after "/s <name>"
  std::vector<std::string> ignored;                    // words the station does not use
  bool help = false;                                   // --help, -h
  std::vector<std::string> errors;                     // our options without a usable value
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The options and what they do, for --help and after an argument not understood.
std::string UsageText();

// The station folder the process will run on: --station when given (a missing folder is
// made), else the environment variable VORLANE_STATION_DIR when set (the folder must
// exist: a mistyped variable must not start a fresh, empty station), else the
// executable's folder. Nothing, and a reason naming the path, when the path is no
// folder or cannot be made.
std::optional<std::filesystem::path> ChooseStationFolder(const CommandLine& cl, const char* environmentValue,
                                                         const std::filesystem::path& executableFolder,
                                                         std::string* error);

// Opens (creating) the debug log file for appending, so that a log that cannot be
// written is reported at start instead of losing every line. Empty when it can be
// written, else the reason naming the file.
std::string CheckDebugLogFile(const std::filesystem::path& file);

}  // namespace vorlane::app
