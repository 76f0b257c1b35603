// The controller classes end to end on the simulated station: attach and location ids by
// route, the information blocks as the decoders read them, the MP firmware download, the
// production firmware download and commit, the way back to the ROM code, log pages,
// format and the driver's control codes, judged by the dwords in the station's event log.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/controller/ControllerInfo.h"
#include "device/controller/NvmeController.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "sim/station/SimStation.h"
#include "support/Bytes.h"

namespace vorlane::device {
namespace {

using sim::SimEvent;
using sim::SimRequest;
using vorlane::test::Bytes;

constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFF;

// ---------------------------------------------------------------- the station

struct Route {
  const char* name;
  const char* route;  // the description's Route
  std::uint32_t probeBits;
  std::uint32_t flags;
};
const Route kInbox{"inbox", "Inbox", DeviceFlags::kProbeInbox, DeviceFlags::kInboxNvme};
const Route kMiniport{"miniport", "Miniport", DeviceFlags::kProbeMiniport, DeviceFlags::kNvmeMiniport};
const Route kTunnel{"tunnel", "Tunnel", DeviceFlags::kProbeTunnel, DeviceFlags::kBridgeTunnel};

void PrintTo(const Route& route, std::ostream* os) { *os << route.name; }

// The drive's NVMe controller sits at PCI 3:2.1; on USB, the bridge at port 3 of a
// four-port hub numbered 2.
constexpr std::uint32_t kPciLocation = 3u << 16 | 2u << 3 | 1u;
constexpr std::uint32_t kPciLocationId = 0x0311;  // bytes 0 and 2 of the location
DeviceLocation HubPort(bool testerHub) {
  DeviceLocation location;
  location.port = 3;
  location.hubPortCount = 4;
  location.hubNumber = 2;
  location.testerHubFlag = testerHub ? 1 : 0;
  return location;
}

// A station of one drive on the route; extra keys follow the drive's own (a PciLocation
// among them replaces the drive's).
std::string StationText(const Route& route, const std::string& extra = "") {
  std::string text = std::string("[Drive]\nType=Nvme\nRoute=") + route.route +
                     "\nDrive=0\nScsiPort=0\nSerial=CTL-0001\nModel=VX5150QE Test Drive\nFirmware=Q1027A01\n";
  if (route.flags == DeviceFlags::kBridgeTunnel)
    text += "SlotCode=0x89\n";
  else if (extra.find("PciLocation=") == std::string::npos)
    text += "PciLocation=3:2.1\n";
  return text + extra;
}

// An NVMe command as the drive executed it.
struct Wire {
  std::uint8_t opcode = 0;
  std::uint32_t nsid = 0;
  std::array<std::uint32_t, 6> cdw{};  // CDW10 to CDW15
  bool operator==(const Wire&) const = default;
};
Wire W(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10, std::uint32_t cdw11 = 0, std::uint32_t cdw12 = 0,
       std::uint32_t cdw13 = 0, std::uint32_t cdw14 = 0) {
  return {opcode, nsid, {cdw10, cdw11, cdw12, cdw13, cdw14, 0}};
}
void PrintTo(const Wire& w, std::ostream* os) {
  char text[160];
  std::snprintf(text, sizeof text, "{%02Xh nsid %08X cdw10-15 %08X %08X %08X %08X %08X %08X}", w.opcode, w.nsid, w.cdw[0],
                w.cdw[1], w.cdw[2], w.cdw[3], w.cdw[4], w.cdw[5]);
  *os << text;
}

// The commands of the vendor set and the standard ones, as the controller classes send them.
Wire ControllerInfoRead() { return W(0xC2, 0, 2048 / 4, 0, 0x40); }
Wire DriveInfoRead() { return W(0xC2, 0, 1024 / 4, 0, 0x87); }
Wire IdentifyNamespace1() { return W(0x06, 1, 0); }
Wire IdentifyController() { return W(0x06, 0, 1); }

Bytes Image(std::size_t size, const std::string& revision) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const std::string tag = "QRVFWREV" + revision;
  std::copy(tag.begin(), tag.end(), image.begin() + 64);
  return image;
}

template <std::size_t N>
std::string Field(void (VX5150QE::*get)(std::span<char>) const, const VX5150QE& controller) {
  std::array<char, N> text{};
  (controller.*get)(text);
  return std::string(text.begin(), text.end());
}

std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

class ControllerSimTest : public ::testing::Test {
 protected:
  // Builds the station and the device as the scan leaves it: probed, with its place.
  void Build(const Route& route, const std::string& extra = "", const DeviceLocation& usb = HubPort(true)) {
    std::string error;
    station = sim::SimStation::FromDescriptionText(StationText(route, extra), &error);
    ASSERT_NE(station, nullptr) << error;
    device = std::make_unique<StorageDevice>(*station);
    ASSERT_TRUE(device->ProbePhysicalDrive(0, route.probeBits));
    ASSERT_EQ(device->GetFlags() & route.flags, route.flags);
    if (route.flags == DeviceFlags::kInboxNvme) device->SetSlotId(kPciLocation);
    if (route.flags == DeviceFlags::kBridgeTunnel) device->SetLocation(usb);
    station->ClearEvents();
  }
  void BuildAttached(const Route& route, const std::string& extra = "") {
    Build(route, extra);
    ASSERT_TRUE(controller.Attach(*device));
    station->ClearEvents();
  }

  std::vector<Wire> Commands() const {
    std::vector<Wire> out;
    for (const SimEvent& e : station->Events()) {
      if (!e.nvmeCommand) continue;
      const auto& c = *e.nvmeCommand;
      Wire w;
      w.opcode = c[0];
      w.nsid = platform::LoadLe32(c, 4);
      for (std::size_t i = 0; i < 6; ++i) w.cdw[i] = platform::LoadLe32(c, 40 + 4 * i);
      out.push_back(w);
    }
    return out;
  }
  std::vector<SimEvent> ControlCodeEvents() const {
    std::vector<SimEvent> out;
    for (const SimEvent& e : station->Events())
      if (e.request == SimRequest::Miniport && e.command.size() >= 12 &&
          std::string(e.command.begin() + 4, e.command.begin() + 12) == "QrvCtrl ")
        out.push_back(e);
    return out;
  }
  std::uint8_t RunMode() {
    std::array<std::uint8_t, kControllerInfoLength> info{};
    EXPECT_EQ(controller.ReadControllerInfo(info, kControllerInfoLength), 0);
    return info[4];
  }

  platform::VirtualClock clock;
  platform::ScopedClock useClock{clock};
  std::unique_ptr<sim::SimStation> station;
  std::unique_ptr<StorageDevice> device;
  VX5150QE controller;
};

// ---------------------------------------------------------------- attach

TEST_F(ControllerSimTest, AttachOnEachRouteReadsIdentityAndLocation) {
  struct Case {
    const char* name;
    Route route;
    std::string extra;
    DeviceLocation usb;
    std::uint32_t locationId;
    std::size_t driverRequests;  // location control codes to the maker's driver
    std::size_t slotCodeReads;   // GPIO 6 reads through the bridge
  };
  const Case cases[] = {
      {"inbox: the slot id the enumeration kept", kInbox, "", {}, kPciLocationId, 0, 0},
      {"miniport: the driver's location answer", kMiniport, "", {}, kPciLocationId, 1, 0},
      {"miniport drive on no PCI bus: no location", kMiniport, "PciLocation=none\n", {}, 0, 1, 0},
      {"tunnel on a tester hub: the slot code of GPIO 6", kTunnel, "", HubPort(true), 0x89020403, 0, 1},
      {"tunnel on a plain hub", kTunnel, "", HubPort(false), 0xFF020403, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.route, c.extra, c.usb);
    VX5150QE fresh;
    ASSERT_TRUE(fresh.Attach(*device));
    EXPECT_EQ(fresh.GetLocationId(), c.locationId);
    EXPECT_EQ(Field<20>(&VX5150QE::GetSerialNumber, fresh), Padded("CTL-0001", 20));
    EXPECT_EQ(Field<40>(&VX5150QE::GetModelName, fresh), Padded("VX5150QE Test Drive", 40));
    EXPECT_EQ(Field<8>(&VX5150QE::GetFirmwareVersion, fresh), "Q1027A01");
    EXPECT_EQ(fresh.FormatDeviceName(), "PHYSICALDRIVE0");
    EXPECT_EQ(device->GetTimeout(), VX5150QE::kCommandTimeout);
    // One information read saw the signature; then the identity.
    EXPECT_EQ(Commands(), (std::vector<Wire>{ControllerInfoRead(), IdentifyNamespace1(), IdentifyController()}));

    // What the location cost on the wire.
    std::size_t slotCodeReads = 0;
    for (const SimEvent& e : station->Events())
      if (e.gpioFunction == 6 && e.CdbOpcode() == 0x3C) ++slotCodeReads;
    EXPECT_EQ(slotCodeReads, c.slotCodeReads);
    const std::vector<SimEvent> control = ControlCodeEvents();
    ASSERT_EQ(control.size(), c.driverRequests);
    if (!control.empty()) {
      EXPECT_EQ(platform::LoadLe32(control[0].command, 16), kControlCodeLocation);
      const Bytes answer = c.locationId != 0 ? Bytes{0x11, 0x00, 0x03, 0x00} : Bytes{};
      EXPECT_EQ(control[0].dataIn, answer);
    }
    if (c.route.flags == DeviceFlags::kBridgeTunnel) {
      Bytes text(20, 0);
      const std::string bridge = "QBCTL-0001";
      std::copy(bridge.begin(), bridge.end(), text.begin());
      EXPECT_EQ(Bytes(fresh.GetUsbProductId().begin(), fresh.GetUsbProductId().end()), text);
    }
    for (const auto& s : station->States()) EXPECT_EQ(s.openHandles, 0u);
  }
}

TEST_F(ControllerSimTest, AnotherControllerModelIsNotAttached) {
  Build(kMiniport);
  VX5140QE older;
  EXPECT_FALSE(older.Attach(*device));  // the drive says "VX5150"
  EXPECT_EQ(Commands(), std::vector<Wire>{ControllerInfoRead()});
}

TEST_F(ControllerSimTest, SilentTunnelDriveIsAttachedByWhereItSits) {
  Build(kTunnel);
  station->InjectFault(sim::FaultMatch().WithNvmeOpcode(0xC2).Always(), sim::FaultAction::Nvme(0, 0x06));
  ASSERT_TRUE(controller.Attach(*device));
  EXPECT_EQ(controller.GetLocationId(), 0x89020403u);
  EXPECT_EQ(Commands(), std::vector<Wire>(VX5150QE::kAttachTries, ControllerInfoRead()));
  EXPECT_EQ(Field<20>(&VX5150QE::GetSerialNumber, controller), std::string(20, '\0'));
}

// ---------------------------------------------------------------- information blocks

TEST_F(ControllerSimTest, InformationBlocksDecode) {
  struct Case {
    const char* name;
    Route route;
    const char* runMode;
    std::uint8_t mode;
    const char* panelText;
    bool flashIdInDriveInfo;
    const char* version;
  };
  const Case cases[] = {
      {"production firmware, inbox", kInbox, "ISP", kRunModeIsp, "ISP", true, "Q1027A01"},
      {"production firmware, miniport", kMiniport, "ISP", kRunModeIsp, "ISP", true, "Q1027A01"},
      {"production firmware, tunnel", kTunnel, "ISP", kRunModeIsp, "ISP", true, "Q1027A01"},
      {"reliability test firmware", kMiniport, "RDT", kRunModeIsp, "RDT", true, "Q1027A"},
      {"ROM code of a blank drive", kTunnel, "ROM", kRunModeRom, "ROM", false, ""},
      {"MP firmware", kInbox, "MPISP", kRunModeMpIsp, "MPISP", false, ""},
  };
  const FlashId flashId = {0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x04};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildAttached(c.route, std::string("RunMode=") + c.runMode + "\nFlashId=983C98B376720804\n");

    std::array<std::uint8_t, kControllerInfoBlockSize> controllerBlock{};
    ASSERT_EQ(controller.ReadControllerInfo(controllerBlock, kControllerInfoLength), 0);
    const ControllerInfo info = DecodeControllerInfo(controllerBlock);
    std::array<std::uint8_t, kDriveInfoBlockSize> driveBlock{};
    ASSERT_EQ(controller.ReadDriveInfo(driveBlock, kDriveInfoLength), 0);
    const DriveInfo drive = DecodeDriveInfo(driveBlock);
    EXPECT_EQ(Commands(), (std::vector<Wire>{ControllerInfoRead(), DriveInfoRead()}));

    EXPECT_EQ(info.runMode, c.mode);
    EXPECT_EQ(RunModeText(info.runMode, drive.IsRdtFirmware()), c.panelText);
    EXPECT_EQ(std::string(info.signature.begin(), info.signature.end()), "VX5150");
    EXPECT_EQ(info.flashIdInDriveInfo, c.flashIdInDriveInfo);
    // The flash part is found either way.
    EXPECT_EQ(c.flashIdInDriveInfo ? drive.flashId : info.FirstPresentFlashId().value_or(FlashId{}), flashId);
    EXPECT_EQ(drive.FlashMakerCode(), 0x98);
    // 512 GB: four channels of two CEs, four planes, 16 KiB pages of 768 per block.
    EXPECT_EQ(drive.channels, 4);
    EXPECT_EQ(drive.ceCount, 2);
    EXPECT_EQ(drive.planes, 4);
    EXPECT_EQ(drive.diesPerCe, 1);
    EXPECT_EQ(drive.interleaveChannels, 4);
    EXPECT_EQ(drive.fBlockCount, 1352);
    EXPECT_EQ(drive.originalBadBlocks, 12);
    EXPECT_EQ(drive.pretestBadBlocks, 12);
    EXPECT_EQ(drive.pageSizeKiB, 16);
    EXPECT_EQ(drive.pagesPerBlock, 768);
    EXPECT_TRUE(drive.CardMode().interleave);
    EXPECT_FALSE(drive.CardMode().multiDie);
    EXPECT_TRUE(drive.FlashParameters().tlc);
    EXPECT_TRUE(drive.FlashOptions().cacheProgram);
    EXPECT_EQ(drive.FirmwareVersionText().substr(0, std::string(c.version).size()), c.version);
    EXPECT_EQ(drive.ReleaseNumber(), *c.version == '\0' ? std::nullopt : std::optional<int>(1027));
  }
}

// ---------------------------------------------------------------- the production flow

class ControllerRouteTest : public ControllerSimTest, public ::testing::WithParamInterface<Route> {};

TEST_P(ControllerRouteTest, MpDownloadThenProductionFirmwareThenBackToRom) {
  BuildAttached(GetParam());
  ASSERT_EQ(RunMode(), kRunModeIsp);

  // Back to the ROM code: the drive answers its vendor "done" status, which counts.
  ASSERT_EQ(controller.VendorCommand01(true), 0);
  EXPECT_EQ(controller.LastStatusCode(), 0xC0);
  EXPECT_EQ(controller.LastStatusCodeType(), 7);
  ASSERT_EQ(RunMode(), kRunModeRom);

  // The MP firmware in 16 KiB chunks: 40000 bytes are two whole chunks and a last one of
  // 15 sectors, flagged.
  const Bytes mp = Image(40000, "MPQ51501");
  station->ClearEvents();
  ASSERT_EQ(controller.WriteDataChunked(mp, static_cast<std::uint32_t>(mp.size()), 32, 0), 0);
  EXPECT_EQ(Commands(), (std::vector<Wire>{W(0xC1, 0, 4096, 0, 0x80000088, 0), W(0xC1, 0, 4096, 0, 0x80000088, 32),
                                           W(0xC1, 0, 1920, 0, 0x80000088, 0x80000040)}));
  EXPECT_EQ(controller.LastStatusCode(), 0xC0);
  ASSERT_EQ(RunMode(), kRunModeMpIsp);
  Bytes expected = mp;
  expected.resize(40448, 0);  // the last chunk ends in zeros
  station->WithNvmeDrive("Drive", [&](sim::NvmeDrive& d) { EXPECT_EQ(d.Vendor().MpImage(), expected); });

  // The production firmware in 32 KiB pieces, committed to run at once: ISP.
  const Bytes production = Image(65536, "Q1030A00");
  station->ClearEvents();
  ASSERT_EQ(controller.FirmwareImageDownload(production, 32768, 0), 0);
  ASSERT_EQ(controller.FirmwareImageDownload(Bytes(production.begin() + 32768, production.end()), 32768, 32768), 0);
  ASSERT_EQ(controller.FirmwareCommit(3, 1), 0);
  EXPECT_EQ(Commands(), (std::vector<Wire>{W(0x11, 0, 8191, 0), W(0x11, 0, 8191, 8192), W(0x10, 0, 0x19)}));
  ASSERT_EQ(RunMode(), kRunModeIsp);
  std::array<std::uint8_t, kIdentifyLength> identify{};
  ASSERT_TRUE(controller.Identify(identify, 0, true));
  EXPECT_EQ(std::string(identify.begin() + 64, identify.begin() + 72), "Q1030A00");

  // And back to the ROM code once more.
  station->ClearEvents();
  ASSERT_EQ(controller.VendorCommand01(true), 0);
  EXPECT_EQ(Commands(), std::vector<Wire>{W(0xC0, 0, 0, 0, 0x01, 1)});
  EXPECT_EQ(RunMode(), kRunModeRom);
}

TEST_P(ControllerRouteTest, VendorRefusalsAreNotAccepted) {
  BuildAttached(GetParam());
  // The production firmware takes no MP download.
  const Bytes mp = Image(2048, "MPQ51501");
  EXPECT_EQ(controller.WriteDataChunked(mp, 2048, 32, 0), -1);
  EXPECT_EQ(controller.LastStatusCode(), 0xC2);
  EXPECT_EQ(controller.LastStatusCodeType(), 7);
  EXPECT_EQ(Commands(), std::vector<Wire>{W(0xC1, 0, 512, 0, 0x88, 0)});
  // The ROM code clears no SMART counters.
  ASSERT_EQ(controller.VendorCommand01(true), 0);
  EXPECT_EQ(controller.VendorCommand0E(), -1);
  EXPECT_EQ(controller.LastStatusCode(), 0xC2);
}

TEST_P(ControllerRouteTest, LogPagesFormatAndThePayloadSize) {
  const bool inbox = GetParam().flags == DeviceFlags::kInboxNvme;
  const bool miniport = GetParam().flags == DeviceFlags::kNvmeMiniport;
  BuildAttached(GetParam());

  Bytes smart(512), vendor(1024);
  ASSERT_EQ(controller.GetLogPage(smart, 0x02, 512, kAllNamespaces), 0);
  ASSERT_EQ(controller.GetLogPage(vendor, 0xC6, 1024, kAllNamespaces), 0);
  EXPECT_EQ(Commands(), (std::vector<Wire>{W(0x02, kAllNamespaces, 0x007F0002), W(0x02, kAllNamespaces, 0x00FF00C6)}));
  EXPECT_EQ(platform::LoadLe16(smart, 1), 273 + 35);  // a cool drive, in kelvin
  EXPECT_EQ(std::string(vendor.begin() + 48, vendor.begin() + 56), "Q1027A01");

  // Clear-SMART: the counters, then a format. The inbox driver has no request for a format.
  station->ClearEvents();
  ASSERT_EQ(controller.VendorCommand0E(), 0);
  EXPECT_EQ(controller.FormatNvm(1), inbox ? -3 : 0);
  std::vector<Wire> expected = {W(0xC0, 0, 0, 0, 0x0E, 0)};
  if (!inbox) expected.push_back(W(0x80, 1, 0));
  EXPECT_EQ(Commands(), expected);
  ASSERT_EQ(controller.GetLogPage(vendor, 0xC6, 1024, kAllNamespaces), 0);
  EXPECT_EQ(platform::LoadLe32(vendor, 44), inbox ? 0u : 1u);  // formats

  // The payload size comes from the maker's driver; the other routes have none to ask.
  station->ClearEvents();
  std::array<std::uint8_t, 4> payload{};
  ASSERT_EQ(controller.ControlCode(payload, 4, kControlCodeMaxPayload), 0);
  EXPECT_EQ(platform::LoadLe32(payload, 0), miniport ? 1u : 0u);  // 256 bytes, as the register encodes it
  const std::vector<SimEvent> control = ControlCodeEvents();
  if (miniport) {
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(platform::LoadLe32(control[0].command, 16), kControlCodeMaxPayload);
    EXPECT_EQ(control[0].dataIn, (Bytes{0x01, 0x00, 0x00, 0x00}));
  } else {
    EXPECT_TRUE(station->Events().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, ControllerRouteTest, ::testing::Values(kInbox, kMiniport, kTunnel),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vorlane::device
