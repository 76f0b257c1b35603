/*
 * Keeps a sparse disk in a map from sector address to 512 bytes, where a missing entry stands for
 * a sector of zeros. Read and Write check size and range before they touch anything, and Write
 * removes entries that become zero, so the map's size is the number of sectors holding data.
 */
#include "sim/drive/SectorStore.h"

#include <algorithm>
#include <cstring>

namespace vorlane::sim {

bool SectorStore::Read(std::uint64_t lba, std::span<std::uint8_t> out) const {
  if (out.size() % kSectorSize != 0 || !InRange(lba, out.size() / kSectorSize)) return false;
  for (std::size_t i = 0; i < out.size() / kSectorSize; ++i) {
    auto dest = out.subspan(i * kSectorSize, kSectorSize);
    auto it = sectors_.find(lba + i);
    // Fill explicitly, since the caller's buffer may hold old bytes.
    if (it == sectors_.end())
      std::fill(dest.begin(), dest.end(), std::uint8_t{0});
    else
      std::copy(it->second.begin(), it->second.end(), dest.begin());
  }
  return true;
}

bool SectorStore::Write(std::uint64_t lba, std::span<const std::uint8_t> in) {
  if (in.size() % kSectorSize != 0 || !InRange(lba, in.size() / kSectorSize)) return false;
  for (std::size_t i = 0; i < in.size() / kSectorSize; ++i) {
    auto src = in.subspan(i * kSectorSize, kSectorSize);
    // A zero sector is the medium's natural state: keep nothing for it.
    if (std::all_of(src.begin(), src.end(), [](std::uint8_t b) { return b == 0; })) {
      sectors_.erase(lba + i);
      continue;
    }
    // Creates the entry on the first write and reuses it on later ones.
    Sector& sector = sectors_[lba + i];
    std::copy(src.begin(), src.end(), sector.begin());
  }
  return true;
}

// An empty result means the range was refused, or that count was zero.
std::vector<std::uint8_t> SectorStore::ReadSectors(std::uint64_t lba, std::uint32_t count) const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * kSectorSize);
  if (!Read(lba, out)) out.clear();
  return out;
}

}  // namespace vorlane::sim
