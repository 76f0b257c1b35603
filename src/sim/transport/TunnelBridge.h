#pragma once

// The USB bridge of the tester (one per tunnel drive): a USB mass-storage device whose
// firmware carries NVMe commands and GPIO functions in SCSI WRITE BUFFER and READ BUFFER
// with mode FFh. Buffer ids:
//   0  WRITE, 1024 bytes: the command block: NVMe command at 0 (64 bytes), time-out in
//      seconds at 64, byte 68 the queue (0 admin, 1 I/O) or, from 2 on, a GPIO function
//      (the command bytes are then ignored). It starts a new exchange: the status block
//      loses its valid bit.
//   1  the data phase of the exchange, in whole 512-byte units (a length that is not a
//      multiple of 512 ends in CHECK CONDITION / ILLEGAL REQUEST / INVALID FIELD IN CDB):
//      WRITE for a command that sends data (opcode bit 0) or a GPIO set; READ for a
//      command that reads data or has none (which answers zeros), or a GPIO read. The
//      drive runs the command in this phase; the wrong direction, or no command block
//      first, ends in ILLEGAL REQUEST / COMMAND SEQUENCE ERROR.
//   2  READ, 1024 bytes: the status block: "NVMe" at 0, bit 0 of byte 4 set when the
//      completion entry at 8 (16 bytes) belongs to the last command block.
// A drive without port power takes no command: its exchanges end without a valid status.
//
// GPIO functions (the data block starts with "GPIO"; a set carries a 16-bit value at 4,
// an answer a 32-bit value at 4):
//   2  port power: set 1 on, 0 off; read: 1 when on
//   4  presence check, read: bit 0 a drive sits in the slot, bit 1 it has power
//   5  first step of a power-off, set 0: the drive gets a shutdown notice, so the next
//      power-off is not counted as unsafe; read: 0
//   6  slot code, read: bits 0-7 the slot code, bits 8-15 the tester board's number,
//      bits 16-31 zero
//   7  bridge identity, read: value 0, the bridge serial at byte 13 (30 bytes, zero-padded)
// Any other function in a command block: ILLEGAL REQUEST / INVALID FIELD IN PARAMETER
// LIST; a set of a read-only function or a bad value likewise.
//
// The bridge's own INQUIRY names it (vendor, product, revision of the description) and
// carries its serial's first 16 characters at bytes 40-55; READ CAPACITY and READ/WRITE(10)
// reach the drive's sectors while it has power (otherwise NOT READY / MEDIUM NOT PRESENT).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "sim/drive/NvmeDrive.h"
#include "sim/drive/ScsiTarget.h"
#include "sim/description/StationDescription.h"

namespace vorlane::sim {

class TunnelBridge {
 public:
  static constexpr std::size_t kBlockSize = 1024;

  explicit TunnelBridge(const DeviceDescription& description);

  // True for a WRITE BUFFER or READ BUFFER with mode FFh.
  static bool IsTunnelCdb(std::span<const std::uint8_t> cdb);
  // What a CDB would run in the drive or the bridge, for fault rules: the NVMe opcode or
  // the GPIO function of a data phase that is due.
  std::optional<std::uint8_t> DueNvmeOpcode(std::span<const std::uint8_t> cdb) const;
  std::optional<std::uint8_t> DueGpioFunction(std::span<const std::uint8_t> cdb) const;

  // Runs an NVMe command in the drive (the station's way, with its event log and faults).
  using RunNvme = std::function<NvmeDrive::Result(std::span<const std::uint8_t> command, bool admin,
                                                  std::span<const std::uint8_t> dataOut)>;
  struct Answer {
    ScsiAnswer scsi;
    std::optional<std::uint8_t> gpioFunction;
    std::uint32_t gpioValue = 0;
    std::string note;
  };
  Answer Handle(const ScsiCommand& command, NvmeDrive& drive, const RunNvme& run, std::uint64_t nowMs);

  const InquiryIdentity& Identity() const { return identity_; }
  // A bridge that comes back after it vanished starts without an exchange.
  void Reset();

 private:
  enum class Due { Nothing, NvmeCommand, Gpio };
  Answer CommandBlock(std::span<const std::uint8_t> block);
  Answer DataPhase(const ScsiCommand& command, NvmeDrive& drive, const RunNvme& run, std::uint64_t nowMs);
  Answer GpioSet(std::span<const std::uint8_t> data, NvmeDrive& drive, std::uint64_t nowMs);
  Answer GpioRead(std::uint32_t length, const NvmeDrive& drive) const;

  InquiryIdentity identity_;
  std::string serial_;
  std::uint8_t slotCode_;
  std::uint8_t testerBoard_;
  Due due_ = Due::Nothing;
  std::array<std::uint8_t, 64> command_{};
  bool admin_ = true;
  std::uint8_t gpioFunction_ = 0;
  std::array<std::uint8_t, kBlockSize> status_{};
};

}  // namespace vorlane::sim
