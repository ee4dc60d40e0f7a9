#include "tools/offline/loudness.h"

#include "tools/offline/audio.h"
#include "tools/offline/error.h"
#include "tools/offline/kbiquad.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

namespace velomark {

namespace {

// BS.1770: the shelf and the high-pass as analogue prototypes, so that every sample rate
// gets the filter the standard tabulates at 48 kHz.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kIntegratedRelativeGateLu = -10.0;
constexpr double kRangeRelativeGateLu = -20.0;
constexpr size_t kGatingSegments = 4;         // a 400 ms block
constexpr size_t kShortTermSegments = 30;     // a 3 s window
constexpr size_t kShortTermStepSegments = 10; // one short-term value a second

double LoudnessOf(double energy) {
  return -0.691 + 10.0 * std::log10(energy);
}
double EnergyOf(double lufs) {
  return std::pow(10.0, (lufs + 0.691) / 10.0);
}

// The mean square of every window of `length` segments, one every `step` segments, that
// lies wholly within the signal.
std::vector<double> WindowEnergies(const std::vector<double>& segments, size_t segmentFrames,
                                   size_t length, size_t step) {
  std::vector<double> energies;
  const double frames = static_cast<double>(length * segmentFrames);
  for (size_t first = 0; first + length <= segments.size(); first += step) {
    double sum = 0.0;
    for (size_t k = first; k < first + length; ++k) {
      sum += segments[k];
    }
    energies.push_back(sum / frames);
  }
  return energies;
}

// The windows at or above the absolute gate.
std::vector<double> AboveAbsoluteGate(std::vector<double> energies) {
  const double gate = EnergyOf(kAbsoluteGateLufs);
  energies.erase(
      std::remove_if(energies.begin(), energies.end(), [gate](double e) { return e < gate; }),
      energies.end());
  return energies;
}

double Mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double v : values) {
    sum += v;
  }
  return sum / static_cast<double>(values.size());
}

double Integrated(const std::vector<double>& segments, size_t segmentFrames) {
  const std::vector<double> blocks =
      AboveAbsoluteGate(WindowEnergies(segments, segmentFrames, kGatingSegments, 1));
  if (blocks.empty()) {
    return -HUGE_VAL;
  }
  const double gate = Mean(blocks) * std::pow(10.0, kIntegratedRelativeGateLu / 10.0);
  double sum = 0.0;
  size_t count = 0;
  for (const double e : blocks) {
    if (e >= gate) {
      sum += e;
      ++count;
    }
  }
  return count ? LoudnessOf(sum / static_cast<double>(count)) : -HUGE_VAL;
}

// EBU Tech 3342: the spread between the 10th and the 95th percentile of the short-term
// loudness, gated absolutely and 20 LU below the mean.
double Range(const std::vector<double>& segments, size_t segmentFrames) {
  std::vector<double> windows = AboveAbsoluteGate(
      WindowEnergies(segments, segmentFrames, kShortTermSegments, kShortTermStepSegments));
  if (windows.empty()) {
    return 0.0;
  }
  const double gate = Mean(windows) * std::pow(10.0, kRangeRelativeGateLu / 10.0);
  std::sort(windows.begin(), windows.end());
  const auto first = std::lower_bound(windows.begin(), windows.end(), gate);
  const size_t n = static_cast<size_t>(windows.end() - first);
  if (n == 0) {
    return 0.0;
  }
  const auto at = [&](double percentile) {
    return first[static_cast<long>(static_cast<double>(n - 1) * percentile + 0.5)];
  };
  return LoudnessOf(at(0.95)) - LoudnessOf(at(0.10));
}

// ---- the chain: four lanes of doubles, one per channel of each signal ----

typedef double Lanes __attribute__((vector_size(32)));

// Lanes travel by reference: passed by value they would take another calling convention
// with AVX than without.
void Load(const std::array<double, 4>& a, Lanes& v) {
  std::memcpy(&v, a.data(), sizeof v);
}
void Store(std::array<double, 4>& a, const Lanes& v) {
  std::memcpy(a.data(), &v, sizeof v);
}

struct ChainState {
  Lanes s1, s2, h1, h2, sum;
};

using kbiquad::Step;

// `frames` frames of the first signal (a, or null) and of the second (b, or null) through
// the chain. An absent signal's lanes are fed silence.
template <size_t Channels, bool WithA, bool WithB>
__attribute__((always_inline)) inline void RunChain(const KWeighting& k, ChainState& st,
                                                    const float* a, const float* b, size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    Lanes x = {0.0, 0.0, 0.0, 0.0};
    if constexpr (WithA) {
      x[0] = a[i * Channels];
      if constexpr (Channels == 2) {
        x[1] = a[i * Channels + 1];
      }
    }
    if constexpr (WithB) {
      x[2] = b[i * Channels];
      if constexpr (Channels == 2) {
        x[3] = b[i * Channels + 1];
      }
    }
    Lanes shelved, y;
    Step(k.shelf, x, st.s1, st.s2, shelved);
    Step(k.highPass, shelved, st.h1, st.h2, y);
    st.sum += y * y;
  }
}

template <size_t Channels>
__attribute__((always_inline)) inline void
RunChainOf(const KWeighting& k, ChainState& st, const float* a, const float* b, size_t frames) {
  if (a && b) {
    RunChain<Channels, true, true>(k, st, a, b, frames);
  } else if (a) {
    RunChain<Channels, true, false>(k, st, a, b, frames);
  } else {
    RunChain<Channels, false, true>(k, st, a, b, frames);
  }
}

void RunChainBaseline(const KWeighting& k, ChainState& st, size_t channels, const float* a,
                      const float* b, size_t frames) {
  channels == 2 ? RunChainOf<2>(k, st, a, b, frames) : RunChainOf<1>(k, st, a, b, frames);
}

// The same operations (no fused multiply-add), four lanes in one register. Chosen at run
// time rather than by an ifunc, which the sanitizers' runtimes do not survive.
__attribute__((target("avx2"))) void RunChainAvx2(const KWeighting& k, ChainState& st,
                                                  size_t channels, const float* a, const float* b,
                                                  size_t frames) {
  channels == 2 ? RunChainOf<2>(k, st, a, b, frames) : RunChainOf<1>(k, st, a, b, frames);
}

std::atomic<bool> gBaselineOnly{false};

void RunChainFor(const KWeighting& k, ChainState& st, size_t channels, const float* a,
                 const float* b, size_t frames) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (avx2 && !gBaselineOnly.load(std::memory_order_relaxed)) {
    RunChainAvx2(k, st, channels, a, b, frames);
  } else {
    RunChainBaseline(k, st, channels, a, b, frames);
  }
}

void FlushSubnormals(Lanes& v) {
  for (int lane = 0; lane < 4; ++lane) {
    if (std::fabs(v[lane]) < DBL_MIN) {
      v[lane] = 0.0;
    }
  }
}

} // namespace

bool LoudnessMeter::HasVectorPath() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

void LoudnessMeter::UseBaselineOnly(bool baseline) {
  gBaselineOnly.store(baseline);
}

KWeighting KWeightingAt(double sampleRate) {
  KWeighting k{};
  {
    const double K = std::tan(M_PI * kShelfHz / sampleRate);
    const double vh = std::pow(10.0, kShelfGainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + K / kShelfQ + K * K;
    k.shelf = {(vh + vb * K / kShelfQ + K * K) / a0, 2.0 * (K * K - vh) / a0,
               (vh - vb * K / kShelfQ + K * K) / a0, 2.0 * (K * K - 1.0) / a0,
               (1.0 - K / kShelfQ + K * K) / a0};
  }
  {
    const double K = std::tan(M_PI * kHighPassHz / sampleRate);
    const double a0 = 1.0 + K / kHighPassQ + K * K;
    k.highPass = {1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / kHighPassQ + K * K) / a0};
  }
  return k;
}

LoudnessMeter::LoudnessMeter(int channels, double sampleRate, int signals)
    : mChannels(static_cast<size_t>(channels)), mSignals(static_cast<size_t>(signals)),
      mSegment(static_cast<size_t>(std::lround(sampleRate / 10.0))), mK(KWeightingAt(sampleRate)) {
  // The rates libebur128, which this meter replaced, measured.
  if (!(sampleRate >= 16.0 && sampleRate <= 2822400.0) || (channels != 1 && channels != 2) ||
      (signals != 1 && signals != 2)) {
    throw CliError{"cannot measure the loudness of " + std::to_string(channels) + " channels at " +
                   std::to_string(sampleRate) + " Hz"};
  }
}

void LoudnessMeter::Add(int signal, const float* interleaved, size_t frames) {
  if (mSignals == 1) {
    Measure(interleaved, nullptr, frames);
    return;
  }
  Signal& self = mSignal[static_cast<size_t>(signal)];
  Signal& other = mSignal[static_cast<size_t>(1 - signal)];
  const size_t otherWaiting = (other.waiting.size() - other.head) / mChannels;
  const size_t paired = std::min(frames, otherWaiting);
  if (paired > 0) {
    const float* waiting = other.waiting.data() + other.head;
    Measure(signal == 0 ? interleaved : waiting, signal == 0 ? waiting : interleaved, paired);
    other.head += paired * mChannels;
    // Measured frames go once they are half of what is kept: a signal that always leads
    // (by a look-ahead's delay) never empties its queue.
    if (2 * other.head >= other.waiting.size()) {
      other.waiting.erase(other.waiting.begin(),
                          other.waiting.begin() + static_cast<long>(other.head));
      other.head = 0;
    }
  }
  self.waiting.insert(self.waiting.end(), interleaved + paired * mChannels,
                      interleaved + frames * mChannels);
}

// a and b advance together (their segments stay in step); either may be null, and then its
// lanes keep their state.
void LoudnessMeter::Measure(const float* a, const float* b, size_t frames) {
  const bool present[2] = {a != nullptr, b != nullptr};
  ChainState st;
  Load(mShelf1, st.s1);
  Load(mShelf2, st.s2);
  Load(mHigh1, st.h1);
  Load(mHigh2, st.h2);
  Load(mSum, st.sum);
  const ChainState before = st;
  Signal& lead = mSignal[present[0] ? 0 : 1];
  while (frames > 0) {
    const size_t take = std::min(frames, mSegment - lead.fill);
    RunChainFor(mK, st, mChannels, a, b, take);
    a = a ? a + take * mChannels : a;
    b = b ? b + take * mChannels : b;
    frames -= take;
    lead.fill += take;
    if (lead.fill < mSegment) {
      continue;
    }
    for (size_t s = 0; s < 2; ++s) {
      if (present[s]) {
        mSignal[s].segments.push_back(st.sum[2 * s] + st.sum[2 * s + 1]);
        st.sum[2 * s] = st.sum[2 * s + 1] = 0.0;
      }
    }
    lead.fill = 0;
    // A decaying tail must not run on in subnormal numbers.
    for (Lanes* v : {&st.s1, &st.s2, &st.h1, &st.h2}) {
      FlushSubnormals(*v);
    }
  }
  if (present[0] && present[1]) {
    mSignal[1].fill = mSignal[0].fill;
  }
  for (size_t s = 0; s < 2; ++s) {
    if (!present[s]) {
      for (size_t lane = 2 * s; lane < 2 * s + 2; ++lane) {
        st.s1[lane] = before.s1[lane];
        st.s2[lane] = before.s2[lane];
        st.h1[lane] = before.h1[lane];
        st.h2[lane] = before.h2[lane];
        st.sum[lane] = before.sum[lane];
      }
    }
  }
  Store(mShelf1, st.s1);
  Store(mShelf2, st.s2);
  Store(mHigh1, st.h1);
  Store(mHigh2, st.h2);
  Store(mSum, st.sum);
}

// What one signal ran ahead by is measured alone.
void LoudnessMeter::Drain() {
  for (size_t s = 0; s < 2; ++s) {
    Signal& signal = mSignal[s];
    if (signal.head < signal.waiting.size()) {
      std::vector<float> rest(signal.waiting.begin() + static_cast<long>(signal.head),
                              signal.waiting.end());
      signal.waiting.clear();
      signal.head = 0;
      const size_t frames = rest.size() / mChannels;
      Measure(s == 0 ? rest.data() : nullptr, s == 1 ? rest.data() : nullptr, frames);
    }
  }
}

Loudness LoudnessMeter::Result(int signal) {
  Drain();
  return LoudnessOfSegments(mSignal[static_cast<size_t>(signal)].segments, mSegment);
}

Loudness LoudnessOfSegments(const std::vector<double>& segments, size_t segmentFrames) {
  return {Integrated(segments, segmentFrames), Range(segments, segmentFrames)};
}

Loudness MeasureLoudness(const Audio& audio) {
  const size_t channels = audio.channels.size();
  LoudnessMeter meter(static_cast<int>(channels), audio.sampleRate);
  constexpr size_t kBlock = 4096;
  std::vector<float> block(kBlock * channels);
  for (size_t start = 0; start < audio.Frames(); start += kBlock) {
    const size_t n = std::min(kBlock, audio.Frames() - start);
    for (size_t i = 0; i < n; ++i) {
      for (size_t c = 0; c < channels; ++c) {
        block[i * channels + c] = audio.channels[c][start + i];
      }
    }
    meter.Add(block.data(), n);
  }
  return meter.Result();
}

} // namespace velomark
