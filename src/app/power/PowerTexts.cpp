/*
 * Builds the texts and works out the small numbers that the power sequences use, from its
 * arguments alone and without keeping any state. The message functions put a reason or a device
 * name into fixed wording. The rules turn settings into times, and read switch table bytes through
 * device::ParseSwitchRecord to count links or compare bitmaps.
 */
#include "app/power/PowerTexts.h"

#include <bit>

#include "device/tester/SwitchDriver.h"
#include "platform/Text.h"

namespace vorlane::app {

using platform::Format;

std::string PowerOffFailureMessage(std::string_view why) { return "Tester power off fail: " + std::string(why); }
std::string PowerOnFailureMessage(std::string_view why) { return "Tester power on fail: " + std::string(why); }

std::string BridgePinFailure(std::string_view device, bool on) {
  // A string_view need not end in a null, so its length is passed as the precision, which must be
  // an int.
  return Format("the USB bridge of %.*s did not switch its power %s", static_cast<int>(device.size()), device.data(),
                on ? "on" : "off");
}

std::string OneSlotBoardFailure(std::string_view path, bool on) {
  return Format("the 1 slot tester %.*s did not switch its power %s", static_cast<int>(path.size()), path.data(),
                on ? "on" : "off");
}

std::int32_t PowerOnBudgetSeconds(std::int32_t powerOnTimeOut) {
  // Zero has to be tested first, or the minimum below would turn it into 20. So 0 gives 60, 5 and
  // negative values give 20, and 45 stays 45.
  if (powerOnTimeOut == 0) return 60;
  return powerOnTimeOut < 20 ? 20 : powerOnTimeOut;
}

std::uint32_t BridgePowerOnWaitMs(bool mappedByHubPort, std::int32_t delaySeconds) {
  // A delay of 4 gives 4000 ms, shorter than either default, while 3 is disregarded and gives
  // 18000 or 5500 ms.
  if (delaySeconds >= 4) return static_cast<std::uint32_t>(delaySeconds) * 1000u;
  return mappedByHubPort ? 18000u : 5500u;
}

std::string PowerOnCountDownText(PowerOnLoop loop, std::int32_t secondsLeft, std::uint32_t count, std::uint32_t up) {
  const char* what = loop == PowerOnLoop::Controllers ? "Ctrl" : loop == PowerOnLoop::Disks ? "Disk" : "Lib";
  return Format("Power ON timeout Count: %ds    %s:%u / %u", secondsLeft, what, count, up);
}

std::string PowerOnCountsDebugText(std::uint32_t disksBefore, std::uint32_t up) {
  return Format("Power ON s32TotalNVMeDiskSysQty: %u    s32TotalDiskOnBdgQty:%u", disksBefore, up);
}

std::uint32_t LinkedPortsOfTable(std::span<const std::uint8_t> table, bool withRecord1) {
  // Each set bit counts as one port: bitmaps 0x0B and 0x03 give 3 + 2 = 5 with record 1, and 3
  // without it.
  std::uint32_t up = static_cast<std::uint32_t>(std::popcount(device::ParseSwitchRecord(table, 0).portBitmap));
  if (withRecord1) up += static_cast<std::uint32_t>(std::popcount(device::ParseSwitchRecord(table, 1).portBitmap));
  return up;
}

bool TableAsksForFullPowerCycle(std::span<const std::uint8_t> table) {
  for (std::size_t record : {0u, 1u}) {
    const device::SwitchRecordFields fields = device::ParseSwitchRecord(table, record);
    // The first record that differs decides; false needs both records to match.
    if (fields.firstPortBitmap != fields.portBitmap) return true;
  }
  return false;
}

}  // namespace vorlane::app
