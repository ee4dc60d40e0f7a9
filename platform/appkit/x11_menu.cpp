// Popup menus drawn by us in override-redirect windows, one window per open level.
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>

#include "platform/appkit/x11_internal.h"

namespace ak::x11 {

namespace {

constexpr int kMaxDepth = 16; // a menu that contains itself opens this deep at most

// Sizes in device pixels, already multiplied by the backing scale: an item is 20 pixels high at
// scale 1 and 40 at scale 2. Layout, drawing and hit testing all use these, so they agree.
struct Metrics {
  explicit Metrics(int s)
      : item(20 * s), separator(9 * s), padY(4 * s), check(20 * s), indent(12 * s), arrow(18 * s),
        right(14 * s), minWidth(100 * s), font(13 * s), strip(14 * s), scale(s) {}
  int item, separator, padY, check, indent, arrow, right, minWidth, font, strip, scale;
};

constexpr int kWheelItems = 3;                             // items scrolled per wheel step
constexpr auto kStripStep = std::chrono::milliseconds(40); // while resting on an arrow strip

// An item with a submenu can be lit and opened but never chosen, so releasing the button on it
// leaves the menu up.
bool Selectable(const MenuItem& item) {
  return !item.separator && !item.disabled && !item.submenu;
}
bool Highlightable(const MenuItem& item) {
  return !item.separator && !item.disabled;
}

// One open menu window. The menu is borrowed, not copied, so the caller's Menu and its submenus
// must outlive the run.
struct Level {
  const Menu* menu = nullptr;
  Window window = 0;
  int x = 0, y = 0, w = 0, h = 0; // root pixels
  std::vector<int> top;           // each item's top in the unscrolled menu
  // A menu taller than the screen shows a part of its items between two arrow strips.
  int contentH = 0; // the unscrolled menu's height
  int strip = 0;    // height of each arrow strip, 0 when everything fits
  int scroll = 0;   // pixels of the menu scrolled out above the upper strip
  int highlighted = -1;
  int openItem = -1; // the item whose submenu is the next level
};

// Runs one popup from opening to choice. mLevels is a stack: the first entry is the menu asked
// for, and each further one is the submenu of the openItem of the entry before it. Event handlers
// change the stack and set mDone, which ends the loop in Run.
class MenuRun {
public:
  MenuRun(Backend& backend, XView& view)
      : mB(backend), mView(view), mM(backend.Scale()), mFont(MakeFont("DejaVu Sans", mM.font)) {}
  // Runs on every way out of Run, so neither the grabs nor the windows outlast the menu, whether
  // it ended by a choice, a dismissal or the loss of the view.
  ~MenuRun() {
    XUngrabPointer(mB.Dpy(), CurrentTime);
    XUngrabKeyboard(mB.Dpy(), CurrentTime);
    while (!mLevels.empty())
      CloseDeepest();
    XFlush(mB.Dpy());
  }

  std::optional<MenuChoice> Run(const Menu& menu, float x, float y) {
    // View point to root pixels.
    const int s = mM.scale;
    int rx = 0, ry = 0;
    Window child;
    // The y axis is turned over: in a view 300 points high, y = 100 at scale 2 lies 400 pixels
    // below the window's top.
    XTranslateCoordinates(mB.Dpy(), mView.XWindow(), mB.Root(), int(x * float(s)),
                          int((float(mView.Height()) - y) * float(s)), &rx, &ry, &child);
    // The window has to be mapped before Grab, because X refuses a pointer grab on a window that
    // is not viewable. The zeros say that there is no parent menu to flip against.
    Open(menu, rx, ry, 0, 0);
    Grab();
    Notify(0);
    while (!mDone) {
      // Waits less while the pointer is on an arrow strip, so that the 40 ms scroll steps come on
      // time even without events.
      mB.ModalStep(mStripDir ? 20 : 50, [this](XEvent& e) { return Handle(e); });
      // Timers and events handled during the step can take the view away, so this is checked after
      // each one. Live comes first because IsRemoved reads the view itself.
      if (!mB.Live(&mView) || mView.IsRemoved())
        return std::nullopt;
      ScrollFromStrip();
    }
    // Still empty after Escape or a click outside.
    return mChoice;
  }

private:
  // At scale 1, an item, a separator and an item get tops 4, 24 and 33, and the height is 33 + 20
  // + 4 = 57. A title 60 pixels wide needs 20 + 60 + 14 = 94, which the minimum raises to 100.
  void Layout(Level& level) {
    const Menu& menu = *level.menu;
    int width = mM.minWidth, y = mM.padY;
    level.top.clear();
    for (const MenuItem& item : menu.items) {
      level.top.push_back(y);
      y += item.separator ? mM.separator : mM.item;
      if (!item.separator)
        width = std::max(width, mM.check + std::max(0, item.indent) * mM.indent +
                                    TextWidth(*mFont, item.title) + mM.right +
                                    (item.submenu ? mM.arrow : 0));
    }
    level.w = width;
    level.h = level.contentH = y + mM.padY;
  }

  int ItemHeight(const MenuItem& item) const { return item.separator ? mM.separator : mM.item; }
  // Item i's top relative to the window, as scrolled.
  static int Top(const Level& l, size_t i) { return l.strip + l.top[i] - l.scroll; }
  // An item partly under a strip counts as not shown.
  bool Shows(const Level& l, size_t i) const {
    const int top = Top(l, i);
    return top >= l.strip && top + ItemHeight(l.menu->items[i]) <= l.h - l.strip;
  }
  // With 1200 pixels of content in a window of 1000 and strips of 14, 972 remain visible and the
  // limit is 228.
  static int MaxScroll(const Level& l) {
    return l.strip ? std::max(0, l.contentH - (l.h - 2 * l.strip)) : 0;
  }

  // Scrolls a level by dy pixels (within its range); its submenus close. False when it
  // cannot move that way.
  bool ScrollBy(size_t depth, int dy) {
    Level& level = mLevels[depth];
    // Near the end the step is cut short: from 220, a step of 60 with a limit of 228 moves 8
    // pixels. Only a step that moves nothing returns false.
    const int scroll = std::clamp(level.scroll + dy, 0, MaxScroll(level));
    if (scroll == level.scroll)
      return false;
    // Submenus are placed beside their item, so they must go before the item moves.
    CloseBelow(depth);
    Level& current = mLevels[depth];
    current.scroll = scroll;
    Draw(current);
    Notify(depth);
    return true;
  }

  // Scrolls the deepest level so that item i shows whole.
  void Reveal(int i) {
    const Level& level = mLevels.back();
    const int top = Top(level, size_t(i));
    // Scrolls by just the missing part: in a window of 1000 with strips of 14, an item ending at
    // 1006 scrolls the menu by 1006 - 986 = 20.
    const int bottom = top + ItemHeight(level.menu->items[size_t(i)]);
    if (top < level.strip)
      ScrollBy(mLevels.size() - 1, top - level.strip);
    else if (bottom > level.h - level.strip)
      ScrollBy(mLevels.size() - 1, bottom - (level.h - level.strip));
  }

  // alignRightOf serves only as a flag, above 0 for a submenu. alignLeftOf is then the x at which
  // the submenu's right edge goes when there is no room on the right.
  void Open(const Menu& menu, int rx, int ry, int alignRightOf, int alignLeftOf) {
    Level level;
    level.menu = &menu;
    Layout(level);
    const int sw = DisplayWidth(mB.Dpy(), mB.Screen());
    const int sh = DisplayHeight(mB.Dpy(), mB.Screen());
    level.x = rx;
    // On a screen 1920 wide, a first menu 200 wide asked for at 1800 moves to 1720. A submenu with
    // alignLeftOf 1702 goes to 1502 instead, on the other side of its parent.
    if (level.x + level.w > sw)
      level.x = alignRightOf > 0 ? alignLeftOf - level.w : sw - level.w; // flip a submenu
    level.x = std::max(0, level.x);
    if (level.h > sh) {
      level.strip = mM.strip;
      level.h = sh;
    }
    // Moves up just enough to end at the screen's bottom; a menu cut to the screen's height starts
    // at 0.
    level.y = std::max(0, std::min(ry, sh - level.h));
    level.window = mB.MakeWindow(mB.Root(), level.x, level.y, level.w, level.h, true,
                                 ExposureMask | ButtonPressMask | ButtonReleaseMask |
                                     PointerMotionMask | KeyPressMask);
    XMapRaised(mB.Dpy(), level.window);
    // This may reallocate mLevels, so a Level reference held by a caller must not be used after
    // Open.
    mLevels.push_back(std::move(level));
    Draw(mLevels.back());
    // Waits until the server has handled the mapping, which the grab that follows the first Open
    // relies on.
    XSync(mB.Dpy(), False);
  }

  void Grab() {
    const Window w = mLevels.front().window;
    // The grab fails while another client holds the pointer, so it is retried for up to 100 passes
    // of at most 5 ms each, about half a second. The handler refuses every event meanwhile, so
    // input is dropped.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int pointer =
          XGrabPointer(mB.Dpy(), w, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                       GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
      if (pointer == GrabSuccess)
        break;
      mB.ModalStep(5, [](XEvent&) { return false; });
    }
    XGrabKeyboard(mB.Dpy(), w, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(mB.Dpy(), False);
  }

  void Notify(size_t depth) {
    if (!mB.MenuObserver() || depth >= mLevels.size())
      return;
    const Level& level = mLevels[depth];
    ShownMenuWindow shown;
    shown.window = level.window;
    shown.depth = int(depth);
    // Items scrolled out of sight are reported as well, with positions that may lie outside the
    // window; the last value tells whether the item shows whole.
    for (size_t i = 0; i < level.menu->items.size(); ++i) {
      const MenuItem& item = level.menu->items[i];
      shown.items.push_back({level.x, level.y + Top(level, i), level.w, ItemHeight(item),
                             item.title, Selectable(item), Shows(level, i)});
    }
    mB.MenuObserver()(shown);
  }

  void CloseDeepest() {
    XDestroyWindow(mB.Dpy(), mLevels.back().window);
    mLevels.pop_back();
    if (!mLevels.empty()) {
      // Keeps openItem in step with the stack, and the redraw removes the light from an item that
      // was lit only because its submenu was open.
      mLevels.back().openItem = -1;
      Draw(mLevels.back());
    }
  }

  // Leaves the level at depth itself open, so that index stays valid for the caller.
  void CloseBelow(size_t depth) {
    while (mLevels.size() > depth + 1)
      CloseDeepest();
  }

  // Composes the whole window in memory and sends it in one go, so any change of highlight or
  // scroll simply calls this again.
  void Draw(Level& level) {
    const int w = level.w, h = level.h, s = mM.scale;
    LICE_MemBitmap bm(w, h);
    LICE_FillRect(&bm, 0, 0, w, h, LICE_RGBA(140, 140, 140, 255), 1.0f, LICE_BLIT_MODE_COPY);
    // The inset fill leaves the darker colour showing as a frame one point wide.
    LICE_FillRect(&bm, s, s, w - 2 * s, h - 2 * s, LICE_RGBA(242, 242, 242, 255), 1.0f,
                  LICE_BLIT_MODE_COPY);
    for (size_t i = 0; i < level.menu->items.size(); ++i) {
      const MenuItem& item = level.menu->items[i];
      const int top = Top(level, i);
      if (top + ItemHeight(item) <= 0 || top >= h)
        continue;
      if (item.separator) {
        LICE_FillRect(&bm, 6 * s, top + mM.separator / 2, w - 12 * s, s,
                      LICE_RGBA(200, 200, 200, 255), 1.0f, LICE_BLIT_MODE_COPY);
        continue;
      }
      // The open item stays lit while the pointer or the keys are in its submenu.
      const bool lit = int(i) == level.highlighted || int(i) == level.openItem;
      if (lit)
        LICE_FillRect(&bm, s, top, w - 2 * s, mM.item, LICE_RGBA(52, 112, 208, 255), 1.0f,
                      LICE_BLIT_MODE_COPY);
      const LICE_pixel ink = item.disabled ? LICE_RGBA(154, 154, 154, 255)
                             : lit         ? LICE_RGBA(255, 255, 255, 255)
                                           : LICE_RGBA(0, 0, 0, 255);
      mFont->SetTextColor(ink);
      if (item.checked) {
        LICE_RECT r{0, top, mM.check, top + mM.item};
        mFont->DrawText(&bm, "\xe2\x9c\x93", -1, &r, DT_CENTER | DT_VCENTER);
      }
      // The same sum as in Layout; if one changes the other must too, or titles no longer fit the
      // width.
      const int left = mM.check + std::max(0, item.indent) * mM.indent;
      LICE_RECT r{left, top, w - mM.right, top + mM.item};
      mFont->DrawText(&bm, item.title.c_str(), int(item.title.size()), &r, DT_LEFT | DT_VCENTER);
      if (item.submenu) {
        LICE_RECT a{w - mM.arrow, top, w - 4 * s, top + mM.item};
        mFont->DrawText(&bm, "\xe2\x96\xb8", -1, &a, DT_RIGHT | DT_VCENTER);
      }
    }
    if (level.strip) {
      // The strips cover the items cut at the edges; an arrow is dimmed when nothing more
      // lies that way.
      const int stripTop[2] = {0, h - level.strip};
      const bool more[2] = {level.scroll > 0, level.scroll < MaxScroll(level)};
      const char* arrow[2] = {"\xe2\x96\xb4", "\xe2\x96\xbe"};
      for (int k = 0; k < 2; ++k) {
        LICE_FillRect(&bm, 0, stripTop[k], w, level.strip, LICE_RGBA(242, 242, 242, 255), 1.0f,
                      LICE_BLIT_MODE_COPY);
        mFont->SetTextColor(more[k] ? LICE_RGBA(0, 0, 0, 255) : LICE_RGBA(190, 190, 190, 255));
        LICE_RECT r{0, stripTop[k], w, stripTop[k] + level.strip};
        mFont->DrawText(&bm, arrow[k], -1, &r, DT_CENTER | DT_VCENTER);
      }
      // The strips span the full width and have painted over the frame, so it is drawn again.
      const LICE_pixel frame = LICE_RGBA(140, 140, 140, 255);
      LICE_FillRect(&bm, 0, 0, w, s, frame, 1.0f, LICE_BLIT_MODE_COPY);
      LICE_FillRect(&bm, 0, h - s, w, s, frame, 1.0f, LICE_BLIT_MODE_COPY);
      LICE_FillRect(&bm, 0, 0, s, h, frame, 1.0f, LICE_BLIT_MODE_COPY);
      LICE_FillRect(&bm, w - s, 0, s, h, frame, 1.0f, LICE_BLIT_MODE_COPY);
    }
    mB.PutPixels(level.window, bm.getBits(), w, h, bm.getRowSpan(), 0, 0);
  }

  // The level and item under a root point; false when it is over no menu. Over an arrow
  // strip the item is -1 and strip is -1 (upper) or +1 (lower), else 0.
  bool Hit(int rx, int ry, size_t& depth, int& item, int* strip = nullptr) const {
    // Goes from the deepest level up, because a submenu overlaps its parent and lies on top of it.
    for (size_t d = mLevels.size(); d-- > 0;) {
      const Level& l = mLevels[d];
      if (rx < l.x || rx >= l.x + l.w || ry < l.y || ry >= l.y + l.h)
        continue;
      depth = d;
      // Stays -1 over the padding as well. A separator or disabled item does give its index, so
      // callers must test what they hit.
      item = -1;
      const int wy = ry - l.y;
      // With no strips the height is 0 and neither comparison can hold inside the window.
      const int onStrip = wy < l.strip ? -1 : wy >= l.h - l.strip ? 1 : 0;
      if (strip)
        *strip = onStrip;
      for (size_t i = 0; !onStrip && i < l.menu->items.size(); ++i) {
        const int top = Top(l, i);
        if (wy >= top && wy < top + ItemHeight(l.menu->items[i]))
          item = int(i);
      }
      return true;
    }
    return false;
  }

  // While the pointer rests on an arrow strip its level scrolls that way.
  void ScrollFromStrip() {
    // The level the pointer was on may have closed since the last motion.
    if (!mStripDir || mStripDepth >= mLevels.size())
      return;
    const auto now = std::chrono::steady_clock::now();
    if (now - mStripLast < kStripStep)
      return;
    mStripLast = now;
    // At the end of the range scrolling stops, and Run goes back to its longer wait until the
    // pointer moves again.
    if (!ScrollBy(mStripDepth, mStripDir * mM.item))
      mStripDir = 0;
  }

  // Makes item the lit one of its level and brings the deeper levels in line: a submenu stays open
  // only while its own item is the lit one. Passing -1, a separator or a disabled item clears the
  // light and closes the submenus.
  void Highlight(size_t depth, int item) {
    Level& level = mLevels[depth];
    const MenuItem* it = item >= 0 && size_t(item) < level.menu->items.size()
                             ? &level.menu->items[size_t(item)]
                             : nullptr;
    const int lit = it && Highlightable(*it) ? item : -1;
    if (level.openItem != lit || !(it && it->submenu))
      CloseBelow(depth);
    Level& current = mLevels[depth]; // CloseBelow leaves this level in place
    if (current.highlighted != lit) {
      current.highlighted = lit;
      Draw(current);
    }
    // The openItem test keeps a submenu from being opened again on each motion over its item.
    if (lit >= 0 && it->submenu && current.openItem != lit && mLevels.size() < kMaxDepth) {
      // Set before Open, since current may dangle once the new level is pushed.
      current.openItem = lit;
      Draw(current);
      const int rx = current.x + current.w - 2 * mM.scale;
      // Taking off the padding puts the submenu's first item level with the item that opened it.
      const int ry = current.y + Top(current, size_t(lit)) - mM.padY;
      Open(*it->submenu, rx, ry, 1, current.x + 2 * mM.scale);
      Notify(mLevels.size() - 1);
    }
  }

  // The menu pointer tells the caller which submenu the index belongs to.
  void Choose(size_t depth, int item) {
    mChoice = MenuChoice{mLevels[depth].menu, item};
    mDone = true;
  }

  void Step(int direction) {
    Level& level = mLevels.back();
    const int n = int(level.menu->items.size());
    int i = level.highlighted;
    // Trying at most n items ends the search when none can be lit, and an empty menu does nothing.
    for (int tries = 0; tries < n; ++tries) {
      // With nothing lit, Down starts at the first item and Up at the last. Adding n keeps the
      // remainder from going negative: with 4 items, Up from 0 gives (0 - 1 + 4) % 4 = 3.
      i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
      if (Highlightable(level.menu->items[size_t(i)])) {
        level.highlighted = i;
        Draw(level);
        Reveal(i);
        return;
      }
    }
  }

  // True means the event is used up; false leaves it to ModalStep, which passes it on to the
  // views.
  bool Handle(XEvent& e) {
    switch (e.type) {
    case Expose:
      for (Level& level : mLevels)
        if (level.window == e.xexpose.window) {
          // Expose events come in series, and count 0 marks the last, so one redraw serves them
          // all.
          if (e.xexpose.count == 0)
            Draw(level);
          return true;
        }
      return false;
    case MotionNotify: {
      size_t depth;
      int item, strip = 0;
      const bool over = Hit(e.xmotion.x_root, e.xmotion.y_root, depth, item, &strip);
      // Backdates the last step when the pointer enters a strip, so the first scroll does not wait
      // 40 ms.
      if (strip && !mStripDir)
        mStripLast = std::chrono::steady_clock::now() - kStripStep; // scroll at once
      mStripDir = over ? strip : 0;
      mStripDepth = over ? depth : 0;
      if (over) {
        // Over a strip or the padding item is -1, which closes the deeper levels. Outside all
        // menus nothing is called, so the light and the submenus stay.
        Highlight(depth, item);
        if (e.xmotion.state & (Button1Mask | Button3Mask))
          mDragged = true;
      }
      return true;
    }
    case ButtonPress: {
      size_t depth;
      int item;
      if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
        const int rx = e.xbutton.x_root, ry = e.xbutton.y_root;
        // The second Hit is needed because scrolling moves the items and closes submenus, so
        // another item or none may now be under the pointer.
        if (Hit(rx, ry, depth, item) &&
            ScrollBy(depth, (e.xbutton.button == Button4 ? -1 : 1) * kWheelItems * mM.item) &&
            Hit(rx, ry, depth, item))
          Highlight(depth, item); // what is now under the pointer
        return true;
      }
      // Higher buttons, such as sideways wheel steps, are swallowed before the outside test and so
      // cannot dismiss the menu.
      if (e.xbutton.button > Button3)
        return true;
      if (!Hit(e.xbutton.x_root, e.xbutton.y_root, depth, item)) {
        mDone = true; // a click outside dismisses
        return true;
      }
      mPressedInside = true;
      Highlight(depth, item);
      return true;
    }
    case ButtonRelease: {
      if (e.xbutton.button > Button3)
        return true; // wheel steps choose nothing
      size_t depth;
      int item;
      // The release of the press that opened the menu chooses only after a drag into it.
      if ((mPressedInside || mDragged) && Hit(e.xbutton.x_root, e.xbutton.y_root, depth, item) &&
          item >= 0 && Selectable(mLevels[depth].menu->items[size_t(item)]))
        Choose(depth, item);
      mPressedInside = false;
      return true;
    }
    case KeyPress:
      Key(e.xkey);
      return true;
    case KeyRelease:
      return true;
    default:
      return false;
    }
  }

  void Key(XKeyEvent& e) {
    // Index 0 is the key's unshifted symbol, so Shift and Num Lock do not change what a key does
    // here.
    const KeySym key = XLookupKeysym(&e, 0);
    Level& level = mLevels.back();
    const int lit = level.highlighted;
    const MenuItem* item = lit >= 0 ? &level.menu->items[size_t(lit)] : nullptr;
    switch (key) {
    case XK_Escape:
      mDone = true;
      break;
    case XK_Up:
    case XK_KP_Up:
      Step(-1);
      break;
    case XK_Down:
    case XK_KP_Down:
      Step(+1);
      break;
    case XK_Left:
    case XK_KP_Left:
      // The first level stays open on Left; only Escape or a click outside dismisses it.
      if (mLevels.size() > 1)
        CloseDeepest();
      break;
    case XK_Right:
    case XK_KP_Right:
    case XK_Return:
    case XK_KP_Enter:
    case XK_space:
      if (item && item->submenu) {
        level.highlighted = -1;
        // The opened submenu is now the deepest level, so Step lights its first usable item. At
        // kMaxDepth nothing opens and Step moves on within this menu. level must not be used after
        // this call.
        Highlight(mLevels.size() - 1, lit);
        Step(+1);
      } else if (item && Selectable(*item) && key != XK_Right && key != XK_KP_Right) {
        Choose(mLevels.size() - 1, lit);
      }
      break;
    default:
      break;
    }
  }

  Backend& mB;
  XView& mView;
  // Declared before mFont, whose initialiser reads the font height from it.
  Metrics mM;
  std::unique_ptr<LICE_CachedFont> mFont;
  std::vector<Level> mLevels;
  std::optional<MenuChoice> mChoice;
  bool mDone = false;
  bool mPressedInside = false;
  // Once set, it stays set for the rest of the run.
  bool mDragged = false;
  int mStripDir = 0; // the arrow strip under the pointer: -1 upper, +1 lower, 0 none
  size_t mStripDepth = 0;
  std::chrono::steady_clock::time_point mStripLast;
};

} // namespace

std::optional<MenuChoice> RunMenu(Backend& backend, XView& view, const Menu& menu, float x,
                                  float y) {
  // The result is formed before run is destroyed, and the destructor has taken the windows and
  // grabs away by the time the caller gets it.
  MenuRun run(backend, view);
  return run.Run(menu, x, y);
}

} // namespace ak::x11
