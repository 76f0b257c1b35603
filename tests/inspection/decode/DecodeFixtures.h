#pragma once

// Hand-made structures of a real drive for the page printers: an Identify Controller and
// an Identify Namespace data structure and a SMART / Health log page laid out as the NVMe
// standard (revision 1.3) lays them out, and the vendor blocks, with a known value in
// every field a page prints. The values are those of a 512 GB drive in service.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "inspection/decode/IdentifyControllerPage.h"
#include "inspection/decode/SmartPage.h"
#include "inspection/decode/VendorPages.h"

namespace vorlane::inspection::test {

// Little-endian value of `width` bytes at `at`.
void PutLe(std::span<std::uint8_t> data, std::size_t at, std::uint64_t value, std::size_t width);
// The text, padded with `pad` up to width bytes.
void PutText(std::span<std::uint8_t> data, std::size_t at, std::string_view text, std::size_t width, char pad = ' ');

// Identify Controller: VID and SSVID 1D5Ah, serial "VL2024A0001234567890", model
// "Vorlane VX5150QE 512GB" (blank padded), firmware "Q1027A01", NVMe 1.3, five power
// states (NPSS 4) of which the fourth is non-operational, the rest of the table zero.
IdentifyData IdentifyControllerFixture();
// Identify Namespace of a 1,000,215,216-sector namespace with four LBA formats.
IdentifyData IdentifyNamespaceFixture();
// SMART / Health of the same drive.
SmartLog SmartFixture();

}  // namespace vorlane::inspection::test
