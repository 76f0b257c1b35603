#pragma once

// The vendor pages of the VX5150QE controller as rows, and the texts of the PCIe payload
// size read:
//
// Global erase count table (8192 bytes): 4096 little-endian 16-bit entries, entry i at
//   byte 2i for flash block i. FFFFh: the block is marked bad or does not exist; any
//   other entry: bits 14-0 are the erase count (bit 15 is not part of it).
// Vendor log page C6h (1024 bytes): ten 8-byte little-endian counters (table in the
//   source); no other byte is shown.
// MP information half: bytes 1000h-17FFh of the 8192-byte MP information block, as
//   production wrote it. Offsets relative to the half:
//     010h  1  keep RDT result (No/Yes)     011h  1  chip version     012h  1  check B1x mixed
//     0C0h 72  flash part name               300h-34Fh  five 16-byte version texts
//     400h 512 the first half of the port's drive setting table ("Driving Setting Table")
//     600h 512 its second half ("Flash Database"); both shown as 32-row hex dumps

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "inspection/decode/PageRows.h"

namespace vorlane::inspection {

inline constexpr std::size_t kEraseCountTableSize = 8192;
inline constexpr std::size_t kEraseCountEntries = kEraseCountTableSize / 2;
inline constexpr std::uint16_t kEraseCountBadBlock = 0xFFFF;
inline constexpr std::size_t kVendorLogC6Size = 1024;
inline constexpr std::uint8_t kVendorLogC6Id = 0xC6;
inline constexpr std::size_t kMPInfoBlockBytes = 8192;
inline constexpr std::size_t kMPInfoHalfAt = 0x1000;
inline constexpr std::size_t kMPInfoHalfSize = 2048;

using EraseCountTable = std::array<std::uint8_t, kEraseCountTableSize>;
using VendorLogC6 = std::array<std::uint8_t, kVendorLogC6Size>;
using MPInfoHalf = std::array<std::uint8_t, kMPInfoHalfSize>;

// One row "Block %d" per block from 0 to count - 1. The table has 4096 entries, so a
// count above 4096 (a drive information block that reports more blocks than the table
// describes) shows the 4096 blocks the table has.
InspectionRows EraseCountPrint(const EraseCountTable& table, std::uint16_t count);
InspectionRows C6PageDataPrint(const VendorLogC6& page);
InspectionRows MPInfoDataPrint(const MPInfoHalf& half);

// The PCIe maximum payload size: the first byte of the driver's 4-byte answer, for the
// debug output ("[Vorlane]:DataMaxPayloadSize = 0x%X") and the label ("MPS: 0x%X").
std::string PayloadSizeDebugLine(std::uint8_t value);
std::string PayloadSizeLabel(std::uint8_t value);

}  // namespace vorlane::inspection
