// The USB bridge tunnel route of StorageDevice: NVMe commands and the bridge's GPIO
// functions in WRITE BUFFER / READ BUFFER (the block formats are in BridgeTunnel.h).

#include <algorithm>
#include <vector>

#include "device/storage/StorageDevice.h"

namespace vorlane::device {

bool StorageDevice::TunnelRoute(NvmePassThroughBlock& block, std::uint32_t dataLength, bool admin,
                                bool tolerateLockFailure) {
  // One session spans the command, data and status phases, so the device stays open, and a volume
  // locked, between them. A phase that fails ends the exchange and the later ones are not sent.
  Session session(*this, tolerateLockFailure);
  if (!session) return false;
  const TunnelBlock command = BuildTunnelCommandBlock(block.Command(), timeout_, admin ? 0 : 1);
  if (!WriteBuffer(kTunnelMode, kTunnelCommandBuffer, kTunnelBlockUnits, command)) return false;

  std::vector<std::uint8_t> data(dataLength, 0);
  const std::uint32_t units = TunnelDataUnits(dataLength);
  switch (DirectionOfOpcode(block.Opcode())) {
    case NvmeDataDirection::ToDevice:
      std::ranges::copy(block.Data(dataLength), data.begin());
      if (!WriteBuffer(kTunnelMode, kTunnelDataBuffer, units, data)) return false;
      break;
    case NvmeDataDirection::FromDevice:
      if (!ReadBuffer(kTunnelMode, kTunnelDataBuffer, units, data)) return false;
      std::ranges::copy(data, block.Data(dataLength).begin());
      break;
    case NvmeDataDirection::None: {
      // The bridge expects a data phase for every command.
      TunnelBlock scratch{};
      if (!ReadBuffer(kTunnelMode, kTunnelDataBuffer, kTunnelBlockUnits, scratch)) return false;
      break;
    }
  }

  TunnelBlock status{};
  // Status comes last because it reports on the command after its data phase. Data read from the
  // device is already in the block by now, so a false return from here on does not mean the block
  // is unchanged.
  if (!ReadBuffer(kTunnelMode, kTunnelStatusBuffer, kTunnelBlockUnits, status)) return false;
  const auto completion = ParseTunnelStatus(status);
  if (!completion) return false;
  std::ranges::copy(*completion, block.Completion().begin());
  return true;
}

// Opens no session of its own: the callers hold one across this and the data transfer that
// completes the function.
bool StorageDevice::SendGpioCommandBlock(std::uint8_t function) {
  return WriteBuffer(kTunnelMode, kTunnelCommandBuffer, kTunnelBlockUnits, BuildGpioCommandBlock(timeout_, function));
}

bool StorageDevice::SetGpio(std::uint8_t function, std::uint16_t value) {
  Session session(*this, false);
  if (!session || !SendGpioCommandBlock(function)) return false;
  // No status phase follows as in TunnelRoute, so true says that both writes went through, not
  // that the bridge applied the value.
  return WriteBuffer(kTunnelMode, kTunnelDataBuffer, kTunnelBlockUnits, BuildGpioSetBlock(value));
}

bool StorageDevice::ReadGpio(std::uint8_t function, std::span<std::uint8_t, kTunnelBlockSize> out) {
  Session session(*this, false);
  if (!session || !SendGpioCommandBlock(function)) return false;
  TunnelBlock answer{};
  // The answer is checked in a local block first, so out changes only for a valid GPIO answer.
  // ProbeUsb relies on this failure, through ReadGpioValue, to rule out a bridge.
  if (!ReadBuffer(kTunnelMode, kTunnelDataBuffer, kTunnelBlockUnits, answer) || !IsGpioAnswer(answer)) return false;
  std::ranges::copy(answer, out.begin());
  return true;
}

bool StorageDevice::ReadGpioValue(std::uint8_t function, std::uint32_t& value) {
  TunnelBlock answer{};
  if (!ReadGpio(function, answer)) return false;
  value = GpioAnswerValue(answer);
  return true;
}

bool StorageDevice::ReadGpioSlotId(std::uint8_t function, std::span<std::uint8_t, kGpioSlotIdAnswerSize> buffer) {
  Session session(*this, false);
  if (!session || !SendGpioCommandBlock(function)) return false;
  if (!ReadBuffer(kTunnelMode, kTunnelDataBuffer, kGpioSlotIdAnswerSize / kSectorSize, buffer)) return false;
  // Without the GPIO mark the slot id keeps its earlier value and the call still succeeds.
  if (IsGpioAnswer(buffer)) slotId_ = GpioAnswerValue(buffer);
  return true;
}

bool StorageDevice::ReadBridgeSerial(std::array<char, kBridgeSerialLength>& out) {
  // Cleared first so that each failure below leaves zeros and not the caller's old text.
  out.fill(0);
  if ((flags_ & DeviceFlags::kBridgeTunnel) == 0) return false;
  TunnelBlock answer{};
  if (!ReadGpio(kGpioBridgeIdentity, answer)) return false;
  out = GpioAnswerText(answer);
  return true;
}

}  // namespace vorlane::device
