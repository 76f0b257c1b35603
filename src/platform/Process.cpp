#include "platform/Process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/ProcessService.h"

extern char** environ;

namespace vorlane::platform {
namespace {

using InstalledLauncher = ProcessService<ProcessLauncher, PosixProcessLauncher>;

// Children the caller did not wait for (started without a wait, or past their wait) are
// reaped here rather than by a thread of their own, which could outlive everything that
// started it: each later start reaps those that have ended meanwhile.
std::mutex pendingChildrenMutex;
std::vector<pid_t> pendingChildren;

void ReapEndedChildren() {
  std::lock_guard lock(pendingChildrenMutex);
  std::erase_if(pendingChildren, [](pid_t pid) {
    int status = 0;
    pid_t done = 0;
    do {
      done = ::waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    return done != 0;  // ended and reaped, or no longer a child of ours
  });
}

void ReapLater(pid_t pid) {
  std::lock_guard lock(pendingChildrenMutex);
  pendingChildren.push_back(pid);
}

}  // namespace

namespace {

// Starts the program with its standard streams on /dev/null; the pid, or 0 with
// result.error set. `ownGroup`: it leads a new process group.
pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& args, bool ownGroup,
            ProcessResult& result) {
  ReapEndedChildren();
  if (!program.is_absolute()) {
    result.error = "refused: not an absolute path: " + program.string();
    return 0;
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
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  // posix_spawn (not posix_spawnp): the path is used as given, no search path.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = std::strerror(rc);
    return 0;
  }
  result.started = true;
  return pid;
}

enum class Waited { Ended, Running, Failed };

// Waits for the child up to `ms` milliseconds of real time (a real child runs in real
// time, whatever clock the caller's own waits use). `reap`: an ended child is reaped;
// else it is left a zombie, which keeps its pid and process group id from being reused.
Waited WaitFor(pid_t pid, std::uint32_t ms, ProcessResult& result, bool reap = true) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    siginfo_t info{};
    const int done = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | (reap ? 0 : WNOWAIT));
    if (done == 0 && info.si_pid == pid) {
      result.exitCode = info.si_code == CLD_EXITED ? info.si_status : -1;
      return Waited::Ended;
    }
    if (done < 0 && errno != EINTR) {
      result.error = std::strerror(errno);
      return Waited::Failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) return Waited::Running;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

ProcessResult ProcessLauncher::RunBounded(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          std::uint32_t limitMs, std::uint32_t) {
  ProcessResult result = Run(program, args, limitMs);
  if (result.started && !result.finished && result.error.empty())
    result.error = "this launcher cannot end a program: it may still run";
  return result;
}

ProcessResult PosixProcessLauncher::Run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        std::optional<std::uint32_t> waitMs) {
  ProcessResult result;
  const pid_t pid = Spawn(program, args, false, result);
  if (pid == 0) return result;
  if (!waitMs) {
    ReapLater(pid);
    return result;
  }
  const Waited waited = WaitFor(pid, *waitMs, result);
  if (waited == Waited::Ended) result.finished = true;
  if (waited == Waited::Running) ReapLater(pid);
  return result;
}

ProcessResult PosixProcessLauncher::RunBounded(const std::filesystem::path& program,
                                               const std::vector<std::string>& args, std::uint32_t limitMs,
                                               std::uint32_t graceMs) {
  ProcessResult result;
  const pid_t pid = Spawn(program, args, true, result);
  if (pid == 0) return result;
  Waited waited = WaitFor(pid, limitMs, result);
  if (waited == Waited::Ended) result.finished = true;
  if (waited != Waited::Running) return result;
  // The group is the tool and whatever it started; the tool's pid names it, and stays
  // its own until the tool is reaped, so the signals reach no other process.
  ::kill(-pid, SIGTERM);
  WaitFor(pid, graceMs, result, false);
  ::kill(-pid, SIGKILL);  // the tool, or what it started and left behind
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.error.clear();
  result.ended = true;
  result.exitCode = -1;
  return result;
}

ProcessLauncher& CurrentProcessLauncher() { return InstalledLauncher::Current(); }

ProcessLauncher* SetProcessLauncher(ProcessLauncher* launcher) { return InstalledLauncher::Install(launcher); }

bool WriteProgramFile(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  // A name already taken (by a leftover or by something planted) is never opened: the
  // exclusive create refuses it and the next name is tried.
  std::filesystem::path temp;
  const int fd = CreateTemporaryFile(path, 0700, &temp);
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
