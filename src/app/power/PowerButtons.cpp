// The operator's power and test-loop buttons: each runs its sequence unless one is under
// way already, and the power endurance test loops.

#include "app/power/PowerTexts.h"
#include "app/power/StationPower.h"
#include "app/power/StationPowerBusy.h"
#include "device/tester/SwitchDriver.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/Messages.h"

namespace vorlane::app {

namespace pc = power_control;
namespace pt = power_text;

namespace {

// Runs the button's work unless a sequence is under way; a click served inside one of
// the sequence's waits would otherwise start a second sequence on the same hardware.
template <typename Work>
bool Guarded(bool busy, std::string_view button, Work work) {
  // The flag is read once, at the moment of the click, before any work starts. A refused click
  // changes nothing but the debug log, and false tells the caller it was ignored.
  if (busy) {
    platform::DebugOutput("[Power] " + std::string(button) + " ignored: a power sequence is running\n");
    return false;
  }
  // Whatever the work returns is dropped, so true means that the sequence ran, not that the
  // hardware followed.
  work();
  return true;
}

}  // namespace

bool StationPower::BTN_PowerOffClick() {
  return Guarded(busy_, "BTN_PowerOff", [this] { PowerOffByHardware(); });
}

bool StationPower::BTN_PowerOnClick() {
  return Guarded(busy_, "BTN_PowerOn", [this] { PowerOnByHardware(); });
}

bool StationPower::Button_PowerOnRDTPageClick() {
  return Guarded(busy_, "Button_PowerOnRDTPage", [this] { PowerOnRdtPage(); });
}

bool StationPower::Button_PowerOffRDTPageClick() {
  return Guarded(busy_, "Button_PowerOffRDTPage", [this] {
    // Held to the end of the lambda. A Busy taken further down saves true and puts true back, so
    // the mark stays set through the control changes and the list clearing below.
    Busy busy(*this);
    view_.SetControlEnabled(pc::Button_PowerOffRDTPage, false);
    PowerOffByHardware();
    view_.SetControlEnabled(pc::Button_PowerOnRDTPage, true);
    view_.ClearRdtDiskList();
  });
}

bool StationPower::Button_OneSlot771PowerOnClick() {
  return Guarded(busy_, "Button_OneSlot771PowerOn", [this] {
    Busy busy(*this);
    // Mode and table are reset before the search, so a search that finds nothing leaves the mode
    // off instead of keeping boards from an earlier click.
    oneSlotTesterMode_ = false;
    ClearOneSlotBoards();
    view_.SetStatusText(pt::kWaitPowerOnFull);
    // Lets the window paint the status text before the long steps. Clicks served here already find
    // busy_ set.
    view_.ProcessMessages();
    if (!FindOneSlotPowerBoards()) {
      view_.SetStatusText("");
      view_.ProcessMessages();
      platform::ShowError(pt::kNoOneSlotTester);
      // Leaves only the lambda: Busy takes its mark back and the click still returns true. No
      // button has been disabled yet, so none has to be restored.
      return;
    }
    oneSlotTesterMode_ = true;
    view_.SetControlEnabled(pc::Button_OneSlot771PowerOn, false);
    // The result is kept until the end. The rescan and the button changes run after a failed
    // power-on too, which leaves the power-off button usable for boards that may be partly on.
    const PowerStepResult on = PowerOnOneSlot771Tester();
    device::RunDrvInstallChangeProperty(device::GetSwitchSlotCount(0));
    view_.RescanPorts();
    view_.SetControlEnabled(pc::Button_OneSlot771PowerOff, true);
    view_.SetControlEnabled(pc::BTN_MultiDeviceStart, true);
    view_.SetStatusText("");
    view_.ProcessMessages();
    // Reported last because the failure report writes LB_Status1, which the clearing above would
    // otherwise wipe.
    if (!on.Ok()) ReportPowerOnFailure(on.failure);
  });
}

bool StationPower::Button_OneSlot771PowerOffClick() {
  return Guarded(busy_, "Button_OneSlot771PowerOff", [this] {
    Busy busy(*this);
    view_.SetStatusText(pt::kWaitPowerOff);
    view_.ProcessMessages();
    // Disabled before the boards lose power, so that events served during the power-off cannot
    // start a run through this button. This handler leaves it disabled; the one-slot power-on
    // enables it again.
    view_.SetControlEnabled(pc::BTN_MultiDeviceStart, false);
    view_.SetControlEnabled(pc::Button_OneSlot771PowerOff, false);
    const PowerStepResult off = PowerOffOneSlot771Tester();
    view_.ClearDevicePanels();
    view_.SetControlEnabled(pc::Button_OneSlot771PowerOn, true);
    view_.SetStatusText("");
    view_.ProcessMessages();
    // Comes after the status line is cleared, as in the power-on, so the failure text stays
    // visible.
    if (!off.Ok()) ReportPowerOffFailure(off.failure);
  });
}

bool StationPower::Button_PowerOnOneSlot771Click() {
  return Guarded(busy_, "Button_PowerOnOneSlot771", [this] {
    Busy busy(*this);
    const PowerStepResult on = SwitchOneSlotBoards(true);
    if (!on.Ok()) ReportPowerOnFailure(on.failure);
  });
}

bool StationPower::Button_PowerOffOneSlot771Click() {
  return Guarded(busy_, "Button_PowerOffOneSlot771", [this] {
    Busy busy(*this);
    const PowerStepResult off = SwitchOneSlotBoards(false);
    if (!off.Ok()) ReportPowerOffFailure(off.failure);
  });
}

bool StationPower::Button_StopNVMeDriverClick() {
  return Guarded(busy_, "Button_StopNVMeDriver", [this] {
    Busy busy(*this);
    view_.SetControlEnabled(pc::Button_StopNVMeDriver, false);
    StopNvmeDriver();
    view_.SetControlEnabled(pc::Button_StopNVMeDriver, true);
  });
}

bool StationPower::Button_ResumeNVMeClick() {
  return Guarded(busy_, "Button_ResumeNVMe", [this] {
    Busy busy(*this);
    view_.SetControlEnabled(pc::Button_ResumeNVMe, false);
    ResumeNvmeDriver(500);
    view_.SetControlEnabled(pc::Button_ResumeNVMe, true);
  });
}

bool StationPower::BTN_DbgPowerOnClick() {
  return Guarded(busy_, "BTN_DbgPowerOn", [this] { TesterPowerOnSequence(); });
}

bool StationPower::BTN_DbgPowerOffClick() {
  return Guarded(busy_, "BTN_DbgPowerOff", [this] { TesterPowerOffSequence(); });
}

// ---------------------------------------------------------------- test loops

bool StationPower::StopTestAsked() const {
  // Either source is enough. The flag remembers a tick made during the loop even if the box is
  // unticked again before the cycle ends; the box itself covers a tick made before the loop
  // cleared the flag.
  return stopTestLoop_ || view_.IsControlChecked(pc::CheckBox_StopTestTester);
}

bool StationPower::Button_TestTesterClick() {
  return Guarded(busy_, "Button_TestTester", [this] {
    Busy busy(*this);
    // Drops a stop request left from an earlier loop. The box is not unticked, so a tick still
    // standing ends this loop after one cycle.
    stopTestLoop_ = false;
    view_.SetControlEnabled(pc::Button_TestTester, false);
    view_.SetControlEnabled(pc::Button_TestRDTPowerOnOff, false);
    // The stop box is read after every cycle: ticked before the start, one cycle runs.
    do {
      // One cycle is off, 7 s, on, 7 s, so at least 14 s pass between two looks at the stop
      // request. A stop asked during the first wait still lets the power-on and the second wait
      // run.
      PowerOffByHardware();
      platform::DelayMs(7000);
      PowerOnByHardware();
      platform::DelayMs(7000);
    } while (!StopTestAsked());
    view_.SetControlEnabled(pc::Button_TestTester, true);
    view_.SetControlEnabled(pc::Button_TestRDTPowerOnOff, true);
  });
}

bool StationPower::Button_TestRDTPowerOnOffClick() {
  return Guarded(busy_, "Button_TestRDTPowerOnOff", [this] {
    Busy busy(*this);
    stopTestLoop_ = false;
    view_.SetControlEnabled(pc::Button_TestTester, false);
    view_.SetControlEnabled(pc::Button_TestRDTPowerOnOff, false);
    do {
      view_.ShowRdtResult();
      // The two waits add up to 20 s per cycle, and a tick served in either of them takes effect
      // only at the loop's condition.
      platform::DelayMs(15000);
      PowerOnRdtPage();
      platform::DelayMs(5000);
    } while (!StopTestAsked());
    view_.SetControlEnabled(pc::Button_TestTester, true);
    view_.SetControlEnabled(pc::Button_TestRDTPowerOnOff, true);
  });
}

void StationPower::CheckBox_StopTestTesterClick(bool checked) {
  // Unticking does not withdraw a stop already asked: stopTestLoop_ stays true until a test loop
  // next starts.
  if (!checked) return;
  stopTestLoop_ = true;
  // The loop may still be finishing its cycle when these are enabled. A click on either is then
  // refused by Guarded, because the loop holds busy_ until it ends.
  view_.SetControlEnabled(pc::Button_TestTester, true);
  view_.SetControlEnabled(pc::Button_TestRDTPowerOnOff, true);
}

}  // namespace vorlane::app
