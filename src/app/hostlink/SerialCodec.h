#pragma once

// The station page's serial protocol without any port: what a received chunk asks for,
// the port choice of "START_TEST", the result line, and the texts of the settings lists.
//
// Both directions are plain ASCII without terminator, checksum or framing. A read of the
// receiver is one chunk; a chunk holds the commands "SCAN", "START_TEST", "CLOSE_AP" it
// contains (case sensitive, anywhere in the chunk, NUL bytes included), each handled in the
// order they stand: a host that sends "START_TEST 11111" and "SCAN" 400 ms later gets both
// in one read. A chunk that ends in the beginning of a command word ("STA") keeps it until
// the next chunk completes it, as a read can cut a command in two. Anything else is noise:
// it changes nothing, not even the result codes of a run under way.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::app {

inline constexpr int kSerialPorts = 12;
inline constexpr std::size_t kSerialChunkMax = 64;

namespace serial_text {
inline constexpr std::string_view kScan = "SCAN";
inline constexpr std::string_view kStartTest = "START_TEST";
inline constexpr std::string_view kCloseAp = "CLOSE_AP";
inline constexpr std::string_view kScanReady = "SCAN_READY";
// The answers to a "SCAN" or "START_TEST" that arrives while the station is not idle and
// ready: the refusal word and the word of what it is doing (kScanRefused and
// kStartRefused while a run is under way: a rescan would detach the drives the workers
// use, a second start would re-enter the run). After a run the station awaits the
// operator's Restart or Stop with the ports powered off: a start then would fail every
// drive at its first command.
inline constexpr std::string_view kScanRefusedWord = "SCAN_REFUSED";
inline constexpr std::string_view kStartRefusedWord = "START_TEST_REFUSED";
inline constexpr std::string_view kScanRefused = "SCAN_REFUSED RUN_IN_PROGRESS";
inline constexpr std::string_view kStartRefused = "START_TEST_REFUSED RUN_IN_PROGRESS";
// The answers to a "START_TEST" whose run did not start: the begin serial the run would
// hand out could not be kept in the configuration file (a run would give its drives
// serials that the next run gives again), or another check of the start refused it (its
// reason is in the debug log and on the window). A host waiting for a result line gets
// one of these instead, never silence.
inline constexpr std::string_view kStartRefusedSerialNotSaved = "START_TEST_REFUSED SERIAL_NOT_SAVED";
inline constexpr std::string_view kStartRefusedNotStarted = "START_TEST_REFUSED NOT_STARTED";
inline constexpr std::string_view kStandby = "Standby";
inline constexpr std::string_view kConnected = "Connected";
inline constexpr std::string_view kConnectFail = "Connect Fail";
inline constexpr std::string_view kCreateThreadFail = "Create RS232 Thread Fail";
}  // namespace serial_text

enum class SerialCommand { None, Scan, StartTest, CloseAp };

// The result code of a port the host marked that never ran (the run start left it out,
// or no run started): the Major Procedure of the flow's first step, Init Memory (0x01),
// as a port that failed there reports it. Only a port that ran and passed sends its Sub
// Error 00, so a port that never ran can never read as a pass.
inline constexpr std::uint8_t kPortNotRunCode = 0x01;

// A chunk cut into its commands. Each text holds one command word and what follows it up
// to the next command word; the first text also holds what stands before its word (a
// chunk with one command is that command's text, as a host that sends one command a
// chunk relies on). kept: the chunk's end when it is the beginning of a command word,
// to be put before the next chunk.
struct SerialFraming {
  std::vector<std::string> commands;
  std::string kept;
  bool operator==(const SerialFraming&) const = default;
};
SerialFraming FrameSerialChunk(std::string_view kept, std::string_view chunk);

// The command of one command's text (the first of "SCAN", "START_TEST", "CLOSE_AP" it
// holds).
SerialCommand ParseSerialCommand(std::string_view text);

// "<refusal word> <state word>", e.g. "START_TEST_REFUSED AWAITING_RESTART".
std::string SerialRefusal(std::string_view refusal, std::string_view stateWord);

// `RS232PortResult`: one row per port.
struct SerialPortResult {
  std::uint32_t selected = 0;  // 1: asked for by "START_TEST" and selected
  std::uint8_t result = 0;     // written by the run's completion
  bool operator==(const SerialPortResult&) const = default;
};
using SerialPortResults = std::array<SerialPortResult, kSerialPorts>;

// The port characters of a "START_TEST" command's text: the characters after the first
// blank behind the word, or the whole text when there is none; at most 12. Line ends and
// NUL bytes at the end of the text ("\r\n" after "START_TEST 101") are no port characters.
std::string StartTestPortCharacters(std::string_view text);

// Applies the port characters: port i is marked when its character is "1" and it is
// selected (its result code kPortNotRunCode until the run's completion writes the
// port's own); otherwise its bit of the mask is cleared. Ports past the characters keep
// their bits. Returns the port count (RS232PortCount).
int ApplyStartTestPorts(std::string_view portCharacters, std::uint32_t& selectedMask, SerialPortResults& results);

// The result line: "00 " and, for each of the first count ports, "%.2X " of its result
// code when it was marked, else "FF ".
std::string SerialResultLine(int count, const SerialPortResults& results);

// The settings lists: 25 entries "COM 0" to "COM 24" (entry i opens COM i + 1) and the
// three parities.
std::vector<std::string> ComPortListTexts();
std::vector<std::string> ParityListTexts();
// "\\.\COM<index + 1>" for the list entry.
std::string ComPortDeviceName(int listIndex);

}  // namespace vorlane::app
