#pragma once

// The rider's state and its per-sample step: pre-filtered level detection, the gain law,
// gain smoothing, the optional look-ahead, the ride itself and the meter values.
//
// Set-up order: Init(sr) once at construction, then Configure(...). When the sample rate
// changes: SetSampleRate(sr), then Configure(...). Parameter reactions call Configure (pre-
// delay switch), DesignFilters (pre-filter corners) and UpdateCoefficients (attack,
// release, auto-release, pre-filter mode). All of these run under the plug-in mutex, never
// during Process. Init and SetSampleRate allocate; nothing else does.
//
// Two audio entries compute the same samples: Process, one sample at a time (the plain
// reference), and ProcessBlock, which runs a block in stages (detectors, the gain law four
// samples at a time with vector math where the processor has it, gain smoothing and output)
// so that the independent parts of neighbouring samples overlap. They agree within 1e-12
// relative on every sample and meter value, and always on riding against idling.

#include "dsp/Biquad.h"
#include "dsp/BlockKernel.h"
#include "dsp/DelayLine.h"
#include "dsp/DspMath.h"
#include "dsp/Follower.h"
#include "dsp/GainLaw.h"
#include "dsp/HoldEnvelope.h"
#include "dsp/LevelDetector.h"
#include "dsp/RiderModes.h"
#include "dsp/TransientDetector.h"

#include <array>

class RiderDsp {
public:
  // "PreFilter Mode" index of "Bass", for the parameter reactions.
  static constexpr int kBassMode = static_cast<int>(rider::PreFilterMode::kBass);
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

  // The per-block arguments of ProcessBlock: Process's arguments without the samples, in the
  // same order, as modes and switches (FromIndices reads Process's integers).
  struct Settings {
    rider::PreFilterMode preFilterMode = rider::PreFilterMode::kOff;
    bool autoRelease = false;
    bool power = false;
    bool filterFocus = false;
    double idleGainDb = 0.0;
    double outputGainDb = 0.0;
    rider::GainAutomationMode gainAutomationMode = rider::GainAutomationMode::kOff;
    double outGainDb = 0.0;
    rider::SideChainMode sideChainMode = rider::SideChainMode::kOff;
    double thresholdDb = 0.0;
    double targetDb = 0.0;
    double minGainDb = 0.0;
    double maxGainDb = 0.0;

    // The switches are on at 1 ("Filter Focus" at anything but 0), as Process reads them.
    static Settings FromIndices(int preFilterMode, int autoRelease, int power, int filterFocus,
                                double idleGainDb, double outputGainDb, int gainAutomationMode,
                                double outGainDb, int sideChainMode, double thresholdDb,
                                double targetDb, double minGainDb, double maxGainDb) noexcept {
      return {rider::PreFilterModeFromIndex(preFilterMode), autoRelease == 1,
              // An automation mode above "Read" plays nothing back, as "Read" with the
              // power off does; elsewhere the power counts only outside "Read".
              power == 1 && gainAutomationMode <= 2, filterFocus != 0, idleGainDb, outputGainDb,
              rider::GainAutomationModeFromIndex(gainAutomationMode), outGainDb,
              rider::SideChainModeFromIndex(sideChainMode), thresholdDb, targetDb, minGainDb,
              maxGainDb};
    }
  };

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

  // Host main thread: the pre-filter corners for a mode; modes that filter nothing (0, 7 to 9)
  // change nothing.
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
  // The same step with the arguments as modes.
  void Process(const Settings& settings, double mainL, double mainR, double sideChainL,
               double sideChainR) noexcept;

  // Audio thread, no allocation, no lock: n samples, as n calls of Process with the same
  // settings would compute them (within 1e-12 relative). The side-chain pointers are read only in
  // side-chain modes 1 and 2 and may be null otherwise. Sample i of an output is written after
  // sample i of every input is read, so outputs may be the input buffers themselves; for one output
  // channel pass the same pointer twice (it ends up holding the right result, like Process's
  // outR). Afterwards outL, outR and meterValues hold what the block's last sample left;
  // n <= 0 changes nothing. To read the meters in the middle of a host block, split it there.
  // Without storeMeters meterValues keep what they held (a caller that reads them only now
  // and then saves their logarithms on every other block) until StoreBlockMeterValues.
  void ProcessBlock(const Settings& settings, const double* mainL, const double* mainR,
                    const double* sideChainL, const double* sideChainR, double* leftOut,
                    double* rightOut, int n, bool storeMeters = true) noexcept;
  // The same on float samples, taken as the doubles they are: the output is that of the
  // double ProcessBlock flushed (FlushBelowFloatRange) and rounded to float, in one pass.
  void ProcessBlock(const Settings& settings, const float* mainL, const float* mainR,
                    const float* sideChainL, const float* sideChainR, float* leftOut,
                    float* rightOut, int n, bool storeMeters = true) noexcept;
  // Audio thread: meterValues from the current state, as a block that stores them leaves
  // them.
  void StoreBlockMeterValues() noexcept;

  // The seven meter values computed from the current state: after any sample, the values
  // Process leaves in meterValues. Any thread that holds the plug-in mutex.
  std::array<double, kMeterValues> MeterValues() const noexcept;

  // Tests: true makes ProcessBlock use the build for any x86-64 processor even where AVX2
  // and FMA are there, so both builds are checked on any machine. Any thread.
  static void ForcePortableBlockPath(bool force) noexcept;
  // Whether ProcessBlock uses vector math (AVX2 and FMA there, and not forced off).
  static bool BlockPathUsesVectorMath() noexcept;

  // Audio thread: samples that would be subnormal as floats become 0, so that decaying tails
  // never hand a float host denormal numbers. Several at a time, in the block path's build.
  static void FlushBelowFloatRange(double* samples, int n) noexcept;

private:
  void ApplyPreDelayLength() noexcept;
  void RunBlock(const Settings& settings, const riderblock::Io& io, int n,
                bool storeMeters) noexcept;
  // Every input of the block path's plan, as bits (so -0.0 and 0.0 stay apart).
  using PlanKey = std::array<std::uint64_t, 14>;
  PlanKey KeyOf(const Settings& settings) const noexcept;
  riderblock::Plan PlanFor(const Settings& settings) noexcept;

  int mDelayCapacity = 0;
  int mPreDelayLength = 0;

  // Per-sample coefficients that depend only on slowly changing arguments.
  dsp::CachedCoefficientForMs mReleaseCoeff, mAttackCoeff, mOnsetRiseCoeff, mMinRiseCoeff;
  dsp::CachedCoefficientForMs mReadCoeff;
  dsp::CachedLinearFromDb mTargetGain, mIdleGain, mOutputGain, mAutomatedGain;

  // The threshold decision of both paths: linear level against a threshold converted once.
  dsp::CachedLinearFromDb mThresholdLinear;
  dsp::CachedLinearFromDb mTargetLinear; // the block path's gain law works in linear terms
  // The block path's per-call constants, so a small host block pays no exp or pow for them.
  dsp::CachedLinearFromDb mMinGain, mMaxGain;
  dsp::CachedCoefficientForMs mSteadyRiseCoeff;

  riderblock::Plan mPlan{};
  PlanKey mPlanKey{};
  bool mPlanKnown = false;
  riderblock::Scratch mScratch[2]{}; // ProcessBlock alternates: one chunk detects, one rides
};
