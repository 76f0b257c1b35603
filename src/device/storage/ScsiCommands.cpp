#include "device/storage/ScsiCommands.h"

#include <algorithm>

#include "device/storage/ByteOrder.h"

namespace vorlane::device {
namespace {

Cdb10 BufferCdb(std::uint8_t opcode, std::uint8_t mode, std::uint8_t bufferId, std::uint32_t length) {
  Cdb10 cdb{opcode, mode, bufferId};
  StoreBe(cdb, 6, length, 3);  // bytes 3-5: buffer offset 0
  return cdb;
}

Cdb10 TransferCdb(std::uint8_t opcode, std::uint8_t byte1, std::uint32_t lba, std::uint16_t sectors) {
  Cdb10 cdb{opcode, byte1};
  StoreBe(cdb, 2, lba, 4);
  StoreBe(cdb, 7, sectors, 2);
  return cdb;
}

}  // namespace

Cdb6 InquiryCdb() { return {0x12, 0x00, 0x00, 0x00, 0x38, 0x00}; }
Cdb6 InquiryLongCdb() { return {0x12, 0x00, 0x00, 0x55, 0x2E, 0x00}; }
Cdb10 ReadCapacityCdb() { return {0x25}; }

Cdb10 Read10Cdb(std::uint32_t lba, std::uint16_t sectors) { return TransferCdb(0x28, 0x04, lba, sectors); }

Cdb10 Write10Cdb(std::uint8_t lun, std::uint32_t lba, std::uint16_t sectors) {
  return TransferCdb(0x2A, static_cast<std::uint8_t>(lun << 5 | 0x04), lba, sectors);
}

Cdb10 ReadBufferCdb(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t length) {
  return BufferCdb(0x3C, mode, bufferId, length);
}

Cdb10 WriteBufferCdb(std::uint8_t mode, std::uint8_t bufferId, std::uint32_t length) {
  return BufferCdb(0x3B, mode, bufferId, length);
}

std::string ByteString(std::span<const std::uint8_t> bytes) {
  auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

std::string AtaString(std::span<const std::uint8_t> words) {
  std::string text(words.begin(), words.end());
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return text.substr(0, text.find('\0'));
}

InquiryFieldValues ParseInquiryFields(std::span<const std::uint8_t, kInquiryLength> answer) {
  InquiryFieldValues v;
  v.deviceType = answer[0] & 0x1F;
  v.removable = (answer[1] & 0x80) != 0;
  v.vendor = ByteString(answer.subspan(8, 8));
  v.product = ByteString(answer.subspan(16, 16));
  v.revision = ByteString(answer.subspan(32, 4));
  return v;
}

CapacityValues ParseReadCapacity(std::span<const std::uint8_t, kReadCapacityLength> answer) {
  const std::uint32_t lastLba = LoadBe32(answer, 0);
  return {lastLba == 0 ? 0 : std::uint64_t{lastLba} + 1, LoadBe32(answer, 4)};
}

}  // namespace vorlane::device
