// The effect-parameters object: the host's handle on one plug-in instance, and the base the
// program's binding derives from.
#pragma once

#include "platform/aax/AAX.h"
#include "platform/aax/AAX_CParameterManager.h"
#include "platform/aax/AAX_Description.h"
#include "platform/aax/AAX_HostInterfaces.h"

#include <atomic>

// What the host calls. Every operation runs on the host main thread unless it says otherwise.
class AAX_IEffectParameters {
public:
  virtual ~AAX_IEffectParameters() = default;

  // Connects the instance to its host; the object then publishes its parameters.
  virtual AAX_Result Initialize(AAX_IController* controller) = 0;
  // Before the host deletes the object; the controller is not used afterwards.
  virtual AAX_Result Uninitialize() = 0;

  virtual AAX_Result GetNumberOfParameters(int32_t* count) const = 0;
  virtual AAX_Result GetParameterIDFromIndex(int32_t index, AAX_CString* identifier) const = 0;
  // The published parameter, for its description and value text; null when not held.
  virtual AAX_IParameter* GetParameter(AAX_CParamID identifier) const = 0;
  virtual AAX_Result GetMasterBypassParameter(AAX_CString* identifier) const = 0;
  // Any thread.
  virtual AAX_Result GetParameterNormalizedValue(AAX_CParamID identifier,
                                                 double* normalized) const = 0;
  // A new value from the host (automation, a control surface, or the answer to the plug-in's
  // own set-value request).
  virtual AAX_Result UpdateParameterNormalizedValue(AAX_CParamID identifier, double normalized,
                                                    AAX_EUpdateSource source) = 0;
  // How many plug-in changes were counted (the host uses it to mark its project changed).
  virtual AAX_Result GetNumberOfChanges(int32_t* changes) const = 0;

  // State chunks stored with the host's project.
  virtual AAX_Result GetNumberOfChunks(int32_t* count) = 0;
  virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) = 0;
  virtual AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) = 0;
  // chunk->fData holds chunk->fCapacity bytes, sized from GetChunkSize.
  virtual AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) = 0;
  virtual AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) = 0;
  virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual) = 0;

  virtual AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) = 0;
  // The host sets up a render-context field it owns (the private-data field) before the
  // first render call.
  virtual AAX_Result ResetFieldData(AAX_CFieldIndex index, void* data, uint32_t size) = 0;
};

class AAX_CEffectParameters : public AAX_IEffectParameters {
public:
  AAX_CEffectParameters();
  ~AAX_CEffectParameters() override;
  AAX_CEffectParameters(const AAX_CEffectParameters&) = delete;
  AAX_CEffectParameters& operator=(const AAX_CEffectParameters&) = delete;

  // Stores the controller and calls EffectInit. AAX_ERROR_NULL_OBJECT without a controller.
  AAX_Result Initialize(AAX_IController* controller) override;
  AAX_Result Uninitialize() override;

  AAX_Result GetNumberOfParameters(int32_t* count) const override;
  AAX_Result GetParameterIDFromIndex(int32_t index, AAX_CString* identifier) const override;
  AAX_IParameter* GetParameter(AAX_CParamID identifier) const override;
  // The identifier text "MasterBypassID".
  AAX_Result GetMasterBypassParameter(AAX_CString* identifier) const override;
  AAX_Result GetParameterNormalizedValue(AAX_CParamID identifier,
                                         double* normalized) const override;
  // Default: store the value in the parameter, mark it dirty, count a change.
  AAX_Result UpdateParameterNormalizedValue(AAX_CParamID identifier, double normalized,
                                            AAX_EUpdateSource source) override;
  AAX_Result GetNumberOfChanges(int32_t* changes) const override;

  // Counts the indices from 0 on that GetChunkIDFromIndex accepts.
  AAX_Result GetNumberOfChunks(int32_t* count) override;
  // Defaults: no chunks (-20006 / -20007); CompareActiveChunk answers equal.
  AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) override;
  AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) override;
  AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) override;
  AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) override;
  AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual) override;

  // Default: accepts every notification.
  AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) override;
  // Default: fills the field with zeros.
  AAX_Result ResetFieldData(AAX_CFieldIndex index, void* data, uint32_t size) override;

  // Describes one plug-in type: one component with the fields of AAX_SRenderContext in order
  // (empty global and input MIDI, the transport node, audio in and out, the side chain or an
  // empty field, buffer length, no meters, private data), the setup's properties and its
  // render callback. Returns the OR of every result.
  static AAX_Result StaticDescribe(AAX_IEffectDescriptor* descriptor,
                                   const AAX_SPlugInSetupInfo& setup);

protected:
  // Host main thread, from Initialize: publish the parameters here.
  virtual AAX_Result EffectInit() { return AAX_SUCCESS; }

  // Requests to the host (host main thread). AAX_ERROR_NULL_OBJECT before Initialize.
  // SetParameterNormalizedValue does not change the parameter: the host answers through
  // UpdateParameterNormalizedValue.
  AAX_Result TouchParameter(AAX_CParamID identifier);
  AAX_Result ReleaseParameter(AAX_CParamID identifier);
  AAX_Result SetParameterNormalizedValue(AAX_CParamID identifier, double normalized);

  // Any thread.
  void IncrementChangeCount() { mNumChanges.fetch_add(1, std::memory_order_relaxed); }
  AAX_IController* Controller() const { return mController; }

  AAX_CParameterManager mParameterManager;
  AAX_CPacketDispatcher mPacketDispatcher;

private:
  AAX_IController* mController = nullptr;
  std::atomic<int32_t> mNumChanges{0};
};

// The identifier every effect's master-bypass parameter uses.
inline constexpr const char* kAAX_MasterBypassID = "MasterBypassID";
