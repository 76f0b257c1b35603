/*
 * Checks the rules around formatting a disk: which drive letter a run hands out, how a disk is
 * recognised again, and how a format runs beside its waiting caller. The letter rule works on a
 * bit mask that the caller keeps and each call updates, so successive calls yield successive
 * letters. The waiting test uses a partitioner that blocks until released, which proves that the
 * caller's own step function is called meanwhile.
 */
#include "platform/device/DiskPartitioner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/NamedMutex.h"

namespace vorlane::platform {
namespace {

// Bit 0 is A, so 'C' gives 1 << 2 = 4. Expects an upper-case letter, although the rule returns
// lower-case ones.
constexpr std::uint32_t Bit(char upper) { return 1u << static_cast<std::uint32_t>(upper - 'A'); }
// Bits 2 to 25, the letters C to Z.
constexpr std::uint32_t kCtoZ = 0x03FFFFFCu;

TEST(DriveLetterRuleTest, TheFirstFreeLetterFromCIsHandedOutAndMarked) {
  struct Case {
    const char* what;
    std::uint32_t mask;
    char letter;
    std::uint32_t after;
  };
  // For example 0xF has A to D taken, so the answer is 'e' and the mask becomes 0x1F. When no
  // letter is left the result is 0 and the mask stays as it was.
  const Case cases[] = {
      {"nothing taken", 0, 'c', Bit('C')},
      {"A and B never count", Bit('A') | Bit('B'), 'c', Bit('A') | Bit('B') | Bit('C')},
      {"A to D taken", 0xF, 'e', 0xF | Bit('E')},
      {"a gap", Bit('C') | Bit('E'), 'd', Bit('C') | Bit('D') | Bit('E')},
      {"only Z free", kCtoZ & ~Bit('Z'), 'z', kCtoZ},
      {"bits above Z are no letters", 0xFC000000u | kCtoZ, 0, 0xFC000000u | kCtoZ},
      {"C to Z taken", kCtoZ, 0, kCtoZ},
      {"everything taken", 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    // A copy, because the call marks the letter it hands out in its argument.
    std::uint32_t mask = c.mask;
    EXPECT_EQ(ReserveDriveLetter(mask), c.letter) << c.what;
    EXPECT_EQ(mask, c.after) << c.what;
  }
}

// The mask is the one taken at run start and is never read again: the drives of one run
// get c, d, e ... and then no letter, each letter once.
TEST(DriveLetterRuleTest, ARunHandsOutEachLetterOnceThenNone) {
  // B is free in this mask but is passed over, as the search begins at C; E is the first free
  // letter.
  std::uint32_t mask = Bit('A') | Bit('C') | Bit('D');  // as a run start might find it
  EXPECT_EQ(ReserveDriveLetter(mask), 'e');
  EXPECT_EQ(ReserveDriveLetter(mask), 'f');
  std::string rest;
  for (char l = ReserveDriveLetter(mask); l != 0; l = ReserveDriveLetter(mask)) rest += l;
  EXPECT_EQ(rest, "ghijklmnopqrstuvwxyz");
  EXPECT_EQ(ReserveDriveLetter(mask), 0);
}

TEST(DriveLetterRuleTest, TheLockedRuleHoldsThreadFormatOnlyWhileItChooses) {
  std::uint32_t mask = 0xF;
  EXPECT_EQ(ReserveDriveLetterLocked(mask), 'e');
  // Open does not create the mutex, so a result here shows that the locked rule did.
  const auto mutex = NamedMutex::Open(kThreadFormatMutex);
  ASSERT_NE(mutex, nullptr) << "the rule creates \"ThreadFormat\" when nobody has";
  // Another thread can take it at once: the rule let it go.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    // A zero timeout turns a mutex that is still held into a failure at once rather than a wait.
    if (mutex->TryLockFor(0)) {
      taken = true;
      mutex->Unlock();
    }
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST(DiskPartitionerTest, FileSystemCodesAndTexts) {
  EXPECT_STREQ(FileSystemText(kFileSystemFat32), "fat32");
  EXPECT_STREQ(FileSystemText(kFileSystemNtfs), "ntfs");
  EXPECT_STREQ(FileSystemText(kFileSystemExfat), "exfat");
  // An unknown code gives a null pointer, so a caller must test the text before printing it.
  EXPECT_EQ(FileSystemText(3), nullptr);
  EXPECT_EQ(FileSystemText(0xFFFFFFFFu), nullptr);
}

TEST(DiskPartitionerTest, SerialsCompareWithoutTheirPadding) {
  DiskIdentity wanted;
  wanted.driveNumber = 2;
  wanted.serial = "INB-B";
  wanted.location = "PCI bus 3, device 0, function 0";
  // Blanks on either side and trailing zero bytes of the serial are ignored, but its case counts.
  // The location must match too, and an empty one does not match a known location.
  EXPECT_TRUE(SameDisk(wanted, "INB-B", "PCI bus 3, device 0, function 0"));
  EXPECT_TRUE(SameDisk(wanted, "  INB-B          ", "PCI bus 3, device 0, function 0"));
  EXPECT_TRUE(SameDisk(wanted, std::string("INB-B\0\0", 7), "PCI bus 3, device 0, function 0"));
  EXPECT_FALSE(SameDisk(wanted, "INB-b", "PCI bus 3, device 0, function 0"));
  EXPECT_FALSE(SameDisk(wanted, "INB-B", "PCI bus 4, device 0, function 0"));
  EXPECT_FALSE(SameDisk(wanted, "INB-B", ""));
}

// The default partitioner refuses with a reason and reports no letters in use, so callers need no
// null check on CurrentDiskPartitioner.
TEST(DiskPartitionerTest, WithoutABackendNothingIsFormatted) {
  FormatRequest request;
  request.disk.serial = "S";
  const FormatResult result = CurrentDiskPartitioner().Format(request);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "the station has no devices to format");
  EXPECT_EQ(CurrentDiskPartitioner().Name(), "none");
  EXPECT_FALSE(CurrentDiskPartitioner().UsesDriveLetters());
  EXPECT_EQ(CurrentDiskPartitioner().LogicalDrives(), 0u);
}

// A partitioner that takes its time, as the real tools do.
class SlowPartitioner final : public DiskPartitioner {
 public:
  std::string Name() const override { return "slow"; }
  bool UsesDriveLetters() const override { return false; }
  std::uint32_t LogicalDrives() override { return 0; }
  // Holds its thread until release is set, then records which thread it ran on. NTFS succeeds and
  // any other file system fails, so one class serves both outcomes.
  FormatResult Format(const FormatRequest& request) override {
    while (!release.load()) std::this_thread::yield();
    formattedOn = std::this_thread::get_id();
    return request.fileSystem == kFileSystemNtfs ? FormatResult::Success() : FormatResult::Failure("no");
  }
  // Atomic because the waiting thread sets it while the formatting thread polls it.
  std::atomic<bool> release{false};
  std::thread::id formattedOn;
};

// The caller's thread keeps doing its own work (the window serves its events) while the
// format runs elsewhere, and gets the format's own result.
TEST(DiskPartitionerTest, FormatAndWaitServesTheCallerUntilTheFormatEnds) {
  SlowPartitioner slow;
  FormatRequest request;
  request.fileSystem = kFileSystemNtfs;
  int steps = 0;
  // The third call of the step function releases the format. If the steps were not called during
  // the wait, this would never return.
  const FormatResult result = FormatAndWait(slow, request, [&] {
    if (++steps == 3) slow.release = true;
  });
  EXPECT_TRUE(result.ok);
  EXPECT_GE(steps, 3);
  EXPECT_NE(slow.formattedOn, std::this_thread::get_id());

  // The second call passes no step function that could release the format, so the flag has to be
  // set beforehand.
  slow.release = true;
  request.fileSystem = kFileSystemFat32;
  const FormatResult failed = FormatAndWait(slow, request);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.reason, "no");
}

}  // namespace
}  // namespace vorlane::platform
