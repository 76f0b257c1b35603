#include "app/hostlink/SerialCodec.h"

#include <algorithm>

#include "platform/Text.h"

namespace vorlane::app {

namespace {

std::string_view UpToZero(std::string_view chunk) { return chunk.substr(0, chunk.find('\0')); }

// The chunk without the line ends a host may put after its command.
std::string_view WithoutLineEnds(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

}  // namespace

SerialCommand ParseSerialCommand(std::string_view chunk) {
  const std::string_view text = UpToZero(chunk);
  if (text.find(serial_text::kScan) != std::string_view::npos) return SerialCommand::Scan;
  if (text.find(serial_text::kStartTest) != std::string_view::npos) return SerialCommand::StartTest;
  if (text.find(serial_text::kCloseAp) != std::string_view::npos) return SerialCommand::CloseAp;
  return SerialCommand::None;
}

std::string StartTestPortCharacters(std::string_view chunk) {
  const std::string_view text = WithoutLineEnds(UpToZero(chunk));
  const std::size_t blank = text.find(' ');
  // Counted from 1: the characters after the blank, or the whole text without one.
  const std::size_t from = blank == std::string_view::npos ? 0 : blank + 1;
  const std::size_t count = std::min<std::size_t>(text.size() - from, kSerialPorts);
  return std::string(text.substr(from, count));
}

int ApplyStartTestPorts(std::string_view portCharacters, std::uint32_t& selectedMask, SerialPortResults& results) {
  const int count = static_cast<int>(std::min<std::size_t>(portCharacters.size(), kSerialPorts));
  for (int i = 0; i < count; ++i) {
    const std::uint32_t bit = 1u << i;
    if (portCharacters[static_cast<std::size_t>(i)] == '1' && (selectedMask & bit) != 0)
      results[static_cast<std::size_t>(i)] = {1, kPortNotRunCode};
    else
      selectedMask &= ~bit;
  }
  return count;
}

std::string SerialResultLine(int count, const SerialPortResults& results) {
  std::string line = "00 ";
  for (int i = 0; i < std::min(count, kSerialPorts); ++i) {
    const SerialPortResult& r = results[static_cast<std::size_t>(i)];
    line += platform::Format("%.2X ", r.selected == 1 ? r.result : 0xFFu);
  }
  return line;
}

std::vector<std::string> ComPortListTexts() {
  std::vector<std::string> texts;
  for (int i = 0; i < 25; ++i) texts.push_back(platform::Format("COM %d", i));
  return texts;
}

std::vector<std::string> ParityListTexts() { return {"No Parity", "Odd Parity", "Even Parity"}; }

std::string ComPortDeviceName(int listIndex) { return platform::Format("\\\\.\\COM%d", listIndex + 1); }

}  // namespace vorlane::app
