#pragma once

// The simulated station: VX5150QE drives on their three routes, plain SATA and USB
// disks, volumes and USB tester boards, behind platform::DeviceBackend.
//
// What the station holds comes from a description (StationDescription.h documents the
// file; resources/demo-station/Station.sim.ini is an example). A station is only ever
// installed on purpose (platform::SetDeviceBackend with a station built from a named
// description), never in place of hardware that could not be reached. Every request runs on the
// caller's thread against the model and is written to the event log; fault rules can
// make any request fail, hang, answer wrongly or take its device away, and end any entry
// of the pretest library with chosen status bytes (SimFault.h).
//
// How each device answers:
//   - An NVMe drive is one NvmeDrive (its firmware: identify, log pages, format, firmware
//     download and commit, sectors, SMART, the vendor command set and run modes of
//     VendorFirmware.h) whatever the route; the route only decides
//     which requests reach it and how they are wrapped:
//       Inbox    the physical drive (bus 17) takes ProtocolCommand (vendor opcodes only),
//                ProtocolQuery (identify, log page) and FirmwareGetInfo/Download/Activate,
//                and SCSI pass-through as the inbox driver translates it (INQUIRY,
//                READ CAPACITY, READ/WRITE(10)); its Scsi port takes no miniport blocks.
//       Miniport the Scsi port (and the physical drive, bus 17) takes IOCTL_SCSI_MINIPORT
//                blocks: "NvmeMini" with control code 0xE0002000 carries NVMe commands;
//                "QrvCtrl " carries the maker's driver control codes (location, stop,
//                resume, PCI id, payload size; MiniportDriver.h). While stopped,
//                "NvmeMini" blocks fail with kErrorNotReady and SCSI requests end in
//                CHECK CONDITION NOT READY.
//       Tunnel   the physical drive (bus 7) is the bridge: INQUIRY answers the bridge's
//                identity, READ CAPACITY and READ/WRITE(10) reach the drive's sectors,
//                and WRITE/READ BUFFER mode 0xFF carry NVMe commands and GPIO functions
//                (TunnelBridge.h).
//   - A SATA disk answers ATA IDENTIFY DEVICE and the SCSI set; a USB disk the SCSI set;
//     a USB board INQUIRY and TEST UNIT READY, and a tester board or one-slot power
//     board its vendor commands (below).
//   - A volume forwards every request but the volume ones to its disk, keeps its lock
//     and mount state, and answers GetVolumeDiskNumber.
//
// What the enumeration sees (Topology.h has the texts and the numbering):
//   - DiskInterfaces: one interface per present device with a physical drive number, in
//     drive-number order. PciDevices: the station PC's own functions and the NVMe
//     controller of every present inbox or miniport drive with a PciLocation.
//     UsbHostControllers: every controller walkable, every hub, and the USB devices
//     that have not been taken away.
//   - Port power: a PCIe drive (inbox or miniport) without power is gone from the disk
//     interfaces, the PCI devices, the physical drives and the Scsi ports; it is back as
//     soon as its power is and the station's PresenceDelay has passed on the clock, as
//     in a hot-plug slot, without waiting for a rescan (the PCIe switch sees its link
//     meanwhile). A
//     tunnel drive's bridge keeps its place on the USB tree and its disk interface with
//     or without the drive's power (by SetPortPower or the bridge's GPIO function 2);
//     only the drive behind it stops answering.
//   - RescanDeviceTree is accepted and logged; the model is always up to date, so it
//     changes nothing.
//   - A Fail or Hang fault rule on an enumeration request (FaultMatch::OnRequest) makes
//     the list unavailable: DiskInterfaces gives nothing, PciDevices an empty list,
//     UsbHostControllers every controller unwalkable, RescanDeviceTree false.
//
// The tester hardware (TesterHardwareModel.h): the tester boards' and one-slot power
// boards' vendor CDBs reach the model, which switches drive power through SetPortPower;
// the PCIe switch's driver device is reached through the switch-device requests; the
// station's driver-service manager and program launcher (DriverServices, Programs) stand
// for the system's, for the station to install with platform::SetDriverServiceManager
// and platform::SetProcessLauncher. Each is one event in the log.
//
// Rules every device keeps:
//   - A write to a disk (WRITE(10), by any path) is refused with kErrorAccessDenied while
//     a volume on it is mounted and nobody holds its lock, so a simulated file system is
//     never written under its feet (lock it, or lock and dismount it, to write).
//   - Descriptor bus types: 17 NVMe (inbox and miniport), 7 USB (tunnel, USB disk,
//     board), 11 SATA. GetScsiAddress gives the device's port, path 0, its target and lun
//     0 for every disk, USB ones included (the device layer ignores it on USB).
//   - A request that the device or its driver does not take fails with
//     kErrorInvalidFunction and reaches nothing.
//   - Durations: Format NVM takes 50 ms, a firmware activation 200 ms and a vendor
//     command that restarts the controller in other code 100 ms on the clock in force;
//     every other request takes no time.
//
// Thread safety: all members may be called from any thread. Each device has its own
// lock, held only while its model works; station-wide state (handles, volume locks, the
// event log, fault rules) has short locks of its own, and no lock is held during an
// injected hang.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "platform/device/DiskPartitioner.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/station/SimEvent.h"
#include "sim/station/SimFault.h"
#include "sim/description/StationDescription.h"
#include "sim/station/TesterHardwareModel.h"
#include "sim/station/Topology.h"

namespace vorlane::sim {


class SimStation final : public platform::DeviceBackend {
 public:
  // Builds a station from a description file or text; nothing and *error set ("Station
  // description <file>: line 7: ...") when the description is not well formed.
  static std::unique_ptr<SimStation> FromDescriptionFile(const std::filesystem::path& file, std::string* error);
  static std::unique_ptr<SimStation> FromDescriptionText(std::string_view text, std::string* error);
  explicit SimStation(StationDescription description);
  ~SimStation() override;
  SimStation(const SimStation&) = delete;
  SimStation& operator=(const SimStation&) = delete;

  // platform::DeviceBackend
  std::string Name() const override { return "simulated"; }
  platform::DeviceHandle Open(const platform::DevicePath& path, std::uint32_t* error = nullptr) override;
  void Close(platform::DeviceHandle handle) override;
  std::vector<std::uint32_t> PhysicalDriveNumbers() override;
  std::vector<char> VolumeLetters() override;
  std::vector<std::uint32_t> ScsiPortNumbers() override;
  platform::IoStatus QueryDeviceDescriptor(platform::DeviceHandle handle,
                                           platform::StorageDeviceDescriptor& out) override;
  platform::IoStatus GetScsiAddress(platform::DeviceHandle handle, platform::ScsiAddress& out) override;
  platform::IoStatus GetVolumeDiskNumber(platform::DeviceHandle handle, std::uint32_t& diskNumber) override;
  platform::IoStatus VolumeControl(platform::DeviceHandle handle, platform::VolumeOperation op) override;
  platform::IoStatus ScsiPassThrough(platform::DeviceHandle handle, platform::ScsiPassThroughRequest& request,
                                     std::span<std::uint8_t> data) override;
  platform::IoStatus AtaPassThrough(platform::DeviceHandle handle, platform::AtaPassThroughRequest& request,
                                    std::span<std::uint8_t> data) override;
  platform::IoStatus ProtocolCommand(platform::DeviceHandle handle, platform::StorageProtocolCommand& command,
                                     std::span<std::uint8_t> data) override;
  platform::IoStatus ProtocolQuery(platform::DeviceHandle handle, const platform::StorageProtocolQuery& query,
                                   std::span<std::uint8_t> data) override;
  platform::IoStatus FirmwareGetInfo(platform::DeviceHandle handle, platform::StorageFirmwareInfo& out) override;
  platform::IoStatus FirmwareDownload(platform::DeviceHandle handle, const platform::StorageFirmwareDownload& request,
                                      std::span<const std::uint8_t> image) override;
  platform::IoStatus FirmwareActivate(platform::DeviceHandle handle,
                                      const platform::StorageFirmwareActivate& request) override;
  platform::IoStatus ScsiMiniport(platform::DeviceHandle handle, std::span<std::uint8_t> block,
                                  std::uint32_t inputLength, std::uint32_t outputLength) override;
  std::optional<std::vector<platform::DiskInterfaceInfo>> DiskInterfaces() override;
  std::vector<platform::PciDeviceInfo> PciDevices() override;
  std::vector<platform::UsbHostControllerInfo> UsbHostControllers() override;
  bool RescanDeviceTree() override;

  // The PCIe-switch driver's device, the driver services and the device-install program
  // of the tester hardware (SimStationHardware.cpp).
  platform::DeviceHandle OpenSwitchDevice(std::uint32_t* error = nullptr) override;
  void CloseSwitchDevice(platform::DeviceHandle handle) override;
  platform::IoStatus SwitchDeviceControl(platform::DeviceHandle handle, std::uint32_t code,
                                         std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                         platform::SwitchRequestState& state) override;
  platform::IoStatus SwitchRequestStatus(platform::DeviceHandle handle, platform::SwitchRequestState& state) override;
  platform::DriverServiceManager& DriverServices();
  platform::ProcessLauncher& Programs();
  TesterHardwareModel& TesterHardware();

  // The station's disk partitioner (SimStationFormat.cpp). A format finds the drive by its
  // identity (descriptor serial and disk-interface location, as ReadDiskIdentity reads
  // them) among the present drives, refuses a drive that a mounted (unlocked) or system
  // volume sits on and a tunnel drive without power, and writes the layout of
  // sim/drive/DiskLayout.h into the drive's sectors; it takes no time. Each call is one
  // DiskFormat event (note: "Port3: one partition, exfat, letter e", then the outcome) and
  // one FormatRecord. A Fail or Hang fault rule acts on it as on any request (match it by
  // FaultMatch::OnRequest or the drive's name or serial). Letters handed to formats are
  // the station's from then on: LogicalDrives includes them with the present volumes'.
  platform::DiskPartitioner& Partitioner();
  struct FormatRecord {
    std::uint32_t port = 0;
    platform::DiskIdentity disk;  // as asked for
    std::string device;           // the drive that was found ("" when none)
    std::uint32_t fileSystem = 0;
    char letter = 0;
    bool ok = false;
    std::string reason;           // why it failed
  };
  std::vector<FormatRecord> Formats() const;

  // Event log. The log keeps the latest events: at most EventLimit() of them, holding at
  // most EventByteLimit() bytes of memory (the records with their byte runs and texts),
  // so a station that serves run after run in one process stays within a fixed size.
  // Older events are dropped first and counted; the sequence numbers of the events kept
  // show where the log begins. One port's production run logs about 2 MB: the default
  // keeps about one port's run; a test that reads a longer stretch raises the
  // limit. Every megabyte here stays resident in a station that runs all day.
  static constexpr std::size_t kDefaultEventLimit = 100000;
  static constexpr std::size_t kDefaultEventByteLimit = 2u << 20;
  std::vector<SimEvent> Events() const;
  void ClearEvents();
  std::size_t EventLimit() const;
  void SetEventLimit(std::size_t limit);
  std::size_t EventByteLimit() const;
  void SetEventByteLimit(std::size_t bytes);
  // The memory the events kept hold now.
  std::size_t EventLogBytes() const;
  std::uint64_t DroppedEventCount() const;

  // Fault rules, tried in the order they were added; the first that takes a request
  // acts on it.
  FaultId InjectFault(const FaultMatch& match, const FaultAction& action);
  void RemoveFault(FaultId id);
  void ClearFaults();
  // How many requests the rule has acted on (0 for an unknown id).
  std::uint32_t FaultHits(FaultId id) const;

  // The model, for tests and tools. A device is named by its description name or its
  // drive serial, without regard to case.
  struct DeviceState {
    std::string name;
    DeviceType type = DeviceType::Nvme;
    NvmeRoute route = NvmeRoute::Inbox;
    std::optional<std::uint32_t> driveNumber;
    std::optional<std::uint32_t> scsiPort;
    char letter = 0;
    bool present = true;         // not dropped, and (PCIe drives) powered
    bool awaitingPresence = false;  // PCIe drives: powered again, not yet seen (PresenceDelay)
    bool powered = true;         // NVMe drives: port power
    bool driverStopped = false;  // miniport drives: the maker's driver is stopped
    bool volumeLocked = false;   // volumes
    bool volumeMounted = false;  // volumes
    std::size_t openHandles = 0;
  };
  std::optional<DeviceState> State(std::string_view device) const;
  std::vector<DeviceState> States() const;
  const StationDescription& Description() const { return description_; }
  const Topology& UsbAndPciTopology() const { return *topology_; }

  // Runs fn on the NVMe drive's firmware model under the drive's lock; false when there
  // is no such NVMe drive.
  bool WithNvmeDrive(std::string_view device, const std::function<void(NvmeDrive&)>& fn);
  // Runs fn on the sector store of an NVMe drive, SATA or USB disk (a volume: its disk).
  bool WithSectors(std::string_view device, const std::function<void(SectorStore&)>& fn);

  // Port power of an NVMe drive, as the tester hardware switches it. A PCIe drive (inbox
  // or miniport) without power vanishes like a dropped device, from the enumeration too,
  // and is back when the power is; a tunnel drive's bridge stays and reports the drive
  // not ready.
  bool SetPortPower(std::string_view device, bool on);
  // Takes a device away (with its volumes) and brings it back; false for an unknown name.
  bool DropDevice(std::string_view device);
  bool RestoreDevice(std::string_view device);

  // Real-time latency of every command a drive executes, on top of the durations on the
  // clock in force: a plain sleep of the calling thread with the drive's lock held, as a
  // drive that is busy with a command answers no other. 0 (the default) adds nothing.
  void SetCommandLatency(std::chrono::microseconds latency);
  // The commands that reached a drive (each took the latency) since the station was built.
  std::uint64_t DriveCommandCount() const { return driveCommands_.load(std::memory_order_relaxed); }
  // Holds a drive: every command it is to execute from now on waits, in real time, until
  // ReleaseDrive (then it runs); requests that execute no command (control codes of the
  // maker's driver, queries) still reach it. A drive that never answers, whatever the
  // clock in force does. False for an unknown device.
  bool HoldDrive(std::string_view device);
  void ReleaseDrive(std::string_view device);
  // How many commands are waiting on held drives now.
  int HeldCommands() const;

  struct Device;  // the model behind one description section (SimStationInternals.h)

 private:
  struct Handle;
  struct Request;
  struct Begun;
  class Log;
  class Faults;
  // Which device a request on a handle reaches: a disk (a volume forwards to its disk),
  // a disk or the device on a Scsi port, or the volume itself.
  enum class Reach { Disk, Port, Volume };

  Device* FindDevice(std::string_view name) const;
  Device* FindOpenTarget(const platform::DevicePath& path) const;  // under stateMutex_
  // Looks a handle up; on failure the status says why (invalid handle, device gone). A
  // handle whose device is gone is still filled in.
  platform::IoStatus Resolve(platform::DeviceHandle handle, Handle& out) const;
  Begun Begin(Request& request, platform::DeviceHandle handle, Reach reach);
  std::optional<platform::IoStatus> TakeFault(Request& request, Begun& begun);
  // Runs one command in the drive for the request (an NVMe-status fault answers instead);
  // a garbage fault scrambles the completion when the route hands one back.
  NvmeDrive::Result RunOnDrive(Request& request, NvmeDrive& drive, std::span<const std::uint8_t> command, bool admin,
                               std::span<const std::uint8_t> dataOut, bool completionReturned = true);
  bool WriteBlockedByVolume(const Device& disk) const;
  platform::IoStatus Finish(Request& request, platform::IoStatus status);
  // The enumeration requests: a Fail or Hang rule makes the list unavailable (false).
  bool BeginListing(Request& request);
  // Per device: it can be reached, and it has not been taken away (a PCIe drive without
  // power is connected but not reached).
  void Presence(std::vector<bool>& reached, std::vector<bool>& connected) const;

  StationDescription description_;
  std::unique_ptr<Topology> topology_;
  std::vector<std::unique_ptr<Device>> devices_;
  mutable std::mutex stateMutex_;  // handles, volume locks, presence: short, never held while waiting
  std::map<platform::DeviceHandle, std::unique_ptr<Handle>> handles_;
  platform::DeviceHandle nextHandle_ = 1;
  std::unique_ptr<Log> log_;
  std::unique_ptr<Faults> faults_;
  // The tester hardware (SimStationHardware.cpp): made there, where its type is known.
  class Hardware;
  static std::shared_ptr<Hardware> MakeHardware(SimStation& station);
  // A Fail or Hang rule for a request without a device model: the request's status.
  std::optional<platform::IoStatus> TakeHostFault(Request& request);
  std::shared_ptr<Hardware> hardware_;
  class Formatter;
  static std::shared_ptr<Formatter> MakeFormatter(SimStation& station);
  std::shared_ptr<Formatter> formatter_;
  // SetCommandLatency and HoldDrive.
  void WaitCommandTurn(const std::string& device);
  std::atomic<std::int64_t> latencyUs_{0};
  std::atomic<std::uint64_t> driveCommands_{0};
  mutable std::mutex holdMutex_;
  std::condition_variable holdReleased_;
  std::set<std::string> heldDrives_;  // description names
  int heldCommands_ = 0;
};

}  // namespace vorlane::sim
