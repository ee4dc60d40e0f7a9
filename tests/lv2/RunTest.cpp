// Running the plug-in as an LV2 host does: every rate, the latency it reports against the
// delay an impulse shows, odd block sizes, the host's bypass, no host features at all,
// and a render path that allocates nothing and locks nothing but the plug-in's mutex.
#include "tests/lv2/LV2Host.h"
#include "tests/reliability/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace lv2test;

std::vector<float> Noise(size_t n, float amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> v(n);
  for (float& x : v)
    x = d(rng);
  return v;
}

size_t Peak(const std::vector<float>& v) {
  size_t best = 0;
  for (size_t i = 1; i < v.size(); ++i)
    if (std::fabs(v[i]) > std::fabs(v[best]))
      best = i;
  return best;
}

constexpr double kRates[] = {8000, 22050, 44100, 48000, 96000, 192000, 768000};

// The reported latency, after a run of 0 frames, is where an impulse comes out. With the
// rider off the gain settles at 0 dB, so the impulse passes unchanged in height.
TEST(Lv2Run, LatencyAfterRunZeroIsTheDelayAnImpulseShowsAtEveryRate) {
  for (const bool stereo : {false, true}) {
    for (const double rate : kRates) {
      for (const bool lookAhead : {false, true}) {
        SCOPED_TRACE(::testing::Message() << (stereo ? "stereo " : "mono ") << rate << " Hz"
                                          << (lookAhead ? " look-ahead" : ""));
        Instance plug(stereo, rate);
        ASSERT_TRUE(plug.Ok());
        plug.Set("power", 0);
        plug.Set("pre_delay", lookAhead ? 1 : 0);
        plug.Run(0);
        const int latency = static_cast<int>(plug.Latency());
        EXPECT_EQ(plug.Latency(), static_cast<float>(latency)) << "latency is not whole frames";
        EXPECT_EQ(latency > 0, lookAhead);

        const size_t settle = static_cast<size_t>(rate); // one second
        std::vector<float> in(settle + static_cast<size_t>(latency) + 64, 0.0f);
        in[settle] = 0.5f;
        const auto out = plug.Process({in}, {}, {4096});
        for (int c = 0; c < plug.Channels(); ++c) {
          EXPECT_EQ(Peak(out[static_cast<size_t>(c)]), settle + static_cast<size_t>(latency));
          EXPECT_NEAR(out[static_cast<size_t>(c)][settle + static_cast<size_t>(latency)], 0.5f,
                      1e-3);
        }
        EXPECT_EQ(plug.Latency(), static_cast<float>(latency))
            << "the latency changed while running";
      }
    }
  }
}

// A look-ahead switched on by the host reaches the latency port in the same run.
TEST(Lv2Run, LatencyFollowsTheLookAheadSwitchAtOnce) {
  Instance plug(true, 22050);
  plug.Run(0);
  EXPECT_EQ(plug.Latency(), 0.0f);
  plug.Set("pre_delay", 1);
  plug.Run(0);
  const float on = plug.Latency();
  EXPECT_GT(on, 0.0f);
  plug.Set("pre_delay", 0);
  plug.Run(1);
  EXPECT_EQ(plug.Latency(), 0.0f);
  plug.Set("pre_delay", 1);
  plug.Run(1);
  EXPECT_EQ(plug.Latency(), on);
}

// The same audio in any block split gives the same samples, blocks beyond the plug-in's
// buffers included.
TEST(Lv2Run, AnyBlockSizeGivesTheSameSamples) {
  const size_t n = 50000;
  const std::vector<std::vector<float>> main = {Noise(n, 0.3f, 1), Noise(n, 0.3f, 2)};
  const std::vector<float> sc = Noise(n, 0.1f, 3);
  auto render = [&](const std::vector<int>& blocks) {
    Instance plug(true, 48000);
    plug.Set("side_chain_mode", 1);
    plug.Set("pre_delay", 1);
    plug.Set("pre_filter_mode", 4);
    return plug.Process(main, sc, blocks);
  };
  const auto reference = render({static_cast<int>(n)});
  const std::vector<std::vector<int>> splits = {{1}, {7, 13, 1, 333}, {16384}, {16385, 3}, {4095}};
  for (const auto& split : splits) {
    SCOPED_TRACE(::testing::Message() << "first block " << split[0]);
    EXPECT_EQ(render(split), reference);
  }
}

// A host that deactivates and activates an instance (Ardour does on a buffer-size change)
// gets a new one's samples: nothing of the audio before comes out of the look-ahead, the
// bypass line or the ride, in either path.
TEST(Lv2Run, ActivateStartsAgainAsANewInstance) {
  const size_t n = 20000;
  const std::vector<float> loud = Noise(n, 0.9f, 5), quiet = Noise(n, 0.05f, 6);
  for (const float enabled : {1.0f, 0.0f}) {
    SCOPED_TRACE(enabled > 0 ? "riding" : "bypassed");
    auto prepare = [&](Instance& plug) {
      plug.Set("pre_delay", 1);
      plug.Set("enabled", enabled);
    };
    Instance fresh(false, 48000);
    prepare(fresh);
    const auto reference = fresh.Process({quiet}, {}, {512});

    Instance reused(false, 48000);
    prepare(reused);
    reused.Process({loud}, {}, {512});
    lilv_instance_deactivate(reused.Lilv());
    lilv_instance_activate(reused.Lilv());
    EXPECT_EQ(reused.Process({quiet}, {}, {512}), reference);
  }
}

// lv2:enabled off: the input comes out delayed by the reported latency, untouched.
TEST(Lv2Run, HostBypassIsTheLatencyAlignedBypass) {
  Instance plug(false, 44100);
  plug.Set("pre_delay", 1);
  plug.Set("enabled", 0);
  plug.Run(0);
  const size_t latency = static_cast<size_t>(plug.Latency());
  ASSERT_GT(latency, 0u);
  const std::vector<float> in = Noise(5000, 0.5f, 4);
  const auto out = plug.Process({in}, {}, {1000});
  for (size_t i = 0; i < latency; ++i)
    ASSERT_EQ(out[0][i], 0.0f);
  for (size_t i = latency; i < in.size(); ++i)
    ASSERT_EQ(out[0][i], in[i - latency]) << i;
}

// lv2apply passes no features: the plug-in runs, and only the state needs urid:map.
TEST(Lv2Run, RunsWithoutAnyHostFeature) {
  Instance plug(true, 44100, false);
  ASSERT_TRUE(plug.Ok());
  const auto out = plug.Process({Noise(2000, 0.5f, 5)}, Noise(2000, 0.5f, 6), {1});
  EXPECT_EQ(out.size(), 2u);
  EXPECT_TRUE(plug.Save().empty());
}

// The output ports show the ride: the applied gain moves, meters stay in their ranges.
TEST(Lv2Run, OutputPortsShowTheRide) {
  Instance plug(false, 48000);
  const std::vector<float> loud = Noise(48000, 0.9f, 7);
  plug.Process({loud}, {}, {512});
  const float gain = plug.Control(velomark_lv2::MeterPort("gain"));
  EXPECT_LT(gain, 0.0f) << "a loud input is ridden down";
  EXPECT_GE(gain, -24.0f);
  EXPECT_GT(plug.Control(velomark_lv2::MeterPort("input_level")), -96.0f);
  EXPECT_GT(plug.Control(velomark_lv2::MeterPort("output_level")), -96.0f);
  EXPECT_LT(plug.Control(velomark_lv2::MeterPort("idle")), 0.5f);
}

// The meter ports are written every 25 ms of audio, as the editor's meters, so that a small
// host block computes no meter values: at each 25 ms they show what a run of 25 ms blocks
// shows there, and between they hold. An output port connected anew is written at once.
TEST(Lv2Run, MeterPortsAreWrittenEvery25Ms) {
  constexpr uint32_t kPeriod = 1200, kSmall = 16; // 25 ms at 48 kHz
  Instance small(false, 48000), large(false, 48000);
  const std::vector<float> in = Noise(40 * kPeriod, 0.9f, 12);
  std::vector<float> out(kPeriod);
  float* outs[] = {out.data()};
  auto run = [&](Instance& plug, size_t pos, uint32_t n) {
    const float* ins[] = {in.data() + pos};
    plug.RunOn(ins, outs, nullptr, n);
  };
  auto meters = [](Instance& plug) {
    std::vector<float> v;
    for (size_t i = 0; i < velomark_lv2::kMeterPorts.size(); ++i)
      v.push_back(plug.Control(velomark_lv2::kLayout.Meter(i)));
    return v;
  };
  // Both are written at their first run; from there on 25 ms blocks are due every time.
  run(small, 0, kSmall);
  run(large, 0, kSmall);
  std::vector<float> held = meters(small);
  EXPECT_EQ(held, meters(large));
  for (size_t pos = kSmall; pos + kPeriod <= in.size(); pos += kPeriod) {
    for (uint32_t k = 0; k < kPeriod; k += kSmall) {
      run(small, pos + k, kSmall);
      if (k + kSmall < kPeriod) {
        ASSERT_EQ(meters(small), held) << "written before due, at frame " << pos + k;
      }
    }
    run(large, pos, kPeriod);
    held = meters(small);
    const std::vector<float> expected = meters(large);
    ASSERT_NE(held, std::vector<float>(held.size(), 0.0f));
    for (size_t i = 0; i < held.size(); ++i)
      ASSERT_NEAR(held[i], expected[i], 1e-4f * std::max(1.0f, std::fabs(expected[i])))
          << velomark_lv2::kMeterPorts[i].symbol << " at frame " << pos + kPeriod;
  }
  const uint32_t gainPort = velomark_lv2::MeterPort("gain");
  float fresh = std::numeric_limits<float>::quiet_NaN();
  lilv_instance_connect_port(small.Lilv(), gainPort, &fresh);
  run(small, 0, kSmall);
  EXPECT_EQ(fresh, small.Control(gainPort));
}

// Every block, the first included, with ports changing between blocks (look-ahead on and
// off, pre-filter modes, times, a preset's worth of ports at once): no allocation, no
// free, and no mutex but the plug-in's (the first recursive one a run takes).
TEST(Lv2Run, RunAllocatesNothingAndLocksOnlyThePluginMutex) {
  if (!rel::rt::Available())
    GTEST_SKIP() << "the allocator is interposed in the plain build only";
  std::mt19937 rng(11);
  for (const bool stereo : {false, true}) {
    Instance plug(stereo, 44100);
    // A first run of no frames shows which mutex is the plug-in's.
    rel::rt::Begin(nullptr);
    plug.Run(0);
    const rel::rt::Counts probe = rel::rt::End();
    ASSERT_NE(probe.firstMutex, nullptr) << "run took no mutex at all";
    ASSERT_TRUE(probe.firstMutexRecursive);
    EXPECT_EQ(probe.allocations, 0);
    const void* mutex = probe.firstMutex;
    for (int c = 0; c < plug.Channels(); ++c) {
      const std::vector<float> noise =
          Noise(Instance::kMaxFrames, 0.5f, static_cast<uint32_t>(8 + c));
      std::copy(noise.begin(), noise.end(), plug.InBuffer(c).begin());
    }
    const std::vector<float> side = Noise(Instance::kMaxFrames, 0.5f, 10);
    std::copy(side.begin(), side.end(), plug.SideChainBuffer().begin());
    for (int block = 0; block < 60; ++block) {
      switch (block % 6) {
      case 1:
        plug.Set("pre_delay", static_cast<float>(block / 6 % 2));
        break;
      case 2:
        plug.Set("pre_filter_mode", static_cast<float>(block % 10));
        break;
      case 3:
        plug.Set("attack", 1.0f + static_cast<float>(rng() % 4000));
        break;
      case 4:
        for (const char* s : {"min_gain", "max_gain", "target_level", "link_attack_release",
                              "release", "low_cut", "high_cut", "side_chain_mode"})
          plug.Set(s, static_cast<float>(rng() % 3));
        break;
      case 5:
        plug.Set("enabled", static_cast<float>(block / 6 % 2));
        break;
      default:
        break;
      }
      plug.ConnectSideChain(block % 2 == 1);
      const uint32_t frames = block % 10 == 9 ? 20000 : 1 + rng() % 1024; // also beyond the buffers
      rel::rt::Begin(mutex);
      plug.Run(frames);
      const rel::rt::Counts counts = rel::rt::End();
      EXPECT_EQ(counts.locks, 0) << "block " << block;
      EXPECT_EQ(counts.unlocks, 0) << "block " << block;
      EXPECT_EQ(counts.allocations, 0) << "block " << block;
      EXPECT_EQ(counts.frees, 0) << "block " << block;
    }
  }
}

} // namespace

namespace {

// A host gone wrong: every input port gets random, extreme, infinite or NaN values, blocks
// of random sizes carry bursts of non-finite audio. The state always holds values within
// the parameters' ranges, the latency stays whole frames, and after the bad audio the
// output is finite again within the look-ahead and a block.
TEST(Lv2Hostile, PortFuzzAndNonFiniteAudioLeaveAValidPlugin) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float kExtreme[] = {nan, inf, -inf, 1e30f, -1e30f, 0.5f, -0.0f};
  std::mt19937 rng(21);
  // The ranges as the plug-in describes them.
  const LilvPlugin* plugin = Plugin(true);
  std::vector<float> mins(lilv_plugin_get_num_ports(plugin)), maxs(mins.size()), defs(mins.size());
  lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());

  Instance plug(true, 44100);
  for (int round = 0; round < 200; ++round) {
    for (uint32_t p = 0; p <= velomark_lv2::kEnabled; ++p) {
      const uint32_t r = rng() % 4;
      if (r == 0)
        plug.Control(p) = kExtreme[rng() % std::size(kExtreme)];
      else if (r == 1)
        plug.Control(p) = mins[p] + (maxs[p] - mins[p]) * static_cast<float>(rng() % 1000) / 999.0f;
    }
    const bool bad = round % 50 == 10;
    for (int c = 0; c < 2; ++c) {
      const std::vector<float> noise =
          Noise(Instance::kMaxFrames, 0.5f, static_cast<uint32_t>(round * 2 + c));
      std::copy(noise.begin(), noise.end(), plug.InBuffer(c).begin());
    }
    if (bad)
      plug.InBuffer(0)[7] = nan;
    plug.ConnectSideChain(round % 3 == 0);
    plug.Run(static_cast<uint32_t>(1 + rng() % 3000));

    const Bytes state = plug.Save();
    ASSERT_EQ(state.size(), velomark_lv2::kParams * sizeof(double));
    for (uint32_t i = 0; i < velomark_lv2::kParams; ++i) {
      double v = 0.0;
      std::memcpy(&v, state.data() + i * sizeof v, sizeof v);
      ASSERT_TRUE(v >= mins[i] && v <= maxs[i]) << kParamTable[i].symbol << " = " << v;
    }
    const float latency = plug.Latency();
    ASSERT_TRUE(latency >= 0.0f && latency == std::floor(latency)) << latency;
  }
  // Clean audio with sane settings: the ride recovers.
  for (uint32_t p = 0; p < velomark_lv2::kParams; ++p)
    plug.Control(p) = defs[p];
  plug.Control(velomark_lv2::kEnabled) = 1.0f;
  const std::vector<float> clean = Noise(44100, 0.3f, 99);
  const auto out = plug.Process({clean, clean}, {}, {512});
  for (int c = 0; c < 2; ++c)
    for (size_t i = 22050; i < clean.size(); ++i)
      ASSERT_TRUE(std::isfinite(out[static_cast<size_t>(c)][i]))
          << "channel " << c << " sample " << i;
}

} // namespace

namespace {

double RmsDb(const std::vector<float>& v, size_t from) {
  double sum = 0.0;
  for (size_t i = from; i < v.size(); ++i)
    sum += static_cast<double>(v[i]) * v[i];
  return 10.0 * std::log10(sum / static_cast<double>(v.size() - from));
}

// Short fixed times: the gain reaches its line within the first second.
void QuickTimes(Instance& plug) {
  plug.Set("attack", 10);
  plug.Set("release", 10);
  plug.Set("auto_release", 0);
}

// "Read" playing a flat line at `outGainDb`, reached quickly.
void ReadFlatLine(Instance& plug, float outGainDb) {
  plug.Set("gain_automation_mode", 2);
  plug.Set("out_gain", outGainDb);
  QuickTimes(plug);
}

// "Read" plays back the host's "Out:Gain": the rider applies the port's gain, whatever
// the input's level, also when the line is flat (the port never changes after the mode).
TEST(Lv2Run, ReadModeAppliesTheHostsOutGain) {
  for (const float gain : {-12.0f, 4.5f}) {
    Instance plug(false, 48000);
    ReadFlatLine(plug, gain);
    const std::vector<float> in = Noise(96000, 0.2f, 31);
    const auto out = plug.Process({in}, {}, {480});
    EXPECT_NEAR(RmsDb(out[0], 48000) - RmsDb(in, 48000), gain, 0.05) << gain;
  }
}

// Without a UI the host cannot hear of a linked value, so a port moves its own parameter
// only: under "Link Min/Max" a Min Gain of -3 dB leaves Max Gain at the host's +6 dB, and
// a quiet input is raised by 6 dB, not by the +3 dB the link would have set.
TEST(Lv2Run, WithoutAUiAPortMovesNoLinkedParameter) {
  Instance plug(false, 48000);
  QuickTimes(plug);
  const std::vector<float> in = Noise(96000, 0.02f, 33); // about -41 dB, above the idle level
  plug.Process({in}, {}, {480});
  plug.Set("min_gain", -3); // alone in its block: the reaction of one parameter
  const auto out = plug.Process({in}, {}, {480});
  EXPECT_NEAR(RmsDb(out[0], 48000) - RmsDb(in, 48000), 6.0, 0.05);
}

// Ports that change together (a preset loaded in "Read") are applied as a state, whose
// reactions include the mode's: the flat line still plays back afterwards.
TEST(Lv2Run, ReadModeKeepsTheHostsOutGainThroughPortsChangedTogether) {
  Instance plug(false, 48000);
  ReadFlatLine(plug, -12);
  const std::vector<float> in = Noise(96000, 0.2f, 32);
  plug.Process({in}, {}, {480});
  plug.Set("target_level", -30);
  plug.Set("noise_level", -50);
  const auto out = plug.Process({in}, {}, {480});
  EXPECT_NEAR(RmsDb(out[0], 48000) - RmsDb(in, 48000), -12.0, 0.05);
}

// A session saved in "Read" with a flat line: the host restores the state and sets ports
// that agree with it, and the line never moves. The restored state ends on the mode, which
// starts the ride from 0 dB; the saved Out:Gain still plays, in a new instance or in one
// that ran before.
TEST(Lv2Run, ReadModePlaysTheOutGainOfARestoredSession) {
  Bytes saved;
  {
    Instance session(false, 48000);
    ReadFlatLine(session, -6);
    session.Run(64);
    saved = session.Save();
  }
  const std::vector<float> in = Noise(96000, 0.2f, 34);
  for (const bool ranBefore : {false, true}) {
    SCOPED_TRACE(ranBefore ? "an instance that ran before" : "a new instance");
    Instance plug(false, 48000);
    if (ranBefore)
      plug.Process({in}, {}, {480});
    ASSERT_TRUE(plug.Restore(saved));
    for (const auto& [symbol, value] :
         std::vector<std::pair<std::string, float>>{{"gain_automation_mode", 2.0f},
                                                    {"out_gain", -6.0f},
                                                    {"attack", 10.0f},
                                                    {"release", 10.0f},
                                                    {"auto_release", 0.0f}})
      plug.Set(symbol, value);
    const auto out = plug.Process({in}, {}, {480});
    EXPECT_NEAR(RmsDb(out[0], 48000) - RmsDb(in, 48000), -6.0, 0.05);
  }
}

} // namespace

namespace {

// A decaying tail and long digital silence, with the filters and the look-ahead on, give no
// subnormal sample to the host.
TEST(Lv2Hostile, NoSubnormalOutput) {
  Instance plug(true, 44100);
  plug.Set("pre_filter_mode", 3);
  plug.Set("pre_delay", 1);
  plug.Set("filter_focus", 1);
  std::vector<float> in = Noise(44100, 0.5f, 41);
  in.resize(44100 * 21, 0.0f); // then 20 s of silence
  for (size_t i = 44100; i < 44100 + 2000; ++i)
    in[i] = (i % 2 ? 1e-38f : -1e-38f);
  const auto out = plug.Process({in, in}, in, {1024});
  for (int c = 0; c < 2; ++c)
    for (size_t i = 0; i < out[static_cast<size_t>(c)].size(); ++i)
      ASSERT_NE(std::fpclassify(out[static_cast<size_t>(c)][i]), FP_SUBNORMAL)
          << "channel " << c << " sample " << i;
}

// Instances come and go while one stays (so the library stays loaded), each running a
// block; then a hundred are alive at once.
TEST(Lv2Lifecycle, HundredInstancesComeAndGo) {
  Instance keep(false, 48000);
  const std::vector<float> in = Noise(512, 0.3f, 42);
  for (int i = 0; i < 100; ++i) {
    Instance plug(i % 2 == 1, 48000);
    ASSERT_TRUE(plug.Ok()) << i;
    plug.Process({in}, {}, {512});
  }
  std::vector<std::unique_ptr<Instance>> alive;
  for (int i = 0; i < 100; ++i) {
    alive.push_back(std::make_unique<Instance>(i % 2 == 0, 44100));
    ASSERT_TRUE(alive.back()->Ok()) << i;
  }
  for (auto& plug : alive)
    plug->Process({in}, {}, {512});
}

} // namespace
