#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace vorlane::platform {

// Texts of this system are 8-bit byte strings; letter case is ASCII only, so that
// comparisons do not change with the locale.
constexpr char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  return true;
}

// The text without leading and trailing blanks and tabs.
constexpr std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Value of one hexadecimal digit, -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ToUpper(std::string_view s);

// Bytes from outside (a host's line, a serial link's noise) as one line of the debug
// log: printable ASCII as it is, CR, LF and TAB as \r, \n and \t, every other byte as
// \xNN (NUL included), so the log stays text and one entry stays one line.
std::string PrintableBytes(std::string_view bytes);

// printf-style formatting into a std::string; the system's texts are given as C
// format strings ("Port %d", "Count Mismatch(%d:%d)") and are kept that way.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

}  // namespace vorlane::platform
