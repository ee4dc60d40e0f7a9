#pragma once

#include "common/WDL_HeapBuf.h"

#include <type_traits>

// A WDL_HeapBuf viewed as an array of T (sizes in elements). T must be trivially
// copyable: the buffer moves its bytes with memcpy when it grows.
template <class T> class WDL_TypedBuf {
  static_assert(std::is_trivially_copyable_v<T>, "WDL_TypedBuf holds plain records only");

public:
  explicit WDL_TypedBuf(int granularity = 4096) : mHeap(granularity) {}

  T* Get() const { return static_cast<T*>(mHeap.Get()); }
  int GetSize() const { return mHeap.GetSize() / static_cast<int>(sizeof(T)); }
  // Elements the current allocation holds without growing.
  int GetCapacity() const { return mHeap.GetAllocatedSize() / static_cast<int>(sizeof(T)); }

  T* Resize(int n, bool resizeDown = false) {
    if (n < 0 || n > kMaxElements)
      return nullptr;
    return static_cast<T*>(mHeap.Resize(n * static_cast<int>(sizeof(T)), resizeDown));
  }

  // Appends one element; returns a pointer to it, or null when growing failed.
  T* Add(const T& value) {
    const int n = GetSize();
    T* data = Resize(n + 1);
    if (!data)
      return nullptr;
    data[n] = value;
    return data + n;
  }

private:
  static constexpr int kMaxElements = 0x7fffffff / static_cast<int>(sizeof(T)) - 1;
  WDL_HeapBuf mHeap;
};
