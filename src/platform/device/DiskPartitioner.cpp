/*
 * Identifies physical drives, runs a format without blocking its caller's periodic work, and hands
 * out drive letters. An identity is put together from two backend sources, the device descriptor
 * and the list of disk interfaces, and SameDisk later compares its serial and location with fresh
 * values. FormatAndWait runs the partitioner on a thread of its own while the calling thread
 * repeats a wait step. Letters are reserved in a bit mask that the caller owns.
 */
#include "platform/device/DiskPartitioner.h"

#include <chrono>
#include <future>
#include <thread>

#include "platform/Clock.h"
#include "platform/NamedMutex.h"
#include "platform/Text.h"
#include "platform/device/DeviceBackend.h"

namespace vorlane::platform {
namespace {

using InstalledPartitioner = ProcessService<DiskPartitioner, NullDiskPartitioner>;

// How long the waiting thread sleeps between looks at a running format (real time: the
// format's tools run in real time whatever clock the station uses).
constexpr auto kFormatPoll = std::chrono::milliseconds(10);

// Drives pad their identity fields with blanks, and some with zeros.
std::string_view TrimSerial(std::string_view s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return TrimBlanks(s);
}

// Bit 0 of a letter mask is A, so C is bit 2 and Z is bit 25; A and B are never handed out.
constexpr std::uint32_t kFirstLetterBit = 2;  // C
constexpr std::uint32_t kLetterCount = 24;    // C to Z

}  // namespace

// An unknown value gives nullptr, so check the result before using it as a string.
const char* FileSystemText(std::uint32_t fileSystem) {
  switch (fileSystem) {
    case kFileSystemFat32: return "fat32";
    case kFileSystemNtfs: return "ntfs";
    case kFileSystemExfat: return "exfat";
    default: return nullptr;
  }
}

std::optional<DiskIdentity> ReadDiskIdentity(DeviceBackend& backend, std::uint32_t driveNumber, std::string* error) {
  const auto fail = [&](std::string why) -> std::optional<DiskIdentity> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  const DevicePath path = DevicePath::PhysicalDrive(driveNumber);
  std::uint32_t code = kErrorSuccess;
  const DeviceHandle handle = backend.Open(path, &code);
  if (handle == kInvalidDeviceHandle) return fail(platform::Format("%s cannot be opened (system error %u)", path.Text().c_str(), code));
  StorageDeviceDescriptor descriptor;
  const IoStatus asked = backend.QueryDeviceDescriptor(handle, descriptor);
  // Closed before the status is looked at, so the handle is released on the failure path as well.
  backend.Close(handle);
  if (!asked) return fail(platform::Format("%s does not give its descriptor (system error %u)", path.Text().c_str(), asked.error));

  DiskIdentity identity;
  identity.driveNumber = driveNumber;
  identity.serial = std::string(TrimSerial(descriptor.serialNumber));
  identity.model = std::string(TrimSerial(descriptor.productId));
  const auto interfaces = backend.DiskInterfaces();
  if (!interfaces) return fail("the disk interfaces cannot be listed");
  bool listed = false;
  for (const DiskInterfaceInfo& i : *interfaces) {
    // An interface without a disk number compares unequal to every number and is skipped. The loop
    // runs on after a match; a missing location or instance id leaves its field as it was and is
    // no failure.
    if (i.diskNumber != driveNumber) continue;
    listed = true;
    if (i.parent && i.parent->locationInformation) identity.location = *i.parent->locationInformation;
    if (i.instanceId) identity.stablePath = *i.instanceId;
  }
  if (!listed) return fail(platform::Format("%s has no disk interface", path.Text().c_str()));
  return identity;
}

// Padding at the end of a serial does not count, but the location must match exactly. Model and
// stable path are not compared.
bool SameDisk(const DiskIdentity& wanted, std::string_view serial, std::string_view location) {
  return TrimSerial(wanted.serial) == TrimSerial(serial) && wanted.location == location;
}

std::optional<DiskIdentity> DiskPartitioner::IdentifyDisk(std::uint32_t driveNumber, std::string* error) {
  return ReadDiskIdentity(CurrentDeviceBackend(), driveNumber, error);
}

FormatResult NullDiskPartitioner::Format(const FormatRequest&) {
  return FormatResult::Failure("the station has no devices to format");
}

DiskPartitioner& CurrentDiskPartitioner() { return InstalledPartitioner::Current(); }

DiskPartitioner* SetDiskPartitioner(DiskPartitioner* partitioner) { return InstalledPartitioner::Install(partitioner); }

FormatResult FormatAndWait(DiskPartitioner& partitioner, const FormatRequest& request, const FormatWaitStep& waitStep) {
  // The task holds its own copy of the request but only a reference to the partitioner, which must
  // stay alive until the join below.
  std::packaged_task<FormatResult()> task([&partitioner, request] { return partitioner.Format(request); });
  std::future<FormatResult> ended = task.get_future();
  std::thread formatting(std::move(task));
  // Each look waits up to 10 ms and returns at once when the format ends. A format already
  // finished at the first look never runs the wait step.
  while (ended.wait_for(kFormatPoll) != std::future_status::ready)
    if (waitStep) waitStep();
  formatting.join();
  // An exception thrown inside Format is kept by the task and thrown again here, on the calling
  // thread.
  return ended.get();
}

FormatWaitStep ServeEventsWhileFormatting() {
  return [] { DelayMs(kFormatServeMs); };
}

// Takes the lowest free letter and marks it in the caller's mask. With C and D taken the mask is
// 0x0C, fromC is 3, the first clear bit is i = 2, the mask becomes 0x1C and 'e' is returned, in
// lower case. With C to Z all taken it returns 0 and leaves the mask alone.
char ReserveDriveLetter(std::uint32_t& driveLettersAtStart) {
  const std::uint32_t fromC = driveLettersAtStart >> kFirstLetterBit;
  for (std::uint32_t i = 0; i < kLetterCount; ++i) {
    if ((fromC & (1u << i)) != 0) continue;
    driveLettersAtStart |= 1u << (i + kFirstLetterBit);
    return static_cast<char>('c' + i);
  }
  return 0;
}

char ReserveDriveLetterLocked(std::uint32_t& driveLettersAtStart) {
  // The lock spans both the search and the marking, so two callers using this function cannot pick
  // the same letter from a shared mask. The mutex is declared before the lock and therefore
  // outlives it.
  const std::shared_ptr<NamedMutex> mutex = NamedMutex::Create(kThreadFormatMutex);
  NamedMutexLock hold(*mutex);
  return ReserveDriveLetter(driveLettersAtStart);
}

}  // namespace vorlane::platform
