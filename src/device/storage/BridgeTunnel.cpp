#include "device/storage/BridgeTunnel.h"

#include <algorithm>

#include "device/storage/ByteOrder.h"

namespace vorlane::device {
namespace {

constexpr std::size_t kTimeoutAt = 64;
constexpr std::size_t kQueueAt = 68;
constexpr std::size_t kStatusValidAt = 4;
constexpr std::size_t kStatusCompletionAt = 8;
constexpr std::size_t kGpioValueAt = 4;
constexpr std::size_t kGpioTextAt = 13;

}  // namespace

TunnelBlock BuildTunnelCommandBlock(std::span<const std::uint8_t> nvmeCommand, std::uint32_t timeoutSeconds,
                                    std::uint8_t queue) {
  TunnelBlock block{};
  std::copy_n(nvmeCommand.begin(), std::min<std::size_t>(nvmeCommand.size(), 64), block.begin());
  StoreLe32(block, kTimeoutAt, timeoutSeconds);
  block[kQueueAt] = queue;
  return block;
}

TunnelBlock BuildGpioCommandBlock(std::uint32_t timeoutSeconds, std::uint8_t function) {
  return BuildTunnelCommandBlock({}, timeoutSeconds, function);
}

TunnelBlock BuildGpioSetBlock(std::uint16_t value) {
  TunnelBlock block{};
  StoreText(block, 0, "GPIO");
  StoreLe16(block, kGpioValueAt, value);
  return block;
}

std::optional<std::array<std::uint8_t, 16>> ParseTunnelStatus(std::span<const std::uint8_t> statusBlock) {
  if (statusBlock.size() < kStatusCompletionAt + 16 || !HasText(statusBlock, 0, "NVMe") ||
      (statusBlock[kStatusValidAt] & 0x01) == 0)
    return std::nullopt;
  std::array<std::uint8_t, 16> completion{};
  std::copy_n(statusBlock.begin() + kStatusCompletionAt, 16, completion.begin());
  return completion;
}

bool IsGpioAnswer(std::span<const std::uint8_t> answer) { return HasText(answer, 0, "GPIO"); }

std::uint32_t GpioAnswerValue(std::span<const std::uint8_t> answer) {
  return answer.size() >= kGpioValueAt + 4 ? LoadLe32(answer, kGpioValueAt) : 0;
}

std::array<char, kBridgeSerialLength> GpioAnswerText(std::span<const std::uint8_t, kTunnelBlockSize> answer) {
  std::array<char, kBridgeSerialLength> text{};
  std::copy_n(answer.begin() + kGpioTextAt, text.size(), text.begin());
  return text;
}

}  // namespace vorlane::device
