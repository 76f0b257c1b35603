#include "platform/Process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ProcessService.h"

extern char** environ;

namespace vorlane::platform {
namespace {

using InstalledLauncher = ProcessService<ProcessLauncher, PosixProcessLauncher>;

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

ProcessLauncher& CurrentProcessLauncher() { return InstalledLauncher::Current(); }

ProcessLauncher* SetProcessLauncher(ProcessLauncher* launcher) { return InstalledLauncher::Install(launcher); }

bool WriteProgramFile(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  // A name already taken (by a leftover or by something planted) is never opened: the
  // exclusive create refuses it and the next name is tried.
  constexpr int kNameTries = 16;
  static std::atomic<unsigned> serial{0};
  const std::filesystem::path folder = path.parent_path();
  std::filesystem::path temp;
  int fd = -1;
  for (int i = 0; i < kNameTries && fd < 0; ++i) {
    const auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    temp = folder / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                     std::to_string(serial++) + "." + std::to_string(ticks % 1000000007ULL));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0700) == 0;  // whatever the umask: the owner runs it, nobody else
  for (std::size_t at = 0; ok && at < data.size();) {
    const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else at += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  // rename replaces a link at the name itself, never the file it points to.
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace vorlane::platform
