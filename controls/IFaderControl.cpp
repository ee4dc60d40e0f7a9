/*
 * Turns pointer and wheel input into the fader's normalized mValue and places the handle from that
 * value. The track length less the handle height gives the travel, which handle placement,
 * snapping and dragging share, so a change to it alters all three. A press goes through the reset
 * and entry check first and then reuses the drag handler with zero movement. Dragging works on
 * relative movement, not on the pointer's position, and each change to mValue made here is
 * followed by SetDirty(true).
 */
#include "controls/IFaderControl.h"

#include <algorithm>

#include "graphics/IGraphics.h"

// ---------------------------------------------------------------------------------------
// IFaderControl_New

IFaderControl_New::IFaderControl_New(IPlugBase* plug, int len, int paramIdx, IBitmap* bitmap,
                                     int direction)
    : IValueTextControl(plug, IRECT(), paramIdx), mLen(len), mHandleHeadroom(bitmap->H),
      mBitmap(*bitmap), mDirection(direction) {}

int IFaderControl_New::Travel() const {
  return std::max(1, mLen - mHandleHeadroom);
}

IRECT IFaderControl_New::GetHandleRECT() const {
  // Truncated to whole pixels: with a length of 100, a handle 20 high and value 0.75, the travel
  // is 80 and the handle starts 20 pixels below the top.
  const int offset = static_cast<int>((1.0 - mValue) * Travel());
  const int top = mRECT.T + offset;
  return IRECT(mRECT.L, top, mRECT.L + mBitmap.W, top + mBitmap.H);
}

bool IFaderControl_New::IsHandleHit(int x, int y) {
  return GetHandleRECT().Contains(x, y);
}

void IFaderControl_New::SnapToMouse(int, int y) {
  const int headroomAbove = mHandleHeadroom / 2; // whole pixels
  mValue = 1.0 - static_cast<double>(y - mRECT.T - headroomAbove) / Travel();
  SetDirty(true);
}

// ---------------------------------------------------------------------------------------
// IFaderControlText

IFaderControlText::IFaderControlText(IPlugBase* plug, int x, int y, int len, int paramIdx,
                                     IBitmap* bitmap, IText* text, IColor textBGColor,
                                     int direction)
    : IFaderControl_New(plug, len, paramIdx, bitmap, direction) {
  mTextBGColor = textBGColor;
  // The 11 pixels below the track hold the lower part of the value strip.
  SetRECTs(IRECT(x, y, x + bitmap->W, y + len + 11));
  mText = *text;
  mText.mSize -= 1;
  mText.mCached = nullptr; // the font is cached per size
  // The strip is 14 pixels high and only 11 lie below the track, so a handle shorter than the
  // track covers its top 3 pixels at value 0.
  mTextRECT = IRECT(mRECT.L, mRECT.B - 14, mRECT.R, mRECT.B);
  mEntryRECT = mTextRECT;
  mEntryRECT.B += mText.mSize / 2;
}

void IFaderControlText::OnMouseDown(int x, int y, IMouseMod* pMod) {
  if (HandleResetOrEntry(pMod))
    return;
  // A click on the track does not move the handle; it only resends the value.
  SetDirty(true);
  OnMouseDrag(x, y, 0, 0, pMod);
}

void IFaderControlText::OnMouseUp(int, int, IMouseMod*) {
  SetDirty(false);
}

void IFaderControlText::OnMouseDrag(int, int, int dX, int dY, IMouseMod* pMod) {
  if (dX == 0 && dY == 0)
    return;
  const double scale = pMod->S ? 10.0 : (pMod->C ? 0.5 : 1.0);
  // Screen y grows downward, so a positive dY lowers the value: 8 pixels over a travel of 80 take
  // off 0.1, with Shift 0.01, with Control 0.2.
  mValue = mValue - (static_cast<double>(dY) / Travel()) / scale;
  SetDirty(true);
}

void IFaderControlText::OnMouseDblClick(int, int, IMouseMod*) {
  ResetToDefault();
}

void IFaderControlText::OnMouseWheel(int, int, IMouseMod* pMod, int d) {
  WheelNormalized(pMod, d);
}

bool IFaderControlText::Draw(IGraphics* pGraphics) {
  DrawHoverText(pGraphics, 23, true, true, true);
  // The handle goes on top of the strip.
  IRECT handle = GetHandleRECT();
  pGraphics->DrawBitmap(&mBitmap, &handle, 1, &mBlend);
  return true;
}

bool IFaderControlText::IsHit(int x, int y) {
  return mTargetRECT.Contains(x, y);
}

bool IFaderControlText::IsHandleHit(int x, int y) {
  return IFaderControl_New::IsHandleHit(x, y);
}

void IFaderControlText::SnapToMouse(int x, int y) {
  IFaderControl_New::SnapToMouse(x, y);
}
