/*
 * Gives the program one process-wide clock, real or virtual, and builds waits and calendar times
 * on it. TickCountMs, DelayMs, LocalTimeNow and UtcTimeNow fetch the installed clock on each call,
 * so a new one counts from the next call on. Calendar times take the clock's UTC milliseconds and
 * its zone offset through SystemTimeFromUnixMs.
 */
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

std::int64_t SteadyClock::UnixTimeMs() {
  using namespace std::chrono;
  return static_cast<std::int64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::int32_t SteadyClock::LocalOffsetMinutes() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is in seconds east of UTC with daylight saving included, so 19800 becomes 330.
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

void VirtualClock::SleepMs(std::uint32_t ms) {
  // Sleeps add up across threads: two threads sleeping 100 ms each move the shared time on by 200.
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
  // One clock serves the whole wait, so it must outlive this call even if another is installed
  // meanwhile.
  Clock& clock = CurrentClock();
  const std::uint64_t start = clock.NowMs();
  const bool windowThread = IsWindowThread();
  for (;;) {
    const std::uint64_t elapsed = clock.NowMs() - start;
    // Strictly more, because ticks are whole milliseconds and a difference of ms may be almost one
    // short. On virtual time DelayMs(100) sleeps 101 and returns 101.
    if (elapsed > ms) return static_cast<std::uint32_t>(elapsed);
    // Cannot wrap, since elapsed is at most ms here.
    const auto remaining = static_cast<std::uint32_t>(ms - elapsed);
    if (windowThread) {
      // Serve what is pending first, so a handler queued before the wait still runs.
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      // A Qt timer runs on real time and would not move a virtual clock, so the sleep itself must
      // advance it.
      if (clock.IsVirtual()) {
        clock.SleepMs(remaining + 1);
      } else {
        // Quitting the loop does not end the wait; elapsed is measured again, which covers an
        // early timer or a slow handler.
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(remaining) + 1, &loop, &QEventLoop::quit);
        loop.exec();
      }
    } else {
      clock.SleepMs(remaining + 1);
    }
  }
}

SystemTime SystemTimeFromUnixMs(std::int64_t unixMs, std::int32_t offsetMinutes) {
  const std::int64_t shifted = unixMs + static_cast<std::int64_t>(offsetMinutes) * 60000;
  // Floor division, so times before 1970 still land on the right second.
  std::int64_t seconds = shifted / 1000;
  std::int64_t millis = shifted % 1000;
  // For -1 ms the division gives second 0 and -1 ms, corrected to second -1 and 999 ms: 1969-12-31
  // 23:59:59.999.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const auto t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  SystemTime out;
  out.Year = static_cast<std::uint16_t>(utc.tm_year + 1900);
  out.Month = static_cast<std::uint16_t>(utc.tm_mon + 1);
  out.DayOfWeek = static_cast<std::uint16_t>(utc.tm_wday);
  out.Day = static_cast<std::uint16_t>(utc.tm_mday);
  out.Hour = static_cast<std::uint16_t>(utc.tm_hour);
  out.Minute = static_cast<std::uint16_t>(utc.tm_min);
  out.Second = static_cast<std::uint16_t>(utc.tm_sec);
  out.Milliseconds = static_cast<std::uint16_t>(millis);
  return out;
}

SystemTime LocalTimeNow() {
  Clock& clock = CurrentClock();
  return SystemTimeFromUnixMs(clock.UnixTimeMs(), clock.LocalOffsetMinutes());
}

SystemTime UtcTimeNow() { return SystemTimeFromUnixMs(CurrentClock().UnixTimeMs(), 0); }

bool IsOtherDate(const SystemTime& a, const SystemTime& b) {
  return a.Year != b.Year || a.Month != b.Month || a.Day != b.Day;
}

bool HasDayChanged(const std::tm& stored) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_mday != stored.tm_mday;
}

}  // namespace vorlane::platform
