#pragma once

// Reading and writing fixed-layout byte records at explicit offsets. Drives, bridges and
// drivers speak little-endian in their own blocks and big-endian inside SCSI CDBs and
// their answers; the helpers name the order so no record is ever cast over a buffer.
// The caller checks a record's length once; the helpers take the record and an offset.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorlane::platform {

constexpr std::uint16_t LoadLe16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
constexpr std::uint32_t LoadLe32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
constexpr std::uint64_t LoadLe64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(LoadLe32(b, at)) | static_cast<std::uint64_t>(LoadLe32(b, at + 4)) << 32;
}
// Big-endian value of `width` bytes (CDB fields of 2, 3, 4 and 8 bytes).
constexpr std::uint64_t LoadBe(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = v << 8 | b[at + i];
  return v;
}
constexpr std::uint16_t LoadBe16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(LoadBe(b, at, 2));
}
constexpr std::uint32_t LoadBe32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(LoadBe(b, at, 4));
}

constexpr void StoreLe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void StoreLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
constexpr void StoreLe64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// A 128-bit little-endian counter (NVMe SMART fields) from a 64-bit value.
constexpr void StoreLe128(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  StoreLe64(b, at, v);
  StoreLe64(b, at + 8, 0);
}
// Big-endian of the low `width` bytes of v.
constexpr void StoreBe(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}
constexpr void StoreBe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) { StoreBe(b, at, v, 4); }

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
// Text into a field of `width` bytes, cut to the width and padded with `pad`.
constexpr void StoreText(std::span<std::uint8_t> b, std::size_t at, std::string_view text, std::size_t width,
                         char pad) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
}

namespace byte_order_checks {
constexpr std::uint8_t kSample[] = {0x78, 0x56, 0x34, 0x12, 0x01, 0, 0, 0};
static_assert(LoadLe32(kSample, 0) == 0x12345678);
static_assert(LoadLe16(kSample, 2) == 0x1234);
static_assert(LoadLe64(kSample, 0) == 0x0000000112345678ull);
static_assert(LoadBe32(kSample, 0) == 0x78563412);
static_assert(LoadBe16(kSample, 2) == 0x3412);
static_assert(HasText(kSample, 1, "\x56\x34") && !HasText(kSample, 1, "\x56\x35") && !HasText(kSample, 7, "\x01\x01"));
}  // namespace byte_order_checks

}  // namespace vorlane::platform
