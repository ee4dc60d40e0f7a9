// gtest goes first: X.h defines None.
#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

#include <cmath>

#include "platform/appkit/x11_input.h"

namespace {

using namespace ak::x11;

// The binding's conversion from a view point to an editor pixel.
void EditorPixel(float px, float py, int H, int& ex, int& ey) {
  ex = int(std::trunc(px)) - 2;
  ey = H - 3 - int(std::trunc(py));
}

TEST(X11Input, PixelsLandOnTheSameEditorPixel) {
  struct Case {
    int X, Y, H, scale, ex, ey;
  };
  const Case cases[] = {
      {10, 20, 504, 1, 10, 20}, {0, 0, 504, 1, 0, 0},     {625, 503, 504, 1, 625, 503},
      {21, 41, 504, 2, 10, 20}, {20, 40, 504, 2, 10, 20}, {1251, 1007, 504, 2, 625, 503},
      {-1, -3, 100, 1, -1, -3}, {-1, -3, 100, 2, -1, -2}, {-5, 99, 100, 1, -5, 99},
  };
  for (const Case& c : cases) {
    float px, py;
    PixelToViewPoint(c.X, c.Y, c.H, c.scale, px, py);
    int ex, ey;
    EditorPixel(px, py, c.H, ex, ey);
    EXPECT_EQ(ex, c.ex) << c.X << "," << c.Y << " x" << c.scale;
    EXPECT_EQ(ey, c.ey) << c.X << "," << c.Y << " x" << c.scale;
  }
}

TEST(X11Input, ExposedAreasMapBackOntoTheirEditorRectangle) {
  // The binding turns a view rectangle into an editor one as
  // L = trunc(x), T = H - trunc(y) - trunc(h), R = L + trunc(w), B = H - trunc(y).
  struct Case {
    int X, Y, W, Hp, H, scale;
    int L, T, R, B;
  };
  const Case cases[] = {
      {0, 0, 626, 504, 504, 1, 0, 0, 626, 504},
      {10, 20, 21, 21, 504, 1, 10, 20, 31, 41},
      {21, 41, 3, 3, 504, 2, 10, 20, 12, 22}, // odd pixel areas round outwards
      {0, 0, 1252, 1008, 504, 2, 0, 0, 626, 504},
  };
  for (const Case& c : cases) {
    const ak::Rect r = PixelAreaToViewRect(c.X, c.Y, c.W, c.Hp, c.H, c.scale);
    const int L = int(r.x), T = c.H - int(r.y) - int(r.h), R = int(r.x) + int(r.w),
              B = c.H - int(r.y);
    EXPECT_EQ((std::vector<int>{L, T, R, B}), (std::vector<int>{c.L, c.T, c.R, c.B}))
        << c.X << "," << c.Y;
  }
  // And a view rectangle (the text field's) back to the pixels it covers.
  int X, Y, W, H;
  ViewRectToPixelArea({10, 463, 21, 21}, 504, 1, X, Y, W, H);
  EXPECT_EQ((std::vector<int>{X, Y, W, H}), (std::vector<int>{10, 20, 21, 21}));
  ViewRectToPixelArea({10, 463, 21, 21}, 504, 2, X, Y, W, H);
  EXPECT_EQ((std::vector<int>{X, Y, W, H}), (std::vector<int>{20, 40, 42, 42}));
}

TEST(X11Input, ClickCounting) {
  ClickCounter clicks;
  EXPECT_EQ(clicks.Press(1, 100, 100, 1000), 1);
  EXPECT_EQ(clicks.Press(1, 102, 97, 1300), 2); // near and soon: a double click
  EXPECT_EQ(clicks.Press(1, 102, 97, 1700), 3); // measured from the previous press
  EXPECT_EQ(clicks.Press(1, 102, 97, 2300), 1); // too late
  EXPECT_EQ(clicks.Press(1, 110, 97, 2400), 1); // too far
  EXPECT_EQ(clicks.Press(3, 110, 97, 2500), 1); // another button
  EXPECT_EQ(clicks.Press(1, 110, 97, 2600), 1);
  EXPECT_EQ(clicks.Current(), 1);
}

TEST(X11Input, KeySymbols) {
  struct Case {
    unsigned long keysym;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {XK_Left, 123, ""},
      {XK_Right, 124, ""},
      {XK_Down, 125, ""},
      {XK_Up, 126, ""},
      {XK_space, 49, " "},
      {XK_Return, 36, "\r"},
      {XK_Escape, 53, "\x1b"},
      {XK_BackSpace, 51, "\x7f"},
      {XK_a, 0, "a"},
      {XK_A, 0, "A"},
      {XK_z, 6, "z"},
      {XK_1, 18, "1"},
      {XK_0, 29, "0"},
      {XK_period, 47, "."},
      {XK_minus, 27, "-"},
      {XK_KP_Add, -1, "+"},
      {XK_KP_5, -1, "5"},
      {XK_eacute, -1, "\xc3\xa9"},
      {0x010020ac, -1, "\xe2\x82\xac"},
      // Keysyms outside Latin-1 that keyboard layouts use (not the Unicode keysym range).
      {XK_aogonek, -1, "\xc4\x85"},
      {XK_Scaron, -1, "\xc5\xa0"},
      {XK_EuroSign, -1, "\xe2\x82\xac"},
      {XK_Cyrillic_zhe, -1, "\xd0\xb6"},
      {XK_Greek_OMEGA, -1, "\xce\xa9"},
      {XK_KP_Tab, -1, ""},
      {XK_Delete, 117, ""},
      {0x0101f600, -1, "\xf0\x9f\x98\x80"},
      {XK_Shift_L, -1, ""},
      {XK_F1, -1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyCodeForKeysym(c.keysym), c.code) << std::hex << c.keysym;
    EXPECT_EQ(TextForKeysym(c.keysym), c.text) << std::hex << c.keysym;
  }
  EXPECT_EQ(ModifiersFromState(ShiftMask | Mod4Mask | Button1Mask),
            uint32_t(ak::kModShift | ak::kModCommand));
  EXPECT_EQ(ModifiersFromState(ControlMask | Mod1Mask), uint32_t(ak::kModControl | ak::kModOption));
}

TEST(X11Input, BackingScale) {
  EXPECT_EQ(ScaleFrom(nullptr, nullptr), 1);
  EXPECT_EQ(ScaleFrom(nullptr, "Xft.antialias:\t1\nXft.dpi:\t192\n"), 2);
  EXPECT_EQ(ScaleFrom(nullptr, "Xft.dpi:\t191.9\n"), 1);
  EXPECT_EQ(ScaleFrom(nullptr, "Xcursor.size: 24\nXft.dpi: 240"), 2);
  EXPECT_EQ(ScaleFrom("2", nullptr), 2);
  EXPECT_EQ(ScaleFrom("1", "Xft.dpi:\t192\n"), 1);
  EXPECT_EQ(ScaleFrom("3", "Xft.dpi:\t96\n"), 1); // anything else: the server decides
}

TEST(X11Input, PixelFormats) {
  const PixelFormat rgb888(0xff0000, 0x00ff00, 0x0000ff);
  // Surface bytes A, R, G, B = 0x11, 0x22, 0x33, 0x44.
  EXPECT_EQ(rgb888.FromSurface(0x44332211u), 0x223344u);
  const PixelFormat bgr888(0x0000ff, 0x00ff00, 0xff0000);
  EXPECT_EQ(bgr888.Pack(0x22, 0x33, 0x44), 0x443322u);
  const PixelFormat rgb565(0xf800, 0x07e0, 0x001f);
  EXPECT_EQ(rgb565.Pack(255, 255, 255), 0xffffu);
  unsigned r, g, b;
  rgb888.ToRGB(0xa1b2c3, r, g, b);
  EXPECT_EQ((std::vector<unsigned>{r, g, b}), (std::vector<unsigned>{0xa1, 0xb2, 0xc3}));
}

} // namespace
