// The station page's serial link: the codec's rules as tables, and the link over a real
// pseudo-terminal pair (the station opens "COM3", which Platform.ini maps to the slave
// side; the test plays the host on the master side) with the exact bytes both ways.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "app/hostlink/SerialCodec.h"
#include "app/hostlink/SerialLink.h"
#include "config/SystemIni.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "support/PseudoTerminal.h"
#include "support/TempFolder.h"

namespace vorlane::app {
namespace {

namespace st = serial_text;

// ---------------------------------------------------------------- codec

TEST(SerialCodecTest, AChunkHoldsItsCommandsInTheOrderTheyStand) {
  using C = SerialCommand;
  // One call of the framing: kept is what the previous chunk left over and chunk the new bytes.
  // The texts are the pieces cut out, commands what each piece parses to, and keptAfter what waits
  // for the next chunk.
  struct Case {
    std::string kept, chunk;
    std::vector<std::string> texts;
    std::vector<SerialCommand> commands;
    std::string keptAfter;
  };
  // The length is given because a string built from the bare literal would end at the NUL and be
  // empty.
  const std::string nul("\0", 1);
  // Bytes before the first command stay in its text, and so do those up to the next one. An end
  // that could begin a command is kept: "START_TEST 10S" gives "START_TEST 10" and keeps "S". If
  // the next chunk does not complete it, it is dropped: "SC" followed by "xx" leaves nothing.
  const std::vector<Case> cases = {
      {"", "SCAN", {"SCAN"}, {C::Scan}, ""},
      {"", "xxSCANyy", {"xxSCANyy"}, {C::Scan}, ""},
      {"", "START_TEST 101\r\n", {"START_TEST 101\r\n"}, {C::StartTest}, ""},
      {"", "CLOSE_AP", {"CLOSE_AP"}, {C::CloseAp}, ""},
      // Two commands of a host in one read: the port characters end where SCAN begins.
      {"", "START_TEST 11111SCAN", {"START_TEST 11111", "SCAN"}, {C::StartTest, C::Scan}, ""},
      {"", "START_TEST SCAN", {"START_TEST ", "SCAN"}, {C::StartTest, C::Scan}, ""},
      {"", "SCAN\r\nSTART_TEST 1\r\nCLOSE_AP", {"SCAN\r\n", "START_TEST 1\r\n", "CLOSE_AP"},
       {C::Scan, C::StartTest, C::CloseAp}, ""},
      {"", "SCANSCAN", {"SCAN", "SCAN"}, {C::Scan, C::Scan}, ""},
      // NUL bytes are bytes of the chunk like any other.
      {"", "START_TEST" + nul + "SCAN", {"START_TEST" + nul, "SCAN"}, {C::StartTest, C::Scan}, ""},
      {"", nul + "SCAN", {nul + "SCAN"}, {C::Scan}, ""},
      {"", "SC" + nul + "AN", {}, {}, ""},
      // A command cut by the read: its beginning waits for the rest.
      {"", "STA", {}, {}, "STA"},
      {"STA", "RT_TEST 1", {"START_TEST 1"}, {C::StartTest}, ""},
      {"", "xxCLOSE_A", {}, {}, "CLOSE_A"},
      {"CLOSE_A", "P", {"CLOSE_AP"}, {C::CloseAp}, ""},
      {"", "SCANS", {"SCAN"}, {C::Scan}, "S"},
      {"S", "CAN", {"SCAN"}, {C::Scan}, ""},
      {"", "START_TEST 10S", {"START_TEST 10"}, {C::StartTest}, "S"},
      {"SC", "xx", {}, {}, ""},
      // Noise.
      {"", "scan", {}, {}, ""},
      {"", "ST@#", {}, {}, ""},
      {"", "", {}, {}, ""},
  };
  for (const Case& c : cases) {
    const std::string where = platform::PrintableBytes(c.kept) + "|" + platform::PrintableBytes(c.chunk);
    const SerialFraming framing = FrameSerialChunk(c.kept, c.chunk);
    EXPECT_EQ(framing.commands, c.texts) << where;
    EXPECT_EQ(framing.kept, c.keptAfter) << where;
    std::vector<SerialCommand> commands;
    // Each piece is parsed by itself, which shows that a cut never leaves a piece that reads as
    // another command.
    for (const std::string& text : framing.commands) commands.push_back(ParseSerialCommand(text));
    EXPECT_EQ(commands, c.commands) << where;
  }
}

TEST(SerialCodecTest, StartTestPortCharactersFollowTheFirstBlank) {
  struct Case {
    std::string chunk, ports;
  };
  // The blank that counts is the one after START_TEST, as "xx START_TEST 101" shows. Without a
  // blank the whole word comes back as if it were port characters. Sixteen characters are cut to
  // twelve, line ends and NULs at the end are dropped, and a blank between two digits is kept,
  // since it takes up the place of a port.
  const std::vector<Case> cases = {
      {"START_TEST 101", "101"},
      {"START_TEST 101\r\n", "101"},
      {"START_TEST 101\n", "101"},
      {"START_TEST", "START_TEST"},
      {"START_TEST 1111111111111111", "111111111111"},
      {"START_TEST ", ""},
      {"START_TEST 1 0", "1 0"},
      {"xx START_TEST 101", "101"},
      {std::string("START_TEST 101\0\0", 16), "101"},
      {std::string("START_TEST\0", 11), "START_TEST"},
  };
  for (const Case& c : cases) EXPECT_EQ(StartTestPortCharacters(c.chunk), c.ports) << c.chunk;
}

TEST(SerialCodecTest, PortCharactersMarkSelectedPortsAndDeselectTheOthersTheyList) {
  struct Case {
    std::string ports;
    std::uint32_t maskBefore, maskAfter;
    std::vector<std::uint32_t> marked;
  };
  // The character at position i speaks for port i, which is bit i of the mask. With "101" on 1111,
  // port 1 is cleared and port 3, which is not listed, keeps its bit: 1101. A character other than
  // "1" deselects, so the ten letters of "START_TEST" clear bits 0 to 9 and leave the top two of
  // twelve.
  const std::vector<Case> cases = {
      {"101", 0b1111, 0b1101, {1, 0, 1}},
      {"START_TEST", 0b111111111111, 0b110000000000, {}},
      {"011", 0b001, 0b000, {0, 0, 0}},  // a "1" for a port not selected: stays deselected
      {"", 0b101, 0b101, {}},
  };
  for (const Case& c : cases) {
    SerialPortResults results{};
    std::uint32_t mask = c.maskBefore;
    // The return value counts the characters, not the marked ports: "011" gives 3 although none is
    // marked.
    EXPECT_EQ(ApplyStartTestPorts(c.ports, mask, results), static_cast<int>(c.ports.size())) << c.ports;
    EXPECT_EQ(mask, c.maskAfter) << c.ports;
    for (std::size_t i = 0; i < c.marked.size(); ++i) EXPECT_EQ(results[i].selected, c.marked[i]) << c.ports << i;
  }
}

TEST(SerialCodecTest, ResultLineGivesFFForPortsNotTested) {
  SerialPortResults results{};
  // The first value says whether the port was selected, the second is its result code.
  results[0] = {1, 0x00};
  results[1] = {0, 0x21};
  results[2] = {1, 0x3A};
  // The line begins with "00 " and then has two hex digits and a blank for each port. Port 1 was
  // not selected, so FF takes the place of its 0x21.
  EXPECT_EQ(SerialResultLine(3, results), "00 00 FF 3A ");
  EXPECT_EQ(SerialResultLine(0, results), "00 ");
  for (auto& r : results) r = {1, 0xAB};
  // Three characters for the beginning and three for each of twelve ports: 3 + 36 = 39.
  EXPECT_EQ(SerialResultLine(12, results).size(), 39u);
  EXPECT_EQ(ComPortListTexts().size(), 25u);
  EXPECT_EQ(ComPortListTexts()[0], "COM 0");
  // List entries count from 0 and device names from 1, so entry 0 opens COM1. For the same reason
  // the link tests pass index 2 to get COM3.
  EXPECT_EQ(ComPortDeviceName(0), "\\\\.\\COM1");
  EXPECT_EQ(ParityListTexts(), (std::vector<std::string>{"No Parity", "Odd Parity", "Even Parity"}));
}

// ---------------------------------------------------------------- the link on a line

class RecordingSerialView final : public SerialLinkView {
 public:
  void SetSerialStatus(std::string_view text, LinkColour colour) override {
    status = std::string(text);
    statusColour = colour;
  }
  void SetSerialReceivedText(std::string_view text) override {
    received = std::string(text);
    // Empty texts are not counted: HostSends waits for this number to rise, and clearing the field
    // must not look like a handled chunk.
    if (!text.empty()) ++chunks;
  }
  void SetControlVisible(std::string_view name, bool on) override { log.push_back((on ? "show " : "hide ") + std::string(name)); }
  void SetControlEnabled(std::string_view name, bool on) override {
    log.push_back((on ? "enable " : "disable ") + std::string(name));
  }
  // Nothing to do here, because the tests serve the event loop themselves.
  void ProcessMessages() override {}

  std::string status;
  LinkColour statusColour = LinkColour::Black;
  std::string received;
  int chunks = 0;  // texts shown, one per chunk handled
  std::vector<std::string> log;
};

// Notes the clicks the link passes on, in their order, and holds the state the link asks about,
// which a test sets beforehand.
class RecordingHandler final : public StationCommandHandler {
 public:
  bool RunGoing() const override { return runGoing; }
  // A run in progress takes precedence over the word a test has set.
  std::string_view NotReadyWord() const override { return runGoing ? std::string_view("RUN_IN_PROGRESS") : notReady; }
  bool StartUpDone() const override { return startUpDone; }
  void ScanDevicesClick() override { calls.push_back("scan"); }
  std::uint32_t SelectedSlotMask() const override { return mask; }
  void SetSelectedSlotMask(std::uint32_t m) override { mask = m; }
  void StartClick() override {
    calls.push_back("start");
    // A run begins only with a port selected and no refusal set. A START_TEST that deselects every
    // port therefore leaves no run going, although nothing was refused.
    runGoing = mask != 0 && refusal == StartRefusal::None;
  }
  StartRefusal LastStartRefusal() const override { return refusal; }
  void RestartClick() override { calls.push_back("restart"); }
  void StopClick() override { calls.push_back("stop"); }
  void PowerOnClick() override { calls.push_back("power on"); }
  void PowerOffClick() override { calls.push_back("power off"); }
  void StopRunForClose() override {
    calls.push_back("stop run for close");
    runGoing = false;
  }
  void CloseApplication() override {
    calls.push_back("close");
    // Lets a test free the link while the link is still inside its call to the handler.
    if (onClose) onClose();
  }

  bool runGoing = false;
  std::string_view notReady;  // the state word while no run goes: empty when idle and ready
  StartRefusal refusal = StartRefusal::None;  // what the next start refuses with
  bool startUpDone = true;
  std::uint32_t mask = 0;
  std::vector<std::string> calls;
  std::function<void()> onClose;
};

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line_.IsOpen()) << line_.Error();
    // The settings record is shared by the whole process. It is saved and emptied, so that values
    // of other tests neither reach these nor get lost.
    saved_ = config::SystemIniRecord();
    config::SystemIniRecord() = {};
    platform::IniFile(folder_ / "Platform.ini").WriteString("SERIAL", "COM3", line_.SlaveName());
    // Starts at "0", so that a "1" read back later can only have been written by the link.
    platform::IniFile(folder_ / "System.ini").WriteString("RS232", "EnableUART", "0");
  }
  void TearDown() override {
    // Some tests have already freed the link from their close handler, so this call has to work a
    // second time.
    link_.RS232RelatedHandleFree();
    config::SystemIniRecord() = saved_;
  }
  // Serves window events until the condition holds (the receiver reads in 500 ms steps).
  bool ServeUntil(const std::function<bool()>& condition) {
    // The condition is tested before the time, so one that already holds returns without serving
    // an event. The steady clock keeps the limit of ten seconds free of changes to the system
    // time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  void Open() {
    // Index 2 is COM3, the one port that Platform.ini maps here, and parity 0 is none. A failing
    // assertion leaves only this helper, so the lines of the test after it still run.
    link_.CheckBox_EnableRS232Click(true, 2, 0);
    ASSERT_TRUE(link_.IsOpen());
  }
  // The host sends a command and the station handles it.
  void HostSends(const std::string& bytes) {
    // Read before the bytes go out, so that the wait ends with this chunk and not with an earlier
    // one.
    const int before = view_.chunks;
    ASSERT_TRUE(line_.HostSends(bytes));
    ASSERT_TRUE(ServeUntil([&] { return view_.chunks > before; })) << "the station never handled " << bytes;
  }
  std::string ReadIni(const char* key) {
    // Opens the file anew, so that the answer comes from what was stored and not from the record
    // in memory.
    return platform::IniFile(folder_ / "System.ini").ReadString("RS232", key, "");
  }

  test::PseudoTerminal line_;
  // The link is handed no path; the Platform.ini and System.ini it works with are the ones in this
  // folder.
  vorlane::test::TempProgramFolder folder_;
  config::SystemIni saved_;
  RecordingSerialView view_;
  RecordingHandler handler_;
  // Stands after the view and the handler because members are built in the order of their
  // declaration and destroyed in reverse: both exist for as long as the link does.
  StationSerialLink link_{view_, handler_};
};

TEST_F(SerialLinkTest, TheStoredSettingsOpenTheirPortWithTheirParity) {
  // System.ini still says "0" here, so the port can only open if the link goes by the record. The
  // "1" read at the end shows that the link also stores the box.
  config::SystemIniRecord().EnableUART = 1;
  config::SystemIniRecord().ComportIndex = 2;
  config::SystemIniRecord().RS232Parity = 2;
  platform::DebugCapture debug;
  link_.InitFromSettings();
  EXPECT_TRUE(link_.IsOpen());
  EXPECT_TRUE(debug.Contains("[RS232]Open \\\\.\\COM3, parity 2: open"));
  EXPECT_EQ(view_.status, st::kConnected);
  EXPECT_EQ(view_.statusColour, LinkColour::Green);
  EXPECT_EQ(ReadIni("EnableUART"), "1");
}

TEST_F(SerialLinkTest, ScanIsAnsweredWithScanReadyAfterTheRescan) {
  Open();
  handler_.mask = 0b11;
  HostSends("SCAN");
  EXPECT_EQ(view_.received, "SCAN");
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("scan"));
  EXPECT_EQ(line_.HostReceives(10), "SCAN_READY");
  EXPECT_EQ(line_.HostReceives(1, std::chrono::milliseconds(100)), "") << "no line end, nothing more";
}

TEST_F(SerialLinkTest, StartTestChoosesThePortsStartsTheRunAndTheResultLineFollows) {
  Open();
  handler_.mask = 0b1111;
  HostSends("START_TEST 101\r\n");
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("start"));
  // Port 3 is not in "101" and stays selected, but the result line leaves it out, since the port
  // count is 3.
  EXPECT_EQ(handler_.mask, 0b1101u);
  EXPECT_EQ(link_.RS232PortCount(), 3) << "the line end is no port";
  EXPECT_EQ(line_.HostReceives(1, std::chrono::milliseconds(100)), "") << "no immediate answer";

  handler_.runGoing = true;
  link_.SetPortResultCode(0, 0x00);
  // Port 1 was deselected by the "0". Its code is set all the same, to show that the line gives FF
  // and not 55.
  link_.SetPortResultCode(1, 0x55);
  link_.SetPortResultCode(2, 0x3A);
  ASSERT_TRUE(link_.SendRS232TestResult());
  EXPECT_EQ(line_.HostReceives(12), "00 00 FF 3A ");
}

TEST_F(SerialLinkTest, AStartThatLeavesNoRunGoingIsAnsweredAtOnce) {
  Open();
  struct Case {
    std::string command;
    StartRefusal refusal;
    std::string answer;
  };
  // Twelve zeros empty the mask, so the start leaves no run and the result line goes out at once.
  // In the other rows both ports stay selected, and it is the refusal that prevents the run and
  // chooses the answer.
  const std::vector<Case> cases = {
      // No port to take: every listed port is "not tested".
      {"START_TEST 000000000000", StartRefusal::None, "00 FF FF FF FF FF FF FF FF FF FF FF FF "},
      {"START_TEST 11", StartRefusal::NotStarted, std::string(st::kStartRefusedNotStarted)},
      {"START_TEST 11", StartRefusal::SerialNotSaved, std::string(st::kStartRefusedSerialNotSaved)},
  };
  for (const Case& c : cases) {
    // Set for every row, because the zeros of the first one clear the mask.
    handler_.mask = 0b11;
    handler_.runGoing = false;
    handler_.refusal = c.refusal;
    HostSends(c.command);
    EXPECT_FALSE(handler_.runGoing);
    EXPECT_EQ(line_.HostReceives(c.answer.size()), c.answer) << c.command;
  }
}

TEST_F(SerialLinkTest, AMarkedPortThatNeverRanIsNoPassInTheResultLine) {
  Open();
  handler_.mask = 0b1111;
  HostSends("START_TEST 1111");
  ASSERT_TRUE(handler_.runGoing);
  // Only ports 0 and 2 got workers; their completion writes their codes.
  link_.SetPortResultCode(0, 0x00);
  link_.SetPortResultCode(2, 0x30);
  ASSERT_TRUE(link_.SendRS232TestResult());
  // Built from the constant, so that the expected line follows if the code for a port that did not
  // run changes.
  const std::string notRun = platform::Format("%.2X ", kPortNotRunCode);
  EXPECT_EQ(line_.HostReceives(15), "00 00 " + notRun + "30 " + notRun);
  // With zero, a port without a worker would look in the line just like port 0, which reported 00.
  EXPECT_NE(kPortNotRunCode, 0x00);
}

TEST_F(SerialLinkTest, ScanAndStartDuringARunAreRefusedAndNoiseKeepsTheResults) {
  Open();
  handler_.mask = 0b11;
  HostSends("START_TEST 11");
  handler_.runGoing = true;
  link_.SetPortResultCode(1, 0x42);
  // A copy, taken after port 1 has its code: a refused start that still cleared the results would
  // show up as a difference.
  const SerialPortResults before = link_.RS232PortResult();

  HostSends("SCAN");
  EXPECT_EQ(line_.HostReceives(st::kScanRefused.size()), st::kScanRefused);
  HostSends("START_TEST 01");
  EXPECT_EQ(line_.HostReceives(st::kStartRefused.size()), st::kStartRefused);
  HostSends("ST@#");
  EXPECT_EQ(view_.received, "ST@#");
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("start")) << "no rescan, no second start";
  EXPECT_EQ(link_.RS232PortResult(), before);
  EXPECT_EQ(link_.RS232PortCount(), 2);
  // Had the refused "01" been applied, it would have cleared bit 0.
  EXPECT_EQ(handler_.mask, 0b11u);
}

TEST_F(SerialLinkTest, EveryEntryOfTheLinkEndsItsLineAndNoiseIsWrittenEscaped) {
  // Set up before the port opens, so that the entry about the opening is checked as well.
  platform::DebugCapture debug;
  Open();
  // The length of 8 keeps the NUL and what follows it: four letters, three noise bytes and the
  // carriage return.
  HostSends(std::string("SCAN\x00\x07\xFF\r", 8));
  EXPECT_EQ(line_.HostReceives(10), "SCAN_READY");
  const std::string text = debug.Text();
  // The carriage return appears as the two characters of its escape, while the line feed after it
  // is the real end of the entry.
  EXPECT_NE(text.find("[RS232 Receive]: SCAN\\x00\\x07\\xFF\\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[MainForm RS232]Receive:SCAN\\x00\\x07\\xFF\\r, Size:8\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[RS232]Send:SCAN_READY, Size:10\n"), std::string::npos) << text;
  for (const std::string& entry : debug.Entries()) {
    EXPECT_EQ(entry.back(), '\n') << entry;
    // Apart from its final line feed an entry may hold printable ASCII only. The message casts to
    // unsigned char first, so that a byte such as 0xFF is reported as 255 and not as a negative
    // number.
    for (const char c : entry.substr(0, entry.size() - 1))
      EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << static_cast<int>(static_cast<unsigned char>(c)) << " in " << entry;
  }
}

TEST_F(SerialLinkTest, EveryCommandOfAChunkIsHandledInTurnAndACutCommandIsJoined) {
  Open();
  handler_.mask = 0b11111;
  HostSends("SCANSTART_TEST 11011");
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("scan", "start"));
  // The third character is the "0" of "11011", so of the five ports only port 2 loses its bit.
  EXPECT_EQ(handler_.mask, 0b11011u);
  EXPECT_EQ(line_.HostReceives(10), "SCAN_READY");

  // "START_TEST 11111" and, 400 ms later, "SCAN": one read of the receiver. The SCAN
  // comes after the run it started and is refused with its answer, not lost.
  handler_.calls.clear();
  // The start above left the handler with a run going; without this reset the next START_TEST
  // would be refused.
  handler_.runGoing = false;
  handler_.mask = 0b11111;
  HostSends("START_TEST 11111SCAN");
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("start"));
  EXPECT_EQ(link_.RS232PortCount(), 5) << "the port characters end where SCAN begins";
  EXPECT_EQ(line_.HostReceives(st::kScanRefused.size()), st::kScanRefused);

  // A command cut in two by the reads.
  handler_.calls.clear();
  handler_.runGoing = false;
  handler_.mask = 0b11011;
  // The window shows the fragment although it holds no command yet, which is why HostSends returns
  // here.
  HostSends("STA");
  EXPECT_TRUE(handler_.calls.empty());
  HostSends("RT_TEST 01");
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("start"));
  EXPECT_EQ(link_.RS232PortCount(), 2);
  // "01" clears bit 0 and leaves bit 1; ports 2 to 4 are not listed and keep what they had, so
  // 11011 becomes 11010.
  EXPECT_EQ(handler_.mask, 0b11010u);

  // NUL bytes do not end the chunk.
  handler_.calls.clear();
  handler_.runGoing = false;
  HostSends(std::string("\0\0SCAN\0", 7));
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("scan"));
  // The window gets the escaped text as well, so the NULs are visible there.
  EXPECT_EQ(view_.received, "\\x00\\x00SCAN\\x00");
  EXPECT_EQ(line_.HostReceives(10), "SCAN_READY");
}

TEST_F(SerialLinkTest, WhatFollowsCloseApIsRefusedWithADebugLine) {
  platform::DebugCapture debug;
  Open();
  // The link is freed while the SCAN of the same chunk is still to be handled, so the link has to
  // notice the close between two commands.
  handler_.onClose = [this] { link_.RS232RelatedHandleFree(); };
  HostSends("CLOSE_APSCAN");
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("close"));
  EXPECT_TRUE(debug.Contains("[MainForm RS232]Refused:SCAN, the program closes\n")) << debug.Text();
  EXPECT_EQ(line_.HostReceives(1, std::chrono::milliseconds(100)), "") << "no answer";
}

TEST_F(SerialLinkTest, CommandsDuringTheStartUpWaitAndAreHandledInOrderAfterIt) {
  platform::DebugCapture debug;
  // Set before the port opens, so that no command can arrive while the handler still counts as
  // started.
  handler_.startUpDone = false;
  handler_.mask = 0b11;
  Open();
  HostSends("SCAN");
  HostSends("START_TEST 01");
  EXPECT_TRUE(handler_.calls.empty()) << "nothing is taken before the ports are mapped";
  EXPECT_EQ(link_.WaitingCommands(), 2u);
  EXPECT_TRUE(debug.Contains("[MainForm RS232]Waits for the start-up: START_TEST 01\n")) << debug.Text();
  EXPECT_EQ(line_.HostReceives(1, std::chrono::milliseconds(100)), "") << "SCAN is not answered before its scan";

  handler_.startUpDone = true;
  // Reporting the start-up as done does not hand out the commands by itself in this test; this
  // call does, oldest first, and leaves the queue empty.
  link_.ServeWaitingCommands();
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("scan", "start"));
  EXPECT_EQ(handler_.mask, 0b10u);
  EXPECT_EQ(link_.WaitingCommands(), 0u);
  EXPECT_EQ(line_.HostReceives(10), "SCAN_READY");

  // Closing the link refuses what still waits, with its reason.
  handler_.startUpDone = false;
  // The run started above is still going, yet the SCAN waits instead of being refused for it: an
  // unfinished start-up comes before a running test.
  HostSends("SCAN");
  link_.RS232RelatedHandleFree();
  EXPECT_EQ(link_.WaitingCommands(), 0u);
  EXPECT_TRUE(debug.Contains("[MainForm RS232]Refused:SCAN, the link is closed\n")) << debug.Text();
}

TEST_F(SerialLinkTest, CloseApEndsAtOnceWhenIdleAndStopsTheRunFirstDuringOne) {
  Open();
  // The window's close frees the link from inside the handler.
  handler_.onClose = [this] { link_.RS232RelatedHandleFree(); };
  HostSends("CLOSE_AP");
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("close"));
  EXPECT_FALSE(link_.IsOpen());

  handler_.calls.clear();
  // The same link object is opened again after it was freed, so freeing must leave it usable.
  Open();
  handler_.runGoing = true;
  HostSends("CLOSE_AP");
  // The order matters: the run is stopped before the application closes.
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("stop run for close", "close"));
  EXPECT_EQ(line_.HostReceives(1, std::chrono::milliseconds(100)), "") << "no answer";
}

TEST_F(SerialLinkTest, AChunkIsServedInsideTheWaitsOfASequence) {
  Open();
  // Written to the line directly, because the HostSends of the fixture would serve the events
  // itself and hide whether DelayMs does.
  ASSERT_TRUE(line_.HostSends("SCAN"));
  // Only waits of the window thread, as a power sequence makes them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (handler_.calls.empty() && std::chrono::steady_clock::now() < deadline) platform::DelayMs(100);
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("scan"));
  EXPECT_EQ(line_.HostReceives(10), "SCAN_READY");
}

TEST_F(SerialLinkTest, APortThatDoesNotOpenShowsConnectFailAndTheBoxIsStillStored) {
  link_.CheckBox_EnableRS232Click(true, 6, 0);  // COM7: /dev/ttyS6, not a line of this test
  // Where the port does open, the failure cannot be shown, so the test is skipped.
  if (link_.IsOpen()) GTEST_SKIP() << "this machine has a usable /dev/ttyS6";
  EXPECT_EQ(view_.status, st::kConnectFail);
  EXPECT_EQ(view_.statusColour, LinkColour::Red);
  EXPECT_EQ(ReadIni("EnableUART"), "1");

  link_.CheckBox_EnableRS232Click(false, 6, 0);
  EXPECT_EQ(view_.status, st::kStandby);
  EXPECT_EQ(ReadIni("EnableUART"), "0");
  // The box is off by now; a change of port or parity is stored all the same, as the index in its
  // list.
  link_.ComboBox_COMPortChange(4);
  link_.ComboBox_RS232ParityChange(1);
  EXPECT_EQ(ReadIni("ComportIndex"), "4");
  EXPECT_EQ(ReadIni("RS232Parity"), "1");
}

TEST_F(SerialLinkTest, StationPageButtonsDriveTheRunAndThePower) {
  // No port is open in this test: the buttons act on the handler and the view without a line.
  link_.Button_ZEPStartClick();
  link_.Button_ZEPPowerOffClick();
  link_.Button_ZEPPowerOnClick();
  link_.Button_ZEPStopClick();
  EXPECT_THAT(handler_.calls, ::testing::ElementsAre("start", "power off", "power on", "stop"));
  // Start hides itself and the power group, and Stop brings both back after hiding Restart and
  // itself. In between, each power button disables itself before it enables the other, so the two
  // are not left enabled together.
  EXPECT_THAT(view_.log, ::testing::ElementsAre("hide Button_ZEPStart", "hide GroupBox_ZEPTesterPower",
                                                "disable Button_ZEPPowerOff", "enable Button_ZEPPowerOn",
                                                "disable Button_ZEPPowerOn", "enable Button_ZEPPowerOff",
                                                "hide Button_ZEPRestart", "hide Button_ZEPStop",
                                                "show Button_ZEPStart", "show GroupBox_ZEPTesterPower"));
}

}  // namespace
}  // namespace vorlane::app
