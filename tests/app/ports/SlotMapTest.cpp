/*
 * Checks how attached drives are assigned to the station's twelve ports, and the texts and colours
 * the port panel shows for them. The mapping tests fill a snapshot of drives, run one mapping
 * function on it and read back the entries and the bit masks of the resulting map. In those masks
 * bit n stands for the port at index n, counted from 0. The remaining tests call the duplicate
 * filter, the port selection and the text functions directly, without a snapshot.
 */
#include "app/ports/SlotMap.h"

#include <gtest/gtest.h>

#include "app/ports/PortPanelText.h"
#include "app/ports/StationPorts.h"
#include "device/controller/NvmeController.h"
#include "platform/DebugLog.h"

namespace vorlane::app {
namespace {

// Twelve controller objects (never attached: the maps read only the snapshot) and a
// snapshot in which some of them are attached with the ids given.
class SlotMapTest : public ::testing::Test {
 protected:
  SlotMapTest() {
    // Every drive points to its controller object even when it is not attached, so a mapping has
    // to go by the attached flag and not by the pointer.
    for (std::size_t k = 0; k < drives_.size(); ++k) drives_[k].controller = &objects_[k];
  }
  void Attach(std::size_t k, std::uint32_t locationId, std::uint32_t driveNumber = 0, std::uint8_t productTag = 0) {
    drives_[k].attached = true;
    drives_[k].locationId = locationId;
    drives_[k].driveNumber = driveNumber;
    // One byte of the product id is enough to tell the test drives apart.
    drives_[k].productId[0] = productTag;
  }
  // The object placed on each port: its index, or -1 for an empty port.
  std::vector<int> Placed() const {
    std::vector<int> out;
    // An entry points into objects_, so subtracting the start of the array gives the object's
    // index.
    for (const auto& e : map_.entries)
      out.push_back(e.controller == nullptr ? -1 : static_cast<int>(e.controller - objects_.data()));
    return out;
  }

  std::array<device::VX5150QE, kSlotCount> objects_;
  SlotDrives drives_;
  SlotMap map_;
};

TEST_F(SlotMapTest, TesterPortTablesByBoardSize) {
  // The position is the port's place on its board and the value is the physical port of the
  // switch; only the twelve-port board numbers both alike.
  const std::vector<std::uint32_t> four = {2, 3, 7, 6};
  const std::vector<std::uint32_t> eight = {0, 1, 2, 3, 7, 6, 5, 4};
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(TesterPhysicalPort(4, i), four[i]);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(TesterPhysicalPort(8, i), eight[i]);
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(TesterPhysicalPort(12, i), i);
}

TEST_F(SlotMapTest, AFourPortTesterPutsPortFiveOnBoardOnePhysicalPortTwo) {
  // Switch port ids: record r, port q has id 0x100 * (r + 1) + q; objects in discovery
  // order hold the drives of record 1 port 2 and record 0 port 7.
  Attach(0, 0x202, 40);
  Attach(1, 0x107, 41);
  // Port index 4 is the first place on the second board: 4 / 4 = 1, and place 0 of the four-port
  // table is physical port 2. Its id is 0x100 * 2 + 2 = 0x202, which is object 0. Object 1 has id
  // 0x107, record 0 port 7, which is place 2 on the first board.
  MapSlotsByTesterPorts(drives_, 4, [](std::uint32_t r, std::uint32_t q) { return 0x100 * (r + 1) + q; }, map_);
  EXPECT_EQ(map_.entries[4].boardIndex, 1);
  EXPECT_EQ(map_.entries[4].physicalPort, 2);
  EXPECT_EQ(map_.entries[4].locationId, 0x202u);
  EXPECT_EQ(map_.entries[4].driveNumber, 40u);
  EXPECT_EQ(Placed(), (std::vector<int>{-1, -1, 1, -1, 0, -1, -1, -1, -1, -1, -1, -1}))
      << "object k is not port k: the map links them";
  // Ports 2 and 4 are filled: 0x04 + 0x10 = 0x14. All filled ports start out selected, and the
  // lowest becomes the current one.
  EXPECT_EQ(map_.PresentSlotMask, 0x14u);
  EXPECT_EQ(map_.SelectedSlotMask, 0x14u);
  EXPECT_EQ(map_.CurrentSlotMask, 0x04u);
  EXPECT_EQ(map_.entries[5].boardIndex, 1) << "empty ports keep their place";
  EXPECT_EQ(map_.entries[5].physicalPort, 3);
}

TEST_F(SlotMapTest, AnEmptySwitchPortIdMatchesNoDriveAndASwitchWithoutPortsMapsNothing) {
  // The drive's own location is 0 as well, so a plain comparison would match it to the first port
  // whose id is 0.
  Attach(0, 0);
  MapSlotsByTesterPorts(drives_, 12, [](std::uint32_t, std::uint32_t) { return 0u; }, map_);
  EXPECT_EQ(map_.PresentSlotMask, 0u);

  platform::DebugCapture debug;
  Attach(1, 0x105);
  // A leftover current port has to be cleared too, although no port is looked up.
  map_.CurrentSlotMask = 0x800;
  bool asked = false;
  MapSlotsByTesterPorts(drives_, 0, [&](std::uint32_t, std::uint32_t) { asked = true; return 0x105u; }, map_);
  EXPECT_FALSE(asked);
  EXPECT_EQ(map_.PresentSlotMask | map_.SelectedSlotMask | map_.CurrentSlotMask, 0u);
  EXPECT_TRUE(debug.Contains("[Vorlane]The PCIe switch reports no ports: no port is mapped\n"));
}

TEST_F(SlotMapTest, BridgeHubPortsTwoAndThreeFillPortsOneAndTwo) {
  // The last digit of the location is the hub port, and hub port n fills index n - 1: 0x80000403
  // goes to index 2 and 0x80000402 to index 1.
  Attach(0, 0x80000403, 7, 'a');
  Attach(1, 0x80000402, 8, 'b');
  MapBridgePortsToSlots(drives_, map_);
  EXPECT_EQ(Placed(), (std::vector<int>{-1, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
  EXPECT_TRUE(map_.BridgePortsMapped);
  EXPECT_EQ(map_.entries[1].bridgeProductId[0], 'b');
  EXPECT_EQ(map_.entries[1].locationId, 0u) << "bridge maps keep no location";
  EXPECT_EQ(map_.CurrentSlotMask, 0x2u);
}

TEST_F(SlotMapTest, BridgeDrivesOffTheHubStartAfterTheHubMatches) {
  Attach(0, 0xFF000101);  // not on a tester hub
  Attach(1, 0x80000401);
  Attach(2, 0x80000403);
  MapBridgePortsToSlots(drives_, map_);
  // The hub drives take indexes 0 and 2. The other drive follows the highest of them at index 3,
  // and the gap at 1 stays empty because a known hub port has no drive.
  EXPECT_EQ(Placed(), (std::vector<int>{1, -1, 2, 0, -1, -1, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(map_.PresentSlotMask, 0xDu);
}

TEST_F(SlotMapTest, TheFixedMapMatchesUpperCaseTextExactlyAndKeepsTheCurrentPort) {
  Attach(0, 0x81ABCDEF);
  Attach(1, 0x80000402);
  std::array<std::string, kSlotCount> keys;
  // A key is compared with the last six hexadecimal digits of the location, so the leading 81 or
  // 80 plays no part.
  keys[5] = "ABCDEF";
  keys[6] = "000402";
  // Bit 6 is the port the second drive will fill. The lowest filled port is 5, so a mask of 0x20
  // would mean the earlier choice was lost.
  map_.CurrentSlotMask = 0x40;
  LoadFixedPortMap(drives_, keys, map_);
  EXPECT_EQ(Placed(), (std::vector<int>{-1, -1, -1, -1, -1, 0, 1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(map_.CurrentSlotMask, 0x40u) << "a choice made before survives the fixed map";

  keys[5] = "abcdef";
  keys[6] = "";
  // The map is emptied first, so a zero mask below cannot be confused with entries of the first
  // load.
  map_ = {};
  LoadFixedPortMap(drives_, keys, map_);
  EXPECT_EQ(map_.PresentSlotMask, 0u) << "lower-case text names no drive";
}

TEST_F(SlotMapTest, DiscoveryOrderTakesTheObjectsInTurn) {
  Attach(0, 0x300, 5);
  Attach(1, 0x400, 6);
  MapSlotsInDiscoveryOrder(drives_, 2, map_);
  EXPECT_EQ(Placed(), (std::vector<int>{0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
  // Discovery order knows nothing of boards, so the entry carries the marker for no place instead
  // of a board and port number.
  EXPECT_EQ(map_.entries[1].boardIndex, kNoTesterPlace);
  EXPECT_EQ(map_.entries[1].physicalPort, kNoTesterPlace);
  EXPECT_EQ(map_.entries[1].locationId, 0x400u);
  EXPECT_EQ(map_.CurrentSlotMask, 1u);
}

TEST(DuplicateFilterTest, OnlyEntriesOfThisScanCountAndTheListsAreBounded) {
  DuplicateFilter filter;
  const device::ProductId none{};
  using V = DuplicateFilter::Verdict;
  EXPECT_EQ(filter.Offer(0, false, none, 0), V::Keep) << "an id of 0 is no duplicate of an empty entry";
  EXPECT_EQ(filter.Offer(1, false, none, 0x300), V::Keep);
  EXPECT_EQ(filter.Offer(2, false, none, 0x300), V::Duplicate);
  // Now 0 is a duplicate, because device 0 has already been entered with that id.
  EXPECT_EQ(filter.Offer(3, false, none, 0), V::Duplicate);

  platform::DebugCapture debug;
  // The id is new, so the verdict comes from the index alone: 32 is past the end of the location
  // list.
  EXPECT_EQ(filter.Offer(32, false, none, 0x999), V::OutOfRoom);
  EXPECT_TRUE(debug.Contains("[Vorlane]Device 32 has no entry in the location list: left out\n"));

  DuplicateFilter bridges;
  device::ProductId a{};
  a[0] = 'A';
  EXPECT_EQ(bridges.Offer(0, true, a, 1), V::Keep);
  // Bridges are compared by product id, so the different locations 1 and 2 do not keep the second
  // one.
  EXPECT_EQ(bridges.Offer(1, true, a, 2), V::Duplicate);
  EXPECT_EQ(bridges.Offer(24, true, none, 3), V::OutOfRoom);
  EXPECT_TRUE(debug.Contains("[Vorlane]Device 24 has no row in the product list: left out\n"));
}

TEST(PortSelectionTest, AnEmptyPortsButtonClearsItsBitAndOtherPagesChooseOnePort) {
  SlotMap map;
  map.SelectedSlotMask = 0x3;
  // The map has no drives, so every port is empty. The request to select index 1 therefore clears
  // its bit, and 0x3 becomes 0x1.
  SelectSlot(map, 1, true, true);
  EXPECT_EQ(map.SelectedSlotMask, 0x1u) << "a port without a drive is never selected";
  SelectSlot(map, 0, false, true);
  EXPECT_EQ(map.SelectedSlotMask, 0x0u);
  map.CurrentSlotMask = 0x4;
  // With the last argument false the call is about the current port rather than the selection, and
  // an empty port leaves the mask as it was.
  SelectSlot(map, 3, true, false);
  EXPECT_EQ(map.CurrentSlotMask, 0x4u) << "an empty port does not become the current one";
}

TEST(PortPanelTextTest, NumberingCaptionsAndLabels) {
  // With twelve ports the numbers shown start at 1; with the other sizes tested here the index is
  // shown unchanged.
  EXPECT_EQ(ShownPortNumber(0, 12), 1);
  EXPECT_EQ(ShownPortNumber(11, 12), 12);
  EXPECT_EQ(ShownPortNumber(0, 4), 0);
  EXPECT_EQ(ShownPortNumber(5, 0), 5);

  struct Case {
    std::uint64_t bytes;
    const char* caption;
  };
  const Case cases[] = {
      {0, "VX5150QE N\n\rDisk3:0MB\n\r "},
      {512, "VX5150QE N\n\rDisk3:512MB\n\r "},
      {999, "VX5150QE N\n\rDisk3:999MB\n\r "},
      {1000, "VX5150QE N\n\rDisk3:0GB\n\r "},
      {512110190592ull, "VX5150QE N\n\rDisk3:512GB\n\r "},
      {2000398934016ull, "VX5150QE N\n\rDisk3:2000GB\n\r "},
  };
  // The model is cut to its first ten characters, "VX5150QE N". Large sizes are shown in whole
  // units of 1000000000 bytes, rounded down: 512110190592 gives 512GB.
  for (const Case& c : cases) EXPECT_EQ(DeviceButtonCaption("VX5150QE NVMe SSD", 3, c.bytes), c.caption) << c.bytes;

  EXPECT_EQ(DeviceCaptionSuffix("e:", false, 0), "E:");
  EXPECT_EQ(DeviceCaptionSuffix("PHYSICALDRIVE3", false, 0x81000401), "");
  // On a bridge the last six hexadecimal digits of the location follow the drive letter; a name
  // without a letter gets "Port:" in its place.
  EXPECT_EQ(DeviceCaptionSuffix("e:", true, 0x81000401), "E:000401");
  EXPECT_EQ(DeviceCaptionSuffix("PHYSICALDRIVE3", true, 0x81000401), "Port:000401 ");
  EXPECT_EQ(EmptyPortLabel(0), "[Port0]");
  EXPECT_EQ(DevicePortLabel(2, "SIM10000", "Model", "SN1"), "[Port2]FW Rev:SIM10000\rMN:Model\rSN:SN1");
}

TEST(PortPanelTextTest, DriveTextsEndAtTheirWidthOrTheFirstZero) {
  // The characters behind the zero must not appear, even though they lie within the width of 20.
  const char serial[24] = {'S', 'N', '1', '\0', 'X', 'Y'};
  EXPECT_EQ(DriveText(serial, 20), "SN1");
  const char full[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  EXPECT_EQ(DriveText(full, 8), "ABCDEFGH") << "a full field has no zero and is not read past";
  EXPECT_EQ(DriveText(full, 5), "ABCDE");
}

TEST(PortPanelTextTest, ModeLabelLooks) {
  struct Case {
    std::uint8_t mode;
    bool rdt;
    PanelColour background;
    PanelColour font;
    int size;
    const char* text;
  };
  // Mode 2 is the one mode listed with both values of the flag, which picks between "RDT" and
  // "ISP". Mode 7 stands for a mode without a look of its own: plain colours and no text.
  const Case cases[] = {
      {0, false, PanelColour::Grey, PanelColour::White, 14, "ROM"},
      {1, false, PanelColour::Grey, PanelColour::White, 14, "MPISP"},
      {2, true, PanelColour::Blue, PanelColour::White, 14, "RDT"},
      {2, false, PanelColour::Black, PanelColour::White, 14, "ISP"},
      {10, false, PanelColour::ButtonFace, PanelColour::Red, 10, "No Card"},
      {7, false, PanelColour::ButtonFace, PanelColour::WindowText, 14, ""},
  };
  for (const Case& c : cases) {
    const ModeLook look = ModeLabelLook(c.mode, c.rdt);
    // The cast makes a failure print the mode as a number; a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(look.background, c.background) << int(c.mode);
    EXPECT_EQ(look.font, c.font) << int(c.mode);
    EXPECT_EQ(look.fontSize, c.size) << int(c.mode);
    EXPECT_EQ(look.text, c.text) << int(c.mode);
  }
}

TEST(TesterTypeTest, TheSwitchFirstThenOneSlotBoardsThenBridges) {
  // The first argument decides alone, whatever the others say. The third only tells the two kinds
  // apart once the second is true.
  EXPECT_EQ(TesterTypeText(true, true, true), "QRV Tester");
  EXPECT_EQ(TesterTypeText(false, true, true), "1 Slot Tester");
  EXPECT_EQ(TesterTypeText(false, true, false), "USB Bridge");
  EXPECT_EQ(TesterTypeText(false, false, false), "On Board");
}

}  // namespace
}  // namespace vorlane::app
