#pragma once

// The gain law's pieces that the one-sample step and the block path share: small pure
// functions, so both compute every value with the same operations in the same order.

#include "dsp/DspMath.h"

namespace dsp {

// The gain in dB that brings the level where it should be, kept within the limits. Crossed
// limits (minimum above maximum) hold the minimum.
VELOMARK_DSP_INLINE double LimitGainDb(double wantedDb, double minGainDb,
                                       double maxGainDb) noexcept {
  if (minGainDb > maxGainDb || minGainDb > wantedDb)
    return minGainDb;
  return maxGainDb < wantedDb ? maxGainDb : wantedDb;
}

// Auto-release: the rise time slides along a line from the release time at the threshold
// to 10 ms at the target. The threshold is kept at least 0.1 dB below the target, so the
// slope never divides by zero; a release below 11 ms gives the line a fixed fall of 1 ms.
struct AutoReleaseLine {
  double slope = 0.0;
  double offset = 0.0; // rise time (ms) at a reference level of 0 dB

  VELOMARK_DSP_INLINE double RiseMs(double referenceDb) const noexcept {
    return referenceDb * slope + offset;
  }
};

VELOMARK_DSP_INLINE AutoReleaseLine AutoReleaseLineFor(double thresholdDb, double targetDb,
                                                       double releaseMs) noexcept {
  const double floorDb = thresholdDb < targetDb - 0.1 ? thresholdDb : targetDb - 0.1;
  const double fall = releaseMs < 11.0 ? -1.0 : 10.0 - releaseMs;
  AutoReleaseLine line;
  line.slope = fall / (targetDb - floorDb);
  line.offset = 10.0 - targetDb * line.slope;
  return line;
}

// Below 10 ms the rise time holds at 10 ms.
inline constexpr double kMinAutoRiseMs = 10.0;

// "Read" smooths the played-back gain with 10 ms both ways: the written gain is smoothed
// already, this only joins the automation points without zipper noise.
inline constexpr double kReadSmoothingMs = 10.0;

} // namespace dsp
