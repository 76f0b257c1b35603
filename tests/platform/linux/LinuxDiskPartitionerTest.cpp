// The Linux partitioner on a captured machine, with stand-in programs for the tools that
// write down how they were called: which disk it finds, what it refuses, and what it runs.

#include "platform/linux/LinuxDiskPartitioner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/DebugLog.h"
#include "platform/Text.h"
#include "platform/linux/LinuxTestSupport.h"

namespace vorlane::platform::linux_backend::test {
namespace {

namespace fs = std::filesystem;
using vorlane::test::ReadFileBytes;
using vorlane::test::TempFolder;

// Stand-ins for the five tools in a folder of their own; each appends "<name> <args>" to a
// log. The stand-in parted also makes the disk's first partition appear, as the kernel and
// udev do after a real one.
class StandInTools {
 public:
  // The four plain tools get an empty body, so they log and succeed. Only parted changes the
  // captured machine, and it is set up for sdb: a test that formats another disk has to replace it
  // through Write first.
  explicit StandInTools(const CapturedStation& station) : station_(station) {
    fs::create_directories(folder_ / "bin");
    for (const char* name : {"wipefs", "mkfs.vfat", "mkfs.ntfs", "mkfs.exfat"}) Write(name, "");
    Write("parted", MakePartitionScript("sdb", "8:17"));
  }

  // Returned by value, so a test can shorten a limit or swap a path in its own copy. The limits
  // here are generous, 20 s for a tool and 5 s for the partition, so that a slow machine does not
  // fail tests about something else.
  LinuxFormatTools Tools() const {
    LinuxFormatTools tools;
    tools.wipefs = Bin("wipefs");
    tools.parted = Bin("parted");
    tools.mkfsVfat = Bin("mkfs.vfat");
    tools.mkfsNtfs = Bin("mkfs.ntfs");
    tools.mkfsExfat = Bin("mkfs.exfat");
    tools.toolLimitMs = 20000;
    tools.partitionWaitMs = 5000;
    return tools;
  }
  fs::path Bin(const char* name) const { return folder_ / "bin" / name; }

  // Replaces a stand-in: `body` runs after the call has been logged.
  void Write(const char* name, const std::string& body) {
    // The call is logged before the body runs, so a tool that hangs, fails or pulls the disk away
    // still shows up in Calls(). With an empty body the script ends with the status of echo, which
    // is 0; otherwise the last command of the body decides. The log's path stands in single quotes
    // and must not contain one.
    const std::string script = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + Log().string() + "'\n" + body;
    // ASSERT_TRUE needs a void function and leaves only this one: after a failed write the test is
    // marked failed, but the caller goes on.
    ASSERT_TRUE(WriteProgramFile(Bin(name), {reinterpret_cast<const std::uint8_t*>(script.data()), script.size()}));
  }
  std::string MakePartitionScript(const char* disk, const char* devNumber) const {
    const fs::path part = station_.Sys() / "block" / disk / (std::string(disk) + "1");
    return "mkdir -p '" + (part / "holders").string() + "'\necho 1 > '" + (part / "partition").string() +
           "'\necho " + devNumber + " > '" + (part / "dev").string() + "'\n: > '" +
           (station_.Dev() / (std::string(disk) + "1")).string() + "'\n";
  }

  // The calls in order, the folders shortened to SYS and DEV.
  std::vector<std::string> Calls() const {
    // Splits the log at its newlines. A last line without one is still taken: substr then runs to
    // the end of the text, and `at` is set to its size, which ends the loop.
    std::vector<std::string> lines;
    std::string text = ReadFileBytes(Log());
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      // The folder's real path is replaced wherever it occurs in the line, so the expected calls
      // can be written as constants. The loop ends because "DEV" does not bring the path back.
      for (std::size_t p; (p = line.find(station_.Dev().string())) != std::string::npos;)
        line.replace(p, station_.Dev().string().size(), "DEV");
      lines.push_back(line);
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
  // Removing a log that is not there is no error, so this may be called before any tool has run;
  // the next call creates the log again through ">>".
  void ClearCalls() { fs::remove(Log()); }

 private:
  fs::path Log() const { return folder_ / "calls.log"; }
  // A reference, not a copy: the station has to be declared before the tools and outlive them.
  const CapturedStation& station_;
  TempFolder folder_;
};

class LinuxDiskPartitionerTest : public ::testing::Test {
 protected:
  LinuxDiskPartitionerTest() : tools_(station_) {}

  // sdb, the USB disk, is drive 3 (after nvme0n1, nvme1n1 and sda); vda holds "/".
  DiskIdentity IdentityOf(std::uint32_t drive) {
    std::string error;
    const auto identity = Partitioner().IdentifyDisk(drive, &error);
    EXPECT_TRUE(identity.has_value()) << error;
    // An ASSERT cannot be used in a function that returns a value. A disk that is not identified
    // is therefore recorded as a failure above, and the test goes on with an empty identity
    // instead of reading an empty optional.
    return identity.value_or(DiskIdentity{});
  }
  // The identity is read at the moment of this call, which plays the part of the scan. Whatever a
  // test changes afterwards is a difference that Format has to cope with. Port 4 is what appears
  // as "Port4" in the log.
  FormatRequest Request(std::uint32_t drive, std::uint32_t fileSystem, char letter = 0) {
    FormatRequest r;
    r.disk = IdentityOf(drive);
    r.fileSystem = fileSystem;
    r.letter = letter;
    r.port = 4;
    return r;
  }
  LinuxDiskPartitioner Partitioner() { return Partitioner(tools_.Tools()); }
  LinuxDiskPartitioner Partitioner(LinuxFormatTools tools) {
    return LinuxDiskPartitioner(backend_, station_.Sys(), station_.Dev(), std::move(tools));
  }

  // Members are built in the order they are declared, and the order matters: backend_ takes the
  // station's folders and the address of io_, and tools_ keeps a reference to station_.
  CapturedStation station_;
  ScriptedDeviceIo io_;
  LinuxDeviceBackend backend_{station_.Sys(), station_.Dev(), station_.Proc(), &io_, station_.SystemFiles()};
  StandInTools tools_;
};

}  // namespace
}  // namespace vorlane::platform::linux_backend::test

namespace vorlane::platform {
// Readable failures.
void PrintTo(const DiskIdentity& d, std::ostream* os) {
  *os << "{" << d.driveNumber << ", \"" << d.serial << "\", \"" << d.location << "\", \"" << d.model << "\", \""
      << d.stablePath << "\", \"" << d.controllerSerial << "\"}";
}
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stand in the namespace
// of the types they print, outside the test namespace.
void PrintTo(const FormatToolCall& call, std::ostream* os) {
  *os << call.program.string();
  // The arguments are joined without quotes, so one that contains a space looks like two in the
  // message. The comparison itself works on the list and tells them apart.
  for (const std::string& a : call.args) *os << ' ' << a;
  *os << " (" << call.package << ")";
}
}  // namespace vorlane::platform

namespace vorlane::platform::linux_backend::test {
namespace {

TEST(LinuxFormatCallsTest, EachFileSystemHasItsToolAndPartitionType) {
  LinuxFormatTools tools;
  tools.wipefs = "/usr/sbin/wipefs";
  tools.parted = "/usr/sbin/parted";
  tools.mkfsVfat = "/usr/sbin/mkfs.vfat";
  tools.mkfsNtfs = "/usr/sbin/mkfs.ntfs";
  tools.mkfsExfat = "/usr/sbin/mkfs.exfat";
  struct Case {
    std::uint32_t fileSystem;
    const char* partedType;
    FormatToolCall mkfs;
  };
  // exFAT is asked of parted as "ntfs" because the two share partition type 7 in an MBR. "--quick"
  // keeps mkfs.ntfs from zeroing the whole partition and looking for bad sectors, which could take
  // hours on a large disk.
  const Case cases[] = {
      {kFileSystemFat32, "fat32", {"/usr/sbin/mkfs.vfat", {"-F", "32", "/dev/sdc1"}, "dosfstools"}},
      {kFileSystemNtfs, "ntfs", {"/usr/sbin/mkfs.ntfs", {"--quick", "/dev/sdc1"}, "ntfs-3g"}},
      {kFileSystemExfat, "ntfs", {"/usr/sbin/mkfs.exfat", {"/dev/sdc1"}, "exfatprogs"}},
  };
  for (const Case& c : cases) {
    // 1000215216 sectors are fewer than 2^32, so the partition ends at "100%" in all three cases.
    const auto calls = PartitionCalls(tools, "/dev/sdc", {"/dev/sdc1", "/dev/sdc2"}, c.fileSystem, 1000215216);
    // The old partitions are wiped before the disk that holds them. Wiping the disk alone would
    // leave the signatures inside the partitions, and a new partition starting at the same place
    // would show the old file system again.
    const std::vector<FormatToolCall> expected = {
        {"/usr/sbin/wipefs", {"--all", "/dev/sdc1"}, "util-linux"},
        {"/usr/sbin/wipefs", {"--all", "/dev/sdc2"}, "util-linux"},
        {"/usr/sbin/wipefs", {"--all", "/dev/sdc"}, "util-linux"},
        {"/usr/sbin/parted",
         {"--script", "/dev/sdc", "mklabel", "msdos", "mkpart", "primary", c.partedType, "1MiB", "100%"},
         "parted"},
    };
    EXPECT_EQ(calls, expected) << c.partedType;
    EXPECT_EQ(FileSystemCall(tools, "/dev/sdc1", c.fileSystem), c.mkfs);
  }
  // A code outside 0, 1 and 2 yields no call at all rather than falling back to some file system.
  EXPECT_EQ(FileSystemCall(tools, "/dev/sdc1", 3), std::nullopt);
}

// An MBR entry addresses 2^32 sectors: a larger disk gets a partition that ends there.
TEST(LinuxFormatCallsTest, APartitionEndsWhereAnMbrCanReach) {
  // The tool paths can stay empty, since only the last argument of the last call, the partition's
  // end, is compared.
  const LinuxFormatTools tools;
  EXPECT_EQ(PartitionCalls(tools, "/dev/sdc", {}, 2, 0x100000000ull).back().args.back(), "100%");
  // With 0x100000000 sectors the last one is number 4294967295, which 32 bits still hold, so
  // "100%" is right. One sector more, and the end is given in sectors ("s") as that same highest
  // number; what lies behind it stays unused.
  EXPECT_EQ(PartitionCalls(tools, "/dev/sdc", {}, 2, 0x100000001ull).back().args.back(), "4294967295s");
}

TEST_F(LinuxDiskPartitionerTest, TheDiskIsFoundAgainAndGetsOnePartitionAndItsFileSystem) {
  DebugCapture log;
  auto partitioner = Partitioner();
  EXPECT_FALSE(partitioner.UsesDriveLetters());
  EXPECT_EQ(partitioner.LogicalDrives(), 0u);
  FormatRequest request = Request(3, kFileSystemExfat, 'e');
  // Number 0 now means nvme0n1. The calls below must still name sdb, which shows that the disk is
  // looked up by its recorded identity and not by its number.
  request.disk.driveNumber = 0;  // the numbers moved since the scan
  const FormatResult result = partitioner.Format(request);
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(tools_.Calls(), (std::vector<std::string>{
                                "wipefs --all DEV/sdb",
                                "parted --script DEV/sdb mklabel msdos mkpart primary ntfs 1MiB 100%",
                                "mkfs.exfat DEV/sdb1",
                            }));
  // The letter asked for does not make the format fail; it is reported in the log and otherwise
  // left alone.
  EXPECT_TRUE(log.Contains("[Format] Port4: drive letters have no meaning on Linux: letter e not assigned\n"))
      << log.Text();

  // Formatted again: the partition it has now goes first.
  tools_.ClearCalls();
  ASSERT_TRUE(partitioner.Format(Request(3, kFileSystemFat32)).ok);
  EXPECT_EQ(tools_.Calls(), (std::vector<std::string>{
                                "wipefs --all DEV/sdb1",
                                "wipefs --all DEV/sdb",
                                "parted --script DEV/sdb mklabel msdos mkpart primary fat32 1MiB 100%",
                                "mkfs.vfat -F 32 DEV/sdb1",
                            }));
}

// Where udev names disks by their serials, the tools get the disk by that name: one that
// leads to the disk found, not to another disk or to a partition.
TEST_F(LinuxDiskPartitionerTest, TheToolsGetTheDiskByItsByIdLinkWhereThereIsOne) {
  const fs::path byId = station_.Dev() / "disk" / "by-id";
  fs::create_directories(byId);
  // This name carries the serial of sdb but leads to sda. Choosing a link by its name would hand
  // the tools the wrong disk, so the target has to decide.
  fs::create_symlink("../../sda", byId / "ata-DD564198838C5");
  fs::create_symlink("../../nvme0n1", byId / "nvme-VX5150QE_512GB_QE512A0001");
  fs::create_symlink("../../sdb", byId / "usb-BRIDGE_Tech_DD564198838C5-0:0");
  // Leads to the partition, not to the disk, although its name begins like the right link. Wiping
  // and partitioning through it would miss the disk's own partition table.
  fs::create_symlink("../../sdb1", byId / "usb-BRIDGE_Tech_DD564198838C5-0:0-part1");
  auto partitioner = Partitioner();
  const FormatResult result = partitioner.Format(Request(3, kFileSystemExfat));
  ASSERT_TRUE(result.ok) << result.reason;
  // Only the calls on the whole disk use the link; mkfs gets the partition by its plain device
  // node.
  EXPECT_EQ(tools_.Calls(),
            (std::vector<std::string>{
                "wipefs --all DEV/disk/by-id/usb-BRIDGE_Tech_DD564198838C5-0:0",
                "parted --script DEV/disk/by-id/usb-BRIDGE_Tech_DD564198838C5-0:0 mklabel msdos mkpart primary ntfs "
                "1MiB 100%",
                "mkfs.exfat DEV/sdb1",
            }));
}

TEST(LinuxDiskPartitionerRefusalTest, RefusalsRunNoToolAndSayWhy) {
  // Each case starts from sdb's identity as the scan read it, then changes the request or
  // the machine.
  using Arrange = std::function<void(CapturedStation&, LinuxDiskPartitioner&, FormatRequest&)>;
  struct Case {
    const char* what;
    Arrange arrange;
    // Compared as the beginning of the real reason, so a case may stop before details it does not
    // care about, as the one ending in "Port_#" does.
    std::string reason;
  };
  const Case cases[] = {
      {"file-system code 3", [](CapturedStation&, LinuxDiskPartitioner&, FormatRequest& r) { r.fileSystem = 3; },
       "file-system code 3 is none of 0 (FAT32), 1 (NTFS) and 2 (exFAT)"},
      {"no serial", [](CapturedStation&, LinuxDiskPartitioner&, FormatRequest& r) { r.disk.serial = " "; },
       "PHYSICALDRIVE3 has no serial to be found again by"},
      {"no stable path", [](CapturedStation&, LinuxDiskPartitioner&, FormatRequest& r) { r.disk.stablePath.clear(); },
       "PHYSICALDRIVE3 has no stable path to be found again by"},
      {"another model",
       [](CapturedStation&, LinuxDiskPartitioner&, FormatRequest& r) { r.disk.model = "Other Disk"; },
       "no disk with serial \"DD564198838C5\""},
      {"the system disk",
       [](CapturedStation&, LinuxDiskPartitioner& p, FormatRequest& r) { r.disk = p.IdentifyDisk(4).value(); },
       "vda is in use: vda holds the running system (/ is mounted from it)"},
      {"a mounted disk",
       [](CapturedStation& s, LinuxDiskPartitioner&, FormatRequest&) { s.Mount("8:16", "/dev/sdb", "/media/stick"); },
       "sdb is in use: sdb is mounted on /media/stick"},
      {"a disk whose serial changed",
       [](CapturedStation& s, LinuxDiskPartitioner&, FormatRequest&) {
         // Overwrites the serial after the request has taken the old one. The case passes only if
         // Format reads the machine again instead of relying on what was read before.
         s.Attribute("bus/usb/devices/2-1.2/serial", "DD564198838C6");
       },
       "no disk with serial \"DD564198838C5\" at \"Port_#"},
      {"a disk at another place",
       [](CapturedStation&, LinuxDiskPartitioner&, FormatRequest& r) { r.disk.location = "Port_#0003.Hub_#0001"; },
       "no disk with serial \"DD564198838C5\" at \"Port_#0003.Hub_#0001\" (PHYSICALDRIVE3 at the scan)"},
  };
  // Each case gets its own machine and tools, because a mount or a changed attribute would
  // otherwise carry over into the next case.
  for (const Case& c : cases) {
    CapturedStation station;
    ScriptedDeviceIo io;
    LinuxDeviceBackend backend{station.Sys(), station.Dev(), station.Proc(), &io, station.SystemFiles()};
    StandInTools tools(station);
    LinuxDiskPartitioner partitioner(backend, station.Sys(), station.Dev(), tools.Tools());
    std::string error;
    FormatRequest request;
    request.disk = partitioner.IdentifyDisk(3, &error).value_or(DiskIdentity{});
    request.fileSystem = kFileSystemNtfs;
    // Without this check, a disk that was not identified would give an empty serial, Format would
    // refuse it for that, and the failure would seem to come from the case itself.
    ASSERT_EQ(request.disk.serial, "DD564198838C5") << error;
    c.arrange(station, partitioner, request);

    DebugCapture log;
    const FormatResult result = partitioner.Format(request);
    EXPECT_FALSE(result.ok) << c.what;
    // The reason is cut to the length of the expected one before comparing.
    EXPECT_EQ(result.reason.substr(0, c.reason.size()), c.reason) << c.what << ": " << result.reason;
    EXPECT_TRUE(tools.Calls().empty()) << c.what;
    EXPECT_TRUE(log.Contains("[Format] Port0: not formatted: " + result.reason)) << log.Text();
  }
}

// A tool past its limit is ended, a plain one by SIGTERM, one that ignores it by SIGKILL
// after the grace, with what it started; nothing runs after it.
TEST_F(LinuxDiskPartitionerTest, AToolPastItsLimitIsEndedAndTheDiskReportedHalfFormatted) {
  const std::string pidFile = (station_.Sys() / "tool.pid").string();
  // In the first body exec turns the shell into sleep, so the pid written down is the process that
  // SIGTERM reaches. In the second the shell ignores SIGTERM, and the sleep it starts inherits
  // that, so only SIGKILL ends them.
  const std::string bodies[] = {
      "echo $$ > '" + pidFile + "'\nexec sleep 30\n",
      "trap '' TERM\necho $$ > '" + pidFile + "'\nwhile :; do sleep 1; done\n",
  };
  for (const std::string& body : bodies) {
    tools_.ClearCalls();
    tools_.Write("wipefs", body);
    LinuxFormatTools tools = tools_.Tools();
    // Short limits keep the test quick: the first tool is due to end after about 300 ms, the
    // second after about 300 + 200 ms, where the first would otherwise sleep for 30 s and the
    // second loop forever.
    tools.toolLimitMs = 300;
    tools.toolGraceMs = 200;
    auto partitioner = Partitioner(tools);
    const FormatResult result = partitioner.Format(Request(3, kFileSystemExfat));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "wipefs did not end within 300 ms and was ended: sdb is possibly half-formatted") << body;
    EXPECT_EQ(tools_.Calls(), std::vector<std::string>{"wipefs --all DEV/sdb"}) << "nothing after it ran";
    const int pid = std::atoi(ReadFileBytes(pidFile).c_str());
    // atoi gives 0 for an empty text, and kill(0, 0) asks about the test's own process group and
    // succeeds. The check keeps a missing pid from being taken for a process.
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and just asks whether the pid exists. A process that has ended but
    // has not been waited for still counts as existing, so this holds only once the tool has been
    // reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the tool is gone and reaped: " << body;
  }
}

TEST_F(LinuxDiskPartitionerTest, AToolThatFailsOrIsMissingEndsTheFormat) {
  // mkfs is the last step, so wipefs and parted have already succeeded when this one fails. The
  // exit code has to reach the reason unchanged.
  tools_.Write("mkfs.ntfs", "exit 3\n");
  auto partitioner = Partitioner();
  FormatResult result = partitioner.Format(Request(3, kFileSystemNtfs));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "mkfs.ntfs ended with exit code 3");

  // A missing tool is found before the disk is touched.
  tools_.ClearCalls();
  LinuxFormatTools tools = tools_.Tools();
  tools.mkfsExfat = tools_.Bin("absent");
  auto without = Partitioner(tools);
  result = without.Format(Request(3, kFileSystemExfat));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, tools_.Bin("absent").string() + " is not installed (Debian package exfatprogs)");
  EXPECT_TRUE(tools_.Calls().empty());
}

TEST_F(LinuxDiskPartitionerTest, APartitionThatNeverAppearsIsNotFormatted) {
  // This parted logs its call and reports success but makes no partition, so success alone must
  // not be taken as proof that there is something to format.
  tools_.Write("parted", "");
  LinuxFormatTools tools = tools_.Tools();
  tools.partitionWaitMs = 100;
  auto partitioner = Partitioner(tools);
  const FormatResult result = partitioner.Format(Request(3, kFileSystemFat32));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "the new partition of sdb did not appear within 100 ms");
  EXPECT_EQ(tools_.Calls().size(), 2u) << "wipefs and parted, no mkfs";
}

// An automounter may take the new partition before the file system is made: the second
// look finds it in use.
TEST_F(LinuxDiskPartitionerTest, APartitionMountedMeanwhileIsNotFormatted) {
  // A line in the form of /proc/self/mountinfo. The third field, 8:17, is the device number the
  // partition script writes for sdb1, and the fifth is the mount point that the reason quotes.
  const std::string mount = "printf '90 28 8:17 / /media/auto rw - ext4 /dev/sdb1 rw\\n' >> '" +
                            (station_.Proc() / "self/mountinfo").string() + "'\n";
  // The mount is added while parted runs, after the partition exists. The check before the first
  // tool therefore finds the disk free, and only a check after parted can notice it.
  tools_.Write("parted", tools_.MakePartitionScript("sdb", "8:17") + mount);
  auto partitioner = Partitioner();
  const FormatResult result = partitioner.Format(Request(3, kFileSystemExfat));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "sdb is in use: sdb1 is mounted on /media/auto");
  EXPECT_EQ(tools_.Calls().size(), 2u) << "no mkfs";
}

// What the scan records: the disk's own serial and model, the parent's location and a
// place that does not hang on the kernel's numbering.
TEST_F(LinuxDiskPartitionerTest, TheScanRecordsSerialModelLocationAndStablePath) {
  struct Case {
    std::uint32_t drive;
    DiskIdentity identity;
  };
  // The location gives PCI numbers in decimal, while the stable path keeps the kernel's
  // hexadecimal: 0000:3d:00.0 is bus 61 (3 * 16 + 13) and 3e is bus 62. The USB disk is placed by
  // its hub and port instead.
  const Case cases[] = {
      {0, {0, "QE512A0001", "PCI bus 61, device 0, function 0", "VX5150QE 512GB", "pci-0000:3d:00.0-nvme-1", ""}},
      {1, {1, "QE1TB00002", "PCI bus 62, device 0, function 0", "VX5150QE 1TB", "pci-0000:3e:00.0-nvme-1", ""}},
      {3, {3, "DD564198838C5", "Port_#0002.Hub_#0002", "Tech", "pci-0000:00:14.0-usb-2-1.2-lun-0", ""}},
  };
  auto partitioner = Partitioner();
  for (const Case& c : cases) {
    std::string error;
    const auto identity = partitioner.IdentifyDisk(c.drive, &error);
    ASSERT_TRUE(identity.has_value()) << error;
    EXPECT_EQ(*identity, c.identity) << c.drive;
  }
  std::string error;
  EXPECT_FALSE(partitioner.IdentifyDisk(9, &error).has_value());
  EXPECT_EQ(error, "PHYSICALDRIVE9 names no disk");
}

// The machine changes between the scan and the format, or between two tools of one format.
// Each case names the disk the scan saw, what happens, and the tool calls that may follow:
// none, or the ones on the disk the scan saw; never one on another disk.
TEST(LinuxDiskPartitionerIdentityTest, AFormatActsOnlyOnTheDiskTheScanSaw) {
  using Change = std::function<void(CapturedStation&, StandInTools&)>;
  // Takes the disk's entry out of the block folder. The drive numbers follow the disks that are
  // present, so those behind it move up by one.
  const auto drop = [](CapturedStation& s, const char* disk) { fs::remove(s.Sys() / "block" / disk); };
  struct Case {
    const char* what;
    std::uint32_t drive;  // the port's disk at the scan
    Change change;
    std::string reason;   // empty: formatted
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"the port's disk dropped out; its number names the USB disk now", 1,
       [&](CapturedStation& s, StandInTools&) {
         // With both NVMe disks gone, sda becomes drive 0 and sdb drive 1. The request still says
         // 1, so going by the number would wipe the USB disk.
         drop(s, "nvme1n1");
         drop(s, "nvme0n1");
       },
       "no disk with serial \"QE1TB00002\"", {}},
      {"a disk earlier in the order dropped out; the port's disk has another number", 1,
       [&](CapturedStation& s, StandInTools& t) {
         drop(s, "nvme0n1");
         t.Write("parted", t.MakePartitionScript("nvme1n1", "259:3"));
       },
       "",
       {"wipefs --all DEV/nvme1n1", "parted --script DEV/nvme1n1 mklabel msdos mkpart primary ntfs 1MiB 100%",
        "mkfs.exfat DEV/nvme1n11"}},
      {"another drive in the same slot", 0,
       [](CapturedStation& s, StandInTools&) {
         // The slot is the same and only the serial differs, so a match by place alone would
         // format a drive the scan has not seen.
         s.Attribute("devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/serial", "QE512A0099");
       },
       "no disk with serial \"QE512A0001\"", {}},
      {"the port's drive moved to another slot", 0,
       [](CapturedStation& s, StandInTools&) {
         // The opposite case: serial and model now turn up in the other slot. nvme0 gets a new
         // serial so that no two disks share one, and the refusal rests on the place alone.
         s.Attribute("devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/serial", "QE1TB00009");
         s.Attribute("devices/pci0000:00/0000:00:1e.0/0000:3e:00.0/nvme/nvme1/serial", "QE512A0001");
         s.Attribute("devices/pci0000:00/0000:00:1e.0/0000:3e:00.0/nvme/nvme1/model", "VX5150QE 512GB");
       },
       "no disk with serial \"QE512A0001\"", {}},
      {"the disk dropped out while a tool ran", 3,
       [&](CapturedStation& s, StandInTools& t) {
         // The first tool itself removes the disk. Its call is logged, and the missing parted call
         // shows that the disk is looked up again before the next tool runs.
         t.Write("wipefs", "rm -f '" + (s.Sys() / "block" / "sdb").string() + "'\n");
       },
       "no disk with serial \"DD564198838C5\"", {"wipefs --all DEV/sdb"}},
      {"the bridge got another drive while a tool ran", 3,
       [](CapturedStation& s, StandInTools& t) {
         t.Write("wipefs", "echo DD564198838C6 > '" + (s.Sys() / "bus/usb/devices/2-1.2/serial").string() + "'\n");
       },
       "no disk with serial \"DD564198838C5\"", {"wipefs --all DEV/sdb"}},
  };
  for (const Case& c : cases) {
    CapturedStation station;
    ScriptedDeviceIo io;
    LinuxDeviceBackend backend{station.Sys(), station.Dev(), station.Proc(), &io, station.SystemFiles()};
    StandInTools tools(station);
    LinuxDiskPartitioner partitioner(backend, station.Sys(), station.Dev(), tools.Tools());
    FormatRequest request;
    request.disk = partitioner.IdentifyDisk(c.drive).value_or(DiskIdentity{});
    request.fileSystem = kFileSystemExfat;
    ASSERT_FALSE(request.disk.serial.empty()) << c.what;
    // The content of the first disk's node is kept to compare after the format. That adds to the
    // check of the logged calls, which would not show a write made without a tool. Cases on drive
    // 0 skip the comparison, as that is the port's own disk.
    const std::string otherDisk = ReadFileBytes(station.Dev() / "nvme0n1");
    c.change(station, tools);

    const FormatResult result = partitioner.Format(request);
    EXPECT_EQ(result.ok, c.reason.empty()) << c.what << ": " << result.reason;
    // For the case that succeeds the expected reason is empty and this comparison always holds;
    // the check of result.ok above is what tests it.
    EXPECT_EQ(result.reason.substr(0, c.reason.size()), c.reason) << c.what << ": " << result.reason;
    EXPECT_EQ(tools.Calls(), c.calls) << c.what;
    if (c.drive != 0) {
      EXPECT_EQ(ReadFileBytes(station.Dev() / "nvme0n1"), otherDisk) << c.what;
    }
  }
}

// A number is no disk by itself: the in-use check calls a number that names nothing in use.
TEST(LinuxDiskPartitionerIdentityTest, ANumberThatNamesNoDiskIsInUse) {
  CapturedStation station;
  ScriptedDeviceIo io;
  LinuxDeviceBackend backend{station.Sys(), station.Dev(), station.Proc(), &io, station.SystemFiles()};
  EXPECT_EQ(backend.InUseReason(DevicePath::PhysicalDrive(9)), "\\\\.\\PHYSICALDRIVE9 names no device");
  EXPECT_EQ(backend.InUseReason(DevicePath::ScsiPort(7)), DevicePath::ScsiPort(7).Text() + " names no device");
  // Before this, vda was drive 4, behind sdb at 3. Now vda is 3 and 4 names nothing, so a number
  // remembered from before must give a reason, not an empty answer that would mean the disk is
  // free.
  fs::remove(station.Sys() / "block" / "sdb");
  EXPECT_EQ(backend.InUseReason(DevicePath::PhysicalDrive(4)), "\\\\.\\PHYSICALDRIVE4 names no device")
      << "sdb is gone: the disks behind it moved up";
}

}  // namespace
}  // namespace vorlane::platform::linux_backend::test
