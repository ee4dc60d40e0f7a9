#pragma once

// Averaging level detector: a two-stage low-pass of the mean rectified input with a feedback
// term, scaled so that a steady sine of peak A reads A (within 0.2 %).

#include "dsp/DspMath.h"

#include <cmath>

class LevelDetector {
public:
  double s1 = 0.0, s2 = 0.0; // never negative
  double k = 0.0;
  double scale = 2.356194490192345; // 3 pi / 4
  double gain = 1.0;
  double dbFactor = 8.685889638065037;

  // Half the one-pole coefficients for 100 Hz and for 1/0.27 Hz.
  static double FastCoefficient(double sr) noexcept {
    return (1.0 - std::exp(-628.3185307179587 / sr)) * 0.5;
  }
  static double SlowCoefficient(double sr) noexcept {
    return (1.0 - std::exp(-23.271056693257727 / sr)) * 0.5;
  }

  // Set-up: clears the state and takes a new coefficient.
  void Reset(double coefficient) noexcept {
    s1 = s2 = 0.0;
    k = coefficient;
    scale = 2.356194490192345;
    gain = 1.0;
    dbFactor = 8.685889638065037;
  }

  // Audio thread; a, b >= 0. The 1e-15 floor keeps every later logarithm finite.
  VELOMARK_DSP_INLINE void Update(double a, double b) noexcept {
    const double m = (a + b) / 2.0 + 1e-15;
    const double t1 = (m - s2 / 2.01 - s1) * k + s1;
    const double t2 = (t1 - s2) * k + s2;
    s1 = t1 > 0.0 ? t1 : 0.0;
    s2 = t2 > 0.0 ? t2 : 0.0;
    if (!std::isfinite(s1) || !std::isfinite(s2)) [[unlikely]]
      s1 = s2 = 0.0; // an overflowed input must not stick
  }

  double Level() const noexcept { return s2 * scale * gain; }

  // What Update and Level read and write, for code that runs the recursion itself (the block
  // path runs four detectors as one four-lane recursion): Save, Update's and Level's
  // operations, then Restore.
  struct State {
    double s1 = 0.0, s2 = 0.0, k = 0.0, scale = 0.0, gain = 0.0;
  };
  State Save() const noexcept { return {s1, s2, k, scale, gain}; }
  void Restore(const State& s) noexcept {
    s1 = s.s1;
    s2 = s.s2;
    k = s.k;
    scale = s.scale;
    gain = s.gain;
  }
};
