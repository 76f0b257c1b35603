#include "platform/linux/DiskUsage.h"

#include <cerrno>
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

std::string KernelNameOf(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> links = {{"/dev/disk/by-label/DATA", "sda1"}};
  if (const auto it = links.find(path); it != links.end()) return it->second;
  return path.substr(0, 5) == "/dev/" ? std::string(path.substr(path.rfind('/') + 1)) : std::string();
}

// The kernel's answer to an exclusive open, by node name: 0 unless listed.
ExclusiveOpen Kernel(std::map<std::string, int> refusals, std::vector<std::string>* opened = nullptr) {
  return [refusals = std::move(refusals), opened](const BlockNode& node) {
    if (opened != nullptr) opened->push_back(node.name);
    const auto it = refusals.find(node.name);
    return it == refusals.end() ? 0 : -it->second;
  };
}

TEST(DiskUseTest, NamesWhatHoldsTheDisk) {
  const std::vector<BlockNode> sda = {{"sda", "8:0", {}}, {"sda1", "8:1", {}}, {"sda2", "8:2", {}}};
  const std::vector<BlockNode> vda = {{"vda", "254:0", {}}, {"vda1", "254:1", {}}, {"vda2", "254:2", {}}};
  std::vector<BlockNode> heldSda = sda;
  heldSda[2].holders = {"dm-0"};
  std::vector<BlockNode> unlistedHolders = sda;
  unlistedHolders[1].unreadable = true;
  std::vector<BlockNode> unlistedPartitions = {{"sda", "8:0", {}, true}};
  const std::string noMounts = "22 28 0:21 / /proc rw - proc proc rw\n";
  // The running system on another disk, as a machine booted from vda shows it.
  const std::vector<SystemFile> onVda = {{"/", "254:2"}, {"the program", "254:2"}, {"the station folder", "254:2"}};
  // A container: its root and files on an overlay, a device number of no block device.
  const std::vector<SystemFile> onOverlay = {{"/", "0:52"}, {"the program", "0:52"}, {"the station folder", "0:52"}};
  const SystemTables nothing{noMounts, "", kSwapHeader, std::nullopt, {}};

  struct Case {
    const char* what;
    std::vector<BlockNode> nodes;
    SystemTables tables;
    std::vector<SystemFile> files;
    std::map<std::string, int> refusals;  // errno of an exclusive open, by node
    std::string reason;
  };
  const Case cases[] = {
      {"root by device number, source named otherwise",
       sda, {"28 1 8:2 / / rw - ext4 /dev/root rw\n", "", kSwapHeader, std::nullopt, {}}, onVda, {},
       "sda2 holds the running system (/ is mounted from it)"},
      {"root by source in mounts only",
       sda, {noMounts, "/dev/sda1 / ext4 rw 0 0\n", kSwapHeader, std::nullopt, {}}, onVda, {},
       "sda1 holds the running system (/ is mounted from it)"},
      {"btrfs: anonymous device number, source through a link",
       sda, {"40 28 0:45 / /data rw - btrfs /dev/disk/by-label/DATA rw\n", "", kSwapHeader, std::nullopt, {}}, onVda, {},
       "sda1 is mounted on /data"},
      {"the whole disk mounted",
       sda, {"40 28 8:0 / /mnt/raw rw - ext4 /dev/sda rw\n", "", kSwapHeader, std::nullopt, {}}, onVda, {},
       "sda is mounted on /mnt/raw"},
      {"swap partition", sda, {noMounts, "", std::string(kSwapHeader) + "/dev/sda2 partition 100 0 -2\n", std::nullopt, {}},
       onVda, {}, "sda2 is in use as swap"},
      {"device-mapper member", heldSda, nothing, onVda, {}, "sda2 is part of dm-0 (RAID, device-mapper or LVM)"},
      // A loop device over a partition claims nothing: the kernel opens it exclusively.
      {"a partition behind a loop device", sda,
       {noMounts, "", kSwapHeader, std::nullopt, {{"loop0", "/tmp/image"}, {"loop3", "/dev/disk/by-label/DATA"}}}, onVda,
       {}, "sda1 backs loop3 (a loop device)"},
      {"the whole disk behind a loop device", sda, {noMounts, "", kSwapHeader, std::nullopt, {{"loop1", "/dev/sda"}}},
       onVda, {}, "sda backs loop1 (a loop device)"},
      {"a loop device over another disk", sda, {noMounts, "", kSwapHeader, std::nullopt, {{"loop1", "/dev/sdb"}}}, onVda,
       {}, ""},
      {"another disk in use", sda,
       {"28 1 254:0 / / rw - ext4 /dev/vda rw\n", "/dev/sdb1 /media/x vfat rw 0 0\n",
        std::string(kSwapHeader) + "/dev/sdb2 partition 1 0 -2\n/swapfile file 1 0 -3\n", std::nullopt, {}}, onVda, {}, ""},
      {"nothing", sda, nothing, onVda, {}, ""},
      {"mount table unreadable", sda, {std::nullopt, "", kSwapHeader, std::nullopt, {}}, onVda, {},
       "cannot tell whether sda is in use (the mount table cannot be read)"},
      {"mounts unreadable", sda, {noMounts, std::nullopt, kSwapHeader, std::nullopt, {}}, onVda, {},
       "cannot tell whether sda is in use (the mount table cannot be read)"},
      {"swap table unreadable", sda, {noMounts, "", std::nullopt, std::nullopt, {}}, onVda, {},
       "cannot tell whether sda is in use (the swap table cannot be read)"},
      {"evidence before doubt: swap named while the mount table is unreadable", sda,
       {std::nullopt, std::nullopt, std::string(kSwapHeader) + "/dev/sda2 partition 100 0 -2\n", std::nullopt, {}}, onVda, {},
       "sda2 is in use as swap"},

      // A chroot: its tables list its own /proc, /sys and /dev, not the host's root.
      {"chroot: / on vda2 by its device number", vda, nothing, onVda, {}, "vda2 holds the running system (/ is on it)"},
      {"chroot: the program on the whole disk", vda, nothing, {{"/", "0:52"}, {"the program", "254:0"}}, {},
       "vda holds the running system (the program is on it)"},
      {"chroot: the station folder on vda1", vda, nothing, {{"/", "0:52"}, {"the station folder", "254:1"}}, {},
       "vda1 holds the running system (the station folder is on it)"},
      {"chroot: the host's root in the first process's mounts", vda,
       {noMounts, "", kSwapHeader, "28 1 254:2 / / rw - ext4 /dev/vda2 rw\n", {}}, onOverlay, {},
       "vda2 holds the running system (/ is mounted from it)"},
      {"chroot: a host mount in the first process's mounts", sda,
       {noMounts, "", kSwapHeader, "28 1 254:2 / / rw - ext4 /dev/vda2 rw\n41 28 8:1 / /srv rw - xfs /dev/sda1 rw\n", {}},
       onVda, {}, "sda1 is mounted on /srv"},
      {"the device under the station folder unknown", sda, nothing, {{"/", "254:2"}, {"the station folder", ""}}, {},
       "cannot tell whether sda is in use (the device under the station folder cannot be found out)"},

      // A container: the root on an overlay; the kernel's claims decide.
      {"container: a disk without evidence that opens exclusively is free", vda, nothing, onOverlay, {}, ""},
      {"container: the first process's mounts unreadable are skipped", sda, nothing, onOverlay, {}, ""},
      {"container: the lower file system's partition busy", vda, nothing, onOverlay, {{"vda2", EBUSY}},
       "vda2 is in use (the kernel refuses to open it exclusively)"},
      {"container: the whole disk claimed", sda, nothing, onOverlay, {{"sda", EBUSY}},
       "sda is in use (the kernel refuses to open it exclusively)"},
      {"exclusive open not permitted (device cgroup)", sda, nothing, onOverlay, {{"sda", EPERM}},
       "cannot tell whether sda is in use (an exclusive open of sda fails: Operation not permitted)"},
      {"exclusive open of a partition denied", sda, nothing, onVda, {{"sda2", EACCES}},
       "cannot tell whether sda is in use (an exclusive open of sda2 fails: Permission denied)"},
      {"partition node missing", sda, nothing, onVda, {{"sda1", ENOENT}},
       "cannot tell whether sda is in use (an exclusive open of sda1 fails: No such file or directory)"},
      {"holders of a partition unreadable", unlistedHolders, nothing, onVda, {},
       "cannot tell whether sda is in use (sysfs cannot be read for sda1)"},
      {"partitions unreadable", unlistedPartitions, nothing, onVda, {},
       "cannot tell whether sda is in use (sysfs cannot be read for sda)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindDiskUse(c.nodes, c.tables, c.files, KernelNameOf, Kernel(c.refusals)), c.reason) << c.what;
  const std::vector<BlockNode> none;
  EXPECT_EQ(FindDiskUse(none, nothing, onVda, KernelNameOf, Kernel({{"sda", EBUSY}})), "");
}

// The exclusive open briefly claims the disk: it is made only when nothing else has
// decided, on the whole disk and on every partition.
TEST(DiskUseTest, OpensExclusivelyOnlyWhenNothingElseDecides) {
  const std::vector<BlockNode> sda = {{"sda", "8:0", {}}, {"sda1", "8:1", {}}, {"sda2", "8:2", {}}};
  const std::vector<SystemFile> onVda = {{"/", "254:2"}};
  const struct {
    const char* what;
    SystemTables tables;
    std::vector<SystemFile> files;
    std::vector<std::string> opened;
  } cases[] = {
      {"free", {"", "", kSwapHeader, std::nullopt, {}}, onVda, {"sda", "sda1", "sda2"}},
      {"mounted", {"40 28 8:1 / /data rw - ext4 /dev/sda1 rw\n", "", kSwapHeader, std::nullopt, {}}, onVda, {}},
      {"the root by device number", {"", "", kSwapHeader, std::nullopt, {}}, {{"/", "8:2"}}, {}},
      {"the mount table unreadable", {std::nullopt, "", kSwapHeader, std::nullopt, {}}, onVda, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    FindDiskUse(sda, c.tables, c.files, KernelNameOf, Kernel({}, &opened));
    EXPECT_EQ(opened, c.opened) << c.what;
  }
}

}  // namespace
}  // namespace vorlane::platform::linux_backend
