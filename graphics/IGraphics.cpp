/*
 * Runs a plug-in editor's window content: a list of controls drawn back to front onto one
 * off-screen surface, with input routed to them front to back. A timer tick goes through TimerTick
 * into IsDirty, which gathers the rectangle to repaint; Draw then redraws the controls touching it
 * and hands the surface to DrawScreen. Mouse events share the captured control's index and the
 * last pointer position, and a press is bracketed by BeginUserEdit and EndUserEdit on the plug-in.
 * Loaded bitmaps and fonts live in process-wide caches shared by all editors. PrepDraw must run
 * before drawing, since the drawing calls do nothing without a surface.
 */
#include "graphics/IGraphics.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/IParam.h"
#include "framework/IPlugBase.h"
#include "graphics/IControl.h"
#include "graphics/IHostViewContainer.h"
#include "graphics/IPopupMenu.h"
#include "platform/lice/lice.h"

namespace {

// ---- process-wide caches; each owns its objects until the module is unloaded ----

// A process-wide list under its own recursive mutex; it deletes what its entries hold.
template <class Entry> struct OwningCache {
  WDL_Mutex mutex;
  // Nothing here removes an entry before the cache itself is destroyed. The raw pointers handed
  // out in IBitmap handles and IText::mCached rely on that, so evicting an entry would leave them
  // dangling.
  std::vector<Entry> entries;
  ~OwningCache() {
    for (auto& e : entries)
      delete e.object;
  }
};

struct BitmapEntry {
  int id;
  LICE_IBitmap* object;
};
using BitmapCache = OwningCache<BitmapEntry>;

// The function-local static is built on the first call, and C++ makes that happen once even when
// several threads arrive together. The cache therefore exists whenever a lookup needs it, whatever
// the order of static initialisation.
BitmapCache& Bitmaps() {
  static BitmapCache cache;
  return cache;
}

// The first four fields are the lookup key used by CacheFont. Text colour is not among them,
// because DrawIText sets it on the shared font before each use.
struct FontEntry {
  int size;
  int orientation;
  int style;
  char face[FONT_LEN];
  LICE_IFont* object;
};
using FontCache = OwningCache<FontEntry>;

FontCache& Fonts() {
  static FontCache cache;
  return cache;
}

// GrayOut may change a control's weight on a host thread while the GUI draws with it.
float LoadWeight(const IChannelBlend* blend) {
  // atomic_ref in C++20 needs a non-const object, hence the cast; the weight is only read. Relaxed
  // order is enough because no other data depends on seeing this value.
  return std::atomic_ref<float>(const_cast<float&>(blend->mWeight)).load(std::memory_order_relaxed);
}

// Turns a control's blend into LICE's mode bits and weight. A null blend means an ordinary alpha
// copy at full weight. Clobber is the one method that leaves out LICE_BLIT_USE_ALPHA, so source
// pixels replace the destination without regard to their alpha.
void MapBlend(const IChannelBlend* blend, int* mode, float* weight) {
  if (!blend) {
    *mode = LICE_BLIT_MODE_COPY | LICE_BLIT_USE_ALPHA;
    *weight = 1.0f;
    return;
  }
  switch (blend->mMethod) {
  case kBlendClobber:
    *mode = LICE_BLIT_MODE_COPY;
    break;
  case kBlendAdd:
    *mode = LICE_BLIT_MODE_ADD | LICE_BLIT_USE_ALPHA;
    break;
  case kBlendColorDodge:
    *mode = LICE_BLIT_MODE_DODGE | LICE_BLIT_USE_ALPHA;
    break;
  default:
    *mode = LICE_BLIT_MODE_COPY | LICE_BLIT_USE_ALPHA;
    break;
  }
  *weight = LoadWeight(blend);
}

constexpr auto kThreadPeriod = std::chrono::milliseconds(10);
// A wish, not a guarantee: the constructor clamps it to the range the thread's scheduling policy
// allows.
constexpr int kThreadPriority = 32;
// IsDirty compares the count from before the increment, so the idle call comes on the 21st clean
// tick in a row, counting from 0 to 20.
constexpr int kIdleTicksBeforeNotify = 20;

} // namespace

// ---- construction and surfaces ----

IGraphics::IGraphics(IPlugBase* plug, int width, int height, int fps)
    : mFPS(fps > 0 ? fps : DEFAULT_FPS), mPlug(plug), mWidth(width), mHeight(height) {
  // Must be set before the thread starts: BackgroundThreadLoop tests it on entry and would return
  // at once if it were still false.
  mThreadRunning = true;
  mThread = std::thread([this] { BackgroundThreadLoop(); });
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(mThread.native_handle(), &policy, &param) == 0) {
    // The permitted range differs between policies and systems, and a value outside it is refused.
    // On Linux's default policy both limits are 0, so 32 becomes 0. A failure is ignored and the
    // thread keeps the priority it was created with.
    param.sched_priority =
        std::clamp(kThreadPriority, sched_get_priority_min(policy), sched_get_priority_max(policy));
    pthread_setschedparam(mThread.native_handle(), policy, &param);
  }
}

// The thread stops first because it calls into the plug-in. The key catcher is deleted on its own,
// being held outside mControls, and the surfaces go last, after the controls that drew on them.
IGraphics::~IGraphics() {
  StopBackgroundThread();
  delete mKeyCatcher;
  mKeyCatcher = nullptr;
  DeleteControls();
  ReleaseSurfaces();
}

void IGraphics::StopBackgroundThread() {
  mThreadRunning = false;
  {
    // The flag is changed under the mutex so that the change cannot fall between the waiting
    // thread's test of it and its going to sleep. Without the lock the notification could be
    // missed and the join would wait out another period.
    std::lock_guard<std::mutex> lock(mThreadMutex);
    mThreadQuit = true;
  }
  mThreadCond.notify_all();
  // After the first join the thread is no longer joinable, which makes a second call, such as the
  // destructor's after the plug-in's own, do nothing.
  if (mThread.joinable())
    mThread.join();
}

void IGraphics::BackgroundThreadLoop() {
  std::unique_lock<std::mutex> lock(mThreadMutex);
  while (mThreadRunning) {
    // Waiting on the condition variable lets the destructor end the sleep at once.
    if (mThreadCond.wait_for(lock, kThreadPeriod, [this] { return mThreadQuit; }))
      break;
    if (mPlug) {
      // The tick runs unlocked so that StopBackgroundThread can set its flag while the plug-in is
      // busy. The stop still waits in join for a running tick to finish, so the caller must not
      // hold a lock which that tick needs.
      lock.unlock();
      mPlug->OnEditorThreadTick();
      lock.lock();
    }
  }
}

// Replaces both bitmaps, so it may be called repeatedly, but the old picture is lost and pointers
// from GetDrawBitmap become invalid. The size comes from mWidth and mHeight, which must be set
// beforehand, as Resize does.
void IGraphics::CreateSurfaces() {
  ReleaseSurfaces();
  mDrawBitmap = new LICE_SysBitmap(mWidth, mHeight);
  mTmpBitmap = new LICE_MemBitmap();
  // A new surface shows no control yet.
  for (int i = 0; i < mControls.GetSize(); ++i)
    mControls.Get(i)->SetOnSurface(false);
}

void IGraphics::ReleaseSurfaces() {
  delete mDrawBitmap;
  mDrawBitmap = nullptr;
  delete mTmpBitmap;
  mTmpBitmap = nullptr;
}

void IGraphics::PrepDraw() {
  CreateSurfaces();
}

// ---- controls ----

int IGraphics::AttachControl(IControl* control) {
  mControls.Add(control);
  return mControls.GetSize() - 1;
}

// Inserting at the front puts the panel beneath everything else and moves every existing control
// up by one. Indices returned earlier by AttachControl are then off by one, so attach the panel
// before storing any.
void IGraphics::AttachPanelBackground(const IColor* color) {
  mControls.Insert(0, new IPanelControl(mPlug, IRECT(0, 0, mWidth, mHeight), color));
}

// The loop does not stop at the first match, since several controls may be bound to the same
// parameter.
void IGraphics::HideControl(int paramIdx, bool hide) {
  for (int i = 0; i < mControls.GetSize(); ++i) {
    IControl* c = mControls.Get(i);
    if (c->ParamIdx() == paramIdx)
      c->Hide(hide);
  }
}

IControl* IGraphics::GetControl(int idx) const {
  return mControls.Get(idx);
}

int IGraphics::GetNControls() const {
  return mControls.GetSize();
}

void IGraphics::DeleteControls() {
  mControls.Empty(true);
}

// Passing the present catcher again keeps it; without the comparison it would be deleted and then
// stored. Null removes the catcher.
void IGraphics::SetKeyCatcher(IControl* control) {
  if (mKeyCatcher != control)
    delete mKeyCatcher;
  mKeyCatcher = control;
}

// ---- bitmaps ----

IBitmap IGraphics::LoadIBitmap(int ID, const char* name, int nStates, bool framesAreHorizontal) {
  BitmapCache& cache = Bitmaps();
  LICE_IBitmap* bitmap = nullptr;
  {
    // The lock covers just the search, so other threads can look up bitmaps while one is reading
    // an image file.
    WDL_MutexLock lock(&cache.mutex);
    for (const auto& e : cache.entries) {
      if (e.id == ID) {
        bitmap = e.object;
        break;
      }
    }
  }
  if (!bitmap) {
    // Loaded outside the lock: two threads missing at once both load and both append;
    // lookups take the first entry.
    bitmap = OSLoadBitmap(ID, name);
    WDL_MutexLock lock(&cache.mutex);
    cache.entries.push_back({ID, bitmap});
  }
  const int w = bitmap ? bitmap->getWidth() : 0;
  const int h = bitmap ? bitmap->getHeight() : 0;
  return IBitmap(bitmap, w, h, nStates, framesAreHorizontal, ID, mEditorScale[2], mEditorScale[3]);
}

// ---- drawing ----

bool IGraphics::DrawBitmap(IBitmap* bmp, IRECT* dest, int srcX, int srcY,
                           const IChannelBlend* blend) {
  if (!bmp || !bmp->mData || !dest || !mDrawBitmap)
    return false;
  // Clipping uses the rectangle of the latest drawing pass, so a bitmap drawn outside a pass is
  // still limited to that area. An empty overlap counts as success, as there was nothing to draw.
  const IRECT r = dest->Intersect(&mDrawRECT);
  if (r.Empty())
    return true;
  int mode;
  float weight;
  MapBlend(blend, &mode, &weight);
  // When clipping moves the destination's corner, the source corner moves equally, so the visible
  // part keeps its place in the picture. With dest->L 10, a redraw area starting at 30 and srcX 0,
  // copying starts at source column 20.
  LICE_Blit(mDrawBitmap, bmp->mData, r.L, r.T, srcX + r.L - dest->L, srcY + r.T - dest->T, r.W(),
            r.H(), weight, mode);
  return true;
}

bool IGraphics::DrawBitmap(IBitmap* bmp, IRECT* dest, int frame, const IChannelBlend* blend) {
  if (!bmp)
    return false;
  int offset = 0;
  // Frame 1, anything below it, and bitmaps with a single state use offset 0. Otherwise the offset
  // is a rounded share of the strip: frame 3 of 4 in a strip 200 pixels high starts at 2 * 200 / 4
  // = 100. Multiplying before dividing stops rounding errors adding up when the strip does not
  // divide evenly. No upper limit is applied to frame.
  if (bmp->N >= 2 && frame >= 2) {
    const double span = bmp->mFramesAreHorizontal ? bmp->W : bmp->H;
    offset = int(double(frame - 1) * span / double(bmp->N) + 0.5);
  }
  if (bmp->mFramesAreHorizontal)
    return DrawBitmap(bmp, dest, offset, 0, blend);
  return DrawBitmap(bmp, dest, 0, offset, blend);
}

bool IGraphics::FillIRect(const IColor* color, IRECT* r, const IChannelBlend* blend) {
  if (!color || !r || !mDrawBitmap)
    return false;
  int mode;
  float weight;
  MapBlend(blend, &mode, &weight);
  FillClipped(IRECT(r->L, r->T, r->R, r->B), color->ToPixel(), weight, mode);
  return true;
}

// The whole surface is presented after every pass, so a fill made during a pass must stay
// inside the area being redrawn: the full-size background panel would otherwise paint
// over every control outside it.
void IGraphics::FillClipped(IRECT r, uint32_t color, float weight, int mode) {
  if (mInDrawPass) {
    r = IRECT(std::max(r.L, mDrawRECT.L), std::max(r.T, mDrawRECT.T), std::min(r.R, mDrawRECT.R),
              std::min(r.B, mDrawRECT.B));
    // Two rectangles that do not meet give crossed edges after the max and min, which would mean a
    // negative width or height for the fill.
    if (r.R <= r.L || r.B <= r.T)
      return;
  }
  LICE_FillRect(mDrawBitmap, r.L, r.T, r.W(), r.H(), color, weight, mode);
}

// Builds the shape from a full-height middle block, two side strips shortened by k at both ends,
// and a circle of radius k in each corner. For a 100 by 40 box at the origin with k = 8, the
// middle spans 8 to 92, the strips run from 8 to 32, and the circles are centred on columns 8 and
// 91 and rows 8 and 31.
bool IGraphics::FillRoundRect(const IColor* color, IRECT* r, const IChannelBlend* blend, int k,
                              bool antiAlias) {
  if (!color || !r || !mDrawBitmap)
    return false;
  int mode;
  float weight;
  MapBlend(blend, &mode, &weight);
  const LICE_pixel px = color->ToPixel();
  const int w = r->W(), h = r->H();
  FillClipped(IRECT(r->L + k, r->T, r->L + w - k, r->T + h), px, weight, mode);
  FillClipped(IRECT(r->L, r->T + k, r->L + k, r->T + h - k), px, weight, mode);
  FillClipped(IRECT(r->R - k, r->T + k, r->R, r->T + h - k), px, weight, mode);
  const float rad = float(k);
  const LICE_RECT drawClip{mDrawRECT.L, mDrawRECT.T, mDrawRECT.R, mDrawRECT.B};
  // Circles bypass FillClipped, so they receive the redraw area as a clip of their own. Outside a
  // pass the null clip matches the unclipped rectangles.
  const LICE_RECT* clip = mInDrawPass ? &drawClip : nullptr;
  const float left = float(r->L + k), right = float(r->L + w - k - 1);
  const float top = float(r->T + k), bottom = float(r->T + h - k - 1);
  LICE_FillCircle(mDrawBitmap, left, top, rad, px, weight, mode, antiAlias, clip);
  LICE_FillCircle(mDrawBitmap, right, bottom, rad, px, weight, mode, antiAlias, clip);
  LICE_FillCircle(mDrawBitmap, right, top, rad, px, weight, mode, antiAlias, clip);
  LICE_FillCircle(mDrawBitmap, left, bottom, rad, px, weight, mode, antiAlias, clip);
  return true;
}

// Both measures and draws, so the two agree on font and alignment. Measuring overwrites *r with
// the computed box and needs no surface. An empty string succeeds at once and leaves *r as it was,
// even when measuring.
bool IGraphics::DrawIText(IText* text, const char* str, IRECT* r, bool measure) {
  if (!str || !*str)
    return true;
  if (!text || !r)
    return false;
  // Once mCached is set, the style fields are no longer consulted here. Code that changes the
  // size, face or style must clear mCached to get another font.
  LICE_IFont* font = text->mCached ? text->mCached : CacheFont(text);
  if (!font)
    return false;
  font->SetTextColor(text->mColor.ToPixel());

  unsigned flags = DT_NOCLIP;
  if (text->mColor.A != 255)
    flags |= LICE_DT_USEFGALPHA;
  if (text->mAlign == kAlignNear)
    flags |= DT_LEFT;
  else if (text->mAlign == kAlignCenter)
    flags |= DT_CENTER;
  else
    flags |= DT_RIGHT;
  if (text->mVAlign == kVAlignMiddle)
    flags |= DT_VCENTER;
  else if (text->mVAlign == kVAlignBottom)
    flags |= DT_BOTTOM;
  else
    flags |= DT_TOP;

  LICE_RECT lr{r->L, r->T, r->R, r->B};
  if (measure) {
    font->DrawText(nullptr, str, -1, &lr, flags | DT_CALCRECT);
    *r = IRECT(lr.left, lr.top, lr.right, lr.bottom);
    return true;
  }
  if (!mDrawBitmap)
    return false;
  // DT_NOCLIP lets text reach past the redraw area, so its boxes are collected separately for
  // GetTextDrawnRECT. Draw clears the collection at the start of each pass.
  if (mInDrawPass)
    mTextDrawn = mTextDrawn.Union(r);
  font->DrawText(mDrawBitmap, str, -1, &lr, flags);
  return true;
}

bool IGraphics::DrawIText(IText* text, char* str, IRECT* r, bool measure) {
  return DrawIText(text, static_cast<const char*>(str), r, measure);
}

bool IGraphics::MeasureIText(IText* text, char* str, IRECT* destRect) {
  return DrawIText(text, str, destRect, true);
}

// Looks for a font with the same size, orientation, style and face, and otherwise makes one.
// mQuality is not compared, so texts differing only in quality share whichever font was made
// first. The new font belongs to the cache; the caller must not delete it.
LICE_IFont* IGraphics::CacheFont(IText* text) {
  if (!text)
    return nullptr;
  FontCache& cache = Fonts();
  {
    WDL_MutexLock lock(&cache.mutex);
    for (const auto& e : cache.entries) {
      if (e.size == text->mSize && e.orientation == text->mOrientation && e.style == text->mStyle &&
          std::strcmp(e.face, text->mFont) == 0) {
        if (e.object) {
          text->mCached = e.object;
          return e.object;
        }
        break;
      }
    }
  }

  auto* font = new LICE_CachedFont();
  int s = text->mSize;
  // The first attempt asks for the nominal size and measures the line height; the second corrects
  // for the difference. A request for 20 that gives lines of 24 is repeated with 20 * 20 / 24,
  // rounded to 17. The second result is accepted as it is, so the loop cannot go on hunting for an
  // exact match.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int h = std::max(2, s);
    LICE_NativeFont* native = LICE_CreateNativeFont(
        h, text->mStyle == kStyleBold ? 700 : 400, text->mStyle == kStyleItalic,
        10 * text->mOrientation, 10 * text->mOrientation, text->mQuality, text->mFont);
    if (!native) {
      delete font;
      return nullptr;
    }
    font->SetFromNative(native);
    const int lineHeight = font->GetLineHeight();
    if (attempt == 1 || lineHeight == h || lineHeight <= 0)
      break;
    // Ask for the height that makes the drawn line height come out as requested.
    s = int(double(h) * h / lineHeight + 0.5);
  }

  // The entry is stored under the requested size, not the corrected one, so the next lookup for
  // the same style finds it.
  FontEntry entry{text->mSize, text->mOrientation, text->mStyle, {}, font};
  std::snprintf(entry.face, sizeof(entry.face), "%s", text->mFont);
  {
    WDL_MutexLock lock(&cache.mutex);
    cache.entries.push_back(entry);
  }
  text->mCached = font;
  return font;
}

// ---- redraw cycle ----

bool IGraphics::IsDirty(IRECT* area) {
  bool dirty = false;
  for (int i = 0; i < mControls.GetSize(); ++i) {
    IControl* c = mControls.Get(i);
    if (c->IsHidden() || c->IsDrawSuppressed()) {
      // Gone from view: what lies beneath must be repainted over its last drawing.
      if (c->IsOnSurface()) {
        *area = area->Union(c->GetRECT());
        dirty = true;
        // Clearing the flag makes the uncovered area count once; otherwise a hidden control would
        // ask for a repaint on every tick.
        c->SetOnSurface(false);
      }
      continue;
    }
    // A dirty control whose drawing would repaint the same pixels (a meter's value moved
    // within one frame of its strip) is cleaned without a redraw.
    if (c->IsDirty() && !c->CleanIfDrawnAsNow()) {
      *area = area->Union(c->GetRECT());
      dirty = true;
    }
  }
  if (dirty) {
    mIdleTicks = 0;
    return true;
  }
  const int n = mIdleTicks++;
  // Any dirty tick sets the counter back to 0, so OnGUIIdle reaches the controls only after an
  // unbroken quiet stretch, and the count then starts afresh.
  if (n >= kIdleTicksBeforeNotify) {
    for (int i = 0; i < mControls.GetSize(); ++i)
      mControls.Get(i)->OnGUIIdle();
    mIdleTicks = 0;
  }
  return false;
}

// Paints every visible control that meets the area in list order, so later ones cover earlier
// ones. Clean controls are included, because a control beneath or above a dirty one has to be
// restored too.
bool IGraphics::Draw(IRECT* area) {
  if (mControls.GetSize() == 0)
    return true;
  mDrawRECT = *area;
  mTextDrawn.Clear();
  // Switches on clipping in FillClipped and the recording of text boxes, so it has to bracket
  // exactly the controls' Draw calls.
  mInDrawPass = true;
  for (int i = 0; i < mControls.GetSize(); ++i) {
    IControl* c = mControls.Get(i);
    if (c->IsHidden() || c->IsDrawSuppressed() || area->Empty() || c->GetRECT()->Empty() ||
        !area->Intersects(c->GetRECT()))
      continue;
    c->BeginDraw();
    c->Draw(this);
    c->SetClean();
    // Reports whether the area contained the whole control. A partly repainted control may still
    // show older pixels elsewhere, which matters to the shortcut in IsDirty that skips a redraw.
    c->NoteDrawn(area->L <= c->GetRECT()->L && area->T <= c->GetRECT()->T &&
                 area->R >= c->GetRECT()->R && area->B >= c->GetRECT()->B);
    c->SetOnSurface(true);
  }
  mInDrawPass = false;
  return DrawScreen(area);
}

bool IGraphics::TimerTick(IRECT* area) {
  if (mPlug)
    mPlug->OnEditorTimer();
  area->Clear();
  return IsDirty(area);
}

// ---- events ----

int IGraphics::GetMouseControlIdx(int x, int y, bool forHover) {
  if (mMouseCapture >= 0)
    return mMouseCapture;
  for (int i = mControls.GetSize() - 1; i >= 0; --i) {
    IControl* c = mControls.Get(i);
    if (c->IsHidden())
      continue;
    if (c->IsGrayed() && !(forHover && c->GetMOWhenGrayed()))
      continue;
    if (c->IsHit(x, y))
      return i;
  }
  return -1;
}

void IGraphics::ReleaseMouseCapture() {
  mMouseCapture = -1;
  mMouseX = -1;
  mMouseY = -1;
}

void IGraphics::OnMouseDown(int x, int y, IMouseMod* pMod) {
  // Any capture left over must go first, or the hit test would return the old control instead of
  // the one under the pointer.
  ReleaseMouseCapture();
  const int i = GetMouseControlIdx(x, y, false);
  if (i < 0)
    return;
  mMouseCapture = i;
  mMouseX = x;
  mMouseY = y;
  IControl* c = mControls.Get(i);
  const int p = c->ParamIdx();
  if (mAAXViewContainer && p >= 0) {
    uint32_t mods = 0;
    if (pMod->S)
      mods |= 1;
    if (pMod->C)
      mods |= 2;
    if (pMod->A)
      mods |= 4;
    if (pMod->R)
      mods |= 8 | 16;
    char paramID[16];
    // The host's parameter names count from 1, so parameter 0 is sent as "1". The buffer holds any
    // 32-bit int with its sign and terminator.
    std::snprintf(paramID, sizeof(paramID), "%i", p + 1);
    if (mAAXViewContainer->HandleParameterMouseDown(paramID, mods) == 0) {
      // The host took the click and touched the parameter itself; the capture stays for
      // the mouse-up, which releases it.
      if (mPlug)
        mPlug->BeginUserEdit(p, false);
      return;
    }
  }
  // The edit is opened before the control sees the click, so that a value it changes at once
  // already lies inside the gesture.
  if (p >= 0 && mPlug)
    mPlug->BeginUserEdit(p);
  DispatchMouseDown(c, x, y, pMod);
}

// Counts nested mouse-down calls, because a control may run a modal menu from its handler and
// receive the mouse-up before the handler returns. OnMouseUp then leaves the parameter in
// mDeferredEditEnd, and the edit is closed here once the outermost call is done, after the menu's
// value has been sent.
void IGraphics::DispatchMouseDown(IControl* c, int x, int y, IMouseMod* pMod) {
  ++mMouseDownDepth;
  c->OnMouseDown(x, y, pMod);
  --mMouseDownDepth;
  if (mMouseDownDepth == 0 && mDeferredEditEnd >= 0) {
    const int p = mDeferredEditEnd;
    mDeferredEditEnd = -1;
    if (mPlug)
      mPlug->EndUserEdit(p);
  }
}

void IGraphics::OnMouseUp(int x, int y, IMouseMod* pMod) {
  // The lookup comes before the release so that the captured control receives the mouse-up even
  // when the pointer is elsewhere.
  const int i = GetMouseControlIdx(x, y, false);
  ReleaseMouseCapture();
  if (i < 0)
    return;
  IControl* c = mControls.Get(i);
  c->OnMouseUp(x, y, pMod);
  const int p = c->ParamIdx();
  if (p < 0 || !mPlug)
    return;
  // A release for a parameter that was never touched (the mouse-up after a double click,
  // or after a menu's own) is no release at all; EndUserEdit skips it.
  if (mMouseDownDepth > 0)
    mDeferredEditEnd = p;
  else
    mPlug->EndUserEdit(p);
}

void IGraphics::OnMouseDrag(int x, int y, IMouseMod* pMod) {
  // Without a capture no control is being dragged, and an unchanged position would give a step of
  // zero.
  if (mMouseCapture < 0 || (x == mMouseX && y == mMouseY))
    return;
  // Steps are measured from the previous event, not from the press: moving from (100, 50) to (103,
  // 48) gives 3 and -2. The stored position is updated before the control is called.
  const int dX = x - mMouseX, dY = y - mMouseY;
  mMouseX = x;
  mMouseY = y;
  if (IControl* c = mControls.Get(mMouseCapture))
    c->OnMouseDrag(x, y, dX, dY, pMod);
}

bool IGraphics::OnMouseDblClick(int x, int y, IMouseMod* pMod) {
  ReleaseMouseCapture();
  const int i = GetMouseControlIdx(x, y, false);
  if (i < 0)
    return false;
  IControl* c = mControls.Get(i);
  // Such a control gets the second click as another press, and the capture is set here because
  // OnMouseDown is not involved.
  if (c->GetDblAsSingleClick()) {
    mMouseCapture = i;
    mMouseX = x;
    mMouseY = y;
    // No gesture is opened: each value it sends is bracketed on its own.
    DispatchMouseDown(c, x, y, pMod);
    return true;
  }
  c->OnMouseDblClick(x, y, pMod);
  return false;
}

bool IGraphics::OnMouseOver(int x, int y, IMouseMod* pMod) {
  if (!mHandleMouseOver)
    return false;
  const int i = GetMouseControlIdx(x, y, true);
  if (i < 0)
    return true;
  mMouseX = x;
  mMouseY = y;
  mControls.Get(i)->OnMouseOver(x, y, pMod);
  // The newly entered control hears OnMouseOver before the one left behind hears OnMouseOut, so
  // handlers must not count on the opposite order.
  if (mMouseOver >= 0 && mMouseOver != i) {
    if (IControl* previous = mControls.Get(mMouseOver))
      previous->OnMouseOut();
  }
  mMouseOver = i;
  return true;
}

void IGraphics::OnMouseWheel(int x, int y, IMouseMod* pMod, int delta) {
  pMod->W = true;
  const int i = GetMouseControlIdx(x, y, false);
  if (i >= 0)
    mControls.Get(i)->OnMouseWheel(x, y, pMod, delta);
}

// A key handler takes every key and its answer is final. Without one, the control under the
// pointer is asked, except index 0, where the background panel sits; the key then goes to the key
// catcher, if there is one.
bool IGraphics::OnKeyDown(int x, int y, int key) {
  if (mKeyHandler)
    return mKeyHandler->OnKeyDown(x, y, key);
  const int i = GetMouseControlIdx(x, y, false);
  if (i > 0)
    return mControls.Get(i)->OnKeyDown(x, y, key);
  return mKeyCatcher ? mKeyCatcher->OnKeyDown(x, y, key) : false;
}

void IGraphics::OnDrop(const char* path, int x, int y) {
  if (!mEnableDrop)
    return;
  const int i = GetMouseControlIdx(x, y, false);
  if (i >= 1)
    mControls.Get(i)->OnDrop(path);
}

// ---- values ----

// A value for parameter paramIdx as a position; false when it is a real value of a
// parameter that does not exist.
bool IGraphics::ToNormalized(int paramIdx, double* value, bool normalized) const {
  if (normalized)
    return true;
  IParam* param = mPlug ? mPlug->Param(paramIdx) : nullptr;
  if (!param)
    return false;
  *value = param->NormalizedFromValue(*value);
  return true;
}

void IGraphics::SetParameterFromPlug(int paramIdx, double value, bool normalized) {
  if (!ToNormalized(paramIdx, &value, normalized))
    return;
  for (int i = 0; i < mControls.GetSize(); ++i) {
    IControl* c = mControls.Get(i);
    if (c->ParamIdx() == paramIdx)
      c->SetValueFromPlug(value);
    // One control can follow a parameter as its main one and as an auxiliary one, so both tests
    // are made independently.
    const int k = c->AuxParamIdx(paramIdx);
    if (k >= 0)
      c->SetAuxParamValueFromPlug(k, value);
  }
}

void IGraphics::SetControlFromPlug(int controlIdx, double normalizedValue) noexcept {
  if (IControl* c = mControls.Get(controlIdx))
    c->SetValueFromPlug(normalizedValue);
}

void IGraphics::SetControlTextFromPlug(int controlIdx, const char* text) noexcept {
  if (IControl* c = mControls.Get(controlIdx))
    c->SetTextFromPlug(text);
}

void IGraphics::SetControlValueFromUserInput(int paramIdx, double value, bool normalized) {
  if (!ToNormalized(paramIdx, &value, normalized))
    return;
  for (int i = 0; i < mControls.GetSize(); ++i) {
    IControl* c = mControls.Get(i);
    if (c->ParamIdx() == paramIdx)
      c->SetValueFromUserInput(value);
  }
}

void IGraphics::PromptUserInput(IControl* control, IParam* param, IRECT* r) {
  if (!control || !param || !r)
    return;
  const int type = param->ParamType();
  const int nTexts = param->EnumTextCount();
  char current[IParam::kFormatSize];
  // A boolean without texts falls through to the text field, since a menu would have no items to
  // offer.
  if (type == IParam::kParamTypeEnum || (type == IParam::kParamTypeBool && nTexts > 0)) {
    param->FormatForHost(param->mValue, false, current, true, sizeof(current));
    IPopupMenu menu;
    for (int i = 0; i < nTexts; ++i) {
      const char* text = param->EnumTextAt(i, nullptr);
      menu.AddItem(text, -1,
                   std::strcmp(text, current) == 0 ? IPopupMenuItem::kChecked
                                                   : IPopupMenuItem::kNoFlags);
    }
    if (CreateIPopupMenu(&menu, r))
      control->SetValueFromUserInput(param->NormalizedFromValue(menu.GetChosenItemIdx()));
    return;
  }
  param->FormatForHost(param->mValue, false, current, false, sizeof(current));
  CreateTextEntry(control, control->GetText(), r, current, param);
}

void IGraphics::SetFromStringAfterPrompt(IControl* control, IParam* param, const char* text) {
  if (!param || !control)
    return;
  if (!text)
    text = "";
  double value;
  const int type = param->ParamType();
  if (type == IParam::kParamTypeBool || type == IParam::kParamTypeEnum) {
    int v = 0;
    param->EnumValueForText(text, &v);
    value = v;
  } else {
    value = ParseEntryNumber(text);
    // Undoes the sign flip of parameters shown negated: an entry of "6" is applied as -6.
    if (param->mNegateDisplay)
      value = -value;
  }
  control->SetValueFromUserInput(param->NormalizedFromValue(value));
}

double IGraphics::ParseEntryNumber(const char* text) {
  std::string copy(text ? text : "");
  bool thousands = false;
  // Replacing the letter by a decimal point handles both spellings: "1k5" becomes "1.5" and then
  // 1500, and "2k" becomes "2." and then 2000. With "1.5k" the text is "1.5.", where parsing stops
  // at the second point and still gives 1500.
  size_t k = copy.find('k');
  if (k == std::string::npos)
    k = copy.find('K');
  if (k != std::string::npos) {
    copy[k] = '.';
    thousands = true;
  }
  // Leading white space and an optional sign, then from_chars, which ignores the locale.
  const char* p = copy.c_str();
  const char* end = p + copy.size();
  while (p < end && std::strchr(" \t\n\v\f\r", *p))
    ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end || !(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.'))
    return 0.0; // no number (also refuses "inf", "nan" and a second sign)
  double value = 0.0;
  // Characters after the number are ignored, so a unit may follow it: "12 dB" gives 12. A value
  // out of range is reported as an error and becomes 0.
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  if (result.ec != std::errc() || !std::isfinite(value))
    return 0.0;
  if (negative)
    value = -value;
  return thousands ? value * 1000.0 : value;
}

bool IGraphics::EnsureFolderExists(const WDL_String& path) {
  // mkdir applies the process's file-creation mask itself; changing the mask here would
  // race with every other thread that creates files.
  struct stat st;
  // Creates the last folder of the path only; a missing parent makes mkdir fail. Its result is not
  // examined because the second stat decides, which also gives true when another thread or process
  // created the folder in between.
  if (stat(path.Get(), &st) != 0)
    mkdir(path.Get(), 0777);
  return stat(path.Get(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- core parts of the window-system operations ----

void IGraphics::Resize(int w, int h, bool keepControls) {
  mWidth = w;
  mHeight = h;
  if (!keepControls) {
    // The capture is an index into the list about to be emptied, so it is dropped along with the
    // controls.
    ReleaseMouseCapture();
    DeleteControls();
  }
  // The size has to be stored and any unwanted controls deleted by now, as the new surface takes
  // its dimensions from the members and resets the flags of the controls that remain.
  CreateSurfaces();
  if (mPlug)
    mPlug->ResizeEditorFromHost(w, h, keepControls);
}

// Unlike Resize, this keeps the size and always empties the list. The plug-in is told last, when a
// fresh surface is ready for the controls it attaches.
void IGraphics::RebuildGUI() {
  ReleaseMouseCapture();
  DeleteControls();
  CreateSurfaces();
  if (mPlug)
    mPlug->OnControlsRebuilt();
}

bool IGraphics::WindowIsOpen() {
  return GetWindow() != nullptr;
}

const char* IGraphics::GetGUIAPI() {
  return "";
}

void* IGraphics::OpenLegacyWindow(void*) {
  return nullptr;
}

void IGraphics::CloseLegacyWindow() {}

void IGraphics::HideMouseCursor() {}

void IGraphics::ShowMouseCursor() {}
