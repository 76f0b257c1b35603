#pragma once

// What a format leaves on a simulated disk: an MBR with one primary partition and the
// first sector of the file system in it, enough for a test (or a tool reading the sectors)
// to see which partition and which file system the disk got. No file-system structures
// beyond the boot sector are written: nobody mounts a simulated disk.
//
// Layout written by WriteFormattedLayout (sector = 512 bytes):
//   LBA 0 .. 2047       cleared, then LBA 0 = the MBR: disk signature at 440 (u32), partition
//                       entry 1 at 446 (status 00h, CHS fields FEh FFh FFh as for LBA-only
//                       entries, type, first LBA u32, sector count u32), entries 2-4 zero,
//                       55h AAh at 510
//   partition           starts at LBA 2048 (1 MiB), runs to the end of the disk, at most
//                       2^32 - 1 sectors (what an MBR entry holds)
//   partition type      0Ch FAT32 (LBA), 07h NTFS and exFAT
//   LBA 2048            the file system's boot sector, 55h AAh at 510:
//                       FAT32 "MSDOS5.0" at 3, a BPB (bytes per sector, sectors per cluster,
//                       32 reserved sectors, 2 FATs, media F8h, hidden sectors = 2048, total
//                       sectors, FAT size, root cluster 2), boot signature 29h at 66,
//                       "NO NAME    " at 71, "FAT32   " at 82
//                       NTFS  "NTFS    " at 3, bytes per sector, 8 sectors per cluster,
//                       media F8h, hidden sectors, total sectors (u64) at 40, $MFT cluster
//                       at 48
//                       exFAT "EXFAT   " at 3, bytes 11-63 zero, partition offset (u64) at 64,
//                       volume length (u64) at 72, sector shift 9 at 108, cluster shift
//                       at 109, 1 FAT at 110

#include <cstdint>
#include <optional>
#include <string>

#include "sim/drive/SectorStore.h"

namespace vorlane::sim {

inline constexpr std::uint64_t kFormatPartitionStart = 2048;
inline constexpr std::uint8_t kPartitionTypeFat32Lba = 0x0C;
inline constexpr std::uint8_t kPartitionTypeNtfsExfat = 0x07;

// The smallest disk a format accepts: the partition gap and 1 MiB of partition.
inline constexpr std::uint64_t kFormatMinimumSectors = kFormatPartitionStart + 2048;

// Clears the disk's first MiB and writes the layout above for the file-system code (0 FAT32,
// 1 NTFS, 2 exFAT). False, with nothing written, for another code or a disk smaller than
// kFormatMinimumSectors. diskSignature goes into the MBR.
bool WriteFormattedLayout(SectorStore& sectors, std::uint32_t fileSystem, std::uint32_t diskSignature);

// What a disk's first sectors say, for tests: the first MBR partition entry and the file
// system its boot sector names ("fat32", "ntfs", "exfat", or "" when none is recognised).
struct DiskLayoutView {
  bool mbr = false;  // 55h AAh at the end of LBA 0
  std::uint8_t partitionType = 0;
  std::uint32_t firstLba = 0;
  std::uint32_t sectorCount = 0;
  std::string fileSystem;
};
DiskLayoutView ReadDiskLayout(const SectorStore& sectors);

}  // namespace vorlane::sim
