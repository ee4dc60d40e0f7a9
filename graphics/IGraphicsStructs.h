// Value types shared by the editor core, the controls and the window binding.
// All are plain records, copied by value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

class LICE_IBitmap;
class LICE_IFont;

// Rectangle in editor pixels: origin top-left, y grows downwards. The rectangle with all
// four fields 0 is the empty one (and only that one).
struct IRECT {
  int L = 0, T = 0, R = 0, B = 0;

  IRECT() = default;
  IRECT(int l, int t, int r, int b) : L(l), T(t), R(r), B(b) {}

  int W() const { return R - L; }
  int H() const { return B - T; }
  bool Empty() const { return L == 0 && T == 0 && R == 0 && B == 0; }
  void Clear() { L = T = R = B = 0; }

  bool operator==(const IRECT& o) const = default;

  // Right and bottom edges count as touching.
  bool Intersects(const IRECT* o) const {
    if (Empty() || o->Empty())
      return false;
    return R >= o->L && L < o->R && B >= o->T && T < o->B;
  }
  IRECT Intersect(const IRECT* o) const {
    if (!Intersects(o))
      return IRECT();
    return IRECT(std::max(L, o->L), std::max(T, o->T), std::min(R, o->R), std::min(B, o->B));
  }
  IRECT Union(const IRECT* o) const {
    if (Empty())
      return *o;
    if (o->Empty())
      return *this;
    return IRECT(std::min(L, o->L), std::min(T, o->T), std::max(R, o->R), std::max(B, o->B));
  }
  // Hit test: half-open on the right and bottom; the empty rectangle contains nothing.
  bool Contains(int x, int y) const { return !Empty() && x >= L && x < R && y >= T && y < B; }
};

// A colour, 0..255 per channel. As a LICE pixel its bytes lie in memory as A, R, G, B.
struct IColor {
  int A = 255, R = 0, G = 0, B = 0;

  IColor() = default;
  IColor(int a, int r, int g, int b) : A(a), R(r), G(g), B(b) {}
  bool operator==(const IColor& o) const = default;

  uint32_t ToPixel() const {
    return uint32_t(A & 255) | uint32_t(R & 255) << 8 | uint32_t(G & 255) << 16 |
           uint32_t(B & 255) << 24;
  }
};

inline const IColor COLOR_BLACK(255, 0, 0, 0);
inline const IColor COLOR_WHITE(255, 255, 255, 255);
inline const IColor DEFAULT_TEXT_COLOR = COLOR_BLACK;
inline const IColor DEFAULT_TEXT_ENTRY_BGCOLOR = COLOR_WHITE;
inline const IColor DEFAULT_TEXT_ENTRY_FGCOLOR = COLOR_BLACK;

enum EIStyle { kStyleNormal = 0, kStyleBold = 1, kStyleItalic = 2 };
enum EIAlign { kAlignNear = 0, kAlignCenter = 1, kAlignFar = 2 };
// Any value other than middle and bottom draws at the top.
enum EIVAlign { kVAlignTop = 0, kVAlignBottom = 2, kVAlignMiddle = 3 };
enum EIQuality {
  kQualityDefault = 0,
  kQualityNonAntiAliased = 1,
  kQualityAntiAliased = 2,
  kQualityClearType = 3
};

inline constexpr const char* DEFAULT_FONT = "Verdana";
inline constexpr int DEFAULT_TEXT_SIZE = 12;
inline constexpr int FONT_LEN = 32;

// A text style.
struct IText {
  char mFont[FONT_LEN];
  int mSize = DEFAULT_TEXT_SIZE;
  IColor mColor = DEFAULT_TEXT_COLOR;
  IColor mTextEntryBGColor = DEFAULT_TEXT_ENTRY_BGCOLOR;
  IColor mTextEntryFGColor = DEFAULT_TEXT_ENTRY_FGCOLOR;
  int mStyle = kStyleNormal;
  int mAlign = kAlignCenter;
  int mVAlign = kVAlignTop;
  int mOrientation = 0; // degrees
  int mQuality = kQualityDefault;
  LICE_IFont* mCached = nullptr; // owned by the font cache

  IText(int size = DEFAULT_TEXT_SIZE, const IColor* color = nullptr, const char* font = nullptr,
        int style = kStyleNormal, int align = kAlignCenter, int orientation = 0,
        int quality = kQualityDefault, const IColor* textEntryBGColor = nullptr,
        const IColor* textEntryFGColor = nullptr, int vAlign = kVAlignTop)
      : mSize(size), mColor(color ? *color : DEFAULT_TEXT_COLOR),
        mTextEntryBGColor(textEntryBGColor ? *textEntryBGColor : DEFAULT_TEXT_ENTRY_BGCOLOR),
        mTextEntryFGColor(textEntryFGColor ? *textEntryFGColor : DEFAULT_TEXT_ENTRY_FGCOLOR),
        mStyle(style), mAlign(align), mVAlign(vAlign), mOrientation(orientation),
        mQuality(quality) {
    SetFont(font ? font : DEFAULT_FONT);
  }
  explicit IText(const IColor* color) : IText(DEFAULT_TEXT_SIZE, color) {}

  void SetFont(const char* face) {
    const char* src = face ? face : "";
    const size_t n = strnlen(src, FONT_LEN - 1);
    std::memcpy(mFont, src, n);
    mFont[n] = '\0';
    mCached = nullptr;
  }
};

// Handle to a bitmap strip; the pixels belong to the bitmap cache.
struct IBitmap {
  int W = 0;
  int H = 0;
  LICE_IBitmap* mData = nullptr;
  int N = 1; // frames in the strip
  bool mFramesAreHorizontal = false;
  int ID = 0;
  double mScaleX = 1.0;
  double mScaleY = 1.0;

  IBitmap() = default;
  IBitmap(LICE_IBitmap* data, int w, int h, int n = 1, bool horizontal = false, int id = 0,
          double scaleX = 1.0, double scaleY = 1.0)
      : W(w), H(h), mData(data), N(n), mFramesAreHorizontal(horizontal), ID(id), mScaleX(scaleX),
        mScaleY(scaleY) {}

  // Size of one frame in editor pixels. A strip with no frames counts as one frame.
  int FrameWidth() const {
    int fw = int(W / mScaleX);
    return mFramesAreHorizontal && N > 1 ? fw / N : fw;
  }
  int FrameHeight() const {
    int fh = int(H / mScaleY);
    return !mFramesAreHorizontal && N > 1 ? fh / N : fh;
  }
};

// Mouse buttons and modifiers. R is also set for a left click with Command held; W is
// set by the core while a wheel event is dispatched.
struct IMouseMod {
  bool L = false, R = false, S = false, C = false, A = false, W = false;

  IMouseMod() = default;
  IMouseMod(bool l, bool r = false, bool s = false, bool c = false, bool a = false, bool w = false)
      : L(l), R(r), S(s), C(c), A(a), W(w) {}
};

enum EBlendMethod { kBlendNone = 0, kBlendClobber = 1, kBlendAdd = 2, kBlendColorDodge = 3 };

inline constexpr float GRAYED_ALPHA = 0.25f;

// How a drawing primitive combines with the surface; mWeight is the opacity 0..1.
struct IChannelBlend {
  int mMethod = kBlendNone;
  float mWeight = 1.0f;

  IChannelBlend(int method = kBlendNone, float weight = 1.0f) : mMethod(method), mWeight(weight) {}
};

// Key codes that OnKeyDown receives.
enum EIGraphicsKey {
  KEY_SPACE = 0,
  KEY_UPARROW,
  KEY_DOWNARROW,
  KEY_LEFTARROW,
  KEY_RIGHTARROW,
  KEY_DIGIT_0,
  KEY_DIGIT_1,
  KEY_DIGIT_2,
  KEY_DIGIT_3,
  KEY_DIGIT_4,
  KEY_DIGIT_5,
  KEY_DIGIT_6,
  KEY_DIGIT_7,
  KEY_DIGIT_8,
  KEY_DIGIT_9,
  KEY_ALPHA_A,
  KEY_ALPHA_B,
  KEY_ALPHA_C,
  KEY_ALPHA_D,
  KEY_ALPHA_E,
  KEY_ALPHA_F,
  KEY_ALPHA_G,
  KEY_ALPHA_H,
  KEY_ALPHA_I,
  KEY_ALPHA_J,
  KEY_ALPHA_K,
  KEY_ALPHA_L,
  KEY_ALPHA_M,
  KEY_ALPHA_N,
  KEY_ALPHA_O,
  KEY_ALPHA_P,
  KEY_ALPHA_Q,
  KEY_ALPHA_R,
  KEY_ALPHA_S,
  KEY_ALPHA_T,
  KEY_ALPHA_U,
  KEY_ALPHA_V,
  KEY_ALPHA_W,
  KEY_ALPHA_X,
  KEY_ALPHA_Y,
  KEY_ALPHA_Z
};

// Resizable placement: one coordinate and its resize mode.
struct IRECTp {
  int mValue = 0;
  int mMode = 0;
};

struct IRECTp1 {
  int mA = 0;
  int mB = 0;
};

// The resizable placement record of a control. A control built from it gets
// mRECT = (x, y, x + width, y + height); everything else is stored unchanged.
struct IRECTResize {
  IRECTp mX, mY, mW, mH;
  IRECTp1 mP1[4];
  int mFlags = 0;

  IRECTResize() = default;
  IRECTResize(int x, int y, int w, int h, int mode = 0)
      : mX{x, mode}, mY{y, mode}, mW{w, mode}, mH{h, mode} {}

  IRECT ToIRECT() const {
    return IRECT(mX.mValue, mY.mValue, mX.mValue + mW.mValue, mY.mValue + mH.mValue);
  }
};

// Base of every control: the resizable-placement part. Nothing in this system rescales.
class IResize {
public:
  IResize() = default;
  explicit IResize(const IRECTResize& placement) : mPlacement(placement), mHasPlacement(true) {}

  const IRECTResize& GetPlacement() const { return mPlacement; }
  bool HasPlacement() const { return mHasPlacement; }
  double GetResizeScaleX() const { return mScaleX; }
  double GetResizeScaleY() const { return mScaleY; }

protected:
  int mRefW = 100;
  int mRefH = 100;
  double mScaleX = 1.0;
  double mScaleY = 1.0;
  IRECTResize mPlacement;
  bool mHasPlacement = false;
};
