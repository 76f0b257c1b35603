#pragma once

// The LightSwitch page of the main window (tab TS_LightSwitch, "LightSwitch(CID)"): the
// LightSwitch table of the selected configuration, its rows edited one at a time in
// the option dialogs, and saved back as Config/<name>_LightSwitch.csv (block CRC 0).
//
// The page starts locked: rows can be edited at any time, but the two save buttons
// work only after "Edit Config" and the configuration-editing password. Saving locks
// the page again. A run applies the table from its file, never the rows shown here.
//
// A table that was not read whole from its file (missing, wrong version, a row beyond
// the reader's limits) is never written back: writing it would lose the rows that were
// not read.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "config/ConfigRecord.h"
#include "config/LightSwitch.h"
#include "config/SystemIni.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vorlane::config {

class TFM_LightSwitchEditOption;
class TFM_LightSwitchComboboxOption;
class TFM_LightSwtichCheckBoxOption;

class LightSwitchPage final : public QWidget {
 public:
  // The page works on the station's record and settings; both outlive it. The three
  // option dialogs are created with it.
  LightSwitchPage(ConfigRecord& record, const SystemIni& settings, QWidget* parent = nullptr);
  ~LightSwitchPage() override;

  // What the page needs of the main window:
  // the selected configuration's name (the text of CMB_ConfigList);
  std::function<std::string()> configurationName;
  // the password gate (CheckPasswordCorrect); without one the page stays locked;
  std::function<bool()> checkPasswordCorrect;
  // Save As of the configuration (ConfigList::SaveANewIniFile).
  std::function<bool()> saveNewIniFile;
  // Seam: shows an option dialog modally (exec by default) and gives its result.
  std::function<int(QDialog&)> showModal;

  LightSwitchState& State() { return state_; }
  const LightSwitchState& State() const { return state_; }

  // Loads the table from the file and shows it (the rows are emptied first).
  void LoadLightSwitchFile(const std::filesystem::path& path);
  // Writes the shown table to the file with block CRC 0. False when nothing was written
  // (the reason has been shown).
  bool SaveLightSwitchFile(const std::filesystem::path& path);
  // Writes the table as the selected configuration's LightSwitch file.
  bool SaveANewLightSwitchCSVFile();

  // Enables (unlocks) or disables (locks) the two save buttons.
  void LightSwitchPageEnableOrNot(bool enable);

  // Handlers.
  void ListView_LightSwitchDblClick();
  void Button_LightSwitchEditConfigClick();
  void Button_LightSwitchSaveClick();
  void Button_LightSwitchSaveConfigAsClick();
  // Edits the selected row in the dialog its UI type names.
  void EditLightSwitchOption();

  TFM_LightSwitchEditOption& EditOptionDialog() { return *FM_LightSwitchEditOption; }
  TFM_LightSwitchComboboxOption& ComboboxOptionDialog() { return *FM_LightSwitchComboboxOption; }
  TFM_LightSwtichCheckBoxOption& CheckBoxOptionDialog() { return *FM_LightSwtichCheckBoxOption; }

 private:
  void ShowTable();
  QTreeWidgetItem* RowItem(std::size_t row) const;

  ConfigRecord& record_;
  const SystemIni& settings_;
  LightSwitchState state_;

  QLabel* Label_LightSwitchVer = nullptr;
  QLineEdit* Edit_LightSwitchVer = nullptr;
  QTreeWidget* ListView_LightSwitch = nullptr;
  QPushButton* Button_LightSwitchSaveConfigAs = nullptr;
  QPushButton* Button_LightSwitchEditConfig = nullptr;
  QPushButton* Button_LightSwitchSave = nullptr;
  std::unique_ptr<TFM_LightSwitchEditOption> FM_LightSwitchEditOption;
  std::unique_ptr<TFM_LightSwitchComboboxOption> FM_LightSwitchComboboxOption;
  std::unique_ptr<TFM_LightSwtichCheckBoxOption> FM_LightSwtichCheckBoxOption;
};

}  // namespace vorlane::config
