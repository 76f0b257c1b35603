/*
 * Opens the drives through the vendor library, records an id for them by drive index, and uses
 * those ids to find the handle that belongs to a station port. ScanDevicesByDll opens and reads
 * ids, CheckDLLScanCountSameAsVorlane then reconciles the library's count with the station's, and
 * FindPortDriveHandle does the lookup. They share the tables behind LibraryDrives, where one index
 * means the same drive in the handle table and in both id tables. An open clears the two "current"
 * flags and an id scan sets its own again, so a lookup between the two finds nothing.
 */
#include "device/binding/VendorDllScan.h"

#include <algorithm>
#include <vector>

#include "device/controller/NvmeController.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/TextParsing.h"
#include "platform/DebugLog.h"
#include "platform/Text.h"

namespace vorlane::device {
namespace {

constexpr std::uint32_t kMinimumTimeOutSeconds = 10;
constexpr std::uint32_t kDefaultBridgeTimeOutSeconds = 15;

// The status table of one scan or count check.
using StatusTable = std::vector<vendor::Status>;
StatusTable NewStatusTable() { return StatusTable(vendor::kStatusTableSize, 0); }

// Opens the library drives. Every open makes the id tables stale until they are read
// again: the library may number the drives differently from one open to the next.
std::uint8_t OpenLibraryDrives(StatusTable& status) {
  LibraryDriveTables& drives = LibraryDrives();
  DriveHandleInfo& info = drives.driveHandleInfo;
  // Cleared before anything can return, so a failed open also leaves no usable ids behind.
  drives.controllerIdsCurrent = false;
  drives.productIdsCurrent = false;
  // Without an open entry the count stays 0. The handles are not wiped, so only those below count
  // belong to this open.
  info.count = 0;
  const auto open = VendorDlls().dll_QrvNVMeOpenPCIeDrive;
  if (open == nullptr) return 0;
  const std::uint8_t result = open(info.handles.data(), &info.count, status.data());
  // FindPortDriveHandle uses count as its bound for handles, so it must not exceed the array's
  // size.
  if (info.count > info.handles.size()) {
    platform::DebugPrintf("[Vorlane] library reports %d drives, %d taken\n", info.count,
                          static_cast<int>(info.handles.size()));
    info.count = static_cast<std::uint8_t>(info.handles.size());
  }
  return result;
}

void CloseLibraryDrives(StatusTable& status) {
  if (const auto close = VendorDlls().dll_QrvNVMeClosePCIeDrive; close != nullptr) close(status.data());
}

// Keeps a count within the id tables: 30 gives 24 and -1 gives 0.
int TableRows(int count) { return std::clamp(count, 0, kDllIdTableRows); }

// The id tables of the drives the last open opened.
void ReadLibraryDriveIds(const LibraryScanSettings& settings) {
  const int count = LibraryDrives().driveHandleInfo.count;
  // Only one of the two tables is read, and the other stays stale after the open. A port must
  // therefore be looked up by the kind of id that matches this mode, or FindPortDriveHandle
  // returns nullptr.
  if (settings.UsbBridgeMode) {
    ScanDeviceProductIds(count);
    SetDeviceTimeOuts(count, BridgeTimeOutSeconds(settings.FailTimeOut));
  } else {
    ScanDeviceControllerIds(count);
  }
}

}  // namespace

LibraryDriveTables& LibraryDrives() {
  static LibraryDriveTables tables;
  return tables;
}

// Only values below 1 are replaced. A parsed 5 is returned as 5 and raised to 10 later, in
// SetDeviceTimeOuts.
std::uint32_t BridgeTimeOutSeconds(std::string_view failTimeOut) {
  const std::int32_t seconds = platform::ParseDecimal(failTimeOut, failTimeOut.size());
  return seconds < 1 ? kDefaultBridgeTimeOutSeconds : static_cast<std::uint32_t>(seconds);
}

std::uint8_t ScanDevicesByDll(const LibraryScanSettings& settings) {
  StatusTable status = NewStatusTable();
  DriveHandleInfo& info = LibraryDrives().driveHandleInfo;

  std::uint8_t result = OpenLibraryDrives(status);
  // A nonzero result does not promise a drive; an open that works but counts none goes on to the
  // retries below.
  if (result == 0) {
    platform::ShowError("QrvNVMeOpenPCIeDrive Scan Device Fail");
    return 0;
  }
  // The returned id is not used. The query follows the first open only and is not repeated after a
  // reopen.
  if (const auto physicalId = VendorDlls().dll_GetPhysicalId; physicalId != nullptr)
    for (int i = 0; i < info.count && i < kStationPorts; ++i) physicalId(i);

  // Closes before reopening and waits in between, so a station with no drives spends at least 500
  // ms here before the box appears.
  for (int attempt = 0; info.count == 0 && attempt < kScanReopenTries; ++attempt) {
    CloseLibraryDrives(status);
    platform::DelayMs(kReopenPauseMs);
    result = OpenLibraryDrives(status);
  }
  if (info.count == 0) {
    platform::ShowError("DLL Scan No Device Fail");
    return 0;
  }

  ReadLibraryDriveIds(settings);
  return result;
}

std::int32_t ScanDeviceControllerIds(int count) {
  LibraryDriveTables& drives = LibraryDrives();
  auto& table = drives.DllControllerIdTable;
  table.fill(0);
  std::int32_t result = 0;
  // Without this entry the loop does not run, and the table ends up all zero yet marked current,
  // so no port matches.
  const auto query = VendorDlls().dll_NVMePassThruVendorIOCTL;
  for (int i = 0; query != nullptr && i < TableRows(count); ++i) {
    std::array<std::uint8_t, 4> answer{};
    result = query(i, answer.data(), static_cast<std::uint32_t>(answer.size()), vendor::kControllerIdControlCode);
    // This row and those after it stay 0, while the ids already read remain usable.
    if (result == -1) break;
    // Reduced as the controller classes reduce their location id, so a port's id is found here.
    const std::uint32_t id = LocationIdFromAnswer(answer);
    // A repeated id leaves its row at 0 instead of closing the gap, because the row number must
    // stay the drive index: ids 5, 5, 7 give rows 5, 0, 7.
    if (i > 0 && platform::FindDword(table.data(), kDllIdTableRows, id) >= 0) continue;
    table[i] = id;
  }
  drives.controllerIdsCurrent = true;
  return result;
}

std::int32_t ScsiInquiry(int driveIndex, std::span<std::uint8_t, kInquiryAnswerLength> answer) {
  const auto passThru = VendorDlls().dll_SCSICDBPassThru;
  // The 0 returned here is what ScanDeviceProductIds takes as the signal to stop.
  if (passThru == nullptr) return 0;
  std::array<std::uint8_t, 10> cdb{};
  cdb[0] = 0x12;  // INQUIRY
  cdb[4] = kInquiryAnswerLength;
  // The library writes into a local buffer, so the caller's bytes stay untouched unless the result
  // is 1.
  std::array<std::uint8_t, kInquiryAnswerLength> buffer{};
  const std::int32_t result = passThru(driveIndex, static_cast<std::uint32_t>(cdb.size()), cdb.data(), 0,
                                       static_cast<std::uint32_t>(buffer.size()), buffer.data());
  if (result == 1) std::copy(buffer.begin(), buffer.end(), answer.begin());
  return result;
}

std::int32_t ScanDeviceProductIds(int count) {
  LibraryDriveTables& drives = LibraryDrives();
  auto& table = drives.DllProductIdTable;
  for (ProductId& row : table) row.fill(0);
  std::int32_t result = 0;
  for (int i = 0; i < TableRows(count); ++i) {
    std::array<std::uint8_t, kInquiryAnswerLength> answer{};
    result = ScsiInquiry(i, answer);
    // Only 0 ends the scan. A result that is neither 0 nor 1 goes on with the answer still zeroed,
    // as ScsiInquiry copied nothing.
    if (result == 0) break;
    // The text the controller classes keep of a bridge, so a port's bridge is found here.
    const ProductId key = BridgeTextFromInquiry(answer);
    if (i > 0 && platform::FindRecord(table.data(), kDllIdTableRows, key.data(), kProductIdLength) >= 0) continue;
    // Stored at the drive's own index, with repeats left zero, for the same reason as in
    // ScanDeviceControllerIds.
    table[i] = key;
  }
  drives.productIdsCurrent = true;
  return result;
}

void SetDeviceTimeOuts(int count, std::uint32_t seconds) {
  const auto setTimeOut = VendorDlls().dll_SetDeviceTimeOutNVMe;
  if (setTimeOut == nullptr) return;
  // The count is not cut to the id table size, since no table is indexed here.
  for (int i = 0; i < count; ++i) setTimeOut(i, std::max(seconds, kMinimumTimeOutSeconds));
}

int CountPresentDevices(const LibraryCountStation& station) {
  int present = 0;
  for (int port = 0; port < kStationPorts; ++port) {
    const NVMeSsdHba* controller = station.PortController(port);
    if (controller != nullptr && controller->IsAttached()) ++present;
  }
  return present;
}

std::uint8_t CheckDLLScanCountSameAsVorlane(LibraryCountStation& station, int libraryCount,
                                            const LibraryScanSettings& settings) {
  std::uint8_t result = 1;
  int toolCount = CountPresentDevices(station);
  StatusTable status = NewStatusTable();
  // A reference, so its count follows the reopens below, while libraryCount stays the number the
  // caller passed in.
  const DriveHandleInfo& info = LibraryDrives().driveHandleInfo;

  if (libraryCount > toolCount) {
    for (int attempt = 0; attempt < kCountCheckTries; ++attempt) {
      station.RescanDevices();
      toolCount = CountPresentDevices(station);
      if (libraryCount == toolCount) break;
    }
  }
  // Tests the count as the rescans left it, so a rescan that finds more drives than the library
  // leads on to the reopens.
  if (toolCount > libraryCount) {
    for (int attempt = 0; attempt < kCountCheckTries; ++attempt) {
      CloseLibraryDrives(status);
      platform::DelayMs(kReopenPauseMs);
      OpenLibraryDrives(status);
      // Finding no drive sets 0 but the tries go on, and a partial count leaves the result alone.
      // With four station drives, reopens giving 0, 3, 3 end in 0, and 0, 3, 4 end in 1.
      if (info.count == 0) {
        result = 0;
      } else if (info.count == toolCount) {
        result = 1;
        break;
      }
    }
    // The reopened drives may be numbered anew: ports are matched on fresh ids only.
    ReadLibraryDriveIds(settings);
  }

  // Compares with the count of the last open, not with libraryCount: four station drives against
  // three opened show "Count Mismatch(4:3)".
  if (info.count != toolCount)
    station.ShowDriveCountMismatch(platform::Format("Count Mismatch(%d:%d)", toolCount, info.count));
  return result;
}

// The pointer leads into the shared handle table, so the next open may overwrite the handle it
// points to.
vendor::DriveHandle* FindPortDriveHandle(PortMatch by, std::uint32_t locationId, const ProductId& productId) {
  LibraryDriveTables& drives = LibraryDrives();
  int index = -1;
  if (by == PortMatch::ByControllerId) {
    // Unused and repeated rows hold 0, so a zero id would match one of them and pick an unrelated
    // index.
    if (locationId == 0 || !drives.controllerIdsCurrent) return nullptr;
    index = platform::FindDword(drives.DllControllerIdTable.data(), kDllIdTableRows, locationId);
  } else {
    const bool allZero = std::all_of(productId.begin(), productId.end(), [](std::uint8_t b) { return b == 0; });
    if (allZero || !drives.productIdsCurrent) return nullptr;
    index = platform::FindRecord(drives.DllProductIdTable.data(), kDllIdTableRows, productId.data(), kProductIdLength);
  }
  DriveHandleInfo& info = drives.driveHandleInfo;
  // An id table may have more rows than there are open drives, so the index is checked against
  // count before it reaches handles.
  if (index < 0 || index >= info.count) return nullptr;
  vendor::DriveHandle* handle = &info.handles[static_cast<std::size_t>(index)];
  return *handle != 0 ? handle : nullptr;
}

}  // namespace vorlane::device
