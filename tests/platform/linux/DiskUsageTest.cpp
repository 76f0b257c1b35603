#include "platform/linux/DiskUsage.h"

#include <map>

#include <gtest/gtest.h>

namespace vorlane::platform::linux_backend {
namespace {

// Captured from a machine: the root on vda, a bind mount, proc.
constexpr const char* kMountInfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
    "36 28 98:0 /mnt1 /mnt\\0402 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n";
constexpr const char* kSwapHeader = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

TEST(MountTablesTest, ReadsTheFieldsOfMountInfoMountsAndSwaps) {
  const auto info = ParseMountInfo(kMountInfo);
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[1].devNumber, "254:0");
  EXPECT_EQ(info[1].source, "/dev/vda");
  EXPECT_EQ(info[1].mountPoint, "/");
  EXPECT_EQ(info[2].devNumber, "98:0");
  EXPECT_EQ(info[2].source, "/dev/root");
  EXPECT_EQ(info[2].mountPoint, "/mnt 2");

  const auto mounts = ParseMounts("/dev/sdb1 /media/USB\\040DISK vfat rw 0 0\nbroken\n");
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0].source, "/dev/sdb1");
  EXPECT_EQ(mounts[0].mountPoint, "/media/USB DISK");
  EXPECT_TRUE(mounts[0].devNumber.empty());

  EXPECT_EQ(ParseSwaps(std::string(kSwapHeader) + "/dev/sda2   partition\t8388604\t0\t-2\n/swap\\040file file 1 0 -3\n"),
            (std::vector<std::string>{"/dev/sda2", "/swap file"}));
}

TEST(DiskUseTest, NamesWhatHoldsTheDisk) {
  const std::map<std::string, std::string> links = {{"/dev/disk/by-label/DATA", "sda1"}};
  const auto kernelNameOf = [&](std::string_view path) -> std::string {
    if (const auto it = links.find(std::string(path)); it != links.end()) return it->second;
    return path.substr(0, 5) == "/dev/" ? std::string(path.substr(path.rfind('/') + 1)) : std::string();
  };
  const std::vector<BlockNode> sda = {{"sda", "8:0", {}}, {"sda1", "8:1", {}}, {"sda2", "8:2", {}}};
  std::vector<BlockNode> heldSda = sda;
  heldSda[2].holders = {"dm-0"};
  const std::string noMounts = "22 28 0:21 / /proc rw - proc proc rw\n";

  struct Case {
    const char* what;
    std::vector<BlockNode> nodes;
    SystemTables tables;
    std::string reason;
  };
  const Case cases[] = {
      {"root by device number, source named otherwise",
       sda, {"28 1 8:2 / / rw - ext4 /dev/root rw\n", "", kSwapHeader}, "sda2 holds the running system (/ is mounted from it)"},
      {"root by source in mounts only",
       sda, {noMounts, "/dev/sda1 / ext4 rw 0 0\n", kSwapHeader}, "sda1 holds the running system (/ is mounted from it)"},
      {"btrfs: anonymous device number, source through a link",
       sda, {"40 28 0:45 / /data rw - btrfs /dev/disk/by-label/DATA rw\n", "", kSwapHeader}, "sda1 is mounted on /data"},
      {"the whole disk mounted",
       sda, {"40 28 8:0 / /mnt/raw rw - ext4 /dev/sda rw\n", "", kSwapHeader}, "sda is mounted on /mnt/raw"},
      {"swap partition", sda, {noMounts, "", std::string(kSwapHeader) + "/dev/sda2 partition 100 0 -2\n"}, "sda2 is in use as swap"},
      {"device-mapper member", heldSda, {noMounts, "", kSwapHeader}, "sda2 is part of dm-0 (RAID, device-mapper or LVM)"},
      {"another disk in use", sda,
       {"28 1 254:0 / / rw - ext4 /dev/vda rw\n", "/dev/sdb1 /media/x vfat rw 0 0\n",
        std::string(kSwapHeader) + "/dev/sdb2 partition 1 0 -2\n/swapfile file 1 0 -3\n"}, ""},
      {"nothing", sda, {noMounts, "", kSwapHeader}, ""},
      {"mount table unreadable", sda, {std::nullopt, "", kSwapHeader},
       "cannot tell whether sda is in use (the mount table cannot be read)"},
      {"mounts unreadable", sda, {noMounts, std::nullopt, kSwapHeader},
       "cannot tell whether sda is in use (the mount table cannot be read)"},
      {"swap table unreadable", sda, {noMounts, "", std::nullopt},
       "cannot tell whether sda is in use (the swap table cannot be read)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FindDiskUse(c.nodes, c.tables, kernelNameOf), c.reason) << c.what;
}

}  // namespace
}  // namespace vorlane::platform::linux_backend
