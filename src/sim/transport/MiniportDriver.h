#pragma once

// The maker's NVMe miniport driver of a simulated PCIe drive: IOCTL_SCSI_MINIPORT blocks
// on the drive's Scsi port. The block is an SRB_IO_CONTROL header followed by the NVMe
// pass-through fields, little-endian:
//     0 HeaderLength (28)   4 Signature (8)   12 Timeout   16 ControlCode   20 ReturnCode
//    24 Length   52 NVMe command (64)   116 completion (16)   132 Direction
//   136 QueueId   140 DataBufferLen   144 metadata length   148 ReturnBufferLen   152 data
//
// "NvmeMini" with control code E0002000h carries an NVMe command: Direction must agree
// with the opcode's two low bits (1 write, 2 read, 0 none), QueueId is 0 (admin) or 1
// (I/O); a write takes its data from byte 152 up to the input length; the completion
// goes to 116 and read data to 152, as far as the output length reaches. The request
// succeeds whatever the NVMe status (the caller judges the completion).
// "QrvCtrl " carries the driver's own control codes, answered with ReturnCode 0 and, for
// the codes with an answer, the answer at byte 152 (little-endian):
//   E0001C00h  4 bytes: the drive's location, the PCI location of its NVMe controller
//              (the disk's parent) as bus << 16 | device << 3 | function; a drive with no
//              PCI location (description PciLocation=none): kErrorGenFailure
//   E0001C10h  no data: stops the driver's work with the drive
//   E0001C14h  no data: resumes it
//   E0001C28h  8 bytes: vendor id | device id << 16, then subsystem vendor id |
//              subsystem id << 16, from the controller's PCI configuration space
//              (VendorFirmware.h: 1D5Ah, 5150h, 1D5Ah, 5150h)
//   E0001E44h  4 bytes: the data max payload size of the drive's PCIe link as the PCI
//              Express device control register encodes it (bits 5-7 of the controller's
//              PciConfigSpace: 0 128 bytes, 1 256, 2 512, ... 5 4096), not a byte count:
//              the station shows the answer's first byte, and a byte count of 256 would
//              show as 0. The model's link runs 256-byte payloads, so the answer is 1.
// An answer needs DataBufferLen and the output length to hold it (else
// kErrorInvalidParameter); any other code fails with kErrorNotSupported. The driver
// answers its control codes whether or not it is stopped; while stopped, "NvmeMini"
// blocks fail with kErrorNotReady.
// Refusals: a block shorter than 152 bytes, lengths beyond the buffer, a HeaderLength
// other than 28, an "NvmeMini" block with another control code, a direction or queue that
// does not fit, an output too short for the read data: kErrorInvalidParameter; an
// unknown signature: kErrorInvalidFunction. A refused block is left as it was.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/device/DeviceBackend.h"
#include "sim/drive/NvmeDrive.h"

namespace vorlane::sim {

class MiniportDriver {
 public:
  static constexpr std::size_t kHeaderBytes = 152;
  static constexpr std::uint32_t kNvmePassThrough = 0xE0002000;
  static constexpr std::uint32_t kLocationCode = 0xE0001C00;
  static constexpr std::uint32_t kStopCode = 0xE0001C10;
  static constexpr std::uint32_t kResumeCode = 0xE0001C14;
  static constexpr std::uint32_t kPciIdCode = 0xE0001C28;
  static constexpr std::uint32_t kMaxPayloadCode = 0xE0001E44;

  explicit MiniportDriver(bool stopped) : stopped_(stopped) {}

  bool Stopped() const { return stopped_; }

  // The NVMe opcode or the control code a block carries, for fault rules and the log.
  static std::optional<std::uint8_t> NvmeOpcodeOf(std::span<const std::uint8_t> block);
  static std::optional<std::uint32_t> ControlCodeOf(std::span<const std::uint8_t> block);

  using RunNvme = std::function<NvmeDrive::Result(std::span<const std::uint8_t> command, bool admin,
                                                  std::span<const std::uint8_t> dataOut)>;
  struct Answer {
    platform::IoStatus status;
    std::size_t writtenEnd = 0;  // bytes 0 .. writtenEnd - 1 of the block may have changed
    std::string note;
  };
  // The drive is what the driver knows of its device (location, configuration space);
  // its commands go through run.
  Answer Handle(std::span<std::uint8_t> block, std::uint32_t inputLength, std::uint32_t outputLength,
                const NvmeDrive& drive, const RunNvme& run);

 private:
  Answer Control(std::span<std::uint8_t> block, std::uint32_t outputLength, const NvmeDrive& drive);

  bool stopped_;
};

}  // namespace vorlane::sim
