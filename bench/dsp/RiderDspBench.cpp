// Cost of one RiderDsp::Process call per sample, mode by mode. The "per_sample" counter is the
// time of one sample (shown with an SI prefix: 25n = 25 ns).

#include "core/dsp/RiderDsp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 4096;

struct Case {
  int preFilterMode = 0;
  int autoRelease = 0;
  int power = 1;
  int filterFocus = 0;
  int gainAutomationMode = 0;
  int sideChainMode = 0;
  int preDelay = 0;
  double inputDb = -12.0; // peak of the programme, about 6 dB above the target
};

// A voice-like programme: a tone with noise, in phrases with pauses.
std::vector<double> Programme(double peakDb, int channel) {
  std::vector<double> x(kBlock);
  std::uint64_t s = 12345u + static_cast<std::uint64_t>(channel);
  const double peak = std::exp(peakDb * 0.11512925464970228);
  for (int i = 0; i < kBlock; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const double noise = static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
    const double tone = std::sin(2.0 * 3.141592653589793 * 220.0 * i / kRate);
    const double phrase = (i / 1024) % 4 == 3 ? 0.1 : 1.0;
    x[static_cast<std::size_t>(i)] = peak * phrase * (0.7 * tone + 0.3 * noise);
  }
  return x;
}

void RunCase(benchmark::State& state, Case c) {
  RiderDsp dsp;
  dsp.Init(kRate);
  dsp.Configure(c.preFilterMode, c.preDelay, 300.0, 3400.0, 100.0, 2000.0, kRate);
  const std::vector<double> left = Programme(c.inputDb, 0), right = Programme(c.inputDb, 1);
  const std::vector<double> side = Programme(c.inputDb + 4.0, 2);
  double sink = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      const auto n = static_cast<std::size_t>(i);
      dsp.Process(c.preFilterMode, c.autoRelease, c.power, c.filterFocus, 0.0, 0.0,
                  c.gainAutomationMode, -3.0, c.sideChainMode, left[n], right[n], side[n], side[n],
                  -48.0, -18.0, -6.0, 6.0);
      sink += dsp.outL;
    }
    benchmark::DoNotOptimize(sink);
  }
  state.counters["per_sample"] = benchmark::Counter(static_cast<double>(kBlock),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

Case With(void (*edit)(Case&)) {
  Case c;
  edit(c);
  return c;
}

} // namespace

BENCHMARK_CAPTURE(RunCase, PreFilterOff, Case{});
BENCHMARK_CAPTURE(RunCase, PreFilterOffAutoRelease, With([](Case& c) { c.autoRelease = 1; }));
BENCHMARK_CAPTURE(RunCase, Vocal, With([](Case& c) { c.preFilterMode = 5; }));
BENCHMARK_CAPTURE(RunCase, VocalAutoRelease, With([](Case& c) {
                    c.preFilterMode = 5;
                    c.autoRelease = 1;
                  }));
BENCHMARK_CAPTURE(RunCase, Bass, With([](Case& c) { c.preFilterMode = 6; }));
BENCHMARK_CAPTURE(RunCase, VocalFilterFocus, With([](Case& c) {
                    c.preFilterMode = 5;
                    c.filterFocus = 1;
                  }));
BENCHMARK_CAPTURE(RunCase, VocalPreDelay, With([](Case& c) {
                    c.preFilterMode = 5;
                    c.preDelay = 1;
                  }));
BENCHMARK_CAPTURE(RunCase, IdleBelowThreshold, With([](Case& c) { c.inputDb = -80.0; }));
BENCHMARK_CAPTURE(RunCase, PowerOff, With([](Case& c) { c.power = 0; }));
BENCHMARK_CAPTURE(RunCase, ReadMode, With([](Case& c) { c.gainAutomationMode = 2; }));
BENCHMARK_CAPTURE(RunCase, SideChainFollow, With([](Case& c) { c.sideChainMode = 1; }));
