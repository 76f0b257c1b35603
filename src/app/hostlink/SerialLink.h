#pragma once

// The station page's serial link: the port of the settings opened through the platform
// serial port (Platform.ini maps COM numbers to devices), the receiver thread, the host's
// commands with their answers, the result line, and the station page's buttons.
//
// Threads. The receiver thread (`RS232Thread`) only reads: up to 64 bytes a read, a read
// ending when they came or 500 ms passed; each chunk read is handed to the window thread
// (`WM_RS232RECEIVE`) and the thread waits until it was handled, so the next read follows
// the handler. Everything else runs on the window thread; it also writes the answers
// while the receiver may be blocked in a read on the same port. A chunk is handed over
// as a queued call, so it is also served inside the waits of a power sequence. Closing
// the link (also from inside a handler, as "CLOSE_AP" does) releases a receiver waiting
// for its handler, then waits for it to end.
//
// Commands (the decisions beyond the bare protocol):
//   - "SCAN" and "START_TEST" when the station is not idle and ready (a run under way,
//     its finish, Restart's or Stop's waits, the change-device dialog, a finished run
//     awaiting Restart or Stop) are refused with an answer naming the state
//     ("START_TEST_REFUSED AWAITING_RESTART"; RUN_IN_PROGRESS while a run goes) and
//     change nothing.
//   - Every "START_TEST" is answered: by the result line at the run's completion; at
//     once by the result line (every listed port "FF") when there was no port to take;
//     at once by a refusal (kStartRefusedSerialNotSaved, kStartRefusedNotStarted) when
//     the run start refused. A marked port that never ran reports kPortNotRunCode.
//   - "CLOSE_AP" while a run is under way has the run stopped first (the handler's
//     StopRunForClose), then the program ends; when idle it ends at once.
//   - Only complete commands count: a chunk that holds none is shown and logged, and
//     leaves the port count and the result codes as they are. A complete command is
//     never dropped unsaid: it is handled, or refused with a debug line (what follows
//     "CLOSE_AP", what waited when the link closed).
//   - Until the window's start-up has scanned and mapped the ports (StartUpDone), the
//     commands wait, and are handled in order when it is done (ServeWaitingCommands).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <QObject>

#include "app/hostlink/HostLinkViews.h"
#include "app/hostlink/SerialCodec.h"
#include "platform/SerialPort.h"

namespace vorlane::app {

class StationSerialLink : public QObject {
  Q_OBJECT

 public:
  StationSerialLink(SerialLinkView& view, StationCommandHandler& handler, QObject* parent = nullptr);
  ~StationSerialLink() override;

  // `ZEPPageInit`'s part: the link opens at once when [RS232] "EnableUART" is set, with
  // the stored port and parity (the window selects them in its lists first).
  void InitFromSettings();

  // `CheckBox_EnableRS232Click`: checked opens "\\.\COM<comIndex + 1>" with the parity
  // (0 none, 1 odd, 2 even) and starts the receiver; unchecked closes. [RS232]
  // "EnableUART" follows the box when System.ini exists, also when opening failed.
  void CheckBox_EnableRS232Click(bool checked, int comIndex, int parity);
  // Store the list choices as [RS232] "ComportIndex" / "RS232Parity" (System.ini only
  // when it exists); an open link keeps its port and parity.
  void ComboBox_COMPortChange(int index);
  void ComboBox_RS232ParityChange(int index);
  // Ends the receiver and closes the port.
  void RS232RelatedHandleFree();
  bool IsOpen() const { return port_ != nullptr; }

  // One received chunk, on the window thread: shown and logged, cut into its commands
  // (a beginning of a command word at its end kept for the next chunk), each handled in
  // the order they stand, or put behind the commands that wait for the start-up.
  void ReceiveRS232Chunk(std::string_view chunk);
  // `HandleReceviceRS232`: one command's text (FrameSerialChunk's).
  void HandleReceviceRS232(std::string_view commandText);
  // Start-up is done (StartUpDone holds): the commands that waited for it, in order.
  void ServeWaitingCommands();
  std::size_t WaitingCommands() const { return waiting_.size(); }
  // The run's completion writes each port's result code, then sends the line.
  void SetPortResultCode(int port, std::uint8_t code);
  bool SendRS232TestResult();
  // The port count and the results as before any command (the start-up reset).
  void ClearRS232PortResult() {
    portCount_ = 0;
    results_ = {};
  }
  // A run starts (however it was started: the host, Start, Restart): every marked port
  // reads kPortNotRunCode again until this run's completion writes its code, so a port
  // this run leaves out never reports the code of an earlier run.
  void MarkRunStarted();
  int RS232PortCount() const { return portCount_; }
  const SerialPortResults& RS232PortResult() const { return results_; }

  // The station page's buttons.
  void Button_ZEPStartClick();
  void Button_ZEPPowerOnClick();
  void Button_ZEPPowerOffClick();
  void Button_ZEPRestartClick();
  void Button_ZEPStopClick();

 private:
  struct Receiver;
  void StartReceiver();
  // Handles one command; false after "CLOSE_AP": what follows it is not handled.
  bool HandleInTurn(std::string_view text);
  // A complete command that is not handled leaves a debug line with the reason.
  static void RefuseCommand(std::string_view text, const char* reason);
  // The station page's Start and power buttons act only on an idle, ready station; else
  // a debug line names the button and the state.
  bool StationReady(const char* button) const;

  // More commands than this waiting for the start-up are a host repeating itself.
  static constexpr std::size_t kWaitingCommandsMax = 16;

  SerialLinkView& view_;
  StationCommandHandler& handler_;
  platform::ComHandle port_;
  std::shared_ptr<Receiver> receiver_;
  int portCount_ = 0;
  SerialPortResults results_{};
  std::string kept_;                 // the beginning of a command word a chunk ended in
  std::deque<std::string> waiting_;  // commands that came before the start-up was done
  bool serving_ = false;             // the waiting commands are being handled
};

}  // namespace vorlane::app
