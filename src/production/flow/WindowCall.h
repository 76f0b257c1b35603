#pragma once

// The workers' one road to the window thread. A worker that shows something, or reads the
// drive's identity for its panel, hands the work to the window thread and waits for it
// (a blocking queued call onto the Qt application's thread). Without a Qt application, or
// on the window thread itself, the work runs at once on the caller's thread.
//
// A worker never waits for the window thread while it holds "ThreadMap", "ThreadLed" or
// "ThreadFormat": the window thread takes those mutexes itself (the end-of-run poll reads
// the mask, the power sequences light lamps), and a worker blocked on the window while
// holding one would stall both for good. The run mutexes are therefore taken through
// RunMutexLock, which counts them per thread, and a hand-over refused while the count is
// not zero runs nothing.

#include <functional>
#include <string_view>

#include "platform/NamedMutex.h"

namespace vorlane::production {

// Holds a named run mutex ("ThreadMap", "ThreadLed", "ThreadFormat") for a scope and
// counts it for this thread.
class RunMutexLock {
 public:
  explicit RunMutexLock(std::string_view name);
  ~RunMutexLock();
  RunMutexLock(const RunMutexLock&) = delete;
  RunMutexLock& operator=(const RunMutexLock&) = delete;

 private:
  std::shared_ptr<platform::NamedMutex> mutex_;
};

// How many run mutexes this thread holds through RunMutexLock.
int HeldRunMutexes();

// Runs work on the window thread and returns when it has run: true. False, with a debug
// line and nothing run, when this thread holds a run mutex.
bool RunOnWindowThread(const std::function<void()>& work);

// On the window thread: lets the window process what is pending. Elsewhere nothing.
void ProcessWindowMessages();

}  // namespace vorlane::production
