// Level in dB over time, from a whole signal or from the pieces of a render.
#pragma once

#include "tools/offline/audio.h"

#include <cstddef>
#include <vector>

namespace velomark {

// Windows of the mean power over channels. A window is the length asked for rounded down
// to whole samples; windowSeconds is that true length, so that the windows' times do not
// drift where the length is no whole number of samples.
struct Curve {
  double windowSeconds = 0.05;
  std::vector<double> db; // -inf for digital silence
};
Curve LevelCurve(const Audio& audio, double windowSeconds);

// The same curve from interleaved pieces of any size: each window is summed as LevelCurve
// sums it (channel by channel), so the values are identical.
class LevelMeter {
public:
  LevelMeter(int channels, double sampleRate, double windowSeconds);
  void Add(const float* interleaved, size_t frames);
  // The curve, the last (partial) window included.
  Curve Finish();

private:
  void CloseWindow(const float* window, size_t frames);

  size_t mChannels;
  size_t mWindow;
  std::vector<float> mPending; // one window, interleaved
  size_t mFill = 0;
  Curve mCurve;
};

} // namespace velomark
