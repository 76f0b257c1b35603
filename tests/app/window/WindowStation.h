#pragma once

// A station folder for the main window's tests: our two vendor libraries in place, a
// simulated station from a description with its driver services and programs, the
// tester unit, a virtual clock and a message recorder. The window is built by the test
// (after it has written System.ini or Config files) with Open().

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/window/MainForm.h"
#include "platform/Clock.h"
#include "platform/DriverService.h"
#include "platform/Messages.h"
#include "platform/device/DeviceBackend.h"
#include "sim/station/SimStation.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {

class WindowStationTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // Builds the station from the description (the demo station when empty).
  void Build(const std::string& description = {});
  // The window, shown (its first show runs the start-up) unless show is false.
  TMainForm& Open(const CommandLine& commandLine = {}, bool show = true);
  void WriteSystemIni(const std::string& text);
  void WriteConfig(const std::string& name, const std::string& text = "[TESTPROCEDURE]\r\n");
  const std::filesystem::path& Folder() const { return folder_->Path(); }
  sim::SimStation& Station() { return *station_; }
  std::vector<std::string> Errors() const;

  template <class T>
  T* Control(const char* name) {
    T* w = form_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  platform::VirtualClock clock_{1000};
  std::unique_ptr<TMainForm> form_;
  std::unique_ptr<platform::ScopedMessageRecorder> messages_;

 private:
  std::unique_ptr<platform::ScopedClock> scopedClock_;
  std::unique_ptr<vorlane::test::TempProgramFolder> folder_;
  std::unique_ptr<sim::SimStation> station_;
  std::unique_ptr<platform::ScopedDeviceBackend> backend_;
  std::unique_ptr<platform::ScopedDriverServiceManager> services_;
  platform::ProcessLauncher* previousLauncher_ = nullptr;
  bool built_ = false;
};

// A PCIe tester station: a PEX8618 switch (twelve slots) with drives behind record 0
// ports 0 and 5, and one drive behind record 1.
extern const char* const kTwelveSlotStation;
// A PEX8748 switch with a four-slot tester board; drives behind switch ports 2 and 7.
extern const char* const kFourSlotStation;
// Two inbox drives and nothing else.
extern const char* const kPlainStation;

}  // namespace vorlane::app::test
