#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlane::platform {

struct ProcessResult {
  bool started = false;
  bool finished = false;  // only when waited for and ended within the limit
  int exitCode = -1;
  std::string error;      // why it did not start
  // RunBounded only: it ran past its limit and was ended (SIGTERM, then SIGKILL after the
  // grace) and reaped; finished stays false.
  bool ended = false;
};

// Starts helper programs hidden (no window, no terminal: standard streams go to
// /dev/null). A program is only ever started by its absolute path, never found along the
// search path or in the current directory. The simulated station installs a model of
// its own helpers in place of the real launcher.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // waitMs: nothing = do not wait; otherwise wait up to that many milliseconds.
  virtual ProcessResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
                            std::optional<std::uint32_t> waitMs) = 0;
  // Runs the program and waits up to limitMs for it. One still running then is ended:
  // SIGTERM to it and everything it started, SIGKILL when it has not ended graceMs later,
  // and reaped before this returns (ProcessResult::ended). For programs that must not go
  // on writing after the caller has given up on them (a format tool on a disk).
  // A launcher that cannot end a program answers as Run does, with `error` saying that
  // the program may still run.
  virtual ProcessResult RunBounded(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   std::uint32_t limitMs, std::uint32_t graceMs);
};

// The real launcher: posix_spawn, reaped in the background when not waited for.
class PosixProcessLauncher final : public ProcessLauncher {
 public:
  ProcessResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
                    std::optional<std::uint32_t> waitMs) override;
  // The program leads a process group of its own, so that the signals reach what it
  // started as well.
  ProcessResult RunBounded(const std::filesystem::path& program, const std::vector<std::string>& args,
                           std::uint32_t limitMs, std::uint32_t graceMs) override;
};

ProcessLauncher& CurrentProcessLauncher();
ProcessLauncher* SetProcessLauncher(ProcessLauncher* launcher);

// Writes a helper program as `path` so that nothing planted in its folder is written
// through: the data go into a fresh file of that folder, made by an exclusive create that
// follows no link (mode 0700), which is then renamed over the name. A link or an older
// copy at the name is replaced, never followed. False, with nothing left behind, when the
// file cannot be made, written whole or renamed (a folder at the name, for one).
bool WriteProgramFile(const std::filesystem::path& path, std::span<const std::uint8_t> data);

inline ProcessResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                                std::optional<std::uint32_t> waitMs) {
  return CurrentProcessLauncher().Run(program, args, waitMs);
}

}  // namespace vorlane::platform
