// The PCIe tester's power: the switch driver's power steps and the tester boards' power
// pin, the link check after power-on, the maker's NVMe driver stop and resume, and the
// power-off and power-on methods for the maker's driver and for the inbox driver.

#include <algorithm>
#include <array>
#include <bit>

#include "app/power/PowerTexts.h"
#include "app/power/StationPower.h"
#include "app/power/StationPowerBusy.h"
#include "config/SystemIni.h"
#include "device/controller/NvmeController.h"
#include "device/controller/VendorCommandSet.h"
#include "device/enumeration/AspiLib.h"
#include "device/tester/SwitchDriver.h"
#include "device/tester/TesterBoard.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/Messages.h"
#include "platform/SystemInfo.h"

namespace vorlane::app {

namespace pc = power_control;
namespace pt = power_text;

namespace {

// A step tried up to `tries` times in a row; true once it was taken.
template <typename Step>
bool TryUpTo(int tries, Step step) {
  // The tries follow one another without a pause, so any waiting has to be inside the step or
  // after the call.
  for (int i = 0; i < tries; ++i)
    if (step()) return true;
  return false;
}

// A step tried once and, when it fails, up to five more times 250 ms apart.
template <typename Step>
bool TryWithRetries(Step step) {
  if (step()) return true;
  // Six tries in all, so a step that keeps failing adds 1250 ms of waiting to its own time.
  for (int i = 0; i < 5; ++i) {
    platform::DelayMs(250);
    if (step()) return true;
  }
  return false;
}

// The boards' power pin only counts when the station has tester boards: a twelve-slot
// switch has none, and its drives are switched by the switch alone.
bool BoardsTook(bool taken) { return taken || !device::AnyTesterBoardKnown(); }
// Likewise the switch's steps only count when the station has a switch: a USB-bridge or
// one-slot station runs the same restore after a Stop, and must not hear of a switch it
// does not have.
bool SwitchTook(bool taken) { return taken || !device::IsSwitchKnown(); }

}  // namespace

StationPower::StationPower(PowerView& view) : view_(view) {}

// ---------------------------------------------------------------- reports

void StationPower::ReportPowerOffFailure(std::string_view why) {
  ReportFailure(pt::kPowerOffFailed, PowerOffFailureMessage(why));
}

void StationPower::ReportPowerOnFailure(std::string_view why) {
  ReportFailure(pt::kPowerOnFailed, PowerOnFailureMessage(why));
}

void StationPower::ReportFailure(std::string_view status, const std::string& message) {
  // The text and the buttons are put in place before the error is shown, so the window behind the
  // message already shows the failed state.
  view_.SetStatusText(status);
  view_.ProcessMessages();
  // The operator may try again either way: the drives' power is not known.
  for (std::string_view name : {pc::BTN_PowerOff, pc::BTN_PowerOn, pc::Button_PowerOffRDTPage, pc::Button_PowerOnRDTPage})
    view_.SetControlEnabled(name, true);
  platform::DebugOutput("[Power] " + message + "\n");
  platform::ShowError(message);
}

void StationPower::ShowPowerButtonsAfterPowerOn() {
  view_.SetControlVisible(pc::BTN_PowerOn, true);
  view_.SetControlVisible(pc::BTN_PowerOff, true);
  view_.SetControlEnabled(pc::BTN_PowerOff, true);
  view_.SetControlVisible(pc::GroupBox_PCIeTesterPower, true);
  view_.SetControlVisible(pc::BTN_MultiDeviceStart, true);
  view_.SetControlEnabled(pc::BTN_MultiDeviceStart, true);
  view_.SetControlVisible(pc::BTN_FixPort, config::SystemIniRecord().FixPortEnable != 0);
}

// The order matters: the controllers get the resume code after SwitchRestorePci, and have 500 ms
// before SwitchUpdatePci follows.
void StationPower::RestoreNvmeDriver() {
  view_.SetStatusText(pt::kDriverRestore);
  view_.ProcessMessages();
  device::SwitchRestorePci();
  ResumeNvmeDriver(500);
  device::SwitchUpdatePci();
}

// The device tree is rescanned first, and Windows gets half a second to list what it found,
// because the station's own scan sees only drives the system already knows. The panels are
// refreshed last, from the new map.
void StationPower::RescanTargets() {
  view_.SetStatusText(pt::kRescanTarget);
  view_.ProcessMessages();
  device::RescanDeviceTree();
  platform::DelayMs(500);
  view_.ScanAndMapSlots();
  view_.RefreshDevicePanels();
}

// The closing steps shared by the power-on methods that do not wait on a budget. The status text
// is blanked here, so a caller with a failure must report it after this call.
void StationPower::FinishPowerOn() {
  RescanTargets();
  view_.UnlockDevicePanel();
  view_.SetStatusText("");
  view_.ProcessMessages();
  ShowPowerButtonsAfterPowerOn();
  view_.UnlockMainPanel();
}

// A failed read is shown but not returned: the caller goes on with what its buffer holds, which is
// all zeros if no read has succeeded yet.
void StationPower::ReadTableOrComplain(std::span<std::uint8_t> table) {
  if (!device::SwitchReadTable(table)) platform::ShowError(pt::kQueryInfoFail);
}

// ---------------------------------------------------------------- hardware steps

PowerStepResult StationPower::TesterPowerOffSequence() {
  Busy busy(*this);
  // The loop repeats only while the switch driver is not ready, and without a pause. The first
  // ready pass does the work and returns, whatever its outcome; the steps have their own four
  // tries.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (!device::IsSwitchDriverReady()) continue;
    // The switch goes off before the boards, the opposite of the power-on. The boards are switched
    // off even if the switch failed, and when both fail the switch is the one named.
    const bool switchOff = TryUpTo(4, device::SwitchPowerOffStep);
    platform::DelayMs(500);
    const bool boardsOff = BoardsTook(TryUpTo(4, device::TesterAllSlotsPowerOff));
    platform::DelayMs(500);
    if (!switchOff) return {std::string(power_failure::kSwitchPowerOff)};
    if (!boardsOff) return {std::string(power_failure::kBoardsPowerOff)};
    return {};
  }
  // A station without a switch has nothing to turn off here, which counts as success; a known
  // switch that was not ready in any pass is a failure.
  if (!device::IsSwitchKnown()) return {};
  return {std::string(power_failure::kSwitchNotReady)};
}

PowerOnResult StationPower::TesterPowerOnSequence() {
  Busy busy(*this);
  PowerOnResult result;
  // Boards first, then the switch, with a pause after each. A failure is only noted: the link
  // check below still runs, so the caller also learns how many ports came up.
  const bool boardsOn = BoardsTook(TryWithRetries(device::TesterAllSlotsPowerOn));
  platform::DelayMs(500);
  const bool switchOn = SwitchTook(TryWithRetries(device::SwitchPowerOnStep));
  platform::DelayMs(100);
  if (!switchOn)
    result.failure = power_failure::kSwitchPowerOn;
  else if (!boardsOn)
    result.failure = power_failure::kBoardsPowerOn;

  // Adds up the set bits of all records' slot status: a record with 0x00F and one with 0x003 give
  // 4 + 2 = 6. With no card in any slot there is no link to wait for, so the retries are skipped.
  std::uint32_t cards = 0;
  for (std::size_t record = 0; record < device::kSwitchRecordCount; ++record)
    cards += static_cast<std::uint32_t>(std::popcount(device::GetSwitchSlotStatus(record)));
  if (cards == 0) return result;

  // The buffer keeps its last content when a read fails.
  std::array<std::uint8_t, 2048> table{};
  // At most two reads, each followed by an off-and-on cycle if no port is linked; the pause before
  // the switch step is 250 ms in the first pass and 500 ms in the second. The results of these
  // repeated steps are not noted, so the failure stays that of the first power-on. One linked port
  // is enough to end the loop.
  for (std::uint32_t pass = 1; pass <= 2 && result.up == 0; ++pass) {
    ReadTableOrComplain(table);
    result.up = LinkedPortsOfTable(table, true);
    if (result.up != 0) break;
    // No link came up: switch everything off and on again, waiting longer each pass.
    TesterPowerOffSequence();
    platform::DelayMs(250);
    device::TesterAllSlotsPowerOn();
    platform::DelayMs(pass * 250);
    device::SwitchPowerOnStep();
    platform::DelayMs(250);
  }
  return result;
}

void StationPower::StopNvmeDriver() {
  for (device::VX5150QE* controller : view_.AttachedControllers())
    controller->ControlCode({}, 0, device::kControlCodeStopDriver);
}

// The wait is shared, after the code was sent to all controllers; 0 returns at once.
void StationPower::ResumeNvmeDriver(std::uint32_t ms) {
  for (device::VX5150QE* controller : view_.AttachedControllers())
    controller->ControlCode({}, 0, device::kControlCodeResumeDriver);
  if (ms > 0) platform::DelayMs(ms);
}

// More than a question: on Windows 10 it hides the Restart and Stop buttons, clears the panels and
// powers the tester on so that the switch table can be read. The caller has to follow with a
// power-on of its own. On other systems it returns false before touching anything.
bool StationPower::NeedFullPowerCycle() {
  if (!platform::IsWindows10()) return false;
  Busy busy(*this);
  device::SetAllSlotLamps();
  view_.SetControlVisible(pc::BTN_Restart, false);
  view_.SetControlVisible(pc::BTN_Stop, false);
  view_.ClearDevicePanels();
  // A failed power-on here shows in the power-on that follows, which reports it.
  TesterPowerOnSequence();
  if (!device::IsSwitchDriverReady()) return false;
  std::array<std::uint8_t, 4096> table{};
  device::SwitchDriverIoctl(device::SwitchControlCode(device::SwitchFunction::kReadTable), {}, table);
  const bool full = TableAsksForFullPowerCycle(table);
  device::SwitchUpdatePci();
  return full;
}

// ---------------------------------------------------------------- power-on methods

bool StationPower::Win7Method_TesterPowerOn() {
  Busy busy(*this);
  view_.SetControlEnabled(pc::BTN_PowerOn, false);
  view_.SetStatusText(pt::kStartPowerOn);
  bool ok = true;
  // Tested first so that NeedFullPowerCycle, which itself switches power, does not run under this
  // setting. All three branches set fullPowerCycleUsed_, because PowerOnRdtPage reads it after the
  // call.
  if (config::SystemIniRecord().AlwaysSimplePowerOn != 0) {
    fullPowerCycleUsed_ = false;
    ok = Win7Method_SimpleTesterPowerOn();
  } else if (NeedFullPowerCycle()) {
    fullPowerCycleUsed_ = true;
    ok = Full_TesterPowerOff();
    view_.SetStatusText(pt::kStartPowerOnFull);
    // The call stands left of the && so that the power-on runs even when the power-off failed; the
    // result is true only if both succeeded.
    ok = NoTimerMethod_FullTesterPowerOn() && ok;
  } else {
    fullPowerCycleUsed_ = false;
    ok = Win7Method_SimpleTesterPowerOn();
  }
  view_.UnlockDevicePanel();
  return ok;
}

bool StationPower::Win7Method_SimpleTesterPowerOn() {
  Busy busy(*this);
  view_.MarkRunStopped();
  view_.SetStatusText(pt::kWaitPowerOn);
  device::SetAllSlotLamps();
  view_.ClearDevicePanels();
  const PowerOnResult on = TesterPowerOnSequence();
  // The driver is resumed and the ports are rescanned after a failed power-on as well, since some
  // drives may be up. The report waits until FinishPowerOn has blanked the status text.
  RestoreNvmeDriver();
  FinishPowerOn();
  if (!on.Ok()) ReportPowerOnFailure(on.failure);
  return on.Ok();
}

bool StationPower::NoTimerMethod_FullTesterPowerOn() {
  Busy busy(*this);
  std::int32_t budget = PowerOnBudgetSeconds(config::SystemIniRecord().PowerOnTimeOut);
  view_.SetControlEnabled(pc::BTN_PowerOn, false);
  view_.SetControlEnabled(pc::Button_PowerOnRDTPage, false);
  view_.LockMainPanel();
  view_.SetStatusText(pt::kWaitPowerOnFull);
  view_.ProcessMessages();

  // Taken before power is switched, and used only for the debug line that compares it with the
  // linked ports.
  const std::uint32_t before = device::CountNvmeDiskInterfaces();
  // The number of linked ports is the target of all three waits below. If it is 0, none of them
  // polls.
  const PowerOnResult on = TesterPowerOnSequence();
  platform::DebugOutput(PowerOnCountsDebugText(before, on.up));
  device::SwitchUpdatePci();
  platform::DelayMs(1000);
  if (device::GetSwitchSlotCount(0) == 12 && platform::IsWindows10()) device::RunDrvInstallChangeProperty(12);
  device::RunDrvInstallRescan();

  // Three waits on one budget of seconds, one poll a second: controllers, NVMe disks,
  // then the drives the station's own scan attaches.
  const auto waitFor = [&](PowerOnLoop loop, const auto& count) {
    // Counting from 0 makes each wait poll at least once while budget is left. The budget is
    // shared: of 30, eight polls for controllers and five for disks leave 17 for the library. Once
    // it is used up, the remaining waits end at once. Running out is not a failure; the return
    // value depends on the power-on steps alone.
    std::uint32_t c = 0;
    while (budget > 0 && c < on.up) {
      platform::DelayMs(950);
      c = count();
      const std::string line = PowerOnCountDownText(loop, budget, c, on.up);
      view_.SetCountDownText(line);
      platform::DebugOutput(line);
      view_.ProcessMessages();
      --budget;
    }
  };
  view_.SetStatusText(pt::kWaitControllerReady);
  waitFor(PowerOnLoop::Controllers, [] { return device::CountNvmeControllers(); });
  platform::DelayMs(500);
  view_.SetStatusText(pt::kWaitDiskReady);
  view_.ProcessMessages();
  waitFor(PowerOnLoop::Disks, [] { return device::CountNvmeDiskInterfaces(); });
  platform::DelayMs(500);
  view_.SetStatusText(pt::kWaitSystemAttach);
  // A negative result is raised to 0 before the cast: -1 would turn into 4294967295 and end the
  // wait as if all drives were there.
  waitFor(PowerOnLoop::Library, [this] { return static_cast<std::uint32_t>(std::max(0, view_.ScanDevices())); });

  device::RescanDeviceTree();
  view_.RescanPorts();

  view_.SetCountDownText("");
  for (std::string_view name : {pc::BTN_PowerOff, pc::BTN_MultiDeviceStart, pc::Button_PowerOffRDTPage})
    view_.SetControlEnabled(name, true);
  view_.UnlockMainPanel();
  // On a failure the completion text and its clearing timer are skipped, so the failure status
  // stays in view.
  if (!on.Ok()) {
    ReportPowerOnFailure(on.failure);
    return false;
  }
  view_.SetStatusText(pt::kPowerOnComplete);
  view_.ProcessMessages();
  view_.StartClearStatusTimer();
  return true;
}

// ---------------------------------------------------------------- power-off methods

bool StationPower::Full_TesterPowerOff() { return FullPowerOffWith(true); }

bool StationPower::TesterPowerOffNoUpdateDeviceList() { return FullPowerOffWith(false); }

// Powers off and waits for the drives to leave the system. With updateDeviceList false the RDT
// page's buttons are left alone, unless a failure is reported, and so are the panels; the closing
// wait is shorter. Without a known switch it returns true and changes nothing.
bool StationPower::FullPowerOffWith(bool updateDeviceList) {
  Busy busy(*this);
  if (!device::IsSwitchDriverReady()) {
    if (!device::IsSwitchKnown()) return true;
    ReportPowerOffFailure(power_failure::kSwitchNotReady);
    return false;
  }
  view_.SetControlEnabled(pc::BTN_PowerOff, false);
  if (updateDeviceList) view_.SetControlEnabled(pc::Button_PowerOffRDTPage, false);
  view_.SetControlEnabled(pc::BTN_MultiDeviceStart, false);
  view_.LockMainPanel();
  view_.SetStatusText(pt::kWaitPowerOff);
  view_.ProcessMessages();

  std::array<std::uint8_t, 2048> table{};
  // Read before the power-off, because the table has to show the ports that are still linked.
  ReadTableOrComplain(table);
  const std::uint32_t onTester = LinkedPortsOfTable(table, false);
  const std::uint32_t controllers = device::CountNvmeControllers();
  // The controllers that should remain, such as the system's own disk: 5 in all with 4 on the
  // tester leaves 1 to wait for. The comparison keeps the unsigned subtraction from wrapping when
  // the table lists more ports than there are controllers.
  const std::uint32_t expected = controllers > onTester ? controllers - onTester : 0;

  const PowerStepResult off = TesterPowerOffSequence();

  view_.SetStatusText(pt::kWaitDeviceRemove);
  view_.ProcessMessages();
  device::RunDrvInstallRescan();
  device::WaitNvmeControllerCount(expected, 2500);
  if (!updateDeviceList || platform::IsWindows10()) device::RunDrvInstallChangeProperty(device::GetSwitchSlotCount(0));

  platform::DelayMs(200);
  // Scanned before the result is looked at, so the map follows the hardware even after a failed
  // power-off.
  view_.ScanAndMapSlots();
  view_.ProcessMessages();
  view_.UnlockMainPanel();
  if (updateDeviceList) view_.RefreshDevicePanels();

  if (!off.Ok()) {
    ReportPowerOffFailure(off.failure);
    return false;
  }
  view_.SetStatusText(pt::kPowerOffComplete);
  // The completion text stands for this time before the power-on buttons come back, which also
  // keeps the operator from switching on at once.
  platform::DelayMs(updateDeviceList ? 2500 : 1500);
  view_.StartClearStatusTimer();
  if (updateDeviceList) view_.SetControlEnabled(pc::Button_PowerOnRDTPage, true);
  view_.SetControlEnabled(pc::BTN_PowerOn, true);
  return true;
}

// The frame around a power-off without a device rescan: locks the controls, runs the given steps,
// then clears the panels. The start button is not enabled again here; ShowPowerButtonsAfterPowerOn
// does that after the next power-on. On a failure ReportFailure enables the power buttons for
// another try.
bool StationPower::LockedPowerOff(const std::function<PowerStepResult()>& steps) {
  Busy busy(*this);
  view_.SetControlEnabled(pc::BTN_PowerOff, false);
  view_.SetControlEnabled(pc::Button_PowerOffRDTPage, false);
  view_.SetControlEnabled(pc::BTN_MultiDeviceStart, false);
  view_.LockMainPanel();
  view_.SetStatusText(pt::kWaitPowerOff);

  view_.LockDevicePanel();
  const PowerStepResult off = steps();
  view_.ClearDevicePanels();
  view_.ProcessMessages();
  view_.UnlockMainPanel();

  if (!off.Ok()) {
    ReportPowerOffFailure(off.failure);
    return false;
  }
  // The port column stays locked until a power-on unlocks it.
  view_.SetStatusText(pt::kPowerOffComplete);
  view_.SetControlEnabled(pc::BTN_PowerOn, true);
  view_.SetControlEnabled(pc::Button_PowerOnRDTPage, true);
  view_.StartClearStatusTimer();
  return true;
}

bool StationPower::Win7Method_TesterPowerOff() {
  return LockedPowerOff([this] {
    // The stop code has to reach the controllers while they still have power, so it goes out
    // before the sequence.
    StopNvmeDriver();
    return TesterPowerOffSequence();
  });
}

// ---------------------------------------------------------------- dispatch by hardware

bool StationPower::PowerOffByHardware() {
  // Bridge mode is asked before the inbox setting, because a bridged drive is switched by its own
  // pin whichever driver is in use. PowerOnByHardware tests in the same order, so that off and on
  // use matching methods.
  if (view_.UsbBridgeMode()) return USBBridgeTesterPowerOff();
  if (config::SystemIniRecord().UseInboxDriver != 0) return Full_TesterPowerOff();
  return Win7Method_TesterPowerOff();
}

bool StationPower::PowerOnByHardware() {
  if (view_.UsbBridgeMode()) return USBBridgeTesterPowerOn();
  if (config::SystemIniRecord().UseInboxDriver != 0) return NoTimerMethod_FullTesterPowerOn();
  return Win7Method_TesterPowerOn();
}

}  // namespace vorlane::app
