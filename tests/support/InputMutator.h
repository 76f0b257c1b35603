#pragma once

// Garbled variants of real input files for the parsers' robustness tests: every variant
// is built from a seed text by one to three damages of the kinds outside files really
// suffer (flipped and foreign bytes, a cut-off end, huge numbers, endless lines, NUL
// bytes, old Mac line ends, repeated sections, lost '=' and ']'). The generator has a
// fixed seed, so a failure names a variant that the next run builds again.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vorlane::test {

class InputMutator {
 public:
  explicit InputMutator(std::vector<std::string> seeds, std::uint32_t seed = 0x5EEDu)
      : seeds_(std::move(seeds)), rng_(seed) {}

  // The next variant; `kind` receives the names of the damages done, for the failure text.
  std::string Next(std::string* kind = nullptr) {
    std::string text = seeds_[Below(seeds_.size())];
    const std::size_t damages = 1 + Below(3);
    if (kind != nullptr) kind->clear();
    for (std::size_t i = 0; i < damages; ++i) {
      const char* name = Damage(text);
      if (kind != nullptr) *kind += std::string(i == 0 ? "" : "+") + name;
    }
    return text;
  }

 private:
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  // Lines of the text without their line ends (a split on '\n', '\r' kept in the line).
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        lines.push_back(text.substr(start));
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  static std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "" : "\n") + lines[i];
    return out;
  }

  const char* Damage(std::string& text) {
    static const char* const kHugeNumbers[] = {
        "99999999999999999999999999", "18446744073709551616", "-9223372036854775809", "0xFFFFFFFFFFFFFFFFFFFF",
        "-2147483649",                "4294967296",           "0x",                   "-",
        "2147483648",                 "1e309",                "0x8000000000000000",   "999999999999999999GB"};
    switch (Below(11)) {
      case 0:
        if (text.empty()) break;
        text[Below(text.size())] = static_cast<char>(rng_());
        return "byte flip";
      case 1:
        text.resize(Below(text.size() + 1));
        return "truncation";
      case 2: {
        // A number value made huge (or no number at all).
        std::vector<std::string> lines = Lines(text);
        std::string& line = lines[Below(lines.size())];
        const std::size_t eq = line.find('=');
        line = (eq == std::string::npos ? line + "=" : line.substr(0, eq + 1)) + kHugeNumbers[Below(std::size(kHugeNumbers))];
        text = Join(lines);
        return "huge number";
      }
      case 3: {
        std::vector<std::string> lines = Lines(text);
        std::string& line = lines[Below(lines.size())];
        line += std::string(2000 + Below(3000), "A=[]9 "[Below(6)]);
        text = Join(lines);
        return "very long line";
      }
      case 4:
        text.insert(Below(text.size() + 1), std::string(1 + Below(3), '\0'));
        return "NUL bytes";
      case 5: {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
          if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
          out += text[i] == '\n' ? '\r' : text[i];
        }
        text = std::move(out);
        return "CR-only line ends";
      }
      case 6: {
        // A section repeated, whole, at the end or right behind itself.
        std::vector<std::string> lines = Lines(text);
        std::vector<std::size_t> headers;
        for (std::size_t i = 0; i < lines.size(); ++i)
          if (!lines[i].empty() && lines[i][0] == '[') headers.push_back(i);
        if (headers.empty()) break;
        const std::size_t h = Below(headers.size());
        const std::size_t end = h + 1 < headers.size() ? headers[h + 1] : lines.size();
        std::vector<std::string> copy(lines.begin() + static_cast<std::ptrdiff_t>(headers[h]),
                                      lines.begin() + static_cast<std::ptrdiff_t>(end));
        lines.insert(Below(2) == 0 ? lines.end() : lines.begin() + static_cast<std::ptrdiff_t>(end), copy.begin(),
                     copy.end());
        text = Join(lines);
        return "duplicate section";
      }
      case 7:
      case 8: {
        // Every '=' (or ']') of one line lost.
        const char lost = Below(2) == 0 ? '=' : ']';
        std::vector<std::string> lines = Lines(text);
        std::string& line = lines[Below(lines.size())];
        std::erase(line, lost);
        text = Join(lines);
        return lost == '=' ? "missing '='" : "missing ']'";
      }
      case 9: {
        static const char* const kForeign[] = {"\xC3\xA9", "\xFF\xFE", "\x80", "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xC0"};
        text.insert(Below(text.size() + 1), kForeign[Below(std::size(kForeign))]);
        return "non-ASCII bytes";
      }
      default: {
        // A line repeated: the same key twice.
        std::vector<std::string> lines = Lines(text);
        const std::size_t i = Below(lines.size());
        const std::string repeated = lines[i];
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), repeated);
        text = Join(lines);
        return "duplicate line";
      }
    }
    text.insert(Below(text.size() + 1), "\x01");
    return "control byte";
  }

  std::vector<std::string> seeds_;
  std::mt19937 rng_;
};

}  // namespace vorlane::test
