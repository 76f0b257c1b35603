/*
 * Gates window calls on a per-thread count that RunMutexLock raises and lowers.
 */
#include "production/flow/WindowCall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/HandOver.h"

namespace vorlane::production {
namespace {

// Per thread, so a mutex held by one worker does not refuse another's call.
thread_local int heldRunMutexes = 0;

}  // namespace

RunMutexLock::RunMutexLock(std::string_view name) : mutex_(platform::NamedMutex::Create(name)) {
  mutex_->Lock();
  ++heldRunMutexes;
}

RunMutexLock::~RunMutexLock() {
  --heldRunMutexes;
  mutex_->Unlock();
}

int HeldRunMutexes() { return heldRunMutexes; }

bool RunOnWindowThread(const std::function<void()>& work) {
  // Tested before the direct path, so the window thread is refused too.
  if (heldRunMutexes != 0) {
    platform::DebugOutput("[Vorlane]A window call was refused: the caller holds a run mutex\n");
    return false;
  }
  QCoreApplication* app = QCoreApplication::instance();
  // A blocking queued call to the caller's own thread would deadlock, hence the direct run.
  if (app == nullptr || platform::IsWindowThread()) {
    work();
    return true;
  }
  platform::QueueHandOver(app, [&work] { work(); }, Qt::BlockingQueuedConnection);
  return true;
}

void ProcessWindowMessages() {
  if (platform::IsWindowThread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace vorlane::production
