// Measuring a render's input and output loudness: our meter, both signals in one pass, beside
// two libebur128 meters (what the command used before). Ten seconds of stereo 48 kHz each,
// handed over in the command's pieces; "per_frame" is the time of one frame of both signals.
// Then everything the report measures (loudness, 50 ms levels, non-finite samples) in the
// render's one pass over blocks of 512, beside the separate meters it replaced.
#include "tools/offline/levels.h"
#include "tools/offline/loudness.h"
#include "tools/offline/pairmeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kFrames = 480000;
constexpr size_t kPiece = 16384;

std::vector<float> Signal(unsigned seed, double gain) {
  std::vector<float> s(kFrames * 2);
  unsigned state = seed;
  for (size_t i = 0; i < s.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double spell = (i / 96000) % 3 == 2 ? 0.05 : 1.0;
    s[i] = static_cast<float>(gain * spell * ((state >> 8) / double(1 << 24) * 2.0 - 1.0));
  }
  return s;
}

// The rate is scaled by the iteration count and then inverted, giving seconds per frame: a 48 ms
// iteration reads as 100 ns.
void SetCounters(benchmark::State& state) {
  state.counters["per_frame"] = benchmark::Counter(static_cast<double>(kFrames),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_OursInputAndOutputInOnePass(benchmark::State& state) {
  const std::vector<float> in = Signal(1, 0.3), out = Signal(2, 0.5);
  for (auto _ : state) {
    // A meter accumulates what it is given, so each iteration needs a new one and its construction
    // is timed too.
    velomark::LoudnessMeter meter(2, kRate, 2);
    for (size_t at = 0; at < kFrames; at += kPiece) {
      // 480000 frames make 29 full pieces and a last one of 4864.
      const size_t n = std::min(kPiece, kFrames - at);
      meter.Add(0, in.data() + at * 2, n);
      meter.Add(1, out.data() + at * 2, n);
    }
    benchmark::DoNotOptimize(meter.Result(0));
    benchmark::DoNotOptimize(meter.Result(1));
  }
  SetCounters(state);
}
BENCHMARK(BM_OursInputAndOutputInOnePass)->Unit(benchmark::kMillisecond);

// Interleaved chunks of a second of both signals, as the render's writer has them.
// Argument 1: the fast K-weighting the plain render's report uses.
void BM_ReportMeasuresInOnePass(benchmark::State& state) {
  const std::vector<float> in = Signal(1, 0.3), out = Signal(2, 0.5);
  constexpr size_t kChunk = 48128;
  const auto chain =
      state.range(0) ? velomark::PairMeter::KChain::Fast : velomark::PairMeter::KChain::Exact;
  for (auto _ : state) {
    velomark::PairMeter meter(2, kRate, 0.05, false, chain);
    for (size_t at = 0; at < kFrames; at += kChunk) {
      const size_t n = std::min(kChunk, kFrames - at);
      meter.AddInterleaved(in.data() + 2 * at, n, out.data() + 2 * at, n);
    }
    meter.Finish();
    benchmark::DoNotOptimize(meter.LoudnessResult(1));
  }
  SetCounters(state);
}
BENCHMARK(BM_ReportMeasuresInOnePass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What it replaced: the loudness pass, a level meter per signal and the non-finite scan.
void BM_ReportMeasuresApart(benchmark::State& state) {
  const std::vector<float> in = Signal(1, 0.3), out = Signal(2, 0.5);
  for (auto _ : state) {
    velomark::LoudnessMeter meter(2, kRate, 2);
    velomark::LevelMeter levels[2] = {{2, kRate, 0.05}, {2, kRate, 0.05}};
    size_t bad = 0;
    for (size_t at = 0; at < kFrames; at += kPiece) {
      const size_t n = std::min(kPiece, kFrames - at);
      for (const std::vector<float>* s : {&in, &out}) {
        for (size_t i = 0; i < 2 * n; ++i) {
          uint32_t bits = 0;
          std::memcpy(&bits, s->data() + 2 * at + i, sizeof bits);
          bad += (bits & 0x7F800000u) == 0x7F800000u ? 1 : 0;
        }
      }
      meter.Add(0, in.data() + at * 2, n);
      meter.Add(1, out.data() + at * 2, n);
      levels[0].Add(in.data() + at * 2, n);
      levels[1].Add(out.data() + at * 2, n);
    }
    benchmark::DoNotOptimize(meter.Result(1));
    benchmark::DoNotOptimize(levels[1].Finish());
    benchmark::DoNotOptimize(bad);
  }
  SetCounters(state);
}
BENCHMARK(BM_ReportMeasuresApart)->Unit(benchmark::kMillisecond);

void BM_Libebur128TwoMeters(benchmark::State& state) {
  const std::vector<float> in = Signal(1, 0.3), out = Signal(2, 0.5);
  for (auto _ : state) {
    // Both modes are requested because both results are queried below.
    ebur128_state* meters[2] = {ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_LRA),
                                ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_LRA)};
    for (size_t at = 0; at < kFrames; at += kPiece) {
      const size_t n = std::min(kPiece, kFrames - at);
      ebur128_add_frames_float(meters[0], in.data() + at * 2, n);
      ebur128_add_frames_float(meters[1], out.data() + at * 2, n);
    }
    // Iterates by reference because ebur128_destroy takes the address of the pointer and nulls it.
    for (ebur128_state*& m : meters) {
      double integrated = 0.0, range = 0.0;
      ebur128_loudness_global(m, &integrated);
      ebur128_loudness_range(m, &range);
      benchmark::DoNotOptimize(integrated + range);
      ebur128_destroy(&m);
    }
  }
  SetCounters(state);
}
BENCHMARK(BM_Libebur128TwoMeters)->Unit(benchmark::kMillisecond);

} // namespace
