/*
 * Holds the value, flags and redraw bookkeeping shared by the controls, and turns mouse events
 * into parameter changes. User events alter mValue and end in SetDirty(true), which clamps it and
 * sends it to the plug-in. Updates coming from the plug-in store their state first, count it with
 * MarkChangedFromPlug, then call SetDirty(false), so nothing is echoed back. Around a drawing the
 * order is BeginDraw, Draw, SetClean, NoteDrawn; the change count taken at the start tells the
 * later steps whether another thread interfered.
 */
#include "graphics/IControl.h"

#include <algorithm>
#include <cstring>

#include "framework/IParam.h"
#include "framework/IPlugBase.h"
#include "graphics/IGraphics.h"

// ---- IControl ----

IControl::IControl(IPlugBase* plug, IRECT r, int paramIdx, IChannelBlend blend)
    : mPlug(plug), mRECT(r), mTargetRECT(r), mParamIdx(paramIdx), mAuxParams(256), mBlend(blend) {
  // Without a parameter mDefaultValue stays at -1, the unset mark that OnMouseDblClick and
  // SetValueFromPlug test for. mValue itself still starts at 0.0.
  if (IParam* p = GetParam())
    mDefaultValue = p->NormalizedFromValue(p->mDefault);
}

// mTargetRECT is copied from mRECT, which works because the class declares mRECT first; swapping
// the two members would copy an uninitialised rectangle.
IControl::IControl(IPlugBase* plug, const IRECTResize& placement, int paramIdx, IChannelBlend blend)
    : IResize(placement), mPlug(plug), mRECT(placement.ToIRECT()), mTargetRECT(mRECT),
      mParamIdx(paramIdx), mAuxParams(256), mBlend(blend) {
  if (IParam* p = GetParam())
    mDefaultValue = p->NormalizedFromValue(p->mDefault);
}

IControl::~IControl() = default;

void IControl::SetResizeScale(double x, double y) {
  mScaleX = x;
  mScaleY = y;
}

void IControl::OnMouseDown(int, int, IMouseMod* pMod) {
  if (pMod && pMod->R)
    PromptUserInput();
}

void IControl::OnMouseUp(int, int, IMouseMod*) {}

void IControl::OnMouseDrag(int, int, int, int, IMouseMod*) {}

void IControl::OnMouseDblClick(int, int, IMouseMod*) {
  // The atomic is read once, so the value tested is also the value stored.
  const double def = mDefaultValue;
  if (def >= 0.0) {
    mValue = def;
    SetDirty(true);
  }
}

void IControl::OnMouseWheel(int, int, IMouseMod*, int) {}

bool IControl::OnKeyDown(int, int, int) {
  return false;
}

void IControl::OnMouseOver(int, int, IMouseMod*) {}

void IControl::OnMouseOut() {}

void IControl::OnDrop(const char*) {}

void IControl::SetValueFromPlug(double value) noexcept {
  if (mDefaultValue < 0.0) {
    mDefaultValue = value;
    mValue = value;
  }
  if (value != mValue) {
    mValue = value;
    MarkChangedFromPlug();
    SetDirty(false);
    mRedraw = true;
  }
}

double IControl::GetValue() {
  return mValue;
}

// The comparison keeps an unchanged value from being pushed again. SetDirty may still clamp a new
// one, so what reaches the plug-in can differ from the argument.
void IControl::SetValueFromUserInput(double value) {
  if (value != mValue) {
    mValue = value;
    SetDirty(true);
    mRedraw = true;
  }
}

void IControl::SetDefault(double value) {
  mDefaultValue = value;
}

void IControl::SetRECTs(IRECT r) {
  mRECT = r;
  mTargetRECT = r;
}

void IControl::TextFromTextEntry(const char*) {}

void IControl::Hide(bool hide) {
  mHide = hide;
  mRedraw = true;
  MarkChangedFromPlug();
  SetDirty(false);
}

void IControl::SetDrawSuppressed(bool on) {
  mDrawSuppressed = on;
  mRedraw = true;
  MarkChangedFromPlug();
  SetDirty(false);
}

void IControl::GrayOut(bool gray) {
  mGrayed = gray;
  SetBlendWeight(gray ? GRAYED_ALPHA : 1.0f);
  MarkChangedFromPlug();
  SetDirty(false);
}

// Changes only the weight and leaves mGrayed alone, so IsGrayed still reports what GrayOut last
// set.
void IControl::SetGrayLook(bool gray) {
  SetBlendWeight(gray ? GRAYED_ALPHA : 1.0f);
  MarkChangedFromPlug();
  SetDirty(false);
}

// Tests the target rectangle, not the drawn one, so SetTargetRECT can make the clickable area
// differ from what is painted.
bool IControl::IsHit(int x, int y) {
  return mTargetRECT.Contains(x, y);
}

void IControl::SetTextFromPlug(const char*) noexcept {}

namespace {
// The display controls of this framework are text labels; other controls ignore the text.
void SetDisplayText(IControl* display, const char* text) {
  if (display)
    display->SetTextFromPlug(text);
}
} // namespace

void IControl::SetDirty(bool pushParamToPlug) {
  double v = mValue;
  // Event handlers may overshoot and rely on this clamp: with the default range, 1.3 becomes 1.0
  // and -0.2 becomes 0.0.
  v = mClampLo > v ? mClampLo : std::min(mClampHi, v);
  mValue = v;
  mDirty = true;
  if (!pushParamToPlug || !mPlug || mParamIdx < 0)
    return;

  // The push comes before the display texts, which are formatted from the parameter's own mValue
  // and not from the normalized v.
  mPlug->SetParameterFromGUI(mParamIdx, v);
  IParam* p = GetParam();
  if (!p)
    return;
  if (mValDisplayControl) {
    char value[IParam::kFormatSize];
    p->FormatForHost(p->mValue, false, value, true, sizeof(value));
    WDL_String text;
    // The value text is limited to 31 characters and the label to 32, which bounds the length of
    // the combined string.
    text.Set(value, 31);
    text.Append(" ");
    text.Append(p->LabelForHost(), 32);
    SetDisplayText(mValDisplayControl, text.Get());
  }
  if (mNameDisplayControl)
    SetDisplayText(mNameDisplayControl, p->NameForHost());
}

void IControl::SetClean() {
  // Stay dirty when another thread changed the control after BeginDraw: its drawing
  // may have missed the change.
  const bool redraw = mRedraw.exchange(false);
  // If BeginDraw saw count 7 and a meter raised it to 8 during Draw, the counts differ and the
  // control stays dirty for another pass. A pending mRedraw has the same effect once, as the
  // exchange consumes it.
  mDirty = redraw || mPlugChange.load() != mDrawnChange;
}

bool IControl::IsDirty() {
  return mDirty;
}

void IControl::NoteDrawn(bool whole) {
  // A change from another thread during the drawing may not be in it: the state is known
  // only when nothing moved from BeginDraw to now. The value is written before its change
  // is counted, so the state read now alone could be one the drawing never saw.
  const bool still = mPlugChange.load() == mDrawnChange && DrawnState() == mBeginState &&
                     GetBlendWeight() == mBeginWeight;
  const int state = still ? mBeginState : kNoDrawnState;
  const float weight = mBeginWeight;
  // A partial drawing in the recorded state and weight leaves the record valid, because the rest
  // of the control already shows the same thing.
  if (whole) {
    mDrawnState = state;
    mDrawnWeight = weight;
  } else if (state != mDrawnState || weight != mDrawnWeight) {
    mDrawnState = kNoDrawnState; // part of it shows another state now
  }
}

bool IControl::CleanIfDrawnAsNow() {
  if (!mOnSurface || mDrawnState == kNoDrawnState)
    return false;
  // Taking the snapshot first gives SetClean a current count to compare with. A change arriving
  // after it leaves the control dirty, even though this call returns true.
  BeginDraw();
  if (DrawnState() != mDrawnState || GetBlendWeight() != mDrawnWeight)
    return false;
  mRedraw = false; // a second drawing of the same state is no more use than the first
  SetClean();
  return true;
}

void IControl::OnGUIIdle() {}

void IControl::SetAuxParamValueFromPlug(int auxParamIdx, double value) {
  AuxParam* aux = GetAuxParam(auxParamIdx);
  if (!aux)
    return;
  // The buffer holds plain doubles, so atomic access is made here through atomic_ref; other code
  // that shares this value across threads needs the same.
  std::atomic_ref<double> stored(aux->mValue);
  if (stored.load() != value) {
    stored.store(value);
    MarkChangedFromPlug();
    SetDirty(false);
    mRedraw = true;
  }
}

void IControl::PromptUserInput() {
  // mDisablePrompt starts out true, so a right click opens nothing until DisablePrompt(false) has
  // been called.
  if (mParamIdx < 0 || mDisablePrompt)
    return;
  IParam* p = GetParam();
  IGraphics* g = GetGUI();
  if (!p || !g)
    return;
  IRECT r = mRECT;
  if (p->EnumTextCount() <= 0) {
    // For a control spanning 100..150 by 20..60 the centre is (125, 40), giving a field from (105,
    // 32) to (145, 48).
    const int cx = int((mRECT.L + mRECT.R) * 0.5);
    const int cy = int((mRECT.T + mRECT.B) * 0.5);
    r = IRECT(cx - 20, cy - 8, cx + 20, cy + 8);
  }
  g->PromptUserInput(this, p, &r);
  mRedraw = true;
}

void IControl::PromptUserInput(IRECT* r) {
  if (mParamIdx < 0 || mDisablePrompt || !r)
    return;
  IParam* p = GetParam();
  IGraphics* g = GetGUI();
  if (!p || !g)
    return;
  g->PromptUserInput(this, p, r);
  mRedraw = true;
}

int IControl::AuxParamIdx(int paramIdx) const {
  const AuxParam* aux = mAuxParams.Get();
  for (int i = 0; i < mAuxParams.GetSize(); ++i)
    if (aux[i].mParamIdx == paramIdx)
      return i;
  return -1;
}

// Duplicates are not rejected, and AuxParamIdx finds only the first. Adding may move the buffer,
// so don't keep a pointer from GetAuxParam across this call.
void IControl::AddAuxParam(int paramIdx) {
  mAuxParams.Add(AuxParam(paramIdx));
}

IControl::AuxParam* IControl::GetAuxParam(int k) {
  return (k >= 0 && k < mAuxParams.GetSize()) ? mAuxParams.Get() + k : nullptr;
}

int IControl::NAuxParams() const {
  return mAuxParams.GetSize();
}

IParam* IControl::GetParam() const {
  return (mPlug && mParamIdx >= 0) ? mPlug->Param(mParamIdx) : nullptr;
}

IGraphics* IControl::GetGUI() const {
  return mPlug ? mPlug->GetGUI() : nullptr;
}

float IControl::GetBlendWeight() const {
  // atomic_ref needs a non-const object, hence the cast; the weight is only loaded.
  return std::atomic_ref<float>(const_cast<float&>(mBlend.mWeight)).load();
}

void IControl::SetBlendWeight(float w) {
  std::atomic_ref<float>(mBlend.mWeight).store(w);
}

int IControl::FrameForValue(int n, double v) {
  // Rounds to the nearest of n evenly spaced positions. With n = 5, v = 0.5 gives int(2.5) = 2, so
  // frame 3; v = 1.0 gives 4, so frame 5.
  const int i = int((n - 1) * v + 0.5);
  if (i < 0)
    return 1;
  if (i >= n)
    return n;
  return i + 1;
}

// ---- IPanelControl ----

IPanelControl::IPanelControl(IPlugBase* plug, IRECT r, const IColor* color)
    : IControl(plug, r), mColor(color ? *color : COLOR_BLACK) {}

bool IPanelControl::Draw(IGraphics* pGraphics) {
  return pGraphics->FillIRect(&mColor, &mRECT, &mBlend);
}

// ---- IBitmapControl ----

namespace {
// A null bitmap yields an empty rectangle at (x, y), so the constructors can pass the pointer on
// before mBitmap exists.
IRECT FrameRECT(int x, int y, const IBitmap* bitmap) {
  return bitmap ? IRECT(x, y, x + bitmap->FrameWidth(), y + bitmap->FrameHeight())
                : IRECT(x, y, x, y);
}
} // namespace

IBitmapControl::IBitmapControl(IPlugBase* plug, int x, int y, IBitmap* bitmap, int blendMethod)
    : IBitmapControl(plug, x, y, DEFAULT_PARAM_IDX, bitmap, blendMethod) {}

IBitmapControl::IBitmapControl(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap,
                               int blendMethod)
    : IControl(plug, FrameRECT(x, y, bitmap), paramIdx, IChannelBlend(blendMethod)),
      mBitmap(bitmap ? *bitmap : IBitmap()) {}

int IBitmapControl::CurrentFrame() const {
  return mBitmap.N < 2 ? 1 : FrameForValue(mBitmap.N, mValue);
}

bool IBitmapControl::Draw(IGraphics* pGraphics) {
  if (!mBitmap.mData)
    return true; // the image could not be loaded: draw nothing
  return pGraphics->DrawBitmap(&mBitmap, &mRECT, CurrentFrame(), &mBlend);
}

// ---- ISwitchControl ----

ISwitchControl::ISwitchControl(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap,
                               int blendMethod)
    : IBitmapControl(plug, x, y, paramIdx, bitmap, blendMethod) {}

void ISwitchControl::OnMouseDown(int, int, IMouseMod*) {
  double v = mValue;
  // Four frames give steps of 1/3, so the clicks run 0, 1/3, 2/3, 1 and back to 0. With fewer than
  // two frames the value toggles between 0 and 1.
  v += mBitmap.N >= 2 ? 1.0 / (mBitmap.N - 1) : 1.0;
  // The margin keeps a sum that rounding left just above 1.0 on the last frame instead of wrapping
  // early; SetDirty then clamps it to 1.0.
  if (v > 1.001)
    v = 0.0;
  mValue = v;
  SetDirty(true);
}

// Replaces the base behaviour of restoring the default, so rapid clicking keeps stepping.
void ISwitchControl::OnMouseDblClick(int x, int y, IMouseMod* pMod) {
  OnMouseDown(x, y, pMod);
}

// ---- IKnobControl ----

IKnobControl::IKnobControl(IPlugBase* plug, IRECT r, int paramIdx, int direction, double gearing)
    : IControl(plug, r, paramIdx), mDirection(direction), mGearing(gearing) {}

void IKnobControl::OnMouseDrag(int, int, int dX, int dY, IMouseMod* pMod) {
  double gearing = mGearing;
  if (pMod && (pMod->C || pMod->S))
    gearing *= 10.0;
  if (mDirection == kVertical)
    mValue += double(dY) / double(mRECT.T - mRECT.B) / gearing;
  else
    mValue += double(dX) / double(mRECT.R - mRECT.L) / gearing;
  SetDirty(true);
}

void IKnobControl::OnMouseWheel(int, int, IMouseMod* pMod, int d) {
  mValue += (pMod && (pMod->C || pMod->S)) ? 0.001 * d : 0.01 * d;
  SetDirty(true);
}

// ---- IKnobMultiControl ----

IKnobMultiControl::IKnobMultiControl(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap,
                                     int direction, double gearing)
    : IKnobControl(plug, FrameRECT(x, y, bitmap), paramIdx, direction, gearing),
      mBitmap(bitmap ? *bitmap : IBitmap()) {}

int IKnobMultiControl::CurrentFrame() const {
  return FrameForValue(mBitmap.N, mValue);
}

// DrawnState is not overridden here, so it stays kNoDrawnState and CleanIfDrawnAsNow does not skip
// redraws on the strength of an unchanged frame.
bool IKnobMultiControl::Draw(IGraphics* pGraphics) {
  if (!mBitmap.mData)
    return true;
  return pGraphics->DrawBitmap(&mBitmap, &mRECT, CurrentFrame(), &mBlend);
}

// ---- ITextControl ----

ITextControl::ITextControl(IPlugBase* plug, IRECT r, IText* text, const char* str)
    : IControl(plug, r), mStr(str ? str : ""), mHandOver(str) {
  if (text)
    mText = *text;
}

void ITextControl::SetTextFromPlug(const char* text) noexcept {
  if (!mHandOver.Publish(text))
    return;
  // Counted after the text is published, so a change made while the label is being drawn keeps it
  // dirty.
  MarkChangedFromPlug();
  SetDirty(false);
}

// Copies newly published text into mStr, which belongs to the GUI thread, so the returned pointer
// does not refer to the hand-over's storage. It holds until mStr is next set.
const char* ITextControl::GetTextForGUI() {
  if (mHandOver.Take())
    mStr.Set(mHandOver.Current());
  return mStr.Get();
}

bool ITextControl::Draw(IGraphics* pGraphics) {
  const char* str = GetTextForGUI();
  if (!*str)
    return true;
  return pGraphics->DrawIText(&mText, str, &mRECT);
}
