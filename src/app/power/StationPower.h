#pragma once

// The station's power sequences for its three kinds of tester hardware: the PCIe tester
// (tester boards behind the PCIe switch and its driver), drives behind USB bridges on
// tester hubs (the bridges' power pins), and one-slot power boards. With them: the two
// power buttons of the main page (dispatching by hardware kind), the operations that stop
// and resume the maker's NVMe driver, the power restore after a Stop, the RDT page's
// power buttons, the tester debug buttons and the power endurance test loops.
//
// Window thread only. Every wait is DelayMs on the clock in force, which serves window
// events meanwhile, so serial and TCP input and timers are handled in the middle of a
// sequence; the view's ProcessMessages does the same once where a sequence lets the
// window paint.
//
// Three rules hold over the whole set:
//   - A sequence whose switch driver or tester board never became ready, or whose
//     commands or pins the hardware did not take, tells the operator so: LB_Status1
//     shows "power off fail!!" or "power on fail!!" and an ERROR box says why. It never
//     reports "power off complete!!" while drives may still have power.
//   - A power or test-loop button pressed while a sequence runs (a click served by the
//     event processing inside a wait) is ignored: the sequence under way is not
//     re-entered. The operator's entries are the *Click methods; the callers of other
//     parts of the station (run control, close, station page) use the sequences by name.
//   - The test loops read their stop box after every cycle, so a box ticked before the
//     loop starts gives one cycle and then the stop.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/power/PowerView.h"
#include "device/tester/TesterBoard.h"

namespace vorlane::app {

// What a sequence's hardware steps came to.
struct PowerStepResult {
  std::string failure;  // empty when every step was taken
  bool Ok() const { return failure.empty(); }
};

struct PowerOnResult {
  std::uint32_t up = 0;  // switch ports with their link up
  std::string failure;
  bool Ok() const { return failure.empty(); }
};

class StationPower {
 public:
  explicit StationPower(PowerView& view);
  StationPower(const StationPower&) = delete;
  StationPower& operator=(const StationPower&) = delete;

  // ---------------------------------------------------------------- the operator's buttons
  // Each is ignored (false) while another power sequence or a test loop runs.
  bool BTN_PowerOffClick();
  bool BTN_PowerOnClick();
  bool Button_PowerOnRDTPageClick();
  bool Button_PowerOffRDTPageClick();
  bool Button_OneSlot771PowerOnClick();
  bool Button_OneSlot771PowerOffClick();
  bool Button_PowerOnOneSlot771Click();
  bool Button_PowerOffOneSlot771Click();
  bool Button_StopNVMeDriverClick();
  bool Button_ResumeNVMeClick();
  bool Button_TestTesterClick();
  bool Button_TestRDTPowerOnOffClick();
  // The stop box of the test loops: ticking it asks a running loop to stop after its
  // cycle and enables both test buttons; unticking does nothing.
  void CheckBox_StopTestTesterClick(bool checked);
  // The tester debug group's power buttons.
  bool BTN_DbgPowerOnClick();
  bool BTN_DbgPowerOffClick();

  // ---------------------------------------------------------------- PCIe tester
  // Hardware power-off of all tester ports: switch function 606h and the boards' pin 5
  // off, each tried up to 4 times, 500 ms after each; up to 4 tries for a ready driver.
  PowerStepResult TesterPowerOffSequence();
  // Hardware power-on with the link check.
  PowerOnResult TesterPowerOnSequence();
  // Control code 0xE0001C10 / 0xE0001C14 to every attached controller object.
  void StopNvmeDriver();
  void ResumeNvmeDriver(std::uint32_t ms);
  bool NeedFullPowerCycle();
  // The power-off and power-on methods; false when the sequence reported a failure.
  bool Full_TesterPowerOff();
  bool TesterPowerOffNoUpdateDeviceList();
  bool Win7Method_TesterPowerOff();
  bool Win7Method_TesterPowerOn();
  bool Win7Method_SimpleTesterPowerOn();
  bool NoTimerMethod_FullTesterPowerOn();

  // ---------------------------------------------------------------- USB bridge
  // Pins of every attached bridge drive (transport flag 0x10) off / on, then the wait.
  PowerStepResult USBBridgePowerOffPorts();
  PowerStepResult USBBridgePowerOnPorts(bool mappedByHubPort, std::int32_t delaySeconds);
  bool USBBridgeTesterPowerOff();
  bool USBBridgeTesterPowerOn();

  // ---------------------------------------------------------------- one-slot boards
  // Searches physical drives 0 to 23 for boards into the table; true when one was found.
  bool FindOneSlotPowerBoards();
  PowerStepResult PowerOffOneSlot771Tester();
  PowerStepResult PowerOnOneSlot771Tester();
  bool OneSlotTesterMode() const { return oneSlotTesterMode_; }
  void SetOneSlotTesterMode(bool on) { oneSlotTesterMode_ = on; }
  const std::array<device::OneSlotPowerBoardRow, 12>& OneSlotBoards() const { return oneSlotBoards_; }
  // ResetRunState clears the table at start-up.
  void ClearOneSlotBoards() { oneSlotBoards_ = {}; }

  // ---------------------------------------------------------------- after a Stop
  bool NormalStopButton();
  void DeviceChangeStopButton();

  // ---------------------------------------------------------------- state
  bool FullPowerCycleUsed() const { return fullPowerCycleUsed_; }
  // A power sequence or a test loop is under way.
  bool SequenceRunning() const { return busy_; }
  bool StopTestLoop() const { return stopTestLoop_; }

 private:
  class Busy;
  // The dispatch of the two power buttons, without the guard (the loops use them).
  bool PowerOffByHardware();
  bool PowerOnByHardware();
  bool PowerOnRdtPage();
  // Every found one-slot board on or off (5500 ms after switching on), its button
  // disabled meanwhile.
  PowerStepResult SwitchOneSlotBoards(bool on);
  // LB_Status1 and the ERROR box of a failed sequence.
  void ReportPowerOffFailure(std::string_view why);
  void ReportPowerOnFailure(std::string_view why);
  void ReportFailure(std::string_view status, const std::string& message);
  void ShowPowerButtonsAfterPowerOn();
  // The power-off with the main panel and the port column locked around the hardware
  // steps, shared by the maker's driver and the USB bridges.
  bool LockedPowerOff(const std::function<PowerStepResult()>& steps);
  // The maker's driver back on the drives after a hardware power-on.
  void RestoreNvmeDriver();
  // The device tree rescanned and the ports mapped and shown again.
  void RescanTargets();
  // The end of a power-on: the rescan, the ports unlocked and the power buttons shown.
  void FinishPowerOn();
  // Reads the switch table into the buffer; "TesterQueryInfo Fail" when it cannot.
  void ReadTableOrComplain(std::span<std::uint8_t> table);
  // The part of the full power-off after the hardware sequence.
  bool FullPowerOffWith(bool updateDeviceList);
  bool StopTestAsked() const;

  PowerView& view_;
  bool busy_ = false;
  bool fullPowerCycleUsed_ = false;
  bool oneSlotTesterMode_ = false;
  bool stopTestLoop_ = false;
  std::array<device::OneSlotPowerBoardRow, 12> oneSlotBoards_{};
};

}  // namespace vorlane::app
