/*
 * Turns log records into one-line trace text, converts NVMe completion entries to and from their
 * 16 wire bytes, and computes the 32-bit FNV-1a digest. SimEvent::ToString draws on the request
 * names and on the status field that a completion keeps in the upper bits of DW3. Nothing here
 * keeps state between calls, so the functions can be used in any order.
 */
#include "sim/station/SimEvent.h"

#include "platform/Text.h"

namespace vorlane::sim {

// The switch has no default label, so a compiler can warn when a new enumerator lacks its name; a
// value outside the enumeration ends at "?".
const char* SimRequestName(SimRequest request) {
  switch (request) {
    case SimRequest::Open: return "Open";
    case SimRequest::Close: return "Close";
    case SimRequest::DeviceDescriptor: return "DeviceDescriptor";
    case SimRequest::ScsiAddress: return "ScsiAddress";
    case SimRequest::VolumeDiskNumber: return "VolumeDiskNumber";
    case SimRequest::VolumeControl: return "VolumeControl";
    case SimRequest::ScsiPassThrough: return "ScsiPassThrough";
    case SimRequest::AtaPassThrough: return "AtaPassThrough";
    case SimRequest::ProtocolCommand: return "ProtocolCommand";
    case SimRequest::ProtocolQuery: return "ProtocolQuery";
    case SimRequest::FirmwareGetInfo: return "FirmwareGetInfo";
    case SimRequest::FirmwareDownload: return "FirmwareDownload";
    case SimRequest::FirmwareActivate: return "FirmwareActivate";
    case SimRequest::Miniport: return "Miniport";
    case SimRequest::DiskInterfaces: return "DiskInterfaces";
    case SimRequest::PciDevices: return "PciDevices";
    case SimRequest::UsbHostControllers: return "UsbHostControllers";
    case SimRequest::RescanDeviceTree: return "RescanDeviceTree";
    case SimRequest::DriverService: return "DriverService";
    case SimRequest::ProgramRun: return "ProgramRun";
    case SimRequest::DiskFormat: return "DiskFormat";
    case SimRequest::SwitchOpen: return "SwitchOpen";
    case SimRequest::SwitchClose: return "SwitchClose";
    case SimRequest::SwitchControl: return "SwitchControl";
    case SimRequest::SwitchStatus: return "SwitchStatus";
  }
  return "?";
}

NvmeCompletion NvmeCompletion::WithStatus(std::uint8_t statusCodeType, std::uint8_t statusCode, std::uint32_t dw0) {
  NvmeCompletion c;
  c.dw[0] = dw0;
  // The mask keeps the type to its three bits, so a larger value cannot spill into the status bits
  // above it. Type 7 with code C0h gives 7C0h.
  const std::uint32_t field = static_cast<std::uint32_t>(statusCodeType & 0x7) << 8 | statusCode;
  // For 7C0h, DW3 becomes 0F810000h, and StatusField() shifts the phase bit out again to return
  // 7C0h.
  c.dw[3] = field << 17 | 0x10000;  // phase tag of the first pass through the queue
  return c;
}

// Shifting, not copying memory, puts the low byte of each dword first whatever the host's byte
// order.
std::array<std::uint8_t, 16> NvmeCompletion::Bytes() const {
  std::array<std::uint8_t, 16> out{};
  for (std::size_t d = 0; d < 4; ++d)
    for (std::size_t i = 0; i < 4; ++i) out[d * 4 + i] = static_cast<std::uint8_t>(dw[d] >> (8 * i));
  return out;
}

// The caller must supply 16 readable bytes, as no length is passed. The cast to 32 unsigned bits
// comes before the shift, so a top byte of 80h or more stays clear of the sign bit of int.
NvmeCompletion NvmeCompletion::FromBytes(const std::uint8_t* bytes16) {
  NvmeCompletion c;
  for (std::size_t d = 0; d < 4; ++d)
    for (std::size_t i = 0; i < 4; ++i) c.dw[d] |= static_cast<std::uint32_t>(bytes16[d * 4 + i]) << (8 * i);
  return c;
}

// The product wraps modulo 2^32, which the algorithm relies on. A length of 0 returns the starting
// value and never reads the pointer.
std::uint32_t Fnv1a(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < length; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return h;
}

std::string SimEvent::ToString() const {
  std::string s = platform::Format("#%llu %llu ms %s %s", static_cast<unsigned long long>(sequence),
                                   static_cast<unsigned long long>(startMs), SimRequestName(request), path.c_str());
  if (!note.empty()) s += " " + note;
  if (completion) s += platform::Format(" [NVMe status %03Xh]", completion->StatusField());
  // The SCSI status is shown only when the request itself went through.
  if (request == SimRequest::ScsiPassThrough && status.ok) {
    s += platform::Format(" [SCSI status %02Xh", scsiStatus);
    // Bytes 12 and 13 hold the additional sense code and its qualifier, hence at least 14 bytes;
    // the key is the low half of byte 2.
    if (sense.size() >= 14) s += platform::Format(" sense %X/%02X/%02X", sense[2] & 0x0F, sense[12], sense[13]);
    s += "]";
  }
  s += status.ok ? " -> ok" : platform::Format(" -> error %u", status.error);
  if (endMs != startMs) s += platform::Format(" (%llu ms)", static_cast<unsigned long long>(endMs - startMs));
  if (!fault.empty()) s += " {fault: " + fault + "}";
  return s;
}

}  // namespace vorlane::sim
