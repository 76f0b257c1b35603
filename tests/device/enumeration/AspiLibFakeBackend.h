#pragma once

// A small station for the enumerator's tests: disks of a few kinds, volumes on them, bare
// Scsi ports of the NVMe miniport driver, and the enumeration data (disk interfaces, USB
// tree, PCI devices) given as tables. It answers the probes of StorageDevice just well
// enough to accept or refuse each device the way a real one would:
//   InboxNvme     bus 17; Identify through the inbox driver's property query
//   MiniportNvme  bus 17; Identify as "NvmeMini" on its Scsi port
//   Tunnel        bus 7; INQUIRY of a bridge, the tunnel's GPIO (presence, identity text)
//                 and Identify through WRITE/READ BUFFER
//   TesterBoard   bus 7; INQUIRY "QRVPCIE " "TESTER"
//   Sata          bus 11; answers nothing the probes accept
// Every open is recorded, so tests can tell which candidates were probed.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/device/DeviceBackend.h"

namespace vorlane::device::test {

enum class FakeDiskKind { InboxNvme, MiniportNvme, Tunnel, TesterBoard, Sata };

struct FakeDisk {
  std::uint32_t number = 0;  // physical drive number
  FakeDiskKind kind = FakeDiskKind::InboxNvme;
  std::uint8_t scsiPort = 0;  // its SCSI address (not on USB); a miniport drive answers on that Scsi port
  std::uint8_t target = 0;
  std::string serial = "FAKE-SERIAL";
  std::string bridgeIdentity;  // a tunnel's GPIO 7 text, up to 30 bytes
};

class AspiLibFakeBackend final : public platform::DeviceBackend {
 public:
  // ---- the station
  std::vector<FakeDisk> disks;
  std::map<char, std::uint32_t> volumes;  // letter -> disk number
  std::vector<std::uint32_t> barePorts;   // Scsi ports answering "NvmeMini" with no disk behind
  std::optional<std::vector<platform::DiskInterfaceInfo>> interfaces = std::vector<platform::DiskInterfaceInfo>{};
  std::vector<platform::UsbHostControllerInfo> usbControllers;
  // One answer per PciDevices() call; the last one repeats.
  std::vector<std::vector<platform::PciDeviceInfo>> pciAnswers;
  bool rescanAccepted = false;

  // ---- what was asked
  std::vector<std::string> opened;       // every open asked for, as "\\.\E:"
  std::set<std::uint32_t> scsiTimeouts;  // the time-outs SCSI requests carried
  int pciCalls = 0;
  int rescanCalls = 0;

  std::string Name() const override { return "aspilib-fake"; }
  platform::DeviceHandle Open(const platform::DevicePath& path, std::uint32_t* error) override;
  void Close(platform::DeviceHandle handle) override;
  std::vector<std::uint32_t> PhysicalDriveNumbers() override;
  std::vector<char> VolumeLetters() override;
  std::vector<std::uint32_t> ScsiPortNumbers() override;
  platform::IoStatus QueryDeviceDescriptor(platform::DeviceHandle h, platform::StorageDeviceDescriptor& out) override;
  platform::IoStatus GetScsiAddress(platform::DeviceHandle h, platform::ScsiAddress& out) override;
  platform::IoStatus GetVolumeDiskNumber(platform::DeviceHandle h, std::uint32_t& diskNumber) override;
  platform::IoStatus VolumeControl(platform::DeviceHandle h, platform::VolumeOperation op) override;
  platform::IoStatus ScsiPassThrough(platform::DeviceHandle h, platform::ScsiPassThroughRequest& request,
                                     std::span<std::uint8_t> data) override;
  platform::IoStatus AtaPassThrough(platform::DeviceHandle, platform::AtaPassThroughRequest&,
                                    std::span<std::uint8_t>) override {
    return Unsupported();
  }
  platform::IoStatus ProtocolCommand(platform::DeviceHandle, platform::StorageProtocolCommand&,
                                     std::span<std::uint8_t>) override {
    return Unsupported();
  }
  platform::IoStatus ProtocolQuery(platform::DeviceHandle h, const platform::StorageProtocolQuery& query,
                                   std::span<std::uint8_t> data) override;
  platform::IoStatus FirmwareGetInfo(platform::DeviceHandle, platform::StorageFirmwareInfo&) override {
    return Unsupported();
  }
  platform::IoStatus FirmwareDownload(platform::DeviceHandle, const platform::StorageFirmwareDownload&,
                                      std::span<const std::uint8_t>) override {
    return Unsupported();
  }
  platform::IoStatus FirmwareActivate(platform::DeviceHandle, const platform::StorageFirmwareActivate&) override {
    return Unsupported();
  }
  platform::IoStatus ScsiMiniport(platform::DeviceHandle h, std::span<std::uint8_t> block, std::uint32_t inputLength,
                                  std::uint32_t outputLength) override;

  std::optional<std::vector<platform::DiskInterfaceInfo>> DiskInterfaces() override { return interfaces; }
  std::vector<platform::PciDeviceInfo> PciDevices() override;
  std::vector<platform::UsbHostControllerInfo> UsbHostControllers() override { return usbControllers; }
  bool RescanDeviceTree() override {
    ++rescanCalls;
    return rescanAccepted;
  }

 private:
  struct OpenHandle {
    platform::DevicePath path;
    std::vector<std::uint8_t> tunnelCommand;  // the last command block written to the bridge
  };
  static platform::IoStatus Unsupported() { return platform::IoStatus::Failure(platform::kErrorInvalidFunction); }
  OpenHandle* Find(platform::DeviceHandle h);
  // The disk a handle reaches (a volume reaches its disk); nullptr for a Scsi port.
  const FakeDisk* DiskOf(const OpenHandle& handle) const;
  const FakeDisk* DiskNumbered(std::uint32_t number) const;
  bool MiniportAnswersOn(std::uint32_t port) const;
  platform::IoStatus Tunnel(OpenHandle& handle, const FakeDisk& disk, platform::ScsiPassThroughRequest& request,
                            std::span<std::uint8_t> data);

  std::map<platform::DeviceHandle, OpenHandle> handles_;
  platform::DeviceHandle nextHandle_ = 1;
};

}  // namespace vorlane::device::test
