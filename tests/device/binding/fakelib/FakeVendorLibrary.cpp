// The entries of the vendor-library stand-in that the binding and scan tests drive.

#include <algorithm>
#include <cstring>

#include "protocol/VendorEntries.h"
#include "device/binding/fakelib/FakeVendorControl.h"

// Plays both vendor libraries from one shared record. A test scripts the record through
// FakeVendorLibraryControl(), the code under test calls the exported entries, and the test then
// reads the counters. An open selects a scripted step, and the indexed entries translate a library
// index through that step, so they find no drive before an open or after a close.
#define VORLANE_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using vorlane::test::FakeVendorControl;
using vorlane::test::kFakeDrives;

FakeVendorControl& Control() {
  static FakeVendorControl control = [] {
    FakeVendorControl c;
    vorlane::test::ResetFakeVendorControl(c);
    return c;
  }();
  return control;
}

// The drive number at a library drive index of the drives opened last; -1 for none.
int DriveAt(std::int32_t index) {
  // With the order {2, 0, 1} and a count of 3, index 0 gives drive 2 and index 3 gives -1. The
  // count may exceed the order array, hence the bound by kFakeDrives.
  const auto& c = Control();
  if (c.currentStep < 0) return -1;
  const auto& step = c.opens[c.currentStep];
  if (index < 0 || index >= std::min<int>(step.count, kFakeDrives)) return -1;
  return step.order[index] < kFakeDrives ? step.order[index] : -1;
}

}  // namespace

VORLANE_FAKE_EXPORT FakeVendorControl* FakeVendorLibraryControl() { return &Control(); }

using namespace vorlane::vendor;

VORLANE_FAKE_EXPORT PretestResult _QRVGetOmbrivaDllVersion(char* answer, std::uint32_t) {
  ++Control().versionCalls;
  // Copies all 512 bytes whatever size the caller passes, so the caller's buffer must hold that
  // many.
  std::memcpy(answer, Control().version, sizeof(Control().version));
  return Control().versionResult;
}

VORLANE_FAKE_EXPORT PretestResult _QRVInitOmbrivaDll() {
  ++Control().initCalls;
  return Control().initAnswer;
}

VORLANE_FAKE_EXPORT PretestResult _QrvNVMeOpenPCIeDrive(DriveHandle* handles, std::uint8_t* count, Status* status) {
  auto& c = Control();
  // With three steps, calls 0, 1, 2, 3 take steps 0, 1, 2, 2. The inner max keeps the index at 0
  // when no step is scripted.
  c.currentStep = std::min(c.openCalls, std::max(c.openSteps, 1) - 1);
  ++c.openCalls;
  const auto& step = c.opens[c.currentStep];
  // Never more handles than the caller has room for, whatever count is reported.
  for (int i = 0; i < std::min<int>(step.count, static_cast<int>(kMaxLibraryDrives)); ++i)
    handles[i] = vorlane::test::FakeHandleOf(step.order[i]);
  *count = step.count;
  status[0] = status[1] = 0;
  return step.result;
}

VORLANE_FAKE_EXPORT PretestResult _QrvNVMeClosePCIeDrive(Status*) {
  ++Control().closeCalls;
  // openCalls stays as it is, so a reopen moves on to the next step.
  Control().currentStep = -1;
  return 1;
}

VORLANE_FAKE_EXPORT PassResult _NVMePassThruVendorIOCTL(std::int32_t index, std::uint8_t* answer, std::uint32_t bytes,
                                                        std::uint32_t controlCode) {
  const int drive = DriveAt(index);
  if (drive < 0 || index == Control().ioctlFailsAt || bytes != 4 || controlCode != kControllerIdControlCode) return -1;
  std::memcpy(answer, Control().drives[drive].locationAnswer, 4);
  return 0;
}

VORLANE_FAKE_EXPORT PassResult _SetDeviceTimeOutNVMe(std::int32_t index, std::uint32_t seconds) {
  if (DriveAt(index) < 0) return -1;
  Control().timeOuts[index] = seconds;
  return 0;
}

VORLANE_FAKE_EXPORT PassResult _SCSICDBPassThru(std::int32_t index, std::uint32_t cdbLength, const std::uint8_t* cdb,
                                                std::uint32_t direction, std::uint32_t dataBytes, std::uint8_t* data) {
  const int drive = DriveAt(index);
  if (drive < 0 || index == Control().inquiryFailsAt) return 0;
  // Here 0 means failure and 1 success, unlike the location query, which answers -1 and 0.
  if (cdbLength != 10 || cdb[0] != 0x12 || cdb[4] != 64 || direction != 0 || dataBytes != 64) return 0;
  std::memset(data, 0, dataBytes);
  std::memcpy(data + 40, Control().drives[drive].product, 16);
  return 1;
}

VORLANE_FAKE_EXPORT PassResult _GetPhysicalId(std::int32_t index) {
  if (index < 0 || index >= kFakeDrives) return -1;
  // Counted before the lookup, so a query on an index without a drive shows up too.
  ++Control().physicalIdCalls[index];
  return DriveAt(index);
}
