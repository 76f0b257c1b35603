// READ(10) and WRITE(10) on an NVMe namespace: 512-byte sectors whatever the LBA format,
// moved with O_DIRECT in whole, aligned blocks (the scripted layer refuses anything else,
// as the kernel does).

#include <algorithm>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "platform/ByteOrder.h"
#include "platform/linux/LinuxDeviceBackend.h"
#include "platform/linux/LinuxTestSupport.h"
#include "support/Bytes.h"
#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;
using linux_backend::test::CapturedStation;
using linux_backend::test::Cdb;
using linux_backend::test::ScriptedDeviceIo;
using vorlane::test::Bytes;
using vorlane::test::ReadFileBytes;
using vorlane::test::WriteFileBytes;

// nvme1n1 of the captured station: 4096-byte blocks, 4096 sectors of 512 bytes (2 MiB).
constexpr std::uint32_t kNvme0n1 = 0, kNvme1n1 = 1;
constexpr std::size_t kNvme1Bytes = 4096 * 512;

struct Rig {
  Rig() {
    // Every byte tells its own offset, so a sector read from the wrong place shows.
    std::string image(kNvme1Bytes, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i / 512) * 3 + i % 251);
    WriteFileBytes(station.Dev() / "nvme1n1", image);
    io.directAlignment = 4096;
    io.directBlockSize = 4096;
  }
  CapturedStation station;
  ScriptedDeviceIo io;
  LinuxDeviceBackend backend{station.Sys(), station.Dev(), station.Proc(), &io, station.SystemFiles()};

  std::string Image() const { return ReadFileBytes(station.Dev() / "nvme1n1"); }
  // Sends a READ(10) or WRITE(10) of `count` sectors at `lba`.
  ScsiPassThroughRequest Transfer(DeviceHandle h, bool write, std::uint32_t lba, std::uint16_t count, Bytes& data) {
    Bytes cdb = {static_cast<std::uint8_t>(write ? 0x2A : 0x28), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    StoreBe32(cdb, 2, lba);
    StoreBe(cdb, 7, count, 2);
    ScsiPassThroughRequest r = Cdb(cdb, write ? 0 : 1, count * 512u);
    EXPECT_TRUE(backend.ScsiPassThrough(h, r, data)) << (write ? "write" : "read") << " at " << lba;
    return r;
  }
};

Bytes Sectors(const std::string& image, std::size_t lba, std::size_t count) {
  return Bytes(image.begin() + static_cast<std::ptrdiff_t>(lba * 512),
               image.begin() + static_cast<std::ptrdiff_t>((lba + count) * 512));
}

TEST(NamespaceDataTest, A4096ByteNamespaceAnswersIn512ByteSectors) {
  Rig rig;
  const DeviceHandle h = rig.backend.Open(DevicePath::PhysicalDrive(kNvme1n1));
  ASSERT_NE(h, kInvalidDeviceHandle);

  Bytes capacity(8);
  ScsiPassThroughRequest readCapacity = Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8);
  ASSERT_TRUE(rig.backend.ScsiPassThrough(h, readCapacity, capacity));
  EXPECT_EQ(LoadBe32(capacity, 0), 4095u);  // the last 512-byte sector
  EXPECT_EQ(LoadBe32(capacity, 4), 512u);

  // Reads that start, end or both inside a block.
  const std::string before = rig.Image();
  const struct {
    std::uint32_t lba;
    std::uint16_t count;
  } reads[] = {{0, 1}, {9, 1}, {7, 3}, {8, 8}, {5, 20}, {4095, 1}};
  for (const auto& r : reads) {
    Bytes data(r.count * 512u, 0xEE);
    const ScsiPassThroughRequest done = rig.Transfer(h, false, r.lba, r.count, data);
    EXPECT_EQ(done.scsiStatus, 0) << r.lba;
    EXPECT_EQ(done.dataTransferLength, r.count * 512u) << r.lba;
    EXPECT_EQ(data, Sectors(before, r.lba, r.count)) << r.lba << "+" << r.count;
  }

  // A write of part of a block keeps the block's other sectors.
  const struct {
    std::uint32_t lba;
    std::uint16_t count;
  } writes[] = {{9, 1}, {15, 2}, {24, 8}, {39, 11}};
  std::string expected = before;
  std::uint8_t fill = 0x10;
  for (const auto& w : writes) {
    Bytes data(w.count * 512u, ++fill);
    const ScsiPassThroughRequest done = rig.Transfer(h, true, w.lba, w.count, data);
    EXPECT_EQ(done.scsiStatus, 0) << w.lba;
    std::fill_n(expected.begin() + w.lba * 512, w.count * 512, static_cast<char>(fill));
    EXPECT_TRUE(rig.Image() == expected) << "write at " << w.lba << "+" << w.count;
  }
  // The whole-block write read nothing first; each part-block write read its edge blocks.
  rig.io.calls.clear();
  Bytes whole(8 * 512u, 0x77);
  rig.Transfer(h, true, 64, 8, whole);
  EXPECT_EQ(rig.io.Count("pread"), 0u);
  EXPECT_EQ(rig.io.Count("fdatasync"), 1u);

  // Beyond the last sector.
  Bytes data(1024);
  const ScsiPassThroughRequest beyond = rig.Transfer(h, false, 4095, 2, data);
  EXPECT_EQ(beyond.scsiStatus, 0x02);
  EXPECT_EQ(beyond.senseInfo[12], 0x21);
}

// The buffers the caller hands in are never given to the kernel as they are: their
// address and length need not suit O_DIRECT.
TEST(NamespaceDataTest, TransfersGoThroughAlignedBlocksWhateverTheCallersBuffer) {
  Rig rig;
  rig.io.directBlockSize = 512;
  const DeviceHandle h = rig.backend.Open(DevicePath::PhysicalDrive(kNvme0n1));
  ASSERT_NE(h, kInvalidDeviceHandle);
  Bytes storage(3 * 512 + 1);
  Bytes pattern(3 * 512);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 13 + 1);
  std::copy(pattern.begin(), pattern.end(), storage.begin() + 1);  // an odd address
  ScsiPassThroughRequest write = Cdb({0x2A, 0, 0, 0, 0, 3, 0, 0, 3, 0}, 0, 3 * 512);
  ASSERT_TRUE(rig.backend.ScsiPassThrough(h, write, std::span(storage).subspan(1)));
  EXPECT_EQ(write.scsiStatus, 0);
  std::fill(storage.begin(), storage.end(), 0);
  ScsiPassThroughRequest read = Cdb({0x28, 0, 0, 0, 0, 3, 0, 0, 3, 0}, 1, 3 * 512);
  ASSERT_TRUE(rig.backend.ScsiPassThrough(h, read, std::span(storage).subspan(1)));
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), storage.begin() + 1));
  for (const auto& call : rig.io.calls)
    if (call.name == "pread" || call.name == "pwrite") {
      EXPECT_EQ(call.size, 3u * 512) << call.name;
      EXPECT_EQ(call.offset, 3 * 512) << call.name;
    }
}

}  // namespace
}  // namespace vorlane::platform
