#pragma once

// The vendor side of a simulated VX5150QE controller: which code it runs, the vendor admin
// command set, and the blocks those commands answer. NvmeDrive owns one per drive and
// hands it every vendor opcode, whatever the route; it runs under the drive's lock.
//
// Run modes (ControllerInfoBlock byte 4):
//   0 ROM    the controller's ROM code; the only code that takes the MP firmware download
//   1 MPISP  the mass-production firmware, downloaded into controller memory
//   2 ISP    the production firmware of the active slot; it is the reliability-test (RDT)
//            firmware when its image carries the tag "QRVRDTFW"
//
//           MP download, last piece             Firmware Commit, action 3
//     ROM ------------------------------> MPISP ---------------------------> ISP
//      ^                                                                      |
//      +------------ vendor command 01h with CDW13 bit 0 set (any mode) ------+
//   - Firmware Commit with action 3 (activate now) runs the production firmware from any
//     mode; actions 0-2 store or choose an image for the next power-on and leave the mode.
//   - Power-off loses the MP firmware and an unfinished download. Power-on runs the
//     production firmware when the active slot holds an image, else the ROM code; after
//     01h with CDW13 bit 0 clear, that one power-on runs the ROM code instead.
//
// Vendor admin commands (CDW12 is the sub-code; NSID, CDW11 and CDW15 are not looked at):
//   C0h 01h        back to the ROM code. CDW13 bit 0 set: at once (takes 100 ms, answers
//                  SCT 7 / C0h "done"; the MP firmware and any unfinished download are
//                  dropped, as is a standard firmware download not yet committed); clear:
//                  at the next power-on (answers success)
//   C0h 0Eh        clears the SMART counters (data units, host commands, busy time, power
//                  cycles, power-on hours, unsafe shutdowns); the flash wear (erase counts,
//                  percentage used, NAND writes) stays. Production firmware only.
//   C2h 40h        ControllerInfoBlock, 2048 bytes      C2h 87h  DriveInfoBlock, 1024 bytes
//   C2h 53h        global erase counts, 8192 bytes      C2h 58h  MP information block, 8192
//   C2h 90h        link status, 512 bytes
//                  A read returns CDW10 dwords: the block, cut short or followed by zeros;
//                  more than 64 KiB: SCT 0 / 02h. Every run mode serves the reads.
//   C2h FEh        the KX data pages of the MP firmware: CDW13 the page (0-6), 2048 bytes
//                  each, read as above. Page i is the controller RAM from 40040000h +
//                  i x 2048, the start of the area the KX RAM test writes and reads back
//                  (5Ah where that test wrote; RAM reads zero until written), so the
//                  seven pages show what the test left there. MP firmware only (else
//                  SCT 7 / C2h); a page above 6: SCT 0 / 02h.
//   C1h 88h        MP firmware in one piece: CDW10 dwords (the data) starting at sector
//                  CDW13 of the download area; the piece is the whole image.
//   C1h 80000088h  one piece of a chunked MP download: CDW10 dwords (whole 512-byte
//                  sectors), CDW13 bits 0-30 its sector, bit 31 set on the last piece; CDW14
//                  on the last piece asks to start the image, which the ROM code always
//                  does, so its value changes nothing. A piece starts a download when none
//                  is under way or when it names the sector the download began at (a
//                  restart); any other piece must begin at the sector where the one before
//                  ended, else SCT 7 / C1h and the download is dropped.
//                  After the last piece (or a one-piece write) the image starts: the
//                  controller runs MPISP (takes 100 ms, answers SCT 7 / C0h "done"). An
//                  image shorter than 512 bytes or all zeros answers SCT 7 / C3h and the
//                  controller stays in ROM code. Both forms: ROM code only, else SCT 7 /
//                  C2h; a length of 0, a piece that is not whole sectors or an image
//                  beyond 1 MiB: SCT 0 / 02h.
//   C1h 58h        writes the MP information block: exactly 8192 bytes (else SCT 0 / 02h);
//                  not in ROM code (SCT 7 / C2h). It stays across power cycles.
//   sub-codes A0h-BFh: the pretest command set of our libraries (PretestFirmware.h),
//   taken by the drive before this table.
//   any other opcode or sub-code: SCT 0 / 01h, as any unknown command.
// Of all these, only the commands that leave the controller running other code answer the
// vendor "done" status SCT 7 / C0h (01h with CDW13 bit 0, the last MP piece or a one-piece
// MP write); the others answer success.
//
// ControllerInfoBlock (2048 bytes):
//     4  u8        run mode (0, 1, 2)
//    48  char[7]   "VX5150P" in ISP mode: the flash ID stands in the DriveInfoBlock at 240;
//                  in ROM and MPISP the ROM code reads the IDs itself, and 48-175 hold 16
//                  entries of 8 bytes, entry CE x 4 + channel, the flash ID for every
//                  channel and CE that exists, zeros for the others
//   496  char[8]   "VX5150QE", the controller model (the attach compares its first six)
// DriveInfoBlock (1024 bytes):
//    11  u8  card mode: bit 1 interleave, bit 2 multi-die (dies per CE above 1)
//    12  u8  flash parameters: 2Ah (TLC, toggle mode, multi-plane mode)
//    13  u8  flash options: 1Bh (multi-plane read and program, cache read and program)
//    16  u8  enabled channels mask     17  u8  enabled CE mask (description ChannelMask,
//            CeMask; by default every channel and CE of the flash)
//    19  u8  planes (4)    20 channels (4)    21 CE count    22 interleave channels (4)
//    23  u8  dies per CE
//    50  u16 F-block count             60  u16 factory bad blocks (12)
//    62  u16 pretest bad blocks: 12 until a production run stored its information
//            block, then every bad block the flash model holds (PretestFirmware.h)
//    66  u8  page size in KiB (16)     67  u8  system-block unit in sectors (8)
//    70  u16 pages per block (768)     72  u16 program-speed unit (6144)
//    96  u32 capacity in 512-byte sectors; FFFFFFFFh for a drive past that (never wrapped)
//   191  u8  place of the kept RDT report in the system blocks, in units of byte 67
//   240 u8[8] flash ID (description FlashId)
//   512  char[16] production firmware version: the active slot's revision (8 characters),
//                 then zeros; "RDT" over bytes 518-520 while the RDT firmware runs
//   everything else zero.
// Flash geometry follows the capacity: 16 KiB pages, 768 pages per block, 4 planes and 4
// channels; an F-block spans one block of every plane, channel, CE and die. The CE count
// (1, 2, 4) and then the dies per CE (doubling) grow until the capacity needs at most 2048
// F-blocks; the drive has that many plus one in sixteen (rounded up) as spares, at most 4096.
// Global erase counts (8192 bytes): one u16 per F-block, the rest zero. The flash is
// written evenly: every F-block is erased once per drive's worth of NAND writes (host writes
// and formats, NvmeDrive.h), the remainder spread over the lowest F-blocks first.
// MP information block (8192 bytes): as the tool last wrote it; until then the LightSwitch
// half (0-4095) holds the drive's identity and the MP half (4096-8191) zeros:
//   0x200 u16 PCI vendor id 1D5Ah     0x202 u16 PCI device id 5150h
//   0x214 u8  link: bits 0-3 the generation, bits 4-6 the lanes
//   0x230 u16 subsystem vendor id 1D5Ah   0x232 u16 subsystem id 5150h
//   0x10C char[20] serial number, 0x128 char[40] model name (written by the tool)
//   0x26A u16 NVMe vendor id, 0x26C u16 NVMe subsystem vendor id: the description's
//             PciVendorId, as Identify Controller reports them
// A block the tool wrote gives the drive its identity at the controller's next start
// (power-on or reset): Identify Controller then reports its serial number and model name
// (blanks and zeros at the end removed) and its NVMe vendor and subsystem vendor ids; an
// empty text or a zero id leaves the factory value (StoredIdentity).
// Link status (512 bytes): the controller's PCI configuration space as the firmware sees it
// (PciConfigSpace below). When the link state is unknown (description PcieLanes=0) the
// block holds "UNKNOWN" at 0 and nothing else.
// PCI configuration space (512 bytes, little-endian), with the ids the station's
// enumeration shows for the controller (Topology.h):
//     0 u16 vendor id 1D5Ah      2 u16 device id 5150h      4 u16 command 0006h
//     6 u16 status 0010h         8 u8 revision 01h          9 u8[3] class 02h 08h 01h (NVMe)
//   44 u16 subsystem vendor id 1D5Ah   46 u16 subsystem id 5150h
//   52 u8 capabilities pointer 70h
//  112 PCI Express capability: 10h, next 00h, capabilities 0002h (version 2, endpoint)
//  116 u32 device capabilities: bits 0-2 largest payload supported (2: 512 bytes)
//  120 u16 device control: bits 5-7 payload size (1: 256 bytes), bits 12-14 read request (2)
//  124 u32 link capabilities: bits 0-3 top speed (3: 8 GT/s), bits 4-9 top width (4)
//  130 u16 link status: bits 0-3 speed (generation), bits 4-9 width (lanes; 0 link down)

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/drive/NvmeStatus.h"
#include "sim/description/StationDescription.h"
#include "sim/station/Topology.h"

namespace vorlane::sim {

enum class RunMode : std::uint8_t { Rom = 0, MpIsp = 1, Isp = 2 };

// The revision a firmware image carries: the 8 bytes after the first "QRVFWREV" tag; an
// image without the tag gets "S" and the first 7 hexadecimal digits of its FNV-1a digest,
// so a different image always shows a different revision. "" for no usable image
// (shorter than 512 bytes, or all zeros).
std::string FirmwareImageRevision(std::span<const std::uint8_t> image);
// The reliability-test firmware: an image that carries the tag "QRVRDTFW".
bool IsRdtImage(std::span<const std::uint8_t> image);

struct FlashGeometry {
  std::uint8_t channels = 4;
  std::uint8_t ceCount = 1;
  std::uint8_t diesPerCe = 1;
  std::uint8_t planes = 4;
  std::uint8_t interleaveChannels = 4;
  std::uint8_t pageKiB = 16;
  std::uint16_t pagesPerBlock = 768;
  std::uint16_t fBlocks = 1;

  std::uint64_t FBlockBytes() const;
  // The geometry of a drive of this many 512-byte sectors (rule above).
  static FlashGeometry ForCapacity(std::uint64_t sectors);
};

// Erase count of every F-block after this many NAND sector writes (rule above).
std::vector<std::uint16_t> EraseCounts(const FlashGeometry& geometry, std::uint64_t sectors,
                                       std::uint64_t nandSectorsWritten);

class VendorFirmware {
 public:
  static constexpr std::uint16_t kPciVendorId = kNvmePciVendorId;
  static constexpr std::uint16_t kPciDeviceId = kNvmePciDeviceId;
  static constexpr std::size_t kControllerInfoBytes = 2048;
  static constexpr std::size_t kDriveInfoBytes = 1024;
  static constexpr std::size_t kEraseCountBytes = 8192;
  static constexpr std::size_t kMpInfoBytes = 8192;
  static constexpr std::size_t kLinkStatusBytes = 512;
  static constexpr std::size_t kMaxMpImageBytes = 1u << 20;
  static constexpr std::uint32_t kMaxReadBytes = 64 * 1024;
  static constexpr std::uint32_t kSwitchMs = 100;  // restarting into other code
  static constexpr std::uint32_t kKxDataPages = 7;
  static constexpr std::size_t kKxDataPageBytes = 2048;
  static constexpr std::uint32_t kKxRamTestArea = 0x40040000;
  static constexpr std::uint16_t kFactoryBadBlocks = 12;
  // Revisions Identify reports while the ROM code runs, and for an MP firmware the
  // description starts with.
  static constexpr const char* kRomRevision = "ROM5150A";
  static constexpr const char* kStartMpRevision = "MP5150A0";

  // Starts in the description's run mode (RDT counts as ISP).
  explicit VendorFirmware(const DeviceDescription& description);

  // What the vendor side needs to know of the rest of the drive.
  struct DriveFacts {
    std::string productionRevision;  // the active slot's image, "" when it is empty
    bool productionIsRdt = false;    // ... and it is the RDT firmware
    std::uint64_t nandSectorsWritten = 0;
    std::uint32_t pretestBadBlocks = kFactoryBadBlocks;
    // Bytes [address, address + length) of the controller RAM; none: the RAM reads zero.
    std::function<std::vector<std::uint8_t>(std::uint32_t address, std::uint32_t length)> readRam;
  };
  // What a command asks the rest of the drive to do.
  enum class Effect { None, ClearSmart, Restarted };
  struct Outcome {
    std::uint16_t status = nvme_status::kSuccess;
    std::vector<std::uint8_t> dataIn;
    std::uint32_t busyMs = 0;
    Effect effect = Effect::None;
  };
  Outcome Execute(std::span<const std::uint8_t> command, std::span<const std::uint8_t> dataOut,
                  const DriveFacts& facts);

  RunMode Mode() const { return mode_; }
  // The revision of the code that runs now: the ROM code's, the MP firmware's, or the
  // production firmware's.
  std::string RunningRevision(const std::string& productionRevision) const;
  const std::vector<std::uint8_t>& MpImage() const { return mpImage_; }
  bool DownloadUnderWay() const { return download_.active; }
  const FlashGeometry& Geometry() const { return geometry_; }

  // Events from the standard commands and the port power.
  void ProductionFirmwareActivated();
  void PowerOff();
  void PowerOn(bool hasProductionFirmware);

  // The blocks as the read sub-codes return them.
  std::vector<std::uint8_t> ControllerInfo() const;
  std::vector<std::uint8_t> DriveInfo(const DriveFacts& facts) const;
  std::vector<std::uint8_t> EraseCountBlock(const DriveFacts& facts) const;
  std::vector<std::uint8_t> MpInfo() const;
  // What a block the tool wrote names of the drive's identity; nothing before the tool
  // wrote one. Empty texts and zero ids are the block's "not set".
  struct Identity {
    std::string serial;
    std::string model;
    std::uint16_t vendorId = 0;
    std::uint16_t subsystemVendorId = 0;
  };
  std::optional<Identity> StoredIdentity() const;
  std::vector<std::uint8_t> LinkStatus() const;
  std::vector<std::uint8_t> PciConfigSpace() const;
  // KX data page 0-6 (C2h FEh); empty for a page that does not exist.
  std::vector<std::uint8_t> KxDataPage(std::uint32_t page, const DriveFacts& facts) const;
  // The data payload size set in the device control register, in bytes, and as the
  // register encodes it (bits 5-7: 128 bytes << code), which the maker's driver reports.
  std::uint32_t MaxPayloadBytes() const;
  std::uint8_t MaxPayloadSizeCode() const;

 private:
  struct Download {
    bool active = false;
    std::uint32_t firstSector = 0;
    std::uint32_t nextSector = 0;
    std::vector<std::uint8_t> bytes;
  };
  Outcome ReturnToRom(std::uint32_t cdw13);
  Outcome ClearSmart() const;
  Outcome Read(std::uint32_t subCode, std::uint32_t cdw10, std::uint32_t cdw13, const DriveFacts& facts) const;
  Outcome WriteMpInfo(std::uint32_t cdw10, std::span<const std::uint8_t> dataOut);
  Outcome WriteMpFirmware(std::uint32_t cdw10, std::uint32_t cdw12, std::uint32_t cdw13,
                          std::span<const std::uint8_t> dataOut);
  Outcome StartMpFirmware(std::vector<std::uint8_t> image);
  void DropDownload() { download_ = Download{}; }

  std::uint16_t nvmeVendorId_;  // what Identify Controller reports
  std::uint64_t sectors_;
  FlashGeometry geometry_;
  std::array<std::uint8_t, 8> flashId_;
  std::uint8_t lanes_;
  std::uint8_t generation_;
  std::optional<std::uint8_t> channelMask_, ceMask_;  // the description's, else the flash's

  RunMode mode_;
  bool romAtNextPowerOn_ = false;
  std::vector<std::uint8_t> mpImage_;
  std::string mpRevision_;
  Download download_;
  std::vector<std::uint8_t> mpInfo_;  // empty until the tool writes it
};

}  // namespace vorlane::sim
