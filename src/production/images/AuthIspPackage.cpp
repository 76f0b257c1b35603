/*
 * Fills the authentication block of a firmware image in place and writes the image to two folders.
 * The block first gets time-seeded filler, then the SHA-256 of the bytes before it, scattered to
 * the given offsets; the digest can also go to a file of its own.
 */
#include "production/images/AuthIspPackage.h"

#include <algorithm>
#include <numeric>
#include <random>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "production/images/FirmwareImageSet.h"
#include "production/images/Sha256.h"

namespace vorlane::production {

void RandomPermutation512(int m, int n, std::uint8_t* output) {
  // A generator of its own per call: workers build packages at the same moment, and the
  // filler depends only on the second it was built in.
  const std::int64_t seconds = platform::CurrentClock().UnixTimeMs() / 1000;
  std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(seconds));
  std::array<std::uint8_t, 512> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i % 256);
  for (int i = 0; i < n; ++i) {
    const std::uint32_t j = m > 0 ? static_cast<std::uint32_t>(generator() % static_cast<std::uint32_t>(m)) : 0;
    // With m and n both 256, as called below, i and j stay under 256, so the output holds each
    // value from 0 to 255 once.
    if (j < 512 && i < 512) std::swap(table[static_cast<std::size_t>(i)], table[j]);
  }
  std::copy_n(table.begin(), std::min(n, 512), output);
}

bool BuildAuthIspPackage(std::span<std::uint8_t> image, const AuthenticationOffsets& offsets, int a2,
                         bool saveSha256) {
  if (image.size() < kAuthPackageFileSize) return false;
  std::uint8_t* block = image.data() + kAuthBlockOffset;
  RandomPermutation512(256, 256, block);
  const Sha256Digest digest = Sha256(image.data(), kAuthBlockOffset);
  // Must follow the filler, which would overwrite the digest. Offsets count from the block's
  // start: if offsets[0] is 5, digest[0] lands in block[5].
  for (std::size_t i = 0; i < digest.size(); ++i) block[offsets[i]] = digest[i];

  const char* name = a2 != 0 ? "5150QE_ISP_Package_Auth_A2.bin" : "5150QE_ISP_Package_Auth.bin";
  bool ok = platform::WriteBinaryFile(ProgramFile(std::string("File For Linux Tool\\") + name), image.data(),
                                      kAuthPackageFileSize) == 1;
  // ok comes last in the condition, so this write is tried even after the first failed.
  ok = platform::WriteBinaryFile(ProgramFile(std::string("Firmware\\") + name), image.data(), kAuthPackageFileSize) ==
           1 &&
       ok;
  if (saveSha256)
    ok = platform::WriteBinaryFile(ProgramFile("File For Linux Tool\\Sha256.bin"), digest.data(), digest.size()) == 1 &&
         ok;
  return ok;
}

}  // namespace vorlane::production
