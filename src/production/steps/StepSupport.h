#pragma once

// What the step groups of the flow share: the call of a library entry that may not be
// bound, the pretest's local work areas, and the small drive-information tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlane::production {

// Calls a library entry; an entry that is not bound counts as a failed call (0), so a
// step never passes through a call it could not make.
template <typename Fn, typename... Args>
std::uint8_t CallEntry(Fn fn, Args... args) {
  return fn != nullptr ? fn(args...) : std::uint8_t{0};
}

// The sector count a library entry is given with a buffer of the flow: the entry writes
// count x 512 bytes, so the count is taken from the buffer itself and never written
// beside it, where the two could drift apart.
template <std::size_t N>
constexpr std::uint32_t SectorsOf(const std::array<std::uint8_t, N>&) {
  static_assert(N % 512 == 0 && N / 512 > 0, "a sector buffer is whole 512-byte sectors");
  return static_cast<std::uint32_t>(N / 512);
}

// The local work areas of one pretest, zero-filled at its start; the bad-block stage
// works on the same ones.
struct PretestWork {
  static constexpr std::size_t kCountInfoSize = 2048;
  std::array<std::uint8_t, 512> Rom{};
  std::array<std::uint8_t, 512> Gpio{};
  std::array<std::uint8_t, 1024> Connectivity{};
  std::array<std::uint8_t, 4608> Adjustment{};
  // The 1 KB parameter table followed by a seed table of at most 8 KB.
  std::array<std::uint8_t, 9216> CardMode{};
  std::array<std::uint8_t, 256> SystemArea{};
  std::array<std::uint8_t, kCountInfoSize> OriginalCount{};
  std::array<std::uint8_t, kCountInfoSize> EraseCount{};
  std::array<std::uint8_t, kCountInfoSize> ProgramCount{};  // no call fills it
  std::array<std::uint8_t, kCountInfoSize> TotalCount{};
  std::uint8_t RomFlags = 0;
  // Written by the system-block dump; read again by the bad-block stage.
  std::uint8_t SystemBlockFlags = 0;
};

// The SLC program speed in MB/s of a die whose program unit is `unit` and whose program
// time is `time` (not 0): 1,000,000 x unit / time, truncated. A speed past 32 bits (a
// large unit programmed in a few microseconds) stays at the largest count instead of
// wrapping to a slow one: the drive is fast, not slow.
std::uint32_t ProgramSpeedOf(std::uint32_t unit, std::uint32_t time);

// Drive information byte 208: bit 3 and bit 0.
inline constexpr std::size_t kDriveInfoFlagsAt = 208;
bool TestDriveInfoBit3(std::span<const std::uint8_t> driveInfo);
bool TestDriveInfoBit0(std::span<const std::uint8_t> driveInfo);

// Drive setting table words the steps read (32-bit little-endian at these offsets).
inline constexpr std::size_t kSettingEraseScanAt = 0x34;
inline constexpr std::size_t kSettingOriginalScanAt = 0x3C;
inline constexpr std::size_t kSettingAdjustmentOffAt = 0x54;
inline constexpr std::size_t kSettingRdtCheckAt = 0x68;
inline constexpr std::size_t kSettingDriveInfoFlagsAt = 0x6C;
inline constexpr std::size_t kSettingMakerCodeAt = 0x200;

}  // namespace vorlane::production
