#pragma once

// The transport flag word of a StorageDevice: what a probe found the device to be and by
// which route its NVMe commands go. 0 means not probed.

#include <cstdint>

namespace vorlane::device {

struct DeviceFlags {
  static constexpr std::uint32_t kPhysicalDrive = 0x00000001;  // ProbePhysicalDrive
  static constexpr std::uint32_t kVolume = 0x00000002;         // Open locks it, Close unlocks it
  static constexpr std::uint32_t kInquiryAnswered = 0x00000004;
  static constexpr std::uint32_t kScsiPort = 0x00000008;       // a bare Scsi port, no disk object
  static constexpr std::uint32_t kBridgeTunnel = 0x00000010;   // NVMe and GPIO in WRITE/READ BUFFER
  static constexpr std::uint32_t kTesterBoard = 0x02000000;    // the maker's tester board on USB
  static constexpr std::uint32_t kVolumeLocked = 0x04000000;   // held exactly while a volume is open
  static constexpr std::uint32_t kInboxNvme = 0x20000000;      // the system's own NVMe driver
  static constexpr std::uint32_t kNvmeMiniport = 0x40000000;   // "NvmeMini" on the Scsi port

  // What the probes may ask for.
  static constexpr std::uint32_t kProbeMiniport = 0x0100;
  static constexpr std::uint32_t kProbeInbox = 0x0200;
  static constexpr std::uint32_t kProbeTunnel = 0x0400;
  static constexpr std::uint32_t kProbeTesterBoard = 0x2000;
};

}  // namespace vorlane::device
