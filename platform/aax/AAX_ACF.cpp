/*
 * Entry points through which a host registers the plug-in, asks whether it can unload and reads
 * the SDK version, each answering with a result code.
 */
#include "platform/aax/AAX_Exports.h"

AAX_Result AAX_ACFRegisterPlugin(AAX_ICollection* hostCollection) {
  if (!hostCollection) {
    return AAX_ERROR_NULL_OBJECT;
  }
  return GetEffectDescriptions(hostCollection);
}

AAX_Result AAX_ACFRegisterComponent(AAX_ICollection* hostCollection, uint32_t componentIndex) {
  if (!hostCollection) {
    return AAX_ERROR_NULL_OBJECT;
  }
  // Component 0 is the only one; index 1 already gives the invalid-argument code.
  return componentIndex == 0 ? AAX_SUCCESS : AAX_ERROR_INVALID_ARGUMENT;
}

AAX_Result AAX_ACFGetClassFactory(AAX_CTypeID, void** factory) {
  if (factory) {
    *factory = nullptr;
  }
  return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_ACFCanUnloadNow() {
  // Any nonzero count gives busy, which is positive and so no error code.
  return AAX_LiveObjectCount() == 0 ? AAX_SUCCESS : AAX_RESULT_BUSY;
}

AAX_Result AAX_ACFStartup() {
  return AAX_SUCCESS;
}

AAX_Result AAX_ACFShutdown() {
  return AAX_SUCCESS;
}

AAX_Result AAX_ACFGetSDKVersion(uint64_t* version) {
  if (!version) {
    return AAX_ERROR_NULL_OBJECT;
  }
  *version = AAX_SDK_VERSION;
  return AAX_SUCCESS;
}
