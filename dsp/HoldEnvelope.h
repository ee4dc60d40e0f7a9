#pragma once

// Peak hold for the meter needles and the clip LED: instant attack, a hold time after the
// last rise, then an exponential release.

#include "dsp/DspMath.h"

#include <cmath>

class HoldEnvelope {
public:
  static constexpr int kNotStarted = 0;
  static constexpr int kHolding = 1;
  static constexpr int kReleasing = 4;

  double dbFactor = 8.685889638065037;
  double attack = 0.0;
  double release = 0.0;
  int holdSamples = 0;
  int counter = 0;
  double value = 0.0;
  int state = kNotStarted;

  // True when Update(0) changes nothing: dark, and not holding.
  bool Resting() const noexcept { return value == 0.0 && state != kHolding; }

  // Audio thread.
  VELOMARK_DSP_INLINE void Update(double in) noexcept {
    if (in > value) {
      value = in + (value - in) * attack;
      counter = 0;
      state = kHolding;
    } else if (state == kReleasing) {
      value = in + (value - in) * release;
    } else if (state == kHolding) {
      const int held = counter;
      counter = held + 1;
      if (held < holdSamples)
        return;
      state = kReleasing;
      value = in + (value - in) * release;
    } else {
      return;
    }
    // Only a new value needs the check: every value this gives is normal or 0.
    if (!dsp::NormalOrZero(value)) [[unlikely]] {
      if (!std::isfinite(value))
        state = kNotStarted;
      value = 0.0; // a release to 0 must not go subnormal
    }
  }
};
