/*
 * Fetches pages from the drive and hands the bytes either to a printer, for the screen, or to the
 * caller, for a raw save. A read fills a local buffer, checks the command's result and returns at
 * the first failure with a message and no data. ReadPage and ReadPageForRawSave choose by page and
 * have two overloads: the one with a vendor pointer forwards to the VX5150QE one when it is set
 * and otherwise sends standard commands only. The payload size functions work across ports instead
 * and skip those that fail.
 */
#include "inspection/decode/PageReads.h"

#include <algorithm>
#include <array>

#include "device/controller/ControllerInfo.h"
#include "device/controller/VendorCommandSet.h"
#include "device/storage/DeviceFlags.h"
#include "inspection/decode/IdentifyControllerPage.h"
#include "inspection/decode/IdentifyNamespacePage.h"
#include "inspection/decode/SmartPage.h"
#include "inspection/decode/VendorPages.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

namespace vorlane::inspection {
namespace {

constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFF;
// The Identify Namespace page and its raw save read this one namespace; others on the drive are
// not asked for.
constexpr std::uint32_t kFirstNamespace = 1;
constexpr const char* kCommandError = "Command Error";
constexpr std::size_t kBlockCountAt = 50;  // DriveInfoBlock: the flash block count, u16
// The raw erase-count file keeps its fixed size of 4096 bytes (blocks 0 to 2047) although the
// page reads the whole 8192-byte table: files saved at different stations stay comparable
// byte for byte.
constexpr std::uint32_t kRawEraseCountBytes = 4096;

PageReadResult Failed(const char* text, const char* caption = kCommandError) {
  return {PageMessage{text, caption}, {}};
}
RawPageResult RawFailed(const char* text, const char* caption = kCommandError) {
  return {PageMessage{text, caption}, {}};
}

// Callers declare the buffer without initialising it, so it is cleared here before the command.
// Controller data is asked for with namespace 0, namespace data with namespace 1. Identify answers
// with a bool, unlike GetLogPage, whose status is compared with kNvmeOk.
bool ReadIdentify(device::VX5140& controller, IdentifyData& data, bool controllerData) {
  data.fill(0);
  return controller.Identify(data, controllerData ? 0 : kFirstNamespace, controllerData);
}

// N is deduced from the page's array type and is also the length requested, so buffer and transfer
// cannot drift apart.
template <std::size_t N>
bool ReadLog(device::VX5140& controller, std::array<std::uint8_t, N>& page, std::uint8_t logId) {
  page.fill(0);
  return controller.GetLogPage(page, logId, N, kAllNamespaces) == device::kNvmeOk;
}

// The controller information block's run mode, or nothing when it cannot be read.
std::optional<std::uint8_t> ReadRunMode(device::VX5150QE& controller) {
  std::array<std::uint8_t, device::kControllerInfoBlockSize> info{};
  // Decoding happens only after a good status, so the zeros of a failed read are not taken for a
  // run mode.
  if (controller.ReadControllerInfo(info, device::kControllerInfoLength, 0) != device::kNvmeOk) return std::nullopt;
  return device::DecodeControllerInfo(info).runMode;
}

template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& data) {
  return {data.begin(), data.end()};
}

// The raw reads of the pages that need only NVMe commands; the vendor pages fail here.
RawPageResult ReadStandardPageForRawSave(InspectionPage page, device::VX5140& controller) {
  switch (page) {
    case InspectionPage::IdentifyController:
    case InspectionPage::IdentifyNamespace: {
      const bool controllerData = page == InspectionPage::IdentifyController;
      IdentifyData data;
      if (!ReadIdentify(controller, data, controllerData))
        return RawFailed(controllerData ? "Read Identify Controller command fail!"
                                        : "Read Identify Namespace command fail!");
      return {std::nullopt, Bytes(data)};
    }
    case InspectionPage::Smart: {
      SmartLog log;
      if (!ReadLog(controller, log, kSmartLogId)) return RawFailed("Read Smart command fail!");
      return {std::nullopt, Bytes(log)};
    }
    case InspectionPage::C6Page: {
      // Worded otherwise than the page button's "Read C6 Page command fail!", as operators
      // know the save's text; likewise "Read Erase Count command fail!" of the erase counts.
      VendorLogC6 log;
      if (!ReadLog(controller, log, kVendorLogC6Id)) return RawFailed("Read Page C6 command fail!");
      return {std::nullopt, Bytes(log)};
    }
    case InspectionPage::EraseCounts:
    case InspectionPage::MPInfo: break;
  }
  // Reached for the MP information page, which the vendor overload passes on; both callers deal
  // with erase counts before they get here. The empty text still counts as a failure, since Ok()
  // looks at whether a message is set, not at its words.
  return RawFailed("");
}

}  // namespace

PageMessage DiskNullMessage() { return {"Disk is null, maybe disconnect, please rescan again", "Disk Null Error"}; }

// An absent port is skipped but keeps its number: with ports 0 and 2 present, slot count 12 gives
// "Port 1" and "Port 3", another count gives "Port 0" and "Port 2".
std::vector<std::string> DiskListEntries(std::span<const bool> portHasController, int slotCount) {
  constexpr int kTwelvePortTester = 12;
  std::vector<std::string> entries;
  for (std::size_t port = 0; port < portHasController.size(); ++port)
    if (portHasController[port])
      entries.push_back(platform::Format("Port %zu", slotCount == kTwelvePortTester ? port + 1 : port));
  return entries;
}

PageReadResult ReadIdentifyControllerPage(device::VX5140& controller) {
  IdentifyData data;
  if (!ReadIdentify(controller, data, true)) return Failed("Read Identify Controller command fail!");
  return {std::nullopt, IdentifyControllerPrint(data)};
}

PageReadResult ReadIdentifyNamespacePage(device::VX5140& controller) {
  IdentifyData data;
  if (!ReadIdentify(controller, data, false)) return Failed("Read Identify Namespace command fail!");
  return {std::nullopt, IdentifyNameSpacePrint(data)};
}

PageReadResult ReadSmartPage(device::VX5140& controller) {
  SmartLog page;
  if (!ReadLog(controller, page, kSmartLogId)) return Failed("Read Smart command fail!");
  return {std::nullopt, SmartDataPrint(page)};
}

PageReadResult ReadC6Page(device::VX5140& controller) {
  VendorLogC6 page;
  if (!ReadLog(controller, page, kVendorLogC6Id)) return Failed("Read C6 Page command fail!");
  return {std::nullopt, C6PageDataPrint(page)};
}

// The order matters: the run mode must be known to be ISP before the drive information and the
// table are requested, and the block count must be at hand before the table is printed.
PageReadResult ReadEraseCountPage(device::VX5150QE& controller) {
  const std::optional<std::uint8_t> runMode = ReadRunMode(controller);
  if (!runMode) return Failed("Read Flash ID command fail!");
  if (*runMode != device::kRunModeIsp) return Failed("It's not ISP mode!", "FW Mode Error");
  std::array<std::uint8_t, device::kDriveInfoBlockSize> driveInfo{};
  if (controller.ReadDriveInfo(driveInfo, device::kDriveInfoLength) != device::kNvmeOk)
    return Failed("Read Drive Info command fail!");
  // Little-endian: bytes 00 08 at offsets 50 and 51 give 0x0800, or 2048 blocks. The count goes to
  // the printer; the table read has a fixed length whatever its value.
  const std::uint16_t blocks = platform::LoadLe16(driveInfo, kBlockCountAt);
  EraseCountTable table{};
  if (controller.ReadGlobalEraseCount(table, device::kGlobalEraseCountLength) != device::kNvmeOk)
    return Failed("Read Global Erase Count command fail!");
  return {std::nullopt, EraseCountPrint(table, blocks)};
}

PageReadResult ReadMPInfoPage(device::VX5150QE& controller) {
  std::array<std::uint8_t, kMPInfoBlockBytes> block{};
  if (controller.ReadLightSwitch(block, device::kLightSwitchLength) != device::kNvmeOk)
    return Failed("Read Lightswitch command fail!");
  MPInfoHalf half;
  std::copy_n(block.begin() + kMPInfoHalfAt, kMPInfoHalfSize, half.begin());
  return {std::nullopt, MPInfoDataPrint(half)};
}

PageReadResult ReadPage(InspectionPage page, device::VX5150QE& controller) {
  switch (page) {
    case InspectionPage::IdentifyController: return ReadIdentifyControllerPage(controller);
    case InspectionPage::IdentifyNamespace: return ReadIdentifyNamespacePage(controller);
    case InspectionPage::Smart: return ReadSmartPage(controller);
    case InspectionPage::EraseCounts: return ReadEraseCountPage(controller);
    case InspectionPage::C6Page: return ReadC6Page(controller);
    case InspectionPage::MPInfo: return ReadMPInfoPage(controller);
  }
  return Failed("");
}

// With a vendor object, nvme is not touched, so both must refer to the same drive or the rows
// would come from the wrong one.
PageReadResult ReadPage(InspectionPage page, device::VX5140& nvme, device::VX5150QE* vendor) {
  if (vendor != nullptr) return ReadPage(page, *vendor);
  switch (page) {
    case InspectionPage::IdentifyController: return ReadIdentifyControllerPage(nvme);
    case InspectionPage::IdentifyNamespace: return ReadIdentifyNamespacePage(nvme);
    case InspectionPage::Smart: return ReadSmartPage(nvme);
    case InspectionPage::C6Page: return ReadC6Page(nvme);
    case InspectionPage::EraseCounts: return Failed("Read Flash ID command fail!");
    case InspectionPage::MPInfo: return Failed("Read Lightswitch command fail!");
  }
  return Failed("");
}

// The four standard pages break out of the switch to the shared reader, so their failure texts are
// the same with or without a vendor object.
RawPageResult ReadPageForRawSave(InspectionPage page, device::VX5140& nvme, device::VX5150QE* vendor) {
  if (vendor != nullptr) return ReadPageForRawSave(page, *vendor);
  switch (page) {
    case InspectionPage::IdentifyController:
    case InspectionPage::IdentifyNamespace:
    case InspectionPage::Smart:
    case InspectionPage::C6Page: break;
    case InspectionPage::EraseCounts: return RawFailed("Read Flash ID command fail!");
    case InspectionPage::MPInfo: return RawFailed("");
  }
  return ReadStandardPageForRawSave(page, nvme);
}

// Repeats the run mode check of ReadEraseCountPage but not its drive information step: the file
// has a fixed size, so no block count is needed. The 4096 bytes at two per block cover 2048
// blocks.
RawPageResult ReadPageForRawSave(InspectionPage page, device::VX5150QE& controller) {
  if (page != InspectionPage::EraseCounts) return ReadStandardPageForRawSave(page, controller);
  const std::optional<std::uint8_t> runMode = ReadRunMode(controller);
  if (!runMode) return RawFailed("Read Flash ID command fail!");
  if (*runMode != device::kRunModeIsp) return RawFailed("It's not ISP mode!", "FW Mode Error");
  std::vector<std::uint8_t> counts(kRawEraseCountBytes, 0);
  if (controller.ReadGlobalEraseCount(counts, kRawEraseCountBytes) != device::kNvmeOk)
    return RawFailed("Read Erase Count command fail!");
  return {std::nullopt, std::move(counts)};
}

std::vector<PayloadSizeAnswer> ReadMaxPayloadSize(std::span<device::VX5140* const> portControllers) {
  std::vector<PayloadSizeAnswer> answers;
  for (std::size_t port = 0; port < portControllers.size(); ++port) {
    device::VX5140* controller = portControllers[port];
    // The null test has to come first. A skipped port adds no entry, so an index into the answers
    // is not a port number; each entry carries its own.
    if (controller == nullptr || !controller->IsAttached()) continue;
    std::array<std::uint8_t, 4> answer{};
    if (controller->ControlCode(answer, answer.size(), device::kControlCodeMaxPayload) != device::kNvmeOk) continue;
    // The system's own NVMe driver and the USB bridge have no such code: the call
    // succeeds and leaves the buffer as it was.
    const bool noDriver =
        (controller->GetTransportFlags() & (device::DeviceFlags::kInboxNvme | device::DeviceFlags::kBridgeTunnel)) != 0;
    // Without the flag test, the zeros left in the buffer would pass for a real answer of 0.
    answers.push_back({port, noDriver ? std::nullopt : std::optional<std::uint8_t>(answer[0])});
  }
  return answers;
}

// Searches backwards and relies on the answers being in ascending port order, as
// ReadMaxPayloadSize builds them. Port 0 with 1, port 2 with 2 and port 5 without a value show 2;
// no value at all gives nullopt.
std::optional<std::uint8_t> ShownPayloadSize(std::span<const PayloadSizeAnswer> answers) {
  for (auto it = answers.rbegin(); it != answers.rend(); ++it)
    if (it->value) return it->value;
  return std::nullopt;
}

}  // namespace vorlane::inspection
