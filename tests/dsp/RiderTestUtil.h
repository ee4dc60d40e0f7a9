#pragma once

// Shared helpers of the rider's tests: one record of Process arguments, sine and noise
// sources, and the amplitude of one frequency in a recorded signal.

#include "dsp/RiderDsp.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace ridertest {

inline constexpr double kRate = 44100.0;

struct RideArgs {
  int preFilterMode = 0;
  int autoRelease = 0;
  int power = 1;
  int filterFocus = 0;
  double idleGainDb = 0.0;
  double outputGainDb = 0.0;
  int gainAutomationMode = 0;
  double outGainDb = 0.0;
  int sideChainMode = 0;
  double thresholdDb = -48.0;
  double targetDb = -18.0;
  double minGainDb = -6.0;
  double maxGainDb = 6.0;
};

inline void Step(RiderDsp& dsp, const RideArgs& a, double mainL, double mainR, double scL,
                 double scR) {
  dsp.Process(a.preFilterMode, a.autoRelease, a.power, a.filterFocus, a.idleGainDb, a.outputGainDb,
              a.gainAutomationMode, a.outGainDb, a.sideChainMode, mainL, mainR, scL, scR,
              a.thresholdDb, a.targetDb, a.minGainDb, a.maxGainDb);
}

// The same arguments as ProcessBlock takes them.
inline RiderDsp::Settings BlockSettings(const RideArgs& a) {
  return RiderDsp::Settings::FromIndices(a.preFilterMode, a.autoRelease, a.power, a.filterFocus,
                                         a.idleGainDb, a.outputGainDb, a.gainAutomationMode,
                                         a.outGainDb, a.sideChainMode, a.thresholdDb, a.targetDb,
                                         a.minGainDb, a.maxGainDb);
}

// A rider set up as the plug-in does at construction.
inline void MakeRider(RiderDsp& dsp, int mode = 0, int preDelay = 0, double attackMs = 10.0,
                      double releaseMs = 10.0, double sr = kRate, double lowCut = 300.0,
                      double highCut = 3400.0) {
  dsp.Init(sr);
  dsp.Configure(mode, preDelay, lowCut, highCut, attackMs, releaseMs, sr);
}

inline double Sine(double peak, double hz, long n, double sr = kRate) {
  return peak * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(n) / sr);
}

inline double Lin(double db) {
  return std::exp(db * 0.11512925464970228);
}

// Feeds the same sine on all four inputs (or main and side chain apart) for `samples`.
inline void RunSine(RiderDsp& dsp, const RideArgs& a, double mainPeak, double scPeak, long samples,
                    long& clock, double hz = 1000.0) {
  for (long i = 0; i < samples; ++i, ++clock) {
    const double m = Sine(mainPeak, hz, clock), s = Sine(scPeak, hz, clock);
    Step(dsp, a, m, m, s, s);
  }
}

// Deterministic white noise in -1 .. 1.
class Noise {
public:
  explicit Noise(std::uint64_t seed) : mState(seed) {}
  double Next() {
    mState = mState * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(mState >> 11) / 4503599627370496.0 - 1.0;
  }
  std::uint64_t Bits() {
    Next();
    return mState >> 33;
  }

private:
  std::uint64_t mState;
};

// Amplitude of the component at `hz` in x, over a whole number of its periods.
inline double AmplitudeAt(const std::vector<double>& x, double hz, double sr = kRate) {
  double re = 0.0, im = 0.0;
  const double w = 2.0 * 3.141592653589793 * hz / sr;
  for (std::size_t i = 0; i < x.size(); ++i) {
    re += x[i] * std::cos(w * static_cast<double>(i));
    im += x[i] * std::sin(w * static_cast<double>(i));
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(x.size());
}

} // namespace ridertest
