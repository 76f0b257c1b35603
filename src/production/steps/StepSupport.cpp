// The conventions every step of the flow keeps: failure codes, dumps under the port's
// serial, the per-die block, and the drive-information flag tests.

#include "production/steps/StepSupport.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "platform/DebugLog.h"
#include "production/flow/InitQrvDiskThread.h"
#include "protocol/VendorEntries.h"

namespace vorlane::production {

// A span of 208 bytes or fewer answers false, the same as a clear bit.
bool TestDriveInfoBit3(std::span<const std::uint8_t> driveInfo) {
  return driveInfo.size() > kDriveInfoFlagsAt && (driveInfo[kDriveInfoFlagsAt] & 0x08) != 0;
}

bool TestDriveInfoBit0(std::span<const std::uint8_t> driveInfo) {
  return driveInfo.size() > kDriveInfoFlagsAt && (driveInfo[kDriveInfoFlagsAt] & 0x01) != 0;
}

// Returns false so that a step can record its failure and end in one return statement.
bool InitQrvDiskThread::FailDll(std::uint8_t subError, std::uint8_t dllApi) {
  Slot->SubError = subError;
  Slot->DllApi = dllApi;
  CaptureDllStatus();
  return false;
}

// Leaves DllApi as it was, for failures that come from no library call.
bool InitQrvDiskThread::FailSub(std::uint8_t subError) {
  Slot->SubError = subError;
  return false;
}

bool InitQrvDiskThread::FailOutOfRange(std::uint8_t subError, std::string_view what, std::size_t offset,
                                       std::size_t length, std::size_t room) {
  // The view need not end in NUL, so its length goes along as the precision.
  platform::DebugPrintf("[Vorlane]Port%u: %.*s out of range: offset 0x%zX length 0x%zX, buffer 0x%zX\n",
                        Slot->PortIndex, static_cast<int>(what.size()), what.data(), offset, length, room);
  return FailSub(subError);
}

void InitQrvDiskThread::Dump(std::string_view name, const std::uint8_t* buffer, std::size_t length, bool passed) {
  const SlotRunRecord& r = *Slot;
  // A serial that fills its whole array has no NUL; the array size bounds the search.
  const std::string serial(r.SerialNumber.data(), ::strnlen(r.SerialNumber.data(), r.SerialNumber.size()));
  DumpToFile(name, buffer, length, r.PortIndex, serial, passed);
}

void InitQrvDiskThread::TakeDieMap() {
  const WorkBuffer& table = Slot->Buffers.StatusTable;
  if (table.size() < vendor::kDieBlockOffset + vendor::kDieBlockSize) return;
  // The count is the map's own size, while the test above covers kDieBlockSize bytes, so the map
  // must not outgrow the block.
  std::copy_n(table.data() + vendor::kDieBlockOffset, Slot->FailDieMap.size(), Slot->FailDieMap.begin());
}

std::uint32_t ProgramSpeedOf(std::uint32_t unit, std::uint32_t time) {
  const double speed = 1000000.0 * unit / time;
  constexpr double kLargest = std::numeric_limits<std::uint32_t>::max();
  // Compared before the cast, since converting a double beyond the 32-bit range is undefined: unit
  // 16384 with time 4 gives 4,096,000,000, with time 3 the largest value.
  return speed >= kLargest ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(speed);
}

}  // namespace vorlane::production
