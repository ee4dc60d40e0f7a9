/*
 * Keeps a raw byte block with separate used and allocated sizes; copying, assignment and growth
 * all go through Resize, which replaces the block only when the allocated size changes.
 */
#include "common/WDL_HeapBuf.h"

#include <cstring>
#include <new>

WDL_HeapBuf::WDL_HeapBuf(int granularity) : mGranularity(granularity > 0 ? granularity : 1) {}

WDL_HeapBuf::WDL_HeapBuf(const WDL_HeapBuf& other) : mGranularity(other.mGranularity) {
  if (other.mSize > 0 && Resize(other.mSize))
    std::memcpy(mBuf, other.mBuf, static_cast<size_t>(other.mSize));
}

WDL_HeapBuf& WDL_HeapBuf::operator=(const WDL_HeapBuf& other) {
  if (this != &other) {
    // Null also means success at size 0, hence the second test. If growing fails, the old contents
    // stay.
    if (Resize(other.mSize) || other.mSize == 0) {
      if (other.mSize > 0)
        std::memcpy(mBuf, other.mBuf, static_cast<size_t>(other.mSize));
    }
  }
  return *this;
}

WDL_HeapBuf::~WDL_HeapBuf() {
  ::operator delete(mBuf);
}

void* WDL_HeapBuf::Resize(int newSize, bool resizeDown) {
  if (newSize < 0)
    return nullptr;
  int newAlloc = mAlloc;
  if (newSize > mAlloc) {
    // Grow by at least the granularity, and geometrically for long lists.
    long long want = static_cast<long long>(mAlloc) + mGranularity;
    // With granularity 4096, 10000 allocated bytes grow to 15000, not 14096.
    want = want > mAlloc + mAlloc / 2LL ? want : mAlloc + mAlloc / 2LL;
    if (want < newSize)
      want = newSize;
    if (want > 0x7fffffff)
      want = 0x7fffffff;
    newAlloc = static_cast<int>(want);
  } else if (resizeDown && newSize < mAlloc) {
    newAlloc = newSize;
  }
  if (newAlloc != mAlloc) {
    // The old block is freed only after the new one exists, so a failed allocation leaves
    // everything unchanged.
    void* fresh = nullptr;
    if (newAlloc > 0) {
      fresh = ::operator new(static_cast<size_t>(newAlloc), std::nothrow);
      if (!fresh)
        return nullptr;
      const int keep = mSize < newSize ? mSize : newSize;
      if (keep > 0)
        std::memcpy(fresh, mBuf, static_cast<size_t>(keep));
    }
    ::operator delete(mBuf);
    mBuf = fresh;
    mAlloc = newAlloc;
  }
  mSize = newSize;
  return Get();
}
