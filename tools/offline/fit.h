// The analysis of the first pass of `render --auto` and of `analyze`: the whole recording
// through the rider's own pre-filter and fast detector, and the rider settings that fit it.
//
// The pass links the plug-in's DSP library (Biquad, LevelDetector) instead of running a
// plug-in instance: the bundle hands back only audio and meter values every 25 ms, while
// the rule needs the detector's level at every sample, before and after the pre-filter it
// is choosing between. The building blocks are the rider's own, so the levels are the ones
// the rider will compare with the target and threshold chosen here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velomark {

// What the pass measured on the detector's level L (dB) of the chosen pre-filter's chain.
struct FitMeasurements {
  double seconds = 0.0;
  bool lowCut = false;          // the pre-filter chosen: LowCut at kLowCutHz, else Off
  double floorDb = 0.0;         // median of the 5 s minima of the 100 ms frame power
  double floorSpreadDb = 0.0;   // interquartile range of those minima
  bool stationary = false;      // spread at most 3 dB
  double noisePeakDb = 0.0;     // N: how high the noise alone drives L
  double activeSeconds = 0.0;   // covered by 400 ms blocks with power above N + 6 dB
  double peakP10Db = 0.0;       // 10th percentile of the active blocks' peaks
  double targetPeakDb = 0.0;    // their 40th percentile: the target
  double unfilteredGapDb = 0.0; // without pre-filter: peakP10 - N, which chose the filter
  double thresholdDb = 0.0;     // N + 3 dB, where the rider goes idle
};

struct FitSetting {
  std::string name, value;
};

struct Fit {
  bool found = false; // false: nothing rises above the noise floor, nothing to fit
  FitMeasurements m;
  std::vector<FitSetting> settings; // in the order they are applied
};

// Streaming: frames of the recording in order, any piece size.
class RecordingAnalysis {
public:
  static constexpr double kLowCutHz = 150.0;

  // Both chains at once, or the unfiltered one first and the LowCut one only when the
  // rule turns out to need it (a second reading of the recording, usually none).
  enum class Chains { Both, UnfilteredFirst };

  RecordingAnalysis(int channels, double sampleRate, Chains chains = Chains::Both);
  ~RecordingAnalysis();
  RecordingAnalysis(const RecordingAnalysis&) = delete;
  RecordingAnalysis& operator=(const RecordingAnalysis&) = delete;

  void Add(const float* interleaved, size_t frames);
  // With UnfilteredFirst, after the last Add: whether the recording must be read again,
  // from its start, through AddLowCut before Finish.
  bool NeedsLowCut();
  void AddLowCut(const float* interleaved, size_t frames);
  Fit Finish();

  // The levels' histogram bins from a logarithm each, as the plain form does (tests).
  static void UsePlainBinsOnly(bool plain);

private:
  struct Chain;
  int mChannels;
  double mSampleRate;
  Chains mRun;
  size_t mFrames = 0;
  std::vector<Chain> mChains; // [0] unfiltered, [1] LowCut
};

// The settings as the plug-in takes them: "NAME=VALUE" each.
std::vector<std::string> FitAssignments(const Fit& fit);
} // namespace velomark
