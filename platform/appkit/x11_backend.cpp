/*
 * Drives the toolkit's views, input, timers and dialogs over one Xlib connection. PumpEvents takes
 * queued events, Dispatch finds the view owning the window and calls its delegate, then due timers
 * fire and FlushRedraws asks for the areas that became dirty. A delegate answers with pixels
 * through Present or PresentArea. While an external dialog tool runs, ModalStep keeps timers and
 * redraws going but withholds input from the views. Delegate calls may destroy views, so code that
 * still needs one afterwards looks it up again with Live. A lost connection only sets a flag,
 * which the event loop acts on later.
 */
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/appkit/process.h"
#include "platform/appkit/x11_internal.h"

namespace ak {

namespace x11 {

namespace {

// X errors are answers to requests that may fail (a parent window that is gone, focus on a
// window that is not viewable); they are recorded, never fatal.
std::atomic<bool> gXError{false};
// Xlib has one error handler per process and ignores its return value, so the flag is shared by
// all displays. It stays set until SyncError swaps it back to false.
int RecordError(Display*, XErrorEvent*) {
  gXError = true;
  return 0;
}

// A broken connection of ours is reported and survived (see OnConnectionLost); any other
// display's goes to the handler that was there before, which by default ends the process.
// Never destroyed: this library is loaded after the one that owns the backend, so at exit
// its statics would go before the backend's destructor runs.
struct OurDisplays {
  std::mutex mutex;
  std::vector<Display*> displays; // guarded by mutex
};
// A function-local static is initialised once even when several threads call, so only the use of
// the list needs the lock.
OurDisplays& Ours() {
  static auto* ours = new OurDisplays;
  return *ours;
}
XIOErrorHandler gPreviousIOHandler = nullptr;
// After this returns, Xlib calls the display's exit handler. For a registered display that is
// OnConnectionLost, set in the Backend constructor, so the process goes on.
int ConnectionBroken(Display* display) {
  {
    OurDisplays& ours = Ours();
    std::lock_guard<std::mutex> lock(ours.mutex);
    if (std::find(ours.displays.begin(), ours.displays.end(), display) == ours.displays.end())
      return gPreviousIOHandler ? gPreviousIOHandler(display) : 0;
  }
  std::fprintf(stderr, "velomark: lost the connection to the X server %s\n",
               DisplayString(display));
  return 0;
}

// StructureNotifyMask brings the DestroyNotify by which Dispatch learns that a view's window is
// gone, for instance with its parent. PointerMotionMask also reports moves with no button held,
// which become MouseMoved.
constexpr long kViewEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                             PointerMotionMask | KeyPressMask | StructureNotifyMask;
// Motion is left out on purpose of this mask: with no button held, the server passes it up to the
// view's window, which selects it.
constexpr long kFieldEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask;

// HandleButton lets only Button1 and Button3 through to this call, so whatever is not Button3 is
// the left button.
MouseButton ButtonOf(unsigned button) {
  return button == Button3 ? MouseButton::kRight : MouseButton::kLeft;
}

LICE_pixel Pixel(const Color& c) {
  return LICE_RGBA(c.r, c.g, c.b, 255);
}

} // namespace

// The height is in window pixels, so callers multiply by the backing scale first. It is clamped: 0
// becomes 1 and 5000 becomes 2048.
std::unique_ptr<LICE_CachedFont> MakeFont(const char* face, int height, bool bold) {
  auto font = std::make_unique<LICE_CachedFont>();
  font->SetFromNative(
      LICE_CreateNativeFont(std::clamp(height, 1, 2048), bold ? 700 : 400, false, 0, 0, 0, face));
  return font;
}

// With DT_CALCRECT the call only sizes the rectangle and draws nothing, so it needs no bitmap.
// DrawField measures prefixes of its text this way to place the caret and the selection.
int TextWidth(LICE_CachedFont& font, const std::string& utf8) {
  if (utf8.empty())
    return 0;
  LICE_RECT r{0, 0, 0, 0};
  font.DrawText(nullptr, utf8.c_str(), int(utf8.size()), &r, DT_CALCRECT);
  return r.right - r.left;
}

// ---- views ------------------------------------------------------------------------------

XView::XView(Backend& backend, Window window, bool topLevel, int w, int h, ViewDelegate* delegate)
    : ViewBase(w, h, delegate), mBackend(backend), mWindow(window), mTopLevel(topLevel),
      mPresenter(backend) {
  // A new window has no contents yet, so the first FlushRedraws asks for the whole view without
  // waiting for an Expose.
  MarkAllDirty();
}

XView::~XView() {
  HideField();
}

void XView::Present(const uint32_t* pixels, int w, int h, int rowSpanPixels) {
  // A row span larger than w is fine, as rows may be padded; a smaller one would make rows
  // overlap. Nothing is sent for a view that is removed or has no window.
  if (!pixels || w <= 0 || h <= 0 || rowSpanPixels < w || !mWindow || IsRemoved())
    return;
  mPresenter.Present(mWindow, pixels, w, h, rowSpanPixels, {0, 0, w, h});
}

void XView::PresentArea(const uint32_t* pixels, int w, int h, int rowSpanPixels, int x, int y,
                        int areaW, int areaH) {
  if (!pixels || w <= 0 || h <= 0 || rowSpanPixels < w || !mWindow || IsRemoved())
    return;
  mPresenter.Present(mWindow, pixels, w, h, rowSpanPixels, {x, y, areaW, areaH});
}

double XView::BackingScale() const {
  return mBackend.Scale();
}

// The size is in points and the window in pixels: 400 by 300 points at scale 2 make a window of
// 800 by 600.
void XView::SetSize(int w, int h) {
  if (w <= 0 || h <= 0 || !mWindow)
    return;
  SetSizeFields(w, h);
  const int s = mBackend.Scale();
  // Equal minimum and maximum sizes keep the user from resizing the window. They are updated
  // before the resize, because a window manager may hold the new size to the old limits.
  if (mTopLevel) {
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = w * s;
    hints.min_height = hints.max_height = h * s;
    XSetWMNormalHints(mBackend.Dpy(), mWindow, &hints);
  }
  XResizeWindow(mBackend.Dpy(), mWindow, unsigned(w * s), unsigned(h * s));
  MarkAllDirty();
}

// The pointer carries the X window id as its value and must not be dereferenced. CreateView
// unpacks its parent argument the same way.
void* XView::NativeHandle() const {
  return reinterpret_cast<void*>(uintptr_t(mWindow));
}

// Forget erases the owning pointer, so this object no longer exists when the call returns and no
// member may be touched after it.
void XView::Destroy() {
  mBackend.Forget(this);
}

// Needs the state that OpenField stored. The field is a child window of the view's, placed by
// converting its rectangle from view points to pixels. A font size of 0 counts as 1 before
// scaling, which gives 2 pixels at scale 2.
bool XView::ShowField() {
  const detail::FieldState* field = Field();
  if (!field || !mWindow)
    return false;
  const int s = mBackend.Scale();
  int x, y, w, h;
  ViewRectToPixelArea(field->spec.rect, Height(), s, x, y, w, h);
  mFieldWindow = mBackend.MakeWindow(mWindow, x, y, w, h, false, kFieldEvents);
  mFieldFont = MakeFont(field->spec.fontFace.c_str(), std::max(1, field->spec.fontSize) * s);
  XMapRaised(mBackend.Dpy(), mFieldWindow);
  DrawField();
  return true;
}

// Releases only the window and the font; the field's state ends in CloseField. The id is zeroed,
// so a second call does nothing, and the destructor relies on that.
void XView::HideField() {
  if (mFieldWindow)
    XDestroyWindow(mBackend.Dpy(), mFieldWindow);
  mFieldWindow = 0;
  mFieldFont.reset();
}

// Paints the whole field into a bitmap and sends it in one piece, so no half-drawn field shows. It
// returns at once when the field has been closed, which lets HandleKey call it after any key.
void XView::DrawField() {
  const detail::FieldState* field = Field();
  if (!field || !mFieldWindow || !mFieldFont)
    return;
  const int s = mBackend.Scale();
  int fx, fy, w, h;
  ViewRectToPixelArea(field->spec.rect, Height(), s, fx, fy, w, h);
  LICE_MemBitmap bm(w, h);
  LICE_FillRect(&bm, 0, 0, w, h, Pixel(field->spec.background), 1.0f, LICE_BLIT_MODE_COPY);

  const TextEdit& edit = field->edit;
  const std::string& text = edit.Text();
  LICE_CachedFont& font = *mFieldFont;
  // TextEdit counts its positions in bytes, so a prefix of that many bytes gives the pixel offset
  // of a position.
  auto widthTo = [&](size_t bytes) { return TextWidth(font, text.substr(0, bytes)); };
  const int pad = 2 * s;
  const int textW = TextWidth(font, text);
  const int room = w - 2 * pad;
  int x0 = pad;
  // Text that fits follows the alignment. With w 100, scale 1 and text 40 wide, x0 is 2 at the
  // left, 30 centred and 58 at the right.
  if (textW <= room) {
    if (field->spec.align == TextAlign::kCenter)
      x0 = (w - textW) / 2;
    else if (field->spec.align == TextAlign::kRight)
      x0 = w - pad - textW;
  } else {
    // Alignment no longer matters once the text is too wide. With w 100 and scale 1 the room is
    // 96: a caret 150 pixels into the text gives x0 = 2 - 54 = -52, which puts the caret at 98,
    // just inside the right padding. A caret at 50 leaves x0 at 2.
    x0 = pad - std::max(0, widthTo(edit.Caret()) - room); // keep the caret in sight
  }
  if (edit.HasSelection()) {
    const int sx = x0 + widthTo(edit.SelectionStart());
    const int ex = x0 + widthTo(edit.SelectionEnd());
    LICE_FillRect(&bm, sx, s, ex - sx, h - 2 * s, LICE_RGBA(180, 213, 254, 255), 1.0f,
                  LICE_BLIT_MODE_COPY);
  }
  font.SetTextColor(Pixel(field->spec.foreground));
  LICE_RECT r{x0, 0, x0 + textW + 4 * s, h};
  font.DrawText(&bm, text.c_str(), int(text.size()), &r, DT_LEFT | DT_VCENTER | DT_NOCLIP);
  // The highlight stands in for the caret while there is a selection. The bar is s pixels wide, so
  // one point at either scale.
  if (!edit.HasSelection())
    LICE_FillRect(&bm, x0 + widthTo(edit.Caret()), pad, s, h - 2 * pad,
                  Pixel(field->spec.foreground), 1.0f, LICE_BLIT_MODE_COPY);
  mBackend.PutPixels(mFieldWindow, bm.getBits(), w, h, bm.getRowSpan(), 0, 0);
}

// ---- the connection ---------------------------------------------------------------------

Backend::Backend(Display* display, Visual* visual, int depth)
    : mDisplay(display), mScreen(DefaultScreen(display)), mVisual(visual), mDepth(depth),
      mFormat(visual->red_mask, visual->green_mask, visual->blue_mask),
      mScale(ScaleFrom(std::getenv("VELOMARK_SCALE"), XResourceManagerString(display))) {
  // A window whose visual differs from its parent's needs a colormap made for that visual, or its
  // creation fails with BadMatch. The destructor frees the colormap only when it is not the
  // default one.
  mColormap = visual == DefaultVisual(display, mScreen)
                  ? DefaultColormap(display, mScreen)
                  : XCreateColormap(display, Root(), visual, AllocNone);
  // Without this Xlib ends the whole process when the server goes away.
  XSetIOErrorExitHandler(display, &Backend::OnConnectionLost, this);
  {
    // From here on ConnectionBroken takes this display for ours and no longer passes its failure
    // to the previous handler.
    std::lock_guard<std::mutex> lock(Ours().mutex);
    Ours().displays.push_back(display);
  }
  mWmDelete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  mWmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
  mNetWmName = XInternAtom(display, "_NET_WM_NAME", False);
  mUtf8String = XInternAtom(display, "UTF8_STRING", False);
  // Num Lock has no fixed modifier bit, so its key code is searched in the map's eight rows. Found
  // in row 4, it gives 1 << 4 = 16, which is Mod2Mask. Unused slots hold 0, so a keyboard without
  // Num Lock must skip the search or it would match them. HandleKey keeps this bit so that the
  // keypad types digits.
  if (XModifierKeymap* map = XGetModifierMapping(display)) {
    const ::KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    for (int m = 0; numLock && m < 8; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == numLock)
          mNumLockMask = 1u << m;
    XFreeModifiermap(map);
  }
}

Backend::~Backend() {
  // Timers go first, as they refer to views that are about to be destroyed. The delegates are not
  // told of this teardown.
  mTimers = detail::TimerSet();
  for (auto& view : mViews)
    if (view->XWindow()) {
      view->HideField();
      XDestroyWindow(mDisplay, view->XWindow());
    }
  // The views go before the connection closes, because their presenters and destructors still
  // refer to this backend.
  mViews.clear();
  if (mColormap != DefaultColormap(mDisplay, mScreen))
    XFreeColormap(mDisplay, mColormap);
  // A broken connection is left unclosed (and kept in the registry): closing runs the
  // extensions' hooks (MIT-SHM's), which may crash on what the broken connection left.
  if (mLost)
    return;
  XCloseDisplay(mDisplay);
  std::lock_guard<std::mutex> lock(Ours().mutex);
  std::erase(Ours().displays, mDisplay);
}

// XSync waits until the server has handled all requests so far, so their errors have reached
// RecordError by then. Reading also clears the flag, so a call whose result is ignored, as at the
// start of CreateView, discards older errors.
bool Backend::SyncError() {
  XSync(mDisplay, False);
  return gXError.exchange(false);
}

void Backend::OnConnectionLost(Display*, void* self) {
  // Called from inside whichever Xlib call noticed; the views are told later, from the
  // event loop, where they may be destroyed safely. Xlib makes every further request a
  // no-op.
  static_cast<Backend*>(self)->mLost = true;
}

bool Backend::ConnectionLost() {
  if (!mLost || mLostHandled)
    return mLost;
  // Set before the delegates hear of it, so that a Removed callback that gets back here does not
  // start a second round.
  mLostHandled = true;
  // A Removed callback may destroy views and so change mViews. The loop therefore walks a copy and
  // asks Live before it touches each pointer.
  std::vector<XView*> views;
  for (const auto& v : mViews)
    views.push_back(v.get());
  for (XView* view : views)
    if (Live(view))
      ViewGone(*view, true); // the windows went with the connection
  return true;
}

// A width or height of 0 is an error in X, so both are at least 1. The border pixel and colormap
// are given because defaults taken from a parent with another visual would fail. Without a
// background the server does not clear exposed areas, which avoids a flash before the repaint.
Window Backend::MakeWindow(Window parent, int x, int y, int w, int h, bool overrideRedirect,
                           long eventMask) {
  XSetWindowAttributes attrs{};
  attrs.colormap = mColormap;
  attrs.border_pixel = 0;
  attrs.background_pixmap = None;
  attrs.event_mask = eventMask;
  attrs.override_redirect = overrideRedirect ? True : False;
  return XCreateWindow(mDisplay, parent, x, y, unsigned(std::max(1, w)), unsigned(std::max(1, h)),
                       0, mDepth, InputOutput, mVisual,
                       CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask | CWOverrideRedirect,
                       &attrs);
}

// XStoreName sets the older WM_NAME property; _NET_WM_NAME holds the same title marked as UTF-8,
// with its length in bytes.
void Backend::SetTitle(Window window, const std::string& title) {
  XStoreName(mDisplay, window, title.c_str());
  XChangeProperty(mDisplay, window, mNetWmName, mUtf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
}

// Converts each pixel to the visual's layout in a buffer reused between calls. Source rows lie
// rowSpan words apart and converted rows exactly w: with w 100 and rowSpan 104, row 2 is read from
// word 208 and written at word 200. That packing is why the image gets w * 4 bytes per line.
void Backend::PutPixels(Window window, const uint32_t* pixels, int w, int h, int rowSpan, int x,
                        int y) {
  mConverted.resize(size_t(w) * size_t(h));
  const uint32_t opaque = OpaqueBits();
  for (int row = 0; row < h; ++row) {
    const uint32_t* src = pixels + size_t(row) * size_t(rowSpan);
    uint32_t* dst = mConverted.data() + size_t(row) * size_t(w);
    for (int col = 0; col < w; ++col)
      dst[col] = mFormat.FromSurface(src[col]) | opaque;
  }
  XImage* image =
      XCreateImage(mDisplay, mVisual, unsigned(mDepth), ZPixmap, 0,
                   reinterpret_cast<char*>(mConverted.data()), unsigned(w), unsigned(h), 32, w * 4);
  if (!image)
    return;
  image->byte_order = LSBFirst; // our pixels are host (little-endian) words
  image->bitmap_bit_order = LSBFirst;
  GC gc = XCreateGC(mDisplay, window, 0, nullptr);
  XPutImage(mDisplay, window, gc, image, 0, 0, x, y, unsigned(w), unsigned(h));
  XFreeGC(mDisplay, gc);
  image->data = nullptr; // the pixels belong to mConverted
  XDestroyImage(image);
}

XView* Backend::ViewOf(Window window) const {
  // The test for a nonzero window matters: a view without an open field has a FieldWindow of 0,
  // which a window of 0 would match.
  for (const auto& v : mViews)
    if (window && (v->XWindow() == window || v->FieldWindow() == window))
      return v.get();
  return nullptr;
}

// Compares addresses without reading through the pointer, so it may be given a view that is
// already destroyed. A removed view that still exists is returned too, so callers that care also
// test IsRemoved.
XView* Backend::Live(const View* view) const {
  for (const auto& v : mViews)
    if (v.get() == view)
      return v.get();
  return nullptr;
}

View* Backend::CreateView(void* parent, int w, int h, ViewDelegate* delegate) {
  if (w <= 0 || h <= 0 || !delegate)
    return nullptr;
  Window parentWindow = parent ? Window(reinterpret_cast<uintptr_t>(parent)) : Root();
  XWindowAttributes attrs;
  // Drops errors left from earlier requests, so that the two checks below speak only of the parent
  // window and of the window's creation.
  SyncError();
  if (!XGetWindowAttributes(mDisplay, parentWindow, &attrs) || SyncError())
    return nullptr;
  const int s = mScale;
  const Window window = MakeWindow(parentWindow, 0, 0, w * s, h * s, false, kViewEvents);
  if (SyncError())
    return nullptr;
  const bool topLevel = parentWindow == Root();
  if (topLevel) {
    SetTitle(window, "Velomark");
    XClassHint cls{const_cast<char*>("velomark"), const_cast<char*>("Velomark")};
    XSetClassHint(mDisplay, window, &cls);
    // With this protocol declared, the window manager's close button sends a message, which
    // Dispatch turns into ViewGone, instead of cutting the connection.
    XSetWMProtocols(mDisplay, window, &mWmDelete, 1);
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = w * s;
    hints.min_height = hints.max_height = h * s;
    XSetWMNormalHints(mDisplay, window, &hints);
  }
  // Events caused by mapping wait in the queue. Nothing is dispatched before the view is in
  // mViews, so ViewOf will find it for them.
  XMapWindow(mDisplay, window);
  Flush();
  mViews.push_back(std::make_unique<XView>(*this, window, topLevel, w, h, delegate));
  return mViews.back().get();
}

// Ends a view at its owner's request, without calling Removed. Timers stop first because they
// refer to the view; the erase comes last because it deletes the view.
void Backend::Forget(XView* view) {
  mTimers.StopForView(view);
  view->HideField();
  if (view->XWindow())
    XDestroyWindow(mDisplay, view->XWindow());
  Flush();
  std::erase_if(mViews, [view](const auto& v) { return v.get() == view; });
}

// Handles a view that goes without its owner asking. With windowDestroyed false the window still
// exists and is only unmapped; Forget destroys it later. The object stays in mViews until then,
// though PumpEvents no longer counts it.
void Backend::ViewGone(XView& view, bool windowDestroyed) {
  if (view.IsRemoved())
    return;
  ViewDelegate* delegate = view.Delegate();
  // Marked at once, so that a second report, such as a DestroyNotify after a close message,
  // returns at the top. The delegate is told last, since it may destroy the view.
  view.MarkRemoved();
  mTimers.StopForView(&view);
  view.CloseField();
  if (windowDestroyed)
    view.WindowGone();
  else {
    view.HideField();
    XUnmapWindow(mDisplay, view.XWindow());
  }
  delegate->Removed(view);
}

// Returns 0 when the view is gone or removed. The timer is tied to the view so that Forget and
// ViewGone can stop it.
TimerId Backend::StartTimer(View* view, double intervalSeconds, std::function<void()> cb) {
  XView* v = Live(view);
  if (!v || v->IsRemoved())
    return 0;
  return mTimers.Start(v, intervalSeconds, std::move(cb));
}

// ---- events -----------------------------------------------------------------------------

void Backend::Dispatch(XEvent& event) {
  // This event concerns the keyboard and not one of our views, so it is handled before the lookup.
  // Without the refresh Xlib would go on translating keys by the old map.
  if (event.type == MappingNotify) {
    XRefreshKeyboardMapping(&event.xmapping);
    return;
  }
  // Events still queued for a forgotten view, such as the DestroyNotify from our own
  // XDestroyWindow, find no view here and are dropped.
  XView* view = ViewOf(event.xany.window);
  if (!view)
    return;
  const bool onField = event.xany.window == view->FieldWindow();
  switch (event.type) {
  case Expose:
    if (onField) {
      // The count says how many Expose events of the same group follow. The field is always drawn
      // whole, so drawing after the last is enough.
      if (event.xexpose.count == 0)
        view->DrawField();
    } else {
      const XExposeEvent& e = event.xexpose;
      // A view sends only what changed since its last image, so it must learn that the server lost
      // pixels, or unchanged ones would not be sent again.
      view->ContentsLost();
      const Rect r = PixelAreaToViewRect(e.x, e.y, e.width, e.height, view->Height(), mScale);
      view->SetNeedsDisplayInRect(r.x, r.y, r.w, r.h);
    }
    break;
  case ButtonPress:
  case ButtonRelease:
    HandleButton(*view, event.xbutton);
    break;
  case MotionNotify: {
    // Of motions queued back to back only the latest position matters; nothing is
    // taken from behind another event, so the order of presses and moves holds.
    XEvent next;
    while (XEventsQueued(mDisplay, QueuedAlready) > 0) {
      XPeekEvent(mDisplay, &next);
      if (next.type != MotionNotify || next.xany.window != event.xany.window)
        break;
      XNextEvent(mDisplay, &event);
    }
    HandleMotion(*view, event.xmotion);
    break;
  }
  case KeyPress:
    HandleKey(*view, event.xkey);
    break;
  case ClientMessage:
    if (event.xclient.message_type == mWmProtocols && Atom(event.xclient.data.l[0]) == mWmDelete)
      ViewGone(*view, false);
    break;
  case DestroyNotify:
    if (event.xdestroywindow.window == view->XWindow())
      ViewGone(*view, true);
    break;
  default:
    break;
  }
}

namespace {
// Event coordinates of the view or its field window, in view window pixels.
void ViewPixel(XView& view, Window window, int x, int y, Display* dpy, int& X, int& Y) {
  X = x;
  Y = y;
  // Positions in the field's window count from the field's corner. Translating them takes a round
  // trip to the server, so view events skip it.
  if (window == view.FieldWindow()) {
    Window child;
    XTranslateCoordinates(dpy, window, view.XWindow(), x, y, &X, &Y, &child);
  }
}
} // namespace

void Backend::HandleButton(XView& view, XButtonEvent& e) {
  ViewDelegate* delegate = view.Delegate();
  if (!delegate)
    return;
  int X, Y;
  ViewPixel(view, e.window, e.x, e.y, mDisplay, X, Y);
  float px, py;
  PixelToViewPoint(X, Y, view.Height(), mScale, px, py);
  const uint32_t mods = ModifiersFromState(e.state);
  // X reports each wheel notch as a press and a release of buttons 4 to 7, so only the press
  // scrolls. Button 4 gives dy 1, button 5 gives dy -1, and 6 and 7 do the same for dx.
  if (e.button >= 4 && e.button <= 7) {
    if (e.type == ButtonPress) {
      const float dy = e.button == 4 ? 1.0f : e.button == 5 ? -1.0f : 0.0f;
      const float dx = e.button == 6 ? 1.0f : e.button == 7 ? -1.0f : 0.0f;
      delegate->ScrollWheel(view, dx, dy, px, py, mods);
    }
    return;
  }
  if (e.button != Button1 && e.button != Button3)
    return;
  if (e.type == ButtonPress) {
    XSetInputFocus(mDisplay, view.XWindow(), RevertToParent, CurrentTime);
    // Counted before the field sees the press, so clicks it takes count towards a double click
    // too. Root coordinates stay comparable between the field's window and the view's.
    const int count = mClicks.Press(int(e.button), e.x_root, e.y_root, e.time);
    if (view.FieldMouseDown(px, py))
      return;
    // The field's handling may have destroyed or removed the view, so both the view and its
    // delegate are looked up again.
    if (!Live(&view) || !view.Delegate())
      return;
    mPressedButton = int(e.button);
    view.Delegate()->MouseDown(view, ButtonOf(e.button), px, py, count, mods);
  } else if (mPressedButton == int(e.button)) {
    mPressedButton = 0;
    delegate->MouseUp(view, ButtonOf(e.button), px, py, mClicks.Current(), mods);
  }
}

void Backend::HandleMotion(XView& view, XMotionEvent& e) {
  ViewDelegate* delegate = view.Delegate();
  if (!delegate)
    return;
  int X, Y;
  ViewPixel(view, e.window, e.x, e.y, mDisplay, X, Y);
  float px, py;
  PixelToViewPoint(X, Y, view.Height(), mScale, px, py);
  const uint32_t mods = ModifiersFromState(e.state);
  // A drag needs both our record of the press and the server's word that the button is still down.
  // If the release never came here, the motion counts as a plain move.
  if (mPressedButton == Button1 && (e.state & Button1Mask))
    delegate->MouseDragged(view, MouseButton::kLeft, px, py, mClicks.Current(), mods);
  else if (mPressedButton == Button3 && (e.state & Button3Mask))
    delegate->MouseDragged(view, MouseButton::kRight, px, py, mClicks.Current(), mods);
  else
    delegate->MouseMoved(view, px, py, mods);
}

void Backend::HandleKey(XView& view, XKeyEvent& e) {
  if (!view.Delegate())
    return;
  // The text ignores every modifier but Shift (and Caps Lock and Num Lock); the key code is
  // the key's, except that a keypad key typing a digit or point is no navigation key.
  XKeyEvent plain = e;
  plain.state &= ShiftMask | LockMask | mNumLockMask;
  KeySym keysym = NoSymbol;
  char ignored[32];
  XLookupString(&plain, ignored, sizeof ignored, &keysym, nullptr);
  if (IsModifierKey(keysym))
    return;
  const bool keypadText = (keysym >= XK_KP_0 && keysym <= XK_KP_9) || keysym == XK_KP_Decimal ||
                          keysym == XK_KP_Separator;
  // Index 0 is the key without Shift, so on a US layout Shift+1 has the code of 1 but the text
  // "!". For keypad 7 that index holds KP_Home, which would move the caret while a 7 is typed.
  const int code = keypadText ? kKeyUnknown : KeyCodeForKeysym(XLookupKeysym(&e, 0));
  const std::string text = TextForKeysym(keysym);
  const uint32_t mods = ModifiersFromState(e.state);
  if (view.Field()) {
    // A key without a code by its unshifted symbol is looked up by the symbol it produced. The key
    // may close the field or lead to the view's destruction, hence the Live test after it.
    view.FieldKey(code == kKeyUnknown ? KeyCodeForKeysym(keysym) : code, text, mods);
    if (Live(&view))
      view.DrawField();
    return;
  }
  view.Delegate()->KeyDown(view, code, text, mods);
}

void Backend::FlushRedraws() {
  if (mLost)
    return;
  std::vector<XView*> views;
  for (const auto& v : mViews)
    views.push_back(v.get());
  // A DrawRect may destroy any view, including one later in the list, so each is looked up just
  // before its turn.
  for (XView* view : views) {
    if (!Live(view))
      continue;
    if (std::optional<Rect> area = view->TakeDirty())
      if (ViewDelegate* delegate = view->Delegate())
        delegate->DrawRect(*view, area->x, area->y, area->w, area->h);
  }
}

bool Backend::WaitForEvents(int timeoutMs) {
  if (mLost) {
    poll(nullptr, 0, std::max(0, timeoutMs)); // nothing can come; callers still wait
    return false;
  }
  // What the flush read and any reply brought is in the queue; what came after it, in the
  // socket, is what poll waits for.
  Flush();
  if (!mLost && XEventsQueued(mDisplay, QueuedAlready) > 0)
    return true;
  pollfd p{ConnectionNumber(mDisplay), POLLIN, 0};
  // An interrupted poll returns -1 and so counts as a timeout. Negative timeouts are raised to 0,
  // because poll would take them as waiting without end.
  return poll(&p, 1, std::max(0, timeoutMs)) > 0;
}

namespace {
int MillisUntil(detail::TimerSet::Clock::time_point when) {
  using namespace std::chrono;
  const auto left = when - detail::TimerSet::Clock::now();
  // The cast drops the fraction of a millisecond, so 1 is added: 2.4 ms left gives 3, and a time
  // already past gives 0. Without it a wait would end just before a timer is due and the loop
  // would spin on waits of 0.
  return left <= left.zero() ? 0 : int(duration_cast<milliseconds>(left).count()) + 1;
}
} // namespace

// Returns after the first pass that handled an event or a timer, or once the wait is over; a wait
// of 0 or less makes a single pass. The result is the number of views not removed.
int Backend::PumpEvents(double maxWaitSeconds) {
  using Clock = detail::TimerSet::Clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, maxWaitSeconds)));
  // The socket is read on entry and after a wait that saw it readable; a wait that timed
  // out leaves only the queue to look at, which takes no system call.
  bool unread = true;
  for (;;) {
    bool any = false;
    // XPending flushes requests and reads the socket, while QueuedAlready only looks at the queue.
    // The flag is tested on each round because any Xlib call may be the one that notices the loss.
    while (!mLost && (unread ? XPending(mDisplay) : XEventsQueued(mDisplay, QueuedAlready)) > 0) {
      XEvent event;
      XNextEvent(mDisplay, &event);
      Dispatch(event);
      any = true;
    }
    const auto now = Clock::now();
    if (std::optional<Clock::time_point> due = mTimers.NextDue(); due && *due <= now) {
      mTimers.FireDue(now);
      any = true;
    }
    FlushRedraws();
    const bool done = any || now >= deadline;
    if (done)
      Flush(); // a wait flushes too
    // Comes after the flush, which may itself discover that the connection broke.
    ConnectionLost();
    if (done)
      break;
    Clock::time_point until = deadline;
    if (std::optional<Clock::time_point> due = mTimers.NextDue())
      until = std::min(until, *due);
    unread = WaitForEvents(MillisUntil(until));
  }
  return int(
      std::count_if(mViews.begin(), mViews.end(), [](const auto& v) { return !v->IsRemoved(); }));
}

// One step of a nested loop. The handler sees each event first and returns true to consume it.
// Unconsumed Expose, close and destroy events still reach the views, so a view may go away during
// the step. A wait of 0 only polls.
void Backend::ModalStep(int maxWaitMs, const std::function<bool(XEvent&)>& handler) {
  using Clock = detail::TimerSet::Clock;
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(maxWaitMs);
  if (std::optional<Clock::time_point> due = mTimers.NextDue())
    until = std::min(until, *due);
  WaitForEvents(MillisUntil(until));
  while (!mLost && XPending(mDisplay)) {
    XEvent event;
    XNextEvent(mDisplay, &event);
    if (handler && handler(event))
      continue;
    switch (event.type) {
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
    case KeyPress:
    case KeyRelease:
      break; // a modal loop owns the input
    default:
      Dispatch(event);
    }
  }
  mTimers.FireDue(Clock::now());
  FlushRedraws();
  Flush();
  ConnectionLost();
}

// ---- text field -------------------------------------------------------------------------

bool Backend::OpenTextField(View* view, const TextFieldSpec& spec, TextFieldDelegate* delegate) {
  XView* v = Live(view);
  if (!v || v->IsRemoved() || !v->OpenField(spec, delegate))
    return false;
  // OpenField must come first, as it stores the state from which ShowField takes the rectangle and
  // the font.
  v->ShowField();
  // The field takes the keyboard, as the view's first responder would.
  XSetInputFocus(mDisplay, v->XWindow(), RevertToParent, CurrentTime);
  Flush();
  return true;
}

void Backend::CloseTextField(View* view) {
  if (XView* v = Live(view)) {
    v->CloseField();
    v->HideField();
    Flush();
  }
}

bool Backend::TextFieldIsOpen(const View* view) const {
  XView* v = Live(view);
  return v && v->Field();
}

// ---- menus, panels, alerts, addresses -------------------------------------------------------

std::optional<MenuChoice> Backend::RunPopupMenu(View* view, const Menu& menu, float x, float y) {
  XView* v = Live(view);
  if (!v || v->IsRemoved() || !v->XWindow() || menu.items.empty())
    return std::nullopt;
  std::optional<MenuChoice> choice = RunMenu(*this, *v, menu, x, y);
  mPressedButton = 0; // the press that opened the menu ended inside it
  return choice;
}

// A tool chosen by name is returned without looking for it; callers fall back to our own dialogs
// when it does not start. With kAuto the search runs on each call, so a tool installed meanwhile
// is found.
const char* Backend::Tool() const {
  switch (mDialogTool) {
  case DialogTool::kZenity:
    return "zenity";
  case DialogTool::kKdialog:
    return "kdialog";
  case DialogTool::kBuiltin:
    return nullptr;
  case DialogTool::kAuto:
    break;
  }
  if (!detail::FindProgram("zenity").empty())
    return "zenity";
  if (!detail::FindProgram("kdialog").empty())
    return "kdialog";
  return nullptr;
}

namespace {
// With the current directory /home/user, "a.txt" becomes "/home/user/a.txt". An empty path stays
// empty, and a relative one stays relative if getcwd fails.
std::string Absolute(const std::string& path) {
  std::string p = ExpandTilde(path);
  if (!p.empty() && p.front() != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd))
      p = std::string(cwd) + "/" + p;
  }
  return p;
}

// "/a/b.txt" gives "/a". Both "/b.txt" and a path without a slash give "/".
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool HasExtension(const std::string& path, const std::vector<std::string>& exts) {
  // A path has a fitting extension when the saving rule would leave it unchanged, so the open and
  // save panels agree on what fits.
  return detail::WithSaveExtension(path, exts) == path;
}
} // namespace

std::optional<std::string> Backend::RunPanel(bool save, const FilePanelRequest& request) {
  // Keeps timers and redraws alive while the tool runs. It does not wait, since RunAndRead already
  // paces the calls.
  auto idle = [this] { ModalStep(0, {}); };
  if (const char* tool = Tool()) {
    const std::vector<std::string> args = std::strcmp(tool, "zenity") == 0
                                              ? detail::ZenityFileArgs(save, request)
                                              : detail::KdialogFileArgs(save, request);
    const detail::ProcessResult result = detail::RunAndRead(args, idle);
    // Once a tool has run, its answer is final, and an empty one means cancelled. Only a tool that
    // could not start leads to our own dialog below.
    if (result.started) {
      const std::string path = detail::FileAnswer(result);
      if (path.empty())
        return std::nullopt;
      return save ? detail::WithSaveExtension(Absolute(path), request.extensions) : Absolute(path);
    }
  }
  const std::vector<std::string> exts = detail::NormalizeExtensions(request.extensions);
  // Returns the message to show, or an empty string to accept the entry. When saving, the
  // extension is applied before the checks, so they concern the file that would really be written.
  auto validate = [&](const std::string& typed) -> std::string {
    std::string path = Absolute(typed);
    if (path.empty() || path.back() == '/')
      return "Please enter a file name.";
    if (save)
      path = detail::WithSaveExtension(path, exts);
    struct stat st {};
    if (save) {
      struct stat dir {};
      if (stat(Folder(path).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
        return "The folder does not exist.";
      if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "That is a folder.";
      return "";
    }
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return "No such file.";
    if (!exts.empty() && !HasExtension(path, exts))
      return "Not a ." + exts.front() + " file.";
    return "";
  };
  std::string text = detail::StartPath(request);
  const int pressed =
      RunOwnDialog(*this, save ? "Save" : "Open", "File:", {save ? "Save" : "Open", "Cancel"}, true,
                   text, validate);
  // Button 0 is Save or Open; any other result gives no path. The dialog edits text in place, and
  // the steps below repeat those of validate, so the path returned is the one it accepted.
  if (pressed != 0)
    return std::nullopt;
  const std::string path = Absolute(text);
  return save ? detail::WithSaveExtension(path, exts) : path;
}

std::optional<std::string> Backend::RunOpenPanel(const FilePanelRequest& request) {
  return RunPanel(false, request);
}

std::optional<std::string> Backend::RunSavePanel(const FilePanelRequest& request) {
  return RunPanel(true, request);
}

int Backend::RunAlert(const std::string& caption, const std::string& text,
                      const std::vector<std::string>& buttons) {
  if (buttons.empty())
    return -1;
  // At most three buttons are shown: of five, the last two are dropped. The first three keep their
  // order, so the index returned also fits the caller's list.
  const std::vector<std::string> shown(buttons.begin(),
                                       buttons.begin() + std::min<size_t>(buttons.size(), 3));
  if (const char* tool = Tool()) {
    const bool zenity = std::strcmp(tool, "zenity") == 0;
    const detail::ProcessResult result =
        detail::RunAndRead(zenity ? detail::ZenityAlertArgs(caption, text, shown)
                                  : detail::KdialogAlertArgs(caption, text, shown),
                           [this] { ModalStep(0, {}); });
    if (result.started)
      return zenity ? detail::ZenityAlertAnswer(result, shown)
                    : detail::KdialogAlertAnswer(result, shown);
  }
  std::string unused;
  return RunOwnDialog(*this, caption, text, shown, false, unused, {});
}

bool Backend::OpenURL(const std::string& address) {
  if (address.empty())
    return false;
  // True means only that xdg-open was started, not that the address was opened. PathArgument keeps
  // an address from being taken for an option.
  return detail::StartDetached({"xdg-open", detail::PathArgument(address)});
}

} // namespace x11

namespace {
std::unique_ptr<X11Backend> OpenX11(const char* displayName) {
  // Both handlers belong to the whole process and are installed once, before the first display
  // opens. A second installation would store ConnectionBroken as its own predecessor, and it would
  // then call itself without end for a foreign display.
  static const bool handlerSet =
      (XSetErrorHandler(x11::RecordError),
       x11::gPreviousIOHandler = XSetIOErrorHandler(x11::ConnectionBroken), true);
  (void)handlerSet;
  Display* display = XOpenDisplay(displayName);
  if (!display)
    return nullptr;
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  int depth = DefaultDepth(display, screen);
  // The default visual is kept when it is TrueColor with depth 24 or 32. On a screen with a
  // default depth of 16, for example, a 24-bit TrueColor visual is looked for instead, and opening
  // fails if there is none.
  if (visual->c_class != TrueColor || (depth != 24 && depth != 32)) {
    XVisualInfo info{};
    if (!XMatchVisualInfo(display, screen, 24, TrueColor, &info)) {
      XCloseDisplay(display);
      return nullptr;
    }
    visual = info.visual;
    depth = info.depth;
  }
  return std::make_unique<x11::Backend>(display, visual, depth);
}
} // namespace

} // namespace ak

// The library's one entry: the core of the window system (X11Backend::Open) finds it with
// dlsym, so that a process that never opens a window never loads Xlib.
extern "C" __attribute__((visibility("default"))) ak::X11Backend*
velomark_appkit_x11_open(const char* displayName) {
  // Ownership passes to the caller as a plain pointer, which is null when the display could not be
  // opened or has no usable visual.
  return ak::OpenX11(displayName).release();
}
