/*
 * Asks the operator to swap the drives and choose between Restart and Stop. Buttons and keys lead
 * to the same Choose step, which stores the choice, starts the caller's timer and closes the
 * dialog. The flag choiceMade_ guards the other ways to close, and each show clears it together
 * with the last choice.
 */
#include "production/pages/ChangeDeviceDialog.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "platform/gui/ToolkitEvents.h"

namespace vorlane::production {

TFM_MPFinishPopChangeDevice::TFM_MPFinishPopChangeDevice(std::function<void()> startDeviceChangeTimer, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      startDeviceChangeTimer_(std::move(startDeviceChangeTimer)) {
  setObjectName("FM_MPFinishPopChangeDevice");
  setWindowTitle("Initial Device Finish");
  setFixedSize(320, 200);

  auto* steps = new QGroupBox("Change Device Step", this);
  steps->setObjectName("GroupBox_ChangeDeviceStep");
  steps->setGeometry(12, 8, 296, 124);
  const char* lines[] = {"1. Remove Devices", "2. Plug-in Devices", "3. Push \"Restart\" or Input Enter Key"};
  for (int i = 0; i < 3; ++i) {
    auto* line = new QLabel(lines[i], steps);
    line->setObjectName(QString("Label_ChangeDeviceStep%1").arg(i + 1));
    line->setGeometry(16, 26 + i * 30, 270, 24);
  }

  Button_Restart = new QPushButton("Restart", this);
  Button_Restart->setObjectName("Button_Restart");
  Button_Restart->setGeometry(60, 150, 90, 32);
  Stop = new QPushButton("Stop", this);
  Stop->setObjectName("Stop");
  Stop->setGeometry(170, 150, 90, 32);
  // Enter restarts whichever button has the focus; the dialog's key handling decides.
  for (QPushButton* b : {Button_Restart, Stop}) b->setAutoDefault(false);
  platform::OnClick(static_cast<QAbstractButton*>(Button_Restart), [this] { Button_RestartClick(); });
  platform::OnClick(static_cast<QAbstractButton*>(Stop), [this] { StopClick(); });
}

// Centres the dialog on its parent's outer frame: a parent 1000 wide at x = 100 puts this 320-wide
// window at 100 + 340 = 440. Without a parent the position is left alone.
void TFM_MPFinishPopChangeDevice::showEvent(QShowEvent* event) {
  if (QWidget* main = parentWidget()) {
    const QRect m = main->frameGeometry();
    move(m.left() + (m.width() - width()) / 2, m.top() + (m.height() - height()) / 2);
  }
  QDialog::showEvent(event);
  FormShow();
}

// Must run on every show, since a choice left from the last run would let the dialog be closed
// without a new one.
void TFM_MPFinishPopChangeDevice::FormShow() {
  RestartChosen = 0;
  StopChosen = 0;
  choiceMade_ = false;
  Button_Restart->setFocus();
}

// The choice is stored before the timer starts, because the timer's tick reads it. choiceMade_ is
// also set before done(), so the guards no longer hold the dialog open.
void TFM_MPFinishPopChangeDevice::Choose(bool stop) {
  RestartChosen = stop ? 0 : 1;
  StopChosen = stop ? 1 : 0;
  choiceMade_ = true;
  if (startDeviceChangeTimer_) startDeviceChangeTimer_();
  done(stop ? QDialog::Rejected : QDialog::Accepted);
}

void TFM_MPFinishPopChangeDevice::Button_RestartClick() { Choose(false); }

void TFM_MPFinishPopChangeDevice::StopClick() { Choose(true); }

void TFM_MPFinishPopChangeDevice::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Button_RestartClick();
      return;
    // Handled here because QDialog answers Escape with reject(), which does nothing until a choice
    // is made.
    case Qt::Key_Escape:
      StopClick();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void TFM_MPFinishPopChangeDevice::reject() {
  if (choiceMade_) QDialog::reject();
}

void TFM_MPFinishPopChangeDevice::closeEvent(QCloseEvent* event) {
  if (!choiceMade_) {
    // Ignoring the event is what keeps the window open; merely returning would not, as a close
    // event arrives accepted.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace vorlane::production
