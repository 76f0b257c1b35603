#include "device/Utilities.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/DebugLog.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"

namespace vorlane::device {

using platform::MessageIcon;

void ShowError(std::string_view text) { platform::ShowMessage("ERROR", text, MessageIcon::Error); }
void ShowWarning(std::string_view text) { platform::ShowMessage("WARNING", text, MessageIcon::Warning); }
void ShowInformation(std::string_view text) { platform::ShowMessage("INFORMATION", text, MessageIcon::Information); }

bool IsWindows10() { return platform::OsMajorVersion() == 10; }

std::filesystem::path GetApplicationFolder() { return platform::ProgramFolder(); }

void MakeLogFolders() {
  static constexpr const char* kFolders[] = {
      "Log File",   "File For Linux Tool",      "RDT File",      "RDT File\\DBG\\",
      "TestResult", "Log File\\CopyCompareFail", "Log File\\Trace",
  };
  const std::filesystem::path base = GetApplicationFolder();
  for (const char* folder : kFolders) {
    std::error_code ec;
    std::filesystem::path path = platform::JoinPath(base, folder);
    if (!std::filesystem::is_directory(path, ec)) std::filesystem::create_directory(path, ec);
  }
}

bool ConfigFileExists(std::string_view fileName) {
  auto path = platform::FindPathIgnoreCase(GetApplicationFolder(),
                                           "Config/" + platform::SafePathComponent(fileName));
  if (!path) return false;
  // A folder opens for reading on Linux; it is no configuration file all the same.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec)) return false;
  std::ifstream in(*path, std::ios::binary);
  return static_cast<bool>(in);
}

bool HasDayChanged(const std::tm& stored) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_mday != stored.tm_mday;
}

std::int64_t ReadWholeFile(const std::filesystem::path& path, std::uint8_t* buffer, std::size_t capacity) {
  if (buffer == nullptr) return -1;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::int64_t result = -1;
  // A folder opens for reading on Linux and, by file system, seeks to 0 or to a huge
  // end; only a regular file is read.
  struct stat info {};
  if (::fstat(::fileno(f), &info) == 0 && S_ISREG(info.st_mode) && std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    if (size >= 0 && static_cast<std::size_t>(size) <= capacity && std::fseek(f, 0, SEEK_SET) == 0) {
      std::size_t total = static_cast<std::size_t>(size);
      std::size_t done = 0;
      bool ok = true;
      while (ok && done < total) {
        std::size_t block = std::min<std::size_t>(1024, total - done);
        ok = std::fread(buffer + done, 1, block, f) == block;
        done += block;
      }
      if (ok) result = static_cast<std::int64_t>(total);
    }
  }
  std::fclose(f);
  return result;
}

int AppendTextFile(const std::filesystem::path& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return 0;
  std::size_t written = std::fwrite(text.data(), 1, text.size(), f);
  bool ok = std::fclose(f) == 0 && written == text.size();
  return ok ? 1 : 0;
}

int WriteBinaryFile(const std::filesystem::path& path, const void* buffer, std::size_t length) {
  if (buffer == nullptr && length != 0) return 0;
  // A station may keep a table or a firmware image in a shared place and link it into
  // the program folder: the link stays, the file it names is replaced.
  const std::optional<std::filesystem::path> target = platform::FollowSymbolicLinks(path);
  if (!target) return 0;
  struct stat old {};
  const bool replacing = ::stat(target->c_str(), &old) == 0;
  // A file the operator made read-only stays as it is, whoever runs the station.
  if (replacing && S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) == 0) return 0;
  // The new content goes to a file of its own beside the old one and takes its place
  // only when it was written whole: a write that fails half-way (a full disk, a crash)
  // leaves the old file, never a cut-off one that a later read would take as complete.
  static std::atomic<unsigned> serial{0};
  const std::filesystem::path part =
      target->string() + platform::Format(".%ld-%u.part", static_cast<long>(::getpid()), serial++);
  std::FILE* f = std::fopen(part.c_str(), "wbx");
  if (f == nullptr) return 0;
  bool ok = true;
  if (replacing && S_ISREG(old.st_mode)) {
    // The replacement keeps the old file's owner where the station may set it (it runs
    // as root for the raw disks, and the operators' files must stay theirs) and always
    // its mode; the owner goes first, as a change of owner clears set-id bits.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      if (::fchown(::fileno(f), old.st_uid, old.st_gid) != 0 && errno != EPERM) ok = false;
    }
    ok = ok && ::fchmod(::fileno(f), old.st_mode & 07777) == 0;
  }
  const std::size_t written = length == 0 ? 0 : std::fwrite(buffer, 1, length, f);
  ok = ok && written == length && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(part.c_str(), target->c_str()) == 0) return 1;
  std::remove(part.c_str());
  return 0;
}

std::string FileNameWithoutExtension(std::string_view path) {
  // Only the last component has an extension: a dot in a folder name ("C:\v1.2\Prod")
  // is part of the folder's name.
  std::size_t sep = path.find_last_of("\\:/");
  if (sep != std::string_view::npos) path = path.substr(sep + 1);
  std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return std::string(path);
}

std::uint32_t ParseHex(std::string_view text, std::size_t limit) {
  std::uint32_t value = 0;
  std::size_t n = std::min(text.size(), limit);
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    int d = platform::HexDigitValue(c);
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
    c = platform::ToUpperAscii(c);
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
  const std::string_view rest = platform::TrimBlanks(itemText.substr(5));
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

ComHandle OpenComPort(std::string_view deviceName, int parity) {
  std::filesystem::path device;
  std::string_view name = deviceName;
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  std::int32_t index = 0;
  if (name.size() > 3 && platform::EqualsIgnoreCase(name.substr(0, 3), "COM") &&
      platform::IniFile::ParseIntegerValue(name.substr(3), index) && index > 0) {
    device = platform::ComPortDevicePath(index);
  } else {
    device = std::filesystem::path(std::string(deviceName));
  }
  std::string error;
  auto port = platform::SerialPort::Open(device, parity, &error);
  if (!port) {
    platform::DebugPrintf("[RS232]OpenComPort(%s) fail: %s\n", device.c_str(), error.c_str());
    return nullptr;
  }
  return ComHandle(std::move(port));
}

bool UARTSendCommand(const ComHandle& handle, std::string_view text) {
  if (!handle || !handle->IsOpen()) return false;
  if (!handle->Write(text)) {
    platform::DebugOutput("[RS232]UARTSendCommand() fail");
    return false;
  }
  if (text.size() <= 512) {
    platform::DebugOutput("[RS232]Send:" + std::string(text) + platform::Format(", Size:%d", static_cast<int>(text.size())));
  } else {
    platform::DebugPrintf("[RS232]UARTSendCommand buffer is not enought, %d > %d", static_cast<int>(text.size()), 512);
  }
  return true;
}

}  // namespace vorlane::device
