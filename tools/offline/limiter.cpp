#include "tools/offline/limiter.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace velomark {

namespace {

// The four phases of the 4x interpolation filter, newest input first at tap 0.
constexpr double kPhases[4][TruePeakMeter::kTaps] = {
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875,
     0.1373291015625, 0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250,
     0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500,
     0.4650878906250, 0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625,
     0.0330810546875, -0.0189208984375},
    {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125,
     0.7797851562500, 0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000,
     0.0292968750000, -0.0291748046875},
    {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750,
     0.9721679687500, 0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125,
     0.0109863281250, 0.0017089843750},
};

// The same by tap, so the four phases of one tap are computed side by side.
struct ByTap {
  double c[TruePeakMeter::kTaps][4];
};
constexpr ByTap Transposed() {
  ByTap t{};
  for (size_t k = 0; k < TruePeakMeter::kTaps; ++k) {
    for (size_t p = 0; p < 4; ++p) {
      t.c[k][p] = kPhases[p][k];
    }
  }
  return t;
}
constexpr ByTap kByTap = Transposed();

// No interpolated point exceeds the largest of its 12 samples times this (the largest sum
// of a phase's absolute taps).
constexpr double Gain() {
  double most = 0.0;
  for (const auto& phase : kPhases) {
    double sum = 0.0;
    for (double c : phase) {
      sum += c < 0 ? -c : c;
    }
    most = sum > most ? sum : most;
  }
  return most;
}
constexpr double kMostGain = Gain();

// The first of `frames` frames with a sample that could lift a point over `floor` (frames
// if there is none); tested as Push tests a frame. Sixteen frames at a time first, against a
// float bound a little under the exact one and without an early way out, so the test runs
// several samples at once; a block with a sample near or over the bound is tested exactly.
size_t FirstHot(const float* interleaved, size_t channels, size_t frames, double floor) {
  constexpr size_t kBlock = 16;
  const double exact = floor / kMostGain;
  const float bound =
      exact >= static_cast<double>(FLT_MAX) ? FLT_MAX : static_cast<float>(exact * 0.999);
  size_t i = 0;
  for (; i + kBlock <= frames; i += kBlock) {
    const float* block = interleaved + i * channels;
    bool any = false;
    for (size_t k = 0; k < kBlock * channels; ++k) {
      any |= !(std::fabs(block[k]) <= bound); // a NaN goes to the exact test
    }
    if (any) {
      break;
    }
  }
  for (; i < frames; ++i) {
    double sample = 0.0;
    for (size_t c = 0; c < channels; ++c) {
      sample = std::max(sample, std::fabs(static_cast<double>(interleaved[i * channels + c])));
    }
    if (sample * kMostGain > floor) {
      return i;
    }
  }
  return frames;
}

// ---- the filter: the four phases of a channel side by side ----

typedef double Lanes __attribute__((vector_size(32)));

// The largest absolute point of the channels' four phases; `history` holds each channel's
// newest kTaps samples from `newest` on, 2 * kTaps apart. Every lane adds its taps in the
// order the plain form does, without fused multiply-adds, so both builds give the same bits.
__attribute__((always_inline)) inline double Points(const double* history, size_t channels,
                                                    size_t newest) {
  double most = 0.0;
  for (size_t c = 0; c < channels; ++c) {
    const double* taps = history + c * 2 * TruePeakMeter::kTaps + newest;
    Lanes sums = {0.0, 0.0, 0.0, 0.0};
    for (size_t k = 0; k < TruePeakMeter::kTaps; ++k) {
      Lanes coefficients;
      std::memcpy(&coefficients, kByTap.c[k], sizeof coefficients);
      sums += coefficients * taps[k];
    }
    for (int p = 0; p < 4; ++p) {
      most = std::max(most, std::fabs(sums[p]));
    }
  }
  return most;
}

double PointsBaseline(const double* history, size_t channels, size_t newest) {
  return Points(history, channels, newest);
}

// Chosen at run time rather than by an ifunc, which the sanitizers' runtimes do not survive.
__attribute__((target("avx2"))) double PointsAvx2(const double* history, size_t channels,
                                                  size_t newest) {
  return Points(history, channels, newest);
}

std::atomic<bool> gBaselineOnly{false};

bool HaveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

using PointsFn = double (*)(const double*, size_t, size_t);
PointsFn ChoosePoints() {
  static const bool avx2 = HaveAvx2();
  return avx2 && !gBaselineOnly.load(std::memory_order_relaxed) ? PointsAvx2 : PointsBaseline;
}

} // namespace

// ---- true peak ----

TruePeakMeter::TruePeakMeter(int channels)
    : mChannels(static_cast<size_t>(channels)), mHistory(2 * kTaps * mChannels, 0.0),
      mPoints(ChoosePoints()) {}

bool TruePeakMeter::HasVectorPath() {
  return HaveAvx2();
}

void TruePeakMeter::UseBaselineOnly(bool baseline) {
  gBaselineOnly.store(baseline);
}

void TruePeakMeter::Reset() {
  std::fill(mHistory.begin(), mHistory.end(), 0.0);
  mNewest = 0;
  mHotFrames = 0;
  mPeak = 0.0;
}

__attribute__((always_inline)) inline double TruePeakMeter::Pushed(const float* frame,
                                                                   double floor) {
  mNewest = mNewest == 0 ? kTaps - 1 : mNewest - 1;
  double sample = 0.0;
  for (size_t c = 0; c < mChannels; ++c) {
    // Each sample is kept twice, so the taps read one straight run from the newest on.
    double* history = mHistory.data() + c * 2 * kTaps;
    history[mNewest] = history[mNewest + kTaps] = frame[c];
    sample = std::max(sample, std::fabs(static_cast<double>(frame[c])));
  }
  // Points that cannot pass the floor are not worth the filter: they are computed only while
  // a sample loud enough to lift one over it is among the last 12.
  if (sample * kMostGain > floor) {
    mHotFrames = kTaps;
  }
  if (mHotFrames == 0) {
    return sample;
  }
  --mHotFrames;
  const double interpolated = mPoints(mHistory.data(), mChannels, mNewest);
  mPeak = std::max(mPeak, interpolated);
  return std::max(sample, interpolated);
}

double TruePeakMeter::Push(const float* frame, double floor) {
  return Pushed(frame, floor);
}

void TruePeakMeter::SkipCold(const float* interleaved, size_t frames) {
  const size_t keep = std::min(frames, kTaps);
  // The frames before the last kTaps would only be overwritten: their places are passed.
  mNewest = (mNewest + kTaps - (frames - keep) % kTaps) % kTaps;
  for (size_t i = frames - keep; i < frames; ++i) {
    mNewest = mNewest == 0 ? kTaps - 1 : mNewest - 1;
    for (size_t c = 0; c < mChannels; ++c) {
      double* history = mHistory.data() + c * 2 * kTaps;
      history[mNewest] = history[mNewest + kTaps] = interleaved[i * mChannels + c];
    }
  }
}

size_t TruePeakMeter::ColdFrames(const float* interleaved, size_t frames, double floor) const {
  return mHotFrames > 0 ? 0 : FirstHot(interleaved, mChannels, frames, floor);
}

void TruePeakMeter::Add(const float* interleaved, size_t frames) {
  for (size_t i = 0; i < frames;) {
    const size_t cold = ColdFrames(interleaved + i * mChannels, frames - i, mPeak);
    SkipCold(interleaved + i * mChannels, cold);
    i += cold;
    if (i < frames) {
      Pushed(interleaved + i * mChannels, mPeak);
      ++i;
    }
  }
}

// ---- the limiter ----

// The points of frame n depend on frames n - 11 .. n, so the audio waits the ramp plus
// those 11 frames, and a frame's need is held for as long as any frame it covers can still
// be inside a ramp.
namespace {
std::atomic<bool> gPlainOnly{false};
} // namespace

void TruePeakLimiter::UsePlainFormOnly(bool plain) {
  gPlainOnly.store(plain);
}

TruePeakLimiter::TruePeakLimiter(int channels, double sampleRate, double ceiling, double gain)
    : mChannels(static_cast<size_t>(channels)), mSampleRate(sampleRate), mCeiling(ceiling),
      mGain(gain),
      mRamp(std::max<size_t>(1, static_cast<size_t>(std::lround(kRampSeconds * sampleRate)))),
      mDelay(mRamp + TruePeakMeter::kTaps - 1), mHold(mDelay + 1),
      mRelease(dsp::TimeCoefficient(10.0, kReleaseSeconds, sampleRate)), mDetector(channels),
      mScaled(kRun * mChannels), mAudio(mDelay * mChannels, 0.0), mNeed(mHold + 1),
      mRampValues(mRamp, 1.0), mRampSum(static_cast<double>(mRamp)), mPlainOnly(gPlainOnly.load()) {
}

size_t TruePeakLimiter::Process(const float* in, size_t frames, float* out) {
  size_t emitted = 0;
  for (size_t start = 0; start < frames; start += kRun) {
    const size_t n = std::min(kRun, frames - start);
    for (size_t i = 0; i < n * mChannels; ++i) {
      mScaled[i] = static_cast<float>(in[start * mChannels + i] * mGain);
    }
    for (size_t i = 0; i < n;) {
      if (Idle()) {
        const size_t cold = mDetector.ColdFrames(&mScaled[i * mChannels], n - i, mCeiling);
        emitted += PassCold(&mScaled[i * mChannels], cold, out + emitted * mChannels);
        i += cold;
        if (i == n) {
          break;
        }
      } else if (Releasing()) {
        if (const size_t cold = mDetector.ColdFrames(&mScaled[i * mChannels], n - i, mCeiling)) {
          emitted += Release(&mScaled[i * mChannels], cold, out + emitted * mChannels);
          i += cold;
          continue;
        }
      }
      ++mInput;
      emitted += Step(&mScaled[i * mChannels], out + emitted * mChannels) ? 1 : 0;
      ++i;
    }
  }
  return emitted;
}

// Nothing held, released or ramping, and the meter's filter at rest.
__attribute__((always_inline)) inline bool TruePeakLimiter::Idle() const {
  return !mPlainOnly && mNeed[mNeedFront].gain == 1.0 && mReleasedDb == 0.0 && mRampBelow == 0 &&
         mRampSum == static_cast<double>(mRamp) && !mDetector.Cooling();
}

// Frames that cannot lift a point over the ceiling, while idle: each would take the
// shortcut of Step, so they pass in one go.
size_t TruePeakLimiter::PassCold(const float* frames, size_t count, float* out) {
  if (count == 0) {
    return 0;
  }
  mDetector.SkipCold(frames, count);
  // Delay at a gain of 1: the frames come out of the delay line as they went in, a run of
  // slots up to the line's end at a time.
  size_t emitted = 0;
  for (size_t i = 0; i < count;) {
    const size_t run = std::min(count - i, mDelay - mDelaySlot);
    double* delayed = mAudio.data() + mDelaySlot * mChannels;
    // The line's first mDelay slots hold nothing yet: they give out nothing.
    const size_t empty = mPos >= mDelay ? 0 : std::min(run, mDelay - mPos);
    const size_t samples = run * mChannels, skipped = empty * mChannels;
    float* to = out + emitted * mChannels;
    for (size_t k = skipped; k < samples; ++k) {
      to[k - skipped] = static_cast<float>(delayed[k]);
    }
    const float* from = frames + i * mChannels;
    for (size_t k = 0; k < samples; ++k) {
      delayed[k] = from[k];
    }
    emitted += run - empty;
    mDelaySlot = mDelaySlot + run == mDelay ? 0 : mDelaySlot + run;
    mPos += run;
    i += run;
  }
  mEmitted += emitted;
  mNeed[mNeedFront] = {mPos - 1, 1.0};
  mNeedCount = 1;
  mRampSlot = (mRampSlot + count) % mRamp;
  mInput += count;
  return emitted;
}

size_t TruePeakLimiter::Finish(float* out) {
  std::fill(mScaled.begin(), mScaled.end(), 0.0f);
  size_t emitted = 0;
  while (mEmitted < mInput) {
    emitted += Step(mScaled.data(), out + emitted * mChannels) ? 1 : 0;
  }
  return emitted;
}

// The smallest need of the last mHold frames, `need` this frame's: a running minimum.
__attribute__((always_inline)) inline double TruePeakLimiter::HeldNeed(double need) {
  const size_t size = mNeed.size();
  const auto at = [&](size_t i) -> Need& {
    const size_t slot = mNeedFront + i;
    return mNeed[slot < size ? slot : slot - size];
  };
  while (mNeedCount > 0 && at(mNeedCount - 1).gain >= need) {
    --mNeedCount;
  }
  at(mNeedCount) = {mPos, need};
  ++mNeedCount;
  while (mNeed[mNeedFront].frame + mHold <= mPos) {
    mNeedFront = mNeedFront + 1 == size ? 0 : mNeedFront + 1;
    --mNeedCount;
  }
  return mNeed[mNeedFront].gain;
}

// Nothing held, released or ramping, and this frame needs nothing either: the gain is 1 and
// every step of the full form would leave its state as it is (the running sum of ones
// included), so only the positions move and the frame passes as it is.
__attribute__((always_inline)) inline bool TruePeakLimiter::PassesUnlimited(double demand) const {
  return !mPlainOnly && demand <= mCeiling && mNeed[mNeedFront].gain == 1.0 && mReleasedDb == 0.0 &&
         mRampBelow == 0 && mRampSum == static_cast<double>(mRamp);
}

bool TruePeakLimiter::Step(const float* frame, float* out) {
  const double demand = mDetector.Pushed(frame, mCeiling);
  if (PassesUnlimited(demand)) {
    mNeed[mNeedFront] = {mPos, 1.0};
    mNeedCount = 1;
    mRampSlot = mRampSlot + 1 == mRamp ? 0 : mRampSlot + 1;
    return Delay(frame, 1.0, out);
  }
  const double held = HeldNeed(demand > mCeiling ? mCeiling / demand : 1.0);
  // Back towards no reduction along a release in dB, never above the held need. A release
  // this close to its end is over (and would only sink into denormal numbers).
  double released = 1.0;
  if (held < 1.0 || mReleasedDb < 0.0) {
    // A need is held for many frames: its logarithm is taken once.
    if (held != mHeldKey) {
      mHeldKey = held;
      mHeldDb = dsp::DbFromLinear(held);
    }
    mReleasedDb = std::min(mHeldDb, mReleasedDb * mRelease);
    if (mReleasedDb > -1e-6) {
      mReleasedDb = 0.0;
    }
    released = mReleasedLinear.Get(mReleasedDb);
  }
  return Delay(frame, Ramp(released), out);
}

namespace {

const double kLimitedBelow = dsp::LinearFromDb(-0.5);
const double kHeavyBelow = dsp::LinearFromDb(-3.0);

// Whether a gain takes more than `db` off, decided without a logarithm unless the gain lies
// within rounding of the threshold `below` (the gain that takes exactly `db` off).
bool Reduces(double gain, double below, double db) {
  if (gain < below * (1.0 - 1e-9)) {
    return true;
  }
  if (gain > below * (1.0 + 1e-9)) {
    return false;
  }
  return -dsp::DbFromLinear(gain) > db;
}

} // namespace

// The released gain into the ramp; the ramp's average out.
__attribute__((always_inline)) inline double TruePeakLimiter::Ramp(double released) {
  const size_t slot = mRampSlot;
  mRampSlot = slot + 1 == mRamp ? 0 : slot + 1;
  mRampSum += released - mRampValues[slot];
  mRampBelow += (released < 1.0 ? 1 : 0) - (mRampValues[slot] < 1.0 ? 1 : 0);
  mRampValues[slot] = released;
  if (slot == mRamp - 1) { // keep the running sum from drifting
    mRampSum = 0.0;
    for (double v : mRampValues) {
      mRampSum += v;
    }
  }
  return std::min(1.0, mRampSum / static_cast<double>(mRamp));
}

// Nothing held and the meter's filter at rest, while the release or the ramp goes on.
bool TruePeakLimiter::Releasing() const {
  return !mPlainOnly && mNeed[mNeedFront].gain == 1.0 && !mDetector.Cooling();
}

// Frames that cannot lift a point over the ceiling, while releasing: Step's operations for
// frames that need nothing (the held need stays 1), without the meter's filter and the
// held needs' bookkeeping frame by frame.
size_t TruePeakLimiter::Release(const float* frames, size_t count, float* out) {
  mDetector.SkipCold(frames, count);
  // Step's state on copies, which the writes to the delay line and the ramp cannot touch.
  double releasedDb = mReleasedDb, rampSum = mRampSum, least = mLeastGain;
  size_t rampSlot = mRampSlot, rampBelow = mRampBelow, delaySlot = mDelaySlot, pos = mPos;
  size_t limited = mLimited, heavy = mHeavy;
  double* const ramp = mRampValues.data();
  double* const audio = mAudio.data();
  const size_t channels = mChannels, rampLength = mRamp, delay = mDelay;
  size_t emitted = 0;
  for (size_t i = 0; i < count; ++i) {
    double released = 1.0;
    if (releasedDb < 0.0) {
      if (mHeldKey != 1.0) {
        mHeldKey = 1.0;
        mHeldDb = dsp::DbFromLinear(1.0);
      }
      releasedDb = std::min(mHeldDb, releasedDb * mRelease);
      if (releasedDb > -1e-6) {
        releasedDb = 0.0;
      }
      released = mReleasedLinear.Get(releasedDb);
    }
    // Ramp's operations.
    const size_t slot = rampSlot;
    rampSlot = slot + 1 == rampLength ? 0 : slot + 1;
    rampSum += released - ramp[slot];
    rampBelow += (released < 1.0 ? 1 : 0) - (ramp[slot] < 1.0 ? 1 : 0);
    ramp[slot] = released;
    if (slot == rampLength - 1) {
      rampSum = 0.0;
      for (size_t k = 0; k < rampLength; ++k) {
        rampSum += ramp[k];
      }
    }
    const double gain = std::min(1.0, rampSum / static_cast<double>(rampLength));
    // Delay's and Count's.
    double* delayed = audio + delaySlot * channels;
    delaySlot = delaySlot + 1 == delay ? 0 : delaySlot + 1;
    if (pos >= delay) {
      for (size_t c = 0; c < channels; ++c) {
        out[emitted * channels + c] = static_cast<float>(delayed[c] * gain);
      }
      if (gain != 1.0) {
        least = std::min(least, gain);
        limited += Reduces(gain, kLimitedBelow, 0.5) ? 1 : 0;
        heavy += Reduces(gain, kHeavyBelow, 3.0) ? 1 : 0;
      }
      ++emitted;
    }
    const float* frame = frames + i * channels;
    for (size_t c = 0; c < channels; ++c) {
      delayed[c] = frame[c];
    }
    ++pos;
  }
  mReleasedDb = releasedDb;
  mRampSum = rampSum;
  mLeastGain = least;
  mRampSlot = rampSlot;
  mRampBelow = rampBelow;
  mDelaySlot = delaySlot;
  mPos = pos;
  mLimited = limited;
  mHeavy = heavy;
  mEmitted += emitted;
  mNeed[mNeedFront] = {mPos - 1, 1.0};
  mNeedCount = 1;
  mInput += count;
  return emitted;
}

__attribute__((always_inline)) inline void TruePeakLimiter::Count(double gain) {
  mLeastGain = std::min(mLeastGain, gain);
  mLimited += Reduces(gain, kLimitedBelow, 0.5) ? 1 : 0;
  mHeavy += Reduces(gain, kHeavyBelow, 3.0) ? 1 : 0;
}

double TruePeakLimiter::MaxReductionDb() const {
  // The reduction rises as the gain falls: the most is that of the least gain.
  return mLeastGain < 1.0 ? std::max(0.0, -dsp::DbFromLinear(mLeastGain)) : 0.0;
}

// The frame into the delay line; the one it replaces out at `gain`, once there is one.
__attribute__((always_inline)) inline bool TruePeakLimiter::Delay(const float* frame, double gain,
                                                                  float* out) {
  double* delayed = mAudio.data() + mDelaySlot * mChannels;
  mDelaySlot = mDelaySlot + 1 == mDelay ? 0 : mDelaySlot + 1;
  const bool emits = mPos >= mDelay;
  if (emits) {
    for (size_t c = 0; c < mChannels; ++c) {
      out[c] = static_cast<float>(delayed[c] * gain);
    }
    if (gain != 1.0) {
      Count(gain);
    }
    ++mEmitted;
  }
  for (size_t c = 0; c < mChannels; ++c) {
    delayed[c] = frame[c];
  }
  ++mPos;
  return emits;
}

} // namespace velomark
