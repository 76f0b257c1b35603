#pragma once

// Fixed-layout fields at explicit offsets: NVMe entries and the miniport block are
// little-endian, SCSI CDBs and their answers big-endian. The caller checks a record's
// length once; the helpers take the record and an offset inside it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlane::platform::linux_backend {

constexpr std::uint16_t LoadLe16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
constexpr std::uint32_t LoadLe32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
constexpr std::uint16_t LoadBe16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
constexpr std::uint32_t LoadBe32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

constexpr void StoreLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
constexpr void StoreBe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

namespace byte_field_checks {
constexpr std::uint8_t kSample[] = {0x78, 0x56, 0x34, 0x12};
static_assert(LoadLe32(kSample, 0) == 0x12345678);
static_assert(LoadBe32(kSample, 0) == 0x78563412);
static_assert(LoadLe16(kSample, 2) == 0x1234);
static_assert(LoadBe16(kSample, 2) == 0x3412);
}  // namespace byte_field_checks

}  // namespace vorlane::platform::linux_backend
