#include "config/ConfigList.h"

#include <algorithm>
#include <fstream>

#include "platform/Messages.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vorlane::config {
namespace {

constexpr std::string_view kIniExtension = ".ini";
constexpr std::string_view kConfigFolderName = "Config";

bool IsFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::filesystem::path InConfigFolder(std::string_view name, std::string_view suffix) {
  const std::string relative =
      std::string(kConfigFolderName) + "/" + platform::SafePathComponent(name) + std::string(suffix);
  return platform::ResolvePathIgnoreCase(platform::ProgramFolder(), relative);
}

// A file name without its trailing ".ini" (any case); nothing when it has none.
std::optional<std::string_view> WithoutIniExtension(std::string_view file) {
  if (file.size() < kIniExtension.size() ||
      !platform::EqualsIgnoreCase(file.substr(file.size() - kIniExtension.size()), kIniExtension)) {
    return std::nullopt;
  }
  return file.substr(0, file.size() - kIniExtension.size());
}

// The configuration name of a path chosen in the Save As dialog: its file name without
// folder and without a trailing ".ini" (any case). Any other dot belongs to the name:
// cutting "Line1.5" at its dot would save over the configuration "Line1" and its
// LightSwitch file. Empty when nothing is left, or when the name is no plain, safe file
// name: the list would not show it, and making it safe ("Line1." to "Line1") would again
// save over another configuration.
std::string NewConfigName(std::string_view chosen) {
  std::size_t sep = chosen.find_last_of("/\\");
  std::string_view file = sep == std::string_view::npos ? chosen : chosen.substr(sep + 1);
  file = WithoutIniExtension(file).value_or(file);
  if (file.empty() || platform::SafePathComponent(file) != file) return {};
  return std::string(file);
}

std::vector<std::string> Names(const std::vector<ConfigListEntry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

}  // namespace

std::filesystem::path ConfigFolder() {
  return platform::ResolvePathIgnoreCase(platform::ProgramFolder(), kConfigFolderName);
}

std::vector<ConfigListEntry> ListConfigFiles() {
  std::vector<ConfigListEntry> entries;
  std::error_code ec;
  const std::filesystem::path folder = ConfigFolder();
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const std::optional<std::string_view> name = WithoutIniExtension(file);
    if (!name || name->empty() || platform::SafePathComponent(*name) != *name) continue;
    if (!IsFile(it->path()) || !std::ifstream(it->path(), std::ios::binary)) continue;
    entries.push_back({std::string(*name), it->path()});
  }
  std::sort(entries.begin(), entries.end(), [](const ConfigListEntry& a, const ConfigListEntry& b) {
    const std::string ua = platform::ToUpper(a.name);
    const std::string ub = platform::ToUpper(b.name);
    return ua != ub ? ua < ub : a.name < b.name;
  });
  return entries;
}

std::filesystem::path ConfigFilePath(std::string_view name) { return InConfigFolder(name, kIniExtension); }

std::filesystem::path LightSwitchFilePath(std::string_view name) { return InConfigFolder(name, "_LightSwitch.csv"); }

ConfigList::ConfigList(ConfigListView& view, ConfigRecord& record, const SystemIni& settings)
    : view_(view), record_(record), settings_(settings) {}

void ConfigList::LoadConfigList() {
  std::string iniName;
  // An unreadable System.ini is shown; the first configuration is then chosen without
  // being written back, since the write could only fail again.
  bool iniNameReadable = true;
  try {
    iniName = platform::IniFile(SystemIniPath()).ReadString("INITIAL", "IniName", "");
  } catch (const platform::IniFileError& e) {
    platform::ShowError(e.what());
    iniNameReadable = false;
  }
  RefillList();

  // The first entry unless IniName names another one.
  int chosen = entries_.empty() ? -1 : 0;
  if (!iniName.empty()) {
    auto named = std::find_if(entries_.begin(), entries_.end(),
                              [&](const auto& e) { return platform::EqualsIgnoreCase(e.name, iniName); });
    if (named != entries_.end()) chosen = static_cast<int>(named - entries_.begin());
  } else if (chosen == 0 && iniNameReadable) {
    SaveIniNameToSystemIni(entries_.front().name + std::string(kIniExtension));
  }
  view_.SelectConfigListIndex(chosen);

  if (chosen < 0) {
    // Nothing listed: the record keeps what it holds, but no file stands behind it.
    loadedName_.clear();
    loadedPath_.clear();
    return;
  }
  LoadSelected(entries_[static_cast<std::size_t>(chosen)]);
}

bool ConfigList::LoadSelected(const ConfigListEntry& entry) {
  if (!LoadConfigFile(entry.path, record_, settings_)) {
    loadedName_.clear();
    loadedPath_.clear();
    return false;
  }
  loadedName_ = entry.name;
  loadedPath_ = entry.path;
  ++loadCount_;
  return true;
}

void ConfigList::RefillList() {
  entries_ = ListConfigFiles();
  view_.SetConfigListItems(Names(entries_));
}

bool ConfigList::ShowLoadedConfiguration() {
  RefillList();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!loadedName_.empty() && entries_[i].name == loadedName_) {
      view_.SelectConfigListIndex(static_cast<int>(i));
      return true;
    }
  }
  view_.SelectConfigListIndex(-1);
  return false;
}

void ConfigList::CMB_ConfigListChange() {
  const std::string text = view_.ConfigListText();
  auto listed = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.name == text; });
  if (listed == entries_.end() || !IsFile(listed->path)) {
    platform::ShowError("config file not found");
    ShowLoadedConfiguration();
    return;
  }
  const ConfigListEntry entry = *listed;

  record_ = ConfigRecord{};
  SaveIniNameToSystemIni(entry.name + std::string(kIniExtension));
  if (LoadSelected(entry)) view_.UpdateParameterPageUI();
  view_.LockParameterPage();

  if (settings_.UseLightSwitchPage != 0) {
    const std::filesystem::path csv = LightSwitchFilePath(entry.name);
    if (!IsFile(csv)) {
      platform::ShowError("Light switch file not found");
    } else {
      view_.LoadLightSwitchFile(csv);
    }
  }
}

std::optional<std::filesystem::path> ConfigList::SaveTarget() {
  const std::string text = view_.ConfigListText();
  if (loadedName_.empty() || text != loadedName_) {
    platform::ShowError(platform::Format("The configuration \"%s\" is not the one loaded; nothing was saved.",
                                       text.c_str()));
    return std::nullopt;
  }
  return loadedPath_;
}

void ConfigList::ReloadAndLock() {
  LoadConfigList();
  view_.UpdateParameterPageUI();
  view_.LockParameterPage();
}

void ConfigList::BTN_ConfigSaveClick() {
  view_.UpdateParameterFromPageUI();
  if (!view_.CheckFlashClockSupport()) return;
  auto target = SaveTarget();
  if (!target || !SaveConfig(*target, record_, settings_)) return;
  ReloadAndLock();
}

void ConfigList::BTN_ConfigSaveAsClick() {
  if (settings_.UseLightSwitchPage == 0) {
    SaveANewIniFile();
    return;
  }
  view_.LoadLightSwitchFile(LightSwitchFilePath(view_.ConfigListText()));
  SaveANewIniFile();
  // Under the name the list shows now: the new one after a save, the old one otherwise.
  const std::string shown = view_.ConfigListText();
  if (!shown.empty()) view_.SaveLightSwitchFile(LightSwitchFilePath(shown));
}

bool ConfigList::SaveANewIniFile() {
  auto chosen = view_.ChooseNewConfigFile(ConfigFolder());
  if (!chosen) return false;
  view_.UpdateParameterFromPageUI();
  const std::string name = NewConfigName(*chosen);
  if (name.empty()) {
    platform::ShowError(platform::Format("\"%s\" is no configuration name; nothing was saved.", chosen->c_str()));
    return false;
  }
  if (!SaveConfig(ConfigFilePath(name), record_, settings_)) return false;
  SaveIniNameToSystemIni(name + std::string(kIniExtension));
  ReloadAndLock();
  return true;
}

std::string ConfigList::SaveBeginSerial(std::string_view serial) {
  if (loadedPath_.empty()) return "no configuration file is loaded";
  try {
    platform::IniFile(loadedPath_).WriteString("TESTPROCEDURE", "SERIALBEGIN", serial.substr(0, 31));
  } catch (const platform::IniFileError& e) {
    return e.what();
  }
  record_.SERIALBEGIN = std::string(serial.substr(0, 31));
  return {};
}

bool ConfigList::SaveAfterRun() {
  view_.UpdateParameterFromPageUI();
  auto target = SaveTarget();
  return target && SaveConfig(*target, record_, settings_);
}

}  // namespace vorlane::config
