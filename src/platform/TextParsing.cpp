#include "platform/TextParsing.h"

#include <cstring>
#include <limits>

#include "platform/IniFile.h"
#include "platform/Text.h"

namespace vorlane::platform {

std::uint32_t ParseHex(std::string_view text, std::size_t limit) {
  std::uint32_t value = 0;
  std::size_t n = std::min(text.size(), limit);
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    int d = HexDigitValue(c);
    if (d >= 0) {
      value = (value << 4) + static_cast<std::uint32_t>(d);
    } else if ((c == 'x' || c == 'X') && value == 0) {
      continue;
    } else {
      break;
    }
  }
  return value;
}

std::int32_t ParseDecimal(std::string_view text, std::size_t limit) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
  // A number too long for the result stays at the largest value instead of wrapping
  // round to a small or negative one (a huge time-out read as 10 seconds).
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  std::size_t n = std::min(text.size(), limit);
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), kLargest);
    } else if (c == ' ' && value == 0) {
      continue;
    } else {
      break;
    }
  }
  return static_cast<std::int32_t>(value);
}

int HexPairToByte(char high, char low) {
  // Letters count without regard to case: the same offset typed in two cases must
  // compare equal.
  auto digit = [](char c) {
    c = ToUpperAscii(c);
    if (c >= 'A' && c <= 'Z') return c - 55;
    if (c >= '0' && c <= '9') return c - '0';
    return 0;
  };
  return digit(high) * 16 + digit(low);
}

int PortIndexFromComboText(std::string_view itemText, int portCount) {
  if (itemText.size() <= 5) return -1;
  // A port list entry that is not "Port <n>" with n a plain decimal number (no sign,
  // no "0x", no more than an int holds) selects no port.
  const std::string_view rest = TrimBlanks(itemText.substr(5));
  if (rest.empty()) return -1;
  std::int64_t number = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
    if (number > std::numeric_limits<int>::max()) return -1;
  }
  const int port = static_cast<int>(number);
  return portCount == 12 ? port - 1 : port;
}

int CountMaskBits(std::uint32_t mask, bool ones) {
  int onesCount = 0;
  int zerosCount = 0;
  for (int bit = 0; bit < 32 && (mask >> bit) != 0; ++bit) {
    if ((mask >> bit) & 1U) {
      ++onesCount;
    } else {
      ++zerosCount;
    }
  }
  return ones ? onesCount : zerosCount;
}

int FindDword(const std::uint32_t* table, int count, std::uint32_t value) {
  if (table == nullptr) return -1;
  for (int i = 0; i < count; ++i)
    if (table[i] == value) return i;
  return -1;
}

int FindRecord(const void* table, int count, const void* key, std::size_t recordSize) {
  if (table == nullptr || key == nullptr || recordSize == 0 || recordSize > 512) return -1;
  const auto* bytes = static_cast<const std::uint8_t*>(table);
  for (int i = 0; i < count; ++i)
    if (std::memcmp(bytes + static_cast<std::size_t>(i) * recordSize, key, recordSize) == 0) return i;
  return -1;
}

int FindNthChar(std::string_view text, std::size_t limit, std::size_t start, char ch, int n) {
  if (n <= 0) return -1;
  std::size_t span = std::min(text.size(), limit);
  std::size_t end = std::min(text.size(), start + span);
  int seen = 0;
  for (std::size_t i = start; i < end; ++i) {
    if (text[i] == ch && ++seen == n) return static_cast<int>(i);
  }
  return -1;
}

std::int64_t FindPatternInBuffer(const std::uint8_t* buffer, std::size_t size, std::size_t start,
                                 const std::uint8_t* pattern, std::size_t patternLength) {
  if (buffer == nullptr || pattern == nullptr || start > size || size - start < patternLength) return -1;
  for (std::size_t pos = start; size - pos > patternLength; ++pos) {
    // Compared as text: a zero byte in both ends the comparison with a match.
    bool match = true;
    for (std::size_t i = 0; i < patternLength; ++i) {
      if (buffer[pos + i] != pattern[i]) {
        match = false;
        break;
      }
      if (pattern[i] == 0) break;
    }
    if (match) return static_cast<std::int64_t>(pos);
  }
  return -1;
}

bool IsAllBlank(const std::uint8_t* bytes, int n) {
  if (n < 0) return false;
  for (int i = 0; i < n; ++i)
    if (bytes[i] != 0x20) return false;
  return true;
}

bool HasRDTTag(const std::uint8_t* block) {
  return block != nullptr && std::memcmp(block + 518, "RDT", 3) == 0;
}

void FilterDigitKey(char& key) {
  if (!((key >= '0' && key <= '9') || key == 8)) key = 0;
}

void FilterHexKey(char& key) {
  if (!((key >= 0x30 && key <= 0x46) || key == 8)) key = 0;
}

}  // namespace vorlane::platform
