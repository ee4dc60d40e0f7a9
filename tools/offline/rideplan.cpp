#include "tools/offline/rideplan.h"

#include "tools/offline/loudness.h"
#include "tools/offline/numbers.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

namespace velomark {

namespace {

// ---- the rule ----
constexpr size_t kSmoothFrames = 10;      // the 100 ms level phrases are found by
constexpr double kFloorPercentile = 0.10; // the pauses' level: speech rarely fills 90 %
// 100 ms levels this close to the floor are noise: a steady noise stays within a few dB of
// it; an unsteady one (a music bed, a room with traffic) spreads further.
constexpr double kSteadyBandDb = 3.0, kUnsteadyBandDb = 6.0;
constexpr double kSteadyCoreDb = 2.0, kSteadyShare = 0.6; // steady: most of the band this close
constexpr double kNoiseTopPercentile = 0.95;              // how high the noise alone reaches
constexpr double kSpeechAboveNoiseDb = 6.0;               // a phrase starts over this ...
// ... and, over a steady noise, goes on before and after over this: its soft ends.
constexpr double kPhraseAboveNoiseDb = 2.0;
constexpr double kLowestSpeechDb = -70.0; // BS.1770's absolute gate
constexpr double kMergeSeconds = 0.35;    // shorter gaps are between words, inside a phrase
// Shorter runs are a click, or over an unsteady noise most likely the noise's own swell (a
// chord's attack); a short word there is left as it is.
constexpr double kShortestPhraseSeconds = 0.1, kShortestOverUnsteadySeconds = 0.3;
constexpr double kStartEarlySeconds = 0.03; // a soft consonant before the level rises
constexpr double kEndLateSeconds = 0.05;    // the word's tail as it decays
constexpr size_t kBlockFrames = 40;         // 400 ms blocks, hop 100 ms, gated -10 LU
constexpr size_t kBlockHop = 10;
constexpr double kRelativeGateDb = -10.0;
// The loud phrases the others are brought up to; never below the phrases' mean, so the
// speech never loses its lead over the pauses.
constexpr double kTargetPercentile = 0.90;
// The loud phrases come down this far at most, so that quiet phrases with high peaks can
// meet them under the ceiling.
constexpr double kMostLoweredForPeaksDb = 3.0;
constexpr int kStagePasses = 4; // the plan and the stage's gain, settled in turn
constexpr double kLufsOffset = -0.691;

double Db(double power) {
  return 10.0 * std::log10(std::max(power, 1e-30));
}

// The 100 ms level around every frame, in dB.
std::vector<double> Smoothed(const std::vector<double>& power) {
  std::vector<double> sums(power.size() + 1, 0.0);
  std::partial_sum(power.begin(), power.end(), sums.begin() + 1);
  std::vector<double> level(power.size());
  for (size_t i = 0; i < power.size(); ++i) {
    const size_t from = i >= kSmoothFrames / 2 ? i - kSmoothFrames / 2 : 0;
    const size_t to = std::min(power.size(), i + kSmoothFrames / 2);
    level[i] = Db((sums[to] - sums[from]) / static_cast<double>(to - from));
  }
  return level;
}

struct Span {
  size_t from, to; // frames
};

// Runs of frames above `at`, widened while they stay above `on`, joined over gaps shorter
// than a pause; short ones dropped.
std::vector<Span> Phrases(const std::vector<double>& level, double at, double on,
                          double shortestSeconds) {
  const auto merge = static_cast<size_t>(kMergeSeconds / RidePlanner::kFrameSeconds);
  const auto shortest = static_cast<size_t>(shortestSeconds / RidePlanner::kFrameSeconds);
  std::vector<Span> runs;
  for (size_t i = 0; i < level.size();) {
    if (level[i] <= at) {
      ++i;
      continue;
    }
    size_t start = i, end = i;
    while (start > 0 && level[start - 1] > on) {
      --start;
    }
    while (end < level.size() && level[end] > on) {
      ++end;
    }
    if (!runs.empty() && start < runs.back().to + merge) {
      runs.back().to = std::max(runs.back().to, end);
    } else {
      runs.push_back({start, end});
    }
    i = end;
  }
  std::erase_if(runs, [&](const Span& s) { return s.to - s.from < shortest; });
  return runs;
}

// The mean power of 400 ms blocks over the relative gate, 10 LU under their mean, in dB.
double RelativeGated(const std::vector<double>& blocks) {
  const double gate =
      Db(std::accumulate(blocks.begin(), blocks.end(), 0.0) / static_cast<double>(blocks.size())) +
      kRelativeGateDb;
  double sum = 0.0;
  size_t kept = 0;
  for (double b : blocks) {
    if (Db(b) > gate) {
      sum += b;
      ++kept;
    }
  }
  return Db(sum / static_cast<double>(std::max<size_t>(kept, 1)));
}

// A phrase's loudness as a programme's: 400 ms blocks gated 10 LU under their mean.
double PhraseLoudness(const std::vector<double>& power, Span s) {
  auto mean = [&](size_t from, size_t to) {
    return std::accumulate(power.begin() + static_cast<long>(from),
                           power.begin() + static_cast<long>(to), 0.0) /
           static_cast<double>(to - from);
  };
  if (s.to - s.from <= kBlockFrames) {
    return Db(mean(s.from, s.to));
  }
  std::vector<double> blocks;
  for (size_t at = s.from; at + kBlockFrames <= s.to; at += kBlockHop) {
    blocks.push_back(mean(at, at + kBlockFrames));
  }
  return RelativeGated(blocks);
}

// The loudness the phrases are brought to.
double ChooseTarget(const std::vector<RidePhrase>& phrases, double maxGainDb) {
  std::vector<double> loudness;
  loudness.reserve(phrases.size());
  for (const RidePhrase& p : phrases) {
    loudness.push_back(p.loudnessDb);
  }
  const double mean =
      std::accumulate(loudness.begin(), loudness.end(), 0.0) / static_cast<double>(loudness.size());
  const double quietest = *std::min_element(loudness.begin(), loudness.end());
  // As loud as the loud phrases, unless the quietest could not follow so far.
  return std::max(mean, std::min(Percentile(loudness, kTargetPercentile), quietest + maxGainDb));
}

// The target lowered, a little at most, to what the phrases can reach under the ceiling.
double LowerForPeaks(const std::vector<RidePhrase>& phrases, double targetDb,
                     std::optional<double> ceilingDb) {
  if (!ceilingDb) {
    return targetDb;
  }
  double reach = targetDb;
  for (const RidePhrase& p : phrases) {
    reach = std::min(reach, p.loudnessDb + std::max(0.0, *ceilingDb - p.peakDb));
  }
  return std::max(reach, targetDb - kMostLoweredForPeaksDb);
}

void ChooseGain(RidePhrase& p, double targetDb, double maxGainDb, std::optional<double> ceilingDb) {
  p.gainDb = std::clamp(targetDb - p.loudnessDb, -maxGainDb, maxGainDb);
  p.gainHeld = p.gainDb >= maxGainDb;
  p.peakHeld = false;
  if (ceilingDb && p.gainDb > 0.0 && p.peakDb + p.gainDb > *ceilingDb) {
    // Raised no further than its peak allows; a phrase already over it is left as it is.
    p.gainDb = std::max(0.0, *ceilingDb - p.peakDb);
    p.peakHeld = true;
  }
}

// The integrated loudness of the planned ride, from the frames (BS.1770's 400 ms blocks,
// gated at -70 LUFS and 10 LU under their mean), in K-weighted power dB.
double RideLoudness(const std::vector<double>& power, const RidePlan& plan) {
  std::vector<double> ridden(power.size());
  for (size_t i = 0; i < power.size(); ++i) {
    const double t = (static_cast<double>(i) + 0.5) * RidePlanner::kFrameSeconds;
    ridden[i] = power[i] * std::pow(10.0, PlannedGainAt(plan, t) / 10.0);
  }
  std::vector<double> blocks;
  for (size_t at = 0; at + kBlockFrames <= ridden.size(); at += kBlockHop) {
    const double b = std::accumulate(ridden.begin() + static_cast<long>(at),
                                     ridden.begin() + static_cast<long>(at + kBlockFrames), 0.0) /
                     static_cast<double>(kBlockFrames);
    if (Db(b) + kLufsOffset > kLowestSpeechDb) {
      blocks.push_back(b);
    }
  }
  if (blocks.empty()) {
    return kLowestSpeechDb;
  }
  return RelativeGated(blocks);
}

// The automation: each phrase's gain held over it, 0 dB in the pauses, and the moves between
// them in the pauses, over ramps that end before the next phrase starts.
std::vector<PlanPoint> Curve(const std::vector<RidePhrase>& phrases, double seconds) {
  constexpr double ramp = RidePlanner::kRampSeconds, lead = RidePlanner::kLeadSeconds;
  std::vector<PlanPoint> curve;
  double prevEnd = 0.0, prevGain = 0.0;
  for (size_t i = 0; i < phrases.size(); ++i) {
    const RidePhrase& p = phrases[i];
    const double arrive = p.start - lead;
    if (i == 0 && arrive - ramp <= 0.0) {
      curve.push_back({0.0, p.gainDb}); // the recording starts with the phrase
    } else if (i == 0 || arrive - prevEnd >= 2.0 * ramp) {
      if (i == 0) {
        curve.push_back({0.0, 0.0});
      } else {
        curve.push_back({prevEnd + ramp, 0.0});
      }
      curve.push_back({arrive - ramp, 0.0});
      curve.push_back({arrive, p.gainDb});
    } else {
      // Too short a pause to rest at 0 dB: straight from one phrase's gain to the next's.
      curve.push_back({std::max(arrive, prevEnd), p.gainDb});
    }
    curve.push_back({p.end, p.gainDb});
    prevEnd = p.end;
    prevGain = p.gainDb;
  }
  if (prevEnd + ramp <= seconds) {
    curve.push_back({prevEnd + ramp, 0.0});
  } else if (!curve.empty() && prevGain != 0.0) {
    curve.push_back({seconds, prevGain});
  }
  return curve;
}

} // namespace

RidePlanner::RidePlanner(int channels, double sampleRate)
    : mChannels(std::clamp(channels, 1, 2)), mSampleRate(sampleRate),
      mFrameLength(
          std::max<size_t>(1, static_cast<size_t>(std::lround(kFrameSeconds * sampleRate)))) {
  const KWeighting k = KWeightingAt(sampleRate);
  mShelf = {k.shelf.b0, k.shelf.b1, k.shelf.b2, k.shelf.a1, k.shelf.a2};
  mHighPass = {k.highPass.b0, k.highPass.b1, k.highPass.b2, k.highPass.a1, k.highPass.a2};
}

void RidePlanner::Add(const float* interleaved, size_t frames) {
  const auto step = static_cast<size_t>(mChannels);
  while (frames > 0) {
    const size_t run = std::min(frames, mFrameLength - mFill);
    if (mChannels == 2) {
      Run<2>(interleaved, run);
    } else {
      Run<1>(interleaved, run);
    }
    interleaved += run * step;
    frames -= run;
    if (mFill == mFrameLength) {
      CloseFrame();
    }
  }
}

// Frames within one 10 ms frame; the filters' states and the sums on copies, which stay in
// registers.
template <int kChannels> void RidePlanner::Run(const float* interleaved, size_t frames) {
  auto run = [](const Coefficients& c, Stage& s, double x) {
    const double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
  };
  const Coefficients shelf = mShelf, highPass = mHighPass;
  Stage stages[kChannels][2];
  std::copy(&mStages[0][0], &mStages[0][0] + 2 * kChannels, &stages[0][0]);
  double sum = mSum, peak = mPeak;
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < kChannels; ++c) {
      const float raw = interleaved[i * kChannels + static_cast<size_t>(c)];
      const double x = std::isfinite(raw) ? raw : 0.0; // as the rider takes it
      const double y = run(highPass, stages[c][1], run(shelf, stages[c][0], x));
      sum += y * y;
      peak = std::max(peak, std::fabs(x));
    }
  }
  std::copy(&stages[0][0], &stages[0][0] + 2 * kChannels, &mStages[0][0]);
  mSum = sum;
  mPeak = peak;
  mFill += frames;
}

void RidePlanner::CloseFrame() {
  mPower.push_back(mSum / static_cast<double>(mFill));
  mPeaks.push_back(mPeak);
  mSum = mPeak = 0.0;
  mFill = 0;
}

RidePlan RidePlanner::Finish(const RidePlanLimits& limits) {
  RidePlan plan;
  if (mFill > 0) {
    CloseFrame();
  }
  const std::vector<double>& power = mPower;
  const std::vector<double>& peaks = mPeaks;
  if (power.empty()) {
    return plan;
  }
  // ---- where the pauses are: the floor, how high the noise alone reaches ----
  const std::vector<double> level = Smoothed(power);
  plan.floorDb = Percentile(level, kFloorPercentile);
  const auto within = [&](double db) {
    return std::count_if(level.begin(), level.end(),
                         [&](double l) { return l < plan.floorDb + db; });
  };
  plan.steadyNoise = static_cast<double>(within(kSteadyCoreDb)) >=
                     kSteadyShare * static_cast<double>(within(kUnsteadyBandDb));
  const double band = plan.steadyNoise ? kSteadyBandDb : kUnsteadyBandDb;
  std::vector<double> noise;
  std::copy_if(level.begin(), level.end(), std::back_inserter(noise),
               [&](double l) { return l < plan.floorDb + band; });
  const double noiseTop = Percentile(noise, kNoiseTopPercentile);
  plan.speechAtDb = std::max(kLowestSpeechDb, noiseTop + kSpeechAboveNoiseDb);

  // ---- the phrases, and their loudness ----
  const double goesOnDb = plan.steadyNoise ? noiseTop + kPhraseAboveNoiseDb : plan.speechAtDb;
  const std::vector<Span> spans =
      Phrases(level, plan.speechAtDb, std::max(kLowestSpeechDb, goesOnDb),
              plan.steadyNoise ? kShortestPhraseSeconds : kShortestOverUnsteadySeconds);
  if (spans.empty()) {
    return plan;
  }
  const double seconds = static_cast<double>(mPower.size() * mFrameLength + mFill) / mSampleRate;
  for (size_t i = 0; i < spans.size(); ++i) {
    RidePhrase p;
    p.loudnessDb = PhraseLoudness(power, spans[i]);
    p.peakDb =
        20.0 *
        std::log10(std::max(*std::max_element(peaks.begin() + static_cast<long>(spans[i].from),
                                              peaks.begin() + static_cast<long>(spans[i].to)),
                            1e-15));
    // Widened by a consonant before and a tail after, never into the next phrase.
    const double early = i > 0 ? static_cast<double>(spans[i - 1].to) * kFrameSeconds : 0.0;
    const double late =
        i + 1 < spans.size() ? static_cast<double>(spans[i + 1].from) * kFrameSeconds : seconds;
    p.start =
        std::max(early, static_cast<double>(spans[i].from) * kFrameSeconds - kStartEarlySeconds);
    p.end = std::min(late, static_cast<double>(spans[i].to) * kFrameSeconds + kEndLateSeconds);
    plan.phrases.push_back(p);
  }

  // ---- the gains, and the curve between them ----
  plan.found = true;
  const double loudTarget = ChooseTarget(plan.phrases, limits.maxGainDb);
  // With a loudness stage after the ride the ceiling holds after its gain, which follows
  // from the plan: the two settle in a few passes, and the limiter keeps what is left over.
  for (int pass = 0; pass < (limits.loudnessGoalLufs ? kStagePasses : 1); ++pass) {
    std::optional<double> ceiling = limits.peakCeilingDb;
    if (ceiling) {
      *ceiling -= plan.stageGainDb;
    }
    // Lowering every phrase for the peaks would only raise the stage's gain by as much.
    plan.targetDb =
        limits.loudnessGoalLufs ? loudTarget : LowerForPeaks(plan.phrases, loudTarget, ceiling);
    for (RidePhrase& p : plan.phrases) {
      ChooseGain(p, plan.targetDb, limits.maxGainDb, ceiling);
    }
    plan.curve = Curve(plan.phrases, seconds);
    if (limits.loudnessGoalLufs) {
      plan.stageGainDb = *limits.loudnessGoalLufs - (RideLoudness(power, plan) + kLufsOffset);
    }
  }
  return plan;
}

double PlannedGainAt(const RidePlan& plan, double seconds) {
  const std::vector<PlanPoint>& c = plan.curve;
  if (c.empty()) {
    return 0.0;
  }
  const auto next = std::upper_bound(c.begin(), c.end(), seconds,
                                     [](double s, const PlanPoint& p) { return s < p.seconds; });
  if (next == c.begin()) {
    return c.front().gainDb;
  }
  if (next == c.end()) {
    return c.back().gainDb;
  }
  const PlanPoint &a = *(next - 1), &b = *next;
  return a.gainDb + (b.gainDb - a.gainDb) * (seconds - a.seconds) / (b.seconds - a.seconds);
}

} // namespace velomark
