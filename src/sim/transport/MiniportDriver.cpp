/*
 * Answers driver control blocks in place: request and answer share one buffer, a fixed header of
 * 152 bytes followed by data. Handle checks the lengths, then goes by the signature: "QrvCtrl "
 * blocks go to Control, "NvmeMini" blocks carry an NVMe command that is passed to the caller's run
 * function. The two share stopped_, which Control sets and clears and which blocks the NVMe path
 * while set.
 */
#include "sim/transport/MiniportDriver.h"

#include <algorithm>
#include <vector>

#include "platform/Text.h"
#include "platform/ByteOrder.h"
#include "platform/Layout.h"

namespace vorlane::sim {
namespace {

using platform::HasText;
using platform::LoadLe32;
using platform::StoreLe32;
using platform::IoStatus;

// Byte offsets from the start of the block. kLength ends at 24 + 4 = 28, the value Handle demands
// in HeaderLength. The command ends at 52 + 64 = 116, where the completion begins.
constexpr std::size_t kHeaderLength = 0, kSignature = 4, kTimeout = 12, kControlCode = 16, kReturnCode = 20,
                      kLength = 24, kCommand = 52, kCompletion = 116, kDirection = 132, kQueueId = 136,
                      kDataBufferLen = 140, kMetadataLength = 144, kReturnBufferLen = 148, kData = 152;
constexpr std::size_t kCommandSize = 64, kCompletionSize = 16;

// The header's table, field by field; the data begin where the fixed part ends.
constexpr platform::Field kBlockFields[] = {
    {kHeaderLength, 4}, {kSignature, 8},           {kTimeout, 4},        {kControlCode, 4},   {kReturnCode, 4},
    {kLength, 4},       {kCommand, kCommandSize},  {kCompletion, kCompletionSize},            {kDirection, 4},
    {kQueueId, 4},      {kDataBufferLen, 4},       {kMetadataLength, 4}, {kReturnBufferLen, 4},
};
// The last field ends at 148 + 4 = 152, which must be both kData and the class's kHeaderBytes.
// Changing one without the other stops the build.
static_assert(platform::FieldsFill(kBlockFields, kData) && MiniportDriver::kHeaderBytes == kData);

// The size test comes first, so a true result also means that the fixed header fields can be read.
// NvmeOpcodeOf and ControlCodeOf rely on that.
bool HasSignature(std::span<const std::uint8_t> block, std::string_view signature) {
  return block.size() >= MiniportDriver::kHeaderBytes && HasText(block, kSignature, signature);
}

// Reports 0 bytes written. Refusals come before the first write to the block and before run is
// called, so a refused request leaves the block as it was.
MiniportDriver::Answer Refuse(std::uint32_t error, std::string note) {
  return {IoStatus::Failure(error), 0, std::move(note)};
}

}  // namespace

std::optional<std::uint8_t> MiniportDriver::NvmeOpcodeOf(std::span<const std::uint8_t> block) {
  if (!HasSignature(block, "NvmeMini")) return std::nullopt;
  return block[kCommand];
}

std::optional<std::uint32_t> MiniportDriver::ControlCodeOf(std::span<const std::uint8_t> block) {
  if (!HasSignature(block, "QrvCtrl ")) return std::nullopt;
  return LoadLe32(block, kControlCode);
}

// Expects lengths already checked by Handle. Each case prepares its answer aside, and the block is
// written only once there is known to be room.
MiniportDriver::Answer MiniportDriver::Control(std::span<std::uint8_t> block, std::uint32_t outputLength,
                                               const NvmeDrive& drive) {
  const std::uint32_t code = LoadLe32(block, kControlCode);
  std::vector<std::uint8_t> answer;
  std::string note;
  switch (code) {
    case kStopCode:
    case kResumeCode:
      // Control codes are served while stopped too; otherwise the resume code could not get
      // through.
      stopped_ = code == kStopCode;
      note = platform::Format("control code %08Xh: driver %s", code, stopped_ ? "stopped" : "resumed");
      break;
    case kLocationCode: {
      const std::uint32_t location = drive.ParentPciLocation();
      if (location == kNoPciLocation) return Refuse(platform::kErrorGenFailure, "the drive has no PCI location");
      answer.assign(4, 0);
      StoreLe32(answer, 0, location);
      note = platform::Format("control code %08Xh: location %08Xh", code, location);
      break;
    }
    case kPciIdCode: {
      const std::vector<std::uint8_t> space = drive.Vendor().PciConfigSpace();
      // The answer is 8 bytes: configuration space bytes 0 to 3, then bytes 44 to 47 (2Ch), so the
      // space must hold at least 48 bytes.
      answer.assign(space.begin(), space.begin() + 4);                   // vendor and device id
      answer.insert(answer.end(), space.begin() + 44, space.begin() + 48);  // subsystem ids
      note = platform::Format("control code %08Xh: PCI id %08Xh", code, LoadLe32(answer, 0));
      break;
    }
    case kMaxPayloadCode:
      answer.assign(4, 0);
      StoreLe32(answer, 0, drive.Vendor().MaxPayloadSizeCode());
      note = platform::Format("control code %08Xh: payload size code %u (%u bytes)", code, LoadLe32(answer, 0),
                              drive.Vendor().MaxPayloadBytes());
      break;
    default:
      return Refuse(platform::kErrorNotSupported, platform::Format("control code %08Xh is not served", code));
  }
  // Both the data length stated in the block and the output length must have room: a 4-byte answer
  // needs 4 and 156. Stop and resume have no answer, so they skip this.
  if (!answer.empty() && (LoadLe32(block, kDataBufferLen) < answer.size() || outputLength < kData + answer.size()))
    return Refuse(platform::kErrorInvalidParameter, platform::Format("no room for the answer to %08Xh", code));
  std::size_t written = 0;
  // An output too short for the return code is no error; nothing is written then. Otherwise the
  // count is 20 + 4 = 24.
  if (outputLength >= kReturnCode + 4) {
    StoreLe32(block, kReturnCode, 0);
    written = kReturnCode + 4;
  }
  if (!answer.empty()) {
    std::copy(answer.begin(), answer.end(), block.begin() + kData);
    written = kData + answer.size();
  }
  return {IoStatus::Success(), written, std::move(note)};
}

MiniportDriver::Answer MiniportDriver::Handle(std::span<std::uint8_t> block, std::uint32_t inputLength,
                                              std::uint32_t outputLength, const NvmeDrive& drive, const RunNvme& run) {
  using platform::kErrorInvalidParameter;
  // Later steps rest on this: inputLength - kData cannot wrap, and whatever fits outputLength also
  // fits the block.
  if (block.size() < kHeaderBytes || inputLength < kHeaderBytes || inputLength > block.size() ||
      outputLength > block.size())
    return Refuse(kErrorInvalidParameter, "block or lengths do not hold the header");
  if (LoadLe32(block, kHeaderLength) != 28) return Refuse(kErrorInvalidParameter, "HeaderLength is not 28");
  const std::uint32_t code = LoadLe32(block, kControlCode);

  if (HasSignature(block, "QrvCtrl ")) return Control(block, outputLength, drive);
  if (!HasSignature(block, "NvmeMini")) return Refuse(platform::kErrorInvalidFunction, "unknown signature");
  if (code != kNvmePassThrough) return Refuse(kErrorInvalidParameter, platform::Format("NvmeMini with code %08Xh", code));
  if (stopped_) return Refuse(platform::kErrorNotReady, "the driver is stopped");

  const std::uint8_t opcode = block[kCommand];
  const std::uint32_t direction = LoadLe32(block, kDirection);
  // The low two opcode bits give the data direction: 11h ends in 01 and sends data (1), 06h ends
  // in 10 and receives (2). An opcode ending in 11 counts as sending.
  const std::uint32_t expected = (opcode & 1) ? 1 : (opcode & 2) ? 2 : 0;
  const std::uint32_t queue = LoadLe32(block, kQueueId);
  const std::uint32_t dataLength = LoadLe32(block, kDataBufferLen);
  if (direction != expected) return Refuse(kErrorInvalidParameter, platform::Format("direction %u for opcode %02Xh", direction, opcode));
  if (queue > 1) return Refuse(kErrorInvalidParameter, platform::Format("queue %u", queue));
  // A 4096-byte read needs 152 + 4096 = 4248 bytes of output. This also keeps the data area below
  // inside the block.
  if (expected == 2 && outputLength < kData + dataLength)
    return Refuse(kErrorInvalidParameter, "output too short for the data");

  std::span<const std::uint8_t> dataOut;
  // Sends no more than actually came in: with inputLength 252 and a stated length of 512, the
  // drive gets 100 bytes.
  if (expected == 1) dataOut = std::span<const std::uint8_t>(block).subspan(kData, std::min<std::size_t>(dataLength, inputLength - kData));
  // Queue 0 is the admin queue, 1 stands for I/O.
  const NvmeDrive::Result r = run(block.subspan(kCommand, kCommandSize), queue == 0, dataOut);

  std::size_t written = 0;
  if (outputLength >= kReturnCode + 4) {
    StoreLe32(block, kReturnCode, 0);
    written = kReturnCode + 4;
  }
  // The completion needs 116 + 16 = 132 bytes of output; a shorter one gets the return code at
  // most.
  if (outputLength >= kCompletion + kCompletionSize) {
    const auto completion = r.completion.Bytes();
    std::copy(completion.begin(), completion.end(), block.begin() + kCompletion);
    written = kCompletion + kCompletionSize;
  }
  if (expected == 2) {
    auto area = block.subspan(kData, dataLength);
    // Cleared first, so that when the drive returns less than was asked for, the rest reads as
    // zeros and not as the caller's old bytes.
    std::fill(area.begin(), area.end(), std::uint8_t{0});
    std::copy_n(r.dataIn.begin(), std::min<std::size_t>(r.dataIn.size(), area.size()), area.begin());
    written = kData + dataLength;
  }
  // The request succeeds even when the drive reports an error; that shows in the completion entry
  // and the note.
  return {IoStatus::Success(), written,
          platform::Format("NvmeMini opcode %02Xh, NVMe status %03Xh", opcode, r.completion.StatusField())};
}

}  // namespace vorlane::sim
