#pragma once

// A station of twelve drives on the maker's driver, the demo firmware set in the program
// folder, a configuration with the standard production options, and the main window on
// it: Start() presses Start on the chosen ports and WaitForRunEnd() serves the window
// until the run has been finished.

#include <cstdint>
#include <string>
#include <vector>

#include "app/window/WindowStation.h"

namespace vorlane::app::test {

// "SN-RUN-<p>", one drive per port, Miniport route; drive p holds capacities[p] (a
// description's Capacity), 256 GB where none is given.
std::string TwelveDriveStation(int count = 12, const std::vector<std::string>& capacities = {});
std::string RunDriveSerial(int port);

class RunWindowTest : public WindowStationTest {
 protected:
  void TearDown() override;
  // Builds the station, the firmware and the configuration "Line" (extra keys appended to
  // its [TESTPROCEDURE]); System.ini gets `systemIni` after the line naming Line.ini.
  void Prepare(int drives = 12, const std::string& testProcedure = {}, const std::string& systemIni = {});
  // The same on a station of the given description.
  void PrepareStation(const std::string& station, const std::string& testProcedure = {},
                      const std::string& systemIni = {});
  // Opens the window and selects `mask` of the present ports (all when 0).
  TMainForm& OpenAndSelect(std::uint32_t mask = 0, const CommandLine& commandLine = {});
  // Serves the window until no run goes (and no worker runs); false after `seconds` of
  // real time.
  bool WaitForRunEnd(int seconds = 120);
  std::string StatusText(int port);
  std::string Caption(const char* name);
};

}  // namespace vorlane::app::test
