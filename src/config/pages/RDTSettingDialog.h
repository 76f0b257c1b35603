#pragma once

// `TFM_RDTSetting` ("RDT Setting"): the [RDT] keys of the selected configuration, the
// drive's reliability self-test parameters. Created once at start (after the station
// settings are read: they decide which of the three optional controls exist for the
// operator) and shown modally by the parameter page's "RDT Set".
//
// Every show reads the keys from the configuration file; Save writes them in the order
// below, as one replacement of the file, and then stores them in the record; Cancel and
// the close box write nothing. List keys store the position of the chosen entry (-1
// when the typed text matches none), booleans "1"/"0", Test Block Count its text.

#include <array>
#include <filesystem>

#include <QDialog>

#include "config/ConfigRecord.h"
#include "config/SystemIni.h"
#include "config/pages/SettingsDialogSupport.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace vorlane::config {

class TFM_RDTSetting final : public QDialog {
 public:
  TFM_RDTSetting(const SystemIni& settings, ConfigRecord& record, ConfigurationName configurationName,
                 QWidget* parent = nullptr);

  // The full path of the configuration file, rebuilt at every show.
  const std::filesystem::path& ConfigIniPath() const { return configIniPath_; }

  void ShowRDTSettingFromIniFile(const std::filesystem::path& path);
  // True when the file was written (the record then holds the values too).
  bool WriteOptionToIniFile(const std::filesystem::path& path);
  void Button_SaveRDTSettingClick();
  void Button_RDTCancelClick();
  // Read can be ticked only together with Program.
  void CheckBox_RDTProgramClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OptionInit();
  void FormShow();

  const SystemIni& settings_;
  ConfigRecord& record_;
  ConfigurationName configurationName_;
  std::filesystem::path configIniPath_;

  // In key order: RefMode, SLCLoop, TLCLoop, SLCECCBitTH, TLCECCBitTH.
  std::array<QComboBox*, 5> testLists_{};
  // In key order: TemperatureTH, TotalFailTH, EraseFailTH, ProgramFailTH, ReadFailTH.
  std::array<QComboBox*, 5> thresholdLists_{};
  RadioGroup* RadioGroup_RDTReadWriteSeq = nullptr;
  QCheckBox* CheckBox_RDTErase = nullptr;
  QCheckBox* CheckBox_RDTProgram = nullptr;
  QCheckBox* CheckBox_RDTRead = nullptr;
  QCheckBox* CheckBox_EnableKXBist = nullptr;
  QCheckBox* CheckBox_DisableRDTThermalThrottle = nullptr;
  QGroupBox* GroupBox_RDTDebugOption = nullptr;
  QLineEdit* Edit_RDTTestBlockCount = nullptr;
  QPushButton* Button_SaveRDTSetting = nullptr;
  QPushButton* Button_RDTCancel = nullptr;
};

}  // namespace vorlane::config
