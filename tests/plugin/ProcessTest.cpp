// The audio block: channel routing, the latency hand-over and the ride itself.
#include "tests/plugin/VelomarkRig.h"

#include <cmath>
#include <ostream>

using namespace velomark_test;

namespace {

constexpr int kSecond = 44100;

// Fast, fixed ballistics so that a second of audio settles the gain.
void FastBallistics(Rig& rig) {
  rig.SetParam(AutoRelease, 0);
  rig.SetParam(Attack, 1);
  rig.SetParam(Release, 10);
}

struct RoutingCase {
  const char* name;
  Rig::Layout layout;
  bool sideChain = false; // a side-chain signal connected
  int sideChainMode = 0;
  double expectedGainDb;
};

void PrintTo(const RoutingCase& c, std::ostream* os) {
  *os << c.name;
}

class RoutingTable : public VelomarkTest, public ::testing::WithParamInterface<RoutingCase> {};

// Main signal 6 dB below the target; the side chain, when connected, 4 dB above the main
// signal. "Off" rides the main signal to the target (+6 dB); "Follow" follows the side
// chain (+4 dB) or, without one, the main signal itself (0 dB); "Fix" rides the side
// chain to the target (+2 dB).
const RoutingCase kRoutingCases[] = {
    {.name = "MonoOff", .layout = Rig::Layout::Mono, .expectedGainDb = 6.0},
    {.name = "MonoOffIgnoresSideChain",
     .layout = Rig::Layout::Mono,
     .sideChain = true,
     .expectedGainDb = 6.0},
    {.name = "MonoFollowSideChain",
     .layout = Rig::Layout::Mono,
     .sideChain = true,
     .sideChainMode = 1,
     .expectedGainDb = 4.0},
    {.name = "MonoFollowWithoutSideChain",
     .layout = Rig::Layout::Mono,
     .sideChainMode = 1,
     .expectedGainDb = 0.0},
    {.name = "MonoFixSideChain",
     .layout = Rig::Layout::Mono,
     .sideChain = true,
     .sideChainMode = 2,
     .expectedGainDb = 2.0},
    {.name = "StereoOff", .layout = Rig::Layout::Stereo, .expectedGainDb = 6.0},
    {.name = "StereoOffIgnoresSideChain",
     .layout = Rig::Layout::Stereo,
     .sideChain = true,
     .expectedGainDb = 6.0},
    {.name = "StereoFollowSideChain",
     .layout = Rig::Layout::Stereo,
     .sideChain = true,
     .sideChainMode = 1,
     .expectedGainDb = 4.0},
    {.name = "StereoFollowWithoutSideChain",
     .layout = Rig::Layout::Stereo,
     .sideChainMode = 1,
     .expectedGainDb = 0.0},
    {.name = "StereoFixSideChain",
     .layout = Rig::Layout::Stereo,
     .sideChain = true,
     .sideChainMode = 2,
     .expectedGainDb = 2.0},
};

TEST_P(RoutingTable, RidesTheRightStreams) {
  const RoutingCase& c = GetParam();
  Rig rig(c.layout);
  FastBallistics(rig);
  rig.SetParam(SideChainMode, c.sideChainMode);

  const double mainDb = -24.0;
  const std::vector<float> main = Sine(kSecond, DbToLinear(mainDb));
  const std::vector<float> side = Sine(kSecond, DbToLinear(mainDb + 4.0), 700.0);
  const auto out = rig.Render(main, c.sideChain ? &side : nullptr);

  EXPECT_NEAR(rig.AppliedGainDb(), c.expectedGainDb, 0.1);
  // Every output channel carries the ridden main signal.
  const double g = DbToLinear(rig.AppliedGainDb());
  for (const auto& ch : out) {
    ASSERT_EQ(ch.size(), main.size());
    EXPECT_NEAR(ch.back(), main.back() * g, 1e-5);
  }
}

INSTANTIATE_TEST_SUITE_P(Routing, RoutingTable, ::testing::ValuesIn(kRoutingCases),
                         [](const auto& test) { return std::string(test.param.name); });

using ProcessTest = VelomarkTest;

// In stereo each channel keeps its own signal; the gain is common.
TEST_F(ProcessTest, StereoChannelsStaySeparate) {
  Rig rig(Rig::Layout::Stereo);
  const std::vector<float> left = Sine(8192, 0.2);
  const std::vector<float> right = Sine(8192, 0.05, 300.0);
  const auto out = rig.Render(left, nullptr, &right);
  const double g = DbToLinear(rig.AppliedGainDb());
  EXPECT_NEAR(out[0].back(), left.back() * g, 1e-5);
  EXPECT_NEAR(out[1].back(), right.back() * g, 1e-5);
  EXPECT_NE(out[0].back(), out[1].back());
}

// Switching the look-ahead on reaches the host before the next block (from the
// reaction, off the audio thread), and the audio of that block comes out delayed by
// exactly the reported length.
TEST_F(ProcessTest, PreDelayLatencyReportedBeforeNextBlock) {
  Rig rig(Rig::Layout::Mono);
  Velomark& plug = rig.Plug();
  EXPECT_EQ(plug.Latency(), 0);

  rig.SetParam(PreDelay, 1);
  EXPECT_EQ(plug.RequiredLatency(), 441);
  EXPECT_EQ(rig.Controller().LatencyChanges(), std::vector<int32_t>{441});
  EXPECT_EQ(plug.Latency(), 441);

  std::vector<float> impulse(1024, 0.f);
  impulse[0] = 0.5f;
  const auto out = rig.Render(impulse);
  for (int i = 0; i < 441; ++i)
    ASSERT_EQ(out[0][static_cast<size_t>(i)], 0.f) << i;
  EXPECT_NE(out[0][441], 0.f);
  // Reported once, not again by the block.
  EXPECT_EQ(rig.Controller().LatencyChanges(), std::vector<int32_t>{441});

  rig.SetParam(PreDelay, 0);
  EXPECT_EQ(rig.Controller().LatencyChanges(), (std::vector<int32_t>{441, 0}));
}

// Tails that decay below the float range leave as exact zeros, never as subnormals.
TEST_F(ProcessTest, NoSubnormalOutput) {
  Rig rig(Rig::Layout::Mono);
  std::vector<float> tiny(4096, 1e-38f);
  const auto out = rig.Render(tiny);
  for (float x : out[0])
    ASSERT_NE(std::fpclassify(x), FP_SUBNORMAL);
}

// "Read": the gain comes from "Out:Gain", not from the detector.
TEST_F(ProcessTest, ReadModeRidesFromOutGain) {
  Rig rig(Rig::Layout::Mono);
  FastBallistics(rig);
  rig.SetParam(GainAutomationMode, 2);
  rig.SetParam(OutGain, -6.0);

  const std::vector<float> in = Sine(kSecond, 0.01); // far below target: would boost
  const auto out = rig.Render(in);
  EXPECT_NEAR(rig.AppliedGainDb(), -6.0, 0.01);
  EXPECT_NEAR(out[0].back(), in.back() * DbToLinear(-6.0), 1e-6);

  // Power off in "Read" returns to 0 dB.
  rig.SetParam(Power, 0);
  rig.Render(in);
  EXPECT_NEAR(rig.AppliedGainDb(), 0.0, 0.01);
}

TEST_F(ProcessTest, OutputGainAppliesAfterRide) {
  Rig rig(Rig::Layout::Mono);
  FastBallistics(rig);
  rig.SetParam(OutputGain, 6.0);
  const std::vector<float> in = Sine(kSecond, DbToLinear(-18.0));
  const auto out = rig.Render(in);
  const double g = DbToLinear(rig.AppliedGainDb() + 6.0);
  EXPECT_NEAR(out[0].back(), in.back() * g, 1e-5);
}

} // namespace
