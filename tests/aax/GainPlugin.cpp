// A trivial gain effect for the host tests: out = in * gain (+ the side chain when connected).
// "1" gain 0..2, "2" latency mode (None/Short/Long = 0/16/64 samples), the master bypass,
// one 16-byte chunk, and a GUI object drawing into a FakeNativeView.
#include "platform/aax/AAX_CEffectGUI.h"
#include "platform/aax/AAX_CEffectParameters.h"
#include "platform/aax/AAX_Exports.h"
#include "tests/aax/GainProbe.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// Indexed by the value of parameter "2", whose taper keeps it within 0..2, so a new mode needs an
// entry here and a wider taper.
constexpr int32_t kLatencyByMode[] = {0, 16, 64};

// Parameter changes and rendering meet in fields guarded by mMutex. UpdateParameterNormalizedValue
// copies the parameter values into mGain and mRequiredLatency, and Render works from those copies.
// The mutex is not recursive, so calls that can lead back into an override that locks are made
// without holding it.
class GainEffect final : public AAX_CEffectParameters {
public:
  AAX_Result EffectInit() override {
    // Taking the id from the base class keeps it equal to the one the base treats as the master
    // bypass.
    AAX_CString bypassID;
    GetMasterBypassParameter(&bypassID);
    auto* bypass = new AAX_CParameter<bool>(bypassID.c_str(), "Master Bypass", false,
                                            AAX_CBinaryTaperDelegate<bool>(),
                                            AAX_CBinaryDisplayDelegate<bool>("bypass", "on"), true);
    // Render reads the bypass through this pointer and takes null as a sign that EffectInit has
    // not run.
    mBypass = bypass;
    // AAX_SUCCESS is 0, so or-ing the codes keeps success just when every call succeeded. After
    // several failures the result is a mix of codes, good for a test against success and nothing
    // finer.
    AAX_Result result = mParameterManager.AddParameter(bypass);
    result |= mParameterManager.AddParameter(new AAX_CParameter<double>(
        "1", "Gain", 1.0, AAX_CLinearTaperDelegate<double>(0.0, 2.0),
        AAX_CUnitDisplayDelegateDecorator<double>(AAX_CNumberDisplayDelegate<double, 2>(), "x"),
        true));
    auto* mode = new AAX_CParameter<int32_t>(
        "2", "Latency Mode", 0, AAX_CLinearTaperDelegate<int32_t>(0, 2),
        AAX_CStringDisplayDelegate<int32_t>({{0, "None"}, {1, "Short"}, {2, "Long"}}), true);
    // Three steps put the modes at 0, 0.5 and 1 normalized.
    mode->SetNumberOfSteps(3);
    mode->SetType(AAX_eParameterType_Discrete);
    result |= mParameterManager.AddParameter(mode);

    std::lock_guard lock(mMutex);
    Controller()->GetSampleRate(&mSampleRate);
    // Initialization counts as a reset, so the "resets" probe reads 1 before any offline change.
    ++mResets;
    return result;
  }

  AAX_Result UpdateParameterNormalizedValue(AAX_CParamID id, double value,
                                            AAX_EUpdateSource source) override {
    // The base class stores the value first; ReadParameters then picks it up. The lock is taken
    // after that call, because the base does not need it.
    const AAX_Result result =
        AAX_CEffectParameters::UpdateParameterNormalizedValue(id, value, source);
    if (result == AAX_SUCCESS) {
      std::lock_guard lock(mMutex);
      ReadParameters();
    }
    return result;
  }

  // Index 0 is the single valid one. The id is written on failure too, as 0, so the caller does
  // not keep an old one.
  AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) override {
    *chunkID = index == 0 ? kGainChunkID : 0;
    return index == 0 ? AAX_SUCCESS : AAX_ERROR_INVALID_CHUNK_INDEX;
  }

  AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) override {
    *size = chunkID == kGainChunkID ? sizeof(double[2]) : 0;
    return chunkID == kGainChunkID ? AAX_SUCCESS : AAX_ERROR_INVALID_CHUNK_ID;
  }

  AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) override {
    if (chunkID != kGainChunkID) {
      return AAX_ERROR_INVALID_CHUNK_ID;
    }
    double state[2];
    // The state is gathered in a local array and then stored in one go, so a chunk with too little
    // capacity is refused whole.
    State(state);
    return AAX_StoreChunkData(chunk, state, sizeof state) ? AAX_SUCCESS
                                                          : AAX_ERROR_INVALID_CHUNK_ID;
  }

  AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) override {
    if (chunkID != kGainChunkID) {
      return AAX_ERROR_INVALID_CHUNK_ID;
    }
    // The size must match exactly before the copy below reads its 16 bytes.
    if (chunk->fSize != static_cast<int32_t>(sizeof(double[2]))) {
      return AAX_SUCCESS; // a chunk that does not restore cleanly changes nothing
    }
    double state[2];
    // fData is raw bytes, so the values are copied out rather than read through a double pointer
    // that might be misaligned.
    std::memcpy(state, chunk->fData, sizeof state);
    // The chunk holds normalized values, in the order that State writes them.
    SetParameterNormalizedValue("1", state[0]);
    SetParameterNormalizedValue("2", state[1]);
    IncrementChangeCount();
    return AAX_SUCCESS;
  }

  AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual) override {
    // A chunk with another id is reported as equal, so it cannot mark the effect as changed.
    if (chunk->fChunkID != kGainChunkID) {
      *isEqual = true;
      return AAX_SUCCESS;
    }
    double state[2];
    // The size is compared first, so memcmp reads full chunks only. The comparison is by bytes:
    // any change in a stored value counts, however small.
    State(state);
    *isEqual = chunk->fSize == static_cast<int32_t>(sizeof state) &&
               std::memcmp(chunk->fData, state, sizeof state) == 0;
    return AAX_SUCCESS;
  }

  AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) override {
    // Entering and leaving offline mode both count as a reset. The lock ends with this branch,
    // before the base class gets the notification, as it does for every type.
    if (type == AAX_eNotificationEvent_EnteringOfflineMode ||
        type == AAX_eNotificationEvent_ExitingOfflineMode) {
      std::lock_guard lock(mMutex);
      mOffline = type == AAX_eNotificationEvent_EnteringOfflineMode;
      ++mResets;
    } else if (type == kGainNotifyGesture && data && size == sizeof(double)) {
      // This imitates a user's move on the gain control: touch, set, release. The order matters,
      // since the change has to fall inside the gesture. No lock is held, because setting a value
      // can lead back to UpdateParameterNormalizedValue.
      double value = 0.0;
      std::memcpy(&value, data, sizeof value);
      TouchParameter("1");
      SetParameterNormalizedValue("1", value);
      ReleaseParameter("1");
    } else if (type == kGainNotifyUnknownID) {
      // EffectInit registers no "99", so this sends a change for an id the effect does not have.
      SetParameterNormalizedValue("99", 0.25);
    }
    return AAX_CEffectParameters::NotificationReceived(type, data, size);
  }

  // Stores this object's address in the private data block, where RenderAll finds it. The block
  // holds a bare pointer and does not keep the effect alive.
  AAX_Result ResetFieldData(AAX_CFieldIndex index, void* data, uint32_t size) override {
    if (index == AAX_eField_PrivateData) {
      if (!data || size < sizeof(GainEffect*)) {
        return AAX_ERROR_INVALID_ARGUMENT;
      }
      // The address of "this" cannot be taken, hence the named copy.
      GainEffect* self = this;
      std::memcpy(data, &self, sizeof self);
      return AAX_SUCCESS;
    }
    return AAX_CEffectParameters::ResetFieldData(index, data, size);
  }

  // The lock is held for the whole block, so a parameter change takes effect between blocks and
  // not in the middle of one.
  void Render(const AAX_SRenderContext& context) noexcept {
    std::lock_guard lock(mMutex);
    const int32_t frames = *context.mNumSamples;
    AAX_EStemFormat in = AAX_eStemFormat_None;
    AAX_EStemFormat out = AAX_eStemFormat_None;
    if (!Controller() || !mBypass) { // rendered before Initialize: silence
      mRenderedUninitialized = true;
      return;
    }
    Controller()->GetInputStemFormat(&in);
    Controller()->GetOutputStemFormat(&out);
    // Latency is reported from here, and just when it differs from the last report. Both fields
    // start at 0, so mode None reports nothing at first, while a switch to Short reports 16 once.
    if (mReportedLatency != mRequiredLatency) {
      mReportedLatency = mRequiredLatency;
      Controller()->SetSignalLatency(mReportedLatency);
    }
    context.mTransport->GetCurrentNativeSampleLocation(&mLastSampleLocation);
    bool bypass = false;
    mBypass->GetValueAsBool(&bypass);
    const int32_t nIn = AAX_STEM_FORMAT_CHANNEL_COUNT(in);
    // Index 0 stands for "not connected"; any other value selects the side chain's buffer among
    // the inputs.
    const int32_t sc = *context.mSideChainIndex;
    const float* sideChain = sc != 0 ? context.mInputs[sc] : nullptr;
    for (int32_t c = 0; c < AAX_STEM_FORMAT_CHANNEL_COUNT(out); ++c) {
      // Outputs beyond the input count repeat the last input, so mono into stereo feeds input 0 to
      // both sides.
      const float* src = context.mInputs[c < nIn ? c : nIn - 1];
      float* dst = context.mOutputs[c];
      for (int32_t s = 0; s < frames; ++s) {
        // Bypass copies the input and leaves out the side chain as well. Otherwise an input of 0.5
        // with gain 2 and a side chain sample of 0.25 gives 1.25.
        dst[s] = bypass ? src[s]
                        : static_cast<float>(src[s] * mGain) + (sideChain ? sideChain[s] : 0.0f);
      }
    }
    ++mBlocks;
  }

  // Counters and flags all come back as double, so one exported function can serve every question.
  // An unknown name gives -1.0, which "sampleLocation" can also give before the first render.
  double Probe(const std::string& what) {
    std::lock_guard lock(mMutex);
    if (what == "offline")
      return mOffline ? 1.0 : 0.0;
    if (what == "resets")
      return mResets;
    if (what == "sampleRate")
      return mSampleRate;
    if (what == "blocks")
      return mBlocks;
    if (what == "sampleLocation")
      return static_cast<double>(mLastSampleLocation);
    if (what == "renderedUninitialized")
      return mRenderedUninitialized ? 1.0 : 0.0;
    return -1.0;
  }

private:
  // The caller holds mMutex, and both parameters must have been added. Real values are read here,
  // so mGain is 0..2 and m is the mode's number.
  void ReadParameters() {
    AAX_IParameter* gain = mParameterManager.GetParameterByID("1");
    AAX_IParameter* mode = mParameterManager.GetParameterByID("2");
    gain->GetValueAsDouble(&mGain);
    int32_t m = 0;
    mode->GetValueAsInt32(&m);
    mRequiredLatency = kLatencyByMode[m];
  }

  // Fills in normalized values: the default gain of 1.0 in 0..2 is stored as 0.5. SetChunk depends
  // on this order, gain first.
  void State(double state[2]) {
    GetParameterNormalizedValue("1", &state[0]);
    GetParameterNormalizedValue("2", &state[1]);
  }

  std::mutex mMutex;
  AAX_IParameter* mBypass = nullptr;
  double mGain = 1.0;
  // ReadParameters sets the required latency, Render the reported one; a difference between them
  // is what triggers the next report.
  int32_t mRequiredLatency = 0;
  int32_t mReportedLatency = 0;
  double mSampleRate = 0.0;
  int mResets = 0;
  int mBlocks = 0;
  bool mOffline = false;
  bool mRenderedUninitialized = false;
  // Stays -1 until Render has asked the transport.
  int64_t mLastSampleLocation = -1;
};

// Leaves traces of the GUI calls in the FakeNativeView that the host passes as container, where a
// test can read them. Without a container, View() is null and the view calls do nothing.
class GainGUI final : public AAX_CEffectGUI {
public:
  AAX_Result GetViewSize(AAX_Point* size) override {
    size->vert = 100.0f;
    size->horz = 200.0f;
    return AAX_SUCCESS;
  }

  // Without a view, or with an id the effect does not know, nothing is recorded, and the answer is
  // still success.
  AAX_Result ParameterUpdated(AAX_CParamID id) override {
    double value = 0.0;
    if (View() && GetEffectParameters()->GetParameterNormalizedValue(id, &value) == AAX_SUCCESS) {
      View()->updatedValue = value;
    }
    return AAX_SUCCESS;
  }

private:
  // The container pointer carries no type, so the cast relies on the host passing a
  // FakeNativeView.
  FakeNativeView* View() const { return static_cast<FakeNativeView*>(GetViewContainerPtr()); }

  // CreateViewContainer copies this flag into the view, which shows whether the contents were
  // created before the container.
  void CreateViewContents() override { mContents = true; }

  void CreateViewContainer() override {
    if (FakeNativeView* view = View()) {
      view->open = 1;
      view->contentsCreated = mContents;
      // The same size as GetViewSize answers: 100 high, 200 wide.
      AAX_Point size{100.0f, 200.0f};
      GetViewContainer()->SetViewSize(size);
      // The container's answer to a click with two modifiers is kept in the view for the test to
      // check.
      view->mouseDownAnswer = GetViewContainer()->HandleParameterMouseDown(
          "1", AAX_eModifiers_Shift | AAX_eModifiers_Command);
    }
  }

  // The view belongs to the host, so it is marked closed and not deleted.
  void DeleteViewContainer() override {
    if (FakeNativeView* view = View()) {
      view->open = 0;
    }
  }

  bool mContents = false;
};

// end points one past the last context, so an empty range renders nothing. Each context leads to
// its own effect through the pointer that ResetFieldData stored, which lets one callback serve
// several instances.
void RenderAll(AAX_SRenderContext* const begin[], const void* end) {
  for (AAX_SRenderContext* const* context = begin; context != end; ++context) {
    GainEffect* effect = nullptr;
    std::memcpy(&effect, (*context)->mPrivateData, sizeof effect);
    effect->Render(**context);
  }
}

AAX_IEffectParameters* CreateEffect() {
  return new GainEffect();
}
AAX_IEffectGUI* CreateGUI() {
  return new GainGUI();
}

// The variable is read again at each call, so a test can set it before registering. Unset counts
// as "", the normal registration; "throw" and "badlayout" are the values that change it.
std::string Mode() {
  const char* mode = std::getenv("GAINTEST_MODE");
  return mode ? mode : "";
}

} // namespace

AAX_Result GetEffectDescriptions(AAX_ICollection* collection) {
  // Throws before the collection is touched, to show what registration does with an exception.
  if (Mode() == "throw") {
    throw std::runtime_error("registration refused");
  }
  AAX_IEffectDescriptor* descriptor = collection->NewDescriptor();
  if (!descriptor) {
    return AAX_ERROR_NULL_OBJECT;
  }
  AAX_Result result = descriptor->AddName("GainTest");
  result |= collection->AddPackageName("GainTest");
  result |= descriptor->AddCategory(AAX_ePlugInCategory_Dynamics);
  const AAX_EStemFormat formats[] = {AAX_eStemFormat_Mono, AAX_eStemFormat_Stereo};
  // The last character of a four-character code is its lowest byte, so adding i turns "GTN1" into
  // "GTN2" and "GTA1" into "GTA2". Mono and stereo thus get distinct ids under one product.
  for (int i = 0; i < 2; ++i) {
    AAX_SPlugInSetupInfo setup;
    setup.mInputStemFormat = formats[i];
    setup.mOutputStemFormat = formats[i];
    setup.mPluginID_Native = AAX_FourCC("GTN1") + static_cast<AAX_CTypeID>(i);
    setup.mPluginID_AudioSuite = AAX_FourCC("GTA1") + static_cast<AAX_CTypeID>(i);
    setup.mManufacturerID = kGainManufacturer;
    setup.mProductID = kGainProduct;
    setup.mUseSideChainInput = true;
    setup.mRenderCallback = &RenderAll;
    result |= AAX_CEffectParameters::StaticDescribe(descriptor, setup);
  }
  // Adds one more component, whose audio input sits on the field of the side chain index, on top
  // of the two regular ones.
  if (Mode() == "badlayout") {
    AAX_IComponentDescriptor* component = descriptor->NewComponentDescriptor();
    result |= component->AddAudioIn(AAX_eField_SideChainIndex);
  }
  // The factories travel as untyped function pointers, so their signatures must match what the
  // caller casts them back to; the compiler cannot check this.
  result |= descriptor->AddProcPtr(reinterpret_cast<AAX_CProcPtr>(&CreateEffect),
                                   AAX_eProcPtrID_Create_EffectParameters);
  result |= descriptor->AddProcPtr(reinterpret_cast<AAX_CProcPtr>(&CreateGUI),
                                   AAX_eProcPtrID_Create_EffectGUI);
  // The effect is added when every step so far succeeded. The manufacturer name and version are
  // set regardless, and an earlier failure stays in result.
  if (result == AAX_SUCCESS) {
    result |= collection->AddEffect("com.example.aax.GainTest", descriptor);
  }
  result |= collection->SetManufacturerName("Example");
  result |= collection->SetPackageVersion(0x10203);
  return result;
}

extern "C" {
// C linkage keeps the exported name unmangled, so a host can look it up. The catch turns an
// exception, such as the one from mode "throw", into an error code before it reaches the host.
AAX_EXPORT AAX_Result ACFRegisterPlugin(AAX_ICollection* collection) {
  try {
    return AAX_ACFRegisterPlugin(collection);
  } catch (...) {
    return AAX_ERROR_UNIMPLEMENTED;
  }
}
AAX_EXPORT AAX_Result ACFRegisterComponent(AAX_ICollection* collection, uint32_t index) {
  return AAX_ACFRegisterComponent(collection, index);
}
AAX_EXPORT AAX_Result ACFGetClassFactory(AAX_CTypeID classID, void** factory) {
  return AAX_ACFGetClassFactory(classID, factory);
}
AAX_EXPORT AAX_Result ACFCanUnloadNow() {
  try {
    return AAX_ACFCanUnloadNow();
  } catch (...) {
    return AAX_ERROR_UNIMPLEMENTED;
  }
}
AAX_EXPORT AAX_Result ACFStartup() {
  try {
    return AAX_ACFStartup();
  } catch (...) {
    return AAX_ERROR_UNIMPLEMENTED;
  }
}
AAX_EXPORT AAX_Result ACFShutdown() {
  try {
    return AAX_ACFShutdown();
  } catch (...) {
    return AAX_ERROR_UNIMPLEMENTED;
  }
}
AAX_EXPORT AAX_Result ACFGetSDKVersion(uint64_t* version) {
  return AAX_ACFGetSDKVersion(version);
}

AAX_EXPORT double GainTest_Probe(void* effect, const char* what) {
  // The void pointer is first cast to the interface type that CreateEffect returned, since a
  // direct cast to GainEffect could miss a base offset. The dynamic cast then gives null for a
  // null pointer or another effect class, answered with -2.0 to differ from the -1.0 for an
  // unknown name. what must not be null, because it becomes a std::string.
  auto* gain = dynamic_cast<GainEffect*>(static_cast<AAX_IEffectParameters*>(effect));
  return gain ? gain->Probe(what) : -2.0;
}
}
