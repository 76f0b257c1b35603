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
};

// Real time from std::chrono::steady_clock.
class SteadyClock final : public Clock {
 public:
  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
  bool IsVirtual() const override { return false; }
};

// Virtual time: it stands still until someone sleeps on it or advances it. A sleep moves
// the time on by its length at once. Shared by all threads.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint64_t startMs = 1000) : now_(startMs) {}
  std::uint64_t NowMs() override { return now_.load(); }
  void SleepMs(std::uint32_t ms) override;
  bool IsVirtual() const override { return true; }
  void Advance(std::uint64_t ms) { now_ += ms; }
  // Total time all sleeps asked for, for tests that check a sequence's waits.
  std::uint64_t SleptMs() const { return slept_.load(); }

 private:
  std::atomic<std::uint64_t> now_;
  std::atomic<std::uint64_t> slept_{0};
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

// True when today's day of the month (local time) differs from the stored one.
bool HasDayChanged(const std::tm& stored);

}  // namespace vorlane::platform
