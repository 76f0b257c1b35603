#pragma once

// `TFM_ManualDriving` ("Manual Driving"): the manual flash-interface drive settings of
// the selected configuration in [TESTPROCEDURE]: the flash driving strength and, per
// channel CH0 to CH3, control-IO driving, data/DQS driving, controller ODT and Schmitt
// window, each stored as the position of its list entry. Created once at start, shown
// modally by the parameter page's manual-driving "Set".
//
// Every show reads the keys (with this dialog's defaults, which differ from the
// configuration load's); Save writes AllCH, FlashDriving and the four groups of four in
// that order as one replacement of the file and then stores them in the record; Cancel
// and the close box write nothing. "All CH" is never shown: AllCH passes through as 0
// or 1. ManualDriving itself belongs to the parameter page.

#include <array>
#include <filesystem>

#include <QDialog>

#include "config/ConfigRecord.h"
#include "config/pages/SettingsDialogSupport.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace vorlane::config {

class TFM_ManualDriving final : public QDialog {
 public:
  TFM_ManualDriving(ConfigRecord& record, ConfigurationName configurationName, QWidget* parent = nullptr);

  const std::filesystem::path& ConfigIniPath() const { return configIniPath_; }

  void ShowOptionValueFromIniFile(const std::filesystem::path& path);
  bool WriteOptionToIniFile(const std::filesystem::path& path);
  void Button_SaveManualDrivingClick();
  void Button_CancelClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OptionInit();
  void FormShow();

  ConfigRecord& record_;
  ConfigurationName configurationName_;
  std::filesystem::path configIniPath_;

  QCheckBox* CB_ManualDrivingAllCH = nullptr;
  QComboBox* ComboBox_FlashDriving = nullptr;
  // [group][channel]: control IO driving, data driving, controller ODT, Schmitt window.
  std::array<std::array<QComboBox*, 4>, 4> channelLists_{};
  QPushButton* Button_SaveManualDriving = nullptr;
  QPushButton* Button_Cancel = nullptr;
};

}  // namespace vorlane::config
