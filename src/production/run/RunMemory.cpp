#include "production/run/RunMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace vorlane::production {

std::size_t StatusTableSize(std::int32_t statusBinSize) {
  if (statusBinSize >= 1) return static_cast<std::size_t>(statusBinSize) << 20;
  return kDefaultStatusTableSize;
}

std::size_t RDTResultBufferSize(std::int32_t rdtResultSizeKb) {
  if (rdtResultSizeKb >= 160) return static_cast<std::size_t>(rdtResultSizeKb) * 1024;
  return production::kRDTReportSize;
}

void MemoryBlockRelease::operator()(std::uint8_t* block) const {
  if (block == nullptr) return;
  switch (kind_) {
    case Kind::NewArray:
      delete[] block;
      return;
    case Kind::Calloc:
      std::free(block);
      return;
    case Kind::Mapping:
      ::munmap(block, mappedBytes_);
      return;
  }
}

MemoryBlock AllocateZeroed(std::size_t size) {
  if (size == 0) size = 1;
  if (size < kMappedBlockThreshold) {
    auto* block = static_cast<std::uint8_t*>(std::calloc(size, 1));
    return MemoryBlock(block, MemoryBlockRelease(MemoryBlockRelease::Kind::Calloc, 0));
  }
  // Anonymous pages read as zero until written; nothing here may touch them.
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return MemoryBlock(nullptr, MemoryBlockRelease(MemoryBlockRelease::Kind::Mapping, 0));
  return MemoryBlock(static_cast<std::uint8_t*>(mapping), MemoryBlockRelease(MemoryBlockRelease::Kind::Mapping, size));
}

namespace {

// Zeroes the bytes of a heap block and gives the whole pages among them back to the
// kernel, which hands out an anonymous page zeroed at its next touch. Only for memory of
// malloc or new (always anonymous): a page of a file's mapping would come back with the
// file's bytes instead.
void ZeroAndGiveBackPages(std::uint8_t* bytes, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uintptr_t end = begin + size;
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = end / page * page;
  if (page == 0 || first >= last) {
    std::memset(bytes, 0, size);
    return;
  }
  std::memset(bytes, 0, first - begin);
  std::memset(reinterpret_cast<std::uint8_t*>(last), 0, end - last);
  if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
    std::memset(reinterpret_cast<std::uint8_t*>(first), 0, last - first);
}

}  // namespace

// Zero bytes are the area's whole value only while it holds plain bytes and counts.
static_assert(std::is_trivially_copyable_v<SlotImageArea>);

std::unique_ptr<SlotRunRecord> NewSlotRunRecord() {
  auto record = std::make_unique<SlotRunRecord>();
  SlotImageArea& area = *record;
  ZeroAndGiveBackPages(reinterpret_cast<std::uint8_t*>(&area), sizeof(SlotImageArea));
  return record;
}

std::array<std::size_t, RunBuffers::kCount> RunBufferSizes(const SlotRunRecord& record) {
  return {StatusTableSize(record.StatusBinSize),
          0x40000,
          0x40000,
          0x40000,
          1024,
          0x40000,
          0x20000,
          0x10000,
          RDTResultBufferSize(record.RDTResultSize),
          40960,
          1024,
          0x400000,
          0x48000,
          16384,
          16384};
}

bool InitMemory(SlotRunRecord& record, const BufferAllocator& allocate) {
  const auto sizes = RunBufferSizes(record);
  const auto buffers = record.Buffers.InOrder();
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    MemoryBlock data = allocate ? allocate(sizes[i]) : AllocateZeroed(sizes[i]);
    if (!data) return false;
    buffers[i]->Take(std::move(data), sizes[i]);
  }
  return true;
}

int FreeMemory(SlotRunRecord& record) {
  int released = 0;
  for (WorkBuffer* buffer : record.Buffers.InOrder()) released += buffer->Release() ? 1 : 0;
  return released;
}

void KeepLargeBlocksOffTheHeap() {
#ifdef __GLIBC__
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void ReturnFreedRunMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

void ResetErrorCodes(SlotRunRecord& record) {
  record.MajorProcedure = 0;
  record.SubError = 0;
  record.DllApi = 0;
  record.DllStatus0 = 0;
  record.DllStatus1 = 0;
  record.Report.Result = kStepFailed;
  record.RDTRead.Status = 0;
}

void CaptureDllStatus(SlotRunRecord& record) {
  const std::uint8_t* table = record.StatusTable();
  if (table == nullptr) return;
  record.DllStatus0 = table[0];
  record.DllStatus1 = table[1];
}

}  // namespace vorlane::production
