#pragma once

// The Identify Namespace page: the NVMe Identify Namespace data structure (CNS 0, 4096
// bytes, layout of NVMe revision 1.3) as rows. Twenty-three field rows with their bit
// rows (a row per listed bit that is 1, highest first) and the sub-field rows of DPS, FPI
// and DLFEAT (always one each), then the sixteen LBA format descriptors (bytes 128-191),
// all of them whatever NLBAF says, each followed by its three decoded rows. Bytes 64-103
// and 192-4095 are not shown. 39 field rows, 48 LBA format rows and 3 sub-field rows,
// plus one row per listed bit that is 1.

#include <cstdint>
#include <span>

#include "inspection/decode/IdentifyControllerPage.h"
#include "inspection/decode/PageRows.h"

namespace vorlane::inspection {

inline constexpr std::size_t kLbaFormatCount = 16;
inline constexpr std::size_t kLbaFormatsAt = 128;
inline constexpr std::size_t kLbaFormatSize = 4;

InspectionRows IdentifyNameSpacePrint(const IdentifyData& data);

// The three description rows of one LBA format descriptor (byte 0 lowest): relative
// performance, the LBA data size exponent, the metadata size.
void LBAFormatDetailPrint(std::span<const std::uint8_t, kLbaFormatSize> descriptor, InspectionRows& rows);

}  // namespace vorlane::inspection
