/*
 * Builds the controller's admin commands as plain values, without touching a device. Each builder
 * starts from a zeroed template and fills in only the dwords its command needs; ApplyTo then
 * copies the template into a pass-through block for sending. PlanDataWrite splits an image into
 * the pieces of a vendor data write. The builders do not check lengths, so callers must pass
 * usable ones.
 */
#include "device/controller/VendorCommandSet.h"

namespace vorlane::device {

void NvmeCommandTemplate::ApplyTo(NvmePassThroughBlock& block) const {
  block.SetOpcode(opcode);
  block.SetNsid(nsid);
  // All six dwords are written, zeros included, so a block used before keeps none of its old
  // values there.
  for (int index = 10; index <= 15; ++index) block.SetCdw(index, Cdw(index));
}

NvmeCommandTemplate VendorNonDataCommand(std::uint8_t opcode, std::uint32_t subCode, std::uint32_t cdw13) {
  NvmeCommandTemplate command;
  command.opcode = opcode;
  command.Cdw(12) = subCode;
  command.Cdw(13) = cdw13;
  return command;
}

NvmeCommandTemplate VendorDataCommand(std::uint8_t opcode, std::uint32_t subCode, std::uint32_t length,
                                      std::uint32_t cdw13, std::uint32_t cdw14) {
  NvmeCommandTemplate command = VendorNonDataCommand(opcode, subCode, cdw13);
  // The plain dword count, 2048 bytes giving 512, unlike the count less one of Get Log Page.
  command.Cdw(10) = length / 4;
  command.Cdw(14) = cdw14;
  return command;
}

NvmeCommandTemplate GetLogPageCommand(std::uint8_t logId, std::uint32_t length, std::uint32_t nsid) {
  // A length below 4 would wrap to FFFFFFFFh. 4096 bytes give 3FFh, all in CDW10; 262148 bytes
  // give 10000h, which puts 0 in CDW10's upper half and 1 in CDW11.
  const std::uint32_t dwordsLessOne = length / 4 - 1;
  NvmeCommandTemplate command;
  command.opcode = kOpcodeGetLogPage;
  command.nsid = nsid;
  command.Cdw(10) = logId | (dwordsLessOne & 0xFFFF) << 16;
  command.Cdw(11) = dwordsLessOne >> 16;
  return command;
}

NvmeCommandTemplate IdentifyCommand(std::uint32_t nsid, bool controller) {
  NvmeCommandTemplate command;
  command.opcode = kOpcodeIdentify;
  command.nsid = controller ? 0 : nsid;
  command.Cdw(10) = controller ? 1 : 0;
  return command;
}

NvmeCommandTemplate FirmwareImageDownloadCommand(std::uint32_t length, std::uint32_t offset) {
  NvmeCommandTemplate command;
  command.opcode = kOpcodeFirmwareImageDownload;
  command.Cdw(10) = length / 4 - 1;
  command.Cdw(11) = offset / 4;
  return command;
}

NvmeCommandTemplate FirmwareCommitCommand(std::uint32_t commitAction, std::uint32_t slot) {
  NvmeCommandTemplate command;
  command.opcode = kOpcodeFirmwareCommit;
  // Slot 2 with action 3 gives 1Ah; the masks keep either value out of the other's bits.
  command.Cdw(10) = (slot & 7) | (commitAction & 7) << 3;
  return command;
}

NvmeCommandTemplate FormatNvmCommand(std::uint32_t nsid) {
  NvmeCommandTemplate command;
  command.opcode = kOpcodeFormatNvm;
  // CDW10 stays 0, which selects LBA format 0 without a secure erase.
  command.nsid = nsid;
  return command;
}

std::vector<DataWriteChunk> PlanDataWrite(std::uint32_t length, std::uint32_t sectorsPerChunk,
                                          std::uint32_t startSector, bool flagLastChunk) {
  std::vector<DataWriteChunk> plan;
  // In 32 bits, 8388608 sectors would wrap to a chunk size of 0.
  const std::uint64_t chunkSize = std::uint64_t{sectorsPerChunk} * 512;
  if (length == 0 || chunkSize == 0) return plan;
  if (chunkSize > length) {
    plan.push_back({.imageOffset = 0, .imageBytes = length, .commandLength = length, .cdw12 = kSubCodeWriteData,
                    .cdw13 = startSector, .cdw14 = 0});
    return plan;
  }
  const auto chunk = static_cast<std::uint32_t>(chunkSize);  // not above the length here
  std::uint32_t offset = 0;
  std::uint32_t sectorOffset = 0;
  for (;;) {
    const std::uint32_t remaining = length - offset;
    DataWriteChunk piece{.imageOffset = offset, .cdw12 = kChunkBit | kSubCodeWriteData,
                         .cdw13 = startSector + sectorOffset};
    // With >=, an exact multiple ends in a full marked chunk, not an empty one. For 1300 bytes, 2
    // sectors per chunk and start sector 100, the first piece carries 1024 bytes at sector 100;
    // the last carries 276, padded to 512, with CDW13 80000066h.
    if (chunk >= remaining) {
      piece.imageBytes = remaining;
      piece.commandLength = static_cast<std::uint32_t>((std::uint64_t{remaining} + 511) / 512 * 512);
      piece.cdw13 |= kChunkBit;
      piece.cdw14 = flagLastChunk ? 1 : 0;
      plan.push_back(piece);
      return plan;
    }
    piece.imageBytes = chunk;
    piece.commandLength = chunk;
    plan.push_back(piece);
    offset += chunk;
    sectorOffset += sectorsPerChunk;
  }
}

}  // namespace vorlane::device
