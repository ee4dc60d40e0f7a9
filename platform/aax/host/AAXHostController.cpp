/*
 * Implements the objects through which a plug-in reaches the host: a controller that records its
 * reports and requests, a transport that moves on with rendering, and a view container that logs
 * what an editor asks for. Latency, formats, sample rate and transport values are atomics, while
 * the parameter lists share one mutex. A set-value request goes into the traffic log and, with
 * echo on, into a pending queue, which the instance takes, delivers and answers with any refusals.
 * Getters that return through pointers check them all for null before writing.
 */
#include "platform/aax/host/AAXHost.h"

#include <cmath>

namespace aaxhost {

namespace {
// Scale of the transport's tick position, used by Transport::Advance.
constexpr double kTicksPerQuarter = 960000.0;
} // namespace

// HostComponentDescriptor refuses a repeated index, so at most one of its fields matches. The
// result points into fields and becomes invalid when that vector is changed or destroyed.
const FieldDeclaration* TypeDescription::Field(AAX_CFieldIndex index) const {
  for (const FieldDeclaration& field : fields) {
    if (field.index == index) {
      return &field;
    }
  }
  return nullptr;
}

// ---- Controller ----

Controller::Controller(double sampleRate, AAX_EStemFormat input, AAX_EStemFormat output)
    : mSampleRate(sampleRate), mInputStemFormat(input), mOutputStemFormat(output) {}

AAX_Result Controller::GetSampleRate(double* sampleRate) const {
  if (!sampleRate) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *sampleRate = mSampleRate.load(std::memory_order_relaxed);
  return AAX_SUCCESS;
}

AAX_Result Controller::GetInputStemFormat(AAX_EStemFormat* format) const {
  if (!format) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *format = static_cast<AAX_EStemFormat>(mInputStemFormat.load(std::memory_order_relaxed));
  return AAX_SUCCESS;
}

AAX_Result Controller::GetOutputStemFormat(AAX_EStemFormat* format) const {
  if (!format) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *format = static_cast<AAX_EStemFormat>(mOutputStemFormat.load(std::memory_order_relaxed));
  return AAX_SUCCESS;
}

AAX_Result Controller::SetSignalLatency(int32_t samples) {
  // Updated even when the log is full, so GetSignalLatency keeps giving the newest value.
  mLatency.store(samples, std::memory_order_relaxed);
  // Reading the count and storing it later is no atomic increment, so this depends on there being
  // one writer at a time.
  const int32_t slot = mLatencyCount.load(std::memory_order_relaxed);
  if (slot < kLatencyLogCapacity) {
    mLatencyLog[static_cast<size_t>(slot)].store(samples, std::memory_order_relaxed);
    // Released after the value is in its slot, so a reader that sees the new count also sees the
    // value. At a count of 4095 the last slot is filled and the count becomes 4096; later calls
    // only raise the dropped total.
    mLatencyCount.store(slot + 1, std::memory_order_release);
  } else {
    mLatencyDropped.fetch_add(1, std::memory_order_relaxed);
  }
  return AAX_SUCCESS;
}

AAX_Result Controller::GetSignalLatency(int32_t* samples) const {
  if (!samples) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *samples = mLatency.load(std::memory_order_relaxed);
  return AAX_SUCCESS;
}

AAX_Result Controller::TouchParameter(AAX_CParamID identifier) {
  if (!identifier) {
    return AAX_ERROR_NULL_OBJECT;
  }
  std::lock_guard lock(mMutex);
  mTraffic.push_back({ParameterEvent::Kind::Touch, identifier, 0.0});
  return AAX_SUCCESS;
}

AAX_Result Controller::ReleaseParameter(AAX_CParamID identifier) {
  if (!identifier) {
    return AAX_ERROR_NULL_OBJECT;
  }
  std::lock_guard lock(mMutex);
  mTraffic.push_back({ParameterEvent::Kind::Release, identifier, 0.0});
  return AAX_SUCCESS;
}

AAX_Result Controller::SetParameterNormalizedValue(AAX_CParamID identifier, double normalized) {
  if (!identifier) {
    return AAX_ERROR_NULL_OBJECT;
  }
  // One lock covers both lists, so requests from several threads stand in the same order in the
  // log and in the queue.
  std::lock_guard lock(mMutex);
  mTraffic.push_back({ParameterEvent::Kind::SetValue, identifier, normalized});
  if (mEcho) {
    mPending.push_back({identifier, normalized});
  }
  return AAX_SUCCESS;
}

void Controller::SetHostSampleRate(double sampleRate) {
  mSampleRate.store(sampleRate, std::memory_order_relaxed);
}

void Controller::SetEcho(bool echo) {
  std::lock_guard lock(mMutex);
  // Affects later requests only; values already queued stay there until TakePendingValues.
  mEcho = echo;
}

bool Controller::Echo() const {
  std::lock_guard lock(mMutex);
  return mEcho;
}

std::vector<ParameterEvent> Controller::ParameterTraffic() const {
  std::lock_guard lock(mMutex);
  return mTraffic;
}

void Controller::ClearParameterTraffic() {
  std::lock_guard lock(mMutex);
  // Empties the log alone. Pending values and echo failures remain.
  mTraffic.clear();
}

std::vector<int32_t> Controller::LatencyChanges() const {
  // Pairs with the release in SetSignalLatency. A slot is not rewritten once it is counted, so
  // those below count can be read while later ones are being filled.
  const int32_t count = mLatencyCount.load(std::memory_order_acquire);
  std::vector<int32_t> changes;
  changes.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    changes.push_back(mLatencyLog[static_cast<size_t>(i)].load(std::memory_order_relaxed));
  }
  return changes;
}

std::vector<EchoFailure> Controller::EchoFailures() const {
  std::lock_guard lock(mMutex);
  return mEchoFailures;
}

std::vector<Controller::PendingValue> Controller::TakePendingValues() {
  std::lock_guard lock(mMutex);
  std::vector<PendingValue> pending;
  // The swap leaves an empty queue behind, and the lock is gone before the caller delivers the
  // values. A plug-in that answers a delivery with a new request can therefore take the mutex, and
  // its request joins the next batch.
  pending.swap(mPending);
  return pending;
}

void Controller::RecordEchoFailure(EchoFailure failure) {
  std::lock_guard lock(mMutex);
  mEchoFailures.push_back(std::move(failure));
}

// ---- Transport ----

void Transport::Set(const TransportState& state) {
  // These are absolute values: an Advance that ran before a store is overwritten by it, and one
  // that runs after adds to it.
  mSampleLocation.store(state.sampleLocation);
  mTempo.store(state.tempo);
  mNumerator.store(state.meterNumerator);
  mDenominator.store(state.meterDenominator);
  mTickPosition.store(state.tickPosition);
  mPlaying.store(state.playing);
  mLooping.store(state.looping);
  mLoopStart.store(state.loopStartTick);
  mLoopEnd.store(state.loopEndTick);
}

TransportState Transport::Get() const {
  TransportState state;
  state.sampleLocation = mSampleLocation.load();
  state.tempo = mTempo.load();
  state.meterNumerator = mNumerator.load();
  state.meterDenominator = mDenominator.load();
  state.tickPosition = mTickPosition.load();
  state.playing = mPlaying.load();
  state.looping = mLooping.load();
  state.loopStartTick = mLoopStart.load();
  state.loopEndTick = mLoopEnd.load();
  return state;
}

void Transport::Advance(int32_t frames, double sampleRate) noexcept {
  if (!mPlaying.load(std::memory_order_relaxed) || frames <= 0) {
    return;
  }
  mSampleLocation.fetch_add(frames, std::memory_order_relaxed);
  // Only the tick step divides by the rate, so the sample location has moved on even when the rate
  // is not positive.
  if (sampleRate > 0.0) {
    // Frames become seconds and then quarter notes, taking the tempo as quarters per minute. 512
    // frames at 48000 and tempo 120 give about 0.02133 quarters, which is 20480 ticks.
    const double quarters = frames / sampleRate * mTempo.load(std::memory_order_relaxed) / 60.0;
    // Each block is rounded to whole ticks: the same 512 frames at 44100 come to about 22291.16
    // and add 22291.
    mTickPosition.fetch_add(static_cast<int64_t>(std::llround(quarters * kTicksPerQuarter)),
                            std::memory_order_relaxed);
  }
}

AAX_Result Transport::GetCurrentNativeSampleLocation(int64_t* sampleLocation) const {
  if (!sampleLocation) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *sampleLocation = mSampleLocation.load(std::memory_order_relaxed);
  return AAX_SUCCESS;
}

AAX_Result Transport::GetCurrentTempo(double* beatsPerMinute) const {
  if (!beatsPerMinute) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *beatsPerMinute = mTempo.load(std::memory_order_relaxed);
  return AAX_SUCCESS;
}

AAX_Result Transport::GetCurrentMeter(int32_t* numerator, int32_t* denominator) const {
  // Both are checked first, so a failing call leaves neither half written.
  if (!numerator || !denominator) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *numerator = mNumerator.load(std::memory_order_relaxed);
  *denominator = mDenominator.load(std::memory_order_relaxed);
  return AAX_SUCCESS;
}

AAX_Result Transport::GetCurrentTickPosition(int64_t* tickPosition) const {
  if (!tickPosition) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *tickPosition = mTickPosition.load(std::memory_order_relaxed);
  return AAX_SUCCESS;
}

AAX_Result Transport::IsTransportPlaying(bool* isPlaying) const {
  if (!isPlaying) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *isPlaying = mPlaying.load(std::memory_order_relaxed);
  return AAX_SUCCESS;
}

AAX_Result Transport::GetCurrentLoopPosition(bool* looping, int64_t* loopStartTick,
                                             int64_t* loopEndTick) const {
  if (!looping || !loopStartTick || !loopEndTick) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *looping = mLooping.load(std::memory_order_relaxed);
  *loopStartTick = mLoopStart.load(std::memory_order_relaxed);
  *loopEndTick = mLoopEnd.load(std::memory_order_relaxed);
  return AAX_SUCCESS;
}

// ---- ViewContainer ----

AAX_Result ViewContainer::SetViewSize(AAX_Point& size) {
  // Only logged; nothing is resized here and the caller's size is left as it was.
  mViewSizes.push_back(size);
  return AAX_SUCCESS;
}

AAX_Result ViewContainer::HandleParameterMouseDown(AAX_CParamID identifier, uint32_t modifiers) {
  if (!identifier) {
    return AAX_ERROR_NULL_OBJECT;
  }
  // Logged before the answer is given, so a click appears in MouseDowns() even when the host
  // declines it.
  mMouseDowns.push_back({identifier, modifiers});
  return mMouseDownAnswer;
}

void ViewContainer::SetNativeView(void* nativeView, int32_t type) {
  mNativeView = nativeView;
  // Without a view the type is forced to null whatever the caller passed, so GetType and GetPtr
  // agree.
  mType = nativeView ? type : AAX_eViewContainer_Type_NULL;
}

} // namespace aaxhost
