#pragma once

// One storage device that the enumeration found: a physical drive, a volume or the bare
// Scsi port of an NVMe miniport driver. It keeps the path, the transport the probes
// found (DeviceFlags), the SCSI address, capacity, identity strings and a command
// time-out, and carries SCSI, ATA and NVMe pass-through to the device through the device
// backend, by whichever route the device supports.
//
// Requests are synchronous. An operation that needs the device open opens it when it is
// closed and closes it again before returning; a caller that sends several requests on
// one opening calls Open first and Close last. A volume is locked (and, from generation 6
// on, dismounted) exactly while it is open; writes to the medium need that lock.
// No operation throws or shows a message. No lock inside: one thread uses an object at a
// time.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "device/storage/BridgeTunnel.h"
#include "device/storage/DeviceFlags.h"
#include "device/enumeration/DeviceLocation.h"
#include "device/storage/NvmePassThroughBlock.h"
#include "device/storage/ScsiCommands.h"
#include "device/storage/ScsiRequestBlock.h"
#include "platform/device/DeviceBackend.h"

namespace vorlane::device {

// What a USB device's INQUIRY says it is: the maker's boards are kept away from the
// tunnel probe (vendor and product compared as case-sensitive prefixes, first match wins).
enum class UsbBoardKind { None, TesterBoard, PowerBoard, Vx771Board };
UsbBoardKind ClassifyUsbBoard(std::span<const std::uint8_t, kInquiryLength> inquiry);

class StorageDevice {
 public:
  static constexpr std::uint32_t kNoPort = 255;
  static constexpr std::uint32_t kDefaultTimeout = 0x10000;  // seconds
  static constexpr std::uint32_t kSlotIdUnknown = 0xFFFFFFFF;
  static constexpr std::uint32_t kIdentifySize = 4096;
  static constexpr std::uint32_t kAtaIdentifySize = 512;
  static constexpr std::uint32_t kResumeControlCode = 0xE0001C14;  // the maker's driver: resume

  explicit StorageDevice(platform::DeviceBackend& backend = platform::CurrentDeviceBackend());
  // Releases an open handle (and a volume lock) the caller left behind.
  ~StorageDevice();
  StorageDevice(const StorageDevice&) = delete;
  StorageDevice& operator=(const StorageDevice&) = delete;

  // ---- handle and state
  // Opens the kept path; a volume is then locked. Without tolerance a failed lock closes
  // the handle again and the open fails. A handle already open is closed first.
  bool Open(bool tolerateLockFailure = false);
  // Opens the Scsi port of the device's port number into the handle.
  bool OpenScsiPort();
  void Close();
  bool IsOpen() const { return handle_ != platform::kInvalidDeviceHandle; }
  // Closed, flags 0, port 255, and nothing kept of the previous device (path, name,
  // bus type, address, capacity, identity strings, slot id, location): free for the
  // next probe.
  void Reset();

  // ---- accessors
  std::uint32_t GetFlags() const { return flags_; }
  std::uint32_t GetPort() const { return port_; }
  std::uint32_t GetTarget() const { return target_; }
  std::uint32_t GetLun() const { return lun_; }
  // port << 16 | target << 8 | lun, 8 bits each.
  std::uint32_t GetScsiAddress() const;
  std::uint32_t GetDriveNumber() const { return driveNumber_; }
  // "PHYSICALDRIVE%d", "%c:" or "SCSI %d:".
  const std::string& GetDisplayName() const { return displayName_; }
  std::uint64_t GetCapacity() const { return capacity_; }
  platform::BusType GetBusType() const { return busType_; }
  std::uint32_t GetSlotId() const { return slotId_; }
  void SetSlotId(std::uint32_t slotId) { slotId_ = slotId; }
  const DeviceLocation& GetLocation() const { return location_; }
  void SetLocation(const DeviceLocation& location) { location_ = location; }
  // Takes effect only while no port is known (port 255).
  void SetScsiAddress(std::uint32_t port, std::uint32_t target, std::uint32_t lun);
  // Seconds for every request built afterwards; 0 sets the default 65536.
  void SetTimeout(std::uint32_t seconds) { timeout_ = seconds == 0 ? kDefaultTimeout : seconds; }
  std::uint32_t GetTimeout() const { return timeout_; }
  // Identity strings: at most 20, 40 and 8 characters.
  const std::string& GetSerial() const { return serial_; }
  const std::string& GetModel() const { return model_; }
  const std::string& GetFirmware() const { return firmware_; }
  // One debug line per SCSI request and NVMe command while on.
  void SetTrace(bool on) { trace_ = on; }

  // ---- SCSI
  // The block's status: 1 completed, 4 failed, 0x82 no pass-through on this device,
  // 0xE6 parameters refused.
  std::uint8_t ExecuteRequest(ScsiRequestBlock& srb, bool tolerateLockFailure);
  // An execute request for the CDB (at most 16 bytes) to this device's SCSI address, with
  // 32 bytes of sense room; the direction is 0 or one of the block's data flags.
  ScsiRequestBlock CdbRequest(std::span<const std::uint8_t> cdb, std::uint8_t direction, std::span<std::uint8_t> data,
                              std::uint32_t length) const;
  // The caller's CDB: the status byte, or kCdbRefused without sending anything when the
  // CDB is longer than 16 bytes.
  static constexpr int kCdbRefused = -127;
  int ExecuteCdb(std::span<const std::uint8_t> cdb, bool dataOut, std::uint32_t length,
                 std::span<std::uint8_t> buffer);
  bool Inquiry(std::span<std::uint8_t, kInquiryLength> out);
  bool InquiryLong(std::span<std::uint8_t, kInquiryLongLength> out);
  // On failure: device type -1, not removable, empty texts.
  bool InquiryFields(InquiryFieldValues& out);
  // READ CAPACITY(10), and READ CAPACITY(16) after it when the medium's last LBA does not
  // fit in 32 bits. Either output may be null; 0 and 0 on failure.
  bool ReadCapacity(std::uint64_t* sectors, std::uint32_t* blockLength);
  // Sector transfers of count × 512 bytes; the buffer must hold them.
  bool Read10(std::uint32_t lba, std::uint32_t sectors, std::span<std::uint8_t> buffer);
  bool Write10(std::uint32_t lba, std::uint32_t sectors, std::span<const std::uint8_t> buffer);
  // Buffer transfers of units × 512 bytes.
  bool ReadBuffer(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t units, std::span<std::uint8_t> buffer);
  bool WriteBuffer(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t units,
                   std::span<const std::uint8_t> buffer);

  // ---- ATA
  // The request's task file comes back filled; the error bit of the returned status
  // counts as failure. A length above 0 needs a buffer of that size and a direction.
  bool AtaPassThrough(std::span<std::uint8_t> buffer, std::uint32_t length, platform::AtaPassThroughRequest& request,
                      bool tolerateLockFailure);
  bool AtaIdentify(std::span<std::uint8_t, kAtaIdentifySize> out);

  // ---- NVMe and the bridge's GPIO
  // True when the route chosen by the flags carried the command; the completion (on the
  // routes that return one) is left in the block for the caller to judge.
  bool ExecuteNvmeCommand(NvmePassThroughBlock& block, std::uint32_t dataLength, bool admin,
                          bool tolerateLockFailure);
  // Identify Controller (CNS 1) or Namespace (CNS 0, the NSID); the data is copied out only
  // when the route carried the command.
  bool NvmeIdentify(std::span<std::uint8_t, kIdentifySize> out, std::uint32_t nsid, bool controller);
  // A control code of the maker's NVMe driver, without data.
  bool SendControlCode(std::uint32_t code);
  bool SetGpio(std::uint8_t function, std::uint16_t value);
  bool ReadGpio(std::uint8_t function, std::span<std::uint8_t, kTunnelBlockSize> out);
  bool ReadGpioValue(std::uint8_t function, std::uint32_t& value);
  // Reads 512 bytes into the buffer; a "GPIO" answer's value becomes the slot id. The
  // result is that of the READ BUFFER.
  bool ReadGpioSlotId(std::uint8_t function, std::span<std::uint8_t, kGpioSlotIdAnswerSize> buffer);
  // The bridge identity text (zeros when none); tunnel devices only.
  bool ReadBridgeSerial(std::array<char, kBridgeSerialLength>& out);

  // ---- probes (on an object whose flags are 0; true when the device was accepted)
  bool ProbePhysicalDrive(std::uint32_t driveNumber, std::uint32_t requestBits);
  bool ProbeVolume(char driveLetter, std::uint32_t& diskNumber, std::uint32_t requestBits);
  bool ProbeScsiPort(std::uint32_t portNumber, std::uint32_t requestBits);
  // Serial, model and firmware from NVMe Identify or ATA IDENTIFY; empty when it fails.
  void ReadIdentity();

 private:
  // Opens the device for one operation unless the caller holds it open, and closes it
  // again at the end only when it was opened here.
  class Session {
   public:
    enum class By { Path, ScsiPort };
    Session(StorageDevice& device, bool tolerateLockFailure, By by = By::Path);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    explicit operator bool() const { return device_.IsOpen(); }

   private:
    StorageDevice& device_;
    bool openedHere_ = false;
  };

  bool OpenScsiPortNumber(std::uint32_t portNumber);
  bool LockVolume();
  void UnlockVolume();

  std::uint8_t ScsiPassThrough(ScsiRequestBlock& srb);
  bool RunCdb(std::span<const std::uint8_t> cdb, std::uint8_t direction, std::span<std::uint8_t> data,
              bool tolerateLockFailure);

  bool InboxRoute(NvmePassThroughBlock& block, std::uint32_t dataLength, bool admin, bool tolerateLockFailure);
  bool ProtocolCommand(NvmePassThroughBlock& block, std::uint32_t dataLength, bool admin);
  bool FirmwareDownload(NvmePassThroughBlock& block, std::uint32_t dataLength);
  bool PropertyQuery(NvmePassThroughBlock& block, std::uint32_t dataLength);
  bool MiniportRoute(NvmePassThroughBlock& block, std::uint32_t dataLength, bool admin);
  bool TunnelRoute(NvmePassThroughBlock& block, std::uint32_t dataLength, bool admin, bool tolerateLockFailure);
  bool SendGpioCommandBlock(std::uint8_t function);

  void QueryBusAndAddress();
  void ProbeNvme(std::uint32_t requestBits, bool resumeAndRetry);
  void ProbeUsb(std::uint32_t requestBits);
  bool Accept(std::uint32_t baseFlag);
  // Drops what the object knows of a candidate (all Reset drops but the flags, the
  // slot id and the location); each probe starts from here.
  void ForgetCandidate();

  platform::DeviceBackend& backend_;
  std::uint32_t port_ = kNoPort;
  std::uint32_t target_ = 0;
  std::uint32_t lun_ = 0;
  std::uint32_t slotId_ = kSlotIdUnknown;
  std::uint32_t flags_ = 0;
  platform::DeviceHandle handle_ = platform::kInvalidDeviceHandle;
  DeviceLocation location_;
  std::optional<platform::DevicePath> path_;  // not set for a Scsi-port device
  std::string displayName_;
  std::uint32_t driveNumber_ = 0;
  platform::BusType busType_ = platform::BusType::Unknown;
  std::uint64_t capacity_ = 0;  // 512-byte sectors
  int osMajorVersion_;          // decides the volume-lock form
  std::uint32_t timeout_ = kDefaultTimeout;
  std::string serial_;
  std::string model_;
  std::string firmware_;
  bool trace_ = false;
};

}  // namespace vorlane::device
