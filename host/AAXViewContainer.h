// The host's window as the editor sees it: the SDK's view container behind the editor's own
// small interface. Host main thread only (the editor's thread).
#pragma once

#include "graphics/IHostViewContainer.h"
#include "platform/aax/AAX_HostInterfaces.h"

class AAXViewContainer final : public IHostViewContainer {
public:
  // container outlives this adapter (the GUI object drops the adapter before the host
  // takes the container away).
  explicit AAXViewContainer(AAX_IViewContainer* container) : mContainer(container) {}

  int32_t HandleParameterMouseDown(const char* paramID, uint32_t modifiers) override {
    return mContainer ? mContainer->HandleParameterMouseDown(paramID, modifiers)
                      : AAX_ERROR_NULL_OBJECT;
  }

  // Asks the host to resize its window.
  AAX_Result SetViewSize(int width, int height) {
    if (!mContainer)
      return AAX_ERROR_NULL_OBJECT;
    AAX_Point size;
    size.vert = static_cast<float>(height);
    size.horz = static_cast<float>(width);
    return mContainer->SetViewSize(size);
  }

  AAX_IViewContainer* Container() const { return mContainer; }

private:
  AAX_IViewContainer* mContainer;
};
