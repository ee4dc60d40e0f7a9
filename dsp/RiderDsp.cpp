#include "dsp/RiderDsp.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>

using dsp::CoefficientForMs;
using dsp::DbFromLinear;
using dsp::FiniteOrSilence;
using dsp::SampleCount;
using dsp::TimeCoefficient;

// The auto-release floor of 0.01 s goes through the millisecond form; both are one double.
static_assert(10.0 / 1000.0 == 0.01);

// ---- Set-up ------------------------------------------------------------------------------

void RiderDsp::Init(double sr) {
  for (Biquad* b : {&highPassL, &highPassR, &lowPassL, &lowPassR})
    b->Clear();
  // The block path's gain law reads levels four at a time, past a short chunk's end too; a
  // level of 0 there (never written) would send the vector logarithm down its slow path.
  for (riderblock::Scratch& s : mScratch) {
    std::fill(std::begin(s.level), std::end(s.level), 1.0);
    std::fill(std::begin(s.mainLevel), std::end(s.mainLevel), 1.0);
  }

  fastDetector.Reset(LevelDetector::FastCoefficient(sr));
  mainDetector.Reset(LevelDetector::FastCoefficient(sr));
  slowDetector.Reset(LevelDetector::SlowCoefficient(sr));
  outputDetector.Reset(LevelDetector::SlowCoefficient(sr));

  for (HoldEnvelope* h : {&inputHold, &outputHold, &clipHold}) {
    h->value = 0.0;
    h->state = HoldEnvelope::kNotStarted;
    h->counter = 0;
    h->dbFactor = 8.685889638065037;
  }

  // The applied gain starts at unity, so a fresh instance does not fade its first phrase in.
  gainFollower.state = 1.0;
  idleFollower.state = 0.0;

  transient.Clear();
  SetSampleRate(sr); // zero-filled delay lines; Configure applies the switch

  meterValues.fill(0.0);
  outL = outR = 0.0;
}

void RiderDsp::SetSampleRate(double sr) {
  mDelayCapacity = SampleCount(0.01 * sr);
  mPreDelayLength = preDelay == 1 ? mDelayCapacity : 0;
  for (DelayLine& line : delayLines)
    line.Allocate(mDelayCapacity, mPreDelayLength);
  transient.Prepare(sr);
}

void RiderDsp::Configure(int mode, int preDelayOn, double lowCutHz, double highCutHz, double attack,
                         double release, double sr) noexcept {
  DesignFilters(mode, lowCutHz, highCutHz, sr);

  attackMs = attack;
  releaseMs =
      rider::PreFilterModeFromIndex(mode) == rider::PreFilterMode::kBass ? kBassReleaseMs : release;
  sampleRate = sr;

  fastDetector.Reset(LevelDetector::FastCoefficient(sr));
  mainDetector.Reset(LevelDetector::FastCoefficient(sr));
  slowDetector.Reset(LevelDetector::SlowCoefficient(sr));
  outputDetector.Reset(LevelDetector::SlowCoefficient(sr));

  for (HoldEnvelope* h : {&inputHold, &outputHold}) {
    h->attack = 0.0; // instant: 10^(-1/(0 * sr))
    h->release = TimeCoefficient(10.0, 0.1, sr);
    h->holdSamples = SampleCount(2.0 * sr);
  }
  clipHold.attack = 0.0;
  clipHold.release = TimeCoefficient(10.0, 0.01, sr);
  clipHold.holdSamples = SampleCount(3.0 * sr);

  riseCoeff = CoefficientForMs(releaseMs, sampleRate);
  fallCoeff = CoefficientForMs(attackMs, sampleRate);

  idleFollower.rise = idleFollower.fall = TimeCoefficient(10.0, 1.0, sr);

  preDelay = preDelayOn;
  ApplyPreDelayLength();
}

void RiderDsp::ApplyPreDelayLength() noexcept {
  mPreDelayLength = preDelay == 1 ? mDelayCapacity : 0;
  for (DelayLine& line : delayLines)
    line.SetLength(mPreDelayLength);
}

void RiderDsp::DesignFilters(int mode, double lowCutHz, double highCutHz, double sr) noexcept {
  using rider::PreFilterMode;
  const PreFilterMode preFilter = rider::PreFilterModeFromIndex(mode);
  if (!rider::StagesOf(preFilter).Any())
    return; // unused in these modes, so left as they are
  // Both pairs are designed even in the modes that run one of them.
  double lowCorner = lowCutHz, highCorner = highCutHz;
  switch (preFilter) {
  case PreFilterMode::kSpeech:
    lowCorner = 300.0;
    highCorner = 3400.0;
    break;
  case PreFilterMode::kVocal:
    lowCorner = 300.0;
    highCorner = 10200.0;
    break;
  case PreFilterMode::kBass:
    lowCorner = 50.0;
    highCorner = 1500.0;
    break;
  default:
    break;
  }
  highPassL.DesignHighPass(lowCorner, sr);
  highPassR.DesignHighPass(lowCorner, sr);
  lowPassL.DesignLowPass(highCorner, sr);
  lowPassR.DesignLowPass(highCorner, sr);
}

void RiderDsp::UpdateCoefficients(double attack, double release, int mode, double sr) noexcept {
  attackMs = attack;
  releaseMs =
      rider::PreFilterModeFromIndex(mode) == rider::PreFilterMode::kBass ? kBassReleaseMs : release;
  sampleRate = sr;
  riseCoeff = CoefficientForMs(releaseMs, sampleRate);
  fallCoeff = CoefficientForMs(attackMs, sampleRate);
}

// ---- Per-sample step ---------------------------------------------------------------------

void RiderDsp::Process(int preFilterMode, int autoRelease, int power, int filterFocus,
                       double idleGainDb, double outputGainDb, int gainAutomationMode,
                       double outGainDb, int sideChainMode, double mainL, double mainR,
                       double sideChainL, double sideChainR, double thresholdDb, double targetDb,
                       double minGainDb, double maxGainDb) noexcept {
  Process(Settings::FromIndices(preFilterMode, autoRelease, power, filterFocus, idleGainDb,
                                outputGainDb, gainAutomationMode, outGainDb, sideChainMode,
                                thresholdDb, targetDb, minGainDb, maxGainDb),
          mainL, mainR, sideChainL, sideChainR);
}

void RiderDsp::Process(const Settings& s, double mainL, double mainR, double sideChainL,
                       double sideChainR) noexcept {
  using rider::GainAutomationMode;
  using rider::PreFilterMode;
  using rider::SideChainMode;

  mainL = FiniteOrSilence(mainL);
  mainR = FiniteOrSilence(mainR);
  sideChainL = FiniteOrSilence(sideChainL);
  sideChainR = FiniteOrSilence(sideChainR);

  // Detection pair.
  const bool sideChain = rider::DetectsOnSideChain(s.sideChainMode);
  double dL = sideChain ? sideChainL : mainL;
  double dR = sideChain ? sideChainR : mainR;

  // Pre-filter.
  const rider::PreFilterStages stages = rider::StagesOf(s.preFilterMode);
  double fL = dL, fR = dR;
  if (stages.highPass) {
    fL = highPassL.Process(fL);
    fR = highPassR.Process(fR);
  }
  if (stages.lowPass) {
    fL = lowPassL.Process(fL);
    fR = lowPassR.Process(fR);
  }
  const bool bass = s.preFilterMode == PreFilterMode::kBass;
  const bool autoRelease = s.autoRelease && !bass; // the release is fixed in "Bass"

  // Detectors.
  fastDetector.Update(std::fabs(fL), std::fabs(fR));
  slowDetector.Update(std::fabs(fL), std::fabs(fR));
  mainDetector.Update(std::fabs(mainL), std::fabs(mainR));
  inputHold.Update(slowDetector.Level());

  // Gain law: target gain, idle flag and the reference level of the auto-release.
  const bool read = s.gainAutomationMode == GainAutomationMode::kRead;
  double target = 1.0;
  double idle = 1.0;
  double referenceDb = s.targetDb;
  if (read) {
    if (s.power) {
      target = mAutomatedGain.Get(s.outGainDb);
      idle = 0.0;
    }
  } else if (s.power) {
    // Linear level against the linear threshold: the block path decides the same way, even
    // where its logarithm is a unit in the last place away.
    const double fastLevel = fastDetector.Level();
    if (fastLevel > mThresholdLinear.Get(s.thresholdDb)) {
      const double level = DbFromLinear(fastLevel);
      const double wanted = s.sideChainMode == SideChainMode::kFollow
                                ? level - DbFromLinear(mainDetector.Level())
                                : s.targetDb - level;
      // Mostly at a limit, so often the same.
      target = mTargetGain.Get(dsp::LimitGainDb(wanted, s.minGainDb, s.maxGainDb));
      referenceDb = level;
      idle = 0.0;
    } else {
      target = mIdleGain.Get(s.idleGainDb);
    }
    riseCoeff = mReleaseCoeff.Get(releaseMs, sampleRate);
    fallCoeff = mAttackCoeff.Get(attackMs, sampleRate);
  }

  if (!read && autoRelease) {
    const double riseMs =
        dsp::AutoReleaseLineFor(s.thresholdDb, s.targetDb, releaseMs).RiseMs(referenceDb);
    riseCoeff = riseMs < dsp::kMinAutoRiseMs ? mMinRiseCoeff.Get(dsp::kMinAutoRiseMs, sampleRate)
                                             : CoefficientForMs(riseMs, sampleRate);
    fallCoeff = mAttackCoeff.Get(attackMs, sampleRate);
  }

  // "Bass": the gain rises only at onsets.
  if (!read && bass) {
    if (transient.Update(dL, dR, s.thresholdDb)) {
      riseCoeff = mOnsetRiseCoeff.Get(10.0 * attackMs, sampleRate);
      fallCoeff = mAttackCoeff.Get(attackMs, sampleRate);
    }
  }

  // Smooth; riseCoeff and fallCoeff stay through "Read" for when the mode changes back.
  if (read) {
    gainFollower.rise = gainFollower.fall = mReadCoeff.Get(dsp::kReadSmoothingMs, sampleRate);
  } else {
    gainFollower.rise = riseCoeff;
    gainFollower.fall = fallCoeff;
  }
  gainFollower.Update(std::fabs(target));
  const double gain = gainFollower.state;
  const double gainDb = DbFromLinear(gain);

  // Pre-delay: the ride found from undelayed detection meets the delayed audio.
  if (preDelay == 1) {
    fL = delayLines[0].Process(fL);
    fR = delayLines[1].Process(fR);
    dL = delayLines[2].Process(dL);
    dR = delayLines[3].Process(dR);
    mainL = delayLines[4].Process(mainL);
    mainR = delayLines[5].Process(mainR);
  }

  // Ride.
  double yL, yR;
  if (sideChain) {
    yL = mainL * gain;
    yR = mainR * gain;
  } else if (!s.filterFocus) {
    yL = dL * gain;
    yR = dR * gain;
  } else {
    // Only the pre-filtered band is ridden; the rest passes unchanged.
    yL = fL * gain + (dL - fL);
    yR = fR * gain + (dR - fR);
  }
  const double outputGain = mOutputGain.Get(s.outputGainDb);
  yL *= outputGain;
  yR *= outputGain;
  outL = yL;
  outR = yR;

  // Output metering.
  const double absL = std::fabs(yL), absR = std::fabs(yR);
  outputDetector.Update(absL, absR);
  outputHold.Update(outputDetector.Level());
  clipHold.Update((absL > absR ? absL : absR) > 1.0 ? 1.0 : 0.0);
  idleFollower.Update(idle);

  meterValues[kMeterInputLevel] = DbFromLinear(slowDetector.Level());
  meterValues[kMeterInputHold] = DbFromLinear(inputHold.value);
  meterValues[kMeterOutputLevel] = DbFromLinear(outputDetector.Level());
  meterValues[kMeterOutputHold] = DbFromLinear(outputHold.value);
  meterValues[kMeterGainDb] = gainDb;
  meterValues[kMeterIdle] = idleFollower.state;
  meterValues[kMeterClip] = clipHold.value;
}

std::array<double, RiderDsp::kMeterValues> RiderDsp::MeterValues() const noexcept {
  return {DbFromLinear(slowDetector.Level()),
          DbFromLinear(inputHold.value),
          DbFromLinear(outputDetector.Level()),
          DbFromLinear(outputHold.value),
          DbFromLinear(gainFollower.state),
          idleFollower.state,
          clipHold.value};
}
