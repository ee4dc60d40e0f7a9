// The X11 backend's translation rules, free of any connection: pixel to view coordinates,
// click counting, key symbols, the display density and the pixel format. Internal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/appkit/appkit.h"

namespace ak::x11 {

// Window pixel (X, Y), origin top-left, to the view point that the binding's conversion
// (trunc(px) - 2, H - 3 - trunc(py)) maps onto editor pixel (X / scale, Y / scale).
void PixelToViewPoint(int X, int Y, int heightPoints, int scale, float& px, float& py);
// A window pixel area to the view rectangle covering it (rounded out to whole points).
Rect PixelAreaToViewRect(int X, int Y, int W, int H, int heightPoints, int scale);
// A view rectangle to the window pixel area it covers (x, y, w, h; w and h at least 1).
void ViewRectToPixelArea(const Rect& r, int heightPoints, int scale, int& X, int& Y, int& W,
                         int& H);

// Counts clicks: a press of the same button within the interval and the distance of the
// previous press continues its click count.
class ClickCounter {
public:
  static constexpr unsigned long kIntervalMs = 500;
  static constexpr int kDistancePixels = 4;
  int Press(int button, int x, int y, unsigned long timeMs);
  int Current() const { return mCount; }

private:
  int mButton = -1, mX = 0, mY = 0, mCount = 0;
  unsigned long mTime = 0;
};

// The desktop's virtual key code for an X key symbol, or kKeyUnknown.
int KeyCodeForKeysym(unsigned long keysym);
// The text a key symbol types (UTF-8), empty for keys that type nothing.
std::string TextForKeysym(unsigned long keysym);
// Modifier flags from an X event state.
uint32_t ModifiersFromState(unsigned int state);

// The backing scale: VELOMARK_SCALE "1" or "2" when set, else 2 when the resource
// database text holds Xft.dpi >= 192, else 1.
int ScaleFrom(const char* scaleEnv, const char* resourceText);

// Packs 8-bit R, G, B into an X TrueColor pixel with the visual's channel masks.
class PixelFormat {
public:
  PixelFormat(unsigned long redMask, unsigned long greenMask, unsigned long blueMask);
  uint32_t Pack(unsigned r, unsigned g, unsigned b) const {
    return Channel(r, mShift[0], mBits[0]) | Channel(g, mShift[1], mBits[1]) |
           Channel(b, mShift[2], mBits[2]);
  }
  // From a surface pixel: bytes A, R, G, B in memory.
  uint32_t FromSurface(uint32_t p) const { return Pack((p >> 8) & 255, (p >> 16) & 255, p >> 24); }
  void ToRGB(uint32_t pixel, unsigned& r, unsigned& g, unsigned& b) const;
  // Red, green and blue as the bytes 2, 1 and 0 of the pixel (the common 24-bit layout).
  bool IsArgb8888() const {
    return mShift[0] == 16 && mShift[1] == 8 && mShift[2] == 0 && mBits[0] == 8 && mBits[1] == 8 &&
           mBits[2] == 8;
  }

private:
  static uint32_t Channel(unsigned v, int shift, int bits) {
    return uint32_t(bits >= 8 ? v << (bits - 8) : v >> (8 - bits)) << shift;
  }
  int mShift[3], mBits[3];
};

} // namespace ak::x11
