// StorageDevice against a scripted loopback backend: the exact requests of the executor,
// the NVMe routes and the volume lock, one expected request at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/ScriptedBackend.h"
#include "device/storage/StorageDevice.h"
#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "support/TempFolder.h"
#include "support/Bytes.h"

namespace vorlane::device {
namespace {

using platform::DevicePath;
using platform::IoStatus;
using platform::VolumeOperation;
using test::Call;
using test::Fails;
using test::Reply;
using test::ScriptedBackend;
using test::ScsiGood;
using test::ScsiStatus;
using Kind = Call::Kind;
using vorlane::test::Bytes;

const DevicePath kDrive = DevicePath::PhysicalDrive(1);
const DevicePath kVolume = DevicePath::Volume('E');
// The two ports differ, so a miniport request that goes to the wrong port cannot match the script
// by chance.
constexpr std::uint8_t kDrivePort = 2;
constexpr std::uint8_t kMiniportPort = 4;

const Bytes kReadCapacityCdb = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kReadCapacity16Cdb = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0};
const Bytes kInquiryCdb = {0x12, 0x00, 0x00, 0x00, 0x38, 0x00};
// The last address is 0x0FFF, which makes 0x1000 sectors of 512 bytes.
const Bytes kCapacityAnswer = {0x00, 0x00, 0x0F, 0xFF, 0x00, 0x00, 0x02, 0x00};

Reply Descriptor(platform::BusType bus) {
  // The reply runs long after this function has returned, so it takes the value by copy. The reply
  // makers below do the same.
  return [bus](Call& call) {
    call.descriptor->busType = bus;
    return IoStatus::Success();
  };
}

Reply Address(std::uint8_t port) {
  return [port](Call& call) {
    *call.address = {.portNumber = port, .pathId = 0, .targetId = 1, .lun = 0};
    return IoStatus::Success();
  };
}

Reply FillData(std::uint8_t value, IoStatus result = IoStatus::Success()) {
  return [value, result](Call& call) {
    // The data are filled even when the result is a failure; that lets a test prove that a failed
    // request's data do not reach the caller.
    std::fill(call.data.begin(), call.data.end(), value);
    return result;
  };
}

// The miniport answers an Identify with data behind the block's header.
Reply MiniportAnswer() {
  return [](Call& call) {
    // Filling begins at the data area, so the completion in the block's header stays as it was
    // sent. The size check keeps the start inside the buffer.
    if (call.data.size() > NvmePassThroughBlock::kData) std::fill(call.data.begin() + 152, call.data.end(), 0x4D);
    return IoStatus::Success();
  };
}

Bytes Cdb10(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

Bytes BufferCdb(std::uint8_t opcode, std::uint8_t id, std::uint32_t length) {
  // The mode is fixed at 0xFF and the 24-bit length goes high byte first: 4096 = 0x001000 becomes
  // 00 10 00. The id picks the tunnel's stage: 0 for the command block, 1 for data, 2 for status.
  return {opcode, 0xFF, id, 0, 0, 0, static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length), 0};
}

Reply GpioAnswer(std::uint32_t value) {
  return [value](Call& call) {
    const char tag[] = "GPIO";
    std::copy_n(tag, 4, call.data.begin());
    // The value goes out low byte first behind the tag, the order in which GpioAnswerValue reads
    // it back.
    for (int i = 0; i < 4; ++i) call.data[4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    call.scsi->scsiStatus = 0;
    return IoStatus::Success();
  };
}

Reply TunnelStatus(std::uint8_t valid, std::uint8_t statusLow = 0) {
  return [valid, statusLow](Call& call) {
    const char tag[] = "NVMe";
    std::copy_n(tag, 4, call.data.begin());
    call.data[4] = valid;
    // The completion begins at byte 8 and its status field at byte 14 of that, so this is the low
    // byte of the status the caller sees.
    call.data[8 + 14] = statusLow;
    call.scsi->scsiStatus = 0;
    return IoStatus::Success();
  };
}

// The probe of volume E: on disk 1 of the system's own NVMe driver. Every opening after
// the volume flag is set locks the volume (and, from generation 6 on, dismounts it).
void ScriptInboxVolumeProbe(ScriptedBackend& b, int osMajor) {
  // The first opening has no lock because the object does not yet know that it is a volume. It
  // learns the disk number, bus type and address here, and a first protocol query confirms the
  // driver.
  b.ExpectOpen(kVolume)
      .Expect(Kind::VolumeDiskNumber,
              [](Call& call) {
                *call.diskNumber = 1;
                return IoStatus::Success();
              })
      .Expect(Kind::DeviceDescriptor, Descriptor(platform::BusType::Nvme))
      .Expect(Kind::ScsiAddress, Address(kDrivePort))
      .Expect(Kind::ProtocolQuery, FillData(0x49))
      .ExpectClose();
  // Identify and capacity each get an opening of their own, so the lock sequence is scripted
  // around both of them.
  const std::function<void()> requests[] = {
      [&b] { b.Expect(Kind::ProtocolQuery, FillData(0x49)); },
      [&b] { b.ExpectCdb(kReadCapacityCdb, ScsiGood(kCapacityAnswer)); },
  };
  for (const auto& request : requests) {
    // The order is fixed: lock, dismount, the request, unlock, the mount check, close. The two
    // mount steps drop out below generation 6.
    b.ExpectOpen(kVolume).ExpectVolume(VolumeOperation::Lock);
    if (osMajor >= 6) b.ExpectVolume(VolumeOperation::Dismount);
    request();
    b.ExpectVolume(VolumeOperation::Unlock);
    if (osMajor >= 6) b.ExpectVolume(VolumeOperation::IsMounted);
    b.ExpectClose();
  }
}

// A device of each route, brought to its state through its probe.
class LoopbackTest : public ::testing::Test {
 public:
  // An NVMe drive on the system's own driver: PHYSICALDRIVE1 at port 2, answering READ
  // CAPACITY(10) with kCapacityAnswer.
  void ProbeInboxDrive() {
    // The capacity part is passed as a function because it must be added to the script after the
    // identify steps.
    ProbeInboxDriveSizedBy(
        [this] { backend.ExpectOpen(kDrive).ExpectCdb(kReadCapacityCdb, ScsiGood(kCapacityAnswer)).ExpectClose(); });
  }
  // The same drive, with `capacity` scripting the probe's capacity requests.
  void ProbeInboxDriveSizedBy(const std::function<void()>& capacity) {
    // One opening settles the route: the bus must be NVMe, the address supplies the port, and the
    // query must be answered. The identify data are then read through a second opening.
    backend.ExpectOpen(kDrive)
        .Expect(Kind::DeviceDescriptor, Descriptor(platform::BusType::Nvme))
        .Expect(Kind::ScsiAddress, Address(kDrivePort))
        .Expect(Kind::ProtocolQuery, FillData(0x49))
        .ExpectClose();
    backend.ExpectOpen(kDrive).Expect(Kind::ProtocolQuery, FillData(0x49)).ExpectClose();
    capacity();
    // A failed ASSERT in these helpers leaves the helper only, and the calling test goes on; look
    // at the first failure when a whole test breaks.
    ASSERT_TRUE(device.ProbePhysicalDrive(1, DeviceFlags::kProbeInbox));
    ASSERT_EQ(device.GetFlags(), DeviceFlags::kInboxNvme | DeviceFlags::kPhysicalDrive);
  }

  // An NVMe drive behind the tester's USB bridge: PHYSICALDRIVE1 on bus 7.
  void ProbeTunnelDrive() {
    // USB as the bus leads to the bridge route, where an inquiry must then show the vendor "QRV"
    // at byte 8.
    backend.ExpectOpen(kDrive).Expect(Kind::DeviceDescriptor, Descriptor(platform::BusType::Usb)).ExpectClose();
    backend.ExpectOpen(kDrive).ExpectCdb(kInquiryCdb, ScsiGood({0, 0, 0, 0, 0, 0, 0, 0, 'Q', 'R', 'V'})).ExpectClose();
    // One sector is read at address 0 before the bridge is sent its first tunnel block.
    backend.ExpectOpen(kDrive).ExpectCdb(Cdb10({0x28, 0x04, 0, 0, 0, 0, 0, 0, 1, 0})).ExpectClose();
    // A GPIO exchange comes next: a command block to id 0, then an answer from id 1 that carries
    // the value 1.
    backend.ExpectOpen(kDrive)
        .ExpectCdb(BufferCdb(0x3B, 0, 1024))
        .ExpectCdb(BufferCdb(0x3C, 1, 1024), GpioAnswer(1))
        .ExpectClose();
    // This is the identify through the tunnel in its three stages, which must share one opening:
    // command block, 4096 bytes of data, status block with the valid bit.
    backend.ExpectOpen(kDrive)
        .ExpectCdb(BufferCdb(0x3B, 0, 1024))
        .ExpectCdb(BufferCdb(0x3C, 1, 4096))
        .ExpectCdb(BufferCdb(0x3C, 2, 1024), TunnelStatus(1))
        .ExpectClose();
    // The capacity comes by plain SCSI and not through the tunnel.
    backend.ExpectOpen(kDrive).ExpectCdb(kReadCapacityCdb, ScsiGood(kCapacityAnswer)).ExpectClose();
    ASSERT_TRUE(device.ProbePhysicalDrive(1, DeviceFlags::kProbeTunnel));
    ASSERT_EQ(device.GetFlags(), DeviceFlags::kBridgeTunnel | DeviceFlags::kInquiryAnswered | DeviceFlags::kPhysicalDrive);
  }

  // An NVMe drive on the maker's miniport driver: PHYSICALDRIVE1 whose Scsi port is 4.
  void ProbeMiniportDrive() {
    // The drive is opened only to learn its bus and port. The two miniport requests go to the Scsi
    // port path instead, and the capacity request returns to the drive's path.
    backend.ExpectOpen(kDrive)
        .Expect(Kind::DeviceDescriptor, Descriptor(platform::BusType::Nvme))
        .Expect(Kind::ScsiAddress, Address(kMiniportPort))
        .ExpectClose();
    backend.ExpectOpen(DevicePath::ScsiPort(kMiniportPort)).Expect(Kind::Miniport, MiniportAnswer()).ExpectClose();
    backend.ExpectOpen(DevicePath::ScsiPort(kMiniportPort)).Expect(Kind::Miniport, MiniportAnswer()).ExpectClose();
    backend.ExpectOpen(kDrive).ExpectCdb(kReadCapacityCdb, ScsiGood(kCapacityAnswer)).ExpectClose();
    // Both routes are allowed here, yet the script holds no tunnel request, so the miniport has to
    // be settled on without trying the bridge.
    ASSERT_TRUE(device.ProbePhysicalDrive(1, DeviceFlags::kProbeMiniport | DeviceFlags::kProbeTunnel));
    ASSERT_EQ(device.GetFlags(), DeviceFlags::kNvmeMiniport | DeviceFlags::kPhysicalDrive);
  }

  // Volume E: of disk 1 on the system's own NVMe driver.
  void ProbeInboxVolume() {
    ScriptInboxVolumeProbe(backend, 10);
    std::uint32_t disk = 0;
    // The letter is given in lower case while the script expects volume E, so the probe must treat
    // both alike. The disk number comes back through the second argument.
    ASSERT_TRUE(device.ProbeVolume('e', disk, DeviceFlags::kProbeInbox));
    ASSERT_EQ(disk, 1u);
    ASSERT_EQ(device.GetFlags(), DeviceFlags::kInboxNvme | DeviceFlags::kVolume);
  }

 protected:
  // The order of these two members matters: the device is built from the backend, so the backend
  // has to exist first and go last.
  ScriptedBackend backend;
  StorageDevice device{backend};
};

// The block is handed the caller's span, so the data array must outlive the request. The sense
// length of 32 is less than the sense area holds, which the executor test relies on.
ScsiRequestBlock InquiryRequest(std::span<std::uint8_t> data) {
  ScsiRequestBlock srb{};
  srb.command = ScsiRequestBlock::kCommandExecute;
  srb.flags = ScsiRequestBlock::kFlagDataIn;
  srb.dataLength = static_cast<std::uint32_t>(data.size());
  srb.dataBuffer = data;
  srb.senseLength = 32;
  srb.cdbLength = 6;
  std::copy(kInquiryCdb.begin(), kInquiryCdb.end(), srb.cdb.begin());
  return srb;
}

// ---------------------------------------------------------------- request executor

TEST_F(LoopbackTest, ExecutorJudgesScsiStatusAndSense) {
  Bytes ataOk(32, 0), ataError(32, 0), plain(32, 0);
  // 0x72 marks descriptor-format sense and 0x70, used for the plain case, the fixed format.
  ataOk[0] = ataError[0] = 0x72;
  ataOk[8] = ataError[8] = 0x09;  // ATA Status Return descriptor
  // The descriptor begins at byte 8 and holds the ATA status in its byte 13, hence 21. Bit 0 is
  // the error bit, so 0x50 is a good end and 0x51 a failed one.
  ataOk[21] = 0x50;
  ataError[21] = 0x51;
  plain[0] = 0x70;
  // In fixed format this byte holds the sense key; 5 is an illegal request.
  plain[2] = 0x05;
  struct Case {
    const char* name;
    Reply reply;
    std::uint8_t status;
    std::uint8_t targetStatus;
    Bytes senseHead;  // the sense area's first bytes afterwards
  };
  // A check condition is not a failure by itself: with an ATA status free of the error bit the
  // request ends as 1. Other sense, or a busy device, ends as 4. When the system refuses the call,
  // error 87 (invalid parameter) becomes 0xE6 with sense key 5, and another error becomes 4 with
  // sense key 4.
  const Case cases[] = {
      {"good", ScsiStatus(0x00), 1, 0x00, {0xEE, 0xEE, 0xEE}},
      {"ATA status without error", ScsiStatus(0x02, ataOk), 1, 0x02, ataOk},
      {"ATA status with error", ScsiStatus(0x02, ataError), 4, 0x02, ataError},
      {"other sense", ScsiStatus(0x02, plain), 4, 0x02, plain},
      {"busy", ScsiStatus(0x08), 4, 0x08, {0xEE, 0xEE, 0xEE}},
      {"invalid parameter", Fails(87), 0xE6, 0xEE, {0x70, 0x00, 0x05, 0x00}},
      {"other error", Fails(1117), 4, 0xEE, {0x70, 0x00, 0x04, 0x00}},
  };
  ProbeInboxDrive();
  // The test opens the device itself, so the requests in the loop share this handle and the script
  // has no open or close between them.
  backend.ExpectOpen(kDrive);
  ASSERT_TRUE(device.Open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.ExpectCdb(kInquiryCdb, c.reply);
    std::array<std::uint8_t, 56> data{};
    ScsiRequestBlock srb = InquiryRequest(data);
    // Both presets are values that no reply here writes, so an 0xEE found afterwards means the
    // executor left that byte alone.
    srb.targetStatus = 0xEE;
    srb.senseArea.fill(0xEE);
    EXPECT_EQ(device.ExecuteRequest(srb, true), c.status);
    EXPECT_EQ(srb.status, c.status);
    EXPECT_EQ(srb.targetStatus, c.targetStatus);
    EXPECT_EQ(Bytes(srb.senseArea.begin(), srb.senseArea.begin() + c.senseHead.size()), c.senseHead);
    // This picks the two rows in which the system call itself failed: either the special status,
    // or a 4 whose target status still has its preset.
    if (c.status == 0xE6 || (c.status == 4 && c.targetStatus == 0xEE)) {
      // Fixed-format sense over the 32 bytes asked for; the rest of the area untouched.
      EXPECT_EQ(srb.senseArea[31], 0x00);
      EXPECT_EQ(srb.senseArea[32], 0xEE);
    }
  }
  backend.ExpectClose();
  device.Close();
}

TEST_F(LoopbackTest, PassThroughRequestCarriesAddressDirectionAndTimeout) {
  // A timeout of 0 does not mean none: it is sent as 65536, while another value such as 30 goes
  // out unchanged.
  const std::pair<std::uint32_t, std::uint32_t> timeouts[] = {{0, 65536}, {30, 30}};
  ProbeInboxDrive();
  for (const auto& [set, expected] : timeouts) {
    device.SetTimeout(set);
    // The address 0x10 and the count 2 appear in the command, and the count also sets the transfer
    // length: 2 * 512 = 1024.
    backend.ExpectOpen(kDrive)
        .ExpectCdb(Cdb10({0x28, 0x04, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x02, 0x00}),
                   [expected = expected](Call& call) {  // clang 14 cannot capture a structured binding
                     const platform::ScsiPassThroughRequest& r = *call.scsi;
                     EXPECT_EQ(r.length, 44);
                     EXPECT_EQ(r.pathId, 0);
                     EXPECT_EQ(r.targetId, 1);
                     EXPECT_EQ(r.lun, 0);
                     EXPECT_EQ(r.cdbLength, 10);
                     EXPECT_EQ(r.senseInfoLength, 32);
                     EXPECT_EQ(r.dataIn, 1);
                     EXPECT_EQ(r.dataTransferLength, 1024u);
                     EXPECT_EQ(call.data.size(), 1024u);
                     EXPECT_EQ(r.timeOutValue, expected);
                     // The sense area begins at 48, four bytes past the 44 that the length field
                     // names, so the two numbers cannot stand in for each other.
                     EXPECT_EQ(r.senseInfoOffset, 48u);
                     // The command field has sixteen bytes; the six behind a ten-byte command must
                     // be zero and not left over from an earlier request.
                     EXPECT_EQ(Bytes(r.cdb.begin() + 10, r.cdb.end()), Bytes(6, 0));
                     return IoStatus::Success();
                   })
        .ExpectClose();
    // The reply leaves the data alone, so the zeros found after the read can only have come from
    // the device object clearing this 0xFF.
    std::vector<std::uint8_t> sectors(1024, 0xFF);
    EXPECT_TRUE(device.Read10(0x10, 2, sectors));
    EXPECT_EQ(sectors, Bytes(1024, 0));  // zeroed before the read
  }
}

TEST_F(LoopbackTest, RequestCommandsOtherThanExecuteSendNothing) {
  // Commands 0 and 3 are answered with success and the others with an error, in both cases without
  // reaching the backend: the script has only the open and the close.
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 1}, {3, 1}, {1, 4}, {4, 4}, {0xFF, 4}};
  ProbeInboxDrive();
  backend.ExpectOpen(kDrive);
  ASSERT_TRUE(device.Open());
  for (const auto& [command, status] : cases) {
    std::array<std::uint8_t, 56> data{};
    ScsiRequestBlock srb = InquiryRequest(data);
    srb.command = command;
    EXPECT_EQ(device.ExecuteRequest(srb, true), status) << int{command};
  }
  backend.ExpectClose();
  device.Close();
}

// READ CAPACITY(16) goes out only after READ CAPACITY(10) answered FFFFFFFFh, as its own
// request of 32 bytes in; any other disk sends READ CAPACITY(10) alone (the script
// refuses a request more).
TEST_F(LoopbackTest, ReadCapacityAsksTheSixteenByteFormOnlyPast32Bits) {
  const Bytes past32 = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00};
  // The reply first checks the request's own form, then hands over to ScsiGood for the answer, so
  // the later row needs no separate test.
  const Reply fourTerabytes = [](Call& call) {
    EXPECT_EQ(call.scsi->cdbLength, 16);
    EXPECT_EQ(call.scsi->dataIn, 1);
    EXPECT_EQ(call.scsi->dataTransferLength, 32u);
    EXPECT_EQ(call.data.size(), 32u);
    return ScsiGood({0x00, 0x00, 0x00, 0x01, 0xD1, 0xC0, 0xBE, 0xAF, 0x00, 0x00, 0x02, 0x00})(call);
  };
  // Fixed-format sense: key 5, an illegal request, with code 0x20 at byte 12 for an unknown
  // command. This is how a device without the longer form replies.
  Bytes illegal(18, 0);
  illegal[0] = 0x70;
  illegal[2] = 0x05;
  illegal[12] = 0x20;
  struct Case {
    const char* name;
    Bytes answer10;
    std::optional<Reply> reply16;  // none: READ CAPACITY(16) must not be sent
    std::uint64_t sectors;
    std::uint32_t blockLength;
  };
  // The last two rows hold the fallback. If the long command is refused, or its answer is less
  // than the short one already proved, the result is FFFFFFFFh + 1 = 0x100000000 sectors with the
  // short answer's block length of 512. In the last row the long answer claims a last address of
  // 0x1000, so it is dropped as a whole. ReadCapacity still returns true in both.
  const Case cases[] = {
      {"small disk", kCapacityAnswer, std::nullopt, 0x1000, 512},
      {"last LBA FFFFFFFEh", {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x02, 0x00}, std::nullopt, 0xFFFFFFFF, 512},
      {"4 TB", past32, fourTerabytes, 7814037168, 512},
      {"4096-byte blocks", past32, ScsiGood({0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0x10, 0}), 0x200000001, 4096},
      {"READ CAPACITY(16) refused", past32, ScsiStatus(0x02, illegal), 0x100000000, 512},
      {"READ CAPACITY(16) below the bound", past32, ScsiGood({0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00}), 0x100000000, 512},
  };
  ProbeInboxDrive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.ExpectOpen(kDrive).ExpectCdb(kReadCapacityCdb, ScsiGood(c.answer10)).ExpectClose();
    // The longer command has an opening of its own; it does not share the handle of the first.
    if (c.reply16) backend.ExpectOpen(kDrive).ExpectCdb(kReadCapacity16Cdb, *c.reply16).ExpectClose();
    std::uint64_t sectors = 0;
    std::uint32_t blockLength = 0;
    EXPECT_TRUE(device.ReadCapacity(&sectors, &blockLength));
    EXPECT_EQ(sectors, c.sectors);
    EXPECT_EQ(blockLength, c.blockLength);
    // A step left over would mean that the longer command was expected but not sent.
    EXPECT_EQ(backend.Remaining(), 0u);
  }
}

// The probe keeps the 64-bit size as the drive's capacity.
TEST_F(LoopbackTest, ProbeKeepsTheCapacityOfADrivePast32Bits) {
  // The identify steps stay the same and only the capacity requests differ, which is what the
  // function argument is for.
  ProbeInboxDriveSizedBy([this] {
    backend.ExpectOpen(kDrive)
        .ExpectCdb(kReadCapacityCdb, ScsiGood({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x02, 0}))
        .ExpectClose();
    backend.ExpectOpen(kDrive)
        .ExpectCdb(kReadCapacity16Cdb, ScsiGood({0x00, 0x00, 0x00, 0x01, 0xD1, 0xC0, 0xBE, 0xAF, 0x00, 0x00, 0x02, 0x00}))
        .ExpectClose();
  });
  EXPECT_EQ(device.GetCapacity(), 7814037168u);
}

TEST_F(LoopbackTest, ExecuteCdbTakesAtMostSixteenBytes) {
  ProbeInboxDrive();
  const Bytes seventeen(17, 0x12), sixteen = {0x85, 0x08, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xEC, 0};
  std::array<std::uint8_t, 512> data{};
  // Seventeen bytes do not fit the request's command field, so the call is refused before the
  // device is opened; no step has been scripted for it.
  EXPECT_EQ(device.ExecuteCdb(seventeen, false, 0, {}), StorageDevice::kCdbRefused);
  EXPECT_EQ(backend.Remaining(), 0u);
  backend.ExpectOpen(kDrive).ExpectCdb(sixteen).ExpectClose();
  EXPECT_EQ(device.ExecuteCdb(sixteen, false, 512, data), 1);
}

TEST_F(LoopbackTest, TraceWritesOneLinePerRequest) {
  ProbeInboxDrive();
  // Tracing is turned on only after the probe, so the probe's own requests leave no lines in the
  // captured text.
  device.SetTrace(true);
  platform::DebugCapture capture;
  backend.ExpectOpen(kDrive).ExpectCdb(kInquiryCdb).ExpectClose();
  std::array<std::uint8_t, 56> data{};
  EXPECT_TRUE(device.Inquiry(data));
  // The line holds the device, the command in hex, the data length in decimal, then the request
  // status and the SCSI status in hex.
  EXPECT_EQ(capture.Text(), "[StorageDevice]PHYSICALDRIVE1 CDB 12 00 00 00 38 00 len 56 -> 01 scsi 00\n");
}

// ---------------------------------------------------------------- Scsi-port devices, address

TEST_F(LoopbackTest, ScsiPortDeviceTakesNoScsiAndKeepsItsFirstAddress) {
  std::uint32_t unused = 0;
  // Neither of these routes can run on a bare Scsi port, so without the miniport flag the probe
  // fails and sends nothing.
  EXPECT_FALSE(device.ProbeScsiPort(3, DeviceFlags::kProbeInbox | DeviceFlags::kProbeTunnel));
  backend.ExpectOpen(DevicePath::ScsiPort(3)).Expect(Kind::Miniport, MiniportAnswer()).ExpectClose();
  ASSERT_TRUE(device.ProbeScsiPort(3, DeviceFlags::kProbeMiniport));
  EXPECT_EQ(device.GetFlags(), DeviceFlags::kNvmeMiniport | DeviceFlags::kScsiPort);
  EXPECT_EQ(device.GetDisplayName(), "SCSI 3:");
  EXPECT_EQ(device.GetDriveNumber(), 3u);
  // Capacity and serial stay empty after this probe, whose script holds a single miniport request
  // and no SCSI command.
  EXPECT_EQ(device.GetCapacity(), 0u);
  EXPECT_EQ(device.GetSerial(), "");
  // A probed object refuses every further probe without a request.
  EXPECT_FALSE(device.ProbeScsiPort(3, DeviceFlags::kProbeMiniport));
  EXPECT_FALSE(device.ProbeVolume('c', unused, DeviceFlags::kProbeMiniport));
  EXPECT_FALSE(device.ProbePhysicalDrive(0, DeviceFlags::kProbeMiniport));

  EXPECT_EQ(device.GetPort(), StorageDevice::kNoPort);
  device.SetScsiAddress(3, 1, 0);
  // The first address sticks: port 3, target part 1 and 0 pack to 0x030100, and the second call
  // changes none of it.
  device.SetScsiAddress(5, 2, 2);  // the port is known now
  EXPECT_EQ(device.GetScsiAddress(), 0x030100u);

  backend.ExpectOpen(DevicePath::ScsiPort(3));
  ASSERT_TRUE(device.OpenScsiPort());
  std::array<std::uint8_t, 56> data{};
  ScsiRequestBlock srb = InquiryRequest(data);
  // Although the port is open, a SCSI request is answered with the no-device status and does not
  // reach the backend.
  EXPECT_EQ(device.ExecuteRequest(srb, true), ScsiRequestBlock::kStatusNoDevice);
  // The test does not close the port itself; Reset has to do it before it clears the flags and the
  // address.
  backend.ExpectClose();
  device.Reset();
  EXPECT_EQ(device.GetFlags(), 0u);
  EXPECT_EQ(device.GetPort(), StorageDevice::kNoPort);
}

// ---------------------------------------------------------------- NVMe routes

NvmePassThroughBlock GetLogPage(std::uint32_t length) {
  NvmePassThroughBlock block(length);
  block.SetOpcode(0x02);
  block.SetNsid(0xFFFFFFFF);
  // The upper half holds the number of dwords less one, the lower half the log page: 512 bytes
  // give 512 / 4 - 1 = 127, so the dword is 0x007F0002.
  block.SetCdw(10, ((length / 4 - 1) << 16) | 0x02);
  return block;
}

TEST_F(LoopbackTest, RouteFollowsTheFlagWord) {
  struct Case {
    const char* name;
    // The table keeps a pointer to the fixture's probe helper, so each row brings the device to
    // its own route before the same command is sent.
    void (LoopbackTest::*probe)();
    std::function<void(ScriptedBackend&)> route;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"inbox", &LoopbackTest::ProbeInboxDrive,
       [](ScriptedBackend& b) { b.ExpectOpen(kDrive).Expect(Kind::ProtocolQuery).ExpectClose(); },
       {"Open \\\\.\\PHYSICALDRIVE1", "ProtocolQuery", "Close"}},
      {"tunnel", &LoopbackTest::ProbeTunnelDrive,
       [](ScriptedBackend& b) {
         // The data stage asks for the command's 512 bytes, while the command and status blocks
         // keep their 1024.
         b.ExpectOpen(kDrive)
             .ExpectCdb(BufferCdb(0x3B, 0, 1024))
             .ExpectCdb(BufferCdb(0x3C, 1, 512))
             .ExpectCdb(BufferCdb(0x3C, 2, 1024), TunnelStatus(1))
             .ExpectClose();
       },
       {"Open \\\\.\\PHYSICALDRIVE1", "Scsi 3B", "Scsi 3C", "Scsi 3C", "Close"}},
      {"miniport", &LoopbackTest::ProbeMiniportDrive,
       [](ScriptedBackend& b) {
         b.ExpectOpen(DevicePath::ScsiPort(kMiniportPort)).Expect(Kind::Miniport).ExpectClose();
       },
       {"Open \\\\.\\Scsi4:", "Miniport", "Close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (this->*c.probe)();
    // The backend's record also holds the probe's requests; remembering the count lets the
    // comparison begin behind them.
    const std::size_t before = backend.Seen().size();
    c.route(backend);
    NvmePassThroughBlock block = GetLogPage(512);
    EXPECT_TRUE(device.ExecuteNvmeCommand(block, 512, true, true));
    EXPECT_EQ(std::vector<std::string>(backend.Seen().begin() + before, backend.Seen().end()), c.requests);
    // A probed object refuses a further probe, so it has to be reset before the next row.
    device.Reset();
  }
}

TEST_F(LoopbackTest, InboxDriverGetsOneRequestPerCommandKind) {
  struct Case {
    const char* name;
    std::uint8_t opcode;
    bool admin;
    std::uint32_t nsid, cdw10, cdw11;
    std::vector<Kind> requests;  // between open and close
    std::function<void(Call&)> check;
  };
  // The driver has no single request for NVMe commands, so opcode and queue choose one. Identify
  // and log pages become queries, vendor opcodes become protocol commands, and firmware commands
  // get the firmware requests. The numbers in the checks follow from the block: for the download,
  // dword 11 holds 0x40 dwords, so the offset is 0x40 * 4 = 0x100, and the size is 40 + 512 = 552.
  const Case cases[] = {
      {"identify controller", 0x06, true, 0, 1, 0, {Kind::ProtocolQuery},
       [](Call& c) {
         // Dword 10 decides the property: 1 asks for the controller and goes to the adapter, while
         // 0 asks for a namespace, goes to the device and carries the namespace id as the
         // sub-value.
         EXPECT_EQ(c.query->propertyId, platform::kPropertyAdapterProtocolSpecific);
         EXPECT_EQ(c.query->queryType, 0u);
         EXPECT_EQ(c.query->protocolType, platform::kProtocolTypeNvme);
         EXPECT_EQ(c.query->dataType, 1u);
         EXPECT_EQ(c.query->requestValue, 1u);
         EXPECT_EQ(c.query->requestSubValue, 0u);
         EXPECT_EQ(c.query->dataOffset, 40u);
         EXPECT_EQ(c.query->dataLength, 512u);
       }},
      {"identify namespace", 0x06, true, 1, 0, 0, {Kind::ProtocolQuery},
       [](Call& c) {
         EXPECT_EQ(c.query->propertyId, platform::kPropertyDeviceProtocolSpecific);
         EXPECT_EQ(c.query->requestValue, 0u);
         EXPECT_EQ(c.query->requestSubValue, 1u);
       }},
      {"log page", 0x02, true, 0xFFFFFFFF, 0x007F00C6, 0, {Kind::ProtocolQuery},
       [](Call& c) {
         EXPECT_EQ(c.query->propertyId, platform::kPropertyDeviceProtocolSpecific);
         EXPECT_EQ(c.query->dataType, 2u);
         // Only the page number is passed on from dword 10; the dword count 0x7F in its upper half
         // is left out, and the namespace id becomes the sub-value.
         EXPECT_EQ(c.query->requestValue, 0xC6u);
         EXPECT_EQ(c.query->requestSubValue, 0xFFFFFFFFu);
       }},
      {"vendor admin read", 0xC2, true, 0, 128, 0, {Kind::ProtocolCommand},
       [](Call& c) {
         const auto& p = *c.protocol;
         EXPECT_EQ(p.version, 1u);
         EXPECT_EQ(p.length, 84u);
         EXPECT_EQ(p.protocolType, platform::kProtocolTypeNvme);
         EXPECT_EQ(p.flags, platform::kProtocolCommandAdapterRequest);
         EXPECT_EQ(p.commandLength, 64u);
         EXPECT_EQ(p.errorInfoLength, 64u);
         // The parts follow one another: the 64-byte command ends at 144, the 64 bytes of error
         // information end at 144 + 64 = 208, and the data begin there.
         EXPECT_EQ(p.errorInfoOffset, 144u);
         EXPECT_EQ(p.timeOutValue, 65536u);
         EXPECT_EQ(p.commandSpecific, platform::kProtocolSpecificAdminCommand);
         EXPECT_EQ(p.command[0], 0xC2);
         // Byte 40 of the command is the low byte of dword 10, since 10 * 4 = 40.
         EXPECT_EQ(p.command[40], 128);
         EXPECT_EQ(p.dataFromDeviceTransferLength, 512u);
         EXPECT_EQ(p.dataFromDeviceBufferOffset, 208u);
         EXPECT_EQ(p.dataToDeviceTransferLength, 0u);
       }},
      {"vendor I/O write", 0x81, false, 1, 0, 0, {Kind::ProtocolCommand},
       [](Call& c) {
         EXPECT_EQ(c.protocol->commandSpecific, platform::kProtocolSpecificIoCommand);
         EXPECT_EQ(c.protocol->dataToDeviceTransferLength, 512u);
         EXPECT_EQ(c.protocol->dataToDeviceBufferOffset, 208u);
         EXPECT_EQ(c.protocol->dataFromDeviceTransferLength, 0u);
         EXPECT_EQ(c.data[0], 0xD0);  // the block's data went along
       }},
      {"vendor admin without data", 0xC0, true, 0, 0, 0, {Kind::ProtocolCommand},
       [](Call& c) {
         EXPECT_EQ(c.protocol->dataToDeviceTransferLength, 0u);
         EXPECT_EQ(c.protocol->dataFromDeviceTransferLength, 0u);
       }},
      {"firmware commit of slot 3", 0x10, true, 0, 0x0B, 0, {Kind::FirmwareActivate},
       [](Call& c) {
         EXPECT_EQ(c.activate->version, 16u);
         EXPECT_EQ(c.activate->size, 16u);
         EXPECT_EQ(c.activate->flags, 1u);
         EXPECT_EQ(c.activate->slot, 1);
       }},
      {"firmware download", 0x11, true, 0, 127, 0x40, {Kind::FirmwareGetInfo, Kind::FirmwareDownload},
       [](Call& c) {
         // The same check runs for both requests of this row, and the first of them, which asks
         // for the slot information, has no download block to look at.
         if (c.kind != Kind::FirmwareDownload) return;
         EXPECT_EQ(c.download->version, 40u);
         EXPECT_EQ(c.download->size, 552u);
         EXPECT_EQ(c.download->flags, 1u);
         EXPECT_EQ(c.download->slot, 1);
         EXPECT_EQ(c.download->offset, 0x100u);
         EXPECT_EQ(c.download->bufferSize, 512u);
         EXPECT_EQ(c.image.size(), 512u);
         EXPECT_EQ(c.image[0], 0xD0);
       }},
  };
  ProbeInboxDrive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NvmePassThroughBlock block(512);
    block.SetOpcode(c.opcode);
    block.SetNsid(c.nsid);
    block.SetCdw(10, c.cdw10);
    block.SetCdw(11, c.cdw11);
    // This marker tells the two directions apart: a write must carry it to the driver, and a read
    // must replace it.
    block.Data()[0] = 0xD0;
    backend.ExpectOpen(kDrive);
    for (Kind kind : c.requests) {
      backend.Expect(kind, [&c](Call& call) {
        c.check(call);
        // The error information holds the completion, whose byte 14 is the low status byte. The
        // call still returns true with this status set, so true means that the command was
        // carried, not that the drive accepted it.
        if (call.kind == Kind::ProtocolCommand) call.protocol->errorInfo[14] = 0x02;  // a status in the completion
        // The reply fills the data for writes too, so the check after the call proves that nothing
        // is copied back unless the command reads.
        std::fill(call.data.begin(), call.data.end(), 0x5A);
        return IoStatus::Success();
      });
    }
    backend.ExpectClose();
    EXPECT_TRUE(device.ExecuteNvmeCommand(block, 512, c.admin, true));
    // Data come back from reads only; a completion only from protocol commands.
    const bool read = (c.opcode & 3) == 2;
    EXPECT_EQ(block.Data()[0], read ? 0x5A : 0xD0);
    // Queries and firmware requests have no completion to copy, so the status field stays 0 for
    // them.
    EXPECT_EQ(block.StatusField(), c.requests[0] == Kind::ProtocolCommand ? 0x0002 : 0);
  }
}

// The first four calls must be refused before the drive is opened, since nothing is scripted for
// them. Opcode 0x02 is a log page on the admin queue, but the same opcode as an I/O command has no
// matching request here.
TEST_F(LoopbackTest, InboxDriverRefusesWhatItCannotCarry) {
  ProbeInboxDrive();
  NvmePassThroughBlock format;
  format.SetOpcode(0x80);  // Format NVM
  EXPECT_FALSE(device.ExecuteNvmeCommand(format, 0, true, true));
  NvmePassThroughBlock ioRead(512);
  ioRead.SetOpcode(0x02);
  EXPECT_FALSE(device.ExecuteNvmeCommand(ioRead, 512, false, true));
  EXPECT_FALSE(device.SendControlCode(0xE0001C00));
  NvmePassThroughBlock small(16);
  small.SetOpcode(0xC2);
  EXPECT_FALSE(device.ExecuteNvmeCommand(small, 17, true, true));  // more data than the block holds
  EXPECT_EQ(backend.Remaining(), 0u);

  // The download depends on the slot information: when that query fails, the device is closed and
  // no image is sent.
  backend.ExpectOpen(kDrive).Expect(Kind::FirmwareGetInfo, Fails(1)).ExpectClose();
  NvmePassThroughBlock download(512);
  download.SetOpcode(0x11);
  EXPECT_FALSE(device.ExecuteNvmeCommand(download, 512, true, true));
}

TEST_F(LoopbackTest, FailedIdentifyLeavesTheCallersBufferAlone) {
  ProbeInboxDrive();
  // The reply fails after filling the buffer with 0x77, so finding 0xCC at both ends shows that
  // the answer was dropped.
  backend.ExpectOpen(kDrive).Expect(Kind::ProtocolQuery, FillData(0x77, IoStatus::Failure(31))).ExpectClose();
  std::array<std::uint8_t, 4096> out;
  out.fill(0xCC);
  EXPECT_FALSE(device.NvmeIdentify(out, 0, true));
  EXPECT_EQ(out[0], 0xCC);
  EXPECT_EQ(out[4095], 0xCC);
}

TEST_F(LoopbackTest, MiniportBlockSaysDirectionAndLengths) {
  struct Case {
    const char* name;
    std::uint8_t opcode;
    std::uint32_t controlCode;  // 0: an NVMe command
    bool admin;
    std::uint32_t direction, returnLength, inputLength;
    const char* signature;
    std::uint32_t code;
  };
  // The whole block is 153 + 512 = 665 bytes, and the data travel only where needed: a write sends
  // 665 and takes back 153, a read the reverse, and a command without data uses 153 both ways. A
  // control code may move data either way, so it gets direction 3 and the full length twice.
  const Case cases[] = {
      {"write", 0xC1, 0, true, 1, 153, 665, "NvmeMini", 0xE0002000},
      {"read", 0xC2, 0, false, 2, 665, 153, "NvmeMini", 0xE0002000},
      {"no data", 0xC0, 0, true, 0, 153, 153, "NvmeMini", 0xE0002000},
      {"control code", 0x00, 0xE0001C00, true, 3, 665, 665, "QrvCtrl ", 0xE0001C00},
  };
  ProbeMiniportDrive();
  device.SetTimeout(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NvmePassThroughBlock block(512);
    block.SetOpcode(c.opcode);
    // For an NVMe command signature and code are left unset, because the device has to fill them
    // in; those of a control code must come through unchanged.
    if (c.controlCode != 0) {
      block.SetSignature("QrvCtrl ");
      block.SetControlCode(c.controlCode);
    }
    backend.ExpectOpen(DevicePath::ScsiPort(kMiniportPort))
        .Expect(Kind::Miniport,
                [&c](Call& call) {
                  // The buffer handed over is the full block in each row; only the two lengths
                  // tell the driver how much of it to use.
                  EXPECT_EQ(call.data.size(), 665u);
                  EXPECT_EQ(call.inputLength, c.inputLength);
                  EXPECT_EQ(call.outputLength, c.returnLength);
                  call.data[130] = 0x02;  // the driver writes the completion into the block
                  return IoStatus::Success();
                })
        .ExpectClose();
    EXPECT_TRUE(device.ExecuteNvmeCommand(block, 512, c.admin, true));
    EXPECT_EQ(block.HeaderLength(), 28u);
    EXPECT_EQ(block.Signature(), c.signature);
    EXPECT_EQ(block.ControlCode(), c.code);
    EXPECT_EQ(block.Timeout(), 10u);
    // This length leaves out the header: 665 - 28 = 637.
    EXPECT_EQ(block.Length(), 637u);
    EXPECT_EQ(block.Direction(), c.direction);
    // Admin commands go to queue 0, I/O commands to queue 1.
    EXPECT_EQ(block.QueueId(), c.admin ? 0u : 1u);
    EXPECT_EQ(block.DataBufferLen(), 512u);
    EXPECT_EQ(block.MetaDataLength(), 0u);
    EXPECT_EQ(block.ReturnBufferLen(), c.returnLength);
    EXPECT_EQ(block.StatusField(), 0x0002);
  }
}

TEST_F(LoopbackTest, TunnelNeedsAValidStatusBlock) {
  struct Case {
    const char* name;
    Reply status;
    bool carried;
  };
  // A command counts as carried only with the exact tag and the valid bit. The third row spells
  // the tag with a capital E, and the last row fails the read itself.
  const Case cases[] = {
      {"valid", TunnelStatus(1, 0x04), true},
      {"valid bit clear", TunnelStatus(0, 0x04), false},
      {"no tag", ScsiGood({'N', 'V', 'M', 'E', 1}), false},
      {"read fails", ScsiStatus(2), false},
  };
  ProbeTunnelDrive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NvmePassThroughBlock block(0);
    block.SetOpcode(0xC0);
    backend.ExpectOpen(kDrive)
        .ExpectCdb(BufferCdb(0x3B, 0, 1024))
        .ExpectCdb(BufferCdb(0x3C, 1, 1024))
        .ExpectCdb(BufferCdb(0x3C, 2, 1024), c.status)
        .ExpectClose();
    EXPECT_EQ(device.ExecuteNvmeCommand(block, 0, true, true), c.carried);
    // The status 0x04 is in the second row's answer as well, but without the valid bit it must not
    // reach the block.
    EXPECT_EQ(block.StatusField(), c.carried ? 0x0004 : 0);
  }
}

// ---------------------------------------------------------------- ATA

TEST_F(LoopbackTest, AtaIdentifyFillsTheRequestAndJudgesTheStatus) {
  struct Case {
    const char* name;
    IoStatus io;
    std::uint8_t returnedStatus;
    bool ok;
  };
  // Both the system call and the returned status must be good: the second row fails by the error
  // bit in 0x51, the third although its status reads 0x50.
  const Case cases[] = {
      {"ready", IoStatus::Success(), 0x50, true},
      {"error bit", IoStatus::Success(), 0x51, false},
      {"refused", IoStatus::Failure(1), 0x50, false},
  };
  ProbeInboxDrive();
  device.SetTimeout(15);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.ExpectOpen(kDrive)
        .Expect(Kind::Ata,
                [&c](Call& call) {
                  const platform::AtaPassThroughRequest& r = *call.ata;
                  EXPECT_EQ(r.length, 40);
                  // The flags combine "drive ready required" (1) with "data in" (2).
                  EXPECT_EQ(r.ataFlags, 0x03);
                  EXPECT_EQ(r.timeOutValue, 15u);
                  EXPECT_EQ(r.dataTransferLength, 512u);
                  // The task file asks for one sector with device byte 0xE0 and command 0xEC,
                  // IDENTIFY DEVICE.
                  EXPECT_EQ(r.currentTaskFile.Bytes(), (std::array<std::uint8_t, 8>{0, 1, 0, 0, 0, 0xE0, 0xEC, 0}));
                  EXPECT_EQ(call.data.size(), 512u);
                  std::fill(call.data.begin(), call.data.end(), 0x41);
                  // The command register doubles as the status register on return, which is where
                  // the result is judged.
                  call.ata->currentTaskFile.command = c.returnedStatus;
                  return c.io;
                })
        .ExpectClose();
    std::array<std::uint8_t, 512> out;
    out.fill(0xCC);
    EXPECT_EQ(device.AtaIdentify(out), c.ok);
    // The reply fills its data in each row, so the untouched 0xCC shows that they are copied out
    // only after both checks pass.
    EXPECT_EQ(out[0], c.ok ? 0x41 : 0xCC);
  }
  // Data without a direction is refused before anything is sent.
  backend.ExpectOpen(kDrive).ExpectClose();
  platform::AtaPassThroughRequest request;
  std::array<std::uint8_t, 512> buffer{};
  EXPECT_FALSE(device.AtaPassThrough(buffer, 512, request, true));
}

// ---------------------------------------------------------------- volume lock

struct LockCase {
  const char* name;
  int osMajor;
  bool tolerate;
  // Each pair is an operation and whether it succeeds, in the order in which the backend must see
  // them.
  std::vector<std::pair<VolumeOperation, bool>> onOpen;
  bool opens;
  bool locked;
  std::vector<std::pair<VolumeOperation, bool>> onClose;  // when it opened
};

// GoogleTest uses this to print a parameter; without it a failure would show the struct's raw
// bytes.
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

// The fixture is already a Test, so the parameter comes in through the interface class and not
// through TestWithParam.
class VolumeLockTest : public LoopbackTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(VolumeLockTest, LockFormFollowsTheSystemGeneration) {
  const LockCase& c = GetParam();
  vorlane::test::TempProgramFolder folder;
  // The system generation is written before the device below is built. The fixture's own device
  // already exists by now, so this test uses a backend and a device of its own.
  platform::IniFile(platform::JoinPath(folder.Path(), "Platform.ini"))
      .WriteInteger("PLATFORM", "OsMajorVersion", c.osMajor);
  ScriptedBackend volumeBackend;
  StorageDevice volume(volumeBackend);
  ScriptInboxVolumeProbe(volumeBackend, c.osMajor);
  std::uint32_t disk = 0;
  ASSERT_TRUE(volume.ProbeVolume('E', disk, DeviceFlags::kProbeInbox));

  volumeBackend.ExpectOpen(kVolume);
  for (const auto& [op, ok] : c.onOpen) volumeBackend.ExpectVolume(op, ok);
  // When the open is refused, the handle it had obtained must be closed by Open itself, as the
  // test will not call Close.
  if (!c.opens) volumeBackend.ExpectClose();
  EXPECT_EQ(volume.Open(c.tolerate), c.opens);
  EXPECT_EQ(volume.IsOpen(), c.opens);
  // An open volume is not always a locked one: with the failure tolerated the handle stays usable
  // while the flag stays clear.
  EXPECT_EQ((volume.GetFlags() & DeviceFlags::kVolumeLocked) != 0, c.locked);
  if (c.opens) {
    for (const auto& [op, ok] : c.onClose) volumeBackend.ExpectVolume(op, ok);
    volumeBackend.ExpectClose();
    volume.Close();
    EXPECT_EQ(volume.GetFlags() & DeviceFlags::kVolumeLocked, 0u);
  }
}

using Op = VolumeOperation;
INSTANTIATE_TEST_SUITE_P(
    Generations, VolumeLockTest,
    ::testing::Values(
        LockCase{"gen10", 10, false, {{Op::Lock, true}, {Op::Dismount, true}}, true, true,
                 {{Op::Unlock, true}, {Op::IsMounted, true}}},
        LockCase{"gen10DismountFails", 10, false, {{Op::Lock, true}, {Op::Dismount, false}, {Op::Unlock, true}}, false,
                 false, {}},
        LockCase{"gen10DismountFailsTolerated", 10, true,
                 {{Op::Lock, true}, {Op::Dismount, false}, {Op::Unlock, true}}, true, false,
                 {{Op::Unlock, true}, {Op::IsMounted, true}}},
        LockCase{"gen10LockFailsTolerated", 10, true, {{Op::Lock, false}}, true, false, {{Op::Unlock, false}}},
        LockCase{"gen10LockFails", 10, false, {{Op::Lock, false}}, false, false, {}},
        LockCase{"gen5", 5, false, {{Op::Lock, true}}, true, true, {{Op::Unlock, true}}}),
    [](const ::testing::TestParamInfo<LockCase>& test) { return std::string(test.param.name); });

TEST_F(LoopbackTest, VolumeWithoutLockIsReadButNeverWritten) {
  ProbeInboxVolume();
  std::vector<std::uint8_t> sector(512, 0);
  // A read goes on without the lock, and its close still tries the unlock, which fails here as the
  // lock did.
  backend.ExpectOpen(kVolume)
      .ExpectVolume(VolumeOperation::Lock, false)
      .ExpectCdb(Cdb10({0x28, 0x04, 0, 0, 0, 7, 0, 0, 1, 0}))
      .ExpectVolume(VolumeOperation::Unlock, false)
      .ExpectClose();
  EXPECT_TRUE(device.Read10(7, 1, sector));
  // Without the lock both writing calls must close at once; a command sent between the lock and
  // the close would not match the script.
  backend.ExpectOpen(kVolume).ExpectVolume(VolumeOperation::Lock, false).ExpectClose();
  EXPECT_FALSE(device.Write10(7, 1, sector));
  backend.ExpectOpen(kVolume).ExpectVolume(VolumeOperation::Lock, false).ExpectClose();
  EXPECT_FALSE(device.WriteBuffer(0x05, 0, 1, sector));
  EXPECT_EQ(backend.Seen().end()[-1], "Close");
}

TEST_F(LoopbackTest, TransfersLargerThanTheirCdbOrBufferSendNothing) {
  ProbeInboxDrive();
  std::vector<std::uint8_t> buffer(1024);
  // Three sectors need 3 * 512 = 1536 bytes, more than the 1024 given.
  EXPECT_FALSE(device.Read10(0, 3, buffer));                  // buffer too small
  EXPECT_FALSE(device.Write10(0, 0x10000, buffer));           // count beyond 16 bits
  // 0x8000 units of 512 bytes make 0x1000000, one more than the largest 24-bit length.
  EXPECT_FALSE(device.ReadBuffer(0xFF, 1, 0x8000, buffer));   // length beyond 24 bits
  EXPECT_EQ(backend.Remaining(), 0u);
}

}  // namespace
}  // namespace vorlane::device
