// The pretest library's host-side tables, without a drive.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/ByteOrder.h"
#include "protocol/PretestCommands.h"
#include "libraries/pretest/PretestCompute.h"
#include "support/Bytes.h"

namespace vorlane::vendor {
namespace {

namespace pt = pretest;
using platform::LoadLe16;
using platform::LoadLe32;
using vorlane::test::Bytes;

// Feeds hand-made block-status, bit-map and geometry bytes to the pretest table builders and reads
// the results back at fixed offsets. StatusWith makes the block status that the bit map, the die
// counts and the different-address tables start from, and the bit map in turn drives the choice of
// system blocks. StationDieSum adds up the count area independently of the library. The tests
// share no state, and those that need an F-block count use 100, small enough to work out each
// expected block by hand.
constexpr std::uint32_t kF = 100;

// Each entry is F-block, channel, CE, plane, in that order. The flag is ORed in, so naming the
// same block twice does no harm, and an empty list gives a status with nothing bad.
Bytes StatusWith(std::initializer_list<std::array<std::uint32_t, 4>> bad, std::uint8_t flag = pt::kBadOriginal) {
  Bytes status(pt::kBlockStatusBytes, 0);
  for (const auto& b : bad) status[pt::BlockStatusIndex(b[0], b[1], b[2], b[3])] |= flag;
  return status;
}

// What the station makes of a count area: the 32 bytes of each die summed.
std::uint32_t StationDieSum(const Bytes& count, std::uint32_t channel, std::uint32_t ce) {
  std::uint32_t sum = 0;
  // A channel takes 128 bytes and a CE 32 of them, so channel 2, CE 3 starts at 2 * 128 + 3 * 32 =
  // 352.
  for (std::size_t i = 0; i < 32; ++i) sum += count[channel * 128 + ce * 32 + i];
  return sum;
}

TEST(PretestComputeTest, BitMapMarksEveryFBlockWithABadDieOrPlane) {
  const Bytes status = StatusWith({{3, 0, 0, 0}, {3, 2, 1, 3}, {64, 3, 3, 1}, {99, 1, 0, 2}});
  Bytes map(kBitMapBytes, 0xEE);
  // Four bad entries give three F-blocks, because both entries of F-block 3 fall on one bit. The
  // 0xEE filling shows whether the builder clears what it does not mark.
  EXPECT_EQ(GenerateBitMap(status, kF, map), 3u);
  for (std::uint32_t f = 0; f < kF; ++f) EXPECT_EQ(IsBadFBlock(map, f), f == 3 || f == 64 || f == 99) << f;
  EXPECT_EQ(LoadLe32(map, 0x200), 3u);
  EXPECT_EQ(BadFBlocksOf(map, kF), 3u);
  EXPECT_EQ(map[kF / 8 + 1], 0) << "bits past F stay clear";
}

TEST(PretestComputeTest, CountAreaSumsToEachDiesBadBlocksAsTheStationReadsIt) {
  // F-block 4000 lies far above kF: the count takes no F-block limit, so die 0 gets 10, 11 and
  // 4000, which makes 3.
  const Bytes status = StatusWith({{10, 0, 0, 0}, {11, 0, 0, 1}, {4000, 0, 0, 3}, {20, 2, 3, 2}, {21, 3, 1, 0}});
  Bytes count(kCountInfoBytes, 0xEE);
  CountBadBlocks(status, count);
  EXPECT_EQ(StationDieSum(count, 0, 0), 3u);
  EXPECT_EQ(StationDieSum(count, 2, 3), 1u);
  EXPECT_EQ(StationDieSum(count, 3, 1), 1u);
  EXPECT_EQ(StationDieSum(count, 1, 1), 0u);
  EXPECT_EQ(LoadLe16(count, 0x200 + 0 * 2), 3u);
  EXPECT_EQ(LoadLe16(count, 0x200 + 11 * 2), 1u);  // channel 2, CE 3
  // The total follows the sixteen 16-bit die counts: 0x200 + 16 * 2 = 0x220.
  EXPECT_EQ(LoadLe32(count, 0x220), 5u);
}

TEST(PretestComputeTest, SystemBlocksAreTheFirstGoodFBlocksAndTheBoundaryTheLastGood) {
  Bytes map(kBitMapBytes, 0);
  // With 0 and 2 bad, the first good F-blocks are 1 and 3; with 99 bad, the last good one is 98.
  GenerateBitMap(StatusWith({{0, 1, 1, 1}, {2, 0, 0, 0}, {99, 0, 0, 0}}), kF, map);
  Bytes table(kParameterTableBytes, 0);
  ASSERT_TRUE(ChooseSystemBlocks(map, kF, table));
  EXPECT_EQ(LoadLe16(table, param::kSystemBlock0), 1u);
  EXPECT_EQ(LoadLe16(table, param::kSystemBlock1), 3u);
  EXPECT_EQ(LoadLe16(table, param::kBoundaryBlock), 98u);

  Bytes allBad(kBitMapBytes, 0xFF);
  EXPECT_FALSE(ChooseSystemBlocks(allBad, kF, table));
}

TEST(PretestComputeTest, DifferentAddressTablesReplaceBadBlocksBySparesFromTheTopOfTheDie) {
  // Die 5 (channel 1, CE 1): F-block 10 bad, and the top F-block 99 bad too.
  const Bytes status = StatusWith({{10, 1, 1, 2}, {99, 1, 1, 0}, {40, 1, 1, 0}});
  Bytes full(0x20000, 0xEE), diff(0x10000, 0xEE);
  // Bad F-blocks take spares downwards from the top: 10 gets 98 because 99 is bad, then 40 gets
  // 97. The 3 includes F-block 99 itself.
  EXPECT_EQ(BuildDiffAddrTables(status, kF, 4, full, diff), 3u);
  EXPECT_EQ(LoadLe16(full, 10 * 32 + 5 * 2), 98u) << "99 is bad itself";
  EXPECT_EQ(LoadLe16(full, 40 * 32 + 5 * 2), 97u);
  EXPECT_EQ(LoadLe16(full, 11 * 32 + 5 * 2), 11u);
  EXPECT_EQ(LoadLe16(full, 10 * 32 + 4 * 2), 10u) << "another die keeps its block";
  EXPECT_EQ(diff[10 * 16 + 5], 1);
  EXPECT_EQ(diff[11 * 16 + 5], 0);
  EXPECT_EQ(diff[10 * 16 + 4], 0);
}

TEST(PretestComputeTest, ParameterTableCarriesTheGeometryAndTheUnitOfSystemBlockPositions) {
  Bytes answer(pt::kGeometryBytes, 0);
  answer[pt::kGeoChannels] = 4;
  answer[pt::kGeoCes] = 2;
  answer[pt::kGeoPlanes] = 4;
  platform::StoreLe16(answer, pt::kGeoFBlocks, 1352);
  platform::StoreLe16(answer, pt::kGeoMinGood, 1272);
  answer[pt::kGeoChannelMask] = 0x0F;
  answer[pt::kGeoCeMask] = 0x03;
  FlashGeometry geometry;
  ASSERT_TRUE(FlashGeometry::Decode(answer, geometry));

  Bytes setting(kDriveSettingBytes, 0);
  platform::StoreLe32(setting, 0, 400);
  Bytes table(kParameterTableBytes, 0xEE);
  BuildParameterTable(setting, geometry, table);
  EXPECT_TRUE(HasParameterSignature(table));
  EXPECT_EQ(ParameterFBlocks(table), 1352u);
  EXPECT_EQ(table[param::kUnitSectors], pt::kSummaryUnitSectors);
  EXPECT_EQ(table[param::kChannelMask], 0x0F);
  EXPECT_EQ(table[param::kCeMask], 0x03);
  EXPECT_EQ(LoadLe32(table, param::kFlashClock), 400u);
  EXPECT_EQ(LoadLe16(table, param::kMinGood), 1272u);

  EXPECT_EQ(ParameterFBlocks(Bytes(kParameterTableBytes, 0)), 0u) << "a table the library did not build";
  answer[pt::kGeoChannels] = 0;
  EXPECT_FALSE(FlashGeometry::Decode(answer, geometry));
}

TEST(PretestComputeTest, InformationBlockHoldsItsSectionsAndNoticesAnyChange) {
  const Bytes boot(700, 0xB0), isp(2048, 0x15);
  const std::vector<InfoSection> sections = {
      {kInfoBoot, 700, boot}, {kInfoParameterArea, 256, {}}, {kInfoIsp, 2048, isp}};
  const std::uint64_t sectors = InfoBlockSectors(sections);
  // One sector of header and directory, then each section rounded up: 700 bytes take 2 sectors,
  // 256 take 1 and 2048 take 4.
  EXPECT_EQ(sectors, 1u + 2 + 1 + 4);
  Bytes block(sectors * 512), dataType(sections.size() * kInfoDirectoryEntryBytes);
  ASSERT_TRUE(BuildInfoBlock(sections, block, dataType));
  EXPECT_TRUE(InfoBlockIntact(block));
  EXPECT_EQ(LoadLe32(block, 8), sectors);
  EXPECT_EQ(LoadLe16(block, 32 + 2 * 16), kInfoIsp);
  EXPECT_EQ(LoadLe32(block, 32 + 2 * 16 + 4), 4u) << "first sector of the ISP section";
  EXPECT_EQ(block[4 * 512], 0x15);
  EXPECT_EQ(LoadLe32(dataType, 2 * 8 + 4), 4u) << "the ISP section's sectors";

  // Sector 5 belongs to the ISP section, sectors 4 to 7, so one flipped bit in the data must be
  // noticed, not just a damaged header.
  block[5 * 512 + 3] ^= 1;
  EXPECT_FALSE(InfoBlockIntact(block));
  Bytes tooSmall((sectors - 1) * 512);
  EXPECT_FALSE(BuildInfoBlock(sections, tooSmall, dataType));
}

}  // namespace
}  // namespace vorlane::vendor
