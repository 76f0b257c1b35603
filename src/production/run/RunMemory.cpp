#include "production/run/RunMemory.h"

#include <new>

namespace vorlane::production {

std::size_t StatusTableSize(std::int32_t statusBinSize) {
  if (statusBinSize >= 1) return static_cast<std::size_t>(statusBinSize) << 20;
  return kDefaultStatusTableSize;
}

std::size_t RDTResultBufferSize(std::int32_t rdtResultSizeKb) {
  if (rdtResultSizeKb >= 160) return static_cast<std::size_t>(rdtResultSizeKb) * 1024;
  return production::kRDTReportSize;
}

std::unique_ptr<std::uint8_t[]> AllocateZeroed(std::size_t size) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]());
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
    std::unique_ptr<std::uint8_t[]> data = allocate ? allocate(sizes[i]) : AllocateZeroed(sizes[i]);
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
