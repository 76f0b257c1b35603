/*
 * Checks DelayMs and the date helpers on the real steady clock and on a VirtualClock that
 * ScopedClock puts in force for a block. A virtual delay of a minute must cost hardly any real
 * time, so those cases also measure std::chrono::steady_clock. The window-thread cases queue Qt
 * work first and look afterwards whether the delay ran it. They need a QCoreApplication already
 * living on the test's thread.
 */
#include "platform/Clock.h"
#include "platform/HandOver.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace vorlane::platform {
namespace {

using SteadyTime = std::chrono::steady_clock;

TEST(DelayMsTest, OnAWorkerThreadVirtualTimePassesWithoutRealWaiting) {
  const auto realStart = SteadyTime::now();
  {
    // Declared before the ScopedClock, so it is destroyed after it and the installed clock
    // outlives its installation.
    VirtualClock clock;
    ScopedClock scoped(clock);
    std::uint32_t elapsed = 0;
    std::uint64_t before = clock.NowMs();
    std::thread worker([&] {
      EXPECT_FALSE(IsWindowThread());
      elapsed = DelayMs(60000);
    });
    // The join orders the worker's write to elapsed before the reads below.
    worker.join();
    // The result is the time that passed, strictly more than asked: at least 60001 here, and
    // exactly what the virtual clock moved.
    EXPECT_GT(elapsed, 60000u);
    EXPECT_EQ(clock.NowMs() - before, elapsed);
  }
  EXPECT_LT(SteadyTime::now() - realStart, std::chrono::seconds(30));
  EXPECT_FALSE(CurrentClock().IsVirtual()) << "the steady clock is back after the scope";
}

TEST(DelayMsTest, OnTheWindowThreadEventsAreServedWhileWaiting) {
  ASSERT_TRUE(IsWindowThread());
  bool queuedBefore = false;
  int timerTicks = 0;
  // A queued call runs only when this thread processes events. No event loop is running in the
  // test, so DelayMs itself has to process them.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { queuedBefore = true; }, Qt::QueuedConnection);
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++timerTicks; });
  timer.start();

  const std::uint32_t elapsed = DelayMs(40);
  timer.stop();

  EXPECT_GT(elapsed, 40u);
  EXPECT_TRUE(queuedBefore) << "an event queued before the wait runs during it";
  EXPECT_GT(timerTicks, 0) << "a timer that comes due during the wait is served";
}

TEST(DelayMsTest, OnTheWindowThreadACallPostedByAWorkerIsServed) {
  std::atomic<bool> served{false};
  std::thread worker([&] {
    QueueHandOver(QCoreApplication::instance(), [&] { served = true; }, Qt::QueuedConnection);
  });
  // Bounded to 200 short waits, a little over two seconds, so a call that never arrives fails the
  // test instead of hanging it.
  for (int i = 0; i < 200 && !served; ++i) DelayMs(10);
  worker.join();
  EXPECT_TRUE(served);
}

TEST(DelayMsTest, AHandlerMayDelayAgainWhileAnOuterDelayRuns) {
  std::uint32_t inner = 0;
  // Queued before the outer delay starts, so it runs inside that delay and nests a second DelayMs
  // on the same stack.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { inner = DelayMs(20); }, Qt::QueuedConnection);
  const std::uint32_t outer = DelayMs(30);
  EXPECT_GT(inner, 20u);
  EXPECT_GT(outer, 30u);
}

TEST(DelayMsTest, OnTheWindowThreadVirtualTimeStillServesEvents) {
  VirtualClock clock;
  ScopedClock scoped(clock);
  bool queued = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { queued = true; }, Qt::QueuedConnection);
  const auto realStart = SteadyTime::now();
  EXPECT_GT(DelayMs(60000), 60000u);
  EXPECT_LT(SteadyTime::now() - realStart, std::chrono::seconds(30));
  EXPECT_TRUE(queued);
}

TEST(DelayMsTest, ZeroWaitsForTheTickCountToMove) {
  {
    VirtualClock clock;
    ScopedClock scoped(clock);
    const std::uint64_t before = TickCountMs();
    // Since the elapsed time must exceed the request, even a request of 0 needs one tick.
    EXPECT_GE(DelayMs(0), 1u);
    EXPECT_GT(TickCountMs(), before);
  }
  const std::uint64_t before = TickCountMs();
  EXPECT_GE(DelayMs(0), 1u);
  EXPECT_GT(TickCountMs(), before);
}

TEST(WallClockTest, VirtualWallTimeMovesWithTheTickCountAndKeepsItsZone) {
  VirtualClock clock;
  ScopedClock installed(clock);
  // 2026-05-31 23:59:59.500 local time, two hours east of UTC.
  clock.SetWallTime(1780264799500LL, 120);
  SystemTime local = LocalTimeNow();
  EXPECT_EQ(local.Year, 2026);
  EXPECT_EQ(local.Month, 5);
  EXPECT_EQ(local.Day, 31);
  EXPECT_EQ(local.Hour, 23);
  EXPECT_EQ(local.Second, 59);
  EXPECT_EQ(local.Milliseconds, 500);
  EXPECT_EQ(UtcTimeNow().Hour, 21);
  // 23:59:59.500 plus 600 ms is 00:00:00.100 on 1 June, so one short sleep crosses the day and the
  // month.
  clock.SleepMs(600);
  SystemTime next = LocalTimeNow();
  EXPECT_EQ(next.Month, 6);
  EXPECT_EQ(next.Day, 1);
  EXPECT_EQ(next.DayOfWeek, 1);  // a Monday
  EXPECT_TRUE(IsOtherDate(local, next));
}

TEST(WallClockTest, TheSameDayOfAnotherMonthIsAnotherDate) {
  SystemTime may5 = SystemTimeFromUnixMs(1777939200000LL, 0);   // 2026-05-05
  SystemTime june5 = SystemTimeFromUnixMs(1780617600000LL, 0);  // 2026-06-05
  EXPECT_EQ(may5.Day, june5.Day);
  EXPECT_TRUE(IsOtherDate(may5, june5));
  // One hour after midnight UTC is still 5 May.
  EXPECT_FALSE(IsOtherDate(may5, SystemTimeFromUnixMs(1777939200000LL + 3600000, 0)));
}

}  // namespace
}  // namespace vorlane::platform
