/*
 * Writes the few sectors that make a simulated disk look partitioned and formatted, and reads them
 * back. WriteFormattedLayout clears the gap before the partition, builds the MBR, has one of three
 * builders make the boot sector and stores both. ReadDiskLayout goes the same way in reverse, from
 * the boot mark through the first partition entry to the boot sector it points at. Both sides use
 * the same offsets and identifying texts, so a change to one must be made in the other.
 */
#include "sim/drive/DiskLayout.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/ByteOrder.h"

namespace vorlane::sim {
namespace {

using Sector = std::array<std::uint8_t, SectorStore::kSectorSize>;

constexpr std::size_t kMbrSignatureAt = 440;
constexpr std::size_t kFirstEntryAt = 446;
constexpr std::size_t kBootMarkAt = 510;
constexpr std::uint64_t kMaxMbrSectors = 0xFFFFFFFFull;

// The view's length is found by looking for a terminating NUL, which works because neither byte is
// zero.
constexpr std::string_view kBootMark = "\x55\xAA";

// The common start of a BPB: jump, OEM name, bytes per sector, sectors per cluster.
void PutJump(Sector& s, std::uint8_t jumpOffset, std::string_view oem) {
  // A short jump and a NOP. The offset counts from byte 2, so 0x58 leads to byte 90, just behind
  // the FAT32 parameter fields.
  s[0] = 0xEB;
  s[1] = jumpOffset;
  s[2] = 0x90;
  platform::StoreText(s, 3, oem);
}

Sector Fat32BootSector(std::uint64_t sectors) {
  Sector s{};
  PutJump(s, 0x58, "MSDOS5.0");
  // Clusters grow with the partition: 4 KiB up to 8 GiB, 8 KiB up to 16 GiB, 16 KiB up to 32 GiB,
  // then 32 KiB.
  const std::uint8_t perCluster = sectors <= 16777216 ? 8 : sectors <= 33554432 ? 16 : sectors <= 67108864 ? 32 : 64;
  constexpr std::uint16_t kReserved = 32;
  // The caller's minimum of 2048 partition sectors keeps this subtraction from wrapping.
  const std::uint64_t clusters = (sectors - kReserved) / perCluster;
  // Four bytes per cluster plus two reserved entries, rounded up to whole sectors: 2048 sectors
  // give 252 clusters, 1016 bytes and so 2 sectors. The space of the FATs themselves is not
  // deducted, so the result errs on the large side.
  const auto fatSectors = static_cast<std::uint32_t>(((clusters + 2) * 4 + 511) / 512);
  platform::StoreLe16(s, 11, 512);
  s[13] = perCluster;
  platform::StoreLe16(s, 14, kReserved);
  s[16] = 2;     // FATs
  s[21] = 0xF8;  // fixed disk
  platform::StoreLe16(s, 24, 63);
  platform::StoreLe16(s, 26, 255);
  platform::StoreLe32(s, 28, static_cast<std::uint32_t>(kFormatPartitionStart));
  platform::StoreLe32(s, 32, static_cast<std::uint32_t>(sectors));
  platform::StoreLe32(s, 36, fatSectors);
  platform::StoreLe32(s, 44, 2);  // root directory cluster
  platform::StoreLe16(s, 48, 1);  // FSInfo sector
  platform::StoreLe16(s, 50, 6);  // backup boot sector
  s[64] = 0x80;
  // This signature announces that the volume id, label and type text after it are present.
  s[66] = 0x29;
  platform::StoreLe32(s, 67, 0x56524C4E);
  platform::StoreText(s, 71, "NO NAME    ");
  platform::StoreText(s, 82, "FAT32   ");
  platform::StoreText(s, kBootMarkAt, kBootMark);
  return s;
}

Sector NtfsBootSector(std::uint64_t sectors) {
  Sector s{};
  PutJump(s, 0x52, "NTFS    ");
  platform::StoreLe16(s, 11, 512);
  s[13] = 8;
  s[21] = 0xF8;
  platform::StoreLe16(s, 24, 63);
  platform::StoreLe16(s, 26, 255);
  platform::StoreLe32(s, 28, static_cast<std::uint32_t>(kFormatPartitionStart));
  platform::StoreLe64(s, 40, sectors - 1);  // the last sector holds the backup boot sector
  platform::StoreLe64(s, 48, 4);            // $MFT at cluster 4
  // In clusters, not sectors: a partition of 2048 sectors has 256 clusters and gets 128.
  platform::StoreLe64(s, 56, (sectors / 8) / 2);  // $MFTMirr in the middle
  // Read as a signed byte this is -10, meaning 2^10 bytes, because a record is smaller than a
  // cluster. The positive 1 for index records counts whole clusters.
  s[64] = 0xF6;  // 1024-byte file records
  s[68] = 0x01;  // 4096-byte index records
  platform::StoreText(s, kBootMarkAt, kBootMark);
  return s;
}

Sector ExfatBootSector(std::uint64_t sectors) {
  Sector s{};
  // Bytes 11 to 63 stay zero after this; exFAT requires that, so that the volume is not mistaken
  // for FAT.
  PutJump(s, 0x76, "EXFAT   ");
  platform::StoreLe64(s, 64, kFormatPartitionStart);
  platform::StoreLe64(s, 72, sectors);
  s[108] = 9;                                                            // 512-byte sectors
  // The shift counts sectors, so 3 means 8 sectors. The steps are at 256 MiB and 32 GiB.
  s[109] = sectors <= 524288 ? 3 : sectors <= 67108864 ? 6 : 8;          // 4 KB, 32 KB, 128 KB
  s[110] = 1;                                                            // one FAT
  platform::StoreText(s, kBootMarkAt, kBootMark);
  return s;
}

}  // namespace

bool WriteFormattedLayout(SectorStore& sectors, std::uint32_t fileSystem, std::uint32_t diskSignature) {
  if (fileSystem > 2 || sectors.SectorCount() < kFormatMinimumSectors) return false;
  // The size check above guarantees at least 2048 sectors here, and the cap lets the casts to 32
  // bits below keep the full value.
  const std::uint64_t partitionSectors = std::min(sectors.SectorCount() - kFormatPartitionStart, kMaxMbrSectors);

  // The old partition table, boot code and whatever sat in the gap go first.
  const std::vector<std::uint8_t> zeros(kFormatPartitionStart * SectorStore::kSectorSize, 0);
  // This covers LBA 0 too, so it has to come before the MBR is written.
  sectors.Write(0, zeros);

  Sector mbr{};
  platform::StoreLe32(mbr, kMbrSignatureAt, diskSignature);
  std::uint8_t* entry = mbr.data() + kFirstEntryAt;
  entry[0] = 0x00;  // not active
  entry[1] = 0xFE;  // CHS beyond what it can express: LBA only
  entry[2] = 0xFF;
  entry[3] = 0xFF;
  // NTFS and exFAT share one type, so only the boot sector can tell them apart.
  entry[4] = fileSystem == 0 ? kPartitionTypeFat32Lba : kPartitionTypeNtfsExfat;
  entry[5] = 0xFE;
  entry[6] = 0xFF;
  entry[7] = 0xFF;
  platform::StoreLe32(mbr, kFirstEntryAt + 8, static_cast<std::uint32_t>(kFormatPartitionStart));
  platform::StoreLe32(mbr, kFirstEntryAt + 12, static_cast<std::uint32_t>(partitionSectors));
  platform::StoreText(mbr, kBootMarkAt, kBootMark);

  const Sector boot = fileSystem == 0   ? Fat32BootSector(partitionSectors)
                      : fileSystem == 1 ? NtfsBootSector(partitionSectors)
                                        : ExfatBootSector(partitionSectors);
  return sectors.Write(0, mbr) && sectors.Write(kFormatPartitionStart, boot);
}

// Returns as soon as a step finds nothing, with the fields filled so far. A caller can thus tell a
// disk without an MBR from one whose partition holds no known file system.
DiskLayoutView ReadDiskLayout(const SectorStore& sectors) {
  DiskLayoutView view;
  Sector mbr{};
  if (!sectors.Read(0, mbr)) return view;
  view.mbr = platform::HasText(mbr, kBootMarkAt, kBootMark);
  if (!view.mbr) return view;
  view.partitionType = mbr[kFirstEntryAt + 4];
  view.firstLba = platform::LoadLe32(mbr, kFirstEntryAt + 8);
  view.sectorCount = platform::LoadLe32(mbr, kFirstEntryAt + 12);
  // A zero type or length marks an unused entry, whose first LBA must not be followed.
  if (view.partitionType == 0 || view.sectorCount == 0) return view;

  Sector boot{};
  if (!sectors.Read(view.firstLba, boot) || !platform::HasText(boot, kBootMarkAt, kBootMark)) return view;
  // FAT32 is known by its type text at 82, the other two by the name at 3.
  if (platform::HasText(boot, 82, "FAT32   "))
    view.fileSystem = "fat32";
  else if (platform::HasText(boot, 3, "NTFS    "))
    view.fileSystem = "ntfs";
  else if (platform::HasText(boot, 3, "EXFAT   "))
    view.fileSystem = "exfat";
  return view;
}

}  // namespace vorlane::sim
