/*
 * Pins down the helpers of device/Utilities.h: parsing, searching, key filters, file reading and
 * replacing, the program folder, message boxes and the serial link. Many tests walk a table of
 * cases and add the input to the failure text, so one bad row neither stops nor hides the others.
 * File tests work in temporary folders. Tests of the program folder keep a TempProgramFolder alive
 * during the calls, since the helpers find their files through it, and serial tests play the host
 * on a pseudo-terminal.
 */
#include "device/Utilities.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "support/PseudoTerminal.h"
#include "support/TempFolder.h"

namespace vorlane::device {
namespace {

namespace fs = std::filesystem;
using platform::MessageIcon;
using platform::MessageRecord;
using test::ReadFileBytes;
using test::TempFolder;
using test::TempProgramFolder;
using test::WriteFileBytes;

// A literal converted to string_view ends at its first zero byte, so data with a zero inside needs
// an explicit array, as the zero byte test below uses.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// ---------------------------------------------------------------- parsing and conversion

struct ParseHexCase {
  std::string text;
  std::size_t limit;
  std::uint32_t expected;
};

TEST(ParseHexTest, ReadsHexDigitsSkippingAnXWhileTheValueIsZero) {
  // An x is skipped only while the value is zero: "00x5" gives 5, but "1x2" stops at 1. The limit
  // counts characters, so "12345678" with 4 gives 0x1234. Nine digits push the first one out of 32
  // bits, leaving 0x23456789. In the last row the literal is split because "\02" would be read as
  // one octal escape.
  const ParseHexCase cases[] = {
      {"0x1f", 64, 31},         {"1x2", 64, 1},          {"", 64, 0},
      {"0X10", 64, 16},         {"FFff", 64, 0xFFFF},    {"12345678", 4, 0x1234},
      {"7fz9", 64, 0x7F},       {"xx5", 64, 5},          {"00x5", 64, 5},
      {"0x", 64, 0},            {"abc", 0, 0},           {"123456789", 64, 0x23456789},
      {"12 3", 64, 0x12},       {std::string("1\0" "2", 3), 64, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHex(c.text, c.limit), c.expected) << '"' << c.text << "\" limit " << c.limit;
}

TEST(ParseDecimalTest, NeedsALeadingDigitAndSkipsBlanksOnlyWhileTheValueIsZero) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::int32_t expected;
  };
  // The first character must be a digit, so " 12" gives -1 while "0 12" gives 12: after the 0 the
  // value is still zero and the blank is passed over. "1 2" stops at 1. 4294967306 is 2^32 + 10
  // and would wrap to 10 in 32 bits, which is why the clamp is tested with it.
  const Case cases[] = {
      {" 12", 64, -1}, {"0 12", 64, 12}, {"", 64, -1},    {"x1", 64, -1}, {"42abc", 64, 42},
      {"1234", 2, 12}, {"1 2", 64, 1},   {"007", 64, 7},  {"9", 64, 9},   {"-5", 64, -1},
      // Too long for the result: the largest value, never a wrapped small or negative one.
      {"2147483647", 64, 2147483647}, {"2147483648", 64, 2147483647}, {"4294967306", 64, 2147483647},
      {"99999999999999999999", 64, 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text, c.limit), c.expected) << '"' << c.text << "\" limit " << c.limit;
}

// A character that is no hex digit counts as zero instead of failing: '-' and '5' give 0 * 16 + 5
// = 5, and 'a' with '0' gives 10 * 16 = 160.
TEST(HexPairToByteTest, CountsLettersOfEitherCaseAsTheirHexValue) {
  struct Case {
    char high, low;
    int expected;
  };
  // "7f" is 127 like "7F": the same offset typed in two cases must compare equal.
  const Case cases[] = {
      {'7', 'F', 127}, {'7', 'f', 127}, {'A', '0', 160}, {'a', '0', 160}, {'f', 'f', 255},
      {'F', 'F', 255}, {'0', '0', 0},   {'9', '9', 153}, {'-', '5', 5},   {'#', ' ', 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HexPairToByte(c.high, c.low), c.expected) << c.high << c.low;
}

// Checked while compiling, so PackBytes must stay constexpr; the test has nothing left to do at
// run time.
TEST(PackBytesTest, PutsTheHighByteFirst) {
  static_assert(PackBytes(0x12, 0x34) == 0x1234);
  static_assert(PackBytes(0xFF, 0x00) == 0xFF00);
}

TEST(PortIndexFromComboTextTest, CountsFromOneOnlyOnTheTwelvePortTester) {
  struct Case {
    std::string text;
    int portCount;
    int expected;
  };
  // With twelve ports the number drops by one, so "Port 3" is index 2; with eight it stays 3.
  // 4294967299 is 2^32 + 3 and would wrap to a plausible 3. The range check applies to the value,
  // not the length: twenty digits that amount to 3 are accepted, and 2147483647 is accepted before
  // one is taken off.
  const Case cases[] = {
      {"Port 3", 12, 2}, {"Port 3", 8, 3}, {"Port 12", 12, 11}, {"Port 1", 12, 0}, {"Port 0", 8, 0},
      // Entries that are not "Port <n>" select no port instead of failing.
      {"Port x", 12, -1}, {"Port ", 12, -1}, {"", 12, -1}, {"Port 3a", 12, -1}, {"Port", 8, -1},
      // Decimal only: no sign, no hexadecimal.
      {"Port -1", 8, -1}, {"Port -1", 12, -1}, {"Port +3", 8, -1}, {"Port 0x3", 8, -1}, {"Port 0X3", 12, -1},
      {"Port 1.5", 8, -1}, {"Port 007", 8, 7},
      // Beyond an int: no port, never a wrapped number.
      {"Port -2147483648", 12, -1}, {"Port 99999999999", 8, -1}, {"Port 2147483648", 8, -1},
      {"Port 4294967299", 8, -1}, {"Port 2147483647", 8, 2147483647}, {"Port 2147483647", 12, 2147483646},
      {"Port 00000000000000000003", 12, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PortIndexFromComboText(c.text, c.portCount), c.expected) << '"' << c.text << "\" count " << c.portCount;
}

TEST(CountMaskBitsTest, CountsOnesOrTheZerosBelowTheHighestOne) {
  struct Case {
    std::uint32_t mask;
    int ones, zeros;
  };
  // Zeros are counted only below the highest one. In 0b1010 that is bit 3, with zeros at bits 2
  // and 0, so 2. A mask of 0 has no highest one and gives 0 zeros, not 32.
  const Case cases[] = {
      {0b1010, 2, 2}, {0, 0, 0}, {0x80000000u, 1, 31}, {0xFFFFFFFFu, 32, 0}, {0b1000, 1, 3}, {1, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountMaskBits(c.mask, true), c.ones) << std::hex << c.mask;
    EXPECT_EQ(CountMaskBits(c.mask, false), c.zeros) << std::hex << c.mask;
  }
}

// ---------------------------------------------------------------- searching

TEST(FindDwordTest, GivesTheFirstMatchWithinTheCount) {
  const std::uint32_t table[] = {5, 7, 7, 9};
  EXPECT_EQ(FindDword(table, 4, 7), 1);
  EXPECT_EQ(FindDword(table, 4, 9), 3);
  // The 9 sits at index 3, outside a count of 3. A count of zero or below searches nothing.
  EXPECT_EQ(FindDword(table, 3, 9), -1);
  EXPECT_EQ(FindDword(table, 4, 8), -1);
  EXPECT_EQ(FindDword(table, 0, 5), -1);
  EXPECT_EQ(FindDword(table, -1, 5), -1);
}

TEST(FindRecordTest, ComparesWholeRecordsByteForByte) {
  // Three 4-byte records; the key matches the third only in all four bytes.
  const std::uint8_t table[] = {1, 2, 3, 4, 1, 2, 3, 5, 1, 2, 3, 6};
  const std::uint8_t key[] = {1, 2, 3, 6};
  EXPECT_EQ(FindRecord(table, 3, key, 4), 2);
  EXPECT_EQ(FindRecord(table, 2, key, 4), -1);
  // The result is a record index, not a byte offset: the key at table + 4 is {1,2,3,5}, record 1.
  // The key may lie inside the table.
  EXPECT_EQ(FindRecord(table, 3, table + 4, 4), 1);
  // Records are back to back: two-byte records {1,2} {3,4} {1,2} ...
  const std::uint8_t pair[] = {3, 4};
  EXPECT_EQ(FindRecord(table, 6, pair, 2), 1);
  EXPECT_EQ(FindRecord(table, 0, key, 4), -1);

  // Both records are all zeros and the key is the first of them, so only the size limit can
  // explain -1. At 512 bytes the same buffer matches at once.
  std::vector<std::uint8_t> big(2 * 513, 0);
  EXPECT_EQ(FindRecord(big.data(), 2, big.data(), 513), -1) << "records over 512 bytes are not searched";
  EXPECT_EQ(FindRecord(big.data(), 2, big.data(), 512), 0);
}

TEST(FindNthCharTest, StaysWithinTheLimitAndTheText) {
  struct Case {
    std::string text;
    std::size_t limit, start;
    char ch;
    int n, expected;
  };
  // The result is a position in the whole text, while the limit counts characters from the start
  // position. Limit 3 from start 2 covers indexes 2 to 4: the comma at 3 is found, the one at 5 is
  // not. From start 0 the same limit ends at index 2, before the second comma. The count n begins
  // at 1.
  const Case cases[] = {
      {"a,b,c,d", 64, 0, ',', 1, 1}, {"a,b,c,d", 64, 0, ',', 3, 5}, {"a,b,c,d", 64, 0, ',', 4, -1},
      {"a,b,c,d", 64, 2, ',', 1, 3}, {"a,b,c,d", 3, 0, ',', 2, -1}, {"a,b,c,d", 3, 2, ',', 1, 3},
      {"a,b,c,d", 3, 2, ',', 2, -1},
      {"a,b", 64, 10, ',', 1, -1},   {"", 64, 0, ',', 1, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindNthChar(c.text, c.limit, c.start, c.ch, c.n), c.expected)
        << '"' << c.text << "\" limit " << c.limit << " start " << c.start << " n " << c.n;
}

TEST(FindPatternInBufferTest, FindsMatchesThatEndBeforeTheLastByte) {
  const auto buffer = Bytes("xxRDT@yyRDT@");  // 12 bytes, the second tag ends at the last byte
  const auto tag = Bytes("RDT@");
  EXPECT_EQ(FindPatternInBuffer(buffer.data(), buffer.size(), 0, tag.data(), tag.size()), 2);
  // A match that would end exactly at the buffer's last byte is not found.
  EXPECT_EQ(FindPatternInBuffer(buffer.data(), buffer.size(), 3, tag.data(), tag.size()), -1);
  // One byte more after it and it is found.
  const auto longer = Bytes("xxRDT@yyRDT@z");
  // The tag at 8 covers bytes 8 to 11. In the 12-byte buffer 8 + 4 equals the size and is refused;
  // here 12 is below 13 and is accepted. The result counts from the start of the buffer, not from
  // the start position 3.
  EXPECT_EQ(FindPatternInBuffer(longer.data(), longer.size(), 3, tag.data(), tag.size()), 8);
  // Fewer bytes left than the pattern's length, or a start past the end: none.
  EXPECT_EQ(FindPatternInBuffer(buffer.data(), buffer.size(), 9, tag.data(), tag.size()), -1);
  EXPECT_EQ(FindPatternInBuffer(buffer.data(), buffer.size(), 40, tag.data(), tag.size()), -1);
}

TEST(FindPatternInBufferTest, ComparesAsTextUpToAZeroByteInBoth) {
  const std::uint8_t buffer[] = {'a', 'B', 'C', 0, 'Q', 'Q', 'z', 'z'};
  const std::uint8_t pattern[] = {'B', 'C', 0, 'X'};
  // From index 1 both sides read "BC" and then zero, so the comparison ends there as equal,
  // although the bytes after it, 'Q' and 'X', differ.
  EXPECT_EQ(FindPatternInBuffer(buffer, sizeof buffer, 0, pattern, sizeof pattern), 1);
  const std::uint8_t other[] = {'B', 'D', 0, 'X'};
  EXPECT_EQ(FindPatternInBuffer(buffer, sizeof buffer, 0, other, sizeof other), -1);
}

TEST(BlockTestsTest, BlankRunsRdtTagAndTesterHubIds) {
  const auto blanks = Bytes("    ");
  const auto notBlank = Bytes("  x ");
  EXPECT_TRUE(IsAllBlank(blanks.data(), 4));
  EXPECT_FALSE(IsAllBlank(notBlank.data(), 4));
  EXPECT_TRUE(IsAllBlank(notBlank.data(), 2));
  // An empty range counts as blank, but a negative length does not.
  EXPECT_TRUE(IsAllBlank(notBlank.data(), 0));
  EXPECT_FALSE(IsAllBlank(blanks.data(), -1));

  std::array<std::uint8_t, 1024> block{};
  EXPECT_FALSE(HasRDTTag(block.data()));
  // The tag is expected at offset 518 exactly. Placed at 517, it leaves 'D' at 518 and must be
  // refused; the second copy then puts 'R' there.
  std::memcpy(block.data() + 517, "RDT", 3);
  EXPECT_FALSE(HasRDTTag(block.data()));
  std::memcpy(block.data() + 518, "RDT", 3);
  EXPECT_TRUE(HasRDTTag(block.data()));

  // The accepted ids carry 0x80 in the top byte. The refused ones are the first value past
  // 0x80FFFFFF, a 0x80 one byte too low, and zero.
  static_assert(IsTesterHubPortId(0x80000001u));
  static_assert(IsTesterHubPortId(0x80FFFFFFu));
  static_assert(!IsTesterHubPortId(0x81000000u));
  static_assert(!IsTesterHubPortId(0x00800000u));
  static_assert(!IsTesterHubPortId(0));
}

// ---------------------------------------------------------------- key filters

TEST(KeyFilterTest, PassOnlyTheirKeysAndBackspace) {
  struct Case {
    char key;
    bool digit, hex;
  };
  // In ASCII ':' (0x3A) and '@' (0x40) lie between '9' and 'A', and the hex filter lets them
  // through; lower-case letters it does not. '\x80' is negative where char is signed, so it
  // catches a comparison that checks only the upper bound.
  const Case cases[] = {
      {'0', true, true},   {'9', true, true},   {'\b', true, true},   {'A', false, true}, {'F', false, true},
      {':', false, true},  {'@', false, true},  {'G', false, false},  {'a', false, false}, {'f', false, false},
      {'/', false, false}, {' ', false, false}, {'\r', false, false}, {'\x80', false, false},
  };
  for (const auto& c : cases) {
    // A filter edits the key in place and turns a refused one into zero, so each filter gets its
    // own copy.
    char digit = c.key;
    FilterDigitKey(digit);
    EXPECT_EQ(digit, c.digit ? c.key : '\0') << "digit filter, code " << int(c.key);
    char hex = c.key;
    FilterHexKey(hex);
    EXPECT_EQ(hex, c.hex ? c.key : '\0') << "hex filter, code " << int(c.key);
  }
}

// ---------------------------------------------------------------- files

class FileUtilitiesTest : public ::testing::Test {
 protected:
  TempFolder folder_;
};

TEST_F(FileUtilitiesTest, ReadWholeFileNeedsRoomForTheWholeFile) {
  std::string content(1025, '\0');
  // Because 7 is odd, i * 7 + 3 runs through all 256 byte values before repeating. Zero bytes,
  // line ends and 0x1A all occur, so a read that stops at or translates any of them is noticed.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
  const fs::path file = folder_ / "image.bin";
  WriteFileBytes(file, content);

  std::vector<std::uint8_t> exact(1025, 0xEE);
  ASSERT_EQ(ReadWholeFile(file, exact.data(), exact.size()), 1025);
  EXPECT_EQ(std::string(exact.begin(), exact.end()), content);

  std::vector<std::uint8_t> small(1024, 0xEE);
  // One byte short is a failure, not a shortened read, so a caller can't take part of an image for
  // the whole.
  EXPECT_EQ(ReadWholeFile(file, small.data(), small.size()), -1);
  EXPECT_EQ(ReadWholeFile(file, nullptr, 4096), -1);
  EXPECT_EQ(ReadWholeFile(folder_ / "missing.bin", exact.data(), exact.size()), -1);

  WriteFileBytes(folder_ / "empty.bin", "");
  // Zero means an empty file and -1 a failure; callers need to keep the two apart.
  EXPECT_EQ(ReadWholeFile(folder_ / "empty.bin", exact.data(), exact.size()), 0);
}

TEST_F(FileUtilitiesTest, ReadWholeFileOfAFolderIsAFailureNotAnEmptyFile) {
  fs::create_directory(folder_ / "Firmware");
  std::vector<std::uint8_t> buffer(64);
  // On POSIX systems a folder can be opened for reading and only the read fails, so checking the
  // open alone would make it look like an empty file.
  EXPECT_EQ(ReadWholeFile(folder_ / "Firmware", buffer.data(), buffer.size()), -1);
}

TEST_F(FileUtilitiesTest, AppendTextFileKeepsBytesAsTheyAre) {
  const fs::path log = folder_ / "20240102.txt";
  EXPECT_EQ(AppendTextFile(log, "abc\r\n"), 1);
  EXPECT_EQ(ReadFileBytes(log), "abc\r\n");
  // The explicit length of 7 carries the zero byte and the z after it. With the 5 bytes already
  // there the file holds 12, and lone or reversed line ends stay untouched.
  EXPECT_EQ(AppendTextFile(log, std::string("x\n\ry\r\0z", 7)), 1);
  EXPECT_EQ(ReadFileBytes(log), std::string("abc\r\nx\n\ry\r\0z", 12));
  EXPECT_EQ(AppendTextFile(folder_ / "no folder" / "a.txt", "abc"), 0);
}

TEST_F(FileUtilitiesTest, WriteBinaryFileReplacesTheWholeFile) {
  const fs::path file = folder_ / "block.bin";
  // The old content is longer than the new, so a write that did not cut the file would leave 95
  // old bytes behind.
  WriteFileBytes(file, std::string(100, 'x'));
  const std::string bytes("\x00\x1A\r\n\xFF", 5);
  EXPECT_EQ(WriteBinaryFile(file, bytes.data(), bytes.size()), 1);
  EXPECT_EQ(ReadFileBytes(file), bytes);
  // Writing no bytes is a success that leaves an empty file, not a request to be skipped.
  EXPECT_EQ(WriteBinaryFile(file, bytes.data(), 0), 1);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_EQ(WriteBinaryFile(folder_ / "no folder" / "b.bin", bytes.data(), bytes.size()), 0);
}

// A write the file system refuses half-way (the file-size limit stands in for a full
// disk) leaves the old file whole and nothing beside it.
TEST_F(FileUtilitiesTest, WriteBinaryFileThatFailsHalfWayKeepsTheOldFile) {
  const fs::path file = folder_ / "LightSwitch5150.bin";
  const std::string old(64, 'o');
  WriteFileBytes(file, old);
  const std::string block(1500, 'n');

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges. 1000
  // lies below the 1500 bytes of the block, so the write breaks off part way.
  small.rlim_cur = 1000;
  // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write return an error instead.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is checked only after the limit and the handler are restored, so neither the checks
  // nor later tests run under them.
  const int result = WriteBinaryFile(file, block.data(), block.size());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFileBytes(file), old);
  // A single entry in the folder shows that no temporary file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1);
  // The same write succeeds once the limit is lifted, so the limit was what made it fail.
  EXPECT_EQ(WriteBinaryFile(file, block.data(), block.size()), 1);
  EXPECT_EQ(ReadFileBytes(file), block);
}

// lstat reports on the path itself and does not follow a link. The mask drops the file type and
// keeps the permission, set-id and sticky bits.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The replacement keeps what the old file's mode said; a new file is made as any new
// file of the process is.
TEST_F(FileUtilitiesTest, WriteBinaryFileKeepsTheModeOfTheFileItReplaces) {
  // The umask belongs to the whole process, so it is fixed here and put back at the end. Under 022
  // a file created with 0660 would come out as 0640, so that case fails unless the mode is set
  // explicitly. New files get 0666 less the umask: 0644 here and 0600 under 077.
  const mode_t umaskWas = ::umask(022);
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0604}, mode_t{0660}}) {
    const fs::path file = folder_ / "table.bin";
    WriteFileBytes(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    EXPECT_EQ(WriteBinaryFile(file, "new", 3), 1) << std::oct << mode;
    EXPECT_EQ(ReadFileBytes(file), "new");
    EXPECT_EQ(ModeOf(file), mode) << std::oct << mode;
  }
  EXPECT_EQ(WriteBinaryFile(folder_ / "fresh.bin", "x", 1), 1);
  EXPECT_EQ(ModeOf(folder_ / "fresh.bin"), 0644u);
  ::umask(077);
  EXPECT_EQ(WriteBinaryFile(folder_ / "private.bin", "x", 1), 1);
  EXPECT_EQ(ModeOf(folder_ / "private.bin"), 0600u);
  ::umask(umaskWas);
}

// Read-only by the operator's choice: not replaced, even for root.
TEST_F(FileUtilitiesTest, WriteBinaryFileLeavesAReadOnlyFileAlone) {
  const fs::path file = folder_ / "locked.bin";
  WriteFileBytes(file, "old");
  // Root is not held back by mode bits, and a rename needs write access only to the folder. The
  // refusal therefore has to come from looking at the mode of the file.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(WriteBinaryFile(file, "new", 3), 0);
  EXPECT_EQ(ReadFileBytes(file), "old");
  EXPECT_EQ(ModeOf(file), 0444u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1);
}

TEST_F(FileUtilitiesTest, WriteBinaryFileKeepsTheOwnerWhereItMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  const fs::path file = folder_ / "owned.bin";
  WriteFileBytes(file, "old");
  // The ids differ from each other, so swapping owner and group would be noticed. They need not
  // belong to existing accounts.
  ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  EXPECT_EQ(WriteBinaryFile(file, "new", 3), 1);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
  EXPECT_EQ(ReadFileBytes(file), "new");
}

// A link in the station folder stays a link; the file it names gets the content, with
// the temporary file beside it (a rename never crosses file systems) and nothing left.
TEST_F(FileUtilitiesTest, WriteBinaryFileWritesThroughSymbolicLinks) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& station, const fs::path& shared)> make;  // gives the link
    const char* target;  // in the shared folder
    bool targetExisted;
  };
  const Case cases[] = {
      {"absolute link",
       [](const fs::path& station, const fs::path& shared) {
         fs::create_symlink(shared / "Real.bin", station / "LightSwitch5150.bin");
         return station / "LightSwitch5150.bin";
       },
       "Real.bin", true},
      {"relative link",
       [](const fs::path& station, const fs::path&) {
         // A relative target is resolved from the link's own folder, here station, and not from
         // the working directory of the process.
         fs::create_symlink("../shared/Real.bin", station / "LightSwitch5150.bin");
         return station / "LightSwitch5150.bin";
       },
       "Real.bin", true},
      {"link to a link",
       [](const fs::path& station, const fs::path& shared) {
         fs::create_symlink("Real.bin", shared / "Current.bin");
         fs::create_symlink(shared / "Current.bin", station / "LightSwitch5150.bin");
         return station / "LightSwitch5150.bin";
       },
       "Real.bin", true},
      {"link to a file not made yet",
       [](const fs::path& station, const fs::path& shared) {
         // The link dangles until the write: its target has to be created in the shared folder,
         // not in place of the link.
         fs::create_symlink(shared / "New.bin", station / "LightSwitch5150.bin");
         return station / "LightSwitch5150.bin";
       },
       "New.bin", false},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh root, so the file counts at the end are not disturbed by earlier
    // cases.
    TempFolder root;
    const fs::path station = root / "station";
    const fs::path shared = root / "shared";
    fs::create_directory(station);
    fs::create_directory(shared);
    WriteFileBytes(shared / "Real.bin", "old");
    ASSERT_EQ(::chmod((shared / "Real.bin").c_str(), 0640), 0);
    const fs::path link = c.make(station, shared);
    const std::string linkText = fs::read_symlink(link).string();

    EXPECT_EQ(WriteBinaryFile(link, "new\0x", 5), 1) << c.name;
    // symlink_status looks at the link itself; plain status would follow it and report the target.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << c.name;
    EXPECT_EQ(fs::read_symlink(link).string(), linkText) << c.name;
    EXPECT_EQ(ReadFileBytes(shared / c.target), std::string("new\0x", 5)) << c.name;
    if (c.targetExisted) {
      EXPECT_EQ(ModeOf(shared / c.target), 0640u) << c.name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(station), fs::directory_iterator()), 1) << c.name;
    // Two files for the link to a link (Real.bin and Current.bin), one where the target existed,
    // and two where New.bin joins Real.bin. Anything more would be a leftover temporary file.
    const long sharedFiles = std::string_view(c.name) == "link to a link" ? 2 : c.targetExisted ? 1 : 2;
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), sharedFiles) << c.name;
  }

  // A loop of links names no file: nothing is written.
  fs::create_symlink(folder_ / "b.bin", folder_ / "a.bin");
  fs::create_symlink(folder_ / "a.bin", folder_ / "b.bin");
  EXPECT_EQ(WriteBinaryFile(folder_ / "a.bin", "x", 1), 0);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder_ / "a.bin")));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 2);
}

TEST(FileNameWithoutExtensionTest, KeepsTheNameBetweenFolderAndExtension) {
  // Both kinds of slash and the drive colon end the folder part, wherever the test runs; on POSIX
  // systems std::filesystem would take a backslash for part of the name. Only the last dot after
  // that point starts the extension, so "x.y.ini" gives "x.y" and "D:v1.2" gives "v1". A path that
  // ends in a separator has no name.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Firmware\\FW5150.bin", "FW5150"},
      {"Config\\Line A.ini", "Line A"},
      {"D:Station.ini", "Station"},
      {"/srv/station/Config/x.y.ini", "x.y"},
      {"C:\\Tables\\NoExtension", "NoExtension"},
      {"plain", "plain"},
      {"", ""},
      // A dot in a folder's name is no extension.
      {"C:\\v1.2\\Prod", "Prod"},
      {"C:\\v1.2\\Prod.ini", "Prod"},
      {"/srv/v1.2/Prod", "Prod"},
      {"C:\\v1.2/Prod", "Prod"},
      {"/srv/v1.2\\Prod", "Prod"},
      {"D:v1.2", "v1"},
      {"Config\\Line1.5.ini", "Line1.5"},
      {"Config/.ini", ""},
      {"C:\\Config\\", ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(FileNameWithoutExtension(path), expected) << path;
}

// ---------------------------------------------------------------- program folder

const char* const kWorkingFolders[] = {
    "Log File", "File For Linux Tool", "RDT File", "RDT File/DBG", "TestResult", "Log File/CopyCompareFail", "Log File/Trace",
};

TEST(ApplicationFolderTest, IsTheProgramFolder) {
  TempProgramFolder station;
  EXPECT_EQ(GetApplicationFolder(), station.Path());
}

TEST(MakeLogFoldersTest, CreatesTheSevenWorkingFoldersAndKeepsExistingOnes) {
  TempProgramFolder station;
  // This puts Log File/Trace in place beforehand, so the call meets folders that exist beside ones
  // it has to make.
  WriteFileBytes(station / "Log File" / "Trace" / "old.txt", "kept");
  MakeLogFolders();
  for (const char* folder : kWorkingFolders) EXPECT_TRUE(fs::is_directory(station / folder)) << folder;
  EXPECT_EQ(ReadFileBytes(station / "Log File" / "Trace" / "old.txt"), "kept");
  MakeLogFolders();  // a second call finds them all in place
  EXPECT_TRUE(fs::is_directory(station / "RDT File" / "DBG"));
}

TEST(MakeLogFoldersTest, AFileInTheWayFailsSilentlyForItsFoldersOnly) {
  TempProgramFolder station;
  WriteFileBytes(station / "Log File", "not a folder");
  WriteFileBytes(station / "TestResult", "not a folder");
  EXPECT_NO_THROW(MakeLogFolders());
  EXPECT_EQ(ReadFileBytes(station / "Log File"), "not a folder");
  EXPECT_FALSE(fs::is_directory(station / "TestResult"));
  // The plain file blocks everything below it, and exists answers false for such a path instead of
  // throwing. The RDT File folders do not depend on it and must still be made.
  EXPECT_FALSE(fs::exists(station / "Log File" / "Trace"));
  for (const char* folder : {"File For Linux Tool", "RDT File", "RDT File/DBG"})
    EXPECT_TRUE(fs::is_directory(station / folder)) << folder;
}

TEST(ConfigFileExistsTest, FindsTheFileWithoutRegardToCase) {
  TempProgramFolder station;
  // Folder and extension are written in unusual case on purpose: on a case-sensitive file system
  // the lookup has to ignore case in both.
  WriteFileBytes(station / "config" / "Line A.INI", "[TESTPROCEDURE]\r\n");
  fs::create_directories(station / "config" / "Folder.ini");
  EXPECT_TRUE(ConfigFileExists("Line A.INI"));
  EXPECT_TRUE(ConfigFileExists("line a.ini"));
  EXPECT_FALSE(ConfigFileExists("Line B.ini"));
  EXPECT_FALSE(ConfigFileExists(""));
  EXPECT_FALSE(ConfigFileExists("Folder.ini")) << "a folder is no configuration file";
  // Outside text never climbs out of the Config folder.
  WriteFileBytes(station / "System.ini", "[INITIAL]\r\n");
  // The file does exist one level above the configuration folder, so false can only come from
  // refusing the path.
  EXPECT_FALSE(ConfigFileExists("../System.ini"));
}

TEST(HasDayChangedTest, ComparesOnlyTheDayOfTheMonth) {
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  std::tm sameDayOtherMonth = today;
  // Month and year change while the day stays, so a comparison of whole dates would fail the
  // second check.
  sameDayOtherMonth.tm_mon = (today.tm_mon + 1) % 12;
  sameDayOtherMonth.tm_year = today.tm_year - 3;
  std::tm otherDay = today;
  // The first of the month moves to 2 and other days move back by one, so the value stays a day
  // that every month has.
  otherDay.tm_mday = today.tm_mday == 1 ? 2 : today.tm_mday - 1;

  EXPECT_FALSE(HasDayChanged(today));
  EXPECT_FALSE(HasDayChanged(sameDayOtherMonth));
  EXPECT_TRUE(HasDayChanged(otherDay));
}

TEST(IsWindows10Test, FollowsThePlatformSettings) {
  TempProgramFolder station;
  EXPECT_TRUE(IsWindows10());
  // The setting changes between two calls in one process, so an answer remembered from the first
  // call would fail the second check.
  platform::IniFile(station / "Platform.ini").WriteInteger("PLATFORM", "OsMajorVersion", 6);
  EXPECT_FALSE(IsWindows10());
}

// ---------------------------------------------------------------- message boxes

TEST(MessageBoxTest, EachKindHasItsCaptionAndIcon) {
  platform::ScopedMessageRecorder recorder;
  ShowError("Load DLL API fail,Error Code=3");
  ShowWarning("Port 2\r\nno drive");
  ShowInformation("");
  // The records are compared in order and in full: line breaks in a text and an empty text must
  // arrive unchanged.
  const std::vector<MessageRecord> expected = {
      {"ERROR", "Load DLL API fail,Error Code=3", MessageIcon::Error},
      {"WARNING", "Port 2\r\nno drive", MessageIcon::Warning},
      {"INFORMATION", "", MessageIcon::Information},
  };
  EXPECT_EQ(recorder.Messages(), expected);
}

// ---------------------------------------------------------------- serial host link

// A pseudo-terminal stands in for the COM port: the station opens the slave side by its
// name, the test plays the host on the master side.
class SerialLinkTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running without a terminal.
  void SetUp() override { ASSERT_TRUE(line_.IsOpen()) << line_.Error(); }

  test::PseudoTerminal line_;
};

TEST_F(SerialLinkTest, SendsTheTextAndLogsIt) {
  ComHandle port = OpenComPort(line_.SlaveName(), 0);
  ASSERT_NE(port, nullptr);
  // The capture starts after the port is open, so it holds only what sending logs.
  platform::DebugCapture debug;
  ASSERT_TRUE(UARTSendCommand(port, "SCAN_READY"));
  // Ten characters arrive and ten are logged, so no terminator or line end is added to the
  // command.
  EXPECT_EQ(line_.HostReceives(10), "SCAN_READY");
  EXPECT_EQ(debug.Text(), "[RS232]Send:SCAN_READY, Size:10");

  debug.Clear();
  ASSERT_TRUE(UARTSendCommand(port, "00 %d %s "));
  EXPECT_EQ(line_.HostReceives(9), "00 %d %s ");
  EXPECT_EQ(debug.Text(), "[RS232]Send:00 %d %s , Size:9") << "the text is logged as it is, not as a format";
}

TEST_F(SerialLinkTest, LongTextIsSentWholeAndLoggedAsTooLong) {
  ComHandle port = OpenComPort(line_.SlaveName(), 0);
  ASSERT_NE(port, nullptr);
  // 512 is the longest text still logged in full. Beyond it only the log entry changes; the host
  // still receives all 600 characters.
  const std::string exact(512, 'a');
  const std::string tooLong(600, 'b');
  platform::DebugCapture debug;
  ASSERT_TRUE(UARTSendCommand(port, exact));
  EXPECT_EQ(line_.HostReceives(512), exact);
  EXPECT_EQ(debug.Text(), "[RS232]Send:" + exact + ", Size:512");
  debug.Clear();
  ASSERT_TRUE(UARTSendCommand(port, tooLong));
  EXPECT_EQ(line_.HostReceives(600), tooLong);
  EXPECT_EQ(debug.Text(), "[RS232]UARTSendCommand buffer is not enought, 600 > 512");
}

TEST_F(SerialLinkTest, WithoutAnOpenPortNothingIsWritten) {
  platform::DebugCapture debug;
  EXPECT_FALSE(UARTSendCommand(nullptr, "SCAN_READY"));
  ComHandle port = OpenComPort(line_.SlaveName(), 0);
  ASSERT_NE(port, nullptr);
  // The handle remains non-null after Close, so the send must check the port's state and not just
  // the pointer.
  port->Close();
  EXPECT_FALSE(UARTSendCommand(port, "SCAN_READY"));
  EXPECT_EQ(debug.Text(), "");
  // An absence can only be shown by waiting, here for 200 milliseconds.
  EXPECT_EQ(line_.HostReceives(1, std::chrono::milliseconds(200)), "");
}

TEST_F(SerialLinkTest, AFailedWriteIsLoggedAndReported) {
  ComHandle port = OpenComPort(line_.SlaveName(), 0);
  ASSERT_NE(port, nullptr);
  line_.CloseHost();  // the host side is gone: writes fail
  platform::DebugCapture debug;
  EXPECT_FALSE(UARTSendCommand(port, "SCAN_READY"));
  EXPECT_EQ(debug.Text(), "[RS232]UARTSendCommand() fail");
}

TEST_F(SerialLinkTest, ASecondOpenOfTheLineIsRefusedUntilTheFirstIsClosed) {
  ComHandle first = OpenComPort(line_.SlaveName(), 0);
  ASSERT_NE(first, nullptr);
  {
    platform::DebugCapture debug;
    EXPECT_EQ(OpenComPort(line_.SlaveName(), 0), nullptr);
    EXPECT_TRUE(debug.Contains("[RS232]OpenComPort(" + line_.SlaveName() + ") fail"));
  }
  // Dropping the handle must release the line by itself, as Close is not called here.
  first.reset();
  EXPECT_NE(OpenComPort(line_.SlaveName(), 0), nullptr);
}

TEST_F(SerialLinkTest, ComNamesAreMappedThroughThePlatformSettings) {
  TempProgramFolder station;
  platform::IniFile(station / "Platform.ini").WriteString("SERIAL", "COM7", line_.SlaveName());
  // Both the Windows device path and the bare name must lead to the one COM7 entry. The port goes
  // out of scope at the end of each round, which frees the line for the next open.
  for (const char* name : {"\\\\.\\COM7", "COM7"}) {
    ComHandle port = OpenComPort(name, 2);
    ASSERT_NE(port, nullptr) << name;
    ASSERT_TRUE(UARTSendCommand(port, "CLOSE_AP")) << name;
    EXPECT_EQ(line_.HostReceives(8), "CLOSE_AP") << name;
  }
  platform::DebugCapture debug;
  EXPECT_EQ(OpenComPort((station / "no such device").string(), 0), nullptr);
  // The plain file exists and can be opened, so the refusal has to come from finding that it is no
  // terminal.
  EXPECT_EQ(OpenComPort((station / "Platform.ini").string(), 0), nullptr) << "a plain file is no serial line";
}

}  // namespace
}  // namespace vorlane::device
