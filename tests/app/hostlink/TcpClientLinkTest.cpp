// The TCP client link: the codec's rules as tables, and the link against a real
// QTcpServer on 127.0.0.1 that the test runs as the host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/hostlink/TcpClientLink.h"
#include "app/hostlink/TcpCodec.h"
#include "config/SystemIni.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "support/TempFolder.h"

namespace vorlane::app {
namespace {

namespace tt = tcp_text;

// ---------------------------------------------------------------- codec

// Without a blank the count runs from the start of the message to its "+".
TEST(TcpCodecTest, StartTestCountsTheCharactersBetweenBlankAndPlus) {
  struct Case {
    std::string message;
    int count;
  };
  // The cases fix the edges of the count: fourteen ones are capped at 12, "@START_TEST+" has no
  // blank and so gives the 11 characters before its plus, and a plus that is missing or stands
  // before the blank gives 0.
  const std::vector<Case> cases = {
      {"@START_TEST 1111+", 4},  {"@START_TEST 1+", 1},   {"@START_TEST +", 0},
      {"@START_TEST 11111111111111+", 12}, {"@START_TEST+", 11}, {"+@START_TEST 11", 0},
      {"@START_TEST 11", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TcpStartTestPortCount(c.message), c.count) << c.message;
  // A message that holds both commands reads as a start. A command is also found behind other
  // characters, but not without its plus.
  EXPECT_EQ(ParseTcpMessage("@START_TEST 11+@TIME_OUT+"), TcpMessage::StartTest);
  EXPECT_EQ(ParseTcpMessage("x@TIME_OUT+"), TcpMessage::TimeOut);
  EXPECT_EQ(ParseTcpMessage("@TIME_OUT"), TcpMessage::None);
}

TEST(TcpCodecTest, TestDoneCarriesOneFieldPerPort) {
  TcpPortResults results{};
  results.fill(0xFFFF);
  EXPECT_EQ(TcpTestDoneMessage(results, 0), "@TEST_DONE+");
  EXPECT_EQ(TcpTestDoneMessage(results, 4), "@TEST_DONE FFFF FFFF FFFF FFFF+");
  // Ten characters of "@TEST_DONE", twelve fields of a blank and four digits each, and the plus:
  // 10 + 12 * 5 + 1 = 71.
  EXPECT_EQ(TcpTestDoneMessage(results, 12).size(), 71u);
  results[0] = 0x12;
  EXPECT_EQ(TcpTestDoneMessage(results, 1), "@TEST_DONE 0012+");
}

TEST(TcpCodecTest, SettingsAboveTheirRangeAreRefusedNeverWrapped) {
  struct Case {
    std::string text;
    bool port;
    // The value and the refusal are checked apart because empty text has neither: there is nothing
    // to store and nothing to complain about.
    std::optional<std::int32_t> value;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"255", false, 255, false}, {"256", false, std::nullopt, true}, {"999", false, std::nullopt, true},
      {"0", false, 0, false},     {"", false, std::nullopt, false},   {"65535", true, 65535, false},
      {"65536", true, std::nullopt, true}, {"99999", true, std::nullopt, true}, {"1a", true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const TcpSettingCheck check = c.port ? CheckTcpPort(c.text) : CheckAddressPart(c.text, 1);
    EXPECT_EQ(check.value, c.value) << c.text;
    EXPECT_EQ(!check.refusal.empty(), c.refused) << c.text;
  }
  EXPECT_EQ(CheckAddressPart("300", 2).refusal, "IP address part 2 300 is above 255; the setting is kept");
  EXPECT_EQ(TcpHostText({127, 0, 0, 1}, nullptr), "127.0.0.1");
  std::string why;
  // The reason counts parts from 1, so the bad value at index 2 is reported as part 3.
  EXPECT_FALSE(TcpHostText({127, 0, 256, 1}, &why));
  EXPECT_EQ(why, "IP address part 3 is 256, outside 0 to 255: the station does not connect");
  EXPECT_TRUE(TcpEditKeyPasses('7'));
  EXPECT_TRUE(TcpEditKeyPasses('\b'));
  EXPECT_FALSE(TcpEditKeyPasses('.'));
  EXPECT_FALSE(TcpEditKeyPasses('-'));
}

TEST(TcpCodecTest, MessagesAreGatheredUntilTheirPlus) {
  TcpMessageGatherer gatherer;
  EXPECT_FALSE(gatherer.Add("@START_"));
  EXPECT_FALSE(gatherer.Add("TEST 11"));
  // The kept pieces and the new bytes are joined up to the plus; what follows it stays behind as
  // the start of the next message.
  EXPECT_EQ(gatherer.Add("11+@TIME"), "@START_TEST 1111+");
  EXPECT_EQ(gatherer.Kept(), "@TIME");
  EXPECT_EQ(gatherer.Add("_OUT+"), "@TIME_OUT+");
  EXPECT_TRUE(gatherer.Kept().empty());
  EXPECT_FALSE(gatherer.WouldOverflow(256));
  // The limit of 256 covers kept and new bytes together: with "ab" kept, 255 more would make 257
  // and overflow.
  EXPECT_TRUE(gatherer.WouldOverflow(257));
  gatherer.Add("ab");
  EXPECT_TRUE(gatherer.WouldOverflow(255));
}

// ---------------------------------------------------------------- the link and a host

class RecordingTcpView final : public TcpLinkView {
 public:
  void SetTcpStatus(std::string_view text, LinkColour colour) override {
    status = std::string(text);
    colours.push_back(colour);
    // The whole history is kept so that a test can check the first status, or that one was never
    // shown, after later ones have replaced it.
    statuses.push_back(status);
  }
  void SetTcpReceivedText(std::string_view text) override {
    received = std::string(text);
    // The count, not the text, tells HostSends that something arrived, since the same text may
    // come twice in a row. The over-buffer notice counts as an arrival too.
    ++arrivals;
  }
  void SetEditText(std::string_view name, std::string_view text) override {
    edits[std::string(name)] = std::string(text);
  }
  std::string status;
  std::vector<std::string> statuses;
  std::vector<LinkColour> colours;
  std::string received;
  int arrivals = 0;
  std::map<std::string, std::string> edits;
};

// Runs both ends of the connection in one thread: server_ and host_ play the host, link_ is the
// station, and view_ records what the station shows. Neither end moves unless the event loop runs,
// so tests wait through ServeUntil and its helpers instead of sleeping.
class TcpClientLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings record is shared by the whole process, so it is saved here and put back in
    // TearDown; otherwise one test's address and port would leak into the next.
    saved_ = config::SystemIniRecord();
    config::SystemIniRecord() = {};
    // Port 0 lets the system pick a free port, which is copied into the record below. A fixed
    // number could clash with another program or a parallel run.
    ASSERT_TRUE(server_.listen(QHostAddress::LocalHost, 0)) << server_.errorString().toStdString();
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { host_ = server_.nextPendingConnection(); });
    config::SystemIni& s = config::SystemIniRecord();
    // The two middle parts stay 0 from the reset above, which makes the address 127.0.0.1.
    s.IPHigh = 127;
    s.IPLow = 1;
    s.Port = server_.serverPort();
    platform::IniFile(folder_ / "System.ini").WriteString("TCP/IP", "IPHigh", "127");
  }
  void TearDown() override {
    // The link is destroyed while the test's settings are still in place, before the saved record
    // returns.
    link_.reset();
    config::SystemIniRecord() = saved_;
  }
  // Runs the event loop until the condition holds, or gives up with false after ten seconds. The
  // condition is tested first, so one that already holds returns without handling any event.
  bool ServeUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  void Connect() {
    // The button toggles, so this helper may only be called while the link is down. Both ends are
    // awaited because each learns of the connection through its own event.
    link_->Button_ConnectTCPIPClick();
    ASSERT_TRUE(ServeUntil([&] { return view_.status == tt::kConnected && host_ != nullptr; }));
  }
  // The host sends bytes; the station has read them.
  void HostSends(const std::string& bytes) {
    // The count is taken before the write so that an arrival handled during the wait cannot be
    // missed.
    const int before = view_.arrivals;
    host_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    host_->flush();
    ASSERT_TRUE(ServeUntil([&] { return view_.arrivals > before; })) << bytes;
  }
  // What the host has received once `count` bytes came.
  std::string HostReceives(std::size_t count) {
    std::string got;
    // The result is ignored on purpose: after a timeout the caller compares whatever came, and the
    // failure shows the partial text. Each pass drains the socket, so the pieces must be appended.
    ServeUntil([&] {
      got += host_->readAll().toStdString();
      return got.size() >= count;
    });
    return got;
  }
  std::string ReadIni(const char* key) { return platform::IniFile(folder_ / "System.ini").ReadString("TCP/IP", key, ""); }

  vorlane::test::TempProgramFolder folder_;
  config::SystemIni saved_;
  QTcpServer server_;
  QPointer<QTcpSocket> host_;
  RecordingTcpView view_;
  // Declared after view_, which it refers to, so it is built later and destroyed earlier. It
  // exists before SetUp fills the record, so the tests rely on the link reading address and port
  // when the button is clicked.
  std::unique_ptr<TcpClientLink> link_ = std::make_unique<TcpClientLink>(view_);
};

TEST_F(TcpClientLinkTest, ConnectsToTheStoredHostAndAnswersTheTimeOut) {
  Connect();
  EXPECT_EQ(view_.statuses.front(), tt::kConnecting);
  EXPECT_EQ(view_.colours.back(), LinkColour::Green);
  HostSends("@START_TEST 1111+");
  EXPECT_EQ(link_->TCPPortCount(), 4);
  HostSends("@TIME_OUT+");
  // Four ports were started and none has reported a result, so each field still reads FFFF: 10 + 4
  // * 5 + 1 = 31 bytes.
  EXPECT_EQ(HostReceives(31), "@TEST_DONE FFFF FFFF FFFF FFFF+");
  EXPECT_EQ(view_.received, "@TIME_OUT+");
}

TEST_F(TcpClientLinkTest, ATimeOutBeforeAnyStartIsAnsweredWithNoPorts) {
  Connect();
  HostSends("@TIME_OUT+");
  EXPECT_EQ(HostReceives(11), "@TEST_DONE+");
}

TEST_F(TcpClientLinkTest, AMessageInPiecesIsHandledOnceWhole) {
  Connect();
  HostSends("@START_TE");
  EXPECT_EQ(link_->TCPPortCount(), 0);
  // One read ends the first message and begins the second; the count must be stored while "@TIME_"
  // goes on waiting.
  HostSends("ST 11+@TIME_");
  EXPECT_EQ(link_->TCPPortCount(), 2);
  HostSends("OUT+");
  EXPECT_EQ(HostReceives(21), "@TEST_DONE FFFF FFFF+");
}

TEST_F(TcpClientLinkTest, BothInOneMessageOnlyStoreTheCount) {
  Connect();
  HostSends("@START_TEST 111+@TIME_OUT+");
  EXPECT_EQ(link_->TCPPortCount(), 3);
  // A complete message with no command in it gives the event loop another turn, in which an answer
  // to the first message could arrive.
  HostSends("x+");
  EXPECT_EQ(host_->bytesAvailable(), 0) << "no answer";
}

TEST_F(TcpClientLinkTest, OverBufferDropsTheWaitingBytesAndTheLinkRecovers) {
  Connect();
  // The message takes 15 bytes and the blanks fill it up to exactly 256, the largest amount
  // accepted.
  const std::string exact = "@START_TEST 11+" + std::string(256 - 15, ' ');
  HostSends(exact);
  EXPECT_EQ(link_->TCPPortCount(), 2) << "256 bytes are read and handled";
  HostSends(std::string(257, 'x'));
  EXPECT_EQ(view_.received, tt::kOverBuffer);
  EXPECT_EQ(link_->Socket().bytesAvailable(), 0) << "the bytes were read and dropped";
  HostSends("@TIME_OUT+");
  EXPECT_EQ(HostReceives(21), "@TEST_DONE FFFF FFFF+");
}

TEST_F(TcpClientLinkTest, AHostThatClosesShowsDisconnectAndTheButtonReconnects) {
  Connect();
  HostSends("@START_TEST 1+");
  host_->close();
  ASSERT_TRUE(ServeUntil([&] { return view_.status == tt::kDisconnect; }));
  // Qt reports a close by the other side as a socket error, so the link has to tell that case from
  // a real failure.
  EXPECT_EQ(std::count(view_.statuses.begin(), view_.statuses.end(), std::string(tt::kError)), 0);
  // Connect waits for a non-null host_, and the old socket would satisfy that before the new
  // connection is accepted.
  host_ = nullptr;
  Connect();
  HostSends("@TIME_OUT+");
  EXPECT_EQ(HostReceives(16), "@TEST_DONE FFFF+") << "the count survives the reconnection";

  link_->Button_ConnectTCPIPClick();
  EXPECT_FALSE(link_->IsActive());
  EXPECT_EQ(view_.received, "");
}

TEST_F(TcpClientLinkTest, ARefusedConnectionShowsError) {
  // The port is read before the close, because a closed server reports 0. Nothing listens on it
  // afterwards, so the connection is refused.
  const quint16 port = server_.serverPort();
  server_.close();
  config::SystemIniRecord().Port = port;
  link_->Button_ConnectTCPIPClick();
  ASSERT_TRUE(ServeUntil([&] { return view_.status == tt::kError; }));
  EXPECT_EQ(view_.colours.back(), LinkColour::Red);
  EXPECT_FALSE(link_->IsActive());
}

TEST_F(TcpClientLinkTest, EditsStoreTheirValuesAndRefuseOutOfRange) {
  platform::ScopedMessageRecorder messages;
  link_->TCPIPInit();
  EXPECT_EQ(view_.edits["Edit_IP1"], "127");
  EXPECT_EQ(view_.edits["Edit_IP4"], "1");

  // Part 3 of the address is IPMid2; an accepted edit goes to both the record and System.ini.
  link_->Edit_IPChange(3, "10");
  EXPECT_EQ(config::SystemIniRecord().IPMid2, 10);
  EXPECT_EQ(ReadIni("IPMid2"), "10");
  link_->Edit_IPChange(3, "256");
  EXPECT_EQ(config::SystemIniRecord().IPMid2, 10);
  EXPECT_EQ(view_.edits["Edit_IP3"], "10") << "the edit shows the kept value again";
  link_->Edit_IPChange(3, "");
  EXPECT_EQ(ReadIni("IPMid2"), "10");

  link_->Edit_TCPIPPortChange("20001");
  EXPECT_EQ(ReadIni("Port"), "20001");
  link_->Edit_TCPIPPortChange("70000");
  EXPECT_EQ(config::SystemIniRecord().Port, 20001);
  EXPECT_EQ(ReadIni("Port"), "20001");
  // The two messages belong to 256 and 70000; clearing the edit raised none.
  ASSERT_EQ(messages.Messages().size(), 2u);
  EXPECT_EQ(messages.Messages()[1].text, "TCP port 70000 is above 65535; the setting is kept");

  config::SystemIniRecord().IPMid1 = 300;  // as a hand-edited System.ini could hold
  link_->Button_ConnectTCPIPClick();
  EXPECT_FALSE(link_->IsActive());
  EXPECT_EQ(messages.Messages().size(), 3u);
}

}  // namespace
}  // namespace vorlane::app
