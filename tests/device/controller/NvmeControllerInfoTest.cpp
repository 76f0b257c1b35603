// The decoders of the controller's two information blocks and the run-mode texts of the
// port panels.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "device/controller/ControllerInfo.h"
#include "platform/ByteOrder.h"

namespace vorlane::device {
namespace {

using ControllerBlock = std::array<std::uint8_t, kControllerInfoBlockSize>;
using DriveBlock = std::array<std::uint8_t, kDriveInfoBlockSize>;

// Of the modes tried with the flag set, only 2 changes its text, from ISP to RDT; mode 1 stays
// MPISP. Mode 3 has no text and gives an empty string.
TEST(ControllerInfoTest, RunModeTexts) {
  struct Case {
    std::uint8_t mode;
    bool rdt;
    std::string text;
  };
  const Case cases[] = {
      {0, false, "ROM"}, {1, false, "MPISP"}, {2, false, "ISP"}, {2, true, "RDT"},
      {1, true, "MPISP"}, {10, false, "No Card"}, {3, false, ""},
  };
  // The mode is cast to int because a uint8_t would be streamed as a character, so mode 10 would
  // print as a line feed.
  for (const Case& c : cases) EXPECT_EQ(RunModeText(c.mode, c.rdt), c.text) << int(c.mode) << c.rdt;
}

TEST(ControllerInfoTest, DecodesRunModeFlashIdsAndSignature) {
  ControllerBlock block{};
  block[4] = 2;
  // Entries 0 and 1 are absent (byte 1 is 00h and FFh), entry 5 (CE 1, CH 1) is the first present.
  block[48 + 8 * 1 + 1] = 0xFF;
  const std::array<std::uint8_t, 8> id = {0x45, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x04};
  std::copy(id.begin(), id.end(), block.begin() + 48 + 8 * 5);
  // Entry 7 counts as present too, since its byte 1 is neither 00h nor FFh, so a search that kept
  // the last match would fail here.
  block[48 + 8 * 7 + 1] = 0x11;
  platform::StoreText(block, 496, "VX5150");

  const ControllerInfo info = DecodeControllerInfo(block);
  EXPECT_EQ(info.runMode, 2);
  EXPECT_FALSE(info.flashIdInDriveInfo);
  EXPECT_EQ(info.FirstPresentFlashId(), std::optional<FlashId>(id));
  EXPECT_EQ(std::string(info.signature.begin(), info.signature.end()), "VX5150");

  // A zeroed block has 00h in byte 1 of each entry, so the search must report no id rather than
  // eight zeros.
  ControllerBlock none{};
  EXPECT_EQ(DecodeControllerInfo(none).FirstPresentFlashId(), std::nullopt);
}

TEST(ControllerInfoTest, FlashIdTagSendsTheSearchToTheDriveInfo) {
  ControllerBlock block{};
  platform::StoreText(block, 48, "VX5150P");  // its byte 1 ('X') would read as a present entry
  const ControllerInfo info = DecodeControllerInfo(block);
  // The tag lies over entry 0, so once it is seen the entry search has to give nothing, and a
  // caller takes the flash id from the drive information.
  EXPECT_TRUE(info.flashIdInDriveInfo);
  EXPECT_EQ(info.FirstPresentFlashId(), std::nullopt);
}

TEST(ControllerInfoTest, DecodesTheDriveInfoFields) {
  DriveBlock block{};
  // Byte 11 sets bits 1, 2, 4 and 7, byte 12 bits 1, 3 and 5, and byte 13 bits 0, 5 and 7. The
  // false checks below cover flags left clear in the last two.
  block[11] = 0x96;  // interleave, multi-die, SLC, dynamic read
  block[12] = 0x2A;  // TLC, toggle, multi-plane
  block[13] = 0xA1;  // multi-plane read, ONFI, snap read
  block[19] = 2;
  block[20] = 4;
  block[21] = 8;
  block[22] = 4;
  block[23] = 2;
  platform::StoreLe16(block, 50, 0x05DC);
  // The bytes from 60 on are 02 01 04 03, all different, so a wrong offset or byte order changes a
  // count.
  platform::StoreLe16(block, 60, 0x0102);
  platform::StoreLe16(block, 62, 0x0304);
  block[66] = 16;
  platform::StoreLe16(block, 70, 0x0480);
  const FlashId id = {0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x04};
  std::copy(id.begin(), id.end(), block.begin() + 240);
  platform::StoreText(block, 512, "Q1027-RDT");

  const DriveInfo info = DecodeDriveInfo(block);
  EXPECT_EQ(info.planes, 2);
  EXPECT_EQ(info.channels, 4);
  EXPECT_EQ(info.ceCount, 8);
  EXPECT_EQ(info.interleaveChannels, 4);
  EXPECT_EQ(info.diesPerCe, 2);
  EXPECT_EQ(info.fBlockCount, 0x05DC);
  EXPECT_EQ(info.originalBadBlocks, 0x0102);
  EXPECT_EQ(info.pretestBadBlocks, 0x0304);
  EXPECT_EQ(info.pageSizeKiB, 16);
  EXPECT_EQ(info.pagesPerBlock, 0x0480);
  EXPECT_EQ(info.flashId, id);
  EXPECT_EQ(info.FlashMakerCode(), 0x98);
  EXPECT_EQ(info.FirmwareVersionText(), "Q1027-RDT");
  EXPECT_TRUE(info.IsRdtFirmware());
  EXPECT_EQ(info.ReleaseNumber(), 1027);

  const CardModeBits card = info.CardMode();
  EXPECT_TRUE(card.interleave && card.multiDie && card.slcMode && card.dynamicRead);
  const FlashParameterBits parameters = info.FlashParameters();
  EXPECT_TRUE(parameters.tlc && parameters.toggleMode && parameters.multiPlaneMode);
  EXPECT_FALSE(parameters.syncMode || parameters.reliableMode || parameters.withPrimaryCommand ||
               parameters.lsbPlaneBit);
  const FlashOptionBits options = info.FlashOptions();
  EXPECT_TRUE(options.multiPlaneRead && options.onfiMode && options.snapRead);
  EXPECT_FALSE(options.multiPlaneProgram || options.cacheRead || options.cacheProgram);
}

// The four characters after the Q must all be digits: Q0999ABC gives 999, its trailing letters
// ignored, while Q10A7 gives nothing. The RDT mark is judged separately, so XXXXXXRDT is RDT
// firmware without a release number.
TEST(ControllerInfoTest, ReleaseNumberOnlyForAQVersionOfFourDigits) {
  struct Case {
    const char* text;
    std::optional<int> number;
    bool rdt;
  };
  const Case cases[] = {
      {"Q1026", 1026, false}, {"Q0999ABC", 999, false}, {"Q10A7", std::nullopt, false},
      {"R1027", std::nullopt, false}, {"", std::nullopt, false}, {"XXXXXXRDT", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DriveBlock block{};
    platform::StoreText(block, 512, c.text);
    const DriveInfo info = DecodeDriveInfo(block);
    EXPECT_EQ(info.ReleaseNumber(), c.number);
    EXPECT_EQ(info.IsRdtFirmware(), c.rdt);
  }
}

}  // namespace
}  // namespace vorlane::device
