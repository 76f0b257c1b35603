// The demo station as the README gives it to a newcomer: the folder of
// resources/demo-station with our firmware set and libraries, started unattended on
// Demo.ini by the built executable. Its first run writes what a line's station writes
// (daily report rows, traces, marker files) and changes only the begin serial of its
// configuration.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "production/images/DemoFirmware.h"
#include "support/TempFolder.h"

namespace vorlane::app {
namespace {

namespace fs = std::filesystem;

// Only a bound for a station that hangs, never a measure of speed.
constexpr int kHangMs = 180000;

const fs::path kDemo = VORLANE_DEMO_STATION;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<fs::path> FilesIn(const fs::path& folder, const std::regex& name) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file() && std::regex_match(e.path().filename().string(), name)) files.push_back(e.path());
  return files;
}

TEST(DemoStationTest, TheDescriptionsCommentsNameSourcesThatExist) {
  const fs::path source = kDemo.parent_path().parent_path();
  const std::string text = test::ReadFileBytes(kDemo / "Station.sim.ini");
  const std::regex named(R"(src/[A-Za-z0-9_/]+\.h)");
  int count = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it, ++count)
    EXPECT_TRUE(fs::is_regular_file(source / it->str())) << it->str();
  EXPECT_GT(count, 0);
}

// The demo's flash database and drives agree: every drive of the description carries the
// flash ID of the part Demo.ini names, and the README names every part of the database.
TEST(DemoStationTest, TheDrivesCarryThePartDemoIniNamesAndTheReadmeListsTheDatabasesParts) {
  const std::string config = test::ReadFileBytes(kDemo / "Config" / "Demo.ini");
  std::smatch part;
  ASSERT_TRUE(std::regex_search(config, part, std::regex("FlashPartNum=([^\r\n]*)")));
  std::string id;
  for (const production::DemoFlashPart& p : production::DemoFlashParts())
    if (part[1].str() == p.name) id = std::regex_replace(std::string(p.id), std::regex(" "), "");
  ASSERT_EQ(id.size(), 12u) << part[1].str() << " is a part of the demo database";
  const std::string description = test::ReadFileBytes(kDemo / "Station.sim.ini");
  int drives = 0;
  for (const std::string& line : Lines(description)) {
    drives += line.rfind("Type=Nvme", 0) == 0;
    if (line.rfind("FlashId=", 0) == 0) {
      EXPECT_EQ(line.substr(8, 12), id) << line;
    }
  }
  int ids = 0;
  for (const std::string& line : Lines(description)) ids += line.rfind("FlashId=", 0) == 0;
  EXPECT_EQ(ids, drives);
  EXPECT_GT(drives, 0);

  // The README's lines are wrapped: its words are compared one blank apart.
  const std::string readme =
      std::regex_replace(test::ReadFileBytes(kDemo.parent_path().parent_path() / "README.md"), std::regex("\\s+"), " ");
  for (const production::DemoFlashPart& p : production::DemoFlashParts())
    EXPECT_NE(readme.find(p.name), std::string::npos) << p.name;
}

TEST(DemoStationTest, AFreshDemosFirstUnattendedRunWritesReportsTracesAndMarkersAndKeepsItsConfiguration) {
  test::TempFolder temp;
  const fs::path folder = temp / "station";
  fs::copy(kDemo, folder, fs::copy_options::recursive);
  ASSERT_TRUE(production::WriteDemoFirmwareFiles(folder));
  fs::create_directories(folder / "OmbrivaneDll");
  fs::copy_file(VORLANE_OMBRIVA_DLL, folder / "OmbrivaneDll" / "Ombriva.dll");
  fs::copy_file(VORLANE_VX5140QEDLL_DLL, folder / "VX5140QEDLL.dll");
  const std::string shipped = test::ReadFileBytes(kDemo / "Config" / "Demo.ini");

  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VORLANE_STATION_DIR", "VORLANE_DEVICE_BACKEND"})
    env.remove(name);
  process.setProcessEnvironment(env);
  process.start(VORLANE_EXECUTABLE, {"--station", QString::fromStdString(folder.string()), "/s", "Demo.ini"});
  ASSERT_TRUE(process.waitForStarted(kHangMs)) << process.errorString().toStdString();
  if (!process.waitForFinished(kHangMs)) {
    process.kill();
    process.waitForFinished();
    FAIL() << "the unattended run did not end";
  }
  const std::string err = process.readAllStandardError().toStdString();
  ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << err;
  EXPECT_EQ(process.exitCode(), 0) << err;
  EXPECT_EQ(err.find("[Message]ERROR"), std::string::npos) << err;

  // The daily report: its header and one row per drive of the run.
  const std::vector<fs::path> reports = FilesIn(folder / "Log File", std::regex(R"(\d{8}\.txt)"));
  ASSERT_EQ(reports.size(), 1u) << err;
  const std::vector<std::string> rows = Lines(test::ReadFileBytes(reports[0]));
  EXPECT_GE(rows.size(), 3u) << test::ReadFileBytes(reports[0]);
  // Traces and marker files, one per drive.
  const std::vector<fs::path> traces = FilesIn(folder / "Log File" / "Trace", std::regex(R"(\d{8}_Port\d+_Trace\.txt)"));
  const std::vector<fs::path> markers = FilesIn(folder, std::regex(R"(.+_(PASS|FAIL)\.ini)"));
  EXPECT_FALSE(traces.empty()) << err;
  EXPECT_FALSE(markers.empty()) << err;
  EXPECT_EQ(traces.size(), markers.size());

  // The configuration as the station saves it: only the begin serial moved on.
  const std::vector<std::string> before = Lines(shipped);
  const std::vector<std::string> after = Lines(test::ReadFileBytes(folder / "Config" / "Demo.ini"));
  ASSERT_EQ(after.size(), before.size()) << test::ReadFileBytes(folder / "Config" / "Demo.ini");
  std::set<std::string> changed;
  for (std::size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) changed.insert(after[i].substr(0, after[i].find('=')));
  EXPECT_EQ(changed, std::set<std::string>{"SERIALBEGIN"});
}

}  // namespace
}  // namespace vorlane::app
