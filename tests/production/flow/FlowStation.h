#pragma once

// A production run on the simulated station without a window: our two libraries linked
// into a temporary program folder and bound as the station binds them, the library's
// drives opened, a run state whose ports show on recording views, and a virtual clock.
// Start() prepares a port as the run start does (options, identity, daily row, handle,
// worker behind the start gate); Run() releases the workers together and serves the
// window thread until every worker has ended.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "config/ConfigRecord.h"
#include "config/SystemIni.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/Messages.h"
#include "platform/device/DeviceBackend.h"
#include "production/flow/InitQrvDiskThread.h"
#include "production/flow/RecordingPortView.h"
#include "production/run/RunState.h"
#include "sim/station/SimStation.h"
#include "support/TempFolder.h"

namespace vorlane::production::test {

// One drive per port, on the system's NVMe driver unless another route is named:
// "SN-PORT-<p>", capacities from sizes (cycled), model and firmware as the description
// gives them, running the MP firmware.
std::string StationOfDrives(int count, const std::vector<std::string>& sizes = {"256GB"},
                            std::string_view route = "Inbox");
std::string PortSerial(int port);

class FlowStation : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the station and loads the libraries; the version text of the pretest library
  // when given.
  void Install(const std::string& description, std::string_view libraryVersion = {});

  // The run start's work for one port: options copied, identity given (serial, model,
  // firmware of the record), daily row stamped, the drive's library handle found by its
  // serial, a suspended worker made and the port's bit set.
  void Start(int port, std::string_view driveSerial, std::string_view recordSerial = {});
  // Resumes the workers and serves the window thread until all have ended; joins them.
  void Run();

  SlotRunRecord& Record(int port) { return state_->Slot(port); }
  InitQrvDiskThread& Worker(int port) { return *state_->SlotThreads[static_cast<std::size_t>(port)]; }
  RecordingPortView& View(int port) { return views_[static_cast<std::size_t>(port)]; }
  // The lamp commands in the order given: port counted from 1, and pass.
  std::vector<std::pair<int, bool>> Lamps() const;

  vorlane::test::TempProgramFolder folder_;
  platform::VirtualClock clock_;
  platform::ScopedClock scopedClock_{clock_};
  platform::ScopedMessageRecorder boxes_;
  platform::DebugCapture debug_;
  std::unique_ptr<sim::SimStation> station_;
  std::unique_ptr<platform::ScopedDeviceBackend> backend_;
  std::unique_ptr<RunState> state_;
  std::array<RecordingPortView, kSlotCount> views_;
  config::ConfigRecord config_;
  config::SystemIni system_;
  std::uint32_t switchSlotCount_ = 12;
  // Serial as the library's Identify reports it -> index in the library's handle table.
  std::map<std::string, std::size_t> libraryIndex_;

 private:
  mutable std::mutex lampMutex_;
  std::vector<std::pair<int, bool>> lamps_;
  bool librariesLoaded_ = false;
};

}  // namespace vorlane::production::test
