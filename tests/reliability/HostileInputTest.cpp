// Non-finite and extreme samples, denormals, and automation at random, at the extremes and
// at every rate of change.
#include "tests/reliability/Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace {

using rel::Io;
using rel::Layout;

constexpr double kRate = 48000.0;
constexpr int kFrames = 512;
const int kLookAhead = static_cast<int>(std::trunc(0.01 * kRate));

double Linear(double db) {
  return std::exp(db * 0.11512925464970228);
}

// A fast ride (10 ms attack, 100 ms release) with the look-ahead and the "Speech" filters,
// so that the detectors, the filters and the delay lines all see the bad samples.
void SetUpRide(rel::Plugin& instance, int sideChainMode) {
  rel::SetReal(instance, rel::Attack, 10.0);
  rel::SetReal(instance, rel::Release, 100.0);
  rel::SetEnum(instance, rel::AutoRelease, 0);
  rel::SetEnum(instance, rel::PreDelay, 1);
  rel::SetEnum(instance, rel::PreFilterMode, 4);
  rel::SetEnum(instance, rel::SideChainMode, sideChainMode);
}

struct Signal {
  std::vector<std::vector<float>> main;
  std::vector<float> sideChain;
};

Signal MakeSignal(size_t length) {
  Signal s;
  s.main = {rel::Noise(length, 0.3f, 1), rel::Noise(length, 0.3f, 2)};
  s.sideChain = rel::Noise(length, 0.2f, 3);
  // A slow swell, so that the ride keeps moving.
  for (size_t i = 0; i < length; ++i) {
    const float swell =
        static_cast<float>(0.3 + 0.7 * std::fabs(std::sin(static_cast<double>(i) * 2e-5)));
    s.main[0][i] *= swell;
    s.main[1][i] *= swell;
    s.sideChain[i] *= swell;
  }
  return s;
}

// One block of NaN, +inf, -inf or 1e30 in the main input or the side chain: the output is
// finite again one look-ahead plus one block after it, and then rides as it would have.
// Non-finite samples count as silence, so the output then equals that of a run with a
// silent block; after 1e30 the ride comes back within its own time constants.
class ReliabilityNonFinite : public rel::EntryTest {};

TEST_P(ReliabilityNonFinite, OutputRecoversAndTheRideContinues) {
  const float kBad[] = {std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(), 1e30f};
  const size_t badStart = 200 * kFrames;
  const size_t length = badStart + static_cast<size_t>(4 * kRate);
  const Signal clean = MakeSignal(length);
  int cases = 0;
  double worstTail = 0.0;
  for (const bool inSideChain : {false, true}) {
    for (const float bad : kBad) {
      const bool finite = std::isfinite(bad);
      Signal faulty = clean, reference = clean;
      for (size_t i = badStart; i < badStart + kFrames; ++i) {
        if (inSideChain) {
          faulty.sideChain[i] = bad;
          if (!finite)
            reference.sideChain[i] = 0.0f;
        } else {
          for (int c = 0; c < 2; ++c) {
            faulty.main[c][i] = bad;
            if (!finite)
              reference.main[c][i] = 0.0f;
          }
        }
      }
      std::vector<std::vector<std::vector<float>>> outs;
      for (const Signal* s : {&faulty, &reference}) {
        auto instance = Make(Layout{true, kRate});
        ASSERT_TRUE(instance);
        SetUpRide(*instance, inSideChain ? 2 : 0);
        outs.push_back(rel::RenderSignal(*instance, s->main, s->sideChain, {kFrames}));
      }
      const size_t recovered = badStart + kFrames + static_cast<size_t>(kLookAhead + kFrames);
      // The tail where the ride must be back: the last second.
      const size_t tail = length - static_cast<size_t>(kRate);
      for (int c = 0; c < 2; ++c) {
        const auto& out = outs[0][static_cast<size_t>(c)];
        const auto& ref = outs[1][static_cast<size_t>(c)];
        for (size_t i = recovered; i < length; ++i) {
          ASSERT_TRUE(std::isfinite(out[i])) << bad << (inSideChain ? " side chain" : " main")
                                             << " sample " << i - badStart << " after";
        }
        for (size_t i = finite ? tail : recovered; i < length; ++i) {
          const double d = std::fabs(static_cast<double>(out[i]) - ref[i]);
          worstTail = std::max(worstTail, d);
          ASSERT_LE(d, finite ? 1e-4 : 1e-6)
              << bad << (inSideChain ? " side chain" : " main") << " channel " << c << " sample "
              << i - badStart << " after the bad block";
        }
      }
      ++cases;
    }
  }
  rel::Figure("cases", cases);
  rel::Figure("worst_difference_after_recovery", worstTail);
}

// 50 blocks of +-1e-38 and 20 s of digital silence give no subnormal output, with the ride
// plain and with the filters and look-ahead on.
RELIABILITY_ENTRIES(ReliabilityNonFinite);

class ReliabilityDenormals : public rel::EntryTest {};

TEST_P(ReliabilityDenormals, NoSubnormalOutput) {
  std::mt19937 rng(38);
  long checked = 0;
  for (const bool filtered : {false, true}) {
    auto instance = Make(Layout{true, kRate});
    ASSERT_TRUE(instance);
    if (filtered)
      SetUpRide(*instance, 0);
    Io io(2, kFrames);
    // Some music first, so that filters and followers hold state that decays.
    for (int block = 0; block < 100; ++block) {
      for (int c = 0; c < 2; ++c)
        io.In(c) = rel::Noise(kFrames, 0.5f, static_cast<uint32_t>(block * 2 + c));
      io.Render(*instance, kFrames, false);
    }
    const int silentBlocks = static_cast<int>(20 * kRate) / kFrames;
    for (int block = 0; block < 50 + silentBlocks; ++block) {
      for (int c = 0; c < 2; ++c) {
        for (float& x : io.In(c))
          x = block < 50 ? ((rng() & 1) ? 1e-38f : -1e-38f) : 0.0f;
      }
      io.Render(*instance, kFrames, false);
      for (int c = 0; c < 2; ++c) {
        const std::string bad = rel::BadSamples(io.Out(c), kFrames);
        ASSERT_TRUE(bad.empty()) << (filtered ? "filtered" : "plain") << " block " << block
                                 << (block < 50 ? " (1e-38)" : " (silence)") << ": " << bad;
      }
      checked += 2 * kFrames;
    }
  }
  rel::Figure("samples_checked", static_cast<double>(checked));
}

RELIABILITY_ENTRIES(ReliabilityDenormals);

// The largest output the settings allow for an input peak: the largest gain that the
// limits, the idle gain, "Out:Gain" in Read mode (and unity, where the ride starts and
// where Power is off) permit, times the output gain, times 2 for the pre-filters'
// overshoot. With "Filter Focus" the gain rides only the filtered band and the rest passes
// at unity: |x + (g - 1) band| <= peak (1 + 2 |g - 1|).
struct Allowance {
  double gainDb = 0.0;
  double outputGainDb = -24.0;
  bool focus = false;

  void Include(const std::vector<double>& v) {
    double g = std::max({0.0, v[rel::MinGain], v[rel::MaxGain], v[rel::IdleGain]});
    if (v[rel::GainAutomationMode] == 2)
      g = std::max(g, v[rel::OutGain]);
    gainDb = std::max(gainDb, g);
    outputGainDb = std::max(outputGainDb, v[rel::OutputGain]);
    focus = focus || v[rel::FilterFocus] == 1;
  }
  double Bound(double peak) const {
    const double g = Linear(gainDb);
    const double factor = focus ? std::max(2.0 * g - 1.0, 3.0) : 2.0 * g;
    return peak * factor * Linear(outputGainDb) * (1.0 + 1e-6);
  }
};

// Renders blocks of noise, checking every output against the allowance.
void RenderChecked(rel::Plugin& instance, Io& io, int frames, const Allowance& allowance,
                   uint32_t seed, double* worstRatio, const std::string& what) {
  const float peak = 0.5f;
  for (int c = 0; c < io.Channels(); ++c)
    io.In(c) = rel::Noise(static_cast<size_t>(frames), peak, seed + static_cast<uint32_t>(c));
  io.SideChain() = rel::Noise(static_cast<size_t>(frames), 0.5f, seed + 5);
  io.Render(instance, frames, true);
  const double bound = allowance.Bound(peak);
  for (int c = 0; c < io.Channels(); ++c) {
    const auto& out = io.Out(c);
    for (int i = 0; i < frames; ++i) {
      const float x = out[static_cast<size_t>(i)];
      ASSERT_TRUE(std::isfinite(x)) << what << " sample " << i;
      *worstRatio = std::max(*worstRatio, std::fabs(x) / bound);
      ASSERT_LE(std::fabs(x), bound)
          << what << " sample " << i << ", allowed gain " << allowance.gainDb << " dB, output gain "
          << allowance.outputGainDb << " dB, settings " << rel::Describe(rel::Values(instance));
    }
  }
}

class ReliabilityAutomation : public rel::EntryTest {};

TEST_P(ReliabilityAutomation, RandomAndExtremeSettingsStayWithinTheirGain) {
  std::mt19937 rng(6);
  std::vector<std::pair<std::string, std::vector<std::pair<int, double>>>> settings;
  const int randomSets = rel::Deep() ? 500 : 50;
  for (int s = 0; s < randomSets; ++s) {
    std::vector<std::pair<int, double>> set;
    std::uniform_real_distribution<double> x(0.0, 1.0);
    for (int i = 0; i < rel::kNumParams; ++i)
      set.emplace_back(i, x(rng));
    settings.emplace_back("random set " + std::to_string(s), set);
  }
  for (int i = 0; i < rel::kNumParams; ++i) {
    settings.emplace_back("parameter " + std::to_string(i) + " at its minimum",
                          std::vector<std::pair<int, double>>{{i, 0.0}});
    settings.emplace_back("parameter " + std::to_string(i) + " at its maximum",
                          std::vector<std::pair<int, double>>{{i, 1.0}});
  }
  double worst = 0.0;
  for (const auto& [name, set] : settings) {
    auto instance = Make(Layout{true, kRate});
    ASSERT_TRUE(instance);
    for (const auto& [idx, x] : set)
      rel::SetNormalized(*instance, idx, x);
    Allowance allowance;
    allowance.Include(rel::Values(*instance));
    Io io(2, kFrames);
    for (int block = 0; block < 5; ++block) {
      RenderChecked(*instance, io, kFrames, allowance, static_cast<uint32_t>(block * 11), &worst,
                    name + " block " + std::to_string(block));
      if (HasFatalFailure())
        return;
    }
  }
  rel::Figure("settings", static_cast<double>(settings.size()));
  rel::Figure("worst_peak_over_allowed", worst);
}

RELIABILITY_ENTRIES(ReliabilityAutomation);

// A random parameter changes through the host path every 1, 10, 100 or 1000 samples. The
// gain follows earlier settings for a while, so the allowance is that of every setting so
// far.
class ReliabilityAutomationRate : public testing::TestWithParam<std::tuple<rel::Entry, int>> {};

TEST_P(ReliabilityAutomationRate, ChangesStayWithinTheirGain) {
  const auto [entry, period] = GetParam();
  std::mt19937 rng(66);
  std::uniform_int_distribution<int> which(0, rel::kNumParams - 1);
  std::uniform_real_distribution<double> x(0.0, 1.0);
  double worst = 0.0;
  long changes = 0;
  auto instance = rel::MakePlugin(entry, Layout{true, kRate});
  ASSERT_TRUE(instance);
  Allowance allowance;
  allowance.Include(rel::Values(*instance));
  Io io(2, period);
  const long total = static_cast<long>((rel::Deep() ? 4.0 : 0.5) * kRate) + 4000;
  for (long done = 0; done < total; done += period) {
    rel::SetNormalized(*instance, which(rng), x(rng));
    allowance.Include(rel::Values(*instance));
    ++changes;
    RenderChecked(*instance, io, period, allowance, static_cast<uint32_t>(done), &worst,
                  "every " + std::to_string(period) + " samples, at " + std::to_string(done));
    if (HasFatalFailure())
      return;
  }
  rel::Figure("changes", static_cast<double>(changes));
  rel::Figure("worst_peak_over_allowed", worst);
}

INSTANTIATE_TEST_SUITE_P(Periods, ReliabilityAutomationRate,
                         testing::Combine(testing::ValuesIn(rel::Entries()),
                                          testing::Values(1, 10, 100, 1000)),
                         [](const auto& test) {
                           return rel::EntryName(std::get<0>(test.param)) + "_every_" +
                                  std::to_string(std::get<1>(test.param));
                         });

} // namespace
