#include "platform/UntouchedPages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace vorlane::platform {
namespace {

struct CopyCase {
  std::size_t size;
  std::vector<std::size_t> changed;  // bytes of the source that differ from the target
};

class CopyWhereDifferentTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyWhereDifferentTest, TheTargetEndsEqualToTheSource) {
  const CopyCase& c = GetParam();
  std::vector<std::uint8_t> target(c.size);
  for (std::size_t i = 0; i < c.size; ++i) target[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::uint8_t> source = target;
  for (std::size_t at : c.changed) source[at] ^= 0x5A;
  CopyWhereDifferent(source, target);
  EXPECT_EQ(target, source);
  ClearWhereSet(target);
  EXPECT_EQ(target, std::vector<std::uint8_t>(c.size, 0));
}

INSTANTIATE_TEST_SUITE_P(Pieces, CopyWhereDifferentTest,
                         ::testing::Values(CopyCase{0, {}}, CopyCase{1, {0}}, CopyCase{4095, {4094}},
                                           CopyCase{4096, {0, 4095}}, CopyCase{4097, {4096}},
                                           CopyCase{3 * 4096 + 7, {5, 2 * 4096 + 1, 3 * 4096 + 6}},
                                           CopyCase{3 * 4096, {}}));

TEST(UntouchedPagesTest, OnlyTheShorterLengthIsCopied) {
  const std::vector<std::uint8_t> source(10, 7);
  std::vector<std::uint8_t> target(4, 0);
  CopyWhereDifferent(source, target);
  EXPECT_EQ(target, std::vector<std::uint8_t>(4, 7));
  std::vector<std::uint8_t> longer(12, 1);
  CopyWhereDifferent(std::span<const std::uint8_t>(source).first(3), longer);
  EXPECT_EQ(longer, (std::vector<std::uint8_t>{7, 7, 7, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

// Pages that must not be written are made read-only: a write to them would end the test.
TEST(UntouchedPagesTest, PiecesThatAlreadyHoldTheBytesAreNeverWritten) {
  constexpr std::size_t kSize = 4 * 4096;
  void* mapping = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  const std::span<std::uint8_t> zeros(static_cast<std::uint8_t*>(mapping), kSize);
  const std::vector<std::uint8_t> source(kSize, 0);
  CopyWhereDifferent(source, zeros);
  ClearWhereSet(zeros);
  // A source with one changed byte writes its piece only.
  ASSERT_EQ(::mprotect(static_cast<std::uint8_t*>(mapping) + 4096, 4096, PROT_READ | PROT_WRITE), 0);
  std::vector<std::uint8_t> one(kSize, 0);
  one[4096 + 9] = 3;
  CopyWhereDifferent(one, zeros);
  EXPECT_EQ(zeros[4096 + 9], 3);
  ::munmap(mapping, kSize);
}

}  // namespace
}  // namespace vorlane::platform
