#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace vorlane::app {
namespace {

TEST(CommandLineTest, TheStationsOwnWordsAndThePortsOptions) {
  const CommandLine none = ParseCommandLine({});
  EXPECT_FALSE(none.stationFolder);
  EXPECT_FALSE(none.quitAfterMs);
  EXPECT_EQ(none.unattendedConfig, "");
  EXPECT_FALSE(none.noClose);
  EXPECT_FALSE(none.debugLogFile);
  EXPECT_TRUE(none.errors.empty());

  const CommandLine all =
      ParseCommandLine({"--station", "/srv/station one", "--quit-after", "3000", "/s", "Line A.ini", "/noClose",
                        "--debug-log", "/tmp/station.log"});
  EXPECT_EQ(all.stationFolder, std::filesystem::path("/srv/station one"));
  EXPECT_EQ(all.debugLogFile, std::filesystem::path("/tmp/station.log"));
  EXPECT_EQ(all.quitAfterMs, 3000u);
  EXPECT_EQ(all.unattendedConfig, "Line A.ini");
  EXPECT_TRUE(all.noClose);
  EXPECT_TRUE(all.errors.empty());

  // Switches are taken without regard to case.
  const CommandLine upper = ParseCommandLine({"/S", "Line B", "/NOCLOSE"});
  EXPECT_EQ(upper.unattendedConfig, "Line B");
  EXPECT_TRUE(upper.noClose);
  EXPECT_TRUE(upper.errors.empty());
}

TEST(CommandLineTest, ArgumentsNotUnderstoodAreReported) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--station"}, "--station needs a folder"},
      {{"--debug-log"}, "--debug-log needs a file"},
      {{"--debug-log", ""}, "--debug-log needs a file"},
      {{"--quit-after"}, "--quit-after needs milliseconds"},
      {{"--quit-after", "soon"}, "--quit-after needs milliseconds"},
      {{"--quit-after", "-5"}, "--quit-after needs milliseconds"},
      {{"--quit-after", "12abc"}, "--quit-after needs milliseconds"},
      {{"--quit-after", ""}, "--quit-after needs milliseconds"},
      {{"--quit-after", "99999999999"}, "--quit-after needs milliseconds"},
      {{"/s"}, "/s needs a configuration name"},
      {{"/x"}, "unknown argument: /x"},
      {{"Line A.ini"}, "unknown argument: Line A.ini"},
  };
  for (const auto& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.errors, std::vector<std::string>{c.error}) << c.args.front();
  }
}

}  // namespace
}  // namespace vorlane::app
