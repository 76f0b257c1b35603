// The built vorlane executable as a newcomer starts it: headless, on a fresh station
// folder, timed, stopped by a signal, refused, twice on one folder.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "production/images/DemoFirmware.h"
#include "support/PseudoTerminal.h"
#include "support/TempFolder.h"

namespace vorlane::app {
namespace {

namespace fs = std::filesystem;

// Only a bound for a station that hangs, never a measure of speed.
constexpr int kHangMs = 60000;

class StationProcessTest : public ::testing::Test {
 protected:
  // A working station folder holds our two vendor libraries, which the window loads.
  void SetUp() override {
    fs::create_directories(station_ / "station" / "OmbrivaneDll");
    fs::copy_file(VORLANE_OMBRIVA_DLL, Folder() / "OmbrivaneDll" / "Ombriva.dll");
    fs::copy_file(VORLANE_VX5140QEDLL_DLL, Folder() / "VX5140QEDLL.dll");
  }

  fs::path Folder() const { return station_ / "station"; }

  void Start(QProcess& process, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VORLANE_STATION_DIR",
                             "VORLANE_DEVICE_BACKEND"})
      env.remove(name);
    process.setProcessEnvironment(env);
    // waitForReadyRead waits on this channel; the station speaks on stderr.
    process.setReadChannel(QProcess::StandardError);
    process.start(VORLANE_EXECUTABLE, args);
    ASSERT_TRUE(process.waitForStarted(kHangMs)) << process.errorString().toStdString();
  }

  // Runs the station to its end; its exit status.
  int Run(const QStringList& args) {
    QProcess process;
    Start(process, args);
    if (!process.waitForFinished(kHangMs)) {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << "the station did not end";
    }
    out_ = process.readAllStandardOutput().toStdString();
    err_ = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err_;
    return process.exitCode();
  }

  // Reads the station's stderr until it holds text; false when the station ended first.
  bool WaitForStderr(QProcess& process, const std::string& text) {
    while (err_.find(text) == std::string::npos) {
      if (process.state() != QProcess::Running || !process.waitForReadyRead(kHangMs)) {
        err_ += process.readAllStandardError().toStdString();
        return err_.find(text) != std::string::npos;
      }
      err_ += process.readAllStandardError().toStdString();
    }
    return true;
  }

  void StopAndExpectCleanEnd(QProcess& process) {
    process.terminate();  // SIGTERM
    ASSERT_TRUE(process.waitForFinished(kHangMs)) << "SIGTERM did not end the station";
    err_ += process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err_;
    EXPECT_EQ(process.exitCode(), 0) << err_;
    EXPECT_NE(err_.find("[Vorlane]Closed"), std::string::npos) << err_;
  }

  void WriteSimulatedStation(std::string_view description) {
    test::WriteFileBytes(Folder() / "Platform.ini", "[DEVICES]\r\nBackend=simulated\r\n");
    test::WriteFileBytes(Folder() / "Station.sim.ini", description);
  }

  QString FolderArg() const { return QString::fromStdString(Folder().string()); }

  test::TempFolder station_;
  std::string out_;
  std::string err_;
};

TEST_F(StationProcessTest, HelpPrintsTheOptions) {
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out_.find("--station DIR"), std::string::npos) << out_;
  EXPECT_NE(out_.find("--quit-after MS"), std::string::npos) << out_;
  EXPECT_EQ(Run({"--quit-after", "soon"}), 2);
  EXPECT_NE(err_.find("--quit-after needs milliseconds"), std::string::npos) << err_;
  EXPECT_NE(err_.find("usage: vorlane"), std::string::npos) << err_;
}

TEST_F(StationProcessTest, WordsTheStationDoesNotUseAreNamedInTheDebugLogAndTheStationRuns) {
  EXPECT_EQ(Run({"--station=" + FolderArg(), "/x", "--quit-after", "100", "extra word"}), 0) << err_;
  EXPECT_NE(err_.find("[Vorlane]Argument ignored: /x"), std::string::npos) << err_;
  EXPECT_NE(err_.find("[Vorlane]Argument ignored: extra word"), std::string::npos) << err_;
  EXPECT_NE(err_.find("[Vorlane]Closed"), std::string::npos) << err_;
}

TEST_F(StationProcessTest, QuitAfterEndsAWorkingStationWithStatusZero) {
  EXPECT_EQ(Run({"--station=" + FolderArg(), "--quit-after", "100"}), 0) << err_;
  EXPECT_NE(err_.find("[Vorlane]Station folder: " + Folder().string()), std::string::npos) << err_;
  EXPECT_NE(err_.find("[Vorlane]Closed"), std::string::npos) << err_;
  EXPECT_TRUE(fs::is_directory(Folder() / "Log File")) << "the station ran on the folder given with '='";
}

// A station killed while it replaced a marker file or a dump left the new content's
// temporary file behind; the next start on the folder removes it and keeps the rest.
// The settings files' temporary files go the same way, also those of earlier stations;
// files of the operator's that only look alike stay.
TEST_F(StationProcessTest, AStartRemovesTemporaryFilesAKilledStationLeft) {
  fs::create_directories(Folder() / "TestResult" / "PtestLogFile_Drive20261218");
  fs::create_directories(Folder() / "Config");
  const fs::path left[] = {
      Folder() / "VL00000004_PASS.ini.31337-0.part",
      Folder() / "TestResult" / "PtestLogFile_Drive20261218" / "Port2_VL00000005.bin.31337-3.part",
      Folder() / "System.ini.31337-4.part",
      Folder() / "Config" / "Demo.ini.31337-5.part",
      Folder() / "System.ini.tmp31337-1",
      Folder() / "Config" / "Demo.ini.tmp31337-2",
  };
  const fs::path kept[] = {
      Folder() / "TestResult" / "PtestLogFile_Drive20261218" / "Port1_VL00000003.bin",
      Folder() / "System.ini.tmp",
      Folder() / "x.part",
  };
  for (const fs::path& file : left) test::WriteFileBytes(file, "x");
  for (const fs::path& file : kept) test::WriteFileBytes(file, "x");
  EXPECT_EQ(Run({"--station", FolderArg(), "--quit-after", "100"}), 0) << err_;
  for (const fs::path& file : left) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_NE(err_.find("[Vorlane]Removed 6 temporary files a stopped station left behind"), std::string::npos) << err_;
}

TEST_F(StationProcessTest, ARefusedStartHeadlessSaysWhyOnStderrAndFailsTheTimedRun) {
  WriteSimulatedStation("[a]\r\nType=Sata\r\nDrive=x\r\n");
  EXPECT_EQ(Run({"--station", FolderArg(), "--quit-after", "100"}), 1) << err_;
  const std::string message =
      "[Message]ERROR: Station description " + (Folder() / "Station.sim.ini").string() + ": line 3: Drive=x is not a number";
  EXPECT_NE(err_.find(message), std::string::npos) << err_;

  // The same station with its debug lines in a file still says the error on stderr.
  const fs::path log = station_ / "debug.log";
  EXPECT_EQ(Run({"--station", FolderArg(), "--quit-after", "100", "--debug-log", QString::fromStdString(log.string())}),
            1);
  EXPECT_NE(err_.find("vorlane: ERROR: Station description"), std::string::npos) << err_;
  EXPECT_NE(test::ReadFileBytes(log).find(message), std::string::npos);
}

TEST_F(StationProcessTest, AnUnattendedRunThatCannotStartEndsWithItsOwnStatus) {
  WriteSimulatedStation("[d]\r\nType=Nvme\r\nRoute=Miniport\r\nDrive=1\r\nSerial=S1\r\nPciLocation=3:0.0\r\n");
  fs::create_directories(Folder() / "Config");
  // A configuration whose flash part was cut; the station has no flash database either.
  test::WriteFileBytes(Folder() / "Config" / "Cut.ini", "[TESTPROCEDURE]\r\nFlashPartNum=B16 512Gbi");
  struct Case {
    const char* name;
    std::string says;
  };
  const Case cases[] = {
      {"Missing.ini", "Error!There is no Missing.ini file in ./Config"},
      {"Cut.ini", (Folder() / "Config" / "Cut.ini").string() + " cannot be used for a run: FlashPartNum"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run({"--station", FolderArg(), "/s", c.name}), 3) << c.name << err_;
    EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
    EXPECT_NE(err_.find("the unattended run did not start"), std::string::npos) << err_;
  }
  // Without its pass-through library the station cannot run at all.
  fs::remove(Folder() / "VX5140QEDLL.dll");
  EXPECT_EQ(Run({"--station", FolderArg(), "/s", "Cut.ini"}), 3) << err_;
  EXPECT_NE(err_.find("Load VX5140QE DLL fail"), std::string::npos) << err_;
}

// Without its libraries the station never ran: it says which library and why, and ends
// with the status of a station that could not start.
TEST_F(StationProcessTest, AStationWithoutItsLibrariesEndsAsOneThatCouldNotStart) {
  struct Case {
    const char* removed;
    std::string box;
  };
  const Case cases[] = {
      {"OmbrivaneDll/Ombriva.dll", "Load DLL fail,Error Code=126\r\n" + (Folder() / "OmbrivaneDll" / "Ombriva.dll").string() +
                                       ": cannot open shared object file: No such file or directory"},
      {"VX5140QEDLL.dll", "Load VX5140QE DLL fail,Error Code=126\r\n" + (Folder() / "VX5140QEDLL.dll").string() +
                              ": cannot open shared object file: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    fs::remove_all(Folder());
    SetUp();
    fs::remove(Folder() / c.removed);
    EXPECT_EQ(Run({"--station", FolderArg()}), 1) << err_;
    EXPECT_NE(err_.find("[Message]ERROR: " + c.box), std::string::npos) << err_;
    EXPECT_NE(err_.find("vorlane: the station could not start without its libraries"), std::string::npos) << err_;
  }
}

// The demo station's unattended run cut while its drives work: by SIGTERM, or by the
// host's CLOSE_AP on the serial link. The station ends with the status of a cut run,
// never with that of a finished one, and the drives of the run are recorded failed.
TEST_F(StationProcessTest, AnUnattendedRunCutBeforeItFinishedEndsWithItsOwnStatus) {
  for (const bool byHost : {false, true}) {
    SCOPED_TRACE(byHost ? "CLOSE_AP" : "SIGTERM");
    fs::remove_all(Folder());
    fs::copy(VORLANE_DEMO_STATION, Folder(), fs::copy_options::recursive);
    ASSERT_TRUE(production::WriteDemoFirmwareFiles(Folder()));
    SetUp();
    test::PseudoTerminal line;
    if (byHost) {
      ASSERT_TRUE(line.IsOpen()) << line.Error();
      platform::IniFile system(Folder() / "System.ini");
      system.WriteString("OPTION", "ZEPMPMode", "1");
      system.WriteString("RS232", "EnableUART", "1");
      system.WriteString("RS232", "ComportIndex", "0");
      platform::IniFile(Folder() / "Platform.ini").WriteString("SERIAL", "COM1", line.SlaveName());
    }
    const std::string beginBefore = platform::IniFile(Folder() / "Config" / "Demo.ini").ReadString("TESTPROCEDURE", "SERIALBEGIN", "");
    err_.clear();
    QProcess process;
    Start(process, {"--station", FolderArg(), "/s", "Demo.ini"});
    ASSERT_TRUE(WaitForStderr(process, "[Vorlane]Run started on ports")) << err_;
    if (byHost) {
      ASSERT_TRUE(line.HostSends("CLOSE_AP"));
    } else {
      process.terminate();
    }
    ASSERT_TRUE(process.waitForFinished(kHangMs)) << "the cut did not end the station";
    err_ += process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err_;
    EXPECT_EQ(process.exitCode(), 4) << err_;
    EXPECT_NE(err_.find("the unattended run was cut before it finished"), std::string::npos) << err_;
    // Every drive of the run has its row, failed by the cut; its serial stays used.
    std::string rows;
    for (const fs::directory_entry& e : fs::directory_iterator(Folder() / "Log File"))
      if (e.is_regular_file()) rows += test::ReadFileBytes(e.path());
    int cut = 0;
    for (std::size_t at = rows.find("F090"); at != std::string::npos; at = rows.find("F090", at + 1)) ++cut;
    EXPECT_EQ(cut, 4) << rows;
    int markers = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(Folder()))
      markers += e.path().filename().string().ends_with("_FAIL.ini") ? 1 : 0;
    EXPECT_EQ(markers, 4);
    EXPECT_NE(platform::IniFile(Folder() / "Config" / "Demo.ini").ReadString("TESTPROCEDURE", "SERIALBEGIN", ""),
              beginBefore);
  }
}

TEST_F(StationProcessTest, ARefusedStartHeadlessWaitsForNobodyAndEndsOnSigterm) {
  WriteSimulatedStation("[a]\r\nType=Sata\r\nDrive=x\r\n");
  QProcess process;
  Start(process, {"--station", FolderArg()});
  ASSERT_TRUE(WaitForStderr(process, "[Message]ERROR: Station description")) << err_;
  StopAndExpectCleanEnd(process);
}

TEST_F(StationProcessTest, SigtermDuringStartUpEndsTheStationCleanly) {
  QProcess process;
  Start(process, {"--station", FolderArg()});
  ASSERT_TRUE(WaitForStderr(process, "[Vorlane]Station folder")) << err_;
  StopAndExpectCleanEnd(process);
}

TEST_F(StationProcessTest, ASecondStationOnTheSameFolderIsRefused) {
  QProcess first;
  Start(first, {"--station", FolderArg()});
  ASSERT_TRUE(WaitForStderr(first, "[Vorlane]Station folder")) << err_;
  const std::string firstErr = err_;

  EXPECT_EQ(Run({"--station", FolderArg(), "--quit-after", "100"}), 2);
  EXPECT_NE(err_.find("vorlane: Another station is running on the station folder " + Folder().string()),
            std::string::npos)
      << err_;
  EXPECT_EQ(err_.find("[Message]"), std::string::npos) << "headless, no box is even recorded\n" << err_;

  err_ = firstErr;
  StopAndExpectCleanEnd(first);
  EXPECT_EQ(Run({"--station", FolderArg(), "--quit-after", "100"}), 0) << "free again once the first ended\n" << err_;
}

TEST_F(StationProcessTest, FoldersAndLogsThatCannotServeAreRefusedOnStderr) {
  test::WriteFileBytes(station_ / "file", "x");
  struct Case {
    QStringList args;
    std::string error;
  };
  const Case cases[] = {
      {{"--station", QString::fromStdString((station_ / "file").string())}, "is no folder"},
      {{"--station", ""}, "--station needs a folder"},
      {{"--station", FolderArg(), "--debug-log", QString::fromStdString(station_.Path().string())},
       "cannot be opened: Is a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), 2) << c.error;
    EXPECT_NE(err_.find(c.error), std::string::npos) << err_;
  }
}

}  // namespace
}  // namespace vorlane::app
