#pragma once

// `TFM_VDTSetting` ("VDT Setting"): the voltage-detector settings of the selected
// configuration in [CID]: the two enables and the three trip levels (the position in the
// level list, 0 to 15). This dialog is their only writer; the configuration load reads
// them. Created once at start, shown modally by the parameter page's VDT "Set".
//
// Every show reads the five keys; Save writes them in the order VDT27_23Enable,
// VDT27Level, VDT23Level, VDT12Enable, VDT12Level as one replacement of the file and
// then stores them in the record; Cancel and the close box write nothing. A list that is
// disabled by its enable box keeps its level, and Save writes it like any other.

#include <filesystem>
#include <string>
#include <vector>

#include <QDialog>

#include "config/ConfigRecord.h"
#include "config/pages/SettingsDialogSupport.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace vorlane::config {

// The level lists: VDT27 and VDT23 share one, VDT12 has its own; 16 entries each.
const std::vector<std::string>& Vdt27LevelTexts();
const std::vector<std::string>& Vdt12LevelTexts();

class TFM_VDTSetting final : public QDialog {
 public:
  TFM_VDTSetting(ConfigRecord& record, ConfigurationName configurationName, QWidget* parent = nullptr);

  const std::filesystem::path& ConfigIniPath() const { return configIniPath_; }

  void ShowVDTSettingFromIniFile(const std::filesystem::path& path);
  bool WriteOptionToIniFile(const std::filesystem::path& path);
  void Button_VDTSaveClick();
  void Button_CancelClick();
  void CheckBox_EnableVDT27Click();
  void CheckBox_EnableVDT12Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OptionInit();
  void FormShow();

  ConfigRecord& record_;
  ConfigurationName configurationName_;
  std::filesystem::path configIniPath_;

  QCheckBox* CheckBox_EnableVDT27 = nullptr;
  QComboBox* ComboBox_VDT27 = nullptr;
  QComboBox* ComboBox_VDT23 = nullptr;
  QCheckBox* CheckBox_EnableVDT12 = nullptr;
  QComboBox* ComboBox_VDT12 = nullptr;
  QPushButton* Button_VDTSave = nullptr;
  QPushButton* Button_Cancel = nullptr;
};

}  // namespace vorlane::config
