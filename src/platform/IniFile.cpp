#include "platform/IniFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::platform {
namespace {

// Read-modify-write of a profile file must not interleave within the process; the
// rename keeps other processes from ever seeing half a file.
std::mutex& WriteMutex() {
  static std::mutex m;
  return m;
}

struct Line {
  std::string text;  // without its line end
  std::string eol;   // "\r\n", "\n", "\r" or "" for an unterminated last line
};

struct Document {
  // A UTF-8 byte-order mark, which editors put before the first line: not part of the
  // first line (the first section would be lost), and written back as it was.
  std::string bom;
  std::vector<Line> lines;
  std::string eol = "\r\n";  // used for lines the writer adds
};

// The file's bytes; nothing when there is no file. A path that names something else (a
// folder, a device, a pipe) or a file that cannot be read is an error: reading it as an
// empty file would let the station run on defaults the operator never chose, and a
// later write would replace what could not be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
  std::string error;
  bool missing = false;
  std::optional<std::string> bytes = ReadFileContents(path, &error, &missing);
  if (!bytes && !missing) throw IniFileError("Unable to read " + error);
  return bytes;
}

Document Parse(const std::string& bytes) {
  Document doc;
  bool eolChosen = false;
  std::size_t pos = 0;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (std::string_view(bytes).starts_with(kBom)) {
    doc.bom = kBom;
    pos = kBom.size();
  }
  while (pos < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", pos);
    Line line;
    if (end == std::string::npos) {
      line.text = bytes.substr(pos);
      pos = bytes.size();
    } else {
      line.text = bytes.substr(pos, end - pos);
      std::size_t eolLen = (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ? 2 : 1;
      line.eol = bytes.substr(end, eolLen);
      pos = end + eolLen;
      if (!eolChosen) {
        doc.eol = line.eol;
        eolChosen = true;
      }
    }
    doc.lines.push_back(std::move(line));
  }
  return doc;
}

// The blanks the profile functions trim: besides blank and tab, the vertical tab, the form
// feed and the end-of-file mark (0x1A) that old editors leave in files.
constexpr bool IsProfileBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

constexpr std::string_view TrimProfileBlanks(std::string_view s) {
  while (!s.empty() && IsProfileBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsProfileBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Section header name, when the line is one: '[' first, and the name reaches to the last
// ']' of the line, so a name may itself hold a ']' ("[Port]2]" is "Port]2"). A '[' line
// without any ']' is no header: the keys under it stay in the section before it.
std::optional<std::string_view> SectionName(std::string_view text) {
  std::string_view t = TrimProfileBlanks(text);
  if (t.empty() || t.front() != '[') return std::nullopt;
  t.remove_prefix(1);
  const std::size_t close = t.rfind(']');
  if (close == std::string_view::npos) return std::nullopt;
  return TrimProfileBlanks(t.substr(0, close));
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// The name and value of a "name=value" line. A comment line (';' first) splits too: the
// profile functions find it when a caller names it, but never list it (IsComment).
std::optional<KeyValue> SplitKeyValue(std::string_view text) {
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyValue{TrimProfileBlanks(text.substr(0, eq)), TrimProfileBlanks(text.substr(eq + 1))};
}

bool IsComment(std::string_view name) { return name.starts_with(';'); }

// Line range [begin, end) of the first section of that name, header included.
struct SectionRange {
  std::size_t header;
  std::size_t end;
};

std::optional<SectionRange> FindSection(const Document& doc, std::string_view section) {
  section = TrimProfileBlanks(section);
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    auto name = SectionName(doc.lines[i].text);
    if (!name || !EqualsIgnoreCase(*name, section)) continue;
    std::size_t j = i + 1;
    while (j < doc.lines.size() && !SectionName(doc.lines[j].text)) ++j;
    return SectionRange{i, j};
  }
  return std::nullopt;
}

// A key name given without ';' can never meet a comment line, whose name starts with one.
std::optional<std::size_t> FindKey(const Document& doc, const SectionRange& range, std::string_view key) {
  key = TrimProfileBlanks(key);
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    auto kv = SplitKeyValue(doc.lines[i].text);
    if (kv && EqualsIgnoreCase(kv->key, key)) return i;
  }
  return std::nullopt;
}

std::string Serialize(const Document& doc) {
  std::string out = doc.bom;
  for (const Line& l : doc.lines) {
    out += l.text;
    out += l.eol;
  }
  return out;
}

void WriteAtomically(const std::filesystem::path& written, const std::string& bytes) {
  // A settings file linked in from a shared place stays linked: the file it names is
  // replaced, with the temporary file beside it so that the rename stays in one folder.
  const std::optional<std::filesystem::path> target = FollowSymbolicLinks(written);
  if (!target) {
    throw IniFileError("Unable to write to " + written.string() + " (" + std::strerror(ELOOP) + ")");
  }
  const std::filesystem::path& path = *target;
  std::filesystem::path tmp;
  auto fail = [&](const char* what) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw IniFileError(std::string("Unable to write to ") + path.string() + " (" + what + ": " +
                       std::strerror(err) + ")");
  };
  int fd = CreateTemporaryFile(path, 0644, &tmp);
  if (fd < 0) {
    int err = errno;
    throw IniFileError("Unable to write to " + path.string() + " (" + std::strerror(err) + ")");
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    fail("fsync");
  }
  if (::close(fd) != 0) fail("close");
  // Keep the old file's permissions: an operator may have made it read-only on purpose,
  // and then the write must fail as it would have in place.
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(st)) {
    if ((st.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none) {
      errno = EACCES;
      fail("read-only file");
    }
    std::filesystem::permissions(tmp, st.permissions(), ec);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail("rename");
}

std::string CutAtLineBreak(std::string_view value) {
  // A line break inside a value would split it into lines the reader takes for keys.
  return std::string(value.substr(0, value.find_first_of("\r\n")));
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

std::optional<std::string> IniFile::Bytes() const { return kept_ ? kept_->bytes : ReadFileBytes(path_); }

void IniFile::Store(const std::string& bytes) {
  if (kept_) {
    kept_->bytes = bytes;
    kept_->changed = true;
  } else {
    WriteAtomically(path_, bytes);
  }
}

void IniFile::Hold() {
  if (!kept_) kept_ = std::make_shared<Kept>(Kept{ReadFileBytes(path_), false});
}

void IniFile::Flush() {
  if (!kept_) return;
  if (kept_->changed) {
    std::lock_guard lock(WriteMutex());
    WriteAtomically(path_, kept_->bytes.value_or(std::string()));
  }
  kept_.reset();
}

bool IniFile::Exists() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(path_, ec);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  auto bytes = Bytes();
  if (!bytes) return std::string(defaultValue);
  Document doc = Parse(*bytes);
  auto range = FindSection(doc, section);
  if (!range) return std::string(defaultValue);
  auto at = FindKey(doc, *range, key);
  if (!at) return std::string(defaultValue);
  std::string_view value = SplitKeyValue(doc.lines[*at].text)->value;
  // One pair of matching enclosing quotes, double or single, is no part of the value.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

bool IniFile::KeepsValue(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  if (TrimProfileBlanks(value).size() != value.size()) return false;
  return !(value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front());
}

bool IniFile::ParseIntegerValue(std::string_view text, std::int32_t& value) {
  text = TrimProfileBlanks(text);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    if (text.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : text) {
      int d = HexDigitValue(c);
      if (d < 0) return false;
      v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    value = static_cast<std::int32_t>(v);
    return true;
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
  // Blanks left after the read's trimming stood inside quotes. The number conversion of
  // the station's other tools, which read these same files, skips space characters before
  // the number and nothing else: " 12" and " -5" are numbers, but "\t12" is text to them,
  // and so is "12 " (a blank after the number ends it early, which the conversion
  // refuses). Such a value gives the default here too, so one file means one setting.
  const std::string text = ReadString(section, key, "");
  std::string_view number = text;
  while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
  if (!number.empty() && IsProfileBlank(number.front())) return defaultValue;
  if (!number.empty() && IsProfileBlank(number.back())) return defaultValue;
  std::int32_t v = 0;
  return ParseIntegerValue(number, v) ? v : defaultValue;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::SectionExists(std::string_view section) const {
  auto bytes = Bytes();
  return bytes && FindSection(Parse(*bytes), section).has_value();
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  auto bytes = Bytes();
  if (!bytes) return false;
  Document doc = Parse(*bytes);
  auto range = FindSection(doc, section);
  return range && FindKey(doc, *range, key).has_value();
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  auto bytes = Bytes();
  if (!bytes) return keys;
  Document doc = Parse(*bytes);
  auto range = FindSection(doc, section);
  if (!range) return keys;
  // Every key line in file order, as the profile functions list them: a name given twice
  // twice, an empty name ("=x") as an empty name; comment lines never.
  for (std::size_t i = range->header + 1; i < range->end; ++i) {
    auto kv = SplitKeyValue(doc.lines[i].text);
    if (kv && !IsComment(kv->key)) keys.emplace_back(kv->key);
  }
  return keys;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  auto bytes = Bytes();
  if (!bytes) return names;
  // Every header in file order, a name given twice twice; an empty name ("[]") is never
  // listed, as the profile functions keep it for the lines before the first header.
  for (const Line& l : Parse(*bytes).lines) {
    auto name = SectionName(l.text);
    if (name && !name->empty()) names.emplace_back(*name);
  }
  return names;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  section = TrimProfileBlanks(section);
  key = TrimProfileBlanks(key);
  std::lock_guard lock(WriteMutex());
  const std::optional<std::string> bytes = Bytes();
  Document doc = bytes ? Parse(*bytes) : Document{};
  std::string newValue = CutAtLineBreak(value);
  auto range = FindSection(doc, section);
  if (range) {
    if (auto at = FindKey(doc, *range, key)) {
      Line& line = doc.lines[*at];
      std::string existingKey(SplitKeyValue(line.text)->key);
      std::string replaced = existingKey + "=" + newValue;
      if (replaced == line.text) return;  // nothing changes: leave the file alone
      line.text = std::move(replaced);
    } else {
      std::size_t last = range->header;
      for (std::size_t i = range->header + 1; i < range->end; ++i)
        if (!TrimProfileBlanks(doc.lines[i].text).empty()) last = i;
      if (doc.lines[last].eol.empty()) doc.lines[last].eol = doc.eol;
      doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                       Line{std::string(key) + "=" + newValue, doc.eol});
    }
  } else {
    if (!doc.lines.empty() && doc.lines.back().eol.empty()) doc.lines.back().eol = doc.eol;
    doc.lines.push_back(Line{"[" + std::string(section) + "]", doc.eol});
    doc.lines.push_back(Line{std::string(key) + "=" + newValue, doc.eol});
  }
  Store(Serialize(doc));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  std::lock_guard lock(WriteMutex());
  const std::optional<std::string> bytes = Bytes();
  Document doc = bytes ? Parse(*bytes) : Document{};
  auto range = FindSection(doc, section);
  if (!range) return;
  auto at = FindKey(doc, *range, key);
  if (!at) return;
  doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(*at));
  Store(Serialize(doc));
}

void IniFile::EraseSection(std::string_view section) {
  std::lock_guard lock(WriteMutex());
  const std::optional<std::string> bytes = Bytes();
  Document doc = bytes ? Parse(*bytes) : Document{};
  auto range = FindSection(doc, section);
  if (!range) return;
  doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(range->header),
                  doc.lines.begin() + static_cast<std::ptrdiff_t>(range->end));
  Store(Serialize(doc));
}

}  // namespace vorlane::platform
