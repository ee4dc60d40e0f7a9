// The bundle's entry points: the symbol names and signatures a host resolves with dlsym.
//
// The program's bundle defines the seven extern "C" functions below, each forwarding to the
// SDK implementation of the same name with an AAX_ prefix (AAX_ACFRegisterPlugin, ...), and
// defines GetEffectDescriptions. ACFRegisterPlugin, ACFCanUnloadNow, ACFStartup and
// ACFShutdown catch every exception and then answer AAX_ERROR_UNIMPLEMENTED (0x8000FFFF).
// All are called by the host on its main thread.
#pragma once

#include "platform/aax/AAX.h"
#include "platform/aax/AAX_Description.h"

#define AAX_EXPORT __attribute__((visibility("default")))

extern "C" {
// Registers the bundle's effects with the host's collection (ends in GetEffectDescriptions).
AAX_EXPORT AAX_Result ACFRegisterPlugin(AAX_ICollection* hostCollection);
// Every effect is registered by ACFRegisterPlugin; index 0 answers AAX_SUCCESS and does
// nothing more, any other index AAX_ERROR_INVALID_ARGUMENT.
AAX_EXPORT AAX_Result ACFRegisterComponent(AAX_ICollection* hostCollection,
                                           uint32_t componentIndex);
// Objects are created through the registered creation procedures, not class factories:
// *factory = null and AAX_ERROR_UNIMPLEMENTED.
AAX_EXPORT AAX_Result ACFGetClassFactory(AAX_CTypeID classID, void** factory);
// AAX_SUCCESS when no effect or GUI object of the bundle is alive, else AAX_RESULT_BUSY.
AAX_EXPORT AAX_Result ACFCanUnloadNow();
AAX_EXPORT AAX_Result ACFStartup();
AAX_EXPORT AAX_Result ACFShutdown();
AAX_EXPORT AAX_Result ACFGetSDKVersion(uint64_t* version);
}

using AAX_ACFRegisterPluginProc = AAX_Result (*)(AAX_ICollection*);
using AAX_ACFRegisterComponentProc = AAX_Result (*)(AAX_ICollection*, uint32_t);
using AAX_ACFGetClassFactoryProc = AAX_Result (*)(AAX_CTypeID, void**);
using AAX_ACFCanUnloadNowProc = AAX_Result (*)();
using AAX_ACFStartupProc = AAX_Result (*)();
using AAX_ACFShutdownProc = AAX_Result (*)();
using AAX_ACFGetSDKVersionProc = AAX_Result (*)(uint64_t*);

// Version of this SDK surface: major in the high 32 bits, minor in the low.
constexpr uint64_t AAX_SDK_VERSION = (uint64_t{1} << 32) | 0u;

// The SDK's implementations (library velomark_aax).
AAX_Result AAX_ACFRegisterPlugin(AAX_ICollection* hostCollection);
AAX_Result AAX_ACFRegisterComponent(AAX_ICollection* hostCollection, uint32_t componentIndex);
AAX_Result AAX_ACFGetClassFactory(AAX_CTypeID classID, void** factory);
AAX_Result AAX_ACFCanUnloadNow();
AAX_Result AAX_ACFStartup();
AAX_Result AAX_ACFShutdown();
AAX_Result AAX_ACFGetSDKVersion(uint64_t* version);

// Defined by the program: describes its effects to the host's collection.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection);

// Live effect and GUI objects of this library (kept by the SDK base classes).
void AAX_CountLiveObject(int32_t delta);
int32_t AAX_LiveObjectCount();
