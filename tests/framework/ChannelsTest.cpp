/*
 * Drives the channel routing of the plug-in base with float buffers as a host would pass them, and
 * compares outputs, connection flags and scratch contents with exact values. The usual path is
 * connect, feed, route, then ProcessBlock or BypassBlock; Wire does the steps before that last
 * call, and ProcessFloatBlock covers the path in one call. Samples are ramps that encode channel
 * and position, so a swapped, shifted or untouched buffer shows up as a wrong number.
 */
#include "TestPlug.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Host-style float buffers for one block.
struct HostBuffers {
  std::vector<std::vector<float>> channels;
  std::vector<float*> pointers;
  // With base 0, channel 1 sample 5 is 2 * 1000 + 5 = 2005, and values stay unique while frames is
  // at most 1000. Output buffers are often built with base -1, so one that was never written
  // differs from the input at the same place.
  HostBuffers(int n, int frames, float base = 0.0f) {
    channels.assign(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < n; ++c) {
      for (int s = 0; s < frames; ++s)
        channels[c][s] = base + static_cast<float>((c + 1) * 1000 + s);
      // The pointers stay good because channels already has its full size here. A copy of the
      // struct would still point into the original's vectors.
      pointers.push_back(channels[c].data());
    }
  }
  float** data() { return pointers.data(); }
};

// What the host binding does per block: connect nIn inputs and nOut outputs, feed, route.
void Wire(IPlugBase& plug, int nIn, int nOut, HostBuffers& in, HostBuffers& out, int frames) {
  // With nIn 2 of 3, inputs 0 and 1 are connected and input 2 is disconnected. nIn must not exceed
  // NInChannels(), or the second count goes negative.
  plug.ConnectInputs(0, nIn, true);
  plug.ConnectInputs(nIn, plug.NInChannels() - nIn, false);
  // The range names all plug-in inputs although in may hold fewer pointers. This relies on an
  // unconnected input taking no host buffer; otherwise the pointer array would be read past its
  // end.
  plug.FeedInputs(0, plug.NInChannels(), in.data(), frames);
  plug.ConnectOutputs(0, nOut, true);
  plug.ConnectOutputs(nOut, plug.NOutChannels() - nOut, false);
  plug.RouteOutputs(0, plug.NOutChannels(), out.data());
}

} // namespace

TEST(Channels, ConfigurationString) {
  const struct {
    const char* config;
    int ios, nIn, nOut;
  } cases[] = {{"2-1 3-2", 2, 3, 2},
               {"2-2", 1, 2, 2},
               {nullptr, 0, 0, 0},
               {"", 0, 0, 0},
               {"1-1 bad 4-0", 2, 4, 1}};
  // Unreadable entries are skipped, and each side reports its widest count: "1-1 bad 4-0" gives
  // two configurations, 4 inputs from the second and 1 output from the first.
  for (const auto& c : cases) {
    TestPlug plug(1, c.config);
    EXPECT_EQ(plug.mChannelIO.GetSize(), c.ios) << (c.config ? c.config : "null");
    EXPECT_EQ(plug.NInChannels(), c.nIn) << (c.config ? c.config : "null");
    EXPECT_EQ(plug.NOutChannels(), c.nOut) << (c.config ? c.config : "null");
  }
  TestPlug plug(1, "2-1 3-2");
  EXPECT_EQ(plug.mChannelIO.Get(1)->mIn, 3);
  EXPECT_EQ(plug.mChannelIO.Get(1)->mOut, 2);
  EXPECT_FALSE(plug.InputConnected(0));
  // The count runs past the end and is cut to the inputs there are: 1 and 2 become connected, 0
  // keeps its state, and index 3 reads as unconnected.
  plug.ConnectInputs(1, 99, true);
  EXPECT_FALSE(plug.InputConnected(0));
  EXPECT_TRUE(plug.InputConnected(2));
  EXPECT_FALSE(plug.InputConnected(3));
  EXPECT_FALSE(plug.OutputConnected(-1));
}

// Mono (main + side chain in, one out) and stereo (two main + side chain in, two out),
// with and without the side chain: the processing sees main inputs first, the side chain
// right after them, zeros on unconnected inputs, and the host gets the outputs, converted
// as static_cast converts; the same through the one-pass ProcessFloatBlock. An odd block
// size leaves a tail after the conversions' groups of four.
TEST(Channels, RoutingMonoAndStereoWithAndWithoutSideChain) {
  const struct {
    const char* what;
    int mainIn, nOut;
    bool sideChain;
  } cases[] = {{"mono", 1, 1, false},
               {"mono + side chain", 1, 1, true},
               {"stereo", 2, 2, false},
               {"stereo + side chain", 2, 2, true}};
  // 63 samples make 15 groups of four and a tail of three.
  constexpr int kFrames = 63;
  for (const bool onePass : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(onePass ? "ProcessFloatBlock" : "Feed, Route, ProcessBlock");
      TestPlug plug(1, "2-1 3-2");
      plug.SetBlockSize(1024);
      const int nIn = c.mainIn + (c.sideChain ? 1 : 0);
      HostBuffers in(nIn, kFrames), out(c.nOut, kFrames, -1.0f);
      std::vector<std::vector<double>> seen;
      plug.process = [&](double** pin, double** pout, int n) {
        for (int ch = 0; ch < plug.NInChannels(); ++ch)
          seen.emplace_back(pin[ch], pin[ch] + n);
        // Dividing by 3 gives values such as 1000 / 3 that a float cannot hold exactly, so the
        // rounding is tested too. Adding ch tells the outputs apart.
        for (int ch = 0; ch < plug.NOutChannels(); ++ch)
          for (int s = 0; s < n; ++s)
            pout[ch][s] = pin[0][s] / 3.0 + ch;
      };
      if (onePass) {
        plug.ProcessFloatBlock(in.data(), nIn, out.data(), c.nOut, kFrames, false);
      } else {
        Wire(plug, nIn, c.nOut, in, out, kFrames);
        plug.ProcessBlock(kFrames);
      }

      // The hook adds one entry per plug-in input, so three also means that the processing ran
      // exactly once.
      ASSERT_EQ(seen.size(), 3u) << c.what;
      for (int ch = 0; ch < 3; ++ch) {
        for (int s = 0; s < kFrames; ++s) {
          const double expected = ch < nIn ? in.channels[ch][s] : 0.0;
          ASSERT_EQ(seen[ch][s], expected) << c.what << " input " << ch << " sample " << s;
        }
      }
      EXPECT_EQ(plug.InputConnected(c.mainIn), c.sideChain) << c.what;
      for (int ch = 0; ch < c.nOut; ++ch)
        for (int s = 0; s < kFrames; ++s)
          ASSERT_EQ(out.channels[ch][s], static_cast<float>(in.channels[0][s] / 3.0 + ch))
              << c.what;
    }
}

TEST(Channels, UnconnectedInputConsumesNoHostBuffer) {
  TestPlug plug(1, "3-2");
  plug.SetBlockSize(16);
  HostBuffers in(2, 16);
  plug.ConnectInputs(0, 3, true);
  plug.ConnectInputs(1, 1, false);
  plug.FeedInputs(0, 3, in.data(), 16);
  // The slots are read straight after feeding, with no processing: input 0 holds 1005, input 2
  // holds 2005 from the second pointer, and the gap between them is silent.
  double** data = plug.mInData.Get();
  EXPECT_EQ(data[0][5], in.channels[0][5]);
  EXPECT_EQ(data[2][5], in.channels[1][5]) << "input 2 takes the second host buffer";
  EXPECT_EQ(data[1][5], 0.0);
}

// ConnectChannels skips repeats of its own last counts, never a connection changed since.
TEST(Channels, ConnectChannelsFollowsEveryOtherConnectionChange) {
  TestPlug plug(1, "3-2");
  // The flags, checked against the counts kept beside them.
  auto state = [&plug] {
    std::vector<bool> v;
    int in = 0, out = 0;
    for (int i = 0; i < 3; ++i) {
      v.push_back(plug.InputConnected(i));
      in += v.back() ? 1 : 0;
    }
    for (int i = 0; i < 2; ++i) {
      v.push_back(plug.OutputConnected(i));
      out += v.back() ? 1 : 0;
    }
    EXPECT_EQ(plug.ConnectedInputs(), in);
    EXPECT_EQ(plug.ConnectedOutputs(), out);
    return v;
  };
  plug.ConnectChannels(2, 1);
  EXPECT_EQ(state(), (std::vector<bool>{true, true, false, true, false}));
  plug.ConnectInputs(0, 3, false);
  plug.ConnectOutputs(0, 2, true);
  EXPECT_EQ(state(), (std::vector<bool>{false, false, false, true, true}));
  // These are the same counts as in the last ConnectChannels call, yet it must do its work:
  // skipping would leave all inputs off and both outputs on.
  plug.ConnectChannels(2, 1);
  EXPECT_EQ(state(), (std::vector<bool>{true, true, false, true, false}));
  plug.ConnectChannels(3, 2);
  EXPECT_EQ(state(), (std::vector<bool>(5, true)));
  plug.ConnectChannels(1, 1);
  EXPECT_EQ(state(), (std::vector<bool>{true, false, false, true, false}));
}

// A plug-in with a float path takes the host's buffers themselves where it can: every
// channel given, a block that fits, no delay line, not bypassed; else the double path runs.
TEST(Channels, ProcessFloatBlockHandsAPlugInWithAFloatPathTheHostBuffers) {
  struct FloatPlug : TestPlug {
    FloatPlug() : TestPlug(1, "3-2") {}
    int floatCalls = 0, floatIn = 0, floatOut = 0;
    // Returning true reports the block as handled, so the double path does not run for it. Copying
    // the last input shows that the third host buffer arrived as input 2.
    bool ProcessFloatReplacing(const float* const* in, float* const* out, int nIn, int nOut,
                               int nFrames) noexcept override {
      ++floatCalls;
      floatIn = nIn;
      floatOut = nOut;
      for (int ch = 0; ch < nOut; ++ch)
        for (int s = 0; s < nFrames; ++s)
          out[ch][s] = in[nIn - 1][s] + static_cast<float>(ch);
      return true;
    }
  };
  const struct {
    const char* what;
    bool nullInput, tooLong, latency, bypass;
    bool taken;
  } cases[] = {{"every buffer", false, false, false, false, true},
               {"an input without a buffer", true, false, false, false, false},
               {"longer than the block size", false, true, false, false, false},
               {"a delay line", false, false, true, false, false},
               {"bypassed", false, false, false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FloatPlug plug;
    // Created in every case: the delay object alone does not rule out the float path, a latency
    // set on it does.
    plug.CreateChannelDelay();
    plug.SetBlockSize(32);
    if (c.latency)
      plug.SetLatency(8);
    const int frames = c.tooLong ? 40 : 32;
    HostBuffers in(3, frames), out(2, frames, -1.0f);
    if (c.nullInput)
      in.pointers[1] = nullptr;
    plug.ProcessFloatBlock(in.data(), 3, out.data(), 2, frames, c.bypass);
    EXPECT_EQ(plug.floatCalls, c.taken ? 1 : 0);
    // A block refused by the float path goes through the double path once, while a bypassed block
    // runs neither, so that case expects zero from both counters.
    EXPECT_EQ(plug.processCalls, c.taken || c.bypass ? 0 : 1);
    if (c.taken) {
      EXPECT_EQ(plug.floatIn, 3);
      EXPECT_EQ(plug.floatOut, 2);
      EXPECT_EQ(out.channels[1][5], in.channels[2][5] + 1.0f);
    }
  }
}

// Without a delay line, bypass copies input n to output n within the same block. Inputs beyond the
// outputs are dropped, and outputs beyond the inputs are zeroed instead of keeping what the host
// passed.
TEST(Channels, BypassWithoutLatencyCopiesAndSilences) {
  {
    TestPlug plug(1, "3-2");
    plug.SetBlockSize(32);
    HostBuffers in(3, 32), out(2, 32, -1.0f);
    Wire(plug, 3, 2, in, out, 32);
    plug.BypassBlock(32);
    EXPECT_EQ(out.channels[0], in.channels[0]);
    EXPECT_EQ(out.channels[1], in.channels[1]);
    EXPECT_EQ(plug.processCalls, 0);
  }
  {
    TestPlug plug(1, "1-2");
    plug.SetBlockSize(32);
    HostBuffers in(1, 32), out(2, 32, -1.0f);
    Wire(plug, 1, 2, in, out, 32);
    plug.BypassBlock(32);
    EXPECT_EQ(out.channels[0], in.channels[0]);
    EXPECT_EQ(out.channels[1], std::vector<float>(32, 0.0f));
  }
}

// Latency 64: bypassed output is the input 64 samples late, across block boundaries and
// across a switch from processing (which keeps the line filled) to bypass.
TEST(Channels, BypassDelayIsContinuous) {
  // The delay is longer than a block, so the first 16 samples of a bypassed block come from two
  // blocks back and the rest from the block before.
  constexpr int kDelay = 64, kBlock = 48, kBlocks = 8, kSwitchAt = 3;
  TestPlug plug(1, "3-2");
  plug.CreateChannelDelay();
  plug.SetBlockSize(kBlock);
  plug.SetLatency(kDelay);
  ASSERT_NE(plug.mDelay, nullptr);
  EXPECT_EQ(plug.mDelay->mBuffer.GetSize(), 3 * kDelay);

  // t stays below 8 * 48 = 384, so channels cannot overlap, and the largest value, 300383, is
  // exact in a float.
  auto sample = [](int ch, long t) { return static_cast<float>((ch + 1) * 100000 + t); };
  plug.process = [](double**, double** out, int n) {
    for (int ch = 0; ch < 2; ++ch)
      for (int s = 0; s < n; ++s)
        out[ch][s] = -7.0;
  };
  for (int b = 0; b < kBlocks; ++b) {
    // The buffers are new for each block, so late samples must come from the delay line's own
    // memory; the earlier host buffers are gone.
    HostBuffers in(3, kBlock), out(2, kBlock, -1.0f);
    for (int ch = 0; ch < 3; ++ch)
      for (int s = 0; s < kBlock; ++s)
        in.channels[ch][s] = sample(ch, static_cast<long>(b) * kBlock + s);
    Wire(plug, 3, 2, in, out, kBlock);
    if (b < kSwitchAt) {
      plug.ProcessBlock(kBlock);
      EXPECT_EQ(out.channels[0][0], -7.0f) << "processing output is the plug-in's";
      continue;
    }
    plug.BypassBlock(kBlock);
    for (int ch = 0; ch < 2; ++ch) {
      for (int s = 0; s < kBlock; ++s) {
        // For block 3 sample 0, t is 3 * 48 - 64 = 80, an input sample of block 1, fed while
        // processing still ran. A negative t lies before the first input.
        const long t = static_cast<long>(b) * kBlock + s - kDelay;
        ASSERT_EQ(out.channels[ch][s], t < 0 ? 0.0f : sample(ch, t))
            << "block " << b << " channel " << ch << " sample " << s;
      }
    }
  }
}

TEST(Channels, DelayWritesOnlyChannelsWithAnInput) {
  TestPlug plug(1, "1-2");
  plug.CreateChannelDelay();
  plug.SetBlockSize(8);
  plug.SetLatency(4);
  HostBuffers in(1, 8), out(2, 8, -1.0f);
  Wire(plug, 1, 2, in, out, 8);
  plug.BypassBlock(8);
  // The line starts out silent, so four zeros come out before 1000, 1001, 1002 and 1003.
  const std::vector<float> expected0 = {
      0, 0, 0, 0, in.channels[0][0], in.channels[0][1], in.channels[0][2], in.channels[0][3]};
  EXPECT_EQ(out.channels[0], expected0);
  EXPECT_EQ(out.channels[1], std::vector<float>(8, 0.0f)) << "no input: silence";
}

TEST(Channels, BlockSizeAndScratch) {
  TestPlug plug(1, "2-1");
  plug.SetBlockSize(16);
  HostBuffers in(2, 16), out(1, 16);
  Wire(plug, 2, 1, in, out, 16);
  // Kept as a raw pointer to notice a reallocation; it must not be read after the size changes
  // below.
  double* scratch = plug.mInChannels.Get(0)->mScratch.Get();
  plug.SetBlockSize(16);
  EXPECT_EQ(plug.mInChannels.Get(0)->mScratch.Get(), scratch);
  EXPECT_EQ(scratch[3], in.channels[0][3]) << "the same size keeps the contents";

  plug.ClearScratch();
  EXPECT_EQ(scratch[3], 0.0);

  // Growing may move the scratch memory, so the pointer table in mInData has to be refreshed along
  // with it.
  plug.SetBlockSize(4096);
  EXPECT_EQ(plug.BlockSize(), 4096);
  EXPECT_EQ(plug.mInChannels.Get(1)->mScratch.GetSize(), 4096);
  EXPECT_EQ(plug.mInData.Get()[1], plug.mInChannels.Get(1)->mScratch.Get())
      << "slots follow the reallocated scratch";

  // Frames beyond the scratch size reach the host as silence, never as stray memory.
  plug.SetBlockSize(8);
  HostBuffers in2(2, 16), out2(1, 16, -1.0f);
  Wire(plug, 2, 1, in2, out2, 16);
  plug.ProcessBlock(16);
  EXPECT_EQ(out2.channels[0][7], in2.channels[0][7]);
  EXPECT_EQ(out2.channels[0][8], 0.0f);
}
