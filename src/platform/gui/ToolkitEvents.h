#pragma once

// The event rules of the station's window toolkit, on Qt Widgets. Pages connect their
// control rules through these helpers so that every page behaves alike:
//
// - a check box rule runs whenever its state changes, by the operator or by code;
//   setting the state it already has runs nothing;
// - a radio button rule runs when the button becomes selected, by the operator or by
//   code (the button that loses the selection runs nothing);
// - a combo box rule runs only on the operator's choice; selecting an entry in code runs
//   nothing, and an index outside the list selects nothing;
// - an edit rule runs whenever its text changes, by the operator or by code;
// - an edit's maximum length limits typing only: a text set by code is never cut, and
//   the operator can still delete from a text that is longer than the limit;
// - a key filter sees each typed character and can drop it (pasted text passes);
// - a track bar rule runs whenever its position changes; a position outside the bar's
//   range is held at the nearest limit.
//
// Enabled and visible are a control's own settings, not those inherited from its
// parents: a rule that asks whether its option is enabled gets the same answer while a
// long operation has disabled the whole window.

#include <functional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSlider;
class QWidget;

namespace vorlane::platform {

void OnClick(QCheckBox* box, std::function<void()> rule);
void OnClick(QRadioButton* button, std::function<void()> rule);
void OnClick(QAbstractButton* button, std::function<void()> rule);  // push buttons: operator clicks
void OnChange(QComboBox* box, std::function<void()> rule);
void OnChange(QLineEdit* edit, std::function<void()> rule);
void OnChange(QSlider* bar, std::function<void()> rule);

// Runs `edited` on every change the operator makes to a control (a click, a choice, a
// typed or deleted character, a moved bar); changes made by code run nothing.
void OnOperatorEdit(QWidget* control, std::function<void()> edited);

// Selects entry `index` of the box; an index outside the list leaves nothing selected.
void SelectIndex(QComboBox* box, int index);

// The typing limit of an edit (0: none). May be changed at any time; the present text
// stays as it is.
void SetMaxTypedLength(QLineEdit* edit, int maxLength);
int MaxTypedLength(const QLineEdit* edit);

// A filter over each typed character: it may change the character or set it to 0 to
// drop it. Keys without a character (arrows, Delete) always pass.
using KeyFilter = void (*)(char& key);
void SetKeyFilter(QLineEdit* edit, KeyFilter filter);

// The control's own enabled and visible settings.
bool IsOwnEnabled(const QWidget* control);
bool IsOwnVisible(const QWidget* control);

}  // namespace vorlane::platform
