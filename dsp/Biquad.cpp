#include "dsp/Biquad.h"

#include <algorithm>

#include "dsp/DspMath.h"

void Biquad::DesignHighPass(double f, double sr) noexcept {
  Design(kHighPass, f, sr, true);
}

void Biquad::DesignLowPass(double f, double sr) noexcept {
  Design(kLowPass, f, sr, false);
}

void Biquad::Design(int tag, double f, double sr, bool highPass) noexcept {
  type = tag;
  a0 = a1 = a2 = b0 = b1 = b2 = 0.0;
  na0 = 1.0;
  na1 = na2 = nb0 = nb1 = nb2 = 0.0;

  // A corner at or above half the sample rate (the 22 kHz top of the corner range at
  // 8 or 22.05 kHz) turns sin(w) negative and puts the poles outside the unit circle:
  // the filter would blow up. Design such corners just below half the rate.
  const double corner = std::min(f, kMaxCornerRatio * sr);
  const double w = 2.0 * dsp::kPi * corner / sr;
  const double c = std::cos(w);
  const double alpha = std::sin(w) / 1.4; // quality factor 0.7

  if (highPass) {
    b0 = (1.0 + c) / 2.0;
    b1 = -(1.0 + c);
    b2 = (1.0 + c) / 2.0;
  } else {
    b0 = (1.0 - c) / 2.0;
    b1 = 1.0 - c;
    b2 = (1.0 - c) / 2.0;
  }
  a0 = 1.0 + alpha;
  a1 = -2.0 * c;
  a2 = 1.0 - alpha;

  if (a0 != 0.0 && std::isfinite(a0) && std::isfinite(c)) {
    na0 = a0 / a0;
    na1 = a1 / a0;
    na2 = a2 / a0;
    nb0 = b0 / a0;
    nb1 = b1 / a0;
    nb2 = b2 / a0;
  } else {
    // A corner that cannot be designed (a rate of 0, a NaN frequency) leaves the section
    // passing its input through rather than producing NaN or silence.
    nb0 = 1.0;
  }

  mNextFadeLength = std::max(1, dsp::SampleCount(kFadeSeconds * sr));
  mPending = !(Designed() == mRunning);
}

// One step of a section's recursion on its own history; an overflow clears that history
// and gives 0, so it cannot stay non-finite.
double Biquad::Step(const Coefficients& c, double x, double& x1, double& x2, double& y1,
                    double& y2) noexcept {
  const double out = c.nb0 * x + c.nb1 * x1 + c.nb2 * x2 - c.na1 * y1 - c.na2 * y2 + 1e-24;
  if (!std::isfinite(out)) {
    x1 = x2 = y1 = y2 = 0.0;
    return 0.0;
  }
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = out;
  return out;
}

double Biquad::ProcessChanging(double in) noexcept {
  if (mFadeLeft == 0) {
    // Take the waiting design up; the running one fades out unless it is at rest.
    if (x1 != 0.0 || x2 != 0.0 || y1 != 0.0 || y2 != 0.0) {
      mFading = {mRunning, x1, x2, y1, y2};
      mFadeLength = mNextFadeLength;
      mFadeLeft = mFadeLength;
    }
    mRunning = Designed();
    x1 = x2 = y1 = y2 = 0.0;
    mPending = false;
  }
  // A design that arrived during the fade waits, so this runs mRunning, not the design.
  x = in + 1e-24;
  double out = Step(mRunning, x, x1, x2, y1, y2);
  if (mFadeLeft > 0) {
    const double previous = Step(mFading.c, x, mFading.x1, mFading.x2, mFading.y1, mFading.y2);
    const double t = static_cast<double>(mFadeLeft) / static_cast<double>(mFadeLength);
    --mFadeLeft;
    out += (previous - out) * t;
  }
  y = out;
  return out;
}
