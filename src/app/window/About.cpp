#include "app/window/About.h"

#include <QLabel>
#include <QToolButton>

namespace vorlane::app {

TFM_About::TFM_About(QWidget* mainWindow) : QDialog(mainWindow), main_(mainWindow) {
  setObjectName("FM_About");
  setWindowTitle("About");
  setFixedSize(438, 131);
  for (int i = 0; i < 3; ++i) {
    auto* picture = new QToolButton(this);
    picture->setObjectName(QString("SpeedButton%1").arg(i + 1));
    picture->setAutoRaise(true);
    picture->setGeometry(8 + i * 44, 8, 40, 40);
  }
  LB_Title = new QLabel("VX5150QE Vorlane", this);
  LB_Title->setObjectName("LB_Title");
  LB_Title->setGeometry(8, 56, 422, 24);
  LB_Version = new QLabel(" V1.0.0", this);
  LB_Version->setObjectName("LB_Version");
  LB_Version->setGeometry(8, 88, 422, 24);
}

void TFM_About::showEvent(QShowEvent* event) {
  const QRect m = main_->frameGeometry();
  move(m.left() + (m.width() - width()) / 2, m.top() + (m.height() - height()) / 2);
  LB_Title->setText(main_->windowTitle());
  QDialog::showEvent(event);
}

}  // namespace vorlane::app
