/*
 * Checks how the program reads its command line and settles on its files: ParseCommandLine sorts
 * arguments into options, ignored words and errors, ChooseStationFolder picks the station's
 * folder, and CheckDebugLogFile tries the log file. The parsing tests need only argument lists,
 * while the folder and log tests work on real files in a TempFolder. Error texts are compared
 * whole, so a change of wording has to be made here as well.
 */
#include "app/CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace vorlane::app {
namespace {

TEST(CommandLineTest, TheStationsOwnWordsAndThePortsOptions) {
  // Without arguments the folder stays unset rather than empty; an unset folder is what sends
  // ChooseStationFolder on to the environment.
  const CommandLine none = ParseCommandLine({});
  EXPECT_FALSE(none.stationFolder);
  EXPECT_FALSE(none.quitAfterMs);
  EXPECT_EQ(none.unattendedConfig, "");
  EXPECT_FALSE(none.noClose);
  EXPECT_FALSE(none.debugLogFile);
  EXPECT_TRUE(none.errors.empty());

  // Folder and configuration name contain blanks: an argument is taken whole and not split again.
  const CommandLine all =
      ParseCommandLine({"--station", "/srv/station one", "--quit-after", "3000", "/s", "Line A.ini", "/noClose",
                        "--debug-log", "/srv/station one/station.log"});
  EXPECT_EQ(all.stationFolder, std::filesystem::path("/srv/station one"));
  EXPECT_EQ(all.debugLogFile, std::filesystem::path("/srv/station one/station.log"));
  EXPECT_EQ(all.quitAfterMs, 3000u);
  EXPECT_EQ(all.unattendedConfig, "Line A.ini");
  EXPECT_TRUE(all.noClose);
  EXPECT_TRUE(all.errors.empty());

  // Only the exact words ask for the unattended run; other spellings are ignored, with
  // the name after "/S", and so is "/noClose" anywhere but right after "/s <name>".
  const CommandLine upper = ParseCommandLine({"/S", "Line B", "/NOCLOSE"});
  EXPECT_FALSE(upper.unattended);
  EXPECT_FALSE(upper.noClose);
  EXPECT_EQ(upper.ignored, (std::vector<std::string>{"/S", "Line B", "/NOCLOSE"}));
  EXPECT_TRUE(upper.errors.empty());
  const CommandLine apart = ParseCommandLine({"/s", "Line C", "--quit-after", "10", "/noClose"});
  EXPECT_TRUE(apart.unattended);
  EXPECT_EQ(apart.unattendedConfig, "Line C");
  EXPECT_FALSE(apart.noClose);
  EXPECT_EQ(apart.ignored, std::vector<std::string>{"/noClose"});
}

TEST(CommandLineTest, ArgumentsNotUnderstoodAreReported) {
  // The whole error list is compared with this one text, so an argument that raised a second error
  // would fail its row.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Both spellings of an option must give the same text. The numbers guard against lenient
  // parsing: "12abc" must not pass as 12, "-5" must not turn into a large unsigned value, and
  // 99999999999, above the 32-bit limit of 4294967295, must not wrap.
  const Case cases[] = {
      {{"--station"}, "--station needs a folder"},
      {{"--station", ""}, "--station needs a folder"},
      {{"--station="}, "--station needs a folder"},
      {{"--debug-log="}, "--debug-log needs a file"},
      {{"--quit-after=soon"}, "--quit-after needs milliseconds"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--debug-log"}, "--debug-log needs a file"},
      {{"--debug-log", ""}, "--debug-log needs a file"},
      {{"--quit-after"}, "--quit-after needs milliseconds"},
      {{"--quit-after", "soon"}, "--quit-after needs milliseconds"},
      {{"--quit-after", "-5"}, "--quit-after needs milliseconds"},
      {{"--quit-after", "12abc"}, "--quit-after needs milliseconds"},
      {{"--quit-after", ""}, "--quit-after needs milliseconds"},
      {{"--quit-after", "99999999999"}, "--quit-after needs milliseconds"},
      {{"/s"}, "/s needs a configuration name"},
  };
  for (const auto& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.errors, std::vector<std::string>{c.error}) << c.args.front();
  }
}

TEST(CommandLineTest, WordsTheStationDoesNotUseAreIgnoredAndTheOptionsAroundThemStillHold) {
  // "--stations=/srv" begins like "--station" and would be taken for it by a prefix match. "Line
  // A.ini" is ignored because it follows the value of --station, not "/s".
  const CommandLine cl =
      ParseCommandLine({"/x", "--station", "/srv/a", "Line A.ini", "--stations=/srv", "-v", "/s", "Line", "/noClose"});
  EXPECT_TRUE(cl.errors.empty());
  // Ignored words keep the order in which they were given.
  EXPECT_EQ(cl.ignored, (std::vector<std::string>{"/x", "Line A.ini", "--stations=/srv", "-v"}));
  EXPECT_EQ(cl.stationFolder, std::filesystem::path("/srv/a"));
  EXPECT_TRUE(cl.unattended);
  EXPECT_EQ(cl.unattendedConfig, "Line");
  EXPECT_TRUE(cl.noClose);
  // An ignored word does not excuse an option of ours without its value.
  EXPECT_EQ(ParseCommandLine({"extra", "--quit-after", "soon"}).errors,
            std::vector<std::string>{"--quit-after needs milliseconds"});
}

TEST(CommandLineTest, OptionsTakeTheirValueAfterAnEqualsSignAsWell) {
  // Only the first equals sign separates name and value, so a folder may contain one itself: the
  // value here is "/srv/station=one".
  const CommandLine cl =
      ParseCommandLine({"--station=/srv/station=one", "--quit-after=3000", "--debug-log=/var/log/station.log"});
  EXPECT_TRUE(cl.errors.empty());
  EXPECT_EQ(cl.stationFolder, std::filesystem::path("/srv/station=one"));
  EXPECT_EQ(cl.quitAfterMs, 3000u);
  EXPECT_EQ(cl.debugLogFile, std::filesystem::path("/var/log/station.log"));
}

TEST(CommandLineTest, HelpNamesEveryOption) {
  EXPECT_TRUE(ParseCommandLine({"--help"}).help);
  EXPECT_TRUE(ParseCommandLine({"-h"}).help);
  EXPECT_FALSE(ParseCommandLine({}).help);
  // This list is kept by hand: a new option is covered only once it is added. The last entry is
  // the environment variable, which the usage text has to name too.
  for (const char* option : {"--station", "--debug-log", "--quit-after", "/s", "/noClose", "--help", "VORLANE_STATION_DIR"})
    EXPECT_NE(UsageText().find(option), std::string::npos) << option;
}

class StationFolderTest : public ::testing::Test {
 protected:
  // Fills in only the folder, so the choice is tested without the parser. Clearing error_ first
  // makes sure that a text found afterwards comes from this call.
  std::optional<std::filesystem::path> Choose(std::optional<std::filesystem::path> station, const char* environment) {
    CommandLine cl;
    cl.stationFolder = std::move(station);
    error_.clear();
    return ChooseStationFolder(cl, environment, exeFolder_, &error_);
  }

  test::TempFolder folder_;
  // The tests do not create this folder; they expect the path back as given, whether or not it
  // exists.
  const std::filesystem::path exeFolder_ = "/opt/vorlane/bin";
  std::string error_;
};

TEST_F(StationFolderTest, TheOptionWinsAndAMissingFolderIsMade) {
  // Two levels are missing, so the parent has to be made as well. The environment names a folder
  // that does not exist, which would be an error on its own; the option must keep it from being
  // looked at. The temporary path behind c_str() lives until the end of this statement.
  const auto made = Choose(folder_ / "new" / "station", (folder_ / "elsewhere").c_str());
  EXPECT_EQ(made, folder_ / "new" / "station");
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "new" / "station"));
  EXPECT_EQ(Choose(folder_.Path(), nullptr), folder_.Path());
}

TEST_F(StationFolderTest, TheEnvironmentNamesAnExistingFolderElseTheExecutablesFolderServes) {
  EXPECT_EQ(Choose(std::nullopt, folder_.Path().c_str()), folder_.Path());
  EXPECT_EQ(Choose(std::nullopt, nullptr), exeFolder_);
  // An empty variable counts as unset, not as a folder with an empty name.
  EXPECT_EQ(Choose(std::nullopt, ""), exeFolder_);
}

// A folder that is no folder must never be passed over: the station would write its
// reports nowhere, or into a fresh folder nobody looks at.
TEST_F(StationFolderTest, WhatIsNoFolderIsRefusedByName) {
  test::WriteFileBytes(folder_ / "file", "x");
  const std::string file = (folder_ / "file").string();
  const std::string missing = (folder_ / "missing").string();
  // The environment is a string here, so rows that do not use it pass "", which counts as unset.
  struct Case {
    std::optional<std::filesystem::path> station;
    std::string environment;
    std::string error;
  };
  // In the second row a plain file stands where the parent folder should be, so making the folder
  // fails, and the system's own message ends the text. A missing folder is an error only when the
  // environment names it; the option would make it.
  const Case cases[] = {
      {folder_ / "file", "", "--station " + file + " is no folder"},
      {folder_ / "file" / "below", "", "--station " + file + "/below cannot be made: Not a directory"},
      {std::nullopt, missing, "VORLANE_STATION_DIR " + missing + " does not exist"},
      {std::nullopt, file, "VORLANE_STATION_DIR " + file + " is no folder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Choose(c.station, c.environment.c_str()), std::nullopt) << c.error;
    EXPECT_EQ(error_, c.error);
  }
  // Refusing the environment's folder must not create it on the way.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(DebugLogFileTest, ALogThatCannotBeOpenedIsSaidByName) {
  test::TempFolder folder;
  // An empty string means the log can be opened. The check really opens the file, so a missing one
  // exists afterwards.
  EXPECT_EQ(CheckDebugLogFile(folder / "station.log"), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "station.log"));
  test::WriteFileBytes(folder / "kept.log", "earlier lines\n");
  EXPECT_EQ(CheckDebugLogFile(folder / "kept.log"), "");
  EXPECT_EQ(test::ReadFileBytes(folder / "kept.log"), "earlier lines\n") << "appended to, never cut";
  EXPECT_EQ(CheckDebugLogFile(folder.Path()), "--debug-log " + folder.Path().string() + " cannot be opened: Is a directory");
  // Unlike the station folder, the log's missing parent folder is not made.
  EXPECT_EQ(CheckDebugLogFile(folder / "missing" / "station.log"),
            "--debug-log " + (folder / "missing" / "station.log").string() + " cannot be opened: No such file or directory");
}

}  // namespace
}  // namespace vorlane::app
