#pragma once

// A growable byte buffer. Resizing keeps the contents; the allocation grows by at least
// the granularity and shrinks only when asked, so repeated resizes within the allocated
// size never touch the heap. Get() is null while the size is 0.
class WDL_HeapBuf {
public:
  explicit WDL_HeapBuf(int granularity = 4096);
  WDL_HeapBuf(const WDL_HeapBuf& other);
  WDL_HeapBuf& operator=(const WDL_HeapBuf& other);
  ~WDL_HeapBuf();

  void* Get() const { return mSize > 0 ? mBuf : nullptr; }
  int GetSize() const { return mSize; }
  int GetGranularity() const { return mGranularity; }
  // Bytes currently allocated (at least GetSize()).
  int GetAllocatedSize() const { return mAlloc; }

  // Returns the data pointer (null at size 0), or null with the size unchanged when the
  // allocation fails or newSize is negative. Not real-time safe when it must grow.
  void* Resize(int newSize, bool resizeDown = false);

private:
  void* mBuf = nullptr;
  int mGranularity;
  int mAlloc = 0;
  int mSize = 0;
};
