#pragma once

// The TCP client link to the host (`ClientSocketTCPIP`), on QTcpSocket, window thread
// only: connect and disconnect by the one button, the socket's states on the status
// label, the host's messages and the one answer, and the five setting edits written back
// to System.ini. The link never starts, stops or otherwise touches a production run.
//
// Beyond the bare protocol:
//   - Messages are gathered until their "+" (TcpMessageGatherer), so a message that
//     arrives in pieces is handled once, whole.
//   - More than 256 bytes waiting: "Over Buffer"; the waiting bytes are read and dropped,
//     so the next message is handled again (left in the socket they would block every
//     later arrival).
//   - An address part above 255 or a port above 65535 is refused with a message and the
//     edit shows the kept value again; a connect with such stored settings is refused.
//   - A host that closes the connection shows "Disconnect" (the socket's remote-closed
//     error is that, not an error); a press of the button connects again, and the port
//     count of the last "@START_TEST" survives the reconnection.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <QObject>
#include <QTcpSocket>

#include "app/hostlink/HostLinkViews.h"
#include "app/hostlink/TcpCodec.h"

namespace vorlane::app {

class TcpClientLink : public QObject {
  Q_OBJECT

 public:
  explicit TcpClientLink(TcpLinkView& view, QObject* parent = nullptr);
  ~TcpClientLink() override;

  // `TCPIPInit`: the edits show the stored address parts and port.
  void TCPIPInit();
  // The edits' change handlers: part 1 to 4 ("IPHigh", "IPMid1", "IPMid2", "IPLow") and
  // the port ("Port"). Empty text keeps the setting.
  void Edit_IPChange(int part, std::string_view text);
  void Edit_TCPIPPortChange(std::string_view text);
  // `Button_ConnectTCPIPClick`: disconnect when active, else connect to the stored host.
  void Button_ConnectTCPIPClick();
  // Deactivates the socket when active (FormClose).
  void Close();
  bool IsActive() const;

  int TCPPortCount() const { return portCount_; }
  const TcpPortResults& TCPPortResult() const { return results_; }
  // The start-up reset of the result codes (the port count is kept, as across reconnections).
  void ClearTCPPortResult() { results_ = {}; }
  QTcpSocket& Socket() { return socket_; }

 private:
  void ClientSocketTCPIPRead();
  void ClientSocketTCPIPError(QAbstractSocket::SocketError error);
  void ReportResultToTCPIPServer(int count);

  TcpLinkView& view_;
  QTcpSocket socket_;
  TcpMessageGatherer gatherer_;
  int portCount_ = 0;
  TcpPortResults results_{};
};

}  // namespace vorlane::app
