// True peak as BS.1770 measures it, and the limiter that keeps it under a ceiling.
#include "tools/offline/limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

using velomark::TruePeakLimiter;
using velomark::TruePeakMeter;

constexpr double kRate = 48000.0;
constexpr double kPi = 3.141592653589793;

double Db(double x) {
  return 20.0 * std::log10(x);
}

std::vector<float> Sine(size_t frames, double hz, double amplitude, double phase = 0.0) {
  std::vector<float> s(frames);
  for (size_t i = 0; i < frames; ++i) {
    s[i] = static_cast<float>(amplitude *
                              std::sin(2 * kPi * hz * static_cast<double>(i) / kRate + phase));
  }
  return s;
}

double TruePeak(const std::vector<float>& mono) {
  TruePeakMeter meter(1);
  meter.Add(mono.data(), mono.size());
  return meter.Peak();
}

std::vector<float> Limit(const std::vector<float>& in, double ceiling, double gain = 1.0,
                         size_t piece = 0, TruePeakLimiter* keep = nullptr) {
  TruePeakLimiter own(1, kRate, ceiling, gain);
  TruePeakLimiter& limiter = keep ? *keep : own;
  std::vector<float> out(in.size() + limiter.Delay());
  size_t emitted = 0;
  std::mt19937 random(7);
  for (size_t pos = 0; pos < in.size();) {
    const size_t n = std::min(in.size() - pos, piece ? piece : 1 + random() % 3000);
    emitted += limiter.Process(in.data() + pos, n, out.data() + emitted);
    pos += n;
  }
  emitted += limiter.Finish(out.data() + emitted);
  out.resize(emitted);
  return out;
}

// Music, speech and tones where the samples miss the peak between them.
TEST(TruePeak, ReadsThePeakBetweenSamples) {
  struct Case {
    const char* what;
    std::vector<float> signal;
    double peak;
  };
  const Case cases[] = {
      // A quarter of the rate, 45 degrees off: every sample is at 0.707 of the peak.
      {"fs/4 at 45 degrees", Sine(4800, kRate / 4, 0.5, kPi / 4), 0.5},
      {"997 Hz", Sine(4800, 997, 0.25), 0.25},
      {"fs/6 at 30 degrees", Sine(4800, kRate / 6, 0.8, kPi / 6), 0.8},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Db(TruePeak(c.signal)), Db(c.peak), 0.2) << c.what;
  }
  // The sample peak of the first case is 3 dB under its true peak.
  EXPECT_LT(Db(0.5 * std::sqrt(0.5)) + 2.5, Db(TruePeak(cases[0].signal)));
  EXPECT_EQ(TruePeak(std::vector<float>(100, 0.0f)), 0.0);
}

std::vector<float> Program();

// Points the meter leaves out as unable to raise its peak never would have: on material of
// every level its peak is the peak of every point computed.
TEST(TruePeak, SkipsOnlyPointsUnderItsPeak) {
  std::vector<float> s = Program();
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] *= static_cast<float>(0.1 + 0.9 * static_cast<double>(i % 20000) / 20000.0);
  }
  TruePeakMeter skipping(1), every(1);
  for (size_t i = 0; i < s.size(); ++i) {
    skipping.Push(&s[i]);
    every.Push(&s[i], -1.0);
  }
  EXPECT_EQ(skipping.Peak(), every.Peak());
  EXPECT_GT(every.Peak(), 1.6);
}

// Bursts far over the ceiling, sines with peaks between their samples and noise.
std::vector<float> Program() {
  std::vector<float> s = Sine(kRate * 2, 440, 0.1);
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 0.5);
  for (size_t i = 12000; i < 24000; ++i) {
    s[i] = static_cast<float>(noise(random));
  }
  const std::vector<float> tone = Sine(12000, kRate / 4, 1.6, kPi / 4);
  std::copy(tone.begin(), tone.end(), s.begin() + 48000);
  return s;
}

// The interpolation filter of BS.1770's Annex 2, phase by phase, written out plainly: every
// point of every channel from the last 12 samples, newest first.
double PlainTruePeak(const std::vector<float>& interleaved, size_t channels) {
  static const double kFilter[4][12] = {
      {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875,
       0.1373291015625, 0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250,
       0.0148925781250, -0.0083007812500},
      {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500,
       0.4650878906250, 0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625,
       0.0330810546875, -0.0189208984375},
      {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125,
       0.7797851562500, 0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000,
       0.0292968750000, -0.0291748046875},
      {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750,
       0.9721679687500, 0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125,
       0.0109863281250, 0.0017089843750},
  };
  const size_t frames = interleaved.size() / channels;
  double peak = 0.0;
  for (size_t n = 0; n < frames; ++n) {
    for (size_t c = 0; c < channels; ++c) {
      for (const auto& phase : kFilter) {
        double sum = 0.0;
        for (size_t k = 0; k < 12 && k <= n; ++k) {
          sum += phase[k] * interleaved[(n - k) * channels + c];
        }
        peak = std::max(peak, std::fabs(sum));
      }
    }
  }
  return peak;
}

// The meter's filter (four phases side by side, on AVX2 where there is one, and run only
// where a point could pass the peak) against the plain filter, mono and stereo, the right
// channel the louder one in places.
TEST(TruePeak, AgreesWithThePlainFilterOnEitherPath) {
  const std::vector<float> mono = Program();
  std::vector<float> stereo;
  for (size_t i = 0; i < mono.size(); ++i) {
    stereo.push_back(mono[i] * 0.5f);
    stereo.push_back(i % 30000 < 9000 ? mono[i] : mono[i] * 0.25f);
  }
  for (bool baseline : {false, true}) {
    if (!baseline && !TruePeakMeter::HasVectorPath()) {
      continue;
    }
    TruePeakMeter::UseBaselineOnly(baseline);
    for (const auto& [signal, channels] : {std::pair{&mono, size_t{1}}, {&stereo, size_t{2}}}) {
      TruePeakMeter meter(static_cast<int>(channels));
      meter.Add(signal->data(), signal->size() / channels);
      const double plain = PlainTruePeak(*signal, channels);
      EXPECT_NEAR(meter.Peak(), plain, 1e-9 * plain) << channels << " baseline " << baseline;
    }
  }
  TruePeakMeter::UseBaselineOnly(false);
}

// Where nothing is limited the limiter passes frames through a shortcut; the output and the
// figures are those of the full step on every frame.
TEST(TruePeakLimiter, TheShortcutGivesWhatTheFullStepGives) {
  std::vector<float> in = Program();
  // Quiet stretches between the bursts, so the shortcut is taken and left again.
  const std::vector<float> quiet = Sine(30000, 700, 0.05);
  in.insert(in.begin() + 30000, quiet.begin(), quiet.end());
  for (double gainDb : {0.0, 9.0}) {
    const double gain = std::pow(10.0, gainDb / 20.0);
    TruePeakLimiter fast(1, kRate, 0.8, gain);
    const std::vector<float> shortcut = Limit(in, 0.8, gain, 0, &fast);
    TruePeakLimiter::UsePlainFormOnly(true);
    TruePeakLimiter plain(1, kRate, 0.8, gain);
    TruePeakLimiter::UsePlainFormOnly(false);
    EXPECT_EQ(Limit(in, 0.8, gain, 0, &plain), shortcut) << gainDb;
    EXPECT_EQ(fast.MaxReductionDb(), plain.MaxReductionDb()) << gainDb;
    EXPECT_EQ(fast.LimitedSeconds(), plain.LimitedSeconds()) << gainDb;
    EXPECT_EQ(fast.HeavySeconds(), plain.HeavySeconds()) << gainDb;
    EXPECT_GT(plain.MaxReductionDb(), 1.0) << gainDb;
  }
}

TEST(TruePeakLimiter, KeepsTheTruePeakUnderTheCeilingAndTheLengthWhole) {
  const std::vector<float> in = Program();
  for (double ceilingDb : {-1.0, -6.0}) {
    for (double gainDb : {0.0, 12.0}) {
      const double ceiling = std::pow(10.0, ceilingDb / 20.0);
      const std::vector<float> out = Limit(in, ceiling, std::pow(10.0, gainDb / 20.0));
      ASSERT_EQ(out.size(), in.size());
      EXPECT_LE(TruePeak(out), ceiling * 1.002) << ceilingDb << " dBTP, +" << gainDb << " dB";
    }
  }
}

TEST(TruePeakLimiter, LeavesWhatStaysUnderTheCeilingAlone) {
  const std::vector<float> in = Program();
  const std::vector<float> out = Limit(in, std::pow(10.0, -1.0 / 20.0));
  // Well before the first burst (more than the look-ahead) nothing changes, to the bit.
  for (size_t i = 0; i < 11000; ++i) {
    ASSERT_EQ(out[i], in[i]) << i;
  }
  const std::vector<float> quiet = Sine(24000, 1000, 0.5);
  TruePeakLimiter limiter(1, kRate, 0.9);
  EXPECT_EQ(Limit(quiet, 0.9, 1.0, 0, &limiter), quiet);
  EXPECT_EQ(limiter.MaxReductionDb(), 0.0);
  EXPECT_EQ(limiter.LimitedSeconds(), 0.0);
}

TEST(TruePeakLimiter, LooksAheadAndReleasesSmoothly) {
  // A quiet tone, a step to 4x louder for 0.2 s, and the quiet tone again.
  std::vector<float> in = Sine(kRate, 500, 0.2);
  for (size_t i = 24000; i < 33600; ++i) {
    in[i] *= 4.0f;
  }
  const double ceiling = 0.5;
  TruePeakLimiter limiter(1, kRate, ceiling);
  const std::vector<float> out = Limit(in, ceiling, 1.0, 512, &limiter);
  // Already down at the step's first samples: the ramp ran ahead of it.
  for (size_t i = 24000; i < 24100; ++i) {
    EXPECT_LE(std::fabs(out[i]), ceiling * 1.001) << i;
  }
  EXPECT_NEAR(limiter.MaxReductionDb(), Db(0.8 / ceiling), 0.2);
  // After the step the gain comes back without a jump: per sample it never moves more than
  // a fraction of a dB, and within 0.35 s it is back within 0.1 dB.
  double last = 0.0;
  for (size_t i = 33600; i < in.size(); ++i) {
    if (std::fabs(in[i]) < 0.05) {
      continue;
    }
    const double gainDb = Db(std::fabs(out[i] / in[i]));
    EXPECT_LE(gainDb, 1e-6) << i;
    if (last != 0.0) {
      EXPECT_GE(gainDb, last - 1e-6) << i; // only rising
    }
    last = gainDb;
    if (static_cast<double>(i) > 33600 + 0.35 * kRate) {
      EXPECT_GT(gainDb, -0.1) << i;
    }
  }
}

TEST(TruePeakLimiter, GivesTheSameOutputForAnyPieceSize) {
  const std::vector<float> in = Program();
  const std::vector<float> whole = Limit(in, 0.7, 2.0, in.size());
  EXPECT_EQ(Limit(in, 0.7, 2.0, 1), whole);
  EXPECT_EQ(Limit(in, 0.7, 2.0, 0), whole); // random pieces
}

TEST(TruePeakLimiter, LinksTheChannels) {
  // A peak on the left takes the right down with it, so the stereo image holds.
  const std::vector<float> left = Program(), right = Sine(left.size(), 300, 0.1);
  std::vector<float> in;
  for (size_t i = 0; i < left.size(); ++i) {
    in.push_back(left[i]);
    in.push_back(right[i]);
  }
  TruePeakLimiter limiter(2, kRate, 0.5);
  std::vector<float> out(in.size() + 2 * limiter.Delay());
  size_t emitted = limiter.Process(in.data(), left.size(), out.data());
  emitted += limiter.Finish(out.data() + 2 * emitted);
  ASSERT_EQ(emitted, left.size());
  for (size_t i = 12500; i < 23000; i += 97) {
    if (std::fabs(in[2 * i]) > 0.02 && std::fabs(in[2 * i + 1]) > 0.02) {
      EXPECT_NEAR(out[2 * i] / in[2 * i], out[2 * i + 1] / in[2 * i + 1], 1e-4) << i;
    }
  }
}

} // namespace
