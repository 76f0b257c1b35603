#include "platform/Process.h"

#include <chrono>

#include <gtest/gtest.h>

namespace vorlane::platform {
namespace {

using SteadyTime = std::chrono::steady_clock;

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

}  // namespace
}  // namespace vorlane::platform
