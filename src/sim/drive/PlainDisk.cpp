/*
 * Models disks that are not the drive under test, answering ATA commands directly and offering
 * their sectors as a block medium to SCSI code. The constructor fixes the identity strings and
 * decides from the device type whether there is a medium. Medium() then hands out read and write
 * callbacks onto the same sector store whose size AtaIdentify() reports, so both routes agree on
 * the capacity. Ata() changes no state and builds each answer from the task file it was given.
 */
#include "sim/drive/PlainDisk.h"

#include <algorithm>

#include "platform/Text.h"
#include "platform/ByteOrder.h"

namespace vorlane::sim {
namespace {

using platform::StoreLe16;

constexpr std::uint8_t kIdentifyDevice = 0xEC, kFlushCache = 0xE7;
constexpr std::uint8_t kStatusReady = 0x50, kStatusError = 0x51, kErrorAbort = 0x04;

// An ATA string: blank-padded, the two characters of each word swapped.
void PutAtaString(std::span<std::uint8_t> b, std::size_t word, std::string_view text, std::size_t words) {
  for (std::size_t i = 0; i < words * 2; ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    // i ^ 1 swaps neighbours: character 0 goes to byte 1 and character 1 to byte 0, so "AB" is
    // stored as "BA". Text longer than the field is cut, because the loop ends at words * 2.
    b[word * 2 + (i ^ 1)] = static_cast<std::uint8_t>(c);
  }
}

void PutWord(std::span<std::uint8_t> b, std::size_t word, std::uint16_t v) { StoreLe16(b, word * 2, v); }

}  // namespace

PlainDisk::PlainDisk(const DeviceDescription& d)
    : serial_(d.serial),
      model_(d.model),
      firmware_(d.firmware),
      hasMedium_(d.type != DeviceType::UsbBoard),
      sectors_(d.type == DeviceType::UsbBoard ? 0 : d.capacitySectors) {
  switch (d.type) {
    case DeviceType::Sata:
      identity_ = {0, false, "ATA", model_.substr(0, 16), firmware_.substr(0, 4), ""};
      break;
    case DeviceType::UsbDisk:
      identity_ = {0, d.removable, d.vendor, d.product, d.revision, ""};
      break;
    default:
      identity_ = {0, true, d.vendor, d.product, d.revision, ""};
      break;
  }
}

// The callbacks capture this, so the returned medium must not be used after the disk is destroyed
// or moved. A disk without a medium returns the default BlockMedium with no callbacks set.
BlockMedium PlainDisk::Medium() {
  BlockMedium m;
  if (!hasMedium_) return m;
  m.sectorCount = sectors_.SectorCount();
  m.read = [this](std::uint64_t lba, std::span<std::uint8_t> out) { return sectors_.Read(lba, out); };
  m.write = [this](std::uint64_t lba, std::span<const std::uint8_t> in) { return sectors_.Write(lba, in); };
  return m;
}

std::vector<std::uint8_t> PlainDisk::AtaIdentify() const {
  std::vector<std::uint8_t> id(512, 0);
  const std::uint64_t sectors = sectors_.SectorCount();
  PutWord(id, 0, 0x0040);                 // fixed device, not removable
  PutWord(id, 1, 16383);                  // legacy geometry: cylinders, heads, sectors per track
  PutWord(id, 3, 16);
  PutWord(id, 6, 63);
  PutAtaString(id, 10, serial_, 10);
  PutAtaString(id, 23, firmware_, 4);
  PutAtaString(id, 27, model_, 20);
  PutWord(id, 47, 0x8010);                // up to 16 sectors per DRQ block
  PutWord(id, 49, 0x0F00);                // DMA, LBA, IORDY
  PutWord(id, 53, 0x0006);                // words 64-70 and 88 valid
  // The 28-bit count saturates instead of wrapping: 1,000,215,216 sectors give 0FFFFFFFh, stored
  // as FFFFh in word 60 and 0FFFh in word 61. The true count stands in words 100-103.
  const std::uint32_t lba28 = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0x0FFFFFFF));
  PutWord(id, 60, static_cast<std::uint16_t>(lba28));
  PutWord(id, 61, static_cast<std::uint16_t>(lba28 >> 16));
  PutWord(id, 80, 0x01F0);                // ATA8-ACS and later
  PutWord(id, 82, 0x746B);
  PutWord(id, 83, 0x7400);                // 48-bit addressing supported
  PutWord(id, 84, 0x4000);
  PutWord(id, 85, 0x7469);
  PutWord(id, 86, 0xB400);                // 48-bit addressing enabled
  PutWord(id, 87, 0x4000);
  for (std::size_t i = 0; i < 4; ++i) PutWord(id, 100 + i, static_cast<std::uint16_t>(sectors >> (16 * i)));
  PutWord(id, 106, 0x4000);               // one 512-byte logical sector per physical sector
  PutWord(id, 217, 0x0001);               // non-rotating medium
  // Must come after every word is set. The sum starts with the signature because the loop stops
  // short of byte 510; byte 511 is its negative, so all 512 bytes add up to 0 modulo 256. A sum of
  // F0h gives 10h.
  std::uint8_t sum = 0xA5;
  for (std::size_t i = 0; i < 510; ++i) sum = static_cast<std::uint8_t>(sum + id[i]);
  id[510] = 0xA5;                          // integrity word: signature and checksum
  id[511] = static_cast<std::uint8_t>(-sum);
  return id;
}

PlainDisk::AtaAnswer PlainDisk::Ata(const platform::AtaTaskFile& taskFile) {
  AtaAnswer a;
  a.registers = taskFile;
  a.registers.features = 0;
  a.registers.command = kStatusReady;
  switch (taskFile.command) {
    case kIdentifyDevice:
      a.dataIn = AtaIdentify();
      a.note = "IDENTIFY DEVICE";
      return a;
    case kFlushCache:
      a.note = "FLUSH CACHE";
      return a;
    default:
      a.registers.command = kStatusError;
      a.registers.features = kErrorAbort;
      a.note = platform::Format("ATA command %02Xh aborted", taskFile.command);
      return a;
  }
}

}  // namespace vorlane::sim
