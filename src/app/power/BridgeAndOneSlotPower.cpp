// The USB-bridge and one-slot power sequences, the power restore after a Stop and the
// RDT page's power buttons.

#include "app/power/PowerTexts.h"
#include "app/power/StationPower.h"
#include "app/power/StationPowerBusy.h"
#include "config/SystemIni.h"
#include "device/controller/NvmeController.h"
#include "device/storage/DeviceFlags.h"
#include "device/tester/SwitchDriver.h"
#include "device/tester/TesterBoard.h"
#include "platform/Clock.h"

namespace vorlane::app {

namespace pc = power_control;
namespace pt = power_text;

namespace {

// Keeps the first failure; later ones add nothing the operator can act on.
void Note(PowerStepResult& result, std::string failure) {
  if (result.Ok()) result.failure = std::move(failure);
}

}  // namespace

// ---------------------------------------------------------------- USB bridge

PowerStepResult StationPower::USBBridgePowerOffPorts() {
  Busy busy(*this);
  PowerStepResult result;
  for (device::VX5150QE* controller : view_.AttachedControllers()) {
    // The power pin belongs to the bridge, so a drive attached without one is skipped. A failed
    // pin does not end the loop: the other drives are still switched, and the result keeps the
    // first failure.
    if ((controller->GetTransportFlags() & device::DeviceFlags::kBridgeTunnel) == 0) continue;
    if (!controller->PowerOffBridgePort(false, 1)) Note(result, BridgePinFailure(controller->FormatDeviceName(), false));
  }
  platform::DelayMs(1000);
  return result;
}

PowerStepResult StationPower::USBBridgePowerOnPorts(bool mappedByHubPort, std::int32_t delaySeconds) {
  Busy busy(*this);
  PowerStepResult result;
  for (device::VX5150QE* controller : view_.AttachedControllers()) {
    if ((controller->GetTransportFlags() & device::DeviceFlags::kBridgeTunnel) == 0) continue;
    if (!controller->PowerOnBridgePort(1)) Note(result, BridgePinFailure(controller->FormatDeviceName(), true));
  }
  // One wait for all drives together, after the last pin was switched; its length depends on how
  // the ports were mapped and on the delay from the settings.
  platform::DelayMs(BridgePowerOnWaitMs(mappedByHubPort, delaySeconds));
  return result;
}

// Supplies only the hardware steps; LockedPowerOff does the locking, the status texts and the
// failure report around them.
bool StationPower::USBBridgeTesterPowerOff() {
  return LockedPowerOff([this] { return USBBridgePowerOffPorts(); });
}

bool StationPower::USBBridgeTesterPowerOn() {
  Busy busy(*this);
  view_.SetControlEnabled(pc::BTN_PowerOn, false);
  view_.SetStatusText(pt::kStartPowerOn);
  view_.MarkRunStopped();
  view_.SetStatusText(pt::kWaitPowerOn);
  view_.ClearDevicePanels();
  const PowerStepResult on =
      USBBridgePowerOnPorts(view_.BridgePortsMapped(), config::SystemIniRecord().BridgePowerOnDelay);
  // Runs after a failed power-on too, so the map shows the drives that did come up. The failure is
  // reported afterwards because this call blanks the status text.
  FinishPowerOn();
  view_.UnlockDevicePanel();
  if (!on.Ok()) ReportPowerOnFailure(on.failure);
  return on.Ok();
}

// ---------------------------------------------------------------- one-slot boards

bool StationPower::FindOneSlotPowerBoards() {
  std::size_t found = 0;
  // A row is used up only by a successful probe, so the rows fill from the front: boards at drives
  // 3 and 7 land in rows 0 and 1. The search ends at drive 23 or when the rows are full.
  for (std::uint32_t drive = 0; drive < 24 && found < oneSlotBoards_.size(); ++drive)
    if (device::ProbeOneSlotPowerBoard(drive, oneSlotBoards_[found])) ++found;
  return found > 0;
}

// Switches every board found, even after one has failed, and returns the first failure. The button
// of the chosen direction stays disabled until the boards are done, including the 5.5 s wait after
// power-on.
PowerStepResult StationPower::SwitchOneSlotBoards(bool on) {
  const std::string_view button = on ? pc::Button_PowerOnOneSlot771 : pc::Button_PowerOffOneSlot771;
  PowerStepResult result;
  view_.SetControlEnabled(button, false);
  for (const device::OneSlotPowerBoardRow& row : oneSlotBoards_) {
    if (row.found == 0) continue;
    const bool taken = on ? device::DoPowerOnOneSlot771Tester(row) : device::DoPowerOffOneSlot771Tester(row);
    if (!taken) Note(result, OneSlotBoardFailure(row.path, on));
  }
  if (on) platform::DelayMs(5500);
  view_.SetControlEnabled(button, true);
  return result;
}

PowerStepResult StationPower::PowerOffOneSlot771Tester() {
  Busy busy(*this);
  view_.SetControlEnabled(pc::Button_StopNVMeDriver, false);
  // The driver is stopped while the drives still have power; the boards are switched off only
  // afterwards.
  StopNvmeDriver();
  view_.SetControlEnabled(pc::Button_StopNVMeDriver, true);

  return SwitchOneSlotBoards(false);
}

PowerStepResult StationPower::PowerOnOneSlot771Tester() {
  Busy busy(*this);
  // The reverse of the power-off: boards first, then the driver. The driver is resumed even if a
  // board failed, and the result speaks only for the boards. No scan is done here;
  // NormalStopButton scans after calling this.
  PowerStepResult result = SwitchOneSlotBoards(true);
  view_.SetControlEnabled(pc::Button_ResumeNVMe, false);
  ResumeNvmeDriver(500);
  view_.SetControlEnabled(pc::Button_ResumeNVMe, true);
  return result;
}

// ---------------------------------------------------------------- after a Stop

bool StationPower::NormalStopButton() {
  // The power methods called below build their own Busy while this one is alive, so Busy has to
  // bear nesting.
  Busy busy(*this);
  PowerStepResult restored;
  // With this option the drives' power is left alone and nothing is scanned; restored stays empty,
  // so the method returns true.
  if (view_.DoNotPowerOff()) {
    view_.SetControlVisible(pc::BTN_Restart, false);
    view_.SetControlVisible(pc::BTN_Stop, false);
    if (oneSlotTesterMode_) view_.SetControlVisible(pc::GroupBox_OneSlotPower, true);
  } else {
    view_.MarkRunStopped();
    view_.SetStatusText(pt::kWaitPowerOn);
    view_.SetControlVisible(pc::BTN_Restart, false);
    view_.SetControlVisible(pc::BTN_Stop, false);
    view_.ClearDevicePanels();
    // The one-slot branch scans and refreshes the panels itself, so it clears this to avoid a
    // second scan through RescanTargets.
    bool rescan = true;
    if (oneSlotTesterMode_) {
      view_.ProcessMessages();
      restored = PowerOnOneSlot771Tester();
      view_.ScanAndMapSlots();
      view_.RefreshDevicePanels();
      view_.SetControlVisible(pc::GroupBox_OneSlotPower, true);
      rescan = false;
    } else if (view_.UsbBridgeMode()) {
      restored = USBBridgePowerOnPorts(view_.BridgePortsMapped(), config::SystemIniRecord().BridgePowerOnDelay);
    } else {
      device::SetAllSlotLamps();
      // Only the failure text is carried over; the number of linked ports is not used here.
      restored.failure = TesterPowerOnSequence().failure;
      RestoreNvmeDriver();
    }
    if (rescan) RescanTargets();
    view_.UnlockDevicePanel();
  }
  view_.SetStatusText("");
  view_.ProcessMessages();
  view_.SetControlVisible(pc::BTN_PowerOn, true);
  view_.SetControlVisible(pc::BTN_PowerOff, true);
  view_.SetControlVisible(pc::GroupBox_PCIeTesterPower, true);
  view_.SetControlVisible(pc::BTN_MultiDeviceStart, true);
  view_.SetControlVisible(pc::BTN_FixPort, config::SystemIniRecord().FixPortEnable != 0);
  view_.UnlockMainPanel();
  // Reported last: the status text was blanked above, and an earlier report would have lost its
  // message.
  if (!restored.Ok()) ReportPowerOnFailure(restored.failure);
  return restored.Ok();
}

void StationPower::DeviceChangeStopButton() {
  Busy busy(*this);
  PowerOffByHardware();
  // Has to follow the power-off, which enables this button again when it succeeds. The button then
  // stays disabled for the two seconds between off and on. The power methods report their own
  // failures, so their results are not looked at.
  view_.SetControlEnabled(pc::Button_PowerOnRDTPage, false);
  platform::DelayMs(2000);
  view_.SetControlCaption(pc::Button_PowerOnRDTPage, pt::kPowerOnCaption);
  PowerOnByHardware();
}

// ---------------------------------------------------------------- RDT page

bool StationPower::PowerOnRdtPage() {
  Busy busy(*this);
  view_.SetControlEnabled(pc::Button_PowerOnRDTPage, false);
  const config::SystemIni& settings = config::SystemIniRecord();
  if (settings.ReadRDTThenPowerOff == 0) return PowerOnByHardware();
  bool ok = true;
  bool afterRdtRun = false;
  // After a run from this page the inbox driver needs a power-on, while otherwise the run is only
  // stopped. The early return leaves the buttons, the caption and the page refresh below
  // untouched.
  if (view_.RdtPageRun()) {
    if (settings.UseInboxDriver != 0)
      ok = PowerOnByHardware();
    else
      view_.StopRun();
    view_.ClearRdtPageRun();
    if (view_.FullPowerCycleTaken()) return ok;
    afterRdtRun = true;
  } else {
    ok = PowerOnByHardware();
    // Win7Method_TesterPowerOn sets this flag. Its full cycle ends in
    // NoTimerMethod_FullTesterPowerOn, which has already enabled the RDT page's power-off button.
    if (fullPowerCycleUsed_) return ok;
  }
  view_.SetControlEnabled(pc::Button_PowerOffRDTPage, true);
  view_.SetControlEnabled(pc::Button_ShowRDTResult, true);
  if (device::IsSwitchDriverReady()) view_.UnlockDevicePanel();
  if (afterRdtRun) view_.SetControlCaption(pc::Button_PowerOnRDTPage, pt::kPowerOnCaption);
  view_.RefreshRdtPage();
  return ok;
}

}  // namespace vorlane::app
