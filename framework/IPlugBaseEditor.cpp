// The only place where the plug-in base calls into the editor: PrepDraw,
// SetParameterFromPlug and the editor's destructor.
#include "framework/IPlugBase.h"

#include "graphics/IGraphics.h"

void IPlugBase::AttachEditor(IGraphics* g) {
  WDL_MutexLock lock(&mMutex);
  if (g) {
    g->PrepDraw();
    for (int i = 0; i < ParamCount(); ++i)
      g->SetParameterFromPlug(i, Param(i)->NormalizedValue(), true);
  }
  mGraphics = g;
}

void IPlugBase::RefreshParamControls() {
  // The values are read while no other thread writes them.
  WDL_MutexLock lock(&mMutex);
  if (!mGraphics)
    return;
  for (int i = 0; i < ParamCount(); ++i)
    mGraphics->SetParameterFromPlug(i, Param(i)->mValue, false);
}

bool IPlugBase::SetParameterFromHost(int idx, double normalized) {
  WDL_MutexLock lock(&mMutex);
  IParam* p = Param(idx);
  if (!p)
    return false;
  // A value that leaves the parameter where it is changes nothing: reacting again would
  // re-run the linked sets and report them once more, and a position that is the
  // parameter's own must not move the value by the curve's round trip.
  if (normalized == p->NormalizedValue() || p->ValueFromNormalized(normalized) == p->mValue)
    return true;
  p->SetFromNormalized(normalized);
  if (mGraphics)
    mGraphics->SetParameterFromPlug(idx, normalized, true);
  OnParamChangeFromHost(idx);
  return true;
}

void IPlugBase::OnParamChangeFromHost(int idx) {
  // What the reaction moves in turn follows the host's change; the user touched nothing.
  ++mHostChangeDepth;
  OnParamChange(idx);
  --mHostChangeDepth;
}

void IPlugBase::DeleteEditor() {
  delete mGraphics;
  mGraphics = nullptr;
}
