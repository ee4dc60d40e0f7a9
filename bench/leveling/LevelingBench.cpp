// Cost of the offline leveling passes per stereo frame at 48 kHz: the --auto analysis
// ("Fit") and its ride planner ("RidePlan", the K-weighting and the plan), the true-peak meter on
// quiet and on loud material, and the limiter pass at the gain a loudness target typically needs
// ("Limiter/<gain dB>"; at 24 dB it limits most of the time). The "per_frame" counter is the
// time of one frame.

#include "tools/offline/fit.h"
#include "tools/offline/limiter.h"
#include "tools/offline/rideplan.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kFrames = 48000;

// Dialog-like: a tone with noise in phrases and pauses, peaks near `peak`; interleaved stereo.
std::vector<float> Programme(double peak) {
  std::vector<float> x(2 * kFrames);
  std::uint64_t s = 777u;
  for (size_t i = 0; i < kFrames; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const double noise = static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
    const double tone = std::sin(2.0 * 3.141592653589793 * 180.0 * static_cast<double>(i) / kRate);
    const double phrase = (i / 9600) % 3 == 2 ? 0.01 : 1.0;
    const auto v = static_cast<float>(peak * phrase * (0.7 * tone + 0.3 * noise));
    x[2 * i] = v;
    x[2 * i + 1] = 0.8f * v;
  }
  return x;
}

void PerFrame(benchmark::State& state) {
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Both chains (`analyze`), and as `render --auto` runs it: the unfiltered chain first, the
// LowCut one only where the rule chooses it.
void Fit(benchmark::State& state) {
  const std::vector<float> x = Programme(0.3);
  const auto chains = state.range(0) ? velomark::RecordingAnalysis::Chains::UnfilteredFirst
                                     : velomark::RecordingAnalysis::Chains::Both;
  for (auto _ : state) {
    velomark::RecordingAnalysis analysis(2, kRate, chains);
    analysis.Add(x.data(), kFrames);
    if (analysis.NeedsLowCut()) {
      analysis.AddLowCut(x.data(), kFrames);
    }
    benchmark::DoNotOptimize(analysis.Finish());
  }
  PerFrame(state);
}
BENCHMARK(Fit)->Arg(0)->Arg(1);

void RidePlan(benchmark::State& state) {
  const std::vector<float> x = Programme(0.3);
  for (auto _ : state) {
    velomark::RidePlanner planner(2, kRate);
    planner.Add(x.data(), kFrames);
    benchmark::DoNotOptimize(planner.Finish({}));
  }
  PerFrame(state);
}
BENCHMARK(RidePlan);

// Quiet material lets the meter skip its filter; material near full scale does not.
void TruePeak(benchmark::State& state) {
  const std::vector<float> x = Programme(static_cast<double>(state.range(0)) / 100.0);
  for (auto _ : state) {
    velomark::TruePeakMeter meter(2);
    meter.Add(x.data(), kFrames);
    benchmark::DoNotOptimize(meter.Peak());
  }
  PerFrame(state);
}
BENCHMARK(TruePeak)->Arg(5)->Arg(95);

void Limiter(benchmark::State& state) {
  const std::vector<float> x = Programme(0.1);
  const double gain = std::pow(10.0, static_cast<double>(state.range(0)) / 20.0);
  std::vector<float> out(x.size());
  for (auto _ : state) {
    velomark::TruePeakLimiter limiter(2, kRate, 0.89, gain);
    const size_t emitted = limiter.Process(x.data(), kFrames, out.data());
    limiter.Finish(out.data() + 2 * emitted);
    benchmark::DoNotOptimize(out.data());
  }
  PerFrame(state);
}
BENCHMARK(Limiter)->Arg(0)->Arg(12)->Arg(24);

} // namespace
