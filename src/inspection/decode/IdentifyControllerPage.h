#pragma once

// The Identify Controller page: the NVMe Identify Controller data structure (CNS 1, 4096
// bytes, layout of NVMe revision 1.3) as rows. Fifty-three field rows with the bit texts
// of the capability fields, then all 32 power state descriptors (bytes 2048-3071, 32 bytes
// each), whatever NPSS says: one raw row and fourteen decoded rows per descriptor. The
// reserved ranges, bytes 128-255, the fabrics area (1024-2047) and the vendor-specific
// area (from 3072) are not shown. From 543 to 575 rows in all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "inspection/decode/PageRows.h"

namespace vorlane::inspection {

inline constexpr std::size_t kIdentifyDataSize = 4096;
inline constexpr std::size_t kPowerStateCount = 32;
inline constexpr std::size_t kPowerStateSize = 32;
inline constexpr std::size_t kPowerStatesAt = 2048;

using IdentifyData = std::array<std::uint8_t, kIdentifyDataSize>;
using PowerStateDescriptor = std::span<const std::uint8_t, kPowerStateSize>;

// All rows of the page.
InspectionRows IdentifyControllerPrint(const IdentifyData& data);

// "0x" and eight groups "%.2X%.2X%.2X%.2X " of four bytes each, from bytes 31-28 down to
// bytes 3-0; every group ends in a blank (74 characters).
std::string PowerStateRawValuePrint(PowerStateDescriptor descriptor);
// The fourteen decoded description rows of one descriptor.
void PowerStateDetailPrint(PowerStateDescriptor descriptor, InspectionRows& rows);

}  // namespace vorlane::inspection
