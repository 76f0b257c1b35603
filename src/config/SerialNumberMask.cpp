/*
 * Rebuilds a serial number character by character from its mask and compares the two ends of a
 * serial range. UpdateMaskSerialNumber goes over the mask twice: the first pass counts the date
 * letters inside the window to fix the width of each field, the second places the characters. The
 * arrays for counts, values, texts and placed characters share the index that DateField returns.
 */
#include "config/SerialNumberMask.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/Text.h"

namespace vorlane::config {
namespace {

// The date fields in mask-letter order; C is counted but never placed.
constexpr std::array<char, 5> kDateLetters = {'Y', 'M', 'D', 'H', 'N'};

int DateField(char upperLetter) {
  for (std::size_t i = 0; i < kDateLetters.size(); ++i)
    if (kDateLetters[i] == upperLetter) return static_cast<int>(i);
  return -1;
}

// Lower-case "a" to "f" lie above "F" in character code, so they do not count even with sn16.
bool IsCountingDigit(char c, bool sn16) { return c >= '0' && c <= (sn16 ? 'F' : '9'); }

// value printed in decimal or upper-case hexadecimal, right-aligned in n characters:
// padded with "0" on the left, or only its last n characters when longer.
std::string FieldText(int value, bool hex, int n) {
  // The year 2024 in two characters gives "24", or "E8" in hexadecimal (7E8); four characters give
  // "07E8".
  std::string text = platform::Format(hex ? "%X" : "%d", value);
  if (static_cast<int>(text.size()) > n) return text.substr(text.size() - static_cast<std::size_t>(n));
  return std::string(static_cast<std::size_t>(n) - text.size(), '0') + text;
}

}  // namespace

std::string UpdateMaskSerialNumber(std::string_view serial, const SerialMaskInput& in, const platform::SystemTime& now) {
  const int length = std::max(in.length, 0);
  // Positions count from 1, and maskAt subtracts 1, so a lower start would index before the mask.
  const int start = std::max(in.windowStart, 1);
  const int end = std::min(in.windowEnd, length);
  auto inWindow = [&](int position) { return in.dateMask && position >= start && position <= end; };
  auto maskAt = [&](int position) -> char {
    return position <= static_cast<int>(in.mask.size()) ? in.mask[static_cast<std::size_t>(position - 1)] : '\0';
  };

  std::array<int, kDateLetters.size()> count{};
  for (int i = start; i <= end; ++i) {
    const int field = DateField(platform::ToUpperAscii(maskAt(i)));
    if (field >= 0) ++count[static_cast<std::size_t>(field)];
  }
  // Must follow the order of kDateLetters.
  const std::array<int, kDateLetters.size()> values = {now.Year, now.Month, now.Day, now.Hour, now.Minute};
  std::array<std::string, kDateLetters.size()> texts;
  for (std::size_t f = 0; f < kDateLetters.size(); ++f) {
    if (count[f] == 0) continue;
    const bool hex = std::any_of(in.hexLetters.begin(), in.hexLetters.end(),
                                 [&](char c) { return platform::ToUpperAscii(c) == kDateLetters[f]; });
    texts[f] = FieldText(values[f], hex, count[f]);
  }

  std::string out;
  std::array<std::size_t, kDateLetters.size()> placed{};
  for (int i = 1; i <= length; ++i) {
    const char m = maskAt(i);
    const char own = i <= static_cast<int>(serial.size()) ? serial[static_cast<std::size_t>(i - 1)] : '\0';
    char c = m;
    if (m == '#') {
      c = IsCountingDigit(own, in.sn16) ? own : in.fill;
    } else if (const int field = DateField(platform::ToUpperAscii(m)); field >= 0 && inWindow(i)) {
      const auto f = static_cast<std::size_t>(field);
      // The letters of a field need not be adjacent: "YY-YY" in 2024 gives "20-24". The first pass
      // counted every letter placed here, so the index stays inside the text.
      c = texts[f][placed[f]++];
    }
    // A mask that ends before the length ends the serial there.
    if (c == '\0') break;
    out.push_back(c);
  }
  return out;
}

bool SerialRangeInOrder(std::string_view begin, std::string_view end, int length) {
  for (int i = 0; i < length; ++i) {
    const auto at = [i](std::string_view s) {
      return static_cast<signed char>(static_cast<std::size_t>(i) < s.size() ? s[static_cast<std::size_t>(i)] : '\0');
    };
    const signed char b = at(begin);
    const signed char e = at(end);
    // Text order, not numeric order: begin "9" and end "10" are out of order, because "1" is below
    // "9".
    if (b != e) return e > b;
  }
  return true;
}

}  // namespace vorlane::config
