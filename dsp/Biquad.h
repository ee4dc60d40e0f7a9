#pragma once

// One second-order section, direct form I, of the detector's pre-filter.

#include "dsp/DspMath.h"

#include <cmath>

class Biquad {
public:
  static constexpr int kHighPass = 1;
  static constexpr int kLowPass = 2;

  // The history belongs to the section in use; during a cross-fade (below) y is the
  // faded output and y1, y2 the new design's own outputs.
  double x1 = 0.0, x2 = 0.0, x = 0.0;
  double y1 = 0.0, y2 = 0.0, y = 0.0;
  // The last design; the normalised set is what the section runs once it has taken it up.
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0;
  double na0 = 0.0, na1 = 0.0, na2 = 0.0, nb0 = 0.0, nb1 = 0.0, nb2 = 0.0;
  int type = 0;

  // The highest corner designed, as a fraction of the sample rate.
  static constexpr double kMaxCornerRatio = 0.499;
  // After a redesign the section cross-fades from the previous design to the new one.
  static constexpr double kFadeSeconds = 0.01;

  // Set-up paths (host main thread), never during Process. A running section takes a new
  // design up at its next sample: direct form I history is only valid for the
  // coefficients that made it, and a large corner jump run on old history rings far above
  // the input (a jump from 20 kHz to 10 Hz gives several hundred times the input peak).
  // So the previous design goes on with its own history and fades out over
  // kFadeSeconds while the new one starts from rest; a design that arrives during a fade
  // waits for its end. A section at rest takes a design up at once, and redesigning with
  // the same coefficients changes nothing.
  void DesignHighPass(double f, double sr) noexcept;
  void DesignLowPass(double f, double sr) noexcept;

  // History, coefficients and type tag to 0.
  void Clear() noexcept { *this = Biquad(); }

  // True while a new design waits or a cross-fade runs.
  bool Changing() const noexcept { return mPending || mFadeLeft > 0; }

  // The normalised coefficients the recursion runs.
  struct Coefficients {
    double nb0 = 0.0, nb1 = 0.0, nb2 = 0.0, na1 = 0.0, na2 = 0.0;
    bool operator==(const Coefficients&) const = default;
  };
  // The history of the section in use.
  struct State {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  };

  // Audio thread, for code that runs the recursion itself (the block path keeps it in
  // registers for a whole block), only while nothing is changing: Process's operations on
  // Save's history with Running's coefficients, then Restore.
  Coefficients Running() const noexcept { return mRunning; }
  State Save() const noexcept { return {x1, x2, y1, y2}; }
  // After a step the last input and output are the first history values.
  void Restore(const State& s) noexcept {
    x1 = x = s.x1;
    x2 = s.x2;
    y1 = y = s.y1;
    y2 = s.y2;
  }

  // Audio thread. The two 1e-24 offsets keep the recursion out of denormal numbers.
  VELOMARK_DSP_INLINE double Process(double in) noexcept {
    if (Changing()) [[unlikely]]
      return ProcessChanging(in);
    x = in + 1e-24;
    y = nb0 * x + nb1 * x1 + nb2 * x2 - na1 * y1 - na2 * y2 + 1e-24;
    if (!std::isfinite(y)) [[unlikely]]
      return Overflowed();
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }

private:
  // The previous design, fading out on its own history.
  struct Section {
    Coefficients c;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  };
  static double Step(const Coefficients& c, double x, double& x1, double& x2, double& y1,
                     double& y2) noexcept;

  void Design(int tag, double f, double sr, bool highPass) noexcept;
  Coefficients Designed() const noexcept { return {nb0, nb1, nb2, na1, na2}; }
  [[gnu::noinline]] double ProcessChanging(double in) noexcept;
  // Only an overflow gets here; without this the history would stay non-finite forever.
  [[gnu::noinline]] double Overflowed() noexcept {
    x1 = x2 = x = y1 = y2 = y = 0.0;
    return 0.0;
  }

  Coefficients mRunning; // equals the design whenever nothing is changing
  Section mFading;
  bool mPending = false;
  int mFadeLength = 1, mNextFadeLength = 1, mFadeLeft = 0;
};
