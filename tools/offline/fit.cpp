#include "tools/offline/fit.h"

#include "tools/offline/numbers.h"

#include "dsp/Biquad.h"
#include "dsp/LevelDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace velomark {

namespace {

// ---- the rule ----
constexpr double kFrameSeconds = 0.1;
constexpr size_t kBlockFrames = 4;          // 400 ms blocks, hop one frame
constexpr size_t kFloorWindowFrames = 50;   // minimum statistics over 5 s ...
constexpr size_t kFloorHopFrames = 10;      // ... every 1 s
constexpr double kStationarySpreadDb = 3.0; // interquartile range of the window minima
constexpr double kNearFloorDb = 3.0;        // frames this close to the floor are noise
constexpr double kNoisePercentile = 0.99;
constexpr double kUnsteadyNoisePercentile = 0.05;
constexpr double kUnsteadyNoiseMarginDb = 6.0;
constexpr double kActiveAboveNoiseDb = 6.0;
constexpr double kNoFilterGapDb = 24.0;
constexpr double kThresholdAboveNoiseDb = 3.0;
// Tuned on the leveling corpus (bench/corpus): the 25th percentile levels the phrases as
// well but leaves the ridden speech lower against its pauses than it was.
constexpr double kTargetPercentile = 0.40;

// Each frame keeps a histogram of its levels below its peak, so that a percentile of L over
// any set of frames is known once the floor tells which frames are noise.
constexpr double kBinDb = 0.5;
constexpr size_t kBins = 96;
// What the detector reads for digital silence, about -296 dB.
constexpr double kLowestLevel = 1.5e-15;

double PowerDb(double meanSquare) {
  return 10.0 * std::log10(meanSquare);
}

// A level's bin under the frame's peak: how far under it, in kBinDb steps, clamped.
size_t ExactBin(double peakDb, double level) {
  const double down =
      std::clamp(peakDb - dsp::DbFromLinear(level), 0.0, static_cast<double>(kBins - 1) * kBinDb);
  return static_cast<size_t>(down / kBinDb);
}

bool gPlainBins = false;

// ExactBin without a logarithm per level: the detector's level moves little from sample to
// sample, so most levels fall inside the last one's bin. Its edges are kept a millionth of a
// bin inside the exact ones, so a level between them has that bin whatever the logarithm's
// rounding; a level outside takes ExactBin and moves the edges.
class BinFinder {
public:
  explicit BinFinder(double peakDb) : mPeakDb(peakDb) {}
  size_t Of(double level) {
    if (level > mLow && level < mHigh) {
      return mBin;
    }
    mBin = ExactBin(mPeakDb, level);
    if (!gPlainBins) {
      constexpr double kInside = 1e-6;
      mLow = mBin == kBins - 1 ? 0.0 : Edge(static_cast<double>(mBin + 1) - kInside);
      mHigh = Edge(static_cast<double>(mBin) + kInside);
    }
    return mBin;
  }

private:
  // The level `steps` bins under the peak.
  double Edge(double steps) const {
    return std::exp((mPeakDb - steps * kBinDb) / dsp::kLinearToDb);
  }
  double mPeakDb;
  size_t mBin = 0;
  double mLow = 1.0, mHigh = 0.0; // empty until the first level
};

} // namespace

struct RecordingAnalysis::Chain {
  struct Frame {
    double powerDb = 0.0;
    double peakDb = 0.0;
    // Counts of L in kBinDb steps under the peak: bins lo .. lo + span - 1 (the others are
    // empty), kept in the chain's pool from `at` on, so a long recording holds only the
    // bins its frames use.
    size_t at = 0;
    uint8_t lo = 0, span = 0;
  };

  Chain(int channels, double sampleRate, bool withLowCut, size_t frameLength)
      : lowCut(withLowCut), filters(static_cast<size_t>(channels)), pending(frameLength) {
    for (Biquad& f : filters) {
      f.DesignHighPass(kLowCutHz, sampleRate);
    }
    detector.Reset(LevelDetector::FastCoefficient(sampleRate));
  }

  // Frames in order; the detector and filters run on copies, which stay in registers.
  void Add(const float* interleaved, size_t count, int channels) {
    const auto step = static_cast<size_t>(channels);
    const size_t right = channels > 1 ? 1 : 0;
    while (count > 0) {
      const size_t run = std::min(count, pending.size() - fill);
      if (lowCut) {
        Run<true>(interleaved, run, step, right);
      } else {
        Run<false>(interleaved, run, step, right);
      }
      interleaved += run * step;
      count -= run;
      if (fill == pending.size()) {
        Close();
      }
    }
  }

  template <bool kLowCut>
  void Run(const float* interleaved, size_t run, size_t step, size_t right) {
    LevelDetector d = detector;
    Biquad left = filters[0], other = filters[right];
    double* to = pending.data() + fill;
    for (size_t i = 0; i < run; ++i) {
      const float* frame = interleaved + i * step;
      double a = frame[0], b = frame[right];
      if constexpr (kLowCut) {
        a = left.Process(a);
        b = right ? other.Process(b) : a;
      }
      d.Update(std::fabs(a), std::fabs(b));
      // A non-finite sample resets the detector to 0; keep its logarithm finite all the same.
      to[i] = std::max(d.Level(), kLowestLevel);
    }
    detector = d;
    if constexpr (kLowCut) {
      filters[0] = left;
      if (right) {
        filters[1] = other;
      }
    }
    fill += run;
  }

  void Close() {
    if (fill == 0) {
      return;
    }
    Frame f;
    double sum = 0.0, peak = 0.0;
    for (size_t i = 0; i < fill; ++i) {
      sum += pending[i] * pending[i];
      peak = std::max(peak, pending[i]);
    }
    f.powerDb = PowerDb(sum / static_cast<double>(fill));
    f.peakDb = dsp::DbFromLinear(peak);
    std::array<uint32_t, kBins> below{};
    BinFinder bins(f.peakDb);
    for (size_t i = 0; i < fill; ++i) {
      ++below[bins.Of(pending[i])];
    }
    size_t lo = 0, hi = kBins;
    while (lo < kBins && below[lo] == 0) {
      ++lo;
    }
    while (hi > lo && below[hi - 1] == 0) {
      --hi;
    }
    f.at = pool.size();
    f.lo = static_cast<uint8_t>(lo);
    f.span = static_cast<uint8_t>(hi - lo);
    pool.insert(pool.end(), below.begin() + static_cast<long>(lo),
                below.begin() + static_cast<long>(hi));
    frames.push_back(f);
    fill = 0;
  }

  bool lowCut;
  std::vector<Biquad> filters;
  LevelDetector detector;
  std::vector<double> pending;
  size_t fill = 0;
  std::vector<Frame> frames;
  std::vector<uint32_t> pool; // the frames' histograms
};

namespace {

// The statistics of one chain that the rule reads.
struct ChainStats {
  double floorDb = 0.0, spreadDb = 0.0, noiseDb = 0.0;
  bool stationary = false;
  std::vector<double> activePeaks;
  double activeSeconds = 0.0;
};

template <typename Frames>
ChainStats Measure(const Frames& frames, const std::vector<uint32_t>& pool) {
  ChainStats s;
  const size_t count = frames.size();
  // The noise floor by minimum statistics.
  std::vector<double> minima;
  const size_t window = std::min(kFloorWindowFrames, count);
  for (size_t start = 0; start + window <= count; start += kFloorHopFrames) {
    double low = frames[start].powerDb;
    for (size_t i = start; i < start + window; ++i) {
      low = std::min(low, frames[i].powerDb);
    }
    minima.push_back(low);
  }
  s.floorDb = Percentile(minima, 0.5);
  s.spreadDb = Percentile(minima, 0.75) - Percentile(minima, 0.25);
  s.stationary = s.spreadDb <= kStationarySpreadDb;

  // How high the noise alone drives the detector.
  if (s.stationary) {
    std::vector<std::pair<double, uint64_t>> levels; // (L, samples)
    uint64_t total = 0;
    for (const auto& f : frames) {
      if (f.powerDb > s.floorDb + kNearFloorDb) {
        continue;
      }
      for (size_t b = 0; b < f.span; ++b) {
        if (const uint32_t n = pool[f.at + b]) {
          levels.emplace_back(f.peakDb - (static_cast<double>(f.lo + b) + 0.5) * kBinDb, n);
          total += n;
        }
      }
    }
    std::sort(levels.begin(), levels.end());
    const auto wanted = static_cast<uint64_t>(kNoisePercentile * static_cast<double>(total));
    uint64_t seen = 0;
    s.noiseDb = levels.empty() ? s.floorDb : levels.back().first;
    for (const auto& [level, n] : levels) {
      seen += n;
      if (seen > wanted) {
        s.noiseDb = level;
        break;
      }
    }
  } else {
    s.noiseDb = Percentile(minima, kUnsteadyNoisePercentile) - kUnsteadyNoiseMarginDb;
  }

  // Active blocks: 400 ms whose power stands above the noise.
  const size_t block = std::min(kBlockFrames, count);
  std::vector<bool> covered(count, false);
  for (size_t start = 0; start + block <= count; ++start) {
    double sum = 0.0, peak = -HUGE_VAL;
    for (size_t i = start; i < start + block; ++i) {
      sum += std::pow(10.0, frames[i].powerDb / 10.0);
      peak = std::max(peak, frames[i].peakDb);
    }
    if (PowerDb(sum / static_cast<double>(block)) > s.noiseDb + kActiveAboveNoiseDb) {
      s.activePeaks.push_back(peak);
      std::fill(covered.begin() + static_cast<long>(start),
                covered.begin() + static_cast<long>(start + block), true);
    }
  }
  s.activeSeconds =
      static_cast<double>(std::count(covered.begin(), covered.end(), true)) * kFrameSeconds;
  return s;
}

} // namespace

RecordingAnalysis::RecordingAnalysis(int channels, double sampleRate, Chains chains)
    : mChannels(channels), mSampleRate(sampleRate), mRun(chains) {
  const auto frameLength =
      std::max<size_t>(1, static_cast<size_t>(std::lround(kFrameSeconds * sampleRate)));
  mChains.emplace_back(channels, sampleRate, false, frameLength);
  mChains.emplace_back(channels, sampleRate, true, frameLength);
}

RecordingAnalysis::~RecordingAnalysis() = default;

void RecordingAnalysis::UsePlainBinsOnly(bool plain) {
  gPlainBins = plain;
}

void RecordingAnalysis::Add(const float* interleaved, size_t frames) {
  const size_t chains = mRun == Chains::Both ? mChains.size() : 1;
  for (size_t c = 0; c < chains; ++c) {
    mChains[c].Add(interleaved, frames, mChannels);
  }
  mFrames += frames;
}

void RecordingAnalysis::AddLowCut(const float* interleaved, size_t frames) {
  mChains[1].Add(interleaved, frames, mChannels);
}

namespace {
// The peaks of quiet content far above the noise: the detector needs no help.
bool WantsLowCut(const ChainStats& plain) {
  return Percentile(plain.activePeaks, 0.10) - plain.noiseDb < kNoFilterGapDb;
}
} // namespace

bool RecordingAnalysis::NeedsLowCut() {
  if (mRun == Chains::Both) {
    return false;
  }
  mChains[0].Close();
  if (mChains[0].frames.empty()) {
    return false;
  }
  const ChainStats plain = Measure(mChains[0].frames, mChains[0].pool);
  return !plain.activePeaks.empty() && WantsLowCut(plain);
}

Fit RecordingAnalysis::Finish() {
  for (Chain& chain : mChains) {
    chain.Close();
  }
  Fit fit;
  FitMeasurements& m = fit.m;
  m.seconds = static_cast<double>(mFrames) / mSampleRate;
  if (mChains[0].frames.empty()) {
    return fit;
  }
  const ChainStats plain = Measure(mChains[0].frames, mChains[0].pool);
  if (plain.activePeaks.empty()) {
    return fit;
  }
  m.unfilteredGapDb = Percentile(plain.activePeaks, 0.10) - plain.noiseDb;
  m.lowCut = WantsLowCut(plain);
  const ChainStats s = m.lowCut ? Measure(mChains[1].frames, mChains[1].pool) : plain;
  if (s.activePeaks.empty()) {
    return fit;
  }
  fit.found = true;
  m.floorDb = s.floorDb;
  m.floorSpreadDb = s.spreadDb;
  m.stationary = s.stationary;
  m.noisePeakDb = s.noiseDb;
  m.activeSeconds = s.activeSeconds;
  m.peakP10Db = Percentile(s.activePeaks, 0.10);
  m.targetPeakDb = Percentile(s.activePeaks, kTargetPercentile);
  m.thresholdDb = s.noiseDb + kThresholdAboveNoiseDb;

  // The threshold is the target plus the noise level, both in the steps they are shown in.
  const double target = std::round(std::clamp(m.targetPeakDb, -72.0, 0.0) * 10.0) / 10.0;
  const double noise = std::clamp(m.thresholdDb - target, -72.0, 0.0);
  fit.settings = {
      {"Link A/R Off/On", "Off"},
      {"Link Min/Max Off/On", "On"},
      {"Target Level dB", Number(target, 1)},
      {"Noise Level dB", Number(noise, 1)},
      {"Min Gain dB", "-24"},
      {"Max Gain dB", "24"},
      {"Idle Gain dB", "0"},
      {"Attack ms", "3"},
      {"Release ms", "100"}, // tuned on the corpus: 200 ms leaves soft syllables low
      {"Auto Release Off/On", "Off"},
      {"PreDelay Off/On", "On"},
      {"Filter Focus Off/On", "Off"},
      {"PreFilter Mode", m.lowCut ? "LowCut" : "Off"},
  };
  if (m.lowCut) {
    fit.settings.push_back({"LowCut Hz", Number(kLowCutHz, 0)});
  }
  return fit;
}

std::vector<std::string> FitAssignments(const Fit& fit) {
  std::vector<std::string> assignments;
  for (const FitSetting& s : fit.settings) {
    assignments.push_back(s.name + "=" + s.value);
  }
  return assignments;
}

} // namespace velomark
