/*
 * Ties a menu and a film strip to one enumerated parameter. Click and wheel both end in
 * SetFromIndex, which turns an entry index into a normalized value and pushes it. The check mark
 * and the wheel start from the parameter's own value, while the drawn frame follows mValue.
 */
#include "controls/IMyPopupMenu.h"

#include <algorithm>

#include "framework/IParam.h"
#include "graphics/IGraphics.h"

IMyPopupMenu::IMyPopupMenu(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap)
    : IControl(plug, IRECT(), paramIdx, IChannelBlend(kBlendNone, 1.0f)), mBitmap(*bitmap) {
  const IRECT r(x, y, x + bitmap->FrameWidth(), y + bitmap->FrameHeight());
  // The base was built with an empty rectangle, so the real one is set here.
  SetRECTs(r);
  mImgRECT = r;
  if (const IParam* param = GetParam()) {
    mNumItems = param->EnumTextCount();
    for (int i = 0; i < mNumItems; ++i)
      mMenu.AddItem(param->EnumTextFor(i));
  }
  mMenu.CheckItemAlone(CurrentParamValue());
}

IMyPopupMenu::~IMyPopupMenu() {
  mMenu.Clear();
}

int IMyPopupMenu::CurrentParamValue() const {
  const IParam* param = GetParam();
  return param ? static_cast<int>(param->mValue) : 0;
}

// With four entries, index 2 becomes 2/3; the last index always gives 1.
void IMyPopupMenu::SetFromIndex(int idx) {
  // A parameter with fewer than two entries has nowhere to go but 0.
  mValue = mNumItems > 1 ? static_cast<double>(idx) / (mNumItems - 1) : 0.0;
  mRedraw = true;
  SetDirty(true);
}

void IMyPopupMenu::OnMouseDown(int, int, IMouseMod*) {
  // Host automation or a preset may have changed the mode since the last showing.
  mMenu.CheckItemAlone(CurrentParamValue());
  IGraphics* gui = GetGUI();
  IPopupMenu* chosen = gui ? gui->CreateIPopupMenu(&mMenu, &mRECT) : nullptr;
  if (chosen == &mMenu) {
    // The inner maximum keeps the upper bound at 0 when there are no entries.
    const int idx = std::clamp(mMenu.GetChosenItemIdx(), 0, std::max(0, mNumItems - 1));
    mMenu.CheckItemAlone(idx);
    SetFromIndex(idx);
    return;
  }
  // Dismissed: the unchanged value is sent all the same.
  mRedraw = true;
  SetDirty(true);
}

void IMyPopupMenu::OnMouseWheel(int, int, IMouseMod*, int d) {
  // Stops at either end without wrapping; the value is pushed even there.
  const int v = std::clamp(CurrentParamValue() - d, 0, std::max(0, mNumItems - 1));
  SetFromIndex(v);
}

bool IMyPopupMenu::OnKeyDown(int, int, int) {
  return false;
}

int IMyPopupMenu::CurrentFrame() const {
  return FrameForValue(mBitmap.N, mValue);
}

bool IMyPopupMenu::Draw(IGraphics* pGraphics) {
  pGraphics->DrawBitmap(&mBitmap, &mImgRECT, CurrentFrame(), &mBlend);
  return true;
}
