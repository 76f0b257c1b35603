#pragma once

// NVMe commands as the kernel's passthrough ioctls take them (struct nvme_passthru_cmd,
// which NVME_IOCTL_ADMIN_CMD knows as nvme_admin_cmd), the completion entry rebuilt from
// the ioctl's answer, the miniport block of the maker's NVMe miniport driver, and the
// SCSI answers that an NVMe namespace gets from this backend instead of from a
// translation layer. Pure functions: nothing here touches a device.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <linux/nvme_ioctl.h>

#include "platform/Layout.h"
#include "platform/device/DeviceBackend.h"

namespace vorlane::platform::linux_backend {

inline constexpr std::size_t kSubmissionEntrySize = 64;
inline constexpr std::size_t kCompletionEntrySize = 16;
inline constexpr std::size_t kIdentifySize = 4096;
inline constexpr std::size_t kFirmwareSlotLogSize = 512;

inline constexpr std::uint8_t kAdminGetLogPage = 0x02;
inline constexpr std::uint8_t kAdminIdentify = 0x06;
inline constexpr std::uint8_t kAdminFirmwareCommit = 0x10;
inline constexpr std::uint8_t kAdminFirmwareImageDownload = 0x11;
inline constexpr std::uint8_t kLogFirmwareSlot = 0x03;
inline constexpr std::uint32_t kCnsController = 1;

// The data direction of an opcode, the rule the kernel applies as well: bit 0 set moves
// data to the device (a write), else bit 1 from it, else no data.
constexpr bool OpcodeWrites(std::uint8_t opcode) { return (opcode & 0x01) != 0; }
constexpr bool OpcodeReads(std::uint8_t opcode) { return (opcode & 0x03) == 0x02; }

// The ioctl command for a 64-byte submission entry: opcode, NSID, CDW2, CDW3 and CDW10 to
// CDW15 from the entry; the data buffer and the time-out as given. The entry's flags
// (FUSE, PSDT), command identifier and data and metadata pointers are the driver's: the
// kernel fills them itself and refuses any flag, so they are not passed on.
nvme_passthru_cmd PassthruFromSubmission(std::span<const std::uint8_t, kSubmissionEntrySize> entry,
                                         std::span<std::uint8_t> data, std::uint32_t timeoutMs);

// The kernel answers a passthrough ioctl with the completion's status field alone, as the
// ioctl's return value (15 bits: SC, SCT, CRD, M, DNR) without the phase bit, and with
// DW0 in `result`. The 16-byte completion entry rebuilt from them: DW0 = result, DW1 and
// DW2 zero (the queue head and ids are the driver's), DW3 = status << 17 (command
// identifier 0, phase bit 0).
std::array<std::uint8_t, kCompletionEntrySize> CompletionEntry(std::uint32_t result, std::uint16_t status);

// Firmware Commit status codes that report an accepted image whose activation waits for
// a reset (command specific, SCT 1: 0Bh conventional reset, 10h NVM subsystem reset,
// 11h controller level reset).
bool ActivationWaitsForReset(std::uint16_t status);

// Admin commands built by the backend itself.
nvme_passthru_cmd IdentifyCommand(std::uint32_t cdw10, std::uint32_t nsid, std::span<std::uint8_t, kIdentifySize> data,
                                  std::uint32_t timeoutMs);
// Get Log Page of data.size() bytes (a multiple of 4, at least 4): log id in CDW10 bits
// 7:0, NUMD (0-based dword count) split into NUMDL (CDW10 bits 31:16) and NUMDU (CDW11).
nvme_passthru_cmd GetLogPageCommand(std::uint8_t logId, std::uint32_t nsid, std::span<std::uint8_t> data,
                                    std::uint32_t timeoutMs);
// Firmware Image Download of one piece (a multiple of 4 bytes at a byte offset that is a
// multiple of 4): NUMD in CDW10, OFST = offset / 4 in CDW11.
nvme_passthru_cmd FirmwareDownloadCommand(std::span<const std::uint8_t> piece, std::uint64_t offset,
                                          std::uint32_t timeoutMs);
// Firmware Commit: slot in CDW10 bits 2:0, commit action in bits 5:3.
inline constexpr std::uint8_t kCommitReplaceAndActivateAtReset = 1;
nvme_passthru_cmd FirmwareCommitCommand(std::uint8_t slot, std::uint8_t commitAction, std::uint32_t timeoutMs);

// The inbox driver's firmware information from Identify Controller (OACS bit 2 = firmware
// commands supported; FRMW: bits 3:1 slot count; FWUG: update granularity in 4 KiB units,
// 0 and FFh meaning none) and the firmware slot log (AFI: active slot in bits 2:0, slot
// for the next reset in bits 6:4; FRS1 to FRS7 at byte 8). A pending slot of 0 becomes
// FFh ("none", as the station's firmware-slot rules expect); the payload alignment is the update
// granularity, or 4 bytes (one dword) without one; maxTransfer is the largest piece one
// command may carry.
inline constexpr std::uint8_t kNoPendingSlot = 0xFF;
StorageFirmwareInfo FirmwareInfoFrom(std::span<const std::uint8_t, kIdentifySize> identify,
                                     std::span<const std::uint8_t, kFirmwareSlotLogSize> slotLog,
                                     std::uint32_t maxTransfer);
// The largest transfer that MDTS (Identify Controller byte 77) allows, counted with the
// smallest memory page of 4 KiB; 0 when MDTS sets no limit.
std::uint32_t MdtsBytes(std::span<const std::uint8_t, kIdentifySize> identify);

// ---- the NVMe miniport block (NVME_PASS_THROUGH_IOCTL of the open miniport interface)

// The block's fields: signature at 4 ("NvmeMini" or the maker's "QrvCtrl "), time-out in
// seconds at 12, control code at 16, return code at 20, the submission entry at 52, the
// completion at 116, Direction at 132 (0 none, 1 to the device, 2 from it), QueueId at
// 136 (0 admin, 1 I/O), DataBufferLen at 140, data from 152.
inline constexpr std::size_t kMiniportSignatureOffset = 4;
inline constexpr std::size_t kMiniportTimeoutOffset = 12;
inline constexpr std::size_t kMiniportControlCodeOffset = 16;
inline constexpr std::size_t kMiniportReturnCodeOffset = 20;
inline constexpr std::size_t kMiniportCommandOffset = 52;
inline constexpr std::size_t kMiniportCompletionOffset = 116;
inline constexpr std::size_t kMiniportDirectionOffset = 132;
inline constexpr std::size_t kMiniportQueueIdOffset = 136;
inline constexpr std::size_t kMiniportDataBufferLenOffset = 140;
inline constexpr std::size_t kMiniportDataOffset = 152;
inline constexpr std::size_t kMiniportSignatureSize = 8;
inline constexpr Field kMiniportFields[] = {
    {kMiniportSignatureOffset, kMiniportSignatureSize},  {kMiniportTimeoutOffset, 4},
    {kMiniportControlCodeOffset, 4},                     {kMiniportReturnCodeOffset, 4},
    {kMiniportCommandOffset, kSubmissionEntrySize},      {kMiniportCompletionOffset, kCompletionEntrySize},
    {kMiniportDirectionOffset, 4},                       {kMiniportQueueIdOffset, 4},
    {kMiniportDataBufferLenOffset, 4},
};
static_assert(FieldsFitAndDoNotOverlap(kMiniportFields, kMiniportDataOffset));
inline constexpr std::uint32_t kMiniportNvmeControlCode = 0xE0002000;

struct MiniportCommand {
  std::array<std::uint8_t, kSubmissionEntrySize> entry{};
  bool admin = true;
  std::uint32_t dataLength = 0;  // bytes at kMiniportDataOffset
  std::uint32_t timeoutSeconds = 0;
};

// Reads an "NvmeMini" block that the caller gives with inputLength bytes to read and room
// for outputLength bytes of answer. A "QrvCtrl " block (a control code of the maker's
// driver, which does not exist here) and any other signature or control code are
// kErrorInvalidFunction. kErrorInvalidParameter when the lengths do not hold the header,
// the completion and the data, when the queue is neither admin nor I/O, or when Direction
// disagrees with the opcode (the kernel moves data by the opcode, so a block that says
// otherwise is refused rather than sent).
IoStatus ParseMiniportBlock(std::span<const std::uint8_t> block, std::uint32_t inputLength,
                            std::uint32_t outputLength, MiniportCommand& out);
// The answer of a carried command: return code 0 and the completion entry at 116.
void WriteMiniportCompletion(std::span<std::uint8_t> block, std::span<const std::uint8_t, kCompletionEntrySize> completion);

// ---- SCSI answers of an NVMe namespace

// Standard INQUIRY data, 56 bytes: direct-access device, SPC-4, vendor "NVMe    ", the
// product from the first 16 characters of the model, the revision from the first 4 of the
// firmware revision (each padded with blanks), bytes 36 to 55 zero.
inline constexpr std::size_t kNvmeInquirySize = 56;
std::array<std::uint8_t, kNvmeInquirySize> NvmeInquiryData(std::string_view model, std::string_view firmware);

// READ CAPACITY(10) data: the last LBA (FFFFFFFFh when it does not fit; 0 for an empty
// namespace) and the block length, big-endian.
std::array<std::uint8_t, 8> ReadCapacity10Data(std::uint64_t blocks, std::uint32_t blockLength);
// READ CAPACITY(16) data, 32 bytes: the 64-bit last LBA (0 for an empty namespace) and the
// block length, big-endian; no protection, one logical block per physical block, no
// thin provisioning, lowest aligned LBA 0.
inline constexpr std::size_t kReadCapacity16Size = 32;
std::array<std::uint8_t, kReadCapacity16Size> ReadCapacity16Data(std::uint64_t blocks, std::uint32_t blockLength);

}  // namespace vorlane::platform::linux_backend
