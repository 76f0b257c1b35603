#include "platform/SerialPort.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "support/PseudoTerminal.h"
#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

using Ms = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock;

// The station opens the slave side of a pseudo-terminal by its name; the test plays the
// host on the master side.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(line_.IsOpen()) << line_.Error(); }
  void TearDown() override { port_.reset(); }

  void OpenPort(int parity = 0) {
    std::string error;
    port_ = SerialPort::Open(line_.SlaveName(), parity, &error);
    ASSERT_NE(port_, nullptr) << error;
  }
  void HostSends(std::string_view bytes) { ASSERT_TRUE(line_.HostSends(bytes)); }
  std::string HostReceives(std::size_t expected) { return line_.HostReceives(expected); }
  termios Line() const {
    termios tio{};
    EXPECT_EQ(::tcgetattr(line_.Slave(), &tio), 0);
    return tio;
  }

  test::PseudoTerminal line_;
  std::unique_ptr<SerialPort> port_;
};

struct TimedRead {
  int count;
  std::string bytes;
  long long ms;
};

TimedRead ReadFor(SerialPort& port, std::size_t max, std::uint32_t timeoutMs = 500) {
  char buffer[256] = {};
  const auto start = SteadyTime::now();
  int n = port.Read(buffer, max, timeoutMs);
  const auto ms = std::chrono::duration_cast<Ms>(SteadyTime::now() - start).count();
  return {n, std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), ms};
}

TEST_F(SerialPortTest, AReadWaitsOutItsTimeRatherThanReturningOnTheFirstBytes) {
  OpenPort();
  HostSends("START_TEST");
  TimedRead r = ReadFor(*port_, 64);
  EXPECT_EQ(r.count, 10);
  EXPECT_EQ(r.bytes, "START_TEST");
  EXPECT_GE(r.ms, 450);
}

TEST_F(SerialPortTest, AReadReturnsAsSoonAsItsBufferIsFull) {
  OpenPort();
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
  HostSends(hundred);
  // A long time limit shows that a full buffer, not the time, ended the read.
  TimedRead first = ReadFor(*port_, 64, 10000);
  EXPECT_EQ(first.count, 64);
  EXPECT_EQ(first.bytes, hundred.substr(0, 64));
  EXPECT_LT(first.ms, 5000);
  TimedRead rest = ReadFor(*port_, 64);
  EXPECT_EQ(rest.count, 36);
  EXPECT_EQ(rest.bytes, hundred.substr(64));
}

TEST_F(SerialPortTest, BytesTricklingInAreCollectedInOneRead) {
  OpenPort();
  std::thread host([this] {
    for (const char* piece : {"START", "_TEST", " 1", "1110", "0000", "011"}) {
      HostSends(piece);
      std::this_thread::sleep_for(Ms(60));
    }
  });
  // The read asks for the whole line with a long limit: it returns once the last piece
  // is in, however late a loaded machine lets the host send it.
  const std::string line = "START_TEST 111100000011";
  TimedRead r = ReadFor(*port_, line.size(), 20000);
  host.join();
  EXPECT_EQ(r.bytes, line);
}

TEST_F(SerialPortTest, ASilentLineReadsNothing) {
  OpenPort();
  TimedRead r = ReadFor(*port_, 64, 100);
  EXPECT_EQ(r.count, 0);
  EXPECT_GE(r.ms, 90);
}

TEST_F(SerialPortTest, WritesReachTheOtherEnd) {
  OpenPort();
  EXPECT_TRUE(port_->Write("SCAN_READY"));
  EXPECT_EQ(HostReceives(10), "SCAN_READY");
  EXPECT_TRUE(port_->Write(std::string("00 01 \0\r\n", 9)));
  EXPECT_EQ(HostReceives(9), std::string("00 01 \0\r\n", 9)) << "raw bytes, no line-end translation";
}

TEST_F(SerialPortTest, TheLineIsSetTo9600BaudEightBitsOneStopBitNoFlowControl) {
  // Leave the line in a state the station must undo.
  termios dirty = Line();
  dirty.c_cflag |= CSTOPB | CRTSCTS | PARODD;
  dirty.c_iflag |= IXON | ICRNL;
  dirty.c_lflag |= ECHO | ICANON;
  ASSERT_EQ(::tcsetattr(line_.Slave(), TCSANOW, &dirty), 0);

  OpenPort();
  const termios tio = Line();
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS | PARODD), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);
}

TEST(SerialPortParityTest, TheParityCodeSetsTheLine) {
  // A pseudo-terminal drops PARENB itself, so odd and even show in PARODD and mark and
  // space in CMSPAR; none and even look alike here.
  struct Case {
    int parity;
    tcflag_t expected;
  };
  const Case cases[] = {{0, 0}, {1, PARODD}, {2, 0}, {3, PARODD | CMSPAR}, {4, CMSPAR}};
  for (const auto& c : cases) {
    test::PseudoTerminal line;
    ASSERT_TRUE(line.IsOpen()) << line.Error();
    // Opened twice: the second open finds the line already set as it asks.
    for (int round = 0; round < 2; ++round) {
      std::string error;
      auto port = SerialPort::Open(line.SlaveName(), c.parity, &error);
      ASSERT_NE(port, nullptr) << "parity " << c.parity << " round " << round << ": " << error;
      termios tio{};
      ASSERT_EQ(::tcgetattr(line.Slave(), &tio), 0);
      EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR), c.expected) << "parity " << c.parity;
    }
  }
}

TEST_F(SerialPortTest, UnknownParityAndNonSerialFilesAreRefused) {
  std::string error;
  EXPECT_EQ(SerialPort::Open(line_.SlaveName(), 7, &error), nullptr);
  EXPECT_EQ(error, "unsupported parity 7");

  test::TempFolder folder;
  test::WriteFileBytes(folder / "plain.txt", "x");
  EXPECT_EQ(SerialPort::Open(folder / "plain.txt", 0, &error), nullptr);
  EXPECT_NE(error.find("not a serial device"), std::string::npos) << error;
  EXPECT_EQ(SerialPort::Open(folder / "missing", 0, &error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST_F(SerialPortTest, TheLineIsNotSharedUntilClosed) {
  OpenPort();
  std::string error;
  EXPECT_EQ(SerialPort::Open(line_.SlaveName(), 0, &error), nullptr);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  port_->Close();
  EXPECT_NE(SerialPort::Open(line_.SlaveName(), 0, &error), nullptr) << error;
}

TEST_F(SerialPortTest, AClosedPortNeitherReadsNorWrites) {
  OpenPort();
  HostSends("SCAN");
  port_->Close();
  char buffer[8];
  EXPECT_FALSE(port_->IsOpen());
  EXPECT_EQ(port_->Read(buffer, sizeof buffer), -1);
  EXPECT_FALSE(port_->Write("x"));
}

TEST(ComPortDevicePathTest, ComNumbersMapThroughThePlatformSettings) {
  test::TempProgramFolder station;
  EXPECT_EQ(ComPortDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(ComPortDevicePath(4), "/dev/ttyS3");
  IniFile(station / "Platform.ini").WriteString("SERIAL", "COM4", "/dev/ttyUSB0");
  EXPECT_EQ(ComPortDevicePath(4), "/dev/ttyUSB0");
  EXPECT_EQ(ComPortDevicePath(1), "/dev/ttyS0");
}

// The mapping in an unreadable Platform.ini is unknown: no guessed device is named.
TEST(ComPortDevicePathTest, UnreadableSettingsNameNoDevice) {
  test::TempProgramFolder station;
  std::filesystem::create_directory(station / "Platform.ini");
  EXPECT_EQ(ComPortDevicePath(1), std::filesystem::path());
}

}  // namespace
}  // namespace vorlane::platform
