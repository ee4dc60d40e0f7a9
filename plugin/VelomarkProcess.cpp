// The audio block, the meters and the "Out:Gain" automation feedback.
#include "plugin/Velomark.h"

#include "graphics/IControl.h"
#include "graphics/IGraphics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace {

constexpr double kOutGainRange = kParamTable[OutGain].max; // "Out:Gain" spans -max..max dB
static_assert(kParamTable[OutGain].min == -kOutGainRange);

} // namespace

// ---------------------------------------------------------------------------------------
// Audio block
// ---------------------------------------------------------------------------------------

void Velomark::ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames) {
  // A new look-ahead length reaches the host before the block that uses it.
  if (Latency() != mRequiredLatency)
    SetLatency(mRequiredLatency);
  if (nFrames <= 0 || !inputs || !outputs || NInChannels() < 1 || NOutChannels() < 1)
    return;

  // Counts outside the configurations are read as the nearest one.
  Ride<double>(inputs, outputs, std::clamp(ConnectedInputs(), 1, NInChannels()),
               std::clamp(ConnectedOutputs(), 1, NOutChannels()), nFrames);
}

bool Velomark::ProcessFloatReplacing(const float* const* inputs, float* const* outputs, int nIn,
                                     int nOut, int nFrames) noexcept {
  if (Latency() != mRequiredLatency)
    SetLatency(mRequiredLatency);
  if (nFrames <= 0 || nIn < 1 || nIn > NInChannels() || nOut < 1 || nOut > NOutChannels())
    return false;
  Ride<float>(inputs, outputs, nIn, nOut, nFrames);
  return true;
}

// The block through the rider in sub-blocks; float samples go through its float entry,
// which flushes as it converts.
template <class T>
void Velomark::Ride(const T* const* inputs, T* const* outputs, int nIn, int nOut,
                    int nFrames) noexcept {
  // The editor timer writes the "Out:Gain" mirror; it is read per sub-block, below.
  RiderDsp::Settings settings = mSettings;

  // Main pair: a second main input exists only with two outputs. Any input beyond the
  // main ones is the side chain; without it the side-chain modes detect on the main pair.
  const T* mainL = inputs[0];
  const T* mainR = nOut >= 2 && nIn >= 2 ? inputs[1] : inputs[0];
  const bool sideChainConnected = nIn > nOut;
  const T* sideL = sideChainConnected ? inputs[nIn - 1] : mainL;
  const T* sideR = sideChainConnected ? inputs[nIn - 1] : mainR;
  if (!rider::DetectsOnSideChain(settings.sideChainMode)) {
    sideL = mainL; // not read by the rider
    sideR = mainR;
  }

  T* outL = outputs[0];
  T* outR = nOut >= 2 ? outputs[1] : outputs[0];

  // Sub-blocks end exactly where the per-sample counting would update the meters or flag
  // an automation tick, so both see the state after the same sample as a one-sample loop.
  for (int done = 0; done < nFrames;) {
    int n = nFrames - done;
    n = std::min(n, SamplesToTick(mMeterCounter, mMeterPeriodSamples));
    n = std::min(n, SamplesToTick(mAutomationCounter, mAutomationPeriodSamples));
    // The editor timer writes this mirror; "Read" follows it.
    settings.outGainDb = mOutGainMirror.load(std::memory_order_relaxed);
    // With one output both results go to it, outR last (they are equal in mono).
    // The editor's meters read the values at their hand-over, which ends this sub-block.
    const bool meters = !mMetersOnDemand || mMeterCounter + n >= mMeterPeriodSamples;
    mDsp.ProcessBlock(settings, mainL + done, mainR + done, sideL + done, sideR + done, outL + done,
                      outR + done, n, meters);
    mMetersStale = !meters;
    if constexpr (std::is_same_v<T, double>) {
      RiderDsp::FlushBelowFloatRange(outL + done, n);
      if (outR != outL)
        RiderDsp::FlushBelowFloatRange(outR + done, n);
    }
    done += n;
    CountFeedbackSamples(n);
  }
}

// ---------------------------------------------------------------------------------------
// Meters
// ---------------------------------------------------------------------------------------

void Velomark::RefreshMeterValues() noexcept {
  // Before any sample the values stay as the rider starts them.
  if (mMetersStale)
    mDsp.StoreBlockMeterValues();
  mMetersStale = false;
}

int Velomark::SamplesToTick(int counter, int period) noexcept {
  // The counter is incremented before the comparison, so a period of 0 or 1, or a counter
  // already past a shorter period, ticks after the next sample.
  return period - counter > 1 ? period - counter : 1;
}

void Velomark::CountFeedbackSamples(int n) noexcept {
  // n never runs past a tick (SamplesToTick), so at most one tick of each kind is due.
  mMeterCounter += n;
  if (mMeterCounter >= mMeterPeriodSamples) {
    mMeterCounter = 0;
    UpdateMeters();
  }
  mAutomationCounter += n;
  if (mAutomationCounter >= mAutomationPeriodSamples) {
    mAutomationCounter = 0;
    if (mGainAutomationMode != 0)
      mOutGainPending.store(true);
  }
}

void Velomark::SetControlText(int controlIdx, double value) noexcept {
  IGraphics* g = GetGUI();
  if (!g)
    return;
  // One decimal, independent of the host's locale, without allocating.
  char buf[kMeterTextLen + 1];
  const auto result = std::to_chars(buf, buf + kMeterTextLen, value, std::chars_format::fixed, 1);
  *(result.ec == std::errc() ? result.ptr : buf) = '\0';
  g->SetControlTextFromPlug(controlIdx, buf);
}

void Velomark::UpdateMeters() noexcept {
  IGraphics* g = GetGUI();
  if (!g)
    return;
  const auto& mv = mDsp.meterValues;
  const double tg = mTargetLevel;
  auto vu = [this](double relativeDb) { return mVuScale.NormalizedFromValue(relativeDb); };

  g->SetControlFromPlug(mControls.clipLed, mv[RiderDsp::kMeterClip]);
  const bool powered = mPower == 1;
  g->SetControlFromPlug(mControls.idleLed, powered ? mv[RiderDsp::kMeterIdle] : 0.0);
  g->SetControlFromPlug(mControls.rideLed, powered ? 1.0 - mv[RiderDsp::kMeterIdle] : 0.0);

  // The 0 mark of the VU meter stands for the target level.
  SetControlText(mControls.targetLevelText, tg);

  if (mVUMeterMode == 1) {
    g->SetControlFromPlug(mControls.vuNeedle, vu(mv[RiderDsp::kMeterOutputLevel] - tg));
    g->SetControlFromPlug(mControls.vuHoldNeedle, vu(mv[RiderDsp::kMeterOutputHold] - tg));
    g->SetControlFromPlug(mControls.vuLevelNeedle, 0.0);
  } else {
    g->SetControlFromPlug(mControls.vuNeedle, vu(mv[RiderDsp::kMeterInputLevel] - tg));
    g->SetControlFromPlug(mControls.vuHoldNeedle, vu(mv[RiderDsp::kMeterInputHold] - tg));
    // The third needle marks the idle threshold.
    g->SetControlFromPlug(mControls.vuLevelNeedle, vu(mNoiseLevel));
  }

  // The gain meter spans -M..+M with 0 dB in the middle.
  const double range =
      std::fabs(mMaxGain) < std::fabs(mMinGain) ? std::fabs(mMinGain) : std::fabs(mMaxGain);
  const double p = mv[RiderDsp::kMeterGainDb] + range;
  const double position = p < 0.0 ? 0.0 : std::min(2.0 * range, p);
  double needle = 0.0;
  if (powered)
    needle = range > 0.0 ? position / (2.0 * range) : 0.5; // no range: rest in the middle
  g->SetControlFromPlug(mControls.gainNeedle, needle);

  // 0.0 - range rather than -range, so that a zero range reads "0.0", not "-0.0".
  SetControlText(mControls.gainScaleLowText, 0.0 - range);
  SetControlText(mControls.gainScaleHighText, range);
}

// ---------------------------------------------------------------------------------------
// "Out:Gain" automation
// ---------------------------------------------------------------------------------------

void Velomark::OnEditorTimer() {
  if (!mOutGainPending.load())
    return;
  // The audio thread holds the mutex for whole blocks: rather than wait (and stall the
  // GUI), leave the update pending and try again on the next tick. Holding the mutex
  // keeps the parameter write clear of host-thread writers and lets the applied gain be
  // read while no block runs.
  if (!mMutex.TryEnter())
    return;
  if (mGainAutomationMode == 0) {
    mMutex.Leave();
    return;
  }
  mOutGainPending.store(false);
  // The gain after the latest block, whether or not that block stored its meter values.
  const double v = dsp::DbFromLinear(mDsp.gainFollower.state);
  mOutGainMirror.store(v);
  const double limited = std::clamp(v, -kOutGainRange, kOutGainRange);
  // The position of the limited value: a silent start (gain -inf dB) must not reach the
  // host as an infinite position.
  const double normalized = (kOutGainRange + limited) / (2.0 * kOutGainRange);
  if (IGraphics* g = GetGUI())
    g->SetControlFromPlug(mControls.outGain, normalized);
  if (IParam* p = Param(OutGain))
    p->mValue = limited;
  mMutex.Leave();
  HostParamValue(OutGain, normalized);
}
