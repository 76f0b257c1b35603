#pragma once
// The inside of the pretest library: the drives of the last open with their handles and
// locks, the conversation with one drive in the pretest command set, and the frame every
// entry runs in (argument checks, status table, no exception ever leaving an entry).
//
// Threads: open and close take the library's lock exclusively; every other entry holds
// it shared for its whole call, and holds its drive's own lock while it talks to the
// drive, so up to twelve workers run at once, each on its own drive and status table,
// and a close waits for the calls in flight.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "libraries/common/LibraryDrives.h"
#include "protocol/PretestCommands.h"
#include "protocol/VendorEntries.h"

namespace vorlane::vendor {

// How an entry ends early: it leaves these in status bytes 0 and 1 and returns `result`
// (0, a failure, unless the drive ended the entry with another result).
struct EntryFailure {
  StatusClass statusClass;
  std::uint8_t detail;
  PretestResult result = 0;
};
[[noreturn]] void Fail(StatusClass statusClass, std::uint8_t detail = 0);
// Argument checks; `position` counts the entry's arguments from 1.
void Require(bool condition, int position);
template <typename T>
T* RequirePointer(T* pointer, int position) {
  Require(pointer != nullptr, position);
  return pointer;
}

// A controller-class result (0 or a failure) as the entry's outcome: a command the drive
// refused, else a route that failed; the detail names the command by `subCode`.
void CheckControllerResult(int result, std::uint32_t subCode);

void WriteStatus(Status* status, StatusClass statusClass, std::uint8_t detail);
// The per-die block of the status table (0x200..0x23F).
void WriteDieBlock(Status* status, std::span<const std::uint8_t> block);

// One drive of the last open, held under its lock for one entry.
class PretestDrive {
 public:
  explicit PretestDrive(LibraryDrive& drive) : drive_(drive) {}

  device::VX5150QE& Controller() { return *drive_.controller; }
  device::StorageDevice& Device() { return *drive_.device; }

  // Commands of the pretest set; a failure ends the entry (route failed, refused, wrong
  // run mode).
  void NonData(std::uint32_t subCode, std::uint32_t cdw13 = 0, std::uint32_t cdw14 = 0, std::uint32_t cdw15 = 0);
  void Write(std::uint32_t subCode, std::span<const std::uint8_t> data, std::uint32_t cdw13 = 0,
             std::uint32_t cdw14 = 0, std::uint32_t cdw15 = 0);
  void Read(std::uint32_t subCode, std::span<std::uint8_t> data, std::uint32_t cdw13 = 0, std::uint32_t cdw14 = 0,
            std::uint32_t cdw15 = 0);
  // Any vendor or admin command by opcode, data direction from the opcode.
  void Raw(std::uint8_t opcode, std::span<std::uint8_t> data, std::uint32_t cdw12, std::uint32_t cdw13,
           std::uint32_t cdw14, std::uint32_t cdw15);
  // Areas in pieces of at most kAreaPiece bytes.
  void ReadArea(pretest::Area area, std::span<std::uint8_t> out, std::uint32_t firstSector = 0);
  void WriteArea(pretest::Area area, std::span<const std::uint8_t> in, std::uint32_t firstSector = 0);
  // The run mode the controller reports (byte 4 of its information block).
  std::uint8_t RunMode();
  void RequireRunMode(std::uint8_t mode);

  static constexpr std::uint32_t kAreaPiece = pretest::kMaxTransferBytes;

 private:
  // Turns a controller-class result into the entry's failure.
  void Check(int result, std::uint32_t subCode);

  LibraryDrive& drive_;
};

class PretestLibrary {
 public:
  static PretestLibrary& Instance();

  // Numbers the PCIe drives of the backend in force and hands out their handles; the
  // drives of an earlier open are closed first. Returns how many were opened.
  std::uint8_t Open(std::span<DriveHandle, kMaxLibraryDrives> handles);
  void Close();

  // Runs fn(drive) with the drive that *handle names; fails with kStatusNoDrive when it
  // names none of the last open.
  // The entry that runs on this thread is announced to the drive first (EntryBegin),
  // once per entry call, and the drive becomes the thread's drive for the computing
  // entries that follow.
  template <typename Fn>
  auto WithDrive(const DriveHandle* handle, Fn&& fn) {
    RequirePointer(handle, 1);
    std::shared_lock shared(mutex_);
    const std::size_t index = IndexOf(*handle);
    std::lock_guard driveLock(*locks_[index]);
    PretestDrive drive(*list_.At(index));
    NoteThreadDrive(*handle);
    AnnounceEntry(drive);
    return fn(drive);
  }
  // A computing entry announces itself to the drive its thread worked with last, when
  // that drive is still open; without one there is nobody to tell.
  void AnnounceToThreadDrive();

 private:
  PretestLibrary() = default;
  std::optional<std::size_t> FindIndex(DriveHandle handle) const;  // nothing when unknown
  std::size_t IndexOf(DriveHandle handle) const;                   // fails when unknown
  static void NoteThreadDrive(DriveHandle handle);
  static void AnnounceEntry(PretestDrive& drive);

  std::shared_mutex mutex_;
  LibraryDriveList list_;
  std::vector<DriveHandle> handles_;
  std::vector<std::unique_ptr<std::mutex>> locks_;
  std::uint32_t generation_ = 0;
};

// The entry that runs on the calling thread, for its announcement to the drive: an entry
// that calls another entry stays the one that runs, and is announced once.
class EntryScope {
 public:
  explicit EntryScope(const char* name);
  ~EntryScope();
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;
  // The entry to announce now (its number), or -1 when it has been announced already or
  // no entry runs; marks it announced.
  static int TakeAnnouncement();

 private:
  bool outermost_;
};

// The frame of an entry with a status table: checks the table pointer, runs the body,
// writes the status and never lets an exception out. The body returns the result. `name`
// is the entry's exported name (__func__).
template <typename Body>
PretestResult RunEntry(const char* name, Status* status, Body&& body) noexcept {
  if (status == nullptr) return 0;  // nowhere to report; nothing is done
  try {
    EntryScope scope(name);
    const PretestResult result = body();
    WriteStatus(status, kStatusOk, 0);
    return result;
  } catch (const EntryFailure& failure) {
    WriteStatus(status, failure.statusClass, failure.detail);
    return failure.result;
  } catch (const std::bad_alloc&) {
    WriteStatus(status, kStatusNoMemory, 0);
  } catch (...) {
    WriteStatus(status, kStatusNotSupported, 0);
  }
  return 0;
}
// The same for the entries that own the per-die block: the block is cleared before
// anything can fail, so every outcome leaves the block of this call.
template <typename Body>
PretestResult RunEntryWithDieBlock(const char* name, Status* status, Body&& body) noexcept {
  if (status != nullptr) WriteDieBlock(status, {});
  return RunEntry(name, status, std::forward<Body>(body));
}
// The same for the few entries without a status table.
template <typename Body>
PretestResult RunEntryWithoutStatus(const char* name, Body&& body) noexcept {
  try {
    EntryScope scope(name);
    return body();
  } catch (const EntryFailure& failure) {
    return failure.result;
  } catch (...) {
    return 0;
  }
}

// A caller's buffer of `sectors` 512-byte sectors (checked: a pointer, a count from 1 to
// maxSectors).
std::span<std::uint8_t> SectorBuffer(std::uint8_t* data, std::uint32_t sectors, std::uint32_t maxSectors,
                                     int pointerPosition, int countPosition);
std::span<const std::uint8_t> SectorBuffer(const std::uint8_t* data, std::uint32_t sectors, std::uint32_t maxSectors,
                                           int pointerPosition, int countPosition);
// A caller's buffer of a fixed size.
template <typename T>
auto FixedBuffer(T* data, std::size_t bytes, int position) {
  using Byte = std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t>;
  return std::span<Byte>(RequirePointer(data, position), bytes);
}

}  // namespace vorlane::vendor

namespace vorlane::vendor {

// The drive's flash geometry (ReadGeometry); an answer that is not plausible fails the
// entry as a refusal.
struct FlashGeometry;
FlashGeometry ReadGeometry(PretestDrive& drive);

// The MP firmware image as the entries take it: at most 256 KiB, sent in 16 KiB chunks.
inline constexpr std::uint32_t kMaxMpispSectors = 0x200;
inline constexpr std::uint32_t kMpispChunkSectors = 0x4000 / 512;

}  // namespace vorlane::vendor

// Every entry is declared from its function pointer type, so a definition whose
// arguments differ from the type the station binds to does not compile.
#define VORLANE_DECLARE_ENTRY(name, type) extern "C" std::remove_pointer_t<vorlane::vendor::type> name;
#define VORLANE_EXPORT extern "C" __attribute__((visibility("default")))
