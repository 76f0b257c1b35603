#pragma once

// The station's ports: the main device enumerator, the twelve controller objects
// (`SlotControllers`), the device scan that attaches them, and the port map built on it.
// One object for the life of the program; it lives on the window thread, and during a
// run the workers only read the map entries of their own ports.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ports/SlotMap.h"
#include "device/controller/GenericNvmeController.h"
#include "device/controller/NvmeController.h"
#include "device/enumeration/AspiLib.h"

namespace vorlane::app {

// The fixed USB port map: an ini file in the station folder.
inline constexpr const char* kFixedPortMapFileName = "FixUsbPort.set";
std::filesystem::path FixedPortMapPath();
// "PORTINDEX0" to "PORTINDEX11" of [INITIAL]; empty texts for missing keys and a missing file.
std::array<std::string, kSlotCount> ReadFixedPortKeys(const std::filesystem::path& file);

// The duplicate test of one scan: a drive whose bridge product id (USB-bridge mode) or
// location id (otherwise) equals that of a drive kept earlier in the same scan is
// dropped. Only entries filled in this scan count, so an id of 0 is not a duplicate of
// an empty entry. The lists have 24 product rows and 32 location entries; a device past
// them is left out with a debug line.
class DuplicateFilter {
 public:
  static constexpr std::size_t kProductRows = 24;
  static constexpr std::size_t kLocationEntries = 32;
  enum class Verdict { Keep, Duplicate, OutOfRoom };
  // The device at enumeration position d with its ids.
  Verdict Offer(std::uint32_t d, bool usbBridgeMode, const device::ProductId& productId, std::uint32_t locationId);

 private:
  std::vector<device::ProductId> products_;
  std::vector<std::uint32_t> locations_;
};

// What the tester-type label shows.
std::string TesterTypeText(bool switchReady, bool usbBridgeMode, bool oneSlotTesterMode);

class StationPorts {
 public:
  StationPorts();
  StationPorts(const StationPorts&) = delete;
  StationPorts& operator=(const StationPorts&) = delete;

  // `ScanDevices`: detaches the twelve objects, enumerates (request bits 0x200 and 15 s
  // with the inbox driver, else 0x500 and 10 s) and offers the devices in enumeration
  // order to the objects in object order. Returns the number attached (0 to 12); a
  // device found when all twelve objects are taken is left out with a debug line.
  // A device that no object takes is offered to a generic NVMe object (OtherNvmeDrives).
  int ScanDevices(bool useInboxDriver);
  // `ScanAndMapSlots`: clears the map, scans and maps by the tester's switch ports, the
  // USB hub (or the fixed map file), or discovery order; then records the identity of
  // every present port's disk in its entry (production::PortDiskIdentity), right after
  // the scan attached the controllers, so that a format at the end of a run finds the
  // same disk whatever the numbers have become.
  int ScanAndMapSlots(bool useInboxDriver);
  // The fixed-map writer: maps with the automatic hub map, then lists the location of
  // every attached drive in the fixed map file (creating it) unless it is listed already.
  // False when the file cannot be made (nothing is written then).
  bool WriteFixedPortMap(bool useInboxDriver);

  SlotMap& Map() { return map_; }
  const SlotMap& Map() const { return map_; }
  const SlotMapEntry& Entry(int port) const { return map_.entries.at(static_cast<std::size_t>(port)); }
  bool IsPresent(int port) const { return IsSlotPresent(Entry(port)); }
  device::VX5150QE& Controller(int k) { return controllers_.at(static_cast<std::size_t>(k)); }
  device::AspiLib& Enumerator() { return *aspi_; }
  // The NVMe drives of the last scan that none of the twelve objects took (drives of
  // another maker), each once, in enumeration order. They are in no port: production
  // never sees them; the inspection pages read their standard pages. The objects live
  // until the next scan.
  std::vector<device::GenericNvmeController*> OtherNvmeDrives() const;

  // `UsbBridgeMode`: a drive behind a USB bridge was attached; it stays on. The one
  // record of it: the power sequences dispatch on it and the run's workers read it.
  bool UsbBridgeMode() const { return usbBridgeMode_; }
  void ResetUsbBridgeMode() { usbBridgeMode_ = false; }

  // While a run is going the workers use the controller objects; the scan would detach
  // them, so it is refused then. The run control sets this.
  void SetRunGoing(bool going) {
    runGoing_ = going;
    if (runGoingListener_) runGoingListener_(going);
  }
  bool RunGoing() const { return runGoing_; }
  // Told of every SetRunGoing, on the thread that calls it (the window thread): the
  // window disables the controls that must not reach a drive during a run.
  void SetRunGoingListener(std::function<void(bool)> listener) { runGoingListener_ = std::move(listener); }

 private:
  SlotDrives Snapshot();
  void RecordPortDisks();
  void OfferToOtherDrives(device::StorageDevice& device);

  std::unique_ptr<device::AspiLib> aspi_;
  std::array<device::VX5150QE, kSlotCount> controllers_;
  std::vector<std::unique_ptr<device::GenericNvmeController>> otherDrives_;
  std::function<void(bool)> runGoingListener_;
  SlotMap map_;
  std::atomic<bool> usbBridgeMode_{false};
  bool fixPortWriting_ = false;
  bool runGoing_ = false;
};

}  // namespace vorlane::app
