// The tester boards' and the switch driver's byte forms without any backend: the CDBs,
// the pins of the slots, the card-present mask, the lamp places of the twelve ports, the
// switch's control codes and table records.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "device/tester/SwitchDriver.h"
#include "device/tester/TesterBoard.h"
#include "platform/ByteOrder.h"
#include "support/Bytes.h"

namespace vorlane::device {
namespace {

using vorlane::test::Bytes;

// Takes any array length because the CDBs here differ in size: 16 bytes for the tester boards, 12
// for the one-slot power command and 6 for its INQUIRY. Comparing vectors also compares lengths,
// so a CDB that is too short or too long fails even when its leading bytes match.
template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

TEST(TesterBoardCodec, SlotIndicesZeroToFourArePinsZeroToFourAndFiveToEightArePinsSeventeenToTwenty) {
  // The jump comes after index 4: index 5 is pin 17 and index 8 is pin 20. Indices 9 and 10 have
  // no pin, and callers see that as an empty optional, not as a default pin.
  const std::optional<std::uint8_t> expected[] = {0, 1, 2, 3, 4, 17, 18, 19, 20, std::nullopt, std::nullopt};
  for (std::uint32_t slot = 0; slot < std::size(expected); ++slot) EXPECT_EQ(SlotPin(slot), expected[slot]) << slot;
}

TEST(TesterBoardCodec, VendorCdbsAreByteExact) {
  struct Case {
    const char* what;
    TesterCdb cdb;
    Bytes expected;
  };
  const Case cases[] = {
      {"slot power on, pin 17", SlotPowerCdb(17, true), {0xF0, 0x40, 17, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"all slots off", SlotPowerCdb(kAllSlotsPowerPin, false), {0xF0, 0x40, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"lamp fail, pin 3", SlotLampCdb(3, false), {0xF0, 0x43, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"all lamps", SlotLampCdb(kAllLampsPin, true), {0xF0, 0x43, 6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"card detect", CardDetectCdb(), {0xF0, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0}},
      {"board model", BoardModelCdb(), {0xF0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ToBytes(c.cdb), c.expected) << c.what;
  // Byte 2 alone tells on from off; the other eleven bytes must be the same in both directions.
  EXPECT_EQ(ToBytes(OneSlotPowerCdb(true)), (Bytes{0xC0, 0x52, 1, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x08}));
  EXPECT_EQ(ToBytes(OneSlotPowerCdb(false)), (Bytes{0xC0, 0x52, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x08}));
  // Byte 4 is the INQUIRY allocation length, 0x24 = 36 bytes, so it has to agree with the size of
  // the buffer sent along with it.
  EXPECT_EQ(ToBytes(OneSlotInquiryCdb()), (Bytes{0x12, 0, 0, 0, 0x24, 0}));
}

TEST(TesterBoardCodec, CardPresentMaskInvertsTheCardDetectBits) {
  struct Case {
    std::uint8_t first, second;
    std::uint32_t kind;
    std::uint8_t mask;
  };
  // A 0 bit means a card. For 0xEF the inverted first byte is 0x10, and bit 4 becomes mask bit 3.
  // For a second byte of 0xF0 the inverted low nibble is 0x0F, which moves up four places to give
  // 0xF0 on the 8-slot board.
  const Case cases[] = {
      {0xFF, 0xFF, kBoardKindVx771, 0x00},  // no card anywhere
      {0x00, 0x00, kBoardKindVx771, 0x0F},  // every bit 0: the four slots of a 4-slot board
      {0x00, 0x00, kBoardKindVx770, 0xFF},  // ... and eight on the 8-slot board
      {0xFE, 0xFF, kBoardKindVx771, 0x01},  // bit 0: slot 0
      {0xFB, 0xFF, kBoardKindVx771, 0x04},  // bit 2: slot 2
      {0xEF, 0xFF, kBoardKindVx771, 0x08},  // bit 4: slot 3
      {0xF7, 0xFF, kBoardKindVx771, 0x00},  // bit 3 stands for no slot
      {0xFF, 0xF0, kBoardKindVx770, 0xF0},  // second byte, bits 0-3: slots 4-7
      {0xFF, 0xF0, kBoardKindVx771, 0x00},  // ... only on the 8-slot board
      {0xFF, 0x0F, kBoardKindVx770, 0x00},  // its upper bits stand for no slot
  };
  for (const Case& c : cases)
    EXPECT_EQ(CardPresentMask(c.first, c.second, c.kind), c.mask)
        << std::hex << int{c.first} << " " << int{c.second} << " kind " << c.kind;
}

TEST(TesterBoardCodec, LampPlacesOfThePortsOnFourSlotBoardsFollowTheStationsWiring) {
  // Both tables are indexed by port - 1. Ports 1-3 and 12 belong to the board in position 0, ports
  // 4-7 to position 1 and ports 8-11 to position 2. Port 5, for example, is position 1, pin 17.
  const std::size_t position[12] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0};
  const std::uint8_t pin[12] = {1, 2, 3, 4, 17, 18, 19, 0, 1, 2, 3, 4};
  for (int port = 1; port <= 12; ++port) {
    const auto place = LampPlaceOfPort(port, 4);
    // ASSERT rather than EXPECT, because the next lines dereference the optional.
    ASSERT_TRUE(place) << port;
    EXPECT_EQ(place->position, position[port - 1]) << port;
    EXPECT_EQ(SlotPin(place->slotIndex), pin[port - 1]) << port;
  }
}

TEST(TesterBoardCodec, LampPlacesOnTheEightSlotBoardStopAtPortEight) {
  const std::uint8_t pin[8] = {1, 2, 3, 4, 17, 18, 19, 20};
  for (int port = 1; port <= 12; ++port) {
    const auto place = LampPlaceOfPort(port, 8);
    ASSERT_TRUE(place) << port;
    EXPECT_EQ(place->position, 0u) << port;
    // Ports 9 to 12 still get a place on this board, but its slot index has no pin. A caller must
    // therefore check SlotPin as well as the place itself before it sends a lamp command.
    EXPECT_EQ(SlotPin(place->slotIndex), port <= 8 ? std::optional<std::uint8_t>(pin[port - 1]) : std::nullopt) << port;
  }
}

TEST(TesterBoardCodec, PortsOutsideOneToTwelveHaveNoLamp) {
  for (int port : {-1, 0, 13}) {
    EXPECT_FALSE(LampPlaceOfPort(port, 4)) << port;
    EXPECT_FALSE(LampPlaceOfPort(port, 8)) << port;
  }
}

TEST(SwitchDriverCodec, ControlCodesAreDeviceType22hBufferedAnyAccess) {
  // The Windows control code layout is device type << 16 | access << 14 | function << 2 | method.
  // For function 0x601 that is 0x220000 + 0x1804 = 0x00221804, with access and method both 0, so
  // neighbouring functions lie 4 apart.
  const std::uint32_t expected[] = {0x00221804, 0x00221808, 0x0022180C, 0x00221810, 0x00221814, 0x00221818, 0x0022181C};
  for (std::uint32_t f = 0x601; f <= 0x607; ++f) EXPECT_EQ(SwitchControlCode(f), expected[f - 0x601]) << std::hex << f;
}

TEST(SwitchDriverCodec, RecordFieldsAreReadAtTheirOffsets) {
  // The table starts zeroed and only record 1 is filled, so record 0 must read as zero. A parser
  // that ignored the index would show up there.
  SwitchTableBytes table{};
  const std::size_t base = kSwitchRecordSize;  // record 1
  platform::StoreLe32(table, base + 0, kPex8618Id);
  // The two bitmaps get different values so that swapped offsets 8 and 12 would be noticed.
  platform::StoreLe32(table, base + 8, 0x0000000F);
  platform::StoreLe32(table, base + 12, 0x0000000B);
  platform::StoreLe32(table, base + 28, 0x00000401);
  // The locations start at offset 28 and lie 24 bytes apart. Index 22 is the last of the 23 ports,
  // at 28 + 528 = 556 within the record, so both ends of the array are checked.
  platform::StoreLe32(table, base + 28 + 24 * 22, 0x00001A01);
  const SwitchRecordFields r = ParseSwitchRecord(table, 1);
  EXPECT_EQ(r.pciId, kPex8618Id);
  EXPECT_EQ(r.firstPortBitmap, 0x0Fu);
  EXPECT_EQ(r.portBitmap, 0x0Bu);
  EXPECT_EQ(r.locations[0], 0x401u);
  EXPECT_EQ(r.locations[22], 0x1A01u);
  EXPECT_EQ(kSwitchPortCount, 23u);
  EXPECT_EQ(ParseSwitchRecord(table, 0).pciId, 0u);
  EXPECT_EQ(ParseSwitchRecord(std::span(table).first(1000), 1).pciId, 0u);  // too short for record 1
  // An index the table cannot serve gives a record with a zero pciId, just as a short table does,
  // so callers can test that one field.
  EXPECT_EQ(ParseSwitchRecord(table, 3).pciId, 0u);
}

}  // namespace
}  // namespace vorlane::device
