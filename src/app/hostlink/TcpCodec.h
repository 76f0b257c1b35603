#pragma once

// The TCP client protocol without a socket: what a host message asks for, the answer,
// the gathering of messages from the bytes that arrive, and the checks of the address
// and port settings.
//
// Host messages are plain ASCII and end with "+": "@START_TEST", a blank, one character
// per port and "+" (the port count is stored; no answer), and "@TIME_OUT+" (answered with
// "@TEST_DONE", " %04X" per announced port and "+"). A message is handled by the first
// of the two that it contains, so one holding both only stores the count.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::app {

inline constexpr std::size_t kTcpMessageMax = 256;
inline constexpr int kTcpPorts = 12;

namespace tcp_text {
inline constexpr std::string_view kStartTest = "@START_TEST";
inline constexpr std::string_view kTimeOut = "@TIME_OUT+";
inline constexpr std::string_view kTestDone = "@TEST_DONE";
inline constexpr std::string_view kOverBuffer = "Over Buffer";
inline constexpr std::string_view kStandby = "Standby";
inline constexpr std::string_view kConnecting = "Connectting";
inline constexpr std::string_view kConnected = "Connected";
inline constexpr std::string_view kDisconnect = "Disconnect";
inline constexpr std::string_view kError = "Error";
}  // namespace tcp_text

enum class TcpMessage { None, StartTest, TimeOut };
TcpMessage ParseTcpMessage(std::string_view message);

// "@START_TEST"'s port count: the position of the first "+" minus the position after the
// first blank (positions counted from 1, 0 when absent), 0 when negative, at most 12.
int TcpStartTestPortCount(std::string_view message);

// "@TEST_DONE", " %04X" for each of the first count results, "+".
using TcpPortResults = std::array<std::uint16_t, kTcpPorts>;
std::string TcpTestDoneMessage(const TcpPortResults& results, int count);

// Gathers host messages from what arrives: a message is complete at its "+" (the last
// "+" of the bytes at hand; what follows it begins the next message), so a message that
// comes in two pieces is handled once whole. More than 256 bytes waiting at once (the
// piece kept and the arrival) is refused: the caller reads and drops the arrival and the
// kept piece is dropped too, so the link starts clean with the next message.
class TcpMessageGatherer {
 public:
  // True when `arriving` more bytes would overflow the buffer (then call Drop).
  bool WouldOverflow(std::size_t arriving) const { return kept_.size() + arriving > kTcpMessageMax; }
  void Drop() { kept_.clear(); }
  // Adds the bytes; the complete message when one is at hand.
  std::optional<std::string> Add(std::string_view bytes);
  // The bytes kept so far (a message not yet complete).
  const std::string& Kept() const { return kept_; }

 private:
  std::string kept_;
};

// Settings texts of the edits: digits only (the key filter lets nothing else in). An
// address part above 255 or a port above 65535 is refused with the message, never cut or
// wrapped; an empty text keeps the setting.
struct TcpSettingCheck {
  std::optional<std::int32_t> value;  // nothing: keep the setting
  std::string refusal;                // why the text was refused ("" when it was not)
};
TcpSettingCheck CheckAddressPart(std::string_view text, int part);
TcpSettingCheck CheckTcpPort(std::string_view text);
// The key filter of the five edits: digits and backspace pass.
bool TcpEditKeyPasses(char key);
// "%d.%d.%d.%d"; nothing with the refusal when a part is outside 0 to 255.
std::optional<std::string> TcpHostText(const std::array<std::int32_t, 4>& parts, std::string* refusal);

}  // namespace vorlane::app
