// The block path's kernel, written once for both builds (BlockKernel.h). A build defines
// VELOMARK_BLOCK_KERNEL_AVX2 as 1 (processors with AVX2 and FMA) or 0 (any x86-64 processor)
// and includes this once: the kernel is built for that target, after its own headers, in a
// namespace of its own (riderblock::avx2 or riderblock::portable), so the two builds share no
// function. The build then provides the math policy M:
//   V4 M::Log(V4): std::log
//   V4 M::CoefficientForMs(V4 ms, const riderblock::Plan&): dsp::CoefficientForMs
//   V4 M::Max(V4 a, V4 b): a > b ? a : b
//   bool M::Any(V4Mask m): any lane of the mask set
// and runs Kernel<M>::Run on the rider's blocks.
//
// A block runs in chunks and each chunk in stages. The detectors and filters do not depend
// on the gain, and the gain law reaches the gain follower only through its input, so:
//   1. detection (sequential): inputs, pre-filter, detectors, input hold, the onset
//      detector's envelopes (its decision after the chunk, four samples at a time);
//   2. gain law (four samples at a time): the target gain as a ratio of linear levels, and
//      with auto-release the level's logarithm, the rise time and its power of ten;
//   3. pre-delay;
//   4. output (sequential): the gain and idle followers, the ride, the output metering.
// Stage 4 of one chunk runs in the same loop as stage 1 of the next: the four level
// detectors (three of stage 1, the output one of stage 4) update as one four-lane recursion,
// and the processor overlaps the rest with it; with both pre-filter pairs the two run as one
// four-lane recursion too, the low-pass a sample behind. State stays in locals for the whole
// block and is written back once. The recursion bounds the loop, so work kept in it is
// nearly free while work between the loops (stages 2 and 3, the inputs) is not.
//
// Against the one-sample step: the filters, detectors, holds, followers and the ride use its
// operations in its order, so the detection side (levels, holds, the threshold decision,
// onsets) is the same to the bit. The gain law computes the target gain as a ratio rather
// than as the exponential of a difference of logarithms, and its logarithms and powers may
// come from vector math, a few units in the last place away, so the gain and what follows it
// agree within 1e-12 (mostly far closer) rather than to the bit. Gains at a limit or idle,
// and the time coefficients in nearly every case, are the step's own.

#pragma once

#include "dsp/BlockKernel.h"
#include "dsp/DspMath.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <emmintrin.h>
#include <type_traits>

#ifndef VELOMARK_BLOCK_KERNEL_AVX2
#error "VELOMARK_BLOCK_KERNEL_AVX2 names the build: 1 for AVX2 and FMA, 0 for any processor"
#endif

#if VELOMARK_BLOCK_KERNEL_AVX2
#define VELOMARK_BLOCK_KERNEL_NAMESPACE avx2
VELOMARK_AVX2_BEGIN
#else
#define VELOMARK_BLOCK_KERNEL_NAMESPACE portable
// Four-double vectors never leave this build's kernel, so their calling convention without
// AVX does not matter.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace riderblock::VELOMARK_BLOCK_KERNEL_NAMESPACE {
// Internal to the build that includes this: the compiler sees every use of every function.
namespace {

using Pair = double __attribute__((vector_size(16)));
using PairMask = long long __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));
using V4Mask = long long __attribute__((vector_size(32)));

VELOMARK_DSP_INLINE Pair Both(double x) noexcept {
  return Pair{x, x};
}
VELOMARK_DSP_INLINE V4 Splat(double x) noexcept {
  return V4{x, x, x, x};
}
VELOMARK_DSP_INLINE V4 Load4(const double* p) noexcept {
  V4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
VELOMARK_DSP_INLINE void Store4(double* p, V4 v) noexcept {
  __builtin_memcpy(p, &v, sizeof v);
}
using F4 = float __attribute__((vector_size(16)));
VELOMARK_DSP_INLINE V4 Load4(const float* p) noexcept {
  F4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, V4);
}

// Per lane: a where the mask is set, else b.
VELOMARK_DSP_INLINE Pair Select(PairMask mask, Pair a, Pair b) noexcept {
  return reinterpret_cast<Pair>((mask & reinterpret_cast<PairMask>(a)) |
                                (~mask & reinterpret_cast<PairMask>(b)));
}

// Per lane: a > b ? a : b, in one instruction (NaN in a gives b, as the comparison does).
VELOMARK_DSP_INLINE Pair Max(Pair a, Pair b) noexcept {
  return reinterpret_cast<Pair>(
      _mm_max_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}

// Biquad::Process on sections side by side, one a lane, in the same operations. Plain values
// only, so the compiler keeps them in registers for the whole block: nothing here may take
// their address. Sections in a redesign's cross-fade run through SectionsPair instead.
template <class V> struct SectionLanes {
  V x1, x2, y1, y2, nb0, nb1, nb2, na1, na2;

  void Load(int lane, const Biquad& section) noexcept {
    const Biquad::State h = section.Save();
    const Biquad::Coefficients c = section.Running();
    x1[lane] = h.x1, x2[lane] = h.x2, y1[lane] = h.y1, y2[lane] = h.y2;
    nb0[lane] = c.nb0, nb1[lane] = c.nb1, nb2[lane] = c.nb2, na1[lane] = c.na1, na2[lane] = c.na2;
  }

  void Store(int lane, Biquad& section) const noexcept {
    section.Restore({x1[lane], x2[lane], y1[lane], y2[lane]});
  }

  // `any` tells whether any lane of a mask is set.
  template <class Any> VELOMARK_DSP_INLINE V Step(V in, Any any) noexcept {
    const V x = in + 1e-24;
    const V y = nb0 * x + nb1 * x1 + nb2 * x2 - na1 * y1 - na2 * y2 + 1e-24;
    const auto overflowed = (y - y) != 0.0;
    if (any(overflowed)) [[unlikely]] {
      // A lane that overflowed clears its history and gives 0; the others step as usual.
      const V zero = x - x;
      x2 = overflowed ? zero : x1;
      x1 = overflowed ? zero : x;
      y2 = overflowed ? zero : y1;
      y1 = overflowed ? zero : y;
      return y1;
    }
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// A left and a right section at once.
struct BiquadPair {
  SectionLanes<Pair> lanes;

  static BiquadPair Of(const Biquad& left, const Biquad& right) noexcept {
    BiquadPair p{};
    p.lanes.Load(0, left);
    p.lanes.Load(1, right);
    return p;
  }

  VELOMARK_DSP_INLINE Pair Process(Pair in) noexcept {
    return lanes.Step(in,
                      [](auto m) { return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) != 0; });
  }

  void Store(Biquad& l, Biquad& r) const noexcept {
    lanes.Store(0, l);
    lanes.Store(1, r);
  }
};

// The sections themselves, for blocks in which one of them takes up a new design.
struct SectionsPair {
  Biquad *left, *right;

  VELOMARK_DSP_INLINE Pair Process(Pair in) noexcept {
    return Pair{left->Process(in[0]), right->Process(in[1])};
  }
  void Store(Biquad&, Biquad&) const noexcept {}
};

// LevelDetector::Update in its own operations on the rider's four detectors at once: lanes
// fast, slow, main and output (the output lane is fed by the output stage of the same loop
// iteration). Kept exact: the hold envelopes and the threshold decision that follow it
// compare levels that lie within a unit in the last place of each other at every peak and in
// steady states, so any difference here could move a hold by a sample. The recursion is the
// block path's longest chain of dependent operations; one four-lane division serves all.
inline constexpr int kFast = 0, kSlow = 1, kMain = 2, kOutput = 3; // the lanes

template <class M> struct QuadDetector {
  V4 s1, s2, k, scale, gain;

  static QuadDetector Of(const Blocks& b) noexcept {
    const LevelDetector::State lanes[4] = {b.fastDetector.Save(), b.slowDetector.Save(),
                                           b.mainDetector.Save(), b.outputDetector.Save()};
    QuadDetector q;
    for (int lane = 0; lane < 4; ++lane) {
      q.s1[lane] = lanes[lane].s1;
      q.s2[lane] = lanes[lane].s2;
      q.k[lane] = lanes[lane].k;
      q.scale[lane] = lanes[lane].scale;
      q.gain[lane] = lanes[lane].gain;
    }
    return q;
  }

  void Store(const Blocks& b) const noexcept {
    LevelDetector* lanes[4] = {&b.fastDetector, &b.slowDetector, &b.mainDetector,
                               &b.outputDetector};
    for (int lane = 0; lane < 4; ++lane)
      lanes[lane]->Restore({s1[lane], s2[lane], k[lane], scale[lane], gain[lane]});
  }

  // Updates the lanes set in `active` (all of them when All).
  template <bool All> VELOMARK_DSP_INLINE void Update(V4 m, V4Mask active) noexcept {
    const V4 t1 = (m - s2 / 2.01 - s1) * k + s1;
    const V4 t2 = (t1 - s2) * k + s2;
    V4 n1 = M::Max(t1, Splat(0.0));
    V4 n2 = M::Max(t2, Splat(0.0));
    // Both are >= 0 and never NaN here, so only +infinity can be non-finite.
    const V4 largest = M::Max(n1, n2);
    if (M::Any(largest > DBL_MAX)) [[unlikely]] {
      const V4Mask ok = largest <= DBL_MAX; // an overflowed input must not stick
      n1 = ok ? n1 : Splat(0.0);
      n2 = ok ? n2 : Splat(0.0);
    }
    if constexpr (All) {
      s1 = n1;
      s2 = n2;
    } else {
      s1 = active ? n1 : s1;
      s2 = active ? n2 : s2;
    }
  }

  VELOMARK_DSP_INLINE V4 Level() const noexcept { return s2 * scale * gain; }
};

VELOMARK_DSP_INLINE double Mean(double a, double b) noexcept {
  return (a + b) / 2.0 + 1e-15; // the floor keeps every later logarithm finite
}

// Mean, FiniteOrSilence and fabs four at a time, in the same operations.
VELOMARK_DSP_INLINE V4 Mean4(V4 a, V4 b) noexcept {
  return (a + b) / 2.0 + 1e-15;
}
VELOMARK_DSP_INLINE V4 FiniteOrSilence4(V4 x) noexcept {
  return (x - x) == 0.0 ? x : Splat(0.0);
}
VELOMARK_DSP_INLINE V4 Abs4(V4 x) noexcept {
  return reinterpret_cast<V4>(reinterpret_cast<V4Mask>(x) & (V4Mask{} + 0x7fffffffffffffffLL));
}

// The rider's flush of samples below the float range, four at a time.
inline void FlushBelowFloatRange(double* x, int n) noexcept {
  int i = 0;
  for (; i + 4 <= n; i += 4)
    Store4(x + i, Abs4(Load4(x + i)) < static_cast<double>(FLT_MIN) ? Splat(0.0) : Load4(x + i));
  for (; i < n; ++i)
    x[i] = std::fabs(x[i]) < static_cast<double>(FLT_MIN) ? 0.0 : x[i];
}

// Float output of n samples: the rider's flush below the float range, then rounded.
inline void StoreFloats(const double* x, float* out, int n) noexcept {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const V4 v = Abs4(Load4(x + i)) < static_cast<double>(FLT_MIN) ? Splat(0.0) : Load4(x + i);
    const F4 f = __builtin_convertvector(v, F4);
    __builtin_memcpy(out + i, &f, sizeof f);
  }
  for (; i < n; ++i)
    out[i] = static_cast<float>(std::fabs(x[i]) < static_cast<double>(FLT_MIN) ? 0.0 : x[i]);
}

// Follower::Update on two followers at once (the gain and the idle follower).
struct FollowerPair {
  Pair state;

  VELOMARK_DSP_INLINE void Update(Pair in, Pair rise, Pair fall) noexcept {
    const Pair c = Select(in > state, rise, fall);
    state = in + (state - in) * c;
    // dsp::NormalOrZero, lane by lane: the idle follower decays to 0 while riding.
    const Pair magnitude = reinterpret_cast<Pair>(reinterpret_cast<PairMask>(state) &
                                                  (PairMask{} + 0x7fffffffffffffffLL));
    state = Select((magnitude >= DBL_MIN) & (magnitude <= DBL_MAX), state, Both(0.0));
  }
};

template <class Filters> Filters FiltersOf(Biquad& l, Biquad& r) noexcept {
  if constexpr (std::is_same_v<Filters, BiquadPair>)
    return BiquadPair::Of(l, r);
  else
    return SectionsPair{&l, &r};
}

// The high-pass and the low-pass pair in series, pair by pair (the sections' own steps while
// one of them takes up a new design).
template <int Filter, class Filters> struct SeriesPairs {
  Filters highPass, lowPass;

  static SeriesPairs Of(const Blocks& b) noexcept {
    return {FiltersOf<Filters>(b.highPassL, b.highPassR),
            FiltersOf<Filters>(b.lowPassL, b.lowPassR)};
  }

  VELOMARK_DSP_INLINE Pair Process(Pair in) noexcept {
    if constexpr ((Filter & 1) != 0)
      in = highPass.Process(in);
    if constexpr ((Filter & 2) != 0)
      in = lowPass.Process(in);
    return in;
  }

  void Store(const Blocks& b) const noexcept {
    if constexpr ((Filter & 1) != 0)
      highPass.Store(b.highPassL, b.highPassR);
    if constexpr ((Filter & 2) != 0)
      lowPass.Store(b.lowPassL, b.lowPassR);
  }
};

// Both pairs in series as one four-lane recursion, Biquad::Process's operations in every lane:
// lanes 0 and 1 run the high-pass one sample ahead of lanes 2 and 3, the low-pass, which take
// the high-pass outputs of the step before. The block's first step runs the high-pass lanes
// alone, its last the low-pass lanes alone. Plain values only, as in BiquadPair.
template <class M> struct Cascade {
  SectionLanes<V4> lanes; // high-pass left, right, low-pass left, right
  Pair ahead;             // the high-pass output of the next sample

  static Cascade Of(const Blocks& b) noexcept {
    const Biquad* sections[4] = {&b.highPassL, &b.highPassR, &b.lowPassL, &b.lowPassR};
    Cascade c{};
    for (int lane = 0; lane < 4; ++lane)
      c.lanes.Load(lane, *sections[lane]);
    return c;
  }

  void Store(const Blocks& b) const noexcept {
    Biquad* sections[4] = {&b.highPassL, &b.highPassR, &b.lowPassL, &b.lowPassR};
    for (int lane = 0; lane < 4; ++lane)
      lanes.Store(lane, *sections[lane]);
  }

  VELOMARK_DSP_INLINE V4 Step(V4 in) noexcept {
    return lanes.Step(in, [](auto m) { return M::Any(reinterpret_cast<V4Mask>(m)); });
  }

  // Only the lanes set in `keep` take the step just made.
  void KeepLanes(const Cascade& before, V4Mask keep) noexcept {
    SectionLanes<V4>& l = lanes;
    l.x1 = keep ? l.x1 : before.lanes.x1;
    l.x2 = keep ? l.x2 : before.lanes.x2;
    l.y1 = keep ? l.y1 : before.lanes.y1;
    l.y2 = keep ? l.y2 : before.lanes.y2;
  }

  // Before the block's first sample: its high-pass output.
  void Start(double l, double r) noexcept {
    const Cascade before = *this;
    const V4 y = Step(V4{l, r, 0.0, 0.0});
    KeepLanes(before, V4Mask{-1, -1, 0, 0});
    ahead = Pair{y[0], y[1]};
  }

  // The low-pass output of a sample, given the next sample's input.
  VELOMARK_DSP_INLINE Pair Process(double nextL, double nextR) noexcept {
    const V4 y = Step(V4{nextL, nextR, ahead[0], ahead[1]});
    ahead = Pair{y[0], y[1]};
    return Pair{y[2], y[3]};
  }

  // The low-pass output of the block's last sample.
  Pair ProcessLast() noexcept {
    const Cascade before = *this;
    const V4 y = Step(V4{0.0, 0.0, ahead[0], ahead[1]});
    KeepLanes(before, V4Mask{0, 0, -1, -1});
    return Pair{y[2], y[3]};
  }
};

// TransientDetector::Update in its own operations: the two envelopes as the two lanes of one
// follower pair (fast, slow), sample by sample, and the decision from them four samples at a
// time once the chunk is detected.
struct OnsetDetector {
  FollowerPair envelopes;
  Pair rise, fall;
  double measure;
  int onset;

  static OnsetDetector Of(const TransientDetector& t) noexcept {
    const TransientDetector::State s = t.Save();
    return {{Pair{s.fast.state, s.slow.state}},
            Pair{s.fast.rise, s.slow.rise},
            Pair{s.fast.fall, s.slow.fall},
            s.measure,
            s.onset};
  }

  void Store(TransientDetector& t) const noexcept {
    t.Restore({{rise[0], fall[0], envelopes.state[0]},
               {rise[1], fall[1], envelopes.state[1]},
               measure,
               onset});
  }

  VELOMARK_DSP_INLINE void Update(Scratch& s, int i) noexcept {
    envelopes.Update(Both(s.onsetMean[i]), rise, fall);
    s.fastEnv[i] = envelopes.state[0];
    s.slowEnv[i] = envelopes.state[1];
  }

  // The onset flags of samples 0 .. count of the chunk; the last sample's decision stays.
  void Decide(Scratch& s, double threshold, int count) noexcept {
    V4 measures{};
    for (int i = 0; i < count; i += 4) {
      const V4 fast = Load4(s.fastEnv + i), slow = Load4(s.slowEnv + i);
      V4 ratio = slow / fast;
      ratio = ratio < 0.0 ? Splat(0.0) : (ratio > 1.0 ? Splat(1.0) : ratio);
      measures = slow > threshold ? 1.0 - ratio : Splat(0.0);
      Store4(s.onset + i, measures > 0.5 ? Splat(1.0) : Splat(0.0));
    }
    measure = measures[(count - 1) % 4];
    onset = s.onset[count - 1] != 0.0 ? 1 : 0;
  }
};

// Stage 1: input, pre-filter, detectors, input hold and onsets, on input samples T (double
// or float).
template <class M, int Filter, bool SideChain, bool Transient, class Filters, class T>
struct DetectStage {
  static constexpr bool kCascade = Filter == 3 && std::is_same_v<Filters, BiquadPair>;
  using PreFilter = std::conditional_t<kCascade, Cascade<M>, SeriesPairs<Filter, Filters>>;

  PreFilter preFilter;
  HoldEnvelope hold;
  OnsetDetector onsets;
  double onsetThreshold; // linear, as the onset detector compares
  Scratch* s = nullptr;
  const T *inL = nullptr, *inR = nullptr, *scL = nullptr, *scR = nullptr;
  int last = -1; // the block's last sample in this chunk, if it is here

  DetectStage(const Blocks& b, const Plan& plan) noexcept
      : preFilter(PreFilter::Of(b)), hold(b.inputHold), onsets(OnsetDetector::Of(b.transient)),
        onsetThreshold(plan.thresholdLinear) {}

  // The chunk from `offset` of the block's inputs.
  void Bind(Scratch& scratch, const Io& io, int offset, int lastSample) noexcept {
    s = &scratch;
    const T *l, *r, *sl, *sr;
    if constexpr (std::is_same_v<T, float>)
      l = io.mainLf, r = io.mainRf, sl = io.sideLf, sr = io.sideRf;
    else
      l = io.mainL, r = io.mainR, sl = io.sideL, sr = io.sideR;
    inL = l + offset;
    inR = r + offset;
    scL = SideChain ? sl + offset : nullptr;
    scR = SideChain ? sr + offset : nullptr;
    last = lastSample;
  }

  void Condition(int count) noexcept {
    if constexpr (Filter == 3)
      ConditionApart(count);
    else
      Condition(count, inL, inR, scL, scR);
  }
  // With both pre-filters a function of its own: inlined, it crowds the loop that follows it
  // out of registers (12 more instructions a sample).
  [[gnu::noinline]] void ConditionApart(int count) noexcept {
    Condition(count, inL, inR, scL, scR);
  }

  // Before the chunk's sequential loop, four samples at a time: the inputs made finite, and
  // the means of the pairs that no filter runs on (the main pair, and the side chain).
  void Condition(int count, const T* l, const T* r, const T* sl, const T* sr) noexcept {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
      const V4 mL = FiniteOrSilence4(Load4(l + i)), mR = FiniteOrSilence4(Load4(r + i));
      Store4(s->mainL + i, mL);
      Store4(s->mainR + i, mR);
      Store4(s->mainMean + i, Mean4(Abs4(mL), Abs4(mR)));
      if constexpr (SideChain) {
        const V4 dL = FiniteOrSilence4(Load4(sl + i)), dR = FiniteOrSilence4(Load4(sr + i));
        Store4(s->sideL + i, dL);
        Store4(s->sideR + i, dR);
        if constexpr (Filter == 0)
          Store4(s->sideMean + i, Mean4(Abs4(dL), Abs4(dR)));
      }
    }
    for (; i < count; ++i) {
      const double mL = dsp::FiniteOrSilence(static_cast<double>(l[i]));
      const double mR = dsp::FiniteOrSilence(static_cast<double>(r[i]));
      s->mainL[i] = mL;
      s->mainR[i] = mR;
      s->mainMean[i] = Mean(std::fabs(mL), std::fabs(mR));
      if constexpr (SideChain) {
        const double dL = dsp::FiniteOrSilence(static_cast<double>(sl[i]));
        const double dR = dsp::FiniteOrSilence(static_cast<double>(sr[i]));
        s->sideL[i] = dL;
        s->sideR[i] = dR;
        if constexpr (Filter == 0)
          s->sideMean[i] = Mean(std::fabs(dL), std::fabs(dR));
      }
    }
    if constexpr (kCascade) {
      double* detectL = SideChain ? s->sideL : s->mainL;
      double* detectR = SideChain ? s->sideR : s->mainR;
      const T* fromL = SideChain ? sl : l;
      const T* fromR = SideChain ? sr : r;
      const bool more = last < 0;
      detectL[count] = more ? dsp::FiniteOrSilence(static_cast<double>(fromL[count])) : 0.0;
      detectR[count] = more ? dsp::FiniteOrSilence(static_cast<double>(fromR[count])) : 0.0;
    }
    if constexpr (Transient) {
      // TransientDetector's input, the detection pair's mean without a floor.
      const double* detectL = SideChain ? s->sideL : s->mainL;
      const double* detectR = SideChain ? s->sideR : s->mainR;
      for (i = 0; i < count; i += 4)
        Store4(s->onsetMean + i, (Abs4(Load4(detectL + i)) + Abs4(Load4(detectR + i))) / 2.0);
    }
  }

  // After the chunk's sequential loop: the onset flags.
  void Finish(int count) noexcept {
    if constexpr (Transient)
      onsets.Decide(*s, onsetThreshold, count);
  }

  // The detectors' inputs of sample i: the pre-filtered mean (fast and slow) and the main one.
  struct Means {
    double filtered, main;
  };

  VELOMARK_DSP_INLINE Means Front(int i) noexcept {
    const double* detectL = SideChain ? s->sideL : s->mainL;
    const double* detectR = SideChain ? s->sideR : s->mainR;
    double filtered;
    if constexpr (Filter != 0) {
      Pair f;
      if constexpr (kCascade) {
        if (i == last) [[unlikely]]
          f = preFilter.ProcessLast();
        else
          f = preFilter.Process(detectL[i + 1], detectR[i + 1]);
      } else {
        f = preFilter.Process(Pair{detectL[i], detectR[i]});
      }
      s->filterL[i] = f[0];
      s->filterR[i] = f[1];
      filtered = Mean(std::fabs(f[0]), std::fabs(f[1]));
    } else {
      filtered = SideChain ? s->sideMean[i] : s->mainMean[i];
    }
    if constexpr (Transient)
      onsets.Update(*s, i);
    return {filtered, s->mainMean[i]};
  }

  // After the detectors' update: the input hold and the levels the gain law reads.
  VELOMARK_DSP_INLINE void Back(int i, V4 levels) noexcept {
    hold.Update(levels[kSlow]);
    s->level[i] = levels[kFast];
    s->mainLevel[i] = levels[kMain];
  }

  // After the block's first chunk is conditioned.
  void Start() noexcept {
    if constexpr (kCascade)
      preFilter.Start(SideChain ? s->sideL[0] : s->mainL[0], SideChain ? s->sideR[0] : s->mainR[0]);
  }

  void Store(const Blocks& b) const noexcept {
    preFilter.Store(b);
    b.inputHold = hold;
    if constexpr (Transient)
      onsets.Store(b.transient);
  }
};

// Stage 4: the gain follower's recursion, the ride, the output and its metering.
template <class M, Ride R> struct OutputStage {
  FollowerPair gainIdle;   // lane 0 the gain follower, lane 1 the idle follower
  Pair idleRise, idleFall; // lane 1 of the coefficients
  double rise, fall;       // the gain follower's last coefficients
  HoldEnvelope hold, clip;
  double yL, yR;
  double outputGain;
  const Scratch* s = nullptr;
  const double *filterL = nullptr, *filterR = nullptr, *detectL = nullptr, *detectR = nullptr;
  const double *mainL = nullptr, *mainR = nullptr;
  double *outLeft = nullptr, *outRight = nullptr;
  // The larger magnitude of each output pair of the chunk, and the chunk's largest: the clip
  // LED runs after the chunk's loop, and not at all while it is dark and nothing clips.
  double peak[kChunk];
  double loudest = 0.0;

  OutputStage(const Blocks& b, const Plan& plan) noexcept
      : OutputStage(b, b.gainFollower.Save(), b.idleFollower.Save(), plan.outputGain) {}

  OutputStage(const Blocks& b, const Follower::State& g, const Follower::State& idle,
              double gain) noexcept
      : gainIdle{Pair{g.state, idle.state}}, idleRise{0.0, idle.rise}, idleFall{0.0, idle.fall},
        rise(g.rise), fall(g.fall), hold(b.outputHold), clip(b.clipHold), yL(b.outL), yR(b.outR),
        outputGain(gain) {}

  void Bind(const Scratch& scratch, double* l, double* r) noexcept {
    s = &scratch;
    filterL = scratch.streams[0];
    filterR = scratch.streams[1];
    detectL = scratch.streams[2];
    detectR = scratch.streams[3];
    mainL = scratch.streams[4];
    mainR = scratch.streams[5];
    outLeft = l;
    outRight = r;
  }

  // The followers and the ride of sample i; gives the output detector's input.
  VELOMARK_DSP_INLINE double Front(int i) noexcept {
    rise = s->rise[i];
    fall = s->fall[i];
    Pair riseBoth = idleRise, fallBoth = idleFall;
    riseBoth[0] = rise;
    fallBoth[0] = fall;
    gainIdle.Update(Pair{std::fabs(s->target[i]), s->idle[i]}, riseBoth, fallBoth);
    const double g = gainIdle.state[0];
    if constexpr (R == Ride::kMain) {
      yL = mainL[i] * g;
      yR = mainR[i] * g;
    } else if constexpr (R == Ride::kPlain) {
      yL = detectL[i] * g;
      yR = detectR[i] * g;
    } else {
      // Only the pre-filtered band is ridden; the rest passes unchanged.
      const double fL = filterL[i], fR = filterR[i];
      yL = fL * g + (detectL[i] - fL);
      yR = fR * g + (detectR[i] - fR);
    }
    yL *= outputGain;
    yR *= outputGain;
    outLeft[i] = yL;
    outRight[i] = yR;

    const double absL = std::fabs(yL), absR = std::fabs(yR);
    peak[i] = absL > absR ? absL : absR;
    loudest = peak[i] > loudest ? peak[i] : loudest; // a NaN peak never clips

    return Mean(absL, absR);
  }

  // After the chunk's last sample: the clip LED. Dark, released and fed 0 it stays as it is.
  void Finish(int count) noexcept {
    if (loudest > 1.0 || !clip.Resting()) {
      for (int i = 0; i < count; ++i)
        clip.Update(peak[i] > 1.0 ? 1.0 : 0.0);
    }
    loudest = 0.0;
  }

  // After the detectors' update: the output hold.
  VELOMARK_DSP_INLINE void Back(V4 levels) noexcept { hold.Update(levels[kOutput]); }

  void Store(const Blocks& b) const noexcept {
    b.gainFollower.Restore({rise, fall, gainIdle.state[0]});
    b.idleFollower.Restore({idleRise[1], idleFall[1], gainIdle.state[1]});
    b.outputHold = hold;
    b.clipHold = clip;
    b.outL = yL;
    b.outR = yR;
  }
};

// dsp::LimitGainDb in the linear domain: the gain that brings the level to the target is the
// target over the level (the level over the main level in "Follow"), so no logarithm or
// exponential is needed; it agrees with the step's exp of the dB difference within a few
// units in the last place. At a limit (most of the time) the gain is the step's own, so a
// settled ride is too; the clamp is continuous, so where the two round to opposite sides of
// a limit they still agree as closely.
VELOMARK_DSP_INLINE V4 LimitedGain(V4 wanted, V4 minGain, V4 maxGain, bool crossed) noexcept {
  if (crossed)
    return minGain;
  const V4 clamped = maxGain < wanted ? maxGain : wanted;
  return minGain > wanted ? minGain : clamped;
}

// The auto-release rise of riding samples (dsp::AutoReleaseLine, then dsp::CoefficientForMs),
// lane by lane; idle lanes keep idleRise.
template <class M>
VELOMARK_DSP_INLINE V4 AutoReleaseRise(V4 levelDb, V4Mask above, V4 idleRise,
                                       const Plan& p) noexcept {
  const V4 riseMs = levelDb * p.autoReleaseLine.slope + p.autoReleaseLine.offset;
  const V4Mask sliding = above & (riseMs >= dsp::kMinAutoRiseMs);
  V4 rise = above ? Splat(p.minRiseCoeff) : idleRise;
  if (M::Any(sliding)) {
    // Lanes that do not slide, whose results are discarded, take the shortest time: an
    // argument the vector build handles on its fast path.
    const V4 ms = sliding ? riseMs : Splat(dsp::kMinAutoRiseMs);
    rise = sliding ? M::CoefficientForMs(ms, p) : rise;
  }
  return rise;
}

// Stage 2 while riding ("Off" or "Write" with the power on), four samples at a time: target
// gain, idle flag and the follower's coefficients. Lanes past n compute what is discarded.
template <class M, bool Follow, bool AutoRelease, bool Bass>
void RidingLaw(Scratch& s, const Plan& p, int n) noexcept {
  const V4 threshold = Splat(p.thresholdLinear), target = Splat(p.targetGain);
  const bool crossed = p.minGainDb > p.maxGainDb; // crossed limits hold the minimum
  const V4 idleGain = Splat(p.idleGain), zero = Splat(0.0), one = Splat(1.0);
  const V4 minGain = Splat(p.minGain), maxGain = Splat(p.maxGain);
  const V4 release = Splat(p.releaseCoeff), attack = Splat(p.attackCoeff);
  // The rise of an idle sample: the reference is the target, so it is the step's steady one.
  const V4 idleRise = Splat(AutoRelease ? p.steadyRise : p.releaseCoeff);
  for (int i = 0; i < n; i += 4) {
    const V4 level = Load4(s.level + i);
    const V4Mask above = level > threshold;
    Store4(s.fall + i, attack); // the fall is the attack in every case here
    V4 rise = idleRise;
    if (!M::Any(above)) {
      // Four idle samples (a pause).
      Store4(s.target + i, idleGain);
      Store4(s.idle + i, one);
    } else {
      V4 wanted;
      if constexpr (Follow)
        wanted = level / Load4(s.mainLevel + i);
      else
        wanted = target / level;
      const V4 gain = LimitedGain(wanted, minGain, maxGain, crossed);
      Store4(s.target + i, above ? gain : idleGain);
      Store4(s.idle + i, above ? zero : one);
      if constexpr (AutoRelease)
        rise = AutoReleaseRise<M>(M::Log(level) * dsp::kLinearToDb, above, idleRise, p);
      else
        rise = release;
    }
    if constexpr (Bass)
      rise = Load4(s.onset + i) != 0.0 ? Splat(p.onsetRiseCoeff) : rise;
    Store4(s.rise + i, rise);
  }
}

// Stage 2 with the power off outside "Read": unity, idle, and coefficients that carry over
// from sample to sample unless auto-release or an onset sets them.
template <bool AutoRelease, bool Bass>
void QuietLaw(Scratch& s, const Plan& p, double& rise, double& fall, int n) noexcept {
  for (int i = 0; i < n; ++i) {
    if constexpr (AutoRelease) {
      rise = p.steadyRise;
      fall = p.attackCoeff;
    }
    if constexpr (Bass) {
      if (s.onset[i] != 0.0) {
        rise = p.onsetRiseCoeff;
        fall = p.attackCoeff;
      }
    }
    s.target[i] = 1.0;
    s.idle[i] = 1.0;
    s.rise[i] = rise;
    s.fall[i] = fall;
  }
}

// Calls f with std::integral_constant<bool, flag>, so a run-time flag picks a template.
template <typename F> void WithFlag(bool flag, F&& f) {
  if (flag)
    f(std::true_type{});
  else
    f(std::false_type{});
}

template <int... Values, typename F> void WithInt(int value, F&& f) {
  ((value == Values ? (f(std::integral_constant<int, Values>{}), 0) : 0), ...);
}

// Whether the output stage of a ride reads a line: fL, fR, dL, dR, main left, main right.
inline bool Rides(Ride ride, int line) noexcept {
  switch (ride) {
  case Ride::kMain:
    return line >= 4;
  case Ride::kPlain:
    return line == 2 || line == 3;
  case Ride::kFocus:
    return line < 4;
  }
  return true;
}

// A chunk's detection runs beside the output of the chunk before it, but a block's first
// detection and last output run alone: a block of one or two chunks is cut into two
// (whole groups of four samples, as the chunk's vector steps take them). Four measured no
// faster than one: each chunk's gain law costs more than the overlap gains.
inline int ChunkFor(int n) noexcept {
  if (n >= 2 * kChunk)
    return kChunk;
  const int half = (n + 1) / 2;
  const int chunk = (half + 3) & ~3;
  return chunk < 4 ? 4 : chunk;
}

template <class M> struct Kernel {
  // Stages 2 and 3 of one detected chunk.
  static void Prepare(const Blocks& b, const Plan& p, Scratch& s, int n) noexcept {
    if (p.read) {
      for (int i = 0; i < n; ++i) {
        s.target[i] = p.readTarget;
        s.idle[i] = p.readIdle;
        s.rise[i] = p.readCoeff;
        s.fall[i] = p.readCoeff;
      }
    } else if (p.riding) {
      WithFlag(p.follow, [&](auto followFlag) {
        constexpr bool kFollow = decltype(followFlag)::value;
        WithFlag(p.autoRelease, [&](auto autoReleaseFlag) {
          constexpr bool kAutoRelease = decltype(autoReleaseFlag)::value;
          WithFlag(p.onsets, [&](auto bassFlag) {
            constexpr bool kBass = decltype(bassFlag)::value;
            if constexpr (!(kAutoRelease && kBass)) // "Bass" has no auto-release
              RidingLaw<M, kFollow, kAutoRelease, kBass>(s, p, n);
          });
        });
      });
      b.riseCoeff = s.rise[n - 1];
      b.fallCoeff = s.fall[n - 1];
    } else {
      WithFlag(p.autoRelease, [&](auto autoReleaseFlag) {
        constexpr bool kAutoRelease = decltype(autoReleaseFlag)::value;
        WithFlag(p.onsets, [&](auto bassFlag) {
          QuietLaw<kAutoRelease, decltype(bassFlag)::value>(s, p, b.riseCoeff, b.fallCoeff, n);
        });
      });
    }

    const double* detectL = p.sideChain ? s.sideL : s.mainL;
    const double* detectR = p.sideChain ? s.sideR : s.mainR;
    const double* sources[kLines] = {p.filter != 0 ? s.filterL : detectL,
                                     p.filter != 0 ? s.filterR : detectR,
                                     detectL,
                                     detectR,
                                     s.mainL,
                                     s.mainR};
    for (int line = 0; line < kLines; ++line) {
      if (p.preDelay) {
        // Every line takes its input; only those the ride reads give their output.
        double* delayed = Rides(p.ride, line) ? s.delayed[line] : nullptr;
        b.delayLines[line].ProcessBlock(sources[line], delayed, n);
        s.streams[line] = delayed;
      } else {
        s.streams[line] = sources[line];
      }
    }
  }

  // T: the samples of the block's inputs and outputs, double or float.
  template <class Detect, class Output, class T>
  static void Loop(const Blocks& b, const Plan& p, Scratch (&scratch)[2], const Io& io,
                   int n) noexcept {
    Detect detect(b, p);
    Output output(b, p);
    QuadDetector<M> detectors = QuadDetector<M>::Of(b);
    const V4Mask detectLanes{-1, -1, -1, 0}, outputLane{0, 0, 0, -1};
    auto detectOnly = [&](int i) __attribute__((always_inline)) {
      const auto m = detect.Front(i);
      detectors.template Update<false>(V4{m.filtered, m.filtered, m.main, 0.0}, detectLanes);
      detect.Back(i, detectors.Level());
    };
    auto outputOnly = [&](int i) __attribute__((always_inline)) {
      detectors.template Update<false>(V4{0.0, 0.0, 0.0, output.Front(i)}, outputLane);
      output.Back(detectors.Level());
    };
    // Float outputs are ridden into the chunk's scratch and converted after its loop.
    auto bindOutput = [&](Scratch& s, int offset) {
      if constexpr (std::is_same_v<T, float>)
        output.Bind(s, s.outL, s.outR);
      else
        output.Bind(s, io.outL + offset, io.outR + offset);
    };
    auto finishOutput = [&](const Scratch& s, int offset, int count) {
      output.Finish(count);
      if constexpr (std::is_same_v<T, float>) {
        StoreFloats(s.outL, io.outLf + offset, count);
        StoreFloats(s.outR, io.outRf + offset, count); // last, for one output channel
      }
    };
    int current = 0;
    int previousCount = 0, previousOffset = 0;

    const int chunk = ChunkFor(n);
    for (int offset = 0; offset < n; offset += chunk) {
      const int count = n - offset < chunk ? n - offset : chunk;
      Scratch& s = scratch[current];
      detect.Bind(s, io, offset, offset + count == n ? count - 1 : -1);
      detect.Condition(count);
      if (offset == 0)
        detect.Start();
      if (previousCount > 0) {
        // Only the block's last chunk is short, so the previous one is never shorter. Its
        // outputs lie before this chunk's inputs, so in-place buffers stay safe.
        bindOutput(scratch[current ^ 1], previousOffset);
        int i = 0;
        for (; i < count; ++i) {
          const auto m = detect.Front(i);
          const double outputMean = output.Front(i);
          detectors.template Update<true>(V4{m.filtered, m.filtered, m.main, outputMean}, V4Mask{});
          const V4 levels = detectors.Level();
          detect.Back(i, levels);
          output.Back(levels);
        }
        for (; i < previousCount; ++i)
          outputOnly(i);
        finishOutput(scratch[current ^ 1], previousOffset, previousCount);
      } else {
        for (int i = 0; i < count; ++i)
          detectOnly(i);
      }
      detect.Finish(count);
      // The onset detector and the filters' state are current; the law needs none of them.
      Prepare(b, p, s, count);
      previousCount = count;
      previousOffset = offset;
      current ^= 1;
    }
    bindOutput(scratch[current ^ 1], previousOffset);
    for (int i = 0; i < previousCount; ++i)
      outputOnly(i);
    finishOutput(scratch[current ^ 1], previousOffset, previousCount);

    detect.Store(b);
    output.Store(b);
    detectors.Store(b);
  }

  static void Run(const Blocks& b, const Plan& p, Scratch (&scratch)[2], const Io& io,
                  int n) noexcept {
    // A section taking up a new design (rare: 10 ms after a change) runs its own step.
    const bool changing = b.highPassL.Changing() || b.highPassR.Changing() ||
                          b.lowPassL.Changing() || b.lowPassR.Changing();
    WithFlag(p.sideChain, [&](auto sideChainFlag) {
      constexpr bool kSideChain = decltype(sideChainFlag)::value;
      WithFlag(p.onsets, [&](auto onsetsFlag) {
        constexpr bool kOnsets = decltype(onsetsFlag)::value;
        WithInt<0, 1, 2, 3>(p.filter, [&](auto filterValue) {
          constexpr int kFilter = decltype(filterValue)::value;
          // "Bass" always runs both filters.
          if constexpr (!kOnsets || kFilter == 3) {
            WithInt<0, 1, 2>(static_cast<int>(p.ride), [&](auto rideValue) {
              constexpr auto kRide = static_cast<Ride>(decltype(rideValue)::value);
              using Output = OutputStage<M, kRide>;
              // The plan rides the main pair exactly when it detects on the side chain.
              if constexpr ((kRide == Ride::kMain) == kSideChain) {
                WithFlag(io.outLf != nullptr, [&](auto floatFlag) {
                  using T = std::conditional_t<decltype(floatFlag)::value, float, double>;
                  if (changing)
                    Loop<DetectStage<M, kFilter, kSideChain, kOnsets, SectionsPair, T>, Output, T>(
                        b, p, scratch, io, n);
                  else
                    Loop<DetectStage<M, kFilter, kSideChain, kOnsets, BiquadPair, T>, Output, T>(
                        b, p, scratch, io, n);
                });
              }
            });
          }
        });
      });
    });
  }
};

} // namespace
} // namespace riderblock::VELOMARK_BLOCK_KERNEL_NAMESPACE

#if VELOMARK_BLOCK_KERNEL_AVX2
VELOMARK_AVX2_END
#else
#pragma GCC diagnostic pop
#endif
