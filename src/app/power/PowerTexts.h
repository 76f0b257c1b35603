#pragma once

// The power sequences' texts and their small rules, without any device: status texts,
// count-down lines, the power-on budget, the bridge wait, the link count of a switch
// table, and the failure report.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorlane::app {

namespace power_text {
inline constexpr std::string_view kStartPowerOn = "Start Tester power on";
inline constexpr std::string_view kStartPowerOnFull = "Start Tester power on..";
inline constexpr std::string_view kWaitPowerOn = "Wait tester power on";
inline constexpr std::string_view kWaitPowerOnFull = "wait Tester power on!!";
inline constexpr std::string_view kDriverRestore = "Driver restore";
inline constexpr std::string_view kRescanTarget = "Rescan target device";
inline constexpr std::string_view kWaitControllerReady = "wait NVMe controller ready";
inline constexpr std::string_view kWaitDiskReady = "Waitting NVMe disk ready";
inline constexpr std::string_view kWaitSystemAttach = "Waitting system attach NVMe disk";
inline constexpr std::string_view kPowerOnComplete = "power on complete!!";
inline constexpr std::string_view kWaitPowerOff = "wait Tester power off";
inline constexpr std::string_view kWaitDeviceRemove = "wait NVMe device remove from system";
inline constexpr std::string_view kPowerOffComplete = "power off complete!!";
// In place of the complete texts when a sequence could not be sure of the drives' power.
inline constexpr std::string_view kPowerOffFailed = "power off fail!!";
inline constexpr std::string_view kPowerOnFailed = "power on fail!!";
inline constexpr std::string_view kQueryInfoFail = "TesterQueryInfo Fail";
inline constexpr std::string_view kNoOneSlotTester = "Cannot find 1 slot tester 771";
inline constexpr std::string_view kUsbBridgeTesterPower = "USB Bridge Tester Power";
inline constexpr std::string_view kPcieTesterPower = "PCIe Tester Power";
inline constexpr std::string_view kPowerOnCaption = "Power On";
}  // namespace power_text

// Why a sequence failed; the texts are the ERROR box's detail.
namespace power_failure {
inline constexpr std::string_view kSwitchNotReady = "the PCIe-switch driver is not ready";
inline constexpr std::string_view kSwitchPowerOff = "the PCIe switch did not take the power-off step";
inline constexpr std::string_view kSwitchPowerOn = "the PCIe switch did not take the power-on step";
inline constexpr std::string_view kBoardsPowerOff = "the tester boards did not take the power-off";
inline constexpr std::string_view kBoardsPowerOn = "the tester boards did not take the power-on";
}  // namespace power_failure

// The ERROR box of a failed power-off or power-on: "Tester power off fail: <why>".
std::string PowerOffFailureMessage(std::string_view why);
std::string PowerOnFailureMessage(std::string_view why);
// The pin failure of a USB bridge or a one-slot board, naming the device.
std::string BridgePinFailure(std::string_view device, bool on);
std::string OneSlotBoardFailure(std::string_view path, bool on);

// The full power-on's budget in seconds: [OPTION] PowerOnTimeOut, 0 giving 60 and
// anything below 20 giving 20.
std::int32_t PowerOnBudgetSeconds(std::int32_t powerOnTimeOut);
// The wait after the bridge pins went on: delay x 1000 ms when the delay is at least 4
// seconds, else 18000 ms when the ports were mapped by hub port, else 5500 ms.
std::uint32_t BridgePowerOnWaitMs(bool mappedByHubPort, std::int32_t delaySeconds);

// The count-down line of the full power-on's three loops.
enum class PowerOnLoop { Controllers, Disks, Library };
std::string PowerOnCountDownText(PowerOnLoop loop, std::int32_t secondsLeft, std::uint32_t count, std::uint32_t up);
// "Power ON s32TotalNVMeDiskSysQty: %d    s32TotalDiskOnBdgQty:%d"
std::string PowerOnCountsDebugText(std::uint32_t disksBefore, std::uint32_t up);

// Links up in a switch table read: the 1 bits of record 0's port bitmap (offset 12) plus,
// with both, those of record 1.
std::uint32_t LinkedPortsOfTable(std::span<const std::uint8_t> table, bool withRecord1);
// A record 0 or 1 whose two bitmaps differ asks for a full power cycle.
bool TableAsksForFullPowerCycle(std::span<const std::uint8_t> table);

}  // namespace vorlane::app
