#pragma once

// The password gate in front of editing the production configuration (the parameter
// page's "Edit Config" and the LightSwitch page's): the password window `TFM_Password`
// and `CheckPasswordCorrect`.
//
// The typed password is compared byte by byte, case-sensitive, with [FUNCTION]
// NEWPASSWORDSTR while ENABLENEWPSD is set, else with the station build's default
// password. Neither the typed text nor the stored one is ever logged or shown: the box
// echoes "*", and the window forgets the text at every showing.

#include <string>

#include <QDialog>

#include "config/SystemIni.h"

class QLineEdit;
class QPushButton;

namespace vorlane::config {

// The password window, created once at start and shown modally for every attempt.
class TFM_Password final : public QDialog {
 public:
  explicit TFM_Password(const SystemIni& settings, QWidget* parent = nullptr);

  // 1 when the last attempt typed the right password and pressed OK (or Enter).
  int Accepted() const { return accepted_; }

  void Button_OKClick();

 protected:
  // Every showing starts a fresh attempt: the box is emptied and takes the focus, and
  // the accepted flag is cleared.
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();

  const SystemIni& settings_;
  QLineEdit* Edit_Password = nullptr;
  QPushButton* Button_OK = nullptr;
  int accepted_ = 0;
};

// Shows the window modally: true when the right password was given. Otherwise a box
// "Password is not correct" captioned "Fail" (no icon) and false.
bool CheckPasswordCorrect(TFM_Password& form);

}  // namespace vorlane::config
