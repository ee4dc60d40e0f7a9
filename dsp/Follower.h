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

  // The whole follower as plain values, for code that runs Update's operations itself (the
  // block path runs the gain and the idle follower as two lanes of one recursion).
  struct State {
    double rise = 0.0, fall = 0.0, state = 0.0;
  };
  State Save() const noexcept { return {rise, fall, state}; }
  void Restore(const State& s) noexcept {
    rise = s.rise;
    fall = s.fall;
    state = s.state;
  }
};
