#pragma once

#include <mutex>

// A recursive mutex: the thread that holds it may take it again.
class WDL_Mutex {
public:
  WDL_Mutex() = default;
  WDL_Mutex(const WDL_Mutex&) = delete;
  WDL_Mutex& operator=(const WDL_Mutex&) = delete;

  void Enter() { mMutex.lock(); }
  void Leave() { mMutex.unlock(); }
  // Takes the mutex when no other thread holds it; returns whether it did.
  bool TryEnter() { return mMutex.try_lock(); }

private:
  std::recursive_mutex mMutex;
};

// Holds a WDL_Mutex for the scope; a null mutex is allowed and does nothing.
class WDL_MutexLock {
public:
  explicit WDL_MutexLock(WDL_Mutex* m) : mMutex(m) {
    if (mMutex)
      mMutex->Enter();
  }
  ~WDL_MutexLock() {
    if (mMutex)
      mMutex->Leave();
  }
  WDL_MutexLock(const WDL_MutexLock&) = delete;
  WDL_MutexLock& operator=(const WDL_MutexLock&) = delete;

private:
  WDL_Mutex* mMutex;
};
