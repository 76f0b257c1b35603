#include "platform/Process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorlane::platform {
namespace {

std::atomic<ProcessLauncher*>& Installed() {
  static std::atomic<ProcessLauncher*> launcher{nullptr};
  return launcher;
}

PosixProcessLauncher& DefaultLauncher() {
  static PosixProcessLauncher launcher;
  return launcher;
}

void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

ProcessResult PosixProcessLauncher::Run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        std::optional<std::uint32_t> waitMs) {
  ProcessResult result;
  if (!program.is_absolute()) {
    result.error = "refused: not an absolute path: " + program.string();
    return result;
  }
  std::vector<std::string> argStorage;
  argStorage.push_back(program.string());
  argStorage.insert(argStorage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStorage) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn (not posix_spawnp): the path is used as given, no search path.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = std::strerror(rc);
    return result;
  }
  result.started = true;
  if (!waitMs) {
    ReapInBackground(pid);
    return result;
  }
  // A real child runs in real time, whatever clock the caller's own waits use.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*waitMs);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.finished = true;
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    if (done < 0 && errno != EINTR) {
      result.error = std::strerror(errno);
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ReapInBackground(pid);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ProcessLauncher& CurrentProcessLauncher() {
  ProcessLauncher* l = Installed().load();
  return l != nullptr ? *l : DefaultLauncher();
}

ProcessLauncher* SetProcessLauncher(ProcessLauncher* launcher) { return Installed().exchange(launcher); }

}  // namespace vorlane::platform
