#pragma once

// The SCSI request block of the request executor: the field order, widths and status
// codes of the ASPI block for executing a command. The tester-board classes build their
// own blocks for their vendor CDBs; callers value-initialise a block before filling it.

#include <array>
#include <cstdint>
#include <span>

namespace vorlane::device {

struct ScsiRequestBlock {
  // command
  static constexpr std::uint8_t kCommandExecute = 2;  // 0 and 3 complete at once, others fail
  // status
  static constexpr std::uint8_t kStatusPending = 0x00;
  static constexpr std::uint8_t kStatusCompleted = 0x01;
  static constexpr std::uint8_t kStatusFailed = 0x04;
  static constexpr std::uint8_t kStatusNoDevice = 0x82;          // neither drive nor volume
  static constexpr std::uint8_t kStatusInvalidParameter = 0xE6;  // the system refused the parameters
  // flags
  static constexpr std::uint8_t kFlagDataIn = 0x08;
  static constexpr std::uint8_t kFlagDataOut = 0x10;

  static constexpr std::size_t kSenseAreaSize = 36;

  std::uint8_t command = 0;
  std::uint8_t status = 0;
  std::uint8_t hostAdapter = 0;  // the device's port; the pass-through itself always uses path 0
  std::uint8_t flags = 0;
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  std::uint32_t dataLength = 0;
  std::span<std::uint8_t> dataBuffer;  // at least dataLength bytes
  std::uint8_t senseLength = 0;        // every caller asks for 32
  std::uint8_t cdbLength = 0;          // 6, 10, 12 or 16
  std::uint8_t hostAdapterStatus = 0;
  std::uint8_t targetStatus = 0;       // SCSI status byte
  std::array<std::uint8_t, 16> cdb{};
  std::array<std::uint8_t, kSenseAreaSize> senseArea{};
};

}  // namespace vorlane::device
