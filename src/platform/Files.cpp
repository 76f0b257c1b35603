#include "platform/Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::platform {

std::filesystem::path GetApplicationFolder() { return ProgramFolder(); }

void MakeLogFolders() {
  static constexpr const char* kFolders[] = {
      "Log File",   "File For Linux Tool",      "RDT File",      "RDT File\\DBG\\",
      "TestResult", "Log File\\CopyCompareFail", "Log File\\Trace",
  };
  const std::filesystem::path base = GetApplicationFolder();
  for (const char* folder : kFolders) {
    std::error_code ec;
    std::filesystem::path path = JoinPath(base, folder);
    if (!std::filesystem::is_directory(path, ec)) std::filesystem::create_directory(path, ec);
  }
}

ConfigFileState CheckConfigFile(std::string_view fileName) {
  if (fileName.empty()) return ConfigFileState::Missing;
  auto path = FindPathIgnoreCase(GetApplicationFolder(), "Config/" + SafePathComponent(fileName));
  std::error_code ec;
  if (!path || !std::filesystem::exists(*path, ec)) return ConfigFileState::Missing;
  // A folder opens for reading on Linux; it is no configuration file all the same.
  if (!std::filesystem::is_regular_file(*path, ec)) return ConfigFileState::Unreadable;
  std::ifstream in(*path, std::ios::binary);
  return in ? ConfigFileState::Readable : ConfigFileState::Unreadable;
}

bool ConfigFileExists(std::string_view fileName) { return CheckConfigFile(fileName) == ConfigFileState::Readable; }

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
  const std::optional<std::filesystem::path> target = FollowSymbolicLinks(path);
  if (!target) return 0;
  struct stat old {};
  const bool replacing = ::stat(target->c_str(), &old) == 0;
  // A file the operator made read-only stays as it is, whoever runs the station.
  if (replacing && S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) == 0) return 0;
  // The new content goes to a file of its own beside the old one and takes its place
  // only when it was written whole: a write that fails half-way (a full disk, a crash)
  // leaves the old file, never a cut-off one that a later read would take as complete.
  std::filesystem::path part;
  const int fd = CreateTemporaryFile(*target, 0666, &part);
  if (fd < 0) return 0;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    ::close(fd);
    std::remove(part.c_str());
    return 0;
  }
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

std::filesystem::path TemporaryFilePath(const std::filesystem::path& target, unsigned serial) {
  return target.string() + Format(".%ld-%u.part", static_cast<long>(::getpid()), serial);
}

int CreateTemporaryFile(const std::filesystem::path& target, unsigned mode, std::filesystem::path* path) {
  // One count for the whole process: two writers replacing the same file never meet.
  static std::atomic<unsigned> serial{0};
  constexpr int kNameTries = 16;
  for (int i = 0; i < kNameTries; ++i) {
    std::filesystem::path candidate = TemporaryFilePath(target, serial++);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd >= 0) {
      if (path != nullptr) *path = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<name>.<pid>-<n>.part", both numbers decimal, after a name of at least one character.
bool IsPartFileName(std::string_view name) {
  constexpr std::string_view kEnd = ".part";
  if (name.size() <= kEnd.size() || name.substr(name.size() - kEnd.size()) != kEnd) return false;
  name.remove_suffix(kEnd.size());
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return false;
  const std::size_t dot = name.rfind('.', dash);
  if (dot == std::string_view::npos || dot == 0) return false;
  return AllDigits(name.substr(dot + 1, dash - dot - 1)) && AllDigits(name.substr(dash + 1));
}

// "<name>.tmp<pid>-<n>", the settings files' temporary files of earlier stations.
bool IsEarlierSettingsFileName(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp";
  const std::size_t at = name.rfind(kTmp);
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view numbers = name.substr(at + kTmp.size());
  const std::size_t dash = numbers.find('-');
  return dash != std::string_view::npos && AllDigits(numbers.substr(0, dash)) && AllDigits(numbers.substr(dash + 1));
}

}  // namespace

bool IsTemporaryFileName(std::string_view name) { return IsPartFileName(name) || IsEarlierSettingsFileName(name); }

int RemoveStaleTemporaryFiles(const std::filesystem::path& folder) {
  int removed = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
    if (!IsTemporaryFileName(it->path().filename().string())) continue;
    if (std::filesystem::remove(it->path(), entryError)) ++removed;
  }
  return removed;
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

}  // namespace vorlane::platform
