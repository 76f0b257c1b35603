/*
 * Checks a SCSI command in stages and then builds the data or sense bytes that answer it.
 * AnswerBlockCommand refuses CDBs that are unknown or too short, then a data phase in the wrong
 * direction, and looks at the medium after that, so INQUIRY is answered even when no medium can be
 * read. Refusals go through ScsiAnswer::Check to WithStatus, which lays out the sense data.
 * Nothing is kept between calls: the identity and the medium's read and write functions come in
 * with the command.
 */
#include "sim/drive/ScsiTarget.h"

#include <algorithm>

#include "platform/ByteOrder.h"
#include "platform/Layout.h"

namespace vorlane::sim {
namespace {

using platform::LoadBe;
using platform::StoreBe;
using platform::StoreText;

constexpr std::uint8_t kTestUnitReady = 0x00, kInquiry = 0x12, kReadCapacity10 = 0x25, kRead10 = 0x28,
                       kWrite10 = 0x2A, kServiceActionIn16 = 0x9E, kReadCapacity16Action = 0x10;

// Fixed-format sense data: response code, sense key, additional length, ASC, ASCQ.
constexpr std::size_t kSenseBytes = 18;
constexpr std::size_t kSenseResponseAt = 0, kSenseKeyAt = 2, kSenseAdditionalLengthAt = 7, kSenseAscAt = 12,
                      kSenseAscqAt = 13;
constexpr platform::Field kSenseFields[] = {
    {kSenseResponseAt, 1}, {kSenseKeyAt, 1}, {kSenseAdditionalLengthAt, 1}, {kSenseAscAt, 1}, {kSenseAscqAt, 1}};
static_assert(platform::FieldsFitAndDoNotOverlap(kSenseFields, kSenseBytes));

// Standard INQUIRY data: the identity's fields, then zeros up to the answer's size.
constexpr std::size_t kInquiryBytes = 96;
constexpr platform::Field kInquiryDeviceType{0, 1}, kInquiryRemovable{1, 1}, kInquiryVersion{2, 1},
    kInquiryFormat{3, 1}, kInquiryAdditionalLength{4, 1}, kInquiryVendor{8, 8}, kInquiryProduct{16, 16},
    kInquiryRevision{32, 4}, kInquiryVendorSpecific{36, 20};
constexpr platform::Field kInquiryFields[] = {kInquiryDeviceType, kInquiryRemovable, kInquiryVersion,
                                              kInquiryFormat,     kInquiryAdditionalLength, kInquiryVendor,
                                              kInquiryProduct,    kInquiryRevision,  kInquiryVendorSpecific};
static_assert(platform::FieldsFitAndDoNotOverlap(kInquiryFields, kInquiryBytes));

// The top three bits of an operation code are its group, which sets the CDB's length: 28h >> 5 is
// 1, so READ(10) needs 10 bytes, and 9Eh >> 5 is 4, so READ CAPACITY(16) needs 16.
std::uint32_t CdbLength(std::uint8_t opcode) {
  switch (opcode >> 5) {
    case 0: return 6;
    case 1: case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 6;
  }
}

}  // namespace

// Splits the combined code for WithStatus: 2400h becomes ASC 24h and ASCQ 00h.
ScsiAnswer ScsiAnswer::Check(std::uint8_t senseKey, std::uint16_t ascAscq) {
  return WithStatus(kScsiCheckCondition, senseKey, static_cast<std::uint8_t>(ascAscq >> 8),
                    static_cast<std::uint8_t>(ascAscq));
}

ScsiAnswer ScsiAnswer::WithStatus(std::uint8_t status, std::uint8_t senseKey, std::uint8_t ascCode, std::uint8_t ascq) {
  ScsiAnswer a;
  a.status = status;
  // Sense accompanies CHECK CONDITION alone; with another status the key and codes are dropped and
  // the sense stays empty.
  if (status == kScsiCheckCondition) {
    a.sense.assign(kSenseBytes, 0);
    a.sense[kSenseResponseAt] = 0x70;  // current error, fixed format
    a.sense[kSenseKeyAt] = senseKey & 0x0F;
    // 18 - (7 + 1) = 10 bytes follow the length byte.
    a.sense[kSenseAdditionalLengthAt] = kSenseBytes - (kSenseAdditionalLengthAt + 1);  // bytes after it
    a.sense[kSenseAscAt] = ascCode;
    a.sense[kSenseAscqAt] = ascq;
  }
  return a;
}

std::vector<std::uint8_t> StandardInquiry(const InquiryIdentity& id) {
  std::vector<std::uint8_t> d(kInquiryBytes, 0);
  // The upper three bits of this byte are the peripheral qualifier and stay zero, which means a
  // device is connected.
  d[kInquiryDeviceType.offset] = id.deviceType & 0x1F;
  d[kInquiryRemovable.offset] = id.removable ? 0x80 : 0x00;
  d[kInquiryVersion.offset] = 0x06;  // SPC-4
  d[kInquiryFormat.offset] = 0x02;   // response data format 2
  // The length counts the bytes after this field: 96 - 5 = 91.
  d[kInquiryAdditionalLength.offset] = static_cast<std::uint8_t>(d.size() - kInquiryAdditionalLength.End());
  StoreText(d, kInquiryVendor.offset, id.vendor, kInquiryVendor.width, ' ');
  StoreText(d, kInquiryProduct.offset, id.product, kInquiryProduct.width, ' ');
  StoreText(d, kInquiryRevision.offset, id.revision, kInquiryRevision.width, ' ');
  StoreText(d, kInquiryVendorSpecific.offset, id.vendorSpecific, kInquiryVendorSpecific.width, '\0');
  return d;
}

// Goes by the operation code alone, so 9Eh counts as data-in whatever its service action;
// AnswerBlockCommand has already checked that action. An unknown code gives 0, the same as a
// command without data.
int BlockCommandDirection(std::uint8_t opcode) {
  switch (opcode) {
    case kInquiry: case kReadCapacity10: case kRead10: case kServiceActionIn16: return +1;
    case kWrite10: return -1;
    default: return 0;
  }
}

ScsiAnswer AnswerBlockCommand(const ScsiCommand& command, const InquiryIdentity& identity, const BlockMedium& medium) {
  const auto cdb = command.cdb;
  if (cdb.empty()) return ScsiAnswer::Check(sense_key::kIllegalRequest, asc::kInvalidOpcode);
  const std::uint8_t opcode = cdb[0];
  // The size test stands before cdb[1] so that a 9Eh CDB of one byte is refused without reading
  // past its end.
  const bool known = opcode == kTestUnitReady || opcode == kInquiry || opcode == kReadCapacity10 || opcode == kRead10 ||
                     opcode == kWrite10 || (opcode == kServiceActionIn16 && cdb.size() >= 16 && (cdb[1] & 0x1F) == kReadCapacity16Action);
  // From here on the CDB has its full length, so the fixed offsets read below lie inside it.
  if (!known || cdb.size() < CdbLength(opcode)) return ScsiAnswer::Check(sense_key::kIllegalRequest, asc::kInvalidOpcode);
  const int direction = BlockCommandDirection(opcode);
  // With a transfer length of zero the direction is not compared. TEST UNIT READY has direction 0,
  // which matches neither +1 nor -1, so it is refused as soon as the host wants to move bytes.
  if (command.transferLength > 0 && direction != (command.dataIn ? +1 : -1))
    return ScsiAnswer::Check(sense_key::kIllegalRequest, asc::kInvalidFieldInCdb);

  if (opcode == kInquiry) {
    if (cdb[1] & 0x01) return ScsiAnswer::Check(sense_key::kIllegalRequest, asc::kInvalidFieldInCdb);  // no VPD pages
    std::vector<std::uint8_t> data = StandardInquiry(identity);
    // Bytes 3-4 hold the allocation length. 36 cuts the answer to 36 bytes, 255 leaves all 96, and
    // zero gives a good status without data.
    data.resize(std::min<std::size_t>(data.size(), LoadBe(cdb, 3, 2)));
    return ScsiAnswer::Good(std::move(data));
  }
  // The read function is what marks a medium as present. A missing write function does not count
  // as not ready; it shows up as a write error further down.
  if (!medium.read) return ScsiAnswer::Check(sense_key::kNotReady, medium.notReadyAsc);
  switch (opcode) {
    case kTestUnitReady: return ScsiAnswer::Good();
    case kReadCapacity10: {
      std::vector<std::uint8_t> data(8, 0);
      // A medium whose last LBA does not fit answers FFFFFFFFh, sending the host to READ CAPACITY(16).
      StoreBe(data, 0, std::min<std::uint64_t>(medium.sectorCount - 1, 0xFFFFFFFF), 4);
      StoreBe(data, 4, 512, 4);
      return ScsiAnswer::Good(std::move(data));
    }
    case kServiceActionIn16: {
      std::vector<std::uint8_t> data(32, 0);
      StoreBe(data, 0, medium.sectorCount - 1, 8);
      StoreBe(data, 8, 512, 4);
      // Bytes 10-13 hold the allocation length, which can shorten the 32 bytes but not lengthen
      // them.
      data.resize(std::min<std::size_t>(data.size(), LoadBe(cdb, 10, 4)));
      return ScsiAnswer::Good(std::move(data));
    }
    default: break;
  }
  // READ(10) and WRITE(10).
  const std::uint64_t lba = LoadBe(cdb, 2, 4);
  const std::uint32_t count = static_cast<std::uint32_t>(LoadBe(cdb, 7, 2));
  // 8 sectors must come with exactly 4096 bytes. The count has 16 bits, so the product stays
  // within 32 bits.
  if (command.transferLength != count * 512u) return ScsiAnswer::Check(sense_key::kIllegalRequest, asc::kInvalidFieldInCdb);
  // The sum is made in 64 bits from a 32-bit address and a 16-bit count, so it cannot wrap. On
  // 1000 sectors, 8 sectors at 992 pass and 8 at 993 do not.
  if (lba + count > medium.sectorCount) return ScsiAnswer::Check(sense_key::kIllegalRequest, asc::kLbaOutOfRange);
  if (opcode == kRead10) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(count) * 512);
    if (!medium.read(lba, data)) return ScsiAnswer::Check(sense_key::kMediumError, 0x1100);  // unrecovered read error
    return ScsiAnswer::Good(std::move(data));
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(count) * 512, 0);
  // Whole sectors go to the medium whatever the host sent: a short data-out is filled up with
  // zeros and surplus bytes are dropped.
  std::copy_n(command.dataOut.begin(), std::min(command.dataOut.size(), data.size()), data.begin());
  if (!medium.write || !medium.write(lba, data)) return ScsiAnswer::Check(sense_key::kMediumError, 0x0C00);  // write error
  return ScsiAnswer::Good();
}

}  // namespace vorlane::sim
