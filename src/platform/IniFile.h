#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::platform {

// A file that cannot be read, or a write that did not reach the disk. The message names
// the file and the reason. The settings files are the station's memory, so neither is
// silent: the caller shows it or passes it on.
class IniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A profile (ini) file with the behaviour the station's settings files were written for:
//  - a UTF-8 byte-order mark before the first line is not part of it (a write keeps it);
//  - blanks are blank, tab, vertical tab, form feed and the end-of-file mark 0x1A, as the
//    profile functions of the tools that write these files trim them;
//  - section and key names are compared without regard to letter case, and the names
//    a caller gives are trimmed of blanks as the file's names are;
//  - a section header is '[' and the name up to the last ']' of the line; a '[' line with
//    no ']' is no header;
//  - a line whose first non-blank character is ';' is a comment: never listed, and found
//    only by a caller that names it (a key name starting with ';'), so no ordinary key
//    ever meets one;
//  - values are trimmed of blanks, and one pair of matching enclosing quotes (double or
//    single) is removed;
//  - the first occurrence of a section, and of a key inside it, is the one a read finds;
//    the listings give every header and every key line in file order, duplicates and an
//    empty key name included, no comment and no empty section name;
//  - an integer is decimal, or hexadecimal with a "0x"/"0X" prefix (wrapping to 32 bits
//    as the profile API does); a missing, empty or non-numeric integer gives the default,
//    and so does a quoted value with blanks after the number (`Key="12 "`) or with any
//    blank but the space character before it (`Key="<TAB>12"`); space characters before
//    it are skipped (`Key=" 12"` is 12, `Key=" -5"` is -5);
//  - a boolean is read as an integer (any non-zero value is true) and written "1"/"0";
//  - a text key gives its default only when the key is missing ("key=" reads as "");
//  - a write changes only its own line in place, appends a new key after the last
//    non-blank line of its section and a new section at the end of the file, keeps every
//    other byte of the file as it was (comments, blank lines, line ends) and reaches the
//    disk before it returns (written to a temporary file and renamed over the old one).
// The file is read afresh by every call, as the profile API does, so several IniFile
// objects (and other processes) on one path see each other's writes; except while the
// object holds the file (Hold/Flush below), which a whole record's load or save does so
// that it costs one read and one write instead of one of each per key.
//
// Errors. A missing file (or a missing folder on its path) reads as an empty file: every
// read gives its default and a write creates the file. A path that exists but cannot be
// read as a file (a folder, a device or pipe, no read permission, a read error) is no
// empty file: every read and every write throws IniFileError naming the path, and the
// file is left as it was. Exists() never throws; it is true only for a regular file, so
// a caller that checks it first meets the error only for a file it may not read. Each
// caller catches IniFileError where it can tell the operator (a message box, a start-up
// refusal) or falls back to its default knowingly; none may let it escape.
class IniFile {
 public:
  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }
  bool Exists() const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Key names of the section in file order (see above), empty when missing.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // Section names in file order (see above).
  std::vector<std::string> ReadSections() const;

  // The reads above throw IniFileError when the file exists but cannot be read.
  // Each write throws IniFileError when the file cannot be read or written; the file is
  // then left as it was.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  // Reads the file once and keeps its bytes: every later read and write of this object
  // (and of its copies) works on the kept bytes, the file is not touched. Throws
  // IniFileError as a read does. Holding again while held changes nothing.
  void Hold();
  // Writes the kept bytes back once, when a write changed them (as every write does:
  // temporary file, rename), and stops holding. Throws IniFileError as a write does; the
  // object then still holds. An object dropped while holding writes nothing: a record
  // saved half-way never reaches the file. Other writers' changes made meanwhile are
  // replaced by Flush, so hold only for one record's load or save.
  void Flush();

  // True when a value written as it stands reads back unchanged: not when it begins or
  // ends with a blank, is enclosed in matching quotes, or holds a line break.
  static bool KeepsValue(std::string_view value);

  // Integer parsing of the profile API, exposed for readers of other profile-like text.
  // Empty optional-like result: returns false when the text is not a number.
  static bool ParseIntegerValue(std::string_view text, std::int32_t& value);

 private:
  struct Kept {
    std::optional<std::string> bytes;  // nothing for a file that did not exist
    bool changed = false;
  };
  // The file's bytes (or the kept ones); nothing when there is no file.
  std::optional<std::string> Bytes() const;
  // Replaces the file's bytes (or the kept ones).
  void Store(const std::string& bytes);

  std::filesystem::path path_;
  std::shared_ptr<Kept> kept_;
};

}  // namespace vorlane::platform
