#pragma once

// The SCSI commands a StorageDevice sends, built and read back as pure functions so that
// every byte on the wire can be checked without a device. Lengths in CDBs are big-endian.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vorlane::device {

using Cdb6 = std::array<std::uint8_t, 6>;
using Cdb10 = std::array<std::uint8_t, 10>;
using Cdb16 = std::array<std::uint8_t, 16>;

inline constexpr std::uint32_t kSectorSize = 512;
inline constexpr std::uint32_t kInquiryLength = 56;
inline constexpr std::uint32_t kInquiryLongLength = 46;
inline constexpr std::uint32_t kReadCapacityLength = 8;
inline constexpr std::uint32_t kReadCapacity16Length = 32;
// Largest sector count of READ(10)/WRITE(10) and largest 512-byte unit count whose byte
// length fits the 24-bit length of READ/WRITE BUFFER.
inline constexpr std::uint32_t kMaxTransferSectors = 0xFFFF;
inline constexpr std::uint32_t kMaxBufferUnits = 0xFFFFFF / kSectorSize;

// INQUIRY of 56 bytes.
Cdb6 InquiryCdb();
// The long INQUIRY form: allocation length 0x552E in the CDB, 56 bytes transferred.
Cdb6 InquiryLongCdb();
Cdb10 ReadCapacityCdb();
// READ CAPACITY(16): SERVICE ACTION IN(16), service action 10h, allocation length 32.
Cdb16 ReadCapacity16Cdb();
Cdb10 Read10Cdb(std::uint32_t lba, std::uint16_t sectors);
Cdb10 Write10Cdb(std::uint8_t lun, std::uint32_t lba, std::uint16_t sectors);
// READ BUFFER / WRITE BUFFER with a byte length (24 bits).
Cdb10 ReadBufferCdb(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t length);
Cdb10 WriteBufferCdb(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t length);

// The fields of a standard INQUIRY answer (56 bytes). Texts stop at their first zero.
struct InquiryFieldValues {
  int deviceType = -1;  // byte 0 & 0x1F; -1 when the INQUIRY failed
  bool removable = false;
  std::string vendor;    // bytes 8-15
  std::string product;   // bytes 16-31
  std::string revision;  // bytes 32-35
};
InquiryFieldValues ParseInquiryFields(std::span<const std::uint8_t, kInquiryLength> answer);

// READ CAPACITY(10): sectors = last LBA + 1 formed in 64 bits, block length as reported.
// A last LBA of 0 gives 0: an answer of zeros is a drive with no capacity to report, not
// a drive of one sector.
struct CapacityValues {
  std::uint64_t sectors = 0;
  std::uint32_t blockLength = 0;
};
CapacityValues ParseReadCapacity(std::span<const std::uint8_t, kReadCapacityLength> answer);
// READ CAPACITY(10) answers a last LBA of FFFFFFFFh for a medium whose last LBA does not
// fit in 32 bits: its size is only known from READ CAPACITY(16).
bool CapacityNeedsReadCapacity16(std::span<const std::uint8_t, kReadCapacityLength> answer);
// READ CAPACITY(16): the 64-bit last LBA (bytes 0-7) + 1 and the block length (bytes
// 8-11), big-endian; a last LBA of 0 gives 0 as above.
CapacityValues ParseReadCapacity16(std::span<const std::uint8_t, kReadCapacity16Length> answer);

// An ATA IDENTIFY string: the bytes of each 16-bit word swapped back into reading order,
// cut at the first zero.
std::string AtaString(std::span<const std::uint8_t> words);
// Bytes as they stand, cut at the first zero.
std::string ByteString(std::span<const std::uint8_t> bytes);

}  // namespace vorlane::device
