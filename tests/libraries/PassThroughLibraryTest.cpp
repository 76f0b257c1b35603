// The pass-through library ("VX5140QEDLL.dll") on a simulated station, called as the
// station's library drive scan calls it.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "VendorLibraryFixture.h"
#include "device/storage/DeviceFlags.h"
#include "device/controller/NvmeController.h"

namespace vorlane::vendor::test {
namespace {

// Calls the library's entries by drive index and compares the answers with the station's own
// device and controller objects. Each test calls Open() first and then takes the library's index
// as the position in StationDrives(), so both must list the drives in the same order. Success is
// not one code: SCSICDBPassThru returns 1, while the IOCTL and time-out entries return 0. Refused
// calls return -1 throughout.
class PassThroughLibraryTest : public VendorLibraryFixture {
 protected:
  // A SCSI INQUIRY, opcode 0x12, with the allocation length 0x40 in byte 4 to match the 64-byte
  // answer buffers below. The command proper is six bytes; the rest is zero up to the ten that are
  // passed.
  static constexpr std::array<std::uint8_t, 10> kInquiry = {0x12, 0, 0, 0, 0x40, 0, 0, 0, 0, 0};
};

TEST_F(PassThroughLibraryTest, NumbersTheSameDrivesInTheSameOrderAsThePretestLibrary) {
  ASSERT_EQ(Open(), 1);
  // Asserted before the loop, which uses the library's indexes on StationDrives().
  ASSERT_EQ(count_, StationDrives().size());
  for (std::size_t i = 0; i < count_; ++i)
    EXPECT_EQ(Q_ENTRY(GetPhysicalId)(static_cast<std::int32_t>(i)),
              static_cast<PassResult>(StationDrives()[i].device->GetDriveNumber()))
        << kLibrarySerials[i];
  EXPECT_EQ(Q_ENTRY(GetPhysicalId)(static_cast<std::int32_t>(count_)), -1);
  EXPECT_EQ(Q_ENTRY(GetPhysicalId)(-1), -1);
}

// The controller id the station forms from the answer (byte 0 + 256 x byte 2) is the
// location id its own controller objects read, on every drive but a bridge tunnel's.
TEST_F(PassThroughLibraryTest, ControllerIdsAreTheLocationIdsOfTheStationsControllerObjects) {
  ASSERT_EQ(Open(), 1);
  for (std::size_t i = 0; i < count_; ++i) {
    SCOPED_TRACE(kLibrarySerials[i]);
    std::array<std::uint8_t, 4> answer{};
    ASSERT_EQ(Q_ENTRY(NVMePassThruVendorIOCTL)(static_cast<std::int32_t>(i), answer.data(), 4, 0xE0001C00), 0);
    const StationDrive& station = StationDrives()[i];
    // The request itself must succeed on the bridge too; just the comparison is skipped.
    if (station.device->GetFlags() & device::DeviceFlags::kBridgeTunnel) continue;
    EXPECT_EQ(device::LocationIdFromAnswer(answer), station.controller->GetLocationId());
    // Without this, two ids that were both left at zero would pass as equal.
    EXPECT_NE(station.controller->GetLocationId(), 0u);
  }
  std::array<std::uint8_t, 4> answer{};
  // Three refusals: a buffer of three bytes where four are needed, no buffer at all, and an index
  // without a drive.
  EXPECT_EQ(Q_ENTRY(NVMePassThruVendorIOCTL)(0, answer.data(), 3, 0xE0001C00), -1);
  EXPECT_EQ(Q_ENTRY(NVMePassThruVendorIOCTL)(0, nullptr, 4, 0xE0001C00), -1);
  EXPECT_EQ(Q_ENTRY(NVMePassThruVendorIOCTL)(9, answer.data(), 4, 0xE0001C00), -1);
}

TEST_F(PassThroughLibraryTest, InquiryOfABridgeCarriesItsProductIdAtBytes40To55) {
  ASSERT_EQ(Open(), 1);
  // Counted so that the loop cannot pass without having met a bridge.
  std::size_t bridges = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    const StationDrive& station = StationDrives()[i];
    if (!(station.device->GetFlags() & device::DeviceFlags::kBridgeTunnel)) continue;
    ++bridges;
    std::array<std::uint8_t, 64> answer{};
    ASSERT_EQ(Q_ENTRY(SCSICDBPassThru)(static_cast<std::int32_t>(i), 10, kInquiry.data(), 0, 64, answer.data()), 1);
    const auto& productId = station.controller->GetUsbProductId();
    EXPECT_TRUE(std::equal(answer.begin() + 40, answer.begin() + 56, productId.begin()));
    // Rules out a match between two product ids that are both zero.
    EXPECT_NE(productId[0], 0);
  }
  EXPECT_EQ(bridges, 1u);
  std::array<std::uint8_t, 64> answer{};
  EXPECT_EQ(Q_ENTRY(SCSICDBPassThru)(0, 10, nullptr, 0, 64, answer.data()), -1);
  EXPECT_EQ(Q_ENTRY(SCSICDBPassThru)(0, 10, kInquiry.data(), 0, 64, nullptr), -1);
  EXPECT_EQ(Q_ENTRY(SCSICDBPassThru)(0, 10, kInquiry.data(), 2, 64, answer.data()), -1);
}

TEST_F(PassThroughLibraryTest, TimeOutsAreSetPerDriveAndTheUnusedVendorEntryRefuses) {
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Q_ENTRY(SetDeviceTimeOutNVMe)(0, 15), 0);
  // A time-out of 0 is refused, and so is the first index past the last drive.
  EXPECT_EQ(Q_ENTRY(SetDeviceTimeOutNVMe)(0, 0), -1);
  EXPECT_EQ(Q_ENTRY(SetDeviceTimeOutNVMe)(static_cast<std::int32_t>(count_), 15), -1);
  std::array<std::uint8_t, 512> buffer{};
  // The index and the buffer are good ones, so the -1 is the entry's own answer.
  EXPECT_EQ(Q_ENTRY(NVMePassThruVendor)(0, buffer.data(), 512, 0xC2, 0x40, 0, 0, 0), -1);
}

// A drive that goes away between two scans is not numbered by the next scan, which
// starts at drive 0 again.
TEST_F(PassThroughLibraryTest, AScanFromDriveZeroNumbersTheDrivesAnew) {
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(Q_ENTRY(GetPhysicalId)(0), 1);
  ASSERT_TRUE(station_->DropDevice("InboxDrive"));
  // Index 0 has to be asked before the last index, because this call starts the new scan.
  EXPECT_EQ(Q_ENTRY(GetPhysicalId)(0), 2) << "the miniport drive comes first now";
  // count_ still holds the number from Open(). With one drive gone, count_ - 1 lies just past the
  // new end.
  EXPECT_EQ(Q_ENTRY(GetPhysicalId)(static_cast<std::int32_t>(count_ - 1)), -1);
}

}  // namespace
}  // namespace vorlane::vendor::test
