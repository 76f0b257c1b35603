#pragma once

// The test stand-in for both vendor libraries keeps its behaviour and what it was asked
// in one record, reached through the exported entry FakeVendorLibraryControl(). Tests link the
// built stand-in into a station folder under both library names; both names then load
// the same module, so the pretest and the pass-through entries share this record.

#include <cstdint>
#include <cstring>

namespace vorlane::test {

inline constexpr int kFakeDrives = 24;
inline constexpr int kFakeOpenSteps = 8;

struct FakeDrive {
  std::uint8_t locationAnswer[4];  // the answer to the location control code
  char product[16];                // the bridge's INQUIRY product field
};

// What one open reports: its result, the count, and which drive (by number) sits at
// each library drive index. Open call k takes step min(k, openSteps - 1).
struct FakeOpenStep {
  std::uint8_t result;
  std::uint8_t count;
  std::uint8_t order[kFakeDrives];
};

struct FakeVendorControl {
  // Pretest library.
  char version[512];
  std::uint8_t versionResult;
  std::uint8_t initAnswer;
  int versionCalls;
  int initCalls;
  FakeOpenStep opens[kFakeOpenSteps];
  int openSteps;
  int openCalls;
  int closeCalls;
  int currentStep;  // the step of the last open, -1 when closed
  // Pass-through library.
  FakeDrive drives[kFakeDrives];
  int ioctlFailsAt;    // library drive index whose location query answers -1 (-1: none)
  int inquiryFailsAt;  // library drive index whose INQUIRY answers 0 (-1: none)
  std::uint32_t timeOuts[kFakeDrives];
  int physicalIdCalls[kFakeDrives];
};

// A library of 2019 that initialises, with one drive at index 0 and nothing asked yet.
inline void ResetFakeVendorControl(FakeVendorControl& c) {
  c = FakeVendorControl{};
  std::strcpy(c.version, "2019.03.27 V3.1.0");
  c.versionResult = 1;
  c.initAnswer = 1;
  c.opens[0] = FakeOpenStep{1, 1, {0}};
  c.openSteps = 1;
  c.currentStep = -1;
  c.ioctlFailsAt = -1;
  c.inquiryFailsAt = -1;
}

// The handle the stand-in gives drive number n.
constexpr std::uint32_t FakeHandleOf(int driveNumber) { return 0x100u + static_cast<std::uint32_t>(driveNumber); }

using FakeVendorControlFn = FakeVendorControl* (*)();

}  // namespace vorlane::test
