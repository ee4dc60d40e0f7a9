#include "core/dsp/RiderDsp.h"

#include <cmath>
#include <type_traits>

using dsp::DbFromLinear;
using dsp::FiniteOrSilence;

// ---- Block path --------------------------------------------------------------------------
//
// The same formulas as Process, reordered only between independent state. The detectors and
// filters do not depend on the gain, and the gain law reaches the gain follower only through
// its input, so a block runs in chunks and each chunk in stages: detection, the level
// logarithms, the gain law, the pre-delay, then the gain follower's recursion with the ride and
// the output metering. The last stage of one chunk runs in the same loop as the detection of
// the next, so that the processor overlaps the two chains of recursions. State stays in
// locals for the whole block and is written back once.

namespace {

// Calls f with std::integral_constant<bool, flag>, so a run-time flag picks a template.
template <typename F> void WithFlag(bool flag, F&& f) {
  if (flag)
    f(std::true_type{});
  else
    f(std::false_type{});
}

template <typename F> void WithInt(int value, F&& f) {
  switch (value) {
  case 1:
    f(std::integral_constant<int, 1>{});
    break;
  case 2:
    f(std::integral_constant<int, 2>{});
    break;
  case 3:
    f(std::integral_constant<int, 3>{});
    break;
  default:
    f(std::integral_constant<int, 0>{});
    break;
  }
}

// The filter template argument of the detection stage: 0 none, 1 high-pass, 2 low-pass, 3 both.
constexpr int FilterKind(rider::PreFilterStages stages) noexcept {
  return (stages.highPass ? 1 : 0) | (stages.lowPass ? 2 : 0);
}

// Ride kinds of the output stage.
constexpr int kRideMain = 0;  // side chain: the main pair times the gain
constexpr int kRidePlain = 1; // the detection pair times the gain
constexpr int kRideFocus = 2; // only the pre-filtered band is ridden

// Two lanes of double. Packed arithmetic rounds each lane exactly as the scalar operation
// does, so a pair of identical formulas (left and right filter, fast and slow detector, gain
// and idle follower) runs as one.
using Pair = double __attribute__((vector_size(16)));
using PairMask = long long __attribute__((vector_size(16)));

VELOMARK_DSP_INLINE Pair Both(double x) noexcept {
  return Pair{x, x};
}

// Per lane: a where the mask is set, else b.
VELOMARK_DSP_INLINE Pair Select(PairMask mask, Pair a, Pair b) noexcept {
  return reinterpret_cast<Pair>((mask & reinterpret_cast<PairMask>(a)) |
                                (~mask & reinterpret_cast<PairMask>(b)));
}

// True when both lanes are finite: x - x is 0 for a finite x and NaN otherwise.
VELOMARK_DSP_INLINE bool AllFinite(Pair x) noexcept {
  const PairMask ok = (x - x) == 0.0;
  return (ok[0] & ok[1]) != 0;
}

// Biquad::Process on a left and a right section at once.
struct BiquadPair {
  Biquad *left, *right;
  Pair x1, x2, y1, y2, nb0, nb1, nb2, na1, na2, lastX, lastY;
  bool changing;

  BiquadPair(Biquad& l, Biquad& r) noexcept
      : left(&l), right(&r), nb0{l.nb0, r.nb0}, nb1{l.nb1, r.nb1}, nb2{l.nb2, r.nb2},
        na1{l.na1, r.na1}, na2{l.na2, r.na2} {
    Load();
  }

  VELOMARK_DSP_INLINE Pair Process(Pair in) noexcept {
    if (changing) [[unlikely]]
      return ProcessChanging(in);
    const Pair x = in + 1e-24;
    Pair y = nb0 * x + nb1 * x1 + nb2 * x2 - na1 * y1 - na2 * y2 + 1e-24;
    if (!AllFinite(y)) [[unlikely]]
      return Overflow(x, y);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    lastX = x;
    lastY = y;
    return y;
  }

  // A new design or its cross-fade: the sections' own step, rarely taken.
  [[gnu::noinline]] Pair ProcessChanging(Pair in) noexcept {
    Store();
    const Pair y{left->Process(in[0]), right->Process(in[1])};
    Load();
    return y;
  }

  // A lane that overflowed clears its history and gives 0; the other steps as usual.
  [[gnu::noinline]] Pair Overflow(Pair x, Pair y) noexcept {
    for (int lane = 0; lane < 2; ++lane) {
      if (std::isfinite(y[lane])) {
        x2[lane] = x1[lane];
        x1[lane] = x[lane];
        y2[lane] = y1[lane];
        y1[lane] = y[lane];
        lastX[lane] = x[lane];
      } else {
        x1[lane] = x2[lane] = y1[lane] = y2[lane] = y[lane] = lastX[lane] = 0.0;
      }
    }
    lastY = y;
    return y;
  }

  void Load() noexcept {
    const Biquad* lanes[2] = {left, right};
    for (int lane = 0; lane < 2; ++lane) {
      const Biquad& b = *lanes[lane];
      x1[lane] = b.x1;
      x2[lane] = b.x2;
      y1[lane] = b.y1;
      y2[lane] = b.y2;
      lastX[lane] = b.x;
      lastY[lane] = b.y;
    }
    changing = left->Changing() || right->Changing();
  }

  void Store() const noexcept {
    Biquad* lanes[2] = {left, right};
    for (int lane = 0; lane < 2; ++lane) {
      Biquad& b = *lanes[lane];
      b.x1 = x1[lane];
      b.x2 = x2[lane];
      b.y1 = y1[lane];
      b.y2 = y2[lane];
      b.x = lastX[lane];
      b.y = lastY[lane];
    }
  }
};

// LevelDetector::Update on two detectors fed the same pair (the fast and the slow one).
struct DetectorPair {
  Pair s1, s2, k, scale, gain;

  DetectorPair(const LevelDetector& a, const LevelDetector& b) noexcept
      : s1{a.s1, b.s1}, s2{a.s2, b.s2}, k{a.k, b.k}, scale{a.scale, b.scale}, gain{a.gain, b.gain} {
  }

  VELOMARK_DSP_INLINE void Update(double a, double b) noexcept {
    const Pair m = Both((a + b) / 2.0 + 1e-15);
    const Pair t1 = (m - s2 / 2.01 - s1) * k + s1;
    const Pair t2 = (t1 - s2) * k + s2;
    s1 = Select(t1 > 0.0, t1, Both(0.0));
    s2 = Select(t2 > 0.0, t2, Both(0.0));
    // Both are >= 0 and never NaN here, so only +infinity can be non-finite.
    const Pair largest = Select(s1 > s2, s1, s2);
    if (!AllFinite(largest)) [[unlikely]] {
      for (int lane = 0; lane < 2; ++lane)
        if (!std::isfinite(largest[lane]))
          s1[lane] = s2[lane] = 0.0;
    }
  }

  VELOMARK_DSP_INLINE Pair Level() const noexcept { return s2 * scale * gain; }

  void Store(LevelDetector& a, LevelDetector& b) const noexcept {
    a.s1 = s1[0];
    b.s1 = s1[1];
    a.s2 = s2[0];
    b.s2 = s2[1];
  }
};

// Follower::Update on two followers at once (the gain and the idle follower).
struct FollowerPair {
  Pair state;

  VELOMARK_DSP_INLINE void Update(Pair in, Pair rise, Pair fall) noexcept {
    const Pair c = Select(in > state, rise, fall);
    state = in + (state - in) * c;
    if (!AllFinite(state)) [[unlikely]] {
      for (int lane = 0; lane < 2; ++lane)
        if (!std::isfinite(state[lane]))
          state[lane] = 0.0;
    }
  }
};

} // namespace

// Stage 1: input, pre-filter, detectors, input hold and onsets.
template <int Filter, bool SideChain, bool Transient> struct RiderDsp::DetectStage {
  BiquadPair highPass, lowPass;
  DetectorPair fastSlow;
  LevelDetector main;
  HoldEnvelope hold;
  TransientDetector onsets;
  double thresholdDb;
  Scratch* s = nullptr;
  const double *inL = nullptr, *inR = nullptr, *scL = nullptr, *scR = nullptr;

  DetectStage(RiderDsp& d, double threshold) noexcept
      : highPass(d.highPassL, d.highPassR), lowPass(d.lowPassL, d.lowPassR),
        fastSlow(d.fastDetector, d.slowDetector), main(d.mainDetector), hold(d.inputHold),
        onsets(d.transient), thresholdDb(threshold) {}

  void Bind(Scratch& scratch, const double* l, const double* r, const double* sl,
            const double* sr) noexcept {
    s = &scratch;
    inL = l;
    inR = r;
    scL = sl;
    scR = sr;
  }

  VELOMARK_DSP_INLINE void Step(int i) noexcept {
    const double mL = FiniteOrSilence(inL[i]);
    const double mR = FiniteOrSilence(inR[i]);
    s->mainL[i] = mL;
    s->mainR[i] = mR;
    double dL = mL, dR = mR;
    if constexpr (SideChain) {
      dL = FiniteOrSilence(scL[i]);
      dR = FiniteOrSilence(scR[i]);
      s->sideL[i] = dL;
      s->sideR[i] = dR;
    }
    double fL = dL, fR = dR;
    if constexpr (Filter != 0) {
      Pair f{dL, dR};
      if constexpr (Filter == 1)
        f = highPass.Process(f);
      else if constexpr (Filter == 2)
        f = lowPass.Process(f);
      else
        f = lowPass.Process(highPass.Process(f));
      fL = f[0];
      fR = f[1];
      s->filterL[i] = fL;
      s->filterR[i] = fR;
    }
    fastSlow.Update(std::fabs(fL), std::fabs(fR));
    main.Update(std::fabs(mL), std::fabs(mR));
    const Pair levels = fastSlow.Level();
    hold.Update(levels[1]);
    s->level[i] = levels[0];
    s->mainLevel[i] = main.Level();
    if constexpr (Transient)
      s->onset[i] = onsets.Update(dL, dR, thresholdDb);
  }

  void Store(RiderDsp& d) const noexcept {
    if constexpr (Filter == 1 || Filter == 3)
      highPass.Store();
    if constexpr (Filter == 2 || Filter == 3)
      lowPass.Store();
    fastSlow.Store(d.fastDetector, d.slowDetector);
    d.mainDetector = main;
    d.inputHold = hold;
    if constexpr (Transient)
      d.transient = onsets;
  }
};

// Stages 5 and 6: the gain follower's recursion, the ride, the output and its metering.
template <int Ride> struct RiderDsp::OutputStage {
  FollowerPair gainIdle;   // lane 0 the gain follower, lane 1 the idle follower
  Pair idleRise, idleFall; // lane 1 of the coefficients
  double rise, fall;       // the gain follower's last coefficients
  LevelDetector output;
  HoldEnvelope hold, clip;
  double yL, yR;
  double outputGain;
  const Scratch* s = nullptr;
  Streams streams{};
  double *outLeft = nullptr, *outRight = nullptr;

  OutputStage(const RiderDsp& d, double gainOut) noexcept
      : gainIdle{Pair{d.gainFollower.state, d.idleFollower.state}},
        idleRise{0.0, d.idleFollower.rise}, idleFall{0.0, d.idleFollower.fall},
        rise(d.gainFollower.rise), fall(d.gainFollower.fall), output(d.outputDetector),
        hold(d.outputHold), clip(d.clipHold), yL(d.outL), yR(d.outR), outputGain(gainOut) {}

  void Bind(const Scratch& scratch, double* l, double* r) noexcept {
    s = &scratch;
    streams = scratch.streams;
    outLeft = l;
    outRight = r;
  }

  VELOMARK_DSP_INLINE void Step(int i) noexcept {
    rise = s->rise[i];
    fall = s->fall[i];
    Pair riseBoth = idleRise, fallBoth = idleFall;
    riseBoth[0] = rise;
    fallBoth[0] = fall;
    gainIdle.Update(Pair{std::fabs(s->target[i]), s->idle[i]}, riseBoth, fallBoth);
    const double g = gainIdle.state[0];
    if constexpr (Ride == kRideMain) {
      yL = streams.mainL[i] * g;
      yR = streams.mainR[i] * g;
    } else if constexpr (Ride == kRidePlain) {
      yL = streams.detectL[i] * g;
      yR = streams.detectR[i] * g;
    } else {
      const double fL = streams.filterL[i], fR = streams.filterR[i];
      yL = fL * g + (streams.detectL[i] - fL);
      yR = fR * g + (streams.detectR[i] - fR);
    }
    yL *= outputGain;
    yR *= outputGain;
    outLeft[i] = yL;
    outRight[i] = yR;

    const double absL = std::fabs(yL), absR = std::fabs(yR);
    output.Update(absL, absR);
    hold.Update(output.Level());
    clip.Update((absL > absR ? absL : absR) > 1.0 ? 1.0 : 0.0);
  }

  void Store(RiderDsp& d) const noexcept {
    d.gainFollower.state = gainIdle.state[0];
    d.gainFollower.rise = rise;
    d.gainFollower.fall = fall;
    d.idleFollower.state = gainIdle.state[1];
    d.outputDetector = output;
    d.outputHold = hold;
    d.clipHold = clip;
    d.outL = yL;
    d.outR = yR;
  }
};

// Stage 3 (outside "Read"): target gain, idle flag and the follower's coefficients per sample;
// levels arrive in dB. riseCoeff and fallCoeff carry over from sample to sample.
template <bool Riding, bool Follow, bool AutoRelease, bool Bass>
void RiderDsp::GainLawChunk(Scratch& s, const Settings& settings, const GainLaw& law,
                            int n) noexcept {
  const double thresholdDb = settings.thresholdDb, targetDb = settings.targetDb;
  const double minGainDb = settings.minGainDb, maxGainDb = settings.maxGainDb;
  dsp::CachedLinearFromDb targetGain = mTargetGain;
  dsp::CachedCoefficientForMs autoRise = mAutoRiseCoeff;
  double rise = riseCoeff, fall = fallCoeff;

  for (int i = 0; i < n; ++i) {
    double target = 1.0;
    double idle = 1.0;
    double referenceDb = targetDb;
    if constexpr (Riding) {
      const double level = s.level[i];
      if (level > thresholdDb) {
        const double wanted = Follow ? level - s.mainLevel[i] : targetDb - level;
        target = targetGain.Get(dsp::LimitGainDb(wanted, minGainDb, maxGainDb));
        referenceDb = level;
        idle = 0.0;
      } else {
        target = law.idleGain;
      }
      rise = law.releaseCoeff;
      fall = law.attackCoeff;
    }
    if constexpr (AutoRelease) {
      const double riseMs = law.autoRelease.RiseMs(referenceDb);
      rise = riseMs < dsp::kMinAutoRiseMs ? law.minRiseCoeff : autoRise.Get(riseMs, sampleRate);
      fall = law.attackCoeff;
    }
    if constexpr (Bass) {
      if (s.onset[i]) {
        rise = law.onsetRiseCoeff;
        fall = law.attackCoeff;
      }
    }
    s.target[i] = target;
    s.idle[i] = idle;
    s.rise[i] = rise;
    s.fall[i] = fall;
  }

  mTargetGain = targetGain;
  mAutoRiseCoeff = autoRise;
  riseCoeff = rise;
  fallCoeff = fall;
}

// Stages 2 to 4 of one detected chunk: logarithms, gain law, pre-delay.
void RiderDsp::PrepareChunk(Scratch& s, const Settings& settings, const BlockPlan& plan,
                            int n) noexcept {
  // Independent calls the processor can overlap.
  if (plan.riding) {
    for (int i = 0; i < n; ++i)
      s.level[i] = DbFromLinear(s.level[i]);
    if (plan.follow)
      for (int i = 0; i < n; ++i)
        s.mainLevel[i] = DbFromLinear(s.mainLevel[i]);
  }

  if (plan.read) {
    for (int i = 0; i < n; ++i) {
      s.target[i] = plan.readTarget;
      s.idle[i] = plan.readIdle;
      s.rise[i] = plan.readCoeff;
      s.fall[i] = plan.readCoeff;
    }
  } else {
    WithFlag(plan.riding, [&](auto on) {
      WithFlag(plan.follow, [&](auto fo) {
        WithFlag(plan.autoRelease, [&](auto ar) {
          WithFlag(plan.onsets, [&](auto ba) {
            GainLawChunk<decltype(on)::value, decltype(fo)::value, decltype(ar)::value,
                         decltype(ba)::value>(s, settings, plan.law, n);
          });
        });
      });
    });
  }

  Streams& streams = s.streams;
  streams.mainL = s.mainL;
  streams.mainR = s.mainR;
  streams.detectL = plan.sideChain ? s.sideL : s.mainL;
  streams.detectR = plan.sideChain ? s.sideR : s.mainR;
  streams.filterL = plan.filter.Any() ? s.filterL : streams.detectL;
  streams.filterR = plan.filter.Any() ? s.filterR : streams.detectR;
  if (preDelay == 1) {
    const double* sources[kDelayLines] = {streams.filterL, streams.filterR, streams.detectL,
                                          streams.detectR, streams.mainL,   streams.mainR};
    for (int line = 0; line < kDelayLines; ++line)
      delayLines[static_cast<std::size_t>(line)].ProcessBlock(sources[line], s.delayed[line], n);
    streams = {s.delayed[0], s.delayed[1], s.delayed[2], s.delayed[3], s.delayed[4], s.delayed[5]};
  }
}

template <class Detect, class Output>
void RiderDsp::RunBlock(const Settings& settings, const BlockPlan& plan, const double* mainL,
                        const double* mainR, const double* sideChainL, const double* sideChainR,
                        double* leftOut, double* rightOut, int n) noexcept {
  Detect detect(*this, settings.thresholdDb);
  Output output(*this, plan.outputGain);
  int current = 0;
  int previousCount = 0, previousOffset = 0;

  for (int offset = 0; offset < n; offset += kChunk) {
    const int count = n - offset < kChunk ? n - offset : kChunk;
    Scratch& scratch = mScratch[static_cast<std::size_t>(current)];
    detect.Bind(scratch, mainL + offset, mainR + offset,
                plan.sideChain ? sideChainL + offset : nullptr,
                plan.sideChain ? sideChainR + offset : nullptr);
    if (previousCount > 0) {
      // Only the block's last chunk is short, so the previous one is never shorter. Its
      // outputs lie before this chunk's inputs, so in-place buffers stay safe.
      output.Bind(mScratch[static_cast<std::size_t>(current ^ 1)], leftOut + previousOffset,
                  rightOut + previousOffset);
      int i = 0;
      for (; i < count; ++i) {
        detect.Step(i);
        output.Step(i);
      }
      for (; i < previousCount; ++i)
        output.Step(i);
    } else {
      for (int i = 0; i < count; ++i)
        detect.Step(i);
    }
    PrepareChunk(scratch, settings, plan, count);
    previousCount = count;
    previousOffset = offset;
    current ^= 1;
  }
  output.Bind(mScratch[static_cast<std::size_t>(current ^ 1)], leftOut + previousOffset,
              rightOut + previousOffset);
  for (int i = 0; i < previousCount; ++i)
    output.Step(i);

  detect.Store(*this);
  output.Store(*this);
}

void RiderDsp::ProcessBlock(const Settings& settings, const double* mainL, const double* mainR,
                            const double* sideChainL, const double* sideChainR, double* leftOut,
                            double* rightOut, int n) noexcept {
  if (n <= 0)
    return;

  // Routing and mode decisions, once per block.
  BlockPlan plan{};
  plan.read = settings.gainAutomationMode == rider::GainAutomationMode::kRead;
  plan.sideChain = rider::DetectsOnSideChain(settings.sideChainMode);
  const bool bass = settings.preFilterMode == rider::PreFilterMode::kBass;
  plan.riding = !plan.read && settings.power;
  plan.follow = plan.riding && settings.sideChainMode == rider::SideChainMode::kFollow;
  plan.autoRelease = !plan.read && !bass && settings.autoRelease;
  plan.onsets = !plan.read && bass;
  plan.filter = rider::StagesOf(settings.preFilterMode);
  const int ride = plan.sideChain ? kRideMain : (settings.filterFocus ? kRideFocus : kRidePlain);

  // Coefficients and gains that only change between blocks.
  GainLaw& law = plan.law;
  if (plan.riding) {
    law.idleGain = mIdleGain.Get(settings.idleGainDb);
    law.releaseCoeff = mReleaseCoeff.Get(releaseMs, sampleRate);
  }
  if (plan.riding || plan.autoRelease || plan.onsets)
    law.attackCoeff = mAttackCoeff.Get(attackMs, sampleRate);
  if (plan.autoRelease) {
    law.autoRelease = dsp::AutoReleaseLineFor(settings.thresholdDb, settings.targetDb, releaseMs);
    law.minRiseCoeff = mMinRiseCoeff.Get(dsp::kMinAutoRiseMs, sampleRate);
  }
  if (plan.onsets)
    law.onsetRiseCoeff = mOnsetRiseCoeff.Get(10.0 * attackMs, sampleRate);
  plan.readTarget = 1.0;
  plan.readIdle = 1.0;
  if (plan.read)
    plan.readCoeff = mReadCoeff.Get(dsp::kReadSmoothingMs, sampleRate);
  if (plan.read && settings.power) {
    plan.readTarget = mAutomatedGain.Get(settings.outGainDb);
    plan.readIdle = 0.0;
  }
  plan.outputGain = mOutputGain.Get(settings.outputGainDb);

  WithFlag(plan.sideChain, [&](auto sc) {
    WithFlag(plan.onsets, [&](auto tr) {
      WithInt(FilterKind(plan.filter), [&](auto kind) {
        constexpr int filter = decltype(kind)::value;
        constexpr bool onsets = decltype(tr)::value;
        if constexpr (!onsets || filter == 3) { // "Bass" always runs both filters
          using Detect = DetectStage<filter, decltype(sc)::value, onsets>;
          WithInt(ride, [&](auto r) {
            if constexpr (decltype(r)::value <= kRideFocus)
              RunBlock<Detect, OutputStage<decltype(r)::value>>(
                  settings, plan, mainL, mainR, sideChainL, sideChainR, leftOut, rightOut, n);
          });
        }
      });
    });
  });

  meterValues = MeterValues();
}
