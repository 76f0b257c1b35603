#pragma once

// Inside the simulated station: the model behind a description section, open handles,
// and a request on its way through the station. Only SimStation's own files include it.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/transport/MiniportDriver.h"
#include "sim/drive/NvmeDrive.h"
#include "sim/drive/PlainDisk.h"
#include "sim/station/SimStation.h"
#include "sim/transport/TunnelBridge.h"

namespace vorlane::sim {

using platform::DeviceHandle;
using platform::DevicePath;
using platform::IoStatus;
using platform::kInvalidDeviceHandle;

inline std::uint64_t NowMs() { return platform::CurrentClock().NowMs(); }

// ---------------------------------------------------------------------------------------
// The model behind one description section.

struct SimStation::Device {
  explicit Device(DeviceDescription d) : desc(std::move(d)) {}

  bool IsVolume() const { return desc.type == DeviceType::Volume; }
  bool IsNvme(NvmeRoute route) const { return desc.type == DeviceType::Nvme && desc.route == route; }

  DeviceDescription desc;
  std::mutex mutex;  // the model's lock: held while it works on a request
  std::unique_ptr<NvmeDrive> nvme;
  std::unique_ptr<TunnelBridge> bridge;
  std::unique_ptr<MiniportDriver> miniport;
  std::unique_ptr<PlainDisk> disk;
  Device* volumeDisk = nullptr;

  // Under the station's stateMutex_.
  bool dropped = false;
  bool unpowered = false;  // a PCIe drive without port power
  std::uint64_t presentFromMs = 0;  // a PCIe drive whose power returned: seen again from then on
  bool mounted = true;     // volumes
  DeviceHandle lockHolder = kInvalidDeviceHandle;
  std::size_t openHandles = 0;
};

// The serial the system reads of the device's disk: the bridge's behind a USB bridge, an
// NVMe drive's as it answers now (its identity follows its information block), else the
// description's. Takes the model's lock: not under it, nor under stateMutex_.
inline std::string DiskSerial(SimStation::Device& d) {
  if (d.bridge) return d.desc.bridgeSerial;
  if (!d.nvme) return d.desc.serial;
  std::lock_guard lock(d.mutex);
  return d.nvme->Serial();
}

// Under the station's stateMutex_: the device can be reached (a volume needs its disk).
inline bool PresentLocked(const SimStation::Device* d) {
  if (d->dropped || d->unpowered || NowMs() < d->presentFromMs) return false;
  return d->volumeDisk == nullptr || PresentLocked(d->volumeDisk);
}

struct SimStation::Handle {
  DevicePath path;
  Device* device = nullptr;  // what the path opened: a drive, a volume, or the device on a Scsi port
};

// What a fault rule looks at, and the event under construction.
struct SimStation::Request {
  explicit Request(SimRequest kind) {
    event.request = kind;
    event.startMs = NowMs();
  }
  SimEvent event;
  std::vector<std::string> names;  // of the devices involved
  std::optional<std::uint8_t> opcode, nvmeOpcode, gpioFunction;
  std::optional<std::uint32_t> controlCode;
  std::optional<std::string> entry;  // the pretest-library entry the drive is told begins
  bool movesData = false;
  std::optional<FaultAction> fault;

  void Involve(const Device* d) {
    if (d == nullptr) return;
    names.push_back(d->desc.name);
    if (!d->desc.serial.empty()) names.push_back(d->desc.serial);
  }
  bool Garbage() const { return fault && fault->kind == FaultAction::Kind::Garbage; }
};

// The start of every request on a handle: the handle's path, the device it reaches (a
// volume reaches its disk) and that device's lock; no device, and why, when the request
// ends here.
struct SimStation::Begun {
  Handle handle;
  Device* target = nullptr;
  std::unique_lock<std::mutex> lock;
  IoStatus failure;

  explicit operator bool() const { return target != nullptr; }
};

// A wrong answer that still looks like an answer: every byte changes, the same way each
// time, so a test can tell what was scrambled.
void Scramble(std::span<std::uint8_t> bytes);
// Keeps a data run in an event: its first SimEvent::kLoggedDataLimit bytes, length, digest.
void Capture(std::span<const std::uint8_t> src, std::vector<std::uint8_t>& dst, std::uint64_t& length,
             std::uint32_t& digest);

}  // namespace vorlane::sim
