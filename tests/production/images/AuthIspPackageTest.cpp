/*
 * Checks the SHA-256 routine against fixed digests, the clock-seeded byte permutation, and the
 * package build that relies on a digest. The build hashes the image up to kAuthBlockOffset,
 * scatters the 32 digest bytes over a filler block at configured offsets, changes the image in
 * place and writes the same bytes to two folders. The package tests compute their expected digest
 * with the same Sha256 function, so they mean something only while the fixed-digest tests hold.
 * Their folder object supplies both the program folder and the clock, and must exist before a
 * build.
 */
#include "production/images/AuthIspPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ImageTestSupport.h"
#include "platform/Text.h"
#include "production/images/Sha256.h"

namespace vorlane::production {
namespace {

using test::Bytes;
using test::ImageProgramFolder;
using test::Slice;

// Two digits per byte keep leading zeros, so a digest gives 64 characters that compare directly
// with the published text.
std::string Hex(const Sha256Digest& d) {
  std::string s;
  for (std::uint8_t b : d) s += platform::Format("%02x", b);
  return s;
}

Sha256Digest Of(std::string_view text) {
  return Sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Sha256, Fips180Vectors) {
  EXPECT_EQ(Hex(Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Hex(Of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                   "mnopqrstnopqrstu")),
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
  // A million bytes are exactly 15625 blocks of 64, so the padding needs a block to itself after a
  // long run.
  const std::string million(1000000, 'a');
  EXPECT_EQ(Hex(Of(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Padding adds one marker byte and an eight-byte length. At 55 bytes that makes 55 + 9 = 64 and
// fits the block, while 56 spills into a second. The same step comes again between 119 and 120,
// where the message already fills one block.
TEST(Sha256, PaddingAtBlockBoundaries) {
  const struct {
    std::size_t n;
    const char* digest;
  } cases[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Of(std::string(c.n, 'a'))), c.digest) << c.n;
  // The other overload writes into the caller's 32 bytes. The first and last byte are enough to
  // show that the order is the same as in the returned digest.
  std::uint8_t out[32];
  Sha256(reinterpret_cast<const std::uint8_t*>("abc"), 3, out);
  EXPECT_EQ(out[0], 0xba);
  EXPECT_EQ(out[31], 0xad);
}

TEST(RandomPermutation512, EveryValueOnceAndSameWithinASecond) {
  platform::VirtualClock clock;
  platform::ScopedClock scoped(clock);
  // The start is a whole second, so advancing 999 ms stays within it and one more millisecond
  // enters the next, where the order must change.
  clock.SetWallTime(1773532798000LL);
  Bytes a(256), b(256), c(256);
  RandomPermutation512(256, 256, a.data());
  clock.Advance(999);
  RandomPermutation512(256, 256, b.data());
  clock.Advance(1);
  RandomPermutation512(256, 256, c.data());
  // If 256 values sort to 0, 1, 2 and so on up to 255, each value occurs exactly once.
  Bytes sorted = a;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  Bytes few(8);
  RandomPermutation512(512, 8, few.data());  // a larger modulus may swap with the upper half
  for (std::uint8_t v : few) EXPECT_LT(v, 256);
}

// Offsets fall from 255 to 255 - 7 * 31 = 38. They are all different, so no digest byte covers
// another, and they run backwards so that an index used in place of an offset is noticed.
AuthenticationOffsets SpreadOffsets() {
  AuthenticationOffsets o{};
  for (std::size_t i = 0; i < o.size(); ++i) o[i] = static_cast<std::uint8_t>(255 - 7 * i);
  return o;
}

// The factor 13 alone would repeat every 256 bytes. Adding i >> 10 shifts the pattern by one per
// KiB, so data copied from the wrong KiB does not match.
Bytes Image(std::uint8_t salt) {
  Bytes image(kIspImageSize);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + salt + (i >> 10));
  return image;
}

TEST(BuildAuthIspPackage, DigestAtTheConfiguredPositionsAndExactFiles) {
  ImageProgramFolder folder;
  const Bytes input = Image(1);
  Bytes image = input;
  const AuthenticationOffsets offsets = SpreadOffsets();
  ASSERT_TRUE(BuildAuthIspPackage(image, offsets, 0, false));
  // The hash is taken from the untouched copy, because the build writes into the image it is
  // given.
  const Sha256Digest digest = Sha256(input.data(), kAuthBlockOffset);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(image[kAuthBlockOffset + offsets[i]], digest[i]) << i;
  // Golden positions: digest byte 0 at 0xC00FF, byte 31 at 0xC0000 + 255 - 217.
  EXPECT_EQ(image[0xC00FF], digest[0]);
  EXPECT_EQ(image[0xC0026], digest[31]);
  // The build may change the block alone: everything before it and the 0x300 bytes after it must
  // stay as they were.
  EXPECT_EQ(Slice(image.data(), 0, kAuthBlockOffset), Slice(input.data(), 0, kAuthBlockOffset));
  EXPECT_EQ(Slice(image.data(), 0xC0100, 0x300), Slice(input.data(), 0xC0100, 0x300));
  const Bytes linuxFile = folder.Read("File For Linux Tool\\5150QE_ISP_Package_Auth.bin");
  // 787456 is 0xC0400, so the file ends 0x400 bytes after the block's start and leaves out any
  // rest of the image.
  ASSERT_EQ(linuxFile.size(), 787456u);
  EXPECT_EQ(linuxFile, Slice(image.data(), 0, kAuthPackageFileSize));
  EXPECT_EQ(folder.Read("Firmware\\5150QE_ISP_Package_Auth.bin"), linuxFile);
  EXPECT_FALSE(folder.Exists("File For Linux Tool\\Sha256.bin"));
  EXPECT_FALSE(folder.Exists("File For Linux Tool\\5150QE_ISP_Package_Auth_A2.bin"));
}

TEST(BuildAuthIspPackage, A2NamesAndTheDigestFile) {
  ImageProgramFolder folder;
  Bytes image = Image(2);
  // The third argument, 1, selects the _A2 names in both folders and the plain name is not
  // written. The last argument asks for the digest file.
  ASSERT_TRUE(BuildAuthIspPackage(image, SpreadOffsets(), 1, true));
  EXPECT_EQ(folder.Read("File For Linux Tool\\5150QE_ISP_Package_Auth_A2.bin").size(), kAuthPackageFileSize);
  EXPECT_EQ(folder.Read("Firmware\\5150QE_ISP_Package_Auth_A2.bin").size(), kAuthPackageFileSize);
  EXPECT_FALSE(folder.Exists("Firmware\\5150QE_ISP_Package_Auth.bin"));
  // Hashing after the build gives the same digest as before it, since the block lies behind the
  // hashed range.
  const Sha256Digest digest = Sha256(image.data(), kAuthBlockOffset);
  EXPECT_EQ(folder.Read("File For Linux Tool\\Sha256.bin"), Bytes(digest.begin(), digest.end()));
}

TEST(BuildAuthIspPackage, ALaterEqualOffsetOverwritesAnEarlierOne) {
  ImageProgramFolder folder;
  Bytes image = Image(3);
  AuthenticationOffsets offsets{};  // all 0: the last digest byte wins
  ASSERT_TRUE(BuildAuthIspPackage(image, offsets, 0, false));
  EXPECT_EQ(image[kAuthBlockOffset], Sha256(image.data(), kAuthBlockOffset)[31]);
}

TEST(BuildAuthIspPackage, FillerFollowsTheSecond) {
  ImageProgramFolder folder;
  const AuthenticationOffsets offsets = SpreadOffsets();
  Bytes first = Image(4), second = Image(4), later = Image(4);
  BuildAuthIspPackage(first, offsets, 0, false);
  // Half a second later the filler is still the same, and two seconds more are sure to reach
  // another second.
  folder.Clock().Advance(500);
  BuildAuthIspPackage(second, offsets, 0, false);
  folder.Clock().Advance(2000);
  BuildAuthIspPackage(later, offsets, 0, false);
  EXPECT_EQ(first, second);
  int differ = 0;
  // Image and offsets are equal, so the digest bytes agree in both packages and the differences
  // come from the filler. The limit of 100 leaves room for filler bytes that agree by chance.
  for (std::size_t i = 0; i < kAuthBlockSize; ++i)
    if (first[kAuthBlockOffset + i] != later[kAuthBlockOffset + i]) ++differ;
  EXPECT_GT(differ, 100);
}

TEST(BuildAuthIspPackage, ShortImageWritesNothing) {
  ImageProgramFolder folder;
  // One byte less than the package file needs is refused, and the firmware file is not created.
  Bytes image(kAuthPackageFileSize - 1);
  EXPECT_FALSE(BuildAuthIspPackage(image, SpreadOffsets(), 0, true));
  EXPECT_FALSE(folder.Exists("Firmware\\5150QE_ISP_Package_Auth.bin"));
}

TEST(BuildAuthIspPackage, UnwritableFolderIsReported) {
  ImageProgramFolder folder;
  // With one of the two target folders gone the build reports failure, yet the copy in the other
  // folder is still written. A false result therefore does not mean that no file exists.
  std::filesystem::remove_all(folder / "File For Linux Tool");
  Bytes image = Image(5);
  EXPECT_FALSE(BuildAuthIspPackage(image, SpreadOffsets(), 0, false));
  EXPECT_TRUE(folder.Exists("Firmware\\5150QE_ISP_Package_Auth.bin"));
}

}  // namespace
}  // namespace vorlane::production
