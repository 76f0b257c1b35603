// The simulated VX5150QE firmware through the backend, by each of its three routes.

#include <gtest/gtest.h>

#include <functional>

#include "sim/SimTestSupport.h"
#include "sim/drive/NvmeDrive.h"

namespace vorlane::sim::test {
namespace {

using platform::DevicePath;

const RouteCase kRoutes[] = {
    {"tunnel", "TUN-A", DevicePath::PhysicalDrive(1), &SimStationTest::Tunnel},
    {"inbox", "INB-B", DevicePath::PhysicalDrive(2), &SimStationTest::Inbox},
    {"miniport", "MIN-C", DevicePath::ScsiPort(4), &SimStationTest::Miniport},
};

class RouteTest : public RouteFixture<SimStationTest> {
 protected:
  std::uint64_t Capacity() {
    std::uint64_t n = 0;
    station_->WithNvmeDrive(GetParam().drive, [&](NvmeDrive& d) { n = d.CapacitySectors(); });
    return n;
  }
};

TEST_P(RouteTest, IdentifyControllerCarriesTheIdentity) {
  const NvmeResult r = Send(Identify(1, 0), {}, 4096);
  ASSERT_TRUE(r.carried);
  EXPECT_TRUE(r.completion.Succeeded());
  ASSERT_EQ(r.data.size(), 4096u);
  EXPECT_EQ(r.data[0] | r.data[1] << 8, 0x1F9A);  // PCI vendor id
  std::string serial = GetParam().drive;
  serial.resize(20, ' ');
  EXPECT_EQ(Text(r.data, 4, 20), serial);
  EXPECT_EQ(Text(r.data, 24, 40).substr(0, 17), "VX5150QE NVMe SSD");
  EXPECT_EQ(Text(r.data, 24, 40).back(), ' ');
  EXPECT_EQ(Text(r.data, 64, 8).size(), 8u);
  EXPECT_EQ(r.data[260] & 0x0E, 2 << 1);  // two firmware slots
}

TEST_P(RouteTest, IdentifyNamespaceMatchesTheCapacity) {
  const NvmeResult r = Send(Identify(0, 1), {}, 4096);
  ASSERT_TRUE(r.carried);
  EXPECT_EQ(Le64(r.data, 0), Capacity());   // size
  EXPECT_EQ(Le64(r.data, 8), Capacity());   // capacity
  EXPECT_EQ(r.data[26] & 0x0F, 0);           // LBA format 0 in use
  EXPECT_EQ((Le32(r.data, 128) >> 16) & 0xFF, 9u);  // of 512-byte sectors
  // The namespace that does not exist.
  const NvmeResult bad = Send(Identify(0, 2), {}, 4096);
  if (bad.carried) {
    EXPECT_EQ(bad.completion.StatusField(), nvme_status::kInvalidNamespace);
  }
}

TEST_P(RouteTest, LogPagesHaveTheirShape) {
  const NvmeResult smart = Send(GetLogPage(0x02, 512), {}, 512);
  ASSERT_TRUE(smart.carried);
  EXPECT_EQ(smart.data[0], 0);                                  // no critical warning
  EXPECT_EQ(smart.data[1] | smart.data[2] << 8, 273 + 35);      // cool drive, kelvin
  EXPECT_EQ(smart.data[3], 100);                                // spare
  const NvmeResult vendor = Send(GetLogPage(0xC6, 1024), {}, 1024);
  ASSERT_TRUE(vendor.carried);
  EXPECT_EQ(vendor.data[0], 1);                                 // page version
  EXPECT_EQ(vendor.data[2] | vendor.data[3] << 8, 1024);
  const NvmeResult unknown = Send(GetLogPage(0x7F, 512), {}, 512);
  if (unknown.carried) {
    EXPECT_EQ(unknown.completion.StatusField(), nvme_status::kInvalidLogPage);
  }
}

TEST_P(RouteTest, FirmwareDownloadAndCommitChangeTheRevision) {
  Bytes image(8192, 0x5A);
  const std::string tag = "QRVFWREVQE2.0001";
  std::copy(tag.begin(), tag.end(), image.begin() + 300);
  for (std::uint32_t offset = 0; offset < image.size(); offset += 4096) {
    const Bytes piece(image.begin() + offset, image.begin() + offset + 4096);
    const NvmeResult r = Send(FirmwareDownload(4096, offset), piece);
    ASSERT_TRUE(r.carried);
    EXPECT_TRUE(r.completion.Succeeded());
  }
  const NvmeResult commit = Send(FirmwareCommit(1, 3));
  ASSERT_TRUE(commit.carried);
  EXPECT_TRUE(commit.completion.Succeeded());
  const NvmeResult id = Send(Identify(1, 0), {}, 4096);
  EXPECT_EQ(Text(id.data, 64, 8), "QE2.0001");
  station_->WithNvmeDrive(GetParam().drive, [](NvmeDrive& d) { EXPECT_EQ(d.FirmwareRevision(), "QE2.0001"); });
}

INSTANTIATE_TEST_SUITE_P(Routes, RouteTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& test) { return std::string(test.param.name); });

// Commands that only the tunnel and miniport routes carry (the inbox driver takes only
// identify, log pages, firmware requests and vendor commands).
class DirectRouteTest : public RouteTest {};

TEST_P(DirectRouteTest, FormatClearsTheSectorsWrittenThroughScsi) {
  const platform::DeviceHandle disk = Open(DevicePath::PhysicalDrive(GetParam().path.kind == DevicePath::Kind::ScsiPort ? 3 : 1));
  const Bytes pattern(1024, 0xC3);
  ASSERT_EQ(Write10(disk, 10, pattern).status, 0);
  station_->WithSectors(GetParam().drive, [](SectorStore& s) { EXPECT_EQ(s.StoredSectorCount(), 2u); });
  const std::uint64_t before = clock_.NowMs();
  const NvmeResult r = Send(FormatNvm());
  ASSERT_TRUE(r.carried);
  EXPECT_TRUE(r.completion.Succeeded());
  EXPECT_EQ(clock_.NowMs() - before, 50u);  // a format takes its time on the clock
  EXPECT_EQ(Read10(disk, 10, 2).data, Bytes(1024, 0));
  const NvmeResult vendor = Send(GetLogPage(0xC6, 1024), {}, 1024);
  EXPECT_EQ(Le32(vendor.data, 44), 1u);  // formats
  EXPECT_EQ(Le64(vendor.data, 0x060), 2u);  // host sectors written
  EXPECT_EQ(Send(Command{0x80, 0, 0, 0, 2}).completion.StatusField(), nvme_status::kInvalidNamespace);
}

TEST_P(DirectRouteTest, FirmwareRulesOfTheDrive) {
  std::string running;
  station_->WithNvmeDrive(GetParam().drive, [&](NvmeDrive& d) { running = d.FirmwareRevision(); });
  // No image: nothing to commit.
  EXPECT_EQ(Send(FirmwareCommit(1, 3)).completion.StatusField(), nvme_status::kInvalidFirmwareImage);
  // Pieces must follow each other.
  const Bytes piece(1024, 0x11);
  EXPECT_TRUE(Send(FirmwareDownload(1024, 0), piece).completion.Succeeded());
  EXPECT_EQ(Send(FirmwareDownload(1024, 512), piece).completion.StatusField(), nvme_status::kOverlappingRange);
  EXPECT_EQ(Send(FirmwareDownload(1024, 4096), piece).completion.StatusField(), nvme_status::kInvalidField);
  EXPECT_EQ(Send(FirmwareCommit(3, 3)).completion.StatusField(), nvme_status::kInvalidFirmwareSlot);
  // Action 1 stores the image and activates it at the next power-on.
  EXPECT_TRUE(Send(FirmwareCommit(2, 1)).completion.Succeeded());
  std::string stored;
  station_->WithNvmeDrive(GetParam().drive, [&](NvmeDrive& d) {
    stored = d.SlotRevision(2);
    EXPECT_EQ(d.PendingSlot(), 2);
    EXPECT_EQ(d.FirmwareRevision(), running);
  });
  EXPECT_EQ(stored, NvmeDrive::ImageRevision(piece));
  EXPECT_EQ(stored.front(), 'S');
  station_->SetPortPower(GetParam().drive, false);
  station_->SetPortPower(GetParam().drive, true);
  station_->WithNvmeDrive(GetParam().drive, [&](NvmeDrive& d) {
    EXPECT_EQ(d.FirmwareRevision(), stored);
    EXPECT_EQ(d.ActiveSlot(), 2);
  });
  // Action 0 rewrites the active slot; the running image runs on until an activation.
  EXPECT_TRUE(Send(FirmwareDownload(1024, 0), Bytes(1024, 0x22)).completion.Succeeded());
  EXPECT_TRUE(Send(FirmwareCommit(2, 0)).completion.Succeeded());
  station_->WithNvmeDrive(GetParam().drive, [&](NvmeDrive& d) {
    EXPECT_EQ(d.FirmwareRevision(), stored);
    EXPECT_EQ(d.SlotRevision(2), NvmeDrive::ImageRevision(Bytes(1024, 0x22)));
  });
}

TEST_P(DirectRouteTest, VendorOpcodesAreCarriedAndRefusedByTheDrive) {
  for (std::uint8_t opcode : {0xC0, 0xC1, 0xC2}) {
    const NvmeResult r = Send(WithOpcode(opcode), Bytes(512, 1), 512);
    ASSERT_TRUE(r.carried) << int(opcode);
    EXPECT_EQ(r.completion.StatusField(), nvme_status::kInvalidOpcode);
    EXPECT_TRUE(r.completion.Phase());
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, DirectRouteTest, ::testing::Values(kRoutes[0], kRoutes[2]),
                         [](const auto& test) { return std::string(test.param.name); });

class InboxTest : public SimStationTest {
 protected:
  void SetUp() override {
    SimStationTest::SetUp();
    handle_ = Open(DevicePath::PhysicalDrive(2));
  }
  platform::DeviceHandle handle_ = platform::kInvalidDeviceHandle;
};

TEST_F(InboxTest, ProtocolCommandTakesVendorOpcodesOnly) {
  const NvmeResult vendor = Inbox(handle_, WithOpcode(0xC2), {}, 512);
  ASSERT_TRUE(vendor.carried);
  EXPECT_EQ(vendor.completion.StatusField(), nvme_status::kInvalidOpcode);

  platform::StorageProtocolCommand command;
  command.command[0] = 0x80;  // Format NVM is no vendor command
  Bytes none;
  EXPECT_EQ(station_->ProtocolCommand(handle_, command, none).error, platform::kErrorInvalidFunction);
  command.command[0] = 0xC0;
  command.protocolType = 2;
  EXPECT_EQ(station_->ProtocolCommand(handle_, command, none).error, platform::kErrorInvalidParameter);
}

TEST_F(InboxTest, ProtocolCommandReportsTheNvmeStatus) {
  platform::StorageProtocolCommand command;
  command.command[0] = 0xC0;
  command.command[2] = 0x34;  // command id, echoed in the completion
  Bytes none;
  ASSERT_TRUE(station_->ProtocolCommand(handle_, command, none));
  EXPECT_EQ(command.returnStatus, platform::kProtocolStatusError);
  EXPECT_EQ(command.errorCode, nvme_status::kInvalidOpcode);
  const NvmeCompletion c = NvmeCompletion::FromBytes(command.errorInfo.data());
  EXPECT_EQ(c.dw[3] & 0xFFFF, 0x34u);
  EXPECT_EQ(c.StatusCodeType(), 0);
  EXPECT_EQ(c.StatusCode(), 1);
}

TEST_F(InboxTest, QueriesAndFirmwareRequests) {
  platform::StorageFirmwareInfo info;
  ASSERT_TRUE(station_->FirmwareGetInfo(handle_, info));
  EXPECT_EQ(info.slotCount, 2);
  EXPECT_EQ(info.activeSlot, 1);
  EXPECT_EQ(info.pendingActivateSlot, 0xFF);
  EXPECT_EQ(info.slotRevisions, (std::vector<std::string>{"QE1.0207", ""}));

  platform::StorageProtocolQuery query;
  query.dataType = 2;
  query.requestValue = 0x02;
  query.requestSubValue = 0xFFFFFFFF;
  query.dataLength = 513;  // no whole number of dwords
  Bytes data(1024);
  EXPECT_EQ(station_->ProtocolQuery(handle_, query, data).error, platform::kErrorInvalidParameter);
  query.dataLength = 2048;  // beyond the buffer
  EXPECT_EQ(station_->ProtocolQuery(handle_, query, data).error, platform::kErrorInvalidParameter);
  query.dataLength = 512;
  query.requestValue = 0x55;  // a page the drive does not have
  EXPECT_EQ(station_->ProtocolQuery(handle_, query, data).error, platform::kErrorIoDevice);

  // A firmware download must be dword-aligned and go in pieces of at most 128 KiB.
  platform::StorageFirmwareDownload download;
  download.bufferSize = 6;
  const Bytes image(256 * 1024, 1);
  EXPECT_EQ(station_->FirmwareDownload(handle_, download, image).error, platform::kErrorInvalidParameter);
  download.bufferSize = image.size();
  EXPECT_EQ(station_->FirmwareDownload(handle_, download, image).error, platform::kErrorInvalidParameter);
  // Activation of an empty slot: the drive refuses.
  platform::StorageFirmwareActivate activate;
  activate.slot = 2;
  EXPECT_EQ(station_->FirmwareActivate(handle_, activate).error, platform::kErrorIoDevice);
}

TEST_F(SimStationTest, SmartValuesEvolveWithTheDrivesLife) {
  const platform::DeviceHandle h = Open(DevicePath::PhysicalDrive(1));
  auto smart = [&] { return Tunnel(h, GetLogPage(0x02, 512), {}, 512).data; };
  Bytes s = smart();
  EXPECT_EQ(Le64(s, 128), 0u);  // power-on hours
  EXPECT_EQ(Le64(s, 112), 0u);  // power cycles

  clock_.Advance(3 * 3600000ull + 1);
  ASSERT_EQ(Write10(h, 0, Bytes(512 * 4, 7)).status, 0);
  s = smart();
  EXPECT_EQ(Le64(s, 128), 3u);
  EXPECT_EQ(s[1] | s[2] << 8, 273 + 35 + 10);  // warmed up after ten minutes
  EXPECT_EQ(Le64(s, 48), 1u);                  // data units written: 4 sectors round up to one
  EXPECT_EQ(Le64(s, 80), 1u);                  // host write commands

  // Port power off without the shutdown notice counts as unsafe; with it, not.
  ASSERT_TRUE(SetGpio(h, 2, 0));
  ASSERT_TRUE(SetGpio(h, 2, 1));
  ASSERT_TRUE(SetGpio(h, 5, 0));
  ASSERT_TRUE(SetGpio(h, 2, 0));
  clock_.Advance(3600000);  // an hour without power does not count
  ASSERT_TRUE(SetGpio(h, 2, 1));
  s = smart();
  EXPECT_EQ(Le64(s, 112), 2u);  // power cycles
  EXPECT_EQ(Le64(s, 144), 1u);  // unsafe shutdowns
  EXPECT_EQ(Le64(s, 128), 3u);
  EXPECT_EQ(s[1] | s[2] << 8, 273 + 35);  // cool again after the power cycle
}

TEST(NvmeDriveTest, ImageRevisionRule) {
  Bytes tagged(1024, 3);
  const std::string tag = "QRVFWREVAB12CD34";
  std::copy(tag.begin(), tag.end(), tagged.begin() + 1000);
  EXPECT_EQ(NvmeDrive::ImageRevision(tagged), "AB12CD34");
  EXPECT_EQ(NvmeDrive::ImageRevision(Bytes(1024, 0)), "");  // blank image
  EXPECT_EQ(NvmeDrive::ImageRevision(Bytes(100, 1)), "");   // too short
  EXPECT_NE(NvmeDrive::ImageRevision(Bytes(1024, 1)), NvmeDrive::ImageRevision(Bytes(1024, 2)));
}

}  // namespace
}  // namespace vorlane::sim::test
