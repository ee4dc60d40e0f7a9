// Counts what the rendering thread asks of the allocator and of mutexes while it is being
// watched: the test program interposes malloc and its relatives, operator new and delete,
// and pthread_mutex_lock/unlock. Not built under the sanitizers, which own the allocator.
#pragma once

namespace rel::rt {

// Whether the interposition is part of this build.
bool Available();

struct Counts {
  long allocations = 0; // malloc, calloc, realloc, memalign, aligned_alloc, posix_memalign, ...
  long bytes = 0;       // asked for by those calls
  long frees = 0;       // free of a non-null pointer
  long locks = 0;       // mutex locks other than the exempt one
  long unlocks = 0;
  // The first mutex locked while watching, and whether it is a recursive one.
  const void* firstMutex = nullptr;
  bool firstMutexRecursive = false;
};

// Starts watching the calling thread; locks of `exempt` (may be null) are not counted.
void Begin(const void* exempt);
// Stops watching and returns what was counted since Begin.
Counts End();

} // namespace rel::rt
