#include "app/hostlink/SerialLink.h"

#include <array>
#include <chrono>

#include <QMetaObject>

#include "config/SystemIni.h"
#include "platform/DebugLog.h"
#include "platform/HandOver.h"
#include "platform/Messages.h"
#include "platform/Text.h"

namespace vorlane::app {

namespace st = serial_text;

// The receiver thread and its hand-over. The thread owns nothing of the window: it holds
// the port and hands each chunk to the link object through a queued call, then waits
// until the call has run or the link closes.
struct StationSerialLink::Receiver {
  platform::ComHandle port;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool terminate = false;
  std::uint64_t handed = 0;   // chunks handed over
  std::uint64_t handled = 0;  // ... and handled

  void Stop() {
    {
      std::lock_guard lock(mutex);
      terminate = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
};

StationSerialLink::StationSerialLink(SerialLinkView& view, StationCommandHandler& handler, QObject* parent)
    : QObject(parent), view_(view), handler_(handler) {}

StationSerialLink::~StationSerialLink() { RS232RelatedHandleFree(); }

void StationSerialLink::InitFromSettings() {
  const config::SystemIni& settings = config::SystemIniRecord();
  if (settings.EnableUART != 0) CheckBox_EnableRS232Click(true, settings.ComportIndex, settings.RS232Parity);
}

void StationSerialLink::CheckBox_EnableRS232Click(bool checked, int comIndex, int parity) {
  if (checked) {
    RS232RelatedHandleFree();
    const std::string name = ComPortDeviceName(comIndex);
    port_ = platform::OpenComPort(name, parity);
    platform::DebugOutput(platform::Format("[RS232]Open %s, parity %d: %s\n", name.c_str(), parity, port_ ? "open" : "fail"));
    if (port_) {
      view_.SetSerialStatus(st::kConnected, LinkColour::Green);
      StartReceiver();
    } else {
      view_.SetSerialStatus(st::kConnectFail, LinkColour::Red);
    }
  } else {
    RS232RelatedHandleFree();
    view_.SetSerialStatus(st::kStandby, LinkColour::Black);
    view_.SetSerialReceivedText("");
  }
  config::SystemIniRecord().EnableUART = checked ? 1 : 0;
  config::WriteSystemIniInteger("RS232", "EnableUART", checked ? 1 : 0);
  view_.ProcessMessages();
}

void StationSerialLink::ComboBox_COMPortChange(int index) {
  config::SystemIniRecord().ComportIndex = index;
  config::WriteSystemIniInteger("RS232", "ComportIndex", index);
}

void StationSerialLink::ComboBox_RS232ParityChange(int index) {
  config::SystemIniRecord().RS232Parity = index;
  config::WriteSystemIniInteger("RS232", "RS232Parity", index);
}

void StationSerialLink::StartReceiver() {
  auto receiver = std::make_shared<Receiver>();
  receiver->port = port_;
  // The link outlives its receiver (closing joins it), and a call queued for a link
  // that is gone is dropped with it.
  StationSerialLink* self = this;
  try {
    receiver->thread = std::thread([receiver, self] {
      std::array<char, kSerialChunkMax> buffer{};
      for (;;) {
        {
          std::lock_guard lock(receiver->mutex);
          if (receiver->terminate) return;
        }
        const int n = receiver->port->Read(buffer.data(), buffer.size(), 500);
        if (n <= 0) {
          // Nothing came (or the read failed): wait a little before the next read.
          std::unique_lock lock(receiver->mutex);
          receiver->wake.wait_for(lock, std::chrono::milliseconds(500), [&] { return receiver->terminate; });
          continue;
        }
        std::string chunk(buffer.data(), static_cast<std::size_t>(n));
        // The whole chunk, noise and NULs included, as one line of text.
        platform::DebugOutput("[RS232 Receive]: " + platform::PrintableBytes(chunk) + "\n");
        std::uint64_t ticket = 0;
        {
          std::lock_guard lock(receiver->mutex);
          ticket = ++receiver->handed;
        }
        platform::QueueHandOver(
            self,
            [receiver, self, chunk, ticket] {
              bool closed = false;
              {
                std::lock_guard lock(receiver->mutex);
                closed = receiver->terminate;
              }
              if (!closed) self->ReceiveRS232Chunk(chunk);
              {
                std::lock_guard lock(receiver->mutex);
                receiver->handled = ticket;
              }
              receiver->wake.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(receiver->mutex);
        receiver->wake.wait(lock, [&] { return receiver->terminate || receiver->handled >= ticket; });
      }
    });
  } catch (const std::system_error&) {
    // The port stays open without a reader until the box is unticked.
    platform::ShowError(st::kCreateThreadFail);
    return;
  }
  receiver_ = std::move(receiver);
}

void StationSerialLink::RS232RelatedHandleFree() {
  if (receiver_) {
    receiver_->Stop();
    receiver_.reset();
  }
  if (port_) {
    port_->Close();
    port_.reset();
  }
  // A closed link answers nothing: what waits or was cut is not for the next opening.
  kept_.clear();
  if (!serving_) {
    for (const std::string& text : waiting_) RefuseCommand(text, "the link is closed");
    waiting_.clear();
  }
}

void StationSerialLink::ReceiveRS232Chunk(std::string_view chunk) {
  // NUL bytes and control characters are shown and logged escaped, never cut the chunk.
  const std::string shown = platform::PrintableBytes(chunk);
  view_.SetSerialReceivedText("");
  platform::DebugOutput(
      platform::Format("[MainForm RS232]Receive:%s, Size:%d\n", shown.c_str(), static_cast<int>(chunk.size())));
  view_.SetSerialReceivedText(shown);
  view_.ProcessMessages();

  SerialFraming framing = FrameSerialChunk(kept_, chunk);
  kept_ = std::move(framing.kept);
  // Until start-up has scanned and mapped the ports, and behind commands that wait, a
  // command waits its turn: a rescan or a run start now would work on ports not mapped.
  if (!handler_.StartUpDone() || serving_ || !waiting_.empty()) {
    for (std::string& text : framing.commands) {
      if (waiting_.size() >= kWaitingCommandsMax) {
        RefuseCommand(text, "too many commands wait for the start-up");
        continue;
      }
      platform::DebugOutput("[MainForm RS232]Waits for the start-up: " + platform::PrintableBytes(text) + "\n");
      waiting_.push_back(std::move(text));
    }
    return;
  }
  for (std::size_t i = 0; i < framing.commands.size(); ++i) {
    if (!HandleInTurn(framing.commands[i])) {
      for (std::size_t j = i + 1; j < framing.commands.size(); ++j) RefuseCommand(framing.commands[j], "the program closes");
      return;
    }
  }
}

void StationSerialLink::ServeWaitingCommands() {
  if (serving_) return;
  serving_ = true;
  // Commands that come while these are handled (inside a rescan's or a run start's waits)
  // line up behind them.
  while (!waiting_.empty()) {
    const std::string text = std::move(waiting_.front());
    waiting_.pop_front();
    if (!HandleInTurn(text)) {
      while (!waiting_.empty()) {
        RefuseCommand(waiting_.front(), "the program closes");
        waiting_.pop_front();
      }
    }
  }
  serving_ = false;
}

bool StationSerialLink::HandleInTurn(std::string_view text) {
  HandleReceviceRS232(text);
  return ParseSerialCommand(text) != SerialCommand::CloseAp;
}

void StationSerialLink::RefuseCommand(std::string_view text, const char* reason) {
  platform::DebugOutput(
      platform::Format("[MainForm RS232]Refused:%s, %s\n", platform::PrintableBytes(text).c_str(), reason));
}

void StationSerialLink::HandleReceviceRS232(std::string_view commandText) {
  const std::string text(commandText);
  const SerialCommand command = ParseSerialCommand(text);
  const bool running = command != SerialCommand::None && handler_.RunGoing();
  // A rescan or a start fits only a station that is idle and ready: inside a run, its
  // finish, Restart's or Stop's waits, the change-device dialog, or while a finished run
  // awaits Restart or Stop with the ports off, it is refused naming that state, and
  // touches nothing.
  const std::string_view notReady =
      command == SerialCommand::Scan || command == SerialCommand::StartTest ? handler_.NotReadyWord() : std::string_view();
  const auto refuse = [&](std::string_view refusal) {
    const std::string answer = SerialRefusal(refusal, notReady);
    RefuseCommand(text, answer.c_str());
    platform::UARTSendCommand(port_, answer);
  };
  switch (command) {
    case SerialCommand::None:
      return;
    case SerialCommand::Scan:
      if (!notReady.empty()) return refuse(st::kScanRefusedWord);
      portCount_ = 0;
      results_ = {};
      handler_.ScanDevicesClick();
      platform::UARTSendCommand(port_, st::kScanReady);
      return;
    case SerialCommand::StartTest: {
      if (!notReady.empty()) return refuse(st::kStartRefusedWord);
      results_ = {};
      std::uint32_t mask = handler_.SelectedSlotMask();
      portCount_ = ApplyStartTestPorts(StartTestPortCharacters(text), mask, results_);
      handler_.SetSelectedSlotMask(mask);
      handler_.StartClick();
      if (handler_.RunGoing()) return;  // the run's completion sends the result line
      // No run goes, so no completion will answer: the host is answered here. A start
      // with no port to take has every listed port "not tested"; a refused one says so.
      switch (handler_.LastStartRefusal()) {
        case StartRefusal::None: SendRS232TestResult(); break;
        case StartRefusal::SerialNotSaved: platform::UARTSendCommand(port_, st::kStartRefusedSerialNotSaved); break;
        case StartRefusal::NotStarted: platform::UARTSendCommand(port_, st::kStartRefusedNotStarted); break;
      }
      return;
    }
    case SerialCommand::CloseAp:
      if (running) handler_.StopRunForClose();
      handler_.CloseApplication();
      return;
  }
}

void StationSerialLink::SetPortResultCode(int port, std::uint8_t code) {
  if (port < 0 || port >= kSerialPorts) return;
  results_[static_cast<std::size_t>(port)].result = code;
}

void StationSerialLink::MarkRunStarted() {
  for (SerialPortResult& row : results_)
    if (row.selected == 1) row.result = kPortNotRunCode;
}

bool StationSerialLink::SendRS232TestResult() {
  return platform::UARTSendCommand(port_, SerialResultLine(portCount_, results_));
}

// ---------------------------------------------------------------- station page buttons

void StationSerialLink::Button_ZEPStartClick() {
  if (!StationReady("Button_ZEPStart")) return;
  view_.SetControlVisible("Button_ZEPStart", false);
  view_.SetControlVisible("GroupBox_ZEPTesterPower", false);
  handler_.StartClick();
}

void StationSerialLink::Button_ZEPPowerOnClick() {
  if (!StationReady("Button_ZEPPowerOn")) return;
  view_.SetControlEnabled("Button_ZEPPowerOn", false);
  handler_.PowerOnClick();
  view_.SetControlEnabled("Button_ZEPPowerOff", true);
}

void StationSerialLink::Button_ZEPPowerOffClick() {
  if (!StationReady("Button_ZEPPowerOff")) return;
  view_.SetControlEnabled("Button_ZEPPowerOff", false);
  handler_.PowerOffClick();
  view_.SetControlEnabled("Button_ZEPPowerOn", true);
}

void StationSerialLink::Button_ZEPRestartClick() {
  view_.SetControlVisible("Button_ZEPRestart", false);
  view_.SetControlVisible("Button_ZEPStop", false);
  handler_.RestartClick();
}

void StationSerialLink::Button_ZEPStopClick() {
  view_.SetControlVisible("Button_ZEPRestart", false);
  view_.SetControlVisible("Button_ZEPStop", false);
  handler_.StopClick();
  // Start and the power group come back only with a station that is idle again.
  if (!handler_.NotReadyWord().empty()) return;
  view_.SetControlVisible("Button_ZEPStart", true);
  view_.SetControlVisible("GroupBox_ZEPTesterPower", true);
}

bool StationSerialLink::StationReady(const char* button) const {
  const std::string_view notReady = handler_.NotReadyWord();
  if (notReady.empty()) return true;
  platform::DebugOutput(platform::Format("[MainForm RS232]%s refused: the station is %.*s\n", button,
                                         static_cast<int>(notReady.size()), notReady.data()));
  return false;
}

}  // namespace vorlane::app
