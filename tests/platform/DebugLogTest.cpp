/*
 * Follows debug text to its destination: the innermost live DebugCapture if there is one,
 * otherwise the file set by SetDebugLogFile. The text must arrive byte for byte, with no line end
 * added or converted.
 */
#include "platform/DebugLog.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace vorlane::platform {
namespace {

TEST(DebugLogTest, ACaptureReceivesTheTextAsWritten) {
  DebugCapture capture;
  DebugOutput("Null dll_QrvPtestResetDrive\n");
  DebugPrintf("[RS232]Send:%s, Size:%d", "SCAN_READY", 10);
  // The explicit length 4 carries the zero byte along; a plain C string would end after "a".
  DebugOutput(std::string("a\0b\r", 4));
  EXPECT_EQ(capture.Entries(),
            (std::vector<std::string>{"Null dll_QrvPtestResetDrive\n", "[RS232]Send:SCAN_READY, Size:10",
                                      std::string("a\0b\r", 4)}));
  EXPECT_TRUE(capture.Contains("Size:10"));
  EXPECT_FALSE(capture.Contains("Size:11"));
  capture.Clear();
  EXPECT_EQ(capture.Text(), "");
}

TEST(DebugLogTest, LongPrintfTextIsKeptWhole) {
  DebugCapture capture;
  const std::string longText(5000, 'x');
  DebugPrintf("[Vorlane]%s|%d", longText.c_str(), 42);
  EXPECT_EQ(capture.Text(), "[Vorlane]" + longText + "|42");
}

TEST(DebugLogTest, TheInnermostCaptureReceivesTheText) {
  DebugCapture outer;
  DebugOutput("one");
  {
    DebugCapture inner;
    DebugOutput("two");
    EXPECT_EQ(inner.Text(), "two");
  }
  DebugOutput("three");
  // "two" is missing here because an inner capture does not pass text on; the outer one resumes
  // when the inner is destroyed.
  EXPECT_EQ(outer.Text(), "onethree");
}

TEST(DebugLogTest, TheOutputCanGoToAFile) {
  test::TempFolder folder;
  const auto log = folder / "debug.log";
  SetDebugLogFile(log);
  DebugOutput("[Vorlane]first\n");
  DebugPrintf("[TCP/IP]%s\r\n", "second");
  {
    DebugCapture capture;
    DebugOutput("captured only");
  }
  SetDebugLogFile({});
  DebugOutput("");  // back on stderr, the file stays as it was
  // "captured only" is absent, since a live capture takes precedence over the file.
  EXPECT_EQ(test::ReadFileBytes(log), "[Vorlane]first\n[TCP/IP]second\r\n");
}

}  // namespace
}  // namespace vorlane::platform
