#pragma once
// The host-side work of the pretest library: the parameter table, bad-block status
// merges, the bad-block bit map and counts, the system and boundary blocks, the
// different-address tables and the information block. Pure functions over the caller's
// buffers (lengths checked by the entries before they call), so every layout can be
// checked without a drive.
//
// ParameterTable (1024 bytes, little-endian; what the pretest library hands the drive):
//     0   8  "QRVPARAM"
//     8   1  channels          9  1  CEs per channel    10  1  planes
//    12   2  pages per block  14  2  page size in bytes
//    16   1  enabled-channel mask                      17  1  enabled-CE mask
//    18   2  minimum good F-blocks
//    20   4  flash clock in MHz (drive setting table word 0)
//    24   8  flash ID          32  1  flash maker code
//    50   2  F-block count (F)
//    52   2  first system F-block   54  2  second system F-block   56  2  boundary F-block
//    60   4  good F-blocks (after the disk capacity is set)
//    67   1  sectors per unit of the system-block positions (8)
//    68   4  clock seconds last sent to the drive
//    72   8  capacity in 512-byte sectors (after the disk capacity is set)
//   256 256  the first 256 bytes of the drive setting table
//
// BitMap (1024 bytes): bit f (byte f / 8, bit f % 8) set when F-block f is bad on any
// die or plane; bytes 0x200-0x203 the number of bad F-blocks.
//
// CountInfo (2048 bytes): at channel x 128 + CE x 32 + plane x 8 + g one byte counting
// the die's bad blocks of plane p in the g-th eighth of the F-blocks (saturating at 255),
// so the 32 bytes of a die sum to its bad blocks; at 0x200 + die x 2 each die's count
// (u16) and at 0x220 the total (u32).
//
// InfoBlock (whole sectors): sector 0 is its header, the sections follow in order.
//     0   8  "QRVINFOB"           8  4  sectors in all
//    12   4  FNV-1a digest of every sector after the header
//    16   4  number of sections
//    32  16  per section: u16 type, u16 0, u32 first sector, u32 bytes, u32 0
// The data-type buffer holds the directory again: 8 bytes per section, u16 type, u16 0,
// u32 sectors.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Layout.h"

namespace vorlane::vendor {

inline constexpr std::size_t kParameterTableBytes = 1024;
inline constexpr std::size_t kBitMapBytes = 1024;
inline constexpr std::size_t kCountInfoBytes = 2048;
inline constexpr std::size_t kDriveSettingBytes = 2048;
inline constexpr std::uint32_t kMaxFBlocks = 4096;
inline constexpr std::uint32_t kDies = 16;

namespace param {
inline constexpr std::size_t kSignature = 0, kChannels = 8, kCes = 9, kPlanes = 10, kPagesPerBlock = 12,
                             kPageSize = 14, kChannelMask = 16, kCeMask = 17, kMinGood = 18, kFlashClock = 20,
                             kFlashId = 24, kMakerCode = 32, kFBlocks = 50, kSystemBlock0 = 52, kSystemBlock1 = 54,
                             kBoundaryBlock = 56, kGoodBlocks = 60, kUnitSectors = 67, kClockSeconds = 68,
                             kCapacitySectors = 72, kDriveSettingCopy = 256;
inline constexpr std::size_t kSignatureSize = 8, kDriveSettingCopySize = 256;
inline constexpr platform::Field kFields[] = {
    {kSignature, kSignatureSize}, {kChannels, 1},     {kCes, 1},           {kPlanes, 1},        {kPagesPerBlock, 2},
    {kPageSize, 2},               {kChannelMask, 1},  {kCeMask, 1},        {kMinGood, 2},       {kFlashClock, 4},
    {kFlashId, 8},                {kMakerCode, 1},    {kFBlocks, 2},       {kSystemBlock0, 2},  {kSystemBlock1, 2},
    {kBoundaryBlock, 2},          {kGoodBlocks, 4},   {kUnitSectors, 1},   {kClockSeconds, 4},  {kCapacitySectors, 8},
    {kDriveSettingCopy, kDriveSettingCopySize},
};
static_assert(platform::FieldsFitAndDoNotOverlap(kFields, kParameterTableBytes));
static_assert(kDriveSettingCopySize <= kDriveSettingBytes);
}  // namespace param

struct FlashGeometry {
  std::uint8_t channels = 0;
  std::uint8_t ces = 0;
  std::uint8_t planes = 0;
  std::uint16_t fblocks = 0;
  std::uint16_t pagesPerBlock = 0;
  std::uint16_t pageSize = 0;
  std::uint16_t minGood = 0;
  std::uint16_t systemBlocks = 0;
  std::uint8_t makerCode = 0;
  std::array<std::uint8_t, 8> flashId{};
  std::uint8_t channelMask = 0;  // dies the channel/CE map enables
  std::uint8_t ceMask = 0;

  // From the drive's 512-byte Geometry answer; nothing when it is not plausible.
  static bool Decode(std::span<const std::uint8_t> answer, FlashGeometry& out);
};

// ---- parameter table
void BuildParameterTable(std::span<const std::uint8_t> driveSetting, const FlashGeometry& geometry,
                         std::span<std::uint8_t> table);
bool HasParameterSignature(std::span<const std::uint8_t> table);
// F of a table; 0 when the table is not ours or F is out of range.
std::uint32_t ParameterFBlocks(std::span<const std::uint8_t> table);
// Enabled channel and CE masks from a connectivity answer's die map: a channel (CE) is
// enabled when one of its dies answers. Written into the table.
void ApplyChCeMap(std::span<const std::uint8_t> connectivity, std::span<std::uint8_t> table);
// Whether the die map of a connectivity answer holds a failed die.
bool HasFailedDie(std::span<const std::uint8_t> connectivity);

// ---- bad blocks
// Bytes of block status that F F-blocks cover.
constexpr std::size_t BlockStatusBytes(std::uint32_t fblocks) { return std::size_t{fblocks} * 64; }
// into[i] |= from[i] over the first `bytes` bytes.
void MergeBlockStatus(std::span<const std::uint8_t> from, std::span<std::uint8_t> into);
// The bit map of F F-blocks from a block status; returns the number of bad F-blocks.
std::uint32_t GenerateBitMap(std::span<const std::uint8_t> status, std::uint32_t fblocks, std::span<std::uint8_t> bitMap);
std::uint32_t BadFBlocksOf(std::span<const std::uint8_t> bitMap, std::uint32_t fblocks);
bool IsBadFBlock(std::span<const std::uint8_t> bitMap, std::uint32_t fblock);
// CountInfo of a whole block-status buffer (every F-block it holds).
void CountBadBlocks(std::span<const std::uint8_t> status, std::span<std::uint8_t> countInfo);

// ---- system and boundary blocks, different-address tables
// The first two good F-blocks become the system blocks, the last good one the boundary;
// false when fewer than three F-blocks are good.
bool ChooseSystemBlocks(std::span<const std::uint8_t> bitMap, std::uint32_t fblocks, std::span<std::uint8_t> table);
// Full table (0x20000 bytes): at f x 32 + die x 2 the block die `die` uses for F-block f
// (itself when all its planes are good, else a spare: the highest good block of that die
// not used yet, 0xFFFF when none is left). Short table (0x10000 bytes): at f x 16 + die
// 1 when that block was replaced. Returns the number of replaced blocks.
std::uint32_t BuildDiffAddrTables(std::span<const std::uint8_t> status, std::uint32_t fblocks,
                                  std::uint32_t planes, std::span<std::uint8_t> full, std::span<std::uint8_t> diff);

// ---- information block
enum InfoSectionType : std::uint16_t {
  kInfoBoot = 1, kInfoParameterTable, kInfoParameterArea, kInfoSeedTable, kInfoOriginalBad, kInfoEraseBad,
  kInfoProgramBad, kInfoTotalStatus, kInfoBitMap, kInfoDiffAddr, kInfoWork, kInfoRdtResult, kInfoIsp,
};
inline constexpr std::size_t kInfoSectionCount = 13;
inline constexpr std::size_t kInfoDirectoryEntryBytes = 8;
// A directory entry of the data-type buffer: u16 type, u16 0, u32 sectors.
inline constexpr std::size_t kInfoDirectoryTypeAt = 0, kInfoDirectorySectorsAt = 4;
inline constexpr platform::Field kInfoDirectoryEntryFields[] = {{kInfoDirectoryTypeAt, 2},
                                                                {kInfoDirectorySectorsAt, 4}};
static_assert(platform::FieldsFill(kInfoDirectoryEntryFields, kInfoDirectoryEntryBytes));
inline constexpr std::uint32_t kInfoMinSeedBytes = 0x4000;

struct InfoSection {
  InfoSectionType type;
  std::uint32_t bytes = 0;                  // reserved room (whole sectors are used)
  std::span<const std::uint8_t> data = {};  // what goes in (at most `bytes`); empty when sizing
};
std::uint32_t SectorsFor(std::uint64_t bytes);
// Sectors of an information block holding the sections, its header included.
std::uint64_t InfoBlockSectors(std::span<const InfoSection> sections);
// Lays the sections into `block` (sectors x 512 bytes, zeroed first) with header and
// digest, and the directory into `dataType`; false when they do not fit.
bool BuildInfoBlock(std::span<const InfoSection> sections, std::span<std::uint8_t> block,
                    std::span<std::uint8_t> dataType);
// The header's signature, size and digest agree with the block.
bool InfoBlockIntact(std::span<const std::uint8_t> block);
std::uint32_t Fnv1a(std::span<const std::uint8_t> bytes, std::uint32_t seed = 2166136261u);

}  // namespace vorlane::vendor
