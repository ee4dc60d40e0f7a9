#include "tools/offline/pairmeter.h"

#include "tools/offline/error.h"
#include "tools/offline/kbiquad.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <string>

namespace velomark {

namespace {

typedef float F4 __attribute__((vector_size(16)));
typedef int I4 __attribute__((vector_size(16)));
typedef double Lanes __attribute__((vector_size(32)));

// Lanes travel by reference: passed by value they would take another calling convention
// with AVX than without.
// Two aggregates, not one: each small enough for the compiler to keep in registers.
struct Chain {
  Lanes s1, s2, h1, h2; // the exact chain
  Lanes sum, level;
};
struct Past {
  Lanes x1, x2, u1, u2, y1, y2; // the direct form: inputs, shelf and high-pass outputs
};

__attribute__((always_inline)) inline void Load(const PairMeter::Lanes4& a, Lanes& v) {
  std::memcpy(&v, a.v.data(), sizeof v);
}
__attribute__((always_inline)) inline void Store(PairMeter::Lanes4& a, const Lanes& v) {
  std::memcpy(a.v.data(), &v, sizeof v);
}

__attribute__((always_inline)) inline void LoadAll(const PairMeter::State& st, Chain& c, Past& p) {
  Load(st.s1, c.s1);
  Load(st.s2, c.s2);
  Load(st.h1, c.h1);
  Load(st.h2, c.h2);
  Load(st.sum, c.sum);
  Load(st.level, c.level);
  Load(st.x1, p.x1);
  Load(st.x2, p.x2);
  Load(st.u1, p.u1);
  Load(st.u2, p.u2);
  Load(st.y1, p.y1);
  Load(st.y2, p.y2);
}

__attribute__((always_inline)) inline void StoreAll(PairMeter::State& st, const Chain& c,
                                                    const Past& p) {
  Store(st.s1, c.s1);
  Store(st.s2, c.s2);
  Store(st.h1, c.h1);
  Store(st.h2, c.h2);
  Store(st.sum, c.sum);
  Store(st.level, c.level);
  Store(st.x1, p.x1);
  Store(st.x2, p.x2);
  Store(st.u1, p.u1);
  Store(st.u2, p.u2);
  Store(st.y1, p.y1);
  Store(st.y2, p.y2);
}

using kbiquad::Step;

} // namespace

} // namespace velomark

#define VELOMARK_PAIR_KERNEL baseline
#include "tools/offline/pairkernel.h"
#undef VELOMARK_PAIR_KERNEL

// The same operations, the four lanes in one register; the direct form's multiply-adds
// fused (the file is built without contraction, so the exact chain stays unfused). Chosen at run
// time rather than by an ifunc, which the sanitizers' runtimes do not survive.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
#define VELOMARK_PAIR_KERNEL avx2
#define VELOMARK_PAIR_KERNEL_AVX2 1
#include "tools/offline/pairkernel.h"
#undef VELOMARK_PAIR_KERNEL_AVX2
#undef VELOMARK_PAIR_KERNEL
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace velomark {

namespace {

std::atomic<bool> gBaselineOnly{false};

void Run(const KWeighting& k, PairMeter::State& st, const float* const* f, const size_t* stride,
         size_t count, double* thisWindow, const double* lastWindow, size_t channels, bool clip,
         bool fast) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  }();
  if (avx2 && !gBaselineOnly.load(std::memory_order_relaxed)) {
    pairkernel::avx2::Run(k, st, f, stride, count, thisWindow, lastWindow, channels, clip, fast);
  } else {
    pairkernel::baseline::Run(k, st, f, stride, count, thisWindow, lastWindow, channels, clip,
                              fast);
  }
}

void FlushSubnormals(PairMeter::Lanes4& lanes) {
  for (double& v : lanes.v) {
    if (std::fabs(v) < DBL_MIN) {
      v = 0.0;
    }
  }
}

} // namespace

void PairMeter::UseBaselineOnly(bool baseline) {
  gBaselineOnly.store(baseline);
}

PairMeter::PairMeter(int channels, double sampleRate, double windowSeconds, bool clipSecond,
                     KChain chain)
    : mChannels(static_cast<size_t>(channels)),
      mSegment(static_cast<size_t>(std::lround(sampleRate / 10.0))),
      mWindow(std::max<size_t>(1, static_cast<size_t>(windowSeconds * sampleRate))),
      mClipSecond(clipSecond), mFast(chain == KChain::Fast), mK(KWeightingAt(sampleRate)) {
  // LoudnessMeter's own limits.
  if (!(sampleRate >= 16.0 && sampleRate <= 2822400.0) || (channels != 1 && channels != 2)) {
    throw CliError{"cannot measure the loudness of " + std::to_string(channels) + " channels at " +
                   std::to_string(sampleRate) + " Hz"};
  }
  // Read in stereo only; mono passes their place too.
  mThis.assign(mWindow * 4, 0.0);
  mLast.assign(mWindow * 4, 0.0);
  for (Signal& s : mSignal) {
    s.curve.windowSeconds = static_cast<double>(mWindow) / sampleRate;
  }
}

void PairMeter::Add(const float* const* first, size_t firstFrames, const float* const* second,
                    size_t secondFrames) {
  const Input in[2] = {{first, 1}, {second, 1}};
  const size_t n[2] = {firstFrames, secondFrames};
  AddFrames(in, n);
}

void PairMeter::AddInterleaved(const float* first, size_t firstFrames, const float* second,
                               size_t secondFrames) {
  const float* a[2] = {first, first ? first + 1 : nullptr};
  const float* b[2] = {second, second ? second + 1 : nullptr};
  const Input in[2] = {{a, mChannels}, {b, mChannels}};
  const size_t n[2] = {firstFrames, secondFrames};
  AddFrames(in, n);
}

void PairMeter::AddFrames(const Input (&in)[2], const size_t (&n)[2]) {
  size_t used[2] = {0, 0};
  Frames f;
  // What waits (one signal at most) pairs first, with the other's new frames.
  for (size_t s = 0; s < 2; ++s) {
    const size_t o = 1 - s;
    const size_t m = std::min(Waiting(s), n[o]);
    if (m > 0) {
      f = WaitingFrames(s);
      for (size_t c = 0; c < mChannels; ++c) {
        f.at[2 * o + c] = in[o].channel[c];
      }
      f.stride[o] = in[o].stride;
      Measure(f, m);
      Consume(s, m);
      used[o] = m;
    }
  }
  const size_t m = std::min(n[0] - used[0], n[1] - used[1]);
  if (m > 0) {
    for (size_t s = 0; s < 2; ++s) {
      for (size_t c = 0; c < mChannels; ++c) {
        f.at[2 * s + c] = in[s].channel[c] + used[s] * in[s].stride;
      }
      f.stride[s] = in[s].stride;
      used[s] += m;
    }
    Measure(f, m);
  }
  for (size_t s = 0; s < 2; ++s) {
    if (used[s] < n[s]) {
      Keep(s, in[s], used[s], n[s]);
    }
  }
}

PairMeter::Frames PairMeter::WaitingFrames(size_t s) const {
  Frames f;
  for (size_t c = 0; c < mChannels; ++c) {
    f.at[2 * s + c] = mSignal[s].waiting[c].data() + mSignal[s].head;
  }
  return f;
}

void PairMeter::Keep(size_t s, const Input& frames, size_t from, size_t to) {
  Signal& signal = mSignal[s];
  // Measured frames go once they are half of what is kept: a signal that always leads (by
  // a latency) never empties its queue.
  if (signal.head > 0 && 2 * signal.head >= signal.waiting[0].size()) {
    for (size_t c = 0; c < mChannels; ++c) {
      signal.waiting[c].erase(signal.waiting[c].begin(),
                              signal.waiting[c].begin() + static_cast<long>(signal.head));
    }
    signal.head = 0;
  }
  for (size_t c = 0; c < mChannels; ++c) {
    std::vector<float>& kept = signal.waiting[c];
    for (size_t i = from; i < to; ++i) {
      kept.push_back(frames.channel[c][i * frames.stride]);
    }
  }
}

void PairMeter::Consume(size_t s, size_t frames) {
  Signal& signal = mSignal[s];
  signal.head += frames;
  if (signal.head == signal.waiting[0].size()) {
    for (size_t c = 0; c < mChannels; ++c) {
      signal.waiting[c].clear();
    }
    signal.head = 0;
  }
}

// Both signals' frames, `count` of each, in runs that end where a segment or a window does.
void PairMeter::Measure(Frames f, size_t count) {
  while (count > 0) {
    const size_t take = std::min({count, mSegment - mSegmentAt, mWindow - mWindowAt});
    const size_t at = 4 * mWindowAt;
    // In mono the window buffers are empty and not read.
    Run(mK, mState, f.at.data(), f.stride.data(), take, mThis.data() + at, mLast.data() + at,
        mChannels, mClipSecond, mFast);
    for (size_t lane = 0; lane < 4; ++lane) {
      f.at[lane] = f.at[lane] ? f.at[lane] + take * f.stride[lane / 2] : nullptr;
    }
    count -= take;
    mSegmentAt += take;
    mWindowAt += take;
    if (mSegmentAt == mSegment) {
      CloseSegment();
    }
    if (mWindowAt == mWindow) {
      CloseWindow();
    }
  }
}

void PairMeter::CloseSegment() {
  std::array<double, 4>& sum = mState.sum.v;
  for (size_t s = 0; s < 2; ++s) {
    if (mSignal[s].active) {
      mSignal[s].segments.push_back(sum[2 * s] + sum[2 * s + 1]);
    }
    sum[2 * s] = sum[2 * s + 1] = 0.0;
  }
  // A decaying tail must not run on in subnormal numbers.
  for (Lanes4* lanes : {&mState.s1, &mState.s2, &mState.h1, &mState.h2, &mState.x1, &mState.x2,
                        &mState.u1, &mState.u2, &mState.y1, &mState.y2}) {
    FlushSubnormals(*lanes);
  }
  mSegmentAt = 0;
}

void PairMeter::CloseWindow() {
  std::array<double, 4>& level = mState.level.v;
  for (size_t s = 0; s < 2; ++s) {
    const size_t lane = 2 * s;
    if (mChannels == 1) {
      if (mSignal[s].active) {
        PushLevel(s, level[lane], mWindow);
      }
      level[lane] = 0.0;
      continue;
    }
    // The last window is complete now; this one's second channel goes on from its first's.
    if (mSignal[s].active && mWindows > 0) {
      PushLevel(s, level[lane + 1], mWindow);
    }
    level[lane + 1] = level[lane];
    level[lane] = 0.0;
  }
  std::swap(mThis, mLast);
  ++mWindows;
  mWindowAt = 0;
}

void PairMeter::PushLevel(size_t s, double sum, size_t frames) {
  const double mean = sum / static_cast<double>(frames * mChannels);
  mSignal[s].curve.db.push_back(mean > 0 ? 10.0 * std::log10(mean) : -HUGE_VAL);
}

// The windows still open for signal s: in stereo the last closed one's second channel, then
// the partial window, as LevelMeter::Finish closes it.
void PairMeter::FinishLevels(size_t s) {
  const size_t lane = 2 * s;
  const std::array<double, 4>& level = mState.level.v;
  if (mChannels == 2 && mWindows > 0) {
    double sum = level[lane + 1];
    for (size_t i = mWindowAt; i < mWindow; ++i) {
      const double x = mLast[4 * i + lane + 1];
      sum += x * x;
    }
    PushLevel(s, sum, mWindow);
  }
  if (mWindowAt > 0) {
    double sum = level[lane];
    for (size_t i = 0; mChannels == 2 && i < mWindowAt; ++i) {
      const double x = mThis[4 * i + lane + 1];
      sum += x * x;
    }
    PushLevel(s, sum, mWindowAt);
  }
}

// What signal s ran ahead by is measured alone; the other is done and fed silence.
void PairMeter::Drain(size_t s) {
  constexpr size_t kPiece = 4096;
  const std::vector<float> silence(kPiece, 0.0f);
  while (const size_t waiting = Waiting(s)) {
    const size_t m = std::min(waiting, kPiece);
    Frames f = WaitingFrames(s);
    for (size_t c = 0; c < mChannels; ++c) {
      f.at[2 * (1 - s) + c] = silence.data();
    }
    Measure(f, m);
    Consume(s, m);
  }
}

void PairMeter::Finish() {
  const size_t lead = Waiting(0) > 0 ? 0 : 1;
  const size_t other = 1 - lead;
  FinishLevels(other);
  mSignal[other].active = false;
  Drain(lead);
  FinishLevels(lead);
  mSignal[lead].active = false;
  for (size_t s = 0; s < 2; ++s) {
    mSignal[s].nonFinite = mState.bad[s];
  }
}

Loudness PairMeter::LoudnessResult(int signal) const {
  return LoudnessOfSegments(mSignal[static_cast<size_t>(signal)].segments, mSegment);
}

} // namespace velomark
