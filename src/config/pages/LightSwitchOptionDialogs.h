#pragma once

// The three option dialogs of the LightSwitch page ("Option Update"), one per UI type of
// an option, each created once with the page and shown modally for one option at a
// time. Each shows the option being edited (the page's CurrentLightSwitchOption) and, on
// Save, replaces its ItemValue with the value of LightSwitchEdit.h and closes:
//  - TFM_LightSwitchEditOption: a value entry, limited and filtered by the value type;
//  - TFM_LightSwitchComboboxOption: a drop-down of the option labels; closing it in any
//    way takes the selected entry (no entry selected: the value stays);
//  - TFM_LightSwtichCheckBoxOption: a check box "Enable".
// Closing the entry or the check-box dialog otherwise changes nothing.

#include <cstddef>

#include <QDialog>

#include "config/LightSwitch.h"
#include "config/LightSwitchEdit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vorlane::config {

class TFM_LightSwitchEditOption final : public QDialog {
 public:
  explicit TFM_LightSwitchEditOption(LightSwitchItem& option, QWidget* parent = nullptr);

  void Button_EditTemplateSaveClick();
  // True when the entry fits the option's bit count (Algorithm of the value entry); a
  // text that is no number shows the conversion error and gives false.
  bool CheckValueOver();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();

  LightSwitchItem& option_;
  LightSwitchValueKind kind_ = LightSwitchValueKind::Decimal;
  int bits_ = 0;
  QLabel* Label_LightSwitchEditTemplate = nullptr;
  QLineEdit* Edit_LightSwitchEditTemplate = nullptr;
  QLabel* Label_hex = nullptr;
  QLabel* Label_InputType = nullptr;
  QLabel* Label_MaxInputLength = nullptr;
  QLabel* Label_TotalBits = nullptr;
  QPushButton* Button_EditTemplateSave = nullptr;
};

class TFM_LightSwitchComboboxOption final : public QDialog {
 public:
  explicit TFM_LightSwitchComboboxOption(LightSwitchItem& option, QWidget* parent = nullptr);

  void Button_LightSwitchComboBoxTemplateSaveClick();
  // Every way of closing runs the Save first.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void TakeSelection();

  LightSwitchItem& option_;
  std::size_t count_ = 0;
  QLabel* Label_LightSwitchComboBoxTemplate = nullptr;
  QComboBox* ComboBox_LightSwitchComboBoxTemplate = nullptr;
  QPushButton* Button_LightSwitchComboBoxTemplateSave = nullptr;
};

class TFM_LightSwtichCheckBoxOption final : public QDialog {
 public:
  explicit TFM_LightSwtichCheckBoxOption(LightSwitchItem& option, QWidget* parent = nullptr);

  void Button_LightSwitchCheckBoxTemplateSaveClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();

  LightSwitchItem& option_;
  QLabel* Label_LightSwitchCheckBoxTemplate = nullptr;
  QCheckBox* CheckBox_LightSwitchCheckBoxTemplate = nullptr;
  QPushButton* Button_LightSwitchCheckBoxTemplateSave = nullptr;
};

}  // namespace vorlane::config
