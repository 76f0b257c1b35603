#pragma once

// The authenticated ISP package: 256 bytes at 0xC0000 of an ISP image that hide the
// SHA-256 digest of the image's first 0xC0000 bytes among filler, each digest byte at a
// position the configuration chooses. The drive's firmware checks that layout, so the
// offsets, the block and the 0xC0400-byte file are fixed for every edition.
//
// The block is an integrity tag, not a secret: the digest is of public bytes and the
// positions sit in the configuration file. It tells the drive that the image arrived
// whole and was built for this configuration; it proves nothing about who built it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlane::production {

inline constexpr std::size_t kAuthBlockOffset = 0xC0000;
inline constexpr std::size_t kAuthBlockSize = 256;
inline constexpr std::size_t kAuthPackageFileSize = 0xC0400;

using AuthenticationOffsets = std::array<std::uint8_t, 32>;

// n bytes of a shuffle of the table i mod 256 (512 entries), driven by a generator seeded
// with the clock's time in seconds: two calls within one second give the same bytes.
// With m = n = 256 the result holds every value 0 to 255 once.
void RandomPermutation512(int m, int n, std::uint8_t* output);

// Builds the block in place (filler, then digest byte i at block offset offsets[i]; a
// later equal offset overwrites an earlier one) and writes the image's first 0xC0400
// bytes to "File For Linux Tool/5150QE_ISP_Package_Auth.bin" and
// "Firmware/5150QE_ISP_Package_Auth.bin" (with a2 "..._Auth_A2.bin"), and with
// saveSha256 the digest to "File For Linux Tool/Sha256.bin". Each file is replaced
// through a temporary file, as several ports write them at once. False when the image is
// shorter than the package or a file could not be written (the others are still written).
bool BuildAuthIspPackage(std::span<std::uint8_t> image, const AuthenticationOffsets& offsets, int a2,
                         bool saveSha256);

}  // namespace vorlane::production
