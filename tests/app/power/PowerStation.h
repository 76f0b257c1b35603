#pragma once

// A simulated station for the power sequences: the station from a description on the
// virtual clock, its driver services and device-install program, a temporary program
// folder, the tester unit, and a window stand-in that records what the sequences do to
// it and scans the drives as the station's scan does (every drive the probes accept,
// attached in enumeration order). The tests judge by the station's event log, the
// stand-in's record and the drives the scan finds.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/power/PowerView.h"
#include "app/power/StationPower.h"
#include "config/SystemIni.h"
#include "device/controller/NvmeController.h"
#include "device/enumeration/AspiLib.h"
#include "platform/Clock.h"
#include "platform/DriverService.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/device/DeviceBackend.h"
#include "sim/station/SimStation.h"
#include "support/TempFolder.h"

namespace vorlane::app::test {

class RecordingPowerView final : public PowerView {
 public:
  RecordingPowerView();

  void SetStatusText(std::string_view text) override;
  void SetCountDownText(std::string_view text) override;
  void StartClearStatusTimer() override { Log("clear timer"); }
  void ProcessMessages() override;
  void SetControlEnabled(std::string_view name, bool enabled) override;
  void SetControlVisible(std::string_view name, bool visible) override;
  void SetControlCaption(std::string_view name, std::string_view caption) override;
  bool IsControlChecked(std::string_view name) const override { return checked.count(std::string(name)) != 0; }
  void LockMainPanel() override { Log("lock main"); }
  void UnlockMainPanel() override { Log("unlock main"); }
  void LockDevicePanel() override { Log("lock ports"); }
  void UnlockDevicePanel() override { Log("unlock ports"); }
  void ClearDevicePanels() override { Log("clear panels"); }
  void RefreshDevicePanels() override { Log("refresh panels"); }
  int ScanAndMapSlots() override;
  int ScanDevices() override;
  void RescanPorts() override;
  std::vector<device::VX5150QE*> AttachedControllers() override;
  bool UsbBridgeMode() const override { return usbBridgeMode; }
  bool BridgePortsMapped() const override { return bridgePortsMapped; }
  void MarkRunStopped() override { Log("run stopped"); }
  bool DoNotPowerOff() const override { return doNotPowerOff; }
  bool RdtPageRun() const override { return rdtPageRun; }
  void ClearRdtPageRun() override { rdtPageRun = false; Log("rdt run cleared"); }
  bool FullPowerCycleTaken() const override { return fullPowerCycleTaken; }
  void StopRun() override { Log("stop run"); }
  void ShowRdtResult() override { Log("show rdt result"); }
  void RefreshRdtPage() override { Log("refresh rdt page"); }
  void ClearRdtDiskList() override { Log("clear rdt disks"); }

  void Log(std::string line) { log.push_back(std::move(line)); }
  // The log lines that begin with the prefix, in order.
  std::vector<std::string> Lines(std::string_view prefix) const;
  // The serial numbers of the drives the last scan attached.
  std::vector<std::string> ScannedSerials() const;

  std::vector<std::string> log;
  std::string status;
  std::string countDown;
  std::map<std::string, bool> enabled;
  std::map<std::string, bool> visible;
  std::map<std::string, std::string> captions;
  std::set<std::string> checked;
  bool usbBridgeMode = false;
  bool bridgePortsMapped = false;
  bool doNotPowerOff = false;
  bool rdtPageRun = false;
  bool fullPowerCycleTaken = false;
  // Runs at each ProcessMessages, for tests that act in the middle of a sequence.
  std::function<void()> onProcessMessages;

 private:
  std::unique_ptr<device::AspiLib> aspi_;
  std::array<device::VX5150QE, 12> controllers_;
  int attached_ = 0;
};

// Sections of a description.
std::string StationSection(std::uint32_t presenceDelayMs);
std::string BoardSection(std::string_view name, std::uint32_t drive, std::string_view slots);
// A PCIe drive on the maker's miniport driver (or the inbox driver), behind switch
// record 0's port when given.
std::string PcieDriveSection(std::string_view name, std::uint32_t drive, std::uint32_t bus, int switchPort,
                             bool inbox = false);
std::string TunnelDriveSection(std::string_view name, std::uint32_t drive, std::uint32_t hubPort);
std::string TesterHubSection();
std::string PowerBoardSection(std::string_view name, std::uint32_t drive, std::string_view slot);

class PowerStationTest : public ::testing::Test {
 protected:
  // Builds and installs the station and the stand-in; settings start all zero.
  void Build(const std::string& description);
  void TearDown() override;

  sim::SimStation& Station() { return *station_; }
  RecordingPowerView& View() { return *view_; }
  config::SystemIni& Settings() { return config::SystemIniRecord(); }
  // The power sequences on the stand-in.
  void MakePower() { power_ = std::make_unique<StationPower>(*view_); }
  StationPower& Power() { return *power_; }
  // Forgets the events and the stand-in's record so far; Commands counts from now.
  void StartRecording();
  // The tester hardware's commands since the last ClearEvents, in order, each with its
  // time on the clock relative to `start_`: "606h @0", "board F0 40 05 00 @501",
  // "gpio 2=0 D1 @0", "one-slot C0 52 00 P0 @0", "driver E0001C10 D0 @0".
  std::vector<std::string> Commands() const;
  bool Present(std::string_view device) const;
  std::vector<platform::MessageRecord> Messages() const { return messages_->Messages(); }

  platform::VirtualClock clock_{1000};
  std::unique_ptr<StationPower> power_;
  std::uint64_t start_ = 0;

 private:
  std::unique_ptr<platform::ScopedClock> scopedClock_;
  std::unique_ptr<vorlane::test::TempProgramFolder> folder_;
  std::unique_ptr<sim::SimStation> station_;
  std::unique_ptr<platform::ScopedDeviceBackend> backend_;
  std::unique_ptr<platform::ScopedDriverServiceManager> services_;
  std::unique_ptr<platform::ScopedMessageRecorder> messages_;
  std::unique_ptr<RecordingPowerView> view_;
  platform::ProcessLauncher* previousLauncher_ = nullptr;
  bool launcherInstalled_ = false;
  config::SystemIni savedSettings_;
};

}  // namespace vorlane::app::test
