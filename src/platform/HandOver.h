#pragma once

// The station's hand-overs from one thread to the window thread go through Qt's queued
// calls, whose own synchronisation a thread checker cannot see (Qt is not built with
// it). Every such hand-over is made through QueueHandOver (or carries a HandOverTicket),
// which states the ordering the queued call gives: everything the sending thread wrote
// before the call happens before the call runs, and, for a blocking call, everything the
// call did happens before the sender goes on. Outside a ThreadSanitizer build these are
// empty.

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VORLANE_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORLANE_THREAD_CHECKER 1
#endif
#endif

#ifdef VORLANE_THREAD_CHECKER
#include <sanitizer/tsan_interface.h>
#endif

namespace vorlane::platform {

// The sending side of a hand-over at `token` (any address both sides agree on).
inline void HandOverRelease(const void* token) {
#ifdef VORLANE_THREAD_CHECKER
  __tsan_release(const_cast<void*>(token));
#else
  static_cast<void>(token);
#endif
}

// The receiving side: what was written before the matching release is seen.
inline void HandOverAcquire(const void* token) {
#ifdef VORLANE_THREAD_CHECKER
  __tsan_acquire(const_cast<void*>(token));
#else
  static_cast<void>(token);
#endif
}

// Rides in the queued call as its last member: it is written last of the call object
// (Qt's copy of the call is made by moving it), so its release follows every write the
// sending thread makes to the call before Qt posts it. The call's first act is Received.
class HandOverTicket {
 public:
  HandOverTicket() noexcept { HandOverRelease(this); }
  HandOverTicket(const HandOverTicket&) noexcept { HandOverRelease(this); }
  HandOverTicket(HandOverTicket&&) noexcept { HandOverRelease(this); }
  HandOverTicket& operator=(const HandOverTicket&) = delete;
  HandOverTicket& operator=(HandOverTicket&&) = delete;
  // Takes the address of the ticket only: nothing of the call is read before it.
  void Received() const noexcept { HandOverAcquire(this); }
};

// The work with its ticket after it, in this order.
template <class Work>
struct HandedOverCall {
  Work work;
  HandOverTicket ticket;
  void operator()() {
    ticket.Received();
    work();
  }
};

// A queued call of work on context's thread, visible to the thread checker. With
// Qt::BlockingQueuedConnection the caller also sees what the work did once this returns.
template <class Work>
bool QueueHandOver(QObject* context, Work work, Qt::ConnectionType type) {
  if (type != Qt::BlockingQueuedConnection)
    return QMetaObject::invokeMethod(context, HandedOverCall<Work>{std::move(work), {}}, type);
  int done = 0;  // the token of the way back
  auto call = [&done, inner = std::move(work)]() mutable {
    inner();
    HandOverRelease(&done);
  };
  const bool queued = QMetaObject::invokeMethod(context, HandedOverCall<decltype(call)>{std::move(call), {}}, type);
  HandOverAcquire(&done);
  return queued;
}

}  // namespace vorlane::platform
