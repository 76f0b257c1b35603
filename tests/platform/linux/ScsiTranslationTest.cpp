/*
 * Checks the translation of SCSI and ATA pass-through requests into the kernel's SG_IO header and
 * back, on plain structures, so no device is opened. A SCSI request is checked, turned into a
 * header and later updated from that header's result fields. An ATA request takes a longer way:
 * its task file is packed into a 16-byte CDB, a SCSI request carries it, and the drive's registers
 * come back inside the sense data. Hand-built sense buffers stand for the device's answers. The
 * last tests cover the errno and time-out conversions.
 */
#include "platform/linux/ScsiTranslation.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/ErrorCodes.h"
#include "support/Bytes.h"

namespace vorlane::platform::linux_backend {
namespace {

using vorlane::test::Bytes;

// Only the transfer fields vary between tests. The CDB stays the same because the header tests
// compare its address and its length of 10, not its bytes.
ScsiPassThroughRequest Request(std::uint8_t dataIn, std::uint32_t length, std::uint8_t senseLength,
                               std::uint32_t timeoutSeconds) {
  ScsiPassThroughRequest r;
  r.cdbLength = 10;
  r.cdb = {0x28, 0x04, 0, 0, 0, 7, 0, 0, 1, 0};
  r.dataIn = dataIn;
  r.dataTransferLength = length;
  r.senseInfoLength = senseLength;
  r.timeOutValue = timeoutSeconds;
  return r;
}

TEST(SgIoHeaderTest, CarriesDirectionCdbSenseRoomAndTimeOut) {
  struct Case {
    std::uint8_t dataIn;
    std::uint32_t length;
    std::uint8_t senseLength;
    std::uint32_t timeoutSeconds;
    int direction;
    unsigned char senseRoom;
    unsigned timeoutMs;
  };
  // Time-outs go in as seconds and come out as milliseconds: 10 gives 10000, while 65536 would
  // give 65536000 and is held at 3600000. Sense room is the smaller of the size asked for and the
  // buffer's: 18 stays 18, 200 becomes 32.
  const Case cases[] = {
      {1, 512, 32, 10, SG_DXFER_FROM_DEV, 32, 10000},
      {0, 512, 32, 65536, SG_DXFER_TO_DEV, 32, 3600000},  // the station's default, cut to an hour
      {1, 0, 18, 0, SG_DXFER_NONE, 18, 0},                // no data whatever dataIn says; 0 = kernel default
      {0, 0, 200, 1, SG_DXFER_NONE, 32, 1000},            // never more sense than the request holds
  };
  for (const Case& c : cases) {
    ScsiPassThroughRequest r = Request(c.dataIn, c.length, c.senseLength, c.timeoutSeconds);
    std::vector<std::uint8_t> data(512);
    std::array<std::uint8_t, kSenseBufferSize> sense{};
    const sg_io_hdr h = BuildSgIoHeader(r, data, sense);
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, c.direction);
    EXPECT_EQ(h.dxfer_len, c.length);
    // The same 512-byte buffer is passed in each case, yet a zero length must leave the pointer
    // null, in step with SG_DXFER_NONE.
    EXPECT_EQ(h.dxferp, c.length ? data.data() : nullptr);
    EXPECT_EQ(h.cmd_len, 10);
    // The header borrows the request's CDB, the data and the sense buffer instead of copying them,
    // so all three must outlive it and must not move before the result is applied.
    EXPECT_EQ(h.cmdp, r.cdb.data());
    EXPECT_EQ(h.sbp, sense.data());
    EXPECT_EQ(h.mx_sb_len, c.senseRoom);
    EXPECT_EQ(h.timeout, c.timeoutMs);
  }
}

TEST(SgIoHeaderTest, RequestsTheKernelCannotTakeAreInvalidParameters) {
  ScsiPassThroughRequest r = Request(1, 512, 32, 1);
  // The second argument is the size of the caller's buffer. A transfer of exactly that size
  // passes; one byte less room is refused.
  EXPECT_TRUE(CheckScsiRequest(r, 512));
  EXPECT_EQ(CheckScsiRequest(r, 511).error, kErrorInvalidParameter);  // transfer beyond the buffer
  // From here the buffer is large enough again, so the CDB length alone causes the refusal.
  // Lengths 0 and 17 lie just outside the range 1 to 16.
  r.cdbLength = 0;
  EXPECT_EQ(CheckScsiRequest(r, 512).error, kErrorInvalidParameter);
  r.cdbLength = 17;
  EXPECT_EQ(CheckScsiRequest(r, 512).error, kErrorInvalidParameter);
}

TEST(SgIoResultTest, PutsStatusSenseAndBytesMovedBackIntoTheRequest) {
  ScsiPassThroughRequest r = Request(1, 512, 18, 1);
  // The filler makes stale bytes visible. Byte 20 must end as 0: neither 0xEE, left from before,
  // nor 0x77, which lies past the 18 bytes reported as written.
  r.senseInfo.fill(0xEE);
  std::array<std::uint8_t, kSenseBufferSize> sense{};
  sg_io_hdr h = BuildSgIoHeader(r, {}, sense);
  const auto fixed = FixedSense(kSenseKeyMediumError, 0x11, 0x00);
  std::copy(fixed.begin(), fixed.end(), sense.begin());
  sense[20] = 0x77;  // beyond what the kernel says it wrote
  h.status = kScsiStatusCheckCondition;
  // This driver status only announces that sense data is present, so the call must still succeed
  // and leave the check condition for the caller to read in scsiStatus.
  h.driver_status = 0x08;  // DRIVER_SENSE
  h.sb_len_wr = 18;
  // The residual counts bytes not moved, so the request's length becomes 512 - 500 = 12.
  h.resid = 500;

  ASSERT_TRUE(ApplySgIoResult(h, sense, r));
  EXPECT_EQ(r.scsiStatus, kScsiStatusCheckCondition);
  EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), r.senseInfo.begin()));
  EXPECT_EQ(r.senseInfo[20], 0);
  EXPECT_EQ(r.dataTransferLength, 12u);
}

TEST(SgIoResultTest, AFailedPathToTheDeviceFailsTheRequest) {
  struct Case {
    unsigned short host, driver;
    bool ok;
    std::uint32_t error;
  };
  // Host and driver status are judged apart from the SCSI status: a nonzero value in either fails
  // the request, except driver status 0x08. Both ways of reporting a time-out give the same error
  // code.
  const Case cases[] = {
      {0x00, 0x00, true, kErrorSuccess},        {0x00, 0x08, true, kErrorSuccess},
      {0x01, 0x00, false, kErrorDeviceNotConnected},  // DID_NO_CONNECT
      {0x04, 0x00, false, kErrorDeviceNotConnected},  // DID_BAD_TARGET
      {0x03, 0x00, false, kErrorSemTimeout},          // DID_TIME_OUT
      {0x00, 0x06, false, kErrorSemTimeout},          // DRIVER_TIMEOUT
      {0x07, 0x00, false, kErrorIoDevice},            // DID_ERROR
      {0x00, 0x04, false, kErrorIoDevice},            // DRIVER_ERROR
  };
  for (const Case& c : cases) {
    ScsiPassThroughRequest r = Request(1, 512, 32, 1);
    std::array<std::uint8_t, kSenseBufferSize> sense{};
    sg_io_hdr h = BuildSgIoHeader(r, {}, sense);
    h.host_status = c.host;
    h.driver_status = c.driver;
    const IoStatus s = ApplySgIoResult(h, sense, r);
    EXPECT_EQ(s.ok, c.ok) << c.host << "/" << c.driver;
    EXPECT_EQ(s.error, c.error) << c.host << "/" << c.driver;
  }
}

// ---------------------------------------------------------------- ATA PASS-THROUGH(16)

AtaPassThroughRequest Ata(std::uint16_t flags, std::uint32_t length, AtaTaskFile current, AtaTaskFile previous = {}) {
  // A task file lists features, count, three LBA bytes, device, command and a reserved byte, in
  // that order. The previous task file holds the high-order halves for 48-bit commands and is all
  // zero unless given.
  AtaPassThroughRequest r;
  r.ataFlags = flags;
  r.dataTransferLength = length;
  r.currentTaskFile = current;
  r.previousTaskFile = previous;
  return r;
}

// In the CDB each high-order register byte stands directly before its low-order partner. WRITE LOG
// EXT shows it: features 0x22 and 0x11 become bytes 3 and 4, count 0x00 and 0x01 bytes 5 and 6,
// then the LBA pairs 04 80, 05 02 and 06 03. Device and command have no high half.
TEST(AtaPassThroughTest, BuildsTheCdbFromTheTaskFile) {
  using R = AtaPassThroughRequest;
  struct Case {
    const char* what;
    AtaPassThroughRequest request;
    Bytes cdb;
  };
  // Byte 1 is the protocol number times two, plus one for a 48-bit command: PIO out is 5, so 5 * 2
  // + 1 = 0x0B, and DMA is 6, so 0x0D. Byte 2 has 0x20 in every row, which asks for the registers
  // back even on success; a data transfer adds 0x06, and reading adds a further 0x08.
  const Case cases[] = {
      {"IDENTIFY DEVICE, PIO in", Ata(R::kDataIn | R::kDriveReady, 512, {0, 1, 0, 0, 0, 0xE0, 0xEC, 0}),
       {0x85, 0x08, 0x2E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xE0, 0xEC, 0}},
      {"CHECK POWER MODE, non-data", Ata(R::kDriveReady, 0, {0, 0, 0, 0, 0, 0xA0, 0xE5, 0}),
       {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xE5, 0}},
      {"48-bit WRITE LOG EXT, PIO out", Ata(R::kDataOut | kAta48BitCommand, 512, {0x11, 0x01, 0x80, 0x02, 0x03, 0x40, 0x3F, 0},
                                             {0x22, 0x00, 0x04, 0x05, 0x06, 0, 0, 0}),
       {0x85, 0x0B, 0x26, 0x22, 0x11, 0x00, 0x01, 0x04, 0x80, 0x05, 0x02, 0x06, 0x03, 0x40, 0x3F, 0}},
      {"READ DMA EXT", Ata(R::kDataIn | kAtaUseDma | kAta48BitCommand, 1024, {0, 2, 0, 0, 0, 0x40, 0x25, 0}),
       {0x85, 0x0D, 0x2E, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0x40, 0x25, 0}},
  };
  for (const Case& c : cases) {
    const auto cdb = BuildAtaPassThrough16(c.request);
    ASSERT_TRUE(cdb) << c.what;
    EXPECT_EQ(Bytes(cdb->begin(), cdb->end()), c.cdb) << c.what;
  }
  EXPECT_FALSE(BuildAtaPassThrough16(Ata(R::kDataIn | R::kDataOut, 512, {})));  // both directions
  // The drive-ready flag gives no direction. CHECK POWER MODE above passes with that same flag
  // because its length is 0.
  EXPECT_FALSE(BuildAtaPassThrough16(Ata(R::kDriveReady, 512, {})));           // data without a direction
}

TEST(AtaPassThroughTest, TheCarryingScsiRequestMovesTheDataTheRightWay) {
  using R = AtaPassThroughRequest;
  AtaPassThroughRequest identify = Ata(R::kDataIn, 512, {0, 1, 0, 0, 0, 0xE0, 0xEC, 0});
  identify.timeOutValue = 20;
  const auto in = AtaToScsiRequest(identify);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->cdbLength, 16);
  EXPECT_EQ(in->dataIn, 1);
  EXPECT_EQ(in->dataTransferLength, 512u);
  // The registers return in the sense data, so the full room is requested: the descriptor form
  // takes 8 header bytes and 14 descriptor bytes, 22 in all, and 18 would cut off the status.
  EXPECT_EQ(in->senseInfoLength, kSenseBufferSize);
  // Still in seconds; the conversion to milliseconds belongs to the header built later.
  EXPECT_EQ(in->timeOutValue, 20u);
  const auto out = AtaToScsiRequest(Ata(R::kDataOut, 512, {0, 1, 0, 0, 0, 0x40, 0x3F, 0}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->dataIn, 0);
}

// Sense data as translators return it for ATA PASS-THROUGH with CK_COND.
Bytes DescriptorSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, bool withAtaDescriptor, std::uint8_t status) {
  Bytes s = {0x72, key, asc, ascq, 0, 0, 0, 0};
  if (withAtaDescriptor) {
    // The additional length counts the bytes after the 8-byte header. Without the descriptor it
    // stays 0, so the zero padding up to 32 bytes is not part of the sense.
    s[7] = 14;
    // After the type and length bytes come the 48-bit flag, the error register, then count and LBA
    // as pairs with the high byte first, and last the device and the status.
    const Bytes ata = {0x09, 0x0C, 0x01, 0x04, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xE0, status};
    s.insert(s.end(), ata.begin(), ata.end());
  }
  s.resize(32);
  return s;
}

Bytes FixedAtaSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::uint8_t error, std::uint8_t status) {
  // Fixed format has one byte for each register, spread over bytes 3 to 6 and 9 to 11, so it has
  // no place for the high-order halves.
  Bytes s(32);
  s[0] = 0x70;
  s[2] = key;
  s[3] = error;
  s[4] = status;
  s[5] = 0xA0;  // device
  s[6] = 0x07;  // count
  s[7] = 10;
  s[9] = 0x11;
  s[10] = 0x22;
  s[11] = 0x33;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

TEST(AtaRegistersTest, ReadsTheAtaStatusReturnOfDescriptorAndFixedSense) {
  const auto descriptor = AtaRegistersFromSense(DescriptorSense(0x01, 0x00, 0x1D, true, 0x51));
  ASSERT_TRUE(descriptor);
  const AtaTaskFile expectedCurrent{0x04, 0x34, 0x78, 0xBC, 0xF0, 0xE0, 0x51, 0};
  // Each pair is split between the two task files: count 0x12 0x34 gives previous 0x12 and current
  // 0x34. The error register 0x04 lands in the features field and the status in the command field,
  // where the sent values stood.
  const AtaTaskFile expectedPrevious{0, 0x12, 0x56, 0x9A, 0xDE, 0, 0, 0};
  EXPECT_EQ(descriptor->current.Bytes(), expectedCurrent.Bytes());
  EXPECT_EQ(descriptor->previous.Bytes(), expectedPrevious.Bytes());

  const auto fixed = AtaRegistersFromSense(FixedAtaSense(0x01, 0x00, 0x1D, 0x00, 0x50));
  ASSERT_TRUE(fixed);
  const AtaTaskFile expectedFixed{0x00, 0x07, 0x11, 0x22, 0x33, 0xA0, 0x50, 0};
  EXPECT_EQ(fixed->current.Bytes(), expectedFixed.Bytes());
  // An ATA error reported in fixed format, with another additional sense code.
  const auto failed = AtaRegistersFromSense(FixedAtaSense(0x0B, 0x00, 0x00, 0x04, 0x51));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->current.command, 0x51);
  EXPECT_EQ(failed->current.features, 0x04);
}

TEST(AtaRegistersTest, SenseWithoutAtaRegistersIsNotReadAsRegisters) {
  // The fixed-format rows still hold the helper's nonzero device, count and LBA bytes, so nonzero
  // values in those places must not be enough to accept them as registers.
  const Bytes cases[] = {
      DescriptorSense(0x05, 0x20, 0x00, false, 0),   // descriptor format, no 09h descriptor
      FixedAtaSense(0x02, 0x04, 0x01, 0x00, 0x00),   // NOT READY of a bridge with nothing behind it
      FixedAtaSense(0x05, 0x24, 0x00, 0x00, 0x00),   // the CDB itself refused
      Bytes{0x70, 0, 0x01},                          // too short
  };
  // The cast prints a number instead of a character. Index 2 exists even in the three-byte row and
  // differs in each row, so it identifies the failing one.
  for (const Bytes& sense : cases) EXPECT_FALSE(AtaRegistersFromSense(sense)) << int(sense[2]);
}

TEST(AtaRegistersTest, TheCarriedAnswerBecomesTheReturnedTaskFile) {
  struct Case {
    const char* what;
    std::uint8_t scsiStatus;
    Bytes sense;
    bool ok;
    std::uint32_t error;
    std::uint8_t statusRegister;
  };
  // An ATA error with status 0x51 counts as success, because the command was carried and the
  // caller reads the outcome from the status register. On failure the task file keeps the command
  // that was sent, 0xEC.
  const Case cases[] = {
      {"registers returned", kScsiStatusCheckCondition, DescriptorSense(0x01, 0x00, 0x1D, true, 0x50), true, 0, 0x50},
      {"ATA error returned", kScsiStatusCheckCondition, DescriptorSense(0x0B, 0x00, 0x00, true, 0x51), true, 0, 0x51},
      {"GOOD without registers", kScsiStatusGood, Bytes(32), true, 0, kAtaStatusReady},
      {"bridge without ATA pass-through", kScsiStatusCheckCondition, DescriptorSense(0x05, 0x20, 0x00, false, 0), false,
       kErrorNotSupported, 0xEC},
      {"other sense", kScsiStatusCheckCondition, FixedAtaSense(0x02, 0x04, 0x01, 0, 0), false, kErrorIoDevice, 0xEC},
      {"BUSY", 0x08, Bytes(32), false, kErrorIoDevice, 0xEC},
  };
  for (const Case& c : cases) {
    AtaPassThroughRequest request = Ata(AtaPassThroughRequest::kDataIn, 512, {0, 1, 0, 0, 0, 0xE0, 0xEC, 0});
    ScsiPassThroughRequest done = *AtaToScsiRequest(request);
    done.scsiStatus = c.scsiStatus;
    std::copy(c.sense.begin(), c.sense.end(), done.senseInfo.begin());
    // Differs from the 512 asked for, to show that the count of bytes moved is handed back in
    // every case, failures included.
    done.dataTransferLength = 500;
    const IoStatus s = AtaResultFromScsi(done, request);
    EXPECT_EQ(s.ok, c.ok) << c.what;
    EXPECT_EQ(s.error, c.error) << c.what;
    EXPECT_EQ(request.currentTaskFile.command, c.statusRegister) << c.what;
    EXPECT_EQ(request.dataTransferLength, 500u) << c.what;
  }
}

// ---------------------------------------------------------------- errors and time-outs

TEST(ErrorCodesTest, ErrnoBecomesTheSystemErrorCode) {
  // Several errno values share one code, so the original errno cannot be recovered from the
  // result.
  const std::pair<int, std::uint32_t> cases[] = {
      {EINVAL, kErrorInvalidParameter},   {EFAULT, kErrorInvalidParameter},  {ENODEV, kErrorDeviceNotConnected},
      {ENXIO, kErrorDeviceNotConnected},  {EACCES, kErrorAccessDenied},      {EPERM, kErrorAccessDenied},
      {ETIMEDOUT, kErrorSemTimeout},      {ENOENT, kErrorFileNotFound},      {EROFS, kErrorWriteProtect},
      {EBUSY, kErrorSharingViolation},    {ENOTTY, kErrorInvalidFunction},   {EOPNOTSUPP, kErrorInvalidFunction},
      {EIO, kErrorIoDevice},              {ENOMEM, kErrorGenFailure},        {EINTR, kErrorGenFailure},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(ErrorFromErrno(error), code) << std::strerror(error);
}

TEST(ErrorCodesTest, TimeOutsAreMillisecondsCutToAnHour) {
  EXPECT_EQ(TimeoutMs(0), 0u);
  EXPECT_EQ(TimeoutMs(15), 15000u);
  EXPECT_EQ(TimeoutMs(kMaxCommandTimeoutSeconds), 3600000u);
  EXPECT_EQ(TimeoutMs(0x10000), 3600000u);
  // Multiplied in 32 bits this would wrap to 4294966296, so the limit has to hold for the largest
  // input too.
  EXPECT_EQ(TimeoutMs(0xFFFFFFFF), 3600000u);
}

}  // namespace
}  // namespace vorlane::platform::linux_backend
