/*
 * Builds SCSI command blocks as byte arrays and decodes the answers to INQUIRY and READ CAPACITY,
 * with no I/O and no shared state. The READ/WRITE(10) and READ/WRITE BUFFER commands come from two
 * private builders that place the big-endian fields, while the public functions supply opcode and
 * fixed bits. Field tables checked at compile time tie the offsets to the command and answer
 * lengths.
 */
#include "device/storage/ScsiCommands.h"

#include <algorithm>

#include "device/storage/ByteOrder.h"
#include "platform/Layout.h"

namespace vorlane::device {
namespace {

// The fields of a standard INQUIRY answer the station reads.
constexpr platform::Field kInquiryDeviceType{0, 1};
constexpr platform::Field kInquiryRemovable{1, 1};
constexpr platform::Field kInquiryVendor{8, 8};
constexpr platform::Field kInquiryProduct{16, 16};
constexpr platform::Field kInquiryRevision{32, 4};
constexpr platform::Field kInquiryFields[] = {kInquiryDeviceType, kInquiryRemovable, kInquiryVendor, kInquiryProduct,
                                              kInquiryRevision};
static_assert(platform::FieldsFitAndDoNotOverlap(kInquiryFields, kInquiryLength));

// READ CAPACITY(10): the last LBA and the block length, big-endian.
constexpr platform::Field kCapacityLastLba{0, 4};
constexpr platform::Field kCapacityBlockLength{4, 4};
constexpr platform::Field kCapacityFields[] = {kCapacityLastLba, kCapacityBlockLength};
static_assert(platform::FieldsFill(kCapacityFields, kReadCapacityLength));
constexpr std::uint32_t kLastLbaBeyond32Bits = 0xFFFFFFFF;

// READ CAPACITY(16): the CDB's service action and allocation length, and the answer's
// 64-bit last LBA and block length, big-endian (the protection and provisioning fields
// after them are not read).
constexpr std::uint8_t kServiceActionIn16 = 0x9E, kReadCapacity16Action = 0x10;
constexpr std::size_t kCdb16AllocationAt = 10;
constexpr platform::Field kCdb16Fields[] = {{0, 1}, {1, 1}, {2, 8}, {kCdb16AllocationAt, 4}, {14, 1}, {15, 1}};
static_assert(platform::FieldsFill(kCdb16Fields, std::tuple_size_v<Cdb16>));
constexpr platform::Field kCapacity16LastLba{0, 8};
constexpr platform::Field kCapacity16BlockLength{8, 4};
constexpr platform::Field kCapacity16Fields[] = {kCapacity16LastLba, kCapacity16BlockLength};
static_assert(platform::FieldsFitAndDoNotOverlap(kCapacity16Fields, kReadCapacity16Length));

// The 10-byte CDBs: READ(10) / WRITE(10) with LBA and sector count, READ / WRITE BUFFER
// with mode, buffer id, buffer offset and byte length.
constexpr std::size_t kCdbLbaAt = 2, kCdbSectorsAt = 7;
constexpr std::size_t kCdbBufferOffsetAt = 3, kCdbBufferLengthAt = 6;
constexpr platform::Field kTransferCdbFields[] = {{0, 1}, {1, 1}, {kCdbLbaAt, 4}, {kCdbSectorsAt, 2}};
constexpr platform::Field kBufferCdbFields[] = {
    {0, 1}, {1, 1}, {2, 1}, {kCdbBufferOffsetAt, 3}, {kCdbBufferLengthAt, 3}};
static_assert(platform::FieldsFitAndDoNotOverlap(kTransferCdbFields, std::tuple_size_v<Cdb10>));
static_assert(platform::FieldsFitAndDoNotOverlap(kBufferCdbFields, std::tuple_size_v<Cdb10>));

// The length has three bytes, 6 to 8, so callers keep it at or below FFFFFFh; 512 becomes 00 02
// 00.
Cdb10 BufferCdb(std::uint8_t opcode, std::uint8_t mode, std::uint8_t bufferId, std::uint32_t length) {
  Cdb10 cdb{opcode, mode, bufferId};
  StoreBe(cdb, kCdbBufferLengthAt, length, 3);  // the buffer offset stays 0
  return cdb;
}

// LBA 12345678h with 8 sectors puts 12 34 56 78 in bytes 2 to 5 and 00 08 in bytes 7 and 8; bytes
// 6 and 9 stay zero.
Cdb10 TransferCdb(std::uint8_t opcode, std::uint8_t byte1, std::uint32_t lba, std::uint16_t sectors) {
  Cdb10 cdb{opcode, byte1};
  StoreBe(cdb, kCdbLbaAt, lba, 4);
  StoreBe(cdb, kCdbSectorsAt, sectors, 2);
  return cdb;
}

}  // namespace

// The allocation length 38h is kInquiryLength (56) written out, so the two must change together.
Cdb6 InquiryCdb() { return {0x12, 0x00, 0x00, 0x00, 0x38, 0x00}; }
// The low length byte 2Eh is 46, the number of bytes InquiryLong passes on.
Cdb6 InquiryLongCdb() { return {0x12, 0x00, 0x00, 0x55, 0x2E, 0x00}; }
// The nine bytes after the opcode are zeroed by aggregate initialisation.
Cdb10 ReadCapacityCdb() { return {0x25}; }

Cdb16 ReadCapacity16Cdb() {
  Cdb16 cdb{kServiceActionIn16, kReadCapacity16Action};
  StoreBe(cdb, kCdb16AllocationAt, kReadCapacity16Length, 4);
  return cdb;
}

Cdb10 Read10Cdb(std::uint32_t lba, std::uint16_t sectors) { return TransferCdb(0x28, 0x04, lba, sectors); }

Cdb10 Write10Cdb(std::uint8_t lun, std::uint32_t lba, std::uint16_t sectors) {
  // The LUN takes the top three bits of byte 1: LUN 2 gives 40h | 04h = 44h. A LUN above 7 loses
  // its upper bits in the cast.
  return TransferCdb(0x2A, static_cast<std::uint8_t>(lun << 5 | 0x04), lba, sectors);
}

Cdb10 ReadBufferCdb(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t length) {
  return BufferCdb(0x3C, mode, bufferId, length);
}

Cdb10 WriteBufferCdb(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t length) {
  return BufferCdb(0x3B, mode, bufferId, length);
}

std::string ByteString(std::span<const std::uint8_t> bytes) {
  // With no zero in the range the whole of it is taken, and padding blanks stay in the text.
  auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

std::string AtaString(std::span<const std::uint8_t> words) {
  std::string text(words.begin(), words.end());
  // The swap has to come before the cut: a last word stored as 00 41 holds "A" and then the
  // terminator, and cutting first would lose the letter. An odd last byte has no partner and stays
  // in place.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return text.substr(0, text.find('\0'));
}

InquiryFieldValues ParseInquiryFields(std::span<const std::uint8_t, kInquiryLength> answer) {
  InquiryFieldValues v;
  // The top three bits are the peripheral qualifier and are masked off, so 25h reads as type 5.
  v.deviceType = answer[kInquiryDeviceType.offset] & 0x1F;
  v.removable = (answer[kInquiryRemovable.offset] & 0x80) != 0;
  v.vendor = ByteString(answer.subspan(kInquiryVendor.offset, kInquiryVendor.width));
  v.product = ByteString(answer.subspan(kInquiryProduct.offset, kInquiryProduct.width));
  v.revision = ByteString(answer.subspan(kInquiryRevision.offset, kInquiryRevision.width));
  return v;
}

CapacityValues ParseReadCapacity(std::span<const std::uint8_t, kReadCapacityLength> answer) {
  const std::uint32_t lastLba = LoadBe32(answer, kCapacityLastLba.offset);
  // Widened before the addition: FFFFFFFFh gives 4294967296 instead of wrapping to 0, and
  // ReadCapacity relies on that value as its lower bound.
  return {lastLba == 0 ? 0 : std::uint64_t{lastLba} + 1, LoadBe32(answer, kCapacityBlockLength.offset)};
}

bool CapacityNeedsReadCapacity16(std::span<const std::uint8_t, kReadCapacityLength> answer) {
  return LoadBe32(answer, kCapacityLastLba.offset) == kLastLbaBeyond32Bits;
}

CapacityValues ParseReadCapacity16(std::span<const std::uint8_t, kReadCapacity16Length> answer) {
  const std::uint64_t lastLba = LoadBe(answer, kCapacity16LastLba.offset, kCapacity16LastLba.width);
  // A last LBA of all ones wraps to 0 here, which ReadCapacity ignores because it accepts only a
  // larger size.
  return {lastLba == 0 ? 0 : lastLba + 1, LoadBe32(answer, kCapacity16BlockLength.offset)};
}

}  // namespace vorlane::device
