/*
 * Checks that the thread holding the mutex can take it again, that another thread gets it only
 * after the matching releases, and that two threads lose no increments.
 */
#include "common/WDL_Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(WDLMutex, RecursiveForOwnerExclusiveForOthers) {
  WDL_Mutex m;
  m.Enter();
  {
    WDL_MutexLock again(&m); // the owner takes it again without deadlock
    bool otherGotIt = true;
    // The attempt needs a second thread, since the owner itself would succeed.
    std::thread([&] { otherGotIt = m.TryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);
  }
  m.Leave();
  bool otherGotIt = false;
  std::thread([&] {
    otherGotIt = m.TryEnter();
    if (otherGotIt)
      m.Leave();
  }).join();
  EXPECT_TRUE(otherGotIt) << "fully released after matching Leave calls";
}

TEST(WDLMutex, SerializesIncrements) {
  WDL_Mutex m;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      WDL_MutexLock lock(&m);
      WDL_MutexLock nested(&m);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  WDL_MutexLock none(nullptr); // allowed, does nothing
}
