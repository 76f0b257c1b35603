#pragma once

// What the power sequences need of the main window. TMainForm implements it; the tests
// implement it with a recorder. Everything here is called on the window thread.
//
// Controls are named by their objectName (the names below), so the window can serve
// every enable, show and caption change with one lookup and a new control needs no new
// method.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vorlane::device {
class VX5150QE;
}

namespace vorlane::app {

// The controls the power sequences switch.
namespace power_control {
inline constexpr std::string_view BTN_PowerOn = "BTN_PowerOn";
inline constexpr std::string_view BTN_PowerOff = "BTN_PowerOff";
inline constexpr std::string_view GroupBox_PCIeTesterPower = "GroupBox_PCIeTesterPower";
inline constexpr std::string_view Button_PowerOnRDTPage = "Button_PowerOnRDTPage";
inline constexpr std::string_view Button_PowerOffRDTPage = "Button_PowerOffRDTPage";
inline constexpr std::string_view Button_ShowRDTResult = "Button_ShowRDTResult";
inline constexpr std::string_view BTN_MultiDeviceStart = "BTN_MultiDeviceStart";
inline constexpr std::string_view BTN_Restart = "BTN_Restart";
inline constexpr std::string_view BTN_Stop = "BTN_Stop";
inline constexpr std::string_view BTN_FixPort = "BTN_FixPort";
inline constexpr std::string_view GroupBox_OneSlotPower = "GroupBox_OneSlotPower";
inline constexpr std::string_view Button_OneSlot771PowerOn = "Button_OneSlot771PowerOn";
inline constexpr std::string_view Button_OneSlot771PowerOff = "Button_OneSlot771PowerOff";
inline constexpr std::string_view Button_PowerOnOneSlot771 = "Button_PowerOnOneSlot771";
inline constexpr std::string_view Button_PowerOffOneSlot771 = "Button_PowerOffOneSlot771";
inline constexpr std::string_view Button_StopNVMeDriver = "Button_StopNVMeDriver";
inline constexpr std::string_view Button_ResumeNVMe = "Button_ResumeNVMe";
inline constexpr std::string_view Button_TestTester = "Button_TestTester";
inline constexpr std::string_view Button_TestRDTPowerOnOff = "Button_TestRDTPowerOnOff";
inline constexpr std::string_view CheckBox_StopTestTester = "CheckBox_StopTestTester";
}  // namespace power_control

class PowerView {
 public:
  virtual ~PowerView() = default;

  // The status line: LB_Status1 (progress) and LB_Status2 (count-down).
  virtual void SetStatusText(std::string_view text) = 0;
  virtual void SetCountDownText(std::string_view text) = 0;
  // Arms TM_ClearStatus, which empties LB_Status1 two seconds later.
  virtual void StartClearStatusTimer() = 0;
  // Serves pending window events once.
  virtual void ProcessMessages() = 0;

  virtual void SetControlEnabled(std::string_view name, bool enabled) = 0;
  virtual void SetControlVisible(std::string_view name, bool visible) = 0;
  virtual void SetControlCaption(std::string_view name, std::string_view caption) = 0;
  // The ticked state of a check box (the test loops' stop box).
  virtual bool IsControlChecked(std::string_view name) const = 0;

  // The main panel (PL_FormBase) and the port column (PL_Device).
  virtual void LockMainPanel() = 0;
  virtual void UnlockMainPanel() = 0;
  virtual void LockDevicePanel() = 0;
  virtual void UnlockDevicePanel() = 0;

  // The port panels, the scan and the port map.
  virtual void ClearDevicePanels() = 0;
  virtual void RefreshDevicePanels() = 0;
  // ScanAndMapSlots and ScanDevices: the number of drives attached.
  virtual int ScanAndMapSlots() = 0;
  virtual int ScanDevices() = 0;
  // BTN_InitSystemHddClick: clear panels, scan and map, refresh, clear the port results.
  virtual void RescanPorts() = 0;
  // The objects of SlotControllers that are attached now, in object order.
  virtual std::vector<device::VX5150QE*> AttachedControllers() = 0;
  virtual bool UsbBridgeMode() const = 0;
  virtual bool BridgePortsMapped() const = 0;

  // The run state: StopDone := 1 and AwaitingStop := 0 (a power-on and a stop leave the
  // run stopped).
  virtual void MarkRunStopped() = 0;
  // CB_DoNotPowerOff as the run took it.
  virtual bool DoNotPowerOff() const = 0;
  // The RDT read run of the RDT page (RDTPageRun), and whether the last Stop went
  // through the full power cycle (FullPowerCycleTaken).
  virtual bool RdtPageRun() const = 0;
  virtual void ClearRdtPageRun() = 0;
  virtual bool FullPowerCycleTaken() const = 0;
  // BTN_StopClick, Button_ShowRDTResultClick, RefreshRDTPage, and emptying the RDT page's
  // disk list (ComboBox_RDTDiskIndex).
  virtual void StopRun() = 0;
  virtual void ShowRdtResult() = 0;
  virtual void RefreshRdtPage() = 0;
  virtual void ClearRdtDiskList() = 0;
};

}  // namespace vorlane::app
