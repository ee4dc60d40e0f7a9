// The rider's building blocks against values worked out by hand from their formulas.

#include "dsp/Biquad.h"
#include "dsp/DelayLine.h"
#include "dsp/Follower.h"
#include "dsp/HoldEnvelope.h"
#include "dsp/LevelDetector.h"
#include "dsp/TransientDetector.h"
#include "tests/dsp/RiderTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace ridertest;

namespace {

// ---- Biquad ------------------------------------------------------------------------------

struct DesignCase {
  const char* name;
  bool highPass;
  double f, sr;
  double nb0, nb1, nb2, na1, na2;
};

const double kAlpha60 = std::sqrt(3.0) / 2.8; // sin(pi/3) / 1.4

// At a quarter of the rate cos w = 0 and alpha = 1/1.4, so a0 = 12/7 and a2 = 2/7. At a sixth
// of the rate cos w = 1/2.
const DesignCase kDesignCases[] = {
    {"HighPassQuarterRate", true, 11025.0, 44100.0, 7.0 / 24, -7.0 / 12, 7.0 / 24, 0.0, 1.0 / 6},
    {"LowPassQuarterRate", false, 12000.0, 48000.0, 7.0 / 24, 7.0 / 12, 7.0 / 24, 0.0, 1.0 / 6},
    {"HighPassSixthRate", true, 8000.0, 48000.0, 0.75 / (1 + kAlpha60), -1.5 / (1 + kAlpha60),
     0.75 / (1 + kAlpha60), -1.0 / (1 + kAlpha60), (1 - kAlpha60) / (1 + kAlpha60)},
    {"LowPassSixthRate", false, 7350.0, 44100.0, 0.25 / (1 + kAlpha60), 0.5 / (1 + kAlpha60),
     0.25 / (1 + kAlpha60), -1.0 / (1 + kAlpha60), (1 - kAlpha60) / (1 + kAlpha60)},
};

TEST(Biquad, DesignGivesTheNormalisedCoefficients) {
  for (const DesignCase& c : kDesignCases) {
    SCOPED_TRACE(c.name);
    Biquad b;
    if (c.highPass)
      b.DesignHighPass(c.f, c.sr);
    else
      b.DesignLowPass(c.f, c.sr);
    EXPECT_EQ(b.type, c.highPass ? 1 : 2);
    EXPECT_EQ(b.na0, 1.0);
    EXPECT_NEAR(b.nb0, c.nb0, 1e-15);
    EXPECT_NEAR(b.nb1, c.nb1, 1e-15);
    EXPECT_NEAR(b.nb2, c.nb2, 1e-15);
    EXPECT_NEAR(b.na1, c.na1, 1e-15);
    EXPECT_NEAR(b.na2, c.na2, 1e-15);
    // The designed set keeps a0 itself.
    EXPECT_NEAR(b.a0, c.f * 4 == c.sr ? 12.0 / 7 : 1 + kAlpha60, 1e-15);
  }
}

// With Q = 0.7 both sections pass 0.7 of a sine at the corner; far from it they pass or stop.
TEST(Biquad, ResponseAtCornerAndFarFromIt) {
  struct Probe {
    bool highPass;
    double hz, gain, tolerance;
  } probes[] = {
      {false, 1000.0, 0.7, 2e-3}, {true, 1000.0, 0.7, 2e-3},  {false, 50.0, 1.0, 2e-3},
      {true, 50.0, 0.0025, 1e-3}, {true, 12000.0, 1.0, 1e-2}, {false, 12000.0, 0.007, 4e-3},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(::testing::Message() << (p.highPass ? "high" : "low") << "-pass at " << p.hz);
    Biquad b;
    if (p.highPass)
      b.DesignHighPass(1000.0, kRate);
    else
      b.DesignLowPass(1000.0, kRate);
    std::vector<double> out;
    for (long n = 0; n < 2 * 44100; ++n) {
      const double y = b.Process(Sine(1.0, p.hz, n));
      if (n >= 44100)
        out.push_back(y);
    }
    EXPECT_NEAR(AmplitudeAt(out, p.hz), p.gain, p.tolerance);
  }
}

void Design(Biquad& b, bool highPass, double f, double sr = kRate) {
  if (highPass)
    b.DesignHighPass(f, sr);
  else
    b.DesignLowPass(f, sr);
}

TEST(Biquad, SameDesignKeepsTheRunningSectionAndBadCornerPassesThrough) {
  Biquad redesigned, kept;
  redesigned.DesignLowPass(500.0, kRate);
  kept.DesignLowPass(500.0, kRate);
  Noise noise(3);
  for (int i = 0; i < 2000; ++i) {
    if (i % 100 == 0)
      redesigned.DesignLowPass(500.0, kRate);
    const double x = noise.Next();
    ASSERT_EQ(redesigned.Process(x), kept.Process(x)) << i;
  }
  EXPECT_FALSE(redesigned.Changing());

  Biquad bad;
  bad.DesignLowPass(1000.0, 0.0); // w is infinite
  EXPECT_NEAR(bad.Process(0.3), 0.3, 1e-20);
  EXPECT_NEAR(bad.Process(-0.7), -0.7, 1e-20);
}

// The corner range reaches 22 kHz, above half of the lower sample rates; designed as
// written, sin(w) < 0 there and the section is unstable.
TEST(Biquad, CornersAboveHalfTheRateStayStable) {
  for (double rate : {8000.0, 12345.678, 22050.0}) {
    for (bool highPass : {false, true}) {
      Biquad b;
      if (highPass)
        b.DesignHighPass(22000.0, rate);
      else
        b.DesignLowPass(22000.0, rate);
      EXPECT_LT(std::fabs(b.na2), 1.0) << rate;
      double peak = 0.0;
      unsigned noise = 1;
      for (int i = 0; i < 20000; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double x = (noise >> 8) / double(1 << 24) * 2.0 - 1.0;
        peak = std::max(peak, std::fabs(b.Process(x)));
      }
      EXPECT_LT(peak, 100.0) << rate << (highPass ? " high-pass" : " low-pass");
    }
  }
  // Below the limit the design is the formula's.
  Biquad plain;
  plain.DesignLowPass(22000.0, 44100.0);
  const double w = 2.0 * 3.14159265358979323846 * 22000.0 / 44100.0;
  EXPECT_DOUBLE_EQ(plain.a1, -2.0 * std::cos(w));
}

// A corner jump run on the old history rings far above the input: from 20 kHz to 10 Hz the
// history's sample-to-sample step drives a near-double integrator. The cross-fade keeps
// every jump, one at a time or every sample, within the sections' own overshoot.
TEST(Biquad, CornerJumpsStayWithinTheInputsRange) {
  struct JumpCase {
    const char* name;
    bool highPass;
    double from, to;
    int period; // samples between designs
  } cases[] = {
      {"LowPass20kTo10", false, 20000, 10, 0},    {"HighPass20kTo10", true, 20000, 10, 0},
      {"LowPass10To20k", false, 10, 20000, 0},    {"HighPass10To20k", true, 10, 20000, 0},
      {"LowPassEverySample", false, 0, 0, 1},     {"HighPassEverySample", true, 0, 0, 1},
      {"LowPassEvery21Samples", false, 0, 0, 21}, {"HighPassEvery1000", true, 0, 0, 1000},
  };
  for (const JumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    Biquad b;
    Design(b, c.highPass, c.period ? 300.0 : c.from, 48000.0);
    Noise noise(11), corners(12);
    double peak = 0.0;
    for (int i = 0; i < 96000; ++i) {
      if (c.period == 0 && i == 48000) {
        Design(b, c.highPass, c.to, 48000.0);
      } else if (c.period > 0 && i % c.period == 0) {
        const double u = (corners.Next() + 1.0) / 2.0;
        Design(b, c.highPass, 10.0 + 21990.0 * u * u, 48000.0); // the knob's law
      }
      peak = std::max(peak, std::fabs(b.Process(0.5 * noise.Next())));
    }
    EXPECT_LT(peak, 2.0 * 0.5);
  }
}

// The fade starts on the previous design's own next output, and after 10 ms the section is
// the new design run from rest since the redesign. A design that arrives during the fade
// waits for its end; a section at rest takes a design up at once.
TEST(Biquad, RedesignCrossFadesFromThePreviousDesign) {
  const int fade = 441;
  Biquad b, previous, next, later;
  b.DesignLowPass(8000.0, kRate);
  previous.DesignLowPass(8000.0, kRate);
  next.DesignLowPass(200.0, kRate);
  later.DesignLowPass(3000.0, kRate);
  Noise noise(5);
  for (int i = 0; i < 1000; ++i) {
    const double x = noise.Next();
    ASSERT_EQ(b.Process(x), previous.Process(x));
  }
  b.DesignLowPass(200.0, kRate);
  EXPECT_TRUE(b.Changing());
  for (int i = 0; i < 3 * fade; ++i) {
    if (i == fade / 2) {
      b.DesignLowPass(3000.0, kRate);
      EXPECT_EQ(b.nb0, later.nb0) << "the design is stored at once";
    }
    const double x = noise.Next();
    const double out = b.Process(x), old = previous.Process(x), fresh = next.Process(x);
    const double second = i >= fade ? later.Process(x) : 0.0;
    if (i == 0) {
      EXPECT_EQ(out, old);
    } else if (i < fade) {
      const double t = static_cast<double>(fade - i) / fade;
      EXPECT_NEAR(out, fresh + (old - fresh) * t, 1e-12) << i;
    } else if (i == fade) {
      EXPECT_TRUE(b.Changing()) << "the waiting design fades in from here";
      EXPECT_NEAR(out, fresh, 1e-12) << "the first fade has ended";
    } else if (i >= 2 * fade) {
      EXPECT_NEAR(out, second, 1e-12) << "the waiting design from rest, " << i;
    }
  }
  EXPECT_FALSE(b.Changing());
}

TEST(Biquad, OverflowResetsHistory) {
  Biquad b;
  b.DesignHighPass(300.0, kRate);
  b.Process(1.7e308);
  b.Process(-1.7e308); // the sum overflows
  EXPECT_TRUE(std::isfinite(b.y1) && std::isfinite(b.x1));
  double y = 0.0;
  for (int i = 0; i < 100; ++i)
    y = b.Process(0.0);
  EXPECT_TRUE(std::isfinite(y));
  EXPECT_LT(std::fabs(y), 1e-20);
}

// ---- LevelDetector -----------------------------------------------------------------------

TEST(LevelDetector, HandWorkedSteps) {
  LevelDetector d;
  d.Reset(0.25);
  d.Update(1.0, 0.5); // m = 0.75 + 1e-15
  EXPECT_NEAR(d.s1, 0.1875, 1e-15);
  EXPECT_NEAR(d.s2, 0.046875, 1e-15);
  EXPECT_NEAR(d.Level(), 0.046875 * 2.356194490192345, 1e-15);

  // The second stage follows the first stage before it is clamped at 0.
  d.Reset(0.5);
  d.s2 = 0.402;
  d.Update(0.0, 0.0); // t1 = (0 - 0.2 - 0) * 0.5 = -0.1
  EXPECT_EQ(d.s1, 0.0);
  EXPECT_NEAR(d.s2, (-0.1 - 0.402) * 0.5 + 0.402, 1e-15);
}

TEST(LevelDetector, FullScaleSineReadsZeroDbAndSilenceMinus296) {
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "slow");
    LevelDetector d;
    d.Reset(fast ? LevelDetector::FastCoefficient(kRate) : LevelDetector::SlowCoefficient(kRate));
    double sum = 0.0;
    const long settle = 5 * 44100, window = 4410;
    for (long n = 0; n < settle + window; ++n) {
      const double x = std::fabs(Sine(1.0, 1000.0, n));
      d.Update(x, x);
      if (n >= settle)
        sum += d.Level();
    }
    EXPECT_NEAR(sum / window, 1.0, 0.002); // 3.015 / 3.01 in theory

    bool neverNegative = true;
    for (long n = 0; n < 20 * 44100; ++n) {
      d.Update(0.0, 0.0);
      neverNegative = neverNegative && d.s1 >= 0.0 && d.s2 >= 0.0;
    }
    EXPECT_TRUE(neverNegative);
    const double silenceDb = std::log(1e-15 * 2.01 / 3.01 * 2.356194490192345) * 8.685889638065037;
    EXPECT_NEAR(std::log(d.Level()) * d.dbFactor, silenceDb, 0.01);
    EXPECT_NEAR(silenceDb, -296.06, 0.01);
  }
}

// ---- HoldEnvelope ------------------------------------------------------------------------

TEST(HoldEnvelope, HoldsForHoldSamplesThenReleasesOnTheNext) {
  HoldEnvelope h;
  h.holdSamples = 3;
  h.release = 0.5;
  struct StepCase {
    double in, value;
    int state;
  } steps[] = {
      {0.0, 0.0, 0},                                  // not started: nothing happens
      {1.0, 1.0, 1},                                  // instant attack
      {0.0, 1.0, 1},  {0.0, 1.0, 1},   {0.0, 1.0, 1}, // held three samples
      {0.0, 0.5, 4},                                  // released on the next
      {0.0, 0.25, 4}, {0.2, 0.225, 4},                // releases towards the input
      {0.9, 0.9, 1},                                  // a new peak restarts the hold
      {0.1, 0.9, 1},  {0.1, 0.9, 1},   {0.1, 0.9, 1}, {0.1, 0.5, 4},
  };
  int i = 0;
  for (const StepCase& s : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << i++);
    h.Update(s.in);
    EXPECT_DOUBLE_EQ(h.value, s.value);
    EXPECT_EQ(h.state, s.state);
  }
}

// ---- Follower ----------------------------------------------------------------------------

TEST(Follower, RisesAndFallsWithItsOwnCoefficients) {
  Follower f;
  f.rise = 0.5;
  f.fall = 0.25;
  const double in[] = {1.0, 1.0, 0.0, 0.1875, 0.5};
  const double expected[] = {0.5, 0.75, 0.1875, 0.1875, 0.34375};
  for (int i = 0; i < 5; ++i) {
    f.Update(in[i]);
    EXPECT_DOUBLE_EQ(f.state, expected[i]) << "step " << i;
  }
  f.Update(INFINITY); // inf + (s - inf) * c is NaN
  EXPECT_EQ(f.state, 0.0);
  f.Update(1.0);
  EXPECT_DOUBLE_EQ(f.state, 0.5);
}

// ---- DelayLine ---------------------------------------------------------------------------

TEST(DelayLine, DelaysByExactlyItsLength) {
  for (const int length : {0, 1, 5, 441}) {
    SCOPED_TRACE(length);
    DelayLine line;
    line.Allocate(441, length);
    for (int n = 0; n < 2000; ++n) {
      const double expected = n >= length ? 1.0 + (n - length) : 0.0;
      ASSERT_EQ(line.Process(1.0 + n), expected) << "sample " << n;
    }
  }
}

// Runs of any size, across the end of the ring, give what sample-by-sample steps give.
TEST(DelayLine, BlocksMatchSteps) {
  for (const int length : {0, 1, 7, 441}) {
    SCOPED_TRACE(length);
    DelayLine steps, blocks;
    steps.Allocate(441, length);
    blocks.Allocate(441, length);
    double x = 0.0;
    for (const int run : {1, 3, 440, 441, 442, 1000, 2, 5}) {
      std::vector<double> in(static_cast<std::size_t>(run)), out(in.size()), expect(in.size());
      for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = x += 1.0;
        expect[i] = steps.Process(in[i]);
      }
      blocks.ProcessBlock(in.data(), out.data(), run);
      EXPECT_EQ(out, expect) << "run " << run;
      EXPECT_EQ(blocks.Index(), steps.Index());
    }
  }
}

// Idle and clip LEDs release towards 0: they reach exactly 0 instead of going subnormal,
// which would cost many times more per step.
TEST(Follower, ReleasingToZeroNeverGoesSubnormal) {
  Follower f;
  f.rise = f.fall = 0.5;
  f.state = 1.0;
  HoldEnvelope h;
  h.release = 0.5;
  h.value = 1.0;
  h.state = HoldEnvelope::kReleasing;
  for (int i = 0; i < 1200; ++i) {
    f.Update(0.0);
    h.Update(0.0);
    ASSERT_FALSE(std::fpclassify(f.state) == FP_SUBNORMAL) << "step " << i;
    ASSERT_FALSE(std::fpclassify(h.value) == FP_SUBNORMAL) << "step " << i;
  }
  EXPECT_EQ(f.state, 0.0);
  EXPECT_EQ(h.value, 0.0);
  EXPECT_EQ(h.state, HoldEnvelope::kReleasing);
}

TEST(DelayLine, SwitchingOnStartsFromSilenceAndLengthIsCapped) {
  DelayLine line;
  line.Allocate(8, 8);
  for (int n = 0; n < 13; ++n)
    line.Process(100.0 + n);
  line.SetLength(0);
  EXPECT_EQ(line.Process(7.0), 7.0);
  line.SetLength(20); // beyond the capacity
  EXPECT_EQ(line.Length(), 8);
  for (int n = 0; n < 8; ++n)
    EXPECT_EQ(line.Process(1.0), 0.0) << "stale sample at " << n;
  EXPECT_EQ(line.Process(2.0), 1.0);

  // Shortening keeps the buffer and an index inside the new length.
  line.SetLength(3);
  EXPECT_LT(line.Index(), 3);
}

// ---- TransientDetector -------------------------------------------------------------------

TEST(TransientDetector, ReportsOnsetsOnlyAtTheAttackOfALoudEnoughNote) {
  TransientDetector t;
  t.Prepare(kRate);
  t.Clear();
  const double thresholdDb = -48.0;
  auto onsets = [&](long samples, double amplitude) {
    int count = 0;
    for (long n = 0; n < samples; ++n) {
      const double x = Sine(amplitude, 200.0, n);
      const int flag = t.Update(x, -x, thresholdDb);
      EXPECT_EQ(flag, t.onset);
      EXPECT_GE(t.measure, 0.0);
      EXPECT_LE(t.measure, 1.0);
      count += flag;
    }
    return count;
  };
  EXPECT_EQ(onsets(4410, 0.0), 0);
  const int attack = onsets(441, 0.5);
  EXPECT_GT(attack, 50);
  EXPECT_EQ(onsets(44100, 0.5), 0) << "a steady note is no onset";
  EXPECT_EQ(onsets(44100, 0.05), 0) << "a quieter note after a loud one is no onset";
  EXPECT_EQ(onsets(44100, 0.0), 0);
  EXPECT_EQ(onsets(44100, 0.002), 0) << "below the threshold";
  EXPECT_GT(onsets(441, 0.5), 50) << "the next note";
}

TEST(TransientDetector, CoefficientsFollowTheRate) {
  TransientDetector t;
  t.Prepare(48000.0);
  // After the time constant the remaining distance is 1/30.
  EXPECT_NEAR(std::pow(t.fastEnv.rise, 0.001 * 48000.0), 1.0 / 30, 1e-12);
  EXPECT_NEAR(std::pow(t.slowEnv.rise, 0.02 * 48000.0), 1.0 / 30, 1e-12);
  EXPECT_NEAR(std::pow(t.fastEnv.fall, 0.2 * 48000.0), 1.0 / 30, 1e-12);
  EXPECT_EQ(t.fastEnv.fall, t.slowEnv.fall);
}

} // namespace
