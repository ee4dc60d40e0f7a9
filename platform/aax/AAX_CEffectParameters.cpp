/*
 * Supplies the default host-side behaviour of an effect: parameter queries and updates go to
 * mParameterManager, requests to the host go through the stored controller, and chunk calls are
 * refused until a derived class overrides them. Initialize has to come first, because it stores
 * the controller and then runs EffectInit, where a derived class publishes its parameters. A value
 * the plug-in wants to set makes a round trip: the request goes out through the controller, and
 * the host's update call stores it, marks it dirty and raises the change count. StaticDescribe
 * needs no instance and reports the plug-in type to the host.
 */
#include "platform/aax/AAX_CEffectParameters.h"

#include "platform/aax/AAX_Exports.h"

#include <cstring>

namespace {
// Atomic, so objects created and deleted on different threads are counted without a lock.
std::atomic<int32_t> gLiveObjects{0};
// More chunks than any effect declares; bounds the count when an override never fails.
constexpr int32_t kMaxChunks = 64;
} // namespace

// Calls must balance: the constructor below passes 1 and the destructor -1, and an unpaired call
// would leave the count wrong from then on.
void AAX_CountLiveObject(int32_t delta) {
  gLiveObjects.fetch_add(delta);
}
int32_t AAX_LiveObjectCount() {
  return gLiveObjects.load();
}

AAX_CEffectParameters::AAX_CEffectParameters() {
  AAX_CountLiveObject(1);
}
AAX_CEffectParameters::~AAX_CEffectParameters() {
  AAX_CountLiveObject(-1);
}

AAX_Result AAX_CEffectParameters::Initialize(AAX_IController* controller) {
  if (!controller) {
    return AAX_ERROR_NULL_OBJECT;
  }
  // Stored before EffectInit runs, so an override can already send requests to the host. If
  // EffectInit fails, its result is returned and the controller stays stored.
  mController = controller;
  return EffectInit();
}

AAX_Result AAX_CEffectParameters::Uninitialize() {
  // From here on the request methods answer AAX_ERROR_NULL_OBJECT. The parameters are kept, so
  // value queries still work.
  mController = nullptr;
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfParameters(int32_t* count) const {
  if (!count) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *count = mParameterManager.NumParameters();
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterIDFromIndex(int32_t index,
                                                          AAX_CString* identifier) const {
  if (!identifier) {
    return AAX_ERROR_NULL_OBJECT;
  }
  // The manager answers null for a negative or too large index, so the test below is the range
  // check too.
  const AAX_IParameter* parameter = mParameterManager.GetParameter(index);
  if (!parameter) {
    return AAX_ERROR_INVALID_PARAMETER_ID;
  }
  *identifier = parameter->Identifier();
  return AAX_SUCCESS;
}

AAX_IParameter* AAX_CEffectParameters::GetParameter(AAX_CParamID identifier) const {
  return mParameterManager.GetParameterByID(identifier);
}

AAX_Result AAX_CEffectParameters::GetMasterBypassParameter(AAX_CString* identifier) const {
  if (!identifier) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *identifier = kAAX_MasterBypassID;
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterNormalizedValue(AAX_CParamID identifier,
                                                              double* normalized) const {
  if (!normalized) {
    return AAX_ERROR_NULL_OBJECT;
  }
  // A null identifier also ends up here as a failed lookup; *normalized is then left untouched.
  const AAX_IParameter* parameter = mParameterManager.GetParameterByID(identifier);
  if (!parameter) {
    return AAX_ERROR_INVALID_PARAMETER_ID;
  }
  *normalized = parameter->GetNormalizedValue();
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedValue(AAX_CParamID identifier,
                                                                 double normalized,
                                                                 AAX_EUpdateSource) {
  AAX_IParameter* parameter = mParameterManager.GetParameterByID(identifier);
  if (!parameter) {
    return AAX_ERROR_INVALID_PARAMETER_ID;
  }
  // The parameter keeps the real value, not the position, so a stepped one can read back
  // differently: 0.3 on a linear integer range 0..4 gives 1.2, is stored as 1 and reads back as
  // 0.25.
  parameter->UpdateNormalizedValue(normalized);
  const AAX_Result result = mPacketDispatcher.SetDirty(identifier);
  // Counts an update even when the new value equals the old one.
  IncrementChangeCount();
  return result;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChanges(int32_t* changes) const {
  if (!changes) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *changes = mNumChanges.load(std::memory_order_relaxed);
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChunks(int32_t* count) {
  if (!count) {
    return AAX_ERROR_NULL_OBJECT;
  }
  int32_t n = 0;
  AAX_CTypeID id = 0;
  // The call is virtual, so an override decides the count. The first refusal ends it: with 0 and 1
  // accepted and 2 refused the answer is 2, and indices after a gap are not seen.
  while (n < kMaxChunks && GetChunkIDFromIndex(n, &id) == AAX_SUCCESS) {
    ++n;
  }
  *count = n;
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetChunkIDFromIndex(int32_t, AAX_CTypeID* chunkID) {
  // The output is cleared along with the error, so a caller that ignores the result does not read
  // a stale ID.
  if (chunkID) {
    *chunkID = 0;
  }
  return AAX_ERROR_INVALID_CHUNK_INDEX;
}

AAX_Result AAX_CEffectParameters::GetChunkSize(AAX_CTypeID, uint32_t* size) {
  if (size) {
    *size = 0;
  }
  return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::GetChunk(AAX_CTypeID, AAX_SPlugInChunk*) {
  return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::SetChunk(AAX_CTypeID, const AAX_SPlugInChunk*) {
  return AAX_ERROR_INVALID_CHUNK_ID;
}

// The chunk is not looked at; an override that stores chunks has to do the real comparison.
AAX_Result AAX_CEffectParameters::CompareActiveChunk(const AAX_SPlugInChunk*, bool* isEqual) {
  if (!isEqual) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *isEqual = true;
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::NotificationReceived(AAX_CTypeID, const void*, uint32_t) {
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::ResetFieldData(AAX_CFieldIndex, void* data, uint32_t size) {
  if (!data) {
    return AAX_ERROR_NULL_OBJECT;
  }
  // Clears exactly size bytes. An override that keeps a pointer in the field has to write it
  // itself.
  std::memset(data, 0, size);
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::TouchParameter(AAX_CParamID identifier) {
  // The controller is null before Initialize and again after Uninitialize.
  return mController ? mController->TouchParameter(identifier) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_CEffectParameters::ReleaseParameter(AAX_CParamID identifier) {
  return mController ? mController->ReleaseParameter(identifier) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_CEffectParameters::SetParameterNormalizedValue(AAX_CParamID identifier,
                                                              double normalized) {
  return mController ? mController->SetParameterNormalizedValue(identifier, normalized)
                     : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_CEffectParameters::StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                                 const AAX_SPlugInSetupInfo& setup) {
  // Checked before a component is requested, so a refused set-up leaves the descriptor as it was.
  if (!descriptor || !setup.mRenderCallback) {
    return AAX_ERROR_NULL_OBJECT;
  }
  AAX_IComponentDescriptor* component = descriptor->NewComponentDescriptor();
  if (!component) {
    return AAX_ERROR_NULL_OBJECT;
  }
  // A failure does not stop the later calls. The OR equals AAX_SUCCESS only if all of them
  // succeeded, but different errors blend: -20006 | -20007 gives -20005. Compare the result with
  // AAX_SUCCESS, not with a particular error code.
  AAX_Result result = AAX_SUCCESS;
  result |= component->AddEmptyField(AAX_eField_GlobalMIDI);
  result |= component->AddEmptyField(AAX_eField_InputMIDI);
  result |= component->AddMIDINode(AAX_eField_Transport, AAX_eMIDINodeType_Transport,
                                   setup.mTransportName, setup.mTransportMask);
  result |= component->AddAudioIn(AAX_eField_AudioInputs);
  result |= component->AddAudioOut(AAX_eField_AudioOutputs);
  // The empty field keeps index 5 occupied; without it the buffer length, meters and private data
  // would no longer match their places in the context.
  result |= setup.mUseSideChainInput ? component->AddSideChainIn(AAX_eField_SideChainIndex)
                                     : component->AddEmptyField(AAX_eField_SideChainIndex);
  result |= component->AddAudioBufferLength(AAX_eField_BufferLength);
  result |= component->AddMeters(AAX_eField_Meters, nullptr, 0);
  result |= component->AddPrivateData(AAX_eField_PrivateData, setup.mPrivateDataSize);

  AAX_IPropertyMap* properties = component->NewPropertyMap();
  if (!properties) {
    // Keeps the errors gathered so far. The component has no render callback yet and is not added
    // to the descriptor.
    return result | AAX_ERROR_NULL_OBJECT;
  }
  // The int64_t argument takes signed and unsigned 32-bit values alike, and the cast keeps the low
  // 32 bits: 0xFFFFFFFF is passed on as -1.
  const auto add = [&](AAX_EProperty property, int64_t value) {
    result |= properties->AddProperty(property, static_cast<int32_t>(value));
  };
  add(AAX_eProperty_ManufacturerID, setup.mManufacturerID);
  add(AAX_eProperty_ProductID, setup.mProductID);
  add(AAX_eProperty_PlugInID_Native, setup.mPluginID_Native);
  add(AAX_eProperty_PlugInID_AudioSuite, setup.mPluginID_AudioSuite);
  add(AAX_eProperty_InputStemFormat, setup.mInputStemFormat);
  add(AAX_eProperty_OutputStemFormat, setup.mOutputStemFormat);
  add(AAX_eProperty_SupportsSideChainInput, setup.mUseSideChainInput ? 1 : 0);
  add(AAX_eProperty_CanBypass, setup.mCanBypass ? 1 : 0);
  add(AAX_eProperty_LatencyContribution, setup.mLatency);
  // The properties are complete before they go in with the callback, and the component is complete
  // before it is added.
  result |= component->AddProcessProc_Native(setup.mRenderCallback, properties);
  result |= descriptor->AddComponent(component);
  return result;
}
