/*
 * Builds a fixed-size dialog for voltage-detector options and moves their values between the
 * widgets, the configuration file and the shared record. The constructor creates the controls and
 * fills the level lists, so entries exist before a stored position is selected. Each show resolves
 * the file path again and loads the widgets from it; Save uses that same path. Saving takes the
 * values from the widgets, writes the file first and updates the record only when that succeeded.
 */
#include "config/pages/VDTSettingDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "platform/Text.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

constexpr const char* kSection = "CID";
// Files store an entry's position, not its voltages, so reordering the entries or changing their
// voltages gives levels already saved another meaning.
constexpr int kLevels = 16;

// Entry i: "i." with two blanks below 10 and one from 10 on, then the rising and the
// falling trip voltage, in hundredths of a volt.
std::vector<std::string> LevelTexts(int firstRise, int step) {
  // Each falling voltage is one step below its rising one, which makes it the rising voltage of
  // the entry before. With 150 and 10, entry 14 has rise 290 and fall 280 and reads "14.
  // VRR=2.90/VFR=2.80". The two-digit remainder keeps the zero in 1.05, which is 105 hundredths.
  std::vector<std::string> texts;
  for (int i = 0; i < kLevels; ++i) {
    const int rise = firstRise + step * i;
    const int fall = rise - step;
    texts.push_back(platform::Format("%d.%sVRR=%d.%02d/VFR=%d.%02d", i, i < 10 ? "  " : " ", rise / 100, rise % 100,
                                     fall / 100, fall % 100));
  }
  return texts;
}

// The parent owns the new widget and deletes it, so callers keep plain pointers.
template <class T>
T* Make(QWidget* parent, const char* name, QRect geometry) {
  auto* w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(geometry);
  return w;
}

void Label(QWidget* parent, const char* text, QRect geometry) { (new QLabel(QString::fromLatin1(text), parent))->setGeometry(geometry); }

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<std::string>& Vdt27LevelTexts() {
  static const std::vector<std::string> texts = LevelTexts(150, 10);
  return texts;
}

const std::vector<std::string>& Vdt12LevelTexts() {
  static const std::vector<std::string> texts = LevelTexts(100, 5);
  return texts;
}

// The record is held by reference and must outlive the dialog.
TFM_VDTSetting::TFM_VDTSetting(ConfigRecord& record, ConfigurationName configurationName, QWidget* parent)
    : QDialog(parent), record_(record), configurationName_(std::move(configurationName)) {
  setObjectName("FM_VDTSetting");
  setWindowTitle("VDT Setting");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(420, 260);

  CheckBox_EnableVDT27 = Make<QCheckBox>(this, "CheckBox_EnableVDT27", {12, 10, 380, 24});
  CheckBox_EnableVDT27->setText("Enable VDT27 (Fsh2) && 23 (Fsh1))");
  Label(this, "VDT27 (Fsh2) Level", {30, 40, 150, 24});
  ComboBox_VDT27 = Make<QComboBox>(this, "ComboBox_VDT27", {184, 40, 220, 24});
  Label(this, "VDT23 (Fsh1) Level", {30, 70, 150, 24});
  ComboBox_VDT23 = Make<QComboBox>(this, "ComboBox_VDT23", {184, 70, 220, 24});
  CheckBox_EnableVDT12 = Make<QCheckBox>(this, "CheckBox_EnableVDT12", {12, 110, 380, 24});
  CheckBox_EnableVDT12->setText("Enable VDT12(FIO)");
  Label(this, "VDT12 (FIO) Level", {30, 140, 150, 24});
  ComboBox_VDT12 = Make<QComboBox>(this, "ComboBox_VDT12", {184, 140, 220, 24});
  for (QComboBox* box : {ComboBox_VDT27, ComboBox_VDT23, ComboBox_VDT12}) MakeEditableList(box);

  Button_VDTSave = Make<QPushButton>(this, "Button_VDTSave", {176, 212, 110, 32});
  Button_VDTSave->setText("Save");
  Button_Cancel = Make<QPushButton>(this, "Button_Cancel", {294, 212, 110, 32});
  Button_Cancel->setText("Cancel");
  // Without this, Enter typed in an editable list could press a button, as push buttons in a
  // QDialog are auto-default.
  for (QPushButton* b : {Button_VDTSave, Button_Cancel}) b->setAutoDefault(false);

  platform::OnClick(CheckBox_EnableVDT27, [this] { CheckBox_EnableVDT27Click(); });
  platform::OnClick(CheckBox_EnableVDT12, [this] { CheckBox_EnableVDT12Click(); });
  platform::OnClick(static_cast<QAbstractButton*>(Button_VDTSave), [this] { Button_VDTSaveClick(); });
  platform::OnClick(static_cast<QAbstractButton*>(Button_Cancel), [this] { Button_CancelClick(); });

  OptionInit();
}

void TFM_VDTSetting::OptionInit() {
  FillList(ComboBox_VDT27, Vdt27LevelTexts());
  FillList(ComboBox_VDT23, Vdt27LevelTexts());
  FillList(ComboBox_VDT12, Vdt12LevelTexts());
}

void TFM_VDTSetting::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFM_VDTSetting::FormShow() {
  // Calling an empty std::function would throw, so a missing callback counts as an empty name.
  configIniPath_ = SettingsConfigPath(configurationName_ ? configurationName_() : std::string());
  ShowVDTSettingFromIniFile(configIniPath_);
}

void TFM_VDTSetting::ShowVDTSettingFromIniFile(const std::filesystem::path& path) {
  const ConfigKeyReader file(path);
  // A missing key gives enabled detectors at positions 14 (2.90/2.80), 13 (2.80/2.70) and 4
  // (1.20/1.15). The click handlers are called directly so that the lists' enabled state follows
  // the loaded check boxes.
  CheckBox_EnableVDT27->setChecked(file.Boolean(kSection, "VDT27_23Enable", true));
  CheckBox_EnableVDT27Click();
  platform::SelectIndex(ComboBox_VDT27, file.Integer(kSection, "VDT27Level", 14));
  platform::SelectIndex(ComboBox_VDT23, file.Integer(kSection, "VDT23Level", 13));
  CheckBox_EnableVDT12->setChecked(file.Boolean(kSection, "VDT12Enable", true));
  CheckBox_EnableVDT12Click();
  platform::SelectIndex(ComboBox_VDT12, file.Integer(kSection, "VDT12Level", 4));
}

bool TFM_VDTSetting::WriteOptionToIniFile(const std::filesystem::path& path) {
  // Taken once before writing, so file and record get identical values; typed text matching no
  // entry is stored as -1.
  const std::uint32_t enable27 = CheckBox_EnableVDT27->isChecked() ? 1 : 0;
  const std::int32_t level27 = SelectedPosition(ComboBox_VDT27);
  const std::int32_t level23 = SelectedPosition(ComboBox_VDT23);
  const std::uint32_t enable12 = CheckBox_EnableVDT12->isChecked() ? 1 : 0;
  const std::int32_t level12 = SelectedPosition(ComboBox_VDT12);
  const bool written = WriteConfigKeys(path, [&](platform::IniFile& file) {
    file.WriteBool(kSection, "VDT27_23Enable", enable27 != 0);
    file.WriteInteger(kSection, "VDT27Level", level27);
    file.WriteInteger(kSection, "VDT23Level", level23);
    file.WriteBool(kSection, "VDT12Enable", enable12 != 0);
    file.WriteInteger(kSection, "VDT12Level", level12);
  });
  // After a failed write the record keeps its previous values, in step with the unchanged file.
  if (!written) return false;
  record_.VDT27_23Enable = enable27;
  record_.VDT27Level = level27;
  record_.VDT23Level = level23;
  record_.VDT12Enable = enable12;
  record_.VDT12Level = level12;
  return true;
}

void TFM_VDTSetting::Button_VDTSaveClick() {
  // A failed save leaves the dialog open with the operator's entries, ready for another try.
  if (WriteOptionToIniFile(configIniPath_)) accept();
}

void TFM_VDTSetting::Button_CancelClick() { reject(); }

// One check box governs both lists.
void TFM_VDTSetting::CheckBox_EnableVDT27Click() {
  const bool on = CheckBox_EnableVDT27->isChecked();
  ComboBox_VDT27->setEnabled(on);
  ComboBox_VDT23->setEnabled(on);
}

void TFM_VDTSetting::CheckBox_EnableVDT12Click() { ComboBox_VDT12->setEnabled(CheckBox_EnableVDT12->isChecked()); }

}  // namespace vorlane::config
