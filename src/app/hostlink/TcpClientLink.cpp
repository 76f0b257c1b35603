/*
 * Turns socket signals into status label texts, keeps the stored host address and port in step
 * with their edits, and answers the host's messages. Edits go into the shared settings record,
 * which the connect button reads and checks again before it opens the socket. Arriving bytes pass
 * through the gatherer until a message is whole. A start message then only stores a port count,
 * and a later time-out message uses that count to fill the result codes and send the answer.
 */
#include "app/hostlink/TcpClientLink.h"

#include "config/SystemIni.h"
#include "platform/DebugLog.h"
#include "platform/Messages.h"
#include "platform/Text.h"

namespace vorlane::app {

namespace tt = tcp_text;

namespace {

// Both tables are indexed by part - 1 and must keep the order of the cases in PartField, or an
// edit would be saved under another part's key.
constexpr std::array<const char*, 4> kPartKeys = {"IPHigh", "IPMid1", "IPMid2", "IPLow"};
constexpr std::array<const char*, 4> kPartEdits = {"Edit_IP1", "Edit_IP2", "Edit_IP3", "Edit_IP4"};

// Returns a reference into the record, so assigning through it changes the live setting. A part
// outside 1 to 3 lands on IPLow, so callers check the range first.
std::int32_t& PartField(config::SystemIni& settings, int part) {
  switch (part) {
    case 1: return settings.IPHigh;
    case 2: return settings.IPMid1;
    case 3: return settings.IPMid2;
    default: return settings.IPLow;
  }
}

}  // namespace

TcpClientLink::TcpClientLink(TcpLinkView& view, QObject* parent) : QObject(parent), view_(view) {
  // Only the two states on the way to a connection are shown here; the outcome comes through the
  // connected, disconnected and error signals below.
  connect(&socket_, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
    if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState)
      view_.SetTcpStatus(tt::kConnecting, LinkColour::Black);
  });
  connect(&socket_, &QAbstractSocket::connected, this, [this] { view_.SetTcpStatus(tt::kConnected, LinkColour::Green); });
  connect(&socket_, &QAbstractSocket::disconnected, this,
          [this] { view_.SetTcpStatus(tt::kDisconnect, LinkColour::Black); });
  connect(&socket_, &QAbstractSocket::errorOccurred, this, &TcpClientLink::ClientSocketTCPIPError);
  connect(&socket_, &QIODevice::readyRead, this, &TcpClientLink::ClientSocketTCPIPRead);
}

TcpClientLink::~TcpClientLink() {
  // No more status texts to a window that is going away.
  socket_.disconnect(this);
  socket_.abort();
}

void TcpClientLink::TCPIPInit() {
  config::SystemIni& settings = config::SystemIniRecord();
  for (int part = 1; part <= 4; ++part)
    view_.SetEditText(kPartEdits[static_cast<std::size_t>(part - 1)], platform::Format("%d", PartField(settings, part)));
  view_.SetEditText("Edit_TCPIPPort", platform::Format("%d", settings.Port));
}

void TcpClientLink::Edit_IPChange(int part, std::string_view text) {
  if (part < 1 || part > 4) return;
  const TcpSettingCheck check = CheckAddressPart(text, part);
  std::int32_t& field = PartField(config::SystemIniRecord(), part);
  // The field is assigned only after both checks, so here it still holds the old value that goes
  // back into the edit.
  if (!check.refusal.empty()) {
    platform::ShowError(check.refusal);
    view_.SetEditText(kPartEdits[static_cast<std::size_t>(part - 1)], platform::Format("%d", field));
    return;
  }
  // Neither a refusal nor a value means there is nothing to store.
  if (!check.value) return;
  field = *check.value;
  config::WriteSystemIniInteger("TCP/IP", kPartKeys[static_cast<std::size_t>(part - 1)], field);
}

void TcpClientLink::Edit_TCPIPPortChange(std::string_view text) {
  const TcpSettingCheck check = CheckTcpPort(text);
  config::SystemIni& settings = config::SystemIniRecord();
  if (!check.refusal.empty()) {
    platform::ShowError(check.refusal);
    view_.SetEditText("Edit_TCPIPPort", platform::Format("%d", settings.Port));
    return;
  }
  if (!check.value) return;
  settings.Port = *check.value;
  config::WriteSystemIniInteger("TCP/IP", "Port", settings.Port);
}

// Lookup, connecting and closing count as active too, so pressing the button during a slow connect
// cancels it.
bool TcpClientLink::IsActive() const { return socket_.state() != QAbstractSocket::UnconnectedState; }

void TcpClientLink::Close() {
  if (IsActive()) socket_.abort();
}

void TcpClientLink::Button_ConnectTCPIPClick() {
  if (IsActive()) {
    socket_.abort();
    // Aborting before the connection is up emits no disconnected signal, so the label is set here
    // as well.
    view_.SetTcpStatus(tt::kDisconnect, LinkColour::Black);
    view_.SetTcpReceivedText("");
    return;
  }
  const config::SystemIni& settings = config::SystemIniRecord();
  std::string refusal;
  const auto host = TcpHostText({settings.IPHigh, settings.IPMid1, settings.IPMid2, settings.IPLow}, &refusal);
  if (!host) {
    platform::ShowError(refusal);
    return;
  }
  const TcpSettingCheck port = CheckTcpPort(platform::Format("%d", settings.Port));
  // The sign is tested apart from the check because the cast to quint16 below would wrap a
  // negative port: -1 would become 65535.
  if (!port.value || settings.Port < 0) {
    platform::ShowError(port.refusal.empty() ? platform::Format("TCP port %d is not a port", settings.Port)
                                             : port.refusal);
    return;
  }
  // The beginning of a message left from an earlier connection must not be joined to the first
  // bytes of the new one. The connect call returns at once and its result arrives by signal.
  gatherer_.Drop();
  socket_.connectToHost(QString::fromStdString(*host), static_cast<quint16>(*port.value));
}

void TcpClientLink::ClientSocketTCPIPError(QAbstractSocket::SocketError error) {
  // A host that closes the connection is a disconnect, which the socket reports next.
  if (error == QAbstractSocket::RemoteHostClosedError) return;
  platform::DebugOutput("[TCP/IP]Error: " + socket_.errorString().toStdString() + "\n");
  view_.SetTcpStatus(tt::kError, LinkColour::Red);
  if (IsActive()) {
    socket_.abort();
    view_.SetTcpReceivedText("");
  }
}

void TcpClientLink::ClientSocketTCPIPRead() {
  const auto waiting = static_cast<std::size_t>(socket_.bytesAvailable());
  if (waiting == 0) return;
  if (gatherer_.WouldOverflow(waiting)) {
    // Left unread the bytes would stay ahead of every later message.
    socket_.readAll();
    // The kept beginning goes too, since its remainder may have been among the discarded bytes.
    gatherer_.Drop();
    view_.SetTcpReceivedText(tt::kOverBuffer);
    platform::DebugOutput(platform::Format("[TCP/IP]Over Buffer, Size:%d dropped\n", static_cast<int>(waiting)));
    return;
  }
  const QByteArray bytes = socket_.read(static_cast<qint64>(waiting));
  const std::string arrived(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  platform::DebugOutput(platform::Format("[TCP/IP]Receive:%s, Size:%d\n", platform::PrintableBytes(arrived).c_str(),
                                         static_cast<int>(arrived.size())));
  const std::optional<std::string> message = gatherer_.Add(arrived);
  if (!message) {
    view_.SetTcpReceivedText(gatherer_.Kept());
    return;
  }
  view_.SetTcpReceivedText(*message);
  // Each whole message clears the codes, even an unrecognised one, and this must come before the
  // time-out case fills them.
  results_ = {};
  switch (ParseTcpMessage(*message)) {
    case TcpMessage::StartTest:
      portCount_ = TcpStartTestPortCount(*message);
      break;
    case TcpMessage::TimeOut:
      // With a stored count of 3, entries 0 to 2 become 0xFFFF and the others stay 0. With no
      // start message before it, the count is 0 and the answer is still sent.
      for (int i = 0; i < portCount_; ++i) results_[static_cast<std::size_t>(i)] = 0xFFFF;
      ReportResultToTCPIPServer(portCount_);
      break;
    case TcpMessage::None:
      break;
  }
}

void TcpClientLink::ReportResultToTCPIPServer(int count) {
  const std::string answer = TcpTestDoneMessage(results_, count);
  // The socket buffers the bytes and sends them from the event loop, so the window does not wait
  // for the host.
  socket_.write(answer.data(), static_cast<qint64>(answer.size()));
}

}  // namespace vorlane::app
