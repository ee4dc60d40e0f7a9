// Real-time safety: after the first block at a given block size the render path allocates
// nothing and takes no mutex but the plug-in's own.
#include "tests/reliability/Harness.h"
#include "tests/reliability/RealtimeGuard.h"

#include <gtest/gtest.h>

namespace {

using rel::Io;
using rel::Layout;

struct Totals {
  long blocks = 0;
  rel::rt::Counts counts;
};

// Renders `blocks` blocks of noise with the rendering thread watched; the plug-in mutex is
// the recursive mutex the first block takes first.
void RenderWatched(rel::Plugin& instance, Io& io, int frames, int blocks, bool sideChain,
                   const void** pluginMutex, Totals* totals, const std::string& what) {
  for (int b = 0; b < blocks; ++b) {
    for (int c = 0; c < io.Channels(); ++c)
      io.In(c) = rel::Noise(static_cast<size_t>(frames), 0.5f, static_cast<uint32_t>(b + c));
    rel::rt::Begin(*pluginMutex);
    io.Render(instance, frames, sideChain);
    const rel::rt::Counts counts = rel::rt::End();
    if (!*pluginMutex) {
      ASSERT_NE(counts.firstMutex, nullptr) << "the render took no mutex at all";
      ASSERT_TRUE(counts.firstMutexRecursive) << "the first mutex of a block is not recursive";
      *pluginMutex = counts.firstMutex;
      continue; // the first block may allocate
    }
    EXPECT_EQ(counts.allocations, 0) << what << ", block " << b;
    EXPECT_EQ(counts.frees, 0) << what << ", block " << b;
    EXPECT_EQ(counts.locks, 0) << what << ", block " << b;
    EXPECT_EQ(counts.unlocks, 0) << what << ", block " << b;
    totals->blocks++;
    totals->counts.allocations += counts.allocations;
    totals->counts.frees += counts.frees;
    totals->counts.locks += counts.locks;
    totals->counts.unlocks += counts.unlocks;
  }
}

void ReportTotals(const Totals& t) {
  rel::Figure("blocks_watched", static_cast<double>(t.blocks));
  rel::Figure("allocations", static_cast<double>(t.counts.allocations));
  rel::Figure("frees", static_cast<double>(t.counts.frees));
  rel::Figure("foreign_mutex_locks", static_cast<double>(t.counts.locks + t.counts.unlocks));
}

// Every block size, mono and stereo, side chain on and off, every pre-filter mode and the
// look-ahead, with and without the editor open (the meters write into its controls). The
// LV2 editor is an X11 UI of its own (the LV2 suite runs it): LV2 goes without.
class ReliabilityRealtime : public rel::EntryTest {};

TEST_P(ReliabilityRealtime, RenderPathAllocatesNothingAndTakesNoForeignLock) {
  if (!rel::rt::Available())
    GTEST_SKIP() << "the allocator is interposed in the plain build only";
  Totals totals;
  std::mt19937 rng(7);
  for (const bool editor : {false, true}) {
    if (editor && GetParam() != rel::Entry::AAX)
      continue;
    for (const bool stereo : {false, true}) {
      auto instance = Make(Layout{stereo, 48000.0});
      ASSERT_TRUE(instance);
      std::string error;
      if (editor) {
        ASSERT_TRUE(rel::OpenEditor(*instance->Aax(), &error)) << error;
      }
      for (const int frames : {64, 17, 512, 2048, 1, 4096}) {
        Io io(stereo ? 2 : 1, frames);
        const void* pluginMutex = nullptr;
        for (int mode = 0; mode < 10; ++mode) {
          rel::SetEnum(*instance, rel::PreFilterMode, mode);
          rel::SetEnum(*instance, rel::PreDelay, mode % 2);
          rel::SetEnum(*instance, rel::SideChainMode, mode % 3);
          rel::SetEnum(*instance, rel::GainAutomationMode, mode % 3);
          // The block after a latency change reports it; watch from the one after.
          io.Render(*instance, frames, mode % 2 == 0);
          if (editor)
            rel::Backend().Tick(1);
          RenderWatched(*instance, io, frames, 8, mode % 2 == 0, &pluginMutex, &totals,
                        std::string(editor ? "editor open, " : "") + (stereo ? "stereo" : "mono") +
                            ", block " + std::to_string(frames) + ", filter mode " +
                            std::to_string(mode));
        }
        rel::RandomizeAll(*instance, rng);
      }
      if (editor)
        rel::CloseEditor(*instance->Aax());
    }
  }
  ReportTotals(totals);
}

// Switching the look-ahead while audio runs: the block that reports the new latency is
// watched too.
TEST_P(ReliabilityRealtime, LookAheadSwitchAllocatesNothingOnTheAudioThread) {
  if (!rel::rt::Available())
    GTEST_SKIP() << "the allocator is interposed in the plain build only";
  auto instance = Make(Layout{true, 48000.0});
  ASSERT_TRUE(instance);
  Io io(2, 256);
  const void* pluginMutex = nullptr;
  Totals totals;
  RenderWatched(*instance, io, 256, 2, false, &pluginMutex, &totals, "warm-up");
  for (int i = 0; i < 6; ++i) {
    rel::SetEnum(*instance, rel::PreDelay, (i + 1) % 2);
    RenderWatched(*instance, io, 256, 2, false, &pluginMutex, &totals,
                  std::string("look-ahead switched ") + ((i + 1) % 2 ? "on" : "off"));
  }
  ReportTotals(totals);
}

RELIABILITY_ENTRIES(ReliabilityRealtime);

} // namespace
