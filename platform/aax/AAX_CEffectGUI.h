// The GUI object: the host's handle on a plug-in's editor window, and the base the
// program's editor binding derives from. Host main thread only.
#pragma once

#include "platform/aax/AAX.h"
#include "platform/aax/AAX_HostInterfaces.h"

class AAX_IEffectParameters;

class AAX_IEffectGUI {
public:
  virtual ~AAX_IEffectGUI() = default;
  // Connects the GUI object to its effect; the object then creates its view contents.
  virtual AAX_Result Initialize(AAX_IEffectParameters* effectParameters) = 0;
  // Closes the view if it is open and forgets the effect.
  virtual AAX_Result Uninitialize() = 0;
  // A container opens the view in it; null closes the view.
  virtual AAX_Result SetViewContainer(AAX_IViewContainer* viewContainer) = 0;
  virtual AAX_Result GetViewSize(AAX_Point* size) = 0;
  // The host tells the editor that a parameter's value changed.
  virtual AAX_Result ParameterUpdated(AAX_CParamID identifier) = 0;
};

class AAX_CEffectGUI : public AAX_IEffectGUI {
public:
  AAX_CEffectGUI();
  ~AAX_CEffectGUI() override;
  AAX_CEffectGUI(const AAX_CEffectGUI&) = delete;
  AAX_CEffectGUI& operator=(const AAX_CEffectGUI&) = delete;

  // AAX_ERROR_NULL_OBJECT without an effect.
  AAX_Result Initialize(AAX_IEffectParameters* effectParameters) override;
  AAX_Result Uninitialize() override;
  // A new container replaces an open one (the old view is deleted first).
  AAX_Result SetViewContainer(AAX_IViewContainer* viewContainer) override;
  // Default: the size is left untouched.
  AAX_Result GetViewSize(AAX_Point* size) override;
  AAX_Result ParameterUpdated(AAX_CParamID identifier) override;

protected:
  // From Initialize.
  virtual void CreateViewContents() {}
  // From SetViewContainer, once the container is stored.
  virtual void CreateViewContainer() {}
  // From SetViewContainer(null) or Uninitialize, while the container is still stored.
  virtual void DeleteViewContainer() {}

  AAX_IEffectParameters* GetEffectParameters() const { return mEffectParameters; }
  AAX_IViewContainer* GetViewContainer() const { return mViewContainer; }
  // The host's native view, or null (also without a container).
  void* GetViewContainerPtr() const;
  int32_t GetViewContainerType() const;

private:
  AAX_IEffectParameters* mEffectParameters = nullptr;
  AAX_IViewContainer* mViewContainer = nullptr;
};
