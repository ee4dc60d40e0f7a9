/*
 * Ties the plug-in to the AAX host in both directions. EffectInit publishes the parameters under
 * the identifiers "1" to "N"; after that UpdateParameterNormalizedValue brings host values in, and
 * the HostParam methods send the plug-in's own values out by the same identifiers. RenderAudio
 * keeps the latest transport for the time queries and turns the host's context into a HostBlock.
 * The chunk methods save, restore and compare the plug-in's state under its unique ID, and
 * SetChunk then reports the restored values to the host.
 */
#include "host/IPlugAAX.h"

#include "common/Trace.h"
#include "graphics/IGraphics.h"
#include "host/AAXViewContainer.h"
#include "host/HostBlock.h"
#include "platform/aax/AAX_Delegates.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>

namespace {

// Scratch size before the first render; RenderAudio enlarges it when a longer block arrives.
constexpr int kInitialBlockSize = 1024;
constexpr int kParamIDLen = 32;
constexpr int kDisplayDecimals = 2;
constexpr uint32_t kContinuousSteps = 128;
constexpr double kTicksPerQuarter = 960000.0;

// The parameter index a host identifier names ("1" is parameter 0), or -1. Text that is not
// a plain decimal number (the master bypass) names none.
int ParamIndexFromID(AAX_CParamID identifier, int count) {
  if (!identifier || !*identifier)
    return -1;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so a leftover ERANGE from elsewhere would
  // reject a good identifier.
  errno = 0;
  const long n = std::strtol(identifier, &end, 10);
  // With a count of 5, "3" gives index 2, while "0", "6" and "3x" give -1.
  if (*end || errno == ERANGE || n < 1 || n > count)
    return -1;
  return static_cast<int>(n - 1);
}

// Both SDK tapers and the parameter treat a position the same way: clamped, NaN as 0.
double SaneNormalized(double normalized) {
  return aax_detail::ClampNormalized(normalized);
}

// Drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2. Converting a double outside
// the range of int is undefined in C++, so such values stop at the limits. The negated comparison
// also catches NaN, which becomes INT_MIN.
int Truncated(double v) {
  if (!(v > static_cast<double>(INT_MIN)))
    return INT_MIN;
  if (!(v < static_cast<double>(INT_MAX)))
    return INT_MAX;
  return static_cast<int>(v);
}

} // namespace

// ----- taper delegate -----------------------------------------------------------------

double AAX_CIPlugTaperDelegate::ConstrainRealValue(double value) const {
  // NaN fails every comparison and would otherwise fall through to mMax, so it is tested by name.
  if (std::isnan(value) || value < mParam->mMin)
    return mParam->mMin;
  return value < mParam->mMax ? value : mParam->mMax;
}

// The position is cleaned before the parameter's curve is applied and the result is clamped after
// it, so custom curve points cannot give the host a value outside the range.
double AAX_CIPlugTaperDelegate::NormalizedToReal(double normalized) const {
  return ConstrainRealValue(mParam->RawValueFromNormalized(SaneNormalized(normalized)));
}

double AAX_CIPlugTaperDelegate::RealToNormalized(double real) const {
  return mParam->NormalizedFromValue(ConstrainRealValue(real));
}

// ----- construction -------------------------------------------------------------------

IPlugAAX::IPlugAAX(int nParams, const char* channelIOStr, int nPresets, const char* effectName,
                   const char* productName, const char* mfrName, int vendorVersion, int uniqueID,
                   int mfrID, int latency, bool doesMidi, bool flagB, bool flagC,
                   int sideChainChans)
    : IPlugBase(nParams, channelIOStr, nPresets, effectName, productName, mfrName, vendorVersion,
                uniqueID, mfrID, latency, doesMidi, flagB, flagC, kApiAAX),
      mSideChainChans(sideChainChans), mHostParamCount(nParams) {
  TRACE_POINT("IPlugAAX", "%s%s", effectName, channelIOStr);
  PrepareHostChannels(*this, kInitialBlockSize);
  SetHost("ProTools", vendorVersion);
}

IPlugAAX::~IPlugAAX() {
  // The editor's background thread must not call into an object that is coming apart.
  if (IGraphics* g = GetGUI())
    g->StopBackgroundThread();
  // The true argument deletes the strings along with the list entries.
  mParamIDs.Empty(true);
}

const char* IPlugAAX::ParamID(int idx) const {
  const WDL_String* id = mParamIDs.Get(idx);
  return id ? id->Get() : nullptr;
}

// ----- publishing ---------------------------------------------------------------------

void IPlugAAX::PublishParameter(int idx) {
  WDL_String* id = new WDL_String("_");
  id->SetFormatted(kParamIDLen, "%i", idx + 1);
  // Identifiers are appended in index order, which is what lets ParamID use a parameter index
  // directly as a list position. Publishing out of order or skipping an index would shift all
  // later identifiers.
  mParamIDs.Add(id);

  const IParam* p = Param(idx);
  AAX_IParameter* published = nullptr;
  switch (p->ParamType()) {
  case IParam::kParamTypeBool:
  case IParam::kParamTypeEnum: {
    std::map<int32_t, AAX_CString> texts;
    for (int j = 0; j < p->EnumTextCount(); ++j) {
      int value = 0;
      const char* text = p->EnumTextAt(j, &value);
      texts.emplace(value, text ? text : ""); // the first text for a value wins
    }
    const int lo = Truncated(p->mMin);
    const int hi = Truncated(p->mMax);
    // Values and limits are truncated to whole numbers because the host sees a switch as an
    // int32_t parameter.
    auto* param =
        new AAX_CParameter<int32_t>(id->Get(), p->NameForHost(), Truncated(p->mValue),
                                    AAX_CLinearTaperDelegate<int32_t>(lo, hi),
                                    AAX_CStringDisplayDelegate<int32_t>(texts), p->mCanAutomate);
    // A switch without texts still has its range's positions.
    const uint32_t steps = texts.empty() ? static_cast<uint32_t>(std::abs(hi - lo)) + 1
                                         : static_cast<uint32_t>(texts.size());
    // Steps count distinct values: texts for 0, 1 and 2 give 3 steps, and so does a range of 0 to
    // 2 without texts. Two texts for the same value count once.
    param->SetNumberOfSteps(steps);
    param->SetType(AAX_eParameterType_Discrete);
    published = param;
    break;
  }
  case IParam::kParamTypeInt: {
    // Whole-number parameters use a straight line between their limits, unlike the default case,
    // which shows the host the parameter's own curve.
    auto* param = new AAX_CParameter<int32_t>(
        id->Get(), p->NameForHost(), Truncated(p->mValue),
        AAX_CLinearTaperDelegate<int32_t>(Truncated(p->mMin), Truncated(p->mMax)),
        AAX_CUnitDisplayDelegateDecorator<int32_t>(
            AAX_CNumberDisplayDelegate<int32_t, kDisplayDecimals>(), p->LabelForHost()),
        p->mCanAutomate);
    param->SetNumberOfSteps(kContinuousSteps);
    param->SetType(AAX_eParameterType_Continuous);
    published = param;
    break;
  }
  default: {
    // The taper delegate reads limits and curve from the IParam itself, so that object has to
    // outlive the published parameter.
    auto* param = new AAX_CParameter<double>(
        id->Get(), p->NameForHost(), p->mValue, AAX_CIPlugTaperDelegate(p),
        AAX_CUnitDisplayDelegateDecorator<double>(
            AAX_CNumberDisplayDelegate<double, kDisplayDecimals>(), p->LabelForHost()),
        p->mCanAutomate);
    param->SetNumberOfSteps(kContinuousSteps);
    param->SetType(AAX_eParameterType_Continuous);
    published = param;
    break;
  }
  }
  // The manager takes ownership of the parameter, so nothing here deletes it.
  mParameterManager.AddParameter(published);
}

AAX_Result IPlugAAX::EffectInit() {
  AAX_Result result = AAX_SUCCESS;
  // Publishing happens once; a repeated call only refreshes the rate.
  if (!mBypassParameter) {
    // The bypass identifier comes from the SDK base and not from this class, so it stays the one
    // the host looks for.
    AAX_CString bypassID;
    result |= GetMasterBypassParameter(&bypassID);
    auto* bypass = new AAX_CParameter<bool>(bypassID.c_str(), "Master Bypass", false,
                                            AAX_CBinaryTaperDelegate<bool>(),
                                            AAX_CBinaryDisplayDelegate<bool>("bypass", "on"), true);
    bypass->SetNumberOfSteps(2);
    bypass->SetType(AAX_eParameterType_Discrete);
    result |= mParameterManager.AddParameter(bypass);
    // Setting this pointer is also what marks publishing as done, so a later EffectInit does not
    // add the parameters again.
    mBypassParameter = bypass;

    // Publishing stops at the first missing parameter, which keeps the identifiers without gaps.
    for (int i = 0; i < mHostParamCount && Param(i); ++i)
      PublishParameter(i);
  }

  double sampleRate = 0.0;
  // A rate that is missing, NaN, infinite or not positive is ignored and the plug-in keeps the one
  // it has. Reset runs in either case.
  if (Controller() && Controller()->GetSampleRate(&sampleRate) == AAX_SUCCESS &&
      std::isfinite(sampleRate) && sampleRate > 0.0)
    SetSampleRate(sampleRate);
  Reset();
  return result;
}

// ----- host to plug-in ----------------------------------------------------------------

AAX_Result IPlugAAX::UpdateParameterNormalizedValue(AAX_CParamID identifier, double value,
                                                    AAX_EUpdateSource) {
  // The lookup comes first, so an unknown identifier changes no value, marks nothing dirty and
  // leaves the change count alone.
  AAX_IParameter* parameter = mParameterManager.GetParameterByID(identifier);
  if (!parameter)
    return AAX_ERROR_INVALID_PARAMETER_ID;
  // The host's copy of the parameter is updated before the plug-in's, so code that the plug-in
  // runs in response reads the new value from both.
  parameter->UpdateNormalizedValue(value);

  // The bypass identifier is not numeric and reaches no parameter.
  SetParameterFromHost(ParamIndexFromID(identifier, mHostParamCount), SaneNormalized(value));

  const AAX_Result result = mPacketDispatcher.SetDirty(identifier);
  // A change of the master bypass counts as well, even though it has no plug-in parameter.
  IncrementChangeCount();
  return result;
}

// ----- render -------------------------------------------------------------------------

void IPlugAAX::RenderAudio(AAX_SRenderContext* context) noexcept {
  if (!context)
    return;
  // Held until the function returns, so a parameter change that takes the same mutex falls between
  // two blocks and not inside one.
  WDL_MutexLock lock(&mMutex);

  bool bypass = false;
  if (mBypassParameter)
    bypass = mBypassParameter->GetValue();
  // Stored before any processing, so tempo and position queries made during this block refer to
  // this block's transport. Relaxed order is enough because the atomic carries just the pointer
  // and publishes no other data.
  mTransport.store(context->mTransport, std::memory_order_relaxed);

  // Without a controller (a render before Initialize) the channel layout is unknown, so
  // nothing of the host's buffers is touched.
  AAX_IController* controller = Controller();
  if (!controller)
    return;
  // Starting from None gives zero channels if the controller does not fill the format in.
  AAX_EStemFormat inFormat = AAX_eStemFormat_None;
  AAX_EStemFormat outFormat = AAX_eStemFormat_None;
  controller->GetInputStemFormat(&inFormat);
  controller->GetOutputStemFormat(&outFormat);

  int nFrames = context->mNumSamples ? *context->mNumSamples : 0;
  if (nFrames < 0)
    nFrames = 0;
  // The block size only grows here: a block of 2048 frames raises it from 1024, and a later block
  // of 512 leaves it at 2048. Reset follows so that the plug-in starts afresh with the new size.
  if (nFrames > BlockSize()) {
    SetBlockSize(nFrames);
    Reset();
  }

  HostBlock block;
  block.inputs = context->mInputs;
  block.outputs = context->mOutputs;
  block.mainInputs = AAX_STEM_FORMAT_CHANNEL_COUNT(inFormat);
  block.outputChannels = AAX_STEM_FORMAT_CHANNEL_COUNT(outFormat);
  // A missing index or an index of 0 means that no side chain is connected.
  block.sideChainConnected = context->mSideChainIndex && *context->mSideChainIndex != 0;
  block.bypass = bypass;
  block.nFrames = nFrames;
  // mSideChainConnected is passed by address because it carries the connection state over to the
  // next block, where a change is noticed.
  RenderHostBlock(*this, block, mSideChainChans, &mSideChainConnected);
}

// ----- chunks -------------------------------------------------------------------------

AAX_Result IPlugAAX::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) {
  if (!chunkID)
    return AAX_ERROR_NULL_OBJECT;
  if (index != 0) {
    *chunkID = 0;
    return AAX_ERROR_INVALID_CHUNK_INDEX;
  }
  *chunkID = static_cast<AAX_CTypeID>(mUniqueID);
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) {
  if (!size)
    return AAX_ERROR_NULL_OBJECT;
  if (chunkID != static_cast<AAX_CTypeID>(mUniqueID)) {
    *size = 0;
    return AAX_ERROR_INVALID_CHUNK_ID;
  }
  // The size is found by serialising the whole state, just as GetChunk does. The state must not
  // change size between the two calls, or GetChunk may find the host's chunk too small.
  IStateChunk state;
  if (SerializeState(&state))
    *size = static_cast<uint32_t>(state.Size());
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) {
  if (chunkID != static_cast<AAX_CTypeID>(mUniqueID))
    return AAX_ERROR_INVALID_CHUNK_ID;
  if (!chunk)
    return AAX_ERROR_NULL_OBJECT;
  IStateChunk state;
  // A chunk too small for the state is refused rather than overrun.
  if (!SerializeState(&state) || !AAX_StoreChunkData(chunk, state.GetBytes(), state.Size()))
    return AAX_ERROR_INVALID_CHUNK_ID;
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) {
  if (chunkID != static_cast<AAX_CTypeID>(mUniqueID))
    return AAX_ERROR_INVALID_CHUNK_ID;
  if (!chunk)
    return AAX_ERROR_NULL_OBJECT;
  IStateChunk state;
  // A chunk without data leaves the state empty, and it is still handed on to be restored.
  if (chunk->fData && chunk->fSize > 0)
    state.PutBytes(chunk->fData, chunk->fSize);
  UnserializeState(&state, 0); // a chunk that does not restore cleanly keeps what it set
  // Restoring changes the plug-in's values directly, so each one is then sent to the host;
  // otherwise its published parameters would still show the old positions.
  for (int i = 0; i < mHostParamCount; ++i)
    if (const IParam* p = Param(i))
      HostParamValue(i, p->NormalizedValue());
  RefreshParamControls();
  IncrementChangeCount();
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual) {
  if (!chunk || !isEqual)
    return AAX_ERROR_NULL_OBJECT;
  // A chunk with another ID says nothing about this plug-in's state, so it is reported as equal
  // and not as a change.
  if (chunk->fChunkID != static_cast<AAX_CTypeID>(mUniqueID)) {
    *isEqual = true;
    return AAX_SUCCESS;
  }
  // A chunk shorter than the state cannot match it (and must not be read past its end).
  const long long needed =
      static_cast<long long>(ParamCount()) * static_cast<long long>(sizeof(double));
  // The comparison reads one double for each parameter: with 10 parameters a chunk under 80 bytes
  // is reported as different without being read.
  if (!chunk->fData || chunk->fSize < needed) {
    *isEqual = false;
    return AAX_SUCCESS;
  }
  *isEqual = CompareState(reinterpret_cast<const unsigned char*>(chunk->fData), 0);
  return AAX_SUCCESS;
}

// ----- SDK side -----------------------------------------------------------------------

AAX_Result IPlugAAX::NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) {
  if (type == AAX_eNotificationEvent_EnteringOfflineMode) {
    // The flag is set before Reset, so a plug-in that asks GetHostStateFlag while resetting
    // already sees the new mode.
    mOfflineRender.store(true, std::memory_order_relaxed);
    Reset();
  } else if (type == AAX_eNotificationEvent_ExitingOfflineMode) {
    mOfflineRender.store(false, std::memory_order_relaxed);
    Reset();
  }
  return AAX_CIPlugParameters::NotificationReceived(type, data, size);
}

AAX_Result IPlugAAX::ResetFieldData(AAX_CFieldIndex index, void* data, uint32_t size) {
  if (index != AAX_eField_PrivateData)
    return AAX_CIPlugParameters::ResetFieldData(index, data, size);
  if (!data)
    return AAX_ERROR_NULL_OBJECT;
  if (size < sizeof(IPlugAAX*))
    return AAX_ERROR_INVALID_ARGUMENT;
  // The pointer is stored as an IPlugAAX pointer, the type that the render callback reads back. A
  // pointer to one of the two base classes may hold a different address, so storing that instead
  // would break the callback.
  IPlugAAX* self = this;
  // A byte copy asks no particular alignment of the host's memory.
  std::memcpy(data, &self, sizeof self);
  return AAX_SUCCESS;
}

// ----- IPlugBase's host operations ----------------------------------------------------

void IPlugAAX::HostParamEditBegin(int idx) {
  // An index outside the published list has no identifier, so the gesture is not sent to the host.
  // The value and release methods below do the same.
  if (const char* id = ParamID(idx))
    TouchParameter(id);
}

void IPlugAAX::HostParamValue(int idx, double normalized) {
  if (const char* id = ParamID(idx))
    SetParameterNormalizedValue(id, normalized);
}

void IPlugAAX::HostParamEditEnd(int idx) {
  if (const char* id = ParamID(idx))
    ReleaseParameter(id);
}

int IPlugAAX::GetSamplePos() {
  int64_t location = 0;
  // Without a transport the location stays at its starting value; the other time queries keep
  // their defaults in the same way.
  if (AAX_ITransport* t = mTransport.load(std::memory_order_relaxed))
    t->GetCurrentNativeSampleLocation(&location);
  return static_cast<int>(location);
}

double IPlugAAX::GetTempo() {
  double tempo = 120.0;
  if (AAX_ITransport* t = mTransport.load(std::memory_order_relaxed))
    t->GetCurrentTempo(&tempo);
  return tempo;
}

void IPlugAAX::GetTimeSig(int* numerator, int* denominator) {
  int32_t num = 4, den = 4;
  if (AAX_ITransport* t = mTransport.load(std::memory_order_relaxed))
    t->GetCurrentMeter(&num, &den);
  // Either pointer may be null when the caller wants just one half of the time signature.
  if (numerator)
    *numerator = num;
  if (denominator)
    *denominator = den;
}

void IPlugAAX::GetTime(ITimeInfo* info) {
  if (!info)
    return;
  int64_t location = 0, ticks = 0, loopStart = 0, loopEnd = 0;
  double tempo = 120.0;
  int32_t num = 4, den = 4;
  bool playing = false, looping = false;
  // The pointer is loaded once, so all fields come from the same transport even if the audio
  // thread stores another one meanwhile.
  if (AAX_ITransport* t = mTransport.load(std::memory_order_relaxed)) {
    t->GetCurrentTempo(&tempo);
    t->GetCurrentNativeSampleLocation(&location);
    t->GetCurrentTickPosition(&ticks);
    t->IsTransportPlaying(&playing);
    t->GetCurrentMeter(&num, &den);
    t->GetCurrentLoopPosition(&looping, &loopStart, &loopEnd);
  }
  info->mTempo = tempo;
  info->mSamplePos = static_cast<double>(location);
  // Ticks become quarter notes: 480000 ticks are 0.5 and 1920000 ticks are 2.0. The loop limits
  // below use the same scale.
  info->mPPQPos = static_cast<double>(ticks) / kTicksPerQuarter;
  info->mTransportIsRunning = playing;
  info->mNumerator = num;
  info->mDenominator = den;
  info->mTransportLoopEnabled = looping;
  info->mCycleStart = static_cast<double>(loopStart) / kTicksPerQuarter;
  info->mCycleEnd = static_cast<double>(loopEnd) / kTicksPerQuarter;
}

bool IPlugAAX::ResizeEditorFromHost(int width, int height, bool flag) {
  IGraphics* g = GetGUI();
  if (!g)
    return false;
  // An editor with no host window has no container to ask, but OnWindowResize still runs. The
  // host's answer to the size request is not passed on, so true means just that an editor exists.
  if (auto* container = dynamic_cast<AAXViewContainer*>(g->GetAAXViewContainer()))
    container->SetViewSize(width, height);
  OnWindowResize(flag);
  return true;
}

void IPlugAAX::SetLatency(int n) {
  // The base goes first, so its delay already has the new length when the host learns of it.
  // Before a controller exists, only the base takes the value.
  IPlugBase::SetLatency(n);
  if (AAX_IController* controller = Controller())
    controller->SetSignalLatency(n);
}
