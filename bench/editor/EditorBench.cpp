// The plug-in's own editor on the headless window backend: the Velomark class built
// directly (so this process owns the backend the editor's window binding draws into), its
// window open, audio rendered through the host binding's render entry so that the 25 ms
// meter update fills the meters and LEDs as in a session. What is timed is one tick of the
// editor's redraw timer: the plug-in's timer hook, finding the dirty controls, drawing
// them and presenting the surface to the view.
//
// Images come from the bundle the build made ($VELOMARK_BUNDLE overrides it). Counters:
// "dirty_pct" is the share of the editor area that one redraw covered; "core_pct" the
// share of one core the editor takes at 60 frames per second.

#include "bench/BenchHome.h"
#include "graphics/IControl.h"
#include "graphics/IGraphics.h"
#include "graphics/appkit/IGraphicsMac.h"
#include "platform/aax/host/AAXHost.h"
#include "platform/appkit/headless.h"
#include "plugin/EditorFactory.h"
#include "plugin/Velomark.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFramesPerSecond = 60;

std::string BundlePath() {
  const char* env = std::getenv("VELOMARK_BUNDLE");
  return env && *env ? env : VELOMARK_BENCH_BUNDLE;
}

IGraphics* MakeWindowedEditor(IPlugBase* plug, int width, int height, int fps,
                              const char* bundleID) {
  auto* editor = new IGraphicsMac(plug, width, height, fps);
  editor->SetBundleID(bundleID);
  return editor;
}

// One stereo instance at 48 kHz with its editor window open on a headless backend, and a
// programme that moves every meter (phrases at very different levels, pauses between).
class EditorRig {
public:
  EditorRig() : mController(kRate, AAX_eStemFormat_Stereo, AAX_eStemFormat_Stereo) {
    auto backend = std::make_unique<ak::HeadlessBackend>();
    mBackend = backend.get();
    ak::Install(std::move(backend));
    IGraphicsMac::SetBundlePathOverride(BundlePath());
    SetVelomarkEditorFactory(&MakeWindowedEditor);
    mController.SetEcho(false);
    mPlug = std::make_unique<Velomark>();
    mPlug->Initialize(&mController);
    mEditor = mPlug->GetGUI();
    if (mEditor)
      mView = mEditor->OpenWindow(nullptr);
    mBackend->Display(); // the first, full picture
    mBackend->ClearFrames();

    const int n = 20 * static_cast<int>(kRate);
    mInput.resize(static_cast<size_t>(n));
    const double phraseDb[] = {-34.0, -10.0, -24.0, -70.0, -16.0};
    uint64_t s = 99;
    for (int i = 0; i < n; ++i) {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      const double noise = static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
      const double t = i / kRate;
      const double syllable = 0.5 - 0.5 * std::cos(2.0 * M_PI * 3.0 * t);
      const double db = phraseDb[(i / static_cast<int>(1.5 * kRate)) % 5];
      mInput[static_cast<size_t>(i)] =
          static_cast<float>(std::exp(db * 0.11512925464970228) * syllable *
                             (0.7 * std::sin(2.0 * M_PI * 200.0 * t) + 0.5 * noise));
    }
    mOutL.resize(kBlock);
    mOutR.resize(kBlock);
  }

  ~EditorRig() {
    if (mEditor)
      mEditor->CloseWindow();
    mPlug.reset();
    SetVelomarkEditorFactory(nullptr);
    IGraphicsMac::SetBundlePathOverride("");
    ak::Install(nullptr);
  }

  // Empty when the rig is usable, else what is missing.
  std::string Problem() const {
    if (!mEditor)
      return "the plug-in made no editor";
    if (!mView || mBackend->Views().empty())
      return "the editor opened no view on the headless backend";
    return "";
  }

  // frames of audio through the host binding's render entry, in blocks of at most 512.
  void RenderAudio(int frames) {
    while (frames > 0) {
      const int n = std::min(frames, kBlock);
      if (mPos + static_cast<size_t>(n) > mInput.size())
        mPos = 0;
      float* inputs[2] = {mInput.data() + mPos, mInput.data() + mPos};
      float* outputs[2] = {mOutL.data(), mOutR.data()};
      int32_t sideChainIndex = 0;
      int32_t count = n;
      AAX_SRenderContext context;
      context.mInputs = inputs;
      context.mOutputs = outputs;
      context.mSideChainIndex = &sideChainIndex;
      context.mNumSamples = &count;
      mPlug->RenderAudio(&context);
      mPos += static_cast<size_t>(n);
      frames -= n;
    }
  }

  // The share of the editor area that the dirty controls cover now (their bounding box).
  double DirtyShare() const {
    IRECT area;
    bool any = false;
    for (int i = 0; i < mEditor->GetNControls(); ++i) {
      IControl* c = mEditor->GetControl(i);
      if (c->IsDirty() && !c->IsHidden()) {
        area = area.Union(c->GetRECT());
        any = true;
      }
    }
    if (!any)
      return 0.0;
    return static_cast<double>(area.W()) * area.H() / (kEditorWidth * kEditorHeight);
  }

  void MarkAllDirty() {
    for (int i = 0; i < mEditor->GetNControls(); ++i)
      mEditor->GetControl(i)->SetDirty(false);
  }

  // One tick of the redraw timer, drawing included (the headless backend draws the
  // requested area at the end of the tick, as a window system does on its next pass).
  void Tick() { mBackend->Tick(1); }
  size_t FramesPresented() const { return mBackend->Frames().size(); }
  void ClearFrames() { mBackend->ClearFrames(); }
  Velomark& Plug() { return *mPlug; }

private:
  aaxhost::Controller mController;
  ak::HeadlessBackend* mBackend = nullptr;
  std::unique_ptr<Velomark> mPlug;
  IGraphics* mEditor = nullptr;
  void* mView = nullptr;
  std::vector<float> mInput, mOutL, mOutR;
  size_t mPos = 0;
};

bool Ready(benchmark::State& state, const EditorRig& rig) {
  const std::string problem = rig.Problem();
  if (!problem.empty())
    state.SkipWithError(problem.c_str());
  return problem.empty();
}

// One redraw after a meter update: exactly one meter period of audio before each tick.
void BM_RedrawAfterMeterUpdate(benchmark::State& state) {
  EditorRig rig;
  if (!Ready(state, rig))
    return;
  rig.RenderAudio(static_cast<int>(kRate)); // settle the ride
  rig.Tick();
  double dirty = 0.0;
  size_t presented = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.ClearFrames();
    rig.RenderAudio(rig.Plug().MeterPeriodSamples());
    dirty += rig.DirtyShare();
    state.ResumeTiming();
    rig.Tick();
    state.PauseTiming();
    presented += rig.FramesPresented();
    state.ResumeTiming();
  }
  if (presented == 0) {
    state.SkipWithError("no meter update led to a redraw");
    return;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["dirty_pct"] = 100.0 * dirty / iterations;
  state.counters["presented_pct"] = 100.0 * static_cast<double>(presented) / iterations;
}
BENCHMARK(BM_RedrawAfterMeterUpdate)->Unit(benchmark::kMillisecond);

// One redraw of every control.
void BM_FullRedraw(benchmark::State& state) {
  EditorRig rig;
  if (!Ready(state, rig))
    return;
  rig.RenderAudio(static_cast<int>(kRate));
  rig.Tick();
  size_t presented = 0;
  double dirty = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.ClearFrames();
    rig.MarkAllDirty();
    dirty += rig.DirtyShare();
    state.ResumeTiming();
    rig.Tick();
    state.PauseTiming();
    presented += rig.FramesPresented();
    state.ResumeTiming();
  }
  if (presented != static_cast<size_t>(state.iterations())) {
    state.SkipWithError("a full redraw presented nothing");
    return;
  }
  state.counters["dirty_pct"] = 100.0 * dirty / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);

// The editor at 60 frames per second while the meters move: each round renders 1/60 s of
// audio (not timed) and runs one timer tick (timed). core_pct = 60 x CPU time per tick,
// taken around the tick alone; presented_pct says how many ticks had something to draw.
void BM_EditorAt60Fps(benchmark::State& state) {
  EditorRig rig;
  if (!Ready(state, rig))
    return;
  rig.RenderAudio(static_cast<int>(kRate));
  rig.Tick();
  const int framesPerTick = static_cast<int>(kRate) / kFramesPerSecond;
  rig.ClearFrames();
  double cpuSeconds = 0.0;
  size_t presented = 0;
  for (auto _ : state) {
    state.PauseTiming();
    presented += rig.FramesPresented();
    rig.ClearFrames();
    rig.RenderAudio(framesPerTick);
    const double start = ThreadCpuSeconds();
    state.ResumeTiming();
    rig.Tick();
    state.PauseTiming();
    cpuSeconds += ThreadCpuSeconds() - start;
    state.ResumeTiming();
  }
  presented += rig.FramesPresented();
  const double iterations = static_cast<double>(state.iterations());
  state.counters["core_pct"] = 100.0 * kFramesPerSecond * cpuSeconds / iterations;
  state.counters["presented_pct"] = 100.0 * static_cast<double>(presented) / iterations;
}
BENCHMARK(BM_EditorAt60Fps)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  return RunBenchmarksInFreshDataHome(argc, argv);
}
