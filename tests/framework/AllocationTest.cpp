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

// The plug-in reports a new latency from its audio callback (pre-delay on and off). Once the
// delay line has held the longer latency, switching back and forth must not touch the heap,
// and the line still delays by exactly the new latency.
TEST(Allocation, LatencyTogglesReuseTheDelayLine) {
  TestPlug plug(3, "2-2");
  DefineSmallSet(plug);
  plug.CreateChannelDelay();
  plug.SetBlockSize(256);
  plug.SetLatency(441);
  plug.SetLatency(0);

  const long before = gAllocations.load();
  for (int i = 0; i < 10; ++i) {
    plug.SetLatency(441);
    plug.SetLatency(64);
    plug.SetLatency(0);
  }
  plug.SetLatency(64);
  EXPECT_EQ(gAllocations.load() - before, 0);

  std::vector<std::vector<float>> in(2, std::vector<float>(256, 0.0f));
  std::vector<std::vector<float>> out(2, std::vector<float>(256, -1.0f));
  in[0][0] = 1.0f;
  in[1][10] = 0.5f;
  float* inPtr[2] = {in[0].data(), in[1].data()};
  float* outPtr[2] = {out[0].data(), out[1].data()};
  plug.ConnectInputs(0, 2, true);
  plug.FeedInputs(0, 2, inPtr, 256);
  plug.ConnectOutputs(0, 2, true);
  plug.RouteOutputs(0, 2, outPtr);
  plug.BypassBlock(256);
  for (int s = 0; s < 256; ++s) {
    EXPECT_EQ(out[0][s], s == 64 ? 1.0f : 0.0f) << s;
    EXPECT_EQ(out[1][s], s == 74 ? 0.5f : 0.0f) << s;
  }
}
