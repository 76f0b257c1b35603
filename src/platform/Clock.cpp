#include "platform/Clock.h"
#include <ctime>

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace vorlane::platform {
namespace {

using InstalledClock = ProcessService<Clock, SteadyClock>;

}  // namespace

std::uint64_t SteadyClock::NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyClock::SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void VirtualClock::SleepMs(std::uint32_t ms) {
  now_ += ms;
  slept_ += ms;
  // Let other threads that poll the same virtual time make progress.
  std::this_thread::yield();
}

Clock& CurrentClock() { return InstalledClock::Current(); }

Clock* SetClock(Clock* clock) { return InstalledClock::Install(clock); }

std::uint64_t TickCountMs() { return CurrentClock().NowMs(); }

bool IsWindowThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

std::uint32_t DelayMs(std::uint32_t ms) {
  Clock& clock = CurrentClock();
  const std::uint64_t start = clock.NowMs();
  const bool windowThread = IsWindowThread();
  for (;;) {
    const std::uint64_t elapsed = clock.NowMs() - start;
    if (elapsed > ms) return static_cast<std::uint32_t>(elapsed);
    const auto remaining = static_cast<std::uint32_t>(ms - elapsed);
    if (windowThread) {
      // Serve what is pending first, so a handler queued before the wait still runs.
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (clock.IsVirtual()) {
        clock.SleepMs(remaining + 1);
      } else {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(remaining) + 1, &loop, &QEventLoop::quit);
        loop.exec();
      }
    } else {
      clock.SleepMs(remaining + 1);
    }
  }
}

bool HasDayChanged(const std::tm& stored) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_mday != stored.tm_mday;
}

}  // namespace vorlane::platform
