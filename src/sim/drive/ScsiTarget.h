#pragma once

// The SCSI side of the simulated disks: sense data, standard INQUIRY data and the block
// command set (TEST UNIT READY, INQUIRY, READ CAPACITY(10) and (16), READ(10),
// WRITE(10)) over a medium, as a disk, a USB bridge or a driver's SCSI translation
// answers them.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vorlane::sim {

namespace sense_key {
inline constexpr std::uint8_t kNotReady = 0x02;
inline constexpr std::uint8_t kMediumError = 0x03;
inline constexpr std::uint8_t kIllegalRequest = 0x05;
}  // namespace sense_key

inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

// Additional sense codes used by the model (ASC << 8 | ASCQ).
namespace asc {
inline constexpr std::uint16_t kNotReady = 0x0400;             // logical unit not ready
inline constexpr std::uint16_t kParameterListLength = 0x1A00;  // parameter list length error
inline constexpr std::uint16_t kInvalidOpcode = 0x2000;        // invalid command operation code
inline constexpr std::uint16_t kLbaOutOfRange = 0x2100;
inline constexpr std::uint16_t kInvalidFieldInCdb = 0x2400;
inline constexpr std::uint16_t kInvalidFieldInParameters = 0x2600;
inline constexpr std::uint16_t kSequenceError = 0x2C00;        // command sequence error
inline constexpr std::uint16_t kMediumNotPresent = 0x3A00;
}  // namespace asc

struct ScsiAnswer {
  std::uint8_t status = kScsiGood;
  std::vector<std::uint8_t> sense;   // 18 bytes of fixed-format sense with CHECK CONDITION
  std::vector<std::uint8_t> dataIn;  // data for the host (at most the transfer length)

  static ScsiAnswer Good(std::vector<std::uint8_t> data = {}) { return {kScsiGood, {}, std::move(data)}; }
  static ScsiAnswer Check(std::uint8_t senseKey, std::uint16_t ascAscq);
  static ScsiAnswer WithStatus(std::uint8_t status, std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq);
};

// A SCSI command as the target receives it.
struct ScsiCommand {
  std::span<const std::uint8_t> cdb;
  bool dataIn = false;                    // the host expects data
  std::uint32_t transferLength = 0;       // bytes the host moves
  std::span<const std::uint8_t> dataOut;  // what the host sent (data-out commands)
};

struct InquiryIdentity {
  std::uint8_t deviceType = 0;  // 0 direct-access block device
  bool removable = false;
  std::string vendor;           // 8 characters at most
  std::string product;          // 16 characters at most
  std::string revision;         // 4 characters at most
  std::string vendorSpecific;   // bytes 36-55, zero-padded
};
// Standard INQUIRY data, 96 bytes (SPC-4 version, additional length 91).
std::vector<std::uint8_t> StandardInquiry(const InquiryIdentity& identity);

// The medium behind a block device; no read function when there is none to reach
// (a board without a medium, a powered-off drive, a stopped driver).
struct BlockMedium {
  std::uint64_t sectorCount = 0;
  std::function<bool(std::uint64_t lba, std::span<std::uint8_t> out)> read;
  std::function<bool(std::uint64_t lba, std::span<const std::uint8_t> in)> write;
  std::uint16_t notReadyAsc = asc::kMediumNotPresent;  // the sense when there is no medium
};

// Answers the block command set; any other operation code is refused with ILLEGAL
// REQUEST / INVALID COMMAND OPERATION CODE. A data phase the command does not expect, or
// a transfer length that does not match READ(10)/WRITE(10)'s sector count, is refused
// with ILLEGAL REQUEST / INVALID FIELD IN CDB.
ScsiAnswer AnswerBlockCommand(const ScsiCommand& command, const InquiryIdentity& identity, const BlockMedium& medium);

// The data direction a CDB of the block set needs: +1 in, -1 out, 0 none.
int BlockCommandDirection(std::uint8_t opcode);

}  // namespace vorlane::sim
