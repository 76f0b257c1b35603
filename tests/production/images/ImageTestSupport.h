/*
 * Gives the image tests a complete program folder on disk, together with a fixed clock and a
 * recorder that collects messages for later checks. Building the folder object sets all of this
 * up; tests then change files or settings through it, run the code under test and read files and
 * messages back.
 */
#pragma once

// A temporary program folder holding the demo firmware set, the working folders and a
// message recorder, with the clock on a fixed virtual time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/ConfigRecord.h"
#include "config/SystemIni.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Messages.h"
#include "production/images/DemoFirmware.h"
#include "production/images/FirmwareImageSet.h"
#include "support/TempFolder.h"

namespace vorlane::test {

using Bytes = std::vector<std::uint8_t>;

// 2026-03-14 23:59:58 UTC.
inline constexpr std::int64_t kImageTestWallMs = 1773532798000LL;

class ImageProgramFolder {
 public:
  // The clock is set before the log folders are made, so that work already runs on the fixed time.
  // A failed write of the demo files does not throw here; it shows only in Ok().
  explicit ImageProgramFolder(const production::DemoFirmwareOptions& options = DefaultOptions()) : clockScope_(clock_) {
    clock_.SetWallTime(kImageTestWallMs, 0);
    platform::MakeLogFolders();
    ok_ = production::WriteDemoFirmwareFiles(folder_.Path(), options);
    settings_.LoadA2 = 1;
  }
  static production::DemoFirmwareOptions DefaultOptions() {
    production::DemoFirmwareOptions options;
    // Other folder indexes have no demo files, so a part name that leads to one of them needs its
    // own options.
    options.folders = {0, 1, 3, 6, 12};
    return options;
  }
  bool Ok() const { return ok_; }
  const std::filesystem::path& Path() const { return folder_.Path(); }
  std::filesystem::path operator/(std::string_view relative) const {
    return platform::JoinPath(folder_.Path(), relative);
  }
  Bytes Read(std::string_view relative) const {
    const std::string s = ReadFileBytes(*this / relative);
    return Bytes(s.begin(), s.end());
  }
  void Write(std::string_view relative, const Bytes& bytes) const {
    WriteFileBytes(*this / relative, std::string(bytes.begin(), bytes.end()));
  }
  bool Exists(std::string_view relative) const { return std::filesystem::exists(*this / relative); }
  std::vector<std::string> Errors() const {
    std::vector<std::string> texts;
    for (const auto& m : recorder_.Messages())
      if (m.icon == platform::MessageIcon::Error) texts.push_back(m.text);
    return texts;
  }
  std::vector<platform::MessageRecord> Messages() const { return recorder_.Messages(); }
  void ClearMessages() { recorder_.Clear(); }
  platform::VirtualClock& Clock() { return clock_; }

  config::ConfigRecord config_;
  config::SystemIni settings_;

 private:
  TempProgramFolder folder_;
  // The clock must be declared before its scope: members are built in this order and destroyed in
  // reverse, so the scope ends while the clock still exists.
  platform::VirtualClock clock_;
  platform::ScopedClock clockScope_;
  platform::ScopedMessageRecorder recorder_;
  bool ok_ = false;
};

// There is no bounds check; the caller must keep at + length inside the buffer.
inline Bytes Slice(const std::uint8_t* data, std::size_t at, std::size_t length) {
  return Bytes(data + at, data + at + length);
}
inline std::string Text(const std::uint8_t* data, std::size_t at, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(data) + at, length);
}

}  // namespace vorlane::test
