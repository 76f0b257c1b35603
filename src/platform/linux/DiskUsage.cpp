/*
 * Finds a reason why a disk counts as in use, or returns an empty string when there is none. The
 * parsers cut the kernel's tables into views and copy out the fields they need; RunningSystemFiles
 * supplies the device numbers under the running system. FindDiskUse weighs these with the caller's
 * facts and returns at the first match: evidence of use first, then missing information, and last
 * the exclusive opens. That order decides both the wording of the answer and whether a device is
 * opened at all.
 */
#include "platform/linux/DiskUsage.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::platform::linux_backend {
namespace {

// The views point into text, which must outlive them. A line end at the very end adds no empty
// line; blank lines in between are kept and left to the callers to skip.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = line.find_first_of(" \t", at);
    fields.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return fields;
}

// The kernel writes blanks, tabs, line ends and backslashes in these tables as \ooo.
std::string Unescape(std::string_view field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs three octal digits after the backslash; anything shorter is copied as it stands.
    // "\040" gives 0*64 + 4*8 + 0 = 32, a blank, and i moves past all four characters.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> entries;
  for (std::string_view line : Lines(text)) {
    const auto f = Fields(line);
    // id parent major:minor root mount-point options [optional fields] - type source options
    const auto separator = std::find(f.begin() + std::min<std::size_t>(f.size(), 6), f.end(), "-");
    if (f.size() < 6 || separator == f.end() || f.end() - separator < 3) continue;
    // Unescaping comes after the split, or a blank inside a mount point would cut the field in
    // two.
    entries.push_back({std::string(f[2]), Unescape(separator[2]), Unescape(f[4])});
  }
  return entries;
}

std::vector<MountEntry> ParseMounts(std::string_view text) {
  std::vector<MountEntry> entries;
  for (std::string_view line : Lines(text)) {
    const auto f = Fields(line);
    if (f.size() < 2) continue;
    // This table gives no device numbers, so FindDiskUse can match these entries only by source.
    entries.push_back({std::string(), Unescape(f[0]), Unescape(f[1])});
  }
  return entries;
}

std::vector<std::string> ParseSwaps(std::string_view text) {
  std::vector<std::string> names;
  const auto lines = Lines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {  // the first line is the column header
    const auto f = Fields(lines[i]);
    if (!f.empty()) names.push_back(Unescape(f[0]));
  }
  return names;
}

std::vector<SystemFile> RunningSystemFiles() {
  const std::pair<const char*, std::filesystem::path> files[] = {
      {"/", "/"}, {"the program", "/proc/self/exe"}, {"the station folder", ProgramFolder()}};
  std::vector<SystemFile> out;
  for (const auto& [what, path] : files) {
    struct stat st {};
    // stat follows /proc/self/exe to the program itself. Failure leaves the number empty, which
    // FindDiskUse later treats as use it cannot rule out.
    out.push_back({what, ::stat(path.c_str(), &st) == 0
                             ? Format("%u:%u", major(st.st_dev), minor(st.st_dev))
                             : std::string()});
  }
  return out;
}

std::string FindDiskUse(std::span<const BlockNode> nodes, const SystemTables& tables,
                        std::span<const SystemFile> systemFiles,
                        const std::function<std::string(std::string_view path)>& kernelNameOf,
                        const ExclusiveOpen& openExclusively) {
  // front() needs a first node, whose name then stands for the whole disk in the messages.
  if (nodes.empty()) return std::string();
  const std::string& disk = nodes.front().name;

  std::vector<MountEntry> mounts;
  // A missing table is passed over here; for mountInfo the lack counts further down. The lists may
  // repeat a mount, which does not matter as the first match returns.
  for (const auto& info : {tables.mountInfo, tables.initMountInfo}) {
    if (!info) continue;
    const std::vector<MountEntry> parsed = ParseMountInfo(*info);
    mounts.insert(mounts.end(), parsed.begin(), parsed.end());
  }
  if (tables.mounts) {
    const std::vector<MountEntry> plain = ParseMounts(*tables.mounts);
    mounts.insert(mounts.end(), plain.begin(), plain.end());
  }

  const auto nodeOfMount = [&](const MountEntry& m) -> const BlockNode* {
    const std::string sourceName = m.source.empty() ? std::string() : kernelNameOf(m.source);
    for (const BlockNode& node : nodes)
      if ((!m.devNumber.empty() && m.devNumber == node.devNumber) || (!sourceName.empty() && sourceName == node.name))
        return &node;
    return nullptr;
  };

  // The root mount is looked for ahead of the others, so that the answer names the running system
  // and not just some other mount of the same disk.
  for (const MountEntry& m : mounts)
    if (m.mountPoint == "/")
      if (const BlockNode* node = nodeOfMount(m))
        return Format("%s holds the running system (/ is mounted from it)", node->name.c_str());
  for (const SystemFile& file : systemFiles)
    for (const BlockNode& node : nodes)
      if (!file.devNumber.empty() && file.devNumber == node.devNumber)
        return Format("%s holds the running system (%s is on it)", node.name.c_str(), file.what.c_str());
  for (const MountEntry& m : mounts)
    if (const BlockNode* node = nodeOfMount(m)) return Format("%s is mounted on %s", node->name.c_str(), m.mountPoint.c_str());
  if (tables.swaps)
    for (const std::string& swap : ParseSwaps(*tables.swaps)) {
      const std::string name = kernelNameOf(swap);
      for (const BlockNode& node : nodes)
        if (!name.empty() && name == node.name) return Format("%s is in use as swap", node.name.c_str());
    }
  for (const LoopDevice& loop : tables.loops) {
    const std::string name = kernelNameOf(loop.backingFile);
    for (const BlockNode& node : nodes)
      if (!name.empty() && name == node.name)
        return Format("%s backs %s (a loop device)", node.name.c_str(), loop.name.c_str());
  }
  for (const BlockNode& node : nodes)
    if (!node.holders.empty())
      return Format("%s is part of %s (RAID, device-mapper or LVM)", node.name.c_str(), node.holders.front().c_str());

  // Nothing says the disk is in use; now whatever cannot be ruled out counts.
  if (!tables.mountInfo || !tables.mounts)
    return Format("cannot tell whether %s is in use (the mount table cannot be read)", disk.c_str());
  if (!tables.swaps) return Format("cannot tell whether %s is in use (the swap table cannot be read)", disk.c_str());
  for (const SystemFile& file : systemFiles)
    if (file.devNumber.empty())
      return Format("cannot tell whether %s is in use (the device under %s cannot be found out)", disk.c_str(),
                    file.what.c_str());
  for (const BlockNode& node : nodes)
    if (node.unreadable)
      return Format("cannot tell whether %s is in use (sysfs cannot be read for %s)", disk.c_str(), node.name.c_str());
  for (const BlockNode& node : nodes) {
    // The callback's error is negative: -EBUSY proves a holder, while another, such as -EACCES, is
    // negated back into an errno for its message. The first node that fails ends the loop, so
    // later ones are not opened.
    const int opened = openExclusively(node);
    if (opened == -EBUSY) return Format("%s is in use (the kernel refuses to open it exclusively)", node.name.c_str());
    if (opened != 0)
      return Format("cannot tell whether %s is in use (an exclusive open of %s fails: %s)", disk.c_str(),
                    node.name.c_str(), std::generic_category().message(-opened).c_str());
  }
  return std::string();
}

}  // namespace vorlane::platform::linux_backend
