/*
 * Keeps an editor's links to its effect parameters and the host's view container, calling creation
 * and deletion hooks as they change.
 */
#include "platform/aax/AAX_CEffectGUI.h"

#include "platform/aax/AAX_Exports.h"

AAX_CEffectGUI::AAX_CEffectGUI() {
  AAX_CountLiveObject(1);
}
AAX_CEffectGUI::~AAX_CEffectGUI() {
  AAX_CountLiveObject(-1);
}

AAX_Result AAX_CEffectGUI::Initialize(AAX_IEffectParameters* effectParameters) {
  if (!effectParameters) {
    return AAX_ERROR_NULL_OBJECT;
  }
  mEffectParameters = effectParameters;
  CreateViewContents();
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::Uninitialize() {
  // The view goes first, while mEffectParameters is still set for DeleteViewContainer.
  SetViewContainer(nullptr);
  mEffectParameters = nullptr;
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::SetViewContainer(AAX_IViewContainer* viewContainer) {
  // The old view is deleted while mViewContainer still points to its container; the same container
  // passed again rebuilds it, null only removes it.
  if (mViewContainer) {
    DeleteViewContainer();
    mViewContainer = nullptr;
  }
  if (viewContainer) {
    mViewContainer = viewContainer;
    CreateViewContainer();
  }
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::GetViewSize(AAX_Point* size) {
  // Only the pointer is checked: *size stays unwritten, even on success.
  return size ? AAX_SUCCESS : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_CEffectGUI::ParameterUpdated(AAX_CParamID) {
  return AAX_SUCCESS;
}

void* AAX_CEffectGUI::GetViewContainerPtr() const {
  return mViewContainer ? mViewContainer->GetPtr() : nullptr;
}

int32_t AAX_CEffectGUI::GetViewContainerType() const {
  return mViewContainer ? mViewContainer->GetType() : AAX_eViewContainer_Type_NULL;
}
