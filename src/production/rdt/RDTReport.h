#pragma once

// The drive's reliability self-test (RDT) report as the pretest library reads it back, and
// the record that tells how one port's read went.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorlane::production {

// The report buffer: a fixed 163,840 bytes (0x28000), little-endian numbers.
inline constexpr std::size_t kRDTReportSize = 163840;
using RDTReport = std::array<std::uint8_t, kRDTReportSize>;

// Outcome of one port's report read. Status 0: the report was read; 0x20: the library's
// report check failed and DllCode says why; any other value: the step of the read that
// failed, described in Message.
struct RDTReadRecord {
  std::uint8_t Status = 0;
  std::uint8_t DllCode = 0;
  std::array<char, 8> FirmwareVersion{};
  std::array<char, 64> Message{};
};

// The bad-block list: entry i at 0x8000 + 32 x i. The list's count (the total fail
// count at offset 32) is a drive's word; at most 4096 entries are used, which is also
// exactly what the buffer holds after the list's offset.
inline constexpr std::size_t kRDTBadListOffset = 0x8000;
inline constexpr std::size_t kRDTBadEntrySize = 32;
inline constexpr std::size_t kRDTMaxBadEntries = 4096;
static_assert(kRDTBadListOffset + kRDTMaxBadEntries * kRDTBadEntrySize == kRDTReportSize);

// One decoded bad-block entry (32 bytes in the report; bytes 11-12 and 16-31 unused).
struct RDTBadBlockEntry {
  std::uint8_t Loop = 0;         // byte 0
  std::uint8_t FailType = 0;     // byte 1: 0 erase, 1 program, 2 read
  std::uint8_t CellMode = 0;     // byte 2: 0 SLC, 2 TLC
  std::uint8_t Channel = 0;      // byte 3, high nibble
  std::uint8_t ChipEnable = 0;   // byte 3, low nibble
  std::uint8_t Lun = 0;          // byte 4, high nibble
  std::uint8_t Plane = 0;        // byte 4, low nibble
  std::uint8_t MaxEcc = 0;       // byte 5: 0xFE uncorrectable
  std::uint16_t Block = 0;       // bytes 6-7
  std::uint16_t Page = 0;        // bytes 8-9
  std::uint8_t Temperature = 0;  // byte 10, degrees Celsius
  std::uint8_t Extra13 = 0;      // byte 13, travels with the entry
  std::uint8_t Extra14 = 0;      // byte 14, travels with the entry
  std::uint8_t TimeOut = 0;      // byte 15: non-zero = timed out
};

inline constexpr std::size_t kRDTStorePorts = 12;

// The reports and read records of the last read-RDT-result run, one per port. About
// 2 MB: the run-state owner allocates it with AllocateRDTReportStore and handles a null
// answer ("RDT Result Memory Init Fail").
struct RDTReportStore {
  std::array<RDTReport, kRDTStorePorts> Reports{};
  std::array<RDTReadRecord, kRDTStorePorts> Reads{};
  // Zeroes every report and read record (a new read-RDT-result run starts clean).
  void Clear();
};

// A zeroed store, or null when the memory cannot be had; never throws.
std::unique_ptr<RDTReportStore> AllocateRDTReportStore();

}  // namespace vorlane::production
