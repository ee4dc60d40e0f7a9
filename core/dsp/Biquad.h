#pragma once

// One second-order section, direct form I, of the detector's pre-filter.

#include "core/dsp/DspMath.h"

#include <cmath>

class Biquad {
public:
  static constexpr int kHighPass = 1;
  static constexpr int kLowPass = 2;

  double x1 = 0.0, x2 = 0.0, x = 0.0;
  double y1 = 0.0, y2 = 0.0, y = 0.0;
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0;
  double na0 = 0.0, na1 = 0.0, na2 = 0.0, nb0 = 0.0, nb1 = 0.0, nb2 = 0.0;
  int type = 0;

  // The highest corner designed, as a fraction of the sample rate.
  static constexpr double kMaxCornerRatio = 0.499;

  // Set-up paths (host main thread). Both leave the signal history alone, so a running
  // filter changes its corner without a click from cleared state.
  void DesignHighPass(double f, double sr) noexcept;
  void DesignLowPass(double f, double sr) noexcept;

  // History, coefficients and type tag to 0.
  void Clear() noexcept { *this = Biquad(); }

  // Audio thread. The two 1e-24 offsets keep the recursion out of denormal numbers.
  VELOMARK_DSP_INLINE double Process(double in) noexcept {
    x = in + 1e-24;
    y = nb0 * x + nb1 * x1 + nb2 * x2 - na1 * y1 - na2 * y2 + 1e-24;
    if (!std::isfinite(y)) [[unlikely]] {
      // Only an overflow gets here; without this the history would stay non-finite forever.
      x1 = x2 = x = y1 = y2 = y = 0.0;
      return 0.0;
    }
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }

private:
  void Design(int tag, double f, double sr, bool highPass) noexcept;
};
