/*
 * Replaces the allocation functions and the pthread mutex lock and unlock with versions that count
 * into a thread-local record and then forward to glibc. Counting happens only between Begin and
 * End, and only for the thread that called Begin, so other threads go unseen. operator new and
 * delete end in the same malloc family, which counts a C++ allocation once. Under the address or
 * thread sanitizer none of this is built: Available answers false and End returns zeros.
 */
#include "tests/reliability/RealtimeGuard.h"

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

namespace rel::rt {
bool Available() {
  return false;
}
void Begin(const void*) {}
Counts End() {
  return {};
}
} // namespace rel::rt

#else

#include <dlfcn.h>
#include <pthread.h>

extern "C" {
// glibc's own allocator under its internal names. Calling malloc from the replacement would
// recurse, and looking it up with dlsym could itself allocate.
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
}

namespace {

// Plain data only: thread-local storage of the executable needs no allocation to reach.
struct Watch {
  bool on;
  const void* exempt;
  rel::rt::Counts counts;
};
thread_local Watch tWatch;

// Counts the request before it is served, so a failed allocation counts too.
inline void CountAllocation(size_t bytes) {
  if (tWatch.on) [[unlikely]] {
    ++tWatch.counts.allocations;
    tWatch.counts.bytes += static_cast<long>(bytes);
  }
}

using MutexProc = int (*)(pthread_mutex_t*);
// RTLD_NEXT skips the definition in this program and finds the library's. The static keeps the
// address, so the lookup happens once.
MutexProc RealLock() {
  static MutexProc proc = reinterpret_cast<MutexProc>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return proc;
}
MutexProc RealUnlock() {
  static MutexProc proc = reinterpret_cast<MutexProc>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
  return proc;
}

bool IsRecursive(const pthread_mutex_t* m) {
  // glibc keeps the type in the low bits of __kind.
  return (m->__data.__kind & 0x7f) == PTHREAD_MUTEX_RECURSIVE_NP;
}

} // namespace

extern "C" {

void* malloc(size_t n) {
  CountAllocation(n);
  return __libc_malloc(n);
}
void free(void* p) {
  if (p && tWatch.on) [[unlikely]]
    ++tWatch.counts.frees;
  __libc_free(p);
}
void* calloc(size_t n, size_t size) {
  CountAllocation(n * size);
  return __libc_calloc(n, size);
}
// Counts as one allocation of the full new size, even when the block only grows in place, and
// never as a free.
void* realloc(void* p, size_t n) {
  CountAllocation(n);
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  CountAllocation(n);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
  CountAllocation(n);
  return __libc_memalign(alignment, n);
}
void* valloc(size_t n) {
  CountAllocation(n);
  return __libc_valloc(n);
}
void* pvalloc(size_t n) {
  CountAllocation(n);
  return __libc_pvalloc(n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  CountAllocation(n);
  // The alignment must be a multiple of the pointer size and a power of two: 24 passes the first
  // test, but 24 & 23 is 16, so it is refused. On either error *out is left alone.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
    return 22; // EINVAL
  void* p = __libc_memalign(alignment, n);
  if (!p)
    return 12; // ENOMEM
  *out = p;
  return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m) {
  if (tWatch.on) [[unlikely]] {
    // Noted before the exemption is looked at, so a caller that does not know its mutex yet can
    // watch once with null and learn it from firstMutex.
    if (!tWatch.counts.firstMutex) {
      tWatch.counts.firstMutex = m;
      tWatch.counts.firstMutexRecursive = IsRecursive(m);
    }
    if (m != tWatch.exempt)
      ++tWatch.counts.locks;
  }
  return RealLock()(m);
}
int pthread_mutex_unlock(pthread_mutex_t* m) {
  if (tWatch.on && m != tWatch.exempt) [[unlikely]]
    ++tWatch.counts.unlocks;
  return RealUnlock()(m);
}

} // extern "C"

// operator new and delete go through the counted allocator.
void* operator new(size_t n) {
  // new must return a non-null pointer even for zero bytes, while malloc(0) may return null.
  if (void* p = malloc(n ? n : 1))
    return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return malloc(n ? n : 1);
}
void* operator new(size_t n, std::align_val_t a) {
  // posix_memalign refuses alignments below the pointer size, so 4 is raised to 8 on a 64-bit
  // system.
  const size_t alignment =
      static_cast<size_t>(a) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(a);
  void* p = nullptr;
  if (posix_memalign(&p, alignment, n ? n : 1) != 0)
    throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n, std::align_val_t a) {
  return operator new(n, a);
}
void operator delete(void* p) noexcept {
  free(p);
}
void operator delete[](void* p) noexcept {
  free(p);
}
void operator delete(void* p, size_t) noexcept {
  free(p);
}
void operator delete[](void* p, size_t) noexcept {
  free(p);
}
// Memory from posix_memalign is released with plain free, so the alignment is not needed here.
void operator delete(void* p, std::align_val_t) noexcept {
  free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  free(p);
}

namespace rel::rt {

bool Available() {
  return true;
}

void Begin(const void* exempt) {
  RealLock(); // resolved before watching starts
  RealUnlock();
  tWatch.counts = Counts{};
  tWatch.exempt = exempt;
  // Switched on last, once the record is cleared and the exemption set.
  tWatch.on = true;
}

// The record survives until the next Begin on this thread clears it.
Counts End() {
  tWatch.on = false;
  return tWatch.counts;
}

} // namespace rel::rt

#endif
