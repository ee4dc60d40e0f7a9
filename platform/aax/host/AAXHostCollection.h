// The host's description objects: what a bundle's registration fills in.
#pragma once

#include "platform/aax/host/AAXHost.h"

#include <map>

namespace aaxhost {

// Holds one integer per property for HostComponentDescriptor::Types() to read back later. One map
// may serve several render callbacks.
class HostPropertyMap final : public AAX_IPropertyMap {
public:
  AAX_Result AddProperty(AAX_EProperty property, int32_t value) override;
  bool GetProperty(AAX_EProperty property, int32_t* value) const override;

private:
  std::map<AAX_EProperty, int32_t> mValues;
};

// Gathers one component's fields and render callbacks. Fields are checked as they arrive, while
// properties are not looked at until Types() runs.
class HostComponentDescriptor final : public AAX_IComponentDescriptor {
public:
  explicit HostComponentDescriptor(std::string* problem) : mProblem(problem) {}

  AAX_Result AddEmptyField(AAX_CFieldIndex index) override;
  AAX_Result AddMIDINode(AAX_CFieldIndex index, AAX_EMIDINodeType type, const char* name,
                         uint32_t channelMask) override;
  AAX_Result AddAudioIn(AAX_CFieldIndex index) override;
  AAX_Result AddAudioOut(AAX_CFieldIndex index) override;
  AAX_Result AddSideChainIn(AAX_CFieldIndex index) override;
  AAX_Result AddAudioBufferLength(AAX_CFieldIndex index) override;
  AAX_Result AddMeters(AAX_CFieldIndex index, const AAX_CTypeID* meterIDs,
                       uint32_t meterCount) override;
  AAX_Result AddPrivateData(AAX_CFieldIndex index, int32_t sizeInBytes) override;
  AAX_IPropertyMap* NewPropertyMap() override;
  AAX_Result AddProcessProc_Native(AAX_CProcessProc renderCallback,
                                   AAX_IPropertyMap* properties) override;

  // One type per render callback, fields included.
  std::vector<TypeDescription> Types() const;

private:
  AAX_Result AddField(FieldDeclaration field);
  AAX_Result Fail(const std::string& problem);

  // Not owned; points at the collection's string, which must outlive this descriptor's last
  // declaration.
  std::string* mProblem;
  std::vector<FieldDeclaration> mFields;
  // Owned through unique pointers so that addresses held by the bundle and by mProcs survive
  // growth of the vector.
  std::vector<std::unique_ptr<HostPropertyMap>> mPropertyMaps;
  // Each map pointer refers to an entry of mPropertyMaps.
  std::vector<std::pair<AAX_CProcessProc, const HostPropertyMap*>> mProcs;
};

// Holds one effect's declarations until Describe() copies them out. The identifier is paired with
// it by HostCollection::AddEffect.
class HostEffectDescriptor final : public AAX_IEffectDescriptor {
public:
  explicit HostEffectDescriptor(std::string* problem) : mProblem(problem) {}

  AAX_Result AddName(const char* name) override;
  AAX_Result AddCategory(uint32_t category) override;
  AAX_IComponentDescriptor* NewComponentDescriptor() override;
  AAX_Result AddComponent(AAX_IComponentDescriptor* component) override;
  AAX_Result AddProcPtr(AAX_CProcPtr procedure, AAX_CProcPtrID procID) override;

  EffectDescription Describe(const std::string& effectID) const;

private:
  AAX_Result Fail(const std::string& problem);

  std::string* mProblem;
  std::vector<std::string> mNames;
  uint32_t mCategories = 0;
  // Owns each component made, whether or not it was added.
  std::vector<std::unique_ptr<HostComponentDescriptor>> mComponents;
  // Entries of mComponents in the order added, without duplicates; Describe() reads only these.
  std::vector<const HostComponentDescriptor*> mAdded;
  // Both procedures stay null unless the bundle registers them.
  AAX_CreateEffectParametersProc mCreateEffect = nullptr;
  AAX_CreateEffectGUIProc mCreateGUI = nullptr;
};

// Root of the declaration tree, filled by the bundle during registration. It owns the descriptors
// and the one problem string they write to.
class HostCollection final : public AAX_ICollection {
public:
  AAX_IEffectDescriptor* NewDescriptor() override;
  AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) override;
  AAX_Result SetManufacturerName(const char* name) override;
  AAX_Result AddPackageName(const char* name) override;
  AAX_Result SetPackageVersion(uint32_t version) override;

  // What was declared, read once registration is over.
  PluginDescription Describe() const;
  // The first thing the bundle declared wrongly, or empty.
  const std::string& Problem() const { return mProblem; }

private:
  AAX_Result Fail(const std::string& problem);

  std::vector<std::unique_ptr<HostEffectDescriptor>> mDescriptors;
  // Identifiers are unique and not empty, and each pointer refers to an entry of mDescriptors.
  std::vector<std::pair<std::string, const HostEffectDescriptor*>> mEffects;
  PluginDescription mDescription; // everything but the effects
  // Written by Fail here and, through their pointers, by the descriptors below; once set, it is
  // not overwritten.
  std::string mProblem;
};

} // namespace aaxhost
