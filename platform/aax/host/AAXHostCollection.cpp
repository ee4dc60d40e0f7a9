/*
 * Collects what a bundle declares during registration and turns it into plain description structs
 * that the host can read afterwards. The bundle asks the collection for effect descriptors, an
 * effect for components and a component for property maps; each parent owns what it made and
 * accepts back only its own children. Where a declaration is refused through Fail, the first
 * message is kept in one string that the collection shares with everything below it. Describe()
 * then walks from the added effects down to the render callbacks and copies what it finds, so it
 * has to run after registration.
 */
#include "platform/aax/host/AAXHostCollection.h"

#include <algorithm>

namespace aaxhost {

namespace {

// Largest private-data block a host hands out.
constexpr int32_t kMaxPrivateDataSize = 4096;

// Worded to complete the message in AddField, as in "cannot hold meters" or "cannot hold a MIDI
// node".
const char* KindName(FieldKind kind) {
  switch (kind) {
  case FieldKind::Empty:
    return "an empty field";
  case FieldKind::MIDINode:
    return "a MIDI node";
  case FieldKind::AudioIn:
    return "audio inputs";
  case FieldKind::AudioOut:
    return "audio outputs";
  case FieldKind::SideChainIn:
    return "a side-chain input";
  case FieldKind::BufferLength:
    return "the buffer length";
  case FieldKind::Meters:
    return "meters";
  case FieldKind::PrivateData:
    return "private data";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "?";
}

// What each slot of AAX_SRenderContext can hold besides an empty field.
bool FitsContextSlot(const FieldDeclaration& field) {
  // Tested before the index, because an empty field is accepted at whatever slot it names.
  // AddField has already checked the range.
  if (field.kind == FieldKind::Empty) {
    return true;
  }
  switch (field.index) {
  case AAX_eField_GlobalMIDI:
    // The three MIDI slots are told apart by node type, so a transport node offered to the global
    // slot is refused although both are MIDI nodes.
    return field.kind == FieldKind::MIDINode && field.midiNodeType == AAX_eMIDINodeType_Global;
  case AAX_eField_InputMIDI:
    return field.kind == FieldKind::MIDINode && field.midiNodeType == AAX_eMIDINodeType_LocalInput;
  case AAX_eField_Transport:
    return field.kind == FieldKind::MIDINode && field.midiNodeType == AAX_eMIDINodeType_Transport;
  case AAX_eField_AudioInputs:
    return field.kind == FieldKind::AudioIn;
  case AAX_eField_AudioOutputs:
    return field.kind == FieldKind::AudioOut;
  case AAX_eField_SideChainIndex:
    return field.kind == FieldKind::SideChainIn;
  case AAX_eField_BufferLength:
    return field.kind == FieldKind::BufferLength;
  case AAX_eField_Meters:
    return field.kind == FieldKind::Meters;
  case AAX_eField_PrivateData:
    return field.kind == FieldKind::PrivateData;
  default:
    return false;
  }
}

// Maps null to an empty string, since a std::string must not be built from a null pointer.
std::string Text(const char* text) {
  return text ? text : "";
}

// Fills in what all kinds share. The other members keep their defaults until the caller sets those
// that belong to its kind.
FieldDeclaration Declare(AAX_CFieldIndex index, FieldKind kind) {
  FieldDeclaration field;
  field.index = index;
  field.kind = kind;
  return field;
}

} // namespace

AAX_Result HostPropertyMap::AddProperty(AAX_EProperty property, int32_t value) {
  // A property added again replaces its earlier value without an error.
  mValues[property] = value;
  return AAX_SUCCESS;
}

// Leaves value untouched when the property was not added, which Types() relies on for its
// fallbacks. A null value pointer yields false even for a property that is present.
bool HostPropertyMap::GetProperty(AAX_EProperty property, int32_t* value) const {
  const auto it = mValues.find(property);
  if (it == mValues.end() || !value) {
    return false;
  }
  *value = it->second;
  return true;
}

// Records the problem only if none stands yet. The string is shared with the collection and its
// other descriptors, so an earlier failure elsewhere in the bundle wins.
AAX_Result HostComponentDescriptor::Fail(const std::string& problem) {
  if (mProblem->empty()) {
    *mProblem = problem;
  }
  return AAX_ERROR_INVALID_ARGUMENT;
}

// Common end of the field methods: stores a declaration only when its index is in range, still
// unused and suited to its slot. A refused field leaves mFields unchanged, so it does not show up
// in Types().
AAX_Result HostComponentDescriptor::AddField(FieldDeclaration field) {
  const std::string where = "field " + std::to_string(field.index);
  if (field.index < 0 || field.index >= AAX_eField_Count) {
    return Fail(where + " is outside the render context");
  }
  // Empty fields count as declared too, so a real field cannot follow an empty one at the same
  // index.
  if (std::any_of(mFields.begin(), mFields.end(),
                  [&](const FieldDeclaration& f) { return f.index == field.index; })) {
    return Fail(where + " is declared twice");
  }
  if (!FitsContextSlot(field)) {
    return Fail(where + " cannot hold " + KindName(field.kind));
  }
  mFields.push_back(std::move(field));
  return AAX_SUCCESS;
}

AAX_Result HostComponentDescriptor::AddEmptyField(AAX_CFieldIndex index) {
  return AddField(Declare(index, FieldKind::Empty));
}

AAX_Result HostComponentDescriptor::AddMIDINode(AAX_CFieldIndex index, AAX_EMIDINodeType type,
                                                const char* name, uint32_t channelMask) {
  FieldDeclaration field = Declare(index, FieldKind::MIDINode);
  // Set before AddField runs, because the slot check compares the node type as well as the kind.
  field.midiNodeType = type;
  field.name = Text(name);
  field.channelMask = channelMask;
  return AddField(std::move(field));
}

AAX_Result HostComponentDescriptor::AddAudioIn(AAX_CFieldIndex index) {
  return AddField(Declare(index, FieldKind::AudioIn));
}

AAX_Result HostComponentDescriptor::AddAudioOut(AAX_CFieldIndex index) {
  return AddField(Declare(index, FieldKind::AudioOut));
}

AAX_Result HostComponentDescriptor::AddSideChainIn(AAX_CFieldIndex index) {
  return AddField(Declare(index, FieldKind::SideChainIn));
}

AAX_Result HostComponentDescriptor::AddAudioBufferLength(AAX_CFieldIndex index) {
  return AddField(Declare(index, FieldKind::BufferLength));
}

AAX_Result HostComponentDescriptor::AddMeters(AAX_CFieldIndex index, const AAX_CTypeID* meterIDs,
                                              uint32_t meterCount) {
  // A null list is accepted only with a count of zero. The identifiers themselves are not kept,
  // just their number.
  if (meterCount > 0 && !meterIDs) {
    return Fail("meters declared without identifiers");
  }
  FieldDeclaration field = Declare(index, FieldKind::Meters);
  field.meterCount = meterCount;
  return AddField(std::move(field));
}

AAX_Result HostComponentDescriptor::AddPrivateData(AAX_CFieldIndex index, int32_t sizeInBytes) {
  // Both ends are allowed: 0 and 4096 pass, while -1 and 4097 fail before a field is made.
  if (sizeInBytes < 0 || sizeInBytes > kMaxPrivateDataSize) {
    return Fail("private data of " + std::to_string(sizeInBytes) + " bytes");
  }
  FieldDeclaration field = Declare(index, FieldKind::PrivateData);
  field.privateDataSize = sizeInBytes;
  return AddField(std::move(field));
}

// The component keeps ownership and the caller gets a plain pointer. Each map is its own heap
// object, so that pointer stays valid while the vector grows.
AAX_IPropertyMap* HostComponentDescriptor::NewPropertyMap() {
  mPropertyMaps.push_back(std::make_unique<HostPropertyMap>());
  return mPropertyMaps.back().get();
}

AAX_Result HostComponentDescriptor::AddProcessProc_Native(AAX_CProcessProc renderCallback,
                                                          AAX_IPropertyMap* properties) {
  // Looking the map up by address refuses null and maps made by another component. It also ensures
  // that the pointer stored in mProcs lives as long as this component.
  const auto owned = std::find_if(mPropertyMaps.begin(), mPropertyMaps.end(),
                                  [&](const auto& map) { return map.get() == properties; });
  if (!renderCallback || owned == mPropertyMaps.end()) {
    return Fail("a render callback without a callback or its own property map");
  }
  mProcs.emplace_back(renderCallback, owned->get());
  return AAX_SUCCESS;
}

// Builds one description per callback, in the order they were added. Properties and fields are
// read now, not when the callback was added, so later declarations still count.
std::vector<TypeDescription> HostComponentDescriptor::Types() const {
  std::vector<TypeDescription> types;
  for (const auto& [callback, propertyMap] : mProcs) {
    TypeDescription type;
    const HostPropertyMap* properties = propertyMap; // a lambda may not capture a binding

    // GetProperty writes only when it finds the property, so value otherwise keeps the fallback: a
    // missing stem format reads as none, a missing latency as 0.
    const auto property = [&](AAX_EProperty p, int32_t fallback) {
      int32_t value = fallback;
      properties->GetProperty(p, &value);
      return value;
    };
    const auto none = static_cast<int32_t>(AAX_eStemFormat_None);
    type.inputStemFormat =
        static_cast<AAX_EStemFormat>(property(AAX_eProperty_InputStemFormat, none));
    type.outputStemFormat =
        static_cast<AAX_EStemFormat>(property(AAX_eProperty_OutputStemFormat, none));
    type.nativeID = static_cast<AAX_CTypeID>(property(AAX_eProperty_PlugInID_Native, 0));
    type.audioSuiteID = static_cast<AAX_CTypeID>(property(AAX_eProperty_PlugInID_AudioSuite, 0));
    type.manufacturerID = static_cast<AAX_CTypeID>(property(AAX_eProperty_ManufacturerID, 0));
    type.productID = static_cast<AAX_CTypeID>(property(AAX_eProperty_ProductID, 0));
    // Flags are stored as integers, and anything but 0 counts as true.
    type.sideChain = property(AAX_eProperty_SupportsSideChainInput, 0) != 0;
    type.canBypass = property(AAX_eProperty_CanBypass, 0) != 0;
    type.latency = property(AAX_eProperty_LatencyContribution, 0);
    // Fields belong to the component, so each callback gets a full copy: three callbacks over
    // seven fields give three types with seven fields each.
    type.fields = mFields;
    type.renderCallback = callback;
    types.push_back(std::move(type));
  }
  return types;
}

// Writes to the same string as the components do, so a message that one of them left earlier is
// not replaced.
AAX_Result HostEffectDescriptor::Fail(const std::string& problem) {
  if (mProblem->empty()) {
    *mProblem = problem;
  }
  return AAX_ERROR_INVALID_ARGUMENT;
}

// Null is answered with an error but, unlike the failures that go through Fail, leaves no problem
// recorded.
AAX_Result HostEffectDescriptor::AddName(const char* name) {
  if (!name) {
    return AAX_ERROR_NULL_OBJECT;
  }
  mNames.emplace_back(name);
  return AAX_SUCCESS;
}

AAX_Result HostEffectDescriptor::AddCategory(uint32_t category) {
  // Categories are bits that add up over several calls: 1 and then 4 gives 5.
  mCategories |= category;
  return AAX_SUCCESS;
}

AAX_IComponentDescriptor* HostEffectDescriptor::NewComponentDescriptor() {
  mComponents.push_back(std::make_unique<HostComponentDescriptor>(mProblem));
  return mComponents.back().get();
}

// Making a component does not declare it; only those passed here reach Describe(). The address
// lookup also refuses null.
AAX_Result HostEffectDescriptor::AddComponent(AAX_IComponentDescriptor* component) {
  const auto owned = std::find_if(mComponents.begin(), mComponents.end(),
                                  [&](const auto& c) { return c.get() == component; });
  if (owned == mComponents.end()) {
    return Fail("a component that this effect's descriptor did not make");
  }
  // A second entry would make Describe() list all of the component's types twice.
  if (std::find(mAdded.begin(), mAdded.end(), owned->get()) != mAdded.end()) {
    return Fail("a component added twice");
  }
  mAdded.push_back(owned->get());
  return AAX_SUCCESS;
}

AAX_Result HostEffectDescriptor::AddProcPtr(AAX_CProcPtr procedure, AAX_CProcPtrID procID) {
  if (!procedure) {
    return AAX_ERROR_NULL_OBJECT;
  }
  // The procedure arrives as a generic pointer and the identifier alone decides its real type, so
  // each cast must match the signature used for the later call. Adding an identifier again
  // replaces the earlier procedure.
  switch (procID) {
  case AAX_eProcPtrID_Create_EffectParameters:
    mCreateEffect = reinterpret_cast<AAX_CreateEffectParametersProc>(procedure);
    return AAX_SUCCESS;
  case AAX_eProcPtrID_Create_EffectGUI:
    mCreateGUI = reinterpret_cast<AAX_CreateEffectGUIProc>(procedure);
    return AAX_SUCCESS;
  default:
    return Fail("procedure identifier " + std::to_string(procID));
  }
}

// Flattens the added components into one list: components with two and three callbacks give five
// types, in the order added. The identifier is passed in because the descriptor does not hold it.
EffectDescription HostEffectDescriptor::Describe(const std::string& effectID) const {
  EffectDescription effect;
  effect.effectID = effectID;
  effect.names = mNames;
  effect.categories = mCategories;
  for (const HostComponentDescriptor* component : mAdded) {
    // Types() returns a fresh vector that lives until the loop ends, so its elements can be moved
    // out.
    for (TypeDescription& type : component->Types()) {
      effect.types.push_back(std::move(type));
    }
  }
  effect.createEffectParameters = mCreateEffect;
  effect.createGUI = mCreateGUI;
  return effect;
}

AAX_Result HostCollection::Fail(const std::string& problem) {
  if (mProblem.empty()) {
    mProblem = problem;
  }
  return AAX_ERROR_INVALID_ARGUMENT;
}

AAX_IEffectDescriptor* HostCollection::NewDescriptor() {
  // The descriptor keeps a pointer to this collection's mProblem, so the collection must stay in
  // place while its descriptors are in use.
  mDescriptors.push_back(std::make_unique<HostEffectDescriptor>(&mProblem));
  return mDescriptors.back().get();
}

// Stores the descriptor's address, not its content, so the bundle may go on filling the descriptor
// until Describe() reads it.
AAX_Result HostCollection::AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) {
  if (!effectID || !descriptor) {
    return AAX_ERROR_NULL_OBJECT;
  }
  const auto owned = std::find_if(mDescriptors.begin(), mDescriptors.end(),
                                  [&](const auto& d) { return d.get() == descriptor; });
  if (owned == mDescriptors.end()) {
    return Fail("an effect descriptor that this collection did not make");
  }
  const std::string id = effectID;
  if (id.empty()) {
    return Fail("an effect without an identifier");
  }
  // Identifiers are compared exactly, so two that differ only in case are separate effects.
  for (const auto& effect : mEffects) {
    if (effect.first == id) {
      return Fail("effect \"" + id + "\" added twice");
    }
  }
  mEffects.emplace_back(id, owned->get());
  return AAX_SUCCESS;
}

// Works on a copy of the bundle-wide values. mDescription.effects itself stays empty, so calling
// this twice does not list the effects twice.
PluginDescription HostCollection::Describe() const {
  PluginDescription description = mDescription;
  for (const auto& [id, descriptor] : mEffects) {
    description.effects.push_back(descriptor->Describe(id));
  }
  return description;
}

AAX_Result HostCollection::SetManufacturerName(const char* name) {
  if (!name) {
    return AAX_ERROR_NULL_OBJECT;
  }
  mDescription.manufacturerName = name;
  return AAX_SUCCESS;
}

AAX_Result HostCollection::AddPackageName(const char* name) {
  if (!name) {
    return AAX_ERROR_NULL_OBJECT;
  }
  // Package names accumulate in call order, whereas the manufacturer name is overwritten.
  mDescription.packageNames.emplace_back(name);
  return AAX_SUCCESS;
}

AAX_Result HostCollection::SetPackageVersion(uint32_t version) {
  mDescription.packageVersion = version;
  return AAX_SUCCESS;
}

} // namespace aaxhost
