#include "device/tester/SwitchDriver.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/tester/TesterBoard.h"
#include "drvinstall/EmbeddedPayloads.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/device/DeviceBackend.h"
#include "platform/DriverService.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace vorlane::device {
namespace {

namespace fs = std::filesystem;
using platform::IoStatus;

constexpr std::size_t kWriteBlock = 1024;
constexpr int kDemandStartMode = 1;
constexpr std::uint32_t kInstallWaitMs = 1000;
constexpr std::uint32_t kReinstallWaitMs = 250;
constexpr std::uint32_t kPendingCheckMs = 1;
constexpr int kDeleteTries = 5;
constexpr std::uint32_t kDeleteWaitMs = 500;
// The restart is waited for without a time limit.
constexpr std::uint32_t kNoTimeLimit = std::numeric_limits<std::uint32_t>::max();

// ---------------------------------------------------------------- the table

struct TableState {
  std::mutex mutex;
  SwitchTableBytes bytes{};
};

TableState& Table() {
  static TableState state;
  return state;
}

void StoreTable(const SwitchTableBytes& bytes) {
  std::lock_guard lock(Table().mutex);
  Table().bytes = bytes;
}

// ---------------------------------------------------------------- the shared handle

// The one switch-device handle of the station. A request takes a use of it, opening it
// when closed; the last use closes it. The lock covers only the count and the handle,
// never a request, so a request that waits (and lets window events run) blocks nobody.
class SharedSwitchHandle {
 public:
  // The open handle with one more use, or nothing when the device cannot be opened.
  std::optional<platform::DeviceHandle> Acquire() {
    std::lock_guard lock(mutex_);
    if (handle_ == platform::kInvalidDeviceHandle) {
      backend_ = &platform::CurrentDeviceBackend();
      handle_ = backend_->OpenSwitchDevice();
      if (handle_ == platform::kInvalidDeviceHandle) return std::nullopt;
    }
    ++users_;
    return handle_;
  }
  // The backend the handle was opened on.
  platform::DeviceBackend& Backend() {
    std::lock_guard lock(mutex_);
    return *backend_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    if (users_ == 0 || --users_ > 0) return;
    backend_->CloseSwitchDevice(handle_);
    handle_ = platform::kInvalidDeviceHandle;
  }

 private:
  std::mutex mutex_;
  platform::DeviceBackend* backend_ = nullptr;
  platform::DeviceHandle handle_ = platform::kInvalidDeviceHandle;
  int users_ = 0;
};

SharedSwitchHandle& SwitchHandle() {
  static SharedSwitchHandle handle;
  return handle;
}

// A use of the shared handle for a scope.
class SwitchDeviceUse {
 public:
  SwitchDeviceUse() : handle_(SwitchHandle().Acquire()) {}
  ~SwitchDeviceUse() {
    if (handle_) SwitchHandle().Release();
  }
  SwitchDeviceUse(const SwitchDeviceUse&) = delete;
  SwitchDeviceUse& operator=(const SwitchDeviceUse&) = delete;
  explicit operator bool() const { return handle_.has_value(); }
  platform::DeviceHandle Handle() const { return *handle_; }

 private:
  std::optional<platform::DeviceHandle> handle_;
};

// ---------------------------------------------------------------- the service

// Stops and deletes the service, but only when the switch device can be opened (a
// service whose device is gone stays registered).
void StopAndDeleteSwitchService() {
  platform::DeviceBackend& backend = platform::CurrentDeviceBackend();
  const platform::DeviceHandle handle = backend.OpenSwitchDevice();
  if (handle == platform::kInvalidDeviceHandle) return;
  if (StopDriverService(kSwitchServiceName)) DeleteDriverService(kSwitchServiceName);
  backend.CloseSwitchDevice(handle);
}

// ---------------------------------------------------------------- the device-install program

// Writes the program and starts it only when the write worked; waits for it to end (and
// then deletes it) or deletes it in a few tries while it lives on disk.
void RunDrvInstall(const std::vector<std::string>& args, bool waitForEnd) {
  const fs::path program = DrvInstallFilePath();
  // The program is run with the station's rights: whatever stands at its name (a link
  // planted there, an older copy) is replaced, never written through.
  if (!platform::WriteProgramFile(program, payloads::DrvInstallImage())) return;
  std::error_code error;
  if (waitForEnd) {
    platform::RunProgram(program, args, kNoTimeLimit);
    fs::remove(program, error);
    return;
  }
  platform::RunProgram(program, args, std::nullopt);
  for (int i = 0; i < kDeleteTries && fs::exists(program, error); ++i) {
    fs::remove(program, error);
    platform::DelayMs(kDeleteWaitMs);
  }
}

}  // namespace

// ---------------------------------------------------------------- the table

SwitchRecordFields ParseSwitchRecord(std::span<const std::uint8_t> table, std::size_t record) {
  SwitchRecordFields fields;
  const std::size_t base = record * kSwitchRecordSize;
  if (record >= kSwitchRecordCount || table.size() < base + kSwitchRecordSize) return fields;
  const auto r = table.subspan(base, kSwitchRecordSize);
  fields.pciId = platform::LoadLe32(r, kSwitchPciIdOffset);
  fields.firstPortBitmap = platform::LoadLe32(r, kSwitchFirstPortBitmapOffset);
  fields.portBitmap = platform::LoadLe32(r, kSwitchPortBitmapOffset);
  for (std::size_t n = 0; n < kSwitchPortCount; ++n)
    fields.locations[n] = platform::LoadLe32(r, kSwitchPortEntryOffset + kSwitchPortEntrySize * n);
  return fields;
}

SwitchTableBytes SwitchTable() {
  std::lock_guard lock(Table().mutex);
  return Table().bytes;
}

// ---------------------------------------------------------------- files

bool WriteEmbeddedFile(const fs::path& path, std::span<const std::uint8_t> data) {
  std::error_code error;
  fs::remove(path, error);  // false without error when there was none
  if (error) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::size_t at = 0;
  for (; at + kWriteBlock <= data.size(); at += kWriteBlock)
    out.write(reinterpret_cast<const char*>(data.data() + at), kWriteBlock);
  out.write(reinterpret_cast<const char*>(data.data() + at), static_cast<std::streamsize>(data.size() - at));
  out.close();
  return !out.fail();
}

fs::path SwitchDriverFilePath() { return platform::ProgramFolder() / std::string(kSwitchDriverFileName); }

bool WriteSwitchDriverFile() { return WriteEmbeddedFile(SwitchDriverFilePath(), payloads::SwitchDriverImage()); }

fs::path DrvInstallFilePath() { return fs::absolute(platform::ProgramFolder() / std::string(kDrvInstallFileName)); }

// ---------------------------------------------------------------- the service

bool CreateDriverService(const fs::path& driverFile, int startMode, std::string_view name) {
  DeleteDriverService(name);
  const auto startType = startMode == kDemandStartMode ? platform::ServiceStartType::Demand
                                                       : platform::ServiceStartType::System;
  return platform::CurrentDriverServiceManager().Create(name, driverFile, startType).ok;
}

bool StartDriverService(std::string_view name) {
  const IoStatus status = platform::CurrentDriverServiceManager().Start(name);
  return status.ok || status.error == platform::kErrorServiceAlreadyRunning;
}

bool StopDriverService(std::string_view name) { return platform::CurrentDriverServiceManager().Stop(name).ok; }

bool DeleteDriverService(std::string_view name) {
  platform::DriverServiceManager& services = platform::CurrentDriverServiceManager();
  services.Stop(name);
  platform::ServiceStartType startType{};
  if (!services.QueryStartType(name, startType) || startType != platform::ServiceStartType::Demand) return false;
  return services.Delete(name).ok;
}

bool InstallSwitchDriver(const fs::path& driverFile) {
  StoreTable(SwitchTableBytes{});
  if (!CreateDriverService(driverFile, kDemandStartMode, kSwitchServiceName)) return false;
  StartDriverService(kSwitchServiceName);  // a refused start shows at the open below
  platform::DelayMs(kInstallWaitMs);
  SwitchDeviceUse use;
  if (!use) return false;
  SwitchTableBytes table{};
  if (!SwitchReadTable(table)) return false;
  StoreTable(table);
  return true;
}

void UninstallSwitchDriver() {
  ForgetTesterBoards();
  StopAndDeleteSwitchService();
  std::error_code error;
  fs::remove(SwitchDriverFilePath(), error);
}

bool ReinstallSwitchDriver() {
  StopAndDeleteSwitchService();
  platform::DelayMs(kReinstallWaitMs);
  if (!WriteSwitchDriverFile() || !InstallSwitchDriver(SwitchDriverFilePath())) ForgetTesterBoards();
  return TesterBoards()[0] != nullptr;
}

namespace {

std::uint32_t SwitchIdsOfTable() {
  const SwitchTableBytes table = SwitchTable();
  std::uint32_t ids = 0;
  for (std::size_t n = 0; n < kSwitchRecordCount; ++n) ids |= ParseSwitchRecord(table, n).pciId;
  return ids;
}

}  // namespace

bool IsSwitchKnown() { return SwitchIdsOfTable() != 0; }

bool IsSwitchDriverReady() {
  const std::uint32_t ids = SwitchIdsOfTable();
  if (ids == 0) return false;
  if (ids == kPex8748Id && !AnyTesterBoardKnown()) return false;
  SwitchDeviceUse use;
  return static_cast<bool>(use);
}

std::uint32_t GetSwitchSlotCount(std::size_t record) {
  if (record >= kSwitchRecordCount) return 0;
  const std::uint32_t id = ParseSwitchRecord(SwitchTable(), record).pciId;
  if (id == kPex8748Id) return TesterBoardSlotCount(record % 2);
  if (id == kPex8618Id) return 12;
  return 0;
}

std::uint32_t GetSwitchSlotStatus(std::size_t record) {
  if (record >= kSwitchRecordCount) return 0;
  const std::uint32_t id = ParseSwitchRecord(SwitchTable(), record).pciId;
  if (id == kPex8748Id) return TesterBoardCardMask(record % 2);
  if (id != kPex8618Id || record * 4 >= kSwitchSlotStatusLength) return 0;
  std::array<std::uint8_t, kSwitchSlotStatusLength> masks{};
  if (!SwitchReadSlotStatus(masks)) return 0;
  return platform::LoadLe32(masks, record * 4);
}

// ---------------------------------------------------------------- requests

bool SwitchDriverIoctl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  SwitchDeviceUse use;
  if (!use) return false;
  platform::DeviceBackend& backend = SwitchHandle().Backend();
  platform::SwitchRequestState state;
  IoStatus status = backend.SwitchDeviceControl(use.Handle(), code, in, out, state);
  // A request the driver finishes later counts by its final status.
  while (!status && status.error == platform::kErrorIoPending) {
    platform::DelayMs(kPendingCheckMs);
    status = backend.SwitchRequestStatus(use.Handle(), state);
  }
  return status.ok;
}

bool SwitchUpdatePci() { return SwitchDriverIoctl(SwitchControlCode(SwitchFunction::kUpdatePci), {}, {}); }
bool SwitchQueryInfo() { return SwitchDriverIoctl(SwitchControlCode(SwitchFunction::kQueryInfo), {}, {}); }
bool SwitchRestorePci() { return SwitchDriverIoctl(SwitchControlCode(SwitchFunction::kRestorePci), {}, {}); }
bool SwitchPowerOnStep() { return SwitchDriverIoctl(SwitchControlCode(SwitchFunction::kPowerOn), {}, {}); }
bool SwitchPowerOffStep() { return SwitchDriverIoctl(SwitchControlCode(SwitchFunction::kPowerOff), {}, {}); }

bool SwitchReadTable(std::span<std::uint8_t> buffer) {
  if (!SwitchQueryInfo()) return false;
  return SwitchDriverIoctl(SwitchControlCode(SwitchFunction::kReadTable), {}, buffer);
}

bool SwitchReadSlotStatus(std::span<std::uint8_t> buffer) {
  if (buffer.size() < kSwitchSlotStatusLength) return false;
  std::array<std::uint8_t, kSwitchSlotStatusLength> masks{};
  if (!SwitchDriverIoctl(SwitchControlCode(SwitchFunction::kSlotStatus), {}, masks)) return false;
  std::copy(masks.begin(), masks.end(), buffer.begin());
  return true;
}

// ---------------------------------------------------------------- the device-install program

// The program takes its words as separate arguments, so that no word is ever split or
// joined by a shell.
void RunDrvInstallRestart() { RunDrvInstall({"restart"}, true); }
void RunDrvInstallRescan() { RunDrvInstall({"rescan"}, false); }
void RunDrvInstallChangeProperty(std::uint32_t slotCount) {
  RunDrvInstall({"chgproperty", slotCount == 12 ? "10B58618" : "10B58748"}, false);
}

}  // namespace vorlane::device
