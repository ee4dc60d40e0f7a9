#include "controls/IInvisibleButtonControl.h"

#include <algorithm>

#include "framework/IParam.h"

IInvisibleButtonControl::IInvisibleButtonControl(IPlugBase* plug, IRECT rect, int paramIdx)
    : IControl(plug, rect, paramIdx, IChannelBlend(kBlendNone, 1.0f)) {
  // A parameter without a range (or none at all) toggles between 0 and 1.
  if (const IParam* param = GetParam(); param && param->mMax > param->mMin)
    mStep = 1.0 / (param->mMax - param->mMin);
}

void IInvisibleButtonControl::OnMouseDown(int, int, IMouseMod*) {
  double v = mValue + mStep;
  // Past the last value by more than half a step: wrap. A fixed margin alone would never
  // be passed by the small steps of a parameter with many values.
  if (v > std::min(1.1, 1.0 + 0.5 * mStep))
    v = 0.0;
  mValue = v;
  SetDirty(true);
}

void IInvisibleButtonControl::OnMouseDblClick(int, int, IMouseMod*) {}

bool IInvisibleButtonControl::Draw(IGraphics*) {
  return true;
}
