// RiderDsp::ProcessBlock against the one-sample Process: long random programmes, random
// settings and set-up calls between blocks, random block splits (0 and 1 included), every
// mode combination, with the vector-math build and the portable one. Outputs, meter values
// and the carried coefficients must agree within 1e-12 relative; riding against idling,
// hold counters and the clip decision exactly.

#include "dsp/RiderDsp.h"
#include "tests/dsp/RiderTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace ridertest;

namespace {

// Process's integer arguments; the block rider gets them through BlockSettings.
using Settings = RideArgs;

std::uint64_t Bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

constexpr double kRelative = 1e-12;

// Within kRelative of each other, measured against the larger magnitude or `scale`, or the
// same bits (infinities, NaN).
testing::AssertionResult Close(double got, double expected, double scale = 0.0) {
  if (Bits(got) == Bits(expected))
    return testing::AssertionSuccess();
  const double size = std::max({std::fabs(got), std::fabs(expected), scale});
  if (std::isfinite(got) && std::isfinite(expected) &&
      std::fabs(got - expected) <= kRelative * size)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << got << " vs " << expected << " (relative " << std::fabs(got - expected) / size << ")";
}

// A meter in dB: within kRelative of the linear value it shows.
testing::AssertionResult CloseDb(double got, double expected) {
  return Close(got, expected, 8.685889638065037);
}

// With filter focus an output sample is a difference, the band times the gain plus the rest
// (after the input stops, the band's ringing times the gain less one), so it is measured
// against the terms it is made of: the pre-filtered band (as the one-sample rider's own
// filters give it) times the largest gain the settings allow.
class BandTracker {
public:
  // Follows `dsp`'s pre-filter over samples from .. from + count of the main pair.
  void Track(const RiderDsp& dsp, const Settings& s, const std::vector<double>& l,
             const std::vector<double>& r, long from, std::size_t count) {
    mBand.resize(l.size());
    Biquad hpL = dsp.highPassL, hpR = dsp.highPassR, lpL = dsp.lowPassL, lpR = dsp.lowPassR;
    const rider::PreFilterStages stages =
        rider::StagesOf(rider::PreFilterModeFromIndex(s.preFilterMode));
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = static_cast<std::size_t>(from) + i;
      double fL = dsp::FiniteOrSilence(l[at]), fR = dsp::FiniteOrSilence(r[at]);
      if (stages.highPass) {
        fL = hpL.Process(fL);
        fR = hpR.Process(fR);
      }
      if (stages.lowPass) {
        fL = lpL.Process(fL);
        fR = lpR.Process(fR);
      }
      mBand[at] = std::max(std::fabs(fL), std::fabs(fR));
    }
    mLargestGain = Lin(std::max({std::fabs(s.minGainDb), std::fabs(s.maxGainDb),
                                 std::fabs(s.idleGainDb), std::fabs(s.outGainDb)})) *
                   Lin(s.outputGainDb);
  }

  // For the output sample that rides sample `at` of the band.
  double Scale(long at) const {
    double band = 0.0;
    for (long k = std::max(0L, at - 2); k <= at + 2 && k < static_cast<long>(mBand.size()); ++k)
      band = std::max(band, mBand[static_cast<std::size_t>(k)]);
    return 2.0 * mLargestGain * band;
  }

private:
  std::vector<double> mBand;
  double mLargestGain = 1.0;
};

// Selects the build of the block path for one test.
class RiderDspBlock : public testing::TestWithParam<bool> {
protected:
  void SetUp() override { RiderDsp::ForcePortableBlockPath(GetParam()); }
  void TearDown() override { RiderDsp::ForcePortableBlockPath(false); }
};

// A uniform pick in [lo, hi].
double Uniform(Noise& rng, double lo, double hi) {
  return lo + (rng.Next() + 1.0) / 2.0 * (hi - lo);
}
int Pick(Noise& rng, int count) {
  return static_cast<int>(rng.Bits() % static_cast<std::uint64_t>(count));
}

// Phrases of noise, tone bursts and full-scale squares at levels from far below any threshold
// to clipping, with pauses, and now and then a sample that is not finite, overflows or is
// subnormal.
std::vector<double> Programme(std::uint64_t seed, long length) {
  Noise rng(seed);
  std::vector<double> x(static_cast<std::size_t>(length));
  long i = 0;
  while (i < length) {
    const long segment = 20 + static_cast<long>(rng.Bits() % 4000);
    const int kind = Pick(rng, 5);
    const double peak = kind == 4 ? 1.0 : Lin(Uniform(rng, -110.0, 14.0));
    const double hz = Uniform(rng, 40.0, 9000.0);
    for (long k = 0; k < segment && i < length; ++k, ++i) {
      double v = 0.0;
      if (kind == 1)
        v = peak * rng.Next();
      else if (kind == 2) // a decaying note: onsets for "Bass"
        v = peak * std::exp(-static_cast<double>(k) / 3000.0) * Sine(1.0, hz, k);
      else if (kind == 3)
        v = peak * (0.7 * Sine(1.0, hz, k) + 0.3 * rng.Next());
      else if (kind == 4) // exactly full scale: the edge of the clip LED
        v = (k / 50) % 2 == 0 ? peak : -peak;
      x[static_cast<std::size_t>(i)] = v;
    }
  }
  constexpr double kOdd[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e300,
                             -1e300,
                             1.7e308, // two of them overflow a detector's mean
                             -1.7e308,
                             1e-310};
  // The same places in every stream, so both channels are odd at once now and then.
  Noise places(777);
  for (long k = 0; k < length / 20000; ++k)
    x[static_cast<std::size_t>(places.Bits() % static_cast<std::uint64_t>(length))] =
        kOdd[Pick(rng, 8)];
  return x;
}

Settings RandomSettings(Noise& rng) {
  Settings s;
  s.preFilterMode = Pick(rng, 11) - (Pick(rng, 20) == 0 ? 1 : 0); // -1 .. 10 now and then
  s.autoRelease = Pick(rng, 2);
  s.power = Pick(rng, 5) == 0 ? 0 : 1;
  s.filterFocus = Pick(rng, 2);
  s.idleGainDb = Uniform(rng, -20.0, 0.0);
  s.outputGainDb = Pick(rng, 4) == 0 ? 0.0 : Uniform(rng, -12.0, 12.0);
  s.gainAutomationMode = Pick(rng, 4);
  s.outGainDb = Uniform(rng, -24.0, 24.0);
  s.sideChainMode = Pick(rng, 3);
  s.targetDb = Uniform(rng, -40.0, 0.0);
  const double noiseDb = Pick(rng, 6) == 0 ? 0.0 : Uniform(rng, -60.0, 0.0);
  s.thresholdDb = s.targetDb + noiseDb;
  s.minGainDb = Uniform(rng, -20.0, 0.0);
  s.maxGainDb = Uniform(rng, 0.0, 20.0);
  if (Pick(rng, 8) == 0) // crossed limits
    std::swap(s.minGainDb, s.maxGainDb);
  return s;
}

// The double block path's output as the float entry must give it.
float AsFloatOutput(double x) {
  return static_cast<float>(std::fabs(x) < static_cast<double>(FLT_MIN) ? 0.0 : x);
}

// Now and then a sample far below the float range, whose output the flush must catch.
std::vector<double> RoundedToFloat(std::vector<double> x) {
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(i % 7 == 3 ? x[i] * 1e-40 : x[i]);
  return x;
}

// One rider stepped sample by sample with Process, one with ProcessBlock; both see the same
// set-up calls. With `floats` (on streams that floats hold exactly) a third runs the float
// ProcessBlock, which must give what the double one gives, flushed and rounded, to the bit.
// Every comparison stops the test at the first difference it finds.
class Pair {
public:
  RiderDsp one, block, floatBlock;
  bool floats = false;

  template <typename F> void Both(F&& f) {
    f(one);
    f(block);
    f(floatBlock);
  }

  // Runs [from, from + n) of the streams through both. In place when `inPlace`: the block
  // rider's outputs overwrite copies of its main inputs.
  void Run(const Settings& s, const std::vector<double>& l, const std::vector<double>& r,
           const std::vector<double>& scl, const std::vector<double>& scr, long from, int n,
           bool inPlace, const std::string& where) {
    const std::size_t base = static_cast<std::size_t>(from);
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::vector<double> expectL(count), expectR(count);
    mBand.Track(one, s, l, r, from, count);
    for (std::size_t i = 0; i < count; ++i) {
      Step(one, s, l[base + i], r[base + i], scl[base + i], scr[base + i]);
      expectL[i] = one.outL;
      expectR[i] = one.outR;
    }

    const bool sideChain = s.sideChainMode == 1 || s.sideChainMode == 2;
    const double* scL = sideChain ? scl.data() + base : nullptr;
    const double* scR = sideChain ? scr.data() + base : nullptr;
    std::vector<double> outL(count + 1, -7.0), outR(count + 1, -7.0);
    if (inPlace) {
      outL.assign(l.begin() + static_cast<long>(base), l.begin() + static_cast<long>(base + count));
      outR.assign(r.begin() + static_cast<long>(base), r.begin() + static_cast<long>(base + count));
      outL.push_back(-7.0);
      outR.push_back(-7.0);
      block.ProcessBlock(BlockSettings(s), outL.data(), outR.data(), scL, scR, outL.data(),
                         outR.data(), n);
    } else {
      block.ProcessBlock(BlockSettings(s), l.data() + base, r.data() + base, scL, scR, outL.data(),
                         outR.data(), n);
    }

    // Filter focus: see BandTracker.
    const bool focus = s.filterFocus != 0 && s.sideChainMode != 1 && s.sideChainMode != 2;
    const long delay = one.PreDelayLength();
    for (std::size_t i = 0; i < count; ++i) {
      const long at = from + static_cast<long>(i) - delay;
      mScaleL = mScaleR = focus ? mBand.Scale(at) : 0.0;
      ASSERT_TRUE(Close(outL[i], expectL[i], mScaleL))
          << where << " left, sample " << from + static_cast<long>(i);
      ASSERT_TRUE(Close(outR[i], expectR[i], mScaleR))
          << where << " right, sample " << from + static_cast<long>(i);
    }
    ASSERT_EQ(outL[count], -7.0) << where << ": wrote past the block";
    ASSERT_EQ(outR[count], -7.0) << where << ": wrote past the block";
    if (floats)
      RunFloats(s, l, r, scl, scr, from, n, inPlace, outL, outR, where);
    CheckState(where + " after sample " + std::to_string(from + n - 1));
  }

  void RunFloats(const Settings& s, const std::vector<double>& l, const std::vector<double>& r,
                 const std::vector<double>& scl, const std::vector<double>& scr, long from, int n,
                 bool inPlace, const std::vector<double>& blockL, const std::vector<double>& blockR,
                 const std::string& where) {
    const std::size_t base = static_cast<std::size_t>(from);
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    auto floatsOf = [&](const std::vector<double>& x) {
      std::vector<float> f(count + 1, -7.0f);
      for (std::size_t i = 0; i < count; ++i)
        f[i] = static_cast<float>(x[base + i]);
      return f;
    };
    std::vector<float> inL = floatsOf(l), inR = floatsOf(r), sideL = floatsOf(scl),
                       sideR = floatsOf(scr);
    const bool sideChain = s.sideChainMode == 1 || s.sideChainMode == 2;
    std::vector<float> outL(count + 1, -7.0f), outR(count + 1, -7.0f);
    float* intoL = inPlace ? inL.data() : outL.data();
    float* intoR = inPlace ? inR.data() : outR.data();
    floatBlock.ProcessBlock(BlockSettings(s), inL.data(), inR.data(),
                            sideChain ? sideL.data() : nullptr, sideChain ? sideR.data() : nullptr,
                            intoL, intoR, n);
    for (std::size_t i = 0; i <= count; ++i) {
      const float wantL = i < count ? AsFloatOutput(blockL[i]) : -7.0f;
      const float wantR = i < count ? AsFloatOutput(blockR[i]) : -7.0f;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(intoL[i]), std::bit_cast<std::uint32_t>(wantL))
          << where << " float left, sample " << from + static_cast<long>(i);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(intoR[i]), std::bit_cast<std::uint32_t>(wantR))
          << where << " float right, sample " << from + static_cast<long>(i);
    }
    for (std::size_t k = 0; k < RiderDsp::kMeterValues; ++k)
      ASSERT_EQ(Bits(floatBlock.meterValues[k]), Bits(block.meterValues[k]))
          << where << " meter " << k;
    ASSERT_EQ(Bits(floatBlock.outL), Bits(block.outL)) << where;
    ASSERT_EQ(Bits(floatBlock.outR), Bits(block.outR)) << where;
    ASSERT_EQ(Bits(floatBlock.gainFollower.state), Bits(block.gainFollower.state)) << where;
  }

  // What a reader of the meters or the next block would see.
  void CheckState(const std::string& where) {
    const auto onDemand = block.MeterValues();
    for (int k = 0; k < RiderDsp::kMeterValues; ++k) {
      const auto idx = static_cast<std::size_t>(k);
      const bool db = k <= RiderDsp::kMeterGainDb;
      ASSERT_TRUE(db ? CloseDb(block.meterValues[idx], one.meterValues[idx])
                     : Close(block.meterValues[idx], one.meterValues[idx]))
          << where << " meter " << k;
      // MeterValues() reflects the state; after set-up without a sample since, the stored
      // values are older than the state, so only compare once a sample has run.
      if (mSampleRun) {
        ASSERT_TRUE(db ? CloseDb(onDemand[idx], one.meterValues[idx])
                       : Close(onDemand[idx], one.meterValues[idx]))
            << where << " meter " << k;
      }
    }
    ASSERT_TRUE(Close(block.outL, one.outL, mScaleL)) << where;
    ASSERT_TRUE(Close(block.outR, one.outR, mScaleR)) << where;
    ASSERT_TRUE(Close(block.riseCoeff, one.riseCoeff)) << where;
    ASSERT_TRUE(Close(block.fallCoeff, one.fallCoeff)) << where;
    ASSERT_TRUE(Close(block.gainFollower.rise, one.gainFollower.rise)) << where;
    ASSERT_TRUE(Close(block.gainFollower.fall, one.gainFollower.fall)) << where;
    ASSERT_TRUE(Close(block.gainFollower.state, one.gainFollower.state)) << where;
    ASSERT_EQ(Bits(block.idleFollower.state), Bits(one.idleFollower.state)) << where;
    ASSERT_EQ(Bits(block.transient.measure), Bits(one.transient.measure)) << where;
    // The first stage settles near the input less the feedback, a difference: against the
    // detector's level.
    ASSERT_TRUE(Close(block.fastDetector.s1, one.fastDetector.s1, one.fastDetector.s2)) << where;
    ASSERT_TRUE(Close(block.fastDetector.s2, one.fastDetector.s2)) << where;
    ASSERT_TRUE(Close(block.mainDetector.s2, one.mainDetector.s2)) << where;
    for (const auto section :
         {&RiderDsp::highPassL, &RiderDsp::highPassR, &RiderDsp::lowPassL, &RiderDsp::lowPassR}) {
      ASSERT_EQ(Bits((block.*section).y), Bits((one.*section).y)) << where;
      ASSERT_EQ(Bits((block.*section).y1), Bits((one.*section).y1)) << where;
    }
    ASSERT_EQ(block.inputHold.counter, one.inputHold.counter) << where;
    ASSERT_EQ(block.clipHold.counter, one.clipHold.counter) << where;
    ASSERT_EQ(block.clipHold.state, one.clipHold.state) << where;
  }

  void MarkSampleRun(bool ran) { mSampleRun = ran; }

private:
  bool mSampleRun = false;
  double mScaleL = 0.0, mScaleR = 0.0; // of the last sample compared
  BandTracker mBand;
};

// ---- Every mode combination --------------------------------------------------------------

TEST_P(RiderDspBlock, EveryModeCombinationMatchesProcess) {
  const long kLength = 3000;
  for (const bool floats : {false, true}) {
    auto stream = [floats](std::uint64_t seed) {
      return floats ? RoundedToFloat(Programme(seed, kLength)) : Programme(seed, kLength);
    };
    const std::vector<double> l = stream(1), r = stream(2), scl = stream(3), scr = stream(4);
    int combination = 0;
    for (int mode = 0; mode <= 9; ++mode)
      for (int preDelay = 0; preDelay <= 1; ++preDelay)
        for (int automation = 0; automation <= 3; ++automation)
          for (int sideChain = 0; sideChain <= 2; ++sideChain)
            for (int autoRelease = 0; autoRelease <= 1; ++autoRelease)
              for (int power = 0; power <= 1; ++power)
                for (int focus = 0; focus <= 1; ++focus) {
                  Noise rng(static_cast<std::uint64_t>(++combination));
                  Settings s = RandomSettings(rng);
                  s.preFilterMode = mode;
                  s.gainAutomationMode = automation;
                  s.sideChainMode = sideChain;
                  s.autoRelease = autoRelease;
                  s.power = power;
                  s.filterFocus = focus;
                  const double attack = Uniform(rng, 1.0, 500.0);
                  const double release = Pick(rng, 3) == 0 ? 5.0 : Uniform(rng, 11.0, 3000.0);
                  Pair pair;
                  pair.floats = floats;
                  pair.Both([&](RiderDsp& d) { MakeRider(d, mode, preDelay, attack, release); });
                  const std::string where =
                      std::string(floats ? "floats, " : "") + "mode " + std::to_string(mode) +
                      " preDelay " + std::to_string(preDelay) + " automation " +
                      std::to_string(automation) + " sideChain " + std::to_string(sideChain) +
                      " autoRelease " + std::to_string(autoRelease) + " power " +
                      std::to_string(power) + " focus " + std::to_string(focus);
                  long at = 0;
                  while (at < kLength) {
                    // Splits of 0, 1, short, around the kernel's chunk size and its double,
                    // and long.
                    constexpr int kChunk = riderblock::kChunk;
                    constexpr int kSizes[] = {0,          1,          2,
                                              7,          kChunk - 1, kChunk,
                                              kChunk + 1, 129,        2 * kChunk + 1,
                                              kChunk * 8, 300,        1000};
                    int n = kSizes[Pick(rng, 12)];
                    if (n > kLength - at)
                      n = static_cast<int>(kLength - at);
                    pair.MarkSampleRun(at > 0 || n > 0);
                    pair.Run(s, l, r, scl, scr, at, n, floats && Pick(rng, 2) == 0, where);
                    if (testing::Test::HasFatalFailure())
                      return;
                    at += n;
                  }
                }
  }
}

// Between blocks one setting moves, or the configuration does, and nothing else: the
// block path must not go on with what it derived from the old value.
TEST_P(RiderDspBlock, EachSettingAloneTakesEffectAtTheNextBlock) {
  const long kLength = 4000;
  const std::vector<double> l = Programme(31, kLength), r = Programme(32, kLength);
  const std::vector<double> scl = Programme(33, kLength), scr = Programme(34, kLength);
  Settings base;
  base.thresholdDb = -60.0;
  base.targetDb = -20.0;
  base.minGainDb = -20.0;
  base.maxGainDb = 20.0;
  const struct {
    const char* what;
    void (*before)(Settings&);
    void (*change)(Settings&, RiderDsp&);
  } cases[] = {
      {"pre-filter", nullptr, [](Settings& s, RiderDsp&) { s.preFilterMode = 3; }},
      {"auto-release", nullptr, [](Settings& s, RiderDsp&) { s.autoRelease = 1; }},
      {"power", nullptr, [](Settings& s, RiderDsp&) { s.power = 0; }},
      {"filter focus", [](Settings& s) { s.preFilterMode = 5; },
       [](Settings& s, RiderDsp&) { s.filterFocus = 1; }},
      {"idle gain", [](Settings& s) { s.thresholdDb = -10.0; },
       [](Settings& s, RiderDsp&) { s.idleGainDb = -15.0; }},
      {"output gain", nullptr, [](Settings& s, RiderDsp&) { s.outputGainDb = 6.0; }},
      {"automation mode", nullptr, [](Settings& s, RiderDsp&) { s.gainAutomationMode = 2; }},
      {"automated gain", [](Settings& s) { s.gainAutomationMode = 2; },
       [](Settings& s, RiderDsp&) { s.outGainDb = 12.0; }},
      {"side chain", nullptr, [](Settings& s, RiderDsp&) { s.sideChainMode = 1; }},
      {"threshold", nullptr, [](Settings& s, RiderDsp&) { s.thresholdDb = -5.0; }},
      {"target", nullptr, [](Settings& s, RiderDsp&) { s.targetDb = -5.0; }},
      {"smallest gain", nullptr, [](Settings& s, RiderDsp&) { s.minGainDb = 10.0; }},
      {"largest gain", nullptr, [](Settings& s, RiderDsp&) { s.maxGainDb = -10.0; }},
      {"attack", nullptr,
       [](Settings&, RiderDsp& d) { d.Configure(0, 0, 300.0, 3400.0, 300.0, 10.0, kRate); }},
      {"pre-delay", nullptr,
       [](Settings&, RiderDsp& d) { d.Configure(0, 1, 300.0, 3400.0, 10.0, 10.0, kRate); }},
  };
  for (const auto& c : cases) {
    Settings s = base;
    if (c.before)
      c.before(s);
    Pair pair;
    pair.Both([](RiderDsp& d) { MakeRider(d); });
    pair.MarkSampleRun(true);
    pair.Run(s, l, r, scl, scr, 0, 2000, false, c.what);
    pair.Both([&](RiderDsp& d) {
      Settings changed = s;
      c.change(changed, d);
      if (&d == &pair.block)
        s = changed;
    });
    for (long at = 2000; at < kLength && !testing::Test::HasFatalFailure(); at += 500)
      pair.Run(s, l, r, scl, scr, at, 500, false, c.what);
    ASSERT_FALSE(testing::Test::HasFatalFailure()) << c.what;
  }
}

// ---- A long run as the plug-in drives it -------------------------------------------------

// Host blocks of random sizes, each split at the 25 ms meter ticks and the 50 ms automation
// ticks; settings change between host blocks (and, for the automated gain, at any sub-block),
// set-up calls now and then; sometimes processed in place.
TEST_P(RiderDspBlock, LongRunWithChangingSettingsMatchesProcessAtEveryReadPoint) {
  const long kLength = 600000;
  const std::vector<double> l = Programme(11, kLength), r = Programme(12, kLength);
  const std::vector<double> scl = Programme(13, kLength), scr = Programme(14, kLength);
  Noise rng(99);
  Pair pair;
  double sr = kRate;
  pair.Both([&](RiderDsp& d) { MakeRider(d, 5, 0, 20.0, 800.0, sr); });
  Settings s = RandomSettings(rng);
  int meterPeriod = static_cast<int>(25.0 * 0.001 * sr), meterCounter = 0;
  int automationPeriod = static_cast<int>(0.001 * 50.0 * sr), automationCounter = 0;

  long at = 0;
  long hostBlock = 0;
  while (at < kLength) {
    ++hostBlock;
    const std::string where = "host block " + std::to_string(hostBlock);
    if (Pick(rng, 4) == 0)
      s = RandomSettings(rng);

    // The parameter reactions between blocks.
    switch (Pick(rng, 24)) {
    case 0: {
      const int mode = Pick(rng, 10), preDelay = Pick(rng, 2);
      const double attack = Uniform(rng, 0.5, 500.0), release = Uniform(rng, 1.0, 5000.0);
      const double lowCut = Uniform(rng, 20.0, 2000.0), highCut = Uniform(rng, 500.0, 20000.0);
      pair.Both(
          [&](RiderDsp& d) { d.Configure(mode, preDelay, lowCut, highCut, attack, release, sr); });
      pair.MarkSampleRun(false);
      break;
    }
    case 1: {
      // (Negative times, whose coefficients above 1 make the gain diverge, have a test of
      // their own: differences grow with the divergence.)
      const double attack = Uniform(rng, 0.5, 500.0);
      const double release = Uniform(rng, 1.0, 5000.0);
      const int mode = Pick(rng, 10);
      pair.Both([&](RiderDsp& d) { d.UpdateCoefficients(attack, release, mode, sr); });
      break;
    }
    case 2: {
      const int mode = Pick(rng, 10);
      const double lowCut = Uniform(rng, 20.0, 2000.0), highCut = Uniform(rng, 500.0, 20000.0);
      pair.Both([&](RiderDsp& d) { d.DesignFilters(mode, lowCut, highCut, sr); });
      break;
    }
    case 3: {
      constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 8000.0, 50.0};
      sr = kRates[Pick(rng, 5)];
      const int mode = Pick(rng, 10), preDelay = Pick(rng, 2);
      pair.Both([&](RiderDsp& d) {
        d.SetSampleRate(sr);
        d.Configure(mode, preDelay, 300.0, 3400.0, 10.0, 200.0, sr);
      });
      pair.MarkSampleRun(false);
      meterPeriod = static_cast<int>(25.0 * 0.001 * sr);
      automationPeriod = static_cast<int>(0.001 * 50.0 * sr);
      meterCounter = automationCounter = 0;
      break;
    }
    default:
      break;
    }

    int hostSize = Pick(rng, 3) == 0 ? Pick(rng, 3) : 1 + Pick(rng, 2048); // 0, 1, 2 or more
    if (hostSize > kLength - at)
      hostSize = static_cast<int>(kLength - at);
    const bool inPlace = Pick(rng, 3) == 0;
    if (hostSize == 0) {
      pair.Run(s, l, r, scl, scr, at, Pick(rng, 2) == 0 ? 0 : -3, inPlace, where + " empty");
      if (testing::Test::HasFatalFailure())
        return;
      continue;
    }
    int done = 0;
    while (done < hostSize) {
      // Up to the next tick: the counting runs after each sample, so a tick falls after the
      // sample that brings the counter to its period.
      const int toMeter = meterPeriod - meterCounter > 1 ? meterPeriod - meterCounter : 1;
      const int toAutomation =
          automationPeriod - automationCounter > 1 ? automationPeriod - automationCounter : 1;
      int n = hostSize - done;
      n = n < toMeter ? n : toMeter;
      n = n < toAutomation ? n : toAutomation;
      pair.MarkSampleRun(true);
      pair.Run(s, l, r, scl, scr, at + done, n, inPlace, where);
      if (testing::Test::HasFatalFailure())
        return;
      done += n;
      meterCounter += n;
      automationCounter += n;
      if (meterCounter >= meterPeriod)
        meterCounter = 0; // the meter update reads meterValues here; Run compared them
      if (automationCounter >= automationPeriod) {
        automationCounter = 0;
        // "Read" follows the applied gain that the editor timer writes back.
        s.outGainDb = pair.block.MeterValues()[RiderDsp::kMeterGainDb];
      }
    }
    at += hostSize;
  }
}

// ---- A diverging gain ----------------------------------------------------------------

// A negative attack time gives a fall coefficient above 1: the gain diverges, overflows and
// restarts from 0 again and again, in both paths. Their differences grow with the divergence,
// so only what matters is checked there: nothing non-finite comes out or stays. Once the time
// is sensible again, both converge to the same ride.
TEST_P(RiderDspBlock, ADivergingGainRestartsAndRecoversInBothPaths) {
  const long kLength = 4 * 44100;
  const std::vector<double> l = Programme(31, kLength), r = Programme(32, kLength);
  Settings s;
  s.preFilterMode = 5;
  s.autoRelease = 1;
  Pair pair;
  pair.Both([&](RiderDsp& d) { MakeRider(d, 5, 0, 10.0, 200.0); });
  const int kBlock = 441;
  long at = 0;
  double largestGain = 0.0;
  auto run = [&](long until, bool compare) {
    for (; at + kBlock <= until; at += kBlock) {
      std::vector<double> outL(kBlock), outR(kBlock);
      pair.block.ProcessBlock(BlockSettings(s), l.data() + at, r.data() + at, nullptr, nullptr,
                              outL.data(), outR.data(), kBlock);
      for (int i = 0; i < kBlock; ++i) {
        const auto n = static_cast<std::size_t>(at + i);
        Step(pair.one, s, l[n], r[n], 0.0, 0.0);
        ASSERT_TRUE(std::isfinite(pair.one.outL));
        ASSERT_TRUE(std::isfinite(outL[static_cast<std::size_t>(i)]));
        if (compare) {
          ASSERT_TRUE(Close(outL[static_cast<std::size_t>(i)], pair.one.outL)) << "sample " << n;
        }
      }
      ASSERT_TRUE(std::isfinite(pair.block.gainFollower.state));
      largestGain = std::max(largestGain, std::fabs(pair.block.gainFollower.state));
    }
  };
  // Loud enough to ride down: the fall coefficient is in use.
  run(kLength / 4, true);
  pair.Both([](RiderDsp& d) { d.UpdateCoefficients(-0.5, 200.0, 5, kRate); });
  EXPECT_GT(pair.one.fallCoeff, 1.0);
  largestGain = 0.0;
  run(kLength / 2, false);
  EXPECT_GT(largestGain, 1e100) << "the gain should have diverged";
  pair.Both([](RiderDsp& d) { d.UpdateCoefficients(10.0, 200.0, 5, kRate); });
  run(3 * kLength / 4, false); // the ride forgets the divergence
  run(kLength, true);
}

// After minutes of riding the idle follower has decayed to the smallest normal numbers; it
// goes on to exactly 0 in both paths rather than into subnormal numbers.
TEST_P(RiderDspBlock, IdleFollowerReachesZeroWithoutSubnormals) {
  const long kLength = 40000;
  std::vector<double> l(static_cast<std::size_t>(kLength));
  for (std::size_t i = 0; i < l.size(); ++i)
    l[i] = Sine(0.25, 440.0, static_cast<long>(i));
  Settings s; // a sine 6 dB above the target: riding throughout
  Pair pair;
  pair.Both([&](RiderDsp& d) { MakeRider(d); });
  pair.Run(s, l, l, l, l, 0, 5000, false, "settling");
  pair.Both([&](RiderDsp& d) { d.idleFollower.state = 1e-307; }); // 0.65 s above 0
  pair.Run(s, l, l, l, l, 5000, static_cast<int>(kLength - 5000), false, "riding");
  EXPECT_EQ(pair.block.idleFollower.state, 0.0);
}

// ---- Routing details ---------------------------------------------------------------------

// One output channel gets the same pointer twice and must end up with Process's outR; a block
// far longer than the internal chunk, processed in place.
TEST_P(RiderDspBlock, MonoOutputAndSharedBuffers) {
  const long kLength = 5000;
  const std::vector<double> main = Programme(21, kLength), side = Programme(22, kLength);
  Settings s;
  s.preFilterMode = 5;
  s.power = 1;
  s.filterFocus = 1;
  s.autoRelease = 1;
  s.sideChainMode = 0;
  s.targetDb = -18.0;
  s.thresholdDb = -48.0;
  s.minGainDb = -6.0;
  s.maxGainDb = 6.0;
  for (int sideChain = 0; sideChain <= 2; ++sideChain) {
    SCOPED_TRACE(sideChain);
    s.sideChainMode = sideChain;
    RiderDsp one, block;
    MakeRider(one, 5, 1);
    MakeRider(block, 5, 1);
    std::vector<double> expect(static_cast<std::size_t>(kLength));
    BandTracker band;
    band.Track(one, s, main, main, 0, expect.size());
    for (std::size_t i = 0; i < expect.size(); ++i) {
      Step(one, RideArgs{5, 1, 1, 1, 0.0, 0.0, 0, 0.0, sideChain, -48.0, -18.0, -6.0, 6.0}, main[i],
           main[i], side[i], side[i]);
      expect[i] = one.outR;
    }
    // Mono: main left = main right = the output buffer itself.
    std::vector<double> buffer = main;
    block.ProcessBlock(BlockSettings(s), buffer.data(), buffer.data(), side.data(), side.data(),
                       buffer.data(), buffer.data(), static_cast<int>(kLength));
    for (std::size_t i = 0; i < expect.size(); ++i) {
      const double scale = band.Scale(static_cast<long>(i) - one.PreDelayLength());
      ASSERT_TRUE(Close(buffer[i], expect[i], scale)) << "sample " << i;
    }
    const auto meters = block.MeterValues();
    for (std::size_t k = 0; k < meters.size(); ++k)
      EXPECT_TRUE(k <= RiderDsp::kMeterGainDb ? CloseDb(meters[k], one.meterValues[k])
                                              : Close(meters[k], one.meterValues[k]))
          << "meter " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, RiderDspBlock, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& testInfo) {
                           return testInfo.param ? "Portable" : "Fastest";
                         });

} // namespace
