/*
 * Builds the kernel's NVMe passthrough commands, unpacks and answers miniport blocks, and makes up
 * SCSI answers, all from buffers the caller hands over and with no state kept between calls. Each
 * command builder starts from EmptyCommand and sets its own dwords on top, so what it does not set
 * stays zero. A command holds the address of the data buffer, not a copy, so the buffer must
 * outlive the ioctl. ParseMiniportBlock yields an entry that PassthruFromSubmission takes;
 * CompletionEntry yields the bytes that WriteMiniportCompletion stores.
 */
#include "platform/linux/NvmeTranslation.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"

namespace vorlane::platform::linux_backend {
namespace {

// Takes const data because a download only reads it, but the integer address loses that promise:
// for an opcode that moves data from the device, the span must refer to writable memory.
nvme_passthru_cmd EmptyCommand(std::uint8_t opcode, std::uint32_t nsid, std::span<const std::uint8_t> data,
                               std::uint32_t timeoutMs) {
  nvme_passthru_cmd c;
  // Clears the flags, reserved and metadata fields as well, which no builder here sets and which
  // would otherwise carry stack contents to the kernel.
  std::memset(&c, 0, sizeof c);
  c.opcode = opcode;
  c.nsid = nsid;
  c.addr = data.empty() ? 0 : reinterpret_cast<std::uintptr_t>(data.data());
  c.data_len = static_cast<std::uint32_t>(data.size());
  c.timeout_ms = timeoutMs;
  return c;
}

}  // namespace

nvme_passthru_cmd PassthruFromSubmission(std::span<const std::uint8_t, kSubmissionEntrySize> entry,
                                         std::span<std::uint8_t> data, std::uint32_t timeoutMs) {
  // Dword n of the entry lies at byte 4 * n, so CDW10 is at 40. Bytes 16 to 39, the metadata and
  // data pointers, are skipped.
  nvme_passthru_cmd c = EmptyCommand(entry[0], LoadLe32(entry, 4), data, timeoutMs);
  c.cdw2 = LoadLe32(entry, 8);
  c.cdw3 = LoadLe32(entry, 12);
  c.cdw10 = LoadLe32(entry, 40);
  c.cdw11 = LoadLe32(entry, 44);
  c.cdw12 = LoadLe32(entry, 48);
  c.cdw13 = LoadLe32(entry, 52);
  c.cdw14 = LoadLe32(entry, 56);
  c.cdw15 = LoadLe32(entry, 60);
  return c;
}

std::array<std::uint8_t, kCompletionEntrySize> CompletionEntry(std::uint32_t result, std::uint16_t status) {
  std::array<std::uint8_t, kCompletionEntrySize> e{};
  StoreLe32(e, 0, result);
  // Widened before the shift, since a 15-bit status moved up by 17 does not fit a signed int.
  // Status 010Bh becomes 02160000h.
  StoreLe32(e, 12, static_cast<std::uint32_t>(status & 0x7FFF) << 17);
  return e;
}

bool ActivationWaitsForReset(std::uint16_t status) {
  // Retry delay, More and Do Not Retry are masked off, so 410Bh (DNR set) still counts as 10Bh.
  const std::uint16_t field = status & 0x07FF;  // SCT and SC
  return field == 0x10B || field == 0x110 || field == 0x111;
}

nvme_passthru_cmd IdentifyCommand(std::uint32_t cdw10, std::uint32_t nsid, std::span<std::uint8_t, kIdentifySize> data,
                                  std::uint32_t timeoutMs) {
  nvme_passthru_cmd c = EmptyCommand(kAdminIdentify, nsid, data, timeoutMs);
  c.cdw10 = cdw10;
  return c;
}

nvme_passthru_cmd GetLogPageCommand(std::uint8_t logId, std::uint32_t nsid, std::span<std::uint8_t> data,
                                    std::uint32_t timeoutMs) {
  nvme_passthru_cmd c = EmptyCommand(kAdminGetLogPage, nsid, data, timeoutMs);
  // A 512-byte log gives 128 - 1 = 127 dwords, so log 3 makes CDW10 007F0003h. Fewer than 4 bytes
  // would wrap the count to FFFFFFFFh.
  const std::uint32_t numd = static_cast<std::uint32_t>(data.size() / 4) - 1;
  c.cdw10 = logId | (numd & 0xFFFF) << 16;
  c.cdw11 = numd >> 16;
  return c;
}

nvme_passthru_cmd FirmwareDownloadCommand(std::span<const std::uint8_t> piece, std::uint64_t offset,
                                          std::uint32_t timeoutMs) {
  nvme_passthru_cmd c = EmptyCommand(kAdminFirmwareImageDownload, 0, piece, timeoutMs);
  // A 4096-byte piece at offset 8192 gives 1023 here and 2048 in CDW11. An empty piece would wrap
  // the count.
  c.cdw10 = static_cast<std::uint32_t>(piece.size() / 4) - 1;
  c.cdw11 = static_cast<std::uint32_t>(offset / 4);
  return c;
}

nvme_passthru_cmd FirmwareCommitCommand(std::uint8_t slot, std::uint8_t commitAction, std::uint32_t timeoutMs) {
  nvme_passthru_cmd c = EmptyCommand(kAdminFirmwareCommit, 0, {}, timeoutMs);
  // The masks keep a large slot number out of the action bits; slot 2 with action 1 gives 0Ah.
  c.cdw10 = (slot & 0x07u) | (commitAction & 0x07u) << 3;
  return c;
}

std::uint32_t MdtsBytes(std::span<const std::uint8_t, kIdentifySize> identify) {
  const std::uint8_t mdts = identify[77];
  if (mdts == 0) return 0;
  // An exponent of 5 gives 128 KiB. 19 gives 80000000h, the largest power of two in 32 bits, so
  // higher values are held there; 0 would read as no limit.
  return mdts >= 20 ? 0x80000000u : 4096u << mdts;
}

StorageFirmwareInfo FirmwareInfoFrom(std::span<const std::uint8_t, kIdentifySize> identify,
                                     std::span<const std::uint8_t, kFirmwareSlotLogSize> slotLog,
                                     std::uint32_t maxTransfer) {
  StorageFirmwareInfo info;
  info.supportsUpgrade = (LoadLe16(identify, 256) & 0x0004) != 0;
  info.slotCount = static_cast<std::uint8_t>((identify[260] >> 1) & 0x07);
  info.activeSlot = slotLog[0] & 0x07;
  // A first byte of 21h means that slot 1 is active and slot 2 follows at the next reset.
  const std::uint8_t next = (slotLog[0] >> 4) & 0x07;
  info.pendingActivateSlot = next != 0 ? next : kNoPendingSlot;
  info.firmwareShared = true;  // the firmware belongs to the controller
  const std::uint8_t granularity = identify[319];
  info.imagePayloadAlignment = (granularity == 0 || granularity == 0xFF) ? 4u : granularity * 4096u;
  info.imagePayloadMaxSize = maxTransfer;
  // The 3-bit count allows at most 7 slots, so the last read ends at byte 64 of the log. An empty
  // revision is still added, which keeps index i for slot i + 1.
  for (std::size_t slot = 0; slot < info.slotCount; ++slot) {
    const auto raw = slotLog.subspan(8 + slot * 8, 8);
    std::string revision(raw.begin(), raw.end());
    revision.erase(std::find(revision.begin(), revision.end(), '\0'), revision.end());
    info.slotRevisions.push_back(std::move(revision));
  }
  return info;
}

// Writes `out` only after all checks have passed, so a refused block leaves it as it was.
IoStatus ParseMiniportBlock(std::span<const std::uint8_t> block, std::uint32_t inputLength,
                            std::uint32_t outputLength, MiniportCommand& out) {
  // Must come first: the fixed-offset loads below rely on the block holding the full 152-byte
  // header.
  if (block.size() < kMiniportDataOffset || inputLength > block.size() || outputLength > block.size() ||
      inputLength < kMiniportDataOffset)
    return IoStatus::Failure(kErrorInvalidParameter);
  if (std::string_view(reinterpret_cast<const char*>(block.data()) + kMiniportSignatureOffset,
                       kMiniportSignatureSize) != "NvmeMini" ||
      LoadLe32(block, kMiniportControlCodeOffset) != kMiniportNvmeControlCode)
    return IoStatus::Failure(kErrorInvalidFunction);
  if (outputLength < kMiniportCompletionOffset + kCompletionEntrySize) return IoStatus::Failure(kErrorInvalidParameter);

  const std::uint32_t queue = LoadLe32(block, kMiniportQueueIdOffset);
  if (queue > 1) return IoStatus::Failure(kErrorInvalidParameter);
  const std::uint8_t opcode = block[kMiniportCommandOffset];
  const std::uint32_t direction = LoadLe32(block, kMiniportDirectionOffset);
  // Opcode 11h must come with direction 1, 06h with 2 and 10h with 0.
  const std::uint32_t expected = OpcodeWrites(opcode) ? 1 : OpcodeReads(opcode) ? 2 : 0;
  if (direction != expected) return IoStatus::Failure(kErrorInvalidParameter);

  // Without data the length field is not even read, so a leftover value there does not refuse the
  // block.
  const std::uint32_t length = direction == 0 ? 0 : LoadLe32(block, kMiniportDataBufferLenOffset);
  const std::uint32_t room = direction == 1 ? inputLength : outputLength;
  // Summed in 64 bits, so that a length near FFFFFFFFh cannot wrap to a small number and pass.
  // Both limits were checked against the block's size, so the data lies inside it.
  if (std::uint64_t{kMiniportDataOffset} + length > room) return IoStatus::Failure(kErrorInvalidParameter);

  std::copy_n(block.begin() + kMiniportCommandOffset, kSubmissionEntrySize, out.entry.begin());
  out.admin = queue == 0;
  out.dataLength = length;
  // Still in seconds, whereas the command builders take milliseconds.
  out.timeoutSeconds = LoadLe32(block, kMiniportTimeoutOffset);
  return IoStatus::Success();
}

// The block must reach at least byte 132, which a successful ParseMiniportBlock ensures. The
// submission entry and the data area stay untouched.
void WriteMiniportCompletion(std::span<std::uint8_t> block, std::span<const std::uint8_t, kCompletionEntrySize> completion) {
  StoreLe32(block, kMiniportReturnCodeOffset, 0);
  std::copy(completion.begin(), completion.end(), block.begin() + kMiniportCompletionOffset);
}

std::array<std::uint8_t, kNvmeInquirySize> NvmeInquiryData(std::string_view model, std::string_view firmware) {
  std::array<std::uint8_t, kNvmeInquirySize> d{};
  d[0] = 0x00;  // direct-access block device
  d[2] = 0x06;  // SPC-4
  d[3] = 0x02;  // response data format
  // Counts the bytes that follow this one: 56 - 5 = 51.
  d[4] = kNvmeInquirySize - 5;
  StoreText(d, 8, "NVMe", 8, ' ');
  StoreText(d, 16, model, 16, ' ');
  StoreText(d, 32, firmware, 4, ' ');
  return d;
}

std::array<std::uint8_t, 8> ReadCapacity10Data(std::uint64_t blocks, std::uint32_t blockLength) {
  std::array<std::uint8_t, 8> d{};
  // Without the test, an empty namespace would wrap to the highest LBA instead of reporting 0.
  const std::uint64_t last = blocks == 0 ? 0 : blocks - 1;
  StoreBe32(d, 0, static_cast<std::uint32_t>(std::min<std::uint64_t>(last, 0xFFFFFFFF)));
  StoreBe32(d, 4, blockLength);
  return d;
}

std::array<std::uint8_t, kReadCapacity16Size> ReadCapacity16Data(std::uint64_t blocks, std::uint32_t blockLength) {
  std::array<std::uint8_t, kReadCapacity16Size> d{};
  StoreBe(d, 0, blocks == 0 ? 0 : blocks - 1, 8);
  StoreBe32(d, 8, blockLength);
  return d;
}

}  // namespace vorlane::platform::linux_backend
