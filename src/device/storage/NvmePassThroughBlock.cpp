/*
 * Keeps the whole block as one flat byte vector and reads or writes each field in place,
 * little-endian, so a route can take the bytes without a packing step.
 */
#include "device/storage/NvmePassThroughBlock.h"

#include <algorithm>

#include "device/storage/ByteOrder.h"

namespace vorlane::device {

NvmePassThroughBlock::NvmePassThroughBlock(std::uint32_t dataCapacity) : bytes_(kFixedSize + dataCapacity, 0) {}

std::span<std::uint8_t> NvmePassThroughBlock::Data(std::uint32_t length) {
  // A length above the capacity is cut: 4096 asked of a 512-byte block gives 512.
  return Bytes().subspan(kData, std::min(length, DataCapacity()));
}

std::uint16_t NvmePassThroughBlock::StatusField() const { return LoadLe16(bytes_, kStatusField); }

std::string NvmePassThroughBlock::Signature() const {
  return std::string(bytes_.begin() + kSignature, bytes_.begin() + kSignature + kSignatureSize);
}

void NvmePassThroughBlock::SetSignature(std::string_view eightCharacters) {
  // Cleared first, so a shorter text leaves nothing of the previous signature.
  std::fill_n(bytes_.begin() + kSignature, kSignatureSize, std::uint8_t{0});
  StoreText(bytes_, kSignature, eightCharacters.substr(0, kSignatureSize));
}

std::uint32_t NvmePassThroughBlock::Dword(std::size_t offset) const { return LoadLe32(bytes_, offset); }

void NvmePassThroughBlock::SetDword(std::size_t offset, std::uint32_t value) { StoreLe32(bytes_, offset, value); }

}  // namespace vorlane::device
