/*
 * Gives settings dialogs shared ways to read and write configuration keys and to handle lists and
 * radio groups. An empty path stands for no selected configuration: reading then yields the
 * caller's defaults, while writing is refused with a message. File errors are shown here and
 * turned into defaults or false, so dialogs need not catch IniFileError themselves.
 */
#include "config/pages/SettingsDialogSupport.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "config/ConfigList.h"
#include "platform/Messages.h"

namespace vorlane::config {

std::filesystem::path SettingsConfigPath(const std::string& name) {
  if (name.empty()) return {};
  return ConfigFilePath(name);
}

ConfigKeyReader::ConfigKeyReader(const std::filesystem::path& path) {
  if (path.empty()) return;
  try {
    platform::IniFile file(path);
    file.Hold();
    // Set only once the file has opened; after an error file_ stays empty and each lookup returns
    // its default.
    file_ = std::move(file);
  } catch (const platform::IniFileError& e) {
    platform::ShowError(e.what());
  }
}

std::int32_t ConfigKeyReader::Integer(std::string_view section, std::string_view key, std::int32_t defaultValue) const {
  return file_ ? file_->ReadInteger(section, key, defaultValue) : defaultValue;
}

bool ConfigKeyReader::Boolean(std::string_view section, std::string_view key, bool defaultValue) const {
  return file_ ? file_->ReadBool(section, key, defaultValue) : defaultValue;
}

std::string ConfigKeyReader::Text(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  return file_ ? file_->ReadString(section, key, defaultValue) : std::string(defaultValue);
}

bool WriteConfigKeys(const std::filesystem::path& path, const std::function<void(platform::IniFile&)>& write) {
  if (path.empty()) {
    platform::ShowError("No configuration is selected; nothing is saved");
    return false;
  }
  try {
    platform::IniFile file(path);
    file.Hold();
    write(file);
    // Inside the try block, so an IniFileError raised here also ends in false rather than reported
    // success.
    file.Flush();
    return true;
  } catch (const platform::IniFileError& e) {
    platform::ShowError(e.what());
    return false;
  }
}

void MakeEditableList(QComboBox* box) {
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
}

int SelectedPosition(const QComboBox* box) {
  if (!box->isEditable()) return box->currentIndex();
  const QString text = box->currentText();
  const int current = box->currentIndex();
  // Typing need not move the current index, so it counts only while its text still matches. With
  // entry 2 chosen and "30" typed, the search below finds the position of "30". Checking the
  // current entry first also keeps the chosen one among equal texts.
  if (current >= 0 && box->itemText(current) == text) return current;
  return box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void FillList(QComboBox* box, const std::vector<std::string>& texts) {
  box->clear();
  for (const std::string& t : texts) box->addItem(QString::fromStdString(t));
  box->setCurrentIndex(texts.empty() ? -1 : 0);
}

RadioGroup::RadioGroup(const QString& objectName, const QString& caption, const std::vector<std::string>& items,
                       QWidget* parent)
    : QGroupBox(caption, parent) {
  setObjectName(objectName);
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(QString::fromStdString(items[i]), this);
    button->setObjectName(objectName + "_" + QString::number(i));
    button->setGeometry(10, 22 + static_cast<int>(i) * 24, 260, 22);
    buttons_.push_back(button);
  }
}

int RadioGroup::ItemIndex() const {
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i]->isChecked()) return static_cast<int>(i);
  return -1;
}

void RadioGroup::SetItemIndex(int index) {
  const int count = Count();
  if (index < -1) index = -1;
  // With two items, 5 becomes 1; with none, the index becomes -1 and the loop does nothing.
  if (index >= count) index = count - 1;
  // Radio buttons of one parent are exclusive among themselves; clearing all of them
  // needs that switched off for a moment.
  for (int i = 0; i < count; ++i) {
    QRadioButton* b = buttons_[static_cast<std::size_t>(i)];
    b->setAutoExclusive(false);
    b->setChecked(i == index);
    b->setAutoExclusive(true);
  }
}

QRadioButton* RadioGroup::Button(int i) const {
  // An index outside the group gives null, so callers must check the result.
  return i >= 0 && i < Count() ? buttons_[static_cast<std::size_t>(i)] : nullptr;
}

}  // namespace vorlane::config
