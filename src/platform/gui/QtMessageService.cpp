/*
 * Writes each message to the debug log before looking for a QApplication, so a process without one
 * still leaves the text there, and then runs the box on the application's own thread.
 */
#include "platform/gui/QtMessageService.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "platform/DebugLog.h"
#include "platform/HandOver.h"

namespace vorlane::platform {
namespace {

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::None: return QMessageBox::NoIcon;
  }
  return QMessageBox::NoIcon;
}

void ShowBox(const MessageRecord& message) {
  QMessageBox box(ToQtIcon(message.icon), QString::fromLocal8Bit(message.caption),
                  QString::fromLocal8Bit(message.text), QMessageBox::Ok);
  box.setObjectName("MessageBox");
  box.exec();
}

}  // namespace

void QtMessageService::Show(const MessageRecord& message) {
  DebugOutput("[Message]" + message.caption + ": " + message.text + "\n");
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) return;
  // A blocking queued call to the caller's own thread would deadlock, so the window thread opens
  // the box directly.
  if (QThread::currentThread() == app->thread()) {
    ShowBox(message);
  } else {
    // The window thread's event loop must run to take this, so that thread must not be waiting for
    // the caller.
    QueueHandOver(app, [message] { ShowBox(message); }, Qt::BlockingQueuedConnection);
  }
}

}  // namespace vorlane::platform
