#pragma once

// Copies into memory that may still be untouched pages. Fresh anonymous memory reads as
// zeros and costs nothing until a byte of it is written; writing zeros over zeros would
// still make the kernel give every page. These write only the pieces whose bytes change,
// so a zero tail stays free. Reading an untouched page costs nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vorlane::platform {

inline constexpr std::size_t kUntouchedPiece = 4096;

// `to` := `from` (the shorter length of the two).
inline void CopyWhereDifferent(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) {
  const std::size_t size = std::min(from.size(), to.size());
  for (std::size_t at = 0; at < size; at += kUntouchedPiece) {
    const std::size_t length = std::min(kUntouchedPiece, size - at);
    if (std::memcmp(to.data() + at, from.data() + at, length) != 0)
      std::memcpy(to.data() + at, from.data() + at, length);
  }
}

// `bytes` := zeros.
inline void ClearWhereSet(std::span<std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kUntouchedPiece) {
    const auto piece = bytes.subspan(at, std::min(kUntouchedPiece, bytes.size() - at));
    if (std::any_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b != 0; }))
      std::fill(piece.begin(), piece.end(), std::uint8_t{0});
  }
}

}  // namespace vorlane::platform
