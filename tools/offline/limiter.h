// True peak as BS.1770 measures it (4x oversampled with the interpolation filter of its
// Annex 2) and a look-ahead limiter that keeps it under a ceiling. Offline: frames go in
// and come out in order, the limiter's delay taken out, so output frame i is input frame i
// times its gain.
#pragma once

#include "dsp/DspMath.h"

#include <cstddef>
#include <vector>

namespace velomark {

// The highest absolute value of the signal oversampled 4x. Every input frame yields four
// interpolated points per channel; the points of frame n lie between frames n - 6 and
// n - 5 and depend on frames n - 11 .. n.
class TruePeakMeter {
public:
  static constexpr size_t kTaps = 12;

  explicit TruePeakMeter(int channels);

  // One interleaved frame; returns the largest of its interpolated points and its own
  // samples (a sample peak the filter would smooth away still counts for a limiter).
  // Points that cannot rise above `floor` may be left out of both the result and Peak().
  double Push(const float* frame, double floor);
  double Push(const float* frame) { return Push(frame, mPeak); }
  void Add(const float* interleaved, size_t frames);
  // Of the frames, how many from the first on leave the filter at rest: none while it runs,
  // else those before the first whose samples could lift a point over `floor`.
  size_t ColdFrames(const float* interleaved, size_t frames, double floor) const;
  bool Cooling() const { return mHotFrames > 0; }
  // Frames ColdFrames counted (with the same floor): only their samples are kept, for the
  // points of the frames after them.
  void SkipCold(const float* interleaved, size_t frames);
  // The true peak of everything pushed so far (interpolated points only), linear.
  double Peak() const { return mPeak; }
  void Reset();

  // The filter runs on AVX2 where the machine has it, else on the baseline instructions;
  // tests run both (the results are the same to the bit). Meters made afterwards follow.
  static bool HasVectorPath();
  static void UseBaselineOnly(bool baseline);

private:
  friend class TruePeakLimiter;
  double Pushed(const float* frame, double floor); // Push, inlined where this file calls it

  size_t mChannels;
  std::vector<double> mHistory; // 2 x kTaps frames per channel, newest first in a ring
  size_t mNewest = 0;
  size_t mHotFrames = 0; // frames the filter still runs for
  double mPeak = 0.0;
  double (*mPoints)(const double* history, size_t channels, size_t newest);
};

// A true-peak limiter: the gain falls ahead of a peak along a 5 ms ramp, holds, and comes
// back with a smooth release, one gain for all channels. The ramp is an average over the
// held minimum of the gain each peak needs, so every sample that feeds a peak's
// interpolated points is at or under that gain. Everything it keeps is sized when it is
// made: processing allocates nothing.
class TruePeakLimiter {
public:
  static constexpr double kRampSeconds = 0.005;
  static constexpr double kReleaseSeconds = 0.15; // to a tenth of the distance, in dB

  // ceiling: linear true peak not to pass. gain: a fixed linear gain applied before it.
  TruePeakLimiter(int channels, double sampleRate, double ceiling, double gain = 1.0);

  // Interleaved frames in; the frames now complete go to `out` (interleaved, room for
  // `frames` frames). Returns how many.
  size_t Process(const float* in, size_t frames, float* out);
  // The last frames, once the input has ended, into `out` (room for Delay() frames); how
  // many.
  size_t Finish(float* out);

  // Samples of delay inside (taken out of the output).
  size_t Delay() const { return mDelay; }
  // The most gain taken off, in dB (0 when nothing was limited), and how long the
  // reduction was more than 0.5 dB and more than 3 dB.
  double MaxReductionDb() const;
  double LimitedSeconds() const { return static_cast<double>(mLimited) / mSampleRate; }
  double HeavySeconds() const { return static_cast<double>(mHeavy) / mSampleRate; }

  // Limiters made afterwards take every frame through the full step, even where nothing is
  // limited; the tests hold the shortcut to it (the results are the same to the bit).
  static void UsePlainFormOnly(bool plain);

private:
  struct Need {
    size_t frame;
    double gain;
  };
  // Returns whether a frame went out to `out`.
  // Frames scaled at a time.
  static constexpr size_t kRun = 256;

  bool Idle() const;
  size_t PassCold(const float* frames, size_t count, float* out);
  bool Releasing() const;
  size_t Release(const float* frames, size_t count, float* out);
  bool Step(const float* frame, float* out);
  double Ramp(double released);
  bool PassesUnlimited(double demand) const;
  bool Delay(const float* frame, double gain, float* out);
  void Count(double gain);
  double HeldNeed(double need);

  size_t mChannels;
  double mSampleRate, mCeiling, mGain;
  size_t mRamp, mDelay, mHold;
  double mRelease; // per-sample factor on the reduction in dB

  TruePeakMeter mDetector;
  std::vector<float> mScaled; // kRun frames after the fixed gain
  std::vector<double> mAudio; // delay line, mDelay frames
  // The gains the last mHold frames need, rising from the front: a ring of mHold + 1.
  std::vector<Need> mNeed;
  size_t mNeedFront = 0, mNeedCount = 0;
  std::vector<double> mRampValues; // the released gain of the last mRamp frames (ring)
  double mRampSum = 0.0;
  size_t mRampBelow = 0;                // ramp values under 1
  size_t mRampSlot = 0, mDelaySlot = 0; // mPos modulo mRamp and mDelay
  double mReleasedDb = 0.0;
  double mHeldKey = 1.0, mHeldDb = 0.0; // the last held need below 1, and its dB
  dsp::CachedLinearFromDb mReleasedLinear;
  size_t mPos = 0;     // frames taken in
  size_t mEmitted = 0; // frames given out
  size_t mInput = 0;   // frames of real input (the rest is the flush)

  double mLeastGain = 1.0; // applied to a frame
  size_t mLimited = 0, mHeavy = 0;
  bool mPlainOnly;
};

} // namespace velomark
