/*
 * Builds three small modal windows that each edit the value of one option. Each holds a reference
 * to a LightSwitchItem owned by its creator, which can put another option into it between
 * showings, so the widgets are loaded in showEvent through FormShow and not in the constructor.
 * The entry and check-box windows store a value only on Save; the drop-down stores its selection
 * in done(), however it is closed. The limits and conversions come from the LightSwitchEdit
 * functions, and the code here moves values between them, the widgets and ItemValue.
 */
#include "config/pages/LightSwitchOptionDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "config/pages/SettingsDialogSupport.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "platform/TextParsing.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

// Window setup common to the three dialogs. The size is fixed, so the absolute geometries used
// below must stay within 460 x 150.
void OptionUpdateWindow(QDialog* dialog, const char* name) {
  dialog->setObjectName(QString::fromLatin1(name));
  dialog->setWindowTitle("Option Update");
  dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint);
  dialog->setFixedSize(460, 150);
}

// The parent owns the new widget, so callers keep plain pointers. The if constexpr is needed
// because QComboBox has no setText and the call would not compile for it; a text given for a
// QComboBox or QLineEdit is ignored.
template <class T>
T* Make(QWidget* parent, const char* name, QRect geometry, const char* text = nullptr) {
  auto* w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(geometry);
  if constexpr (!std::is_same_v<T, QComboBox> && !std::is_same_v<T, QLineEdit>) {
    if (text != nullptr) w->setText(QString::fromLatin1(text));
  }
  return w;
}

QPushButton* SaveButton(QWidget* parent, const char* name) {
  auto* b = Make<QPushButton>(parent, name, {330, 100, 110, 32}, "Save");
  // With auto-default on, QDialog could press this button when Enter reaches the dialog, and a key
  // typed in the entry would save.
  b->setAutoDefault(false);
  return b;
}

// Key filter for hex entries: hex digits of either case pass unchanged and a refused character
// becomes 0. Code 8 is backspace, let through so that the text can still be corrected. For example
// 'F' stays 'F', while 'g' becomes 0.
void HexKey(char& key) {
  const bool hexDigit = (key >= '0' && key <= '9') || (key >= 'a' && key <= 'f') || (key >= 'A' && key <= 'F');
  if (!hexDigit && key != 8) key = 0;
}

}  // namespace

// ---------------------------------------------------------------- value entry

TFM_LightSwitchEditOption::TFM_LightSwitchEditOption(LightSwitchItem& option, QWidget* parent)
    : QDialog(parent), option_(option) {
  OptionUpdateWindow(this, "FM_LightSwitchEditOption");
  Label_LightSwitchEditTemplate = Make<QLabel>(this, "Label_LightSwitchEditTemplate", {16, 12, 430, 24});
  Label_hex = Make<QLabel>(this, "Label_hex", {16, 48, 24, 24}, "0x");
  Edit_LightSwitchEditTemplate = Make<QLineEdit>(this, "Edit_LightSwitchEditTemplate", {42, 48, 220, 24});
  Label_MaxInputLength = Make<QLabel>(this, "Label_MaxInputLength", {268, 48, 110, 24});
  Label_InputType = Make<QLabel>(this, "Label_InputType", {384, 48, 70, 24});
  Label_TotalBits = Make<QLabel>(this, "Label_TotalBits", {16, 78, 200, 24});
  Button_EditTemplateSave = SaveButton(this, "Button_EditTemplateSave");
  // FormShow decides for each option which of these appear: the "0x" prefix for Hex, the type text
  // for the other kinds.
  for (QLabel* hidden : {Label_hex, Label_InputType, Label_MaxInputLength}) hidden->hide();

  platform::SetKeyFilter(Edit_LightSwitchEditTemplate, nullptr);
  // Installed after the key filter, so that it sees Enter first.
  Edit_LightSwitchEditTemplate->installEventFilter(this);
  platform::OnClick(static_cast<QAbstractButton*>(Button_EditTemplateSave), [this] { Button_EditTemplateSaveClick(); });
}

// Loading hangs on the show event because the dialog object is reused: text left from an earlier
// option gives way to the one now in option_.
void TFM_LightSwitchEditOption::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Sets bits_ and kind_, on which eventFilter, CheckValueOver and the save depend, then fits the
// widgets to the rule for this option. The option must therefore be filled in before the dialog is
// shown.
void TFM_LightSwitchEditOption::FormShow() {
  // The page opens this dialog only for a whole bit count.
  bits_ = LightSwitchBitCount(option_).value_or(0);
  const LightSwitchEntryRule rule = LightSwitchEntryRuleFor(option_, bits_);
  kind_ = rule.kind;
  Label_LightSwitchEditTemplate->setText(QString::fromStdString(option_.ItemName));
  Label_TotalBits->setText(QString::fromStdString(platform::Format("(Total %d bits)", bits_)));
  Label_hex->setVisible(kind_ == LightSwitchValueKind::Hex);
  Label_InputType->setText(QString::fromStdString(rule.typeText));
  Label_InputType->setVisible(kind_ != LightSwitchValueKind::Hex);
  Label_MaxInputLength->setText(QString::fromStdString(rule.limitText));
  Label_MaxInputLength->show();
  platform::SetMaxTypedLength(Edit_LightSwitchEditTemplate, rule.maxLength);
  // Chosen anew at each show, since the previous option may have been of another kind.
  platform::SetKeyFilter(Edit_LightSwitchEditTemplate, kind_ == LightSwitchValueKind::Hex       ? HexKey
                                                       : kind_ == LightSwitchValueKind::Decimal ? platform::FilterDigitKey
                                                                                                : nullptr);
  Edit_LightSwitchEditTemplate->setText(QString::fromStdString(rule.initial));
  Edit_LightSwitchEditTemplate->setFocus();
}

// For Hex and Decimal entries Enter moves the focus to the next widget; returning true ends the
// event, so the line edit does not handle it as well. For String entries the key takes its usual
// way. Both codes are tested because Qt reports the keypad key as Key_Enter and the main one as
// Key_Return.
bool TFM_LightSwitchEditOption::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit_LightSwitchEditTemplate && event->type() == QEvent::KeyPress &&
      kind_ != LightSwitchValueKind::String) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      focusNextChild();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Shows the error itself, so a caller has only to stop on false. An empty entry passes here; the
// save handler refuses it before calling this.
bool TFM_LightSwitchEditOption::CheckValueOver() {
  const std::string entry = Edit_LightSwitchEditTemplate->text().toStdString();
  switch (CheckLightSwitchEntry(entry, kind_, bits_)) {
    case LightSwitchEntryCheck::Fits:
    case LightSwitchEntryCheck::Empty:
      return true;
    case LightSwitchEntryCheck::NotANumber:
      platform::ShowError(LightSwitchConversionError(entry));
      return false;
    case LightSwitchEntryCheck::Over:
      platform::ShowError("Input Value > Max Support, Please Modify!!");
      return false;
  }
  return false;
}

// The tests come before the assignment, so a refused entry leaves ItemValue as it was and the
// dialog open for a correction.
void TFM_LightSwitchEditOption::Button_EditTemplateSaveClick() {
  const std::string entry = Edit_LightSwitchEditTemplate->text().toStdString();
  if (entry.empty()) {
    platform::ShowError("Please Input Value, It Cannot be Empty!!");
    return;
  }
  if (!CheckValueOver()) return;
  option_.ItemValue = LightSwitchEntryValue(entry, kind_);
  accept();
}

// ---------------------------------------------------------------- drop-down

TFM_LightSwitchComboboxOption::TFM_LightSwitchComboboxOption(LightSwitchItem& option, QWidget* parent)
    : QDialog(parent), option_(option) {
  OptionUpdateWindow(this, "FM_LightSwitchComboboxOption");
  Label_LightSwitchComboBoxTemplate = Make<QLabel>(this, "Label_LightSwitchComboBoxTemplate", {16, 12, 430, 24});
  ComboBox_LightSwitchComboBoxTemplate =
      Make<QComboBox>(this, "ComboBox_LightSwitchComboBoxTemplate", {16, 48, 300, 24});
  MakeEditableList(ComboBox_LightSwitchComboBoxTemplate);
  Button_LightSwitchComboBoxTemplateSave = SaveButton(this, "Button_LightSwitchComboBoxTemplateSave");
  platform::OnClick(static_cast<QAbstractButton*>(Button_LightSwitchComboBoxTemplateSave),
                    [this] { Button_LightSwitchComboBoxTemplateSaveClick(); });
}

void TFM_LightSwitchComboboxOption::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Keeps count_ for TakeSelection, so that the labels listed and the value looked up on closing
// rest on the same count. The list is emptied first because it still holds the previous option's
// labels.
void TFM_LightSwitchComboboxOption::FormShow() {
  // The page opens this dialog only for a valid option count.
  count_ = LightSwitchOptionCount(option_).value_or(0);
  ComboBox_LightSwitchComboBoxTemplate->clear();
  Label_LightSwitchComboBoxTemplate->setText(QString::fromStdString(option_.ItemName));
  for (const std::string& label : LightSwitchDropDownLabels(option_, count_))
    ComboBox_LightSwitchComboBoxTemplate->addItem(QString::fromStdString(label));
  // Has to follow the filling, since a position can be selected only once its entry exists.
  platform::SelectIndex(ComboBox_LightSwitchComboBoxTemplate, LightSwitchDropDownPreselect(option_, count_));
}

void TFM_LightSwitchComboboxOption::TakeSelection() {
  const int position = SelectedPosition(ComboBox_LightSwitchComboBoxTemplate);
  // Typed text that names no entry gives no position: the value stays.
  if (std::optional<std::string> value = LightSwitchDropDownValue(option_, count_, position))
    option_.ItemValue = std::move(*value);
}

// Storing here is not needed: accept() calls done(), which takes the selection.
void TFM_LightSwitchComboboxOption::Button_LightSwitchComboBoxTemplateSaveClick() { accept(); }

// Both accept() and reject() arrive here, so Save and Escape alike store the selection. The
// isVisible test limits this to a dialog on screen, whose FormShow has filled the list and count_.
// The selection is taken before the base call, which hides the dialog and reports it finished.
void TFM_LightSwitchComboboxOption::done(int result) {
  if (isVisible()) TakeSelection();
  QDialog::done(result);
}

// ---------------------------------------------------------------- check box

TFM_LightSwtichCheckBoxOption::TFM_LightSwtichCheckBoxOption(LightSwitchItem& option, QWidget* parent)
    : QDialog(parent), option_(option) {
  OptionUpdateWindow(this, "FM_LightSwtichCheckBoxOption");
  Label_LightSwitchCheckBoxTemplate = Make<QLabel>(this, "Label_LightSwitchCheckBoxTemplate", {16, 12, 430, 24});
  CheckBox_LightSwitchCheckBoxTemplate =
      Make<QCheckBox>(this, "CheckBox_LightSwitchCheckBoxTemplate", {16, 48, 200, 24}, "Enable");
  Button_LightSwitchCheckBoxTemplateSave = SaveButton(this, "Button_LightSwitchCheckBoxTemplateSave");
  platform::OnClick(static_cast<QAbstractButton*>(Button_LightSwitchCheckBoxTemplateSave),
                    [this] { Button_LightSwitchCheckBoxTemplateSaveClick(); });
}

void TFM_LightSwtichCheckBoxOption::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Rereads the option at each show, so a tick that was changed and then abandoned does not come
// back.
void TFM_LightSwtichCheckBoxOption::FormShow() {
  Label_LightSwitchCheckBoxTemplate->setText(QString::fromStdString(option_.ItemName));
  CheckBox_LightSwitchCheckBoxTemplate->setChecked(LightSwitchCheckBoxTicked(option_));
}

void TFM_LightSwtichCheckBoxOption::Button_LightSwitchCheckBoxTemplateSaveClick() {
  // Must be stored before accept() ends the modal call, because the page reads ItemValue right
  // after it.
  option_.ItemValue = LightSwitchCheckBoxValue(option_, CheckBox_LightSwitchCheckBoxTemplate->isChecked());
  accept();
}

}  // namespace vorlane::config
