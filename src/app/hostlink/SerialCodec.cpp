/*
 * Splits the text of the serial link into commands, reads the ports a start asks for and builds
 * the reply lines. FrameSerialChunk comes first; its kept text must be passed back in with the
 * next chunk, so that a word cut between two reads is still found. The command texts then go
 * through ParseSerialCommand and, for a start, StartTestPortCharacters and ApplyStartTestPorts,
 * whose count SerialResultLine can take. No state is held between calls.
 */
#include "app/hostlink/SerialCodec.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "platform/Text.h"

namespace vorlane::app {

namespace {

constexpr std::array<std::string_view, 3> kCommandWords = {serial_text::kScan, serial_text::kStartTest,
                                                            serial_text::kCloseAp};

// Where the next command word begins at or after from, and its length (npos, 0: none).
std::pair<std::size_t, std::size_t> NextCommandWord(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at < text.size(); ++at) {
    for (const std::string_view word : kCommandWords)
      if (text.substr(at, word.size()) == word) return {at, word.size()};
  }
  return {std::string_view::npos, 0};
}

// The longest end of text that is the beginning of a command word, but not a whole one.
std::size_t CommandWordBeginningAtEnd(std::string_view text) {
  std::size_t longest = 0;
  for (const std::string_view word : kCommandWords) {
    // Starts one short of the word's length, so a whole word does not count, and stops at the
    // longest match so far, since a shorter one would change nothing.
    for (std::size_t n = std::min(text.size(), word.size() - 1); n > longest; --n) {
      if (text.substr(text.size() - n) == word.substr(0, n)) {
        longest = n;
        break;
      }
    }
  }
  return longest;
}

// The text without the line ends and NUL bytes a host may put after its command.
std::string_view WithoutLineEnds(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '\0')) text.remove_suffix(1);
  return text;
}

}  // namespace

SerialFraming FrameSerialChunk(std::string_view kept, std::string_view chunk) {
  std::string all(kept);
  all.append(chunk);
  std::string_view text = all;
  SerialFraming framing;
  // What follows the last whole word and begins a word waits for the next chunk.
  std::size_t lastWordEnd = 0;
  for (auto [at, length] = NextCommandWord(text, 0); at != std::string_view::npos;
       std::tie(at, length) = NextCommandWord(text, at + length))
    lastWordEnd = at + length;
  // Searched only past the last whole word, so that the letters of a finished command are not held
  // back as the beginning of another.
  const std::size_t keep = CommandWordBeginningAtEnd(text.substr(lastWordEnd));
  framing.kept = std::string(text.substr(text.size() - keep));
  text.remove_suffix(keep);

  std::size_t from = 0;  // the first text starts at the chunk's start
  auto [at, length] = NextCommandWord(text, 0);
  // Each text runs up to the next command word, so the characters after a word stay with it:
  // "xSCANSTART_TEST 11" gives "xSCAN" and "START_TEST 11". Text without any command word yields
  // nothing and, apart from the kept end, is dropped.
  while (at != std::string_view::npos) {
    const auto [next, nextLength] = NextCommandWord(text, at + length);
    const std::size_t end = next == std::string_view::npos ? text.size() : next;
    framing.commands.emplace_back(text.substr(from, end - from));
    from = end;
    at = next;
    length = nextLength;
  }
  return framing;
}

std::string SerialRefusal(std::string_view refusal, std::string_view stateWord) {
  std::string text(refusal);
  text += ' ';
  text += stateWord;
  return text;
}

// The order of the tests decides when a text holds more than one word: the scan wins over the
// start, and the start over the close.
SerialCommand ParseSerialCommand(std::string_view text) {
  if (text.find(serial_text::kScan) != std::string_view::npos) return SerialCommand::Scan;
  if (text.find(serial_text::kStartTest) != std::string_view::npos) return SerialCommand::StartTest;
  if (text.find(serial_text::kCloseAp) != std::string_view::npos) return SerialCommand::CloseAp;
  return SerialCommand::None;
}

std::string StartTestPortCharacters(std::string_view commandText) {
  // Line ends go first, or they would count as port characters and raise the count
  // ApplyStartTestPorts returns.
  const std::string_view text = WithoutLineEnds(commandText);
  const std::size_t word = text.find(serial_text::kStartTest);
  const std::size_t blank =
      word == std::string_view::npos ? std::string_view::npos : text.find(' ', word + serial_text::kStartTest.size());
  const std::size_t from = blank == std::string_view::npos ? 0 : blank + 1;
  const std::size_t count = std::min<std::size_t>(text.size() - from, kSerialPorts);
  return std::string(text.substr(from, count));
}

// A port stays selected only if its character is '1' and it was selected before; its result is
// then preset to the not-run code. Ports past the last character keep their bit. With "101" and
// the mask 1011 (binary), port 1 is cleared, port 2 stays clear, and the mask becomes 1001; 3 is
// returned.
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
    // A port that was not selected reads FF. Two ports, the first selected with result 10 and the
    // second not, give "00 0A FF ", with the blank at the end.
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

// The prefix names the Windows device namespace, which ports from COM10 up need; index 9 gives
// "\\.\COM10".
std::string ComPortDeviceName(int listIndex) { return platform::Format("\\\\.\\COM%d", listIndex + 1); }

}  // namespace vorlane::app
