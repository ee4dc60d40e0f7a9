#pragma once

// The rider's state and its per-sample step: pre-filtered level detection, the gain law,
// gain smoothing, the optional look-ahead, the ride itself and the meter values.
//
// Set-up order: Init(sr) once at construction, then Configure(...). When the sample rate
// changes: SetSampleRate(sr), then Configure(...). Parameter reactions call Configure (pre-
// delay switch), DesignFilters (pre-filter corners) and UpdateCoefficients (attack,
// release, auto-release, pre-filter mode). All of these run under the plug-in mutex, never
// during Process. Init and SetSampleRate allocate; nothing else does.

#include "core/dsp/Biquad.h"
#include "core/dsp/DelayLine.h"
#include "core/dsp/DspMath.h"
#include "core/dsp/Follower.h"
#include "core/dsp/HoldEnvelope.h"
#include "core/dsp/LevelDetector.h"
#include "core/dsp/TransientDetector.h"

#include <array>

class RiderDsp {
public:
  static constexpr int kBassMode = 6;
  static constexpr double kBassReleaseMs = 999999.0;
  static constexpr int kDelayLines = 6;
  static constexpr int kMeterValues = 7;

  // Indices into meterValues.
  enum Meter {
    kMeterInputLevel = 0, // dB of the slow detector
    kMeterInputHold,      // dB of the input hold
    kMeterOutputLevel,    // dB of the output detector
    kMeterOutputHold,     // dB of the output hold
    kMeterGainDb,         // the applied gain in dB, before the output gain
    kMeterIdle,           // idle follower, 0 riding .. 1 idle
    kMeterClip,           // clip hold: 1 for 3 s after a clip, then decaying
  };

  // Building blocks.
  Biquad highPassL, highPassR, lowPassL, lowPassR;
  LevelDetector fastDetector, mainDetector, slowDetector, outputDetector;
  HoldEnvelope inputHold, outputHold, clipHold;
  Follower gainFollower, idleFollower;
  // Pre-delay of fL, fR, dL, dR, main left, main right, in that order.
  std::array<DelayLine, kDelayLines> delayLines;
  TransientDetector transient;

  // The gain follower's coefficients for a rising and a falling gain.
  double riseCoeff = 0.0;
  double fallCoeff = 0.0;

  // Copies kept in step with the parameters; releaseMs is kBassReleaseMs in "Bass" mode.
  double attackMs = 0.0;
  double releaseMs = 0.0;
  double sampleRate = 0.0;
  int preDelay = 0; // the switch, 0 or 1

  std::array<double, kMeterValues> meterValues{};
  double outL = 0.0;
  double outR = 0.0;

  // Host main thread, allocates: clears everything and sizes the delay lines for the rate.
  void Init(double sr);

  // Host main thread, allocates: re-derives the delay capacity (trunc of 10 ms) with new
  // zero-filled lines, and the onset detector's coefficients, for a new rate. Follow it with
  // Configure.
  void SetSampleRate(double sr);

  // Host main thread, no allocation: filters, detector and hold coefficients for sr, the
  // copies, the gain follower's coefficients and the pre-delay length. Detectors are
  // cleared; filter history, gain follower, transient detector and delay contents are kept,
  // except that a pre-delay being switched on starts from silence.
  void Configure(int mode, int preDelayOn, double lowCutHz, double highCutHz, double attack,
                 double release, double sr) noexcept;

  // Host main thread: the pre-filter corners for a mode; modes 0 and 7 to 9 change nothing.
  void DesignFilters(int mode, double lowCutHz, double highCutHz, double sr) noexcept;

  // Host main thread: the copies of attack, release and rate, and the gain follower's
  // coefficients from them.
  void UpdateCoefficients(double attack, double release, int mode, double sr) noexcept;

  // Samples of look-ahead in use, 0 or the capacity; the plug-in reports it as latency.
  int PreDelayLength() const noexcept { return mPreDelayLength; }
  int DelayCapacity() const noexcept { return mDelayCapacity; }

  // Audio thread, one sample: no allocation, no lock. Results in outL, outR, meterValues.
  void Process(int preFilterMode, int autoRelease, int power, int filterFocus, double idleGainDb,
               double outputGainDb, int gainAutomationMode, double outGainDb, int sideChainMode,
               double mainL, double mainR, double sideChainL, double sideChainR, double thresholdDb,
               double targetDb, double minGainDb, double maxGainDb) noexcept;

private:
  void ApplyPreDelayLength() noexcept;

  int mDelayCapacity = 0;
  int mPreDelayLength = 0;

  // Per-sample coefficients that depend only on slowly changing arguments.
  dsp::CachedCoefficientForMs mReleaseCoeff, mAttackCoeff, mOnsetRiseCoeff, mMinRiseCoeff;
  dsp::CachedLinearFromDb mTargetGain, mIdleGain, mOutputGain, mAutomatedGain;
};
