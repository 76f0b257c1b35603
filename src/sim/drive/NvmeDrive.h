#pragma once

// The firmware of a simulated VX5150QE drive: one object per drive, whatever route
// carries its commands (inbox driver, maker's miniport driver, USB bridge tunnel).
//
// Admin commands answered:
//   02h Get Log Page   01h error information (no entries: zeros), 02h SMART / Health
//                      (512 bytes), 03h firmware slot information (512 bytes), C6h the
//                      vendor log page (1024 bytes, layout below); NUMD and the 64-bit
//                      offset in CDW12/13 are honoured, bytes past the page read as zero;
//                      any other page: SCT 1 / 09h Invalid Log Page
//   06h Identify       CNS 0 namespace (NSID 1 or FFFFFFFFh, else SCT 0 / 0Bh), CNS 1
//                      controller, CNS 2 active namespace list; other CNS: SCT 0 / 02h
//   10h Firmware Commit  CDW10 bits 0-2 slot (0: the slot after the active one), bits
//                      3-5 action: 0 store the downloaded image in the slot, 1 store and
//                      activate at the next power-on, 2 activate the slot's image at the
//                      next power-on, 3 store and activate now (the controller then runs
//                      the production firmware, run mode ISP, whatever it ran before);
//                      slot above 2: SCT 1 / 06h; no usable image: SCT 1 / 07h; action
//                      4-7: SCT 0 / 02h
//   11h Firmware Image Download  NUMD = CDW10 + 1 dwords at dword offset CDW11; offset 0
//                      starts a new image, every other piece must start where the last
//                      one ended (earlier: SCT 1 / 14h Overlapping Range; later: SCT 0 /
//                      02h); images up to 16 MiB; data shorter than NUMD reads as zeros
//   80h Format NVM     LBA format 0 only (else SCT 1 / 0Ah); NSID 1 or FFFFFFFFh; all
//                      sectors read as zero afterwards; takes 50 ms
//   C0h-C2h            the controller's vendor command set and run modes (ROM, MPISP,
//                      ISP): VendorFirmware.h
//   anything else      SCT 0 / 01h
// I/O commands: 00h Flush, 01h Write, 02h Read (SLBA CDW10/11, NLB CDW12 bits 0-15);
// out of range: SCT 0 / 80h; others SCT 0 / 01h. Every run mode serves the standard
// commands and host reads and writes alike.
//
// A download not yet committed lives in controller memory and is lost at power-off; the
// image in the active slot runs until an activation, even when the slot is rewritten.
// A downloaded image's firmware revision and whether it is the reliability-test firmware
// follow the image rules of VendorFirmware.h (FirmwareImageRevision, IsRdtImage).
// Identify Controller and the vendor log page report the revision of the code that runs:
// the ROM code's ("ROM5150A"), the MP firmware's, or the active slot's.
// Identify Controller reports the serial number, model and NVMe vendor ids the drive
// took at its controller's last start (power-on, or a restart by the pretest reset or
// vendor command 01h): the description's until the tool stored an MP information block,
// then the block's (VendorFirmware.h, StoredIdentity), as a finished drive shows the
// identity production gave it. The namespace's EUI-64 stays the factory one.
//
// Run modes, the code the controller runs (VendorFirmware.h has the vendor side):
//   ROM   -> MPISP  the MP firmware download (vendor C1h 88h), ROM code only
//   any   -> ISP    Firmware Commit with action 3 (activate now)
//   any   -> ROM    vendor command C0h 01h with CDW13 bit 0 set
//   power-on        ISP when the active slot holds an image, else ROM (ROM also once
//                   after C0h 01h with CDW13 bit 0 clear); the MP firmware is lost
// The description's RunMode gives the start: ISP (the default) runs the Firmware from
// slot 1; RDT the same, the image being the reliability-test firmware; ROM and MPISP
// stand for a drive before production, whose slots are empty (Firmware unused).
//
// SMART / Health values evolve with the drive's life on the clock in force: power-on
// hours count the time with port power on; the composite temperature is the cool
// temperature plus one degree per minute powered, at most ten; data units and host
// commands count the host reads and writes (SCSI READ/WRITE(10) and NVMe Read/Write);
// percentage used is NAND writes against 3000 full-drive program/erase cycles; power
// cycles count power-ons; unsafe shutdowns count power-offs not announced by a shutdown
// notice (bridge GPIO function 5). Vendor command 0Eh clears these counters but for the
// flash wear.
//
// Vendor log page C6h (1024 bytes, little-endian); the wear and traffic counters stand
// where the station's C6 page reads them, 8 bytes each:
//   0x000 u16  page version (1)       0x002 u16  page length (1024)
//   0x008 u64  reallocated sectors: the blocks that went bad in use (the flash model's
//              program-failing and runtime-bad blocks, PretestFirmware.h), 24576
//              sectors each (768 pages of 16 KiB)
//   0x020 u32  factory bad blocks (12)   0x024 u32  blocks gone bad in use
//   0x028 u32  firmware activations      0x02C u32  formats
//   0x030 char[8] running firmware revision
//   0x038 u32  power cycles              0x03C u32  unsafe shutdowns
//   0x060 u64  host sectors written      0x068 u64  host sectors read
//   0x0F0 u64  TLC sectors written: the NAND writes (host writes x 9/8, rounded down
//              per write, plus one full drive per format), which the erase counts follow
//   0x0F8 u64  SLC sectors written: every host write passes the SLC cache first
//   0x170 u64  average erase count    0x178 u64  maximum    0x180 u64  minimum
//   0x250 u64  write amplification (TLC sectors / host sectors), its whole part
//   0x258 u64  ... its hundredths, rounded down; both 0 before the first host write
//   rest zero
// The erase counts are those of the global erase-count table (VendorFirmware.h): its
// average rounded down, its largest and its smallest entry. The host and NAND counters
// of this page are the controller's lifetime counters: vendor command 0Eh, which clears
// the SMART page, leaves them (the write amplification would lose its meaning).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/drive/SectorStore.h"
#include "sim/station/SimEvent.h"
#include "sim/drive/NvmeStatus.h"
#include "sim/description/StationDescription.h"
#include "sim/drive/PretestFirmware.h"
#include "sim/drive/VendorFirmware.h"

namespace vorlane::sim {

class NvmeDrive {
 public:
  static constexpr std::uint8_t kFirmwareSlots = 2;
  static constexpr std::size_t kMaxImageBytes = 16u << 20;

  // Built powered on (or off when the description says so) at nowMs.
  NvmeDrive(const DeviceDescription& description, std::uint64_t nowMs);

  struct Result {
    NvmeCompletion completion;
    std::vector<std::uint8_t> dataIn;  // what a read command returns, its full length
    std::uint32_t busyMs = 0;          // time the command takes on the clock
  };
  // Runs one submission entry (64 bytes). dataOut holds what the host sent with a write
  // command; a shorter run than the command names reads as zeros. The caller checks
  // that the drive is powered.
  Result Execute(std::span<const std::uint8_t> command, bool admin, std::span<const std::uint8_t> dataOut,
                 std::uint64_t nowMs);

  // Pages as the commands return them.
  std::vector<std::uint8_t> IdentifyController() const;
  std::vector<std::uint8_t> IdentifyNamespace() const;
  std::vector<std::uint8_t> SmartLog(std::uint64_t nowMs) const;
  std::vector<std::uint8_t> FirmwareSlotLog() const;
  std::vector<std::uint8_t> VendorLogC6() const;

  // Host reads and writes of whole sectors (the SCSI translations and NVMe Read/Write);
  // false when the range is off the medium.
  bool HostRead(std::uint64_t lba, std::span<std::uint8_t> out);
  bool HostWrite(std::uint64_t lba, std::span<const std::uint8_t> in);

  // Port power. Power-on applies a firmware activation waiting for a reset and chooses the
  // code the controller runs (VendorFirmware.h).
  bool Powered() const { return powered_; }
  void PowerOn(std::uint64_t nowMs);
  void PowerOff(std::uint64_t nowMs);
  // The shutdown notice before a power-off (bridge GPIO function 5).
  void NoteShutdownNotice() { shutdownNoticed_ = true; }

  // The identity Identify Controller reports now (above).
  const std::string& Serial() const { return identity_.serial; }
  const std::string& Model() const { return identity_.model; }
  // The revision of the code that runs (Identify Controller bytes 64-71, blanks removed at
  // the end).
  std::string FirmwareRevision() const;
  RunMode Mode() const { return vendor_.Mode(); }
  // The production firmware in the active slot is the reliability-test firmware.
  bool RdtFirmware() const { return runningRdt_; }
  // The controller's vendor side: its blocks, geometry and PCI configuration space.
  const VendorFirmware& Vendor() const { return vendor_; }
  // The pretest side of the controller (PretestFirmware.h), for tests and tools.
  PretestFirmware& Pretest() { return pretest_; }
  VendorFirmware::DriveFacts VendorFacts() const;
  // The PCI location of the port the drive sits in (bus << 16 | device << 3 | function),
  // kNoPciLocation when it has none (a tunnel drive).
  std::uint32_t ParentPciLocation() const { return parentPciLocation_; }
  std::string SlotRevision(std::uint8_t slot) const;  // slots 1..kFirmwareSlots, "" empty
  std::uint8_t ActiveSlot() const { return activeSlot_; }
  std::uint8_t PendingSlot() const { return pendingSlot_; }  // 0: none
  std::uint16_t PciVendorId() const { return identity_.vendorId; }
  std::uint64_t CapacitySectors() const { return sectors_.SectorCount(); }
  const std::vector<std::uint8_t>& DownloadedImage() const { return image_; }
  std::uint32_t FormatCount() const { return formats_; }
  std::uint32_t PowerCycles() const { return powerCycles_; }
  std::uint32_t UnsafeShutdowns() const { return unsafeShutdowns_; }
  int TemperatureC(std::uint64_t nowMs) const;
  std::uint64_t PowerOnMs(std::uint64_t nowMs) const;

  SectorStore& Sectors() { return sectors_; }
  const SectorStore& Sectors() const { return sectors_; }

  // The revision a firmware image carries (FirmwareImageRevision); "" for no usable image.
  static std::string ImageRevision(std::span<const std::uint8_t> image) { return FirmwareImageRevision(image); }

 private:
  // What a command handler decides; Execute wraps it into a completion entry.
  struct Outcome {
    Outcome(std::uint16_t s = nvme_status::kSuccess, std::vector<std::uint8_t> data = {}) : status(s), dataIn(std::move(data)) {}
    std::uint16_t status;  // status code type << 8 | status code
    std::vector<std::uint8_t> dataIn;
    std::uint32_t busyMs = 0;
  };
  Outcome Admin(std::span<const std::uint8_t> command, std::span<const std::uint8_t> dataOut, std::uint64_t nowMs);
  Outcome Io(std::span<const std::uint8_t> command, std::span<const std::uint8_t> dataOut);
  Outcome VendorCommand(std::span<const std::uint8_t> command, std::span<const std::uint8_t> dataOut,
                        std::uint64_t nowMs);
  // The pretest command set; defined with the pretest firmware (PretestFirmware.cpp).
  Outcome PretestCommand(std::span<const std::uint8_t> command, std::span<const std::uint8_t> dataOut);
  Outcome Identify(std::span<const std::uint8_t> command);
  Outcome GetLogPage(std::span<const std::uint8_t> command, std::uint64_t nowMs);
  Outcome FirmwareDownload(std::span<const std::uint8_t> command, std::span<const std::uint8_t> dataOut);
  Outcome FirmwareCommit(std::span<const std::uint8_t> command);
  Outcome Format(std::span<const std::uint8_t> command);
  void Activate(std::uint8_t slot);
  void ClearSmartCounters(std::uint64_t nowMs);
  // The controller starts: it takes its identity from a stored MP information block.
  void TakeIdentity();

  std::string serial_, model_;  // the description's, the factory identity
  std::uint16_t pciVendorId_;
  VendorFirmware::Identity identity_;  // what Identify Controller reports
  SectorStore sectors_;
  std::array<std::string, kFirmwareSlots + 1> slots_;  // [0] unused
  std::array<bool, kFirmwareSlots + 1> slotRdt_{};    // the slot holds the RDT firmware
  // The production firmware loaded now; a slot rewritten under it runs on until activated.
  std::string running_;
  bool runningRdt_ = false;
  std::uint8_t activeSlot_ = 1;
  std::uint8_t pendingSlot_ = 0;
  std::vector<std::uint8_t> image_;  // downloaded, not yet committed
  std::uint32_t activations_ = 0;
  std::uint32_t formats_ = 0;

  bool powered_ = true;
  bool shutdownNoticed_ = false;
  std::uint64_t poweredSinceMs_ = 0;
  std::uint64_t poweredOnMsBefore_ = 0;  // powered time before the current power-on
  std::uint32_t powerCycles_ = 0;
  std::uint32_t unsafeShutdowns_ = 0;
  int coolTemperatureC_ = 35;

  std::uint64_t hostSectorsRead_ = 0;
  std::uint64_t hostSectorsWritten_ = 0;
  std::uint64_t lifetimeSectorsRead_ = 0;     // the vendor page's, untouched by 0Eh
  std::uint64_t lifetimeSectorsWritten_ = 0;
  std::uint64_t nandSectorsWritten_ = 0;
  std::uint64_t hostReadCommands_ = 0;
  std::uint64_t hostWriteCommands_ = 0;
  std::uint64_t busyMs_ = 0;
  std::uint32_t parentPciLocation_;
  VendorFirmware vendor_;
  PretestFirmware pretest_;
  std::uint16_t adminHead_ = 0;
  std::uint16_t ioHead_ = 0;
};

}  // namespace vorlane::sim
