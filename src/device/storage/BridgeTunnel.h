#pragma once

// The tester's USB bridge tunnel: NVMe commands and GPIO functions carried in SCSI WRITE
// BUFFER and READ BUFFER with mode 0xFF. Buffer 0 takes a 1024-byte command block, buffer
// 1 the data (or the GPIO block), buffer 2 answers with the 1024-byte status block. The
// bridge firmware moves data in whole 512-byte units only.
//
// TunnelCommandBlock (1024 bytes, zero but for):
//     0  64  NVMe submission entry (zero for a GPIO request)
//    64   4  time-out in seconds, little-endian
//    68   1  NVMe queue (0 admin, 1 I/O), or the GPIO function number
// TunnelStatusBlock (1024 bytes):
//     0   4  "NVMe"
//     4   1  bit 0: the completion below is valid
//     8  16  NVMe completion entry
// GPIO data block (1024 bytes): "GPIO" at 0; a set carries the 16-bit value at 4; an
// answer carries a 32-bit value at 4 or a 30-byte text at 13.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vorlane::device {

inline constexpr std::uint8_t kTunnelMode = 0xFF;
inline constexpr std::uint8_t kTunnelCommandBuffer = 0;
inline constexpr std::uint8_t kTunnelDataBuffer = 1;
inline constexpr std::uint8_t kTunnelStatusBuffer = 2;
inline constexpr std::uint32_t kTunnelBlockSize = 1024;
inline constexpr std::uint32_t kTunnelBlockUnits = kTunnelBlockSize / 512;
inline constexpr std::uint32_t kGpioSlotIdAnswerSize = 512;
inline constexpr std::size_t kBridgeSerialLength = 30;

// GPIO functions of the bridge.
inline constexpr std::uint8_t kGpioPortPower = 2;     // set: 1 on, 0 off
inline constexpr std::uint8_t kGpioPresence = 4;      // read during the probe
inline constexpr std::uint8_t kGpioPowerOffStep = 5;  // set 0: first step of powering a port off
inline constexpr std::uint8_t kGpioSlotCode = 6;      // read: the slot id, its low byte the slot code
inline constexpr std::uint8_t kGpioBridgeIdentity = 7;  // read: the identity text

using TunnelBlock = std::array<std::uint8_t, kTunnelBlockSize>;

TunnelBlock BuildTunnelCommandBlock(std::span<const std::uint8_t> nvmeCommand, std::uint32_t timeoutSeconds,
                                    std::uint8_t queue);
TunnelBlock BuildGpioCommandBlock(std::uint32_t timeoutSeconds, std::uint8_t function);
TunnelBlock BuildGpioSetBlock(std::uint16_t value);

// The 16 completion bytes of a status block that says "NVMe" and has its valid bit set.
std::optional<std::array<std::uint8_t, 16>> ParseTunnelStatus(std::span<const std::uint8_t> statusBlock);

// A GPIO answer begins with "GPIO" (checked over the bytes given).
bool IsGpioAnswer(std::span<const std::uint8_t> answer);
std::uint32_t GpioAnswerValue(std::span<const std::uint8_t> answer);  // bytes 4-7
std::array<char, kBridgeSerialLength> GpioAnswerText(std::span<const std::uint8_t, kTunnelBlockSize> answer);

// The data phase moves whole 512-byte units: the data length rounded down.
constexpr std::uint32_t TunnelDataUnits(std::uint32_t dataLength) { return dataLength / 512; }

}  // namespace vorlane::device
