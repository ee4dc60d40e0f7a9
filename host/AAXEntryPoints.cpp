// The bundle's exported entry points. Exceptions never cross into the host: registration,
// the unload query, start-up and shut-down answer 0x8000FFFF when one escapes.
#include "platform/aax/AAX_Exports.h"

extern "C" {

AAX_EXPORT AAX_Result ACFRegisterPlugin(AAX_ICollection* hostCollection) {
  try {
    return AAX_ACFRegisterPlugin(hostCollection);
  } catch (...) {
    return AAX_ERROR_UNIMPLEMENTED;
  }
}

AAX_EXPORT AAX_Result ACFRegisterComponent(AAX_ICollection* hostCollection,
                                           uint32_t componentIndex) {
  return AAX_ACFRegisterComponent(hostCollection, componentIndex);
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

} // extern "C"
