#include "platform/linux/WriteGuard.h"

#include <algorithm>
#include <array>

namespace vorlane::platform::linux_backend {
namespace {

template <std::size_t N>
bool OneOf(std::uint8_t value, const std::array<std::uint8_t, N>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

constexpr std::array<std::uint8_t, 29> kReadOnlyScsi = {
    0x00,  // TEST UNIT READY
    0x03,  // REQUEST SENSE
    0x08,  // READ(6)
    0x12,  // INQUIRY
    0x1A,  // MODE SENSE(6)
    0x1C,  // RECEIVE DIAGNOSTIC RESULTS
    0x25,  // READ CAPACITY(10)
    0x28,  // READ(10)
    0x2F,  // VERIFY(10)
    0x34,  // PRE-FETCH(10)
    0x35,  // SYNCHRONIZE CACHE(10)
    0x37,  // READ DEFECT DATA(10)
    0x4D,  // LOG SENSE
    0x5A,  // MODE SENSE(10)
    0x5E,  // PERSISTENT RESERVE IN
    0x88,  // READ(16)
    0x8F,  // VERIFY(16)
    0x90,  // PRE-FETCH(16)
    0x91,  // SYNCHRONIZE CACHE(16)
    0x9E,  // SERVICE ACTION IN(16), the reading service actions only (below)
    0xA0,  // REPORT LUNS
    0xA2,  // SECURITY PROTOCOL IN
    0xA3,  // MAINTENANCE IN
    0xA8,  // READ(12)
    0xAF,  // VERIFY(12)
    0xB7,  // READ DEFECT DATA(12)
    0x3C,  // READ BUFFER(10), standard modes only (below)
    0x85,  // ATA PASS-THROUGH(16), by its ATA command (below)
    0xA1,  // ATA PASS-THROUGH(12), by its ATA command (below)
};

constexpr std::array<std::uint8_t, 6> kStandardReadBufferModes = {0x00, 0x02, 0x03, 0x0A, 0x0B, 0x1C};

// SERVICE ACTION IN(16) also carries REMOVE ELEMENT AND TRUNCATE, RESTORE ELEMENTS AND
// REBUILD, STREAM CONTROL and BACKGROUND CONTROL, which change the medium or its state.
// Read: READ CAPACITY(16), READ LONG(16), GET LBA STATUS, REPORT REFERRALS, GET STREAM
// STATUS, GET PHYSICAL ELEMENT STATUS.
constexpr std::array<std::uint8_t, 6> kReadOnlyServiceActionsIn16 = {0x10, 0x11, 0x12, 0x13, 0x16, 0x17};

// ATA PASS-THROUGH protocols that move no data to the device: non-data, PIO data-in,
// DMA, UDMA data-in, FPDMA (the last three by T_DIR). Hard reset, SRST and the data-out
// protocols are refused.
constexpr std::array<std::uint8_t, 5> kReadOnlyAtaProtocols = {3, 4, 6, 10, 12};

bool AtaPassThroughIsReadOnly(std::span<const std::uint8_t> cdb) {
  const bool sixteen = cdb[0] == 0x85;
  if (cdb.size() < (sixteen ? 16u : 12u)) return false;
  const std::uint8_t protocol = (cdb[1] >> 1) & 0x0F;
  const bool toDevice = (cdb[2] & 0x08) == 0 && (cdb[2] & 0x03) != 0;  // T_DIR = 0 with a transfer
  if (!OneOf(protocol, kReadOnlyAtaProtocols) || toDevice) return false;
  return sixteen ? AtaCommandIsReadOnly(cdb[14], cdb[4]) : AtaCommandIsReadOnly(cdb[9], cdb[3]);
}

}  // namespace

bool ScsiCommandIsReadOnly(std::span<const std::uint8_t> cdb, bool dataOut) {
  if (dataOut || cdb.empty() || !OneOf(cdb[0], kReadOnlyScsi)) return false;
  switch (cdb[0]) {
    case 0x3C: return cdb.size() >= 2 && OneOf(cdb[1], kStandardReadBufferModes);
    case 0x9E: return cdb.size() >= 2 && OneOf(static_cast<std::uint8_t>(cdb[1] & 0x1F), kReadOnlyServiceActionsIn16);
    case 0x85:
    case 0xA1: return AtaPassThroughIsReadOnly(cdb);
    default: return true;
  }
}

bool AtaCommandIsReadOnly(std::uint8_t command, std::uint8_t features) {
  constexpr std::array<std::uint8_t, 21> kReadOnly = {
      0xEC, 0xA1,              // IDENTIFY DEVICE, IDENTIFY PACKET DEVICE
      0xE5,                    // CHECK POWER MODE
      0x20, 0x21, 0x24,        // READ SECTOR(S), without retry, EXT
      0xC8, 0xC9, 0x25,        // READ DMA, without retry, EXT
      0xC4, 0x29,              // READ MULTIPLE, EXT
      0x60,                    // READ FPDMA QUEUED
      0x40, 0x41, 0x42,        // READ VERIFY SECTOR(S), without retry, EXT
      0x2F, 0x47,              // READ LOG EXT, READ LOG DMA EXT
      0xF8, 0x27,              // READ NATIVE MAX ADDRESS, EXT
      0xE4, 0xE9,              // READ BUFFER, READ BUFFER DMA
  };
  constexpr std::array<std::uint8_t, 2> kFlush = {0xE7, 0xEA};  // FLUSH CACHE, EXT
  constexpr std::uint8_t kSmart = 0xB0;
  constexpr std::array<std::uint8_t, 4> kReadOnlySmart = {0xD0, 0xD1, 0xD5, 0xDA};
  if (command == kSmart) return OneOf(features, kReadOnlySmart);
  return OneOf(command, kReadOnly) || OneOf(command, kFlush);
}

bool NvmeAdminIsReadOnly(std::uint8_t opcode) {
  constexpr std::array<std::uint8_t, 8> kReadOnly = {
      0x02,  // Get Log Page
      0x06,  // Identify
      0x0A,  // Get Features
      0x18,  // Keep Alive
      0x1A,  // Directive Receive
      0x1E,  // NVMe-MI Receive
      0x82,  // Security Receive
      0x86,  // Get LBA Status
  };
  return OneOf(opcode, kReadOnly);
}

bool NvmeIoIsReadOnly(std::uint8_t opcode) {
  constexpr std::array<std::uint8_t, 4> kReadOnly = {
      0x00,  // Flush
      0x02,  // Read
      0x0C,  // Verify
      0x0E,  // Reservation Report
  };
  return OneOf(opcode, kReadOnly);
}

}  // namespace vorlane::platform::linux_backend
