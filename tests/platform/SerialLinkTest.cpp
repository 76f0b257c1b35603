/*
 * Checks the path of a host command from OpenComPort through UARTSendCommand to the far end of the
 * line, together with the debug log it leaves. Each test opens the slave side, sends, and compares
 * the bytes the master side receives with the captured log text. The log is compared whole, so a
 * capture starts after the open or is cleared between sends where one send's line is wanted alone.
 */
#include "platform/SerialPort.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "support/PseudoTerminal.h"
#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempFolder;
using test::TempProgramFolder;
using test::WriteFileBytes;

// ---------------------------------------------------------------- serial host link

// A pseudo-terminal stands in for the COM port: the station opens the slave side by its
// name, the test plays the host on the master side.
class SerialLinkTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on a line that did not
  // open.
  void SetUp() override { ASSERT_TRUE(line_.IsOpen()) << line_.Error(); }

  // Outlives the ports, which are locals of the test bodies and close first.
  test::PseudoTerminal line_;
};

TEST_F(SerialLinkTest, SendsTheTextAndLogsIt) {
  ComHandle port = OpenComPort(line_.SlaveName(), 0);
  ASSERT_NE(port, nullptr);
  platform::DebugCapture debug;
  ASSERT_TRUE(UARTSendCommand(port, "SCAN_READY"));
  EXPECT_EQ(line_.HostReceives(10), "SCAN_READY");
  EXPECT_EQ(debug.Text(), "[RS232]Send:SCAN_READY, Size:10\n");

  debug.Clear();
  ASSERT_TRUE(UARTSendCommand(port, "00 %d %s "));
  EXPECT_EQ(line_.HostReceives(9), "00 %d %s ");
  EXPECT_EQ(debug.Text(), "[RS232]Send:00 %d %s , Size:9\n") << "the text is logged as it is, not as a format";
}

TEST_F(SerialLinkTest, EachSendIsOneLineOfTheLogWithItsControlBytesEscaped) {
  ComHandle port = OpenComPort(line_.SlaveName(), 0);
  ASSERT_NE(port, nullptr);
  platform::DebugCapture debug;
  // Size in the log counts the 9 bytes sent, not the 17 characters of their escaped form.
  const std::string text("00 FF\r\n\x01\xFE", 9);
  ASSERT_TRUE(UARTSendCommand(port, text));
  EXPECT_EQ(line_.HostReceives(9), text) << "the line itself is sent as it is";
  EXPECT_EQ(debug.Text(), "[RS232]Send:00 FF\\r\\n\\x01\\xFE, Size:9\n");
}

TEST_F(SerialLinkTest, LongTextIsSentWholeAndLoggedAsTooLong) {
  ComHandle port = OpenComPort(line_.SlaveName(), 0);
  ASSERT_NE(port, nullptr);
  // 512 is the longest text the log shows. One beyond it is replaced in the log by the "600 > 512"
  // message, yet the line still carries all 600 bytes.
  const std::string exact(512, 'a');
  const std::string tooLong(600, 'b');
  platform::DebugCapture debug;
  ASSERT_TRUE(UARTSendCommand(port, exact));
  EXPECT_EQ(line_.HostReceives(512), exact);
  EXPECT_EQ(debug.Text(), "[RS232]Send:" + exact + ", Size:512\n");
  debug.Clear();
  ASSERT_TRUE(UARTSendCommand(port, tooLong));
  EXPECT_EQ(line_.HostReceives(600), tooLong);
  EXPECT_EQ(debug.Text(), "[RS232]UARTSendCommand buffer is not enought, 600 > 512\n");
}

TEST_F(SerialLinkTest, WithoutAnOpenPortNothingIsWritten) {
  // Started before the open, so the empty log at the end also shows that a successful open writes
  // nothing, and neither does a send on a null or closed port.
  platform::DebugCapture debug;
  EXPECT_FALSE(UARTSendCommand(nullptr, "SCAN_READY"));
  ComHandle port = OpenComPort(line_.SlaveName(), 0);
  ASSERT_NE(port, nullptr);
  port->Close();
  EXPECT_FALSE(UARTSendCommand(port, "SCAN_READY"));
  EXPECT_EQ(debug.Text(), "");
  // Nothing should come, so this waits the full 200 ms; a longer wait would only slow the test.
  EXPECT_EQ(line_.HostReceives(1, std::chrono::milliseconds(200)), "");
}

TEST_F(SerialLinkTest, AFailedWriteIsLoggedAndReported) {
  ComHandle port = OpenComPort(line_.SlaveName(), 0);
  ASSERT_NE(port, nullptr);
  line_.CloseHost();  // the host side is gone: writes fail
  platform::DebugCapture debug;
  EXPECT_FALSE(UARTSendCommand(port, "SCAN_READY"));
  EXPECT_EQ(debug.Text(), "[RS232]UARTSendCommand() fail\n");
}

TEST_F(SerialLinkTest, ASecondOpenOfTheLineIsRefusedUntilTheFirstIsClosed) {
  ComHandle first = OpenComPort(line_.SlaveName(), 0);
  ASSERT_NE(first, nullptr);
  {
    platform::DebugCapture debug;
    EXPECT_EQ(OpenComPort(line_.SlaveName(), 0), nullptr);
    EXPECT_TRUE(debug.Contains("[RS232]OpenComPort(" + line_.SlaveName() + ") fail"));
  }
  // Letting go of the handle is enough to free the line, without a call to Close().
  first.reset();
  EXPECT_NE(OpenComPort(line_.SlaveName(), 0), nullptr);
}

TEST_F(SerialLinkTest, ComNamesAreMappedThroughThePlatformSettings) {
  TempProgramFolder station;
  // The mapping has to be in the program folder's settings before the open that looks it up.
  platform::IniFile(station / "Platform.ini").WriteString("SERIAL", "COM7", line_.SlaveName());
  // The Windows device form and the bare name lead to the same line. The handle ends with each
  // round; kept longer, it would make the second open fail.
  for (const char* name : {"\\\\.\\COM7", "COM7"}) {
    ComHandle port = OpenComPort(name, 2);
    ASSERT_NE(port, nullptr) << name;
    ASSERT_TRUE(UARTSendCommand(port, "CLOSE_AP")) << name;
    EXPECT_EQ(line_.HostReceives(8), "CLOSE_AP") << name;
  }
  platform::DebugCapture debug;
  EXPECT_EQ(OpenComPort((station / "no such device").string(), 0), nullptr);
  EXPECT_EQ(OpenComPort((station / "Platform.ini").string(), 0), nullptr) << "a plain file is no serial line";
}

}  // namespace
}  // namespace vorlane::platform
