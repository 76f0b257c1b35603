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
// Each section is one device or USB hub; the section name is the device's name in the
// event log and in fault rules, and the name by which devices and hubs name a hub.
//
// [Station]       the station PC's own hardware (the section and its keys are optional)
//   UsbControllers  USB host controllers "HCD0" onward, 1-10 (default 1)
//   RootHubPorts    ports of each controller's root hub, 1-255 (default 16)
//   PresenceDelay   milliseconds on the clock in force that a PCIe drive takes after its
//                   port power returns before the system sees it again, as a drive's
//                   link training and the hot-plug notice take their time, 0-600000
//                   (default 0: back at once)
//
// [PcieSwitch]    the tester's PCIe switch as its driver reports it (optional;
//                 TesterHardwareModel.h)
//   Record0, Record1, Record2   the PCI id of each switch record: PEX8748, PEX8618, none
//                 or a number (default none)
//
// Keys by Type:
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
//   PciLocation   Inbox and Miniport only: "bus:device.function" of the drive's NVMe
//                 controller on PCI, decimal ("3:0.0"), or "none": the controller is on
//                 no PCI bus the system shows, so the disk has no parent device and the
//                 drive is no PCI device (default "none"; a tunnel drive's parent is its
//                 bridge's USB device). Two drives never share a location, nor does a
//                 drive take one of the station's own functions (Topology.h).
//   PciVendorId   16-bit PCI vendor id in Identify Controller (default 0x1F9A)
//   PowerOnHours, PowerCycles, UnsafeShutdowns   SMART counters at start (default 0)
//   Temperature   composite temperature in degrees Celsius when cool (default 35)
//   Powered       0: port power starts off (tunnel only; default 1)
//   Suspended     1: the maker's driver starts stopped until the resume code (miniport
//                 only; default 0)
//   The controller's own state (VendorFirmware.h):
//   RunMode       ROM, MPISP, ISP or RDT: the code the controller runs at start (default
//                 ISP; RDT is ISP with the reliability-test firmware; ROM and MPISP stand
//                 for a drive before production, whose firmware slots are empty)
//   FlashId       the flash ID, 16 hexadecimal digits, byte 0 (the maker code) first
//                 (default 2CA46432AA040000)
//   PcieLanes     the PCIe link width 1, 2 or 4, or 0: its state is unknown (default 4)
//   PcieGen       the PCIe link generation 1 to 3 (default 3)
//   ChannelMask, CeMask   the enabled-channel and enabled-CE masks the drive information
//                 reports (bytes 16, 17; default: every channel and CE the flash has)
//   MixedGrades   1: the last die of the flash answers another grade than the others
//                 (default 0)
//   ProgramTime   every die's program time in microseconds, 1 to 10000000 (default: seeded
//                 per die, 120000 to 199999)
//   RomTagged     1: the ROM code carries its tag from the start (default 0: only after
//                 the pretest's tag command)
//   SwitchPort    Inbox and Miniport only: "record:port", the drive's place behind the
//                 PCIe switch: a record [PcieSwitch] gives (0-2) and a downstream port
//                 (0-22), one drive a place (default: not behind the switch)
//   Tunnel drives only:
//   BridgeSerial  bridge identity text, 29 characters at most (default "QB" + Serial)
//   SlotCode      slot code 0-255 the bridge reports for GPIO function 6 (default 0)
//   TesterBoard   number 0-255 of the tester board the bridge sits on (default 0)
//   BridgeVendor, BridgeProduct, BridgeRevision   the bridge's INQUIRY identity
//                 (default "QRV", "USB NVMe BRIDGE", "0102")
//   and the USB keys below (the bridge is the USB device)
//
// Type=Sata       a plain SATA disk on bus 11 (ATA IDENTIFY, SCSI translation)
// Type=UsbDisk    a USB mass-storage disk on bus 7 (SCSI only)
//   Drive, ScsiPort, ScsiTarget, Serial, Model, Firmware, Capacity as above (Serial
//   required); UsbDisk also Vendor (default "USB"), Product (default Model),
//   Revision (default the first 4 characters of Firmware), Removable (default 1); and
//   the USB keys below
//
// Type=UsbBoard   a USB SCSI device of the tester hardware answering INQUIRY
//   Drive, ScsiPort, ScsiTarget as above; Vendor (8 characters at most) and Product (16
//   characters at most) required ("QRVPCIE"/"TESTER", "QRV"/"VX771", "QRV"/"VXPWR771");
//   Revision (default "0100"); Serial (default empty); and the USB keys below
//   Tester boards ("QRVPCIE"/"TESTER") and one-slot power boards ("QRV"/"VXPWR771")
//   (TesterHardwareModel.h):
//   Slots         the Nvme devices in the board's slots by slot index, comma-separated,
//                 an empty entry for an empty slot: up to 9 (slot indices 0-8) on a tester
//                 board, 1 on a power board; a drive sits in one slot at most
//   BoardModel    tester boards: the model the board reports, 5 characters at most
//                 ("VX771": 4 slots, "VX770": 8 slots; default "VX771")
//   CardDetect    tester boards: the two card-detect bytes as one number, byte 4 in bits
//                 0-7 and byte 5 in bits 8-15, a 0 bit per card (default: from Slots)
//
// USB keys of the USB devices (Tunnel drives' bridges, UsbDisk, UsbBoard):
//   UsbHub        the hub the device hangs on: a UsbHub section's name, or root for the
//                 root hub of its controller (default root)
//   UsbPort       its port on that hub, from 1 (default: the lowest port still free once
//                 every explicitly given port is taken; devices and hubs take free ports
//                 in description order)
//   UsbController with UsbHub=root: the controller, 0 to UsbControllers - 1 (default 0)
//   UsbVid, UsbPid, UsbRevision   the USB device descriptor's idVendor, idProduct and
//                 bcdDevice, 16 bits each (defaults: bridge 0x1D5A/0x0515, USB disk
//                 0x1F9A/0x1000, board 0x1D5A/0x0771; revision 0x0100)
//   UsbSerial     its serial-number string, 64 printable characters at most; empty: the
//                 device has none (default: the bridge's BridgeSerial, the disk's or the
//                 board's Serial)
//
// Type=UsbHub     a USB hub; it takes no requests, it only gives devices a place
//   Vid, Pid      idVendor and idProduct of its device descriptor (required); a tester
//                 hub is Vid=0x05E3 with a Pid of 0x0610 to 0x061F
//   Ports         number of its downstream ports 1-255 (default 4)
//   Parent        the hub it hangs on: another UsbHub's name, or root (default root)
//   ParentPort    its port on that hub, from 1 (default: the lowest free port, as UsbPort)
//   Controller    with Parent=root: the controller, 0 to UsbControllers - 1 (default 0)
//   A hub is never named root; hubs hang at most five deep (a hub on a root hub is one
//   deep), and never on each other in a circle.
// Two devices or hubs on one port, a port beyond its hub's ports, and an unknown hub or
// controller are errors like any other.
//
// Type=Volume     a drive letter with a mounted file system
//   Letter        A to Z (required)
//   Disk          physical drive number of the disk that holds it; without it the volume
//                 spans no disk (a network or RAM drive)
//   Mounted       default 1
//   System        1: holds the running system, so it can never be locked (default 0)

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/description/TesterHardwareDescription.h"

namespace vorlane::sim {

enum class DeviceType { Nvme, Sata, UsbDisk, UsbBoard, Volume };  // UsbHub sections are not devices
enum class NvmeRoute { Inbox, Miniport, Tunnel };

const char* DeviceTypeName(DeviceType type);
const char* NvmeRouteName(NvmeRoute route);

inline constexpr std::uint32_t kNoPciLocation = 0xFFFFFFFF;
inline constexpr std::uint32_t kMaxUsbControllers = 10;  // "HCD0" to "HCD9"
inline constexpr std::size_t kMaxUsbSerialLength = 64;  // what a station reads of a serial string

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

  // The controller's own state (VendorFirmware.h).
  std::uint8_t runMode = 2;  // 0 ROM, 1 MPISP, 2 ISP, 3 ISP running the RDT firmware
  std::array<std::uint8_t, 8> flashId = {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04, 0x00, 0x00};
  std::uint8_t pcieLanes = 4;  // 0: the link state is unknown
  std::uint8_t pcieGeneration = 3;
  // The flash as the drive information and the pretest firmware show it (PretestFirmware.h).
  std::optional<std::uint8_t> channelMask, ceMask;  // none: every channel, CE there is
  bool mixedGrades = false;
  std::uint32_t programTimeUs = 0;  // 0: the seeded times
  bool romTagged = false;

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

  // Tester boards, one-slot power boards and PCIe drives behind the switch.
  TesterHardwareKeys hardware;

  // USB devices (IsUsbDevice): where they hang and what their device descriptor says.
  std::string usbHub;                          // a UsbHub's name; empty: a root hub
  std::uint32_t usbPort = 0;                   // from 1; 0 only before the topology is resolved
  std::optional<std::uint32_t> usbController;  // devices on a root hub: the controller (0 when not given)
  std::uint16_t usbVid = 0, usbPid = 0, usbRevision = 0x0100;
  std::string usbSerial;                       // the serial-number string; empty: none

  // A tunnel drive's bridge, a USB disk or a USB board: a device on the USB tree.
  bool IsUsbDevice() const {
    return type == DeviceType::UsbDisk || type == DeviceType::UsbBoard ||
           (type == DeviceType::Nvme && route == NvmeRoute::Tunnel);
  }
  // An NVMe drive whose controller sits on PCIe (inbox or miniport route).
  bool IsPcieDrive() const { return type == DeviceType::Nvme && route != NvmeRoute::Tunnel; }
};

struct UsbHubDescription {
  std::string name;
  int line = 0;  // line of the section header
  std::uint16_t vid = 0, pid = 0;
  std::uint32_t ports = 4;
  std::string parent;                        // a UsbHub's name; empty: a root hub
  std::uint32_t parentPort = 0;              // from 1; 0 only before the topology is resolved
  std::optional<std::uint32_t> controller;   // hubs on a root hub: the controller (0 when not given)
};

struct StationDescription {
  std::vector<DeviceDescription> devices;
  std::vector<UsbHubDescription> hubs;
  std::uint32_t usbControllers = 1;
  std::uint32_t rootHubPorts = 16;
  std::uint32_t presenceDelayMs = 0;
  PcieSwitchDescription pcieSwitch;
};

// Parses a whole description. Nothing and *error set ("line 12: ...") when it is not
// well formed; never throws.
std::optional<StationDescription> ParseStationDescription(std::string_view text, std::string* error);

// A number of a description value: decimal, or hexadecimal after "0x", at most max.
// Nothing on success, else what is wrong with the value ("is not a number", "is above N").
std::optional<std::string> ParseDescriptionNumber(std::string_view text, std::uint64_t max, std::uint64_t& out);

// IDEMA sector count of a capacity in decimal gigabytes.
constexpr std::uint64_t IdemaSectors(std::uint64_t gigabytes) {
  return gigabytes == 0 ? 0 : 97696368ull + 1953504ull * gigabytes - 1953504ull * 50;
}
static_assert(IdemaSectors(32) == 62533296 && IdemaSectors(512) == 1000215216);

}  // namespace vorlane::sim
