/*
 * Runs each drive entry of the library from its handle to its status bytes. WithDrive resolves the
 * handle under the shared lock, takes that drive's own mutex, announces the running entry once and
 * then runs the body, whose commands pass through Raw to the controller. A failed command becomes
 * a thrown EntryFailure, which the entry frame turns into status bytes and a result. Open and
 * Close replace the handle, lock and drive lists together under the exclusive lock, because one
 * index serves all three. Two thread-local variables carry the running entry and the thread's last
 * drive between calls.
 */
#include "libraries/pretest/PretestLibrary.h"

#include <algorithm>
#include <array>
#include <vector>

#include "device/controller/VendorCommandSet.h"
#include "platform/device/DeviceBackend.h"
#include "libraries/pretest/PretestCompute.h"

namespace vorlane::vendor {
namespace {

// Handles: a tag in the top byte, the open's generation in the middle, the index + 1 in
// the low byte, so a handle of an earlier open never names a drive of a later one.
constexpr DriveHandle kHandleTag = 0x5A000000;

// Controller-class results (NvmeController.h).
constexpr int kNoMemory = 128;

// The entry that runs on this thread, and the drive the thread worked with last.
struct ThreadEntry {
  int number = -1;
  bool announced = false;
  int depth = 0;
};
thread_local ThreadEntry tlsEntry;
thread_local DriveHandle tlsDrive = 0;

}  // namespace

EntryScope::EntryScope(const char* name) : outermost_(tlsEntry.depth == 0) {
  // Only the outermost scope sets the number. A nested entry finds depth above 0 and just raises
  // it, so the drive hears of the outer entry alone.
  if (outermost_) tlsEntry = ThreadEntry{PretestEntryNumber(name == nullptr ? "" : name), false, 0};
  ++tlsEntry.depth;
}

EntryScope::~EntryScope() {
  --tlsEntry.depth;
  if (outermost_) tlsEntry = ThreadEntry{};
}

int EntryScope::TakeAnnouncement() {
  if (tlsEntry.depth == 0 || tlsEntry.announced || tlsEntry.number < 0) return -1;
  // Marked before the command goes out, so an announcement that fails is not repeated within the
  // same entry.
  tlsEntry.announced = true;
  return tlsEntry.number;
}

void Fail(StatusClass statusClass, std::uint8_t detail) { throw EntryFailure{statusClass, detail}; }

void Require(bool condition, int position) {
  if (!condition) Fail(kStatusBadArgument, static_cast<std::uint8_t>(position));
}

// Unlike PretestDrive::Check, a refusal here reports the low byte of subCode, not the drive's
// status code.
void CheckControllerResult(int result, std::uint32_t subCode) {
  if (result != 0)
    Fail(result == device::kNvmeNotAccepted ? kStatusRefused : kStatusRouteFailed, static_cast<std::uint8_t>(subCode));
}

void WriteStatus(Status* status, StatusClass statusClass, std::uint8_t detail) {
  status[0] = statusClass;
  status[1] = detail;
}

void WriteDieBlock(Status* status, std::span<const std::uint8_t> block) {
  // Zeroing first means a short block leaves zeros behind it and an empty one clears the whole
  // area; a longer block is cut at kDieBlockSize.
  std::fill_n(status + kDieBlockOffset, kDieBlockSize, 0);
  std::copy_n(block.begin(), std::min(block.size(), kDieBlockSize), status + kDieBlockOffset);
}

std::span<std::uint8_t> SectorBuffer(std::uint8_t* data, std::uint32_t sectors, std::uint32_t maxSectors,
                                     int pointerPosition, int countPosition) {
  // The pointer is tested before the count, so when both are bad the pointer's position is the one
  // reported.
  RequirePointer(data, pointerPosition);
  Require(sectors >= 1 && sectors <= maxSectors, countPosition);
  return {data, std::size_t{sectors} * 512};
}

std::span<const std::uint8_t> SectorBuffer(const std::uint8_t* data, std::uint32_t sectors, std::uint32_t maxSectors,
                                           int pointerPosition, int countPosition) {
  RequirePointer(data, pointerPosition);
  Require(sectors >= 1 && sectors <= maxSectors, countPosition);
  return {data, std::size_t{sectors} * 512};
}

// ---------------------------------------------------------------- PretestDrive

void PretestDrive::Check(int result, std::uint32_t subCode) {
  if (result == 0) return;
  if (result == kNoMemory) Fail(kStatusNoMemory);
  if (result == device::kNvmeNotAccepted) {
    // Both status fields are read before RunMode sends another command. Type 7 with code 0x12, for
    // example, is compared as 0x0712. If RunMode itself fails, its failure replaces the wrong-mode
    // one.
    const std::uint16_t code = Controller().LastStatusCode();
    const std::uint16_t type = Controller().LastStatusCodeType();
    if ((type << 8 | code) == pretest::kStatusWrongMode) Fail(kStatusWrongMode, RunMode());
    Fail(kStatusRefused, static_cast<std::uint8_t>(code));
  }
  // A route that failed, or a length the route cannot carry.
  Fail(kStatusRouteFailed, static_cast<std::uint8_t>(subCode));
}

void PretestDrive::Raw(std::uint8_t opcode, std::span<std::uint8_t> data, std::uint32_t cdw12, std::uint32_t cdw13,
                       std::uint32_t cdw14, std::uint32_t cdw15) {
  device::NvmeCommandTemplate command =
      device::VendorDataCommand(opcode, cdw12, static_cast<std::uint32_t>(data.size()), cdw13, cdw14);
  command.Cdw(15) = cdw15;
  // cdw12 doubles as the sub-code, so its low byte becomes the detail when the route fails.
  Check(Controller().VendorCommand(data, static_cast<std::uint32_t>(data.size()), command), cdw12);
}

void PretestDrive::NonData(std::uint32_t subCode, std::uint32_t cdw13, std::uint32_t cdw14, std::uint32_t cdw15) {
  Raw(pretest::kOpNonData, {}, subCode, cdw13, cdw14, cdw15);
}

void PretestDrive::Write(std::uint32_t subCode, std::span<const std::uint8_t> data, std::uint32_t cdw13,
                         std::uint32_t cdw14, std::uint32_t cdw15) {
  // The controller class takes one buffer for both directions and only reads it on a write.
  std::vector<std::uint8_t> copy(data.begin(), data.end());
  Raw(pretest::kOpWrite, copy, subCode, cdw13, cdw14, cdw15);
}

void PretestDrive::Read(std::uint32_t subCode, std::span<std::uint8_t> data, std::uint32_t cdw13, std::uint32_t cdw14,
                        std::uint32_t cdw15) {
  Raw(pretest::kOpRead, data, subCode, cdw13, cdw14, cdw15);
}

void PretestDrive::ReadArea(pretest::Area area, std::span<std::uint8_t> out, std::uint32_t firstSector) {
  // An empty buffer sends nothing. Sector numbers advance by done / 512, so a piece of 0x4000
  // bytes would put the next one 32 sectors on; this needs a piece size that is a multiple of 512.
  for (std::size_t done = 0; done < out.size(); done += kAreaPiece) {
    const std::size_t piece = std::min<std::size_t>(kAreaPiece, out.size() - done);
    Read(pretest::kReadArea, out.subspan(done, piece), area, firstSector + static_cast<std::uint32_t>(done / 512));
  }
}

void PretestDrive::WriteArea(pretest::Area area, std::span<const std::uint8_t> in, std::uint32_t firstSector) {
  // A failing piece throws out of the loop, and the pieces sent before it are not undone.
  for (std::size_t done = 0; done < in.size(); done += kAreaPiece) {
    const std::size_t piece = std::min<std::size_t>(kAreaPiece, in.size() - done);
    Write(pretest::kWriteArea, in.subspan(done, piece), area, firstSector + static_cast<std::uint32_t>(done / 512));
  }
}

std::uint8_t PretestDrive::RunMode() {
  std::array<std::uint8_t, device::kControllerInfoLength> info{};
  CheckControllerResult(Controller().ReadControllerInfo(info, device::kControllerInfoLength),
                        device::kSubCodeControllerInfo);
  return info[4];
}

void PretestDrive::RequireRunMode(std::uint8_t mode) {
  const std::uint8_t now = RunMode();
  if (now != mode) Fail(kStatusWrongMode, now);
}

// ---------------------------------------------------------------- PretestLibrary

PretestLibrary& PretestLibrary::Instance() {
  static PretestLibrary library;
  return library;
}

std::uint8_t PretestLibrary::Open(std::span<DriveHandle, kMaxLibraryDrives> handles) {
  std::unique_lock exclusive(mutex_);
  handles_.clear();
  locks_.clear();
  list_.Number(platform::CurrentDeviceBackend());
  ++generation_;
  // Slots beyond the drives found stay 0, which FindIndex never accepts.
  std::fill(handles.begin(), handles.end(), 0);
  for (std::size_t i = 0; i < list_.Count(); ++i) {
    // In generation 2 the third drive gets 0x5A000203. Adding 1 to the index keeps the low byte
    // from being 0 for the first drive.
    const DriveHandle handle = kHandleTag | (generation_ & 0xFFFF) << 8 | static_cast<DriveHandle>(i + 1);
    handles_.push_back(handle);
    // A mutex cannot be moved, so each is held by pointer to let the vector grow.
    locks_.push_back(std::make_unique<std::mutex>());
    handles[i] = handle;
  }
  return static_cast<std::uint8_t>(handles_.size());
}

// generation_ is left as it is, so the next open gives out different handles and those still held
// by callers or in tlsDrive stop matching.
void PretestLibrary::Close() {
  std::unique_lock exclusive(mutex_);
  handles_.clear();
  locks_.clear();
  list_.Clear();
}

void PretestLibrary::NoteThreadDrive(DriveHandle handle) { tlsDrive = handle; }

// The drive's verdict on the entry: go on, or end it at once with the status bytes the
// drive gives.
void PretestLibrary::AnnounceEntry(PretestDrive& drive) {
  const int number = EntryScope::TakeAnnouncement();
  if (number < 0) return;
  std::array<std::uint8_t, pretest::kEntryAnswerBytes> answer{};
  drive.Read(pretest::kEntryBegin, answer, static_cast<std::uint32_t>(number));
  // Thrown directly because Fail cannot carry a result, and here the drive chooses the entry's
  // return value too.
  if (answer[pretest::kEntryVerdict] != pretest::kEntryGoOn)
    throw EntryFailure{static_cast<StatusClass>(answer[pretest::kEntryStatus0]), answer[pretest::kEntryStatus1],
                       answer[pretest::kEntryResult]};
}

// Must not be called from inside a WithDrive body: that thread already holds both locks, and
// neither is recursive.
void PretestLibrary::AnnounceToThreadDrive() {
  const DriveHandle handle = tlsDrive;
  if (handle == 0) return;
  std::shared_lock shared(mutex_);
  const std::optional<std::size_t> index = FindIndex(handle);
  if (!index) return;  // closed since
  std::lock_guard driveLock(*locks_[*index]);
  PretestDrive drive(*list_.At(*index));
  AnnounceEntry(drive);
}

// The caller must hold mutex_, shared or exclusive, for as long as it uses the index.
std::optional<std::size_t> PretestLibrary::FindIndex(DriveHandle handle) const {
  const std::size_t low = handle & 0xFF;
  // The low byte picks the slot and the full comparison then rejects a handle with another tag or
  // generation: 0x5A000103 looks at slot 2 but fails if that slot now holds 0x5A000203.
  if (low == 0 || low > handles_.size() || handles_[low - 1] != handle) return std::nullopt;
  return low - 1;
}

std::size_t PretestLibrary::IndexOf(DriveHandle handle) const {
  const std::optional<std::size_t> index = FindIndex(handle);
  if (!index) Fail(kStatusNoDrive);
  return *index;
}

FlashGeometry ReadGeometry(PretestDrive& drive) {
  std::array<std::uint8_t, pretest::kGeometryBytes> answer{};
  drive.Read(pretest::kReadGeometry, answer);
  FlashGeometry geometry;
  if (!FlashGeometry::Decode(answer, geometry)) Fail(kStatusRefused);
  return geometry;
}

}  // namespace vorlane::vendor
