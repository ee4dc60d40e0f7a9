#pragma once

// Onset detector of the "Bass" mode: a fast and a slow envelope of the mean absolute input;
// an onset is reported while the fast one is more than twice the slow one.

#include "dsp/DspMath.h"
#include "dsp/Follower.h"

class TransientDetector {
public:
  Follower fastEnv;
  Follower slowEnv;
  double measure = 0.0; // 0 .. 1
  int onset = 0;

  // Set-up: coefficients for the rate; the envelopes keep their state.
  void Prepare(double sr) noexcept {
    fastEnv.rise = dsp::TimeCoefficient(30.0, 0.001, sr);
    fastEnv.fall = dsp::TimeCoefficient(30.0, 0.2, sr);
    slowEnv.rise = dsp::TimeCoefficient(30.0, 0.02, sr);
    slowEnv.fall = dsp::TimeCoefficient(30.0, 0.2, sr);
  }

  void Clear() noexcept {
    fastEnv.state = slowEnv.state = 0.0;
    measure = 0.0;
    onset = 0;
  }

  // Audio thread. Returns the onset flag.
  VELOMARK_DSP_INLINE int Update(double left, double right, double thresholdDb) noexcept {
    const double m = (std::fabs(left) + std::fabs(right)) / 2.0;
    fastEnv.Update(m);
    slowEnv.Update(m);
    if (slowEnv.state > mThreshold.Get(thresholdDb)) {
      double ratio = slowEnv.state / fastEnv.state;
      ratio = ratio < 0.0 ? 0.0 : (ratio > 1.0 ? 1.0 : ratio);
      measure = 1.0 - ratio;
      onset = measure > 0.5 ? 1 : 0;
    } else {
      measure = 0.0;
      onset = 0;
    }
    return onset;
  }

  // The envelopes and the last decision as plain values, for code that runs Update's
  // operations itself (the block path runs the envelopes as two lanes of one recursion and
  // the decision four samples at a time); it takes the threshold as linear(thresholdDb).
  struct State {
    Follower::State fast, slow;
    double measure = 0.0;
    int onset = 0;
  };
  State Save() const noexcept { return {fastEnv.Save(), slowEnv.Save(), measure, onset}; }
  void Restore(const State& s) noexcept {
    fastEnv.Restore(s.fast);
    slowEnv.Restore(s.slow);
    measure = s.measure;
    onset = s.onset;
  }

private:
  dsp::CachedLinearFromDb mThreshold;
};
