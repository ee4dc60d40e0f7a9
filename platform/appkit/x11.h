// The X11 backend: real windows on an X server (Xvfb included).
//
// Coordinates. The binding turns a view point (px, py) into editor pixel
// (trunc(px) - 2, H - 3 - trunc(py)). So that a click on window pixel (X, Y) (origin
// top-left) lands on editor pixel (X, Y), events are delivered at
//   px = X + 2 + 0.5,  py = H - 3 - Y + 0.5           (H: view height in points)
// (minus 0.5 instead where X + 2 or H - 3 - Y is negative, as truncation goes toward
// zero: the bottom three rows and drags beyond the window). On a high-density window
// (backing scale 2) X and Y are first halved (rounded down).
// Expose areas become view rectangles (x = X, y = H - Y - h, w, h), rounded outwards to
// whole points, which the binding's conversion maps back onto the same editor pixels.
//
// High density: the backing scale is 2 when the environment variable VELOMARK_SCALE is
// "2", 1 when it is "1"; otherwise 2 when the server's Xft.dpi resource is 192 or more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/appkit.h"

namespace ak {

// Where file panels and alerts come from.
enum class DialogTool { kAuto, kZenity, kKdialog, kBuiltin };

// What a popup menu shows on screen, for observers (tests drive menus with it).
struct ShownMenuWindow {
  unsigned long window = 0; // X window id
  int depth = 0;            // 0 for the top level, 1 for its submenu, ...
  struct Item {
    int x, y, w, h; // root-window pixels
    std::string title;
    bool selectable;
    bool visible = true; // false while scrolled out of a menu taller than the screen
  };
  std::vector<Item> items;
};

class X11Backend : public Backend {
public:
  // Null when the display cannot be opened or offers no TrueColor visual of 24 or 32 bits.
  static std::unique_ptr<X11Backend> Open(const char* displayName = nullptr);

  // Zenity or kdialog when found on PATH (kAuto, zenity first), else our own dialogs.
  virtual void SetDialogTool(DialogTool tool) = 0;
  // Called each time a menu window has been mapped and the pointer is grabbed, and again
  // with the new item positions each time a menu taller than the screen scrolls.
  virtual void SetMenuObserver(std::function<void(const ShownMenuWindow&)> observer) = 0;
  // Called each time one of our own dialog windows (fallback panels and alerts) has been
  // mapped, with its window id.
  virtual void SetDialogObserver(std::function<void(unsigned long window)> observer) = 0;
  // The Xlib Display* of the connection.
  virtual void* NativeDisplay() const = 0;
  // Whether the connection to the server broke (its views are gone then).
  virtual bool ConnectionBroke() const = 0;
  // Pixels the views' Present calls have sent to the server so far: a view sends only
  // what changed since its last image (for benchmarks and tests).
  virtual uint64_t PresentedPixels() const = 0;
};

} // namespace ak
