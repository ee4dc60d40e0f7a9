#include "TestPlug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

// Replaced for the whole program; malloc and free pair up underneath.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> gAllocations{0};
}

namespace {
void* Counted(std::size_t n) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
} // namespace

// Every form is replaced, so each allocation pairs with a matching free.
void* operator new(std::size_t n) {
  if (void* p = Counted(n))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Counted(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Counted(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

// Once the block size covers the host's blocks, a block allocates nothing: not in
// processing, not in bypass with the latency delay.
TEST(Allocation, NoneOncePerBlockSizeIsCovered) {
  TestPlug plug(3, "2-1 3-2");
  DefineSmallSet(plug);
  plug.CreateChannelDelay();
  plug.SetBlockSize(1024);
  plug.SetLatency(441);
  std::vector<std::vector<float>> in(3, std::vector<float>(512, 0.25f));
  std::vector<std::vector<float>> out(2, std::vector<float>(512));
  float* inPtr[3] = {in[0].data(), in[1].data(), in[2].data()};
  float* outPtr[2] = {out[0].data(), out[1].data()};

  const long before = gAllocations.load();
  for (int block = 0; block < 50; ++block) {
    const bool sideChain = block % 2 == 0;
    const int nIn = 2 + (sideChain ? 1 : 0);
    plug.ConnectInputs(0, nIn, true);
    plug.ConnectInputs(nIn, 3 - nIn, false);
    plug.FeedInputs(0, 3, inPtr, 512);
    plug.ConnectOutputs(0, 2, true);
    plug.RouteOutputs(0, 2, outPtr);
    if (block % 3 == 0)
      plug.BypassBlock(512);
    else
      plug.ProcessBlock(512);
    if (block % 10 == 0)
      plug.ClearScratch();
    plug.SetBlockSize(1024); // same size: no work
  }
  EXPECT_EQ(gAllocations.load() - before, 0);
  EXPECT_EQ(out[0][511], 0.25f);
}
