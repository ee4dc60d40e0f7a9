// The X11 backend's classes, shared by its source files. Internal.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/appkit/backend_common.h"
#include "platform/appkit/x11.h"
#include "platform/appkit/x11_input.h"
#include "platform/appkit/x11_present.h"
#include "platform/lice/lice.h"

namespace ak::x11 {

class Backend;

class XView final : public detail::ViewBase {
public:
  XView(Backend& backend, Window window, bool topLevel, int w, int h, ViewDelegate* delegate);
  ~XView() override;

  void Present(const uint32_t* pixels, int w, int h, int rowSpanPixels) override;
  void PresentArea(const uint32_t* pixels, int w, int h, int rowSpanPixels, int x, int y, int areaW,
                   int areaH) override;
  double BackingScale() const override;
  void SetSize(int w, int h) override;
  void* NativeHandle() const override;
  void Destroy() override;

  Window XWindow() const { return mWindow; }
  Window FieldWindow() const { return mFieldWindow; }
  bool TopLevel() const { return mTopLevel; }
  void WindowGone() { mWindow = 0, mFieldWindow = 0; }
  // The window lost its contents (an Expose): the next Present sends the whole image.
  void ContentsLost() { mPresenter.Forget(); }
  bool ShowField(); // makes the field's window for the open field
  void HideField(); // destroys it
  void DrawField();

private:
  Backend& mBackend;
  Window mWindow;
  bool mTopLevel;
  Window mFieldWindow = 0;
  std::unique_ptr<LICE_CachedFont> mFieldFont;
  Presenter mPresenter;
};

// A font of the fallback user interface (menus, dialogs) at a pixel height.
std::unique_ptr<LICE_CachedFont> MakeFont(const char* face, int height, bool bold = false);
// Width of utf8 in font, in pixels.
int TextWidth(LICE_CachedFont& font, const std::string& utf8);

class Backend final : public X11Backend {
public:
  Backend(Display* display, Visual* visual, int depth);
  ~Backend() override;

  // ---- ak::Backend ----
  const char* Name() const override { return "x11"; }
  View* CreateView(void* parent, int w, int h, ViewDelegate* delegate) override;
  TimerId StartTimer(View* view, double intervalSeconds, std::function<void()> cb) override;
  void StopTimer(TimerId id) override { mTimers.Stop(id); }
  std::optional<MenuChoice> RunPopupMenu(View* view, const Menu& menu, float x, float y) override;
  bool OpenTextField(View* view, const TextFieldSpec& spec, TextFieldDelegate* delegate) override;
  void CloseTextField(View* view) override;
  bool TextFieldIsOpen(const View* view) const override;
  std::optional<std::string> RunOpenPanel(const FilePanelRequest& request) override;
  std::optional<std::string> RunSavePanel(const FilePanelRequest& request) override;
  int RunAlert(const std::string& caption, const std::string& text,
               const std::vector<std::string>& buttons) override;
  bool OpenURL(const std::string& address) override;
  int PumpEvents(double maxWaitSeconds) override;

  // ---- X11Backend ----
  void SetDialogTool(DialogTool tool) override { mDialogTool = tool; }
  void SetMenuObserver(std::function<void(const ShownMenuWindow&)> observer) override {
    mMenuObserver = std::move(observer);
  }
  void SetDialogObserver(std::function<void(unsigned long)> observer) override {
    mDialogObserver = std::move(observer);
  }
  void* NativeDisplay() const override { return mDisplay; }
  bool ConnectionBroke() const override { return mLost; }
  uint64_t PresentedPixels() const override { return mPresentedPixels; }
  void CountPresented(uint64_t pixels) { mPresentedPixels += pixels; }

  // ---- for the views, menus and dialogs ----
  Display* Dpy() const { return mDisplay; }
  int Screen() const { return mScreen; }
  Window Root() const { return RootWindow(mDisplay, mScreen); }
  int Scale() const { return mScale; }
  const PixelFormat& Format() const { return mFormat; }
  Visual* VisualOf() const { return mVisual; }
  int Depth() const { return mDepth; }
  // The bits of a pixel outside red, green and blue, set: opaque on a 32-bit visual.
  uint32_t OpaqueBits() const {
    return mDepth == 32 ? ~uint32_t(mVisual->red_mask | mVisual->green_mask | mVisual->blue_mask)
                        : 0;
  }
  Atom WmDeleteWindow() const { return mWmDelete; }
  // The modifier bit of Num Lock, 0 when no key has it.
  unsigned NumLockMask() const { return mNumLockMask; }
  // A window of our visual: a child of parent, or an override-redirect popup.
  Window MakeWindow(Window parent, int x, int y, int w, int h, bool overrideRedirect,
                    long eventMask);
  void SetTitle(Window window, const std::string& title);
  // Puts the surface-layout image (A,R,G,B bytes) into window at (x, y).
  void PutPixels(Window window, const uint32_t* pixels, int w, int h, int rowSpan, int x, int y);
  XView* ViewOf(Window window) const;
  XView* Live(const View* view) const;
  void Forget(XView* view);
  // One pass of modal waiting: redraws our views, fires timers and hands each other
  // event to handler first, waiting at most maxWaitMs. Events the handler leaves go to
  // the views, except their input, which is dropped.
  void ModalStep(int maxWaitMs, const std::function<bool(XEvent&)>& handler);
  void Dispatch(XEvent& event);
  void FlushRedraws();
  // XFlush while the connection lives: once it broke, Xlib's own locking is no longer sound,
  // so nothing more is sent through it.
  void Flush() {
    if (!mLost)
      XFlush(mDisplay);
  }
  const std::function<void(unsigned long)>& DialogObserver() const { return mDialogObserver; }
  const std::function<void(const ShownMenuWindow&)>& MenuObserver() const { return mMenuObserver; }
  // Errors of requests since the last call (X errors are recorded, never fatal).
  bool SyncError();
  // True once the connection to the server is lost. Every view is then taken away (its
  // delegate is told Removed), modal loops end and requests do nothing.
  bool ConnectionLost();

private:
  void HandleButton(XView& view, XButtonEvent& event);
  void HandleMotion(XView& view, XMotionEvent& event);
  void HandleKey(XView& view, XKeyEvent& event);
  void ViewGone(XView& view, bool windowDestroyed);
  bool WaitForEvents(int timeoutMs);
  static void OnConnectionLost(Display*, void* self);
  std::optional<std::string> RunPanel(bool save, const FilePanelRequest& request);
  const char* Tool() const;

  Display* mDisplay;
  int mScreen;
  Visual* mVisual;
  int mDepth;
  Colormap mColormap;
  PixelFormat mFormat;
  int mScale;
  Atom mWmDelete, mWmProtocols, mNetWmName, mUtf8String;
  unsigned mNumLockMask = 0; // the modifier bit Num_Lock is on, 0 when it has none
  bool mLost = false;        // set by Xlib when the connection breaks
  bool mLostHandled = false; // the views have been told
  std::vector<std::unique_ptr<XView>> mViews;
  detail::TimerSet mTimers;
  ClickCounter mClicks;
  int mPressedButton = 0; // X button held over a view (1 or 3), 0 when none
  DialogTool mDialogTool = DialogTool::kAuto;
  std::function<void(const ShownMenuWindow&)> mMenuObserver;
  std::function<void(unsigned long)> mDialogObserver;
  std::vector<uint32_t> mConverted; // scratch for PutPixels
  uint64_t mPresentedPixels = 0;
};

// The menu loop and our own dialogs (x11_menu.cpp, x11_dialog.cpp).
std::optional<MenuChoice> RunMenu(Backend& backend, XView& view, const Menu& menu, float x,
                                  float y);
// Fallback dialog: returns the pressed button, with the field's text in fieldText when
// withField. validate (for fields) may refuse OK with a message shown in the dialog.
int RunOwnDialog(Backend& backend, const std::string& caption, const std::string& text,
                 const std::vector<std::string>& buttons, bool withField, std::string& fieldText,
                 const std::function<std::string(const std::string&)>& validate);

} // namespace ak::x11
