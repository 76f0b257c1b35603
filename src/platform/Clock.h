#pragma once

#include <atomic>
#include <cstdint>

#include <ctime>

#include "platform/ProcessService.h"

namespace vorlane::platform {

// Every wait of the system goes through the clock in force, so that tests and the
// simulated station run on virtual time: a 60-second power sequence then takes
// milliseconds, and timings are exact and repeatable.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic tick count.
  virtual std::uint64_t NowMs() = 0;
  // Blocks the calling thread for ms milliseconds of this clock's time. Never processes
  // window messages; DelayMs does that.
  virtual void SleepMs(std::uint32_t ms) = 0;
  virtual bool IsVirtual() const = 0;
  // Wall-clock time in milliseconds since 1970-01-01 UTC, and the local zone's offset
  // from UTC in minutes at that time. Reports, trace names and dump folders stamp with
  // these, so a virtual clock can place a run just before midnight.
  virtual std::int64_t UnixTimeMs() = 0;
  virtual std::int32_t LocalOffsetMinutes() = 0;
};

// Real time from std::chrono::steady_clock.
class SteadyClock final : public Clock {
 public:
  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
  bool IsVirtual() const override { return false; }
  std::int64_t UnixTimeMs() override;
  std::int32_t LocalOffsetMinutes() override;
};

// Virtual time: it stands still until someone sleeps on it or advances it. A sleep moves
// the time on by its length at once. Shared by all threads.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint64_t startMs = 1000) : now_(startMs) {}
  std::uint64_t NowMs() override { return now_.load(); }
  void SleepMs(std::uint32_t ms) override;
  bool IsVirtual() const override { return true; }
  // The wall clock moves with the tick count: it reads wallAtStart + (NowMs - startMs).
  std::int64_t UnixTimeMs() override { return wallBase_.load() + static_cast<std::int64_t>(now_.load()); }
  std::int32_t LocalOffsetMinutes() override { return offsetMinutes_.load(); }
  // Places the wall clock at unixMs now, with the given local offset.
  void SetWallTime(std::int64_t unixMs, std::int32_t localOffsetMinutes = 0) {
    wallBase_ = unixMs - static_cast<std::int64_t>(now_.load());
    offsetMinutes_ = localOffsetMinutes;
  }
  void Advance(std::uint64_t ms) { now_ += ms; }
  // Total time all sleeps asked for, for tests that check a sequence's waits.
  std::uint64_t SleptMs() const { return slept_.load(); }

 private:
  std::atomic<std::uint64_t> now_;
  std::atomic<std::uint64_t> slept_{0};
  // 2026-01-05 08:00:00 UTC at the start, a Monday, unless a test places it elsewhere.
  std::atomic<std::int64_t> wallBase_{1767600000000LL - 1000};
  std::atomic<std::int32_t> offsetMinutes_{0};
};

Clock& CurrentClock();
// Installs a clock for the whole process; nullptr restores the steady clock. Returns the
// previous one. Install before threads that wait are started.
Clock* SetClock(Clock* clock);

using ScopedClock = ScopedService<Clock, SetClock>;

// Milliseconds on the clock in force.
std::uint64_t TickCountMs();

// Waits until more than ms milliseconds have passed on the clock in force and returns
// the milliseconds that passed. On the window thread (the thread of the Qt application
// object) it runs a nested event loop meanwhile, so buttons, timers and painting are
// served during the wait and handlers may run in between; on any other thread it is a
// plain wait.
std::uint32_t DelayMs(std::uint32_t ms);

// True on the thread of the Qt application object.
bool IsWindowThread();

// A calendar time as the station's files print it: year, month (1-12), day of the week
// (0 = Sunday), day of the month, hour, minute, second, millisecond.
struct SystemTime {
  std::uint16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t DayOfWeek = 0;
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint16_t Milliseconds = 0;
};

// The time now on the clock in force, local and UTC.
SystemTime LocalTimeNow();
SystemTime UtcTimeNow();
// The calendar time of unixMs shifted by offsetMinutes (0 gives UTC).
SystemTime SystemTimeFromUnixMs(std::int64_t unixMs, std::int32_t offsetMinutes);
// True when a and b fall on different calendar dates (year, month and day compared).
bool IsOtherDate(const SystemTime& a, const SystemTime& b);

// True when today's day of the month (local time) differs from the stored one.
bool HasDayChanged(const std::tm& stored);

}  // namespace vorlane::platform
