/*
 * Tracks hovering and turns mouse gestures into changes of a normalized value for the controls
 * derived from it. Hover events only set a flag and request a redraw, and DrawHoverText reads that
 * flag when the control paints. Resets and wheel steps write mValue and then call SetDirty(true),
 * while hovering passes false because no value changed.
 */
#include "controls/IValueTextControl.h"

#include "controls/ValueStrip.h"
#include "graphics/IGraphics.h"

IValueTextControl::IValueTextControl(IPlugBase* plug, IRECT rect, int paramIdx)
    : IControl(plug, rect, paramIdx, IChannelBlend(kBlendNone, 1.0f)) {
  mDisablePrompt = false;
}

void IValueTextControl::OnMouseOver(int, int, IMouseMod*) {
  mMouseOver = true;
  SetDirty(false);
}

void IValueTextControl::OnMouseOut() {
  mMouseOver = false;
  SetDirty(false);
}

void IValueTextControl::ResetToDefault() {
  const double def = mDefaultValue;
  // A negative default means there is none, since normalized values start at 0.
  if (def >= 0.0) {
    mValue = def;
    SetDirty(true);
  }
}

bool IValueTextControl::HandleResetOrEntry(IMouseMod* pMod) {
  if (pMod->A) {
    ResetToDefault();
    return true;
  }
  if (pMod->R) {
    PromptUserInput(&mEntryRECT);
    return true;
  }
  return false;
}

void IValueTextControl::WheelNormalized(IMouseMod* pMod, int d) {
  // Shift wins when both modifiers are held.
  const double perNotch = pMod->S ? 0.001 : (pMod->C ? 0.05 : 0.01);
  mValue = mValue + d * perNotch;
  SetDirty(true);
}

void IValueTextControl::DrawHoverText(IGraphics* g, int valueLen, bool withLabel, bool roundAlways,
                                      bool onlyWithValue) {
  if (!mMouseOver || !GetParam())
    return;
  char text[velomark_controls::kValueTextLen + 1];
  const int length = velomark_controls::ComposeValueText(GetParam(), valueLen, withLabel, text);
  if (length > 0 || !onlyWithValue)
    velomark_controls::DrawValueStrip(g, &mText, &mTextBGColor, &mTextRECT, &mBlend, text,
                                      roundAlways);
}
