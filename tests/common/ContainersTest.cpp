/*
 * Exercises a raw byte buffer, its typed counterpart and a list of pointers, each test with
 * containers of its own. For the buffers the point is the difference between the size in use and
 * the memory kept, and when a pointer stays valid. For the list it is the answer to indexes out of
 * range and whether removing an entry also deletes the object.
 */
#include "common/WDL_HeapBuf.h"
#include "common/WDL_PtrList.h"
#include "common/WDL_TypedBuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(HeapBuf, EmptyBufferHasNullData) {
  WDL_HeapBuf b;
  EXPECT_EQ(b.Get(), nullptr);
  EXPECT_EQ(b.GetSize(), 0);
  b.Resize(10);
  EXPECT_NE(b.Get(), nullptr);
  b.Resize(0);
  EXPECT_EQ(b.Get(), nullptr) << "size 0 reads as null even while memory is kept";
}

TEST(HeapBuf, GrowsByGranularityKeepsContentsAndShrinksOnlyWhenAsked) {
  WDL_HeapBuf b(128);
  EXPECT_EQ(b.GetGranularity(), 128);
  char* p = static_cast<char*>(b.Resize(5));
  std::memcpy(p, "abcde", 5);
  EXPECT_GE(b.GetAllocatedSize(), 128);

  // Growing within the allocation keeps the pointer; beyond it keeps the bytes.
  EXPECT_EQ(b.Resize(100), p);
  p = static_cast<char*>(b.Resize(1000));
  EXPECT_EQ(std::memcmp(p, "abcde", 5), 0);
  const int big = b.GetAllocatedSize();
  EXPECT_GE(big, 1000);

  b.Resize(3);
  EXPECT_EQ(b.GetAllocatedSize(), big) << "shrinking without resizeDown keeps the memory";
  // Only the second argument gives memory back, and then exactly: 3 bytes, not a multiple of 128.
  p = static_cast<char*>(b.Resize(3, true));
  EXPECT_EQ(b.GetAllocatedSize(), 3);
  EXPECT_EQ(std::memcmp(p, "abc", 3), 0);

  EXPECT_EQ(b.Resize(-1), nullptr);
  EXPECT_EQ(b.GetSize(), 3) << "a negative size changes nothing";
}

TEST(HeapBuf, CopiesAreDeep) {
  WDL_HeapBuf a;
  std::memcpy(a.Resize(4), "wxyz", 4);
  WDL_HeapBuf b(a);
  WDL_HeapBuf c;
  c = a;
  // Changing the source after both copies were made shows that neither shares its memory.
  static_cast<char*>(a.Get())[0] = 'Q';
  ASSERT_EQ(b.GetSize(), 4);
  EXPECT_EQ(std::memcmp(b.Get(), "wxyz", 4), 0);
  EXPECT_EQ(std::memcmp(c.Get(), "wxyz", 4), 0);
  WDL_HeapBuf empty;
  c = empty;
  EXPECT_EQ(c.GetSize(), 0);
}

TEST(TypedBuf, SizesInElementsAndAdd) {
  WDL_TypedBuf<double> t;
  for (int i = 0; i < 1000; ++i)
    ASSERT_NE(t.Add(i * 0.5), nullptr);
  ASSERT_EQ(t.GetSize(), 1000);
  EXPECT_EQ(t.Get()[999], 499.5);
  EXPECT_EQ(t.Get()[0], 0.0);
  t.Resize(2);
  EXPECT_EQ(t.GetSize(), 2);
  // Capacity counts elements, like the size, and survives the shrink to 2.
  EXPECT_GE(t.GetCapacity(), 1000);
}

namespace {
struct Tracked {
  std::vector<int>* log;
  int id;
  // Writes to the log on destruction, so the log must outlive the object.
  ~Tracked() { log->push_back(id); }
};
} // namespace

TEST(PtrList, IndexingInsertDeleteFind) {
  int a = 1, b = 2, c = 3;
  WDL_PtrList<int> list;
  EXPECT_EQ(list.Get(0), nullptr);
  list.Add(&a);
  list.Add(&c);
  list.Insert(1, &b);
  ASSERT_EQ(list.GetSize(), 3);
  EXPECT_EQ(list.Get(0), &a);
  EXPECT_EQ(list.Get(1), &b);
  EXPECT_EQ(list.Get(2), &c);
  EXPECT_EQ(list.Get(-1), nullptr);
  EXPECT_EQ(list.Get(3), nullptr);
  EXPECT_EQ(list.Find(&c), 2);
  EXPECT_EQ(list.Find(nullptr), -1);

  // Without the second argument only the entry goes; the items here are locals and must not be
  // deleted.
  list.Delete(0);
  EXPECT_EQ(list.Get(0), &b);
  list.Delete(7); // ignored
  EXPECT_EQ(list.GetSize(), 2);
  EXPECT_EQ(list.GetList()[1], &c);
}

TEST(PtrList, EmptyDeletesItemsLastFirst) {
  std::vector<int> log;
  WDL_PtrList<Tracked> list;
  for (int i = 0; i < 4; ++i)
    list.Add(new Tracked{&log, i});
  list.Delete(1, true);
  EXPECT_EQ(log, (std::vector<int>{1}));
  list.Empty(true);
  // Item 1 went first; the remaining 0, 2 and 3 are then deleted from the end.
  EXPECT_EQ(log, (std::vector<int>{1, 3, 2, 0}));
  EXPECT_EQ(list.GetSize(), 0);
}
