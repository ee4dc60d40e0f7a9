// Cost of the rider per stereo sample, mode by mode: one RiderDsp::Process call per sample
// ("Process/...") beside RiderDsp::ProcessBlock driven as the plug-in drives it ("Block/...":
// host blocks of 512, split at the 25 ms meter ticks, where the meter values are read), and
// its float entry driven alike ("BlockFloat/...": float in and out, the flush included, as a
// float host's plug-in runs it). The "per_sample" counter is the time of one sample (shown with an
// SI prefix: 25n = 25 ns).

#include "dsp/RiderDsp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
// Eight host blocks of 512, so the block loop ends exactly at the end of the buffers. A size that
// is not a multiple of 512 would make it read past them.
constexpr int kBlock = 4096;

// The defaults are the baseline; each registered case changes only the fields it is about.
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
  // The channel number shifts the seed, so channels differ in their noise while the tone is the
  // same in all of them, and every run gets the same signal.
  std::uint64_t s = 12345u + static_cast<std::uint64_t>(channel);
  // The factor is ln(10)/20, which turns decibels into amplitude: -12 dB gives about 0.25.
  const double peak = std::exp(peakDb * 0.11512925464970228);
  for (int i = 0; i < kBlock; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits divided by 2^52 lie in [0, 2), so the noise lies in [-1, 1).
    const double noise = static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
    const double tone = std::sin(2.0 * 3.141592653589793 * 220.0 * i / kRate);
    // Steps of 1024 samples: the first three at full level, the fourth (3072 to 4095) 20 dB lower.
    // One buffer holds exactly one such cycle.
    const double phrase = (i / 1024) % 4 == 3 ? 0.1 : 1.0;
    // The weights add up to 1, so no sample exceeds the requested peak.
    x[static_cast<std::size_t>(i)] = peak * phrase * (0.7 * tone + 0.3 * noise);
  }
  return x;
}

// The pre-filter mode goes in here and again through SettingsOf; both must come from the same Case
// to agree.
RiderDsp MakeRider(const Case& c) {
  RiderDsp dsp;
  dsp.Init(kRate);
  dsp.Configure(c.preFilterMode, c.preDelay, 300.0, 3400.0, 100.0, 2000.0, kRate);
  return dsp;
}

RiderDsp::Settings SettingsOf(const Case& c) {
  return RiderDsp::Settings::FromIndices(c.preFilterMode, c.autoRelease, c.power, c.filterFocus,
                                         0.0, 0.0, c.gainAutomationMode, -3.0, c.sideChainMode,
                                         -48.0, -18.0, -6.0, 6.0);
}

void SetPerSample(benchmark::State& state) {
  // The count is per iteration; the library multiplies it by the iterations, divides by the time
  // and inverts. A pass of 102.4 us over 4096 samples shows as 25n.
  state.counters["per_sample"] = benchmark::Counter(static_cast<double>(kBlock),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// One pass over the programme as a host drives the block path: host blocks of 512, split at
// the meter ticks. Its own function, so that valgrind --tool=callgrind --toggle-collect=
// '*BlockPass(*' counts the timed passes alone (10 repetitions of one iteration each with
// --benchmark_min_time=1e-9: divide by 10 * 4096 frames).
struct BlockRig {
  RiderDsp dsp;
  RiderDsp::Settings settings;
  std::vector<double> left, right, side, outL, outR;
  std::vector<float> leftF, rightF, sideF, outLF, outRF;
  int meterCounter = 0;
  double sink = 0.0;

  explicit BlockRig(const Case& c)
      : dsp(MakeRider(c)), settings(SettingsOf(c)), left(Programme(c.inputDb, 0)),
        right(Programme(c.inputDb, 1)), side(Programme(c.inputDb + 4.0, 2)), outL(kBlock),
        outR(kBlock), leftF(left.begin(), left.end()), rightF(right.begin(), right.end()),
        sideF(side.begin(), side.end()), outLF(kBlock), outRF(kBlock) {}
};

// Host blocks of 512 split at the meter ticks: block(at, n) for each piece.
template <class F> void HostBlocks(BlockRig& r, F&& block) {
  constexpr int kHostBlock = 512;
  const int meterPeriod = static_cast<int>(25.0 * 0.001 * kRate);
  for (int host = 0; host < kBlock; host += kHostBlock) {
    int done = 0;
    while (done < kHostBlock) {
      const int toMeter = meterPeriod - r.meterCounter;
      const int n = kHostBlock - done < toMeter ? kHostBlock - done : toMeter;
      block(static_cast<std::size_t>(host + done), n);
      done += n;
      r.meterCounter += n;
      if (r.meterCounter >= meterPeriod) {
        r.meterCounter = 0;
        r.sink += r.dsp.MeterValues()[RiderDsp::kMeterInputLevel];
      }
    }
  }
}

[[gnu::noinline]] void FloatBlockPass(BlockRig& r) {
  HostBlocks(r, [&r](std::size_t at, int n) {
    r.dsp.ProcessBlock(r.settings, &r.leftF[at], &r.rightF[at], &r.sideF[at], &r.sideF[at],
                       &r.outLF[at], &r.outRF[at], n);
  });
  r.sink += r.outLF[kBlock - 1];
}

[[gnu::noinline]] void BlockPass(BlockRig& r) {
  HostBlocks(r, [&r](std::size_t at, int n) {
    r.dsp.ProcessBlock(r.settings, &r.left[at], &r.right[at], &r.side[at], &r.side[at], &r.outL[at],
                       &r.outR[at], n);
  });
  r.sink += r.outL[kBlock - 1];
}

// The same with one Process call per sample.
[[gnu::noinline]] void ProcessPass(BlockRig& r) {
  for (std::size_t n = 0; n < kBlock; ++n) {
    r.dsp.Process(r.settings, r.left[n], r.right[n], r.side[n], r.side[n]);
    r.sink += r.dsp.outL;
  }
}

// A fresh rider's first samples (a pre-filter taking up its design) are its start-up, left
// out of the timing.
void StartRider(BlockRig& r) {
  r.dsp.ProcessBlock(r.settings, r.left.data(), r.right.data(), r.side.data(), r.side.data(),
                     r.outL.data(), r.outR.data(), kBlock);
}

template <void (*Pass)(BlockRig&)> void Run(benchmark::State& state, const Case& c) {
  BlockRig rig(c);
  StartRider(rig);
  for (auto _ : state) {
    Pass(rig);
    benchmark::DoNotOptimize(rig.sink);
    benchmark::DoNotOptimize(rig.outR.data());
  }
  SetPerSample(state);
}

void RunProcess(benchmark::State& state, Case c) {
  Run<ProcessPass>(state, c);
}

void RunBlock(benchmark::State& state, Case c) {
  Run<BlockPass>(state, c);
}

void RunFloatBlock(benchmark::State& state, Case c) {
  Run<FloatBlockPass>(state, c);
}

// Takes a plain function pointer, so the lambdas passed in must not capture anything.
Case With(void (*edit)(Case&)) {
  Case c;
  edit(c);
  return c;
}

} // namespace

// Each way through the rider, once per path.
#define RIDER_CASE(name, value)                                                                    \
  BENCHMARK_CAPTURE(RunProcess, name, value)->Name("Process/" #name);                              \
  BENCHMARK_CAPTURE(RunBlock, name, value)->Name("Block/" #name);                                  \
  BENCHMARK_CAPTURE(RunFloatBlock, name, value)->Name("BlockFloat/" #name)

RIDER_CASE(PreFilterOff, Case{});
RIDER_CASE(PreFilterOffAutoRelease, With([](Case& c) { c.autoRelease = 1; }));
RIDER_CASE(Vocal, With([](Case& c) { c.preFilterMode = 5; }));
RIDER_CASE(VocalAutoRelease, With([](Case& c) {
             c.preFilterMode = 5;
             c.autoRelease = 1;
           }));
RIDER_CASE(Bass, With([](Case& c) { c.preFilterMode = 6; }));
RIDER_CASE(VocalFilterFocus, With([](Case& c) {
             c.preFilterMode = 5;
             c.filterFocus = 1;
           }));
RIDER_CASE(VocalPreDelay, With([](Case& c) {
             c.preFilterMode = 5;
             c.preDelay = 1;
           }));
RIDER_CASE(IdleBelowThreshold, With([](Case& c) { c.inputDb = -80.0; }));
RIDER_CASE(PowerOff, With([](Case& c) { c.power = 0; }));
RIDER_CASE(ReadMode, With([](Case& c) { c.gainAutomationMode = 2; }));
RIDER_CASE(SideChainFollow, With([](Case& c) { c.sideChainMode = 1; }));
// The stereo type with side chain as a vocal session runs it: "Vocal", auto-release, "Follow".
RIDER_CASE(StereoSideChainVocal, With([](Case& c) {
             c.preFilterMode = 5;
             c.autoRelease = 1;
             c.sideChainMode = 1;
           }));
