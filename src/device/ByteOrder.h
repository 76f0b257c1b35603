#pragma once

// Reading and writing fixed-layout byte records at explicit offsets. Drives, bridges and
// drivers speak little-endian in their own blocks and big-endian inside SCSI CDBs; the
// helpers name the order so no record is ever cast over a buffer. The caller checks the
// record's length once; the helpers take the record and an offset inside it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorlane::device {

constexpr std::uint16_t LoadLe16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
constexpr std::uint32_t LoadLe32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
constexpr std::uint32_t LoadBe32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

constexpr void StoreLe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void StoreLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Big-endian of the low `width` bytes of v (CDB fields of 2, 3 and 4 bytes).
constexpr void StoreBe(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}

// True when the record holds the text's characters at the offset (a tag such as "GPIO").
constexpr bool HasText(std::span<const std::uint8_t> b, std::size_t at, std::string_view text) {
  if (b.size() < at + text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (b[at + i] != static_cast<std::uint8_t>(text[i])) return false;
  return true;
}
constexpr void StoreText(std::span<std::uint8_t> b, std::size_t at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) b[at + i] = static_cast<std::uint8_t>(text[i]);
}

namespace byte_order_checks {
constexpr std::uint8_t kSample[] = {0x78, 0x56, 0x34, 0x12};
static_assert(LoadLe32(kSample, 0) == 0x12345678);
static_assert(LoadBe32(kSample, 0) == 0x78563412);
static_assert(LoadLe16(kSample, 2) == 0x1234);
static_assert(HasText(kSample, 1, "\x56\x34") && !HasText(kSample, 1, "\x56\x35") && !HasText(kSample, 3, "\x12\x34"));
}  // namespace byte_order_checks

}  // namespace vorlane::device
