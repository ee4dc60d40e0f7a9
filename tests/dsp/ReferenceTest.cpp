// A long run of RiderDsp against a naive transcription of the rider's formulas, written here
// without caching or shortcuts, through every mode, setting and set-up call. Every output and
// meter value must agree to the bit.

#include "dsp/RiderDsp.h"
#include "tests/dsp/RiderTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace ridertest;

namespace {

// Db(0.5) is about -6.02 and Db(0) is minus infinity. The levels passed in stay above 0 because
// NaiveDetector adds a small floor to its input. The factor 0.11512925464970228 used with std::exp
// below is the reciprocal of this one, so it converts back.
double Db(double x) {
  return std::log(x) * 8.685889638065037;
}
// One-pole coefficient that leaves 1/base of the distance to the input after the given time.
// Coef(10, 0.01, 48000) is 10^(-1/480), about 0.99521, and its 480th power is 0.1. A time of 0
// gives pow(base, -inf) = 0, which jumps straight to the input.
double Coef(double base, double seconds, double sr) {
  return std::pow(base, -1.0 / (seconds * sr));
}

struct NaiveSection {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0, nb0 = 0, nb1 = 0, nb2 = 0, na1 = 0, na2 = 0;
  double Run(double x) {
    // The order of the terms is part of the reference, because regrouping a floating-point sum can
    // change its last bit. The 1e-24 keeps a decaying section from settling into subnormal
    // numbers.
    const double y = nb0 * x + nb1 * x1 + nb2 * x2 - na1 * y1 - na2 * y2 + 1e-24;
    // The older slots are filled first; the other way round, x2 and y2 would receive the new
    // sample.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

// A redesign is taken up at the next sample from rest while the previous design fades out
// over 10 ms on its own history; one that comes during a fade waits for its end.
struct NaiveBiquad {
  NaiveSection running, fading;
  double design[5] = {};
  bool waiting = false;
  int left = 0, length = 0, nextLength = 0;
  // Only stores the design; Run takes it up. The comparison is with the running coefficients, not
  // with an earlier waiting design, so going back to the running design during a fade cancels the
  // one that was waiting.
  void Design(bool high, double f, double sr) {
    const double w = 2.0 * 3.141592653589793 * f / sr, c = std::cos(w), al = std::sin(w) / 1.4;
    const double b0 = high ? (1 + c) / 2 : (1 - c) / 2, b1 = high ? -(1 + c) : 1 - c;
    const double a0 = 1 + al, a1 = -2 * c, a2 = 1 - al;
    const double d[5] = {b0 / a0, b1 / a0, b0 / a0, a1 / a0, a2 / a0};
    std::copy(d, d + 5, design);
    const NaiveSection& r = running;
    waiting = !(d[0] == r.nb0 && d[1] == r.nb1 && d[2] == r.nb2 && d[3] == r.na1 && d[4] == r.na2);
    // 480 samples at 48 kHz. The minimum of 1 keeps the division by length in Run defined.
    nextLength = std::max(1, static_cast<int>(0.01 * sr));
  }
  double Run(double in) {
    if (waiting && left == 0) {
      NaiveSection& r = running;
      // The old section must be copied to fading before running is overwritten. With an all-zero
      // history there is nothing to fade out, so left stays 0 and the new design is heard at once.
      if (r.x1 != 0 || r.x2 != 0 || r.y1 != 0 || r.y2 != 0)
        fading = r, length = nextLength, left = length;
      r = {0, 0, 0, 0, design[0], design[1], design[2], design[3], design[4]};
      waiting = false;
    }
    const double x = in + 1e-24;
    double y = running.Run(x);
    if (left > 0) {
      // t is read before left is decremented, so it runs 480/480, 479/480 down to 1/480. The first
      // sample is the old design's output, and the sample after the last step is purely the new
      // one's.
      const double old = fading.Run(x), t = static_cast<double>(left) / length;
      --left;
      y = y + (old - y) * t;
    }
    return y;
  }
};

// Two smoothing stages, the first pulled down by the second. For a steady mean m both settle at m
// * 2.01 / 3.01. A full-scale sine has m = 2/pi, so s2 is about 0.425 and Level about 1.0.
struct NaiveDetector {
  double s1 = 0, s2 = 0, k = 0;
  void Run(double a, double b) {
    const double m = (a + b) / 2 + 1e-15;
    // Both steps use the old s2, and t2 follows t1 before it is clamped, so the clamping has to
    // wait until both are known.
    const double t1 = (m - s2 / 2.01 - s1) * k + s1, t2 = (t1 - s2) * k + s2;
    s1 = std::max(t1, 0.0), s2 = std::max(t2, 0.0);
  }
  double Level() const { return s2 * 2.356194490192345 * 1.0; }
};

// Decays to 0 give 0 instead of subnormal numbers.
double NoSubnormal(double x) {
  // The limit is the smallest normal double.
  return std::fabs(x) < 2.2250738585072014e-308 ? 0.0 : x;
}

// Peak hold with state 0 before the first peak, 1 while holding and 4 while releasing.
struct NaiveHold {
  double release = 0, value = 0;
  int hold = 0, counter = 0, state = 0;
  // The counter advances only in state 1 and is compared before it is incremented: with hold = 3,
  // three samples without a new peak pass and the fourth releases. An input equal to value counts
  // as hold time too, so a constant input ends up in state 4 with its value unchanged.
  void Run(double x) {
    if (x > value)
      value = x + (value - x) * 0.0, counter = 0, state = 1;
    else if (state == 4)
      value = x + (value - x) * release;
    else if (state == 1 && counter++ >= hold)
      state = 4, value = x + (value - x) * release;
    value = NoSubnormal(value);
  }
};

struct NaiveFollower {
  double rise = 0, fall = 0, state = 0;
  // The coefficient is the share of the distance that remains, so a larger one is slower: from 0
  // towards 1 with rise 0.5 the state becomes 0.5, then 0.75.
  void Run(double x) { state = NoSubnormal(x + (state - x) * (x > state ? rise : fall)); }
};

struct NaiveRider {
  NaiveBiquad hpL, hpR, lpL, lpR;
  NaiveDetector fast, main, slow, output;
  NaiveHold inHold, outHold, clip;
  NaiveFollower gain, idleF, tFast, tSlow;
  // Filtered left and right, detector input left and right, main left and right, all sharing one
  // index.
  std::vector<double> lines[6];
  // n is the delay capacity, length the delay in use (0 or n), and preDelay the setting from the
  // last Configure.
  int n = 0, length = 0, index = 0, preDelay = 0;
  double attack = 0, release = 0, sr = 0, rise = 0, fall = 0, outL = 0, outR = 0, mv[7] = {};

  void Init(double rate) {
    *this = NaiveRider();
    gain.state = 1; // the applied gain starts at unity
    Rate(rate);
  }
  void Rate(double rate) { // the sample-rate dependent part
    n = static_cast<int>(0.01 * rate);
    for (auto& l : lines)
      l.assign(n, 0.0);
    index = 0;
    // Takes the setting from the last Configure, so a delay that was on stays on at its new
    // length, with emptied lines.
    length = preDelay == 1 ? n : 0;
    tFast.rise = Coef(30, 0.001, rate), tFast.fall = Coef(30, 0.2, rate);
    tSlow.rise = Coef(30, 0.02, rate), tSlow.fall = Coef(30, 0.2, rate);
  }
  // Modes 4 to 6 replace the caller's corners with fixed ones. Modes outside 1 to 6 return early
  // and leave the earlier designs in place.
  void Filters(int mode, double lo, double hi, double rate) {
    if (mode == 4)
      lo = 300, hi = 3400;
    else if (mode == 5)
      lo = 300, hi = 10200;
    else if (mode == 6)
      lo = 50, hi = 1500;
    else if (mode < 1 || mode > 3)
      return;
    hpL.Design(true, lo, rate), hpR.Design(true, lo, rate);
    lpL.Design(false, hi, rate), lpR.Design(false, hi, rate);
  }
  void Coefficients(double a, double r, int mode, double rate) {
    attack = a, release = mode == 6 ? 999999 : r, sr = rate;
    // The gain rises with the release time and falls with the attack time, since a louder input
    // calls for less gain.
    rise = std::pow(10.0, -1.0 / (release / 1000 * sr));
    fall = std::pow(10.0, -1.0 / (attack / 1000 * sr));
  }
  void Configure(int mode, int pd, double lo, double hi, double a, double r, double rate) {
    Filters(mode, lo, hi, rate);
    Coefficients(a, r, mode, rate);
    const double kf = (1 - std::exp(-628.3185307179587 / rate)) * 0.5;
    const double ks = (1 - std::exp(-23.271056693257727 / rate)) * 0.5;
    // Every Configure restarts the detectors from 0, whereas the hold and follower values below
    // survive and only get new coefficients. fast and main share a coefficient so that their
    // levels can be subtracted in side-chain mode 1.
    fast = {0, 0, kf}, main = {0, 0, kf}, slow = {0, 0, ks}, output = {0, 0, ks};
    for (NaiveHold* h : {&inHold, &outHold})
      h->release = Coef(10, 0.1, rate), h->hold = static_cast<int>(2 * rate);
    clip.release = Coef(10, 0.01, rate), clip.hold = static_cast<int>(3 * rate);
    idleF.rise = idleF.fall = std::pow(10.0, -1.0 / rate);
    preDelay = pd;
    const int active = pd == 1 ? n : 0;
    if (active != length) {
      if (length == 0) // switched on: start from silence
        for (auto& l : lines)
          std::fill(l.begin(), l.end(), 0.0), index = 0;
      length = active;
    }
  }
  double Line(int i, double x) {
    if (length == 0)
      return x;
    // Reads the oldest sample before overwriting it, which delays by exactly length samples. The
    // index is left alone here because all six lines must use the same slot; Process moves it once
    // afterwards.
    const double y = lines[i][index];
    lines[i][index] = x;
    return y;
  }

  void Process(int pfm, int ar, int power, int focus, double idleDb, double outDb, int gam,
               double outGainDb, int sc, double mL, double mR, double sL, double sR, double thr,
               double tg, double gMin, double gMax) {
    const bool side = sc == 1 || sc == 2;
    double dL = side ? sL : mL, dR = side ? sR : mR, fL = dL, fR = dR;
    if (pfm == 1)
      fL = hpL.Run(dL), fR = hpR.Run(dR);
    else if (pfm == 2)
      fL = lpL.Run(dL), fR = lpR.Run(dR);
    else if (pfm >= 3 && pfm <= 6)
      fL = lpL.Run(hpL.Run(dL)), fR = lpR.Run(hpR.Run(dR));
    if (pfm == 6)
      ar = 0;
    fast.Run(std::fabs(fL), std::fabs(fR));
    slow.Run(std::fabs(fL), std::fabs(fR));
    main.Run(std::fabs(mL), std::fabs(mR));
    inHold.Run(slow.Level());

    // These defaults stand when nothing rides: unity gain, idle on, and a reference level equal to
    // the target, which gives auto-release its 10 ms.
    double g = 1, idle = 1, lref = tg;
    const bool read = gam > 1;
    if (read) {
      if (gam == 2 && power == 1)
        g = std::exp(outGainDb * 0.11512925464970228), idle = 0;
    } else {
      const double L = Db(fast.Level()), Lm = Db(main.Level());
      if (power == 1) {
        // Riding while the linear level is above the linear threshold.
        if (fast.Level() > std::exp(thr * 0.11512925464970228)) {
          // Side-chain mode 1 moves the main level to the side chain's; otherwise the level is
          // moved to the target. Target -18 and level -24 give +6 dB, a gain of about 1.995.
          // Crossed limits yield gMin, because std::clamp is undefined when the lower bound
          // exceeds the upper.
          const double d = sc == 1 ? L - Lm : tg - L;
          const double gdb = gMin > gMax ? gMin : std::clamp(d, gMin, gMax);
          g = std::exp(gdb * 0.11512925464970228), lref = L, idle = 0;
        } else {
          g = std::exp(idleDb * 0.11512925464970228);
        }
        // Restored on each sample because the auto-release and transient steps below overwrite
        // both; otherwise a transient's short rise would outlast it.
        rise = Coef(10, release / 1000, sr), fall = Coef(10, attack / 1000, sr);
      }
    }
    if (ar == 1 && !read) {
      // The release time lies on a straight line: 10 ms at the target, the set release at the
      // threshold, or 11 ms if the setting is below 11. With target -18, threshold -30 and release
      // 200, a level of -24 gives 105 ms. Keeping thr2 at least 0.1 dB below the target avoids
      // dividing by zero.
      const double thr2 = std::min(thr, tg - 0.1);
      const double nn = release < 11.0 ? -1.0 : 10 - release;
      const double slope = nn / (tg - thr2);
      const double r = lref * slope + (10 - tg * slope);
      rise = r < 10 ? Coef(10, 0.01, sr) : Coef(10, r / 1000, sr);
      fall = Coef(10, attack / 1000, sr);
    }
    if (pfm == 6 && !read) {
      const double m = (std::fabs(dL) + std::fabs(dR)) / 2;
      tFast.Run(m), tSlow.Run(m);
      // An onset is where the slow follower is below half of the fast one: 0.1 against 0.3 gives
      // 0.67. The threshold test comes first, so silence does not reach the 0/0 ratio. The rise
      // then takes ten times the attack instead of mode 6's 999999 ms.
      if (tSlow.state > std::exp(thr * 0.11512925464970228) &&
          1.0 - std::clamp(tSlow.state / tFast.state, 0.0, 1.0) > 0.5)
        rise = Coef(10, 10 * attack / 1000, sr), fall = Coef(10, attack / 1000, sr);
    }
    // "Read" joins the automation points with 10 ms both ways; rise and fall are kept.
    if (read)
      gain.rise = gain.fall = Coef(10, 0.01, sr);
    else
      gain.rise = rise, gain.fall = fall;
    gain.Run(std::fabs(g));
    const double G = gain.state;
    if (preDelay == 1) {
      // The gain was worked out from the undelayed signal, so it acts ahead of the delayed audio.
      fL = Line(0, fL), fR = Line(1, fR), dL = Line(2, dL), dR = Line(3, dR);
      mL = Line(4, mL), mR = Line(5, mR);
      if (length > 0)
        index = index + 1 < length ? index + 1 : 0;
    }
    double yL, yR;
    // With a side chain the gain acts on the main input alone. Otherwise a non-zero focus scales
    // just the filtered band and adds the rest unchanged: input 1, band 0.6 and gain 2 give 1.2 +
    // 0.4 = 1.6.
    if (side)
      yL = mL * G, yR = mR * G;
    else if (focus == 0)
      yL = dL * G, yR = dR * G;
    else
      yL = fL * G + (dL - fL), yR = fR * G + (dR - fR);
    const double og = std::exp(outDb * 0.11512925464970228);
    yL *= og, yR *= og;
    outL = yL, outR = yR;
    output.Run(std::fabs(yL), std::fabs(yR));
    outHold.Run(output.Level());
    clip.Run(std::max(std::fabs(yL), std::fabs(yR)) > 1.0 ? 1.0 : 0.0);
    idleF.Run(idle);
    // The order must match RiderDsp's meterValues. The first five are in dB, the idle and clip
    // values linear.
    const double values[7] = {
        Db(slow.Level()), Db(inHold.value), Db(output.Level()), Db(outHold.value), Db(G),
        idleF.state,      clip.value};
    std::copy(values, values + 7, mv);
  }
};

// One stretch of audio with fixed settings.
struct Segment {
  RideArgs args;
  int preDelay;
  double attackMs, releaseMs, lowCut, highCut;
  double loudness; // peak of the input
};

Segment RandomSegment(Noise& rng) {
  auto pick = [&](int count) { return static_cast<int>(rng.Bits() % count); };
  const double targets[] = {-18, -24, -6, -40};
  // An offset of 0 puts the threshold on the target, which exercises the 0.1 dB gap in
  // auto-release.
  const double noiseLevels[] = {-30, -12, 0, -60};
  // The pair {3, -3} is crossed on purpose to reach the gMin > gMax case.
  const double limits[][2] = {{-6, 6}, {-12, 3}, {3, -3}, {0, 0}, {-24, 24}};
  const double times[] = {1, 5, 10.5, 50, 200, 2000, 5000};
  Segment s;
  s.args.preFilterMode = pick(10);
  s.args.autoRelease = pick(2);
  s.args.power = pick(5) ? 1 : 0;
  s.args.filterFocus = pick(2);
  s.args.idleGainDb = pick(3) * 4.0 - 4.0;
  s.args.outputGainDb = pick(3) * 6.0 - 6.0;
  s.args.gainAutomationMode = pick(4) ? pick(2) : 2;
  s.args.outGainDb = pick(13) - 6.0;
  s.args.sideChainMode = pick(3);
  s.args.targetDb = targets[pick(4)];
  s.args.thresholdDb = s.args.targetDb + noiseLevels[pick(4)];
  const auto& lim = limits[pick(5)];
  s.args.minGainDb = lim[0];
  s.args.maxGainDb = lim[1];
  s.preDelay = pick(2);
  s.attackMs = times[pick(7)];
  s.releaseMs = times[pick(7)];
  s.lowCut = 50.0 + pick(20) * 40.0;
  s.highCut = 2000.0 + pick(20) * 500.0;
  s.loudness = std::pow(10.0, -pick(5) * 0.5);
  return s;
}

TEST(RiderDspReference, LongRunMatchesNaiveTranscriptionBitForBit) {
  RiderDsp dsp;
  NaiveRider ref;
  double sr = 48000.0;
  dsp.Init(sr);
  ref.Init(sr);
  // Settings and audio draw from separate generators, so the number of samples in a segment does
  // not alter the settings that follow.
  Noise rng(2024), audio(99);
  Segment s = RandomSegment(rng);
  dsp.Configure(s.args.preFilterMode, s.preDelay, s.lowCut, s.highCut, s.attackMs, s.releaseMs, sr);
  ref.Configure(s.args.preFilterMode, s.preDelay, s.lowCut, s.highCut, s.attackMs, s.releaseMs, sr);

  // Runs on across segments, so the note pattern is not restarted at a settings change.
  long clock = 0;
  for (int seg = 0; seg < 120; ++seg) {
    SCOPED_TRACE(::testing::Message() << "segment " << seg);
    if (seg == 40 || seg == 80) { // a new sample rate
      sr = sr == 48000.0 ? 96000.0 : 44100.0;
      dsp.SetSampleRate(sr);
      ref.Rate(sr);
      dsp.Configure(s.args.preFilterMode, s.preDelay, s.lowCut, s.highCut, s.attackMs, s.releaseMs,
                    sr);
      ref.Configure(s.args.preFilterMode, s.preDelay, s.lowCut, s.highCut, s.attackMs, s.releaseMs,
                    sr);
    }
    // The set-up calls the plug-in makes between blocks.
    switch (rng.Bits() % 4) {
    case 0: // a pre-delay switch or a reset
      dsp.Configure(s.args.preFilterMode, s.preDelay, s.lowCut, s.highCut, s.attackMs, s.releaseMs,
                    sr);
      ref.Configure(s.args.preFilterMode, s.preDelay, s.lowCut, s.highCut, s.attackMs, s.releaseMs,
                    sr);
      break;
    case 1: // a filter corner or mode
      dsp.DesignFilters(s.args.preFilterMode, s.lowCut, s.highCut, sr);
      ref.Filters(s.args.preFilterMode, s.lowCut, s.highCut, sr);
      // The mode also decides the release time, so a mode change has to refresh the coefficients
      // too.
      [[fallthrough]];
    case 2: // attack, release, auto-release
      dsp.UpdateCoefficients(s.attackMs, s.releaseMs, s.args.preFilterMode, sr);
      ref.Coefficients(s.attackMs, s.releaseMs, s.args.preFilterMode, sr);
      break;
    // The stored attack, release, corners and pre-delay stay those of earlier calls, even though
    // the new segment drew others.
    default: // only the per-sample arguments change
      break;
    }
    ASSERT_EQ(dsp.PreDelayLength(), ref.length);

    const long length = 2000 + static_cast<long>(rng.Bits() % 6000);
    for (long i = 0; i < length; ++i, ++clock) {
      // Notes with attacks, on a bed of noise; the side chain is a different mixture.
      const double env = (clock / 1500) % 3 == 0 ? 0.05 : 1.0;
      const double tone = Sine(1.0, 110.0 * (1 + seg % 4), clock, sr);
      const double mL = s.loudness * env * (0.7 * tone + 0.3 * audio.Next());
      const double mR = s.loudness * env * (0.5 * tone + 0.5 * audio.Next());
      const double sL = 0.8 * audio.Next() * env, sR = s.loudness * tone;
      const RideArgs& a = s.args;
      Step(dsp, a, mL, mR, sL, sR);
      ref.Process(a.preFilterMode, a.autoRelease, a.power, a.filterFocus, a.idleGainDb,
                  a.outputGainDb, a.gainAutomationMode, a.outGainDb, a.sideChainMode, mL, mR, sL,
                  sR, a.thresholdDb, a.targetDb, a.minGainDb, a.maxGainDb);
      // Exact comparison, stopping at the first mismatch: the state feeds back, so later
      // differences would only be consequences.
      ASSERT_EQ(dsp.outL, ref.outL) << "sample " << i;
      ASSERT_EQ(dsp.outR, ref.outR) << "sample " << i;
      for (int m = 0; m < 7; ++m)
        ASSERT_EQ(dsp.meterValues[m], ref.mv[m]) << "meter " << m << ", sample " << i;
      ASSERT_EQ(dsp.riseCoeff, ref.rise) << "sample " << i;
    }
    s = RandomSegment(rng);
  }
}

} // namespace
