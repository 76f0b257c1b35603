/*
 * Computes the pretest's tables from raw bytes and checks them, without talking to a drive or
 * keeping state between calls. Decoded geometry and the drive setting make the parameter table;
 * BuildParameterTable clears it first, so ApplyChCeMap and ChooseSystemBlocks, which fill in
 * fields of the same table, must run after it. Block status bytes feed the bad-block bitmap, the
 * counts and the address tables, and the bitmap in turn decides the system blocks. The information
 * block packs sections behind a header with a digest that InfoBlockIntact works out again. Many of
 * the functions do not check span sizes, so callers must size the buffers.
 */
#include "libraries/pretest/PretestCompute.h"

#include <algorithm>

#include "platform/ByteOrder.h"
#include "platform/Layout.h"
#include "protocol/PretestCommands.h"

namespace vorlane::vendor {
namespace {

using platform::HasText;
using platform::LoadLe16;
using platform::LoadLe32;
using platform::StoreLe16;
using platform::StoreLe32;
using platform::StoreText;

constexpr std::string_view kParameterSignature = "QRVPARAM";
constexpr std::string_view kInfoSignature = "QRVINFOB";
constexpr std::size_t kSectorBytes = 512;
constexpr std::size_t kInfoSignatureAt = 0, kInfoTotalSectors = 8, kInfoDigest = 12, kInfoSections = 16,
                      kInfoDirectory = 32;
constexpr std::size_t kInfoDirectoryStride = 16;
// The header sector: its fields, then as many 16-byte section entries as the sector holds.
constexpr platform::Field kInfoHeaderFields[] = {
    {kInfoSignatureAt, 8}, {kInfoTotalSectors, 4}, {kInfoDigest, 4}, {kInfoSections, 4},
    {kInfoDirectory, kInfoDirectoryStride}};
// The signature must be exactly 8 characters to fill its field up to the sector total; the build
// stops if that or the layout is broken.
static_assert(platform::FieldsFitAndDoNotOverlap(kInfoHeaderFields, kSectorBytes) && kInfoSignature.size() == 8);
// The header sector has room for (512 - 32) / 16 = 30 entries, the same limit BuildInfoBlock
// applies at run time.
static_assert((kSectorBytes - kInfoDirectory) / kInfoDirectoryStride >= kInfoSectionCount);
// A section entry: u16 type, u16 0, u32 first sector, u32 bytes, u32 0.
constexpr std::size_t kEntryTypeAt = 0, kEntrySectorAt = 4, kEntryBytesAt = 8;
constexpr platform::Field kInfoEntryFields[] = {{kEntryTypeAt, 2}, {kEntrySectorAt, 4}, {kEntryBytesAt, 4}};
static_assert(platform::FieldsFitAndDoNotOverlap(kInfoEntryFields, kInfoDirectoryStride));

// BitMap: one bit per F-block, then the count of bad F-blocks.
constexpr std::size_t kBitMapCountAt = 0x200;
// With the count at 0x200 there are 512 bytes for the bits, so raising kMaxFBlocks above 4,096
// would stop the build here.
constexpr platform::Field kBitMapFields[] = {{0, kMaxFBlocks / 8}, {kBitMapCountAt, 4}};
static_assert(platform::FieldsFitAndDoNotOverlap(kBitMapFields, kBitMapBytes));

// CountInfo: per channel 128 bytes, per CE 32, per plane 8 (one per eighth of the
// F-blocks); then each die's count and the total.
constexpr std::size_t kCountChannelStride = 128, kCountCeStride = 32, kCountPlaneStride = 8;
// Four channels of 128 bytes end at 0x200. The 0x20 bytes from there to the total hold sixteen
// 16-bit die counts.
constexpr std::size_t kCountPerDieAt = 0x200, kCountTotalAt = 0x220;
constexpr platform::Field kCountInfoFields[] = {
    {0, 4 * kCountChannelStride}, {kCountPerDieAt, kDies * 2}, {kCountTotalAt, 4}};
static_assert(platform::FieldsFitAndDoNotOverlap(kCountInfoFields, kCountInfoBytes));
static_assert(kCountCeStride * 4 == kCountChannelStride && kCountPlaneStride * 4 == kCountCeStride);
// Cannot be mistaken for an F-block number, since the bitmap layout keeps those below 4,096.
constexpr std::uint16_t kNoSpare = 0xFFFF;

// A die number is channel * 4 + CE, so die 6 is channel 1, CE 2. One bad plane makes the F-block
// bad on the whole die; planes beyond the given count are not looked at.
bool FBlockBadOnDie(std::span<const std::uint8_t> status, std::uint32_t f, std::uint32_t die, std::uint32_t planes) {
  for (std::uint32_t p = 0; p < planes; ++p)
    if (status[pretest::BlockStatusIndex(f, die / 4, die % 4, p)] != 0) return true;
  return false;
}

}  // namespace

// Fields are gathered in a local copy, so out keeps its old value when the answer is too short or
// out of range.
bool FlashGeometry::Decode(std::span<const std::uint8_t> a, FlashGeometry& out) {
  if (a.size() < pretest::kGeometryBytes) return false;
  FlashGeometry g;
  g.channels = a[pretest::kGeoChannels];
  g.ces = a[pretest::kGeoCes];
  g.planes = a[pretest::kGeoPlanes];
  g.fblocks = LoadLe16(a, pretest::kGeoFBlocks);
  g.pagesPerBlock = LoadLe16(a, pretest::kGeoPagesPerBlock);
  g.pageSize = LoadLe16(a, pretest::kGeoPageSize);
  g.minGood = LoadLe16(a, pretest::kGeoMinGood);
  g.systemBlocks = LoadLe16(a, pretest::kGeoSystemBlocks);
  g.makerCode = a[pretest::kGeoMakerCode];
  std::copy_n(a.begin() + pretest::kGeoFlashId, g.flashId.size(), g.flashId.begin());
  g.channelMask = a[pretest::kGeoChannelMask];
  g.ceMask = a[pretest::kGeoCeMask];
  // Other code indexes by channel, CE and plane in strides of four and sizes its tables by
  // kMaxFBlocks, so larger values would reach outside them. The page numbers, minimum and masks
  // are taken over unchecked.
  if (g.channels == 0 || g.channels > 4 || g.ces == 0 || g.ces > 4 || g.planes == 0 || g.planes > 4 ||
      g.fblocks == 0 || g.fblocks > kMaxFBlocks)
    return false;
  out = g;
  return true;
}

// ---------------------------------------------------------------- parameter table

void BuildParameterTable(std::span<const std::uint8_t> driveSetting, const FlashGeometry& g,
                         std::span<std::uint8_t> t) {
  // Clearing comes first, so the system block and boundary fields read 0 until ChooseSystemBlocks
  // sets them.
  std::fill_n(t.begin(), kParameterTableBytes, 0);
  StoreText(t, param::kSignature, kParameterSignature);
  t[param::kChannels] = g.channels;
  t[param::kCes] = g.ces;
  t[param::kPlanes] = g.planes;
  StoreLe16(t, param::kPagesPerBlock, g.pagesPerBlock);
  StoreLe16(t, param::kPageSize, g.pageSize);
  t[param::kChannelMask] = g.channelMask;
  t[param::kCeMask] = g.ceMask;
  StoreLe16(t, param::kMinGood, g.minGood);
  // The clock comes from the first four bytes of the drive setting, not from the geometry.
  StoreLe32(t, param::kFlashClock, LoadLe32(driveSetting, 0));
  std::copy(g.flashId.begin(), g.flashId.end(), t.begin() + param::kFlashId);
  t[param::kMakerCode] = g.makerCode;
  StoreLe16(t, param::kFBlocks, g.fblocks);
  t[param::kUnitSectors] = static_cast<std::uint8_t>(pretest::kSummaryUnitSectors);
  std::copy_n(driveSetting.begin(), param::kDriveSettingCopySize, t.begin() + param::kDriveSettingCopy);
}

bool HasParameterSignature(std::span<const std::uint8_t> t) {
  return t.size() >= kParameterTableBytes && HasText(t, param::kSignature, kParameterSignature);
}

// 0 means there is no usable count: the signature is missing, the table is too short, or the
// stored number is above kMaxFBlocks.
std::uint32_t ParameterFBlocks(std::span<const std::uint8_t> t) {
  if (!HasParameterSignature(t)) return 0;
  const std::uint32_t f = LoadLe16(t, param::kFBlocks);
  return f <= kMaxFBlocks ? f : 0;
}

// Replaces the masks taken from the geometry with those of the dies that answered. Channels and
// CEs are collected separately: dies 1 and 6 give channel mask 0x03 and CE mask 0x06, which does
// not tell which pairs answered.
void ApplyChCeMap(std::span<const std::uint8_t> connectivity, std::span<std::uint8_t> t) {
  std::uint8_t channels = 0, ces = 0;
  for (std::uint32_t die = 0; die < kDies; ++die) {
    if (connectivity[pretest::kConnectivityDieMap + die] != pretest::kDieAnswers) continue;
    channels |= static_cast<std::uint8_t>(1u << (die / 4));
    ces |= static_cast<std::uint8_t>(1u << (die % 4));
  }
  t[param::kChannelMask] = channels;
  t[param::kCeMask] = ces;
}

// Only the explicit failure mark counts; a die with any other value, including one that merely did
// not answer, is not a failed die here.
bool HasFailedDie(std::span<const std::uint8_t> connectivity) {
  const auto map = connectivity.subspan(pretest::kConnectivityDieMap, kDies);
  return std::find(map.begin(), map.end(), pretest::kDieFailed) != map.end();
}

// ---------------------------------------------------------------- bad blocks

void MergeBlockStatus(std::span<const std::uint8_t> from, std::span<std::uint8_t> into) {
  const std::size_t n = std::min(from.size(), into.size());
  // OR keeps a block bad once either source marks it, and combines the bits: 0x01 and 0x04 give
  // 0x05. Entries past the shorter span stay as they are.
  for (std::size_t i = 0; i < n; ++i) into[i] |= from[i];
}

std::uint32_t GenerateBitMap(std::span<const std::uint8_t> status, std::uint32_t fblocks,
                             std::span<std::uint8_t> bitMap) {
  std::fill_n(bitMap.begin(), kBitMapBytes, 0);
  std::uint32_t bad = 0;
  for (std::uint32_t f = 0; f < fblocks; ++f) {
    // One non-zero byte for any die or plane marks the whole F-block, so status must hold a full
    // stride for each of the fblocks.
    const auto block = status.subspan(std::size_t{f} * pretest::kBlockStatusStride, pretest::kBlockStatusStride);
    if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) continue;
    // F-block 10 sets bit 2 of byte 1; IsBadFBlock reads it back the same way.
    bitMap[f / 8] |= static_cast<std::uint8_t>(1u << (f % 8));
    ++bad;
  }
  StoreLe32(bitMap, kBitMapCountAt, bad);
  return bad;
}

bool IsBadFBlock(std::span<const std::uint8_t> bitMap, std::uint32_t f) { return (bitMap[f / 8] >> (f % 8)) & 1; }

// Counts the bits instead of reading the stored number, so it can also answer for just the first
// fblocks of the map.
std::uint32_t BadFBlocksOf(std::span<const std::uint8_t> bitMap, std::uint32_t fblocks) {
  std::uint32_t bad = 0;
  for (std::uint32_t f = 0; f < fblocks; ++f) bad += IsBadFBlock(bitMap, f) ? 1 : 0;
  return bad;
}

void CountBadBlocks(std::span<const std::uint8_t> status, std::span<std::uint8_t> countInfo) {
  std::fill_n(countInfo.begin(), kCountInfoBytes, 0);
  // The F-block count comes from the span's size. Callers should pass only the part in use,
  // because unused entries at the end would shift the eighths.
  const auto fblocks = static_cast<std::uint32_t>(status.size() / pretest::kBlockStatusStride);
  if (fblocks == 0) return;
  std::array<std::uint32_t, kDies> perDie{};
  for (std::uint32_t f = 0; f < fblocks; ++f) {
    // With 1,000 F-blocks, 124 gives 992 / 1000 = 0, 125 gives 1 and 999 gives 7, so the result
    // stays within the 8 cells of a plane.
    const std::uint32_t eighth = f * 8 / fblocks;
    for (std::uint32_t die = 0; die < kDies; ++die) {
      for (std::uint32_t p = 0; p < 4; ++p) {
        // Each bad plane counts on its own here, so one F-block can add up to four to a die's
        // count.
        if (status[pretest::BlockStatusIndex(f, die / 4, die % 4, p)] == 0) continue;
        std::uint8_t& cell =
            countInfo[(die / 4) * kCountChannelStride + (die % 4) * kCountCeStride + p * kCountPlaneStride + eighth];
        // A cell is one byte and stops at 255 instead of wrapping to 0. The die counts go on, so
        // the total can exceed the sum of the cells.
        if (cell < 255) ++cell;
        ++perDie[die];
      }
    }
  }
  std::uint32_t total = 0;
  for (std::uint32_t die = 0; die < kDies; ++die) {
    StoreLe16(countInfo, kCountPerDieAt + die * 2,
              static_cast<std::uint16_t>(std::min<std::uint32_t>(perDie[die], 0xFFFF)));
    // Adds the uncapped number, so the total stays right even where a die's stored count was cut
    // to 0xFFFF.
    total += perDie[die];
  }
  StoreLe32(countInfo, kCountTotalAt, total);
}

// ---------------------------------------------------------------- system blocks, different addresses

bool ChooseSystemBlocks(std::span<const std::uint8_t> bitMap, std::uint32_t fblocks, std::span<std::uint8_t> t) {
  std::vector<std::uint32_t> good;
  for (std::uint32_t f = 0; f < fblocks && good.size() < 2; ++f)
    if (!IsBadFBlock(bitMap, f)) good.push_back(f);
  std::uint32_t boundary = fblocks;
  // The test decrements f before the body runs, so the unsigned loop visits fblocks - 1 down to 0
  // and ends without wrapping.
  for (std::uint32_t f = fblocks; f-- > 0;) {
    if (!IsBadFBlock(bitMap, f)) {
      boundary = f;
      break;
    }
  }
  // Three different good F-blocks are needed, with the boundary above both system blocks. With 8
  // F-blocks of which 0 and 7 are bad, the system blocks are 1 and 2 and the boundary is 6. On
  // false the table is unchanged.
  if (good.size() < 2 || boundary == fblocks || boundary <= good[1]) return false;
  StoreLe16(t, param::kSystemBlock0, static_cast<std::uint16_t>(good[0]));
  StoreLe16(t, param::kSystemBlock1, static_cast<std::uint16_t>(good[1]));
  StoreLe16(t, param::kBoundaryBlock, static_cast<std::uint16_t>(boundary));
  return true;
}

std::uint32_t BuildDiffAddrTables(std::span<const std::uint8_t> status, std::uint32_t fblocks, std::uint32_t planes,
                                  std::span<std::uint8_t> full, std::span<std::uint8_t> diff) {
  // Both tables are cleared at full kMaxFBlocks size, whatever fblocks is, so the buffers must
  // always be that large: 32 bytes per F-block for the numbers, 16 for the marks.
  std::fill_n(full.begin(), std::size_t{kMaxFBlocks} * 32, 0);
  std::fill_n(diff.begin(), std::size_t{kMaxFBlocks} * 16, 0);
  std::uint32_t replaced = 0;
  for (std::uint32_t die = 0; die < kDies; ++die) {
    // Spares are taken from the top of the die, below any block already used as one.
    std::uint32_t nextSpare = fblocks;
    for (std::uint32_t f = 0; f < fblocks; ++f) {
      std::uint16_t use = static_cast<std::uint16_t>(f);
      if (FBlockBadOnDie(status, f, die, planes)) {
        use = kNoSpare;
        // A spare must lie above the block it stands in for. With 8 F-blocks and 2 and 7 bad on a
        // die, the search for 2 skips 7 and takes 6; for 7 nothing is left above it, so it keeps
        // kNoSpare.
        while (nextSpare > f + 1) {
          --nextSpare;
          if (!FBlockBadOnDie(status, nextSpare, die, planes)) {
            use = static_cast<std::uint16_t>(nextSpare);
            break;
          }
        }
        // Every bad F-block of the die is marked and counted, including one that found no spare.
        diff[std::size_t{f} * 16 + die] = 1;
        ++replaced;
      }
      StoreLe16(full, std::size_t{f} * 32 + die * 2, use);
    }
  }
  return replaced;
}

// ---------------------------------------------------------------- information block

std::uint32_t Fnv1a(std::span<const std::uint8_t> bytes, std::uint32_t seed) {
  std::uint32_t h = seed;
  // The product wraps at 32 bits, as FNV-1a requires, and the XOR must come before the
  // multiplication. Passing one call's result as the next call's seed gives the hash of both
  // pieces in a row.
  for (std::uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

std::uint32_t SectorsFor(std::uint64_t bytes) {
  // Rounds up: 0 bytes need 0 sectors, 512 need 1 and 513 need 2. The cap stops a huge size from
  // being cut to a small number by the cast.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>((bytes + kSectorBytes - 1) / kSectorBytes, 0xFFFFFFFFu));
}

std::uint64_t InfoBlockSectors(std::span<const InfoSection> sections) {
  // Starts at 1 for the header sector. Sections of 100 and 1,024 bytes make 1 + 1 + 2 = 4 sectors.
  std::uint64_t sectors = 1;
  for (const InfoSection& s : sections) sectors += SectorsFor(s.bytes);
  return sectors;
}

bool BuildInfoBlock(std::span<const InfoSection> sections, std::span<std::uint8_t> block,
                    std::span<std::uint8_t> dataType) {
  const std::uint64_t sectors = InfoBlockSectors(sections);
  if (sections.size() > (kSectorBytes - kInfoDirectory) / kInfoDirectoryStride || sectors * kSectorBytes > block.size() ||
      dataType.size() < sections.size() * kInfoDirectoryEntryBytes)
    return false;
  std::fill(block.begin(), block.end(), 0);
  StoreText(block, kInfoSignatureAt, kInfoSignature);
  // The total describes the whole buffer, not just the sectors used. InfoBlockIntact compares it
  // with the size it is given, so the block must be a whole number of sectors and be checked at
  // the same length.
  const auto total = static_cast<std::uint32_t>(block.size() / kSectorBytes);
  StoreLe32(block, kInfoTotalSectors, total);
  StoreLe32(block, kInfoSections, static_cast<std::uint32_t>(sections.size()));
  std::uint32_t sector = 1;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const InfoSection& s = sections[i];
    // By now the block has been cleared and may be partly filled, so after a false result its
    // content must not be used.
    if (s.data.size() > s.bytes) return false;
    // Data shorter than the section's declared size is fine; the rest stays zero from the fill
    // above.
    std::copy(s.data.begin(), s.data.end(), block.begin() + std::size_t{sector} * kSectorBytes);
    const std::size_t entry = kInfoDirectory + i * kInfoDirectoryStride;
    StoreLe16(block, entry + kEntryTypeAt, s.type);
    StoreLe32(block, entry + kEntrySectorAt, sector);
    StoreLe32(block, entry + kEntryBytesAt, s.bytes);
    StoreLe16(dataType, i * kInfoDirectoryEntryBytes + kInfoDirectoryTypeAt, s.type);
    StoreLe32(dataType, i * kInfoDirectoryEntryBytes + kInfoDirectorySectorsAt, SectorsFor(s.bytes));
    // Each section starts on a sector boundary: with sizes of 100 and 1,024 bytes the first begins
    // at sector 1 and the second at sector 2.
    sector += SectorsFor(s.bytes);
  }
  // The digest must come last, once all sections are in place. It covers everything behind the
  // header sector, including the zero padding; the header is left out because it holds the digest
  // itself.
  StoreLe32(block, kInfoDigest, Fnv1a(block.subspan(kSectorBytes)));
  return true;
}

bool InfoBlockIntact(std::span<const std::uint8_t> block) {
  // The size test has to come first, since the header fields are read from the first sector.
  if (block.size() < kSectorBytes || !HasText(block, kInfoSignatureAt, kInfoSignature)) return false;
  if (std::uint64_t{LoadLe32(block, kInfoTotalSectors)} * kSectorBytes != block.size()) return false;
  return LoadLe32(block, kInfoDigest) == Fnv1a(block.subspan(kSectorBytes));
}

}  // namespace vorlane::vendor
