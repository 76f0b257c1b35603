// Binding controller objects to devices and the conversations around the drive: attach
// outcomes and location ids per transport, the driver's control codes, INQUIRY, sector
// writes and bridge port power.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/controller/NvmeController.h"
#include "device/controller/NvmeControllerLoopback.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "support/Bytes.h"

namespace vorlane::device {
namespace {

using test::Carried;
using test::DriveAnswer;
using test::LoopbackDrive;
using test::NotCarried;
using test::Route;
using test::WireCommand;
using vorlane::test::Bytes;
using Strings = std::vector<std::string>;

// Where the drives of these tests sit.
constexpr std::uint32_t kInboxSlotId = 0x00030011;                 // PCI bus 3, device 2, function 1
const Bytes kDriverLocation = {0x11, 0x22, 0x33, 0x44};            // the miniport driver's answer
// Byte 0 (0x11) becomes the low byte and byte 2 (0x33) the next one; bytes 1 and 3 are dropped.
constexpr std::uint32_t kDriverLocationId = 0x3311;                // its bytes 0 and 2
// Stored little-endian, 0x00030011 is 11 00 03 00, so bytes 0 and 2 give 0x11 and 0x03.
constexpr std::uint32_t kInboxLocationId = 0x0311;                 // the slot id's bytes 0 and 2
// Port 3 of a four-port tester hub, hub number 2.
DeviceLocation TesterHubPort() {
  // These fields make up the low three bytes of the tunnel location id: port 3 in bits 0-7, port
  // count 4 in bits 8-15 and hub number 2 in bits 16-23, together 0x020403. The flag decides
  // whether the slot code is read for the top byte.
  DeviceLocation location;
  location.port = 3;
  location.hubPortCount = 4;
  location.hubNumber = 2;
  location.testerHubFlag = 1;
  return location;
}
constexpr std::uint8_t kSlotCode = 0x85;
// 0x85 keeps 0x05 in its low 7 bits, and the set bit 31 brings the top byte back to 0x85.
constexpr std::uint32_t kTesterHubLocationId = 0x85020403;         // slot code's low 7 bits in 24-30, bit 31

// Tells the controller information read from the other commands in the drive's record; the tests
// count these to see how often an attach tried.
bool IsInfoRead(const WireCommand& c) { return c.opcode == 0xC2 && c.Cdw(12) == 0x40; }

template <std::size_t N>
std::string FieldText(const std::array<char, N>& field) {
  return std::string(field.begin(), std::find(field.begin(), field.end(), '\0'));
}

std::string SerialOf(const VX5150QE& controller) {
  // All 20 characters are returned, NULs included, so a cleared identity compares equal to a
  // string of 20 NULs and not to an empty one.
  std::array<char, 20> serial{};
  controller.GetSerialNumber(serial);
  return std::string(serial.begin(), serial.end());
}

// A drive on one route, as the scan hands it over: located, with a bridge INQUIRY that
// names the bridge's product at bytes 40-55.
struct Station {
  explicit Station(Route route) : drive(route) {
    device = drive.MakeDevice();
    device->SetSlotId(kInboxSlotId);
    device->SetLocation(TesterHubPort());
    drive.slotCode = kSlotCode;
    platform::StoreText(drive.inquiryData, 8, "BRIDGE  ");
    platform::StoreText(drive.inquiryData, 40, "USB3-NVME-BRIDGE");
    // The location code gets the four driver bytes, and other codes succeed without data. Tests
    // that need a failing or different driver replace this function.
    drive.answerControlCode = [](std::uint32_t code, const Bytes&) {
      return code == kControlCodeLocation ? Carried(kDriverLocation) : Carried();
    };
  }
  // Declared before the device so that it is destroyed after it: the device made from this drive
  // still has its drive while it goes away.
  LoopbackDrive drive;
  std::unique_ptr<StorageDevice> device;
};

// A drive whose controller information carries the signature VX5150QE attaches by.
DriveAnswer AnswerAsVx5150(const WireCommand& command) { return test::AnswerAsModel("VX5150", command); }

// ---------------------------------------------------------------- VX5150QE::Attach

struct AttachCase {
  const char* name;
  Route route;
  int silentReads;        // information reads the drive leaves unanswered before it answers
  const char* signature;  // in the drive's controller information
  bool locationAnswered;  // the maker's driver tells where the drive sits
  bool attached;
  int reads;
  bool identity;
  std::uint32_t locationId;
};

// Runs an attach on a fresh station per row and checks both the object and the device afterwards.
// A drive that stays silent or names another model is asked 20 times before the attach gives up.
// On a tunnel, silence still attaches the drive by its place, without an identity, but an answer
// naming another model is refused there as well.
TEST(ControllerAttachTest, OutcomesPerTransport) {
  const AttachCase cases[] = {
      {"miniport drive", Route::Miniport, 0, "VX5150", true, true, 1, true, kDriverLocationId},
      {"bare Scsi port", Route::ScsiPort, 0, "VX5150", true, true, 1, true, kDriverLocationId},
      {"inbox drive", Route::Inbox, 0, "VX5150", true, true, 1, true, kInboxLocationId},
      {"tunnel drive", Route::Tunnel, 0, "VX5150", true, true, 1, true, kTesterHubLocationId},
      {"answers on the third try", Route::Miniport, 2, "VX5150", true, true, 3, true, kDriverLocationId},
      {"tunnel answers on the third try", Route::Tunnel, 2, "VX5150", true, true, 3, true, kTesterHubLocationId},
      {"location not told: 0", Route::Miniport, 0, "VX5150", false, true, 1, true, 0},
      {"another controller model", Route::Miniport, 0, "VX5140", true, false, 20, false, 0},
      {"tunnel with another model", Route::Tunnel, 0, "VX5140", true, false, 20, false, 0},
      {"silent miniport drive", Route::Miniport, 20, "VX5150", true, false, 20, false, 0},
      {"silent tunnel drive: attached by its place", Route::Tunnel, 20, "VX5150", true, true, 20, false,
       kTesterHubLocationId},
  };
  for (const AttachCase& c : cases) {
    SCOPED_TRACE(c.name);
    Station station(c.route);
    LoopbackDrive& drive = station.drive;
    const std::string signature = c.signature;
    drive.answerCommand = [&](const WireCommand& command) {
      // The record already contains the command being answered, so the first read counts as 1.
      // With silentReads at 2, reads 1 and 2 go unanswered and read 3 is answered, which makes the
      // 3 reads the table expects.
      const auto reads = std::ranges::count_if(drive.Commands(), IsInfoRead);
      if (IsInfoRead(command) && reads <= c.silentReads) return NotCarried();
      return test::AnswerAsModel(signature, command);
    };
    if (!c.locationAnswered) {
      // A failed location query does not fail the attach; the id is then 0.
      drive.answerControlCode = [](std::uint32_t, const Bytes&) { return NotCarried(); };
    }
    VX5150QE controller;

    EXPECT_EQ(controller.Attach(*station.device), c.attached);
    EXPECT_EQ(controller.IsAttached(), c.attached);
    EXPECT_EQ(std::ranges::count_if(drive.Commands(), IsInfoRead), c.reads);
    EXPECT_EQ(SerialOf(controller), c.identity ? std::string(test::kLoopbackSerial) : std::string(20, '\0'));
    // The first information read gets 5 s, every later command 10 s.
    const auto& commands = drive.Commands();
    // Stops here on an empty record, since front() below needs at least one command.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front().timeout, 5u);
    for (std::size_t i = 1; i < commands.size(); ++i) {
      // Identify on the inbox route travels as a property query, which carries no timeout;
      // substituting 10 takes those entries out of the check.
      const bool carriesTimeout = commands[i].opcode != 0x06 || c.route != Route::Inbox;  // not a property query
      EXPECT_EQ(carriesTimeout ? commands[i].timeout : 10u, 10u) << i;
    }
    // The device is left at 10 s after a failed attach too, as long as it could be opened. Only a
    // refused open keeps the default.
    EXPECT_EQ(station.device->GetTimeout(), 10u);
    EXPECT_FALSE(station.device->IsOpen());
    // On failure VX5150QE lets go of the device, so flags and name come back empty. The VX5140
    // classes tested further down keep theirs.
    if (c.attached) {
      EXPECT_EQ(controller.GetLocationId(), c.locationId);
      EXPECT_EQ(controller.FormatDeviceName(), station.device->GetDisplayName());
      EXPECT_EQ(controller.GetTransportFlags(), station.device->GetFlags());
    } else {
      EXPECT_EQ(controller.GetTransportFlags(), 0u) << "the object keeps no device";
      EXPECT_EQ(controller.GetDeviceName(), "");
    }
  }
}

// The whole conversation of one successful attach, per transport: opened once (by path, or
// by the Scsi port for the maker's driver), information, both Identify reads, location,
// on a bridge its INQUIRY, closed once.
TEST(ControllerAttachTest, ConversationOfASuccessfulAttach) {
  struct Case {
    Route route;
    std::string open;
    Strings events;
  };
  // What differs per route is the way to the location. The maker's driver is asked by control
  // code, the inbox route sends nothing because the slot id is already known, and the tunnel reads
  // a GPIO for the slot code and then asks the bridge for its INQUIRY.
  const Case cases[] = {
      {Route::Miniport, "open \\\\.\\Scsi4:", {"nvme C2 40", "nvme 06 0", "nvme 06 0", "control E0001C00"}},
      {Route::ScsiPort, "open \\\\.\\Scsi4:", {"nvme C2 40", "nvme 06 0", "nvme 06 0", "control E0001C00"}},
      {Route::Inbox, "open \\\\.\\PHYSICALDRIVE1", {"nvme C2 40", "nvme 06 0", "nvme 06 0"}},
      {Route::Tunnel, "open \\\\.\\PHYSICALDRIVE1",
       {"nvme C2 40", "nvme 06 0", "nvme 06 0", "gpio read 6", "inquiry[16] 64/64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    Station station(c.route);
    station.drive.answerCommand = AnswerAsVx5150;
    VX5150QE controller;
    ASSERT_TRUE(controller.Attach(*station.device));
    EXPECT_EQ(station.drive.Events(), c.events);
    // Exactly one open and one close: the whole conversation has to share a single handle.
    EXPECT_EQ(station.drive.Handles(), (Strings{c.open, "close"}));
    // Identify Namespace 1 first, then Identify Controller.
    const auto& commands = station.drive.Commands();
    // Command 0 is the information read, so the Identify pair starts at index 1. The first dword
    // kept in cdw is command dword 10, whose value selects the structure: 0 for the namespace, 1
    // for the controller.
    EXPECT_EQ(commands[1].nsid, 1u);
    EXPECT_EQ(commands[1].cdw[0], 0u);
    EXPECT_EQ(commands[2].nsid, 0u);
    EXPECT_EQ(commands[2].cdw[0], 1u);

    std::array<char, 40> model{};
    controller.GetModelName(model);
    std::array<char, 8> firmware{};
    controller.GetFirmwareVersion(firmware);
    // Compares just the length of the expected model, because the field is 40 characters wide and
    // the rest is padding.
    EXPECT_EQ(std::string(model.data(), test::kLoopbackModel.size()), test::kLoopbackModel);
    EXPECT_EQ(std::string(firmware.begin(), firmware.end()), test::kLoopbackFirmware);
    // The 16 product characters leave the last four bytes at 0. On routes without a bridge the
    // whole id stays zero.
    std::array<std::uint8_t, 20> bridgeText{};
    if (c.route == Route::Tunnel) platform::StoreText(bridgeText, 0, "USB3-NVME-BRIDGE");
    EXPECT_EQ(controller.GetUsbProductId(), bridgeText);
  }
}

// A refused open ends the attach before anything is sent. The timeout is still the default, which
// shows that it is not changed until the device is open.
TEST(ControllerAttachTest, DeviceThatCannotBeOpenedIsNotAttached) {
  Station station(Route::Miniport);
  station.drive.refuseOpen = true;
  VX5150QE controller;
  EXPECT_FALSE(controller.Attach(*station.device));
  EXPECT_TRUE(station.drive.Events().empty());
  EXPECT_EQ(station.drive.Handles(), Strings{"refused \\\\.\\Scsi4:"});
  EXPECT_EQ(station.device->GetTimeout(), StorageDevice::kDefaultTimeout);
  EXPECT_EQ(controller.GetTransportFlags(), 0u);
}

// Identify Controller may fail without failing the attach, so the object must not go on showing
// the serial of the attach before. The check covers the detach and the second attach together and
// does not tell which of them clears it.
TEST(ControllerAttachTest, IdentityIsClearedWhenIdentifyControllerFails) {
  Station station(Route::Miniport);
  station.drive.answerCommand = AnswerAsVx5150;
  VX5150QE controller;
  ASSERT_TRUE(controller.Attach(*station.device));
  ASSERT_EQ(SerialOf(controller), test::kLoopbackSerial);

  station.drive.answerCommand = [](const WireCommand& command) {
    // Dword 10 equal to 1 picks out Identify Controller; the information read and Identify
    // Namespace still succeed, so the attach gets through.
    return command.opcode == 0x06 && command.Cdw(10) == 1 ? test::Status(0x02, 0) : AnswerAsVx5150(command);
  };
  controller.Detach();
  EXPECT_FALSE(controller.IsAttached());
  ASSERT_TRUE(controller.Attach(*station.device));
  EXPECT_EQ(SerialOf(controller), std::string(20, '\0'));
}

// ---------------------------------------------------------------- the other attaches

TEST(ControllerAttachTest, IntermediateClassesAttachOnceAndKeepTheirDevice) {
  // Covers two ways to accept a device: by the model in the controller information, and by the PCI
  // id that the driver reports. Unlike VX5150QE, the first way reads the information once and does
  // not retry, and the second sends no information read at all.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<VX5140>()> make;
    std::function<bool(VX5140&, StorageDevice&)> attach;
    Route route;
    const char* signature;
    // Left empty, the driver does not answer the code; that differs from an answered id of 0,
    // although both are refused.
    std::optional<std::uint32_t> pciId;  // the driver's answer to E0001C28h
    bool attached;
    int reads;
  };
  // Goes through the NVMeSsdHba interface, whereas the PCI id route calls a method of VX5140
  // itself.
  const auto viaSlot0 = [](VX5140& c, StorageDevice& d) { return static_cast<NVMeSsdHba&>(c).Attach(d); };
  const auto byPciId = [](VX5140& c, StorageDevice& d) { return c.AttachByPciId(d); };
  const auto vx5140 = [] { return std::make_unique<VX5140>(); };
  const auto vx5140qe = []() -> std::unique_ptr<VX5140> { return std::make_unique<VX5140QE>(); };
  // The PCI id carries the vendor in its low half and the device in its high half. 0x51501D5A is
  // accepted and 0x12341D5A is refused, so a matching vendor alone is not enough. On a tunnel the
  // id does not matter and the same 0x12341D5A attaches.
  const Case cases[] = {
      {"VX5140 of its own model", vx5140, viaSlot0, Route::Miniport, "VX5140", {}, true, 1},
      {"VX5140 of another model", vx5140, viaSlot0, Route::Miniport, "VX5150", {}, false, 1},
      {"VX5140QE of its own model", vx5140qe, viaSlot0, Route::Inbox, "VX5140", {}, true, 1},
      {"VX5140 on a silent tunnel", vx5140, viaSlot0, Route::Tunnel, nullptr, {}, true, 1},
      {"by the maker's PCI id", vx5140, byPciId, Route::Miniport, "", 0x51501D5A, true, 0},
      {"by a partner's PCI id", vx5140, byPciId, Route::Miniport, "", PciId(kMakerPciVendorId, 0x5157), true, 0},
      {"by an unknown PCI id", vx5140, byPciId, Route::Miniport, "", 0x12341D5A, false, 0},
      {"by PCI id 0", vx5140, byPciId, Route::Miniport, "", 0, false, 0},
      {"by PCI id on a tunnel", vx5140, byPciId, Route::Tunnel, "", 0x12341D5A, true, 0},
      {"by PCI id on the inbox driver", vx5140, byPciId, Route::Inbox, "", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station station(c.route);
    const char* signature = c.signature;
    station.drive.answerCommand = [signature](const WireCommand& command) {
      // A null signature stands for a drive that does not answer at all; other strings are
      // answered as the model name.
      return signature == nullptr ? NotCarried() : test::AnswerAsModel(signature, command);
    };
    const std::optional<std::uint32_t> pciId = c.pciId;
    station.drive.answerControlCode = [pciId](std::uint32_t code, const Bytes&) {
      // The answer is 8 bytes long with the id little-endian in the first four; the rest stays 0.
      Bytes answer(8, 0);
      if (code != kControlCodePciId || !pciId) return NotCarried();
      platform::StoreLe32(answer, 0, *pciId);
      return Carried(answer);
    };
    const auto controller = c.make();
    EXPECT_EQ(c.attach(*controller, *station.device), c.attached);
    EXPECT_EQ(std::ranges::count_if(station.drive.Commands(), IsInfoRead), c.reads);
    // Holds for refused devices too, so set transport flags do not prove that one of these
    // attaches succeeded.
    EXPECT_NE(controller->GetTransportFlags(), 0u) << "the device stays set";
    EXPECT_EQ(station.device->GetTimeout(), StorageDevice::kDefaultTimeout);
    EXPECT_FALSE(station.device->IsOpen());
  }
}

TEST(ControllerAttachTest, VX5140RefusesADeviceWithoutAnNvmeTransport) {
  LoopbackDrive drive(Route::Miniport);
  // Built directly instead of through MakeDevice(), so no transport has been found for it. Both
  // attaches must turn it down before opening it, which is why no handle is recorded.
  StorageDevice unprobed(drive);
  VX5140 controller;
  EXPECT_FALSE(controller.Attach(unprobed));
  EXPECT_FALSE(controller.AttachByPciId(unprobed));
  EXPECT_TRUE(drive.Handles().empty());
}

// ---------------------------------------------------------------- control codes

// The location code is answered without a driver on the inbox and tunnel transports; their
// other codes do nothing. Only the maker's driver (Scsi port) receives a "QrvCtrl " block.
TEST(ControllerControlCodeTest, AnsweredPerTransport) {
  struct Case {
    const char* name;
    Route route;
    std::uint32_t code;
    Bytes answer;
    Strings events;
  };
  // The caller gets the full 32-bit value here. For the inbox route that is the whole slot id
  // 0x00030011, not the shortened 0x0311 that GetLocationId() gives.
  Bytes inboxAnswer(4), tunnelAnswer(4);
  platform::StoreLe32(inboxAnswer, 0, kInboxSlotId);
  platform::StoreLe32(tunnelAnswer, 0, kTesterHubLocationId);
  const Case cases[] = {
      {"inbox location", Route::Inbox, kControlCodeLocation, inboxAnswer, {}},
      {"tunnel location", Route::Tunnel, kControlCodeLocation, tunnelAnswer, {"gpio read 6"}},
      {"inbox stop", Route::Inbox, kControlCodeStopDriver, {0xEE, 0xEE, 0xEE, 0xEE}, {}},
      {"tunnel payload size", Route::Tunnel, kControlCodeMaxPayload, {0xEE, 0xEE, 0xEE, 0xEE}, {}},
      {"Scsi-port location", Route::ScsiPort, kControlCodeLocation, kDriverLocation, {"control E0001C00"}},
      {"Scsi-port payload size", Route::ScsiPort, kControlCodeMaxPayload, {0, 1, 0, 0}, {"control E0001E44"}},
      {"miniport stop", Route::Miniport, kControlCodeStopDriver, {0xEE, 0xEE, 0xEE, 0xEE}, {"control E0001C10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station station(c.route);
    Bytes sent;
    // Keeps the data of the last control code so that the test can see what reached the driver.
    // Codes without an answer of their own echo the data back.
    station.drive.answerControlCode = [&sent](std::uint32_t code, const Bytes& data) {
      sent = data;
      if (code == kControlCodeLocation) return Carried(kDriverLocation);
      if (code == kControlCodeMaxPayload) return Carried({0, 1, 0, 0});
      return Carried(data);
    };
    VX5150QE controller;
    station.drive.answerCommand = AnswerAsVx5150;
    ASSERT_TRUE(controller.Attach(*station.device));
    // The attach has already queried the location, so its events have to go before the call under
    // test.
    station.drive.ClearRecord();

    // 0xEE marks bytes nobody wrote. Where the table expects four of them, the route either did
    // nothing or, for the miniport stop, the driver echoed them.
    Bytes buffer(4, 0xEE);
    EXPECT_EQ(controller.ControlCode(buffer, 4, c.code), 0);
    EXPECT_EQ(buffer, c.answer);
    EXPECT_EQ(station.drive.Events(), c.events);
    // Leaves out the tunnel because its event is a GPIO read, which carries no block from the
    // caller.
    if (!station.drive.Events().empty() && c.route != Route::Tunnel) {
      EXPECT_EQ(sent, Bytes(4, 0xEE)) << "the caller's bytes travel in the block";
    }
  }
}

TEST(ControllerControlCodeTest, FailedDriverRouteGivesMinus3AndKeepsTheBuffer) {
  Station station(Route::ScsiPort);
  station.drive.answerCommand = AnswerAsVx5150;
  VX5150QE controller;
  ASSERT_TRUE(controller.Attach(*station.device));
  // Swapped in after the attach, so that the failure hits just the call below.
  station.drive.answerControlCode = [](std::uint32_t, const Bytes&) { return NotCarried(); };
  Bytes buffer(4, 0xEE);
  EXPECT_EQ(controller.ControlCode(buffer, 4, kControlCodeMaxPayload), -3);
  EXPECT_EQ(buffer, Bytes(4, 0xEE));
}

// ---------------------------------------------------------------- tunnel location id

TEST(ControllerTunnelLocationTest, FormsOfTheId) {
  // The top byte tells the forms apart: 0xFF off a tester hub, where no GPIO is read; bit 31 plus
  // the slot code on a tester hub; and bit 31 alone, 0x80, when the bridge gives no usable answer.
  struct Case {
    const char* name;
    std::uint8_t testerHub;
    std::optional<std::uint8_t> slotCode;  // none: the bridge's answer is not a "GPIO" answer
    std::uint32_t id;
    Strings events;
  };
  const Case cases[] = {
      {"not on a tester hub", 0, kSlotCode, 0xFF020403, {}},
      {"tester hub with a slot code", 1, kSlotCode, 0x85020403, {"gpio read 6"}},
      {"tester hub without a GPIO answer", 1, std::nullopt, 0x80020403, {"gpio read 6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackDrive drive(Route::Tunnel);
    const auto device = drive.MakeDevice();
    DeviceLocation location = TesterHubPort();
    location.testerHubFlag = c.testerHub;
    device->SetLocation(location);
    drive.slotCode = c.slotCode;
    EXPECT_EQ(TunnelLocationIdOf(*device), c.id);
    EXPECT_EQ(drive.Events(), c.events);
  }
  // Even with all location fields at 0 the top byte is set, which keeps a tunnel id distinct from
  // 0, the id of a drive whose location is not known.
  EXPECT_EQ(ComposeTunnelLocationId({}, std::nullopt), 0xFF000000u) << "never 0";
}

TEST(ControllerTunnelLocationTest, NonTunnelIdTakesAnswerBytes0And2) {
  const std::array<std::uint8_t, 4> answer = {0xAB, 0xCD, 0xEF, 0x12};
  // 0xAB is byte 0 and stays low, 0xEF is byte 2 and moves to bits 8-15; 0xCD and 0x12 do not take
  // part.
  EXPECT_EQ(LocationIdFromAnswer(answer), 0xEFABu);
}

// ---------------------------------------------------------------- INQUIRY and sectors

TEST(ControllerInquiryTest, AllocationLengthIsClampedTo65535) {
  struct Case {
    int length;
    const char* event;
  };
  // The allocation length of an INQUIRY is a 16-bit field. Cut to 16 bits, 65536 would turn into a
  // request for 0 bytes, so it is clamped to 65535 instead, and -1 ends up there as well. A length
  // of 0 is passed on as it is.
  const Case cases[] = {
      {64, "inquiry[16] 64/64"},
      {0, "inquiry[16] 0/0"},
      {65535, "inquiry[16] 65535/65535"},
      {65536, "inquiry[16] 65535/65535"},
      {-1, "inquiry[16] 65535/65535"},
  };
  Station station(Route::Tunnel);
  station.drive.answerCommand = AnswerAsVx5150;
  VX5150QE controller;
  ASSERT_TRUE(controller.Attach(*station.device));
  // As large as the clamped maximum, since a buffer shorter than the length is refused before
  // anything is sent.
  Bytes buffer(65535);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    station.drive.ClearRecord();
    EXPECT_EQ(controller.Inquiry(buffer, c.length), 1);
    EXPECT_EQ(station.drive.Events(), Strings{c.event});
  }
  station.drive.ClearRecord();
  Bytes small(16);
  EXPECT_NE(controller.Inquiry(small, 64), 1) << "a buffer shorter than the length is refused";
  EXPECT_TRUE(station.drive.Events().empty());
}

// Although the maker's driver is reached through the Scsi port, the write goes to the physical
// drive path. The call closes the device if it opened it itself, also after a failed write, and
// leaves a handle held by the caller open.
TEST(ControllerWriteSectorsTest, OpensTheDeviceByItsPathForTheWrite) {
  struct Case {
    const char* name;
    bool heldOpen;
    bool refuseOpen;
    bool failWrite;
    int result;
    Strings events;
    Strings handles;
  };
  const Case cases[] = {
      {"closed device", false, false, false, 0, {"write10 5 2"}, {"open \\\\.\\PHYSICALDRIVE1", "close"}},
      {"held open by the caller", true, false, false, 0, {"write10 5 2"}, {}},
      {"cannot be opened", false, true, false, -12, {}, {"refused \\\\.\\PHYSICALDRIVE1"}},
      {"the write fails", false, false, true, -127, {"write10 5 2"}, {"open \\\\.\\PHYSICALDRIVE1", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station station(Route::Miniport);
    station.drive.answerCommand = AnswerAsVx5150;
    VX5150QE controller;
    ASSERT_TRUE(controller.Attach(*station.device));
    if (c.heldOpen) {
      ASSERT_TRUE(station.device->Open());
    }
    // Must come after the attach and the caller's own open, or their handles would be counted as
    // the write's. The refusal is likewise set afterwards, as the attach needs a working open.
    station.drive.ClearRecord();
    station.drive.refuseOpen = c.refuseOpen;
    station.drive.failWrite10 = c.failWrite;
    // Two sectors of 512 bytes, matching the count passed below.
    const Bytes zeros(1024, 0);
    EXPECT_EQ(controller.WriteSectors(5, 2, zeros), c.result);
    EXPECT_EQ(station.drive.Events(), c.events);
    EXPECT_EQ(station.drive.Handles(), c.handles);
    EXPECT_EQ(station.device->IsOpen(), c.heldOpen);
  }
}

// ---------------------------------------------------------------- bridge port power

TEST(ControllerBridgePowerTest, GpioSequenceAndSleep) {
  // Power is switched by GPIO 2, with GPIO 5 as an optional first step when turning off. A refusal
  // of GPIO 5 is ignored, but a refusal of GPIO 2 fails the call and skips the wait. A wait of 0
  // means the default of 5000 ms; other values are slept as given.
  struct Case {
    const char* name;
    std::function<bool(VX5150QE&)> call;
    // GPIO numbers whose set command the bridge turns down; the attempt still appears in the
    // events.
    std::set<std::uint8_t> refused;
    bool result;
    Strings events;
    std::uint64_t sleptMs;
  };
  const Case cases[] = {
      {"off with the first step", [](VX5150QE& c) { return c.PowerOffBridgePort(true, 0); }, {}, true,
       {"gpio set 5 0", "gpio set 2 0"}, 5000},
      {"off, 1 ms", [](VX5150QE& c) { return c.PowerOffBridgePort(false, 1); }, {}, true, {"gpio set 2 0"}, 1},
      {"off, the first step refused", [](VX5150QE& c) { return c.PowerOffBridgePort(true, 500); }, {5}, true,
       {"gpio set 5 0", "gpio set 2 0"}, 500},
      {"off refused", [](VX5150QE& c) { return c.PowerOffBridgePort(false, 500); }, {2}, false, {"gpio set 2 0"}, 0},
      {"on, 8000 ms", [](VX5150QE& c) { return c.PowerOnBridgePort(8000); }, {}, true, {"gpio set 2 1"}, 8000},
      {"on, default wait", [](VX5150QE& c) { return c.PowerOnBridgePort(0); }, {}, true, {"gpio set 2 1"}, 5000},
      {"on refused", [](VX5150QE& c) { return c.PowerOnBridgePort(1); }, {2}, false, {"gpio set 2 1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Station station(Route::Tunnel);
    station.drive.answerCommand = AnswerAsVx5150;
    VX5150QE controller;
    ASSERT_TRUE(controller.Attach(*station.device));
    station.drive.ClearRecord();
    station.drive.failingGpioSets = c.refused;
    // Installed after the attach, so the slept time belongs to the power call alone. The clock is
    // virtual, so the 8000 ms case does not really wait.
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    EXPECT_EQ(c.call(controller), c.result);
    EXPECT_EQ(station.drive.Events(), c.events);
    EXPECT_EQ(clock.SleptMs(), c.sleptMs);
  }
}

}  // namespace
}  // namespace vorlane::device
