#pragma once

// The station description: which simulated devices exist and what they are.
//
// The file uses the syntax of the station's ini files: "[section]" lines, "key=value"
// lines, names without regard to letter case, values trimmed of blanks and tabs and of
// one pair of enclosing double quotes, integers decimal or "0x" hexadecimal. Lines that
// are blank or begin with ';' or '#' are comments (a ';' later in a line belongs to the
// value, as in every profile file). Unlike a settings file a description is checked
// whole: an unknown key, a repeated key or section, a missing required key or a value out
// of range is an error naming the line, and nothing is built.
//
// Each section is one device; the section name is the device's name in the event log
// and in fault rules. [Station] is reserved (it holds no keys yet). Keys by Type:
//
// Type=Nvme       a drive of the VX5150QE controller
//   Route         Inbox     PCIe drive on the inbox NVMe driver: a physical drive on bus
//                           17 taking the storage protocol requests
//                 Miniport  PCIe drive on the maker's NVMe driver: a physical drive on bus
//                           17 plus its Scsi port taking "NvmeMini" / "QrvCtrl " blocks;
//                           without Drive only the bare Scsi port exists
//                 Tunnel    behind a tester USB bridge: a physical drive on bus 7 whose
//                           bridge answers INQUIRY and WRITE/READ BUFFER mode 0xFF
//   Drive         physical drive number 0-255 (required except for a bare miniport drive)
//   ScsiPort      Scsi port number 0-254 (default: the lowest number no other device uses,
//                 in description order); ScsiTarget 0-255 (default 0)
//   Serial        20 characters at most (required); unique among all drives
//   Model         40 characters at most (default "VX5150QE NVMe SSD")
//   Firmware      8 characters at most (default "SIM10000")
//   Capacity      512-byte sectors, or a size with unit: "512GB" (IDEMA sector count:
//                 97696368 + 1953504 x (GB - 50)), "2TB" (= 2000GB), "64GiB" (binary)
//                 (default 512GB)
//   PciLocation   "bus:device.function" of the drive's parent PCI port, decimal
//                 ("3:0.0"), or "none" (default "none"; a tunnel drive's parent is USB)
//   PciVendorId   16-bit PCI vendor id in Identify Controller (default 0x1F9A)
//   PowerOnHours, PowerCycles, UnsafeShutdowns   SMART counters at start (default 0)
//   Temperature   composite temperature in degrees Celsius when cool (default 35)
//   Powered       0: port power starts off (tunnel only; default 1)
//   Suspended     1: the maker's driver starts stopped until the resume code (miniport
//                 only; default 0)
//   Tunnel drives only:
//   BridgeSerial  bridge identity text, 29 characters at most (default "QB" + Serial)
//   SlotCode      slot code 0-255 the bridge reports for GPIO function 6 (default 0)
//   TesterBoard   number 0-255 of the tester board the bridge sits on (default 0)
//   BridgeVendor, BridgeProduct, BridgeRevision   the bridge's INQUIRY identity
//                 (default "QRV", "USB NVMe BRIDGE", "0102")
//
// Type=Sata       a plain SATA disk on bus 11 (ATA IDENTIFY, SCSI translation)
// Type=UsbDisk    a USB mass-storage disk on bus 7 (SCSI only)
//   Drive, ScsiPort, ScsiTarget, Serial, Model, Firmware, Capacity as above (Serial
//   required); UsbDisk also Vendor (default "USB"), Product (default Model),
//   Revision (default the first 4 characters of Firmware), Removable (default 1)
//
// Type=UsbBoard   a USB SCSI device of the tester hardware answering INQUIRY
//   Drive, ScsiPort, ScsiTarget as above; Vendor (8 characters at most) and Product (16
//   characters at most) required ("QRVPCIE"/"TESTER", "QRV"/"VX771", "QRV"/"VXPWR771");
//   Revision (default "0100"); Serial (default empty)
//
// Type=Volume     a drive letter with a mounted file system
//   Letter        A to Z (required)
//   Disk          physical drive number of the disk that holds it; without it the volume
//                 spans no disk (a network or RAM drive)
//   Mounted       default 1
//   System        1: holds the running system, so it can never be locked (default 0)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::sim {

enum class DeviceType { Nvme, Sata, UsbDisk, UsbBoard, Volume };
enum class NvmeRoute { Inbox, Miniport, Tunnel };

const char* DeviceTypeName(DeviceType type);
const char* NvmeRouteName(NvmeRoute route);

inline constexpr std::uint32_t kNoPciLocation = 0xFFFFFFFF;

struct DeviceDescription {
  std::string name;
  int line = 0;  // line of the section header
  DeviceType type = DeviceType::Nvme;
  NvmeRoute route = NvmeRoute::Inbox;

  std::optional<std::uint32_t> driveNumber;
  std::optional<std::uint32_t> scsiPort;  // filled for every device but a volume after parsing
  std::uint32_t scsiTarget = 0;

  std::string serial;
  std::string model;
  std::string firmware;
  std::uint64_t capacitySectors = 0;
  std::uint32_t pciLocation = kNoPciLocation;  // bus << 16 | device << 3 | function
  std::uint16_t pciVendorId = 0x1F9A;
  std::uint32_t powerOnHours = 0;
  std::uint32_t powerCycles = 0;
  std::uint32_t unsafeShutdowns = 0;
  int temperatureC = 35;
  bool powered = true;
  bool suspended = false;

  std::string bridgeSerial;
  std::uint8_t slotCode = 0;
  std::uint8_t testerBoard = 0;
  std::string bridgeVendor, bridgeProduct, bridgeRevision;

  std::string vendor, product, revision;  // USB disks and boards
  bool removable = true;

  char letter = 0;  // volumes
  std::optional<std::uint32_t> disk;
  bool mounted = true;
  bool system = false;
};

struct StationDescription {
  std::vector<DeviceDescription> devices;
};

// Parses a whole description. Nothing and *error set ("line 12: ...") when it is not
// well formed; never throws.
std::optional<StationDescription> ParseStationDescription(std::string_view text, std::string* error);

// IDEMA sector count of a capacity in decimal gigabytes.
constexpr std::uint64_t IdemaSectors(std::uint64_t gigabytes) {
  return gigabytes == 0 ? 0 : 97696368ull + 1953504ull * gigabytes - 1953504ull * 50;
}
static_assert(IdemaSectors(32) == 62533296 && IdemaSectors(512) == 1000215216);

}  // namespace vorlane::sim
