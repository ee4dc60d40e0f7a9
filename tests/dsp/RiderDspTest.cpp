// RiderDsp: set-up, the gain law, auto-release, "Bass", filter focus, pre-delay and the
// handling of bad input.

#include "dsp/RiderDsp.h"
#include "tests/dsp/RiderTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace ridertest;

namespace {

double CoeffMs(double ms, double sr = kRate) {
  return std::pow(10.0, -1.0 / (ms / 1000.0 * sr));
}

// The time in ms for which c is the decade coefficient.
double MsOfCoeff(double c, double sr = kRate) {
  return -1000.0 / (std::log10(c) * sr);
}

// ---- Set-up ------------------------------------------------------------------------------

TEST(RiderDspSetup, DelayCapacityPerSampleRate) {
  struct RateCase {
    double sr;
    int n;
  } cases[] = {{44100.0, 441}, {48000.0, 480}, {88200.0, 882}, {96000.0, 960}, {22050.0, 220}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.sr);
    RiderDsp fresh;
    MakeRider(fresh, 0, 1, 10, 10, c.sr);
    EXPECT_EQ(fresh.DelayCapacity(), c.n);
    EXPECT_EQ(fresh.PreDelayLength(), c.n);

    // A rate change after construction re-derives the same as a fresh set-up.
    RiderDsp moved;
    MakeRider(moved, 0, 1, 10, 10, 44100.0);
    moved.SetSampleRate(c.sr);
    moved.Configure(0, 1, 300, 3400, 10, 10, c.sr);
    EXPECT_EQ(moved.DelayCapacity(), c.n);
    EXPECT_EQ(moved.PreDelayLength(), c.n);
    for (const DelayLine& line : moved.delayLines) {
      EXPECT_EQ(line.Capacity(), c.n);
      EXPECT_EQ(line.Length(), c.n);
    }
    EXPECT_EQ(moved.transient.fastEnv.rise, fresh.transient.fastEnv.rise);
    EXPECT_EQ(moved.transient.slowEnv.rise, fresh.transient.slowEnv.rise);
    EXPECT_EQ(moved.transient.slowEnv.fall, fresh.transient.slowEnv.fall);

    moved.Configure(0, 0, 300, 3400, 10, 10, c.sr);
    EXPECT_EQ(moved.PreDelayLength(), 0);
    moved.SetSampleRate(c.sr); // with the switch off the lines stay at length 0
    EXPECT_EQ(moved.PreDelayLength(), 0);
    EXPECT_EQ(moved.delayLines[0].Length(), 0);
  }
}

TEST(RiderDspSetup, ConfigureSetsCoefficientsAndClearsOnlyTheDetectors) {
  RiderDsp dsp;
  MakeRider(dsp, 5, 1, 100.0, 1000.0);
  EXPECT_EQ(dsp.riseCoeff, CoeffMs(1000.0));
  EXPECT_EQ(dsp.fallCoeff, CoeffMs(100.0));
  EXPECT_EQ(dsp.inputHold.holdSamples, 88200);
  EXPECT_EQ(dsp.outputHold.holdSamples, 88200);
  EXPECT_EQ(dsp.clipHold.holdSamples, 132300);
  EXPECT_NEAR(std::pow(dsp.inputHold.release, 4410), 0.1, 1e-12); // a decade in 0.1 s
  EXPECT_NEAR(std::pow(dsp.clipHold.release, 441), 0.1, 1e-12);
  EXPECT_NEAR(std::pow(dsp.idleFollower.rise, 44100), 0.1, 1e-12);
  EXPECT_EQ(dsp.idleFollower.rise, dsp.idleFollower.fall);

  RideArgs a;
  a.preFilterMode = 5;
  long clock = 0;
  RunSine(dsp, a, 0.3, 0.3, 4410, clock);
  const Biquad highPass = dsp.highPassL;
  const double gain = dsp.gainFollower.state, hold = dsp.inputHold.value;
  const double delayed = dsp.delayLines[4].Process(0.0);

  dsp.Configure(5, 1, 300, 3400, 100.0, 1000.0, kRate);
  EXPECT_EQ(dsp.fastDetector.s2, 0.0);
  EXPECT_EQ(dsp.slowDetector.s1, 0.0);
  EXPECT_EQ(dsp.mainDetector.s2, 0.0);
  EXPECT_EQ(dsp.outputDetector.s2, 0.0);
  EXPECT_EQ(dsp.highPassL.y1, highPass.y1);
  EXPECT_EQ(dsp.gainFollower.state, gain);
  EXPECT_EQ(dsp.inputHold.value, hold);
  EXPECT_NE(delayed, 0.0);
  EXPECT_NE(dsp.delayLines[4].Process(0.0), 0.0) << "an unchanged switch keeps the lines";
}

TEST(RiderDspSetup, PreFilterCornersByMode) {
  struct ModeCase {
    int mode;
    double low, high; // expected corners, 0 = unchanged
  } cases[] = {{1, 120, 9000}, {2, 120, 9000}, {3, 120, 9000}, {4, 300, 3400}, {5, 300, 10200},
               {6, 50, 1500},  {0, 0, 0},      {7, 0, 0},      {9, 0, 0}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    RiderDsp dsp;
    dsp.Init(kRate);
    dsp.DesignFilters(3, 777, 7777, kRate);
    const Biquad before = dsp.lowPassR;
    dsp.DesignFilters(c.mode, 120, 9000, kRate);
    Biquad hp, lp;
    hp.DesignHighPass(c.low ? c.low : 777, kRate);
    lp.DesignLowPass(c.high ? c.high : 7777, kRate);
    for (const Biquad* b : {&dsp.highPassL, &dsp.highPassR}) {
      EXPECT_EQ(b->nb0, hp.nb0);
      EXPECT_EQ(b->na1, hp.na1);
      EXPECT_EQ(b->type, 1);
    }
    for (const Biquad* b : {&dsp.lowPassL, &dsp.lowPassR}) {
      EXPECT_EQ(b->nb0, lp.nb0);
      EXPECT_EQ(b->na2, lp.na2);
      EXPECT_EQ(b->type, 2);
    }
    if (c.low == 0) {
      EXPECT_EQ(dsp.lowPassR.a0, before.a0);
    }
  }
}

TEST(RiderDspSetup, UpdateCoefficientsUsesTheFixedReleaseInBass) {
  RiderDsp dsp;
  MakeRider(dsp, 5, 0, 100.0, 1000.0);
  dsp.UpdateCoefficients(50.0, 2000.0, 6, 48000.0);
  EXPECT_EQ(dsp.releaseMs, 999999.0);
  EXPECT_EQ(dsp.attackMs, 50.0);
  EXPECT_EQ(dsp.sampleRate, 48000.0);
  EXPECT_EQ(dsp.riseCoeff, std::pow(10.0, -1.0 / (999.999 * 48000.0)));
  EXPECT_EQ(dsp.fallCoeff, std::pow(10.0, -1.0 / (0.05 * 48000.0)));
  dsp.UpdateCoefficients(50.0, 2000.0, 5, 48000.0); // back from "Bass"
  EXPECT_EQ(dsp.releaseMs, 2000.0);
  EXPECT_EQ(dsp.riseCoeff, std::pow(10.0, -1.0 / (2.0 * 48000.0)));

  dsp.Configure(6, 0, 300, 3400, 50.0, 2000.0, kRate);
  EXPECT_EQ(dsp.releaseMs, 999999.0);
}

// ---- Gain law ----------------------------------------------------------------------------

// One second of a 1 kHz sine, attack and release 10 ms: the applied gain has settled.
class GainLaw : public ::testing::Test {
protected:
  void SetUp() override { MakeRider(dsp); }
  double Settle(const RideArgs& a, double mainDb, double scDb, double seconds = 1.0) {
    RunSine(dsp, a, Lin(mainDb), Lin(scDb), static_cast<long>(seconds * kRate), clock);
    return dsp.meterValues[RiderDsp::kMeterGainDb];
  }
  RiderDsp dsp;
  long clock = 0;
};

// A sine of peak A reads 20 log10(3.015 / 3.01) = +0.0144 dB above A.
constexpr double kSineReading = 0.0144;

TEST_F(GainLaw, SettlesWithinTheLimits) {
  struct LawCase {
    const char* name;
    double aboveTarget;
    double expectedDb;
    double minDb = -6, maxDb = 6, idleDb = 0; // the factory limits unless given
    bool idle = false;
  } cases[] = {
      {.name = "6 dB above, limits 6", .aboveTarget = 6, .expectedDb = -6},
      {.name = "12 dB above, limits 6", .aboveTarget = 12, .expectedDb = -6},
      {.name = "3 dB above", .aboveTarget = 3, .expectedDb = -3 - kSineReading},
      {.name = "4 dB below", .aboveTarget = -4, .expectedDb = 4 - kSineReading},
      {.name = "12 dB below", .aboveTarget = -12, .expectedDb = 6},
      {.name = "crossed limits, loud", .aboveTarget = 6, .expectedDb = 3, .minDb = 3, .maxDb = -3},
      {.name = "crossed limits, quiet",
       .aboveTarget = -12,
       .expectedDb = 3,
       .minDb = 3,
       .maxDb = -3},
      {.name = "below the threshold: idle gain",
       .aboveTarget = -40,
       .expectedDb = -4,
       .idleDb = -4,
       .idle = true},
  };
  for (const LawCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    RideArgs a;
    a.minGainDb = c.minDb;
    a.maxGainDb = c.maxDb;
    a.idleGainDb = c.idleDb;
    a.thresholdDb = a.targetDb - 30.0;
    EXPECT_NEAR(Settle(a, a.targetDb + c.aboveTarget, -100), c.expectedDb, 0.02);
    // One second per decade: 0.9 after a second of idling.
    EXPECT_NEAR(dsp.meterValues[RiderDsp::kMeterIdle], c.idle ? 0.9 : 0.0, 1e-3);
    // The ride: output = input times the applied gain.
    const double in = Sine(Lin(a.targetDb + c.aboveTarget), 1000.0, clock - 1);
    EXPECT_NEAR(dsp.outL, in * dsp.gainFollower.state, 1e-15);
  }
}

TEST_F(GainLaw, PowerOffReturnsToUnityWithTheLastCoefficients) {
  RideArgs a;
  a.outputGainDb = 6.0;
  EXPECT_NEAR(Settle(a, a.targetDb + 6, -100), -6.0, 0.02);
  a.power = 0;
  dsp.riseCoeff = CoeffMs(50.0); // not recomputed while power is off
  dsp.fallCoeff = 0.123;
  EXPECT_NEAR(Settle(a, a.targetDb + 6, -100), 0.0, 1e-6);
  EXPECT_EQ(dsp.riseCoeff, CoeffMs(50.0));
  EXPECT_EQ(dsp.fallCoeff, 0.123);
  EXPECT_NEAR(dsp.meterValues[RiderDsp::kMeterIdle], 0.9, 1e-3);
  const double in = Sine(Lin(a.targetDb + 6), 1000.0, clock - 1);
  EXPECT_NEAR(dsp.outL, in * Lin(6.0), 1e-9);

  // Auto-release still sets the rise for the target level: 10 ms.
  a.autoRelease = 1;
  Settle(a, a.targetDb + 6, -100, 0.01);
  EXPECT_EQ(dsp.riseCoeff, CoeffMs(10.0));
}

TEST_F(GainLaw, ReadModeAppliesTheAutomatedGainSmoothedOverTenMs) {
  RideArgs a;
  a.gainAutomationMode = 2;
  a.outGainDb = 5.0;
  a.autoRelease = 1; // no effect in "Read"
  dsp.riseCoeff = CoeffMs(20.0);
  dsp.fallCoeff = CoeffMs(30.0);
  EXPECT_NEAR(Settle(a, a.targetDb + 6, -100), 5.0, 1e-9); // the level plays no part
  EXPECT_EQ(dsp.meterValues[RiderDsp::kMeterIdle], 0.0);

  // Every step, falling or rising, uses the coefficient for 10 ms; the rider's own rise and
  // fall coefficients are kept for when the mode changes back.
  for (const double outGainDb : {-3.0, 4.0}) {
    SCOPED_TRACE(outGainDb);
    const double before = dsp.gainFollower.state;
    a.outGainDb = outGainDb;
    Step(dsp, a, 0.1, 0.1, 0, 0);
    EXPECT_EQ(dsp.gainFollower.state, Lin(outGainDb) + (before - Lin(outGainDb)) * CoeffMs(10.0));
    EXPECT_EQ(dsp.riseCoeff, CoeffMs(20.0));
    EXPECT_EQ(dsp.fallCoeff, CoeffMs(30.0));
  }
  // A jump of the automated gain is joined within a few tens of ms: 1/1000 of it is left after
  // 30 ms.
  const double from = dsp.gainFollower.state;
  a.outGainDb = -12.0;
  Settle(a, a.targetDb + 6, -100, 0.03);
  EXPECT_NEAR(dsp.gainFollower.state, Lin(-12.0), (from - Lin(-12.0)) * 1.01e-3);

  a.power = 0;
  EXPECT_NEAR(Settle(a, a.targetDb + 6, -100), 0.0, 1e-9);
  EXPECT_NEAR(dsp.meterValues[RiderDsp::kMeterIdle], 0.9, 1e-3);

  // Values above 2 also count as "Read" but apply no automation.
  a.power = 1;
  a.gainAutomationMode = 3;
  EXPECT_NEAR(Settle(a, a.targetDb + 6, -100), 0.0, 1e-9);

  // Back in "Off", the next step runs with the kept coefficients.
  a.gainAutomationMode = 0;
  a.power = 0;
  a.autoRelease = 0;
  dsp.gainFollower.state = 0.5;
  Step(dsp, a, 0.1, 0.1, 0, 0);
  EXPECT_EQ(dsp.gainFollower.state, 1.0 + (0.5 - 1.0) * CoeffMs(20.0));
}

TEST_F(GainLaw, WriteModeRidesLikeOff) {
  RideArgs a;
  a.gainAutomationMode = 1;
  a.outGainDb = 12.0; // ignored
  EXPECT_NEAR(Settle(a, a.targetDb + 6, -100), -6.0, 0.02);
}

TEST_F(GainLaw, SideChainModes) {
  RideArgs a;
  a.sideChainMode = 1; // "Follow": the main follows the side chain's level
  EXPECT_NEAR(Settle(a, -30.0, -26.0), 4.0, 0.02);
  EXPECT_NEAR(Settle(a, -30.0, -30.0), 0.0, 0.02);
  EXPECT_NEAR(Settle(a, -20.0, -40.0), -6.0, 0.02);

  a.sideChainMode = 2; // "Fix": the side chain's level drives the main towards the target
  EXPECT_NEAR(Settle(a, -60.0, a.targetDb + 6), -6.0, 0.02);
  const double in = Sine(Lin(-60.0), 1000.0, clock - 1);
  EXPECT_NEAR(dsp.outL, in * dsp.gainFollower.state, 1e-18) << "the ride is on the main";
  EXPECT_NEAR(Settle(a, -10.0, a.targetDb - 40.0), 0.0, 0.02) << "idle on a quiet side chain";
}

// A fresh rider plays its first samples at unity gain rather than fading them in; the idle
// follower still starts at 0 (riding).
TEST(RiderDsp, FirstSamplesPassAtUnity) {
  RiderDsp dsp;
  MakeRider(dsp, 0, 0, 10.0, 2000.0);
  EXPECT_EQ(dsp.gainFollower.state, 1.0);
  EXPECT_EQ(dsp.idleFollower.state, 0.0);
  RideArgs a;
  a.power = 0; // the target is unity, so the gain stays exactly there
  for (const double x : {0.25, -0.5, 0.125}) {
    Step(dsp, a, x, x, 0.0, 0.0);
    EXPECT_EQ(dsp.outL, x);
    EXPECT_EQ(dsp.meterValues[RiderDsp::kMeterGainDb], 0.0);
  }
  // Idle with the power off: rising from 0 by one second per decade.
  EXPECT_NEAR(dsp.idleFollower.state, 1.0 - std::pow(std::pow(10.0, -1.0 / kRate), 3), 1e-15);
}

// ---- Auto-release ------------------------------------------------------------------------

TEST(AutoRelease, RiseTimeSlidesFromReleaseAtThresholdToTenMsAtTarget) {
  struct ArCase {
    const char* name;
    double releaseMs, noiseDb, levelDb;
  } cases[] = {
      {"between threshold and target", 2000, -30, -33},
      {"near the threshold", 2000, -30, -47},
      {"short release counts as 11 ms", 5, -30, -33},
      {"above target: 10 ms floor", 2000, -30, -12},
      {"idle: 10 ms", 2000, -30, -70},
      {"noise level 0: no division by zero", 2000, 0, -12},
  };
  for (const ArCase& c : cases) {
    SCOPED_TRACE(c.name);
    RiderDsp dsp;
    MakeRider(dsp, 0, 0, 10.0, c.releaseMs);
    RideArgs a;
    a.autoRelease = 1;
    a.thresholdDb = a.targetDb + c.noiseDb;
    long clock = 0;
    RunSine(dsp, a, Lin(c.levelDb), 0, 22050, clock);
    const double level = std::log(dsp.fastDetector.Level()) * 8.685889638065037;
    const double floorDb = std::fmin(a.thresholdDb, a.targetDb - 0.1);
    const double slowest = c.releaseMs < 11 ? 11.0 : c.releaseMs;
    double expectedMs = 10.0;
    if (level > a.thresholdDb) {
      const double along = (level - floorDb) / (a.targetDb - floorDb); // 0 at floor, 1 at target
      expectedMs = std::fmax(10.0, slowest + (10.0 - slowest) * along);
    }
    ASSERT_TRUE(std::isfinite(dsp.riseCoeff));
    EXPECT_NEAR(MsOfCoeff(dsp.riseCoeff), expectedMs, 1e-6 * expectedMs);
    EXPECT_EQ(dsp.fallCoeff, CoeffMs(10.0));
  }
}

// ---- "Bass" ------------------------------------------------------------------------------

TEST(BassMode, GainRisesOnlyAtOnsets) {
  RiderDsp dsp;
  MakeRider(dsp, 6, 0, 10.0, 200.0);
  RideArgs a;
  a.preFilterMode = 6;
  a.autoRelease = 1;            // off in "Bass"
  dsp.gainFollower.state = 1.0; // as after riding in another mode
  long clock = 0;
  RunSine(dsp, a, Lin(a.targetDb + 6), 0, 44100, clock, 200.0);
  const double loud = dsp.meterValues[RiderDsp::kMeterGainDb];
  EXPECT_NEAR(loud, -6.0, 0.1);

  // Quieter without a new attack: the gain wants +6 dB but rises with the 999999 ms release,
  // a thousandth of a decade per second.
  RunSine(dsp, a, Lin(a.targetDb - 6), 0, 44100, clock, 200.0);
  EXPECT_EQ(dsp.riseCoeff, CoeffMs(999999.0));
  const double drift = 20 * std::log10(Lin(6) - (Lin(6) - Lin(loud)) * std::pow(10.0, -0.001));
  EXPECT_NEAR(dsp.meterValues[RiderDsp::kMeterGainDb], drift, 0.005);

  // A gap and a new note: its attack lets the gain rise with ten times the attack time.
  RunSine(dsp, a, 0.0, 0, 4410, clock, 200.0);
  const double beforeNote = dsp.meterValues[RiderDsp::kMeterGainDb];
  int onsetSamples = 0;
  for (int n = 0; n < 4410; ++n, ++clock) {
    const double x = Sine(Lin(a.targetDb - 6), 200.0, clock);
    Step(dsp, a, x, x, 0, 0);
    if (dsp.transient.onset) {
      ++onsetSamples;
      EXPECT_EQ(dsp.riseCoeff, CoeffMs(100.0));
      EXPECT_EQ(dsp.fallCoeff, CoeffMs(10.0));
    }
  }
  EXPECT_GT(onsetSamples, 10);
  EXPECT_GT(dsp.meterValues[RiderDsp::kMeterGainDb], beforeNote + 0.5);
}

// ---- Filter focus ------------------------------------------------------------------------

TEST(FilterFocus, OnlyThePreFilteredBandIsRidden) {
  // A loud 5 kHz tone above a 1 kHz low cut, and a 50 Hz tone below it.
  auto run = [](int mode, int focus, std::vector<double>& out) {
    RiderDsp dsp;
    MakeRider(dsp, mode, 0, 10.0, 10.0, kRate, 1000.0, 3400.0);
    RideArgs a;
    a.preFilterMode = mode;
    a.filterFocus = focus;
    for (long n = 0; n < 2 * 44100; ++n) {
      const double x = Sine(Lin(a.targetDb + 6), 5000.0, n) + Sine(0.05, 50.0, n);
      Step(dsp, a, x, x, 0, 0);
      if (n >= 44100)
        out.push_back(dsp.outL);
    }
  };
  std::vector<double> focused, whole;
  run(1, 1, focused);
  run(1, 0, whole);
  const double half = Lin(-6.0), highIn = Lin(-12.0);
  // The low cut's phase shift at 5 kHz leaves a little of the tone in the unridden part.
  EXPECT_NEAR(AmplitudeAt(focused, 5000.0), highIn * half, 0.05 * highIn);
  EXPECT_NEAR(AmplitudeAt(focused, 50.0), 0.05, 0.001) << "the low band passes";
  EXPECT_NEAR(AmplitudeAt(whole, 5000.0), highIn * half, 0.01 * highIn);
  EXPECT_NEAR(AmplitudeAt(whole, 50.0), 0.05 * half, 0.001);

  // With the pre-filter off, focus changes nothing.
  std::vector<double> offFocused, offWhole;
  run(0, 1, offFocused);
  run(0, 0, offWhole);
  EXPECT_EQ(offFocused, offWhole);
}

// ---- Pre-delay ---------------------------------------------------------------------------

TEST(PreDelay, DelayedAudioMeetsTheUndelayedRide) {
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    RiderDsp delayed, direct;
    MakeRider(delayed, mode, 1, 10.0, 50.0);
    MakeRider(direct, mode, 0, 10.0, 50.0);
    ASSERT_EQ(delayed.PreDelayLength(), 441);
    ASSERT_EQ(direct.PreDelayLength(), 0);
    RideArgs a;
    a.preFilterMode = mode;
    a.filterFocus = mode; // with the low cut, the filtered signal is delayed too
    Noise noise(7);
    std::vector<double> in, filtered;
    const int n = 441;
    for (long i = 0; i < 20000; ++i) {
      const double envelope = (i / 3000) % 2 ? 0.5 : 0.02; // bursts for the gain to chase
      const double x = envelope * noise.Next();
      Step(delayed, a, x, x, 0, 0);
      Step(direct, a, x, x, 0, 0);
      in.push_back(x);
      filtered.push_back(mode ? direct.highPassL.y : x);
      const double g = direct.gainFollower.state;
      ASSERT_EQ(delayed.gainFollower.state, g) << "detection is not delayed, sample " << i;
      double expected = 0.0;
      if (i >= n) {
        const double d = in[i - n], f = filtered[i - n];
        expected = mode ? f * g + (d - f) : d * g;
      }
      ASSERT_EQ(delayed.outL, expected) << "sample " << i;
    }
  }
}

TEST(PreDelay, SwitchingOnAgainPlaysNoOldAudio) {
  RiderDsp dsp;
  MakeRider(dsp, 0, 1);
  RideArgs a;
  a.power = 0; // unity gain once settled
  long clock = 0;
  RunSine(dsp, a, 0.5, 0.5, 44100, clock);
  dsp.Configure(0, 0, 300, 3400, 10, 10, kRate);
  EXPECT_EQ(dsp.PreDelayLength(), 0);
  RunSine(dsp, a, 0.5, 0.5, 100, clock);
  dsp.Configure(0, 1, 300, 3400, 10, 10, kRate);
  EXPECT_EQ(dsp.PreDelayLength(), 441);
  for (int i = 0; i < 441; ++i) {
    Step(dsp, a, 0.25, 0.25, 0, 0);
    ASSERT_EQ(dsp.outL, 0.0) << "sample " << i;
  }
  Step(dsp, a, 0.25, 0.25, 0, 0);
  EXPECT_NEAR(dsp.outL, 0.25, 1e-9);
}

// ---- Bad input ---------------------------------------------------------------------------

TEST(BadInput, NonFiniteSamplesActAsSilence) {
  RiderDsp clean, dirty;
  MakeRider(clean, 5, 1);
  MakeRider(dirty, 5, 1);
  RideArgs a;
  a.preFilterMode = 5;
  a.autoRelease = 1;
  const double bad[] = {NAN, INFINITY, -INFINITY};
  Noise noise(3);
  for (const int sc : {0, 1, 2}) {
    a.sideChainMode = sc;
    for (long i = 0; i < 30000; ++i) {
      double in[4], cleanIn[4];
      for (int c = 0; c < 4; ++c) {
        in[c] = cleanIn[c] = 0.3 * noise.Next();
        if (noise.Bits() % 7 == 0) {
          in[c] = bad[noise.Bits() % 3];
          cleanIn[c] = 0.0;
        }
      }
      Step(clean, a, cleanIn[0], cleanIn[1], cleanIn[2], cleanIn[3]);
      Step(dirty, a, in[0], in[1], in[2], in[3]);
      ASSERT_EQ(dirty.outL, clean.outL) << "sample " << i;
      ASSERT_EQ(dirty.outR, clean.outR) << "sample " << i;
      ASSERT_EQ(dirty.meterValues, clean.meterValues) << "sample " << i;
    }
  }
}

// Host buffers are float, so FLT_MAX is the largest sample a host can send; the detectors
// then need seconds to come back down from +770 dB.
TEST(BadInput, HugeSamplesDoNotPoisonTheState) {
  struct HugeCase {
    double value;
    double seconds;
  } cases[] = {{1e30, 15}, {3.4028234663852886e38, 25}};
  for (const HugeCase& c : cases) {
    SCOPED_TRACE(c.value);
    RiderDsp clean, hit;
    MakeRider(clean, 5, 1);
    MakeRider(hit, 5, 1);
    RideArgs a;
    a.preFilterMode = 5;
    a.autoRelease = 1;
    a.sideChainMode = 1;
    long clockClean = 0, clockHit = 0;
    RunSine(clean, a, 0.1, 0.1, 44100, clockClean);
    RunSine(hit, a, 0.1, 0.1, 44100, clockHit);
    for (int i = 0; i < 500; ++i, ++clockHit)
      Step(hit, a, c.value, -c.value, c.value, -c.value);
    const long after = static_cast<long>(c.seconds * kRate);
    RunSine(hit, a, 0.1, 0.1, after, clockHit);
    RunSine(clean, a, 0.1, 0.1, after + 500, clockClean);
    for (int m = 0; m < RiderDsp::kMeterValues; ++m)
      EXPECT_NEAR(hit.meterValues[m], clean.meterValues[m], 0.01) << "meter " << m;
    EXPECT_NEAR(hit.outL, clean.outL, 1e-4);
  }
}

// Samples so large that sums overflow: every state stays finite and the ride goes on.
TEST(BadInput, OverflowingSamplesLeaveStateFinite) {
  RiderDsp dsp;
  MakeRider(dsp, 5, 1);
  RideArgs a;
  a.preFilterMode = 5;
  a.sideChainMode = 1;
  long clock = 0;
  for (int i = 0; i < 500; ++i)
    Step(dsp, a, 1.7e308, -1.7e308, 1.7e308, 1.7e308);
  RunSine(dsp, a, 0.1, 0.1, 4410, clock);
  for (const double v : dsp.meterValues)
    EXPECT_TRUE(std::isfinite(v));
  for (const Biquad* b : {&dsp.highPassL, &dsp.highPassR, &dsp.lowPassL, &dsp.lowPassR})
    EXPECT_TRUE(std::isfinite(b->y1) && std::isfinite(b->y2) && std::isfinite(b->x1));
  for (const LevelDetector* d :
       {&dsp.fastDetector, &dsp.slowDetector, &dsp.mainDetector, &dsp.outputDetector})
    EXPECT_TRUE(std::isfinite(d->Level()));
  EXPECT_TRUE(std::isfinite(dsp.gainFollower.state) && dsp.gainFollower.state > 0.0);
  EXPECT_GE(dsp.meterValues[RiderDsp::kMeterGainDb], -6.0 - 1e-9);
  EXPECT_LE(dsp.meterValues[RiderDsp::kMeterGainDb], 6.0 + 1e-9);
  EXPECT_TRUE(std::isfinite(dsp.outL) && std::isfinite(dsp.outR));
}

} // namespace
