#pragma once

// The one door through which the station reaches hardware.
//
// The device layer speaks in storage I/O controls: a handle opened on a device path, then
// requests laid out field by field as the drives' drivers and our libraries expect them.
// This interface keeps that shape, so the device layer builds every request the same
// way whatever the backend, while each backend carries it its own way:
//   - the Linux backend (platform/linux) turns requests into SG_IO, the NVMe admin ioctl
//     and sysfs look-ups;
//   - the simulated station (sim/) answers from its model of drives, bridges and boards.
//
// Contract for every request:
//   - It runs synchronously on the caller's thread; a backend is safe for several threads
//     at once (each port's worker uses its own device handle).
//   - The result is an IoStatus: ok, or the system error code of the failure, in the
//     Windows numbering (kErrorInvalidParameter = 87 and friends below) that the device
//     layer's rules on error codes and the station's logs use.
//   - "Not supported" by a backend or a device is ok = false with kErrorInvalidFunction
//     (1) or kErrorNotSupported (50); nothing is sent to the device then.
//   - A request on a handle that is not open fails with kErrorInvalidHandle.
//   - Data buffers are the caller's; a backend reads at most / writes at most their size.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ProcessService.h"

namespace vorlane::platform {

// System error codes (Windows numbering, which the station's logs and rules use).
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotReady = 21;
inline constexpr std::uint32_t kErrorWriteProtect = 19;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorSemTimeout = 121;
inline constexpr std::uint32_t kErrorIoPending = 997;
inline constexpr std::uint32_t kErrorIoDevice = 1117;
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;

struct IoStatus {
  bool ok = false;
  std::uint32_t error = kErrorSuccess;

  static IoStatus Success() { return {true, kErrorSuccess}; }
  static IoStatus Failure(std::uint32_t error) { return {false, error}; }
  explicit operator bool() const { return ok; }
};

// What a handle is opened on: "\\.\PHYSICALDRIVE<n>", "\\.\<letter>:" or "\\.\Scsi<n>:".
struct DevicePath {
  enum class Kind { PhysicalDrive, Volume, ScsiPort };
  Kind kind = Kind::PhysicalDrive;
  std::uint32_t number = 0;  // drive or Scsi port number
  char letter = 0;           // volume letter, 'A' to 'Z'

  static DevicePath PhysicalDrive(std::uint32_t n) { return {Kind::PhysicalDrive, n, 0}; }
  static DevicePath Volume(char letter) { return {Kind::Volume, 0, letter}; }
  static DevicePath ScsiPort(std::uint32_t n) { return {Kind::ScsiPort, n, 0}; }
  // The station's spelling, for logs: "\\.\PHYSICALDRIVE3", "\\.\E:", "\\.\Scsi2:".
  std::string Text() const;
  bool operator==(const DevicePath&) const = default;
};

using DeviceHandle = std::int64_t;
inline constexpr DeviceHandle kInvalidDeviceHandle = -1;

// Bus types of a storage device descriptor.
enum class BusType : std::uint32_t {
  Unknown = 0, Scsi = 1, Atapi = 2, Ata = 3, Ieee1394 = 4, Ssa = 5, Fibre = 6, Usb = 7, Raid = 8,
  Sata = 11, Sd = 12, Mmc = 13, Nvme = 17,
};

// Standard device property (the storage device descriptor).
struct StorageDeviceDescriptor {
  BusType busType = BusType::Unknown;
  bool removable = false;
  std::string vendorId;
  std::string productId;
  std::string productRevision;
  std::string serialNumber;
};

struct ScsiAddress {
  std::uint8_t portNumber = 0;
  std::uint8_t pathId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
};

// SCSI pass-through with the caller's data buffer (SCSI_PASS_THROUGH_DIRECT). The caller
// fills the request fields; the backend fills scsiStatus, senseInfo and
// dataTransferLength.
struct ScsiPassThroughRequest {
  std::uint16_t length = 44;
  std::uint8_t scsiStatus = 0;        // out: SCSI status byte
  std::uint8_t pathId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
  std::uint8_t cdbLength = 0;
  std::uint8_t senseInfoLength = 0;
  std::uint8_t dataIn = 0;            // 1 data in, 0 data out or no data
  std::uint32_t dataTransferLength = 0;
  std::uint32_t timeOutValue = 0;     // seconds
  std::uint32_t senseInfoOffset = 0;
  std::array<std::uint8_t, 16> cdb{};
  std::array<std::uint8_t, 32> senseInfo{};  // out
};

// ATA pass-through with the caller's data buffer (ATA_PASS_THROUGH_DIRECT).
struct AtaTaskFile {
  std::uint8_t features = 0;  // error register on return
  std::uint8_t sectorCount = 0;
  std::uint8_t lbaLow = 0;
  std::uint8_t lbaMid = 0;
  std::uint8_t lbaHigh = 0;
  std::uint8_t device = 0;
  std::uint8_t command = 0;   // status register on return
  std::uint8_t reserved = 0;
  std::array<std::uint8_t, 8> Bytes() const {
    return {features, sectorCount, lbaLow, lbaMid, lbaHigh, device, command, reserved};
  }
};

struct AtaPassThroughRequest {
  static constexpr std::uint16_t kDataIn = 0x02;
  static constexpr std::uint16_t kDataOut = 0x04;
  static constexpr std::uint16_t kDriveReady = 0x01;
  std::uint16_t length = 40;
  std::uint16_t ataFlags = 0;
  std::uint8_t pathId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
  std::uint32_t dataTransferLength = 0;
  std::uint32_t timeOutValue = 0;
  AtaTaskFile previousTaskFile;
  AtaTaskFile currentTaskFile;  // in: the command; out: the returned registers
};

// The inbox NVMe driver's protocol numbers, shared by the device layer that builds its
// requests, the backends that carry them and the tests.
inline constexpr std::uint32_t kProtocolTypeNvme = 3;
inline constexpr std::uint32_t kProtocolCommandAdapterRequest = 0x80000000;  // command flags
inline constexpr std::uint32_t kProtocolSpecificAdminCommand = 1;  // commandSpecific
inline constexpr std::uint32_t kProtocolSpecificIoCommand = 2;
inline constexpr std::uint32_t kProtocolStatusSuccess = 1;  // returnStatus
inline constexpr std::uint32_t kProtocolStatusError = 2;
inline constexpr std::uint32_t kPropertyAdapterProtocolSpecific = 49;  // propertyId
inline constexpr std::uint32_t kPropertyDeviceProtocolSpecific = 50;
inline constexpr std::uint32_t kProtocolDataIdentify = 1;  // dataType
inline constexpr std::uint32_t kProtocolDataLogPage = 2;

// A command for the inbox NVMe driver (STORAGE_PROTOCOL_COMMAND): vendor-specific admin
// and I/O commands.
struct StorageProtocolCommand {
  std::uint32_t version = 1;
  std::uint32_t length = 84;
  std::uint32_t protocolType = kProtocolTypeNvme;
  std::uint32_t flags = kProtocolCommandAdapterRequest;
  std::uint32_t returnStatus = 0;          // out
  std::uint32_t errorCode = 0;             // out
  std::uint32_t commandLength = 64;
  std::uint32_t errorInfoLength = 64;
  std::uint32_t dataToDeviceTransferLength = 0;
  std::uint32_t dataFromDeviceTransferLength = 0;
  std::uint32_t timeOutValue = 0;
  std::uint32_t errorInfoOffset = 144;
  std::uint32_t dataToDeviceBufferOffset = 0;
  std::uint32_t dataFromDeviceBufferOffset = 0;
  std::uint32_t commandSpecific = kProtocolSpecificAdminCommand;  // or kProtocolSpecificIoCommand
  std::array<std::uint8_t, 64> command{};  // NVMe submission entry
  std::array<std::uint8_t, 64> errorInfo{};  // out: the first 16 bytes are the completion entry
};

// A protocol-specific property query of the inbox NVMe driver (STORAGE_PROPERTY_QUERY
// with STORAGE_PROTOCOL_SPECIFIC_DATA): Identify and Get Log Page.
struct StorageProtocolQuery {
  std::uint32_t propertyId = kPropertyDeviceProtocolSpecific;  // or the adapter's
  std::uint32_t queryType = 0;
  std::uint32_t protocolType = kProtocolTypeNvme;
  std::uint32_t dataType = 0;          // kProtocolDataIdentify or kProtocolDataLogPage
  std::uint32_t requestValue = 0;      // CNS, or the log page id
  std::uint32_t requestSubValue = 0;   // NSID
  std::uint32_t dataOffset = 40;
  std::uint32_t dataLength = 0;
};

// Firmware information of the inbox driver (STORAGE_HW_FIRMWARE_INFO).
struct StorageFirmwareInfo {
  bool supportsUpgrade = false;
  std::uint8_t slotCount = 0;
  std::uint8_t activeSlot = 0;
  std::uint8_t pendingActivateSlot = 0;
  bool firmwareShared = false;
  std::uint32_t imagePayloadAlignment = 0;
  std::uint32_t imagePayloadMaxSize = 0;
  std::vector<std::string> slotRevisions;
};

struct StorageFirmwareDownload {
  std::uint32_t version = 40;
  std::uint32_t size = 40;
  std::uint32_t flags = 1;   // for the controller
  std::uint8_t slot = 1;
  std::uint64_t offset = 0;  // bytes
  std::uint64_t bufferSize = 0;
};

struct StorageFirmwareActivate {
  std::uint32_t version = 16;
  std::uint32_t size = 16;
  std::uint32_t flags = 1;
  std::uint8_t slot = 1;
};

enum class VolumeOperation { Lock, Unlock, Dismount, IsMounted };

// --- Enumeration --------------------------------------------------------------------
// The enumeration works on device-manager texts, so the station's own parsers (hardware
// ids, location texts, instance ids) do the work whatever the backend. Each backend
// writes these texts in these forms:
//   instance id           "USBSTOR\DISK&VEN_QRV&PROD_X&REV_1.00\0123456789AB&0",
//                         "SCSI\DISK&VEN_NVME&PROD_...\5&1F2E3D4C&0&000000", ...
//   parent hardware id    "USB\VID_05E3&PID_0612&REV_0100" (USB parents),
//                         "PCI\VEN_1D5A&DEV_5150&SUBSYS_...&REV_01" (PCI parents)
//   parent location text  "Port_#0002.Hub_#0003" (USB parents),
//                         "PCI bus 3, device 0, function 0" (PCI parents)
// A field that cannot be read is left empty (nullopt), as a failing property read was.

// A part of a device id: cut to its field's width, trailing blanks dropped, upper case,
// and every character no device id may hold written as '_'.
std::string DeviceIdPart(std::string_view text, std::size_t width);
// A USB disk's instance id in the form above, vendor, product and revision cut to 8, 16
// and 4 characters; the serial is left out when an instance id cannot carry it.
std::string UsbStorInstanceId(std::string_view vendor, std::string_view product, std::string_view revision,
                              std::string_view serial, std::uint32_t lun);

struct DeviceParentInfo {
  std::optional<std::string> hardwareId;
  std::optional<std::string> locationInformation;
  std::optional<std::string> description;
};

// One present disk device interface.
struct DiskInterfaceInfo {
  std::string interfacePath;                // for logs
  std::optional<std::uint32_t> diskNumber;  // the physical drive number, when it can be had
  std::optional<std::string> instanceId;
  std::optional<std::string> friendlyName;  // "NVMe <model>" for NVMe disks
  std::optional<std::uint32_t> address;     // the device's address property
  std::optional<DeviceParentInfo> parent;   // nullopt: no parent device node
};

// One present PCI device (for counting NVMe controllers).
struct PciDeviceInfo {
  std::string description;  // "Standard NVM Express Controller" for an NVMe controller
  std::string locationInformation;
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
};

// A snapshot of the USB tree. A port holds nothing when no device is connected.
struct UsbHubInfo;
struct UsbDeviceInfo {
  std::uint16_t idVendor = 0;
  std::uint16_t idProduct = 0;
  std::uint8_t iManufacturer = 0;
  std::uint8_t iProduct = 0;
  std::uint8_t iSerialNumber = 0;
  std::string serialNumber;              // the serial-number string (8-bit), empty when none
  bool isHub = false;
  std::shared_ptr<UsbHubInfo> hub;       // for a hub that could be opened and asked
};
struct UsbHubInfo {
  std::uint8_t portCount = 0;
  std::vector<std::optional<UsbDeviceInfo>> ports;  // index = port number - 1
};
struct UsbHostControllerInfo {
  bool walkable = false;                 // false: the controller's walk fails
  std::shared_ptr<UsbHubInfo> rootHub;   // set when walkable
};

// The own state of one overlapped request to the PCIe-switch driver's device: the backend's name for a request it left pending, and
// the bytes the request returned.
struct SwitchRequestState {
  std::uint64_t token = 0;
  std::uint32_t returned = 0;
};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;

  // A name for logs: "linux", "simulated", "none".
  virtual std::string Name() const = 0;

  // Opens a device for reading and writing, shared; kInvalidDeviceHandle with error set
  // when it does not exist or cannot be opened.
  virtual DeviceHandle Open(const DevicePath& path, std::uint32_t* error = nullptr) = 0;
  virtual void Close(DeviceHandle handle) = 0;

  // What exists to be opened, in ascending order: physical drive numbers, volume letters
  // and Scsi port numbers. (The device-interface walk with parents and locations is the
  // enumeration's and grows here with it.)
  virtual std::vector<std::uint32_t> PhysicalDriveNumbers() = 0;
  virtual std::vector<char> VolumeLetters() = 0;
  virtual std::vector<std::uint32_t> ScsiPortNumbers() = 0;

  // Queries on an open handle.
  virtual IoStatus QueryDeviceDescriptor(DeviceHandle handle, StorageDeviceDescriptor& out) = 0;
  virtual IoStatus GetScsiAddress(DeviceHandle handle, ScsiAddress& out) = 0;
  // Disk number of the first extent of a volume.
  virtual IoStatus GetVolumeDiskNumber(DeviceHandle handle, std::uint32_t& diskNumber) = 0;
  virtual IoStatus VolumeControl(DeviceHandle handle, VolumeOperation op) = 0;

  // SCSI and ATA pass-through. ok means the request reached the device and came back;
  // the SCSI status and sense (or the returned task file) say how the device took it.
  virtual IoStatus ScsiPassThrough(DeviceHandle handle, ScsiPassThroughRequest& request,
                                   std::span<std::uint8_t> data) = 0;
  virtual IoStatus AtaPassThrough(DeviceHandle handle, AtaPassThroughRequest& request,
                                  std::span<std::uint8_t> data) = 0;

  // The inbox NVMe driver's requests.
  virtual IoStatus ProtocolCommand(DeviceHandle handle, StorageProtocolCommand& command,
                                   std::span<std::uint8_t> data) = 0;
  virtual IoStatus ProtocolQuery(DeviceHandle handle, const StorageProtocolQuery& query,
                                 std::span<std::uint8_t> data) = 0;
  virtual IoStatus FirmwareGetInfo(DeviceHandle handle, StorageFirmwareInfo& out) = 0;
  virtual IoStatus FirmwareDownload(DeviceHandle handle, const StorageFirmwareDownload& request,
                                    std::span<const std::uint8_t> image) = 0;
  virtual IoStatus FirmwareActivate(DeviceHandle handle, const StorageFirmwareActivate& request) = 0;

  // The miniport pass-through (IOCTL_SCSI_MINIPORT): block is the whole request buffer
  // (an SRB_IO_CONTROL header and what follows, byte for byte); the driver reads
  // inputLength bytes of it and writes at most outputLength bytes back into it.
  virtual IoStatus ScsiMiniport(DeviceHandle handle, std::span<std::uint8_t> block, std::uint32_t inputLength,
                                std::uint32_t outputLength) = 0;

  // Enumeration. The defaults describe a system without such devices.
  // The present disk interfaces in the system's order; nullopt when the list cannot be
  // had at all (the enumeration then changes nothing).
  virtual std::optional<std::vector<DiskInterfaceInfo>> DiskInterfaces() { return std::vector<DiskInterfaceInfo>{}; }
  virtual std::vector<PciDeviceInfo> PciDevices() { return {}; }
  // The USB host controllers "HCD0" to "HCD9" that exist, in that order.
  virtual std::vector<UsbHostControllerInfo> UsbHostControllers() { return {}; }
  // Asks the system to enumerate the whole device tree again; true when accepted.
  virtual bool RescanDeviceTree() { return false; }

  // --- The PCIe-switch driver's device ("\??\Plx8748Dev") -------------------------------
  // While the tester's switch-driver service runs, its driver publishes one device to
  // which the station sends private I/O controls (device/SwitchDriver.h names them).
  // The defaults describe a system without that driver: the device does not exist, so
  // nothing can be sent. The handles are the switch device's own: they are closed with
  // CloseSwitchDevice, never with Close.
  //
  // Opens the device for reading and writing, shared, existing only; kInvalidDeviceHandle
  // with error set (kErrorFileNotFound: no such device) when that fails.
  virtual DeviceHandle OpenSwitchDevice(std::uint32_t* error = nullptr) {
    if (error != nullptr) *error = kErrorFileNotFound;
    return kInvalidDeviceHandle;
  }
  virtual void CloseSwitchDevice(DeviceHandle) {}
  // One I/O control with the caller's input and output. ok: finished, state.returned
  // bytes written into out. Failure with kErrorIoPending: the driver took the request and
  // finishes it later (state.token names it); the caller keeps `out` alive and asks
  // SwitchRequestStatus until it no longer answers kErrorIoPending. Any other failure: the
  // request failed and wrote nothing.
  virtual IoStatus SwitchDeviceControl(DeviceHandle, std::uint32_t /*code*/, std::span<const std::uint8_t> /*in*/,
                                       std::span<std::uint8_t> /*out*/, SwitchRequestState& /*state*/) {
    return IoStatus::Failure(kErrorInvalidHandle);
  }
  // The status of a request that SwitchDeviceControl left pending: kErrorIoPending while
  // it is under way, then its final status (and state.returned). Asking again after the
  // final status, or for a token never handed out, fails with kErrorInvalidParameter.
  virtual IoStatus SwitchRequestStatus(DeviceHandle, SwitchRequestState& /*state*/) {
    return IoStatus::Failure(kErrorInvalidHandle);
  }
};

// A backend with no devices: every open fails with kErrorFileNotFound. In force until the
// station chooses its backend, so nothing ever reaches hardware by accident.
class NullDeviceBackend final : public DeviceBackend {
 public:
  std::string Name() const override { return "none"; }
  DeviceHandle Open(const DevicePath&, std::uint32_t* error) override;
  void Close(DeviceHandle) override {}
  std::vector<std::uint32_t> PhysicalDriveNumbers() override { return {}; }
  std::vector<char> VolumeLetters() override { return {}; }
  std::vector<std::uint32_t> ScsiPortNumbers() override { return {}; }
  IoStatus QueryDeviceDescriptor(DeviceHandle, StorageDeviceDescriptor&) override { return Invalid(); }
  IoStatus GetScsiAddress(DeviceHandle, ScsiAddress&) override { return Invalid(); }
  IoStatus GetVolumeDiskNumber(DeviceHandle, std::uint32_t&) override { return Invalid(); }
  IoStatus VolumeControl(DeviceHandle, VolumeOperation) override { return Invalid(); }
  IoStatus ScsiPassThrough(DeviceHandle, ScsiPassThroughRequest&, std::span<std::uint8_t>) override { return Invalid(); }
  IoStatus AtaPassThrough(DeviceHandle, AtaPassThroughRequest&, std::span<std::uint8_t>) override { return Invalid(); }
  IoStatus ProtocolCommand(DeviceHandle, StorageProtocolCommand&, std::span<std::uint8_t>) override { return Invalid(); }
  IoStatus ProtocolQuery(DeviceHandle, const StorageProtocolQuery&, std::span<std::uint8_t>) override { return Invalid(); }
  IoStatus FirmwareGetInfo(DeviceHandle, StorageFirmwareInfo&) override { return Invalid(); }
  IoStatus FirmwareDownload(DeviceHandle, const StorageFirmwareDownload&, std::span<const std::uint8_t>) override {
    return Invalid();
  }
  IoStatus FirmwareActivate(DeviceHandle, const StorageFirmwareActivate&) override { return Invalid(); }
  IoStatus ScsiMiniport(DeviceHandle, std::span<std::uint8_t>, std::uint32_t, std::uint32_t) override {
    return Invalid();
  }

 private:
  static IoStatus Invalid() { return IoStatus::Failure(kErrorInvalidHandle); }
};

// The backend in force for the process. Chosen once at start-up (see the README's
// "Platform.ini" [DEVICES] "Backend"); a NullDeviceBackend until then.
DeviceBackend& CurrentDeviceBackend();
DeviceBackend* SetDeviceBackend(DeviceBackend* backend);

using ScopedDeviceBackend = ScopedService<DeviceBackend, SetDeviceBackend>;

}  // namespace vorlane::platform
