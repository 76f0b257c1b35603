#pragma once

// A small simulated station on a virtual clock, and requests built the way the device
// layer builds them, so the tests talk to the station only through DeviceBackend.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/device/DeviceBackend.h"
#include "sim/station/SimStation.h"
#include "support/Bytes.h"

namespace vorlane::sim::test {

using vorlane::test::Bytes;
using Command = std::array<std::uint8_t, 64>;

// Drives: 0 SATA (C:, system), 1 tunnel, 2 inbox, 3 miniport (Scsi port 4), 5 USB disk
// (E:), 6 tester board; a bare miniport drive on Scsi port 9.
extern const char* const kStationText;

// NVMe submission entries.
Command Identify(std::uint32_t cns, std::uint32_t nsid);
Command GetLogPage(std::uint8_t lid, std::uint32_t bytes, std::uint32_t nsid = 0xFFFFFFFF);
Command FirmwareDownload(std::uint32_t bytes, std::uint32_t byteOffset);
Command FirmwareCommit(std::uint32_t slot, std::uint32_t action);
Command FormatNvm(std::uint32_t nsid = 1);
Command WithOpcode(std::uint8_t opcode);

std::string Text(const Bytes& b, std::size_t at, std::size_t length);
std::uint32_t Le32(const Bytes& b, std::size_t at);
std::uint64_t Le64(const Bytes& b, std::size_t at);

struct ScsiResult {
  platform::IoStatus io;
  std::uint8_t status = 0;
  std::array<std::uint8_t, 32> sense{};
  Bytes data;
  std::uint32_t transferred = 0;
  std::uint8_t SenseKey() const { return sense[2] & 0x0F; }
  std::uint8_t Asc() const { return sense[12]; }
};

struct NvmeResult {
  bool carried = false;  // the route delivered the command and brought a completion back
  NvmeCompletion completion;
  Bytes data;
};

class SimStationTest : public ::testing::Test {
 public:
  void SetUp() override;

  platform::DeviceHandle Open(const platform::DevicePath& path);
  ScsiResult Scsi(platform::DeviceHandle h, Bytes cdb, bool dataIn, std::uint32_t length, Bytes dataOut = {});
  ScsiResult WriteBuffer(platform::DeviceHandle h, std::uint8_t id, const Bytes& data);
  ScsiResult ReadBuffer(platform::DeviceHandle h, std::uint8_t id, std::uint32_t length);
  ScsiResult Read10(platform::DeviceHandle h, std::uint32_t lba, std::uint16_t count);
  ScsiResult Write10(platform::DeviceHandle h, std::uint32_t lba, const Bytes& data);

  // One NVMe admin command by each route, built as the device layer's router builds it.
  NvmeResult Tunnel(platform::DeviceHandle h, const Command& c, const Bytes& dataOut, std::uint32_t inLength);
  NvmeResult Miniport(platform::DeviceHandle h, const Command& c, const Bytes& dataOut, std::uint32_t inLength);
  NvmeResult Inbox(platform::DeviceHandle h, const Command& c, const Bytes& dataOut, std::uint32_t inLength);
  platform::IoStatus ControlCode(platform::DeviceHandle h, std::uint32_t code);
  // A GPIO request on the tunnel: set (true when both blocks went through) and read.
  bool SetGpio(platform::DeviceHandle h, std::uint8_t function, std::uint16_t value);
  ScsiResult ReadGpio(platform::DeviceHandle h, std::uint8_t function);
  // Tunnel and miniport commands go to the I/O queue instead of the admin queue.
  bool ioQueue_ = false;


 protected:
  platform::VirtualClock clock_{1000};
  std::unique_ptr<platform::ScopedClock> scopedClock_;
  // What SetUp builds the station from: a fixture with a station of its own names its
  // description in its constructor.
  const char* stationText_ = kStationText;
  std::unique_ptr<SimStation> station_;
};

// One drive of each route in a test station, and the way to reach it.
struct RouteCase {
  const char* name;
  const char* drive;
  platform::DevicePath path;
  NvmeResult (SimStationTest::*send)(platform::DeviceHandle, const Command&, const Bytes&, std::uint32_t);
};
inline void PrintTo(const RouteCase& route, std::ostream* os) { *os << route.name; }

// A fixture over Base (a SimStationTest) run once per route: Send reaches the route's
// drive by the route's own wire protocol, through one handle opened on first use.
template <class Base>
class RouteFixture : public Base, public ::testing::WithParamInterface<RouteCase> {
 protected:
  NvmeResult Send(const Command& c, const Bytes& out = {}, std::uint32_t in = 0) {
    if (handle_ == platform::kInvalidDeviceHandle) handle_ = this->Open(this->GetParam().path);
    return (this->*(this->GetParam().send))(handle_, c, out, in);
  }
  platform::DeviceHandle handle_ = platform::kInvalidDeviceHandle;
};

}  // namespace vorlane::sim::test
