/*
 * Shows the plug-in's editor inside the host's window and takes it out again. CreateViewContents
 * looks up the editor, CreateViewContainer wraps the host's container in an adapter and opens the
 * view, and both DeleteViewContainer and the destructor end in CloseEditorView. A non-null
 * mContainer is the mark of an open view, so closing twice does nothing. While an editor is known,
 * ParameterUpdated passes host-side values on to its controls.
 */
#include "host/AAX_CEffectGUI_IPLUG.h"

#include "graphics/IGraphics.h"
#include "host/IPlugAAX.h"

#include <cerrno>
#include <cstdlib>

AAX_CEffectGUI_IPLUG::~AAX_CEffectGUI_IPLUG() {
  if (mContainer)
    CloseEditorView();
}

IPlugAAX* AAX_CEffectGUI_IPLUG::Plug() const {
  // Gives null when there is no effect or it is not an IPlugAAX, so callers test the result.
  return dynamic_cast<IPlugAAX*>(GetEffectParameters());
}

void AAX_CEffectGUI_IPLUG::CreateViewContents() {
  IPlugAAX* plug = Plug();
  mGraphics = plug ? plug->GetGUI() : nullptr;
}

void AAX_CEffectGUI_IPLUG::CreateViewContainer() {
  void* nativeView = GetViewContainerPtr();
  if (!nativeView || !mGraphics)
    return;
  // A second window without a close in between first closes the old view, so the editor is not
  // left holding the replaced adapter.
  if (mContainer)
    CloseEditorView();
  mContainer = std::make_unique<AAXViewContainer>(GetViewContainer());
  // The adapter is handed over before the window opens, so the editor can already reach the host
  // while it builds its view.
  mGraphics->SetAAXViewContainer(mContainer.get());
  mGraphics->OpenWindow(nativeView);
  if (IPlugAAX* plug = Plug())
    plug->OnEditorOpened();
}

void AAX_CEffectGUI_IPLUG::DeleteViewContainer() {
  // Only a view this object opened is closed (a container without a native view opened none).
  if (mContainer)
    CloseEditorView();
}

void AAX_CEffectGUI_IPLUG::CloseEditorView() {
  if (mGraphics) {
    if (IPlugAAX* plug = Plug())
      plug->OnEditorClosed();
    mGraphics->CloseWindow();
    // The editor must never reach the adapter once it is gone.
    if (mGraphics->GetAAXViewContainer() == mContainer.get())
      mGraphics->SetAAXViewContainer(nullptr);
  }
  // The adapter is destroyed last, after the window is closed and the editor's pointer to it is
  // cleared.
  mContainer.reset();
}

AAX_Result AAX_CEffectGUI_IPLUG::GetViewSize(AAX_Point* size) {
  if (!size)
    return AAX_ERROR_NULL_OBJECT;
  if (mGraphics) {
    size->horz = static_cast<float>(mGraphics->Width());
    size->vert = static_cast<float>(mGraphics->Height());
  }
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI_IPLUG::ParameterUpdated(AAX_CParamID identifier) {
  if (!mGraphics || !identifier)
    return AAX_SUCCESS;
  char* end = nullptr;
  errno = 0;
  const long idx = std::strtol(identifier, &end, 10);
  // "7" gives idx 7 and so parameter 6; "0", "7x" and an empty identifier are ignored. That still
  // counts as success, since the host also has parameters with identifiers that are not numbers.
  // The upper bound keeps the later cast to int exact.
  if (*end || errno == ERANGE || idx < 1 || idx > 0x7fffffffL)
    return AAX_SUCCESS;
  AAX_IEffectParameters* effect = GetEffectParameters();
  double value = 0.0;
  // The value is read before the plug-in mutex is taken, so the lock covers just the change to the
  // editor.
  if (!effect || effect->GetParameterNormalizedValue(identifier, &value) != AAX_SUCCESS)
    return AAX_SUCCESS;
  IPlugAAX* plug = Plug();
  // The editor's values are changed only with the plug-in mutex held.
  WDL_MutexLock lock(plug ? &plug->mMutex : nullptr);
  mGraphics->SetParameterFromPlug(static_cast<int>(idx - 1), value, true);
  return AAX_SUCCESS;
}
