// The ride `render --auto` plans from the whole recording before it renders: phrases and
// pauses found by level, one gain per phrase that brings the quiet phrases up to the loud
// ones, pauses left at 0 dB, and the gain moved only in the pauses, over short ramps. The
// plan is played through the plug-in as its "Out:Gain" automation in "Read" mode, so the
// syllables inside a phrase keep their own dynamics.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace velomark {

struct PlanPoint {
  double seconds = 0.0;
  double gainDb = 0.0;
};

struct RidePhrase {
  double start = 0.0, end = 0.0; // seconds
  double loudnessDb = 0.0;       // K-weighted, gated as a programme's loudness is
  double peakDb = 0.0;           // sample peak
  double gainDb = 0.0;
  bool peakHeld = false; // the gain was held down so the peak stays under the ceiling
  bool gainHeld = false; // the gain was held at the largest the automation takes
};

struct RidePlanLimits {
  double maxGainDb = 24.0; // "Out:Gain"'s range
  // The sample peak no raised phrase may pass, in the final output: with a loudness goal,
  // after the stage's gain that brings the ride to it.
  std::optional<double> peakCeilingDb;
  std::optional<double> loudnessGoalLufs;
};

struct RidePlan {
  bool found = false;       // false: no phrase stands above the noise
  double floorDb = 0.0;     // the pauses' level (K-weighted, 100 ms)
  bool steadyNoise = false; // the pauses' level keeps close to the floor
  double speechAtDb = 0.0;  // a phrase's 100 ms level passes this
  double targetDb = 0.0;    // the loudness the phrases are brought to
  double stageGainDb = 0.0; // with a loudness goal: what the stage will add, as planned for
  std::vector<RidePhrase> phrases;
  std::vector<PlanPoint> curve; // the "Out:Gain" automation, dB over seconds (linear between)
};

// Streaming: frames of the recording in order, any piece size.
class RidePlanner {
public:
  static constexpr double kFrameSeconds = 0.01;
  // The gain moves in the pauses only, over this long, ending this long before a phrase.
  static constexpr double kRampSeconds = 0.08;
  static constexpr double kLeadSeconds = 0.02;

  RidePlanner(int channels, double sampleRate);
  void Add(const float* interleaved, size_t frames);
  // After the last Add; the frames stay, so it may be asked again.
  RidePlan Finish(const RidePlanLimits& limits);

private:
  template <int kChannels> void Run(const float* interleaved, size_t frames);
  void CloseFrame();

  int mChannels;
  double mSampleRate;
  size_t mFrameLength;
  // K-weighting state per channel (at most two): shelf then high-pass, direct form I.
  struct Stage {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  struct Coefficients {
    double b0, b1, b2, a1, a2;
  };
  Coefficients mShelf{}, mHighPass{};
  Stage mStages[2][2];
  double mSum = 0.0, mPeak = 0.0;
  size_t mFill = 0;
  std::vector<double> mPower; // per frame: channel-summed mean square, K-weighted
  std::vector<double> mPeaks; // per frame: sample peak
};

// The plan's gain in dB at a moment (the curve held before and after).
double PlannedGainAt(const RidePlan& plan, double seconds);

} // namespace velomark
