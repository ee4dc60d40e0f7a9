#include "TestPlug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// The audio block, editor pushes and state restores exclude each other through the one
// recursive mutex: a reaction never runs while a block is being processed.
TEST(PlugMutex, BlocksAndParameterTrafficExcludeEachOther) {
  // Blocks each of the other threads must see rendered while it runs: the exclusion is
  // only shown where both run at once.
  constexpr int kBlocksDuring = 20;
  TestPlug plug(3, "2-1");
  DefineSmallSet(plug);
  plug.SetBlockSize(64);
  std::atomic<bool> inBlock{false};
  std::atomic<int> overlaps{0};
  std::atomic<int> blocks{0};
  plug.process = [&](double**, double** out, int n) {
    inBlock = true;
    ++blocks;
    for (int s = 0; s < n; ++s)
      out[0][s] = 0.0;
    std::this_thread::yield();
    inBlock = false;
  };
  plug.onParamChange = [&](int) {
    if (inBlock)
      ++overlaps;
  };

  std::vector<float> in(64, 0.5f), out(64);
  float* inPtr[2] = {in.data(), in.data()};
  float* outPtr[1] = {out.data()};
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    while (!stop) {
      WDL_MutexLock lock(&plug.mMutex); // as the host binding's render callback
      plug.ConnectInputs(0, 2, true);
      plug.FeedInputs(0, 2, inPtr, 64);
      plug.ConnectOutputs(0, 1, true);
      plug.RouteOutputs(0, 1, outPtr);
      plug.ProcessBlock(64);
    }
  });
  std::thread restore([&] {
    IStateChunk chunk;
    plug.SerializeState(&chunk);
    const int from = blocks.load();
    for (int i = 0; i < 300 || blocks.load() - from < kBlocksDuring; ++i)
      plug.UnserializeState(&chunk, 0);
  });
  const int from = blocks.load();
  for (int i = 0; i < 2000 || blocks.load() - from < kBlocksDuring; ++i)
    plug.SetParameterFromGUI(i % 3, (i % 10) / 10.0);
  restore.join();
  stop = true;
  audio.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GE(plug.processCalls, kBlocksDuring);
}
