#pragma once

// Parsing of the numbers and texts operators type and files hold, table and buffer
// searches, and the key filters of numeric boxes. Pure functions.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlane::platform {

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

}  // namespace vorlane::platform
