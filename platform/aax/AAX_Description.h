// Objects the host hands to the plug-in's description function at registration (host main
// thread). The host owns every object it hands out; they live until registration is read.
#pragma once

#include "platform/aax/AAX.h"
#include "platform/aax/AAX_Context.h"

class AAX_IEffectParameters;
class AAX_IEffectGUI;

// Creation procedures, registered with AddProcPtr as AAX_CProcPtr and called by the host after
// casting back to the type their identifier gives.
using AAX_CProcPtr = void (*)();
using AAX_CProcPtrID = int32_t;
using AAX_CreateEffectParametersProc = AAX_IEffectParameters* (*)();
using AAX_CreateEffectGUIProc = AAX_IEffectGUI* (*)();
constexpr AAX_CProcPtrID AAX_eProcPtrID_Create_EffectParameters = 0;
constexpr AAX_CProcPtrID AAX_eProcPtrID_Create_EffectGUI = 1;

enum AAX_EProperty : int32_t {
  AAX_eProperty_ManufacturerID = 1,
  AAX_eProperty_ProductID = 2,
  AAX_eProperty_PlugInID_Native = 3,
  AAX_eProperty_PlugInID_AudioSuite = 4,
  AAX_eProperty_InputStemFormat = 5,
  AAX_eProperty_OutputStemFormat = 6,
  AAX_eProperty_SupportsSideChainInput = 7,
  AAX_eProperty_CanBypass = 8,
  AAX_eProperty_LatencyContribution = 9,
};

enum AAX_EMIDINodeType : int32_t {
  AAX_eMIDINodeType_LocalInput = 0,
  AAX_eMIDINodeType_LocalOutput = 1,
  AAX_eMIDINodeType_Global = 2,
  AAX_eMIDINodeType_Transport = 3,
};

class AAX_IPropertyMap {
public:
  virtual ~AAX_IPropertyMap() = default;
  // A property added again takes the new value.
  virtual AAX_Result AddProperty(AAX_EProperty property, int32_t value) = 0;
  virtual bool GetProperty(AAX_EProperty property, int32_t* value) const = 0;
};

// One algorithm: the render context's fields, then one native render callback per plug-in
// type (each with its own properties). Field indices are AAX_EContextField values.
class AAX_IComponentDescriptor {
public:
  virtual ~AAX_IComponentDescriptor() = default;
  // A field that is present in the context but not used.
  virtual AAX_Result AddEmptyField(AAX_CFieldIndex index) = 0;
  // MIDI nodes and the transport node (type AAX_eMIDINodeType_Transport).
  virtual AAX_Result AddMIDINode(AAX_CFieldIndex index, AAX_EMIDINodeType type, const char* name,
                                 uint32_t channelMask) = 0;
  virtual AAX_Result AddAudioIn(AAX_CFieldIndex index) = 0;
  virtual AAX_Result AddAudioOut(AAX_CFieldIndex index) = 0;
  virtual AAX_Result AddSideChainIn(AAX_CFieldIndex index) = 0;
  virtual AAX_Result AddAudioBufferLength(AAX_CFieldIndex index) = 0;
  virtual AAX_Result AddMeters(AAX_CFieldIndex index, const AAX_CTypeID* meterIDs,
                               uint32_t meterCount) = 0;
  virtual AAX_Result AddPrivateData(AAX_CFieldIndex index, int32_t sizeInBytes) = 0;
  // Owned by this descriptor.
  virtual AAX_IPropertyMap* NewPropertyMap() = 0;
  virtual AAX_Result AddProcessProc_Native(AAX_CProcessProc renderCallback,
                                           AAX_IPropertyMap* properties) = 0;
};

class AAX_IEffectDescriptor {
public:
  virtual ~AAX_IEffectDescriptor() = default;
  virtual AAX_Result AddName(const char* name) = 0;
  // AAX_EPlugInCategory bits; several calls add up.
  virtual AAX_Result AddCategory(uint32_t category) = 0;
  // Owned by this descriptor; null when the host cannot give one.
  virtual AAX_IComponentDescriptor* NewComponentDescriptor() = 0;
  virtual AAX_Result AddComponent(AAX_IComponentDescriptor* component) = 0;
  virtual AAX_Result AddProcPtr(AAX_CProcPtr procedure, AAX_CProcPtrID procID) = 0;
};

class AAX_ICollection {
public:
  virtual ~AAX_ICollection() = default;
  // Owned by the collection; null when the host cannot give one.
  virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
  virtual AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) = 0;
  virtual AAX_Result SetManufacturerName(const char* name) = 0;
  virtual AAX_Result AddPackageName(const char* name) = 0;
  virtual AAX_Result SetPackageVersion(uint32_t version) = 0;
};

// What one plug-in type needs to be described; see AAX_CEffectParameters::StaticDescribe.
struct AAX_SPlugInSetupInfo {
  AAX_EStemFormat mInputStemFormat = AAX_eStemFormat_Mono;
  AAX_EStemFormat mOutputStemFormat = AAX_eStemFormat_Mono;
  AAX_CTypeID mPluginID_Native = 0;
  AAX_CTypeID mPluginID_AudioSuite = 0;
  AAX_CTypeID mManufacturerID = 0;
  AAX_CTypeID mProductID = 0;
  const char* mTransportName = "Transport";
  uint32_t mTransportMask = 0xFFFF;
  bool mUseSideChainInput = false;
  bool mCanBypass = true;
  int32_t mLatency = 0;
  // The private-data field holds the pointer to the effect object.
  int32_t mPrivateDataSize = static_cast<int32_t>(sizeof(void*));
  AAX_CProcessProc mRenderCallback = nullptr;
};
