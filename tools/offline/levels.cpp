/*
 * Measures mean power in dB, one value per window, from a whole signal or from interleaved pieces.
 * The streaming form gathers samples until a window is full, then appends its level to the curve.
 * Finish moves that curve out, so it belongs once, after the last Add.
 */
#include "tools/offline/levels.h"

#include <algorithm>
#include <cmath>

namespace velomark {

Curve LevelCurve(const Audio& audio, double windowSeconds) {
  Curve curve;
  // Rounds down: 0.05 s at 11025 Hz is 551.25, so 551 samples. At least one sample keeps the loop
  // below advancing.
  const size_t window = std::max<size_t>(1, static_cast<size_t>(windowSeconds * audio.sampleRate));
  curve.windowSeconds = static_cast<double>(window) / audio.sampleRate;
  const size_t frames = audio.Frames();
  for (size_t start = 0; start < frames; start += window) {
    const size_t end = std::min(frames, start + window);
    double sum = 0.0;
    for (const auto& channel : audio.channels) {
      for (size_t i = start; i < end; ++i) {
        sum += static_cast<double>(channel[i]) * channel[i];
      }
    }
    // The last window may be short, so it is averaged over its own length.
    const double mean = sum / static_cast<double>((end - start) * audio.channels.size());
    curve.db.push_back(mean > 0 ? 10.0 * std::log10(mean) : -HUGE_VAL);
  }
  return curve;
}

LevelMeter::LevelMeter(int channels, double sampleRate, double windowSeconds)
    : mChannels(static_cast<size_t>(channels)),
      mWindow(std::max<size_t>(1, static_cast<size_t>(windowSeconds * sampleRate))),
      mPending(mWindow * mChannels) {
  mCurve.windowSeconds = static_cast<double>(mWindow) / sampleRate;
}

void LevelMeter::Add(const float* interleaved, size_t frames) {
  while (frames > 0) {
    // Only with nothing pending, or samples would be summed out of order. With a window of 4,
    // pieces of 3 and 6 frames buffer 3, complete with 1, sum 4 in place and leave 1.
    if (mFill == 0 && frames >= mWindow) {
      // A whole window in the piece is summed where it is.
      CloseWindow(interleaved, mWindow);
      interleaved += mWindow * mChannels;
      frames -= mWindow;
      continue;
    }
    const size_t take = std::min(frames, mWindow - mFill);
    std::copy_n(interleaved, take * mChannels,
                mPending.begin() + static_cast<long>(mFill * mChannels));
    mFill += take;
    interleaved += take * mChannels;
    frames -= take;
    if (mFill == mWindow) {
      CloseWindow(mPending.data(), mFill);
      mFill = 0;
    }
  }
}

void LevelMeter::CloseWindow(const float* window, size_t frames) {
  double sum = 0.0;
  // Channels stay the outer loop despite the interleaving: another order of additions could round
  // differently from LevelCurve.
  for (size_t c = 0; c < mChannels; ++c) {
    for (size_t i = 0; i < frames; ++i) {
      const float x = window[i * mChannels + c];
      sum += static_cast<double>(x) * x;
    }
  }
  const double mean = sum / static_cast<double>(frames * mChannels);
  mCurve.db.push_back(mean > 0 ? 10.0 * std::log10(mean) : -HUGE_VAL);
}

Curve LevelMeter::Finish() {
  // A recording ending on a window boundary adds no empty window, whose mean would divide by zero.
  if (mFill > 0) {
    CloseWindow(mPending.data(), mFill);
    mFill = 0;
  }
  return std::move(mCurve);
}

} // namespace velomark
