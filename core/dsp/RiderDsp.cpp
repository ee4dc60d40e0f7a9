/*
 * Derives a gain from the detected level and applies it to a stereo pair, one sample at a time. In
 * Process the samples run through pre-filter, detectors, gain law and gain follower, and the
 * smoothed gain then multiplies audio that may have been delayed. The set-up methods and Process
 * share the rise and fall coefficients and the copies of attack, release and rate, so Configure
 * has to run before the first sample. SetSampleRate comes before Configure because it fixes the
 * delay capacity that Configure switches in or out.
 */
#include "core/dsp/RiderDsp.h"

#include <cmath>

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

  gainFollower.state = 0.0; // the applied gain starts from silence
  idleFollower.state = 0.0;

  transient.Clear();
  SetSampleRate(sr); // zero-filled delay lines; Configure applies the switch

  meterValues.fill(0.0);
  outL = outR = 0.0;
}

void RiderDsp::SetSampleRate(double sr) {
  // Truncated to whole samples: 48 kHz gives 480.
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
  // With so long a release the gain hardly rises by itself; in this mode Process substitutes a
  // short rise time at onsets.
  releaseMs = mode == kBassMode ? kBassReleaseMs : release;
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

  // Must be stored first, because ApplyPreDelayLength reads the member.
  preDelay = preDelayOn;
  ApplyPreDelayLength();
}

void RiderDsp::ApplyPreDelayLength() noexcept {
  mPreDelayLength = preDelay == 1 ? mDelayCapacity : 0;
  for (DelayLine& line : delayLines)
    line.SetLength(mPreDelayLength);
}

void RiderDsp::DesignFilters(int mode, double lowCutHz, double highCutHz, double sr) noexcept {
  double lowCorner = 0.0, highCorner = 0.0;
  switch (mode) {
  case 1:
  case 2:
  case 3:
    lowCorner = lowCutHz;
    highCorner = highCutHz;
    break;
  case 4: // "Speech"
    lowCorner = 300.0;
    highCorner = 3400.0;
    break;
  case 5: // "Vocal"
    lowCorner = 300.0;
    highCorner = 10200.0;
    break;
  case kBassMode:
    lowCorner = 50.0;
    highCorner = 1500.0;
    break;
  default: // unused in these modes, so left as they are
    // Returning here also keeps the zero corners above from reaching the filter designs.
    return;
  }
  highPassL.DesignHighPass(lowCorner, sr);
  highPassR.DesignHighPass(lowCorner, sr);
  lowPassL.DesignLowPass(highCorner, sr);
  lowPassR.DesignLowPass(highCorner, sr);
}

// Touches no filter, detector or delay state, so attack and release can change without restarting
// the detection.
void RiderDsp::UpdateCoefficients(double attack, double release, int mode, double sr) noexcept {
  attackMs = attack;
  releaseMs = mode == kBassMode ? kBassReleaseMs : release;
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
  // Done before anything with memory sees the samples, so a NaN or infinity cannot enter the
  // filter histories or the delay lines.
  mainL = FiniteOrSilence(mainL);
  mainR = FiniteOrSilence(mainR);
  sideChainL = FiniteOrSilence(sideChainL);
  sideChainR = FiniteOrSilence(sideChainR);

  // Detection pair.
  const bool sideChain = sideChainMode == 1 || sideChainMode == 2;
  double dL = sideChain ? sideChainL : mainL;
  double dR = sideChain ? sideChainR : mainR;

  // Pre-filter.
  double fL = dL, fR = dR;
  switch (preFilterMode) {
  case 1:
    fL = highPassL.Process(dL);
    fR = highPassR.Process(dR);
    break;
  case 2:
    fL = lowPassL.Process(dL);
    fR = lowPassR.Process(dR);
    break;
  case 3:
  case 4:
  case 5:
  case kBassMode:
    fL = lowPassL.Process(highPassL.Process(dL));
    fR = lowPassR.Process(highPassR.Process(dR));
    break;
  default:
    break;
  }
  if (preFilterMode == kBassMode)
    autoRelease = 0; // the release is fixed in "Bass"

  // Detectors.
  fastDetector.Update(std::fabs(fL), std::fabs(fR));
  // The fast detector drives the gain law, the slow one only the input meters. The main detector
  // sees the unfiltered main pair and matters only in side-chain mode 1.
  slowDetector.Update(std::fabs(fL), std::fabs(fR));
  mainDetector.Update(std::fabs(mainL), std::fabs(mainR));
  inputHold.Update(slowDetector.Level());

  // Gain law: target gain, idle flag and the reference level of the auto-release.
  const bool read = gainAutomationMode > 1;
  double target = 1.0;
  double idle = 1.0;
  // Samples that are not ridden keep the target as reference, which makes the auto-release rise
  // time about 10 ms on the way to the idle gain.
  double referenceDb = targetDb;
  if (read) {
    if (gainAutomationMode == 2 && power == 1) {
      target = mAutomatedGain.Get(outGainDb);
      idle = 0.0;
    }
  } else if (power == 1) {
    const double level = DbFromLinear(fastDetector.Level());
    if (level > thresholdDb) {
      // Mode 1 makes the main signal follow the side chain: -12 dB there against -20 dB on main
      // asks for +8 dB. Otherwise the level is moved to the target: -24 dB with a target of -18 dB
      // asks for +6 dB, which a maximum of 3 dB cuts to +3 dB.
      const double wanted =
          sideChainMode == 1 ? level - DbFromLinear(mainDetector.Level()) : targetDb - level;
      // Crossed limits hold the minimum; otherwise clamp into the limits.
      double gainDb;
      if (minGainDb > maxGainDb || minGainDb > wanted)
        gainDb = minGainDb;
      else
        gainDb = maxGainDb < wanted ? maxGainDb : wanted;
      target = mTargetGain.Get(gainDb); // mostly at a limit, so often the same
      referenceDb = level;
      idle = 0.0;
    } else {
      target = mIdleGain.Get(idleGainDb);
    }
    // Set again for every ridden sample because the auto-release and onset branches below
    // overwrite them; without this an onset's short rise time would outlast the onset.
    riseCoeff = mReleaseCoeff.Get(releaseMs, sampleRate);
    fallCoeff = mAttackCoeff.Get(attackMs, sampleRate);
  }

  // Auto-release: the rise time slides from the release time at the threshold to 10 ms at
  // the target.
  if (!read && autoRelease == 1) {
    // Stays at least 0.1 dB under the target, so the divisor of the slope cannot reach zero even
    // when the threshold lies above the target.
    const double floorDb = thresholdDb < targetDb - 0.1 ? thresholdDb : targetDb - 0.1;
    // For a threshold of -40 dB, a target of -20 dB and a release of 210 ms, n is -200 and the
    // slope -10 ms per dB: the rise time is 210 ms at -40 dB, 110 ms at -30 dB and 10 ms at -20
    // dB. Releases under 11 ms use -1, so the line still falls, from 11 to 10 ms.
    const double n = releaseMs < 11.0 ? -1.0 : 10.0 - releaseMs;
    const double slope = n / (targetDb - floorDb);
    const double riseMs = referenceDb * slope + (10.0 - targetDb * slope);
    riseCoeff =
        riseMs < 10.0 ? mMinRiseCoeff.Get(10.0, sampleRate) : CoefficientForMs(riseMs, sampleRate);
    fallCoeff = mAttackCoeff.Get(attackMs, sampleRate);
  }

  // "Bass": the gain rises only at onsets.
  if (!read && preFilterMode == kBassMode) {
    // Onsets are sought in the detection pair before the pre-filter. The rise then takes ten times
    // the attack: 5 ms of attack gives 50 ms.
    if (transient.Update(dL, dR, thresholdDb)) {
      riseCoeff = mOnsetRiseCoeff.Get(10.0 * attackMs, sampleRate);
      fallCoeff = mAttackCoeff.Get(attackMs, sampleRate);
    }
  }

  // Smooth.
  gainFollower.rise = riseCoeff;
  gainFollower.fall = fallCoeff;
  gainFollower.Update(std::fabs(target));
  const double gain = gainFollower.state;
  const double gainDb = DbFromLinear(gain);

  // Pre-delay: the ride found from undelayed detection meets the delayed audio.
  if (preDelay == 1) {
    // All six lines run whatever the routing, so the pairs stay aligned with each other; the focus
    // ride below subtracts fL from dL and needs both equally late.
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
  } else if (filterFocus == 0) {
    // Here the pre-filter shapes only the detection, and the full band is ridden.
    yL = dL * gain;
    yR = dR * gain;
  } else {
    // Only the pre-filtered band is ridden; the rest passes unchanged.
    yL = fL * gain + (dL - fL);
    yR = fR * gain + (dR - fR);
  }
  const double outputGain = mOutputGain.Get(outputGainDb);
  yL *= outputGain;
  yR *= outputGain;
  outL = yL;
  outR = yR;

  // Output metering.
  const double absL = std::fabs(yL), absR = std::fabs(yR);
  outputDetector.Update(absL, absR);
  outputHold.Update(outputDetector.Level());
  // Tested after the output gain; a peak of exactly 1.0 does not count as a clip.
  clipHold.Update((absL > absR ? absL : absR) > 1.0 ? 1.0 : 0.0);
  idleFollower.Update(idle);

  // The input meters show the detection signal after the pre-filter, so with a side chain selected
  // they follow that and not the main input.
  meterValues[kMeterInputLevel] = DbFromLinear(slowDetector.Level());
  meterValues[kMeterInputHold] = DbFromLinear(inputHold.value);
  meterValues[kMeterOutputLevel] = DbFromLinear(outputDetector.Level());
  meterValues[kMeterOutputHold] = DbFromLinear(outputHold.value);
  meterValues[kMeterGainDb] = gainDb;
  meterValues[kMeterIdle] = idleFollower.state;
  meterValues[kMeterClip] = clipHold.value;
}
