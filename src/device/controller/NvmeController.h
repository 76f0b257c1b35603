#pragma once

// The controller command classes: one object per port stands for the drive attached to
// it and serves every direct conversation with that drive that does not go through the
// pretest library: Identify, Get Log Page, Format NVM, firmware download and commit, the
// controller's vendor admin commands, the control codes of the maker's NVMe driver,
// INQUIRY, sector writes, and port power through the tester bridge's GPIO.
//
// Class tree (each derived from the one before; only VX5150QE objects are made, the
// others exist as its bases):
//   NVMeSsdHba   Attach (pure), status of the last completion, the standard firmware pair
//   VX5140       vendor opcodes, controller signature "VX5140", PCI id list, vendor commands
//   VX5140QE     signature "VX5140" again
//   VX5150QE     signature "VX5150", the attach that runs, identity, location, bridge text
//
// An object does not own its StorageDevice (the enumerator does) nor its handle: a command
// opens the device when it is closed and the device's route closes it again.
//
// Result codes of the NVMe operations:
//      0  success
//     -1  the completion was not accepted; an argument out of range; no memory (where noted)
//     -2  buffer and length do not agree (a length the buffer does not hold, a buffer
//         without a length, a length the command cannot express)
//     -3  the device's route failed (not open, request refused, tunnel status not valid)
//    -12  WriteSectors cannot open the device
//   -127  the completion status was not 0 (standard commands); WRITE(10) failed
//    128  no memory for the pass-through block
// A vendor command (and Format NVM) also accepts status code C0h with status code type 7.
// No operation shows a message; a failed command leaves the object attached. An object
// without a device fails every command as a failed route (-3, false; WriteSectors -12)
// and sends nothing.
//
// No lock inside: the window thread uses the objects for scans, panels and pages, and
// during a run each port's worker uses only its own port's object.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/controller/ControllerInfo.h"
#include "device/storage/NvmePassThroughBlock.h"
#include "device/storage/StorageDevice.h"
#include "device/controller/VendorCommandSet.h"

namespace vorlane::device {

// A controller's identity text (serial, model, firmware revision) into a caller's buffer:
// at most the field's bytes, fewer when the buffer is shorter.
template <std::size_t N>
void CopyIdentityText(const std::array<char, N>& field, std::span<char> buffer) {
  std::copy_n(field.begin(), std::min(N, buffer.size()), buffer.begin());
}

// Result codes of the NVMe operations (described at the top of this file). Our pretest
// library reads them too.
inline constexpr int kNvmeOk = 0;
inline constexpr int kNvmeNotAccepted = -1;
inline constexpr int kNvmeBufferMismatch = -2;
inline constexpr int kNvmeRouteFailed = -3;
inline constexpr int kNvmeCannotOpen = -12;
inline constexpr int kNvmeStatusNotZero = -127;
inline constexpr int kNvmeNoMemory = 128;

// PCI ids the attach by PCI id accepts: vendor id in the low half, device id in the high
// half; the maker's own controller first, then the ids the maker gives partner drives
// built on the same controller family (to be replaced by the maker's own list when it is
// known); a zero word ends the list.
inline constexpr std::uint16_t kMakerPciVendorId = 0x1D5A;
constexpr std::uint32_t PciId(std::uint16_t vendor, std::uint16_t device) {
  return static_cast<std::uint32_t>(device) << 16 | vendor;
}
inline constexpr std::array<std::uint32_t, 11> kSupportedPciIds = {
    PciId(kMakerPciVendorId, 0x5150), PciId(kMakerPciVendorId, 0x5140), PciId(kMakerPciVendorId, 0x514E),
    PciId(kMakerPciVendorId, 0x5151), PciId(kMakerPciVendorId, 0x5152), PciId(kMakerPciVendorId, 0x5153),
    PciId(kMakerPciVendorId, 0x5154), PciId(kMakerPciVendorId, 0x5155), PciId(kMakerPciVendorId, 0x5156),
    PciId(kMakerPciVendorId, 0x5157), 0};

// Location ids. A tunnel device's: bits 0-7 its port on the hub, 8-15 the hub's port
// count, 16-23 the hub number; on a tester hub bit 31 and, when the bridge answered the
// slot-code read, the slot code's low seven bits in 24-30; elsewhere bits 24-31 all set.
std::uint32_t ComposeTunnelLocationId(const DeviceLocation& location, std::optional<std::uint8_t> slotCode);
// The same for a device, reading the slot code (GPIO function 6) when it hangs on a tester
// hub. Never 0, so the request never fails.
std::uint32_t TunnelLocationIdOf(StorageDevice& device);
// Any other device's, from the 4-byte location answer: byte 0 in bits 0-7, byte 2 in
// bits 8-15.
std::uint32_t LocationIdFromAnswer(std::span<const std::uint8_t, 4> answer);

// A tunnel bridge's product text: bytes 40-55 of its 64-byte INQUIRY answer, then four
// zeros. The library scan keys its drives by the same text to find a port's drive again.
inline constexpr std::uint32_t kBridgeInquiryLength = 64;
using BridgeText = std::array<std::uint8_t, 20>;
BridgeText BridgeTextFromInquiry(std::span<const std::uint8_t, kBridgeInquiryLength> inquiry);

class NVMeSsdHba {
 public:
  NVMeSsdHba() = default;
  virtual ~NVMeSsdHba() = default;
  NVMeSsdHba(const NVMeSsdHba&) = delete;
  NVMeSsdHba& operator=(const NVMeSsdHba&) = delete;

  // Binds the object to a device found by the scan; true when attached.
  virtual bool Attach(StorageDevice& device) = 0;

  bool IsAttached() const { return attached_; }
  // The transport flag word of the device (0 when there is none).
  std::uint32_t GetTransportFlags() const;
  // Command time-out of the device in seconds; 0 means 65536.
  void SetTimeout(std::uint32_t seconds);
  // The display name kept at attach.
  const std::string& FormatDeviceName() const { return deviceName_; }

  // Runs a block as an admin command (opening the device when it is closed, a failed
  // volume lock tolerated) and keeps the completion's status code and type; a failed
  // route sets the type to 7 and keeps the code. The result is the route's.
  bool ExecuteCommand(NvmePassThroughBlock& block, std::uint32_t dataLength);
  std::uint16_t LastStatusCode() const { return lastStatusCode_; }
  std::uint16_t LastStatusCodeType() const { return lastStatusCodeType_; }

  // A vendor command from the template: the buffer goes to the drive when bit 0 of the
  // opcode is set and is filled from it when bit 1 is set. 0, -1, -2, -3, 128.
  int VendorCommand(std::span<std::uint8_t> buffer, std::uint32_t length, const NvmeCommandTemplate& command);

  // Firmware Image Download of `length` bytes at byte `offset` of the image. 0, -1
  // (no memory), -2, -3, -127.
  int FirmwareImageDownload(std::span<const std::uint8_t> buffer, std::uint32_t length, std::uint32_t offset);
  // Firmware Commit; an action or slot above 7 gives -1 without a command. 0, -1, -3, -127.
  int FirmwareCommit(std::uint32_t commitAction, std::uint32_t slot);

  // Bridge port power through GPIO function 2 (off: function 5 with 0 first when asked).
  // On success the calling thread sleeps ms milliseconds (5000 when 0) on the clock in
  // force, without serving window messages. The result is that of function 2.
  bool PowerOffBridgePort(bool firstStep, std::uint32_t ms);
  bool PowerOnBridgePort(std::uint32_t ms);

 protected:
  // Standard commands accept only status code 0 with type 0: 0, -3, -127.
  int RunStandardCommand(NvmePassThroughBlock& block, std::uint32_t dataLength);
  bool AcceptedByVendorRule() const;

  StorageDevice* device_ = nullptr;  // not owned; none when not attached
  bool attached_ = false;
  std::string deviceName_;
  std::uint16_t lastStatusCode_ = 0;
  std::uint16_t lastStatusCodeType_ = 0;
};

class VX5140 : public NVMeSsdHba {
 public:
  VX5140();

  // Attaches inbox, miniport and tunnel devices whose controller information carries the
  // signature, and tunnel devices whose information read fails; reads it once.
  bool Attach(StorageDevice& device) override;
  // Attaches a device whose driver reports a PCI id of the list (tunnel devices always).
  virtual bool AttachByPciId(StorageDevice& device);

  std::uint64_t GetCapacity() const;

  // Vendor commands; results as VendorCommand.
  int VendorCommand01(bool flag);
  int ReadControllerInfo(std::span<std::uint8_t> buffer, std::uint32_t length, std::uint32_t cdw13 = 0);
  // Writes an image with the vendor data write in chunks of sectorsPerChunk sectors from
  // startSector on; stops at the first chunk that fails and gives its code. 0 or a code of
  // VendorCommand; -2 also for an empty image or a chunk of 0 sectors.
  int WriteDataChunked(std::span<const std::uint8_t> buffer, std::uint32_t length, std::uint32_t sectorsPerChunk,
                       std::uint32_t startSector, bool flagLastChunk = false);

  // Identify Controller (CNS 1) or Namespace (CNS 0, the NSID); true only when the route
  // carried it and the status is 0; the buffer is written only then.
  bool Identify(std::span<std::uint8_t, kIdentifyLength> buffer, std::uint32_t nsid, bool controller);
  // Get Log Page of `length` bytes (a multiple of 4, at least 4). 0, -1, -2, -3, -127.
  int GetLogPage(std::span<std::uint8_t> buffer, std::uint8_t logId, std::uint32_t length, std::uint32_t nsid);
  // Format NVM of the namespace; results and acceptance as VendorCommand.
  int FormatNvm(std::uint32_t nsid);

  // A control code of the maker's NVMe driver. The location code is answered here on the
  // inbox and tunnel transports, which have no such driver; they ignore every other code.
  // 0, -2, -3, 128.
  int ControlCode(std::span<std::uint8_t> buffer, std::uint32_t length, std::uint32_t code);

  // WRITE(10) of count sectors at the LBA, the device opened by its path for the call
  // when it is closed. 0, -2 (the buffer does not hold the sectors), -12, -127.
  int WriteSectors(std::uint32_t lba, std::uint32_t count, std::span<const std::uint8_t> buffer);

 protected:
  static constexpr std::size_t kVendorNonData = 0;
  static constexpr std::size_t kVendorWrite = 1;
  static constexpr std::size_t kVendorRead = 2;

  // Opens the device unless it is open: inbox and tunnel devices by their path (a failed
  // volume lock tolerated), others by their Scsi port. False when it cannot be opened.
  static bool OpenForCommands(StorageDevice& device, bool& openedHere);
  bool SignatureIn(std::span<const std::uint8_t> controllerInfo) const;
  // The attach of VX5140 and VX5140QE: one information read, the device left set.
  bool AttachOnce(StorageDevice& device, bool checkTransport);
  static bool HasNvmeTransport(const StorageDevice& device);

  std::array<std::uint8_t, 8> vendorOpcodes_;
  std::string signature_;
  std::array<std::uint32_t, 11> pciIdList_;
};

class VX5140QE : public VX5140 {
 public:
  VX5140QE();
  // As VX5140::Attach without the transport test.
  bool Attach(StorageDevice& device) override;
};

class VX5150QE : public VX5140QE {
 public:
  static constexpr int kAttachTries = 20;
  static constexpr std::uint32_t kFirstReadTimeout = 5;  // seconds
  static constexpr std::uint32_t kCommandTimeout = 10;   // seconds

  VX5150QE();

  // Up to 20 information reads until the signature is seen; keeps identity, location id
  // and, on a tunnel device, the bridge text. A tunnel device that never answers is still
  // attached by its location. Not attached leaves the object without a device.
  bool Attach(StorageDevice& device) override;
  void Detach();

  int VendorCommand0E();
  int ReadDriveInfo(std::span<std::uint8_t> buffer, std::uint32_t length);
  int ReadGlobalEraseCount(std::span<std::uint8_t> buffer, std::uint32_t length);
  int ReadLightSwitch(std::span<std::uint8_t> buffer, std::uint32_t length);
  int ReadLinkStatus(std::span<std::uint8_t> buffer, std::uint32_t length);

  // Standard INQUIRY for `length` bytes (below 0 or above 65535: 65535); the request's
  // status (1 = good).
  int Inquiry(std::span<std::uint8_t> buffer, int length);

  // "PHYSICALDRIVE%d", "%c:" or "SCSI %d:" of the device; empty without one.
  std::string GetDeviceName() const;
  std::uint32_t GetDriveNumber() const;
  std::uint32_t GetLocationId() const { return locationId_; }
  // Copy at most 20, 8 and 40 bytes (fewer when the buffer is shorter); not terminated.
  void GetSerialNumber(std::span<char> buffer) const;
  void GetFirmwareVersion(std::span<char> buffer) const;
  void GetModelName(std::span<char> buffer) const;
  // The bridge's product text of a tunnel device (bytes 40-55 of its INQUIRY data,
  // then four zeros); zeros otherwise.
  const BridgeText& GetUsbProductId() const { return bridgeText_; }

 private:
  void ReadIdentity();
  std::uint32_t ReadLocationId(bool tunnel);
  void ReadBridgeText();

  std::uint32_t locationId_ = 0;
  std::array<char, 20> serialNumber_{};
  std::array<char, 8> firmwareRevision_{};
  std::array<char, 40> modelNumber_{};
  BridgeText bridgeText_{};
};

}  // namespace vorlane::device
