#pragma once

// The reads behind the inspection pages' buttons: each sends its commands to the drive
// through a controller object, at once, and gives either the printed rows or the failure
// to show, never both. A failed read carries no rows, so a page keeps what it showed
// before and never shows half a read or another drive's data.
//
// The standard pages (Identify Controller, Identify Namespace, SMART / Health and the C6h
// log page) need only the NVMe commands of VX5140 and serve any controller object; the
// erase counts and the MP information need the VX5150QE vendor commands, which a drive
// of another maker refuses: the read then fails with its own text like any other.
//
// Failure texts (all captioned "Command Error" but "It's not ISP mode!", "FW Mode Error"):
//   Identify Controller   "Read Identify Controller command fail!"
//   Identify Namespace    "Read Identify Namespace command fail!"
//   SMART                 "Read Smart command fail!"
//   erase counts          "Read Flash ID command fail!" (controller information),
//                         "It's not ISP mode!", "Read Drive Info command fail!",
//                         "Read Global Erase Count command fail!"
//   C6h page              "Read C6 Page command fail!"
//   MP information        "Read Lightswitch command fail!"
// The raw save reads the pages itself and words two of its texts differently ("Read Page
// C6 command fail!", "Read Erase Count command fail!"); each text is shown where it
// belongs, as operators know them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/controller/NvmeController.h"
#include "inspection/decode/PageRows.h"

namespace vorlane::inspection {

// The pages, numbered as the save choice numbers them (MP information has no save).
enum class InspectionPage { IdentifyController = 0, IdentifyNamespace = 1, Smart = 2, EraseCounts = 3, C6Page = 4, MPInfo = 5 };

// A message box: its text and caption. Read failures carry the error icon.
struct PageMessage {
  std::string text;
  std::string caption;
  bool operator==(const PageMessage&) const = default;
};

// The chosen port holds no controller object (its drive went away after the disk list was
// built): "Disk is null, maybe disconnect, please rescan again" captioned "Disk Null Error".
PageMessage DiskNullMessage();

// The entries of the page's disk list: "Port %d" for each port that holds a controller
// object, in port order, numbered from 1 on the twelve-port tester (slot count 12) and
// from 0 on every other arrangement; platform PortIndexFromComboText turns an entry back
// into its port.
std::vector<std::string> DiskListEntries(std::span<const bool> portHasController, int slotCount);

struct PageReadResult {
  std::optional<PageMessage> failure;  // set when the read failed; rows are then empty
  InspectionRows rows;
  bool Ok() const { return !failure; }
};

PageReadResult ReadIdentifyControllerPage(device::VX5140& controller);
PageReadResult ReadIdentifyNamespacePage(device::VX5140& controller);
PageReadResult ReadSmartPage(device::VX5140& controller);
PageReadResult ReadC6Page(device::VX5140& controller);
// Controller information (run mode must be ISP), drive information (the block count),
// then the 8192-byte erase count table.
PageReadResult ReadEraseCountPage(device::VX5150QE& controller);
// The 8192-byte MP information block; its second half is printed. No run mode check.
PageReadResult ReadMPInfoPage(device::VX5150QE& controller);
// The read of the page's button.
PageReadResult ReadPage(InspectionPage page, device::VX5150QE& controller);
// The same for a drive reached through any controller object: `nvme` carries the NVMe
// commands, `vendor` the maker's vendor commands and is null for a drive of another
// maker. Such a drive's erase counts and MP information fail with their first text
// ("Read Flash ID command fail!", "Read Lightswitch command fail!") without a command:
// another maker's vendor opcodes may mean anything, an erase among them. Its C6h page is
// a Get Log Page like SMART, which any drive may answer or refuse.
PageReadResult ReadPage(InspectionPage page, device::VX5140& nvme, device::VX5150QE* vendor);

// The raw save's read: the page's bytes as the file takes them (4096 bytes of Identify
// data, 512 of SMART, 4096 of erase counts, 1024 of the C6h page), or the failure.
struct RawPageResult {
  std::optional<PageMessage> failure;
  std::vector<std::uint8_t> bytes;
  bool Ok() const { return !failure; }
};
// The MP information page has no raw save: a failure without a text.
RawPageResult ReadPageForRawSave(InspectionPage page, device::VX5150QE& controller);
// As ReadPage for any controller object: no vendor command without a vendor object.
RawPageResult ReadPageForRawSave(InspectionPage page, device::VX5140& nvme, device::VX5150QE* vendor);

// The PCIe maximum payload size of every attached port, asked of the maker's driver
// (control code E0001E44h). Ports without a controller object, not attached, or whose
// call fails give no answer. A drive reached through the system's own NVMe driver or a
// USB bridge accepts the code without answering: its answer holds no value, so it is
// never shown with another port's value.
struct PayloadSizeAnswer {
  std::size_t port = 0;
  std::optional<std::uint8_t> value;  // the first byte of the driver's answer
  bool operator==(const PayloadSizeAnswer&) const = default;
};
std::vector<PayloadSizeAnswer> ReadMaxPayloadSize(std::span<device::VX5140* const> portControllers);
// The value the label shows: that of the highest-numbered port that answered one.
std::optional<std::uint8_t> ShownPayloadSize(std::span<const PayloadSizeAnswer> answers);

}  // namespace vorlane::inspection
