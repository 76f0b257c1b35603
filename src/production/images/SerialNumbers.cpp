/*
 * Derives serial texts by masked counting, a time-seeded generator or cutting a label; no state
 * lasts between calls, so a caller continues a count by passing the advanced serial back in.
 */
#include "production/images/SerialNumbers.h"

#include <cstdint>
#include <random>

#include "platform/Clock.h"

namespace vorlane::production {

bool IncrementSerialByMask(bool hex, std::string& serial, std::string_view mask) {
  const auto limit = static_cast<std::int8_t>(hex ? 'F' : '9');
  std::string work = serial.substr(0, kSerialMaxLength);
  bool started = false;
  bool carry = false;
  for (std::size_t i = work.size(); i-- > 0;) {
    if (i >= mask.size() || mask[i] != '#') continue;
    // The rightmost '#' is always raised; further ones only while a carry is pending, so decimal
    // 199 under ### becomes 200.
    if (started && !carry) break;
    started = true;
    const auto c = static_cast<std::int8_t>(work[i]);
    auto raised = static_cast<std::int8_t>(hex && c == '9' ? 'A' : static_cast<std::int8_t>(c + 1));
    carry = raised > limit;
    if (carry) raised = '0';
    work[i] = static_cast<char>(raised);
  }
  if (carry) return false;  // the serial would wrap; it stays as it was
  // Only the worked-on head is replaced, so characters past the twentieth survive.
  serial.replace(0, work.size(), work);
  return true;
}

std::string RandomAlphaNumString(std::size_t length, unsigned seed) {
  const std::int64_t seconds = platform::CurrentClock().UnixTimeMs() / 1000;
  std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(seconds + seed));
  // Port 1 now and port 0 a second later share a seed; skipping 20 values against none, at length
  // 20, offsets their sequences.
  generator.discard(static_cast<unsigned long long>(length) * seed);
  std::string text(length, '0');
  for (char& c : text) {
    const auto r = static_cast<int>(generator() % 36);
    c = static_cast<char>(r < 26 ? 'A' + r : '0' + (r - 26));
  }
  return text;
}

std::string SerialFromDeviceLabel(std::string_view label) {
  const std::size_t at = label.find("SN:");
  // Without the tag, "1:AB" gives "AB".
  const std::size_t from = at == std::string_view::npos ? 2 : at + 3;
  return from < label.size() ? std::string(label.substr(from)) : std::string();
}

}  // namespace vorlane::production
