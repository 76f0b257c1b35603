#pragma once

// A worker's buffers and codes: InitMemory takes the fifteen buffers of a run, FreeMemory
// gives them back, ResetErrorCodes clears the codes at the start of a mode, and
// CaptureDllStatus keeps the library's two status bytes of a failed call.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "production/run/SlotRunRecord.h"

namespace vorlane::production {

// Takes one zeroed buffer of the size, or nothing when the memory is not there. Tests put
// one in that refuses a chosen buffer. AllocateZeroed (RunMemoryBlock.h) serves a run.
using BufferAllocator = std::function<MemoryBlock(std::size_t size)>;

// The sizes InitMemory asks for, in its order (StatusTable first).
std::array<std::size_t, RunBuffers::kCount> RunBufferSizes(const SlotRunRecord& record);

// Takes the fifteen buffers in order, zeroed; stops with false at the first one that
// cannot be had. The buffers already taken stay held (FreeMemory gives them back).
bool InitMemory(SlotRunRecord& record, const BufferAllocator& allocate = AllocateZeroed);
// Gives back every buffer that is held; a second call finds none. Returns how many were
// released.
int FreeMemory(SlotRunRecord& record);

// Has malloc give every block of 128 KB or more a mapping of its own, returned to the
// kernel when the block is freed. By default malloc raises that bar after each such free
// (up to 32 MB), so the large transfer blocks the workers take and free by the thousand
// (pass-through blocks, information blocks, firmware pieces) land in the workers' arenas,
// which fragment and keep the run's peak for good. Called once by the run state.
void KeepLargeBlocksOffTheHeap();
// Hands the heap memory the run's workers freed back to the kernel. Each worker thread
// allocates from a malloc arena of its own, and malloc keeps what is freed there for the
// next allocation of that arena: a station that runs all day would grow by its run's
// peak, run after run. Called by the window thread once the run's workers are gone.
void ReturnFreedRunMemory();

// A record of its own on the heap, its image area handed back to the kernel: the area's
// pages read as zero and cost no memory until a run's images are written into them, and
// only the pages an image reaches are ever written (PrepareSlotImages). The run state
// makes its twelve records so; the record is zeroed as a made record always is.
std::unique_ptr<SlotRunRecord> NewSlotRunRecord();

// MajorProcedure, SubError, DllApi and both status bytes := 0; the Result step word := 2
// (failed until the full flow passes); the RDT read status := 0.
void ResetErrorCodes(SlotRunRecord& record);
// DllStatus0 and DllStatus1 := the status table's bytes 0 and 1; nothing without a
// status table.
void CaptureDllStatus(SlotRunRecord& record);

}  // namespace vorlane::production
