// The planned ride of --auto on small generated recordings: voiced phrases at known levels
// and times over a known noise floor.
#include "tools/offline/rideplan.h"

#include "tools/offline/audio.h"
#include "tools/offline/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using velomark::PlannedGainAt;
using velomark::RidePlan;
using velomark::RidePlanLimits;
using velomark::RidePlanner;

constexpr double kRate = 16000.0;
constexpr double kPi = 3.141592653589793;

struct Phrase {
  double start, end, db; // seconds, RMS level of the voice
};

// Syllables of 250 ms of a 150 Hz voice with harmonics, with 60 ms gaps between words, over
// white noise; `clickAt` puts one sharp peak of 0.7 in the phrase of that index.
std::vector<float> Make(const std::vector<Phrase>& phrases, double seconds, double noiseDb,
                        int clickAt = -1) {
  std::mt19937 random(3);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<float> s(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<float>(std::pow(10.0, noiseDb / 20.0) * gauss(random));
  }
  for (size_t k = 0; k < phrases.size(); ++k) {
    const Phrase& p = phrases[k];
    const double amplitude = std::pow(10.0, p.db / 20.0) * 1.4;
    for (auto i = static_cast<size_t>(p.start * kRate); i < static_cast<size_t>(p.end * kRate);
         ++i) {
      const double t = static_cast<double>(i) / kRate - p.start;
      const double within = std::fmod(t, 0.31);
      const double syllable = within < 0.25 ? std::pow(std::sin(kPi * within / 0.25), 2.0) : 0.0;
      double voice = 0.0;
      for (int h = 1; h <= 6; ++h) {
        voice += std::sin(2 * kPi * 150 * h * t) / h;
      }
      s[i] += static_cast<float>(amplitude * syllable * voice / 1.5);
    }
    if (static_cast<int>(k) == clickAt) {
      s[static_cast<size_t>((p.start + 0.1) * kRate)] = 0.7f;
    }
  }
  return s;
}

RidePlan Plan(const std::vector<float>& s, const RidePlanLimits& limits = {}) {
  RidePlanner planner(1, kRate);
  // In uneven pieces, as a reader hands them over.
  for (size_t at = 0; at < s.size();) {
    const size_t n = std::min<size_t>(s.size() - at, 777 + at % 1000);
    planner.Add(s.data() + at, n);
    at += n;
  }
  return planner.Finish(limits);
}

// Strictly inside: a ramp may end on a phrase's first sample.
bool Inside(const std::vector<Phrase>& phrases, double t) {
  for (const Phrase& p : phrases) {
    if (t > p.start + 1e-9 && t < p.end - 1e-9) {
      return true;
    }
  }
  return false;
}

// Whole syllables each: 6, 5, 6 and 6 of them.
const std::vector<Phrase> kInterview = {
    {1.0, 2.80, -20}, {4.0, 5.49, -38}, {6.8, 8.60, -26}, {9.6, 11.40, -44}};

// The heart of the plan: the phrases found where they are, quiet ones brought up to the loud,
// the gain held over each phrase and moved only in the pauses, over ramps, and the pauses
// left at 0 dB.
TEST(RidePlan, LevelsPhrasesAndMovesOnlyInThePauses) {
  const RidePlan plan = Plan(Make(kInterview, 13.0, -66));
  ASSERT_TRUE(plan.found);
  ASSERT_EQ(plan.phrases.size(), kInterview.size());
  for (size_t i = 0; i < kInterview.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(plan.phrases[i].start, kInterview[i].start, 0.08);
    EXPECT_NEAR(plan.phrases[i].end, kInterview[i].end, 0.12);
    // Brought to one loudness: the level it had plus its gain.
    EXPECT_NEAR(plan.phrases[i].loudnessDb + plan.phrases[i].gainDb, plan.targetDb, 0.01);
    // The gain over the whole phrase, from its first sound to its last.
    for (double t = kInterview[i].start; t <= kInterview[i].end; t += 0.001) {
      ASSERT_NEAR(PlannedGainAt(plan, t), plan.phrases[i].gainDb, 1e-6) << t;
    }
  }
  // Quiet phrases come up to the loud ones; the loudest is not pushed down.
  EXPECT_NEAR(plan.phrases[1].gainDb - plan.phrases[0].gainDb, 18.0, 1.0);
  EXPECT_NEAR(plan.phrases[3].gainDb - plan.phrases[0].gainDb, 24.0, 1.0);
  EXPECT_GT(plan.phrases[0].gainDb, -2.0);
  EXPECT_LT(plan.phrases[0].gainDb, plan.phrases[2].gainDb);
  // Every move lies in a pause and takes at least the ramp's time.
  for (size_t i = 1; i < plan.curve.size(); ++i) {
    const velomark::PlanPoint &a = plan.curve[i - 1], &b = plan.curve[i];
    if (a.gainDb == b.gainDb) {
      continue;
    }
    SCOPED_TRACE(a.seconds);
    EXPECT_GE(b.seconds - a.seconds, RidePlanner::kRampSeconds - 1e-9);
    EXPECT_FALSE(Inside(kInterview, a.seconds) || Inside(kInterview, b.seconds) ||
                 Inside(kInterview, 0.5 * (a.seconds + b.seconds)));
  }
  // The middle of every pause, and the lead-in and the tail, at 0 dB.
  for (const double t : {0.5, 3.4, 6.15, 9.1, 12.3}) {
    EXPECT_EQ(PlannedGainAt(plan, t), 0.0) << t;
  }
}

// What the plan may not do: raise a peak over the ceiling, pass the largest gain the
// automation takes, or ride what never rises above the noise.
TEST(RidePlan, HoldsPeaksAndGainsAndFindsNothingInNoise) {
  RidePlanLimits limits;
  limits.peakCeilingDb = -1.0;
  const std::vector<float> clicked = Make(kInterview, 13.0, -66, 1);
  const RidePlan held = Plan(clicked, limits);
  ASSERT_EQ(held.phrases.size(), kInterview.size());
  // The others come down 3 dB to meet the phrase whose peak holds it back, and no further:
  // it is raised as far as its peak allows.
  limits.peakCeilingDb.reset();
  EXPECT_NEAR(Plan(clicked, limits).targetDb - held.targetDb, 3.0, 1e-9);
  EXPECT_TRUE(held.phrases[1].peakHeld);
  EXPECT_NEAR(held.phrases[1].peakDb + held.phrases[1].gainDb, -1.0, 1e-9);
  EXPECT_FALSE(held.phrases[2].peakHeld);
  // With at most 12 dB the -44 dB phrase cannot follow the others; they come down to meet it.
  limits.maxGainDb = 12.0;
  const RidePlan short12 = Plan(Make(kInterview, 13.0, -66), limits);
  EXPECT_TRUE(short12.phrases[3].gainHeld);
  EXPECT_EQ(short12.phrases[3].gainDb, 12.0);
  EXPECT_LT(short12.phrases[0].gainDb, -5.0);

  EXPECT_FALSE(Plan(Make({}, 5.0, -50)).found);
  EXPECT_FALSE(Plan(std::vector<float>(16000, 0.0f)).found);
}

// A recording that starts and ends inside a phrase: the gain is there from the first sample
// to the last, with nothing to ramp from.
TEST(RidePlan, PhrasesAtTheEdgesHoldTheirGainThere) {
  const std::vector<Phrase> edges = {{0.0, 1.49, -36}, {2.8, 4.29, -20}, {5.51, 7.0, -30}};
  const RidePlan plan = Plan(Make(edges, 7.0, -66));
  ASSERT_EQ(plan.phrases.size(), 3u);
  EXPECT_EQ(PlannedGainAt(plan, 0.0), plan.phrases[0].gainDb);
  EXPECT_EQ(PlannedGainAt(plan, 7.0), plan.phrases[2].gainDb);
  EXPECT_GT(plan.phrases[0].gainDb, 10.0);
}

// Over a music bed, whose level wanders and swells between the phrases, the swells are no
// phrases: the bed stays as it was in the pauses.
TEST(RidePlan, LeavesTheSwellsOfAnUnsteadyBedAlone) {
  const std::vector<Phrase> phrases = {
      {1.0, 2.80, -18}, {4.0, 5.49, -28}, {6.8, 8.60, -20}, {9.6, 11.40, -30}};
  std::vector<float> s = Make(phrases, 13.0, -120);
  std::mt19937 random(9);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double swells[] = {3.3, 6.1, 9.0, 12.2};
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    double db = -50.0 + 4.0 * (1.0 + std::sin(2 * kPi * t / 2.3));
    for (const double swell : swells) {
      db += t >= swell && t < swell + 0.2 ? 10.0 : 0.0;
    }
    s[i] += static_cast<float>(std::pow(10.0, db / 20.0) * gauss(random));
  }
  const RidePlan plan = Plan(s);
  EXPECT_FALSE(plan.steadyNoise);
  EXPECT_EQ(plan.phrases.size(), phrases.size());
  for (const double swell : swells) {
    EXPECT_EQ(PlannedGainAt(plan, swell + 0.1), 0.0) << swell;
  }
}

// With a loudness stage after the ride, the plan knows the gain the stage will add: the
// ridden recording's loudness, measured, is the goal less that gain.
TEST(RidePlan, KnowsTheGainOfTheLoudnessStageAfterIt) {
  const std::vector<float> s = Make(kInterview, 13.0, -66);
  RidePlanLimits limits;
  limits.loudnessGoalLufs = -16.0;
  const RidePlan plan = Plan(s, limits);
  ASSERT_TRUE(plan.found);
  velomark::Audio ridden;
  ridden.sampleRate = kRate;
  ridden.channels.emplace_back(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const double gain = std::pow(10.0, PlannedGainAt(plan, static_cast<double>(i) / kRate) / 20.0);
    ridden.channels[0][i] = static_cast<float>(s[i] * gain);
  }
  EXPECT_NEAR(velomark::MeasureLoudness(ridden).integrated, -16.0 - plan.stageGainDb, 0.3);
}

} // namespace
