/*
 * Runs one modal password attempt and reports its outcome. CheckPasswordCorrect blocks in exec();
 * the show event resets the box and the flag, and the OK handler compares the text, records the
 * outcome in accepted_ and closes the window. The answer travels in that flag, not in the dialog's
 * result code, so it is read only after exec() returns.
 */
#include "config/pages/PasswordGate.h"

#include <QLineEdit>
#include <QPushButton>

#include "platform/Messages.h"
#include "platform/gui/ToolkitEvents.h"

namespace vorlane::config {
namespace {

constexpr int kPasswordMax = 16;

}  // namespace


TFM_Password::TFM_Password(const SystemIni& settings, QWidget* parent) : QDialog(parent), settings_(settings) {
  setObjectName("FM_Password");
  setWindowTitle("Password");
  setModal(true);
  setFixedSize(240, 96);
  Edit_Password = new QLineEdit(this);
  Edit_Password->setObjectName("Edit_Password");
  Edit_Password->setGeometry(16, 16, 208, 26);
  Edit_Password->setEchoMode(QLineEdit::Password);
  // The station's password boxes echo '*', whatever the desktop style's bullet is.
  Edit_Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
  Edit_Password->ensurePolished();
  platform::SetMaxTypedLength(Edit_Password, kPasswordMax);
  Button_OK = new QPushButton("OK", this);
  Button_OK->setObjectName("Button_OK");
  Button_OK->setGeometry(80, 54, 80, 28);
  Button_OK->setAutoDefault(false);
  connect(Button_OK, &QPushButton::clicked, this, [this] { Button_OKClick(); });
  // Edit_PasswordKeyPress: Enter acts as OK.
  connect(Edit_Password, &QLineEdit::returnPressed, this, [this] { Button_OKClick(); });
}

void TFM_Password::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFM_Password::FormShow() {
  Edit_Password->clear();
  Edit_Password->setFocus();
  // Cleared on each show, so closing the window without pressing OK counts as a failed attempt.
  accepted_ = 0;
}

void TFM_Password::Button_OKClick() {
  // The cut applies however the text got into the box. The comparison is on Latin-1 bytes, so the
  // expected password must be at most 16 of them to match.
  const std::string typed = Edit_Password->text().left(kPasswordMax).toLatin1().toStdString();
  const std::string expected = settings_.ENABLENEWPSD != 0 ? settings_.NEWPASSWORDSTR : settings_.DefaultPassword;
  accepted_ = typed == expected ? 1 : 0;
  Edit_Password->clear();
  close();
}

bool CheckPasswordCorrect(TFM_Password& form) {
  form.exec();
  if (form.Accepted() == 1) return true;
  platform::ShowMessage("Fail", "Password is not correct", platform::MessageIcon::None);
  return false;
}

}  // namespace vorlane::config
