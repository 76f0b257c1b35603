#pragma once

// The library drive scan: at every run start (and RDT read-back) the pretest library
// opens all PCIe drives into the drive-handle table, and the pass-through library, which
// numbers the same drives in the same order, tells each drive's controller id (or, on
// USB bridges, the bridge's product id) so that the run start can match library drives
// to ports. Everything here runs on the window thread while no worker runs; the workers
// read the tables only after the run start has finished with them.
//
// Matching rules that keep a port from ever being given another drive's handle:
//   - every open of the library drives (a reopen included) marks both id tables stale,
//     and a port is matched only on a table read after the last open: the count check
//     reads the ids again after its reopens;
//   - a zero controller id and an all-zero product id match nothing;
//   - a library that reports more drives than the handle table holds is taken at the
//     table's size.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/binding/VendorDll.h"

namespace vorlane::device {

class NVMeSsdHba;

inline constexpr int kDllIdTableRows = 24;
inline constexpr std::size_t kProductIdLength = 20;
inline constexpr int kInquiryAnswerLength = 64;
// The station's ports; the physical-id query is made for as many library drives at most.
inline constexpr int kStationPorts = 12;
// Retries of the open when the library reports no drive, and of the count check's reopen.
inline constexpr int kScanReopenTries = 5;
inline constexpr int kCountCheckTries = 3;
inline constexpr std::uint32_t kReopenPauseMs = 100;

// A bridge product id: the 16-byte INQUIRY product field followed by 4 zero bytes.
using ProductId = std::array<std::uint8_t, kProductIdLength>;
static_assert(sizeof(ProductId) == kProductIdLength);

// `_DriveHandleInfo`: what the pretest library opened.
struct DriveHandleInfo {
  // Indexed by library drive index; a port passes a pointer to its element as the first
  // argument of its library calls.
  std::array<vendor::DriveHandle, vendor::kMaxLibraryDrives> handles{};
  // Number of drives opened (at most the room in handles).
  std::uint8_t count = 0;
};

// The station's one set of library drive tables.
struct LibraryDriveTables {
  DriveHandleInfo driveHandleInfo;  // `_DriveHandleInfo`
  // `DllControllerIdTable`: controller id per library drive index, 0 where none.
  std::array<std::uint32_t, kDllIdTableRows> DllControllerIdTable{};
  // `DllProductIdTable`: bridge product id per library drive index, zeros where none.
  std::array<ProductId, kDllIdTableRows> DllProductIdTable{};
  // Whether each id table was read after the last open (kept by the scan functions).
  bool controllerIdsCurrent = false;
  bool productIdsCurrent = false;
};
LibraryDriveTables& LibraryDrives();

// What the scan takes from station control and the configuration.
struct LibraryScanSettings {
  bool UsbBridgeMode = false;  // a USB-bridge drive has been seen: product ids and time-outs
  std::string FailTimeOut;     // the configuration's FailTimeOut text (seconds)
};

// `ScanDevicesByDll`: opens the library drives with a zeroed status table of
// vendor::kStatusTableSize bytes, asks the physical id of each, reopens up to 5 times
// (100 ms apart) while the library reports none, then reads the id tables: product ids
// and bridge time-outs in USB-bridge mode, controller ids otherwise. The result is the
// last open's, 0 on failure after the box "QrvNVMeOpenPCIeDrive Scan Device Fail" (the
// open failed) or "DLL Scan No Device Fail" (no drive after the retries).
std::uint8_t ScanDevicesByDll(const LibraryScanSettings& settings);

// Reads the controller ids of the first `count` library drives (control code
// 0xE0001C00): byte 0 + 256 x byte 2 of the answer; a repeated id stays 0 after the
// first. Stops at the first answer -1, which it returns; else the last answer.
std::int32_t ScanDeviceControllerIds(int count);
// Reads the bridge product ids (INQUIRY bytes 40-55) of the first `count` library
// drives; a repeated id stays zero after the first. Stops at the first INQUIRY result
// 0; returns the last result.
std::int32_t ScanDeviceProductIds(int count);
// INQUIRY of 64 bytes through the pass-through library; the answer is written only when
// the result is 1.
std::int32_t ScsiInquiry(int driveIndex, std::span<std::uint8_t, kInquiryAnswerLength> answer);
// The command time-out of the first `count` library drives: `seconds`, at least 10.
void SetDeviceTimeOuts(int count, std::uint32_t seconds);
// The bridge time-out from the configuration's FailTimeOut text: 15 when it is below 1.
std::uint32_t BridgeTimeOutSeconds(std::string_view failTimeOut);

// What the count check needs of station control.
class LibraryCountStation {
 public:
  virtual ~LibraryCountStation() = default;
  // The controller object in the port map entry of port 0-11; nullptr for an empty port.
  virtual const NVMeSsdHba* PortController(int port) const = 0;
  // Runs the rescan handler BTN_InitSystemHddClick with the count check's sender: the
  // device scan and the port map are rebuilt.
  virtual void RescanDevices() = 0;
  // Shows the text in Label_DriveCountMismatch and makes the label visible.
  virtual void ShowDriveCountMismatch(std::string_view text) = 0;
};

// `CountPresentDevices`: the ports whose controller object reports itself attached.
int CountPresentDevices(const LibraryCountStation& station);

// `CheckDLLScanCountSameAsVorlane`: when the library found more drives than the station,
// rescans the station up to 3 times until the counts agree; when it found fewer, closes
// and reopens the library drives up to 3 times (100 ms after each close) until they
// agree, then reads the id tables again. A remaining difference shows
// "Count Mismatch(%d:%d)" (station count, library count) and does not stop the run.
// 0 only when a reopen found no drive and no later one found them all; else 1.
std::uint8_t CheckDLLScanCountSameAsVorlane(LibraryCountStation& station, int libraryCount,
                                            const LibraryScanSettings& settings);

// How the run start finds a port's library drive: by its location id in
// DllControllerIdTable, or in USB-bridge mode by its bridge product id in
// DllProductIdTable (the RDT read-back always uses the controller ids).
enum class PortMatch { ByControllerId, ByProductId };
// The port's element of the handle table, or nullptr when the port has no library drive:
// no match in a table read since the last open, a zero key, or a handle of 0.
vendor::DriveHandle* FindPortDriveHandle(PortMatch by, std::uint32_t locationId, const ProductId& productId);

}  // namespace vorlane::device
