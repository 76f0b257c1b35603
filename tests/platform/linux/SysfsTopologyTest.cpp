/*
 * Checks how disks, controllers and partitions are read from a sysfs tree, using a captured
 * station instead of the running machine. Names are found and put in natural order first; a disk
 * is then read by name into one record with its identity, address and block nodes. Each test that
 * reads the tree builds its own station, so one of them can delete a folder without disturbing the
 * others.
 */
#include "platform/linux/SysfsTopology.h"

#include <gtest/gtest.h>

#include "platform/linux/LinuxTestSupport.h"

namespace vorlane::platform::linux_backend {
namespace {

using test::CapturedStation;
using Names = std::vector<std::string>;

TEST(NaturalOrderTest, DigitRunsCompareAsNumbers) {
  Names names = {"sdb", "nvme10n1", "vda", "nvme1n2", "sda", "nvme1n1", "nvme2n1", "sdaa", "nvme0n1", "nvme01n3"};
  std::sort(names.begin(), names.end(), NaturalLess);
  // Leading zeros do not count: 01 equals 1, so nvme01n3 is placed by its next number, after
  // nvme1n2. A name that is the start of another comes first, as sda before sdaa.
  EXPECT_EQ(names, (Names{"nvme0n1", "nvme1n1", "nvme1n2", "nvme01n3", "nvme2n1", "nvme10n1", "sda", "sdaa", "sdb", "vda"}));
  // std::sort needs a strict order, so a name must not be less than itself.
  EXPECT_FALSE(NaturalLess("sda", "sda"));
}

TEST(SysfsTopologyTest, ListsWholeDisksAndControllersInNaturalOrder) {
  CapturedStation station;
  const SysfsTopology sysfs(station.Sys());
  // Not loop0 (no device), sr0 (optical), nvme1c1n1 (hidden multipath path).
  EXPECT_EQ(sysfs.DiskNames(), (Names{"nvme0n1", "nvme1n1", "sda", "sdb", "vda"}));
  // Controllers are listed apart from their namespaces, and NamespacesOf links the two. The hidden
  // path nvme1c1n1 must not show up there either.
  EXPECT_EQ(sysfs.NvmeControllers(), (Names{"nvme0", "nvme1"}));
  EXPECT_EQ(sysfs.NamespacesOf("nvme0"), (Names{"nvme0n1"}));
  EXPECT_EQ(sysfs.NamespacesOf("nvme1"), (Names{"nvme1n1"}));
  EXPECT_EQ(sysfs.ControllerDevNumber("nvme1"), "240:1");
  EXPECT_EQ(sysfs.MaxTransferBytes("nvme0n1"), 256u * 1024);
  // A disk can yield 0 here, so the value must be checked before a transfer is divided by it.
  EXPECT_EQ(sysfs.MaxTransferBytes("vda"), 0u);
}

TEST(SysfsTopologyTest, ReadsBusIdentityAndAddressOfEachKindOfDisk) {
  CapturedStation station;
  const SysfsTopology sysfs(station.Sys());
  struct Case {
    std::string name;
    BusType bus;
    std::string vendor, model, revision, serial;
    std::optional<std::array<std::uint8_t, 4>> address;
    std::string controller;
    std::uint32_t nsid, blockSize;
  };
  // For NVMe disks the port number equals the controller number, so nvme1n1 gets 1. Ports are not
  // unique across buses: nvme0n1 and sda both have address 0, 0, 0, 0. Disks of other kinds leave
  // the controller empty and the namespace id 0.
  const Case cases[] = {
      {"nvme0n1", BusType::Nvme, "NVMe", "VX5150QE 512GB", "V1.0.3", "QE512A0001", {{0, 0, 0, 0}}, "nvme0", 1, 512},
      {"nvme1n1", BusType::Nvme, "NVMe", "VX5150QE 1TB", "V1.0.4", "QE1TB00002", {{1, 0, 0, 0}}, "nvme1", 1, 4096},
      {"sda", BusType::Sata, "ATA", "BOOT SSD 1TB", "1B6Q", "S6PNNS0T123456", {{0, 0, 0, 0}}, "", 0, 512},
      {"sdb", BusType::Usb, "BRIDGE", "Tech", "0204", "DD564198838C5", {{6, 0, 0, 0}}, "", 0, 512},
      {"vda", BusType::Unknown, "", "", "", "13311148898100548", std::nullopt, "", 0, 512},
  };
  for (const Case& c : cases) {
    const auto disk = sysfs.ReadDisk(c.name);
    ASSERT_TRUE(disk) << c.name;
    EXPECT_EQ(disk->bus, c.bus) << c.name;
    EXPECT_EQ(disk->vendor, c.vendor) << c.name;
    EXPECT_EQ(disk->model, c.model) << c.name;
    EXPECT_EQ(disk->revision, c.revision) << c.name;
    EXPECT_EQ(disk->serial, c.serial) << c.name;
    EXPECT_FALSE(disk->removable) << c.name;
    EXPECT_EQ(disk->nvmeController, c.controller) << c.name;
    EXPECT_EQ(disk->nsid, c.nsid) << c.name;
    EXPECT_EQ(disk->logicalBlockSize, c.blockSize) << c.name;
    // Stops the test on a mismatch, since the address is dereferenced below whenever one is
    // expected.
    ASSERT_EQ(disk->address.has_value(), c.address.has_value()) << c.name;
    if (c.address) {
      const ScsiAddress& a = *disk->address;
      EXPECT_EQ((std::array<std::uint8_t, 4>{a.portNumber, a.pathId, a.targetId, a.lun}), *c.address) << c.name;
    }
  }
  EXPECT_FALSE(sysfs.ReadDisk("sdz"));
  // An empty name joined to a folder path names the folder itself, so it needs its own check that
  // no disk comes back.
  EXPECT_FALSE(sysfs.ReadDisk(""));
}

TEST(SysfsTopologyTest, ADiskComesWithItsPartitionsAndTheirHolders) {
  CapturedStation station;
  // The topology object is gone after this statement, so the returned record must own all it
  // holds.
  const auto sda = SysfsTopology(station.Sys()).ReadDisk("sda");
  ASSERT_TRUE(sda);
  // The whole disk is the first node and its partitions follow. A holder is recorded on the node
  // it sits on: dm-0 appears under sda2, not under sda.
  ASSERT_EQ(sda->nodes.size(), 3u);
  EXPECT_EQ(sda->nodes[0].name, "sda");
  EXPECT_EQ(sda->nodes[0].devNumber, "8:0");
  EXPECT_TRUE(sda->nodes[0].holders.empty());
  EXPECT_EQ(sda->nodes[1].name, "sda1");
  EXPECT_EQ(sda->nodes[1].devNumber, "8:1");
  EXPECT_EQ(sda->nodes[2].name, "sda2");
  EXPECT_EQ(sda->nodes[2].holders, (Names{"dm-0"}));
  for (const BlockNode& node : sda->nodes) EXPECT_FALSE(node.unreadable) << node.name;
  EXPECT_EQ(sda->sectors, 1000215216u);

  // Every block device has a holders folder; one that cannot be listed rules nothing out.
  std::filesystem::remove(CanonicalPath(station.Sys() / "block/sda/sda1/holders"));
  // With its holders folder removed, sda1 stays in the list and is marked unreadable, which keeps
  // "could not look" apart from "has no holders". The mark does not spread to the disk or to sda2.
  const auto unlisted = SysfsTopology(station.Sys()).ReadDisk("sda");
  ASSERT_TRUE(unlisted);
  ASSERT_EQ(unlisted->nodes.size(), 3u);
  EXPECT_FALSE(unlisted->nodes[0].unreadable);
  EXPECT_TRUE(unlisted->nodes[1].unreadable);
  EXPECT_FALSE(unlisted->nodes[2].unreadable);
}

}  // namespace
}  // namespace vorlane::platform::linux_backend
