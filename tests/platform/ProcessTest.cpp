#include "platform/Process.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <csignal>

#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;
using SteadyTime = std::chrono::steady_clock;

std::vector<std::uint8_t> Script(int exitCode) {
  const std::string text = "#!/bin/sh\nexit " + std::to_string(exitCode) + "\n";
  return {text.begin(), text.end()};
}

TEST(ProcessTest, OnlyAbsolutePathsAreStarted) {
  for (const char* program : {"sh", "bin/sh", "./sh"}) {
    ProcessResult r = RunProgram(program, {"-c", "exit 0"}, 5000u);
    EXPECT_FALSE(r.started) << program;
    EXPECT_NE(r.error.find("not an absolute path"), std::string::npos) << r.error;
  }
  ProcessResult missing = RunProgram("/nonexistent/helper", {}, 5000u);
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
}

TEST(ProcessTest, AWaitedProgramGivesItsExitCode) {
  for (int code : {0, 3}) {
    ProcessResult r = RunProgram("/bin/sh", {"-c", "exit " + std::to_string(code)}, 10000u);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, code);
  }
}

TEST(ProcessTest, ArgumentsArePassedAsTheyAreWithoutAShell) {
  // Each argument arrives whole: blanks and shell signs are not interpreted.
  ProcessResult r = RunProgram("/bin/sh", {"-c", "test \"$1\" = 'a b;$x' && exit 7", "sh", "a b;$x"}, 10000u);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 7);
}

TEST(ProcessTest, WithoutWaitingTheCallReturnsAtOnce) {
  const auto start = SteadyTime::now();
  ProcessResult r = RunProgram("/bin/sleep", {"3"}, std::nullopt);
  EXPECT_LT(SteadyTime::now() - start, std::chrono::milliseconds(2500));
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.exitCode, -1);
}

TEST(ProcessTest, AProgramOutlastingTheWaitIsNotFinished) {
  ProcessResult r = RunProgram("/bin/sleep", {"3"}, 100u);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.exitCode, -1);
}

// Whether a process still runs: there and no zombie (an orphan the run ended waits for
// the system to reap it). Nothing when it cannot be told (no /proc). A process sent
// SIGKILL dies when the kernel next schedules it: it is given a few seconds to.
std::optional<bool> StillRuns(int pid) {
  std::optional<bool> runs;
  for (int look = 0; look < 100; ++look) {
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = vorlane::test::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(") ");
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    runs = stat[close + 2] != 'Z' && stat[close + 2] != 'X';
    if (!*runs) return runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return runs;
}

// A bounded run ends what outlasts its limit, the program and what it started, even
// when they ignore SIGTERM, and reaps it before it returns.
TEST(ProcessTest, ABoundedRunEndsAProgramPastItsLimitWithWhatItStarted) {
  vorlane::test::TempFolder folder;
  const fs::path pids = folder.Path() / "pids";
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"a program that ends on SIGTERM", "echo $$ > '" + pids.string() + "'; exec sleep 30"},
      {"a program that ignores SIGTERM and started another",
       "trap '' TERM; sleep 30 & echo $$ $! > '" + pids.string() + "'; while :; do sleep 1; done"},
  };
  PosixProcessLauncher launcher;
  for (const Case& c : cases) {
    fs::remove(pids);
    const ProcessResult r = launcher.RunBounded("/bin/sh", {"-c", c.script}, 300, 200);
    EXPECT_TRUE(r.started) << c.what;
    EXPECT_FALSE(r.finished) << c.what;
    EXPECT_TRUE(r.ended) << c.what;
    EXPECT_TRUE(r.error.empty()) << c.what << ": " << r.error;
    std::istringstream written(vorlane::test::ReadFileBytes(pids));
    int pid = 0, count = 0;
    while (written >> pid) {
      ++count;
      EXPECT_NE(StillRuns(pid), std::optional<bool>(true)) << c.what << ": process " << pid << " still runs";
    }
    EXPECT_GT(count, 0) << c.what;
  }
  const ProcessResult quick = launcher.RunBounded("/bin/sh", {"-c", "exit 4"}, 10000, 200);
  EXPECT_TRUE(quick.finished);
  EXPECT_FALSE(quick.ended);
  EXPECT_EQ(quick.exitCode, 4);
}

// A launcher that cannot end a program says so instead of passing it over.
TEST(ProcessTest, ALauncherThatCannotEndAProgramSaysItMayStillRun) {
  class Leaving final : public ProcessLauncher {
   public:
    ProcessResult Run(const fs::path&, const std::vector<std::string>&, std::optional<std::uint32_t>) override {
      ProcessResult r;
      r.started = true;
      return r;
    }
  } leaving;
  const ProcessResult r = leaving.RunBounded("/bin/tool", {}, 10, 10);
  EXPECT_FALSE(r.finished);
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(r.error, "this launcher cannot end a program: it may still run");
}

// What stands at a helper program's name (an older copy, a link planted to a file
// elsewhere or to nothing) is replaced, never written through, and the program that
// runs is the one written, runnable by its owner only.
TEST(ProcessTest, AProgramFileReplacesWhatStandsAtItsNameAndRuns) {
  test::TempFolder folder, outside;
  const fs::path program = folder / "helper";
  const fs::path victim = outside / "victim";
  test::WriteFileBytes(victim, "keep me");
  struct Case {
    const char* what;
    void (*plant)(const fs::path& program, const fs::path& outside);
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"an older copy", [](const fs::path& p, const fs::path&) { test::WriteFileBytes(p, "#!/bin/sh\nexit 1\n"); }},
      {"a link to a file", [](const fs::path& p, const fs::path& o) { fs::create_symlink(o / "victim", p); }},
      {"a link to nothing", [](const fs::path& p, const fs::path& o) { fs::create_symlink(o / "absent", p); }},
  };
  int exitCode = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(program);
    c.plant(program, outside.Path());
    ASSERT_TRUE(WriteProgramFile(program, Script(++exitCode)));
    const fs::file_status status = fs::symlink_status(program);
    EXPECT_EQ(status.type(), fs::file_type::regular);
    EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::owner_all);
    const ProcessResult r = RunProgram(program, {}, 10000u);
    EXPECT_TRUE(r.finished) << r.error;
    EXPECT_EQ(r.exitCode, exitCode);
    EXPECT_EQ(test::ReadFileBytes(victim), "keep me");
    EXPECT_FALSE(fs::exists(outside / "absent"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1) << "no leftover";
  }
}

TEST(ProcessTest, AProgramFileThatCannotBeMadeLeavesNothingBehind) {
  test::TempFolder folder;
  test::WriteFileBytes(folder / "helper" / "inside", "a folder at the name");
  EXPECT_FALSE(WriteProgramFile(folder / "helper", Script(0)));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
  EXPECT_EQ(test::ReadFileBytes(folder / "helper" / "inside"), "a folder at the name");
  EXPECT_FALSE(WriteProgramFile(folder / "missing" / "helper", Script(0)));
}

}  // namespace
}  // namespace vorlane::platform
