#pragma once

#include "common/WDL_HeapBuf.h"

// A list of pointers kept in a WDL_HeapBuf. Does not own its items unless asked to delete
// them (Delete/Empty with the delete flag). Not copyable: ownership would be ambiguous.
template <class T> class WDL_PtrList {
public:
  explicit WDL_PtrList(int granularity = 4096) : mHeap(granularity) {}
  WDL_PtrList(const WDL_PtrList&) = delete;
  WDL_PtrList& operator=(const WDL_PtrList&) = delete;

  T* const* GetList() const { return static_cast<T* const*>(mHeap.Get()); }
  int GetSize() const { return mHeap.GetSize() / static_cast<int>(sizeof(T*)); }
  // Null for an index outside the list.
  T* Get(int i) const { return (i >= 0 && i < GetSize()) ? GetList()[i] : nullptr; }

  // Returns the item, or null when the list could not grow.
  T* Add(T* item) { return Insert(GetSize(), item); }

  // Inserts before index (clamped into 0..size); returns the item, or null on failure.
  T* Insert(int index, T* item) {
    const int n = GetSize();
    if (index < 0)
      index = 0;
    if (index > n)
      index = n;
    T** list = static_cast<T**>(mHeap.Resize((n + 1) * static_cast<int>(sizeof(T*))));
    if (!list)
      return nullptr;
    for (int i = n; i > index; --i)
      list[i] = list[i - 1];
    list[index] = item;
    return item;
  }

  // Removes the item at index (ignored outside the list), deleting it when asked.
  void Delete(int index, bool deleteItem = false) {
    const int n = GetSize();
    if (index < 0 || index >= n)
      return;
    T** list = static_cast<T**>(mHeap.Get());
    T* item = list[index];
    for (int i = index; i < n - 1; ++i)
      list[i] = list[i + 1];
    mHeap.Resize((n - 1) * static_cast<int>(sizeof(T*)));
    if (deleteItem)
      delete item;
  }

  // Removes every item; with deleteItems the items are deleted, last first.
  void Empty(bool deleteItems = false) {
    if (deleteItems) {
      for (int i = GetSize() - 1; i >= 0; --i) {
        T* item = GetList()[i];
        mHeap.Resize(i * static_cast<int>(sizeof(T*)));
        delete item;
      }
    }
    mHeap.Resize(0);
  }

  // Index of the first occurrence, or -1.
  int Find(const T* item) const {
    const int n = GetSize();
    T* const* list = GetList();
    for (int i = 0; i < n; ++i)
      if (list[i] == item)
        return i;
    return -1;
  }

private:
  WDL_HeapBuf mHeap;
};
