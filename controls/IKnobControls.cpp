/*
 * Maps drags, wheel turns and clicks to a knob's normalized mValue and draws the film-strip frame
 * that belongs to it. The shared base lays out the value strip and entry rectangle and handles
 * drawing and double-clicks, while the two knobs differ in how movement becomes a value. The
 * continuous one adds scaled travel straight to mValue. The stepped one collects travel in
 * mDragAccum across drag calls, compares grid values in the parameter's real units and writes
 * mValue only when the grid value changes. A press runs the drag handler with zero movement, which
 * resends the value.
 */
#include "controls/IKnobControls.h"

#include <algorithm>
#include <cmath>

#include "framework/IParam.h"
#include "graphics/IGraphics.h"

namespace {

// The strip along the bottom edge that shows the value text while hovered.
IRECT ValueStripRect(const IRECT& r, const IText& text) {
  return IRECT(r.L, r.B - 1 - text.mSize, r.R, r.B);
}

// The value entry opens a little lower than the strip so that it covers it.
IRECT EntryRect(const IRECT& strip, const IText& text) {
  IRECT e = strip;
  e.B += text.mSize / 2;
  return e;
}

double Snap(double v, double step) {
  return step > 0.0 ? std::floor(v / step + 0.5) * step : v;
}

} // namespace

// ---------------------------------------------------------------------------------------
// IKnobControlExt

IKnobControlExt::IKnobControlExt(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap,
                                 IText* text, IColor* textBGColor, bool showParamLabel,
                                 int direction, double gearing)
    : IValueTextControl(plug, IRECT(x, y, x + bitmap->FrameWidth(), y + bitmap->FrameHeight()),
                        paramIdx),
      mDirection(direction), mGearing(gearing), mBitmap(*bitmap), mShowParamLabel(showParamLabel) {
  mText = *text;
  mTextBGColor = *textBGColor;
  mImgRECT = mRECT;
  // The text must be copied before this, because its size sets the strip height: size 12 and a
  // bottom edge of 60 give a strip from 47 to 60 and an entry rectangle down to 66.
  mTextRECT = ValueStripRect(mRECT, mText);
  mEntryRECT = EntryRect(mTextRECT, mText);
}

int IKnobControlExt::DragExtent() const {
  const int extent = mDirection == kVertical ? mRECT.H() : mRECT.W();
  return std::max(1, extent);
}

int IKnobControlExt::CurrentFrame() const {
  return FrameForValue(mBitmap.N, mValue);
}

void IKnobControlExt::OnMouseUp(int, int, IMouseMod*) {}

// Value entry inside the strip, reset anywhere else.
void IKnobControlExt::OnMouseDblClick(int x, int y, IMouseMod*) {
  if (mTextRECT.Contains(x, y))
    PromptUserInput(&mEntryRECT);
  else
    ResetToDefault();
}

bool IKnobControlExt::Draw(IGraphics* pGraphics) {
  constexpr int kKnobValueLen = 31; // the formatted value, before the unit label is added
  pGraphics->DrawBitmap(&mBitmap, &mImgRECT, CurrentFrame(), &mBlend);
  DrawHoverText(pGraphics, kKnobValueLen, mShowParamLabel, false, false);
  return true;
}

// ---------------------------------------------------------------------------------------
// IKnobMultiControlText_New

IKnobMultiControlText_New::IKnobMultiControlText_New(IPlugBase* plug, int x, int y, int paramIdx,
                                                     IBitmap* bitmap, IText* text,
                                                     IColor* textBGColor, bool showParamLabel,
                                                     int direction, double gearing)
    : IKnobControlExt(plug, x, y, paramIdx, bitmap, text, textBGColor, showParamLabel, direction,
                      gearing) {}

void IKnobMultiControlText_New::OnMouseDown(int x, int y, IMouseMod* pMod) {
  if (!HandleResetOrEntry(pMod))
    OnMouseDrag(x, y, 0, 0, pMod);
}

void IKnobMultiControlText_New::OnMouseDrag(int, int, int dX, int dY, IMouseMod* pMod) {
  double g = mGearing;
  if (pMod->S)
    g *= 10.0;
  else if (pMod->C)
    g *= 0.5;
  const double travel = mDirection == kVertical ? -dY : dX;
  // With an extent of 50 and a gearing of 4, 10 pixels upward add 0.05; Shift makes that 0.005 and
  // Control 0.1.
  mValue = mValue + (travel / DragExtent()) / g;
  SetDirty(true);
}

void IKnobMultiControlText_New::OnMouseWheel(int, int, IMouseMod* pMod, int d) {
  WheelNormalized(pMod, d);
}

// ---------------------------------------------------------------------------------------
// IKnobMultiControlText_Stepped

IKnobMultiControlText_Stepped::IKnobMultiControlText_Stepped(
    IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap, IText* text, IColor* textBGColor,
    bool showParamLabel, int direction, int dragRange, double gearing, double step, double fineStep,
    double coarseStep)
    : IKnobControlExt(plug, x, y, paramIdx, bitmap, text, textBGColor, showParamLabel, direction,
                      gearing),
      mStep(step), mFineStep(fineStep), mCoarseStep(coarseStep), mDragRange(dragRange) {}

// Without a parameter the normalized value comes back unsnapped, so callers must check for the
// parameter before treating the result as a real value.
double IKnobMultiControlText_Stepped::SnappedRealValue(double normalized, double step) const {
  const IParam* param = GetParam();
  return param ? Snap(param->RawValueFromNormalized(normalized), step) : normalized;
}

void IKnobMultiControlText_Stepped::OnMouseDown(int x, int y, IMouseMod* pMod) {
  // Travel left over from an earlier drag must not count toward the first step of this one.
  mDragAccum = 0.0;
  if (!HandleResetOrEntry(pMod))
    OnMouseDrag(x, y, 0, 0, pMod);
}

void IKnobMultiControlText_Stepped::OnMouseDrag(int, int, int dX, int dY, IMouseMod* pMod) {
  int span = mDragRange;
  if (span == -1)
    span = std::max(mRECT.W(), mRECT.H());
  span = std::max(1, span);
  // A larger divisor means slower turning: Shift needs five times the plain travel, Control a
  // quarter of it. The gearing must be positive, since the clamp bounds below lie exactly one
  // divisor apart and the travel is divided by it.
  double divisor = 2.0 * mGearing;
  double step = mStep;
  if (pMod->S) {
    divisor = 10.0 * mGearing;
    step = mFineStep;
  } else if (pMod->C) {
    divisor = 0.5 * mGearing;
    step = mCoarseStep;
  }

  const double value = mValue;
  const double travel = mDirection == kVertical ? -dY : dX;
  // Travel beyond either end of the range is dropped, so that turning back moves the
  // knob at once instead of first winding back the overshoot.
  mDragAccum = std::clamp(mDragAccum + travel / span, -value * divisor, (1.0 - value) * divisor);
  // Example for a linear parameter from 0 to 10 at 5, with step 1, gearing 4 and span 50: 15
  // pixels up accumulate 0.3, and 0.3 / 8 gives 5.375, which still snaps to 5. Ten more pixels
  // make 0.5, hence 5.625, so the knob moves to 6 and the accumulator restarts at 0.
  const double candidate = std::clamp(value + mDragAccum / divisor, 0.0, 1.0);
  const double current = SnappedRealValue(value, step);
  const double next = SnappedRealValue(candidate, step);
  // Only a change of grid value moves the knob, and it lands exactly on the grid.
  const IParam* param = GetParam();
  // Exact comparison works because both sides come from the same snapping formula with the same
  // step, so equal grid indexes give identical doubles.
  if (param && next != current) {
    mValue = param->NormalizedFromValue(next);
    mDragAccum = 0.0;
  }
  SetDirty(true);
}

void IKnobMultiControlText_Stepped::OnMouseWheel(int, int, IMouseMod* pMod, int d) {
  const double step = pMod->S ? mFineStep : (pMod->C ? mCoarseStep : mStep);
  const IParam* param = GetParam();
  if (!param)
    return;
  // Onto the grid first, then whole steps, so the wheel never leaves the value off-grid.
  const double q = SnappedRealValue(mValue, step);
  // With step 1, a value of 5.3 and d = 2 snap to 5 first and then ask for 7.
  mValue = param->NormalizedFromValue(q + d * step);
  SetDirty(true);
}
