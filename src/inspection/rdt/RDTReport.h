#pragma once

// The drive's reliability self-test (RDT) report as the pretest library reads it back, and
// the record that tells how one port's read went.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorlane::inspection {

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

}  // namespace vorlane::inspection
