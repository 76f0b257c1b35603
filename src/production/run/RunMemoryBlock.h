#pragma once

// A zeroed block of run memory and how it goes back. Twelve ports take fifteen buffers
// each per run, up to 4 MB, and most steps write only the head of them: a block of 64 KB
// or more is an anonymous mapping of its own, whose pages the kernel hands out zeroed on
// first touch and takes back whole at the release, so a page a step never writes costs
// no memory and a finished run leaves nothing behind in the heap. Smaller blocks come
// zeroed from calloc. A block made by new[] (a test's own allocator) goes back with
// delete[].

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorlane::production {

class MemoryBlockRelease {
 public:
  enum class Kind : std::uint8_t { NewArray, Calloc, Mapping };

  MemoryBlockRelease() = default;
  // Lets a block made by new[] convert into a MemoryBlock.
  MemoryBlockRelease(std::default_delete<std::uint8_t[]>) {}  // NOLINT(google-explicit-constructor)
  MemoryBlockRelease(Kind kind, std::size_t mappedBytes) : kind_(kind), mappedBytes_(mappedBytes) {}

  void operator()(std::uint8_t* block) const;
  Kind kind() const { return kind_; }

 private:
  Kind kind_ = Kind::NewArray;
  std::size_t mappedBytes_ = 0;  // the length of the mapping (Mapping only)
};

using MemoryBlock = std::unique_ptr<std::uint8_t[], MemoryBlockRelease>;

// Blocks of this many bytes or more are mappings of their own.
inline constexpr std::size_t kMappedBlockThreshold = 64 * 1024;

// A zeroed block of the size (at least one byte), or nothing when the memory is not there.
MemoryBlock AllocateZeroed(std::size_t size);

}  // namespace vorlane::production
