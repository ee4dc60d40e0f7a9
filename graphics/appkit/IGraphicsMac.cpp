/*
 * Ties the editor core to the ak window layer: it opens and closes the view, presents the core's
 * drawing surface, and passes menus, text fields, alerts and file panels to the view or the
 * current backend. OpenWindow sets mGraphicsCocoa only once a native view exists and TearDownView
 * clears it, so operations that need the view test that pointer first. Editor rectangles go
 * through ToViewRect with mHeight on their way to the view. Path and bitmap lookups need no
 * window; bundle-relative ones start from BundlePath.
 */
#include "graphics/appkit/IGraphicsMac.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "framework/IPlugBase.h"
#include "graphics/IControl.h"
#include "graphics/IPopupMenu.h"
#include "graphics/appkit/IGraphicsCocoa.h"
#include "platform/appkit/appkit.h"
#include "platform/lice/lice.h"

namespace {

// OSLoadBitmap reaches the override through ResourcesPath and BundlePath on whichever thread loads
// bitmaps, so reads and writes both take this lock.
std::mutex gBundleOverrideMutex;
std::string gBundleOverride; // guarded by gBundleOverrideMutex

// Any address inside this library, to find the file it was loaded from.
void LibraryAnchor() {}
const void* LibraryAddress() {
  return reinterpret_cast<const void*>(&LibraryAnchor);
}

// "/a/b/c" -> "/a/b"; "/c" -> "/"; "c" -> "".
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a" gives "/a/" and "/" stays as it is, but "" becomes "/", the root. Callers for whom empty
// means "none" must test for it first, as ResourcesPath and PluginPath do.
std::string WithTrailingSlash(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

} // namespace

// ---- construction --------------------------------------------------------------------------

IGraphicsMac::IGraphicsMac(IPlugBase* plug, int width, int height, int fps)
    : IGraphics(plug, width, height, fps) {
  ak::Current(); // the window system is up before the first window opens
}

IGraphicsMac::~IGraphicsMac() {
  // Goes straight to TearDownView, so unlike CloseWindow it makes no call on mPlug. The view goes
  // before the legacy window because OpenLegacyWindow puts it inside that window.
  TearDownView();
  delete mLegacyParentWindow;
  mLegacyParentWindow = nullptr;
}

void IGraphicsMac::SetBundleID(const char* bundleID) {
  // Null is stored as "", which BundlePath takes as having no bundle.
  mBundleID.Set(bundleID ? bundleID : "");
}

void IGraphicsMac::SetBundlePathOverride(const std::string& bundlePath) {
  std::lock_guard<std::mutex> lock(gBundleOverrideMutex);
  gBundleOverride = bundlePath;
  // PluginPath needs this: Folder("/p/V.aaxplugin/") would give the bundle itself instead of "/p".
  // A lone "/" is kept.
  while (gBundleOverride.size() > 1 && gBundleOverride.back() == '/')
    gBundleOverride.pop_back();
}

std::string IGraphicsMac::BundlePath() const {
  {
    std::lock_guard<std::mutex> lock(gBundleOverrideMutex);
    // The override wins even when no bundle ID is set.
    if (!gBundleOverride.empty())
      return gBundleOverride;
  }
  if (!mBundleID.Get()[0])
    return "";
  // <bundle>/Contents/<arch>/<library>
  const std::string contents = Folder(Folder(ak::LoadedImagePath(LibraryAddress())));
  // For "/p/V.aaxplugin/Contents/MacOS/V" the two Folder calls leave "/p/V.aaxplugin/Contents",
  // and the result is "/p/V.aaxplugin". An empty image path also ends here, since its last
  // component is "".
  if (LastComponent(contents) != "Contents")
    return "";
  return Folder(contents);
}

std::string IGraphicsMac::ResourcesPath() const {
  const std::string bundle = BundlePath();
  return bundle.empty() ? "" : WithTrailingSlash(bundle) + "Contents/Resources/";
}

bool IGraphicsMac::EnsureFolderExists(const WDL_String& path) {
  struct stat st;
  if (stat(path.Get(), &st) != 0)
    mkdir(path.Get(), 0777);
  // This second look decides, not mkdir's result: a folder that another process made in between
  // counts as success, and a plain file of that name does not. Only the last component is created,
  // so a missing parent gives false.
  return stat(path.Get(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- opening and closing -------------------------------------------------------------------

void* IGraphicsMac::OpenWindow(void* parentView) {
  CloseWindow();
  auto* view = new IGraphicsCocoa_vVelomark_aax(this, parentView);
  if (!view->View()) {
    view->DetachGraphics();
    delete view;
    return nullptr;
  }
  mGraphicsCocoa = view;
  // Must follow the assignment above, since UpdateTooltips returns at once while mGraphicsCocoa is
  // null.
  UpdateTooltips();
  return view->View()->NativeHandle();
}

void IGraphicsMac::TearDownView() {
  IGraphicsCocoa_vVelomark_aax* view = mGraphicsCocoa;
  if (!view)
    return;
  // Cleared before the view is touched, so a ViewWasRemoved call arriving during the teardown
  // finds no match and cannot delete the view a second time.
  mGraphicsCocoa = nullptr;
  view->RemoveToolTips();
  view->KillTimer();
  view->EndUserInput();
  if (view->Graphics() == this)
    view->DetachGraphics();
  delete view; // takes the layer view off screen
}

// With no view open this only ends the host edits, which is what happens when OpenWindow calls it
// for a first opening.
void IGraphicsMac::CloseWindow() {
  // A gesture the window takes away with it must not leave the host touched.
  if (mPlug)
    mPlug->EndAllUserEdits();
  TearDownView();
}

void IGraphicsMac::ViewWasRemoved(IGraphicsCocoa_vVelomark_aax* view) {
  // A notice from a view that is no longer the current one is ignored. On a match the view is
  // deleted before this returns, so the caller must not touch it afterwards.
  if (view == mGraphicsCocoa)
    CloseWindow();
}

void* IGraphicsMac::GetWindow() {
  return mGraphicsCocoa && mGraphicsCocoa->View() ? mGraphicsCocoa->View()->NativeHandle()
                                                  : nullptr;
}

void* IGraphicsMac::OpenLegacyWindow(void* parentWindow) {
  CloseLegacyWindow();
  auto* window = new CustomCocoaWindow_vVelomark_aax(parentWindow, mWidth, mHeight);
  if (!window->Window()) {
    delete window;
    return nullptr;
  }
  // Owned from here on, even if OpenWindow then returns null; CloseLegacyWindow or the destructor
  // deletes it.
  mLegacyParentWindow = window;
  return OpenWindow(window->Window()->NativeHandle());
}

void IGraphicsMac::CloseLegacyWindow() {
  // Without a legacy window, a view opened directly by OpenWindow stays open.
  if (!mLegacyParentWindow)
    return;
  CloseWindow();
  delete mLegacyParentWindow;
  mLegacyParentWindow = nullptr;
}

void IGraphicsMac::Resize(int w, int h, bool keepControls) {
  // An open field would outlive the control it reports to.
  if (!keepControls)
    ForceEndUserEdit();
  IGraphics::Resize(w, h, keepControls);
  if (mGraphicsCocoa && mGraphicsCocoa->View())
    mGraphicsCocoa->View()->SetSize(w, h);
}

void IGraphicsMac::UpdateFPS(int fps) {
  // An unchanged rate returns here, so the running timer is not restarted.
  if (fps <= 0 || fps == mFPS)
    return;
  mFPS = fps;
  if (mGraphicsCocoa)
    mGraphicsCocoa->UpdateFPS(fps);
}

void IGraphicsMac::SetCursorShape(int) {}
void IGraphicsMac::SetWindowTransparency(int) {}

void IGraphicsMac::UpdateTooltips() {
  if (!mGraphicsCocoa || !mEnableTooltips)
    return;
  // RegisterToolTip appends, so without clearing first each update would add the same areas again.
  mGraphicsCocoa->RemoveToolTips();
  for (int i = 0; i < mControls.GetSize(); ++i) {
    IControl* c = mControls.Get(i);
    if (c->IsHidden() || c->GetTargetRECT()->Empty())
      continue;
    mGraphicsCocoa->RegisterToolTip(ToViewRect(*c->GetTargetRECT(), mHeight));
  }
}

// ---- presentation --------------------------------------------------------------------------

// What a drawing pass over area can have changed on the surface: the area (bitmaps and
// fills are clipped to it) and the boxes its text went into (text is not).
IRECT IGraphicsMac::DrawnArea(const IRECT& area) const {
  const IRECT drawn = area.Union(GetTextDrawnRECT());
  const IRECT surface(0, 0, mWidth, mHeight);
  return drawn.Intersect(&surface);
}

bool IGraphicsMac::DrawScreen(IRECT* area) {
  if (!mGraphicsCocoa || !mGraphicsCocoa->View() || !mDrawBitmap)
    return false;
  ak::View* view = mGraphicsCocoa->View();
  const int w = mDrawBitmap->getWidth(), h = mDrawBitmap->getHeight();
  // The span counts pixels, not bytes: row y starts at bits + y * span, and span may exceed w.
  const int span = mDrawBitmap->getRowSpan();
  const uint32_t* bits = mDrawBitmap->getBits();
  if (!bits)
    return false;
  // A null area marks the whole surface as changed.
  const IRECT changed = area ? DrawnArea(*area) : IRECT(0, 0, w, h);

  // The margin below 2 allows for rounding in the reported scale; a scale of 1 or 1.5 takes the
  // plain path below.
  if (view->BackingScale() > 1.9) {
    // Each pixel becomes a 2 x 2 block; rows padded to a multiple of 4 pixels, the start
    // aligned to 32 bytes.
    const int span2 = (2 * w + 3) & ~3;
    // Twice h rows of span2 four-byte pixels, plus 32 bytes of slack for the alignment. With w =
    // 101 and h = 50, span2 is 204 and the size is 50 * 204 * 8 + 32 = 81632. Computed in 64 bits
    // so that a size beyond INT_MAX is noticed instead of wrapping.
    const int64_t bytes = int64_t(h) * span2 * 8 + 32;
    void* buf = bytes <= INT_MAX ? mUpscaleBuf.Resize(int(bytes)) : nullptr;
    if (buf) {
      // Rounds up to the next multiple of 32: an address ending in 0x1008 moves to 0x1020. The
      // shift is at most 31 bytes, which the slack covers.
      uint32_t* out =
          reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(buf) + 31) & ~uintptr_t(31));
      for (int y = 0; y < h; ++y) {
        const uint32_t* src = bits + size_t(y) * size_t(span);
        uint32_t* row = out + size_t(2 * y) * size_t(span2);
        for (int x = 0; x < w; ++x)
          row[2 * x] = row[2 * x + 1] = src[x];
        // The lower half of each 2 x 2 block is a copy of the row just built; the padding pixels
        // are left unwritten.
        std::memcpy(row + span2, row, size_t(2 * w) * sizeof(uint32_t));
      }
      view->PresentArea(out, 2 * w, 2 * h, span2, 2 * changed.L, 2 * changed.T, 2 * changed.W(),
                        2 * changed.H());
      return true;
    }
  }
  // Also the fallback when the double-size buffer is too large or could not be allocated.
  view->PresentArea(bits, w, h, span, changed.L, changed.T, changed.W(), changed.H());
  return true;
}

// ---- menus and value entry -----------------------------------------------------------------

IPopupMenu* IGraphicsMac::CreateIPopupMenu(IPopupMenu* menu, IRECT* areaRect) {
  ReleaseMouseCapture();
  if (!mGraphicsCocoa || !menu || !areaRect)
    return nullptr;
  const IRECT area = *areaRect; // the caller's rectangle may not outlive the menu
  // Rectangle edges are inclusive. With mHeight 200, an area of L 10, T 20, R 59, B 39 becomes x
  // 10, y 160, width 50, height 20 in the view.
  IPopupMenu* chosen = mGraphicsCocoa->CreateIPopupMenu(menu, ToViewRect(area, mHeight));
  IMouseMod none(false);
  OnMouseUp(area.L, area.T, &none);
  return chosen;
}

void IGraphicsMac::CreateTextEntry(IControl* control, IText* text, IRECT* textRect, const char* str,
                                   IParam* param) {
  if (!mGraphicsCocoa || !textRect)
    return;
  mGraphicsCocoa->CreateTextEntry(control, param, text, str, ToViewRect(*textRect, mHeight));
}

void IGraphicsMac::ForceEndUserEdit() {
  if (mGraphicsCocoa)
    mGraphicsCocoa->EndUserInput();
}

// ---- alerts, panels, addresses -------------------------------------------------------------

int IGraphicsMac::ShowMessageBox(const char* text, const char* caption, int type) {
  std::vector<std::string> buttons;
  switch (type) {
  case 4:
    buttons = {"Yes", "No"};
    break;
  case 3:
    buttons = {"Yes", "No", "Cancel"};
    break;
  case 1:
    buttons = {"OK", "Cancel"};
    break;
  default:
    buttons = {"OK"};
    break;
  }
  const int pressed = ak::Current().RunAlert(caption ? caption : "", text ? text : "", buttons);
  // Indexed by button position, not caption; an index outside the table, such as a negative one,
  // gives 0.
  static const int kAnswers[3] = {1, 7, 2};
  return pressed >= 0 && pressed < 3 ? kAnswers[pressed] : 0;
}

void IGraphicsMac::PromptForFile(WDL_String* file, int action, WDL_String* dir,
                                 const char* extensions) {
  if (!file)
    return;
  if (!WindowIsOpen()) {
    file->Set("");
    return;
  }
  ak::FilePanelRequest request;
  // Read before the file string is cleared below, which would otherwise lose the suggested name.
  request.startName = file->Get();
  if (dir && dir->Get()[0]) {
    request.startFolder = dir->Get();
  } else {
    // The desktop is also written back to dir, and stays there if the user cancels.
    request.startFolder = ak::DesktopFolder();
    if (dir)
      dir->Set(request.startFolder.c_str());
  }
  // Cleared before the panel runs, so every return without a choice leaves it empty.
  file->Set("");
  // Splits at runs of spaces: "png  jpg " gives "png" and "jpg". Trailing spaces leave end equal
  // to p, so no empty extension is added.
  for (const char* p = extensions ? extensions : ""; *p;) {
    while (*p == ' ')
      ++p;
    const char* end = p;
    while (*end && *end != ' ')
      ++end;
    if (end > p)
      request.extensions.emplace_back(p, size_t(end - p));
    p = end;
  }
  const std::optional<std::string> chosen = action == kFileSave
                                                ? ak::Current().RunSavePanel(request)
                                                : ak::Current().RunOpenPanel(request);
  if (!chosen || chosen->empty())
    return;
  file->Set(chosen->c_str());
  if (dir)
    dir->Set(WithTrailingSlash(Folder(*chosen)).c_str());
}

bool IGraphicsMac::PromptForColor(IColor*, const char*) {
  return false;
}

bool IGraphicsMac::OpenURL(const char* url, const char*, const char*, const char*) {
  if (!url || !*url)
    return false;
  std::string address(url);
  if (address.find("http") == std::string::npos && address[0] != '/') {
    // A file path, made absolute as a file address would be.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
      return false;
    // With a working folder of "/u", "doc/a.html" becomes "/u/doc/a.html".
    address = WithTrailingSlash(cwd) + address;
  }
  return ak::Current().OpenURL(address);
}

// ---- paths ---------------------------------------------------------------------------------

void IGraphicsMac::PluginExecutablePath(WDL_String* path) {
  if (!path || BundlePath().empty())
    return;
  // Under an override this is still the file the code was loaded from, not a path inside the
  // override.
  const std::string exe = ak::LoadedImagePath(LibraryAddress());
  if (!exe.empty())
    path->Set(exe.c_str());
}

void IGraphicsMac::PluginPath(WDL_String* path) {
  const std::string bundle = BundlePath();
  if (!path || bundle.empty())
    return;
  path->Set(WithTrailingSlash(Folder(bundle)).c_str());
}

void IGraphicsMac::DesktopPath(WDL_String* path) {
  const std::string desktop = ak::DesktopFolder();
  if (path && !desktop.empty())
    path->Set(desktop.c_str());
}

// The leading :: is essential: inside the class the bare name finds this method, which would call
// itself without end.
void IGraphicsMac::AppSupportPath(WDL_String* path) {
  ::AppSupportPath(path);
}

void AppSupportPath(WDL_String* path) {
  const std::string folder = ak::AppSupportFolder();
  if (path && !folder.empty())
    path->Set(folder.c_str());
}

// ---- bitmaps -------------------------------------------------------------------------------

LICE_IBitmap* IGraphicsMac::OSLoadBitmap(int, const char* name) {
  if (!name)
    return nullptr;
  // Folders in the name are dropped and the suffix is rewritten in lower case, so "img/Knob.PNG"
  // loads Knob.png from the resources folder. Only the last dot counts: "a.b.png" keeps "a.b" as
  // its base name.
  const std::string last = LastComponent(name);
  const size_t dot = last.rfind('.');
  if (dot == std::string::npos || strcasecmp(last.c_str() + dot + 1, "png") != 0)
    return nullptr;
  const std::string resources = ResourcesPath();
  if (resources.empty())
    return nullptr;
  // The resource is found by its base name and the type "png". Only its size is read now:
  // the pixels are decoded when the editor first draws it, so an instance that never opens
  // its editor (an offline render) decodes nothing.
  return LICE_LoadPNGLazy((resources + last.substr(0, dot) + ".png").c_str());
}
