#pragma once

// The PCIe-switch driver and the device-install program.
//
// On a PCIe tester station the drives sit behind a PLX PCIe switch: a PEX8748, whose
// slots are those of the tester boards (TesterBoard.h), or a PEX8618 with twelve slots.
// The station carries a driver for that switch and a small device-install program inside
// itself (drvinstall/EmbeddedPayloads.h). This part writes the driver file, installs it
// as the kernel-driver service "Plx8748Drv" (platform/DriverService.h), starts it, talks
// to its device "\??\Plx8748Dev" through seven private I/O controls (platform::
// DeviceBackend's switch-device requests), reads the switch table (SwitchTable), and stops
// and deletes the service again. It also writes the device-install program and runs it
// with one of three command words ("restart", "rescan", "chgproperty").
//
// On Linux there is no such driver: the service cannot be created, so the install fails
// and the tester boards are forgotten; the simulated station plays the driver.
//
// The device-install program is written into the program folder (never the current
// directory) as a fresh file of its own, made by an exclusive create and renamed into
// place, so a link planted at its name is replaced and never written through; it is
// started by its absolute path. When it cannot be written it is not started, so no older
// copy is ever run.
//
// Threads. Everything runs on the window thread except IsSwitchDriverReady, which a
// port's worker also calls. The switch device's handle is shared: each request takes a
// use of it, opening it when it is closed, and the last use closes it again, so no
// thread closes the handle while another uses it. Each request has its own pending
// state. The waits keep window messages flowing (DelayMs).
//
// Failures are reported through results only; nothing is shown to the operator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/Layout.h"

namespace vorlane::device {

inline constexpr std::string_view kSwitchServiceName = "Plx8748Drv";
inline constexpr std::string_view kSwitchDriverFileName = "Plx8748Drv.sys";
inline constexpr std::string_view kDrvInstallFileName = "DrvInstall.exe";

// Switch PCI ids: vendor id in bits 0-15, device id in bits 16-31.
inline constexpr std::uint32_t kPex8748Id = 0x874810B5;
inline constexpr std::uint32_t kPex8618Id = 0x861810B5;

// The driver's private I/O controls: device type 22h, the function, buffered, any access.
constexpr std::uint32_t SwitchControlCode(std::uint32_t function) { return 0x22u << 16 | function << 2; }
struct SwitchFunction {
  static constexpr std::uint32_t kUpdatePci = 0x601;   // update the PCI information of the switch and its drives
  static constexpr std::uint32_t kQueryInfo = 0x602;   // query the switch; before every table read
  static constexpr std::uint32_t kRestorePci = 0x603;  // restore the PCI information
  static constexpr std::uint32_t kReadTable = 0x604;   // the switch table, 1800 bytes
  static constexpr std::uint32_t kPowerOn = 0x605;     // power-on step of the tester power-on
  static constexpr std::uint32_t kPowerOff = 0x606;    // power-off step of the tester power-off
  static constexpr std::uint32_t kSlotStatus = 0x607;  // two 32-bit card-present masks of a PEX8618
};
static_assert(SwitchControlCode(SwitchFunction::kUpdatePci) == 0x00221804);
static_assert(SwitchControlCode(SwitchFunction::kSlotStatus) == 0x0022181C);

// ---------------------------------------------------------------- the switch table

// Three records of 600 bytes, written by the driver. In a record:
//   0-3     switch PCI id (kPex8748Id, kPex8618Id, 0 = no switch in this record)
//   8-11    port bitmap, first form (the station compares it with the second form: when
//           they differ in record 0 or 1 a full power cycle is asked for)
//   12-15   port bitmap of the downstream ports that carry a drive
//   28 + 24 x n, 4 bytes   location of the drive behind downstream port n
inline constexpr std::size_t kSwitchRecordCount = 3;
inline constexpr std::size_t kSwitchRecordSize = 600;
inline constexpr std::size_t kSwitchTableSize = kSwitchRecordCount * kSwitchRecordSize;
inline constexpr std::size_t kSwitchPciIdOffset = 0;
inline constexpr std::size_t kSwitchFirstPortBitmapOffset = 8;
inline constexpr std::size_t kSwitchPortBitmapOffset = 12;
inline constexpr std::size_t kSwitchPortEntryOffset = 28;
inline constexpr std::size_t kSwitchPortEntrySize = 24;
// Downstream ports whose whole entry fits in a record.
inline constexpr std::size_t kSwitchPortCount = (kSwitchRecordSize - kSwitchPortEntryOffset) / kSwitchPortEntrySize;
inline constexpr std::size_t kSwitchSlotStatusLength = 8;

namespace switch_record_layout {
inline constexpr platform::Field kFields[] = {
    {kSwitchPciIdOffset, 4},
    {kSwitchFirstPortBitmapOffset, 4},
    {kSwitchPortBitmapOffset, 4},
    {kSwitchPortEntryOffset, kSwitchPortCount * kSwitchPortEntrySize},
};
static_assert(platform::FieldsFitAndDoNotOverlap(kFields, kSwitchRecordSize));
// A location is the first dword of its port's entry.
static_assert(kSwitchPortEntrySize >= 4);
// The 604h answer the driver writes: three whole records.
static_assert(kSwitchTableSize == 1800);
// The 607h answer: one 32-bit mask for each of records 0 and 1.
static_assert(kSwitchSlotStatusLength == 2 * 4);
}  // namespace switch_record_layout

using SwitchTableBytes = std::array<std::uint8_t, kSwitchTableSize>;

struct SwitchRecordFields {
  std::uint32_t pciId = 0;
  std::uint32_t firstPortBitmap = 0;  // bytes 8-11
  std::uint32_t portBitmap = 0;       // bytes 12-15
  std::array<std::uint32_t, kSwitchPortCount> locations{};
};
// The fields of record n (0 to 2) of a table of at least (n + 1) x 600 bytes; all zero
// when the table is shorter.
SwitchRecordFields ParseSwitchRecord(std::span<const std::uint8_t> table, std::size_t record);

// The table of the last install (cleared by every install).
SwitchTableBytes SwitchTable();

// ---------------------------------------------------------------- files

// Writes the data as the named file: an existing file of that name is deleted first; the
// data go in blocks of 1024 bytes. False when the old file cannot be deleted or the new
// one cannot be written whole.
bool WriteEmbeddedFile(const std::filesystem::path& path, std::span<const std::uint8_t> data);
// <program folder>/Plx8748Drv.sys, and writing the carried driver there.
std::filesystem::path SwitchDriverFilePath();
bool WriteSwitchDriverFile();
// <program folder>/DrvInstall.exe, as an absolute path.
std::filesystem::path DrvInstallFilePath();

// ---------------------------------------------------------------- the service

// The service calls as the station makes them (always through
// platform::CurrentDriverServiceManager()):
// - create: any service of that name is deleted first; then a kernel-driver service of
//   that name for the file, demand start for start mode 1 (which every caller passes),
//   system start for any other. True when it was created.
// - start: true when it starts or already runs.
// - stop: true when the stop control was accepted.
// - delete: stops it first, reads its start type and deletes it only when it is demand
//   start. True when it was deleted.
bool CreateDriverService(const std::filesystem::path& driverFile, int startMode, std::string_view name);
bool StartDriverService(std::string_view name);
bool StopDriverService(std::string_view name);
bool DeleteDriverService(std::string_view name);

// Clears the table, creates and starts the service "Plx8748Drv" for the file, waits
// 1000 ms, opens the switch device and reads the table. True when the table was read.
bool InstallSwitchDriver(const std::filesystem::path& driverFile);
// Forgets the tester boards, stops and deletes the service (only when its device opens)
// and deletes the driver file from the program folder.
void UninstallSwitchDriver();
// Stops and deletes the service, waits 250 ms, writes the driver file and installs it
// again; when that fails the tester boards are forgotten. True when the first tester-board
// position holds a board.
bool ReinstallSwitchDriver();

// True when the table of the last install holds a switch (the OR of the three ids is not
// 0): the station has switch hardware whose steps can fail. A station without one (a
// USB-bridge or one-slot station, or any station on Linux without the simulated driver)
// has nothing to report about the switch.
bool IsSwitchKnown();
// True when the table holds a switch (the OR of the three ids is not 0; when it is
// exactly kPex8748Id a tester board must be known too) and the switch device opens.
bool IsSwitchDriverReady();
// Record n (0 to 2): a PEX8748 gives the slot count of the present board in position
// n mod 2 (0 without one), a PEX8618 gives 12, anything else 0.
std::uint32_t GetSwitchSlotCount(std::size_t record);
// Record n: a PEX8748 gives the card-present mask of the present board in position
// n mod 2; a PEX8618 the 32-bit word n of the 607h answer (records 0 and 1; 0 for
// record 2 and when the request fails); anything else 0.
std::uint32_t GetSwitchSlotStatus(std::size_t record);

// ---------------------------------------------------------------- requests

// One I/O control on the switch device, opening it for the request when it is closed. A
// request the driver leaves pending is awaited (checked every 1 ms) and succeeds only
// when its final status says so.
bool SwitchDriverIoctl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
bool SwitchUpdatePci();    // 601h
bool SwitchQueryInfo();    // 602h
bool SwitchRestorePci();   // 603h
bool SwitchPowerOnStep();  // 605h
bool SwitchPowerOffStep(); // 606h
// 602h, then 604h into the buffer (1800 bytes or more); false without the 604h when the
// 602h fails.
bool SwitchReadTable(std::span<std::uint8_t> buffer);
// False when the buffer holds fewer than 8 bytes; otherwise 607h and, on success, its
// 8 bytes into the buffer.
bool SwitchReadSlotStatus(std::span<std::uint8_t> buffer);

// ---------------------------------------------------------------- the device-install program

// Each writes DrvInstall.exe into the program folder and, only when that worked, starts
// it hidden by its absolute path:
// - restart: "restart"; waits for it to end without a time limit, then deletes it.
// - rescan: "rescan"; does not wait; then, up to five times while the file exists,
//   deletes it and waits 500 ms.
// - change property: "chgproperty" and the PCI id, 10B58618 when the slot count of switch
//   record 0 is 12, else 10B58748; then the deletion as for rescan.
void RunDrvInstallRestart();
void RunDrvInstallRescan();
void RunDrvInstallChangeProperty(std::uint32_t slotCount);

}  // namespace vorlane::device
