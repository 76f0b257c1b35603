#pragma once

// A controller object for an NVMe drive of any maker: the drives the device scan finds
// that no VX5150QE object takes (another maker's drive, or one whose controller
// information does not carry the family signature). The production run never uses these
// objects; they serve the inspection pages' standard NVMe reads (Identify, Get Log Page).
//
// The attach sends only Identify Controller: a drive is taken when it has an NVMe
// transport and answers it. The vendor commands of the VX5140 base exist on the object,
// but a caller must not send them to a drive of another maker: its vendor opcodes may
// mean anything, an erase or a write among them.

#include <array>
#include <span>

#include "device/controller/NvmeController.h"

namespace vorlane::device {

class GenericNvmeController : public VX5140 {
 public:
  GenericNvmeController() = default;

  // True when the device has an NVMe transport and its Identify Controller succeeded;
  // keeps the drive's identity and display name. Not attached leaves no device.
  bool Attach(StorageDevice& device) override;
  void Detach();

  // Copy at most 20, 8 and 40 bytes of Identify Controller (fewer when the buffer is
  // shorter); not terminated.
  void GetSerialNumber(std::span<char> buffer) const;
  void GetFirmwareVersion(std::span<char> buffer) const;
  void GetModelName(std::span<char> buffer) const;
  // The drive's identity (serial number and model) equals the other's: the same drive
  // reached along a second path.
  bool SameDriveAs(const GenericNvmeController& other) const;

 private:
  std::array<char, 20> serialNumber_{};
  std::array<char, 8> firmwareRevision_{};
  std::array<char, 40> modelNumber_{};
};

}  // namespace vorlane::device
