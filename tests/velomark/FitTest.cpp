// The first pass of --auto on small generated recordings: phrases at known levels over a
// known noise floor.
#include "tools/velomark/fitreport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using velomark::Fit;
using velomark::RecordingAnalysis;

constexpr double kRate = 16000.0;
constexpr double kPi = 3.141592653589793;

double Linear(double db) {
  return std::pow(10.0, db / 20.0);
}

struct Recording {
  std::vector<double> phraseDb; // one 1.5 s phrase each, 1 s of noise between
  double noiseDb = -60.0;
  bool hum = false; // the noise as 60 Hz hum with its harmonics
};

// A voiced phrase: a 150 Hz pulse-like tone in syllables of 250 ms, over the noise.
std::vector<float> Make(const Recording& r) {
  std::mt19937 random(11);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const size_t phrase = static_cast<size_t>(1.5 * kRate), pause = static_cast<size_t>(kRate);
  std::vector<float> s;
  auto noise = [&](size_t i) {
    const double t = static_cast<double>(i) / kRate;
    return r.hum ? Linear(r.noiseDb) *
                       (std::sin(2 * kPi * 60 * t) + 0.5 * std::sin(2 * kPi * 120 * t))
                 : Linear(r.noiseDb) * gauss(random);
  };
  for (double db : r.phraseDb) {
    for (size_t i = 0; i < pause; ++i) {
      s.push_back(static_cast<float>(noise(s.size())));
    }
    for (size_t i = 0; i < phrase; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double syllable = std::pow(std::sin(kPi * std::fmod(t, 0.25) / 0.25), 2.0);
      double voice = 0.0;
      for (int h = 1; h <= 8; ++h) {
        voice += std::sin(2 * kPi * 150 * h * t) / h;
      }
      s.push_back(static_cast<float>(Linear(db) * syllable * voice / 1.6 + noise(s.size())));
    }
  }
  for (size_t i = 0; i < pause; ++i) {
    s.push_back(static_cast<float>(noise(s.size())));
  }
  return s;
}

// Pieces of an odd size, as a file reader hands them over.
template <class Take> void InPieces(const std::vector<float>& frames, int channels, Take take) {
  const size_t count = frames.size() / static_cast<size_t>(channels);
  for (size_t pos = 0; pos < count; pos += 999) {
    take(frames.data() + pos * static_cast<size_t>(channels), std::min<size_t>(999, count - pos));
  }
}

Fit FitOf(const std::vector<float>& mono, int channels = 1,
          RecordingAnalysis::Chains chains = RecordingAnalysis::Chains::Both) {
  RecordingAnalysis analysis(channels, kRate, chains);
  std::vector<float> frames;
  for (float v : mono) {
    for (int c = 0; c < channels; ++c) {
      frames.push_back(v);
    }
  }
  InPieces(frames, channels, [&](const float* f, size_t n) { analysis.Add(f, n); });
  if (analysis.NeedsLowCut()) {
    InPieces(frames, channels, [&](const float* f, size_t n) { analysis.AddLowCut(f, n); });
  }
  return analysis.Finish();
}

std::string Setting(const Fit& fit, const std::string& name) {
  for (const auto& s : fit.settings) {
    if (s.name == name) {
      return s.value;
    }
  }
  return "";
}

TEST(Fit, FindsTheFloorTheThresholdAndATargetAmongThePhrases) {
  struct Case {
    const char* what;
    Recording recording;
    bool lowCut;
  };
  const std::vector<double> levels = {-14, -30, -22, -34, -18, -26, -12, -32, -24, -20};
  const Case cases[] = {
      {"quiet white noise", {levels, -70.0, false}, false},
      {"loud white noise", {levels, -52.0, false}, true},
      {"hum", {levels, -50.0, true}, true},
  };
  for (const Case& c : cases) {
    const Fit fit = FitOf(Make(c.recording));
    ASSERT_TRUE(fit.found) << c.what;
    const auto& m = fit.m;
    EXPECT_TRUE(m.stationary) << c.what;
    EXPECT_EQ(m.lowCut, c.lowCut) << c.what << ": gap " << m.unfilteredGapDb;
    // The threshold sits over the noise and under the quietest phrase's peaks.
    EXPECT_GT(m.thresholdDb, m.floorDb) << c.what;
    EXPECT_LT(m.thresholdDb, -34.0) << c.what;
    // The target among the phrases' peaks, nearer the quiet ones.
    const double target = std::stod(Setting(fit, "Target Level dB"));
    EXPECT_GT(target, -36.0) << c.what;
    EXPECT_LT(target, -18.0) << c.what;
    EXPECT_NEAR(std::stod(Setting(fit, "Noise Level dB")), std::max(-72.0, m.thresholdDb - target),
                0.051)
        << c.what;
    EXPECT_EQ(Setting(fit, "PreFilter Mode"), c.lowCut ? "LowCut" : "Off") << c.what;
    EXPECT_EQ(Setting(fit, "LowCut Hz"), c.lowCut ? "150" : "") << c.what;
    // At most each phrase and the blocks that reach into it from the pauses; at least
    // most of the phrases (the quietest fade into loud noise).
    EXPECT_LE(m.activeSeconds, 10 * (1.5 + 0.6) + 0.5) << c.what;
    EXPECT_GE(m.activeSeconds, 13.0) << c.what;
  }
}

// The fast forms (the LowCut chain read only where the rule chooses it, the histograms'
// bins without a logarithm per level) against the plain one: every figure equal.
TEST(Fit, TheFastFormsGiveWhatThePlainFormGives) {
  const std::vector<double> levels = {-14, -30, -22, -34, -18, -26, -12, -32, -24, -20};
  const Recording recordings[] = {
      {levels, -70.0, false}, {levels, -52.0, false}, {levels, -50.0, true}, {{-20}, -65.0, false}};
  for (const Recording& r : recordings) {
    const std::vector<float> s = Make(r);
    for (int channels : {1, 2}) {
      RecordingAnalysis::UsePlainBinsOnly(true);
      const Fit plain = FitOf(s, channels);
      RecordingAnalysis::UsePlainBinsOnly(false);
      const Fit fast = FitOf(s, channels, RecordingAnalysis::Chains::UnfilteredFirst);
      const auto& a = plain.m;
      const auto& b = fast.m;
      const std::string what = "noise " + std::to_string(r.noiseDb) + (r.hum ? " hum" : "") + ", " +
                               std::to_string(channels) + " channels";
      EXPECT_EQ(plain.found, fast.found) << what;
      EXPECT_EQ(a.lowCut, b.lowCut) << what;
      const double figures[][2] = {{a.floorDb, b.floorDb},
                                   {a.floorSpreadDb, b.floorSpreadDb},
                                   {a.noisePeakDb, b.noisePeakDb},
                                   {a.activeSeconds, b.activeSeconds},
                                   {a.peakP10Db, b.peakP10Db},
                                   {a.targetPeakDb, b.targetPeakDb},
                                   {a.unfilteredGapDb, b.unfilteredGapDb},
                                   {a.thresholdDb, b.thresholdDb}};
      for (const auto& f : figures) {
        EXPECT_EQ(f[0], f[1]) << what;
      }
      EXPECT_EQ(velomark::FitSetArguments(plain), velomark::FitSetArguments(fast)) << what;
    }
  }
}

TEST(Fit, HearsStereoAsTheRiderDoes) {
  const std::vector<float> mono = Make({{-20, -30, -25}, -60.0, false});
  const Fit one = FitOf(mono, 1), two = FitOf(mono, 2);
  EXPECT_EQ(velomark::FitSetArguments(one), velomark::FitSetArguments(two));
}

TEST(Fit, FindsNothingInSilenceOrSteadyNoise) {
  EXPECT_FALSE(FitOf(std::vector<float>(kRate * 3, 0.0f)).found);
  EXPECT_FALSE(FitOf(Make({{}, -50.0, false})).found);
  EXPECT_FALSE(FitOf({}).found);
}

TEST(Fit, TakesNonFiniteSamplesAsTheRiderDoes) {
  std::vector<float> s = Make({{-20, -30, -25}, -60.0, false});
  const Fit clean = FitOf(s);
  for (size_t i = 5000; i < s.size(); i += 20000) {
    s[i] = i % 40000 ? NAN : INFINITY;
  }
  const Fit fit = FitOf(s);
  ASSERT_TRUE(fit.found);
  EXPECT_TRUE(std::isfinite(fit.m.thresholdDb) && std::isfinite(fit.m.targetPeakDb));
  EXPECT_NEAR(fit.m.thresholdDb, clean.m.thresholdDb, 1.0);
}

TEST(Fit, FitsARecordingShorterThanTheFloorWindow) {
  // One phrase in 3.5 s: the floor comes from the one window there is.
  const Fit fit = FitOf(Make({{-20}, -65.0, false}));
  ASSERT_TRUE(fit.found);
  EXPECT_LT(fit.m.floorDb, -55.0);
  EXPECT_GT(fit.m.targetPeakDb, -30.0);
}

TEST(Fit, PrintsSettingsAShellTakesBack) {
  const Fit fit = FitOf(Make({{-20, -30}, -60.0, false}));
  const std::string args = velomark::FitSetArguments(fit);
  EXPECT_NE(args.find("--set \"Target Level dB=" + Setting(fit, "Target Level dB") + "\""),
            std::string::npos);
  EXPECT_NE(args.find("--set \"Release ms=100\""), std::string::npos);
  const std::string json = velomark::FitJson(fit, {"Release ms"});
  EXPECT_NE(json.find("\"overridden\": [\"Release ms\"]"), std::string::npos);
  EXPECT_NE(velomark::FormatFit(fit, {"Release ms"}).find("--set replaced Release ms"),
            std::string::npos);
}

} // namespace
