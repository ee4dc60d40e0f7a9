// The SDK GUI object that shows the plug-in's editor in the host's window. The editor itself
// belongs to the plug-in and outlives every window; this object only opens and closes its
// view. Host main thread only (the editor's thread).
#pragma once

#include "host/AAXViewContainer.h"
#include "platform/aax/AAX_CEffectGUI.h"

#include <memory>

class IGraphics;
class IPlugAAX;

class AAX_CEffectGUI_IPLUG : public AAX_CEffectGUI {
public:
  AAX_CEffectGUI_IPLUG() = default;
  // Closes a view the host left open, so the editor keeps no pointer into this object.
  ~AAX_CEffectGUI_IPLUG() override;

  // The editor's size, as floats; without an editor the size is left untouched.
  AAX_Result GetViewSize(AAX_Point* size) override;
  // The host changed parameter "N": the editor's controls of parameter N - 1 follow.
  AAX_Result ParameterUpdated(AAX_CParamID identifier) override;

protected:
  // From Initialize: finds the effect's attached editor (may be none).
  void CreateViewContents() override;
  // The host gave its window: the editor opens its view inside the native view.
  void CreateViewContainer() override;
  // The host takes its window away: the editor closes its view.
  void DeleteViewContainer() override;

  IGraphics* mGraphics = nullptr; // not owned

private:
  IPlugAAX* Plug() const;
  void CloseEditorView();

  std::unique_ptr<AAXViewContainer> mContainer; // handed to the editor while open
};
