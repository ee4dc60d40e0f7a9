// Three threads at once, as in a host: the audio thread renders, the host thread sends
// automation, and the GUI thread ticks the open editor (timer hook, dirty check, drawing).
// Run under ThreadSanitizer this shows that the hand-overs between them are race-free.
#include "tests/plugin/VelomarkRig.h"

#include <atomic>
#include <random>
#include <thread>

using namespace velomark_test;

namespace {

using ThreadStressTest = VelomarkTest;

TEST_F(ThreadStressTest, AudioHostAndEditorAtOnce) {
  Rig rig(Rig::Layout::Stereo);
  Velomark& plug = rig.Plug();
  TestGraphics& gui = rig.Gui();
  gui.OpenWindow(nullptr);
  rig.SetParam(GainAutomationMode, 1);

  constexpr int kBlocks = 400;
  constexpr int kHostChanges = 400;
  constexpr int kTicks = 300;
  std::atomic<bool> audioDone{false};
  std::atomic<int> timerTicks{0};

  std::thread audio([&] {
    const std::vector<float> main = Sine(Rig::kBlock, 0.3);
    const std::vector<float> side = Sine(Rig::kBlock, 0.1, 300.0);
    for (int b = 0; b < kBlocks; ++b)
      rig.RenderBlock({main.data(), main.data()}, Rig::kBlock, b % 3 ? side.data() : nullptr);
    audioDone = true;
  });

  std::thread host([&] {
    std::mt19937 rng(7);
    // Parameters whose reactions reach the rider, the links and the editor state.
    const int params[] = {
        Attack,        Release,     MinGain,           MaxGain, PreDelay,    PreFilterMode,
        Power,         VUMeterMode, LinkAttackRelease, OutGain, TargetLevel, GainAutomationMode,
        SideChainMode, LowCut};
    std::uniform_real_distribution<double> pos(0.0, 1.0);
    for (int i = 0; i < kHostChanges; ++i) {
      const int idx = params[rng() % std::size(params)];
      plug.SetParameterFromHost(idx, pos(rng));
      if (i % 50 == 0)
        plug.Reset();
      std::this_thread::yield();
    }
  });

  std::thread editor([&] {
    for (int i = 0; i < kTicks || !audioDone; ++i) {
      IRECT area;
      gui.TimerTick(&area);
      if (!area.Empty())
        gui.Draw(&area);
      timerTicks.fetch_add(1);
      std::this_thread::yield();
    }
  });

  audio.join();
  host.join();
  editor.join();
  EXPECT_GE(timerTicks.load(), kTicks);

  // Whatever the interleaving, the mirrors ended in step with the parameters.
  const Velomark::Mirrors m = plug.GetMirrors();
  EXPECT_DOUBLE_EQ(m.attack, plug.Param(Attack)->mValue);
  EXPECT_DOUBLE_EQ(m.minGain, plug.Param(MinGain)->mValue);
  EXPECT_EQ(m.preDelay, static_cast<int>(plug.Param(PreDelay)->mValue));
  EXPECT_EQ(plug.RequiredLatency(), plug.Dsp().PreDelayLength());
}

} // namespace
