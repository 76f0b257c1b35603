#pragma once

// The medium of a simulated disk: 512-byte sectors of which only those holding data are
// kept, so a 2 TB drive costs nothing until it is written. A sector never written (or
// written with zeros) reads as zeros.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace vorlane::sim {

class SectorStore {
 public:
  static constexpr std::size_t kSectorSize = 512;

  explicit SectorStore(std::uint64_t sectorCount) : sectorCount_(sectorCount) {}

  std::uint64_t SectorCount() const { return sectorCount_; }
  // True when lba .. lba + count - 1 lies on the medium.
  bool InRange(std::uint64_t lba, std::uint64_t count) const {
    return lba <= sectorCount_ && count <= sectorCount_ - lba;
  }

  // Whole sectors: the span's size must be a multiple of 512 and the range on the medium,
  // else false and nothing is read or written.
  bool Read(std::uint64_t lba, std::span<std::uint8_t> out) const;
  bool Write(std::uint64_t lba, std::span<const std::uint8_t> in);
  std::vector<std::uint8_t> ReadSectors(std::uint64_t lba, std::uint32_t count) const;

  void Clear() { sectors_.clear(); }
  // Sectors that hold anything but zeros.
  std::size_t StoredSectorCount() const { return sectors_.size(); }

 private:
  using Sector = std::array<std::uint8_t, kSectorSize>;
  std::uint64_t sectorCount_;
  std::unordered_map<std::uint64_t, Sector> sectors_;
};

}  // namespace vorlane::sim
