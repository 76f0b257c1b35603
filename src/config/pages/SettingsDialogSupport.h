#pragma once

// What the settings dialogs share: where the selected configuration's file is, reading
// its keys, writing a dialog's keys as one replacement of the file, and the two list
// controls whose selection is a stored number (an editable drop-down list and a radio
// group).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QGroupBox>

#include "platform/IniFile.h"

class QComboBox;
class QRadioButton;

namespace vorlane::config {

// The name of the selected configuration (the text of the main window's CMB_ConfigList).
using ConfigurationName = std::function<std::string()>;

// Config/<name>.ini of the program folder (the name made safe, found without regard to
// letter case). Empty when no configuration is selected.
std::filesystem::path SettingsConfigPath(const std::string& name);

// The keys of one configuration file as a dialog shows them: read once when opened. A
// file that cannot be read is shown with ShowError and reads as one without keys, so the
// dialog shows its defaults; a missing file reads so without a message.
class ConfigKeyReader {
 public:
  explicit ConfigKeyReader(const std::filesystem::path& path);
  std::int32_t Integer(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
  bool Boolean(std::string_view section, std::string_view key, bool defaultValue) const;
  std::string Text(std::string_view section, std::string_view key, std::string_view defaultValue) const;

 private:
  std::optional<platform::IniFile> file_;
};

// Writes a dialog's keys into the configuration file as one replacement: `write` sets
// the keys in order on a held copy, and the file is replaced once (temporary file,
// rename), so it holds either all of them or none. A failure (no configuration
// selected, a file that cannot be read or written) is shown with ShowError and gives
// false; the file is then as it was.
bool WriteConfigKeys(const std::filesystem::path& path, const std::function<void(platform::IniFile&)>& write);

// An editable drop-down list: the operator may type, and the stored number is the
// position of the entry selected at that moment: the entry whose text equals the typed
// text, -1 when none does.
void MakeEditableList(QComboBox* box);
int SelectedPosition(const QComboBox* box);
// Fills a list with the texts (replacing what it held) and selects entry 0.
void FillList(QComboBox* box, const std::vector<std::string>& texts);

// A radio group: a frame of exclusive buttons, one per item, named <objectName>_<i>.
// Setting the index holds it in the group's range the way the station's radio groups
// do: below -1 gives -1 (no button), beyond the last button gives the last.
class RadioGroup final : public QGroupBox {
 public:
  RadioGroup(const QString& objectName, const QString& caption, const std::vector<std::string>& items,
             QWidget* parent = nullptr);
  int ItemIndex() const;
  void SetItemIndex(int index);
  QRadioButton* Button(int i) const;
  int Count() const { return static_cast<int>(buttons_.size()); }

 private:
  std::vector<QRadioButton*> buttons_;
};

}  // namespace vorlane::config
