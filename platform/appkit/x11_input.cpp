/*
 * Turns X11 pixels, key symbols, state bits and channel masks into the values the views work with.
 * Window pixels count down from the top left, while view points count up from the bottom with
 * scale pixels to a point, so the area and point conversions need the view's height in points.
 * Only ClickCounter carries state from call to call; PixelFormat works its shifts out once, when
 * built.
 */
#include "platform/appkit/x11_input.h"

#include <X11/X.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ak::x11 {

namespace {
// Plain division rounds toward zero, which would put pixels -1 and 1 into the same point at scale
// 2; here -1 gives -1. b must be positive.
int FloorDiv(int a, int b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}
int CeilDiv(int a, int b) {
  return -FloorDiv(-a, b);
}
} // namespace

void PixelToViewPoint(int X, int Y, int heightPoints, int scale, float& px, float& py) {
  // Half a point inside the unit that truncation toward zero maps onto k.
  auto inside = [](int k) { return float(k) + (k < 0 ? -0.5f : 0.5f); };
  // At scale 2, X = 10 gives 5 + 2, so px is 7.5; the binding truncates to 7 and takes 2 off, back
  // to 5.
  px = inside(FloorDiv(X, scale) + 2);
  py = inside(heightPoints - 3 - FloorDiv(Y, scale));
}

Rect PixelAreaToViewRect(int X, int Y, int W, int H, int heightPoints, int scale) {
  const int l = FloorDiv(X, scale), t = FloorDiv(Y, scale);
  // The far edge rounds up: X = 3, W = 2 at scale 2 spans points 1 to 3, so both half-covered
  // points are included.
  const int r = CeilDiv(X + W, scale), b = CeilDiv(Y + H, scale);
  return Rect{static_cast<float>(l), static_cast<float>(heightPoints - b),
              static_cast<float>(r - l), static_cast<float>(b - t)};
}

void ViewRectToPixelArea(const Rect& r, int heightPoints, int scale, int& X, int& Y, int& W,
                         int& H) {
  const auto s = static_cast<float>(scale);
  X = int(std::lround(r.x * s));
  // r.y is the bottom edge in view points, so the top edge lies r.h above it.
  Y = int(std::lround((static_cast<float>(heightPoints) - r.y - r.h) * s));
  W = std::max(1, int(std::lround(r.w * s)));
  H = std::max(1, int(std::lround(r.h * s)));
}

int ClickCounter::Press(int button, int x, int y, unsigned long timeMs) {
  // Distance is measured from the previous press, not the first. The time difference is unsigned,
  // so an earlier timestamp becomes huge and starts a new count.
  const bool continues = mCount > 0 && button == mButton && timeMs - mTime <= kIntervalMs &&
                         std::abs(x - mX) <= kDistancePixels && std::abs(y - mY) <= kDistancePixels;
  mCount = continues ? mCount + 1 : 1;
  mButton = button;
  mX = x;
  mY = y;
  mTime = timeMs;
  return mCount;
}

int KeyCodeForKeysym(unsigned long keysym) {
  switch (keysym) {
  case XK_Left:
  case XK_KP_Left:
    return kKeyLeftArrow;
  case XK_Right:
  case XK_KP_Right:
    return kKeyRightArrow;
  case XK_Down:
  case XK_KP_Down:
    return kKeyDownArrow;
  case XK_Up:
  case XK_KP_Up:
    return kKeyUpArrow;
  case XK_space:
    return kKeySpace;
  case XK_Return:
    return kKeyReturn;
  case XK_KP_Enter:
    return kKeyKeypadEnter;
  case XK_Tab:
  case XK_ISO_Left_Tab:
    return kKeyTab;
  case XK_BackSpace:
    return kKeyBackspace;
  case XK_Escape:
    return kKeyEscape;
  case XK_Delete:
  case XK_KP_Delete:
    return kKeyForwardDelete;
  case XK_Home:
  case XK_KP_Home:
    return kKeyHome;
  case XK_End:
  case XK_KP_End:
    return kKeyEnd;
  case XK_Page_Up:
  case XK_KP_Page_Up:
    return kKeyPageUp;
  case XK_Page_Down:
  case XK_KP_Page_Down:
    return kKeyPageDown;
  default:
    break;
  }
  // Letters, digits and punctuation of the main block, by the key they sit on.
  static const char kKeys[] = "asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm.";
  unsigned long k = keysym;
  // Upper case folds to lower, as both sit on one key.
  if (k >= 'A' && k <= 'Z')
    k += 'a' - 'A';
  if (k > 0x20 && k < 0x7f) {
    // The index is the key code: 'a' gives 0, 'b' 11. The embedded zeros hold unused places, and
    // memchr with an explicit length searches past them. Shifted symbols such as '!' are not
    // listed and end as kKeyUnknown.
    const char* found = static_cast<const char*>(std::memchr(kKeys, int(k), sizeof kKeys - 1));
    if (found)
      return int(found - kKeys);
    if (k == '`')
      return 50;
  }
  return kKeyUnknown;
}

std::string TextForKeysym(unsigned long keysym) {
  switch (keysym) {
  case XK_Return:
  case XK_KP_Enter:
    return "\r";
  case XK_Tab:
    return "\t";
  case XK_Escape:
    return "\x1b";
  case XK_BackSpace:
    return "\x7f";
  default:
    break;
  }
  // Every keysym with a character, not only Latin-1 (Latin-2, Cyrillic, Greek, the euro).
  // Other control characters (Delete, keypad Tab) type nothing.
  const unsigned long cp = xkb_keysym_to_utf32(xkb_keysym_t(keysym));
  // A keysym without a character converts to 0 and is dropped here too, which is why Return, Tab,
  // Escape and BackSpace are answered earlier.
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || (cp >= 0xd800 && cp < 0xe000) || cp > 0x10ffff)
    return "";
  std::string out;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // The euro, U+20AC, becomes E2 82 AC.
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  return out;
}

// Lock bits such as Caps Lock are left out, so they never change the flags.
uint32_t ModifiersFromState(unsigned int state) {
  uint32_t mods = 0;
  if (state & ShiftMask)
    mods |= kModShift;
  if (state & ControlMask)
    mods |= kModControl;
  if (state & Mod1Mask)
    mods |= kModOption;
  if (state & Mod4Mask)
    mods |= kModCommand;
  return mods;
}

int ScaleFrom(const char* scaleEnv, const char* resourceText) {
  if (scaleEnv && std::strcmp(scaleEnv, "2") == 0)
    return 2;
  if (scaleEnv && std::strcmp(scaleEnv, "1") == 0)
    return 1;
  if (!resourceText)
    return 1;
  // Matches only at the start of a line, and the first match decides. Values other than "1" and
  // "2" in scaleEnv also end up here.
  for (const char* line = resourceText; line && *line;) {
    if (std::strncmp(line, "Xft.dpi:", 8) == 0)
      return std::strtod(line + 8, nullptr) >= 192.0 ? 2 : 1;
    line = std::strchr(line, '\n');
    if (line)
      ++line;
  }
  return 1;
}

PixelFormat::PixelFormat(unsigned long redMask, unsigned long greenMask, unsigned long blueMask) {
  const unsigned long masks[3] = {redMask, greenMask, blueMask};
  for (int i = 0; i < 3; ++i) {
    unsigned long m = masks[i];
    int shift = 0, bits = 0;
    // Mask 0xF800 gives shift 11 and 5 bits; an empty mask gives 0 and 0.
    while (m && !(m & 1)) {
      m >>= 1;
      ++shift;
    }
    while (m & 1) {
      m >>= 1;
      ++bits;
    }
    mShift[i] = shift;
    mBits[i] = bits;
  }
}

void PixelFormat::ToRGB(uint32_t pixel, unsigned& r, unsigned& g, unsigned& b) const {
  unsigned* out[3] = {&r, &g, &b};
  for (int i = 0; i < 3; ++i) {
    // Narrow channels are shifted up without filling the low bits: 31 of 5 bits reads back as 248.
    const unsigned v = (pixel >> mShift[i]) & ((1u << mBits[i]) - 1);
    *out[i] = mBits[i] >= 8 ? v >> (mBits[i] - 8) : v << (8 - mBits[i]);
  }
}

} // namespace ak::x11
