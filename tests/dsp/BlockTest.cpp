// RiderDsp::ProcessBlock against the one-sample Process: long random programmes, random
// settings and set-up calls between blocks, random block splits (0 and 1 included), every
// mode combination. Outputs, meter values and the carried coefficients must agree to the bit.

#include "core/dsp/RiderDsp.h"
#include "tests/dsp/RiderTestUtil.h"

#include <gtest/gtest.h>

#include <bit>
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

// One rider stepped sample by sample with Process, one with ProcessBlock; both see the same
// set-up calls. Every comparison stops the test at the first difference it finds.
class Pair {
public:
  RiderDsp one, block;

  template <typename F> void Both(F&& f) {
    f(one);
    f(block);
  }

  // Runs [from, from + n) of the streams through both. In place when `inPlace`: the block
  // rider's outputs overwrite copies of its main inputs.
  void Run(const Settings& s, const std::vector<double>& l, const std::vector<double>& r,
           const std::vector<double>& scl, const std::vector<double>& scr, long from, int n,
           bool inPlace, const std::string& where) {
    const std::size_t base = static_cast<std::size_t>(from);
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::vector<double> expectL(count), expectR(count);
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

    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(Bits(outL[i]), Bits(expectL[i]))
          << where << " sample " << from + static_cast<long>(i) << ": " << outL[i] << " vs "
          << expectL[i];
      ASSERT_EQ(Bits(outR[i]), Bits(expectR[i]))
          << where << " sample " << from + static_cast<long>(i) << ": " << outR[i] << " vs "
          << expectR[i];
    }
    ASSERT_EQ(outL[count], -7.0) << where << ": wrote past the block";
    ASSERT_EQ(outR[count], -7.0) << where << ": wrote past the block";
    CheckState(where + " after sample " + std::to_string(from + n - 1));
  }

  // What a reader of the meters or the next block would see.
  void CheckState(const std::string& where) {
    const auto onDemand = block.MeterValues();
    for (int k = 0; k < RiderDsp::kMeterValues; ++k) {
      const auto idx = static_cast<std::size_t>(k);
      ASSERT_EQ(Bits(block.meterValues[idx]), Bits(one.meterValues[idx]))
          << where << " meter " << k << ": " << block.meterValues[idx] << " vs "
          << one.meterValues[idx];
      // MeterValues() reflects the state; after set-up without a sample since, the stored
      // values are older than the state, so only compare once a sample has run.
      if (mSampleRun) {
        ASSERT_EQ(Bits(onDemand[idx]), Bits(one.meterValues[idx])) << where << " meter " << k;
      }
    }
    ASSERT_EQ(Bits(block.outL), Bits(one.outL)) << where;
    ASSERT_EQ(Bits(block.outR), Bits(one.outR)) << where;
    ASSERT_EQ(Bits(block.riseCoeff), Bits(one.riseCoeff)) << where;
    ASSERT_EQ(Bits(block.fallCoeff), Bits(one.fallCoeff)) << where;
    ASSERT_EQ(Bits(block.gainFollower.rise), Bits(one.gainFollower.rise)) << where;
    ASSERT_EQ(Bits(block.gainFollower.fall), Bits(one.gainFollower.fall)) << where;
    ASSERT_EQ(Bits(block.transient.measure), Bits(one.transient.measure)) << where;
    ASSERT_EQ(Bits(block.fastDetector.s1), Bits(one.fastDetector.s1)) << where;
    ASSERT_EQ(Bits(block.mainDetector.s2), Bits(one.mainDetector.s2)) << where;
    ASSERT_EQ(block.clipHold.counter, one.clipHold.counter) << where;
  }

  void MarkSampleRun(bool ran) { mSampleRun = ran; }

private:
  bool mSampleRun = false;
};

// ---- Every mode combination --------------------------------------------------------------

TEST(RiderDspBlock, EveryModeCombinationMatchesProcess) {
  const long kLength = 3000;
  const std::vector<double> l = Programme(1, kLength), r = Programme(2, kLength);
  const std::vector<double> scl = Programme(3, kLength), scr = Programme(4, kLength);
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
                pair.Both([&](RiderDsp& d) { MakeRider(d, mode, preDelay, attack, release); });
                const std::string where =
                    "mode " + std::to_string(mode) + " preDelay " + std::to_string(preDelay) +
                    " automation " + std::to_string(automation) + " sideChain " +
                    std::to_string(sideChain) + " autoRelease " + std::to_string(autoRelease) +
                    " power " + std::to_string(power) + " focus " + std::to_string(focus);
                long at = 0;
                while (at < kLength) {
                  // Splits of 0, 1, short, around the chunk size and long.
                  constexpr int kSizes[] = {0, 1, 2, 7, 127, 128, 129, 300, 1000};
                  int n = kSizes[Pick(rng, 9)];
                  if (n > kLength - at)
                    n = static_cast<int>(kLength - at);
                  pair.MarkSampleRun(at > 0 || n > 0);
                  pair.Run(s, l, r, scl, scr, at, n, false, where);
                  if (testing::Test::HasFatalFailure())
                    return;
                  at += n;
                }
              }
}

// ---- A long run as the plug-in drives it -------------------------------------------------

// Host blocks of random sizes, each split at the 25 ms meter ticks and the 50 ms automation
// ticks; settings change between host blocks (and, for the automated gain, at any sub-block),
// set-up calls now and then; sometimes processed in place.
TEST(RiderDspBlock, LongRunWithChangingSettingsMatchesProcessAtEveryReadPoint) {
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
      // Now and then a negative time: a coefficient above 1 that makes the gain overflow.
      const double attack =
          Pick(rng, 6) == 0 ? -Uniform(rng, 0.001, 1.0) : Uniform(rng, 0.5, 500.0);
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

// ---- Routing details ---------------------------------------------------------------------

// One output channel gets the same pointer twice and must end up with Process's outR; a block
// far longer than the internal chunk, processed in place.
TEST(RiderDspBlock, MonoOutputAndSharedBuffers) {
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
    for (std::size_t i = 0; i < expect.size(); ++i) {
      Step(one, RideArgs{5, 1, 1, 1, 0.0, 0.0, 0, 0.0, sideChain, -48.0, -18.0, -6.0, 6.0}, main[i],
           main[i], side[i], side[i]);
      expect[i] = one.outR;
    }
    // Mono: main left = main right = the output buffer itself.
    std::vector<double> buffer = main;
    block.ProcessBlock(BlockSettings(s), buffer.data(), buffer.data(), side.data(), side.data(),
                       buffer.data(), buffer.data(), static_cast<int>(kLength));
    for (std::size_t i = 0; i < expect.size(); ++i)
      ASSERT_EQ(Bits(buffer[i]), Bits(expect[i])) << "sample " << i;
    const auto meters = block.MeterValues();
    for (std::size_t k = 0; k < meters.size(); ++k)
      EXPECT_EQ(Bits(meters[k]), Bits(one.meterValues[k])) << "meter " << k;
  }
}

} // namespace
