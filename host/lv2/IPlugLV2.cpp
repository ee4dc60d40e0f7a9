#include "host/lv2/IPlugLV2.h"

#include "common/Trace.h"
#include "graphics/IGraphics.h"
#include "graphics/appkit/IGraphicsMac.h"
#include "host/HostBlock.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace {

constexpr float kUnseen = std::numeric_limits<float>::quiet_NaN();

// The host's program name identifies it ("ardour-7.3.0" is Ardour); LV2 has no host query.
std::string ProgramName() {
  char name[64] = {};
  if (FILE* f = std::fopen("/proc/self/comm", "r")) {
    if (!std::fgets(name, sizeof name, f))
      name[0] = '\0';
    std::fclose(f);
  }
  std::string text(name);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Bit for bit, so that the NaN that marks a port unseen equals itself.
bool SameFloat(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

} // namespace

IPlugLV2::IPlugLV2(int nParams, const char* channelIOStr, int nPresets, const char* effectName,
                   const char* productName, const char* mfrName, int vendorVersion, int uniqueID,
                   int mfrID, int latency, bool doesMidi, bool flagB, bool flagC,
                   int sideChainChans)
    : IPlugBase(nParams, channelIOStr, nPresets, effectName, productName, mfrName, vendorVersion,
                uniqueID, mfrID, latency, doesMidi, flagB, flagC, kApiAAX),
      mSideChainChans(sideChainChans) {
  TRACE_POINT("IPlugLV2", "%s%s", effectName, channelIOStr);
  PrepareHostChannels(*this, kMaxBlock);
  SetHost(ProgramName().c_str(), 0);
  mSeenPorts.fill(kUnseen);
}

IPlugLV2::~IPlugLV2() {
  // The editor's background thread must not call into an object that is coming apart.
  if (IGraphics* g = GetGUI())
    g->StopBackgroundThread();
}

// ----- instantiation --------------------------------------------------------------------

void IPlugLV2::Prepare(const lv2ports::PortLayout& layout, int mainChannels, double sampleRate,
                       const double* meterValues) {
  mPorts = layout;
  mPorts.params = static_cast<uint32_t>(
      std::clamp(static_cast<int>(layout.params), 0, std::min(ParamCount(), kMaxParams)));
  mPorts.meters = layout.meters.first(std::min(layout.meters.size(), kMaxMeters));
  if (!IsParamPort(mPorts.automationTarget) || !IsParamPort(mPorts.automationMode))
    mPorts.automationTarget = mPorts.automationMode = -1;
  mAudio = {std::clamp(mainChannels, 1, 2), mPorts.ControlPorts()};
  mMeterValues = meterValues;
  if (std::isfinite(sampleRate) && sampleRate > 0.0)
    SetSampleRate(sampleRate);
  mPublishPeriod = static_cast<uint32_t>(std::max(1.0, 0.025 * SampleRate()));
  Reset();
  for (int i = 0; i < ParamPorts(); ++i) {
    const IParam* p = Param(i);
    mSeenPorts[static_cast<size_t>(i)] = static_cast<float>(p->mDefault);
    // A value from the user default preset reaches the host's port once a UI is open.
    if (p->mValue != p->mDefault)
      MarkPendingToUi(i);
  }
  for (size_t i = 0; i < mParamReads.size(); ++i)
    mParamReads[i] = &mSeenPorts[i];
  mPortState.Resize(kMaxParams * static_cast<int>(sizeof(double)));
  mPortState.Clear();
  WDL_MutexLock lock(&mMutex);
  // The host reads the meters through ports written every 25 ms: blocks between need not
  // compute them.
  if (mMeterValues)
    SetMetersOnDemand(true);
  mMetersDue = true;
  PublishSnapshot();
}

void IPlugLV2::ReserveLatency(int maxLatency) {
  WDL_MutexLock lock(&mMutex);
  // A shorter delay keeps the allocation of a longer one.
  const int current = Latency();
  if (maxLatency > current) {
    IPlugBase::SetLatency(maxLatency);
    IPlugBase::SetLatency(current);
  }
}

WDL_String IPlugLV2::EditorResourceFolder(IGraphics* g) const {
  // Asked during construction, before Prepare: the window binding already knows the bundle.
  WDL_String folder;
  if (auto* mac = dynamic_cast<IGraphicsMac*>(g))
    folder.Set(mac->ResourcesPath().c_str());
  return folder;
}

// ----- audio class ----------------------------------------------------------------------

void IPlugLV2::ConnectPort(uint32_t port, void* data) noexcept {
  float* buffer = static_cast<float*>(data);
  if (port < mAudio.controlPorts) {
    if (port > mPorts.Latency() && buffer != mControls[port])
      mMetersDue = true; // a meter written to a new buffer
    mControls[port] = buffer;
    if (port < mPorts.params)
      mParamReads[port] = buffer ? buffer : &mSeenPorts[port];
    return;
  }
  // Hosts connect the audio ports before every run: the place is found from the index.
  const uint32_t channels = static_cast<uint32_t>(mAudio.channels);
  const uint32_t k = port - mAudio.controlPorts; // inputs, the side chain, outputs
  if (k < channels)
    mAudioIn[k] = buffer;
  else if (k == channels)
    mSideChainIn = buffer;
  else if (k - channels - 1 < channels)
    mAudioOut[k - channels - 1] = buffer;
}

void IPlugLV2::Activate() {
  WDL_MutexLock lock(&mMutex);
  IPlugBase::SetLatency(Latency()); // zeroes the bypass line, keeping its allocation
  OnActivate();
  mMetersDue = true;
}

double IPlugLV2::PortValue(int idx, float port) const noexcept {
  const IParam* p = Param(idx);
  double v = p->Clamped(static_cast<double>(port));
  if (p->ParamType() != IParam::kParamTypeDouble)
    v = p->Clamped(std::round(v));
  return v;
}

bool IPlugLV2::AgreesWithValue(int idx, float port) const noexcept {
  return SameFloat(port, static_cast<float>(Param(idx)->mValue));
}

// The common case of a run, no port moved, in one pass without a branch per port (an
// unconnected port compares its seen value with itself).
bool IPlugLV2::AnyParameterPortMoved() const noexcept {
  const size_t n = mPorts.params;
  auto moved = [this](size_t i) {
    return std::bit_cast<uint32_t>(*mParamReads[i]) ^ std::bit_cast<uint32_t>(mSeenPorts[i]);
  };
  // Four at a time, on independent chains.
  uint32_t a = 0, b = 0, c = 0, d = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a |= moved(i);
    b |= moved(i + 1);
    c |= moved(i + 2);
    d |= moved(i + 3);
  }
  for (; i < n; ++i)
    a |= moved(i);
  return (a | b | c | d) != 0;
}

bool IPlugLV2::ApplyParameterPorts() noexcept {
  if (!mRestored && !AnyParameterPortMoved())
    return false;
  const int n = ParamPorts();
  int changed = 0, last = -1;
  bool modeChanged = false;
  for (int i = 0; i < n; ++i) {
    const float* port = mControls[static_cast<size_t>(i)];
    if (port && !SameFloat(*port, mSeenPorts[static_cast<size_t>(i)]) && !std::isnan(*port)) {
      // A port holds a float: one that agrees with the value says nothing new, and taking
      // it would round a restored value.
      if (AgreesWithValue(i, *port)) {
        mSeenPorts[static_cast<size_t>(i)] = *port;
        continue;
      }
      ++changed;
      last = i;
      modeChanged = modeChanged || i == mPorts.automationMode;
    }
  }
  // A restored state ends on "Gain Automation Mode", which starts the ride from 0 dB: the
  // host's "Out:Gain" port, agreeing with the state or not, holds the value to ride from.
  const bool restored = std::exchange(mRestored, false);
  if (changed == 0) {
    if (restored)
      TakeAutomationTarget();
    return false;
  }

  mApplyingPorts = true;
  if (changed == 1) {
    const float port = *mControls[static_cast<size_t>(last)];
    mSeenPorts[static_cast<size_t>(last)] = port;
    IParam* p = Param(last);
    const double v = PortValue(last, port);
    if (v != p->mValue) {
      p->mValue = v;
      if (IGraphics* g = GetGUI())
        g->SetParameterFromPlug(last, p->NormalizedValue(), true);
      OnParamChangeFromHost(last);
    }
  } else {
    mPortState.Clear();
    for (int i = 0; i < ParamCount(); ++i) {
      const float* port = i < n ? mControls[static_cast<size_t>(i)] : nullptr;
      double v = Param(i)->mValue;
      if (port && !std::isnan(*port)) {
        if (!AgreesWithValue(i, *port))
          v = PortValue(i, *port);
        mSeenPorts[static_cast<size_t>(i)] = *port;
      }
      mPortState.Put(v);
    }
    UnserializeState(&mPortState, 0);
    RefreshParamControls();
  }
  mApplyingPorts = false;

  if (modeChanged || changed > 1 || restored)
    TakeAutomationTarget();

  // What the engine made of the ports (a link, a limit) goes back to the host's ports.
  for (int i = 0; i < n; ++i) {
    const float* port = mControls[static_cast<size_t>(i)];
    if (port && static_cast<float>(Param(i)->mValue) != *port)
      MarkPendingToUi(i);
  }
  return true;
}

void IPlugLV2::SetParameterFromGUI(int idx, double normalized) {
  WDL_MutexLock lock(&mMutex);
  if (mApplyingPorts && !mUi.load())
    return;
  IPlugBase::SetParameterFromGUI(idx, normalized);
}

// A new automation mode may restart the plug-in's ride from its own value until the target
// next changes, and so may a state (several ports at once), whose every reaction runs, the
// mode's included. Here the port holds the host's value all along (a flat automation line
// never changes it), so it is taken at once: reading plays the host's line back from its
// first sample.
void IPlugLV2::TakeAutomationTarget() noexcept {
  const int target = mPorts.automationTarget;
  if (target < 0)
    return;
  const float* port = mControls[static_cast<size_t>(target)];
  if (port && !std::isnan(*port)) {
    Param(target)->mValue = PortValue(target, *port);
    OnParamChangeFromHost(target);
  }
}

void IPlugLV2::WriteLatencyPort() noexcept {
  if (float* latency = mControls[mPorts.Latency()])
    *latency = static_cast<float>(Latency());
}

void IPlugLV2::WriteMeterPorts() noexcept {
  RefreshMeterValues();
  for (size_t i = 0; i < mPorts.meters.size(); ++i) {
    const lv2ports::MeterPort& m = mPorts.meters[i];
    float* port = mControls[mPorts.Meter(i)];
    if (!port)
      continue;
    const bool known = mMeterValues && m.meterIndex >= 0 && m.meterIndex < mPorts.meterValueCount;
    const double v = known ? mMeterValues[m.meterIndex] : m.min;
    *port = static_cast<float>(std::isnan(v) ? m.min : std::clamp(v, m.min, m.max));
  }
}

void IPlugLV2::Run(uint32_t nFrames) noexcept {
  WDL_MutexLock lock(&mMutex);
  mRunThread.store(std::this_thread::get_id(), std::memory_order_relaxed);

  const bool portsChanged = ApplyParameterPorts();
  const float* enabled = mControls[mPorts.Enabled()];
  const bool bypass = enabled && !(*enabled > 0.5f); // a value that is not a number is off

  HostBlock block;
  block.mainInputs = mAudio.channels;
  block.outputChannels = mAudio.channels;
  block.sideChainConnected = mSideChainIn != nullptr;
  block.bypass = bypass;
  // A block of 0 frames still brings the latency up to date.
  uint32_t done = 0;
  do {
    const int n = static_cast<int>(std::min<uint32_t>(nFrames - done, BlockSize()));
    const float* in[3] = {};
    float* out[2] = {};
    int k = 0;
    for (int c = 0; c < mAudio.channels; ++c)
      in[k++] =
          mAudioIn[static_cast<size_t>(c)] ? mAudioIn[static_cast<size_t>(c)] + done : nullptr;
    if (mSideChainIn)
      in[k++] = mSideChainIn + done;
    for (int c = 0; c < mAudio.channels; ++c)
      out[c] =
          mAudioOut[static_cast<size_t>(c)] ? mAudioOut[static_cast<size_t>(c)] + done : nullptr;
    block.inputs = in;
    block.outputs = out;
    block.nFrames = n;
    RenderHostBlock(*this, block, mSideChainChans, &mSideChainConnected);
    done += static_cast<uint32_t>(n);
  } while (done < nFrames);

  WriteLatencyPort();
  mFramesSinceMeters += nFrames;
  if (mMetersDue || portsChanged || mFramesSinceMeters >= mPublishPeriod) {
    WriteMeterPorts();
    mFramesSinceMeters = 0;
    mMetersDue = false;
  }
  // Save reads the snapshot: it is brought up to date when a port changed a value, when an
  // edit could not publish while this block ran, and every 25 ms for whatever else moved.
  mFramesSincePublish += nFrames;
  const bool editWaiting =
      mPublishDue.load(std::memory_order_relaxed) && mPublishDue.exchange(false);
  if (portsChanged || editWaiting || mFramesSincePublish >= mPublishPeriod) {
    PublishSnapshot();
    mFramesSincePublish = 0;
  }
  if (mRunPending) {
    mPendingToUi.fetch_or(mRunPending, std::memory_order_release);
    mRunPending = 0;
  }
  mRunThread.store(std::thread::id(), std::memory_order_relaxed);
}

// ----- state ----------------------------------------------------------------------------

void IPlugLV2::PublishSnapshot() noexcept {
  const int n = std::min(ParamCount(), kMaxParams);
  const uint32_t seq = mSnapshotSeq.load(std::memory_order_relaxed);
  // Release stores of the values keep the odd count ahead of them; a reader that sees a
  // new value then also sees the count moved.
  mSnapshotSeq.store(seq + 1, std::memory_order_relaxed);
  for (int i = 0; i < n; ++i)
    mSnapshot[static_cast<size_t>(i)].store(Param(i)->mValue, std::memory_order_release);
  mSnapshotSeq.store(seq + 2, std::memory_order_release);
}

void IPlugLV2::ReadSnapshot(std::array<double, kMaxParams>* values) const {
  const int n = std::min(ParamCount(), kMaxParams);
  for (;;) {
    const uint32_t before = mSnapshotSeq.load(std::memory_order_acquire);
    if (before & 1u) {
      std::this_thread::yield(); // a block is publishing: a few stores, then it is done
      continue;
    }
    // Acquire loads keep the second look at the count behind them.
    for (int i = 0; i < n; ++i)
      (*values)[static_cast<size_t>(i)] =
          mSnapshot[static_cast<size_t>(i)].load(std::memory_order_acquire);
    if (mSnapshotSeq.load(std::memory_order_relaxed) == before)
      return;
  }
}

void IPlugLV2::Save(IStateChunk* chunk) const {
  if (!chunk)
    return;
  std::array<double, kMaxParams> values{};
  ReadSnapshot(&values);
  for (int i = 0; i < std::min(ParamCount(), kMaxParams); ++i)
    chunk->Put(values[static_cast<size_t>(i)]);
}

void IPlugLV2::Restore(const void* data, int size) {
  IStateChunk state;
  if (data && size > 0)
    state.PutBytes(data, size);
  WDL_MutexLock lock(&mMutex);
  UnserializeState(&state, 0); // a state that does not restore cleanly keeps what it set
  RefreshParamControls();
  mSeenPorts.fill(kUnseen);
  mRestored = true;
  PublishSnapshot();
}

// ----- the UI ---------------------------------------------------------------------------

bool IPlugLV2::OnUiThread() const {
  return mUi.load(std::memory_order_relaxed) &&
         mUiThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void IPlugLV2::AttachUi(IPlugLV2UiLink* ui) {
  mUiThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  mUi.store(ui);
  mTargetTouched = false;
  mTouchedParam = -1;
}

void IPlugLV2::DetachUi(IPlugLV2UiLink* ui) {
  if (mUi.load() != ui || !ui)
    return;
  if (mTargetTouched)
    mUi.load()->TouchPort(static_cast<uint32_t>(mPorts.automationTarget), false);
  if (mTouchedParam >= 0)
    mUi.load()->TouchPort(static_cast<uint32_t>(mTouchedParam), false);
  mUi.store(nullptr);
  mUiThread.store(std::thread::id(), std::memory_order_relaxed);
}

void IPlugLV2::MarkPendingToUi(int idx) noexcept {
  if (!IsParamPort(idx))
    return;
  // A block hands its marks over only after it published the values they refer to.
  if (mRunThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
    mRunPending |= uint64_t{1} << idx;
  else
    mPendingToUi.fetch_or(uint64_t{1} << idx, std::memory_order_release);
}

void IPlugLV2::FlushToUi() {
  if (!OnUiThread())
    return;
  const uint64_t pending = mPendingToUi.exchange(0, std::memory_order_acquire);
  std::array<double, kMaxParams> values{};
  ReadSnapshot(&values);
  for (int i = 0; i < ParamPorts(); ++i)
    if (pending & (uint64_t{1} << i))
      mUi.load()->WritePort(static_cast<uint32_t>(i),
                            static_cast<float>(values[static_cast<size_t>(i)]));
  // The automation is written between a touch and a release: release once writing ends.
  if (mTargetTouched && !WriteModeOn()) {
    mUi.load()->TouchPort(static_cast<uint32_t>(mPorts.automationTarget), false);
    mTargetTouched = false;
  }
}

bool IPlugLV2::WriteModeOn() const {
  std::array<double, kMaxParams> values{};
  ReadSnapshot(&values);
  const int mode = mPorts.automationMode;
  return mode >= 0 &&
         static_cast<int>(values[static_cast<size_t>(mode)]) == mPorts.automationWriteValue;
}

void IPlugLV2::HostParamEditBegin(int idx) {
  if (!OnUiThread() || !IsParamPort(idx))
    return;
  mTouchedParam = idx;
  mUi.load()->TouchPort(static_cast<uint32_t>(idx), true);
}

void IPlugLV2::HostParamEditEnd(int idx) {
  if (!OnUiThread() || !IsParamPort(idx))
    return;
  if (mTouchedParam == idx)
    mTouchedParam = -1;
  mUi.load()->TouchPort(static_cast<uint32_t>(idx), false);
}

void IPlugLV2::HostParamValue(int idx, double normalized) {
  const IParam* p = Param(idx);
  if (!p || !IsParamPort(idx))
    return;
  // Save must see edits made while no block runs; a block that runs now publishes this one
  // when it ends.
  if (mMutex.TryEnter()) {
    PublishSnapshot();
    mMutex.Leave();
  } else {
    mPublishDue.store(true, std::memory_order_release);
  }
  if (mRunThread.load(std::memory_order_relaxed) == std::this_thread::get_id() || !OnUiThread()) {
    MarkPendingToUi(idx);
    return;
  }
  // Updates of the automation target from the editor timer ("write") come without a
  // gesture of their own: they are held in one touch until "write" is left.
  if (idx == mPorts.automationTarget && mTouchedParam != idx && !mTargetTouched && WriteModeOn()) {
    mUi.load()->TouchPort(static_cast<uint32_t>(idx), true);
    mTargetTouched = true;
  }
  mUi.load()->WritePort(static_cast<uint32_t>(idx),
                        static_cast<float>(p->ValueFromNormalized(normalized)));
}

void IPlugLV2::GetTimeSig(int* numerator, int* denominator) {
  if (numerator)
    *numerator = 4;
  if (denominator)
    *denominator = 4;
}

void IPlugLV2::GetTime(ITimeInfo* info) {
  if (info)
    *info = ITimeInfo{};
}
