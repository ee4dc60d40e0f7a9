// State: what a save holds comes back in a new instance byte for byte, whether the host
// restores the ports before or after the state; and a save beside a running block never
// waits for it and never sees a half-written set of values.
#include "tests/lv2/LV2Host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace {

using namespace lv2test;

// Port values a user could have set, with the gain limits apart under "Link Min/Max"
// (a link applied to them one by one would move one of them).
std::vector<std::pair<std::string, float>> Settings() {
  return {{"attack", 37.0f},         {"release", 812.0f},       {"target_level", -23.5f},
          {"output_gain", 2.5f},     {"noise_level", -41.2f},   {"link_min_max", 1.0f},
          {"min_gain", -3.0f},       {"max_gain", 9.0f},        {"idle_gain", -1.5f},
          {"pre_delay", 1.0f},       {"pre_filter_mode", 3.0f}, {"low_cut", 180.0f},
          {"high_cut", 5200.0f},     {"filter_focus", 1.0f},    {"gain_automation_mode", 2.0f},
          {"side_chain_mode", 1.0f}, {"vu_meter_mode", 1.0f},   {"out_gain", -4.0f}};
}

void Apply(Instance& plug) {
  for (const auto& [symbol, value] : Settings())
    plug.Set(symbol, value);
}

double ValueIn(const Bytes& state, int idx) {
  double v = 0.0;
  std::memcpy(&v, state.data() + static_cast<size_t>(idx) * sizeof v, sizeof v);
  return v;
}

Bytes Saved() {
  Instance plug(true, 48000);
  Apply(plug);
  plug.Run(64);
  return plug.Save();
}

TEST(Lv2State, SaveRestoreSaveGivesTheSameBytes) {
  const Bytes saved = Saved();
  ASSERT_EQ(saved.size(), velomark_lv2::kParams * sizeof(double));
  for (const auto& [symbol, value] : Settings())
    EXPECT_EQ(static_cast<float>(ValueIn(saved, PortIndex(symbol))), value) << symbol;

  Instance other(false, 44100);
  ASSERT_TRUE(other.Restore(saved));
  EXPECT_EQ(other.Save(), saved);
}

// Ports first, then the state; or the state first, then the ports: the same values.
TEST(Lv2State, PortsAndStateRestoredInEitherOrderEndWithTheSavedValues) {
  const Bytes saved = Saved();
  {
    Instance stateFirst(true, 48000);
    ASSERT_TRUE(stateFirst.Restore(saved));
    Apply(stateFirst);
    stateFirst.Run(64);
    EXPECT_EQ(stateFirst.Save(), saved);
  }
  {
    Instance portsFirst(true, 48000);
    Apply(portsFirst);
    portsFirst.Run(64);
    ASSERT_TRUE(portsFirst.Restore(saved));
    portsFirst.Run(64);
    EXPECT_EQ(portsFirst.Save(), saved);
  }
}

// A state shorter than the parameter list keeps what it holds and does not fail the host.
TEST(Lv2State, ATruncatedStateRestoresWhatItHolds) {
  Bytes saved = Saved();
  saved.resize(4 * sizeof(double) + 3);
  Instance plug(true, 48000);
  EXPECT_TRUE(plug.Restore(saved));
  const Bytes now = plug.Save();
  EXPECT_EQ(ValueIn(now, 3), 37.0); // attack
}

// Saving on another thread while blocks run with changing ports: every save is a whole
// set of values that some block published, never a mix, and the blocks go on.
TEST(Lv2StateThreads, SaveBesideRunSeesWholeValueSets) {
  Instance plug(false, 48000);
  std::vector<float> in(256, 0.1f);
  plug.Set("attack", 500.0f);
  plug.Set("release", 500.0f);
  plug.Process({in}, {}, {256});
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  std::atomic<int> torn{0};
  std::thread saver([&] {
    while (!stop.load()) {
      const Bytes b = plug.Save();
      // The test moves attack and release together: a whole set has them equal.
      if (b.size() != velomark_lv2::kParams * sizeof(double) || ValueIn(b, 3) != ValueIn(b, 4))
        torn.fetch_add(1);
      saves.fetch_add(1);
    }
  });
  for (int block = 0; block < 2000 || saves.load() < 50; ++block) {
    const float t = 1.0f + static_cast<float>(block % 500);
    plug.Set("attack", t);
    plug.Set("release", t);
    plug.Process({in}, {}, {256});
  }
  stop.store(true);
  saver.join();
  EXPECT_EQ(torn.load(), 0);
}

} // namespace
