#pragma once

// Small free functions used across the station: message boxes, the message-processing
// delay, program-folder paths and working folders, whole-file reading and writing, text
// parsing, table searches, key filters and the serial host link. They keep no state.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/SerialPort.h"

namespace vorlane::device {

// Message boxes: "ERROR", "WARNING", "INFORMATION" with their icons.
void ShowError(std::string_view text);
void ShowWarning(std::string_view text);
void ShowInformation(std::string_view text);

using platform::DelayMs;

// True when the system reports major version 10 (see platform::OsMajorVersion).
bool IsWindows10();

// The program folder, without a trailing separator.
std::filesystem::path GetApplicationFolder();

// Creates the seven working folders under the program folder, in this order: "Log File",
// "File For Linux Tool", "RDT File", "RDT File\DBG", "TestResult",
// "Log File\CopyCompareFail", "Log File\Trace". Failures are silent; later file
// operations report them by their own results.
void MakeLogFolders();

// True when <program folder>/Config/<name> can be opened for reading. The name is one
// path component (made safe); a name that differs only in letter case is found too.
bool ConfigFileExists(std::string_view fileName);

// True when today's day of the month (local time) differs from the stored one.
bool HasDayChanged(const std::tm& stored);

// Files. ReadWholeFile: the size, or -1 when the file is missing, the buffer is null, or
// the file cannot be opened or is larger than the capacity.
std::int64_t ReadWholeFile(const std::filesystem::path& path, std::uint8_t* buffer, std::size_t capacity);
// Appends the text's bytes unchanged (created when missing): 1, or 0 when it cannot be opened.
int AppendTextFile(const std::filesystem::path& path, std::string_view text);
// Replaces the file by (or creates it with) the length bytes: 1, or 0 when it cannot be
// written whole; then the old file stays as it was. A symbolic link is written through
// (the file it names is replaced, the link stays); a replaced file keeps its mode bits
// (and its owner where the process may set it), a new one gets the umask's mode; a
// file without write permission for its owner is not replaced (0).
int WriteBinaryFile(const std::filesystem::path& path, const void* buffer, std::size_t length);
// The file name without folder and extension ("C:\a\b.bin" -> "b"). The folder ends at
// the last '\', '/' or ':'; only the name after it loses its extension (from its last dot).
std::string FileNameWithoutExtension(std::string_view path);

// Parsing and conversion.
std::uint32_t ParseHex(std::string_view text, std::size_t limit);
std::int32_t ParseDecimal(std::string_view text, std::size_t limit);
// Two hexadecimal characters to their value; letters count without regard to case.
int HexPairToByte(char high, char low);
constexpr std::uint16_t PackBytes(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>(high * 256 + low);
}
// "Port 3" -> 2 on the twelve-port tester (count 12), 3 otherwise; -1 for a text
// without a plain decimal number after "Port " (a sign, "0x" or a number beyond int).
int PortIndexFromComboText(std::string_view itemText, int portCount);
int CountMaskBits(std::uint32_t mask, bool ones);

// Searching.
int FindDword(const std::uint32_t* table, int count, std::uint32_t value);
int FindRecord(const void* table, int count, const void* key, std::size_t recordSize);
int FindNthChar(std::string_view text, std::size_t limit, std::size_t start, char ch, int n);
// Position of the first match, or -1 for none.
std::int64_t FindPatternInBuffer(const std::uint8_t* buffer, std::size_t size, std::size_t start,
                                 const std::uint8_t* pattern, std::size_t patternLength);
bool IsAllBlank(const std::uint8_t* bytes, int n);
bool HasRDTTag(const std::uint8_t* block);
constexpr bool IsTesterHubPortId(std::uint32_t portId) { return (portId >> 24) == 0x80; }

// Key filters: change the key in place; 0 swallows it.
void FilterDigitKey(char& key);
void FilterHexKey(char& key);

// Serial host link. The handle is shared: the receiver thread reads while the window
// thread writes. A null handle is no link.
using ComHandle = std::shared_ptr<platform::SerialPort>;
// deviceName is "\\.\COM<n>" (or "COM<n>"), mapped to a serial device by
// platform::ComPortDevicePath, or a device path.
ComHandle OpenComPort(std::string_view deviceName, int parity);
// Writes the text's bytes; true when written. Logs "[RS232]Send:..." to the debug output.
bool UARTSendCommand(const ComHandle& handle, std::string_view text);

}  // namespace vorlane::device
