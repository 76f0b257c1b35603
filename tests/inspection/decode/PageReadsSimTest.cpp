// The page reads on the simulated station: every page on every route, the failures each
// read reports (with no rows), the raw save's reads, and the payload-size read.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "InspectionStation.h"
#include "device/controller/ControllerInfo.h"
#include "device/controller/VendorCommandSet.h"
#include "inspection/decode/IdentifyControllerPage.h"
#include "inspection/decode/IdentifyNamespacePage.h"
#include "inspection/decode/PageReads.h"
#include "inspection/decode/SmartPage.h"
#include "inspection/decode/VendorPages.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"
#include "platform/TextParsing.h"
#include "sim/drive/NvmeDrive.h"

namespace vorlane::inspection {
namespace {


class PageReadsTest : public test::InspectionStation {
 protected:
  // Takes the block count from the drive, so the erase count check needs no fixed number. The read
  // is checked with EXPECT because an ASSERT cannot be used in a function that returns a value;
  // after a failure the buffer is still decoded.
  std::uint16_t BlockCount(Drive drive) {
    std::array<std::uint8_t, device::kDriveInfoBlockSize> info{};
    EXPECT_EQ(Controller(drive).ReadDriveInfo(info, device::kDriveInfoLength), 0);
    return device::DecodeDriveInfo(info).fBlockCount;
  }
  // Returns the value of the first row with that caption. A missing row yields a text naming the
  // caption, so the failed comparison shows what was looked for.
  static std::string ValueOf(const InspectionRows& rows, const std::string& caption) {
    for (const InspectionRow& row : rows)
      if (row.caption == caption) return row.value;
    return "(no row " + caption + ")";
  }
};

// Compares a page with direct controller calls where its content can be had that way, and
// otherwise checks the number of rows. Blank is left out because its run mode makes the erase
// count read fail.
TEST_F(PageReadsTest, EveryPageOnEveryRoute) {
  for (Drive drive : {kMini, kInbox, kTunnel, kBare}) {
    SCOPED_TRACE(kNames[drive]);
    device::VX5150QE& controller = Controller(drive);

    const PageReadResult identify = ReadPage(InspectionPage::IdentifyController, controller);
    ASSERT_TRUE(identify.Ok());
    IdentifyData direct{};
    // The last argument picks the structure: true with namespace 0 reads the controller's data;
    // false with namespace 1, further down, reads the namespace's.
    ASSERT_TRUE(controller.Identify(direct, 0, true));
    EXPECT_EQ(identify.rows, IdentifyControllerPrint(direct));
    std::array<char, 20> serial{};
    controller.GetSerialNumber(serial);
    // All 20 characters are compared, so any padding the drive sends with the serial must appear
    // in the row too.
    EXPECT_EQ(ValueOf(identify.rows, "Byte 23-4 Serial Number(SN)"), std::string(serial.begin(), serial.end()));

    const PageReadResult ns = ReadPage(InspectionPage::IdentifyNamespace, controller);
    ASSERT_TRUE(ns.Ok());
    ASSERT_TRUE(controller.Identify(direct, 1, false));
    EXPECT_EQ(ns.rows, IdentifyNameSpacePrint(direct));

    const PageReadResult smart = ReadPage(InspectionPage::Smart, controller);
    ASSERT_TRUE(smart.Ok());
    EXPECT_EQ(smart.rows.size(), 25u);
    EXPECT_EQ(ValueOf(smart.rows, "Byte 3 Available Spare").substr(0, 2), "0x");

    const PageReadResult c6 = ReadPage(InspectionPage::C6Page, controller);
    ASSERT_TRUE(c6.Ok());
    EXPECT_EQ(c6.rows.size(), 10u);

    const std::uint16_t blocks = BlockCount(drive);
    ASSERT_GT(blocks, 0);
    const PageReadResult erase = ReadPage(InspectionPage::EraseCounts, controller);
    ASSERT_TRUE(erase.Ok());
    EXPECT_EQ(erase.rows.size(), blocks);
    EXPECT_EQ(erase.rows.front().caption, "Block 0");

    const PageReadResult mp = ReadPage(InspectionPage::MPInfo, controller);
    ASSERT_TRUE(mp.Ok());
    EXPECT_EQ(mp.rows.size(), 9u + 64);
  }
}

// Pins the exact commands and their order. For a log page the low byte of CDW10 is the log number
// and the upper half the dword count less one: 7F0002 is log 02h with 7Fh + 1 = 128 dwords. The
// vendor reads carry the dword count itself, so the erase count page's 200, 100 and 800 are 2048,
// 1024 and 8192 bytes, for controller information, drive information and the count table.
TEST_F(PageReadsTest, CommandsOfEachRead) {
  struct Case {
    InspectionPage page;
    std::vector<std::string> commands;  // opcode / CDW10
  };
  const Case cases[] = {
      {InspectionPage::IdentifyController, {"06/1"}},
      {InspectionPage::IdentifyNamespace, {"06/0"}},
      {InspectionPage::Smart, {"02/7F0002"}},                 // log 02h, 128 dwords
      {InspectionPage::C6Page, {"02/FF00C6"}},                // log C6h, 256 dwords
      {InspectionPage::EraseCounts, {"C2/200", "C2/100", "C2/800"}},
      {InspectionPage::MPInfo, {"C2/800"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    Station().ClearEvents();
    ASSERT_TRUE(ReadPage(c.page, Controller(kMini)).Ok());
    EXPECT_EQ(Commands(), c.commands);
  }
}

// Erase counts stop at their first vendor read, the controller information, whose failure is
// reported with the Flash ID text; MP information has a single vendor read with its own text. In
// both cases the rows stay empty.
TEST_F(PageReadsTest, DriveThatRefusesVendorCommands) {
  RefuseVendorCommands(kMini);
  device::VX5150QE& controller = Controller(kMini);
  const PageReadResult erase = ReadPage(InspectionPage::EraseCounts, controller);
  EXPECT_EQ(erase.failure, (PageMessage{"Read Flash ID command fail!", "Command Error"}));
  EXPECT_TRUE(erase.rows.empty());
  const PageReadResult mp = ReadPage(InspectionPage::MPInfo, controller);
  EXPECT_EQ(mp.failure, (PageMessage{"Read Lightswitch command fail!", "Command Error"}));
  EXPECT_TRUE(mp.rows.empty());
  // The standard pages do not need the vendor commands.
  for (InspectionPage page : {InspectionPage::IdentifyController, InspectionPage::IdentifyNamespace,
                              InspectionPage::Smart, InspectionPage::C6Page})
    EXPECT_TRUE(ReadPage(page, controller).Ok()) << static_cast<int>(page);
  const RawPageResult raw = ReadPageForRawSave(InspectionPage::EraseCounts, controller);
  EXPECT_EQ(raw.failure, (PageMessage{"Read Flash ID command fail!", "Command Error"}));
  EXPECT_TRUE(raw.bytes.empty());
}

// Fails one command at a time and expects the text of that step. The skip count matters where a
// page repeats an opcode: erase counts send three C2 reads, so skip 0 hits the controller
// information, 1 the drive information and 2 the count table.
TEST_F(PageReadsTest, EachFailureHasItsText) {
  struct Case {
    const char* name;
    InspectionPage page;
    std::uint8_t opcode;
    std::uint32_t skip;  // commands of that opcode that pass first
    PageMessage failure;
  };
  const Case cases[] = {
      {"identify controller", InspectionPage::IdentifyController, 0x06, 0,
       {"Read Identify Controller command fail!", "Command Error"}},
      {"identify namespace", InspectionPage::IdentifyNamespace, 0x06, 0,
       {"Read Identify Namespace command fail!", "Command Error"}},
      {"smart", InspectionPage::Smart, 0x02, 0, {"Read Smart command fail!", "Command Error"}},
      {"c6", InspectionPage::C6Page, 0x02, 0, {"Read C6 Page command fail!", "Command Error"}},
      {"controller information", InspectionPage::EraseCounts, 0xC2, 0, {"Read Flash ID command fail!", "Command Error"}},
      {"drive information", InspectionPage::EraseCounts, 0xC2, 1, {"Read Drive Info command fail!", "Command Error"}},
      {"erase count table", InspectionPage::EraseCounts, 0xC2, 2,
       {"Read Global Erase Count command fail!", "Command Error"}},
      {"mp information", InspectionPage::MPInfo, 0xC2, 0, {"Read Lightswitch command fail!", "Command Error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the rule of the case before, so that just this case's opcode and skip count decide
    // which command fails.
    Station().ClearFaults();
    Station().InjectFault(sim::FaultMatch().OnDevice("Mini").WithNvmeOpcode(c.opcode).After(c.skip),
                          sim::FaultAction::Nvme(0, 0x06));
    const PageReadResult read = ReadPage(c.page, Controller(kMini));
    EXPECT_EQ(read.failure, c.failure);
    EXPECT_TRUE(read.rows.empty());
  }
}

// Blank runs its MP firmware. The controller information read itself succeeds, and the page ends
// right after it with the title FW Mode Error instead of Command Error.
TEST_F(PageReadsTest, EraseCountsNeedTheProductionFirmware) {
  const PageReadResult read = ReadPage(InspectionPage::EraseCounts, Controller(kBlank));
  EXPECT_EQ(read.failure, (PageMessage{"It's not ISP mode!", "FW Mode Error"}));
  EXPECT_TRUE(read.rows.empty());
  EXPECT_EQ(Commands(), std::vector<std::string>{"C2/200"});  // neither drive information nor counts
  // Without this the list would hold the C2/200 of the page read as well as that of the raw save.
  Station().ClearEvents();
  const RawPageResult raw = ReadPageForRawSave(InspectionPage::EraseCounts, Controller(kBlank));
  EXPECT_EQ(raw.failure, (PageMessage{"It's not ISP mode!", "FW Mode Error"}));
  EXPECT_EQ(Commands(), std::vector<std::string>{"C2/200"});
  // The MP information has no run mode check.
  EXPECT_TRUE(ReadPage(InspectionPage::MPInfo, Controller(kBlank)).Ok());
}

// Checks how much a raw save reads and that it delivers the drive's bytes undecoded. The sizes
// follow from the commands: 400h dwords * 4 = 4096 bytes of erase counts, 80h * 4 = 512 for the
// Smart log, 100h * 4 = 1024 for log C6h.
TEST_F(PageReadsTest, RawSaveReads) {
  device::VX5150QE& controller = Controller(kMini);
  struct Case {
    InspectionPage page;
    std::size_t size;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {InspectionPage::IdentifyController, 4096, {"06/1"}},
      {InspectionPage::IdentifyNamespace, 4096, {"06/0"}},
      {InspectionPage::Smart, 512, {"02/7F0002"}},
      // Controller information, then 4096 bytes of the erase count table, no drive information.
      {InspectionPage::EraseCounts, 4096, {"C2/200", "C2/400"}},
      {InspectionPage::C6Page, 1024, {"02/FF00C6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    Station().ClearEvents();
    const RawPageResult raw = ReadPageForRawSave(c.page, controller);
    ASSERT_TRUE(raw.Ok());
    EXPECT_EQ(raw.bytes.size(), c.size);
    EXPECT_EQ(Commands(), c.commands);
  }
  IdentifyData identify{};
  ASSERT_TRUE(controller.Identify(identify, 0, true));
  const RawPageResult raw = ReadPageForRawSave(InspectionPage::IdentifyController, controller);
  EXPECT_EQ(raw.bytes, std::vector<std::uint8_t>(identify.begin(), identify.end()));

  // The page reads 8192 bytes of the table; the raw save must equal the first half of them, bytes
  // 0 to 4095.
  std::vector<std::uint8_t> counts(8192);
  ASSERT_EQ(controller.ReadGlobalEraseCount(counts, 8192), 0);
  const RawPageResult rawCounts = ReadPageForRawSave(InspectionPage::EraseCounts, controller);
  EXPECT_EQ(rawCounts.bytes, std::vector<std::uint8_t>(counts.begin(), counts.begin() + 4096));
}

// Erase counts skip one C2 command here, not two: the raw save goes from the controller
// information straight to the count table, so the table is the second vendor read.
TEST_F(PageReadsTest, RawSaveFailureTexts) {
  struct Case {
    InspectionPage page;
    std::uint8_t opcode;
    std::uint32_t skip;
    PageMessage failure;
  };
  // Two texts are worded differently from the page buttons' own.
  const Case cases[] = {
      {InspectionPage::IdentifyController, 0x06, 0, {"Read Identify Controller command fail!", "Command Error"}},
      {InspectionPage::IdentifyNamespace, 0x06, 0, {"Read Identify Namespace command fail!", "Command Error"}},
      {InspectionPage::Smart, 0x02, 0, {"Read Smart command fail!", "Command Error"}},
      {InspectionPage::C6Page, 0x02, 0, {"Read Page C6 command fail!", "Command Error"}},
      {InspectionPage::EraseCounts, 0xC2, 1, {"Read Erase Count command fail!", "Command Error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    Station().ClearFaults();
    Station().InjectFault(sim::FaultMatch().OnDevice("Mini").WithNvmeOpcode(c.opcode).After(c.skip),
                          sim::FaultAction::Nvme(0, 0x06));
    const RawPageResult raw = ReadPageForRawSave(c.page, Controller(kMini));
    EXPECT_EQ(raw.failure, c.failure);
    EXPECT_TRUE(raw.bytes.empty());
  }
  EXPECT_FALSE(ReadPageForRawSave(InspectionPage::MPInfo, Controller(kMini)).Ok());
}

// Moves the drive's counters by a known amount through direct host access and expects the result
// on the page. 1024 sectors are 400h; 9/8 of them are 1152, or 480h; 1152 / 1024 = 1.125 matches
// the integer 1 and the two decimals 12, which is 0Ch. Each bad block adds 24576, or 6000h, to the
// reallocated sectors.
TEST_F(PageReadsTest, TheC6PageShowsTheDrivesOwnCounters) {
  std::uint64_t grownBad = 0;
  // An ASSERT that fails inside the lambda leaves only the lambda, not the test body.
  ASSERT_TRUE(Station().WithNvmeDrive("Mini", [&](sim::NvmeDrive& d) {
    grownBad = d.Pretest().ProgramBad().size() + d.Pretest().RuntimeBad().size();
    ASSERT_TRUE(d.HostWrite(0, std::vector<std::uint8_t>(1024 * 512, 0x33)));
    std::vector<std::uint8_t> back(512 * 512);
    ASSERT_TRUE(d.HostRead(0, back));
  }));
  const PageReadResult c6 = ReadPage(InspectionPage::C6Page, Controller(kMini));
  ASSERT_TRUE(c6.Ok());
  // 1024 sectors written (NAND: 9/8 of them), 512 read; a 512 GB drive's erase counts
  // have not moved yet; blocks gone bad in use are 24576 sectors each.
  const InspectionRows expected = {
      {"Reallocated Sector Count", platform::Format("0x00000000 %08llX", static_cast<unsigned long long>(grownBad * 24576))},
      {"Total Host Write Sector Count", "0x00000000 00000400"},
      {"Total Host Read Sector Count", "0x00000000 00000200"},
      {"Total TLC Write Sector Count", "0x00000000 00000480"},
      {"Total SLC Write Sector Count", "0x00000000 00000400"},
      {"Average Erase Count", "0x00000000 00000000"},
      {"Max Erase Count", "0x00000000 00000000"},
      {"Min Erase Count", "0x00000000 00000000"},
      {"WAI Integer", "0x00000000 00000001"},
      {"WAI Decimal", "0x00000000 0000000C"},
  };
  EXPECT_EQ(c6.rows, expected);
}

// A port slot ends in one of three ways: a byte, an answer without data (nullopt), or no entry at
// all. Empty slots and the detached controller in port 5 give no entry, so the twelve slots yield
// answers for 1, 4 and 7, in port order.
TEST_F(PageReadsTest, PayloadSizeOfEveryPort) {
  device::VX5150QE detached;
  std::array<device::VX5140*, 12> ports{};
  ports[1] = &Controller(kMini);
  ports[4] = &Controller(kInbox);  // answers without data
  ports[5] = &detached;
  ports[7] = &Controller(kTunnel);  // answers without data
  std::array<std::uint8_t, 4> direct{};
  ASSERT_EQ(Controller(kMini).ControlCode(direct, 4, device::kControlCodeMaxPayload), 0);

  const std::vector<PayloadSizeAnswer> answers = ReadMaxPayloadSize(ports);
  const std::vector<PayloadSizeAnswer> expected = {{1, direct[0]}, {4, std::nullopt}, {7, std::nullopt}};
  EXPECT_EQ(answers, expected);
  // The ports behind drivers without the code show nothing: the label keeps port 1's value.
  EXPECT_EQ(ShownPayloadSize(answers), std::optional<std::uint8_t>(direct[0]));
  // The drive's link runs 256-byte payloads, which the driver reports as the PCI Express
  // device control encoding.
  EXPECT_EQ(direct, (std::array<std::uint8_t, 4>{0x01, 0x00, 0x00, 0x00}));
  // In this encoding 0 means 128 bytes and each step doubles the size, so 1 is 128 * 2 = 256.
  EXPECT_EQ(PayloadSizeLabel(*ShownPayloadSize(answers)), "MPS: 0x1");
  // With no value among the answers the result is empty rather than zero, since zero is itself a
  // valid encoding.
  EXPECT_EQ(ShownPayloadSize(std::vector<PayloadSizeAnswer>{{4, std::nullopt}}), std::nullopt);

  Station().InjectFault(sim::FaultMatch().OnDevice("Mini").WithControlCode(device::kControlCodeMaxPayload),
                        sim::FaultAction::Fail(platform::kErrorIoDevice));
  // A request that fails takes port 1 out of the list, whereas the drivers that answer without
  // data keep their entries.
  const std::vector<PayloadSizeAnswer> failed = ReadMaxPayloadSize(ports);
  EXPECT_EQ(failed, (std::vector<PayloadSizeAnswer>{{4, std::nullopt}, {7, std::nullopt}}));
}

}  // namespace
}  // namespace vorlane::inspection

namespace vorlane::inspection {
namespace {

// Numbering depends on the slot count: with 12 slots port index 3 is shown as Port 4, while with 8
// or 0 the index is shown unchanged. The same slot count must be given when the text is turned
// back into an index, or Port 4 would lead to the wrong port.
TEST(DiskList, PortsWithADriveNumberedByTheTester) {
  std::array<bool, 12> present{};
  present[0] = present[3] = present[11] = true;
  struct Case {
    int slotCount;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {12, {"Port 1", "Port 4", "Port 12"}},
      {8, {"Port 0", "Port 3", "Port 11"}},
      {0, {"Port 0", "Port 3", "Port 11"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slotCount);
    const std::vector<std::string> entries = DiskListEntries(present, c.slotCount);
    EXPECT_EQ(entries, c.entries);
    // Each entry leads back to its port.
    const int ports[] = {0, 3, 11};
    for (std::size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(platform::PortIndexFromComboText(entries[i], c.slotCount), ports[i]);
  }
  EXPECT_TRUE(DiskListEntries(std::array<bool, 12>{}, 12).empty());
  EXPECT_EQ(DiskNullMessage(), (PageMessage{"Disk is null, maybe disconnect, please rescan again", "Disk Null Error"}));
}

}  // namespace
}  // namespace vorlane::inspection

namespace vorlane::inspection {
namespace {

class PageReadsWithoutVendorTest : public test::InspectionStation {};

// Passes null for the vendor object although Mini does accept vendor commands, so a failure must
// come from the read functions and not from the drive. Pages built on standard commands must match
// those read with the vendor object; the other two must fail without sending anything vendor
// specific.
TEST_F(PageReadsWithoutVendorTest, NoVendorCommandReachesADriveWithoutAVendorObject) {
  struct Case {
    InspectionPage page;
    const char* failure;  // nullptr: the page is read
    const char* rawFailure;
  };
  const Case cases[] = {
      {InspectionPage::IdentifyController, nullptr, nullptr},
      {InspectionPage::IdentifyNamespace, nullptr, nullptr},
      {InspectionPage::Smart, nullptr, nullptr},
      {InspectionPage::C6Page, nullptr, nullptr},
      {InspectionPage::EraseCounts, "Read Flash ID command fail!", "Read Flash ID command fail!"},
      {InspectionPage::MPInfo, "Read Lightswitch command fail!", ""},
  };
  device::VX5140& nvme = Controller(kMini);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    Station().ClearEvents();
    const PageReadResult read = ReadPage(c.page, nvme, nullptr);
    const RawPageResult raw = ReadPageForRawSave(c.page, nvme, nullptr);
    if (c.failure == nullptr) {
      EXPECT_TRUE(read.Ok());
      EXPECT_EQ(read.rows, ReadPage(c.page, Controller(kMini)).rows);
      EXPECT_TRUE(raw.Ok());
      EXPECT_EQ(raw.bytes, ReadPageForRawSave(c.page, Controller(kMini)).bytes);
    } else {
      EXPECT_EQ(read.failure, (PageMessage{c.failure, "Command Error"}));
      EXPECT_TRUE(read.rows.empty());
      EXPECT_EQ(raw.failure, (PageMessage{c.rawFailure, "Command Error"}));
      EXPECT_TRUE(raw.bytes.empty());
    }
    // Commands prints the opcode first, in upper case hex, so a leading C means C0 to CF. The C6
    // log read starts with 02 and passes.
    for (const std::string& command : Commands()) EXPECT_NE(command[0], 'C') << command;
  }
}

}  // namespace
}  // namespace vorlane::inspection
