// The editor's window binding: the window-system operations of the editor core, written
// on the platform/appkit layer. The view, its timer, the event translation, menus and the
// value-entry field live in the _vVelomark_aax classes of IGraphicsCocoa.h.
//
// Threads: everything here runs on the GUI (host main) thread, except OSLoadBitmap, which
// runs on whichever thread loads bitmaps (the plug-in constructor's, in this system).
// The layer's current backend (ak::Current()) must outlive every open editor view.
#pragma once

#include <string>

#include "common/WDL_HeapBuf.h"
#include "common/WDL_String.h"
#include "graphics/IGraphics.h"

class IGraphicsCocoa_vVelomark_aax;
class CustomCocoaWindow_vVelomark_aax;

class IGraphicsMac : public IGraphics {
public:
  IGraphicsMac(IPlugBase* plug, int width, int height, int fps = 0);
  ~IGraphicsMac() override;

  // Host main thread, before the editor opens. Bitmap loading and the path queries find
  // the plug-in bundle with it; without one there is no bundle.
  void SetBundleID(const char* bundleID);
  const char* GetBundleID() const { return mBundleID.Get(); }

  // The bundle folder (".../Velomark.aaxplugin") to use instead of the one found from the
  // loaded library's own path. For a host program or tests that link the binding into
  // their own executable; empty goes back to the library's path. Process-wide.
  static void SetBundlePathOverride(const std::string& bundlePath);
  // The plug-in bundle: the override, else the bundle whose Contents/<arch>/ folder holds
  // the library this code was loaded from; empty when there is none.
  std::string BundlePath() const;
  // BundlePath() + "/Contents/Resources/", or empty.
  std::string ResourcesPath() const;

  // Creates the folder when it does not exist, with mode 0777 as the process's creation
  // mask allows (the mask is never changed: it is process-wide). True when the folder
  // exists afterwards.
  static bool EnsureFolderExists(const WDL_String& path);

  // ---- window-system operations, in slot order ----

  // GUI thread, from Draw: presents the whole surface (a double-size copy on a view with
  // backing scale 2). False without a view.
  // Presents the surface, telling the view what the pass over area can have changed.
  bool DrawScreen(IRECT* area) override;
  // GUI thread: closes an open text field without applying it.
  void ForceEndUserEdit() override;
  // GUI thread: the core part, then the view takes the new size. Without keepControls an
  // open text field is closed first, unapplied.
  void Resize(int w, int h, bool keepControls) override;
  const char* GetGUIAPI() override { return "Cocoa GUI"; }
  // GUI thread, modal. type 4: Yes, No; 3: Yes, No, Cancel; 1: OK, Cancel; else OK.
  // Answers 1, 7 or 2 for the first, second or third button, 0 when closed without one.
  int ShowMessageBox(const char* text, const char* caption, int type) override;
  // GUI thread, modal: the menu below areaRect. Releases the capture first and ends the
  // gesture with a mouse-up at (areaRect->L, areaRect->T) afterwards. Null without a view
  // or when dismissed.
  IPopupMenu* CreateIPopupMenu(IPopupMenu* menu, IRECT* areaRect) override;
  // GUI thread: a one-line field over textRect; nothing without a view.
  void CreateTextEntry(IControl* control, IText* text, IRECT* textRect, const char* str,
                       IParam* param) override;
  // The library's own file; left unchanged when there is no bundle.
  void PluginExecutablePath(WDL_String* path) override;
  // The folder that holds the bundle, ending in "/"; left unchanged when there is none.
  void PluginPath(WDL_String* path) override;
  void DesktopPath(WDL_String* path) override;
  void AppSupportPath(WDL_String* path) override;
  // GUI thread, modal: kFileSave gives a save panel, any other action an open panel.
  // On success *file is the chosen path and *dir its folder ending in "/"; on cancel, or
  // when the window is not open, *file is empty.
  void PromptForFile(WDL_String* file, int action, WDL_String* dir,
                     const char* extensions) override;
  // The layer has no colour picker: answers false and leaves the colour.
  bool PromptForColor(IColor* color, const char* prompt) override;
  // GUI thread: an address containing "http" is a web address; anything else a file path
  // (made absolute). True when the desktop's handler was started.
  bool OpenURL(const char* url, const char* title = nullptr, const char* confirm = nullptr,
               const char* error = nullptr) override;
  // Host main thread: closes any open view, then creates one of the editor's size inside
  // parentView (a layer handle; null for a top-level window) and starts the redraw timer.
  // Returns the view's native handle, or null when no view could be made.
  void* OpenWindow(void* parentView) override;
  // Host main thread: a borderless child window inside parentWindow holding the view.
  void* OpenLegacyWindow(void* parentWindow) override;
  void CloseLegacyWindow() override;
  // Host main thread: stops the timer and takes the view away; the controls stay.
  void CloseWindow() override;
  void* GetWindow() override; // the view's native handle, or null
  int PlatformQuery() override { return 0; }
  // GUI thread: restarts the redraw timer at fps (> 0) ticks per second.
  void UpdateFPS(int fps) override;
  // The layer has no cursor shapes or window transparency: both do nothing.
  void SetCursorShape(int shape) override;
  void SetWindowTransparency(int alpha) override;
  // GUI thread: with a view and tool-tips enabled, registers one area per visible
  // control with a hit rectangle.
  void UpdateTooltips() override;
  // Any thread that loads bitmaps: names ending in ".png" (any case) load from the
  // bundle's resources by their base name; a new bitmap, or null.
  LICE_IBitmap* OSLoadBitmap(int ID, const char* name) override;

  // ---- for the view and tests ----
  IGraphicsCocoa_vVelomark_aax* GetCocoaView() const { return mGraphicsCocoa; }
  // Called by the view when the window system took it away; the editor forgets it.
  void ViewWasRemoved(IGraphicsCocoa_vVelomark_aax* view);

private:
  void TearDownView();
  IRECT DrawnArea(const IRECT& area) const;

  IGraphicsCocoa_vVelomark_aax* mGraphicsCocoa = nullptr; // owned while the window is open
  WDL_String mBundleID;
  WDL_HeapBuf mUpscaleBuf{4096}; // double-size presentation, kept between frames
  CustomCocoaWindow_vVelomark_aax* mLegacyParentWindow = nullptr; // owned
};

// The user's application-support folder (no trailing "/"), as IGraphicsMac answers it.
void AppSupportPath(WDL_String* path);
