// The LV2 entry point of the plug-in: two types (mono, stereo; each with a side chain),
// the state extension, and the UI descriptor (VelomarkLV2UI.cpp).
#include "graphics/appkit/IGraphicsMac.h"
#include "host/PlugFactory.h"
#include "host/lv2/IPlugLV2.h"
#include "plugin/Velomark.h"
#include "plugin/lv2/VelomarkPorts.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <mutex>

namespace {

// One plug-in object per instance, built under one process-wide lock as the AAX factory
// does (the preset store and the bitmap cache are set up during construction).
std::recursive_mutex gFactoryLock;

struct Instance {
  IPlugLV2* plug = nullptr;
  LV2_URID_Map* map = nullptr; // optional: without it there is no state
};

IPlugLV2* Plug(LV2_Handle handle) {
  return static_cast<Instance*>(handle)->plug;
}

LV2_Handle InstantiateType(int channels, double rate, const char* bundlePath,
                           const LV2_Feature* const* features) {
  auto* instance = new Instance;
  for (int i = 0; features && features[i]; ++i)
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
      instance->map = static_cast<LV2_URID_Map*>(features[i]->data);
  try {
    std::lock_guard<std::recursive_mutex> lock(gFactoryLock);
    // The editor's images and the manual are found in this bundle.
    IGraphicsMac::SetBundlePathOverride(bundlePath ? bundlePath : "");
    IPlugLV2* plug = MakePlug();
    auto* velomark = static_cast<Velomark*>(plug);
    plug->Prepare(velomark_lv2::kLayout, channels, rate, velomark->Dsp().meterValues.data());
    plug->ReserveLatency(velomark->Dsp().DelayCapacity());
    instance->plug = plug;
  } catch (...) {
    delete instance;
    return nullptr;
  }
  return instance;
}

LV2_Handle InstantiateMono(const LV2_Descriptor*, double rate, const char* bundlePath,
                           const LV2_Feature* const* features) {
  return InstantiateType(1, rate, bundlePath, features);
}

LV2_Handle InstantiateStereo(const LV2_Descriptor*, double rate, const char* bundlePath,
                             const LV2_Feature* const* features) {
  return InstantiateType(2, rate, bundlePath, features);
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
  Plug(handle)->ConnectPort(port, data);
}

void Activate(LV2_Handle handle) {
  Plug(handle)->Activate();
}

void Run(LV2_Handle handle, uint32_t nFrames) {
  Plug(handle)->Run(nFrames);
}

void Cleanup(LV2_Handle handle) {
  auto* instance = static_cast<Instance*>(handle);
  {
    std::lock_guard<std::recursive_mutex> lock(gFactoryLock);
    delete instance->plug;
  }
  delete instance;
}

// ----- state: the chunk bytes; the ports carry the same values and stay the authority -----

LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      uint32_t, const LV2_Feature* const*) {
  auto* instance = static_cast<Instance*>(handle);
  if (!instance->map)
    return LV2_STATE_ERR_NO_FEATURE;
  IStateChunk chunk;
  instance->plug->Save(&chunk);
  LV2_URID_Map* map = instance->map;
  return store(state, map->map(map->handle, velomark_lv2::kStateKeyURI), chunk.GetBytes(),
               static_cast<size_t>(chunk.Size()),
               map->map(map->handle, velomark_lv2::kStateTypeURI), LV2_STATE_IS_POD);
}

LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t, const LV2_Feature* const*) {
  auto* instance = static_cast<Instance*>(handle);
  if (!instance->map)
    return LV2_STATE_ERR_NO_FEATURE;
  LV2_URID_Map* map = instance->map;
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void* data =
      retrieve(state, map->map(map->handle, velomark_lv2::kStateKeyURI), &size, &type, &flags);
  if (!data)
    return LV2_STATE_SUCCESS; // nothing saved: the ports say everything
  if (type != map->map(map->handle, velomark_lv2::kStateTypeURI))
    return LV2_STATE_ERR_BAD_TYPE;
  instance->plug->Restore(data, static_cast<int>(size));
  return LV2_STATE_SUCCESS;
}

const LV2_State_Interface kStateInterface = {Save, Restore};

const void* ExtensionData(const char* uri) {
  if (std::strcmp(uri, LV2_STATE__interface) == 0)
    return &kStateInterface;
  return nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    {velomark_lv2::kMonoURI, InstantiateMono, ConnectPort, Activate, Run, nullptr, Cleanup,
     ExtensionData},
    {velomark_lv2::kStereoURI, InstantiateStereo, ConnectPort, Activate, Run, nullptr, Cleanup,
     ExtensionData},
};

} // namespace

// Used by the UI, which reaches the plug-in object through instance-access.
IPlugLV2* VelomarkPlugFromHandle(LV2_Handle handle) {
  return handle ? Plug(handle) : nullptr;
}

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
