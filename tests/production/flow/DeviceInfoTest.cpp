// The panel captions of the final update and the library version gate, as values.

#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/ByteOrder.h"
#include "production/flow/DeviceInfo.h"
#include "production/flow/PortView.h"

namespace vorlane::production {
namespace {

TEST(DeviceInfoTest, VersionGate) {
  struct Case {
    const char* text;
    bool reads;
  };
  const Case cases[] = {
      {"2017.09.07 V1.0", false}, {"2017.09.08 V1.0", true},  {"2019.03.27 V3.1.0", true},
      {"2017/09/08", true},       {"2016.01.01 TAVISK", true}, {"BRISCO 1.0", true},
      {"x MARBEL", true},         {"marbel", false},           {"", false},
      {"V1.0 2019", false},       {"2017.9.8", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LibraryReadsIdentity(c.text), c.reads) << c.text;
}

TEST(DeviceInfoTest, CapacityIsComputedIn64Bits) {
  struct Case {
    std::uint32_t field;
    std::uint64_t scanSectors;
    std::uint64_t gb;
  };
  const Case cases[] = {
      // The block's count, whatever the scan read (0: no scan): 256 GB and 2 TB (IDEMA),
      // the whole-division edge, and a drive the run has set smaller than the scan saw.
      {500118192u, 0, 256},
      {500118192u, 500118192u, 256},
      {3907029168u, 3907029168u, 2000},
      {1953124u, 0, 0},
      {1953125u, 1953125u, 1},
      {3907029168u, 7814037168u, 2000},
      // A full or wrapped field of a drive the scan read as past 32 bits: the scan's READ
      // CAPACITY(16) size counts; without a larger scan size the field's own, whose bytes
      // exceed 32 bits.
      {0xFFFFFFFFu, 7814037168u, 4000},
      {static_cast<std::uint32_t>(7814037168u), 7814037168u, 4000},
      {0u, 0x100000000u, 2199},
      {0xFFFFFFFFu, 0x100000000u, 2199},
      {0xFFFFFFFFu, 0, 2199},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 2199},
      {0xFFFFFFFFu, 1000u, 2199},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 1024> info{};
    platform::StoreLe32(info, 96, c.field);
    EXPECT_EQ(DriveInfoCapacityGB(info, c.scanSectors), c.gb) << c.field << " " << c.scanSectors;
  }
}

TEST(DeviceInfoTest, Captions) {
  EXPECT_EQ(ModelCapacityCaption("VX5150QE NVMe SSD", 4, 256), "VX5150QE N\n\rDisk4:256GB\n\r ");
  EXPECT_EQ(ModelCapacityCaption("SHORT", 0, 2199), "SHORT\n\rDisk0:2199GB\n\r ");
  EXPECT_EQ(IdentityCaption(4, "FW000001", "MODEL", "SN1"), "[Port4]FW Rev:FW000001\rMN:MODEL\rSN:SN1");
}

TEST(DeviceInfoTest, RunModeCaptions) {
  struct Case {
    std::uint8_t mode;
    bool rdt;
    const char* text;
    std::uint32_t colour;
  };
  const Case cases[] = {{0, false, "ROM", 0x808080},   {1, true, "MPISP", 0x808080}, {2, false, "ISP", 0},
                        {2, true, "RDT", 0xFF0000},    {3, false, "Unknown", 0x8000000F}};
  for (const Case& c : cases) {
    const RunModeCaption caption = RunModeCaptionOf(c.mode, c.rdt);
    EXPECT_EQ(caption.text, c.text);
    EXPECT_EQ(caption.colour, c.colour) << c.text;
  }
}

TEST(DeviceInfoTest, RDTTag) {
  std::array<std::uint8_t, 1024> info{};
  EXPECT_FALSE(HasRDTTag(info));
  info[518] = 'R';
  info[519] = 'D';
  info[520] = 'T';
  EXPECT_TRUE(HasRDTTag(info));
}

}  // namespace
}  // namespace vorlane::production
