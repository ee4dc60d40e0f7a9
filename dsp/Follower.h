#pragma once

// One-pole smoother with separate coefficients for a rising and a falling input.

#include "dsp/DspMath.h"

#include <cmath>

class Follower {
public:
  double rise = 0.0;
  double fall = 0.0;
  double state = 0.0;

  // Audio thread.
  VELOMARK_DSP_INLINE void Update(double in) noexcept {
    if (in > state)
      state = in + (state - in) * rise;
    else
      state = in + (state - in) * fall;
    // A non-finite target or coefficient must not stick; a decay to 0 must not go subnormal.
    if (!dsp::NormalOrZero(state)) [[unlikely]]
      state = 0.0;
  }
};
