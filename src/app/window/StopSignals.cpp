#include "app/window/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>

namespace vorlane::app {
namespace {

// Written by the signal handler, so plain lock-free atomics only.
std::atomic<int> gWakeFd{-1};
std::atomic<bool> gRequested{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct sigaction gPreviousInt {};
struct sigaction gPreviousTerm {};

void OnStopSignal(int) {
  const int savedErrno = errno;
  gRequested = true;
  const int fd = gWakeFd.load();
  if (fd >= 0) {
    const char byte = 1;
    // A full socket already holds a wake-up; nothing is lost.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void Install(int signal, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: the next signal of this kind takes the default action and ends the
  // process, should the first not get through.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  ::sigaction(signal, &action, previous);
}

void CloseModalWindows() {
  // Bounded: a window that refuses to close must not keep us here.
  for (int i = 0; i < 64; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) break;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_) != 0)
    throw std::system_error(errno, std::generic_category(), "socketpair for the stop signals");
  gRequested = false;
  gWakeFd = fds_[0];
  notifier_ = std::make_unique<QSocketNotifier>(fds_[1], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { OnSignal(); });
  Install(SIGINT, &gPreviousInt);
  Install(SIGTERM, &gPreviousTerm);
}

StopSignals::~StopSignals() {
  ::sigaction(SIGINT, &gPreviousInt, nullptr);
  ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
  gWakeFd = -1;
  notifier_.reset();
  ::close(fds_[0]);
  ::close(fds_[1]);
}

bool StopSignals::Requested() const { return gRequested.load(); }

void StopSignals::OnSignal() {
  char bytes[64];
  while (::read(fds_[1], bytes, sizeof bytes) > 0) {
  }
  if (onStop_) onStop_();
  CloseModalWindows();
  QApplication::closeAllWindows();
  // Ends the main loop and every nested one (a message box's, a wait's) at once.
  QCoreApplication::exit(0);
}

}  // namespace vorlane::app
