#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Text.h"

namespace vorlane::platform {
namespace {

std::mutex& FolderMutex() {
  static std::mutex m;
  return m;
}

std::optional<std::filesystem::path>& FolderOverride() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

std::vector<std::string> SplitRelative(std::string_view relative) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : relative) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Follows the components of relative below base as far as entries exist, each found
// without regard to case (an exact match first, else the first in name order). Gives the
// path reached and how many components it took.
std::pair<std::filesystem::path, std::size_t> FollowIgnoreCase(const std::filesystem::path& base,
                                                              const std::vector<std::string>& parts) {
  std::error_code ec;
  std::filesystem::path current = base;
  std::size_t matched = 0;
  for (const auto& part : parts) {
    std::filesystem::path exact = current / part;
    if (std::filesystem::exists(exact, ec)) {
      current = exact;
      ++matched;
      continue;
    }
    std::optional<std::filesystem::path> best;
    for (std::filesystem::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (EqualsIgnoreCase(name, part) && (!best || name < best->filename().string())) best = it->path();
    }
    if (!best) break;
    current = *best;
    ++matched;
  }
  return {current, matched};
}

std::string SystemReason(int err) { return std::error_code(err, std::generic_category()).message(); }

// The whole content of the open file when it is a regular one; else nothing and why.
std::optional<std::string> ReadRegularFile(int fd, std::string& reason) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    reason = SystemReason(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = S_ISDIR(info.st_mode) ? "is a folder, not a file" : "is not a regular file";
    return std::nullopt;
  }
  std::string contents;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return contents;
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = SystemReason(errno);
      return std::nullopt;
    }
    contents.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::filesystem::path ProgramFolder() {
  {
    std::lock_guard lock(FolderMutex());
    if (FolderOverride()) return *FolderOverride();
  }
  if (const char* env = std::getenv("VORLANE_STATION_DIR"); env && *env) return std::filesystem::absolute(env);
  return ExecutableFolder();
}

void SetProgramFolder(std::filesystem::path folder) {
  std::lock_guard lock(FolderMutex());
  if (folder.empty()) {
    FolderOverride().reset();
  } else {
    FolderOverride() = std::filesystem::absolute(folder);
  }
}

std::filesystem::path JoinPath(const std::filesystem::path& base, std::string_view relative) {
  std::filesystem::path out = base;
  for (const auto& part : SplitRelative(relative)) out /= part;
  return out;
}

std::optional<std::filesystem::path> FollowSymbolicLinks(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return std::nullopt;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> FindPathIgnoreCase(const std::filesystem::path& base,
                                                        std::string_view relative) {
  const std::vector<std::string> parts = SplitRelative(relative);
  auto [found, matched] = FollowIgnoreCase(base, parts);
  std::error_code ec;
  if (matched < parts.size() || !std::filesystem::exists(found, ec)) return std::nullopt;
  return found;
}

std::filesystem::path ResolvePathIgnoreCase(const std::filesystem::path& base, std::string_view relative) {
  const std::vector<std::string> parts = SplitRelative(relative);
  auto [path, matched] = FollowIgnoreCase(base, parts);
  // The rest does not exist yet: it is created inside the folders that do, whatever
  // their letter case, so a new file lands beside its siblings instead of failing on a
  // folder spelt as written.
  for (std::size_t i = matched; i < parts.size(); ++i) path /= parts[i];
  return path;
}

std::string SafePathComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool refused = c < 0x20 || c == 0x7F || ch == '/' || ch == '\\' || ch == ':' || ch == '*' || ch == '?' ||
                   ch == '"' || ch == '<' || ch == '>' || ch == '|';
    out += refused ? '_' : ch;
  }
  // Cut before trimming, so that a cut name never ends in a blank or a dot either.
  if (out.size() > 200) out.resize(200);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  // "." and ".." have lost their dots by now.
  if (out.empty()) return "_";
  return out;
}

std::optional<std::string> ReadFileContents(const std::filesystem::path& file, std::string* error, bool* missing) {
  if (missing != nullptr) *missing = false;
  auto refuse = [&](const std::string& reason) -> std::optional<std::string> {
    if (error != nullptr) *error = file.string() + ": " + reason;
    return std::nullopt;
  };
  // Without waiting: a pipe or a device planted under the file's name must not hang the
  // reader; the kind of file is checked on the open descriptor, so it cannot change
  // between the check and the read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR) return refuse(SystemReason(err));
    if (missing != nullptr) *missing = true;
    return refuse("no such file");
  }
  std::string reason;
  std::optional<std::string> contents = ReadRegularFile(fd, reason);
  ::close(fd);
  return contents ? contents : refuse(reason);
}

}  // namespace vorlane::platform
