// The window-system layer the editor binding is written on: a view inside a parent, a
// repeating timer, raw mouse, wheel and key events, redraw requests, presentation of the
// drawing surface, modal popup menus, a one-line text field, file panels, alerts,
// opening addresses and the user's folders.
//
// The layer hands over raw window-system facts and leaves every translation to the
// binding. View coordinates are in points, as floats, with the origin at the bottom-left
// corner of the view and y growing upwards (the view is not flipped).
//
// Threads: everything here is called on, and calls back on, the GUI thread only. Nothing
// is real-time safe; operations may allocate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ak {

// Modifier flags of an event, one bit each.
enum Modifier : uint32_t {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModOption = 1u << 2,
  kModCommand = 1u << 3,
};

enum class MouseButton { kLeft, kRight };

// Virtual key codes of the keys the binding and the text field look at; the values are
// the ones of the desktop this layer stands in for, so mapping tables apply unchanged.
// A key without a code arrives with kKeyUnknown; its characters still tell what it is.
enum KeyCode : int {
  kKeyUnknown = -1,
  kKeyReturn = 36,
  kKeyTab = 48,
  kKeySpace = 49,
  kKeyBackspace = 51,
  kKeyEscape = 53,
  kKeyKeypadEnter = 76,
  kKeyHome = 115,
  kKeyPageUp = 116,
  kKeyForwardDelete = 117,
  kKeyEnd = 119,
  kKeyPageDown = 121,
  kKeyLeftArrow = 123,
  kKeyRightArrow = 124,
  kKeyDownArrow = 125,
  kKeyUpArrow = 126,
};

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
};

// Colour components 0..255.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

class View;

// What the binding's view object receives. Every call comes on the GUI thread, from the
// backend's event handling or from the headless driver.
class ViewDelegate {
public:
  virtual ~ViewDelegate() = default;
  // A redraw of this view area is due; the delegate draws and calls View::Present.
  virtual void DrawRect(View& view, float x, float y, float w, float h) = 0;
  // clickCount is 1 for a single click, 2 for the second click of a double click, ...;
  // the matching MouseUp and MouseDragged events carry the same count.
  virtual void MouseDown(View& view, MouseButton button, float x, float y, int clickCount,
                         uint32_t mods) = 0;
  virtual void MouseUp(View& view, MouseButton button, float x, float y, int clickCount,
                       uint32_t mods) = 0;
  virtual void MouseDragged(View& view, MouseButton button, float x, float y, int clickCount,
                            uint32_t mods) = 0;
  // Pointer movement with no button held.
  virtual void MouseMoved(View& view, float x, float y, uint32_t mods) = 0;
  // Wheel steps: dy > 0 scrolls up, dx > 0 scrolls left; (x, y) is the pointer position.
  virtual void ScrollWheel(View& view, float dx, float dy, float x, float y, uint32_t mods) = 0;
  // characters: the key's text ignoring every modifier but Shift, UTF-8 (may be empty).
  // Keys arrive here only while no text field of the view is open.
  virtual void KeyDown(View& view, int keyCode, const std::string& characters, uint32_t mods) = 0;
  // The window system took the view away (its window was closed or the host removed it).
  // The view object stays valid until the delegate calls View::Destroy; it shows nothing
  // and receives no further events.
  virtual void Removed(View& view) = 0;
};

// The delegate of a host's own window that an editor opens in: it draws nothing, ignores
// every event and remembers when the window system takes the view away (the user closed
// the window).
class HostViewDelegate : public ViewDelegate {
public:
  bool Removed() const { return mRemoved; }

  void DrawRect(View&, float, float, float, float) override {}
  void MouseDown(View&, MouseButton, float, float, int, uint32_t) override {}
  void MouseUp(View&, MouseButton, float, float, int, uint32_t) override {}
  void MouseDragged(View&, MouseButton, float, float, int, uint32_t) override {}
  void MouseMoved(View&, float, float, uint32_t) override {}
  void ScrollWheel(View&, float, float, float, float, uint32_t) override {}
  void KeyDown(View&, int, const std::string&, uint32_t) override {}
  void Removed(View&) override { mRemoved = true; }

private:
  bool mRemoved = false;
};

// One editor view. Created by Backend::CreateView, released by Destroy().
class View {
public:
  // Marks an area for redraw; the backend coalesces marked areas and calls DrawRect with
  // their bounding rectangle, clipped to the view, once it gets round to drawing.
  virtual void SetNeedsDisplayInRect(float x, float y, float w, float h) = 0;
  // Shows an image at the view's top-left corner. pixels: rows from the top, each pixel
  // four bytes in memory A, R, G, B; A is skipped. rowSpanPixels >= w. On a view whose
  // BackingScale is 2 the caller passes an image of twice the view's size.
  virtual void Present(const uint32_t* pixels, int w, int h, int rowSpanPixels) = 0;
  // Present, told that only the image pixels inside (x, y, areaW, areaH) (from the top-left
  // corner, in image pixels) can differ from the image this view presented last; a
  // backend may then send no more than what changed there.
  virtual void PresentArea(const uint32_t* pixels, int w, int h, int rowSpanPixels, int x, int y,
                           int areaW, int areaH) {
    (void)x, (void)y, (void)areaW, (void)areaH;
    Present(pixels, w, h, rowSpanPixels);
  }
  // Device pixels per point: 1.0, or 2.0 on a high-density display.
  virtual double BackingScale() const = 0;
  virtual void SetSize(int w, int h) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // The window system's handle of the view (an X window id on X11, the view itself on
  // the headless backend); usable as a parent for CreateView.
  virtual void* NativeHandle() const = 0;
  // Stops the view's timers, closes its text field without telling the field's delegate,
  // takes the view off screen and frees it. Removed() is not called.
  virtual void Destroy() = 0;

protected:
  virtual ~View() = default;
};

// ---- popup menus ------------------------------------------------------------------------

struct Menu;

struct MenuItem {
  std::string title;             // UTF-8; ignored for a separator
  const Menu* submenu = nullptr; // not owned; must outlive the menu run
  bool separator = false;
  bool checked = false;
  bool disabled = false;
  int indent = 0; // indentation level
};

struct Menu {
  std::vector<MenuItem> items;
  void* userData = nullptr; // for the caller, e.g. the model the menu was built from
};

// The chosen item: the menu (top level or a submenu) that holds it, and its index there.
struct MenuChoice {
  const Menu* menu = nullptr;
  int index = -1;
};

// ---- text field -------------------------------------------------------------------------

enum class TextAlign { kLeft, kCenter, kRight };

struct TextFieldSpec {
  Rect rect; // view coordinates
  std::string text;
  std::string fontFace = "Verdana";
  int fontSize = 12; // pixels
  TextAlign align = TextAlign::kLeft;
  Color foreground{0, 0, 0, 255};
  Color background{255, 255, 255, 255};
  // Asked for every edit with the full text it would produce; false refuses the edit.
  // Null accepts everything.
  std::function<bool(const std::string& proposed)> filter;
};

// Told how the user ended editing. The field stays open until the binding closes it with
// Backend::CloseTextField (usually from inside these calls).
class TextFieldDelegate {
public:
  virtual ~TextFieldDelegate() = default;
  // Return or Enter, Tab, or a click in the view outside the field: apply the text.
  virtual void TextDidEndEditing(const std::string& text) = 0;
  // Escape: discard the text.
  virtual void TextDidCancel() = 0;
};

// ---- file panels ------------------------------------------------------------------------

struct FilePanelRequest {
  std::string startFolder; // "~" at the start stands for the home folder
  std::string startName;
  // Allowed file name extensions, without the dot ("tps"); empty allows every file.
  std::vector<std::string> extensions;
};

using TimerId = uint64_t; // 0 is never a valid timer

// One window system. Exactly one backend is current at a time (see Current()).
class Backend {
public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0; // "headless" or "x11"

  // A view of w x h points inside parent (a NativeHandle of another view, an X window id,
  // or null for a top-level window), or null when it cannot be made.
  virtual View* CreateView(void* parent, int w, int h, ViewDelegate* delegate) = 0;

  // A repeating timer tied to a view; it stops by itself when the view is destroyed.
  // The callback may stop its own timer. Returns 0 for a null view or a bad interval.
  virtual TimerId StartTimer(View* view, double intervalSeconds,
                             std::function<void()> callback) = 0;
  virtual void StopTimer(TimerId id) = 0;

  // Pops the menu up with its top-left corner at view point (x, y) and blocks until the
  // user chooses an item or dismisses the menu. Separators, disabled items and submenu
  // entries cannot be chosen. The view's timers keep running meanwhile.
  virtual std::optional<MenuChoice> RunPopupMenu(View* view, const Menu& menu, float x,
                                                 float y) = 0;

  // Opens the view's one-line text field; false when the view is null or a field is
  // already open (the first one stays).
  virtual bool OpenTextField(View* view, const TextFieldSpec& spec,
                             TextFieldDelegate* delegate) = 0;
  // Closes the field without telling its delegate; nothing when none is open.
  virtual void CloseTextField(View* view) = 0;
  virtual bool TextFieldIsOpen(const View* view) const = 0;

  // Modal file panels: the chosen absolute path, or nothing when cancelled. A saved name
  // without an allowed extension gets the first one appended.
  virtual std::optional<std::string> RunOpenPanel(const FilePanelRequest& request) = 0;
  virtual std::optional<std::string> RunSavePanel(const FilePanelRequest& request) = 0;

  // Modal alert with 1 to 3 buttons (the first is the default one); returns the index of
  // the pressed button, or -1 when it was closed without one.
  virtual int RunAlert(const std::string& caption, const std::string& text,
                       const std::vector<std::string>& buttons) = 0;

  // Opens a web address or a file with the desktop's default handler; true when the
  // handler was started.
  virtual bool OpenURL(const std::string& address) = 0;

  // Handles pending window-system events, due timers and redraws, waiting at most
  // maxWaitSeconds for something to happen. Returns the number of views still shown.
  virtual int PumpEvents(double maxWaitSeconds) = 0;
};

// ---- choosing the backend ---------------------------------------------------------------

// The current backend; a headless one is made on first use when none was installed.
Backend& Current();
// Makes backend current (destroying the previous one); null goes back to the default.
void Install(std::unique_ptr<Backend> backend);
// The X11 backend when a display can be opened (displayName null means $DISPLAY), else
// the headless one; installs it and returns it.
Backend& InstallBest(const char* displayName = nullptr);

// ---- the user's folders -----------------------------------------------------------------

// $HOME, or the password database's home folder; no trailing "/".
std::string HomeFolder();
// "~" or "~/..." with the home folder put in; any other path unchanged.
std::string ExpandTilde(const std::string& path);
// The application-support folder: $XDG_DATA_HOME when set to an absolute path, else
// ~/.local/share; no trailing "/".
std::string AppSupportFolder();
// The desktop folder: $XDG_DESKTOP_DIR when set to an absolute path, else ~/Desktop.
std::string DesktopFolder();
// The absolute path of the loaded shared object (or program) that contains address, or
// empty when there is none.
std::string LoadedImagePath(const void* address);
// The folder of that file, with a trailing "/", or empty.
std::string LoadedImageFolder(const void* address);

} // namespace ak
