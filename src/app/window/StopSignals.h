#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vorlane::app {

// Turns SIGINT (Ctrl+C) and SIGTERM into an orderly close of the station, also while a
// modal message box runs its own event loop: the handler only writes a byte to a socket
// pair, and the notifier on the other end runs in whichever event loop is running. It
// then calls onStop, rejects every open modal window, closes every window and ends every
// running event loop. A second signal of the same kind ends the process at once, for a
// station stuck outside any event loop.
// One instance at a time, created after the QApplication; the previous handlers come
// back when it is destroyed.
class StopSignals {
 public:
  explicit StopSignals(std::function<void()> onStop = {});
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // True once a signal has arrived, even before any event loop has run: the caller
  // then skips the main loop.
  bool Requested() const;

 private:
  void OnSignal();

  std::function<void()> onStop_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vorlane::app
