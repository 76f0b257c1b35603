/*
 * Lays out and reads the blocks that carry NVMe commands and GPIO requests through the USB bridge;
 * sending them is left to the caller. A request starts as a zeroed block, so bytes not written
 * stay zero. Answers are recognised by a leading tag, and the GPIO value and text readers do not
 * look at it, so IsGpioAnswer has to be asked first.
 */
#include "device/storage/BridgeTunnel.h"

#include <algorithm>

#include "device/storage/ByteOrder.h"
#include "platform/Layout.h"

namespace vorlane::device {
namespace {

// Byte offsets within a block, shared by the builders, the readers and the layout checks below, so
// that a changed offset is checked at compile time.
constexpr std::size_t kCommandAt = 0;
constexpr std::size_t kCommandSize = 64;
constexpr std::size_t kTimeoutAt = 64;
constexpr std::size_t kQueueAt = 68;
constexpr std::size_t kStatusTagAt = 0;
constexpr std::size_t kStatusValidAt = 4;
constexpr std::size_t kStatusCompletionAt = 8;
constexpr std::size_t kCompletionSize = 16;
constexpr std::size_t kGpioTagAt = 0;
constexpr std::size_t kGpioValueAt = 4;
constexpr std::size_t kGpioTextAt = 13;

// The three blocks of the header's tables. The GPIO value is 16 bits in a set and 32 in
// an answer; the wider form is checked.
constexpr platform::Field kCommandBlockFields[] = {{kCommandAt, kCommandSize}, {kTimeoutAt, 4}, {kQueueAt, 1}};
constexpr platform::Field kStatusBlockFields[] = {{kStatusTagAt, 4}, {kStatusValidAt, 1},
                                                  {kStatusCompletionAt, kCompletionSize}};
constexpr platform::Field kGpioBlockFields[] = {{kGpioTagAt, 4}, {kGpioValueAt, 4}, {kGpioTextAt, kBridgeSerialLength}};
static_assert(platform::FieldsFitAndDoNotOverlap(kCommandBlockFields, kTunnelBlockSize));
static_assert(platform::FieldsFitAndDoNotOverlap(kStatusBlockFields, kTunnelBlockSize));
static_assert(platform::FieldsFitAndDoNotOverlap(kGpioBlockFields, kTunnelBlockSize));
// The slot-id answer is shorter than a block but still holds the value.
static_assert(platform::FieldsFitAndDoNotOverlap(std::span(kGpioBlockFields).first(2), kGpioSlotIdAnswerSize));

}  // namespace

TunnelBlock BuildTunnelCommandBlock(std::span<const std::uint8_t> nvmeCommand, std::uint32_t timeoutSeconds,
                                    std::uint8_t queue) {
  TunnelBlock block{};
  // A shorter command leaves zeros behind it and a longer one is cut at 64 bytes, so it never runs
  // into the time-out at offset 64.
  std::copy_n(nvmeCommand.begin(), std::min<std::size_t>(nvmeCommand.size(), kCommandSize), block.begin() + kCommandAt);
  StoreLe32(block, kTimeoutAt, timeoutSeconds);
  block[kQueueAt] = queue;
  return block;
}

TunnelBlock BuildGpioCommandBlock(std::uint32_t timeoutSeconds, std::uint8_t function) {
  // The empty command keeps the first 64 bytes zero, and the function number goes into the byte
  // that otherwise holds the queue.
  return BuildTunnelCommandBlock({}, timeoutSeconds, function);
}

TunnelBlock BuildGpioSetBlock(std::uint16_t value) {
  TunnelBlock block{};
  StoreText(block, kGpioTagAt, "GPIO");
  StoreLe16(block, kGpioValueAt, value);
  return block;
}

std::optional<std::array<std::uint8_t, 16>> ParseTunnelStatus(std::span<const std::uint8_t> statusBlock) {
  // The length test comes first because the later reads rely on it: 8 + 16 means at least 24
  // bytes. Only bit 0 of the valid byte counts, so 0x03 passes and 0x02 does not.
  if (statusBlock.size() < kStatusCompletionAt + kCompletionSize || !HasText(statusBlock, kStatusTagAt, "NVMe") ||
      (statusBlock[kStatusValidAt] & 0x01) == 0)
    return std::nullopt;
  std::array<std::uint8_t, kCompletionSize> completion{};
  std::copy_n(statusBlock.begin() + kStatusCompletionAt, kCompletionSize, completion.begin());
  return completion;
}

bool IsGpioAnswer(std::span<const std::uint8_t> answer) { return HasText(answer, kGpioTagAt, "GPIO"); }

std::uint32_t GpioAnswerValue(std::span<const std::uint8_t> answer) {
  // Needs 8 bytes; a shorter answer gives 0, which a caller cannot tell from a real value of 0.
  return answer.size() >= kGpioValueAt + 4 ? LoadLe32(answer, kGpioValueAt) : 0;
}

// The span's fixed size guarantees that bytes 13 to 42 exist. All 30 are copied as they are, with
// no terminator added, so the result must not be treated as a C string.
std::array<char, kBridgeSerialLength> GpioAnswerText(std::span<const std::uint8_t, kTunnelBlockSize> answer) {
  std::array<char, kBridgeSerialLength> text{};
  std::copy_n(answer.begin() + kGpioTextAt, text.size(), text.begin());
  return text;
}

}  // namespace vorlane::device
