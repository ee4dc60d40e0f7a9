// Audio, host automation, chunk traffic and the editor at once (run under ThreadSanitizer
// by the test command).
#include "tests/reliability/Harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using rel::Io;
using rel::Layout;

// Blocks of 32 samples on an audio thread; meanwhile another thread sets every parameter
// through the host path, a third saves and restores the state, and the main thread ticks
// the editor's timer throughout and opens and closes the editor twice. Each of the five
// window phases lasts until a fifth of the blocks has been rendered during it, however
// slowly the window's work runs. Through LV2 the state is only saved beside the blocks
// (restore is in LV2's instantiation class) and there is no editor here (the LV2 editor is
// an X11 UI, run by the LV2 suite).
class ReliabilityThreads : public rel::EntryTest {};

TEST_P(ReliabilityThreads, AudioAutomationChunksAndEditorAtOnce) {
  auto instance = Make(Layout{true, 48000.0});
  ASSERT_TRUE(instance);
  rel::SetEnum(*instance, rel::GainAutomationMode, 1); // "Write": the timer reports the gain
  aaxhost::Instance* aax = instance->Aax();
  aaxhost::Editor* editor = nullptr;
  ak::HostViewDelegate delegate;
  ak::View* host = nullptr;
  if (aax) {
    std::string error;
    editor = aax->CreateEditor(&error);
    ASSERT_NE(editor, nullptr) << error;
    AAX_Point size;
    editor->GetViewSize(&size);
    host = rel::Backend().CreateView(nullptr, static_cast<int>(size.horz),
                                     static_cast<int>(size.vert), &delegate);
    ASSERT_EQ(editor->Open(host->NativeHandle()), AAX_SUCCESS);
    // The first drawing decodes the editor's images; let it happen before the phases below
    // are paced by the audio thread.
    rel::Backend().Tick(1);
  }

  // A watchdog for deadlocks only: the work itself is a fraction of a second.
  std::promise<void> finished;
  std::thread watchdog([done = finished.get_future()]() mutable {
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      std::fprintf(stderr, "the threads did not finish within 30 s: deadlock\n");
      std::abort();
    }
  });

  const int blocks = rel::Deep() ? 5000 : 500;
  std::atomic<int> rendered{0};
  std::atomic<bool> stop{false}, stopAudio{false};
  std::atomic<long> paramChanges{0}, chunkRounds{0};

  std::thread audio([&] {
    Io io(2, 32);
    for (int b = 0; !stopAudio.load(); ++b) {
      io.In(0) = rel::Noise(32, 0.5f, static_cast<uint32_t>(b));
      io.In(1) = io.In(0);
      io.Render(*instance, 32, b % 50 < 25);
      rendered.store(b + 1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::thread automation([&] {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> x(0.0, 1.0);
    while (!stop.load()) {
      for (int i = 0; i < rel::kNumParams && !stop.load(); ++i) {
        instance->SetParameter(i, i == rel::Power ? 1.0 : x(rng));
        paramChanges.fetch_add(1);
      }
    }
  });
  std::thread chunks([&] {
    while (!stop.load()) {
      const std::vector<char> data = instance->SaveState();
      if (instance->RestoresBesideRender())
        instance->RestoreState(data.data(), data.size());
      chunkRounds.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  int opens = 0, ticks = 0;
  bool open = true;
  const int phases = 5; // open, closed, open, closed, open
  for (int phase = 0; phase < phases; ++phase) {
    const bool wantOpen = phase % 2 == 0;
    if (editor && wantOpen != open) {
      if (wantOpen) {
        EXPECT_EQ(editor->Open(host->NativeHandle()), AAX_SUCCESS);
        ++opens;
      } else {
        EXPECT_EQ(editor->Close(), AAX_SUCCESS);
      }
      open = wantOpen;
    }
    const int until = rendered.load() + blocks / phases;
    do {
      if (aax) {
        rel::Backend().Tick(1);
        aax->Idle();
        ++ticks;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (rendered.load() < until);
  }
  stopAudio.store(true);
  audio.join();
  stop.store(true);
  automation.join();
  chunks.join();
  finished.set_value();
  watchdog.join();

  if (aax) {
    aax->DestroyEditor();
    host->Destroy();
    EXPECT_EQ(opens, 2);
  }
  EXPECT_TRUE(rel::OutOfRange(rel::Values(*instance)).empty());
  rel::Figure("blocks", rendered.load());
  rel::Figure("parameter_changes", static_cast<double>(paramChanges.load()));
  rel::Figure("chunk_rounds", static_cast<double>(chunkRounds.load()));
  rel::Figure("timer_ticks", ticks);
}

RELIABILITY_ENTRIES(ReliabilityThreads);

} // namespace
