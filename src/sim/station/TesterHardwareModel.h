#pragma once

// The simulated station's tester hardware: the tester boards and one-slot power boards
// behind their vendor CDBs, the PCIe switch, the switch driver's service and device, and
// the device-install program. SimStation owns one model, routes the boards' vendor CDBs
// and the switch-device requests to it, offers its service manager and program launcher
// (SimStation::DriverServices, SimStation::Programs) and logs every request.
//
// What is described (StationDescription.h): the boards' Slots (which NVMe drive sits in
// which slot), a tester board's BoardModel and CardDetect, the [PcieSwitch] records and
// each PCIe drive's SwitchPort.
//
// Boards.
//   - A tester board ("QRVPCIE"/"TESTER") takes F0h CDBs: 40h pin level switches slot
//     power (pins 0-4 and 17-20 are slot indices 0-8, pin 5 all slots), 43h pin level
//     sets a lamp (the same pins, pin 6 all nine), 42h answers 16 bytes "QRV", 0, then
//     the two card-detect bytes (a 0 bit per slot holding a card: slots 0-2 are bits 0-2
//     and slot 3 bit 4 of byte 4, slots 4-7 bits 0-3 of byte 5; CardDetect replaces
//     both), 04h answers 512 bytes with the model text at 430. A level other than 0 or
//     1, another pin or sub-command, or a data phase the command does not have is
//     refused with ILLEGAL REQUEST / INVALID FIELD IN CDB. Lamps are only state (Lamp).
//   - A one-slot power board ("QRV"/"VXPWR771") takes C0h 52h level FFh ... 08h with 36
//     bytes in ("QRV", the level): power of its one slot.
//   - A drive is powered while every switch that feeds it is on: its board slot's power
//     pin or power board, and its switch port (605h/606h). Switching goes through
//     SimStation::SetPortPower, so a PCIe drive without power vanishes from the
//     enumeration and returns with it. Everything starts on.
//
// The switch driver.
//   - Its file is the station's carried "Plx8748Drv.sys": a descriptor whose first line
//     begins with kSwitchDriverTag. A service whose file is missing fails to start with
//     kErrorFileNotFound, one whose file is anything else with kErrorBadExeFormat.
//   - Services: Create (kErrorServiceExists for a registered name,
//     kErrorServiceMarkedForDelete while one of that name waits for deletion), Start
//     (kErrorServiceAlreadyRunning when it runs), QueryStartType, Stop
//     (kErrorServiceNotActive when not running), Delete (a running service is marked and
//     goes at its stop); kErrorServiceDoesNotExist for an unknown name.
//   - While a switch-driver service runs, its device "\??\Plx8748Dev" exists. Its
//     handles die with the driver: requests on a handle of an earlier start fail with
//     kErrorDeviceNotConnected.
//   - The private I/O controls (no input data; any other code kErrorInvalidFunction):
//       601h  the PCI information is taken anew: the first-form bitmap of each record
//             becomes the ports whose drive has its link now;
//       602h  the switch is queried: the second-form bitmap becomes the linked ports now;
//       603h  restores the PCI information (nothing to change in the model);
//       604h  the 1800-byte table (kErrorInsufficientBuffer with less room): per record
//             the PCI id of [PcieSwitch], the two bitmaps, and at 28 + 24n the location
//             id of the drive on port n (its PciLocation's device-and-function byte and
//             bus byte, bits 0-7 and 8-15, as the controller classes read a drive's
//             location), 0 where no drive sits;
//       605h  every switch port on;  606h every switch port off;
//       607h  8 bytes: for records 0 and 1 a bit per port whose drive is plugged in
//             (not taken away), whatever its power.
//     Loading the driver takes the first-form and second-form bitmaps once.
//   - LeaveNextSwitchRequestPending makes the next request answer kErrorIoPending and
//     then, after the given number of status polls, its final status (a final failure
//     has no effect).
//
// The device-install program: a program is recognised as the station's DrvInstall by
// kDrvInstallTag inside its file; it is started only by an absolute path to an existing
// file. "restart" succeeds; "rescan" asks the station to rescan its device tree
// (exit 0 when accepted, else 1); "chgproperty" with eight hexadecimal digits succeeds
// and notes the switch records with that PCI id; anything else ends with exit code 2.
//
// Thread safety: all members may be called from any thread; one lock, held while the
// model works (and while it switches drive power through the station).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "platform/DriverService.h"
#include "platform/Process.h"
#include "sim/drive/ScsiTarget.h"
#include "sim/description/StationDescription.h"

namespace vorlane::sim {

inline constexpr std::string_view kSwitchDriverTag = "VORLANE-SWITCH-DRIVER";
inline constexpr std::string_view kDrvInstallTag = "VORLANE-DRVINSTALL 1";
inline constexpr std::string_view kSwitchDevicePath = "\\??\\Plx8748Dev";
inline constexpr std::size_t kSwitchTableBytes = 1800;

class TesterHardwareModel {
 public:
  // What the model asks of the station around it.
  struct DriveCondition {
    bool linked = false;  // reached: present and powered
    bool pluggedIn = false;  // not taken away, powered or not
  };
  struct StationHooks {
    std::function<void(const std::string& drive, bool on)> setPower;
    std::function<DriveCondition(const std::string& drive)> condition;
    std::function<bool()> rescan;
  };

  TesterHardwareModel(const StationDescription& description, StationHooks hooks);

  // ---- boards
  struct BoardAnswer {
    ScsiAnswer scsi;
    std::string note;
  };
  // The answer to a board's vendor CDB; nothing when the CDB is none of the board's.
  std::optional<BoardAnswer> AnswerBoardCdb(const DeviceDescription& board, const ScsiCommand& command);

  // ---- the service manager
  platform::IoStatus CreateService(std::string_view name, const std::filesystem::path& binary,
                                   platform::ServiceStartType startType);
  platform::IoStatus StartService(std::string_view name);
  platform::IoStatus QueryServiceStartType(std::string_view name, platform::ServiceStartType& startType);
  platform::IoStatus StopService(std::string_view name);
  platform::IoStatus DeleteService(std::string_view name);

  // ---- the switch device
  platform::IoStatus OpenSwitch(platform::DeviceHandle& handle);
  platform::IoStatus CloseSwitch(platform::DeviceHandle handle);
  struct SwitchAnswer {
    platform::IoStatus status;
    std::string note;
  };
  SwitchAnswer SwitchControl(platform::DeviceHandle handle, std::uint32_t code, std::span<const std::uint8_t> in,
                             std::span<std::uint8_t> out, platform::SwitchRequestState& state);
  SwitchAnswer SwitchStatus(platform::DeviceHandle handle, platform::SwitchRequestState& state);

  // ---- the device-install program
  struct ProgramAnswer {
    platform::ProcessResult result;
    std::string note;
  };
  ProgramAnswer RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                           std::optional<std::uint32_t> waitMs);

  // ---- state, for tests and tools
  struct ServiceState {
    std::string name;
    std::filesystem::path binary;
    platform::ServiceStartType startType = platform::ServiceStartType::Demand;
    bool running = false;
    bool markedForDelete = false;
  };
  std::optional<ServiceState> Service(std::string_view name) const;
  bool SwitchDeviceExists() const;
  // The level a lamp pin (0-4, 17-20) of a tester board was last set to; nothing when it
  // never was, or for an unknown board or pin.
  std::optional<std::uint8_t> Lamp(std::string_view board, std::uint8_t pin) const;
  // The power switch of a board slot (slot index 0-8; a one-slot power board's slot 0),
  // and of a switch port; false for an unknown one.
  bool SlotPower(std::string_view board, std::uint32_t slotIndex) const;
  bool SwitchPortPower(std::size_t record, std::uint32_t port) const;
  // The table 604h would answer now.
  std::array<std::uint8_t, kSwitchTableBytes> SwitchTable() const;
  void LeaveNextSwitchRequestPending(std::uint32_t polls, platform::IoStatus finalStatus);

 private:
  struct Board {
    std::string name;
    bool tester = false;  // else a one-slot power board
    std::string model;
    std::vector<std::string> slotDrives;
    std::optional<std::uint16_t> cardDetect;
    std::array<bool, kBoardSlots> power{};
    std::array<std::optional<std::uint8_t>, kBoardSlots> lamps{};
  };
  struct Drive {
    std::string name;
    std::uint32_t locationId = 0;
    std::optional<SwitchPlace> place;
  };
  struct Pending {
    platform::DeviceHandle handle = platform::kInvalidDeviceHandle;
    std::uint32_t polls = 0;
    platform::IoStatus finalStatus;
    std::uint32_t returned = 0;
  };
  struct PendingPlan {
    std::uint32_t polls = 0;
    platform::IoStatus finalStatus;
  };

  const Board* FindBoard(std::string_view name) const;
  Board* FindBoard(std::string_view name);
  std::vector<ServiceState>::iterator FindService(std::string_view name);
  std::vector<ServiceState>::const_iterator FindService(std::string_view name) const;
  bool DriverRunning() const;
  // The power every switch feeding the drive gives it, applied through the station.
  void ApplyPower(const std::string& drive);
  void ApplyPowerToAllPlaced();
  // A bit per port of the record whose drive's condition holds (linked, plugged in).
  std::uint32_t PortsWhere(std::size_t record, bool DriveCondition::*holds) const;
  void TakeLinkSnapshot(bool firstForm, bool secondForm);
  std::array<std::uint8_t, kSwitchTableBytes> TableLocked() const;
  BoardAnswer TesterBoardCdb(Board& board, const ScsiCommand& command);
  BoardAnswer PowerBoardCdb(Board& board, const ScsiCommand& command);
  // Runs a switch request's work: ok with the bytes written, or its failure.
  platform::IoStatus RunSwitchFunction(std::uint32_t function, std::span<std::uint8_t> out, std::uint32_t& returned,
                                       std::string& note);

  StationHooks hooks_;
  mutable std::mutex mutex_;
  std::vector<Board> boards_;
  std::vector<Drive> drives_;
  std::array<std::uint32_t, kSwitchRecords> recordIds_{};
  std::array<std::array<bool, kSwitchPorts>, kSwitchRecords> portPower_{};
  std::array<std::uint32_t, kSwitchRecords> firstForm_{};
  std::array<std::uint32_t, kSwitchRecords> secondForm_{};
  std::vector<ServiceState> services_;
  std::uint64_t driverLoads_ = 0;  // counts driver starts; handles belong to one
  std::map<platform::DeviceHandle, std::uint64_t> handles_;
  platform::DeviceHandle nextHandle_ = 0x5000;
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t nextToken_ = 1;
  std::vector<PendingPlan> plans_;
};

}  // namespace vorlane::sim
