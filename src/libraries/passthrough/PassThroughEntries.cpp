// The pass-through library ("VX5140QEDLL.dll"): per-drive queries for the station's
// matching of library drives to ports (controller id, bridge INQUIRY), command time-outs
// and the physical drive number.
//
// It numbers the drives with the same code and in the same order as the pretest library
// (LibraryDrives.h). It has no open of its own: a query for drive 0 of
// `_GetPhysicalId`, `_NVMePassThruVendorIOCTL` or `_SCSICDBPassThru` numbers the drives
// anew (every id scan of the station starts there, right after the pretest library's
// open), and any query before the first numbering numbers them. Time-outs set for an
// index stay with that index across numberings.
//
// Results: -1 for a bad argument, an unknown index or a failed request; otherwise as
// each entry says. One lock serialises all calls.

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include "platform/device/DeviceBackend.h"
#include "libraries/common/LibraryDrives.h"
#include "protocol/VendorEntries.h"

using namespace vorlane::vendor;
namespace dev = vorlane::device;

#define VORLANE_DECLARE_PASS_ENTRY(name, type) extern "C" std::remove_pointer_t<vorlane::vendor::type> name;
VORLANE_PASS_THROUGH_ENTRIES(VORLANE_DECLARE_PASS_ENTRY)
#define VORLANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr PassResult kFailed = -1;
constexpr std::uint32_t kMaxCdbLength = 16;
constexpr std::uint32_t kMaxDataBytes = 0x10000;

class PassThroughLibrary {
 public:
  static PassThroughLibrary& Instance() {
    static PassThroughLibrary library;
    return library;
  }

  // Runs fn(drive) for the drive at the index; kFailed when there is none.
  template <typename Fn>
  PassResult WithDrive(std::int32_t index, bool numberAnew, Fn&& fn) noexcept {
    try {
      std::lock_guard lock(mutex_);
      if (!numbered_ || (numberAnew && index == 0)) Number();
      if (index < 0) return kFailed;
      LibraryDrive* drive = list_.At(static_cast<std::size_t>(index));
      return drive != nullptr ? fn(*drive) : kFailed;
    } catch (...) {
      return kFailed;
    }
  }

  void RememberTimeout(std::int32_t index, std::uint32_t seconds) { timeouts_[static_cast<std::size_t>(index)] = seconds; }

 private:
  void Number() {
    list_.Number(vorlane::platform::CurrentDeviceBackend());
    numbered_ = true;
    for (std::size_t i = 0; i < list_.Count(); ++i)
      if (timeouts_[i] != 0) list_.At(i)->controller->SetTimeout(timeouts_[i]);
  }

  std::mutex mutex_;
  LibraryDriveList list_;
  bool numbered_ = false;
  std::array<std::uint32_t, kMaxLibraryDrives> timeouts_{};
};

PassThroughLibrary& Library() { return PassThroughLibrary::Instance(); }

}  // namespace

VORLANE_EXPORT PassResult _NVMePassThruVendor(std::int32_t, std::uint8_t*, std::uint32_t, std::uint32_t,
                                              std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  // Vendor commands go through the pretest library; this entry takes none, whatever its
  // arguments.
  return kFailed;
}

VORLANE_EXPORT PassResult _NVMePassThruVendorIOCTL(std::int32_t index, std::uint8_t* answer, std::uint32_t bytes,
                                                   std::uint32_t controlCode) {
  if (answer == nullptr || bytes < 4 || bytes > kMaxDataBytes) return kFailed;
  return Library().WithDrive(index, true, [&](LibraryDrive& drive) {
    // The location code answers the 4-byte location the controller classes read.
    const int result = drive.controller->ControlCode({answer, bytes}, bytes, controlCode);
    return result == 0 ? PassResult{0} : kFailed;
  });
}

VORLANE_EXPORT PassResult _SetDeviceTimeOutNVMe(std::int32_t index, std::uint32_t seconds) {
  if (seconds == 0) return kFailed;
  return Library().WithDrive(index, false, [&](LibraryDrive& drive) {
    drive.controller->SetTimeout(seconds);
    Library().RememberTimeout(index, seconds);
    return PassResult{0};
  });
}

VORLANE_EXPORT PassResult _SCSICDBPassThru(std::int32_t index, std::uint32_t cdbLength, const std::uint8_t* cdb,
                                           std::uint32_t direction, std::uint32_t dataBytes, std::uint8_t* data) {
  if (cdb == nullptr || cdbLength < 6 || cdbLength > kMaxCdbLength || direction > 1 || dataBytes > kMaxDataBytes ||
      (dataBytes != 0 && data == nullptr))
    return kFailed;
  return Library().WithDrive(index, true, [&](LibraryDrive& drive) {
    const int status =
        drive.device->ExecuteCdb({cdb, cdbLength}, direction == 1, dataBytes, {data, dataBytes});
    return status == dev::ScsiRequestBlock::kStatusCompleted ? PassResult{1} : PassResult{0};
  });
}

VORLANE_EXPORT PassResult _GetPhysicalId(std::int32_t index) {
  return Library().WithDrive(index, true, [&](LibraryDrive& drive) {
    return static_cast<PassResult>(drive.device->GetDriveNumber());
  });
}
