// The worker's buffers: sizes from the station options, the order they are taken in, a
// buffer that cannot be had, and giving them back once.

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "production/run/RunMemory.h"

namespace vorlane::production {
namespace {

// An option value as the station gives it and the buffer size expected for it.
struct SizeCase {
  std::int32_t option;
  std::size_t bytes;
};

TEST(RunMemoryTest, StatusTableSizeFromStatusBinSize) {
  // A positive option counts in units of 1 << 20 bytes, so 2 gives 2097152. Zero and -1 give the
  // default of 0xFA000, which is a little less than the size for option 1.
  const SizeCase cases[] = {{-1, 0xFA000}, {0, 0xFA000}, {1, 1u << 20}, {2, 2u << 20}, {16, 16u << 20}};
  for (const SizeCase& c : cases) EXPECT_EQ(StatusTableSize(c.option), c.bytes) << c.option;
}

TEST(RunMemoryTest, RDTResultBufferSizeFromRDTResultSize) {
  // The option counts in units of 1024 bytes but cannot go below the default: 0x28000 is 160 *
  // 1024, so 159 still gives the default and 200 gives 204800.
  const SizeCase cases[] = {{-1, 0x28000}, {0, 0x28000}, {100, 0x28000}, {159, 0x28000},
                            {160, 160 * 1024}, {200, 200 * 1024}};
  for (const SizeCase& c : cases) EXPECT_EQ(RDTResultBufferSize(c.option), c.bytes) << c.option;
}

// Gives each test a new record and a list of requested sizes, which the allocator writes and the
// tests read.
class RunMemoryRecordTest : public ::testing::Test {
 protected:
  // Takes buffers as asked and notes the sizes; refuses the one at position refuse.
  BufferAllocator Allocator(int refuse = -1) {
    // The returned function keeps a pointer to the fixture and must not outlive it. A position is
    // the number of requests made before, so the default of -1 matches none and every buffer is
    // granted.
    return [this, refuse](std::size_t size) -> MemoryBlock {
      const int position = static_cast<int>(sizes.size());
      // Noted before the refusal, so a refused request is counted too.
      sizes.push_back(size);
      if (position == refuse) return nullptr;
      return AllocateZeroed(size);
    };
  }
  // Counts the buffers the record holds at this moment, which shows a partial take as well as a
  // full one.
  int Held() {
    int held = 0;
    for (WorkBuffer* buffer : record->Buffers.InOrder()) held += buffer->held() ? 1 : 0;
    return held;
  }

  std::unique_ptr<SlotRunRecord> record = std::make_unique<SlotRunRecord>();
  std::vector<std::size_t> sizes;
};

TEST_F(RunMemoryRecordTest, FifteenZeroedBuffersInTheirOrder) {
  record->StatusBinSize = 2;
  record->RDTResultSize = 200;
  ASSERT_TRUE(InitMemory(*record, Allocator()));
  // The order is part of the check. The first size follows from StatusBinSize 2 and the ninth from
  // RDTResultSize 200; the others do not depend on these options.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2u << 20, 0x40000, 0x40000, 0x40000, 1024, 0x40000, 0x20000, 0x10000,
                                             200 * 1024, 40960, 1024, 0x400000, 0x48000, 16384, 16384}));
  EXPECT_EQ(Held(), 15);
  EXPECT_EQ(record->Buffers.StatusTable.size(), 2u << 20);
  EXPECT_EQ(record->Buffers.RDTResult.size(), 200u * 1024);
  EXPECT_EQ(record->Buffers.SystemBlockDump.size(), 0x400000u);
  for (std::size_t i = 0; i < record->Buffers.SeedTableBadCounts.size(); ++i)
    ASSERT_EQ(record->Buffers.SeedTableBadCounts.data()[i], 0);
}

TEST_F(RunMemoryRecordTest, DefaultSizesWithoutTheOptions) {
  record->StatusBinSize = -1;
  record->RDTResultSize = 100;
  ASSERT_TRUE(InitMemory(*record, Allocator()));
  EXPECT_EQ(record->Buffers.StatusTable.size(), 0xFA000u);
  EXPECT_EQ(record->Buffers.RDTResult.size(), 0x28000u);
}

TEST_F(RunMemoryRecordTest, ABufferThatCannotBeHadStopsTheRestAndAllAreGivenBackOnce) {
  // Refuses each position in turn. With refuse at 3 there are four requests, three buffers are
  // held, the first FreeMemory returns 3 and the second 0. InitMemory itself does not give back
  // what it took before the refusal, so the caller must call FreeMemory after a failure too.
  for (int refuse = 0; refuse < RunBuffers::kCount; ++refuse) {
    SCOPED_TRACE(refuse);
    // The allocator works out its position from the length of this list, so without clearing it
    // the next round would refuse at the wrong place or not at all.
    sizes.clear();
    EXPECT_FALSE(InitMemory(*record, Allocator(refuse)));
    EXPECT_EQ(static_cast<int>(sizes.size()), refuse + 1);
    EXPECT_EQ(Held(), refuse);
    EXPECT_EQ(FreeMemory(*record), refuse);
    EXPECT_EQ(FreeMemory(*record), 0);
    EXPECT_EQ(Held(), 0);
  }
}

// The run's own allocator, taken again after a run that wrote every byte: each buffer has
// its size and reads zero in full, whether it came from the heap or a mapping of its own.
TEST_F(RunMemoryRecordTest, BuffersTakenAgainAfterAWrittenRunHaveTheirSizesAndAreZero) {
  // The status table changes between its default size and 2 MiB and back, so a block kept from an
  // earlier round with another size would be noticed.
  const std::int32_t statusBinSizes[] = {-1, 2, 0};
  for (const std::int32_t statusBinSize : statusBinSizes) {
    SCOPED_TRACE(statusBinSize);
    record->StatusBinSize = statusBinSize;
    record->RDTResultSize = 200;
    ASSERT_TRUE(InitMemory(*record));
    const auto expected = RunBufferSizes(*record);
    const auto buffers = record->Buffers.InOrder();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(buffers[i]->size(), expected[i]);
      const std::span<std::uint8_t> bytes = buffers[i]->span();
      // Counting zeros over the whole span covers the last byte as well as the first.
      ASSERT_EQ(std::count(bytes.begin(), bytes.end(), std::uint8_t{0}), static_cast<std::ptrdiff_t>(bytes.size()));
      // Leaves a nonzero pattern everywhere, so memory handed out again without clearing would
      // fail the count in the next round.
      std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xA5});
    }
    EXPECT_EQ(FreeMemory(*record), RunBuffers::kCount);
  }
}

TEST_F(RunMemoryRecordTest, FreeMemoryTwiceAfterAFullTake) {
  ASSERT_TRUE(InitMemory(*record));
  EXPECT_EQ(FreeMemory(*record), 15);
  EXPECT_EQ(FreeMemory(*record), 0);
  // After the release the accessor returns null, which callers can test before reading the table.
  EXPECT_EQ(record->StatusTable(), nullptr);
}

TEST_F(RunMemoryRecordTest, CaptureDllStatusNeedsTheStatusTable) {
  record->DllStatus0 = 7;
  record->DllStatus1 = 8;
  CaptureDllStatus(*record);  // no table: nothing changes, nothing is read
  EXPECT_EQ(record->DllStatus0, 7);
  EXPECT_EQ(record->DllStatus1, 8);
  ASSERT_TRUE(InitMemory(*record));
  // The first two bytes of the status table are the two status codes: byte 0 goes to DllStatus0
  // and byte 1 to DllStatus1.
  record->StatusTable()[0] = 0x04;
  record->StatusTable()[1] = 0x0B;
  CaptureDllStatus(*record);
  EXPECT_EQ(record->DllStatus0, 0x04);
  EXPECT_EQ(record->DllStatus1, 0x0B);
}

TEST_F(RunMemoryRecordTest, ResetErrorCodesStartsAModeAsFailed) {
  record->MajorProcedure = 0x30;
  record->SubError = 6;
  record->DllApi = 5;
  record->DllStatus0 = 1;
  record->DllStatus1 = 2;
  record->Report.Result = kStepPassed;
  record->Report.Pretest = kStepPassed;
  record->RDTRead.Status = 0x20;
  ResetErrorCodes(*record);
  EXPECT_EQ(record->MajorProcedure, 0);
  EXPECT_EQ(record->SubError, 0);
  EXPECT_EQ(record->DllApi, 0);
  EXPECT_EQ(record->DllStatus0, 0);
  EXPECT_EQ(record->DllStatus1, 0);
  // The result starts as failed, so a mode that stops early without setting it does not count as
  // passed. The pretest result is left alone because it belongs to an earlier step.
  EXPECT_EQ(record->Report.Result, kStepFailed);
  EXPECT_EQ(record->Report.Pretest, kStepPassed);
  EXPECT_EQ(record->RDTRead.Status, 0);
}

}  // namespace
}  // namespace vorlane::production
