/*
 * Turns the bytes of the TCP host link into messages, builds the answer, and checks the texts
 * typed for address and port. Arriving bytes go through TcpMessageGatherer::Add, whose result is
 * in the form ParseTcpMessage reads; a start message then gives the port count that a later
 * time-out answer needs. Only the gatherer holds state, the piece still waiting for its "+"; the
 * rest depend on their arguments alone.
 */
#include "app/hostlink/TcpCodec.h"

#include <algorithm>

#include "platform/Text.h"

namespace vorlane::app {

using platform::Format;

TcpMessage ParseTcpMessage(std::string_view message) {
  if (message.find(tcp_text::kStartTest) != std::string_view::npos) return TcpMessage::StartTest;
  if (message.find(tcp_text::kTimeOut) != std::string_view::npos) return TcpMessage::TimeOut;
  return TcpMessage::None;
}

int TcpStartTestPortCount(std::string_view message) {
  const auto position = [&](char c) -> long {
    const std::size_t at = message.find(c);
    return at == std::string_view::npos ? 0 : static_cast<long>(at) + 1;
  };
  // "@START_TEST 1111+" has its blank at position 12 and its "+" at 17, so the count is 17 - 13 =
  // 4. The characters between them are not looked at.
  const long count = position('+') - (position(' ') + 1);
  return static_cast<int>(std::clamp<long>(count, 0, kTcpPorts));
}

std::string TcpTestDoneMessage(const TcpPortResults& results, int count) {
  std::string message(tcp_text::kTestDone);
  for (int i = 0; i < std::clamp(count, 0, kTcpPorts); ++i)
    message += Format(" %04X", static_cast<unsigned>(results[static_cast<std::size_t>(i)]));
  return message + "+";
}

std::optional<std::string> TcpMessageGatherer::Add(std::string_view bytes) {
  kept_.append(bytes);
  // Searching from the back hands two messages that arrive together over as one string;
  // "@TIME_OUT+@TI" returns "@TIME_OUT+" and keeps "@TI".
  const std::size_t end = kept_.rfind('+');
  if (end == std::string::npos) return std::nullopt;
  std::string message = kept_.substr(0, end + 1);
  kept_.erase(0, end + 1);
  return message;
}

namespace {

TcpSettingCheck CheckNumber(std::string_view text, std::int32_t max, const std::string& what) {
  TcpSettingCheck check;
  if (text.empty()) return check;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      check.refusal = Format("%s \"%.*s\" is not a number; the setting is kept", what.c_str(),
                             static_cast<int>(text.size()), text.data());
      return check;
    }
    value = value * 10 + (c - '0');
    // Stopping at the first excess keeps a long digit string from overflowing: with a limit of
    // 255, "30000" stops at 300.
    if (value > max) break;
  }
  if (value > max) {
    check.refusal = Format("%s %.*s is above %d; the setting is kept", what.c_str(), static_cast<int>(text.size()),
                           text.data(), max);
    return check;
  }
  check.value = static_cast<std::int32_t>(value);
  return check;
}

}  // namespace

TcpSettingCheck CheckAddressPart(std::string_view text, int part) {
  return CheckNumber(text, 255, Format("IP address part %d", part));
}

TcpSettingCheck CheckTcpPort(std::string_view text) { return CheckNumber(text, 65535, "TCP port"); }

bool TcpEditKeyPasses(char key) { return (key >= '0' && key <= '9') || key == '\b'; }

std::optional<std::string> TcpHostText(const std::array<std::int32_t, 4>& parts, std::string* refusal) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] < 0 || parts[i] > 255) {
      if (refusal != nullptr)
        *refusal = Format("IP address part %zu is %d, outside 0 to 255: the station does not connect", i + 1, parts[i]);
      return std::nullopt;
    }
  }
  return Format("%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
}

}  // namespace vorlane::app
