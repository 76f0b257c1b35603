/*
 * Checks a lock that is looked up by name: within the process equal names give one shared object,
 * and the thread that holds it may take it again.
 */
#include "platform/NamedMutex.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace vorlane::platform {
namespace {

TEST(NamedMutexTest, ANameGivesTheSameMutexEverywhere) {
  auto created = NamedMutex::Create("ThreadMapLookupTest");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Name(), "ThreadMapLookupTest");
  EXPECT_EQ(NamedMutex::Create("ThreadMapLookupTest"), created);
  EXPECT_EQ(NamedMutex::Open("ThreadMapLookupTest"), created);
  EXPECT_EQ(NamedMutex::Open("NeverCreatedMutex"), nullptr);
  EXPECT_NE(NamedMutex::Create("ThreadLedLookupTest"), created);
}

// Asks from a second thread, since the owner's own TryLockFor would succeed. A take that succeeds
// is undone on that same thread before get() returns, so the mutex is left as it was.
bool TakenElsewhere(NamedMutex& mutex) {
  return std::async(std::launch::async, [&] {
           const bool got = mutex.TryLockFor(20);
           if (got) mutex.Unlock();
           return !got;
         })
      .get();
}

TEST(NamedMutexTest, TheOwnerMayTakeItAgainAndOthersWaitUntilTheLastRelease) {
  auto mutex = NamedMutex::Create("ThreadLedRecursionTest");
  mutex->Lock();
  {
    NamedMutexLock again(*mutex);  // the owner takes it a second time without blocking
    EXPECT_TRUE(mutex->TryLockFor(0));
    // Undoes the TryLockFor above; Lock() and the guard still hold one take each.
    mutex->Unlock();
    EXPECT_TRUE(TakenElsewhere(*mutex));
  }
  EXPECT_TRUE(TakenElsewhere(*mutex)) << "one take is still held";
  mutex->Unlock();
  EXPECT_FALSE(TakenElsewhere(*mutex));
}

}  // namespace
}  // namespace vorlane::platform
