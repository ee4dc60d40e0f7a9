/*
 * Loads a plug-in library from a bundle folder, reads what it registers, and runs its effects and
 * editors as a host would. Bundle::Load starts the library and keeps a description of its effects;
 * CreateInstance then builds one effect object of a chosen type. An Instance joins that object to
 * its controller, transport and render context, and passes parameter, chunk and render calls to
 * it. It also owns at most one Editor. Instances share ownership of their Bundle, so the library's
 * code stays loaded while its objects live. Failures come back as null, false or a result code,
 * many with text in the optional error string.
 */
#include "platform/aax/host/AAXHost.h"

#include "platform/aax/host/AAXHostCollection.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>

namespace aaxhost {

namespace {

constexpr const char* kBundleSuffix = ".aaxplugin";
constexpr const char* kLibraryFolder = "/Contents/x86_64-linux/";

void SetError(std::string* error, std::string message) {
  if (error) {
    *error = std::move(message);
  }
}

// SDK error codes read best in decimal, the rest (0x8000FFFF, ...) in hex.
std::string ResultText(AAX_Result result) {
  // Takes -20000 down to -29999. For example, -20001 is shown as "result -20001", while 0x8000FFFF
  // is a large negative number outside the range and falls through to hex.
  if (result <= -20000 && result > -30000) {
    return "result " + std::to_string(result);
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(result));
  return std::string("result ") + hex;
}

// stat follows symbolic links, so a link to a bundle folder counts as a folder.
bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Gives null for an absent symbol. Load looks up every entry point by name first, so the pointers
// it resolves afterwards can be called without a check.
template <typename Proc> Proc Resolve(void* handle, const char* name) {
  return reinterpret_cast<Proc>(dlsym(handle, name));
}

} // namespace

// ---- Bundle ----

std::shared_ptr<Bundle> Bundle::Load(const std::string& bundlePath, std::string* error) {
  std::string folder = bundlePath;
  // A trailing slash would leave the name after the last '/' empty. Stopping at one character
  // keeps the root path "/" intact.
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  if (!Exists(folder)) {
    SetError(error, "bundle not found: " + bundlePath);
    return nullptr;
  }
  if (!IsDirectory(folder)) {
    SetError(error, "not a bundle folder: " + bundlePath);
    return nullptr;
  }
  std::string name = folder.substr(folder.find_last_of('/') + 1);
  const std::string suffix = kBundleSuffix;
  // The library carries the folder's name without its suffix: "/p/Foo.aaxplugin/" leads to
  // "/p/Foo.aaxplugin/Contents/x86_64-linux/Foo.so". A folder without the suffix, or named by the
  // suffix alone, keeps its full name.
  if (name.size() > suffix.size() && name.ends_with(suffix)) {
    name.resize(name.size() - suffix.size());
  }
  const std::string library = folder + kLibraryFolder + name + ".so";
  if (!Exists(library)) {
    SetError(error, "bundle " + bundlePath + " holds no plug-in library (" + library + ")");
    return nullptr;
  }

  // From here on each early return drops the only reference, and the destructor undoes just the
  // steps recorded in the members so far.
  std::shared_ptr<Bundle> bundle(new Bundle());
  bundle->mLibraryPath = library;
  // Clears any older error, so that the text read after dlopen belongs to this load.
  dlerror();
  // RTLD_NOW makes unresolved functions fail here instead of at their first call. RTLD_LOCAL keeps
  // the entry points, which have the same names in every bundle, from serving other libraries'
  // lookups.
  bundle->mHandle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!bundle->mHandle) {
    const char* why = dlerror();
    SetError(error, "cannot load " + library + ": " + (why ? why : "unknown error"));
    return nullptr;
  }

  const char* const entryPoints[] = {
      "ACFRegisterPlugin", "ACFRegisterComponent", "ACFGetClassFactory", "ACFCanUnloadNow",
      "ACFStartup",        "ACFShutdown",          "ACFGetSDKVersion"};
  // All seven are required, even those not called here, so an incomplete library is turned away
  // before ACFStartup runs.
  for (const char* entryPoint : entryPoints) {
    if (!dlsym(bundle->mHandle, entryPoint)) {
      SetError(error, library + " lacks the entry point " + entryPoint);
      return nullptr; // the destructor unloads; no shutdown without a start-up
    }
  }
  const auto startup = Resolve<AAX_ACFStartupProc>(bundle->mHandle, "ACFStartup");
  const auto registerPlugin =
      Resolve<AAX_ACFRegisterPluginProc>(bundle->mHandle, "ACFRegisterPlugin");
  const auto sdkVersion = Resolve<AAX_ACFGetSDKVersionProc>(bundle->mHandle, "ACFGetSDKVersion");
  bundle->mCanUnloadNow = Resolve<AAX_ACFCanUnloadNowProc>(bundle->mHandle, "ACFCanUnloadNow");

  if (const AAX_Result result = startup(); result != AAX_SUCCESS) {
    SetError(error, library + ": ACFStartup failed (" + ResultText(result) + ")");
    return nullptr;
  }
  // Set only once start-up has succeeded, because the destructor takes a non-null pointer as the
  // sign that a shutdown is due. A failed registration below therefore still shuts the library
  // down.
  bundle->mShutdown = Resolve<AAX_ACFShutdownProc>(bundle->mHandle, "ACFShutdown");
  sdkVersion(&bundle->mSDKVersion);

  // Declared after bundle, so it is destroyed first, while the library is still loaded.
  HostCollection collection;
  if (const AAX_Result result = registerPlugin(&collection); result != AAX_SUCCESS) {
    std::string message = library + ": registration failed (" + ResultText(result) + ")";
    // The collection may know more about the failure than the result code tells, so its text is
    // appended when there is any.
    if (!collection.Problem().empty()) {
      message += ": " + collection.Problem();
    }
    SetError(error, std::move(message));
    return nullptr;
  }
  bundle->mDescription = collection.Describe();
  if (bundle->mDescription.effects.empty()) {
    SetError(error, library + " registers no effect");
    return nullptr;
  }
  return bundle;
}

// Shutdown must come before dlclose, since its code lies in the library being unmapped. Both
// members may be null after a load that stopped early.
Bundle::~Bundle() {
  if (mShutdown) {
    mShutdown();
  }
  if (mHandle) {
    dlclose(mHandle);
  }
}

bool Bundle::CanUnloadNow() const {
  return mCanUnloadNow && mCanUnloadNow() == AAX_SUCCESS;
}

// Checks the request before any plug-in code runs, then creates the effect and, if asked,
// initializes it. shared_from_this needs the Bundle to be held by a shared_ptr, as Load returns
// it.
std::unique_ptr<Instance> Bundle::CreateInstance(const InstanceOptions& options,
                                                 std::string* error) {
  if (options.effectIndex >= mDescription.effects.size()) {
    SetError(error, "no effect " + std::to_string(options.effectIndex) + " in " + mLibraryPath);
    return nullptr;
  }
  const EffectDescription& effect = mDescription.effects[options.effectIndex];
  if (options.typeIndex >= effect.types.size()) {
    SetError(error,
             "effect " + effect.effectID + " has no type " + std::to_string(options.typeIndex));
    return nullptr;
  }
  if (!effect.createEffectParameters) {
    SetError(error, "effect " + effect.effectID + " registers no effect-parameters procedure");
    return nullptr;
  }
  // The negated comparison also catches NaN, for which every ordering test is false; isfinite then
  // rules out infinity.
  if (!(options.sampleRate > 0.0) || !std::isfinite(options.sampleRate)) {
    SetError(error, "sample rate must be positive");
    return nullptr;
  }
  std::unique_ptr<Instance> instance(
      new Instance(shared_from_this(), effect, effect.types[options.typeIndex], options));
  instance->mEffect = instance->MakeEffect(error);
  if (!instance->mEffect) {
    return nullptr;
  }
  if (options.initialize) {
    // On failure the instance goes out of scope, and its destructor uninitializes and deletes the
    // effect.
    if (const AAX_Result result = instance->Initialize(); result != AAX_SUCCESS) {
      SetError(error,
               "effect " + effect.effectID + ": Initialize failed (" + ResultText(result) + ")");
      return nullptr;
    }
  }
  return instance;
}

// ---- Instance ----

Instance::Instance(std::shared_ptr<Bundle> bundle, const EffectDescription& effect,
                   const TypeDescription& type, const InstanceOptions& options)
    : mBundle(std::move(bundle)), mEffectDescription(effect), mType(type),
      mController(std::make_unique<Controller>(options.sampleRate, type.inputStemFormat,
                                               type.outputStemFormat)) {
  mController->SetEcho(options.echoParameterChanges);
  // A context field is wired only if the type declares it with the matching kind. The pointers
  // lead to members of this instance, so Render only has to change the values behind them.
  if (const FieldDeclaration* f = mType.Field(AAX_eField_Transport);
      f && f->kind == FieldKind::MIDINode) {
    mContext.mTransport = &mTransport;
  }
  if (const FieldDeclaration* f = mType.Field(AAX_eField_AudioInputs);
      f && f->kind == FieldKind::AudioIn) {
    mContext.mInputs = mInputs.data();
  }
  if (const FieldDeclaration* f = mType.Field(AAX_eField_AudioOutputs);
      f && f->kind == FieldKind::AudioOut) {
    mContext.mOutputs = mOutputs.data();
  }
  if (const FieldDeclaration* f = mType.Field(AAX_eField_SideChainIndex);
      f && f->kind == FieldKind::SideChainIn) {
    mContext.mSideChainIndex = &mSideChainIndex;
  }
  if (const FieldDeclaration* f = mType.Field(AAX_eField_BufferLength);
      f && f->kind == FieldKind::BufferLength) {
    mContext.mNumSamples = &mNumSamples;
  }
}

Instance::~Instance() {
  // The GUI was initialized with a pointer to the effect, so it has to go first. The bundle
  // reference is released after this body, which keeps the library loaded for both deletions.
  DestroyEditor();
  // Uninitialize is called even when Initialize failed or was never requested, so an effect has to
  // accept that.
  if (mEffect) {
    mEffect->Uninitialize();
    delete mEffect;
  }
}

// Creates an effect and its private-data block but neither initializes it nor stores it in
// mEffect; the caller does both. It does set mPrivateData and the context's pointer, which
// SetSampleRate saves beforehand.
AAX_IEffectParameters* Instance::MakeEffect(std::string* error) {
  AAX_IEffectParameters* effect = nullptr;
  // An exception from the creation procedure is treated like a null result.
  try {
    effect = mEffectDescription.createEffectParameters();
  } catch (...) {
    effect = nullptr;
  }
  if (!effect) {
    SetError(error,
             "effect " + mEffectDescription.effectID + ": the creation procedure made no object");
    return nullptr;
  }
  const FieldDeclaration* privateData = mType.Field(AAX_eField_PrivateData);
  if (privateData && privateData->kind == FieldKind::PrivateData &&
      privateData->privateDataSize > 0) {
    const auto size = static_cast<size_t>(privateData->privateDataSize);
    // Rounds up to whole max_align_t units so the block suits any ordinary type. With a 32-byte
    // unit, 8 bytes give (8 + 31) / 32 = 1 unit and 40 bytes give 2. make_unique zeroes the block,
    // and the effect is told the declared size, not the rounded one.
    const size_t units = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    auto block = std::make_unique<std::max_align_t[]>(units);
    const AAX_Result result =
        effect->ResetFieldData(AAX_eField_PrivateData, block.get(), static_cast<uint32_t>(size));
    if (result != AAX_SUCCESS) {
      SetError(error, "effect " + mEffectDescription.effectID + ": ResetFieldData failed (" +
                          ResultText(result) + ")");
      delete effect;
      return nullptr;
    }
    mPrivateData = std::move(block);
    mContext.mPrivateData = mPrivateData.get();
  }
  return effect;
}

AAX_Result Instance::Initialize() {
  // Only a success sets the flag, so a failed attempt may be repeated but a successful one may
  // not.
  if (mInitialized) {
    return AAX_ERROR_INVALID_ARGUMENT;
  }
  const AAX_Result result = mEffect->Initialize(mController.get());
  mInitialized = result == AAX_SUCCESS;
  return result;
}

// Before initialization this only changes the controller's rate. Afterwards it builds a second
// effect at the new rate, moves the state over and drops the old one, or puts everything back if
// that fails. It replaces context data that Render uses without a lock, so the two must not
// overlap.
bool Instance::SetSampleRate(double sampleRate, std::string* error) {
  if (!(sampleRate > 0.0) || !std::isfinite(sampleRate)) {
    SetError(error, "sample rate must be positive");
    return false;
  }
  if (!mInitialized) {
    mController->SetHostSampleRate(sampleRate);
    return true;
  }
  // An open editor still points to the effect that is about to be deleted.
  if (mEditor) {
    SetError(error, "destroy the editor before changing the sample rate");
    return false;
  }
  // What the host keeps of the old object: its chunks and every parameter value.
  std::vector<std::pair<AAX_CTypeID, std::vector<char>>> chunks;
  for (const AAX_CTypeID id : ChunkIDs()) {
    std::vector<char> data;
    if (GetChunk(id, &data) == AAX_SUCCESS) {
      chunks.emplace_back(id, std::move(data));
    }
  }
  std::vector<std::pair<std::string, double>> values;
  for (const std::string& id : ParameterIDs()) {
    double value = 0.0;
    if (GetParameter(id.c_str(), &value) == AAX_SUCCESS) {
      values.emplace_back(id, value);
    }
  }

  double oldRate = 0.0;
  mController->GetSampleRate(&oldRate);
  AAX_IEffectParameters* const oldEffect = mEffect;
  // Kept aside because MakeEffect overwrites both the member and the context pointer. The old
  // effect may use this block until it is deleted, so it is freed only when the function returns.
  std::unique_ptr<std::max_align_t[]> oldPrivateData = std::move(mPrivateData);
  void* const oldContextData = mContext.mPrivateData;
  // Must precede the new effect's Initialize, which can read the rate from the controller.
  mController->SetHostSampleRate(sampleRate);

  AAX_IEffectParameters* const fresh = MakeEffect(error);
  AAX_Result result = fresh ? fresh->Initialize(mController.get()) : AAX_ERROR_NULL_OBJECT;
  if (fresh && result != AAX_SUCCESS) {
    SetError(error, "effect " + mEffectDescription.effectID + ": Initialize failed (" +
                        ResultText(result) + ")");
    fresh->Uninitialize();
    delete fresh;
  }
  // Also reached when no object was made. mEffect has not been touched yet, so restoring the rate
  // and the private data brings the old effect back into use.
  if (result != AAX_SUCCESS) {
    mController->SetHostSampleRate(oldRate);
    mPrivateData = std::move(oldPrivateData);
    mContext.mPrivateData = oldContextData;
    return false;
  }

  oldEffect->Uninitialize();
  delete oldEffect;
  mEffect = fresh;
  // Chunks go in first and single values second, so where both cover a parameter the saved value
  // has the last word.
  for (const auto& [id, data] : chunks) {
    SetChunk(id, data.data(), data.size());
  }
  for (const auto& [id, value] : values) {
    mEffect->UpdateParameterNormalizedValue(id.c_str(), value, AAX_eUpdateSource_Chunk);
  }
  return true;
}

void Instance::Render(const float* const* inputs, float* const* outputs, int32_t frames,
                      const float* sideChain) noexcept {
  frames = std::max(frames, int32_t{0});
  // At most eight main channels leave slot 8 as the highest that the side chain can take below.
  const int32_t numInputs = std::clamp(mType.InputChannels(), 0, 8);
  const int32_t numOutputs = std::clamp(mType.OutputChannels(), 0, 8);
  for (int32_t c = 0; c < numInputs; ++c) {
    mInputs[static_cast<size_t>(c)] = inputs ? const_cast<float*>(inputs[c]) : nullptr;
  }
  const bool sideChainConnected = sideChain && mContext.mSideChainIndex;
  // The side chain follows the main inputs: with stereo input it takes slot 2 and the index
  // becomes 2. Without one, or if the type declares no side-chain field, the slot is cleared and
  // the index is 0, so no pointer from an earlier block remains.
  mInputs[static_cast<size_t>(numInputs)] =
      sideChainConnected ? const_cast<float*>(sideChain) : nullptr;
  mSideChainIndex = sideChainConnected ? numInputs : 0;
  for (int32_t c = 0; c < numOutputs; ++c) {
    mOutputs[static_cast<size_t>(c)] = outputs ? outputs[c] : nullptr;
  }
  mNumSamples = frames;

  // The callback takes a begin and an end pointer, here a range of one context.
  AAX_SRenderContext* const batch[1] = {&mContext};
  mType.renderCallback(batch, batch + 1);

  double sampleRate = 0.0;
  mController->GetSampleRate(&sampleRate);
  // Advancing after the callback lets the effect see the position at the start of its block.
  mTransport.Advance(frames, sampleRate);
}

AAX_Result Instance::SetParameter(AAX_CParamID identifier, double normalized,
                                  AAX_EUpdateSource source) {
  return mEffect->UpdateParameterNormalizedValue(identifier, normalized, source);
}

AAX_Result Instance::GetParameter(AAX_CParamID identifier, double* normalized) const {
  return mEffect->GetParameterNormalizedValue(identifier, normalized);
}

std::vector<std::string> Instance::ParameterIDs() const {
  std::vector<std::string> ids;
  int32_t count = 0;
  if (mEffect->GetNumberOfParameters(&count) != AAX_SUCCESS) {
    return ids;
  }
  // An index the effect cannot name is skipped, so the list may be shorter than the count.
  for (int32_t i = 0; i < count; ++i) {
    AAX_CString id;
    if (mEffect->GetParameterIDFromIndex(i, &id) == AAX_SUCCESS) {
      ids.push_back(std::move(id));
    }
  }
  return ids;
}

// Completes the round trip of a parameter change asked for by the plug-in: the controller queues
// the request, and this call hands it to the effect. Returns how many values were accepted;
// refused ones are recorded in the controller with their result.
int32_t Instance::Idle() {
  int32_t delivered = 0;
  for (const Controller::PendingValue& pending : mController->TakePendingValues()) {
    const AAX_Result result = mEffect->UpdateParameterNormalizedValue(
        pending.id.c_str(), pending.value, AAX_eUpdateSource_Parameter);
    if (result == AAX_SUCCESS) {
      ++delivered;
    } else {
      mController->RecordEchoFailure({pending.id, pending.value, result});
    }
  }
  return delivered;
}

std::vector<AAX_CTypeID> Instance::ChunkIDs() {
  std::vector<AAX_CTypeID> ids;
  int32_t count = 0;
  if (mEffect->GetNumberOfChunks(&count) != AAX_SUCCESS) {
    return ids;
  }
  for (int32_t i = 0; i < count; ++i) {
    AAX_CTypeID id = 0;
    if (mEffect->GetChunkIDFromIndex(i, &id) == AAX_SUCCESS) {
      ids.push_back(id);
    }
  }
  return ids;
}

// Asks for the size, lends the effect a buffer of that size, then trims it to what was written:
// 100 bytes announced and 60 written leave 60. Except for a null argument, every failure leaves
// data empty.
AAX_Result Instance::GetChunk(AAX_CTypeID chunkID, std::vector<char>* data) {
  if (!data) {
    return AAX_ERROR_NULL_OBJECT;
  }
  data->clear();
  uint32_t size = 0;
  if (const AAX_Result result = mEffect->GetChunkSize(chunkID, &size); result != AAX_SUCCESS) {
    return result;
  }
  // The chunk's capacity is a signed 32-bit number, so a larger size would turn negative.
  if (size > static_cast<uint32_t>(INT32_MAX)) {
    return AAX_ERROR_INVALID_ARGUMENT;
  }
  data->assign(size, 0);
  AAX_SPlugInChunk chunk;
  chunk.fChunkID = chunkID;
  chunk.fCapacity = static_cast<int32_t>(size);
  chunk.fData = data->data();
  if (const AAX_Result result = mEffect->GetChunk(chunkID, &chunk); result != AAX_SUCCESS) {
    data->clear();
    return result;
  }
  // The effect reports this size itself, so it is checked before the buffer is resized to it.
  if (chunk.fSize < 0 || chunk.fSize > chunk.fCapacity) {
    data->clear();
    return AAX_ERROR_INVALID_ARGUMENT;
  }
  data->resize(static_cast<size_t>(chunk.fSize));
  return AAX_SUCCESS;
}

namespace {
// A chunk holding a copy of the caller's bytes.
struct ChunkCopy {
  std::vector<char> bytes;
  // fData points into bytes, so a copied ChunkCopy would still refer to the buffer of its source.
  // Fill it in place and pass it by address.
  AAX_SPlugInChunk chunk;
};

// Null data is accepted only with size 0, which makes an empty chunk. Sizes above INT32_MAX are
// refused because the chunk's fields are 32-bit.
bool MakeChunk(AAX_CTypeID chunkID, const void* data, size_t size, ChunkCopy* out) {
  if (size > static_cast<size_t>(INT32_MAX) || (size > 0 && !data)) {
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  out->bytes.assign(bytes, bytes + size);
  out->chunk.fChunkID = chunkID;
  out->chunk.fSize = static_cast<int32_t>(size);
  out->chunk.fCapacity = static_cast<int32_t>(size);
  out->chunk.fData = out->bytes.data();
  return true;
}
} // namespace

// The copy ends with this call, so the effect must not keep the chunk's data pointer.
AAX_Result Instance::SetChunk(AAX_CTypeID chunkID, const void* data, size_t size) {
  ChunkCopy copy;
  if (!MakeChunk(chunkID, data, size, &copy)) {
    return AAX_ERROR_INVALID_ARGUMENT;
  }
  return mEffect->SetChunk(chunkID, &copy.chunk);
}

AAX_Result Instance::CompareActiveChunk(AAX_CTypeID chunkID, const void* data, size_t size,
                                        bool* isEqual) {
  ChunkCopy copy;
  if (!MakeChunk(chunkID, data, size, &copy)) {
    // isEqual is left unwritten here, so callers should look at the result first.
    return AAX_ERROR_INVALID_ARGUMENT;
  }
  return mEffect->CompareActiveChunk(&copy.chunk, isEqual);
}

AAX_Result Instance::Notify(AAX_CTypeID type, const void* data, uint32_t size) {
  return mEffect->NotificationReceived(type, data, size);
}

int32_t Instance::NumberOfChanges() const {
  // Remains 0 if the effect fails without writing a count.
  int32_t changes = 0;
  mEffect->GetNumberOfChanges(&changes);
  return changes;
}

// The instance owns the returned editor; the pointer is good until the next CreateEditor,
// DestroyEditor or the end of the instance. An earlier editor is gone even if making the new one
// fails.
Editor* Instance::CreateEditor(std::string* error) {
  DestroyEditor();
  if (!mEffectDescription.createGUI) {
    SetError(error, "effect " + mEffectDescription.effectID + " registers no GUI procedure");
    return nullptr;
  }
  AAX_IEffectGUI* gui = nullptr;
  try {
    gui = mEffectDescription.createGUI();
  } catch (...) {
    gui = nullptr;
  }
  if (!gui) {
    SetError(error, "effect " + mEffectDescription.effectID + ": the GUI procedure made no object");
    return nullptr;
  }
  if (const AAX_Result result = gui->Initialize(mEffect); result != AAX_SUCCESS) {
    SetError(error, "effect " + mEffectDescription.effectID + ": GUI Initialize failed (" +
                        ResultText(result) + ")");
    // No Editor owns the GUI yet, so it is released by hand, in the same order as in ~Editor.
    gui->Uninitialize();
    delete gui;
    return nullptr;
  }
  mEditor.reset(new Editor(gui));
  return mEditor.get();
}

void Instance::DestroyEditor() {
  mEditor.reset();
}

// ---- Editor ----

Editor::~Editor() {
  // Detaches the GUI from the container while both still exist; mContainer is a member and
  // outlives this body.
  Close();
  mGUI->Uninitialize();
  delete mGUI;
}

AAX_Result Editor::Open(void* nativeView, int32_t viewType) {
  // The container needs its view first, as the GUI may ask for it while SetViewContainer runs.
  mContainer.SetNativeView(nativeView, viewType);
  const AAX_Result result = mGUI->SetViewContainer(&mContainer);
  mOpen = result == AAX_SUCCESS;
  return result;
}

AAX_Result Editor::Close() {
  // Makes closing twice, or closing after a failed Open, harmless to the caller: the GUI is not
  // called and the answer is success.
  if (!mOpen) {
    return AAX_SUCCESS;
  }
  mOpen = false;
  return mGUI->SetViewContainer(nullptr);
}

AAX_Result Editor::GetViewSize(AAX_Point* size) {
  return mGUI->GetViewSize(size);
}

AAX_Result Editor::ParameterUpdated(AAX_CParamID identifier) {
  return mGUI->ParameterUpdated(identifier);
}

} // namespace aaxhost
