// The Linux partitioner with the real tools on a real block device: a loop device over a
// file in a temporary folder, made and removed by the test. It needs root, the loop
// driver, device nodes that appear by themselves (devtmpfs) and the tools of
// scripts/setup.sh; where any of that is missing (a container, a user account) the tests
// say so and skip.
//
// The loop device is shown to the partitioner as a whole disk through a sysfs tree of the
// test's own: links to the loop device's real sysfs entries, a "device" folder (loop
// devices have none, so the station would not count them as disks) and a serial. The
// device nodes, /proc and the in-use check are the machine's own.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "platform/Text.h"
#include "platform/linux/LinuxDiskPartitioner.h"
#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;
using vorlane::test::TempFolder;

constexpr std::uint64_t kImageBytes = 64ull << 20;
constexpr std::size_t kMiB = 1 << 20;

// A loop device over a file, with partition scanning; it goes away with the object.
class LoopDisk {
 public:
  explicit LoopDisk(const fs::path& image) {
    const int file = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0 || ::ftruncate(file, static_cast<off_t>(kImageBytes)) != 0) {
      problem = "cannot make the image file: " + std::string(std::strerror(errno));
      if (file >= 0) ::close(file);
      return;
    }
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
      problem = "no /dev/loop-control: " + std::string(std::strerror(errno));
      ::close(file);
      return;
    }
    // Another program may take the free device first: ask again.
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
      const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (n < 0) {
        problem = "no free loop device: " + std::string(std::strerror(errno));
        break;
      }
      const int device = ::open(Format("/dev/loop%d", n).c_str(), O_RDWR | O_CLOEXEC);
      if (device < 0) {
        problem = Format("/dev/loop%d cannot be opened: %s", n, std::strerror(errno));
        continue;
      }
      loop_config config{};
      config.fd = static_cast<std::uint32_t>(file);
      config.info.lo_flags = LO_FLAGS_PARTSCAN | LO_FLAGS_AUTOCLEAR;
      if (::ioctl(device, LOOP_CONFIGURE, &config) == 0) {
        fd_ = device;
        number = n;
        problem.clear();
      } else {
        problem = Format("/dev/loop%d cannot be set up: %s", n, std::strerror(errno));
        ::close(device);
      }
    }
    ::close(control);
    ::close(file);
  }
  ~LoopDisk() {
    if (fd_ < 0) return;
    ::ioctl(fd_, LOOP_CLR_FD, 0);
    ::close(fd_);
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  std::string Name() const { return Format("loop%d", number); }

  int number = -1;
  std::string problem;

 private:
  int fd_ = -1;
};

std::string ReadBytes(const fs::path& file, std::size_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  const ssize_t n = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
  ::close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

fs::path Sbin(const char* name) {
  for (const char* folder : {"/usr/sbin", "/sbin"})
    if (std::error_code ec; fs::is_regular_file(fs::path(folder) / name, ec)) return fs::path(folder) / name;
  return fs::path();
}

class LoopDiskFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root; run as root to test the Linux partitioner";
    const LinuxFormatTools tools = LinuxFormatTools::Installed();
    for (const fs::path& tool : {tools.wipefs, tools.parted, tools.mkfsVfat, tools.mkfsNtfs, tools.mkfsExfat})
      if (std::error_code ec; !fs::is_regular_file(tool, ec))
        GTEST_SKIP() << tool.string() << " is missing; scripts/setup.sh installs the format tools";
    loop_ = std::make_unique<LoopDisk>(folder_ / "disk.img");
    if (loop_->number < 0) GTEST_SKIP() << "no loop device here (a container?): " << loop_->problem;

    const fs::path real = fs::path("/sys/block") / loop_->Name();
    const fs::path dir = Block();
    fs::create_directories(dir / "device");
    for (const char* entry : {"dev", "size", "removable", "ro", "hidden", "holders", "queue"})
      if (std::error_code ec; fs::exists(real / entry, ec)) fs::create_symlink(real / entry, dir / entry);
    // The partitions appear in the real tree once the kernel has read the new table.
    for (int k = 1; k <= 4; ++k) {
      const std::string part = Format("%sp%d", loop_->Name().c_str(), k);
      fs::create_symlink(real / part, dir / part);
    }
    SetSerial("VORLANE-LOOP");
    backend_ = std::make_unique<LinuxDeviceBackend>(Sys(), "/dev", "/proc");
    partitioner_ = std::make_unique<LinuxDiskPartitioner>(*backend_, Sys(), "/dev");
  }

  fs::path Sys() const { return folder_ / "sys"; }
  fs::path Block() const { return Sys() / "block" / loop_->Name(); }
  fs::path Image() const { return folder_ / "disk.img"; }
  fs::path Partition() const { return fs::path("/dev") / (loop_->Name() + "p1"); }
  void SetSerial(const std::string& serial) {
    const fs::path file = Block() / "serial";
    fs::remove(file);
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(serial.c_str(), f);
    std::fclose(f);
  }

  FormatRequest Request(std::uint32_t fileSystem) {
    std::string error;
    FormatRequest r;
    r.disk = partitioner_->IdentifyDisk(0, &error).value_or(DiskIdentity{});
    EXPECT_EQ(r.disk.serial, "VORLANE-LOOP") << error;
    r.fileSystem = fileSystem;
    r.port = 7;
    return r;
  }
  // Formats; skips when the new partition's node never appears (no devtmpfs, no udev).
  void FormatOrSkip(std::uint32_t fileSystem) {
    const FormatResult result = partitioner_->Format(Request(fileSystem));
    if (!result.ok && result.reason.find("did not appear") != std::string::npos)
      GTEST_SKIP() << "partition nodes do not appear under /dev here: " << result.reason;
    ASSERT_TRUE(result.ok) << result.reason;
  }

  TempFolder folder_;
  std::unique_ptr<LoopDisk> loop_;
  std::unique_ptr<LinuxDeviceBackend> backend_;
  std::unique_ptr<LinuxDiskPartitioner> partitioner_;
};

TEST_F(LoopDiskFormatTest, EachFileSystemLandsInOnePartition) {
  struct Case {
    std::uint32_t fileSystem;
    std::uint8_t partitionType;
    std::size_t signatureAt;
    const char* signature;
  };
  const Case cases[] = {
      {kFileSystemFat32, 0x0C, 82, "FAT32   "},
      {kFileSystemNtfs, 0x07, 3, "NTFS    "},
      {kFileSystemExfat, 0x07, 3, "EXFAT   "},
  };
  for (const Case& c : cases) {
    FormatOrSkip(c.fileSystem);
    if (IsSkipped()) return;
    const std::string mbr = ReadBytes(Image(), 0, 512);
    ASSERT_EQ(mbr.size(), 512u);
    EXPECT_EQ(mbr.substr(510, 2), "\x55\xAA") << FileSystemText(c.fileSystem);
    EXPECT_EQ(static_cast<std::uint8_t>(mbr[446 + 4]), c.partitionType) << FileSystemText(c.fileSystem);
    EXPECT_EQ(mbr.substr(446 + 16, 16), std::string(16, '\0')) << "one partition only";
    const std::uint32_t firstLba = static_cast<std::uint8_t>(mbr[454]) | static_cast<std::uint8_t>(mbr[455]) << 8 |
                                   static_cast<std::uint8_t>(mbr[456]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(mbr[457])) << 24;
    EXPECT_EQ(firstLba, 2048u) << "the partition starts at 1 MiB";
    EXPECT_EQ(ReadBytes(Image(), kMiB + c.signatureAt, 8), c.signature) << FileSystemText(c.fileSystem);
  }
}

TEST_F(LoopDiskFormatTest, AMountedDiskIsRefusedAndKeepsItsData) {
  FormatOrSkip(kFileSystemExfat);
  if (IsSkipped()) return;
  // Any file system the kernel can mount here will do.
  const fs::path mkfs = Sbin("mkfs.ext2");
  if (mkfs.empty()) GTEST_SKIP() << "mkfs.ext2 is missing: nothing to mount";
  const ProcessResult made = PosixProcessLauncher().Run(mkfs, {"-q", "-F", Partition().string()}, 60000);
  ASSERT_TRUE(made.finished && made.exitCode == 0) << made.error;
  const fs::path mountPoint = folder_ / "mnt";
  fs::create_directory(mountPoint);
  if (::mount(Partition().c_str(), mountPoint.c_str(), "ext2", MS_NOATIME, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  // The partition table and the partition's first KiB, which ext2 leaves to boot code: a
  // format would change them, the mounted file system does not.
  const auto layout = [this] { return ReadBytes(Image(), 0, 512) + ReadBytes(Image(), kMiB, 1024); };
  const std::string before = layout();

  const FormatResult result = partitioner_->Format(Request(kFileSystemFat32));
  const bool unchanged = layout() == before;
  ::umount2(mountPoint.c_str(), MNT_DETACH);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.reason.find(loop_->Name() + "p1 is mounted on " + mountPoint.string()), std::string::npos)
      << result.reason;
  EXPECT_TRUE(unchanged) << "nothing written";
}

TEST_F(LoopDiskFormatTest, ADiskHeldByAnotherProgramIsRefused) {
  const int held = ::open((fs::path("/dev") / loop_->Name()).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);
  const FormatResult result = partitioner_->Format(Request(kFileSystemExfat));
  ::close(held);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.reason.find("the kernel refuses to open it exclusively"), std::string::npos) << result.reason;
}

// The disk at the scan's place is another one by now: nothing is written to it.
TEST_F(LoopDiskFormatTest, ADiskWhoseIdentityChangedIsNotTouched) {
  const FormatRequest request = Request(kFileSystemExfat);
  const std::string marker = "an older disk's data";
  {
    const int fd = ::open(Image().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, marker.data(), marker.size(), 0), static_cast<ssize_t>(marker.size()));
    ::close(fd);
  }
  SetSerial("ANOTHER-DISK");
  const FormatResult result = partitioner_->Format(request);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason.rfind("no disk with serial \"VORLANE-LOOP\"", 0), 0u) << result.reason;
  EXPECT_EQ(ReadBytes(Image(), 0, marker.size()), marker);
}

}  // namespace
}  // namespace vorlane::platform
