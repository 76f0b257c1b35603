/*
 * Shows a small fixed-size About box with three drawn pictures, a title and a version line. The
 * constructor builds all the widgets once, and each showing then centres the box on the main
 * window and copies that window's current title.
 */
#include "app/window/About.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

namespace vorlane::app {
namespace {

// The box's three pictures: a drive, its controller and a passed drive's tick, so that
// the flat buttons show as what they are rather than as empty space.
QPixmap Picture(int i) {
  QPixmap pixmap(32, 32);
  // A new pixmap's content is undefined, so it is cleared before anything is drawn.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1.5));
  if (i == 0) {
    painter.setBrush(QColor(0, 160, 0));
    painter.drawRect(3, 9, 26, 14);
  } else if (i == 1) {
    painter.setBrush(QColor(60, 60, 60));
    painter.drawRect(8, 8, 16, 16);
    // Pins at 10, 14, 18 and 22, four above and four below the body, which spans 8 to 24.
    for (int pin = 10; pin <= 22; pin += 4) {
      painter.drawLine(pin, 3, pin, 8);
      painter.drawLine(pin, 24, pin, 29);
    }
  } else {
    // Taken for every index other than 0 and 1. The two strokes share the point (13, 25), which
    // forms the tick's corner.
    painter.setPen(QPen(QColor(0, 140, 0), 4));
    painter.drawLine(5, 17, 13, 25);
    painter.drawLine(13, 25, 27, 7);
  }
  return pixmap;
}

}  // namespace

TFM_About::TFM_About(QWidget* mainWindow) : QDialog(mainWindow), main_(mainWindow) {
  setObjectName("FM_About");
  setWindowTitle("About");
  setFixedSize(438, 131);
  for (int i = 0; i < 3; ++i) {
    auto* picture = new QToolButton(this);
    picture->setObjectName(QString("SpeedButton%1").arg(i + 1));
    picture->setAutoRaise(true);
    // The left edges fall at 8, 52 and 96, leaving 4 pixels between the 40-pixel buttons.
    picture->setGeometry(8 + i * 44, 8, 40, 40);
    picture->setIcon(QIcon(Picture(i)));
    picture->setIconSize({32, 32});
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
  // For a main window at left 100 and 1000 wide, the 438-wide box goes to 100 + 562 / 2 = 381.
  // main_ is used unchecked, so the constructor needs a real window.
  move(m.left() + (m.width() - width()) / 2, m.top() + (m.height() - height()) / 2);
  // Replaces the constructor's title text at every showing, so a changed window title is picked
  // up.
  LB_Title->setText(main_->windowTitle());
  QDialog::showEvent(event);
}

}  // namespace vorlane::app
