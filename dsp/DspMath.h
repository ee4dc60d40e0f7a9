#pragma once

// Conversions and time constants shared by the rider's building blocks. Every formula keeps
// the operand order of the design so results agree with it to the last bit.

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

// The per-sample helpers must inline into the block loops, or their state round-trips through
// memory on every sample; -O2 alone does not always inline them.
#define VELOMARK_DSP_INLINE [[gnu::always_inline]] inline

namespace dsp {

inline constexpr double kDbToLinear = 0.11512925464970228;
inline constexpr double kLinearToDb = 8.685889638065037;
inline constexpr double kPi = 3.141592653589793;

inline double LinearFromDb(double db) noexcept {
  return std::exp(db * kDbToLinear);
}
inline double DbFromLinear(double x) noexcept {
  return std::log(x) * kLinearToDb;
}

// Per-sample multiplier of the remaining distance: after `seconds` it has shrunk to 1/base.
inline double TimeCoefficient(double base, double seconds, double sr) noexcept {
  return std::pow(base, -1.0 / (seconds * sr));
}

// The decade coefficient for a time in milliseconds.
inline double CoefficientForMs(double ms, double sr) noexcept {
  return TimeCoefficient(10.0, ms / 1000.0, sr);
}

// Integer part of a sample count; rates that are negative, non-finite or absurdly large
// would make the conversion undefined, so they are kept to 0 .. INT_MAX.
inline int SampleCount(double samples) noexcept {
  if (!(samples >= 0.0))
    return 0;
  if (samples >= static_cast<double>(INT_MAX))
    return INT_MAX;
  return static_cast<int>(samples);
}

// A state that decays towards 0 (a follower or hold envelope with a target of 0) would go
// subnormal after a while and then cost a hundred times more per step on most processors; it
// is 0 from below the smallest normal double on. Non-finite states restart from 0 as well.
VELOMARK_DSP_INLINE bool NormalOrZero(double x) noexcept {
  const double magnitude = std::fabs(x);
  return magnitude >= DBL_MIN && magnitude <= DBL_MAX;
}

// Non-finite samples (NaN, infinities) enter the rider as silence.
VELOMARK_DSP_INLINE double FiniteOrSilence(double x) noexcept {
  return std::isfinite(x) ? x : 0.0;
}

// Remembers the last argument of an expensive pure function by its bits, so the per-sample
// path reruns exp or pow only when the argument changes. Keying on bits (not ==) keeps
// -0.0 and 0.0 apart, so a cached value is always bit-identical to recomputing it.
class CachedLinearFromDb {
public:
  double Get(double db) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(db);
    if (bits != mKey) {
      mKey = bits;
      mValue = LinearFromDb(db);
    }
    return mValue;
  }

private:
  std::uint64_t mKey = std::bit_cast<std::uint64_t>(0.0);
  double mValue = LinearFromDb(0.0);
};

class CachedCoefficientForMs {
public:
  double Get(double ms, double sr) noexcept {
    const auto msBits = std::bit_cast<std::uint64_t>(ms);
    const auto srBits = std::bit_cast<std::uint64_t>(sr);
    if (msBits != mMsKey || srBits != mSrKey) {
      mMsKey = msBits;
      mSrKey = srBits;
      mValue = CoefficientForMs(ms, sr);
    }
    return mValue;
  }

private:
  std::uint64_t mMsKey = std::bit_cast<std::uint64_t>(1000.0);
  std::uint64_t mSrKey = std::bit_cast<std::uint64_t>(1.0);
  double mValue = CoefficientForMs(1000.0, 1.0);
};

} // namespace dsp
