#pragma once

// The NVMe pass-through buffer carried on every route (the NVME_PASS_THROUGH_IOCTL layout
// of the open NVMe miniport interface): a 28-byte I/O-control header, the 64-byte
// submission entry, the 16-byte completion, the transfer fields and the data. The routes
// read the command from it and write completion and data back into it. 153 bytes plus the
// data, zeroed at construction.
//
//   offset size field
//        0    4 HeaderLength      28
//        4    8 Signature         "NvmeMini" or "QrvCtrl "
//       12    4 Timeout           seconds
//       16    4 ControlCode       0xE0002000 for an NVMe command, else the driver's code
//       20    4 ReturnCode        filled by the driver
//       24    4 Length            data length + 125
//       28   24 vendor-specific   zero
//       52   64 NVMe command      opcode 52, NSID 56, CDW10..CDW15 at 92..112
//      116   16 completion        DW0 at 116, status field at 130..131
//      132    4 Direction         0 none, 1 to device, 2 from device, 3 both
//      136    4 QueueId           0 admin, 1 I/O
//      140    4 DataBufferLen
//      144    4 meta data length  0
//      148    4 ReturnBufferLen
//      152    n data

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Layout.h"

namespace vorlane::device {

// The data direction an NVMe opcode implies (its two low bits); both bits count as a write.
enum class NvmeDataDirection { None, ToDevice, FromDevice };
constexpr NvmeDataDirection DirectionOfOpcode(std::uint8_t opcode) {
  if (opcode & 0x01) return NvmeDataDirection::ToDevice;
  if (opcode & 0x02) return NvmeDataDirection::FromDevice;
  return NvmeDataDirection::None;
}

class NvmePassThroughBlock {
 public:
  static constexpr std::size_t kHeaderLength = 0;
  static constexpr std::size_t kSignature = 4;
  static constexpr std::size_t kTimeout = 12;
  static constexpr std::size_t kControlCode = 16;
  static constexpr std::size_t kReturnCode = 20;
  static constexpr std::size_t kLength = 24;
  static constexpr std::size_t kVendorSpecific = 28;
  static constexpr std::size_t kCommand = 52;
  static constexpr std::size_t kNsid = 56;
  static constexpr std::size_t kCdw10 = 92;
  static constexpr std::size_t kCompletion = 116;
  static constexpr std::size_t kStatusField = 130;
  static constexpr std::size_t kDirection = 132;
  static constexpr std::size_t kQueueId = 136;
  static constexpr std::size_t kDataBufferLen = 140;
  static constexpr std::size_t kMetaDataLength = 144;
  static constexpr std::size_t kReturnBufferLen = 148;
  static constexpr std::size_t kData = 152;
  static constexpr std::size_t kFixedSize = 153;
  static constexpr std::size_t kCommandSize = 64;
  static constexpr std::size_t kCompletionSize = 16;
  static constexpr std::size_t kSignatureSize = 8;

  static constexpr std::string_view kNvmeSignature = "NvmeMini";
  static constexpr std::string_view kControlSignature = "QrvCtrl ";
  static constexpr std::uint32_t kNvmeControlCode = 0xE0002000;

  // A zeroed block with room for dataCapacity data bytes.
  explicit NvmePassThroughBlock(std::uint32_t dataCapacity = 0);

  std::span<std::uint8_t> Bytes() { return bytes_; }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  std::uint32_t DataCapacity() const { return static_cast<std::uint32_t>(bytes_.size() - kFixedSize); }
  // The first `length` data bytes (at most the capacity).
  std::span<std::uint8_t> Data(std::uint32_t length);
  std::span<std::uint8_t> Data() { return Data(DataCapacity()); }

  std::span<std::uint8_t> Command() { return Bytes().subspan(kCommand, kCommandSize); }
  std::span<const std::uint8_t> Command() const { return Bytes().subspan(kCommand, kCommandSize); }
  std::span<std::uint8_t> Completion() { return Bytes().subspan(kCompletion, kCompletionSize); }
  std::span<const std::uint8_t> Completion() const { return Bytes().subspan(kCompletion, kCompletionSize); }

  std::uint8_t Opcode() const { return bytes_[kCommand]; }
  void SetOpcode(std::uint8_t opcode) { bytes_[kCommand] = opcode; }
  std::uint32_t Nsid() const { return Dword(kNsid); }
  void SetNsid(std::uint32_t nsid) { SetDword(kNsid, nsid); }
  // Command dwords 10 to 15.
  std::uint32_t Cdw(int index) const { return Dword(CdwOffset(index)); }
  void SetCdw(int index, std::uint32_t value) { SetDword(CdwOffset(index), value); }
  std::uint32_t CompletionDw0() const { return Dword(kCompletion); }
  // The 16-bit status field of the completion (phase bit, status code, type, more, DNR).
  std::uint16_t StatusField() const;

  std::string Signature() const;
  void SetSignature(std::string_view eightCharacters);

  std::uint32_t HeaderLength() const { return Dword(kHeaderLength); }
  void SetHeaderLength(std::uint32_t v) { SetDword(kHeaderLength, v); }
  std::uint32_t Timeout() const { return Dword(kTimeout); }
  void SetTimeout(std::uint32_t v) { SetDword(kTimeout, v); }
  std::uint32_t ControlCode() const { return Dword(kControlCode); }
  void SetControlCode(std::uint32_t v) { SetDword(kControlCode, v); }
  std::uint32_t Length() const { return Dword(kLength); }
  void SetLength(std::uint32_t v) { SetDword(kLength, v); }
  std::uint32_t Direction() const { return Dword(kDirection); }
  void SetDirection(std::uint32_t v) { SetDword(kDirection, v); }
  std::uint32_t QueueId() const { return Dword(kQueueId); }
  void SetQueueId(std::uint32_t v) { SetDword(kQueueId, v); }
  std::uint32_t DataBufferLen() const { return Dword(kDataBufferLen); }
  void SetDataBufferLen(std::uint32_t v) { SetDword(kDataBufferLen, v); }
  std::uint32_t MetaDataLength() const { return Dword(kMetaDataLength); }
  void SetMetaDataLength(std::uint32_t v) { SetDword(kMetaDataLength, v); }
  std::uint32_t ReturnBufferLen() const { return Dword(kReturnBufferLen); }
  void SetReturnBufferLen(std::uint32_t v) { SetDword(kReturnBufferLen, v); }

 private:
  std::uint32_t Dword(std::size_t offset) const;
  void SetDword(std::size_t offset, std::uint32_t value);
  static std::size_t CdwOffset(int index) { return kCdw10 + 4 * static_cast<std::size_t>(index - 10); }

  std::vector<std::uint8_t> bytes_;
};

namespace nvme_pass_through_layout {
using B = NvmePassThroughBlock;
// The table above, field by field; the data's first byte ends the fixed part.
inline constexpr platform::Field kFields[] = {
    {B::kHeaderLength, 4},   {B::kSignature, B::kSignatureSize}, {B::kTimeout, 4},
    {B::kControlCode, 4},    {B::kReturnCode, 4},                {B::kLength, 4},
    {B::kVendorSpecific, 24}, {B::kCommand, B::kCommandSize},    {B::kCompletion, B::kCompletionSize},
    {B::kDirection, 4},      {B::kQueueId, 4},                   {B::kDataBufferLen, 4},
    {B::kMetaDataLength, 4}, {B::kReturnBufferLen, 4},           {B::kData, 1},
};
static_assert(platform::FieldsFill(kFields, B::kFixedSize));
static_assert(B::kSignatureSize == B::kNvmeSignature.size() && B::kSignatureSize == B::kControlSignature.size());
// The submission entry: NSID in its second dword, CDW10 to CDW15 its last six dwords.
static_assert(B::kNsid == B::kCommand + 4 && B::kCdw10 == B::kCommand + 40 &&
              B::kCdw10 + 6 * 4 == B::kCommand + B::kCommandSize);
// The completion: the status field in the upper half of its fourth dword.
static_assert(B::kStatusField == B::kCompletion + 14 &&
              platform::FieldWithin({B::kStatusField, 2}, {B::kCompletion, B::kCompletionSize}));
}  // namespace nvme_pass_through_layout

}  // namespace vorlane::device
