// The editor core: owns the controls, the bitmaps it loaded and one off-screen drawing
// surface; finds out what needs redrawing, draws it in list order, dispatches events to
// the control under the pointer and carries values between the controls and the plug-in.
// Everything that depends on the window system is a virtual operation implemented by a
// window binding (IGraphicsMac, or a test stand-in).
//
// Threads: the GUI thread runs the redraw cycle, events, menus and text entry. The audio
// thread calls SetControlFromPlug; host threads call SetParameterFromPlug (both with the
// plug-in mutex held). Neither takes an editor lock. A background thread calls the
// plug-in's OnEditorThreadTick every 10 ms.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/WDL_Mutex.h"
#include "common/WDL_PtrList.h"
#include "common/WDL_String.h"
#include "graphics/IGraphicsStructs.h"

class IHostViewContainer;
class IControl;
class IParam;
class IPlugBase;
class IPopupMenu;
class LICE_IBitmap;
class LICE_IFont;
class LICE_MemBitmap;
class LICE_SysBitmap;

inline constexpr int DEFAULT_FPS = 25;

// PromptForFile actions.
enum EFileAction { kFileOpen = 0, kFileSave = 1 };

class IGraphics {
public:
  // Starts the background thread. fps <= 0 gives DEFAULT_FPS.
  IGraphics(IPlugBase* plug, int width, int height, int fps = 0);
  IGraphics(const IGraphics&) = delete;
  IGraphics& operator=(const IGraphics&) = delete;

  // Creates the drawing surface (mWidth x mHeight) and the scratch bitmap. The plug-in
  // base calls it from AttachEditor.
  void PrepDraw();

  // ---- controls (the thread that builds the editor) ----
  int AttachControl(IControl* control);            // takes ownership; returns the index
  void AttachPanelBackground(const IColor* color); // inserted at index 0
  void HandleMouseOver(bool canHandle) { mHandleMouseOver = canHandle; }
  void HideControl(int paramIdx, bool hide);
  IControl* GetControl(int idx) const; // null outside the list
  int GetNControls() const;

  // ---- bitmaps ----
  // Loads on first use through OSLoadBitmap and caches process-wide by ID (the name is
  // not looked at once an ID is cached). A bitmap that cannot be loaded gives a handle
  // with null pixels and size 0; drawing it draws nothing.
  IBitmap LoadIBitmap(int ID, const char* name, int nStates = 1, bool framesAreHorizontal = false);

  // ---- drawing (GUI thread, from a control's Draw) ----
  // Copies the part of bmp that starts at (srcX, srcY) into dest, clipped to mDrawRECT.
  // Beware: DrawBitmap(b, r, frame, 0) picks this overload; pass nullptr or a blend.
  bool DrawBitmap(IBitmap* bmp, IRECT* dest, int srcX, int srcY,
                  const IChannelBlend* blend = nullptr);
  // Draws frame number `frame` (1-based) of a strip into dest.
  bool DrawBitmap(IBitmap* bmp, IRECT* dest, int frame = 1, const IChannelBlend* blend = nullptr);
  // During a drawing pass fills are clipped to mDrawRECT, since the whole surface is presented.
  bool FillIRect(const IColor* color, IRECT* r, const IChannelBlend* blend = nullptr);
  bool FillRoundRect(const IColor* color, IRECT* r, const IChannelBlend* blend, int cornerRadius,
                     bool antiAlias);
  // False only when no font could be made for the style.
  bool DrawIText(IText* text, char* str, IRECT* r, bool measure = false);
  bool DrawIText(IText* text, const char* str, IRECT* r, bool measure = false);
  // Finds or creates the font for a style (process-wide cache) and stores it in mCached.
  LICE_IFont* CacheFont(IText* text);

  // ---- redraw cycle (GUI thread) ----
  // Grows area by every dirty, visible control's rectangle; true when anything was dirty.
  bool IsDirty(IRECT* area);
  // Draws every visible control that meets area, then presents with DrawScreen(area).
  bool Draw(IRECT* area);
  // One tick of the window system's timer: the plug-in's OnEditorTimer, then IsDirty into
  // *area (which is emptied first). True when *area should be redrawn.
  bool TimerTick(IRECT* area);

  // ---- events (GUI thread) ----
  void OnMouseDown(int x, int y, IMouseMod* pMod);
  void OnMouseUp(int x, int y, IMouseMod* pMod);
  void OnMouseDrag(int x, int y, IMouseMod* pMod);
  bool OnMouseDblClick(int x, int y, IMouseMod* pMod); // true: delivered as a mouse-down
  bool OnMouseOver(int x, int y, IMouseMod* pMod);     // returns mHandleMouseOver
  void OnMouseWheel(int x, int y, IMouseMod* pMod, int delta);
  bool OnKeyDown(int x, int y, int key); // true when a control took the key
  void OnDrop(const char* path, int x, int y);
  void ReleaseMouseCapture();
  // Index of the control under (x, y), or the captured one; -1 when none.
  int GetMouseControlIdx(int x, int y, bool forHover = false);

  // ---- values ----
  // Any thread holding the plug-in mutex: every control bound to (or listening to)
  // paramIdx takes the value. Not normalized values are normalized first.
  void SetParameterFromPlug(int paramIdx, double value, bool normalized);
  // Audio thread (meters): control idx takes the value; any other index is ignored. Never
  // blocks or allocates.
  void SetControlFromPlug(int controlIdx, double normalizedValue) noexcept;
  // Audio thread (meters), calls not overlapping: the text label idx shows text; any other
  // index or control is ignored. Never blocks or allocates.
  void SetControlTextFromPlug(int controlIdx, const char* text) noexcept;
  // Reactions (plug-in mutex held) or GUI: as though the user moved the controls of
  // paramIdx; each control whose value changes pushes it to the plug-in.
  void SetControlValueFromUserInput(int paramIdx, double value, bool normalized);
  // GUI thread: popup menu for enumerated (and boolean with texts) parameters, a text
  // field otherwise. Nothing when any argument is null.
  void PromptUserInput(IControl* control, IParam* param, IRECT* r);
  // GUI thread: applies the text typed into the text field.
  void SetFromStringAfterPrompt(IControl* control, IParam* param, const char* text);
  // Locale-independent: "2k" -> 2000, "1k5" -> 1500, "-3.5" -> -3.5; no number gives 0.
  static double ParseEntryNumber(const char* text);

  // Creates the folder (mode 0777, ignoring the creation mask) when it does not exist.
  // True when the folder exists afterwards.
  static bool EnsureFolderExists(const WDL_String& path);

  // ---- window-system operations, in slot order ----

  // GUI thread: present the whole surface; area only says what was redrawn.
  virtual bool DrawScreen(IRECT* area) = 0;
  // GUI thread: DrawIText with measure = true.
  virtual bool MeasureIText(IText* text, char* str, IRECT* destRect);
  // GUI thread: close an open text field without applying it.
  virtual void ForceEndUserEdit() = 0;
  // GUI thread: store the size, drop the controls unless keepControls, recreate the
  // surfaces, tell the plug-in. Nothing in this system calls it.
  virtual void Resize(int w, int h, bool keepControls);
  // GUI thread: release the capture, delete every control, recreate the surfaces, then
  // the plug-in's OnControlsRebuilt.
  virtual void RebuildGUI();
  virtual bool WindowIsOpen();
  virtual const char* GetGUIAPI();
  // GUI thread: modal alert; returns the button code.
  virtual int ShowMessageBox(const char* text, const char* caption, int type) = 0;
  // GUI thread: runs the menu modally below areaRect; returns the menu holding the chosen
  // item (with its chosen index set), or null when dismissed. Ends the mouse gesture.
  virtual IPopupMenu* CreateIPopupMenu(IPopupMenu* menu, IRECT* areaRect) = 0;
  // GUI thread: opens a one-line text field; on completion the binding calls
  // SetFromStringAfterPrompt (with a parameter) or control->TextFromTextEntry.
  virtual void CreateTextEntry(IControl* control, IText* text, IRECT* textRect, const char* str,
                               IParam* param) = 0;
  virtual void PluginExecutablePath(WDL_String* path) = 0;
  virtual void PluginPath(WDL_String* path) = 0; // folder of the plug-in bundle, ending in "/"
  virtual void DesktopPath(WDL_String* path) = 0;
  virtual void AppSupportPath(WDL_String* path) = 0;
  // GUI thread, modal: kFileSave or an open panel. On cancel *file is empty.
  virtual void PromptForFile(WDL_String* file, int action, WDL_String* dir,
                             const char* extensions) = 0;
  virtual bool PromptForColor(IColor* color, const char* prompt) = 0;
  virtual bool OpenURL(const char* url, const char* title = nullptr, const char* confirm = nullptr,
                       const char* error = nullptr) = 0;
  // Host main thread: creates the view inside parentView and returns it.
  virtual void* OpenWindow(void* parentView) = 0;
  virtual int CoreQuery() { return 0; }
  virtual void* OpenLegacyWindow(void* parentWindow);
  virtual void CloseLegacyWindow();
  virtual void CloseWindow() = 0;
  virtual void* GetWindow() = 0; // the view, or null
  virtual int PlatformQuery() = 0;
  virtual void UpdateFPS(int fps) = 0;
  virtual void SetCursorShape(int shape) = 0;
  virtual void SetWindowTransparency(int alpha) = 0;
  // The owner (the plug-in base) deletes the editor. The window binding tears its part
  // down first; then the background thread stops and the controls are deleted.
  virtual ~IGraphics();
  virtual void HideMouseCursor();
  virtual void ShowMouseCursor();
  virtual void UpdateTooltips() = 0;
  // Any thread that loads bitmaps: loads one image file; a new bitmap or null.
  virtual LICE_IBitmap* OSLoadBitmap(int ID, const char* name) = 0;

  // ---- accessors ----
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int FPS() const { return mFPS; }
  IPlugBase* GetPlug() const { return mPlug; }
  LICE_SysBitmap* GetDrawBitmap() const { return mDrawBitmap; }
  const IRECT* GetDrawRECT() const { return &mDrawRECT; }
  // The boxes of the text drawn in the last drawing pass, which may reach beyond its area.
  const IRECT* GetTextDrawnRECT() const { return &mTextDrawn; }
  int GetMouseCapture() const { return mMouseCapture; }
  int GetMouseOver() const { return mMouseOver; }
  int GetMouseX() const { return mMouseX; }
  int GetMouseY() const { return mMouseY; }
  bool GetHandleMouseOver() const { return mHandleMouseOver; }
  bool TooltipsEnabled() const { return mEnableTooltips; }
  bool CanHandleDrop() const { return mEnableDrop; }
  void EnableTooltips(bool enable) { mEnableTooltips = enable; }
  void EnableDrop(bool enable) { mEnableDrop = enable; }
  // Host binding, each time the window opens (null when it closes).
  void SetAAXViewContainer(IHostViewContainer* container) { mAAXViewContainer = container; }
  IHostViewContainer* GetAAXViewContainer() const { return mAAXViewContainer; }
  void SetKeyCatcher(IControl* control); // owned; replaces (and deletes) the previous one
  void SetKeyHandler(IControl* control) { mKeyHandler = control; } // not owned
  // Stops the background thread; safe to call twice. The plug-in may call it before its
  // own teardown so that the thread never calls into a half-destroyed plug-in.
  void StopBackgroundThread();

protected:
  void DeleteControls(); // last first
  void ReleaseSurfaces();
  void CreateSurfaces();

  WDL_Mutex mMutex; // no operation of this system takes it
  double mEditorScale[4] = {1.0, 1.0, 1.0, 1.0};
  int mFPS = DEFAULT_FPS;
  WDL_PtrList<IControl> mControls;
  IPlugBase* mPlug = nullptr;
  IRECT mDrawRECT;
  bool mInDrawPass = false;
  IRECT mTextDrawn; // the boxes text was drawn into during the last pass (text is not clipped)
  bool mCursorHidden = false;
  int mHiddenMousePointX = -1;
  int mHiddenMousePointY = -1;
  LICE_SysBitmap* mDrawBitmap = nullptr;
  IHostViewContainer* mAAXViewContainer = nullptr;
  LICE_MemBitmap* mTmpBitmap = nullptr;
  int mWidth = 0;
  int mHeight = 0;
  int mIdleTicks = 0;
  int mMouseCapture = -1;
  int mMouseOver = -1;
  int mMouseX = 0;
  int mMouseY = 0;
  bool mHandleMouseOver = false;
  bool mStrict = true;
  bool mEnableTooltips = false;
  bool mEnableDrop = false;
  IControl* mKeyCatcher = nullptr;
  IControl* mKeyHandler = nullptr;

private:
  // The gesture's release, where a control's mouse-down ran a menu that ended it early:
  // the value chosen in the menu still belongs inside it.
  int mMouseDownDepth = 0;
  int mDeferredEditEnd = -1;

  void DispatchMouseDown(IControl* c, int x, int y, IMouseMod* pMod);
  bool ToNormalized(int paramIdx, double* value, bool normalized) const;
  void FillClipped(IRECT r, uint32_t color, float weight, int mode);
  void BackgroundThreadLoop();

  std::thread mThread;
  std::mutex mThreadMutex;
  std::condition_variable mThreadCond;
  std::atomic<bool> mThreadRunning{false};
  bool mThreadQuit = false; // guarded by mThreadMutex
};
