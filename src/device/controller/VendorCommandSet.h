#pragma once

// The controller's command set as the controller classes send it: the standard admin
// opcodes they use, the vendor admin sub-codes (carried in CDW12), the control codes of
// the maker's NVMe driver, and NvmeCommandTemplate, from which a vendor command is copied
// into the pass-through block. Commands are built by pure functions here and sent by the
// controller classes, so every dword can be checked without a device.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/storage/NvmePassThroughBlock.h"
#include "platform/Layout.h"

namespace vorlane::device {

// Standard admin opcodes.
inline constexpr std::uint8_t kOpcodeGetLogPage = 0x02;
inline constexpr std::uint8_t kOpcodeIdentify = 0x06;
inline constexpr std::uint8_t kOpcodeFirmwareCommit = 0x10;
inline constexpr std::uint8_t kOpcodeFirmwareImageDownload = 0x11;
inline constexpr std::uint8_t kOpcodeFormatNvm = 0x80;

// Vendor sub-codes (CDW12).
inline constexpr std::uint32_t kSubCodeMode01 = 0x01;
inline constexpr std::uint32_t kSubCode0E = 0x0E;
inline constexpr std::uint32_t kSubCodeControllerInfo = 0x40;
inline constexpr std::uint32_t kSubCodeGlobalEraseCount = 0x53;
inline constexpr std::uint32_t kSubCodeLightSwitch = 0x58;
inline constexpr std::uint32_t kSubCodeDriveInfo = 0x87;
inline constexpr std::uint32_t kSubCodeWriteData = 0x88;
inline constexpr std::uint32_t kSubCodeLinkStatus = 0x90;
// Bit 31 of CDW12 marks a chunk of a chunked write; bit 31 of CDW13 its last chunk.
inline constexpr std::uint32_t kChunkBit = 0x80000000;

// Data lengths the callers use.
inline constexpr std::uint32_t kControllerInfoLength = 2048;
inline constexpr std::uint32_t kDriveInfoLength = 1024;
inline constexpr std::uint32_t kGlobalEraseCountLength = 8192;
inline constexpr std::uint32_t kLightSwitchLength = 8192;  // the MP information block
inline constexpr std::uint32_t kLinkStatusLength = 512;
inline constexpr std::uint32_t kIdentifyLength = 4096;

// Control codes of the maker's NVMe driver.
inline constexpr std::uint32_t kControlCodeLocation = 0xE0001C00;     // 4 bytes: where the drive sits
inline constexpr std::uint32_t kControlCodeStopDriver = 0xE0001C10;   // "Stop NVMe drv"
inline constexpr std::uint32_t kControlCodeResumeDriver = 0xE0001C14; // "Resume NVMe drv"
inline constexpr std::uint32_t kControlCodePciId = 0xE0001C28;        // 8 bytes: PCI id in the first dword
inline constexpr std::uint32_t kControlCodeMaxPayload = 0xE0001E44;   // 4 bytes: data max payload size

// The fields of an NVMe submission entry that a vendor command carries; the data pointers
// (bytes 8-39 of the entry) belong to the pass-through block and are never copied.
//
//   bytes  field
//    0- 3  command dword 0: the opcode in byte 0, the other bytes zero
//    4- 7  NSID
//    8-39  (not copied)
//   40-63  CDW10 to CDW15
struct NvmeCommandTemplate {
  static constexpr std::size_t kSize = 64;
  static constexpr std::size_t kDword0At = 0, kNsidAt = 4, kDataPointersAt = 8, kCdw10At = 40;

  std::uint8_t opcode = 0;
  std::uint32_t nsid = 0;
  std::array<std::uint32_t, 6> cdw{};  // CDW10 to CDW15

  std::uint32_t& Cdw(int index) { return cdw[static_cast<std::size_t>(index - 10)]; }
  std::uint32_t Cdw(int index) const { return cdw[static_cast<std::size_t>(index - 10)]; }
  // Command dword 0, NSID and CDW10 to CDW15 into the block's command.
  void ApplyTo(NvmePassThroughBlock& block) const;

  bool operator==(const NvmeCommandTemplate&) const = default;
};

namespace command_template_layout {
using T = NvmeCommandTemplate;
using B = NvmePassThroughBlock;
inline constexpr platform::Field kFields[] = {
    {T::kDword0At, 4},
    {T::kNsidAt, 4},
    {T::kDataPointersAt, 32},
    {T::kCdw10At, 4 * std::tuple_size_v<decltype(T::cdw)>},
};
static_assert(platform::FieldsFill(kFields, T::kSize));
// ApplyTo writes each field where the pass-through block's command keeps it.
static_assert(T::kSize == B::kCommandSize && B::kNsid == B::kCommand + T::kNsidAt &&
              B::kCdw10 == B::kCommand + T::kCdw10At);
}  // namespace command_template_layout

// Vendor commands: NSID 0, CDW11 and CDW15 0.
NvmeCommandTemplate VendorNonDataCommand(std::uint8_t opcode, std::uint32_t subCode, std::uint32_t cdw13);
// CDW10 = length / 4 (dwords to transfer).
NvmeCommandTemplate VendorDataCommand(std::uint8_t opcode, std::uint32_t subCode, std::uint32_t length,
                                      std::uint32_t cdw13, std::uint32_t cdw14);

// Get Log Page: CDW10 = log id | (dwords - 1) << 16, CDW11 = (dwords - 1) >> 16.
NvmeCommandTemplate GetLogPageCommand(std::uint8_t logId, std::uint32_t length, std::uint32_t nsid);
// Identify: CNS 1 with NSID 0 for the controller, else CNS 0 with the NSID.
NvmeCommandTemplate IdentifyCommand(std::uint32_t nsid, bool controller);
// Firmware Image Download: CDW10 = dwords - 1, CDW11 = byte offset / 4.
NvmeCommandTemplate FirmwareImageDownloadCommand(std::uint32_t length, std::uint32_t offset);
// Firmware Commit: CDW10 = slot | action << 3 (both 0 to 7), boot partition id 0.
NvmeCommandTemplate FirmwareCommitCommand(std::uint32_t commitAction, std::uint32_t slot);
NvmeCommandTemplate FormatNvmCommand(std::uint32_t nsid);

// One command of the vendor data write (sub-code 88h): where its data start in the image,
// how many image bytes it carries, how long its data phase is (the last chunk of a
// chunked write is rounded up to whole sectors, the tail zero) and its dwords.
struct DataWriteChunk {
  std::uint32_t imageOffset = 0;
  std::uint32_t imageBytes = 0;
  std::uint32_t commandLength = 0;
  std::uint32_t cdw12 = 0;
  std::uint32_t cdw13 = 0;
  std::uint32_t cdw14 = 0;
};
// The commands that write `length` bytes in chunks of sectorsPerChunk × 512 bytes from
// startSector on: one plain 88h command when the whole image is smaller than a chunk,
// else 80000088h chunks, the last with bit 31 of CDW13 (and CDW14 1 when asked). Empty
// when the length or the chunk size is 0.
std::vector<DataWriteChunk> PlanDataWrite(std::uint32_t length, std::uint32_t sectorsPerChunk,
                                          std::uint32_t startSector, bool flagLastChunk);

}  // namespace vorlane::device
