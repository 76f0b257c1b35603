#pragma once

// The simulated station's event log: one record per request that reached the backend,
// with the bytes that travelled and what came back, stamped with the clock in force.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/DeviceBackend.h"

namespace vorlane::sim {

// The requests of platform::DeviceBackend, one kind each.
enum class SimRequest : std::uint8_t {
  Open,
  Close,
  DeviceDescriptor,   // QueryDeviceDescriptor
  ScsiAddress,        // GetScsiAddress
  VolumeDiskNumber,   // GetVolumeDiskNumber
  VolumeControl,
  ScsiPassThrough,
  AtaPassThrough,
  ProtocolCommand,
  ProtocolQuery,
  FirmwareGetInfo,
  FirmwareDownload,
  FirmwareActivate,
  Miniport,           // ScsiMiniport
  DiskInterfaces,     // the enumeration's requests: no handle, no device
  PciDevices,
  UsbHostControllers,
  RescanDeviceTree,
  // The tester hardware's requests (TesterHardwareModel.h): a driver-service call, a
  // program start, the switch device's open, close and I/O control, and the end of a
  // control the driver left pending.
  DriverService,
  ProgramRun,
  SwitchOpen,
  SwitchClose,
  SwitchControl,
  SwitchStatus,
  // A drive partitioned and formatted by the station's partitioner (SimStation::Partitioner).
  DiskFormat,
};
const char* SimRequestName(SimRequest request);

// An NVMe completion queue entry as four dwords: DW0 command specific, DW2 SQ head and
// id, DW3 command id, phase tag (bit 16) and status field (bits 17-31).
struct NvmeCompletion {
  std::array<std::uint32_t, 4> dw{};

  static NvmeCompletion WithStatus(std::uint8_t statusCodeType, std::uint8_t statusCode, std::uint32_t dw0 = 0);
  std::uint16_t StatusField() const { return static_cast<std::uint16_t>(dw[3] >> 17); }
  std::uint8_t StatusCode() const { return static_cast<std::uint8_t>(StatusField() & 0xFF); }
  std::uint8_t StatusCodeType() const { return static_cast<std::uint8_t>((StatusField() >> 8) & 0x7); }
  bool Phase() const { return (dw[3] & 0x10000) != 0; }
  bool Succeeded() const { return StatusField() == 0; }
  // The 16 bytes as they stand in a completion queue.
  std::array<std::uint8_t, 16> Bytes() const;
  static NvmeCompletion FromBytes(const std::uint8_t* bytes16);
  bool operator==(const NvmeCompletion&) const = default;
};

struct SimEvent {
  // Data fields keep at most this many bytes; the full length and a digest of the whole
  // stay, so large transfers (firmware pieces, sector runs) can still be told apart.
  static constexpr std::size_t kLoggedDataLimit = 8192;

  std::uint64_t sequence = 0;      // 1, 2, 3 ... in the order requests ended
  std::uint64_t startMs = 0;       // platform::CurrentClock().NowMs() when it arrived
  std::uint64_t endMs = 0;         // ... and when it returned (later only for timed work and hangs)
  SimRequest request = SimRequest::Open;
  platform::DeviceHandle handle = platform::kInvalidDeviceHandle;
  std::string path;                // DevicePath::Text() of the handle ("" for an unknown handle)
  std::string device;              // name of the model device that answered ("" when none)

  // Bytes on the wire, by request:
  //   ScsiPassThrough   the CDB (cdbLength bytes)
  //   AtaPassThrough    the 8 bytes of the current task file as sent
  //   ProtocolCommand   the 64-byte NVMe submission entry
  //   ProtocolQuery     8 little-endian dwords: PropertyId, QueryType, ProtocolType, DataType,
  //                     RequestValue, RequestSubValue, DataOffset, DataLength
  //   FirmwareDownload  32 bytes: Version, Size, Flags (u32 each), Slot, 3 zero bytes,
  //                     Offset, BufferSize (u64 each), little-endian
  //   FirmwareActivate  16 bytes: Version, Size, Flags (u32 each), Slot, 3 zero bytes
  //   Miniport          the block's first 152 bytes as sent (SRB_IO_CONTROL header,
  //                     NVMe command at 52, Direction/QueueId/lengths at 132-151)
  //   VolumeControl     one byte: 0 lock, 1 unlock, 2 dismount, 3 is-mounted
  //   SwitchControl     the control code, 4 bytes little-endian
  //   others            empty
  std::vector<std::uint8_t> command;
  // A SCSI pass-through's own parameters as the host set them: the time-out in seconds
  // and the sense room asked for (0 for every other request).
  std::uint32_t timeoutSeconds = 0;
  std::uint8_t senseLength = 0;
  std::vector<std::uint8_t> dataOut;   // data sent to the device (first kLoggedDataLimit bytes)
  std::uint64_t dataOutLength = 0;
  std::uint32_t dataOutDigest = 0;     // FNV-1a of all dataOutLength bytes
  std::vector<std::uint8_t> dataIn;    // data returned to the caller (first kLoggedDataLimit bytes)
  std::uint64_t dataInLength = 0;
  std::uint32_t dataInDigest = 0;

  // The NVMe command the drive executed for this request, whatever the route: the entry
  // itself for a protocol command, a miniport block or a tunnel data phase; the entry the
  // inbox driver builds for a property query or a firmware request.
  std::optional<std::array<std::uint8_t, 64>> nvmeCommand;
  std::optional<NvmeCompletion> completion;
  // A tunnel request that carried a bridge GPIO function, and the value set or read.
  std::optional<std::uint8_t> gpioFunction;
  std::uint32_t gpioValue = 0;

  // Outcome.
  platform::IoStatus status;
  std::uint8_t scsiStatus = 0;
  std::vector<std::uint8_t> sense;               // fixed-format sense when CHECK CONDITION
  std::optional<platform::AtaTaskFile> ataResult;  // the returned task file registers
  std::string note;    // one readable line: "INQUIRY 56 bytes", "Identify CNS 1", "GPIO 2 = 0"
  std::string fault;   // the injected fault that shaped this answer, "" when none

  std::uint8_t CdbOpcode() const { return command.empty() ? 0 : command[0]; }
  // One line for a trace: time, request, path, note, status.
  std::string ToString() const;
};

// FNV-1a, 32 bits, of a byte run.
std::uint32_t Fnv1a(const std::uint8_t* bytes, std::size_t length);

}  // namespace vorlane::sim
