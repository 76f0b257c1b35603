// The workers' hand-over to the window thread.

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "production/flow/WindowCall.h"
#include "production/run/RunState.h"

namespace vorlane::production {
namespace {

// The test's own thread plays the window thread. The worker sets returned only once its call has
// come back, which ends the loop below.
TEST(WindowCallTest, AWorkersCallRunsOnTheWindowThreadWhileTheWorkerWaits) {
  std::atomic<bool> ran{false}, onWindowThread{false}, returned{false};
  std::thread worker([&] {
    RunOnWindowThread([&] {
      onWindowThread = platform::IsWindowThread();
      ran = true;
    });
    returned = true;
  });
  // The handed-over call needs this thread to process events; joining at once would leave the
  // worker waiting.
  while (!returned) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(onWindowThread);
}

TEST(WindowCallTest, OnTheWindowThreadItRunsAtOnce) {
  bool ran = false;
  // No events are processed here, so ran can only be true if the call ran inline.
  EXPECT_TRUE(RunOnWindowThread([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(WindowCallTest, NoHandOverWhileARunMutexIsHeld) {
  platform::DebugCapture debug;
  for (const char* name : {kThreadMapMutex, kThreadLedMutex, kThreadFormatMutex}) {
    bool ran = false;
    {
      RunMutexLock lock(name);
      EXPECT_EQ(HeldRunMutexes(), 1);
      // Refused under each of the three mutexes: the result is false and the function is dropped,
      // not queued.
      EXPECT_FALSE(RunOnWindowThread([&] { ran = true; }));
    }
    EXPECT_FALSE(ran) << name;
    EXPECT_EQ(HeldRunMutexes(), 0);
  }
  EXPECT_TRUE(debug.Contains("holds a run mutex"));
}

}  // namespace
}  // namespace vorlane::production
