#pragma once

// SHA-256 (FIPS 180-4) for the digest the authenticated ISP package carries.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorlane::production {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `length` bytes, in the standard's byte order.
Sha256Digest Sha256(const std::uint8_t* data, std::size_t length);
// The same with the system's calling form: the 32 digest bytes into `digest`.
void Sha256(const std::uint8_t* data, std::size_t length, std::uint8_t* digest);

}  // namespace vorlane::production
